// First-k paths over a real graph: statuses and what a refusal leaves, the documented cases as a
// table, conditions and the rejected-node cache, and random multigraphs (self-loops, parallel and
// opposite edges, a removed node) in every direction against a breadth-first count of the paths
// each level must find, on one worker and on many, with every returned path checked for validity.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <oneapi/tbb/task_arena.h>

#include "bedrock/log.h"
#include "graph/algorithms/filter/v2/condition_filter_v2.h"
#include "graph/inmem-db/src/v2/kernels/level_search.h"
#include "graph/algorithms/path/first_k_search.h"
#include "graph/algorithms/path/path_more_path.h"
#include "graph/inmem-db/src/v2/store/adjacency_cache.h"
#include "tests/support/algo_graph.h"
#include "tests/support/path_keys.h"
#include "graph/inmem-db/src/v2/graph_result_types.h"

namespace vorn::test::first_k_test {
namespace {

using algorithms::path::first_k_found_serial;
using algorithms::path::first_k_request;
using algorithms::path::first_k_search;
using algorithms::path::path_more_path;
using memdb::node_list;
using memdb::path_list;

void prefill(path_list& paths, node_list& nodes) {
  paths.clear();
  paths.push_back({edge_id{9, 9, 9, 9}});
  nodes.clear();
  nodes.push_back(4242);
}

// Every path: from `from` to `to`, each edge a live edge walked along the direction, no self-loop,
// a length in the window, no inner node twice and never the start; lengths nondecreasing, no path
// twice, at most k paths.
void expect_valid(const path_list& paths, const std::set<edge_key>& live, uint32_t from, uint32_t to, int min,
                  int max, int dir, int k, const std::string& what) {
  EXPECT_LE(paths.size(), static_cast<size_t>(k)) << what;
  size_t previous_length = 0;
  std::set<path_keys> seen;
  for (const auto& p : paths) {
    const path_keys key = key_of(p);
    EXPECT_TRUE(seen.insert(key).second) << what << ": a path twice";
    EXPECT_GE(p.size(), previous_length) << what << ": shorter after longer";
    previous_length = p.size();
    EXPECT_GE(p.size(), static_cast<size_t>(min)) << what;
    EXPECT_LE(p.size(), static_cast<size_t>(max)) << what;
    uint32_t at = from;
    std::set<uint32_t> inner;
    for (size_t i = 0; i < key.size(); ++i) {
      const auto [s, e, rel, type] = key[i];
      EXPECT_TRUE(live.count(key[i])) << what << ": no such edge " << s << "->" << e;
      EXPECT_NE(s, e) << what << ": a self-loop walked";
      if (s == at && (dir == SearchOut || dir == SearchBoth)) at = e;
      else if (e == at && (dir == SearchIn || dir == SearchBoth)) at = s;
      else ADD_FAILURE() << what << ": step " << i << " does not leave " << at;
      if (i + 1 < key.size()) {
        EXPECT_NE(at, from) << what << ": through the start";
        EXPECT_TRUE(inner.insert(at).second) << what << ": an inner node twice";
      }
    }
    EXPECT_EQ(at, to) << what;
  }
}

std::set<edge_key> live_edges(const algo_graph& t) {
  std::vector<edge_id> all;
  EXPECT_EQ(t.g->get_all_edge_id(all), S_OK);
  std::set<edge_key> out;
  for (const edge_id& e : all) out.emplace(+e.start_id, +e.end_id, +e.rel_id, +e.type);
  return out;
}

// ---- statuses ---------------------------------------------------------------------------------

struct status_case {
  const char* what;
  uint32_t from, to;  // positions; 99 = beyond the node table
  int min, max, k;
  const char* condition;
  STATUS_ENUM expected;
};

TEST(FirstKPaths, StatusesInTheirOrderAndRefusalsTouchNothing) {
  algo_graph t;
  const auto id = t.build(4, {{0, 1}, {1, 2}, {2, 3}});
  ASSERT_EQ(t.g->remove_node(id[3]), S_OK);
  const auto pos = [&](uint32_t p) { return p == 99 ? 1000u : id[p]; };
  const std::vector<status_case> cases = {
      {"from beyond the table wins over a bad window", 99, 1, 0, 0, 1, "", S_NODE_NOT_EXIST},
      {"to beyond the table", 0, 99, 1, 2, 1, "", S_NODE_NOT_EXIST},
      {"a bad window wins over a removed start", 3, 1, 2, 1, 1, "", S_INVALID_PARAMETER},
      {"min 0", 0, 2, 0, 2, 1, "", S_INVALID_PARAMETER},
      {"max 0", 0, 2, 1, 0, 1, "", S_INVALID_PARAMETER},
      {"min above max", 0, 2, 3, 2, 1, "", S_INVALID_PARAMETER},
      {"negative k", 0, 2, 1, 2, -1, "", S_INVALID_PARAMETER},
      {"removed start", 3, 1, 1, 2, 1, "", S_NODE_NOT_EXIST},
      {"removed target", 0, 3, 1, 2, 1, "", S_NODE_NOT_EXIST},
      {"a removed target wins over a bad condition", 0, 3, 1, 2, 1, "node::A.k = = 1", S_NODE_NOT_EXIST},
      {"a condition that does not parse", 0, 2, 1, 2, 1, "node::A.nosuch = 1", S_INVALID_PARAMETER},
  };
  for (const status_case& c : cases) {
    path_list paths;
    node_list nodes;
    prefill(paths, nodes);
    path_more_path q(t.g.get());
    EXPECT_EQ(q.query_path(pos(c.from), pos(c.to), c.min, c.max, SearchOut, c.condition, c.k, paths, &nodes),
              c.expected)
        << c.what;
    EXPECT_EQ(paths.size(), 1u) << c.what << ": a refusal changed the paths";
    EXPECT_EQ(nodes.size(), 1u) << c.what << ": a refusal changed the nodes";
  }
  // k = 0 asks for nothing: an empty answer (not the paths of an earlier call), before the records
  // are read; the node list is left alone.
  for (uint32_t from : {0u, 3u}) {
    path_list paths;
    node_list nodes;
    prefill(paths, nodes);
    EXPECT_EQ(path_more_path(t.g.get()).query_path(id[from], id[2], 1, 2, SearchOut, "", 0, paths, &nodes), S_OK);
    EXPECT_TRUE(paths.empty()) << from;
    EXPECT_EQ(nodes.size(), 1u) << from;
  }
  // A direction outside 0 to 2 walks nothing.
  path_list paths;
  node_list nodes;
  prefill(paths, nodes);
  EXPECT_EQ(path_more_path(t.g.get())
                .query_path(id[0], id[2], 1, 2, static_cast<SearchDirectionType>(3), "", 5, paths, &nodes),
            S_OK);
  EXPECT_TRUE(paths.empty());
  EXPECT_EQ(nodes.size(), 1u);
}

// ---- documented cases ---------------------------------------------------------------------------

struct case_row {
  const char* what;
  uint32_t nodes;
  std::vector<std::pair<uint32_t, uint32_t>> edges;  // positions
  uint32_t from, to;
  int min, max;
  SearchDirectionType dir;
  int k;
  std::vector<std::vector<std::pair<uint32_t, uint32_t>>> expected;  // paths as edges by position; empty: see count
  size_t count;  // expected number of paths when expected is empty
};

TEST(FirstKPaths, DocumentedCases) {
  using P = std::vector<std::pair<uint32_t, uint32_t>>;
  const std::vector<case_row> cases = {
      {"an edge to the target with k = 1 ends the search at level 1",
       3,
       {{0, 1}, {0, 2}, {2, 1}},
       0,
       1,
       1,
       3,
       SearchOut,
       1,
       {P{{0, 1}}},
       0},
      {"min 3 skips the one-edge path and may pass through the target",
       3,
       {{0, 1}, {1, 2}, {2, 1}},
       0,
       1,
       3,
       3,
       SearchOut,
       5,
       {P{{0, 1}, {1, 2}, {2, 1}}},
       0},
      {"from = to: closed paths of two edges or more, never a self-loop",
       3,
       {{0, 0}, {0, 1}, {1, 0}, {1, 2}, {2, 0}},
       0,
       0,
       1,
       3,
       SearchOut,
       5,
       {P{{0, 1}, {1, 0}}, P{{0, 1}, {1, 2}, {2, 0}}},
       0},
      {"from = to, both directions: out over one edge and back",
       2,
       {{0, 1}},
       0,
       0,
       1,
       2,
       SearchBoth,
       5,
       {P{{0, 1}, {0, 1}}},
       0},
      {"in edges walk against the stored direction",
       3,
       {{1, 0}, {2, 1}},
       0,
       2,
       1,
       3,
       SearchIn,
       5,
       {P{{1, 0}, {2, 1}}},
       0},
      {"a path never passes through its start", 3, {{0, 1}, {1, 0}, {0, 2}}, 0, 2, 1, 4, SearchOut, 5, {P{{0, 2}}}, 0},
      {"an open depth bound (INT32_MAX) along a chain",
       6,
       {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}},
       0,
       5,
       1,
       INT32_MAX,
       SearchOut,
       5,
       {P{{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}}},
       0},
      {"more than k found: the first k by level",
       5,
       {{0, 4}, {0, 1}, {1, 4}, {0, 2}, {2, 4}, {0, 3}, {3, 4}},
       0,
       4,
       1,
       3,
       SearchOut,
       2,
       {},
       2},
      {"k or fewer found: a spliced path through the other parent of m",
       5,
       {{0, 1}, {0, 2}, {1, 3}, {2, 3}, {3, 4}},
       0,
       4,
       1,
       4,
       SearchOut,
       5,
       {P{{0, 1}, {1, 3}, {3, 4}}, P{{0, 2}, {2, 3}, {3, 4}}},
       0},
      {"splices at two inner nodes; an alternative off the path (8) adds nothing",
       9,
       {{0, 1}, {0, 2}, {1, 3}, {2, 3}, {1, 8}, {2, 8}, {3, 5}, {3, 6}, {5, 7}, {6, 7}, {7, 4}},
       0,
       4,
       1,
       6,
       SearchOut,
       5,
       {P{{0, 1}, {1, 3}, {3, 5}, {5, 7}, {7, 4}}, P{{0, 2}, {2, 3}, {3, 5}, {5, 7}, {7, 4}},
        P{{0, 1}, {1, 3}, {3, 6}, {6, 7}, {7, 4}}},
       0},
      {"splices are cut to k", 5, {{0, 1}, {0, 2}, {1, 3}, {2, 3}, {3, 4}}, 0, 4, 1, 4, SearchOut, 1, {}, 1},
      {"a node claimed at a level is not entered later",
       4,
       {{0, 1}, {1, 2}, {0, 2}, {2, 3}},
       0,
       3,
       1,
       4,
       SearchOut,
       5,
       {P{{0, 2}, {2, 3}}},
       0},
      {"unreachable within the window", 4, {{0, 1}, {1, 2}, {2, 3}}, 0, 3, 1, 2, SearchOut, 5, {}, 0},
  };
  for (const case_row& c : cases) {
    algo_graph t;
    const auto id = t.build(c.nodes, c.edges);
    const std::set<edge_key> live = live_edges(t);
    path_list paths;
    node_list nodes;
    prefill(paths, nodes);
    ASSERT_EQ(path_more_path(t.g.get()).query_path(id[c.from], id[c.to], c.min, c.max, c.dir, "", c.k, paths, &nodes),
              S_OK)
        << c.what;
    expect_valid(paths, live, id[c.from], id[c.to], c.min, c.max, c.dir, c.k, c.what);
    if (c.expected.empty()) {
      EXPECT_EQ(paths.size(), c.count) << c.what;
    } else {
      std::vector<path_keys> want;
      for (const auto& p : c.expected) {
        path_keys k;
        for (const auto& [s, e] : p) k.emplace_back(id[s], id[e], 0, 0);
        want.push_back(k);
      }
      std::sort(want.begin(), want.end());
      EXPECT_EQ(keys(paths), want) << c.what;
    }
    // The nodes of the returned paths, once each, after what the list held.
    std::set<uint32_t> on_paths;
    for (const auto& p : paths)
      for (const edge_id& e : p) {
        on_paths.insert(+e.start_id);
        on_paths.insert(+e.end_id);
      }
    ASSERT_GE(nodes.size(), 1u);
    EXPECT_EQ(nodes[0], 4242u) << c.what;
    EXPECT_EQ(std::multiset<uint32_t>(nodes.begin() + 1, nodes.end()),
              std::multiset<uint32_t>(on_paths.begin(), on_paths.end()))
        << c.what;
  }
}

// More than k found: the shorter paths all come before the cut.
TEST(FirstKPaths, MoreThanKKeepsEveryShorterPath) {
  algo_graph t;
  // 0 -> 5 directly; three two-edge paths 0 -> {1, 2, 3} -> 5; 0 -> 4 -> 1 adds nothing new.
  const auto id = t.build(6, {{0, 5}, {0, 1}, {1, 5}, {0, 2}, {2, 5}, {0, 3}, {3, 5}, {0, 4}, {4, 1}});
  path_list paths;
  ASSERT_EQ(t.g->query_simple_path(id[0], id[5], 4, SearchOut, "", 3, paths), S_OK);
  ASSERT_EQ(paths.size(), 3u);
  EXPECT_EQ(paths[0].size(), 1u);
  EXPECT_EQ(paths[1].size(), 2u);
  EXPECT_EQ(paths[2].size(), 2u);
}

// With n.k = 99 OR e.w > 5, x (k != 99) is refused over the light edge s -> x but taken over the
// heavy edge y -> x one level later: such a node failure must not close x. A node-only condition
// closes it for good.
TEST(FirstKPaths, AnOrOfNodeAndEdgeTestsClosesNoNode) {
  algo_graph t;
  const auto id = t.nodes("A", 4);  // s, x, y, target; k = 0..3
  const uint32_t s = id[0], x = id[1], y = id[2], to = id[3];
  t.edge("E", s, x, {{"w", "1"}});
  t.edge("E", s, y, {{"w", "10"}});
  t.edge("E", y, x, {{"w", "10"}});
  t.edge("E", x, to, {{"w", "10"}});
  path_list paths;
  ASSERT_EQ(t.g->query_simple_path(s, to, 4, SearchOut, "node::A.k = 99 OR edge::E.w > 5", 5, paths), S_OK);
  EXPECT_EQ(keys(paths), (std::vector<path_keys>{{{s, y, 0, 0}, {y, x, 0, 0}, {x, to, 0, 0}}}));
  ASSERT_EQ(t.g->query_simple_path(s, to, 4, SearchOut, "node::A.k != 1", 5, paths), S_OK);
  EXPECT_TRUE(paths.empty());
  ASSERT_EQ(t.g->query_simple_path(s, to, 4, SearchOut, "edge::E.w > 5", 5, paths), S_OK);
  EXPECT_EQ(paths.size(), 1u);
}

// ---- facade ------------------------------------------------------------------------------------

TEST(FirstKPaths, FacadeRowsEndToEnd) {
  algo_graph t;
  const auto id = t.build(4, {{0, 1}, {1, 3}, {0, 2}, {2, 3}, {0, 3}});
  path_list paths;
  node_list nodes{7};
  std::vector<std::string> node_names, edge_names;
  ASSERT_EQ(t.g->query_path(id[0], id[3], 2, 3, SearchOut, "", 5, 1, paths, nodes, node_names, edge_names), S_OK);
  EXPECT_EQ(keys(paths), (std::vector<path_keys>{{{id[0], id[1], 0, 0}, {id[1], id[3], 0, 0}},
                                                 {{id[0], id[2], 0, 0}, {id[2], id[3], 0, 0}}}));
  EXPECT_EQ(nodes.size(), 5u) << "what the list held and the four nodes";
  EXPECT_EQ(std::set<std::string>(edge_names.begin(), edge_names.end()), (std::set<std::string>{"E", "F"}));
  // query_simple_path: minimum depth 1, so the one-edge path comes first.
  ASSERT_EQ(t.g->query_simple_path(id[0], id[3], 3, SearchOut, "", 1, paths), S_OK);
  EXPECT_EQ(keys(paths), (std::vector<path_keys>{{{id[0], id[3], 0, 0}}}));
  // Failures of the kind form are logged; query_simple_path has no log line.
  for (const bool kind_form : {true, false}) {
    STATUS_ENUM st = S_OK;
    const auto logs = vorn::graph::log::capture([&] {
      st = kind_form ? t.g->query_path(id[0], id[3], 1, 3, SearchOut, "", -1, 1, paths, nodes)
                     : t.g->query_simple_path(id[0], id[3], 0, SearchOut, "", 1, paths);
    });
    EXPECT_EQ(st, S_INVALID_PARAMETER) << kind_form;
    bool logged = false;
    for (const auto& r : logs) logged |= r.level == 2 && r.text.find("Error Code 7: ") == 0;
    EXPECT_EQ(logged, kind_form);
  }
}

// ---- random multigraphs -------------------------------------------------------------------------

// The conditions of the random rounds with what they mean for one step: node position c reached
// over an edge of weight w.
struct condition_row {
  const char* text;
  std::function<bool(uint32_t, int)> pass;
};

// The paths each level must find with min_depth 1 and from != to: level L finds one path per
// passing record from a node at distance L - 1 (the start, or a node other than the target first
// reached at that distance over passing records) to the target. dist_out receives each node's
// distance (-1: not reached; the start 0).
std::vector<uint64_t> expected_found(uint32_t n, const std::vector<std::tuple<uint32_t, uint32_t, int>>& edges,
                                     const std::vector<bool>& gone, uint32_t from, uint32_t to, int max, int dir,
                                     uint64_t k, const std::function<bool(uint32_t, int)>& pass,
                                     std::vector<int>& dist_out) {
  // Moves as (owner, candidate, weight).
  std::vector<std::vector<std::pair<uint32_t, int>>> moves(n);
  for (const auto& [s, e, w] : edges) {
    if (gone[s] || gone[e] || s == e) continue;
    if (dir == SearchOut || dir == SearchBoth) moves[s].emplace_back(e, w);
    if (dir == SearchIn || dir == SearchBoth) moves[e].emplace_back(s, w);
  }
  std::vector<int> dist(n, -1);
  dist[from] = 0;
  std::vector<uint32_t> frontier{from};
  std::vector<uint64_t> found{0};
  uint64_t total = 0;
  for (int level = 1; level <= max && !frontier.empty() && total < k; ++level) {
    std::vector<uint32_t> next;
    uint64_t here = 0;
    for (uint32_t u : frontier)
      for (const auto& [c, w] : moves[u]) {
        if (!pass(c, w)) continue;
        if (c == to) {
          ++here;
        } else if (dist[c] < 0) {
          dist[c] = level;
          next.push_back(c);
        }
      }
    found.push_back(here);
    total += here;
    frontier.swap(next);
  }
  while (!found.empty() && found.back() == 0) found.pop_back();
  dist_out = dist;
  return found;
}

TEST(FirstKPaths, RandomMultigraphsAgainstLevelCounts) {
  const std::vector<condition_row> conditions = {
      {"", [](uint32_t, int) { return true; }},
      {"edge::E.w > 2", [](uint32_t, int w) { return w > 2; }},
      {"node::A.k != 3", [](uint32_t c, int) { return c != 3; }},
      {"node::A.k = 4 OR edge::E.w > 5", [](uint32_t c, int w) { return c == 4 || w > 5; }},
  };
  const uint64_t saved_work = graph::memdb::v2::kernels::search_tuning::parallel_work.load();
  const uint64_t saved_scan = graph::memdb::v2::kernels::search_tuning::parallel_scan.load();
  std::mt19937 rng(2026);
  // One scratch for every round of every graph: each search on it must start from what the previous
  // (larger or smaller, serial or parallel) search left there and still give a fresh search's answer.
  algorithms::path::path_scratch scratch;
  const auto steps_of = [](const algorithms::path::first_k_paths& f) {
    std::vector<std::vector<std::tuple<uint32_t, uint32_t, uint32_t>>> all;
    std::vector<query_edge_t> steps;
    for (size_t i = 0; i < f.size(); ++i) {
      f.steps(i, steps);
      auto& p = all.emplace_back();
      for (const query_edge_t& st : steps) p.emplace_back(+st.next_node, +st.rel_id, +st.edge_type);
    }
    return all;
  };
  for (int graph = 0; graph < 8; ++graph) {
    algo_graph t;
    const uint32_t n = 6 + rng() % 5;
    const auto id = t.nodes("A", n);  // node k = its position
    std::vector<std::tuple<uint32_t, uint32_t, int>> edges;
    const uint32_t m = n + rng() % (3 * n);
    for (uint32_t i = 0; i < m; ++i) {
      const uint32_t a = rng() % n, b = rng() % 7 == 0 ? a : rng() % n;
      const int copies = rng() % 5 == 0 ? 2 : 1;
      for (int c = 0; c < copies; ++c) {
        const int w = static_cast<int>(rng() % 10);
        t.edge("E", id[a], id[b], {{"w", std::to_string(w)}});
        edges.emplace_back(a, b, w);
      }
      if (rng() % 5 == 0) {
        const int w = static_cast<int>(rng() % 10);
        t.edge("E", id[b], id[a], {{"w", std::to_string(w)}});
        edges.emplace_back(b, a, w);
      }
    }
    std::vector<bool> gone(n, false);
    const uint32_t removed = rng() % n;
    ASSERT_EQ(t.g->remove_node(id[removed]), S_OK);
    gone[removed] = true;
    const std::set<edge_key> live = live_edges(t);
    const auto view = memdb::v2::adjacency_view_of(*t.g);

    for (int round = 0; round < 24; ++round) {
      uint32_t from = rng() % n, to = rng() % n;
      if (gone[from] || gone[to]) continue;
      const int dir = static_cast<int>(rng() % 3);
      const int min = round % 4 == 3 ? 2 : 1;
      const int max = min + static_cast<int>(rng() % 5);
      const int k = 1 + static_cast<int>(rng() % 8);
      const condition_row& cond = conditions[rng() % conditions.size()];
      const std::string what = "graph " + std::to_string(graph) + " round " + std::to_string(round) + " " +
                               std::to_string(from) + "->" + std::to_string(to) + " dir " + std::to_string(dir) +
                               " [" + std::to_string(min) + "," + std::to_string(max) + "] k " + std::to_string(k) +
                               " '" + cond.text + "'";

      // The query end to end, checked path by path.
      path_list paths;
      ASSERT_EQ(path_more_path(t.g.get()).query_path(id[from], id[to], min, max, static_cast<SearchDirectionType>(dir),
                                                      cond.text, k, paths, nullptr),
                S_OK)
          << what;
      expect_valid(paths, live, id[from], id[to], min, max, dir, k, what);

      // The search: paths found per level on one worker and on many (every level parallel) equal
      // the serial verifier, and with min_depth 1 and from != to an independent level count.
      algorithms::filter::condition_filter_v2 filter(t.g.get());
      if (*cond.text) {
        ASSERT_TRUE(filter.sql_parser(cond.text));
      }
      first_k_request r;
      r.from = id[from];
      r.to = id[to];
      r.min_depth = static_cast<uint32_t>(min);
      r.max_depth = static_cast<uint32_t>(max);
      r.direction = dir;
      r.k = static_cast<uint64_t>(k);
      r.filter = *cond.text ? &filter : nullptr;
      const std::vector<uint64_t> serial = first_k_found_serial(*view, r);
      std::vector<std::vector<uint32_t>> lengths;
      std::vector<decltype(steps_of(first_k_search(*view, r)))> runs;
      for (int workers : {1, 4}) {
        // Many workers: every level and every pass over the found items in parallel blocks.
        graph::memdb::v2::kernels::search_tuning::parallel_work = workers == 1 ? saved_work : 1;
        graph::memdb::v2::kernels::search_tuning::parallel_scan = workers == 1 ? saved_scan : 1;
        tbb::task_arena arena(workers);
        const auto got = arena.execute([&] { return first_k_search(*view, r); });
        EXPECT_EQ(got.found_per_level(), serial) << what << " on " << workers << " workers";
        const auto reused = arena.execute([&] { return first_k_search(*view, r, scratch); });
        EXPECT_EQ(reused.found_per_level(), serial) << what << " on " << workers << " workers, reused scratch";
        // The paths are rebuilt from the levels, whichever worker won a claim: a reused scratch and
        // any number of workers give the same paths in the same order.
        EXPECT_EQ(steps_of(reused), steps_of(got)) << what << " on " << workers << " workers, reused scratch";
        runs.push_back(steps_of(got));
        std::vector<uint32_t> l;
        for (size_t i = 0; i < got.size(); ++i) l.push_back(got.length(i));
        lengths.push_back(l);
      }
      graph::memdb::v2::kernels::search_tuning::parallel_work = saved_work;
      graph::memdb::v2::kernels::search_tuning::parallel_scan = saved_scan;
      EXPECT_EQ(runs[0], runs[1]) << what << ": one worker and four";
      uint64_t total = 0;
      for (uint64_t f : serial) total += f;
      if (total > static_cast<uint64_t>(k)) {
        // The cut keeps the first k by level, whoever won the claims.
        EXPECT_EQ(lengths[0], lengths[1]) << what;
        EXPECT_EQ(paths.size(), static_cast<size_t>(k)) << what;
      } else {
        EXPECT_GE(paths.size(), total) << what;
      }
      if (min == 1 && from != to) {
        std::vector<int> dist;
        const std::vector<uint64_t> want =
            expected_found(n, edges, gone, from, to, max, dir, static_cast<uint64_t>(k), cond.pass, dist);
        EXPECT_EQ(serial, want) << what;
        // Every path, found or spliced, runs through the levels: its i-th node was first reached at
        // distance i, since a node is entered only at the level it was claimed at.
        std::map<uint32_t, uint32_t> position;
        for (uint32_t i = 0; i < n; ++i) position[id[i]] = i;
        for (const auto& p : paths) {
          const path_keys key = key_of(p);
          uint32_t at = id[from];
          for (size_t i = 0; i + 1 < key.size(); ++i) {
            const auto [s, e, rel, type] = key[i];
            at = s == at ? e : s;
            EXPECT_EQ(dist[position[at]], static_cast<int>(i + 1)) << what << ": step " << i << " off its level";
          }
        }
        // The shortest path comes first: its length is the target's distance.
        if (!want.empty()) {
          ASSERT_FALSE(paths.empty()) << what;
          const size_t shortest = static_cast<size_t>(
              std::find_if(want.begin(), want.end(), [](uint64_t f) { return f != 0; }) - want.begin());
          EXPECT_EQ(paths[0].size(), shortest) << what;
        } else {
          EXPECT_TRUE(paths.empty()) << what;
        }
      }
    }
  }
}

// A skewed graph whose middle levels hold most of its entries (hubs, self-loops, parallel edges):
// large levels are built bottom-up and in parallel, small ones expanded from the frontier. Every
// level finds what the serial verifier and an independent breadth-first count find, every path runs
// through the levels, and one worker and four return the same paths.
TEST(FirstKPaths, SkewedGraphMixingDenseAndSparseLevels) {
  std::mt19937 rng(11);
  const uint32_t n = 2000;
  const auto skewed = [&] { return static_cast<uint32_t>(std::pow((rng() % 100000) / 1e5, 3) * n); };
  std::vector<std::pair<uint32_t, uint32_t>> pairs;
  std::vector<std::tuple<uint32_t, uint32_t, int>> edges;
  for (int i = 0; i < 16000; ++i) {
    uint32_t a = skewed(), b = rng() % 50 == 0 ? a : static_cast<uint32_t>(rng() % n);
    if (rng() % 2) std::swap(a, b);
    pairs.emplace_back(a, b);
    edges.emplace_back(a, b, 1);
  }
  algo_graph t;
  const auto id = t.build(n, pairs);
  for (uint32_t i = 0; i < n; ++i) ASSERT_EQ(id[i], id[0] + i);  // positions are ids less id[0]
  const std::set<edge_key> live = live_edges(t);
  const auto view = memdb::v2::adjacency_view_of(*t.g);
  const std::vector<bool> gone(n, false);
  const uint64_t saved_work = graph::memdb::v2::kernels::search_tuning::parallel_work.load();
  const uint64_t saved_scan = graph::memdb::v2::kernels::search_tuning::parallel_scan.load();
  for (int round = 0; round < 18; ++round) {
    const uint32_t from = rng() % n, to = rng() % n;
    if (from == to) continue;
    const int dir = round % 3, max = 6;
    const int k = std::vector<int>{3, 100, 100000}[round % 7 % 3];
    const std::string what =
        std::to_string(from) + "->" + std::to_string(to) + " dir " + std::to_string(dir) + " k " + std::to_string(k);
    first_k_request r;
    r.from = id[from];
    r.to = id[to];
    r.max_depth = max;
    r.direction = dir;
    r.k = static_cast<uint64_t>(k);
    const std::vector<uint64_t> serial = first_k_found_serial(*view, r);
    std::vector<int> dist;
    EXPECT_EQ(serial, expected_found(
                          n, edges, gone, from, to, max, dir, r.k, [](uint32_t, int) { return true; }, dist))
        << what;
    std::vector<path_list> runs(2);
    for (int w = 0; w < 2; ++w) {
      graph::memdb::v2::kernels::search_tuning::parallel_work = w == 0 ? saved_work : 64;
      graph::memdb::v2::kernels::search_tuning::parallel_scan = w == 0 ? saved_scan : 64;
      tbb::task_arena arena(w == 0 ? 1 : 4);
      arena.execute([&] {
        EXPECT_EQ(first_k_search(*view, r).found_per_level(), serial) << what;
        ASSERT_EQ(path_more_path(t.g.get()).query_path(r.from, r.to, 1, max, static_cast<SearchDirectionType>(dir), "",
                                                       k, runs[w], nullptr),
                  S_OK)
            << what;
      });
    }
    graph::memdb::v2::kernels::search_tuning::parallel_work = saved_work;
    graph::memdb::v2::kernels::search_tuning::parallel_scan = saved_scan;
    ASSERT_EQ(runs[0].size(), runs[1].size()) << what;
    for (size_t i = 0; i < runs[0].size(); ++i)
      EXPECT_EQ(key_of(runs[0][i]), key_of(runs[1][i])) << what << ": one worker and four";
    expect_valid(runs[0], live, r.from, r.to, 1, max, dir, k, what);
    uint64_t total = 0;
    for (const uint64_t f : serial) total += f;
    EXPECT_GE(runs[0].size(), std::min<uint64_t>(total, r.k)) << what;
    for (const auto& p : runs[0]) {
      uint32_t at = r.from;
      const path_keys key = key_of(p);
      for (size_t i = 0; i + 1 < key.size(); ++i) {
        const auto [s, e, rel, type] = key[i];
        at = s == at ? e : s;
        EXPECT_EQ(dist[at - id[0]], static_cast<int>(i + 1)) << what << ": step " << i << " off its level";
      }
    }
  }
}

}  // namespace
}  // namespace vorn::test::first_k_test
