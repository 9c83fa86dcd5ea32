// The field tables of every RPC record, transcribed from the record definitions independently of
// rpc/*.thrift, so that a slip in either one shows up as a difference between them.
//
// One block per record, in declaration order: a line "<file> <record>", then one row per field:
//   | id | name | type | requiredness | in memory | decoding |
// requiredness is required, optional or default; "in memory" names a member type other than the
// plain mapping (vector, ordered map); decoding has one letter per list level along the first
// element of the type: A (each element decoded into a fresh one and appended) or R (the vector is
// sized to the announced count first and its elements decoded in place).
#include "tests/rpc/record_table.h"

namespace vorn::rpc_test {

const char* const RECORD_TABLE_TEXT = R"table(
vorncommon edge_basic_id
| 1 | src_node_id | i32 | required |  |  |
| 2 | dest_node_id | i32 | required |  |  |
| 3 | edge_id | i32 | required |  |  |
| 4 | edge_type | string | required |  |  |

vorncommon edge_basic
| 1 | src_node_id | i32 | required |  |  |
| 2 | dest_node_id | i32 | required |  |  |
| 3 | edge_id | i32 | required |  |  |
| 4 | edge_type | i16 | required |  |  |

vorncommon node_basic
| 1 | node_id | i32 | required |  |  |
| 2 | node_type | i16 | required |  |  |

vorncommon vorn_exception
| 1 | code | i32 | required |  |  |
| 2 | msg | string | optional |  |  |

vorncommon edge_id
| 1 | start_id | i32 | required |  |  |
| 2 | end_id | i32 | required |  |  |
| 3 | rel_id | i32 | required |  |  |
| 4 | type | i16 | required |  |  |

vorncommon node_index
| 1 | type | string | required |  |  |
| 2 | index_props | map<string, string> | required |  |  |

vorncommon edge_index
| 1 | type | string | required |  |  |
| 2 | index_props | map<string, string> | required |  |  |

vorncommon node
| 1 | type | string | required |  |  |
| 2 | props | map<string, string> | required |  |  |

vorncommon edge
| 1 | start_id | i32 | required |  |  |
| 2 | end_id | i32 | required |  |  |
| 3 | rel_id | i32 | required |  |  |
| 4 | type | string | required |  |  |
| 5 | props | map<string, string> | required |  |  |

vorncommon import_status
| 1 | start_time | i64 | required |  |  |
| 2 | end_time | i64 | required |  |  |
| 3 | is_finished | bool | required |  |  |
| 4 | code | i32 | required |  |  |

vorncommon graph_inner_status
| 1 | has_non_replayable_logs | bool | required |  |  |

vorntypes graph_info
| 1 | status | i32 | required |  |  |
| 3 | offset | i64 | required |  |  |
| 4 | checkpoint | i64 | required |  |  |

vorntypes graph_inner_infos
| 1 | message | string | required |  |  |
| 2 | status | i32 | required |  |  |
| 3 | last_import_call | import_status | required |  |  |
| 4 | inner_status | graph_inner_status | required |  |  |

vorntypes node_simple
| 1 | int_id | i32 | required |  |  |
| 2 | type | string | required |  |  |
| 3 | id | string | required |  |  |

vorntypes entity_property_i
| 1 | name | string | required |  |  |
| 2 | type | string | required |  |  |
| 3 | default_value | string | required |  |  |
| 4 | cache_level | i32 | required |  |  |
| 5 | is_cached | bool | required |  |  |

vorntypes entity_index
| 1 | type | string | required |  |  |
| 2 | key_name | string | required |  |  |
| 3 | props | list<entity_property_i> | required |  | A |

vorntypes index
| 1 | name | string | required |  |  |
| 2 | type | string | required |  |  |
| 3 | props | list<string> | required |  | R |

vorntypes entity_schema
| 1 | type | string | required |  |  |
| 2 | type_i | i16 | required |  |  |
| 3 | indexes | list<index> | required |  | R |
| 4 | props | list<entity_property_i> | required |  | A |
| 5 | single_mode | bool | optional |  |  |

vorntypes graph_schema_simple
| 1 | db_name | string | required |  |  |
| 2 | node_slot_type | i32 | required |  |  |
| 3 | edge_slot_type | i32 | required |  |  |
| 4 | node_schema_list | list<entity_schema> | required |  | A |
| 5 | edge_schema_list | list<entity_schema> | required |  | A |
| 6 | auto_load | bool | required |  |  |
| 7 | is_basic | bool | required |  |  |
| 8 | status | i32 | required |  |  |
| 9 | tags | string | required |  |  |

vorntypes node_score
| 1 | node_id | string | required |  |  |
| 2 | score | double | required |  |  |

vorntypes prop_column
| 1 | column | i32 | required |  |  |
| 2 | name | string | required |  |  |

vorntypes unique_node
| 1 | type | string | required |  |  |
| 2 | unique | list<prop_column> | required |  | R |

vorntypes edge_i
| 1 | start_id | i32 | required |  |  |
| 2 | end_id | i32 | required |  |  |

vorntypes node_v2
| 1 | type | string | required |  |  |
| 2 | props | map<string, string> | required |  |  |
| 3 | id | i32 | required |  |  |

vorntypes edge_v2
| 1 | type | string | required |  |  |
| 2 | props | map<string, string> | required |  |  |
| 3 | src_node_id | i32 | required |  |  |
| 4 | dest_node_id | i32 | required |  |  |
| 5 | edge_id | i32 | required |  |  |

vorntypes cypher_result
| 1 | cost_time | double | required |  |  |
| 2 | is_success | bool | required |  |  |
| 3 | header_titles | list<string> | required |  | R |
| 4 | query_result | list<list<string>> | required |  | RR |
| 5 | data_types | list<string> | required |  | R |
| 6 | error_msg | string | required |  |  |
| 7 | summary | string | required |  |  |
| 8 | status | i32 | required |  |  |

vorntypes unified_response
| 1 | message | string | required |  |  |
| 2 | status | i32 | required |  |  |
| 3 | cost_time | double | required |  |  |
| 4 | _return | string | required |  |  |

vorntypes node_filter
| 1 | type | string | required |  |  |
| 2 | props | map<string, string> | required |  |  |

vorntypes edge_filter
| 1 | type | string | required |  |  |
| 2 | props | map<string, string> | required |  |  |

vorntypes transaction_response
| 1 | message | string | required |  |  |
| 2 | status | i32 | required |  |  |
| 3 | cost_time | double | required |  |  |
| 4 | transaction_id | string | required |  |  |

vorntypes dump_response
| 1 | message | string | required |  |  |
| 2 | status | i32 | required |  |  |
| 3 | cost_time | double | required |  |  |
| 4 | dump_path | string | required |  |  |
| 5 | server_id | i32 | required |  |  |

vorntypes node_l1
| 1 | identity | i32 | required |  |  |
| 2 | labels | list<string> | required |  | R |
| 3 | properties | map<string, string> | required |  |  |

vorntypes edge_l1
| 1 | identity | i32 | required |  |  |
| 2 | labels | list<string> | required |  | R |
| 3 | _start | i32 | required |  |  |
| 4 | _end | i32 | required |  |  |
| 5 | properties | map<string, string> | required |  |  |

vorntypes segment_l1
| 1 | _start | node_l1 | required |  |  |
| 2 | relationship | edge_l1 | required |  |  |
| 3 | _end | node_l1 | required |  |  |

vorntypes path_l1
| 1 | _start | node_l1 | required |  |  |
| 2 | _end | node_l1 | required |  |  |
| 3 | segments | list<segment_l1> | required |  | R |

vorntypes paths_l1
| 1 | status | i32 | required |  |  |
| 2 | message | string | required |  |  |
| 3 | cost_time | double | required |  |  |
| 4 | paths | list<path_l1> | required |  | R |
| 5 | length | i64 | required |  |  |

vorntypes one_neighbour_l1
| 1 | status | i32 | required |  |  |
| 2 | message | string | required |  |  |
| 3 | cost_time | double | required |  |  |
| 4 | segments | list<segment_l1> | required |  | R |
| 5 | length | i64 | required |  |  |

vorntypes count_neighbour_l1
| 1 | status | i32 | required |  |  |
| 2 | message | string | required |  |  |
| 3 | cost_time | double | required |  |  |
| 4 | prop_value_list | list<string> | default |  | R |
| 5 | count_value_list | list<i64> | default |  | R |

vorntypes file_info
| 1 | path | string | required |  |  |
| 2 | type | string | required |  |  |

vorntypes resources_response
| 1 | status | i32 | required |  |  |
| 2 | message | string | required |  |  |
| 3 | cost_time | double | required |  |  |
| 4 | resource_list | list<file_info> | required |  | R |

vorntypes gnn_infer_response
| 1 | status | i32 | required |  |  |
| 2 | message | string | required |  |  |
| 3 | cost_time | double | required |  |  |
| 4 | result | string | required |  |  |

vorntypes server_detail_response
| 1 | status | i32 | required |  |  |
| 2 | message | string | required |  |  |
| 3 | cost_time | double | required |  |  |
| 4 | mem_usage | map<string, string> | required |  |  |
| 5 | clients | map<string, string> | required |  |  |
| 6 | in_memory | map<string, string> | required |  |  |
| 7 | persistence | map<string, string> | required |  |  |
| 8 | zookeeper | map<string, string> | required |  |  |
| 9 | replication | map<string, string> | required |  |  |

vorntypes client_detail
| 1 | id | string | required |  |  |
| 2 | addr | string | required |  |  |
| 3 | age | string | required |  |  |
| 4 | idle | string | required |  |  |
| 5 | last_cmd | string | required |  |  |
| 6 | params | string | required |  |  |
| 7 | status | string | required |  |  |

vorntypes client_detail_response
| 1 | status | i32 | required |  |  |
| 2 | message | string | required |  |  |
| 3 | cost_time | double | required |  |  |
| 4 | infos | list<client_detail> | required |  | R |

vorntypes prop_cluster
| 1 | id | i32 | required |  |  |
| 2 | type | string | required |  |  |
| 3 | prop_name | string | required |  |  |
| 4 | prop_value | string | required |  |  |
| 5 | id_list | list<i32> | required | concurrent vector of i32 | A |

vorntypes Response
| 1 | message | string | required |  |  |
| 2 | status | i32 | required |  |  |
| 3 | cost_time | double | required |  |  |

vorntypes double_response
| 1 | message | string | required |  |  |
| 2 | status | i32 | required |  |  |
| 3 | cost_time | double | required |  |  |
| 4 | value | double | required |  |  |

vorntypes bool_response
| 1 | message | string | required |  |  |
| 2 | status | i32 | required |  |  |
| 3 | cost_time | double | required |  |  |
| 4 | value | bool | required |  |  |

vorntypes add_node_response
| 1 | message | string | required |  |  |
| 2 | status | i32 | required |  |  |
| 3 | cost_time | double | required |  |  |
| 4 | fail_index_list | list<i64> | required |  | R |
| 5 | id_list | list<i32> | required |  | R |

vorntypes remove_node_response
| 1 | message | string | required |  |  |
| 2 | status | i32 | required |  |  |
| 3 | cost_time | double | required |  |  |
| 4 | fail_index_list | list<i64> | required |  | R |

vorntypes add_edge_response
| 1 | message | string | required |  |  |
| 2 | status | i32 | required |  |  |
| 3 | cost_time | double | required |  |  |
| 4 | fail_index_list | list<i64> | required |  | R |
| 5 | id_list | list<edge_id> | required |  | R |

vorntypes remove_edge_response
| 1 | message | string | required |  |  |
| 2 | status | i32 | required |  |  |
| 3 | cost_time | double | required |  |  |
| 4 | fail_index_list | list<i64> | required |  | R |

vorntypes update_node_response
| 1 | message | string | required |  |  |
| 2 | status | i32 | required |  |  |
| 3 | cost_time | double | required |  |  |
| 4 | id | i32 | required |  |  |

vorntypes update_edge_response
| 1 | message | string | required |  |  |
| 2 | status | i32 | required |  |  |
| 3 | cost_time | double | required |  |  |
| 4 | id | edge_basic_id | required |  |  |

vorntypes update_nodes_response
| 1 | message | string | required |  |  |
| 2 | status | i32 | required |  |  |
| 3 | cost_time | double | required |  |  |
| 4 | fail_index | i64 | required |  |  |
| 5 | id_list | list<i32> | required |  | R |

vorntypes update_edges_response
| 1 | message | string | required |  |  |
| 2 | status | i32 | required |  |  |
| 3 | cost_time | double | required |  |  |
| 4 | fail_index | i64 | required |  |  |
| 5 | id_list | list<edge_id> | required | concurrent vector of edge_id | A |

vorntypes node_s
| 1 | type | string | required |  |  |
| 2 | props | map<string, string> | required |  |  |
| 3 | node_id | i32 | required |  |  |
| 4 | status | i32 | required |  |  |
| 5 | message | string | required |  |  |
| 6 | cost_time | double | required |  |  |

vorntypes nodes_s
| 1 | message | string | required |  |  |
| 2 | status | i32 | required |  |  |
| 3 | cost_time | double | required |  |  |
| 4 | nodes | list<node_v2> | required |  | R |

vorntypes edge_s
| 1 | type | string | required |  |  |
| 2 | props | map<string, string> | required |  |  |
| 3 | status | i32 | required |  |  |
| 4 | message | string | required |  |  |
| 5 | cost_time | double | required |  |  |
| 6 | src_node_props | map<string, string> | required |  |  |
| 7 | dest_node_props | map<string, string> | required |  |  |
| 8 | src_node_type | string | required |  |  |
| 9 | dest_node_type | string | required |  |  |
| 10 | src_node_id | i32 | required |  |  |
| 11 | dest_node_id | i32 | required |  |  |
| 12 | edge_id | i32 | required |  |  |

vorntypes edges_s
| 1 | message | string | required |  |  |
| 2 | status | i32 | required |  |  |
| 3 | cost_time | double | required |  |  |
| 4 | edges | list<edge_v2> | required |  | R |

vorntypes all_edge
| 1 | message | string | required |  |  |
| 2 | status | i32 | required |  |  |
| 3 | cost_time | double | required |  |  |
| 4 | edge_id_list | list<i32> | required |  | R |
| 5 | edge_type_list | list<string> | required |  | R |

vorntypes one_neighbour
| 1 | message | string | required |  |  |
| 2 | status | i32 | required |  |  |
| 3 | cost_time | double | required |  |  |
| 4 | relations | map<i32, list<edge_basic_id>> | required | concurrent unordered map of concurrent vectors | A |

vorntypes nodes
| 1 | message | string | required |  |  |
| 2 | status | i32 | required |  |  |
| 3 | cost_time | double | required |  |  |
| 4 | node_list | list<node> | required |  | R |

vorntypes paths
| 1 | status | i32 | required |  |  |
| 2 | message | string | required |  |  |
| 3 | cost_time | double | required |  |  |
| 4 | nodes | map<i32, node> | required | concurrent unordered map |  |
| 5 | path_list | list<list<edge>> | required | concurrent vector of concurrent vectors | AA |

vorntypes paths_v2
| 1 | status | i32 | required |  |  |
| 2 | message | string | required |  |  |
| 3 | cost_time | double | required |  |  |
| 4 | paths | list<list<edge_basic>> | required | concurrent vector of concurrent vectors | AA |
| 5 | nodes | list<node_basic> | required | concurrent vector | A |
| 6 | node_type_mapping | list<string> | required |  | R |
| 7 | edge_type_mapping | list<string> | required |  | R |

vorntypes paths_simple_v2
| 1 | status | i32 | required |  |  |
| 2 | message | string | required |  |  |
| 3 | cost_time | double | required |  |  |
| 4 | paths | list<list<edge_basic>> | required | concurrent vector of concurrent vectors | AA |

vorntypes one_path_v2
| 1 | status | i32 | required |  |  |
| 2 | message | string | required |  |  |
| 3 | cost_time | double | required |  |  |
| 4 | paths | list<edge_basic> | required |  | R |
| 5 | nodes | list<node_basic> | required |  | R |
| 6 | node_type_mapping | list<string> | required |  | R |
| 7 | edge_type_mapping | list<string> | required |  | R |

vorntypes one_path_v3
| 1 | status | i32 | required |  |  |
| 2 | message | string | required |  |  |
| 3 | cost_time | double | required |  |  |
| 4 | paths | list<list<edge_basic>> | required |  | RR |
| 5 | nodes | list<node_basic> | required |  | R |
| 6 | node_type_mapping | list<string> | required |  | R |
| 7 | edge_type_mapping | list<string> | required |  | R |

vorntypes dij_l0
| 1 | status | i32 | required |  |  |
| 2 | message | string | required |  |  |
| 3 | cost_time | double | required |  |  |
| 4 | paths | list<list<edge_basic>> | required | concurrent vector of concurrent vectors | AA |
| 5 | nodes | list<node_basic> | required | concurrent vector | A |
| 6 | length | list<double> | required |  | R |

vorntypes neighbour
| 1 | status | i32 | required |  |  |
| 2 | message | string | required |  |  |
| 3 | cost_time | double | required |  |  |
| 4 | neighbours | list<list<i32>> | required |  | RR |
| 5 | nodes | map<i32, node> | required | concurrent unordered map |  |
| 6 | breviary_relations | list<edge> | required | concurrent vector | A |
| 7 | other_relations | list<edge> | required | concurrent vector | A |

vorntypes neighbour_l1
| 1 | status | i32 | required |  |  |
| 2 | message | string | required |  |  |
| 3 | cost_time | double | required |  |  |
| 4 | nodes | map<i32, node> | required | concurrent unordered map |  |
| 5 | relations | list<edge> | required | concurrent vector | A |

vorntypes neighbour_v2
| 1 | status | i32 | required |  |  |
| 2 | message | string | required |  |  |
| 3 | cost_time | double | required |  |  |
| 4 | nodes | list<map<i32, list<node_basic>>> | required | concurrent vector of concurrent unordered maps of concurrent vectors | AA |
| 5 | neighbour_count | list<i64> | required |  | R |
| 6 | node_type_mapping | list<string> | required |  | R |

vorntypes neighbour_simple_v2
| 1 | status | i32 | required |  |  |
| 2 | message | string | required |  |  |
| 3 | cost_time | double | required |  |  |
| 4 | nodes | list<list<i32>> | required | concurrent vector of concurrent vectors | AA |

vorntypes neighbour_path
| 1 | status | i32 | required |  |  |
| 2 | message | string | required |  |  |
| 3 | cost_time | double | required |  |  |
| 4 | relations | map<i32, list<edge_basic>> | required | concurrent unordered map of concurrent vectors | A |
| 5 | edge_type_mapping | list<string> | required |  | R |

vorntypes neighbour_count_v2
| 1 | status | i32 | required |  |  |
| 2 | message | string | required |  |  |
| 3 | cost_time | double | required |  |  |
| 4 | nodes_count | list<i64> | required | concurrent vector | A |

vorntypes common_neighbour
| 1 | status | i32 | required |  |  |
| 2 | message | string | required |  |  |
| 3 | cost_time | double | required |  |  |
| 4 | nodes | map<i32, node> | required | concurrent unordered map |  |
| 5 | relations | list<edge> | required | concurrent vector | A |
| 6 | id_list | list<i32> | required |  | R |

vorntypes common_neighbour_for_vista
| 1 | status | i32 | required |  |  |
| 2 | message | string | required |  |  |
| 3 | cost_time | double | required |  |  |
| 4 | nodes | list<node_basic> | required | concurrent vector | A |
| 5 | relations | list<edge_basic> | required | concurrent vector | A |
| 6 | node_type_mapping | list<string> | required |  | R |
| 7 | edge_type_mapping | list<string> | required |  | R |

vorntypes common_simple_neighbour
| 1 | status | i32 | required |  |  |
| 2 | message | string | required |  |  |
| 3 | cost_time | double | required |  |  |
| 4 | nodes | list<i32> | required | concurrent vector | A |

vorntypes neighbour_count
| 1 | node_count | list<i64> | required | vector of unsigned 32-bit | A |
| 2 | path_count | list<i64> | required | vector of unsigned 32-bit | A |
| 3 | status | i32 | required |  |  |
| 4 | cost_time | double | required |  |  |
| 5 | message | string | required |  |  |

vorntypes graph
| 1 | status | i32 | required |  |  |
| 2 | message | string | required |  |  |
| 3 | cost_time | double | required |  |  |
| 4 | nodes | map<i32, node> | required | concurrent unordered map |  |
| 5 | relations | list<edge> | required | concurrent vector | A |

vorntypes graph_v2
| 1 | status | i32 | required |  |  |
| 2 | message | string | required |  |  |
| 3 | cost_time | double | required |  |  |
| 4 | relations | list<edge_basic> | required | concurrent vector | A |
| 5 | nodes | list<node_basic> | required | concurrent vector | A |
| 6 | node_type_mapping | list<string> | required |  | R |
| 7 | edge_type_mapping | list<string> | required |  | R |

vorntypes schema_s
| 1 | slot_type | i32 | required |  |  |
| 2 | db_name | string | required |  |  |
| 3 | node_index_table | list<entity_index> | required |  | A |
| 4 | edge_index_table | list<entity_index> | required |  | A |
| 5 | status | i32 | required |  |  |
| 6 | message | string | required |  |  |
| 7 | cost_time | double | required |  |  |

vorntypes graph_schema_list
| 1 | status | i32 | required |  |  |
| 2 | message | string | required |  |  |
| 3 | cost_time | double | required |  |  |
| 4 | schema_simple_list | list<graph_schema_simple> | required |  | A |

vorntypes graph_list
| 1 | message | string | required |  |  |
| 2 | status | i32 | required |  |  |
| 3 | name_list | list<string> | required |  | A |
| 4 | cost_time | double | required |  |  |

vorntypes node_list
| 1 | nodes | list<node_simple> | required |  | R |
| 2 | status | i32 | required |  |  |
| 3 | message | string | required |  |  |
| 4 | cost_time | double | required |  |  |

vorntypes node_id_list
| 1 | id_list | list<i32> | required |  | R |
| 2 | status | i32 | required |  |  |
| 3 | message | string | required |  |  |
| 4 | cost_time | double | required |  |  |

vorntypes node_index_list
| 1 | index_list | list<node_index> | required |  | R |
| 2 | status | i32 | required |  |  |
| 3 | message | string | required |  |  |
| 4 | cost_time | double | required |  |  |

vorntypes graph_node_size
| 1 | message | string | required |  |  |
| 2 | status | i32 | required |  |  |
| 3 | size | i64 | required |  |  |
| 4 | cost_time | double | required |  |  |

vorntypes graph_edge_size
| 1 | message | string | required |  |  |
| 2 | status | i32 | required |  |  |
| 3 | size | i64 | required |  |  |
| 4 | cost_time | double | required |  |  |

vorntypes replica_server_info
| 1 | server_id | i32 | required |  |  |
| 2 | ip | string | required |  |  |
| 3 | service_port | i32 | required |  |  |
| 4 | election_port | i32 | required |  |  |
| 5 | rpc_port | i32 | required |  |  |
| 6 | socket_port | i32 | required |  |  |
| 7 | role | i32 | required |  |  |
| 8 | srv_status | srv_status_enum | required |  |  |
| 9 | server_proxy_endpoint | string | required |  |  |
| 10 | bolt_proxy_endpoint | string | required |  |  |

vorntypes server_info
| 1 | message | string | required |  |  |
| 2 | status | i32 | required |  |  |
| 3 | cost_time | double | required |  |  |
| 4 | cluster_infos | map<string, list<string>> | required |  | R |
| 5 | graph_infos | map<string, map<string, graph_info>> | required |  |  |
| 6 | version | string | required |  |  |
| 8 | server_type | string | required |  |  |
| 9 | is_leader | bool | required |  |  |
| 10 | graph_groups | map<string, string> | required |  |  |
| 11 | group_distributed_infos | map<string, list<replica_server_info>> | required |  | R |
| 12 | active_groups | list<string> | required |  | R |
| 13 | servers | map<i32, replica_server_info> | required |  |  |

vorntypes score_return
| 1 | message | string | required |  |  |
| 2 | status | i32 | required |  |  |
| 3 | cost_time | double | required |  |  |
| 4 | score | map<i32, double> | required |  |  |

vorntypes basic_graph
| 1 | edge | list<edge_i> | required |  | R |
| 2 | node | list<node_basic> | required |  | R |

vorntypes relation_graph
| 1 | edge | list<edge_basic> | required |  | R |
| 2 | node | list<node_basic> | required |  | R |

vorntypes return_graph
| 1 | message | string | required |  |  |
| 2 | status | i32 | required |  |  |
| 3 | cost_time | double | required |  |  |
| 4 | b_graph | basic_graph | required |  |  |
| 5 | r_graph | relation_graph | required |  |  |
| 6 | node_ids | list<string> | required |  | R |
| 7 | edge_ids | list<string> | required |  | R |

vorntypes money_flow_return
| 1 | message | string | required |  |  |
| 2 | status | i32 | required |  |  |
| 3 | cost_time | i64 | required |  |  |
| 4 | r_graph | relation_graph | required |  |  |
| 5 | node_money | map<i32, double> | required |  |  |

vorntypes count_edge
| 1 | start_node | i32 | required |  |  |
| 2 | end_node | i32 | required |  |  |
| 3 | count | i32 | required |  |  |

vorntypes cluster_for_vista
| 1 | message | string | required |  |  |
| 2 | status | i32 | required |  |  |
| 3 | cost_time | i64 | required |  |  |
| 4 | community | map<i32, list<i32>> | required |  | R |
| 5 | community_number | i32 | required |  |  |
| 6 | community_node | list<i32> | required |  | R |
| 7 | community_edge | list<count_edge> | required |  | R |

vorntypes prop_cluster_for_vista
| 1 | message | string | required |  |  |
| 2 | status | i32 | required |  |  |
| 3 | cost_time | i64 | required |  |  |
| 4 | cluster_number | i32 | required |  |  |
| 5 | cluster_id | list<i32> | required |  | R |
| 6 | cluster | map<i32, prop_cluster> | required | concurrent unordered map of signed 32-bit keys to prop_cluster records |  |
| 7 | cluster_edge | list<count_edge> | required | concurrent vector of count_edge records | A |

vorntypes community_return
| 1 | message | string | required |  |  |
| 2 | status | i32 | required |  |  |
| 3 | cost_time | double | required |  |  |
| 4 | community | map<i32, i32> | required |  |  |
| 5 | community_number | i32 | required |  |  |

vorntypes user_roles
| 1 | message | string | required |  |  |
| 2 | status | i32 | required |  |  |
| 3 | cost_time | double | required |  |  |
| 4 | roles | map<string, list<string>> | required |  | R |

vorntypes user_graph_roles
| 1 | message | string | required |  |  |
| 2 | status | i32 | required |  |  |
| 3 | cost_time | double | required |  |  |
| 4 | roles | map<string, map<string, list<string>>> | required |  | R |

vorntypes stat_inout_degree
| 1 | message | string | required |  |  |
| 2 | status | i32 | required |  |  |
| 3 | cost_time | double | required |  |  |
| 4 | id_list | list<i32> | required |  | R |
| 5 | degree_list | list<i64> | required |  | R |

vorntypes graph_global_view
| 1 | message | string | required |  |  |
| 2 | status | i32 | required |  |  |
| 3 | cost_time | double | required |  |  |
| 4 | schema | graph_schema_simple | required |  |  |
| 5 | node_stat | list<i32> | required |  | R |
| 6 | edge_stat | list<list<list<i32>>> | required |  | RRR |

vorntypes single_server_config
| 1 | ip | string | required |  |  |
| 2 | rpc_port | i32 | required |  |  |

vorntypes graph_schema_response
| 1 | message | string | required |  |  |
| 2 | status | i32 | required |  |  |
| 3 | cost_time | double | required |  |  |
| 4 | node_schema_list | list<entity_schema> | required |  | R |
| 5 | edge_schema_list | list<entity_schema> | required |  | R |
| 6 | auto_load | bool | required |  |  |
| 7 | is_basic | bool | required |  |  |
| 8 | tags | string | required |  |  |
| 9 | node_slot_type | i32 | required |  |  |
| 10 | edge_slot_type | i32 | required |  |  |

vorntypes view_node_tag_response
| 1 | message | string | required |  |  |
| 2 | status | i32 | required |  |  |
| 3 | cost_time | double | required |  |  |
| 4 | tag_count | map<i32, i32> | required |  |  |

vorntypes node_tag_response
| 1 | message | string | required |  |  |
| 2 | status | i32 | required |  |  |
| 3 | cost_time | double | required |  |  |
| 4 | node_tag | map<i32, list<i32>> | required | concurrent unordered map of signed 32-bit keys to plain vectors of signed 32-bit integers | A |
)table";

}  // namespace vorn::rpc_test
