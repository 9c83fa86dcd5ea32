#include "graph/config/src/db_config_parser.h"

#include <cstring>

namespace vorn::graph::config {

bool db_config_parser::load_config_from_cmd_line(db_config_s& config, int argc, const char** argv) {
  config.program_name = (argc > 0 && argv) ? argv[0] : nullptr;
  std::string* selected = nullptr;
  for (int i = 0; argv && i < argc; ++i) {
    const char* arg = argv[i];
    if (arg == nullptr) continue;
    if (arg[0] == '-') {
      selected = nullptr;
      if (std::strcmp(arg, "--config") == 0) {
        selected = &config.config;
      } else if (std::strcmp(arg, "--addr") == 0) {
        selected = &config.addr;
      } else if (std::strcmp(arg, "--port") == 0) {
        selected = &config.port;
      } else if (std::strcmp(arg, "--datapath") == 0) {
        selected = &config.datapath;
      } else if (std::strcmp(arg, "--oplogpath") == 0) {
        selected = &config.oplogpath;
      } else if (std::strcmp(arg, "--servertype") == 0) {
        selected = &config.servertype;
      } else if (std::strcmp(arg, "--logpath") == 0) {
        selected = &config.logpath;
        config.log_default = false;
      }
    } else if (selected) {
      *selected = arg;
    }
  }
  config.parsed = 1;
  return true;
}

}  // namespace vorn::graph::config
