// The limits a host puts on one request, for one test scope each: the query clock of the calling
// thread, and the allocation tracker's global limit. Both are process-wide settings; the scopes
// put back what they found.
#pragma once
#include <oneapi/tbb/tick_count.h>

#include <cstdint>

#include "common/kernel/src/db_time.h"
#include "common/kernel/src/memory_tracker.h"

namespace vorn::test {

// A request started now on this thread with a time-out of `ms` milliseconds (a negative value: the
// deadline is already behind it).
class armed_clock {
 public:
  explicit armed_clock(double ms) : ms_(graph::db_time::thread_timeout_ms), start_(graph::db_time::thread_start) {
    graph::db_time::thread_timeout_ms = ms;
    graph::db_time::thread_start = graph::db_time::get_now();
  }
  ~armed_clock() {
    graph::db_time::thread_timeout_ms = ms_;
    graph::db_time::thread_start = start_;
  }
  armed_clock(const armed_clock&) = delete;
  armed_clock& operator=(const armed_clock&) = delete;

 private:
  double ms_;
  tbb::tick_count start_;
};

// The tracker's global limit set to `room` bytes above what it counts now and its fixed reserve
// (rounded up to whole megabytes).
class memory_room {
 public:
  explicit memory_room(uint64_t room) : old_(graph::mem_tracker::global_limit()) {
    const uint64_t need = graph::mem_tracker::counter() + static_cast<uint64_t>(global_memory_gap) + room;
    graph::mem_tracker::set_limits(static_cast<int64_t>((need + 999999) / 1000000), graph::mem_tracker::algorithm_limit());
  }
  ~memory_room() { graph::mem_tracker::set_limits(old_, graph::mem_tracker::algorithm_limit()); }
  memory_room(const memory_room&) = delete;
  memory_room& operator=(const memory_room&) = delete;

 private:
  int64_t old_;
};

// A global limit that no tracked growth passes (1 MB, below the fixed reserve alone).
class memory_full {
 public:
  memory_full() : old_(graph::mem_tracker::global_limit()) {
    graph::mem_tracker::set_limits(1, graph::mem_tracker::algorithm_limit());
  }
  ~memory_full() { graph::mem_tracker::set_limits(old_, graph::mem_tracker::algorithm_limit()); }
  memory_full(const memory_full&) = delete;
  memory_full& operator=(const memory_full&) = delete;

 private:
  int64_t old_;
};

}  // namespace vorn::test
