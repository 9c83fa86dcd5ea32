// Every RPC record type of rpc/vorncommon.thrift and rpc/vorntypes.thrift, in declaration order, for
// code that handles all of them alike: tests, the cross-check driver, the fuzz target.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

#include "rpc/vorntypes_types.h"

// X(record) for each record.
#define VORN_RPC_RECORDS(X)                                                                                  \
  X(edge_basic_id) X(edge_basic) X(node_basic) X(vorn_exception) X(edge_id) X(node_index)                    \
  X(edge_index) X(node) X(edge) X(import_status) X(graph_inner_status) X(graph_info)                         \
  X(graph_inner_infos) X(node_simple) X(entity_property_i) X(entity_index) X(index)                          \
  X(entity_schema) X(graph_schema_simple) X(node_score) X(prop_column) X(unique_node) X(edge_i)              \
  X(node_v2) X(edge_v2) X(cypher_result) X(unified_response) X(node_filter) X(edge_filter)                   \
  X(transaction_response) X(dump_response) X(node_l1) X(edge_l1) X(segment_l1) X(path_l1)                    \
  X(paths_l1) X(one_neighbour_l1) X(count_neighbour_l1) X(file_info) X(resources_response)                   \
  X(gnn_infer_response) X(server_detail_response) X(client_detail) X(client_detail_response)                 \
  X(prop_cluster) X(Response) X(double_response) X(bool_response) X(add_node_response)                       \
  X(remove_node_response) X(add_edge_response) X(remove_edge_response) X(update_node_response)               \
  X(update_edge_response) X(update_nodes_response) X(update_edges_response) X(node_s) X(nodes_s)             \
  X(edge_s) X(edges_s) X(all_edge) X(one_neighbour) X(nodes) X(paths) X(paths_v2)                            \
  X(paths_simple_v2) X(one_path_v2) X(one_path_v3) X(dij_l0) X(neighbour) X(neighbour_l1)                    \
  X(neighbour_v2) X(neighbour_simple_v2) X(neighbour_path) X(neighbour_count_v2)                             \
  X(common_neighbour) X(common_neighbour_for_vista) X(common_simple_neighbour) X(neighbour_count)            \
  X(graph) X(graph_v2) X(schema_s) X(graph_schema_list) X(graph_list) X(node_list) X(node_id_list)           \
  X(node_index_list) X(graph_node_size) X(graph_edge_size) X(replica_server_info) X(server_info)              \
  X(score_return) X(basic_graph) X(relation_graph) X(return_graph) X(money_flow_return)                      \
  X(count_edge) X(cluster_for_vista) X(prop_cluster_for_vista) X(community_return) X(user_roles)             \
  X(user_graph_roles) X(stat_inout_degree) X(graph_global_view) X(single_server_config)                      \
  X(graph_schema_response) X(view_node_tag_response) X(node_tag_response)

namespace vorn::rpc_test {

#define VORN_RPC_RECORD_NAME(r) #r,
inline constexpr const char* RPC_RECORD_NAMES[] = {VORN_RPC_RECORDS(VORN_RPC_RECORD_NAME)};
#undef VORN_RPC_RECORD_NAME
inline constexpr size_t RPC_RECORD_COUNT = sizeof(RPC_RECORD_NAMES) / sizeof(RPC_RECORD_NAMES[0]);

// Calls f.template operator()<Record>(name) for every record, in declaration order.
template <class F>
void for_each_record(F&& f) {
#define VORN_RPC_RECORD_CALL(r) f.template operator()<::devivu::thrift::r>(#r);
  VORN_RPC_RECORDS(VORN_RPC_RECORD_CALL)
#undef VORN_RPC_RECORD_CALL
}

// Calls f.template operator()<Record>(name) for the record of that name; throws std::out_of_range
// for any other name.
template <class F>
void visit_record(std::string_view name, F&& f) {
#define VORN_RPC_RECORD_VISIT(r)                   \
  if (name == #r) {                                \
    f.template operator()<::devivu::thrift::r>(#r); \
    return;                                        \
  }
  VORN_RPC_RECORDS(VORN_RPC_RECORD_VISIT)
#undef VORN_RPC_RECORD_VISIT
  throw std::out_of_range("no RPC record " + std::string(name));
}

}  // namespace vorn::rpc_test
