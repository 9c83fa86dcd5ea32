// path_more_path: up to k paths between two nodes, shortest first, whose length in edges lies in
// a depth window [min_depth, max_depth], over out edges (direction 1), in edges (0) or both (2, out
// first), optionally through a condition on every step; optionally the nodes of the returned paths.
// The search is first_k_search.h's claim-based level search: a node is entered by the first path
// that claims it, so not every path is a candidate; what is returned is valid and shortest first.
//
// query_path returns, in this order of checks:
//   63 no graph;
//   33 from, then to, at or beyond the node table;
//   7  min_depth <= 0, max_depth <= 0, k < 0, or min_depth > max_depth;
//   0  k = 0: paths_out emptied, nodes_out untouched;
//   33 from's, then to's record empty;
//   7  a condition that does not parse;
//   0  otherwise: paths_out emptied, then at most k edge_id paths, each edge in its stored
//      direction, consecutive edges sharing a node in walk order, no path passing through from
//      before its end; with min_depth >= 2 a path may pass through to once before it ends there
//      (to reached below the window is claimed like any other node). With more than k paths found, the first k by level
//      (nondecreasing length); otherwise the found paths, each followed by paths of its length that replace a prefix of
//      it by another path reaching the same node at the same level. nodes_out (when not null) gets every node of the
//      returned paths once, after what it held, in no fixed order.
// A refusal touches no output. from = to gives closed paths of two edges or more (a self-loop is
// never walked). A direction other than 0, 1 or 2 gives S_OK (0) and no path.
//
// Errors beyond the statuses: std::bad_alloc, and vorn_exception S_OUT_OF_MEMORY when the
// allocation tracker refuses the adjacency view.
// Thread-safety: one object per call; the graph is read in place and must not change meanwhile.
#pragma once
#include "bedrock/records/visibility.h"
#include <cstdint>
#include <string>

#include "bedrock/records/ids.h"
#include "bedrock/records/status.h"
#include "graph/algorithms/base/filter_owner.h"
#include "graph/inmem-db/src/v2/graph_interface_types.h"

namespace vorn::graph::memdb {
class graph_data_interface2;
}

namespace vorn::graph::algorithms::path {

class WEAVE_API path_more_path : public filter_owner {
 public:
  using filter_owner::filter_owner;

  STATUS_ENUM query_path(uint32_t from, uint32_t to, int min_depth, int max_depth, SearchDirectionType direction,
                         const std::string& condition, int k, memdb::path_list& paths_out,
                         memdb::node_list* nodes_out);
};

}  // namespace vorn::graph::algorithms::path
