// path_full_path: every path between two nodes within a depth window [min_depth, max_depth] under
// a repetition rule (DistinctNode: no node twice, the target ends a path; DistinctEdge: no edge
// twice; DistinctNone: walks), over out edges (direction 1), in edges (0) or both (2, out first),
// optionally through a condition on every step after the start, optionally cut to a 64-bit limit
// (0: every path), depth-first (BreadthFirst false) or level by level (true).
//
// query_path<D, BreadthFirst> returns:
//   33 from, then to, at or beyond the node table;
//   7  min_depth <= 0, max_depth <= 0, limit < 0, min_depth > max_depth, or (DistinctNode only)
//      from = to;
//   33 from's, then to's record empty;
//   7  a condition that does not parse;
//   23 an armed query clock ran out (paths_out emptied, nodes_out untouched);
//   63 no graph;
//   0  otherwise: paths_out emptied, then one edge_id path per result, each edge in its stored
//      direction, consecutive edges sharing a node in walk order; nodes_out (when not null) gets
//      every node of the returned paths once, after what it held, in no fixed order.
// A refusal touches no output. A direction other than 0, 1 or 2 gives S_OK (0) and no path.
// Result order (and what a limit keeps): see path_search.h.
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

class WEAVE_API path_full_path : public filter_owner {
 public:
  using filter_owner::filter_owner;

  template <DistinctType D, bool BreadthFirst>
  STATUS_ENUM query_path(uint32_t from, uint32_t to, int min_depth, int max_depth, SearchDirectionType direction,
                         const std::string& condition, long long limit, memdb::path_list& paths_out,
                         memdb::node_list* nodes_out);
};

extern template STATUS_ENUM path_full_path::query_path<DistinctNode, false>(uint32_t, uint32_t, int, int,
                                                                            SearchDirectionType, const std::string&,
                                                                            long long, memdb::path_list&,
                                                                            memdb::node_list*);
extern template STATUS_ENUM path_full_path::query_path<DistinctNode, true>(uint32_t, uint32_t, int, int,
                                                                           SearchDirectionType, const std::string&,
                                                                           long long, memdb::path_list&,
                                                                           memdb::node_list*);
extern template STATUS_ENUM path_full_path::query_path<DistinctEdge, false>(uint32_t, uint32_t, int, int,
                                                                            SearchDirectionType, const std::string&,
                                                                            long long, memdb::path_list&,
                                                                            memdb::node_list*);
extern template STATUS_ENUM path_full_path::query_path<DistinctEdge, true>(uint32_t, uint32_t, int, int,
                                                                           SearchDirectionType, const std::string&,
                                                                           long long, memdb::path_list&,
                                                                           memdb::node_list*);
extern template STATUS_ENUM path_full_path::query_path<DistinctNone, false>(uint32_t, uint32_t, int, int,
                                                                            SearchDirectionType, const std::string&,
                                                                            long long, memdb::path_list&,
                                                                            memdb::node_list*);
extern template STATUS_ENUM path_full_path::query_path<DistinctNone, true>(uint32_t, uint32_t, int, int,
                                                                           SearchDirectionType, const std::string&,
                                                                           long long, memdb::path_list&,
                                                                           memdb::node_list*);

}  // namespace vorn::graph::algorithms::path
