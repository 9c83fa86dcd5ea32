// common_neighbour_with_limit: the nodes within the hop window [min_hop, max_hop] of every listed
// source, at most `limit` of them (limit <= 0: all), with the edges of the shortest paths that lead
// from each source to each returned node. Direction 0 (in), 1 (out) or 2 (both; other values reach
// nothing); an optional condition on every step; every listed source is blocked in every source's
// search, so none is entered, crossed or returned.
//
// Each source's search keeps every edge from a node of one level to a node first reached at the
// next (dag_search: the edges of all shortest paths). The ids come in the order of a concurrent
// unordered set of ids (ascending bit-reversed id: 1, 2, 3, 4 as 4, 2, 1, 3), cut to the limit in
// that order. For every returned id and every source, fetch_relations walks back from the id
// through all its shortest-path edges for as long as the node reached lies in that source's window:
// the edges into such nodes are returned, so with min_hop 1 whole shortest paths, with
// min_hop = max_hop = 2 only their last steps. Each node is walked once per source. Edges in stored
// direction.
//
// The searches of max_hop >= 2 log their phases (level 1, module 2): "memory request(total): ",
// "query: " and "data reduction: " with the seconds each took.
//
// Statuses (both outputs emptied first, and empty after a refusal): S_INVALID_PARAMETER (7) for a
// bad window; 63 without a graph; S_INVALID_PARAMETER (7) for a condition that does not parse;
// S_INVALID_PARAMETER (7) for a source not below the node count or on a record of type above 253.
// No common node, or an empty source list: 0 with empty outputs. Thread-safety: one object per
// call; the graph must not change during the call.
#pragma once
#include "bedrock/records/visibility.h"
#include <cstdint>
#include <string>
#include <vector>

#include "bedrock/records/ids.h"
#include "bedrock/records/status.h"
#include "graph/algorithms/base/filter_owner.h"
#include "graph/inmem-db/src/v2/graph_interface_types.h"
#include "graph/inmem-db/src/v2/graph_result_types.h"

namespace vorn::graph::algorithms::neighbour {

class WEAVE_API common_neighbour_with_limit : public filter_owner {
 public:
  using filter_owner::filter_owner;
  STATUS_ENUM query(const std::vector<uint32_t>& sources, int min_hop, int max_hop, SearchDirectionType direction,
                    const std::string& condition, int limit, std::vector<uint32_t>& ids,
                    tbb::concurrent_set<edge_id>& edges);
};

}  // namespace vorn::graph::algorithms::neighbour
