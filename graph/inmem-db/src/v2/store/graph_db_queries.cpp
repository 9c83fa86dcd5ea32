// Query operations of the graph interface.
// Operations not yet built here answer 4 "Unsupported." and change nothing.
#include "graph/inmem-db/src/v2/store/graph_db.h"

namespace vorn::graph::memdb::v2 {

STATUS_ENUM graph_db::query_neighbour(uint32_t, int, int, SearchDirectionType, const std::string&, level_maps&,
                                      std::vector<std::string>&) {
  if (store_replaced()) return not_loaded();
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::query_neighbour(uint32_t, int, int, int, bool, SearchDirectionType, const std::string&,
                                      const std::string&, std::vector<node_entity_l1>&) {
  if (store_replaced()) return not_loaded();
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::query_neighbour(uint32_t, int, int, SearchDirectionType, const std::string&, level_maps&) {
  if (store_replaced()) return not_loaded();
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::query_neighbour_with_limit(uint32_t, int, int, SearchDirectionType, const std::string&, int,
                                                 std::vector<tbb::concurrent_vector<uint32_t>>&, edge_list&,
                                                 edge_list&) {
  if (store_replaced()) return not_loaded();
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::query_simple_neighbour(uint32_t, int, int, SearchDirectionType, const std::string&, level_lists&,
                                             std::vector<uint32_t>*) {
  if (store_replaced()) return not_loaded();
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::query_simple_neighbour_limit(uint32_t, int, int, SearchDirectionType, const std::string&, int,
                                                   level_lists&, std::vector<uint32_t>*) {
  if (store_replaced()) return not_loaded();
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::query_neighbour_count(uint32_t, int, int, SearchDirectionType, const std::string&,
                                            tbb::concurrent_vector<uint64_t>&) {
  if (store_replaced()) return not_loaded();
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::query_common_neighbour(const std::vector<uint32_t>&, int, int, SearchDirectionType,
                                             const std::string&, node_list&, edge_list&, std::vector<std::string>&,
                                             std::vector<std::string>&) {
  if (store_replaced()) return not_loaded();
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::query_common_neighbour_with_limit(const std::vector<uint32_t>&, int, int, SearchDirectionType,
                                                        const std::string&, int, std::vector<uint32_t>&,
                                                        tbb::concurrent_set<edge_id>&) {
  if (store_replaced()) return not_loaded();
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::query_common_neighbour_with_few_relations(const std::vector<uint32_t>&, int, int,
                                                                SearchDirectionType, const std::string&, int,
                                                                std::vector<uint32_t>&, tbb::concurrent_set<edge_id>&) {
  if (store_replaced()) return not_loaded();
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::query_common_neighbour_without_relations(const std::vector<uint32_t>&, int, int,
                                                               SearchDirectionType, const std::string&, int,
                                                               node_list&) {
  if (store_replaced()) return not_loaded();
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::query_common_neighbour(const std::vector<uint32_t>&, int, int, SearchDirectionType,
                                             const std::string&, node_list&, edge_list&) {
  if (store_replaced()) return not_loaded();
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::query_union_neighbour(const std::vector<uint32_t>&, int, int, SearchDirectionType,
                                            const std::string&, node_list&, edge_list&) {
  if (store_replaced()) return not_loaded();
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::query_difference_neighbour(int, int, int, int, SearchDirectionType, const std::string&,
                                                 node_list&, edge_list&) {
  if (store_replaced()) return not_loaded();
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::query_standard_difference_neighbour(int, int, int, int, SearchDirectionType, const std::string&,
                                                          node_list&, edge_list&) {
  if (store_replaced()) return not_loaded();
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::query_common_simple_neighbour(const std::vector<uint32_t>&, int, int, SearchDirectionType,
                                                    const std::string&, node_list&) {
  if (store_replaced()) return not_loaded();
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::query_neighbour_path(SearchDirectionType, const std::string&, const neighbour_map&, one_hop_map&,
                                           std::vector<std::string>&) {
  if (store_replaced()) return not_loaded();
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::query_neighbour_path(SearchDirectionType, const std::string&, const neighbour_map&,
                                           one_hop_map&) {
  if (store_replaced()) return not_loaded();
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::query_subgraph(uint32_t, int, int, SearchDirectionType, const std::string&, edge_list&,
                                     node_list&, std::vector<std::string>&, std::vector<std::string>&) {
  if (store_replaced()) return not_loaded();
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::query_subgraph(const std::vector<uint32_t>&, edge_list&, node_list&, std::vector<std::string>&,
                                     std::vector<std::string>&) {
  if (store_replaced()) return not_loaded();
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::query_subgraph(uint32_t, int, int, SearchDirectionType, const std::string&, edge_list&,
                                     node_list&) {
  if (store_replaced()) return not_loaded();
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::query_subgraph(uint32_t, int, int, SearchDirectionType, const std::string&, int, edge_list&,
                                     node_list&) {
  if (store_replaced()) return not_loaded();
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::query_subgraph(const std::vector<uint32_t>&, edge_list&, node_list&) {
  if (store_replaced()) return not_loaded();
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::query_subgraph_with_node_neighbour(const std::vector<uint32_t>&, SearchDirectionType, int,
                                                         edge_list&, node_list&) {
  if (store_replaced()) return not_loaded();
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::query_subgraph(const std::vector<std::string>&, const std::vector<std::string>&, edge_list&,
                                     node_list&) {
  if (store_replaced()) return not_loaded();
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::query_subgraph_with_node_type(const std::vector<std::string>&, edge_list&, node_list&) {
  if (store_replaced()) return not_loaded();
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::query_subgraph_with_edge_type(const std::vector<std::string>&, edge_list&, node_list&) {
  if (store_replaced()) return not_loaded();
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::query_subgraph_with_node_type(const std::vector<std::string>&, typed_edge_groups&,
                                                    typed_node_groups&) {
  if (store_replaced()) return not_loaded();
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::query_subgraph_with_edge_type(const std::vector<std::string>&, typed_edge_groups&,
                                                    typed_node_groups&) {
  if (store_replaced()) return not_loaded();
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::query_path(uint32_t, uint32_t, int, int, SearchDirectionType, const std::string&, int, int,
                                 path_list&, node_list&, std::vector<std::string>&, std::vector<std::string>&) {
  if (store_replaced()) return not_loaded();
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::query_path(uint32_t, uint32_t, int, int, SearchDirectionType, const std::string&, int, int,
                                 path_list&, node_list&) {
  if (store_replaced()) return not_loaded();
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::query_one_neighbour(uint32_t, SearchDirectionType, one_hop_map&, std::set<std::string>*,
                                          std::set<std::string>*) {
  if (store_replaced()) return not_loaded();
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::query_one_neighbour(uint32_t, uint32_t, SearchDirectionType, one_hop_map&, std::set<std::string>*,
                                          std::set<std::string>*) {
  if (store_replaced()) return not_loaded();
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::query_path(uint32_t, int, int, int, SearchDirectionType, const std::string&, const std::string&,
                                 node_list&, path_list&) {
  if (store_replaced()) return not_loaded();
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::query_path(uint32_t, int, int, int, SearchDirectionType, const std::string&, const std::string&,
                                 node_list*) {
  if (store_replaced()) return not_loaded();
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::query_path(uint32_t, int, int, int, SearchDirectionType, const std::set<std::string>&,
                                 const std::set<std::string>&, node_list*, path_list*) {
  if (store_replaced()) return not_loaded();
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::query_path_count(uint32_t, int, int, SearchDirectionType, const std::string&, const std::string&,
                                       uint64_t&) {
  if (store_replaced()) return not_loaded();
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::query_simple_path(uint32_t, uint32_t, int, SearchDirectionType, const std::string&, int,
                                        path_list&) {
  if (store_replaced()) return not_loaded();
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::query_full_path(uint32_t, uint32_t, int, int, SearchDirectionType, const std::string&, long long,
                                      DistinctType, bool, path_list&) {
  if (store_replaced()) return not_loaded();
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::query_full_path_for_cypher(uint32_t, uint32_t, int, int, SearchDirectionType,
                                                 const std::set<std::string>&, const std::set<std::string>&, long long,
                                                 DistinctType, bool, path_list&) {
  if (store_replaced()) return not_loaded();
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::query_full_path(const std::set<uint32_t>&, const std::set<uint32_t>&, int, int,
                                      SearchDirectionType, const std::string&, long long, DistinctType, path_list&) {
  if (store_replaced()) return not_loaded();
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::query_full_path_with_mem_statistic(uint32_t, uint32_t, int, SearchDirectionType,
                                                         const std::string&, int, DistinctType, bool, path_list&) {
  if (store_replaced()) return not_loaded();
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::query_shortest_path(uint32_t, uint32_t, int, SearchDirectionType, const std::string&,
                                          std::vector<std::vector<edge_id>>&, uint64_t, std::vector<std::string>&,
                                          std::vector<std::string>&) {
  if (store_replaced()) return not_loaded();
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::query_shortest_path(uint32_t, uint32_t, int, SearchDirectionType, const std::set<std::string>&,
                                          const std::set<std::string>&, std::vector<edge_id>&) {
  if (store_replaced()) return not_loaded();
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::query_dijkstra(const std::string&, const std::string&, uint32_t, std::vector<uint32_t>&,
                                     SearchDirectionType, std::vector<std::vector<edge_id>>&, std::vector<double>&,
                                     std::vector<std::string>&, std::vector<std::string>&) {
  if (store_replaced()) return not_loaded();
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::query_prop_cluster(
    const std::vector<int>&, const std::vector<edge_id_adj>&, const std::map<std::string, std::string>&,
    std::unordered_map<uint8_t, tbb::concurrent_unordered_map<std::string, tbb::concurrent_vector<int>>>&,
    tbb::concurrent_unordered_map<int, std::unordered_map<uint8_t, std::string>>&,
    std::vector<tbb::concurrent_unordered_map<int, uint64_t>>&, std::unordered_map<uint8_t, std::string>&) {
  if (store_replaced()) return not_loaded();
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::query_neighbour_with_filter(const std::string&, const prop_row&, int, int, SearchDirectionType,
                                                  const std::string&, const prop_row&, const std::string&,
                                                  const prop_row&, path_list&, node_list&, node_list&) {
  if (store_replaced()) return not_loaded();
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::query_path_with_filter(const std::string&, const prop_row&, int, int, SearchDirectionType,
                                             const std::string&, const prop_row&, const std::vector<std::string>&,
                                             const prop_rows&, path_list&, node_list&, node_list&, DistinctType,
                                             long long) {
  if (store_replaced()) return not_loaded();
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::query_neighbour_with_edge_filter(const std::string&, const prop_row&, const std::string&, bool,
                                                       const std::string&, const prop_row&, SearchDirectionType,
                                                       edge_list&) {
  if (store_replaced()) return not_loaded();
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::count_neighbour_with_prop_filter(const std::string&, const prop_row&, const std::string&,
                                                       const prop_row&, const std::string&, const std::string&,
                                                       SearchDirectionType, int, int, std::vector<std::string>&,
                                                       std::vector<long long>&) {
  if (store_replaced()) return not_loaded();
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::query_neighbour_with_multi_edge_filter(const std::string&, const prop_row&,
                                                             const std::vector<std::string>&, const std::string&,
                                                             const prop_row&, SearchDirectionType, edge_list&) {
  if (store_replaced()) return not_loaded();
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::count_one_neighbour_relations_top_k(const std::string&, const std::set<std::string>&,
                                                          const std::set<std::string>&, SearchDirectionType,
                                                          const std::string&, int, bool, std::vector<std::string>&,
                                                          std::vector<long long>&) {
  if (store_replaced()) return not_loaded();
  return S_UNSUPPORTED;
}

}  // namespace vorn::graph::memdb::v2
