// Schema records: their defaults, the overwrite-by-name of a graph schema's entries and dropping
// dirty properties (the lookups by name are tested with the store's reads).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bedrock/records/schema.h"

namespace vorn::graph::schema_records_test {
namespace {

entity_schema_s named(const std::string& type, uint8_t id, std::vector<std::string> props = {}) {
  entity_schema_s s;
  s.type = type;
  s.type_i = id;
  for (auto& p : props) s.props.emplace_back(p, Int32, 0);
  return s;
}

std::vector<std::string> names_of(const entity_schema_s& s) {
  std::vector<std::string> out;
  for (const auto& p : s.props) out.push_back(p.name);
  return out;
}

TEST(SchemaRecords, ValueConstructedDefaults) {
  const entity_property_i p{};
  EXPECT_EQ(p.storage_pos, 254);
  EXPECT_EQ(p.slot_pos, NO_SLOT_POS);
  EXPECT_EQ(p.cache_level, -1);
  EXPECT_EQ(p.type, Unknown);
  EXPECT_TRUE(p.is_valid());
  EXPECT_FALSE(p.is_indexed());
  const entity_schema_s s{};
  EXPECT_EQ(s.type_i, 254);
  EXPECT_EQ(s.prefer_size, -1);
  EXPECT_FALSE(s.single_mode);
  const graph_info_s i{};
  EXPECT_EQ(i.node_slot_type, AUTO_SLOT);
  EXPECT_EQ(i.edge_slot_type, AUTO_SLOT);
  EXPECT_FALSE(i.is_basic || i.read_only || i.auto_load);

  // A graph schema stands in for its settings.
  graph_schema_s g;
  g.read_only = true;
  g.node_slot_type = 24;
  g.db_name = "g";
  g.record_name = "stored";
  const graph_info_s& as_info = g;
  EXPECT_TRUE(as_info.read_only);
  EXPECT_EQ(as_info.node_slot_type, 24);
  EXPECT_EQ(as_info.db_name, "g");
  EXPECT_EQ(as_info.record_name, "stored");
}

TEST(SchemaRecords, UpdateOverwritesTheFirstEntryOfTheName) {
  graph_schema_s g;
  g.node_schema = {named("A", 0), named("B", 1), named("A", 2)};
  g.edge_schema = {named("A", 0)};

  entity_schema_s repl = named("A", 9, {"x"});
  repl.prefer_size = 4;
  repl.single_mode = true;
  entity_schema_s* e = g.update_node_schema(repl);
  ASSERT_EQ(e, &g.node_schema[0]);
  EXPECT_EQ(g.node_schema[0].type_i, 9);
  EXPECT_EQ(names_of(g.node_schema[0]), (std::vector<std::string>{"x"}));
  EXPECT_EQ(g.node_schema[0].prefer_size, 4);
  EXPECT_TRUE(g.node_schema[0].single_mode);
  EXPECT_EQ(g.node_schema[2].type_i, 2) << "only the first entry of a shared name";
  EXPECT_EQ(g.edge_schema[0].type_i, 0) << "node updates never touch edge types";

  EXPECT_EQ(g.update_node_schema(named("Z", 5)), nullptr);
  EXPECT_EQ(g.node_schema.size(), 3u) << "an unknown name is never appended";
  EXPECT_EQ(g.update_node_schema(named("", 5)), nullptr) << "an empty name matches only an empty name";

  EXPECT_EQ(g.update_edge_schema(named("A", 7)), &g.edge_schema[0]);
  EXPECT_EQ(g.edge_schema[0].type_i, 7);
  EXPECT_EQ(g.node_schema[0].type_i, 9) << "edge updates never touch node types";

  // An entry of the same vector may be passed in.
  EXPECT_EQ(g.update_node_schema(g.node_schema[1]), &g.node_schema[1]);
  EXPECT_EQ(g.node_schema[1].type, "B");
}

TEST(SchemaRecords, RemoveDirtyKeepsLivePropertiesInOrder) {
  struct dirty_case {
    std::vector<std::string> names;
    std::vector<bool> live;
    std::vector<std::string> want;
  };
  const dirty_case cases[] = {
      {{"a", "b", "c", "d"}, {true, false, false, true}, {"a", "d"}},
      {{"a", "b"}, {false, false}, {}},
      {{"a", "b"}, {true, true}, {"a", "b"}},
      {{}, {}, {}},
  };
  for (const auto& c : cases) {
    entity_schema_s s = named("T", 0, c.names);
    for (size_t i = 0; i < c.live.size(); ++i) {
      s.props[i].slot_pos = static_cast<uint16_t>(i * 4);
      if (!c.live[i]) s.props[i].valid = 0;
    }
    s.remove_dirty();
    EXPECT_EQ(names_of(s), c.want);
    if (!c.want.empty() && c.want.back() == "d") {
      EXPECT_EQ(s.props[1].slot_pos, 12) << "positions are kept";
    }
  }
}

}  // namespace
}  // namespace vorn::graph::schema_records_test
