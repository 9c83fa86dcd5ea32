// remote_data_synchronizer: pulls one whole graph from another database server, once.
//
// Two connections to the remote server:
//   - the oplog RPC service (binary protocol over a buffered TCP transport to the RPC port): `auth`,
//     `has_db_read_privilege`, then `get_more_with_resync`, whose answer carries a socket handle;
//   - a raw TCP connection to the socket port: this side sends the handle's low 16 bits, least
//     significant byte first, and the catalogue reads the graph copy stream that follows.
// The catalogue then moves the received files into storage and loads the graph under its local name.
// The catalogue's restore_graph builds one synchronizer per `devivu://` address, calls
// pull_db_files_with_socket once and destroys it.
//
// Everything the remote server sends is read through peer_protocol with this service's limits
// (16 MiB message and string, 4096 elements): an announced 2 GiB string fails with SIZE_LIMIT
// instead of an allocation.
//
// Credentials: the protocol sends the password in clear (there is no TLS on this service): pull
// only over a trusted network or a tunnel. The synchronizer wipes its copies of the user name and
// password (explicit_bzero) as soon as `auth` has been sent, and again on destruction; it never logs
// them, nor the socket handle, which is the transfer's only token.
//
// Errors: the constructor throws (vorn_exception S_INVALID_PARAMETER (7) for a host that is not a
// dotted IPv4 address or a port outside 1..65535; vorn_exception S_NOT_FOUND (3) for a missing
// configuration key; Thrift's TTransportException when the RPC connection cannot be opened). The
// pull returns a STATUS_ENUM and throws only vorn_exception (socket set-up, and the catalogue's own).
//
// Thread-safety: one synchronizer is used by one thread; it starts no thread and takes no lock.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "bedrock/records/status.h"
#include "bedrock/records/visibility.h"

namespace devivu::thrift {
class devivu_oplog_interfaceClient;
}

namespace vorn::graph::conf {
class vorn_conf;
}

namespace vorn::graph::memdb {

class db_manager;

class WEAVE_API remote_data_synchronizer {
 public:
  // What one message of the remote server may announce.
  static constexpr int32_t max_message_size = 16 * 1024 * 1024;
  static constexpr int32_t max_string_size = 16 * 1024 * 1024;
  static constexpr int32_t max_container_size = 4096;

  // S_OK (0) when host is a dotted IPv4 address (inet_pton) and both ports lie in 1..65535,
  // S_INVALID_PARAMETER (7) otherwise. restore_graph checks an address with it before building a
  // synchronizer: a port of 70000 would otherwise reach port 4464, and a host "1.2.3.4,5" (commas
  // pass the address parser) 255.255.255.255.
  static STATUS_ENUM check_endpoint(const std::string& host, int rpc_port, int socket_port);

  // Reads server.address, oplog.server.port, oplog.server.timeout and oplog.socket.timeout from
  // conf, builds the RPC stack and opens the RPC connection to host:rpc_port (connect time-out
  // 10 s, send and receive time-outs oplog.server.timeout seconds). user and password are copied.
  remote_data_synchronizer(std::shared_ptr<conf::vorn_conf> conf, std::string& user, std::string& password,
                           std::string host, int rpc_port, int socket_port);
  ~remote_data_synchronizer();
  remote_data_synchronizer(const remote_data_synchronizer&) = delete;
  remote_data_synchronizer& operator=(const remote_data_synchronizer&) = delete;

  // Pulls graph_name from the remote server and installs it as local_name through manager (the
  // process-wide catalogue when null). S_OK (0) when the graph is stored and active; otherwise:
  //   S_AUTHENTICATION_FAILED (29)     `auth` answered a non-zero status;
  //   S_AUTHENTICATION_FORBIDDEN (30)  `has_db_read_privilege` answered a non-zero status;
  //   S_DATABASE_DOES_NOT_EXIST (2)    the remote server reports the graph deleted (no raw
  //                                    connection is made), or the stream's deleted flag says so;
  //   S_UNKNOWN (1)                    an RPC failure (time-out, broken connection, the service's
  //                                    exception, a limit exceeded) or the handle could not be sent;
  //   the status of copy_graph_from_socket, copy_local_graph_to_storage or load_graph, the first that
  //   is not S_OK. A graph that was installed but does not load is deleted again, so that a retry
  //   under the same name is not refused.
  // Throws vorn_exception S_SERVER_TIMEOUT (23) when the raw socket cannot be made or its time-outs
  // set, vorn_exception S_UNKNOWN (1) when it cannot connect, and every vorn_exception of the
  // catalogue. The raw socket is closed on every way out. Call it once: the credentials are wiped
  // after the first `auth`, so a second pull authenticates with empty ones.
  [[nodiscard]] STATUS_ENUM pull_db_files_with_socket(const std::string& graph_name, const std::string& local_name,
                                                      db_manager* manager);

 private:
  void wipe_credentials();

  std::shared_ptr<devivu::thrift::devivu_oplog_interfaceClient> client;
  std::shared_ptr<conf::vorn_conf> conf;
  std::string server_address;
  int32_t oplog_server_port = 0;
  std::string host;
  int32_t socket_port = 0;
  int32_t rpc_port = 0;
  int32_t server_timeout = 0;
  int32_t socket_timeout = 0;
  std::string user;
  std::string password;
};

}  // namespace vorn::graph::memdb
