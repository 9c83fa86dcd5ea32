// Triangle count and local clustering coefficient: the documented cases as a table, type
// restrictions, and random multigraphs against the serial verifiers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <random>
#include <set>
#include <tuple>

#include <oneapi/tbb/task_arena.h>

#include "graph/algorithms/community/local_clustering_coefficient.h"
#include "graph/algorithms/community/neighbour_lists.h"
#include "graph/algorithms/community/triangle_count.h"
#include "graph/algorithms/base/graph_access.h"
#include "graph/algorithms/base/request_clock.h"
#include "tests/support/algo_graph.h"
#include "tests/support/request_limits.h"

namespace vorn::test::triangles_test {
namespace {

using algorithms::community::local_clustering_coefficient;
using algorithms::community::triangle_count;
using edges_t = std::vector<std::pair<uint32_t, uint32_t>>;

uint64_t triangles_of(algo_graph& t, const names& node_types = {}, const names& edge_types = {}) {
  uint64_t count = 99;
  EXPECT_EQ(triangle_count(t.g.get()).query(node_types, edge_types, count), S_OK);
  return count;
}

std::map<uint32_t, double> clustering_of(algo_graph& t, const names& node_types = {}, const names& edge_types = {},
                                         int top_k = 0) {
  std::map<uint32_t, double> out;
  EXPECT_EQ(local_clustering_coefficient(t.g.get()).query(node_types, edge_types, top_k, out), S_OK);
  return out;
}

TEST(Triangles, DocumentedCases) {
  struct row {
    const char* name;
    uint32_t n;
    edges_t edges;
    uint64_t count;
    std::vector<double> coefficients;
  };
  const std::vector<row> rows = {
      {"no edges", 3, {}, 0, {0, 0, 0}},
      {"one triangle", 3, {{0, 1}, {1, 2}, {0, 2}}, 1, {1, 1, 1}},
      {"a directed cycle", 3, {{0, 1}, {1, 2}, {2, 0}}, 1, {1, 1, 1}},
      {"every pair both ways", 3, {{0, 1}, {1, 0}, {1, 2}, {2, 1}, {0, 2}, {2, 0}}, 8, {1, 1, 1}},
      {"one pair doubled", 3, {{0, 1}, {1, 0}, {1, 2}, {0, 2}}, 2, {1, 1, 1}},
      {"a self-loop changes nothing", 3, {{0, 1}, {1, 2}, {0, 2}, {1, 1}}, 1, {1, 1, 1}},
      // Node 0's neighbours 1, 2, 3: only 1 and 2 joined.
      {"one of three pairs joined", 4, {{0, 1}, {0, 2}, {0, 3}, {1, 2}}, 1, {1.0 / 3, 1, 1, 0}},
      {"a star", 4, {{0, 1}, {0, 2}, {0, 3}}, 0, {0, 0, 0, 0}},
  };
  for (const row& r : rows) {
    algo_graph t;
    const auto ids = t.build(r.n, r.edges);
    EXPECT_EQ(triangles_of(t), r.count) << r.name;
    const auto c = clustering_of(t);
    ASSERT_EQ(c.size(), r.n) << r.name;
    for (uint32_t i = 0; i < r.n; ++i) EXPECT_DOUBLE_EQ(c.at(ids[i]), r.coefficients[i]) << r.name << " node " << i;
  }
}

// The algorithm interface answers an int: a count beyond INT32_MAX is reported as INT32_MAX, not
// its low 32 bits. Parallel edges weigh by their product, so three nodes with about 1,290 edges per
// pair reach 2^31: 1290^3 = 2,146,689,000 fits, 1290 x 1290 x 1291 = 2,148,353,100 does not (its
// low 32 bits read as int would be negative).
TEST(Triangles, CountBeyondTheIntResultSaturates) {
  struct row {
    uint32_t xy, yz, xz;
    uint64_t exact;
    int reported;
  };
  for (const row& r : {row{1290, 1290, 1290, 2146689000ull, 2146689000},
                       row{1290, 1290, 1291, 2148353100ull, std::numeric_limits<int>::max()},
                       row{2000, 2000, 2000, 8000000000ull, std::numeric_limits<int>::max()}}) {
    algo_graph t;
    const auto id = t.nodes("A", 3);
    std::vector<uint32_t> from, to;
    for (const auto& [a, b, k] : {std::tuple{0, 1, r.xy}, std::tuple{1, 2, r.yz}, std::tuple{0, 2, r.xz}})
      for (uint32_t i = 0; i < k; ++i) {
        from.push_back(id[a]);
        to.push_back(id[b]);
      }
    long long added = 0;
    std::vector<edge_id> out;
    ASSERT_EQ(t.g->add_edge("E", from, to, memdb::graph_data_interface2::prop_rows(from.size()), added, out), S_OK);
    ASSERT_EQ(added, static_cast<long long>(from.size()));
    EXPECT_EQ(triangles_of(t), r.exact) << r.xy << " " << r.yz << " " << r.xz;
    int count = 0;
    EXPECT_EQ(t.algo().triangle_count(t.g, {}, {}, count), S_OK);
    EXPECT_EQ(count, r.reported) << r.xy << " " << r.yz << " " << r.xz;
  }
}

TEST(Triangles, TypeRestrictions) {
  algo_graph t;
  const auto a = t.nodes("A", 2);
  const auto b = t.nodes("B", 1);
  t.edge("E", a[0], a[1]);
  t.edge("E", a[1], b[0]);
  t.edge("F", b[0], a[0]);
  EXPECT_EQ(triangles_of(t), 1u);
  EXPECT_EQ(triangles_of(t, {"A"}), 0u) << "a corner of another node type";
  EXPECT_EQ(triangles_of(t, {}, {"E"}), 0u) << "an edge of another type";
  EXPECT_EQ(triangles_of(t, {"A", "B"}, {"E", "F"}), 1u);
  // Clustering over the subgraph the accepted nodes induce: B is no neighbour of A's nodes.
  const auto c = clustering_of(t, {"A"});
  EXPECT_EQ(c.size(), 2u);
  EXPECT_DOUBLE_EQ(c.at(a[0]), 0.0);
  const auto by_edge = clustering_of(t, {}, {"E"});
  EXPECT_DOUBLE_EQ(by_edge.at(a[1]), 0.0) << "the F edge does not join a[1]'s neighbours";

  uint64_t count = 5;
  EXPECT_EQ(triangle_count(t.g.get()).query({"nosuchtype"}, {}, count), S_INVALID_PARAMETER);
  EXPECT_EQ(count, 0u);
  std::map<uint32_t, double> out{{5, 0.9}};
  EXPECT_EQ(local_clustering_coefficient(t.g.get()).query({}, {"nosuchtype"}, 0, out), S_INVALID_PARAMETER);
  EXPECT_EQ(out, (std::map<uint32_t, double>{{5, 0.9}}));
}

TEST(Triangles, TopKAndInsertSemantics) {
  algo_graph t;
  // Coefficients: node 0 1/3, nodes 1 and 2 1.0, node 3 0.
  const auto ids = t.build(4, {{0, 1}, {0, 2}, {0, 3}, {1, 2}});
  std::map<uint32_t, double> out{{ids[1], 0.25}};
  EXPECT_EQ(local_clustering_coefficient(t.g.get()).query({}, {}, 2, out), S_OK);
  // The two highest are nodes 1 and 2 (ties to the smaller id); node 1 keeps its old value.
  EXPECT_EQ(out, (std::map<uint32_t, double>{{ids[1], 0.25}, {ids[2], 1.0}}));
}

// Edges by index, each listed at both ends.
plain_csr csr_of(uint32_t n, const edges_t& edges) {
  std::vector<std::vector<uint32_t>> lists(n);
  for (const auto& [a, b] : edges) {
    lists[a].push_back(b);
    lists[b].push_back(a);
  }
  plain_csr c;
  c.offsets.push_back(0);
  for (const auto& l : lists) {
    c.adj.insert(c.adj.end(), l.begin(), l.end());
    c.offsets.push_back(c.adj.size());
  }
  return c;
}

// Random graphs against the serial verifiers: small multigraphs with parallel, reciprocal and
// self-loop edges, and larger simple graphs with hubs (many blocks of lowest corners), alone and
// with a single repeated pair, which turns every list's multiplicities on.
TEST(Triangles, RandomGraphsAgreeWithTheVerifiers) {
  enum class repeat { any, none, one_parallel, one_reciprocal };
  struct row {
    const char* name;
    uint32_t seed, n, edges;
    repeat kind;
  };
  const std::vector<row> rows = {
      {"multigraph", 1, 60, 400, repeat::any},
      {"multigraph", 2, 60, 400, repeat::any},
      {"multigraph", 3, 60, 400, repeat::any},
      {"simple with hubs", 4, 3000, 20000, repeat::none},
      {"simple, one pair twice", 5, 3000, 20000, repeat::one_parallel},
      {"simple, one pair both ways", 6, 3000, 20000, repeat::one_reciprocal},
  };
  for (const row& r : rows) {
    algo_graph t;
    std::mt19937 rng(r.seed);
    edges_t edges;
    if (r.kind == repeat::any) {
      for (uint32_t i = 0; i < r.edges; ++i) edges.emplace_back(rng() % r.n, rng() % r.n);
    } else {
      // Endpoints drawn toward the small ids, so that a few nodes gather most entries.
      std::set<std::pair<uint32_t, uint32_t>> pairs;
      while (pairs.size() < r.edges) {
        const uint32_t a = rng() % (1 + rng() % r.n), b = rng() % r.n;
        if (a != b && pairs.insert({std::min(a, b), std::max(a, b)}).second) edges.emplace_back(a, b);
      }
      // The repeated pair is the first that lies in a triangle, so that it changes the count.
      std::vector<std::set<uint32_t>> near(r.n);
      for (const auto& [a, b] : edges) {
        near[a].insert(b);
        near[b].insert(a);
      }
      const auto hub_pair = *std::find_if(edges.begin(), edges.end(), [&](const auto& e) {
        return std::any_of(near[e.first].begin(), near[e.first].end(), [&](uint32_t c) { return near[e.second].count(c); });
      });
      if (r.kind == repeat::one_parallel) edges.push_back(hub_pair);
      if (r.kind == repeat::one_reciprocal) edges.emplace_back(hub_pair.second, hub_pair.first);
    }
    t.build(r.n, edges);
    const plain_csr csr = undirected_csr(t.g);
    const uint64_t want = algorithms::community::count_triangles_serial(csr.offsets, csr.adj);
    if (r.kind != repeat::any) {
      EXPECT_GT(want, 100u) << r.name << ": a fixture with triangles to count";
    }
    if (r.kind == repeat::one_parallel || r.kind == repeat::one_reciprocal) {
      const plain_csr once = csr_of(r.n, edges_t(edges.begin(), edges.end() - 1));
      EXPECT_GT(want, algorithms::community::count_triangles_serial(once.offsets, once.adj)) << r.name;
    }
    EXPECT_EQ(triangles_of(t), want) << r.name << " " << r.seed;
    const std::vector<double> expected = algorithms::community::clustering_serial(csr.offsets, csr.adj);
    const auto got = clustering_of(t);
    for (const auto& [id, c] : got) EXPECT_DOUBLE_EQ(c, expected[id]) << r.name << " " << r.seed << " node " << id;
  }
}

// The ranked lists the triangle count builds poll the request's clock: under a deadline already
// behind the request the build stops at its first block, and without one it completes.
TEST(Triangles, RankedListsPollTheClock) {
  algo_graph t;
  t.build(5, {{0, 1}, {1, 2}, {0, 2}, {2, 3}, {3, 4}, {2, 4}});
  const algorithms::graph_access g(t.g.get());
  algorithms::type_filter nodes, edges;
  ASSERT_EQ(g.node_filter({}, nodes), S_OK);
  ASSERT_EQ(g.edge_filter({}, edges), S_OK);
  const auto view = g.view();
  armed_clock behind(-1);
  const algorithms::request_clock clock;
  try {
    (void)algorithms::community::neighbour_lists::ranked(*view, nodes, edges, &clock);
    ADD_FAILURE() << "built past the deadline";
  } catch (const vorn_exception& e) {
    EXPECT_EQ(e.status(), S_SERVER_TIMEOUT);
  }
  const auto lists = algorithms::community::neighbour_lists::ranked(*view, nodes, edges);
  EXPECT_EQ(lists.node_count(), 5u);
}

// The literal definition, brute force over every triple, for the serial verifier itself.
// The coefficients of a large graph under a short time-out: the run stops soon after it, in the
// orientation or in the count. The overshoot allowed is generous for a loaded machine, yet a small
// share of the full run.
TEST(Triangles, ClusteringStopsSoonAfterTheTimeOut) {
  const uint32_t n = 400000;
  std::mt19937 rng(12);
  std::vector<std::vector<uint32_t>> near(n);
  for (uint32_t k = 0; k < 4000000; ++k) {
    const uint32_t a = rng() % n, b = rng() % n;
    if (a == b) continue;
    near[a].push_back(b);
    near[b].push_back(a);
  }
  algorithms::community::neighbour_lists lists;
  lists.begin.assign(size_t{n} + 1, 0);
  lists.length.assign(n, 0);
  lists.accepted.assign(n, 1);
  for (uint32_t u = 0; u < n; ++u) {
    std::sort(near[u].begin(), near[u].end());
    near[u].erase(std::unique(near[u].begin(), near[u].end()), near[u].end());
    lists.length[u] = static_cast<uint32_t>(near[u].size());
    lists.begin[u + 1] = lists.begin[u] + near[u].size();
  }
  lists.ids.resize(lists.begin[n]);
  lists.mult.resize(lists.begin[n]);
  for (uint32_t u = 0; u < n; ++u)
    for (uint32_t i = 0; i < lists.length[u]; ++i) {
      lists.ids[lists.begin[u] + i] = near[u][i];
      lists.mult[lists.begin[u] + i] = 1;
    }
  // One worker: on a crowded machine a worker of a wide pass can be held off the processor for
  // longer than any block takes, and the pass waits for it.
  tbb::task_arena one(1);
  tbb::tick_count t0 = tbb::tick_count::now();
  one.execute([&] { (void)algorithms::community::clustering(lists); });
  const double full = (tbb::tick_count::now() - t0).seconds();
  constexpr double kTimeOut = 0.005;
  armed_clock soon(kTimeOut * 1000);
  const algorithms::request_clock clock;
  t0 = tbb::tick_count::now();
  try {
    one.execute([&] { (void)algorithms::community::clustering(lists, &clock); });
    ADD_FAILURE() << "ran to the end";
  } catch (const vorn_exception& e) {
    EXPECT_EQ(e.status(), S_SERVER_TIMEOUT);
  }
  const double over = (tbb::tick_count::now() - t0).seconds() - kTimeOut;
  std::printf("full run %.1f ms, stopped %.1f ms past a %.0f ms time-out\n", full * 1e3, over * 1e3, kTimeOut * 1e3);
  EXPECT_LT(over, std::max(0.050, full / 8)) << "the full run takes " << full << " s";
}

TEST(Triangles, SerialVerifierMatchesTheDefinition) {
  std::mt19937 rng(5);
  const uint32_t n = 25;
  std::vector<std::vector<uint32_t>> s(n, std::vector<uint32_t>(n, 0));
  std::vector<std::vector<uint32_t>> lists(n);
  for (int i = 0; i < 150; ++i) {
    const uint32_t a = rng() % n, b = rng() % n;
    lists[a].push_back(b);
    lists[b].push_back(a);
    if (a != b) {
      ++s[a][b];
      ++s[b][a];
    }
  }
  uint64_t want = 0;
  for (uint32_t x = 0; x < n; ++x)
    for (uint32_t y = x + 1; y < n; ++y)
      for (uint32_t z = y + 1; z < n; ++z) want += uint64_t{s[x][y]} * s[y][z] * s[x][z];
  std::vector<uint64_t> offsets{0};
  std::vector<uint32_t> adj;
  for (auto& l : lists) {
    adj.insert(adj.end(), l.begin(), l.end());
    offsets.push_back(adj.size());
  }
  EXPECT_EQ(algorithms::community::count_triangles_serial(offsets, adj), want);
}

}  // namespace
}  // namespace vorn::test::triangles_test
