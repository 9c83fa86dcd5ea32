#include "bedrock/prop_data.h"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "bedrock/string_util.h"

namespace vorn::graph::storage {
namespace {

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

int to_int(std::string_view s) {
  int v = 0;
  for (char c : s) v = v * 10 + (c - '0');
  return v;
}

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

bool valid_ymd(int y, int m, int d) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m < 1 || m > 12 || d < 1) return false;
  int dm = days[m - 1] + (m == 2 && leap(y) ? 1 : 0);
  return d <= dm;
}

bool parse_ymd(std::string_view t) {
  if (t.size() != 10 || t[4] != '-' || t[7] != '-') return false;
  auto y = t.substr(0, 4), m = t.substr(5, 2), d = t.substr(8, 2);
  if (!all_digits(y) || !all_digits(m) || !all_digits(d)) return false;
  return valid_ymd(to_int(y), to_int(m), to_int(d));
}

// --- WKT -------------------------------------------------------------------------------------

struct wkt_reader {
  std::string_view s;
  size_t i = 0;
  void skip() {
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  }
  bool eat(char c) {
    skip();
    if (i < s.size() && s[i] == c) {
      ++i;
      return true;
    }
    return false;
  }
  bool word(std::string_view w) {
    skip();
    if (s.size() - i < w.size()) return false;
    for (size_t k = 0; k < w.size(); ++k)
      if (std::toupper(static_cast<unsigned char>(s[i + k])) != w[k]) return false;
    size_t end = i + w.size();
    if (end < s.size() && std::isalpha(static_cast<unsigned char>(s[end]))) return false;
    i = end;
    return true;
  }
  bool number(double& out) {
    skip();
    const char* b = s.data() + i;
    const char* e = s.data() + s.size();
    auto [p, ec] = std::from_chars(b, e, out);
    if (ec != std::errc() || !std::isfinite(out)) return false;
    i += static_cast<size_t>(p - b);
    return true;
  }
  bool point(geo_point& p) { return number(p.lon) && number(p.lat); }
  // "(x y, x y, ...)", or "()" for an empty list.
  template <class V>
  bool points(V& out) {
    if (!eat('(')) return false;
    if (eat(')')) return true;
    do {
      geo_point p;
      if (!point(p)) return false;
      out.push_back(p);
    } while (eat(','));
    return eat(')');
  }
  // "(list, list, ...)" of point lists, or "()" for an empty collection.
  template <class C>
  bool lists(C& out) {
    if (!eat('(')) return false;
    if (eat(')')) return true;
    do {
      typename C::value_type list;
      if (!points(list)) return false;
      out.push_back(std::move(list));
    } while (eat(','));
    return eat(')');
  }
  bool at_end() {
    skip();
    return i == s.size();
  }
};

void append_points(std::string& out, const std::vector<geo_point>& pts) {
  out += '(';
  for (size_t k = 0; k < pts.size(); ++k) {
    if (k) out += ", ";
    out += format_double(pts[k].lon);
    out += ' ';
    out += format_double(pts[k].lat);
  }
  out += ')';
}

// Reads the run of decimal digits at p into m (m * 10 + digit for each), leaving p past the run;
// returns its length. m wraps for runs of 20 digits or more: callers bound the length they take.
inline size_t read_digits(const char*& p, const char* end, uint64_t& m) {
  const char* const first = p;
  for (unsigned d; p < end && (d = static_cast<unsigned char>(*p) - unsigned{'0'}) <= 9; ++p) m = m * 10 + d;
  return static_cast<size_t>(p - first);
}

}  // namespace

// Any point count is accepted, empty lists too: shapefiles hold lines of one vertex and rings of
// two, and every value a prop_data can hold must read back from its own text.
bool parse_wkt(std::string_view text, geo_value& out) {
  wkt_reader r{text};
  // The body of a collection: "EMPTY", or its parenthesised lists.
  auto body = [&r](auto& value, auto parse_lists) {
    return (r.word("EMPTY") || parse_lists(value)) && r.at_end();
  };
  if (r.word("POINT")) {
    geo_point p;
    if (!r.eat('(') || !r.point(p) || !r.eat(')') || !r.at_end()) return false;
    out = p;
    return true;
  }
  if (r.word("LINESTRING")) {
    geo_line l;
    if (!body(l, [&r](geo_line& v) { return r.points(v); })) return false;
    out = std::move(l);
    return true;
  }
  if (r.word("POLYGON")) {
    geo_polygon poly;
    if (!body(poly, [&r](geo_polygon& v) { return r.lists(v); })) return false;
    out = std::move(poly);
    return true;
  }
  if (r.word("MULTILINESTRING")) {
    geo_multi_line ml;
    if (!body(ml, [&r](geo_multi_line& v) { return r.lists(v); })) return false;
    out = std::move(ml);
    return true;
  }
  return false;
}

std::string to_wkt(const geo_value& v) {
  std::string out;
  auto lists = [&out](const char* word, const auto& items) {
    out = word;
    if (items.empty()) {
      out += " EMPTY";
      return;
    }
    out += '(';
    for (size_t k = 0; k < items.size(); ++k) {
      if (k) out += ", ";
      append_points(out, items[k]);
    }
    out += ')';
  };
  if (auto* p = std::get_if<geo_point>(&v)) {
    out = "POINT(" + format_double(p->lon) + " " + format_double(p->lat) + ")";
  } else if (auto* l = std::get_if<geo_line>(&v)) {
    if (l->empty()) return "LINESTRING EMPTY";
    out = "LINESTRING";
    append_points(out, *l);
  } else if (auto* lp = std::get_if<geo_loop>(&v)) {
    out = "POLYGON(";
    append_points(out, *lp);
    out += ')';
  } else if (auto* poly = std::get_if<geo_polygon>(&v)) {
    lists("POLYGON", *poly);
  } else if (auto* ml = std::get_if<geo_multi_line>(&v)) {
    lists("MULTILINESTRING", *ml);
  }
  return out;
}

bool parse_int_text(std::string_view text, int32_t type, int64_t& out) {
  std::string_view sv = string_util::trim_view(text);
  if (!sv.empty() && sv.front() == '+') {
    sv.remove_prefix(1);
    if (!sv.empty() && sv.front() == '-') return false;  // "+-5" is no number
  }
  if (sv.empty()) return false;
  // Up to 18 digits cannot overflow: read them here (an import reads millions of such keys), and
  // anything else (a sign, more digits, other text) through from_chars.
  uint64_t digits = 0;
  const char* const end = sv.data() + sv.size();
  const char* read = sv.data();
  if (sv.size() <= 18) read_digits(read, end, digits);
  int64_t v = static_cast<int64_t>(digits);
  if (read != end) {
    auto [p, ec] = std::from_chars(sv.data(), end, v);
    if (ec != std::errc() || p != end) return false;
  }
  int64_t lo = INT64_MIN, hi = INT64_MAX;
  switch (type) {
    case Bool: lo = 0; hi = 1; break;
    case Int8: lo = INT8_MIN; hi = INT8_MAX; break;
    case Int16: lo = INT16_MIN; hi = INT16_MAX; break;
    case Int32: lo = INT32_MIN; hi = INT32_MAX; break;
    default: break;
  }
  if (v < lo || v > hi) return false;
  out = v;
  return true;
}

namespace {

// A plain decimal ("-12.375", "0.5", "42": an optional minus, digits, and a point followed by digits)
// of at most 15 digits: an integer below 2^53 over a power of ten up to 10^15, both exact doubles,
// so one division rounds to the nearest double as from_chars does. False for anything else; t is
// not empty.
bool plain_decimal(std::string_view t, double& out) {
  static constexpr double kTens[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  const char* p = t.data();
  const char* const end = p + t.size();
  const bool minus = *p == '-';
  p += minus;
  uint64_t m = 0;
  const size_t whole = read_digits(p, end, m);
  size_t frac = 0;
  if (p < end && *p == '.') {
    ++p;
    frac = read_digits(p, end, m);
    if (frac == 0) return false;
  }
  // m wraps (unsigned) only for texts of 20 digits or more, which the count refuses.
  if (p != end || whole == 0 || whole + frac > 15) return false;
  const double v = static_cast<double>(m) / kTens[frac];
  out = minus ? -v : v;
  return true;
}

}  // namespace

// The rules are strtod's over the whole trimmed text (a '+' sign, hexadecimal, inf and nan
// included; overflow refused, underflow accepted). A short plain decimal is read directly, and
// std::from_chars reads the other common decimal forms, both with strtod's correctly rounded result
// and without needing a terminated copy; anything from_chars does not take as a whole (a '+',
// hexadecimal, out of range, bad text) goes to strtod.
bool parse_float_text(std::string_view text, int32_t type, double& out) {
  const std::string_view t = string_util::trim_view(text);
  if (t.empty()) return false;
  double v = 0;
  const auto read = [&] {
    if (plain_decimal(t, v)) return true;
    const auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    return ec == std::errc() && p == t.data() + t.size();
  };
  if (!read()) {
    char small[64];
    std::string large;
    const char* z = small;
    if (t.size() < sizeof small) {
      std::memcpy(small, t.data(), t.size());
      small[t.size()] = '\0';
    } else {
      large.assign(t);
      z = large.c_str();
    }
    errno = 0;
    char* end = nullptr;
    v = std::strtod(z, &end);
    if (end != z + t.size()) return false;
    if (errno == ERANGE && std::isinf(v)) return false;  // overflow; underflow is accepted
  }
  // A float32 takes every text that rounds to a finite float: the largest float's own shortest
  // text ("3.4028235e+38") lies a little above it as a double and must read back.
  if (type == Float32 && std::isfinite(v) &&
      std::fabs(v) >= static_cast<double>(std::numeric_limits<float>::max()) + std::ldexp(1.0, 103))
    return false;
  out = v;
  return true;
}

bool parse_date_text(std::string_view text, std::string& canonical) {
  const std::string_view t = string_util::trim_view(text);
  if (!parse_ymd(t)) return false;
  canonical.assign(t);
  return true;
}

bool parse_datetime_text(std::string_view text, std::string& canonical) {
  const std::string_view t = string_util::trim_view(text);
  if (t.size() < 19 || !parse_ymd(t.substr(0, 10))) return false;
  if (t[10] != ' ' && t[10] != 'T') return false;
  std::string_view tm = t.substr(11, 8);
  if (tm[2] != ':' || tm[5] != ':') return false;
  auto hh = tm.substr(0, 2), mi = tm.substr(3, 2), ss = tm.substr(6, 2);
  if (!all_digits(hh) || !all_digits(mi) || !all_digits(ss)) return false;
  if (to_int(hh) > 23 || to_int(mi) > 59 || to_int(ss) > 60) return false;
  std::string_view frac = t.substr(19);
  if (!frac.empty() && (frac.front() != '.' || !all_digits(frac.substr(1)))) return false;
  canonical.assign(t);
  canonical[10] = ' ';
  return true;
}

std::string format_double(double v) {
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  char buf[64];
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, p);
}

std::string format_float(float v) {
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  char buf[64];
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, p);
}

// --- prop_data -------------------------------------------------------------------------------

prop_data::prop_data() = default;

prop_data::prop_data(int32_t type) : type_(type) {}

void prop_data::change_type(int32_t type, int) {
  type_ = type;
  clear();
}

void prop_data::clear() {
  null_ = true;
  num_.i64 = 0;
  str_.clear();
  geo_ = std::monostate{};
}

bool prop_data::set_value(std::string_view text) {
  // String and text values are handed to callers as text: bytes that are no UTF-8 could not be.
  if ((type_ == String || type_ == Text) && string_util::utf8_fault(text) != std::string::npos) return false;
  if (is_string_held_type(type_)) {
    str_.assign(text);
    null_ = false;
    return true;
  }
  if (string_util::trim_view(text).empty()) {
    clear();
    return true;
  }
  switch (type_) {
    case Bool: {
      bool b = false;
      if (!string_to_bool(text, b)) return false;
      set_bool(b);
      return true;
    }
    case Int8: case Int16: case Int32: case Int64: case Timestamp: {
      int64_t v = 0;
      if (!parse_int_text(text, type_, v)) return false;
      set_int(v);
      return true;
    }
    case Float32: case Float64: {
      double v = 0;
      if (!parse_float_text(text, type_, v)) return false;
      set_double(v);
      return true;
    }
    case Date: {
      std::string c;
      if (!parse_date_text(text, c)) return false;
      set_str(std::move(c));
      return true;
    }
    case DateTime: {
      std::string c;
      if (!parse_datetime_text(text, c)) return false;
      set_str(std::move(c));
      return true;
    }
    case Geometry: {
      geo_value g;
      if (!parse_wkt(text, g)) return false;
      geo_ = std::move(g);
      null_ = false;
      return true;
    }
    default:
      return false;
  }
}

bool prop_data::get_value(void* dst) const {
  uint32_t w = cached_width(type_);
  if (!is_numeric_type(type_) || w == 0) return false;
  if (null_) {
    std::memset(dst, 0, w);
    return true;
  }
  switch (type_) {
    case Bool: {
      uint8_t b = num_.b ? 1 : 0;
      std::memcpy(dst, &b, 1);
      break;
    }
    case Int8: std::memcpy(dst, &num_.i8, 1); break;
    case Int16: std::memcpy(dst, &num_.i16, 2); break;
    case Int32: std::memcpy(dst, &num_.i32, 4); break;
    case Int64: case Timestamp: std::memcpy(dst, &num_.i64, 8); break;
    case Float32: std::memcpy(dst, &num_.f32, 4); break;
    case Float64: std::memcpy(dst, &num_.f64, 8); break;
    default: return false;
  }
  return true;
}

bool prop_data::set_raw(const void* src) {
  switch (type_) {
    case Bool: {
      uint8_t b;
      std::memcpy(&b, src, 1);
      num_.i64 = 0;
      num_.b = b != 0;
      break;
    }
    case Int8: num_.i64 = 0; std::memcpy(&num_.i8, src, 1); break;
    case Int16: num_.i64 = 0; std::memcpy(&num_.i16, src, 2); break;
    case Int32: num_.i64 = 0; std::memcpy(&num_.i32, src, 4); break;
    case Int64: case Timestamp: std::memcpy(&num_.i64, src, 8); break;
    case Float32: num_.i64 = 0; std::memcpy(&num_.f32, src, 4); break;
    case Float64: std::memcpy(&num_.f64, src, 8); break;
    default: return false;
  }
  null_ = false;
  return true;
}

bool& prop_data::get_bool_value() {
  require(type_ == Bool);
  null_ = false;
  return num_.b;
}
int8_t& prop_data::get_int8_value() {
  require(type_ == Int8);
  null_ = false;
  return num_.i8;
}
int16_t& prop_data::get_int16_value() {
  require(type_ == Int16);
  null_ = false;
  return num_.i16;
}
int32_t& prop_data::get_int32_value() {
  require(type_ == Int32);
  null_ = false;
  return num_.i32;
}
int64_t& prop_data::get_int64_value() {
  require(type_ == Int64 || type_ == Timestamp);
  null_ = false;
  return num_.i64;
}
float& prop_data::get_float_value() {
  require(type_ == Float32);
  null_ = false;
  return num_.f32;
}
double& prop_data::get_double_value() {
  require(type_ == Float64);
  null_ = false;
  return num_.f64;
}

std::string& prop_data::get_str_value() {
  if (is_string_held_type(type_) || type_ == Date || type_ == DateTime) {
    null_ = false;  // as the other getters: a value written through the reference is kept
    return str_;
  }
  str_ = get_value_to_str();
  return str_;
}

const std::string& prop_data::held_text() const {
  static const std::string none;
  return is_string_held_type(type_) || type_ == Date || type_ == DateTime ? str_ : none;
}

const geo_value& prop_data::get_geo_value() const {
  require(type_ == Geometry);
  return geo_;
}

std::string prop_data::get_value_to_str() const {
  if (is_string_held_type(type_)) return str_;
  if (null_) return {};
  switch (type_) {
    case Bool: return num_.b ? "1" : "0";
    case Int8: return std::to_string(num_.i8);
    case Int16: return std::to_string(num_.i16);
    case Int32: return std::to_string(num_.i32);
    case Int64: case Timestamp: return std::to_string(num_.i64);
    case Float32: return format_float(num_.f32);
    case Float64: return format_double(num_.f64);
    case Date: case DateTime: return str_;
    case Geometry: return to_wkt(geo_);
    default: return {};
  }
}

void prop_data::set_bool(bool v) {
  num_.i64 = 0;
  num_.b = v;
  null_ = false;
}

void prop_data::set_int(int64_t v) {
  num_.i64 = 0;
  switch (type_) {
    case Bool: num_.b = v != 0; break;
    case Int8: num_.i8 = static_cast<int8_t>(v); break;
    case Int16: num_.i16 = static_cast<int16_t>(v); break;
    case Int32: num_.i32 = static_cast<int32_t>(v); break;
    default: num_.i64 = v; break;
  }
  null_ = false;
}

void prop_data::set_double(double v) {
  num_.i64 = 0;
  if (type_ == Float32)
    num_.f32 = static_cast<float>(v);
  else
    num_.f64 = v;
  null_ = false;
}

void prop_data::set_str(std::string v) {
  str_ = std::move(v);
  null_ = false;
}

void prop_data::set_geo_value(geo_point&& v) { geo_ = v; null_ = false; }
void prop_data::set_geo_value(geo_line&& v) { geo_ = std::move(v); null_ = false; }
void prop_data::set_geo_value(geo_loop&& v) { geo_ = std::move(v); null_ = false; }
void prop_data::set_geo_value(geo_polygon&& v) { geo_ = std::move(v); null_ = false; }
void prop_data::set_geo_value(geo_multi_line&& v) { geo_ = std::move(v); null_ = false; }

bool operator==(const prop_data& a, const prop_data& b) {
  if (a.type_ != b.type_ || a.null_ != b.null_) return false;
  if (a.null_) return true;
  if (a.type_ == Geometry) return a.geo_ == b.geo_;
  return a.get_value_to_str() == b.get_value_to_str();
}

}  // namespace vorn::graph::storage
