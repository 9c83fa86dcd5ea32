#include "common/kernel/src/db_time.h"

#include <gtest/gtest.h>
#include <oneapi/tbb/task_arena.h>

#include <atomic>
#include <bit>
#include <chrono>
#include <ctime>
#include <thread>

namespace vorn::graph::db_time::db_time_test {
namespace {

// A reading `ms` milliseconds in the past (tick_count is a single steady-clock time point).
tbb::tick_count ago(double ms) {
  using clock = tbb::tick_count::clock_type;
  auto back = std::chrono::duration_cast<clock::duration>(std::chrono::duration<double, std::milli>(ms));
  static_assert(sizeof(tbb::tick_count) == sizeof(clock::time_point));
  return std::bit_cast<tbb::tick_count>(clock::now() - back);
}

class TimeoutTest : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = thread_timeout_ms; }
  void TearDown() override {
    thread_timeout_ms = saved_;
    thread_start = tbb::tick_count();
  }
  double saved_;
};

TEST_F(TimeoutTest, DeadlineComparesElapsedTimeStrictly) {
  EXPECT_EQ(thread_timeout_ms, 60000.0);
  struct row {
    double started_ms_ago;
    bool timed_out;
  };
  const row rows[] = {{0, false}, {59000, false}, {60001, true}, {3600000, true}};
  for (const row& r : rows) {
    EXPECT_EQ(is_thread_timeout(ago(r.started_ms_ago)), r.timed_out) << r.started_ms_ago;
    thread_start = ago(r.started_ms_ago);
    EXPECT_EQ(is_thread_timeout(), r.timed_out) << r.started_ms_ago;
  }
}

TEST_F(TimeoutTest, UnsetStartMeansNoDeadline) {
  thread_timeout_ms = 0;  // any elapsed time would be over it
  EXPECT_FALSE(is_thread_timeout());
  EXPECT_FALSE(is_thread_timeout(tbb::tick_count()));
  thread_start = get_now();
  while (get_duration_ms(thread_start) == 0) {
  }
  EXPECT_TRUE(is_thread_timeout());
}

TEST_F(TimeoutTest, StartIsPerThread) {
  thread_start = ago(120000);
  ASSERT_TRUE(is_thread_timeout());
  // A task enqueued into an arena runs on a worker thread, never on this one: it sees its own,
  // unset start, and the start copied from this thread decides for it.
  const tbb::tick_count request_start = thread_start;
  std::atomic<int> done{0};
  bool worker_own = true, worker_copied = false, same_thread = true;
  const tbb::tick_count* mine = &thread_start;
  tbb::task_arena arena(1, 0);
  arena.enqueue([&] {
    same_thread = &thread_start == mine;
    worker_own = is_thread_timeout();
    worker_copied = is_thread_timeout(request_start);
    done.store(1, std::memory_order_release);
  });
  while (done.load(std::memory_order_acquire) == 0) std::this_thread::yield();
  EXPECT_FALSE(same_thread);
  EXPECT_FALSE(worker_own);
  EXPECT_TRUE(worker_copied);
}

TEST(Durations, MillisecondsAndSeconds) {
  tbb::tick_count start = ago(1500);
  EXPECT_NEAR(get_duration_s(start), 1.5, 0.25);
  EXPECT_NEAR(get_duration_ms(start), 1500, 250);
  EXPECT_GE(get_duration_ms(get_now()), 0);
}

TEST(CalendarTime, BrokenDownUtc) {
  struct row {
    long seconds;
    bool ok;
    tm_short expected;
  };
  const row rows[] = {
      {0, true, {1970, 1, 1, 0, 0, 0}},
      {951782400, true, {2000, 2, 29, 0, 0, 0}},
      {1700000000, true, {2023, 11, 14, 22, 13, 20}},
      {-1, true, {1969, 12, 31, 23, 59, 59}},
      {253402300799, true, {9999, 12, 31, 23, 59, 59}},
      {1000000000000L, false, {}},  // year 33658
      {-1000000000000L, true, {-29719, 4, 5, 22, 13, 20}},  // negative years fit down to -32768
      {-2000000000000L, false, {}},
  };
  for (const row& r : rows) {
    for (auto fn : {gmtime_short, gmtime_short_r}) {
      tm_short out{7, 7, 7, 7, 7, 7};
      EXPECT_EQ(fn(r.seconds, out), r.ok) << r.seconds;
      tm_short want = r.ok ? r.expected : tm_short{7, 7, 7, 7, 7, 7};
      EXPECT_EQ(out.year, want.year) << r.seconds;
      EXPECT_EQ(out.month, want.month) << r.seconds;
      EXPECT_EQ(out.day, want.day) << r.seconds;
      EXPECT_EQ(out.hour, want.hour) << r.seconds;
      EXPECT_EQ(out.minute, want.minute) << r.seconds;
      EXPECT_EQ(out.second, want.second) << r.seconds;
    }
  }
}

}  // namespace
}  // namespace vorn::graph::db_time::db_time_test
