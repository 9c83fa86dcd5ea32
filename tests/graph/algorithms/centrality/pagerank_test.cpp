// PageRank through the algorithm interface: the documented cases, random multigraphs with deleted
// ids against the serial verifier (bit for bit, for 1, 2 and 8 workers, within one aggregate block
// and across several), weighted runs, the top-k variant, overlapping runs with different
// parameters, refusals, and the packed senders the graph keeps between runs.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

#include "bedrock/vorn_exception.h"
#include "common/kernel/src/memory_tracker.h"
#include "graph/algorithms/centrality/pagerank.h"
#include "tests/support/adj_rows.h"
#include "tests/support/algo_graph.h"
#include "graph/inmem-db/src/v2/graph_result_types.h"

namespace vorn::test::pagerank_test {
namespace {

using algorithms::centrality::pagerank_serial;
using algorithms::centrality::sender_packings;
using scores_t = std::vector<node_score<float>>;

scores_t run_pagerank(algo_graph& t, float d, uint32_t max_iter, float tolerance, float init, bool both,
                      const std::string& edge_type = "", const std::string& weight = "") {
  scores_t out{{99, 99.0f}};
  EXPECT_EQ(t.algo().pagerank(t.g, out, d, max_iter, tolerance, init, edge_type, weight, both), S_OK);
  return out;
}

std::vector<float> values(const scores_t& s) {
  std::vector<float> v;
  for (size_t i = 0; i < s.size(); ++i) {
    EXPECT_EQ(s[i].id, i);
    v.push_back(s[i].score);
  }
  return v;
}

// Bit-for-bit equality, NaN included.
bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

float update(float d, float sum) { return static_cast<float>((1.0 - double{d}) + double{d * sum}); }

TEST(PageRank, DocumentedCases) {
  struct row {
    const char* name;
    uint32_t n;
    edge_list edges;
    bool both;
    uint32_t max_iter;
    float tolerance, init;
    std::vector<float> want;
  };
  const float d = 0.85f;
  const std::vector<row> rows = {
      {"empty graph", 0, {}, false, 10, 0.0f, 1.0f, {}},
      {"max_iter 0 only sends", 3, {{0, 1}}, false, 0, 0.0f, 2.5f, {2.5f, 2.5f, 2.5f}},
      {"init 0 stops after epoch 0", 3, {{0, 1}, {1, 2}}, false, 50, 0.01f, 0.0f, {0, 0, 0}},
      {"isolated node and chain", 3, {{0, 1}}, false, 1, 0.0f, 1.0f, {update(d, 0), update(d, 1), update(d, 0)}},
      {"parallel edges count once", 3, {{0, 1}, {0, 1}, {0, 2}}, false, 1, 0.0f, 1.0f,
       {update(d, 0), update(d, 0.5f), update(d, 0.5f)}},
      {"a self-loop counts in the degree but is never sent along", 2, {{0, 0}, {0, 1}}, false, 1, 0.0f, 1.0f,
       {update(d, 0), update(d, 0.5f)}},
      // Both directions: 0 <-> 1, 1 -> 2; degrees 2, 3, 1; the reciprocal neighbour counts twice.
      {"both directions", 3, {{0, 1}, {1, 0}, {1, 2}}, true, 1, 0.0f, 1.0f,
       {update(d, 1.0f / 3 + 1.0f / 3), update(d, 0.5f + 0.5f + 1.0f), update(d, 1.0f / 3)}},
  };
  for (const auto& c : rows) {
    algo_graph t;
    t.build(c.n, c.edges);
    const std::vector<float> got = values(run_pagerank(t, d, c.max_iter, c.tolerance, c.init, c.both));
    ASSERT_EQ(got.size(), c.want.size()) << c.name;
    for (size_t i = 0; i < got.size(); ++i) EXPECT_FLOAT_EQ(got[i], c.want[i]) << c.name << ", node " << i;
  }
}

TEST(PageRank, DeletedIdsSettleAtOneMinusD) {
  algo_graph t;
  const std::vector<uint32_t> ids = t.build(4, {{0, 1}, {1, 2}, {2, 3}, {3, 0}});
  ASSERT_EQ(t.g->remove_node(ids[2]), S_OK);
  const std::vector<float> got = values(run_pagerank(t, 0.85f, 30, 0.0f, 1.0f, false));
  ASSERT_EQ(got.size(), 4u);
  EXPECT_FLOAT_EQ(got[2], 0.15f);
  EXPECT_FLOAT_EQ(got[0], update(0.85f, got[3]));  // 3 -> 0 is the only edge left into 0
}

TEST(PageRank, RandomGraphsMatchTheSerialRulesBitForBit) {
  struct row {
    uint32_t n;
    size_t m;
    uint64_t seed;
  };
  for (const row& r : std::vector<row>{{40, 120, 1}, {120, 500, 2}, {300, 600, 3}}) {
    algo_graph t;
    const edge_list edges = random_edges(r.n, r.m, r.seed);
    const std::vector<uint32_t> ids = t.build(r.n, edges);
    ASSERT_EQ(t.g->remove_node(ids[r.n / 2]), S_OK);
    ASSERT_EQ(t.g->remove_node(ids[r.n - 1]), S_OK);
    const rows_t rows = *t.g->get_adj_table();
    for (bool both : {false, true})
      for (uint32_t max_iter : {0u, 1u, 2u, 10u, 40u})
        for (float tolerance : {0.0f, 1e-3f}) {
          const std::vector<float> want = pagerank_serial(rows, 0.85f, max_iter, tolerance, 1.0f, both);
          const auto one = with_workers(1, [&] { return values(run_pagerank(t, 0.85f, max_iter, tolerance, 1.0f, both)); });
          const auto many = with_workers(8, [&] { return values(run_pagerank(t, 0.85f, max_iter, tolerance, 1.0f, both)); });
          EXPECT_TRUE(same_bits(one, want)) << "n " << r.n << " both " << both << " max_iter " << max_iter;
          EXPECT_TRUE(same_bits(many, want)) << "n " << r.n << " both " << both << " max_iter " << max_iter;
        }
  }
}

// Past one 4,096-id block, with a tolerance that stops the run early: the block sums decide the
// stop epoch, and the scores must not depend on how the ids are split among workers.
TEST(PageRank, SeveralBlocksGiveTheSameBitsForAnyWorkerCount) {
  const uint32_t n = 9000;
  algo_graph t;
  const std::vector<uint32_t> ids = t.build(n, random_edges(n, 27000, 21));
  for (const uint32_t gone : {5u, 4096u, 8999u}) ASSERT_EQ(t.g->remove_node(ids[gone]), S_OK);
  const rows_t rows = *t.g->get_adj_table();
  for (bool both : {false, true})
    for (float tolerance : {0.0f, 300.0f, 3.0f}) {
      const std::vector<float> want = pagerank_serial(rows, 0.85f, 100, tolerance, 1.0f, both);
      for (int workers : {1, 2, 8}) {
        const auto got =
            with_workers(workers, [&] { return values(run_pagerank(t, 0.85f, 100, tolerance, 1.0f, both)); });
        EXPECT_TRUE(same_bits(got, want)) << "both " << both << " tolerance " << tolerance << " workers " << workers;
      }
    }
}

TEST(PageRank, WeightedRuns) {
  // The whole score is split by weight: 1 and 3 of 4.
  algo_graph t;
  t.nodes("A", 3);
  t.edge("E", 0, 1, {{"w", "1"}});
  t.edge("E", 0, 2, {{"w", "3"}});
  const std::vector<float> got = values(run_pagerank(t, 0.85f, 1, 0.0f, 1.0f, false, "E", "w"));
  EXPECT_FLOAT_EQ(got[1], update(0.85f, 0.25f));
  EXPECT_FLOAT_EQ(got[2], update(0.85f, 0.75f));

  // Unit weights, no parallel edges or self-loops: the unweighted scores.
  algo_graph u;
  edge_list simple;
  for (const auto& [a, b] : random_edges(60, 300, 7, 1000000, 1000000, 1000000))
    if (a != b && std::find(simple.begin(), simple.end(), std::make_pair(a, b)) == simple.end()) simple.emplace_back(a, b);
  u.build(60, simple);
  const std::vector<float> plain = values(run_pagerank(u, 0.85f, 20, 0.0f, 1.0f, false));
  const std::vector<float> unit = values(run_pagerank(u, 0.85f, 20, 0.0f, 1.0f, false, "E", "w"));
  ASSERT_EQ(plain.size(), unit.size());
  for (size_t i = 0; i < plain.size(); ++i) EXPECT_NEAR(unit[i], plain[i], 1e-6 * std::fabs(plain[i])) << i;

  // Weighted runs read in-entries only, whatever the direction flag: 0 <-> 1 (weights 1 and 1),
  // 1 -> 2 (weight 3), so 1 gives a quarter of its score to 0 and three quarters to 2.
  algo_graph pair;
  pair.nodes("A", 3);
  pair.edge("E", 0, 1, {{"w", "1"}});
  pair.edge("E", 1, 0, {{"w", "1"}});
  pair.edge("E", 1, 2, {{"w", "3"}});
  for (bool both : {false, true}) {
    const std::vector<float> w = values(run_pagerank(pair, 0.85f, 1, 0.0f, 1.0f, both, "E", "w"));
    ASSERT_EQ(w.size(), 3u);
    EXPECT_FLOAT_EQ(w[0], update(0.85f, 0.25f)) << both;
    EXPECT_FLOAT_EQ(w[1], update(0.85f, 1.0f)) << both;
    EXPECT_FLOAT_EQ(w[2], update(0.85f, 0.75f)) << both;
  }

  // Weighted, several blocks, parallel edges, self-loops and edges of another type (weight 0):
  // the same bits for any worker count.
  algo_graph big;
  const uint32_t n = 6000;
  big.nodes("A", n);
  size_t i = 0;
  for (const auto& [a, b] : random_edges(n, 15000, 17))
    big.edge(++i % 7 == 0 ? "F" : "E", a, b, {{"w", std::to_string(1 + i % 5) + ".25"}});
  for (bool both : {false, true}) {
    const auto one =
        with_workers(1, [&] { return values(run_pagerank(big, 0.85f, 100, 20.0f, 1.0f, both, "E", "w")); });
    const auto many =
        with_workers(8, [&] { return values(run_pagerank(big, 0.85f, 100, 20.0f, 1.0f, both, "E", "w")); });
    ASSERT_EQ(one.size(), n);
    EXPECT_TRUE(same_bits(one, many)) << both;
  }

  // Weight errors leave the output untouched.
  algo_graph bad;
  bad.nodes("A", 2);
  bad.edge("E", 0, 1, {{"w", "-2"}});
  scores_t out{{9, 9.0f}};
  try {
    (void)bad.algo().pagerank(bad.g, out, 0.85f, 5, 0.0f, 1.0f, "E", "w", false);  // throws
    ADD_FAILURE() << "no exception";
  } catch (const vorn_exception& e) {
    EXPECT_EQ(e.status(), S_INVALID_PARAMETER);
    EXPECT_STREQ(e.what(), "Weight should not be negative!");
  }
  EXPECT_EQ(out.size(), 1u);
}

TEST(PageRank, TopKIsTheSortedHeadOfTheFullResult) {
  algo_graph t;
  t.build(50, random_edges(50, 90, 11));  // many nodes without in-edges share a score
  const scores_t all = run_pagerank(t, 0.85f, 10, 0.0f, 1.0f, false);
  scores_t sorted = all;
  std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
    return a.score != b.score ? a.score > b.score : a.id < b.id;
  });
  for (uint32_t k : {0u, 1u, 7u, 50u, 80u}) {
    scores_t top{{9, 9.0f}};
    ASSERT_EQ(t.algo().pagerank_top_k(t.g, top, 0.85f, 10, 0.0f, 1.0f, "", "", false, k), S_OK);
    const size_t m = std::min<size_t>(k, 50);
    ASSERT_EQ(top.size(), m) << k;
    for (size_t i = 0; i < m; ++i) {
      EXPECT_EQ(top[i].id, sorted[i].id) << "k " << k << " row " << i;
      EXPECT_EQ(top[i].score, sorted[i].score) << "k " << k << " row " << i;
    }
  }
  algo_graph empty;
  scores_t top{{9, 9.0f}};
  ASSERT_EQ(empty.algo().pagerank_top_k(empty.g, top, 0.85f, 10, 0.0f, 1.0f, "", "", false, 5), S_OK);
  EXPECT_TRUE(top.empty());
}

TEST(PageRank, OverlappingRunsKeepTheirOwnParameters) {
  algo_graph t;
  t.build(200, random_edges(200, 800, 5));
  const rows_t rows = *t.g->get_adj_table();
  const std::vector<float> want_a = pagerank_serial(rows, 0.85f, 30, 0.0f, 1.0f, false);
  const std::vector<float> want_b = pagerank_serial(rows, 0.5f, 30, 0.0f, 1.0f, true);
  std::vector<float> got_a, got_b;
  for (int round = 0; round < 5; ++round) {
    std::thread a([&] { got_a = values(run_pagerank(t, 0.85f, 30, 0.0f, 1.0f, false)); });
    std::thread b([&] { got_b = values(run_pagerank(t, 0.5f, 30, 0.0f, 1.0f, true)); });
    a.join();
    b.join();
    EXPECT_TRUE(same_bits(got_a, want_a)) << round;
    EXPECT_TRUE(same_bits(got_b, want_b)) << round;
  }
}

TEST(PageRank, ADetachedAdjacencyTableIsRefused) {
  algo_graph t;
  t.build(3, {{0, 1}});
  ASSERT_EQ(t.g->unload_adj_table(), S_OK);
  scores_t out{{9, 9.0f}};
  try {
    (void)t.algo().pagerank(t.g, out, 0.85f, 5, 0.0f, 1.0f, "", "", false);  // throws
    ADD_FAILURE() << "no exception";
  } catch (const vorn_exception& e) {
    EXPECT_EQ(e.status(), S_MEMORY_DATA_NOT_LOADED);
  }
  EXPECT_EQ(out.size(), 1u);
}

// A damping factor outside [0, 1] or not a number is refused with 7 naming it, by both variants,
// before anything is written; 0 and 1 themselves are damping factors. A weight property without an
// edge type is ignored: the unweighted scores.
TEST(PageRank, DampingFactorOutsideZeroToOneIsRefused) {
  algo_graph t;
  t.build(4, {{0, 1}, {1, 2}, {2, 0}, {3, 0}});
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  for (float d : {nan, -nan, 5.0f, -0.1f, 1.0000001f, inf, -inf}) {
    for (bool top_k : {false, true}) {
      scores_t out{{9, 9.0f}};
      try {
        (void)(top_k ? t.algo().pagerank_top_k(t.g, out, d, 5, 0.0f, 1.0f, "", "", false, 2)
                     : t.algo().pagerank(t.g, out, d, 5, 0.0f, 1.0f, "", "", false));  // throws
        ADD_FAILURE() << "no exception for " << d;
      } catch (const vorn_exception& e) {
        EXPECT_EQ(e.status(), S_INVALID_PARAMETER) << d;
        EXPECT_STREQ(e.what(), "Damping factor should be a number in [0, 1]!") << d;
      }
      EXPECT_EQ(out.size(), 1u) << d;
    }
  }
  EXPECT_EQ(values(run_pagerank(t, 0.0f, 3, 0.0f, 1.0f, false)), std::vector<float>(4, 1.0f));
  const std::vector<float> undamped = values(run_pagerank(t, 1.0f, 1, 0.0f, 1.0f, false));
  EXPECT_EQ(undamped, (std::vector<float>{2.0f, 1.0f, 1.0f, 0.0f}));
  EXPECT_EQ(values(run_pagerank(t, 0.85f, 10, 0.0f, 1.0f, false, "", "w")),
            values(run_pagerank(t, 0.85f, 10, 0.0f, 1.0f, false)));
}

// ---- the packed senders the graph keeps ----

std::vector<float> ten_updates(algo_graph& t, bool both) { return values(run_pagerank(t, 0.85f, 10, 0.0f, 1.0f, both)); }
std::vector<float> serial_ten_updates(algo_graph& t, bool both) {
  return pagerank_serial(*t.g->get_adj_table(), 0.85f, 10, 0.0f, 1.0f, both);
}

// One packing per direction flag serves every later run until the adjacency table changes; after
// each kind of change both flags pack again and the scores are those of the rows as they are now.
TEST(PageRankKeptSenders, ReusedPerFlagUntilTheTableChanges) {
  for (const table_change& c : table_changes()) {
    SCOPED_TRACE(c.name);
    algo_graph t;
    const std::vector<uint32_t> ids = t.build(300, random_edges(300, 1200, 7));
    const uint64_t start = sender_packings();
    for (int round = 0; round < 2; ++round)
      for (bool both : {false, true}) {
        const auto got = with_workers(round == 0 ? 1 : 8, [&] { return ten_updates(t, both); });
        EXPECT_TRUE(same_bits(got, serial_ten_updates(t, both))) << "round " << round << " both " << both;
      }
    EXPECT_EQ(sender_packings(), start + 2) << "one packing per flag";
    c.apply(t, ids);
    for (bool both : {false, true}) EXPECT_TRUE(same_bits(ten_updates(t, both), serial_ten_updates(t, both))) << both;
    EXPECT_EQ(sender_packings(), start + 4) << "both flags packed again";
  }
}

// A table detached, written, attached and written again holds only the later writes; a rebuild
// fills it without a write to the record tables. A packing kept for the partial table must not
// serve the rebuilt one.
TEST(PageRankKeptSenders, ARebuildWithoutAWritePacksAgain) {
  algo_graph t;
  t.build(300, random_edges(300, 1200, 9));
  ASSERT_EQ(t.g->unload_adj_table(), S_OK);
  t.nodes("A", 1);
  (void)t.g->load_adj_table();
  t.nodes("A", 1);
  ASSERT_EQ(t.g->get_adj_table()->size(), t.g->get_node_id_size());
  const auto entries = [&] {
    size_t e = 0;
    for (const auto& row : *t.g->get_adj_table()) e += row.size();
    return e;
  };
  const size_t partial = entries();
  EXPECT_TRUE(same_bits(ten_updates(t, true), serial_ten_updates(t, true))) << "the partial table";
  ASSERT_EQ(t.g->rebuild_adj_table(), S_OK);
  ASSERT_GT(entries(), partial + 1000);
  EXPECT_TRUE(same_bits(ten_updates(t, true), serial_ten_updates(t, true))) << "the rebuilt table";
}

// Kept, the packing is counted by the allocation tracker and freed when it goes; refused, the run
// packs into its own memory every time and gives the same scores.
TEST(PageRankKeptSenders, TrackedFreedWhenItGoesAndSkippedWhenRefused) {
  const auto tracked = [] { return std::atomic_ref<uint64_t>(global_memory_counter).load(); };
  algo_graph t;
  t.build(2000, random_edges(2000, 12000, 13));
  const std::vector<float> want = serial_ten_updates(t, true);
  const uint64_t base = tracked();
  {
    const int64_t old_limit = global_memory_limit;
    global_memory_limit = 1;  // below the tracker's fixed reserve: every tracked request is refused
    for (int call = 0; call < 2; ++call) {
      const uint64_t before = sender_packings();
      EXPECT_TRUE(same_bits(ten_updates(t, true), want)) << call;
      EXPECT_EQ(sender_packings(), before + 1) << "nothing kept, so call " << call << " packs";
      EXPECT_EQ(tracked(), base) << call;
    }
    global_memory_limit = old_limit;
  }
  EXPECT_TRUE(same_bits(ten_updates(t, true), want));
  EXPECT_GE(tracked(), base + 12000 * sizeof(uint32_t)) << "kept and counted";
  (void)t.g->get_rel_table();  // handing the tables out counts as a write
  EXPECT_EQ(tracked(), base) << "freed when it goes";
}

}  // namespace
}  // namespace vorn::test::pagerank_test
