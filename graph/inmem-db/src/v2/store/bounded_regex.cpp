#include "graph/inmem-db/src/v2/store/bounded_regex.h"

#include <re2/re2.h>

namespace vorn::graph::memdb::v2 {

namespace {
// Compiled programs of a pattern within MAX_PATTERN bytes stay far below this; a pattern whose
// counted repetitions blow the automaton up is refused instead of taking memory.
constexpr int64_t kMaxProgramMemory = 8 << 20;
}  // namespace

bounded_regex::bounded_regex() = default;
bounded_regex::~bounded_regex() = default;

STATUS_ENUM bounded_regex::compile(const std::string& pattern) {
  re_.reset();
  if (pattern.size() > MAX_PATTERN) return S_INVALID_PARAMETER;
  RE2::Options opts;
  opts.set_log_errors(false);
  opts.set_max_mem(kMaxProgramMemory);
  opts.set_encoding(RE2::Options::EncodingUTF8);
  auto re = std::make_unique<RE2>(pattern, opts);
  if (!re->ok()) return S_INVALID_PARAMETER;
  re_ = std::move(re);
  return S_OK;
}

bool bounded_regex::full_match(std::string_view text) const {
  return re_ && RE2::FullMatch(re2::StringPiece(text.data(), text.size()), *re_);
}

}  // namespace vorn::graph::memdb::v2
