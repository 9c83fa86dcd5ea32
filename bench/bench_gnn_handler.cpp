// Data handler benchmark, on a generated graph (10,000,000 edges over 1,000,000 nodes; two node
// types, three edge types, a tenth of the edges at 64 hubs, self-loops) handed to a handler by its
// registered address, as a host hands a graph to a training process.
//
// Measured in the same run, each against its plain baseline:
//   cache_data            the edge-index cache (and with the node cache) of a current adjacency view,
//                         and after a write (the view rebuilt first), against tbb::parallel_sort of
//                         the same edge keys in random order;
//   endpoints of a type   get_adjacencylist_from_etype of one edge type (node rows through the node
//                         cache, both ends' types) into fresh outputs, against memcpy of the same
//                         output bytes into fresh outputs (one thread, and split over all workers);
//   edge float column     get_edge_list_props_as_float_1darray of one edge type against the graph's
//                         own whole-type read (get_edge_i) of the same column.
// The cache is checked once against its serial builder and the endpoints against the cache.
//
// VORN_BENCH_EDGES and VORN_BENCH_NODES set the sizes; VORN_BENCH_THREADS limits the workers.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/parallel_sort.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bedrock/storage/storage_interface2.h"
#include "bench/bench_util.h"
#include "gnn/cpp/db_impl/src/db_handler.h"
#include "gnn/cpp/db_impl/src/id_map_caches.h"
#include "graph/inmem-db/src/graph_registry.h"
#include "graph/inmem-db/src/v2/store/graph_db.h"

using namespace vorn::graph;
using vorn::bench::env_u64;
using vorn::bench::results;
using vorn::bench::timed;
using vorn::gnn::db_impl::db_handler;
using vorn::graph::memdb::v2::graph_db;

namespace {

bool g_full = false;
constexpr uint16_t NODE_SLOT = 8;
constexpr uint16_t EDGE_SLOT = 8;
constexpr uint8_t NODE_TYPES = 2, EDGE_TYPES = 3;

struct bench_graph {
  std::filesystem::path dir;
  storage::storage_manager2* manager = nullptr;
  std::shared_ptr<memdb::graph_data_interface2> graph;
  graph_db* db = nullptr;
  std::unique_ptr<db_handler> handler = std::make_unique<db_handler>();
  uint64_t edges = 0, type0_edges = 0;
  std::vector<std::string> w{"w"};
  std::vector<edge_id> shuffled;  // the cache's keys in random order: the sort baseline's input
};

entity_property_i cached_prop(const char* name, EntityPropertyType t, uint16_t slot) {
  entity_property_i p(name, t, 0);
  p.slot_pos = slot;
  return p;
}

bench_graph& graph() {
  static bench_graph g = [] {
    bench_graph g;
    const uint64_t nodes = env_u64("VORN_BENCH_NODES", 1'000'000);
    const uint64_t edges = env_u64("VORN_BENCH_EDGES", 10'000'000);
    const char* tmp = std::getenv("TMPDIR");
    g.dir = std::filesystem::path(tmp ? tmp : "/tmp") / ("bench-gnn-handler-" + std::to_string(::getpid()));
    std::filesystem::remove_all(g.dir);
    std::filesystem::create_directories(g.dir);
    std::string d = g.dir.string();
    g.manager = storage::get_storage_manager2(&d, storage::RW);
    storage::storage_interface2& st = g.manager->get_storage("g");
    std::vector<char> rec(264, 0);
    rec[4] = static_cast<char>(NODE_SLOT);
    rec[6] = static_cast<char>(EDGE_SLOT);
    if (st.put_record("memdb.graph.config", rec.size(), rec.data()) != S_OK) std::abort();
    for (int t = 0; t < NODE_TYPES; ++t)
      if (st.create_node_type("n" + std::to_string(t), {cached_prop("x", Float32, 0)}, {}) != S_OK) std::abort();
    for (int t = 0; t < EDGE_TYPES; ++t)
      if (st.create_edge_type("e" + std::to_string(t), {cached_prop("w", Float32, 0)}, {}, false) != S_OK)
        std::abort();
    graph_info_s info;
    info.db_name = "g";
    info.node_slot_type = NODE_SLOT;
    info.edge_slot_type = EDGE_SLOT;
    auto db = std::make_shared<graph_db>(info, st, nullptr);
    vorn::bench::generate_tables(db->rel_manager, nodes, edges, NODE_TYPES, EDGE_TYPES, 42);
    g.db = db.get();
    g.graph = db;
    g.edges = edges;
    g.type0_edges = (edges + EDGE_TYPES - 1) / EDGE_TYPES;

    const uint64_t address = memdb::register_graph(g.graph);
    g.handler->load_database("", nullptr, nullptr, nullptr, nullptr, nullptr, address, true, true);
    const auto cache = g.handler->get_edge_cache();
    if (cache->size() != edges) std::abort();
    g.shuffled = cache->edges;
    std::shuffle(g.shuffled.begin(), g.shuffled.end(), std::mt19937_64(7));
    return g;
  }();
  return g;
}

void check_cache(bench_graph& g) {
  const std::vector<uint8_t> types{0, 1, 2};
  const auto fast = g.handler->get_edge_cache();
  const auto slow = vorn::gnn::db_impl::build_edge_cache_serial(*g.graph, types);
  if (fast->size() != slow->size() || fast->first != slow->first) std::abort();
  for (size_t i = 0; i < fast->size(); i += 9973)
    if (!(fast->edges[i] == slow->edges[i]) || fast->index_of(slow->edges[i]) != i) std::abort();
}

void BM_cache_data_edges(benchmark::State& s) {
  auto& g = graph();
  check_cache(g);
  timed(s, "cache edges", [&] { g.handler->cache_data(false, true); });
}

void BM_cache_data_both(benchmark::State& s) {
  auto& g = graph();
  timed(s, "cache both", [&] { g.handler->cache_data(true, true); });
}

void BM_cache_data_after_write(benchmark::State& s) {
  auto& g = graph();
  // Handing out the raw tables counts as a write: the next reader rebuilds the adjacency view.
  timed(s, "cache after write", [&] { (void)g.graph->get_rel_table(); }, [&] { g.handler->cache_data(false, true); });
}

void BM_sort_keys(benchmark::State& s) {
  auto& g = graph();
  std::vector<edge_id> keys;
  timed(s, "sort keys", [&] { keys = g.shuffled; }, [&] {
    tbb::parallel_sort(keys.begin(), keys.end());
    benchmark::DoNotOptimize(keys.data());
  });
}

void BM_endpoints(benchmark::State& s) {
  auto& g = graph();
  {
    std::vector<uint32_t> src, dst, st, dt;
    g.handler->get_adjacencylist_from_etype("e0", src, dst, st, dt);
    const auto cache = g.handler->get_edge_cache();
    const auto nodes = g.handler->get_node_cache();
    if (src.size() != cache->edge_count(0)) std::abort();
    for (size_t i = 0; i < src.size(); i += 4099) {
      const edge_id& e = cache->edges[cache->first_index(0) + i];
      if (src[i] != nodes->position_of(e.start_id) || dst[i] != nodes->position_of(e.end_id) ||
          st[i] != g.graph->get_node_type_i(e.start_id))
        std::abort();
    }
  }
  timed(s, "endpoints", [&] {
    std::vector<uint32_t> src, dst, st, dt;
    g.handler->get_adjacencylist_from_etype("e0", src, dst, st, dt);
    benchmark::DoNotOptimize(dt.data());
  });
}

template <bool Parallel>
void BM_endpoints_memcpy(benchmark::State& s) {
  auto& g = graph();
  const size_t n = g.handler->get_edge_cache()->edge_count(0);
  const std::vector<uint32_t> from(n, 7);
  timed(s, Parallel ? "endpoints memcpy all" : "endpoints memcpy", [&] {
    std::vector<uint32_t> out[4];
    for (auto& o : out) o.resize(n);
    for (auto& o : out) {
      if constexpr (Parallel) {
        tbb::parallel_for(tbb::blocked_range<size_t>(0, n, 1 << 16), [&](const tbb::blocked_range<size_t>& r) {
          std::memcpy(o.data() + r.begin(), from.data() + r.begin(), (r.end() - r.begin()) * 4);
        });
      } else {
        std::memcpy(o.data(), from.data(), n * 4);
      }
    }
    benchmark::DoNotOptimize(out[3].data());
  });
}

void BM_edge_column_handler(benchmark::State& s) {
  auto& g = graph();
  std::vector<float> out, direct;
  g.handler->get_edge_list_props_as_float_1darray("e0", out, g.w);
  if (g.graph->get_edge_i(0, -2147483648.0f, direct, false, &g.w) != S_OK) std::abort();
  if (out.size() != direct.size() || std::memcmp(out.data(), direct.data(), out.size() * 4) != 0) std::abort();
  timed(s, "edge column handler", [&] {
    g.handler->get_edge_list_props_as_float_1darray("e0", out, g.w);
    benchmark::DoNotOptimize(out.data());
  });
}

void BM_edge_column_direct(benchmark::State& s) {
  auto& g = graph();
  std::vector<float> out;
  timed(s, "edge column direct", [&] {
    if (g.graph->get_edge_i(0, -2147483648.0f, out, false, &g.w) != S_OK) std::abort();
    benchmark::DoNotOptimize(out.data());
  });
}

BENCHMARK(BM_sort_keys)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_cache_data_edges)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_cache_data_both)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_cache_data_after_write)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK_TEMPLATE(BM_endpoints_memcpy, false)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);
BENCHMARK_TEMPLATE(BM_endpoints_memcpy, true)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);
BENCHMARK(BM_endpoints)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);
BENCHMARK(BM_edge_column_direct)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);
BENCHMARK(BM_edge_column_handler)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

void print_summary() {
  auto& g = graph();
  auto& r = results();
  auto line = [&](const char* key, const char* base, const char* goal) {
    if (!r.count(key)) return;
    std::printf("  %-22s %9.2f ms", key, r[key] * 1e3);
    if (base && r.count(base)) std::printf("   %.2fx %s%s", r[key] / r[base], base, goal);
    std::printf("\n");
  };
  std::printf("\ndata handler summary (%d workers; %llu edges, %llu of type e0)\n",
              static_cast<int>(tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism)),
              static_cast<unsigned long long>(g.edges), static_cast<unsigned long long>(g.type0_edges));
  line("sort keys", nullptr, "");
  line("cache edges", "sort keys", " (goal <= 2x)");
  line("cache both", "sort keys", "");
  line("cache after write", "sort keys", " (the view rebuilt first)");
  line("endpoints memcpy", nullptr, "");
  line("endpoints memcpy all", nullptr, "");
  line("endpoints", "endpoints memcpy", " (goal <= 3x)");
  line("edge column direct", nullptr, "");
  line("edge column handler", "edge column direct", " (goal <= 1.1x)");
}

}  // namespace

int main(int argc, char** argv) {
  std::unique_ptr<tbb::global_control> limit;
  if (const uint64_t t = env_u64("VORN_BENCH_THREADS", 0))
    limit = std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism, t);
  graph();
  const int rc = vorn::bench::run_benchmarks(argc, argv, g_full, print_summary);
  auto& g = graph();
  memdb::unregister_graph(g.graph);
  g.handler.reset();
  g.graph.reset();
  delete g.manager;
  std::error_code ec;
  std::filesystem::remove_all(g.dir, ec);
  return rc;
}
