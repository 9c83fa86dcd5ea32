// The query facade's own steps: type-name tables by type id, the one-hop listing's names and
// order, and the facade's own check of the path kind.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include <oneapi/tbb/parallel_for.h>

#include "tests/graph/inmem-db/v2/store/graph_fixture.h"
#include "graph/inmem-db/src/v2/graph_result_types.h"

namespace vorn::test::query_facade_test {
namespace {

class QueryFacadeTest : public graph_fixture {
 protected:
  void SetUp() override {
    graph_fixture::SetUp();
    a = node_type("a", {});
    gap = node_type("gap", {});
    b = node_type("b", {});
    e1 = edge_type("e1", {});
    e2 = edge_type("e2", {});
    for (int i = 0; i < 4; ++i) ids.push_back(add_node(i == 3 ? b : a, {}));
    add_edge(e1, ids[0], ids[1], {});
    add_edge(e2, ids[0], ids[1], {});
    add_edge(e1, ids[2], ids[0], {});
    add_edge(e1, ids[1], ids[3], {});
    // Dropping a type leaves a gap at its id.
    ASSERT_EQ(st_->drop_node_type("gap", {}, {}), S_OK);
  }
  uint8_t a = 0, gap = 0, b = 0, e1 = 0, e2 = 0;
  std::vector<uint32_t> ids;
};

TEST_F(QueryFacadeTest, TypeNameTablesAreRebuiltByTypeId) {
  std::vector<std::string> nodes{"x", "y", "z", "w", "v"}, edges{"old"};
  graph::memdb::edge_list e;
  graph::memdb::node_list n;
  ASSERT_EQ(g_->query_subgraph(ids[0], 1, 1, SearchOut, "", e, n, nodes, edges), S_OK);
  std::vector<std::string> want_nodes(std::max(a, b) + 1u);
  want_nodes[a] = "a";
  want_nodes[b] = "b";
  EXPECT_EQ(nodes, want_nodes) << "cleared, then filled by id; the dropped type's id is empty";
  ASSERT_EQ(edges.size(), std::max(e1, e2) + 1u);
  EXPECT_EQ(edges[e1], "e1");
  EXPECT_EQ(edges[e2], "e2");
  // The common-neighbour path query fills both tables first as well.
  std::vector<std::string> nt{"junk"}, et{"junk"};
  ASSERT_EQ(g_->query_common_neighbour({ids[0]}, 1, 1, SearchOut, "", n, e, nt, et), S_OK);
  EXPECT_EQ(nt, want_nodes);
  EXPECT_EQ(et, edges);
  graph::memdb::level_maps maps;
  ASSERT_EQ(g_->query_neighbour(ids[0], 1, 1, SearchOut, "", maps, nt), S_OK);
  EXPECT_EQ(nt, want_nodes);
}

TEST_F(QueryFacadeTest, OneHopNamesComeFromTheTypeIdAndKeepRowOrder) {
  graph::memdb::one_hop_str_map out;
  ASSERT_EQ(g_->query_one_neighbour(ids[0], SearchBoth, out, nullptr, nullptr), S_OK);
  ASSERT_EQ(out.count(ids[1]), 1u);
  const auto& to1 = out[ids[1]];
  ASSERT_EQ(to1.size(), 2u);
  EXPECT_EQ(to1[0].type, "e1") << "row order: the e1 edge was added first";
  EXPECT_EQ(to1[1].type, "e2");
  EXPECT_EQ(out[ids[2]].size(), 1u);
  EXPECT_EQ(out[ids[2]][0].start_id, ids[2]);
  // A record whose type no schema holds has no name: an internal fault, the map left empty.
  auto& rm = g_->rel_manager;
  auto row = rm.rel_table.row(ids[0]);
  row[1].bytes()[0] = 200;
  ASSERT_EQ(g_->query_one_neighbour(ids[0], SearchOut, out, nullptr, nullptr), S_INTERNAL_SERVER_ERROR);
  EXPECT_TRUE(out.empty());
  // Filters still apply first: a record filtered out needs no name.
  std::set<std::string> only{"e1"};
  ASSERT_EQ(g_->query_one_neighbour(ids[0], SearchOut, out, &only, nullptr), S_OK);
  EXPECT_EQ(out[ids[1]].size(), 1u);
}

TEST_F(QueryFacadeTest, LargeRowsAreListedLikeSmallOnes) {
  // A hub with thousands of edges takes the workers' road; each neighbour's edges keep row order,
  // out-row records before in-row records.
  for (int i = 0; i < 5000; ++i) add_edge(i % 2 ? e1 : e2, ids[3], ids[i % 3], {});
  graph::memdb::one_hop_str_map out;
  ASSERT_EQ(g_->query_one_neighbour(ids[3], SearchBoth, out, nullptr, nullptr), S_OK);
  std::map<uint32_t, std::vector<std::pair<uint16_t, std::string>>> want;
  const auto name = [&](uint8_t t) { return t == e1 ? std::string("e1") : std::string("e2"); };
  auto& rm = g_->rel_manager;
  auto out_row = rm.rel_table.row(ids[3]);
  for (size_t k = 0; k < out_row.size(); ++k)
    want[out_row[k].other_id()].emplace_back(out_row[k].rel_id(), name(out_row[k].type_i));
  auto in_row = rm.rel_rev_table.row(ids[3]);
  for (size_t k = 0; k < in_row.size(); ++k)
    want[in_row[k].other()].emplace_back(in_row[k].rel_id(), name(in_row[k].type_i));
  ASSERT_EQ(out.size(), want.size());
  for (const auto& [n, list] : out) {
    std::vector<std::pair<uint16_t, std::string>> got;
    for (const auto& e : list) got.emplace_back(e.rel_id, e.type);
    EXPECT_EQ(got, want[n]) << "neighbour " << n;
  }
}

TEST_F(QueryFacadeTest, OneHopNamesFollowEdgeTypeChanges) {
  // The name table is kept between calls: every change of the edge types in between must show.
  const auto names_to = [&](uint32_t from, uint32_t to) {
    graph::memdb::one_hop_str_map out;
    EXPECT_EQ(g_->query_one_neighbour(from, SearchOut, out, nullptr, nullptr), S_OK);
    std::vector<std::string> got;
    for (const auto& e : out[to]) got.push_back(e.type);
    return got;
  };
  EXPECT_EQ(names_to(ids[0], ids[1]), (std::vector<std::string>{"e1", "e2"}));

  // Dropped, then a new type that may take the freed id: its edges carry the new name.
  ASSERT_EQ(g_->drop_edge_type("e2"), S_OK);
  EXPECT_EQ(names_to(ids[0], ids[1]), (std::vector<std::string>{"e1"}));
  entity_schema_s e3;
  e3.type = "e3";
  ASSERT_EQ(g_->create_edge_type(e3, nullptr, false, true), S_OK);
  entity_schema_s made;
  ASSERT_EQ(st_->get_edge_schema("e3", made), S_OK);
  type_names_[{false, made.type_i}] = "e3";
  add_edge(made.type_i, ids[0], ids[1], {});
  EXPECT_EQ(names_to(ids[0], ids[1]), (std::vector<std::string>{"e1", "e3"}));

  // A type changed behind the graph's back (straight in storage) shows after a restore.
  ASSERT_EQ(st_->drop_edge_type("e3"), S_OK);
  entity_schema_s e4;
  e4.type = "e4";
  ASSERT_EQ(st_->create_edge_type(e4.type, {}, {}, false), S_OK);
  ASSERT_EQ(st_->get_edge_schema("e4", made), S_OK);
  type_names_[{false, made.type_i}] = "e4";
  add_edge(made.type_i, ids[2], ids[3], {});
  graph_schema_s schema;
  ASSERT_EQ(g_->get_graph_schema(schema, true), S_OK);
  ASSERT_EQ(g_->restore_from_storage(schema), S_OK);
  EXPECT_EQ(names_to(ids[2], ids[3]), (std::vector<std::string>{"e4"}));
  EXPECT_EQ(names_to(ids[0], ids[1]), (std::vector<std::string>{"e1"}));
}

// What a map holds, in the map's own iteration order: (neighbour, its edges in order).
using one_hop_listing =
    std::vector<std::pair<uint32_t, std::vector<std::tuple<uint32_t, uint32_t, uint16_t, std::string>>>>;
one_hop_listing listing(const graph::memdb::one_hop_str_map& m) {
  one_hop_listing out;
  for (const auto& [k, list] : m) {
    auto& edges = out.emplace_back(k, decltype(out)::value_type::second_type{}).second;
    for (const auto& e : list) edges.emplace_back(e.start_id, e.end_id, e.rel_id, e.type);
  }
  return out;
}

TEST_F(QueryFacadeTest, AMapPassedAgainHoldsExactlyWhatAFreshMapWould) {
  // The query reuses the nodes of the map it is given. Calls in a row on one map must each leave
  // exactly what a fresh map gets: no key of an earlier call, no edge of an earlier call under a
  // key both calls share, the same iteration order; and nothing at all after a failing call.
  for (int i = 0; i < 40; ++i) add_edge(i % 2 ? e1 : e2, ids[2], ids[i % 4], {});  // a wider row
  std::set<std::string> only_e2{"e2"}, unknown{"nosuch"};
  struct call {
    const char* what;
    uint32_t node;
    SearchDirectionType dir;
    std::set<std::string>* edge_types;
    STATUS_ENUM status;
  };
  const std::vector<call> calls = {
      {"a wide row first", ids[2], SearchBoth, nullptr, S_OK},
      {"fewer neighbours: the other keys go", ids[0], SearchBoth, nullptr, S_OK},
      {"a shared key with fewer edges", ids[0], SearchOut, &only_e2, S_OK},
      {"the wide row again", ids[2], SearchBoth, nullptr, S_OK},
      {"an unknown edge type", ids[2], SearchBoth, &unknown, S_NOT_FOUND},
      {"after a failure", ids[1], SearchBoth, nullptr, S_OK},
      {"no edges on that side", ids[3], SearchOut, nullptr, S_OK},
      {"the wide row, out only", ids[2], SearchOut, nullptr, S_OK},
  };
  graph::memdb::one_hop_str_map reused;
  for (const call& c : calls) {
    graph::memdb::one_hop_str_map fresh;
    const STATUS_ENUM want = g_->query_one_neighbour(c.node, c.dir, fresh, c.edge_types, nullptr);
    ASSERT_EQ(want, c.status) << c.what;
    EXPECT_EQ(g_->query_one_neighbour(c.node, c.dir, reused, c.edge_types, nullptr), want) << c.what;
    EXPECT_EQ(reused.size(), fresh.size()) << c.what;
    EXPECT_EQ(listing(reused), listing(fresh)) << c.what;
    if (want != S_OK) {
      EXPECT_TRUE(reused.empty()) << c.what;
    }
  }
}

TEST_F(QueryFacadeTest, RowsOfEverySizeComeOutInRowOrderOnFreshAndReusedMaps) {
  // Nodes whose rows hold n records, around the length where grouping by neighbour changes method,
  // each neighbour named several times, out and in, under a short and a long (heap-held) type name.
  // Each listing must equal the rows read in order (out-row before in-row), whether the map is
  // fresh, the one the calls before used, or another one (nodes one call leaves over serve the next
  // call's map); and one thread's calls must not leak into another map's contents.
  const uint8_t wide = edge_type("an_edge_type_with_a_long_name", {});
  struct node_case {
    int records;
    uint32_t node = 0;
  };
  std::vector<node_case> cases = {{1}, {5}, {31}, {32}, {33}, {70}, {2}, {40}, {8}};
  for (auto& c : cases) {
    c.node = add_node(a, {});
    for (int i = 0; i < c.records; ++i) {
      const uint32_t other = ids[static_cast<size_t>(i * 7 % 5 % 4)];
      const uint8_t type = i % 3 == 0 ? wide : e1;
      if (i % 2) add_edge(type, other, c.node, {});
      else add_edge(type, c.node, other, {});
    }
  }
  auto& rm = g_->rel_manager;
  const auto name = [&](uint8_t t) {
    return t == wide ? std::string("an_edge_type_with_a_long_name") : std::string("e1");
  };
  const auto want_of = [&](uint32_t node) {
    std::map<uint32_t, std::vector<std::tuple<uint32_t, uint32_t, uint16_t, std::string>>> want;
    auto out_row = rm.rel_table.row(node);
    for (size_t k = 0; k < out_row.size(); ++k)
      want[out_row[k].other_id()].emplace_back(node, out_row[k].other_id(), out_row[k].rel_id(),
                                               name(out_row[k].type_i));
    auto in_row = rm.rel_rev_table.row(node);
    for (size_t k = 0; k < in_row.size(); ++k)
      want[in_row[k].other()].emplace_back(in_row[k].other(), node, in_row[k].rel_id(), name(in_row[k].type_i));
    return want;
  };
  const auto got_of = [](const graph::memdb::one_hop_str_map& m) {
    std::map<uint32_t, std::vector<std::tuple<uint32_t, uint32_t, uint16_t, std::string>>> got;
    for (const auto& [k, list] : m)
      for (const auto& e : list) got[k].emplace_back(e.start_id, e.end_id, e.rel_id, e.type);
    return got;
  };
  graph::memdb::one_hop_str_map reused, other;
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto want = want_of(cases[i].node);
    graph::memdb::one_hop_str_map fresh;
    ASSERT_EQ(g_->query_one_neighbour(cases[i].node, SearchBoth, fresh, nullptr, nullptr), S_OK);
    EXPECT_EQ(got_of(fresh), want) << cases[i].records << " records, fresh map";
    ASSERT_EQ(g_->query_one_neighbour(cases[i].node, SearchBoth, reused, nullptr, nullptr), S_OK);
    EXPECT_EQ(listing(reused), listing(fresh)) << cases[i].records << " records, the same map again";
    graph::memdb::one_hop_str_map& alternate = i % 2 ? other : reused;
    ASSERT_EQ(g_->query_one_neighbour(cases[(i + 1) % cases.size()].node, SearchBoth, alternate, nullptr, nullptr),
              S_OK);
    EXPECT_EQ(got_of(alternate), want_of(cases[(i + 1) % cases.size()].node))
        << cases[i].records << " records, then the next node into " << (i % 2 ? "another map" : "the same map");
  }
}

TEST_F(QueryFacadeTest, OneHopQueriesFromManyTasksAtOnce) {
  // Tasks that query at the same time, some of them hubs whose rows go to the workers (a thread
  // waiting for those may run another query meanwhile), each get their own node's result.
  for (int i = 0; i < 6000; ++i) add_edge(i % 2 ? e1 : e2, ids[3], ids[i % 3], {});
  std::vector<one_hop_listing> want(ids.size());
  for (size_t i = 0; i < ids.size(); ++i) {
    graph::memdb::one_hop_str_map m;
    ASSERT_EQ(g_->query_one_neighbour(ids[i], SearchBoth, m, nullptr, nullptr), S_OK);
    want[i] = listing(m);
  }
  std::atomic<int> wrong{0};
  tbb::parallel_for(0, 400, [&](int k) {
    const size_t i = k % 5 == 0 ? 3 : static_cast<size_t>(k) % 3;
    graph::memdb::one_hop_str_map m;
    for (int round = 0; round < 3; ++round) {
      if (g_->query_one_neighbour(ids[i], SearchBoth, m, nullptr, nullptr) != S_OK || listing(m) != want[i]) ++wrong;
    }
  });
  EXPECT_EQ(wrong.load(), 0);
}

TEST_F(QueryFacadeTest, OneHopFromSeveralThreadsAtOnceOnReusedMaps) {
  // Callers on threads of their own, each passing its maps back call after call (the nodes of one
  // map serve the next call's map on that thread, and a hub's long row goes to the workers while
  // the other threads query), must each get exactly what a fresh map on a quiet graph gets.
  for (int i = 0; i < 5000; ++i) add_edge(i % 2 ? e1 : e2, ids[3], ids[i % 3], {});
  for (int i = 0; i < 12; ++i) add_edge(i % 3 ? e1 : e2, ids[i % 4], ids[(i * 5 + 1) % 4], {});
  std::set<std::string> only_e1{"e1"};
  struct query {
    uint32_t node;
    SearchDirectionType dir;
    std::set<std::string>* edge_types;
  };
  std::vector<query> queries;
  for (uint32_t id : ids)
    for (SearchDirectionType dir : {SearchOut, SearchIn, SearchBoth}) {
      queries.push_back({id, dir, nullptr});
      queries.push_back({id, dir, &only_e1});
    }
  std::vector<one_hop_listing> want(queries.size());
  for (size_t q = 0; q < queries.size(); ++q) {
    graph::memdb::one_hop_str_map m;
    ASSERT_EQ(g_->query_one_neighbour(queries[q].node, queries[q].dir, m, queries[q].edge_types, nullptr), S_OK);
    want[q] = listing(m);
  }
  constexpr int kThreads = 6;
  std::atomic<int> wrong{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < kThreads; ++t)
    callers.emplace_back([&, t] {
      graph::memdb::one_hop_str_map maps[2];
      for (int round = 0; round < 40; ++round)
        for (size_t k = 0; k < queries.size(); ++k) {
          const size_t q = (k * 7 + static_cast<size_t>(t + round)) % queries.size();
          graph::memdb::one_hop_str_map& m = maps[(k + static_cast<size_t>(round)) % 2];
          if (g_->query_one_neighbour(queries[q].node, queries[q].dir, m, queries[q].edge_types, nullptr) != S_OK ||
              listing(m) != want[q])
            ++wrong;
        }
    });
  for (auto& c : callers) c.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST_F(QueryFacadeTest, PathKindIsTheFacadesOwnCheck) {
  graph::memdb::path_list paths;
  graph::memdb::node_list nodes;
  for (int kind : {0, 4})
    EXPECT_EQ(g_->query_path(ids[0], ids[1], 1, 2, SearchOut, "", 1, kind, paths, nodes), S_INVALID_PARAMETER) << kind;
}

}  // namespace
}  // namespace vorn::test::query_facade_test
