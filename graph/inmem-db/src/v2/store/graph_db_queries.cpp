// Query operations of the graph interface.
// Operations not yet built here answer 4 "Unsupported." and change nothing.
#include "graph/inmem-db/src/v2/store/graph_db.h"

namespace vorn::graph::memdb::v2 {

STATUS_ENUM graph_db::query_neighbour(uint32_t start, int min_hop, int max_hop, SearchDirectionType dir, const std::string& condition, level_maps& levels, std::vector<std::string>& node_type_names) {
  if (store_replaced()) return not_loaded();
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::query_neighbour(uint32_t start, int min_hop, int max_hop, int limit, bool distinct, SearchDirectionType dir, const std::string& path_condition, const std::string& end_condition, std::vector<node_entity_l1>& out) {
  if (store_replaced()) return not_loaded();
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::query_neighbour(uint32_t start, int min_hop, int max_hop, SearchDirectionType dir, const std::string& condition, level_maps& levels) {
  if (store_replaced()) return not_loaded();
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::query_neighbour_with_limit(uint32_t start, int min_hop, int max_hop, SearchDirectionType dir, const std::string& condition, int limit, std::vector<tbb::concurrent_vector<uint32_t>>& levels, edge_list& edges, edge_list& edges2) {
  if (store_replaced()) return not_loaded();
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::query_simple_neighbour(uint32_t start, int min_hop, int max_hop, SearchDirectionType dir, const std::string& condition, level_lists& levels, std::vector<uint32_t>* flat) {
  if (store_replaced()) return not_loaded();
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::query_simple_neighbour_limit(uint32_t start, int min_hop, int max_hop, SearchDirectionType dir, const std::string& condition, int limit, level_lists& levels, std::vector<uint32_t>* flat) {
  if (store_replaced()) return not_loaded();
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::query_neighbour_count(uint32_t start, int min_hop, int max_hop, SearchDirectionType dir, const std::string& condition, tbb::concurrent_vector<uint64_t>& counts) {
  if (store_replaced()) return not_loaded();
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::query_common_neighbour(const std::vector<uint32_t>& starts, int min_hop, int max_hop, SearchDirectionType dir, const std::string& condition, node_list& nodes, edge_list& edges, std::vector<std::string>& node_type_names, std::vector<std::string>& edge_type_names) {
  if (store_replaced()) return not_loaded();
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::query_common_neighbour_with_limit(const std::vector<uint32_t>& starts, int min_hop, int max_hop, SearchDirectionType dir, const std::string& condition, int limit, std::vector<uint32_t>& nodes, tbb::concurrent_set<edge_id>& relations) {
  if (store_replaced()) return not_loaded();
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::query_common_neighbour_with_few_relations(const std::vector<uint32_t>& starts, int min_hop, int max_hop, SearchDirectionType dir, const std::string& condition, int limit, std::vector<uint32_t>& nodes, tbb::concurrent_set<edge_id>& relations) {
  if (store_replaced()) return not_loaded();
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::query_common_neighbour_without_relations(const std::vector<uint32_t>& starts, int min_hop, int max_hop, SearchDirectionType dir, const std::string& condition, int limit, node_list& nodes) {
  if (store_replaced()) return not_loaded();
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::query_common_neighbour(const std::vector<uint32_t>& starts, int min_hop, int max_hop, SearchDirectionType dir, const std::string& condition, node_list& nodes, edge_list& edges) {
  if (store_replaced()) return not_loaded();
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::query_union_neighbour(const std::vector<uint32_t>& starts, int min_hop, int max_hop, SearchDirectionType dir, const std::string& condition, node_list& nodes, edge_list& edges) {
  if (store_replaced()) return not_loaded();
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::query_difference_neighbour(int node_a, int node_b, int min_hop, int max_hop, SearchDirectionType dir, const std::string& condition, node_list& nodes, edge_list& edges) {
  if (store_replaced()) return not_loaded();
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::query_standard_difference_neighbour(int node_a, int node_b, int min_hop, int max_hop, SearchDirectionType dir, const std::string& condition, node_list& nodes, edge_list& edges) {
  if (store_replaced()) return not_loaded();
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::query_common_simple_neighbour(const std::vector<uint32_t>& starts, int min_hop, int max_hop, SearchDirectionType dir, const std::string& condition, node_list& nodes) {
  if (store_replaced()) return not_loaded();
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::query_neighbour_path(SearchDirectionType dir, const std::string& condition, const neighbour_map& candidates, one_hop_map& out, std::vector<std::string>& edge_type_names) {
  if (store_replaced()) return not_loaded();
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::query_neighbour_path(SearchDirectionType dir, const std::string& condition, const neighbour_map& candidates, one_hop_map& out) {
  if (store_replaced()) return not_loaded();
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::query_subgraph(uint32_t start, int min_hop, int max_hop, SearchDirectionType dir, const std::string& condition, edge_list& edges, node_list& nodes, std::vector<std::string>& node_type_names, std::vector<std::string>& edge_type_names) {
  if (store_replaced()) return not_loaded();
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::query_subgraph(const std::vector<uint32_t>& node_ids, edge_list& edges, node_list& nodes, std::vector<std::string>& node_type_names, std::vector<std::string>& edge_type_names) {
  if (store_replaced()) return not_loaded();
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::query_subgraph(uint32_t start, int min_hop, int max_hop, SearchDirectionType dir, const std::string& condition, edge_list& edges, node_list& nodes) {
  if (store_replaced()) return not_loaded();
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::query_subgraph(uint32_t start, int min_hop, int max_hop, SearchDirectionType dir, const std::string& condition, int limit, edge_list& edges, node_list& nodes) {
  if (store_replaced()) return not_loaded();
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::query_subgraph(const std::vector<uint32_t>& node_ids, edge_list& edges, node_list& nodes) {
  if (store_replaced()) return not_loaded();
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::query_subgraph_with_node_neighbour(const std::vector<uint32_t>& node_ids, SearchDirectionType dir, int hops, edge_list& edges, node_list& nodes) {
  if (store_replaced()) return not_loaded();
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::query_subgraph(const std::vector<std::string>& node_types, const std::vector<std::string>& edge_types, edge_list& edges, node_list& nodes) {
  if (store_replaced()) return not_loaded();
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::query_subgraph_with_node_type(const std::vector<std::string>& node_types, edge_list& edges, node_list& nodes) {
  if (store_replaced()) return not_loaded();
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::query_subgraph_with_edge_type(const std::vector<std::string>& edge_types, edge_list& edges, node_list& nodes) {
  if (store_replaced()) return not_loaded();
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::query_subgraph_with_node_type(const std::vector<std::string>& node_types, typed_edge_groups& edges, typed_node_groups& nodes) {
  if (store_replaced()) return not_loaded();
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::query_subgraph_with_edge_type(const std::vector<std::string>& edge_types, typed_edge_groups& edges, typed_node_groups& nodes) {
  if (store_replaced()) return not_loaded();
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::query_one_neighbour(uint32_t node, SearchDirectionType dir, one_hop_map& out, std::set<std::string>* edge_types, std::set<std::string>* node_types) {
  if (store_replaced()) return not_loaded();
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::query_one_neighbour(uint32_t node, uint32_t other, SearchDirectionType dir, one_hop_map& out, std::set<std::string>* edge_types, std::set<std::string>* node_types) {
  if (store_replaced()) return not_loaded();
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::query_path(uint32_t start, int min_hop, int max_hop, int limit, SearchDirectionType dir, const std::string& path_condition, const std::string& end_condition, node_list& end_nodes, path_list& paths) {
  if (store_replaced()) return not_loaded();
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::query_path(uint32_t start, int min_hop, int max_hop, int limit, SearchDirectionType dir, const std::string& path_condition, const std::string& end_condition, node_list* end_nodes) {
  if (store_replaced()) return not_loaded();
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::query_path(uint32_t start, int min_hop, int max_hop, int limit, SearchDirectionType dir, const std::set<std::string>& edge_types, const std::set<std::string>& node_types, node_list* end_nodes, path_list* paths) {
  if (store_replaced()) return not_loaded();
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::query_path_count(uint32_t start, int min_hop, int max_hop, SearchDirectionType dir, const std::string& path_condition, const std::string& end_condition, uint64_t& count) {
  if (store_replaced()) return not_loaded();
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::query_simple_path(uint32_t from, uint32_t to, int max_hop, SearchDirectionType dir, const std::string& condition, int k, path_list& paths) {
  if (store_replaced()) return not_loaded();
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::query_full_path_for_cypher(uint32_t from, uint32_t to, int min_hop, int max_hop, SearchDirectionType dir, const std::set<std::string>& edge_types, const std::set<std::string>& node_types, long long limit, DistinctType distinct, bool breadth_first, path_list& paths) {
  if (store_replaced()) return not_loaded();
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::query_full_path(const std::set<uint32_t>& sources, const std::set<uint32_t>& targets, int min_hop, int max_hop, SearchDirectionType dir, const std::string& condition, long long limit, DistinctType distinct, path_list& paths) {
  if (store_replaced()) return not_loaded();
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::query_shortest_path(uint32_t from, uint32_t to, int depth, SearchDirectionType dir, const std::string& condition, std::vector<std::vector<edge_id>>& paths, uint64_t path_limit, std::vector<std::string>& node_type_names, std::vector<std::string>& edge_type_names) {
  if (store_replaced()) return not_loaded();
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::query_shortest_path(uint32_t from, uint32_t to, int depth, SearchDirectionType dir, const std::set<std::string>& edge_types, const std::set<std::string>& node_types, std::vector<edge_id>& path) {
  if (store_replaced()) return not_loaded();
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::query_dijkstra(const std::string& edge_type, const std::string& weight_property, uint32_t start, std::vector<uint32_t>& targets, SearchDirectionType dir, std::vector<std::vector<edge_id>>& paths, std::vector<double>& distances, std::vector<std::string>& node_type_names, std::vector<std::string>& edge_type_names) {
  if (store_replaced()) return not_loaded();
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::query_prop_cluster( const std::vector<int>& nodes, const std::vector<edge_id_adj>& edges, const std::map<std::string, std::string>& property_per_type, std::unordered_map<uint8_t, tbb::concurrent_unordered_map<std::string, tbb::concurrent_vector<int>>>& clusters, tbb::concurrent_unordered_map<int, std::unordered_map<uint8_t, std::string>>& node_values, std::vector<tbb::concurrent_unordered_map<int, uint64_t>>& counts, std::unordered_map<uint8_t, std::string>& properties) {
  if (store_replaced()) return not_loaded();
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::query_neighbour_with_filter(const std::string& start_type, const prop_row& start_props, int min_hop, int max_hop, SearchDirectionType dir, const std::string& edge_type, const prop_row& edge_props, const std::string& end_type, const prop_row& end_props, path_list& paths, node_list& nodes, node_list& nodes2) {
  if (store_replaced()) return not_loaded();
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::query_path_with_filter(const std::string& start_type, const prop_row& start_props, int min_hop, int max_hop, SearchDirectionType dir, const std::string& end_type, const prop_row& end_props, const std::vector<std::string>& hop_edge_types, const prop_rows& hop_edge_props, path_list& paths, node_list& nodes, node_list& nodes2, DistinctType distinct, long long limit) {
  if (store_replaced()) return not_loaded();
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::query_neighbour_with_edge_filter(const std::string& start_type, const prop_row& start_props, const std::string& edge_type, bool include, const std::string& end_type, const prop_row& end_props, SearchDirectionType dir, edge_list& edges) {
  if (store_replaced()) return not_loaded();
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::count_neighbour_with_prop_filter(const std::string& start_type, const prop_row& start_props, const std::string& edge_type, const prop_row& edge_props, const std::string& end_type, const std::string& group_property, SearchDirectionType dir, int min_hop, int max_hop, std::vector<std::string>& keys, std::vector<long long>& counts) {
  if (store_replaced()) return not_loaded();
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::query_neighbour_with_multi_edge_filter(const std::string& start_type, const prop_row& start_props, const std::vector<std::string>& edge_types, const std::string& end_type, const prop_row& end_props, SearchDirectionType dir, edge_list& edges) {
  if (store_replaced()) return not_loaded();
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::count_one_neighbour_relations_top_k(const std::string& node_type, const std::set<std::string>& edge_types, const std::set<std::string>& neighbour_types, SearchDirectionType dir, const std::string& property, int k, bool flag, std::vector<std::string>& values, std::vector<long long>& counts) {
  if (store_replaced()) return not_loaded();
  return S_UNSUPPORTED;
}

}  // namespace vorn::graph::memdb::v2
