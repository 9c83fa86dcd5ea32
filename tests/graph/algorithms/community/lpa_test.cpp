// Synchronous and colour-batched label propagation through the algorithm interface: the documented
// cases, self-loops, random multigraphs against the serial rules (for 1 and 8 workers), cliques
// joined by single edges, the log lines and refusals.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <set>

#include "bedrock/log.h"
#include "bedrock/vorn_exception.h"
#include "common/kernel/src/memory_tracker.h"
#include "graph/algorithms/community/label_tally.h"
#include "graph/algorithms/community/lpa_semi_sync.h"
#include "graph/algorithms/community/lpa_sync.h"
#include "graph/algorithms/message_passing/colour_classes.h"
#include "tests/support/adj_rows.h"
#include "tests/support/algo_graph.h"
#include "graph/inmem-db/src/v2/graph_result_types.h"

namespace vorn::test::lpa_test {
namespace {

using algorithms::community::lpa_semi_sync_serial;
using algorithms::community::lpa_sync_serial;
using algorithms::community::most_frequent_label;

std::vector<uint32_t> labels_of(const std::vector<node_score<uint32_t>>& out) {
  std::vector<uint32_t> l;
  for (size_t i = 0; i < out.size(); ++i) {
    EXPECT_EQ(out[i].id, i);
    l.push_back(out[i].score);
  }
  return l;
}

std::vector<uint32_t> run_lpa(algo_graph& t, bool semi, uint32_t max_iter) {
  std::vector<node_score<uint32_t>> out{{9, 9}, {9, 9}, {9, 9}, {9, 9}, {9, 9}};
  EXPECT_EQ(semi ? t.algo().lpa(t.g, out, max_iter) : t.algo().lpa_sync(t.g, out, max_iter), S_OK);
  return labels_of(out);
}

TEST(LabelTally, MostFrequentThenSmallest) {
  struct row {
    std::vector<uint32_t> labels;
    uint32_t current, want;
  };
  for (row r : std::vector<row>{{{5, 3, 5, 3}, 9, 3}, {{7, 7, 2}, 9, 7}, {{}, 9, 9}, {{4}, 1, 4}, {{2, 8, 8, 2, 8}, 0, 8}}) {
    const std::vector<uint32_t> given = r.labels;
    EXPECT_EQ(most_frequent_label(r.labels, r.current), r.want) << ::testing::PrintToString(given);
  }
}

// Long lists are counted, not sorted; with or without the bound given, the answer is the sorted
// form's: the most frequent label, the smallest of a tie.
TEST(LabelTally, LongListsAnswerAsTheSortedForm) {
  std::mt19937_64 rng(3);
  for (const size_t size : {65u, 200u, 3000u}) {
    for (const uint32_t spread : {2u, 40u, 5000u}) {
      std::vector<uint32_t> labels(size);
      for (uint32_t& l : labels) l = static_cast<uint32_t>(rng() % spread);
      std::vector<uint32_t> sorted = labels, counted = labels, below = labels;
      const uint32_t want = most_frequent_label(sorted, 9);
      algorithms::community::label_tally tally;
      EXPECT_EQ(tally.most_frequent(counted, 9), want) << size << " of " << spread;
      EXPECT_EQ(tally.most_frequent_below(spread, below.data(), below.size(), 9), want) << size << " of " << spread;
      // The counts are left zero: the same tally answers the next list alike.
      std::vector<uint32_t> again = labels;
      EXPECT_EQ(tally.most_frequent_below(spread, again.data(), again.size(), 9), want) << size << " of " << spread;
    }
  }
}

TEST(LabelPropagation, DocumentedCases) {
  struct row {
    const char* name;
    bool semi;
    uint32_t n;
    edge_list edges;
    uint32_t max_iter;
    std::vector<uint32_t> want;
  };
  const std::vector<row> rows = {
      {"sync: empty graph", false, 0, {}, 10, {}},
      {"sync: one node", false, 1, {}, 10, {0}},
      {"sync: two nodes swap, then every label changed", false, 2, {{0, 1}}, 10, {1, 0}},
      {"sync: max_iter 0 keeps the ids", false, 3, {{0, 1}, {1, 2}}, 0, {0, 1, 2}},
      // With an isolated id not every label changes, so the pair keeps swapping up to the cap.
      {"sync: an isolated node keeps its id", false, 3, {{0, 1}}, 9, {1, 0, 2}},
      // Node 2's self-loop sends it nothing: it takes node 1's label, not a 0 from an empty slot.
      {"sync: a self-loop adds no label", false, 3, {{1, 2}, {2, 2}}, 1, {0, 2, 1}},
      {"semi: empty graph", true, 0, {}, 10, {}},
      {"semi: one node", true, 1, {}, 10, {0}},
      {"semi: path 0-1-2 settles on 1", true, 3, {{0, 1}, {1, 2}}, 10, {1, 1, 1}},
      {"semi: max_iter 0 still updates once", true, 3, {{0, 1}, {1, 2}}, 0, {1, 1, 1}},
      {"semi: an isolated node keeps its id", true, 4, {{0, 1}, {1, 2}}, 10, {1, 1, 1, 3}},
  };
  for (const auto& c : rows) {
    algo_graph t;
    t.build(c.n, c.edges);
    EXPECT_EQ(run_lpa(t, c.semi, c.max_iter), c.want) << c.name;
  }
}

TEST(LabelPropagation, RandomGraphsFollowTheRulesForAnyNumberOfWorkers) {
  // The larger graph spans several colouring blocks and takes more epochs to settle, so nodes
  // whose rows did not change since their last count are met in every epoch after the first.
  // The last one adds hubs whose rows are long enough to be counted rather than sorted.
  struct graph_case {
    uint32_t n;
    size_t edges;
    uint64_t seed;
    bool hubs = false;
  };
  for (const graph_case c : {graph_case{150, 300, 1}, graph_case{150, 300, 2}, graph_case{150, 300, 3},
                             graph_case{2600, 6000, 4}, graph_case{2600, 6000, 5, true}}) {
    const uint64_t seed = c.seed;
    algo_graph t;
    const uint32_t n = c.n;
    edge_list edges = random_edges(n, c.edges, seed);
    if (c.hubs)
      for (const uint32_t h : {3u, 1500u, 2599u})
        for (uint32_t v = h % 7; v < n; v += 7) edges.emplace_back(h, v);
    const std::vector<uint32_t> ids = t.build(n, edges);
    ASSERT_EQ(t.g->remove_node(ids[5]), S_OK);
    const rows_t rows = *t.g->get_adj_table();
    std::vector<std::vector<uint32_t>> classes;
    algorithms::message_passing::colour_classes(rows, classes);
    for (uint32_t max_iter : {0u, 1u, 3u, 10u}) {
      const auto sync = lpa_sync_serial(rows, max_iter);
      const auto semi = lpa_semi_sync_serial(rows, classes, max_iter);
      for (int workers : {1, 8}) {
        EXPECT_EQ(with_workers(workers, [&] { return run_lpa(t, false, max_iter); }), sync)
            << "sync seed " << seed << " max_iter " << max_iter << " workers " << workers;
        EXPECT_EQ(with_workers(workers, [&] { return run_lpa(t, true, max_iter); }), semi)
            << "semi seed " << seed << " max_iter " << max_iter << " workers " << workers;
      }
    }
  }
}

// A row of cliques, each joined to the next by one edge between their last nodes.
TEST(LabelPropagation, CliquesJoinedBySingleEdgesBecomeCommunities) {
  algo_graph t;
  edge_list edges;
  const uint32_t k = 6, size = 7;
  for (uint32_t c = 0; c < k; ++c) {
    for (uint32_t a = 0; a < size; ++a)
      for (uint32_t b = a + 1; b < size; ++b) edges.emplace_back(c * size + a, c * size + b);
    if (c + 1 < k) edges.emplace_back(c * size + size - 1, (c + 1) * size + size - 1);
  }
  t.build(k * size, edges);
  const std::vector<uint32_t> labels = run_lpa(t, true, 20);
  for (uint32_t c = 0; c < k; ++c) {
    std::set<uint32_t> inside;
    for (uint32_t a = 0; a < size; ++a) inside.insert(labels[c * size + a]);
    EXPECT_EQ(inside.size(), 1u) << "clique " << c;
    for (uint32_t o = 0; o < c; ++o) EXPECT_NE(labels[o * size], labels[c * size]) << c << " and " << o;
  }
}

TEST(LabelPropagation, ColourBatchLogLines) {
  algo_graph t;
  t.build(3, {{0, 1}, {1, 2}});
  const auto lines = log::capture([&] { run_lpa(t, true, 5); });
  std::vector<std::string> texts;
  for (const auto& l : lines)
    if (l.module == 2 && l.level == 0) texts.push_back(l.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"Load vertices completed!!", "Mini batch computation is starting!!",
                                             "Coloring start... ", "Re-coloring, need_color size is: 0",
                                             "Coloring end... "}));
}

TEST(LabelPropagation, RefuseADetachedTable) {
  for (bool semi : {false, true}) {
    algo_graph t;
    t.build(3, {{0, 1}});
    ASSERT_EQ(t.g->unload_adj_table(), S_OK);
    std::vector<node_score<uint32_t>> out{{9, 9}};
    try {
      (void)(semi ? t.algo().lpa(t.g, out, 3) : t.algo().lpa_sync(t.g, out, 3));  // throws
      ADD_FAILURE() << "no exception, semi " << semi;
    } catch (const vorn_exception& e) {
      EXPECT_EQ(e.status(), S_MEMORY_DATA_NOT_LOADED);
    }
    EXPECT_EQ(out.size(), 1u);
  }
}

// The colour-batched run copies the rows into a neighbour table of its own: the allocation tracker
// counts it, a limit refuses it before any label is published, and the run frees it at its end,
// also when it failed.
TEST(LabelPropagation, TheNeighbourTableIsTrackedRefusedAndFreed) {
  algo_graph t;
  t.build(3000, random_edges(3000, 9000, 7));
  const auto tracked = [] { return std::atomic_ref<uint64_t>(global_memory_counter).load(); };
  const uint64_t before = tracked();
  const std::vector<uint32_t> want = run_lpa(t, true, 10);
  // The graph keeps the colouring (counted too) for the next run; the table goes with each run.
  const uint64_t kept = tracked();
  EXPECT_GT(kept, before);
  EXPECT_EQ(run_lpa(t, true, 10), want);
  EXPECT_EQ(tracked(), kept) << "freed when the run ends";

  struct limit_scope {
    int64_t old = global_memory_limit;
    explicit limit_scope(int64_t mb) { global_memory_limit = mb; }
    ~limit_scope() { global_memory_limit = old; }
  };
  {
    limit_scope tight(1);  // below the tracker's fixed reserve: every tracked request is refused
    std::vector<node_score<uint32_t>> out{{9, 9}};
    try {
      (void)t.algo().lpa(t.g, out, 10);  // throws
      ADD_FAILURE() << "no exception";
    } catch (const vorn_exception& e) {
      EXPECT_EQ(e.status(), S_OUT_OF_MEMORY);
    }
    EXPECT_EQ(out.size(), 1u) << "the output is left as passed";
  }
  EXPECT_EQ(tracked(), kept);
  EXPECT_EQ(run_lpa(t, true, 10), want) << "the next run builds normally";
}

}  // namespace
}  // namespace vorn::test::lpa_test
