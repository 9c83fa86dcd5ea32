// request_clock: the query clock of the request an analytic runs for, polled between its epochs,
// waves, passes or blocks of work (never per edge).
//
// The request's start is the calling thread's db_time::thread_start, copied when the clock is made
// (make it on the thread the host called on: engine stages and workers run elsewhere and carry a
// start of their own). A request whose clock was never armed (a start of zero) never runs out, and
// a poll of it reads no clock.
//
// check() throws vorn_exception S_SERVER_TIMEOUT (23) once the time-out has passed; thrown inside a
// task-scheduler pass it cancels the pass and leaves it. The analytics' entry points turn it into
// the status S_SERVER_TIMEOUT (23), their outputs untouched. A poll costs one read of the steady
// clock.
// Thread-safety: read-only after construction; any worker may poll.
#pragma once
#include <oneapi/tbb/tick_count.h>

#include <cstdint>

#include "bedrock/vorn_exception.h"
#include "common/kernel/src/db_time.h"
#include "bedrock/records/status.h"

namespace vorn::graph::algorithms {

class request_clock {
 public:
  request_clock() noexcept : start_(db_time::thread_start) {}

  bool expired() const noexcept { return db_time::is_thread_timeout(start_); }
  void check() const {
    if (expired()) throw vorn_exception(S_SERVER_TIMEOUT, "the request's time ran out");
  }

 private:
  tbb::tick_count start_;
};

// Polls a clock at the first call of tick() and then every `every` calls, for loops whose single
// steps are too small to poll one by one. One counter, so one per thread.
class clock_poll {
 public:
  clock_poll(const request_clock* clock, uint32_t every) noexcept : clock_(clock), every_(every), left_(1) {}
  void tick() {
    if (--left_ != 0) return;
    left_ = every_;
    if (clock_) clock_->check();
  }

 private:
  const request_clock* clock_;
  uint32_t every_;
  uint32_t left_;
};

}  // namespace vorn::graph::algorithms
