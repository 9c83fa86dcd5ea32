// Whole-graph extraction, the one-hop neighbour query, the adjacency table switches and node tags,
// checked against the model of a small graph.
#include <gtest/gtest.h>

#include <set>

#include "bedrock/vorn_exception.h"

#include "tests/graph/inmem-db/v2/store/graph_fixture.h"
#include "graph/inmem-db/src/v2/graph_result_types.h"

namespace vorn::test::views_test {
namespace {

class ViewsTest : public graph_fixture {
 protected:
  void SetUp() override {
    graph_fixture::SetUp();
    a = node_type("a", {});
    b = node_type("b", {});
    e1 = edge_type("e1", {});
    e2 = edge_type("e2", {});
    for (int i = 0; i < 8; ++i) ids.push_back(add_node(i % 3 == 2 ? b : a, {}));
    add_edge(e1, ids[0], ids[1], {});
    add_edge(e2, ids[0], ids[1], {});  // parallel, other type
    add_edge(e1, ids[2], ids[0], {});
    add_edge(e1, ids[0], ids[0], {});  // self-loop
    add_edge(e1, ids[1], ids[0], {});
    add_edge(e2, ids[4], ids[5], {});
    add_edge(e1, ids[5], ids[7], {});
    drop_node(ids[3]);
  }
  uint8_t a = 0, b = 0, e1 = 0, e2 = 0;
  std::vector<uint32_t> ids;
};

// The model's answer for a set of centre nodes: every edge touching one, every node met.
struct expected_view {
  std::set<edge_id> edges;
  std::set<std::pair<uint32_t, uint32_t>> pairs;
  std::set<uint32_t> nodes;
};

expected_view expect_for(const test_graph& m, const std::vector<uint32_t>& centres) {
  expected_view v;
  for (uint32_t c : centres) {
    v.nodes.insert(c);
    for (const auto& e : m.edges_) {
      if (e.start != c && e.end != c) continue;
      v.edges.insert(edge_id{e.start, e.end, e.rel, e.type});
      v.pairs.insert({e.start, e.end});
      v.nodes.insert(e.start);
      v.nodes.insert(e.end);
    }
  }
  return v;
}

TEST_F(ViewsTest, ExtractionsMatchTheModelWithAndWithoutTheAdjacencyTable) {
  struct tc {
    const char* what;
    bool by_range;
    uint32_t start;
    std::vector<int> list;
    uint32_t limit;
    std::vector<uint32_t> centres;
  };
  const tc cases[] = {
      {"scan skips the removed record and counts live ones", true, 2, {}, 3, {ids[2], ids[4], ids[5]}},
      {"scan of the whole table", true, 0, {}, 100, {ids[0], ids[1], ids[2], ids[4], ids[5], ids[6], ids[7]}},
      {"scan with limit 0", true, 0, {}, 0, {}},
      {"scan from the end", true, static_cast<uint32_t>(ids.back() + 1), {}, 5, {}},
      {"list, repeats absorbed", false, 0, {static_cast<int>(ids[5]), static_cast<int>(ids[0]), static_cast<int>(ids[5])}, 0,
       {ids[5], ids[0]}},
  };
  for (bool attached : {true, false}) {
    if (!attached) {
      ASSERT_EQ(g_->unload_adj_table(), S_OK);
    }
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (attached ? " (adjacency)" : " (rows)"));
      const auto want = expect_for(*this, c.centres);
      tbb::concurrent_set<edge_id_adj> pairs;
      tbb::concurrent_set<edge_id> edges;
      tbb::concurrent_set<node_entity_i> n1, n2;
      std::vector<std::string> nt, et;
      ASSERT_EQ(g_->get_basic_graph(pairs, n1, nt, et, c.by_range, c.start, c.list, c.limit), S_OK);
      ASSERT_EQ(g_->get_rel_graph(edges, n2, nt, et, c.by_range, c.start, c.list, c.limit), S_OK);
      std::set<std::pair<uint32_t, uint32_t>> got_pairs;
      for (const auto& p : pairs) got_pairs.insert({p.start_id, p.end_id});
      EXPECT_EQ(got_pairs, want.pairs);
      EXPECT_EQ(std::set<edge_id>(edges.begin(), edges.end()), want.edges);
      for (auto* ns : {&n1, &n2}) {
        std::set<uint32_t> got;
        for (const auto& n : *ns) {
          got.insert(n.id);
          EXPECT_EQ(n.type, nodes_.at(n.id).first);
        }
        EXPECT_EQ(got, want.nodes);
      }
      EXPECT_EQ(nt, (std::vector<std::string>{"a", "b"}));
      EXPECT_EQ(et, (std::vector<std::string>{"e1", "e2"}));
    }
  }
}

TEST_F(ViewsTest, ExtractionRefusesBadCentresBeforeAddingAnything) {
  const uint32_t size = static_cast<uint32_t>(g_->get_node_id_size());
  struct tc {
    const char* what;
    bool by_range;
    uint32_t start;
    std::vector<int> list;
  };
  const tc cases[] = {
      {"start beyond the table", true, size + 1, {}},
      {"id equal to the table length", false, 0, {static_cast<int>(ids[0]), static_cast<int>(size)}},
      {"negative id", false, 0, {-1}},
      {"removed node", false, 0, {static_cast<int>(ids[0]), static_cast<int>(ids[3])}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    tbb::concurrent_set<edge_id> edges;
    tbb::concurrent_set<node_entity_i> nodes;
    std::vector<std::string> nt{"x"}, et;
    EXPECT_EQ(g_->get_rel_graph(edges, nodes, nt, et, c.by_range, c.start, c.list, 10), S_INVALID_PARAMETER);
    EXPECT_TRUE(edges.empty() && nodes.empty());
    EXPECT_EQ(nt, (std::vector<std::string>{"x"}));
  }
}

TEST_F(ViewsTest, OneHopGroupsEdgesByNeighbour) {
  using hop = std::tuple<uint32_t, uint32_t, uint16_t, std::string>;
  auto run = [&](uint32_t node, SearchDirectionType dir, std::set<std::string>* et, std::set<std::string>* nt) {
    graph::memdb::one_hop_str_map out;
    out[4242].push_back({});  // a result from before is cleared
    EXPECT_EQ(g_->query_one_neighbour(node, dir, out, et, nt), S_OK);
    std::map<uint32_t, std::multiset<hop>> got;
    for (const auto& [n, list] : out)
      for (const auto& e : list) got[n].insert({e.start_id, e.end_id, e.rel_id, e.type});
    return got;
  };
  auto model = [&](uint32_t node, SearchDirectionType dir, const std::set<uint8_t>* et, const std::set<uint8_t>* nt) {
    std::map<uint32_t, std::multiset<hop>> want;
    for (const auto& e : edges_) {
      const bool out = e.start == node && dir != SearchIn;
      const bool in = e.end == node && dir != SearchOut && !(dir == SearchBoth && out);
      if (!out && !in) continue;
      const uint32_t v = out ? e.end : e.start;
      if (et && !et->count(e.type)) continue;
      if (nt && !nt->count(nodes_.at(v).first)) continue;
      want[v].insert({e.start, e.end, e.rel, e.type == e1 ? "e1" : "e2"});
    }
    return want;
  };
  std::set<std::string> only_e2{"e2"}, only_b{"b"}, none;
  std::set<uint8_t> id_e2{e2}, id_b{b}, id_none;
  for (SearchDirectionType dir : {SearchIn, SearchOut, SearchBoth}) {
    SCOPED_TRACE(static_cast<int>(dir));
    EXPECT_EQ(run(ids[0], dir, nullptr, nullptr), model(ids[0], dir, nullptr, nullptr));
    EXPECT_EQ(run(ids[0], dir, &only_e2, nullptr), model(ids[0], dir, &id_e2, nullptr));
    EXPECT_EQ(run(ids[0], dir, nullptr, &only_b), model(ids[0], dir, nullptr, &id_b));
    EXPECT_TRUE(run(ids[0], dir, &none, nullptr).empty());
    EXPECT_EQ(run(ids[5], dir, nullptr, nullptr), model(ids[5], dir, nullptr, nullptr));
    EXPECT_TRUE(run(ids[3], dir, nullptr, nullptr).empty());  // a removed node
  }
  EXPECT_TRUE(run(ids[0], static_cast<SearchDirectionType>(3), nullptr, nullptr).empty());
  graph::memdb::one_hop_str_map out;
  out[1].push_back({});
  EXPECT_EQ(g_->query_one_neighbour(static_cast<uint32_t>(g_->get_node_id_size()), SearchOut, out, nullptr, nullptr),
            S_INVALID_PARAMETER);
  EXPECT_TRUE(out.empty());
  std::set<std::string> unknown{"zz"};
  EXPECT_NE(g_->query_one_neighbour(ids[0], SearchOut, out, &unknown, nullptr), S_OK);
}

TEST_F(ViewsTest, EdgeNamesFollowTypeIdsAcrossGaps) {
  // Dropping the first edge type leaves a gap at its id; names must still follow ids.
  auto& rm = g_->rel_manager;
  for (uint32_t n = 0; n < rm.rel_table.size(); ++n) {
    rm.rel_table.row(n).erase_if([&](const uint8_t* r) { return r[0] == e1; });
    rm.rel_rev_table.row(n).erase_if([&](const uint8_t* r) { return r[0] == e1; });
  }
  ASSERT_EQ(st_->drop_edge_type("e1"), S_OK);
  graph::memdb::one_hop_str_map out;
  ASSERT_EQ(g_->query_one_neighbour(ids[4], SearchOut, out, nullptr, nullptr), S_OK);
  ASSERT_EQ(out.count(ids[5]), 1u);
  EXPECT_EQ(out[ids[5]][0].type, "e2");
}

TEST_F(ViewsTest, EdgeListChecksTheMaintainedCount) {
  auto& rm = g_->rel_manager;
  std::vector<edge_id> all{edge_id{}};
  rm.all_edge_size = edges_.size() + 1;
  try {
    (void)g_->get_all_edge_id(all);  // throws
    ADD_FAILURE() << "no throw";
  } catch (const vorn_exception& e) {
    EXPECT_EQ(e.status(), S_SIZE_MISMATCH);
    EXPECT_EQ(e.message(), "memory error: edge size mismatch.");
  }
  EXPECT_EQ(all.size(), 1u);  // left as it was
  rm.all_edge_size = memdb::v2::COUNT_NOT_KEPT;
  ASSERT_EQ(g_->get_all_edge_id(all), S_OK);
  EXPECT_EQ(all.size(), edges_.size());
  EXPECT_EQ(rm.all_edge_size, edges_.size());  // counted by the listing
}

TEST_F(ViewsTest, AdjacencyTableSwitches) {
  ASSERT_NE(g_->get_adj_table(), nullptr);
  EXPECT_EQ(g_->load_adj_table(), S_ALREADY_EXIST);
  ASSERT_EQ(g_->unload_adj_table(), S_OK);
  EXPECT_EQ(g_->get_adj_table(), nullptr);
  EXPECT_EQ(g_->rel_manager.rebuild_adj_table(DbEntityDeleteKeep), S_MEMORY_DATA_NOT_LOADED);
  EXPECT_EQ(g_->load_adj_table(), S_ALREADY_EXIST);  // attached, unfilled
  EXPECT_EQ(g_->load_adj_table(), S_NEED_TO_RESTRUCTURE);
  ASSERT_EQ(g_->unload_adj_table(), S_OK);
  ASSERT_EQ(g_->rebuild_adj_table(), S_OK);
  ASSERT_NE(g_->get_adj_table(), nullptr);
  // ids[0]: in from ids[2] and ids[1]; out to ids[1] and itself (the self-loop only flagged).
  EXPECT_EQ(g_->adj.lists[ids[0]],
            (std::vector<uint32_t>{ids[1], ids[2], ids[0] | NODE_ID_FLAG, ids[1] | NODE_ID_FLAG}));
}

TEST_F(ViewsTest, GlobalViewCountsAndReport) {
  node_type("c", {cached("x", Int32, 0), prop("s", String)});
  graph_global_view_s view;
  std::string report;
  ASSERT_EQ(g_->get_global_view(view, &report), S_OK);
  EXPECT_EQ(view.node_stat, (std::vector<unsigned long>{5, 2, 0}));
  ASSERT_EQ(view.edge_stat.size(), 2u);
  EXPECT_EQ(view.edge_stat[e1][a][a], 3u);
  EXPECT_EQ(view.edge_stat[e1][b][a], 2u);
  EXPECT_EQ(view.edge_stat[e2][a][b], 1u);
  EXPECT_EQ(report,
            "Graph: g\n"
            "\tNode schema:\n"
            "\t\t0: a\n\t\t\tcount: 5\n"
            "\t\t1: b\n\t\t\tcount: 2\n"
            "\t\t2: c\n\t\t\t0: x(cached), type(int32)\n\t\t\t1: s, type(string)\n\t\t\tcount: 0\n"
            "\tEdge schema:\n"
            "\t\t0: e1\n\t\t\tcount: 5, details(\n\t\t\t\ta -> a: 3\n\t\t\t\tb -> a: 2\n\t\t\t)\n"
            "\t\t1: e2\n\t\t\tcount: 2, details(\n\t\t\t\ta -> a: 1\n\t\t\t\ta -> b: 1\n\t\t\t)\n");

  close();
  open("empty");
  ASSERT_EQ(g_->get_global_view(view, &report), S_OK);
  EXPECT_EQ(report, "Graph: g\n\tNode schema:\n\t\t(empty)\n\tEdge schema:\n\t\t(empty)\n");
}

TEST_F(ViewsTest, NodeTags) {
  const int i0 = static_cast<int>(ids[0]), i1 = static_cast<int>(ids[1]), i2 = static_cast<int>(ids[2]);
  const int gone = static_cast<int>(ids[3]);
  graph::memdb::tag_map m;
  // Without tag lists: every listed live node reads as untagged.
  ASSERT_EQ(g_->get_node_tag_with_ids({i0, gone, -4}, m), S_OK);
  EXPECT_EQ(m.size(), 1u);
  std::map<int, int> counts{{5, 2}};
  ASSERT_EQ(g_->view_node_tag(counts), S_OK);
  EXPECT_EQ(counts, (std::map<int, int>{{5, 2}}));

  ASSERT_EQ(g_->set_node_tag(1, {i0, i0, i0, i1, gone, 9999}), S_OK);
  ASSERT_EQ(g_->set_node_tag(2, {i0, i2}), S_OK);
  ASSERT_EQ(g_->set_node_tag(7, {i2}), S_OK);
  ASSERT_EQ(g_->set_node_tag(1, {i2}), S_OK);
  ASSERT_EQ(g_->set_node_tag(1, {i2}), S_OK);  // already there

  // A node added after the lists were switched on is tagged like any other.
  const uint32_t late = add_node(a, {});
  ASSERT_EQ(g_->set_node_tag(2, {static_cast<int>(late)}), S_OK);
  ASSERT_EQ(g_->set_node_tag(1, {static_cast<int>(late)}), S_OK);

  ASSERT_EQ(g_->view_node_tag(counts), S_OK);
  EXPECT_EQ(counts, (std::map<int, int>{{1, 4}, {2, 3}, {5, 2}, {7, 1}}));  // added to what it held

  struct tc {
    const char* what;
    std::vector<int> tags;
    bool exact;
    std::map<int, std::vector<int>> want;
  };
  const int il = static_cast<int>(late);
  const tc cases[] = {
      {"holds 1 and 2", {1, 2}, false, {{i0, {1, 2}}, {i2, {2, 7, 1}}, {il, {2, 1}}}},
      {"exactly 1 and 2, any order", {1, 2}, true, {{i0, {1, 2}}, {il, {2, 1}}}},
      {"holds 7", {7}, false, {{i2, {2, 7, 1}}}},
      {"no tags, exact: untagged live nodes", {}, true,
       {{static_cast<int>(ids[4]), {}}, {static_cast<int>(ids[5]), {}}, {static_cast<int>(ids[6]), {}},
        {static_cast<int>(ids[7]), {}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    graph::memdb::tag_map r;
    ASSERT_EQ(g_->get_node_tag_with_tags(c.tags, c.exact, r), S_OK);
    const std::map<int, std::vector<int>> got(r.begin(), r.end());
    EXPECT_EQ(got, c.want);
  }

  ASSERT_EQ(g_->remove_node_tag_with_specific({{i2, {1, 2}}, {gone, {1}}}), S_OK);
  ASSERT_EQ(g_->set_node_tag(3, {i0}), S_OK);
  ASSERT_EQ(g_->set_node_tag(4, {i0}), S_OK);
  (*g_->rel_manager.tag_list)[ids[0]].push_back(3);  // a restored list may repeat a tag
  ASSERT_EQ(g_->remove_node_tag({3}), S_OK);
  graph::memdb::tag_map r;
  ASSERT_EQ(g_->get_node_tag_with_ids({i0, i2, il}, r), S_OK);
  EXPECT_EQ((std::map<int, std::vector<int>>(r.begin(), r.end())),
            (std::map<int, std::vector<int>>{{i0, {1, 2, 4, 3}}, {i2, {7}}, {il, {2, 1}}}));

  // Removing a node empties its list.
  drop_node(ids[0]);
  EXPECT_TRUE((*g_->rel_manager.tag_list)[ids[0]].empty());
}

}  // namespace
}  // namespace vorn::test::views_test
