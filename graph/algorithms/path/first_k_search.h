// first_k_search: up to k paths from one node to another, shortest first, whose length in edges
// lies in a depth window [min_depth, max_depth], with an optional condition on every step.
//
// Algorithm: a claim-based level search on the neighbourhood kernel (level_search.h). Level L
// extends every frontier path of level L - 1 by one entry of its last node, out entries then in
// entries for direction 2 (1: out, 0: in, anything else: nothing). Per entry, in this order:
//   1. a self-loop is skipped;
//   2. a node closed by a failed node test is skipped;
//   3. with a condition, check_conditions(candidate record, edge record, owner, candidate): a node
//      failure closes the candidate for the rest of the search (only when the condition allows it:
//      no OR mixes node and edge tests; a close is a compare-and-swap from unclaimed), any failure
//      skips the entry;
//   4. the target reached at a level inside the window is a found path: recorded, never claimed,
//      never extended (every frontier path reaching it yields one);
//   5. any other node (or the target below the window) is claimed by compare-and-swap from
//      unclaimed to the level: the winner joins the next frontier; a loser at the same level is kept
//      as an alternative of that node; anything else is dropped.
// The start is closed from the outset with a mark that is neither a level nor the failure mark, so
// no path passes through it, while closed paths (from = to) are still found by step 4. The search
// stops after the level at which k or more paths are known, when a level adds no frontier path, or
// after max_depth levels.
//
// Result: with more than k found paths, the first k of them by level. Otherwise every found path,
// each followed by its splices: for each inner node n of the path (step g), each alternative q of
// n (which reached n at the same level) followed by the path's steps after g; spliced paths have
// the length of their path. The list is cut to k. Paths are never copied during the search: every
// step keeps its parent's place, and a result is rebuilt from those links.
//
// Why this variant: one mark per node bounds the frontier by the node count and the alternatives
// by the entries walked, so a first-k query costs one breadth-first pass at most, never an
// enumeration; the claims need no lock.
//
// Errors: throws std::bad_alloc, vorn_exception S_OUT_OF_MEMORY (68) when the view's scratch is
// refused, and std::out_of_range for a node beyond the view; reports nothing else.
// Memory: on a path_scratch (see path_search.h) the search reuses the buffers an earlier query left
// there, and the result borrows them; without one it allocates its own, which the result keeps.
// Thread-safety: one call reads the view and the filter from many workers; the result is the
// caller's. Calls may run concurrently, each on its own scratch.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>
#include "common/records/visibility.h"

#include <oneapi/tbb/cache_aligned_allocator.h>
#include <oneapi/tbb/enumerable_thread_specific.h>

#include "graph/algorithms/path/path_search.h"

namespace vorn::graph::algorithms::filter {
class condition_filter_v2;
}

namespace vorn::graph::algorithms::path {

struct first_k_request {
  uint32_t from = 0;
  uint32_t to = 0;
  uint32_t min_depth = 1;  // 1 <= min_depth <= max_depth
  uint32_t max_depth = 1;
  int direction = 2;
  uint64_t k = 1;  // at least 1
  const filter::condition_filter_v2* filter = nullptr;  // null: every entry passes
};

// One step the search recorded: the node it reached, the step itself, the place of the step it
// extends (the start: its own place 0) and what became of it.
struct first_k_item {
  enum kind_t : uint8_t { start = 0, claimed = 1, alternative = 2, found = 3 };
  uint64_t parent = 0;
  uint32_t node = 0;
  query_edge_t step;
  uint8_t kind = start;
};

// A result: the found path at `path`, or, when alt is not first_k_none, the path of alternative alt
// followed by the found path's steps after its first (alt's) length.
inline constexpr uint64_t first_k_none = ~uint64_t{0};
struct first_k_ref {
  uint64_t path;
  uint64_t alt;
};

// The memory of one first-k search: the level lists, the workers' lists and the result lists. A
// path_scratch keeps one between queries (emptied, capacity kept), so a small search touches only
// memory an earlier query already touched. One search at a time.
struct WEAVE_API first_k_buffers {
  using worker_items = tbb::enumerable_thread_specific<
      std::vector<first_k_item>, tbb::cache_aligned_allocator<std::vector<first_k_item>>, tbb::ets_key_per_instance>;
  std::vector<first_k_item> items;        // the start, claimed and found steps, level by level
  std::vector<size_t> level_begin;        // level h: items[level_begin[h], level_begin[h + 1])
  std::vector<first_k_item> alts;         // alternatives that splice into a result, by node
  std::vector<first_k_ref> refs;          // the result list
  std::vector<uint64_t> found_per_level;  // index = length
  std::vector<uint64_t> found;            // places of the found paths, in level order
  std::vector<uint32_t> inner;            // inner nodes of the found paths
  std::vector<query_edge_t> path;         // one path's steps while the list is built
  // Alternatives stay out of the level lists: a dense level loses most of its claims, so keeping
  // them there would multiply what the search walks, joins and scans per level. Each worker keeps
  // its own, in the order it met them (a key per list: one thread-local look-up, no hashing).
  worker_items alternatives;
  worker_items level_parts;  // each worker's items of a parallel level, before the join

  void reset() noexcept;
  size_t capacity_bytes() const noexcept;
};

class WEAVE_API first_k_paths {
 public:
  first_k_paths();
  ~first_k_paths();
  first_k_paths(first_k_paths&&) noexcept;
  first_k_paths& operator=(first_k_paths&&) noexcept;

  // Result paths, in result order (at most k).
  size_t size() const noexcept { return b_->refs.size(); }
  uint32_t length(size_t i) const;
  // The steps of result path i, walked from the start.
  void steps(size_t i, std::vector<query_edge_t>& out) const;
  // Paths the level search found per level (index = length), before the cut and the splices.
  const std::vector<uint64_t>& found_per_level() const noexcept { return b_->found_per_level; }

 private:
  friend struct first_k_builder;
  explicit first_k_paths(std::nullptr_t) noexcept : b_(nullptr) {}
  // A result that borrows b.
  static first_k_paths over(const first_k_buffers& b);
  void chain(uint64_t place, std::vector<query_edge_t>& out) const;  // steps up to place, in order
  uint32_t level_of(uint64_t place) const;                           // the level of the item at place

  std::unique_ptr<first_k_buffers> own_;  // the search's own memory, when it had no scratch
  const first_k_buffers* b_;              // own_, or the scratch's buffers the result borrows
};

// Runs the search. from and to must be below v.node_count() (std::out_of_range otherwise).
WEAVE_API first_k_paths first_k_search(const adjacency_view& v, const first_k_request& r);
// The same in the scratch's memory: the result borrows it and stays readable until the next search
// on that scratch (declare the scratch before the result).
WEAVE_API first_k_paths first_k_search(const adjacency_view& v, const first_k_request& r, path_scratch& scratch);

// The serial verifier: the same level search by a plain queue over the view in stored order,
// returning the paths found per level (index = length) up to the level at which k are known.
WEAVE_API std::vector<uint64_t> first_k_found_serial(const adjacency_view& v, const first_k_request& r);

}  // namespace vorn::graph::algorithms::path
