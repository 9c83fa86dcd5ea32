// Cost of entering and leaving a graph's guard, uncontended, beside a bare atomic increment and
// decrement of a shared counter (what any reader count costs):
//  - a read from the caller's thread, single and from 8 threads (the readers share one word);
//  - a read nested inside a read of the same graph (the calls an operation makes on itself);
//  - a read from a oneTBB task of a parallel pass, no writer about;
//  - a write from the caller's thread.
// Goal: an uncontended read within 2.5x of the bare pair on one thread (CPU time: under load the
// real time also counts the waits for a core).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>

#include <oneapi/tbb/parallel_for.h>

#include "graph/inmem-db/src/v2/store/graph_guard.h"

namespace {

using vorn::graph::memdb::v2::graph_guard;

graph_guard g_guard;
std::atomic<uint64_t> g_counter{0};

void BM_BareAtomicPair(benchmark::State& state) {
  for (auto _ : state) {
    g_counter.fetch_add(1, std::memory_order_acquire);
    benchmark::ClobberMemory();
    g_counter.fetch_sub(1, std::memory_order_release);
  }
}
BENCHMARK(BM_BareAtomicPair)->Threads(1)->Threads(8)->UseRealTime();

void BM_GuardRead(benchmark::State& state) {
  for (auto _ : state) {
    auto r = g_guard.read();
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_GuardRead)->Threads(1)->Threads(8)->UseRealTime();

void BM_GuardNestedRead(benchmark::State& state) {
  graph_guard g;
  auto outer = g.read();
  for (auto _ : state) {
    auto r = g.read();
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_GuardNestedRead);

// Per entry inside a pass of 2^20 entries from tasks (grain 1,024): the pass's own cost is small
// beside it.
void BM_GuardReadFromTasks(benchmark::State& state) {
  constexpr int kEntries = 1 << 20;
  for (auto _ : state) {
    tbb::parallel_for(tbb::blocked_range<int>(0, kEntries, 1024), [](const tbb::blocked_range<int>& r) {
      for (int i = r.begin(); i != r.end(); ++i) {
        auto s = g_guard.read();
        benchmark::DoNotOptimize(s);
      }
    });
  }
  state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_GuardReadFromTasks)->UseRealTime();

void BM_GuardWrite(benchmark::State& state) {
  graph_guard g;
  for (auto _ : state) {
    auto w = g.write();
    benchmark::DoNotOptimize(w);
  }
}
BENCHMARK(BM_GuardWrite);

}  // namespace

BENCHMARK_MAIN();
