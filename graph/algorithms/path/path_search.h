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
// entries, then over the one-step paths; on the calling thread when they walk few entries) and
// then one task per two-step path, each a depth-first walk on an explicit stack with one step
// buffer, so a long chain or cycle costs heap, not worker stack, and a path is copied only when
// recorded. An unlimited search with few two-step prefixes hands unexplored siblings of a running
// walk to idle workers. The breadth-first engine is
// level-synchronous over partial paths kept as (parent, step) pairs in one arena per level: level 1
// runs on the calling thread in stored order, every later level is one parallel loop. Found paths
// go to per-worker arenas of 7-byte steps tagged with their stage and are merged in stage order.
// Node-distinct and edge-distinct tests scan the path while it is short and use an epoch-stamped
// per-worker count of the nodes on the path beyond 16 steps.
// Memory: every search runs on a path_scratch (the caller's, kept across the searches of one query,
// or its own); a finished scratch returns to a small process-wide pool with its buffers emptied
// but allocated (at most 4 scratches of at most 32 MB each are kept), so a query mostly writes into
// memory an earlier one already touched.
//
// Policies beyond the two-node search (enumerate_paths with path_targets and path_step_gate):
//   open end (the query language's expansion from one node): every reached node may end a path; a record gate
//     (with the last edge) says how many times a path is recorded (a path recorded k times
//     counts k times toward the limit); every path within the depth is extended;
//   node sets: any node of a target set ends the path, under every rule; the nodes of a refused
//     set (the other sources) are never entered;
//   type gates: the walked edge's type and the entered node's type must lie in their sets;
//   counting sink (count_paths): the same walk, adding one to a per-worker counter where the
//     recording search appends a path.
//
// Time-out: every worker polls the query clock every few thousand entries against the start the
// caller passes (the calling thread's request start); on expiry all workers stop and the result
// reports timed_out(). A zero start means no deadline.
//
// Errors: enumerate_paths throws std::bad_alloc when memory runs out and std::out_of_range for a
// start node beyond the tables; a gate's exception leaves it too. It reports nothing else.
// Thread-safety: one call uses the tables read-only from many workers; the gate is called from many
// workers at once. Calls may run concurrently, each on its own scratch (the pool is locked).
#pragma once
#include "bedrock/records/visibility.h"
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <oneapi/tbb/tick_count.h>

#include "bedrock/records/ids.h"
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

struct first_k_buffers;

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
// As the record gate of an open end, times() says how many times a path whose last step is that
// entry is recorded (0: not at all); by default once when pass() lets it through. A gate whose end
// alternatives can match one node several times overrides it.
//
// A record gate whose answer depends on the end node's type byte alone may say so through
// by_type(): times() is then times_of[node_types[node]] for every node of the tables and every
// entry, and the engine reads those two arrays instead of calling it.
struct path_type_answers {
  const uint8_t* node_types = nullptr;  // the type byte of every node of the tables
  uint8_t times_of[256] = {};           // times() for an end node of each type byte
};

class path_gate {
 public:
  virtual ~path_gate() = default;
  virtual bool pass(uint32_t node, uint32_t owner, adjacency_side side, uint64_t entry) const = 0;
  virtual uint32_t times(uint32_t node, uint32_t owner, adjacency_side side, uint64_t entry) const {
    return pass(node, owner, side, entry) ? 1 : 0;
  }
  // Null unless the gate's times() depends on the end node's type alone (see above).
  virtual const path_type_answers* by_type() const { return nullptr; }
};

// One path search's request: the two ends, the depth window, the direction, the repetition rule,
// the search order, the path limit and the query clock.
struct path_request {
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

// Memory a caller keeps across the searches of one query (its start nodes, its sources): the
// workers' arenas and step buffers, the lists of the first hops and levels, the node counts. Each
// search on it empties them and keeps their capacity, so the later searches touch little fresh
// memory. One search at a time; a scratch is not shared between calls that run at once.
class WEAVE_API path_scratch {
 public:
  path_scratch();
  ~path_scratch();
  path_scratch(const path_scratch&) = delete;
  path_scratch& operator=(const path_scratch&) = delete;

  struct state;
  state& get() noexcept { return *state_; }
  // The buffers of a first-k search (first_k_search.h), kept in the same state.
  first_k_buffers& first_k() noexcept;

 private:
  std::unique_ptr<state> state_;
};

// The paths a search recorded, in result order (already cut to the limit).
// A result of a search on a path_scratch borrows the scratch's memory: it stays readable until the
// next search on that scratch, unless keep() has moved the memory into the result.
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
  // Takes the borrowed memory (if any) from the scratch: the result outlives later searches.
  void keep();

  struct arena;

 private:
  friend struct found_builder;
  struct ref {
    const query_edge_t* steps;
    uint32_t length;
  };
  std::vector<std::unique_ptr<arena>> arenas_;
  std::vector<arena*> borrowed_;  // the scratch's arenas the refs point into
  std::vector<ref> refs_;
  bool timed_out_ = false;
};

// Runs one search. The start node must be below tables.node_count (std::out_of_range otherwise).
WEAVE_API found_paths enumerate_paths(const path_tables& tables, const path_request& spec, const path_gate* gate);

// Type gates on every step: the walked edge's type must be in edge_types and the entered node's
// type (node_type_of[node], node_count entries) in node_types; a null set restricts nothing.
struct path_type_gate {
  const std::bitset<256>* edge_types = nullptr;
  const std::bitset<256>* node_types = nullptr;
  const uint8_t* node_type_of = nullptr;
};

// The per-step gate: a condition or type sets (at most one of the two; neither: no gate).
struct path_step_gate {
  const path_gate* condition = nullptr;
  const path_type_gate* types = nullptr;
};

// What ends a path.
struct path_targets {
  enum kind_t : uint8_t {
    single = 0,    // spec.to, by the rule: ends the path (DistinctNode) or is recorded and passed
    open = 1,      // every reached node; record_gate (null: none) says how many times it is recorded
    node_set = 2,  // targets[n] != 0; the first one reached ends the path; refused[n] != 0 is never entered
  };
  kind_t kind = single;
  const uint8_t* targets = nullptr;       // node_set: node_count flags
  const uint8_t* refused = nullptr;       // node_set: node_count flags
  const path_gate* record_gate = nullptr;  // open: times() of the last step of a path to be recorded
};

// Runs one search with the given gate and targets. Supported: single with any gate; open with any
// gate, limited or not; node_set with no gate or a condition, without a limit (spec.limit must be
// 0; std::invalid_argument otherwise). Same errors as above.
WEAVE_API found_paths enumerate_paths(const path_tables& tables, const path_request& spec, const path_step_gate& gate,
                                      const path_targets& targets);
// The same on the caller's scratch: the result borrows its memory (see found_paths).
WEAVE_API found_paths enumerate_paths(const path_tables& tables, const path_request& spec, const path_step_gate& gate,
                                      const path_targets& targets, path_scratch& scratch);

// The counting sink: the number of paths enumerate_paths would record for an open end without a
// limit (spec.limit is ignored), with no gate or a condition. A run cut by the clock reports
// timed_out and no count.
struct path_count {
  uint64_t count = 0;
  bool timed_out = false;
};
WEAVE_API path_count count_paths(const path_tables& tables, const path_request& spec, const path_gate* condition,
                                 const path_gate* record_gate);

// The one-edge paths from `from` into a node set: every entry of `from` (out entries for direction
// 1, in entries for 0, out then in for 2; any other value: none) whose other end is one of
// targets[0, count) (sorted ascending) and that the gate (when given) passes, appended to out as
// edges in their stored direction, in stored order. Every stored record counts once per side, so a
// self-loop of `from` gives two paths with direction 2. Throws std::out_of_range for a start
// beyond the tables.
WEAVE_API void one_edge_paths(const path_tables& tables, uint32_t from, int direction, const uint32_t* targets,
                              size_t count, const path_gate* gate, std::vector<edge_id>& out);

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
