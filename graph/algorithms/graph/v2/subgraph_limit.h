// subgraph_limit: the neighbourhood of one start node within a hop window [min_hop, max_hop], with
// an optional condition on nodes and edges, that stops expanding once a node limit is reached and
// cuts the result to it, nearest levels first. Direction 0 (in), 1 (out) or 2 (both, out before in
// within a level; other values walk nothing).
//
// A record is followed when its far node is not the start node (nor, past level 1, the expanding
// node itself) and the condition passes for the far node's record, the edge record as the
// expanding node's row holds it, the expanding node and the far node; a failure only skips the
// record. Nodes are claimed once (exclusive claim); the edges kept are every followed record of the
// start node's rows and, from level 2 on, the records met while expanding a node of a level >=
// min_hop (with direction 2 an edge met from both ends only once).
//
// Limit (> 0; 0 or less means none): the search stops after the first level at which the nodes
// reached from level 1 on (those below min_hop included) number at least `limit`; the window's
// levels are then cut, nearest first, to `limit` nodes (the first nodes of the level where the
// limit falls are kept). nodes: the start node, then the window's nodes level by level. edges: the
// kept edges whose two ends are both returned (the start node counts as returned), in stored
// direction.
//
// max_hop 1 (only_one_hop): nodes holds the start node's distinct followed neighbours only (not the
// start node), in the order of a concurrent unordered set of ids (ascending bit-reversed id), cut to
// the limit in that order; edges holds their followed edges; nothing logged. Otherwise the phases
// are logged (level 1, module 2): "memory request(total): ", "query: " (only when the search ended
// without reaching the limit) and "data reduction: ".
//
// Statuses (both outputs emptied first): S_INVALID_PARAMETER (7) for a bad window,
// S_NODE_NOT_EXIST (33) for a start not below the node id size or on a record of type above 253, 7
// for a condition that does not parse. A start with nothing to follow: 0 with empty outputs (no
// start node either).
// The search, the limit and the cut are those of neighbour_full_limit (limited_search, under the
// subgraph's rule for edges); this class shapes the nodes and edges.
// Thread-safety: one object per call; the graph must not change during the call.
#pragma once
#include <cstdint>
#include <string>

#include "bedrock/records/status.h"
#include "graph/algorithms/base/filter_owner.h"
#include "graph/inmem-db/src/v2/graph_interface_types.h"

namespace vorn::graph::algorithms::graph {

class subgraph_limit : public filter_owner {
 public:
  using filter_owner::filter_owner;
  STATUS_ENUM query(uint32_t start, int min_hop, int max_hop, SearchDirectionType direction,
                    const std::string& condition, int limit, memdb::node_list& nodes, memdb::edge_list& edges);
  STATUS_ENUM only_one_hop(uint32_t start, SearchDirectionType direction, int limit, memdb::node_list& nodes,
                           memdb::edge_list& edges);
};

}  // namespace vorn::graph::algorithms::graph
