// The command-line record and its reader.
//
// db_config_s holds the settings given on a command line ("--config", "--addr", "--port",
// "--datapath", "--oplogpath", "--servertype", "--logpath"); the configuration lifecycle copies it
// and lets the non-empty ones override configuration keys. Plain value semantics.
#pragma once
#include <cstdint>
#include <string>

#include "bedrock/records/visibility.h"

namespace vorn::graph::config {

struct db_config_s {
  int32_t parsed = 0;      // 1 once a command line has been read
  std::string addr;        // --addr
  std::string port;        // --port
  std::string datapath;    // --datapath
  std::string oplogpath;   // --oplogpath
  std::string config;      // --config: the configuration file
  std::string servertype;  // --servertype ("REPLICASET" selects the cluster checks)
  bool log_default = true;  // false once --logpath is given
  std::string logpath;      // --logpath
  // Settings carried for the host that loads the library; the library copies them and never
  // reads them.
  int32_t host_setting_a = 1;
  int32_t host_setting_b = 0;
  bool host_flag_a = false;
  bool host_flag_b = true;
  int32_t host_setting_c = 10;
  bool host_flag_c = true;
  const char* program_name = nullptr;  // the first argument, not owned
};

class WEAVE_API db_config_parser {
 public:
  // Walks every argument (the first included): one of the seven options selects its field, any
  // other argument beginning with "-" selects nothing, and a plain argument is stored into the
  // selected field (a later one replaces it). Sets parsed to 1; always returns true.
  static bool load_config_from_cmd_line(db_config_s& config, int argc, const char** argv);
};

}  // namespace vorn::graph::config
