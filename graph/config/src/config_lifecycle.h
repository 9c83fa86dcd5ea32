// config_lifecycle: turns a configuration file and a command-line record into the configuration
// object everyone reads.
//
// init() reads the file, gives every key its file value or its default, checks the values,
// resolves the node's own address, applies the command-line overrides, creates the working
// directories, sets the allocation limit, checks the snapshot, memory, SASL, write-concern, cluster
// and initial-password settings, then starts logging and logs the whole configuration (secrets
// masked). Every check only reports (a level-3 log record) and goes on; init refuses nothing. A
// key that is no configuration key, and a line without "=", get a warning (level 1) naming the
// line. It throws only when the file cannot be read (vorn_exception 3, also for a path that is a
// directory; nothing changed, logging not started) or when a file-status query fails for a reason
// other than absence (the standard exception).
//
// Thread-safety: init runs on one thread and must not run concurrently with itself; the
// configuration object may be read from any thread once init has returned.
#pragma once
#include <memory>
#include <string>

#include "bedrock/conf.h"
#include "bedrock/lifecycle.h"
#include "bedrock/records/visibility.h"
#include "graph/config/src/db_config_parser.h"

namespace vorn::graph::conf {

class config_parser;

class WEAVE_API config_lifecycle : public kernel::lifecycle {
 public:
  // Copies the record and creates the configuration object with every key at its default.
  explicit config_lifecycle(const config::db_config_s& config);
  ~config_lifecycle() override;

  void init() override;
  void start() override {}
  void stop() override {}
  // Releases this object's share of the configuration object.
  void shutdown() override;

  const std::shared_ptr<vorn_conf>& get_vorn_conf_ptr() const { return conf_ptr; }

 private:
  void report_unused_lines(const config_parser& file);
  void fill_properties(const config_parser& file);
  std::string resolve_address();
  void apply_overrides();
  void create_directories();
  void check_ssl_files();
  void check_save_condition();
  void set_memory_limits();
  void check_sasl_file();
  void check_write_concern();
  void check_cluster(const std::string& address);
  void check_initial_password();
  void set(std::size_t pos, const std::string& value);

  std::shared_ptr<vorn_conf> conf_ptr;
  std::string conf_file_path;
  config::db_config_s cmd_config;
};

}  // namespace vorn::graph::conf
