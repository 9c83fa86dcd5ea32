// Analytics results by node id, and failing algorithms.
#include <gtest/gtest.h>

#include <algorithm>

#include "gnn/cpp/db_impl/src/db_analytics.h"
#include "tests/support/algo_graph.h"
#include "graph/inmem-db/src/v2/graph_result_types.h"

namespace vorn::test::analytics_test {
namespace {

using namespace vorn::gnn::db_impl;
using u32s = std::vector<uint32_t>;

TEST(AnalyticsResults, ScoresInNodeIdOrderReplacingTheOutput) {
  std::vector<node_score<float>> pairs{{9, 0.9f}, {0, 0.0f}, {5, 0.5f}};
  std::vector<float> out{7, 7, 7, 7, 7};
  prepare_return_from_vec(out, pairs);
  EXPECT_EQ(out, (std::vector<float>{0.0f, 0.5f, 0.9f}));

  tbb::concurrent_vector<node_score<uint32_t>> many;
  for (uint32_t i = 0; i < 50000; ++i) many.push_back({(i * 7919u) % 50000u, (i * 7919u) % 50000u + 1});
  u32s ids;
  prepare_return_from_tbb(ids, many);
  ASSERT_EQ(ids.size(), 50000u);
  for (uint32_t i = 0; i < 50000; ++i) ASSERT_EQ(ids[i], i + 1);

  std::vector<node_score<uint32_t>> none;
  u32s cleared{1, 2};
  prepare_return_from_vec(cleared, none);
  EXPECT_TRUE(cleared.empty());
}

// Each entry gives what the algorithm interface gives, sorted by node id, or raises with the
// interface's status message; a failure leaves the outputs as they were.
TEST(AnalyticsEntries, PositionsByNodeIdOrTheStatusRaised) {
  algo_graph t;
  const auto id = t.build(9, {{0, 1}, {1, 2}, {2, 0}, {3, 4}, {4, 5}, {5, 3}, {2, 3}, {6, 7}});
  ASSERT_EQ(t.g->remove_node(id[8]), S_OK);
  auto& algo = t.algo();

  const auto expect_same = [](auto direct_status, auto direct_pairs, auto run, const char* name) {
    std::sort(direct_pairs.begin(), direct_pairs.end(), [](auto& a, auto& b) { return a.id < b.id; });
    using T = decltype(direct_pairs[0].score);
    std::vector<T> out{T(42)};
    if (direct_status != S_OK) {
      try {
        run(out);
        ADD_FAILURE() << name << ": no error for status " << direct_status;
      } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), std::string(status_message(direct_status))) << name;
      }
      EXPECT_EQ(out, std::vector<T>{T(42)}) << name;
      return;
    }
    run(out);
    ASSERT_EQ(out.size(), direct_pairs.size()) << name;
    for (size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i], direct_pairs[i].score) << name << " " << i;
  };

  {
    tbb::concurrent_vector<node_score<uint32_t>> pairs;
    int count = -5;
    const STATUS_ENUM s = algo.louvain(t.g, pairs, count, "", "", 10, 10, 1);
    int mine = -5;
    expect_same(s, std::vector<node_score<uint32_t>>(pairs.begin(), pairs.end()),
                [&](u32s& out) { analytics_louvain(t.g, out, mine, "", "", 10, 10, 0); }, "louvain");
    if (s == S_OK) {
      EXPECT_EQ(mine, count);
    }
  }
  for (bool strong : {false, true}) {
    tbb::concurrent_vector<node_score<uint32_t>> pairs;
    int count = -5, mine = -5;
    const STATUS_ENUM s = strong ? algo.scc(t.g, pairs, count) : algo.wcc(t.g, pairs, count);
    expect_same(s, std::vector<node_score<uint32_t>>(pairs.begin(), pairs.end()),
                [&](u32s& out) { strong ? analytics_scc(t.g, out, mine) : analytics_wcc(t.g, out, mine); },
                strong ? "scc" : "wcc");
    EXPECT_EQ(mine, s == S_OK ? count : -5);
  }
  {
    std::vector<node_score<float>> pairs;
    const STATUS_ENUM s = algo.pagerank(t.g, pairs, 0.85f, 20, 1e-6f, 1.0f, "", "", false);
    expect_same(s, pairs,
                [&](std::vector<float>& out) { analytics_pagerank(t.g, out, 0.85f, 20, 1e-6f, 1.0f, false, "", ""); },
                "pagerank");
  }
  {
    std::vector<node_score<uint32_t>> pairs;
    const STATUS_ENUM s = algo.lpa(t.g, pairs, 10);
    expect_same(s, pairs, [&](u32s& out) { analytics_lpa(t.g, out, 10); }, "lpa");
  }
  {
    tbb::concurrent_vector<uint32_t> core;
    unsigned k = 2;
    const STATUS_ENUM s = algo.k_core(t.g, core, k);
    u32s out{42};
    if (s == S_OK) {
      analytics_k_core(t.g, out, 2);
      u32s a(core.begin(), core.end()), b = out;
      std::sort(a.begin(), a.end());
      std::sort(b.begin(), b.end());
      EXPECT_EQ(a, b);
    } else {
      EXPECT_THROW(analytics_k_core(t.g, out, 2), std::runtime_error);
      EXPECT_EQ(out, u32s{42});
    }
  }
}

TEST(AnalyticsEntries, LouvainRefusalRaisesAndKeepsTheOutputs) {
  algo_graph t;
  t.build(4, {{0, 1}, {1, 2}, {2, 3}});
  // The status is the algorithm's own (the edge type's schema lookup for a type the graph lacks, 7
  // for a weight property it refuses); the message names the edge type and the weight.
  struct row {
    const char* name;
    const char* edge_type;
    const char* weight;
    const char* message;
  };
  for (const row& r : {row{"unknown edge type", "nope", "w", "louvain: the graph has no edge type \"nope\""},
                       row{"unknown weight property", "E", "nope",
                           "louvain: edge type \"E\" has no numeric weight property \"nope\"; a run over one edge "
                           "type needs one (an empty edge type runs unweighted)"},
                       row{"weight property not numeric", "E", "s",
                           "louvain: edge type \"E\" has no numeric weight property \"s\"; a run over one edge type "
                           "needs one (an empty edge type runs unweighted)"}}) {
    tbb::concurrent_vector<node_score<uint32_t>> pairs;
    int direct = 0;
    const STATUS_ENUM s = t.algo().louvain(t.g, pairs, direct, r.edge_type, r.weight, 10, 10, 4);
    ASSERT_NE(s, S_OK) << r.name;
    u32s out{1, 2, 3};
    int count = 77;
    try {
      analytics_louvain(t.g, out, count, r.edge_type, r.weight, 10, 10, 4);
      ADD_FAILURE() << r.name << ": no error";
    } catch (const vorn::graph::vorn_exception& e) {
      EXPECT_EQ(e.status(), s) << r.name;
      EXPECT_EQ(e.message(), r.message) << r.name;
    }
    EXPECT_EQ(out, (u32s{1, 2, 3})) << r.name;
    EXPECT_EQ(count, 77) << r.name;
  }
  // A weighted run and thread_num 0 (taken as 1) work.
  u32s out;
  int count = 0;
  analytics_louvain(t.g, out, count, "E", "w", 10, 10, 0);
  EXPECT_EQ(out.size(), t.g->get_node_id_size());
  EXPECT_GE(count, 1);
  EXPECT_THROW(analytics_wcc(nullptr, out, count), std::runtime_error);
}

}  // namespace
}  // namespace vorn::test::analytics_test
