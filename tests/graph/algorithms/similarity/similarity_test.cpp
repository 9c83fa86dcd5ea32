// Similarity measures: the value-list and vector measures as tables, the two-node Jaccard index
// over the adjacency table, and the two-hop cosine.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "bedrock/vorn_exception.h"
#include "graph/algorithms/similarity/cosine_single_source.h"
#include "graph/algorithms/similarity/jaccard_two_node.h"
#include "graph/algorithms/similarity/value_similarity.h"
#include "tests/support/algo_graph.h"

namespace vorn::test {
namespace {

using namespace vorn::graph::algorithms::similarity;
using vec = std::vector<double>;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(ValueSimilarity, ListMeasures) {
  struct row {
    vec a, b;
    double overlap, jaccard;
  };
  const std::vector<row> rows = {
      {{1, 2, 2, 3}, {2, 2, 4}, 2.0 / 3, 0.4},
      {{1, 2}, {2, 1}, 1, 1},
      {{}, {1}, 0, 0},
      {{1}, {}, 0, 0},
      {{5, 5, 5}, {5}, 1, 1.0 / 3},
      {{-0.0}, {0.0}, 1, 1},
      // NaN is never shared but still counts in a list's length (and never upsets the sort).
      {{kNaN, 1, kNaN, 2}, {kNaN, 2, 3}, 1.0 / 3, 1.0 / 6},
  };
  for (const row& r : rows) {
    EXPECT_DOUBLE_EQ(overlap_similarity::calculate(r.a, r.b), r.overlap);
    EXPECT_DOUBLE_EQ(jaccard_similarity::calculate(r.a, r.b), r.jaccard);
    vec a = r.a, b = r.b;  // the in-place form
    EXPECT_DOUBLE_EQ(jaccard_similarity::calculate(a, b), r.jaccard);
  }
  // Many NaNs among many values: a comparison sort given NaNs can run off its range.
  vec big(5000, kNaN), other(3000);
  for (size_t i = 0; i < big.size(); i += 3) big[i] = static_cast<double>(i % 97);
  for (size_t i = 0; i < other.size(); ++i) other[i] = static_cast<double>(i % 89);
  EXPECT_GT(jaccard_similarity::calculate(big, other), 0.0);
}

TEST(ValueSimilarity, VectorMeasures) {
  struct row {
    vec a, b;
    STATUS_ENUM euclid_status;
    double euclid;
    STATUS_ENUM pearson_status;
    double pearson;
  };
  const std::vector<row> rows = {
      {{1, 2}, {4, 6}, S_OK, 5, S_OK, 1},
      {{1, 2, 3}, {2, 4, 6}, S_OK, std::sqrt(14.0), S_OK, 1},
      {{1, 2, 3}, {3, 2, 1}, S_OK, std::sqrt(8.0), S_OK, -1},
      {{}, {}, S_INVALID_PARAMETER, 0, S_INVALID_PARAMETER, 0},
      {{1, 2}, {1}, S_INVALID_PARAMETER, 0, S_INVALID_PARAMETER, 0},
      // A constant vector has no correlation, whatever rounding does to its mean.
      {{0.1, 0.1, 0.1}, {1, 2, 3}, S_OK, std::sqrt(0.81 + 3.61 + 8.41), S_INVALID_PARAMETER, 0},
      {{1, 2, 3}, {7, 7, 7}, S_OK, std::sqrt(36.0 + 25 + 16), S_INVALID_PARAMETER, 0},
  };
  for (const row& r : rows) {
    double out = -99;
    EXPECT_EQ(euclidean_distance(r.a, r.b, out), r.euclid_status);
    if (r.euclid_status == S_OK) EXPECT_NEAR(out, r.euclid, 1e-12);
    else EXPECT_EQ(out, -99);
    out = -99;
    EXPECT_EQ(pearson_similarity(r.a, r.b, out), r.pearson_status);
    if (r.pearson_status == S_OK) EXPECT_NEAR(out, r.pearson, 1e-12);
    else EXPECT_EQ(out, -99);
  }
}

TEST(JaccardTwoNodes, NeighbourSetsInEitherDirection) {
  algo_graph t;
  // a <-> b, a -> c, d -> a, b -> c, b -> b
  const auto id = t.build(5, {{0, 1}, {1, 0}, {0, 2}, {3, 0}, {1, 2}, {1, 1}});
  jaccard_similarity_between_two_node j(t.g.get());
  double out = -1;
  // N(a) = {b, c, d}, N(b) = {a, b, c}: shared {b, c} of {a, b, c, d}.
  ASSERT_EQ(j.calculate(id[0], id[1], out), S_OK);
  EXPECT_DOUBLE_EQ(out, 0.5);
  // N(c) = {a, b}, N(d) = {a}.
  ASSERT_EQ(j.calculate(id[2], id[3], out), S_OK);
  EXPECT_DOUBLE_EQ(out, 0.5);
  ASSERT_EQ(j.calculate(id[4], id[0], out), S_OK) << "no neighbours";
  EXPECT_DOUBLE_EQ(out, 0.0);
  out = -1;
  EXPECT_EQ(j.calculate(id[0], 99, out), S_INVALID_PARAMETER);
  ASSERT_EQ(t.g->remove_node(id[3]), S_OK);
  EXPECT_EQ(j.calculate(id[3], id[0], out), S_INVALID_PARAMETER);
  EXPECT_EQ(out, -1);
  ASSERT_EQ(t.g->unload_adj_table(), S_OK);
  EXPECT_EQ(j.calculate(id[0], id[1], out), S_MEMORY_DATA_NOT_LOADED);
}

TEST(JaccardTwoNodes, AdjacencyRowsBecomeSortedSets) {
  // In-neighbours ascending, then out-neighbours ascending and flagged.
  const uint32_t f = NODE_ID_FLAG;
  EXPECT_EQ(adjacency_set({2, 5, 9, 1 | f, 5 | f, 7 | f}), (std::vector<uint32_t>{1, 2, 5, 7, 9}));
  EXPECT_EQ(adjacency_set({3 | f}), std::vector<uint32_t>{3});
  EXPECT_TRUE(adjacency_set({}).empty());
}

class Cosine : public ::testing::Test {
 protected:
  algo_graph t;
  std::map<uint32_t, double> run(uint32_t source, const names& types, const std::string& prop, int k,
                                 STATUS_ENUM want = S_OK, std::map<uint32_t, double> result = {}) {
    EXPECT_EQ(cosine_similarity_neighborhoods_single_source(t.g.get()).calculate(source, types, prop, k, result), want);
    return result;
  }
};

// s -> x (2), s -> y (1); x -> c1 (1), y -> c1 (3), y -> c2 (1); also z -> c1 (4) into c1's norm.
TEST_F(Cosine, TwoHopCosineOverInEdges) {
  const auto id = t.nodes("A", 6);
  const uint32_t s = id[0], x = id[1], y = id[2], z = id[3], c1 = id[4], c2 = id[5];
  const auto weight = [](const char* w) { return std::map<std::string, std::string>{{"w", w}, {"u", w}}; };
  t.edge("E", s, x, weight("2"));
  t.edge("E", s, y, weight("1"));
  t.edge("E", x, c1, weight("1"));
  t.edge("E", y, c1, weight("3"));
  t.edge("E", y, c2, weight("1"));
  t.edge("E", z, c1, weight("4"));
  t.edge("F", s, c2, weight("9"));
  const auto r = run(s, {"E"}, "w", 0);
  EXPECT_EQ(run(s, {"E"}, "u", 0), r) << "weights stored outside the record read the same";
  const double sn = std::sqrt(4.0 + 1.0);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_NEAR(r.at(c1), (2 * 1 + 1 * 3) / (sn * std::sqrt(1 + 9 + 16.0)), 1e-12);
  EXPECT_NEAR(r.at(c2), (1 * 1) / (sn * 1.0), 1e-12);
  // k = 1 keeps the best (c2: 0.447 against 0.438); other entries of the caller's map stay, kept
  // ones are overwritten.
  const auto top = run(s, {"E"}, "w", 1, S_OK, {{c2, 0.9}, {777, 0.5}});
  EXPECT_EQ(top.size(), 2u);
  EXPECT_DOUBLE_EQ(top.at(777), 0.5);
  EXPECT_DOUBLE_EQ(top.at(c2), r.at(c2));
  EXPECT_EQ(top.count(c1), 0u);
}

// Parallel edges add up per neighbour, so the value stays a cosine (at most 1).
TEST_F(Cosine, ParallelEdgesKeepItACosine) {
  const auto id = t.nodes("A", 3);
  t.edge("E", id[0], id[1]);
  t.edge("E", id[0], id[1]);
  t.edge("E", id[1], id[2]);
  t.edge("E", id[1], id[2]);
  const auto r = run(id[0], {"E"}, "w", 0);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_NEAR(r.at(id[2]), 1.0, 1e-12);
}

TEST_F(Cosine, ZeroNormsAndRefusals) {
  const auto id = t.nodes("A", 3);
  t.edge("E", id[0], id[1], {{"n", "0"}});
  t.edge("E", id[1], id[2], {{"n", "5"}});
  EXPECT_TRUE(run(id[0], {"E"}, "n", 0).empty()) << "a source of zero norm gives no value";
  EXPECT_TRUE(run(id[2], {"E"}, "w", 0).empty()) << "no out-edges";
  std::map<uint32_t, double> keep{{1, 1.0}};
  EXPECT_EQ(run(id[0], {"E", "nosuchtype"}, "w", 0, S_INVALID_PARAMETER, keep), keep);
  EXPECT_EQ(run(id[0], {"E"}, "missing", 0, S_INVALID_PARAMETER, keep), keep);
  EXPECT_EQ(run(id[0], {"E"}, "s", 0, S_INVALID_PARAMETER, keep), keep);
  EXPECT_EQ(run(99, {"E"}, "w", 0, S_INVALID_PARAMETER, keep), keep);
  std::map<uint32_t, double> out;
  EXPECT_THROW((void)cosine_similarity_neighborhoods_single_source(t.g.get()).calculate(id[0], {}, "w", 0, out),
               vorn_exception);
}

}  // namespace
}  // namespace vorn::test
