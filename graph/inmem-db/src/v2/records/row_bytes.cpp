// Every heap block of a row (by its capacity) and every arena (whole, with its header) is counted
// by the memory tracker from its allocation to its release (track_bytes / untrack_bytes), so the
// edge records of loaded and growing tables are held against the global memory limit: a growth
// the limit refuses throws std::bad_alloc and leaves the row as it was.
#include "graph/inmem-db/src/v2/records/row_bytes.h"

#include <algorithm>
#include <cstdlib>
#include <new>

#include "bedrock/huge_pages.h"
#include "common/kernel/src/memory_tracker.h"

#if defined(__SANITIZE_ADDRESS__)
#define VORN_ROW_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VORN_ROW_ASAN 1
#endif
#endif

#if defined(VORN_ROW_ASAN)
#include <sanitizer/asan_interface.h>
#endif

namespace vorn::graph::memdb::v2 {

namespace {

#if defined(VORN_ROW_ASAN)
void poison(const char* p, size_t n) noexcept {
  if (n) __asan_poison_memory_region(p, n);
}
void unpoison(const char* p, size_t n) noexcept {
  if (n) __asan_unpoison_memory_region(p, n);
}
#else
void poison(const char*, size_t) noexcept {}
void unpoison(const char*, size_t) noexcept {}
#endif

// A heap block of cap bytes (at least one), its cap bytes counted by the memory tracker. Throws
// std::bad_alloc when the tracker's limit or the allocator refuses it.
char* tracked_block(size_t cap) {
  vorn::graph::track_bytes(cap);
  char* q = static_cast<char*>(std::malloc(cap == 0 ? 1 : cap));
  if (!q) {
    vorn::graph::untrack_bytes(cap);
    throw std::bad_alloc();
  }
  return q;
}

}  // namespace

// ---- row_arena ----

row_arena* row_arena::create(size_t bytes) {
  if (bytes > SIZE_MAX - HEADER) throw std::bad_alloc();
  vorn::graph::track_bytes(HEADER + bytes);
  void* m;
  try {
    m = vorn::graph::huge_page_alloc(HEADER + bytes);
  } catch (...) {
    vorn::graph::untrack_bytes(HEADER + bytes);
    throw;
  }
  return ::new (m) row_arena(bytes);
}

size_t row_arena::footprint(size_t n) noexcept {
#if defined(VORN_ROW_ASAN)
  return ((n + 7) & ~size_t{7}) + 16;
#else
  return n;
#endif
}

void row_arena::drop() noexcept {
  if (refs_.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  const size_t total = HEADER + bytes_;
  unpoison(bytes(), bytes_);
  this->~row_arena();
  vorn::graph::huge_page_free(this, total);
  vorn::graph::untrack_bytes(total);
}

// ---- row_bytes ----

void row_bytes::adopt(row_arena* arena, char* p, size_t n) noexcept {
  release();
  p_ = p;
  size_ = n;
  tag_ = reinterpret_cast<uintptr_t>(arena) | 1;
  poison(p + n, row_arena::footprint(n) - n);  // the gap before the next row
}

void row_bytes::resize(size_t n) {
  if (n <= size_) {
    resize_down(n);
    return;
  }
  if (n > capacity()) move_to(std::max(2 * size_, n));
  std::memset(p_ + size_, 0, n - size_);
  size_ = n;
}

void row_bytes::append(const void* p, size_t n) {
  if (n == 0) return;
  if (size_ + n > capacity()) move_to(std::max(2 * size_, size_ + n));
  std::memcpy(p_ + size_, p, n);
  size_ += n;
}

void row_bytes::resize_down(size_t n) noexcept {
  if (in_arena()) poison(p_ + n, size_ - n);  // an arena row never takes these bytes back
  size_ = n;
}

void row_bytes::copy_from(const char* p, size_t n) {
  if (n == 0) return;
  char* q = tracked_block(n);
  std::memcpy(q, p, n);
  p_ = q;
  size_ = n;
  tag_ = uintptr_t{n} << 1;
}

void row_bytes::move_to(size_t cap) {
  char* q = tracked_block(cap);
  if (size_) std::memcpy(q, p_, size_);
  release();
  p_ = q;
  tag_ = uintptr_t{cap} << 1;
}

void row_bytes::release() noexcept {
  if (in_arena()) {
    poison(p_, size_);  // a stale pointer into the row's old place is caught
    arena()->drop();
  } else if (p_) {
    std::free(p_);
    vorn::graph::untrack_bytes(tag_ >> 1);
  }
}

}  // namespace vorn::graph::memdb::v2
