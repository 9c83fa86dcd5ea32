// vorn_demo: loads a configuration file through the configuration lifecycle and prints the
// resolved configuration, secrets masked.
//
//   vorn_demo --config <file> [--addr A] [--port P] [--datapath D] [--oplogpath O]
//             [--logpath L] [--servertype T]
//
// Configuration findings are log records: before logging starts they go to standard error.
#include <cstdio>
#include <filesystem>
#include <string>

#include "bedrock/conf.h"
#include "bedrock/log.h"
#include "bedrock/vorn_exception.h"
#include "graph/config/src/config_lifecycle.h"
#include "graph/config/src/config_tables.h"
#include "graph/config/src/db_config_parser.h"
#include "graph/config/src/status_tables.h"

using namespace vorn::graph;

int main(int argc, const char** argv) {
  config::db_config_s cmd;
  config::db_config_parser::load_config_from_cmd_line(cmd, argc, argv);
  if (cmd.config.empty()) {
    std::fprintf(stderr, "usage: %s --config <file> [--addr A] [--port P] [--datapath D] "
                         "[--oplogpath O] [--logpath L] [--servertype T]\n", argv[0]);
    return 2;
  }

  conf::config_lifecycle lifecycle(cmd);
  try {
    lifecycle.init();
  } catch (const vorn_exception& e) {
    std::fprintf(stderr, "cannot load %s: %s (status %d, %s)\n", cmd.config.c_str(), e.what(),
                 status_code(e.status()), status_message(e.status()).data());
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "cannot load %s: %s\n", cmd.config.c_str(), e.what());
    return 1;
  }

  const conf::vorn_conf& conf = *lifecycle.get_vorn_conf_ptr();
  std::printf("Resolved configuration from %s (secrets masked):\n\n", cmd.config.c_str());
  for (std::size_t i = 0; i < conf::PROP_COUNT; ++i) {
    auto p = conf.read_property(conf::PROP_KEY[i]);
    if (!p) continue;
    const std::string& value = p->get_value();
    bool masked = p->is_secret() && !value.empty();
    bool changed = value != p->getDefaultValue();
    std::printf("%2zu %-41s %s%s\n", i, p->get_key().c_str(), masked ? "******" : value.c_str(),
                changed && !masked ? "   (set)" : "");
  }
  std::string log_file = db_log::current_file();
  if (!log_file.empty()) log_file = std::filesystem::absolute(log_file).string();
  std::printf("\nLog file: %s\n", log_file.empty() ? "(standard error)" : log_file.c_str());
  return 0;
}
