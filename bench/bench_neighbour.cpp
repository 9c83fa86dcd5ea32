// Neighbourhood queries on a generated power-law graph, each against a plain serial baseline over a
// std::vector CSR of the same edges, timed in the same run.
//
// The edge list is a Chung-Lu graph (expected degree of node i proportional to (i+1)^-0.5, node ids
// shuffled, fixed seed), M edges over N nodes, written straight into a graph's record tables with
// one node type and one edge type in storage; the adjacency table is attached and the adjacency
// view (with its merged rows of both sides) built before the clock starts. Measured:
//   one_hop_query      query_one_neighbour (both directions) of every node whose rows hold 8 edges
//                      (no self-loop), per call
//   one_hop_row        the baseline: reading the same rows into a vector of named edges
//   one_hop_fill_new   the floor the result type sets: the same calls' results (read beforehand)
//                      written into the map, cleared and refilled every call
//   one_hop_fill_reuse the same, the map's nodes taken out and reused for the next call's keys, as
//                      the query does
//                      (the one-hop passes alternate within each of 200 rounds, the query and the
//                      row read each run once with the rows pushed out of the near caches by a
//                      refill pass and once right again; the summary gives the median round of
//                      each and the median of the rounds' ratios)
//   khop1_query        query_simple_neighbour, 1 hop, both directions, from 100 random starts
//   khop1_low_query    the same from 100 starts of degree at most 8
//   khop3_query_1/2/all 3 hops from the 100 random starts, on 1 worker, on 2 and on all of them,
//                      alternating with the BFS baseline in 9 rounds (median of the rounds' ratios)
//   khopN_bfs          the baseline: a plain serial breadth-first search over the undirected CSR
//                      (a distance array per query, a queue, per-level lists)
//                      (each k-hop row and its baseline run their starts once untimed first)
//   seeds_query_2/all  query_subgraph_with_node_neighbour from 1,000 random seeds, 2 hops, both
//                      directions: the nodes and the edges among them
//   seeds_bfs          the baseline: a multi-source serial BFS and the edges among the nodes found
// The summary prints the latencies and the ratio of each query to its baseline.
//
// The allocator's thresholds are fixed at start (see main), for every row and baseline alike.
//
// Sizes: 100,000 nodes and 1,000,000 edges by default, 1,000,000 and 10,000,000 with --full or
// VORN_BENCH_FULL=1; VORN_BENCH_NODES / VORN_BENCH_EDGES set them.
#include <benchmark/benchmark.h>

#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/info.h>

#include <unistd.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <numeric>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "bench/bench_util.h"
#include "graph/inmem-db/src/v2/kernels/adjacency_view.h"
#include "graph/inmem-db/src/v2/store/adjacency_cache.h"
#include "graph/inmem-db/src/v2/store/graph_db.h"
#include "graph/inmem-db/src/v2/graph_result_types.h"

namespace {

namespace vg = vorn::graph;
using vg::memdb::v2::graph_db;
using vorn::bench::env_u64;
using vorn::bench::iteration_times;
using vorn::bench::results;
using vorn::bench::rng;
using vorn::bench::timed;

bool g_full = false;

struct world {
  uint32_t n = 0;
  std::vector<uint32_t> src, dst;
  std::vector<uint64_t> offsets;  // undirected CSR: every edge at both ends
  std::vector<uint32_t> adj;
  std::vector<uint64_t> out_offsets;  // out-edges only
  std::vector<uint32_t> out_adj;
  std::vector<uint32_t> starts, low_starts, seeds, eight;
  std::vector<std::string> type_names{"E"};
  std::filesystem::path dir;
  vg::storage::storage_manager2* mgr = nullptr;
  std::unique_ptr<graph_db> graph;
  vg::memdb::v2::kernels::adjacency_view_ref view;
  double merged_ms = 0;  // building the view's merged rows of both sides, once

  world() {
    n = static_cast<uint32_t>(env_u64("VORN_BENCH_NODES", g_full ? 1000000 : 100000));
    const uint64_t m = env_u64("VORN_BENCH_EDGES", g_full ? 10000000 : 1000000);
    std::vector<double> cum(n);
    double total = 0;
    for (uint32_t i = 0; i < n; ++i) cum[i] = (total += 1.0 / std::sqrt(i + 1.0));
    std::vector<uint32_t> perm(n);
    std::iota(perm.begin(), perm.end(), 0u);
    rng r{42};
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
    const auto csr = [&](bool both, std::vector<uint64_t>& off, std::vector<uint32_t>& to) {
      off.assign(size_t{n} + 1, 0);
      for (uint64_t k = 0; k < m; ++k) {
        ++off[src[k] + 1];
        if (both) ++off[dst[k] + 1];
      }
      for (uint32_t i = 0; i < n; ++i) off[i + 1] += off[i];
      to.resize(off[n]);
      std::vector<uint64_t> fill(off.begin(), off.end() - 1);
      for (uint64_t k = 0; k < m; ++k) {
        to[fill[src[k]]++] = dst[k];
        if (both) to[fill[dst[k]]++] = src[k];
      }
    };
    csr(true, offsets, adj);
    csr(false, out_offsets, out_adj);
    build_graph();
    // Starts: 100 uniform node ids, 100 of degree 1..8, 1,000 seeds; every node with 8 edges.
    for (int i = 0; i < 100; ++i) starts.push_back(static_cast<uint32_t>(r.next() % n));
    while (low_starts.size() < 100) {
      const uint32_t v = static_cast<uint32_t>(r.next() % n);
      const uint64_t d = offsets[v + 1] - offsets[v];
      if (d >= 1 && d <= 8) low_starts.push_back(v);
    }
    for (int i = 0; i < 1000; ++i) seeds.push_back(static_cast<uint32_t>(r.next() % n));
    for (uint32_t v = 0; v < n && eight.size() < 2000; ++v) {
      if (offsets[v + 1] - offsets[v] != 8) continue;
      bool loop = false;
      for (uint64_t k = offsets[v]; k < offsets[v + 1]; ++k) loop |= adj[k] == v;
      if (!loop) eight.push_back(v);
    }
  }
  ~world() {
    view = {};
    graph.reset();
    delete mgr;
    std::filesystem::remove_all(dir);
  }

  void build_graph() {
    const char* tmp = std::getenv("TMPDIR");
    dir = std::filesystem::path(tmp && *tmp ? tmp : "/tmp") / ("vorn-bench-neighbour-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string d = dir.string();
    mgr = vg::storage::get_storage_manager2(&d, vg::storage::RW);
    vg::graph_info_s info;
    info.node_slot_type = 8;
    info.edge_slot_type = 8;
    info.db_name = "bench";
    auto& st = mgr->get_storage("bench");
    if (st.create_node_type("N", {}, {}) != vg::S_OK || st.create_edge_type("E", {}, {}, false) != vg::S_OK)
      std::fprintf(stderr, "bench_neighbour: the types could not be made\n");
    graph = std::make_unique<graph_db>(info, st, nullptr);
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
    if (graph->rebuild_adj_table() != vg::S_OK) std::fprintf(stderr, "bench_neighbour: no adjacency table\n");
    view = vg::memdb::v2::adjacency_view_of(*graph);
    // The merged rows plain searches in direction "both" walk: built on first use and kept with the
    // view, as the view is; built here so that no query's clock holds the one-time build.
    const auto t0 = std::chrono::steady_clock::now();
    if (!view->both_sides().others) std::fprintf(stderr, "bench_neighbour: no merged rows\n");
    merged_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  }
};

world& w() {
  static world instance;
  return instance;
}

size_t g_sink = 0;

// ---- the baselines ---------------------------------------------------------------------------------

// Plain serial BFS over the undirected CSR: levels 1..hops of one start.
std::vector<std::vector<uint32_t>> bfs(const world& x, uint32_t start, int hops) {
  std::vector<int32_t> dist(x.n, -1);
  std::vector<std::vector<uint32_t>> levels(static_cast<size_t>(hops));
  std::vector<uint32_t> frontier{start};
  dist[start] = 0;
  for (int h = 1; h <= hops && !frontier.empty(); ++h) {
    std::vector<uint32_t>& next = levels[static_cast<size_t>(h - 1)];
    for (uint32_t u : frontier)
      for (uint64_t k = x.offsets[u]; k < x.offsets[u + 1]; ++k)
        if (dist[x.adj[k]] < 0) {
          dist[x.adj[k]] = h;
          next.push_back(x.adj[k]);
        }
    frontier = next;
  }
  return levels;
}

// Multi-source serial BFS and the out-edges among the nodes found. The buffers are kept between
// calls, as the query's caller keeps its result containers: otherwise each call's timing would
// hang on whether the allocator still has the previous call's memory at hand (the large vectors
// go back to the system and come back as fresh pages, or not, with whatever ran before).
struct seeded_buffers {
  std::vector<int32_t> dist;
  std::vector<uint32_t> members, frontier, next;
  std::vector<std::pair<uint32_t, uint32_t>> edges;
};

size_t seeded_bfs(const world& x, int hops, seeded_buffers& b) {
  b.dist.assign(x.n, -1);
  b.members.clear();
  b.frontier.clear();
  b.edges.clear();
  for (uint32_t s : x.seeds)
    if (b.dist[s] < 0) {
      b.dist[s] = 0;
      b.frontier.push_back(s);
    }
  b.members = b.frontier;
  for (int h = 1; h <= hops && !b.frontier.empty(); ++h) {
    b.next.clear();
    for (uint32_t u : b.frontier)
      for (uint64_t k = x.offsets[u]; k < x.offsets[u + 1]; ++k)
        if (b.dist[x.adj[k]] < 0) {
          b.dist[x.adj[k]] = h;
          b.next.push_back(x.adj[k]);
        }
    b.members.insert(b.members.end(), b.next.begin(), b.next.end());
    b.frontier.swap(b.next);
  }
  for (uint32_t u : b.members)
    for (uint64_t k = x.out_offsets[u]; k < x.out_offsets[u + 1]; ++k)
      if (b.dist[x.out_adj[k]] >= 0) b.edges.emplace_back(u, x.out_adj[k]);
  return b.members.size() + b.edges.size();
}

// ---- one hop -----------------------------------------------------------------------------------

// The results of the one-hop calls, read beforehand: per node its neighbours' edges, grouped by
// neighbour (ascending), as the query reports them.
struct one_hop_results {
  std::vector<std::vector<std::pair<uint32_t, std::vector<vg::edge_id_str_type>>>> per_node;
  explicit one_hop_results(world& x) {
    for (uint32_t v : x.eight) {
      vg::memdb::one_hop_str_map m;
      if (x.graph->query_one_neighbour(v, vg::SearchBoth, m, nullptr, nullptr) != vg::S_OK) continue;
      auto& groups = per_node.emplace_back();
      for (const auto& [k, edges] : m)
        groups.emplace_back(k, std::vector<vg::edge_id_str_type>(edges.begin(), edges.end()));
      std::sort(groups.begin(), groups.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    }
  }
};

// The four one-hop passes over the same nodes, one after another in every round, so that each
// round's times come from the same moment of the machine (a pass takes about a millisecond;
// passes timed apart, seconds apart, see different loads). Each pass keeps its own containers
// between rounds.
void BM_one_hop(benchmark::State& state) {
  world& x = w();
  auto& rm = x.graph->rel_manager;
  const one_hop_results r(x);
  vg::memdb::one_hop_str_map query_out, fill_new_out, fill_reuse_out;
  std::vector<vg::edge_id_str_type> row_out;
  std::vector<vg::memdb::one_hop_str_map::node_type> spare;
  const auto query = [&] {
    for (uint32_t v : x.eight) {
      if (x.graph->query_one_neighbour(v, vg::SearchBoth, query_out, nullptr, nullptr) != vg::S_OK)
        state.SkipWithError("one-hop query failed");
      g_sink += query_out.size();
    }
  };
  const auto row = [&] {
    for (uint32_t v : x.eight) {
      row_out.clear();
      auto o = rm.rel_table.row(v);
      for (size_t k = 0; k < o.size(); ++k)
        row_out.push_back(vg::edge_id_str_type{v, o[k].other_id(), o[k].rel_id(), x.type_names[o[k].type_i]});
      auto i = rm.rel_rev_table.row(v);
      for (size_t k = 0; k < i.size(); ++k)
        row_out.push_back(vg::edge_id_str_type{i[k].other(), v, i[k].rel_id(), x.type_names[i[k].type_i]});
      g_sink += row_out.size();
    }
  };
  const auto fill_new = [&] {
    for (const auto& groups : r.per_node) {
      fill_new_out.clear();
      for (const auto& [k, edges] : groups) {
        auto& to = fill_new_out.emplace(std::piecewise_construct, std::forward_as_tuple(k), std::forward_as_tuple())
                       .first->second;
        for (const auto& e : edges) to.push_back(e);
      }
      g_sink += fill_new_out.size();
    }
  };
  const auto fill_reuse = [&] {
    for (const auto& groups : r.per_node) {
      for (auto it = fill_reuse_out.begin(); it != fill_reuse_out.end();) {
        const auto at = it++;
        spare.push_back(fill_reuse_out.unsafe_extract(at));
      }
      for (const auto& [k, edges] : groups) {
        if (spare.empty()) {
          auto& to =
              fill_reuse_out.emplace(std::piecewise_construct, std::forward_as_tuple(k), std::forward_as_tuple())
                  .first->second;
          for (const auto& e : edges) to.push_back(e);
          continue;
        }
        auto node = std::move(spare.back());
        spare.pop_back();
        node.key() = k;
        node.mapped().clear();
        for (const auto& e : edges) node.mapped().push_back(e);
        fill_reuse_out.insert(std::move(node));
      }
      spare.clear();
      g_sink += fill_reuse_out.size();
    }
  };
  // Each round: the query twice, a refill pass, the row read twice, the other refill pass. The first
  // query and the first row read follow a pass over the prepared results, which pushes the rows out
  // of the near caches alike ("cold": the rows come from the shared cache or memory, as in a loop
  // over the nodes of a graph larger than the caches); the second of each reads them again at once
  // ("warm": nearly all the time is the code's own).
  const std::pair<const char*, std::function<void()>> passes[] = {
      {"one_hop_query_cold", query}, {"one_hop_query", query}, {"one_hop_fill_new", fill_new},
      {"one_hop_row_cold", row},     {"one_hop_row", row},     {"one_hop_fill_reuse", fill_reuse}};
  for (const auto& [name, pass] : passes) iteration_times()[name].clear();
  for (auto _ : state) {
    double round = 0;
    for (const auto& [name, pass] : passes) {
      const auto t0 = std::chrono::steady_clock::now();
      pass();
      const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      iteration_times()[name].push_back(s);
      round += s;
    }
    state.SetIterationTime(round);
  }
}

// ---- k hops ------------------------------------------------------------------------------------

void khop_query(benchmark::State& state, const std::string& name, const std::vector<uint32_t>& starts, int hops,
                int workers) {
  world& x = w();
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism,
                            workers > 0 ? workers : tbb::info::default_concurrency());
  vg::memdb::level_lists levels;
  std::vector<uint32_t> flat;
  const auto all = [&] {
    for (uint32_t s : starts) {
      if (x.graph->query_simple_neighbour(s, 1, hops, vg::SearchBoth, "", levels, &flat) != vg::S_OK)
        state.SkipWithError("k-hop query failed");
      g_sink += flat.size();
    }
  };
  all();  // untimed, as for the baseline: memory a process touches first costs more
  timed(state, name, all);
}

void khop_bfs(benchmark::State& state, const std::string& name, const std::vector<uint32_t>& starts, int hops) {
  world& x = w();
  const auto all = [&] {
    for (uint32_t s : starts) {
      const auto levels = bfs(x, s, hops);
      for (const auto& l : levels) g_sink += l.size();
    }
  };
  all();  // untimed, as for the query
  timed(state, name, all);
}

void BM_khop1_query(benchmark::State& state) { khop_query(state, "khop1_query", w().starts, 1, 0); }
void BM_khop1_bfs(benchmark::State& state) { khop_bfs(state, "khop1_bfs", w().starts, 1); }
void BM_khop1_low_query(benchmark::State& state) { khop_query(state, "khop1_low_query", w().low_starts, 1, 0); }
void BM_khop1_low_bfs(benchmark::State& state) { khop_bfs(state, "khop1_low_bfs", w().low_starts, 1); }
// Three hops: the query on the given workers and the BFS baseline alternate, all starts of one
// then all starts of the other in every round, each once untimed first. A round's two times come
// from the same moment of the machine; the summary gives the median of the rounds' ratios.
void BM_khop3(benchmark::State& state) {
  world& x = w();
  const int workers = static_cast<int>(state.range(0));
  const std::string tag = workers > 0 ? std::to_string(workers) : std::string("all");
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism,
                            workers > 0 ? workers : tbb::info::default_concurrency());
  vg::memdb::level_lists levels;
  std::vector<uint32_t> flat;
  const auto query = [&] {
    for (uint32_t s : x.starts) {
      if (x.graph->query_simple_neighbour(s, 1, 3, vg::SearchBoth, "", levels, &flat) != vg::S_OK)
        state.SkipWithError("k-hop query failed");
      g_sink += flat.size();
    }
  };
  const auto baseline = [&] {
    for (uint32_t s : x.starts)
      for (const auto& l : bfs(x, s, 3)) g_sink += l.size();
  };
  query();
  baseline();
  auto& query_times = iteration_times()["khop3_query_" + tag];
  auto& bfs_times = iteration_times()["khop3_bfs_" + tag];
  query_times.clear();
  bfs_times.clear();
  const auto seconds = [](const auto& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  };
  for (auto _ : state) {
    query_times.push_back(seconds(query));
    bfs_times.push_back(seconds(baseline));
    state.SetIterationTime(query_times.back() + bfs_times.back());
  }
}

// ---- listed nodes and their neighbours ---------------------------------------------------------------

void BM_seeds_query(benchmark::State& state) {
  world& x = w();
  const int workers = static_cast<int>(state.range(0));
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism,
                            workers > 0 ? workers : tbb::info::default_concurrency());
  vg::memdb::node_list nodes;
  vg::memdb::edge_list edges;
  timed(state, workers > 0 ? "seeds_query_" + std::to_string(workers) : std::string("seeds_query_all"), [&] {
    if (x.graph->query_subgraph_with_node_neighbour(x.seeds, vg::SearchBoth, 2, edges, nodes) != vg::S_OK)
      state.SkipWithError("subgraph query failed");
    g_sink += nodes.size() + edges.size();
  });
}

void BM_seeds_bfs(benchmark::State& state) {
  world& x = w();
  seeded_buffers buffers;
  timed(state, "seeds_bfs", [&] { g_sink += seeded_bfs(x, 2, buffers); });
}

BENCHMARK(BM_one_hop)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_khop1_query)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_khop1_bfs)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_khop1_low_query)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_khop1_low_bfs)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_khop3)->Arg(1)->Arg(2)->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(9);
BENCHMARK(BM_seeds_query)->Arg(2)->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_seeds_bfs)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void summary() {
  world& x = w();
  auto& r = results();
  const auto ratio = [&](const char* a, const char* b) { return r[b] > 0 ? r[a] / r[b] : 0.0; };
  const auto per = [&](const char* a, size_t calls) { return calls ? r[a] / static_cast<double>(calls) * 1e6 : 0.0; };
  using vorn::bench::median;
  std::printf("\npower-law graph: %u nodes, %zu edges, %d workers (sink %zu)\n", x.n, x.src.size(),
              tbb::info::default_concurrency(), g_sink % 10);
  // The one-hop passes: the median round of each, and the median over the rounds of each round's
  // ratio to the row read of that round (a call is well under a microsecond: a mean, or times of
  // different rounds, would follow the machine's load as much as the code).
  const auto one_hop = [&](const char* a, const char* base, const char* what) {
    const std::vector<double>& t = iteration_times()[a];
    const std::vector<double>& row = iteration_times()[base];
    std::printf("%-19s%8.3f us/call", a, median(t) / static_cast<double>(x.eight.size()) * 1e6);
    if (what) {
      std::vector<double> ratios;
      for (size_t i = 0; i < std::min(t.size(), row.size()); ++i)
        if (row[i] > 0) ratios.push_back(t[i] / row[i]);
      std::printf("  %6.2fx %s", median(ratios), what);
    }
    std::printf("\n");
  };
  std::printf("one hop, %zu nodes of degree 8, the median of %zu rounds of the passes:\n", x.eight.size(),
              iteration_times()["one_hop_row"].size());
  one_hop("one_hop_query", "one_hop_row", "reading the row, rows in cache (goal: within 3x)");
  one_hop("one_hop_row", "", nullptr);
  one_hop("one_hop_query_cold", "one_hop_row_cold", "reading the row, rows pushed out of the near caches first");
  one_hop("one_hop_row_cold", "", nullptr);
  one_hop("one_hop_fill_new", "one_hop_row", "reading the row (the map alone, cleared and refilled)");
  one_hop("one_hop_fill_reuse", "one_hop_row", "reading the row (the map alone, its nodes reused)");
  std::printf("khop1_query       %9.3f us/query %6.2fx the BFS baseline\n", per("khop1_query", 100),
              ratio("khop1_query", "khop1_bfs"));
  std::printf("khop1_bfs         %9.3f us/query\n", per("khop1_bfs", 100));
  std::printf("khop1_low_query   %9.3f us/query %6.2fx the BFS baseline (goal: within 3x)\n",
              per("khop1_low_query", 100), ratio("khop1_low_query", "khop1_low_bfs"));
  std::printf("khop1_low_bfs     %9.3f us/query\n", per("khop1_low_bfs", 100));
  const auto khop3 = [&](const char* tag, const char* goal) {
    const std::vector<double>& q = iteration_times()[std::string("khop3_query_") + tag];
    const std::vector<double>& b = iteration_times()[std::string("khop3_bfs_") + tag];
    std::vector<double> ratios;
    for (size_t i = 0; i < std::min(q.size(), b.size()); ++i)
      if (b[i] > 0) ratios.push_back(q[i] / b[i]);
    std::printf("khop3_query_%-5s %9.3f ms/query %6.2fx the BFS baseline%s (its BFS %.3f ms/query)\n", tag,
                median(q) / 100 * 1e3, median(ratios), goal, median(b) / 100 * 1e3);
  };
  khop3("1", "");
  khop3("2", " (goal: at most 1x)");
  khop3("all", "");
  std::printf("merged rows       %9.3f ms once (built with the view, before the clocks)\n", x.merged_ms);
  std::printf("seeds_query_2     %9.3f ms       %6.2fx the BFS baseline (goal: at most 1x)\n", r["seeds_query_2"] * 1e3,
              ratio("seeds_query_2", "seeds_bfs"));
  std::printf("seeds_query_all   %9.3f ms       %6.2fx\n", r["seeds_query_all"] * 1e3,
              ratio("seeds_query_all", "seeds_bfs"));
  std::printf("seeds_bfs         %9.3f ms\n", r["seeds_bfs"] * 1e3);
}

}  // namespace

int main(int argc, char** argv) {
#if defined(__GLIBC__)
  // Fixed allocator thresholds for the whole run, the same for every query and baseline: blocks up
  // to 64 MiB come from the heap and freed memory stays there. By default the threshold moves with
  // what was freed before, so a baseline's per-query distance array (400 KB at the default size)
  // came from fresh pages in one row and from the heap in the next, and its time swung with it.
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
#endif
  return vorn::bench::run_benchmarks(argc, argv, g_full, summary);
}
