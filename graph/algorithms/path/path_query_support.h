// What the path query classes share around the engine: the condition as the engine's gate, the
// conversion of found paths into edge_id paths, the node list of the returned paths, and the
// checked two-node query that path_full_path and path_full_path_with_mem_statistic both run.
//
// Errors: run_two_node_query returns STATUS_ENUM (0, 7, 23, 33, 63) and lets std::bad_alloc and
// vorn_exception (S_OUT_OF_MEMORY from the adjacency view) through; the other helpers throw only
// std::bad_alloc.
// Thread-safety: per call; the graph must not change while a query runs.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>

#include "bedrock/records/status.h"
#include "graph/algorithms/path/path_search.h"
#include "graph/inmem-db/src/v2/graph_interface_types.h"
#include "graph/inmem-db/src/v2/graph_result_types.h"

namespace vorn::graph::memdb {
class graph_data_interface2;
}
namespace vorn::graph::algorithms::filter {
class condition_filter_v2;
}

namespace vorn::graph::algorithms::path {

// The condition as a gate: a candidate passes when check_conditions answers S_OK (0).
// - An entry whose edge type the condition cannot fail on (passes_edge_type) passes unread.
// - A condition that reads no edge (reads_edge() false) answers the same for a node over every
//   edge: its answer is kept per node for the gate's life, so a node reached over many entries is
//   checked once (the answers do not change; the end condition of a pattern query is the case).
// - Otherwise a node whose node test failed is closed for the rest of the query only when the
//   condition allows it (node_failure_final: no OR mixes node and edge tests, so the failure
//   cannot depend on the edge) and the caller asks for the cache; a failure refuses only that entry.
// - A condition that reads no node (reads_node() false) answers the same for an entry whichever
//   way it is reached: its answer is kept per entry, so an entry the search walks again (below
//   every prefix that reaches its node) has its edge record read once. That cache holds only what
//   the condition says, so it changes no answer, with or without the caller's cache.
// - A condition on the node's type alone also answers by_type(): one answer per type byte,
//   computed up front, which the engine reads instead of calling times().
// The answers are two bits per node or entry (known, passes), so that the table of a graph of 64K
// nodes stays in the first-level cache; the workers fill them lazily with an atomic OR (a slot's
// bits are written once, or again with the same answer) into zeroed memory the system hands out on
// first touch.
class condition_gate final : public path_gate {
 public:
  // Reads node and edge records through the view (valid while the graph is not written).
  condition_gate(const filter::condition_filter_v2& filter, const adjacency_view& view, bool cache = true);
  bool pass(uint32_t node, uint32_t owner, adjacency_side side, uint64_t entry) const override;
  const path_type_answers* by_type() const override { return by_type_.get(); }

 private:
  struct free_words {
    void operator()(uint64_t* p) const noexcept;
  };
  static constexpr uint32_t slots_per_word = 32;
  const filter::condition_filter_v2& filter_;
  const adjacency_view& view_;
  bool memo_;                                      // every answer is kept per node (the condition reads no edge)
  bool cache_;                                     // only node failures are kept (they close the node)
  bool per_entry_;                                 // every answer is kept per entry (the condition reads no node)
  uint64_t in_base_ = 0;                           // per entry: the in side's first slot (after the out side's)
  std::unique_ptr<uint64_t[], free_words> known_;  // per node or entry two bits: 1 known, 2 passes
  std::unique_ptr<path_type_answers> by_type_;
};

// The zero-length path of a start node: its one marker edge {start, start, rel id 0, type 254}.
inline edge_id zero_length_marker(uint32_t start) noexcept {
  edge_id e;
  e.start_id = start;
  e.end_id = start;
  e.rel_id = 0;
  e.type = EMPTY_TYPE;
  return e;
}

// Appends found path i, walked from `from`, to out as edge_ids in stored direction.
void append_path(const found_paths& found, size_t i, uint32_t from, tbb::concurrent_vector<edge_id>& out);

// Results of at most this many paths are converted and emptied on the calling thread: below it a
// parallel loop costs more than it saves.
inline constexpr size_t serial_paths = 1024;
// Paths one worker appends and fills at a time in a parallel conversion.
inline constexpr size_t path_chunk = 256;

// Appends n paths to out and hands path i (0 <= i < n, at out[size before the call + i]) to
// fill(i, path) once, to be filled. Many paths are appended by the workers a chunk at a time:
// a worker's grow_by gives it the next free chunk, wherever that is, and it fills the paths whose
// indices the chunk holds. So each inner vector is constructed, allocated and first touched by the
// worker that fills it, and path i still lands at index i. The only other writer of out during
// the call must be fill, on its own path. fill must be safe to call from several workers at once.
template <class Fill>
void fill_paths(memdb::path_list& out, size_t n, Fill&& fill) {
  if (n == 0) return;
  const size_t base = out.size();
  // The paths that do not fill a whole chunk, or a small result, on the calling thread.
  const size_t head = n <= serial_paths ? n : n % path_chunk;
  if (head != 0) {
    auto it = out.grow_by(head);
    for (size_t i = 0; i < head; ++i, ++it) fill(i, *it);
  }
  if (head == n) return;
  tbb::parallel_for(tbb::blocked_range<size_t>(0, (n - head) / path_chunk), [&](const tbb::blocked_range<size_t>& r) {
    for (size_t c = r.begin(); c != r.end(); ++c) {
      auto it = out.grow_by(path_chunk);
      const size_t at = static_cast<size_t>(it - out.begin()) - base;
      for (size_t k = 0; k < path_chunk; ++k, ++it) fill(at + k, *it);
    }
  });
}

// Empties paths, freeing the inner vectors in parallel when there are many.
void empty_paths(memdb::path_list& paths);

// paths_out gets found paths [0, n) as edge_id paths walked from `from`, each edge in its stored
// direction (paths_out is emptied first). Runs in parallel over the paths (fill_paths).
void convert_paths(const found_paths& found, uint32_t from, size_t n, memdb::path_list& paths_out);

// Appends to nodes_out every node id that ends an edge of a returned path, once each, in no fixed
// order, after what nodes_out already holds; its capacity is raised to node_count first.
void append_path_nodes(const memdb::path_list& paths, uint64_t node_count, memdb::node_list& nodes_out);

// The two-node all-paths query of both classes. Checks, in order: from, then to, beyond the node
// table: 33; min_depth <= 0, max_depth <= 0, limit < 0 or min_depth > max_depth: 7; from = to
// when refuse_same_ends: 7; from's, then to's record empty: 33; a condition that does not parse:
// 7. A refusal touches no output. Then paths_out is emptied and filled; nodes_out, when not null,
// is appended to. An armed query clock that runs out answers S_SERVER_TIMEOUT (23) with paths_out
// empty and nodes_out untouched.
STATUS_ENUM run_two_node_query(memdb::graph_data_interface2* graph, filter::condition_filter_v2& filter,
                               DistinctType rule, bool breadth_first, bool refuse_same_ends, uint32_t from,
                               uint32_t to, int min_depth, int max_depth, SearchDirectionType direction,
                               const std::string& condition, int64_t limit, memdb::path_list& paths_out,
                               memdb::node_list* nodes_out);

}  // namespace vorn::graph::algorithms::path
