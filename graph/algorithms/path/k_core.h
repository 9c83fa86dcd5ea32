// k_core: the node ids of the k-core of the adjacency table: what remains after repeatedly removing
// every node with fewer than k entries to nodes still present. Every row is a node (a deleted id has
// degree 0); an in-entry and an out-entry count alike, so a pair of opposite edges gives each end 2,
// parallel edges in one direction give 1, and a self-loop gives its node 1.
//
// Variant and why: a parallel worklist peel. The first wave holds the nodes whose row is shorter
// than k; dropping a node decrements its neighbours' counts (one atomic decrement per entry), and a
// neighbour whose count falls from k to k - 1 joins the next wave, exactly once. Only neighbours of
// dropped nodes are recounted, instead of every node in every synchronous pass; the surviving set
// is the same (the k-core is unique).
//
// k_core_nodes is the kernel (the ids in ascending order); k_core_passes is the verifier, the
// synchronous passes (each remaining node recounted against the previous pass's survivors until a
// pass drops nothing); core_numbers_serial gives every node's core number by Batagelj-Zaversnik
// bucket peeling (the k-core is the ids of core number at least k; the largest is the degeneracy).
//
// k_core replaces out with the ids, ascending.
// Errors: vorn_exception S_MEMORY_DATA_NOT_LOADED (97) for a detached or short adjacency table;
// S_SERVER_TIMEOUT (23) when the request's clock (polled before the first count and every wave;
// k_core_nodes takes it when given) runs out.
// Thread-safety: reads the graph only; the graph must not change meanwhile.
#pragma once
#include "bedrock/records/visibility.h"
#include <cstdint>
#include <vector>

#include "graph/algorithms/base/graph_access.h"

namespace vorn::graph::algorithms {
class request_clock;
}

namespace vorn::graph::algorithms::path {

WEAVE_API void k_core_nodes(const adj_rows& rows, uint32_t k, std::vector<uint32_t>& out,
                            const request_clock* clock = nullptr);
WEAVE_API void k_core_passes(const adj_rows& rows, uint32_t k, std::vector<uint32_t>& out);
WEAVE_API std::vector<uint32_t> core_numbers_serial(const adj_rows& rows);

void k_core(memdb::graph_data_interface2* graph, uint32_t k, std::vector<uint32_t>& out);

}  // namespace vorn::graph::algorithms::path
