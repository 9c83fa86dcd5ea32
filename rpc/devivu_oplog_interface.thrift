// The oplog service: servers of a cluster authenticate each other, exchange oplog entries, manage
// raft and shard servers, report group and graph state and move graphs between servers through it.
// The library uses it once itself, in the remote graph pull (remote_data_synchronizer); the host
// serves it with the generated processor and drives the concurrent client.
//
// Peers already speak this encoding. Field ids, names, wire types and requiredness, method names and
// their order are part of the wire contract: never renumber, rename, retype or reorder anything here.
// Parameters carry no requiredness keyword (always written, never demanded on reading). Generated
// with `--gen cpp:no_skeleton`; rpc/patch_oplog_receivers.cmake then mends the clients' receivers.

include "vorntypes.thrift"

namespace cpp devivu.thrift

exception devivu_inner_exception {
  1: required i32 code,
  2: optional string msg,
}

struct inner_response {
  1: required string message,
  2: required i32 status,
  3: required double cost_time,
}

struct shard_server_info {
  1: required i32 server_id,
  2: required string ip,
  3: required i32 election_port,
  4: required i32 rpc_port,
  5: required i32 socket_port,
  6: required i32 service_port,
  7: required i32 role,
  8: required string server_proxy_endpoint,
  9: required string bolt_proxy_endpoint,
}

struct group_info_response {
  1: required string message,
  2: required i32 status,
  3: required double cost_time,
  4: required list<shard_server_info> group_infos,
}

struct graph_status_response {
  1: required string message,
  2: required i32 status,
  3: required double cost_time,
  4: required string name,
  5: required i32 graph_status,
}

struct oplog_result {
  1: required binary log,
  2: required i64 number,
  3: required bool has_more,
  4: required bool is_in_sync,
  5: required i32 socket_handler,
  6: required bool is_deleted,
}

struct invoke_info {
  1: required string ip_addr,
  2: required i32 port,
  3: required bool resync,
  4: required string local_graph_data_path,
}

struct address_info {
  1: required string ip_addr,
  2: required i32 port,
}

struct server_routing_table {
  1: required shard_server_info worker_info,
  2: required map<string, string> graph_group,
  3: required map<string, list<shard_server_info>> group_distributed_info,
}

struct shard_server_info_response {
  1: required string message,
  2: required i32 status,
  3: required double cost_time,
  4: required i32 server_id,
  5: required i32 election_port,
  6: required i32 rpc_port,
  7: required i32 socket_port,
  8: required i32 service_port,
  9: required string server_proxy_endpoint,
  10: required string bolt_proxy_endpoint,
}

struct user_roles_response {
  1: required string message,
  2: required i32 status,
  3: required double cost_time,
  4: required map<string, list<i32>> roles,
}

service devivu_oplog_interface {
  // Access.
  inner_response auth(1: string username, 2: string password)
      throws (1: devivu_inner_exception e),
  inner_response has_db_read_privilege(1: string graph_name)
      throws (1: devivu_inner_exception e),
  user_roles_response get_user_roles(1: string username)
      throws (1: devivu_inner_exception e),

  // Oplog.
  oplog_result get_more_with_resync(1: invoke_info info, 2: string graph_name, 3: i64 start_point)
      throws (1: devivu_inner_exception e),
  oplog_result get_more_with_expect(1: invoke_info info, 2: string graph_name, 3: i64 start_point,
                                    4: i64 amount, 5: bool check_align)
      throws (1: devivu_inner_exception e),
  inner_response check_znode_consistent(1: address_info info)
      throws (1: devivu_inner_exception e),
  inner_response in_synchronized_request(1: string graph_name, 2: address_info info)
      throws (1: devivu_inner_exception e),
  inner_response keep_oplog_synchronized(1: string graph_name, 2: i32 wait_timeout, 3: i64 offset),
  inner_response push_oplog_synchronized(1: string graph_name, 2: i32 wait_timeout, 3: i64 offset,
                                         4: string data),

  // Shard and raft servers.
  shard_server_info_response get_shard_info(),
  inner_response create_raft_server(1: string graph_name, 2: string g_id, 3: i32 priority),
  inner_response remove_raft_server(1: string graph_name, 2: string g_id, 3: bool confirm_op,
                                    4: i64 log_index, 5: bool force),
  inner_response start_raft_server(1: string graph_name, 2: string g_id),
  inner_response stop_raft_server(1: string graph_name, 2: string g_id, 3: bool confirm_op,
                                  4: i64 log_index),
  group_info_response add_shard_server(1: string graph_name, 2: string g_id,
                                       3: list<shard_server_info> server_infos),
  inner_response reduce_shard_server(1: string graph_name, 2: string g_id, 3: i32 server_id),

  // Groups and graphs.
  group_info_response get_group_infos(1: string graph_name, 2: string g_id),
  graph_status_response get_graph_status(1: string graph_name),
  inner_response update_group_status(1: string graph_name, 2: string g_id, 3: i64 log_index,
                                     4: i32 group_status),
  inner_response report_group_infos(1: string graph_name, 2: string g_id,
                                    3: list<shard_server_info> server_infos),
  inner_response report_group_status(1: string g_id, 2: i32 group_status, 3: i32 server_id,
                                     4: i64 log_index),
  inner_response apply_create_graph(1: string graph_name, 2: string g_id, 3: string oplogs),
  inner_response pull_load_graph(1: string src_graph_name, 2: string dst_graph_name,
                                 3: string dst_gid, 4: i32 dst_id, 5: string dst_ip,
                                 6: i32 dst_rpc_port, 7: i32 dst_socket_port, 8: bool readonly,
                                 9: string path),

  // Cluster membership.
  inner_response bind_group_build_cluster(1: string dst_graph_name, 2: string dst_gid,
                                          3: list<shard_server_info> server_infos),
  inner_response allow_to_join(),
  inner_response request_to_join(1: server_routing_table info),
  inner_response yield_leadership(1: string graph_name, 2: string gid, 3: i32 successor_id),
  inner_response separate_from_cluster(1: string graph_name, 2: string gid, 3: i32 successor_id),
  inner_response reset_node_uninitialized(),
  inner_response pull_graph_join_cluster(1: string graph_name, 2: string gid,
                                         3: shard_server_info leader),
  vorntypes.graph_schema_response get_graph_schema(1: string graph_name),
}
