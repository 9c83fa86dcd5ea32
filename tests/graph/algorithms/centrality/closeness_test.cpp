// Closeness through the algorithm interface: the batch plan, the documented cases, random
// multigraphs against the per-source verifier for any batch size and number of workers, the
// time-out between batches and the log lines.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>

#include "bedrock/log.h"
#include "bedrock/vorn_exception.h"
#include "graph/algorithms/centrality/CloCentrality.h"
#include "tests/support/adj_rows.h"
#include "tests/support/algo_graph.h"
#include "graph/inmem-db/src/v2/graph_result_types.h"

namespace vorn::test::closeness_test {
namespace {

using algorithms::centrality::closeness;
using algorithms::centrality::closeness_batch_formula;
using algorithms::centrality::closeness_batches;
using algorithms::centrality::closeness_serial;
using algorithms::centrality::CloCentrality;
constexpr uint32_t kNoLimit = 0xFFFFFFFFu;
constexpr uint64_t kGiB = uint64_t{1} << 30;

std::vector<float> run_closeness(algo_graph& t, bool normalised, uint32_t limit) {
  memdb::graph_algorithm_interface::score_list<float> out{{9, 9.0f}};
  EXPECT_EQ(t.algo().CloCentrality(t.g, out, normalised, limit), S_OK);
  std::vector<float> scores;
  for (size_t i = 0; i < out.size(); ++i) {
    EXPECT_EQ(out[i].id, i);
    scores.push_back(out[i].score);
  }
  return scores;
}

TEST(ClosenessPlan, TheFormulaAndTheMemoryBudget) {
  struct row {
    uint32_t n;
    uint64_t batches;
    uint32_t size;
  };
  for (const row& r : std::vector<row>{{1, 1, 1},
                                       {151359, 1, 151359},
                                       {200000, 2, 100000},
                                       {1000000, 44, 22727},
                                       {10000000, 4366, 2290},
                                       {100000000, 436558, 229},
                                       {100000001, 1562501, 63}}) {
    const auto p = closeness_batch_formula(r.n);
    EXPECT_EQ(p.batches, r.batches) << r.n;
    EXPECT_EQ(p.size, r.size) << r.n;
  }
  // Under a budget the batches are those of the formula while their three bit matrices fit, and
  // smaller ones otherwise; the count covers every batch, a shorter last one included.
  struct budget_row {
    uint32_t n;
    uint64_t budget;
    uint64_t batches;
    uint32_t size;
  };
  for (const budget_row& r : std::vector<budget_row>{{36692, kGiB, 1, 36692},
                                                     {1000000, 1000000 * uint64_t{24} * 400, 45, 22727},
                                                     {1000000, kGiB, 356, 2815},
                                                     {1000, 24 * 1000 * 2, 8, 127},
                                                     {1000, 1, 16, 63}}) {
    const auto p = closeness_batches(r.n, r.budget);
    EXPECT_EQ(p.batches, r.batches) << r.n << " " << r.budget;
    EXPECT_EQ(p.size, r.size) << r.n << " " << r.budget;
  }
}

TEST(Closeness, DocumentedCases) {
  struct row {
    const char* name;
    uint32_t n;
    edge_list edges;
    bool normalised;
    uint32_t limit;
    std::vector<float> want;
  };
  const edge_list path = {{0, 1}, {1, 2}};
  const std::vector<row> rows = {
      {"empty graph", 0, {}, true, kNoLimit, {}},
      {"path", 3, path, false, kNoLimit, {2.0f / 3, 1.0f, 2.0f / 3}},
      {"path, normalised", 3, path, true, kNoLimit, {4.0f / 6, 1.0f, 4.0f / 6}},
      {"direction is ignored", 2, {{1, 0}}, false, kNoLimit, {1.0f, 1.0f}},
      // A two-node component of four ids: c = 1, s = 1, so 1 / (n - 1).
      {"two-node component, normalised", 4, {{0, 1}}, true, kNoLimit, {1.0f / 3, 1.0f / 3, 0.0f, 0.0f}},
      {"two-node component", 4, {{0, 1}}, false, kNoLimit, {1.0f, 1.0f, 0.0f, 0.0f}},
      {"depth 1", 3, path, false, 1, {1.0f, 1.0f, 1.0f}},
      {"depth 0", 3, path, true, 0, {0.0f, 0.0f, 0.0f}},
      {"self-loops and parallel edges add nothing", 3, {{0, 0}, {0, 1}, {0, 1}, {1, 2}}, false, kNoLimit,
       {2.0f / 3, 1.0f, 2.0f / 3}},
  };
  for (const auto& c : rows) {
    algo_graph t;
    t.build(c.n, c.edges);
    const std::vector<float> got = run_closeness(t, c.normalised, c.limit);
    ASSERT_EQ(got.size(), c.want.size()) << c.name;
    for (size_t i = 0; i < got.size(); ++i) EXPECT_FLOAT_EQ(got[i], c.want[i]) << c.name << ", node " << i;
  }
}

TEST(Closeness, DeletedIdsScoreZeroInPlace) {
  algo_graph t;
  const std::vector<uint32_t> ids = t.build(4, {{0, 1}, {1, 2}, {2, 3}});
  ASSERT_EQ(t.g->remove_node(ids[1]), S_OK);
  const std::vector<float> got = run_closeness(t, true, kNoLimit);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0], 0.0f);
  EXPECT_EQ(got[1], 0.0f);
  EXPECT_FLOAT_EQ(got[2], 1.0f / 3);
}

TEST(Closeness, AnyBatchSizeAndWorkerCountMatchesTheVerifier) {
  const uint32_t n = 1500;  // over several tiles of a batch
  edge_list edges = random_edges(n, 1800, 8);
  std::erase_if(edges, [](const auto& e) { return e.first == 77 || e.second == 77; });  // an isolated id
  const rows_t rows = rows_of(n, edges);
  for (bool normalised : {false, true})
    for (uint32_t limit : {kNoLimit, 1u, 3u}) {
      const std::vector<float> want = closeness_serial(rows, n, normalised, limit);
      for (uint64_t budget : {kGiB, uint64_t{24} * n * 3, uint64_t{1}})
        for (int workers : {1, 8}) {
          const auto got = with_workers(workers, [&] { return closeness(rows, n, normalised, limit, budget, {}); });
          EXPECT_EQ(got, want) << "normalised " << normalised << " limit " << limit << " budget " << budget
                               << " workers " << workers;
        }
    }
}

TEST(Closeness, ATimeOutBeforeTheSecondBatchLeavesTheOutput) {
  algo_graph t;
  t.build(300, random_edges(300, 500, 9));
  std::atomic<int> asked{0};
  std::vector<node_score<float>> out{{7, 7.0f}};
  try {
    CloCentrality().compute_v2(t.g.get(), out, true, kNoLimit, 24 * 300 * 2, [&] { return asked++ > 0; });
    ADD_FAILURE() << "no time-out";
  } catch (const vorn_exception& e) {
    EXPECT_EQ(e.status(), S_SERVER_TIMEOUT);
  }
  EXPECT_EQ(asked.load(), 2);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].score, 7.0f);
}

TEST(Closeness, LogsTheBatchesItRuns) {
  algo_graph t;
  t.build(5, {{0, 1}});
  const auto lines = log::capture([&] { run_closeness(t, false, kNoLimit); });
  std::vector<std::string> texts;
  for (const auto& l : lines)
    if (l.module == 0 && l.text.rfind("batch", 0) == 0) texts.push_back(l.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"batch number : 1", "batch size : 5"}));
}

}  // namespace
}  // namespace vorn::test::closeness_test
