// Deriving a graph from listed nodes and edges of a loaded one (the importer behind
// create_graph_from_subgraph), against a baseline timed in the same run.
//
// Source: a generated graph of 2 node types (a cached int64 and an uncached string per node) and 2
// edge types (a cached float32 per edge), a tenth of the edges starting at one of 64 hubs, with its
// record tables and every row in storage. Derived: the subgraph induced by a fixed pseudo-random
// third of the nodes (listed in ascending id), about a tenth of the edges, listed in stored order.
// Default 1M source edges; VORN_BENCH_FULL=1 (or --full) 10M edges over 1M nodes, about 1M derived.
//
// Baseline: what the derivation cannot avoid, done plainly: the same node and edge rows read from
// the source store and written to a fresh store in the same batches (chunks of 4096 per type, in
// parallel, edges in the new store's key order), then a std::vector CSR (out and in) of the mapped
// edges. Goal: at most 2x.
#include <benchmark/benchmark.h>

#include <oneapi/tbb/concurrent_vector.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/parallel_sort.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <numeric>
#include <vector>

#include "bench_util.h"
#include "graph/inmem-db/src/v2/graph_importer_interface.h"
#include "graph/inmem-db/src/v2/graph_result_types.h"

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

// A store of the benchmark's schema (types in the same order, so type ids agree with the source's).
storage::storage_interface2& fresh_store(storage::storage_manager2& mgr, const std::string& name) {
  (void)mgr.drop(name);  // absent the first time; a leftover goes
  storage::storage_interface2& st = mgr.get_storage(name);
  std::vector<char> rec(264, 0);
  rec[4] = static_cast<char>(NODE_SLOT);
  rec[6] = static_cast<char>(EDGE_SLOT);
  must(st.put_record("memdb.graph.config", rec.size(), rec.data()), "graph settings");
  for (const char* t : {"n0", "n1"})
    must(st.create_node_type(t, {prop("k", Int64, 0), prop("name", String, NO_SLOT_POS)}, {}), "node type");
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

  bench_env() {
    const uint64_t n = vorn::bench::env_u64("VORN_BENCH_NODES", g_full ? 1'000'000 : 100'000);
    const uint64_t m = vorn::bench::env_u64("VORN_BENCH_EDGES", g_full ? 10'000'000 : 1'000'000);
    source_edges = m;
    storage::storage_interface2& st = fresh_store(*scratch.mgr, "src");
    source_store = &st;
    source = graph_over(st, "src");
    auto& rm = source->rel_manager;

    // Nodes: type i % 2, rows written at their ids, cached bytes straight into the records.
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
        must(st.add_nodes_at(t, ids, rows, slots.data()), "source nodes");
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
        must(st.add_edges_at(t, keys, rows, slots.data()), "source edges");
      }
    });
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
    }
    // Both timed runs read these rows: read them once first so that neither pays for a cold cache.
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
  ~bench_env() {
    source.reset();
    for (const char* s : {"src", "d", "b"}) (void)scratch.mgr->drop(s);
  }
};

bench_env& env() {
  static bench_env e;
  return e;
}

// Groups positions [b, e) of a list by type and runs body(type, positions) per type present.
template <class TypeOf, class Body>
void per_type(size_t b, size_t e, TypeOf type_of, Body body) {
  std::vector<size_t> at[2];
  for (size_t k = b; k < e; ++k) at[type_of(k)].push_back(k);
  for (uint8_t t = 0; t < 2; ++t)
    if (!at[t].empty()) body(t, at[t]);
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

void BM_derive_baseline(benchmark::State& state) {
  bench_env& e = env();
  storage::storage_interface2* out = nullptr;
  const size_t n = e.nodes.size(), m = e.edges.size();
  std::vector<uint8_t> node_types(n);
  for (size_t i = 0; i < n; ++i) node_types[i] = e.source->rel_manager.all_node_i.record(e.nodes[i])[0];
  vorn::bench::timed(
      state, "derive baseline", [&] { out = &fresh_store(*e.scratch.mgr, "b"); },
      [&] {
        run_one("derive baseline", [&] {
          std::vector<uint8_t> node_slots(n * NODE_SLOT), edge_slots(m * EDGE_SLOT);
          tbb::parallel_for(tbb::blocked_range<size_t>(0, n, kChunk), [&](const tbb::blocked_range<size_t>& r) {
            per_type(
                r.begin(), r.end(), [&](size_t i) { return node_types[i]; },
                [&](uint8_t t, const std::vector<size_t>& at) {
                  std::vector<storage::node_row_key> keys;
                  std::vector<uint32_t> ids;
                  std::vector<uint8_t*> slots;
                  for (size_t i : at) {
                    keys.push_back({e.nodes[i], t});
                    ids.push_back(static_cast<uint32_t>(i));
                    slots.push_back(node_slots.data() + i * NODE_SLOT);
                  }
                  std::vector<storage::prow> rows;
                  if (!e.source_store->get_nodes(keys, rows).empty()) must(S_NODE_NOT_EXIST, "baseline node reads");
                  must(out->add_nodes_at(t, ids, rows, slots.data()), "baseline node writes");
                });
          });
          std::vector<uint32_t> mapping(e.source->rel_manager.all_node_i.size(), NO_NODE_ID);
          for (size_t i = 0; i < n; ++i) mapping[e.nodes[i]] = static_cast<uint32_t>(i);
          // Edges in key order of the new store, as the derivation writes them (rows read and written
          // in key order are much cheaper than in list order).
          std::vector<uint32_t> order(m);
          std::iota(order.begin(), order.end(), 0u);
          const auto new_key = [&](uint32_t k) {
            return (uint64_t{mapping[e.edges[k].start_id]} << 32) | mapping[e.edges[k].end_id];
          };
          tbb::parallel_sort(order.begin(), order.end(),
                             [&](uint32_t a, uint32_t b) { return new_key(a) < new_key(b); });
          tbb::parallel_for(tbb::blocked_range<size_t>(0, m, kChunk), [&](const tbb::blocked_range<size_t>& r) {
            per_type(
                r.begin(), r.end(), [&](size_t k) { return e.edges[order[k]].type; },
                [&](uint8_t t, const std::vector<size_t>& at) {
                  std::vector<edge_id_basic> src_keys, new_keys;
                  std::vector<uint8_t*> slots;
                  for (size_t k : at) {
                    const edge_id& x = e.edges[order[k]];
                    src_keys.push_back({x.start_id, x.end_id, x.rel_id});
                    new_keys.push_back({mapping[x.start_id], mapping[x.end_id], x.rel_id});
                    slots.push_back(edge_slots.data() + k * EDGE_SLOT);
                  }
                  std::vector<storage::prow> rows;
                  if (!e.source_store->get_edges(t, src_keys, rows).empty())
                    must(S_EDGE_NOT_EXIST, "baseline edge reads");
                  must(out->add_edges_at(t, new_keys, rows, slots.data()), "baseline edge writes");
                });
          });
          // The CSR, both sides.
          std::vector<uint64_t> out_first(n + 1, 0), in_first(n + 1, 0);
          for (const edge_id& x : e.edges) {
            ++out_first[mapping[x.start_id] + 1];
            ++in_first[mapping[x.end_id] + 1];
          }
          std::partial_sum(out_first.begin(), out_first.end(), out_first.begin());
          std::partial_sum(in_first.begin(), in_first.end(), in_first.begin());
          std::vector<uint32_t> out_to(m), in_from(m);
          std::vector<uint64_t> out_at(out_first.begin(), out_first.end() - 1),
              in_at(in_first.begin(), in_first.end() - 1);
          for (const edge_id& x : e.edges) {
            const uint32_t s = mapping[x.start_id], d = mapping[x.end_id];
            out_to[out_at[s]++] = d;
            in_from[in_at[d]++] = s;
          }
          benchmark::DoNotOptimize(out_to.data());
          benchmark::DoNotOptimize(in_from.data());
        });
      });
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
      std::printf("derivation of %zu edges (median of %zu): %.1f ms, baseline %.1f ms, ratio %.2fx (goal <= 2x)\n",
                  env().edges.size(), g_runs["derive"].size(), d * 1e3, b * 1e3, d / b);
  });
}
