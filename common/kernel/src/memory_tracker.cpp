#include "common/kernel/src/memory_tracker.h"

#include <malloc.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <new>

#include "bedrock/huge_pages.h"
#include "bedrock/log.h"

extern "C" {
alignas(8) uint64_t global_memory_counter = 0;
alignas(8) int64_t global_memory_limit = 0;
alignas(8) int64_t algorithm_memory_limit = 0;
alignas(8) int64_t global_memory_gap = 100000000;
}

namespace {

constexpr uint64_t kBytesPerMegabyte = 1000000;

template <class T>
std::atomic_ref<T> atomic(T& v) {
  return std::atomic_ref<T>(v);
}

void count_add(uint64_t n, size_t* category) {
  atomic(global_memory_counter).fetch_add(n, std::memory_order_relaxed);
  if (category) atomic(*category).fetch_add(n, std::memory_order_relaxed);
}

void count_sub(uint64_t n, size_t* category) {
  atomic(global_memory_counter).fetch_sub(n, std::memory_order_relaxed);
  if (category) atomic(*category).fetch_sub(n, std::memory_order_relaxed);
}

// Bytes tracked, reading the counter as signed. A host's wrapped free can release blocks that
// were allocated unwrapped (inside a shared library, by strdup and the like), which takes the
// counter below zero; it wraps, and read as unsigned it would look full and refuse every
// allocation. Such drift counts as nothing tracked.
uint64_t tracked_bytes() {
  int64_t n = static_cast<int64_t>(atomic(global_memory_counter).load(std::memory_order_relaxed));
  return n < 0 ? 0 : static_cast<uint64_t>(n);
}

// Whether a request of size bytes would pass the limit: size + tracked + reserve above the limit
// in bytes. Computed in 128 bits, so neither the sum nor the product wraps; a negative limit (a
// value kept after a failed constraint check) is no limit, like 0.
bool over_limit(size_t size) {
  int64_t limit = atomic(global_memory_limit).load(std::memory_order_relaxed);
  if (limit <= 0) return false;
  int64_t gap = atomic(global_memory_gap).load(std::memory_order_relaxed);
  __int128 want = static_cast<__int128>(size) + tracked_bytes() + gap;
  return want > static_cast<__int128>(limit) * kBytesPerMegabyte;
}

// Set while this thread writes a refusal record. The record allocates, and in a program linked
// with the wraps some of those allocations come back here (template code the program instantiates
// itself serves the libraries too); refused in turn, they would log again under the log's lock
// and hang. Allocations made while the record is written are therefore not held against the
// limit.
thread_local bool writing_refusal = false;

void log_refusal(size_t size) {
  struct scope {
    scope() { writing_refusal = true; }
    ~scope() { writing_refusal = false; }
  } in_record;
  VORN_LOG(2, 0, "common/kernel/src/memory_tracker") << "memory limit size: " << size;
}

void* alloc_counted(size_t size, size_t* usable_size, size_t* category) {
  if (over_limit(size) && !writing_refusal) {
    log_refusal(size);
    return nullptr;
  }
  void* p = std::calloc(1, size == 0 ? 8 : size);
  if (p == nullptr) {
    // Standard error, not the log (whose record would allocate) nor the host's standard output.
    std::fprintf(stderr, "malloc size: %zu\n", size);
    return nullptr;
  }
  size_t u = malloc_usable_size(p);
  count_add(u, category);
  if (usable_size) *usable_size = u;
  return p;
}

void free_counted(void* block, size_t* category) {
  if (block == nullptr) return;
  count_sub(malloc_usable_size(block), category);
  std::free(block);
}

void* calloc_counted(size_t count, size_t size, size_t* category) {
  size_t total;
  if (size == 0 || __builtin_mul_overflow(count, size, &total)) return nullptr;
  return alloc_counted(total, nullptr, category);
}

void* realloc_counted(void* block, size_t size, size_t* category) {
  if (block == nullptr) return alloc_counted(size, nullptr, category);
  if (size == 0) {
    free_counted(block, category);
    return nullptr;
  }
  size_t old_usable = malloc_usable_size(block);
  void* p = std::realloc(block, size);
  if (p == nullptr) return nullptr;
  count_sub(old_usable, category);
  count_add(malloc_usable_size(p), category);
  return p;
}

}  // namespace

extern "C" {

void* emalloc_usable(size_t size, size_t* usable_size, size_t* category) {
  return alloc_counted(size, usable_size, category);
}

void* __wrap_malloc(size_t size) { return alloc_counted(size, nullptr, nullptr); }
void* __wrap_calloc(size_t count, size_t size) { return calloc_counted(count, size, nullptr); }
void* __wrap_realloc(void* block, size_t size) { return realloc_counted(block, size, nullptr); }
void __wrap_free(void* block) { free_counted(block, nullptr); }

void* __wrap_malloc_counter(size_t size, size_t* category) {
  return alloc_counted(size, nullptr, category);
}
void* __wrap_calloc_counter(size_t count, size_t size, size_t* category) {
  return calloc_counted(count, size, category);
}
void* __wrap_realloc_counter(void* block, size_t size, size_t* category) {
  return realloc_counted(block, size, category);
}
void __wrap_free_counter(void* block, size_t* category) { free_counted(block, category); }

void* __wrap__Znwm(size_t size) {
  void* p = alloc_counted(size, nullptr, nullptr);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void __wrap__ZdlPv(void* block) { free_counted(block, nullptr); }

void e_memory_tracker_add(size_t n, size_t* category) { count_add(n, category); }
void e_memory_tracker_free(size_t n, size_t* category) { count_sub(n, category); }

}  // extern "C"

namespace vorn::graph {

mem_tracker& mem_tracker::get_instance() {
  static mem_tracker instance;
  return instance;
}

double mem_tracker::get_mem_size() const {
  return static_cast<double>(tracked_bytes()) / 1024 / 1024;
}

double mem_tracker::free_mem_size() const {
  int64_t limit = global_limit();
  if (limit <= 0) return std::numeric_limits<double>::infinity();
  double room = static_cast<double>(limit) * kBytesPerMegabyte - static_cast<double>(tracked_bytes()) -
                static_cast<double>(atomic(global_memory_gap).load(std::memory_order_relaxed));
  return room <= 0 ? 0.0 : room / 1024 / 1024;
}

void mem_tracker::set_limits(int64_t global_mb, int64_t algorithm_mb) {
  atomic(global_memory_limit).store(global_mb, std::memory_order_relaxed);
  atomic(algorithm_memory_limit).store(algorithm_mb, std::memory_order_relaxed);
}

int64_t mem_tracker::global_limit() {
  return atomic(global_memory_limit).load(std::memory_order_relaxed);
}
int64_t mem_tracker::algorithm_limit() {
  return atomic(algorithm_memory_limit).load(std::memory_order_relaxed);
}
uint64_t mem_tracker::counter() {
  return atomic(global_memory_counter).load(std::memory_order_relaxed);
}

namespace {

constexpr int64_t kGathered = int64_t{64} << 10;

// This thread's bytes not yet moved to the shared counter (negative: given back). Handed over when
// the thread ends, so nothing is lost with a worker.
struct gathered_bytes {
  int64_t n = 0;
  ~gathered_bytes() { hand_over(); }
  void hand_over() noexcept {
    if (n > 0) count_add(static_cast<uint64_t>(n), nullptr);
    else if (n < 0) count_sub(static_cast<uint64_t>(-n), nullptr);
    n = 0;
  }
};
thread_local gathered_bytes gathered;

[[noreturn]] void refuse(uint64_t n) {
  log_refusal(n);
  throw std::bad_alloc();
}

}  // namespace

void track_bytes(uint64_t n) {
  if (n >= static_cast<uint64_t>(kGathered)) {
    if (over_limit(n) && !writing_refusal) refuse(n);
    count_add(n, nullptr);
    return;
  }
  gathered_bytes& g = gathered;
  g.n += static_cast<int64_t>(n);
  if (g.n < kGathered) return;
  if (over_limit(static_cast<uint64_t>(g.n)) && !writing_refusal) {
    g.n -= static_cast<int64_t>(n);
    refuse(n);
  }
  g.hand_over();
}

void untrack_bytes(uint64_t n) noexcept {
  if (n >= static_cast<uint64_t>(kGathered)) {
    count_sub(n, nullptr);
    return;
  }
  gathered_bytes& g = gathered;
  g.n -= static_cast<int64_t>(n);
  if (g.n <= -kGathered) g.hand_over();
}

void flush_tracked_bytes() noexcept { gathered.hand_over(); }

namespace {
// The scratch memory bedrock counts (an import's staged rows and tables, counted_vector) is
// counted here, as the library's own holdings: installed when the library is loaded.
[[maybe_unused]] const bool counts_bedrock_scratch = (set_memory_accounting(&track_bytes, &untrack_bytes), true);
}  // namespace

memory_charge::~memory_charge() { count_sub(bytes_, nullptr); }

bool memory_charge::set(uint64_t bytes) {
  if (bytes <= bytes_) {
    count_sub(bytes_ - bytes, nullptr);
    bytes_ = bytes;
    return true;
  }
  const uint64_t more = bytes - bytes_;
  if (over_limit(more)) {
    log_refusal(more);
    return false;
  }
  count_add(more, nullptr);
  bytes_ = bytes;
  return true;
}

}  // namespace vorn::graph
