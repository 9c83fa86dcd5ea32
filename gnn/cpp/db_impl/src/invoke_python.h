// The embedded Python runner: a host process starts one interpreter (init_python, through
// gnn_lifecycle::start), runs user training scripts from the script directory `gnn_home` from any of
// its threads (run), and takes the interpreter down (finalize_python, gnn_lifecycle::stop).
//
// A script is gnn_home/<name>.py defining a callable "main(handle, task, s1, s2, s3)" that returns a
// str; the handle is the host's opaque pointer as a Python integer. Scripts are handled as
// untrusted input:
//   - the name, after one ".py" ending is removed, must match ^[A-Za-z_][A-Za-z0-9_]{0,127}$;
//   - before each run the directory and the file are checked with lstat: a symbolic link, an owner
//     other than the effective user, or write permission for group or others refuses the run;
//   - the module is loaded from that very file (opened without following links and checked again
//     on the open descriptor), compiled from its bytes and executed as a module of a private name
//     ("_vorn_gnn_<name>"), never looked up through sys.path: "os" means gnn_home/os.py and nothing
//     else. No Python source is ever built from data;
//   - gnn_home is added to sys.path once (so a script can import its own helpers), as a str
//     decoded with the file-system encoding.
// A module is loaded on its first run in the process and loaded afresh only when the registry
// (py_modules) reports that its file changed, or gnn_home moved, and no other run of it is in
// progress; each load records the file's path and time in the registry.
//
// Results of run and case_train_gnn (STATUS_ENUM values):
//   0   "main" was called and returned a str (result holds its text)
//   3   the module cannot be loaded or reloaded (missing file, syntax error, raising top level), or
//       has no callable "main"; result untouched
//   7   a script name outside the pattern, or a string for "main" that is not valid UTF-8; nothing
//       is loaded
//   14  "Unsafe operation.": the directory or file failed the checks above; nothing runs
//   63  "main" raised or returned something other than a str (type, message and traceback logged
//       at level 2, the Python error cleared, result empty), or an internal failure
//   67  case_train_gnn while an interpreter is already running
//   71  run before start or after stop
// Every failure is logged (module 10).
//
// Thread-safety: run may be called from any number of threads at once between start and stop;
// each run holds the interpreter lock except while Python code lets it go. init_python and
// finalize_python are serialised with each other and with case_train_gnn; finalize_python waits
// for the runs in flight. case_train_gnn brings up and takes down an interpreter of its own, so it
// refuses to run while the lifecycle's interpreter is up.
#pragma once
#include "bedrock/records/visibility.h"
#include <string>

// The script directory; "/tmp/devivu/gnn" until the host (or gnn_lifecycle::init with a
// configuration) sets it. Read afresh by every run.
extern WEAVE_API std::string gnn_home;

namespace vorn::gnn::db_impl {

class WEAVE_API invoke_python {
 public:
  // 0 when the interpreter is up (also when it already was, through this runner), 1 when it could
  // not be started. The calling thread gives up the interpreter lock before returning.
  static int init_python();
  // Waits for the runs in flight, then finalises the interpreter; always 0.
  static int finalize_python();
  static bool started();

  static int run(void* handle, const std::string& task_name, const std::string& script_name, const std::string& s1,
                 const std::string& s2, const std::string& s3, std::string& result);

  // A training run in an interpreter of its own: gnn_home-style checks on directory/<module>.py,
  // "main(handle)" called once; progress on the standard output.
  static int case_train_gnn(void* handle, const std::string& directory, const std::string& module_name);

  // The module name of a script name (one ".py" ending removed); false when it is outside the
  // pattern.
  static bool module_name_of(const std::string& script_name, std::string& module);
};

}  // namespace vorn::gnn::db_impl
