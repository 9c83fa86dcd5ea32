// Compact adjacency view: a read-only compressed-sparse-row copy of a graph's two relation tables,
// for kernels that walk adjacency millions of times per call.
//
// Why: the relation tables keep each node's edges in a heap vector of its own, as fixed-width
// records with the neighbour id unaligned at byte 3; a pass over them chases one pointer per node and
// strides over slot bytes it does not read. The view packs the same records, per direction, into
// one offset array and flat, aligned entry arrays (struct of arrays), so a structure-only pass reads
// nothing but the neighbour ids, exactly as over a plain CSR.
//
// Layout, per side (out = the out-table, in = the in-table):
//   offsets[n] .. offsets[n + 1]  the entries of node n, in the order its row lists its records
//   others[i]                      the other end, a plain node id (the stored flag bit cleared)
//   edge_types[i]                  the record's type byte (as stored: 254/255 are never live types)
//   rel_ids[i]                     the record's rel id
// and three flags: entry_types_live(), no entry of either side has a dead type byte (254 or 255),
// entry_type_only(), the one live type byte every entry carries (a graph of one edge type), and
// rel_id_only(), the one rel id every entry carries (a graph without two edges of one type between
// the same two nodes, whose every edge has the first rel id, 0).
// Entry i of node n stands for record k = i - offsets[n] of n's row on that side (`position`), so
// a condition reaches the slot bytes of the edge through `record`. Beside them, node_types[n] is the
// type byte of node record n (254 for an empty record and for an id the node table does not reach),
// and `node_record` reaches the node record itself.
// An out entry of n is the edge n -> others[i]; an in entry of n is the edge others[i] -> n; every
// edge lies once on each side. "Both directions" is the out range followed by the in range
// (for_each_entry), the order the queries list neighbours in.
//
// Getting a view: adjacency_view_of(graph) (declared with the store's view cache,
// store/adjacency_cache.h, which defines it) returns the graph's current view, building it (in
// parallel, on the task scheduler) when the graph was written since the last build; handing out the
// raw tables through the interface counts as a write, since they are handed out to be written. The
// graph keeps the view it built until the next write and frees it with itself; its memory is
// counted by the allocation tracker. The result is a counted reference: a reader keeps the view it holds alive and
// unchanged for as long as it holds it, also while later writes happen and a newer view is built.
//
// Contract:
// - Building is a read of the graph: adjacency_view_of enters the graph's guard as a reader for the
//   build, so it never overlaps a write to that graph. Any number of readers may ask for the view
//   at once; one builds it, the others wait for it and share it.
// - A view never changes after it is built; its arrays may be read from any number of threads.
// - `record` points into the graph's tables: it is valid only while the graph is not written after
//   the view was built (and is alive). Everything else of the view stays valid as long as it is held.
// - adjacency_view_of throws vorn_exception: S_OUT_OF_MEMORY (68) when the allocation tracker refuses
//   the view's memory.
//
// This header is meant for kernel files: it needs nothing but <cstddef> and <cstdint>.
#pragma once
#include "bedrock/records/visibility.h"
#include <cstddef>
#include <cstdint>

namespace vorn::graph::memdb::v2::kernels {

// The relation table a range of the view comes from. The values are those of SearchDirectionType
// (SearchIn 0, SearchOut 1).
enum adjacency_side : uint8_t { side_in = 0, side_out = 1 };

// A read-only run of one array of the view.
template <class T>
struct view_span {
  const T* first = nullptr;
  const T* last = nullptr;

  const T* begin() const noexcept { return first; }
  const T* end() const noexcept { return last; }
  size_t size() const noexcept { return static_cast<size_t>(last - first); }
  bool empty() const noexcept { return first == last; }
  const T& operator[](size_t i) const noexcept { return first[i]; }
};

class WEAVE_API adjacency_view {
 public:
  static constexpr uint8_t empty_type = 254;  // type byte of an empty record

  // Node ids covered: the largest of the node table's and the two relation tables' sizes.
  uint32_t node_count() const noexcept { return node_count_; }
  // Entries on one side (edge records of that relation table).
  uint64_t entry_count(adjacency_side s) const noexcept { return side_[s].count; }
  // Type byte of node record n (n < node_count()).
  uint8_t node_type(uint32_t n) const noexcept { return node_types_[n]; }
  const uint8_t* node_types() const noexcept { return node_types_; }
  // Whether id names a node record whose type byte is a live type (below 254).
  bool is_live(uint32_t id) const noexcept { return id < node_count_ && node_types_[id] < empty_type; }
  // Whether every entry of both sides has a live type byte (below 254), as found while the view was
  // built: a search that lets every live edge type pass need not read the entries' types then.
  bool entry_types_live() const noexcept { return entry_types_live_; }
  // The type byte every entry of both sides carries when they all carry the same live one (below
  // 254), as found while the view was built; -1 when the entries carry two types or more, a dead
  // one, or there are none. A search that hands out edges need not read the entries' types then.
  int entry_type_only() const noexcept { return entry_type_only_; }
  // The rel id every entry of both sides carries when they all carry the same one, as found while
  // the view was built; -1 when they carry two or more, or there are none. A search that hands out
  // edges need not read the entries' rel ids then.
  int32_t rel_id_only() const noexcept { return rel_id_only_; }

  // The arrays of one side: offsets has node_count() + 1 entries, the others entry_count(s).
  const uint64_t* offsets(adjacency_side s) const noexcept { return side_[s].offsets; }
  const uint32_t* others(adjacency_side s) const noexcept { return side_[s].others; }
  const uint8_t* edge_types(adjacency_side s) const noexcept { return side_[s].types; }
  const uint16_t* rel_ids(adjacency_side s) const noexcept { return side_[s].rels; }

  // The entry range of node n (n < node_count()).
  uint64_t begin(adjacency_side s, uint32_t n) const noexcept { return side_[s].offsets[n]; }
  uint64_t end(adjacency_side s, uint32_t n) const noexcept { return side_[s].offsets[n + 1]; }
  uint64_t degree(adjacency_side s, uint32_t n) const noexcept { return end(s, n) - begin(s, n); }
  view_span<uint32_t> neighbours(adjacency_side s, uint32_t n) const noexcept {
    return {side_[s].others + begin(s, n), side_[s].others + end(s, n)};
  }
  view_span<uint8_t> types_of(adjacency_side s, uint32_t n) const noexcept {
    return {side_[s].types + begin(s, n), side_[s].types + end(s, n)};
  }
  view_span<uint16_t> rel_ids_of(adjacency_side s, uint32_t n) const noexcept {
    return {side_[s].rels + begin(s, n), side_[s].rels + end(s, n)};
  }

  // Calls fn(side, i) for every entry of node n in direction dir (a SearchDirectionType value:
  // 0 in, 1 out, 2 both = the out range, then the in range); any other value visits nothing.
  template <class Fn>
  void for_each_entry(uint32_t n, int dir, Fn&& fn) const {
    if (dir == side_out || dir == 2)
      for (uint64_t i = begin(side_out, n), e = end(side_out, n); i < e; ++i) fn(side_out, i);
    if (dir == side_in || dir == 2)
      for (uint64_t i = begin(side_in, n), e = end(side_in, n); i < e; ++i) fn(side_in, i);
  }

  // Both sides of every node in one row, for searches in direction "both" that read the other ends:
  // row n, offsets[n] .. offsets[n + 1], holds n's out entries' other ends and then its in entries'
  // (the order for_each_entry visits them), so a node costs one offset and one row where the two
  // sides cost two of each. offsets[n] is the sum of n's offsets on the two sides, so that a search
  // wanting an entry's side and index finds them with the out-row's offsets (the bottom-up levels of
  // level_search do). Built on first use (in parallel) and kept with the view;
  // its (node_count() + 1) * 8 + 4 bytes per entry of both sides are taken from the allocation
  // tracker. Thread-safe: callers at once share one build. Both pointers are null when the
  // tracker refuses the memory; the caller then walks the two sides (a later call tries again).
  struct merged_rows {
    const uint64_t* offsets = nullptr;
    const uint32_t* others = nullptr;
  };
  merged_rows both_sides() const noexcept;

  // Index of entry i of node n within n's row on that side.
  uint32_t position(adjacency_side s, uint32_t n, uint64_t i) const noexcept {
    return static_cast<uint32_t>(i - side_[s].offsets[n]);
  }
  // The edge record behind entry i of node n: type byte at [0], slot bytes from [7]. Valid only
  // while the graph is alive and not written since the view was built (see the contract above).
  const uint8_t* record(adjacency_side s, uint32_t n, uint64_t i) const noexcept;
  // Width of the edge records (edge slot + 7).
  uint32_t record_width() const noexcept { return record_width_; }
  // The node record of id n in the node table (type byte at [0], slot bytes from [1]), or null when
  // the node table does not reach n. Valid under the same terms as `record`.
  const uint8_t* node_record(uint32_t n) const noexcept {
    return n < node_records_ ? node_bytes_ + static_cast<size_t>(n) * node_width_ : nullptr;
  }
  // Number of records in the node table the view was built from (at most node_count()).
  uint32_t node_records() const noexcept { return node_records_; }

  // Scratch for searches over the view: an array of node_count() 32-bit zeros, from the view's
  // pool (no allocation, no zeroing) or newly allocated through the allocation tracker. The taker
  // gives it back with give_back_zeroed, every entry zero again; the pool keeps a few arrays and
  // frees them with the view. Thread-safe. take_zeroed throws vorn_exception S_OUT_OF_MEMORY (68)
  // when the tracker refuses the memory.
  uint32_t* take_zeroed() const;
  void give_back_zeroed(uint32_t* array) const noexcept;

  // The graph's instance version and the view's build number when it was built.
  double inst_version() const noexcept { return inst_version_; }
  uint64_t epoch() const noexcept { return epoch_; }
  // Bytes the view holds (counted by the allocation tracker).
  uint64_t bytes() const noexcept { return bytes_; }

  adjacency_view() = default;
  ~adjacency_view();
  adjacency_view(const adjacency_view&) = delete;
  adjacency_view& operator=(const adjacency_view&) = delete;

 private:
  friend struct adjacency_view_access;
  struct scratch_pool;  // defined with the view
  struct merged_store;  // the rows of both_sides(), defined with the view

  struct side_arrays {
    uint64_t* offsets = nullptr;
    uint32_t* others = nullptr;
    uint8_t* types = nullptr;
    uint16_t* rels = nullptr;
    uint64_t count = 0;
    const void* table = nullptr;  // the relation table the side was built from (for record())
  };

  side_arrays side_[2];
  uint8_t* node_types_ = nullptr;
  const uint8_t* node_bytes_ = nullptr;  // the node table's records (for node_record())
  uint32_t node_width_ = 0;
  uint32_t node_records_ = 0;
  uint32_t node_count_ = 0;
  uint32_t record_width_ = 0;
  bool entry_types_live_ = true;
  int16_t entry_type_only_ = -1;
  int32_t rel_id_only_ = -1;
  uint64_t bytes_ = 0;
  uint64_t epoch_ = 0;
  double inst_version_ = 0.0;
  void* block_ = nullptr;  // the one tracked allocation all arrays live in
  scratch_pool* scratch_ = nullptr;
  merged_store* merged_ = nullptr;
};

// One array of take_zeroed held for a scope. take() borrows it on the first call (later calls return
// the same array); the destructor gives it back. The holder clears every entry it sets and then says
// so with clean(); when the scope ends with entries possibly set (an exception went through it), the
// destructor zeroes the whole array first, so that no array goes back to the pool with values in it.
// One thread at a time, as the holder's own working state.
class WEAVE_API borrowed_zeroed {
 public:
  explicit borrowed_zeroed(const adjacency_view& view) noexcept : view_(view) {}
  ~borrowed_zeroed();
  borrowed_zeroed(const borrowed_zeroed&) = delete;
  borrowed_zeroed& operator=(const borrowed_zeroed&) = delete;

  // The array, taken on the first call; until clean() its entries count as set. Throws as
  // take_zeroed.
  uint32_t* take();
  // The array, or nullptr before the first take().
  uint32_t* get() const noexcept { return array_; }
  // Every entry is zero again.
  void clean() noexcept { dirty_ = false; }

 private:
  const adjacency_view& view_;
  uint32_t* array_ = nullptr;
  bool dirty_ = false;
};

// A counted reference to a view: copying shares it, the view goes with the last reference.
class WEAVE_API adjacency_view_ref {
 public:
  adjacency_view_ref() noexcept = default;
  adjacency_view_ref(const adjacency_view_ref& other);
  adjacency_view_ref(adjacency_view_ref&& other) noexcept;
  adjacency_view_ref& operator=(const adjacency_view_ref& other);
  adjacency_view_ref& operator=(adjacency_view_ref&& other) noexcept;
  ~adjacency_view_ref();

  const adjacency_view* get() const noexcept { return view_; }
  const adjacency_view& operator*() const noexcept { return *view_; }
  const adjacency_view* operator->() const noexcept { return view_; }
  explicit operator bool() const noexcept { return view_ != nullptr; }

 private:
  friend struct adjacency_view_access;
  struct keeper;  // the shared ownership, defined with the view

  const adjacency_view* view_ = nullptr;
  keeper* keep_ = nullptr;
};

}  // namespace vorn::graph::memdb::v2::kernels
