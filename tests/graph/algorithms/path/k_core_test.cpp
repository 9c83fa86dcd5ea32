// The k-core through the algorithm interface: the documented cases, degree rules (reciprocal pairs,
// parallel edges, self-loops, deleted ids), random multigraphs against the synchronous passes and
// the core numbers, and refusals.
#include <gtest/gtest.h>

#include "bedrock/vorn_exception.h"
#include "graph/algorithms/path/k_core.h"
#include "tests/support/adj_rows.h"
#include "tests/support/algo_graph.h"
#include "graph/inmem-db/src/v2/graph_result_types.h"

namespace vorn::test::k_core_test {
namespace {

using algorithms::path::core_numbers_serial;
using algorithms::path::k_core_nodes;
using algorithms::path::k_core_passes;

std::vector<uint32_t> run_k_core(algo_graph& t, unsigned k) {
  tbb::concurrent_vector<uint32_t> out{99, 98};
  EXPECT_EQ(t.algo().k_core(t.g, out, k), S_OK);
  return {out.begin(), out.end()};
}

TEST(KCore, DocumentedCases) {
  struct row {
    const char* name;
    uint32_t n;
    edge_list edges;
    unsigned k;
    std::vector<uint32_t> want;
  };
  const std::vector<row> rows = {
      {"empty graph", 0, {}, 2, {}},
      {"k 0 keeps every id", 3, {{0, 1}}, 0, {0, 1, 2}},
      {"k above every degree", 3, {{0, 1}, {1, 2}}, 5, {}},
      {"triangle with a pendant", 4, {{0, 1}, {1, 2}, {2, 0}, {2, 3}}, 2, {0, 1, 2}},
      {"path peels away", 3, {{0, 1}, {1, 2}}, 2, {}},
      {"a reciprocal pair counts 2", 2, {{0, 1}, {1, 0}}, 2, {0, 1}},
      {"parallel edges count 1", 2, {{0, 1}, {0, 1}}, 2, {}},
      {"a self-loop counts 1", 2, {{0, 0}, {0, 1}}, 2, {}},
      {"a self-loop keeps its node at k 2", 3, {{0, 0}, {0, 1}, {1, 2}, {2, 1}}, 2, {0, 1, 2}},
  };
  for (const auto& c : rows) {
    algo_graph t;
    t.build(c.n, c.edges);
    EXPECT_EQ(run_k_core(t, c.k), c.want) << c.name;
  }
}

TEST(KCore, DeletedIdsHaveDegreeZero) {
  algo_graph t;
  const std::vector<uint32_t> ids = t.build(4, {{0, 1}, {1, 2}, {2, 0}, {3, 0}});
  ASSERT_EQ(t.g->remove_node(ids[3]), S_OK);
  EXPECT_EQ(run_k_core(t, 0), (std::vector<uint32_t>{0, 1, 2, 3}));
  EXPECT_EQ(run_k_core(t, 1), (std::vector<uint32_t>{0, 1, 2}));
}

TEST(KCore, RandomGraphsMatchThePassesAndTheCoreNumbers) {
  for (uint64_t seed : {1, 2, 3}) {
    const uint32_t n = 2000;
    const rows_t rows = rows_of(n, random_edges(n, 9000, seed));
    const std::vector<uint32_t> core = core_numbers_serial(rows);
    const uint32_t top = *std::max_element(core.begin(), core.end());
    for (uint32_t k = 0; k <= top + 1; ++k) {
      std::vector<uint32_t> want, passes;
      for (uint32_t v = 0; v < n; ++v)
        if (core[v] >= k) want.push_back(v);
      k_core_passes(rows, k, passes);
      EXPECT_EQ(passes, want) << "seed " << seed << " k " << k;
      for (int workers : {1, 8}) {
        std::vector<uint32_t> got{5};
        with_workers(workers, [&] { k_core_nodes(rows, k, got); });
        EXPECT_EQ(got, want) << "seed " << seed << " k " << k << " workers " << workers;
      }
    }
  }
}

TEST(KCore, RefusesADetachedTable) {
  algo_graph t;
  t.build(3, {{0, 1}});
  ASSERT_EQ(t.g->unload_adj_table(), S_OK);
  tbb::concurrent_vector<uint32_t> out{7};
  unsigned k = 1;
  try {
    (void)t.algo().k_core(t.g, out, k);  // throws
    ADD_FAILURE() << "no exception";
  } catch (const vorn_exception& e) {
    EXPECT_EQ(e.status(), S_MEMORY_DATA_NOT_LOADED);
  }
  EXPECT_EQ(out.size(), 1u);
}

}  // namespace
}  // namespace vorn::test::k_core_test
