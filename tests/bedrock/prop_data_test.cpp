#include "bedrock/prop_data.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bedrock/string_util.h"

namespace vorn::graph::storage::prop_data_test {
namespace {

struct text_case {
  int32_t type;
  std::string text;
  bool ok;
  std::string canonical;  // expected get_value_to_str when ok
};

// Every type against accepted and refused texts.
const text_case kCases[] = {
    {Bool, "1", true, "1"},
    {Bool, "TRUE", true, "1"},
    {Bool, " false ", true, "0"},
    {Bool, "yes", false, ""},
    {Bool, "2", false, ""},
    {Int8, "127", true, "127"},
    {Int8, "128", false, ""},
    {Int8, "-128", true, "-128"},
    {Int16, "-32768", true, "-32768"},
    {Int16, "-32769", false, ""},
    {Int32, " 42 ", true, "42"},
    {Int32, "+7", true, "7"},
    {Int32, "+-7", false, ""},
    {Int32, "++7", false, ""},
    {Int32, "- 7", false, ""},
    {Int32, "4x", false, ""},
    {Int32, "2147483648", false, ""},
    {Int32, "1.5", false, ""},
    {Int64, "-9223372036854775808", true, "-9223372036854775808"},
    {Int64, "9223372036854775808", false, ""},
    {Timestamp, "1700000000000", true, "1700000000000"},
    {Float32, "2.75", true, "2.75"},
    {Float32, "1e39", false, ""},
    {Float32, "nan", true, "nan"},
    {Float64, "-2.75", true, "-2.75"},
    {Float64, "0.1", true, "0.1"},
    {Float64, "1e400", false, ""},
    {Float64, "inf", true, "inf"},
    {Float64, "1.0abc", false, ""},
    {Float64, "+1.5", true, "1.5"},
    {Float64, "0x1p3", true, "8"},
    {Float64, "1e-400", true, "0"},
    {Float64, " \t2.5\r\n", true, "2.5"},
    {Float64, "-INFINITY", true, "-inf"},
    {Float64, "nan(7)", true, "nan"},
    {Float64, ".5", true, "0.5"},
    {Float64, "5.", true, "5"},
    {Float64, "1e", false, ""},
    {Float64, ".", false, ""},
    {Float64, "-", false, ""},
    {Float64, "+-1", false, ""},
    {Float64, "1,5", false, ""},
    {Float64, "1 5", false, ""},
    {Float32, "-3.4e38", true, "-3.4e+38"},
    {Float32, "3.5e38", false, ""},
    {Float32, "3.4028235e+38", true, "3.4028235e+38"},    // the largest float's own text
    {Float32, "-3.4028235e+38", true, "-3.4028235e+38"},
    {Float32, "3.4028236e+38", false, ""},                // rounds past the largest float
    {Int64, "9223372036854775807", true, "9223372036854775807"},
    {Int64, " +0 ", true, "0"},
    {Int64, "\t-5\n", true, "-5"},
    {Int64, "0x10", false, ""},
    {Int64, "1 2", false, ""},
    {Int64, "+", false, ""},
    {Int8, "-129", false, ""},
    {String, "  keep blanks ", true, "  keep blanks "},
    {String, "caf\xc3\xa9 \xf0\x9f\x98\x80", true, "caf\xc3\xa9 \xf0\x9f\x98\x80"},
    {String, std::string("a\0b", 3), true, std::string("a\0b", 3)},
    {String, "caf\xe9", false, ""},          // latin-1: no UTF-8, so no text a caller could read
    {String, "\xff", false, ""},
    {String, "\xc3", false, ""},             // a sequence cut off
    {String, "\xed\xa0\x80", false, ""},     // a surrogate
    {Text, "", true, ""},
    {Text, "\xe9t\xe9", false, ""},
    {Map, "{\"a\":1}", true, "{\"a\":1}"},
    {Array, " [1, 2] ", true, " [1, 2] "},
    {Binary, "\x01\xff raw ", true, "\x01\xff raw "},
    {Timestamp, "-1", true, "-1"},
    {Timestamp, "12:00", false, ""},
    {Date, "2024-02-29", true, "2024-02-29"},
    {Date, "2023-02-29", false, ""},
    {Date, "2024-13-01", false, ""},
    {Date, "2024-1-01", false, ""},
    {DateTime, "2024-05-06T07:08:09", true, "2024-05-06 07:08:09"},
    {DateTime, "2024-05-06 07:08:09.125", true, "2024-05-06 07:08:09.125"},
    {DateTime, "2024-05-06 24:00:00", false, ""},
    {DateTime, "2024-05-06 07:08:09.", false, ""},
    {Geometry, "POINT(1.5 2)", true, "POINT(1.5 2)"},
    {Geometry, "point ( 1 2 )", true, "POINT(1 2)"},
    {Geometry, "LINESTRING(0 0, 1 1)", true, "LINESTRING(0 0, 1 1)"},
    {Geometry, "LINESTRING(0 0)", true, "LINESTRING(0 0)"},
    {Geometry, "linestring empty", true, "LINESTRING EMPTY"},
    {Geometry, "POLYGON((0 0, 1 1))", true, "POLYGON((0 0, 1 1))"},
    {Geometry, "POLYGON(())", true, "POLYGON(())"},
    {Geometry, "MULTILINESTRING((), (2 2))", true, "MULTILINESTRING((), (2 2))"},
    {Geometry, "POINT EMPTY", false, ""},
    {Geometry, "POINT(1)", false, ""},
    {Geometry, "LINESTRING(0 0,)", false, ""},
    {Geometry, "POLYGON((0 0, 1 1)", false, ""},
    {Geometry, "LINESTRINGEMPTY", false, ""},
    {Geometry, "POLYGON((0 0, 1 0, 1 1, 0 0), (0.1 0.1, 0.2 0.1, 0.2 0.2))", true,
     "POLYGON((0 0, 1 0, 1 1, 0 0), (0.1 0.1, 0.2 0.1, 0.2 0.2))"},
    {Geometry, "MULTILINESTRING((0 0, 1 1), (2 2, 3 3))", true,
     "MULTILINESTRING((0 0, 1 1), (2 2, 3 3))"},
    {Geometry, "POINT(1 2) x", false, ""},
    {Geometry, "CIRCLE(1 2)", false, ""},
};

TEST(PropData, TextConversionTable) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(property_type_word(c.type)) + " <- '" + c.text + "'");
    prop_data v(c.type);
    EXPECT_EQ(v.set_value(c.text), c.ok);
    if (c.ok) {
      EXPECT_EQ(v.get_value_to_str(), c.canonical);
      // The canonical text reads back to the same value.
      prop_data again(c.type);
      ASSERT_TRUE(again.set_value(v.get_value_to_str()));
      EXPECT_EQ(again.get_value_to_str(), v.get_value_to_str());
    } else {
      EXPECT_TRUE(v.is_null()) << "a refused text leaves the value unchanged";
    }
  }
}

TEST(PropData, EmptyTextIsNullExceptForStrings) {
  for (int32_t t : {Bool, Int8, Int32, Int64, Float32, Float64, Date, DateTime, Geometry}) {
    prop_data v(t);
    EXPECT_TRUE(v.set_value("  "));
    EXPECT_TRUE(v.is_null());
    EXPECT_EQ(v.get_value_to_str(), "");
  }
  prop_data s(String);
  EXPECT_TRUE(s.set_value(""));
  EXPECT_FALSE(s.is_null());
}

TEST(PropData, RawBytesAreLittleEndianOfTheTypeWidth) {
  prop_data i16(Int16);
  ASSERT_TRUE(i16.set_value("-2"));
  unsigned char buf[8] = {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
  ASSERT_TRUE(i16.get_value(buf));
  EXPECT_EQ(buf[0], 0xFE);
  EXPECT_EQ(buf[1], 0xFF);
  EXPECT_EQ(buf[2], 0xAA) << "only the type's width is written";

  prop_data f(Float32);
  ASSERT_TRUE(f.set_value("2.75"));
  float out;
  ASSERT_TRUE(f.get_value(&out));
  EXPECT_EQ(out, 2.75f);

  prop_data null_i64(Int64);
  std::memset(buf, 0xAA, sizeof buf);
  ASSERT_TRUE(null_i64.get_value(buf));
  for (unsigned char b : buf) EXPECT_EQ(b, 0);

  prop_data s(String);
  EXPECT_FALSE(s.get_value(buf));
}

// Every fixed-width type writes exactly its width, little-endian, and nothing for the others.
TEST(PropData, RawBytesOfEveryFixedWidthType) {
  struct row {
    int32_t type;
    const char* text;
    std::vector<unsigned char> bytes;
  };
  const row rows[] = {
      {Bool, "true", {0x01}},
      {Int8, "-1", {0xFF}},
      {Int16, "258", {0x02, 0x01}},
      {Int32, "-2", {0xFE, 0xFF, 0xFF, 0xFF}},
      {Int64, "1099511627777", {0x01, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00}},
      {Timestamp, "256", {0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
      {Float32, "1", {0x00, 0x00, 0x80, 0x3F}},
      {Float64, "-2", {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(property_type_word(r.type));
    prop_data v(r.type);
    ASSERT_TRUE(v.set_value(r.text));
    unsigned char buf[12];
    std::memset(buf, 0xAA, sizeof buf);
    ASSERT_TRUE(v.get_value(buf));
    EXPECT_EQ(std::vector<unsigned char>(buf, buf + r.bytes.size()), r.bytes);
    EXPECT_EQ(buf[r.bytes.size()], 0xAA) << "written beyond the type's width";
    EXPECT_EQ(r.bytes.size(), cached_width(r.type));
    // The bytes read back into a value of the same type.
    prop_data back(r.type);
    ASSERT_TRUE(back.set_raw(buf));
    EXPECT_EQ(back.get_value_to_str(), v.get_value_to_str());
  }
  unsigned char buf[8];
  for (int32_t t : {Unknown, String, Text, Binary, Map, Array, Date, DateTime, Geometry}) {
    prop_data v(t);
    EXPECT_FALSE(v.get_value(buf)) << property_type_word(t);
  }
}

// Each typed getter answers for its own type only (int64's also for timestamp); callers dispatch
// on get_type.
TEST(PropData, TypedGettersAnswerOnlyForTheirType) {
  using getter = void (*)(prop_data&);
  const std::pair<const char*, getter> getters[] = {
      {"bool", [](prop_data& v) { v.get_bool_value(); }},
      {"int8", [](prop_data& v) { v.get_int8_value(); }},
      {"int16", [](prop_data& v) { v.get_int16_value(); }},
      {"int32", [](prop_data& v) { v.get_int32_value(); }},
      {"int64", [](prop_data& v) { v.get_int64_value(); }},
      {"float", [](prop_data& v) { v.get_float_value(); }},
      {"double", [](prop_data& v) { v.get_double_value(); }},
  };
  const std::pair<int32_t, int> owner[] = {  // type, index of the getter that answers (-1: none)
      {Bool, 0},    {Int8, 1},  {Int16, 2},   {Int32, 3},    {Int64, 4},   {Timestamp, 4},
      {Float32, 5}, {Float64, 6}, {String, -1}, {Text, -1},  {Binary, -1}, {Map, -1},
      {Array, -1},  {Date, -1}, {DateTime, -1}, {Geometry, -1}, {Unknown, -1}};
  for (auto [type, answering] : owner) {
    for (int g = 0; g < static_cast<int>(std::size(getters)); ++g) {
      prop_data v(type);
      bool threw = false;
      try {
        getters[g].second(v);
      } catch (const vorn_exception& e) {
        threw = true;
        EXPECT_EQ(e.status(), S_INVALID_TYPE);
      }
      EXPECT_EQ(threw, g != answering) << property_type_word(type) << " / " << getters[g].first;
    }
  }
}

// get_str_value gives every type's text: the held text of the string-held types, date and
// datetime, the canonical text of the others.
TEST(PropData, StringValueOfEveryType) {
  struct row {
    int32_t type;
    const char* text;
    const char* str;
  };
  const row rows[] = {
      {String, " s ", " s "},         {Text, "t", "t"},
      {Binary, "b", "b"},             {Map, "{}", "{}"},
      {Array, "[]", "[]"},            {Bool, "TRUE", "1"},
      {Int8, "-8", "-8"},             {Int16, "16", "16"},
      {Int32, "+32", "32"},           {Int64, "64", "64"},
      {Timestamp, "1700000000123", "1700000000123"},
      {Float32, "0.5", "0.5"},        {Float64, "1e-3", "0.001"},
      {Date, "2024-01-31", "2024-01-31"},
      {DateTime, "2024-01-31T01:02:03", "2024-01-31 01:02:03"},
      {Geometry, "POINT(3 4)", "POINT(3 4)"},
  };
  for (const row& r : rows) {
    prop_data v(r.type);
    ASSERT_TRUE(v.set_value(r.text)) << property_type_word(r.type);
    EXPECT_EQ(v.get_str_value(), r.str) << property_type_word(r.type);
    EXPECT_EQ(v.get_value_to_str(), r.str) << property_type_word(r.type);
  }
  // A null value of a non-string type reads as the empty text.
  prop_data none(Int32);
  EXPECT_EQ(none.get_str_value(), "");
  EXPECT_TRUE(none.is_null());
}

// Values written in place through the getters' references are kept as values, not as null: the
// row writers skip null values.
TEST(PropData, WritingThroughAGetterMakesTheValuePresent) {
  for (int32_t t : {String, Text, Binary, Map, Array, Date, DateTime}) {
    prop_data v(t);
    ASSERT_TRUE(v.is_null()) << property_type_word(t);
    v.get_str_value() = "written";
    EXPECT_FALSE(v.is_null()) << property_type_word(t);
    EXPECT_EQ(v.get_value_to_str(), "written");
  }
  prop_data d(Float64);
  d.get_double_value() = 2.5;
  EXPECT_FALSE(d.is_null());
  EXPECT_EQ(d.get_value_to_str(), "2.5");
}

// Every geometry a value can hold, the degenerate ones that shapefiles produce included, reads back
// from its own text.
TEST(PropData, EveryHeldGeometryReadsBackFromItsText) {
  const geo_point a{1, 2}, b{-3.5, 4}, c{5, 6};
  std::vector<prop_data> values;
  auto add = [&](auto geo) {
    prop_data v(Geometry);
    v.set_geo_value(std::move(geo));
    values.push_back(std::move(v));
  };
  add(geo_point{a});
  add(geo_line{a, b, c});
  add(geo_line{a});
  add(geo_line{});
  add(geo_polygon{geo_loop{a, b, c}, geo_loop{c, b}});
  add(geo_polygon{geo_loop{a, a}});
  add(geo_polygon{geo_loop{}});
  add(geo_polygon{});
  add(geo_multi_line{geo_line{a, b}, geo_line{c}, geo_line{}});
  add(geo_multi_line{});
  for (const prop_data& v : values) {
    std::string text = v.get_value_to_str();
    prop_data back(Geometry);
    ASSERT_TRUE(back.set_value(text)) << text;
    EXPECT_TRUE(back == v) << text << " read back as " << back.get_value_to_str();
  }
  // A loop renders as a polygon of one ring.
  prop_data loop(Geometry);
  loop.set_geo_value(geo_loop{a, b, c});
  EXPECT_EQ(loop.get_value_to_str(), "POLYGON((2 1, 4 -3.5, 6 5))");
  prop_data back(Geometry);
  ASSERT_TRUE(back.set_value(loop.get_value_to_str()));
  EXPECT_EQ(std::get<geo_polygon>(back.get_geo_value()), (geo_polygon{geo_loop{a, b, c}}));
}

TEST(PropData, GetterOfAnotherTypeThrowsInvalidType) {
  prop_data v(Int32);
  try {
    v.get_double_value();
    FAIL();
  } catch (const vorn_exception& e) {
    EXPECT_EQ(e.status(), S_INVALID_TYPE);
  }
  v.get_int32_value() = 5;
  EXPECT_FALSE(v.is_null());
  EXPECT_EQ(v.get_str_value(), "5");
}

TEST(PropData, ChangeTypeGivesZeroNull) {
  prop_data v(Int32);
  v.set_value("9");
  v.change_type(Float64, 0);
  EXPECT_EQ(v.get_type(), Float64);
  EXPECT_TRUE(v.is_null());
  EXPECT_EQ(v.get_double_value(), 0.0);
}

TEST(PropData, GeometryKeepsLatLonOrder) {
  prop_data g(Geometry);
  ASSERT_TRUE(g.set_value("POINT(10 20)"));
  auto& p = std::get<geo_point>(g.get_geo_value());
  EXPECT_EQ(p.lon, 10);
  EXPECT_EQ(p.lat, 20);
}

// The float parser reads the common decimal form without a terminated copy and leaves everything
// else to strtod: both must give the same verdict and the same bits as strtod over the whole
// trimmed text.
TEST(PropData, FloatTextAgreesWithStrtod) {
  std::vector<std::string> texts = {"0", "-0", "0.1", "0.30000000000000004", "1e308", "1.7976931348623157e308",
                                    "1.7976931348623159e308", "2.2250738585072014e-308", "4.9e-324", "2e-324",
                                    "123456789012345678901234567890", "0.000000000000000000000000000001",
                                    "9007199254740993", "+0.5", "-0x1.8p1", "INF", "-nan", "1e+5", "1E-5", "00012.50",
                                    std::string(80, '9') + ".5", "  7.25  ", "7.25x", "e5", "--1",
                                    // plain decimals around the longest read without from_chars
                                    "-0.0", "0.1234", "-1.5", "999999999999999", "9999999999999999",
                                    "0.000000000000001", "0.0000000000000001", "99999999999999.9",
                                    "9007199254740992", "123456789012345.", "1.", "-.5", "-", "1..5", "1.5.",
                                    "1-5", "-1.5-", "0.1 ", "0.12345678901234"};
  uint64_t state = 7;
  for (int i = 0; i < 2000; ++i) {  // decimal texts of random doubles, in both shortest and long forms
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    double d;
    uint64_t bits = state;
    std::memcpy(&d, &bits, 8);
    if (!std::isfinite(d)) continue;
    char b[64];
    std::snprintf(b, sizeof b, i % 2 ? "%.17g" : "%.6g", d);
    texts.emplace_back(b);
  }
  for (int i = 0; i < 4000; ++i) {  // plain decimals of 1 to 17 digits, the point anywhere, some signed
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    const uint64_t n = 1 + (state >> 59) % 17, point = (state >> 40) % (n + 1);
    std::string t = i % 3 == 0 ? "-" : "";
    for (uint64_t k = 0, x = state; k < n; ++k, x = x * 31 + 17) {
      if (k == point && k > 0) t += '.';
      t += char('0' + (x >> 33) % 10);
    }
    texts.push_back(t);
  }
  for (const std::string& t : texts) {
    SCOPED_TRACE(t);
    const std::string trimmed = string_util::trim(t);
    errno = 0;
    char* end = nullptr;
    const double want = std::strtod(trimmed.c_str(), &end);
    const bool want_ok = !trimmed.empty() && end == trimmed.c_str() + trimmed.size() &&
                         !(errno == ERANGE && std::isinf(want));
    double got = 0;
    ASSERT_EQ(parse_float_text(t, Float64, got), want_ok);
    if (want_ok && !std::isnan(want)) {
      uint64_t a, b;
      std::memcpy(&a, &want, 8);
      std::memcpy(&b, &got, 8);
      EXPECT_EQ(a, b);
    }
  }
}

// Integer texts read as the whole trimmed text through from_chars (one '+' allowed), then checked
// against the type's range: short runs of digits, runs around the longest that cannot overflow,
// signs, blanks and leading zeros.
TEST(PropData, IntTextAgreesWithFromChars) {
  std::vector<std::string> texts = {"0",
                                    "7",
                                    "-0",
                                    "+0",
                                    "007",
                                    "+-1",
                                    "-+1",
                                    "++1",
                                    "--1",
                                    " 42 ",
                                    "\t9\n",
                                    "",
                                    " ",
                                    "+",
                                    "-",
                                    "1a",
                                    "a1",
                                    "1 2",
                                    "12345678901234567",
                                    "123456789012345678",
                                    "999999999999999999",
                                    "1000000000000000000",
                                    "9223372036854775807",
                                    "9223372036854775808",
                                    "9999999999999999999",
                                    "18446744073709551616",
                                    "-9223372036854775808",
                                    "-9223372036854775809",
                                    "000000000000000000001",
                                    "0000000000000000009223372036854775807",
                                    "12\x00",
                                    "\xb9"};
  uint64_t state = 11;
  for (int i = 0; i < 2000; ++i) {  // random runs of 1 to 20 digits, some signed
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    std::string t = i % 5 == 0 ? "-" : i % 7 == 0 ? "+" : "";
    for (uint64_t k = 0, n = 1 + (state >> 59) % 20, x = state; k < n; ++k, x = x * 31 + 17)
      t += char('0' + (x >> 33) % 10);
    texts.push_back(t);
  }
  const std::pair<int32_t, std::pair<int64_t, int64_t>> ranges[] = {
      {Int8, {INT8_MIN, INT8_MAX}}, {Int32, {INT32_MIN, INT32_MAX}}, {Int64, {INT64_MIN, INT64_MAX}}};
  for (const std::string& t : texts) {
    for (const auto& [type, range] : ranges) {
      SCOPED_TRACE(std::string(property_type_word(type)) + " <- '" + t + "'");
      std::string_view v = string_util::trim_view(t);
      bool want_ok = true;
      if (!v.empty() && v.front() == '+') {
        v.remove_prefix(1);
        want_ok = v.empty() || v.front() != '-';
      }
      int64_t want = 0;
      const auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), want);
      want_ok = want_ok && !v.empty() && ec == std::errc() && p == v.data() + v.size() && want >= range.first &&
                want <= range.second;
      int64_t got = -12345;
      ASSERT_EQ(parse_int_text(t, type, got), want_ok);
      EXPECT_EQ(got, want_ok ? want : -12345);
    }
  }
}

// Cells handed over as views into a larger buffer: only the viewed bytes count, whatever follows
// them (no terminating zero is assumed).
TEST(PropData, ValueTextIsReadOnlyWithinItsView) {
  const std::string buf = "1e5|0x1p3|127|2024-05-06 07:08:09|truex";
  struct view_case {
    int32_t type;
    size_t at, len;
    bool ok;
    const char* canonical;
  } cases[] = {
      {Float64, 0, 2, false, ""},   // "1e": the exponent's digits lie outside
      {Float64, 0, 1, true, "1"},   // "1"
      {Float64, 4, 2, false, ""},   // "0x" is no number, though "0x1p3" follows in the buffer
      {Float64, 4, 5, true, "8"},   // "0x1p3"
      {Int8, 10, 2, true, "12"},    // "12" of "127"
      {Int8, 10, 3, true, "127"},
      {DateTime, 14, 19, true, "2024-05-06 07:08:09"},
      {DateTime, 14, 18, false, ""},
      {Bool, 34, 4, true, "1"},     // "true" of "truex"
      {String, 4, 3, true, "0x1"},
  };
  for (const auto& c : cases) {
    const std::string_view v(buf.data() + c.at, c.len);
    SCOPED_TRACE(std::string(property_type_word(c.type)) + " <- '" + std::string(v) + "'");
    prop_data p(c.type);
    ASSERT_EQ(p.set_value(v), c.ok);
    if (c.ok) {
      EXPECT_EQ(p.get_value_to_str(), c.canonical);
    }
  }
}

TEST(Conversions, StringToLl) {
  long long out = 0;
  EXPECT_EQ(string_to_ll(Int16, "-5", out), 0);
  EXPECT_EQ(out, -5);
  EXPECT_EQ(string_to_ll(Bool, "true", out), 0);
  EXPECT_EQ(out, 1);
  EXPECT_EQ(string_to_ll(Float32, "2.5", out), 0);
  double d;
  std::memcpy(&d, &out, 8);
  EXPECT_EQ(d, 2.5);
  EXPECT_EQ(string_to_ll(String, "x", out), 13);
  EXPECT_EQ(string_to_ll(Int32, "x", out), 7);
  EXPECT_TRUE(db_entity_property_trans(Int64, "5000000000"));
  EXPECT_FALSE(db_entity_property_trans(Int32, "5000000000"));
  EXPECT_FALSE(db_entity_property_trans(Int32, "7 units"));
}

}  // namespace
}  // namespace vorn::graph::storage::prop_data_test
