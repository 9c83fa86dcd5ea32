#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "gnn/cpp/db_impl/src/invoke_python.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "bedrock/log.h"
#include "bedrock/records/status.h"
#include "gnn/cpp/db_impl/src/py_modules.h"

std::string gnn_home = "/tmp/devivu/gnn";

namespace vorn::gnn::db_impl {

using namespace vorn::graph;

namespace {

constexpr int kModule = 10;
constexpr const char* kSource = "gnn/cpp/db_impl/src/invoke_python";
constexpr const char* kPrivatePrefix = "_vorn_gnn_";

std::mutex g_lifecycle;                // init, finalize and stand-alone training runs
std::atomic<bool> g_started{false};    // the lifecycle's interpreter is up
std::atomic<int> g_active{0};          // runs between their start check and their end

// Loaded script modules by module name. Touched only under the interpreter lock, and never across
// a call that may run Python code (which may let the lock go).
struct script_entry {
  PyObject* module = nullptr;  // strong reference
  std::string path;            // the file it was loaded from
  int running = 0;             // runs of it in progress
};
std::map<std::string, script_entry> g_scripts;

struct active_run {
  active_run() { g_active.fetch_add(1); }
  ~active_run() { g_active.fetch_sub(1); }
};

struct gil {
  PyGILState_STATE state = PyGILState_Ensure();
  ~gil() { PyGILState_Release(state); }
};

// Owned reference, released at scope end.
struct ref {
  PyObject* p = nullptr;
  explicit ref(PyObject* o = nullptr) : p(o) {}
  ~ref() { Py_XDECREF(p); }
  ref(const ref&) = delete;
  ref& operator=(const ref&) = delete;
  PyObject* get() const { return p; }
  explicit operator bool() const { return p != nullptr; }
};

std::string thread_tag() {
  std::ostringstream s;
  s << reinterpret_cast<void*>(pthread_self()) << " | process : " << ::getpid();
  return s.str();
}

// The pending Python error as "Type: message" and its traceback; clears it.
std::string take_python_error() {
  PyObject *type = nullptr, *value = nullptr, *tb = nullptr;
  PyErr_Fetch(&type, &value, &tb);
  if (!type) return "no Python error set";
  PyErr_NormalizeException(&type, &value, &tb);
  if (value && tb) PyException_SetTraceback(value, tb);
  std::string text;
  ref mod(PyImport_ImportModule("traceback"));
  if (mod) {
    ref lines(PyObject_CallMethod(mod.get(), "format_exception", "OOO", type, value ? value : Py_None,
                                  tb ? tb : Py_None));
    ref sep(PyUnicode_FromString(""));
    ref joined(lines && sep ? PyUnicode_Join(sep.get(), lines.get()) : nullptr);
    const char* utf8 = joined ? PyUnicode_AsUTF8(joined.get()) : nullptr;
    if (utf8) text = utf8;
  }
  if (text.empty()) {
    ref str(value ? PyObject_Str(value) : nullptr);
    const char* utf8 = str ? PyUnicode_AsUTF8(str.get()) : nullptr;
    text = std::string(reinterpret_cast<PyTypeObject*>(type)->tp_name) + ": " + (utf8 ? utf8 : "?");
  }
  PyErr_Clear();
  Py_XDECREF(type);
  Py_XDECREF(value);
  Py_XDECREF(tb);
  return text;
}

// Adds dir to sys.path unless it is there already.
void add_to_sys_path(const std::string& dir) {
  PyObject* path = PySys_GetObject("path");  // borrowed
  ref entry(PyUnicode_DecodeFSDefaultAndSize(dir.data(), static_cast<Py_ssize_t>(dir.size())));
  if (!path || !PyList_Check(path) || !entry) {
    VORN_LOG(2, kModule, kSource) << "cannot add the script directory to sys.path: " << take_python_error();
    return;
  }
  const int present = PySequence_Contains(path, entry.get());
  if (present == 0 && PyList_Append(path, entry.get()) == 0) return;
  if (present < 0 || PyErr_Occurred())
    VORN_LOG(2, kModule, kSource) << "cannot add the script directory to sys.path: " << take_python_error();
}

// Why a directory or file may not be run from (empty when it may).
std::string unsafe_reason(const struct stat& st, bool want_dir) {
  if (S_ISLNK(st.st_mode)) return "is a symbolic link";
  if (want_dir ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode))
    return want_dir ? "is not a directory" : "is not a regular file";
  if (st.st_uid != ::geteuid())
    return "is owned by uid " + std::to_string(st.st_uid) + ", not by the effective uid " + std::to_string(::geteuid());
  if (st.st_mode & (S_IWGRP | S_IWOTH)) return "is writable by group or others";
  return {};
}

// lstat checks of the directory and the script file: S_OK, S_NOT_FOUND (3) when either is missing
// or unreadable, S_UNSAFE_OPERATION (14).
STATUS_ENUM check_script_paths(const std::string& dir, const std::string& path, std::string& why) {
  struct stat st {};
  for (const auto& [p, is_dir] : {std::pair<const std::string&, bool>{dir, true}, {path, false}}) {
    if (::lstat(p.c_str(), &st) != 0) {
      why = p + ": " + std::strerror(errno);
      return S_NOT_FOUND;
    }
    std::string r = unsafe_reason(st, is_dir);
    if (!r.empty()) {
      why = p + " " + r;
      return S_UNSAFE_OPERATION;
    }
  }
  return S_OK;
}

// The script's bytes, read from a descriptor opened without following links and checked again.
STATUS_ENUM read_script(const std::string& path, std::string& source, std::string& mtime, std::string& why) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    why = path + ": " + std::strerror(errno);
    return errno == ELOOP ? S_UNSAFE_OPERATION : S_NOT_FOUND;
  }
  struct stat st {};
  STATUS_ENUM s = S_OK;
  if (::fstat(fd, &st) != 0) {
    why = path + ": " + std::strerror(errno);
    s = S_NOT_FOUND;
  } else if (std::string r = unsafe_reason(st, false); !r.empty()) {
    why = path + " " + r;
    s = S_UNSAFE_OPERATION;
  } else {
    source.clear();
    char buf[65536];
    for (;;) {
      const ssize_t got = ::read(fd, buf, sizeof buf);
      if (got > 0) source.append(buf, static_cast<size_t>(got));
      else if (got == 0) break;
      else if (errno != EINTR) {
        why = path + ": " + std::strerror(errno);
        s = S_NOT_FOUND;
        break;
      }
    }
    mtime = py_modules::format_time(static_cast<long long>(st.st_mtim.tv_sec));
  }
  ::close(fd);
  return s;
}

// Compiles source as the module of the private name and executes it; the new module, or null with
// the Python error set. sys.modules holds the module under the private name while it runs and
// after (so that its classes can find their module); a failed load puts the previous one back.
PyObject* exec_module(const std::string& module, const std::string& path, const std::string& source) {
  const std::string private_name = kPrivatePrefix + module;
  if (source.find('\0') != std::string::npos) {
    PyErr_SetString(PyExc_ValueError, "script source holds a NUL byte");
    return nullptr;
  }
  ref code(Py_CompileStringExFlags(source.c_str(), path.c_str(), Py_file_input, nullptr, -1));
  if (!code) return nullptr;
  ref mod(PyModule_New(private_name.c_str()));
  if (!mod) return nullptr;
  PyObject* dict = PyModule_GetDict(mod.get());  // borrowed
  ref file(PyUnicode_DecodeFSDefaultAndSize(path.data(), static_cast<Py_ssize_t>(path.size())));
  if (!file || PyDict_SetItemString(dict, "__file__", file.get()) != 0 ||
      PyDict_SetItemString(dict, "__builtins__", PyEval_GetBuiltins()) != 0)
    return nullptr;
  PyObject* modules = PyImport_GetModuleDict();  // borrowed
  PyObject* previous = PyDict_GetItemString(modules, private_name.c_str());  // borrowed
  Py_XINCREF(previous);
  ref keep_previous(previous);
  if (PyDict_SetItemString(modules, private_name.c_str(), mod.get()) != 0) return nullptr;
  ref result(PyEval_EvalCode(code.get(), dict, dict));
  if (!result) {
    PyObject *t, *v, *tb;
    PyErr_Fetch(&t, &v, &tb);  // the script's error survives the clean-up below
    if (previous) PyDict_SetItemString(modules, private_name.c_str(), previous);
    else PyDict_DelItemString(modules, private_name.c_str());
    PyErr_Clear();
    PyErr_Restore(t, v, tb);
    return nullptr;
  }
  PyObject* out = mod.p;
  mod.p = nullptr;
  return out;
}

// Calls fn(args) and reads a str result into text: S_OK, or S_INTERNAL_SERVER_ERROR with the
// failure described in why (the Python error cleared).
STATUS_ENUM call_main(PyObject* fn, PyObject* args, std::string& text, std::string& why) {
  ref out(PyObject_CallObject(fn, args));
  if (!out) {
    why = "main raised: " + take_python_error();
    return S_INTERNAL_SERVER_ERROR;
  }
  if (!PyUnicode_Check(out.get())) {
    why = std::string("main returned ") + Py_TYPE(out.get())->tp_name + ", not a str";
    return S_INTERNAL_SERVER_ERROR;
  }
  Py_ssize_t size = 0;
  const char* utf8 = PyUnicode_AsUTF8AndSize(out.get(), &size);
  if (!utf8) {
    why = "main returned a str that is not valid UTF-8: " + take_python_error();
    return S_INTERNAL_SERVER_ERROR;
  }
  text.assign(utf8, static_cast<size_t>(size));
  return S_OK;
}

// The callable "main" of a module (new reference), or null.
PyObject* main_of(PyObject* module, const char*& missing) {
  PyObject* dict = PyModule_GetDict(module);  // borrowed
  if (!dict) {
    missing = "Can't find dict in python file!";
    return nullptr;
  }
  PyObject* fn = PyDict_GetItemString(dict, "main");  // borrowed
  if (!fn || !PyCallable_Check(fn)) {
    missing = "Can't find function!";
    return nullptr;
  }
  Py_INCREF(fn);
  return fn;
}

}  // namespace

bool invoke_python::module_name_of(const std::string& script_name, std::string& module) {
  std::string m = script_name;
  if (m.size() >= 3 && m.compare(m.size() - 3, 3, ".py") == 0) m.resize(m.size() - 3);
  if (m.empty() || m.size() > 128) return false;
  const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  if (!letter(m[0])) return false;
  for (char c : m)
    if (!letter(c) && !(c >= '0' && c <= '9')) return false;
  module = std::move(m);
  return true;
}

bool invoke_python::started() { return g_started.load(); }

int invoke_python::init_python() {
  VORN_LOG(0, kModule, kSource) << "Python inited in thread : " << thread_tag();
  std::lock_guard lock(g_lifecycle);
  if (g_started.load()) return 0;
  if (Py_IsInitialized()) {
    VORN_LOG(2, kModule, kSource) << "Python init failed! An interpreter this runner did not start is running.";
    return 1;
  }
  // No signal handlers: the host keeps its own.
  Py_InitializeEx(0);
  if (!Py_IsInitialized()) {
    VORN_LOG(2, kModule, kSource) << "Python init failed!";
    return 1;
  }
  PyEval_SaveThread();
  g_started.store(true);
  return 0;
}

int invoke_python::finalize_python() {
  std::lock_guard lock(g_lifecycle);
  if (!g_started.load()) return 0;
  g_started.store(false);
  while (g_active.load() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  PyGILState_Ensure();  // finalising ends the interpreter and its lock state with it
  for (auto& [name, e] : g_scripts) Py_CLEAR(e.module);
  g_scripts.clear();
  Py_FinalizeEx();
  return 0;
}

int invoke_python::run(void* handle, const std::string& task_name, const std::string& script_name,
                       const std::string& s1, const std::string& s2, const std::string& s3, std::string& result) {
  VORN_LOG(0, kModule, kSource) << "Python invoked in thread : " << thread_tag();
  active_run in_flight;
  if (!g_started.load()) {
    VORN_LOG(2, kModule, kSource) << "Python " << task_name << ": the interpreter is not started";
    return S_UNINITIALIZED;
  }
  std::string module;
  if (!module_name_of(script_name, module)) {
    VORN_LOG(2, kModule, kSource) << "Python " << task_name << ": script name refused: " << script_name;
    return S_INVALID_PARAMETER;
  }
  try {
    const std::string dir = gnn_home;
    const std::string path = dir + "/" + module + ".py";
    std::string why;
    if (STATUS_ENUM s = check_script_paths(dir, path, why)) {
      if (s == S_UNSAFE_OPERATION) {
        VORN_LOG(2, kModule, kSource) << "Unsafe operation. Script not run: " << why;
        return S_UNSAFE_OPERATION;
      }
      VORN_LOG(2, kModule, kSource) << "Load python file failed! " << why;
      return S_NOT_FOUND;
    }

    gil lock;
    VORN_LOG(0, kModule, kSource) << "Python " << task_name << " start ...";
    VORN_LOG(0, kModule, kSource) << "gnn.home = " << dir;
    add_to_sys_path(dir);

    // The arguments first: a string that is not UTF-8 refuses the run before any script code runs.
    ref handle_obj(PyLong_FromVoidPtr(handle));
    ref args(handle_obj ? Py_BuildValue("(Os#s#s#s#)", handle_obj.get(), task_name.data(),
                                        static_cast<Py_ssize_t>(task_name.size()), s1.data(),
                                        static_cast<Py_ssize_t>(s1.size()), s2.data(),
                                        static_cast<Py_ssize_t>(s2.size()), s3.data(),
                                        static_cast<Py_ssize_t>(s3.size()))
                        : nullptr);
    if (!args) {
      const bool bad_text = PyErr_ExceptionMatches(PyExc_UnicodeDecodeError);
      VORN_LOG(2, kModule, kSource) << "Python " << task_name << ": arguments refused: " << take_python_error();
      return bad_text ? S_INVALID_PARAMETER : S_INTERNAL_SERVER_ERROR;
    }

    // Load or reload decision and the run count, with no Python code in between.
    script_entry& entry = g_scripts[module];
    const bool others_running = entry.running > 0;
    const bool first = entry.module == nullptr;
    const bool changed = !first && (entry.path != path || py_modules::is_module_modified(module));
    ++entry.running;
    struct leave {
      script_entry& e;
      ~leave() { --e.running; }
    } done{entry};
    if (first || (changed && !others_running)) {
      std::string source, mtime;
      if (STATUS_ENUM s = read_script(path, source, mtime, why)) {
        VORN_LOG(2, kModule, kSource) << (s == S_UNSAFE_OPERATION ? "Unsafe operation. Script not run: "
                                                                  : "Load python file failed! ")
                                      << why;
        return s == S_UNSAFE_OPERATION ? S_UNSAFE_OPERATION : S_NOT_FOUND;
      }
      PyObject* loaded = exec_module(module, path, source);
      if (!loaded) {
        VORN_LOG(2, kModule, kSource) << (first ? "Load python file failed!\n" : "Reload python file failed!\n")
                                      << take_python_error();
        return S_NOT_FOUND;
      }
      PyObject* old = entry.module;
      entry.module = loaded;
      entry.path = path;
      (void)py_modules::update(module, path, mtime);  // always 0
      VORN_LOG(0, kModule, kSource) << path << " --- last_modify_time : " << mtime;
      Py_XDECREF(old);
    }
    ref mod(entry.module);
    Py_INCREF(mod.get());

    const char* missing = nullptr;
    ref fn(main_of(mod.get(), missing));
    if (!fn) {
      VORN_LOG(2, kModule, kSource) << missing;
      return S_NOT_FOUND;
    }
    std::string text;
    if (STATUS_ENUM s = call_main(fn.get(), args.get(), text, why)) {
      result.clear();
      VORN_LOG(2, kModule, kSource) << "Python " << task_name << " failed: " << why;
      return s;
    }
    result = std::move(text);
    VORN_LOG(0, kModule, kSource) << "C++ get result: " << result;
    VORN_LOG(0, kModule, kSource) << "Python " << task_name << " completed.";
    return S_OK;
  } catch (const std::exception& e) {
    VORN_LOG(2, kModule, kSource) << "==== Python run failed. ====\n" << e.what();
    return S_INTERNAL_SERVER_ERROR;
  }
}

int invoke_python::case_train_gnn(void* handle, const std::string& directory, const std::string& module_name) {
  std::string module;
  if (!module_name_of(module_name, module)) {
    std::cout << "Invalid script name: " << module_name << std::endl;
    return S_INVALID_PARAMETER;
  }
  std::lock_guard lock(g_lifecycle);
  if (g_started.load() || Py_IsInitialized()) {
    std::cout << "An interpreter is already running in this process." << std::endl;
    return S_IN_USE;
  }
  const std::string path = directory + "/" + module + ".py";
  std::string why;
  if (STATUS_ENUM s = check_script_paths(directory, path, why)) {
    std::cout << (s == S_UNSAFE_OPERATION ? "Unsafe operation. " : "Load python file failed! ") << why << std::endl;
    VORN_LOG(2, kModule, kSource) << "training script refused: " << why;
    return s;
  }
  Py_InitializeEx(0);
  if (!Py_IsInitialized()) {
    std::cout << "Python init failed!" << std::flush;
    return S_INTERNAL_SERVER_ERROR;
  }
  STATUS_ENUM status = S_OK;
  {
    add_to_sys_path(directory);
    std::cout << "==== Python start training ... ====" << std::endl;
    std::string source, mtime;
    PyObject* loaded = nullptr;
    if (STATUS_ENUM s = read_script(path, source, mtime, why)) {
      std::cout << "Load python file failed! " << why << std::endl;
      status = s;
    } else if (!(loaded = exec_module(module, path, source))) {
      std::cout << "Load python file failed!\n" << take_python_error() << std::flush;
      status = S_NOT_FOUND;
    }
    ref mod(loaded);
    const char* missing = nullptr;
    ref fn(mod ? main_of(mod.get(), missing) : nullptr);
    if (mod && !fn) {
      std::cout << missing << std::endl;
      status = S_NOT_FOUND;
    }
    if (fn) {
      ref handle_obj(PyLong_FromVoidPtr(handle));
      ref args(handle_obj ? PyTuple_Pack(1, handle_obj.get()) : nullptr);
      std::string text;
      if (!args) {
        std::cout << take_python_error() << std::endl;
        status = S_INTERNAL_SERVER_ERROR;
      } else if ((status = call_main(fn.get(), args.get(), text, why)) != S_OK) {
        std::cout << why << std::endl;
      } else {
        std::cout << "C++ get result: " << text << std::endl;
      }
    }
  }
  // Every outcome takes the interpreter down again, so a later run can start afresh.
  Py_FinalizeEx();
  if (status == S_OK) std::cout << "==== Python train mission completed. ====" << std::endl;
  return status;
}

}  // namespace vorn::gnn::db_impl
