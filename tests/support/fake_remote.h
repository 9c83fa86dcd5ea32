// A fake remote database server for the remote graph pull: an oplog service on 127.0.0.1 that
// answers auth, has_db_read_privilege and get_more_with_resync as told and records what it was
// sent, and a raw listener that checks the 2-byte socket handle (low 16 bits, least significant
// byte first) before handing the connection to a stream sender. Shared by the pull tests and the
// graph-copy tests and benchmark, which plug in their sender.
#pragma once
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "rpc/devivu_oplog_interface.h"
#include "tests/support/oplog_loopback.h"

namespace vorn::test {

struct fake_remote_answers {
  int32_t auth_status = 0;
  int32_t privilege_status = 0;
  bool deleted = false;
  int32_t socket_handler = 0x00012345;  // above 65535: only the low 16 bits travel
  bool auth_throws = false;             // auth throws devivu_inner_exception(code 9, msg "denied")
};

// What the fake remote was sent.
struct fake_remote_record {
  std::vector<std::string> calls;
  std::string user, password, privilege_graph, resync_graph;
  oplog_thrift::invoke_info info;
  int64_t start_point = -1;
  int handle_connections = 0;
  std::vector<uint16_t> handles;  // as received on the raw connection
};

class fake_remote_handler : public oplog_thrift::devivu_oplog_interfaceNull {
 public:
  explicit fake_remote_handler(fake_remote_answers a) : answers_(a) {}
  void auth(oplog_thrift::inner_response& r, const std::string& user, const std::string& password) override {
    std::lock_guard<std::mutex> lock(mutex);
    record.calls.push_back("auth");
    record.user = user;
    record.password = password;
    if (answers_.auth_throws) {
      oplog_thrift::devivu_inner_exception e;
      e.code = 9;
      e.__set_msg("denied");
      throw e;
    }
    r.status = answers_.auth_status;
  }
  void has_db_read_privilege(oplog_thrift::inner_response& r, const std::string& graph) override {
    std::lock_guard<std::mutex> lock(mutex);
    record.calls.push_back("has_db_read_privilege");
    record.privilege_graph = graph;
    r.status = answers_.privilege_status;
  }
  void get_more_with_resync(oplog_thrift::oplog_result& r, const oplog_thrift::invoke_info& info,
                            const std::string& graph, int64_t start_point) override {
    std::lock_guard<std::mutex> lock(mutex);
    record.calls.push_back("get_more_with_resync");
    record.info = info;
    record.resync_graph = graph;
    record.start_point = start_point;
    r.is_deleted = answers_.deleted;
    r.socket_handler = answers_.socket_handler;
  }

  std::mutex mutex;
  fake_remote_record record;

 private:
  fake_remote_answers answers_;
};

class fake_remote {
 public:
  // send(fd) streams the graph after a correct handle; without one the connection is just closed.
  explicit fake_remote(fake_remote_answers answers = {}, std::function<void(int)> send = {})
      : handler_(std::make_shared<fake_remote_handler>(answers)),
        rpc_(oplog_processors(std::make_shared<oplog_thrift::devivu_oplog_interfaceIfSingletonFactory>(handler_))),
        raw_([this, answers, send](int fd) {
          unsigned char b[2];
          const bool got = read_exact(fd, b, 2);
          {
            std::lock_guard<std::mutex> lock(handler_->mutex);
            ++handler_->record.handle_connections;
            if (got) handler_->record.handles.push_back(static_cast<uint16_t>(b[0] | (b[1] << 8)));
          }
          const auto expected = static_cast<uint16_t>(static_cast<uint32_t>(answers.socket_handler) & 0xffff);
          if (got && static_cast<uint16_t>(b[0] | (b[1] << 8)) == expected && send) send(fd);
        }) {}

  int rpc_port() const { return rpc_.port(); }
  int socket_port() const { return raw_.port(); }
  // The raw connection is served on the listener's thread: wait until n of them were seen.
  bool wait_for_handle_connections(int n) const {
    for (int i = 0; i < 2000; ++i) {
      {
        std::lock_guard<std::mutex> lock(handler_->mutex);
        if (handler_->record.handle_connections >= n) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  fake_remote_record record() const {
    std::lock_guard<std::mutex> lock(handler_->mutex);
    return handler_->record;
  }

 private:
  std::shared_ptr<fake_remote_handler> handler_;
  oplog_server rpc_;
  raw_listener raw_;
};

}  // namespace vorn::test
