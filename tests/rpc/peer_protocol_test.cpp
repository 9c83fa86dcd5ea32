// peer_protocol: the bounds on what one message from a peer may make the decoder allocate, and the
// binary-protocol settings peers expect.
#include <gtest/gtest.h>

#include <limits>

#include "tests/rpc/decode.h"
#include "tests/rpc/record_table.h"
#include "tests/support/rpc_records.h"

namespace vorn::rpc_test::peer_protocol_test {
namespace {

namespace t = ::devivu::thrift;
using apache::thrift::protocol::TProtocolException;
using apache::thrift::transport::TTransportException;
using graph::rpc::peer_limits;

constexpr int32_t kHuge = std::numeric_limits<int32_t>::max();

// basic_graph: field 1 a resized list of edge_i records, field 2 of node_basic records.
std::string basic_graph_edges(int32_t count) { return wire_writer().field(W_LIST, 1).list(W_STRUCT, count).bytes(); }

TEST(RpcPeerProtocol, OverLimitSizesFailBeforeAnythingIsAllocated) {
  const peer_limits small{.max_message_size = 1 << 20, .max_string_size = 16, .max_container_size = 10};
  struct row {
    const char* what;
    const char* record;
    std::string bytes;
    peer_limits limits;
    int kind;
  };
  const row rows[] = {
      // A few bytes announcing 2^31-1 records, which Thrift alone counts as needing no bytes.
      {"list of records, huge count", "basic_graph", basic_graph_edges(kHuge), {}, TProtocolException::SIZE_LIMIT},
      {"list of records, one over", "basic_graph", basic_graph_edges(11), small, TProtocolException::SIZE_LIMIT},
      {"list announcing i32 elements as records", "basic_graph",
       wire_writer().field(W_LIST, 2).list(W_STRUCT, kHuge).bytes(), {}, TProtocolException::SIZE_LIMIT},
      {"string, huge length", "graph_info_like_node", wire_writer().field(W_STRING, 1).i32(kHuge).bytes(), {},
       TProtocolException::SIZE_LIMIT},
      {"string, one over", "graph_info_like_node", wire_writer().field(W_STRING, 1).str(std::string(17, 'x')).bytes(),
       small, TProtocolException::SIZE_LIMIT},
      {"map, one over", "graph_info_like_node",
       wire_writer().field(W_STRING, 1).str("").field(W_MAP, 2).map(W_STRING, W_STRING, 11).bytes(), small,
       TProtocolException::SIZE_LIMIT},
      {"negative list count", "basic_graph", basic_graph_edges(-1), {}, TProtocolException::NEGATIVE_SIZE},
      {"negative string length", "graph_info_like_node", wire_writer().field(W_STRING, 1).i32(-5).bytes(), {},
       TProtocolException::NEGATIVE_SIZE},
      // A container skipped as an undeclared field is bounded the same way.
      {"skipped list, huge count", "graph_info",
       wire_writer().field(W_LIST, 2).list(W_STRUCT, kHuge).bytes(), {}, TProtocolException::SIZE_LIMIT},
  };
  for (const row& c : rows) {
    const std::string record = std::string(c.record) == "graph_info_like_node" ? "node" : c.record;
    decode_outcome d;
    visit_record(record, [&]<class R>(const char*) {
      R r;
      d = decode_into(r, c.bytes, c.limits);
      // Nothing was sized to the announced count: the record still writes as a fresh one.
      EXPECT_EQ(d.rewritten, record_write(R{})) << c.what;
    });
    EXPECT_EQ(d.result, decode_outcome::protocol_error) << c.what << ": " << describe(d);
    EXPECT_EQ(d.kind, c.kind) << c.what << ": " << describe(d);
  }
}

TEST(RpcPeerProtocol, SizesAtTheLimitPass) {
  const peer_limits small{.max_message_size = 1 << 20, .max_string_size = 16, .max_container_size = 10};
  t::node n;
  n.type = std::string(16, 't');
  for (int i = 0; i < 10; ++i) n.props[std::to_string(i)] = std::string(16, 'v');
  t::node back;
  const decode_outcome d = decode_into(back, encode(n), small);
  ASSERT_EQ(d.result, decode_outcome::ok) << describe(d);
  EXPECT_EQ(back, n);

  // A resized list at the limit is sized to its count; the missing elements then end the input.
  t::basic_graph g;
  const decode_outcome cut = decode_into(g, basic_graph_edges(10), small);
  EXPECT_EQ(cut.result, decode_outcome::transport_error) << describe(cut);
  EXPECT_EQ(g.edge.size(), 10u);
}

// Within the limits, what a message makes the decoder hold follows the bytes that arrived, not the
// sizes it announces: a list at most twice the elements that arrived and 16 more, a string the
// pieces received (the first 64 KiB, then doubling).
TEST(RpcPeerProtocol, AnnouncedSizesAllocateOnlyWhatArrives) {
  for (const int arrived : {0, 2, 40, 1000}) {
    SCOPED_TRACE(arrived);
    t::basic_graph g;
    std::string bytes = wire_writer().field(W_LIST, 1).list(W_STRUCT, 1 << 20).bytes();
    for (int i = 0; i < arrived; ++i) bytes += encode(t::edge_i());
    const decode_outcome d = decode_into(g, bytes);
    EXPECT_EQ(d.result, decode_outcome::transport_error) << describe(d);
    EXPECT_GT(g.edge.size(), static_cast<size_t>(arrived));
    EXPECT_LE(g.edge.capacity(), 2u * static_cast<size_t>(arrived + 1) + 16);
  }

  struct row {
    const char* what;
    int32_t announced;
    size_t sent;
    size_t most;  // capacity the string may have reached
  } rows[] = {
      {"64 MiB announced, 10 bytes sent", 64 << 20, 10, 64 << 10},
      {"64 MiB announced, 100 KiB sent", 64 << 20, 100 << 10, 128 << 10},
      {"1 MiB announced, 1 MiB less one sent", 1 << 20, (1 << 20) - 1, 1 << 20},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    t::node n;
    const std::string bytes = wire_writer().field(W_STRING, 1).i32(r.announced).raw(std::string(r.sent, 'x')).bytes();
    const decode_outcome s = decode_into(n, bytes);
    EXPECT_EQ(s.result, decode_outcome::transport_error) << describe(s);
    EXPECT_LE(n.type.capacity(), r.most);
  }
  // Whole strings and lists read as before.
  t::node whole;
  whole.type = std::string(300 << 10, 'y');
  whole.props["k"] = "v";
  t::node back;
  ASSERT_EQ(decode_into(back, encode(whole)).result, decode_outcome::ok);
  EXPECT_EQ(back, whole);
}

TEST(RpcPeerProtocol, MessageSizeIsBounded) {
  t::node n;
  n.type = std::string(200, 't');
  const std::string bytes = encode(n);
  const peer_limits tight{.max_message_size = 100, .max_string_size = 1 << 20, .max_container_size = 10};
  const decode_outcome over = decode_fresh<t::node>(bytes, tight);
  EXPECT_EQ(over.result, decode_outcome::transport_error) << describe(over);
  EXPECT_EQ(over.kind, TTransportException::END_OF_FILE) << describe(over);

  const peer_limits roomy{.max_message_size = static_cast<int32_t>(bytes.size()), .max_string_size = 1 << 20,
                          .max_container_size = 10};
  EXPECT_EQ(decode_fresh<t::node>(bytes, roomy).result, decode_outcome::ok);
}

TEST(RpcPeerProtocol, FactoryGivesThePeersBinaryProtocol) {
  graph::rpc::peer_protocol_factory factory(peer_limits{.max_message_size = 1 << 20, .max_string_size = 8,
                                                        .max_container_size = 4});
  auto buffer = std::make_shared<apache::thrift::transport::TMemoryBuffer>();
  auto protocol = factory.getProtocol(buffer);
  EXPECT_EQ(protocol->getRecursionLimit(), static_cast<uint32_t>(graph::rpc::peer_recursion_limit));

  // Strict write: a message begins with the versioned header.
  protocol->writeMessageBegin("echo", apache::thrift::protocol::T_CALL, 7);
  protocol->writeMessageEnd();
  const std::string written = buffer->getBufferAsString();
  EXPECT_EQ(written.substr(0, 4), std::string("\x80\x01\x00\x01", 4));

  // No strict read: a message without the version header (name length first) is accepted.
  const std::string old_style = wire_writer().i32(4).raw("echo").i8(1).i32(7).bytes();
  auto in = std::make_shared<apache::thrift::transport::TMemoryBuffer>();
  in->write(reinterpret_cast<const uint8_t*>(old_style.data()), static_cast<uint32_t>(old_style.size()));
  auto reader = factory.getProtocol(in);
  std::string name;
  apache::thrift::protocol::TMessageType type;
  int32_t seq = 0;
  reader->readMessageBegin(name, type, seq);
  EXPECT_EQ(name, "echo");
  EXPECT_EQ(seq, 7);

  // The factory's limits apply to what its protocols read.
  t::node n;
  n.type = "nine char";
  const std::string bytes = encode(n);
  auto limited = std::make_shared<apache::thrift::transport::TMemoryBuffer>();
  limited->write(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
  t::node back;
  try {
    back.read(factory.getProtocol(limited).get());
    ADD_FAILURE() << "a 9-byte string passed a limit of 8";
  } catch (const TProtocolException& e) {
    EXPECT_EQ(e.getType(), TProtocolException::SIZE_LIMIT);
  }
}

}  // namespace
}  // namespace vorn::rpc_test::peer_protocol_test
