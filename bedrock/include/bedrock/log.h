// Logging.
//
// One vorn_log_message is one record: the caller writes text into stream() and the record is emitted
// when the object is destroyed. Records are thread-safe to emit from any thread (one sink mutex).
//
// Levels. Call sites use 0 (progress), 1 (notice or warning), 2 (error) and 3 (start-up,
// configuration and snapshot failures). The configured level `db.log.level` counts 1 trace,
// 2 debug, 3 info, 4 warn, 5 error, 6 fatal; a call-site level maps to 0->3 (info), 1->4 (warn),
// 2->5 (error), 3->5 (error), and a record is written when its mapped level is at least the
// configured one.
//
// Before db_log::init runs, records of mapped level warn or above go to stderr, and every record
// (up to 10,000) is kept and written to the log file, filtered, once init runs.
#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "bedrock/records/visibility.h"

#ifndef VNLOG_PCODE
#define VNLOG_PCODE 2
#endif
#ifndef VNLOG_ECODE
#define VNLOG_ECODE 0
#endif
#ifndef VNLOG_OPCODE
#define VNLOG_OPCODE 0
#endif
#ifndef VNLOG_MODULE
#define VNLOG_MODULE 2
#endif

namespace vorn::graph::conf {
class vorn_conf;
}

namespace vorn::graph::log {

// Mapped level (1..6) of a call-site level (0..3); levels outside 0..3 are clamped.
constexpr int mapped_level(int call_site_level) {
  return call_site_level <= 0 ? 3 : call_site_level == 1 ? 4 : 5;
}

namespace detail {
// The lowest mapped level that anyone would see now (the configured level, everything while a
// listener is installed or while records are kept for the file). Kept by the sink.
BEDROCK_API extern std::atomic<int> active_from;
}  // namespace detail

// Whether a record of this call-site level would be seen by anyone. One relaxed load.
inline bool enabled(int call_site_level) {
  return mapped_level(call_site_level) >= detail::active_from.load(std::memory_order_relaxed);
}

class BEDROCK_API vorn_log_message {
 public:
  vorn_log_message(int level, int module, const char* file, int line, int code = 0,
                   int pcode = VNLOG_PCODE, int ecode = VNLOG_ECODE, int opcode = VNLOG_OPCODE,
                   const std::string& text = "", double v = 0.0);
  ~vorn_log_message();
  vorn_log_message(const vorn_log_message&) = delete;
  vorn_log_message& operator=(const vorn_log_message&) = delete;

  std::ostream& stream();

 private:
  int level_;
  int module_;
  const char* file_;
  int line_;
  int code_;
  bool active_;
  std::unique_ptr<std::ostream> out_;
};

// One emitted record, as listeners see it.
struct record {
  int level;   // call-site level
  int module;
  std::string file;
  int line;
  std::string text;
};

// Listeners see every record, whatever the configured level (tests use them to check messages).
// Returns a token for remove_listener. Listeners run under the sink mutex: keep them short.
BEDROCK_API int add_listener(std::function<void(const record&)> fn);
BEDROCK_API void remove_listener(int token);

// Runs fn with a listener installed and returns the records seen meanwhile.
BEDROCK_API std::vector<record> capture(const std::function<void()>& fn);

}  // namespace vorn::graph::log

namespace vorn::graph::db_log {
// Starts file output: <db.log.path>/vorn.log, filtered by db.log.level; flushes the records kept
// since start-up. Calling it again reopens with the new settings.
BEDROCK_API void init(std::shared_ptr<conf::vorn_conf> conf);
// Stops file output: records go back to the start-up behaviour (warn and above to stderr, every
// record kept until the next init). Used by tests and at unload.
BEDROCK_API void shutdown();
// Path of the current log file, empty before init.
BEDROCK_API std::string current_file();
}  // namespace vorn::graph::db_log

namespace vorn::graph::log::detail {
// Turns the whole insertion chain into a void expression (its operator binds after every <<).
struct voidify {
  void operator&(std::ostream&) {}
};
}  // namespace vorn::graph::log::detail

// VORN_LOG(level, module, "graph/config/src/config_lifecycle") << "text";
// A record nobody would see is not built, and its operands are not evaluated.
#define VORN_LOG(level, module, source)                                                 \
  !::vorn::graph::log::enabled(level)                                                   \
      ? (void)0                                                                         \
      : ::vorn::graph::log::detail::voidify() &                                         \
            ::vorn::graph::log::vorn_log_message((level), (module), (source), __LINE__).stream()
