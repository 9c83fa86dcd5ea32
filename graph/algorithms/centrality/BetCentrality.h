// BetCentrality: shortest-path betweenness of every node id over the adjacency table, following
// out-entries (direction 1), in-entries (0) or both (2; any other value follows nothing), with an
// optional depth limit: a pair of nodes counts only when the target lies at most depth_limit hops
// from the source (0xFFFFFFFF means n - 1, so no limit). Entries are followed one by one, so with
// direction 2 a neighbour joined both ways is two parallel paths; self-loops add nothing.
//
// Variant and why: Brandes' accumulation, one breadth-first search per source, sources in
// parallel, every worker with its own working arrays (distances, path counts and dependencies in
// doubles, reset only where a search reached), over one flat copy of the rows made per call. A
// node's predecessors are found again from its row during the accumulation instead of being kept
// in lists. Each node's dependencies are summed over
// all sources: within a fixed block of kSourceBlock sources in double, in source order, and the
// block sums into an exact fixed-point total, so the result does not depend on the number of
// workers or the order the blocks finish. The total, halved for direction 2, is then truncated to
// an integer once (a total within 1e-9 below an integer counts as that integer); split shortest
// paths therefore count (two paths of half a dependency each add 1). A total that is not finite or
// does not fit saturates at INT64_MAX, logged at level 1.
//
// betweenness is the kernel (one score per id below n); betweenness_serial is the verifier, plain
// Brandes with predecessor lists and a double sum over the sources in order. compute_v2 logs
// "start_query_betcentrality" (level 0, module 2) and replaces out with (i, score of i) for every id
// below n, ascending, only after a complete run.
//
// Errors: vorn_exception S_SERVER_TIMEOUT (23) when the query time-out of the calling thread
// (db_time) has run out before a source (the output keeps what it held); S_MEMORY_DATA_NOT_LOADED
// (97) for a detached adjacency table or one with fewer rows than node ids.
// Thread-safety: reads the graph only; the graph must not change meanwhile.
#pragma once
#include "bedrock/records/visibility.h"
#include <cstdint>
#include <functional>
#include <vector>

#include "bedrock/records/ids.h"
#include "graph/algorithms/base/graph_access.h"

namespace vorn::graph::algorithms::centrality {

constexpr uint32_t kSourceBlock = 64;

// True when the query's time has run out; asked before every source (or batch).
using timeout_probe = std::function<bool()>;

std::vector<int64_t> betweenness(const adj_rows& rows, uint32_t n, int direction, uint32_t depth_limit,
                                 const timeout_probe& timed_out);
WEAVE_API std::vector<int64_t> betweenness_serial(const adj_rows& rows, uint32_t n, int direction,
                                                  uint32_t depth_limit);

class WEAVE_API BetCentrality {
 public:
  void compute_v2(memdb::graph_data_interface2* graph, std::vector<node_score<int64_t>>& out,
                  SearchDirectionType direction, uint32_t depth_limit);
  // The same with a given time-out test instead of the calling thread's clock.
  void compute_v2(memdb::graph_data_interface2* graph, std::vector<node_score<int64_t>>& out,
                  SearchDirectionType direction, uint32_t depth_limit, const timeout_probe& timed_out);
};

}  // namespace vorn::graph::algorithms::centrality
