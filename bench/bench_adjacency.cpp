// Reading adjacency: the compact adjacency view against the relation tables it is built from and
// against a plain std::vector CSR built in the same run from the same edge list.
//
// Measured:
//   build        build_adjacency_view from the tables (both directions, with types and rel ids)
//     vs plain   a parallel CSR build of both directions from the edge list (atomic degree count,
//                prefix sum, atomic scatter: offsets and neighbour ids only)
//   pull sum     y[v] = sum of x[u] over the in-neighbours u of every node v (one float per node),
//                over the view, over the in-table rows, over the plain CSR
//   bfs          level-synchronous top-down breadth-first search from the node of highest
//                out-degree, over the same three
//   store passes the degree window, one edge type's count, the edge id list and the plain adjacency
//                table rebuild, over the rows and over a current view (all workers)
// Each pass runs on 1 worker and on all workers (task arenas of 1 and of the default size). The
// summary prints medians, the ratios to the plain CSR, and the memory per edge of each form; the
// results of the three forms are checked against each other and the view against its serial build.
//
// Graph: power-law in- and out-degrees (ranks drawn as N * u^3, so P(degree = d) falls off about as
// d^-2.5, scattered over the ids by a multiplicative permutation), 10,000,000 edges on 2^20 nodes;
// --full or VORN_BENCH_FULL=1: 31,000,000 edges on 2^22 nodes. VORN_BENCH_EDGES and
// VORN_BENCH_NODE_BITS set them directly. Node slot 8 bytes, edge slot 8 bytes (the default widths).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/enumerable_thread_specific.h>
#include <oneapi/tbb/info.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>

#include "bench/bench_util.h"
#include "graph/inmem-db/src/v2/kernels/adjacency_build.h"
#include "graph/inmem-db/src/v2/kernels/adjacency_view.h"
#include "graph/inmem-db/src/v2/kernels/id_lists.h"
#include "graph/inmem-db/src/v2/kernels/node_degree.h"
#include "graph/inmem-db/src/v2/kernels/type_count.h"
#include "graph/inmem-db/src/v2/store/graph_db_rel_manager.h"

using namespace vorn::graph;
namespace k = vorn::graph::memdb::v2::kernels;

namespace {

using vorn::bench::env_u64;
using vorn::bench::rng;

bool g_full = false;
constexpr uint32_t kNodeWidth = 9, kEdgeWidth = 15;  // slots of 8 bytes

// Per benchmark name: every iteration's seconds, for medians.
std::map<std::string, std::vector<double>>& samples() {
  static std::map<std::string, std::vector<double>> s;
  return s;
}

template <class Body>
void timed(benchmark::State& state, const std::string& name, Body&& body) {
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    body();
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.SetIterationTime(s);
    samples()[name].push_back(s);
  }
}

double median(const std::string& name) { return vorn::bench::median(samples()[name]); }

// ---- plain CSR ---------------------------------------------------------------------------------

struct plain_csr {
  std::vector<uint64_t> offsets;
  std::vector<uint32_t> neighbours;
  uint64_t bytes() const { return offsets.size() * 8 + neighbours.size() * 4; }
};

// GAP-style: degrees by atomic increments, an exclusive prefix sum, then each edge placed at its
// node's cursor taken with an atomic add.
void build_plain(uint32_t n, const std::vector<uint32_t>& from, const std::vector<uint32_t>& to, plain_csr& csr) {
  const size_t m = from.size();
  std::vector<uint64_t> cursor(n + 1, 0);
  tbb::parallel_for(tbb::blocked_range<size_t>(0, m, 1 << 14), [&](const tbb::blocked_range<size_t>& r) {
    for (size_t e = r.begin(); e != r.end(); ++e) std::atomic_ref<uint64_t>(cursor[from[e]]).fetch_add(1, std::memory_order_relaxed);
  });
  csr.offsets.resize(n + 1);
  uint64_t at = 0;
  for (uint32_t v = 0; v < n; ++v) {
    csr.offsets[v] = at;
    at += cursor[v];
    cursor[v] = csr.offsets[v];
  }
  csr.offsets[n] = at;
  csr.neighbours.resize(m);
  tbb::parallel_for(tbb::blocked_range<size_t>(0, m, 1 << 14), [&](const tbb::blocked_range<size_t>& r) {
    for (size_t e = r.begin(); e != r.end(); ++e)
      csr.neighbours[std::atomic_ref<uint64_t>(cursor[from[e]]).fetch_add(1, std::memory_order_relaxed)] = to[e];
  });
}

// ---- the world ---------------------------------------------------------------------------------

struct world {
  uint32_t nodes = 0;
  uint64_t edges = 0;
  std::vector<uint32_t> src, dst;
  vorn::graph::memdb::v2::graph_db_rel_manager rm{kNodeWidth, kEdgeWidth, nullptr};
  k::adjacency_view_ref view;
  plain_csr out_csr, in_csr;
  std::vector<float> x;
  uint32_t source = 0;
  uint64_t table_bytes = 0;

  world() {
    const uint64_t bits = env_u64("VORN_BENCH_NODE_BITS", g_full ? 22 : 20);
    edges = env_u64("VORN_BENCH_EDGES", g_full ? 31000000 : 10000000);
    nodes = static_cast<uint32_t>(uint64_t{1} << bits);
    const uint64_t mask = nodes - 1;
    auto scatter = [&](uint64_t rank) { return static_cast<uint32_t>((rank * 0x9E3779B1ull + 12345) & mask); };
    src.resize(edges);
    dst.resize(edges);
    tbb::parallel_for(tbb::blocked_range<uint64_t>(0, edges, 1 << 16), [&](const tbb::blocked_range<uint64_t>& r) {
      rng g{r.begin() * 0x5851F42D4C957F2Dull + 7};
      for (uint64_t e = r.begin(); e != r.end(); ++e) {
        const double a = g.unit(), b = g.unit();
        src[e] = scatter(static_cast<uint64_t>(nodes * a * a * a));
        dst[e] = e % 1000 == 0 ? src[e] : scatter(static_cast<uint64_t>(nodes * b * b * b));
      }
    });
    // The tables, filled the way the edge writes fill them.
    rm.update_node_id_size(nodes);
    for (uint32_t v = 0; v < nodes; ++v) rm.all_node_i.record(v)[0] = static_cast<uint8_t>(v % 3);
    std::vector<uint32_t> out_deg(nodes, 0), in_deg(nodes, 0);
    for (uint64_t e = 0; e < edges; ++e) ++out_deg[src[e]], ++in_deg[dst[e]];
    for (uint32_t v = 0; v < nodes; ++v) {
      rm.rel_table.row(v).reserve(out_deg[v]);
      rm.rel_rev_table.row(v).reserve(in_deg[v]);
    }
    uint8_t slot[kEdgeWidth - 7] = {};
    for (uint64_t e = 0; e < edges; ++e) {
      slot[0] = static_cast<uint8_t>(e);
      rm.append_edge(src[e], dst[e], static_cast<uint8_t>(e % 4), static_cast<uint16_t>(e & 0x7fff), slot);
    }
    for (const auto* t : {&rm.rel_table, &rm.rel_rev_table})
      for (size_t v = 0; v < t->size(); ++v) table_bytes += t->row_size(v) * t->width + 24;
    source = static_cast<uint32_t>(std::max_element(out_deg.begin(), out_deg.end()) - out_deg.begin());
    x.resize(nodes);
    for (uint32_t v = 0; v < nodes; ++v) x[v] = 1.0f + static_cast<float>(v % 7) * 0.25f;
    view = k::build_adjacency_view(tables());
    build_plain(nodes, src, dst, out_csr);
    build_plain(nodes, dst, src, in_csr);
  }
  k::adjacency_tables tables() const { return {&rm.all_node_i, &rm.rel_table, &rm.rel_rev_table, 0.0, 0}; }
};

world& the_world() {
  static world w;
  return w;
}

// ---- the passes --------------------------------------------------------------------------------

template <class InNeighbours>
void pull_sum(uint32_t n, const std::vector<float>& x, std::vector<float>& y, const InNeighbours& each_in) {
  tbb::parallel_for(tbb::blocked_range<uint32_t>(0, n, 2048), [&](const tbb::blocked_range<uint32_t>& r) {
    for (uint32_t v = r.begin(); v != r.end(); ++v) {
      float s = 0;
      each_in(v, [&](uint32_t u) { s += x[u]; });
      y[v] = s;
    }
  });
}

template <class OutNeighbours>
void bfs(uint32_t n, uint32_t source, std::vector<int32_t>& depth, const OutNeighbours& each_out) {
  depth.assign(n, -1);
  depth[source] = 0;
  std::vector<uint32_t> frontier{source}, next;
  tbb::enumerable_thread_specific<std::vector<uint32_t>> local;
  for (int32_t level = 1; !frontier.empty(); ++level) {
    tbb::parallel_for(tbb::blocked_range<size_t>(0, frontier.size(), 64), [&](const tbb::blocked_range<size_t>& r) {
      auto& mine = local.local();
      for (size_t i = r.begin(); i != r.end(); ++i)
        each_out(frontier[i], [&](uint32_t v) {
          std::atomic_ref<int32_t> d(depth[v]);
          int32_t unseen = -1;
          if (d.load(std::memory_order_relaxed) < 0 && d.compare_exchange_strong(unseen, level, std::memory_order_relaxed))
            mine.push_back(v);
        });
    });
    std::vector<std::vector<uint32_t>*> parts;
    std::vector<size_t> at{0};
    for (auto& l : local) parts.push_back(&l), at.push_back(at.back() + l.size());
    next.resize(at.back());
    tbb::parallel_for(size_t{0}, parts.size(), [&](size_t p) {
      std::copy(parts[p]->begin(), parts[p]->end(), next.begin() + static_cast<std::ptrdiff_t>(at[p]));
      parts[p]->clear();
    });
    frontier.swap(next);
  }
}

// Neighbour walks of the three forms.
struct over_view {
  const k::adjacency_view& v;
  template <class Fn>
  void operator()(k::adjacency_side s, uint32_t n, const Fn& fn) const {
    const uint32_t* o = v.others(s);
    for (uint64_t i = v.begin(s, n), e = v.end(s, n); i < e; ++i) fn(o[i]);
  }
};
struct over_tables {
  const vorn::global::rel_table& t;
  template <class Fn>
  void operator()(uint32_t n, const Fn& fn) const {
    const uint8_t* p = t.record(n, 0);
    for (size_t k = 0, m = t.row_size(n); k < m; ++k, p += kEdgeWidth) {
      uint32_t o;
      std::memcpy(&o, p + 3, 4);
      fn(o & NODE_ID_MASK);
    }
  }
};
struct over_csr {
  const plain_csr& c;
  template <class Fn>
  void operator()(uint32_t n, const Fn& fn) const {
    for (uint64_t i = c.offsets[n], e = c.offsets[n + 1]; i < e; ++i) fn(c.neighbours[i]);
  }
};

int workers_of(bool all) { return all ? tbb::info::default_concurrency() : 1; }
std::string suffix(bool all) { return all ? "/all" : "/1"; }

// One arena of each size for the whole run (made once, so no pass pays for starting workers).
template <class Fn>
void in_arena(bool all, const Fn& fn) {
  static tbb::task_arena one(workers_of(false)), every(workers_of(true));
  (all ? every : one).execute(fn);
}

// The two builds take turns (in alternating order); both start from fresh memory every time, and
// what they built is freed outside the clock.
void BM_build(benchmark::State& state) {
  world& w = the_world();
  int round = 0;
  for (auto _ : state) {
    double sum = 0;
    for (int j = 0; j < 2; ++j) {
      k::adjacency_view_ref built;
      plain_csr out, in;
      const bool view = (round + j) % 2 == 0;
      const auto t0 = std::chrono::steady_clock::now();
      if (view) {
        built = k::build_adjacency_view(w.tables());
      } else {
        build_plain(w.nodes, w.src, w.dst, out);
        build_plain(w.nodes, w.dst, w.src, in);
      }
      const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      samples()[view ? "build/view" : "build/plain"].push_back(s);
      sum += s;
    }
    state.SetIterationTime(sum);
    ++round;
  }
}

enum form { view_form, tables_form, csr_form };
const char* form_name(int f) { return f == view_form ? "view" : f == tables_form ? "tables" : "csr"; }

// One benchmark per pass and worker count; every iteration runs the three forms one after the other
// (in a rotating order) and records each on its own, so that a change of load on a shared machine
// falls on all three alike and the ratios stay comparable.
template <class RunForm>
void rounds(benchmark::State& state, const std::string& pass, bool all, const RunForm& run_form) {
  int round = 0;
  for (auto _ : state) {
    double sum = 0;
    for (int j = 0; j < 3; ++j) {
      const int f = (round + j) % 3;
      const auto t0 = std::chrono::steady_clock::now();
      in_arena(all, [&] { run_form(f); });
      const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      samples()[pass + "/" + form_name(f) + suffix(all)].push_back(s);
      sum += s;
    }
    state.SetIterationTime(sum);
    ++round;
  }
}

void BM_pull(benchmark::State& state) {
  world& w = the_world();
  const bool all = state.range(0) != 0;
  std::vector<float> y(w.nodes);
  const over_view ov{*w.view};
  const over_tables ot{w.rm.rel_rev_table};
  const over_csr oc{w.in_csr};
  rounds(state, "pull", all, [&](int f) {
    if (f == view_form) pull_sum(w.nodes, w.x, y, [&](uint32_t v, const auto& fn) { ov(k::side_in, v, fn); });
    else if (f == tables_form) pull_sum(w.nodes, w.x, y, ot);
    else pull_sum(w.nodes, w.x, y, oc);
  });
}

void BM_bfs(benchmark::State& state) {
  world& w = the_world();
  const bool all = state.range(0) != 0;
  std::vector<int32_t> depth;
  const over_view ov{*w.view};
  const over_tables ot{w.rm.rel_table};
  const over_csr oc{w.out_csr};
  rounds(state, "bfs", all, [&](int f) {
    if (f == view_form) bfs(w.nodes, w.source, depth, [&](uint32_t v, const auto& fn) { ov(k::side_out, v, fn); });
    else if (f == tables_form) bfs(w.nodes, w.source, depth, ot);
    else bfs(w.nodes, w.source, depth, oc);
  });
}

// The store's whole-table passes over the rows and over a current view: the degree window of every
// node, the count of one edge type, the list of every edge id, and the plain adjacency table rebuild.
void BM_store_pass(benchmark::State& state) {
  world& w = the_world();
  const bool over_view = state.range(1) != 0;
  const int which = static_cast<int>(state.range(0));
  static const char* names[] = {"degrees", "type count", "edge ids", "adj rebuild"};
  auto& rm = w.rm;
  if (over_view) (void)rm.adjacency.get(w.tables(), "bench");
  else rm.adjacency.invalidate();
  const k::adjacency_view_ref current = rm.adjacency.current();
  const k::degree_tables dt{rm.all_node_i, rm.rel_table, rm.rel_rev_table, current.get()};
  std::vector<uint64_t> degrees;
  std::vector<edge_id> ids;
  vorn::graph::memdb::v2::graph_db_adj adj;
  rm.adj_table = &adj;
  uint64_t sink = 0;
  timed(state, std::string("store/") + names[which] + (over_view ? "/view" : "/rows"), [&] {
    switch (which) {
      case 0: k::degree_window(dt, 0, w.nodes, SearchBoth, degrees); break;
      case 1: sink += current ? k::count_edge_type(*current, 1) : k::count_edge_type(rm.rel_table, 1); break;
      case 2:
        if (current) k::all_edge_ids(*current, ids);
        else k::all_edge_ids(rm.rel_table, ids);
        break;
      default: (void)rm.rebuild_adj_table(DbEntityDeleteKeep); break;
    }
  });
  benchmark::DoNotOptimize(sink);
  rm.adj_table = nullptr;
}

BENCHMARK(BM_build)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(9);
BENCHMARK(BM_pull)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);
BENCHMARK(BM_bfs)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);
BENCHMARK(BM_store_pass)->ArgsProduct({{0, 1, 2, 3}, {0, 1}})->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// ---- checks and summary ------------------------------------------------------------------------

bool check(world& w) {
  bool ok = true;
  std::string why;
  if (!k::same_adjacency(*w.view, *k::build_adjacency_view_serial(w.tables()), &why)) {
    std::printf("CHECK FAILED: view differs from its serial build: %s\n", why.c_str());
    ok = false;
  }
  std::vector<float> yv(w.nodes), yt(w.nodes), yc(w.nodes);
  const over_view ov{*w.view};
  pull_sum(w.nodes, w.x, yv, [&](uint32_t v, const auto& fn) { ov(k::side_in, v, fn); });
  pull_sum(w.nodes, w.x, yt, over_tables{w.rm.rel_rev_table});
  pull_sum(w.nodes, w.x, yc, over_csr{w.in_csr});
  for (uint32_t v = 0; v < w.nodes && ok; ++v)
    if (yv[v] != yt[v] || std::fabs(yv[v] - yc[v]) > 1e-3f * std::max(1.0f, std::fabs(yv[v]))) {
      std::printf("CHECK FAILED: pull sums of node %u differ\n", v);
      ok = false;
    }
  std::vector<int32_t> dv, dt, dc;
  bfs(w.nodes, w.source, dv, [&](uint32_t v, const auto& fn) { ov(k::side_out, v, fn); });
  bfs(w.nodes, w.source, dt, over_tables{w.rm.rel_table});
  bfs(w.nodes, w.source, dc, over_csr{w.out_csr});
  if (dv != dt || dv != dc) {
    std::printf("CHECK FAILED: bfs depths differ\n");
    ok = false;
  }
  return ok;
}

void summary() {
  world& w = the_world();
  const bool ok = check(w);
  std::printf("\n== adjacency: %u nodes, %llu edges, %d workers\n", w.nodes, static_cast<unsigned long long>(w.edges),
              tbb::info::default_concurrency());
  const double bv = median("build/view"), bp = median("build/plain");
  std::printf("build   view %8.1f ms   plain CSR %8.1f ms   ratio %.2f (goal <= 2)\n", bv * 1e3, bp * 1e3, bv / bp);
  for (const char* pass : {"pull", "bfs"})
    for (bool all : {false, true}) {
      const std::string s = suffix(all);
      const double v = median(std::string(pass) + "/view" + s), t = median(std::string(pass) + "/tables" + s),
                   c = median(std::string(pass) + "/csr" + s);
      std::printf("%-4s%-4s view %8.1f ms   tables %8.1f ms   plain CSR %8.1f ms   view/CSR %.2f (goal <= 1.2)   "
                  "tables/CSR %.2f\n",
                  pass, s.c_str(), v * 1e3, t * 1e3, c * 1e3, v / c, t / c);
    }
  std::printf("store passes, all workers (rows -> view):");
  for (const char* pass : {"degrees", "type count", "edge ids", "adj rebuild"}) {
    const double r = median(std::string("store/") + pass + "/rows"), v = median(std::string("store/") + pass + "/view");
    std::printf("  %s %.1f -> %.1f ms", pass, r * 1e3, v * 1e3);
  }
  std::printf("\n");
  const double e = static_cast<double>(w.edges);
  std::printf("memory per edge: view %.1f B (both directions), plain CSR %.1f B (both directions, ids only), "
              "tables %.1f B\n",
              static_cast<double>(w.view->bytes()) / e, static_cast<double>(w.out_csr.bytes() + w.in_csr.bytes()) / e,
              static_cast<double>(w.table_bytes) / e);
  std::printf("checks: %s\n", ok ? "view equals its serial build; sums and depths agree" : "FAILED");
}

}  // namespace

int main(int argc, char** argv) { return vorn::bench::run_benchmarks(argc, argv, g_full, summary); }
