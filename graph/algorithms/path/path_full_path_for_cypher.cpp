#include "graph/algorithms/path/path_full_path_for_cypher.h"

#include <algorithm>
#include <bitset>

#include "common/kernel/src/db_time.h"
#include "graph/algorithms/base/graph_access.h"
#include "graph/algorithms/path/path_query_support.h"
#include "graph/inmem-db/src/v2/graph_data_interface2.h"
#include "graph/inmem-db/src/v2/graph_result_types.h"

namespace vorn::graph::algorithms::path {

template <DistinctType D, bool BreadthFirst>
STATUS_ENUM path_full_path_for_cypher::query_path(uint32_t from, uint32_t to, int min_depth, int max_depth,
                                                  SearchDirectionType direction,
                                                  const std::set<std::string>& edge_type_names,
                                                  const std::set<std::string>& node_type_names, long long limit,
                                                  memdb::path_list& paths) {
  return run(D, BreadthFirst, from, to, min_depth, max_depth, direction, edge_type_names, node_type_names, limit,
             paths);
}

STATUS_ENUM path_full_path_for_cypher::run(DistinctType rule, bool breadth_first, uint32_t from, uint32_t to,
                                           int min_depth, int max_depth, SearchDirectionType direction,
                                           const std::set<std::string>& edge_type_names,
                                           const std::set<std::string>& node_type_names, long long limit,
                                           memdb::path_list& paths) {
  if (!graph_) return S_INTERNAL_SERVER_ERROR;
  if (from >= graph_->get_node_id_size()) return S_NODE_NOT_EXIST;
  if (to >= graph_->get_node_id_size()) return S_NODE_NOT_EXIST;
  if (min_depth < 0 || max_depth < 0 || limit < 0 || min_depth > max_depth) return S_INVALID_PARAMETER;
  if (rule == DistinctNode && from == to) return S_INVALID_PARAMETER;
  const graph_access g(graph_);
  const adjacency_view_ref ref = g.view();
  const adjacency_view& v = *ref;
  if (from >= v.node_count() || v.node_type(from) >= EMPTY_TYPE) return S_NODE_NOT_EXIST;
  if (to >= v.node_count() || v.node_type(to) >= EMPTY_TYPE) return S_NODE_NOT_EXIST;
  type_filter edge_filter, node_filter;
  if (STATUS_ENUM s = g.edge_filter(edge_type_names, edge_filter)) return s;
  if (STATUS_ENUM s = g.node_filter(node_type_names, node_filter)) return s;
  const std::bitset<256>& edge_ids = edge_filter.types.bits();
  const std::bitset<256>& node_ids = node_filter.types.bits();
  empty_paths(paths);

  const uint32_t z = min_depth == 0 && (node_type_names.empty() || node_ids.test(v.node_type(from))) ? 1 : 0;
  // The zero-length path takes one place of the limit.
  const long long room = limit > 0 ? limit - z : 0;
  path_scratch scratch;  // declared before the result, which borrows its memory
  found_paths found;
  if (max_depth >= 1 && (limit == 0 || room > 0)) {
    path_request spec;
    spec.from = from;
    spec.to = to;
    spec.min_depth = std::max(min_depth, 1);
    spec.max_depth = max_depth;
    spec.direction = direction;
    spec.rule = rule;
    spec.breadth_first = breadth_first;
    spec.limit = static_cast<uint64_t>(room);
    spec.clock_start = db_time::thread_start;
    const path_tables tables = path_tables::of(v);
    path_type_gate types;
    if (!edge_type_names.empty()) types.edge_types = &edge_ids;
    if (!node_type_names.empty()) {
      types.node_types = &node_ids;
      types.node_type_of = v.node_types();
    }
    path_step_gate gate;
    // With no names the search runs without a gate, as the two-node query does.
    if (types.edge_types || types.node_types) gate.types = &types;
    found = enumerate_paths(tables, spec, gate, path_targets{}, scratch);
    if (found.timed_out()) return S_SERVER_TIMEOUT;
  }
  fill_paths(paths, found.size() + z, [&](size_t k, tbb::concurrent_vector<edge_id>& p) {
    if (k < z) p.push_back(zero_length_marker(from));
    else append_path(found, k - z, from, p);
  });
  return S_OK;
}

#define VORN_TYPED_PATH_INSTANCE(D, B)                                                                        \
  template STATUS_ENUM path_full_path_for_cypher::query_path<D, B>(                                           \
      uint32_t, uint32_t, int, int, SearchDirectionType, const std::set<std::string>&, const std::set<std::string>&, \
      long long, memdb::path_list&);
VORN_TYPED_PATH_INSTANCE(DistinctNode, false)
VORN_TYPED_PATH_INSTANCE(DistinctNode, true)
VORN_TYPED_PATH_INSTANCE(DistinctEdge, false)
VORN_TYPED_PATH_INSTANCE(DistinctEdge, true)
VORN_TYPED_PATH_INSTANCE(DistinctNone, false)
VORN_TYPED_PATH_INSTANCE(DistinctNone, true)
#undef VORN_TYPED_PATH_INSTANCE

}  // namespace vorn::graph::algorithms::path
