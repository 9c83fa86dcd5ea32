#include "graph/algorithms/path/path_full_path.h"

#include "graph/algorithms/filter/v2/condition_filter_v2.h"
#include "graph/algorithms/path/path_query_support.h"
#include "graph/inmem-db/src/v2/graph_result_types.h"

namespace vorn::graph::algorithms::path {

template <DistinctType D, bool BreadthFirst>
STATUS_ENUM path_full_path::query_path(uint32_t from, uint32_t to, int min_depth, int max_depth,
                                       SearchDirectionType direction, const std::string& condition, long long limit,
                                       memdb::path_list& paths_out, memdb::node_list* nodes_out) {
  return run_two_node_query(graph_, *filter_, D, BreadthFirst, D == DistinctNode, from, to, min_depth, max_depth,
                            direction, condition, limit, paths_out, nodes_out);
}

template STATUS_ENUM path_full_path::query_path<DistinctNode, false>(uint32_t, uint32_t, int, int, SearchDirectionType,
                                                                     const std::string&, long long, memdb::path_list&,
                                                                     memdb::node_list*);
template STATUS_ENUM path_full_path::query_path<DistinctNode, true>(uint32_t, uint32_t, int, int, SearchDirectionType,
                                                                    const std::string&, long long, memdb::path_list&,
                                                                    memdb::node_list*);
template STATUS_ENUM path_full_path::query_path<DistinctEdge, false>(uint32_t, uint32_t, int, int, SearchDirectionType,
                                                                     const std::string&, long long, memdb::path_list&,
                                                                     memdb::node_list*);
template STATUS_ENUM path_full_path::query_path<DistinctEdge, true>(uint32_t, uint32_t, int, int, SearchDirectionType,
                                                                    const std::string&, long long, memdb::path_list&,
                                                                    memdb::node_list*);
template STATUS_ENUM path_full_path::query_path<DistinctNone, false>(uint32_t, uint32_t, int, int, SearchDirectionType,
                                                                     const std::string&, long long, memdb::path_list&,
                                                                     memdb::node_list*);
template STATUS_ENUM path_full_path::query_path<DistinctNone, true>(uint32_t, uint32_t, int, int, SearchDirectionType,
                                                                    const std::string&, long long, memdb::path_list&,
                                                                    memdb::node_list*);

}  // namespace vorn::graph::algorithms::path
