// Condition check benchmark: one parsed condition checked on every (edge record, node at its other
// end) pair of a generated graph, as a filtered search checks its candidates, against a hand-written
// test of the same condition on the same bytes (the floor: no tree, no dispatch).
//
// Measured in the same run, on one worker and on all workers:
//   mixed    `node::n0.age >= 0 AND (edge::e0.w < 0 OR node.x = n1)`: type gates, two slot reads, a
//            type test, AND and OR;
//   list     `node::n0.level IN (1, 3, 5, 7, 11, 13, 17, 19) AND edge.x NOTIN (e2)`.
// Each check pass counts the candidates that pass and must agree with its baseline. The summary prints
// checks per second and the ratio to the baseline.
//
// VORN_BENCH_THREADS=k runs everything on k workers.
// Sizes: 200,000 nodes and 2,000,000 edges; --full or VORN_BENCH_FULL=1: 1,000,000 and 10,000,000.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/combinable.h>
#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/info.h>
#include <oneapi/tbb/parallel_for.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "bedrock/storage/storage_interface2.h"
#include "graph/algorithms/filter/v2/condition_filter_v2.h"
#include "graph/inmem-db/src/v2/store/graph_db.h"

namespace {

using namespace vorn::graph;
using vorn::bench::env_u64;
using vorn::graph::algorithms::filter::condition_filter_v2;
using vorn::graph::memdb::v2::graph_db;

constexpr uint16_t kNodeSlot = 16;
constexpr uint16_t kEdgeSlot = 8;
bool g_full = false;

struct world {
  vorn::bench::scratch_store scratch{"cond", kNodeSlot, kEdgeSlot};
  std::unique_ptr<graph_db> graph;
  uint8_t n0 = 0, n1 = 0, e0 = 0, e2 = 0;
  uint64_t nodes = 0, edges = 0;

  world() {
    nodes = env_u64("VORN_BENCH_NODES", g_full ? 1000000 : 200000);
    edges = env_u64("VORN_BENCH_EDGES", g_full ? 10000000 : 2000000);
    storage::storage_interface2& st = scratch.store();
    auto placed = [](const char* name, EntityPropertyType t, uint16_t pos) {
      entity_property_i p(name, t, 0);
      p.slot_pos = pos;
      return p;
    };
    // Type ids follow creation order, as the generator's node i % 4 and edge e % 3 expect.
    const char* node_names[] = {"n0", "n1", "n2", "n3"};
    const char* edge_names[] = {"e0", "e1", "e2"};
    for (const char* name : node_names)
      vorn::bench::must(st.create_node_type(name, {placed("age", Int32, 0), placed("level", Int8, 4)}, {}), name);
    for (const char* name : edge_names)
      vorn::bench::must(st.create_edge_type(name, {placed("w", Int32, 0)}, {}, false), name);
    graph_info_s info;
    info.node_slot_type = kNodeSlot;
    info.edge_slot_type = kEdgeSlot;
    info.db_name = "bench";
    graph = std::make_unique<graph_db>(info, st, nullptr);
    vorn::bench::generate_tables(graph->rel_manager, nodes, edges, 4, 3, 7);
    entity_schema_s s;
    vorn::bench::must(graph->get_node_schema("n0", s, true), "n0");
    n0 = s.type_i;
    vorn::bench::must(graph->get_node_schema("n1", s, true), "n1");
    n1 = s.type_i;
    vorn::bench::must(graph->get_edge_schema("e0", s, true), "e0");
    e0 = s.type_i;
    vorn::bench::must(graph->get_edge_schema("e2", s, true), "e2");
    e2 = s.type_i;
  }
  ~world() {
    graph.reset();
  }
};

world& w() {
  static world instance;
  return instance;
}

int32_t i32_at(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// Runs test(node record, edge record, owner, other end) over every out-record; returns the passes.
template <class Test>
uint64_t sweep(Test&& test) {
  auto& rm = w().graph->rel_manager;
  tbb::combinable<uint64_t> passed([] { return uint64_t{0}; });
  tbb::parallel_for(tbb::blocked_range<size_t>(0, rm.rel_table.size(), 512), [&](const tbb::blocked_range<size_t>& r) {
    uint64_t local = 0;
    for (size_t n = r.begin(); n != r.end(); ++n) {
      const size_t k_end = rm.rel_table.row_size(n);
      for (size_t k = 0; k < k_end; ++k) {
        const uint8_t* e = rm.rel_table.record(n, k);
        uint32_t other;
        std::memcpy(&other, e + 3, 4);
        other &= NODE_ID_MASK;
        local += test(rm.all_node_i.record(other), e, static_cast<uint32_t>(n), other);
      }
    }
    passed.local() += local;
  });
  return passed.combine([](uint64_t a, uint64_t b) { return a + b; });
}

const char* kMixed = "node::n0.age >= 0 AND (edge::e0.w < 0 OR node.x = n1)";
const char* kList = "node::n0.level IN (1, 3, 5, 7, 11, 13, 17, 19) AND edge.x NOTIN (e2)";

bool mixed_floor(const uint8_t* node, const uint8_t* edge) {
  const world& x = w();
  const bool a = node[0] != x.n0 || i32_at(node + 1) >= 0;
  const bool b = (edge[0] != x.e0 || i32_at(edge + 7) < 0) || node[0] == x.n1;
  return a && b;
}
bool list_floor(const uint8_t* node, const uint8_t* edge) {
  static constexpr int8_t kIn[] = {1, 3, 5, 7, 11, 13, 17, 19};
  const world& x = w();
  bool a = node[0] != x.n0;
  for (int8_t v : kIn) a = a || static_cast<int8_t>(node[5]) == v;
  return a && edge[0] != x.e2;
}

uint64_t g_expected[2] = {0, 0};

void BM_Filter(benchmark::State& state, int which) {
  condition_filter_v2 f(w().graph.get());  // the graph is built here, outside the clock
  if (!f.sql_parser(which == 0 ? kMixed : kList)) {
    state.SkipWithError("condition refused");
    return;
  }
  uint64_t passed = 0;
  vorn::bench::timed(state, which == 0 ? "filter mixed" : "filter list", [] { w(); }, [&] {
    passed = sweep([&](const uint8_t* n, const uint8_t* e, uint32_t owner, uint32_t id) {
      return f.check_conditions(n, e, owner, id) == CHECK_PASS;
    });
  });
  if (passed != g_expected[which]) state.SkipWithError("filter and floor disagree");
  state.counters["checks"] = static_cast<double>(w().edges);
}

void BM_Floor(benchmark::State& state, int which) {
  uint64_t passed = 0;
  vorn::bench::timed(state, which == 0 ? "floor mixed" : "floor list", [] { w(); }, [&] {
    passed = sweep([&](const uint8_t* n, const uint8_t* e, uint32_t, uint32_t) {
      return which == 0 ? mixed_floor(n, e) : list_floor(n, e);
    });
  });
  g_expected[which] = passed;
}

void register_all() {
  for (int which : {0, 1}) {
    benchmark::RegisterBenchmark((std::string("floor/") + (which ? "list" : "mixed")).c_str(), BM_Floor, which)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string("filter/") + (which ? "list" : "mixed")).c_str(), BM_Filter, which)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
}

void summary() {
  auto& r = vorn::bench::results();
  const double n = static_cast<double>(w().edges);
  std::printf("\ncondition checks over %llu edge records (%llu nodes), %d workers\n",
              static_cast<unsigned long long>(w().edges), static_cast<unsigned long long>(w().nodes),
              static_cast<int>(tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism)));
  for (const char* which : {"mixed", "list"}) {
    const double f = r[std::string("filter ") + which], b = r[std::string("floor ") + which];
    std::printf("  %-6s filter %8.1f M checks/s   floor %8.1f M checks/s   ratio %.2f\n", which, n / f / 1e6,
                n / b / 1e6, b > 0 ? f / b : 0.0);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const uint64_t threads = env_u64("VORN_BENCH_THREADS", 0);
  std::unique_ptr<tbb::global_control> limit;
  if (threads)
    limit = std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism, threads);
  register_all();
  return vorn::bench::run_benchmarks(argc, argv, g_full, summary);
}
