// The scanner of condition texts: one pass over the bytes, longest match first, into a flat list of
// integer and text tokens. Keywords, operators and parentheses come out as text tokens carrying their
// characters; what they mean is the parser's business (condition_filter_v2).
//
// Rules, in priority order (the first rule wins between two matches of the same, longest length):
//   1. blanks (space, tab, line feed)               skipped
//   2. >= <= != > < = ( )                           a text token of those characters
//   3. commas                                       skipped
//   4. decimal digits                               an integer token; leading zeros do not select
//                                                   another base ("010" is 10); a number beyond
//                                                   the signed 64-bit range is refused
//   5. "..." on one line, at least one byte inside  a text token of the bytes between the quotes
//   6. a letter or '-', then letters, digits,       a text token (a word)
//      '-', '_', '.', ':'
//   7. any other byte                               unmatched: no token, counted and refused
//
// Unmatched bytes never reach a host channel: they are counted, the first is reported (offset and
// value) so the caller can log it, and the scan answers scan_unmatched. The text ends at its first
// NUL byte; NUL padding after it is ignored, but any other byte after a NUL counts as unmatched, so
// a condition is never cut short silently. A text longer than MAX_CONDITION_BYTES is not scanned.
//
// Errors: returns a scan_status, throws nothing but std::bad_alloc.
// Thread-safety: no state besides the caller's vector and report; any number of scans may run at
// once.
#pragma once
#include "bedrock/records/visibility.h"
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// One token of a condition text.
struct WEAVE_API LexToken {
  int64_t value = 0;  // the number of an integer token; 0 for a text token
  std::string text;   // the characters of a text token (a quoted string without its quotes)
  int32_t type = 0;   // 1 integer, 2 text; 0 only in an empty record
};

namespace vorn::graph::algorithms::parser {

inline constexpr int32_t TOKEN_INTEGER = 1;
inline constexpr int32_t TOKEN_TEXT = 2;

// Longest condition text the scanner accepts (64 KiB).
inline constexpr size_t MAX_CONDITION_BYTES = size_t{64} * 1024;

enum scan_status : int {
  scan_no_output = -1,     // no token vector was given
  scan_ok = 0,             // every byte was a token, skipped, or NUL padding at the end
  scan_unmatched = 1,      // some bytes matched no rule (see the report)
  scan_out_of_range = 2,   // an integer beyond the signed 64-bit range
  scan_too_long = 3,       // longer than MAX_CONDITION_BYTES; nothing scanned
};

// What a scan found wrong, for the caller's log record.
struct WEAVE_API scan_report {
  size_t unmatched = 0;           // number of unmatched bytes
  size_t first_unmatched_at = 0;  // offset of the first of them
  uint8_t first_unmatched = 0;    // its value
  size_t out_of_range = 0;        // number of integers beyond the 64-bit range
};

// Appends the tokens of text to *tokens, in text order (never clears it). Returns scan_ok, or the
// first kind of fault in the order unmatched, out of range; tokens are appended for everything that
// did match even then (an out-of-range integer as 9223372036854775807).
WEAVE_API int vorn_parser(std::string_view text, std::vector<LexToken>* tokens, scan_report* report = nullptr);

}  // namespace vorn::graph::algorithms::parser
