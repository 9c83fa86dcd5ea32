// The oplog service through Thrift's real components: a TThreadedServer on 127.0.0.1 serving the
// generated processor factory (recording handler, peer_protocol_factory), called by both generated
// clients over TSocket + TBufferedTransport + peer_protocol.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <thrift/TApplicationException.h>
#include <thrift/TProcessor.h>
#include <thrift/protocol/TProtocolException.h>
#include <thrift/transport/TTransportException.h>

#include "tests/rpc/oplog_recording_handler.h"
#include "tests/rpc/record_table.h"
#include "tests/rpc/wire.h"
#include "tests/support/oplog_loopback.h"

namespace vorn::rpc_test::oplog_loopback_test {
namespace {

using apache::thrift::TApplicationException;
using apache::thrift::protocol::T_CALL;
using apache::thrift::protocol::T_LIST;
using apache::thrift::protocol::T_STRING;
using apache::thrift::protocol::T_STRUCT;
using apache::thrift::transport::TTransportException;
using vorn::test::connect_oplog;
using vorn::test::oplog_connection;
using vorn::test::oplog_server;

// Hands out one shared handler and counts what comes back; waits for the hand-backs that end a
// connection (the processor, and with it the handler reference, dies after the connection closes).
class counting_factory : public t::devivu_oplog_interfaceIfFactory {
 public:
  explicit counting_factory(std::shared_ptr<recording_handler> h) : handler_(std::move(h)) {}
  t::devivu_oplog_interfaceIf* getHandler(const apache::thrift::TConnectionInfo& info) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++handed_;
    peer_known_ = peer_known_ && info.transport != nullptr;
    return handler_.get();
  }
  void releaseHandler(t::devivu_oplog_interfaceIf* h) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (h == handler_.get()) ++released_;
    cv_.notify_all();
  }
  bool wait_released(int n) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return released_ >= n; });
  }
  int handed() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return handed_;
  }
  int released() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return released_;
  }
  bool peer_known() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return peer_known_;
  }

 private:
  std::shared_ptr<recording_handler> handler_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  int handed_ = 0;
  int released_ = 0;
  bool peer_known_ = true;
};

// Records the processor's event-handler calls, with the context name where one is given.
class recording_events : public apache::thrift::TProcessorEventHandler {
 public:
  void* getContext(const char* fn, void*) override { return add("getContext " + std::string(fn)); }
  void freeContext(void*, const char*) override { add("freeContext"); }
  void preRead(void*, const char*) override { add("preRead"); }
  void postRead(void*, const char*, uint32_t) override { add("postRead"); }
  void preWrite(void*, const char*) override { add("preWrite"); }
  void postWrite(void*, const char*, uint32_t) override { add("postWrite"); }
  void handlerError(void*, const char*) override { add("handlerError"); }
  std::vector<std::string> seen() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
  }

 private:
  void* add(std::string what) {
    std::lock_guard<std::mutex> lock(mutex_);
    seen_.push_back(std::move(what));
    return this;
  }
  mutable std::mutex mutex_;
  std::vector<std::string> seen_;
};

// The generated processor factory, with an event handler put on every processor it makes.
class eventful_processors : public apache::thrift::TProcessorFactory {
 public:
  eventful_processors(std::shared_ptr<apache::thrift::TProcessorFactory> inner,
                      std::shared_ptr<apache::thrift::TProcessorEventHandler> events)
      : inner_(std::move(inner)), events_(std::move(events)) {}
  std::shared_ptr<apache::thrift::TProcessor> getProcessor(const apache::thrift::TConnectionInfo& info) override {
    auto p = inner_->getProcessor(info);
    p->setEventHandler(events_);
    return p;
  }

 private:
  std::shared_ptr<apache::thrift::TProcessorFactory> inner_;
  std::shared_ptr<apache::thrift::TProcessorEventHandler> events_;
};

class OplogLoopback : public ::testing::Test {
 protected:
  void SetUp() override {
    handler = std::make_shared<recording_handler>();
    factory = std::make_shared<counting_factory>(handler);
    events = std::make_shared<recording_events>();
    server = std::make_unique<oplog_server>(
        std::make_shared<eventful_processors>(vorn::test::oplog_processors(factory), events));
  }
  void TearDown() override { server.reset(); }

  std::shared_ptr<recording_handler> handler;
  std::shared_ptr<counting_factory> factory;
  std::shared_ptr<recording_events> events;
  std::unique_ptr<oplog_server> server;
};

t::shard_server_info server_info(int32_t id) {
  t::shard_server_info s;
  s.server_id = id;
  s.ip = "10.0.0." + std::to_string(id);
  s.election_port = -1;
  s.rpc_port = 9091;
  s.socket_port = 65535;
  s.service_port = INT32_MIN;
  s.role = 2;
  s.server_proxy_endpoint = "";
  s.bolt_proxy_endpoint = std::string("b\0olt", 5);
  return s;
}

// One call of every method through the interface, with edge values (empty and binary strings,
// extreme integers, false flags, empty and nested containers). Each row returns what came back and
// what the handler must have seen.
using row = std::pair<std::string, std::function<std::pair<std::string, std::string>(t::devivu_oplog_interfaceIf&)>>;

template <class R, class... A>
std::pair<std::string, std::string> got(const R& r, const std::string& method, const A&... args) {
  return {result_text(r), call_text(method, args...)};
}

std::vector<row> every_method() {
  const std::string binary("\0\xff\x01 ", 4);
  t::invoke_info info;
  info.ip_addr = "127.0.0.1";
  info.port = 9091;
  info.resync = false;
  info.local_graph_data_path = binary;
  t::address_info addr;
  addr.ip_addr = "";
  addr.port = -7;
  std::vector<t::shard_server_info> servers{server_info(1), server_info(2)};
  t::server_routing_table table;
  table.worker_info = server_info(3);
  table.graph_group = {{"g", "x"}, {"", ""}};
  table.group_distributed_info = {{"a", servers}, {"b", {}}};
  return {
      {"auth", [=](auto& c) { t::inner_response r; c.auth(r, "u", binary); return got(r, "auth", std::string("u"), binary); }},
      {"has_db_read_privilege", [](auto& c) { t::inner_response r; c.has_db_read_privilege(r, ""); return got(r, "has_db_read_privilege", std::string()); }},
      {"get_user_roles", [](auto& c) { t::user_roles_response r; c.get_user_roles(r, "v"); return got(r, "get_user_roles", std::string("v")); }},
      {"get_more_with_resync", [=](auto& c) { t::oplog_result r; c.get_more_with_resync(r, info, "g", INT64_MIN); return got(r, "get_more_with_resync", info, std::string("g"), INT64_MIN); }},
      {"get_more_with_expect", [=](auto& c) { t::oplog_result r; c.get_more_with_expect(r, info, "g", 0, INT64_MAX, false); return got(r, "get_more_with_expect", info, std::string("g"), int64_t{0}, INT64_MAX, false); }},
      {"check_znode_consistent", [=](auto& c) { t::inner_response r; c.check_znode_consistent(r, addr); return got(r, "check_znode_consistent", addr); }},
      {"in_synchronized_request", [=](auto& c) { t::inner_response r; c.in_synchronized_request(r, "g", addr); return got(r, "in_synchronized_request", std::string("g"), addr); }},
      {"keep_oplog_synchronized", [](auto& c) { t::inner_response r; c.keep_oplog_synchronized(r, "g", INT32_MIN, -1); return got(r, "keep_oplog_synchronized", std::string("g"), INT32_MIN, int64_t{-1}); }},
      {"push_oplog_synchronized", [=](auto& c) { t::inner_response r; c.push_oplog_synchronized(r, "g", 0, 1, binary); return got(r, "push_oplog_synchronized", std::string("g"), 0, int64_t{1}, binary); }},
      {"get_shard_info", [](auto& c) { t::shard_server_info_response r; c.get_shard_info(r); return got(r, "get_shard_info"); }},
      {"create_raft_server", [](auto& c) { t::inner_response r; c.create_raft_server(r, "g", "1", 5); return got(r, "create_raft_server", std::string("g"), std::string("1"), 5); }},
      {"remove_raft_server", [](auto& c) { t::inner_response r; c.remove_raft_server(r, "g", "1", false, 9, true); return got(r, "remove_raft_server", std::string("g"), std::string("1"), false, int64_t{9}, true); }},
      {"start_raft_server", [](auto& c) { t::inner_response r; c.start_raft_server(r, "g", "1"); return got(r, "start_raft_server", std::string("g"), std::string("1")); }},
      {"stop_raft_server", [](auto& c) { t::inner_response r; c.stop_raft_server(r, "g", "1", true, -9); return got(r, "stop_raft_server", std::string("g"), std::string("1"), true, int64_t{-9}); }},
      {"add_shard_server", [=](auto& c) { t::group_info_response r; c.add_shard_server(r, "g", "1", servers); return got(r, "add_shard_server", std::string("g"), std::string("1"), servers); }},
      {"reduce_shard_server", [](auto& c) { t::inner_response r; c.reduce_shard_server(r, "g", "1", 4); return got(r, "reduce_shard_server", std::string("g"), std::string("1"), 4); }},
      {"get_group_infos", [](auto& c) { t::group_info_response r; c.get_group_infos(r, "g", "2"); return got(r, "get_group_infos", std::string("g"), std::string("2")); }},
      {"get_graph_status", [](auto& c) { t::graph_status_response r; c.get_graph_status(r, "g"); return got(r, "get_graph_status", std::string("g")); }},
      {"update_group_status", [](auto& c) { t::inner_response r; c.update_group_status(r, "g", "2", 11, 3); return got(r, "update_group_status", std::string("g"), std::string("2"), int64_t{11}, 3); }},
      {"report_group_infos", [](auto& c) { t::inner_response r; c.report_group_infos(r, "g", "2", {}); return got(r, "report_group_infos", std::string("g"), std::string("2"), std::vector<t::shard_server_info>{}); }},
      {"report_group_status", [](auto& c) { t::inner_response r; c.report_group_status(r, "2", 1, 2, 3); return got(r, "report_group_status", std::string("2"), 1, 2, int64_t{3}); }},
      {"apply_create_graph", [=](auto& c) { t::inner_response r; c.apply_create_graph(r, "g", "2", binary); return got(r, "apply_create_graph", std::string("g"), std::string("2"), binary); }},
      {"pull_load_graph", [](auto& c) { t::inner_response r; c.pull_load_graph(r, "s", "d", "dg", 0, "1.2.3.4", 1, 2, false, "/p"); return got(r, "pull_load_graph", std::string("s"), std::string("d"), std::string("dg"), 0, std::string("1.2.3.4"), 1, 2, false, std::string("/p")); }},
      {"bind_group_build_cluster", [=](auto& c) { t::inner_response r; c.bind_group_build_cluster(r, "d", "dg", servers); return got(r, "bind_group_build_cluster", std::string("d"), std::string("dg"), servers); }},
      {"allow_to_join", [](auto& c) { t::inner_response r; c.allow_to_join(r); return got(r, "allow_to_join"); }},
      {"request_to_join", [=](auto& c) { t::inner_response r; c.request_to_join(r, table); return got(r, "request_to_join", table); }},
      {"yield_leadership", [](auto& c) { t::inner_response r; c.yield_leadership(r, "g", "2", 6); return got(r, "yield_leadership", std::string("g"), std::string("2"), 6); }},
      {"separate_from_cluster", [](auto& c) { t::inner_response r; c.separate_from_cluster(r, "g", "2", 6); return got(r, "separate_from_cluster", std::string("g"), std::string("2"), 6); }},
      {"reset_node_uninitialized", [](auto& c) { t::inner_response r; c.reset_node_uninitialized(r); return got(r, "reset_node_uninitialized"); }},
      {"pull_graph_join_cluster", [](auto& c) { t::inner_response r; c.pull_graph_join_cluster(r, "g", "2", server_info(9)); return got(r, "pull_graph_join_cluster", std::string("g"), std::string("2"), server_info(9)); }},
      {"get_graph_schema", [](auto& c) { t::graph_schema_response r; c.get_graph_schema(r, "g"); return got(r, "get_graph_schema", std::string("g")); }},
  };
}

TEST_F(OplogLoopback, EveryMethodRoundTripsThroughBothClients) {
  const std::vector<row> rows = every_method();
  ASSERT_EQ(rows.size(), 31u);
  oplog_connection a = connect_oplog(server->port());
  oplog_connection b = connect_oplog(server->port());
  t::devivu_oplog_interfaceClient sync(a.protocol);
  t::devivu_oplog_interfaceConcurrentClient concurrent(
      b.protocol, std::make_shared<apache::thrift::async::TConcurrentClientSyncInfo>());
  std::vector<t::devivu_oplog_interfaceIf*> clients{&sync, &concurrent};
  for (t::devivu_oplog_interfaceIf* client : clients) {
    for (const auto& [name, call] : rows) {
      SCOPED_TRACE(name);
      auto [came_back, expected] = call(*client);
      EXPECT_EQ(came_back, expected);
    }
  }
  std::vector<std::string> names;
  for (const auto& r : rows) names.push_back(r.first);
  std::vector<std::string> twice = names;
  twice.insert(twice.end(), names.begin(), names.end());
  EXPECT_EQ(handler->calls(), twice);
}

// Writes a call of `name` whose argument struct holds one string field, straight on the protocol.
void send_raw_call(oplog_connection& c, const std::string& name) {
  c.protocol->writeMessageBegin(name, T_CALL, 0);
  c.protocol->writeStructBegin("x");
  c.protocol->writeFieldBegin("a", T_STRING, 1);
  c.protocol->writeString("ignored");
  c.protocol->writeFieldEnd();
  c.protocol->writeFieldStop();
  c.protocol->writeStructEnd();
  c.protocol->writeMessageEnd();
  c.transport->writeEnd();
  c.transport->flush();
}

TEST_F(OplogLoopback, UnknownMethodIsAnsweredAndTheConnectionGoesOn) {
  oplog_connection c = connect_oplog(server->port());
  t::devivu_oplog_interfaceClient client(c.protocol);
  for (const std::string name : {"x", "Auth", "auth "}) {
    SCOPED_TRACE(name);
    send_raw_call(c, name);
    t::inner_response r;
    try {
      client.recv_auth(r);  // an exception reply is thrown whatever name it carries
      ADD_FAILURE() << "no exception reply";
    } catch (const TApplicationException& e) {
      EXPECT_EQ(e.getType(), TApplicationException::UNKNOWN_METHOD);
      EXPECT_STREQ(e.what(), ("Invalid method name: '" + name + "'").c_str());
    }
    client.auth(r, "u", "p");
    EXPECT_EQ(r.message, call_text("auth", std::string("u"), std::string("p")));
  }
  EXPECT_EQ(handler->calls(), (std::vector<std::string>{"auth", "auth", "auth"}));
}

TEST_F(OplogLoopback, ServiceExceptionIsDeclaredOnlyForTheFirstSevenMethods) {
  oplog_connection c = connect_oplog(server->port());
  t::devivu_oplog_interfaceClient client(c.protocol);
  t::inner_response r;
  try {
    client.auth(r, "throw", "p");
    ADD_FAILURE() << "auth returned";
  } catch (const t::devivu_inner_exception& e) {
    EXPECT_EQ(e.code, 3);
    EXPECT_TRUE(e.__isset.msg);
    EXPECT_EQ(e.msg, "refused");
  }
  try {
    client.keep_oplog_synchronized(r, "throw", 1, 2);
    ADD_FAILURE() << "keep_oplog_synchronized returned";
  } catch (const TApplicationException& e) {
    EXPECT_EQ(e.getType(), TApplicationException::UNKNOWN);
    EXPECT_STREQ(e.what(), "TException - service has thrown: devivu_inner_exception(code=3, msg=refused)");
  }
  client.has_db_read_privilege(r, "g");  // the connection is still in step
  EXPECT_EQ(r.message, call_text("has_db_read_privilege", std::string("g")));
}

TEST_F(OplogLoopback, EventHandlerOrderAndOneReleasePerConnection) {
  {
    oplog_connection c = connect_oplog(server->port());
    t::devivu_oplog_interfaceClient client(c.protocol);
    t::inner_response r;
    client.auth(r, "u", "p");
    EXPECT_THROW(client.keep_oplog_synchronized(r, "throw", 1, 2), TApplicationException);
    send_raw_call(c, "nope");
    EXPECT_THROW(client.recv_auth(r), TApplicationException);
    c.transport->close();
  }
  ASSERT_TRUE(factory->wait_released(1));
  const std::vector<std::string> expected{
      "getContext devivu_oplog_interface.auth", "preRead", "postRead", "preWrite", "postWrite", "freeContext",
      "getContext devivu_oplog_interface.keep_oplog_synchronized", "preRead", "postRead", "handlerError",
      "freeContext"};  // the unknown method sees none
  EXPECT_EQ(events->seen(), expected);

  // Three more connections, all served by the one handler: one hand-back each, when each ends.
  for (int i = 0; i < 3; ++i) {
    oplog_connection c = connect_oplog(server->port());
    t::devivu_oplog_interfaceClient client(c.protocol);
    t::inner_response r;
    client.allow_to_join(r);
  }
  ASSERT_TRUE(factory->wait_released(4));
  EXPECT_EQ(factory->handed(), 4);
  EXPECT_EQ(factory->released(), 4);
  EXPECT_TRUE(factory->peer_known());
}

TEST_F(OplogLoopback, HugeAnnouncedListFailsTheConnectionNotTheServer) {
  // What the server's argument record meets: SIZE_LIMIT before any element is allocated.
  {
    auto mem = std::make_shared<apache::thrift::transport::TMemoryBuffer>();
    auto out = vorn::graph::rpc::peer_protocol(mem);
    out->writeStructBegin("a");
    out->writeFieldBegin("server_infos", T_LIST, 3);
    out->writeListBegin(T_STRUCT, INT32_MAX);
    t::devivu_oplog_interface_add_shard_server_args args;
    try {
      args.read(vorn::graph::rpc::peer_protocol(mem).get());
      ADD_FAILURE() << "read a 2^31-1 element list";
    } catch (const apache::thrift::protocol::TProtocolException& e) {
      EXPECT_EQ(e.getType(), apache::thrift::protocol::TProtocolException::SIZE_LIMIT);
    }
  }
  {
    oplog_connection c = connect_oplog(server->port());
    c.protocol->writeMessageBegin("add_shard_server", T_CALL, 0);
    c.protocol->writeStructBegin("a");
    c.protocol->writeFieldBegin("server_infos", T_LIST, 3);
    c.protocol->writeListBegin(T_STRUCT, INT32_MAX);
    c.transport->flush();
    t::devivu_oplog_interfaceClient client(c.protocol);
    t::group_info_response r;
    // The server drops the connection (SIZE_LIMIT leaves the processor): no reply ever comes.
    EXPECT_THROW(client.recv_add_shard_server(r), TTransportException);
  }
  EXPECT_TRUE(handler->calls().empty());
  oplog_connection c = connect_oplog(server->port());
  t::devivu_oplog_interfaceClient client(c.protocol);
  t::inner_response r;
  client.auth(r, "u", "p");
  EXPECT_EQ(handler->calls(), std::vector<std::string>{"auth"});
  EXPECT_FALSE(server->failed());
}

// This process's peak resident size in KiB (VmHWM of /proc/self/status), 0 when unknown.
long peak_resident_kib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

// Lowers the peak resident size to the present one; false where the system does not allow it.
bool reset_peak_resident() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
  out.flush();
  return out.good();
}

// A raw connection that sends bytes and hangs up, as a hostile peer does after a header.
void send_and_hang_up(int port, const std::string& bytes) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  EXPECT_TRUE(vorn::test::write_exact(fd, bytes));
  ::close(fd);
}

// A request costs the server about what it carries, with the default peer limits: a header that
// announces a million shard servers (50 bytes) or a 64 MiB user name (23 bytes), after which the peer
// hangs up, must not make the server allocate for what never came. Measured as this process's peak
// resident size across each request, the server's handling of the connection included.
TEST_F(OplogLoopback, AnnouncedSizesCostTheServerNothingUntilTheyArrive) {
  const int32_t call = static_cast<int32_t>(0x80010000u | T_CALL);
  struct row {
    const char* what;
    std::string bytes;
  } rows[] = {
      {"add_shard_server announcing 1,048,576 servers",
       wire_writer().i32(call).str("add_shard_server").i32(1).field(W_STRING, 1).str("").field(W_STRING, 2).str("")
           .field(W_LIST, 3).list(W_STRUCT, 1 << 20).bytes()},
      {"auth announcing a 64 MiB user name", wire_writer().i32(call).str("auth").i32(2).field(W_STRING, 1).i32(64 << 20).bytes()},
  };
  int connections = 0;
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    if (!reset_peak_resident()) GTEST_SKIP() << "the peak resident size cannot be reset here";
    const long before = peak_resident_kib();
    send_and_hang_up(server->port(), r.bytes);
    ASSERT_TRUE(factory->wait_released(++connections)) << "the server ended the connection";
    const long grown = peak_resident_kib() - before;
    std::printf("%s (%zu bytes): peak resident size grew by %ld KiB\n", r.what, r.bytes.size(), grown);
    EXPECT_LT(grown, 8 * 1024) << "KiB for a request of " << r.bytes.size() << " bytes";
  }
  EXPECT_TRUE(handler->calls().empty());
  EXPECT_FALSE(server->failed());
}

}  // namespace
}  // namespace vorn::rpc_test::oplog_loopback_test
