// Property value types and their schema words and cached widths.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace vorn::graph {

enum EntityPropertyType : int32_t {
  Unknown = 0,
  PH_Non_Numeric_Start = 1,
  String = 2,
  Text = 3,
  Binary = 4,
  PH_Container_Start = 5,
  Map = 6,
  Array = 7,
  PH_Container_End = 8,
  PH_Non_Numeric_End = 9,
  PH_Numeric_Start = 10,
  Bool = 11,
  Int8 = 12,
  Int16 = 13,
  Int32 = 14,
  Int64 = 15,
  Timestamp = 16,
  Float32 = 17,
  Float64 = 18,
  PH_Numeric_End = 20,
  Date = 101,
  DateTime = 102,
  Geometry = 103,
};
static_assert(sizeof(EntityPropertyType) == 4);

// Bytes a cached property of this type takes in a slot; 0 for every type outside 2..18 and for
// binary, map and array.
constexpr uint32_t cached_width(int32_t t) {
  switch (t) {
    case String: return 4;
    case Text: return 8;
    case Bool: case Int8: return 1;
    case Int16: return 2;
    case Int32: case Float32: return 4;
    case Int64: case Timestamp: case Float64: return 8;
    default: return 0;
  }
}

constexpr bool is_numeric_type(int32_t t) { return t >= Bool && t <= Float64; }
constexpr bool is_integer_type(int32_t t) { return t >= Bool && t <= Timestamp; }
constexpr bool is_float_type(int32_t t) { return t == Float32 || t == Float64; }
// Types whose value is held as text (string-like, and the container encodings).
constexpr bool is_string_held_type(int32_t t) {
  return t == String || t == Text || t == Binary || t == Map || t == Array;
}
// Every type a property may be declared with.
constexpr bool is_known_property_type(int32_t t) {
  return t == String || t == Text || t == Binary || t == Map || t == Array ||
         (t >= Bool && t <= Float64) || t == Date || t == DateTime || t == Geometry;
}

// Schema word of a type ("int32", "string", ...); "unknown" for geometry and anything unnamed.
constexpr std::string_view property_type_word(int32_t t) {
  switch (t) {
    case String: return "string";
    case Text: return "text";
    case Binary: return "binary";
    case Map: return "map";
    case Array: return "array";
    case Bool: return "bool";
    case Int8: return "int8";
    case Int16: return "int16";
    case Int32: return "int32";
    case Int64: return "int64";
    case Timestamp: return "timestamp";
    case Float32: return "float32";
    case Float64: return "float64";
    case Date: return "date";
    case DateTime: return "datetime";
    default: return "unknown";
  }
}

// Type of a schema word; also accepts "int" (int32) and "float" (float32); 0 for anything else.
constexpr EntityPropertyType property_type_of_word(std::string_view w) {
  constexpr std::pair<std::string_view, EntityPropertyType> words[] = {
      {"string", String}, {"text", Text},   {"binary", Binary},     {"map", Map},
      {"array", Array},   {"bool", Bool},   {"int8", Int8},         {"int16", Int16},
      {"int32", Int32},   {"int", Int32},   {"int64", Int64},       {"timestamp", Timestamp},
      {"float32", Float32}, {"float", Float32}, {"float64", Float64}, {"date", Date},
      {"datetime", DateTime}, {"geometry", Geometry}};
  for (const auto& [word, t] : words)
    if (word == w) return t;
  return Unknown;
}

}  // namespace vorn::graph
