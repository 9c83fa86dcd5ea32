#include "common/kernel/src/db_time.h"

#include <chrono>
#include <ctime>
#include <limits>

namespace vorn::graph::db_time {

double thread_timeout_ms = 60000.0;
thread_local tbb::tick_count thread_start;

namespace {

int64_t nanos_since(const tbb::tick_count& start) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(tbb::tick_count::now() - start)
      .count();
}

bool is_unset(const tbb::tick_count& start) { return (start - tbb::tick_count()).count() == 0; }

bool fill(const std::tm* tm, tm_short& out) {
  if (tm == nullptr) return false;
  long year = static_cast<long>(tm->tm_year) + 1900;
  if (year < std::numeric_limits<int16_t>::min() || year > std::numeric_limits<int16_t>::max())
    return false;
  out.year = static_cast<int16_t>(year);
  out.month = static_cast<uint8_t>(tm->tm_mon + 1);
  out.day = static_cast<uint8_t>(tm->tm_mday);
  out.hour = static_cast<uint8_t>(tm->tm_hour);
  out.minute = static_cast<uint8_t>(tm->tm_min);
  out.second = static_cast<uint8_t>(tm->tm_sec);
  return true;
}

}  // namespace

tbb::tick_count get_now() { return tbb::tick_count::now(); }

double get_duration_s(const tbb::tick_count& start) {
  return static_cast<double>(nanos_since(start)) / 1e9;
}

double get_duration_ms(const tbb::tick_count& start) { return get_duration_s(start) * 1000; }

bool is_thread_timeout(const tbb::tick_count& start) {
  if (is_unset(start)) return false;
  return get_duration_ms(start) > thread_timeout_ms;
}

bool is_thread_timeout() { return is_thread_timeout(thread_start); }

bool gmtime_short(long seconds, tm_short& out) {
  std::time_t t = static_cast<std::time_t>(seconds);
  return fill(std::gmtime(&t), out);
}

bool gmtime_short_r(long seconds, tm_short& out) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm buf{};
  return fill(gmtime_r(&t, &buf), out);
}

}  // namespace vorn::graph::db_time
