// Loopback plumbing for the oplog service, shared by the RPC tests, the remote-pull tests and the
// oplog benchmark:
//   - oplog_server: a real TThreadedServer serving the generated processor factory with
//     peer_protocol_factory on 127.0.0.1 at a port the system picks;
//   - raw_listener: a plain TCP listener on 127.0.0.1:0 whose connections a callback serves on the
//     listener's own thread (scripted replies, the graph-copy socket);
//   - sync_client_over / concurrent_client_over: the clients over TSocket + TBufferedTransport +
//     peer_protocol, as the library builds them.
// Never 0.0.0.0 and never a fixed port: parallel test runs cannot collide.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include <thrift/async/TConcurrentClientSyncInfo.h>
#include <thrift/server/TThreadedServer.h>
#include <thrift/transport/TBufferTransports.h>
#include <thrift/transport/TServerSocket.h>
#include <thrift/transport/TSocket.h>

#include "rpc/devivu_oplog_interface.h"
#include "rpc/peer_protocol.h"

namespace vorn::test {

namespace oplog_thrift = ::devivu::thrift;

// Serves a processor factory until destroyed. Readiness comes from the server socket's listen
// callback; Thrift calls it between bind(2) and listen(2), so the callback makes the socket listen
// itself (a second listen(2) only resets the backlog) before it reports the port ready.
class oplog_server {
 public:
  explicit oplog_server(std::shared_ptr<apache::thrift::TProcessorFactory> processors,
                        vorn::graph::rpc::peer_limits limits = {}) {
    namespace transport = apache::thrift::transport;
    socket_ = std::make_shared<transport::TServerSocket>("127.0.0.1", 0);
    std::promise<void> ready;
    std::future<void> ready_future = ready.get_future();
    socket_->setListenCallback([&ready](THRIFT_SOCKET fd) {
      ::listen(fd, SOMAXCONN);
      ready.set_value();
    });
    server_ = std::make_shared<apache::thrift::server::TThreadedServer>(
        std::move(processors), socket_, std::make_shared<transport::TBufferedTransportFactory>(),
        std::make_shared<vorn::graph::rpc::peer_protocol_factory>(limits));
    thread_ = std::thread([this] {
      try {
        server_->serve();
      } catch (...) {
        failed_ = true;
      }
    });
    if (ready_future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      server_->stop();
      thread_.join();
      throw std::runtime_error("oplog_server: no listen callback");
    }
    port_ = socket_->getPort();
  }
  ~oplog_server() {
    server_->stop();
    thread_.join();
  }
  oplog_server(const oplog_server&) = delete;
  oplog_server& operator=(const oplog_server&) = delete;

  int port() const { return port_; }
  bool failed() const { return failed_; }

 private:
  std::shared_ptr<apache::thrift::transport::TServerSocket> socket_;
  std::shared_ptr<apache::thrift::server::TThreadedServer> server_;
  std::thread thread_;
  std::atomic<bool> failed_{false};
  int port_ = 0;
};

// The generated processor factory over one handler factory.
inline std::shared_ptr<apache::thrift::TProcessorFactory> oplog_processors(
    std::shared_ptr<oplog_thrift::devivu_oplog_interfaceIfFactory> handlers) {
  return std::make_shared<oplog_thrift::devivu_oplog_interfaceProcessorFactory>(handlers);
}

// Accepts connections on 127.0.0.1 and hands each connected descriptor to serve(fd) on the
// listener's thread, one after the other; the descriptor is closed after serve returns. Stops
// accepting when destroyed.
class raw_listener {
 public:
  explicit raw_listener(std::function<void(int)> serve) : serve_(std::move(serve)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        ::listen(fd_, SOMAXCONN) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      if (fd_ >= 0) ::close(fd_);
      throw std::runtime_error("raw_listener: cannot listen on 127.0.0.1");
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] {
      for (;;) {
        const int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) {
          if (stopping_) return;
          continue;
        }
        if (stopping_) {
          ::close(c);
          return;
        }
        ++accepted_;
        const int one = 1;
        ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        try {
          serve_(c);
        } catch (...) {
          // A scripted peer that fails ends its connection; the test sees the client's error.
        }
        ::close(c);
      }
    });
  }
  ~raw_listener() {
    stopping_ = true;
    ::shutdown(fd_, SHUT_RDWR);  // wakes accept(2)
    thread_.join();
    ::close(fd_);
  }
  raw_listener(const raw_listener&) = delete;
  raw_listener& operator=(const raw_listener&) = delete;

  int port() const { return port_; }
  int accepted() const { return accepted_; }

 private:
  std::function<void(int)> serve_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> accepted_{0};
  std::thread thread_;
};

// A connected client stack: TSocket + TBufferedTransport + peer_protocol.
struct oplog_connection {
  std::shared_ptr<apache::thrift::transport::TSocket> socket;
  std::shared_ptr<apache::thrift::transport::TTransport> transport;
  std::shared_ptr<apache::thrift::protocol::TProtocol> protocol;
};

inline oplog_connection connect_oplog(int port, int recv_timeout_ms = 10000) {
  namespace transport = apache::thrift::transport;
  oplog_connection c;
  c.socket = std::make_shared<transport::TSocket>("127.0.0.1", port);
  c.socket->setRecvTimeout(recv_timeout_ms);
  c.socket->setNoDelay(true);
  c.transport = std::make_shared<transport::TBufferedTransport>(c.socket);
  c.protocol = vorn::graph::rpc::peer_protocol(c.transport);
  c.transport->open();
  return c;
}

// Reads exactly n bytes from a descriptor; false when the peer closed or failed first.
inline bool read_exact(int fd, void* out, size_t n) {
  auto* p = static_cast<unsigned char*>(out);
  while (n > 0) {
    const ssize_t got = ::recv(fd, p, n, 0);
    if (got <= 0) return false;
    p += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

inline bool write_exact(int fd, const std::string& bytes) {
  size_t off = 0;
  while (off < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace vorn::test
