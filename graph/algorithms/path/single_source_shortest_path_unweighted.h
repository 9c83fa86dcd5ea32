// single_source_shortest_path_unweighted: from one source, one shortest path (fewest edges) to every
// node min_hops..max_hops hops away, walking only nodes and edges of the selected types in one
// direction (0 in, 1 out, 2 both; any other value reaches nothing). Paths list their edges from
// the source outwards, each edge in its stored direction.
//
// Variant and why: level_search, the level-synchronous search the neighbourhood queries share,
// over frontier lists (a level costs its frontier's degree sum, not a scan of every node id; a
// large level is expanded in parallel). A node is claimed once, at its hop count, and the claim
// keeps its parent's place and the claiming edge, so one path per node is rebuilt at the end by
// walking the parents. The source is blocked before level 1: an edge back to it never makes it a
// target. With both directions the out entries of a level are expanded before its in entries.
//
// The search stops before expanding a level once limit > 0 nodes of at least min_hops are found;
// a level may still reach more, and the output is cut to limit paths. Paths come ascending by
// their last node's id.
//
// shortest_levels_serial is the verifier of the tests: the hop count of every node from a plain
// serial breadth-first search under the same rules (0 unreached, -1 the source).
//
// Statuses: S_INVALID_PARAMETER (7) for a hop window with min_hops <= 0, max_hops <= 0 or
// max_hops < min_hops, a source beyond the node table, a type name the graph lacks;
// S_INTERNAL_SERVER_ERROR (63) without a graph. nodes is emptied and stays empty; paths is replaced
// by the answer (emptied on a failure; the storage of rows it held is reused).
// Thread-safety: one object per call; the graph is read in place and must not change meanwhile.
#pragma once
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "bedrock/records/visibility.h"
#include "bedrock/records/ids.h"
#include "bedrock/records/status.h"
#include "graph/algorithms/base/graph_access.h"

namespace vorn::graph::algorithms::path {

WEAVE_API std::vector<int32_t> shortest_levels_serial(const adjacency_view& v, uint32_t source,
                                                      const type_filter& nodes, const type_filter& edges, int max_hops,
                                                      SearchDirectionType direction);

class WEAVE_API single_source_shortest_path_unweighted {
 public:
  explicit single_source_shortest_path_unweighted(memdb::graph_data_interface2* graph) noexcept : graph_(graph) {}

  STATUS_ENUM query(uint32_t source, const std::set<std::string>& node_types, const std::set<std::string>& edge_types,
                    int min_hops, int max_hops, SearchDirectionType direction, int64_t limit,
                    std::vector<uint32_t>& nodes, std::vector<std::vector<edge_id>>& paths);

 private:
  memdb::graph_data_interface2* graph_;
};

}  // namespace vorn::graph::algorithms::path
