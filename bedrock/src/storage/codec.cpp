#include "bedrock/src/storage/codec.h"

#include <bit>
#include <cmath>
#include <limits>

namespace vorn::graph::storage::detail {

void put_varint(std::string& s, uint64_t v) {
  char b[10];
  s.append(b, store_varint(b, v));
}

bool get_varint(const char*& p, const char* end, uint64_t& v) {
  v = 0;
  for (int shift = 0; shift <= 63 && p < end; shift += 7) {
    uint64_t b = static_cast<unsigned char>(*p++);
    if (shift == 63 && b > 1) return false;
    v |= (b & 0x7f) << shift;
    if (!(b & 0x80)) return true;
  }
  return false;
}

bool put_name(std::string& s, std::string_view name) {
  if (name.size() > 0xFFFF) return false;
  put_le<uint16_t>(s, static_cast<uint16_t>(name.size()));
  s.append(name);
  return true;
}

bool get_name(const char*& p, const char* end, std::string& out) {
  if (end - p < 2) return false;
  size_t n = get_le<uint16_t>(p);
  p += 2;
  if (static_cast<size_t>(end - p) < n) return false;
  out.assign(p, n);
  p += n;
  return true;
}

// ---- index key components ----

bool is_indexable_type(int32_t type) {
  return is_known_property_type(type) && type != Map && type != Array;
}

namespace {

uint64_t order_double(double d) {
  if (std::isnan(d)) d = std::numeric_limits<double>::quiet_NaN();
  if (d == 0) d = 0.0;  // -0.0 sorts and matches as +0.0
  uint64_t bits = std::bit_cast<uint64_t>(d);
  if (std::isnan(d)) bits = 0x7ff8000000000000ull;
  return (bits & (1ull << 63)) ? ~bits : (bits | (1ull << 63));
}

double unorder_double(uint64_t k) {
  uint64_t bits = (k & (1ull << 63)) ? (k & ~(1ull << 63)) : ~k;
  return std::bit_cast<double>(bits);
}

// The value of a fixed-width number, read through its little-endian bytes (prop_data's typed
// getters are non-const).
int64_t integer_value(const prop_data& v) {
  char b[8] = {};
  v.get_value(b);
  switch (v.get_type()) {
    case Bool: return b[0] != 0;
    case Int8: return get_le<int8_t>(b);
    case Int16: return get_le<int16_t>(b);
    case Int32: return get_le<int32_t>(b);
    default: return get_le<int64_t>(b);
  }
}

double float_value(const prop_data& v) {
  char b[8] = {};
  v.get_value(b);
  if (v.get_type() == Float32) return static_cast<double>(std::bit_cast<float>(get_le<uint32_t>(b)));
  return std::bit_cast<double>(get_le<uint64_t>(b));
}

bool is_byte_type(int32_t t) { return !is_numeric_type(t); }

}  // namespace

void append_byte_component(std::string& key, std::string_view bytes) {
  for (char c : bytes) {
    key.push_back(c);
    if (c == '\0') key.push_back('\xff');
  }
  key.push_back('\0');
  key.push_back('\x01');
}

uint64_t index_number_word(const prop_data& v) {
  if (is_integer_type(v.get_type())) return static_cast<uint64_t>(integer_value(v)) ^ (1ull << 63);
  return order_double(float_value(v));
}

void append_index_component(std::string& key, const prop_data& v) {
  int32_t t = v.get_type();
  if (is_numeric_type(t)) {
    put_be64(key, index_number_word(v));
  } else if (t == Geometry) {
    append_byte_component(key, v.get_value_to_str());
  } else {
    append_byte_component(key, v.held_text());
  }
}

bool skip_index_component(int32_t type, const char*& p, const char* end) {
  if (!is_byte_type(type)) {
    if (end - p < 8) return false;
    p += 8;
    return true;
  }
  while (p < end) {
    char c = *p++;
    if (c != '\0') continue;
    if (p >= end) return false;
    char n = *p++;
    if (n == '\x01') return true;
    if (n != '\xff') return false;
  }
  return false;
}

bool decode_index_component(int32_t type, const char*& p, const char* end, prop_data& out) {
  out.change_type(type);
  if (!is_byte_type(type)) {
    if (end - p < 8) return false;
    uint64_t k = get_be64(p);
    p += 8;
    if (is_integer_type(type)) {
      out.set_int(static_cast<int64_t>(k ^ (1ull << 63)));
    } else {
      out.set_double(unorder_double(k));
    }
    return true;
  }
  std::string bytes;
  while (p < end) {
    char c = *p++;
    if (c != '\0') {
      bytes.push_back(c);
      continue;
    }
    if (p >= end) return false;
    char n = *p++;
    if (n == '\x01') {
      if (type == Geometry) return out.set_value(bytes);
      out.set_str(std::move(bytes));
      return true;
    }
    if (n != '\xff') return false;
    bytes.push_back('\0');
  }
  return false;
}

std::string prefix_successor(std::string prefix) {
  while (!prefix.empty()) {
    auto& b = reinterpret_cast<unsigned char&>(prefix.back());
    if (b != 0xff) {
      ++b;
      return prefix;
    }
    prefix.pop_back();
  }
  return prefix;
}

// ---- row blobs ----

void begin_row(std::string& blob, size_t n) {
  blob.clear();
  put_u8(blob, ROW_FORMAT);
  put_varint(blob, n);
}

namespace {

void put_double(std::string& s, double d) { put_le<uint64_t>(s, std::bit_cast<uint64_t>(d)); }

void put_points(std::string& s, const std::vector<geo_point>& pts) {
  put_varint(s, pts.size());
  for (const auto& pt : pts) {
    put_double(s, pt.lat);
    put_double(s, pt.lon);
  }
}

template <class V>
bool get_points(reader& r, V& out) {
  uint64_t n = r.varint();
  if (!r.ok || n > static_cast<uint64_t>(r.end - r.p) / 16) return false;
  out.resize(n);
  for (auto& pt : out) {
    pt.lat = std::bit_cast<double>(r.le<uint64_t>());
    pt.lon = std::bit_cast<double>(r.le<uint64_t>());
  }
  return r.ok;
}

}  // namespace

void append_row_value(std::string& blob, uint32_t uid, const prop_data& v) {
  int32_t t = v.get_type();
  if (is_numeric_type(t)) {  // one append: a row of numbers is encoded for every row an import stages
    char b[10 + 1 + 8];      // uid, type, value
    size_t n = store_varint(b, uid);
    b[n++] = static_cast<char>(static_cast<uint8_t>(t));
    v.get_value(b + n);
    blob.append(b, n + cached_width(t));
    return;
  }
  put_varint(blob, uid);
  put_u8(blob, static_cast<uint8_t>(t));
  if (t == Geometry) {
    const geo_value& g = v.get_geo_value();
    put_u8(blob, static_cast<uint8_t>(g.index()));
    if (auto* pt = std::get_if<geo_point>(&g)) {
      put_double(blob, pt->lat);
      put_double(blob, pt->lon);
    } else if (auto* l = std::get_if<geo_line>(&g)) {
      put_points(blob, *l);
    } else if (auto* lp = std::get_if<geo_loop>(&g)) {
      put_points(blob, *lp);
    } else if (auto* poly = std::get_if<geo_polygon>(&g)) {
      put_varint(blob, poly->size());
      for (const auto& loop : *poly) put_points(blob, loop);
    } else if (auto* ml = std::get_if<geo_multi_line>(&g)) {
      put_varint(blob, ml->size());
      for (const auto& line : *ml) put_points(blob, line);
    }
    return;
  }
  const std::string& s = v.held_text();  // text-held, date, datetime
  put_varint(blob, s.size());
  blob.append(s);
}

bool decode_row_value(reader& r, int32_t t, prop_data& out) {
  if (out.get_type() != t) out.change_type(t);
  if (is_numeric_type(t)) {
    uint32_t w = cached_width(t);
    if (!r.need(w)) return false;
    char b[8] = {};
    std::memcpy(b, r.p, w);
    r.p += w;
    out.set_raw(b);
    return true;
  }
  if (t == Geometry) {
    uint8_t kind = r.u8();
    switch (kind) {
      case 1: {
        geo_point pt;
        pt.lat = std::bit_cast<double>(r.le<uint64_t>());
        pt.lon = std::bit_cast<double>(r.le<uint64_t>());
        if (!r.ok) return false;
        out.set_geo_value(std::move(pt));
        return true;
      }
      case 2: {
        geo_line l;
        if (!get_points(r, l)) return false;
        out.set_geo_value(std::move(l));
        return true;
      }
      case 3: {
        geo_loop l;
        if (!get_points(r, l)) return false;
        out.set_geo_value(std::move(l));
        return true;
      }
      case 4: {
        uint64_t n = r.varint();
        if (!r.ok || n > static_cast<uint64_t>(r.end - r.p)) return false;
        geo_polygon poly(n);
        for (auto& loop : poly)
          if (!get_points(r, loop)) return false;
        out.set_geo_value(std::move(poly));
        return true;
      }
      case 5: {
        uint64_t n = r.varint();
        if (!r.ok || n > static_cast<uint64_t>(r.end - r.p)) return false;
        geo_multi_line ml(n);
        for (auto& line : ml)
          if (!get_points(r, line)) return false;
        out.set_geo_value(std::move(ml));
        return true;
      }
      default:
        return false;
    }
  }
  if (!is_known_property_type(t)) return false;
  uint64_t n = r.varint();
  if (!r.ok || !r.need(n)) return false;
  out.get_str_value().assign(r.p, n);  // into the value's own buffer: no allocation once warm
  r.p += n;
  return true;
}

bool skip_row_value(reader& r, int32_t t) {
  if (is_numeric_type(t)) {
    const uint32_t w = cached_width(t);
    if (!r.need(w)) return false;
    r.p += w;
    return true;
  }
  if (t != Geometry && is_known_property_type(t)) {  // text-held, date, datetime: length and bytes
    const uint64_t n = r.varint();
    if (!r.ok || !r.need(n)) return false;
    r.p += n;
    return true;
  }
  prop_data scratch(t);  // geometry (and unknown types, which fail) as decode_row_value reads them
  return decode_row_value(r, t, scratch);
}

}  // namespace vorn::graph::storage::detail
