#include "bedrock/log.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <streambuf>
#include <vector>

#include "bedrock/conf.h"

namespace vorn::graph::log {
namespace {

constexpr size_t kMaxPending = 10000;
constexpr int kStderrLevel = 4;  // warn and above reach stderr while no file is open

struct sink_state {
  std::mutex mu;
  std::ofstream file;
  std::string file_path;
  bool file_open = false;
  bool initialised = false;
  std::deque<std::pair<int, std::string>> pending;  // mapped level, formatted line
  std::vector<std::pair<int, std::function<void(const record&)>>> listeners;
  int next_token = 1;
};

sink_state& state() {
  static sink_state* s = new sink_state();  // never destroyed: records may be emitted at exit
  return *s;
}

std::atomic<int> g_file_level{4};

// Recomputes the threshold that record constructors test; called under the sink mutex after
// every change of the state it depends on.
void refresh_active_from(const sink_state& s) {
  int from;
  if (!s.listeners.empty()) {
    from = 1;  // listeners see everything
  } else if (s.initialised) {
    from = g_file_level.load(std::memory_order_relaxed);
  } else {
    from = s.pending.size() < kMaxPending ? 1 : kStderrLevel;  // kept for the file, or stderr only
  }
  detail::active_from.store(from, std::memory_order_relaxed);
}

const char* level_name(int mapped) {
  static const char* names[] = {"", "TRACE", "DEBUG", "INFO", "WARN", "ERROR", "FATAL"};
  return (mapped >= 1 && mapped <= 6) ? names[mapped] : "INFO";
}

std::string timestamp() {
  using namespace std::chrono;
  auto now = system_clock::now();
  std::time_t t = system_clock::to_time_t(now);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[40];
  size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  std::snprintf(buf + n, sizeof buf - n, ".%03d", static_cast<int>(ms));
  return buf;
}

// A stream that swallows everything: the target of records nobody will see.
class null_buf : public std::streambuf {
 protected:
  int overflow(int c) override { return c == EOF ? 0 : c; }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

// Kept in a failed state, so that every insertion returns at its sentry without formatting: a
// record below the level costs next to nothing in a hot loop. The state is restored on each use
// in case a caller cleared it.
std::ostream& null_stream() {
  thread_local null_buf buf;
  thread_local std::ostream os(&buf);
  os.setstate(std::ios::badbit);
  return os;
}

}  // namespace

namespace detail {
std::atomic<int> active_from{1};  // before init every record is kept for the file
}  // namespace detail

vorn_log_message::vorn_log_message(int level, int module, const char* file, int line, int code,
                                   int, int, int, const std::string& text, double)
    : level_(level), module_(module), file_(file ? file : ""), line_(line), code_(code) {
  active_ = enabled(level);
  if (active_) {
    out_ = std::make_unique<std::ostringstream>();
    if (!text.empty()) *out_ << text;
  }
}

std::ostream& vorn_log_message::stream() { return active_ ? *out_ : null_stream(); }

vorn_log_message::~vorn_log_message() {
  if (!active_) return;
  try {
    std::string text = static_cast<std::ostringstream&>(*out_).str();
    int mapped = mapped_level(level_);
    std::ostringstream line;
    line << timestamp() << " [" << level_name(mapped) << "] [m" << module_ << "] " << file_ << ':'
         << line_;
    if (code_ != 0) line << " (" << code_ << ')';
    line << ' ' << text << '\n';
    std::string formatted = line.str();

    sink_state& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    if (!s.listeners.empty()) {
      record r{level_, module_, file_, line_, text};
      for (auto& [token, fn] : s.listeners) fn(r);
    }
    if (s.initialised) {
      if (mapped >= g_file_level.load(std::memory_order_relaxed)) {
        if (s.file_open) {
          // Every written record is flushed: a reader of the file (or a crash) sees it at once.
          s.file << formatted;
          s.file.flush();
        } else {
          std::cerr << formatted;
        }
      }
    } else {
      if (mapped >= kStderrLevel) std::cerr << formatted;
      if (s.pending.size() < kMaxPending) {
        s.pending.emplace_back(mapped, std::move(formatted));
        if (s.pending.size() == kMaxPending) refresh_active_from(s);
      }
    }
  } catch (...) {
    // A log record must never take its caller down.
  }
}

int add_listener(std::function<void(const record&)> fn) {
  sink_state& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  int token = s.next_token++;
  s.listeners.emplace_back(token, std::move(fn));
  refresh_active_from(s);
  return token;
}

void remove_listener(int token) {
  sink_state& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  std::erase_if(s.listeners, [token](const auto& p) { return p.first == token; });
  refresh_active_from(s);
}

std::vector<record> capture(const std::function<void()>& fn) {
  auto seen = std::make_shared<std::vector<record>>();
  int token = add_listener([seen](const record& r) { seen->push_back(r); });
  try {
    fn();
  } catch (...) {
    remove_listener(token);
    throw;
  }
  remove_listener(token);
  return *seen;
}

}  // namespace vorn::graph::log

namespace vorn::graph::db_log {

using log::g_file_level;

void init(std::shared_ptr<conf::vorn_conf> conf) {
  std::string dir = "/tmp/devivu/log";
  int level = 4;
  if (conf) {
    try {
      dir = conf->read_property_as<std::string>("db.log.path");
    } catch (...) {
    }
    try {
      level = conf->read_property_as<int>("db.log.level");
    } catch (...) {
    }
  }
  if (level < 1 || level > 6) level = 4;

  auto& s = log::state();
  std::lock_guard<std::mutex> lock(s.mu);
  if (s.file_open) s.file.close();
  s.file_open = false;
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  std::string path = (std::filesystem::path(dir) / "vorn.log").string();
  s.file.open(path, std::ios::app);
  s.file_open = s.file.is_open();
  s.file_path = s.file_open ? path : std::string();
  if (!s.file_open) std::cerr << "vorn log: cannot open " << path << ", logging to stderr\n";
  g_file_level.store(level, std::memory_order_relaxed);
  for (auto& [mapped, line] : s.pending) {
    if (mapped < level) continue;
    if (s.file_open) s.file << line;
  }
  if (s.file_open) s.file.flush();
  s.pending.clear();
  s.initialised = true;
  log::refresh_active_from(s);
}

void shutdown() {
  auto& s = log::state();
  std::lock_guard<std::mutex> lock(s.mu);
  if (s.file_open) s.file.close();
  s.file_open = false;
  s.file_path.clear();
  s.initialised = false;
  log::refresh_active_from(s);
}

std::string current_file() {
  auto& s = log::state();
  std::lock_guard<std::mutex> lock(s.mu);
  return s.file_path;
}

}  // namespace vorn::graph::db_log
