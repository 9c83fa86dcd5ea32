// Betweenness through the algorithm interface: the documented cases with directions and depth
// limits, split shortest paths that add up, random multigraphs against the serial verifier (for 1
// and 8 workers), the time-out and refusals.
#include <gtest/gtest.h>

#include <atomic>

#include "bedrock/log.h"
#include "bedrock/vorn_exception.h"
#include "common/kernel/src/db_time.h"
#include "graph/algorithms/centrality/BetCentrality.h"
#include "tests/support/adj_rows.h"
#include "tests/support/algo_graph.h"
#include "graph/inmem-db/src/v2/graph_result_types.h"

namespace vorn::test::betweenness_test {
namespace {

using algorithms::centrality::BetCentrality;
using algorithms::centrality::betweenness_serial;
constexpr uint32_t kNoLimit = 0xFFFFFFFFu;

std::vector<int64_t> run_betweenness(algo_graph& t, int direction, uint32_t limit) {
  std::vector<node_score<int64_t>> out{{9, 9}};
  EXPECT_EQ(t.algo().BetCentrality(t.g, out, static_cast<SearchDirectionType>(direction), limit), S_OK);
  std::vector<int64_t> scores;
  for (size_t i = 0; i < out.size(); ++i) {
    EXPECT_EQ(out[i].id, i);
    scores.push_back(out[i].score);
  }
  return scores;
}

TEST(Betweenness, DocumentedCases) {
  struct row {
    const char* name;
    uint32_t n;
    edge_list edges;
    int direction;
    uint32_t limit;
    std::vector<int64_t> want;
  };
  const edge_list path3 = {{0, 1}, {1, 2}};
  const edge_list path4 = {{0, 1}, {1, 2}, {2, 3}};
  const edge_list diamond = {{0, 1}, {0, 2}, {1, 3}, {2, 3}};
  const std::vector<row> rows = {
      {"empty graph", 0, {}, 1, kNoLimit, {}},
      {"path, out-edges", 3, path3, 1, kNoLimit, {0, 1, 0}},
      {"path, in-edges", 3, path3, 0, kNoLimit, {0, 1, 0}},
      {"path, both ways (2 halved)", 3, path3, 2, kNoLimit, {0, 1, 0}},
      {"diamond: two halves from one source", 4, diamond, 1, kNoLimit, {0, 0, 0, 0}},
      // Sources 0 and 4 each depend half on 1 and half on 2: the halves add up to 1.
      {"split paths add up", 5, {{0, 1}, {0, 2}, {1, 3}, {2, 3}, {4, 1}, {4, 2}}, 1, kNoLimit, {0, 1, 1, 0, 0}},
      // Node 1 carries 0.5 + 1 + 1 + 1 per direction: 7 in all, halved 3.5, truncated once.
      {"both ways, odd total", 5, {{0, 1}, {0, 2}, {1, 3}, {2, 3}, {1, 4}}, 2, kNoLimit, {1, 3, 0, 1, 0}},
      {"direction outside 0..2", 3, path3, 3, kNoLimit, {0, 0, 0}},
      {"depth 0", 4, path4, 1, 0, {0, 0, 0, 0}},
      {"depth 1", 4, path4, 1, 1, {0, 0, 0, 0}},
      {"depth 2", 4, path4, 1, 2, {0, 1, 1, 0}},
      {"no depth limit", 4, path4, 1, kNoLimit, {0, 2, 2, 0}},
      {"self-loops add nothing", 3, {{0, 1}, {1, 1}, {1, 2}}, 1, kNoLimit, {0, 1, 0}},
  };
  for (const auto& c : rows) {
    algo_graph t;
    t.build(c.n, c.edges);
    EXPECT_EQ(run_betweenness(t, c.direction, c.limit), c.want) << c.name;
    EXPECT_EQ(betweenness_serial(rows_of(c.n, c.edges), c.n, c.direction, c.limit), c.want) << c.name;
  }
}

TEST(Betweenness, DeletedIdsAreListedInPlace) {
  algo_graph t;
  const std::vector<uint32_t> ids = t.build(4, {{0, 1}, {1, 2}, {2, 3}});
  ASSERT_EQ(t.g->remove_node(ids[3]), S_OK);
  EXPECT_EQ(run_betweenness(t, 1, kNoLimit), (std::vector<int64_t>{0, 1, 0, 0}));
}

TEST(Betweenness, RandomGraphsMatchTheVerifier) {
  for (uint64_t seed : {1, 2}) {
    algo_graph t;
    const uint32_t n = 90;
    const edge_list edges = random_edges(n, 260, seed);
    const std::vector<uint32_t> ids = t.build(n, edges);
    ASSERT_EQ(t.g->remove_node(ids[10]), S_OK);
    const rows_t rows = *t.g->get_adj_table();
    for (int direction : {0, 1, 2})
      for (uint32_t limit : {kNoLimit, 1u, 2u, 3u}) {
        const auto want = betweenness_serial(rows, n, direction, limit);
        EXPECT_EQ(with_workers(1, [&] { return run_betweenness(t, direction, limit); }), want)
            << "seed " << seed << " direction " << direction << " limit " << limit;
        EXPECT_EQ(with_workers(8, [&] { return run_betweenness(t, direction, limit); }), want)
            << "seed " << seed << " direction " << direction << " limit " << limit;
      }
  }
}

TEST(Betweenness, ATimeOutLeavesTheOutputAsItWas) {
  algo_graph t;
  t.build(200, random_edges(200, 600, 4));
  // Time runs out before the second source.
  for (int workers : {1, 8}) {
    std::atomic<int> asked{0};
    std::vector<node_score<int64_t>> out{{7, 7}};
    try {
      with_workers(workers, [&] {
        BetCentrality().compute_v2(t.g.get(), out, SearchBoth, kNoLimit, [&] { return asked++ > 0; });
      });
      ADD_FAILURE() << "no time-out";
    } catch (const vorn_exception& e) {
      EXPECT_EQ(e.status(), S_SERVER_TIMEOUT);
    }
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].score, 7);
  }
  // Through the interface, on the calling thread's query clock.
  const tbb::tick_count saved = db_time::thread_start;
  const double saved_ms = db_time::thread_timeout_ms;
  db_time::thread_start = tbb::tick_count::now();
  db_time::thread_timeout_ms = 0;  // any elapsed time is over it
  std::vector<node_score<int64_t>> out{{7, 7}};
  EXPECT_THROW((void)t.algo().BetCentrality(t.g, out, SearchOut, kNoLimit), vorn_exception);
  db_time::thread_start = saved;
  db_time::thread_timeout_ms = saved_ms;
  EXPECT_EQ(out.size(), 1u);
}

TEST(Betweenness, RefusesADetachedTableAndLogsItsStart) {
  algo_graph t;
  t.build(3, {{0, 1}, {1, 2}});
  const auto lines = log::capture([&] { run_betweenness(t, 1, kNoLimit); });
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const log::record& l) {
    return l.text == "start_query_betcentrality" && l.level == 0 && l.module == 2;
  }));
  t.g->get_adj_table()->pop_back();  // fewer rows than node ids
  std::vector<node_score<int64_t>> out;
  try {
    (void)t.algo().BetCentrality(t.g, out, SearchOut, kNoLimit);  // throws
    ADD_FAILURE() << "no exception";
  } catch (const vorn_exception& e) {
    EXPECT_EQ(e.status(), S_MEMORY_DATA_NOT_LOADED);
  }
}

}  // namespace
}  // namespace vorn::test::betweenness_test
