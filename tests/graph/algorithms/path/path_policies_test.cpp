// The engine's policies beyond the two-node search over table views built from edge lists: the open
// end with step and record gates, the counting sink, node-set targets with refused sources, and type
// gates. Documented cases as tables, random multigraphs against the serial reference on one worker
// and on many, limits, long chains at full depth and the query clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <bitset>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <oneapi/tbb/task_arena.h>

#include "common/kernel/src/db_time.h"
#include "graph/algorithms/path/path_search.h"
#include "graph/algorithms/path/path_verify.h"

namespace vorn::test::path_policies_test {
namespace {

using namespace vorn::graph;
using namespace vorn::graph::algorithms::path;

using step_key = std::tuple<uint32_t, uint16_t, uint8_t>;
using path_key = std::vector<step_key>;

path_key key_of(const query_edge_t* steps, uint32_t len) {
  path_key k;
  for (uint32_t i = 0; i < len; ++i)
    k.emplace_back(uint32_t{steps[i].next_node}, uint16_t{steps[i].rel_id}, uint8_t{steps[i].edge_type});
  return k;
}

std::vector<path_key> sorted_paths(const found_paths& f) {
  std::vector<path_key> out;
  for (size_t i = 0; i < f.size(); ++i) out.push_back(key_of(f.steps(i), f.length(i)));
  std::sort(out.begin(), out.end());
  return out;
}

path_request spec(uint32_t from, int min, int max, int dir, DistinctType rule, uint64_t limit = 0, uint32_t to = 0) {
  path_request s;
  s.from = from;
  s.to = to;
  s.min_depth = min;
  s.max_depth = max;
  s.direction = dir;
  s.rule = rule;
  s.limit = limit;
  return s;
}

// The gates a test hands to both the engine and the reference.
struct gates {
  const path_gate* step = nullptr;
  const path_type_gate* types = nullptr;
  const path_gate* record = nullptr;
};

struct any_gate final : path_gate {
  bool pass(uint32_t, uint32_t, adjacency_side, uint64_t) const override { return true; }
};

// A record gate's times() repeats a path in the reference as in the engine: the serial reference
// asks the record gate right before it hands the path to the sink.
std::vector<path_key> reference(const verify_graph& g, const path_request& s, const reference_ends& ends, const gates& k) {
  const path_tables t = g.tables();
  std::vector<path_key> out;
  uint32_t times = 1;
  reference_paths(
      t, s, ends,
      [&](uint32_t n, uint32_t o, adjacency_side side, uint64_t e) {
        if (k.step && !k.step->pass(n, o, side, e)) return false;
        if (k.types) {
          if (k.types->edge_types && !k.types->edge_types->test(t.sides[side].types[e])) return false;
          if (k.types->node_types && !k.types->node_types->test(k.types->node_type_of[n])) return false;
        }
        return true;
      },
      [&](uint32_t n, uint32_t o, adjacency_side side, uint64_t e) {
        times = k.record ? k.record->times(n, o, side, e) : 1;
        return times != 0;
      },
      [&](const std::vector<query_edge_t>& p) {
        for (uint32_t r = 0; r < times; ++r) out.push_back(key_of(p.data(), static_cast<uint32_t>(p.size())));
        times = 1;  // node-set and single targets never ask the record gate
      });
  std::sort(out.begin(), out.end());
  return out;
}

found_paths engine(const verify_graph& g, const path_request& s, const path_targets& ends, const gates& k) {
  path_step_gate step;
  step.condition = k.step;
  step.types = k.types;
  path_targets e = ends;
  e.record_gate = k.record;
  return enumerate_paths(g.tables(), s, step, e);
}

path_targets open_end() {
  path_targets t;
  t.kind = path_targets::open;
  return t;
}
reference_ends open_ref() {
  reference_ends r;
  r.kind = path_targets::open;
  return r;
}

// ---- documented cases ---------------------------------------------------------------------------

struct open_case {
  const char* what;
  uint32_t nodes;
  std::vector<verify_edge> edges;
  int min, max, dir;
  uint64_t expected;
};

TEST(PathPolicies, OpenEndCountsAndPathsOfTheDocumentedGraphs) {
  // s = 0, x = 1, y = 2; edge-distinct expansion from s.
  const std::vector<verify_edge> one = {{0, 1, 0, 0}};
  const std::vector<verify_edge> there_and_back = {{0, 1, 0, 0}, {1, 0, 0, 0}};
  const std::vector<verify_edge> parallel = {{0, 1, 0, 0}, {0, 1, 0, 1}};
  const std::vector<verify_edge> loop = {{0, 0, 0, 0}};
  const std::vector<verify_edge> cycle = {{0, 1, 0, 0}, {1, 2, 0, 0}, {2, 0, 0, 0}};
  const std::vector<open_case> cases = {
      {"one edge is not walked back", 2, one, 1, 2, 2, 1},
      {"there and back, both ways", 2, there_and_back, 1, 2, 2, 4},
      {"there and back, out", 2, there_and_back, 1, 2, 1, 2},
      {"parallel edges, window 1..2", 2, parallel, 1, 2, 2, 4},
      {"parallel edges, window 2..2", 2, parallel, 2, 2, 2, 2},
      {"a self-loop once, both ways", 1, loop, 1, 5, 2, 1},
      {"a self-loop once, in", 1, loop, 1, 1, 0, 1},
      {"the three-node cycle, out, window 1..6", 3, cycle, 1, 6, 1, 3},
      {"only three-edge paths", 3, cycle, 3, 3, 1, 1},
      {"no edge in the direction", 3, cycle, 1, 3, 0, 3},
      {"a direction of 3 walks nothing", 3, cycle, 1, 3, 3, 0},
  };
  for (const open_case& c : cases) {
    const verify_graph g(c.nodes, c.edges);
    const path_request s = spec(0, c.min, c.max, c.dir, DistinctEdge);
    const found_paths f = engine(g, s, open_end(), {});
    EXPECT_EQ(f.size(), c.expected) << c.what;
    EXPECT_EQ(sorted_paths(f), reference(g, s, open_ref(), {})) << c.what;
    const path_count n = count_paths(g.tables(), s, nullptr, nullptr);
    EXPECT_FALSE(n.timed_out);
    EXPECT_EQ(n.count, c.expected) << c.what << " (counting sink)";
  }
  // The self-loop is walked through its out record: the step carries the direction bit.
  const verify_graph g(1, loop);
  const found_paths f = engine(g, spec(0, 1, 3, 2, DistinctEdge), open_end(), {});
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(uint32_t{f.steps(0)[0].next_node}, STEP_OUT_FLAG | 0u);
}

// Refuses the end of a path at one node: explored through, never recorded there.
struct not_at final : path_gate {
  uint32_t node;
  explicit not_at(uint32_t n) : node(n) {}
  bool pass(uint32_t n, uint32_t, adjacency_side, uint64_t) const override { return n != node; }
};

TEST(PathPolicies, RecordGateFiltersWhatIsRecordedNeverWhatIsExplored) {
  // s -> x -> y: a record gate refusing x keeps s->x->y; a step gate refusing x removes both.
  const verify_graph g(3, {{0, 1, 0, 0}, {1, 2, 0, 0}});
  const not_at x(1);
  const path_request s = spec(0, 1, 2, 1, DistinctEdge);
  gates record_only;
  record_only.record = &x;
  const found_paths r = engine(g, s, open_end(), record_only);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r.length(0), 2u);
  EXPECT_EQ(count_paths(g.tables(), s, nullptr, &x).count, 1u);
  gates step_only;
  step_only.step = &x;
  EXPECT_EQ(engine(g, s, open_end(), step_only).size(), 0u);
  EXPECT_EQ(count_paths(g.tables(), s, &x, nullptr).count, 0u);
}

// A limited run: exactly min(limit, total) paths, all of them among the unlimited ones.
void expect_limited_subset(const std::vector<path_key>& all, const found_paths& limited, uint64_t limit,
                           const std::string& what) {
  const std::vector<path_key> got = sorted_paths(limited);
  EXPECT_EQ(got.size(), std::min<size_t>(limit, all.size())) << what;
  std::vector<path_key> rest = all;
  for (const path_key& p : got) {
    const auto it = std::find(rest.begin(), rest.end(), p);
    ASSERT_NE(it, rest.end()) << what << ": a limited path the unlimited run lacks";
    rest.erase(it);
  }
}

// Records a path ending at node n as many times as per_node[n] says (end alternatives that one
// node can match several times).
struct repeat_at final : path_gate {
  std::vector<uint32_t> per_node;
  explicit repeat_at(std::vector<uint32_t> k) : per_node(std::move(k)) {}
  bool pass(uint32_t n, uint32_t, adjacency_side, uint64_t) const override { return per_node[n] != 0; }
  uint32_t times(uint32_t n, uint32_t, adjacency_side, uint64_t) const override { return per_node[n]; }
};

// The same by the end node's type, announced through by_type(): the engine reads the table, the
// reference asks times().
struct repeat_by_type final : path_gate {
  path_type_answers answers;
  repeat_by_type(const std::vector<uint8_t>& node_types, const std::vector<uint8_t>& per_type) {
    answers.node_types = node_types.data();
    std::copy(per_type.begin(), per_type.end(), answers.times_of);
  }
  bool pass(uint32_t n, uint32_t, adjacency_side, uint64_t) const override { return times(n, 0, side_out, 0) != 0; }
  uint32_t times(uint32_t n, uint32_t, adjacency_side, uint64_t) const override {
    return answers.times_of[answers.node_types[n]];
  }
  const path_type_answers* by_type() const override { return &answers; }
};

TEST(PathPolicies, RecordGateTimesRepeatAPathAndEachCopyCountsTowardTheLimit) {
  // s -> x -> y, s -> y: x is recorded twice, y three times, s never (and is passed through).
  const verify_graph g(3, {{0, 1, 0, 0}, {1, 2, 0, 0}, {0, 2, 0, 0}});
  const repeat_at k({0, 2, 3});
  gates record;
  record.record = &k;
  const path_key sx = {{STEP_OUT_FLAG | 1u, 0, 0}}, sy = {{STEP_OUT_FLAG | 2u, 0, 0}};
  const path_key sxy = {{STEP_OUT_FLAG | 1u, 0, 0}, {STEP_OUT_FLAG | 2u, 0, 0}};
  const std::vector<path_key> all = {sx, sx, sxy, sxy, sxy, sy, sy, sy};
  struct limit_case {
    uint64_t limit;
    bool bfs;
    std::vector<path_key> exact;  // empty: only the size and the subset are fixed
  };
  // The one-edge stage is complete before any two-edge path: a limit of 5 keeps exactly s->x
  // twice and s->y three times, in both orders.
  const std::vector<limit_case> limits = {
      {0, false, all}, {0, true, all}, {5, false, {sx, sx, sy, sy, sy}}, {5, true, {sx, sx, sy, sy, sy}},
      {1, false, {}},  {6, true, {}},  {8, false, all},                    {100, true, all},
  };
  for (DistinctType rule : {DistinctNode, DistinctEdge, DistinctNone}) {
    const path_request s = spec(0, 1, 2, 1, rule);
    EXPECT_EQ(reference(g, s, open_ref(), record), all) << "rule " << rule;
    EXPECT_EQ(count_paths(g.tables(), s, nullptr, &k).count, all.size()) << "rule " << rule;
    for (const limit_case& c : limits) {
      path_request ls = s;
      ls.limit = c.limit;
      ls.breadth_first = c.bfs;
      const std::string what = "rule " + std::to_string(rule) + " limit " + std::to_string(c.limit) +
                               (c.bfs ? " level by level" : " depth-first");
      const found_paths f = engine(g, ls, open_end(), record);
      if (!c.exact.empty())
        EXPECT_EQ(sorted_paths(f), c.exact) << what;
      else
        expect_limited_subset(all, f, c.limit, what);
    }
  }
}

struct set_case {
  const char* what;
  uint32_t nodes;
  std::vector<verify_edge> edges;
  std::vector<uint32_t> sources, targets;
  int min, max, dir;
  DistinctType rule;
  size_t expected;  // paths from sources[0]
};

TEST(PathPolicies, NodeSetsOfTheDocumentedGraphs) {
  // s = 0, a = 1, b = 2, t = 3, s2 = 4.
  const std::vector<verify_edge> revisit = {{0, 1, 0, 0}, {1, 2, 0, 0}, {2, 1, 0, 0}, {1, 3, 0, 0}};
  const std::vector<verify_edge> chain = {{0, 1, 0, 0}, {1, 2, 0, 0}, {2, 3, 0, 0}};
  const std::vector<verify_edge> loop = {{0, 2, 0, 0}, {2, 2, 0, 0}, {2, 3, 0, 0}};
  const std::vector<verify_edge> via_source = {{0, 1, 0, 0}, {1, 4, 0, 0}, {4, 3, 0, 0}};
  const std::vector<verify_edge> two_targets = {{0, 3, 0, 0}, {3, 2, 0, 0}};
  const std::vector<verify_edge> parallel = {{0, 3, 0, 0}, {0, 3, 0, 1}};
  const std::vector<set_case> cases = {
      {"node rule: no revisit", 4, revisit, {0}, {3}, 1, 5, 1, DistinctNode, 1},
      {"edge rule: a node may be revisited", 4, revisit, {0}, {3}, 1, 5, 1, DistinctEdge, 2},
      {"walks: a cycle closed and left", 4, revisit, {0}, {3}, 1, 5, 1, DistinctNone, 2},
      {"edge rule: never walked back", 4, chain, {0}, {3}, 1, 5, 2, DistinctEdge, 1},
      {"walks: walked back over one edge", 4, chain, {0}, {3}, 2, 5, 2, DistinctNone, 2},
      {"edge rule: a self-loop once, both ways", 4, loop, {0}, {3}, 2, 4, 2, DistinctEdge, 2},
      {"edge rule: a self-loop once, out", 4, loop, {0}, {3}, 2, 4, 1, DistinctEdge, 2},
      {"walks: a self-loop at every visit, out", 4, loop, {0}, {3}, 2, 4, 1, DistinctNone, 3},
      {"walks: a self-loop at every visit, both", 4, loop, {0}, {3}, 2, 4, 2, DistinctNone, 3},
      {"node rule: another source is never entered", 5, via_source, {0, 4}, {3}, 1, 5, 1, DistinctNode, 0},
      {"walks: another source is never entered", 5, via_source, {0, 4}, {3}, 1, 5, 1, DistinctNone, 0},
      {"the first target ends the path", 4, two_targets, {0}, {3, 2}, 1, 3, 1, DistinctEdge, 1},
      {"min 2: an adjacent target is a dead end", 4, two_targets, {0}, {3, 2}, 2, 3, 1, DistinctNone, 0},
      {"parallel edges, walks, out", 4, parallel, {0}, {3}, 1, 1, 1, DistinctNone, 2},
      {"parallel edges, walks, in", 4, parallel, {0}, {3}, 1, 1, 0, DistinctNone, 0},
  };
  for (const set_case& c : cases) {
    const verify_graph g(c.nodes, c.edges);
    std::vector<uint8_t> targets(c.nodes, 0), refused(c.nodes, 0);
    for (uint32_t t : c.targets) targets[t] = 1;
    for (uint32_t s : c.sources) refused[s] = 1;
    path_targets ends;
    ends.kind = path_targets::node_set;
    ends.targets = targets.data();
    ends.refused = refused.data();
    reference_ends ref;
    ref.kind = path_targets::node_set;
    ref.targets = targets.data();
    ref.refused = refused.data();
    const path_request s = spec(c.sources[0], c.min, c.max, c.dir, c.rule);
    const found_paths f = engine(g, s, ends, {});
    EXPECT_EQ(f.size(), c.expected) << c.what;
    EXPECT_EQ(sorted_paths(f), reference(g, s, ref, {})) << c.what;
  }
}

TEST(PathPolicies, NodeSetsRefuseALimitAndTypeGates) {
  const verify_graph g(2, {{0, 1, 0, 0}});
  std::vector<uint8_t> targets = {0, 1}, refused = {1, 0};
  path_targets ends;
  ends.kind = path_targets::node_set;
  ends.targets = targets.data();
  ends.refused = refused.data();
  EXPECT_THROW(enumerate_paths(g.tables(), spec(0, 1, 2, 1, DistinctNode, 5), {}, ends), std::invalid_argument);
  path_type_gate types;
  path_step_gate step;
  step.types = &types;
  EXPECT_THROW(enumerate_paths(g.tables(), spec(0, 1, 2, 1, DistinctNode), step, ends), std::invalid_argument);
}

// ---- random multigraphs against the reference -------------------------------------------------

verify_graph random_graph(std::mt19937& rng, uint32_t n, uint32_t m) {
  std::vector<verify_edge> e;
  std::uniform_int_distribution<uint32_t> node(0, n - 1);
  std::map<std::tuple<uint32_t, uint32_t, uint8_t>, uint16_t> next_rel;
  for (uint32_t i = 0; i < m; ++i) {
    const uint32_t a = node(rng), b = rng() % 5 == 0 ? a : node(rng);
    const uint8_t type = static_cast<uint8_t>(rng() % 3);
    e.push_back({a, b, type, next_rel[{a, b, type}]++});
    if (rng() % 4 == 0) e.push_back({a, b, type, next_rel[{a, b, type}]++});
  }
  return verify_graph(n, e);
}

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

TEST(PathPolicies, RandomMultigraphsMatchTheReference) {
  std::mt19937 rng(20261216);
  tbb::task_arena one(1);
  for (int round = 0; round < 50; ++round) {
    const uint32_t n = 3 + rng() % 7;
    const verify_graph g = random_graph(rng, n, 2 + rng() % 14);
    std::vector<uint8_t> node_types(n);
    for (auto& t : node_types) t = static_cast<uint8_t>(rng() % 3);
    std::bitset<256> edge_set, node_set;
    edge_set.set(rng() % 3), edge_set.set(rng() % 3);
    node_set.set(rng() % 3), node_set.set(rng() % 3);
    path_type_gate types;
    types.edge_types = &edge_set;
    types.node_types = &node_set;
    types.node_type_of = node_types.data();
    const hash_gate step(g.tables(), rng() % 100), record(g.tables(), rng() % 100 + 1);
    std::vector<uint32_t> per_node(n);
    for (auto& k : per_node) k = rng() % 3;
    const repeat_at repeat(per_node);
    std::vector<uint8_t> per_type(3);
    for (auto& k : per_type) k = static_cast<uint8_t>(rng() % 3);
    const repeat_by_type typed_end(node_types, per_type);
    const uint32_t from = rng() % n, to = rng() % n;
    const int min = 1 + static_cast<int>(rng() % 3), max = min + static_cast<int>(rng() % 3);
    // A node set: a few targets, a few more sources (from among them), disjoint.
    std::vector<uint8_t> targets(n, 0), refused(n, 0);
    refused[from] = 1;
    for (uint32_t k = 0; k < n; ++k) {
      const uint32_t r = rng() % 4;
      if (k != from && r == 0) targets[k] = 1;
      if (k != from && r == 1) refused[k] = 1;
    }
    for (DistinctType rule : {DistinctNode, DistinctEdge, DistinctNone})
      for (int dir : {0, 1, 2}) {
        if (rule == DistinctNone && max > 4) continue;
        const std::string what = "round " + std::to_string(round) + " rule " + std::to_string(rule) + " dir " +
                                 std::to_string(dir);
        const path_request s = spec(from, min, max, dir, rule, 0, to);
        // Open end: no gate, a step condition with a record gate, type gates, a record gate that
        // records some paths several times, the same by node type (alone and under a condition).
        const std::vector<gates> open_gates = {{},
                                               {&step, nullptr, &record},
                                               {nullptr, &types, nullptr},
                                               {nullptr, nullptr, &repeat},
                                               {nullptr, nullptr, &typed_end},
                                               {&step, nullptr, &typed_end}};
        for (size_t k = 0; k < open_gates.size(); ++k) {
          const std::string w = what + " open gates " + std::to_string(k);
          const std::vector<path_key> want = reference(g, s, open_ref(), open_gates[k]);
          EXPECT_EQ(sorted_paths(engine(g, s, open_end(), open_gates[k])), want) << w;
          found_paths single;
          one.execute([&] { single = engine(g, s, open_end(), open_gates[k]); });
          EXPECT_EQ(sorted_paths(single), want) << w << " on one worker";
          if (!open_gates[k].types) {
            const path_count c = count_paths(g.tables(), s, open_gates[k].step, open_gates[k].record);
            EXPECT_EQ(c.count, want.size()) << w << " counting sink";
            path_count c1;
            one.execute([&] { c1 = count_paths(g.tables(), s, open_gates[k].step, open_gates[k].record); });
            EXPECT_EQ(c1.count, want.size()) << w << " counting sink on one worker";
          }
          if (!want.empty()) {
            const uint64_t limit = 1 + rng() % want.size();
            path_request ls = s;
            ls.limit = limit;
            expect_limited_subset(want, engine(g, ls, open_end(), open_gates[k]), limit, w + " limited");
          }
        }
        // Node sets, with and without a condition.
        path_targets ends;
        ends.kind = path_targets::node_set;
        ends.targets = targets.data();
        ends.refused = refused.data();
        reference_ends ref;
        ref.kind = path_targets::node_set;
        ref.targets = targets.data();
        ref.refused = refused.data();
        for (const path_gate* cond : {static_cast<const path_gate*>(nullptr), static_cast<const path_gate*>(&step)}) {
          gates k;
          k.step = cond;
          const std::vector<path_key> want = reference(g, s, ref, k);
          EXPECT_EQ(sorted_paths(engine(g, s, ends, k)), want) << what << " sets";
          found_paths single;
          one.execute([&] { single = engine(g, s, ends, k); });
          EXPECT_EQ(sorted_paths(single), want) << what << " sets on one worker";
        }
        // Two nodes under type gates, both orders.
        if (rule == DistinctNode && from == to) continue;
        gates typed;
        typed.types = &types;
        const std::vector<path_key> want = reference(g, s, reference_ends{}, typed);
        for (bool bfs : {false, true}) {
          path_request ts = s;
          ts.breadth_first = bfs;
          EXPECT_EQ(sorted_paths(engine(g, ts, path_targets{}, typed)), want) << what << " typed" << bfs;
        }
      }
  }
}

// ---- long chains, the clock -------------------------------------------------------------------

TEST(PathPolicies, ChainOfHundredThousandNodesAtFullDepth) {
  const uint32_t n = 100000;
  std::vector<verify_edge> chain;
  for (uint32_t i = 0; i + 1 < n; ++i) chain.push_back({i, i + 1, 0, 0});
  const verify_graph g(n, chain);
  // Open end: one path per prefix.
  EXPECT_EQ(count_paths(g.tables(), spec(0, 1, INT32_MAX, 2, DistinctEdge), nullptr, nullptr).count, n - 1);
  const found_paths f = engine(g, spec(0, n - 1, INT32_MAX, 1, DistinctEdge), open_end(), {});
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f.length(0), n - 1);
  // A node set at the far end.
  std::vector<uint8_t> targets(n, 0), refused(n, 0);
  targets[n - 1] = 1;
  refused[0] = 1;
  path_targets ends;
  ends.kind = path_targets::node_set;
  ends.targets = targets.data();
  ends.refused = refused.data();
  const found_paths s = engine(g, spec(0, 1, INT32_MAX, 2, DistinctNode), ends, {});
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s.length(0), n - 1);
  // Type gates between the two ends.
  std::vector<uint8_t> node_types(n, 0);
  std::bitset<256> zero;
  zero.set(0);
  path_type_gate types;
  types.edge_types = &zero;
  types.node_types = &zero;
  types.node_type_of = node_types.data();
  gates typed;
  typed.types = &types;
  EXPECT_EQ(engine(g, spec(0, 1, INT32_MAX, 2, DistinctNode, 0, n - 1), path_targets{}, typed).size(), 1u);
}

TEST(PathPolicies, AnArmedClockStopsOpenAndSetSearches) {
  std::vector<verify_edge> e;
  for (uint32_t a = 0; a < 10; ++a)
    for (uint32_t b = 0; b < 10; ++b) e.push_back({a, b, 0, 0});
  const verify_graph g(10, e);
  std::vector<uint8_t> targets(10, 0), refused(10, 0);
  targets[9] = 1;
  refused[0] = 1;
  path_targets ends;
  ends.kind = path_targets::node_set;
  ends.targets = targets.data();
  ends.refused = refused.data();
  const double saved = db_time::thread_timeout_ms;
  db_time::thread_timeout_ms = 0;
  path_request s = spec(0, 1, 40, 2, DistinctNone);
  s.clock_start = db_time::get_now();
  const found_paths open = engine(g, s, open_end(), {});
  EXPECT_TRUE(open.timed_out());
  EXPECT_EQ(open.size(), 0u);
  const path_count c = count_paths(g.tables(), s, nullptr, nullptr);
  EXPECT_TRUE(c.timed_out);
  EXPECT_EQ(c.count, 0u);
  const found_paths set = engine(g, s, ends, {});
  EXPECT_TRUE(set.timed_out());
  // An unarmed clock changes nothing.
  EXPECT_FALSE(engine(g, spec(0, 1, 2, 2, DistinctNone), open_end(), {}).timed_out());
  db_time::thread_timeout_ms = saved;
}

}  // namespace
}  // namespace vorn::test::path_policies_test
