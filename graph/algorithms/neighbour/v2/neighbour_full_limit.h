// neighbour_full_limit: the neighbourhood of one start node within a hop window [min_hop, max_hop]
// as one node list per level together with the edges that lead to those nodes, over the relation
// tables in direction 0 (in), 1 (out) or 2 (both, out before in within a level; other values walk
// nothing), with an optional condition, limited in its total number of nodes.
//
// Self-loops are never followed; a record is followed when the condition passes for the far node's
// record, the edge record as the expanding node's row holds it, the expanding node and the far
// node. A node is claimed once (exclusive claim), by the node of the level before that reached it
// first: its parent. Every followed edge from a node of the level before into a node first reached
// at a level is kept, and at level 1 every followed edge of the start node.
//
// Edge lists: for every node kept in the first returned level, all kept edges into it go to the
// first list; for every node kept in a deeper level, the edges from its parent go to the first
// list and those from the other nodes of the level before to the second. Edges in stored
// direction.
//
// Limit (> 0; 0 or less means none): the search stops after the first level at which the nodes
// reached from level 1 on (those below min_hop included) number at least `limit`; the levels are
// then cut, nearest first, so that at most `limit` nodes come back: at the level where the limit
// falls the first nodes of its list are kept, deeper lists are emptied, and edges go with their
// nodes. Lists hold their nodes in no defined order.
//
// max_hop 1 (only_one_hop): one list of the start node's distinct followed neighbours in the order
// of a concurrent unordered set of ids (ascending bit-reversed id: 1, 2, 3, 4 as 4, 2, 1, 3), cut
// to the limit in that order, and all their edges in the first list; nothing logged. Otherwise the
// phases are logged (level 1, module 2): "memory request(total): ", "query: " (only when the
// search ended without reaching the limit) and "data reduction: ".
//
// Statuses (all outputs emptied first): S_INVALID_PARAMETER (7) for a bad window (max_hop < 1,
// min_hop < 1, min_hop > max_hop), 33 for a start not below the node id size or on a record of type
// above 253, 7 for a condition that does not parse. A start with nothing to follow: 0 with empty
// outputs (one empty list on the one-hop road).
// Thread-safety: one object per call; the graph must not change during the call.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "bedrock/records/ids.h"
#include "bedrock/records/status.h"
#include "graph/algorithms/neighbour/v2/filter_owner.h"
#include "graph/inmem-db/src/v2/graph_interface_types.h"
#include "graph/inmem-db/src/v2/graph_result_types.h"

namespace vorn::graph::algorithms::neighbour {

class neighbour_full_limit : public filter_owner {
 public:
  using filter_owner::filter_owner;
  STATUS_ENUM query(uint32_t start, int min_hop, int max_hop, SearchDirectionType direction,
                    const std::string& condition, int limit, std::vector<tbb::concurrent_vector<uint32_t>>& levels,
                    memdb::edge_list& edges, memdb::edge_list& other_edges);
  STATUS_ENUM only_one_hop(uint32_t start, SearchDirectionType direction, int limit,
                           std::vector<tbb::concurrent_vector<uint32_t>>& levels, memdb::edge_list& edges);
};

}  // namespace vorn::graph::algorithms::neighbour
