// What the graph benchmarks share: sizes from the environment, a small deterministic generator, and
// a main that takes --full (or VORN_BENCH_FULL=1) and prints the benchmark's summary after the run.
#pragma once
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "common/records/status.h"
#include "graph/inmem-db/src/v2/store/graph_db_rel_manager.h"

namespace vorn::bench {

// Stops the benchmark when a step fails: figures over a graph that was not built, or over calls
// that were refused, are meaningless.
inline void must(vorn::graph::STATUS_ENUM s, const char* what) {
  if (s == vorn::graph::S_OK) return;
  std::fprintf(stderr, "benchmark step failed: %s: status %d\n", what, static_cast<int>(s));
  std::exit(1);
}

// The variable's value as an unsigned number, or fallback when it is unset or empty.
inline uint64_t env_u64(const char* name, uint64_t fallback) {
  const char* v = std::getenv(name);
  return (v && *v) ? std::strtoull(v, nullptr, 10) : fallback;
}

// splitmix64: cheap, deterministic, good enough to shape test graphs.
struct rng {
  uint64_t s;
  uint64_t next() {
    uint64_t z = (s += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
  // Uniform in [0, 1).
  double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
};

// Mean seconds per iteration of each timed benchmark by name, for the summary printed after the run.
inline std::map<std::string, double>& results() {
  static std::map<std::string, double> r;
  return r;
}

// Times body once per iteration (setup runs outside the clock), hands the time to the benchmark as
// its manual iteration time and records the mean in results()[name]. Returns the iterations.
template <class Setup, class Body>
int timed(benchmark::State& state, const std::string& name, Setup&& setup, Body&& body) {
  double total = 0;
  int iters = 0;
  for (auto _ : state) {
    setup();
    const auto t0 = std::chrono::steady_clock::now();
    body();
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.SetIterationTime(s);
    total += s;
    ++iters;
  }
  results()[name] = iters ? total / iters : 0.0;
  return iters;
}
template <class Body>
int timed(benchmark::State& state, const std::string& name, Body&& body) {
  return timed(state, name, [] {}, std::forward<Body>(body));
}

// Writes a generated graph straight into a graph's record tables (no storage rows): node i of type
// i % node_types with random slot bytes; edges of type e % edge_types, a tenth of them starting at
// one of 64 hubs, every thousandth a self-loop, slot bytes from the edge number. Counts kept.
inline void generate_tables(vorn::graph::memdb::v2::graph_db_rel_manager& rm, uint64_t nodes, uint64_t edges,
                            uint8_t node_types, uint8_t edge_types, uint64_t seed) {
  rm.all_node_i.resize(nodes);
  rng r{seed};
  for (uint64_t i = 0; i < nodes; ++i) {
    uint8_t* rec = rm.all_node_i.record(i);
    rec[0] = static_cast<uint8_t>(i % node_types);
    for (uint32_t b = 1; b < rm.node_width(); ++b) rec[b] = static_cast<uint8_t>(r.next());
  }
  std::vector<uint32_t> src(edges), dst(edges), out_deg(nodes, 0), in_deg(nodes, 0);
  for (uint64_t e = 0; e < edges; ++e) {
    src[e] = static_cast<uint32_t>(r.next() % 10 == 0 ? r.next() % 64 : r.next() % nodes);
    dst[e] = static_cast<uint32_t>(e % 1000 == 0 ? src[e] : r.next() % nodes);
    ++out_deg[src[e]];
    ++in_deg[dst[e]];
  }
  const uint32_t w = rm.edge_width();
  rm.rel_table.rows.resize(nodes);
  rm.rel_rev_table.rows.resize(nodes);
  for (uint64_t i = 0; i < nodes; ++i) {
    rm.rel_table.rows[i].reserve(size_t{out_deg[i]} * w);
    rm.rel_rev_table.rows[i].reserve(size_t{in_deg[i]} * w);
  }
  std::vector<uint8_t> slot(w - 7);
  for (uint64_t e = 0; e < edges; ++e) {
    for (auto& b : slot) b = static_cast<uint8_t>(e);
    rm.append_edge(src[e], dst[e], static_cast<uint8_t>(e % edge_types), static_cast<uint16_t>(e & 0x7fff),
                   slot.data());
  }
  rm.all_node_size = nodes;
  rm.all_edge_size = edges;
}

// Sets full from --full or VORN_BENCH_FULL=1, runs the registered benchmarks, then summary.
inline int run_benchmarks(int argc, char** argv, bool& full, const std::function<void()>& summary) {
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--full") == 0) full = true;
    else args.push_back(argv[i]);
  }
  if (const char* f = std::getenv("VORN_BENCH_FULL"); f && *f == '1') full = true;
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  benchmark::RunSpecifiedBenchmarks();
  summary();
  benchmark::Shutdown();
  return 0;
}

}  // namespace vorn::bench
