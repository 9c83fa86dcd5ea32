// The cell codec: every stored type against every cell type, through both paths a value can take
// (decoded from cached record bytes, converted from a stored typed value); the type-size check;
// the value text of the writes; bit packing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <typeinfo>
#include <vector>

#include "graph/inmem-db/src/v2/records/cell_codec.h"

namespace vorn::test::cell_codec_test {
namespace {

using namespace vorn::graph;
using namespace vorn::graph::memdb::v2;

constexpr long long LL_MIN = std::numeric_limits<long long>::min();
constexpr int I_MIN = std::numeric_limits<int>::min();
const double NaN = std::numeric_limits<double>::quiet_NaN();
const double Inf = std::numeric_limits<double>::infinity();

// Expected cells of one stored value for each cell type.
struct conversion {
  EntityPropertyType type;
  std::string text;  // the value as storage holds it
  long long as_ll;
  int as_int;
  double as_float;  // compared as float
  double as_double;
  bool as_bool;
};

// 2.75 and -2.75 truncate toward zero; NaN and infinities have no integer and give the lowest value;
// 2^32+5 keeps its low 32 bits as int and rounds as float; 2^24+1 is the first integer float rounds.
const std::vector<conversion> kConversions = {
    {Float32, "2.75", 2, 2, 2.75, 2.75, true},
    {Float32, "-2.75", -2, -2, -2.75, -2.75, true},
    {Float32, "nan", LL_MIN, I_MIN, NaN, NaN, true},
    {Float32, "inf", LL_MIN, I_MIN, Inf, Inf, true},
    {Float32, "-inf", LL_MIN, I_MIN, -Inf, -Inf, true},
    {Float32, "4294967301", 4294967296LL, I_MIN, 4294967296.0, 4294967296.0, true},
    {Float32, "16777217", 16777216, 16777216, 16777216.0, 16777216.0, true},
    {Float32, "0", 0, 0, 0.0, 0.0, false},
    {Float32, "-0.5", 0, 0, -0.5, -0.5, true},
    {Float64, "2.75", 2, 2, 2.75, 2.75, true},
    {Float64, "-2.75", -2, -2, -2.75, -2.75, true},
    {Float64, "nan", LL_MIN, I_MIN, NaN, NaN, true},
    {Float64, "inf", LL_MIN, I_MIN, Inf, Inf, true},
    {Float64, "-inf", LL_MIN, I_MIN, -Inf, -Inf, true},
    {Float64, "4294967301", 4294967301LL, I_MIN, 4294967296.0, 4294967301.0, true},
    {Float64, "16777217", 16777217, 16777217, 16777216.0, 16777217.0, true},
    {Float64, "-2147483648.9", -2147483648LL, I_MIN, -2147483648.0, -2147483648.9, true},
    {Float64, "2147483647.9", 2147483647LL, 2147483647, 2147483648.0, 2147483647.9, true},
    {Float64, "9.3e18", LL_MIN, I_MIN, 9.3e18, 9.3e18, true},
    {Float64, "1e300", LL_MIN, I_MIN, Inf, 1e300, true},
    {Int64, "4294967301", 4294967301LL, 5, 4294967296.0, 4294967301.0, true},
    {Int64, "16777217", 16777217, 16777217, 16777216.0, 16777217.0, true},
    {Int64, "-2", -2, -2, -2.0, -2.0, true},
    {Int64, "0", 0, 0, 0.0, 0.0, false},
    {Int64, "-9223372036854775808", LL_MIN, 0, -9223372036854775808.0, -9223372036854775808.0, true},
    {Timestamp, "4294967301", 4294967301LL, 5, 4294967296.0, 4294967301.0, true},
    {Int32, "16777217", 16777217, 16777217, 16777216.0, 16777217.0, true},
    {Int32, "-5", -5, -5, -5.0, -5.0, true},
    {Int32, "-2147483648", -2147483648LL, I_MIN, -2147483648.0, -2147483648.0, true},
    {Int16, "-300", -300, -300, -300.0, -300.0, true},
    {Int8, "-2", -2, -2, -2.0, -2.0, true},
    {Int8, "2", 2, 2, 2.0, 2.0, true},
    {Int8, "0", 0, 0, 0.0, 0.0, false},
    {Bool, "1", 1, 1, 1.0, 1.0, true},
    {Bool, "0", 0, 0, 0.0, 0.0, false},
};

template <class T>
bool same_cell(cell_t<T> got, double want) {
  if constexpr (std::is_floating_point_v<T>) {
    const T w = static_cast<T>(want);
    if (std::isnan(w)) return std::isnan(got);
    return got == w;
  } else {
    return got == static_cast<cell_t<T>>(want);
  }
}

// The cell of T from the cached bytes and from the stored value of the same stored value.
template <class T>
void expect_both_paths(const conversion& c, double want) {
  storage::prop_data v(c.type);
  ASSERT_TRUE(v.set_value(c.text)) << c.text;
  uint8_t bytes[8] = {};
  ASSERT_TRUE(v.get_value(bytes));

  cell_t<T> from_cache{};
  ASSERT_TRUE(decode_cached<T>(c.type, bytes, from_cache));
  cell_t<T> from_store{};
  ASSERT_EQ(trans_prop_value<T>(v, from_store), stored_value::converted);
  EXPECT_TRUE(same_cell<T>(from_cache, want)) << property_type_word(c.type) << " " << c.text << " -> "
                                              << typeid(T).name() << ": cached gave " << +from_cache;
  EXPECT_TRUE(same_cell<T>(from_store, want)) << property_type_word(c.type) << " " << c.text << " -> "
                                              << typeid(T).name() << ": stored gave " << +from_store;
}

TEST(cell_codec, conversion_table_agrees_for_cached_and_stored_values) {
  for (const auto& c : kConversions) {
    SCOPED_TRACE(std::string(property_type_word(c.type)) + " " + c.text);
    expect_both_paths<long long>(c, static_cast<double>(c.as_ll));
    // Through double, long long values beyond 2^53 would round: compare those exactly here.
    storage::prop_data v(c.type);
    ASSERT_TRUE(v.set_value(c.text));
    long long ll = 0;
    ASSERT_EQ(trans_prop_value<long long>(v, ll), stored_value::converted);
    EXPECT_EQ(ll, c.as_ll);
    expect_both_paths<int>(c, c.as_int);
    expect_both_paths<float>(c, c.as_float);
    expect_both_paths<double>(c, c.as_double);
    expect_both_paths<bool>(c, c.as_bool ? 1.0 : 0.0);
  }
}

TEST(cell_codec, string_and_text_slots_hold_integer_codes) {
  // A cached string is its 4-byte code, a cached text its 8-byte code, read as signed integers.
  const int32_t code4 = -7;
  const int64_t code8 = (int64_t{1} << 40) + 3;
  uint8_t b4[4], b8[8];
  std::memcpy(b4, &code4, 4);
  std::memcpy(b8, &code8, 8);
  long long ll = 0;
  int i = 0;
  ASSERT_TRUE(decode_cached<long long>(String, b4, ll));
  EXPECT_EQ(ll, -7);  // sign-extended
  ASSERT_TRUE(decode_cached<int>(String, b4, i));
  EXPECT_EQ(i, -7);
  ASSERT_TRUE(decode_cached<long long>(Text, b8, ll));
  EXPECT_EQ(ll, code8);
  ASSERT_TRUE(decode_cached<int>(Text, b8, i));
  EXPECT_EQ(i, 3);  // low 32 bits
  // Types without a cached decoding write nothing.
  double d = 42;
  for (EntityPropertyType t : {Binary, Map, Array, Date, DateTime, Geometry, Unknown}) {
    EXPECT_FALSE(decode_cached<double>(t, b8, d));
    EXPECT_EQ(d, 42);
  }
}

TEST(cell_codec, slot_values_as_the_graph_interfaces_64_bit_number) {
  // What get_node_prop_i / get_edge_prop_i hand out: integers and codes sign-extended from their
  // own width, float32 widened to double and float64 both as the double's bit pattern; the byte
  // after the value is never read into it.
  auto bits = [](double d) {
    long long out;
    std::memcpy(&out, &d, sizeof d);
    return out;
  };
  auto bytes_of = [](auto v) {
    std::vector<uint8_t> b(sizeof v + 1, 0xAB);  // one guard byte past the value
    std::memcpy(b.data(), &v, sizeof v);
    return b;
  };
  struct row {
    EntityPropertyType type;
    std::vector<uint8_t> cell;
    long long expected;
  };
  const row rows[] = {
      {Bool, bytes_of(int8_t{1}), 1},
      {Int8, bytes_of(int8_t{-2}), -2},
      {Int16, bytes_of(int16_t{-300}), -300},
      {Int32, bytes_of(int32_t{-70000}), -70000},
      {String, bytes_of(int32_t{-7}), -7},
      {Int64, bytes_of(int64_t{-(int64_t{1} << 40)}), -(1LL << 40)},
      {Timestamp, bytes_of(int64_t{1700000000123}), 1700000000123LL},
      {Text, bytes_of(int64_t{(int64_t{1} << 40) + 3}), (1LL << 40) + 3},
      {Float32, bytes_of(0.1f), bits(static_cast<double>(0.1f))},
      {Float64, bytes_of(-2.5), bits(-2.5)},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(static_cast<int>(r.type));
    EXPECT_EQ(prop_width(r.type), r.cell.size() - 1);
    EXPECT_EQ(read_cached_i64(r.cell.data(), r.type), r.expected);
  }
  const uint8_t any[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  for (EntityPropertyType t : {Binary, Map, Array, Date, DateTime, Geometry, Unknown}) {
    EXPECT_EQ(prop_width(t), 0u);
    EXPECT_EQ(read_cached_i64(any, t), NO_CACHED_VALUE);
  }
}

TEST(cell_codec, stored_values_that_are_not_numbers) {
  // A stored value is judged by its own type: text is a conversion failure whatever the schema says;
  // a null number is no value and leaves the cell.
  storage::prop_data s(String);
  s.set_value("12");
  int cell = 9;
  EXPECT_EQ(trans_prop_value<int>(s, cell), stored_value::not_numeric);
  storage::prop_data none(Int32);
  EXPECT_EQ(trans_prop_value<int>(none, cell), stored_value::absent);
  EXPECT_EQ(cell, 9);
  storage::prop_data d(Date);
  d.set_value("2024-01-02");
  EXPECT_EQ(trans_prop_value<int>(d, cell), stored_value::not_numeric);
}

TEST(cell_codec, type_size_check) {
  struct row {
    EntityPropertyType type;
    bool fits_8, fits_4, fits_1;  // long long/double, int/float, bool
  };
  // A read takes the properties of its own width and the narrower integer types, whose values it
  // holds exactly; a bool read takes bool only (an int8 through it would lose its values).
  const std::vector<row> rows = {
      {String, false, true, false},  {Text, true, false, false},      {Bool, true, true, true},
      {Int8, true, true, false},     {Int16, true, true, false},      {Int32, true, true, false},
      {Int64, true, false, false},   {Timestamp, true, false, false}, {Float32, false, true, false},
      {Float64, true, false, false}, {Binary, false, false, false},   {Map, false, false, false},
      {Array, false, false, false},  {Date, false, false, false},     {DateTime, false, false, false},
      {Geometry, false, false, false}};
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(property_type_word(r.type)));
    std::vector<entity_property_i> props{entity_property_i("p", r.type)};
    props[0].valid = 0;  // dirty properties are checked as well
    EXPECT_EQ(r.fits_8, [&] {
      try {
        check_type_size(8, "t", props);
        return true;
      } catch (const vorn_exception& e) {
        EXPECT_EQ(e.status(), S_SIZE_MISMATCH);
        return false;
      }
    }());
    for (uint32_t size : {4u, 1u}) {
      bool fits = true;
      try {
        check_type_size(size, "t", props);
      } catch (const vorn_exception&) {
        fits = false;
      }
      EXPECT_EQ(fits, size == 4 ? r.fits_4 : r.fits_1);
    }
  }
  std::vector<entity_property_i> person{entity_property_i("age", Int64), entity_property_i("name", String)};
  try {
    check_type_size(8, "person", person);
    FAIL();
  } catch (const vorn_exception& e) {
    EXPECT_EQ(e.status(), S_SIZE_MISMATCH);
    EXPECT_EQ(e.message(), "type size mismatch: invalid_val(8) != property:person.name(4)");
  }
  std::vector<entity_property_i> level{entity_property_i("level", Int8)};
  try {
    check_type_size(1, "person", level);
    FAIL();
  } catch (const vorn_exception& e) {
    EXPECT_EQ(e.status(), S_SIZE_MISMATCH);
    EXPECT_EQ(e.message(),
              "type size mismatch: invalid_val(1) != property:person.level(1) (int8: a bool read takes bool "
              "properties only)");
  }
}

TEST(cell_codec, columns_choose_their_source_once) {
  struct row {
    entity_property_i p;
    source want;
  };
  auto at = [](entity_property_i p, uint16_t slot, uint8_t valid = PROP_VALID) {
    p.slot_pos = slot;
    p.valid = valid;
    return p;
  };
  const std::vector<row> rows = {
      {at(entity_property_i("a", Int64), 0), source::cached},
      {at(entity_property_i("b", Int64), NO_SLOT_POS), source::stored},
      {at(entity_property_i("c", Text), NO_SLOT_POS), source::none},   // uncached text never reads storage
      {at(entity_property_i("d", String), 4), source::cached},          // its code
      {at(entity_property_i("e", Int64), 0, 0), source::none},          // dirty
      {at(entity_property_i("f", Date), NO_SLOT_POS), source::none},
  };
  std::vector<column> cols;
  for (const auto& r : rows) {
    cols.push_back(make_column(r.p, 16));
    EXPECT_EQ(cols.back().src, r.want) << r.p.name;
  }
  EXPECT_FALSE(cached_only(cols));
  cols.erase(cols.begin() + 1);
  EXPECT_TRUE(cached_only(cols));
  EXPECT_TRUE(cached_only({}));
  // A cached position whose bytes leave the slot is a broken schema, not a read past the record.
  EXPECT_THROW(make_column(at(entity_property_i("g", Int64), 12), 16), vorn_exception);
}

TEST(cell_codec, value_text_of_writes) {
  EXPECT_EQ(value_text(1e-7f), "0.000000");
  EXPECT_EQ(value_text(0.5f), "0.500000");
  EXPECT_EQ(value_text(12345678.9), "12345678.900000");
  EXPECT_EQ(value_text(-3), "-3");
  EXPECT_EQ(value_text(true), "1");
  EXPECT_EQ(value_text(false), "0");
  EXPECT_EQ(value_text(std::string(" as is ")), " as is ");
}

TEST(cell_codec, bit_packing_matches_a_plain_loop_at_every_word_edge) {
  std::mt19937 rng(7);
  for (size_t n : {0u, 1u, 63u, 64u, 65u, 127u, 128u, 129u, 100000u}) {
    std::vector<uint8_t> bytes(n);
    for (auto& b : bytes) b = rng() & 1;
    std::vector<bool> packed(n, true);
    pack_bits(bytes.data(), n, packed);
    std::vector<bool> want(bytes.begin(), bytes.end());
    EXPECT_EQ(packed, want) << n;
    std::vector<uint8_t> back(n, 7);
    unpack_bits(packed, n, back.data());
    EXPECT_EQ(back, bytes) << n;
  }
}

}  // namespace
}  // namespace vorn::test::cell_codec_test
