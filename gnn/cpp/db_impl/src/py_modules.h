// py_modules: the registry of user script modules, by module name: the script file's path and its
// modification time as text (local time, "%Y-%m-%d %H:%M:%S, %A"; empty for a file that does not
// exist). The script runner records a module here whenever it loads it from its file, and reloads a
// module only when is_module_modified reports that the file's time differs from the recorded one.
//
// At load the registry holds one entry, "example" (/tmp/devivu/gnn/example.py, recorded at
// "2022-06-10 15:28:21, Friday"). Entries are added or overwritten, never removed.
//
// Errors: get_last_time (and is_module_modified through it) throws std::filesystem::filesystem_error
// when a path's status or time cannot be read for a reason other than the path not existing;
// nothing else throws except allocation.
// Thread-safety: every operation takes the registry's own mutex, so any thread may call any of
// them at any time. Code that reads `container` directly must hold mutex() meanwhile.
#pragma once
#include "bedrock/records/visibility.h"
#include <map>
#include <mutex>
#include <string>

namespace vorn::gnn::db_impl {

inline constexpr char MODU_PATH[] = "path";
inline constexpr char MODU_TIME[] = "last_modify_time";

class WEAVE_API py_modules {
 public:
  using properties = std::map<std::string, std::string>;
  using registry = std::map<std::string, properties>;

  static registry container;
  static std::mutex& mutex();

  // A new registry holding the default entry.
  static registry create();
  // Sets the module's path and time, creating the entry when needed; returns S_OK (0).
  static int update(const std::string& name, const std::string& path, const std::string& time);
  // A copy of the module's properties; empty for a name not in the registry.
  static properties get_property(const std::string& name);
  // The recorded path / time; empty for a name not in the registry.
  static std::string get_path(const std::string& name);
  static std::string get_time(const std::string& name);
  // The file's current modification time as text; empty when the path does not exist.
  static std::string get_last_time(const std::string& path);
  // A modification time (seconds since the epoch) as text.
  static std::string format_time(long long seconds);
  static bool has_module(const std::string& name);
  // Whether the recorded time differs from the file's current time (false for a name not in the
  // registry or without properties; a missing file counts as changed unless the recorded time is
  // empty too). The registry is not changed.
  static bool is_module_modified(const std::string& name);
};

}  // namespace vorn::gnn::db_impl
