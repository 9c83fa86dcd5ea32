// Every property type against accepted and refused value texts, through the store: the status of
// the add, the text and the typed value read back, and the slot bytes of the numeric types.
#include <cstring>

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

}  // namespace
}  // namespace vorn::graph::storage::testing::conversion_test
