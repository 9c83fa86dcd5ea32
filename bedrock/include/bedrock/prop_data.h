// prop_data: one typed property value, possibly null, and the geometry values it can hold.
//
// The accepted value texts (set_value) and the canonical text (get_value_to_str) are the one
// definition of value text used by rows, updates, index bounds and imports:
//   bool                    1, 0, true, false (any case)            -> "1" / "0"
//   int8..int64, timestamp  whole trimmed decimal, range-checked     -> decimal
//   float32, float64        whole trimmed strtod text (inf/nan too)  -> shortest round-trip form
//   string, text            verbatim, valid UTF-8 only               -> verbatim
//   binary, map, array      verbatim                                 -> verbatim
//   date                    YYYY-MM-DD                               -> YYYY-MM-DD
//   datetime                YYYY-MM-DD[ T]hh:mm:ss[.f+]              -> YYYY-MM-DD hh:mm:ss[.f+]
//   geometry                WKT POINT, LINESTRING, POLYGON,          -> WKT, x (lon) before y (lat)
//                           MULTILINESTRING
// Empty text is "no value" (null) for every type but the string-held ones.
//
// Not thread-safe: one value belongs to one thread at a time.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "bedrock/vorn_exception.h"
#include "bedrock/records/property_type.h"
#include "bedrock/records/visibility.h"

namespace vorn::graph::storage {

struct geo_point {
  double lat = 0;  // y
  double lon = 0;  // x
  friend bool operator==(const geo_point& a, const geo_point& b) {
    return a.lat == b.lat && a.lon == b.lon;
  }
};
struct geo_line : std::vector<geo_point> {
  using std::vector<geo_point>::vector;
};
struct geo_loop : std::vector<geo_point> {
  using std::vector<geo_point>::vector;
};
struct geo_polygon : std::vector<geo_loop> {
  using std::vector<geo_loop>::vector;
};
struct geo_multi_line : std::vector<geo_line> {
  using std::vector<geo_line>::vector;
};

enum class geo_kind : uint8_t { none = 0, point = 1, line = 2, loop = 3, polygon = 4, multi_line = 5 };

using geo_value = std::variant<std::monostate, geo_point, geo_line, geo_loop, geo_polygon, geo_multi_line>;

// Parses WKT (POINT, LINESTRING, POLYGON, MULTILINESTRING; case-insensitive). Point lists of any
// length are accepted, "()" and "EMPTY" included, so that every value reads back from its own
// text. False on bad text.
BEDROCK_API bool parse_wkt(std::string_view text, geo_value& out);
// Renders WKT; "" for an empty value. A loop renders as a one-ring POLYGON; an empty line, polygon
// or multi-line as "<WORD> EMPTY".
BEDROCK_API std::string to_wkt(const geo_value& v);

class BEDROCK_API prop_data {
 public:
  prop_data();                      // type 0, null
  explicit prop_data(int32_t type);  // zero and null of that type

  int32_t get_type() const { return type_; }
  bool is_null() const { return null_; }
  // Switches to another type; the value becomes zero and null.
  void change_type(int32_t type, int flags = 0);
  // Clears to the zero, null value of the current type.
  void clear();

  // Sets from value text (see above). False, and the value unchanged, when the text is not a value
  // of the type. Numbers are parsed in place (no copy of the text).
  bool set_value(std::string_view text);
  // Writes the little-endian bytes of a fixed-width value (types 11-18) to dst (zero bytes when
  // null). False for any other type.
  bool get_value(void* dst) const;
  // Sets a fixed-width value (types 11-18) from its little-endian bytes.
  bool set_raw(const void* src);

  // Typed access. A getter of another type throws vorn_exception(S_INVALID_TYPE (13)). Writing
  // through a getter's reference makes the value non-null.
  bool& get_bool_value();
  int8_t& get_int8_value();
  int16_t& get_int16_value();
  int32_t& get_int32_value();
  int64_t& get_int64_value();  // int64 and timestamp
  float& get_float_value();
  double& get_double_value();
  // String-held types (and date, datetime): the held text, which the caller may write (the value
  // is then no longer null, as with the other getters). Other types: their canonical text.
  std::string& get_str_value();
  // The held text of a string-held type, date or datetime, read only (the value is not touched, so
  // a shared value may be read from many threads); "" for any other type.
  const std::string& held_text() const;
  const geo_value& get_geo_value() const;

  // Canonical text; "" when null.
  std::string get_value_to_str() const;

  void set_bool(bool v);
  void set_int(int64_t v);     // any integer type and timestamp; false range is the caller's
  void set_double(double v);   // float32 (narrowed) or float64
  void set_str(std::string v);  // string-held types, date, datetime (verbatim, unchecked)
  void set_geo_value(geo_point&& v);
  void set_geo_value(geo_line&& v);
  void set_geo_value(geo_loop&& v);
  void set_geo_value(geo_polygon&& v);
  void set_geo_value(geo_multi_line&& v);

  friend BEDROCK_API bool operator==(const prop_data& a, const prop_data& b);

 private:
  void require(bool ok) const {
    if (!ok) throw vorn_exception(S_INVALID_TYPE, "prop_data: wrong value type");
  }
  int32_t type_ = Unknown;
  bool null_ = true;
  union {
    bool b;
    int8_t i8;
    int16_t i16;
    int32_t i32;
    int64_t i64;
    float f32;
    double f64;
  } num_{};
  std::string str_;
  geo_value geo_;
};

// Value-text helpers of single types, shared with the row codec and the index key encoder. Each
// trims blanks first (without copying) and accepts only a whole value.
BEDROCK_API bool parse_int_text(std::string_view text, int32_t type, int64_t& out);   // range-checked
BEDROCK_API bool parse_float_text(std::string_view text, int32_t type, double& out);  // float32 range-checked
BEDROCK_API bool parse_date_text(std::string_view text, std::string& canonical);
BEDROCK_API bool parse_datetime_text(std::string_view text, std::string& canonical);
BEDROCK_API std::string format_double(double v);  // shortest round-trip text
BEDROCK_API std::string format_float(float v);

}  // namespace vorn::graph::storage
