#include "gnn/cpp/db_impl/src/py_modules.h"

#include <chrono>
#include <ctime>
#include <filesystem>
#include <iomanip>
#include <sstream>

namespace vorn::gnn::db_impl {

namespace fs = std::filesystem;

py_modules::registry py_modules::container = py_modules::create();

std::mutex& py_modules::mutex() {
  static std::mutex m;
  return m;
}

py_modules::registry py_modules::create() {
  return {{"example", {{MODU_PATH, "/tmp/devivu/gnn/example.py"}, {MODU_TIME, "2022-06-10 15:28:21, Friday"}}}};
}

int py_modules::update(const std::string& name, const std::string& path, const std::string& time) {
  std::lock_guard lock(mutex());
  properties& p = container[name];
  p[MODU_PATH] = path;
  p[MODU_TIME] = time;
  return 0;
}

py_modules::properties py_modules::get_property(const std::string& name) {
  std::lock_guard lock(mutex());
  const auto it = container.find(name);
  return it == container.end() ? properties{} : it->second;
}

std::string py_modules::get_path(const std::string& name) {
  const properties p = get_property(name);
  const auto it = p.find(MODU_PATH);
  return it == p.end() ? std::string{} : it->second;
}

std::string py_modules::get_time(const std::string& name) {
  const properties p = get_property(name);
  const auto it = p.find(MODU_TIME);
  return it == p.end() ? std::string{} : it->second;
}

bool py_modules::has_module(const std::string& name) {
  std::lock_guard lock(mutex());
  return container.count(name) != 0;
}

std::string py_modules::format_time(long long seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm local{};
  localtime_r(&t, &local);
  std::ostringstream out;
  out << std::put_time(&local, "%Y-%m-%d %H:%M:%S, %A");
  return out.str();
}

std::string py_modules::get_last_time(const std::string& path) {
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  if (st.type() == fs::file_type::not_found || (ec && ec == std::errc::no_such_file_or_directory)) return {};
  if (ec) throw fs::filesystem_error("cannot read the status of a script file", path, ec);
  const auto written = fs::last_write_time(path);  // throws filesystem_error
  const auto sys = std::chrono::file_clock::to_sys(written);
  return format_time(std::chrono::duration_cast<std::chrono::seconds>(sys.time_since_epoch()).count());
}

bool py_modules::is_module_modified(const std::string& name) {
  const properties p = get_property(name);
  if (p.empty()) return false;
  const auto path = p.find(MODU_PATH);
  const auto time = p.find(MODU_TIME);
  const std::string recorded = time == p.end() ? std::string{} : time->second;
  return get_last_time(path == p.end() ? std::string{} : path->second) != recorded;
}

}  // namespace vorn::gnn::db_impl
