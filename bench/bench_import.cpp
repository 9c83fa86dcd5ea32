// Bulk import benchmark on generated delimited files: N nodes with 4 typed properties (an int64
// key with a unique index, a string, an int32 and a float64) and M edges with one float64 property
// between them, in the files an import configuration names (no header line).
//
// Measured in the same run, on the same files (page cache warm after generation):
//   cat     reading the files with plain read(2) calls: the I/O floor;
//   plain   a plain parallel parse of the files into typed std::vectors: the parse floor;
//   parse   the same parse into columns sized and written once before the clock: the floor without
//           the first touches of the output, which cost far more on some virtual machines (a 4 KiB
//           page fault there can take tens of microseconds) than the parse itself;
//   loader  general_file_loader (row count + streaming pass) feeding the same typed std::vectors;
//   import  the whole import into an empty graph over a real store (graph_db::import_from_empty):
//           values converted and checked, unique keys, node ids, endpoints resolved, rel ids, the
//           record tables built, everything written to the store and synced. "import nodes" runs a
//           configuration of the node file only, "import graph" one of both files; the edge phase
//           is their difference.
// A summary with nodes/s, edges/s, MB/s and the ratios to the floors is printed at the end, with
// the CPU time and page faults of each import (steadier than its wall time on a loaded machine).
// Every row runs three times and the summary gives the median of its three runs (time, CPU and page
// faults alike), the same statistic for the floors and the imports, so one slow run on a shared
// machine moves neither side of a ratio. "import edges" is the median of the graph imports less
// the median of the node imports.
//
// Sizes: 100,000 nodes and 1,000,000 edges by default; --full or VORN_BENCH_FULL=1 for 1,000,000
// nodes and 10,000,000 edges (the sizes the import goal is stated for); VORN_BENCH_NODES /
// VORN_BENCH_EDGES set them directly. The store lives under $TMPDIR (default /tmp).
// VORN_BENCH_THREADS=<n> limits the workers (default: all).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/parallel_for.h>

#include "bedrock/storage/import_helpers.h"
#include "bedrock/storage/storage_interface2.h"
#include "bench/bench_util.h"
#include "bedrock/vorn_exception.h"
#include "bedrock/records/iconf.h"
#include "graph/inmem-db/src/v2/store/graph_db.h"
#include "graph/streaming/general_file_loader.h"

namespace sf = vorn::graph::streaming::file;
using namespace vorn::graph;

namespace {

struct bench_files {
  std::filesystem::path dir;
  std::string nodes, edges;
  uint64_t n_nodes = 0, n_edges = 0;
  uint64_t node_bytes = 0, edge_bytes = 0;
};

using vorn::bench::env_u64;
using vorn::bench::rng;

bool g_full = false;

void write_file(const std::string& path, const std::string& text) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

const bench_files& files() {
  static const bench_files f = [] {
    bench_files b;
    b.n_nodes = env_u64("VORN_BENCH_NODES", g_full ? 1000000 : 100000);
    b.n_edges = env_u64("VORN_BENCH_EDGES", g_full ? 10000000 : 1000000);
    const char* tmp = std::getenv("TMPDIR");
    b.dir = std::filesystem::path(tmp && *tmp ? tmp : "/tmp") / ("vorn-bench-import-" + std::to_string(getpid()));
    std::filesystem::remove_all(b.dir);
    std::filesystem::create_directories(b.dir);
    b.nodes = (b.dir / "person.csv").string();
    b.edges = (b.dir / "knows.csv").string();

    std::string text;
    text.reserve(b.n_nodes * 40);
    char buf[128];
    for (uint64_t i = 0; i < b.n_nodes; ++i) {
      // Every 50th name is quoted and holds the separator.
      int n = (i % 50 == 0)
                  ? std::snprintf(buf, sizeof buf, "%llu,\"person, %llu\",%llu,%.3f\n",
                                  (unsigned long long)i, (unsigned long long)i,
                                  (unsigned long long)(i % 90), (double)i * 0.125)
                  : std::snprintf(buf, sizeof buf, "%llu,person_%llu,%llu,%.3f\n",
                                  (unsigned long long)i, (unsigned long long)i,
                                  (unsigned long long)(i % 90), (double)i * 0.125);
      text.append(buf, static_cast<size_t>(n));
    }
    b.node_bytes = text.size();
    write_file(b.nodes, text);

    text.clear();
    text.reserve(b.n_edges * 24);
    rng r{42};
    for (uint64_t i = 0; i < b.n_edges; ++i) {
      uint64_t s = r.next() % b.n_nodes, d = r.next() % b.n_nodes;
      int n = std::snprintf(buf, sizeof buf, "%llu,%llu,%.4f\n", (unsigned long long)s,
                            (unsigned long long)d, (double)(r.next() % 10000) / 10000.0);
      text.append(buf, static_cast<size_t>(n));
    }
    b.edge_bytes = text.size();
    write_file(b.edges, text);
    return b;
  }();
  return f;
}

// ---- typed destinations ----
struct node_columns {
  std::vector<int64_t> id;
  std::vector<std::string> name;
  std::vector<int32_t> age;
  std::vector<double> score;
  void resize(size_t n) { id.resize(n); name.resize(n); age.resize(n); score.resize(n); }
};
struct edge_columns {
  std::vector<int64_t> src, dst;
  std::vector<double> weight;
  void resize(size_t n) { src.resize(n); dst.resize(n); weight.resize(n); }
};

template <class T>
T num(std::string_view s) {
  T v{};
  std::from_chars(s.data(), s.data() + s.size(), v);
  return v;
}

// ---- cat ----
uint64_t read_all(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) std::abort();
  std::unique_ptr<char[]> buf(new char[1 << 20]);
  uint64_t total = 0;
  ssize_t n;
  while ((n = ::read(fd, buf.get(), 1 << 20)) > 0) total += static_cast<uint64_t>(n);
  ::close(fd);
  return total;
}

// ---- plain parallel parse ----
// The file mapped read-only (no copy, no zero-fill), as a plain parser would take it.
class mapped_file {
 public:
  explicit mapped_file(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) std::abort();
    size_ = std::filesystem::file_size(path);
    void* p = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    ::close(fd);
    if (p == MAP_FAILED) std::abort();
    data_ = static_cast<const char*>(p);
  }
  ~mapped_file() { ::munmap(const_cast<char*>(data_), size_); }
  std::string_view view() const { return {data_, size_}; }

 private:
  const char* data_ = nullptr;
  size_t size_ = 0;
};

// Splits text into chunks at line ends; counts each chunk's lines in
// parallel, sizes the output once, then parses each chunk in parallel straight into its rows:
// parse_line(fields, row). Quoted fields (no escapes in the generated files) are kept whole.
template <class Resize, class ParseLine>
void plain_parse(std::string_view text, size_t fields, Resize resize, ParseLine parse_line) {
  const size_t start = 0;
  const size_t chunks = 256;
  std::vector<size_t> cut(chunks + 1, text.size());
  cut[0] = start;
  for (size_t c = 1; c < chunks; ++c) {
    size_t p = std::max(cut[c - 1], start + (text.size() - start) * c / chunks);
    size_t nl = text.find('\n', p);
    cut[c] = nl == std::string_view::npos ? text.size() : nl + 1;
  }
  std::vector<size_t> first(chunks + 1, 0);
  tbb::parallel_for(size_t(0), chunks, [&](size_t c) {
    first[c + 1] = static_cast<size_t>(std::count(text.begin() + cut[c], text.begin() + cut[c + 1], '\n'));
  });
  for (size_t c = 0; c < chunks; ++c) first[c + 1] += first[c];
  resize(first[chunks]);
  tbb::parallel_for(size_t(0), chunks, [&](size_t c) {
    std::string_view body(text.data() + cut[c], cut[c + 1] - cut[c]);
    std::string_view f[8];
    size_t pos = 0, row = first[c];
    while (pos < body.size()) {
      size_t eol = body.find('\n', pos);
      if (eol == std::string_view::npos) eol = body.size();
      std::string_view line = body.substr(pos, eol - pos);
      size_t b = 0;
      for (size_t k = 0; k < fields; ++k) {
        if (b < line.size() && line[b] == '"') {
          size_t q = line.find('"', b + 1);
          f[k] = line.substr(b + 1, q - b - 1);
          b = q + 2;
        } else {
          size_t e = line.find(',', b);
          if (e == std::string_view::npos) e = line.size();
          f[k] = line.substr(b, e - b);
          b = e + 1;
        }
      }
      parse_line(f, row++);
      pos = eol + 1;
    }
  });
}

void plain_nodes(const std::string& path, node_columns& out) {
  mapped_file file(path);
  std::string_view text = file.view();
  plain_parse(
      text, 4, [&](size_t n) { out.resize(n); },
      [&](const std::string_view* f, size_t r) {
        out.id[r] = num<int64_t>(f[0]);
        out.name[r] = f[1];
        out.age[r] = num<int32_t>(f[2]);
        out.score[r] = num<double>(f[3]);
      });
}

void plain_edges(const std::string& path, edge_columns& out) {
  mapped_file file(path);
  std::string_view text = file.view();
  plain_parse(
      text, 3, [&](size_t n) { out.resize(n); },
      [&](const std::string_view* f, size_t r) {
        out.src[r] = num<int64_t>(f[0]);
        out.dst[r] = num<int64_t>(f[1]);
        out.weight[r] = num<double>(f[2]);
      });
}

// ---- the loader ----
void loader_nodes(const std::string& path, node_columns& out) {
  uint64_t rows = 0;
  sf::general_file_loader::count_file_rows(path, rows);
  out.resize(rows);
  sf::load_options opt;
  opt.column_cnt = 4;
  opt.expected_rows = rows;
  sf::general_file_loader::load(
      path,
      [&](std::vector<std::string>& c, uint64_t r) {
        out.id[r] = num<int64_t>(c[0]);
        out.name[r] = std::move(c[1]);
        out.age[r] = num<int32_t>(c[2]);
        out.score[r] = num<double>(c[3]);
      },
      opt);
}

void loader_edges(const std::string& path, edge_columns& out) {
  uint64_t rows = 0;
  sf::general_file_loader::count_file_rows(path, rows);
  out.resize(rows);
  sf::load_options opt;
  opt.column_cnt = 3;
  opt.expected_rows = rows;
  sf::general_file_loader::load(
      path,
      [&](std::vector<std::string>& c, uint64_t r) {
        out.src[r] = num<int64_t>(c[0]);
        out.dst[r] = num<int64_t>(c[1]);
        out.weight[r] = num<double>(c[2]);
      },
      opt);
}

// ---- the import ----
constexpr uint16_t kNodeSlot = 24;  // id 8, name code 8, age 4 (score is not cached)
constexpr uint16_t kEdgeSlot = 8;   // weight

entity_property_i cached(std::string name, EntityPropertyType type, uint16_t pos) {
  entity_property_i p(std::move(name), type, 0);
  p.slot_pos = pos;
  return p;
}

iconf_file_s import_config(const bench_files& f, bool with_edges) {
  iconf_file_s conf;
  conf.db_name = "bench";
  iconf_file_item_s<iconf_node_item_s> n;
  n.path = f.nodes;
  n.file_type = "csv";
  n.conf.type = "person";
  n.conf.props = {{0, "id"}, {1, "name"}, {2, "age"}, {3, "score"}};
  n.conf.max_column = 3;
  conf.nodes.push_back(n);
  if (with_edges) {
    iconf_file_item_s<iconf_edge_item_s> e;
    e.path = f.edges;
    e.file_type = "csv";
    e.conf.type = "knows";
    e.conf.props = {{2, "weight"}};
    e.conf.start_node = {"person", {{0, "id"}}};
    e.conf.end_node = {"person", {{1, "id"}}};
    e.conf.max_column = 2;
    conf.edges.push_back(e);
  }
  return conf;
}

// The process's CPU time (user and system, seconds) and minor page faults so far: on a shared
// machine the wall time of one import swings with the load, these much less.
struct usage {
  double cpu = 0;
  double faults = 0;
  static usage now() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    auto secs = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) * 1e-6; };
    return {secs(u.ru_utime) + secs(u.ru_stime), double(u.ru_minflt)};
  }
};

// One import into a fresh graph of its own store; the store is dropped afterwards (not timed).
// `spent` gets the import's CPU time and page faults.
double import_once(bool with_edges, usage& spent) {
  const auto& f = files();
  static int serial = 0;
  const std::string data = (f.dir / "data").string();
  const std::string name = "g" + std::to_string(serial++);
  std::unique_ptr<storage::storage_manager2> mgr(storage::get_storage_manager2(&data, storage::RW));
  storage::storage_interface2& store = mgr->get_storage(name);
  std::vector<char> rec(264, 0);
  rec[4] = static_cast<char>(kNodeSlot);
  rec[6] = static_cast<char>(kEdgeSlot);
  vorn::bench::must(store.put_record("memdb.graph.config", rec.size(), rec.data()), "graph settings");
  if (store.create_node_type("person",
                             {cached("id", Int64, 0), cached("name", String, 8), cached("age", Int32, 16),
                              entity_property_i("score", Float64)},
                             {vorn::graph::index("pk", INDEX_UNIQUE, {"id"})}) != S_OK ||
      store.create_edge_type("knows", {cached("weight", Float64, 0)}, {}, false) != S_OK) {
    std::fprintf(stderr, "bench: cannot create the types\n");
    std::abort();
  }
  graph_info_s info;
  info.db_name = name;
  info.node_slot_type = kNodeSlot;
  info.edge_slot_type = kEdgeSlot;
  double secs = 0;
  {
    memdb::v2::graph_db g(info, store, nullptr);
    const iconf_file_s conf = import_config(f, with_edges);
    const usage u0 = usage::now();
    const auto t0 = std::chrono::steady_clock::now();
    STATUS_ENUM s = S_OK;
    try {
      s = g.import_from_empty(conf);
    } catch (const vorn_exception& e) {
      std::fprintf(stderr, "bench: import failed: %d %s\n", static_cast<int>(e.status()), e.what());
      std::abort();
    }
    secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const usage u1 = usage::now();
    spent = {u1.cpu - u0.cpu, u1.faults - u0.faults};
    size_t nodes = 0, edges = 0;
    vorn::bench::must(g.get_all_node_size(nodes), "node count");
    vorn::bench::must(g.get_all_edge_size(edges), "edge count");
    if (s != S_OK || nodes != f.n_nodes || edges != (with_edges ? f.n_edges : 0)) {
      std::fprintf(stderr, "bench: import gave status %d, %zu nodes, %zu edges\n", static_cast<int>(s), nodes, edges);
      std::abort();
    }
  }
  vorn::bench::must(mgr->drop(name), "drop graph");
  return secs;
}

using vorn::bench::iteration_times;
using vorn::bench::median;

template <class F>
void run(benchmark::State& state, const std::string& name, uint64_t rows, uint64_t bytes, F&& body) {
  const int iters = vorn::bench::timed(state, name, std::forward<F>(body));
  state.counters["rows/s"] = benchmark::Counter(double(rows) * iters, benchmark::Counter::kIsRate);
  state.counters["MB/s"] = benchmark::Counter(double(bytes) * iters / 1e6, benchmark::Counter::kIsRate);
}

void BM_cat_nodes(benchmark::State& s) {
  const auto& f = files();
  run(s, "cat nodes", f.n_nodes, f.node_bytes, [&] { benchmark::DoNotOptimize(read_all(f.nodes)); });
}
void BM_cat_edges(benchmark::State& s) {
  const auto& f = files();
  run(s, "cat edges", f.n_edges, f.edge_bytes, [&] { benchmark::DoNotOptimize(read_all(f.edges)); });
}
void BM_plain_nodes(benchmark::State& s) {
  const auto& f = files();
  run(s, "plain nodes", f.n_nodes, f.node_bytes, [&] {
    node_columns c;
    plain_nodes(f.nodes, c);
    if (c.id.size() != f.n_nodes) std::abort();
  });
}
void BM_plain_edges(benchmark::State& s) {
  const auto& f = files();
  run(s, "plain edges", f.n_edges, f.edge_bytes, [&] {
    edge_columns c;
    plain_edges(f.edges, c);
    if (c.src.size() != f.n_edges) std::abort();
  });
}
// The columns are sized (and so written) outside the clock; the parse then fills the same rows.
void BM_parse_nodes(benchmark::State& s) {
  const auto& f = files();
  node_columns c;
  c.resize(f.n_nodes);
  run(s, "parse nodes", f.n_nodes, f.node_bytes, [&] {
    plain_nodes(f.nodes, c);
    if (c.id.size() != f.n_nodes) std::abort();
  });
}
void BM_parse_edges(benchmark::State& s) {
  const auto& f = files();
  edge_columns c;
  c.resize(f.n_edges);
  run(s, "parse edges", f.n_edges, f.edge_bytes, [&] {
    plain_edges(f.edges, c);
    if (c.src.size() != f.n_edges) std::abort();
  });
}
void BM_loader_nodes(benchmark::State& s) {
  const auto& f = files();
  run(s, "loader nodes", f.n_nodes, f.node_bytes, [&] {
    node_columns c;
    loader_nodes(f.nodes, c);
    if (c.id.size() != f.n_nodes || c.name[50] != "person, 50") std::abort();
  });
}
void BM_loader_edges(benchmark::State& s) {
  const auto& f = files();
  run(s, "loader edges", f.n_edges, f.edge_bytes, [&] {
    edge_columns c;
    loader_edges(f.edges, c);
    if (c.src.size() != f.n_edges) std::abort();
  });
}

// The whole import into a fresh graph, timed by hand (the store's set-up and drop are not).
void import_bench(benchmark::State& s, bool with_edges) {
  const auto& f = files();
  const std::string key = with_edges ? "import graph" : "import nodes";
  auto& times = iteration_times()[key];
  auto& cpu = iteration_times()[key + " cpu"];
  auto& faults = iteration_times()[key + " faults"];
  times.clear();
  cpu.clear();
  faults.clear();
  int iters = 0;
  for (auto _ : s) {
    usage spent;
    const double t = import_once(with_edges, spent);
    s.SetIterationTime(t);
    times.push_back(t);
    cpu.push_back(spent.cpu);
    faults.push_back(spent.faults);
    ++iters;
  }
  const double rows = double(f.n_nodes) + (with_edges ? double(f.n_edges) : 0.0);
  s.counters["rows/s"] = benchmark::Counter(rows * iters, benchmark::Counter::kIsRate);
}
void BM_import_nodes(benchmark::State& s) { import_bench(s, false); }
void BM_import_graph(benchmark::State& s) { import_bench(s, true); }

// ---- endpoint key lookups ----
// The node helper's key lookups after its commit, as the edge phase makes them (two per edge row,
// an integer key given as the file's text), on one thread so that the time per lookup shows,
// against the plain floor of the same work: from_chars, then the id read from an array indexed by
// the key. Dense keys (0..n-1, as the import's) and sparse ones spread over the int64 range.
int64_t bench_key(uint64_t i, bool dense) {
  return dense ? static_cast<int64_t>(i) : static_cast<int64_t>((i * 0x9E3779B97F4A7C15ull) & INT64_MAX);
}

struct key_fixture {
  storage::storage_manager2* mgr = nullptr;
  std::string name;
  std::unique_ptr<storage::storage_node_import_helper> helper;
  std::vector<uint8_t> slots;
  std::vector<std::string> texts;    // the keys looked up
  std::vector<uint64_t> places;      // their rows (the floor's array index for dense keys)
  ~key_fixture() {
    helper.reset();
    // Best effort: the benchmark removes its whole directory afterwards.
    if (mgr) (void)mgr->drop(name);
  }
};

// Made once per kind, in two stores of one manager; dropped before the benchmark's files are removed.
struct key_fixtures_s {
  std::unique_ptr<storage::storage_manager2> mgr;
  std::map<bool, std::unique_ptr<key_fixture>> made;
  void clear() {
    made.clear();
    mgr.reset();
  }
};
key_fixtures_s& key_fixtures() {
  static key_fixtures_s all;
  return all;
}

key_fixture& key_setup(bool dense) {
  auto& kf = key_fixtures().made[dense];
  if (kf) return *kf;
  kf = std::make_unique<key_fixture>();
  const auto& f = files();
  const uint64_t n = f.n_nodes;
  const std::string data = (f.dir / "data").string();
  kf->name = dense ? "keys_dense" : "keys_sparse";
  auto& mgr = key_fixtures().mgr;
  if (!mgr) mgr.reset(storage::get_storage_manager2(&data, storage::RW));
  kf->mgr = mgr.get();
  storage::storage_interface2& store = kf->mgr->get_storage(kf->name);
  std::vector<char> rec(264, 0);
  rec[4] = 8;
  vorn::bench::must(store.put_record("memdb.graph.config", rec.size(), rec.data()), "graph settings");
  if (store.create_node_type("person", {cached("id", Int64, 0)}, {vorn::graph::index("pk", INDEX_UNIQUE, {"id"})}) !=
      S_OK) {
    std::abort();
  }
  kf->helper = store.create_node_appender("person", 0);
  auto& h = *kf->helper;
  h.reserve_node_rows(n);
  tbb::parallel_for(uint64_t(0), n, [&](uint64_t i) {
    if (!h.stage_node_row_at(i, std::vector<std::string>{std::to_string(bench_key(i, dense))})) std::abort();
  });
  uint32_t first = 0, count = 0;
  kf->slots.assign(n * 8, 0);
  if (h.get_new_node_ids(first, count) != S_OK ||
      h.commit([&](uint32_t id) { return kf->slots.data() + size_t{id - first} * 8; }) != S_OK ||
      h.set_key_index(vorn::graph::index("pk", INDEX_UNIQUE, {"id"})) != S_OK) {
    std::abort();
  }
  h.clean();
  rng r{7};
  const uint64_t m = std::min<uint64_t>(f.n_edges, 4000000);
  for (uint64_t i = 0; i < m; ++i) {
    kf->places.push_back(r.next() % n);
    kf->texts.push_back(std::to_string(bench_key(kf->places.back(), dense)));
  }
  return *kf;
}

void key_lookups(benchmark::State& s, bool dense) {
  key_fixture& kf = key_setup(dense);
  const std::string name = std::string("key lookups ") + (dense ? "dense" : "sparse");
  run(s, name, kf.texts.size(), 0, [&] {
    uint64_t sum = 0;
    for (const auto& t : kf.texts) {
      uint32_t id = 0;
      if (!kf.helper->lookup_by_key(t, id)) std::abort();
      sum += id;
    }
    benchmark::DoNotOptimize(sum);
  });
}
void BM_plain_key_lookups(benchmark::State& s) {
  key_fixture& kf = key_setup(true);
  std::vector<uint32_t> ids(files().n_nodes);
  for (size_t i = 0; i < ids.size(); ++i) ids[i] = static_cast<uint32_t>(i);
  run(s, "plain key lookups", kf.texts.size(), 0, [&] {
    uint64_t sum = 0;
    for (const auto& t : kf.texts) {
      int64_t k = 0;
      std::from_chars(t.data(), t.data() + t.size(), k);
      sum += ids[static_cast<size_t>(k)];
    }
    benchmark::DoNotOptimize(sum);
  });
}
void BM_key_lookups_dense(benchmark::State& s) { key_lookups(s, true); }
void BM_key_lookups_sparse(benchmark::State& s) { key_lookups(s, false); }

BENCHMARK(BM_cat_nodes)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_plain_nodes)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_parse_nodes)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_loader_nodes)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_cat_edges)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_plain_edges)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_parse_edges)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_loader_edges)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_import_nodes)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_import_graph)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_plain_key_lookups)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_key_lookups_dense)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_key_lookups_sparse)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void print_summary() {
  const auto& f = files();
  // Each row's median run.
  std::map<std::string, double> r;
  for (const auto& [name, runs] : iteration_times())
    if (!runs.empty()) r[name] = median(runs);
  std::printf("\nimport summary: %llu nodes (%.1f MB), %llu edges (%.1f MB), %d workers\n",
              (unsigned long long)f.n_nodes, f.node_bytes / 1e6, (unsigned long long)f.n_edges, f.edge_bytes / 1e6,
              static_cast<int>(tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism)));
  // The edge phase of the import is the whole import less the import of the nodes alone.
  if (r.count("import graph") && r.count("import nodes")) r["import edges"] = r["import graph"] - r["import nodes"];
  for (const char* what : {"nodes", "edges"}) {
    const bool nodes = std::string(what) == "nodes";
    const double rows = nodes ? double(f.n_nodes) : double(f.n_edges);
    const double bytes = nodes ? double(f.node_bytes) : double(f.edge_bytes);
    for (const char* how : {"cat", "plain", "parse", "loader", "import"}) {
      const std::string key = std::string(how) + " " + what;
      if (!r.count(key)) continue;
      const double t = r[key];
      std::printf("  %-14s %9.1f ms  %12.0f %s/s  %8.1f MB/s", key.c_str(), t * 1e3, rows / t,
                  nodes ? "nodes" : "edges", bytes / t / 1e6);
      const std::string plain = std::string("plain ") + what, cat = std::string("cat ") + what;
      if (std::string(how) != "plain" && std::string(how) != "cat" && r.count(plain)) {
        std::printf("  %6.2fx plain", t / r[plain]);
      }
      if (std::string(how) != "cat" && r.count(cat)) std::printf("  %6.2fx cat", t / r[cat]);
      std::printf("\n");
    }
  }
  for (const char* how : {"plain key lookups", "key lookups dense", "key lookups sparse"}) {
    if (!r.count(how)) continue;
    const double per = r[how] / double(std::min<uint64_t>(f.n_edges, 4000000)) * 1e9;
    std::printf("  %-20s %6.1f ns per lookup", how, per);
    if (std::string(how) != "plain key lookups" && r.count("plain key lookups")) {
      std::printf("  %6.2fx plain", r[how] / r["plain key lookups"]);
    }
    std::printf("\n");
  }
  if (r.count("import graph")) {
    const double t = r["import graph"];
    const double floor = r.count("plain nodes") && r.count("plain edges") ? r["plain nodes"] + r["plain edges"] : 0;
    std::printf("  %-14s %9.1f ms  %12.0f rows/s   %8.1f MB/s", "import graph", t * 1e3,
                double(f.n_nodes + f.n_edges) / t, double(f.node_bytes + f.edge_bytes) / t / 1e6);
    if (floor > 0) std::printf("  %6.2fx plain (goal: 2.5x)", t / floor);
    std::printf("\n");
    const double touched = r.count("parse nodes") && r.count("parse edges") ? r["parse nodes"] + r["parse edges"] : 0;
    if (touched > 0) std::printf("  %-14s %9.2fx the parse into columns touched beforehand\n", "", t / touched);
  }
  for (const char* what : {"import nodes", "import graph"}) {
    const std::string k = what;
    if (!r.count(k + " cpu")) continue;
    std::printf("  %-14s %9.2f CPU-s  %10.0f page faults\n", what, r[k + " cpu"], r[k + " faults"]);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // VORN_BENCH_THREADS limits the workers of every measurement (the summary prints the count).
  std::unique_ptr<tbb::global_control> limit;
  if (const uint64_t t = env_u64("VORN_BENCH_THREADS", 0)) {
    limit = std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism, t);
  }
  return vorn::bench::run_benchmarks(argc, argv, g_full, [] {
    print_summary();
    key_fixtures().clear();
    std::error_code ec;
    std::filesystem::remove_all(files().dir, ec);
  });
}
