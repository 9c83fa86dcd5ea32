// Memory images, counting and degree passes, and lookup latencies of the graph store, on a generated
// graph (node slot 16 bytes, edge slot 8 bytes, skewed degrees, self-loops).
//
// Measured in the same run:
//   snapshot write   create_snapshot through the storage (image file written, synced, renamed)
//     vs fwrite      the same number of bytes with fwrite + fdatasync into the same directory
//   restore          restore_from_snapshot into a fresh graph (read, validated, tables built)
//     vs fread       the same bytes read back with one fread (page cache warm in both)
//   serialise/parse  the graph's own part alone: the image written into memory and read back from
//     vs memcpy      memory (tables built and validated), against one memcpy of the same bytes
//   degree/count     the parallel passes behind get_node_degree_batch, stat_inout_degree,
//                    get_node_size, get_edge_size, get_all_edge_id vs their serial loops
//   latencies        query_one_neighbour, get_node_id_by_index (index path), get_node_id_by_prop
//                    (parallel scan) on a stored type
// A summary with MB/s and the ratios is printed at the end.
//
// Sizes: 200,000 nodes and 1,000,000 edges by default; --full or VORN_BENCH_FULL=1 for the 10M-edge
// graph the figures are quoted for (1,000,000 nodes and 10,000,000 edges, about 0.4 GB of image; the
// run then peaks near 3 GB); VORN_BENCH_NODES / VORN_BENCH_EDGES set them directly.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bedrock/storage/storage_interface2.h"
#include "graph/inmem-db/src/v2/store/graph_db.h"
#include "graph/inmem-db/src/v2/image/image_format.h"
#include "graph/inmem-db/src/v2/kernels/id_lists.h"
#include "graph/inmem-db/src/v2/kernels/node_degree.h"
#include "graph/inmem-db/src/v2/kernels/type_count.h"
#include "bench/bench_util.h"
#include "graph/inmem-db/src/v2/graph_result_types.h"

using namespace vorn::graph;
using vorn::graph::memdb::v2::graph_db;
namespace k = vorn::graph::memdb::v2::kernels;

namespace {

using vorn::bench::env_u64;
using vorn::bench::rng;
using vorn::bench::results;
using vorn::bench::timed;

constexpr uint16_t kNodeSlot = 16, kEdgeSlot = 8;

bool g_full = false;

std::vector<char> config_record() {
  std::vector<char> rec(264, 0);
  rec[4] = static_cast<char>(kNodeSlot);
  rec[6] = static_cast<char>(kEdgeSlot);
  return rec;
}

struct world {
  std::filesystem::path dir;
  storage::storage_manager2* mgr = nullptr;
  storage::storage_interface2* big_store = nullptr;
  storage::storage_interface2* small_store = nullptr;
  std::unique_ptr<graph_db> big, small;
  uint64_t nodes = 0, edges = 0, image_bytes = 0, version = 0;

  static graph_info_s info() {
    graph_info_s i;
    i.node_slot_type = kNodeSlot;
    i.edge_slot_type = kEdgeSlot;
    i.db_name = "bench";
    return i;
  }

  world() {
    nodes = env_u64("VORN_BENCH_NODES", g_full ? 1000000 : 200000);
    edges = env_u64("VORN_BENCH_EDGES", g_full ? 10000000 : 1000000);
    const char* tmp = std::getenv("TMPDIR");
    dir = std::filesystem::path(tmp && *tmp ? tmp : "/tmp") / ("vorn-bench-images-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    std::string d = dir.string();
    mgr = storage::get_storage_manager2(&d, storage::RW);
    const auto rec = config_record();
    big_store = &mgr->get_storage("big");
    vorn::bench::must(big_store->put_record("memdb.graph.config", rec.size(), rec.data()), "graph settings");
    small_store = &mgr->get_storage("small");
    vorn::bench::must(small_store->put_record("memdb.graph.config", rec.size(), rec.data()), "graph settings");
    build_big();
    build_small();
  }
  ~world() {
    big.reset();
    small.reset();
    delete mgr;
    std::filesystem::remove_all(dir);
  }

  // The big graph is generated straight into the tables (no storage rows): the image paths never
  // touch rows, and the types exist in storage so that names resolve.
  void build_big() {
    for (int t = 0; t < 4; ++t) vorn::bench::must(big_store->create_node_type("n" + std::to_string(t), {}, {}), "node type");
    for (int t = 0; t < 3; ++t) vorn::bench::must(big_store->create_edge_type("e" + std::to_string(t), {}, {}, false), "edge type");
    big = std::make_unique<graph_db>(info(), *big_store, nullptr);
    vorn::bench::generate_tables(big->rel_manager, nodes, edges, 4, 3, 1);
    vorn::bench::must(big->rebuild_adj_table(), "adjacency rebuild");
  }

  // A small stored type for the lookups (index path and scan path).
  void build_small() {
    vorn::bench::must(small_store->create_node_type(
                          "person", {entity_property_i("name", String), entity_property_i("age", Int32)},
                          {vorn::graph::index("by_name", INDEX_UNIQUE, {"name"})}),
                      "node type");
    small = std::make_unique<graph_db>(info(), *small_store, nullptr);
    for (int i = 0; i < 20000; ++i) {
      const std::vector<std::string> row{"p" + std::to_string(i), std::to_string(i % 90)};
      uint32_t id = 0;
      vorn::bench::must(small_store->add_node("person", row, id), "add node");
      std::vector<uint8_t> rec(kNodeSlot + 1, 0);
      vorn::bench::must(small_store->fill_node_slot(id, "person", row, rec.data() + 1), "node slot");
      vorn::bench::must(small->rel_manager.add_node(id, rec.data()), "node record");
    }
  }
};

world& w() {
  static world instance;
  return instance;
}


void fail(const char* what) {
  std::fprintf(stderr, "bench: %s\n", what);
  std::abort();
}

void BM_snapshot_write(benchmark::State& s) {
  auto& g = w();
  timed(s, "snapshot write", [&] {
    if (g.big->create_snapshot(++g.version) != S_OK) fail("snapshot refused");
  });
  std::string path;
  vorn::bench::must(g.big_store->find_memory_image(g.version, path), "find image");
  g.image_bytes = std::filesystem::file_size(path);
  s.counters["MB/s"] = benchmark::Counter(double(g.image_bytes) * s.iterations() / 1e6, benchmark::Counter::kIsRate);
}

void BM_fwrite_same_bytes(benchmark::State& s) {
  auto& g = w();
  if (!g.image_bytes) fail("write the snapshot first");
  std::vector<char> bytes(g.image_bytes, 'x');
  const auto path = g.dir / "plain.bin";
  timed(s, "fwrite", [&] {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) fail("fwrite");
    std::fflush(f);
    ::fdatasync(fileno(f));
    std::fclose(f);
  });
  s.counters["MB/s"] = benchmark::Counter(double(g.image_bytes) * s.iterations() / 1e6, benchmark::Counter::kIsRate);
}

void BM_restore(benchmark::State& s) {
  auto& g = w();
  timed(s, "restore", [&] {
    graph_db fresh(world::info(), *g.big_store, nullptr);
    if (fresh.restore_from_snapshot(nullptr) != S_OK) fail("restore refused");
    if (fresh.get_node_id_size() != g.nodes) fail("restore size");
  });
  s.counters["MB/s"] = benchmark::Counter(double(g.image_bytes) * s.iterations() / 1e6, benchmark::Counter::kIsRate);
}

void BM_fread_same_bytes(benchmark::State& s) {
  auto& g = w();
  const auto path = g.dir / "plain.bin";
  timed(s, "fread", [&] {
    std::vector<char> bytes(g.image_bytes);
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f || std::fread(bytes.data(), 1, bytes.size(), f) != bytes.size()) fail("fread");
    std::fclose(f);
    benchmark::DoNotOptimize(bytes.data());
  });
  s.counters["MB/s"] = benchmark::Counter(double(g.image_bytes) * s.iterations() / 1e6, benchmark::Counter::kIsRate);
}

// In-memory writer and reader, to time the graph's part of an image without the file I/O.
struct memory_writer : storage::snapshot_writer {
  std::vector<char> bytes;
  size_t used = 0;
  void write(const void* p, size_t n) override {
    if (used + n > bytes.size()) bytes.resize(std::max(bytes.size() * 2, used + n));
    std::memcpy(bytes.data() + used, p, n);
    used += n;
  }
  uint64_t size() const override { return used; }
};
struct memory_reader : storage::snapshot_reader {
  const std::vector<char>& bytes;
  size_t pos = 0;
  storage::image_header h;
  explicit memory_reader(const std::vector<char>& b, size_t n) : bytes(b) { h.payload_length = n; }
  void read(void* d, size_t n) override {
    std::memcpy(d, bytes.data() + pos, n);
    pos += n;
  }
  bool has_more() override { return pos < h.payload_length; }
  void close() override {}
  const storage::image_header& header() const override { return h; }
  const char* map() override { return bytes.data(); }  // as a storage reader maps its file
};

memory_writer& payload() {
  static memory_writer m;
  return m;
}

void BM_serialise(benchmark::State& s) {
  auto& rm = w().big->rel_manager;
  const memdb::v2::image::tables_view view{w().big->adj.lists, rm.all_node_i, rm.rel_table, rm.rel_rev_table,
                                           nullptr, nullptr};
  // One untimed pass sizes the in-memory buffer, so the timed ones measure the writer alone.
  payload().bytes.resize(w().image_bytes);
  payload().used = 0;
  memdb::v2::image::write_image(payload(), view, nullptr);
  timed(s, "serialise", [&] {
    payload().used = 0;
    memdb::v2::image::write_image(payload(), view, nullptr);
  });
}
void BM_memcpy_out(benchmark::State& s) {
  std::vector<char> dst(payload().used);
  timed(s, "memcpy out", [&] {
    std::memcpy(dst.data(), payload().bytes.data(), payload().used);
    benchmark::DoNotOptimize(dst.data());
  });
}
void BM_parse(benchmark::State& s) {
  auto& rm = w().big->rel_manager;
  timed(s, "parse", [&] {
    memory_reader r(payload().bytes, payload().used);
    memdb::v2::image::tables t(rm.node_width(), rm.edge_width());
    std::string why;
    if (memdb::v2::image::read_image(r, payload().used, t, why) != S_OK) fail("parse refused");
  });
}
void BM_memcpy_in(benchmark::State& s) {
  timed(s, "memcpy in", [&] {
    std::vector<char> dst(payload().used);  // allocated each time, as the restored tables are
    std::memcpy(dst.data(), payload().bytes.data(), payload().used);
    benchmark::DoNotOptimize(dst.data());
  });
}

k::degree_tables tables() {
  auto& rm = w().big->rel_manager;
  return {rm.all_node_i, rm.rel_table, rm.rel_rev_table, nullptr};
}

void BM_degree_window(benchmark::State& s) {
  timed(s, "degree window", [&] {
    std::vector<uint64_t> d;
    if (w().big->get_node_degree_batch(0, w().nodes, SearchBoth, d) != S_OK) fail("degrees");
    benchmark::DoNotOptimize(d.data());
  });
}
void BM_degree_window_serial(benchmark::State& s) {
  timed(s, "degree window serial", [&] {
    std::vector<uint64_t> d;
    k::degree_window_serial(tables(), 0, w().nodes, SearchBoth, d);
    benchmark::DoNotOptimize(d.data());
  });
}
void BM_top_degree(benchmark::State& s) {
  timed(s, "top-10 degree", [&] {
    std::vector<uint32_t> ids;
    std::vector<uint64_t> d;
    vorn::bench::must(w().big->stat_inout_degree(SearchOut, 10, ids, d, true), "top-10 degree");
    benchmark::DoNotOptimize(ids.data());
  });
}
void BM_top_degree_serial(benchmark::State& s) {
  timed(s, "top-10 degree serial", [&] { benchmark::DoNotOptimize(k::rank_by_degree_serial(tables(), SearchOut, 10, true)); });
}
void BM_node_count(benchmark::State& s) {
  timed(s, "node type count", [&] {
    size_t n = 0;
    vorn::bench::must(w().big->get_node_size("n1", n), "node type count");
    benchmark::DoNotOptimize(n);
  });
}
void BM_node_count_serial(benchmark::State& s) {
  timed(s, "node type count serial",
        [&] { benchmark::DoNotOptimize(k::count_node_type_serial(w().big->rel_manager.all_node_i, 1)); });
}
void BM_edge_count(benchmark::State& s) {
  timed(s, "edge type count", [&] {
    size_t n = 0;
    vorn::bench::must(w().big->get_edge_size("e1", n), "edge type count");
    benchmark::DoNotOptimize(n);
  });
}
void BM_edge_count_serial(benchmark::State& s) {
  timed(s, "edge type count serial",
        [&] { benchmark::DoNotOptimize(k::count_edge_type_serial(w().big->rel_manager.rel_table, 1)); });
}
void BM_all_edges(benchmark::State& s) {
  timed(s, "all edge ids", [&] {
    std::vector<edge_id> ids;
    vorn::bench::must(w().big->get_all_edge_id(ids), "all edge ids");
    benchmark::DoNotOptimize(ids.data());
  });
}
void BM_all_edges_serial(benchmark::State& s) {
  timed(s, "all edge ids serial", [&] {
    std::vector<edge_id> ids;
    k::all_edge_ids_serial(w().big->rel_manager.rel_table, ids);
    benchmark::DoNotOptimize(ids.data());
  });
}

void BM_one_hop(benchmark::State& s) {
  rng r{7};
  timed(s, "one-hop query", [&] {
    memdb::one_hop_str_map out;
    vorn::bench::must(w().big->query_one_neighbour(static_cast<uint32_t>(r.next() % w().nodes), SearchBoth, out, nullptr, nullptr), "one-hop query");
    benchmark::DoNotOptimize(out.size());
  });
}
void BM_lookup_index(benchmark::State& s) {
  rng r{9};
  timed(s, "lookup by index", [&] {
    std::vector<uint32_t> ids;
    vorn::bench::must(w().small->get_node_id_by_index("person", "name", "p" + std::to_string(r.next() % 20000), ids, false), "index lookup");
    if (ids.size() != 1) fail("index lookup");
  });
}
void BM_lookup_scan(benchmark::State& s) {
  rng r{9};
  timed(s, "lookup by scan", [&] {
    std::vector<uint32_t> ids;
    vorn::bench::must(w().small->get_node_id_by_prop("person", "name", "p" + std::to_string(r.next() % 20000), ids, false), "scan lookup");
    if (ids.size() != 1) fail("scan lookup");
  });
}

void print_summary() {
  auto& g = w();
  auto& r = results();
  const double mb = double(g.image_bytes ? g.image_bytes : payload().used) / 1e6;
  std::printf("\nimage summary: %llu nodes, %llu edges, image %.1f MB\n", (unsigned long long)g.nodes,
              (unsigned long long)g.edges, mb);
  auto rate = [&](const char* a, const char* base) {
    if (!r.count(a) || !r.count(base)) return;
    std::printf("  %-16s %8.1f ms %9.1f MB/s   %-8s %8.1f ms %9.1f MB/s   ratio %.2fx\n", a, r[a] * 1e3, mb / r[a],
                base, r[base] * 1e3, mb / r[base], r[a] / r[base]);
  };
  rate("snapshot write", "fwrite");
  rate("restore", "fread");
  rate("serialise", "memcpy out");
  rate("parse", "memcpy in");
  std::printf("passes (parallel vs serial loop):\n");
  for (const char* p : {"degree window", "top-10 degree", "node type count", "edge type count", "all edge ids"}) {
    const std::string ser = std::string(p) + " serial";
    if (!r.count(p) || !r.count(ser)) continue;
    std::printf("  %-16s %8.2f ms   serial %8.2f ms   speed-up %.2fx\n", p, r[p] * 1e3, r[ser] * 1e3, r[ser] / r[p]);
  }
  std::printf("latencies:\n");
  for (const char* p : {"one-hop query", "lookup by index", "lookup by scan"})
    if (r.count(p)) std::printf("  %-16s %10.1f us\n", p, r[p] * 1e6);
}

}  // namespace

BENCHMARK(BM_snapshot_write)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_fwrite_same_bytes)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_restore)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_fread_same_bytes)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_serialise)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_memcpy_out)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_parse)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_memcpy_in)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_degree_window)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_degree_window_serial)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_top_degree)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_top_degree_serial)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_node_count)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_node_count_serial)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_edge_count)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_edge_count_serial)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_all_edges)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_all_edges_serial)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_one_hop)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_lookup_index)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_lookup_scan)->UseManualTime()->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) { return vorn::bench::run_benchmarks(argc, argv, g_full, print_summary); }
