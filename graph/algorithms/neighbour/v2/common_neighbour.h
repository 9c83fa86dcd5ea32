// Neighbourhood set algebra of several nodes within a hop window [min_hop, max_hop], walking the
// relation tables in direction 0 (in), 1 (out) or 2 (both; other values reach nothing) under an
// optional condition:
//   common_neighbour               nodes within the window of every listed source
//   union_neighbour                nodes within the window of at least one source
//   difference_neighbour           nodes within A's window and not within B's
//   standard_difference_neighbour  nodes within exactly one of A's and B's windows
// Each source is searched on its own (tree_search: a breadth-first tree, each node keeping the one
// edge that first reached it; the other sources are not blocked, so a source can be a result of
// another source's window). For every selected node and every source that reached it (at any hop
// up to max_hop, also below min_hop) the edges of its tree path from that source are returned, in
// stored direction, sorted by (start, end, rel id, type) without repeats; the nodes come ascending.
//
// Statuses (both outputs are emptied first; a refusal leaves them empty): S_INVALID_PARAMETER (7)
// for max_hop < 1, min_hop < 1 or min_hop > max_hop; 63 without a graph; S_INVALID_PARAMETER (7)
// for a condition that does not parse; S_INVALID_PARAMETER (7) for a source not below the node
// count or on a record of type above 253 (A's range, then B's, then A's record, then B's for the
// two-node queries). An empty source list gives an empty result.
//
// Thread-safety: one object per call; the graph must not change during the call.
#pragma once
#include "bedrock/records/visibility.h"
#include <cstdint>
#include <string>
#include <vector>

#include "bedrock/records/ids.h"
#include "bedrock/records/status.h"
#include "graph/algorithms/base/filter_owner.h"
#include "graph/inmem-db/src/v2/graph_interface_types.h"

namespace vorn::graph::algorithms::neighbour {

class WEAVE_API common_neighbour : public filter_owner {
 public:
  using filter_owner::filter_owner;
  STATUS_ENUM query(const std::vector<uint32_t>& starts, int min_hop, int max_hop, SearchDirectionType direction,
                    const std::string& condition, memdb::node_list& nodes, memdb::edge_list& edges);
};

class union_neighbour : public filter_owner {
 public:
  using filter_owner::filter_owner;
  STATUS_ENUM query(const std::vector<uint32_t>& starts, int min_hop, int max_hop, SearchDirectionType direction,
                    const std::string& condition, memdb::node_list& nodes, memdb::edge_list& edges);
};

class difference_neighbour : public filter_owner {
 public:
  using filter_owner::filter_owner;
  STATUS_ENUM query(int node_a, int node_b, int min_hop, int max_hop, SearchDirectionType direction,
                    const std::string& condition, memdb::node_list& nodes, memdb::edge_list& edges);
};

class standard_difference_neighbour : public filter_owner {
 public:
  using filter_owner::filter_owner;
  STATUS_ENUM query(int node_a, int node_b, int min_hop, int max_hop, SearchDirectionType direction,
                    const std::string& condition, memdb::node_list& nodes, memdb::edge_list& edges);
};

}  // namespace vorn::graph::algorithms::neighbour
