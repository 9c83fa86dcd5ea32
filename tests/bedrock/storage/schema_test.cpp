// Types, properties and indexes: validation, type ids, the schema handed back, the property
// lifecycle (add, remove, projection) over existing rows, index builds and type drops.
#include <atomic>

#include "bedrock/src/storage/fault.h"
#include "bedrock/storage/cursors.h"
#include "tests/bedrock/storage/storage_fixture.h"

namespace vorn::graph::storage::testing::schema_test {
namespace {

using schema_test = store_test;

std::vector<uint32_t> cursor_ids(storage_interface2& s, const std::string& type, const std::string& prop) {
  std::unique_ptr<index_iterator<true>> cur;
  std::vector<uint32_t> ids;
  if (s.get_node_index_iterator(cur, type, prop, nullptr, false, nullptr, false) != S_OK) return {0xdead};
  for (cur->rewind(); cur->valid(); cur->next()) {
    uint32_t id = 0;
    cur->get_id(id);
    ids.push_back(id);
  }
  return ids;
}

struct create_case {
  const char* what;
  std::vector<entity_property_i> props;
  std::vector<index> indexes;
  S expect;
};

TEST_F(schema_test, CreateTypeValidatesPropertiesPlacementAndIndexes) {
  auto& s = store();
  set_widths(s, 8, 8);
  const std::vector<create_case> cases = {
      {"placed int and string fill the slot", {prop("a", Int32, 0), prop("b", String, 4)}, {}, S_OK},
      {"width-0 types share a position", {prop("d", Date, 0), prop("a", Int32, 0)}, {}, S_OK},
      {"empty property name", {prop("", Int32)}, {}, S_INVALID_PARAMETER},
      {"duplicate property name", {prop("a", Int32), prop("a", Int64)}, {}, S_INVALID_PARAMETER},
      {"unknown type 0", {prop("a", Unknown)}, {}, S_INVALID_TYPE},
      {"placeholder type 5", {prop("a", PH_Container_Start)}, {}, S_INVALID_TYPE},
      {"overlapping placement", {prop("a", Int32, 0), prop("b", Int32, 2)}, {}, S_INVALID_PARAMETER},
      {"placed beyond the slot", {prop("a", Int64, 4)}, {}, S_INVALID_PARAMETER},
      {"default not a value of the type", {prop("a", Int32, NO_SLOT_POS, "abc")}, {}, S_INVALID_PARAMETER},
      {"index kind 0", {prop("a", Int32)}, {index("i", 0, {"a"})}, S_INVALID_PARAMETER},
      {"index kind 4", {prop("a", Int32)}, {index("i", 4, {"a"})}, S_INVALID_PARAMETER},
      {"index on unknown property", {prop("a", Int32)}, {index("i", INDEX_UNIQUE, {"b"})}, S_INVALID_PARAMETER},
      {"index without properties", {prop("a", Int32)}, {index("i", INDEX_UNIQUE, {})}, S_INVALID_PARAMETER},
      {"index on a map", {prop("m", Map)}, {index("i", INDEX_DEFAULT, {"m"})}, S_INVALID_TYPE},
      {"index on an array", {prop("m", Array)}, {index("i", INDEX_UNIQUE, {"m"})}, S_INVALID_TYPE},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string type = "t" + std::to_string(n++);
    EXPECT_EQ(s.create_node_type(type, c.props, c.indexes), c.expect);
    entity_schema_s got;
    EXPECT_EQ(s.get_node_schema(type, got), c.expect == S_OK ? S_OK : S_NOT_FOUND);
  }
  EXPECT_EQ(s.create_node_type("", {}, {}), S_INVALID_PARAMETER);
  EXPECT_EQ(s.create_node_type("t0", {}, {}), S_ALREADY_EXIST);
  EXPECT_EQ(s.create_edge_type("t0", {}, {}, false), S_OK);  // kinds have their own names and ids
}

TEST_F(schema_test, TypeIdsAreLowestFreeAndListedInIdOrder) {
  auto& s = store();
  for (const char* t : {"a", "b", "c"}) ASSERT_EQ(s.create_node_type(t, {}, {}), S_OK);
  ASSERT_EQ(s.drop_node_type("b", {}, {}), S_OK);
  ASSERT_EQ(s.create_node_type("d", {}, {}), S_OK);  // takes b's id 1
  std::vector<std::string> names;
  ASSERT_EQ(s.get_all_node_type(names), S_OK);
  EXPECT_EQ(names, (std::vector<std::string>{"a", "d", "c"}));
  entity_schema_s sch;
  ASSERT_EQ(s.get_node_schema("d", sch), S_OK);
  EXPECT_EQ(sch.type_i, 1);
  ASSERT_EQ(s.get_node_schema_by_id(2, sch), S_OK);
  EXPECT_EQ(sch.type, "c");
  sch.type_i = 254;
  EXPECT_EQ(s.get_node_schema_by_id(3, sch), S_NOT_FOUND);
  EXPECT_EQ(sch.type_i, 254);  // untouched on failure
}

TEST_F(schema_test, TypeIdsRunOutAt254) {
  auto& s = store();
  for (int i = 0; i < 254; ++i) ASSERT_EQ(s.create_edge_type("e" + std::to_string(i), {}, {}, false), S_OK) << i;
  EXPECT_EQ(s.create_edge_type("one_more", {}, {}, false), S_TYPE_NUM_IS_FULL);
  EXPECT_EQ(s.create_node_type("node_kind_is_separate", {}, {}), S_OK);
}

TEST_F(schema_test, ReturnedSchemaCarriesPositionsLayoutAndIndexBits) {
  auto& s = store();
  set_widths(s, 8, 8);
  std::vector<entity_property_i> props = {prop("id", Int64, 0), prop("name", String, NO_SLOT_POS, "none"),
                                          prop("w", Float32), prop("m", Map)};
  props[2].cache_level = 3;  // cacheable but not placed: still counted in prefer_size
  ASSERT_EQ(s.create_edge_type("e", props, {index("by_id", INDEX_UNIQUE, {"id"})}, true), S_OK);
  entity_schema_s sch;
  ASSERT_EQ(s.get_edge_schema("e", sch), S_OK);
  ASSERT_EQ(sch.props.size(), 4u);
  for (uint16_t i = 0; i < 4; ++i) EXPECT_EQ(sch.props[i].storage_pos, i);
  EXPECT_EQ(sch.props[0].slot_pos, 0);
  EXPECT_EQ(sch.props[1].default_value, "none");
  EXPECT_EQ(sch.props[2].cache_level, 3);
  EXPECT_EQ(sch.props[0].valid, PROP_VALID | 0x10);  // live and indexed
  EXPECT_EQ(sch.props[1].valid, PROP_VALID);
  EXPECT_EQ(sch.prefer_size, 8 + 4);
  EXPECT_TRUE(sch.single_mode);
  ASSERT_EQ(sch.indexes.size(), 1u);
  EXPECT_EQ(sch.indexes[0].name, "by_id");
  EXPECT_EQ(sch.indexes[0].type, INDEX_UNIQUE);
  EXPECT_EQ(sch.indexes[0].props, std::vector<std::string>{"id"});
}

TEST_F(schema_test, PropertyLifecycleKeepsRowsReadableWithoutRewritingThem) {
  auto& s = store();
  set_widths(s, 8, 8);
  ASSERT_EQ(s.create_node_type("t", {prop("a", Int32, 0), prop("b", String)}, {index("ia", INDEX_UNIQUE, {"a"})}),
            S_OK);
  uint32_t n1;
  ASSERT_EQ(s.add_node("t", {"1", "one"}, n1), S_OK);

  // Added: old rows read its default, typed as declared.
  ASSERT_EQ(s.add_node_property("t", prop("c", Int16, NO_SLOT_POS, "42")), S_OK);
  ASSERT_EQ(s.add_node_property("t", prop("d", Float64)), S_OK);
  prow typed;
  ASSERT_EQ(s.get_node(0, n1, typed), S_OK);
  ASSERT_EQ(typed.size(), 4u);
  EXPECT_EQ(typed[2].get_type(), Int16);
  EXPECT_EQ(typed[2].get_int16_value(), 42);
  EXPECT_EQ(typed[3].get_type(), Float64);
  EXPECT_TRUE(typed[3].is_null());
  EXPECT_EQ(s.add_node_property("t", prop("c", Int16)), S_ALREADY_EXIST);
  EXPECT_EQ(s.add_node_property("t", prop("e", Int16, 2)), S_INVALID_PARAMETER);  // inside a's bytes
  EXPECT_EQ(s.add_node_property("nope", prop("e", Int16)), S_NOT_FOUND);
  EXPECT_EQ(s.add_node_property("t", prop("e", Unknown)), S_INVALID_TYPE);

  // Removed: dirty, positions kept, still returned; indexed ones refused; no new values.
  EXPECT_EQ(s.remove_node_property("t", "a"), S_UNSAFE_OPERATION);
  EXPECT_EQ(s.remove_node_property("t", "zz"), S_NOT_FOUND);
  ASSERT_EQ(s.remove_node_property("t", "b"), S_OK);
  EXPECT_EQ(s.remove_node_property("t", "b"), S_NOT_FOUND);
  EXPECT_EQ(s.add_node_property("t", prop("b", Int8)), S_ALREADY_EXIST);  // dirty names count
  entity_schema_s sch;
  ASSERT_EQ(s.get_node_schema("t", sch), S_OK);
  ASSERT_EQ(sch.props.size(), 4u);
  EXPECT_FALSE(sch.props[1].is_valid());
  EXPECT_EQ(sch.props[2].storage_pos, 2);
  trow text;
  ASSERT_EQ(s.get_node_values(0, n1, text), S_OK);
  EXPECT_EQ(text, (trow{"1", "one", "42", ""}));
  EXPECT_EQ(s.update_node(&n1, "t", {{"b", "x"}}, nullptr), S_INVALID_PARAMETER);

  // Projection drops the dirty property; later positions shift and values follow their property.
  ASSERT_EQ(s.finish_node_type_projection("t", true), S_OK);
  ASSERT_EQ(s.get_node_schema("t", sch), S_OK);
  ASSERT_EQ(sch.props.size(), 3u);
  EXPECT_EQ(sch.props[1].name, "c");
  EXPECT_EQ(sch.props[1].storage_pos, 1);
  ASSERT_EQ(s.update_node(&n1, "t", {{"c", "7"}}, nullptr), S_OK);
  ASSERT_EQ(s.get_node_values(0, n1, text), S_OK);
  EXPECT_EQ(text, (trow{"1", "7", ""}));

  // A property added again under an old name starts empty: the old values never come back.
  ASSERT_EQ(s.add_node_property("t", prop("b", String, NO_SLOT_POS, "fresh")), S_OK);
  ASSERT_EQ(s.get_node_values(0, n1, text), S_OK);
  EXPECT_EQ(text, (trow{"1", "7", "", "fresh"}));
}

TEST_F(schema_test, IndexBuildCoversExistingRowsAndRefusesDuplicates) {
  auto& s = store();
  ASSERT_EQ(s.create_node_type("t", {prop("k", Int32), prop("v", String)}, {}), S_OK);
  uint32_t a, b, c;
  ASSERT_EQ(s.add_node("t", {"3", "x"}, a), S_OK);
  ASSERT_EQ(s.add_node("t", {"1", "y"}, b), S_OK);
  ASSERT_EQ(s.add_node("t", {"3", "z"}, c), S_OK);

  EXPECT_EQ(s.create_node_index("t", index("uk", INDEX_UNIQUE, {"k"})), S_CONSTRAINT_VERIFICATION_FAILED);
  index found;
  EXPECT_EQ(s.get_unique_index("t", {"k"}, found), S_NEED_UNIQUE_INDEX);
  EXPECT_EQ(cursor_ids(s, "t", "k"), std::vector<uint32_t>{0xdead});  // no index left behind

  ASSERT_EQ(s.create_node_index("t", index("dk", INDEX_DEFAULT, {"k"})), S_OK);
  EXPECT_EQ(cursor_ids(s, "t", "k"), (std::vector<uint32_t>{b, a, c}));
  EXPECT_EQ(s.create_node_index("t", index("dk", INDEX_DEFAULT, {"v"})), S_ALREADY_EXIST);

  ASSERT_EQ(s.create_node_index("t", index("uv", INDEX_UNIQUE, {"v", "k"})), S_OK);
  ASSERT_EQ(s.get_unique_index("t", {"k", "v"}, found), S_OK);  // set equality, any order
  EXPECT_EQ(found.name, "uv");
  EXPECT_EQ(s.get_unique_index("t", {"v"}, found), S_NEED_UNIQUE_INDEX);
  EXPECT_EQ(s.get_unique_index("nope", {"v"}, found), S_NOT_FOUND);
  uint32_t id = NO_NODE_ID;
  ASSERT_EQ(s.get_node_id_by_index("t", {{"k", "1"}, {"v", "y"}}, id), S_OK);
  EXPECT_EQ(id, b);

  ASSERT_EQ(s.drop_node_index("t", "dk"), S_OK);
  EXPECT_EQ(cursor_ids(s, "t", "k"), std::vector<uint32_t>{0xdead});
  EXPECT_EQ(s.drop_node_index("t", "dk"), S_NOT_FOUND);
  entity_schema_s sch;
  ASSERT_EQ(s.get_node_schema("t", sch), S_OK);
  ASSERT_EQ(sch.indexes.size(), 1u);
  EXPECT_EQ(sch.indexes[0].name, "uv");
}

// Readers keep the schema they last read per thread; every change must reach every thread's next
// call, for reads and writes alike.
TEST_F(schema_test, EveryThreadSeesEachSchemaChange) {
  auto& s = store();
  ASSERT_EQ(s.create_node_type("t", {prop("p0", Int32)}, {}), S_OK);
  for (int i = 1; i <= 12; ++i) {
    std::atomic<int> stale{0};
    run_tasks(16, 8, [&](int) {
      entity_schema_s sch;
      uint32_t id;
      trow full(static_cast<size_t>(i), "1");
      if (s.get_node_schema("t", sch) != S_OK || sch.props.size() != static_cast<size_t>(i)) ++stale;
      if (s.add_node("t", full, id) != S_OK) ++stale;  // a row of every current property
      full.push_back("1");
      if (s.add_node("t", full, id) != S_INVALID_PARAMETER) ++stale;  // one cell too many
    });
    ASSERT_EQ(stale.load(), 0) << "after " << i << " properties";
    ASSERT_EQ(s.add_node_property("t", prop("p" + std::to_string(i), Int32)), S_OK);
  }
}

// A node type with nodes, an edge type between them and between nodes of another type.
struct drop_fixture {
  uint32_t p1, p2, q1;
  edge_id_basic pp, pq, qq;
};

drop_fixture make_drop_graph(storage_interface2& s) {
  drop_fixture f{};
  EXPECT_EQ(s.create_node_type("P", {prop("name", String)}, {index("pn", INDEX_UNIQUE, {"name"})}), S_OK);
  EXPECT_EQ(s.create_node_type("Q", {prop("name", String)}, {index("qn", INDEX_UNIQUE, {"name"})}), S_OK);
  EXPECT_EQ(s.create_edge_type("E", {prop("w", Int32)}, {index("ew", INDEX_DEFAULT, {"w"})}, false), S_OK);
  EXPECT_EQ(s.add_node("P", {"p1"}, f.p1), S_OK);
  EXPECT_EQ(s.add_node("P", {"p2"}, f.p2), S_OK);
  EXPECT_EQ(s.add_node("Q", {"q1"}, f.q1), S_OK);
  f.pp = {f.p1, f.p2, NO_REL_ID};
  f.pq = {f.q1, f.p1, NO_REL_ID};
  f.qq = {f.q1, f.q1, NO_REL_ID};
  EXPECT_EQ(s.add_edge("E", {"1"}, f.pp), S_OK);
  EXPECT_EQ(s.add_edge("E", {"2"}, f.pq), S_OK);
  EXPECT_EQ(s.add_edge("E", {"3"}, f.qq), S_OK);
  return f;
}

void expect_p_dropped(storage_interface2& s, const drop_fixture& f) {
  entity_schema_s sch;
  EXPECT_EQ(s.get_node_schema("P", sch), S_NOT_FOUND);
  trow row;
  EXPECT_EQ(s.get_node_values(0, f.p1, row), S_NODE_NOT_EXIST);
  EXPECT_EQ(s.get_edge_values(0, f.pp, row), S_EDGE_NOT_EXIST);
  EXPECT_EQ(s.get_edge_values(0, f.pq, row), S_EDGE_NOT_EXIST);
  ASSERT_EQ(s.get_edge_values(0, f.qq, row), S_OK);  // untouched
  EXPECT_EQ(row, trow{"3"});
  ASSERT_EQ(s.get_node_values(1, f.q1, row), S_OK);
  std::unique_ptr<index_iterator<false>> cur;
  ASSERT_EQ(s.get_edge_index_iterator(cur, "E", "w", nullptr, false, nullptr, false), S_OK);
  std::vector<std::string> keys;
  for (cur->rewind(); cur->valid(); cur->next()) {
    prop_data k;
    cur->get_key(k);
    keys.push_back(k.get_value_to_str());
  }
  EXPECT_EQ(keys, std::vector<std::string>{"3"});  // the dropped edges' entries went too
  std::vector<uint32_t> free;
  ASSERT_EQ(s.get_free_node_ids(free), S_OK);
  EXPECT_EQ(free, (std::vector<uint32_t>{f.p1, f.p2}));
  // A new type of the same name starts empty, and its old keys are free again.
  EXPECT_EQ(s.create_node_type("P", {prop("name", String)}, {index("pn", INDEX_UNIQUE, {"name"})}), S_OK);
  EXPECT_TRUE(s.is_node_type_empty("P"));
  uint32_t id;
  EXPECT_EQ(s.add_node("P", {"p1"}, id), S_OK);
  EXPECT_GT(id, f.q1);  // ids are never reused
}

TEST_F(schema_test, DropNodeTypeRemovesItsNodesAndTheListedEdges) {
  auto& s = store();
  drop_fixture f = make_drop_graph(s);
  EXPECT_FALSE(s.is_node_type_empty("P"));
  // Only the edges touching P are listed; P's nodes are found by storage, listed or not.
  std::vector<std::vector<edge_mem_handle>> edges(2);
  edges[0].push_back(edge_mem_handle{f.pp.start_id, f.pp.end_id, f.pp.rel_id, 0, nullptr});
  edges[1].push_back(edge_mem_handle{f.pq.start_id, f.pq.end_id, f.pq.rel_id, 0, nullptr});
  ASSERT_EQ(s.drop_node_type("P", {{f.p1}}, edges), S_OK);
  expect_p_dropped(s, f);
  EXPECT_EQ(s.drop_node_type("P2", {}, {}), S_NOT_FOUND);
}

TEST_F(schema_test, InterruptedNodeTypeDropIsCompletedAtOpen) {
  drop_fixture f = make_drop_graph(store());
  fault::arm(fault::drop_after_marker);
  EXPECT_EQ(store().drop_node_type("P", {}, {}), S_STORAGE_ERROR);
  restart();
  expect_p_dropped(store(), f);  // the marker was rolled forward, edges touching P included
}

// A drop whose data batch fails keeps the type only when its marker is taken back too; when that
// write fails as well, the marker would make the next open drop the type the caller was told was
// kept, so the drop is completed at once and reported as done.
TEST_F(schema_test, FailedTypeDropAnswersWhatTheNextOpenHolds) {
  drop_fixture f = make_drop_graph(store());
  trow row;
  for (bool node : {true, false}) {
    SCOPED_TRACE(node ? "node type P" : "edge type E");
    auto drop = [&] { return node ? store().drop_node_type("P", {}, {}) : store().drop_edge_type("E"); };
    auto type_present = [&] {
      entity_schema_s sch;
      return (node ? store().get_node_schema("P", sch) : store().get_edge_schema("E", sch)) == S_OK;
    };

    fault::arm(fault::drop_data_fails);
    EXPECT_EQ(drop(), S_STORAGE_ERROR);
    restart();
    EXPECT_TRUE(type_present()) << "a refused drop leaves the type after a restart";
    EXPECT_EQ(store().get_edge_values(0, f.qq, row), S_OK);
    if (node) {
      EXPECT_EQ(store().get_node_values(0, f.p1, row), S_OK);
    }

    fault::arm(fault::drop_data_fails);
    fault::arm(fault::drop_unmark_fails);
    EXPECT_EQ(drop(), S_OK) << "the marker stays, so the drop is completed";
    EXPECT_FALSE(type_present());
    restart();
    EXPECT_FALSE(type_present());
    if (node) {
      expect_p_dropped(store(), f);  // edges touching P went with it, as at an open
    } else {
      EXPECT_EQ(store().get_edge_values(0, f.qq, row), S_EDGE_NOT_EXIST);
    }
  }
  fault::disarm_all();
}

// When the drop can be neither taken back nor completed, the caller hears 77 (not a plain
// refusal): the type is dropped at the next open.
TEST_F(schema_test, UndecidedTypeDropIsFatalAndCompletesAtOpen) {
  drop_fixture f = make_drop_graph(store());
  for (auto p : {fault::drop_data_fails, fault::drop_unmark_fails, fault::drop_complete_fails}) fault::arm(p);
  EXPECT_EQ(store().drop_node_type("P", {}, {}), S_FATAL_FAILURE);
  restart();
  expect_p_dropped(store(), f);
  fault::disarm_all();
}

TEST_F(schema_test, DropEdgeTypeRemovesEdgesIndexEntriesAndDictionaries) {
  auto& s = store();
  set_widths(s, 8, 8);
  ASSERT_EQ(s.create_node_type("N", {}, {}), S_OK);
  uint32_t a, b;
  ASSERT_EQ(s.add_node("N", {}, a), S_OK);
  ASSERT_EQ(s.add_node("N", {}, b), S_OK);
  ASSERT_EQ(s.create_edge_type("E", {prop("label", String, 0)}, {index("l", INDEX_UNIQUE, {"label"})}, false), S_OK);
  edge_id_basic e{a, b, NO_REL_ID};
  ASSERT_EQ(s.add_edge("E", {"knows"}, e), S_OK);
  uint8_t slot[8];
  ASSERT_EQ(s.fill_edge_slot(e, "E", {"knows"}, slot), S_OK);  // gives "knows" a code
  EXPECT_FALSE(s.is_edge_type_empty("E"));
  ASSERT_EQ(s.drop_edge_type("E"), S_OK);
  EXPECT_TRUE(s.is_edge_type_empty("E"));
  ASSERT_EQ(s.create_edge_type("E", {prop("label", String, 0)}, {index("l", INDEX_UNIQUE, {"label"})}, false), S_OK);
  long long code = -1;
  EXPECT_EQ(s.get_edge_prop_str_to_i("E", "label", "knows", code), S_NOT_FOUND);
  edge_id_basic again{a, b, NO_REL_ID};
  ASSERT_EQ(s.add_edge("E", {"knows"}, again), S_OK);  // the old key is gone
  EXPECT_EQ(again.rel_id, 0);
}

}  // namespace
}  // namespace vorn::graph::storage::testing::schema_test
