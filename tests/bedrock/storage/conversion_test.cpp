// Every property type against accepted and refused value texts, through the store: the status of
// the add, the text and the typed value read back, and the slot bytes of the numeric types. Rows of
// numbers also through the codec's road for them, against the general conversion and encoding.
#include <cstring>

#include "bedrock/src/storage/bulk.h"
#include "tests/bedrock/storage/storage_fixture.h"

namespace vorn::graph::storage::testing::conversion_test {
namespace {

struct conv_case {
  EntityPropertyType type;
  std::string text;
  S status;
  std::string canonical;  // text read back when accepted
};

const std::vector<conv_case>& cases() {
  static const std::vector<conv_case> c = {
      {Bool, "1", S_OK, "1"},
      {Bool, "TRUE", S_OK, "1"},
      {Bool, " false ", S_OK, "0"},
      {Bool, "", S_OK, ""},
      {Bool, "yes", S_INVALID_PARAMETER, ""},
      {Bool, "2", S_INVALID_PARAMETER, ""},
      {Int8, "127", S_OK, "127"},
      {Int8, "-128", S_OK, "-128"},
      {Int8, "128", S_INVALID_PARAMETER, ""},
      {Int16, "-32768", S_OK, "-32768"},
      {Int16, "-32769", S_INVALID_PARAMETER, ""},
      {Int32, " 42 ", S_OK, "42"},
      {Int32, "+7", S_OK, "7"},
      {Int32, "4x", S_INVALID_PARAMETER, ""},
      {Int32, "1.5", S_INVALID_PARAMETER, ""},
      {Int32, "2147483648", S_INVALID_PARAMETER, ""},
      {Int64, "-9223372036854775808", S_OK, "-9223372036854775808"},
      {Int64, "9223372036854775808", S_INVALID_PARAMETER, ""},
      {Timestamp, "1700000000000", S_OK, "1700000000000"},
      {Timestamp, "2024-01-01", S_INVALID_PARAMETER, ""},
      {Float32, "2.75", S_OK, "2.75"},
      {Float32, "nan", S_OK, "nan"},
      {Float32, "-0", S_OK, "-0"},
      {Float32, "1e39", S_INVALID_PARAMETER, ""},
      {Float64, "0.1", S_OK, "0.1"},
      {Float64, "-inf", S_OK, "-inf"},
      {Float64, "5e-324", S_OK, "5e-324"},
      {Float64, "1e400", S_INVALID_PARAMETER, ""},
      {Float64, "1.0abc", S_INVALID_PARAMETER, ""},
      {String, "  keep blanks ", S_OK, "  keep blanks "},
      {String, "", S_OK, ""},
      {Text, "multi\nline", S_OK, "multi\nline"},
      {Binary, std::string("\0\x01\xff", 3), S_OK, std::string("\0\x01\xff", 3)},
      {Map, "{\"a\":1}", S_OK, "{\"a\":1}"},
      {Array, "[1,2]", S_OK, "[1,2]"},
      {Date, "2024-02-29", S_OK, "2024-02-29"},
      {Date, "2023-02-29", S_INVALID_PARAMETER, ""},
      {Date, "2024-1-01", S_INVALID_PARAMETER, ""},
      {DateTime, "2024-05-06T07:08:09", S_OK, "2024-05-06 07:08:09"},
      {DateTime, "2024-05-06 07:08:09.125", S_OK, "2024-05-06 07:08:09.125"},
      {DateTime, "2024-05-06 24:00:00", S_INVALID_PARAMETER, ""},
      {Geometry, "point ( 1.5 2 )", S_OK, "POINT(1.5 2)"},
      {Geometry, "LINESTRING(0 0, 1 1)", S_OK, "LINESTRING(0 0, 1 1)"},
      {Geometry, "POLYGON((0 0, 1 0, 1 1, 0 0), (0.2 0.2, 0.3 0.2, 0.3 0.3))",
       S_OK, "POLYGON((0 0, 1 0, 1 1, 0 0), (0.2 0.2, 0.3 0.2, 0.3 0.3))"},
      {Geometry, "MULTILINESTRING((0 0, 1 1), (2 2, 3 -3))", S_OK, "MULTILINESTRING((0 0, 1 1), (2 2, 3 -3))"},
      {Geometry, "CIRCLE(1)", S_INVALID_PARAMETER, ""},
  };
  return c;
}

const std::vector<std::pair<EntityPropertyType, uint16_t>> kColumns = {
    {Bool, 0},       {Int8, 1},          {Int16, 2},           {Int32, 4},       {Int64, 8},
    {Timestamp, 16}, {Float32, 24},      {Float64, 28},        {String, NO_SLOT_POS},
    {Text, NO_SLOT_POS}, {Binary, NO_SLOT_POS}, {Map, NO_SLOT_POS}, {Array, NO_SLOT_POS},
    {Date, NO_SLOT_POS}, {DateTime, NO_SLOT_POS}, {Geometry, NO_SLOT_POS}};

using conversion_test = store_test;

TEST_F(conversion_test, EveryTypeAgainstAcceptedAndRefusedTexts) {
  auto& s = store();
  set_widths(s, 40, 8);
  std::vector<entity_property_i> props;
  for (const auto& [t, pos] : kColumns) props.push_back(prop("c" + std::to_string(t), t, pos));
  ASSERT_EQ(s.create_node_type("T", props, {}), S_OK);

  for (const auto& c : cases()) {
    SCOPED_TRACE(std::string(property_type_word(c.type)) + " <" + c.text + ">");
    size_t col = 0;
    while (kColumns[col].first != c.type) ++col;
    trow row(kColumns.size());
    row[col] = c.text;
    uint32_t id = NO_NODE_ID;
    ASSERT_EQ(s.add_node("T", row, id), c.status);
    if (c.status != S_OK) {
      EXPECT_EQ(id, NO_NODE_ID);
      continue;
    }
    trow text;
    ASSERT_EQ(s.get_node_values(0, id, text), S_OK);
    EXPECT_EQ(text[col], c.canonical);
    prow typed;
    ASSERT_EQ(s.get_node(0, id, typed), S_OK);
    EXPECT_EQ(typed[col].get_type(), c.type);
    EXPECT_EQ(typed[col].get_value_to_str(), c.canonical);
    prop_data expect(c.type);
    ASSERT_TRUE(expect.set_value(c.text));
    EXPECT_TRUE(typed[col] == expect);
    if (kColumns[col].second != NO_SLOT_POS) {
      uint8_t slot[40], want[8] = {};
      ASSERT_EQ(s.fill_node_slot(id, "T", row, slot), S_OK);
      expect.get_value(want);
      EXPECT_EQ(std::memcmp(slot + kColumns[col].second, want, cached_width(c.type)), 0);
    }
  }
}

// A type of every number type, as the store keeps it: uids ascending (one past a one-byte varint),
// some values placed in a slot of 40 bytes and some not, defaults, a property being removed.
detail::type_info number_type() {
  struct column {
    EntityPropertyType type;
    uint32_t uid;
    uint16_t slot_pos;
    const char* def;
    bool live;
  };
  const column columns[] = {
      {Bool, 2, 0, "", true},      {Int8, 3, 1, "-5", true},           {Int16, 4, 2, "", true},
      {Int32, 6, 4, "7", true},    {Int64, 9, NO_SLOT_POS, "", true},  {Timestamp, 127, 8, "", true},
      {Float32, 128, 16, "", true}, {Float64, 300, 20, "0.5", true},    {Int32, 301, 28, "", false},
      {Float64, 302, NO_SLOT_POS, "-1.25", true}, {Int16, 20000, 32, "", true},
  };
  detail::type_info t;
  t.kind = detail::EDGE;
  for (const column& c : columns) {
    detail::prop_info p;
    p.uid = c.uid;
    p.p = entity_property_i("c" + std::to_string(c.uid), c.type, 0, c.def);
    p.p.slot_pos = c.slot_pos;
    p.p.storage_pos = static_cast<uint16_t>(t.props.size());
    if (!c.live) p.p.valid = 0;
    p.def = prop_data(c.type);
    EXPECT_TRUE(p.def.set_value(c.def));
    p.def_text = p.def.get_value_to_str();
    t.props.push_back(std::move(p));
  }
  return t;
}

// Rows of numbers take the road or the general conversion: a row either takes both the same bytes
// (row blob and slot), or is refused by the general road and not taken by the road.
TEST(number_rows_test, RowsOfNumbersAreByteForByteTheGeneralEncoding) {
  const detail::type_info t = number_type();
  constexpr uint32_t kWidth = 40;
  detail::number_rows road;
  ASSERT_TRUE(road.plan(t, kWidth));
  const size_t n = t.props.size();
  auto column = [&](EntityPropertyType type) {
    size_t i = 0;
    while (t.props[i].p.type != type) ++i;
    return i;
  };
  std::vector<std::vector<std::string>> rows;
  for (const auto& c : cases()) {  // every text of the table alone in its column
    if (!is_numeric_type(c.type)) continue;
    std::vector<std::string> row(n);
    row[column(c.type)] = c.text;
    rows.push_back(row);
  }
  const std::vector<std::vector<std::string>> more = {
      {"true", "-128", "-32768", "-2147483648", "-9223372036854775808", "0", "-3.4028235e+38", "-1.7976931348623157e308",
       "", "-0", "-32768"},
      {"FALSE", "127", "32767", "2147483647", "9223372036854775807", "9223372036854775807", "3.4028235e+38",
       "1.7976931348623157e308", "", "0.1", "32767"},
      {" 1", "007", "-007", "+0012", "00000000000000000000042", " 16 ", "0.000001", "-0.0", "", "1.", "\t9\n"},
      {"", "", "", "", "", "", "", "", "", "", ""},
      {" ", "\t", "  ", "", "", "", "", "", "", "", ""},
      {"0", "1", "2", "3", "4", "5", "6.5", "7.25", "not a number", "8.125", "9"},  // the removed cell is not read
      {"1", "128", "", "", "", "", "", "", "", "", ""},
      {"", "", "32768", "", "", "", "", "", "", "", ""},
      {"", "", "", "2147483648", "", "", "", "", "", "", ""},
      {"", "", "", "", "9223372036854775808", "", "", "", "", "", ""},
      {"", "", "", "", "", "", "3.5e38", "", "", "", ""},
      {"", "", "", "", "", "", "", "1e400", "", "", ""},
      {"2", "", "", "", "", "", "", "", "", "", ""},
      {"", "1.5", "", "", "", "", "", "", "", "", ""},
      {"", "", "", "", "", "", "", "0x1p3", "", "nan", ""},
      {"", "", "", "", "", "", "", "0.1.2", "", "", ""},
      {"", "", "", "- 1", "", "", "", "", "", "", ""},
      {"", "", "", "", "", "", "", "", "", "", "1 2"},
      {"1", "2"},  // fewer cells than properties: the rest absent
      {},
  };
  rows.insert(rows.end(), more.begin(), more.end());
  std::vector<uint64_t> values(road.props());
  for (const auto& cells_text : rows) {
    SCOPED_TRACE(::testing::PrintToString(cells_text));
    const std::vector<std::string_view> cells(cells_text.begin(), cells_text.end());
    detail::row_vals vals;
    const bool general = detail::bulk_access::convert_row(t, cells.data(), cells.size(), vals) == S_OK;
    std::string blob(road.blob_room(), '\xEE');
    size_t len = 0;
    ASSERT_EQ(road.read(cells.data(), cells.size(), blob.data(), len, values.data()), general);
    if (!general) continue;
    blob.resize(len);
    std::string want;
    detail::bulk_access::encode_row(t, vals, want);
    EXPECT_EQ(blob, want);
    uint8_t slot[kWidth], want_slot[kWidth];
    std::memset(slot, 0xEE, kWidth);
    std::memset(want_slot, 0xDD, kWidth);
    road.write_slot(values.data(), slot);
    detail::bulk_access::write_plain_slot(t, vals, want_slot, kWidth);
    EXPECT_EQ(std::vector<uint8_t>(slot, slot + kWidth), std::vector<uint8_t>(want_slot, want_slot + kWidth));
  }
}

// Only types whose live properties are all numbers, and fewer than 128 of them, have the road.
TEST(number_rows_test, OnlyTypesOfNumbersHaveTheRoad) {
  detail::number_rows road;
  detail::type_info t = number_type();
  EXPECT_TRUE(road.plan(t, 40));
  t.props[8].p.type = String;  // a removed property of any type
  EXPECT_TRUE(road.plan(t, 40));
  t.props[3].p.type = String;
  t.props[3].def = prop_data(String);
  EXPECT_FALSE(road.plan(t, 40));
  EXPECT_FALSE(road.usable());
  detail::type_info wide;
  for (uint32_t i = 0; i < 128; ++i) {
    detail::prop_info p;
    p.uid = i + 1;
    p.p = entity_property_i("p" + std::to_string(i), Int8);
    p.def = prop_data(Int8);
    wide.props.push_back(p);
  }
  EXPECT_FALSE(road.plan(wide, 0));
  wide.props.pop_back();
  EXPECT_TRUE(road.plan(wide, 0));
}

}  // namespace
}  // namespace vorn::graph::storage::testing::conversion_test
