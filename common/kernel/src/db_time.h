// Query time-out clock and calendar helpers.
//
// A clock reading is a oneTBB tick_count on the steady clock. The time-out is one process-wide
// setting (thread_timeout_ms); the start of the current request is kept per thread (thread_start).
// Both belong to whoever serves requests: the host sets them, nothing in the library writes them.
// Long analytics poll is_thread_timeout() in their loops; workers of a parallel pass test the
// start copied from the thread that began the request.
//
// A start of zero (a thread whose thread_start was never set) means "no deadline": neither form of
// is_thread_timeout reports a time-out for it, so work started by a caller that never armed the
// clock runs to completion.
//
// Thread-safety: lock-free and allocation-free; callable from any thread. thread_timeout_ms is
// read without synchronisation (set it before requests run). gmtime_short uses the C library's
// shared buffer; gmtime_short_r does not.
#pragma once
#include <oneapi/tbb/tick_count.h>

#include <cstdint>

#include "bedrock/records/visibility.h"

namespace vorn::graph {

// A compact broken-down UTC time.
struct tm_short {
  int16_t year;    // full year, e.g. 2024
  uint8_t month;   // 1..12
  uint8_t day;     // 1..31
  uint8_t hour;    // 0..23
  uint8_t minute;  // 0..59
  uint8_t second;  // 0..60
};

namespace db_time {

// Milliseconds; 60000 at load.
WEAVE_API extern double thread_timeout_ms;
// Start of the current request on this thread; zero on every new thread.
WEAVE_API extern thread_local tbb::tick_count thread_start;

WEAVE_API tbb::tick_count get_now();
WEAVE_API double get_duration_ms(const tbb::tick_count& start);
WEAVE_API double get_duration_s(const tbb::tick_count& start);

// Elapsed milliseconds since this thread's start strictly greater than thread_timeout_ms.
WEAVE_API bool is_thread_timeout();
// The same against a given start.
WEAVE_API bool is_thread_timeout(const tbb::tick_count& start);

// Seconds since the Unix epoch to UTC. False, and out unchanged, when the conversion fails or the
// year does not fit 16 bits.
WEAVE_API bool gmtime_short(long seconds, tm_short& out);
WEAVE_API bool gmtime_short_r(long seconds, tm_short& out);

}  // namespace db_time
}  // namespace vorn::graph
