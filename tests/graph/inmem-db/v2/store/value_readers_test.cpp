// The two readers of one node's property value used by the range search and the condition filter:
// cached values straight from the record (sign-extended by width, floats as the bits of a double),
// uncached numbers converted from the stored text (an empty text reads the default), and the
// missing-value marker wherever there is no number to give.
#include <gtest/gtest.h>

#include <cstring>

#include "graph/algorithms/filter/v2/memdb_utils.h"
#include "tests/graph/inmem-db/v2/store/graph_fixture.h"

namespace vorn::test::value_readers_test {
namespace {

namespace reader = vorn::graph::utils::memdb_utils;
using vorn::global::node_i_ref;

int64_t bits(double d) {
  int64_t v;
  std::memcpy(&v, &d, sizeof v);
  return v;
}

class ValueReadersTest : public graph_fixture {
 protected:
  void SetUp() override {
    graph_fixture::SetUp();
    small = node_type("small", {cached("i8", Int8, 0), cached("i16", Int16, 2), cached("i32", Int32, 4),
                                cached("f32", Float32, 8), prop("u32", Int32, NO_SLOT_POS, "9"), prop("uf", Float64),
                                prop("us", String), prop("nodef", Int32)});
    wide = node_type("wide", {cached("i64", Int64, 0), cached("f64", Float64, 8)});
    a = add_node(small, {"-3", "-300", "-70000", "1.5", "42", "-2.5", "text", ""});
    b = add_node(small, {"7", "300", "70000", "-0.25", "", "", "", "12"});
    c = add_node(wide, {"-5000000000", "-2.25"});
    ASSERT_EQ(st_->get_node_schema("small", small_schema), S_OK);
    ASSERT_EQ(st_->get_node_schema("wide", wide_schema), S_OK);
  }
  const node_i_ref& rec(uint32_t id) {
    return *reinterpret_cast<const node_i_ref*>(g_->rel_manager.all_node_i.record(id));
  }
  const entity_property_i& p(const entity_schema_s& s, const char* name) { return *s.find_prop(name); }

  uint8_t small = 0, wide = 0;
  uint32_t a = 0, b = 0, c = 0;
  entity_schema_s small_schema, wide_schema;
};

TEST_F(ValueReadersTest, NumbersFromTheRecordOrFromStorage) {
  struct tc {
    const char* what;
    uint32_t id;
    const entity_schema_s* schema;
    const char* prop;
    int64_t want;
  };
  const int64_t none = reader::NO_NODE_VALUE;
  const tc cases[] = {
      {"cached int8, sign-extended", a, &small_schema, "i8", -3},
      {"cached int16", a, &small_schema, "i16", -300},
      {"cached int32", a, &small_schema, "i32", -70000},
      {"cached int32, positive", b, &small_schema, "i32", 70000},
      {"cached float32 as a widened double", b, &small_schema, "f32", bits(-0.25)},
      {"cached int64", c, &wide_schema, "i64", -5000000000LL},
      {"cached float64", c, &wide_schema, "f64", bits(-2.25)},
      {"uncached int32", a, &small_schema, "u32", 42},
      {"uncached int32, empty text reads the default", b, &small_schema, "u32", 9},
      {"uncached float64", a, &small_schema, "uf", bits(-2.5)},
      {"uncached, empty text and no default: missing", b, &small_schema, "uf", none},
      {"uncached int32 without a default", b, &small_schema, "nodef", 12},
      {"uncached, empty text and no default: missing (int)", a, &small_schema, "nodef", none},
      {"uncached property of a non-numeric type: missing", a, &small_schema, "us", none},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.what);
    EXPECT_EQ(reader::get_node_val_i(rec(t.id), p(*t.schema, t.prop), t.id, g_.get()), t.want);
  }
  // Without the graph only cached values can be read.
  EXPECT_EQ(reader::get_node_val_i(rec(a), p(small_schema, "i32"), a, nullptr), -70000);
  EXPECT_EQ(reader::get_node_val_i(rec(a), p(small_schema, "u32"), a, nullptr), none);
  // A slot position that runs past the graph's record is never read.
  entity_property_i beyond = p(wide_schema, "i64");
  beyond.slot_pos = 12;
  EXPECT_EQ(reader::get_node_val_i(rec(c), beyond, c, g_.get()), none);
  // A value that equals the marker is told apart from a missing one.
  int64_t v = 0;
  EXPECT_FALSE(reader::try_get_node_val_i(rec(b), p(small_schema, "uf"), b, g_.get(), v));
}

TEST_F(ValueReadersTest, TextFromStorage) {
  std::string v = "untouched";
  ASSERT_EQ(reader::get_node_val_str(v, rec(a), p(small_schema, "us"), a, g_.get()), S_OK);
  EXPECT_EQ(v, "text");
  ASSERT_EQ(reader::get_node_val_str(v, rec(b), p(small_schema, "us"), b, g_.get()), S_OK);
  EXPECT_EQ(v, "");  // the stored text as it is, no default applied
  EXPECT_EQ(reader::get_node_val_str(v, rec(a), p(small_schema, "us"), a, nullptr), S_INVALID_PARAMETER);
  entity_property_i past = p(small_schema, "us");
  past.storage_pos = 40;
  EXPECT_EQ(reader::get_node_val_str(v, rec(a), past, a, g_.get()), S_INTERNAL_SERVER_ERROR);
  // A node id past the table: the graph's read refuses it.
  const uint32_t beyond = static_cast<uint32_t>(g_->get_node_id_size());
  EXPECT_NE(reader::get_node_val_str(v, rec(a), p(small_schema, "us"), beyond, g_.get()), S_OK);
}

}  // namespace
}  // namespace vorn::test::value_readers_test
