// Two-node path queries on an R-MAT graph, against a serial depth-first enumeration of the same
// paths over a plain std::vector CSR (path_verify.h) with the same predicate, whose path counts must
// match the engine's or the run fails.
//
// The graph: a fixed-seed R-MAT (a 0.57, b 0.19, c 0.19) of 2^16 nodes and 1M edges (2^18 and 4M
// with --full or VORN_BENCH_FULL=1), 4 node types, 3 edge types, a cached int32 edge property "w"
// (0..99), written straight into a graph's record tables. VORN_BENCH_EDGES sets the edge count.
// Runs, each over 64 pairs (VORN_BENCH_PAIRS sets the count) drawn from nodes of degree 8 to 64
// (out plus in):
//   a1, a2   node-distinct, depth 4, direction 1 and 2
//   b        edge-distinct, depth 4, direction 1
//   c        walks, depth 3, direction 1
//   a1_bfs, a2_bfs, b_bfs, c_bfs   the same level by level
//   e_full, e_mem   run a1 with the condition `edge::e0.w > 10`, through query_full_path and through
//            query_full_path_with_mem_statistic (32-bit limit)
//   f        8 pairs whose start has degree 1 or 2, node-distinct, depth 6, direction 2, on a sparse
//            graph of the same generator and node count (25,000 edges, 100,000 with --full;
//            VORN_BENCH_F_EDGES sets it): on the main graph this run walks about 10^13 entries
//   g        first-k paths: query_simple_path with k = 100, depth 6, direction 1, against a serial
//            claim-based breadth-first search over the CSR from the same start that stops after the
//            same level (each pair: more than k found gives exactly k paths, else at least the
//            found ones)
// Queries beyond two nodes, on the same graph (direction 1):
//   h        query_path_count from 64 starts of degree 8 to 64, depth 4 (counts, not paths)
//   i        query_path from the same starts, depth 3, path condition `edge::e0.w > 10`, end
//            condition `node.x = n1`
//   j, j_bfs query_full_path_for_cypher over the pairs, node-distinct, depth 4, no names (compare
//            with a1, a1_bfs on the same pairs); jt, jt_bfs the same with edge type e2 left out
//   k1, k2, k0   query_full_path on 16 sources x 16 targets, window 1 to 3, node-distinct,
//            edge-distinct, walks; k1_lim, k2_lim, k0_lim the same with limit 1,000
// Their baselines run the same rules in the serial enumerator: an open end with the gates, type
// gates, sources one after another with the other sources refused and the first target ending a
// path (with the limit, the same early stop between sources).
// Every run goes through the graph's query operations (paths converted into the caller's
// containers) on 1 worker, 2 workers and all workers; the summary prints paths per second and the
// ratios to the serial baseline.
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
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "bedrock/storage/storage_interface2.h"
#include "bench/bench_util.h"
#include "graph/algorithms/path/path_verify.h"
#include "graph/inmem-db/src/v2/store/adjacency_cache.h"
#include "graph/inmem-db/src/v2/store/graph_db.h"
#include "graph/inmem-db/src/v2/graph_result_types.h"

namespace {

using namespace vorn::graph;
namespace pa = vorn::graph::algorithms::path;
using vorn::bench::env_u64;
using vorn::bench::results;
using vorn::bench::timed;
using vorn::graph::memdb::v2::graph_db;

bool g_full = false;
constexpr uint16_t kEdgeSlot = 8;

enum run_kind { two_node, count_from, expand_from, typed_pair, set_to_set };

struct run_spec {
  const char* name;
  DistinctType rule;
  int direction;
  int depth;
  bool bfs;
  const char* condition;
  bool mem;       // through query_full_path_with_mem_statistic
  bool low_degree;  // the pairs of run f
  run_kind kind = two_node;
  bool leave_out_e2 = false;  // typed runs: edge types e0 and e1 only
  long long limit = 0;        // set runs
};

const std::vector<run_spec>& runs() {
  static const std::vector<run_spec> r = {
      {"a1", DistinctNode, 1, 4, false, "", false, false},
      {"a2", DistinctNode, 2, 4, false, "", false, false},
      {"b", DistinctEdge, 1, 4, false, "", false, false},
      {"c", DistinctNone, 1, 3, false, "", false, false},
      {"a1_bfs", DistinctNode, 1, 4, true, "", false, false},
      {"a2_bfs", DistinctNode, 2, 4, true, "", false, false},
      {"b_bfs", DistinctEdge, 1, 4, true, "", false, false},
      {"c_bfs", DistinctNone, 1, 3, true, "", false, false},
      {"e_full", DistinctNode, 1, 4, false, "edge::e0.w > 10", false, false},
      {"e_mem", DistinctNode, 1, 4, false, "edge::e0.w > 10", true, false},
      {"f", DistinctNode, 2, 6, false, "", false, true},
      {"h", DistinctEdge, 1, 4, false, "", false, false, count_from},
      {"i", DistinctEdge, 1, 3, false, "edge::e0.w > 10", false, false, expand_from},
      {"j", DistinctNode, 1, 4, false, "", false, false, typed_pair},
      {"j_bfs", DistinctNode, 1, 4, true, "", false, false, typed_pair},
      {"jt", DistinctNode, 1, 4, false, "", false, false, typed_pair, true},
      {"jt_bfs", DistinctNode, 1, 4, true, "", false, false, typed_pair, true},
      {"k1", DistinctNode, 1, 3, false, "", false, false, set_to_set},
      {"k2", DistinctEdge, 1, 3, false, "", false, false, set_to_set},
      {"k0", DistinctNone, 1, 3, false, "", false, false, set_to_set},
      {"k1_lim", DistinctNode, 1, 3, false, "", false, false, set_to_set, false, 1000},
      {"k2_lim", DistinctEdge, 1, 3, false, "", false, false, set_to_set, false, 1000},
      {"k0_lim", DistinctNone, 1, 3, false, "", false, false, set_to_set, false, 1000},
  };
  return r;
}

struct world {
  vorn::bench::scratch_store scratch;
  std::unique_ptr<graph_db> graph;
  uint32_t n = 0;
  std::vector<pa::verify_edge> edges;
  std::vector<int32_t> weight;  // per edge
  uint8_t e0 = 0;
  std::unique_ptr<pa::verify_graph> csr;
  std::vector<std::pair<uint32_t, uint32_t>> pairs, low_pairs;
  std::vector<uint32_t> starts;             // runs h and i: the pairs' first nodes
  std::set<uint32_t> sources, targets;      // runs k
  uint8_t n1 = 0, e2 = 0;
  vorn::graph::memdb::v2::kernels::adjacency_view_ref view;

  world(const char* tag, uint64_t m) : scratch(tag, 8, kEdgeSlot) {
    const unsigned scale = g_full ? 18 : 16;
    n = 1u << scale;
    storage::storage_interface2& st = scratch.store();
    entity_property_i w("w", Int32, 0);
    w.slot_pos = 0;
    for (const char* name : {"n0", "n1", "n2", "n3"}) vorn::bench::must(st.create_node_type(name, {}, {}), name);
    for (const char* name : {"e0", "e1", "e2"}) vorn::bench::must(st.create_edge_type(name, {w}, {}, false), name);
    graph_info_s info;
    info.node_slot_type = 8;
    info.edge_slot_type = kEdgeSlot;
    info.db_name = "bench";
    graph = std::make_unique<graph_db>(info, st, nullptr);
    entity_schema_s s;
    vorn::bench::must(graph->get_edge_schema("e0", s, true), "e0 schema");
    e0 = s.type_i;

    // R-MAT edges.
    vorn::bench::rng r{2026};
    std::map<std::tuple<uint32_t, uint32_t, uint8_t>, uint16_t> rel;
    auto& rm = graph->rel_manager;
    rm.all_node_i.resize(n);
    for (uint32_t i = 0; i < n; ++i) rm.all_node_i.record(i)[0] = static_cast<uint8_t>(i % 4);
    std::vector<uint32_t> out_deg(n, 0), in_deg(n, 0);
    for (uint64_t k = 0; k < m; ++k) {
      uint32_t a = 0, b = 0;
      for (unsigned bit = 0; bit < scale; ++bit) {
        const double p = r.unit();
        const unsigned q = p < 0.57 ? 0 : p < 0.76 ? 1 : p < 0.95 ? 2 : 3;
        a = (a << 1) | (q >> 1);
        b = (b << 1) | (q & 1);
      }
      const uint8_t type = static_cast<uint8_t>(k % 3);
      edges.push_back({a, b, type, rel[{a, b, type}]++});
      weight.push_back(static_cast<int32_t>(r.next() % 100));
      ++out_deg[a];
      ++in_deg[b];
    }
    vorn::bench::reserve_relation_rows(rm, out_deg, in_deg);
    const uint32_t width = rm.edge_width();
    std::vector<uint8_t> slot(width - 7, 0);
    for (size_t k = 0; k < edges.size(); ++k) {
      std::memcpy(slot.data(), &weight[k], 4);
      rm.append_edge(edges[k].start, edges[k].end, edges[k].type, edges[k].rel, slot.data());
    }
    rm.all_node_size = n;
    rm.all_edge_size = edges.size();
    csr = std::make_unique<pa::verify_graph>(n, edges);
    view = vorn::graph::memdb::v2::adjacency_view_of(*graph);  // kept with the graph from here on

    // The pairs: 64 from nodes of degree 8..64, 8 whose start has degree 1 or 2.
    std::vector<uint32_t> mid, low;
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t deg = out_deg[i] + in_deg[i];
      if (deg >= 8 && deg <= 64) mid.push_back(i);
      if (deg >= 1 && deg <= 2) low.push_back(i);
    }
    vorn::bench::rng pick{7};
    // A pair count other than 64 also moves the later draws (run f's pairs, run k's sets).
    const uint64_t pair_count = env_u64("VORN_BENCH_PAIRS", 64);
    while (pairs.size() < pair_count && mid.size() > 1) {
      const uint32_t a = mid[pick.next() % mid.size()], b = mid[pick.next() % mid.size()];
      if (a != b) pairs.emplace_back(a, b);
    }
    while (low_pairs.size() < 8 && !low.empty() && mid.size() > 1) {
      const uint32_t a = low[pick.next() % low.size()], b = mid[pick.next() % mid.size()];
      if (a != b) low_pairs.emplace_back(a, b);
    }
    for (const auto& p : pairs) starts.push_back(p.first);
    while (sources.size() < 16 && mid.size() > 32) sources.insert(mid[pick.next() % mid.size()]);
    while (targets.size() < 16 && mid.size() > 32) {
      const uint32_t t = mid[pick.next() % mid.size()];
      if (!sources.count(t)) targets.insert(t);
    }
    vorn::bench::must(graph->get_node_schema("n1", s, true), "n1 schema");
    n1 = s.type_i;
    vorn::bench::must(graph->get_edge_schema("e2", s, true), "e2 schema");
    e2 = s.type_i;
  }
  ~world() {
    view = {};
    graph.reset();
  }
};

world& w() {
  static world instance("paths", env_u64("VORN_BENCH_EDGES", g_full ? 4000000 : 1000000));
  return instance;
}

// Run f's graph: the same generator with far fewer edges. Node-distinct paths of length 6 on the
// main graph number in the hundreds of millions per pair set, behind about 10^13 walked entries
// (a sampled estimate at 200,000 edges), which no run of either side finishes; at 25,000 edges
// (100,000 at full size) the run enumerates about 10^5 paths.
world& w_sparse() {
  static world instance("paths-f", env_u64("VORN_BENCH_F_EDGES", g_full ? 100000 : 25000));
  return instance;
}

std::map<std::string, uint64_t> g_counts;  // paths found per run (engine) and per baseline

uint64_t run_queries(const run_spec& r) {
  world& x = r.low_degree ? w_sparse() : w();
  uint64_t total = 0;
  const auto dir = static_cast<SearchDirectionType>(r.direction);
  const auto must_ok = [&](STATUS_ENUM s) {
    if (s != S_OK) {
      std::fprintf(stderr, "%s: status %d\n", r.name, static_cast<int>(s));
      std::exit(1);
    }
  };
  switch (r.kind) {
    case count_from:
      for (uint32_t s : x.starts) {
        uint64_t c = 0;
        must_ok(x.graph->query_path_count(s, 1, r.depth, dir, r.condition, "", c));
        total += c;
      }
      return total;
    case expand_from:
      for (uint32_t s : x.starts) {
        memdb::node_list ends;
        memdb::path_list paths;
        must_ok(x.graph->query_path(s, 1, r.depth, 0, dir, r.condition, "node.x = n1", ends, paths));
        total += paths.size();
      }
      return total;
    case typed_pair: {
      const std::set<std::string> edge_types = r.leave_out_e2 ? std::set<std::string>{"e0", "e1"} : std::set<std::string>{};
      for (const auto& [from, to] : x.pairs) {
        memdb::path_list paths;
        must_ok(x.graph->query_full_path_for_cypher(from, to, 1, r.depth, dir, edge_types, {}, 0, r.rule, r.bfs, paths));
        total += paths.size();
      }
      return total;
    }
    case set_to_set: {
      memdb::path_list paths;
      must_ok(x.graph->query_full_path(x.sources, x.targets, 1, r.depth, dir, "", r.limit, r.rule, paths));
      return paths.size();
    }
    default:
      break;
  }
  for (const auto& [from, to] : r.low_degree ? x.low_pairs : x.pairs) {
    memdb::path_list paths;
    const STATUS_ENUM s =
        r.mem ? x.graph->query_full_path_with_mem_statistic(from, to, r.depth, static_cast<SearchDirectionType>(r.direction),
                                                           r.condition, 0, r.rule, r.bfs, paths)
              : x.graph->query_full_path(from, to, 1, r.depth, static_cast<SearchDirectionType>(r.direction),
                                         r.condition, 0, r.rule, r.bfs, paths);
    if (s != S_OK) {
      std::fprintf(stderr, "%s: status %d\n", r.name, static_cast<int>(s));
      std::exit(1);
    }
    total += paths.size();
  }
  return total;
}

// Edge records of the CSR carry no slot bytes: the condition's weight comes from a per-entry table
// of the main graph, per side. Built on first use (the baselines build it before their timing).
struct weight_tables {
  std::vector<int32_t> out, in;
};
const weight_tables& entry_weights() {
  static const weight_tables tables = [] {
    world& x = w();
    const pa::path_tables t = x.csr->tables();
    weight_tables wt;
    wt.out.resize(x.edges.size());
    wt.in.resize(x.edges.size());
    std::vector<uint64_t> fo(t.sides[pa::side_out].offsets, t.sides[pa::side_out].offsets + x.n);
    std::vector<uint64_t> fi(t.sides[pa::side_in].offsets, t.sides[pa::side_in].offsets + x.n);
    for (size_t k = 0; k < x.edges.size(); ++k) {
      wt.out[fo[x.edges[k].start]++] = x.weight[k];
      wt.in[fi[x.edges[k].end]++] = x.weight[k];
    }
    return wt;
  }();
  return tables;
}

// The serial baseline: the reference enumerator over the CSR, counting.
uint64_t run_baseline(const run_spec& r) {
  world& x = r.low_degree ? w_sparse() : w();
  const pa::path_tables t = x.csr->tables();
  const std::vector<int32_t>& out_w = entry_weights().out;
  const std::vector<int32_t>& in_w = entry_weights().in;
  const bool cond = r.condition[0] != 0;
  const uint8_t e0 = x.e0;
  const auto weight_gate = [&](uint32_t, uint32_t, pa::adjacency_side side, uint64_t e) {
    if (!cond || t.sides[side].types[e] != e0) return true;
    return (side == pa::side_out ? out_w[e] : in_w[e]) > 10;
  };
  const auto any = [](uint32_t, uint32_t, pa::adjacency_side, uint64_t) { return true; };
  const auto count_only = [](const std::vector<query_edge_t>&) {};
  const auto base_spec = [&](uint32_t from, uint32_t to) {
    pa::path_request s;
    s.from = from;
    s.to = to;
    s.min_depth = 1;
    s.max_depth = r.depth;
    s.direction = r.direction;
    s.rule = r.rule;
    return s;
  };
  uint64_t total = 0;
  if (r.kind == count_from || r.kind == expand_from) {
    pa::reference_ends open;
    open.kind = pa::path_targets::open;
    const uint8_t* node_type = x.view->node_types();
    const uint8_t n1 = x.n1;
    for (uint32_t from : x.starts) {
      if (r.kind == count_from)
        total += pa::reference_paths(t, base_spec(from, from), open, weight_gate, any, count_only);
      else
        total += pa::reference_paths(
            t, base_spec(from, from), open, weight_gate,
            [&](uint32_t c, uint32_t, pa::adjacency_side, uint64_t) { return node_type[c] == n1; }, count_only);
    }
    return total;
  }
  if (r.kind == typed_pair) {
    const uint8_t e2 = x.e2;
    const bool leave_out = r.leave_out_e2;
    for (const auto& [from, to] : x.pairs)
      total += pa::reference_paths(
          t, base_spec(from, to),
          [&](uint32_t, uint32_t, pa::adjacency_side side, uint64_t e) { return !leave_out || t.sides[side].types[e] != e2; },
          count_only);
    return total;
  }
  if (r.kind == set_to_set) {
    std::vector<uint8_t> is_target(x.n, 0), is_source(x.n, 0);
    for (uint32_t v : x.targets) is_target[v] = 1;
    for (uint32_t v : x.sources) is_source[v] = 1;
    pa::reference_ends ends;
    ends.kind = pa::path_targets::node_set;
    ends.targets = is_target.data();
    ends.refused = is_source.data();
    uint64_t shortest = 0;
    for (uint32_t from : x.sources) {
      total += pa::reference_paths(t, base_spec(from, from), ends, any, any, [&](const std::vector<query_edge_t>& p) {
        if (p.size() == 1) ++shortest;
      });
      if (r.limit > 0 && shortest >= static_cast<uint64_t>(r.limit)) break;
    }
    return r.limit > 0 ? std::min<uint64_t>(total, static_cast<uint64_t>(r.limit)) : total;
  }
  for (const auto& [from, to] : r.low_degree ? x.low_pairs : x.pairs) {
    pa::path_request s;
    s.from = from;
    s.to = to;
    s.min_depth = 1;
    s.max_depth = r.depth;
    s.direction = r.direction;
    s.rule = r.rule;
    total += pa::reference_paths(
        t, s,
        [&](uint32_t, uint32_t, pa::adjacency_side side, uint64_t e) {
          if (!cond || t.sides[side].types[e] != e0) return true;
          return (side == pa::side_out ? out_w[e] : in_w[e]) > 10;
        },
        [](const std::vector<query_edge_t>&) {});
  }
  return total;
}

// ---- run g: first-k paths ------------------------------------------------------------------------

constexpr int kFirstK = 100;
constexpr int kFirstKDepth = 6;
std::vector<uint64_t> g_first_k_engine, g_first_k_serial;  // per pair: paths returned, paths found

uint64_t run_first_k() {
  world& x = w();
  uint64_t total = 0;
  g_first_k_engine.clear();
  for (const auto& [from, to] : x.pairs) {
    memdb::path_list paths;
    const STATUS_ENUM s = x.graph->query_simple_path(from, to, kFirstKDepth, SearchOut, "", kFirstK, paths);
    if (s != S_OK) {
      std::fprintf(stderr, "g: status %d\n", static_cast<int>(s));
      std::exit(1);
    }
    g_first_k_engine.push_back(paths.size());
    total += paths.size();
  }
  return total;
}

// The serial baseline: a plain breadth-first search over the CSR with the same claims (a node is
// entered once, at its level; the target, never claimed, counts one path per arrival), stopping
// after the level at which k paths are known. Returns the paths the engine must return at least.
uint64_t run_first_k_baseline() {
  world& x = w();
  const pa::path_tables t = x.csr->tables();
  const pa::path_side& out = t.sides[pa::side_out];
  static std::vector<uint32_t> mark;
  mark.assign(x.n, 0);
  std::vector<uint32_t> frontier, next, touched;
  uint64_t total = 0;
  g_first_k_serial.clear();
  for (const auto& [from, to] : x.pairs) {
    uint64_t found = 0;
    frontier.assign(1, from);
    mark[from] = UINT32_MAX;
    touched.assign(1, from);
    for (uint32_t level = 1; level <= kFirstKDepth && !frontier.empty() && found < kFirstK; ++level) {
      next.clear();
      for (const uint32_t u : frontier)
        for (uint64_t e = out.offsets[u]; e < out.offsets[u + 1]; ++e) {
          const uint32_t c = out.others[e];
          if (c == u) continue;
          if (c == to) {
            ++found;
          } else if (mark[c] == 0) {
            mark[c] = level;
            touched.push_back(c);
            next.push_back(c);
          }
        }
      frontier.swap(next);
    }
    for (const uint32_t v : touched) mark[v] = 0;
    g_first_k_serial.push_back(found);
    total += std::min<uint64_t>(found, kFirstK);
  }
  return total;
}

void BM_first_k(benchmark::State& state) {
  w();  // the graph is built before the timing, whichever run comes first
  const int workers = static_cast<int>(state.range(0));
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism,
                            workers > 0 ? workers : tbb::info::default_concurrency());
  timed(state, "g_" + (workers > 0 ? std::to_string(workers) : std::string("all")),
        [&] { g_counts["g"] = run_first_k(); });
}

void BM_first_k_baseline(benchmark::State& state) {
  w();
  timed(state, "g_serial", [&] { g_counts["g_serial"] = run_first_k_baseline(); });
}

void BM_paths(benchmark::State& state) {
  const run_spec& r = runs()[static_cast<size_t>(state.range(0))];
  if (r.low_degree) w_sparse();
  else w();
  const int workers = static_cast<int>(state.range(1));
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism,
                            workers > 0 ? workers : tbb::info::default_concurrency());
  const std::string name = std::string(r.name) + "_" + (workers > 0 ? std::to_string(workers) : std::string("all"));
  timed(state, name, [&] { g_counts[r.name] = run_queries(r); });
}

void BM_baseline(benchmark::State& state) {
  const run_spec& r = runs()[static_cast<size_t>(state.range(0))];
  if (r.low_degree) w_sparse();
  entry_weights();  // built here with the main graph, outside the timing
  timed(state, std::string(r.name) + "_serial", [&] { g_counts[std::string(r.name) + "_serial"] = run_baseline(r); });
}

void register_all() {
  for (size_t i = 0; i < runs().size(); ++i) {
    benchmark::RegisterBenchmark(("paths/" + std::string(runs()[i].name) + "/serial").c_str(), BM_baseline)
        ->Args({static_cast<int64_t>(i)})
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
    for (int workers : {1, 2, 0})
      benchmark::RegisterBenchmark(("paths/" + std::string(runs()[i].name) + "/" +
                                    (workers ? std::to_string(workers) : std::string("all")))
                                       .c_str(),
                                   BM_paths)
          ->Args({static_cast<int64_t>(i), workers})
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond)
          ->Iterations(workers == 1 ? 1 : 3);
  }
  benchmark::RegisterBenchmark("paths/g/serial", BM_first_k_baseline)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
  for (int workers : {1, 2, 0})
    benchmark::RegisterBenchmark(("paths/g/" + (workers ? std::to_string(workers) : std::string("all"))).c_str(),
                                 BM_first_k)
        ->Args({workers})
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
}

void summary() {
  world& x = w();
  auto& res = results();
  const int all = tbb::info::default_concurrency();
  std::printf("\nR-MAT graph: %u nodes, %zu edges, %d workers, %zu pairs\n", x.n, x.edges.size(), all, x.pairs.size());
  if (res.count("f_serial") || res.count("f_1"))
    std::printf("run f: %zu low-degree pairs on its own R-MAT graph of %zu edges\n", w_sparse().low_pairs.size(),
                w_sparse().edges.size());
  std::printf("%-8s %12s %12s %12s %12s %8s %8s %8s\n", "run", "paths", "serial/s", "1 worker/s", "2 workers/s",
              "1w/ser", "2w/ser", "all/ser");
  bool ok = true;
  for (const run_spec& r : runs()) {
    const uint64_t paths = g_counts[r.name], serial = g_counts[std::string(r.name) + "_serial"];
    const auto rate = [&](const std::string& k) { return res[k] > 0 ? static_cast<double>(paths) / res[k] : 0.0; };
    const double base = rate(std::string(r.name) + "_serial");
    const double one = rate(std::string(r.name) + "_1"), two = rate(std::string(r.name) + "_2"),
                 every = rate(std::string(r.name) + "_all");
    std::printf("%-8s %12llu %12.3g %12.3g %12.3g %8.2f %8.2f %8.2f   all workers %.3g/s\n", r.name,
                static_cast<unsigned long long>(paths), base, one, two, base > 0 ? one / base : 0.0,
                base > 0 ? two / base : 0.0, base > 0 ? every / base : 0.0, every);
    if (paths != serial) {
      std::printf("  MISMATCH: the engine found %llu paths, the serial baseline %llu\n",
                  static_cast<unsigned long long>(paths), static_cast<unsigned long long>(serial));
      ok = false;
    }
  }
  {
    // Run g: times per query set (the baseline finds, the engine also rebuilds and converts paths).
    const auto ms = [&](const char* k) { return res[k] * 1e3; };
    const double base = res["g_serial"];
    std::printf("%-8s %12llu   serial BFS %.3g ms, 1 worker %.3g ms, 2 workers %.3g ms, all %.3g ms;"
                " serial/engine time: 1w %.2f, 2w %.2f, all %.2f\n",
                "g", static_cast<unsigned long long>(g_counts["g"]), ms("g_serial"), ms("g_1"), ms("g_2"), ms("g_all"),
                res["g_1"] > 0 ? base / res["g_1"] : 0.0, res["g_2"] > 0 ? base / res["g_2"] : 0.0,
                res["g_all"] > 0 ? base / res["g_all"] : 0.0);
    for (size_t i = 0; i < g_first_k_engine.size() && i < g_first_k_serial.size(); ++i) {
      const uint64_t got = g_first_k_engine[i], found = g_first_k_serial[i];
      if (found > static_cast<uint64_t>(kFirstK) ? got != static_cast<uint64_t>(kFirstK) : got < found) {
        std::printf("  MISMATCH (g, pair %zu): the engine returned %llu paths, the serial search found %llu\n", i,
                    static_cast<unsigned long long>(got), static_cast<unsigned long long>(found));
        ok = false;
      }
    }
  }
  const auto t = [&](const char* k) { return res[k]; };
  std::printf("breadth-first / depth-first time (all workers): a1 %.2f, a2 %.2f, b %.2f, c %.2f (goal: at most 2)\n",
              t("a1_bfs_all") / t("a1_all"), t("a2_bfs_all") / t("a2_all"), t("b_bfs_all") / t("b_all"),
              t("c_bfs_all") / t("c_all"));
  std::printf("32-bit class / query_full_path time (all workers): %.2f (goal: at most 1.10)\n",
              t("e_mem_all") / t("e_full_all"));
  std::printf("typed query with no names / query_full_path time (all workers): depth-first %.2f, level by level %.2f "
              "(goal: at most 1.10)\n",
              t("j_all") / t("a1_all"), t("j_bfs_all") / t("a1_bfs_all"));
  std::printf("(run h counts paths: its rates are counts per second)\n");
  if (!ok) std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::string(argv[i]) == "--full") g_full = true;
  if (const char* f = std::getenv("VORN_BENCH_FULL"); f && *f == '1') g_full = true;
  register_all();
  return vorn::bench::run_benchmarks(argc, argv, g_full, summary);
}
