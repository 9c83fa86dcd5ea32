// Storage benchmark: the store against a bare RocksDB opened with the same options and column
// families, which does the least key-value work the same operation needs (the floor of the
// store's own overhead: row encoding, conversions, index maintenance, dictionary codes, slots,
// locking). Measured in the same run:
//   node upsert  add_or_update_node_batch in chunks of 10,000 rows, one synced batch each;
//                bare: per row a Get of the unique key and Puts of the row, the id entry, the
//                unique key and the score index entry, one synced batch per chunk.
//   edge upsert  add_or_update_edge_batch in chunks of 10,000 edges between random nodes;
//                bare: per edge a Get of each end not yet seen in the chunk, a prefix seek for the
//                rel id and a Put of the row, one synced batch per chunk.
//   point reads  get_node and get_node_values from 8 threads at random ids; bare: a Get of the row.
//   range scan   an index cursor over half of the score index (id and key of each entry); bare: an
//                iterator over the same keys.
// A summary with rates and the store/bare ratios is printed at the end.
//
// Sizes: 200,000 nodes, 1,000,000 edges and 1,000,000 reads by default; --full or
// VORN_BENCH_FULL=1 for 1,000,000 nodes and 10,000,000 edges; VORN_BENCH_NODES,
// VORN_BENCH_EDGES and VORN_BENCH_READS set them directly.
#include <benchmark/benchmark.h>
#include <rocksdb/db.h>
#include <rocksdb/write_batch.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "bedrock/src/storage/engine.h"
#include "bench/bench_util.h"
#include "bedrock/storage/cursors.h"
#include "bedrock/storage/storage_interface2.h"

namespace fs = std::filesystem;
using namespace vorn::graph;
using namespace vorn::graph::storage;
namespace sd = vorn::graph::storage::detail;

namespace {

constexpr size_t CHUNK = 10000;
constexpr uint32_t NODE_WIDTH = 1 + 16;  // type byte + slot: name code, score, age
constexpr uint32_t EDGE_WIDTH = 7 + 8;   // edge header + slot: weight
constexpr int THREADS = 8;

bool g_full = false;
using vorn::bench::env_u64;
using splitmix = vorn::bench::rng;

struct sizes {
  uint64_t nodes, edges, reads;
};
const sizes& size() {
  static const sizes s{env_u64("VORN_BENCH_NODES", g_full ? 1000000 : 200000),
                       env_u64("VORN_BENCH_EDGES", g_full ? 10000000 : 1000000),
                       env_u64("VORN_BENCH_READS", 1000000)};
  return s;
}

trow node_row(uint64_t k) {
  return {std::to_string(k), "name" + std::to_string(k % 1000), std::to_string((k % 10007) * 0.5),
          std::to_string(k % 100)};
}

// ---- the two databases ----

struct bench_env {
  fs::path dir;
  storage_manager2* mgr = nullptr;
  storage_interface2* store = nullptr;
  rocksdb::DB* bare = nullptr;
  std::vector<rocksdb::ColumnFamilyHandle*> cf;

  bench_env() {
    dir = fs::temp_directory_path() / ("vorn-bench-storage-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::string d = (dir / "data").string();
    mgr = get_storage_manager2(&d, RW);
    store = &mgr->get_storage("bench");
    std::vector<char> rec(264, 0);
    rec[4] = NODE_WIDTH - 1;
    rec[6] = EDGE_WIDTH - 7;
    check(store->put_record("memdb.graph.config", rec.size(), rec.data()));
    auto p = [](const char* n, EntityPropertyType t, uint16_t pos) {
      entity_property_i e(n, t, pos == NO_SLOT_POS ? -1 : 0);
      e.slot_pos = pos;
      return e;
    };
    check(store->create_node_type(
        "person", {p("key", Int64, NO_SLOT_POS), p("name", String, 0), p("score", Float64, 4), p("age", Int32, 12)},
        {vorn::graph::index("uk", INDEX_UNIQUE, {"key"}), vorn::graph::index("sc", INDEX_DEFAULT, {"score"})}));
    check(store->create_edge_type("knows", {p("weight", Float64, 0)}, {}, false));

    auto cfds = sd::store_column_families();
    check(rocksdb::DB::Open(sd::store_db_options(true), (dir / "bare").string(), cfds, &cf, &bare).ok() ? S_OK
                                                                                                    : S_STORAGE_ERROR);
  }
  ~bench_env() {
    for (auto* h : cf) bare->DestroyColumnFamilyHandle(h);
    delete bare;
    delete mgr;
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  static void check(S s) {
    if (s != S_OK) {
      std::fprintf(stderr, "bench_storage: storage call failed with %d\n", s);
      std::abort();
    }
  }
};

bench_env& env() {
  static bench_env e;
  return e;
}

std::map<std::string, double> g_rate;  // items per second, by benchmark name

void record(benchmark::State& state, const std::string& name, double items, double seconds) {
  state.SetIterationTime(seconds);
  state.counters["items/s"] = benchmark::Counter(items / seconds);
  g_rate[name] = std::max(g_rate[name], items / seconds);
}

double since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

std::string be32(uint32_t v) {
  std::string s;
  sd::put_be32(s, v);
  return s;
}

// Index keys encoded as the store encodes them: prefix (kind, type, index uid), then the value.
std::string index_key(uint8_t uid, EntityPropertyType t, const std::string& text) {
  std::string k("N\0\0", 3);
  k.push_back(static_cast<char>(uid));
  prop_data v(t);
  v.set_value(text);
  sd::append_index_component(k, v);
  return k;
}

// ---- node upsert ----

void BM_store_node_upsert(benchmark::State& state) {
  auto& e = env();
  for (auto _ : state) {
    double t = 0;
    std::vector<uint8_t> recs(CHUNK * NODE_WIDTH);
    std::vector<uint32_t> ids;
    std::vector<S> st;
    for (uint64_t base = 0; base < size().nodes; base += CHUNK) {
      std::vector<trow> rows;
      for (uint64_t k = base; k < std::min(size().nodes, base + CHUNK); ++k) rows.push_back(node_row(k));
      auto t0 = std::chrono::steady_clock::now();
      bench_env::check(e.store->add_or_update_node_batch("person", recs.data(), NODE_WIDTH, rows, ids, st));
      t += since(t0);
    }
    record(state, "node upsert/store", static_cast<double>(size().nodes), t);
  }
}

void BM_bare_node_upsert(benchmark::State& state) {
  auto& e = env();
  rocksdb::WriteOptions wo;
  wo.sync = true;
  for (auto _ : state) {
    double t = 0;
    for (uint64_t base = 0; base < size().nodes; base += CHUNK) {
      std::vector<trow> rows;
      for (uint64_t k = base; k < std::min(size().nodes, base + CHUNK); ++k) rows.push_back(node_row(k));
      auto t0 = std::chrono::steady_clock::now();
      rocksdb::WriteBatch b;
      std::string v;
      for (size_t i = 0; i < rows.size(); ++i) {
        const uint32_t id = static_cast<uint32_t>(base + i);
        std::string ukey = index_key(1, Int64, rows[i][0]);
        e.bare->Get(rocksdb::ReadOptions(), e.cf[sd::CF_IDX], ukey, &v);
        std::string row;
        for (const auto& c : rows[i]) (row += c) += '\x1f';
        std::string nk = std::string(1, '\0') + be32(id);
        b.Put(e.cf[sd::CF_NODES], nk, row);
        b.Put(e.cf[sd::CF_NODE_IDS], be32(id), std::string(1, '\0'));
        b.Put(e.cf[sd::CF_IDX], ukey, be32(id));
        b.Put(e.cf[sd::CF_IDX], index_key(2, Float64, rows[i][2]) + be32(id), rocksdb::Slice());
      }
      e.bare->Write(wo, &b);
      t += since(t0);
    }
    record(state, "node upsert/bare", static_cast<double>(size().nodes), t);
  }
}

// ---- edge upsert ----

void BM_store_edge_upsert(benchmark::State& state) {
  auto& e = env();
  for (auto _ : state) {
    splitmix rng{42};
    double t = 0;
    std::vector<uint8_t> recs(CHUNK * EDGE_WIDTH);
    std::vector<std::pair<uint64_t, vorn_exception>> refused;
    for (uint64_t base = 0; base < size().edges; base += CHUNK) {
      const size_t n = std::min<uint64_t>(CHUNK, size().edges - base);
      std::vector<trow> rows(n);
      std::vector<edge_id_basic> refs(n);
      for (size_t i = 0; i < n; ++i) {
        refs[i] = {static_cast<uint32_t>(rng.next() % size().nodes), static_cast<uint32_t>(rng.next() % size().nodes),
                   NO_REL_ID};
        rows[i] = {std::to_string((rng.next() % 1000) * 0.25)};
      }
      auto t0 = std::chrono::steady_clock::now();
      bench_env::check(e.store->add_or_update_edge_batch("knows", recs.data(), EDGE_WIDTH, rows, refs, refused));
      t += since(t0);
    }
    record(state, "edge upsert/store", static_cast<double>(size().edges), t);
  }
}

void BM_bare_edge_upsert(benchmark::State& state) {
  auto& e = env();
  rocksdb::WriteOptions wo;
  wo.sync = true;
  for (auto _ : state) {
    splitmix rng{42};
    double t = 0;
    for (uint64_t base = 0; base < size().edges; base += CHUNK) {
      const size_t n = std::min<uint64_t>(CHUNK, size().edges - base);
      std::vector<std::pair<uint32_t, uint32_t>> ends(n);
      std::vector<std::string> rows(n);
      for (size_t i = 0; i < n; ++i) {
        ends[i] = {static_cast<uint32_t>(rng.next() % size().nodes), static_cast<uint32_t>(rng.next() % size().nodes)};
        rows[i] = std::to_string((rng.next() % 1000) * 0.25);
      }
      auto t0 = std::chrono::steady_clock::now();
      rocksdb::WriteBatch b;
      std::unique_ptr<rocksdb::Iterator> it(e.bare->NewIterator(rocksdb::ReadOptions(), e.cf[sd::CF_EDGES]));
      std::string v;
      std::unordered_map<uint32_t, bool> known;  // each end is looked up once per chunk, as the store does
      auto exists = [&](uint32_t id) {
        auto [pos, fresh] = known.try_emplace(id, false);
        if (fresh) pos->second = e.bare->Get(rocksdb::ReadOptions(), e.cf[sd::CF_NODE_IDS], be32(id), &v).ok();
        return pos->second;
      };
      for (size_t i = 0; i < n; ++i) {
        if (!exists(ends[i].first) || !exists(ends[i].second)) std::abort();
        std::string prefix = std::string(1, '\0') + be32(ends[i].first) + be32(ends[i].second);
        uint16_t rel = 0;
        for (it->Seek(prefix); it->Valid() && it->key().starts_with(prefix); it->Next()) ++rel;
        std::string key = prefix;
        sd::put_be16(key, rel);
        b.Put(e.cf[sd::CF_EDGES], key, rows[i]);
      }
      e.bare->Write(wo, &b);
      t += since(t0);
    }
    record(state, "edge upsert/bare", static_cast<double>(size().edges), t);
  }
}

// ---- point reads ----

template <class F>
double parallel_reads(F&& read_one) {
  const uint64_t reads = size().reads;
  tbb::task_arena arena(THREADS);
  auto t0 = std::chrono::steady_clock::now();
  arena.execute([&] {
    tbb::parallel_for(0, THREADS, [&](int w) {
      splitmix rng{static_cast<uint64_t>(w) + 1};
      for (uint64_t i = 0; i < reads / THREADS; ++i) read_one(static_cast<uint32_t>(rng.next() % size().nodes));
    });
  });
  return since(t0);
}

void BM_store_get_node(benchmark::State& state) {
  auto& e = env();
  for (auto _ : state) {
    double t = parallel_reads([&](uint32_t id) {
      thread_local prow row;
      if (e.store->get_node(0, id, row) != S_OK) std::abort();
      benchmark::DoNotOptimize(row.data());
    });
    record(state, "get_node/store", 4.0 * static_cast<double>(size().reads), t);
  }
}

void BM_store_get_node_values(benchmark::State& state) {
  auto& e = env();
  for (auto _ : state) {
    double t = parallel_reads([&](uint32_t id) {
      thread_local trow row;
      if (e.store->get_node_values(0, id, row) != S_OK) std::abort();
      benchmark::DoNotOptimize(row.data());
    });
    record(state, "get_node_values/store", 4.0 * static_cast<double>(size().reads), t);
  }
}

void BM_bare_get(benchmark::State& state) {
  auto& e = env();
  for (auto _ : state) {
    double t = parallel_reads([&](uint32_t id) {
      rocksdb::PinnableSlice v;
      std::string k = std::string(1, '\0') + be32(id);
      if (!e.bare->Get(rocksdb::ReadOptions(), e.cf[sd::CF_NODES], k, &v).ok()) std::abort();
      benchmark::DoNotOptimize(v.data());
    });
    record(state, "get_node/bare", 4.0 * static_cast<double>(size().reads), t);
  }
}

// ---- range scan ----

void BM_store_index_scan(benchmark::State& state) {
  auto& e = env();
  const std::string lo = "0", hi = std::to_string(10007 * 0.25);
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    std::unique_ptr<index_iterator<true>> cur;
    bench_env::check(e.store->get_node_index_iterator(cur, "person", "score", &lo, true, &hi, false));
    uint64_t n = 0, sum = 0;
    prop_data key;
    for (cur->rewind(); cur->valid(); cur->next(), ++n) {
      uint32_t id;
      cur->get_id(id);
      cur->get_key(key);
      sum += id;
    }
    benchmark::DoNotOptimize(sum);
    record(state, "index scan/store", static_cast<double>(n), since(t0));
  }
}

void BM_bare_index_scan(benchmark::State& state) {
  auto& e = env();
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    const rocksdb::Snapshot* snap = e.bare->GetSnapshot();
    rocksdb::ReadOptions ro;
    ro.snapshot = snap;
    ro.total_order_seek = true;
    std::string lo = index_key(2, Float64, "0"), hi = index_key(2, Float64, std::to_string(10007 * 0.25));
    rocksdb::Slice upper(hi);
    ro.iterate_upper_bound = &upper;
    std::unique_ptr<rocksdb::Iterator> it(e.bare->NewIterator(ro, e.cf[sd::CF_IDX]));
    uint64_t n = 0, sum = 0;
    for (it->Seek(lo); it->Valid(); it->Next(), ++n) {
      rocksdb::Slice k = it->key();
      sum += sd::get_be32(k.data() + k.size() - 4) + k.size();
    }
    it.reset();
    e.bare->ReleaseSnapshot(snap);
    benchmark::DoNotOptimize(sum);
    record(state, "index scan/bare", static_cast<double>(n), since(t0));
  }
}

BENCHMARK(BM_store_node_upsert)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_bare_node_upsert)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_store_edge_upsert)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_bare_edge_upsert)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_store_get_node)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_store_get_node_values)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_bare_get)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_store_index_scan)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_bare_index_scan)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

void print_summary() {
  std::printf("\nstorage summary: %llu nodes, %llu edges, %llu reads on %d threads\n",
              static_cast<unsigned long long>(size().nodes), static_cast<unsigned long long>(size().edges),
              static_cast<unsigned long long>(size().reads), THREADS);
  std::printf("%-18s %16s %16s %12s\n", "operation", "store items/s", "bare items/s", "bare/store");
  const std::pair<const char*, const char*> rows[] = {{"node upsert", "node upsert"},
                                                      {"edge upsert", "edge upsert"},
                                                      {"get_node", "get_node"},
                                                      {"get_node_values", "get_node"},
                                                      {"index scan", "index scan"}};
  for (const auto& [op, floor] : rows) {
    double ours = g_rate[std::string(op) + "/store"], bare = g_rate[std::string(floor) + "/bare"];
    if (ours <= 0 || bare <= 0) continue;
    std::printf("%-18s %16.0f %16.0f %11.2fx\n", op, ours, bare, bare / ours);
  }
}

}  // namespace

int main(int argc, char** argv) { return vorn::bench::run_benchmarks(argc, argv, g_full, print_summary); }
