// The configuration keys: four parallel tables indexed by the key's position. The position is
// part of the interface: code names a key as PROP_KEY[prop_pos::db_data_path], never by a literal.
//
// Values are text; a constraint is empty (anything), "lo|hi" (inclusive integer bounds) or
// "w1|w2" (the only accepted words). Switches are "0|1".
//
// The tables are constant-initialised and exported from libweave, valid before any load-time
// initialisation runs; they never change. libweave registers them with conf::vorn_conf when it is
// loaded, so vorn_conf::load_property_define builds one property per key. Safe from any thread.
#pragma once
#include <array>
#include <cstddef>
#include <string_view>

#include "bedrock/records/visibility.h"

namespace vorn::graph::conf {

inline constexpr std::size_t PROP_COUNT = 66;

// Positions of the keys in the tables.
namespace prop_pos {
enum : std::size_t {
  zookeeper_connect = 0,
  zookeeper_timeout = 1,
  auth = 2,
  root_init_password = 3,
  slave_read_ok = 4,
  server_id = 5,
  server_election_port = 6,
  server_type = 7,
  server_port = 8,
  http_server_port = 9,
  bolt_server_port = 10,
  server_address = 11,
  server_address_ipv4 = 12,
  server_advertised_endpoint = 13,
  bolt_advertised_endpoint = 14,
  network_connection_limit = 15,
  network_prefix_prefer = 16,
  network_ssl_open = 17,
  network_server_ssl_cert = 18,
  network_server_ssl_key = 19,
  network_server_ssl_ciphers = 20,
  network_server_ssl_trust_cert = 21,
  oplog_path = 22,
  oplog_file_number = 23,
  oplog_file_logs = 24,
  oplog_server_port = 25,
  oplog_server_timeout = 26,
  oplog_socket_port = 27,
  oplog_socket_timeout = 28,
  oplog_pull_interval = 29,
  oplog_pull_once_limit = 30,
  oplog_queue_size = 31,
  oplog_clear_interval = 32,
  replication_write_concern = 33,
  replication_write_on_disk = 34,
  replication_write_wait_timeout = 35,
  replication_lag_max_ops = 36,
  replication_zookeeper_sasl_open = 37,
  replication_zookeeper_sasl_user = 38,
  replication_zookeeper_sasl_password_file = 39,
  cluster_initial_hosts = 40,
  cluster_heartbeat_interval = 41,
  cluster_election_timeout_lower_bound = 42,
  cluster_election_timeout_upper_bound = 43,
  cluster_leadership_timeout = 44,
  cluster_commit_quorum_size = 45,
  cluster_election_quorum_size = 46,
  cluster_small_auto_adjust_quorum = 47,
  cluster_client_req_timeout = 48,
  cluster_replication_factor = 49,
  gnn_home = 50,
  db_memory_global_limit = 51,
  db_memory_algorithm_limit = 52,
  db_memory_save = 53,
  db_memory_save_condition = 54,
  db_memory_save_interval = 55,
  db_memory_linear_exp_threshold = 56,
  db_memory_linear_block_size = 57,
  db_data_path = 58,
  db_data_import_maxsize = 59,
  db_data_import_col_sep = 60,
  db_log_path = 61,
  db_log_level = 62,
  db_query_timeout = 63,
  db_vxe_path = 64,
  db_name = 65,
};
}  // namespace prop_pos

// The literal spellings of the local host used in the defaults of keys 0 and 40, and of the IPv4
// loopback address (default of key 12); the lifecycle replaces both in the cluster host list.
inline constexpr std::string_view LOCAL_HOST_NAME = "localhost";
inline constexpr std::string_view LOOPBACK_IPV4 = "127.0.0.1";

// The views point at string literals: data() is NUL-terminated.
WEAVE_API extern const std::array<std::string_view, PROP_COUNT> PROP_KEY;
WEAVE_API extern const std::array<std::string_view, PROP_COUNT> PROP_DEFAULT_VALUE;
WEAVE_API extern const std::array<std::string_view, PROP_COUNT> PROP_VALUE_CONSTRAINT;
WEAVE_API extern const std::array<std::string_view, PROP_COUNT> PROP_DESC;

// Registers the four tables with conf::vorn_conf. libweave does this when it is loaded; calling it
// again is harmless (it replaces the registration with the same tables). Thread-safe.
WEAVE_API void register_property_tables();

}  // namespace vorn::graph::conf
