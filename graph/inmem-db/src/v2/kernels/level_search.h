// level_search: the one level-synchronous breadth-first search behind the neighbourhood,
// set-algebra and subgraph queries, over the compact adjacency view.
//
// Algorithm: top-down level-synchronous BFS over frontier lists. Level 0 holds the seeds; level
// L + 1 is what expanding the frontier of level L reaches. A level walks only its frontier's
// entries (its degree sum), never a scan of every node id. Direction 1 walks the out entries, 0 the
// in entries, 2 the out entries of the whole frontier and then its in entries (so that an out entry
// wins a node both sides reach at one level); any other value walks nothing.
//
// Searches whose results do not depend on which entry claimed a node (level lists and counts, the
// reached set) may take both sides of a frontier node in one pass: half the row look-ups.
//
// Why this variant: the queries differ in what a step decides (exclusive or non-exclusive claims,
// a condition on the edge, blocked sources, closed nodes, which edges they keep) and in when they
// stop (limits, empty levels), but all of them are one breadth-first search. The search owns the
// frontier lists, the choice between serial and parallel expansion and the per-level lists; a
// policy owns the rest:
//
//   struct policy {
//     using item = ...;                      // what a step records: a node id, or a node with
//                                            // the entry that reached it
//     static uint32_t node(const item&);     // the node an item stands for
//     static bool advances(const item&);     // whether the item's node joins the next frontier
//     // Called for entry e of frontier node u on one side while level `level` (1-based) is
//     // built; `from` is u's place in lists.items. Calls emit(item) for what it records.
//     template <class Emit>
//     void step(uint32_t level, size_t from, uint32_t u, adjacency_side side, uint64_t e, Emit&& emit);
//     // After level `level` is complete (its items are lists.level(level)): false stops.
//     bool go_on(uint32_t level, const reach_lists<item>& lists);
//     // Before each level: whether it runs on many workers and how many entries it walks (at
//     // most that many claims; hop_store::prepare readies the store for them).
//     void before_level(bool parallel, uint64_t entries);
//     bool sides_together() const;           // direction 2: walk each frontier node's out and in
//                                            // entries in one pass (when no result depends on an
//                                            // out entry winning over an in entry of one level)
//     // Optional: entry e of a side will be stepped soon. A policy whose step reads the hop store
//     // at the entry's other end forwards this to hop_store::prefetch.
//     void prefetch(adjacency_side side, uint64_t e) const;
//     // Optional: per-worker lists (an enumerable_thread_specific of std::vector<item>) a parallel
//     // level collects its items in; a policy that keeps them between searches saves their memory.
//     auto& level_buffers();
//     // Optional, all four together: levels may be built bottom-up (see "Direction-optimising
//     // levels" below). For a policy whose marks are the levels in a hop store, whose every item
//     // advances, and whose step claims a node through the first entry it accepts, with the level
//     // as value, emitting one item, for that node, exactly when the claim succeeds (its parallel
//     // top-down levels rely on it too: see expand_in_order).
//     hop_store& marks();
//     bool pulls() const;                    // whether this search may build levels bottom-up
//     // Entry e of x's row on side s, whose other end lies in the level before, may claim x.
//     bool accepts(uint32_t x, adjacency_side s, uint64_t e) const;
//     // What it records when entry e, whose other end is `other`, claims x (the search has read
//     // `other` already: others[e] need not be read again).
//     item pulled(uint32_t x, size_t from, adjacency_side s, uint64_t e, uint32_t other) const;
//     // Optional, all three together, with the four above: what a bottom-up level's item needs of
//     // the claiming entry beyond its side and other end (its type, its rel id, ...), taken as a
//     // value below 2^31 by the level's scan when the entry claims x, and the item built from that
//     // value: the pass that writes the items then reads no entry. A few nodes ahead of the scan,
//     // ask_keep is called at the start of each row it will read, to ask for what keep reads there.
//     void ask_keep(adjacency_side s, uint64_t e) const;
//     uint32_t keep(adjacency_side s, uint64_t e) const;
//     item pulled_kept(uint32_t x, size_t from, adjacency_side s, uint32_t kept, uint32_t other) const;
//   };
//
// Searches whose step decides nothing but whether a node is new (no condition, no parent entry)
// have two more ways to build a level, further down: plain levels walk one array of other ends
// per node and claim in a bit set, in a two-pass parallel level that keeps the serial order; and
// a plain search, or one whose marks are levels, may build a level bottom-up once its frontier is
// large (the switch of the direction-optimising breadth-first search).
//
// Why the prefetch: once a search is dense, a step's first read of the hop store is a cache miss at
// a random node id, and in a parallel level the claim that follows is a locked instruction, which
// keeps the core from starting the next entry's miss before it retires. A level would then cost
// one memory latency per entry. Asking for the value a few entries ahead overlaps those misses, as
// a plain serial walk over a distance array gets for free.
//
// Steps run on many workers at once during a parallel level: they must claim only through the
// atomic operations of hop_store and write only what their claim owns. Items of one level come in
// no defined order when the level ran in parallel (per-worker buffers are joined after the level),
// except for a policy that can pull (pulling_policy, whose step claims a node with the level
// through the first entry it accepts): its parallel levels hold the serial level's items in the
// serial order (expand_in_order), so its search gives one answer on any number of workers. A level
// runs serially, in frontier order, when its frontier has fewer entries to walk than
// search_tuning::parallel_work (ordered_work, when lower, for a policy that can pull) or when only one worker
// may run (search_tuning::workers()). The work is cut by entries, not by frontier nodes, so a hub in
// the frontier is spread over the workers too.
//
// hop_store keeps one 32-bit value per node id, 0 for "not reached". It starts as a small hash
// table and turns into a dense array of node_count entries when the search grows or goes parallel.
// The dense array is borrowed from the view's scratch pool and given back with every entry the
// search set cleared, so that a search costs what it reaches, never the node count (no array of
// every node id is allocated or zeroed per search once the pool holds one). A search that needs
// no value per node, only whether it reached it, claims in a reach_set instead: one bit per node
// id over the same borrowed array, a working set small enough to stay in cache.
//
// Thread-safety: one search per hop_store (reach_set) at a time; the view is read-only.
#pragma once
#include "bedrock/records/visibility.h"
#include <algorithm>
#include <bit>
#include <concepts>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/enumerable_thread_specific.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/partitioner.h>
#include <oneapi/tbb/task_arena.h>

#include "bedrock/huge_pages.h"
#include "graph/inmem-db/src/v2/kernels/adjacency_view.h"
#include "graph/inmem-db/src/v2/kernels/item_list.h"

namespace vorn::graph::memdb::v2::kernels {

// Work thresholds of the searches. Tests lower them to drive the parallel paths on small graphs.
// Exported, so that a test or benchmark that lowers them reaches the searches the library runs (a
// hidden copy would leave those on the defaults).
struct WEAVE_API search_tuning {
  // Entries a level must walk before it is expanded in parallel.
  static inline std::atomic<uint64_t> parallel_work{4096};
  // The same for a top-down level of a policy that can pull, whose parallel levels keep the serial
  // order (see expand_in_order), when it is below parallel_work. A step there costs a miss or two
  // at a random node (75-100 ns at kron-20 on one thread): a level of 1,000 entries takes about
  // 0.1 ms alone, against some tens of microseconds to wake the workers (a hub's level of 3,900
  // entries there: 0.3-0.7 ms serial).
  static inline std::atomic<uint64_t> ordered_work{1024};
  // Records a whole-graph pass (a scan of node ids or of an id list) must cover before it runs in
  // parallel.
  static inline std::atomic<uint64_t> parallel_scan{16384};

  // The entries (numbered on their side) a bottom-up level notes as the one that claimed a node
  // (see pull_state); a claim by an entry past them is found again along the node's row when the
  // level's items are written. Tests lower it so that the second look is taken on small graphs.
  static inline std::atomic<uint32_t> noted_entries{(uint32_t{1} << 31) - 2};

  static uint64_t work() noexcept { return parallel_work.load(std::memory_order_relaxed); }
  static uint64_t ordered() noexcept { return std::min(work(), ordered_work.load(std::memory_order_relaxed)); }
  // Workers a parallel loop started here may use: the current arena's, capped by the process-wide
  // limit. A level runs serially when this is 1, since one worker gains nothing from splitting it.
  static int workers() noexcept;
  static uint64_t scan() noexcept { return parallel_scan.load(std::memory_order_relaxed); }
};

// Whether direction dir walks side s (dir: 0 in, 1 out, 2 both; anything else walks nothing).
inline bool walks(int dir, adjacency_side s) noexcept {
  return dir == 2 || (s == side_out ? dir == 1 : dir == 0);
}

namespace detail {

// Sets values[0, count) to 0, in parallel blocks when there are many.
WEAVE_API void clear_values(uint32_t* values, size_t count) noexcept;

// Ids the workers of a concurrent level list, for the store to clear later: one list per arena
// slot (one cache line each, so that workers listing at once do not share a line; no lookup beyond
// the slot number), and for a thread without a slot of its own a thread-specific list.
// Thread-safety: push from many workers between size_for_arena and the next for_each_list.
// Nothing is set up before the first concurrent level: a search that stays serial (most small
// ones) pays for no per-worker lists.
class worker_ids {
 public:
  // One list per slot of the calling thread's arena (called before workers push, by one thread).
  void size_for_arena() {
    const int slots = tbb::this_task_arena::max_concurrency();
    if (slots > 0 && by_slot_.size() < static_cast<size_t>(slots)) by_slot_.resize(static_cast<size_t>(slots));
    if (!by_thread_) by_thread_ = std::make_unique<tbb::enumerable_thread_specific<std::vector<uint32_t>>>();
  }
  void push(uint32_t id) {
    const int slot = tbb::this_task_arena::current_thread_index();
    if (slot >= 0 && static_cast<size_t>(slot) < by_slot_.size()) by_slot_[slot].ids.push_back(id);
    else by_thread_->local().push_back(id);
  }
  // push, for an id whose mark is already set: when the listing fails, lost is set (workers may
  // fail at once) before the exception passes on, for the owner to clear all its marks instead.
  void push_or_mark_lost(uint32_t id, bool& lost) {
    try {
      push(id);
    } catch (...) {
      std::atomic_ref<bool>(lost).store(true, std::memory_order_relaxed);
      throw;
    }
  }
  // Hands every list to f (one worker at a time), which empties it.
  template <class F>
  void for_each_list(F&& f) {
    for (auto& part : by_slot_) f(part.ids);
    if (by_thread_)
      for (auto& part : *by_thread_) f(part);
  }

 private:
  struct alignas(64) slot_list {
    std::vector<uint32_t> ids;
  };
  std::vector<slot_list> by_slot_;
  std::unique_ptr<tbb::enumerable_thread_specific<std::vector<uint32_t>>> by_thread_;
};

}  // namespace detail

// ---------------------------------------------------------------------------------------------
// Per-node values of one search

class WEAVE_API hop_store {
 public:
  // A value no level takes: sources, closed nodes.
  static constexpr uint32_t BLOCKED = 0xFFFFFFFFu;

  // A store over node ids [0, node_count) that allocates its own dense array when it needs one.
  explicit hop_store(uint32_t node_count);
  // A store over the view's node ids that borrows the view's scratch array when it needs one.
  explicit hop_store(const adjacency_view& view);
  ~hop_store();
  hop_store(const hop_store&) = delete;
  hop_store& operator=(const hop_store&) = delete;

  uint32_t node_count() const noexcept { return n_; }
  bool dense() const noexcept { return dense_ != nullptr; }
  // Takes the dense array and moves the values into it. Throws std::bad_alloc, or vorn_exception
  // S_OUT_OF_MEMORY (68) from the view.
  void make_dense();
  // Before a level that may set up to `claims` more values: whether many workers claim at once
  // (then the store is dense and every access atomic) or one alone (plain loads and stores).
  void prepare(bool concurrent, uint64_t claims);
  // Whether the last prepare was for many workers.
  bool concurrent() const noexcept { return concurrent_; }
  // While on (only between two concurrent prepares), claim sets nothing: it returns the value the
  // node holds, so that a step that finds 0 goes on as if it had won. The first pass of an ordered
  // level (see expand_level) runs its steps so, and then claims for the entries that won itself.
  void defer_claims(bool on) noexcept { deferred_ = on; }

  // Every access tests v against node_count() and throws std::out_of_range beyond it: a relation
  // table naming a node past the tables is corrupt, and no search may read or write past its store.
  //
  // The value of v (0: none).
  uint32_t get(uint32_t v) const {
    check(v);
    if (dense_) return std::atomic_ref<uint32_t>(dense_[v]).load(std::memory_order_relaxed);
    return sparse_get(v);
  }
  // Sets v to value when it holds 0; returns what it held (0 when this call set it). Concurrent
  // calls on one node: exactly one of them sees 0.
  uint32_t claim(uint32_t v, uint32_t value) {
    check(v);
    if (!dense_) return sparse_store(v, value, false);
    if (!concurrent_) {
      const uint32_t old = dense_[v];
      if (old == 0) {
        touched_.push_back(v);  // listed before it is set: a listing that fails leaves it 0
        dense_[v] = value;
      }
      return old;
    }
    if (deferred_) return std::atomic_ref<uint32_t>(dense_[v]).load(std::memory_order_relaxed);
    uint32_t expected = 0;
    if (std::atomic_ref<uint32_t>(dense_[v]).compare_exchange_strong(expected, value, std::memory_order_relaxed))
      note_touched(v);
    return expected;
  }
  // Stores value and returns the old one.
  uint32_t exchange(uint32_t v, uint32_t value) {
    check(v);
    if (!dense_) return sparse_store(v, value, true);
    if (!concurrent_) {
      const uint32_t old = dense_[v];
      if (old == 0 && value != 0) touched_.push_back(v);
      dense_[v] = value;
      return old;
    }
    const uint32_t old = std::atomic_ref<uint32_t>(dense_[v]).exchange(value, std::memory_order_relaxed);
    if (old == 0 && value != 0) note_touched(v);
    return old;
  }
  void set(uint32_t v, uint32_t value) { (void)exchange(v, value); }  // the old value is not wanted
  // A hint that v's value will be read and claimed soon: starts loading it into the cache when the
  // store is dense (a hash table lookup gains nothing from it). Ids beyond the store are ignored.
  void prefetch(uint32_t v) const noexcept {
    if (dense_ && v < n_) __builtin_prefetch(dense_ + v, 1);
  }
  // For a level each of whose nodes is read and set by one worker alone (a bottom-up level, where
  // a worker looks at its own block of ids): makes the store dense and returns its array, for plain
  // loads and stores of those nodes while no other access runs. Values set through it are not
  // listed: the next reset clears the whole array instead (such a search reaches a good part of
  // the graph).
  uint32_t* owned_values() {
    make_dense();
    unlisted_ = true;
    return dense_;
  }
  // Every value back to 0, at the cost of the entries set (or of the array, after owned_values).
  void reset();

 private:
  void check(uint32_t v) const {
    if (v >= n_) throw_out_of_range(v);
  }
  [[noreturn]] void throw_out_of_range(uint32_t v) const;
  // Lists a dense entry set during a concurrent level. The entry is already set (a worker lists
  // only what it won): when the listing fails, the next reset clears the whole array instead.
  void note_touched(uint32_t v) { touched_by_workers_.push_or_mark_lost(v, unlisted_); }
  uint32_t sparse_get(uint32_t v) const noexcept;
  // claim (overwrite false) or exchange (true) in the hash table.
  uint32_t sparse_store(uint32_t v, uint32_t value, bool overwrite);
  void rehash(size_t slots);
  // Sets the dense entries of ids back to 0 and empties the list.
  void clear_listed(std::vector<uint32_t>& ids) noexcept;

  const adjacency_view* view_ = nullptr;  // lends the dense array, when given
  uint32_t n_;
  uint32_t* dense_ = nullptr;  // node_count entries
  bool concurrent_ = false;
  bool deferred_ = false;                  // claims set nothing (defer_claims)
  bool unlisted_ = false;                  // entries were set through owned_values() or not listed
  std::vector<uint32_t> touched_;          // dense entries set by one worker, to clear again
  detail::worker_ids touched_by_workers_;  // dense entries set during concurrent levels
  std::vector<uint64_t> slots_;  // open addressing: (node << 32) | value, EMPTY_SLOT when free
  size_t used_ = 0;
};

// ---------------------------------------------------------------------------------------------
// The set of nodes a search reached, when no value per node is wanted

// One bit per node id, over the view's scratch array (a search on a million nodes then checks a
// 128 KiB bit set that stays in cache, where a 32-bit value per node spreads its reads over 4 MiB).
// Until it holds more than a few ids the set is a short list and takes no array; then it borrows
// one, zeroed, from the view's pool. The words a search set are listed and cleared on reset, so
// that a small search costs what it reaches. Every access tests v against node_count() and throws
// std::out_of_range beyond it, as hop_store does.
//
// Thread-safety: as hop_store: inserts from many workers only after prepare(true, ...).
class WEAVE_API reach_set {
 public:
  explicit reach_set(const adjacency_view& view);
  explicit reach_set(uint32_t node_count);
  ~reach_set();
  reach_set(const reach_set&) = delete;
  reach_set& operator=(const reach_set&) = delete;

  uint32_t node_count() const noexcept { return n_; }
  bool dense() const noexcept { return words_ != nullptr; }
  bool contains(uint32_t v) const {
    check(v);
    if (!words_) return std::find(few_.begin(), few_.end(), v) != few_.end();
    return (std::atomic_ref<uint64_t>(words_[v >> 6]).load(std::memory_order_relaxed) >> (v & 63)) & 1u;
  }
  // Adds v; true when this call added it. Concurrent calls on one node: exactly one sees true.
  // Always inlined into a search's inner loop (left to itself the compiler keeps one out-of-line
  // copy, and the call costs a plain level about a sixth of its time); the short list's path and the
  // concurrent listing of a new word are out of line.
  [[gnu::always_inline]] bool insert(uint32_t v) {
    check(v);
    if (!words_) [[unlikely]] {
      if (const int listed = insert_listed(v); listed >= 0) return listed != 0;
    }
    const uint64_t bit = uint64_t{1} << (v & 63);
    uint64_t& w = words_[v >> 6];
    if (!concurrent_) {
      const uint64_t old = w;
      if (old & bit) return false;
      if (old == 0) dirty_.push_back(v >> 6);  // listed before it is set, as in hop_store
      w = old | bit;
      return true;
    }
    const uint64_t old = std::atomic_ref<uint64_t>(w).fetch_or(bit, std::memory_order_relaxed);
    if (old & bit) return false;
    if (old == 0) note_word(v >> 6);
    return true;
  }
  // Asks for v's word ahead of a test; nothing while the set is still a short list.
  void prefetch(uint32_t v) const noexcept {
    if (words_ && v < n_) __builtin_prefetch(words_ + (v >> 6), 1);
  }
  // Before a level that may add up to `inserts` ids: whether many workers insert at once (then
  // the set is dense).
  void prepare(bool concurrent, uint64_t inserts);
  // Takes the bit set and moves the listed ids into it. Throws std::bad_alloc, or vorn_exception
  // S_OUT_OF_MEMORY (68) from the view.
  void make_dense();
  // Empties the set, at the cost of the words set.
  void reset();

 private:
  static constexpr size_t kFew = 32;  // ids the list holds before the set turns dense

  void check(uint32_t v) const {
    if (v >= n_) throw_out_of_range(v);
  }
  [[noreturn]] void throw_out_of_range(uint32_t v) const;
  // While there is no bit set: 1 when v joined the short list, 0 when it was there, -1 when the
  // list was full and the set turned dense (v not yet added).
  [[gnu::noinline]] int insert_listed(uint32_t v) {
    if (std::find(few_.begin(), few_.end(), v) != few_.end()) return 0;
    if (few_.size() < kFew) {
      few_.push_back(v);
      return 1;
    }
    make_dense();
    return -1;
  }
  // Lists a word set during a concurrent level; when the listing fails, the next reset clears every
  // word instead.
  [[gnu::noinline]] void note_word(uint32_t word) { dirty_by_workers_.push_or_mark_lost(word, unlisted_); }

  const adjacency_view* view_ = nullptr;
  uint32_t n_;
  uint64_t* words_ = nullptr;
  std::vector<uint32_t> few_;  // the ids, while there is no bit set
  bool concurrent_ = false;
  bool unlisted_ = false;                // a word was set that no list holds
  std::vector<uint32_t> dirty_;          // words set by one worker
  detail::worker_ids dirty_by_workers_;  // words set during concurrent levels
};

// ---------------------------------------------------------------------------------------------
// The items a search reached, level by level

template <class Item>
struct reach_lists {
  item_list<Item> items;
  std::vector<size_t> begin{0};  // level h: items[begin[h], begin[h + 1])
  // Per closed level: whether the search that built it listed its items ascending by node id (a
  // level built bottom-up does), so that a reader may merge levels instead of sorting them. Kept by
  // close_level, which drops the flags of levels no longer in begin (a list emptied by
  // begin.assign(1, 0) and filled again).
  std::vector<bool> in_id_order;

  size_t levels() const noexcept { return begin.size() - 1; }  // complete levels, seeds included
  size_t level_size(size_t h) const noexcept { return h + 1 < begin.size() ? begin[h + 1] - begin[h] : 0; }
  const Item* level(size_t h) const noexcept { return items.data() + begin[h]; }
  // Closes the items after the last complete level as the next level; ascending: they come in
  // ascending node order (false: no order known).
  void close_level(bool ascending = false) {
    in_id_order.resize(begin.size() - 1);
    in_id_order.push_back(ascending);
    begin.push_back(items.size());
  }
  // Whether level h is known to list its items ascending by node id.
  bool ascending(size_t h) const noexcept { return h + 1 < begin.size() && h < in_id_order.size() && in_id_order[h]; }
};

namespace detail {

// A frontier node: its place in the items, its id and its entry ranges on the sides the level
// walks (read from the offsets once, when the frontier is built; empty for a side not walked and
// for an id past the view).
struct frontier_node {
  size_t place;
  uint32_t node;
  uint64_t out_first, out_count;
  uint64_t in_first, in_count;
};

template <class Policy>
concept prefetching_policy = requires(const Policy& p, adjacency_side s, uint64_t e) {
  p.prefetch(s, e);
};

template <class Policy>
concept buffering_policy = requires(Policy& p) {
  p.level_buffers();
};

template <class Policy>
concept pulling_policy = requires(Policy& p, const Policy& c, uint32_t x, adjacency_side s, uint64_t e, size_t from,
                                  uint32_t other) {
  { p.marks() } -> std::same_as<hop_store&>;
  { c.pulls() } -> std::convertible_to<bool>;
  { c.accepts(x, s, e) } -> std::convertible_to<bool>;
  { c.pulled(x, from, s, e, other) } -> std::same_as<typename Policy::item>;
};

template <class Policy>
concept keeping_policy = pulling_policy<Policy> && requires(const Policy& c, uint32_t x, adjacency_side s, uint64_t e,
                                                            size_t from, uint32_t kept, uint32_t other) {
  c.ask_keep(s, e);
  { c.keep(s, e) } -> std::convertible_to<uint32_t>;
  { c.pulled_kept(x, from, s, kept, other) } -> std::same_as<typename Policy::item>;
};

// Defined with the direction-optimising levels below.
template <class Item>
struct pull_state;
template <class Policy>
bool pull_level(const adjacency_view& v, int dir, uint32_t level, Policy& pol,
                reach_lists<typename Policy::item>& lists, pull_state<typename Policy::item>& st);
template <class Policy>
void direction_optimising_search(const adjacency_view& v, int dir, uint32_t max_level, Policy& pol,
                                 reach_lists<typename Policy::item>& lists);

// Asks for the cache line at p, for reading. Unlike __builtin_prefetch, which GCC 12 at -O3 drops
// from some lambdas that do nothing else once they are inlined (checked in the object code of the
// top-down walks), the instruction always stays. Never faults, whatever p is.
inline void ask_for(const void* p) noexcept {
#if defined(__x86_64__) || defined(__i386__)
  asm volatile("prefetcht0 %0" : : "m"(*static_cast<const char*>(p)));
#else
  __builtin_prefetch(p);
#endif
}

// How many entries ahead of its step a walk prefetches (enough misses in flight to cover a memory
// latency at a few nanoseconds per step).
inline constexpr uint64_t kPrefetchAhead = 16;
// How many frontier nodes ahead of the prefetching a walk asks for the first entries of the rows.
inline constexpr size_t kRowsAhead = 8;

// Steps entries [a, b) of one side, numbered from `first`, prefetching kPrefetchAhead ahead (and
// asking `ask` for what the level itself reads at an entry, as far ahead).
template <class Policy, class Emit, class Ask>
inline void step_range(Policy& pol, uint32_t level, size_t from, uint32_t u, adjacency_side side, uint64_t first,
                       uint64_t a, uint64_t b, Emit& emit, Ask& ask) {
  for (uint64_t k = a, e = std::min(b, a + kPrefetchAhead); k < e; ++k) {
    pol.prefetch(side, first + k);
    ask(side, first + k);
  }
  for (uint64_t k = a; k < b; ++k) {
    if (k + kPrefetchAhead < b) {
      pol.prefetch(side, first + k + kPrefetchAhead);
      ask(side, first + k + kPrefetchAhead);
    }
    pol.step(level, from, u, side, first + k, emit);
  }
}
// What a level that reads nothing of its own at an entry asks for.
inline constexpr auto ask_nothing = [](adjacency_side, uint64_t) noexcept {};

// A claim offered by entry number `mine` (counted from 1) of an ordered level to the node whose
// slot this is: the slot keeps the smallest number offered. Returns false when a smaller one is
// there already (the entry has lost).
inline bool offer_claim(uint32_t* slot, uint32_t mine) noexcept {
  std::atomic_ref<uint32_t> held(*slot);
  uint32_t now = held.load(std::memory_order_relaxed);
  while (now == 0 || mine < now)
    if (held.compare_exchange_weak(now, mine, std::memory_order_relaxed)) return true;
  return false;
}

// Ordered levels number their entries in 32 bits, 0 kept for "no offer".
inline constexpr uint64_t kOrderedEntries = uint64_t{0xFFFFFFFF};
// Entries per block of an ordered level, at the least (a few blocks per worker above that).
inline constexpr uint64_t kOrderedBlock = 256;

// A parallel level of a policy whose step claims the entry's other end in its marks, with the level
// as value, and emits one item for it exactly when the claim succeeds (pulling_policy), built so
// that it holds what the serial level holds, in the same order: every node goes to the first entry
// that reaches it in the serial order (the frontier's order, then row order), and the items come
// in that order. A plain parallel level would let whichever worker claims first keep a node that
// two entries reach (two parallel edges of one hub, with different rel ids) and list the level in
// the order the workers finish.
//
// The level's entries are cut into blocks of consecutive entries. First every block walks its
// entries with the claims deferred (marks.defer_claims): a step sees the earlier levels only, and
// an item it emits offers its number (the block's first entry plus the items the block kept before
// it: increasing in the serial order, since a step emits at most one item) to the item's node in a
// borrowed array, which keeps the smallest number offered; an item that meets a smaller one is
// dropped at once. Then every block keeps the items whose number the node still holds, claims
// their nodes and clears the numbers; the blocks' counts give each its place, and the level is
// written in block order. The array goes back to the view's pool all zero, as it came.
template <class Policy, class Item, class Walk>
void expand_in_order(const adjacency_view& v, uint64_t work, uint32_t level, hop_store& marks, item_list<Item>& items,
                     const Walk& walk) {
  const uint32_t n = v.node_count();
  const uint64_t blocks = std::clamp<uint64_t>(work / kOrderedBlock, 1, uint64_t(search_tuning::workers()) * 4);
  const auto first_of = [&](uint64_t k) { return work * k / blocks; };
  borrowed_zeroed offered(v);
  // The second pass hands each block to the worker that walked it, whose cache holds its items
  // and the lines its claims touch.
  tbb::affinity_partitioner same_workers;
  uint32_t* const offers = offered.take();
  std::vector<std::vector<Item>> parts(blocks);
  // The slot an item of the entry would offer to, asked for with what the step reads (a random
  // line of a node-sized array; on it, a locked instruction would wait out the miss).
  const auto ask_offer = [&](adjacency_side s, uint64_t e) { ask_for(offers + v.others(s)[e]); };
  {
    struct deferred_scope {
      hop_store& m;
      ~deferred_scope() { m.defer_claims(false); }
    } deferred{marks};
    marks.defer_claims(true);
    tbb::parallel_for(tbb::blocked_range<uint64_t>(0, blocks, 1), [&](const tbb::blocked_range<uint64_t>& r) {
      for (uint64_t k = r.begin(); k != r.end(); ++k) {
        std::vector<Item>& out = parts[k];
        const uint64_t lo = first_of(k);
        walk(
            lo, first_of(k + 1),
            [&](const Item& it) {
              const uint32_t w = Policy::node(it);
              if (w < n && offer_claim(offers + w, static_cast<uint32_t>(lo + out.size() + 1))) out.push_back(it);
            },
            ask_offer);
      }
    }, same_workers);
  }
  std::vector<size_t> at(blocks + 1, 0);
  tbb::parallel_for(tbb::blocked_range<uint64_t>(0, blocks, 1), [&](const tbb::blocked_range<uint64_t>& r) {
    for (uint64_t k = r.begin(); k != r.end(); ++k) {
      std::vector<Item>& out = parts[k];
      const uint64_t lo = first_of(k);
      size_t kept = 0;
      for (size_t i = 0; i < out.size(); ++i) {
        if (i + kPrefetchAhead < out.size()) __builtin_prefetch(offers + Policy::node(out[i + kPrefetchAhead]));
        const uint32_t w = Policy::node(out[i]);
        std::atomic_ref<uint32_t> held(offers[w]);
        if (held.load(std::memory_order_relaxed) != lo + i + 1) continue;
        held.store(0, std::memory_order_relaxed);
        // The only claim of w at this level: it holds 0 (the step saw 0 and nothing claimed since).
        if (marks.claim(w, level) == 0) out[kept++] = out[i];
      }
      out.erase(out.begin() + static_cast<std::ptrdiff_t>(kept), out.end());
      at[k + 1] = kept;
    }
  }, same_workers);
  offered.clean();
  at[0] = items.size();
  for (uint64_t k = 0; k < blocks; ++k) at[k + 1] += at[k];
  items.resize(at[blocks]);
  for (uint64_t k = 0; k < blocks; ++k) std::copy(parts[k].begin(), parts[k].end(), items.begin() + at[k]);
}

// Whether a parallel level of `work` entries runs as an ordered level (expand_in_order): for a
// policy that can pull, once its marks are ready for many workers.
template <class Policy>
bool ordered_level(Policy& pol, uint64_t work) {
  if constexpr (pulling_policy<Policy>) {
    const hop_store& marks = pol.marks();
    return marks.dense() && marks.concurrent() && work < kOrderedEntries;
  } else {
    return false;
  }
}

// Expands a level over the sides in `sides` (one side, or both when the policy takes them
// together), appending what the steps emit to items (which the walk never reads: the frontier
// carries the node ids). A frontier node's entries are its out range, then its in range; with
// in_turn (both sides, for an ordered level only: see ordered_level), every node's out range comes
// first and then every node's in range, the order two serial levels of one side each walk them in.
//
// The walk takes the rows in frontier order, each in a loop of its own, and asks for the first
// line of the row kRowsAhead frontier nodes ahead (the offsets were read when the frontier was
// built, so a row start is the only miss a node costs before its entries). A policy that
// prefetches has the hop store entry of each other end asked for kPrefetchAhead entries ahead.
template <class Policy, class Item>
void expand_level(const adjacency_view& v, const std::vector<frontier_node>& frontier, bool out_side, bool in_side,
                  bool in_turn, uint32_t level, bool parallel, Policy& pol, item_list<Item>& items) {
  const size_t f = frontier.size();
  // The walk's rows: row p is frontier node p's ranges, or with in_turn, rows [0, f) the out ranges
  // and rows [f, 2f) the in ranges.
  const size_t rows = in_turn ? 2 * f : f;
  const auto node_of = [&](size_t p) -> const frontier_node& { return frontier[p < f ? p : p - f]; };
  const auto outs = [&](size_t p) { return out_side && !(in_turn && p >= f) ? node_of(p).out_count : uint64_t{0}; };
  const auto ins = [&](size_t p) { return in_side && !(in_turn && p < f) ? node_of(p).in_count : uint64_t{0}; };
  std::vector<uint64_t> prefix(rows + 1, 0);
  for (size_t p = 0; p < rows; ++p) prefix[p + 1] = prefix[p] + outs(p) + ins(p);
  const uint64_t work = prefix[rows];
  if (work == 0) return;
  const uint32_t* const out_others = v.others(side_out);
  const uint32_t* const in_others = v.others(side_in);
  const auto fetch_rows = [&](size_t p) {
    if (p >= rows) return;
    const frontier_node& x = node_of(p);
    if (outs(p) != 0) ask_for(out_others + x.out_first);
    if (ins(p) != 0) ask_for(in_others + x.in_first);
  };
  // Entries [lo, hi) of the level, in frontier order.
  const auto walk = [&](uint64_t lo, uint64_t hi, auto&& emit, auto&& ask) {
    const size_t p0 = static_cast<size_t>(std::upper_bound(prefix.begin(), prefix.end(), lo) - prefix.begin()) - 1;
    for (size_t r = 0; r < kRowsAhead; ++r) fetch_rows(p0 + r);
    uint64_t k = lo - prefix[p0], left = hi - lo;
    for (size_t p = p0; left != 0; ++p, k = 0) {
      const frontier_node& x = node_of(p);
      fetch_rows(p + kRowsAhead);
      const uint64_t n_out = outs(p);
      const uint64_t stop = std::min(prefix[p + 1] - prefix[p], k + left);
      left -= stop - k;
      if constexpr (prefetching_policy<Policy>) {
        // Each row's entries with the prefetch kPrefetchAhead entries ahead inside the row.
        if (k < n_out)
          step_range(pol, level, x.place, x.node, side_out, x.out_first, k, std::min(stop, n_out), emit, ask);
        if (stop > n_out)
          step_range(pol, level, x.place, x.node, side_in, x.in_first - n_out, std::max(k, n_out), stop, emit, ask);
      } else {
        // Nothing to prefetch per entry: each row in one tight loop, the rows ahead on their way.
        for (; k < std::min(stop, n_out); ++k) pol.step(level, x.place, x.node, side_out, x.out_first + k, emit);
        for (; k < stop; ++k) pol.step(level, x.place, x.node, side_in, x.in_first + (k - n_out), emit);
      }
    }
  };
  if (!parallel) {
    if (items.capacity() < items.size() + work) items.reserve(std::max(items.size() + work, 2 * items.capacity()));
    walk(0, work, [&](const Item& it) { items.push_back(it); }, ask_nothing);
    return;
  }
  if constexpr (pulling_policy<Policy>) {
    if (ordered_level(pol, work)) {
      expand_in_order<Policy>(v, work, level, pol.marks(), items, walk);
      return;
    }
  }
  const auto expand = [&](auto& local) {
    for (auto& part : local) part.clear();
    const uint64_t grain = std::max<uint64_t>(512, work / 128);
    tbb::parallel_for(tbb::blocked_range<uint64_t>(0, work, grain), [&](const tbb::blocked_range<uint64_t>& r) {
      std::vector<Item>& mine = local.local();
      walk(r.begin(), r.end(), [&](const Item& it) { mine.push_back(it); }, ask_nothing);
    });
    size_t total = items.size();
    for (const auto& part : local) total += part.size();
    items.reserve(total);
    for (auto& part : local) {
      items.insert(items.end(), part.begin(), part.end());
      part.clear();
    }
  };
  if constexpr (buffering_policy<Policy>) {
    expand(pol.level_buffers());
  } else {
    tbb::enumerable_thread_specific<std::vector<Item>> local;
    expand(local);
  }
}

}  // namespace detail

// Builds one more level: expands the advancing items of the last complete level of lists (level 0,
// the seeds, when only they are there) and closes the new level, numbered `level` for the policy's
// step and go_on. Returns whether the new level holds an advancing item (a frontier to go on
// from); the policy's go_on is not called. Bidirectional searches step each side with this, one
// level at a time; level_search runs it in a loop.
template <class Policy>
bool level_search_step(const adjacency_view& v, int dir, uint32_t level, Policy& pol,
                       reach_lists<typename Policy::item>& lists) {
  if (lists.begin.size() == 1) lists.close_level();
  std::vector<detail::frontier_node> frontier;
  for (size_t i = lists.begin[lists.levels() - 1]; i < lists.items.size(); ++i)
    if (Policy::advances(lists.items[i])) frontier.push_back({i, Policy::node(lists.items[i]), 0, 0, 0, 0});
  const size_t base = lists.items.size();
  if (!frontier.empty()) {
    uint64_t work = 0;
    const bool out_walked = walks(dir, side_out), in_walked = walks(dir, side_in);
    constexpr size_t ahead = 16;  // frontier nodes whose offsets are on their way
    const auto fetch_offsets = [&](uint32_t u) {
      if (u >= v.node_count()) return;
      if (out_walked) detail::ask_for(v.offsets(side_out) + u);
      if (in_walked) detail::ask_for(v.offsets(side_in) + u);
    };
    for (size_t i = 0; i < std::min(ahead, frontier.size()); ++i) fetch_offsets(frontier[i].node);
    for (size_t i = 0; i < frontier.size(); ++i) {
      if (i + ahead < frontier.size()) fetch_offsets(frontier[i + ahead].node);
      detail::frontier_node& x = frontier[i];
      if (x.node >= v.node_count()) continue;
      if (out_walked) {
        x.out_first = v.begin(side_out, x.node);
        x.out_count = v.end(side_out, x.node) - x.out_first;
        work += x.out_count;
      }
      if (in_walked) {
        x.in_first = v.begin(side_in, x.node);
        x.in_count = v.end(side_in, x.node) - x.in_first;
        work += x.in_count;
      }
    }
    // With one worker allowed, a parallel level would only pay for atomic claims and joins. A level
    // of a policy that can pull runs in parallel in the serial order (expand_in_order), from fewer
    // entries (search_tuning::ordered_work).
    const uint64_t least = detail::pulling_policy<Policy> ? search_tuning::ordered() : search_tuning::work();
    const bool parallel = work >= least && search_tuning::workers() > 1;
    pol.before_level(parallel, work);
    if (dir == 2 && pol.sides_together()) {
      detail::expand_level(v, frontier, true, true, false, level, parallel, pol, lists.items);
    } else if (dir == 2 && parallel && detail::ordered_level(pol, work)) {
      // Both sides in one ordered level: the workers are woken once, and the out entries still
      // come first.
      detail::expand_level(v, frontier, true, true, true, level, parallel, pol, lists.items);
    } else {
      for (adjacency_side side : {side_out, side_in})
        if (walks(dir, side))
          detail::expand_level(v, frontier, side == side_out, side == side_in, false, level, parallel, pol,
                               lists.items);
    }
  }
  lists.close_level();
  for (size_t i = base; i < lists.items.size(); ++i)
    if (Policy::advances(lists.items[i])) return true;
  return false;
}

// Runs the search from the items already in lists (level 0: the seeds, each advancing as the
// policy says) until max_level levels are built, a level adds no advancing item, or the policy
// stops it. dir is a SearchDirectionType value. A policy that can pull (pulling_policy) and
// allows it now has its large levels built bottom-up.
template <class Policy>
void level_search(const adjacency_view& v, int dir, uint32_t max_level, Policy& pol,
                  reach_lists<typename Policy::item>& lists) {
  if (lists.begin.size() == 1) lists.close_level();
  bool any = false;
  for (size_t i = lists.begin[lists.levels() - 1]; i < lists.items.size() && !any; ++i)
    any = Policy::advances(lists.items[i]);
  if (!any) return;
  if constexpr (detail::pulling_policy<Policy>) {
    if (pol.pulls()) {
      detail::direction_optimising_search(v, dir, max_level, pol, lists);
      return;
    }
  }
  for (uint32_t level = 1; level <= max_level; ++level) {
    const bool more = level_search_step(v, dir, level, pol, lists);
    if (!pol.go_on(level, lists) || !more) break;
  }
}

// ---------------------------------------------------------------------------------------------
// Two more ways to build levels, for searches whose step decides nothing but whether a node is new
// (no condition, no parent entry to keep, claims that all write one value)

// The side opposite s: where the entries that reach a node from the other end are listed.
inline adjacency_side opposite(adjacency_side s) noexcept { return s == side_out ? side_in : side_out; }

// ---- Bottom-up levels ----------------------------------------------------------------------------
//
// Once a frontier holds a good part of the graph's entries, expanding it top-down reads most of
// them only to find their other ends already reached. Built bottom-up instead, every node not yet
// marked looks through its rows on the other side for an entry from a node of the level before and
// joins the level at the first one: most nodes meet one within a few of their entries, so the level
// reads far fewer entries, and each node is written by the one worker that looks at it (no claim
// is contested). It claims the same nodes as a top-down level (a node joins when any entry from the
// level before reaches it), for a search whose marks are levels in a hop_store and whose steps test
// no condition (a condition would have to be tested from the frontier's side, whose rows hold the
// edge records). This is the switch of the direction-optimising breadth-first search.
struct bottom_up {
  // Go bottom-up when the frontier's entries exceed the entries not yet explored divided by kAlpha,
  // and (plain levels, the first-k search) the frontier holds more than the node count divided by
  // kBeta (a smaller frontier is cheaper to expand); back top-down once it holds fewer.
  static constexpr uint64_t kAlpha = 15;
  static constexpr uint64_t kBeta = 64;

  // Entries of the frontier's nodes f[0, n) on the sides direction dir walks.
  static uint64_t frontier_entries(const adjacency_view& v, int dir, const uint32_t* f, size_t n) {
    uint64_t sum = 0;
    constexpr size_t ahead = 16;
    const bool out = walks(dir, side_out), in = walks(dir, side_in);
    for (size_t i = 0; i < n; ++i) {
      if (i + ahead < n && f[i + ahead] < v.node_count()) {
        if (out) __builtin_prefetch(v.offsets(side_out) + f[i + ahead]);
        if (in) __builtin_prefetch(v.offsets(side_in) + f[i + ahead]);
      }
      if (f[i] >= v.node_count()) continue;
      if (out) sum += v.degree(side_out, f[i]);
      if (in) sum += v.degree(side_in, f[i]);
    }
    return sum;
  }

  // Builds level `level` (at least 2; marks hold the earlier levels, each node at its level) into
  // lists, in id order, and marks its nodes. A node for which skip(id) holds never joins; an entry
  // from a node to itself does not count. Returns whether the level holds a node.
  template <class Skip>
  static bool build(const adjacency_view& v, int dir, hop_store& marks, uint32_t level, reach_lists<uint32_t>& lists,
                    Skip&& skip);
};

// Runs body(lo, hi) over [0, n): in parallel blocks when n reaches search_tuning::scan(), else on
// the calling thread.
template <class Body>
void for_range(uint64_t n, Body&& body) {
  if (n == 0) return;
  if (n < search_tuning::scan()) {
    body(uint64_t{0}, n);
    return;
  }
  tbb::parallel_for(tbb::blocked_range<uint64_t>(0, n, 1024),
                    [&](const tbb::blocked_range<uint64_t>& r) { body(r.begin(), r.end()); });
}

// Appends to out, in index order, what body(i, found) appends for every i of [0, n): blocks run
// in parallel when n is large and their results are joined in index order; on the calling thread
// body appends to out itself.
template <class Vec, class Body>
void gather_range_into(Vec& out, uint64_t n, Body&& body) {
  if (n == 0) return;
  if (n < search_tuning::scan()) {
    for (uint64_t i = 0; i < n; ++i) body(i, out);
    return;
  }
  const uint64_t block = 4096;
  const uint64_t blocks = (n + block - 1) / block;
  std::vector<Vec> parts(blocks);  // of out's type, so that body sees one type
  tbb::parallel_for(tbb::blocked_range<uint64_t>(0, blocks, 1), [&](const tbb::blocked_range<uint64_t>& r) {
    for (uint64_t b = r.begin(); b != r.end(); ++b)
      for (uint64_t i = b * block, e = std::min(n, i + block); i < e; ++i) body(i, parts[b]);
  });
  // Each block's place after a prefix sum of their sizes, then every block copied at once.
  std::vector<size_t> at(blocks + 1);
  at[0] = out.size();
  for (uint64_t b = 0; b < blocks; ++b) at[b + 1] = at[b] + parts[b].size();
  out.resize(at[blocks]);
  tbb::parallel_for(tbb::blocked_range<uint64_t>(0, blocks, 1), [&](const tbb::blocked_range<uint64_t>& r) {
    for (uint64_t b = r.begin(); b != r.end(); ++b) std::copy(parts[b].begin(), parts[b].end(), out.begin() + at[b]);
  });
}

// The same into a new vector.
template <class T, class Body>
std::vector<T> gather_range(uint64_t n, Body&& body) {
  std::vector<T> out;
  gather_range_into(out, n, std::forward<Body>(body));
  return out;
}

// ---- Plain levels --------------------------------------------------------------------------------
//
// With nothing to test but "reached before?", a level needs neither the edge records nor a
// policy's step: it walks one array of other ends per node (the view's merged rows in direction 2,
// the side's own row in 0 and 1) and claims in a reach_set. Same levels, same items, same serial
// order as the policy search with both sides taken together (out range, then in range, per node).
//
// A parallel level runs in two passes. First the frontier's entries, cut into a few large blocks,
// are walked by tasks that only read the bit set (it holds the earlier levels and does not change
// meanwhile): each block lists, in order, the other ends not reached before, with the place of the
// node whose row names them. Then one pass over the blocks' lists, in block order, claims them
// with plain stores. The walk, where the rows' cache misses are, runs on every worker without a
// locked instruction in it, and the level comes out in the serial order: any number of workers
// gives the same items. A search that may build levels bottom-up (plain_level_search) runs its
// top-down levels on the calling thread.

// One array of other ends per node: row u is others[offsets[u]] .. others[offsets[u + 1]].
struct plain_rows {
  const uint64_t* offsets = nullptr;
  const uint32_t* others = nullptr;
};

// The rows direction dir walks; empty (no offsets) when the view cannot give them (merged rows
// refused by the allocation tracker) or dir walks nothing.
inline plain_rows plain_rows_for(const adjacency_view& v, int dir) {
  if (dir == 2) {
    const adjacency_view::merged_rows m = v.both_sides();
    return {m.offsets, m.others};
  }
  if (dir == side_out || dir == side_in) {
    const adjacency_side s = static_cast<adjacency_side>(dir);
    return {v.offsets(s), v.others(s)};
  }
  return {};
}

namespace detail {

// How far ahead of the walk the offsets and the row starts of frontier nodes are asked for.
inline constexpr size_t kPlainOffsetsAhead = 16;
// How many entries ahead the bit set's word of an other end is asked for.
inline constexpr size_t kPlainBitsAhead = 16;

// Walks entries [lo, hi) of a level (numbered over the frontier's rows in order; row p spans
// [prefix[p], prefix[p + 1])), appending an item {other end, place of its row's node} to out for
// each other end that is new. Claim: claim it (serial level); otherwise list every end not reached
// before (the first pass of a parallel level).
template <bool Claim, class Items>
void walk_plain(const plain_rows& rows, const std::vector<uint64_t>& first, const std::vector<uint64_t>& prefix,
                size_t base, uint64_t lo, uint64_t hi, reach_set& reached, Items& out) {
  using Item = typename Items::value_type;
  if (lo >= hi) return;
  const bool bits = reached.dense();  // a short list (a level of few entries) stays one to the end
  const size_t f = first.size();
  size_t p = static_cast<size_t>(std::upper_bound(prefix.begin(), prefix.end(), lo) - prefix.begin()) - 1;
  for (size_t r = p; r < std::min(f, p + kRowsAhead); ++r) __builtin_prefetch(rows.others + first[r]);
  uint64_t k = lo - prefix[p];
  for (uint64_t left = hi - lo; left != 0; ++p, k = 0) {
    if (p + kRowsAhead < f) __builtin_prefetch(rows.others + first[p + kRowsAhead]);
    const uint64_t stop = std::min(prefix[p + 1] - prefix[p], k + left);
    left -= stop - k;
    const uint32_t* row = rows.others + first[p];
    const uint32_t from = static_cast<uint32_t>(base + p);
    for (; k < stop; ++k) {
      // The bit set outgrows the cache a large level streams through: its word a few entries ahead.
      if (bits && k + kPlainBitsAhead < stop) reached.prefetch(row[k + kPlainBitsAhead]);
      const uint32_t w = row[k];
      if (Claim ? reached.insert(w) : !reached.contains(w)) out.push_back(Item{w, from});
    }
  }
}

// Entries of the rows of the f nodes at items (ids past n have none).
template <class Item>
uint64_t plain_entries(const plain_rows& rows, uint32_t n, const Item* items, size_t f) {
  uint64_t sum = 0;
  for (size_t i = 0; i < f; ++i) {
    if (i + kPlainOffsetsAhead < f && items[i + kPlainOffsetsAhead].node < n)
      __builtin_prefetch(rows.offsets + items[i + kPlainOffsetsAhead].node);
    const uint32_t u = items[i].node;
    if (u < n) sum += rows.offsets[u + 1] - rows.offsets[u];
  }
  return sum;
}

// Builds the next level of a plain search bottom-up: the level before is lists.items[b, end).
// Every node not reached reads its back row up to the first node of that level, in parallel blocks
// when there are many nodes; the nodes found join in id order, each with that node's place as its
// from, and are added to reached after the scan (which reads the earlier levels unchanged).
// frontier_bits and places are the search's, sized on first use and left clear of the level.
template <class Item>
void pull_plain_level(const plain_rows& back, uint32_t n, size_t b, reach_set& reached, reach_lists<Item>& lists,
                      std::vector<uint64_t>& frontier_bits, std::vector<uint32_t>& places) {
  if (frontier_bits.empty()) frontier_bits.assign((size_t{n} + 63) / 64, 0);
  if (places.empty()) places.assign(n, 0);
  const size_t e = lists.items.size();
  for (size_t i = b; i < e; ++i) {
    const uint32_t u = lists.items[i].node;
    if (u >= n) continue;
    frontier_bits[u >> 6] |= uint64_t{1} << (u & 63);
    places[u] = static_cast<uint32_t>(i);
  }
  const uint64_t* bits = frontier_bits.data();
  // A node is tested and added only by the worker that looks at it (the level before is read from
  // the bits): it is added as soon as it is found.
  reached.prepare(n >= search_tuning::scan(), n);
  gather_range_into(lists.items, n, [&](uint64_t i, item_list<Item>& out) {
    const uint32_t x = static_cast<uint32_t>(i);
    if (reached.contains(x)) return;
    const uint32_t* row = back.others + back.offsets[x];
    for (uint64_t k = 0, d = back.offsets[x + 1] - back.offsets[x]; k < d; ++k) {
      const uint32_t w = row[k];
      if (w < n && (bits[w >> 6] >> (w & 63) & 1)) {
        (void)reached.insert(x);
        out.push_back(Item{x, places[w]});
        return;
      }
    }
  });
  for (size_t i = b; i < e; ++i) {
    const uint32_t u = lists.items[i].node;
    if (u < n) frontier_bits[u >> 6] = 0;
  }
  lists.close_level(true);  // gathered in id order
}

}  // namespace detail

// Runs a plain search from the items already in lists (level 0, every one advancing; reached
// holds them) until max_level levels are built, a level is empty, or, with limit > 0, the levels
// after 0 hold limit items or more. Item is an aggregate {node, from}: the node reached and the
// place, in lists.items, of the node whose row named it. Ids past the rows' node_count have empty
// rows.
//
// back: the rows of the opposite direction (the same merged rows in direction 2), or empty. With
// them, a search without a limit builds its large levels bottom-up, as the direction-optimising
// levels below do: once the frontier's entries outweigh the entries not yet walked
// (bottom_up::kAlpha) and the frontier holds more than node_count / bottom_up::kBeta nodes, every
// node not yet reached reads its back row up to the first node of the frontier, which becomes its
// `from`. The last level (max_level) goes bottom-up only when the frontier's entries outweigh all
// the entries not yet walked: the nodes it leaves out read their whole rows, for no level after it.
// A bottom-up level lists its nodes in id order (the same on any number of workers); a level
// built top-down keeps the serial order. A search with a limit, or on rows of fewer entries than
// search_tuning::work(), stays top-down (the limit cuts the last level in the serial order).
template <class Item>
void plain_level_search(const plain_rows& rows, const plain_rows& back, uint32_t node_count, uint32_t max_level,
                        uint64_t limit, reach_set& reached, reach_lists<Item>& lists) {
  using detail::kPlainBitsAhead;
  using detail::kPlainOffsetsAhead;
  const uint32_t n = node_count;
  std::vector<uint64_t> first, prefix;
  std::vector<std::vector<Item>> parts;
  uint64_t total = 0;
  // Bottom-up: the entries of all rows, those of the frontiers so far, and the frontier as bits
  // and places (set up by the first bottom-up level).
  const uint64_t all = rows.offsets && n != 0 ? rows.offsets[n] : 0;
  const bool may_pull = back.offsets && limit == 0 && all >= search_tuning::work();
  uint64_t explored = 0;
  size_t last = 0;
  bool up = false;
  std::vector<uint64_t> frontier_bits;
  std::vector<uint32_t> places;
  if (lists.begin.size() == 1) lists.close_level();
  for (uint32_t level = 1; level <= max_level; ++level) {
    const size_t b = lists.begin[level - 1], e = lists.items.size();
    const size_t f = e - b;
    if (f == 0) break;
    // The last level is weighed apart (below): its nodes are not expanded, so a bottom-up scan
    // reads the whole row of every node it leaves out, and no later level repays that.
    const bool final_level = level == max_level;
    if (may_pull && up) up = f * bottom_up::kBeta >= n || f >= last;
    last = f;
    if (up && !final_level) {
      explored += detail::plain_entries(rows, n, lists.items.data() + b, f);
      detail::pull_plain_level(back, n, b, reached, lists, frontier_bits, places);
      continue;
    }
    // The frontier's rows: where each starts and how many entries precede it in the level.
    first.resize(f);
    prefix.resize(f + 1);
    prefix[0] = 0;
    for (size_t i = 0; i < std::min(f, kPlainOffsetsAhead); ++i)
      if (lists.items[b + i].node < n) __builtin_prefetch(rows.offsets + lists.items[b + i].node);
    for (size_t i = 0; i < f; ++i) {
      if (i + kPlainOffsetsAhead < f && lists.items[b + i + kPlainOffsetsAhead].node < n)
        __builtin_prefetch(rows.offsets + lists.items[b + i + kPlainOffsetsAhead].node);
      const uint32_t u = lists.items[b + i].node;
      const uint64_t a = u < n ? rows.offsets[u] : 0, z = u < n ? rows.offsets[u + 1] : 0;
      first[i] = a;
      prefix[i + 1] = prefix[i] + (z - a);
    }
    const uint64_t work = prefix[f];
    explored += work;
    const uint64_t unexplored = all > explored ? all - explored : 0;
    // Bottom-up reads at most the unexplored rows, and a node test per id; a level before the last
    // stops early in most of them (kAlpha), the last level only in those of the nodes that join.
    if (may_pull && level >= 2 && f * bottom_up::kBeta > n &&
        (final_level ? work > unexplored + n : work * bottom_up::kAlpha > unexplored)) {
      up = true;
      detail::pull_plain_level(back, n, b, reached, lists, frontier_bits, places);
      continue;
    }
    // With bottom-up levels at hand, a level still built top-down has a frontier small against what
    // is left (or is the last level): most of its entries name a node not reached before, so the
    // ordered claim pass of a parallel level costs about what the walk it splits saves. It runs on
    // the calling thread; the large levels run bottom-up on every worker.
    const int workers = search_tuning::workers();
    const bool parallel = !may_pull && work >= search_tuning::work() && workers > 1;
    reached.prepare(false, work);
    if (!parallel) {
      lists.items.reserve(lists.items.size() + work);
      detail::walk_plain<true>(rows, first, prefix, b, 0, work, reached, lists.items);
    } else {
      // A few blocks per worker: enough to even out hubs, few enough that joining costs nothing.
      const uint64_t blocks = std::clamp<uint64_t>(work / 2048, 1, static_cast<uint64_t>(workers) * 4);
      if (parts.size() < blocks) parts.resize(blocks);
      tbb::parallel_for(tbb::blocked_range<uint64_t>(0, blocks, 1), [&](const tbb::blocked_range<uint64_t>& br) {
        for (uint64_t k = br.begin(); k != br.end(); ++k) {
          std::vector<Item>& out = parts[k];
          out.clear();
          out.reserve(work * (k + 1) / blocks - work * k / blocks);  // one allocation: at most an item per entry
          detail::walk_plain<false>(rows, first, prefix, b, work * k / blocks, work * (k + 1) / blocks, reached, out);
        }
      });
      size_t listed = 0;
      for (uint64_t k = 0; k < blocks; ++k) listed += parts[k].size();
      lists.items.reserve(lists.items.size() + listed);
      const bool bits = reached.dense();  // as in walk_plain
      for (uint64_t k = 0; k < blocks; ++k) {
        const std::vector<Item>& part = parts[k];
        for (size_t i = 0; i < part.size(); ++i) {
          if (bits && i + kPlainBitsAhead < part.size()) reached.prefetch(part[i + kPlainBitsAhead].node);
          if (reached.insert(part[i].node)) lists.items.push_back(part[i]);
        }
      }
    }
    lists.close_level();
    if (limit > 0 && (total += lists.level_size(level)) >= limit) break;
  }
}

template <class Skip>
bool bottom_up::build(const adjacency_view& v, int dir, hop_store& marks, uint32_t level, reach_lists<uint32_t>& lists,
                      Skip&& skip) {
  marks.make_dense();
  const uint32_t before = level - 1;
  const std::vector<uint32_t> joined =
      gather_range<uint32_t>(v.node_count(), [&](uint64_t i, std::vector<uint32_t>& out) {
        const uint32_t x = static_cast<uint32_t>(i);
        if (marks.get(x) != 0 || skip(x)) return;
        for (adjacency_side side : {side_out, side_in}) {
          if (!walks(dir, side)) continue;
          const adjacency_side back = opposite(side);
          const uint32_t* others = v.others(back);
          for (uint64_t e = v.begin(back, x), end = v.end(back, x); e < end; ++e)
            if (others[e] != x && marks.get(others[e]) == before) {
              out.push_back(x);
              return;
            }
        }
      });
  // The marks are set after the scan, so that the scan reads the level before unchanged.
  marks.prepare(false, joined.size());
  for (const uint32_t x : joined) (void)marks.claim(x, level);  // every x held 0: the claim cannot fail
  lists.items.insert(lists.items.end(), joined.begin(), joined.end());
  lists.close_level(true);
  return !joined.empty();
}

// ---- Direction-optimising levels -------------------------------------------------------------------
//
// The same switch for the policy searches that keep a parent entry per node (pulling_policy): a
// level is built top-down (level_search_step) while its frontier is small, bottom-up once the
// frontier's entries outweigh those still unexplored (kAlpha), and top-down again once the frontier
// shrinks below the node count / kBeta. Unlike the plain levels, a small frontier does not hold the
// switch back: a few hubs whose rows hold most of the entries are cheaper to meet bottom-up.
// Bottom-up, every unmarked node x looks through its rows on the opposite sides for an entry whose
// other end u lies in the level before and that the policy accepts; the first one claims x, with
// u's place as its parent, so a node has exactly the level a top-down walk gives it. In direction 2
// x's in-row (the frontier's out entries) is read before its out-row, so an out entry wins a node
// both sides reach, as top-down. Which parent of equal level a node gets may differ from a top-down
// walk's. A bottom-up level lists its nodes in id
// order. Graphs with fewer entries than search_tuning::work() are searched top-down only. In
// direction 2 the bottom-up levels read x's two rows from the view's merged rows (both_sides(), built
// on first use and kept with the view, as for the plain levels; the two sides when the allocation
// tracker refuses them): the same entries in the same order, with the same side and entry index.

namespace detail {

// What the bottom-up levels of one search keep from level to level, all of it a bit or a few per
// node id, small enough to stay in cache where the marks (32 bits per node) would not:
//   done  the nodes no bottom-up level needs to look at: reached, blocked, or without an entry on
//         the sides the search walks. A level skips 64 ids at a time where they are all done.
//   bits  the level before, with rank (per word: how many of its nodes lie in earlier words), so
//         that a node's rank in the level, in id order, comes from the word its test reads. When
//         a bottom-up level built it, the level lists its nodes in id order: a node's place is the
//         level's start plus its rank.
//   order  when a top-down level built it (its items come in no id order): the places of its
//         nodes in id order, so a node's place is order[rank]. Where a per-node array of places
//         would spread its reads over 4 bytes per node id, this holds 4 bytes per node of the
//         level, and stays in cache while most of the graph is still ahead.
//   ends  borrowed on first use, 0 between levels: during a level, at each node it finds, the other
//         end of the claiming entry.
// A level runs in two passes over the ids, in blocks of kBlock (a multiple of 64, so that a block
// owns its words of done and of the next level's bits, and sets them with plain stores). The scan
// reads of a row nothing but its other ends (and what the policy's test reads), and keeps at each
// node it finds where the claiming entry lies (in its mark) and its other end (in ends): a few
// bytes per node id, written in id order. Then the blocks' counts give each block its place in the
// level, and every block writes its items there, in id order, reading the claiming entries' type
// and rel id, asked for well ahead since their places are known. No item is written twice and no
// per-block list is kept: the scan's misses are only those of the rows.
// A keeping policy (keeping_policy) has the scan take what its items need of the claiming entry in
// place of where it lies: the scan asks for those lines at the start of the node's rows together
// with the rows' first lines (the claiming entry mostly lies near a row's start), and the write pass
// reads no entry. The lines the write pass waited for then come with the rows the scan waits for
// anyway: at kron-20 the bottom-up levels of a whole-reach search took 2% less time on 4 workers and
// 5% less on 2, and the whole search 1.5-3% less (paired in one process).
template <class Item>
struct pull_state {
  static constexpr uint64_t kBlock = 4096;
  const adjacency_view& v;
  std::vector<uint64_t> done, bits, next;
  std::vector<uint32_t> rank;
  uint32_t bits_level = 0;  // the level bits and rank hold (0: none)
  uint32_t done_level = 0;  // done holds every node reached up to this level
  std::vector<uint32_t> order;
  memdb::v2::kernels::borrowed_zeroed ends;  // borrowed on first use
  std::vector<size_t> at;    // per block: how many items it found, then where they start
  // After each level, the nodes the next one must look at (not done): where they are few, the next
  // scan runs on the calling thread, as waking the workers would cost more than the scan (see
  // pull_level for how few).
  uint64_t left = ~uint64_t{0};
  std::atomic<uint64_t> open{0};  // the count of left during a scan

  explicit pull_state(const adjacency_view& view) : v(view), ends(view) {}
  pull_state(const pull_state&) = delete;
  pull_state& operator=(const pull_state&) = delete;
};

// Which entry claimed a node a level's scan found, held as the node's mark until the level's items
// are written: the side (top bit: the out-row) and the entry's index + 1 (kEntryIndex masks it). An
// index of search_tuning::noted_entries or more (a side of more than 2^31 entries) is kept as that
// bound + 1, and the writing pass reads the node's row again up to the same first entry. For a
// keeping policy the mark holds the side and what the policy kept of the entry (kEntryIndex masks it).
inline constexpr uint32_t kOutRowEntry = uint32_t{1} << 31;
inline constexpr uint32_t kEntryIndex = kOutRowEntry - 1;

// The number of set bits of x. std::popcount is a library call on a build that does not target the
// instruction; the bit trick is inline and costs a few operations.
inline uint32_t bit_count(uint64_t x) noexcept {
#if defined(__POPCNT__)
  return static_cast<uint32_t>(std::popcount(x));
#else
  x -= (x >> 1) & 0x5555555555555555ull;
  x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
  return static_cast<uint32_t>((x * 0x0101010101010101ull) >> 56);
#endif
}

// rank[w]: how many bits the words before w of bits hold.
inline void set_ranks(std::vector<uint32_t>& rank, const std::vector<uint64_t>& bits) noexcept {
  uint32_t before = 0;
  for (size_t w = 0; w < bits.size(); ++w) {
    rank[w] = before;
    before += bit_count(bits[w]);
  }
}

// The rows a bottom-up level reads for each node, in the order it reads them: the opposite sides of
// those the search walks, the in-row first when it walks out entries. In direction 2 the two rows
// are read as the parts of the node's row in the view's merged rows (both_sides(): the out entries'
// other ends, then the in entries'), when the view has them: side by side, a node's two rows cost
// one stretch of memory where two separate rows cost a line each, and a bottom-up level reads only
// a few entries of most rows (at kron-20, whole reach, both directions: some 2.6 entries a node
// looked at; paired in one process, the first bottom-up level's scan took 1-5% less thread time
// than over the two sides, the second 5-10% less). The first level then tells the nodes without an
// entry from the merged offsets alone, one array where the two sides read two.
struct pull_rows {
  uint32_t count = 0;
  adjacency_side side[2] = {side_in, side_in};
  const uint64_t* offsets[2] = {nullptr, nullptr};
  const uint32_t* others[2] = {nullptr, nullptr};
  // The merged rows (direction 2 only; null: the rows of each side). side[0] is then side_in and
  // offsets[1] the out-row's offsets, which split a merged row into its parts.
  const uint64_t* merged_offsets = nullptr;
  const uint32_t* merged_others = nullptr;
};

// Row s of node x as a scan reads it: entries [first, end) of others, the first of them entry
// `entry` of side rows.side[s] (the entry the policy's hooks are given).
struct pull_row {
  const uint32_t* others;
  uint64_t first, end, entry;
};
template <bool Merged>
[[gnu::always_inline]] inline pull_row row_of(const pull_rows& rows, uint32_t s, uint32_t x) noexcept {
  if constexpr (!Merged) {
    const uint64_t b = rows.offsets[s][x];
    return {rows.others[s], b, rows.offsets[s][x + 1], b};
  } else {
    // x's merged row starts where its out-row and in-row start together: its out part, then its in
    // part (row 0).
    const uint64_t m = rows.merged_offsets[x], o = rows.offsets[1][x], out_count = rows.offsets[1][x + 1] - o;
    if (s == 0) return {rows.merged_others, m + out_count, rows.merged_offsets[x + 1], m - o};
    return {rows.merged_others, m, m + out_count, o};
  }
}

// The first of entries [i, end) whose other end (below n) has its bit in bits, or end.
[[gnu::always_inline]] inline uint64_t first_from_level(const uint32_t* __restrict others, uint64_t i,
                                                        const uint64_t end, const uint64_t* __restrict bits,
                                                        const uint32_t n) noexcept {
  for (; i < end; ++i) {
    const uint32_t u = others[i];
    if (u < n && (bits[u >> 6] >> (u & 63) & 1)) break;
  }
  return i;
}

// The scan of words [w0, w1) of a bottom-up level (see pull_state and pull_level): at every node
// neither done nor found, the first entry whose other end has its bit in `bits` and that the policy
// accepts claims the node (its mark notes the entry, ends[x] its other end). The nodes without an
// entry on the rows are done from the first bottom-up level on, so every node it looks at has one.
// Sets done and next for the words; returns the nodes found. Everything the loops read
// is a parameter or a local, kept in registers: through the references a lambda captures, the
// compiler reloads each pointer at every entry.
// Merged: rows holds the merged rows (rows.merged_offsets set) and the scan reads them; one scan is
// built for each road, so that neither tests for it at every node.
template <bool Merged, class Policy>
size_t pull_scan(const Policy& pol, const pull_rows rows, const uint32_t n, const uint64_t* const bits,
                 uint64_t* const done, uint64_t* const next, uint32_t* const marks, uint32_t* const ends,
                 const uint64_t noted, const size_t w0, const size_t w1) {
  // A few nodes ahead of the scan, the first line of each row it reads is asked for: most nodes
  // meet the level before within their first entries, and the rows of the nodes a level looks at
  // lie too far apart for the hardware to guess. The second row (direction 2) is asked for as well:
  // a node whose first row holds no entry from the level before reads it next, and in a level that
  // leaves many nodes out that is a miss per node. A node costs a few tens of cycles against a miss
  // of a few hundred: 16 nodes ahead keep enough rows on their way (6 left the scan waiting on them,
  // 2-4% of a whole-reach search at kron-20 on 2 and 4 workers; 24 and 32 gained nothing more).
  constexpr uint32_t kPullAhead = 16;
  const bool both_ahead = rows.count == 2;
  size_t pw = w0;
  uint64_t pending = w0 < w1 ? ~done[w0] : 0;
  const auto fetch_ahead = [&] {
    while (pending == 0) {
      if (++pw >= w1) return;
      pending = ~done[pw];
    }
    const uint32_t y = static_cast<uint32_t>(pw * 64) + static_cast<uint32_t>(__builtin_ctzll(pending));
    pending &= pending - 1;
    const pull_row first = row_of<Merged>(rows, 0, y);
    __builtin_prefetch(first.others + first.first);  // an empty row's start is harmless to ask for
    if (both_ahead) {
      const pull_row second = row_of<Merged>(rows, 1, y);
      ask_for(second.others + second.first);
      if constexpr (keeping_policy<Policy>) pol.ask_keep(rows.side[1], second.entry);
    }
    if constexpr (keeping_policy<Policy>) pol.ask_keep(rows.side[0], first.entry);
  };
  for (uint32_t j = 0; j < kPullAhead; ++j) fetch_ahead();
  size_t found = 0;
  for (size_t w = w0; w < w1; ++w) {
    uint64_t d = done[w], joined = 0;
    for (uint64_t todo = ~d; todo != 0; todo &= todo - 1) {
      fetch_ahead();
      const uint32_t bit = static_cast<uint32_t>(__builtin_ctzll(todo));
      const uint32_t x = static_cast<uint32_t>(w * 64) + bit;
      for (uint32_t s = 0; s < rows.count; ++s) {
        const pull_row row = row_of<Merged>(rows, s, x);
        for (uint64_t i = row.first;; ++i) {
          // The row up to its next entry from the level before, in a loop of its own: the test the
          // policy adds (and what the claim writes) stays out of it.
          i = first_from_level(row.others, i, row.end, bits, n);
          if (i == row.end) break;
          const uint64_t e = row.entry + (i - row.first);
          if (pol.accepts(x, rows.side[s], e)) {
            const uint32_t row_bit = rows.side[s] == side_out ? kOutRowEntry : 0;
            if constexpr (keeping_policy<Policy>)
              marks[x] = (static_cast<uint32_t>(pol.keep(rows.side[s], e)) & kEntryIndex) | row_bit;
            else
              marks[x] = static_cast<uint32_t>(std::min<uint64_t>(e, noted) + 1) | row_bit;
            ends[x] = row.others[i];
            joined |= uint64_t{1} << bit;
            ++found;
            goto next_node;
          }
        }
      }
    next_node:;
    }
    done[w] = d | joined;
    next[w] = joined;
  }
  return found;
}

// Where the nodes of the level before lie in the items: bits holds them, rank[w] counts those of
// the words before w; a node's place is start + its rank when the level lists them in id order
// (order null), else order[its rank].
struct level_places {
  const uint64_t* bits;
  const uint32_t* rank;
  const uint32_t* order;
  size_t start;

  // The place of u, a node of the level before.
  size_t of(uint32_t u) const noexcept {
    const size_t r = rank[u >> 6] + bit_count(bits[u >> 6] & ((uint64_t{1} << (u & 63)) - 1));
    return order ? order[r] : start + r;
  }
};

// The second pass of a bottom-up level over words [w0, w1): the items of the nodes the scan found
// there (next), in id order, written from out on, each node's mark set to the level and its ends
// entry cleared. A claim the scan noted as noted (past the noted entries) is found again along the
// node's row. For a keeping policy the marks hold what the scan kept of the claiming entries, and
// no entry is read.
template <class Policy>
void pull_write(const Policy& pol, const adjacency_view& v, const level_places places, const uint32_t n,
                const uint64_t* const next, uint32_t* const marks, uint32_t* const ends, const uint64_t noted,
                const uint32_t level, const size_t w0, const size_t w1, typename Policy::item* out) {
  // kWriteAhead nodes ahead, the claiming entry's type and rel id are asked for (by side: in 0,
  // out 1), unless the view has one of them for all entries: it hands that out without reading the
  // entry's (see edge_of), and when it has both, nothing is asked for.
  constexpr uint32_t kWriteAhead = 16;
  const uint8_t* const types[2] = {v.edge_types(side_in), v.edge_types(side_out)};
  const uint16_t* const rels[2] = {v.rel_ids(side_in), v.rel_ids(side_out)};
  const bool typed = v.entry_type_only() < 0;
  const bool rel_per_entry = v.rel_id_only() < 0;
  const bool ahead = !keeping_policy<Policy> && (typed || rel_per_entry);
  size_t pw = w0;
  uint64_t pending = next[w0];
  const auto fetch_ahead = [&] {
    if (!ahead) return;
    while (pending == 0) {
      if (++pw >= w1) return;
      pending = next[pw];
    }
    const uint32_t y = static_cast<uint32_t>(pw * 64) + static_cast<uint32_t>(__builtin_ctzll(pending));
    pending &= pending - 1;
    const uint32_t mark = marks[y];
    const uint64_t at = (mark & kEntryIndex) - 1;
    if (at == noted) return;
    const unsigned s = (mark & kOutRowEntry) ? side_out : side_in;
    if (typed) __builtin_prefetch(types[s] + at);
    if (rel_per_entry) __builtin_prefetch(rels[s] + at);
  };
  for (uint32_t j = 0; j < kWriteAhead; ++j) fetch_ahead();
  for (size_t w = w0; w < w1; ++w)
    for (uint64_t m = next[w]; m != 0; m &= m - 1) {
      fetch_ahead();
      const uint32_t x = static_cast<uint32_t>(w * 64) + static_cast<uint32_t>(__builtin_ctzll(m));
      const uint32_t mark = marks[x];
      const adjacency_side back = (mark & kOutRowEntry) ? side_out : side_in;
      uint32_t u = ends[x];
      ends[x] = 0;
      marks[x] = level;
      if constexpr (keeping_policy<Policy>) {
        *out++ = pol.pulled_kept(x, places.of(u), back, mark & kEntryIndex, u);
      } else {
        uint64_t i = (mark & kEntryIndex) - 1;
        if (i == noted) {
          // Past the noted entries: the first one from the level before that the policy accepts.
          const uint32_t* others = v.others(back);
          for (i = v.begin(back, x); i < v.end(back, x); ++i) {
            u = others[i];
            if (u < n && (places.bits[u >> 6] >> (u & 63) & 1) && pol.accepts(x, back, i)) break;
          }
        }
        *out++ = pol.pulled(x, places.of(u), back, i, u);
      }
    }
}

template <class Policy>
bool pull_level(const adjacency_view& v, int dir, uint32_t level, Policy& pol,
                reach_lists<typename Policy::item>& lists, pull_state<typename Policy::item>& st) {
  using Item = typename Policy::item;
  using state = pull_state<Item>;
  const uint32_t n = v.node_count();
  const size_t words = (size_t{n} + 63) / 64;
  const uint64_t blocks = (uint64_t{n} + state::kBlock - 1) / state::kBlock;
  const bool parallel = n >= search_tuning::scan() && search_tuning::workers() > 1;
  // Runs body(k) for every block k: in parallel when wide is set, else in block order on the
  // calling thread. Every block owns its words and nodes, so either way gives the same level.
  const auto each_block = [&](bool wide, const auto& body) {
    if (!wide) {
      for (uint64_t k = 0; k < blocks; ++k) body(k);
      return;
    }
    tbb::parallel_for(tbb::blocked_range<uint64_t>(0, blocks, 1), [&](const tbb::blocked_range<uint64_t>& r) {
      for (uint64_t k = r.begin(); k != r.end(); ++k) body(k);
    });
  };
  const auto block_words = [&](uint64_t k) {
    return std::pair<size_t, size_t>{k * (state::kBlock / 64), std::min<size_t>(words, (k + 1) * (state::kBlock / 64))};
  };
  // A level's scan and its write pass stay on the calling thread only while they touch fewer nodes
  // than this (256 by default). The nodes of a level that looks at few lie far apart: each
  // costs the scan its offsets and rows, and the write pass its mark and the claiming entry, all
  // cache misses that the read-ahead, with a few nodes per block, hardly overlaps (about 350 ns a
  // node at kron-20). The last levels of a whole-reach search there look at some 1,800 nodes and
  // find some 1,500: on one thread that took 0.7-1.1 ms whatever the workers, against tens of
  // microseconds to wake them.
  const uint64_t few = search_tuning::work() / 16;
  // Each node's mark is read and set only by the worker whose block holds it (the level before is
  // read from the bits), so the marks take plain stores and nobody lists them.
  pull_rows rows;
  for (adjacency_side side : {side_out, side_in}) {
    if (!walks(dir, side)) continue;
    const adjacency_side back = opposite(side);
    rows.side[rows.count] = back;
    rows.offsets[rows.count] = v.offsets(back);
    rows.others[rows.count] = v.others(back);
    ++rows.count;
  }
  if (rows.count == 2) {
    const adjacency_view::merged_rows merged = v.both_sides();  // built on first use; null when refused
    rows.merged_offsets = merged.offsets;
    rows.merged_others = merged.others;
  }
  uint32_t* const marks = pol.marks().owned_values();
  // The first bottom-up level sets up done block by block, in the same pass as its scan.
  const bool first_pull = st.done.empty();
  if (first_pull) {
    st.done.assign(words, 0);
    st.bits.assign(words, 0);
    st.next.assign(words, 0);
    st.rank.assign(words, 0);
    if (n % 64 != 0) st.done[words - 1] = ~uint64_t{0} << (n % 64);  // the ids past n
  } else {
    // Levels built top-down since the last bottom-up level.
    for (size_t i = lists.begin[st.done_level + 1]; i < lists.items.size(); ++i) {
      const uint32_t u = Policy::node(lists.items[i]);
      if (u < n) st.done[u >> 6] |= uint64_t{1} << (u & 63);
    }
  }
  st.done_level = level - 1;
  const size_t b = lists.begin[lists.levels() - 1], e = lists.items.size();
  const bool ranked = st.bits_level == level - 1;
  // The rank of u in the level before, from its word of bits.
  const auto rank_of = [&](uint32_t u, uint64_t word) -> size_t {
    return st.rank[u >> 6] + bit_count(word & ((uint64_t{1} << (u & 63)) - 1));
  };
  if (!ranked) {
    std::fill(st.bits.begin(), st.bits.end(), 0);
    for (size_t i = b; i < e; ++i) {
      const uint32_t u = Policy::node(lists.items[i]);
      if (u < n) st.bits[u >> 6] |= uint64_t{1} << (u & 63);
    }
    set_ranks(st.rank, st.bits);
    st.order.resize(e - b);
    for (size_t i = b; i < e; ++i) {
      const uint32_t u = Policy::node(lists.items[i]);
      if (u < n) st.order[rank_of(u, st.bits[u >> 6])] = static_cast<uint32_t>(i);
    }
  }
  const uint64_t* const bits = st.bits.data();
  const uint32_t* const order = st.order.data();
  uint64_t* const done = st.done.data();
  uint64_t* const next = st.next.data();
  const level_places places{bits, st.rank.data(), ranked ? nullptr : order, b};
  uint32_t* const ends = st.ends.take();
  st.at.assign(blocks + 1, 0);
  const uint64_t noted =
      std::clamp<uint64_t>(search_tuning::noted_entries.load(std::memory_order_relaxed), 1, kEntryIndex - 1);
  // The first level marks as done everything the marks hold so far (the top-down levels, the start,
  // blocked nodes), and the nodes without an entry on the rows a level reads: no level needs to
  // look at them (in a sparse graph they are many, and a look costs a few branches the processor
  // cannot guess).
  const auto set_up_done = [&](size_t w0, size_t w1) {
    for (size_t w = w0; w < w1; ++w) {
      uint64_t d = done[w];
      for (uint32_t i = 0, x = static_cast<uint32_t>(w * 64); i < 64 && x < n; ++i, ++x) {
        uint64_t entries = 0;
        if (rows.merged_offsets)
          entries = rows.merged_offsets[x + 1] - rows.merged_offsets[x];
        else
          for (uint32_t s = 0; s < rows.count; ++s) entries += rows.offsets[s][x + 1] - rows.offsets[s][x];
        d |= static_cast<uint64_t>(marks[x] != 0 || entries == 0) << i;
      }
      done[w] = d;
    }
  };
  st.open.store(0, std::memory_order_relaxed);
  each_block(parallel && (first_pull || st.left >= few), [&](uint64_t k) {
    const auto [w0, w1] = block_words(k);
    if (first_pull) set_up_done(w0, w1);
    st.at[k + 1] = rows.merged_offsets ? pull_scan<true>(pol, rows, n, bits, done, next, marks, ends, noted, w0, w1)
                                       : pull_scan<false>(pol, rows, n, bits, done, next, marks, ends, noted, w0, w1);
    uint64_t open = 0;
    for (size_t w = w0; w < w1; ++w) open += bit_count(~done[w]);
    st.open.fetch_add(open, std::memory_order_relaxed);
  });
  st.left = st.open.load(std::memory_order_relaxed);
  // Each block's place in the level, then its items there, in id order; the marks become the level.
  st.at[0] = e;
  for (uint64_t k = 0; k < blocks; ++k) st.at[k + 1] += st.at[k];
  lists.items.resize(st.at[blocks]);
  each_block(parallel && st.at[blocks] - e >= few, [&](uint64_t k) {
    if (st.at[k + 1] == st.at[k]) return;
    const auto [w0, w1] = block_words(k);
    pull_write(pol, v, places, n, next, marks, ends, noted, level, w0, w1, lists.items.data() + st.at[k]);
  });
  st.ends.clean();
  // This level becomes the level before, ranked.
  st.bits.swap(st.next);
  set_ranks(st.rank, st.bits);
  st.bits_level = level;
  st.done_level = level;
  lists.close_level(true);
  return lists.items.size() != e;
}

template <class Policy>
void direction_optimising_search(const adjacency_view& v, int dir, uint32_t max_level, Policy& pol,
                                 reach_lists<typename Policy::item>& lists) {
  const uint32_t n = v.node_count();
  const uint64_t total = (walks(dir, side_out) ? v.entry_count(side_out) : 0) +
                         (walks(dir, side_in) ? v.entry_count(side_in) : 0);
  const bool may_pull = total >= search_tuning::work();
  pull_state<typename Policy::item> st(v);  // set up by the first bottom-up level
  uint64_t explored = 0;
  size_t last = 0;
  bool up = false;
  for (uint32_t level = 1; level <= max_level; ++level) {
    const size_t b = lists.begin[lists.levels() - 1], f = lists.items.size() - b;
    if (may_pull && level >= 2) {
      if (up) {
        up = f * bottom_up::kBeta >= n || f >= last;
      } else {
        uint64_t entries = 0;
        for (size_t i = b; i < lists.items.size(); ++i) {
          const uint32_t u = Policy::node(lists.items[i]);
          if (u >= n) continue;
          if (walks(dir, side_out)) entries += v.degree(side_out, u);
          if (walks(dir, side_in)) entries += v.degree(side_in, u);
        }
        explored += entries;
        up = entries * bottom_up::kAlpha > (total > explored ? total - explored : 0);
        // The first bottom-up level takes the marks' dense array. A level built top-down that walks
        // many entries takes it now, rather than claim through the marks' hash table and grow that
        // through rehashes (the array comes from the view's pool; a claim is then a plain store).
        if (!up && entries >= search_tuning::work() / 8) pol.marks().make_dense();
      }
    }
    last = f;
    bool more;
    if (up) {
      // Each node joins at most once: room for all of them now, so that no later level moves the
      // items again (a large search would otherwise copy them at each growth, into memory touched
      // for the first time).
      if (st.done.empty() && lists.items.capacity() < size_t{n} + 1) {
        lists.items.reserve(size_t{n} + 1);
        // Pages the levels will write, taken a huge page at a time where the kernel grants them.
        advise_huge_pages(lists.items.data() + lists.items.size(),
                          (lists.items.capacity() - lists.items.size()) * sizeof(typename Policy::item));
      }
      more = pull_level(v, dir, level, pol, lists, st);
    } else {
      more = level_search_step(v, dir, level, pol, lists);
    }
    if (!pol.go_on(level, lists) || !more) break;
  }
}

}  // namespace detail

// The order of a concurrent unordered set of node ids under the standard hash: ascending by the id
// read with its 32 bits reversed (bit 0 most significant). Ids 1, 2, 3, 4 sort as 4, 2, 1, 3.
inline uint32_t bit_reversed(uint32_t x) noexcept {
  x = ((x >> 1) & 0x55555555u) | ((x & 0x55555555u) << 1);
  x = ((x >> 2) & 0x33333333u) | ((x & 0x33333333u) << 2);
  x = ((x >> 4) & 0x0F0F0F0Fu) | ((x & 0x0F0F0F0Fu) << 4);
  x = ((x >> 8) & 0x00FF00FFu) | ((x & 0x00FF00FFu) << 8);
  return (x >> 16) | (x << 16);
}
inline void sort_bit_reversed(std::vector<uint32_t>& ids) {
  std::sort(ids.begin(), ids.end(), [](uint32_t a, uint32_t b) { return bit_reversed(a) < bit_reversed(b); });
}

}  // namespace vorn::graph::memdb::v2::kernels
