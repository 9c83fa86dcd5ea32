// The records through Thrift's real components: a TThreadedServer on a loopback socket serving the
// test-only echo service with peer_protocol_factory, and a client over TSocket, TBufferedTransport and
// peer_protocol. Each member mapping comes back equal; the exception record arrives as itself.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include <thrift/server/TThreadedServer.h>
#include <thrift/transport/TBufferTransports.h>
#include <thrift/transport/TServerSocket.h>
#include <thrift/transport/TSocket.h>

#include "rpc/peer_protocol.h"
#include "rpc/rpc_echo.h"

namespace vorn::rpc_test::echo_test {
namespace {

namespace t = ::devivu::thrift;
namespace transport = apache::thrift::transport;
using vorn::rpc_echo::rpc_echoClient;

class echo_handler : public vorn::rpc_echo::rpc_echoIf {
 public:
  void echo_ordered_map(t::node& out, const t::node& v) override { out = v; }
  void echo_concurrent_map(t::one_neighbour& out, const t::one_neighbour& v) override { out = v; }
  void echo_nested_vectors(t::paths_v2& out, const t::paths_v2& v) override { out = v; }
  void echo_vector_of_maps(t::neighbour_v2& out, const t::neighbour_v2& v) override { out = v; }
  void echo_unsigned(t::neighbour_count& out, const t::neighbour_count& v) override { out = v; }
  void echo_optional(t::entity_schema& out, const t::entity_schema& v) override { out = v; }
  void echo_default(t::count_neighbour_l1& out, const t::count_neighbour_l1& v) override { out = v; }
  void echo_id_gaps(t::server_info& out, const t::server_info& v) override { out = v; }
  void fail(int32_t code, const std::string& msg, bool has_msg) override {
    t::vorn_exception e;
    e.code = code;
    if (has_msg) e.__set_msg(msg);
    throw e;
  }
};

// A server socket that reports when it accepts connections. Thrift's listen callback runs before the
// socket's listen(2), so a client that connects on the callback can be refused; listen() returning is
// the moment the port is open.
class ready_server_socket : public transport::TServerSocket {
 public:
  using transport::TServerSocket::TServerSocket;
  void listen() override {
    try {
      transport::TServerSocket::listen();
    } catch (...) {
      ready.set_exception(std::current_exception());
      throw;
    }
    ready.set_value();
  }
  std::promise<void> ready;
};

// Serves the echo service on 127.0.0.1 at a port the system picks, for the lifetime of the object.
class loopback_server {
 public:
  loopback_server() {
    auto socket = std::make_shared<ready_server_socket>("127.0.0.1", 0);
    auto ready = socket->ready.get_future();
    server_ = std::make_shared<apache::thrift::server::TThreadedServer>(
        std::make_shared<vorn::rpc_echo::rpc_echoProcessor>(std::make_shared<echo_handler>()), socket,
        std::make_shared<transport::TBufferedTransportFactory>(),
        std::make_shared<graph::rpc::peer_protocol_factory>());
    thread_ = std::thread([this] {
      try {
        server_->serve();
      } catch (const std::exception&) {
        // A failed listen reaches the test through the socket's promise.
      }
    });
    try {
      ready.get();
    } catch (...) {
      thread_.join();
      throw;
    }
    port_ = socket->getPort();
  }
  ~loopback_server() {
    server_->stop();
    thread_.join();
  }
  int port() const { return port_; }

 private:
  std::shared_ptr<apache::thrift::server::TThreadedServer> server_;
  std::thread thread_;
  int port_ = 0;
};

class RpcEcho : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new loopback_server(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    auto socket = std::make_shared<transport::TSocket>("127.0.0.1", server_->port());
    transport_ = std::make_shared<transport::TBufferedTransport>(socket);
    client_ = std::make_unique<rpc_echoClient>(graph::rpc::peer_protocol(transport_));
    transport_->open();
  }
  void TearDown() override { transport_->close(); }

  static loopback_server* server_;
  std::shared_ptr<transport::TTransport> transport_;
  std::unique_ptr<rpc_echoClient> client_;
};
loopback_server* RpcEcho::server_ = nullptr;

t::edge_basic_id edge_id(int32_t i) {
  t::edge_basic_id e;
  e.src_node_id = i, e.dest_node_id = i + 1, e.edge_id = i * 10, e.edge_type = "t" + std::to_string(i);
  return e;
}
t::node_basic node_basic(int32_t i) {
  t::node_basic n;
  n.node_id = i, n.node_type = static_cast<int16_t>(i % 3);
  return n;
}

// vorntypes records have no print operation, so equality is asserted as a boolean.
TEST_F(RpcEcho, EveryMemberMappingComesBackEqual) {
  t::node n;
  n.type = "person";
  n.props = {{"zeta", "1"}, {"alpha", ""}, {"\xff", "bytes"}};
  t::node n_back;
  client_->echo_ordered_map(n_back, n);
  EXPECT_EQ(n_back, n);

  t::one_neighbour one;
  one.message = "m";
  for (int32_t k : {5, -1, 300}) {
    auto& list = one.relations[k];
    for (int32_t i = 0; i < k % 4 + 1; ++i) list.push_back(edge_id(k + i));
  }
  one.relations[77];  // empty list value
  t::one_neighbour one_back;
  client_->echo_concurrent_map(one_back, one);
  EXPECT_TRUE(one_back == one);
  EXPECT_EQ(one_back.relations.size(), 4u);

  t::paths_v2 paths;
  for (int32_t p = 0; p < 3; ++p) {
    auto& path = *paths.paths.emplace_back();
    for (int32_t i = 0; i < p; ++i) {  // the first path is empty
      t::edge_basic e;
      e.src_node_id = p, e.dest_node_id = i, e.edge_id = p * 100 + i, e.edge_type = static_cast<int16_t>(i);
      path.push_back(e);
    }
  }
  paths.nodes.push_back(node_basic(4));
  paths.node_type_mapping = {"person"};
  t::paths_v2 paths_back;
  client_->echo_nested_vectors(paths_back, paths);
  EXPECT_TRUE(paths_back == paths);

  t::neighbour_v2 nb;
  for (int32_t m = 0; m < 3; ++m) {
    auto& map = *nb.nodes.emplace_back();
    for (int32_t k = 0; k < m; ++k)
      for (int32_t i = 0; i <= k; ++i) map[k].push_back(node_basic(m * 10 + k + i));
  }
  nb.neighbour_count = {0, 1LL << 40, -3};
  t::neighbour_v2 nb_back;
  client_->echo_vector_of_maps(nb_back, nb);
  EXPECT_TRUE(nb_back == nb);

  t::neighbour_count counts;
  counts.node_count = {0, 1, 4294967295u};
  counts.path_count = {2147483648u};
  t::neighbour_count counts_back;
  client_->echo_unsigned(counts_back, counts);
  EXPECT_TRUE(counts_back == counts);

  for (bool set : {false, true}) {
    t::entity_schema s;
    s.type = "person";
    if (set) s.__set_single_mode(false);
    t::entity_schema s_back;
    client_->echo_optional(s_back, s);
    EXPECT_TRUE(s_back == s) << set;
    EXPECT_EQ(s_back.__isset.single_mode, set);
  }

  t::count_neighbour_l1 c;
  c.prop_value_list = {"a", "b"};
  t::count_neighbour_l1 c_back;
  client_->echo_default(c_back, c);
  EXPECT_TRUE(c_back == c);
  EXPECT_EQ(c_back.prop_value_list, c.prop_value_list);

  t::server_info s;
  s.version = "1.2";
  s.servers[3].ip = "10.0.0.3";
  s.graph_infos["g"]["x"].offset = 1LL << 35;
  s.active_groups = {"a"};
  t::server_info s_back;
  client_->echo_id_gaps(s_back, s);
  EXPECT_TRUE(s_back == s);
}

TEST_F(RpcEcho, TheExceptionRecordArrivesAsItself) {
  for (bool with_msg : {false, true}) {
    t::vorn_exception sent;
    sent.code = 42;
    if (with_msg) sent.__set_msg("graph is busy");
    try {
      client_->fail(sent.code, sent.msg, with_msg);
      ADD_FAILURE() << "fail returned";
    } catch (const t::vorn_exception& got) {
      EXPECT_EQ(got, sent);
      EXPECT_EQ(got.__isset.msg, with_msg);
    }
  }
  // The connection stays usable after a declared exception.
  t::node n;
  n.type = "after";
  t::node back;
  client_->echo_ordered_map(back, n);
  EXPECT_EQ(back, n);
}

}  // namespace
}  // namespace vorn::rpc_test::echo_test
