// Loading a graph through the catalogue from its memory image, against reading the same image file.
//
// Measured in the same run, the page cache warm for both:
//   load        db_manager::load_graph of a closed graph: the store opened, stored settings and
//               schema read and the graph object built while the image is mapped, checked and
//               turned into its tables beside them; the graph registered
//   cat         `cat <image file> > /dev/null`, the plain floor of reading those bytes
//   fill        a new process (this program, run with --fill; its start not counted) reading the
//               image file into one block of fresh memory advised for huge pages, 2 MiB pieces on all
//               workers: the floor of any load that copies the image into memory of its own. Unlike
//               cat, which reads through one small buffer, it pays for every page of fresh memory it
//               first touches, which on some virtual machines costs as much as the read itself.
// The summary prints them with the image size, MB/s and the ratios to cat, and for the load also its
// first iteration (the first load of the process: the memory it takes is fresh) and the median of
// the others, and what the loaded graph holds per edge: the growth of the memory tracker's count, of
// the allocator's blocks in use (and of those, the plain adjacency lists' share) and of the resident
// size over a close and a load (goal: at most 40 bytes per edge), then the same once a first reader
// has had the plain adjacency table built (a load leaves it to that reader), with the build's time.
// The load should be bound by disk and memory bandwidth, i.e. stay within a small factor of cat, and
// close to fill.
//
// Creating a graph, beside it:
//   create      db_manager::create_graph of the schema below (the store made aside, its settings and
//               four types written and synced, then published under its name and opened there); the
//               graph deleted between iterations
//   bare        a bare RocksDB database with the store's options and column families created and
//               closed, the floor of making any store
//
// Copies of a stored graph, beside them:
//   export      db_manager::export_out_to of a closed graph whose rows are in its store (imported,
//               then its image taken): the store's files and its memory image copied into a fresh
//               directory beside the data directory
//   restore     db_manager::restore_graph("file://<export>") into a new name: the export's files
//               copied into the data directory, then the graph loaded from the image; the restored
//               graph deleted between iterations
//   cp          `cp -r <export> <dir>`, the plain floor of copying those bytes
//
// The graph: two node types and two edge types, node slot 16 bytes, edge slot 8 bytes, skewed
// degrees and self-loops; generated straight into the tables (a load never touches rows). Sizes: 100,000 nodes and
// 1,000,000 edges by default; --full or VORN_BENCH_FULL=1 for 1,000,000 nodes and 10,000,000 edges;
// VORN_BENCH_NODES / VORN_BENCH_EDGES set them directly. The copied graph is imported from generated
// files of the same sizes (one node type with an int64 key, one edge type with an int64 property,
// power-law degrees), so that its store holds every row.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>

#include "bedrock/conf.h"
#include "bedrock/huge_pages.h"
#include "common/kernel/src/memory_tracker.h"
#include "graph/config/src/config_tables.h"
#include "graph/inmem-db/src/db_manager.h"
#include "graph/inmem-db/src/v2/image/graph_db_loader.h"
#include "graph/inmem-db/src/v2/store/graph_db_rel_manager.h"
#include "graph/inmem-db/src/v2/graph_data_interface2.h"
#include "graph/inmem-db/src/v2/graph_importer_interface.h"
#include "bench/bench_util.h"
#include "bedrock/src/storage/engine.h"

using namespace vorn::graph;
using vorn::graph::memdb::db_manager;
using vorn::graph::memdb::v2::graph_db_adj;

namespace {

using vorn::bench::env_u64;
using vorn::bench::iteration_times;
using vorn::bench::results;
using vorn::bench::timed;

bool g_full = false;

const char* kSchema = R"({"db_name": "bench", "node_cache": "16", "edge_cache": "8",
  "node_schema": [
    {"type": "user", "indexes": [], "props": [{"name": "a", "type": "int64", "default_value": "0", "cache_level": 1},
                                               {"name": "b", "type": "float64", "default_value": "0", "cache_level": 0}]},
    {"type": "item", "indexes": [], "props": [{"name": "c", "type": "int32", "default_value": "0", "cache_level": 0}]}],
  "edge_schema": [
    {"type": "click", "indexes": [], "props": [{"name": "t", "type": "int64", "default_value": "0", "cache_level": 0}]},
    {"type": "buy", "indexes": [], "props": [{"name": "n", "type": "int32", "default_value": "0", "cache_level": 0}]}]})";

void fail(const char* what) {
  std::fprintf(stderr, "bench: %s\n", what);
  std::abort();
}

struct world {
  std::filesystem::path dir;
  std::unique_ptr<db_manager> dbm;
  std::string image;
  uint64_t nodes = 0, edges = 0, image_bytes = 0;

  world() {
    nodes = env_u64("VORN_BENCH_NODES", g_full ? 1000000 : 100000);
    edges = env_u64("VORN_BENCH_EDGES", g_full ? 10000000 : 1000000);
    const char* tmp = std::getenv("TMPDIR");
    dir = std::filesystem::path(tmp && *tmp ? tmp : "/tmp") / ("vorn-bench-load-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    conf::register_property_tables();
    auto c = std::make_shared<conf::vorn_conf>();
    c->load_property_define();
    c->read_property(conf::PROP_KEY[conf::prop_pos::db_data_path])->set_value((dir / "data").string());
    dbm = std::make_unique<db_manager>();
    if (!dbm->init(c, storage::RW)) fail("catalogue init");
    graph_schema_s schema;
    vorn::bench::must(memdb::v2::graph_db_loader::load_schema_from_json(kSchema, schema), "schema text");
    if (dbm->create_graph(schema) != S_OK) fail("create_graph");
    build();
    if (dbm->close_graph("bench", false) != S_OK) fail("close_graph");
    if (dbm->get_storage("bench").find_memory_image(1, image) != S_OK) fail("no image");
    image_bytes = std::filesystem::file_size(image);
  }
  ~world() {
    dbm->release();
    std::filesystem::remove_all(dir);
  }

  void build() {
    auto g = dbm->get_graph_v2("bench", false);
    vorn::bench::generate_tables(*g->debug_get_rel_manager(), nodes, edges, 2, 2, 7);
    if (g->rebuild_adj_table() != S_OK) fail("adjacency");
    if (g->create_snapshot(1) != S_OK) fail("snapshot");
  }
};

world& w() {
  static world instance;
  return instance;
}

// The graph "rows", imported into the world's data directory and closed, and where its copies go.
struct stored_graph {
  std::filesystem::path exported, copied;
  uint64_t store_bytes = 0, image_bytes = 0;

  stored_graph() {
    auto& g = w();
    const std::filesystem::path files = g.dir / "files";
    std::filesystem::create_directories(files);
    {
      std::ofstream nodes(files / "nodes.csv");
      for (uint64_t i = 0; i < g.nodes; ++i) nodes << i << ',' << i * 3 << '\n';
      std::vector<uint32_t> src, dst;
      vorn::bench::power_law_edges(static_cast<uint32_t>(g.nodes), g.edges, 8111, src, dst);
      std::ofstream edges(files / "edges.csv");
      for (uint64_t k = 0; k < g.edges; ++k) edges << src[k] << ',' << dst[k] << ',' << k << '\n';
      std::ofstream(files / "import.json") << R"({"db_name": "rows",
        "nodes": [{"path": "nodes.csv", "type": "csv", "conf": {"type": "user",
          "props": [{"name": "k", "column": 0}, {"name": "v", "column": 1}]}}],
        "edges": [{"path": "edges.csv", "type": "csv", "conf": {"type": "link", "props": [{"name": "t", "column": 2}],
          "start_node": {"type": "user", "unique": [{"name": "k", "column": 0}]},
          "end_node": {"type": "user", "unique": [{"name": "k", "column": 1}]}}}]})";
    }
    graph_schema_s schema;
    vorn::bench::must(memdb::v2::graph_db_loader::load_schema_from_json(R"({"db_name": "rows",
      "node_cache": "auto", "edge_cache": "auto",
      "node_schema": [{"type": "user", "indexes": [{"name": "user_k", "type": "unique", "props": ["k"]}],
        "props": [{"name": "k", "type": "int64", "default_value": "0", "cache_level": 1},
                  {"name": "v", "type": "int64", "default_value": "0", "cache_level": 0}]}],
      "edge_schema": [{"type": "link", "indexes": [],
        "props": [{"name": "t", "type": "int64", "default_value": "0", "cache_level": 0}]}]})",
                                                                        schema),
                      "schema text");
    iconf_file_s iconf;
    vorn::bench::must(memdb::v2::graph_db_loader::load_iconf_from_file((files / "import.json").string(), iconf, true),
                      "import configuration");
    if (g.dbm->create_graph(schema) != S_OK) fail("create_graph rows");
    auto graph = g.dbm->get_graph_v2("rows", false);
    if (!graph || graph->get_importer(false)->import_from_empty(iconf) != S_OK) fail("import rows");
    if (graph->create_snapshot(1) != S_OK) fail("snapshot rows");
    graph.reset();
    if (g.dbm->close_graph("rows", false) != S_OK) fail("close_graph rows");
    std::filesystem::remove_all(files);
    exported = g.dir / "export";
    copied = g.dir / "copied";
  }

  void measure_export() {
    store_bytes = image_bytes = 0;
    for (const auto& de : std::filesystem::recursive_directory_iterator(exported)) {
      if (!de.is_regular_file()) continue;
      (de.path().parent_path().filename() == "snapshot" ? image_bytes : store_bytes) += de.file_size();
    }
  }
};

stored_graph& stored() {
  static stored_graph instance;
  return instance;
}


void cat_image() {
  const std::string cmd = "cat '" + w().image + "' > /dev/null";
  if (std::system(cmd.c_str()) != 0) fail("cat");
}

// The fill floor, in the process run with --fill: prints the seconds it took and answers 0 when the
// whole file was read.
int fill_fresh(const char* path) {
  const auto t0 = std::chrono::steady_clock::now();
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0) return 1;
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return 1;
  }
  const size_t n = static_cast<size_t>(st.st_size), piece = size_t{2} << 20;
  char* block = static_cast<char*>(vorn::graph::huge_page_alloc(n));
  std::atomic<bool> ok{true};
  tbb::parallel_for(tbb::blocked_range<size_t>(0, n, piece), [&](const tbb::blocked_range<size_t>& r) {
    const size_t len = r.end() - r.begin();
    if (::pread(fd, block + r.begin(), len, static_cast<off_t>(r.begin())) != static_cast<ssize_t>(len)) ok = false;
  });
  vorn::graph::huge_page_free(block, n);
  ::close(fd);
  std::printf("%.9f\n", std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  return ok ? 0 : 1;
}

// Seconds the fill took in a new process (its start not counted: the floor is the memory's).
double fill_image() {
  static const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string cmd = "'" + self + "' --fill '" + w().image + "'";
  FILE* p = ::popen(cmd.c_str(), "r");
  double seconds = -1;
  if (!p || std::fscanf(p, "%lf", &seconds) != 1 || ::pclose(p) != 0 || seconds < 0) fail("fill");
  return seconds;
}

void BM_load_graph(benchmark::State& s) {
  auto& g = w();
  cat_image();  // the page cache holds the image for both
  timed(
      s, "load",
      [&] {
        if (g.dbm->close_graph("bench", false) != S_OK) fail("close_graph");
      },
      [&] {
        if (g.dbm->load_graph("bench", true, false) != S_OK) fail("load_graph");
      });
  s.SetBytesProcessed(static_cast<int64_t>(g.image_bytes) * s.iterations());
}

void BM_cat_image(benchmark::State& s) {
  auto& g = w();
  cat_image();
  timed(s, "cat", [] {}, [] { cat_image(); });
  s.SetBytesProcessed(static_cast<int64_t>(g.image_bytes) * s.iterations());
}

void BM_fill_image(benchmark::State& s) {
  auto& g = w();
  cat_image();
  timed(s, "fill", [] { return fill_image(); });
  s.SetBytesProcessed(static_cast<int64_t>(g.image_bytes) * s.iterations());
}

void BM_create_graph(benchmark::State& s) {
  auto& g = w();
  graph_schema_s schema;
  vorn::bench::must(memdb::v2::graph_db_loader::load_schema_from_json(kSchema, schema), "schema text");
  schema.db_name = "fresh";
  timed(
      s, "create",
      [&] {
        const STATUS_ENUM d = g.dbm->delete_graph("fresh", true);
        if (d != S_OK && d != S_DATABASE_DOES_NOT_EXIST) fail("delete_graph");
      },
      [&] {
        graph_schema_s copy = schema;
        if (g.dbm->create_graph(copy) != S_OK) fail("create_graph");
      });
}

void BM_bare_create(benchmark::State& s) {
  namespace sd = storage::detail;
  const std::filesystem::path bare = w().dir / "bare";
  timed(
      s, "bare", [&] { std::filesystem::remove_all(bare); },
      [&] {
        std::filesystem::create_directories(bare);
        std::vector<rocksdb::ColumnFamilyHandle*> cf;
        rocksdb::DB* db = nullptr;
        if (!rocksdb::DB::Open(sd::store_db_options(true), bare.string(), sd::store_column_families(), &cf, &db).ok())
          fail("bare open");
        rocksdb::WriteOptions sync;
        sync.sync = true;
        if (!db->Put(sync, cf[1], "created", "1").ok()) fail("bare write");
        for (auto* h : cf) db->DestroyColumnFamilyHandle(h);
        db->Close();
        delete db;
      });
}

void BM_export_graph(benchmark::State& s) {
  auto& c = stored();
  timed(
      s, "export", [&] { std::filesystem::remove_all(c.exported); },
      [&] {
        if (w().dbm->export_out_to("rows", c.exported) != S_OK) fail("export_out_to");
      });
  c.measure_export();
}

void BM_restore_graph(benchmark::State& s) {
  auto& c = stored();
  if (!std::filesystem::exists(c.exported) && w().dbm->export_out_to("rows", c.exported) != S_OK)
    fail("export_out_to");
  const std::string url = "file://" + c.exported.string();
  timed(
      s, "restore",
      [&] {
        const STATUS_ENUM d = w().dbm->delete_graph("restored", true);
        if (d != S_OK && d != S_DATABASE_DOES_NOT_EXIST) fail("delete_graph restored");
      },
      [&] {
        if (w().dbm->restore_graph(url, "restored") != S_OK) fail("restore_graph");
      });
  if (w().dbm->delete_graph("restored", true) != S_OK) fail("delete_graph restored");
}

void BM_copy_export(benchmark::State& s) {
  auto& c = stored();
  if (!std::filesystem::exists(c.exported) && w().dbm->export_out_to("rows", c.exported) != S_OK)
    fail("export_out_to");
  const std::string cmd = "cp -r '" + c.exported.string() + "' '" + c.copied.string() + "'";
  timed(
      s, "cp", [&] { std::filesystem::remove_all(c.copied); },
      [&] {
        if (std::system(cmd.c_str()) != 0) fail("cp");
      });
  std::filesystem::remove_all(c.copied);
}

// The median of the iterations after the first (the first when there is no other).
double median_after_first(std::vector<double> t) {
  if (t.size() > 1) t.erase(t.begin());
  return vorn::bench::median(std::move(t));
}

// Resident bytes of this process (from /proc/self/statm).
uint64_t resident_bytes() {
  FILE* f = std::fopen("/proc/self/statm", "r");
  unsigned long long pages = 0, resident = 0;
  if (!f || std::fscanf(f, "%llu %llu", &pages, &resident) != 2) fail("statm");
  std::fclose(f);
  return resident * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
}

// Bytes the allocator hands out now: its arenas' blocks in use and its mapped blocks.
uint64_t allocated_bytes() {
  const struct mallinfo2 m = ::mallinfo2();
  return static_cast<uint64_t>(m.uordblks) + static_cast<uint64_t>(m.hblkhd);
}

// What a loaded graph holds: the graph closed and the allocator's free memory given back, then
// loaded again; the growth of the tracked count, of the allocator's blocks in use and of the
// resident size over the edges. The resident growth can fall short of what the load allocates:
// the load reuses pages the process kept resident before it (free memory the allocator could not
// give back), so the allocator's count is the steadier figure of the two.
struct held_memory {
  double tracked_per_edge = 0, allocated_per_edge = 0, resident_per_edge = 0, lists_per_edge = 0;
  int64_t tracked = 0, allocated = 0, resident = 0, lists = 0;
};

// Bytes the plain adjacency table takes from the allocator: its outer array and each list's block
// (usable size and the allocator's 8-byte header). The tracker counts the capacities only.
uint64_t adjacency_list_bytes(const std::vector<std::vector<uint32_t>>& lists) {
  uint64_t bytes = lists.capacity() * sizeof(lists[0]);
  for (const auto& l : lists)
    if (l.capacity() != 0) bytes += ::malloc_usable_size(const_cast<uint32_t*>(l.data())) + sizeof(size_t);
  return bytes;
}

// The three counters at one moment, after the allocator gave back what it could.
struct counters {
  uint64_t tracked = 0, allocated = 0, resident = 0;
  static counters now() {
    ::malloc_trim(0);
    flush_tracked_bytes();
    return {mem_tracker::counter(), allocated_bytes(), resident_bytes()};
  }
};

// The growth from `a` to `b` over the edges. The tracker's shared counter can sit a few KiB below
// zero (read as a huge unsigned value) while threads hold bytes they have not counted yet: the
// difference is taken modulo 2^64 and read signed, which is right whichever side of zero either
// reading lies.
held_memory growth(const counters& a, const counters& b, uint64_t lists, uint64_t edges) {
  held_memory h;
  h.tracked = static_cast<int64_t>(b.tracked - a.tracked);
  h.allocated = static_cast<int64_t>(b.allocated - a.allocated);
  h.resident = static_cast<int64_t>(b.resident - a.resident);
  h.lists = static_cast<int64_t>(lists);
  const double e = static_cast<double>(std::max<uint64_t>(edges, 1));
  h.tracked_per_edge = static_cast<double>(h.tracked) / e;
  h.allocated_per_edge = static_cast<double>(h.allocated) / e;
  h.resident_per_edge = static_cast<double>(h.resident) / e;
  h.lists_per_edge = static_cast<double>(h.lists) / e;
  return h;
}

// What a loaded graph holds right after the load (the plain adjacency table not built yet), and
// once a first reader has had the table built; the build's time.
struct held_after {
  held_memory loaded, read;
  double build_ms = 0;
  bool waiting = false;  // the table was not built by the load
};

held_after measure_held() {
  auto& g = w();
  if (g.dbm->close_graph("bench", false) != S_OK) fail("close_graph");
  const counters before = counters::now();
  if (g.dbm->load_graph("bench", true, false) != S_OK) fail("load_graph");
  const counters loaded = counters::now();
  held_after h;
  auto graph = g.dbm->get_graph_v2("bench", false);
  if (!graph) fail("get_graph_v2");
  auto* rm = graph->debug_get_rel_manager();
  h.waiting = rm && rm->built_adj_table() == nullptr && rm->adj_attached();
  const graph_db_adj* built = rm ? rm->built_adj_table() : nullptr;
  h.loaded = growth(before, loaded, built ? adjacency_list_bytes(built->lists) : 0, g.edges);
  const auto t0 = std::chrono::steady_clock::now();
  const auto* lists = graph->get_adj_table();
  h.build_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  if (!lists) fail("get_adj_table");
  const counters read = counters::now();
  h.read = growth(before, read, adjacency_list_bytes(*lists), g.edges);
  return h;
}

void print_summary() {
  auto& g = w();
  const double mb = static_cast<double>(g.image_bytes) / 1e6;
  const double load = results()["load"], cat = results()["cat"], fill = results()["fill"];
  const std::vector<double>& loads = iteration_times()["load"];
  const double first = loads.empty() ? 0 : loads.front(), again = median_after_first(loads);
  std::printf("\ncatalogue load: %llu nodes, %llu edges, image %.1f MB\n", static_cast<unsigned long long>(g.nodes),
              static_cast<unsigned long long>(g.edges), mb);
  std::printf("  load_graph from image  %9.1f ms  %8.0f MB/s  (first %.1f ms, then median %.1f ms)\n", load * 1e3,
              mb / load, first * 1e3, again * 1e3);
  std::printf("  cat image > /dev/null  %9.1f ms  %8.0f MB/s\n", cat * 1e3, mb / cat);
  std::printf("  fill fresh memory      %9.1f ms  %8.0f MB/s\n", fill * 1e3, mb / fill);
  std::printf("  ratio load / cat       %9.2f  (first %.2f, then %.2f)\n", load / cat, first / cat, again / cat);
  std::printf("  ratio fill / cat       %9.2f\n", fill / cat);
  const held_after h = measure_held();
  const auto line = [](const char* what, const held_memory& m) {
    std::printf("  %-22s %9.1f bytes per edge tracked (%.1f MB), %.1f allocated (%.1f MB), %.1f resident (%.1f MB)\n",
                what, m.tracked_per_edge, static_cast<double>(m.tracked) / 1e6, m.allocated_per_edge,
                static_cast<double>(m.allocated) / 1e6, m.resident_per_edge, static_cast<double>(m.resident) / 1e6);
  };
  line("held once loaded", h.loaded);
  // What the allocator hands out beyond the tracked tables: the plain adjacency lists (their
  // allocator blocks; the tracker counts their capacities), and the rest (the store's memtables,
  // block cache and table readers, the graph's other objects).
  std::printf("  %-22s %9.1f bytes per edge plain adjacency lists (%.1f MB%s), %.1f other (%.1f MB)\n",
              "allocated, lists", h.loaded.lists_per_edge, static_cast<double>(h.loaded.lists) / 1e6,
              h.waiting ? ", not built by the load" : "", h.loaded.allocated_per_edge - h.loaded.tracked_per_edge,
              static_cast<double>(h.loaded.allocated - h.loaded.tracked) / 1e6);
  std::printf("  first get_adj_table    %9.1f ms to build the plain adjacency table\n", h.build_ms);
  line("held after it", h.read);
  std::printf("  %-22s %9.1f bytes per edge plain adjacency lists (%.1f MB), %.1f allocated, untracked (%.1f MB)\n",
              "allocated, lists", h.read.lists_per_edge, static_cast<double>(h.read.lists) / 1e6,
              h.read.allocated_per_edge - h.read.tracked_per_edge,
              static_cast<double>(h.read.allocated - h.read.tracked) / 1e6);
  // Both sync the disk: on a shared disk single iterations vary, so the medians are compared.
  const double create = median_after_first(iteration_times()["create"]);
  const double bare = median_after_first(iteration_times()["bare"]);
  std::printf("\ncreate_graph (4 types)  %9.1f ms median\n", create * 1e3);
  std::printf("  bare store made        %9.1f ms median\n", bare * 1e3);
  std::printf("  ratio create / bare    %9.2f\n", create / bare);
  if (iteration_times()["export"].empty()) return;
  // Copies write to the shared disk: medians, as for the creations.
  auto& c = stored();
  c.measure_export();
  const double copied_mb = static_cast<double>(c.store_bytes + c.image_bytes) / 1e6;
  const double exp = median_after_first(iteration_times()["export"]);
  const double res = median_after_first(iteration_times()["restore"]);
  const double cp = median_after_first(iteration_times()["cp"]);
  std::printf(
      "\ncopies of a stored graph: %llu nodes, %llu edge rows; export %.1f MB (store files %.1f MB, image %.1f MB)\n",
      static_cast<unsigned long long>(g.nodes), static_cast<unsigned long long>(g.edges), copied_mb,
      static_cast<double>(c.store_bytes) / 1e6, static_cast<double>(c.image_bytes) / 1e6);
  std::printf("  export_out_to          %9.1f ms median  %8.0f MB/s\n", exp * 1e3, copied_mb / exp);
  std::printf("  restore_graph file://  %9.1f ms median  (copied in and loaded)\n", res * 1e3);
  std::printf("  cp -r of the export    %9.1f ms median  %8.0f MB/s\n", cp * 1e3, copied_mb / cp);
  std::printf("  ratio export / cp      %9.2f\n", exp / cp);
}

}  // namespace

BENCHMARK(BM_load_graph)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_create_graph)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(31);
BENCHMARK(BM_bare_create)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(31);
BENCHMARK(BM_cat_image)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_fill_image)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_export_graph)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);
BENCHMARK(BM_restore_graph)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);
BENCHMARK(BM_copy_export)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--fill") == 0) return fill_fresh(argv[2]);
  return vorn::bench::run_benchmarks(argc, argv, g_full, print_summary);
}
