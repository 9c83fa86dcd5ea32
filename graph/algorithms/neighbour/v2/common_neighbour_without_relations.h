// common_neighbour_without_relations: the nodes within the hop window [min_hop, max_hop] of every
// listed source, at most `limit` of them (limit <= 0: all), without edges. Direction 0 (in), 1
// (out) or 2 (both; other values reach nothing); an optional condition on every step; every listed
// source is blocked in every source's search, so none is entered, crossed or returned.
//
// Order: with max_hop 1 the order of a concurrent unordered set of ids (ascending bit-reversed id:
// 1, 2, 3, 4 as 4, 2, 1, 3), otherwise ascending; the cut keeps the first `limit` ids of that order.
//
// Statuses (the output is emptied first, and empty after a refusal): S_INVALID_PARAMETER (7) for a
// bad window; 63 without a graph; S_INVALID_PARAMETER (7) for a condition that does not parse;
// S_INVALID_PARAMETER (7) for a source not below the node count or on a record of type above 253.
// No common node, or an empty source list: 0 with an empty output. Thread-safety: one object per
// call; the graph must not change during the call.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "bedrock/records/status.h"
#include "graph/algorithms/base/filter_owner.h"
#include "graph/inmem-db/src/v2/graph_interface_types.h"

namespace vorn::graph::algorithms::neighbour {

class common_neighbour_without_relations : public filter_owner {
 public:
  using filter_owner::filter_owner;
  STATUS_ENUM query(const std::vector<uint32_t>& sources, int min_hop, int max_hop, SearchDirectionType direction,
                    const std::string& condition, int limit, memdb::node_list& ids);
};

}  // namespace vorn::graph::algorithms::neighbour
