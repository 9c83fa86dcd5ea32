// All paths between two nodes under type names (query_full_path_for_cypher) and between two node
// sets (query_full_path on sets), through the graph interface: statuses in their order and what a
// refusal leaves, the zero-length path and the limit, result order, the documented graphs, both
// queries against the two-node query, the rejected-node cache under an OR, an unbounded maximum
// depth, a long chain and the query clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <random>
#include <set>
#include <tuple>
#include <vector>

#include "common/kernel/src/db_time.h"
#include "graph/algorithms/path/path_full_path_with_set.h"
#include "tests/support/algo_graph.h"
#include "tests/support/path_keys.h"
#include "graph/inmem-db/src/v2/graph_result_types.h"

namespace vorn::test::typed_and_set_paths_test {
namespace {

using memdb::node_list;
using memdb::path_list;
using ids = std::set<uint32_t>;

void prefill(path_list& paths) {
  paths.clear();
  paths.push_back({edge_id{9, 9, 9, 9}});
}
bool untouched(const path_list& paths) { return paths.size() == 1 && paths[0].size() == 1 && +paths[0][0].start_id == 9; }

// ---- typed all-paths ------------------------------------------------------------------------------

struct typed_status_case {
  const char* what;
  uint32_t from, to;  // positions; 99 = beyond the node table
  int min, max;
  long long limit;
  names edges, nodes;
  DistinctType rule;
  STATUS_ENUM expected;
};

TEST(TypedPaths, StatusesInTheirOrderAndRefusalsTouchNothing) {
  algo_graph t;
  const auto id = t.build(4, {{0, 1}, {1, 2}, {2, 3}});
  ASSERT_EQ(t.g->remove_node(id[3]), S_OK);
  const auto pos = [&](uint32_t p) { return p == 99 ? 1000u : id[p]; };
  const std::vector<typed_status_case> cases = {
      {"from beyond the table wins over a bad window", 99, 1, 2, 1, 0, {}, {}, DistinctNode, S_NODE_NOT_EXIST},
      {"to beyond the table", 0, 99, 1, 2, 0, {}, {}, DistinctNode, S_NODE_NOT_EXIST},
      {"negative min", 0, 2, -1, 2, 0, {}, {}, DistinctEdge, S_INVALID_PARAMETER},
      {"negative limit", 0, 2, 1, 2, -1, {}, {}, DistinctEdge, S_INVALID_PARAMETER},
      {"a bad window wins over a removed start", 3, 1, 2, 1, 0, {}, {}, DistinctEdge, S_INVALID_PARAMETER},
      {"from = to, node rule", 0, 0, 0, 2, 0, {}, {}, DistinctNode, S_INVALID_PARAMETER},
      {"from = to, edge rule", 0, 0, 0, 2, 0, {}, {}, DistinctEdge, S_OK},
      {"from = to, walks", 0, 0, 0, 2, 0, {}, {}, DistinctNone, S_OK},
      {"removed start", 3, 1, 1, 2, 0, {}, {}, DistinctNode, S_NODE_NOT_EXIST},
      {"removed target", 0, 3, 1, 2, 0, {}, {}, DistinctNode, S_NODE_NOT_EXIST},
      {"a removed target wins over an unknown name", 0, 3, 1, 2, 0, {"nosuch"}, {}, DistinctEdge, S_NODE_NOT_EXIST},
      {"unknown edge type", 0, 2, 1, 2, 0, {"E", "nosuch"}, {}, DistinctEdge, S_INVALID_PARAMETER},
      {"unknown node type", 0, 2, 1, 2, 0, {}, {"nosuch"}, DistinctEdge, S_INVALID_PARAMETER},
      {"min 0 and max 0", 0, 2, 0, 0, 0, {}, {}, DistinctNone, S_OK},
  };
  for (const typed_status_case& c : cases)
    for (bool bfs : {false, true}) {
      path_list paths;
      prefill(paths);
      const STATUS_ENUM st =
          t.g->query_full_path_for_cypher(pos(c.from), pos(c.to), c.min, c.max, SearchOut, c.edges, c.nodes, c.limit,
                                          c.rule, bfs, paths);
      EXPECT_EQ(st, c.expected) << c.what << (bfs ? " bfs" : " dfs");
      if (st != S_OK) {
        EXPECT_TRUE(untouched(paths)) << c.what;
      } else {
        EXPECT_FALSE(untouched(paths)) << c.what;
      }
    }
}

TEST(TypedPaths, ZeroLengthPathAndTheLimit) {
  algo_graph t;
  const auto id = t.build(3, {{0, 1}, {0, 2}, {2, 1}});  // s = 0, target 1: two paths
  const uint32_t s = id[0], to = id[1];
  const edge_key mark{s, s, 0, 254};
  struct zero_case {
    const char* what;
    int min, max;
    long long limit;
    names nodes;
    size_t expected;
    bool marker;
  };
  const std::vector<zero_case> cases = {
      {"min 0, max 0, no node set: the marker alone", 0, 0, 0, {}, 1, true},
      {"min 0, max 0, a node set without the start's type", 0, 0, 0, {"B"}, 0, false},
      {"min 0, to differs from from: the marker first", 0, 2, 0, {}, 3, true},
      {"min 0, limit 1: the marker alone", 0, 2, 1, {}, 1, true},
      {"min 0, limit 2: the marker and one path", 0, 2, 2, {}, 2, true},
      {"min 1 and min 0 find the same paths", 1, 2, 0, {}, 2, false},
      {"a limit at the total", 0, 2, 3, {}, 3, true},
  };
  for (const zero_case& c : cases)
    for (DistinctType rule : {DistinctNode, DistinctEdge, DistinctNone})
      for (bool bfs : {false, true}) {
        path_list paths;
        prefill(paths);
        ASSERT_EQ(t.g->query_full_path_for_cypher(s, to, c.min, c.max, SearchOut, {}, c.nodes, c.limit, rule, bfs, paths),
                  S_OK)
            << c.what;
        ASSERT_EQ(paths.size(), c.expected) << c.what << " rule " << rule << bfs;
        if (c.expected) {
          EXPECT_EQ(key_of(paths[0]) == path_keys{mark}, c.marker) << c.what;
        }
      }
  // A direction outside 0..2 finds nothing but the marker.
  path_list paths;
  ASSERT_EQ(t.g->query_full_path_for_cypher(s, to, 0, 2, static_cast<SearchDirectionType>(3), {}, {}, 0, DistinctEdge,
                                            false, paths),
            S_OK);
  ASSERT_EQ(paths.size(), 1u);
  EXPECT_EQ(key_of(paths[0]), path_keys{mark});
}

TEST(TypedPaths, TypeGatesOnEveryEnteredNodeAndStep) {
  // s(A) -E-> m(B) -E-> t(A); s -F-> n(A) -E-> t; t(A) reached from both; a B target u from s.
  algo_graph t;
  const uint32_t s = t.nodes("A", 1)[0], m = t.nodes("B", 1)[0];
  const auto nt = t.nodes("A", 2);
  const uint32_t n = nt[0], to = nt[1];
  const uint32_t u = t.nodes("B", 1)[0];
  t.edge("E", s, m);
  t.edge("E", m, to);
  t.edge("F", s, n);
  t.edge("E", n, to);
  t.edge("E", s, u);
  struct gate_case {
    const char* what;
    uint32_t target;
    names edges, nodes;
    size_t expected;
  };
  const std::vector<gate_case> cases = {
      {"no names", to, {}, {}, 2},
      {"edge type E only", to, {"E"}, {}, 1},
      {"node type A: m is never entered", to, {}, {"A"}, 1},
      {"node type B: the target itself is refused", to, {}, {"B"}, 0},
      {"a B target under node type B", u, {}, {"B"}, 1},
      {"the start's own type is never tested", u, {"E"}, {"B"}, 1},
  };
  for (const gate_case& c : cases)
    for (DistinctType rule : {DistinctNode, DistinctEdge, DistinctNone}) {
      path_list dfs, bfs;
      ASSERT_EQ(t.g->query_full_path_for_cypher(s, c.target, 1, 3, SearchOut, c.edges, c.nodes, 0, rule, false, dfs), S_OK);
      ASSERT_EQ(t.g->query_full_path_for_cypher(s, c.target, 1, 3, SearchOut, c.edges, c.nodes, 0, rule, true, bfs), S_OK);
      EXPECT_EQ(dfs.size(), c.expected) << c.what << " rule " << rule;
      EXPECT_EQ(keys(dfs), keys(bfs)) << c.what << " rule " << rule;
    }
}

TEST(TypedPaths, BreadthFirstLimitOneInBothDirections) {
  // Two edges start -> target and one target -> start; limit 1, direction 2: the first out record.
  algo_graph t;
  const auto id = t.nodes("A", 2);
  t.edge("E", id[0], id[1]);
  t.edge("F", id[0], id[1]);
  t.edge("E", id[1], id[0]);
  for (DistinctType rule : {DistinctNode, DistinctEdge, DistinctNone}) {
    path_list paths;
    ASSERT_EQ(t.g->query_full_path_for_cypher(id[0], id[1], 1, 1, SearchBoth, {}, {}, 1, rule, true, paths), S_OK);
    ASSERT_EQ(paths.size(), 1u);
    EXPECT_EQ(key_of(paths[0]), (path_keys{{id[0], id[1], 0, 0}})) << rule;
    // Unlimited, level by level: the out records in stored order, then the in record.
    ASSERT_EQ(t.g->query_full_path_for_cypher(id[0], id[1], 1, 1, SearchBoth, {}, {}, 0, rule, true, paths), S_OK);
    ASSERT_EQ(paths.size(), 3u);
    EXPECT_EQ(+paths[1][0].type, 1) << rule;
    EXPECT_EQ(+paths[2][0].start_id, id[1]) << rule;
  }
}

// With empty name sets the typed query answers as query_full_path (min >= 1, from != to), in both
// orders; with names, breadth-first equals depth-first; a limit keeps min(limit, total) of them.
TEST(TypedPaths, AgreesWithTheTwoNodeQueryAndAcrossOrders) {
  algo_graph t;
  std::mt19937 rng(23);
  auto id = t.nodes("A", 5);
  const auto b = t.nodes("B", 4);
  id.insert(id.end(), b.begin(), b.end());
  for (int i = 0; i < 28; ++i) t.edge(rng() % 3 ? "E" : "F", id[rng() % 9], id[rng() % 9]);
  for (int round = 0; round < 10; ++round) {
    const uint32_t from = id[rng() % 9];
    uint32_t to = id[rng() % 9];
    if (to == from) to = id[(std::find(id.begin(), id.end(), from) - id.begin() + 1) % 9];
    const SearchDirectionType dir = static_cast<SearchDirectionType>(rng() % 3);
    for (DistinctType rule : {DistinctNode, DistinctEdge, DistinctNone}) {
      const int max = rule == DistinctNone ? 4 : 6;
      for (bool bfs : {false, true}) {
        path_list plain, typed;
        ASSERT_EQ(t.g->query_full_path(from, to, 1, max, dir, "", 0, rule, bfs, plain), S_OK);
        ASSERT_EQ(t.g->query_full_path_for_cypher(from, to, 1, max, dir, {}, {}, 0, rule, bfs, typed), S_OK);
        EXPECT_EQ(keys(plain), keys(typed)) << round << " rule " << rule << bfs;
      }
      path_list dfs, bfs;
      ASSERT_EQ(t.g->query_full_path_for_cypher(from, to, 1, max, dir, {"E"}, {"A"}, 0, rule, false, dfs), S_OK);
      ASSERT_EQ(t.g->query_full_path_for_cypher(from, to, 1, max, dir, {"E"}, {"A"}, 0, rule, true, bfs), S_OK);
      EXPECT_EQ(keys(dfs), keys(bfs)) << round << " rule " << rule;
      if (dfs.empty()) continue;
      const long long limit = 1 + static_cast<long long>(rng() % dfs.size());
      path_list lim;
      ASSERT_EQ(t.g->query_full_path_for_cypher(from, to, 1, max, dir, {"E"}, {"A"}, limit, rule, rng() % 2, lim), S_OK);
      EXPECT_EQ(lim.size(), static_cast<size_t>(limit));
      const std::vector<path_keys> all = keys(dfs);
      for (const path_keys& p : keys(lim)) EXPECT_TRUE(std::binary_search(all.begin(), all.end(), p));
    }
  }
}

// ---- paths between node sets ------------------------------------------------------------------

struct set_status_case {
  const char* what;
  std::vector<uint32_t> sources, targets;  // positions; 99 = beyond the node table
  int min, max;
  long long limit;
  const char* condition;
  STATUS_ENUM expected;
};

TEST(SetPaths, StatusesInTheirOrderAndRefusalsTouchNothing) {
  algo_graph t;
  const auto id = t.build(5, {{0, 1}, {1, 2}, {2, 3}, {0, 2}});
  ASSERT_EQ(t.g->remove_node(id[4]), S_OK);
  const auto pos = [&](const std::vector<uint32_t>& p) {
    ids out;
    for (uint32_t x : p) out.insert(x == 99 ? 1000u : id[x]);
    return out;
  };
  const std::vector<set_status_case> cases = {
      {"min 0 wins over empty sets", {}, {}, 0, 2, 0, "", S_INVALID_PARAMETER},
      {"max below min", {0}, {2}, 3, 2, 0, "", S_INVALID_PARAMETER},
      {"a negative limit wins over empty sets", {}, {}, 1, 2, -1, "", S_INVALID_PARAMETER},
      {"a negative limit with good sets", {0}, {2}, 1, 2, -1, "", S_INVALID_PARAMETER},
      {"empty sources", {}, {2}, 1, 2, 0, "", S_INVALID_PARAMETER},
      {"empty targets", {0}, {}, 1, 2, 0, "", S_INVALID_PARAMETER},
      {"a node in both sets wins over a missing id", {0, 99}, {0, 2}, 1, 2, 0, "", S_INVALID_PARAMETER},
      {"a source beyond the table", {0, 99}, {2}, 1, 2, 0, "", S_NODE_NOT_EXIST},
      {"a removed target", {0}, {2, 4}, 1, 2, 0, "", S_NODE_NOT_EXIST},
      {"a missing source wins over a bad condition", {99}, {2}, 1, 2, 0, "node::A.nosuch = 1", S_NODE_NOT_EXIST},
      {"a condition that does not parse", {0}, {2}, 1, 2, 0, "node::A.nosuch = 1", S_INVALID_PARAMETER},
      {"a good query", {0}, {2}, 1, 2, 0, "", S_OK},
  };
  for (const set_status_case& c : cases)
    for (DistinctType rule : {DistinctNode, DistinctEdge, DistinctNone}) {
      path_list paths;
      prefill(paths);
      node_list nodes;
      nodes.push_back(4242);
      const STATUS_ENUM st = algorithms::path::path_full_path_with_set(t.g.get())
                                 .query_path<DistinctNode>(pos(c.sources), pos(c.targets), c.min, c.max, SearchOut,
                                                           c.condition, c.limit, paths, &nodes);
      EXPECT_EQ(st, c.expected) << c.what;
      EXPECT_EQ(t.g->query_full_path(pos(c.sources), pos(c.targets), c.min, c.max, SearchOut, c.condition, c.limit, rule,
                                     paths),
                c.expected)
          << c.what << " rule " << rule;
      if (c.expected != S_OK) {
        EXPECT_TRUE(untouched(paths)) << c.what;
        EXPECT_EQ(nodes.size(), 1u) << c.what;
      }
    }
}

TEST(SetPaths, ShortestFirstBySourceEachFromItsOwnSource) {
  // Sources 0 and 1, targets 4 and 5: 1 -> 4 (length 1), 0 -> 2 -> 4 and 1 -> 3 -> 5 (length 2),
  // and 0 -> 2 -> 3 -> 5 (length 3). Edge 3 -> 1 leads into a source and is never walked.
  algo_graph t;
  const auto id = t.build(6, {{1, 4}, {0, 2}, {2, 4}, {1, 3}, {3, 5}, {2, 3}, {3, 1}});
  path_list paths;
  node_list nodes;
  nodes.push_back(4242);
  ASSERT_EQ(algorithms::path::path_full_path_with_set(t.g.get())
                .query_path<DistinctNode>({id[0], id[1]}, {id[4], id[5]}, 1, 5, SearchOut, "", 0, paths, &nodes),
            S_OK);
  ASSERT_EQ(paths.size(), 4u);
  std::vector<size_t> lengths;
  for (const auto& p : paths) lengths.push_back(p.size());
  EXPECT_EQ(lengths, (std::vector<size_t>{1, 2, 2, 3}));
  EXPECT_EQ(+paths[0][0].start_id, id[1]);
  EXPECT_EQ(+paths[1][0].start_id, id[0]) << "within a length, the smaller source first";
  EXPECT_EQ(+paths[2][0].start_id, id[1]);
  EXPECT_EQ(+paths[3][0].start_id, id[0]);
  // The node list: after what it held, every node of the paths once.
  ASSERT_EQ(nodes[0], 4242u);
  const std::vector<uint32_t> listed(nodes.begin() + 1, nodes.end());
  EXPECT_EQ(std::set<uint32_t>(listed.begin(), listed.end()), (ids{id[0], id[1], id[2], id[3], id[4], id[5]}));
  EXPECT_EQ(listed.size(), 6u);
  // Limits: the first `limit` of that order.
  for (long long limit : {1, 2, 3, 4, 7}) {
    path_list lim;
    ASSERT_EQ(t.g->query_full_path({id[0], id[1]}, {id[4], id[5]}, 1, 5, SearchOut, "", limit, DistinctNode, lim), S_OK);
    ASSERT_EQ(lim.size(), static_cast<size_t>(std::min(limit, 4LL)));
    for (size_t k = 0; k < lim.size(); ++k) EXPECT_EQ(key_of(lim[k]), key_of(paths[k])) << limit;
  }
  // Walked against its stored direction: the edge keeps its stored ends.
  path_list back;
  ASSERT_EQ(t.g->query_full_path({id[4]}, {id[0]}, 2, 2, SearchIn, "", 0, DistinctNode, back), S_OK);
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(key_of(back[0]), (path_keys{{id[2], id[4], 0, 0}, {id[0], id[2], 0, 0}}));
}

TEST(SetPaths, EarlyStopWhenTheShortestLengthFillsTheLimit) {
  // Source 0 has five one-edge paths to targets; source 1 has one. Limit 3: all from source 0.
  algo_graph t;
  const auto id = t.nodes("A", 8);
  for (int k = 0; k < 5; ++k) t.edge("E", id[0], id[2 + k]);
  t.edge("E", id[1], id[7]);
  ids targets;
  for (int k = 2; k < 8; ++k) targets.insert(id[k]);
  path_list paths;
  ASSERT_EQ(t.g->query_full_path({id[0], id[1]}, targets, 1, 3, SearchOut, "", 3, DistinctEdge, paths), S_OK);
  ASSERT_EQ(paths.size(), 3u);
  for (const auto& p : paths) EXPECT_EQ(+p[0].start_id, id[0]);
  ASSERT_EQ(t.g->query_full_path({id[0], id[1]}, targets, 1, 3, SearchOut, "", 0, DistinctEdge, paths), S_OK);
  EXPECT_EQ(paths.size(), 6u);
}

// One source and one target answer as the two-node node-distinct query; every rule on random
// graphs against a brute-force reading of the two-node queries: a set path is a two-node path to
// its target that enters no other source and no other target on the way.
TEST(SetPaths, AgreesWithTheTwoNodeQuery) {
  algo_graph t;
  std::mt19937 rng(29);
  const auto id = t.nodes("A", 9);
  for (int i = 0; i < 26; ++i) t.edge(rng() % 3 ? "E" : "F", id[rng() % 9], id[rng() % 9], {{"w", std::to_string(rng() % 10)}});
  for (int round = 0; round < 10; ++round) {
    const uint32_t from = id[rng() % 9];
    uint32_t to = id[rng() % 9];
    if (to == from) to = id[(std::find(id.begin(), id.end(), from) - id.begin() + 1) % 9];
    const SearchDirectionType dir = static_cast<SearchDirectionType>(rng() % 3);
    const std::string cond = round % 3 == 0 ? "edge::E.w > 2" : "";
    path_list set, two;
    ASSERT_EQ(t.g->query_full_path({from}, {to}, 1, 6, dir, cond, 0, DistinctNode, set), S_OK);
    ASSERT_EQ(t.g->query_full_path_with_mem_statistic(from, to, 6, dir, cond, 0, DistinctNode, false, two), S_OK);
    EXPECT_EQ(keys(set), keys(two)) << round;
    // Several sources and targets, each rule: the set answer is the union over (source, target) of
    // the two-node paths that touch no other source and no target before their end.
    ids sources{from}, targets{to};
    for (uint32_t k = 0; k < 9; ++k) {
      if (k % 4 == 1 && !targets.count(id[k])) sources.insert(id[k]);
      if (k % 4 == 3 && !sources.count(id[k])) targets.insert(id[k]);
    }
    for (DistinctType rule : {DistinctNode, DistinctEdge, DistinctNone}) {
      const int max = rule == DistinctNone ? 4 : 5;
      path_list got;
      ASSERT_EQ(t.g->query_full_path(sources, targets, 1, max, dir, cond, 0, rule, got), S_OK);
      std::vector<path_keys> want;
      for (uint32_t s : sources)
        for (uint32_t g : targets) {
          path_list p;
          ASSERT_EQ(t.g->query_full_path(s, g, 1, max, dir, cond, 0, rule, false, p), S_OK);
          for (const auto& path : p) {
            uint32_t at = s;
            bool clean = true;
            for (size_t k = 0; k < path.size(); ++k) {
              at = +path[k].start_id == at ? +path[k].end_id : +path[k].start_id;
              if (sources.count(at) || (targets.count(at) && k + 1 < path.size())) clean = false;
            }
            if (clean) want.push_back(key_of(path));
          }
        }
      std::sort(want.begin(), want.end());
      EXPECT_EQ(keys(got), want) << round << " rule " << rule;
      for (size_t k = 1; k < got.size(); ++k) EXPECT_LE(got[k - 1].size(), got[k].size()) << "shortest first";
    }
  }
}

// With n.k = 99 OR e.w > 5, node x fails over the light edge s -> x but passes over y -> x: it must
// not be closed for later edges or later sources.
TEST(SetPaths, AnOrOfNodeAndEdgeTestsClosesNoNode) {
  algo_graph t;
  const auto id = t.nodes("A", 5);  // s, x, y, target, s2
  const uint32_t s = id[0], x = id[1], y = id[2], to = id[3], s2 = id[4];
  t.edge("E", s, x, {{"w", "1"}});
  t.edge("E", s, y, {{"w", "10"}});
  t.edge("E", y, x, {{"w", "10"}});
  t.edge("E", x, to, {{"w", "10"}});
  t.edge("E", s2, x, {{"w", "10"}});
  for (DistinctType rule : {DistinctNode, DistinctEdge, DistinctNone}) {
    path_list paths;
    ASSERT_EQ(t.g->query_full_path({s, s2}, {to}, 1, 4, SearchOut, "node::A.k = 99 OR edge::E.w > 5", 0, rule, paths),
              S_OK);
    EXPECT_EQ(keys(paths), (std::vector<path_keys>{{{s, y, 0, 0}, {y, x, 0, 0}, {x, to, 0, 0}},
                                                   {{s2, x, 0, 0}, {x, to, 0, 0}}}))
        << rule;
  }
}

TEST(SetPaths, UnboundedMaximumDepthAndALongChain) {
  // A maximum of INT32_MAX on a small graph: no bucket per possible length.
  algo_graph t;
  const auto id = t.build(4, {{0, 1}, {1, 2}, {2, 3}, {0, 3}});
  path_list paths;
  for (DistinctType rule : {DistinctNode, DistinctEdge}) {
    ASSERT_EQ(t.g->query_full_path({id[0]}, {id[3]}, 1, INT32_MAX, SearchOut, "", 0, rule, paths), S_OK);
    ASSERT_EQ(paths.size(), 2u) << rule;
    EXPECT_EQ(paths[0].size(), 1u);
    EXPECT_EQ(paths[1].size(), 3u);
  }
  ASSERT_EQ(t.g->query_full_path({id[0]}, {id[3]}, INT32_MAX, INT32_MAX, SearchOut, "", 0, DistinctNode, paths), S_OK);
  EXPECT_TRUE(paths.empty());
}

TEST(SetPaths, ChainOfHundredThousandNodes) {
  algo_graph t;
  const uint32_t n = 100000;
  const auto id = t.nodes("A", n);
  {
    long long count = 0;
    std::vector<edge_id> out;
    std::vector<uint32_t> a(id.begin(), id.end() - 1), b(id.begin() + 1, id.end());
    std::vector<std::map<std::string, std::string>> props(a.size());
    ASSERT_EQ(t.g->add_edge("E", a, b, props, count, out), S_OK);
  }
  path_list paths;
  ASSERT_EQ(t.g->query_full_path({id[0]}, {id[n - 1]}, 1, INT32_MAX, SearchOut, "", 0, DistinctNode, paths), S_OK);
  ASSERT_EQ(paths.size(), 1u);
  EXPECT_EQ(paths[0].size(), n - 1);
  ASSERT_EQ(t.g->query_full_path_for_cypher(id[0], id[n - 1], 0, INT32_MAX, SearchBoth, {"E"}, {"A"}, 0, DistinctNode,
                                            false, paths),
            S_OK);
  ASSERT_EQ(paths.size(), 2u);
  EXPECT_EQ(paths[1].size(), n - 1);
  uint64_t count = 0;
  ASSERT_EQ(t.g->query_path_count(id[0], 1, INT32_MAX, SearchOut, "", "", count), S_OK);
  EXPECT_EQ(count, n - 1);
}

TEST(TypedAndSetPaths, AnArmedClockAnswersServerTimeout) {
  algo_graph t;
  const auto id = t.nodes("A", 8);
  for (uint32_t a = 0; a < 8; ++a)
    for (uint32_t b = 0; b < 8; ++b) t.edge("E", id[a], id[b]);
  const double saved_ms = db_time::thread_timeout_ms;
  const tbb::tick_count saved_start = db_time::thread_start;
  db_time::thread_timeout_ms = 0;
  db_time::thread_start = db_time::get_now();
  path_list paths;
  prefill(paths);
  EXPECT_EQ(t.g->query_full_path_for_cypher(id[0], id[7], 1, 60, SearchBoth, {}, {}, 0, DistinctNone, false, paths),
            S_SERVER_TIMEOUT);
  EXPECT_TRUE(paths.empty());
  prefill(paths);
  node_list nodes;
  nodes.push_back(4242);
  EXPECT_EQ(algorithms::path::path_full_path_with_set(t.g.get())
                .query_path<DistinctNone>({id[0]}, {id[7]}, 1, 60, SearchBoth, "", 0, paths, &nodes),
            S_SERVER_TIMEOUT);
  EXPECT_TRUE(paths.empty());
  EXPECT_EQ(nodes.size(), 1u) << "the node list is left as it was";
  db_time::thread_timeout_ms = saved_ms;
  db_time::thread_start = saved_start;
}

}  // namespace
}  // namespace vorn::test::typed_and_set_paths_test
