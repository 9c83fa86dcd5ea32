// subgraph: the subgraph queries of one graph.
//
// Hop window, query_subgraph(start, min_hop, max_hop, direction, condition, edges, nodes): the start
// node (always first in nodes), every node whose hop distance lies in [min_hop, max_hop], and the
// edges met while the search expands: the start node's edges when min_hop is 1, and the edges found
// while expanding a node of a level >= min_hop. Direction 0 (in), 1 (out) or 2 (both, out before in
// within a level; other values walk nothing). A condition (optional) is checked per record on the
// far node's record, the edge record as the expanding node's row holds it, the expanding node and
// the far node: a failed edge test only skips the record; a failed node test closes the far node
// for the rest of the query (it is never reported, expanded or reached again) when the failure
// cannot depend on the edge (no OR joins a node test and an edge test), else it too only skips the
// record, and the node may still be reached through another edge. With direction 2 an edge met from both ends is
// reported once; with 0 or 1 an edge is met only from one end. Self-loops are never reported; nodes reached at max_hop
// are not expanded, so no edge between two of them is.
//
// Node list, query_subgraph(ids, edges, nodes): the live listed nodes (ascending, each once; ids
// out of range or on empty records are dropped) and every stored edge between two of them, once.
//
// Listed nodes and their neighbours, query_subgraph_with_node_neighbour(seeds, direction, hops,
// edges, nodes): the live seeds and every node within `hops` hops of one of them (one search from
// all seeds at once: the ball of the union is the union of the balls), ascending, and every stored
// edge between two of them, once. hops < 1 or a direction outside 0 to 2 gives the seeds alone.
//
// Type names: query_subgraph(node_types, edge_types, ...), query_subgraph_with_node_type and
// query_subgraph_with_edge_type, flat or grouped by type id: the nodes of the listed node types
// with the edges among them (of the listed edge types for the first form), or the edges of the
// listed edge types with their end nodes. Names listed twice count once; results ascending by id,
// edges by start node then row order; a group exists only with a member.
//
// Every edge comes in stored direction, from the out-table. Every output is emptied first.
// Statuses: hop window: S_NODE_NOT_EXIST (33) for a start not below the node id size or on a record
// of type above 253, 7 for a bad window, 7 for a condition that does not parse. Node list: 0.
// Listed nodes and neighbours: 97 while the graph's adjacency table is detached (with seeds given),
// else S_OK (0). Type names: 0 for an empty list (either list for the first form) before any name
// is looked up; S_INVALID_PARAMETER (7) for a name without a type; S_INTERNAL_SERVER_ERROR (63)
// when an edge record names a node beyond the node table (nothing is written then).
// Thread-safety: one object per call; the graph must not change during the call.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "bedrock/records/ids.h"
#include "bedrock/records/status.h"
#include "graph/algorithms/base/filter_owner.h"
#include "graph/inmem-db/src/v2/graph_interface_types.h"

namespace vorn::graph::algorithms::graph {

class subgraph : public filter_owner {
 public:
  using filter_owner::filter_owner;

  STATUS_ENUM query_subgraph(uint32_t start, int min_hop, int max_hop, SearchDirectionType direction,
                             const std::string& condition, memdb::edge_list& edges, memdb::node_list& nodes);
  STATUS_ENUM query_subgraph(const std::vector<uint32_t>& ids, memdb::edge_list& edges, memdb::node_list& nodes);
  STATUS_ENUM query_subgraph_with_node_neighbour(const std::vector<uint32_t>& seeds, SearchDirectionType direction,
                                                 int hops, memdb::edge_list& edges, memdb::node_list& nodes);
  STATUS_ENUM query_subgraph(const std::vector<std::string>& node_types, const std::vector<std::string>& edge_types,
                             memdb::edge_list& edges, memdb::node_list& nodes);
  STATUS_ENUM query_subgraph_with_node_type(const std::vector<std::string>& node_types, memdb::edge_list& edges,
                                            memdb::node_list& nodes);
  STATUS_ENUM query_subgraph_with_edge_type(const std::vector<std::string>& edge_types, memdb::edge_list& edges,
                                            memdb::node_list& nodes);
  STATUS_ENUM query_subgraph_with_node_type(const std::vector<std::string>& node_types,
                                            memdb::typed_edge_groups& edges, memdb::typed_node_groups& nodes);
  STATUS_ENUM query_subgraph_with_edge_type(const std::vector<std::string>& edge_types,
                                            memdb::typed_edge_groups& edges, memdb::typed_node_groups& nodes);
};

}  // namespace vorn::graph::algorithms::graph
