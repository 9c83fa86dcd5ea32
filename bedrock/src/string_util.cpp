#include "bedrock/string_util.h"

#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "bedrock/prop_data.h"
#include "bedrock/records/property_type.h"

namespace vorn::graph::string_util {
namespace {
// Walks the UTF-8 sequences of text, handing each code point to take; returns the byte position of
// the first invalid sequence, or std::string::npos.
template <class Take>
size_t walk_utf8(std::string_view text, Take take) {
  const auto* begin = reinterpret_cast<const unsigned char*>(text.data());
  const auto* p = begin;
  const auto* end = p + text.size();
  while (p < end) {
    const auto* start = p;
    unsigned char b = *p++;
    if (b < 0x80) {
      take(static_cast<char32_t>(b));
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
      return static_cast<size_t>(start - begin);
    }
    if (end - p < extra) return static_cast<size_t>(start - begin);
    for (int i = 0; i < extra; ++i) {
      unsigned char c = *p++;
      if ((c & 0xC0) != 0x80) return static_cast<size_t>(start - begin);
      cp = (cp << 6) | (c & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return static_cast<size_t>(start - begin);
    take(cp);
  }
  return std::string::npos;
}
}  // namespace

size_t decode_utf8(const std::string& text, std::wstring& out) {
  out.clear();
  out.reserve(text.size());
  return walk_utf8(text, [&](char32_t c) { out.push_back(static_cast<wchar_t>(c)); });
}

size_t utf8_fault(std::string_view text) {
  return walk_utf8(text, [](char32_t) {});
}

std::vector<std::string> split_str(const std::string& text, const std::string& sep) {
  std::vector<std::string> out;
  if (sep.empty()) {
    out.push_back(text);
    return out;
  }
  size_t pos = 0;
  while (true) {
    size_t hit = text.find(sep, pos);
    if (hit == std::string::npos) {
      out.emplace_back(text, pos);
      return out;
    }
    out.emplace_back(text, pos, hit - pos);
    pos = hit + sep.size();
  }
}

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string trim(std::string_view text) { return std::string(trim_view(text)); }

std::string trim_quotes(const std::string& text) {
  std::string t = trim(text);
  if (t.size() >= 2 && (t.front() == '"' || t.front() == '\'') && t.back() == t.front()) {
    t = trim(std::string_view(t).substr(1, t.size() - 2));
  }
  return t;
}

bool equals_ignore_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
  if (from.empty()) return;
  size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    pos += to.size();
  }
}

std::string fixed_text(double v) {
  if (!std::isfinite(v)) return std::to_string(v);  // printf's own spelling of inf and nan
  // The longest is the largest double: 309 digits, the point, six decimals and a sign.
  char buf[330];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 6);
  return std::string(buf, r.ptr);
}

std::string str_format(const char* fmt, ...) {
  if (!fmt) return {};
  va_list args;
  va_start(args, fmt);
  va_list again;
  va_copy(again, args);
  int n = std::vsnprintf(nullptr, 0, fmt, args);
  va_end(args);
  std::string out;
  if (n >= 0) {
    std::unique_ptr<char[]> buf(new (std::nothrow) char[static_cast<size_t>(n) + 1]);
    if (buf) {
      std::vsnprintf(buf.get(), static_cast<size_t>(n) + 1, fmt, again);
      out.assign(buf.get(), static_cast<size_t>(n));
    }
  }
  va_end(again);
  return out;
}

std::string concat_str(const std::vector<std::string>& items, const std::string& sep) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += sep;
    out += items[i];
  }
  return out;
}

}  // namespace vorn::graph::string_util

namespace vorn::graph {

bool string_to_bool(std::string_view text, bool& out) {
  const std::string_view t = string_util::trim_view(text);
  if (t == "1" || string_util::equals_ignore_case(t, "true")) {
    out = true;
    return true;
  }
  if (t == "0" || string_util::equals_ignore_case(t, "false")) {
    out = false;
    return true;
  }
  return false;
}

int string_to_ll(int32_t type, const std::string& text, long long& out) {
  if (!is_numeric_type(type)) return 13;
  storage::prop_data v(type);
  if (!v.set_value(text) || v.is_null()) return 7;
  switch (type) {
    case Bool: out = v.get_bool_value() ? 1 : 0; break;
    case Int8: out = v.get_int8_value(); break;
    case Int16: out = v.get_int16_value(); break;
    case Int32: out = v.get_int32_value(); break;
    case Int64: case Timestamp: out = v.get_int64_value(); break;
    case Float32: {
      double d = v.get_float_value();
      std::memcpy(&out, &d, sizeof d);
      break;
    }
    case Float64: {
      double d = v.get_double_value();
      std::memcpy(&out, &d, sizeof d);
      break;
    }
    default: return 13;
  }
  return 0;
}

bool db_entity_property_trans(int32_t type, const std::string& text) {
  if (!is_known_property_type(type)) return false;
  storage::prop_data v(type);
  return v.set_value(text);
}

}  // namespace vorn::graph
