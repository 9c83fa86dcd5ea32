// Holds, in real processes: a store another process has open is neither opened nor changed by name
// here, a creation it has staged survives this process's opening of the data directory while it
// lives and goes at the first opening after it died; a forked child of a process with open stores
// leaves them to the parent, and ends without waiting for the parent's database threads.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "bedrock/storage/store_files.h"
#include "tests/bedrock/storage/storage_fixture.h"

namespace vorn::graph::storage::testing::hold_test {
namespace {
namespace fs = std::filesystem;

constexpr const char* kChildDir = "VORN_HOLD_TEST_DIR";

// Runs this test binary again as another process, with only the current test selected and the data
// directory in the environment: the child's side of the test runs there. Not waited for.
pid_t start_child(const fs::path& data) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
  const std::string env = std::string(kChildDir) + "=" + data.string();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::putenv(const_cast<char*>(env.c_str()));
    ::execl("/proc/self/exe", "/proc/self/exe", filter.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return pid;
}

// The exit status of pid once it ended, or -1 when it has not ended within the time (it is killed).
int wait_for_exit(pid_t pid, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (std::chrono::steady_clock::now() < end) {
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  return -1;
}

bool appears(const fs::path& file, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (fs::exists(file)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

std::vector<std::string> entries(const fs::path& dir, const std::string& prefix) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& de : fs::directory_iterator(dir, ec))
    if (de.path().filename().string().rfind(prefix, 0) == 0) out.push_back(de.path().filename().string());
  return out;
}

std::string record(storage_interface2& st, const std::string& key, S* status = nullptr) {
  char buf[32] = {};
  size_t len = 0;
  const S s = st.get_record(key, sizeof buf, buf, &len);
  if (status) *status = s;
  return s == S_OK ? std::string(buf, std::min(len, sizeof buf)) : std::string();
}

// A store directory of its own (on the same file system) that install_dir and create_from_dir take.
fs::path donor_store(const fs::path& root) {
  const std::string data = (root / "donor").string();
  storage_manager2* m = get_storage_manager2(&data, RW);
  EXPECT_EQ(m->get_storage("d").put_record("k", 5, "donor"), S_OK);
  delete m;
  return root / "donor" / "d";
}

TEST(hold_test, AStoreAnotherProcessHoldsIsNeitherOpenedNorChangedByName) {
  if (const char* dir = std::getenv(kChildDir)) {
    // The holder: a store open, a creation staged and written, then waiting to be killed.
    const std::string data = dir;
    storage_manager2* m = get_storage_manager2(&data, RW);
    if (m->get_storage("held").put_record("k", 5, "child") != S_OK) std::_Exit(2);
    if (m->stage_create("fresh") != S_OK || m->get_storage("fresh").put_record("k", 1, "f") != S_OK) std::_Exit(3);
    std::ofstream(fs::path(dir).parent_path() / "ready") << "ready";
    std::this_thread::sleep_for(std::chrono::seconds(120));
    std::_Exit(4);
  }
  const fs::path root = fresh_dir();
  const fs::path data = root / "data";
  const fs::path donor = donor_store(root);
  const pid_t child = start_child(data);
  ASSERT_TRUE(appears(root / "ready", std::chrono::seconds(60))) << "the holder never got ready";
  const std::string d = data.string();
  storage_manager2* m = get_storage_manager2(&d, RW);
  EXPECT_EQ(entries(data, ".creating-").size(), 1u) << "the opening removed a creation of a live process";

  std::vector<std::string> listed;
  ASSERT_EQ(m->list(listed, true), S_OK);
  EXPECT_EQ(listed, std::vector<std::string>{"held"}) << "listing needs no hold";
  EXPECT_EQ(m->holder("held"), static_cast<long>(child));
  S got = S_OK;
  EXPECT_EQ(record(m->get_storage("held"), "k", &got), "");
  EXPECT_EQ(got, S_DATABASE_INACCESSIBLE);
  struct change {
    const char* what;
    std::function<S()> call;
  };
  for (const change& c : std::vector<change>{
           {"stage_create", [&] { return m->stage_create("held"); }},
           {"stage_replacement", [&] { return m->stage_replacement("held"); }},
           {"drop", [&] { return m->drop("held"); }},
           {"install_dir", [&] { return m->install_dir("held", donor.string()); }},
           {"create_from_dir", [&] { return m->create_from_dir("held", donor.string()); }},
       }) {
    EXPECT_EQ(c.call(), S_DATABASE_INACCESSIBLE) << c.what;
    EXPECT_TRUE(fs::exists(data / "held" / "CURRENT")) << c.what;
  }
  EXPECT_TRUE(fs::exists(donor / "CURRENT")) << "nothing was moved away from the donor";

  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  EXPECT_EQ(m->holder("held"), 0);
  EXPECT_EQ(record(m->get_storage("held"), "k"), "child") << "the holder's store is whole";
  delete m;
  // The first opening after the holder died takes what it left: its staged creation and hold files.
  m = get_storage_manager2(&d, RW);
  EXPECT_TRUE(entries(data, ".creating-").empty());
  EXPECT_TRUE(entries(data / ".holds", "").empty());
  ASSERT_EQ(m->list(listed, true), S_OK);
  EXPECT_EQ(listed, std::vector<std::string>{"held"});
  delete m;
  fs::remove_all(root);
}

// The child's checks, each failing one its own exit status.
int forked_child_steps(storage_manager2* m) {
  S got = S_OK;
  if (record(m->get_storage("g"), "k", &got) != "" || got != S_DATABASE_INACCESSIBLE) return 10;
  if (m->get_storage("g").put_record("k", 5, "child") != S_DATABASE_INACCESSIBLE) return 11;
  if (forked_from() != static_cast<long>(::getppid())) return 12;
  for (S s : {m->drop("g"), m->stage_create("other"), m->stage_replacement("g")})
    if (s != S_DATABASE_INACCESSIBLE) return 13;
  if (m->close("g") != S_OK) return 14;
  delete m;  // closes every store: nothing of the parent's is flushed or removed
  return 0;
}

TEST(hold_test, AForkedChildLeavesTheParentsStoreAsItIs) {
  const fs::path data = fresh_dir();
  const std::string d = data.string();
  storage_manager2* m = get_storage_manager2(&d, RW);
  ASSERT_EQ(m->get_storage("g").put_record("k", 6, "parent"), S_OK);
  ASSERT_EQ(forked_from(), 0);
  // exit() in the child must not wait for the database's threads, which exist in the parent only.
  for (bool by_exit : {true, false}) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      const int code = forked_child_steps(m);
      if (by_exit) std::exit(code);
      std::_Exit(code);
    }
    EXPECT_EQ(wait_for_exit(pid, std::chrono::seconds(60)), 0) << (by_exit ? "exit()" : "_Exit()");
  }
  EXPECT_EQ(record(m->get_storage("g"), "k"), "parent");
  EXPECT_EQ(m->get_storage("g").put_record("k2", 5, "after"), S_OK) << "the parent still writes";
  delete m;
  m = get_storage_manager2(&d, RW);
  EXPECT_EQ(record(m->get_storage("g"), "k"), "parent");
  EXPECT_EQ(record(m->get_storage("g"), "k2"), "after");
  delete m;
  fs::remove_all(data);
}

}  // namespace
}  // namespace vorn::graph::storage::testing::hold_test
