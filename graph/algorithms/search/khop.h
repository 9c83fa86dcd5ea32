// khop: the k-hop search from one start node that the neighbourhood classes (neighbour over the
// plain adjacency, neighbour_condition with a condition) share for every mode, on level_search.
//
// A node is reached at its hop distance from the start, along entries of the direction that pass
// the condition (when there is one): the condition is checked, on the candidate's node record, the
// edge record as the expanding node's row holds it, the expanding node and the candidate, only for
// a candidate no claim has reached yet, and a rejection is not remembered. Claims are exclusive
// (compare-and-swap on the hop store), so each node appears once, at its level, with the place of
// the node whose expansion claimed it. The start node is blocked and never reported.
//
// Helpers for the hop window: every query refuses a window with max_hop < 1, min_hop < 1 or
// min_hop > max_hop; no level beyond the node count can hold a node, so per-level outputs hold one
// entry per level from min_hop to min(max_hop, node count) (at least one), whatever max_hop a
// caller passes.
//
// Thread-safety: one search per hop store; the view and the filter are only read.
#pragma once
#include "bedrock/records/visibility.h"
#include <algorithm>
#include <cstdint>
#include <vector>

#include "graph/algorithms/filter/v2/condition_filter_v2.h"
#include "graph/inmem-db/src/v2/kernels/level_search.h"

namespace vorn::graph::algorithms::search {

using memdb::v2::kernels::adjacency_side;
using memdb::v2::kernels::adjacency_view;
using memdb::v2::kernels::hop_store;
using memdb::v2::kernels::reach_lists;
using memdb::v2::kernels::reach_set;

// One node of a k-hop search and the place, in the search's items, of the node that claimed it.
struct khop_item {
  uint32_t node = 0;
  uint32_t from = 0;
};

inline bool bad_window(int min_hop, int max_hop) noexcept { return max_hop < 1 || min_hop < 1 || max_hop < min_hop; }

// The last level a search needs to build: max_hop, but never more than the node count.
inline uint32_t reachable_max(int max_hop, uint64_t node_count) noexcept {
  return static_cast<uint32_t>(std::min<uint64_t>(static_cast<uint64_t>(max_hop), node_count));
}

// Entries of a per-level output for a valid window (see above).
inline size_t window_size(int min_hop, int max_hop, uint64_t node_count) noexcept {
  const uint64_t top = reachable_max(max_hop, node_count);
  return top >= static_cast<uint64_t>(min_hop) ? static_cast<size_t>(top - static_cast<uint64_t>(min_hop) + 1) : 1;
}

// The condition of one step (see above). No filter: CHECK_PASS. A candidate beyond the node table
// has no record to test and fails as a node.
inline OperationResult step_check(const filter::condition_filter_v2* f, const adjacency_view& v, uint32_t owner,
                                  adjacency_side side, uint64_t e, uint32_t candidate) {
  if (!f) return CHECK_PASS;
  const uint8_t* rec = v.node_record(candidate);
  if (!rec) return CHECK_NODE_FAILED;
  return f->check_conditions(rec, v.record(side, owner, e), owner, candidate);
}

struct khop_request {
  uint32_t start = 0;
  uint32_t max_level = 0;  // last level built (see reachable_max)
  int direction = 2;       // SearchDirectionType; other values reach nothing
  const filter::condition_filter_v2* filter = nullptr;  // null: every entry passes
  uint64_t limit = 0;      // > 0: stop after the level at which the total reached first reaches it
  // Whether the parents matter: with both directions an out entry of a level then claims a node
  // before an in entry does. Without, each node's two sides are walked in one pass.
  bool parents = true;
};

// Runs the search into lists (level 0: the start). hops must hold 0 for every node the search may
// reach; the start is blocked in it. Afterwards hops holds the levels of the items (hops.reset()
// gives it back clean for the next search).
WEAVE_API void khop_search(const adjacency_view& v, const khop_request& r, hop_store& hops,
                           reach_lists<khop_item>& lists);
// The same search, when the levels are wanted only in lists: it marks the nodes it reaches in a
// bit set (the start included), a smaller working set than a level per node, and the faster
// search on a large graph. reached must be empty; reached.reset() empties it again.
WEAVE_API void khop_search(const adjacency_view& v, const khop_request& r, reach_set& reached,
                           reach_lists<khop_item>& lists);
// The search into lists alone, on a store of its own. Without a condition and without parents (a
// step then decides only whether the other end is new) it walks one array of other ends per node
// (the view's merged rows of both sides in direction 2, the side's own rows in 0 and 1) and claims
// in the bit set; a parallel level lists the ends not reached before in blocks on all workers and
// claims them in one pass afterwards, so the items, their order and their places are those of the
// serial search on any number of workers. Otherwise (or when the merged rows get no memory): the
// bit set when its levels run on one worker, a level per node when they may run on more (workers
// setting bits of one word contend for its cache line, where a level per node spreads their claims
// over sixteen times the lines).
WEAVE_API void khop_search(const adjacency_view& v, const khop_request& r, reach_lists<khop_item>& lists);

// The distinct neighbours of start on the side of direction dir (0 or 1), start itself left out,
// ascending.
std::vector<uint32_t> one_hop_neighbours(const adjacency_view& v, uint32_t start, int dir);

// The serial verifier: every node's hop level from start under the same rules, by a plain queue
// over the view (0 unreached, the start -1), up to max_level.
WEAVE_API std::vector<int32_t> khop_levels_serial(const adjacency_view& v, uint32_t start, uint32_t max_level,
                                                  int direction, const filter::condition_filter_v2* filter);

}  // namespace vorn::graph::algorithms::search
