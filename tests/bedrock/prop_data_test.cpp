#include "bedrock/prop_data.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "bedrock/string_util.h"

namespace vorn::graph::storage {
namespace {

struct text_case {
  int32_t type;
  const char* text;
  bool ok;
  const char* canonical;  // expected get_value_to_str when ok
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
    {Int16, "-32769", false, ""},
    {Int32, " 42 ", true, "42"},
    {Int32, "+7", true, "7"},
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
    {String, "  keep blanks ", true, "  keep blanks "},
    {Text, "", true, ""},
    {Map, "{\"a\":1}", true, "{\"a\":1}"},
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
    {Geometry, "LINESTRING(0 0)", false, ""},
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
}  // namespace vorn::graph::storage
