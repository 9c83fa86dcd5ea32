// Lookups of properties by name and by index on a type's schema record.
#include <gtest/gtest.h>

#include "bedrock/records/schema.h"

namespace vorn::test::schema_lookups_test {
namespace {

using namespace vorn::graph;

entity_schema_s sample() {
  entity_schema_s s;
  s.type = "t";
  s.props = {entity_property_i("a", Int32), entity_property_i("b", String), entity_property_i("a", Int64),
             entity_property_i("c", Float64)};
  s.indexes = {index("first_default", INDEX_DEFAULT, {"b", "a"}), index("pair", INDEX_UNIQUE, {"a", "c"}),
               index("only_c", INDEX_UNIQUE, {"c"}), index("twice", INDEX_DEFAULT, {"a", "a"}),
               index("ghost", INDEX_UNIQUE, {"z"})};
  return s;
}

TEST(SchemaLookups, PositionsByName) {
  const entity_schema_s s = sample();
  EXPECT_TRUE(s.get_prop_pos({}).empty());
  EXPECT_EQ(s.get_prop_pos({"c", "a", "nope", "b"}), (std::vector<int32_t>{3, 0, -1, 1}));  // first "a"
  EXPECT_EQ(entity_schema_s{}.get_prop_pos({"a"}), (std::vector<int32_t>{-1}));
}

TEST(SchemaLookups, FirstIndexPropertyWhateverItsKind) {
  EXPECT_EQ(sample().get_first_unique_prop_pos(), 1);  // "b", first of a default index
  entity_schema_s none = sample();
  none.indexes.clear();
  EXPECT_EQ(none.get_first_unique_prop_pos(), -1);
  entity_schema_s unnamed = sample();
  unnamed.indexes.front().props.clear();
  EXPECT_EQ(unnamed.get_first_unique_prop_pos(), -1);
  entity_schema_s ghost = sample();
  ghost.indexes.front().props = {"z"};
  EXPECT_EQ(ghost.get_first_unique_prop_pos(), -1);
}

TEST(SchemaLookups, UniqueSingleProperty) {
  const entity_schema_s s = sample();
  struct tc {
    const char* name;
    const entity_property_i* want;
  };
  const tc cases[] = {
      {"c", &s.props[3]},  // only_c, although "pair" (two properties) covers it first
      {"a", nullptr},      // covered by unique "pair" only together with "c"
      {"b", nullptr},      // covered by a default index only
      {"z", nullptr},      // a unique index names it, the schema has no such property
  };
  for (const auto& c : cases) EXPECT_EQ(s.get_unique_prop_i(c.name), c.want) << c.name;
}

TEST(SchemaLookups, IndexesCoveringAProperty) {
  const entity_schema_s s = sample();
  EXPECT_EQ(s.get_index_in_props("a"), (std::vector<std::string>{"first_default", "pair", "twice", "twice"}));
  EXPECT_EQ(s.get_index_in_props("c"), (std::vector<std::string>{"pair", "only_c"}));
  EXPECT_TRUE(s.get_index_in_props("nope").empty());
}

}  // namespace
}  // namespace vorn::test::schema_lookups_test
