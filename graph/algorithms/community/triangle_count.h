// triangle_count: the triangles among the accepted nodes of a graph, over accepted edges, in
// either direction. A pair of nodes joined by several edges weighs by their number: the count is
// the sum, over every set of three distinct accepted nodes {x, y, z}, of s(x, y) s(y, z) s(x, z),
// where s(u, v) is the number of accepted edges between u and v in either direction. So one edge
// per pair, in any orientation, makes one triangle; parallel and reciprocal edges multiply; a
// self-loop never counts.
//
// Variant and why: sorted lists oriented by degree rank (the ordered count of the GAP benchmark
// suite): every triangle is found once, at its lowest-ranked corner, in O(E^1.5) overall. The query
// builds the lists renumbered by rank (neighbour_lists::ranked), so each node sorts only its
// higher-ranked neighbours and the hubs the intersections read lie together. A corner's list is
// set as bits in a per-worker array of one bit per number (small enough to stay in cache), and
// each list it names is tested against them: no merge, so no branch that depends on the data.
// Lists with parallel or reciprocal edges carry multiplicities and are merged instead, weighing
// each triangle by the product of its three. Parallel over the lowest corner; each worker sums its
// own part (a reduction).
//
// count_triangles_serial is the verifier the tests and the benchmark use: the same count, serial,
// over a plain CSR in which every edge is listed at both ends.
//
// Statuses of query: S_INTERNAL_SERVER_ERROR (63) without a graph, S_INVALID_PARAMETER (7) for a
// type name the graph lacks (count stays 0). No name in a set means every live type. The request's
// clock is polled once per block of lowest corners; when it runs out, query throws vorn_exception
// S_SERVER_TIMEOUT (23) (count stays 0).
// Thread-safety: one object per call; the graph is read in place and must not change meanwhile.
#pragma once
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "bedrock/records/visibility.h"
#include "bedrock/records/status.h"
#include "graph/algorithms/community/neighbour_lists.h"

namespace vorn::graph::memdb {
class graph_data_interface2;
}

namespace vorn::graph::algorithms {
class request_clock;
}

namespace vorn::graph::algorithms::community {

// The weighted count over the lists of neighbour_lists::ranked(), in which every list holds only
// numbers below its own node's (a multiplicity of 1 for all when mult is empty); clock, when
// given, is polled once per block.
WEAVE_API uint64_t count_triangles(const neighbour_lists& oriented, const request_clock* clock = nullptr);

// The same count over a plain undirected CSR: node u's neighbours are adj[offsets[u] ..
// offsets[u + 1]), every edge listed at both ends, in any order, repeats for parallel edges.
WEAVE_API uint64_t count_triangles_serial(const std::vector<uint64_t>& offsets, const std::vector<uint32_t>& adj);

class WEAVE_API triangle_count {
 public:
  explicit triangle_count(memdb::graph_data_interface2* graph) noexcept : graph_(graph) {}

  STATUS_ENUM query(const std::set<std::string>& node_types, const std::set<std::string>& edge_types,
                    uint64_t& count);

 private:
  memdb::graph_data_interface2* graph_;
};

}  // namespace vorn::graph::algorithms::community
