// String helpers and value-text conversions shared by every layer.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bedrock/records/visibility.h"

namespace vorn::graph::string_util {

// Decodes UTF-8 into one wide character per code point (up to U+10FFFF): fills out and returns the
// byte position of the first invalid sequence (bad or truncated sequences, overlong forms,
// surrogates, values above U+10FFFF; out then holds the code points before it), or
// std::string::npos for valid text. Never throws but for allocation.
BEDROCK_API size_t decode_utf8(const std::string& text, std::wstring& out);
// The byte position of the first invalid UTF-8 sequence of text, as decode_utf8 finds it, or
// std::string::npos for valid text. Allocates nothing.
BEDROCK_API size_t utf8_fault(std::string_view text);

// Splits at every occurrence of sep; empty items are kept ("a,,b" -> a, "", b; "" -> one "").
// An empty separator gives the whole text as one item.
BEDROCK_API std::vector<std::string> split_str(const std::string& text, const std::string& sep);
BEDROCK_API bool startsWith(std::string_view text, std::string_view prefix);
BEDROCK_API bool endsWith(std::string_view text, std::string_view suffix);
// Trims blanks (space, tab, CR, LF, VT, FF), then one pair of enclosing quotes (" or '), then blanks.
BEDROCK_API std::string trim_quotes(const std::string& text);
// Trims blanks only.
BEDROCK_API std::string trim(std::string_view text);
// The same without a copy: the trimmed part of text. Inline: the value conversions of an import
// call it for every cell.
inline std::string_view trim_view(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };  // space, \t \n \v \f \r
  size_t b = 0, e = text.size();
  while (b < e && blank(text[b])) ++b;
  while (e > b && blank(text[e - 1])) --e;
  return text.substr(b, e - b);
}
// ASCII case-insensitive equality.
BEDROCK_API bool equals_ignore_case(std::string_view a, std::string_view b);
// Replaces every occurrence of from (left to right, inserted text never searched again).
BEDROCK_API void replaceAll(std::string& text, const std::string& from, const std::string& to);
BEDROCK_API std::string concat_str(const std::vector<std::string>& items, const std::string& sep = ",");

// printf-style formatting: the output is measured first, then formatted into a buffer one byte
// longer; "" when the format fails or that buffer cannot be had. Arguments are checked against the
// format at compile time (pass std::string as .c_str()).
BEDROCK_API std::string str_format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// printf "%f" of the value: fixed notation, six decimals, the exact digits rounded half to even,
// "inf", "nan" with their signs. The same text as std::to_string of a float or double, made by
// std::to_chars instead of the locale-aware printf machinery (many times faster on columns).
BEDROCK_API std::string fixed_text(double v);

}  // namespace vorn::graph::string_util

namespace vorn::graph {

// "1", "0", "true", "false" in any letter case (surrounding blanks ignored). False when not understood.
BEDROCK_API bool string_to_bool(std::string_view text, bool& out);

// Converts a value text of a property type to its 64-bit form: the number for the integer types,
// timestamp and bool, the bit pattern of the double for float32/float64. Returns S_OK (0) when
// converted, 7 when the text is not a value of the type, 13 for a type that has no 64-bit form.
BEDROCK_API int string_to_ll(int32_t type, const std::string& text, long long& out);

// Whether the text is an acceptable value of the property type (the rules of prop_data::set_value).
BEDROCK_API bool db_entity_property_trans(int32_t type, const std::string& text);

}  // namespace vorn::graph
