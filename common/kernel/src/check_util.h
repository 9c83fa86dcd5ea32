// Name checks and the UTF-8 to wide-string conversion they use.
//
// Thread-safety: pure functions of their arguments and the constant list below.
#pragma once
#include <array>
#include <string>

#include "bedrock/records/visibility.h"
#include "bedrock/string_util.h"

namespace vorn::graph {

// Characters a graph name may not hold, in test order: blank . , ; : | = @ & " LF TAB VT CR FF /
WEAVE_API extern const std::array<wchar_t, 16> graph_name_invalid_chars;

namespace check_util {

// Whether the whole text is min to max ASCII letters, digits and underscores. A window that is no
// valid range (min > max, a negative bound) is met by no text. Never throws.
WEAVE_API bool check_standard_string(const std::string& text, int min, int max);

// Whether the text may serve as a graph name. On refusal error becomes "<reason> @<position>"
// (position in code points from 0); on success error is left alone. The empty name is accepted.
// Text that is not valid UTF-8 is refused ("invalid UTF-8 not allowed @<position of the first bad
// sequence>"). Never throws.
WEAVE_API bool check_graph_string(const std::string& name, std::string& error);

// Whether the text may name a node or edge type or a property: not empty, valid UTF-8, no NUL and
// no control character (U+0001 to U+001F, U+007F to U+009F). Such a name is a key of the store and
// a text handed to callers, never a path, so separators and dots are the caller's choice. On
// refusal error becomes "<reason> @<position>" (position in code points from 0); on success error
// is left alone. Never throws.
WEAVE_API bool check_schema_name(const std::string& name, std::string& error);

}  // namespace check_util

namespace string_util {
// Decodes UTF-8 into one wide character per code point (up to U+10FFFF). Throws
// vorn_exception(S_INVALID_PARAMETER (7), "widen: invalid UTF-8 @byte <n>") on invalid UTF-8 (bad
// or truncated sequences, overlong forms, surrogates, values above U+10FFFF).
WEAVE_API std::wstring widen(const std::string& text);
// The same decoding without throwing: string_util::decode_utf8 (bedrock/string_util.h).
}  // namespace string_util

}  // namespace vorn::graph
