// In-neighbour sampling: the draws of the plain shuffle, without and with replacement, per seed;
// a fresh sample per call, uniform over a seed's in-edges, independent from seed to seed.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <numeric>
#include <random>
#include <set>

#include "gnn/cpp/db_impl/src/neighbor_sampler.h"
#include "tests/support/algo_graph.h"
#include "tests/support/chi_square.h"

namespace vorn::test::sampling_test {
namespace {

using namespace vorn::gnn::db_impl;
using u32s = std::vector<uint32_t>;
using sample = std::tuple<uint32_t, uint32_t, uint16_t, uint8_t>;  // seed, neighbour, rel, type
constexpr uint32_t kBase = 20240611;  // the base seed of the tests that compare exact lists

std::multiset<sample> as_multiset(const u32s& seeds, const u32s& nbrs, const std::vector<edge_id>& edges) {
  std::multiset<sample> out;
  EXPECT_EQ(seeds.size(), nbrs.size());
  EXPECT_EQ(seeds.size(), edges.size());
  for (size_t i = 0; i < seeds.size(); ++i) {
    EXPECT_EQ(+edges[i].end_id, seeds[i]);
    EXPECT_EQ(+edges[i].start_id, nbrs[i]);
    out.insert({seeds[i], nbrs[i], +edges[i].rel_id, edges[i].type});
  }
  return out;
}

// A hub with 300 in-edges (the swap-map path), nodes of in-degree 0, 1, 2 and 5, parallel edges of
// two types from one neighbour, and a deleted node.
struct sampling_graph {
  algo_graph t;
  u32s id;
  sampling_graph() {
    id = t.nodes("A", 320);
    for (uint32_t i = 1; i <= 300; ++i) t.edge(i % 2 ? "E" : "F", id[i + 10], id[0]);
    t.edge("E", id[2], id[1]);
    t.edge("E", id[3], id[4]);
    t.edge("E", id[5], id[4]);
    for (uint32_t i = 0; i < 5; ++i) t.edge("E", id[6 + i], id[5]);
    t.edge("E", id[7], id[6]);
    t.edge("F", id[7], id[6]);
    t.edge("E", id[7], id[6]);
    EXPECT_EQ(t.g->remove_node(id[319]), S_OK);
  }
};

TEST(Sampling, SameMultisetAsThePlainShuffle) {
  sampling_graph f;
  const auto& id = f.id;
  // Seeds in any order, repeated, with and without in-edges; the deleted node too.
  const u32s seeds{id[0], id[1], id[4], id[5], id[6], id[9], id[0], id[319], id[5]};
  neighbor_sampler sampler(f.t.g);
  for (uint32_t fanout : {0u, 1u, 2u, 10u, 25u, 299u, 300u, 301u, 4294967295u, 2147483648u})
    for (bool replace : {false, true}) {
      u32s s1, n1, s2, n2;
      std::vector<edge_id> e1, e2;
      sampler.multi_layer_neighbor_sampler(s1, n1, &e1, seeds, fanout, replace, 0.5f, "ignored", kBase);
      sample_in_neighbours_serial(*f.t.g->get_rel_rev_table(), seeds, fanout, replace, kBase, s2, n2, &e2);
      EXPECT_EQ(as_multiset(s1, n1, e1), as_multiset(s2, n2, e2)) << fanout << " " << replace;
      // Per seed: min(fan-out, degree) distinct edges without replacement, fan-out with.
      std::map<uint32_t, size_t> per_seed;
      for (uint32_t s : s1) ++per_seed[s];
      const auto deg = [&](uint32_t s) { return f.t.g->get_rel_rev_table()->row_size(s); };
      for (uint32_t s : std::set<uint32_t>(seeds.begin(), seeds.end())) {
        const size_t reps = size_t(std::count(seeds.begin(), seeds.end(), s));
        size_t want = replace ? (deg(s) && int32_t(fanout) > 0 ? fanout : 0) : std::min<size_t>(fanout, deg(s));
        EXPECT_EQ(per_seed[s], want * reps) << "seed " << s << " fan-out " << fanout << " " << replace;
      }
      if (!replace) {
        std::map<uint32_t, std::multiset<sample>> by_seed;
        for (const sample& x : as_multiset(s1, n1, e1)) by_seed[std::get<0>(x)].insert(x);
        for (const auto& [s, xs] : by_seed)
          for (const sample& x : xs)
            EXPECT_EQ(xs.count(x), size_t(std::count(seeds.begin(), seeds.end(), s)))
                << "an edge is drawn at most once per seed";
      }
    }
}

// Some 2,000 seeds over a skewed graph: in-degrees 0 to 39, a hub of 400 in-edges every 97 nodes
// (the swap map), repeated seeds and a deleted node, so the parallel pass splits the seeds over many
// ranges and workers.
struct skewed_graph {
  algo_graph t;
  u32s id, seeds;
  skewed_graph() {
    constexpr uint32_t n = 1000;
    id = t.nodes("A", n);
    u32s from, to;
    for (uint32_t v = 0; v < n; ++v) {
      const uint32_t degree = v % 97 == 3 ? 400 : (v * v * 31 + 7) % 40;
      for (uint32_t k = 0; k < degree; ++k) {
        from.push_back(id[(v * 13 + k * 7 + 1) % n]);
        to.push_back(id[v]);
      }
    }
    long long count = 0;
    std::vector<edge_id> added;
    EXPECT_EQ(t.g->add_edge("E", from, to, memdb::graph_data_interface2::prop_rows(from.size()), count, added), S_OK);
    EXPECT_EQ(t.g->remove_node(id[n - 1]), S_OK);
    for (uint32_t i = 0; i < 2 * n; ++i) seeds.push_back(id[(i * 389) % n]);
  }
};

// The parallel pass gives exactly the verifier's lists: seeds in seed order, each seed's samples in
// draw order, whatever the workers and their ranges, with and without the edge list.
TEST(Sampling, SameListsAsTheVerifierInSeedOrder) {
  skewed_graph f;
  neighbor_sampler sampler(f.t.g);
  for (uint32_t fanout : {1u, 10u, 25u, 64u})
    for (bool replace : {false, true}) {
      u32s s1, n1, s2, n2, s3{7}, n3{7};
      std::vector<edge_id> e1, e2;
      sampler.multi_layer_neighbor_sampler(s1, n1, &e1, f.seeds, fanout, replace, 0.0f, "", kBase);
      sample_in_neighbours_serial(*f.t.g->get_rel_rev_table(), f.seeds, fanout, replace, kBase, s2, n2, &e2);
      ASSERT_FALSE(s2.empty());
      EXPECT_EQ(s1, s2) << fanout << " " << replace;
      EXPECT_EQ(n1, n2) << fanout << " " << replace;
      EXPECT_TRUE(e1 == e2) << fanout << " " << replace;
      sampler.multi_layer_neighbor_sampler(s3, n3, nullptr, f.seeds, fanout, replace, 0.0f, "", kBase);
      EXPECT_EQ(s3, s2) << fanout << " " << replace;
      EXPECT_EQ(n3, n2) << fanout << " " << replace;
      // One vector as the seed list and the seed output.
      u32s both = f.seeds, n4;
      sampler.multi_layer_neighbor_sampler(both, n4, nullptr, both, fanout, replace, 0.0f, "", kBase);
      EXPECT_EQ(both, s2) << fanout << " " << replace;
      EXPECT_EQ(n4, n2) << fanout << " " << replace;
    }
}

// The first draws of the engine at state 1, worked by hand for two records: uniform in [0, 1] takes
// (x - 1) / 1073741822 of the states 48271, 182605794 and 1291394886: 0, 0, 1.
TEST(Sampling, DrawsOfTheEngineAtStateOne) {
  draw_scratch scratch;
  u32s out;
  walk_engine with_replacement, without;
  draw_sample_positions(2, 3, true, with_replacement, scratch, out);
  EXPECT_EQ(out, (u32s{0, 0, 1}));
  out.clear();
  draw_sample_positions(2, 5, false, without, scratch, out);  // one shuffle draw, 0: no swap
  EXPECT_EQ(out, (u32s{0, 1}));
}

// Draws with replacement are the library distribution's draws from the same engine state, for
// ranges across the downscaled ones (the smallest, powers of two and their neighbours, the largest)
// and those the library serves otherwise (the engine's own range and beyond).
TEST(Sampling, DrawsAreTheLibraryDistributions) {
  constexpr uint32_t kEngineRange = std::minstd_rand::max() - std::minstd_rand::min();
  const u32s counts{1u, 2u, 3u, 7u, 10u, 64u, 65u, 1000u, 65535u, 65536u, 1048579u, 1u << 30, (1u << 30) + 1,
                    kEngineRange - 1, kEngineRange, kEngineRange + 1, kEngineRange + 2, 4294967295u};
  draw_scratch scratch;
  for (uint32_t count : counts)
    for (uint32_t state : {1u, 48271u, 2147483646u, 123456789u}) {
      std::minstd_rand library(state);
      std::uniform_int_distribution<uint32_t> dist(0, count - 1);
      u32s want(40);
      for (uint32_t& x : want) x = dist(library);
      walk_engine engine(state);
      u32s got;
      draw_sample_positions(count, 40, true, engine, scratch, got);
      EXPECT_EQ(got, want) << "count " << count << ", state " << state;
      EXPECT_EQ(engine, library) << "count " << count << ", state " << state;
    }
}

// The stopped shuffle with its swap map gives the prefix of the whole shuffle, for small and huge
// in-degrees alike.
TEST(Sampling, StoppedShuffleIsThePrefixOfTheWholeOne) {
  draw_scratch scratch;
  for (uint32_t count : {1u, 2u, 3u, 50u, 90u, 1000u, 200000u})
    for (uint32_t fanout : {1u, 10u, 25u, 64u}) {
      std::minstd_rand engine;
      std::uniform_int_distribution<uint32_t> dist;
      u32s perm(count);
      std::iota(perm.begin(), perm.end(), 0u);
      for (uint32_t p = 0; p + 1 < count; ++p) {
        const uint32_t j = dist(engine, decltype(dist)::param_type(0, count - 1 - p));
        if (j) std::swap(perm[p], perm[p + j]);
      }
      perm.resize(std::min(count, fanout));
      u32s out;
      walk_engine drawing;
      draw_sample_positions(count, fanout, false, drawing, scratch, out);
      EXPECT_EQ(out, perm) << count << " " << fanout;
    }
}

TEST(Sampling, EmptySeedsAndRefusedSeeds) {
  sampling_graph f;
  neighbor_sampler sampler(f.t.g);
  u32s s{1}, n{2};
  std::vector<edge_id> e(3);
  sampler.multi_layer_neighbor_sampler(s, n, &e, {}, 10, false, 0, "");
  EXPECT_TRUE(s.empty() && n.empty() && e.empty());

  s = {1}, n = {2};
  const u32s beyond{f.id[0], 2000000000u};
  EXPECT_THROW(sampler.multi_layer_neighbor_sampler(s, n, nullptr, beyond, 10, false, 0, ""), std::out_of_range);
  EXPECT_EQ(s, u32s{1});
  EXPECT_EQ(n, u32s{2});
}

// Sampled pairs are edges of the graph, with the rel id and type of the edge.
TEST(Sampling, SamplesAreEdgesOfTheGraph) {
  sampling_graph f;
  std::vector<edge_id> all;
  ASSERT_EQ(f.t.g->get_all_edge_id(all), S_OK);
  const std::set<edge_id> edges(all.begin(), all.end());
  u32s seeds(f.id.begin(), f.id.begin() + 12);
  u32s s, n;
  std::vector<edge_id> e;
  neighbor_sampler(f.t.g).multi_layer_neighbor_sampler(s, n, &e, seeds, 4, true, 0, "");
  ASSERT_FALSE(e.empty());
  for (const edge_id& x : e) EXPECT_TRUE(edges.count(x)) << x.start_id << " -> " << x.end_id;
}

// Every call draws afresh: two calls without a base seed differ, one base seed repeats its lists,
// and another base seed gives others.
TEST(Sampling, EveryCallDrawsAfresh) {
  sampling_graph f;
  neighbor_sampler sampler(f.t.g);
  const u32s seeds{f.id[0], f.id[5]};
  for (bool replace : {false, true}) {
    u32s s1, n1, s2, n2, s3, n3;
    sampler.multi_layer_neighbor_sampler(s1, n1, nullptr, seeds, 10, replace, 0, "");
    sampler.multi_layer_neighbor_sampler(s2, n2, nullptr, seeds, 10, replace, 0, "");
    EXPECT_EQ(s1, s2) << replace;
    EXPECT_NE(n1, n2) << "two calls drew the same sample " << replace;
    sampler.multi_layer_neighbor_sampler(s1, n1, nullptr, seeds, 10, replace, 0, "", 7);
    sampler.multi_layer_neighbor_sampler(s2, n2, nullptr, seeds, 10, replace, 0, "", 7);
    sampler.multi_layer_neighbor_sampler(s3, n3, nullptr, seeds, 10, replace, 0, "", 8);
    EXPECT_EQ(n1, n2) << replace;
    EXPECT_NE(n1, n3) << replace;
  }
}

// Over many calls (base seeds 1, 2, ...) every in-edge of a seed is drawn equally often: the hub
// (the swap map), a node of in-degree 5 (the whole shuffle) and three parallel edges from one
// neighbour, without and with replacement.
TEST(Sampling, EveryInEdgeIsDrawnEquallyOften) {
  sampling_graph f;
  neighbor_sampler sampler(f.t.g);
  struct row {
    uint32_t seed, degree, fanout;
    bool replace;
    uint32_t calls;
  };
  for (const row& r : {row{f.id[0], 300, 10, false, 3000}, row{f.id[0], 300, 10, true, 3000},
                       row{f.id[5], 5, 2, false, 2000}, row{f.id[6], 3, 1, true, 3000}}) {
    std::map<sample, double> drawn;
    for (uint32_t c = 1; c <= r.calls; ++c) {
      u32s s, n;
      std::vector<edge_id> e;
      sampler.multi_layer_neighbor_sampler(s, n, &e, {r.seed}, r.fanout, r.replace, 0, "", c);
      for (const sample& x : as_multiset(s, n, e)) drawn[x] += 1;
    }
    ASSERT_EQ(drawn.size(), r.degree) << "every in-edge is drawn at some time";
    std::vector<double> counts;
    for (const auto& [edge, count] : drawn) counts.push_back(count);
    EXPECT_LT(chi_square(counts, std::vector<double>(r.degree, 1.0 / r.degree)), chi_square_critical(r.degree - 1))
        << "seed " << r.seed << " fan-out " << r.fanout << " " << r.replace;
  }
}

// Two seeds of equal in-degree from the same eight neighbours, one sampled edge each per call:
// which neighbour one draws says nothing about the other's (independence of the 8 x 8 table).
TEST(Sampling, SeedsOfEqualInDegreeDrawIndependently) {
  algo_graph t;
  const u32s id = t.nodes("A", 10);
  for (uint32_t k = 2; k < 10; ++k) {
    t.edge("E", id[k], id[0]);
    t.edge("E", id[k], id[1]);
  }
  neighbor_sampler sampler(t.g);
  constexpr uint32_t kCalls = 4000;
  std::vector<std::vector<double>> table(8, std::vector<double>(8, 0.0));
  uint32_t same = 0;
  for (uint32_t c = 1; c <= kCalls; ++c) {
    u32s s, n;
    sampler.multi_layer_neighbor_sampler(s, n, nullptr, {id[0], id[1]}, 1, false, 0, "", c);
    ASSERT_EQ(s, (u32s{id[0], id[1]}));
    table[std::find(id.begin(), id.end(), n[0]) - id.begin() - 2][std::find(id.begin(), id.end(), n[1]) - id.begin() - 2] += 1;
    same += n[0] == n[1];
  }
  // Pearson's test of independence against the product of the margins: (8 - 1)^2 degrees.
  std::vector<double> rows(8, 0.0), cols(8, 0.0), observed, expected;
  for (size_t a = 0; a < 8; ++a)
    for (size_t b = 0; b < 8; ++b) rows[a] += table[a][b], cols[b] += table[a][b];
  for (size_t a = 0; a < 8; ++a)
    for (size_t b = 0; b < 8; ++b) {
      observed.push_back(table[a][b]);
      expected.push_back(rows[a] * cols[b] / (double(kCalls) * kCalls));
    }
  EXPECT_LT(chi_square(observed, expected), chi_square_critical(49));
  // About one call in eight draws the same neighbour for both (mean 500, deviation about 21).
  EXPECT_GT(same, 400u);
  EXPECT_LT(same, 600u);
}

}  // namespace
}  // namespace vorn::test::sampling_test
