// Reading one cached value out of a record slot as the 64-bit number the graph interface hands out:
// string codes and int32 as signed 32-bit, text codes, int64, timestamp and float64 bits as 64-bit,
// bool and int8 as signed 8-bit, int16 as signed 16-bit, float32 widened to double and returned as
// the double's bit pattern. Any other type has no 64-bit form: INT64_MAX.
#pragma once
#include <cstdint>
#include <cstring>
#include <limits>

#include "common/records/property_type.h"

namespace vorn::graph::memdb::v2 {

inline constexpr long long NO_CACHED_VALUE = std::numeric_limits<long long>::max();

// Bytes the reader takes for a type (0 when it has no 64-bit form).
constexpr uint32_t cached_read_width(int32_t type) {
  switch (type) {
    case String: case Int32: case Float32: return 4;
    case Text: case Int64: case Timestamp: case Float64: return 8;
    case Bool: case Int8: return 1;
    case Int16: return 2;
    default: return 0;
  }
}

inline long long read_cached_i64(const uint8_t* p, int32_t type) {
  switch (type) {
    case String:
    case Int32: {
      int32_t v;
      std::memcpy(&v, p, 4);
      return v;
    }
    case Text:
    case Int64:
    case Timestamp:
    case Float64: {
      int64_t v;
      std::memcpy(&v, p, 8);
      return v;
    }
    case Bool:
    case Int8:
      return static_cast<int8_t>(p[0]);
    case Int16: {
      int16_t v;
      std::memcpy(&v, p, 2);
      return v;
    }
    case Float32: {
      float f;
      std::memcpy(&f, p, 4);
      const double d = f;
      int64_t bits;
      std::memcpy(&bits, &d, 8);
      return bits;
    }
    default:
      return NO_CACHED_VALUE;
  }
}

}  // namespace vorn::graph::memdb::v2
