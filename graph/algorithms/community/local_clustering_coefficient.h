// local_clustering_coefficient: for every accepted node a, the share of pairs of its neighbours
// that are joined themselves: 2 T(a) / (k (k - 1)), where k is the number of distinct neighbours
// of a and T(a) the number of joined pairs among them; 0 when k <= 1. Edges count in either
// direction, once per pair however many join it; self-loops never count. With a node type set the
// coefficient is that of the subgraph induced by the accepted nodes: neighbours of other types are
// not neighbours.
//
// Variant and why: T(a) for every node at once by the oriented triangle enumeration (each triangle
// found once, at its lowest-ranked corner, and credited to its three corners), O(E^1.5), instead of
// intersecting every node's set with each neighbour's set (O(sum of squared degrees) on hubs).
// Parallel over the lowest corner; the credits are relaxed atomic adds.
//
// clustering_serial is the verifier of the tests: the same coefficients by plain set intersection
// over a CSR in which every edge is listed at both ends.
//
// Statuses of query: S_INTERNAL_SERVER_ERROR (63) without a graph, S_INVALID_PARAMETER (7) for a
// type name the graph lacks (result untouched). top_k <= 0 gives every accepted node, otherwise the
// top_k of highest coefficient (ties to the smaller id). Entries are inserted into result: a node
// already present keeps its value. The request's clock is polled once per block of lowest corners;
// when it runs out, query throws vorn_exception S_SERVER_TIMEOUT (23) (result untouched).
// Thread-safety: one object per call; the graph is read in place and must not change meanwhile.
#pragma once
#include <cstdint>
#include <map>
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

// Coefficient of every node of the lists (0 for nodes that are not accepted); clock, when given, is
// polled once per block of lowest corners.
WEAVE_API std::vector<double> clustering(const neighbour_lists& lists, const request_clock* clock = nullptr);

// The same over a plain undirected CSR (every edge at both ends, any order, repeats allowed).
WEAVE_API std::vector<double> clustering_serial(const std::vector<uint64_t>& offsets, const std::vector<uint32_t>& adj);

class WEAVE_API local_clustering_coefficient {
 public:
  explicit local_clustering_coefficient(memdb::graph_data_interface2* graph) noexcept : graph_(graph) {}

  STATUS_ENUM query(const std::set<std::string>& node_types, const std::set<std::string>& edge_types, int top_k,
                    std::map<uint32_t, double>& result);

 private:
  memdb::graph_data_interface2* graph_;
};

}  // namespace vorn::graph::algorithms::community
