// Hand-assembled byte fixtures for the edge cases of the RPC records: id gaps, optional and
// default-requiredness fields, unsigned 32-bit lists, the exception record, wire-type mismatches,
// the nesting limit, print texts and the enumerations.
#include <gtest/gtest.h>

#include <limits>
#include <sstream>

#include "tests/rpc/decode.h"
#include "tests/rpc/record_table.h"
#include "tests/support/rpc_records.h"

namespace vorn::rpc_test::fixtures_test {
namespace {

namespace t = ::devivu::thrift;
using apache::thrift::protocol::TProtocolException;

// One value of every wire type, each a complete encoding after its type byte, for "any type" cases.
struct any_value {
  const char* what;
  int8_t type;
  std::string bytes;
};
std::vector<any_value> values_of_every_type() {
  return {
      {"bool", W_BOOL, wire_writer().i8(1).bytes()},
      {"double", W_DOUBLE, wire_writer().dbl(2.5).bytes()},
      {"i16", W_I16, wire_writer().i16(-3).bytes()},
      {"i32", W_I32, wire_writer().i32(7).bytes()},
      {"i64", W_I64, wire_writer().i64(1LL << 40).bytes()},
      {"string", W_STRING, wire_writer().str("skipped").bytes()},
      {"record", W_STRUCT, wire_writer().field(W_I32, 1).i32(9).field(W_STRING, 2).str("x").stop().bytes()},
      {"list of records", W_LIST, wire_writer().list(W_STRUCT, 2).stop().field(W_I16, 4).i16(1).stop().bytes()},
      {"map of lists", W_MAP, wire_writer().map(W_STRING, W_LIST, 1).str("k").list(W_I32, 1).i32(3).bytes()},
  };
}

std::string graph_info_bytes(const std::string& field2) {
  wire_writer w;
  w.field(W_I32, 1).i32(5);
  w.raw(field2);
  w.field(W_I64, 3).i64(1LL << 33).field(W_I64, 4).i64(-2).stop();
  return w.bytes();
}

TEST(RpcFixtures, IdGapsAreNeverWrittenAndAnyValueThereIsSkipped) {
  t::graph_info g;
  g.status = 5;
  g.offset = 1LL << 33;
  g.checkpoint = -2;
  EXPECT_EQ(encode(g), graph_info_bytes(""));

  for (const auto& v : values_of_every_type()) {
    const std::string in = graph_info_bytes(wire_writer().field(v.type, 2).raw(v.bytes).bytes());
    t::graph_info r;
    const decode_outcome d = decode_into(r, in);
    ASSERT_EQ(d.result, decode_outcome::ok) << v.what << ": " << describe(d);
    EXPECT_EQ(d.consumed, in.size()) << v.what;
    EXPECT_TRUE(r == g) << v.what;  // vorntypes records have no print operation
  }

  // server_info has no field 7; the same holds there, with the field in the middle of the record.
  t::server_info s;
  s.version = "v";
  s.server_type = "st";
  const std::string plain = encode(s);
  const size_t field8 = plain.find(wire_writer().field(W_STRING, 8).bytes());
  ASSERT_NE(field8, std::string::npos);
  EXPECT_EQ(plain.find(wire_writer().field(W_STRING, 7).bytes()), std::string::npos);
  for (const auto& v : values_of_every_type()) {
    std::string in = plain;
    in.insert(field8, wire_writer().field(v.type, 7).raw(v.bytes).bytes());
    t::server_info r;
    ASSERT_EQ(decode_into(r, in).result, decode_outcome::ok) << v.what;
    EXPECT_TRUE(r == s) << v.what;
  }
}

TEST(RpcFixtures, OptionalFieldIsWrittenExactlyWhenSet) {
  const std::string four = wire_writer()
                               .field(W_STRING, 1).str("person")
                               .field(W_I16, 2).i16(3)
                               .field(W_LIST, 3).list(W_STRUCT, 0)
                               .field(W_LIST, 4).list(W_STRUCT, 0)
                               .bytes();
  const std::string without = wire_writer().raw(four).stop().bytes();
  const std::string with_false = wire_writer().raw(four).field(W_BOOL, 5).i8(0).stop().bytes();
  const std::string with_true = wire_writer().raw(four).field(W_BOOL, 5).i8(1).stop().bytes();

  t::entity_schema s;
  s.type = "person";
  s.type_i = 3;
  EXPECT_EQ(encode(s), without);
  s.__set_single_mode(false);  // set, even to false
  EXPECT_EQ(encode(s), with_false);

  t::entity_schema absent;
  ASSERT_EQ(decode_into(absent, without).result, decode_outcome::ok);
  EXPECT_FALSE(absent.__isset.single_mode);
  EXPECT_FALSE(absent.single_mode);
  EXPECT_EQ(encode(absent), without);

  t::entity_schema present;
  ASSERT_EQ(decode_into(present, with_true).result, decode_outcome::ok);
  EXPECT_TRUE(present.__isset.single_mode);
  EXPECT_TRUE(present.single_mode);
  EXPECT_EQ(encode(present), with_true);

  // Decoding never clears a set flag: the earlier value comes back out.
  ASSERT_EQ(decode_into(present, without).result, decode_outcome::ok);
  EXPECT_TRUE(present.__isset.single_mode);
  EXPECT_EQ(encode(present), with_true);
}

TEST(RpcFixtures, DefaultRequirednessFieldsMayBeMissingButAreAlwaysWritten) {
  const std::string head = wire_writer().field(W_I32, 1).i32(4).field(W_STRING, 2).str("m").field(W_DOUBLE, 3).dbl(0.5).bytes();
  t::count_neighbour_l1 r;
  const decode_outcome d = decode_into(r, wire_writer().raw(head).stop().bytes());
  ASSERT_EQ(d.result, decode_outcome::ok) << describe(d);
  EXPECT_TRUE(r.prop_value_list.empty());
  EXPECT_TRUE(r.count_value_list.empty());
  EXPECT_FALSE(r.__isset.prop_value_list);
  EXPECT_FALSE(r.__isset.count_value_list);
  EXPECT_EQ(d.rebytes,
            wire_writer().raw(head).field(W_LIST, 4).list(W_STRING, 0).field(W_LIST, 5).list(W_I64, 0).stop().bytes());
}

TEST(RpcFixtures, UnsignedListsKeepTheLow32Bits) {
  struct row {
    int64_t wire;
    uint32_t held;
  };
  const row rows[] = {{0, 0}, {4294967295LL, 4294967295u}, {-1, 4294967295u}, {1LL << 32, 0}, {(1LL << 32) + 7, 7}};
  for (const row& c : rows) {
    const std::string in = wire_writer()
                               .field(W_LIST, 1).list(W_I64, 1).i64(c.wire)
                               .field(W_LIST, 2).list(W_I64, 0)
                               .field(W_I32, 3).i32(0).field(W_DOUBLE, 4).dbl(0).field(W_STRING, 5).str("")
                               .stop()
                               .bytes();
    t::neighbour_count r;
    ASSERT_EQ(decode_into(r, in).result, decode_outcome::ok) << c.wire;
    ASSERT_EQ(r.node_count.size(), 1u);
    EXPECT_EQ(r.node_count[0], c.held) << c.wire;
    // Written back as the non-negative i64 of the held value.
    const std::string want = wire_writer().field(W_LIST, 1).list(W_I64, 1).i64(c.held).bytes();
    EXPECT_EQ(encode(r).substr(0, want.size()), want) << c.wire;
  }
}

TEST(RpcFixtures, ExceptionRecordEncodesPrintsAndExplainsItself) {
  struct row {
    const char* what;
    bool set_msg;
    std::string msg;
    std::string bytes;
    std::string print;
  };
  const row rows[] = {
      {"msg never set", false, "", wire_writer().field(W_I32, 1).i32(-4).stop().bytes(), "vorn_exception(code=-4, msg=<null>)"},
      {"msg set empty", true, "", wire_writer().field(W_I32, 1).i32(-4).field(W_STRING, 2).str("").stop().bytes(),
       "vorn_exception(code=-4, msg=)"},
      {"msg set", true, "no such graph", wire_writer().field(W_I32, 1).i32(-4).field(W_STRING, 2).str("no such graph").stop().bytes(),
       "vorn_exception(code=-4, msg=no such graph)"},
  };
  for (const row& c : rows) {
    t::vorn_exception e;
    e.code = -4;
    if (c.set_msg) e.__set_msg(c.msg);
    EXPECT_EQ(encode(e), c.bytes) << c.what;
    std::ostringstream out;
    out << e;
    EXPECT_EQ(out.str(), c.print) << c.what;
    EXPECT_EQ(std::string(e.what()), "TException - service has thrown: " + c.print) << c.what;

    t::vorn_exception back;
    ASSERT_EQ(decode_into(back, c.bytes).result, decode_outcome::ok) << c.what;
    EXPECT_EQ(back, e) << c.what;
    EXPECT_EQ(back.__isset.msg, c.set_msg) << c.what;
  }
  // Thrown and caught as the exception type it is.
  try {
    t::vorn_exception e;
    e.code = 9;
    throw e;
  } catch (const apache::thrift::TException& caught) {
    EXPECT_EQ(std::string(caught.what()), "TException - service has thrown: vorn_exception(code=9, msg=<null>)");
  }
}

// A field whose wire type differs from the declared one is skipped and then missing.
TEST(RpcFixtures, WireTypeMismatchesOfTheResponseTrioFail) {
  struct row {
    const char* record;
    int8_t cost_time_sent_as;
    bool ok;
  };
  const row rows[] = {
      {"money_flow_return", W_I64, true},  {"money_flow_return", W_DOUBLE, false},
      {"return_graph", W_DOUBLE, true},    {"return_graph", W_I64, false},
      {"cluster_for_vista", W_I64, true},  {"cluster_for_vista", W_DOUBLE, false},
      {"community_return", W_DOUBLE, true}, {"community_return", W_I64, false},
  };
  for (const row& c : rows) {
    // The default-constructed record's bytes with field 3 (cost_time) replaced.
    std::string bytes;
    visit_record(c.record, [&]<class R>(const char*) { bytes = encode(R{}); });
    const std::string as_i64 = wire_writer().field(W_I64, 3).i64(0).bytes();
    const std::string as_double = wire_writer().field(W_DOUBLE, 3).dbl(0).bytes();
    size_t at = bytes.find(as_i64);
    if (at == std::string::npos) at = bytes.find(as_double);
    ASSERT_NE(at, std::string::npos) << c.record;
    bytes.replace(at, as_i64.size(), c.cost_time_sent_as == W_I64 ? as_i64 : as_double);
    const decode_outcome d = decode_named(c.record, bytes);
    if (c.ok) {
      EXPECT_EQ(d.result, decode_outcome::ok) << c.record << ": " << describe(d);
    } else {
      EXPECT_EQ(d.result, decode_outcome::protocol_error) << c.record;
      EXPECT_EQ(d.kind, TProtocolException::INVALID_DATA) << c.record;
      EXPECT_EQ(d.unread, 0u) << c.record;
    }
  }
  // The same bytes read as the sibling record with a string field 4 where it has an i16.
  t::edge_basic_id id;
  id.edge_type = "knows";
  const decode_outcome d = decode_fresh<t::edge_basic>(encode(id));
  EXPECT_EQ(d.kind, TProtocolException::INVALID_DATA) << describe(d);
}

// update_edge_response nests edge_basic_id: the outer record is level 1, the inner one level 2.
TEST(RpcFixtures, NestingUpToTheRecursionLimitDecodesAndOneMoreFails) {
  t::update_edge_response r;
  r.id.edge_type = "knows";
  const std::string bytes = encode(r);
  for (int already : {0, 62, 63}) {
    memory_protocol in(bytes);
    for (int i = 0; i < already; ++i) in.protocol->incrementInputRecursionDepth();
    t::update_edge_response back;
    if (already + 2 <= graph::rpc::peer_recursion_limit) {
      EXPECT_NO_THROW(back.read(in.protocol.get())) << already;
      EXPECT_TRUE(back == r);
    } else {
      try {
        back.read(in.protocol.get());
        ADD_FAILURE() << "depth " << already + 2 << " decoded";
      } catch (const TProtocolException& e) {
        EXPECT_EQ(e.getType(), TProtocolException::DEPTH_LIMIT);
      }
    }
    // The depth counter is restored whatever happened.
    for (int i = 0; i < already; ++i) in.protocol->decrementInputRecursionDepth();
    EXPECT_NO_THROW(in.protocol->incrementInputRecursionDepth());
  }
  for (int already : {62, 63}) {
    memory_protocol out;
    for (int i = 0; i < already; ++i) out.protocol->incrementOutputRecursionDepth();
    if (already + 2 <= graph::rpc::peer_recursion_limit) {
      EXPECT_NO_THROW(r.write(out.protocol.get()));
    } else {
      EXPECT_THROW(r.write(out.protocol.get()), TProtocolException);
    }
  }
}

TEST(RpcFixtures, VorncommonRecordsPrintTheirFields) {
  t::edge_basic_id e;
  e.src_node_id = 1;
  e.dest_node_id = 2;
  e.edge_id = 3;
  e.edge_type = "knows";
  t::node empty;
  empty.type = "person";
  t::node props;
  props.type = "city";
  props.props["zeta"] = "1";
  props.props["Alpha"] = "2";
  props.props["beta"] = "3";
  t::graph_inner_status status;
  status.has_non_replayable_logs = true;
  t::edge_basic big;
  big.src_node_id = 1234567;
  big.edge_type = -3;

  const auto print = [](const auto& record) {
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << record;
    return out.str();
  };
  EXPECT_EQ(print(e), "edge_basic_id(src_node_id=1, dest_node_id=2, edge_id=3, edge_type=knows)");
  EXPECT_EQ(print(empty), "node(type=person, props={})");
  EXPECT_EQ(print(props), "node(type=city, props={Alpha: 2, beta: 3, zeta: 1})");
  EXPECT_EQ(print(status), "graph_inner_status(has_non_replayable_logs=1)");
  EXPECT_EQ(print(big), "edge_basic(src_node_id=1234567, dest_node_id=0, edge_id=0, edge_type=-3)");
  // Map entries are written in ascending byte order of their keys, whatever the insertion order.
  EXPECT_EQ(encode(props), wire_writer()
                               .field(W_STRING, 1).str("city")
                               .field(W_MAP, 2).map(W_STRING, W_STRING, 3)
                               .str("Alpha").str("2").str("beta").str("3").str("zeta").str("1")
                               .stop()
                               .bytes());
}

TEST(RpcFixtures, EnumerationsNameTheirValuesAndPassOthersThrough) {
  EXPECT_EQ(t::_search_direction_type_VALUES_TO_NAMES.size(), 3u);
  EXPECT_EQ(t::_distinct_type_VALUES_TO_NAMES.size(), 3u);
  EXPECT_EQ(t::_batch_operation_model_VALUES_TO_NAMES.size(), 3u);
  EXPECT_EQ(t::_isolation_level_VALUES_TO_NAMES.size(), 2u);
  const std::map<int, std::string> srv(t::_srv_status_enum_VALUES_TO_NAMES.begin(), t::_srv_status_enum_VALUES_TO_NAMES.end());
  ASSERT_EQ(srv.size(), 5u);
  EXPECT_EQ(srv.begin()->first, 0);
  EXPECT_EQ(srv.begin()->second, "init");
  EXPECT_EQ(srv.rbegin()->first, 4);
  EXPECT_EQ(srv.rbegin()->second, "left");

  using bom = t::batch_operation_model;
  EXPECT_EQ(t::to_string(bom::batch_operation_edge_support_black), "batch_operation_edge_support_black");
  EXPECT_EQ(static_cast<int>(bom::batch_operation_edge_support_black), 20);
  EXPECT_EQ(t::to_string(static_cast<bom::type>(2)), "2");
  EXPECT_EQ(t::to_string(static_cast<t::isolation_level::type>(1)), "1");
  EXPECT_EQ(t::to_string(static_cast<t::isolation_level::type>(3)), "serializable");
  EXPECT_EQ(t::to_string(static_cast<t::search_direction_type::type>(7)), "7");

  std::ostringstream out;
  out << static_cast<t::search_direction_type::type>(-1) << ' ' << t::search_direction_type::search_direction_in_out;
  EXPECT_EQ(out.str(), "-1 search_direction_in_out");

  // Every 32-bit value is a valid value of the enumerations' type, so a peer's out-of-range value
  // round-trips (and a sanitized build checks the load).
  static_assert(std::is_same_v<std::underlying_type_t<t::srv_status_enum::type>, int32_t>);
  static_assert(std::is_same_v<std::underlying_type_t<t::search_direction_type::type>, int32_t>);
  for (int32_t v : {7, 100, -1, std::numeric_limits<int32_t>::min()}) {
    t::replica_server_info r;
    const std::string in = [&] {
      t::replica_server_info base;
      std::string b = encode(base);
      const std::string zero = wire_writer().field(W_I32, 8).i32(0).bytes();
      b.replace(b.find(zero), zero.size(), wire_writer().field(W_I32, 8).i32(v).bytes());
      return b;
    }();
    ASSERT_EQ(decode_into(r, in).result, decode_outcome::ok) << v;
    EXPECT_EQ(static_cast<int32_t>(r.srv_status), v);
    EXPECT_EQ(encode(r), in) << v;
  }
}

TEST(RpcFixtures, ConcurrentMapsRoundTripByContent) {
  t::node_tag_response r;
  for (int32_t k : {3, 1, 2}) r.node_tag[k] = std::vector<int32_t>(static_cast<size_t>(k), k * 10);
  r.node_tag[-5];  // a key with an empty list stays
  const std::string bytes = encode(r);
  t::node_tag_response back;
  ASSERT_EQ(decode_into(back, bytes).result, decode_outcome::ok);
  ASSERT_EQ(back.node_tag.size(), 4u);
  for (const auto& [k, v] : r.node_tag) {
    const auto it = back.node_tag.find(k);
    ASSERT_NE(it, back.node_tag.end()) << k;
    EXPECT_EQ(it->second, v) << k;
  }
  // A key twice on the wire keeps the later value.
  const std::string twice = wire_writer()
                                .field(W_STRING, 1).str("").field(W_I32, 2).i32(0).field(W_DOUBLE, 3).dbl(0)
                                .field(W_MAP, 4).map(W_I32, W_LIST, 2)
                                .i32(8).list(W_I32, 2).i32(1).i32(2)
                                .i32(8).list(W_I32, 1).i32(3)
                                .stop()
                                .bytes();
  t::node_tag_response dup;
  ASSERT_EQ(decode_into(dup, twice).result, decode_outcome::ok);
  ASSERT_EQ(dup.node_tag.size(), 1u);
  EXPECT_EQ(dup.node_tag[8], std::vector<int32_t>{3});
}

}  // namespace
}  // namespace vorn::rpc_test::fixtures_test
