#include "common/kernel/src/check_util.h"

#include <algorithm>

#include "bedrock/vorn_exception.h"

namespace vorn::graph {

static_assert(sizeof(wchar_t) == 4, "one wide character per code point");

constinit const std::array<wchar_t, 16> graph_name_invalid_chars = {
    L' ', L'.', L',', L';', L':', L'|', L'=', L'@', L'&', L'"', L'\n', L'\t', L'\v', L'\r', L'\f',
    L'/'};

namespace string_util {

std::wstring widen(const std::string& text) {
  std::wstring out;
  const size_t bad = decode_utf8(text, out);
  if (bad != std::string::npos)
    throw vorn_exception(S_INVALID_PARAMETER, "widen: invalid UTF-8 @byte " + std::to_string(bad));
  return out;
}

}  // namespace string_util

namespace check_util {
namespace {

// Control characters, surrogates and the BMP private-use area, the specials block's tail, the
// two noncharacters at the end of planes 1 to 14, and all of plane 15. Plane 16 passes.
bool is_refused_code_point(char32_t c) {
  if (c >= 0x0001 && c <= 0x0019) return true;
  if (c >= 0x007F && c <= 0x009F) return true;
  if (c >= 0xD800 && c <= 0xF8FF) return true;
  if (c >= 0xFFF0 && c <= 0xFFFF) return true;
  char32_t plane = c >> 16;
  if (plane >= 1 && plane <= 14 && (c & 0xFFFF) >= 0xFFFE) return true;
  return plane == 15;
}

// Checks a text's code points in order: the first one that refuse(c) names a reason for refuses the
// text, error becoming "<reason> @<position>". Text that is not UTF-8 is refused where its first bad
// sequence starts, after the code points before it were checked: the first offence is named.
template <class Refuse>
bool check_code_points(const std::string& text, std::string& error, Refuse refuse) {
  std::wstring wide;
  const bool valid = string_util::decode_utf8(text, wide) == std::string::npos;
  for (size_t i = 0; i < wide.size(); ++i) {
    if (const char* why = refuse(static_cast<char32_t>(wide[i]))) {
      error = std::string(why) + " @" + std::to_string(i);
      return false;
    }
  }
  if (!valid) {
    error = "invalid UTF-8 not allowed @" + std::to_string(wide.size());
    return false;
  }
  return true;
}

}  // namespace

bool check_standard_string(const std::string& text, int min, int max) {
  // A plain scan, not a pattern built from the bounds: a window that is no valid repetition is
  // simply not met, and a wide one costs nothing to build.
  if (min < 0 || max < min) return false;
  if (text.size() < static_cast<size_t>(min) || text.size() > static_cast<size_t>(max)) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
  });
}

bool check_graph_string(const std::string& name, std::string& error) {
  return check_code_points(name, error, [](char32_t c) -> const char* {
    if (c == 0) return "null character not allowed";
    if (std::find(graph_name_invalid_chars.begin(), graph_name_invalid_chars.end(), static_cast<wchar_t>(c)) !=
        graph_name_invalid_chars.end())
      return "special character not allowed";
    return is_refused_code_point(c) ? "invalid character not allowed" : nullptr;
  });
}

bool check_schema_name(const std::string& name, std::string& error) {
  if (name.empty()) {
    error = "empty name not allowed @0";
    return false;
  }
  return check_code_points(name, error, [](char32_t c) -> const char* {
    if (c == 0) return "null character not allowed";
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) ? "control character not allowed" : nullptr;
  });
}

}  // namespace check_util
}  // namespace vorn::graph
