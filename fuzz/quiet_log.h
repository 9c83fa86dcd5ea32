// The fuzz targets' logging: only fatal records, written to a log file under the temporary
// directory. Until the log is started the library prints warnings to stderr and keeps every record
// for the file, and an input that makes the library log would then both fill the fuzzer's output
// and look like a leak to the per-input leak check, whose full scan after nearly every input slows
// a run to a crawl. A target whose inputs make the library log calls this from
// LLVMFuzzerInitialize.
#pragma once
#include <filesystem>
#include <memory>
#include <string>

#include "bedrock/conf.h"
#include "bedrock/log.h"

inline void quiet_log(const std::string& target) {
  namespace conf = vorn::graph::conf;
  const std::string dir = (std::filesystem::temp_directory_path() / (target + "_log")).string();
  conf::vorn_conf::register_property_table({"db.log.path", "db.log.level"}, {dir, "6"}, {"", "1|6"}, {"", ""});
  auto c = std::make_shared<conf::vorn_conf>();
  c->load_property_define();
  vorn::graph::db_log::init(c);
}
