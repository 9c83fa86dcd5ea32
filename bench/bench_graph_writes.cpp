// Node and edge write rates through the graph object, on a generated power-law graph.
//
// The edge list is a Chung-Lu graph (expected degree of node i proportional to (i+1)^-0.5, i.e. a
// degree exponent near 3, node ids shuffled), M edges over N nodes, self-loops and parallel edges
// kept. Measured in the same run:
//   csr          a plain std::vector CSR build of the same edge list, out- and in-adjacency with a
//                4-byte payload per edge: the floor of any in-memory edge table;
//   tables       the graph's record tables alone (relation-table manager: node records, then both
//                records of every edge appended to their rows), no storage;
//   node_single  add_node, one row per call;
//   node_batch   add_or_update_node, B rows per call (one storage batch per call);
//   edge_single  add_edge by node ids, one edge per call;
//   edge_rows    add_edge by node ids, B rows per call (one storage write per row);
//   edge_batch   add_or_update_edge by node keys under batch model 1, B rows per call (one storage
//                batch per call).
// Each graph phase runs over the RocksDB storage in a scratch directory (the graph writes every
// node and edge to storage before memory, so these rates are storage-bound; the tables phase is the
// graph's own share). A summary prints rows/s and the ratio of each phase's time per row to the CSR
// build's time per edge.
//
// Sizes: 100,000 nodes and 1,000,000 edges by default; VORN_BENCH_NODES / VORN_BENCH_EDGES /
// VORN_BENCH_BATCH set them.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <numeric>
#include <unistd.h>
#include <cmath>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "graph/inmem-db/src/v2/store/graph_db.h"
#include "graph/inmem-db/src/v2/graph_result_types.h"

namespace {

using vorn::graph::memdb::v2::graph_db;
namespace vg = vorn::graph;
using prop_row = std::map<std::string, std::string>;

using vorn::bench::env_u64;
using vorn::bench::rng;

struct edge_list {
  uint32_t n = 0;
  std::vector<uint32_t> src, dst;
  std::vector<int32_t> w;
};

// Chung-Lu sampling: both ends drawn from the same weight distribution by inverse transform.
const edge_list& graph_edges() {
  static edge_list g = [] {
    edge_list e;
    e.n = static_cast<uint32_t>(env_u64("VORN_BENCH_NODES", 100000));
    const uint64_t m = env_u64("VORN_BENCH_EDGES", 1000000);
    std::vector<double> cum(e.n);
    double total = 0;
    for (uint32_t i = 0; i < e.n; ++i) cum[i] = (total += 1.0 / std::sqrt(i + 1.0));
    std::vector<uint32_t> perm(e.n);
    std::iota(perm.begin(), perm.end(), 0u);
    rng r{42};
    for (uint32_t i = e.n; i > 1; --i) std::swap(perm[i - 1], perm[r.next() % i]);
    auto draw = [&] {
      const double x = r.unit() * total;
      return perm[std::lower_bound(cum.begin(), cum.end(), x) - cum.begin()];
    };
    e.src.resize(m);
    e.dst.resize(m);
    e.w.resize(m);
    for (uint64_t k = 0; k < m; ++k) {
      e.src[k] = draw();
      e.dst[k] = draw();
      e.w[k] = static_cast<int32_t>(r.next() % 1000);
    }
    return e;
  }();
  return g;
}

uint64_t batch_rows() { return std::max<uint64_t>(1, env_u64("VORN_BENCH_BATCH", 10000)); }

// ---- storage and graph set-up ------------------------------------------------------------------

struct store {
  std::filesystem::path dir;
  std::unique_ptr<vg::storage::storage_manager2> mgr;
  vg::storage::storage_interface2* st = nullptr;
  std::unique_ptr<graph_db> graph;

  store() {
    static int seq = 0;
    dir = std::filesystem::temp_directory_path() /
          ("vorn-bench-writes-" + std::to_string(::getpid()) + "-" + std::to_string(seq++));
    std::filesystem::remove_all(dir);
    const std::string path = dir.string();
    mgr.reset(vg::storage::get_storage_manager2(&path, vg::storage::RW));
    st = &mgr->get_storage("bench");
    vg::graph_info_s info;
    info.node_slot_type = 16;
    info.edge_slot_type = 8;
    info.db_name = "bench";
    graph = std::make_unique<graph_db>(info, *st, nullptr);
    vorn::bench::must(graph->update_graph_infos(info, false), "graph settings");
    vg::entity_schema_s v;
    v.type = "V";
    v.props = {vg::entity_property_i("k", vg::Int64, 0), vg::entity_property_i("w", vg::Int32, 0)};
    v.indexes = {vg::index("uk", vg::INDEX_UNIQUE, {"k"})};
    vg::entity_schema_s e;
    e.type = "E";
    e.props = {vg::entity_property_i("w", vg::Int32, 0)};
    vorn::bench::must(graph->create_node_type(v, nullptr, false, true), "node type");
    vorn::bench::must(graph->create_edge_type(e, nullptr, false, true), "edge type");
  }
  ~store() {
    graph.reset();
    mgr.reset();
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }

  // All N nodes through the batch path; ids[i] is the node with key i.
  std::vector<uint32_t> load_nodes() {
    const auto& g = graph_edges();
    std::vector<uint32_t> ids(g.n);
    std::vector<long long> failed;
    std::vector<int> out;
    for (uint32_t base = 0; base < g.n; base += static_cast<uint32_t>(batch_rows())) {
      const uint32_t end = std::min<uint64_t>(g.n, base + batch_rows());
      std::vector<prop_row> rows;
      for (uint32_t i = base; i < end; ++i) rows.push_back({{"k", std::to_string(i)}, {"w", std::to_string(i % 97)}});
      out.clear();
      vorn::bench::must(graph->add_or_update_node("V", rows, failed, out), "node upsert batch");
      for (uint32_t i = base; i < end; ++i) ids[i] = static_cast<uint32_t>(out[i - base]);
    }
    return ids;
  }
};

// ---- results -----------------------------------------------------------------------------------

struct result {
  std::string name;
  uint64_t rows;
  double seconds;
};
std::vector<result>& results() {
  static std::vector<result> r;
  return r;
}
double g_csr_seconds_per_edge = 0;

void report(benchmark::State& state, const std::string& name, uint64_t rows, double seconds) {
  state.SetIterationTime(seconds);
  state.counters["rows_per_s"] = static_cast<double>(rows) / seconds;
  if (g_csr_seconds_per_edge > 0)
    state.counters["x_csr"] = (seconds / static_cast<double>(rows)) / g_csr_seconds_per_edge;
  results().push_back({name, rows, seconds});
}

template <class Fn>
double timed(Fn&& fn) {
  const auto t0 = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// ---- phases ------------------------------------------------------------------------------------

void BM_csr(benchmark::State& state) {
  const auto& g = graph_edges();
  for (auto _ : state) {
    std::vector<uint64_t> out_off, in_off;
    std::vector<uint32_t> out_adj, in_adj;
    std::vector<int32_t> out_w, in_w;
    const double s = timed([&] {
      out_off.assign(g.n + 1, 0);
      in_off.assign(g.n + 1, 0);
      for (size_t k = 0; k < g.src.size(); ++k) {
        ++out_off[g.src[k] + 1];
        ++in_off[g.dst[k] + 1];
      }
      for (uint32_t i = 0; i < g.n; ++i) {
        out_off[i + 1] += out_off[i];
        in_off[i + 1] += in_off[i];
      }
      out_adj.resize(g.src.size());
      in_adj.resize(g.src.size());
      out_w.resize(g.src.size());
      in_w.resize(g.src.size());
      std::vector<uint64_t> out_pos(out_off.begin(), out_off.end() - 1), in_pos(in_off.begin(), in_off.end() - 1);
      for (size_t k = 0; k < g.src.size(); ++k) {
        const uint64_t o = out_pos[g.src[k]]++, i = in_pos[g.dst[k]]++;
        out_adj[o] = g.dst[k];
        out_w[o] = g.w[k];
        in_adj[i] = g.src[k];
        in_w[i] = g.w[k];
      }
    });
    benchmark::DoNotOptimize(out_adj.data());
    benchmark::DoNotOptimize(in_w.data());
    g_csr_seconds_per_edge = s / static_cast<double>(g.src.size());
    report(state, "csr", g.src.size(), s);
  }
}

void BM_tables(benchmark::State& state) {
  const auto& g = graph_edges();
  for (auto _ : state) {
    vorn::graph::memdb::v2::graph_db_rel_manager m(17, 15, nullptr);
    const double s = timed([&] {
      uint8_t rec[17] = {0};
      for (uint32_t i = 0; i < g.n; ++i) vorn::bench::must(m.add_node(i, rec), "node record");
      uint8_t slot[8] = {0};
      for (size_t k = 0; k < g.src.size(); ++k) {
        std::memcpy(slot, &g.w[k], 4);
        m.append_edge(g.src[k], g.dst[k], 0, 0, slot);
      }
    });
    benchmark::DoNotOptimize(m.rel_table.rows.data());
    report(state, "tables", g.src.size(), s);
  }
}

void BM_node_single(benchmark::State& state) {
  const auto& g = graph_edges();
  for (auto _ : state) {
    store s;
    std::vector<long long> failed;
    std::vector<int> ids;
    const double t = timed([&] {
      for (uint32_t i = 0; i < g.n; ++i)
        vorn::bench::must(s.graph->add_node("V", {{{"k", std::to_string(i)}, {"w", std::to_string(i % 97)}}}, failed, ids), "node add");
    });
    if (ids.size() != g.n || !failed.empty()) state.SkipWithError("node rows refused");
    report(state, "node_single", g.n, t);
  }
}

void BM_node_batch(benchmark::State& state) {
  const auto& g = graph_edges();
  for (auto _ : state) {
    store s;
    std::vector<uint32_t> ids;
    const double t = timed([&] { ids = s.load_nodes(); });
    if (s.graph->get_node_id_size() != g.n) state.SkipWithError("nodes missing");
    report(state, "node_batch", g.n, t);
  }
}

enum class edge_mode { single, rows, batch };

void BM_edges(benchmark::State& state, edge_mode mode) {
  const auto& g = graph_edges();
  const uint64_t m = g.src.size();
  for (auto _ : state) {
    store s;
    const std::vector<uint32_t> ids = s.load_nodes();
    long long count = 0;
    std::vector<vg::edge_id> out;
    out.reserve(m);
    std::vector<long long> failed;
    const double t = timed([&] {
      if (mode == edge_mode::single) {
        std::vector<uint32_t> a(1), b(1);
        for (uint64_t k = 0; k < m; ++k) {
          a[0] = ids[g.src[k]];
          b[0] = ids[g.dst[k]];
          vorn::bench::must(s.graph->add_edge("E", a, b, {{{"w", std::to_string(g.w[k])}}}, count, out), "edge add");
        }
        return;
      }
      for (uint64_t base = 0; base < m; base += batch_rows()) {
        const uint64_t end = std::min(m, base + batch_rows());
        std::vector<prop_row> rows;
        rows.reserve(end - base);
        for (uint64_t k = base; k < end; ++k) rows.push_back({{"w", std::to_string(g.w[k])}});
        if (mode == edge_mode::rows) {
          std::vector<uint32_t> a, b;
          for (uint64_t k = base; k < end; ++k) {
            a.push_back(ids[g.src[k]]);
            b.push_back(ids[g.dst[k]]);
          }
          vorn::bench::must(s.graph->add_edge("E", a, b, rows, count, out), "edge batch");
        } else {
          std::vector<vg::node_entity> a, b;
          for (uint64_t k = base; k < end; ++k) {
            a.push_back({"V", {{"k", std::to_string(g.src[k])}}});
            b.push_back({"V", {{"k", std::to_string(g.dst[k])}}});
          }
          vorn::bench::must(s.graph->add_or_update_edge("E", a, b, rows, vg::Batch_Skip_Error, failed, out), "edge upsert batch");
        }
      }
    });
    if (out.size() != m || !failed.empty()) state.SkipWithError("edge rows refused");
    static const char* names[] = {"edge_single", "edge_rows", "edge_batch"};
    report(state, names[static_cast<int>(mode)], m, t);
  }
}

void summary() {
  std::printf("\n%-22s %12s %10s %14s %10s\n", "phase", "rows", "seconds", "rows/s", "x csr/edge");
  for (const auto& r : results()) {
    const double per_row = r.seconds / static_cast<double>(r.rows);
    std::printf("%-22s %12llu %10.3f %14.0f %10.1f\n", r.name.c_str(), static_cast<unsigned long long>(r.rows),
                r.seconds, static_cast<double>(r.rows) / r.seconds,
                g_csr_seconds_per_edge > 0 ? per_row / g_csr_seconds_per_edge : 0.0);
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const auto& g = graph_edges();
  std::printf("power-law graph: %u nodes, %zu edges, batch %llu rows\n", g.n, g.src.size(),
              static_cast<unsigned long long>(batch_rows()));
  benchmark::RegisterBenchmark("csr", BM_csr)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("tables", BM_tables)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
  auto reg = [](const char* name, auto fn, auto... args) {
    benchmark::RegisterBenchmark(name, fn, args...)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
  };
  reg("node_single", BM_node_single);
  reg("node_batch", BM_node_batch);
  reg("edge_single", BM_edges, edge_mode::single);
  reg("edge_rows", BM_edges, edge_mode::rows);
  reg("edge_batch", BM_edges, edge_mode::batch);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  summary();
  return 0;
}
