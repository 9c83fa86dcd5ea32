// Neighbour set algebra of several nodes through the graph's query operations: common neighbours by
// path enumeration, with a limit, with few relations and without relations, simple common
// neighbours, common and union, difference and symmetric difference, and neighbour paths; their
// documented cases and statuses, and random graphs against a serial model on one and eight workers.
#include <gtest/gtest.h>

#include <deque>
#include <map>

#include "common/kernel/src/db_time.h"
#include "graph/algorithms/base/graph_access.h"
#include "graph/algorithms/neighbour/v2/common_neighbour.h"
#include "graph/algorithms/neighbour/v2/common_neighbour_with_limit.h"
#include "graph/algorithms/search/khop.h"
#include "tests/graph/algorithms/neighbour/v2/query_support.h"
#include "graph/inmem-db/src/v2/graph_result_types.h"

namespace vorn::test::set_algebra_test {
namespace {

using graph::memdb::edge_list;
using graph::memdb::node_list;
using edge_set = tbb::concurrent_set<edge_id>;

const edge_id kOld{9, 9, 9, 9};

struct answer {
  STATUS_ENUM status;
  ids_t nodes;     // as returned
  pairs_t edges;   // sorted (start, end)
};

answer by_paths(algo_graph& t, const ids_t& s, int lo, int hi, int dir, const std::string& cond = "") {
  node_list nodes{4242};
  edge_list edges{kOld};
  std::vector<std::string> nt{"old"}, et{"old"};
  answer a;
  a.status = t.g->query_common_neighbour(s, lo, hi, static_cast<SearchDirectionType>(dir), cond, nodes, edges, nt, et);
  a.nodes.assign(nodes.begin(), nodes.end());
  a.edges = ends_of(edges);
  return a;
}

enum class limited_kind { shortest_paths, few_relations };

answer limited(algo_graph& t, limited_kind kind, const ids_t& s, int lo, int hi, int dir, int limit,
               const std::string& cond = "") {
  std::vector<uint32_t> ids{4242};
  edge_set edges;
  edges.insert(kOld);
  answer a;
  const auto d = static_cast<SearchDirectionType>(dir);
  a.status = kind == limited_kind::shortest_paths
                 ? t.g->query_common_neighbour_with_limit(s, lo, hi, d, cond, limit, ids, edges)
                 : t.g->query_common_neighbour_with_few_relations(s, lo, hi, d, cond, limit, ids, edges);
  a.nodes = ids;
  a.edges = ends_of(edges);
  return a;
}

answer without_relations(algo_graph& t, const ids_t& s, int lo, int hi, int dir, int limit,
                         const std::string& cond = "") {
  node_list nodes{4242};
  answer a;
  a.status =
      t.g->query_common_neighbour_without_relations(s, lo, hi, static_cast<SearchDirectionType>(dir), cond, limit, nodes);
  a.nodes.assign(nodes.begin(), nodes.end());
  return a;
}

answer simple_common(algo_graph& t, const ids_t& s, int lo, int hi, int dir, const std::string& cond = "") {
  node_list nodes{4242};
  answer a;
  a.status = t.g->query_common_simple_neighbour(s, lo, hi, static_cast<SearchDirectionType>(dir), cond, nodes);
  a.nodes.assign(nodes.begin(), nodes.end());
  return a;
}

enum class set_op { common, any, difference, symmetric };

answer algebra(algo_graph& t, set_op op, const ids_t& s, int lo, int hi, int dir, const std::string& cond = "") {
  node_list nodes{4242};
  edge_list edges{kOld};
  answer a;
  const auto d = static_cast<SearchDirectionType>(dir);
  switch (op) {
    case set_op::common: a.status = t.g->query_common_neighbour(s, lo, hi, d, cond, nodes, edges); break;
    case set_op::any: a.status = t.g->query_union_neighbour(s, lo, hi, d, cond, nodes, edges); break;
    case set_op::difference:
      a.status = t.g->query_difference_neighbour(int(s[0]), int(s[1]), lo, hi, d, cond, nodes, edges);
      break;
    case set_op::symmetric:
      a.status = t.g->query_standard_difference_neighbour(int(s[0]), int(s[1]), lo, hi, d, cond, nodes, edges);
      break;
  }
  a.nodes.assign(nodes.begin(), nodes.end());
  a.edges = ends_of(edges);
  return a;
}

// ---- statuses shared by the multi-source queries --------------------------------------------------

TEST(SetQueries, RefusalsLeaveEmptyOutputs) {
  algo_graph t;
  const ids_t id = t.build(3, {{0, 1}, {1, 2}});
  ASSERT_EQ(t.g->remove_node(id[2]), S_OK);
  struct row {
    const char* name;
    ids_t sources;
    int lo, hi;
    std::string cond;
    STATUS_ENUM paths, others;  // path enumeration, everything else
  };
  const std::vector<row> rows = {
      {"min 0", {id[0]}, 0, 2, "", S_INVALID_PARAMETER, S_INVALID_PARAMETER},
      {"max 0", {id[0]}, 1, 0, "", S_INVALID_PARAMETER, S_INVALID_PARAMETER},
      {"min above max", {id[0]}, 3, 2, "", S_INVALID_PARAMETER, S_INVALID_PARAMETER},
      {"text refused", {id[0]}, 1, 2, "edge.x = ", S_INVALID_PARAMETER, S_INVALID_PARAMETER},
      {"source beyond the table", {id[0], 99}, 1, 2, "", S_NODE_NOT_EXIST, S_INVALID_PARAMETER},
      {"removed source", {id[2]}, 1, 2, "", S_NODE_NOT_EXIST, S_INVALID_PARAMETER},
      {"bad source before a bad text", {99}, 1, 2, "edge.x = ", S_NODE_NOT_EXIST, S_INVALID_PARAMETER},
  };
  for (const row& r : rows) {
    const answer p = by_paths(t, r.sources, r.lo, r.hi, SearchOut, r.cond);
    EXPECT_EQ(p.status, r.paths) << r.name;
    EXPECT_TRUE(p.nodes.empty() && p.edges.empty()) << r.name;
    for (limited_kind k : {limited_kind::shortest_paths, limited_kind::few_relations}) {
      const answer l = limited(t, k, r.sources, r.lo, r.hi, SearchOut, 0, r.cond);
      EXPECT_EQ(l.status, r.others) << r.name;
      EXPECT_TRUE(l.nodes.empty() && l.edges.empty()) << r.name;
    }
    const answer w = without_relations(t, r.sources, r.lo, r.hi, SearchOut, 0, r.cond);
    EXPECT_EQ(w.status, r.others) << r.name;
    EXPECT_TRUE(w.nodes.empty()) << r.name;
    for (set_op op : {set_op::common, set_op::any}) {
      const answer s = algebra(t, op, r.sources, r.lo, r.hi, SearchOut, r.cond);
      EXPECT_EQ(s.status, r.others) << r.name;
      EXPECT_TRUE(s.nodes.empty() && s.edges.empty()) << r.name;
    }
    const answer c = simple_common(t, r.sources, r.lo, r.hi, SearchOut, r.cond);
    EXPECT_EQ(c.status, r.others) << r.name;
    EXPECT_TRUE(c.nodes.empty()) << r.name;
  }
  // An empty source list: S_INVALID_PARAMETER (7) for the path enumeration, an empty result for the
  // others.
  EXPECT_EQ(by_paths(t, {}, 1, 2, SearchOut).status, S_INVALID_PARAMETER);
  for (int hi : {1, 3}) {
    for (limited_kind k : {limited_kind::shortest_paths, limited_kind::few_relations}) {
      const answer l = limited(t, k, {}, 1, hi, SearchOut, 0);
      EXPECT_EQ(l.status, S_OK);
      EXPECT_TRUE(l.nodes.empty() && l.edges.empty());
    }
    EXPECT_TRUE(without_relations(t, {}, 1, hi, SearchOut, 0).nodes.empty());
    EXPECT_TRUE(algebra(t, set_op::common, {}, 1, hi, SearchOut).nodes.empty());
    EXPECT_TRUE(algebra(t, set_op::any, {}, 1, hi, SearchOut).nodes.empty());
    EXPECT_TRUE(simple_common(t, {}, 1, hi, SearchOut).nodes.empty());
  }
  // Without a graph: 63 after the window check.
  ids_t out_ids;
  edge_set out_edges;
  EXPECT_EQ(algorithms::neighbour::common_neighbour_with_limit(nullptr).query({id[0]}, 1, 2, SearchOut, "", 0, out_ids,
                                                                             out_edges),
            S_INTERNAL_SERVER_ERROR);
  node_list n;
  edge_list e;
  EXPECT_EQ(algorithms::neighbour::common_neighbour(nullptr).query({id[0]}, 0, 2, SearchOut, "", n, e),
            S_INVALID_PARAMETER);
}

// ---- common neighbours by path enumeration --------------------------------------------------------

TEST(CommonByPaths, WindowOnPathLengthAndSourcesNeverCrossed) {
  algo_graph t;
  // A - C, B - C, A - D, D - C, B - E, E - C (stored one way each), and F hanging off A.
  const ids_t id = t.build(6, {{0, 2}, {1, 2}, {0, 3}, {3, 2}, {1, 4}, {4, 2}, {0, 5}});
  const uint32_t A = id[0], B = id[1], C = id[2], D = id[3], E = id[4];
  const answer one = by_paths(t, {A, B}, 1, 1, SearchBoth);
  EXPECT_EQ(one.status, S_OK);
  EXPECT_EQ(one.nodes, (ids_t{C}));
  EXPECT_EQ(one.edges, (pairs_t{{A, C}, {B, C}}));
  // Length 2 from each: C through D and through E, D through C, E through C.
  const answer two = by_paths(t, {A, B}, 2, 2, SearchBoth);
  EXPECT_EQ(two.nodes, (ids_t{C, D, E}));
  EXPECT_TRUE(std::count(two.edges.begin(), two.edges.end(), std::pair<uint32_t, uint32_t>{A, D}));
  // Paths of A to F (which B never reaches) give no edge.
  const answer wide = by_paths(t, {A, B}, 1, 3, SearchBoth);
  EXPECT_FALSE(std::count(wide.edges.begin(), wide.edges.end(), std::pair<uint32_t, uint32_t>{A, id[5]}));
  // A source listed twice changes nothing; one source alone gives every end of its paths.
  EXPECT_EQ(by_paths(t, {A, B, A}, 2, 2, SearchBoth).nodes, two.nodes);
  EXPECT_EQ(by_paths(t, {A}, 1, 1, SearchOut).nodes, at(id, {2, 3, 5}));
  // No common node: status S_OK (0) and nothing.
  const answer none = by_paths(t, {A, B}, 1, 1, SearchOut);
  EXPECT_EQ(none.status, S_OK);
  EXPECT_EQ(none.nodes, (ids_t{C}));
  EXPECT_TRUE(by_paths(t, {C, id[5]}, 1, 1, SearchOut).nodes.empty());
  EXPECT_TRUE(by_paths(t, {A, B}, 1, 2, 7).nodes.empty());
}

TEST(CommonByPaths, AdjacentSourcesAndParallelEdges) {
  algo_graph t;
  // S1 -> S2 -> X only, and S1 -> Y twice, S2 -> Y
  const ids_t id = t.build(4, {{0, 1}, {1, 2}, {0, 3}, {0, 3}, {1, 3}});
  const answer a = by_paths(t, {id[0], id[1]}, 1, 2, SearchOut);
  EXPECT_EQ(a.nodes, (ids_t{id[3]})) << "X lies only behind the other source";
  EXPECT_EQ(a.edges, (pairs_t{{id[0], id[3]}, {id[0], id[3]}, {id[1], id[3]}})) << "both parallel edges";
}

TEST(CommonByPaths, TimeOutAnswers23WithEmptyOutputs) {
  algo_graph t;
  pairs_t all;
  for (uint32_t i = 0; i < 9; ++i)
    for (uint32_t j = 0; j < 9; ++j)
      if (i != j) all.emplace_back(i, j);
  const ids_t id = t.build(9, all);
  const double saved = graph::db_time::thread_timeout_ms;
  const tbb::tick_count saved_start = graph::db_time::thread_start;
  // A request started now with a deadline already behind it.
  graph::db_time::thread_timeout_ms = -1;
  graph::db_time::thread_start = tbb::tick_count::now();
  const answer a = by_paths(t, {id[0], id[1]}, 1, 7, SearchBoth);
  graph::db_time::thread_timeout_ms = saved;
  graph::db_time::thread_start = saved_start;
  EXPECT_EQ(a.status, S_SERVER_TIMEOUT);
  EXPECT_TRUE(a.nodes.empty() && a.edges.empty());
  // Without a running clock the same query completes.
  EXPECT_EQ(by_paths(t, {id[0], id[1]}, 1, 3, SearchBoth).status, S_OK);
}

// ---- limited common neighbours ---------------------------------------------------------------------

TEST(CommonWithLimit, ShortestPathEdgesInsideTheWindow) {
  algo_graph t;
  const ids_t c = t.build(4, {{0, 1}, {1, 2}, {2, 3}});  // s -> a -> b -> c
  const answer full = limited(t, limited_kind::shortest_paths, {c[0]}, 1, 3, SearchOut, 0);
  EXPECT_EQ(sorted(full.nodes), at(c, {1, 2, 3}));
  EXPECT_EQ(full.edges, (pairs_t{{c[0], c[1]}, {c[1], c[2]}, {c[2], c[3]}}));
  const answer far = limited(t, limited_kind::shortest_paths, {c[0]}, 2, 3, SearchOut, 0);
  EXPECT_EQ(sorted(far.nodes), at(c, {2, 3}));
  EXPECT_EQ(far.edges, (pairs_t{{c[1], c[2]}, {c[2], c[3]}})) << "s -> a ends below the window";

  algo_graph d;
  const ids_t m = d.build(4, {{0, 1}, {0, 2}, {1, 3}, {2, 3}});  // diamond s -> a, b -> c
  const answer last = limited(d, limited_kind::shortest_paths, {m[0]}, 2, 2, SearchOut, 0);
  EXPECT_EQ(last.nodes, (ids_t{m[3]}));
  EXPECT_EQ(last.edges, (pairs_t{{m[1], m[3]}, {m[2], m[3]}}));
  EXPECT_EQ(limited(d, limited_kind::shortest_paths, {m[0]}, 1, 2, SearchOut, 0).edges.size(), 4u);
  // With few relations a node keeps one tree edge.
  EXPECT_EQ(limited(d, limited_kind::few_relations, {m[0]}, 2, 2, SearchOut, 0).edges.size(), 1u);
}

TEST(CommonWithLimit, SourcesAreBlockedAndCutsFollowTheSetOrder) {
  for (limited_kind k : {limited_kind::shortest_paths, limited_kind::few_relations}) {
    algo_graph t;
    const ids_t s = t.build(3, {{0, 1}, {1, 2}, {0, 2}});  // s1 -> s2, s2 -> x, s1 -> x
    const answer a = limited(t, k, {s[0], s[1]}, 1, 2, SearchOut, 0);
    EXPECT_EQ(a.nodes, (ids_t{s[2]}));
    EXPECT_EQ(a.edges, (pairs_t{{s[0], s[2]}, {s[1], s[2]}})) << "s1 -> s2 never returned";
    EXPECT_EQ(limited(t, k, {s[0], s[1], s[0]}, 1, 2, SearchOut, 0).nodes, a.nodes) << "a source twice";
    // The one-hop road gives the same.
    EXPECT_EQ(limited(t, k, {s[0], s[1]}, 1, 1, SearchOut, 0).edges, a.edges);

    algo_graph u;
    const ids_t n = u.build(7, {{0, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 5}, {0, 6}});
    ids_t order = at(n, {1, 2, 3, 4, 5, 6});
    graph::memdb::v2::kernels::sort_bit_reversed(order);
    if (n[0] == 0) {
      EXPECT_EQ(order, (ids_t{4, 2, 6, 1, 5, 3}));
    }
    for (int hi : {1, 2}) {
      EXPECT_EQ(limited(u, k, {n[0]}, 1, hi, SearchOut, 0).nodes, order);
      const answer three = limited(u, k, {n[0]}, 1, hi, SearchOut, 3);
      EXPECT_EQ(three.nodes, (ids_t{order[0], order[1], order[2]}));
      EXPECT_EQ(three.edges.size(), 3u) << "edges of the kept ids only";
    }
  }
}

TEST(CommonWithFewRelations, WalksStopAtNodesNotSelectedAtTheSourcesStage) {
  algo_graph t;
  // A -> x -> m, B -> y -> m
  const ids_t id = t.build(6, {{0, 2}, {2, 4}, {1, 3}, {3, 4}});
  const uint32_t A = id[0], B = id[1], x = id[2], y = id[3], m = id[4];
  const answer a = limited(t, limited_kind::few_relations, {A, B}, 1, 2, SearchOut, 0);
  EXPECT_EQ(a.nodes, (ids_t{m}));
  EXPECT_EQ(a.edges, (pairs_t{{A, x}, {x, m}, {y, m}})) << "B -> y is not: y lies outside A's window";
  const answer b = limited(t, limited_kind::shortest_paths, {A, B}, 1, 2, SearchOut, 0);
  EXPECT_EQ(b.edges, (pairs_t{{A, x}, {B, y}, {x, m}, {y, m}})) << "the limited query walks every window node";
  // A -> B -> m only: m lies behind a source.
  algo_graph u;
  const ids_t v = u.build(3, {{0, 1}, {1, 2}});
  EXPECT_TRUE(limited(u, limited_kind::few_relations, {v[0], v[1]}, 1, 2, SearchOut, 0).nodes.empty());
  // Direction 0 reports a stored edge x -> source as start x.
  const answer in = limited(t, limited_kind::few_relations, {m}, 1, 1, SearchIn, 0);
  EXPECT_EQ(in.edges, (pairs_t{{x, m}, {y, m}}));
}

// ---- common neighbours without relations and simple common neighbours -----------------------------

TEST(CommonWithoutRelations, BlockedSourcesOneHopOrderAndLimits) {
  algo_graph t;
  const ids_t p = t.build(3, {{0, 1}, {1, 2}});  // A - B - C
  EXPECT_TRUE(without_relations(t, {p[0], p[1]}, 1, 2, SearchBoth, 0).nodes.empty()) << "A cannot pass B";
  EXPECT_EQ(simple_common(t, {p[0], p[1]}, 1, 2, SearchBoth).nodes, (ids_t{p[2]})) << "the simple query may";
  EXPECT_TRUE(simple_common(t, {p[0], p[1]}, 2, 2, SearchBoth).nodes.empty()) << "C is one hop from B";

  algo_graph u;
  // A and B both point at 5 nodes; A alone at one more; A -> B.
  const ids_t n = u.build(9, {{0, 2}, {0, 3}, {0, 4}, {0, 5}, {0, 6}, {1, 2}, {1, 3}, {1, 4}, {1, 5}, {1, 6}, {0, 7},
                              {0, 1}});
  const ids_t both = at(n, {2, 3, 4, 5, 6});
  ids_t order = both;
  graph::memdb::v2::kernels::sort_bit_reversed(order);
  EXPECT_EQ(without_relations(u, {n[0], n[1]}, 1, 1, SearchOut, 0).nodes, order);
  EXPECT_EQ(without_relations(u, {n[0], n[1]}, 1, 1, SearchOut, 2).nodes, (ids_t{order[0], order[1]}));
  EXPECT_EQ(without_relations(u, {n[0], n[1]}, 1, 1, SearchOut, 5).nodes, order);
  EXPECT_EQ(without_relations(u, {n[0], n[1]}, 1, 1, SearchBoth, 0).nodes, order) << "B is never a result";
  EXPECT_EQ(without_relations(u, {n[0], n[1], n[0]}, 1, 2, SearchOut, 0).nodes, both) << "ascending, a source twice";
  EXPECT_EQ(without_relations(u, {n[0], n[1]}, 1, 2, SearchOut, 2).nodes, at(n, {2, 3}));
  EXPECT_EQ(simple_common(u, {n[0], n[1]}, 1, 1, SearchOut).nodes, both);
  EXPECT_EQ(simple_common(u, {n[0], n[1]}, 1, 1, SearchOut, "edge.x = F").nodes, ids_t{}) << "no F edges";
  EXPECT_TRUE(without_relations(u, {n[0], n[1]}, 1, 3, 4, 0).nodes.empty()) << "direction 4";
}

TEST(SimpleCommon, DetachedAdjacencyRefusesThePlainForm) {
  algo_graph t;
  const ids_t p = t.build(3, {{0, 2}, {1, 2}});
  ASSERT_EQ(t.g->unload_adj_table(), S_OK);
  const answer plain = simple_common(t, {p[0], p[1]}, 1, 1, SearchOut);
  EXPECT_EQ(plain.status, S_MEMORY_DATA_NOT_LOADED);
  EXPECT_TRUE(plain.nodes.empty());
  EXPECT_EQ(simple_common(t, {p[0], p[1]}, 1, 1, SearchOut, "edge.x = E").nodes, (ids_t{p[2]}));
}

// ---- common, union, difference, symmetric difference --------------------------------------------

TEST(SetAlgebra, CommonAndUnionWithTreePaths) {
  algo_graph t;
  // A -> x (hop 1 from A); B -> b1 -> b2 -> x (hop 3 from B)
  const ids_t id = t.build(5, {{0, 2}, {1, 3}, {3, 4}, {4, 2}});
  const uint32_t A = id[0], B = id[1], x = id[2];
  EXPECT_TRUE(algebra(t, set_op::common, {A, B}, 2, 3, SearchOut).nodes.empty());
  const answer any = algebra(t, set_op::any, {A, B}, 2, 3, SearchOut);
  EXPECT_EQ(any.status, S_OK);
  EXPECT_EQ(any.nodes, at(id, {2, 4}));
  EXPECT_EQ(any.edges, (pairs_t{{A, x}, {B, id[3]}, {id[3], id[4]}, {id[4], x}})) << "both tree paths to x";
  EXPECT_EQ(algebra(t, set_op::common, {A, B}, 1, 3, SearchOut).nodes, ids_t{x});
  // Direction 0: the edges stored into x are reported as they are stored.
  EXPECT_EQ(algebra(t, set_op::any, {x}, 1, 1, SearchIn).edges, (pairs_t{{A, x}, {id[4], x}}));
  // A source is a union result when another reaches it; never a common one.
  algo_graph u;
  const ids_t v = u.build(3, {{0, 1}, {0, 2}});  // A -> B, A -> x
  EXPECT_EQ(algebra(u, set_op::any, {v[0], v[1]}, 1, 1, SearchOut).nodes, at(v, {1, 2}));
  EXPECT_EQ(algebra(u, set_op::any, {v[0], v[1]}, 1, 1, SearchOut).edges, (pairs_t{{v[0], v[1]}, {v[0], v[2]}}));
  EXPECT_TRUE(algebra(u, set_op::common, {v[0], v[1]}, 1, 1, SearchBoth).nodes.empty());
}

TEST(SetAlgebra, ParallelEdgesGiveOneTreeEdge) {
  algo_graph t;
  const ids_t id = t.build(2, {{0, 1}, {0, 1}});
  EXPECT_EQ(algebra(t, set_op::any, {id[0]}, 1, 1, SearchOut).edges.size(), 1u);
}

TEST(SetAlgebra, DifferenceAndSymmetricDifference) {
  algo_graph t;
  // A -> X, A -> Y, B -> Y
  const ids_t id = t.build(4, {{0, 2}, {0, 3}, {1, 3}});
  for (set_op op : {set_op::difference, set_op::symmetric}) {
    const answer a = algebra(t, op, {id[0], id[1]}, 1, 1, SearchOut);
    EXPECT_EQ(a.nodes, (ids_t{id[2]}));
    EXPECT_EQ(a.edges, (pairs_t{{id[0], id[2]}}));
    EXPECT_TRUE(algebra(t, op, {id[0], id[0]}, 1, 1, SearchOut).nodes.empty()) << "A equal to B";
  }
  algo_graph c;
  const ids_t v = c.build(3, {{0, 1}, {1, 2}});  // A -> B -> C
  for (set_op op : {set_op::difference, set_op::symmetric}) {
    const answer near = algebra(c, op, {v[0], v[1]}, 1, 2, SearchOut);
    EXPECT_EQ(near.nodes, (ids_t{v[1]}));
    EXPECT_EQ(near.edges, (pairs_t{{v[0], v[1]}}));
    const answer far = algebra(c, op, {v[0], v[1]}, 2, 2, SearchOut);
    EXPECT_EQ(far.nodes, (ids_t{v[2]}));
    EXPECT_EQ(far.edges, (pairs_t{{v[0], v[1]}, {v[1], v[2]}})) << "B's walk adds B -> C once more";
  }
  // Refusals of the two-node form, in order.
  node_list nodes{1};
  edge_list edges{kOld};
  EXPECT_EQ(t.g->query_difference_neighbour(-1, int(id[1]), 1, 1, SearchOut, "", nodes, edges), S_INVALID_PARAMETER);
  EXPECT_TRUE(nodes.empty() && edges.empty());
  EXPECT_EQ(t.g->query_standard_difference_neighbour(int(id[0]), 99, 1, 1, SearchOut, "", nodes, edges),
            S_INVALID_PARAMETER);
  EXPECT_EQ(t.g->query_standard_difference_neighbour(-1, 99, 0, 1, SearchOut, "", nodes, edges), S_INVALID_PARAMETER);
}

// ---- neighbour paths --------------------------------------------------------------------------

TEST(NeighbourPaths, EdgesBetweenKeysAndTheirListedNodes) {
  algo_graph t;
  // k -> v twice (E and F), v -> k, k -> k, k -> w
  const ids_t id = t.nodes("A", 4);
  const uint32_t k = id[0], v = id[1], w = id[2];
  t.edge("E", k, v);
  t.edge("F", k, v);
  t.edge("E", v, k);
  t.edge("E", k, k);
  t.edge("E", k, w);
  graph::memdb::neighbour_map targets;
  targets[k].push_back(v);
  targets[k].push_back(v);  // listed twice
  targets[k].push_back(k);
  targets[id[3]].push_back(v);  // no edge: no entry
  const auto run = [&](int dir, const std::string& cond, STATUS_ENUM* status = nullptr) {
    graph::memdb::one_hop_map out;
    out[999].push_back(kOld);
    std::vector<std::string> names{"old"};
    const STATUS_ENUM s = t.g->query_neighbour_path(static_cast<SearchDirectionType>(dir), cond, targets, out, names);
    if (status) *status = s;
    EXPECT_EQ(names.size(), 2u);
    std::map<uint32_t, pairs_t> got;
    for (const auto& [key, list] : out) got[key] = ends_of(list);
    return got;
  };
  using result = std::map<uint32_t, pairs_t>;
  EXPECT_EQ(run(SearchOut, ""), (result{{k, {{k, k}, {k, v}, {k, v}}}}));
  EXPECT_EQ(run(SearchIn, ""), (result{{k, {{k, k}, {v, k}}}}));
  EXPECT_EQ(run(SearchBoth, ""), (result{{k, {{k, k}, {k, k}, {k, v}, {k, v}, {v, k}}}})) << "self-loop from both rows";
  EXPECT_EQ(run(SearchOut, "edge.x = F"), (result{{k, {{k, v}}}}));
  EXPECT_TRUE(run(SearchOut, "edge.x = Q").empty()) << "unknown type: refused";
  EXPECT_TRUE(run(5, "").empty());
  STATUS_ENUM s = S_OK;
  run(SearchOut, "edge.x =", &s);
  EXPECT_EQ(s, S_INVALID_PARAMETER);
  targets[9999].push_back(k);
  EXPECT_TRUE(run(SearchOut, "", &s).empty());
  EXPECT_EQ(s, S_NODE_NOT_EXIST) << "a key beyond the node table";
}

// ---- random graphs: a serial model, one worker and eight ------------------------------------------

// Hop levels from source with `blocked` never entered (the source itself neither), over the view.
std::vector<int32_t> levels_blocked(const algorithms::adjacency_view& v, uint32_t source, const ids_t& blocked,
                                    int max_level, int dir) {
  std::vector<int32_t> level(v.node_count(), 0);
  for (uint32_t b : blocked) level[b] = -1;
  level[source] = -1;
  std::deque<uint32_t> q{source};
  std::map<uint32_t, int> depth{{source, 0}};
  while (!q.empty()) {
    const uint32_t u = q.front();
    q.pop_front();
    const int h = depth[u];
    if (h >= max_level) continue;
    for (algorithms::adjacency_side s : {algorithms::side_out, algorithms::side_in}) {
      if (!graph::memdb::v2::kernels::walks(dir, s)) continue;
      for (uint32_t w : v.neighbours(s, u))
        if (level[w] == 0) {
          level[w] = h + 1;
          depth[w] = h + 1;
          q.push_back(w);
        }
    }
  }
  return level;
}

ids_t window_of(const std::vector<int32_t>& level, int lo, int hi) {
  ids_t out;
  for (uint32_t v = 0; v < level.size(); ++v)
    if (level[v] >= lo && level[v] <= hi) out.push_back(v);
  return out;
}

ids_t meet(ids_t a, const ids_t& b) {
  ids_t out;
  std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
  return out;
}

TEST(SetQueriesRandom, NodeSetsMatchTheSerialModelOnOneAndEightWorkers) {
  for (uint32_t seed : {31u, 32u}) {
    algo_graph t;
    const ids_t id = random_graph(t, 200, 520, seed);
    algorithms::graph_access g(t.g.get());
    const auto view = g.view();
    std::mt19937 rng(seed);
    for (int dir : {0, 1, 2}) {
      const ids_t src{id[rng() % id.size()], id[rng() % id.size()]};
      const int lo = 1 + static_cast<int>(rng() % 2), hi = lo + 1 + static_cast<int>(rng() % 2);
      std::vector<std::vector<int32_t>> free, held;
      for (uint32_t s : src) {
        free.push_back(levels_blocked(*view, s, {}, hi, dir));
        held.push_back(levels_blocked(*view, s, src, hi, dir));
      }
      const ids_t wa = window_of(free[0], lo, hi), wb = window_of(free[1], lo, hi);
      ids_t any, diff, sym;
      std::set_union(wa.begin(), wa.end(), wb.begin(), wb.end(), std::back_inserter(any));
      std::set_difference(wa.begin(), wa.end(), wb.begin(), wb.end(), std::back_inserter(diff));
      std::set_symmetric_difference(wa.begin(), wa.end(), wb.begin(), wb.end(), std::back_inserter(sym));
      const ids_t common = meet(wa, wb);
      const ids_t blocked = meet(window_of(held[0], lo, hi), window_of(held[1], lo, hi));
      std::vector<answer> first;
      for (int workers : {1, 8}) {
        parallel_everything par;
        std::vector<answer> got = on_workers(workers, [&] {
          return std::vector<answer>{algebra(t, set_op::common, src, lo, hi, dir),
                                     algebra(t, set_op::any, src, lo, hi, dir),
                                     algebra(t, set_op::difference, src, lo, hi, dir),
                                     algebra(t, set_op::symmetric, src, lo, hi, dir),
                                     simple_common(t, src, lo, hi, dir),
                                     without_relations(t, src, lo, hi, dir, 0),
                                     limited(t, limited_kind::shortest_paths, src, lo, hi, dir, 0),
                                     limited(t, limited_kind::few_relations, src, lo, hi, dir, 0)};
        });
        const std::string where = "seed " + std::to_string(seed) + " dir " + std::to_string(dir);
        EXPECT_EQ(got[0].nodes, common) << where;
        EXPECT_EQ(got[1].nodes, any) << where;
        EXPECT_EQ(got[2].nodes, diff) << where;
        EXPECT_EQ(got[3].nodes, sym) << where;
        EXPECT_EQ(got[4].nodes, common) << where;
        EXPECT_EQ(got[5].nodes, blocked) << where;
        EXPECT_EQ(sorted(got[6].nodes), blocked) << where;
        EXPECT_EQ(sorted(got[7].nodes), blocked) << where;
        // Edges of all shortest paths do not depend on which claim won.
        if (workers == 1) {
          first = got;
        } else {
          EXPECT_EQ(got[6].edges, first[6].edges) << where;
        }
      }
    }
  }
}

}  // namespace
}  // namespace vorn::test::set_algebra_test
