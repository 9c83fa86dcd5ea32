// Configuration objects: one property per configuration key, and the configuration that holds them.
//
// The key table (names, defaults, constraints, descriptions) belongs to the engine; it registers it
// once with register_property_table, and load_property_define builds properties from it.
//
// Thread-safety: a vorn_conf is filled on one thread; afterwards concurrent reads are safe.
// Setting values while other threads read is not.
#pragma once
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "bedrock/string_util.h"
#include "bedrock/vorn_exception.h"
#include "bedrock/records/visibility.h"

namespace vorn::graph::conf {

class BEDROCK_API property {
 public:
  property(std::string key, std::string default_value, std::string constraint, std::string desc);

  const std::string& get_key() const { return key_; }
  const std::string& get_value() const { return value_; }
  // Sets the value text as given; no check.
  void set_value(const std::string& text) { value_ = text; }
  // Whether the current value satisfies the constraint: empty constraint -> anything;
  // "lo|hi" with integers -> the whole trimmed text is an integer in [lo, hi];
  // "w1|w2" -> exactly one of the words.
  bool check() const;
  // Whether a given text satisfies the constraint.
  bool check_value(const std::string& text) const;
  const std::string& getDefaultValue() const { return default_; }
  const std::string& get_constraint() const { return constraint_; }
  const std::string& get_desc() const { return desc_; }
  // Whether the key holds a secret (password, private key, token): never print its value.
  bool is_secret() const;

 private:
  std::string key_;
  std::string value_;
  std::string default_;
  std::string constraint_;
  std::string desc_;
};

// Whether a key names a secret value.
BEDROCK_API bool is_secret_key(std::string_view key);

// Properties by key; looked up by any string-like key without building a std::string.
using property_map = std::map<std::string, std::shared_ptr<property>, std::less<>>;

// Standard stream extraction of a signed integer from text, without a stream: leading blanks
// skipped, an optional sign, decimal digits up to the first other character; 0 when the text does
// not begin with a number; the nearest limit of T when the number is beyond T's range.
template <class T>
T extract_integer(std::string_view text);

class BEDROCK_API vorn_conf {
 public:
  // Registers the key table (four parallel lists of equal length). Later calls replace it.
  static void register_property_table(std::vector<std::string> keys, std::vector<std::string> defaults,
                                      std::vector<std::string> constraints,
                                      std::vector<std::string> descs);

  // One property per registered key, each set to its default.
  void load_property_define();
  const property_map& get_properties() const { return props_; }
  // The property of a key, or null.
  std::shared_ptr<property> read_property(std::string_view key) const;
  // "key=value" lines in key order, secrets masked as "******".
  std::string to_string() const;

  // Value of a key converted to T. Numbers: standard stream extraction (leading blanks skipped,
  // clamped to T's range, 0 when the text does not begin with a number). Strings: the whole value
  // with surrounding blanks trimmed. A key without a property throws
  // vorn_exception(S_NOT_FOUND (3), "prop not found!").
  // Cheap enough for per-item calls in bulk passes: no allocation for numbers, no reference
  // counting.
  template <class T>
  T read_property_as(std::string_view key) const {
    auto it = props_.find(key);
    if (it == props_.end()) throw_exception(vorn_exception(S_NOT_FOUND, "prop not found!"));
    return string_as_T<T>(it->second->get_value());
  }
  std::string read_property_as_string(std::string_view key) const {
    return read_property_as<std::string>(key);
  }

  template <class T>
  static T string_as_T(const std::string& text) {
    if constexpr (std::is_same_v<T, std::string>) {
      return string_util::trim(text);
    } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T> && sizeof(T) >= sizeof(int)) {
      return extract_integer<T>(text);
    } else {
      static_assert(std::is_arithmetic_v<T>);
      std::istringstream in(text);
      T v{};
      in >> v;  // on overflow the stream stores the nearest limit
      return v;
    }
  }

 private:
  property_map props_;
};

template <class T>
T extract_integer(std::string_view text) {
  static_assert(std::is_integral_v<T> && std::is_signed_v<T>);
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // Accumulate the magnitude, saturating one past the limit of the sign.
  using U = std::make_unsigned_t<T>;
  const U bound = negative ? U(U(std::numeric_limits<T>::max()) + 1) : U(std::numeric_limits<T>::max());
  U magnitude = 0;
  size_t digits = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
    U d = U(text[i] - '0');
    magnitude = magnitude > (bound - d) / 10 ? bound : U(magnitude * 10 + d);
  }
  if (digits == 0) return 0;
  if (!negative) return T(magnitude);
  return magnitude == bound ? std::numeric_limits<T>::min() : T(-T(magnitude));
}

}  // namespace vorn::graph::conf
