// The record tables of a loaded graph: fixed-width node records back to back in one byte vector, and
// per node id one byte vector of fixed-width edge records in each of the out-table and the in-table.
//
// Node record (width = node slot + 1):   [0] type id (254 empty, 255 marked by a type drop)
//                                        [1..] node slot: cached property bytes
// Edge record (width = edge slot + 7):   [0] type id, [1-2] rel id (LE), [3-6] other-end id (LE)
//                                        [7..] edge slot: cached property bytes
// Out-table records carry the end node id with bit 31 set, in-table records the plain start id.
// Every multi-byte field is little-endian and unaligned; there is no padding anywhere, so record n
// of a table is one multiplication away and a pass touches only the bytes it needs.
//
// Thread-safety: the tables carry no lock. Any number of readers may run together; a writer must be
// alone, except for the parallel passes that give each worker disjoint node ids (documented where
// they are). Type bytes that one worker may change while another reads them (type removal) go
// through load_type/store_type, which are relaxed atomic byte accesses.
#pragma once
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "bedrock/records/ids.h"
#include "graph/inmem-db/src/v2/records/row_bytes.h"
#include "bedrock/records/visibility.h"

namespace vorn::graph {

// The allowed slot widths of the node and edge records.
WEAVE_API bool is_valid_node_slot(int width);
WEAVE_API bool is_valid_edge_slot(int width);

}  // namespace vorn::graph

namespace vorn::global {

using vorn::graph::EMPTY_TYPE;
using vorn::graph::MARKED_TYPE;
using vorn::graph::NO_NODE_ID;
using vorn::graph::NO_REL_ID;
using vorn::graph::memdb::v2::row_bytes;  // a row's bytes (row_bytes.h, the store's own type)

// Relaxed atomic access to one type byte (safe against a concurrent writer of the same byte).
inline uint8_t load_type(const void* rec) noexcept {
  return std::atomic_ref<uint8_t>(*const_cast<uint8_t*>(static_cast<const uint8_t*>(rec)))
      .load(std::memory_order_relaxed);
}
inline void store_type(void* rec, uint8_t t) noexcept {
  std::atomic_ref<uint8_t>(*static_cast<uint8_t*>(rec)).store(t, std::memory_order_relaxed);
}

// View of one node record inside the node table. Never constructed or copied: reached only by
// reinterpreting the address of a record's first byte.
struct node_i_ref {
  uint8_t type_i;

  static constexpr uint32_t header = 1;
  uint8_t* slot() noexcept { return &type_i + 1; }
  const uint8_t* slot() const noexcept { return &type_i + 1; }
  bool is_live() const noexcept { return type_i < EMPTY_TYPE; }
  // An empty node record: type byte 254, zero slot bytes.
  static void fill_empty(uint8_t* rec, uint32_t width) noexcept {
    rec[0] = EMPTY_TYPE;
    if (width > 1) std::memset(rec + 1, 0, width - 1);
  }

  node_i_ref() = delete;
  node_i_ref(const node_i_ref&) = delete;
  node_i_ref& operator=(const node_i_ref&) = delete;
};

// View of one edge record inside a row.
struct rel_entity_ref {
  uint8_t type_i;

  static constexpr uint32_t header = 7;
  uint8_t* bytes() noexcept { return &type_i; }
  const uint8_t* bytes() const noexcept { return &type_i; }
  uint16_t rel_id() const noexcept {
    uint16_t v;
    std::memcpy(&v, bytes() + 1, 2);
    return v;
  }
  // The other-end id exactly as stored (bit 31 set in out-table records).
  uint32_t other() const noexcept {
    uint32_t v;
    std::memcpy(&v, bytes() + 3, 4);
    return v;
  }
  void set_other(uint32_t v) noexcept { std::memcpy(bytes() + 3, &v, 4); }
  uint32_t other_id() const noexcept { return other() & vorn::graph::NODE_ID_MASK; }
  uint8_t* slot() noexcept { return bytes() + 7; }
  const uint8_t* slot() const noexcept { return bytes() + 7; }
  // An empty edge record: {254, 0xFFFF, 0x7ffffffe} and zero slot bytes.
  static void fill_empty(uint8_t* rec, uint32_t width) noexcept {
    rec[0] = EMPTY_TYPE;
    const uint16_t r = NO_REL_ID;
    const uint32_t o = NO_NODE_ID;
    std::memcpy(rec + 1, &r, 2);
    std::memcpy(rec + 3, &o, 4);
    if (width > 7) std::memset(rec + 7, 0, width - 7);
  }
  // Writes a whole record: type, rel id, other end, slot bytes (slot may be null: zero bytes).
  static void write(uint8_t* rec, uint32_t width, uint8_t type, uint16_t rel, uint32_t other,
                    const uint8_t* slot) noexcept {
    rec[0] = type;
    std::memcpy(rec + 1, &rel, 2);
    std::memcpy(rec + 3, &other, 4);
    if (width > 7) {
      if (slot) std::memcpy(rec + 7, slot, width - 7);
      else std::memset(rec + 7, 0, width - 7);
    }
  }

  rel_entity_ref() = delete;
  rel_entity_ref(const rel_entity_ref&) = delete;
  rel_entity_ref& operator=(const rel_entity_ref&) = delete;
};

namespace internal {

// Random-access iterator over the records of one byte vector, stepping by the record width.
template <class Iterator, class Ref>
class inner_iter {
 public:
  using iterator_category = std::random_access_iterator_tag;
  using value_type = Ref;
  using difference_type = std::ptrdiff_t;
  using pointer = Ref*;
  using reference = Ref&;

  inner_iter() = default;
  inner_iter(Iterator pos, uint32_t width) : pos_(pos), width_(width) {}

  reference operator*() const { return *reinterpret_cast<Ref*>(&*pos_); }
  pointer operator->() const { return reinterpret_cast<Ref*>(&*pos_); }
  reference operator[](difference_type k) const { return *(*this + k); }
  uint8_t* address() const { return reinterpret_cast<uint8_t*>(&*pos_); }

  inner_iter& operator++() { pos_ += width_; return *this; }
  inner_iter operator++(int) { auto t = *this; ++*this; return t; }
  inner_iter& operator--() { pos_ -= width_; return *this; }
  inner_iter operator--(int) { auto t = *this; --*this; return t; }
  inner_iter& operator+=(difference_type k) { pos_ += k * static_cast<difference_type>(width_); return *this; }
  inner_iter& operator-=(difference_type k) { pos_ -= k * static_cast<difference_type>(width_); return *this; }
  friend inner_iter operator+(inner_iter a, difference_type k) { return a += k; }
  friend inner_iter operator+(difference_type k, inner_iter a) { return a += k; }
  friend inner_iter operator-(inner_iter a, difference_type k) { return a -= k; }
  friend difference_type operator-(const inner_iter& a, const inner_iter& b) {
    return a.width_ ? (a.pos_ - b.pos_) / static_cast<difference_type>(a.width_) : 0;
  }
  friend bool operator==(const inner_iter& a, const inner_iter& b) { return a.pos_ == b.pos_; }
  friend auto operator<=>(const inner_iter& a, const inner_iter& b) { return a.pos_ <=> b.pos_; }

 private:
  Iterator pos_{};
  uint32_t width_ = 1;
};

// A byte vector seen as a vector of fixed-width records of type Ref. Vec is std::vector<char> for an
// owning table (the node table, record buffers) or row_bytes& for a view of one row of a relation
// table.
template <class Vec, class Ref>
class wrap_vector {
  using bytes_t = std::remove_reference_t<Vec>;

 public:
  using iterator = inner_iter<typename bytes_t::iterator, Ref>;

  // Owning form.
  explicit wrap_vector(uint32_t width) requires(!std::is_reference_v<Vec>) : width_(width) {}
  // View form.
  wrap_vector(bytes_t& row, uint32_t width) requires(std::is_reference_v<Vec>)
      : data_(row), width_(width) {}

  uint32_t width() const noexcept { return width_; }
  // Number of records (bytes / width).
  size_t size() const noexcept { return width_ ? data_.size() / width_ : 0; }
  bool empty() const noexcept { return data_.empty(); }
  size_t capacity() const noexcept { return width_ ? data_.capacity() / width_ : 0; }
  uint8_t* data() noexcept { return reinterpret_cast<uint8_t*>(data_.data()); }
  const uint8_t* data() const noexcept { return reinterpret_cast<const uint8_t*>(data_.data()); }
  uint8_t* record(size_t i) noexcept { return data() + i * width_; }
  const uint8_t* record(size_t i) const noexcept { return data() + i * width_; }
  Ref& operator[](size_t i) noexcept { return *reinterpret_cast<Ref*>(record(i)); }
  const Ref& operator[](size_t i) const noexcept { return *reinterpret_cast<const Ref*>(record(i)); }
  bytes_t& bytes() noexcept { return data_; }
  const bytes_t& bytes() const noexcept { return data_; }
  iterator begin() { return iterator(data_.begin(), width_); }
  iterator end() { return iterator(data_.begin() + static_cast<std::ptrdiff_t>(size() * width_), width_); }

  // Holds exactly n records afterwards: records below n keep their bytes, added records are empty
  // records, shrinking keeps the capacity. Growth takes max(2 x capacity, new byte size).
  void resize(size_t n) {
    const size_t old = size();
    const size_t nb = byte_size(n);
    if (n <= old) {
      data_.resize(nb);
      return;
    }
    if (nb > data_.capacity()) data_.reserve(std::max(2 * data_.capacity(), nb));
    data_.resize(nb);
    fill_empty_from(old);
  }
  // Room for n records without changing the count (exactly n when it grows).
  void reserve(size_t n) {
    const size_t nb = byte_size(n);
    if (nb > data_.capacity()) data_.reserve(nb);
  }
  // Appends one empty record and returns its address (valid until the vector grows again).
  uint8_t* emplace_back() {
    const size_t n = size();
    if ((n + 1) * width_ > data_.capacity()) data_.reserve(std::max(2 * data_.capacity(), (n + 1) * size_t{width_}));
    data_.resize((n + 1) * width_);
    uint8_t* rec = record(n);
    Ref::fill_empty(rec, width_);
    return rec;
  }
  // Removes record k; the records after it move down, keeping their order; capacity stays (a row
  // carved from a loaded table's arena has none beyond its size).
  void erase(size_t k) {
    uint8_t* p = record(k);
    const size_t tail = data_.size() - (k + 1) * width_;
    if (tail) std::memmove(p, p + width_, tail);
    data_.resize(data_.size() - width_);
  }
  // Removes every record for which pred(record address) holds, in place, keeping the order of the
  // others. Returns the number removed.
  template <class Pred>
  size_t erase_if(Pred pred) {
    const size_t n = size();
    size_t w = 0;
    for (size_t r = 0; r < n; ++r) {
      uint8_t* src = record(r);
      if (pred(src)) continue;
      if (w != r) std::memmove(record(w), src, width_);
      ++w;
    }
    data_.resize(w * width_);
    return n - w;
  }

 private:
  size_t byte_size(size_t n) const {
    if (width_ && n > static_cast<size_t>(std::numeric_limits<int64_t>::max()) / width_)
      throw std::length_error("wrap_vector: record table too large");
    return n * width_;
  }
  // New bytes are zero; make the first new record empty and copy it forward by doubling blocks.
  void fill_empty_from(size_t first) {
    const size_t n = size();
    if (first >= n) return;
    uint8_t* base = record(first);
    Ref::fill_empty(base, width_);
    size_t done = 1;
    const size_t total = n - first;
    while (done < total) {
      const size_t chunk = std::min(done, total - done);
      std::memcpy(base + done * width_, base, chunk * width_);
      done += chunk;
    }
  }

  Vec data_;
  uint32_t width_;
};

}  // namespace internal

// One relation table: per node id one byte vector of edge records, all of one record width. The rows
// of a table read from a memory image share one arena (row_bytes.h); rows written later have blocks
// of their own.
template <class Ref>
struct vorn_rel_data {
  std::vector<row_bytes> rows;
  uint32_t width;

  explicit vorn_rel_data(uint32_t w) : width(w) {}
  size_t size() const noexcept { return rows.size(); }
  // A view of row n (n plain, bit 31 clear).
  internal::wrap_vector<row_bytes&, Ref> row(size_t n) { return {rows[n], width}; }
  size_t row_size(size_t n) const noexcept { return rows[n].size() / width; }
  uint8_t* record(size_t n, size_t k) noexcept {
    return reinterpret_cast<uint8_t*>(rows[n].data()) + k * width;
  }
  const uint8_t* record(size_t n, size_t k) const noexcept {
    return reinterpret_cast<const uint8_t*>(rows[n].data()) + k * width;
  }
};

using node_table = internal::wrap_vector<std::vector<char>, node_i_ref>;
using rel_table = vorn_rel_data<rel_entity_ref>;
using rel_row = internal::wrap_vector<row_bytes&, rel_entity_ref>;
using edge_buffer = internal::wrap_vector<std::vector<char>, rel_entity_ref>;

}  // namespace vorn::global

namespace vorn::graph::memdb::v2 {

// Edge slot width of a relation table (record width - 7).
inline uint64_t get_slot_of(vorn::global::vorn_rel_data<vorn::global::rel_entity_ref>& t) {
  return t.width - vorn::global::rel_entity_ref::header;
}
// Node slot width of the node table (record width - 1).
inline uint64_t get_slot_of(vorn::global::node_table& t) { return t.width() - vorn::global::node_i_ref::header; }

}  // namespace vorn::graph::memdb::v2
