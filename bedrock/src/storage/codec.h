// Byte encodings of the storage layer: fixed-width integers, varints, index key components and
// row blobs.
//
// Index key components are ordered by plain unsigned byte comparison (RocksDB's default
// comparator), so that a range scan of an index walks values in their natural order:
//  - integer types (bool, int8..int64, timestamp): 8 bytes big-endian of (u64)v ^ 1<<63;
//  - float32/float64, taken as doubles: -0.0 becomes +0.0 and every NaN the canonical quiet NaN;
//    then a non-negative value gives bits | 1<<63 and a negative one ~bits, so NaN sorts after
//    +inf;
//  - byte types (string, text, binary, date, datetime, WKT geometry): each 0x00 becomes
//    0x00 0xFF and the component ends with 0x00 0x01. No encoded component is a prefix of another,
//    so composite keys compare component by component and an entity id may follow the last one.
//
// A row blob is a format byte, a varint count and, per stored value, a varint property uid, a type
// byte and the payload: little-endian fixed width for types 11-18; varint length and bytes for the
// text-held types, date and datetime; for geometry a kind byte, varint counts and little-endian
// doubles (lat, lon). Values are written in ascending uid order.
//
// All functions are pure; the decoders never read past the end they are given and report
// malformed input by returning false.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "bedrock/prop_data.h"
#include "bedrock/records/visibility.h"

namespace vorn::graph::storage::detail {

inline void store_be16(char* p, uint16_t v) {
  p[0] = static_cast<char>(v >> 8);
  p[1] = static_cast<char>(v);
}
inline void store_be32(char* p, uint32_t v) {
  p[0] = static_cast<char>(v >> 24);
  p[1] = static_cast<char>(v >> 16);
  p[2] = static_cast<char>(v >> 8);
  p[3] = static_cast<char>(v);
}
inline void store_be64(char* p, uint64_t v) {
  store_be32(p, static_cast<uint32_t>(v >> 32));
  store_be32(p + 4, static_cast<uint32_t>(v));
}
inline void put_u8(std::string& s, uint8_t v) { s.push_back(static_cast<char>(v)); }
inline void put_be16(std::string& s, uint16_t v) {
  char b[2];
  store_be16(b, v);
  s.append(b, 2);
}
inline void put_be32(std::string& s, uint32_t v) {
  char b[4];
  store_be32(b, v);
  s.append(b, 4);
}
inline void put_be64(std::string& s, uint64_t v) {
  put_be32(s, static_cast<uint32_t>(v >> 32));
  put_be32(s, static_cast<uint32_t>(v));
}
inline uint16_t get_be16(const char* p) {
  auto u = reinterpret_cast<const unsigned char*>(p);
  return static_cast<uint16_t>((u[0] << 8) | u[1]);
}
inline uint32_t get_be32(const char* p) {
  auto u = reinterpret_cast<const unsigned char*>(p);
  return (uint32_t{u[0]} << 24) | (uint32_t{u[1]} << 16) | (uint32_t{u[2]} << 8) | u[3];
}
inline uint64_t get_be64(const char* p) { return (uint64_t{get_be32(p)} << 32) | get_be32(p + 4); }

template <class T>
inline void put_le(std::string& s, T v) {
  char b[sizeof(T)];
  for (size_t i = 0; i < sizeof(T); ++i) b[i] = static_cast<char>(static_cast<uint64_t>(v) >> (8 * i));
  s.append(b, sizeof(T));
}
template <class T>
inline T get_le(const char* p) {
  uint64_t v = 0;
  for (size_t i = 0; i < sizeof(T); ++i) v |= uint64_t{static_cast<unsigned char>(p[i])} << (8 * i);
  return static_cast<T>(v);
}

// Writes v as a varint at p (room for 10 bytes); returns its length.
inline size_t store_varint(char* p, uint64_t v) {
  size_t n = 0;
  while (v >= 0x80) {
    p[n++] = static_cast<char>((v & 0x7f) | 0x80);
    v >>= 7;
  }
  p[n++] = static_cast<char>(v);
  return n;
}
void put_varint(std::string& s, uint64_t v);
bool get_varint(const char*& p, const char* end, uint64_t& v);
// u16-length-prefixed text (names); false when the text is longer than 0xFFFF.
bool put_name(std::string& s, std::string_view name);
bool get_name(const char*& p, const char* end, std::string& out);

// A cursor over an encoded value; the get_* readers advance it and fail past the end.
struct reader {
  const char* p;
  const char* end;
  bool ok = true;
  explicit reader(std::string_view s) : p(s.data()), end(s.data() + s.size()) {}
  bool need(size_t n) {
    if (!ok || static_cast<size_t>(end - p) < n) ok = false;
    return ok;
  }
  uint8_t u8() { return need(1) ? static_cast<uint8_t>(*p++) : 0; }
  template <class T>
  T le() {
    if (!need(sizeof(T))) return T{};
    T v = get_le<T>(p);
    p += sizeof(T);
    return v;
  }
  uint64_t varint() {
    uint64_t v = 0;
    if (ok && !get_varint(p, end, v)) ok = false;
    return v;
  }
  std::string name() {
    std::string s;
    if (ok && !get_name(p, end, s)) ok = false;
    return s;
  }
  std::string bytes(size_t n) {
    if (!need(n)) return {};
    std::string s(p, n);
    p += n;
    return s;
  }
  bool done() const { return ok && p == end; }
};

// ---- index key components ----

// Types an index may cover (everything but map and array).
bool is_indexable_type(int32_t type);
// Appends the component of a non-null value of an indexable type.
BEDROCK_API void append_index_component(std::string& key, const prop_data& v);
// The component of a non-null number (an integer or float type): its 8 bytes as one big-endian
// word, so that words order as the keys do.
BEDROCK_API uint64_t index_number_word(const prop_data& v);
// Appends the escaped, terminated form of raw bytes (the byte-type encoding).
void append_byte_component(std::string& key, std::string_view bytes);
// Decodes one component of the given property type at p (advancing it) into out, which takes
// that type. False on malformed input.
bool decode_index_component(int32_t type, const char*& p, const char* end, prop_data& out);
// Skips one component of the given type.
bool skip_index_component(int32_t type, const char*& p, const char* end);
// Smallest key greater than every key that starts with prefix ("" when there is none).
std::string prefix_successor(std::string prefix);

// ---- row blobs ----

inline constexpr uint8_t ROW_FORMAT = 1;

// Appends one value (uid, type byte, payload) to a blob under construction.
void append_row_value(std::string& blob, uint32_t uid, const prop_data& v);
// Starts a blob of n values.
BEDROCK_API void begin_row(std::string& blob, size_t n);

// Walks the values of a blob: calls fn(uid, type, payload reader) for each; fn must consume the
// payload with decode_row_value or skip_row_value. False on malformed input.
template <class Fn>
bool walk_row(std::string_view blob, Fn&& fn);
// Decodes the payload of a value of type t into out (which takes type t).
bool decode_row_value(reader& r, int32_t t, prop_data& out);
bool skip_row_value(reader& r, int32_t t);

template <class Fn>
bool walk_row(std::string_view blob, Fn&& fn) {
  reader r(blob);
  if (r.u8() != ROW_FORMAT) return false;
  uint64_t n = r.varint();
  if (!r.ok || n > blob.size()) return false;
  for (uint64_t i = 0; i < n; ++i) {
    uint64_t uid = r.varint();
    int32_t t = r.u8();
    if (!r.ok || uid > 0xFFFFFFFFu) return false;
    if (!fn(static_cast<uint32_t>(uid), t, r)) return false;
    if (!r.ok) return false;
  }
  return r.done();
}

}  // namespace vorn::graph::storage::detail
