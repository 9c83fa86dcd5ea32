// The embedded Python runner: loading and reloading scripts from gnn_home, the script-name and file
// checks, failures of "main", runs from many threads, the lifecycle and the module registry.
//
// The interpreter is started once per process (by the first test that needs it) and finalised at
// the end; a test that needs it not to be running yet skips itself otherwise (under ctest every test
// runs in a process of its own), and the stand-alone run, which needs a process without one, runs
// in a program of its own.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "bedrock/conf.h"
#include "bedrock/log.h"
#include "bedrock/records/status.h"
#include "gnn/cpp/db_impl/src/gnn_lifecycle.h"
#include "gnn/cpp/db_impl/src/invoke_python.h"
#include "gnn/cpp/db_impl/src/py_modules.h"
#include "tests/support/temp_dir.h"

extern char** environ;

namespace vorn::test {
namespace {

namespace fs = std::filesystem;
using namespace vorn::gnn::db_impl;
using namespace vorn::graph;

class interpreter_env : public ::testing::Environment {
 public:
  void TearDown() override { (void)invoke_python::finalize_python(); }  // always 0
};
const auto* const env = ::testing::AddGlobalTestEnvironment(new interpreter_env);

void ensure_started() {
  if (!invoke_python::started()) {
    ASSERT_EQ(invoke_python::init_python(), 0);
  }
}

// A private script directory (mode 0700) set as gnn_home; scripts are written mode 0600.
class script_home {
 public:
  script_home() {
    fs::permissions(dir_.root(), fs::perms::owner_all, fs::perm_options::replace);
    ::gnn_home = dir_.root().string();
  }
  std::string write(const std::string& name, const std::string& text) const {
    const std::string p = dir_.write(name, text);
    fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
    return p;
  }
  std::string path(const std::string& name) const { return dir_.path(name); }
  const fs::path& root() const { return dir_.root(); }

 private:
  temp_dir dir_;
};

int run(const std::string& script, std::string& result, const std::string& s1 = "a", void* handle = nullptr,
        const std::string& task = "task") {
  return invoke_python::run(handle, task, script, s1, "b", "c", result);
}

bool logged(const std::vector<log::record>& records, int level, const std::string& text) {
  for (const auto& r : records)
    if (r.level == level && r.text.find(text) != std::string::npos) return true;
  return false;
}

// Declared first: it needs an interpreter that no test has started yet.
TEST(Runner, RunBeforeStartIsRefused) {
  if (invoke_python::started()) GTEST_SKIP() << "the interpreter is already up in this process";
  script_home home;
  home.write("early.py", "def main(h, t, a, b, c):\n    return 'ran'\n");
  std::string result = "kept";
  EXPECT_EQ(run("early", result), S_UNINITIALIZED);
  EXPECT_EQ(result, "kept");
}

TEST(Runner, LoadsOnceAndReloadsOnlyAfterAChange) {
  ensure_started();
  script_home home;
  const std::string file = home.write(
      "hello.py", "VERSION = 'v1'\ndef main(h, task, a, b, c):\n    return VERSION + ':' + task + a + b + c + ':' + str(h)\n");
  std::string result;
  ASSERT_EQ(run("hello", result, "x", reinterpret_cast<void*>(uintptr_t{1234})), S_OK);
  EXPECT_EQ(result, "v1:taskxbc:1234");
  EXPECT_EQ(py_modules::get_path("hello"), file);
  EXPECT_EQ(py_modules::get_time("hello"), py_modules::get_last_time(file));
  EXPECT_FALSE(py_modules::is_module_modified("hello"));

  // New bytes under the same modification time: the loaded module stays.
  const auto when = fs::last_write_time(file);
  home.write("hello.py", "VERSION = 'v2'\ndef main(h, task, a, b, c):\n    return VERSION\n");
  fs::last_write_time(file, when);
  ASSERT_EQ(run("hello.py", result), S_OK);
  EXPECT_EQ(result, "v1:taskabc:0");

  // A changed time: loaded afresh on the next run, and recorded.
  fs::last_write_time(file, when + std::chrono::seconds(10));
  EXPECT_TRUE(py_modules::is_module_modified("hello"));
  ASSERT_EQ(run("hello", result), S_OK);
  EXPECT_EQ(result, "v2");
  EXPECT_FALSE(py_modules::is_module_modified("hello"));

  // gnn_home is on sys.path once, however many runs there were.
  PyGILState_STATE g = PyGILState_Ensure();
  PyObject* path = PySys_GetObject("path");
  PyObject* entry = PyUnicode_DecodeFSDefault(::gnn_home.c_str());
  Py_ssize_t copies = 0;
  for (Py_ssize_t i = 0; i < PyList_Size(path); ++i)
    copies += PyObject_RichCompareBool(PyList_GetItem(path, i), entry, Py_EQ) == 1;
  Py_DECREF(entry);
  PyGILState_Release(g);
  EXPECT_EQ(copies, 1);
}

TEST(Runner, ScriptNames) {
  ensure_started();
  script_home home;
  home.write("good.py", "def main(h, t, a, b, c):\n    return 'good'\n");
  home.write("os.py", "def main(h, t, a, b, c):\n    return 'mine'\n");
  home.write("x.py", "def main(h, t, a, b, c):\n    return 'x'\n");
  const std::string long_ok(128, 'n'), too_long(129, 'n');
  home.write(long_ok + ".py", "def main(h, t, a, b, c):\n    return 'long'\n");
  struct row {
    std::string name;
    int status;
    std::string result;
  };
  for (const row& r : std::vector<row>{{"good", S_OK, "good"},
                                       {"good.py", S_OK, "good"},
                                       {"good.py.py", S_INVALID_PARAMETER, ""},
                                       {"os", S_OK, "mine"},
                                       {"../x", S_INVALID_PARAMETER, ""},
                                       {"a.b", S_INVALID_PARAMETER, ""},
                                       {"", S_INVALID_PARAMETER, ""},
                                       {".py", S_INVALID_PARAMETER, ""},
                                       {"1x", S_INVALID_PARAMETER, ""},
                                       {"x y", S_INVALID_PARAMETER, ""},
                                       {"/etc/passwd", S_INVALID_PARAMETER, ""},
                                       {long_ok, S_OK, "long"},
                                       {too_long, S_INVALID_PARAMETER, ""},
                                       {"sys", S_NOT_FOUND, ""},
                                       {"missing", S_NOT_FOUND, ""}}) {
    std::string result = "";
    EXPECT_EQ(run(r.name, result), r.status) << "'" << r.name << "'";
    EXPECT_EQ(result, r.result) << "'" << r.name << "'";
  }
}

// Each row makes one thing unsafe; the script's top level would leave a marker file had it run.
TEST(Runner, UnsafeDirectoryOrFileRunsNothing) {
  ensure_started();
  const std::string body =
      "import pathlib\npathlib.Path(__file__ + '.ran').touch()\ndef main(h, t, a, b, c):\n    return 'ran'\n";
  struct row {
    const char* name;
    std::function<void(script_home&)> spoil;
  };
  temp_dir elsewhere;
  for (const row& r : std::vector<row>{
           {"group-writable directory",
            [](script_home& h) { fs::permissions(h.root(), fs::perms::group_write, fs::perm_options::add); }},
           {"world-writable file",
            [](script_home& h) {
              fs::permissions(h.path("s.py"), fs::perms::others_write, fs::perm_options::add);
            }},
           {"group-writable file",
            [](script_home& h) { fs::permissions(h.path("s.py"), fs::perms::group_write, fs::perm_options::add); }},
           {"symbolic link to a file",
            [&](script_home& h) {
              const std::string target = elsewhere.write("real.py", "def main(h, t, a, b, c):\n    return 'ran'\n");
              fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
              fs::remove(h.path("s.py"));
              fs::create_symlink(target, h.path("s.py"));
            }},
           {"file of another owner", [](script_home& h) { ASSERT_EQ(::chown(h.path("s.py").c_str(), 4242, 4242), 0); }},
           {"directory given through a symbolic link",
            [&](script_home& h) {
              const fs::path link = elsewhere.root() / "home-link";
              fs::create_symlink(h.root(), link);
              ::gnn_home = link.string();
            }},
       }) {
    script_home home;
    home.write("s.py", body);
    r.spoil(home);
    std::string result = "kept";
    int status = -1;
    const auto records = log::capture([&] { status = run("s", result); });
    EXPECT_EQ(status, S_UNSAFE_OPERATION) << r.name;
    EXPECT_EQ(result, "kept") << r.name;
    EXPECT_TRUE(logged(records, 2, "Unsafe operation.")) << r.name;
    EXPECT_FALSE(fs::exists(home.path("s.py.ran"))) << r.name;
    EXPECT_FALSE(fs::exists(elsewhere.path("real.py.ran"))) << r.name;
  }
}

TEST(Runner, FailuresOfTheScript) {
  ensure_started();
  script_home home;
  home.write("raising.py", "def main(h, t, a, b, c):\n    raise ValueError('boom ' + a)\n");
  home.write("number.py", "def main(h, t, a, b, c):\n    return 5\n");
  home.write("nul.py", "def main(h, t, a, b, c):\n    return 'a\\x00b'\n");
  home.write("nomain.py", "x = 1\n");
  home.write("notcallable.py", "main = 3\n");
  home.write("syntax.py", "def main(:\n");
  home.write("toplevel.py", "raise RuntimeError('at import')\ndef main(h, t, a, b, c):\n    return 'x'\n");
  home.write("marker.py",
             "import pathlib\npathlib.Path(__file__ + '.ran').touch()\ndef main(h, t, a, b, c):\n    return a\n");
  struct row {
    const char* script;
    std::string s1;
    int status;
    std::string result;  // after the call, from "kept"
    const char* logged_text;
  };
  for (const row& r : std::vector<row>{
           {"raising", "x", S_INTERNAL_SERVER_ERROR, "", "ValueError: boom x"},
           {"number", "x", S_INTERNAL_SERVER_ERROR, "", "main returned int, not a str"},
           {"nul", "x", S_OK, std::string("a\0b", 3), "C++ get result"},
           {"nomain", "x", S_NOT_FOUND, "kept", "Can't find function!"},
           {"notcallable", "x", S_NOT_FOUND, "kept", "Can't find function!"},
           {"syntax", "x", S_NOT_FOUND, "kept", "SyntaxError"},
           {"toplevel", "x", S_NOT_FOUND, "kept", "RuntimeError: at import"},
           {"marker", "\xff\xfe", S_INVALID_PARAMETER, "kept", "arguments refused"},
       }) {
    std::string result = "kept";
    int status = -1;
    const auto records = log::capture([&] { status = run(r.script, result, r.s1); });
    EXPECT_EQ(status, r.status) << r.script;
    EXPECT_EQ(result, r.result) << r.script;
    EXPECT_TRUE(logged(records, r.status == S_OK ? 0 : 2, r.logged_text)) << r.script;
    PyGILState_STATE g = PyGILState_Ensure();
    EXPECT_EQ(PyErr_Occurred(), nullptr) << r.script << ": a Python error was left set";
    PyGILState_Release(g);
  }
  EXPECT_FALSE(fs::exists(home.path("marker.py.ran"))) << "refused arguments load nothing";
  // The traceback of a raising main is logged with it.
  const auto records = log::capture([&] {
    std::string result;
    (void)run("raising", result);
  });
  EXPECT_TRUE(logged(records, 2, "Traceback (most recent call last)"));
  EXPECT_TRUE(logged(records, 2, "raising.py"));
}

TEST(Runner, EightThreadsAtOnce) {
  ensure_started();
  script_home home;
  home.write("slow.py", "import time\ndef main(h, t, a, b, c):\n    time.sleep(0.002)\n    return t + ':' + a\n");
  home.write("busy.py", "def main(h, t, a, b, c):\n    return str(sum(range(int(a))) + h)\n");
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        std::string result;
        const std::string n = std::to_string(t * 100 + i);
        if ((t + i) % 2) {
          if (invoke_python::run(nullptr, "w" + n, "slow", n, "", "", result) != S_OK || result != "w" + n + ":" + n)
            ++bad;
        } else {
          const long long want = (t * 100LL + i) * (t * 100LL + i - 1) / 2 + 7;
          if (invoke_python::run(reinterpret_cast<void*>(uintptr_t{7}), "b", "busy", n, "", "", result) != S_OK ||
              result != std::to_string(want))
            ++bad;
        }
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(bad.load(), 0);
}

TEST(Runner, LifecycleTakesTheScriptDirectoryFromTheConfiguration) {
  temp_dir dir;
  const std::string wanted = (dir.root() / "deep" / "gnn").string();
  conf::vorn_conf::register_property_table({"gnn.home"}, {"/tmp/devivu/gnn"}, {""}, {"the gnn home directory"});
  auto c = std::make_shared<conf::vorn_conf>();
  c->load_property_define();
  c->read_property("gnn.home")->set_value(" " + wanted + " ");
  ::gnn_home = "/somewhere/else";
  gnn_lifecycle(c).init();
  EXPECT_EQ(::gnn_home, wanted);
  struct stat st {};
  ASSERT_EQ(::stat(wanted.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Without a configuration the directory stays as set.
  ::gnn_home = wanted;
  gnn_lifecycle().init();
  EXPECT_EQ(::gnn_home, wanted);
}

// The stand-alone run brings up an interpreter of its own: in this process, where another test may
// have started one, it is refused; each case then runs in a fresh process (a program of its own, so
// the order of the tests does not matter), its standard output kept in a file.
TEST(Runner, StandAloneTrainingRun) {
  if (invoke_python::started()) {
    EXPECT_EQ(invoke_python::case_train_gnn(nullptr, "/tmp", "x"), S_IN_USE);
  }
  script_home home;
  home.write("train.py", "def main(h):\n    print('training', h)\n    return 'trained ' + str(h)\n");
  home.write("broken.py", "def main(h):\n    raise KeyError('lost')\n");
  struct row {
    const char* module;
    int status;
    const char* printed;
  };
  for (const row& r : {row{"train", S_OK, "C++ get result: trained 77"}, row{"broken", S_INTERNAL_SERVER_ERROR, "KeyError"},
                       row{"train.py", S_OK, "==== Python train mission completed. ===="},
                       row{"../train", S_INVALID_PARAMETER, "Invalid script name"}}) {
    const std::string out = home.path(std::string("out-") + r.module[0] + std::to_string(r.status));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> args{VORN_STANDALONE_TRAIN_RUN, home.root().string(), r.module, "77"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_EQ(rc, 0) << argv[0];
    int wstatus = 0;
    ASSERT_EQ(::waitpid(pid, &wstatus, 0), pid);
    ASSERT_TRUE(WIFEXITED(wstatus)) << r.module;
    EXPECT_EQ(WEXITSTATUS(wstatus), r.status) << r.module;
    std::ifstream in(out);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find(r.printed), std::string::npos) << r.module << ":\n" << text.str();
  }
}

TEST(Registry, Operations) {
  EXPECT_TRUE(py_modules::has_module("example"));
  EXPECT_EQ(py_modules::get_path("example"), "/tmp/devivu/gnn/example.py");
  EXPECT_EQ(py_modules::get_time("example"), "2022-06-10 15:28:21, Friday");
  EXPECT_FALSE(py_modules::is_module_modified("no-such-module"));
  EXPECT_EQ(py_modules::get_path("no-such-module"), "");
  EXPECT_EQ(py_modules::get_time("no-such-module"), "");
  EXPECT_TRUE(py_modules::get_property("no-such-module").empty());
  EXPECT_EQ(py_modules::get_last_time("/no/such/file"), "");

  temp_dir dir;
  const std::string file = dir.write("m.py", "x = 1\n");
  EXPECT_EQ(py_modules::update("reg_m", file, "old"), 0);
  EXPECT_EQ(py_modules::get_property("reg_m"),
            (py_modules::properties{{MODU_PATH, file}, {MODU_TIME, "old"}}));
  EXPECT_TRUE(py_modules::is_module_modified("reg_m"));
  EXPECT_EQ(py_modules::update("reg_m", file, py_modules::get_last_time(file)), 0);
  EXPECT_FALSE(py_modules::is_module_modified("reg_m"));
  fs::remove(file);
  EXPECT_TRUE(py_modules::is_module_modified("reg_m")) << "a missing file counts as changed";
  EXPECT_EQ(py_modules::update("reg_m", file, ""), 0);
  EXPECT_FALSE(py_modules::is_module_modified("reg_m"));
  // The time text: local time, "%Y-%m-%d %H:%M:%S, %A".
  const std::string t = py_modules::format_time(1654874901);
  EXPECT_EQ(t.size(), std::string("2022-06-10 15:28:21, ").size() + std::string(t.substr(21)).size());
  EXPECT_EQ(t[4], '-');
  EXPECT_EQ(t.substr(19, 2), ", ");
}

}  // namespace
}  // namespace vorn::test
