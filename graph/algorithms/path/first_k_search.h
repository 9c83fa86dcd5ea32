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
// Thread-safety: one call reads the view and the filter from many workers; the result is the
// caller's.
#pragma once
#include "common/records/visibility.h"
#include <cstddef>
#include <cstdint>
#include <vector>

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

class WEAVE_API first_k_paths {
 public:
  // Result paths, in result order (at most k).
  size_t size() const noexcept { return refs_.size(); }
  uint32_t length(size_t i) const;
  // The steps of result path i, walked from the start.
  void steps(size_t i, std::vector<query_edge_t>& out) const;
  // Paths the level search found per level (index = length), before the cut and the splices.
  const std::vector<uint64_t>& found_per_level() const noexcept { return found_per_level_; }

 private:
  friend struct first_k_builder;
  // A result: the found path at `path`, or, when alt is not NONE, the path of alternative alt
  // (alts_[alt]) followed by the found path's steps after its first (alt's) length.
  static constexpr uint64_t NONE = ~uint64_t{0};
  struct ref {
    uint64_t path;
    uint64_t alt;
  };
  void chain(uint64_t place, std::vector<query_edge_t>& out) const;  // steps up to place, in order
  uint32_t level_of(uint64_t place) const;                           // the level of the item at place

  std::vector<first_k_item> items_;  // the start, claimed and found steps, level by level
  std::vector<first_k_item> alts_;   // alternatives that splice into a result, by node
  std::vector<size_t> level_begin_;  // level h: items_[level_begin_[h], level_begin_[h + 1])
  std::vector<ref> refs_;
  std::vector<uint64_t> found_per_level_;
};

// Runs the search. from and to must be below v.node_count() (std::out_of_range otherwise).
WEAVE_API first_k_paths first_k_search(const adjacency_view& v, const first_k_request& r);

// The serial verifier: the same level search by a plain queue over the view in stored order,
// returning the paths found per level (index = length) up to the level at which k are known.
WEAVE_API std::vector<uint64_t> first_k_found_serial(const adjacency_view& v, const first_k_request& r);

}  // namespace vorn::graph::algorithms::path
