// Property-column read benchmark.
//
// Measured in the same run:
//   node column (cached)   get_node_i over every node of a type, one cached float32 column, against
//                          memcpy of the same output bytes (one thread, and split over all workers)
//                          and a plain parallel gather of the same values out of the records (no
//                          checks, no plan: the floor of a read from the records);
//   node column (stored)   get_node_i of an uncached int64 column (one batched storage read per
//                          chunk) against one storage point read per node on all workers;
//   edge column (cached)   get_edge_i of a whole edge type (ten out-edges per node), one cached
//                          float32 column, against memcpy of the same output bytes and a plain
//                          serial walk over the out-rows appending the same values.
// Each result is checked once against the serial verifier. A summary with GB/s, values/s and the
// ratios is printed at the end.
//
// VORN_BENCH_THREADS=k runs everything on k workers.
// Sizes: 10,000,000 nodes for the cached node column; 200,000 stored nodes; 10,000,000 edges.
// --full or VORN_BENCH_FULL=1: 1,000,000 stored nodes. VORN_BENCH_NODES, VORN_BENCH_STORED and
// VORN_BENCH_EDGES set them directly.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/info.h>
#include <oneapi/tbb/parallel_for.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "bedrock/storage/storage_interface2.h"
#include "graph/inmem-db/src/v2/columns/column_verifiers.h"
#include "graph/inmem-db/src/v2/store/graph_db.h"

using namespace vorn::graph;
using vorn::graph::memdb::v2::graph_db;

namespace {

bool g_full = false;

uint64_t env_u64(const char* name, uint64_t fallback) {
  const char* v = std::getenv(name);
  return (v && *v) ? std::strtoull(v, nullptr, 10) : fallback;
}

constexpr uint16_t NODE_SLOT = 8;
constexpr uint16_t EDGE_SLOT = 8;

struct bench_graph {
  std::filesystem::path dir;
  storage::storage_manager2* manager = nullptr;
  storage::storage_interface2* store = nullptr;
  std::unique_ptr<graph_db> graph;   // feature and stored nodes
  std::unique_ptr<graph_db> edges_graph;  // edges over their own node table: ten out-edges per node
  uint8_t feat = 0, stored = 0, link = 0;
  std::vector<uint32_t> feat_ids, stored_ids;
  uint64_t edges = 0;
  std::vector<std::string> x{"x"}, n{"n"}, w{"w"};
};

entity_property_i prop(const char* name, EntityPropertyType t, uint16_t slot) {
  entity_property_i p(name, t, slot == NO_SLOT_POS ? -1 : 0);
  p.slot_pos = slot;
  return p;
}

uint8_t make_type(storage::storage_interface2& st, bool node, const std::string& name,
                  const std::vector<entity_property_i>& props) {
  const STATUS_ENUM s = node ? st.create_node_type(name, props, {}) : st.create_edge_type(name, props, {}, false);
  if (s != S_OK) std::abort();
  entity_schema_s got;
  if ((node ? st.get_node_schema(name, got) : st.get_edge_schema(name, got)) != S_OK) std::abort();
  return got.type_i;
}

bench_graph& graph() {
  static bench_graph g = [] {
    bench_graph g;
    const uint64_t nodes = env_u64("VORN_BENCH_NODES", 10'000'000);
    const uint64_t stored = env_u64("VORN_BENCH_STORED", g_full ? 1'000'000 : 200'000);
    const uint64_t edges = env_u64("VORN_BENCH_EDGES", 10'000'000);
    const char* tmp = std::getenv("TMPDIR");
    g.dir = std::filesystem::path(tmp ? tmp : "/tmp") / ("bench-columns-" + std::to_string(::getpid()));
    std::filesystem::remove_all(g.dir);
    std::filesystem::create_directories(g.dir);
    std::string d = g.dir.string();
    g.manager = storage::get_storage_manager2(&d, storage::RW);
    g.store = &g.manager->get_storage("g");
    std::vector<char> rec(264, 0);
    rec[4] = static_cast<char>(NODE_SLOT);
    rec[6] = static_cast<char>(EDGE_SLOT);
    vorn::bench::must(g.store->put_record("memdb.graph.config", rec.size(), rec.data()), "graph settings");
    graph_info_s info;
    info.db_name = "g";
    info.node_slot_type = NODE_SLOT;
    info.edge_slot_type = EDGE_SLOT;
    g.graph = std::make_unique<graph_db>(info, *g.store, nullptr);

    // Stored nodes first (their ids come from storage), in write batches.
    g.stored = make_type(*g.store, true, "stored", {prop("n", Int64, NO_SLOT_POS), prop("c", Float32, 0)});
    {
      const uint32_t width = NODE_SLOT + 1;
      const size_t batch = 10000;
      std::vector<uint8_t> recs(batch * width);
      std::vector<storage::trow> rows;
      std::vector<uint32_t> ids;
      std::vector<STATUS_ENUM> st;
      for (uint64_t base = 0; base < stored; base += batch) {
        const size_t k = std::min<uint64_t>(batch, stored - base);
        rows.assign(k, {});
        for (size_t i = 0; i < k; ++i) rows[i] = {std::to_string(base + i), std::to_string((base + i) * 0.5)};
        std::fill(recs.begin(), recs.end(), 0);
        if (g.store->add_or_update_node_batch("stored", recs.data(), width, rows, ids, st) != S_OK) std::abort();
        for (size_t i = 0; i < k; ++i) {
          recs[i * width] = g.stored;
          if (g.graph->rel_manager.add_node(ids[i], recs.data() + i * width) != S_OK) std::abort();
          g.stored_ids.push_back(ids[i]);
        }
      }
    }

    // Cached feature nodes: records written straight into the table (storage holds only the type).
    g.feat = make_type(*g.store, true, "feat", {prop("x", Float32, 0), prop("y", Int32, 4)});
    auto& table = g.graph->rel_manager.all_node_i;
    const size_t first = table.size();
    table.resize(first + nodes);
    g.graph->rel_manager.rel_table.rows.resize(first + nodes);
    g.graph->rel_manager.rel_rev_table.rows.resize(first + nodes);
    tbb::parallel_for(tbb::blocked_range<size_t>(first, first + nodes), [&](const tbb::blocked_range<size_t>& r) {
      for (size_t id = r.begin(); id < r.end(); ++id) {
        uint8_t* rec = table.record(id);
        rec[0] = g.feat;
        const float v = static_cast<float>(id % 1000) * 0.25f;
        std::memcpy(rec + 1, &v, 4);
      }
    });
    g.feat_ids.resize(nodes);
    for (size_t i = 0; i < nodes; ++i) g.feat_ids[i] = static_cast<uint32_t>(first + i);

    // One edge type over a graph of its own: edges / 10 nodes, ten out-edges each, ends spread.
    g.edges_graph = std::make_unique<graph_db>(info, *g.store, nullptr);
    g.link = make_type(*g.store, false, "link", {prop("w", Float32, 0)});
    g.edges = edges;
    const uint64_t starts = std::max<uint64_t>(1, edges / 10);
    auto& rm = g.edges_graph->rel_manager;
    rm.all_node_i.resize(starts);
    rm.rel_table.rows.resize(starts);
    rm.rel_rev_table.rows.resize(starts);
    for (uint64_t e = 0; e < edges; ++e) {
      const uint32_t s = static_cast<uint32_t>(e / 10);
      const uint32_t t = static_cast<uint32_t>((e * 7919) % starts);
      uint8_t slot[EDGE_SLOT] = {};
      const float v = static_cast<float>(e % 4096) * 0.5f;
      std::memcpy(slot, &v, 4);
      rm.append_edge(s, t, g.link, static_cast<uint16_t>(e % 10), slot);
    }
    return g;
  }();
  return g;
}

std::map<std::string, double>& results() {
  static std::map<std::string, double> r;
  return r;
}

template <class F>
void run(benchmark::State& state, const std::string& name, uint64_t values, uint64_t bytes, F&& body) {
  double total = 0;
  int iters = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    body();
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ++iters;
  }
  results()[name] = total / iters;
  state.counters["values/s"] = benchmark::Counter(double(values) * iters, benchmark::Counter::kIsRate);
  state.counters["GB/s"] = benchmark::Counter(double(bytes) * iters / 1e9, benchmark::Counter::kIsRate);
}

void parallel_memcpy(void* dst, const void* src, size_t n) {
  constexpr size_t CHUNK = 1 << 20;
  tbb::parallel_for(tbb::blocked_range<size_t>(0, (n + CHUNK - 1) / CHUNK), [&](const tbb::blocked_range<size_t>& r) {
    const size_t b = r.begin() * CHUNK, e = std::min(n, r.end() * CHUNK);
    std::memcpy(static_cast<char*>(dst) + b, static_cast<const char*>(src) + b, e - b);
  });
}

// ---- cached node column ----

void BM_node_column_cached(benchmark::State& s) {
  auto& g = graph();
  std::vector<float> out;
  if (g.graph->get_node_i(g.feat_ids, -1.0f, out, false, &g.x) != S_OK) std::abort();
  std::vector<float> want;
  vorn::graph::memdb::v2::serial_node_column(*g.graph, g.feat_ids, -1.0f, false, &g.x, want);
  if (out != want) std::abort();
  run(s, "node column", g.feat_ids.size(), g.feat_ids.size() * 4, [&] {
    vorn::bench::must(g.graph->get_node_i(g.feat_ids, -1.0f, out, false, &g.x), "node column read");
    benchmark::DoNotOptimize(out.data());
  });
}

void BM_node_gather_plain(benchmark::State& s) {
  auto& g = graph();
  const auto& table = g.graph->rel_manager.all_node_i;
  std::vector<float> out(g.feat_ids.size());
  run(s, "node gather", g.feat_ids.size(), g.feat_ids.size() * 4, [&] {
    const uint8_t* base = table.data();
    const size_t w = table.width();
    const uint32_t* ids = g.feat_ids.data();
    float* o = out.data();
    tbb::parallel_for(tbb::blocked_range<size_t>(0, g.feat_ids.size(), 4096), [=](const tbb::blocked_range<size_t>& r) {
      for (size_t i = r.begin(); i < r.end(); ++i) {
        float v;
        std::memcpy(&v, base + ids[i] * w + 1, 4);
        o[i] = v;
      }
    });
    benchmark::DoNotOptimize(out.data());
  });
}

void BM_node_memcpy(benchmark::State& s) {
  auto& g = graph();
  std::vector<float> src(g.feat_ids.size(), 1.0f), dst(g.feat_ids.size());
  run(s, "node memcpy", src.size(), src.size() * 4, [&] {
    std::memcpy(dst.data(), src.data(), src.size() * 4);
    benchmark::DoNotOptimize(dst.data());
  });
}

void BM_node_memcpy_parallel(benchmark::State& s) {
  auto& g = graph();
  std::vector<float> src(g.feat_ids.size(), 1.0f), dst(g.feat_ids.size());
  run(s, "node memcpy all", src.size(), src.size() * 4, [&] {
    parallel_memcpy(dst.data(), src.data(), src.size() * 4);
    benchmark::DoNotOptimize(dst.data());
  });
}

// ---- stored node column ----

void BM_node_column_stored(benchmark::State& s) {
  auto& g = graph();
  std::vector<long long> out;
  if (g.graph->get_node_i(g.stored_ids, -1ll, out, false, &g.n) != S_OK) std::abort();
  for (size_t i = 0; i < out.size(); i += 997)
    if (out[i] != static_cast<long long>(i)) std::abort();
  run(s, "stored column", g.stored_ids.size(), g.stored_ids.size() * 8, [&] {
    vorn::bench::must(g.graph->get_node_i(g.stored_ids, -1ll, out, false, &g.n), "stored column read");
    benchmark::DoNotOptimize(out.data());
  });
}

void BM_node_point_reads(benchmark::State& s) {
  auto& g = graph();
  std::vector<long long> out(g.stored_ids.size());
  run(s, "stored point reads", g.stored_ids.size(), g.stored_ids.size() * 8, [&] {
    tbb::parallel_for(tbb::blocked_range<size_t>(0, g.stored_ids.size(), 512), [&](const tbb::blocked_range<size_t>& r) {
      storage::prow row;
      for (size_t i = r.begin(); i < r.end(); ++i) {
        if (g.store->get_node(g.stored, g.stored_ids[i], row) != S_OK) std::abort();
        out[i] = row[0].get_int64_value();
      }
    });
    benchmark::DoNotOptimize(out.data());
  });
}

// ---- whole-type edge column ----

void BM_edge_column_cached(benchmark::State& s) {
  auto& g = graph();
  std::vector<float> out;
  if (g.edges_graph->get_edge_i(g.link, -1.0f, out, false, &g.w) != S_OK) std::abort();
  std::vector<float> want;
  vorn::graph::memdb::v2::serial_edge_type_column(*g.edges_graph, g.link, -1.0f, false, &g.w, want);
  if (out != want || out.size() != g.edges) std::abort();
  run(s, "edge column", g.edges, g.edges * 4, [&] {
    vorn::bench::must(g.edges_graph->get_edge_i(g.link, -1.0f, out, false, &g.w), "edge column read");
    benchmark::DoNotOptimize(out.data());
  });
}

// The simplest serial code for the same values: one walk over the out-rows, appending.
void BM_edge_walk_plain(benchmark::State& s) {
  auto& g = graph();
  const auto& rel = g.edges_graph->rel_manager.rel_table;
  std::vector<float> out;
  run(s, "edge plain walk", g.edges, g.edges * 4, [&] {
    out.clear();
    for (size_t n = 0; n < rel.size(); ++n)
      for (size_t k = 0, m = rel.row_size(n); k < m; ++k) {
        const uint8_t* rec = rel.record(n, k);
        if (rec[0] != g.link) continue;
        float v;
        std::memcpy(&v, rec + 7, 4);
        out.push_back(v);
      }
    benchmark::DoNotOptimize(out.data());
  });
}

void BM_edge_memcpy(benchmark::State& s) {
  auto& g = graph();
  std::vector<float> src(g.edges, 1.0f), dst(g.edges);
  run(s, "edge memcpy", g.edges, g.edges * 4, [&] {
    std::memcpy(dst.data(), src.data(), g.edges * 4);
    benchmark::DoNotOptimize(dst.data());
  });
}

void BM_edge_memcpy_parallel(benchmark::State& s) {
  auto& g = graph();
  std::vector<float> src(g.edges, 1.0f), dst(g.edges);
  run(s, "edge memcpy all", g.edges, g.edges * 4, [&] {
    parallel_memcpy(dst.data(), src.data(), g.edges * 4);
    benchmark::DoNotOptimize(dst.data());
  });
}

BENCHMARK(BM_node_memcpy)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_node_memcpy_parallel)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_node_gather_plain)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_node_column_cached)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_node_point_reads)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_node_column_stored)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_edge_memcpy)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_edge_memcpy_parallel)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_edge_walk_plain)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_edge_column_cached)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

void print_summary() {
  auto& g = graph();
  auto& r = results();
  auto line = [&](const char* key, double values, double bytes, const char* base1, const char* base2) {
    if (!r.count(key)) return;
    const double t = r[key];
    std::printf("  %-20s %9.2f ms %14.0f values/s %7.2f GB/s", key, t * 1e3, values / t, bytes / t / 1e9);
    for (const char* b : {base1, base2})
      if (b && r.count(b)) std::printf("   %.2fx %s", t / r[b], b);
    std::printf("\n");
  };
  std::printf("\ncolumns summary (%d workers; node record %d bytes, edge record %d bytes)\n",
              static_cast<int>(tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism)), NODE_SLOT + 1, EDGE_SLOT + 7);
  const double n = double(g.feat_ids.size()), m = double(g.stored_ids.size()), e = double(g.edges);
  std::printf(" cached float32 node column, %.0f nodes (time ratio to the baselines):\n", n);
  line("node memcpy", n, 4 * n, nullptr, nullptr);
  line("node memcpy all", n, 4 * n, nullptr, nullptr);
  line("node gather", n, 4 * n, "node memcpy", "node memcpy all");
  line("node column", n, 4 * n, "node memcpy", "node memcpy all");
  std::printf(" stored int64 node column, %.0f nodes:\n", m);
  line("stored point reads", m, 8 * m, nullptr, nullptr);
  line("stored column", m, 8 * m, "stored point reads", nullptr);
  std::printf(" cached float32 column of a whole edge type, %.0f edges:\n", e);
  line("edge memcpy", e, 4 * e, nullptr, nullptr);
  line("edge memcpy all", e, 4 * e, nullptr, nullptr);
  line("edge plain walk", e, 4 * e, "edge memcpy", nullptr);
  line("edge column", e, 4 * e, "edge memcpy", "edge plain walk");
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--full") == 0) g_full = true;
    else args.push_back(argv[i]);
  }
  if (const char* v = std::getenv("VORN_BENCH_FULL"); v && std::strcmp(v, "1") == 0) g_full = true;
  // VORN_BENCH_THREADS limits the workers (the summary prints the count in effect).
  std::unique_ptr<tbb::global_control> limit;
  if (const uint64_t t = env_u64("VORN_BENCH_THREADS", 0))
    limit = std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism, t);
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  graph();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  print_summary();
  auto& g = graph();
  g.graph.reset();
  g.edges_graph.reset();
  delete g.manager;
  std::error_code ec;
  std::filesystem::remove_all(g.dir, ec);
  return 0;
}
