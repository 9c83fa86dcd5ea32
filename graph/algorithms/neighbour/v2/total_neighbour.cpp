#include "graph/algorithms/neighbour/v2/total_neighbour.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdlib>
#include <memory>
#include <new>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/cache_aligned_allocator.h>
#include <oneapi/tbb/enumerable_thread_specific.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/parallel_invoke.h>
#include <oneapi/tbb/parallel_sort.h>
#include <oneapi/tbb/task_arena.h>

#include "graph/algorithms/filter/v2/condition_filter_v2.h"
#include "graph/algorithms/base/graph_access.h"
#include "graph/algorithms/search/source_search.h"

namespace vorn::graph::algorithms::neighbour {

using algorithms::search::source_request;
using algorithms::search::tree_item;
using algorithms::search::tree_search;

using memdb::v2::kernels::adjacency_view;
using memdb::v2::kernels::for_range;
using memdb::v2::kernels::hop_store;
using memdb::v2::kernels::item_list;
using memdb::v2::kernels::reach_lists;
using memdb::v2::kernels::search_tuning;

namespace {

// The answer's containers, grown once and then written by index from any thread: a plain vector or
// the interface's concurrent one (whose elements stay put while others are written).
template <class Vec>
size_t grow_back(Vec& out, size_t n) {
  const size_t at = out.size();
  if constexpr (requires { out.grow_by(n); }) {
    // Grown by blocks from several threads at once, so that the new elements are constructed in
    // parallel; which block lands where does not matter, as every element is written afterwards.
    constexpr size_t kBlock = size_t{1} << 15;
    if (n < 2 * kBlock) {
      if (n != 0) out.grow_by(n);
    } else {
      tbb::parallel_for(tbb::blocked_range<size_t>(0, (n + kBlock - 1) / kBlock, 1),
                        [&](const tbb::blocked_range<size_t>& r) {
                          for (size_t b = r.begin(); b != r.end(); ++b) out.grow_by(std::min(kBlock, n - b * kBlock));
                        });
    }
  } else {
    out.resize(at + n);
  }
  return at;
}

template <class Vec, class T>
void put(Vec& out, size_t at, const T* src, size_t n) {
  if constexpr (requires { out.data(); }) {
    std::copy(src, src + n, out.data() + at);
  } else {
    // The concurrent vector keeps its elements in segments, each in one piece: elements 0 and 1,
    // then [2^k, 2^(k+1)) for k >= 1. Copied a segment's run at a time rather than through the
    // vector's iterator, which tests each step for a segment's end; element by element should the
    // vector's own addresses not bear that layout out.
    while (n != 0) {
      const size_t run = std::min(n, (at < 2 ? size_t{2} : std::bit_floor(at) * 2) - at);
      T* const to = &out[at];
      if (&out[at + run - 1] == to + (run - 1)) {
        std::copy(src, src + run, to);
      } else {
        for (size_t k = 0; k < run; ++k) out[at + k] = src[k];
      }
      at += run;
      src += run;
      n -= run;
    }
  }
}

// The address of out[at, at + n) when those elements lie in one piece of memory (always in a plain
// vector; in the concurrent one unless they cross a segment's end), else null. n > 0.
template <class Vec>
auto* contiguous(Vec& out, size_t at, size_t n) {
  auto* const first = &out[at];
  if constexpr (requires { out.data(); }) return first;
  else return &out[at + n - 1] == first + (n - 1) ? first : nullptr;
}

// Makes out hold exactly n elements, to be written by index: what it holds already is kept as
// storage (a caller passing the same container again pays neither a clear nor a construction of
// those elements), the rest grown.
template <class Vec>
void size_to(Vec& out, size_t n) {
  if constexpr (requires { out.grow_by(n); }) {
    if (out.size() > n) out.resize(n);
    else grow_back(out, n - out.size());
  } else {
    out.resize(n);
  }
}

// Appends src to out, in parallel blocks when it is long.
template <class Vec, class T>
void append(Vec& out, const std::vector<T>& src) {
  const size_t at = grow_back(out, src.size());
  for_range(src.size(), [&](uint64_t b, uint64_t e) { put(out, at + b, src.data() + b, e - b); });
}

// Per-thread bitmaps of node ids below n, set from any thread and read together by append_marked.
class node_marks {
 public:
  explicit node_marks(uint32_t n) : n_(n), words_((size_t{n} + 63) / 64) {}
  // Marks the nodes of items[b, e).
  void mark(const item_list<tree_item>& items, size_t b, size_t e) {
    std::vector<uint64_t>& bits = marks_.local();
    bits.resize(words_, 0);
    for (size_t k = b; k < e; ++k)
      if (items[k].node < n_) bits[items[k].node >> 6] |= uint64_t{1} << (items[k].node & 63);
  }
  template <class Vec>
  void append_marked(Vec& out);

 private:
  uint32_t n_;
  size_t words_;
  tbb::enumerable_thread_specific<std::vector<uint64_t>> marks_;
};

// Whether the distinct nodes of items[1..] go to the answer through a bit per node id (they are
// many against n), else by a sort.
bool marks_nodes(const item_list<tree_item>& items, uint32_t n) {
  return items.size() > 1 && (items.size() - 1) * 16 >= n;
}

// Appends the distinct nodes of items[1..] to out, ascending, by a sort (see marks_nodes).
template <class Vec>
void append_sorted_nodes(const item_list<tree_item>& items, Vec& out) {
  if (items.size() <= 1) return;
  std::vector<uint32_t> sorted;
  sorted.reserve(items.size() - 1);
  for (size_t k = 1; k < items.size(); ++k) sorted.push_back(items[k].node);
  tbb::parallel_sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  append(out, sorted);
}

// Appends the marked nodes to out, ascending: a scan of n / 64 words, the blocks of words taking the
// union of the threads' bitmaps and their counts, then each block written at its place.
template <class Vec>
void node_marks::append_marked(Vec& out) {
  const size_t words = words_;
  std::vector<const uint64_t*> each;
  for (const std::vector<uint64_t>& bits : marks_) each.push_back(bits.data());
  if (each.empty()) return;
  std::vector<uint64_t> bits(words);  // the union, block by block
  constexpr size_t kWords = 64;  // 4,096 ids: a few blocks per worker already at tens of thousands
  const size_t blocks = (words + kWords - 1) / kWords;
  std::vector<size_t> at(blocks + 1, 0);
  const auto unite = [&](size_t first, size_t last) {
    for (size_t blk = first; blk != last; ++blk) {
      size_t count = 0;
      for (size_t w = blk * kWords, e = std::min(words, w + kWords); w < e; ++w) {
        uint64_t u = 0;
        for (const uint64_t* one : each) u |= one[w];
        bits[w] = u;
        count += std::popcount(u);
      }
      at[blk + 1] = count;
    }
  };
  // A union of a few thousand words (4,096 by default) costs less than waking the workers for it.
  if (words < search_tuning::scan() / 4)
    unite(0, blocks);
  else
    tbb::parallel_for(tbb::blocked_range<size_t>(0, blocks, 1),
                      [&](const tbb::blocked_range<size_t>& r) { unite(r.begin(), r.end()); });
  for (size_t blk = 0; blk < blocks; ++blk) at[blk + 1] += at[blk];
  const size_t base = grow_back(out, at[blocks]);
  const auto write = [&](size_t first, size_t last) {
    uint32_t found[64];
    for (size_t blk = first; blk != last; ++blk) {
      size_t to = base + at[blk];
      const size_t size = at[blk + 1] - at[blk];
      if (size == 0) continue;
      const size_t w0 = blk * kWords, w1 = std::min(words, w0 + kWords);
      // A block's nodes are written straight to their places where those lie in one piece of the
      // container (always in a plain vector, and in the concurrent one unless they cross a
      // segment's end): a copy and two subscripts through the segment table per word cost about as
      // much as finding the word's nodes.
      if (uint32_t* into = contiguous(out, to, size)) {
        for (size_t w = w0; w < w1; ++w)
          for (uint64_t b = bits[w]; b != 0; b &= b - 1) *into++ = static_cast<uint32_t>(w * 64 + std::countr_zero(b));
        continue;
      }
      for (size_t w = w0; w < w1; ++w) {
        uint32_t k = 0;
        for (uint64_t b = bits[w]; b != 0; b &= b - 1) found[k++] = static_cast<uint32_t>(w * 64 + std::countr_zero(b));
        put(out, to, found, k);
        to += k;
      }
    }
  };
  // Written on the calling thread when they are few (under 16,384 by default).
  if (at[blocks] < search_tuning::scan())
    write(0, blocks);
  else
    tbb::parallel_for(tbb::blocked_range<size_t>(0, blocks, 1),
                      [&](const tbb::blocked_range<size_t>& r) { write(r.begin(), r.end()); });
}

// Asks for the cache line `past` bytes after p, for writing when Write is 1. The address is worked
// out as a number: it may lie past the end of p's array, where the prefetch still never faults.
template <int Write>
inline void ask_line(const void* p, size_t past) noexcept {
  __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(p) + past), Write);
}

// Sorts the edges of one start node (few, as a rule), by (end, rel id, type) packed into one
// 64-bit key each: an integer sort, not a field-by-field comparison of the packed records.
// A short run (most of them) is sorted by insertion in a local array and written back only when
// something moved. A long run (a hub's) comes as a few ascending stretches, one per level that
// reached its other ends (a level lists its nodes in order): those are merged, pass by pass
// through `spare`, rather than sorted from scratch; a run of many stretches is sorted. A run whose
// only edge out of place is its first (the start's own edge, then its children's) moves that edge.
void sort_run(edge_id* first, size_t size, std::vector<uint64_t>& keys, std::vector<uint64_t>& spare) {
  const uint32_t start = first->start_id;
  const auto key = [](const edge_id& e) { return uint64_t{e.end_id} << 24 | uint64_t{e.rel_id} << 8 | e.type; };
  constexpr size_t kShort = 32;
  if (size <= kShort) {
    uint64_t run[kShort];
    bool moved = false;
    for (size_t k = 0; k < size; ++k) {
      const uint64_t x = key(first[k]);
      size_t j = k;
      for (; j != 0 && run[j - 1] > x; --j) run[j] = run[j - 1];
      run[j] = x;
      moved |= j != k;
    }
    if (moved)
      for (size_t k = 0; k < size; ++k)
        first[k] = edge_id{start, static_cast<uint32_t>(run[k] >> 24), static_cast<uint16_t>(run[k] >> 8),
                           static_cast<uint8_t>(run[k])};
    return;
  }
  keys.resize(size);
  size_t stretches = 1;
  keys[0] = key(first[0]);
  for (size_t k = 1; k < size; ++k) {
    keys[k] = key(first[k]);
    stretches += keys[k] < keys[k - 1];
  }
  if (stretches == 1) return;
  if (stretches == 2 && keys[1] < keys[0]) {
    // Only the first edge is out of place (a start's own claiming edge, listed a level before its
    // children's ascending run): it moves to its place, the edges before that place one up.
    const size_t to = static_cast<size_t>(std::upper_bound(keys.begin() + 1, keys.end(), keys[0]) - keys.begin()) - 1;
    const edge_id own = first[0];
    std::move(first + 1, first + to + 1, first);
    first[to] = own;
    return;
  }
  constexpr size_t kMerged = 16;  // at most 4 passes; more stretches are sorted
  if (stretches <= kMerged) {
    spare.resize(size);
    uint64_t* from = keys.data();
    uint64_t* to = spare.data();
    while (stretches > 1) {
      // Each pair of neighbouring stretches merged into one.
      size_t at = 0, merged = 0;
      while (at < size) {
        size_t mid = at + 1;
        while (mid < size && from[mid - 1] <= from[mid]) ++mid;
        size_t end = mid;
        if (end < size) {
          ++end;
          while (end < size && from[end - 1] <= from[end]) ++end;
        }
        std::merge(from + at, from + mid, from + mid, from + end, to + at);
        at = end;
        ++merged;
      }
      std::swap(from, to);
      stretches = merged;
    }
    if (from != keys.data()) keys.swap(spare);
  } else if (size < (size_t{1} << 14)) {
    std::sort(keys.begin(), keys.end());
  } else {
    // Isolated: while it waits for the sort, this thread must not take another range of the
    // caller's loop, which would reuse this thread's scratch (keys among it) under the sort.
    tbb::this_task_arena::isolate([&] { tbb::parallel_sort(keys.begin(), keys.end()); });
  }
  for (size_t k = 0; k < size; ++k)
    first[k] = edge_id{start, static_cast<uint32_t>(keys[k] >> 24), static_cast<uint16_t>(keys[k] >> 8),
                       static_cast<uint8_t>(keys[k])};
}

// Replaces out by the m edges edge_at(0..m-1) ascending by (start, end, rel id, type), each once.
// Many edges are put in order by their start node in two passes: a stable scatter of each block of
// edges into ranges of start ids, within the block's own stretch (counted and scattered by one task,
// no shared counters), then each range, small enough to count in cache, gathered from the blocks by
// its start ids to its place in out (into a copy first where that place crosses the end of a
// concurrent vector's segment; into a second array where edges may repeat), where the runs of a
// start with two or more edges are sorted. repeats: whether an edge may come more than once.
// visit(b, e) is called for ranges of edges [b, e) that cover every edge, on any thread, from the
// first pass that reads them (an edge may be visited twice): idempotent work over the same items
// rides along. then() is called once, after every visit, beside the rest of the ordering (while the
// ranges are put in order, whose passes wait on memory): work that needs the visits done and
// touches nothing of the ordering's.
template <class EdgeAt, class Vec, class Visit, class Then>
void ascending_edges(const adjacency_view& v, uint64_t m, EdgeAt&& edge_at, bool repeats, Vec& out, Visit&& visit,
                     Then&& then) {
  const auto by_comparison = [&] {
    std::vector<edge_id> all(m);
    for_range(m, [&](uint64_t b, uint64_t e) {
      visit(b, e);
      for (uint64_t k = b; k < e; ++k) all[k] = edge_at(k);
    });
    then();
    tbb::parallel_sort(all.begin(), all.end());
    if (repeats) all.erase(std::unique(all.begin(), all.end()), all.end());
    size_to(out, all.size());
    for_range(all.size(), [&](uint64_t b, uint64_t e) { put(out, b, all.data() + b, e - b); });
  };
  const uint32_t n = v.node_count();
  if (m < search_tuning::scan() || n == 0 || m >= UINT32_MAX) return by_comparison();
  // Ranges of 2^shift start ids: about one per 8,192 edges, at least one per 65,536 ids, at most
  // 1024. The scatter into them then writes to few places at once, each keeping its line in the
  // first-level cache (with a range per 256 edges most of its stores missed it), and a range, its
  // edges and a count per id, stays in a 512 KiB second-level cache while it is put in order (with a
  // range per 16,384 edges the ranges of a whole-reach search at kron-20 did not, and the largest,
  // some 100,000 edges where the low ids gather their edges, held up the pass).
  const uint64_t by_edges = std::bit_floor(std::max<uint64_t>(m >> 13, 1));
  const uint64_t by_ids = std::bit_ceil(((uint64_t{n} - 1) >> 16) + 1);
  const uint32_t wanted_ranges = static_cast<uint32_t>(std::min<uint64_t>(std::max(by_edges, by_ids), 1024));
  const uint32_t shift = static_cast<uint32_t>(
      std::max(0, static_cast<int>(std::bit_width(n - 1)) - std::countr_zero(wanted_ranges)));
  const uint32_t ranges = ((n - 1) >> shift) + 1;
  // Blocks of 2,048 to about 8,192 edges, up to 8 per worker where that keeps them at 2,048 or more
  // (at most 1024 blocks: larger ones past some 8 million edges). One task counts a block's edges by
  // range and then scatters them, so the scatter reads the block's edges again from the second-level
  // cache, not from memory: the items come from memory once (at kron-20, with the ranges above, the
  // ordering of a whole-reach search's edges took some 0.5 ms less on 2 and on 4 workers).
  const uint64_t workers = static_cast<uint64_t>(std::max(1, search_tuning::workers()));
  const uint64_t wanted =
      std::clamp<uint64_t>(std::max<uint64_t>((m + 8191) / 8192, std::min<uint64_t>(8 * workers, m / 2048)), 1, 1024);
  const uint64_t block = (m + wanted - 1) / wanted;
  const uint64_t blocks = (m + block - 1) / block;
  // Block blk's edges go to staged[blk * block, ...), range by range: its row of `ends` (whole
  // cache lines per block) holds, once the block is scattered, where each range's edges end there
  // (counted from the block's first place); they begin where the range before ends.
  const uint32_t row = (ranges + 1 + 15) / 16 * 16;
  std::vector<uint32_t, tbb::cache_aligned_allocator<uint32_t>> ends(blocks * row);
  // Storage only: every element is written by the scatter before it is read.
  const std::unique_ptr<edge_id, decltype(&std::free)> storage(static_cast<edge_id*>(std::malloc(m * sizeof(edge_id))),
                                                                 &std::free);
  if (!storage) throw std::bad_alloc();
  edge_id* const staged = storage.get();
  std::atomic<bool> beyond{false};  // a start id past the view (not expected): sorted as it comes
  tbb::parallel_for(tbb::blocked_range<uint64_t>(0, blocks, 1), [&](const tbb::blocked_range<uint64_t>& r) {
    for (uint64_t blk = r.begin(); blk != r.end(); ++blk) {
      uint32_t* const at = ends.data() + blk * row;
      const uint64_t b = blk * block, e = std::min(m, b + block);
      std::fill(at, at + ranges + 1, 0);
      visit(b, e);
      bool past = false;
      for (uint64_t k = b; k < e; ++k) {
        const uint32_t s = edge_at(k).start_id;
        if (s < n) ++at[(s >> shift) + 1];
        else past = true;
      }
      if (past) {
        beyond.store(true, std::memory_order_relaxed);
        continue;
      }
      for (uint32_t rg = 0; rg < ranges; ++rg) at[rg + 1] += at[rg];
      // at[rg] is where range rg begins; each edge moves it on, to where the range ends. The block's
      // stretch of `staged` is not in cache, and its ranges are too many places at once for the
      // hardware to guess where the stores go: each range's next lines are asked for, for writing,
      // a dozen edges ahead of its place (the scatter took a fifth less time at kron-20).
      edge_id* const to = staged + b;
      for (uint32_t rg = 0; rg < ranges; ++rg)
        if (at[rg + 1] != at[rg]) ask_line<1>(to + at[rg], 0);
      for (uint64_t k = b; k < e; ++k) {
        const auto& edge = edge_at(k);  // a reference where edge_at gives one: no copy through the stack
        edge_id* const place = to + at[edge.start_id >> shift]++;
        ask_line<1>(place, 12 * sizeof(edge_id));
        *place = edge;
      }
    }
  });
  if (beyond.load()) return by_comparison();
  // The edges of range rg in block blk.
  const auto piece = [&](uint64_t blk, uint32_t rg) {
    const uint32_t* const at = ends.data() + blk * row;
    const uint32_t b = rg == 0 ? 0 : at[rg - 1];
    return std::pair<const edge_id*, uint32_t>{staged + blk * block + b, at[rg] - b};
  };
  // Range rg takes places first[rg] .. first[rg + 1] in the order.
  std::vector<uint64_t> first(ranges + 1, 0);
  for (uint64_t blk = 0; blk < blocks; ++blk)
    for (uint32_t rg = 0; rg < ranges; ++rg) first[rg + 1] += piece(blk, rg).second;
  for (uint32_t rg = 0; rg < ranges; ++rg) first[rg + 1] += first[rg];
  if (!repeats) size_to(out, m);
  // With repeats, each range's kept edges close up at the front of its places in `ordered`, and go to
  // out once every range's count is known.
  std::unique_ptr<edge_id, decltype(&std::free)> ordered(nullptr, &std::free);
  if (repeats) {
    ordered.reset(static_cast<edge_id*>(std::malloc(m * sizeof(edge_id))));
    if (!ordered) throw std::bad_alloc();
  }
  std::vector<uint32_t> kept(ranges);
  struct scratch {
    std::vector<uint16_t> count16;
    std::vector<uint32_t> count32;
    std::vector<uint32_t> multi;  // the starts (less the range's first id) with two or more edges
    std::vector<edge_id> copy;
    std::vector<uint64_t> keys, spare;
  };
  tbb::enumerable_thread_specific<scratch> scratches;
  const uint32_t width = uint32_t{1} << shift;
  // Puts range rg (size edges) in order, counting its starts in count (16 or 32 bits a count: every
  // count, and every place it becomes, is at most size).
  const auto order_range = [&](scratch& sc, auto& count, uint32_t rg, size_t size) {
    const uint32_t lo = rg << shift;
    count.assign(width + 1, 0);
    sc.multi.clear();
    // Without repeats the range's edges are placed straight at their place in out when that
    // place is one piece of memory; else in a copy first. With repeats, in `ordered`.
    edge_id* const placed = repeats ? ordered.get() + first[rg] : contiguous(out, first[rg], size);
    // While the count reads the blocks' pieces, the lines of the next piece and those a few dozen
    // edges ahead in this one are asked for (the pieces are short stretches, too many to guess for
    // the hardware), and the lines the edges will be placed in, for writing, one edge per edge
    // counted. (At kron-20 the count took a fifth less time, the placing a little less.)
    size_t seen = 0;
    for (uint64_t blk = 0; blk < blocks; ++blk) {
      const auto [from, len] = piece(blk, rg);
      if (blk + 1 < blocks) {
        const auto [next, next_len] = piece(blk + 1, rg);
        const char* const bytes = reinterpret_cast<const char*>(next);
        for (size_t at = 0; at < std::min<size_t>(size_t{next_len} * sizeof(edge_id), 512); at += 64)
          ask_line<0>(bytes, at);
      }
      for (uint32_t k = 0; k < len; ++k) {
        const uint32_t x = from[k].start_id - lo;
        ask_line<0>(from + k, 48 * sizeof(edge_id));
        if (placed) ask_line<1>(placed + seen++, 0);
        if (++count[x + 1] == 2) sc.multi.push_back(x);
      }
    }
    for (uint32_t x = 0; x < width; ++x) count[x + 1] += count[x];
    if (!placed) sc.copy.resize(size);
    edge_id* const copy = placed ? placed : sc.copy.data();
    for (uint64_t blk = 0; blk < blocks; ++blk) {
      const auto [from, len] = piece(blk, rg);
      for (uint32_t k = 0; k < len; ++k) copy[count[from[k].start_id - lo]++] = from[k];
    }
    // count[x] now ends start lo + x's edges in the copy, and so begins those of lo + x + 1. Only
    // the runs of two or more edges are looked at, not every id of the range.
    for (const uint32_t x : sc.multi) {
      const uint32_t begin = x == 0 ? 0 : count[x - 1];
      sort_run(copy + begin, count[x] - begin, sc.keys, sc.spare);
    }
    if (!repeats) {
      if (!placed) put(out, first[rg], copy, size);
      return;
    }
    kept[rg] = static_cast<uint32_t>(std::unique(copy, copy + size) - copy);
  };
  const auto order_ranges = [&](const tbb::blocked_range<uint32_t>& r) {
    scratch& sc = scratches.local();
    for (uint32_t rg = r.begin(); rg != r.end(); ++rg) {
      const size_t size = first[rg + 1] - first[rg];
      if (size == 0) continue;
      // Counts of 16 bits where the range's edges are fewer than 2^16 (as a rule): the counts of a
      // range then take half the cache (at kron-20, 16,384 ids: 32 KiB, the first-level cache)
      // while the edges are placed, which took a fifth less time than with 32-bit counts.
      if (size < (size_t{1} << 16)) order_range(sc, sc.count16, rg, size);
      else order_range(sc, sc.count32, rg, size);
    }
  };
  tbb::parallel_invoke([&] { tbb::parallel_for(tbb::blocked_range<uint32_t>(0, ranges, 1), order_ranges); }, then);
  if (!repeats) return;
  std::vector<size_t> to(ranges + 1, 0);
  for (uint32_t rg = 0; rg < ranges; ++rg) to[rg + 1] = to[rg] + kept[rg];
  size_to(out, to[ranges]);
  tbb::parallel_for(tbb::blocked_range<uint32_t>(0, ranges, 16), [&](const tbb::blocked_range<uint32_t>& r) {
    for (uint32_t rg = r.begin(); rg != r.end(); ++rg) put(out, to[rg], ordered.get() + first[rg], kept[rg]);
  });
}

}  // namespace

STATUS_ENUM total_neighbour::query(const std::vector<uint32_t>& start_nodes, int min_hop, int max_hop,
                                   SearchDirectionType direction, const std::string& condition,
                                   std::vector<uint32_t>& result_nodes, std::vector<edge_id>& result_edges) {
  return run(start_nodes, min_hop, max_hop, direction, condition, result_nodes, result_edges);
}

STATUS_ENUM total_neighbour::query(const std::vector<uint32_t>& start_nodes, int min_hop, int max_hop,
                                   SearchDirectionType direction, const std::string& condition,
                                   tbb::concurrent_vector<uint32_t>& result_nodes,
                                   tbb::concurrent_vector<edge_id>& result_edges) {
  return run(start_nodes, min_hop, max_hop, direction, condition, result_nodes, result_edges);
}

template <class Nodes, class Edges>
STATUS_ENUM total_neighbour::run(const std::vector<uint32_t>& start_nodes, int min_hop, int max_hop,
                                 SearchDirectionType direction, const std::string& condition, Nodes& result_nodes,
                                 Edges& result_edges) {
  if (max_hop <= 0 || min_hop <= 0 || min_hop > max_hop) return S_INVALID_PARAMETER;
  if (!graph_) return S_INTERNAL_SERVER_ERROR;
  const graph_access g(graph_);
  const size_t n = g.nodes().size();
  if (!condition.empty() && !filter_->sql_parser(condition)) return S_INVALID_PARAMETER;
  for (uint32_t s : start_nodes)
    if (s >= n || g.node_type(s) == EMPTY_TYPE) return S_INVALID_PARAMETER;

  const adjacency_view_ref ref = g.view();
  const adjacency_view& v = *ref;
  const uint32_t lo = static_cast<uint32_t>(min_hop);
  // No level past the node count holds a node.
  const uint32_t hi = static_cast<uint32_t>(std::min<uint64_t>(static_cast<uint64_t>(max_hop), v.node_count()));
  source_request r;
  r.max_level = hi;
  r.direction = direction;
  r.filter = filter_->has_condition() ? filter_.get() : nullptr;
  hop_store hops(v);
  std::vector<reach_lists<tree_item>> searches(start_nodes.size());
  for (size_t i = 0; i < start_nodes.size(); ++i) {
    r.source = start_nodes[i];
    tree_search(v, r, hops, searches[i]);
    hops.reset();
  }
  if (searches.size() == 1 && lo == 1) {
    // One search listing its whole reach: every item after the start is listed and its claiming
    // edge lies on its path; there is nothing to walk and no edge comes twice.
    // The nodes are marked in the edges' first pass over the items, and written while the edges
    // are put in order.
    const item_list<tree_item>& items = searches[0].items;
    const bool by_marks = marks_nodes(items, v.node_count());
    node_marks marks(v.node_count());
    ascending_edges(
        v, items.size() - 1, [&](uint64_t k) -> const edge_id& { return items[k + 1].edge; }, false, result_edges,
        [&](uint64_t b, uint64_t e) {
          if (by_marks) marks.mark(items, b + 1, e + 1);
        },
        [&] {
          if (by_marks) marks.append_marked(result_nodes);
          else append_sorted_nodes(items, result_nodes);
        });
    return S_OK;
  }
  std::vector<uint32_t> listed;  // the window's nodes of every search
  for (const reach_lists<tree_item>& lists : searches)
    for (size_t h = lo; h < lists.levels(); ++h)
      for (size_t k = 0; k < lists.level_size(h); ++k) listed.push_back(lists.level(h)[k].node);
  tbb::parallel_sort(listed.begin(), listed.end());
  listed.erase(std::unique(listed.begin(), listed.end()), listed.end());

  // Every listed node's path edges, per search, walked back until the start or an earlier walk.
  // A search's own window (its items from level lo on) is listed; an item nearer the start only
  // when another search lists its node.
  tbb::enumerable_thread_specific<std::vector<edge_id>> local;
  tbb::parallel_for(tbb::blocked_range<size_t>(0, searches.size(), 1), [&](const tbb::blocked_range<size_t>& b) {
    std::vector<edge_id>& out = local.local();
    for (size_t i = b.begin(); i != b.end(); ++i) {
      const item_list<tree_item>& items = searches[i].items;
      const size_t window = lo < searches[i].begin.size() ? searches[i].begin[lo] : items.size();
      std::vector<uint8_t> walked(items.size(), 0);
      for (size_t j = 1; j < items.size(); ++j) {
        if (j < window && !std::binary_search(listed.begin(), listed.end(), items[j].node)) continue;
        for (size_t k = j; k != 0 && !walked[k]; k = items[k].from) {
          walked[k] = 1;
          out.push_back(items[k].edge);
        }
      }
    }
  });
  std::vector<edge_id> walked;
  for (const auto& part : local) walked.insert(walked.end(), part.begin(), part.end());
  append(result_nodes, listed);
  ascending_edges(
      v, walked.size(), [&](uint64_t k) -> const edge_id& { return walked[k]; }, true, result_edges,
      [](uint64_t, uint64_t) {}, [] {});
  return S_OK;
}

}  // namespace vorn::graph::algorithms::neighbour
