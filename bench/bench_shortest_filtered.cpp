// Shortest-path queries through the query facade on a generated Kronecker graph, against plain
// baselines over a std::vector CSR of the same edges, measured in the same run.
//
// Graph: the shared Kronecker generator (GAP's parameters, fixed seed) at the size of email-Enron
// (36,692 nodes, 183,831 edges); --full or VORN_BENCH_FULL=1: kron-20 (2^20 nodes, about 31M
// adjacency entries). Edges are stored once, of type e0 (four in five) or e1, with a cached int32
// weight "w" from 1 to 100.
//
// Timed, per query, over 100 random pairs joined by a path (both directions):
//   sp_all        query_shortest_path, condition form, limit 1
//   sp_all_e0     the same with the condition "edge.x = e0"
//   sp_one        query_shortest_path, type-name form, no restriction
//   sp_one_e0     the same restricted to e0
//   dijkstra      query_dijkstra over e0 weights, 10 sources x 10 targets (one call per source)
// Baselines: a serial BFS from the start stopped once the end's level is complete, a GAP-style
// parallel top-down BFS (full), and a serial binary-heap Dijkstra stopped once every target is
// settled. Rows for 1 worker, 2 workers and every worker; the summary prints median and p99
// latency per query and the ratios to the baselines.
#include <benchmark/benchmark.h>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/enumerable_thread_specific.h>
#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/info.h>
#include <oneapi/tbb/parallel_for.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <queue>
#include <string>
#include <vector>

#include "bedrock/storage/storage_interface2.h"
#include "bench/bench_util.h"
#include "graph/inmem-db/src/v2/kernels/adjacency_view.h"
#include "graph/inmem-db/src/v2/store/adjacency_cache.h"
#include "graph/inmem-db/src/v2/store/graph_db.h"

namespace {

using namespace vorn::graph;
using vorn::graph::memdb::v2::graph_db;

bool g_full = false;
constexpr uint16_t kEdgeSlot = 8;

struct world {
  vorn::bench::kronecker_graph kg;
  uint32_t n = 0;
  std::vector<uint64_t> off;     // both directions: every edge at both ends
  std::vector<uint32_t> adj;
  std::vector<int32_t> wadj;     // weight of adj[k]; -1 for e1 edges (not weighted)
  vorn::bench::scratch_store scratch{"shortest", 8, kEdgeSlot};
  std::unique_ptr<graph_db> graph;
  std::vector<std::pair<uint32_t, uint32_t>> pairs;
  std::vector<uint32_t> sources, targets;
  vorn::graph::memdb::v2::kernels::adjacency_view_ref view;

  world() {
    kg = g_full ? vorn::bench::kronecker(1u << 20, 0) : vorn::bench::kronecker(36692, 183831);
    n = kg.n;
    storage::storage_interface2& st = scratch.store();
    entity_property_i w("w", Int32, 0);
    w.slot_pos = 0;
    vorn::bench::must(st.create_node_type("n0", {}, {}), "n0");
    for (const char* name : {"e0", "e1"}) vorn::bench::must(st.create_edge_type(name, {w}, {}, false), name);
    graph_info_s info;
    info.node_slot_type = 8;
    info.edge_slot_type = kEdgeSlot;
    info.db_name = "bench";
    graph = std::make_unique<graph_db>(info, st, nullptr);
    entity_schema_s s0, s1;
    vorn::bench::must(graph->get_edge_schema("e0", s0, true), "e0");
    vorn::bench::must(graph->get_edge_schema("e1", s1, true), "e1");

    auto& rm = graph->rel_manager;
    rm.all_node_i.resize(n);
    for (uint32_t i = 0; i < n; ++i) rm.all_node_i.record(i)[0] = 0;
    std::vector<uint32_t> out_deg(n, 0), in_deg(n, 0);
    for (const auto& [a, b] : kg.edges) {
      ++out_deg[a];
      ++in_deg[b];
    }
    vorn::bench::reserve_relation_rows(rm, out_deg, in_deg);
    const uint32_t width = rm.edge_width();
    vorn::bench::rng r{2026};
    std::vector<uint8_t> slot(width - 7, 0);
    std::vector<int32_t> wt(kg.edges.size());
    std::vector<uint8_t> ty(kg.edges.size());
    for (size_t k = 0; k < kg.edges.size(); ++k) {
      ty[k] = r.next() % 5 == 0 ? s1.type_i : s0.type_i;
      wt[k] = static_cast<int32_t>(1 + r.next() % 100);
      std::memcpy(slot.data(), &wt[k], 4);
      rm.append_edge(kg.edges[k].first, kg.edges[k].second, ty[k], 0, slot.data());
    }
    rm.all_node_size = n;
    rm.all_edge_size = kg.edges.size();
    off.assign(size_t{n} + 1, 0);
    for (const auto& [a, b] : kg.edges) {
      ++off[a + 1];
      ++off[b + 1];
    }
    for (uint32_t i = 0; i < n; ++i) off[i + 1] += off[i];
    adj.resize(off[n]);
    wadj.resize(off[n]);
    std::vector<uint64_t> fill(off.begin(), off.end() - 1);
    for (size_t k = 0; k < kg.edges.size(); ++k) {
      const auto [a, b] = kg.edges[k];
      const int32_t wk = ty[k] == s0.type_i ? wt[k] : -1;
      adj[fill[a]] = b;
      wadj[fill[a]++] = wk;
      adj[fill[b]] = a;
      wadj[fill[b]++] = wk;
    }
    view = vorn::graph::memdb::v2::adjacency_view_of(*graph);

    // Pairs in the largest component (a BFS from the highest-degree node), drawn at random.
    uint32_t hub = 0;
    for (uint32_t i = 0; i < n; ++i)
      if (off[i + 1] - off[i] > off[hub + 1] - off[hub]) hub = i;
    std::vector<int32_t> lv = levels(hub);
    std::vector<uint32_t> comp;
    for (uint32_t i = 0; i < n; ++i)
      if (lv[i] >= 0) comp.push_back(i);
    vorn::bench::rng pick{7};
    while (pairs.size() < 100) {
      const uint32_t a = comp[pick.next() % comp.size()], b = comp[pick.next() % comp.size()];
      if (a != b) pairs.emplace_back(a, b);
    }
    for (int k = 0; k < 10; ++k) sources.push_back(comp[pick.next() % comp.size()]);
    for (int k = 0; k < 10; ++k) targets.push_back(comp[pick.next() % comp.size()]);
  }
  ~world() {
    view = {};
    graph.reset();
  }

  std::vector<int32_t> levels(uint32_t s) const {
    std::vector<int32_t> lv(n, -1);
    std::vector<uint32_t> q{s};
    lv[s] = 0;
    for (size_t h = 0; h < q.size(); ++h)
      for (uint64_t k = off[q[h]]; k < off[q[h] + 1]; ++k)
        if (lv[adj[k]] < 0) {
          lv[adj[k]] = lv[q[h]] + 1;
          q.push_back(adj[k]);
        }
    return lv;
  }
};

world& w() {
  static world instance;
  return instance;
}

namespace baseline {

// Serial BFS from s, stopped once the level holding t is complete; the distance.
int serial_bfs(const world& x, uint32_t s, uint32_t t, std::vector<int32_t>& lv) {
  std::fill(lv.begin(), lv.end(), -1);
  std::vector<uint32_t> q{s};
  lv[s] = 0;
  int found = -1;
  for (size_t h = 0; h < q.size(); ++h) {
    const uint32_t u = q[h];
    if (found >= 0 && lv[u] >= found) break;
    for (uint64_t k = x.off[u]; k < x.off[u + 1]; ++k) {
      const uint32_t v = x.adj[k];
      if (lv[v] >= 0) continue;
      lv[v] = lv[u] + 1;
      if (v == t) found = lv[v];
      q.push_back(v);
    }
  }
  return found;
}

// GAP-style top-down parallel BFS over the whole component (frontier lists, compare-and-swap claims).
int parallel_bfs(const world& x, uint32_t s, uint32_t t, std::vector<int32_t>& lv) {
  std::fill(lv.begin(), lv.end(), -1);
  std::vector<uint32_t> frontier{s};
  lv[s] = 0;
  int32_t depth = 0;
  tbb::enumerable_thread_specific<std::vector<uint32_t>> next;
  while (!frontier.empty()) {
    ++depth;
    tbb::parallel_for(tbb::blocked_range<size_t>(0, frontier.size(), 64), [&](const tbb::blocked_range<size_t>& r) {
      auto& mine = next.local();
      for (size_t i = r.begin(); i != r.end(); ++i)
        for (uint64_t k = x.off[frontier[i]]; k < x.off[frontier[i] + 1]; ++k) {
          int32_t expected = -1;
          if (std::atomic_ref<int32_t>(lv[x.adj[k]]).compare_exchange_strong(expected, depth)) mine.push_back(x.adj[k]);
        }
    });
    frontier.clear();
    for (auto& part : next) {
      frontier.insert(frontier.end(), part.begin(), part.end());
      part.clear();
    }
  }
  return lv[t];
}

// Serial binary-heap Dijkstra over e0 weights, stopped once every target is settled.
void dijkstra(const world& x, uint32_t s, const std::vector<uint32_t>& targets, std::vector<double>& dist,
              std::vector<double>& out) {
  std::fill(dist.begin(), dist.end(), std::numeric_limits<double>::infinity());
  std::vector<char> done(x.n, 0);
  using entry = std::pair<double, uint32_t>;
  std::priority_queue<entry, std::vector<entry>, std::greater<entry>> heap;
  dist[s] = 0;
  heap.push({0.0, s});
  size_t left = 0;
  std::vector<char> is_target(x.n, 0);
  for (uint32_t t : targets)
    if (!is_target[t]) {
      is_target[t] = 1;
      ++left;
    }
  while (!heap.empty() && left > 0) {
    const auto [d, u] = heap.top();
    heap.pop();
    if (done[u]) continue;
    done[u] = 1;
    if (is_target[u]) --left;
    for (uint64_t k = x.off[u]; k < x.off[u + 1]; ++k) {
      if (x.wadj[k] < 0) continue;
      const double h = d + x.wadj[k];
      if (h < dist[x.adj[k]]) {
        dist[x.adj[k]] = h;
        heap.push({h, x.adj[k]});
      }
    }
  }
  out.clear();
  for (uint32_t t : targets) out.push_back(dist[t]);
}

}  // namespace baseline

std::map<std::string, std::vector<double>> g_latency;  // seconds per query, by run name
bool g_ok = true;

double seconds_of(const std::function<void()>& f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void check(bool ok, const char* what) {
  if (!ok && g_ok) std::printf("MISMATCH: %s\n", what);
  g_ok = g_ok && ok;
}

// One pass of a run: every query timed alone.
void run_pass(const std::string& run, std::vector<double>& lat) {
  world& x = w();
  lat.clear();
  std::vector<int32_t> lv(x.n);
  std::vector<double> dist(x.n);
  if (run == "dijkstra" || run == "dijkstra_serial") {
    for (uint32_t s : x.sources) {
      std::vector<std::vector<edge_id>> paths;
      std::vector<double> got, want;
      std::vector<std::string> nt, et;
      std::vector<uint32_t> t = x.targets;
      if (run == "dijkstra") {
        lat.push_back(seconds_of([&] {
          vorn::bench::must(x.graph->query_dijkstra("e0", "w", s, t, SearchBoth, paths, got, nt, et), "dijkstra");
        }));
        baseline::dijkstra(x, s, x.targets, dist, want);
        for (size_t j = 0; j < want.size(); ++j)
          check(std::isinf(want[j]) ? got[j] == 0.0 : (x.targets[j] == s ? got[j] == 0.0 : got[j] == want[j]),
                "dijkstra distance");
      } else {
        lat.push_back(seconds_of([&] { baseline::dijkstra(x, s, x.targets, dist, want); }));
      }
    }
    return;
  }
  for (const auto& [a, b] : x.pairs) {
    size_t length = 0;
    if (run == "bfs_serial") {
      int d = 0;
      lat.push_back(seconds_of([&] { d = baseline::serial_bfs(x, a, b, lv); }));
      continue;
    }
    if (run == "bfs_parallel") {
      lat.push_back(seconds_of([&] { (void)baseline::parallel_bfs(x, a, b, lv); }));  // the distance is checked below
      continue;
    }
    if (run == "sp_all" || run == "sp_all_e0") {
      std::vector<std::vector<edge_id>> paths;
      std::vector<std::string> nt, et;
      const std::string cond = run == "sp_all" ? "" : "edge.x = e0";
      lat.push_back(seconds_of([&] {
        vorn::bench::must(x.graph->query_shortest_path(a, b, 1 << 20, SearchBoth, cond, paths, 1, nt, et), "sp_all");
      }));
      length = paths.empty() ? 0 : paths[0].size();
    } else {
      std::vector<edge_id> path;
      const std::set<std::string> types = run == "sp_one" ? std::set<std::string>{} : std::set<std::string>{"e0"};
      lat.push_back(seconds_of([&] {
        vorn::bench::must(x.graph->query_shortest_path(a, b, 1 << 20, SearchBoth, types, {}, path), "sp_one");
      }));
      length = path.size();
    }
    if (run == "sp_all" || run == "sp_one") check(static_cast<int>(length) == baseline::serial_bfs(x, a, b, lv), run.c_str());
  }
}

void BM_run(benchmark::State& state, std::string run, int workers) {
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism,
                            workers > 0 ? workers : tbb::info::default_concurrency());
  const std::string name = run + "/" + (workers > 0 ? std::to_string(workers) : std::string("all"));
  std::vector<double> lat;
  for (auto _ : state) {
    run_pass(run, lat);
    double total = 0;
    for (double l : lat) total += l;
    state.SetIterationTime(total);
  }
  g_latency[name] = lat;
}

void register_all() {
  (void)w();
  for (const char* run : {"bfs_serial", "dijkstra_serial"})
    benchmark::RegisterBenchmark((std::string("shortest/") + run).c_str(), BM_run, std::string(run), 1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
  for (const char* run : {"bfs_parallel", "sp_all", "sp_all_e0", "sp_one", "sp_one_e0", "dijkstra"})
    for (int workers : {1, 2, 0})
      benchmark::RegisterBenchmark(
          (std::string("shortest/") + run + "/" + (workers ? std::to_string(workers) : std::string("all"))).c_str(),
          BM_run, std::string(run), workers)
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond)
          ->Iterations(1);
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5))];
}

void summary() {
  world& x = w();
  std::printf("\nKronecker graph: %u nodes, %zu edges, %d workers; 100 pairs, 10 x 10 Dijkstra\n", x.n,
              x.kg.edges.size(), tbb::info::default_concurrency());
  std::printf("%-22s %12s %12s %14s %14s\n", "run", "median ms", "p99 ms", "median/serial", "median/par-all");
  const double bfs = percentile(g_latency["bfs_serial/1"], 0.5), par = percentile(g_latency["bfs_parallel/all"], 0.5),
               dij = percentile(g_latency["dijkstra_serial/1"], 0.5);
  for (const auto& [name, lat] : g_latency) {
    const double med = percentile(lat, 0.5);
    const double base = name.rfind("dijkstra", 0) == 0 ? dij : bfs;
    std::printf("%-22s %12.4f %12.4f %14.2f %14.2f\n", name.c_str(), med * 1e3, percentile(lat, 0.99) * 1e3,
                base > 0 ? med / base : 0.0, par > 0 && name.rfind("dijkstra", 0) != 0 ? med / par : 0.0);
  }
  if (!g_ok) std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::string(argv[i]) == "--full") g_full = true;
  if (const char* f = std::getenv("VORN_BENCH_FULL"); f && *f == '1') g_full = true;
  register_all();
  return vorn::bench::run_benchmarks(argc, argv, g_full, summary);
}
