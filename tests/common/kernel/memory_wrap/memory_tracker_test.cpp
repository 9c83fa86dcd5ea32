#include "common/kernel/src/memory_tracker.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <oneapi/tbb/parallel_for.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "bedrock/huge_pages.h"
#include "bedrock/log.h"

// The wrapped program's own allocations and frees pair up, but memory that the C++ run time
// allocates inside its shared library can be released here through the wrapped free and the other
// way round; under AddressSanitizer that is reported as a mismatch, so the check is off in this
// executable. A refused huge request must come back as null rather than abort.
extern "C" const char* __asan_default_options() {
  return "alloc_dealloc_mismatch=0:new_delete_type_mismatch=0:allocator_may_return_null=1";
}
extern "C" const char* __tsan_default_options() { return "allocator_may_return_null=1"; }

namespace vorn::graph {
namespace {

std::atomic_ref<uint64_t> counter_ref() { return std::atomic_ref<uint64_t>(global_memory_counter); }
uint64_t counter() { return counter_ref().load(); }

// Keeps the optimiser from dropping an allocation whose result is not otherwise used.
void escape(void* p) { asm volatile("" : : "g"(p) : "memory"); }

bool all_zero(const void* p, size_t n) {
  const auto* b = static_cast<const unsigned char*>(p);
  for (size_t i = 0; i < n; ++i)
    if (b[i] != 0) return false;
  return true;
}

// Limits and the counter are process-wide: every test leaves them as it found them.
class TrackerTest : public ::testing::Test {
 protected:
  void SetUp() override { saved_counter_ = counter(); }
  void TearDown() override {
    mem_tracker::set_limits(0, 0);
    counter_ref().store(saved_counter_);
  }
  uint64_t saved_counter_ = 0;
};

// Plain calls of the C allocator and of new/delete in this program go through the wrappers.
TEST_F(TrackerTest, LinkTimeWrapRoutesTheProgramsAllocations) {
  uint64_t before = counter();
  void* p = std::malloc(1000);
  escape(p);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(counter() - before, malloc_usable_size(p));
  EXPECT_TRUE(all_zero(p, 1000));  // the tracker hands out zero-filled blocks
  void* q = std::realloc(p, 100000);
  escape(q);
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(counter() - before, malloc_usable_size(q));
  std::free(q);
  EXPECT_EQ(counter(), before);

  void* c = std::calloc(10, 30);
  escape(c);
  EXPECT_EQ(counter() - before, malloc_usable_size(c));
  std::free(c);

  struct block {
    char bytes[500];
  };
  block* b = new block;
  escape(b);
  EXPECT_EQ(counter() - before, malloc_usable_size(b));
  delete b;
  EXPECT_EQ(counter(), before);
}

TEST_F(TrackerTest, WrapperEdgeCases) {
  uint64_t before = counter();

  void* zero = __wrap_malloc(0);
  ASSERT_NE(zero, nullptr);
  EXPECT_GE(malloc_usable_size(zero), 8u);
  EXPECT_TRUE(all_zero(zero, 8));
  __wrap_free(zero);

  EXPECT_EQ(__wrap_calloc(5, 0), nullptr);
  EXPECT_EQ(__wrap_calloc(SIZE_MAX / 2, 3), nullptr);  // count * size overflows
  EXPECT_EQ(counter(), before);
  void* c = __wrap_calloc(0, 5);
  ASSERT_NE(c, nullptr);
  EXPECT_GE(malloc_usable_size(c), 8u);
  __wrap_free(c);

  __wrap_free(nullptr);
  EXPECT_EQ(counter(), before);

  void* r = __wrap_realloc(nullptr, 64);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(counter() - before, malloc_usable_size(r));
  std::memcpy(r, "keep me", 8);
  r = __wrap_realloc(r, 1 << 20);
  ASSERT_NE(r, nullptr);
  EXPECT_STREQ(static_cast<char*>(r), "keep me");
  EXPECT_EQ(counter() - before, malloc_usable_size(r));
  EXPECT_EQ(__wrap_realloc(r, 0), nullptr);  // frees
  EXPECT_EQ(counter(), before);

  size_t usable = 0, category = 0;
  void* e = emalloc_usable(100, &usable, &category);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(usable, malloc_usable_size(e));
  EXPECT_EQ(category, usable);
  __wrap_free_counter(e, &category);
  EXPECT_EQ(category, 0u);
  EXPECT_EQ(counter(), before);
}

TEST_F(TrackerTest, CategoryCountersFollowTheGlobalOne) {
  uint64_t before = counter();
  size_t category = 0;
  void* a = __wrap_malloc_counter(100, &category);
  void* b = __wrap_calloc_counter(4, 1000, &category);
  size_t expected = malloc_usable_size(a) + malloc_usable_size(b);
  EXPECT_EQ(category, expected);
  EXPECT_EQ(counter() - before, expected);
  a = __wrap_realloc_counter(a, 50000, &category);
  expected = malloc_usable_size(a) + malloc_usable_size(b);
  EXPECT_EQ(category, expected);
  __wrap_free_counter(a, &category);
  __wrap_free_counter(b, &category);
  EXPECT_EQ(category, 0u);

  e_memory_tracker_add(4096, &category);
  EXPECT_EQ(category, 4096u);
  EXPECT_EQ(counter() - before, 4096u);
  e_memory_tracker_free(4096, &category);
  e_memory_tracker_add(10, nullptr);
  e_memory_tracker_free(10, nullptr);
  EXPECT_EQ(category, 0u);
  EXPECT_EQ(counter(), before);
}

// With a limit of 200 MB and the 100,000,000-byte reserve, 100,000,000 bytes are exactly
// the room left.
TEST_F(TrackerTest, LimitRefusesOnlyRequestsBeyondTheRoomLeft) {
  mem_tracker::set_limits(200, 0);

  counter_ref().store(0);
  void* granted = __wrap_malloc(100000000);
  ASSERT_NE(granted, nullptr);
  EXPECT_EQ(counter(), malloc_usable_size(granted));
  __wrap_free(granted);
  EXPECT_EQ(counter(), 0u);

  void* refused = &refused;
  auto records = log::capture([&] {
    counter_ref().store(0);
    refused = __wrap_malloc(100000001);
  });
  EXPECT_EQ(refused, nullptr);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].text, "memory limit size: 100000001");
  EXPECT_EQ(records[0].level, 2);
  EXPECT_EQ(records[0].module, 0);
  EXPECT_EQ(records[0].file, "common/kernel/src/memory_tracker");

  size_t category = 0;
  uint64_t now = counter();
  EXPECT_EQ(__wrap_calloc(1, 100000001), nullptr);
  EXPECT_EQ(__wrap_realloc(nullptr, 100000001), nullptr);
  EXPECT_EQ(__wrap_malloc_counter(100000001, &category), nullptr);
  EXPECT_EQ(emalloc_usable(SIZE_MAX - 10, nullptr, nullptr), nullptr);  // the sum would wrap
  EXPECT_EQ(category, 0u);
  EXPECT_EQ(counter(), now);

  // operator new never hands a null pointer to a new-expression.
  EXPECT_THROW(__wrap__Znwm(100000001), std::bad_alloc);
  struct big {
    char bytes[150000000];
  };
  EXPECT_THROW(escape(new big), std::bad_alloc);
  EXPECT_EQ(counter(), now);

  // Resizing an existing block is not held against the limit.
  void* small = __wrap_malloc(16);
  void* grown = __wrap_realloc(small, 150000000);
  EXPECT_NE(grown, nullptr);
  __wrap_free(grown);

  mem_tracker::set_limits(0, 0);
  void* unlimited = __wrap_malloc(150000000);
  EXPECT_NE(unlimited, nullptr);
  __wrap_free(unlimited);
}

// A charge for memory held in a computation's own containers moves the count like an allocation
// of its growth: granted while the growth fits, refused (and logged) past it, given back when it
// shrinks or ends.
TEST_F(TrackerTest, ChargeGrowsWithinTheRoomLeftAndGivesItBack) {
  mem_tracker::set_limits(200, 0);  // 100,000,000 bytes of room above the reserve
  counter_ref().store(0);
  {
    memory_charge c;
    EXPECT_TRUE(c.set(60000000));
    EXPECT_TRUE(c.set(100000000)) << "only the growth is tested";
    EXPECT_EQ(counter(), 100000000u);
    EXPECT_FALSE(c.set(100000001));
    EXPECT_EQ(c.bytes(), 100000000u) << "a refusal keeps the charge";
    EXPECT_TRUE(c.set(10));
    EXPECT_EQ(counter(), 10u);
    mem_tracker::set_limits(0, 0);
    EXPECT_TRUE(c.set(500000000)) << "no limit";
  }
  EXPECT_EQ(counter(), 0u);
}

// The lower layer's counted scratch (an import's tables) is charged here through the functions the
// tracker installs: before its block is allocated, given back when it is freed, refused (nothing
// charged, nothing allocated) past the room left. Uncounted big_vectors leave the count alone.
TEST_F(TrackerTest, CountedScratchOfTheLowerLayerIsChargedWhileHeld) {
  mem_tracker::set_limits(200, 0);  // 100,000,000 bytes of room above the reserve
  counter_ref().store(0);
  {
    counted_vector<uint64_t> v(10000000);  // 80,000,000 bytes
    flush_tracked_bytes();
    EXPECT_EQ(counter(), 80000000u);
    big_vector<uint64_t> plain(10000000);
    flush_tracked_bytes();
    EXPECT_EQ(counter(), 80000000u) << "a big_vector is not counted";
    EXPECT_THROW(counted_vector<uint64_t>(2500001), std::bad_alloc) << "20,000,008 bytes: past the room";
    flush_tracked_bytes();
    EXPECT_EQ(counter(), 80000000u) << "nothing charged for a refused block";
    counted_vector<uint64_t> rest(2500000);  // exactly the room left
    flush_tracked_bytes();
    EXPECT_EQ(counter(), 100000000u);
    charge_memory(1000);  // small amounts gather per thread
    release_memory(1000);
  }
  flush_tracked_bytes();
  EXPECT_EQ(counter(), 0u);
}

// A host's wrapped free can release blocks it never counted (allocated inside a shared library),
// taking the count below zero. The limit must still grant what fits, not refuse everything.
TEST_F(TrackerTest, CountDriftedBelowZeroStillGrantsWhatFits) {
  mem_tracker::set_limits(200, 0);
  struct row {
    uint64_t count;  // the raw counter
    size_t request;
    bool granted;
  };
  const row rows[] = {
      {0 - uint64_t(1000), 100000000, true},       // drifted: reads as nothing tracked
      {0 - uint64_t(1000), 100000001, false},
      {uint64_t(1) << 63, 16, true},               // most negative count
      {(uint64_t(1) << 63) - 1, 16, false},        // largest positive count
      {99999999, 1, true},                         // lands exactly on the limit
      {99999999, 2, false},
  };
  for (const row& r : rows) {
    void* p = nullptr;
    log::capture([&] {
      counter_ref().store(r.count);
      p = __wrap_malloc(r.request);
      counter_ref().store(0);  // this program's own allocations must not meet the odd count
    });
    EXPECT_EQ(p != nullptr, r.granted) << r.count << " + " << r.request;
    __wrap_free(p);
  }
  counter_ref().store(0 - uint64_t(4096));
  double size = mem_tracker::get_instance().get_mem_size();
  double room = mem_tracker::get_instance().free_mem_size();
  EXPECT_EQ(size, 0.0);
  EXPECT_DOUBLE_EQ(room, (200e6 - 1e8) / 1024 / 1024);

  // A negative limit (a value kept after a failed check) limits nothing.
  mem_tracker::set_limits(-5, 0);
  counter_ref().store(0);
  void* p = __wrap_malloc(150000000);
  EXPECT_NE(p, nullptr);
  __wrap_free(p);
  EXPECT_TRUE(std::isinf(mem_tracker::get_instance().free_mem_size()));
}

// The refusal record allocates, and in a wrapped program some of those allocations come back
// through the wrappers (here: a log listener compiled into this program copies the record). Over
// the limit they were refused in turn and logged again under the log's lock: the thread hung.
TEST_F(TrackerTest, RefusalRecordWhoseOwnAllocationsComeBackThroughTheWraps) {
  std::vector<std::string> copies;
  copies.reserve(4);
  int token = log::add_listener([&copies](const log::record& r) {
    copies.push_back(r.text + " (copied by a listener of this program)");  // wrapped operator new
  });
  mem_tracker::set_limits(200, 0);
  auto done = std::async(std::launch::async, [] {
    counter_ref().store(150000000);  // every request is now over the limit
    void* p = __wrap_malloc(16);
    counter_ref().store(0);
    return p;
  });
  if (done.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    std::fprintf(stderr, "the refusal record hung\n");
    std::_Exit(1);  // the hung thread cannot be joined
  }
  EXPECT_EQ(done.get(), nullptr);
  log::remove_listener(token);
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(copies[0], "memory limit size: 16 (copied by a listener of this program)");
}

TEST_F(TrackerTest, ReportedSizes) {
  counter_ref().store(3 * 1024 * 1024);
  EXPECT_DOUBLE_EQ(mem_tracker::get_instance().get_mem_size(), 3.0);
  EXPECT_TRUE(std::isinf(mem_tracker::get_instance().free_mem_size()));
  mem_tracker::set_limits(200, 0);
  EXPECT_DOUBLE_EQ(mem_tracker::get_instance().free_mem_size(),
                   (200e6 - 3 * 1024 * 1024 - 1e8) / 1024 / 1024);
  counter_ref().store(150000000);
  EXPECT_EQ(mem_tracker::get_instance().free_mem_size(), 0.0);
  EXPECT_EQ(&mem_tracker::get_instance(), &mem_tracker::get_instance());
}

TEST_F(TrackerTest, AllocatorFailureIsReportedOnStandardError) {
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  void* p = __wrap_malloc(SIZE_MAX / 2);
  std::string err = ::testing::internal::GetCapturedStderr();
  {  // under AddressSanitizer its allocator adds a warning line of its own ("==<pid>==WARNING: ...")
    std::istringstream lines(err);
    err.clear();
    for (std::string line; std::getline(lines, line);)
      if (line.rfind("==", 0) != 0) err += line + "\n";
  }
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(err, "malloc size: " + std::to_string(SIZE_MAX / 2) + "\n");
  EXPECT_EQ(out, "") << "nothing on the host's standard output";
}

TEST_F(TrackerTest, ConcurrentAllocationsKeepTheCountExact) {
  uint64_t before = counter();
  size_t category = 0;
  tbb::parallel_for(0, 20000, [&](int i) {
    void* p = __wrap_malloc_counter(16 + (i % 512), &category);
    escape(p);
    p = __wrap_realloc_counter(p, 600 + (i % 2048), &category);
    __wrap_free_counter(p, &category);
  });
  EXPECT_EQ(category, 0u);
  EXPECT_EQ(counter(), before);
}

}  // namespace
}  // namespace vorn::graph
