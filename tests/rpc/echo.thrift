// A test-only service that echoes one record per member mapping, served over loopback by the RPC
// tests to check the generated records with Thrift's real server, client and socket transports.
include "vorncommon.thrift"
include "vorntypes.thrift"

namespace cpp vorn.rpc_echo

service rpc_echo {
  // ordered map
  vorncommon.node echo_ordered_map(1: vorncommon.node value),
  // concurrent unordered map of concurrent vectors
  vorntypes.one_neighbour echo_concurrent_map(1: vorntypes.one_neighbour value),
  // concurrent vector of concurrent vectors
  vorntypes.paths_v2 echo_nested_vectors(1: vorntypes.paths_v2 value),
  // concurrent vector of concurrent unordered maps of concurrent vectors
  vorntypes.neighbour_v2 echo_vector_of_maps(1: vorntypes.neighbour_v2 value),
  // vector of unsigned 32-bit integers
  vorntypes.neighbour_count echo_unsigned(1: vorntypes.neighbour_count value),
  // optional field
  vorntypes.entity_schema echo_optional(1: vorntypes.entity_schema value),
  // fields of default requiredness
  vorntypes.count_neighbour_l1 echo_default(1: vorntypes.count_neighbour_l1 value),
  // id gaps
  vorntypes.server_info echo_id_gaps(1: vorntypes.server_info value),
  // always throws the exception record with that code, and that msg when has_msg
  void fail(1: i32 code, 2: string msg, 3: bool has_msg) throws (1: vorncommon.vorn_exception e),
}
