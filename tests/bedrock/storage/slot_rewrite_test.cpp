// Slot layouts and slot rewrites, the whole-graph schema, and the row iterators the rebuilds use.
#include <cstring>
#include <map>

#include "bedrock/storage/cursors.h"
#include "tests/bedrock/storage/storage_fixture.h"

namespace vorn::graph::storage::testing::slot_rewrite_test {
namespace {

using slot_rewrite_test = store_test;

template <class T>
T read_le(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

TEST_F(slot_rewrite_test, GraphSchemaListsEveryTypeInIdOrderWithDirtyProperties) {
  auto& s = store();
  ASSERT_EQ(s.create_node_type("b", {prop("x", Int32)}, {}), S_OK);
  ASSERT_EQ(s.create_node_type("a", {prop("y", Int32), prop("z", String)}, {}), S_OK);
  ASSERT_EQ(s.create_edge_type("e", {prop("w", Float64)}, {}, false), S_OK);
  ASSERT_EQ(s.remove_node_property("a", "z"), S_OK);

  graph_schema_s g;
  g.db_name = "kept";
  ASSERT_EQ(s.get_graph_schema(g), S_OK);
  EXPECT_EQ(g.db_name, "kept") << "only the type lists are filled";
  ASSERT_EQ(g.node_schema.size(), 2u);
  EXPECT_EQ(g.node_schema[0].type, "b");
  EXPECT_EQ(g.node_schema[1].type, "a");
  EXPECT_EQ(g.node_schema[1].type_i, 1);
  ASSERT_EQ(g.node_schema[1].props.size(), 2u);
  EXPECT_FALSE(g.node_schema[1].props[1].is_valid());
  ASSERT_EQ(g.edge_schema.size(), 1u);
  EXPECT_EQ(g.edge_schema[0].props.at(0).name, "w");

  auto& empty = store("none");
  graph_schema_s none;
  EXPECT_EQ(empty.get_graph_schema(none), S_DATABASE_DOES_NOT_EXIST);
}

struct layout_case {
  const char* what;
  std::vector<entity_property_i> props;
  S expect;
};

TEST_F(slot_rewrite_test, TypePropsSetPlacementByNameAndRefuseBadLayouts) {
  auto& s = store();
  set_widths(s, 8, 8);
  ASSERT_EQ(s.create_node_type("t", {prop("a", Int32, 0), prop("b", Int32), prop("c", String)}, {}), S_OK);
  const std::vector<layout_case> cases = {
      {"unknown name", {prop("zz", Int32, 4)}, S_INVALID_PARAMETER},
      {"name with another type", {prop("b", Int64, 4)}, S_INVALID_TYPE},
      {"leaves the slot", {prop("b", Int32, 6)}, S_INVALID_PARAMETER},
      {"overlaps a placed property", {prop("b", Int32, 2)}, S_INVALID_PARAMETER},
      {"two given ones overlap", {prop("a", Int32, NO_SLOT_POS), prop("b", Int32, 0), prop("c", String, 2)},
       S_INVALID_PARAMETER},
      {"fits beside a", {prop("b", Int32, 4)}, S_OK},
  };
  for (const auto& c : cases) {
    entity_schema_s before;
    ASSERT_EQ(s.get_node_schema("t", before), S_OK);
    EXPECT_EQ(s.update_node_type_props("t", c.props, nullptr), c.expect) << c.what;
    entity_schema_s after;
    ASSERT_EQ(s.get_node_schema("t", after), S_OK);
    if (c.expect != S_OK) {
      for (size_t i = 0; i < before.props.size(); ++i)
        EXPECT_EQ(after.props[i].slot_pos, before.props[i].slot_pos) << c.what;
    }
  }
  entity_schema_s t;
  ASSERT_EQ(s.get_node_schema("t", t), S_OK);
  EXPECT_EQ(t.props[1].slot_pos, 4);
  EXPECT_EQ(t.props[1].cache_level, 0);
  EXPECT_EQ(s.update_node_type_props("missing", {}, nullptr), S_NOT_FOUND);

  // A layout survives a restart.
  restart();
  ASSERT_EQ(store().get_node_schema("t", t), S_OK);
  EXPECT_EQ(t.props[1].slot_pos, 4);
}

TEST_F(slot_rewrite_test, NodeSlotRewriteEncodesEveryRowUnderTheNewLayout) {
  auto& s = store();
  set_widths(s, 16, 8);
  ASSERT_EQ(s.create_node_type("t", {prop("n", Int64), prop("name", String), prop("x", Int16, NO_SLOT_POS, "-3")},
                               {}),
            S_OK);
  std::vector<uint32_t> ids;
  const std::vector<trow> rows = {{"5", "alpha", "7"}, {"-9", "beta"}, {"1", ""}};
  for (const auto& r : rows) {
    uint32_t id = NO_NODE_ID;
    ASSERT_EQ(s.add_node("t", r, id), S_OK);
    ids.push_back(id);
  }
  // Records of three nodes, with one id the caller has no record for.
  std::map<uint32_t, std::vector<uint8_t>> recs;
  for (size_t i = 0; i < 2; ++i) recs[ids[i]] = std::vector<uint8_t>(16, 0xEE);
  auto acc = [&](uint32_t id) -> uint8_t* {
    auto it = recs.find(id);
    return it == recs.end() ? nullptr : it->second.data();
  };
  const std::vector<entity_property_i> layout = {prop("n", Int64, 0), prop("name", String, 8),
                                                 prop("x", Int16, 12)};
  ASSERT_EQ(s.update_node_slots("t", layout, acc), S_OK);

  for (size_t i = 0; i < 2; ++i) {
    const uint8_t* slot = recs[ids[i]].data();
    long long code = -1;
    ASSERT_EQ(s.get_node_prop_str_to_i("t", "name", rows[i][1], code), S_OK);
    EXPECT_EQ(read_le<int64_t>(slot), std::stoll(rows[i][0]));
    EXPECT_EQ(read_le<uint32_t>(slot + 8), static_cast<uint32_t>(code)) << "newly placed strings get codes";
    EXPECT_EQ(read_le<int16_t>(slot + 12), i == 0 ? 7 : -3) << "an absent value reads as its default";
    EXPECT_EQ(slot[14], 0) << "bytes outside the layout are cleared";
    // The same bytes as a fresh encoding of the row under the stored layout.
    std::vector<uint8_t> fresh(16, 0);
    ASSERT_EQ(s.fill_node_slot(ids[i], "t", rows[i], fresh.data()), S_OK);
    EXPECT_EQ(fresh, recs[ids[i]]);
  }
  entity_schema_s t;
  ASSERT_EQ(s.get_node_schema("t", t), S_OK);
  EXPECT_EQ(t.props[1].slot_pos, 8) << "the layout is stored";
}

TEST_F(slot_rewrite_test, AThrowingAccessorLeavesTheStoredLayout) {
  auto& s = store();
  set_widths(s, 8, 8);
  ASSERT_EQ(s.create_node_type("t", {prop("a", Int32)}, {}), S_OK);
  uint32_t id;
  for (int i = 0; i < 3; ++i) ASSERT_EQ(s.add_node("t", {std::to_string(i)}, id), S_OK);
  auto acc = [](uint32_t id) -> uint8_t* {
    if (id == 1) throw vorn_exception(S_BUFFER_ERROR, "no record");
    static thread_local uint8_t buf[8];
    return buf;
  };
  try {
    (void)s.update_node_slots("t", {prop("a", Int32, 0)}, acc);  // throws
    ADD_FAILURE() << "the accessor's exception must reach the caller";
  } catch (const vorn_exception& e) {
    EXPECT_EQ(e.status(), S_BUFFER_ERROR);
  }
  entity_schema_s t;
  ASSERT_EQ(s.get_node_schema("t", t), S_OK);
  EXPECT_EQ(t.props[0].slot_pos, NO_SLOT_POS);
  EXPECT_EQ(s.update_node_slots("t", {prop("a", Int32, 6)}, acc), S_INVALID_PARAMETER) << "checked before the pass";
}

TEST_F(slot_rewrite_test, EdgeSlotRewriteWritesEveryAccessorsRecordAlike) {
  auto& s = store();
  set_widths(s, 8, 8);
  ASSERT_EQ(s.create_node_type("n", {prop("k", Int32)}, {}), S_OK);
  ASSERT_EQ(s.create_edge_type("e", {prop("w", Float32), prop("tag", Text)}, {}, false), S_OK);
  uint32_t a, b;
  ASSERT_EQ(s.add_node("n", {"1"}, a), S_OK);
  ASSERT_EQ(s.add_node("n", {"2"}, b), S_OK);
  edge_id_basic e1{a, b, NO_REL_ID}, e2{a, b, NO_REL_ID};
  ASSERT_EQ(s.add_edge("e", {"1.5", "x"}, e1), S_OK);
  ASSERT_EQ(s.add_edge("e", {"2.5", "y"}, e2), S_OK);
  ASSERT_NE(e1.rel_id, e2.rel_id);

  std::map<std::tuple<uint32_t, uint32_t, uint16_t>, std::array<std::vector<uint8_t>, 2>> recs;
  for (auto k : {e1, e2}) recs[{k.start_id, k.end_id, k.rel_id}] = {std::vector<uint8_t>(8), std::vector<uint8_t>(8)};
  std::function<uint8_t*(const edge_id_basic&)> accs[2];
  for (int i = 0; i < 2; ++i)
    accs[i] = [&, i](const edge_id_basic& k) { return recs.at({k.start_id, k.end_id, k.rel_id})[i].data(); };
  ASSERT_EQ(s.update_edge_slots("e", {prop("w", Float32, 0), prop("tag", Text, NO_SLOT_POS)}, 2, accs), S_OK);
  for (auto [k, pair] : recs) {
    EXPECT_EQ(pair[0], pair[1]);
    float w = read_le<float>(pair[0].data());
    EXPECT_TRUE(w == 1.5f || w == 2.5f);
  }
}

TEST_F(slot_rewrite_test, RowIteratorsWalkOneTypeInKeyOrder) {
  auto& s = store();
  set_widths(s, 8, 8);
  ASSERT_EQ(s.create_node_type("other", {prop("k", Int32)}, {}), S_OK);
  ASSERT_EQ(s.create_node_type("t", {prop("k", Int32), prop("name", String, NO_SLOT_POS, "none")}, {}), S_OK);
  ASSERT_EQ(s.create_edge_type("e", {prop("w", Int32)}, {}, false), S_OK);
  std::vector<uint32_t> ids;
  uint32_t id;
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(s.add_node("other", {"0"}, id), S_OK);
    ASSERT_EQ(s.add_node("t", i == 2 ? trow{"2"} : trow{std::to_string(i), "n" + std::to_string(i)}, id), S_OK);
    ids.push_back(id);
  }
  entity_schema_s t;
  ASSERT_EQ(s.get_node_schema("t", t), S_OK);
  std::unique_ptr<node_row_iterator> it;
  ASSERT_EQ(s.get_node_iterator(t, it), S_OK);
  std::vector<uint32_t> seen;
  for (it->first(); it->valid(); it->next()) {
    seen.push_back(it->id());
    std::vector<prop_data> row;
    ASSERT_EQ(it->values(row), S_OK);
    ASSERT_EQ(row.size(), 2u);
    const size_t k = seen.size() - 1;
    EXPECT_EQ(row[0].get_value_to_str(), std::to_string(k));
    EXPECT_EQ(row[1].get_value_to_str(), k == 2 ? "none" : "n" + std::to_string(k));
  }
  EXPECT_EQ(seen, ids);

  // Codes of a string property: what the dictionary gives for each node's value.
  std::unique_ptr<slot_code_iterator> codes;
  ASSERT_EQ(s.get_string_slot_iterator(t, 1, codes), S_OK);
  size_t n = 0;
  for (codes->first(); codes->valid(); codes->next(), ++n) {
    long long want = -1;
    ASSERT_EQ(s.get_node_prop_str_to_i("t", "name", n == 2 ? "none" : "n" + std::to_string(n), want), S_OK);
    EXPECT_EQ(codes->id(), ids[n]);
    EXPECT_EQ(codes->code(), static_cast<uint64_t>(want));
  }
  EXPECT_EQ(n, ids.size());
  EXPECT_EQ(s.get_string_slot_iterator(t, 0, codes), S_INVALID_TYPE);
  EXPECT_EQ(s.get_string_slot_iterator(t, 9, codes), S_NOT_FOUND);

  for (uint32_t e : {ids[3], ids[0], ids[0]}) {
    edge_id_basic r{ids[1], e, NO_REL_ID};
    ASSERT_EQ(s.add_edge("e", {"4"}, r), S_OK);
  }
  entity_schema_s es;
  ASSERT_EQ(s.get_edge_schema("e", es), S_OK);
  std::unique_ptr<edge_row_iterator> eit;
  ASSERT_EQ(s.get_edge_iterator(es, eit), S_OK);
  std::vector<std::tuple<uint32_t, uint32_t, uint16_t>> keys;
  for (eit->first(); eit->valid(); eit->next()) {
    uint32_t a, b;
    uint16_t rel;
    eit->key(a, b, rel);
    keys.emplace_back(a, b, rel);
  }
  const std::vector<std::tuple<uint32_t, uint32_t, uint16_t>> want = {
      {ids[1], ids[0], 0}, {ids[1], ids[0], 1}, {ids[1], ids[3], 0}};
  EXPECT_EQ(keys, want);

  // An iterator keeps reading after its storage was closed.
  std::unique_ptr<node_row_iterator> held;
  ASSERT_EQ(s.get_node_iterator(t, held), S_OK);
  ASSERT_EQ(mgr_->close("g"), S_OK);
  size_t count = 0;
  for (held->first(); held->valid(); held->next()) ++count;
  EXPECT_EQ(count, ids.size());
  entity_schema_s unknown;
  unknown.type = "nope";
  EXPECT_EQ(store().get_node_iterator(unknown, it), S_NOT_FOUND);
}

}  // namespace
}  // namespace vorn::graph::storage::testing::slot_rewrite_test
