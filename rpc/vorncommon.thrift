// Value types shared by every RPC interface of the database server: the four common enumerations
// and the eleven entity, index and status records that the records of vorntypes.thrift nest.
//
// Peers already speak this encoding. Field ids, names, wire types and requiredness, enumerator
// values and declaration order are part of the wire contract: never renumber, rename, retype or
// reorder anything here. tests/rpc pins every record against its own table.

namespace cpp devivu.thrift

enum search_direction_type {
  search_direction_in = 0,
  search_direction_out = 1,
  search_direction_in_out = 2,
}

enum distinct_type {
  distinct_none = 0,
  distinct_node = 1,
  distinct_edge = 2,
}

enum batch_operation_model {
  batch_operation_default = 0,
  batch_operation_only_discard_error = 1,
  batch_operation_edge_support_black = 20,
}

enum isolation_level {
  read_uncommitted = 0,
  serializable = 3,
}

struct edge_basic_id {
  1: required i32 src_node_id,
  2: required i32 dest_node_id,
  3: required i32 edge_id,
  4: required string edge_type,
}

struct edge_basic {
  1: required i32 src_node_id,
  2: required i32 dest_node_id,
  3: required i32 edge_id,
  4: required i16 edge_type,
}

struct node_basic {
  1: required i32 node_id,
  2: required i16 node_type,
}

exception vorn_exception {
  1: required i32 code,
  2: optional string msg,
}

struct edge_id {
  1: required i32 start_id,
  2: required i32 end_id,
  3: required i32 rel_id,
  4: required i16 type,
}

struct node_index {
  1: required string type,
  2: required map<string, string> index_props,
}

struct edge_index {
  1: required string type,
  2: required map<string, string> index_props,
}

struct node {
  1: required string type,
  2: required map<string, string> props,
}

struct edge {
  1: required i32 start_id,
  2: required i32 end_id,
  3: required i32 rel_id,
  4: required string type,
  5: required map<string, string> props,
}

struct import_status {
  1: required i64 start_time,
  2: required i64 end_time,
  3: required bool is_finished,
  4: required i32 code,
}

struct graph_inner_status {
  1: required bool has_non_replayable_logs,
}
