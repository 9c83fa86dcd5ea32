// The cell codec of the typed property columns: the one place that decides how a property value
// (held in a record's cached bytes, or as a typed value in the stored row) becomes one cell of a
// requested value type T, and how a value of T becomes the text a column write hands to storage.
// Every typed read and write of the columns goes through it, so every operation gives the same
// answer for the same stored value.
//
// Cells. T is long long, int, float, double or bool. A bool column is a packed std::vector<bool>,
// which parallel workers must not write bit by bit; the kernels write bool cells as bytes
// (cell_t<bool> = uint8_t, 0 or 1) and pack them afterwards.
//
// Which reads take which property types: readable_as. Conversions (the same for a cached value and
// a stored value of the same type):
//   integer source  -> long long: sign-extended; int: the low 32 bits; float/double: rounded to
//                      nearest; bool: non-zero.
//   float32/float64 -> long long/int: truncated toward zero, and NaN or a value outside the target's
//                      range gives the target's lowest value (checked explicitly, never a cast
//                      whose result is undefined); float: rounded to nearest; double: exact for
//                      float32; bool: != 0.0 (NaN is true).
// Cached bytes are little-endian; string (4 bytes) and text (8 bytes) are read as the signed
// integer code the slot holds, not as text.
//
// Thread-safety: stateless functions over their arguments; called from many workers at once.
#pragma once
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include "bedrock/prop_data.h"
#include "bedrock/string_util.h"
#include "bedrock/vorn_exception.h"
#include "bedrock/records/property_type.h"
#include "bedrock/records/schema.h"
#include "bedrock/records/visibility.h"

namespace vorn::graph::memdb::v2 {

using storage::prop_data;

// ---- cells and widths ---------------------------------------------------------------------------

template <class T>
struct cell_of {
  using type = T;
};
template <>
struct cell_of<bool> {
  using type = uint8_t;
};
// What a kernel writes for one cell of T.
template <class T>
using cell_t = typename cell_of<T>::type;

// Bytes a property of this type takes in a record (0 for every type that has no fixed width).
constexpr uint32_t prop_width(int32_t type) { return cached_width(type); }

// Size of a target type as the type-size check compares it (a bool target is one byte wide).
template <class T>
constexpr uint32_t target_size() {
  return std::is_same_v<T, bool> ? 1u : static_cast<uint32_t>(sizeof(T));
}

// Types whose cached bytes decode to a number: string and text codes, and the numeric types.
constexpr bool is_decodable(int32_t type) {
  return type == String || type == Text || (type >= Bool && type <= Float64);
}

// ---- conversions ---------------------------------------------------------------------------------

// A floating value truncated toward zero into the signed integer I; NaN and values whose truncation
// lies outside I's range give I's lowest value. Compared in double, where float values are exact:
// a 32-bit target takes (-2^31 - 1, 2^31); a 64-bit one [-2^63, 2^63), as no double lies strictly
// between -2^63 - 1 and -2^63.
template <class I, class F>
inline I truncate_to(F v) {
  const double d = v;
  constexpr double hi = static_cast<double>(static_cast<uint64_t>(1) << std::numeric_limits<I>::digits);
  constexpr double lo = std::numeric_limits<I>::digits >= 53 ? -hi : -hi - 1.0;
  const bool in_range = std::numeric_limits<I>::digits >= 53 ? (d >= lo && d < hi) : (d > lo && d < hi);
  if (!in_range) return std::numeric_limits<I>::min();
  return static_cast<I>(d);
}

// One source value (an integer or a floating value of the stored type) as a cell of T.
template <class T, class Raw>
inline cell_t<T> convert(Raw r) {
  if constexpr (std::is_same_v<T, bool>) {
    return static_cast<uint8_t>(r != 0);
  } else if constexpr (std::is_floating_point_v<Raw> && std::is_integral_v<T>) {
    return truncate_to<T>(r);
  } else if constexpr (std::is_integral_v<Raw> && std::is_same_v<T, int>) {
    // The low 32 bits (modular since C++20).
    return static_cast<int>(static_cast<int64_t>(r));
  } else {
    return static_cast<T>(r);
  }
}

template <class Raw>
inline Raw load_le(const uint8_t* p) {
  Raw r;
  std::memcpy(&r, p, sizeof r);
  return r;
}

// Calls f(tag) with a value whose type is the raw type of a cached property type, so a kernel can
// hoist the type switch out of its loop: f receives Raw{} of int8_t, int16_t, int32_t, int64_t,
// float or double. Returns false (f not called) for a type with no cached decoding.
template <class F>
inline bool with_raw_type(int32_t type, F&& f) {
  switch (type) {
    case Bool:
    case Int8: f(int8_t{}); return true;
    case Int16: f(int16_t{}); return true;
    case String:
    case Int32: f(int32_t{}); return true;
    case Text:
    case Int64:
    case Timestamp: f(int64_t{}); return true;
    case Float32: f(float{}); return true;
    case Float64: f(double{}); return true;
    default: return false;
  }
}

// Decodes the cached value of a property of `type` starting at p into out. Returns false and
// writes nothing for a type with no cached decoding.
template <class T>
inline bool decode_cached(int32_t type, const uint8_t* p, cell_t<T>& out) {
  return with_raw_type(type, [&](auto raw) { out = convert<T>(load_le<decltype(raw)>(p)); });
}

// The cached value of a property of `type` at p as the 64-bit number the graph interface hands out:
// string codes and integers sign-extended, float32 widened to double, floating values as the bit
// pattern of the double. NO_CACHED_VALUE for a type with no cached decoding (prop_width 0).
inline constexpr long long NO_CACHED_VALUE = std::numeric_limits<long long>::max();

inline long long read_cached_i64(const uint8_t* p, int32_t type) {
  long long out = NO_CACHED_VALUE;
  with_raw_type(type, [&](auto raw) {
    using Raw = decltype(raw);
    if constexpr (std::is_floating_point_v<Raw>) {
      const double d = load_le<Raw>(p);
      std::memcpy(&out, &d, sizeof d);
    } else {
      out = load_le<Raw>(p);
    }
  });
  return out;
}

// The cached value of `prop` in a record's slot area of slot_width bytes, as read_cached_i64 gives
// it. False for a type with no cached decoding, or a value that would end past the slot area (so a
// schema of another graph never reads past the record).
inline bool read_slot_i64(const uint8_t* slot, const entity_property_i& prop, uint64_t slot_width, int64_t& out) {
  const uint32_t w = prop_width(prop.type);
  if (w == 0 || size_t{prop.slot_pos} + w > slot_width) return false;
  out = read_cached_i64(slot + prop.slot_pos, prop.type);
  return true;
}

// A numeric property's stored value text in a stored row of texts (the property's default text
// when the stored one is empty) in the same 64-bit form. False for a type that is not numeric, a
// row without the property's position, or a text that is not a value of the type.
WEAVE_API bool stored_text_i64(const entity_property_i& prop, const std::vector<std::string>& row, int64_t& out);

// What a stored value gave.
enum class stored_value : uint8_t {
  converted,    // the cell holds the value
  absent,       // the value is null: the property has no value; the cell is left
  not_numeric,  // the value's own type is not 11..18: a conversion failure
};

// Converts a stored value by its own type (not the schema's) into out.
template <class T>
inline stored_value trans_prop_value(prop_data& v, cell_t<T>& out) {
  const int32_t t = v.get_type();
  if (t < Bool || t > Float64) return stored_value::not_numeric;
  if (v.is_null()) return stored_value::absent;
  switch (t) {
    case Bool: out = convert<T>(static_cast<int8_t>(v.get_bool_value() ? 1 : 0)); break;
    case Int8: out = convert<T>(v.get_int8_value()); break;
    case Int16: out = convert<T>(v.get_int16_value()); break;
    case Int32: out = convert<T>(v.get_int32_value()); break;
    case Int64:
    case Timestamp: out = convert<T>(v.get_int64_value()); break;
    case Float32: out = convert<T>(v.get_float_value()); break;
    default: out = convert<T>(v.get_double_value()); break;
  }
  return stored_value::converted;
}

// ---- value text of the column writes --------------------------------------------------------------

// Strings as given; integers in decimal; float and double in fixed notation with six decimals; bool
// as 1 or 0. Storage converts the text into the property's own type.
inline std::string value_text(const std::string& v) { return v; }
inline std::string value_text(int v) { return std::to_string(v); }
inline std::string value_text(float v) { return string_util::fixed_text(v); }
inline std::string value_text(double v) { return string_util::fixed_text(v); }
inline std::string value_text(bool v) { return v ? "1" : "0"; }

// ---- columns: the per-call plan of a typed read ----------------------------------------------------

// Where the cells of one selected property come from.
enum class source : uint8_t {
  none,    // dirty, or an uncached property that is not numeric: the cell is never written
  cached,  // decoded from the record's cached bytes
  stored,  // converted from the stored row
};

struct column {
  const entity_property_i* prop = nullptr;  // names for messages; points into the call's schema copy
  uint16_t slot_pos = NO_SLOT_POS;
  uint16_t storage_pos = 0;
  int32_t type = Unknown;
  source src = source::none;
};

// The column of one selected property. A cached property whose bytes would lie outside a slot of
// `slot_width` bytes is a broken schema and throws S_INTERNAL_SERVER_ERROR (63) rather than reading
// past the record.
WEAVE_API column make_column(const entity_property_i& p, uint64_t slot_width);

// True unless some column must be read from the stored row.
inline bool cached_only(const std::vector<column>& cols) {
  for (const auto& c : cols)
    if (c.src == source::stored) return false;
  return true;
}

// Whether a read into cells of `size` bytes (target_size) takes a property of `type`: every value of
// the property must come out exactly. A cell of the property's own width does (a 4-byte read takes
// string codes, int32 and float32; an 8-byte read text codes, int64, timestamp and float64), and so
// does a wider cell for a narrower integer type (bool, int8, int16, and int32 into 8 bytes), which
// the cell holds exactly whether it is an integer or a floating value. A bool read takes bool only:
// an int8 through it would turn every value but 0 into 1.
constexpr bool readable_as(int32_t type, uint32_t size) {
  const uint32_t w = prop_width(type);
  if (size == 1) return type == Bool;
  if (w == size) return true;
  return w != 0 && w < size && is_integer_type(type);
}

// Throws S_SIZE_MISMATCH (96) "type size mismatch: invalid_val(%d) != property:%s.%s(%d)" at the
// first property that a read of `size`-byte cells does not take (readable_as; dirty properties
// included).
WEAVE_API void check_type_size(uint32_t size, const std::string& owner, const std::vector<entity_property_i>& props);
WEAVE_API void check_type_size(uint32_t size, const std::string& owner, const std::vector<column>& cols);

// The selected properties of a type schema: null names select every property in schema order;
// otherwise the first property of each name, in the order of the names (a name given twice gives
// two columns). An unknown name throws S_INVALID_PARAMETER (7) with the message `missing` gives for
// it.
template <class Missing>
std::vector<const entity_property_i*> select_props(const entity_schema_s& schema, const std::vector<std::string>* names,
                                                   Missing&& missing) {
  std::vector<const entity_property_i*> out;
  if (names == nullptr) {
    out.reserve(schema.props.size());
    for (const auto& p : schema.props) out.push_back(&p);
    return out;
  }
  out.reserve(names->size());
  for (const auto& name : *names) {
    const entity_property_i* found = schema.find_prop(name);
    if (found == nullptr) throw vorn_exception(S_INVALID_PARAMETER, missing(name));
    out.push_back(found);
  }
  return out;
}

// Message of an unknown name in a node read.
WEAVE_API std::string node_name_missing(const std::string& name, const std::string& type);
// Message of an unknown name in an edge read: "invalid include_props: " and the name.
WEAVE_API std::string edge_name_missing(const std::string& name);

// Columns of selected properties.
WEAVE_API std::vector<column> make_columns(const std::vector<const entity_property_i*>& props, uint64_t slot_width);

// ---- one cell -----------------------------------------------------------------------------------

// Fills one cell by its column: cached bytes from `slot` (the record's cached area), stored values
// from `row` (may be null when the plan is cached-only). Returns false for a stored value that is
// not numeric, which the caller reports with its own status and message. A stored row too short for
// the column's storage_pos is a storage fault and throws S_INTERNAL_SERVER_ERROR (63).
template <class T>
inline bool read_cell(const column& c, const uint8_t* slot, std::vector<prop_data>* row, cell_t<T>& out) {
  switch (c.src) {
    case source::cached:
      decode_cached<T>(c.type, slot + c.slot_pos, out);
      return true;
    case source::stored: {
      if (row == nullptr) return true;
      if (c.storage_pos >= row->size()) [[unlikely]]
        throw vorn_exception(S_INTERNAL_SERVER_ERROR, "stored row has no value for property: " + c.prop->name);
      return trans_prop_value<T>((*row)[c.storage_pos], out) != stored_value::not_numeric;
    }
    default:
      return true;
  }
}

// The messages of a stored value that cannot become a cell.
WEAVE_API std::string node_transform_failed(const column& c, const prop_data& v);

// ---- packed bool outputs ------------------------------------------------------------------------

// out[i] = bytes[i] != 0 for i < n (out must hold n bits), in parallel over whole 64-bit words so no
// two workers ever write the same word.
WEAVE_API void pack_bits(const uint8_t* bytes, size_t n, std::vector<bool>& out);
// bytes[i] = out[i] for i < n.
WEAVE_API void unpack_bits(const std::vector<bool>& in, size_t n, uint8_t* bytes);

}  // namespace vorn::graph::memdb::v2
