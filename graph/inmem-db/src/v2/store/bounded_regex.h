// bounded_regex: a caller's regular expression, compiled once and matched against whole value texts.
//
// Patterns come from outside (query parameters), so they are bounded: at most MAX_PATTERN bytes, a
// fixed compile-memory budget, and an automaton engine (RE2) whose matching time is linear in the
// text and whose stack use does not depend on the text, so no pattern can hang a lookup or overflow
// a worker's stack. The grammar is RE2's, which covers the usual ECMAScript forms (classes,
// alternation, repetition, anchors, non-capturing groups); back-references and look-around, which
// need backtracking, do not compile and are refused like any other bad pattern.
//
// Thread-safety: compile() belongs to one thread; full_match() on a compiled object may run on many
// workers at once.
#pragma once
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "bedrock/records/status.h"

namespace re2 {
class RE2;
}

namespace vorn::graph::memdb::v2 {

class bounded_regex {
 public:
  static constexpr size_t MAX_PATTERN = 1024;

  bounded_regex();
  ~bounded_regex();
  bounded_regex(const bounded_regex&) = delete;
  bounded_regex& operator=(const bounded_regex&) = delete;

  // 0, or 7 for a pattern that is too long, does not compile or exceeds the memory budget.
  STATUS_ENUM compile(const std::string& pattern);
  // Whether the whole text matches (not a search for a part). False before a successful compile.
  bool full_match(std::string_view text) const;

 private:
  std::unique_ptr<re2::RE2> re_;
};

}  // namespace vorn::graph::memdb::v2
