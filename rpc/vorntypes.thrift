// Value types of the database server's RPC interface: request results, schemas, paths,
// neighbourhoods, subgraphs, catalogue answers and cluster state.
//
// Peers already speak this encoding. Field ids, names, wire types and requiredness, enumerator
// values and declaration order are part of the wire contract: never renumber, rename, retype or
// reorder anything here; the id gaps (graph_info field 2, server_info field 7) stay gaps.
// tests/rpc pins every record against its own table.
//
// Member types. A cpp_type keeps a field's wire type and changes only its C++ member:
//   tbb::concurrent_vector / tbb::concurrent_unordered_map  filled by many tasks at once;
//   std::vector<uint32_t> for list<i64>                    counts, written as i64, read modulo 2^32;
//   std::vector<T>                                          a plain vector decoded by appending.
// A cpp_type on a list also makes the generated decoder append each element instead of sizing the
// vector to the announced count first. Every nested container names its own cpp_type.

include "vorncommon.thrift"

namespace cpp devivu.thrift

cpp_include "<tbb/concurrent_vector.h>"
cpp_include "<tbb/concurrent_unordered_map.h>"

enum srv_status_enum {
  init = 0,
  connected = 1,
  loss = 2,
  leaving = 3,
  left = 4,
}

// Graph information and schema records.

struct graph_info {
  1: required i32 status,
  3: required i64 offset,
  4: required i64 checkpoint,
}

struct graph_inner_infos {
  1: required string message,
  2: required i32 status,
  3: required vorncommon.import_status last_import_call,
  4: required vorncommon.graph_inner_status inner_status,
}

struct node_simple {
  1: required i32 int_id,
  2: required string type,
  3: required string id,
}

struct entity_property_i {
  1: required string name,
  2: required string type,
  3: required string default_value,
  4: required i32 cache_level,
  5: required bool is_cached,
}

struct entity_index {
  1: required string type,
  2: required string key_name,
  3: required list<entity_property_i> cpp_type "std::vector<entity_property_i>" props,
}

struct index {
  1: required string name,
  2: required string type,
  3: required list<string> props,
}

struct entity_schema {
  1: required string type,
  2: required i16 type_i,
  3: required list<index> indexes,
  4: required list<entity_property_i> cpp_type "std::vector<entity_property_i>" props,
  5: optional bool single_mode,
}

struct graph_schema_simple {
  1: required string db_name,
  2: required i32 node_slot_type,
  3: required i32 edge_slot_type,
  4: required list<entity_schema> cpp_type "std::vector<entity_schema>" node_schema_list,
  5: required list<entity_schema> cpp_type "std::vector<entity_schema>" edge_schema_list,
  6: required bool auto_load,
  7: required bool is_basic,
  8: required i32 status,
  9: required string tags,
}

struct node_score {
  1: required string node_id,
  2: required double score,
}

struct prop_column {
  1: required i32 column,
  2: required string name,
}

struct unique_node {
  1: required string type,
  2: required list<prop_column> unique,
}

// Entity, filter and statement results.

struct edge_i {
  1: required i32 start_id,
  2: required i32 end_id,
}

struct node_v2 {
  1: required string type,
  2: required map<string, string> props,
  3: required i32 id,
}

struct edge_v2 {
  1: required string type,
  2: required map<string, string> props,
  3: required i32 src_node_id,
  4: required i32 dest_node_id,
  5: required i32 edge_id,
}

struct cypher_result {
  1: required double cost_time,
  2: required bool is_success,
  3: required list<string> header_titles,
  4: required list<list<string>> query_result,
  5: required list<string> data_types,
  6: required string error_msg,
  7: required string summary,
  8: required i32 status,
}

struct unified_response {
  1: required string message,
  2: required i32 status,
  3: required double cost_time,
  4: required string _return,
}

struct node_filter {
  1: required string type,
  2: required map<string, string> props,
}

struct edge_filter {
  1: required string type,
  2: required map<string, string> props,
}

struct transaction_response {
  1: required string message,
  2: required i32 status,
  3: required double cost_time,
  4: required string transaction_id,
}

struct dump_response {
  1: required string message,
  2: required i32 status,
  3: required double cost_time,
  4: required string dump_path,
  5: required i32 server_id,
}

// Query-language paths and neighbourhoods.

struct node_l1 {
  1: required i32 identity,
  2: required list<string> labels,
  3: required map<string, string> properties,
}

struct edge_l1 {
  1: required i32 identity,
  2: required list<string> labels,
  3: required i32 _start,
  4: required i32 _end,
  5: required map<string, string> properties,
}

struct segment_l1 {
  1: required node_l1 _start,
  2: required edge_l1 relationship,
  3: required node_l1 _end,
}

struct path_l1 {
  1: required node_l1 _start,
  2: required node_l1 _end,
  3: required list<segment_l1> segments,
}

struct paths_l1 {
  1: required i32 status,
  2: required string message,
  3: required double cost_time,
  4: required list<path_l1> paths,
  5: required i64 length,
}

struct one_neighbour_l1 {
  1: required i32 status,
  2: required string message,
  3: required double cost_time,
  4: required list<segment_l1> segments,
  5: required i64 length,
}

struct count_neighbour_l1 {
  1: required i32 status,
  2: required string message,
  3: required double cost_time,
  4: list<string> prop_value_list,
  5: list<i64> count_value_list,
}

// Server administration.

struct file_info {
  1: required string path,
  2: required string type,
}

struct resources_response {
  1: required i32 status,
  2: required string message,
  3: required double cost_time,
  4: required list<file_info> resource_list,
}

struct gnn_infer_response {
  1: required i32 status,
  2: required string message,
  3: required double cost_time,
  4: required string result,
}

struct server_detail_response {
  1: required i32 status,
  2: required string message,
  3: required double cost_time,
  4: required map<string, string> mem_usage,
  5: required map<string, string> clients,
  6: required map<string, string> in_memory,
  7: required map<string, string> persistence,
  8: required map<string, string> zookeeper,
  9: required map<string, string> replication,
}

struct client_detail {
  1: required string id,
  2: required string addr,
  3: required string age,
  4: required string idle,
  5: required string last_cmd,
  6: required string params,
  7: required string status,
}

struct client_detail_response {
  1: required i32 status,
  2: required string message,
  3: required double cost_time,
  4: required list<client_detail> infos,
}

// Generic and entity-change responses.

struct prop_cluster {
  1: required i32 id,
  2: required string type,
  3: required string prop_name,
  4: required string prop_value,
  5: required list<i32> cpp_type "tbb::concurrent_vector<int32_t>" id_list,
}

struct Response {
  1: required string message,
  2: required i32 status,
  3: required double cost_time,
}

struct double_response {
  1: required string message,
  2: required i32 status,
  3: required double cost_time,
  4: required double value,
}

struct bool_response {
  1: required string message,
  2: required i32 status,
  3: required double cost_time,
  4: required bool value,
}

struct add_node_response {
  1: required string message,
  2: required i32 status,
  3: required double cost_time,
  4: required list<i64> fail_index_list,
  5: required list<i32> id_list,
}

struct remove_node_response {
  1: required string message,
  2: required i32 status,
  3: required double cost_time,
  4: required list<i64> fail_index_list,
}

struct add_edge_response {
  1: required string message,
  2: required i32 status,
  3: required double cost_time,
  4: required list<i64> fail_index_list,
  5: required list<vorncommon.edge_id> id_list,
}

struct remove_edge_response {
  1: required string message,
  2: required i32 status,
  3: required double cost_time,
  4: required list<i64> fail_index_list,
}

struct update_node_response {
  1: required string message,
  2: required i32 status,
  3: required double cost_time,
  4: required i32 id,
}

struct update_edge_response {
  1: required string message,
  2: required i32 status,
  3: required double cost_time,
  4: required vorncommon.edge_basic_id id,
}

struct update_nodes_response {
  1: required string message,
  2: required i32 status,
  3: required double cost_time,
  4: required i64 fail_index,
  5: required list<i32> id_list,
}

// Entity reads and batch updates.

struct update_edges_response {
  1: required string message,
  2: required i32 status,
  3: required double cost_time,
  4: required i64 fail_index,
  5: required list<vorncommon.edge_id> cpp_type "tbb::concurrent_vector<edge_id>" id_list,
}

struct node_s {
  1: required string type,
  2: required map<string, string> props,
  3: required i32 node_id,
  4: required i32 status,
  5: required string message,
  6: required double cost_time,
}

struct nodes_s {
  1: required string message,
  2: required i32 status,
  3: required double cost_time,
  4: required list<node_v2> nodes,
}

struct edge_s {
  1: required string type,
  2: required map<string, string> props,
  3: required i32 status,
  4: required string message,
  5: required double cost_time,
  6: required map<string, string> src_node_props,
  7: required map<string, string> dest_node_props,
  8: required string src_node_type,
  9: required string dest_node_type,
  10: required i32 src_node_id,
  11: required i32 dest_node_id,
  12: required i32 edge_id,
}

struct edges_s {
  1: required string message,
  2: required i32 status,
  3: required double cost_time,
  4: required list<edge_v2> edges,
}

// Entity lists.

struct all_edge {
  1: required string message,
  2: required i32 status,
  3: required double cost_time,
  4: required list<i32> edge_id_list,
  5: required list<string> edge_type_list,
}

struct one_neighbour {
  1: required string message,
  2: required i32 status,
  3: required double cost_time,
  4: required map cpp_type "tbb::concurrent_unordered_map<int32_t, tbb::concurrent_vector<edge_basic_id>>"
       <i32, list<vorncommon.edge_basic_id> cpp_type "tbb::concurrent_vector<edge_basic_id>"> relations,
}

struct nodes {
  1: required string message,
  2: required i32 status,
  3: required double cost_time,
  4: required list<vorncommon.node> node_list,
}

// Paths.

struct paths {
  1: required i32 status,
  2: required string message,
  3: required double cost_time,
  4: required map cpp_type "tbb::concurrent_unordered_map<int32_t, node>" <i32, vorncommon.node> nodes,
  5: required list<list<vorncommon.edge> cpp_type "tbb::concurrent_vector<edge>">
       cpp_type "tbb::concurrent_vector<tbb::concurrent_vector<edge>>" path_list,
}

struct paths_v2 {
  1: required i32 status,
  2: required string message,
  3: required double cost_time,
  4: required list<list<vorncommon.edge_basic> cpp_type "tbb::concurrent_vector<edge_basic>">
       cpp_type "tbb::concurrent_vector<tbb::concurrent_vector<edge_basic>>" paths,
  5: required list<vorncommon.node_basic> cpp_type "tbb::concurrent_vector<node_basic>" nodes,
  6: required list<string> node_type_mapping,
  7: required list<string> edge_type_mapping,
}

struct paths_simple_v2 {
  1: required i32 status,
  2: required string message,
  3: required double cost_time,
  4: required list<list<vorncommon.edge_basic> cpp_type "tbb::concurrent_vector<edge_basic>">
       cpp_type "tbb::concurrent_vector<tbb::concurrent_vector<edge_basic>>" paths,
}

struct one_path_v2 {
  1: required i32 status,
  2: required string message,
  3: required double cost_time,
  4: required list<vorncommon.edge_basic> paths,
  5: required list<vorncommon.node_basic> nodes,
  6: required list<string> node_type_mapping,
  7: required list<string> edge_type_mapping,
}

struct one_path_v3 {
  1: required i32 status,
  2: required string message,
  3: required double cost_time,
  4: required list<list<vorncommon.edge_basic>> paths,
  5: required list<vorncommon.node_basic> nodes,
  6: required list<string> node_type_mapping,
  7: required list<string> edge_type_mapping,
}

struct dij_l0 {
  1: required i32 status,
  2: required string message,
  3: required double cost_time,
  4: required list<list<vorncommon.edge_basic> cpp_type "tbb::concurrent_vector<edge_basic>">
       cpp_type "tbb::concurrent_vector<tbb::concurrent_vector<edge_basic>>" paths,
  5: required list<vorncommon.node_basic> cpp_type "tbb::concurrent_vector<node_basic>" nodes,
  6: required list<double> length,
}

// Neighbourhoods.

struct neighbour {
  1: required i32 status,
  2: required string message,
  3: required double cost_time,
  4: required list<list<i32>> neighbours,
  5: required map cpp_type "tbb::concurrent_unordered_map<int32_t, node>" <i32, vorncommon.node> nodes,
  6: required list<vorncommon.edge> cpp_type "tbb::concurrent_vector<edge>" breviary_relations,
  7: required list<vorncommon.edge> cpp_type "tbb::concurrent_vector<edge>" other_relations,
}

struct neighbour_l1 {
  1: required i32 status,
  2: required string message,
  3: required double cost_time,
  4: required map cpp_type "tbb::concurrent_unordered_map<int32_t, node>" <i32, vorncommon.node> nodes,
  5: required list<vorncommon.edge> cpp_type "tbb::concurrent_vector<edge>" relations,
}

struct neighbour_v2 {
  1: required i32 status,
  2: required string message,
  3: required double cost_time,
  4: required list<map cpp_type "tbb::concurrent_unordered_map<int32_t, tbb::concurrent_vector<node_basic>>"
         <i32, list<vorncommon.node_basic> cpp_type "tbb::concurrent_vector<node_basic>">>
       cpp_type "tbb::concurrent_vector<tbb::concurrent_unordered_map<int32_t, tbb::concurrent_vector<node_basic>>>"
       nodes,
  5: required list<i64> neighbour_count,
  6: required list<string> node_type_mapping,
}

struct neighbour_simple_v2 {
  1: required i32 status,
  2: required string message,
  3: required double cost_time,
  4: required list<list<i32> cpp_type "tbb::concurrent_vector<int32_t>">
       cpp_type "tbb::concurrent_vector<tbb::concurrent_vector<int32_t>>" nodes,
}

struct neighbour_path {
  1: required i32 status,
  2: required string message,
  3: required double cost_time,
  4: required map cpp_type "tbb::concurrent_unordered_map<int32_t, tbb::concurrent_vector<edge_basic>>"
       <i32, list<vorncommon.edge_basic> cpp_type "tbb::concurrent_vector<edge_basic>"> relations,
  5: required list<string> edge_type_mapping,
}

struct neighbour_count_v2 {
  1: required i32 status,
  2: required string message,
  3: required double cost_time,
  4: required list<i64> cpp_type "tbb::concurrent_vector<int64_t>" nodes_count,
}

struct common_neighbour {
  1: required i32 status,
  2: required string message,
  3: required double cost_time,
  4: required map cpp_type "tbb::concurrent_unordered_map<int32_t, node>" <i32, vorncommon.node> nodes,
  5: required list<vorncommon.edge> cpp_type "tbb::concurrent_vector<edge>" relations,
  6: required list<i32> id_list,
}

struct common_neighbour_for_vista {
  1: required i32 status,
  2: required string message,
  3: required double cost_time,
  4: required list<vorncommon.node_basic> cpp_type "tbb::concurrent_vector<node_basic>" nodes,
  5: required list<vorncommon.edge_basic> cpp_type "tbb::concurrent_vector<edge_basic>" relations,
  6: required list<string> node_type_mapping,
  7: required list<string> edge_type_mapping,
}

struct common_simple_neighbour {
  1: required i32 status,
  2: required string message,
  3: required double cost_time,
  4: required list<i32> cpp_type "tbb::concurrent_vector<int32_t>" nodes,
}

struct neighbour_count {
  1: required list<i64> cpp_type "std::vector<uint32_t>" node_count,
  2: required list<i64> cpp_type "std::vector<uint32_t>" path_count,
  3: required i32 status,
  4: required double cost_time,
  5: required string message,
}

// Subgraphs.

struct graph {
  1: required i32 status,
  2: required string message,
  3: required double cost_time,
  4: required map cpp_type "tbb::concurrent_unordered_map<int32_t, node>" <i32, vorncommon.node> nodes,
  5: required list<vorncommon.edge> cpp_type "tbb::concurrent_vector<edge>" relations,
}

struct graph_v2 {
  1: required i32 status,
  2: required string message,
  3: required double cost_time,
  4: required list<vorncommon.edge_basic> cpp_type "tbb::concurrent_vector<edge_basic>" relations,
  5: required list<vorncommon.node_basic> cpp_type "tbb::concurrent_vector<node_basic>" nodes,
  6: required list<string> node_type_mapping,
  7: required list<string> edge_type_mapping,
}

// Catalogue and schema lists.

struct schema_s {
  1: required i32 slot_type,
  2: required string db_name,
  3: required list<entity_index> cpp_type "std::vector<entity_index>" node_index_table,
  4: required list<entity_index> cpp_type "std::vector<entity_index>" edge_index_table,
  5: required i32 status,
  6: required string message,
  7: required double cost_time,
}

struct graph_schema_list {
  1: required i32 status,
  2: required string message,
  3: required double cost_time,
  4: required list<graph_schema_simple> cpp_type "std::vector<graph_schema_simple>" schema_simple_list,
}

struct graph_list {
  1: required string message,
  2: required i32 status,
  3: required list<string> cpp_type "std::vector<std::string>" name_list,
  4: required double cost_time,
}

struct node_list {
  1: required list<node_simple> nodes,
  2: required i32 status,
  3: required string message,
  4: required double cost_time,
}

struct node_id_list {
  1: required list<i32> id_list,
  2: required i32 status,
  3: required string message,
  4: required double cost_time,
}

struct node_index_list {
  1: required list<vorncommon.node_index> index_list,
  2: required i32 status,
  3: required string message,
  4: required double cost_time,
}

struct graph_node_size {
  1: required string message,
  2: required i32 status,
  3: required i64 size,
  4: required double cost_time,
}

struct graph_edge_size {
  1: required string message,
  2: required i32 status,
  3: required i64 size,
  4: required double cost_time,
}

// Cluster servers.

struct replica_server_info {
  1: required i32 server_id,
  2: required string ip,
  3: required i32 service_port,
  4: required i32 election_port,
  5: required i32 rpc_port,
  6: required i32 socket_port,
  7: required i32 role,
  8: required srv_status_enum srv_status,
  9: required string server_proxy_endpoint,
  10: required string bolt_proxy_endpoint,
}

struct server_info {
  1: required string message,
  2: required i32 status,
  3: required double cost_time,
  4: required map<string, list<string>> cluster_infos,
  5: required map<string, map<string, graph_info>> graph_infos,
  6: required string version,
  8: required string server_type,
  9: required bool is_leader,
  10: required map<string, string> graph_groups,
  11: required map<string, list<replica_server_info>> group_distributed_infos,
  12: required list<string> active_groups,
  13: required map<i32, replica_server_info> servers,
}

// Analytics graphs.

struct score_return {
  1: required string message,
  2: required i32 status,
  3: required double cost_time,
  4: required map<i32, double> score,
}

struct basic_graph {
  1: required list<edge_i> edge,
  2: required list<vorncommon.node_basic> node,
}

struct relation_graph {
  1: required list<vorncommon.edge_basic> edge,
  2: required list<vorncommon.node_basic> node,
}

struct return_graph {
  1: required string message,
  2: required i32 status,
  3: required double cost_time,
  4: required basic_graph b_graph,
  5: required relation_graph r_graph,
  6: required list<string> node_ids,
  7: required list<string> edge_ids,
}

struct money_flow_return {
  1: required string message,
  2: required i32 status,
  3: required i64 cost_time,
  4: required relation_graph r_graph,
  5: required map<i32, double> node_money,
}

// Communities and clusters.

struct count_edge {
  1: required i32 start_node,
  2: required i32 end_node,
  3: required i32 count,
}

struct cluster_for_vista {
  1: required string message,
  2: required i32 status,
  3: required i64 cost_time,
  4: required map<i32, list<i32>> community,
  5: required i32 community_number,
  6: required list<i32> community_node,
  7: required list<count_edge> community_edge,
}

struct prop_cluster_for_vista {
  1: required string message,
  2: required i32 status,
  3: required i64 cost_time,
  4: required i32 cluster_number,
  5: required list<i32> cluster_id,
  6: required map cpp_type "tbb::concurrent_unordered_map<int32_t, prop_cluster>" <i32, prop_cluster> cluster,
  7: required list<count_edge> cpp_type "tbb::concurrent_vector<count_edge>" cluster_edge,
}

struct community_return {
  1: required string message,
  2: required i32 status,
  3: required double cost_time,
  4: required map<i32, i32> community,
  5: required i32 community_number,
}

// User roles.

struct user_roles {
  1: required string message,
  2: required i32 status,
  3: required double cost_time,
  4: required map<string, list<string>> roles,
}

struct user_graph_roles {
  1: required string message,
  2: required i32 status,
  3: required double cost_time,
  4: required map<string, map<string, list<string>>> roles,
}

struct stat_inout_degree {
  1: required string message,
  2: required i32 status,
  3: required double cost_time,
  4: required list<i32> id_list,
  5: required list<i64> degree_list,
}

// Graph view, schema and tag responses.

struct graph_global_view {
  1: required string message,
  2: required i32 status,
  3: required double cost_time,
  4: required graph_schema_simple schema,
  5: required list<i32> node_stat,
  6: required list<list<list<i32>>> edge_stat,
}

struct single_server_config {
  1: required string ip,
  2: required i32 rpc_port,
}

struct graph_schema_response {
  1: required string message,
  2: required i32 status,
  3: required double cost_time,
  4: required list<entity_schema> node_schema_list,
  5: required list<entity_schema> edge_schema_list,
  6: required bool auto_load,
  7: required bool is_basic,
  8: required string tags,
  9: required i32 node_slot_type,
  10: required i32 edge_slot_type,
}

struct view_node_tag_response {
  1: required string message,
  2: required i32 status,
  3: required double cost_time,
  4: required map<i32, i32> tag_count,
}

struct node_tag_response {
  1: required string message,
  2: required i32 status,
  3: required double cost_time,
  4: required map cpp_type "tbb::concurrent_unordered_map<int32_t, std::vector<int32_t>>"
       <i32, list<i32> cpp_type "std::vector<int32_t>"> node_tag,
}
