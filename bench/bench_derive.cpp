// Deriving a graph from listed nodes and edges of a loaded one (the importer behind
// create_graph_from_subgraph), against a baseline timed in the same run.
//
// Source: a generated graph of 2 node types (a cached int64 and an uncached string per node) and 2
// edge types (a cached float32 per edge), a tenth of the edges starting at one of 64 hubs, with its
// record tables and every row in storage. Derived: the subgraph induced by a fixed pseudo-random
// third of the nodes (listed in ascending id), about a tenth of the edges, listed in the order they
// were generated (not in key order).
// Default 1M source edges; VORN_BENCH_FULL=1 (or --full) 10M edges over 1M nodes, about 1M derived.
//
// Baseline: the bulk import of the same node and edge rows (graph_db::import_from_empty over CSV
// files of the derived rows, written before the timing: the node files by type, the edge files by
// type and the types of their ends, the nodes keyed by a unique index on their int64), into a
// fresh store on the same workers. Goal: the derivation at most 2x the import.
#include <benchmark/benchmark.h>

#include <oneapi/tbb/concurrent_vector.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/parallel_sort.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <numeric>
#include <vector>

#include "bench_util.h"
#include "graph/inmem-db/src/v2/graph_importer_interface.h"
#include "graph/inmem-db/src/v2/graph_result_types.h"
#include "bedrock/records/iconf.h"
#include "bedrock/storage/import_helpers.h"

namespace {

using namespace vorn::graph;
using memdb::graph_data_interface2;
using memdb::v2::graph_db;
using storage::prop_data;
using vorn::bench::median;
using vorn::bench::must;

constexpr uint16_t NODE_SLOT = 8, EDGE_SLOT = 8;
constexpr size_t kChunk = 4096;
bool g_full = false;
std::map<std::string, std::vector<double>> g_runs;  // seconds of every timed run, by name

void write_text(const std::string& path, const std::string& text) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f || std::fwrite(text.data(), 1, text.size(), f) != text.size()) must(S_FILE_INACCESSIBLE, path.c_str());
  std::fclose(f);
}

// Runs body, adding its time to g_runs[name] (timed() keeps only the mean; the summary prints medians).
template <class Body>
void run_one(const std::string& name, Body&& body) {
  const auto t0 = std::chrono::steady_clock::now();
  body();
  g_runs[name].push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
}

entity_property_i prop(const char* name, EntityPropertyType t, uint16_t slot) {
  entity_property_i p(name, t, slot == NO_SLOT_POS ? -1 : 0);
  p.slot_pos = slot;
  return p;
}

// A store of the benchmark's schema (types in the same order, so type ids agree with the source's);
// `keyed`: with a unique index on k, which an import of edge files looks the ends up by.
storage::storage_interface2& fresh_store(storage::storage_manager2& mgr, const std::string& name, bool keyed = false) {
  (void)mgr.drop(name);  // absent the first time; a leftover goes
  storage::storage_interface2& st = mgr.get_storage(name);
  std::vector<char> rec(264, 0);
  rec[4] = static_cast<char>(NODE_SLOT);
  rec[6] = static_cast<char>(EDGE_SLOT);
  must(st.put_record("memdb.graph.config", rec.size(), rec.data()), "graph settings");
  std::vector<vorn::graph::index> indexes;
  if (keyed) indexes.push_back(vorn::graph::index("pk", INDEX_UNIQUE, {"k"}));
  for (const char* t : {"n0", "n1"})
    must(st.create_node_type(t, {prop("k", Int64, 0), prop("name", String, NO_SLOT_POS)}, indexes), "node type");
  for (const char* t : {"e0", "e1"}) must(st.create_edge_type(t, {prop("w", Float32, 0)}, {}, false), "edge type");
  return st;
}

std::shared_ptr<graph_db> graph_over(storage::storage_interface2& st, const std::string& name) {
  graph_info_s info;
  info.db_name = name;
  info.node_slot_type = NODE_SLOT;
  info.edge_slot_type = EDGE_SLOT;
  return std::make_shared<graph_db>(info, st, nullptr);
}

struct bench_env {
  vorn::bench::scratch_store scratch{"derive", NODE_SLOT, EDGE_SLOT};
  std::shared_ptr<graph_db> source;
  storage::storage_interface2* source_store = nullptr;
  std::vector<uint32_t> nodes;  // the listed nodes
  std::vector<edge_id> edges;   // the listed edges
  uint64_t source_edges = 0;
  std::vector<uint64_t> listed_rows;  // the source row of each listed edge
  iconf_file_s import_conf;           // the baseline's import of the listed rows

  bench_env() {
    const uint64_t n = vorn::bench::env_u64("VORN_BENCH_NODES", g_full ? 1'000'000 : 100'000);
    const uint64_t m = vorn::bench::env_u64("VORN_BENCH_EDGES", g_full ? 10'000'000 : 1'000'000);
    source_edges = m;
    storage::storage_interface2& st = fresh_store(*scratch.mgr, "src");
    source_store = &st;
    source = graph_over(st, "src");
    auto& rm = source->rel_manager;

    // Rows written at their ids through the bulk road, cached bytes straight into the records.
    std::unique_ptr<storage::storage_placed_import_helper> placed = st.create_placed_appender();
    if (!placed) must(S_INTERNAL_SERVER_ERROR, "placed appender");
    // Nodes: type i % 2.
    rm.all_node_i.resize(n);
    for (uint64_t i = 0; i < n; ++i) rm.all_node_i.record(i)[0] = static_cast<uint8_t>(i % 2);
    tbb::parallel_for(tbb::blocked_range<uint64_t>(0, n, kChunk), [&](const tbb::blocked_range<uint64_t>& r) {
      for (uint8_t t = 0; t < 2; ++t) {
        std::vector<uint32_t> ids;
        std::vector<storage::prow> rows;
        std::vector<uint8_t*> slots;
        for (uint64_t i = r.begin(); i != r.end(); ++i) {
          if (i % 2 != t) continue;
          ids.push_back(static_cast<uint32_t>(i));
          storage::prow row{prop_data(Int64), prop_data(String)};
          row[0].set_int(static_cast<int64_t>(i) * 7);
          row[1].set_str("node-" + std::to_string(i));
          rows.push_back(std::move(row));
          slots.push_back(rm.all_node_i.record(i) + 1);
        }
        must(placed->stage_nodes(t, ids.data(), rows.data(), ids.size(), slots.data()), "source nodes");
      }
    });

    // Edges: rel ids numbered per (start, end, type), so every key is distinct.
    vorn::bench::rng r{42};
    std::vector<uint32_t> src(m), dst(m);
    for (uint64_t e = 0; e < m; ++e) {
      src[e] = static_cast<uint32_t>(r.next() % 10 == 0 ? r.next() % 64 : r.next() % n);
      dst[e] = static_cast<uint32_t>(r.next() % n);
    }
    std::vector<uint32_t> order(m);
    std::iota(order.begin(), order.end(), 0u);
    const auto key = [&](uint32_t e) { return std::make_tuple(src[e], dst[e], e % 2); };
    tbb::parallel_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return key(a) < key(b); });
    std::vector<uint16_t> rel(m, 0);
    for (uint64_t k = 1; k < m; ++k)
      if (key(order[k]) == key(order[k - 1])) rel[order[k]] = static_cast<uint16_t>(rel[order[k - 1]] + 1);
    std::vector<uint8_t> slot_bytes(m * EDGE_SLOT, 0);
    tbb::parallel_for(tbb::blocked_range<uint64_t>(0, m, kChunk), [&](const tbb::blocked_range<uint64_t>& b) {
      for (uint8_t t = 0; t < 2; ++t) {
        std::vector<edge_id_basic> keys;
        std::vector<storage::prow> rows;
        std::vector<uint8_t*> slots;
        for (uint64_t e = b.begin(); e != b.end(); ++e) {
          if (e % 2 != t) continue;
          keys.push_back({src[e], dst[e], rel[e]});
          storage::prow row{prop_data(Float32)};
          row[0].set_double(static_cast<double>(e % 1000) / 8.0);
          rows.push_back(std::move(row));
          slots.push_back(slot_bytes.data() + e * EDGE_SLOT);
        }
        must(placed->stage_edges(t, keys.data(), rows.data(), keys.size(), slots.data()), "source edges");
      }
    });
    must(placed->commit(), "source rows");
    placed.reset();
    std::vector<uint32_t> out_deg(n, 0), in_deg(n, 0);
    for (uint64_t e = 0; e < m; ++e) {
      ++out_deg[src[e]];
      ++in_deg[dst[e]];
    }
    vorn::bench::reserve_relation_rows(rm, out_deg, in_deg);
    for (uint64_t e = 0; e < m; ++e)
      rm.append_edge(src[e], dst[e], static_cast<uint8_t>(e % 2), rel[e], slot_bytes.data() + e * EDGE_SLOT);
    rm.all_node_size = n;
    rm.all_edge_size = m;

    // The listed subgraph: about a third of the nodes, every edge between two of them.
    std::vector<uint8_t> in(n, 0);
    for (uint64_t i = 0; i < n; ++i) {
      vorn::bench::rng h{i * 0x9e3779b97f4a7c15ull + 1};
      in[i] = h.next() % 1000 < 316;
      if (in[i]) nodes.push_back(static_cast<uint32_t>(i));
    }
    for (uint64_t e = 0; e < m; ++e) {
      if (!in[src[e]] || !in[dst[e]]) continue;
      edge_id id;
      id.start_id = src[e];
      id.end_id = dst[e];
      id.rel_id = rel[e];
      id.type = static_cast<uint8_t>(e % 2);
      edges.push_back(id);
      listed_rows.push_back(e);
    }
    write_import_files();
    // The derivation reads these rows: read them once first so that it does not pay for a cold cache.
    std::vector<storage::node_row_key> nkeys;
    for (uint32_t v : nodes) nkeys.push_back({v, static_cast<uint8_t>(v % 2)});
    std::vector<storage::prow> rows;
    if (!st.get_nodes(nkeys, rows).empty()) must(S_NODE_NOT_EXIST, "warm-up node reads");
    for (uint8_t t = 0; t < 2; ++t) {
      std::vector<edge_id_basic> ekeys;
      for (const edge_id& x : edges)
        if (x.type == t) ekeys.push_back({x.start_id, x.end_id, x.rel_id});
      if (!st.get_edges(t, ekeys, rows).empty()) must(S_EDGE_NOT_EXIST, "warm-up edge reads");
    }
    std::printf("derive: source %llu nodes, %llu edges; listed %zu nodes, %zu edges\n",
                static_cast<unsigned long long>(n), static_cast<unsigned long long>(m), nodes.size(), edges.size());
  }
  // CSV files of the listed rows and the configuration that imports them: nodes "k,name" per type;
  // edges "start k,end k,w" per type and the types of their ends.
  void write_import_files() {
    const std::filesystem::path dir = scratch.dir / "csv";
    std::filesystem::create_directories(dir);
    import_conf = iconf_file_s();
    import_conf.db_name = "b";
    char buf[160];
    for (uint8_t t = 0; t < 2; ++t) {
      std::string text;
      for (uint32_t v : nodes) {
        if (v % 2 != t) continue;
        const int k = std::snprintf(buf, sizeof buf, "%lld,node-%u\n", static_cast<long long>(v) * 7, v);
        text.append(buf, static_cast<size_t>(k));
      }
      iconf_file_item_s<iconf_node_item_s> item;
      item.path = (dir / ("n" + std::to_string(t) + ".csv")).string();
      item.file_type = "csv";
      item.conf.type = "n" + std::to_string(t);
      item.conf.props = {{0, "k"}, {1, "name"}};
      item.conf.max_column = 1;
      write_text(item.path, text);
      import_conf.nodes.push_back(item);
    }
    // The listed edges' rows, by (type, start type, end type); the value as the source holds it.
    std::string text[2][2][2];
    for (size_t i = 0; i < edges.size(); ++i) {
      const edge_id& x = edges[i];
      const uint64_t e = listed_rows[i];
      const int k = std::snprintf(buf, sizeof buf, "%lld,%lld,%.3f\n", static_cast<long long>(x.start_id) * 7,
                                  static_cast<long long>(x.end_id) * 7, static_cast<double>(e % 1000) / 8.0);
      text[x.type][x.start_id % 2][x.end_id % 2].append(buf, static_cast<size_t>(k));
    }
    for (uint8_t t = 0; t < 2; ++t)
      for (uint32_t a = 0; a < 2; ++a)
        for (uint32_t b = 0; b < 2; ++b) {
          iconf_file_item_s<iconf_edge_item_s> item;
          item.path = (dir / ("e" + std::to_string(t) + "_" + std::to_string(a) + std::to_string(b) + ".csv")).string();
          item.file_type = "csv";
          item.conf.type = "e" + std::to_string(t);
          item.conf.props = {{2, "w"}};
          item.conf.start_node = {"n" + std::to_string(a), {{0, "k"}}};
          item.conf.end_node = {"n" + std::to_string(b), {{1, "k"}}};
          item.conf.max_column = 2;
          write_text(item.path, text[t][a][b]);
          import_conf.edges.push_back(item);
        }
  }
  ~bench_env() {
    source.reset();
    for (const char* s : {"src", "d", "b"}) (void)scratch.mgr->drop(s);
  }
};

bench_env& env() {
  static bench_env e;
  return e;
}

void BM_derive(benchmark::State& state) {
  bench_env& e = env();
  tbb::concurrent_vector<edge_id> edges(e.edges.begin(), e.edges.end());
  tbb::concurrent_vector<uint32_t> nodes(e.nodes.begin(), e.nodes.end());
  std::shared_ptr<graph_data_interface2> source = e.source;
  std::shared_ptr<graph_db> derived;
  vorn::bench::timed(
      state, "derive",
      [&] {
        derived.reset();
        derived = graph_over(fresh_store(*e.scratch.mgr, "d"), "d");
      },
      [&] {
        run_one("derive",
                [&] { must(derived->import_from_subgraph(source, *e.source_store, true, edges, nodes), "derive"); });
      });
  size_t records = 0;
  for (const auto& row : derived->rel_manager.rel_table.rows) records += row.size() / derived->rel_manager.edge_width();
  if (records != e.edges.size() || derived->get_node_id_size() != e.nodes.size()) {
    std::fprintf(stderr, "derive: the derived graph is not the listed subgraph (%zu edges, %zu nodes)\n", records,
                 derived->get_node_id_size());
    std::exit(1);
  }
  derived.reset();
}

// The bulk import of the same rows into a fresh store.
void BM_derive_baseline(benchmark::State& state) {
  bench_env& e = env();
  std::shared_ptr<graph_db> imported;
  vorn::bench::timed(
      state, "derive baseline",
      [&] {
        imported.reset();
        imported = graph_over(fresh_store(*e.scratch.mgr, "b", true), "b");
      },
      [&] { run_one("derive baseline", [&] { must(imported->import_from_empty(e.import_conf), "baseline import"); }); });
  size_t nodes = 0, edges = 0;
  must(imported->get_all_node_size(nodes), "node count");
  must(imported->get_all_edge_size(edges), "edge count");
  if (nodes != e.nodes.size() || edges != e.edges.size()) {
    std::fprintf(stderr, "derive: the baseline imported %zu nodes and %zu edges\n", nodes, edges);
    std::exit(1);
  }
  imported.reset();
}

BENCHMARK(BM_derive_baseline)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_derive)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return vorn::bench::run_benchmarks(argc, argv, g_full, [] {
    const double d = median(g_runs["derive"]), b = median(g_runs["derive baseline"]);
    for (const auto& [name, runs] : g_runs) {
      std::printf("%s runs (ms):", name.c_str());
      for (double x : runs) std::printf(" %.1f", x * 1e3);
      std::printf("\n");
    }
    if (d > 0 && b > 0)
      std::printf("derivation of %zu edges (median of %zu): %.1f ms, import of the same rows %.1f ms, ratio %.2fx "
                  "(goal <= 2x)\n",
                  env().edges.size(), g_runs["derive"].size(), d * 1e3, b * 1e3, d / b);
  });
}
