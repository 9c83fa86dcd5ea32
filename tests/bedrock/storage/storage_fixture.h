// Shared fixture of the storage tests: a fresh data directory and manager per test, and small
// builders for schemas and rows.
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>

#include "bedrock/storage/storage_interface2.h"

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#define VORN_TSAN_RELEASE(p) __tsan_release(p)
#define VORN_TSAN_ACQUIRE(p) __tsan_acquire(p)
#else
#define VORN_TSAN_RELEASE(p) ((void)(p))
#define VORN_TSAN_ACQUIRE(p) ((void)(p))
#endif

namespace vorn::graph::storage::testing {

inline std::filesystem::path fresh_dir() {
  static std::atomic<int> counter{0};
  const char* base = std::getenv("VORN_TEST_TMP");
  std::filesystem::path root = base && *base ? base : std::filesystem::temp_directory_path();
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "storage";
  for (char& c : name)
    if (c == '/') c = '_';
  auto dir = root / ("store-" + name + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

inline entity_property_i prop(std::string name, EntityPropertyType type, uint16_t slot_pos = NO_SLOT_POS,
                              std::string def = {}) {
  entity_property_i p(std::move(name), type, slot_pos == NO_SLOT_POS ? -1 : 0, std::move(def));
  p.slot_pos = slot_pos;
  return p;
}

// A 264-byte graph information record with the given slot widths.
inline std::vector<char> config_record(uint16_t node_width, uint16_t edge_width) {
  std::vector<char> rec(264, 0);
  rec[4] = static_cast<char>(node_width & 0xff);
  rec[5] = static_cast<char>(node_width >> 8);
  rec[6] = static_cast<char>(edge_width & 0xff);
  rec[7] = static_cast<char>(edge_width >> 8);
  return rec;
}

// Runs f(0..n-1) as separate tasks on an arena of the given concurrency. oneTBB hands tasks over
// through its own library, which ThreadSanitizer does not see into; the annotations make the
// fork (everything before the call happens before every task) and the join (every task happens
// before everything after the call) visible to it, so it checks the storage calls inside.
template <class F>
void run_tasks(int n, int threads, F&& f) {
  static char fork_token, join_token;
  VORN_TSAN_RELEASE(&fork_token);
  tbb::task_arena arena(threads);
  arena.execute([&] {
    tbb::parallel_for(
        0, n,
        [&](int w) {
          VORN_TSAN_ACQUIRE(&fork_token);
          f(w);
          VORN_TSAN_RELEASE(&join_token);
        },
        tbb::simple_partitioner());
  });
  VORN_TSAN_ACQUIRE(&join_token);
}

class store_test : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fresh_dir();
    open_manager();
  }
  void TearDown() override {
    delete mgr_;
    mgr_ = nullptr;
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  void open_manager(access_mode mode = RW) {
    std::string d = dir_.string();
    mgr_ = get_storage_manager2(&d, mode);
  }
  // Closes everything and opens the data directory again, as a process restart would.
  void restart() {
    delete mgr_;
    open_manager();
  }
  storage_interface2& store(const std::string& name = "g") { return mgr_->get_storage(name); }
  static void set_widths(storage_interface2& s, uint16_t node_width, uint16_t edge_width) {
    auto rec = config_record(node_width, edge_width);
    ASSERT_EQ(s.put_record("memdb.graph.config", rec.size(), rec.data()), S_OK);
  }

  std::filesystem::path dir_;
  storage_manager2* mgr_ = nullptr;
};

}  // namespace vorn::graph::storage::testing
