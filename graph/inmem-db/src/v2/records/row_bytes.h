// The bytes of one row of a relation table, and the arenas that loaded tables carve their rows from.
//
// row_bytes is a byte vector with the part of std::vector<char>'s interface the tables use (size,
// data, reserve, resize, clear, iteration, comparison). Its bytes are either a heap block of its own
// or a piece of a row_arena: one block that a whole table's rows are copied into when the table is
// read from a memory image, so a load allocates once per table instead of once per node (millions
// of small blocks, each first-touched, cost more than the copy itself).
//
// An arena row has no spare room: growing it moves it to a heap block of its own, as a vector moves
// on reallocation, and the bytes it leaves stay unused in the arena. Shrinking keeps it in place.
// Copies are always heap blocks. An arena counts the rows that point into it and is freed with the
// last of them, so rows may be moved, swapped and destroyed anywhere (between tables and graphs too)
// like vectors. Heap blocks and arenas both come from malloc, so an allocation tracker that wraps
// malloc sees every byte, and an arena row's share of its arena is counted until the arena goes.
//
// Under AddressSanitizer the rows of an arena are spaced by a poisoned gap, and the bytes a row
// leaves behind are poisoned, so overruns and stale pointers into a moved row are caught there too.
//
// Thread-safety: as a vector: one writer per row, rows independent of each other (also rows of one
// arena: its count is atomic). Operations that allocate throw std::bad_alloc; nothing else throws.
#pragma once
#include "bedrock/records/visibility.h"
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

namespace vorn::graph::memdb::v2 {

class WEAVE_API row_arena {
 public:
  // An arena of `bytes` bytes (not initialised), with one reference held by the caller. Throws
  // std::bad_alloc.
  static row_arena* create(size_t bytes);

  // Bytes a row of n bytes takes in an arena laid out with these rules (n, or with the sanitizer's
  // gap: n rounded up to 8, plus 16).
  static size_t footprint(size_t n) noexcept;

  char* bytes() noexcept { return reinterpret_cast<char*>(this) + HEADER; }
  size_t size() const noexcept { return bytes_; }
  // Takes n more references, one for each row about to be placed with row_bytes::adopt.
  void hold(size_t n) noexcept { refs_.fetch_add(n, std::memory_order_relaxed); }
  // Drops one reference; the last one frees the arena.
  void drop() noexcept;
  // References held now (the rows in it and the holders of a row_arena::create or hold).
  size_t holders() const noexcept { return refs_.load(std::memory_order_relaxed); }

  row_arena(const row_arena&) = delete;
  row_arena& operator=(const row_arena&) = delete;

 private:
  static constexpr size_t HEADER = 64;  // keeps the rows off the count's cache line
  explicit row_arena(size_t bytes) : refs_(1), bytes_(bytes) {}
  ~row_arena() = default;

  std::atomic<size_t> refs_;
  size_t bytes_;
};

// One reference on an arena, dropped on every path out of a scope.
class arena_hold {
 public:
  explicit arena_hold(row_arena* a) noexcept : a_(a) {}
  ~arena_hold() {
    if (a_) a_->drop();
  }
  arena_hold(const arena_hold&) = delete;
  arena_hold& operator=(const arena_hold&) = delete;
  row_arena* get() const noexcept { return a_; }

 private:
  row_arena* a_;
};

class WEAVE_API row_bytes {
 public:
  using value_type = char;
  using size_type = size_t;
  using iterator = char*;
  using const_iterator = const char*;

  row_bytes() noexcept = default;
  row_bytes(const row_bytes& o) { copy_from(o.p_, o.size_); }
  row_bytes(row_bytes&& o) noexcept : p_(o.p_), size_(o.size_), tag_(o.tag_) { o.forget(); }
  row_bytes& operator=(const row_bytes& o) {
    if (this != &o) {
      row_bytes t(o);
      swap(t);
    }
    return *this;
  }
  row_bytes& operator=(row_bytes&& o) noexcept {
    if (this != &o) {
      release();
      p_ = o.p_;
      size_ = o.size_;
      tag_ = o.tag_;
      o.forget();
    }
    return *this;
  }
  ~row_bytes() { release(); }

  size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  // Bytes it holds without moving: an arena row has none beyond its size.
  size_t capacity() const noexcept { return in_arena() ? size_ : tag_ >> 1; }
  char* data() noexcept { return p_; }
  const char* data() const noexcept { return p_; }
  iterator begin() noexcept { return p_; }
  iterator end() noexcept { return p_ + size_; }
  const_iterator begin() const noexcept { return p_; }
  const_iterator end() const noexcept { return p_ + size_; }
  char& operator[](size_t i) noexcept { return p_[i]; }
  const char& operator[](size_t i) const noexcept { return p_[i]; }

  // Room for n bytes (exactly n when it grows; an arena row then moves to its own block).
  void reserve(size_t n) {
    if (n > capacity()) move_to(n);
  }
  // n bytes: the first min(n, size) kept, the others zero. Growth beyond the capacity takes
  // max(2 x size, n), as a vector does.
  void resize(size_t n);
  // Appends n bytes from p (not inside this row), growing as resize does.
  void append(const void* p, size_t n);
  // No bytes; the block (or the arena place) is kept for the next growth.
  void clear() noexcept { resize_down(0); }
  void swap(row_bytes& o) noexcept {
    std::swap(p_, o.p_);
    std::swap(size_, o.size_);
    std::swap(tag_, o.tag_);
  }
  friend void swap(row_bytes& a, row_bytes& b) noexcept { a.swap(b); }
  friend bool operator==(const row_bytes& a, const row_bytes& b) noexcept {
    return a.size_ == b.size_ && (a.size_ == 0 || std::memcmp(a.p_, b.p_, a.size_) == 0);
  }

  bool in_arena() const noexcept { return (tag_ & 1) != 0; }
  // Makes the row the n bytes at p inside `arena` (n > 0), taking over one reference the caller
  // holds on the arena for it (row_arena::hold). What the row held before is released.
  void adopt(row_arena* arena, char* p, size_t n) noexcept;

 private:
  row_arena* arena() const noexcept { return reinterpret_cast<row_arena*>(tag_ & ~uintptr_t{1}); }
  void forget() noexcept {
    p_ = nullptr;
    size_ = 0;
    tag_ = 0;
  }
  void copy_from(const char* p, size_t n);
  // Moves the bytes to a heap block of cap bytes (cap >= size).
  void move_to(size_t cap);
  void resize_down(size_t n) noexcept;
  void release() noexcept;

  char* p_ = nullptr;
  size_t size_ = 0;
  // A heap row: its capacity shifted left by one. An arena row: the arena's address | 1.
  uintptr_t tag_ = 0;
};

}  // namespace vorn::graph::memdb::v2
