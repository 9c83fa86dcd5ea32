// Property-slot layout: full layout, gap search, width steps, and writing one property into records.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "bedrock/vorn_exception.h"
#include "graph/inmem-db/src/v2/records/slot_layout.h"

namespace vorn::graph::memdb::v2::slot_layout_test {
namespace {

using namespace vorn::graph::memdb::v2::utils::property;
using vorn::graph::utils::property::describe_no_room;
using vorn::graph::utils::property::get_prefer_slot_size;
using vorn::graph::utils::property::pickup_slot_pos;

struct prop_spec {
  const char* name;
  EntityPropertyType type;
  int cache_level;
  bool valid = true;
};

entity_schema_s schema_of(std::initializer_list<prop_spec> props) {
  entity_schema_s s;
  s.type = "t";
  for (const auto& p : props) {
    entity_property_i e(p.name, p.type, p.cache_level);
    if (!p.valid) e.valid = 0;
    s.props.push_back(e);
  }
  return s;
}

std::vector<uint16_t> positions(const entity_schema_s& s) {
  std::vector<uint16_t> out;
  for (const auto& p : s.props) out.push_back(p.slot_pos);
  return out;
}

// A schema of type "t" whose properties p0, p1, ... sit at the given slot positions.
entity_schema_s placed(std::initializer_list<std::pair<EntityPropertyType, uint16_t>> ps) {
  entity_schema_s s = schema_of({});
  int i = 0;
  for (auto [t, pos] : ps) {
    entity_property_i p("p" + std::to_string(i++), t, 0);
    p.slot_pos = pos;
    s.props.push_back(p);
  }
  return s;
}

constexpr uint16_t X = NO_SLOT_POS;

TEST(SlotLayout, FirstFitInCacheLevelOrder) {
  struct layout_case {
    const char* what;
    entity_schema_s schema;
    size_t slot;
    std::vector<uint16_t> want;
    int prefer;
  };
  const layout_case cases[] = {
      {"no properties", schema_of({}), 8, {}, 0},
      {"8,8,4 on 12 bytes: the middle one does not fit, the small one after it does",
       schema_of({{"a", Int64, 0}, {"b", Int64, 0}, {"c", Int32, 0}}), 12, {0, X, 8}, 20},
      {"no alignment: an int32 after a bool starts at 1",
       schema_of({{"a", Bool, 0}, {"b", Int32, 0}}), 8, {0, 1}, 5},
      {"higher cache level first, equal levels keep schema order",
       schema_of({{"a", Int32, 0}, {"b", Int16, 5}, {"c", Int8, 5}}), 16, {3, 0, 2}, 7},
      {"width-0 types take the current offset and nothing else",
       schema_of({{"a", Int32, 0}, {"d", Date, 0}, {"b", Binary, 0}, {"c", Int16, 0}}), 8, {0, 4, 4, 4}, 6},
      {"not cacheable: level -1, map, array, geometry, dirty",
       schema_of({{"a", Int32, -1}, {"b", Map, 0}, {"c", Array, 0}, {"g", Geometry, 0}, {"d", Int32, 0, false},
                  {"e", String, 0}}),
       8, {X, X, X, X, X, 0}, 4},
      {"prefer size counts what did not fit", schema_of({{"a", Text, 0}, {"b", Float64, 0}}), 4, {X, X}, 16},
      {"a slot wider than every allowed width", schema_of({{"a", Text, 0}, {"b", Float64, 0}}), 70000, {0, 8}, 16},
  };
  for (auto c : cases) {
    SCOPED_TRACE(c.what);
    cal_slot_pos(c.schema, c.slot);
    EXPECT_EQ(positions(c.schema), c.want);
    EXPECT_EQ(c.schema.prefer_size, c.prefer);
  }
}

TEST(SlotLayout, GapSearch) {
  struct gap_case {
    const char* what;
    entity_schema_s schema;
    unsigned short slot, width;
    uint16_t want;
  };
  const gap_case cases[] = {
      {"nothing placed, fits", placed({}), 8, 8, 0},
      {"nothing placed, too wide", placed({}), 4, 8, X},
      {"width 0 always 0", placed({{Int64, 0}}), 8, 0, 0},
      {"gap before the first", placed({{Int32, 4}}), 8, 4, 0},
      {"gap between two (exact fit)", placed({{Int32, 0}, {Int32, 8}}), 16, 4, 4},
      {"gap after the last", placed({{Int32, 0}, {Int16, 4}}), 8, 2, 6},
      {"the earliest gap wins", placed({{Int16, 2}, {Int32, 8}}), 16, 2, 0},
      {"no gap", placed({{Int32, 0}, {Int32, 4}}), 8, 1, X},
      {"unplaced properties are ignored", placed({{Int32, 0}, {Int64, X}}), 8, 4, 4},
      // A width-0 property sharing a position with one that has bytes must not open a gap inside
      // the other's bytes.
      {"width-0 property inside another's bytes", placed({{Int64, 0}, {Date, 0}}), 12, 4, 8},
      {"width-0 property at the start of the slot", placed({{Date, 0}, {Int32, 4}}), 8, 4, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(pickup_slot_pos(c.schema, c.slot, c.width), c.want) << c.what;

  entity_schema_s dirty = placed({{Int32, 0}});
  dirty.props[0].valid = 0;
  EXPECT_EQ(pickup_slot_pos(dirty, 4, 4), 0) << "a dirty property frees its bytes";
}

// The warning's account of a property that found no gap: what it needs, how much of the slot is
// free and, when the free bytes are scattered, the widest gap.
TEST(SlotLayout, NoRoomAccount) {
  struct room_case {
    const char* what;
    entity_schema_s schema;
    bool node;
    unsigned short slot, width;
    std::string want;
  };
  const std::string head = " property \"feat\" of type \"t\" is not cached: it needs ";
  const room_case cases[] = {
      {"a full slot", placed({{Int64, 0}}), true, 8, 4,
       "node" + head + "4 bytes, and 0 of the 8-byte slot's bytes are free"},
      {"room left, too little", placed({{Int64, 0}, {Int16, 8}}), true, 16, 8,
       "node" + head + "8 bytes, and 6 of the 16-byte slot's bytes are free"},
      {"free bytes scattered", placed({{Int32, 2}, {Int16, 8}}), false, 12, 4,
       "edge" + head + "4 bytes, and 6 of the 12-byte slot's bytes are free, at most 2 of them in one place"},
      {"a width-0 property frees nothing and takes nothing", placed({{Int32, 0}, {Date, 4}, {Int32, 4}}), true, 8, 4,
       "node" + head + "4 bytes, and 0 of the 8-byte slot's bytes are free"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pickup_slot_pos(c.schema, c.slot, c.width), X) << c.what;
    EXPECT_EQ(describe_no_room(c.schema, c.node, "feat", c.slot, c.width), c.want) << c.what;
  }
  entity_schema_s dirty = placed({{Int64, 0}, {Int32, 8}});
  dirty.props[1].valid = 0;
  EXPECT_EQ(describe_no_room(dirty, true, "feat", 12, 8),
            "node" + head + "8 bytes, and 4 of the 12-byte slot's bytes are free")
      << "a removed property's bytes count as free";
}

TEST(SlotLayout, WidthSteps) {
  struct step {
    int64_t prefer;
    uint16_t node, edge;
  };
  const step steps[] = {{-1, 0, 0},  {0, 0, 0},     {1, 4, 4},     {4, 4, 4},       {5, 8, 8},
                        {17, 24, 24}, {25, 32, 32}, {33, 64, 64},  {64, 64, 64},    {65, 128, 64},
                        {70, 128, 64}, {129, 240, 64}, {241, 412, 64}, {413, 600, 64}, {601, 2000, 64},
                        {2001, 6000, 64}, {6001, 6000, 64}};
  for (const auto& s : steps) {
    EXPECT_EQ(next_node_slot_width(s.prefer), s.node) << s.prefer;
    EXPECT_EQ(next_edge_slot_width(s.prefer), s.edge) << s.prefer;
  }
}

TEST(SlotLayout, PreferSizeListsUnplacedInCacheLevelOrder) {
  entity_schema_s s = schema_of({{"a", Int32, 1}, {"b", Int64, 3}, {"c", Int16, 1}, {"m", Map, 9}, {"d", Bool, -1}});
  s.props[0].slot_pos = 0;
  std::vector<entity_property_i*> unplaced;
  EXPECT_EQ(get_prefer_slot_size(s, &unplaced), 14);
  ASSERT_EQ(unplaced.size(), 2u);
  EXPECT_EQ(unplaced[0]->name, "b");
  EXPECT_EQ(unplaced[1]->name, "c");
}

TEST(SlotLayout, ResetWritesOnlyRecordsOfTheType) {
  vorn::global::node_table nodes(9);
  nodes.resize(4);
  nodes.record(0)[0] = 1;
  nodes.record(1)[0] = 2;
  nodes.record(3)[0] = 1;  // record 2 stays empty
  entity_property_i p("x", Int32, 0);
  p.slot_pos = 3;
  const int32_t v = -7;
  reset_node_prop(nodes, 1, p, reinterpret_cast<const char*>(&v));
  for (size_t i = 0; i < 4; ++i) {
    int32_t got;
    std::memcpy(&got, nodes.record(i) + 1 + 3, 4);
    EXPECT_EQ(got, (i == 0 || i == 3) ? -7 : 0) << i;
  }

  vorn::global::rel_table out(15), in(15);
  out.rows.resize(3);
  in.rows.resize(2);
  EXPECT_THROW(
      {
        try {
          reset_edge_prop(out, in, 1, p, reinterpret_cast<const char*>(&v));
        } catch (const vorn_exception& e) {
          EXPECT_EQ(e.status(), S_INTERNAL_SERVER_ERROR);
          EXPECT_EQ(e.message(), "mismatch table size, rel:3, rel_rev:2");
          throw;
        }
      },
      vorn_exception);

  in.rows.resize(3);
  for (uint8_t t : {1, 2}) {
    vorn::global::rel_entity_ref::write(out.row(0).emplace_back(), 15, t, 0, 1 | 0x80000000u, nullptr);
    vorn::global::rel_entity_ref::write(in.row(1).emplace_back(), 15, t, 0, 0, nullptr);
  }
  reset_edge_prop(out, in, 2, p, reinterpret_cast<const char*>(&v));
  for (auto* table : {&out, &in}) {
    const size_t row = table == &out ? 0 : 1;
    int32_t a, b;
    std::memcpy(&a, table->record(row, 0) + 7 + 3, 4);
    std::memcpy(&b, table->record(row, 1) + 7 + 3, 4);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, -7);
  }
}

TEST(PropertyCheck, InvalidRows) {
  entity_schema_s s = schema_of({{"a", Int32, 0}, {"b", Int32, 0}});
  struct row_case {
    std::map<std::string, std::string> row;
    bool invalid;
  };
  const row_case cases[] = {{{}, false},
                            {{{"a", "1"}}, false},
                            {{{"a", "1"}, {"c", "2"}}, true},
                            {{{"a", "1"}, {"b", "2"}, {"c", "3"}}, true},
                            {{{"A", "1"}}, true}};
  for (const auto& c : cases) EXPECT_EQ(has_invalid_prop(s, c.row), c.invalid) << c.row.size();
}

}  // namespace
}  // namespace vorn::graph::memdb::v2::slot_layout_test
