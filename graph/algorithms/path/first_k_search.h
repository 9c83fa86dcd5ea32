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
// the length of their path. The list is cut to k.
//
// What the search records: nothing but the level marks (and the frontier lists of node ids that
// drive it), as a plain breadth-first search does. The found paths of level L are the passing
// entries into the target from nodes of level L - 1 (the start for L = 1), which the target's rows
// on the other side list: they are counted before level L is expanded, and when they bring the total
// to k (or L is the last level) the search ends without expanding level L. A level whose frontier
// holds a good part of the graph's entries is built bottom-up when there is no condition (every
// unmarked node looks for an entry from the level before: the level search's bottom_up); it claims
// the same nodes.
//
// The paths are rebuilt afterwards, and only the ones the result needs: a node n of level h is
// reached through the passing entries from nodes of level h - 1, the first of them standing for its
// claim and the others for its alternatives. Conditions are deterministic for a given graph, and a
// node closed by a failed node test holds no level, so the entries re-tested while rebuilding are
// exactly the ones the search saw pass. Which same-level entry claimed a node is the workers' race
// in the search; the rebuild fixes one (level 1: the first in the start's stored order, out entries
// first; deeper: the first in the node's other-side row), and every node keeps that one choice in
// every path through it. The result therefore does not depend on the workers.
//
// Why this variant: one mark per node bounds the frontier by the node count, so a first-k query
// costs one breadth-first pass at most, never an enumeration; the claims need no lock; a level
// records only the nodes it claims, never the many entries that lose their claim; and the level at
// which k paths are known is never expanded.
//
// Errors: throws std::bad_alloc, vorn_exception S_OUT_OF_MEMORY (68) when the view's scratch is
// refused, std::out_of_range for a node beyond the view, and std::logic_error when a claimed node
// has no entry from the level before in its rows (a view whose two sides disagree); reports
// nothing else.
// Memory: on a path_scratch (see path_search.h) the search reuses the buffers an earlier query left
// there, and the result borrows them; without one it allocates its own, which the result keeps.
// Thread-safety: one call reads the view and the filter from many workers; the result is the
// caller's. Calls may run concurrently, each on its own scratch.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>
#include "bedrock/records/visibility.h"

#include <oneapi/tbb/enumerable_thread_specific.h>

#include "graph/algorithms/path/kept_allocator.h"
#include "graph/inmem-db/src/v2/kernels/item_list.h"
#include "graph/algorithms/path/path_search.h"

namespace vorn::graph::algorithms::filter {

using memdb::v2::kernels::adjacency_view;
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

// One step of a rebuilt path: the node it reaches, its level (its path's length up to it), the step
// itself and the place of the step it extends (the start: place 0, level 0).
struct first_k_item {
  uint64_t parent = 0;
  uint32_t node = 0;
  uint32_t level = 0;
  query_edge_t step;
};

// A result: the found path at `path`, or, when alt is not first_k_none, the path of alternative alt
// followed by the found path's steps after its first (alt's) length.
inline constexpr uint64_t first_k_none = ~uint64_t{0};
struct first_k_ref {
  uint64_t path;
  uint64_t alt;
};

// The memory of one first-k search: the level lists, the workers' lists and the rebuilt paths. A
// path_scratch keeps one between queries (emptied, capacity kept), so a small search touches only
// memory an earlier query already touched. One search at a time.
struct WEAVE_API first_k_buffers {
  using worker_nodes = tbb::enumerable_thread_specific<std::vector<uint32_t>, kept_allocator<std::vector<uint32_t>>,
                                                      tbb::ets_key_per_instance>;
  memdb::v2::kernels::item_list<uint32_t> frontier;  // the nodes each level claimed, level by level (the
                                            // search's lists run in its storage)
  std::vector<size_t> level_begin;        // level h: frontier[level_begin[h], level_begin[h + 1])
  worker_nodes level_parts;               // each worker's claims of a parallel level, before the join
  std::vector<uint64_t> found_per_level;  // index = length

  std::vector<first_k_item> items;  // the rebuilt steps: the start, the claims on result paths, found steps
  std::unordered_map<uint32_t, uint64_t> place_of;  // node -> its claim's place in items
  std::vector<uint64_t> found;                      // places of the found paths, in level order
  std::vector<first_k_item> alts;                   // alternatives of the found paths' inner nodes
  std::vector<uint32_t> alt_from;                   // the node each alternative extends (parent place set when used)
  std::unordered_map<uint32_t, std::pair<uint64_t, uint64_t>> alt_range;  // node -> alts[first, last)
  std::vector<first_k_ref> refs;                                          // the result list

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
