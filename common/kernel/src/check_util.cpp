#include "common/kernel/src/check_util.h"

#include <algorithm>
#include <regex>
#include <stdexcept>

namespace vorn::graph {

static_assert(sizeof(wchar_t) == 4, "one wide character per code point");

constinit const std::array<wchar_t, 16> graph_name_invalid_chars = {
    L' ', L'.', L',', L';', L':', L'|', L'=', L'@', L'&', L'"', L'\n', L'\t', L'\v', L'\r', L'\f',
    L'/'};

namespace string_util {

std::wstring widen(const std::string& text) {
  std::wstring out;
  out.reserve(text.size());
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  auto bad = [] { throw std::range_error("widen: invalid UTF-8"); };
  while (p < end) {
    unsigned char b = *p++;
    if (b < 0x80) {
      out.push_back(static_cast<wchar_t>(b));
      continue;
    }
    int extra = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if ((b & 0xE0) == 0xC0) {
      extra = 1, cp = b & 0x1F, min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
      extra = 2, cp = b & 0x0F, min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
      extra = 3, cp = b & 0x07, min = 0x10000;
    } else {
      bad();
    }
    if (end - p < extra) bad();
    for (int i = 0; i < extra; ++i) {
      unsigned char c = *p++;
      if ((c & 0xC0) != 0x80) bad();
      cp = (cp << 6) | (c & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) bad();
    out.push_back(static_cast<wchar_t>(cp));
  }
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

}  // namespace

bool check_standard_string(const std::string& text, int min, int max) {
  std::regex pattern("[_A-Za-z0-9]{" + std::to_string(min) + "," + std::to_string(max) + "}",
                     std::regex::ECMAScript);
  return std::regex_match(text, pattern);
}

bool check_graph_string(const std::string& name, std::string& error) {
  std::wstring wide = string_util::widen(name);
  for (size_t i = 0; i < wide.size(); ++i) {
    char32_t c = static_cast<char32_t>(wide[i]);
    if (c == 0) {
      error = "null character not allowed @" + std::to_string(i);
      return false;
    }
    if (std::find(graph_name_invalid_chars.begin(), graph_name_invalid_chars.end(), wide[i]) !=
        graph_name_invalid_chars.end()) {
      error = "special character not allowed @" + std::to_string(i);
      return false;
    }
    if (is_refused_code_point(c)) {
      error = "invalid character not allowed @" + std::to_string(i);
      return false;
    }
  }
  return true;
}

}  // namespace check_util
}  // namespace vorn::graph
