#include "graph/config/src/config_lifecycle.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "bedrock/log.h"
#include "bedrock/string_util.h"
#include "common/kernel/src/check_util.h"
#include "common/kernel/src/memory_tracker.h"
#include "common/utils/include/ip_utils.h"
#include "graph/config/src/config_parser.h"
#include "graph/config/src/config_tables.h"

namespace vorn::graph::conf {
namespace {

constexpr const char* kConfigLifecycleLog = "graph/config/src/config_lifecycle";
constexpr int kConfigModule = 0;
constexpr int kClusterModule = 13;

#define CONFIG_LOG(module) VORN_LOG(3, (module), kConfigLifecycleLog)

// Whether a file exists; not-found and undetermined status both count as absent. Other file-system
// errors throw std::filesystem::filesystem_error.
bool file_exists(const std::string& path) {
  return std::filesystem::exists(std::filesystem::status(path));
}

// A base-10 integer at the start of the text (leading blanks and a sign allowed, conversion stops
// at the first other character). False when there is no number or it leaves the 32-bit range.
bool leading_int(const std::string& text, long& out) {
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(begin, &end, 10);
  if (end == begin || errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
  out = v;
  return true;
}

}  // namespace

config_lifecycle::config_lifecycle(const config::db_config_s& config)
    : conf_ptr(std::make_shared<vorn_conf>()), conf_file_path(config.config), cmd_config(config) {
  register_property_tables();
  conf_ptr->load_property_define();
}

config_lifecycle::~config_lifecycle() = default;

void config_lifecycle::shutdown() { conf_ptr.reset(); }

void config_lifecycle::set(std::size_t pos, const std::string& value) {
  if (auto p = conf_ptr->read_property(PROP_KEY[pos])) p->set_value(value);
}

void config_lifecycle::init() {
  config_parser file("=", "#");
  file.read_file(conf_file_path);

  report_unused_lines(file);
  fill_properties(file);
  std::string address = resolve_address();
  apply_overrides();
  create_directories();
  check_ssl_files();
  check_save_condition();
  set_memory_limits();
  check_sasl_file();
  check_write_concern();
  if (string_util::equals_ignore_case(cmd_config.servertype, "REPLICASET")) check_cluster(address);
  check_initial_password();

  db_log::init(conf_ptr);
  VORN_LOG(0, kConfigModule, kConfigLifecycleLog) << "config lifecycle init, read config: " << conf_ptr->to_string();
}

// Lines of the file that set no configuration key are warned about, each with its line: a misspelt
// key would otherwise leave its key at the default without a word, and a line without "=" goes
// into the value of the entry before it (whose check would then name only that entry's key).
// Values are never shown: the line may hold a secret.
void config_lifecycle::report_unused_lines(const config_parser& file) {
  const std::string where = conf_file_path + " line ";
  for (const auto& l : file.loose_lines()) {
    const std::string fate = l.key_line == 0 ? std::string("it is ignored")
                                             : "it is read as more of the value of " + l.key + " (line " +
                                                   std::to_string(l.key_line) + ")";
    VORN_LOG(1, kConfigModule, kConfigLifecycleLog)
        << where << l.line << ": no \"" << file.get_separator() << "\" in the line; " << fate;
  }
  for (const auto& [key, value] : file.get_values()) {
    if (std::find(PROP_KEY.begin(), PROP_KEY.end(), key) != PROP_KEY.end()) continue;
    VORN_LOG(1, kConfigModule, kConfigLifecycleLog)
        << where << file.line_of(key) << ": \"" << key << "\" is not a configuration key; it is ignored";
  }
}

void config_lifecycle::fill_properties(const config_parser& file) {
  const auto& props = conf_ptr->get_properties();
  for (std::string_view key : PROP_KEY) {
    auto it = props.find(std::string(key));
    if (it == props.end()) continue;
    property& p = *it->second;
    std::string value = file.get_prop(std::string(key));
    if (value.empty()) {
      p.set_value(p.getDefaultValue());
      continue;
    }
    p.set_value(value);
    if (!p.check()) CONFIG_LOG(kConfigModule) << key << " :属性设置不合法!";
  }
}

std::string config_lifecycle::resolve_address() {
  std::string prefix = conf_ptr->read_property_as<std::string>(PROP_KEY[prop_pos::network_prefix_prefer]);
  auto server_address = conf_ptr->read_property(PROP_KEY[prop_pos::server_address]);
  if (!cmd_config.addr.empty()) {
    set(prop_pos::server_address, cmd_config.addr);
  } else if (server_address && server_address->get_value().empty()) {
    set(prop_pos::server_address, ip_utils::get_ip_addr_v2(prefix));
  }
  std::string address = conf_ptr->read_property_as_string(PROP_KEY[prop_pos::server_address]);
  if (!ip_utils::check_ip_valid(address)) {
    std::string resolved = ip_utils::get_ip_by_domain(address, prefix);
    if (resolved.empty()) {
      CONFIG_LOG(kClusterModule)
          << "props server.address config error! The domain name cannot be resolved." << address;
    }
    address = resolved;
  }
  set(prop_pos::server_address_ipv4, address);
  return address;
}

void config_lifecycle::apply_overrides() {
  const std::pair<const std::string*, std::size_t> overrides[] = {
      {&cmd_config.port, prop_pos::server_port},
      {&cmd_config.datapath, prop_pos::db_data_path},
      {&cmd_config.logpath, prop_pos::db_log_path},
      {&cmd_config.oplogpath, prop_pos::oplog_path},
  };
  for (const auto& [value, pos] : overrides) {
    if (!value->empty()) set(pos, *value);
  }
}

void config_lifecycle::create_directories() {
  const std::size_t dirs[] = {prop_pos::db_data_path, prop_pos::oplog_path, prop_pos::db_log_path,
                              prop_pos::gnn_home};
  try {
    for (std::size_t pos : dirs) {
      std::filesystem::create_directories(conf_ptr->read_property_as<std::string>(PROP_KEY[pos]));
    }
  } catch (const std::exception& e) {
    CONFIG_LOG(kConfigModule)
        << "no exist and can't be created, please check all paths in config file. error: "
        << e.what();
  }
}

void config_lifecycle::check_ssl_files() {
  if (conf_ptr->read_property_as<int>(PROP_KEY[prop_pos::network_ssl_open]) != 1) return;
  const std::size_t files[] = {prop_pos::network_server_ssl_cert, prop_pos::network_server_ssl_key,
                               prop_pos::network_server_ssl_trust_cert};
  for (std::size_t pos : files) {
    if (!file_exists(conf_ptr->read_property_as<std::string>(PROP_KEY[pos]))) {
      CONFIG_LOG(kConfigModule) << PROP_KEY[prop_pos::network_server_ssl_cert] << " or "
                                << PROP_KEY[prop_pos::network_server_ssl_key] << " or "
                                << PROP_KEY[prop_pos::network_server_ssl_trust_cert]
                                << ": 属性设置不合法!";
      return;
    }
  }
}

void config_lifecycle::check_save_condition() {
  if (conf_ptr->read_property_as<int>(PROP_KEY[prop_pos::db_memory_save]) != 1) return;
  std::string condition =
      conf_ptr->read_property_as<std::string>(PROP_KEY[prop_pos::db_memory_save_condition]);
  int interval = conf_ptr->read_property_as<int>(PROP_KEY[prop_pos::db_memory_save_interval]);
  if (condition != "0") {
    auto parts = string_util::split_str(condition, ":");
    bool valid = parts.size() == 2;
    for (const std::string& part : parts) {
      long v = 0;
      valid = valid && leading_int(part, v) && v >= -1 && v <= 65535;
    }
    if (!valid) CONFIG_LOG(kConfigModule) << PROP_KEY[prop_pos::db_memory_save_condition] << " is invalid!";
  }
  if (condition == "0" && interval == 0) {
    CONFIG_LOG(kConfigModule) << PROP_KEY[prop_pos::db_memory_save_condition] << " and "
                              << PROP_KEY[prop_pos::db_memory_save_interval]
                              << " can't both be zero!";
  }
}

void config_lifecycle::set_memory_limits() {
  int64_t global = conf_ptr->read_property_as<int>(PROP_KEY[prop_pos::db_memory_global_limit]);
  int64_t algorithm = conf_ptr->read_property_as<int>(PROP_KEY[prop_pos::db_memory_algorithm_limit]);
  if (static_cast<uint64_t>(global) < static_cast<uint64_t>(algorithm)) {
    CONFIG_LOG(kConfigModule) << PROP_KEY[prop_pos::db_memory_algorithm_limit] << " must less than "
                              << PROP_KEY[prop_pos::db_memory_global_limit] << "!";
  }
  mem_tracker::set_limits(global, algorithm);
}

void config_lifecycle::check_sasl_file() {
  if (conf_ptr->read_property_as<int>(PROP_KEY[prop_pos::replication_zookeeper_sasl_open]) == 0)
    return;
  std::size_t pos = prop_pos::replication_zookeeper_sasl_password_file;
  if (!file_exists(conf_ptr->read_property_as<std::string>(PROP_KEY[pos]))) {
    CONFIG_LOG(kConfigModule) << PROP_KEY[pos] << " must exists on local machine when zk sasl open.";
  }
}

void config_lifecycle::check_write_concern() {
  std::size_t pos = prop_pos::replication_write_concern;
  if (conf_ptr->read_property_as<int>(PROP_KEY[pos]) == 0) {
    CONFIG_LOG(kConfigModule) << PROP_KEY[pos] << " value 0 is reserved and not supported now.";
  }
}

// The cluster host list and the timing settings of a replicated server. Arithmetic is done in
// 64 bits so that values kept after a failed constraint check cannot overflow.
void config_lifecycle::check_cluster(const std::string& address) {
  auto read_int = [&](std::size_t pos) -> int64_t {
    return conf_ptr->read_property_as<int>(PROP_KEY[pos]);
  };
  std::string hosts = conf_ptr->read_property_as_string(PROP_KEY[prop_pos::cluster_initial_hosts]);
  std::string prefix = conf_ptr->read_property_as_string(PROP_KEY[prop_pos::network_prefix_prefer]);
  string_util::replaceAll(hosts, std::string(LOCAL_HOST_NAME), address);
  string_util::replaceAll(hosts, std::string(LOOPBACK_IPV4), address);

  int64_t id = read_int(prop_pos::server_id);
  int64_t oplog_port = read_int(prop_pos::oplog_server_port);
  auto entries = string_util::split_str(hosts, ",");
  bool own_id_seen = false;
  for (const std::string& entry : entries) {
    auto fields = string_util::split_str(entry, ":");
    if (fields.size() != 3) {
      CONFIG_LOG(kClusterModule) << "props cluster.initial.hosts config error! invalid value";
      if (fields.size() < 3) continue;
    }
    if (std::atoi(fields[0].c_str()) != id) continue;
    if (own_id_seen) {
      CONFIG_LOG(kClusterModule) << "props cluster.initial.hosts config error! server id is duplicated";
    }
    own_id_seen = true;
    if (std::atoi(fields[2].c_str()) != oplog_port) {
      CONFIG_LOG(kClusterModule)
          << "props cluster.initial.hosts config error! Not match with props oplog.server.port";
    }
    const char* not_match =
        "props cluster.initial.hosts config error! Not match with props server.address at current "
        "node.";
    if (ip_utils::check_ip_valid(fields[1])) {
      if (fields[1] != address) CONFIG_LOG(kClusterModule) << not_match;
    } else {
      std::string resolved = ip_utils::get_ip_by_domain(fields[1], prefix);
      if (resolved.empty()) {
        CONFIG_LOG(kClusterModule)
            << "props cluster.initial.hosts config error! The domain name cannot be resolved.";
      }
      if (resolved != address) CONFIG_LOG(kClusterModule) << not_match;
    }
  }
  set(prop_pos::cluster_initial_hosts, hosts);

  int64_t request = read_int(prop_pos::cluster_client_req_timeout);
  if (read_int(prop_pos::db_query_timeout) > request * 1000) {
    CONFIG_LOG(kClusterModule) << "props cluster.client.req.timeout must greater than db.query.timeout!";
  }
  int64_t factor = read_int(prop_pos::cluster_replication_factor);
  if (static_cast<int64_t>(entries.size()) != factor) {
    CONFIG_LOG(kClusterModule) << "props cluster.replication.factor should equal than the number of "
                                  "machines determined by cluster.initial.hosts";
  }
  if (read_int(prop_pos::cluster_commit_quorum_size) > factor ||
      read_int(prop_pos::cluster_election_quorum_size) > factor) {
    CONFIG_LOG(kClusterModule)
        << "props cluster.commit.quorum.size and cluster.election.quorum.size should not greater "
           "than the number of graph replication determined by cluster.replication.factor";
  }
  int64_t upper = read_int(prop_pos::cluster_election_timeout_upper_bound);
  int64_t lower = read_int(prop_pos::cluster_election_timeout_lower_bound);
  int64_t heartbeat = read_int(prop_pos::cluster_heartbeat_interval);
  int64_t leadership = read_int(prop_pos::cluster_leadership_timeout);
  if (upper < lower) {
    CONFIG_LOG(kClusterModule) << "props cluster.election.timeout.upper.bound should greater than "
                                  "cluster.election.timeout.lower.bound";
  }
  if (lower <= heartbeat) {
    CONFIG_LOG(kClusterModule) << "props cluster.election.timeout.lower.bound should be a multiple "
                                  "of the value of cluster.heartbeat.interval";
  }
  if (leadership <= 3 * heartbeat) {
    CONFIG_LOG(kClusterModule)
        << "props cluster.leadership.timeout must greater 3x, cluster.heartbeat.interval";
  }
  if (request * 1000 <= 20 * heartbeat) {
    CONFIG_LOG(kClusterModule)
        << "props cluster.client.req.timeout must greater 20x, cluster.heartbeat.interval";
  }
}

void config_lifecycle::check_initial_password() {
  std::size_t pos = prop_pos::root_init_password;
  if (!check_util::check_standard_string(conf_ptr->read_property_as<std::string>(PROP_KEY[pos]), 8,
                                         32)) {
    CONFIG_LOG(kConfigModule) << PROP_KEY[pos] << " invalid.";
  }
}

#undef CONFIG_LOG

}  // namespace vorn::graph::conf
