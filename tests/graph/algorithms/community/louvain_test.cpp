// Louvain: the documented small cases, the weighted loading, the subgraph entry point, and the
// parallel candidate scan against the serial one.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <random>
#include <set>

#include <oneapi/tbb/task_arena.h>

#include "bedrock/vorn_exception.h"
#include "graph/algorithms/community/louvain.h"
#include "graph/algorithms/community/louvain_serial.h"
#include "tests/support/algo_graph.h"
#include "tests/support/request_limits.h"

namespace vorn::test::louvain_test {
namespace {

using algorithms::community::louvain;
using algorithms::community::louvain_edges;

louvain_edges entries_of(const std::vector<std::pair<uint32_t, uint32_t>>& edges, double w = 1.0) {
  louvain_edges e;
  for (const auto& [a, b] : edges) e.push(a, b, w);
  return e;
}

// The partition as a set of member sets (labels themselves differ between implementations).
std::set<std::set<uint32_t>> partition(const std::vector<uint32_t>& labels) {
  std::map<uint32_t, std::set<uint32_t>> groups;
  for (uint32_t i = 0; i < labels.size(); ++i) groups[labels[i]].insert(i);
  std::set<std::set<uint32_t>> out;
  for (auto& [l, members] : groups) out.insert(members);
  return out;
}

// Two k-cliques joined by one bridge between their first nodes.
std::vector<std::pair<uint32_t, uint32_t>> two_cliques(uint32_t k) {
  std::vector<std::pair<uint32_t, uint32_t>> edges;
  for (uint32_t base : {0u, k})
    for (uint32_t a = 0; a < k; ++a)
      for (uint32_t b = a + 1; b < k; ++b) edges.emplace_back(base + a, base + b);
  edges.emplace_back(0, k);
  return edges;
}

TEST(LouvainCore, DocumentedSmallCases) {
  struct row {
    const char* name;
    uint32_t n;
    std::vector<std::pair<uint32_t, uint32_t>> edges;
    uint32_t max_iter, max_levels;
    std::vector<uint32_t> labels;
    uint32_t count;
  };
  const std::vector<row> rows = {
      // Node 0 joins node 1 (gain 0.5); nothing moves afterwards.
      {"one edge", 2, {{0, 1}}, 10, 10, {1, 1}, 1},
      {"no levels", 3, {{0, 1}, {1, 2}}, 10, 0, {0, 1, 2}, 3},
      {"no passes", 3, {{0, 1}, {1, 2}}, 0, 10, {0, 1, 2}, 3},
      {"no edges", 3, {}, 10, 10, {0, 1, 2}, 3},
      {"isolated node stays alone", 3, {{0, 1}}, 10, 10, {1, 1, 2}, 2},
  };
  for (const row& r : rows) {
    louvain algo;
    std::vector<uint32_t> labels;
    const uint32_t count = algo.run(r.n, entries_of(r.edges), r.max_iter, r.max_levels, 1, labels);
    EXPECT_EQ(labels, r.labels) << r.name;
    EXPECT_EQ(count, r.count) << r.name;
  }
}

TEST(LouvainCore, TwoCliquesJoinedByABridgeSplitExactly) {
  for (uint32_t k : {4u, 5u, 8u}) {
    louvain algo;
    std::vector<uint32_t> labels;
    EXPECT_EQ(algo.run(2 * k, entries_of(two_cliques(k)), 10, 10, 1, labels), 2u) << k;
    std::set<uint32_t> left, right;
    for (uint32_t i = 0; i < k; ++i) {
      left.insert(i);
      right.insert(k + i);
    }
    EXPECT_EQ(partition(labels), (std::set<std::set<uint32_t>>{left, right})) << k;
  }
}

// A graph whose hub sees more candidates than the serial-scan limit, plus random edges between the
// leaves: the parallel scan must pick exactly what the serial one picks, on every run.
TEST(LouvainCore, ParallelScanAgreesWithSerialScan) {
  const uint32_t n = 3 * static_cast<uint32_t>(louvain::kParallelScan);
  std::mt19937 rng(7);
  std::uniform_int_distribution<uint32_t> pick(1, n - 1);
  std::vector<std::pair<uint32_t, uint32_t>> edges;
  for (uint32_t i = 1; i < n; ++i) edges.emplace_back(0, i);
  for (uint32_t i = 0; i < 4 * n; ++i) edges.emplace_back(pick(rng), pick(rng));
  std::vector<uint32_t> serial;
  const uint32_t serial_count = louvain().run(n, entries_of(edges), 10, 10, 1, serial, false);
  for (uint32_t threads : {1u, 2u, 8u, 64u}) {
    std::vector<uint32_t> parallel;
    EXPECT_EQ(louvain().run(n, entries_of(edges), 10, 10, threads, parallel, true), serial_count) << threads;
    EXPECT_EQ(parallel, serial) << threads;
  }
}

// Against the plain serial Louvain: both must find a partition of about the same modularity, well
// above the singletons'.
// A large edge list under a short time-out: the run stops soon after it, however far into the
// gathering of the first level it is. The overshoot allowed is generous for a loaded machine, yet a
// small share of one level's work (gathering the first level alone takes some 20% of it).
TEST(LouvainCore, StopsSoonAfterTheTimeOut) {
  const uint32_t n = 100000;
  std::mt19937 rng(11);
  louvain_edges edges;
  edges.resize(4000000);
  for (size_t k = 0; k < edges.size(); ++k) {
    edges.src[k] = rng() % n;
    edges.dst[k] = rng() % n;
    edges.w[k] = 1.0;
  }
  // One worker: on a crowded machine a worker of a wide pass can be held off the processor for
  // longer than any block takes, and the pass waits for it.
  tbb::task_arena one(1);
  std::vector<uint32_t> labels;
  tbb::tick_count t0 = tbb::tick_count::now();
  one.execute([&] { louvain().run(n, edges, 1, 1, 1, labels); });
  const double level = (tbb::tick_count::now() - t0).seconds();  // one pass of one level
  constexpr double kTimeOut = 0.005;
  armed_clock soon(kTimeOut * 1000);
  louvain algo;  // its clock is the request's
  t0 = tbb::tick_count::now();
  try {
    one.execute([&] { algo.run(n, edges, 10, 10, 1, labels); });
    ADD_FAILURE() << "ran to the end";
  } catch (const vorn_exception& e) {
    EXPECT_EQ(e.status(), S_SERVER_TIMEOUT);
  }
  const double over = (tbb::tick_count::now() - t0).seconds() - kTimeOut;
  std::printf("one level %.1f ms, stopped %.1f ms past a %.0f ms time-out\n", level * 1e3, over * 1e3,
              kTimeOut * 1e3);
  EXPECT_LT(over, std::max(0.100, level / 40)) << "one level takes " << level << " s";
}

TEST(LouvainCore, ModularityMatchesThePlainBaseline) {
  std::mt19937 rng(11);
  const uint32_t n = 400;
  std::vector<std::pair<uint32_t, uint32_t>> edges;
  // Eight planted groups: dense inside, sparse between.
  std::uniform_int_distribution<uint32_t> node(0, n - 1);
  for (uint32_t i = 0; i < 6 * n; ++i) {
    const uint32_t a = node(rng);
    const uint32_t b = (rng() % 10 < 8) ? (a / 50) * 50 + rng() % 50 : node(rng);
    edges.emplace_back(a, b);
  }
  const louvain_edges e = entries_of(edges);
  std::vector<uint32_t> labels;
  louvain().run(n, e, 10, 10, 2, labels);
  std::vector<std::vector<uint32_t>> lists(n);
  for (const auto& [a, b] : edges) {
    lists[a].push_back(b);
    lists[b].push_back(a);
  }
  std::vector<uint64_t> offsets{0};
  std::vector<uint32_t> adj;
  for (auto& l : lists) {
    adj.insert(adj.end(), l.begin(), l.end());
    offsets.push_back(adj.size());
  }
  const std::vector<uint32_t> base = algorithms::community::louvain_serial(offsets, adj, 10, 10);
  const double q = algorithms::community::modularity(n, e, labels);
  const double q_base = algorithms::community::modularity_serial(offsets, adj, base);
  EXPECT_NEAR(q, algorithms::community::modularity_serial(offsets, adj, labels), 1e-12);
  EXPECT_GT(q, 0.5);
  EXPECT_NEAR(q, q_base, 0.03);
}

class LouvainGraph : public ::testing::Test {
 protected:
  algo_graph t;
  std::map<uint32_t, uint32_t> run(const std::string& type, const std::string& prop, STATUS_ENUM want = S_OK,
                                   int* count_out = nullptr) {
    std::vector<node_score<uint32_t>> result;
    int count = -1;
    EXPECT_EQ(louvain().compute(t.g.get(), type, prop, result, count, 10, 10, 2), want) << type << "." << prop;
    std::map<uint32_t, uint32_t> m;
    for (const auto& r : result) m[r.id] = r.score;
    if (count_out) *count_out = count;
    return m;
  }
};

TEST_F(LouvainGraph, DeletedIdsStayCommunitiesOfTheirOwn) {
  const auto ids = t.build(6, {{0, 1}, {1, 2}, {2, 0}, {3, 4}, {4, 5}, {5, 3}, {2, 3}});
  ASSERT_EQ(t.g->remove_node(ids[4]), S_OK);
  int count = 0;
  const auto labels = run("", "", S_OK, &count);
  ASSERT_EQ(labels.size(), t.g->get_node_id_size());
  EXPECT_EQ(labels.at(ids[4]), ids[4]);
  for (uint32_t i : {ids[0], ids[1], ids[3], ids[5]}) EXPECT_NE(labels.at(i), ids[4]);
  EXPECT_EQ(labels.at(ids[0]), labels.at(ids[1]));
}

// Weighted by "w" (held in the record) or "u" (stored only) of "E": the heavy pairs stay together,
// and edges of "F" pull nothing together.
TEST_F(LouvainGraph, WeightsComeFromOneEdgeType) {
  const auto ids = t.nodes("A", 4);
  const auto weight = [](const char* w) { return std::map<std::string, std::string>{{"w", w}, {"u", w}}; };
  t.edge("E", ids[0], ids[1], weight("10"));
  t.edge("E", ids[2], ids[3], weight("10"));
  t.edge("E", ids[1], ids[2], weight("0.5"));
  t.edge("F", ids[0], ids[3], weight("100"));
  t.edge("F", ids[1], ids[3], weight("100"));
  for (const char* prop : {"w", "u"}) {
    const auto labels = run("E", prop);
    EXPECT_EQ(labels.at(ids[0]), labels.at(ids[1])) << prop;
    EXPECT_EQ(labels.at(ids[2]), labels.at(ids[3])) << prop;
    EXPECT_NE(labels.at(ids[0]), labels.at(ids[2])) << prop;
  }
  // Unweighted, the two F edges make one community of all four.
  const auto plain = run("", "ignored");
  std::set<uint32_t> communities;
  for (uint32_t i : ids) communities.insert(plain.at(i));
  EXPECT_EQ(communities.size(), 1u);
}

TEST_F(LouvainGraph, ZeroWeightsPullNothing) {
  const auto ids = t.nodes("A", 3);
  t.edge("E", ids[0], ids[1], {{"n", "0"}});
  t.edge("E", ids[1], ids[2], {{"n", "0"}});
  int count = 0;
  const auto labels = run("E", "n", S_OK, &count);
  EXPECT_EQ(count, 3);
  for (uint32_t i : ids) EXPECT_EQ(labels.at(i), i);
}

TEST_F(LouvainGraph, RefusedWeightProperties) {
  t.build(2, {{0, 1}});
  struct row {
    const char* type;
    const char* prop;
    bool refused_by_lookup;  // the edge-schema lookup's own status
  };
  for (const row& r : std::vector<row>{{"E", "missing", false}, {"E", "s", false}, {"E", "", false},
                                       {"nosuchtype", "w", true}}) {
    std::vector<node_score<uint32_t>> result{{9, 9}};
    int count = -1;
    const STATUS_ENUM s = louvain().compute(t.g.get(), r.type, r.prop, result, count, 10, 10, 1);
    if (r.refused_by_lookup) EXPECT_NE(s, S_OK) << r.type;
    else EXPECT_EQ(s, S_INVALID_PARAMETER) << r.prop;
    EXPECT_EQ(result.size(), 1u);
    EXPECT_EQ(count, -1);
  }
}

TEST_F(LouvainGraph, NegativeOrNonFiniteWeightsThrow) {
  for (const char* w : {"-1", "inf", "nan"}) {
    algo_graph g;
    const auto ids = g.nodes("A", 2);
    g.edge("E", ids[0], ids[1], {{"w", w}});
    std::vector<node_score<uint32_t>> result{{9, 9}};
    int count = -1;
    try {
      // The call throws: there is no status to look at.
      (void)louvain().compute(g.g.get(), "E", "w", result, count, 10, 10, 1);
      ADD_FAILURE() << w << ": no exception";
    } catch (const vorn_exception& e) {
      EXPECT_EQ(e.status(), S_INVALID_PARAMETER) << w;
      EXPECT_STREQ(e.what(), "Weight should not be negative!") << w;
    }
    EXPECT_EQ(result.size(), 1u) << w;
    EXPECT_EQ(count, -1) << w;
  }
}

TEST(LouvainSubgraph, SortsInputsAndCountsPairsBetweenCommunities) {
  // Two triangles (10, 11, 12) and (20, 21, 22), joined by two pairs; 12 listed twice.
  std::vector<uint32_t> nodes{22, 12, 10, 21, 11, 20, 12};
  std::vector<edge_id_adj> pairs{{20, 21}, {10, 11}, {21, 22}, {11, 12}, {22, 20}, {12, 10}, {12, 20}, {11, 21}};
  std::vector<node_score<uint32_t>> result;
  std::vector<uint32_t> community_nodes;
  std::vector<edge_id_basic> community_edges;
  int count = 0;
  ASSERT_EQ(louvain().compute_subgraph(nodes, pairs, result, community_nodes, community_edges, count, 10, 10, 1), S_OK);
  EXPECT_EQ(nodes, (std::vector<uint32_t>{10, 11, 12, 20, 21, 22}));
  EXPECT_TRUE(std::is_sorted(pairs.begin(), pairs.end()));
  ASSERT_EQ(result.size(), 6u);
  std::map<uint32_t, uint32_t> label;
  for (const auto& r : result) label[r.id] = r.score;
  EXPECT_EQ(count, 2);
  EXPECT_EQ(label[10], label[11]);
  EXPECT_EQ(label[11], label[12]);
  EXPECT_EQ(label[20], label[21]);
  EXPECT_NE(label[10], label[20]);
  const uint32_t a = label[10], b = label[20];  // community positions
  EXPECT_EQ(community_nodes, (std::vector<uint32_t>{std::min(a, b), std::max(a, b)}));
  // Three pairs inside each community, two from the first to the second.
  std::map<std::pair<uint32_t, uint32_t>, uint16_t> counted;
  for (const auto& e : community_edges) counted[{+e.start_id, +e.end_id}] = +e.rel_id;
  EXPECT_EQ(counted, (std::map<std::pair<uint32_t, uint32_t>, uint16_t>{{{a, a}, 3}, {{b, b}, 3}, {{a, b}, 2}}));
}

TEST(LouvainSubgraph, EmptyNodeListAndUnlistedPairEnds) {
  std::vector<uint32_t> none;
  std::vector<edge_id_adj> pairs{{1, 2}};
  std::vector<node_score<uint32_t>> result{{9, 9}};
  std::vector<uint32_t> community_nodes{9};
  std::vector<edge_id_basic> community_edges{{9, 9, 9}};
  int count = -1;
  EXPECT_EQ(louvain().compute_subgraph(none, pairs, result, community_nodes, community_edges, count, 1, 1, 1),
            S_INVALID_PARAMETER);
  EXPECT_EQ(result.size(), 1u);
  std::vector<uint32_t> listed{1, 3};
  EXPECT_THROW((void)louvain().compute_subgraph(listed, pairs, result, community_nodes, community_edges, count, 1,
                                                1, 1),
               vorn_exception);
  EXPECT_TRUE(result.empty());
  EXPECT_TRUE(community_nodes.empty());
  EXPECT_EQ(count, -1);
}

// A pair count beyond the 16-bit rel id saturates below the "no rel id" value.
TEST(LouvainSubgraph, PairCountsSaturate) {
  std::vector<uint32_t> nodes{1, 2};
  std::vector<edge_id_adj> pairs(70000, edge_id_adj{1, 2});
  std::vector<node_score<uint32_t>> result;
  std::vector<uint32_t> community_nodes;
  std::vector<edge_id_basic> community_edges;
  int count = 0;
  ASSERT_EQ(louvain().compute_subgraph(nodes, pairs, result, community_nodes, community_edges, count, 0, 0, 1), S_OK);
  ASSERT_EQ(community_edges.size(), 1u);
  EXPECT_EQ(community_edges[0].rel_id, 65534);
}

}  // namespace
}  // namespace vorn::test::louvain_test
