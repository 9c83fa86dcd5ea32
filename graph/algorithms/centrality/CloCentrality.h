// CloCentrality: closeness of every node id over the adjacency table taken as undirected (every
// entry followed, whatever its direction). For a source with reach c (the nodes it reaches, itself
// not included) and distance sum s, within depth_limit hops (0xFFFFFFFF means n - 1):
//   normalised:  c^2 / (s (n - 1)), 0 when s is 0 (c^2 and s (n - 1) as 64-bit integers, divided
//                in float); n is the number of node ids, deleted ids included;
//   otherwise:   c / s in float, 1 when c is 1, 0 when c is 0.
//
// Variant and why: the batched bit-parallel multi-source breadth-first search (MS-BFS, Then et al.
// 2014). The sources are taken in batches; within a batch every node carries one bit per source in
// three bit matrices (seen, frontier, next frontier), so one level of the search advances all
// sources at once with word-wide OR and AND-NOT. A batch is worked through in tiles of up to
// kTileWords words (kTileWords * 64 sources), whose three matrices stay small enough for the caches;
// a level pulls, for each node not yet reached by every still-active source, the OR of its
// neighbours' frontier rows (a byte per node says whether its frontier row is non-zero), so no
// atomic operation is needed. Pulling along a node's own row is the same as pushing along its
// neighbours' rows because the adjacency table lists every edge at both ends.
//
// Batches: the count is at least the historical formula's (closeness_batch_formula: q = n / 64;
// n >= 100,000,001 gives d = q, else d = trunc(q * (3n * 2^-30)); d + 1 batches of n / (d + 1)
// sources, plus a shorter last one when that leaves a rest), and batches are made smaller while the
// three full bit matrices of a batch (3 * n * (B / 64 + 1) words) would exceed the byte budget: the
// configured algorithm memory limit (db.memory.algorithm.limit, in MB) or 1 GiB when it is not set.
// The query time-out is tested before each batch. compute_v2 logs (level 0, module 0) "batch number
// : " and "batch size : " of the batches it runs.
//
// closeness is the kernel (one score per id below n); closeness_serial is the verifier, one plain
// breadth-first search per source. compute_v2 replaces out with (i, score of i) for every id below
// n, ascending, after the last batch; on a time-out the output keeps what it held.
//
// Errors: vorn_exception S_SERVER_TIMEOUT (23) on time-out; S_MEMORY_DATA_NOT_LOADED (97) for a
// detached adjacency table or one with fewer rows than node ids.
// Thread-safety: reads the graph only; the graph must not change meanwhile.
#pragma once
#include "bedrock/records/visibility.h"
#include <cstdint>
#include <vector>

#include "bedrock/records/ids.h"
#include "graph/algorithms/centrality/BetCentrality.h"
#include "graph/algorithms/base/graph_access.h"

namespace vorn::graph::algorithms::centrality {

constexpr uint32_t kTileWords = 8;

struct closeness_plan {
  uint64_t batches = 0;  // batches of `size` sources, not counting a shorter last one
  uint32_t size = 0;
};

// The formula's batch count and size for n > 0 node ids.
WEAVE_API closeness_plan closeness_batch_formula(uint32_t n);
// The batches actually run for n > 0 node ids under a byte budget: `batches` counts every batch,
// the shorter last one included.
WEAVE_API closeness_plan closeness_batches(uint32_t n, uint64_t byte_budget);
// The byte budget of the configured algorithm memory limit (1 GiB when unset).
uint64_t closeness_byte_budget();

float closeness_score(uint64_t reach, uint64_t distance_sum, uint32_t n, bool normalised);

WEAVE_API std::vector<float> closeness(const adj_rows& rows, uint32_t n, bool normalised, uint32_t depth_limit,
                             uint64_t byte_budget, const timeout_probe& timed_out);
WEAVE_API std::vector<float> closeness_serial(const adj_rows& rows, uint32_t n, bool normalised, uint32_t depth_limit);

class WEAVE_API CloCentrality {
 public:
  // The last argument has no effect (the algorithm interface passes 1).
  void compute_v2(memdb::graph_data_interface2* graph, std::vector<node_score<float>>& out, bool normalised,
                  uint32_t depth_limit, int);
  // The same with a given time-out test and byte budget.
  void compute_v2(memdb::graph_data_interface2* graph, std::vector<node_score<float>>& out, bool normalised,
                  uint32_t depth_limit, uint64_t byte_budget, const timeout_probe& timed_out);
};

}  // namespace vorn::graph::algorithms::centrality
