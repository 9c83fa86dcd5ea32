// shortest_rel_path_with_types: one shortest path between two nodes, optionally restricted to edges
// of named types and to nodes of named types, by the bidirectional level search
// (bidirectional_search.h), stopping at the first joining edge.
//
// Fields are set by the caller (the query facade) before query(); the object serves one call.
//   edge_type_names  allowed edge types; empty allows every type.
//   node_type_names  allowed types of the nodes a path passes through; empty allows every type. The
//                    start node is never tested, the end node only over a direct edge from the start.
//   direction        0 incoming, 1 outgoing, 2 both, seen from start_node.
//   max_depth        longest path in edges, 1 or more; beyond the node count searches as for it.
//
// query(path): on S_OK (0) path holds one shortest path of at most max_depth edges that passes the
// restrictions (from start_node to end_node, each edge in its stored direction, consecutive edges
// sharing a node, no node twice), or nothing when there is none or the direction is outside 0 to 2.
// Which of several shortest paths is not defined. S_INVALID_PARAMETER (7), path untouched, for a
// type name the schema does not have (checked first, edge names then node names), a max_depth below
// 1 or an endpoint at or beyond the node count. With start_node == end_node: a self-loop, else a
// shortest cycle through the node.
//
// Thread-safety: one object per call; the graph must not change during the call. Throws
// std::bad_alloc and vorn_exception S_OUT_OF_MEMORY (68) from the adjacency view.
#pragma once
#include "bedrock/records/visibility.h"
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "bedrock/records/ids.h"
#include "bedrock/records/status.h"

namespace vorn::graph::memdb {
class graph_data_interface2;
}

namespace vorn::graph::algorithms::neighbour {

class WEAVE_API shortest_rel_path_with_types {
 public:
  explicit shortest_rel_path_with_types(memdb::graph_data_interface2* g) : graph(g) {}

  memdb::graph_data_interface2* graph;
  std::set<uint8_t> edge_type_ids;  // resolved by query()
  std::set<uint8_t> node_type_ids;
  std::set<std::string> edge_type_names;
  std::set<std::string> node_type_names;
  SearchDirectionType direction = SearchBoth;
  uint32_t start_node = 0x7ffffffe;
  uint32_t end_node = 0x7ffffffe;
  int max_depth = 1;

  STATUS_ENUM query(std::vector<edge_id>& path);
};

}  // namespace vorn::graph::algorithms::neighbour
