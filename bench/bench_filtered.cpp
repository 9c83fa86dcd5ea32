// Filtered (property-map) queries on a Kronecker graph, through the graph's facade, against serial
// baselines over a plain std::vector CSR of the same edges with the same filter.
//
// The graph: the shared Kronecker generator at email-Enron size (36,692 nodes, 183,831 edges), or
// 2^20 nodes and GAP's degree 16 with --full or VORN_BENCH_FULL=1. Node type "n" with an indexed
// int32 "sel": 1 on 100 random nodes (the k-hop start nodes), 2 on 10 others (the path start
// nodes), 0 elsewhere; its rows are in storage so the start selection is the store's own. Edge type
// "e" with a cached int32 "w" (1..100) and a cached int32 "c" (1 on four edges in five); the edge
// filter is {c = 1}. Edges are written straight into the record tables.
// Runs:
//   khop   query_neighbour_with_filter, direction 1, hops 1..3, from the 100 sel-1 nodes;
//          baseline: one serial BFS per start over the CSR (levels, parents, one path per node).
//   paths  query_path_with_filter, node-distinct, direction 1, hops 1..4, limit 100,000, from the 10
//          sel-2 nodes; baseline: a serial depth-first enumeration with the same rule and limit.
// Both baselines write their paths into the facade's output type (a concurrent vector of
// concurrent vectors of edges), as the queries must: filling those containers (first touch of
// their memory) is most of the k-hop run's time.
// Each run is timed 1 worker, 2 workers and 8 workers; the summary prints the median and p99 of the
// iterations, the ratio to the baseline's median, and fails when a result count differs from the
// baseline's.
#include <benchmark/benchmark.h>

#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/info.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bedrock/storage/storage_interface2.h"
#include "bench/bench_util.h"
#include "graph/inmem-db/src/v2/store/adjacency_cache.h"
#include "graph/inmem-db/src/v2/store/graph_db.h"
#include "graph/inmem-db/src/v2/graph_result_types.h"

namespace {

using namespace vorn::graph;
using vorn::bench::must;
using vorn::graph::memdb::v2::graph_db;

bool g_full = false;
constexpr uint16_t kEdgeSlot = 8;
constexpr long long kPathLimit = 100000;

// A plain CSR of the out edges: neighbour, rel id, and the filter's verdict per entry.
struct csr {
  std::vector<uint64_t> offsets;
  std::vector<uint32_t> to;
  std::vector<uint16_t> rel;
  std::vector<uint8_t> pass;
};

struct world {
  vorn::bench::scratch_store scratch{"filtered", 8, kEdgeSlot};
  std::unique_ptr<graph_db> graph;
  uint32_t n = 0;
  uint64_t m = 0;
  uint8_t etype = 0;
  csr out;
  std::vector<uint32_t> khop_starts, path_starts;

  world() {
    const vorn::bench::kronecker_graph kg = g_full ? vorn::bench::kronecker(1u << 20, 0) : vorn::bench::kronecker(36692, 183831);
    n = kg.n;
    m = kg.edges.size();
    storage::storage_interface2& st = scratch.store();
    entity_property_i sel("sel", Int32, -1, "0");
    must(st.create_node_type("n", {sel}, {vorn::graph::index("by_sel", INDEX_DEFAULT, {"sel"})}), "node type");
    entity_property_i w("w", Int32, 0, "1"), c("c", Int32, 0, "0");
    w.slot_pos = 0;
    c.slot_pos = 4;
    must(st.create_edge_type("e", {w, c}, {}, false), "edge type");
    graph_info_s info;
    info.node_slot_type = 8;
    info.edge_slot_type = kEdgeSlot;
    info.db_name = "bench";
    graph = std::make_unique<graph_db>(info, st, nullptr);
    entity_schema_s es;
    must(graph->get_edge_schema("e", es, true), "edge schema");
    etype = es.type_i;
    entity_schema_s ns;
    must(graph->get_node_schema("n", ns, true), "node schema");

    // Start nodes: 100 for the k-hop run, 10 others for the path run, among nodes with out edges.
    std::vector<uint32_t> out_deg(n, 0), in_deg(n, 0);
    for (const auto& [a, b] : kg.edges) {
      ++out_deg[a];
      ++in_deg[b];
    }
    std::vector<uint8_t> mark(n, 0);
    vorn::bench::rng pick{99};
    while (khop_starts.size() < 100 || path_starts.size() < 10) {
      const uint32_t v = static_cast<uint32_t>(pick.next() % n);
      if (mark[v] || out_deg[v] < 2) continue;
      mark[v] = khop_starts.size() < 100 ? 1 : 2;
      (mark[v] == 1 ? khop_starts : path_starts).push_back(v);
    }
    auto& rm = graph->rel_manager;
    for (uint32_t i = 0; i < n; ++i) {
      uint32_t id = NO_NODE_ID;
      const std::vector<std::string> row{std::to_string(mark[i])};
      must(st.add_node("n", row, id), "node");
      if (id != i) must(S_INTERNAL_SERVER_ERROR, "node ids in order");
      std::vector<uint8_t> nrec(rm.node_width(), 0);
      nrec[0] = ns.type_i;
      must(st.fill_node_slot(id, "n", row, nrec.data() + 1), "node slot");
      must(rm.add_node(id, nrec.data()), "node record");
    }

    // Edges: w 1..100, c 1 on four in five.
    vorn::bench::reserve_relation_rows(rm, out_deg, in_deg);
    const uint32_t width = rm.edge_width();
    vorn::bench::rng r{2027};
    std::vector<std::vector<std::pair<uint32_t, uint8_t>>> lists(n);
    std::vector<uint8_t> slot(width - 7, 0);
    for (size_t k = 0; k < kg.edges.size(); ++k) {
      const auto [a, b] = kg.edges[k];
      const int32_t wv = static_cast<int32_t>(1 + r.next() % 100), cv = r.next() % 5 != 0 ? 1 : 0;
      std::memcpy(slot.data(), &wv, 4);
      std::memcpy(slot.data() + 4, &cv, 4);
      rm.append_edge(a, b, etype, 0, slot.data());
      lists[a].emplace_back(b, static_cast<uint8_t>(cv));
    }
    rm.all_edge_size = m;
    out.offsets.assign(1, 0);
    for (uint32_t i = 0; i < n; ++i) {
      for (const auto& [b, cv] : lists[i]) {
        out.to.push_back(b);
        out.rel.push_back(0);
        out.pass.push_back(cv);
      }
      out.offsets.push_back(out.to.size());
    }
    (void)vorn::graph::memdb::v2::adjacency_view_of(*graph);  // built once, outside the clock
  }
  ~world() {
    graph.reset();
  }
};

world& w() {
  static world instance;
  return instance;
}

std::map<std::string, uint64_t> g_counts;
std::map<std::string, std::vector<double>> g_times;  // seconds per iteration

uint64_t run_khop() {
  world& x = w();
  memdb::path_list paths;
  memdb::node_list starts, ends;
  must(x.graph->query_neighbour_with_filter("n", {{"sel", "1"}}, 1, 3, SearchOut, "e", {{"c", "1"}}, "", {}, paths,
                                            starts, ends),
       "k-hop query");
  return paths.size();
}

// One serial BFS per start: levels in a dense array, parents, then one path per reached node.
uint64_t run_khop_serial() {
  world& x = w();
  const csr& g = x.out;
  std::vector<int32_t> level(x.n, 0);
  std::vector<uint32_t> parent(x.n, 0);
  std::vector<uint32_t> frontier, next, touched;
  memdb::path_list paths;  // the query's own output type, filled the same way
  for (uint32_t s : x.khop_starts) {
    level[s] = -1;
    touched.assign(1, s);
    frontier.assign(1, s);
    for (int d = 1; d <= 3 && !frontier.empty(); ++d) {
      next.clear();
      for (uint32_t u : frontier)
        for (uint64_t e = g.offsets[u]; e < g.offsets[u + 1]; ++e) {
          const uint32_t v = g.to[e];
          if (level[v] != 0 || !g.pass[e]) continue;
          level[v] = d;
          parent[v] = u;
          next.push_back(v);
          touched.push_back(v);
        }
      frontier.swap(next);
    }
    for (size_t i = 1; i < touched.size(); ++i) {
      const size_t len = static_cast<size_t>(level[touched[i]]);
      auto& p = *paths.grow_by(1);
      p.reserve(len);
      p.grow_by(len);
      uint32_t v = touched[i];
      for (size_t k = len; k-- > 0; v = parent[v]) p[k] = edge_id{parent[v], v, 0, x.etype};
    }
    for (uint32_t v : touched) level[v] = 0;
  }
  return paths.size();
}

uint64_t run_paths() {
  world& x = w();
  memdb::path_list paths;
  memdb::node_list starts, ends;
  must(x.graph->query_path_with_filter("n", {{"sel", "2"}}, 1, 4, SearchOut, "e", {{"c", "1"}}, {}, {}, paths, starts,
                                       ends, DistinctNode, kPathLimit),
       "path query");
  return paths.size();
}

// A serial node-distinct depth-first enumeration of the same paths, cut at the same total.
uint64_t run_paths_serial() {
  world& x = w();
  const csr& g = x.out;
  memdb::path_list found;  // the query's own output type, filled the same way
  std::vector<edge_id> path;
  std::vector<uint8_t> on(x.n, 0);
  uint64_t left = kPathLimit;
  const auto dfs = [&](auto&& self, uint32_t u) -> void {
    for (uint64_t e = g.offsets[u]; e < g.offsets[u + 1] && left > 0; ++e) {
      const uint32_t v = g.to[e];
      if (on[v] || !g.pass[e]) continue;
      path.push_back(edge_id{u, v, 0, x.etype});
      auto& f = *found.grow_by(1);
      f.reserve(path.size());
      f.grow_by(path.begin(), path.end());
      --left;
      if (path.size() < 4) {
        on[v] = 1;
        self(self, v);
        on[v] = 0;
      }
      path.pop_back();
    }
  };
  for (uint32_t s : x.path_starts) {
    if (left == 0) break;
    on[s] = 1;
    dfs(dfs, s);
    on[s] = 0;
  }
  return found.size();
}

struct run_def {
  const char* name;
  uint64_t (*query)();
  uint64_t (*serial)();
};
const run_def kRuns[] = {{"khop", run_khop, run_khop_serial}, {"paths", run_paths, run_paths_serial}};

void record(benchmark::State& state, const std::string& name, uint64_t (*fn)(), const std::string& count_key) {
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    g_counts[count_key] = fn();
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.SetIterationTime(s);
    g_times[name].push_back(s);
  }
}

void BM_query(benchmark::State& state) {
  const run_def& r = kRuns[state.range(0)];
  const int workers = static_cast<int>(state.range(1));
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, workers);
  record(state, std::string(r.name) + "_" + std::to_string(workers), r.query, r.name);
}

void BM_serial(benchmark::State& state) {
  const run_def& r = kRuns[state.range(0)];
  record(state, std::string(r.name) + "_serial", r.serial, std::string(r.name) + "_serial");
}

double quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size() - 1) + 0.5))];
}

void summary() {
  world& x = w();
  std::printf("\nKronecker graph: %u nodes, %llu edges; %zu k-hop starts, %zu path starts\n", x.n,
              static_cast<unsigned long long>(x.m), x.khop_starts.size(), x.path_starts.size());
  std::printf("%-6s %-8s %10s %12s %12s %10s\n", "run", "workers", "results", "median ms", "p99 ms", "base/this");
  bool ok = true;
  for (const run_def& r : kRuns) {
    const double base = quantile(g_times[std::string(r.name) + "_serial"], 0.5);
    for (const char* kc : {"serial", "1", "2", "8"}) {
      const std::string k = kc;
      const auto& t = g_times[std::string(r.name) + "_" + k];
      const double med = quantile(t, 0.5);
      std::printf("%-6s %-8s %10llu %12.3f %12.3f %10.2f\n", r.name, k.c_str(),
                  static_cast<unsigned long long>(g_counts[k == "serial" ? std::string(r.name) + "_serial" : r.name]),
                  med * 1e3, quantile(t, 0.99) * 1e3, med > 0 ? base / med : 0.0);
    }
    if (g_counts[r.name] != g_counts[std::string(r.name) + "_serial"]) {
      std::printf("  MISMATCH: %s found %llu, the baseline %llu\n", r.name,
                  static_cast<unsigned long long>(g_counts[r.name]),
                  static_cast<unsigned long long>(g_counts[std::string(r.name) + "_serial"]));
      ok = false;
    }
  }
  if (!ok) std::exit(1);
}

void register_all() {
  for (int64_t i = 0; i < 2; ++i) {
    const std::string base = std::string("filtered/") + kRuns[i].name;
    benchmark::RegisterBenchmark((base + "/serial").c_str(), BM_serial)
        ->Args({i})
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(g_full ? 3 : 11);
    for (int64_t workers : {1, 2, 8})
      benchmark::RegisterBenchmark((base + "/" + std::to_string(workers)).c_str(), BM_query)
          ->Args({i, workers})
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond)
          ->Iterations(g_full ? 3 : 11);
  }
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::string(argv[i]) == "--full") g_full = true;
  if (const char* f = std::getenv("VORN_BENCH_FULL"); f && *f == '1') g_full = true;
  register_all();
  return vorn::bench::run_benchmarks(argc, argv, g_full, summary);
}
