// The oplog service's wire contract, pinned against tables transcribed from what peers speak: each
// value type's field ids and wire types in order, the required fields, and every method's argument
// record. Both clients and the processor are generated from one IDL, so a loopback round trip cannot
// catch a renumbered or retyped field; these tables do.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/protocol/TProtocolException.h>
#include <thrift/transport/TBufferTransports.h>

#include "rpc/devivu_oplog_interface.h"

namespace vorn::rpc_test::oplog_wire_test {
namespace {

namespace t = ::devivu::thrift;
using apache::thrift::protocol::TBinaryProtocol;
using apache::thrift::protocol::TProtocolException;
using apache::thrift::transport::TMemoryBuffer;

// "id:type" of each top-level field, in the order written.
template <class R>
std::string fields_of(const R& record) {
  auto mem = std::make_shared<TMemoryBuffer>();
  TBinaryProtocol p(mem);
  record.write(&p);
  std::string name, out;
  apache::thrift::protocol::TType type;
  int16_t id;
  p.readStructBegin(name);
  for (;;) {
    p.readFieldBegin(name, type, id);
    if (type == apache::thrift::protocol::T_STOP) break;
    out += (out.empty() ? "" : " ") + std::to_string(id) + ":" + std::to_string(static_cast<int>(type));
    p.skip(type);
    p.readFieldEnd();
  }
  return out;
}

// Reading an empty struct: "INVALID_DATA" when a field is required, "ok" otherwise.
template <class R>
std::string read_empty() {
  auto mem = std::make_shared<TMemoryBuffer>();
  TBinaryProtocol p(mem);
  p.writeStructBegin("x");
  p.writeFieldStop();
  p.writeStructEnd();
  R r;
  try {
    r.read(&p);
    return "ok";
  } catch (const TProtocolException& e) {
    return e.getType() == TProtocolException::INVALID_DATA ? "INVALID_DATA" : "other";
  }
}

// Wire types: 2 bool, 4 double, 8 i32, 10 i64, 11 string/binary, 12 struct, 13 map, 15 list.
TEST(OplogWire, ValueTypesKeepTheirFieldsAndDemandThem) {
  struct row {
    const char* type;
    std::string fields;
    std::string empty;
  };
  t::devivu_inner_exception with_msg;
  with_msg.__set_msg("");
  const std::vector<row> rows{
      {"devivu_inner_exception", fields_of(with_msg), read_empty<t::devivu_inner_exception>()},
      {"inner_response", fields_of(t::inner_response()), read_empty<t::inner_response>()},
      {"shard_server_info", fields_of(t::shard_server_info()), read_empty<t::shard_server_info>()},
      {"group_info_response", fields_of(t::group_info_response()), read_empty<t::group_info_response>()},
      {"graph_status_response", fields_of(t::graph_status_response()), read_empty<t::graph_status_response>()},
      {"oplog_result", fields_of(t::oplog_result()), read_empty<t::oplog_result>()},
      {"invoke_info", fields_of(t::invoke_info()), read_empty<t::invoke_info>()},
      {"address_info", fields_of(t::address_info()), read_empty<t::address_info>()},
      {"server_routing_table", fields_of(t::server_routing_table()), read_empty<t::server_routing_table>()},
      {"shard_server_info_response", fields_of(t::shard_server_info_response()),
       read_empty<t::shard_server_info_response>()},
      {"user_roles_response", fields_of(t::user_roles_response()), read_empty<t::user_roles_response>()},
  };
  const std::vector<row> expected{
      {"devivu_inner_exception", "1:8 2:11", "INVALID_DATA"},
      {"inner_response", "1:11 2:8 3:4", "INVALID_DATA"},
      {"shard_server_info", "1:8 2:11 3:8 4:8 5:8 6:8 7:8 8:11 9:11", "INVALID_DATA"},
      {"group_info_response", "1:11 2:8 3:4 4:15", "INVALID_DATA"},
      {"graph_status_response", "1:11 2:8 3:4 4:11 5:8", "INVALID_DATA"},
      {"oplog_result", "1:11 2:10 3:2 4:2 5:8 6:2", "INVALID_DATA"},
      {"invoke_info", "1:11 2:8 3:2 4:11", "INVALID_DATA"},
      {"address_info", "1:11 2:8", "INVALID_DATA"},
      {"server_routing_table", "1:12 2:13 3:13", "INVALID_DATA"},
      {"shard_server_info_response", "1:11 2:8 3:4 4:8 5:8 6:8 7:8 8:8 9:11 10:11", "INVALID_DATA"},
      {"user_roles_response", "1:11 2:8 3:4 4:13", "INVALID_DATA"},
  };
  ASSERT_EQ(rows.size(), expected.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].type);
    EXPECT_EQ(rows[i].fields, expected[i].fields);
    EXPECT_EQ(rows[i].empty, expected[i].empty);
  }
}

TEST(OplogWire, ServiceExceptionMessageIsOptional) {
  // Without msg: written as field 1 alone, read back with the flag down, printed as <null>.
  t::devivu_inner_exception e;
  e.code = 3;
  EXPECT_EQ(fields_of(e), "1:8");
  auto mem = std::make_shared<TMemoryBuffer>();
  TBinaryProtocol p(mem);
  e.write(&p);
  t::devivu_inner_exception back;
  back.read(&p);
  EXPECT_EQ(back.code, 3);
  EXPECT_FALSE(back.__isset.msg);
  EXPECT_STREQ(back.what(), "TException - service has thrown: devivu_inner_exception(code=3, msg=<null>)");
}

// Every method's argument record: "id:type" of its parameters, in the service's order.
TEST(OplogWire, MethodArgumentsKeepTheirFields) {
  const std::vector<std::pair<std::string, std::string>> got{
      {"auth", fields_of(t::devivu_oplog_interface_auth_args())},
      {"has_db_read_privilege", fields_of(t::devivu_oplog_interface_has_db_read_privilege_args())},
      {"get_user_roles", fields_of(t::devivu_oplog_interface_get_user_roles_args())},
      {"get_more_with_resync", fields_of(t::devivu_oplog_interface_get_more_with_resync_args())},
      {"get_more_with_expect", fields_of(t::devivu_oplog_interface_get_more_with_expect_args())},
      {"check_znode_consistent", fields_of(t::devivu_oplog_interface_check_znode_consistent_args())},
      {"in_synchronized_request", fields_of(t::devivu_oplog_interface_in_synchronized_request_args())},
      {"keep_oplog_synchronized", fields_of(t::devivu_oplog_interface_keep_oplog_synchronized_args())},
      {"push_oplog_synchronized", fields_of(t::devivu_oplog_interface_push_oplog_synchronized_args())},
      {"get_shard_info", fields_of(t::devivu_oplog_interface_get_shard_info_args())},
      {"create_raft_server", fields_of(t::devivu_oplog_interface_create_raft_server_args())},
      {"remove_raft_server", fields_of(t::devivu_oplog_interface_remove_raft_server_args())},
      {"start_raft_server", fields_of(t::devivu_oplog_interface_start_raft_server_args())},
      {"stop_raft_server", fields_of(t::devivu_oplog_interface_stop_raft_server_args())},
      {"add_shard_server", fields_of(t::devivu_oplog_interface_add_shard_server_args())},
      {"reduce_shard_server", fields_of(t::devivu_oplog_interface_reduce_shard_server_args())},
      {"get_group_infos", fields_of(t::devivu_oplog_interface_get_group_infos_args())},
      {"get_graph_status", fields_of(t::devivu_oplog_interface_get_graph_status_args())},
      {"update_group_status", fields_of(t::devivu_oplog_interface_update_group_status_args())},
      {"report_group_infos", fields_of(t::devivu_oplog_interface_report_group_infos_args())},
      {"report_group_status", fields_of(t::devivu_oplog_interface_report_group_status_args())},
      {"apply_create_graph", fields_of(t::devivu_oplog_interface_apply_create_graph_args())},
      {"pull_load_graph", fields_of(t::devivu_oplog_interface_pull_load_graph_args())},
      {"bind_group_build_cluster", fields_of(t::devivu_oplog_interface_bind_group_build_cluster_args())},
      {"allow_to_join", fields_of(t::devivu_oplog_interface_allow_to_join_args())},
      {"request_to_join", fields_of(t::devivu_oplog_interface_request_to_join_args())},
      {"yield_leadership", fields_of(t::devivu_oplog_interface_yield_leadership_args())},
      {"separate_from_cluster", fields_of(t::devivu_oplog_interface_separate_from_cluster_args())},
      {"reset_node_uninitialized", fields_of(t::devivu_oplog_interface_reset_node_uninitialized_args())},
      {"pull_graph_join_cluster", fields_of(t::devivu_oplog_interface_pull_graph_join_cluster_args())},
      {"get_graph_schema", fields_of(t::devivu_oplog_interface_get_graph_schema_args())},
  };
  const std::vector<std::pair<std::string, std::string>> expected{
      {"auth", "1:11 2:11"},
      {"has_db_read_privilege", "1:11"},
      {"get_user_roles", "1:11"},
      {"get_more_with_resync", "1:12 2:11 3:10"},
      {"get_more_with_expect", "1:12 2:11 3:10 4:10 5:2"},
      {"check_znode_consistent", "1:12"},
      {"in_synchronized_request", "1:11 2:12"},
      {"keep_oplog_synchronized", "1:11 2:8 3:10"},
      {"push_oplog_synchronized", "1:11 2:8 3:10 4:11"},
      {"get_shard_info", ""},
      {"create_raft_server", "1:11 2:11 3:8"},
      {"remove_raft_server", "1:11 2:11 3:2 4:10 5:2"},
      {"start_raft_server", "1:11 2:11"},
      {"stop_raft_server", "1:11 2:11 3:2 4:10"},
      {"add_shard_server", "1:11 2:11 3:15"},
      {"reduce_shard_server", "1:11 2:11 3:8"},
      {"get_group_infos", "1:11 2:11"},
      {"get_graph_status", "1:11"},
      {"update_group_status", "1:11 2:11 3:10 4:8"},
      {"report_group_infos", "1:11 2:11 3:15"},
      {"report_group_status", "1:11 2:8 3:8 4:10"},
      {"apply_create_graph", "1:11 2:11 3:11"},
      {"pull_load_graph", "1:11 2:11 3:11 4:8 5:11 6:8 7:8 8:2 9:11"},
      {"bind_group_build_cluster", "1:11 2:11 3:15"},
      {"allow_to_join", ""},
      {"request_to_join", "1:12"},
      {"yield_leadership", "1:11 2:11 3:8"},
      {"separate_from_cluster", "1:11 2:11 3:8"},
      {"reset_node_uninitialized", ""},
      {"pull_graph_join_cluster", "1:11 2:11 3:12"},
      {"get_graph_schema", "1:11"},
  };
  EXPECT_EQ(got, expected);
}

}  // namespace
}  // namespace vorn::rpc_test::oplog_wire_test
