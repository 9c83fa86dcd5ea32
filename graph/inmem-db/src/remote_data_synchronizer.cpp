#include "graph/inmem-db/src/remote_data_synchronizer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <limits>

#include <thrift/transport/TBufferTransports.h>
#include <thrift/transport/TSocket.h>

#include "bedrock/conf.h"
#include "bedrock/log.h"
#include "bedrock/vorn_exception.h"
#include "graph/config/src/config_tables.h"
#include "graph/config/src/status_tables.h"
#include "common/utils/include/socket_util.h"
#include "graph/inmem-db/src/db_manager.h"
#include "graph/inmem-db/src/graph_copy.h"
#include "rpc/devivu_oplog_interface.h"
#include "rpc/peer_protocol.h"

namespace vorn::graph::memdb {

namespace {

namespace t = ::devivu::thrift;
namespace transport = apache::thrift::transport;

constexpr const char* kRemoteDataSynchronizerLog = "graph/inmem-db/src/remote_data_synchronizer";
constexpr int kModule = 3;
constexpr int kHandleModule = 8;
constexpr int kConnectTimeoutMs = 10000;

bool parse_ipv4(const std::string& host, in_addr& out) { return ::inet_pton(AF_INET, host.c_str(), &out) == 1; }

bool valid_port(int port) { return port >= 1 && port <= 65535; }

// Seconds as Thrift's millisecond time-out, without overflowing an int.
int seconds_to_ms(int32_t seconds) {
  const int64_t ms = static_cast<int64_t>(seconds) * 1000;
  return static_cast<int>(std::clamp<int64_t>(ms, 0, std::numeric_limits<int>::max()));
}

// The raw connection's descriptor, shut down and closed on every way out of the pull.
class raw_socket {
 public:
  raw_socket() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {}
  ~raw_socket() {
    if (fd_ >= 0) {
      ::shutdown(fd_, SHUT_RDWR);
      ::close(fd_);
    }
  }
  raw_socket(const raw_socket&) = delete;
  raw_socket& operator=(const raw_socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

STATUS_ENUM remote_data_synchronizer::check_endpoint(const std::string& host, int rpc_port, int socket_port) {
  in_addr addr{};
  if (!parse_ipv4(host, addr) || !valid_port(rpc_port) || !valid_port(socket_port)) return S_INVALID_PARAMETER;
  return S_OK;
}

remote_data_synchronizer::remote_data_synchronizer(std::shared_ptr<conf::vorn_conf> conf_in, std::string& user_in,
                                                   std::string& password_in, std::string host_in, int rpc_port_in,
                                                   int socket_port_in)
    : conf(std::move(conf_in)),
      host(std::move(host_in)),
      socket_port(socket_port_in),
      rpc_port(rpc_port_in),
      user(user_in),
      password(password_in) {
  try {
    if (check_endpoint(host, rpc_port, socket_port) != S_OK) {
      throw_exception(vorn_exception(S_INVALID_PARAMETER, "invalid remote endpoint: " + host + ":" +
                                                              std::to_string(rpc_port) + ":" +
                                                              std::to_string(socket_port)));
    }
    using conf::PROP_KEY;
    namespace pos = conf::prop_pos;
    server_timeout = conf->read_property_as<int>(PROP_KEY[pos::oplog_server_timeout]);
    socket_timeout = conf->read_property_as<int>(PROP_KEY[pos::oplog_socket_timeout]);
    oplog_server_port = conf->read_property_as<int>(PROP_KEY[pos::oplog_server_port]);
    server_address = conf->read_property_as<std::string>(PROP_KEY[pos::server_address]);

    rpc::peer_limits limits;
    limits.max_message_size = max_message_size;
    limits.max_string_size = max_string_size;
    limits.max_container_size = max_container_size;
    auto socket = std::make_shared<transport::TSocket>(host, rpc_port, rpc::peer_configuration(limits));
    socket->setConnTimeout(kConnectTimeoutMs);
    socket->setSendTimeout(seconds_to_ms(server_timeout));
    socket->setRecvTimeout(seconds_to_ms(server_timeout));
    std::shared_ptr<transport::TTransport> buffered =
        std::make_shared<transport::TBufferedTransport>(socket, rpc::peer_configuration(limits));
    std::shared_ptr<apache::thrift::protocol::TProtocol> protocol = rpc::peer_protocol(buffered, limits);
    client = std::make_shared<t::devivu_oplog_interfaceClient>(protocol);
    buffered->open();
  } catch (...) {
    wipe_credentials();
    throw;
  }
}

remote_data_synchronizer::~remote_data_synchronizer() { wipe_credentials(); }

void remote_data_synchronizer::wipe_credentials() {
  ::explicit_bzero(user.data(), user.size());
  ::explicit_bzero(password.data(), password.size());
  user.clear();
  password.clear();
}

STATUS_ENUM remote_data_synchronizer::pull_db_files_with_socket(const std::string& graph_name,
                                                                const std::string& local_name, db_manager* manager) {
  try {
    t::oplog_result oplog;
    t::inner_response answer;
    t::invoke_info info;
    info.ip_addr = server_address;
    info.port = oplog_server_port;
    info.resync = true;

    // Sent once: the copies are wiped whatever the answer, so they live no longer than the call.
    try {
      client->auth(answer, user, password);
    } catch (...) {
      wipe_credentials();
      throw;
    }
    wipe_credentials();
    if (answer.status != STATUS_CODE[S_OK]) {
      VORN_LOG(2, kModule, kRemoteDataSynchronizerLog) << "invoke auth failed.";
      return S_AUTHENTICATION_FAILED;
    }
    client->has_db_read_privilege(answer, graph_name);
    if (answer.status != STATUS_CODE[S_OK]) {
      VORN_LOG(2, kModule, kRemoteDataSynchronizerLog) << "invoke has_db_read_privilege failed.";
      return S_AUTHENTICATION_FORBIDDEN;
    }
    client->get_more_with_resync(oplog, info, graph_name, 0);
    if (oplog.is_deleted) return S_DATABASE_DOES_NOT_EXIST;

    const std::string endpoint = host + ":" + std::to_string(socket_port);
    raw_socket raw;
    const timeval tv{socket_timeout, 0};
    if (raw.fd() < 0 || ::setsockopt(raw.fd(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv)) != 0 ||
        ::setsockopt(raw.fd(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv)) != 0) {
      throw_exception(vorn_exception(S_SERVER_TIMEOUT, "can't set socket option: " + endpoint));
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(socket_port));
    // The constructor accepted host, so it parses.
    parse_ipv4(host, addr.sin_addr);
    if (::connect(raw.fd(), reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) {
      throw_exception(vorn_exception(S_UNKNOWN, "can't connect socket: " + endpoint));
    }
    // The handle's low 16 bits, least significant byte first; what higher bits mean is the remote
    // server's business.
    const auto handle = static_cast<uint32_t>(oplog.socket_handler);
    const unsigned char handle_bytes[2] = {static_cast<unsigned char>(handle & 0xff),
                                           static_cast<unsigned char>((handle >> 8) & 0xff)};
    if (!socket_util::send_all(raw.fd(), handle_bytes, sizeof(handle_bytes))) {
      VORN_LOG(2, kHandleModule, kRemoteDataSynchronizerLog) << "write handler fd error, name = " << graph_name;
      return S_UNKNOWN;
    }
    VORN_LOG(1, kModule, kRemoteDataSynchronizerLog) << "invoke copy_graph_form_socket. s_fd = " << raw.fd();
    // The handle is the transfer's only token: that it arrived is logged, never its value.
    VORN_LOG(1, kModule, kRemoteDataSynchronizerLog) << "invoke copy_graph_form_socket. socket_handler received";

    if (manager == nullptr) manager = db_manager::get_instance();
    uint64_t log_id = 0;
    uint64_t instance_id = 0;
    std::filesystem::path staging;
    const STATUS_ENUM received = manager->copy_graph_from_socket(local_name, raw.fd(), log_id, instance_id, staging);
    if (received != S_OK) {
      VORN_LOG(1, kModule, kRemoteDataSynchronizerLog)
          << "invoke copy_graph_form_socket exception, " << graph_name << " -> " << local_name;
      return received;
    }
    if (const STATUS_ENUM stored = manager->copy_local_graph_to_storage(local_name, staging); stored != S_OK) {
      VORN_LOG(2, kModule, kRemoteDataSynchronizerLog) << "copy_local_graph_to_storage failed, " << graph_name << " -> "
                                                       << local_name << ", status " << STATUS_CODE[stored];
      std::error_code ec;
      std::filesystem::remove_all(staging, ec);  // best effort: nothing received may stay staged
      release_staging_dir(staging);
      return stored;
    }
    const STATUS_ENUM loaded = manager->load_graph(local_name, true, true);
    if (loaded != S_OK) {
      // A stored graph that does not load would make every retry under this name fail with
      // S_ALREADY_EXIST (5): take it out again and report the load's status.
      const STATUS_ENUM dropped = manager->delete_graph(local_name, true);
      VORN_LOG(2, kModule, kRemoteDataSynchronizerLog)
          << "load_graph failed after the pull, " << graph_name << " -> " << local_name << ", status "
          << STATUS_CODE[loaded] << "; removed it again, status " << STATUS_CODE[dropped];
    }
    return loaded;
  } catch (const std::exception& e) {
    VORN_LOG(2, kModule, kRemoteDataSynchronizerLog)
        << "pull_db_files_with_socket_standalone, " << graph_name << " -> " << local_name << " exception: " << e.what();
    return S_UNKNOWN;
  }
}

}  // namespace vorn::graph::memdb
