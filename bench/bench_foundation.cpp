// Costs of the foundation services that sit on hot paths, each beside its plain baseline:
//  - the tracked allocation pair (__wrap_malloc / __wrap_free, limit set) against calloc / free,
//    single-threaded and from 8 threads (the counter is one shared atomic);
//  - the library's own tracked block (track_bytes / untrack_bytes around malloc / free) against
//    malloc / free, on one thread and from 8;
//  - the time-out test against a bare steady-clock read;
//  - a log record below the configured level (the common case in loops) against nothing;
//  - an integer configuration read against a plain map lookup and from_chars.
// Goals: the tracked pair within 1.5x of calloc/free on one thread (from 8 threads the single
// shared counter that the tracker keeps costs more: reported, not a goal); the tracked block's
// few added nanoseconds (a thread-local sum, no shared counter per block) are reported beside
// malloc/free, not a goal: a row that grows also copies its records; the time-out test
// within 1.5x of the clock read; a filtered-out record within 2 ns of the empty loop (it is not
// built at all); the configuration read within 1.5x of the plain map.
#include <benchmark/benchmark.h>

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <map>
#include <string>

#include "bedrock/conf.h"
#include "bedrock/log.h"
#include "common/kernel/src/db_time.h"
#include "common/kernel/src/memory_tracker.h"
#include "graph/config/src/config_tables.h"

namespace {

using namespace vorn::graph;

// Sizes cycle through small and medium blocks, as a graph store's allocations do.
constexpr size_t kSizes[] = {24, 64, 200, 1024, 4096, 48, 512, 16384};

void BM_TrackedAllocFree(benchmark::State& state) {
  if (state.thread_index() == 0) mem_tracker::set_limits(512000, 0);
  size_t i = 0;
  for (auto _ : state) {
    void* p = __wrap_malloc(kSizes[i++ & 7]);
    benchmark::DoNotOptimize(p);
    __wrap_free(p);
  }
  if (state.thread_index() == 0) mem_tracker::set_limits(0, 0);
}
BENCHMARK(BM_TrackedAllocFree)->Threads(1)->Threads(8)->UseRealTime();

// Baseline: the same zero-filled blocks straight from the C allocator.
void BM_PlainCallocFree(benchmark::State& state) {
  size_t i = 0;
  for (auto _ : state) {
    void* p = std::calloc(1, kSizes[i++ & 7]);
    benchmark::DoNotOptimize(p);
    std::free(p);
  }
}
BENCHMARK(BM_PlainCallocFree)->Threads(1)->Threads(8)->UseRealTime();

// The library's own blocks (edge rows, record tables): malloc / free with the amount counted by
// track_bytes / untrack_bytes (gathered per thread, so no shared counter per block), limit set.
void BM_TrackedBlock(benchmark::State& state) {
  if (state.thread_index() == 0) mem_tracker::set_limits(512000, 0);
  size_t i = 0;
  for (auto _ : state) {
    const size_t n = kSizes[i++ & 7];
    track_bytes(n);
    void* p = std::malloc(n);
    benchmark::DoNotOptimize(p);
    std::free(p);
    untrack_bytes(n);
  }
  if (state.thread_index() == 0) mem_tracker::set_limits(0, 0);
}
BENCHMARK(BM_TrackedBlock)->Threads(1)->Threads(8)->UseRealTime();

// Baseline: the same blocks from malloc / free alone.
void BM_PlainMallocFree(benchmark::State& state) {
  size_t i = 0;
  for (auto _ : state) {
    void* p = std::malloc(kSizes[i++ & 7]);
    benchmark::DoNotOptimize(p);
    std::free(p);
  }
}
BENCHMARK(BM_PlainMallocFree)->Threads(1)->Threads(8)->UseRealTime();

void BM_IsThreadTimeout(benchmark::State& state) {
  db_time::thread_start = db_time::get_now();
  for (auto _ : state) benchmark::DoNotOptimize(db_time::is_thread_timeout());
  db_time::thread_start = tbb::tick_count();
}
BENCHMARK(BM_IsThreadTimeout);

// Baseline: one steady-clock read, the least the test can cost.
void BM_SteadyClockRead(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(std::chrono::steady_clock::now());
}
BENCHMARK(BM_SteadyClockRead);

// A progress record with the log file open at the default level (warn): it is dropped.
void BM_FilteredLogRecord(benchmark::State& state) {
  auto conf = std::make_shared<conf::vorn_conf>();
  conf->load_property_define();  // the 66 keys, registered when libweave is loaded
  conf->read_property(conf::PROP_KEY[conf::prop_pos::db_log_path])->set_value("/tmp/vorn-bench-log");
  db_log::init(conf);
  int n = 0;
  for (auto _ : state) {
    VORN_LOG(0, 3, "bench/bench_foundation") << "progress " << ++n;
  }
  db_log::shutdown();
}
BENCHMARK(BM_FilteredLogRecord);

// Baseline: the loop with the same counter and no record.
void BM_NoLogRecord(benchmark::State& state) {
  int n = 0;
  for (auto _ : state) benchmark::DoNotOptimize(++n);
}
BENCHMARK(BM_NoLogRecord);

// A configuration read of the kind bulk passes make per item (node-id growth reads two keys per
// added node), from 8 threads at once.
void BM_ReadPropertyInt(benchmark::State& state) {
  static conf::vorn_conf* conf = [] {
    auto* c = new conf::vorn_conf();
    c->load_property_define();
    return c;
  }();
  const std::string_view key = conf::PROP_KEY[conf::prop_pos::db_memory_linear_block_size];
  for (auto _ : state) benchmark::DoNotOptimize(conf->read_property_as<int>(key));
}
BENCHMARK(BM_ReadPropertyInt)->Threads(1)->Threads(8)->UseRealTime();

// Baseline: a plain ordered map of the same 66 texts, looked up and parsed with from_chars.
void BM_PlainMapReadInt(benchmark::State& state) {
  static const std::map<std::string, std::string, std::less<>>* plain = [] {
    auto* m = new std::map<std::string, std::string, std::less<>>();
    for (size_t i = 0; i < conf::PROP_COUNT; ++i)
      (*m)[std::string(conf::PROP_KEY[i])] = std::string(conf::PROP_DEFAULT_VALUE[i]);
    return m;
  }();
  const std::string_view key = conf::PROP_KEY[conf::prop_pos::db_memory_linear_block_size];
  for (auto _ : state) {
    const std::string& text = plain->find(key)->second;
    int v = 0;
    std::from_chars(text.data(), text.data() + text.size(), v);
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_PlainMapReadInt)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
