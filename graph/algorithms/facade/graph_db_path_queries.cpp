// The two-node path operations of the graph interface: each builds its query object around the
// graph for one call and returns its status (first-k paths: path_more_path); the facade picks the
// instance by repetition rule, search order and path kind, fills the type-name tables of the named
// form of query_path, and logs the failures of both query_path kind forms.
#include "graph/algorithms/path/path_full_path.h"
#include "graph/algorithms/path/path_more_path.h"
#include "graph/algorithms/path/path_full_path_with_mem_statistic.h"
#include "graph/inmem-db/src/v2/store/graph_db.h"
#include "graph/inmem-db/src/v2/store/graph_db_utils.h"
#include "graph/inmem-db/src/v2/graph_result_types.h"

namespace vorn::graph::memdb::v2 {

namespace pa = vorn::graph::algorithms::path;

namespace {

// DistinctType 2 and 1 pick their instances; every other value walks without repetition checks.
template <class Query, class Limit>
STATUS_ENUM full_path(Query&& q, DistinctType distinct, bool breadth_first, uint32_t from, uint32_t to, int min_hop,
                      int max_hop, SearchDirectionType dir, const std::string& condition, Limit limit, path_list& paths,
                      node_list* nodes) {
  if (distinct == DistinctEdge)
    return breadth_first ? q.template query_path<DistinctEdge, true>(from, to, min_hop, max_hop, dir, condition, limit,
                                                                     paths, nodes)
                         : q.template query_path<DistinctEdge, false>(from, to, min_hop, max_hop, dir, condition, limit,
                                                                      paths, nodes);
  if (distinct == DistinctNode)
    return breadth_first ? q.template query_path<DistinctNode, true>(from, to, min_hop, max_hop, dir, condition, limit,
                                                                     paths, nodes)
                         : q.template query_path<DistinctNode, false>(from, to, min_hop, max_hop, dir, condition, limit,
                                                                      paths, nodes);
  return breadth_first ? q.template query_path<DistinctNone, true>(from, to, min_hop, max_hop, dir, condition, limit,
                                                                   paths, nodes)
                       : q.template query_path<DistinctNone, false>(from, to, min_hop, max_hop, dir, condition, limit,
                                                                    paths, nodes);
}

}  // namespace

STATUS_ENUM graph_db::query_path(uint32_t from, uint32_t to, int min_hop, int max_hop, SearchDirectionType dir,
                                 const std::string& condition, int limit, int kind, path_list& paths, node_list& nodes,
                                 std::vector<std::string>& node_type_names, std::vector<std::string>& edge_type_names) {
  const auto reading = enter_read();
  if (!reading) return reading.status;
  if (STATUS_ENUM s = this->node_type_names(node_type_names)) return s;
  if (STATUS_ENUM s = this->edge_type_names(edge_type_names)) return s;
  return query_path(from, to, min_hop, max_hop, dir, condition, limit, kind, paths, nodes);
}

STATUS_ENUM graph_db::query_path(uint32_t from, uint32_t to, int min_hop, int max_hop, SearchDirectionType dir,
                                 const std::string& condition, int limit, int kind, path_list& paths,
                                 node_list& nodes) {
  const auto reading = enter_read();
  if (!reading) return reading.status;
  STATUS_ENUM s = S_INVALID_PARAMETER;
  switch (kind) {
    case 1:
      s = pa::path_more_path(this).query_path(from, to, min_hop, max_hop, dir, condition, limit, paths, &nodes);
      break;
    case 2:
      s = pa::path_full_path(this).query_path<DistinctNode, false>(from, to, min_hop, max_hop, dir, condition, limit,
                                                                   paths, &nodes);
      break;
    case 3:
      s = pa::path_full_path(this).query_path<DistinctNone, false>(from, to, min_hop, max_hop, dir, condition, limit,
                                                                   paths, &nodes);
      break;
    default:
      break;
  }
  return s == S_OK ? s : log_status(s);
}

STATUS_ENUM graph_db::query_simple_path(uint32_t from, uint32_t to, int max_hop, SearchDirectionType dir,
                                        const std::string& condition, int k, path_list& paths) {
  const auto reading = enter_read();
  if (!reading) return reading.status;
  return pa::path_more_path(this).query_path(from, to, 1, max_hop, dir, condition, k, paths, nullptr);
}

STATUS_ENUM graph_db::query_full_path(uint32_t from, uint32_t to, int min_hop, int max_hop, SearchDirectionType dir,
                                      const std::string& condition, long long limit, DistinctType distinct,
                                      bool breadth_first, path_list& paths) {
  const auto reading = enter_read();
  if (!reading) return reading.status;
  return full_path(pa::path_full_path(this), distinct, breadth_first, from, to, min_hop, max_hop, dir, condition, limit,
                   paths, nullptr);
}

STATUS_ENUM graph_db::query_full_path_with_mem_statistic(uint32_t from, uint32_t to, int max_hop,
                                                         SearchDirectionType dir, const std::string& condition,
                                                         int limit, DistinctType distinct, bool breadth_first,
                                                         path_list& paths) {
  const auto reading = enter_read();
  if (!reading) return reading.status;
  return full_path(pa::path_full_path_with_mem_statistic(this), distinct, breadth_first, from, to, 1, max_hop, dir,
                   condition, limit, paths, nullptr);
}

}  // namespace vorn::graph::memdb::v2
