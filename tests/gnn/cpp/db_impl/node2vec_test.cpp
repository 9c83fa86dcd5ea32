// node2vec walks and the weighted index chooser.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <random>

#include <oneapi/tbb/task_arena.h>

#include "gnn/cpp/db_impl/src/alias_weight_random.h"
#include "gnn/cpp/db_impl/src/node2vec_walker.h"
#include "graph/inmem-db/src/v2/store/adjacency_cache.h"
#include "tests/support/algo_graph.h"
#include "tests/support/chi_square.h"

namespace vorn::test::node2vec_test {
namespace {

using namespace vorn::gnn::db_impl;
using u32s = std::vector<uint32_t>;
using vorn::graph::memdb::v2::adjacency_view_of;
using vorn::graph::memdb::v2::kernels::side_out;

constexpr uint32_t PAD = 4294967295u;

// Critical values at the 0.001 level by degrees of freedom.
double critical(size_t dof) { return dof == 3 ? 16.27 : dof == 2 ? 13.82 : 10.83; }

std::vector<double> normalised(std::vector<double> w) {
  double s = 0;
  for (double x : w) s += x;
  for (double& x : w) x /= s;
  return w;
}

// Second steps from 1, having come from 0: 1's out-neighbours are 0 (the previous node), 2 (which
// has an edge back to 0) and 3, 4 (which have none), so their weights are 1/p, 1, 1/q, 1/q.
TEST(Node2vec, TransitionsFollowPAndQ) {
  algo_graph t;
  const auto id = t.build(5, {{0, 1}, {1, 0}, {1, 2}, {1, 3}, {1, 4}, {2, 0}, {3, 4}});
  struct row {
    double p, q;
  };
  for (const row& r : {row{1, 1}, row{0.5, 2}, row{2, 0.5}, row{0.25, 4}}) {
    const u32s starts(40000, id[0]);
    DezeZazNode2vec walker(t.g, starts, {}, r.p, r.q, 2, 12345u);
    u32s walks;
    walker.node2vecRandomWalk(walks);
    ASSERT_EQ(walks.size(), starts.size() * 3);
    std::map<uint32_t, double> seen;
    for (size_t i = 0; i < starts.size(); ++i) {
      ASSERT_EQ(walks[3 * i], id[0]);
      ASSERT_EQ(walks[3 * i + 1], id[1]);
      seen[walks[3 * i + 2]] += 1;
    }
    const std::vector<double> obs{seen[id[0]], seen[id[2]], seen[id[3]], seen[id[4]]};
    const auto probs = normalised({1 / r.p, 1, 1 / r.q, 1 / r.q});
    EXPECT_LT(chi_square(obs, probs), critical(3)) << "p " << r.p << " q " << r.q;
    EXPECT_EQ(obs[0] + obs[1] + obs[2] + obs[3], double(starts.size()));
  }
}

TEST(Node2vec, ThresholdsByPAndQ) {
  algo_graph t;
  t.build(2, {{0, 1}});
  struct row {
    double p, q, ret, nbr, out;
  };
  for (const row& r : {row{1, 1, 1, 1, 1}, row{0.5, 2, 1, 0.5, 0.25}, row{4, 0.25, 0.0625, 0.25, 1}}) {
    DezeZazNode2vec w(t.g, {0}, {}, r.p, r.q, 1, 1u);
    EXPECT_DOUBLE_EQ(w.return_threshold(), r.ret);
    EXPECT_DOUBLE_EQ(w.neighbour_threshold(), r.nbr);
    EXPECT_DOUBLE_EQ(w.outward_threshold(), r.out);
  }
}

TEST(Node2vec, ChooserDrawsByWeight) {
  const std::vector<float> weights{1, 2, 3, 4};
  AliasWeightRandom chooser(weights, 777u);
  std::vector<double> counts(4);
  for (int i = 0; i < 100000; ++i) counts[size_t(chooser.draw())] += 1;
  EXPECT_LT(chi_square(counts, normalised({1, 2, 3, 4})), critical(3));
  // The same chooser serves a caller's engine.
  walk_engine e(99);
  std::vector<double> again(4);
  for (int i = 0; i < 100000; ++i) again[size_t(chooser.draw(e))] += 1;
  EXPECT_LT(chi_square(again, normalised({1, 2, 3, 4})), critical(3));
}

TEST(Node2vec, ChooserEdgeCases) {
  struct row {
    const char* name;
    std::vector<float> weights;
    double r;
    int32_t want;
  };
  for (const row& c : std::vector<row>{{"no weights", {}, 0.3, 0},
                                       {"all zero", {0, 0, 0}, 0.3, 0},
                                       {"one weight", {5}, 0.99, 0},
                                       {"r = 1.0 past the last sum", {1, 1, 1}, 1.0, 2},
                                       {"first index whose sum reaches r", {1, 1, 2}, 0.5, 1},
                                       {"r on a boundary", {1, 1, 2}, 0.25, 0}}) {
    AliasWeightRandom w(c.weights, 1u);
    EXPECT_EQ(w.index_of(c.r), c.want) << c.name;
    EXPECT_EQ(w.draw() >= 0, true) << c.name;
  }
}

// Step 0 from a node with four out-edges: record position k is drawn with weight k.
TEST(Node2vec, WeightsGoToRecordPositions) {
  algo_graph t;
  const auto id = t.build(6, {{0, 3}, {0, 1}, {0, 4}, {0, 2}});
  const auto view = adjacency_view_of(*t.g);
  std::map<uint32_t, size_t> position;
  const auto out = view->neighbours(side_out, id[0]);
  for (size_t k = 0; k < out.size(); ++k) position[out[k]] = k;
  ASSERT_EQ(position.size(), 4u);

  const u32s starts(60000, id[0]);
  DezeZazNode2vec walker(t.g, starts, {1, 2, 3, 4}, 1, 1, 1, 4242u);
  u32s walks;
  walker.node2vecRandomWalk(walks);
  std::vector<double> counts(4);
  for (size_t i = 0; i < starts.size(); ++i) counts[position.at(walks[2 * i + 1])] += 1;
  EXPECT_LT(chi_square(counts, normalised({1, 2, 3, 4})), critical(3));

  // A weight list longer than the out-list draws positions the node lacks.
  DezeZazNode2vec longer(t.g, starts, {1, 1, 1, 1, 1, 1}, 1, 1, 1, 4242u);
  EXPECT_THROW(longer.node2vecRandomWalk(walks), std::out_of_range);
}

TEST(Node2vec, RowsInStartOrderWithPadding) {
  algo_graph t;
  enum { a, b, c, lone };
  const auto id = t.build(4, {{a, b}, {b, c}});
  u32s walks{7, 7};
  DezeZazNode2vec(t.g, {id[a], id[lone], id[c], id[b], id[a]}, {}, 1, 1, 4).node2vecRandomWalk(walks);
  EXPECT_EQ(walks, (u32s{id[a], id[b], id[c], PAD, PAD,  //
                         id[lone], PAD, PAD, PAD, PAD,   //
                         id[c], PAD, PAD, PAD, PAD,      //
                         id[b], id[c], PAD, PAD, PAD,    //
                         id[a], id[b], id[c], PAD, PAD}));
  DezeZazNode2vec(t.g, {id[b], id[a]}, {}, 1, 1, 0).node2vecRandomWalk(walks);
  EXPECT_EQ(walks, (u32s{id[b], id[a]}));
  DezeZazNode2vec(t.g, {}, {}, 1, 1, 3).node2vecRandomWalk(walks);
  EXPECT_TRUE(walks.empty());
}

// Every start position has its own engine: one worker or eight, the matrix is the same.
TEST(Node2vec, WalksDoNotDependOnTheWorkers) {
  algo_graph t;
  const auto id = t.build(200, {});
  std::mt19937 rng(8);
  std::vector<std::pair<uint32_t, uint32_t>> pairs;
  for (int i = 0; i < 1200; ++i) t.edge("E", id[rng() % 200], id[rng() % 200]);
  std::vector<edge_id> edges;
  ASSERT_EQ(t.g->get_all_edge_id(edges), S_OK);
  std::set<std::pair<uint32_t, uint32_t>> has;
  for (const edge_id& e : edges) has.insert({+e.start_id, +e.end_id});

  u32s starts(id.begin(), id.end());
  starts.insert(starts.end(), id.begin(), id.end());
  for (const std::vector<float>& weights : {std::vector<float>{}, std::vector<float>{3}}) {
    u32s one, eight;
    DezeZazNode2vec walker(t.g, starts, weights, 0.5, 2, 12, 31337u);
    tbb::task_arena(1).execute([&] { walker.node2vecRandomWalk(one); });
    tbb::task_arena(8).execute([&] { walker.node2vecRandomWalk(eight); });
    EXPECT_EQ(one, eight);
    for (size_t r = 0; r < starts.size(); ++r)
      for (size_t k = 0; k + 1 < 13; ++k) {
        const uint32_t u = one[r * 13 + k], v = one[r * 13 + k + 1];
        if (v == PAD) break;
        EXPECT_TRUE(has.count({u, v})) << u << " -> " << v;
      }
    // Another seed, other walks (a single weight always draws the first record: no randomness).
    if (weights.empty()) {
      u32s other;
      DezeZazNode2vec(t.g, starts, weights, 0.5, 2, 12, 31338u).node2vecRandomWalk(other);
      EXPECT_NE(one, other);
    }
  }
}

// p = q = 1: each step is one uniform draw over the current node's out-list from the start's own
// engine. Replayed walk by walk over the view (more starts than a batch, dead ends included), the
// rows must come out the same, with one worker or eight.
TEST(Node2vec, UnbiasedWalksAreOnePlainDrawPerStep) {
  algo_graph t;
  const auto id = t.build(120, {});
  std::mt19937 rng(5);
  for (int i = 0; i < 500; ++i) t.edge("E", id[rng() % 100], id[rng() % 120]);  // ids 100.. have no out-edges
  u32s starts;
  for (int i = 0; i < 101; ++i) starts.push_back(id[rng() % 120]);
  const int32_t length = 9;
  DezeZazNode2vec walker(t.g, starts, {}, 1, 1, length, 4242u);
  u32s one, eight;
  tbb::task_arena(1).execute([&] { walker.node2vecRandomWalk(one); });
  tbb::task_arena(8).execute([&] { walker.node2vecRandomWalk(eight); });
  EXPECT_EQ(one, eight);
  const auto view = adjacency_view_of(*t.g);
  u32s want;
  for (size_t i = 0; i < starts.size(); ++i) {
    walk_engine engine(engine_state(walker.seed(), static_cast<uint32_t>(i)));
    uint32_t cur = starts[i];
    want.push_back(cur);
    int32_t j = 0;
    for (; j < length && view->degree(side_out, cur) > 0; ++j) {
      const auto n = static_cast<uint32_t>(view->degree(side_out, cur));
      std::uniform_int_distribution<uint32_t> dist(0, n - 1);
      cur = view->others(side_out)[view->begin(side_out, cur) + dist(engine)];
      want.push_back(cur);
    }
    want.insert(want.end(), static_cast<size_t>(length - j), PAD);
  }
  EXPECT_EQ(one, want);
}

// Without a seed every walker takes a fresh one: two walkers made one after the other (in the same
// second) walk apart.
TEST(Node2vec, WalkersWithoutASeedWalkApart) {
  algo_graph t;
  const auto id = t.build(6, {{0, 1}, {0, 2}, {0, 3}, {1, 0}, {2, 0}, {3, 0}, {1, 4}, {4, 5}, {5, 0}});
  const u32s starts(64, id[0]);
  const DezeZazNode2vec first(t.g, starts, {}, 1, 1, 8), second(t.g, starts, {}, 1, 1, 8);
  EXPECT_NE(first.seed(), second.seed());
  u32s a, b;
  first.node2vecRandomWalk(a);
  second.node2vecRandomWalk(b);
  EXPECT_NE(a, b);
}

// A return ratio too small for rejection to ever accept: the walk still goes back and forth.
TEST(Node2vec, ExtremeParametersDoNotStall) {
  algo_graph t;
  const auto id = t.build(2, {{0, 1}, {1, 0}});
  u32s walks;
  DezeZazNode2vec(t.g, {id[0]}, {}, 1e15, 1, 6, 5u).node2vecRandomWalk(walks);
  EXPECT_EQ(walks, (u32s{id[0], id[1], id[0], id[1], id[0], id[1], id[0]}));
}

TEST(Node2vec, Refusals) {
  algo_graph t;
  const auto id = t.build(3, {{0, 1}, {1, 2}});
  const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
  struct row {
    const char* name;
    size_t starts;
    double p, q;
    int32_t length;
  };
  for (const row& r : std::vector<row>{{"p 0", 1, 0, 1, 3},
                                       {"q negative", 1, 1, -1, 3},
                                       {"p infinite", 1, inf, 1, 3},
                                       {"q not a number", 1, 1, nan, 3},
                                       {"p whose inverse overflows", 1, 1e-310, 1, 3},
                                       {"p and q too far apart", 1, 1e-200, 1e200, 3},
                                       {"negative walk length", 1, 1, 1, -1},
                                       {"matrix of 2^32 entries", 2, 1, 1, std::numeric_limits<int32_t>::max()}}) {
    const u32s starts(r.starts, id[0]);
    EXPECT_THROW(DezeZazNode2vec(t.g, starts, {}, r.p, r.q, r.length), std::invalid_argument) << r.name;
  }
  EXPECT_THROW(DezeZazNode2vec(t.g, {id[0], 2000000000u}, {}, 1, 1, 2), std::out_of_range);

  ASSERT_EQ(t.g->unload_adj_table(), S_OK);
  try {
    DezeZazNode2vec(t.g, {id[0]}, {}, 1, 1, 2);
    FAIL() << "a biased walk without the adjacency table";
  } catch (const vorn_exception& e) {
    EXPECT_EQ(e.status(), S_MEMORY_DATA_NOT_LOADED);
  }
  u32s walks;
  DezeZazNode2vec(t.g, {id[0]}, {}, 1, 1, 1).node2vecRandomWalk(walks);  // one step needs no table
  EXPECT_EQ(walks, (u32s{id[0], id[1]}));
}

TEST(Node2vec, EdgeTestReadsTheShorterRow) {
  algo_graph t;
  enum { hub, a, b, c };
  const auto id = t.build(4, {{hub, a}, {hub, b}, {hub, c}, {a, hub}, {b, c}});
  DezeZazNode2vec w(t.g, {id[a]}, {}, 1, 1, 2);
  struct row {
    int from, to;
    bool want;
  };
  for (const row& r : {row{hub, a, true}, row{a, hub, true}, row{hub, hub, false}, row{b, c, true},
                       row{c, b, false}, row{c, hub, false}, row{b, hub, false}})
    EXPECT_EQ(w.has_edge_between(id[r.from], id[r.to]), r.want) << r.from << " -> " << r.to;
  EXPECT_THROW((void)w.has_edge_between(id[a], 99), std::out_of_range);
}

}  // namespace
}  // namespace vorn::test::node2vec_test
