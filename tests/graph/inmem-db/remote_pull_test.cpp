// The remote graph pull against a fake remote server on 127.0.0.1: what it sends, how each refusal
// ends, the raw connection's handle, the limits on what the remote may announce, and what it logs.
// The catalogue it hands the raw connection to is one that was never initialised, so its receive
// answers S_UNINITIALIZED (71): the full copy through a working catalogue is the graph-copy tests'.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TBufferTransports.h>
#include <thrift/transport/TTransportException.h>

#include "bedrock/conf.h"
#include "bedrock/log.h"
#include "bedrock/vorn_exception.h"
#include "graph/config/src/config_tables.h"
#include "graph/inmem-db/src/db_manager.h"
#include "graph/inmem-db/src/remote_data_synchronizer.h"
#include "tests/support/fake_remote.h"

namespace vorn::test::remote_pull_test {
namespace {

using namespace vorn::graph;
using vorn::graph::memdb::db_manager;
using vorn::graph::memdb::remote_data_synchronizer;
namespace conf = vorn::graph::conf;
namespace log = vorn::graph::log;

std::shared_ptr<conf::vorn_conf> pull_conf() {
  conf::register_property_tables();
  auto c = std::make_shared<conf::vorn_conf>();
  c->load_property_define();
  c->read_property(conf::PROP_KEY[conf::prop_pos::server_address])->set_value("10.1.2.3");
  c->read_property(conf::PROP_KEY[conf::prop_pos::oplog_server_timeout])->set_value("5");
  c->read_property(conf::PROP_KEY[conf::prop_pos::oplog_socket_timeout])->set_value("5");
  return c;
}

struct pull_result {
  STATUS_ENUM status = S_OK;
  std::vector<log::record> logs;
};

pull_result pull(int rpc_port, int socket_port, std::string user = "alice", std::string password = "s3cret_pw") {
  pull_result out;
  db_manager never_initialised;
  out.logs = log::capture([&] {
    remote_data_synchronizer sync(pull_conf(), user, password, "127.0.0.1", rpc_port, socket_port);
    out.status = sync.pull_db_files_with_socket("remote_g", "local_g", &never_initialised);
  });
  return out;
}

bool logged(const pull_result& r, const std::string& text) {
  for (const auto& rec : r.logs)
    if (rec.text.find(text) != std::string::npos) return true;
  return false;
}

TEST(RemotePull, SendsWhatTheRemoteNeedsAndTheHandlesLowBits) {
  fake_remote remote({.socket_handler = 0x12345678});
  const pull_result r = pull(remote.rpc_port(), remote.socket_port());
  // The raw connection was made and the receive ran: this catalogue answers 71.
  EXPECT_EQ(r.status, S_UNINITIALIZED);
  ASSERT_TRUE(remote.wait_for_handle_connections(1));
  const fake_remote_record rec = remote.record();
  EXPECT_EQ(rec.calls, (std::vector<std::string>{"auth", "has_db_read_privilege", "get_more_with_resync"}));
  EXPECT_EQ(rec.user, "alice");
  EXPECT_EQ(rec.password, "s3cret_pw");
  EXPECT_EQ(rec.privilege_graph, "remote_g");
  EXPECT_EQ(rec.resync_graph, "remote_g");
  EXPECT_EQ(rec.start_point, 0);
  EXPECT_EQ(rec.info.ip_addr, "10.1.2.3");
  EXPECT_EQ(rec.info.port, 9091);  // oplog.server.port's default
  EXPECT_TRUE(rec.info.resync);
  EXPECT_EQ(rec.info.local_graph_data_path, "");
  EXPECT_EQ(rec.handles, std::vector<uint16_t>{0x5678});
  EXPECT_TRUE(logged(r, "invoke copy_graph_form_socket exception, remote_g -> local_g"));
  // Neither the password nor the handle (the transfer's only token) reaches a log line.
  for (const auto& rec_line : r.logs) {
    EXPECT_EQ(rec_line.text.find("s3cret_pw"), std::string::npos) << rec_line.text;
    EXPECT_EQ(rec_line.text.find(std::to_string(0x12345678)), std::string::npos) << rec_line.text;
    EXPECT_EQ(rec_line.text.find(std::to_string(0x5678)), std::string::npos) << rec_line.text;
  }
}

TEST(RemotePull, WithoutCredentialsAuthIsStillCalled) {
  fake_remote remote;
  EXPECT_EQ(pull(remote.rpc_port(), remote.socket_port(), "", "").status, S_UNINITIALIZED);
  const fake_remote_record rec = remote.record();
  ASSERT_FALSE(rec.calls.empty());
  EXPECT_EQ(rec.calls[0], "auth");
  EXPECT_EQ(rec.user, "");
  EXPECT_EQ(rec.password, "");
}

TEST(RemotePull, RefusalsEndThePullWhereTheyHappen) {
  struct refusal {
    const char* what;
    fake_remote_answers answers;
    STATUS_ENUM status;
    std::vector<std::string> calls;
    const char* log_text;  // nullptr: the pull logs nothing of its own
  };
  const std::vector<refusal> cases{
      {"auth refused", {.auth_status = 1}, S_AUTHENTICATION_FAILED, {"auth"}, "invoke auth failed."},
      {"privilege refused", {.privilege_status = 3}, S_AUTHENTICATION_FORBIDDEN, {"auth", "has_db_read_privilege"},
       "invoke has_db_read_privilege failed."},
      {"deleted remotely", {.deleted = true}, S_DATABASE_DOES_NOT_EXIST,
       {"auth", "has_db_read_privilege", "get_more_with_resync"}, nullptr},
      {"auth throws the service exception", {.auth_throws = true}, S_UNKNOWN, {"auth"},
       "pull_db_files_with_socket_standalone, remote_g -> local_g exception: TException - service has thrown: "
       "devivu_inner_exception(code=9, msg=denied)"},
  };
  for (const refusal& c : cases) {
    SCOPED_TRACE(c.what);
    fake_remote remote(c.answers);
    const pull_result r = pull(remote.rpc_port(), remote.socket_port());
    EXPECT_EQ(r.status, c.status);
    const fake_remote_record rec = remote.record();
    EXPECT_EQ(rec.calls, c.calls);
    EXPECT_EQ(rec.handle_connections, 0) << "no raw connection";
    if (c.log_text) {
      EXPECT_TRUE(logged(r, c.log_text));
    }
    for (const auto& line : r.logs) EXPECT_EQ(line.text.find("s3cret_pw"), std::string::npos) << line.text;
  }
}

TEST(RemotePull, NothingListeningOnTheSocketPortThrowsAndClosesTheSocket) {
  int closed_port = 0;
  { raw_listener gone([](int) {}); closed_port = gone.port(); }
  fake_remote remote;
  try {
    (void)pull(remote.rpc_port(), closed_port);  // the status is not reached: the pull throws
    ADD_FAILURE() << "pull returned";
  } catch (const vorn::graph::vorn_exception& e) {
    EXPECT_EQ(e.status(), S_UNKNOWN);
    EXPECT_EQ(std::string(e.what()), "can't connect socket: 127.0.0.1:" + std::to_string(closed_port));
  }
}

TEST(RemotePull, UnreachableRpcPortFailsTheConstructorWithAStandardException) {
  int closed_port = 0;
  { raw_listener gone([](int) {}); closed_port = gone.port(); }
  std::string user = "u", password = "p";
  EXPECT_THROW(remote_data_synchronizer(pull_conf(), user, password, "127.0.0.1", closed_port, 1),
               apache::thrift::transport::TTransportException);
}

TEST(RemotePull, EndpointsAreCheckedBeforeAnythingConnects) {
  struct endpoint {
    const char* host;
    int rpc, socket;
    STATUS_ENUM status;
  };
  const std::vector<endpoint> cases{
      {"127.0.0.1", 1, 65535, S_OK},       {"127.0.0.1", 70000, 1, S_INVALID_PARAMETER},
      {"127.0.0.1", 1, 0, S_INVALID_PARAMETER}, {"127.0.0.1", -1, 1, S_INVALID_PARAMETER},
      {"1.2.3.4,5", 1, 1, S_INVALID_PARAMETER}, {"1.2.3", 1, 1, S_INVALID_PARAMETER},
      {"localhost", 1, 1, S_INVALID_PARAMETER}, {"", 1, 1, S_INVALID_PARAMETER},
      {"256.0.0.1", 1, 1, S_INVALID_PARAMETER},
  };
  for (const endpoint& c : cases) {
    SCOPED_TRACE(std::string(c.host) + " " + std::to_string(c.rpc) + " " + std::to_string(c.socket));
    EXPECT_EQ(remote_data_synchronizer::check_endpoint(c.host, c.rpc, c.socket), c.status);
    if (c.status == S_OK) continue;
    std::string user = "u", password = "p";
    try {
      remote_data_synchronizer sync(pull_conf(), user, password, c.host, c.rpc, c.socket);
      ADD_FAILURE() << "constructed";
    } catch (const vorn::graph::vorn_exception& e) {
      EXPECT_EQ(e.status(), S_INVALID_PARAMETER);
    }
  }
}

TEST(RemotePull, AnnouncedHugeStringIsRefusedNotAllocated) {
  // An RPC peer that answers auth with a result whose message announces 2 GiB.
  raw_listener rpc([](int fd) {
    unsigned char buf[512];
    if (::recv(fd, buf, sizeof(buf), 0) <= 0) return;
    auto mem = std::make_shared<apache::thrift::transport::TMemoryBuffer>();
    apache::thrift::protocol::TBinaryProtocol p(mem);
    p.writeMessageBegin("auth", apache::thrift::protocol::T_REPLY, 0);
    p.writeStructBegin("r");
    p.writeFieldBegin("success", apache::thrift::protocol::T_STRUCT, 0);
    p.writeStructBegin("inner_response");
    p.writeFieldBegin("message", apache::thrift::protocol::T_STRING, 1);
    p.writeI32(INT32_MAX);  // the length, and no bytes behind it
    write_exact(fd, mem->getBufferAsString());
    ::recv(fd, buf, sizeof(buf), 0);  // hold the connection until the client gives up
  });
  const pull_result r = pull(rpc.port(), 1);
  EXPECT_EQ(r.status, S_UNKNOWN);
  EXPECT_TRUE(logged(r, "pull_db_files_with_socket_standalone, remote_g -> local_g exception: "));
}

}  // namespace
}  // namespace vorn::test::remote_pull_test
