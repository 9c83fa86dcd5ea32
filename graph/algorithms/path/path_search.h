// path_search: the path enumeration engine behind the two-node path queries. It enumerates every
// path from one node to another whose length in edges lies in a depth window, under a repetition
// rule, optionally through a per-step gate (the condition), optionally cut to a limit, depth-first
// or level by level.
//
// Rules (DistinctType):
//   DistinctNode  no node twice on a path; the target ends a path; self-loops are never walked.
//   DistinctEdge  no edge twice (edge identity: type, rel id, stored start, stored end); nodes, the
//                 start and the target included, may recur; a path reaching the target is recorded
//                 and goes on.
//   DistinctNone  walks: nothing is compared; recorded at every arrival at the target in the window.
// Direction: 1 walks the out entries of every node, 0 the in entries, 2 the out entries and then the
// in entries; any other value walks nothing. With direction 2 the in pass skips self-loops for the
// edge rule and for walks, so a self-loop is taken once per visit (from the out side).
//
// Order of the result (what a limit keeps: the first `limit` paths of this order):
//   depth-first: the one-edge paths, then the two-edge paths, then longer ones; within the one- and
//     two-edge paths, with direction 2, those whose last step came from the out side come first.
//     Nothing else is fixed.
//   breadth-first: nondecreasing length; the one-edge paths in the stored order of the start's
//     entries, out side first.
// A limited search stops soon after `limit` paths are recorded: the result then holds exactly
// min(limit, number of paths) paths, a subset of the unlimited result, with every earlier stage
// (length class) complete.
//
// Variants and why: the depth-first engine runs hops 1 and 2 as parallel loops (over the start's
// entries, then over the one-step paths) and then one task per two-step path, each a depth-first
// walk on an explicit stack with one step buffer, so a long chain or cycle costs heap, not worker
// stack, and a path is copied only when recorded. An unlimited search with few two-step prefixes
// hands unexplored siblings of a running walk to idle workers. The breadth-first engine is
// level-synchronous over partial paths kept as (parent, step) pairs in one arena per level: level 1
// runs on the calling thread in stored order, every later level is one parallel loop. Found paths
// go to per-worker arenas of 7-byte steps tagged with their stage and are merged in stage order.
// Node-distinct and edge-distinct tests scan the path while it is short and use an epoch-stamped
// per-worker count of the nodes on the path beyond 16 steps.
//
// Time-out: every worker polls the query clock every few thousand entries against the start the
// caller passes (the calling thread's request start); on expiry all workers stop and the result
// reports timed_out(). A zero start means no deadline.
//
// Errors: enumerate_paths throws std::bad_alloc when memory runs out and std::out_of_range for a
// start node beyond the tables; a gate's exception leaves it too. It reports nothing else.
// Thread-safety: one call uses the tables read-only from many workers; the gate is called from many
// workers at once.
#pragma once
#include "common/records/visibility.h"
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <tbb/tick_count.h>

#include "common/records/ids.h"
#include "graph/inmem-db/src/v2/kernels/adjacency_view.h"

namespace vorn::graph {

// One step of a partial path: the node reached (bit 31 set when the edge was walked in its stored
// direction, that is from the out side), the edge's rel id and its type.
#pragma pack(push, 1)
struct query_edge_t {
  uint32_t next_node = 0;
  uint16_t rel_id = 0;
  uint8_t edge_type = 0;
};
#pragma pack(pop)
static_assert(sizeof(query_edge_t) == 7);

}  // namespace vorn::graph

namespace vorn::graph::algorithms::path {

using memdb::v2::kernels::adjacency_side;
using memdb::v2::kernels::adjacency_view;
using memdb::v2::kernels::side_in;
using memdb::v2::kernels::side_out;

inline constexpr uint32_t STEP_NODE_MASK = 0x7fffffffu;
inline constexpr uint32_t STEP_OUT_FLAG = 0x80000000u;

// The entries of one side: node n's entries are [offsets[n], offsets[n + 1]).
struct path_side {
  const uint64_t* offsets = nullptr;
  const uint32_t* others = nullptr;  // plain node ids
  const uint8_t* types = nullptr;
  const uint16_t* rels = nullptr;
};

// What the engine reads of a graph: per side, compressed rows of entries in stored order.
struct path_tables {
  uint32_t node_count = 0;
  path_side sides[2];  // [side_in], [side_out]

  static path_tables of(const adjacency_view& v) noexcept;
};

// A per-step test (the condition): node is the candidate, owner the node whose entry leads to it,
// (side, entry) the entry in the tables. Called from many workers at once.
class path_gate {
 public:
  virtual ~path_gate() = default;
  virtual bool pass(uint32_t node, uint32_t owner, adjacency_side side, uint64_t entry) const = 0;
};

// The record gate of a search without a fixed target: how many times a path whose last node is
// `node` is recorded (0: not at all). Called from many workers at once, only for paths whose length
// lies in the depth window.
class path_record_gate {
 public:
  virtual ~path_record_gate() = default;
  virtual uint32_t matches(uint32_t node) const = 0;
};

struct path_spec {
  uint32_t from = 0;
  uint32_t to = 0;
  int32_t min_depth = 1;  // 1 <= min_depth <= max_depth
  int32_t max_depth = 1;
  int32_t direction = 2;
  DistinctType rule = DistinctNode;
  bool breadth_first = false;
  uint64_t limit = 0;          // 0: every path
  tbb::tick_count clock_start;  // the request's start; zero: no deadline
};

// The paths a search recorded, in result order (already cut to the limit).
class WEAVE_API found_paths {
 public:
  found_paths();
  ~found_paths();
  found_paths(found_paths&&) noexcept;
  found_paths& operator=(found_paths&&) noexcept;

  size_t size() const noexcept { return refs_.size(); }
  const query_edge_t* steps(size_t i) const noexcept { return refs_[i].steps; }
  uint32_t length(size_t i) const noexcept { return refs_[i].length; }
  bool timed_out() const noexcept { return timed_out_; }

  struct arena;

 private:
  friend struct found_builder;
  struct ref {
    const query_edge_t* steps;
    uint32_t length;
  };
  std::vector<std::unique_ptr<arena>> arenas_;
  std::vector<ref> refs_;
  bool timed_out_ = false;
};

// Runs one search. The start node must be below tables.node_count (std::out_of_range otherwise).
WEAVE_API found_paths enumerate_paths(const path_tables& tables, const path_spec& spec, const path_gate* gate);

// Runs one search without a fixed target (spec.to is not read): every path from spec.from in the
// window is an arrival, recorded ends.matches(last node) times, and every path goes on to
// max_depth whatever it matched. DistinctNode keeps its node rule (the start included); the order
// and the limit are those above, a path recorded k times counting k times.
WEAVE_API found_paths enumerate_open_paths(const path_tables& tables, const path_spec& spec, const path_gate* gate,
                                           const path_record_gate& ends);

// The edge of a step taken from `previous`, in its stored direction.
inline edge_id step_edge(uint32_t previous, const query_edge_t& s) noexcept {
  const uint32_t n = s.next_node & STEP_NODE_MASK;
  edge_id e;
  if (s.next_node & STEP_OUT_FLAG) {
    e.start_id = previous;
    e.end_id = n;
  } else {
    e.start_id = n;
    e.end_id = previous;
  }
  e.rel_id = s.rel_id;
  e.type = s.edge_type;
  return e;
}

}  // namespace vorn::graph::algorithms::path
