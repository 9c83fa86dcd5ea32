// In-neighbour sampling for mini-batch training on a generated power-law graph, against a plain
// baseline in the same run.
//
// The graph is a Chung-Lu edge list (bench_util.h), N nodes and M edges, written straight into a
// graph's record tables; its adjacency view is built before the clock starts (it is kept with the
// graph until the next write). S seeds drawn uniformly from the node ids. For fan-out 10 and 25,
// without and with replacement:
//   sampler    the handler's sampler (neighbor_sampler, all workers): seed and sampled in-neighbour
//              of every drawn edge
//   baseline   the same parallel loop over the seeds (per-worker buffers, concatenated): for each
//              seed one std::minstd_rand (default state) and std::sample over the seed's in-records
//              as the view lists them; with replacement, fan-out draws of
//              std::uniform_int_distribution over them
// The summary prints sampled edges per second of both (the median of 7 timed calls) and their ratio (goal: the sampler at least
// 0.8x the baseline's rate) and checks that both drew the same number of edges.
//
// Sizes: 1,000,000 nodes, 10,000,000 edges and 100,000 seeds; VORN_BENCH_NODES, VORN_BENCH_EDGES
// and VORN_BENCH_SEEDS set them.
#include <benchmark/benchmark.h>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/enumerable_thread_specific.h>
#include <oneapi/tbb/info.h>
#include <oneapi/tbb/parallel_for.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "gnn/cpp/db_impl/src/neighbor_sampler.h"
#include "graph/inmem-db/src/v2/kernels/adjacency_view.h"
#include "graph/inmem-db/src/v2/store/adjacency_cache.h"

namespace {

namespace vg = vorn::graph;
namespace kernels = vg::memdb::v2::kernels;
using vorn::bench::env_u64;
using vorn::bench::median;
using vorn::bench::results;
using vorn::bench::timed;

bool g_full = false;

struct world {
  uint32_t n = 0;
  std::vector<uint32_t> seeds;
  std::unique_ptr<vorn::bench::edge_list_graph> g;
  std::shared_ptr<vg::memdb::graph_data_interface2> graph;
  kernels::adjacency_view_ref view;

  world() {
    n = static_cast<uint32_t>(env_u64("VORN_BENCH_NODES", 1000000));
    const uint64_t m = env_u64("VORN_BENCH_EDGES", 10000000);
    std::vector<uint32_t> src, dst;
    vorn::bench::power_law_edges(n, m, 7, src, dst);
    g = std::make_unique<vorn::bench::edge_list_graph>("sampling", n, src, dst);
    graph = g->graph;
    view = vg::memdb::v2::adjacency_view_of(*graph);
    vorn::bench::rng r{99};
    seeds.resize(env_u64("VORN_BENCH_SEEDS", 100000));
    for (auto& s : seeds) s = static_cast<uint32_t>(r.next() % n);
  }
  ~world() {
    view = {};
    graph.reset();
  }
};

world& w() {
  static world instance;
  return instance;
}

std::string label(const char* what, uint32_t fanout, bool replace) {
  return std::string(what) + "_" + std::to_string(fanout) + (replace ? "_replace" : "");
}

std::map<std::string, size_t>& drawn() {
  static std::map<std::string, size_t> d;
  return d;
}
std::map<std::string, std::vector<double>>& seconds() {
  static std::map<std::string, std::vector<double>> d;
  return d;
}

// The baseline's loop: the sampler's parallel shape with the library's own draw per seed.
void baseline_sample(const kernels::adjacency_view& v, const std::vector<uint32_t>& seeds, uint32_t fanout,
                     bool replace, std::vector<uint32_t>& seed_out, std::vector<uint32_t>& neighbour_out) {
  struct worker_out {
    std::vector<uint32_t> seeds, neighbours;
  };
  tbb::enumerable_thread_specific<worker_out> local;
  tbb::parallel_for(tbb::blocked_range<size_t>(0, seeds.size(), 16), [&](const tbb::blocked_range<size_t>& r) {
    worker_out& out = local.local();
    for (size_t i = r.begin(); i < r.end(); ++i) {
      const uint32_t s = seeds[i];
      const auto in = v.neighbours(kernels::side_in, s);
      if (in.empty()) continue;
      std::minstd_rand engine;
      const size_t before = out.neighbours.size();
      if (replace) {
        std::uniform_int_distribution<size_t> pick(0, in.size() - 1);
        for (uint32_t k = 0; k < fanout; ++k) out.neighbours.push_back(in[pick(engine)]);
      } else {
        std::sample(in.begin(), in.end(), std::back_inserter(out.neighbours), fanout, engine);
      }
      out.seeds.insert(out.seeds.end(), out.neighbours.size() - before, s);
    }
  });
  size_t total = 0;
  for (const worker_out& o : local) total += o.seeds.size();
  seed_out.resize(total);
  neighbour_out.resize(total);
  size_t at = 0;
  for (const worker_out& o : local) {
    std::memcpy(seed_out.data() + at, o.seeds.data(), o.seeds.size() * sizeof(uint32_t));
    std::memcpy(neighbour_out.data() + at, o.neighbours.data(), o.neighbours.size() * sizeof(uint32_t));
    at += o.seeds.size();
  }
}

// One case: range(0) the fan-out, range(1) with replacement, range(2) 0 the sampler, 1 the baseline.
// Each repetition times one call; the summary takes the median of the repetitions.
void BM_sample(benchmark::State& state) {
  world& x = w();
  const auto fanout = static_cast<uint32_t>(state.range(0));
  const bool replace = state.range(1) != 0;
  const bool baseline = state.range(2) != 0;
  std::vector<uint32_t> seed_out, neighbour_out;
  const std::string name = label(baseline ? "baseline" : "sampler", fanout, replace);
  timed(state, name, [&] {
    if (baseline)
      baseline_sample(*x.view, x.seeds, fanout, replace, seed_out, neighbour_out);
    else
      vorn::gnn::db_impl::neighbor_sampler(x.graph).multi_layer_neighbor_sampler(seed_out, neighbour_out, nullptr,
                                                                                 x.seeds, fanout, replace, 0.0f, "");
  });
  drawn()[name] = seed_out.size();
  seconds()[name].push_back(results()[name]);
}

void cases(benchmark::internal::Benchmark* b) {
  for (int64_t replace : {0, 1})
    for (int64_t fanout : {10, 25})
      for (int64_t baseline : {0, 1}) b->Args({fanout, replace, baseline});
}

BENCHMARK(BM_sample)->Apply(cases)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(7);

void summary() {
  world& x = w();
  std::printf("\npower-law graph: %u nodes, %llu edges, %zu seeds, %d workers\n", x.n,
              static_cast<unsigned long long>(x.view->entry_count(kernels::side_in)), x.seeds.size(),
              tbb::info::default_concurrency());
  std::printf("%-22s %14s %14s %8s\n", "case", "sampler e/s", "baseline e/s", "ratio");
  for (bool replace : {false, true})
    for (uint32_t fanout : {10u, 25u}) {
      const std::string a = label("sampler", fanout, replace), b = label("baseline", fanout, replace);
      const double ta = median(seconds()[a]), tb = median(seconds()[b]);
      const double ea = ta > 0 ? drawn()[a] / ta : 0, eb = tb > 0 ? drawn()[b] / tb : 0;
      std::printf("fan-out %2u %-12s %14.3e %14.3e %7.2fx%s\n", fanout, replace ? "replace" : "no replace", ea, eb,
                  eb > 0 ? ea / eb : 0.0, drawn()[a] == drawn()[b] ? "" : "   EDGE COUNTS DIFFER");
    }
  std::printf("(goal: the sampler at least 0.8x the baseline's rate)\n");
}

}  // namespace

int main(int argc, char** argv) { return vorn::bench::run_benchmarks(argc, argv, g_full, summary); }
