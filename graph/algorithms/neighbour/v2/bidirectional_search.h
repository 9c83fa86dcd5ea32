// bidirectional_search: shortest paths between two nodes by a level search grown from both ends,
// the engine behind shortest_rel_path (every shortest path, optionally under a condition) and
// shortest_rel_path_with_types (one shortest path under type-name restrictions).
//
// Algorithm: bidirectional level-synchronous BFS. The start side grows from the start node along
// the query's direction, the end side from the end node along the reverse direction, one level per
// expansion, the sides taking turns (start, end, start, ...), so that expansion k examines exactly
// the paths of k edges. Each expansion is one step of the level-search kernel (level_search_step)
// over the compact adjacency view; claims are compare-and-swap on one dense per-call array of
// signed 32-bit levels (start side +1, +2, ..., end side -1, -2, ...; kMark for both endpoints and
// for nodes a rule has closed), and the claiming edge of every node goes into a parent record.
// The first expansion that finds a joining edge (an edge from the expanding side's newest level to
// the other side's newest level, or to the other endpoint while that side has not grown) fixes the
// length of every result; its joining edges are linked into whole paths:
//
//   link: one task per joining edge. The task walks from the joining edge back to the start node,
//   then on to the end node, one position per pass; while result slots remain it branches over
//   every admissible neighbour one level nearer the endpoint (each branch claims a slot and copies
//   the path so far), and once the slots are used up it completes each partial path along the
//   parent records. A partial path that finds no admissible neighbour (a rule refused every record)
//   is dropped, and the result holds only complete paths. On a path of two edges the step into the
//   start node is tested as the start side's first expansion tests it (the middle node reached over
//   each of the start's records), so that the start node is tested on no path of one or two edges.
//
// Why this variant: searching from both ends visits about the square root of what one side would
// visit on graphs with small diameter; the level array and the parent records cost one dense
// array each (the level array is borrowed from the view's pool), and no step scans every node id.
//
// Edge rules (edge_rule): none, a condition (check_conditions on the reached node's record, the
// edge record, the owner and the reached node), or type-id sets for edges and nodes. A record that
// fails an edge test is dropped; a node test failure closes the node for good (kMark) only when the
// failure cannot depend on the edge (node_failure_final(), or a node-type set), else it drops only
// that record. Both endpoints carry kMark from the start, so no side claims either endpoint and the
// first expansions find the other endpoint by its id.
//
// Paths list their edges from the start node to the end node, each edge_id in its stored
// direction. With no rule, the result holds every shortest path (each parallel edge its own path),
// or exactly `limit` of them when there are more.
//
// Thread-safety: one search per call; the view and the filter are only read. Throws std::bad_alloc,
// and vorn_exception S_OUT_OF_MEMORY (68) from the view's pool.
#pragma once
#include "bedrock/records/visibility.h"
#include <array>
#include <cstdint>
#include <vector>

#include "bedrock/records/ids.h"
#include "graph/algorithms/filter/v2/condition_filter_v2.h"
#include "graph/inmem-db/src/v2/kernels/level_search.h"

namespace vorn::graph::algorithms::neighbour {

using memdb::v2::kernels::adjacency_side;
using memdb::v2::kernels::adjacency_view;

// The value of a node closed to both sides (the endpoints and rejected nodes).
inline constexpr uint32_t kMark = 0x80000000u;

// What a search may step over.
struct edge_rule {
  const filter::condition_filter_v2* filter = nullptr;  // condition; null: none
  const std::array<bool, 256>* edge_types = nullptr;    // allowed edge type ids; null: every type
  const std::array<bool, 256>* node_types = nullptr;    // allowed node type ids; null: every type
};

enum class step_verdict : uint8_t { pass, drop, reject };

// The rule's verdict on the step from owner over entry e of its row on side s to node w.
// reject: w failed a node test that does not depend on the edge (closed for good); drop: only this
// record fails.
inline step_verdict test_step(const edge_rule& r, const adjacency_view& v, uint32_t owner, adjacency_side s,
                              uint64_t e, uint32_t w) {
  if (r.edge_types && !(*r.edge_types)[v.edge_types(s)[e]]) return step_verdict::drop;
  if (r.node_types && !(w < v.node_count() && (*r.node_types)[v.node_type(w)])) return step_verdict::reject;
  if (r.filter) {
    const uint8_t* rec = v.node_record(w);
    const OperationResult res =
        rec ? r.filter->check_conditions(rec, v.record(s, owner, e), owner, w) : CHECK_NODE_FAILED;
    if (res == CHECK_PASS) return step_verdict::pass;
    return res == CHECK_NODE_FAILED && r.filter->node_failure_final() ? step_verdict::reject : step_verdict::drop;
  }
  return step_verdict::pass;
}

// The direction the end side walks: 0 and 1 swapped, 2 kept.
inline int reverse_direction(int dir) noexcept { return dir == 0 ? 1 : dir == 1 ? 0 : dir; }

struct bidirectional_request {
  uint32_t start = 0;
  uint32_t end = 0;
  uint32_t max_depth = 1;  // longest path examined, in edges (at least 1)
  int direction = 2;       // SearchDirectionType, 0 to 2
  uint64_t limit = 1;      // most paths returned
  edge_rule rule;
};

// Every shortest path from start to end of at most max_depth edges (at most limit of them) into
// paths, which is cleared first. Endpoints must be below v.node_count().
WEAVE_API void bidirectional_shortest(const adjacency_view& v, const bidirectional_request& r,
                                      std::vector<std::vector<edge_id>>& paths);

// The serial verifier: the length in edges of a shortest path from start to end under the rule, by
// a plain queue from start (each node tested with the edge that first reaches it), or -1 when no
// path of at most max_depth edges exists. With start == end, the shortest cycle through it.
WEAVE_API int64_t shortest_length_serial(const adjacency_view& v, uint32_t start, uint32_t end, uint32_t max_depth,
                                         int direction, const edge_rule& rule);

}  // namespace vorn::graph::algorithms::neighbour
