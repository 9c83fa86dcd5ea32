// shortest_rel_path: every shortest path between two nodes, up to a depth in edges and a number of
// paths, optionally under a condition, by the bidirectional level search (bidirectional_search.h).
//
// Fields are set by the caller (the query facade) before query(); the object serves one call.
//   condition  a condition text, parsed by query() into the frame's filter; empty searches
//              unfiltered.
//   direction  0 incoming, 1 outgoing, 2 both, seen from start_node.
//   max_depth  longest path in edges, 1 or more; a depth beyond the node count searches as for the
//              node count.
//
// query(paths, limit): paths is cleared, then holds every shortest path of at most max_depth edges
// from start_node to end_node (each a vector of edge_id from start_node towards end_node, each edge
// in its stored direction; parallel edges give paths of their own), at most min(limit, 16384) of
// them when there are more (which ones is not defined). Statuses: S_INVALID_PARAMETER (7) for a
// condition that does not parse (checked first, with paths left as they were), a max_depth below
// 1 or an endpoint at or beyond the node count; S_OK (0) otherwise, with an empty result for no
// path, a limit of 0 or a direction outside 0 to 2. With start_node == end_node the result is the
// node's self-loops, else its shortest cycles.
//
// Under a condition each step is tested with the reached node's record, the edge record, the node
// whose row holds the record and the reached node; a node test failure closes the node only when
// the condition's node failures cannot depend on the edge (node_failure_final()).
//
// Thread-safety: one object per call; the graph must not change during the call. Throws
// std::bad_alloc and vorn_exception S_OUT_OF_MEMORY (68) from the adjacency view.
#pragma once
#include "bedrock/records/visibility.h"
#include <cstdint>
#include <string>
#include <vector>

#include "bedrock/records/ids.h"
#include "bedrock/records/status.h"
#include "graph/algorithms/base/filter_owner.h"

namespace vorn::graph::memdb {
class graph_data_interface2;
}

namespace vorn::graph::algorithms::neighbour {

class WEAVE_API shortest_rel_path : public filter_owner {
 public:
  static constexpr uint64_t kMaxPaths = 16384;

  using filter_owner::filter_owner;

  std::string condition;
  SearchDirectionType direction = SearchBoth;
  uint32_t start_node = 0x7ffffffe;
  uint32_t end_node = 0x7ffffffe;
  int max_depth = 1;

  STATUS_ENUM query(std::vector<std::vector<edge_id>>& paths, uint64_t limit);
};

}  // namespace vorn::graph::algorithms::neighbour
