// SLPA: refusals, who is listed and assigned, and labels that can only come from a node's own
// component.
#include <gtest/gtest.h>

#include "graph/algorithms/community/slpa.h"
#include "tests/support/algo_graph.h"

namespace vorn::test::slpa_test {
namespace {

using algorithms::community::slpa;

TEST(Slpa, RefusalsLeaveEmptyOutputs) {
  algo_graph t;
  t.build(3, {{0, 1}});
  struct row {
    names node_types, edge_types;
    int iterations;
    STATUS_ENUM want;
  };
  for (const row& r : std::vector<row>{{{}, {}, 0, S_INVALID_PARAMETER},
                                       {{"nosuchtype"}, {}, 5, S_INVALID_PARAMETER},
                                       {{}, {"nosuchtype"}, 5, S_INVALID_PARAMETER}}) {
    std::unordered_map<uint32_t, uint32_t> result{{9, 9}};
    int count = 9;
    EXPECT_EQ(slpa(t.g.get(), 1).query(r.node_types, r.edge_types, 0.1, r.iterations, 0, result, count), r.want);
    EXPECT_TRUE(result.empty());
    EXPECT_EQ(count, 0);
  }
}

TEST(Slpa, WithoutEdgesEveryNodeIsItsOwnCommunity) {
  algo_graph t;
  const auto ids = t.nodes("A", 4);
  std::unordered_map<uint32_t, uint32_t> result;
  int count = 0;
  ASSERT_EQ(slpa(t.g.get(), 3).query({}, {}, 0.2, 5, 0, result, count), S_OK);
  EXPECT_EQ(count, 4);
  for (uint32_t i : ids) EXPECT_EQ(result.at(i), i);
}

TEST(Slpa, LimitAndNodeTypes) {
  algo_graph t;
  const auto a = t.nodes("A", 3);
  const auto b = t.nodes("B", 2);
  t.edge("E", a[0], b[0]);
  t.edge("E", b[0], a[1]);
  t.edge("E", a[1], a[2]);
  std::unordered_map<uint32_t, uint32_t> result;
  int count = 0;
  ASSERT_EQ(slpa(t.g.get(), 4).query({"A"}, {}, 0.1, 10, 0, result, count), S_OK);
  EXPECT_EQ(result.size(), 3u);
  for (uint32_t i : b) EXPECT_EQ(result.count(i), 0u);
  ASSERT_EQ(slpa(t.g.get(), 4).query({}, {}, 0.1, 10, 1, result, count), S_OK);
  ASSERT_EQ(result.size(), 1u);
  EXPECT_EQ(result.begin()->first, a[0]) << "the first listed node";
  EXPECT_EQ(count, 1);
}

// Two cliques with no edge between them: a label can only travel inside its clique.
TEST(Slpa, LabelsStayInsideTheirComponent) {
  algo_graph t;
  std::vector<std::pair<uint32_t, uint32_t>> edges;
  for (uint32_t base : {0u, 5u})
    for (uint32_t i = 0; i < 5; ++i)
      for (uint32_t j = 0; j < 5; ++j)
        if (i != j) edges.emplace_back(base + i, base + j);
  const auto ids = t.build(10, edges);
  for (uint32_t seed : {1u, 2u, 3u}) {
    for (double threshold : {0.1, 1.0}) {
      std::unordered_map<uint32_t, uint32_t> result;
      int count = 0;
      ASSERT_EQ(slpa(t.g.get(), seed).query({}, {}, threshold, 20, 0, result, count), S_OK);
      ASSERT_EQ(result.size(), 10u);
      for (uint32_t i = 0; i < 10; ++i) {
        const uint32_t label = result.at(ids[i]);
        const bool first = i < 5;
        const auto from = first ? ids.begin() : ids.begin() + 5;
        EXPECT_NE(std::find(from, from + 5, label), from + 5) << "node " << i << " label " << label;
      }
      EXPECT_GE(count, 2);
    }
  }
}

}  // namespace
}  // namespace vorn::test::slpa_test
