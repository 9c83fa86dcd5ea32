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
// The header also holds the limited search itself (limited_checks, limited_search), which
// graph/v2's subgraph_limit runs under its own rule for edges.
// Thread-safety: one object per call; the graph must not change during the call.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "bedrock/records/ids.h"
#include "bedrock/records/status.h"
#include "graph/algorithms/base/filter_owner.h"
#include "graph/algorithms/neighbour/v2/blocked_sources.h"
#include "graph/inmem-db/src/v2/graph_interface_types.h"

namespace vorn::graph::algorithms::neighbour {

using memdb::v2::kernels::adjacency_view;
using memdb::v2::kernels::hop_store;
using memdb::v2::kernels::reach_lists;

// The limited search both limited neighbourhoods run (these level lists, and graph/v2's
// subgraph_limit): checks, the search, the limit and the cut; each shapes its own output.
struct limit_item {
  uint32_t node = 0;   // the far node, under which the edge is kept
  uint32_t owner = 0;  // the expanding node
  edge_id edge;
  bool won = false;     // this entry claimed the node
  bool record = false;  // the subgraph keeps this entry's edge
};

// Which entries a limited search keeps besides the claiming ones.
enum class limit_rule : uint8_t {
  // Every followed entry from a node of the level before into a node first reached at a level
  // (and at level 1 every followed entry of the start); self-loops never.
  shortest_entries,
  // The subgraph's: entries into the start are not followed; at level 1 every followed entry, and
  // from level 2 on the entries met while expanding a node of a level >= min_hop (with direction 2
  // an edge met from both ends only once); each is marked `record`.
  subgraph_entries,
};

struct limited_run {
  reach_lists<limit_item> lists;
  // The window's claimed nodes, level min_hop first, cut nearest first to the limit.
  std::vector<std::vector<uint32_t>> kept;
  uint64_t found = 0;  // nodes reached from level 1 on
};

// The checks of both (the outputs are the caller's to empty first): S_INVALID_PARAMETER (7) for a
// bad window, S_NODE_NOT_EXIST (33) for a start not below the node id size or on a record of type
// above 253, 7 for a condition that does not parse (then held by filter).
STATUS_ENUM limited_checks(memdb::graph_data_interface2* graph, filter::condition_filter_v2& filter, uint32_t start,
                           int min_hop, int max_hop, const std::string& condition);
// Runs the search of a window with max_hop >= 2 (checks passed) into run; hops is the search's
// store (the start blocked). Logs "memory request(total): " and, when the limit did not stop the
// search, "query: " on clock.
void limited_search(const adjacency_view& v, const filter::condition_filter_v2* filter, uint32_t start, int min_hop,
                    int max_hop, SearchDirectionType direction, int limit, limit_rule rule, uint64_t node_count,
                    hop_store& hops, phase_clock& clock, limited_run& run);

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
