// What the graph benchmarks share: sizes from the environment, a small deterministic generator, and
// a main that takes --full (or VORN_BENCH_FULL=1) and prints the benchmark's summary after the run.
// With VORN_BENCH_ARMED_CLOCK=1 the benchmarks run as one request whose query clock is armed (an
// hour), so the work that polls the clock reads it, as it does for a host that arms it.
#pragma once
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/kernel/src/db_time.h"
#include "bedrock/records/status.h"
#include "graph/inmem-db/src/v2/store/graph_db.h"
#include "graph/inmem-db/src/v2/store/graph_db_rel_manager.h"

namespace vorn::bench {

// Stops the benchmark when a step fails: figures over a graph that was not built, or over calls
// that were refused, are meaningless.
inline void must(vorn::graph::STATUS_ENUM s, const char* what) {
  if (s == vorn::graph::S_OK) return;
  std::fprintf(stderr, "benchmark step failed: %s: status %d\n", what, static_cast<int>(s));
  std::exit(1);
}

// A fresh directory under $TMPDIR (or /tmp), a storage manager over it and its store "bench",
// holding the graph settings record a graph object reads (node and edge slot bytes). A benchmark
// drops its graph before this goes; the manager closes before the directory is removed.
struct scratch_store {
  std::filesystem::path dir;
  std::unique_ptr<vorn::graph::storage::storage_manager2> mgr;

  scratch_store(const std::string& tag, uint16_t node_slot, uint16_t edge_slot) {
    const char* tmp = std::getenv("TMPDIR");
    dir = std::filesystem::path(tmp && *tmp ? tmp : "/tmp") / ("vorn-bench-" + tag + "-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    std::string d = dir.string();
    mgr.reset(vorn::graph::storage::get_storage_manager2(&d, vorn::graph::storage::RW));
    std::vector<char> rec(264, 0);
    rec[4] = static_cast<char>(node_slot);
    rec[6] = static_cast<char>(edge_slot);
    must(store().put_record("memdb.graph.config", rec.size(), rec.data()), "graph settings");
  }
  ~scratch_store() {
    mgr.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  scratch_store(const scratch_store&) = delete;
  scratch_store& operator=(const scratch_store&) = delete;
  vorn::graph::storage::storage_interface2& store() const { return mgr->get_storage("bench"); }
};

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

// The median of a row's runs: the middle one of an odd count, the mean of the middle two of an
// even count; 0 for none.
inline double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t h = v.size() / 2;
  return v.size() % 2 ? v[h] : (v[h - 1] + v[h]) / 2;
}

// Mean seconds per iteration of each timed benchmark by name, for the summary printed after the run.
inline std::map<std::string, double>& results() {
  static std::map<std::string, double> r;
  return r;
}

// Seconds of every timed iteration by name, in order (the first of a process often differs: memory
// it touches first costs more).
inline std::map<std::string, std::vector<double>>& iteration_times() {
  static std::map<std::string, std::vector<double>> r;
  return r;
}

// Times body once per iteration (setup runs outside the clock), hands the time to the benchmark as
// its manual iteration time and records the mean in results()[name] and each time in
// iteration_times()[name]. A body that returns a double reports its own seconds instead (work timed
// inside another process). Returns the iterations.
template <class Setup, class Body>
int timed(benchmark::State& state, const std::string& name, Setup&& setup, Body&& body) {
  double total = 0;
  int iters = 0;
  auto& each = iteration_times()[name];
  each.clear();
  for (auto _ : state) {
    setup();
    double s;
    if constexpr (std::is_same_v<std::invoke_result_t<Body&>, double>) {
      s = body();
    } else {
      const auto t0 = std::chrono::steady_clock::now();
      body();
      s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    state.SetIterationTime(s);
    each.push_back(s);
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

// Sizes both relation tables to `out_deg.size()` rows and reserves each row's room for its degree,
// so the generators below append edge records without regrowing rows.
inline void reserve_relation_rows(vorn::graph::memdb::v2::graph_db_rel_manager& rm, const std::vector<uint32_t>& out_deg,
                                  const std::vector<uint32_t>& in_deg) {
  const uint32_t w = rm.edge_width();
  rm.rel_table.rows.resize(out_deg.size());
  rm.rel_rev_table.rows.resize(out_deg.size());
  for (size_t i = 0; i < out_deg.size(); ++i) {
    rm.rel_table.rows[i].reserve(size_t{out_deg[i]} * w);
    rm.rel_rev_table.rows[i].reserve(size_t{in_deg[i]} * w);
  }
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
  reserve_relation_rows(rm, out_deg, in_deg);
  const uint32_t w = rm.edge_width();
  std::vector<uint8_t> slot(w - 7);
  for (uint64_t e = 0; e < edges; ++e) {
    for (auto& b : slot) b = static_cast<uint8_t>(e);
    rm.append_edge(src[e], dst[e], static_cast<uint8_t>(e % edge_types), static_cast<uint16_t>(e & 0x7fff),
                   slot.data());
  }
  rm.all_node_size = nodes;
  rm.all_edge_size = edges;
}

// An undirected Kronecker (R-MAT) graph as the GAP benchmark suite generates it: each edge picks one
// quadrant of the adjacency matrix per bit of the id (A = 0.57, B = C = 0.19, D = 0.05), and the ids
// are then relabelled by a fixed random permutation so that the high-degree nodes are not the small
// ids. Ids of the power of two at or above n that fall outside [0, n) are redrawn. Each undirected
// edge is kept once (as first drawn, start and end as drawn), self-loops and duplicates dropped.
//   edges == 0: 16 n edges are drawn (GAP's degree 16) and whatever survives is kept, ascending by
//               (smaller end, larger end);
//   edges > 0:  edges are drawn until exactly that many distinct ones are held, in drawing order.
struct kronecker_graph {
  uint32_t n = 0;
  std::vector<std::pair<uint32_t, uint32_t>> edges;
};

inline kronecker_graph kronecker(uint32_t n, uint64_t edges, uint64_t seed = 27491095) {
  kronecker_graph g;
  g.n = n;
  if (n < 2) return g;
  uint32_t scale = 0;
  while ((uint64_t{1} << scale) < n) ++scale;
  const uint64_t side = uint64_t{1} << scale;
  rng r{seed};
  std::vector<uint32_t> perm(side);
  for (uint64_t i = 0; i < side; ++i) perm[i] = static_cast<uint32_t>(i);
  for (uint64_t i = side; i > 1; --i) std::swap(perm[i - 1], perm[r.next() % i]);
  const auto draw = [&]() -> std::pair<uint32_t, uint32_t> {
    for (;;) {
      uint64_t u = 0, v = 0;
      for (uint32_t bit = 0; bit < scale; ++bit) {
        const double p = r.unit();
        const uint64_t ub = p >= 0.57 + 0.19 ? 1 : 0;                        // C or D: lower half
        const uint64_t vb = (p >= 0.57 && p < 0.57 + 0.19) || p >= 0.95 ? 1 : 0;  // B or D: right half
        u = (u << 1) | ub;
        v = (v << 1) | vb;
      }
      const uint32_t a = perm[u], b = perm[v];
      if (a < n && b < n) return {a, b};
    }
  };
  const auto key = [](uint32_t a, uint32_t b) { return (uint64_t{std::min(a, b)} << 32) | std::max(a, b); };
  if (edges == 0) {
    std::vector<uint64_t> keys;
    keys.reserve(uint64_t{16} * n);
    for (uint64_t k = 0; k < uint64_t{16} * n; ++k) {
      const auto [a, b] = draw();
      if (a != b) keys.push_back(key(a, b));
    }
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    g.edges.reserve(keys.size());
    for (const uint64_t k : keys) g.edges.emplace_back(static_cast<uint32_t>(k >> 32), static_cast<uint32_t>(k));
    return g;
  }
  std::unordered_set<uint64_t> seen;
  seen.reserve(edges * 2);
  g.edges.reserve(edges);
  while (g.edges.size() < edges) {
    const auto [a, b] = draw();
    if (a != b && seen.insert(key(a, b)).second) g.edges.emplace_back(a, b);
  }
  return g;
}

// A Chung-Lu power-law edge list: m edges over n nodes, both ends drawn with probability
// proportional to (i + 1)^-0.5 over shuffled node ids, self-loops and parallel edges kept.
inline void power_law_edges(uint32_t n, uint64_t m, uint64_t seed, std::vector<uint32_t>& src,
                            std::vector<uint32_t>& dst) {
  std::vector<double> cum(n);
  double total = 0;
  for (uint32_t i = 0; i < n; ++i) cum[i] = (total += 1.0 / std::sqrt(i + 1.0));
  std::vector<uint32_t> perm(n);
  for (uint32_t i = 0; i < n; ++i) perm[i] = i;
  rng r{seed};
  for (uint32_t i = n; i > 1; --i) std::swap(perm[i - 1], perm[r.next() % i]);
  const auto draw = [&] {
    return perm[static_cast<size_t>(std::lower_bound(cum.begin(), cum.end(), r.unit() * total) - cum.begin())];
  };
  src.resize(m);
  dst.resize(m);
  for (uint64_t k = 0; k < m; ++k) {
    src[k] = draw();
    dst[k] = draw();
  }
}

// A graph of one node type and one edge type holding the given edges in its record tables (no
// storage rows), in a directory of its own that goes with it.
class edge_list_graph {
 public:
  edge_list_graph(const std::string& tag, uint32_t n, const std::vector<uint32_t>& src,
                  const std::vector<uint32_t>& dst) {
    const char* tmp = std::getenv("TMPDIR");
    dir_ = std::filesystem::path(tmp && *tmp ? tmp : "/tmp") / ("vorn-bench-" + tag + "-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    const std::string d = dir_.string();
    mgr_ = vorn::graph::storage::get_storage_manager2(&d, vorn::graph::storage::RW);
    vorn::graph::graph_info_s info;
    info.node_slot_type = 8;
    info.edge_slot_type = 8;
    info.db_name = "bench";
    graph = std::make_shared<vorn::graph::memdb::v2::graph_db>(info, mgr_->get_storage("bench"), nullptr);
    auto& rm = graph->rel_manager;
    rm.all_node_i.resize(n);
    for (uint32_t i = 0; i < n; ++i) rm.all_node_i.record(i)[0] = 0;
    std::vector<uint32_t> out_deg(n, 0), in_deg(n, 0);
    for (size_t k = 0; k < src.size(); ++k) {
      ++out_deg[src[k]];
      ++in_deg[dst[k]];
    }
    rm.rel_table.rows.resize(n);
    rm.rel_rev_table.rows.resize(n);
    const uint32_t w = rm.edge_width();
    for (uint32_t i = 0; i < n; ++i) {
      rm.rel_table.rows[i].reserve(size_t{out_deg[i]} * w);
      rm.rel_rev_table.rows[i].reserve(size_t{in_deg[i]} * w);
    }
    for (size_t k = 0; k < src.size(); ++k)
      rm.append_edge(src[k], dst[k], 0, static_cast<uint16_t>(k & 0x7fff), nullptr);
    rm.all_node_size = n;
    rm.all_edge_size = src.size();
  }
  ~edge_list_graph() {
    graph.reset();
    delete mgr_;
    std::filesystem::remove_all(dir_);
  }
  edge_list_graph(const edge_list_graph&) = delete;
  edge_list_graph& operator=(const edge_list_graph&) = delete;

  std::shared_ptr<vorn::graph::memdb::v2::graph_db> graph;

 private:
  std::filesystem::path dir_;
  vorn::graph::storage::storage_manager2* mgr_ = nullptr;
};

// Arms the calling thread's query clock for an hour when VORN_BENCH_ARMED_CLOCK=1.
inline void arm_clock_if_asked() {
  if (const char* a = std::getenv("VORN_BENCH_ARMED_CLOCK"); a && *a == '1') {
    vorn::graph::db_time::thread_timeout_ms = 3600e3;
    vorn::graph::db_time::thread_start = vorn::graph::db_time::get_now();
    std::printf("query clock armed\n");
  }
}

// Sets full from --full or VORN_BENCH_FULL=1, runs the registered benchmarks, then summary.
inline int run_benchmarks(int argc, char** argv, bool& full, const std::function<void()>& summary) {
  arm_clock_if_asked();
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
