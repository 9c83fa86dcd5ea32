// Louvain and the triangle count on a generated power-law graph, each against a plain serial
// implementation over a std::vector CSR of the same edges.
//
// The edge list is a Chung-Lu graph (expected degree of node i proportional to (i+1)^-0.5, node ids
// shuffled, fixed seed), M edges over N nodes, self-loops and parallel edges kept, written straight
// into a graph's record tables. Measured in the same run:
//   louvain            the graph's Louvain, unweighted, 10 passes and 10 levels, all workers
//   louvain_serial     the plain serial Louvain over the CSR (every edge listed at both ends), same
//                      node order
//   triangles_2        the graph's triangle count on 2 workers
//   triangles_all      the same on all workers
//   triangles_serial   the serial sorted-intersection count over the CSR
// The graph's adjacency view is built before the clock starts (it is kept with the graph and
// shared by every algorithm call until the next write). The summary prints each time, the ratio to
// its baseline, the modularity both Louvain runs reach and the triangle counts (which must agree).
//
// Sizes: 100,000 nodes and 1,000,000 edges by default, 1,000,000 and 10,000,000 with --full or
// VORN_BENCH_FULL=1; VORN_BENCH_NODES / VORN_BENCH_EDGES set them.
#include <benchmark/benchmark.h>

#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/info.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "graph/algorithms/community/louvain.h"
#include "graph/algorithms/community/louvain_serial.h"
#include "graph/algorithms/community/triangle_count.h"
#include "graph/inmem-db/src/v2/kernels/adjacency_view.h"
#include "graph/inmem-db/src/v2/store/adjacency_cache.h"
#include "graph/inmem-db/src/v2/store/graph_db.h"

namespace {

namespace vg = vorn::graph;
using vg::memdb::v2::graph_db;
using vorn::bench::env_u64;
using vorn::bench::results;
using vorn::bench::timed;

bool g_full = false;

struct world {
  uint32_t n = 0;
  std::vector<uint32_t> src, dst;
  std::vector<uint64_t> offsets;  // the undirected CSR: every edge at both ends
  std::vector<uint32_t> adj;
  std::unique_ptr<vorn::bench::edge_list_graph> built;
  std::shared_ptr<graph_db> graph;
  vg::memdb::v2::kernels::adjacency_view_ref view;

  world() {
    n = static_cast<uint32_t>(env_u64("VORN_BENCH_NODES", g_full ? 1000000 : 100000));
    const uint64_t m = env_u64("VORN_BENCH_EDGES", g_full ? 10000000 : 1000000);
    vorn::bench::power_law_edges(n, m, 42, src, dst);
    // The CSR of the baselines.
    offsets.assign(size_t{n} + 1, 0);
    for (uint64_t k = 0; k < m; ++k) {
      ++offsets[src[k] + 1];
      ++offsets[dst[k] + 1];
    }
    for (uint32_t i = 0; i < n; ++i) offsets[i + 1] += offsets[i];
    adj.resize(2 * m);
    std::vector<uint64_t> fill(offsets.begin(), offsets.end() - 1);
    for (uint64_t k = 0; k < m; ++k) {
      adj[fill[src[k]]++] = dst[k];
      adj[fill[dst[k]]++] = src[k];
    }
    build_graph();
  }
  ~world() {
    view = {};
    graph.reset();
    built.reset();
  }

  // The edges go straight into the record tables (the algorithms read nothing else).
  void build_graph() {
    built = std::make_unique<vorn::bench::edge_list_graph>("algorithms", n, src, dst);
    graph = built->graph;
    view = vg::memdb::v2::adjacency_view_of(*graph);
  }
};

world& w() {
  static world instance;
  return instance;
}

std::vector<uint32_t> g_labels, g_serial_labels;
uint64_t g_triangles = 0, g_serial_triangles = 0;

void BM_louvain(benchmark::State& state) {
  world& x = w();
  timed(state, "louvain", [&] {
    std::vector<vg::node_score<uint32_t>> result;
    int count = 0;
    if (vg::algorithms::community::louvain().compute(x.graph.get(), "", "", result, count, 10, 10,
                                                     static_cast<uint32_t>(tbb::info::default_concurrency())) != vg::S_OK)
      state.SkipWithError("louvain failed");
    g_labels.resize(result.size());
    for (const auto& r : result) g_labels[r.id] = r.score;
  });
}

void BM_louvain_serial(benchmark::State& state) {
  world& x = w();
  timed(state, "louvain_serial",
        [&] { g_serial_labels = vg::algorithms::community::louvain_serial(x.offsets, x.adj, 10, 10); });
}

void BM_triangles(benchmark::State& state) {
  world& x = w();
  const int workers = static_cast<int>(state.range(0));
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism,
                            workers > 0 ? workers : tbb::info::default_concurrency());
  timed(state, workers > 0 ? "triangles_" + std::to_string(workers) : std::string("triangles_all"), [&] {
    if (vg::algorithms::community::triangle_count(x.graph.get()).query({}, {}, g_triangles) != vg::S_OK)
      state.SkipWithError("triangle count failed");
  });
}

void BM_triangles_serial(benchmark::State& state) {
  world& x = w();
  timed(state, "triangles_serial",
        [&] { g_serial_triangles = vg::algorithms::community::count_triangles_serial(x.offsets, x.adj); });
}

BENCHMARK(BM_louvain)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_louvain_serial)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_triangles)->Arg(2)->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_triangles_serial)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void summary() {
  world& x = w();
  auto& r = results();
  const auto ratio = [&](const char* a, const char* b) { return r[b] > 0 ? r[a] / r[b] : 0.0; };
  std::printf("\npower-law graph: %u nodes, %zu edges, %d workers\n", x.n, x.src.size(),
              tbb::info::default_concurrency());
  std::printf("louvain           %9.1f ms   %5.2fx the serial baseline (goal: within 2x)\n", r["louvain"] * 1e3,
              ratio("louvain", "louvain_serial"));
  std::printf("louvain_serial    %9.1f ms\n", r["louvain_serial"] * 1e3);
  std::printf("  modularity      %.4f (graph), %.4f (baseline)\n",
              vg::algorithms::community::modularity_serial(x.offsets, x.adj, g_labels),
              vg::algorithms::community::modularity_serial(x.offsets, x.adj, g_serial_labels));
  std::printf("triangles_2       %9.1f ms   %5.2fx the serial baseline (goal: at most 1x)\n", r["triangles_2"] * 1e3,
              ratio("triangles_2", "triangles_serial"));
  std::printf("triangles_all     %9.1f ms   %5.2fx\n", r["triangles_all"] * 1e3, ratio("triangles_all", "triangles_serial"));
  std::printf("triangles_serial  %9.1f ms\n", r["triangles_serial"] * 1e3);
  std::printf("  triangles       %llu (graph), %llu (baseline)%s\n", static_cast<unsigned long long>(g_triangles),
              static_cast<unsigned long long>(g_serial_triangles),
              g_triangles == g_serial_triangles ? "" : "   MISMATCH");
}

}  // namespace

int main(int argc, char** argv) { return vorn::bench::run_benchmarks(argc, argv, g_full, summary); }
