// The path enumeration engine over table views built from edge lists: the documented cases as
// tables, limits and their order guarantees, long chains and cycles at full depth, the query
// clock, and random multigraphs against the serial reference in every rule, direction and order,
// on one worker and on many.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include <oneapi/tbb/task_arena.h>

#include "common/kernel/src/db_time.h"
#include "graph/algorithms/path/path_search.h"
#include "graph/algorithms/path/path_verify.h"

namespace vorn::test::path_engine_test {
namespace {

using namespace vorn::graph;
using namespace vorn::graph::algorithms::path;

// A path as comparable values: per step (node with its direction bit, rel id, type).
using step_key = std::tuple<uint32_t, uint16_t, uint8_t>;
using path_key = std::vector<step_key>;

path_key key_of(const query_edge_t* steps, uint32_t len) {
  path_key k;
  // The step is packed: copy its fields (a reference to one would be misaligned).
  for (uint32_t i = 0; i < len; ++i)
    k.emplace_back(uint32_t{steps[i].next_node}, uint16_t{steps[i].rel_id}, uint8_t{steps[i].edge_type});
  return k;
}

std::vector<path_key> engine_paths(const found_paths& f) {
  std::vector<path_key> out;
  for (size_t i = 0; i < f.size(); ++i) out.push_back(key_of(f.steps(i), f.length(i)));
  return out;
}

std::vector<path_key> run(const verify_graph& g, const path_request& s, const path_gate* gate = nullptr) {
  return engine_paths(enumerate_paths(g.tables(), s, gate));
}

template <class Pass>
std::vector<path_key> reference(const verify_graph& g, const path_request& s, Pass&& pass) {
  std::vector<path_key> out;
  reference_paths(g.tables(), s, pass, [&](const std::vector<query_edge_t>& p) {
    out.push_back(key_of(p.data(), static_cast<uint32_t>(p.size())));
  });
  return out;
}
std::vector<path_key> reference(const verify_graph& g, const path_request& s) {
  return reference(g, s, [](uint32_t, uint32_t, adjacency_side, uint64_t) { return true; });
}

std::vector<path_key> sorted(std::vector<path_key> v) {
  std::sort(v.begin(), v.end());
  return v;
}

path_request spec(uint32_t from, uint32_t to, int min, int max, int dir, DistinctType rule, bool bfs = false,
               uint64_t limit = 0) {
  path_request s;
  s.from = from;
  s.to = to;
  s.min_depth = min;
  s.max_depth = max;
  s.direction = dir;
  s.rule = rule;
  s.breadth_first = bfs;
  s.limit = limit;
  return s;
}

constexpr uint32_t OUT = STEP_OUT_FLAG;

// ---- documented cases -----------------------------------------------------------------------

struct count_case {
  const char* what;
  uint32_t nodes;
  std::vector<verify_edge> edges;
  uint32_t from, to;
  int min, max, dir;
  DistinctType rule;
  size_t expected;
};

TEST(PathEngine, DocumentedCountsInBothOrders) {
  // 0 = from, 1 = to, 2 = x / a.
  const std::vector<verify_edge> three_parallel = {{0, 1, 0, 1}, {0, 1, 0, 2}, {0, 1, 0, 3}};
  const std::vector<verify_edge> opposite = {{0, 1, 0, 0}, {1, 0, 0, 0}};
  const std::vector<verify_edge> loop_at_target = {{0, 1, 0, 0}, {1, 1, 0, 0}};
  const std::vector<verify_edge> through_target = {{0, 1, 0, 0}, {1, 2, 0, 0}, {2, 1, 0, 0}};
  const std::vector<verify_edge> back_to_start = {{0, 2, 0, 0}, {2, 0, 0, 0}, {0, 1, 0, 0}};
  const std::vector<verify_edge> single = {{0, 1, 0, 0}};
  const std::vector<count_case> cases = {
      {"edge rule: three parallel edges both ways give 3 + 6", 2, three_parallel, 0, 1, 1, 3, 2, DistinctEdge, 9},
      {"edge rule: three parallel edges within two steps", 2, three_parallel, 0, 1, 1, 2, 2, DistinctEdge, 3},
      {"edge rule: three parallel edges out only", 2, three_parallel, 0, 1, 1, 5, 1, DistinctEdge, 3},
      {"walks: opposite edges both ways, depth 3", 2, opposite, 0, 1, 1, 3, 2, DistinctNone, 10},
      {"walks: opposite edges both ways, depth 5", 2, opposite, 0, 1, 1, 5, 2, DistinctNone, 42},
      {"walks: opposite edges out only", 2, opposite, 0, 1, 1, 5, 1, DistinctNone, 3},
      {"walks: opposite edges in only", 2, opposite, 0, 1, 1, 3, 0, DistinctNone, 2},
      {"walks: self-loop at the target, out", 2, loop_at_target, 0, 1, 1, 3, 1, DistinctNone, 3},
      {"walks: self-loop at the target, both", 2, loop_at_target, 0, 1, 1, 3, 2, DistinctNone, 4},
      {"walks: self-loop at the target, in", 2, loop_at_target, 0, 1, 1, 3, 0, DistinctNone, 0},
      {"edge rule: through the target and back", 3, through_target, 0, 1, 1, 3, 1, DistinctEdge, 2},
      {"edge rule: the loop behind the target is taken once", 3, through_target, 0, 1, 1, 5, 1, DistinctEdge, 2},
      {"walks: the loop behind the target twice", 3, through_target, 0, 1, 1, 5, 1, DistinctNone, 3},
      {"node rule: never through the target", 3, through_target, 0, 1, 1, 9, 1, DistinctNode, 1},
      {"edge rule: back to the start and on", 3, back_to_start, 0, 1, 1, 3, 1, DistinctEdge, 2},
      {"node rule: never back to the start", 3, back_to_start, 0, 1, 1, 9, 1, DistinctNode, 1},
      {"walks: forth, back and forth over one edge", 2, single, 0, 1, 1, 5, 2, DistinctNone, 3},
      {"walks: min 3 skips the one-step arrival", 2, single, 0, 1, 3, 3, 2, DistinctNone, 1},
      {"edge rule: one edge is never walked back", 2, single, 0, 1, 1, 5, 2, DistinctEdge, 1},
      {"walks: closed walks from a node to itself", 2, {{0, 1, 0, 0}, {1, 0, 0, 0}}, 0, 0, 1, 4, 1, DistinctNone, 2},
      {"walks: a self-loop as the only edge, from = to", 1, {{0, 0, 0, 0}}, 0, 0, 1, 3, 1, DistinctNone, 3},
      {"walks: the self-loop is never walked from the in side", 1, {{0, 0, 0, 0}}, 0, 0, 1, 2, 2, DistinctNone, 2},
      {"walks: out and back over one edge", 2, single, 0, 0, 1, 2, 2, DistinctNone, 1},
      {"direction 3 walks nothing", 2, single, 0, 1, 1, 3, 3, DistinctNone, 0},
  };
  for (const count_case& c : cases)
    for (bool bfs : {false, true}) {
      const verify_graph g(c.nodes, c.edges);
      const path_request s = spec(c.from, c.to, c.min, c.max, c.dir, c.rule, bfs);
      const std::vector<path_key> got = run(g, s);
      EXPECT_EQ(got.size(), c.expected) << c.what << (bfs ? " (breadth-first)" : " (depth-first)");
      EXPECT_EQ(sorted(got), sorted(reference(g, s))) << c.what;
    }
}

// a -> b <- c walked from a to c: the second step goes against its stored direction.
TEST(PathEngine, StepsKeepTheSideTheyCameFrom) {
  const verify_graph g(3, {{0, 1, 5, 7}, {2, 1, 6, 8}});
  for (bool bfs : {false, true}) {
    const std::vector<path_key> got = run(g, spec(0, 2, 1, 3, 2, DistinctNode, bfs));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], (path_key{{1 | OUT, 7, 5}, {2, 8, 6}}));
    const found_paths f = enumerate_paths(g.tables(), spec(0, 2, 1, 3, 2, DistinctNode, bfs), nullptr);
    EXPECT_EQ(step_edge(0, f.steps(0)[0]), (edge_id{0, 1, 7, 5}));
    EXPECT_EQ(step_edge(1, f.steps(0)[1]), (edge_id{2, 1, 8, 6}));
  }
}

// ---- limits ---------------------------------------------------------------------------------

// Five one-edge paths and longer ones; limit 1 keeps one of the one-edge paths, in both orders.
TEST(PathEngine, LimitKeepsTheShortestStagesFirst) {
  std::vector<verify_edge> e;
  for (uint16_t r = 0; r < 5; ++r) e.push_back({0, 1, 0, r});
  for (uint32_t m = 2; m < 6; ++m) {
    e.push_back({0, m, 0, 0});
    e.push_back({m, 1, 0, 0});
    e.push_back({m, m + 1, 0, 0});
  }
  const verify_graph g(7, e);
  for (bool bfs : {false, true})
    for (uint64_t limit : {1u, 2u, 5u, 7u, 12u}) {
      const std::vector<path_key> all = run(g, spec(0, 1, 1, 4, 1, DistinctNode, bfs));
      const std::vector<path_key> got = run(g, spec(0, 1, 1, 4, 1, DistinctNode, bfs, limit));
      ASSERT_EQ(got.size(), std::min<size_t>(limit, all.size())) << limit;
      for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_NE(std::find(all.begin(), all.end(), got[i]), all.end());
        // Breadth-first lengths never fall; depth-first ones only up to the two-edge paths (the
        // longer ones form one stage in no fixed order).
        const auto stage = [&](size_t k) { return bfs ? got[k].size() : std::min<size_t>(got[k].size(), 3); };
        if (i > 0) {
          EXPECT_LE(stage(i - 1), stage(i)) << "lengths never fall";
        }
        if (i < 5) {
          EXPECT_EQ(got[i].size(), 1u) << "the five one-edge paths come first";
        }
      }
    }
}

// Breadth-first: the one-edge paths come in the stored order of the start's entries, out first.
TEST(PathEngine, BreadthFirstOneEdgePathsInStoredOrder) {
  const verify_graph g(2, {{0, 1, 0, 3}, {1, 0, 0, 9}, {0, 1, 0, 1}, {1, 0, 0, 4}, {0, 1, 0, 2}});
  const std::vector<path_key> got = run(g, spec(0, 1, 1, 1, 2, DistinctEdge, true, 4));
  EXPECT_EQ(got, (std::vector<path_key>{{{1 | OUT, 3, 0}}, {{1 | OUT, 1, 0}}, {{1 | OUT, 2, 0}}, {{1, 9, 0}}}));
}

// Checks the order guarantees of a limited result against the unlimited one: a subset of the right
// size, and every stage before the last one present complete.
void expect_limited_order(const verify_graph& g, path_request s, uint64_t limit, const std::string& what) {
  const std::vector<path_key> all = run(g, s);
  s.limit = limit;
  const std::vector<path_key> got = run(g, s);
  ASSERT_EQ(got.size(), std::min<size_t>(limit, all.size())) << what;
  std::multiset<path_key> pool(all.begin(), all.end());
  for (const path_key& p : got) {
    auto it = pool.find(p);
    ASSERT_NE(it, pool.end()) << what << ": a limited path the unlimited search does not give";
    pool.erase(it);
  }
  // Stage of a path: breadth-first by length; depth-first 1 and 2 by length and side of the last
  // step (direction 2), all longer paths one stage.
  const auto stage = [&](const path_key& p) -> int {
    if (s.breadth_first) return static_cast<int>(p.size());
    if (p.size() > 2) return 10;
    const bool in_side = (std::get<0>(p.back()) & OUT) == 0;
    return static_cast<int>(p.size()) * 2 + (s.direction == 2 && in_side ? 1 : 0);
  };
  int last = -1;
  for (const path_key& p : got) {
    EXPECT_LE(last, stage(p)) << what << ": stages out of order";
    last = std::max(last, stage(p));
  }
  for (const path_key& p : pool) EXPECT_GE(stage(p), last) << what << ": an earlier stage left incomplete";
}

// ---- random multigraphs against the reference -------------------------------------------------

verify_graph random_graph(std::mt19937& rng, uint32_t n, uint32_t m) {
  std::vector<verify_edge> e;
  std::uniform_int_distribution<uint32_t> node(0, n - 1);
  std::map<std::tuple<uint32_t, uint32_t, uint8_t>, uint16_t> next_rel;
  for (uint32_t i = 0; i < m; ++i) {
    const uint32_t a = node(rng), b = rng() % 5 == 0 ? a : node(rng);
    const uint8_t type = static_cast<uint8_t>(rng() % 2);
    // Rel ids count per (start, end, type), so opposite edges share them.
    e.push_back({a, b, type, next_rel[{a, b, type}]++});
    if (rng() % 4 == 0) e.push_back({a, b, type, next_rel[{a, b, type}]++});  // a parallel edge
  }
  return verify_graph(n, e);
}

// A gate that refuses some nodes always and some entries by their rel id.
class hash_gate final : public path_gate {
 public:
  hash_gate(const path_tables& t, uint32_t seed) : t_(t), seed_(seed) {}
  bool pass(uint32_t node, uint32_t, adjacency_side side, uint64_t entry) const override {
    return (node * 7 + seed_) % 5 != 0 && (t_.sides[side].rels[entry] + seed_) % 3 != 0;
  }

 private:
  path_tables t_;
  uint32_t seed_;
};

TEST(PathEngine, RandomMultigraphsMatchTheReference) {
  std::mt19937 rng(20261215);
  tbb::task_arena one(1);
  for (int round = 0; round < 60; ++round) {
    const uint32_t n = 2 + rng() % 8;
    const verify_graph g = random_graph(rng, n, 2 + rng() % 16);
    const uint32_t from = rng() % n, to = rng() % n;
    const int min = 1 + static_cast<int>(rng() % 3), max = min + static_cast<int>(rng() % 4);
    const hash_gate gate(g.tables(), rng() % 100);
    for (DistinctType rule : {DistinctNode, DistinctEdge, DistinctNone})
      for (int dir : {0, 1, 2})
        for (bool bfs : {false, true})
          for (bool gated : {false, true}) {
            if (rule == DistinctNone && max > 5) continue;  // keeps the walk counts small
            const path_request s = spec(from, to, min, max, dir, rule, bfs);
            const path_gate* gp = gated ? &gate : nullptr;
            const std::string what = "round " + std::to_string(round) + " rule " + std::to_string(rule) + " dir " +
                                     std::to_string(dir) + (bfs ? " bfs" : " dfs") + (gated ? " gated" : "");
            const std::vector<path_key> want =
                gated ? sorted(reference(g, s, [&](uint32_t a, uint32_t b, adjacency_side sd, uint64_t e) {
                  return gate.pass(a, b, sd, e);
                }))
                      : sorted(reference(g, s));
            EXPECT_EQ(sorted(run(g, s, gp)), want) << what;
            std::vector<path_key> single;
            one.execute([&] { single = run(g, s, gp); });
            EXPECT_EQ(sorted(single), want) << what << " on one worker";
            if (!want.empty()) expect_limited_order(g, s, 1 + rng() % want.size(), what);
          }
  }
}

// ---- one scratch across many searches -----------------------------------------------------------

// A query keeps one scratch across its searches, so every search starts on the buffers the one
// before left behind: of another graph, rule, order, target kind or limit, a deep chain (node
// counts beyond 16 steps) before a small graph. Each result must still be exactly its own search's,
// and a kept result must outlive the searches after it. On one worker, so that every search meets
// the same worker's leftovers.
TEST(PathEngine, OneScratchAcrossSearchesGivesEachSearchItsOwnPaths) {
  std::mt19937 rng(7);
  std::vector<verify_graph> graphs;
  for (int k = 0; k < 4; ++k) graphs.push_back(random_graph(rng, 3 + rng() % 7, 6 + rng() % 14));
  std::vector<verify_edge> chain;
  for (uint32_t i = 0; i + 1 < 40; ++i) chain.push_back({i, i + 1, 0, 0});
  graphs.emplace_back(40, chain);

  path_scratch scratch;
  found_paths kept;
  std::vector<path_key> kept_want;
  tbb::task_arena one(1);
  one.execute([&] {
    for (int round = 0; round < 40; ++round) {
      // Every other search walks the chain depth-first, with a rule that counts the nodes on the path.
      const bool long_chain = round % 2 == 0;
      const verify_graph& g = long_chain ? graphs.back() : graphs[rng() % (graphs.size() - 1)];
      const uint32_t n = g.tables().node_count;
      const DistinctType rule =
          long_chain ? (round % 4 == 0 ? DistinctNode : DistinctEdge) : static_cast<DistinctType>(rng() % 3);
      const int max = long_chain ? 39 : 1 + static_cast<int>(rng() % (rule == DistinctNone ? 3 : 4));
      path_request s = spec(long_chain ? 0 : rng() % n, long_chain ? 39 : rng() % n, 1, max, long_chain ? 1 : rng() % 3,
                         rule, !long_chain && rng() % 2 == 0);
      path_targets ends;
      if (rng() % 2 == 0) ends.kind = path_targets::open;
      const std::vector<path_key> all = sorted(engine_paths(enumerate_paths(g.tables(), s, {}, ends)));
      const bool limited = !all.empty() && rng() % 3 == 0;
      if (limited) s.limit = 1 + rng() % all.size();
      const std::string what = "round " + std::to_string(round);

      found_paths f = enumerate_paths(g.tables(), s, {}, ends, scratch);
      const std::vector<path_key> got = sorted(engine_paths(f));
      if (!limited) {
        EXPECT_EQ(got, all) << what;
      } else {
        EXPECT_EQ(got.size(), s.limit) << what;
        EXPECT_TRUE(std::includes(all.begin(), all.end(), got.begin(), got.end())) << what;
      }
      if (round >= 10 && kept_want.empty() && !got.empty()) {  // read again after the later searches
        f.keep();
        kept = std::move(f);
        kept_want = got;
      }
    }
  });
  ASSERT_FALSE(kept_want.empty());
  EXPECT_EQ(sorted(engine_paths(kept)), kept_want);
}

// ---- long chains and cycles ------------------------------------------------------------------

TEST(PathEngine, ChainAndCycleAtFullDepth) {
  const uint32_t n = 100000;
  std::vector<verify_edge> chain;
  for (uint32_t i = 0; i + 1 < n; ++i) chain.push_back({i, i + 1, 0, 0});
  std::vector<verify_edge> cycle = chain;
  cycle.push_back({n - 1, 0, 0, 0});
  const verify_graph gc(n, chain), gy(n, cycle);
  for (DistinctType rule : {DistinctNode, DistinctEdge, DistinctNone}) {
    const std::vector<path_key> c = run(gc, spec(0, n - 1, 1, INT32_MAX, 1, rule));
    ASSERT_EQ(c.size(), 1u) << rule;
    EXPECT_EQ(c[0].size(), n - 1);
    // Once round the cycle to the node half-way (a walk is back there only after n more steps).
    EXPECT_EQ(run(gy, spec(0, n / 2, 1, static_cast<int>(n), 1, rule)).size(), 1u) << rule;
  }
  // Both ways round the cycle: no node or edge twice leaves exactly the two halves.
  for (DistinctType rule : {DistinctNode, DistinctEdge})
    EXPECT_EQ(run(gy, spec(0, n / 2, 1, INT32_MAX, 2, rule)).size(), 2u) << rule;
  // The chain walked over its in side from its far end.
  const std::vector<path_key> back = run(gc, spec(n - 1, 0, 1, INT32_MAX, 0, DistinctNode));
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(std::get<0>(back[0].back()), 0u);
  // Level by level over a shorter chain.
  const uint32_t m = 3000;
  std::vector<verify_edge> short_chain(chain.begin(), chain.begin() + (m - 1));
  const verify_graph gs(m, short_chain);
  for (DistinctType rule : {DistinctNode, DistinctEdge, DistinctNone})
    EXPECT_EQ(run(gs, spec(0, m - 1, 1, INT32_MAX, 1, rule, true)).size(), 1u) << rule;
}

// ---- one hop into a node set -------------------------------------------------------------------

// The one-edge paths into a node set: stored order, out records before in records, every record
// once per side (a self-loop twice with both directions), a listed node repeated or absent changing
// nothing, and the gate asked only about listed nodes.
TEST(PathEngine, OneEdgePathsIntoANodeSet) {
  // 0 -> 1 (rel 1), 0 -> 0, 2 -> 0, 0 -> 1 (rel 2), 1 -> 0, 0 -> 3
  const verify_graph g(4, {{0, 1, 0, 1}, {0, 0, 0, 0}, {2, 0, 0, 0}, {0, 1, 0, 2}, {1, 0, 0, 0}, {0, 3, 0, 0}});
  using E = std::tuple<uint32_t, uint32_t, uint16_t>;
  const auto run_hop = [&](int dir, std::vector<uint32_t> listed, const path_gate* gate = nullptr) {
    std::sort(listed.begin(), listed.end());
    std::vector<edge_id> out{edge_id{7, 7, 7, 7}};  // appended to
    one_edge_paths(g.tables(), 0, dir, listed.data(), listed.size(), gate, out);
    std::vector<E> got;
    for (size_t i = 1; i < out.size(); ++i) got.emplace_back(+out[i].start_id, +out[i].end_id, +out[i].rel_id);
    EXPECT_EQ(+out[0].start_id, 7u);
    return got;
  };
  EXPECT_EQ(run_hop(1, {1, 0, 1}), (std::vector<E>{{0, 1, 1}, {0, 0, 0}, {0, 1, 2}}));
  EXPECT_EQ(run_hop(0, {1, 0, 2}), (std::vector<E>{{0, 0, 0}, {2, 0, 0}, {1, 0, 0}}));
  EXPECT_EQ(run_hop(2, {0}), (std::vector<E>{{0, 0, 0}, {0, 0, 0}})) << "the self-loop from both rows";
  EXPECT_EQ(run_hop(2, {1}), (std::vector<E>{{0, 1, 1}, {0, 1, 2}, {1, 0, 0}}));
  EXPECT_TRUE(run_hop(2, {}).empty());
  EXPECT_TRUE(run_hop(3, {0, 1, 2, 3}).empty());
  // A gate that refuses node 1: asked only about listed nodes.
  struct counting_gate final : path_gate {
    mutable std::vector<uint32_t> asked;
    bool pass(uint32_t node, uint32_t, adjacency_side, uint64_t) const override {
      asked.push_back(node);
      return node != 1;
    }
  } gate;
  EXPECT_EQ(run_hop(1, {1, 3}, &gate), (std::vector<E>{{0, 3, 0}}));
  EXPECT_EQ(gate.asked, (std::vector<uint32_t>{1, 1, 3}));
  std::vector<edge_id> out;
  EXPECT_THROW(one_edge_paths(g.tables(), 4, 1, nullptr, 0, nullptr, out), std::out_of_range);
}

// ---- the query clock --------------------------------------------------------------------------

TEST(PathEngine, AnArmedClockStopsEverySearch) {
  // A complete digraph with self-loops: every search here would run for hours.
  std::vector<verify_edge> e;
  for (uint32_t a = 0; a < 10; ++a)
    for (uint32_t b = 0; b < 10; ++b) e.push_back({a, b, 0, 0});
  const verify_graph g(10, e);
  const double saved = db_time::thread_timeout_ms;
  db_time::thread_timeout_ms = 0;
  for (bool bfs : {false, true})
    for (DistinctType rule : {DistinctNode, DistinctEdge, DistinctNone}) {
      path_request s = spec(0, 9, 1, rule == DistinctNode ? 10 : 40, 2, rule, bfs);
      s.clock_start = db_time::get_now();
      const found_paths f = enumerate_paths(g.tables(), s, nullptr);
      EXPECT_TRUE(f.timed_out()) << rule << bfs;
      EXPECT_EQ(f.size(), 0u);
      // An unarmed clock (zero start) changes nothing.
      const found_paths all = enumerate_paths(g.tables(), spec(0, 9, 1, 2, 2, rule, bfs), nullptr);
      EXPECT_FALSE(all.timed_out());
      EXPECT_GT(all.size(), 0u);
    }
  db_time::thread_timeout_ms = saved;
}

}  // namespace
}  // namespace vorn::test::path_engine_test
