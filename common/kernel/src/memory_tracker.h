// Memory tracker: counts the bytes handed out through its allocation wrappers and refuses an
// allocation that would bring the count, plus a fixed reserve, above the global limit.
//
// The wrappers are exported C functions named for a link-time wrap: a host linked with
//   -Wl,--wrap=malloc,--wrap=calloc,--wrap=realloc,--wrap=free,--wrap=_Znwm,--wrap=_ZdlPv
// has its own calls of malloc, calloc, realloc, free, operator new(size_t) and operator
// delete(void*) routed here. Nothing inside the library calls them.
//
// Amounts are the allocator's usable size of a block (malloc_usable_size), not the requested
// size. The limit is in megabytes of 1,000,000 bytes; 0 (or a negative value) means no limit. The
// configuration lifecycle sets it from db.memory.global.limit.
//
// The count can drift: a host's wrapped free may release a block that was allocated unwrapped
// (inside a shared library) and the other way round. A count taken below zero by such frees reads
// as zero in the limit test and in the reported sizes, so drift never makes the tracker refuse
// every allocation. For the same reason (library code served by the program's own template
// instances) the refusal record's own allocations can come back here; while a thread writes that
// record its allocations are not held against the limit, so a refusal never recurses.
//
// Thread-safety: every wrapper may be called from any thread. The counters change only by atomic
// additions and subtractions; the limit test and the later addition are not one step, so racing
// allocations can together pass the limit by up to their own sizes.
#pragma once
#include <cstddef>
#include <cstdint>

#include "bedrock/records/visibility.h"

extern "C" {

// Bytes currently tracked (atomic access only).
WEAVE_API extern uint64_t global_memory_counter;
// Global limit in megabytes; 0 (or negative) = no limit.
WEAVE_API extern int64_t global_memory_limit;
// Algorithm limit in megabytes; kept for the host, read by nothing here.
WEAVE_API extern int64_t algorithm_memory_limit;
// Bytes that must stay free below the limit (100,000,000).
WEAVE_API extern int64_t global_memory_gap;

// The one allocation path: a zero-filled block of size bytes (8 when size is 0), or null when the
// limit refuses it (logged "memory limit size: <size>") or the allocator fails ("malloc size:
// <size>" on standard error). usable_size and category may be null; the category counter is
// adjusted by the same amount as the global one.
WEAVE_API void* emalloc_usable(size_t size, size_t* usable_size, size_t* category);

WEAVE_API void* __wrap_malloc(size_t size);
// Null when size is 0 or count * size overflows.
WEAVE_API void* __wrap_calloc(size_t count, size_t size);
// Size 0 frees and returns null; a null block allocates (the limit applies); otherwise resizes
// (not held against the limit). On failure the old block stays valid and counted.
WEAVE_API void* __wrap_realloc(void* block, size_t size);
WEAVE_API void __wrap_free(void* block);

WEAVE_API void* __wrap_malloc_counter(size_t size, size_t* category);
WEAVE_API void* __wrap_calloc_counter(size_t count, size_t size, size_t* category);
WEAVE_API void* __wrap_realloc_counter(void* block, size_t size, size_t* category);
WEAVE_API void __wrap_free_counter(void* block, size_t* category);

// operator new(size_t): allocates like __wrap_malloc; throws std::bad_alloc when refused or when
// the allocator fails, so a null pointer never reaches a new-expression.
WEAVE_API void* __wrap__Znwm(size_t size);
// operator delete(void*): like __wrap_free.
WEAVE_API void __wrap__ZdlPv(void* block);

// Accounts for memory obtained elsewhere.
WEAVE_API void e_memory_tracker_add(size_t n, size_t* category);
WEAVE_API void e_memory_tracker_free(size_t n, size_t* category);

}  // extern "C"

namespace vorn::graph {

// Read access to the tracker for the host. Stateless; one instance.
class WEAVE_API mem_tracker {
 public:
  static mem_tracker& get_instance();
  // Tracked size in MiB (a count drifted below zero reads as 0).
  double get_mem_size() const;
  // Room left below the limit, minus the reserve, in MiB: +infinity when no limit is set, 0 when
  // the count and the reserve already reach the limit.
  double free_mem_size() const;

  // Limits in megabytes (single 64-bit stores, safe while allocations read them).
  static void set_limits(int64_t global_mb, int64_t algorithm_mb);
  static int64_t global_limit();
  static int64_t algorithm_limit();
  static uint64_t counter();

 private:
  mem_tracker() = default;
};

// The library's own large holdings (record tables and their growth, import buffers, id caches,
// result lists), counted where they are allocated and freed, not through the wrappers.
//   track_bytes(n)    counts n bytes; when the limit test an allocation of n bytes would fail
//                     refuses them, counts nothing, logs "memory limit size: <n>" and throws
//                     std::bad_alloc (which the operations answer as S_OUT_OF_MEMORY, 68).
//   untrack_bytes(n)  gives back n bytes counted before (by any thread).
// Amounts below 64 KiB gather per thread and meet the shared counter (and the limit test) when
// the thread's gathered sum reaches 64 KiB either way, or the thread ends; so a row that grows by
// a few records costs a thread-local addition, and the count is exact to 64 KiB per thread.
// Thread-safety: any thread.
WEAVE_API void track_bytes(uint64_t n);
WEAVE_API void untrack_bytes(uint64_t n) noexcept;
// Moves this thread's gathered sum to the shared counter (for a reading that must be exact).
WEAVE_API void flush_tracked_bytes() noexcept;

// Bytes a computation holds in containers of its own (not allocated through the wrappers), held
// against the limit while the charge lives. set(bytes) moves the charge to `bytes`: a decrease is
// always granted; an increase is granted when the added bytes pass the limit test an allocation of
// that size would pass, else it is refused (logged "memory limit size: <added bytes>", like a
// refused allocation) and the charge stays as it was. The destructor gives back what it holds.
// Thread-safety: one owner; the counter it moves is the shared, atomic one.
class WEAVE_API memory_charge {
 public:
  memory_charge() = default;
  ~memory_charge();
  memory_charge(const memory_charge&) = delete;
  memory_charge& operator=(const memory_charge&) = delete;

  [[nodiscard]] bool set(uint64_t bytes);
  uint64_t bytes() const noexcept { return bytes_; }

 private:
  uint64_t bytes_ = 0;
};

}  // namespace vorn::graph
