// Shortest paths between two nodes through the query facade: every shortest path (optionally under a
// condition) and one shortest path under type-name restrictions. Statuses and depths, the small
// shapes where paths are easy to get wrong (parallel edges, self-loops, start = end, stored
// directions, the limit), conditions whose node failures depend on the edge, and random graphs
// against a plain enumeration, on one worker and on many.
#include <gtest/gtest.h>

#include <array>
#include <deque>
#include <map>
#include <set>

#include "graph/algorithms/neighbour/v2/bidirectional_search.h"
#include "graph/inmem-db/src/v2/kernels/adjacency_view.h"
#include "graph/inmem-db/src/v2/store/adjacency_cache.h"
#include "tests/graph/algorithms/neighbour/v2/query_support.h"

namespace vorn::test::shortest_path_test {
namespace {

using edge_key = std::array<uint32_t, 4>;  // start, end, rel id, type
using path_key = std::vector<edge_key>;

edge_key key_of(const edge_id& e) {
  const uint32_t s = e.start_id, t = e.end_id, r = e.rel_id, ty = e.type;
  return {s, t, r, ty};
}
path_key key_of(const std::vector<edge_id>& p) {
  path_key k;
  for (const edge_id& e : p) k.push_back(key_of(e));
  return k;
}

struct all_answer {
  STATUS_ENUM status;
  std::vector<path_key> paths;  // sorted
};

all_answer all_paths(algo_graph& t, uint32_t s, uint32_t e, int depth, int dir, const std::string& cond = "",
                     uint64_t limit = 1000000) {
  std::vector<std::vector<edge_id>> out{{edge_id{1, 2, 3, 4}}};
  std::vector<std::string> nn, en;
  all_answer a;
  a.status = t.g->query_shortest_path(s, e, depth, static_cast<SearchDirectionType>(dir), cond, out, limit, nn, en);
  for (const auto& p : out) a.paths.push_back(key_of(p));
  std::sort(a.paths.begin(), a.paths.end());
  return a;
}

struct one_answer {
  STATUS_ENUM status;
  path_key path;
};

one_answer one_path(algo_graph& t, uint32_t s, uint32_t e, int depth, int dir, const names& edge_types = {},
                    const names& node_types = {}) {
  std::vector<edge_id> out;
  one_answer a;
  a.status = t.g->query_shortest_path(s, e, depth, static_cast<SearchDirectionType>(dir), edge_types, node_types, out);
  a.path = key_of(out);
  return a;
}

// Whether p walks from s to e in direction dir, one edge after another.
bool follows(const path_key& p, uint32_t s, uint32_t e, int dir) {
  uint32_t at = s;
  for (const edge_key& k : p) {
    if ((dir == 1 || dir == 2) && k[0] == at) at = k[1];
    else if ((dir == 0 || dir == 2) && k[1] == at) at = k[0];
    else return false;
  }
  return at == e;
}

// Every shortest path from s to e (start = end: shortest cycles), enumerated over the edge list as
// the rows list them (direction 2: each edge from both ends, a self-loop twice).
std::vector<edge_id> all_edges(algo_graph& t) {
  std::vector<edge_id> edges;
  EXPECT_EQ(t.g->get_all_edge_id(edges), S_OK);
  return edges;
}

std::vector<path_key> reference_paths(const std::vector<edge_id>& edges, size_t n, uint32_t s, uint32_t e, int dir,
                                      uint32_t max_depth) {
  std::vector<std::vector<std::pair<uint32_t, edge_key>>> adj(n);
  for (const edge_id& x : edges) {
    const edge_key k = key_of(x);
    if (dir == 1 || dir == 2) adj[k[0]].push_back({k[1], k});
    if (dir == 0 || dir == 2) adj[k[1]].push_back({k[0], k});
  }
  std::vector<int64_t> ds(n, -1);
  ds[s] = 0;
  std::deque<uint32_t> q{s};
  int64_t best = -1;
  while (!q.empty()) {
    const uint32_t u = q.front();
    q.pop_front();
    for (const auto& [w, k] : adj[u]) {
      if (w == e && (best < 0 || ds[u] + 1 < best)) best = ds[u] + 1;
      if (ds[w] < 0 && w != e) {
        ds[w] = ds[u] + 1;
        q.push_back(w);
      }
    }
  }
  std::vector<path_key> out;
  if (best < 0 || best > static_cast<int64_t>(max_depth)) return out;
  path_key cur;
  const std::function<void(uint32_t)> dfs = [&](uint32_t u) {
    const int64_t d = static_cast<int64_t>(cur.size());
    for (const auto& [w, k] : adj[u]) {
      cur.push_back(k);
      if (d + 1 == best && w == e) out.push_back(cur);
      else if (d + 1 < best && w != s && w != e && ds[w] == d + 1) dfs(w);
      cur.pop_back();
    }
  };
  dfs(s);
  std::sort(out.begin(), out.end());
  return out;
}

// ---------------------------------------------------------------------------------------------
// Statuses and depths

TEST(ShortestPaths, StatusesInCheckOrder) {
  algo_graph t;
  const ids_t id = t.build(3, {{0, 1}, {1, 2}});
  const uint32_t n = static_cast<uint32_t>(t.g->get_node_id_size());
  struct row {
    const char* what;
    uint32_t s, e;
    int depth, dir;
    std::string cond;
    STATUS_ENUM want;
  } rows[] = {
      {"depth 0", id[0], id[2], 0, 1, "", S_INVALID_PARAMETER},
      {"negative depth", id[0], id[2], -3, 1, "", S_INVALID_PARAMETER},
      {"start at the node count", n, id[2], 3, 1, "", S_INVALID_PARAMETER},
      {"end beyond the node count", id[0], n + 7, 3, 1, "", S_INVALID_PARAMETER},
      {"unparsable condition", id[0], id[2], 3, 1, "edge.x = = 1", S_INVALID_PARAMETER},
      {"bad direction before bad endpoints", n, n, 0, 5, "", S_OK},
      {"found", id[0], id[2], 3, 1, "", S_OK},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    const all_answer a = all_paths(t, r.s, r.e, r.depth, r.dir, r.cond);
    EXPECT_EQ(a.status, r.want);
    // An unparsable condition is refused before the output is touched; every other call clears it.
    EXPECT_EQ(a.paths.size(), r.cond.empty() && r.want == S_OK && r.dir <= 2 ? 1u : r.cond.empty() ? 0u : 1u);
    const one_answer b = one_path(t, r.s, r.e, r.depth, r.dir);
    if (r.cond.empty()) {
      EXPECT_EQ(b.status, r.want);
    }
  }
  EXPECT_EQ(one_path(t, id[0], id[2], 3, 1, {"NoSuchEdge"}).status, S_INVALID_PARAMETER);
  EXPECT_EQ(one_path(t, id[0], id[2], 3, 1, {}, {"NoSuchNode"}).status, S_INVALID_PARAMETER);
  // The unknown name is reported before a bad endpoint is looked at.
  EXPECT_EQ(one_path(t, n, n, 0, 1, {"NoSuchEdge"}).status, S_INVALID_PARAMETER);
}

TEST(ShortestPaths, DepthsAreWholeIntegers) {
  // A chain of 260 edges: depths that kept only their low 8 bits (256 -> 0, 300 -> 44) used to
  // find nothing; every depth of at least 260 finds the chain now.
  algo_graph t;
  pairs_t chain;
  for (uint32_t i = 0; i < 260; ++i) chain.push_back({i, i + 1});
  const ids_t id = t.build(261, chain);
  for (const auto& [depth, found] : std::vector<std::pair<int, bool>>{
           {255, false}, {256, false}, {259, false}, {260, true}, {300, true}, {1 << 30, true}}) {
    SCOPED_TRACE(depth);
    const all_answer a = all_paths(t, id[0], id[260], depth, 1);
    ASSERT_EQ(a.status, S_OK);
    ASSERT_EQ(a.paths.size(), found ? 1u : 0u);
    if (found) {
      EXPECT_TRUE(follows(a.paths[0], id[0], id[260], 1));
    }
    const one_answer b = one_path(t, id[0], id[260], depth, 1);
    ASSERT_EQ(b.status, S_OK);
    EXPECT_EQ(b.path.size(), found ? 260u : 0u);
    if (found) {
      EXPECT_TRUE(follows(b.path, id[0], id[260], 1));
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Shapes

TEST(ShortestPaths, SmallShapes) {
  struct row {
    const char* what;
    size_t nodes;
    pairs_t edges;
    size_t s, e;
    int dir, depth;
    size_t want;  // number of paths
    size_t length;
  } rows[] = {
      {"diamond, outgoing", 5, {{0, 1}, {0, 2}, {1, 3}, {2, 3}, {3, 4}}, 0, 4, 1, 5, 2, 3},
      {"diamond, incoming from the far end", 5, {{0, 1}, {0, 2}, {1, 3}, {2, 3}, {3, 4}}, 4, 0, 0, 5, 2, 3},
      {"diamond, depth too small", 5, {{0, 1}, {0, 2}, {1, 3}, {2, 3}, {3, 4}}, 0, 4, 1, 2, 0, 0},
      {"direct edge hides longer paths", 3, {{0, 1}, {1, 2}, {0, 2}}, 0, 2, 2, 5, 1, 1},
      {"direct edge stored the other way, both directions", 2, {{1, 0}, {0, 1}}, 0, 1, 2, 3, 2, 1},
      {"direct edge stored the other way, outgoing", 2, {{1, 0}}, 0, 1, 1, 3, 0, 0},
      {"parallel edges on a two-edge path", 3, {{0, 1}, {0, 1}, {1, 2}, {1, 2}}, 0, 2, 1, 4, 4, 2},
      {"parallel edges at the middle of four", 5, {{0, 1}, {1, 2}, {1, 2}, {2, 3}, {3, 4}}, 0, 4, 1, 4, 2, 4},
      {"even length, end side meets", 5, {{0, 1}, {1, 2}, {2, 3}, {3, 4}}, 0, 4, 2, 9, 1, 4},
      {"start = end, self-loop, both directions", 2, {{0, 0}, {0, 1}, {1, 0}}, 0, 0, 2, 4, 2, 1},
      {"start = end, self-loop, outgoing", 2, {{0, 0}, {0, 1}, {1, 0}}, 0, 0, 1, 4, 1, 1},
      {"start = end, a cycle of three", 3, {{0, 1}, {1, 2}, {2, 0}}, 0, 0, 1, 4, 1, 3},
      {"start = end, out and back over one edge", 2, {{0, 1}}, 0, 0, 2, 4, 1, 2},
      {"endpoint self-loops are never on a path", 3, {{0, 0}, {0, 1}, {1, 2}, {2, 2}}, 0, 2, 2, 4, 1, 2},
      {"no path", 4, {{0, 1}, {2, 3}}, 0, 3, 2, 9, 0, 0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    algo_graph t;
    const ids_t id = t.build(r.nodes, r.edges);
    const all_answer a = all_paths(t, id[r.s], id[r.e], r.depth, r.dir);
    ASSERT_EQ(a.status, S_OK);
    EXPECT_EQ(a.paths.size(), r.want);
    for (const path_key& p : a.paths) {
      EXPECT_EQ(p.size(), r.length);
      EXPECT_TRUE(follows(p, id[r.s], id[r.e], r.dir));
    }
    // A self-loop of start = end lies in both rows of the node: with both directions it is
    // reported once from each, the only case where one edge sequence comes twice.
    if (std::string(r.what) != "start = end, self-loop, both directions") {
      EXPECT_EQ(std::set<path_key>(a.paths.begin(), a.paths.end()).size(), a.paths.size()) << "a path twice";
    }
    const one_answer b = one_path(t, id[r.s], id[r.e], r.depth, r.dir);
    ASSERT_EQ(b.status, S_OK);
    EXPECT_EQ(b.path.size(), r.want ? r.length : 0u);
    if (r.want) {
      EXPECT_TRUE(follows(b.path, id[r.s], id[r.e], r.dir));
    }
  }
}

TEST(ShortestPaths, IncomingPathsKeepStoredDirections) {
  algo_graph t;
  const ids_t id = t.build(4, {{1, 0}, {2, 1}, {3, 2}});
  const all_answer a = all_paths(t, id[0], id[3], 5, 0);
  ASSERT_EQ(a.paths.size(), 1u);
  const path_key& p = a.paths[0];
  ASSERT_EQ(p.size(), 3u);
  EXPECT_EQ((std::array<uint32_t, 2>{p[0][0], p[0][1]}), (std::array<uint32_t, 2>{id[1], id[0]}));
  EXPECT_EQ((std::array<uint32_t, 2>{p[2][0], p[2][1]}), (std::array<uint32_t, 2>{id[3], id[2]}));
}

TEST(ShortestPaths, Limits) {
  // s -> 130 nodes -> m -> 130 nodes -> e: 16900 shortest paths of four edges.
  algo_graph t;
  pairs_t edges;
  for (uint32_t i = 0; i < 130; ++i) {
    edges.push_back({0, 2 + i});
    edges.push_back({2 + i, 1});
    edges.push_back({1, 132 + i});
    edges.push_back({132 + i, 262});
  }
  const ids_t id = t.build(263, edges);
  for (const auto& [limit, want] :
       std::vector<std::pair<uint64_t, size_t>>{{0, 0}, {1, 1}, {7, 7}, {16384, 16384}, {100000, 16384}}) {
    SCOPED_TRACE(limit);
    for (int workers : {1, 8}) {
      const all_answer a = on_workers(workers, [&] { return all_paths(t, id[0], id[262], 8, 1, "", limit); });
      ASSERT_EQ(a.status, S_OK);
      ASSERT_EQ(a.paths.size(), want);
      EXPECT_EQ(std::set<path_key>(a.paths.begin(), a.paths.end()).size(), want) << "a path twice";
      for (const path_key& p : a.paths) ASSERT_TRUE(p.size() == 4 && follows(p, id[0], id[262], 1));
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Conditions and type restrictions

TEST(ShortestPaths, Conditions) {
  algo_graph t;
  const ids_t id = t.nodes("A", 4);  // s, m, e, x
  const uint32_t s = id[0], m = id[1], e = id[2], x = id[3];
  t.edge("E", s, e, {{"n", "0"}});
  t.edge("E", s, m, {{"n", "0"}});  // first in s's row: fails the edge test
  t.edge("E", s, m, {{"n", "1"}});
  t.edge("E", m, e, {{"n", "1"}});
  t.edge("E", s, x, {{"n", "1"}});
  t.edge("F", x, e, {{"n", "1"}});
  // Edge test only: the direct edge fails; the two-edge paths over passing edges remain.
  EXPECT_EQ(all_paths(t, s, e, 5, 1, "edge::E.n = 1").paths.size(), 2u);  // an F edge passes an E test
  EXPECT_EQ(all_paths(t, s, e, 5, 1, "edge::E.n = 1 AND edge.x = E").paths.size(), 1u);
  EXPECT_EQ(all_paths(t, s, e, 5, 1, "edge.x = F").paths.size(), 0u);
  // The end node fails a node test: no one-edge path; the two-edge ones do not test it.
  EXPECT_EQ(all_paths(t, s, e, 5, 1, "node::A.k != 2").paths.size(), 3u);
  // m fails its node test over the n = 0 record but passes over the n = 1 one: its failure
  // depends on the edge, so it is not closed for the search, whichever record is tested first.
  const std::string either = "node::A.k = 2 OR edge::E.n = 1";
  for (int workers : {1, 8}) {
    const all_answer a = on_workers(workers, [&] { return all_paths(t, s, e, 5, 1, either); });
    ASSERT_EQ(a.status, S_OK);
    EXPECT_EQ(a.paths.size(), 1u) << "the direct edge passes";
  }
  const all_answer two = all_paths(t, s, e, 5, 1, "(node::A.k = 3 OR edge::E.n = 1) AND edge.x = E");
  ASSERT_EQ(two.paths.size(), 1u);
  EXPECT_EQ(two.paths[0].size(), 2u);
  EXPECT_EQ(two.paths[0][0][0], s);
  EXPECT_EQ(two.paths[0][0][1], m);
}

TEST(ShortestPaths, DeadEndSlotsAreDropped) {
  // On a path of three edges linking tests each step again, the last one into the start node,
  // which the expansions never test: over s -> a2 the start fails (k = 0 and n = 0), over s -> a1
  // the edge passes. The slot of the a2 path dead-ends and must not come back as a path of
  // placeholder edges.
  algo_graph t;
  const ids_t id = t.nodes("A", 5);  // s (k 0), a1, a2, b, e
  t.edge("E", id[0], id[1], {{"n", "1"}});
  t.edge("E", id[0], id[2], {{"n", "0"}});
  t.edge("E", id[1], id[3], {{"n", "1"}});
  t.edge("E", id[2], id[3], {{"n", "1"}});
  t.edge("E", id[3], id[4], {{"n", "1"}});
  // Slots to spare, so every partial path branches (and tests its steps).
  const all_answer a = all_paths(t, id[0], id[4], 4, 1, "node::A.k != 0 OR edge::E.n = 1", 10);
  ASSERT_EQ(a.status, S_OK);
  ASSERT_EQ(a.paths.size(), 1u);
  EXPECT_TRUE(follows(a.paths[0], id[0], id[4], 1));
  EXPECT_EQ(a.paths[0][0][1], id[1]);
  // A node-only condition the start fails: no path of three edges can take its last step.
  EXPECT_TRUE(all_paths(t, id[0], id[4], 4, 1, "node::A.k != 0").paths.empty());
}

TEST(ShortestPaths, ShortPathsUnderANodeConditionNeverTestTheStart) {
  // s -> m -> e (stored the other way round for incoming paths), optionally with a direct edge
  // s -> e, under a node condition one of the three fails (k = 0). Paths of one and of two edges
  // come from the first expansions, which test each node they reach with the edge next to it:
  // the start is never tested on them, the middle node is, and the end only over the direct edge.
  struct row {
    const char* what;
    size_t s, m, e;  // positions of the nodes of k = 0, 1, 2
    bool direct;
    size_t length;  // of the one path found; 0 for none
  } rows[] = {
      {"failing start, two edges", 0, 1, 2, false, 2},
      {"failing middle, two edges", 1, 0, 2, false, 0},
      {"failing end, two edges", 1, 2, 0, false, 2},
      {"failing start, direct edge", 0, 1, 2, true, 1},
      {"failing middle, direct edge", 1, 0, 2, true, 1},
      {"failing end, direct edge refused", 1, 2, 0, true, 2},
  };
  for (const row& r : rows) {
    for (int dir : {0, 1, 2}) {
      SCOPED_TRACE(::testing::Message() << r.what << ", direction " << dir);
      algo_graph t;
      const ids_t id = t.nodes("A", 3);
      const uint32_t s = id[r.s], m = id[r.m], e = id[r.e];
      const auto walk = [&](uint32_t a, uint32_t b) { dir == 0 ? t.edge("E", b, a) : t.edge("E", a, b); };
      walk(s, m);
      walk(m, e);
      if (r.direct) walk(s, e);
      const all_answer a = all_paths(t, s, e, 4, dir, "node::A.k != 0");
      ASSERT_EQ(a.status, S_OK);
      ASSERT_EQ(a.paths.size(), r.length ? 1u : 0u);
      if (r.length == 0) continue;
      const path_key& p = a.paths[0];
      ASSERT_EQ(p.size(), r.length);
      EXPECT_TRUE(follows(p, s, e, dir));
      if (r.length == 2) {
        // The middle node of the path is m, the one node both edges share.
        EXPECT_TRUE(follows({p[0]}, s, m, dir));
      }
    }
  }
}

TEST(ShortestPaths, TypeRestrictions) {
  algo_graph t;
  const ids_t a = t.nodes("A", 3);  // s, x, y
  const ids_t b = t.nodes("B", 2);  // e, z
  const uint32_t s = a[0], x = a[1], y = a[2], e = b[0], z = b[1];
  t.edge("E", s, e);
  t.edge("E", s, x);
  t.edge("F", x, y);
  t.edge("E", y, e);
  t.edge("E", s, z);
  t.edge("E", z, e);
  struct row {
    const char* what;
    names edge_types, node_types;
    size_t length;
  } rows[] = {
      {"no restriction", {}, {}, 1},
      {"end type refused on the direct edge", {}, {"A"}, 3},
      {"edge type refused", {"E"}, {"A"}, 0},
      {"through the B node", {"E"}, {"A", "B"}, 1},
      {"both types", {"E", "F"}, {"A"}, 3},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    const one_answer ans = one_path(t, s, e, 9, 1, r.edge_types, r.node_types);
    ASSERT_EQ(ans.status, S_OK);
    ASSERT_EQ(ans.path.size(), r.length);
    if (r.length) {
      EXPECT_TRUE(follows(ans.path, s, e, 1));
    }
  }
}

TEST(ShortestPaths, TypeRestrictedPathNeverRevisitsTheStart) {
  // s (A) - e (B) adjacent, s - x (A) too, no other way to e: with only A allowed the direct edge
  // is refused and no path remains (the start must not be claimed by the end side).
  algo_graph t;
  const uint32_t s = t.nodes("A", 1)[0], e = t.nodes("B", 1)[0], x = t.nodes("A", 1)[0];
  t.edge("E", s, e);
  t.edge("E", s, x);
  for (int dir : {1, 2}) {
    const one_answer ans = one_path(t, s, e, 9, dir, {}, {"A"});
    ASSERT_EQ(ans.status, S_OK);
    EXPECT_TRUE(ans.path.empty()) << dir;
  }
}

// ---------------------------------------------------------------------------------------------
// Random graphs

TEST(ShortestPaths, RandomGraphsMatchEnumeration) {
  for (uint32_t seed = 1; seed <= 12; ++seed) {
    algo_graph t;
    const ids_t id = random_graph(t, 14 + seed % 7, 30 + 3 * seed, seed);
    std::mt19937 rng(seed * 77);
    const memdb::v2::kernels::adjacency_view_ref view = memdb::v2::adjacency_view_of(*t.g);
    for (int k = 0; k < 12; ++k) {
      const uint32_t s = id[rng() % id.size()], e = id[rng() % id.size()];
      const int dir = static_cast<int>(rng() % 3);
      SCOPED_TRACE(::testing::Message() << "seed " << seed << " " << s << "->" << e << " dir " << dir);
      const std::vector<path_key> want = reference_paths(all_edges(t), t.g->get_node_id_size(), s, e, dir, 6);
      std::vector<path_key> got[2];
      {
        parallel_everything all;
        got[0] = on_workers(8, [&] { return all_paths(t, s, e, 6, dir).paths; });
      }
      got[1] = on_workers(1, [&] { return all_paths(t, s, e, 6, dir).paths; });
      EXPECT_EQ(got[0], want);
      EXPECT_EQ(got[1], want);
      const one_answer one = one_path(t, s, e, 6, dir);
      const int64_t serial =
          algorithms::neighbour::shortest_length_serial(*view, s, e, 6, dir, algorithms::neighbour::edge_rule{});
      EXPECT_EQ(static_cast<int64_t>(one.path.size()), serial < 0 ? 0 : serial);
      EXPECT_EQ(one.path.size(), want.empty() ? 0u : want[0].size());
      if (!one.path.empty()) {
        EXPECT_TRUE(std::binary_search(want.begin(), want.end(), one.path));
      }
    }
  }
}

TEST(ShortestPaths, RandomGraphsUnderEdgeRules) {
  // Edge-only rules: the result equals the enumeration over the edges that pass.
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    algo_graph t;
    const ids_t id = random_graph(t, 16, 50, seed + 100);
    std::vector<edge_id> passing;
    for (const edge_id& x : all_edges(t)) {
      entity_schema_s schema;
      ASSERT_EQ(t.g->get_edge_schema("E", schema, true), S_OK);
      if (x.type == schema.type_i) passing.push_back(x);
    }
    std::mt19937 rng(seed);
    for (int k = 0; k < 10; ++k) {
      const uint32_t s = id[rng() % id.size()], e = id[rng() % id.size()];
      const int dir = static_cast<int>(rng() % 3);
      const std::vector<path_key> want = reference_paths(passing, t.g->get_node_id_size(), s, e, dir, 6);
      const all_answer a = all_paths(t, s, e, 6, dir, "edge.x = E");
      EXPECT_EQ(a.paths, want) << "seed " << seed << " " << s << "->" << e << " dir " << dir;
      const one_answer b = one_path(t, s, e, 6, dir, {"E"});
      EXPECT_EQ(b.path.size(), want.empty() ? 0u : want[0].size());
    }
  }
}

}  // namespace
}  // namespace vorn::test::shortest_path_test
