// Subgraph queries through the graph's query operations: by hop window, by node list, by listed
// nodes and their neighbours, with a node limit, and by type names; their documented cases and
// statuses, corrupt tables, and random graphs (subgraph invariants, one worker against eight).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>

#include "graph/algorithms/base/graph_access.h"
#include "graph/algorithms/search/khop.h"
#include "graph/inmem-db/src/v2/store/graph_db.h"
#include "tests/graph/algorithms/neighbour/v2/query_support.h"
#include "graph/inmem-db/src/v2/graph_result_types.h"

namespace vorn::test {
namespace {

using graph::memdb::edge_list;
using graph::memdb::node_list;

const edge_id kOld{9, 9, 9, 9};

struct sub {
  STATUS_ENUM status;
  ids_t nodes;  // as returned
  pairs_t edges;
  std::vector<edge_id> raw;
};

template <class Call>
sub run(Call&& call) {
  node_list nodes{4242};
  edge_list edges{kOld};
  sub s;
  s.status = call(edges, nodes);
  s.nodes.assign(nodes.begin(), nodes.end());
  s.raw.assign(edges.begin(), edges.end());
  s.edges = ends(s.raw);
  return s;
}

sub window(algo_graph& t, uint32_t start, int lo, int hi, int dir, const std::string& cond = "") {
  return run([&](edge_list& e, node_list& n) {
    return t.g->query_subgraph(start, lo, hi, static_cast<SearchDirectionType>(dir), cond, e, n);
  });
}
sub with_limit(algo_graph& t, uint32_t start, int lo, int hi, int dir, int limit, const std::string& cond = "") {
  return run([&](edge_list& e, node_list& n) {
    return t.g->query_subgraph(start, lo, hi, static_cast<SearchDirectionType>(dir), cond, limit, e, n);
  });
}
sub listed(algo_graph& t, const ids_t& ids) {
  return run([&](edge_list& e, node_list& n) { return t.g->query_subgraph(ids, e, n); });
}
sub seeded(algo_graph& t, const ids_t& seeds, int dir, int hops) {
  return run([&](edge_list& e, node_list& n) {
    return t.g->query_subgraph_with_node_neighbour(seeds, static_cast<SearchDirectionType>(dir), hops, e, n);
  });
}

// Every edge joins two returned nodes and exists as stored.
void expect_closed(algo_graph& t, const sub& s, const std::string& where) {
  std::set<uint32_t> in(s.nodes.begin(), s.nodes.end());
  for (const edge_id& e : s.raw) {
    EXPECT_TRUE(in.count(+e.start_id) && in.count(+e.end_id)) << where << ": edge " << e.start_id << "->" << e.end_id;
    edge_id probe = e;
    EXPECT_TRUE(t.g->edge_is_exist(probe)) << where << ": no stored edge " << e.start_id << "->" << e.end_id;
  }
}

// ---- hop window -----------------------------------------------------------------------------

TEST(SubgraphWindow, RefusalsKeepOutputsEmpty) {
  algo_graph t;
  const ids_t id = t.build(3, {{0, 1}});
  ASSERT_EQ(t.g->remove_node(id[2]), S_OK);
  struct row {
    const char* name;
    uint32_t start;
    int lo, hi;
    std::string cond;
    STATUS_ENUM window, limited;
  };
  const uint32_t size = static_cast<uint32_t>(t.g->get_node_id_size());
  for (const row& r : std::vector<row>{
           {"start at the size", size, 1, 2, "", S_NODE_NOT_EXIST, S_NODE_NOT_EXIST},
           {"removed start", id[2], 1, 2, "", S_NODE_NOT_EXIST, S_NODE_NOT_EXIST},
           {"(0, 2)", id[0], 0, 2, "", S_INVALID_PARAMETER, S_INVALID_PARAMETER},
           {"(1, 0)", id[0], 1, 0, "", S_INVALID_PARAMETER, S_INVALID_PARAMETER},
           {"(3, 2)", id[0], 3, 2, "", S_INVALID_PARAMETER, S_INVALID_PARAMETER},
           {"bad start and window", size, 0, 2, "", S_NODE_NOT_EXIST, S_INVALID_PARAMETER},
           {"text refused", id[0], 1, 2, "edge.x =", S_INVALID_PARAMETER, S_INVALID_PARAMETER}}) {
    const sub w = window(t, r.start, r.lo, r.hi, SearchOut, r.cond);
    EXPECT_EQ(w.status, r.window) << r.name;
    EXPECT_TRUE(w.nodes.empty() && w.raw.empty()) << r.name;
    const sub l = with_limit(t, r.start, r.lo, r.hi, SearchOut, 0, r.cond);
    EXPECT_EQ(l.status, r.limited) << r.name;
    EXPECT_TRUE(l.nodes.empty() && l.raw.empty()) << r.name;
  }
}

TEST(SubgraphWindow, EdgesMetWhileExpandingTheWindow) {
  algo_graph t;
  // s -> a, s -> b, s -> s, a -> c, c -> d
  const ids_t id = t.build(5, {{0, 1}, {0, 2}, {0, 0}, {1, 3}, {3, 4}});
  const uint32_t s = id[0], a = id[1], b = id[2], c = id[3], d = id[4];
  const sub one = window(t, s, 1, 1, SearchOut);
  EXPECT_EQ(one.nodes, (ids_t{s, a, b})) << "start first";
  EXPECT_EQ(one.edges, (pairs_t{{s, a}, {s, b}})) << "no self-loop";
  const sub two = window(t, s, 2, 2, SearchOut);
  EXPECT_EQ(two.nodes, (ids_t{s, c}));
  EXPECT_TRUE(two.edges.empty()) << "level 1 lies below the window, level 2 is not expanded";
  const sub deep = window(t, s, 2, 3, SearchOut);
  EXPECT_EQ(deep.nodes, (ids_t{s, c, d}));
  EXPECT_EQ(deep.edges, (pairs_t{{c, d}}));
  const sub none = window(t, s, 1, 3, 5);
  EXPECT_EQ(none.nodes, (ids_t{s}));
  EXPECT_TRUE(none.edges.empty());
}

TEST(SubgraphWindow, TriangleInBothDirectionsReportsEachEdgeOnce) {
  algo_graph t;
  const ids_t id = t.build(3, {{0, 1}, {1, 2}, {2, 0}});  // a -> b -> c -> a
  const uint32_t a = id[0], b = id[1], c = id[2];
  for (int workers : {1, 8}) {
    parallel_everything par;
    const sub both = on_workers(workers, [&] { return window(t, a, 1, 2, SearchBoth); });
    EXPECT_EQ(sorted(both.nodes), (ids_t{a, b, c}));
    EXPECT_EQ(both.edges, (pairs_t{{a, b}, {b, c}, {c, a}}));
  }
  const sub out = window(t, a, 1, 2, SearchOut);
  EXPECT_EQ(out.edges, (pairs_t{{a, b}, {b, c}})) << "c is reached at the last level and not expanded";
  EXPECT_EQ(window(t, a, 1, 3, SearchOut).edges, (pairs_t{{a, b}, {b, c}})) << "the start is closed";
}

TEST(SubgraphWindow, FailedNodeTestsCloseNodes) {
  algo_graph t;
  const ids_t id = t.nodes("A", 5);  // k = 0..4
  // 0 -> 1 -> 2, 0 -> 3 -> 4
  t.edge("E", id[0], id[1]);
  t.edge("E", id[1], id[2]);
  t.edge("E", id[0], id[3]);
  t.edge("E", id[3], id[4]);
  t.edge("E", id[2], id[3]);
  const sub s = window(t, id[0], 1, 3, SearchOut, "node::A.k != 1");
  EXPECT_EQ(s.nodes, (ids_t{id[0], id[3], id[4]})) << "1 and what lies only behind it are missing";
  EXPECT_EQ(s.edges, (pairs_t{{id[0], id[3]}, {id[3], id[4]}}));
}

// Under an OR of a node test and an edge test a node test failure depends on the edge: it skips
// only the record, and the node stays reachable through an edge that passes, on a later level or
// on the same one, whatever the order the workers meet the two edges in.
TEST(SubgraphWindow, NodeFailureThatDependsOnTheEdgeClosesNothing) {
  const std::string cond = "node::A.k = 99 OR edge::E.w > 5";
  {
    algo_graph t;
    const ids_t id = t.nodes("A", 4);
    const uint32_t s = id[0], x = id[1], y = id[2], z = id[3];
    t.edge("E", s, x, {{"w", "1"}});
    t.edge("E", s, y, {{"w", "10"}});
    t.edge("E", y, x, {{"w", "10"}});
    t.edge("E", x, z, {{"w", "10"}});
    const sub w = window(t, s, 1, 3, SearchOut, cond);
    ASSERT_EQ(w.status, S_OK);
    EXPECT_EQ(sorted(w.nodes), (ids_t{s, x, y, z})) << "x is reached through y one level later";
    EXPECT_EQ(w.edges, (pairs_t{{s, y}, {x, z}, {y, x}}));
    EXPECT_EQ(window(t, s, 1, 3, SearchOut, "node::A.k = 99 AND edge::E.w > 5").nodes, (ids_t{s}))
        << "a failure that cannot depend on the edge still closes";
  }
  {
    // s -> a, s -> b, a -> x (fails), b -> x (passes): both edges into x are met on level 2.
    algo_graph t;
    const ids_t id = t.nodes("A", 5);
    const uint32_t s = id[0], a = id[1], b = id[2], x = id[3], z = id[4];
    t.edge("E", s, a, {{"w", "10"}});
    t.edge("E", s, b, {{"w", "10"}});
    t.edge("E", a, x, {{"w", "1"}});
    t.edge("E", b, x, {{"w", "10"}});
    t.edge("E", x, z, {{"w", "10"}});
    for (int workers : {1, 8}) {
      parallel_everything par;
      for (int round = 0; round < 50; ++round) {
        const sub w = on_workers(workers, [&] { return window(t, s, 1, 3, SearchOut, cond); });
        ASSERT_EQ(sorted(w.nodes), (ids_t{s, a, b, x, z})) << workers << " workers, round " << round;
        ASSERT_EQ(w.edges, (pairs_t{{s, a}, {s, b}, {b, x}, {x, z}})) << workers << " workers, round " << round;
      }
    }
  }
}

// With a condition mixing node and edge tests under OR a node may fail as a node through one
// record and pass through another in the same level: it is reported or closed, never both.
TEST(SubgraphWindow, NoEdgeLeadsToAClosedNode) {
  for (uint32_t seed : {41u, 42u, 43u}) {
    algo_graph t;
    const ids_t id = random_graph(t, 120, 420, seed);
    for (int workers : {1, 8}) {
      parallel_everything par;
      const sub s = on_workers(workers, [&] { return window(t, id[seed % 120], 1, 4, SearchBoth, "node::A.k > 30 OR edge.x = F"); });
      ASSERT_EQ(s.status, S_OK);
      expect_closed(t, s, "seed " + std::to_string(seed));
    }
  }
}

// ---- node list --------------------------------------------------------------------------------

TEST(SubgraphNodeList, LiveListedNodesAndTheEdgesAmongThem) {
  algo_graph t;
  const ids_t id = t.build(5, {{0, 1}, {1, 2}, {2, 2}, {2, 3}, {0, 1}, {3, 4}});
  ASSERT_EQ(t.g->remove_node(id[4]), S_OK);
  const sub empty = listed(t, {});
  EXPECT_EQ(empty.status, S_OK);
  EXPECT_TRUE(empty.nodes.empty() && empty.raw.empty());
  const sub s = listed(t, {id[2], id[0], id[1], id[1], 999, id[4]});
  EXPECT_EQ(s.nodes, at(id, {0, 1, 2}));
  EXPECT_EQ(s.edges, (pairs_t{{id[0], id[1]}, {id[0], id[1]}, {id[1], id[2]}, {id[2], id[2]}}));
  EXPECT_EQ(listed(t, {id[2]}).edges, (pairs_t{{id[2], id[2]}})) << "a self-loop once";
}

// ---- listed nodes and their neighbours -----------------------------------------------------------

TEST(SubgraphSeeds, SeedsAndTheirBalls) {
  algo_graph t;
  // a -> c, b -> c, c -> d, e -> a, a -> e? no; f alone
  const ids_t id = t.build(6, {{0, 2}, {1, 2}, {2, 3}, {4, 0}});
  ASSERT_EQ(t.g->remove_node(id[5]), S_OK);
  const uint32_t a = id[0], b = id[1], c = id[2], d = id[3], e = id[4];
  const sub empty = seeded(t, {}, SearchOut, 2);
  EXPECT_EQ(empty.status, S_OK);
  EXPECT_TRUE(empty.nodes.empty() && empty.raw.empty()) << "outputs emptied";
  EXPECT_EQ(seeded(t, {a, a}, SearchOut, 0).nodes, (ids_t{a}));
  EXPECT_EQ(seeded(t, {a, b, 999, id[5]}, SearchOut, 0).nodes, (ids_t{a, b})) << "invalid seeds dropped";
  const sub ab = seeded(t, {a, b}, SearchOut, 1);
  EXPECT_EQ(ab.nodes, (ids_t{a, b, c}));
  EXPECT_EQ(ab.edges, (pairs_t{{a, c}, {b, c}})) << "c -> d leaves the subgraph";
  EXPECT_EQ(seeded(t, {a}, SearchIn, 1).nodes, (ids_t{a, e}));
  EXPECT_EQ(seeded(t, {a}, SearchIn, 1).edges, (pairs_t{{e, a}}));
  EXPECT_EQ(seeded(t, {a}, 7, 3).nodes, (ids_t{a})) << "direction 7: the seeds alone";
  EXPECT_EQ(seeded(t, {a}, SearchOut, -1).nodes, (ids_t{a}));
  EXPECT_EQ(seeded(t, {a, e}, SearchOut, 0).edges, (pairs_t{{e, a}})) << "edges among seeds";
  EXPECT_EQ(seeded(t, {d}, SearchIn, 2147483647).nodes, (ids_t{a, b, c, d, e}));
}

TEST(SubgraphSeeds, DirectionZeroStillReportsEveryEdgeAmongMembers) {
  algo_graph t;
  const ids_t id = t.build(2, {{1, 0}, {0, 1}, {0, 0}});
  const sub s = seeded(t, {id[0]}, SearchIn, 1);
  EXPECT_EQ(s.nodes, at(id, {0, 1}));
  EXPECT_EQ(s.edges, (pairs_t{{id[0], id[0]}, {id[0], id[1]}, {id[1], id[0]}}));
}

TEST(SubgraphSeeds, DetachedAdjacencyIsRefused) {
  algo_graph t;
  const ids_t id = t.build(2, {{0, 1}});
  ASSERT_EQ(t.g->unload_adj_table(), S_OK);
  const sub s = seeded(t, {id[0]}, SearchOut, 1);
  EXPECT_EQ(s.status, S_MEMORY_DATA_NOT_LOADED);
  EXPECT_TRUE(s.nodes.empty() && s.raw.empty());
}

// One search from all seeds gives the union of the seeds' own neighbourhoods.
TEST(SubgraphSeeds, OneSearchEqualsTheUnionOfPerSeedSearches) {
  for (uint32_t seed : {51u, 52u}) {
    algo_graph t;
    const ids_t id = random_graph(t, 300, 500, seed);
    std::mt19937 rng(seed);
    const ids_t seeds{id[rng() % 300], id[rng() % 300], id[rng() % 300], id[rng() % 300]};
    for (int dir : {0, 1, 2}) {
      std::set<uint32_t> want(seeds.begin(), seeds.end());
      for (uint32_t s : seeds) {
        graph::memdb::level_lists levels;
        ASSERT_EQ(t.g->query_simple_neighbour(s, 1, 3, static_cast<SearchDirectionType>(dir), "", levels, nullptr), S_OK);
        for (const auto& l : levels) want.insert(l.begin(), l.end());
      }
      for (int workers : {1, 8}) {
        parallel_everything par;
        const sub got = on_workers(workers, [&] { return seeded(t, seeds, dir, 3); });
        EXPECT_EQ(got.nodes, ids_t(want.begin(), want.end())) << seed << " dir " << dir;
        expect_closed(t, got, "seeded");
        // Every stored edge between two members is there.
        size_t among = 0;
        std::vector<edge_id> all;
        ASSERT_EQ(t.g->get_all_edge_id(all), S_OK);
        for (const edge_id& e : all) among += want.count(+e.start_id) && want.count(+e.end_id);
        EXPECT_EQ(got.raw.size(), among);
      }
    }
  }
}

// Members spread over several blocks of the edge gathering: the node-list and the seeded forms
// give every stored edge among the members once, by start node, in one order on one worker
// (serial) and on eight (parallel blocks).
TEST(SubgraphSeeds, LargeMemberSetsGatherTheSameEdgesOnAnyWorkers) {
  algo_graph t;
  const uint32_t n = 2600;
  const ids_t id = random_graph(t, n, 6000, 53);
  std::vector<edge_id> all;
  ASSERT_EQ(t.g->get_all_edge_id(all), S_OK);
  const auto among = [&](const ids_t& members) {
    const std::set<uint32_t> in(members.begin(), members.end());
    std::vector<edge_id> want;
    for (const edge_id& e : all)
      if (in.count(+e.start_id) && in.count(+e.end_id)) want.push_back(e);
    std::sort(want.begin(), want.end());
    return want;
  };
  const ids_t seeds{id[3], id[700], id[1400], id[2100]};
  const std::vector<std::pair<const char*, std::function<sub()>>> forms{
      {"node list", [&] { return listed(t, id); }},
      {"seeded", [&] { return seeded(t, seeds, SearchBoth, 12); }},
  };
  for (const auto& [name, call] : forms) {
    const sub serial = on_workers(1, call);
    ASSERT_EQ(serial.status, S_OK) << name;
    ASSERT_GT(serial.nodes.size(), 2048u) << name << ": members must fill several blocks";
    std::vector<edge_id> got = serial.raw;
    EXPECT_TRUE(std::is_sorted(got.begin(), got.end(),
                               [](const edge_id& a, const edge_id& b) { return a.start_id < b.start_id; }))
        << name;
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, among(serial.nodes)) << name;
    parallel_everything par;
    const sub wide = on_workers(8, call);
    EXPECT_EQ(wide.nodes, serial.nodes) << name;
    EXPECT_TRUE(wide.raw == serial.raw) << name << ": the parallel blocks join in the serial order";
  }
}

// Every shape, every way of building levels, on 1, 2 and 4 workers, against hop counts taken over
// the stored edges: the members are the seeds and what they reach within the hops, ascending, and
// the edges every stored edge among them, once. A few hops and the whole reach; directions 0, 1, 2
// and two that walk nothing (the seeds alone).
TEST(SubgraphSeeds, ShapesAgreeWithAPlainSearchOnAnyWorkers) {
  for (const graph_shape& shape : graph_shapes()) {
    algo_graph t;
    const shaped_graph sg = shape.build(t);
    std::vector<edge_id> all;
    ASSERT_EQ(t.g->get_all_edge_id(all), S_OK);
    const int whole = static_cast<int>(sg.id.size()) + 5;  // past any diameter
    for (const int dir : {0, 1, 2, 3, -1}) {
      for (const int hops : {2, whole}) {
        std::set<uint32_t> want(sg.starts.begin(), sg.starts.end());
        for (uint32_t s : sg.starts) {
          const std::vector<int32_t> h = plain_hops(t, s, dir, hops);
          for (uint32_t u = 0; u < h.size(); ++u)
            if (h[u] >= 0) want.insert(u);
        }
        size_t among = 0;
        for (const edge_id& e : all) among += want.count(+e.start_id) && want.count(+e.end_id);
        for (const search_thresholds& th : every_threshold()) {
          const thresholds_scope scope(th);
          for (const int workers : {1, 2, 4}) {
            const std::string what = std::string(shape.name) + ", dir " + std::to_string(dir) + ", hops " +
                                     std::to_string(hops) + ", " + th.name + ", " + std::to_string(workers) + " workers";
            const sub got = on_workers(workers, [&] { return seeded(t, sg.starts, dir, hops); });
            ASSERT_EQ(got.status, S_OK) << what;
            EXPECT_EQ(got.nodes, ids_t(want.begin(), want.end())) << what;
            EXPECT_EQ(got.raw.size(), among) << what;
            std::set<uint32_t> in(got.nodes.begin(), got.nodes.end());
            std::vector<edge_id> edges = got.raw;
            std::sort(edges.begin(), edges.end());
            EXPECT_EQ(std::adjacent_find(edges.begin(), edges.end()), edges.end()) << "an edge twice, " << what;
            for (const edge_id& e : edges)
              EXPECT_TRUE(in.count(+e.start_id) && in.count(+e.end_id)) << "edge leaves the members, " << what;
          }
        }
      }
    }
  }
}

// ---- node limit -------------------------------------------------------------------------------

TEST(SubgraphLimit, OneHopFormHoldsNeighboursOnly) {
  algo_graph t;
  const ids_t id = t.build(6, {{0, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 5}, {0, 5}, {0, 0}, {2, 0}});
  const sub all = with_limit(t, id[0], 1, 1, SearchOut, 0);
  EXPECT_EQ(sorted(all.nodes), at(id, {1, 2, 3, 4, 5})) << "no start node";
  EXPECT_EQ(all.raw.size(), 6u) << "both parallel edges, no self-loop";
  ids_t order = at(id, {1, 2, 3, 4, 5});
  graph::memdb::v2::kernels::sort_bit_reversed(order);
  EXPECT_EQ(all.nodes, order);
  const sub two = with_limit(t, id[0], 1, 1, SearchOut, 2);
  EXPECT_EQ(two.nodes, (ids_t{order[0], order[1]}));
  for (const auto& [s, e] : two.edges) EXPECT_TRUE(e == order[0] || e == order[1]);
  EXPECT_EQ(with_limit(t, id[0], 1, 1, SearchBoth, 0).raw.size(), 7u) << "2 -> 0 from the in-row";
}

TEST(SubgraphLimit, StopsAtTheLimitAndCutsNearestFirst) {
  algo_graph t;
  const ids_t id = t.nodes("A", 20);
  for (uint32_t i = 1; i <= 4; ++i) t.edge("E", id[0], id[i]);
  for (uint32_t i = 5; i <= 9; ++i) t.edge("E", id[1], id[i]);
  t.edge("E", id[5], id[6]);  // two nodes at the last level
  const sub none = with_limit(t, id[9], 1, 2, SearchOut, 0);
  EXPECT_EQ(none.status, S_OK);
  EXPECT_TRUE(none.nodes.empty() && none.raw.empty()) << "nothing followed: not even the start";
  const sub open = with_limit(t, id[0], 1, 2, SearchOut, 0);
  EXPECT_EQ(sorted(open.nodes), at(id, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(open.nodes[0], id[0]);
  EXPECT_EQ(open.raw.size(), 9u) << "no edge between two nodes of the last level";
  const sub exact = with_limit(t, id[0], 1, 3, SearchOut, 4);
  EXPECT_EQ(sorted(exact.nodes), at(id, {0, 1, 2, 3, 4}));
  EXPECT_EQ(exact.raw.size(), 4u);
  const sub three = with_limit(t, id[0], 1, 2, SearchOut, 3);
  EXPECT_EQ(three.nodes.size(), 4u) << "the start and three of the four";
  EXPECT_EQ(three.raw.size(), 3u);
  expect_closed(t, three, "cut");
  algo_graph u;
  const ids_t v = u.nodes("A", 13);
  for (uint32_t i = 1; i <= 12; ++i) u.edge("E", v[0], v[i]);
  const sub alone = with_limit(u, v[0], 3, 5, SearchOut, 10);
  EXPECT_EQ(alone.nodes, (ids_t{v[0]}));
  EXPECT_TRUE(alone.raw.empty());
}

TEST(SubgraphLimit, RandomGraphsKeepTheSubgraphClosed) {
  for (uint32_t seed : {61u, 62u}) {
    algo_graph t;
    const ids_t id = random_graph(t, 150, 450, seed);
    for (int dir : {0, 1, 2})
      for (int limit : {0, 7, 40}) {
        parallel_everything par;
        const sub s = on_workers(8, [&] { return with_limit(t, id[seed % 150], 1, 3, dir, limit); });
        ASSERT_EQ(s.status, S_OK);
        expect_closed(t, s, "limit " + std::to_string(limit));
        if (limit > 0) {
          EXPECT_LE(s.nodes.size(), static_cast<size_t>(limit) + 1);
        }
      }
  }
}

// ---- type names -------------------------------------------------------------------------------

class SubgraphTypes : public ::testing::Test {
 protected:
  // A nodes 0, 1, 2 (2 alone), B nodes 3, 4; E: 0 -> 1, 0 -> 0, 1 -> 3; F: 0 -> 1, 3 -> 4
  void SetUp() override {
    a = t.nodes("A", 3);
    b = t.nodes("B", 2);
    t.edge("E", a[0], a[1]);
    t.edge("E", a[0], a[0]);
    t.edge("E", a[1], b[0]);
    t.edge("F", a[0], a[1]);
    t.edge("F", b[0], b[1]);
  }
  algo_graph t;
  ids_t a, b;
};

TEST_F(SubgraphTypes, FlatForms) {
  const auto by_nodes = [&](const std::vector<std::string>& nt) {
    return run([&](edge_list& e, node_list& n) { return t.g->query_subgraph_with_node_type(nt, e, n); });
  };
  const auto by_edges = [&](const std::vector<std::string>& et) {
    return run([&](edge_list& e, node_list& n) { return t.g->query_subgraph_with_edge_type(et, e, n); });
  };
  const auto by_both = [&](const std::vector<std::string>& nt, const std::vector<std::string>& et) {
    return run([&](edge_list& e, node_list& n) { return t.g->query_subgraph(nt, et, e, n); });
  };
  const sub na = by_nodes({"A", "A"});
  EXPECT_EQ(na.nodes, a) << "the lone node too, a name twice counts once";
  EXPECT_EQ(na.edges, (pairs_t{{a[0], a[0]}, {a[0], a[1]}, {a[0], a[1]}})) << "a -> B is out";
  const sub ne = by_both({"A"}, {"E"});
  EXPECT_EQ(ne.nodes, a);
  EXPECT_EQ(ne.edges, (pairs_t{{a[0], a[0]}, {a[0], a[1]}}));
  const sub ef = by_edges({"F"});
  EXPECT_EQ(ef.nodes, (ids_t{a[0], a[1], b[0], b[1]})) << "ends of any type, each once";
  EXPECT_EQ(ef.edges, (pairs_t{{a[0], a[1]}, {b[0], b[1]}}));
  for (const sub& s : {by_nodes({}), by_edges({}), by_both({"A"}, {}), by_both({"nosuch"}, {})}) {
    EXPECT_EQ(s.status, S_OK);
    EXPECT_TRUE(s.nodes.empty() && s.raw.empty()) << "emptied";
  }
  for (const sub& s : {by_nodes({"A", "nosuch"}), by_edges({"nosuch"}), by_both({"A"}, {"E", "nosuch"})}) {
    EXPECT_EQ(s.status, S_INVALID_PARAMETER);
    EXPECT_TRUE(s.nodes.empty() && s.raw.empty());
  }
}

TEST_F(SubgraphTypes, GroupedForms) {
  entity_schema_s sa, sb, se, sf;
  ASSERT_EQ(t.g->get_node_schema("A", sa, true), S_OK);
  ASSERT_EQ(t.g->get_node_schema("B", sb, true), S_OK);
  ASSERT_EQ(t.g->get_edge_schema("E", se, true), S_OK);
  ASSERT_EQ(t.g->get_edge_schema("F", sf, true), S_OK);
  graph::memdb::typed_edge_groups edges;
  graph::memdb::typed_node_groups nodes;
  edges[200].push_back(kOld);
  ASSERT_EQ(t.g->query_subgraph_with_edge_type({"F"}, edges, nodes), S_OK);
  EXPECT_EQ(edges.count(200), 0u) << "emptied first";
  EXPECT_EQ(edges.count(se.type_i), 0u) << "no group without a member";
  EXPECT_EQ(ends_of(edges[sf.type_i]), (pairs_t{{a[0], a[1]}, {b[0], b[1]}}));
  EXPECT_EQ(sorted(nodes[sa.type_i]), (ids_t{a[0], a[1]}));
  EXPECT_EQ(sorted(nodes[sb.type_i]), b);
  ASSERT_EQ(t.g->query_subgraph_with_node_type({"A"}, edges, nodes), S_OK);
  EXPECT_EQ(nodes.size(), 1u);
  EXPECT_EQ(sorted(nodes[sa.type_i]), a);
  EXPECT_EQ(ends_of(edges[se.type_i]), (pairs_t{{a[0], a[0]}, {a[0], a[1]}}));
  EXPECT_EQ(ends_of(edges[sf.type_i]), (pairs_t{{a[0], a[1]}}));
}

TEST_F(SubgraphTypes, CorruptTablesAnswer63AndWriteNothing) {
  auto* g = dynamic_cast<graph::memdb::v2::graph_db*>(t.g.get());
  ASSERT_NE(g, nullptr);
  auto& rm = g->rel_manager;
  auto row = rm.rel_table.row(a[1]);
  ASSERT_GT(row.size(), 0u);
  row[0].set_other(0x80000000u | 5000u);  // an end far beyond the node table
  rm.adjacency.invalidate();
  const sub s = run([&](edge_list& e, node_list& n) { return t.g->query_subgraph_with_node_type({"A", "B"}, e, n); });
  EXPECT_EQ(s.status, S_INTERNAL_SERVER_ERROR);
  EXPECT_TRUE(s.nodes.empty() && s.raw.empty());
  const sub e = run([&](edge_list& ed, node_list& n) { return t.g->query_subgraph_with_edge_type({"E"}, ed, n); });
  EXPECT_EQ(e.status, S_INTERNAL_SERVER_ERROR);
  // Searches that meet the record throw instead of reading past their arrays.
  EXPECT_THROW(window(t, a[0], 1, 3, SearchOut), std::out_of_range);
}

}  // namespace
}  // namespace vorn::test
