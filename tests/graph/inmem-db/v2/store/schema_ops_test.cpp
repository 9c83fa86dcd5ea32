// Schema and type operations: reading, creation with restructure, properties, indexes, type drops.
#include <gtest/gtest.h>

#include "bedrock/vorn_exception.h"
#include "store_fixture.h"

namespace vorn::test::schema_ops_test {
namespace {

TEST(SchemaOps, ReadingSchemasHidesDirtyPropertiesUnlessAsked) {
  store_fixture f;
  f.node_type(type_schema("N", {{"a", Int32}, {"b", Int32}, {"c", Int32}}));
  ASSERT_EQ(f.graph->remove_node_property("N", "b"), S_OK);
  entity_schema_s s;
  EXPECT_EQ(f.graph->get_node_schema("N", s, false), S_OK);
  EXPECT_EQ(s.props.size(), 2u);
  EXPECT_EQ(f.graph->get_node_schema("N", s, true), S_OK);
  EXPECT_EQ(s.props.size(), 3u);

  s.props.assign(2, entity_property_i("x", Int32));
  s.props[1].valid = 0;
  EXPECT_EQ(f.graph->get_node_schema("missing", s, false), S_NOT_FOUND);
  EXPECT_EQ(s.props.size(), 1u) << "dirty properties go whatever the storage status";
}

TEST(SchemaOps, GraphSchemaListsTypesAndSettings) {
  store_fixture f;
  graph_info_s info;
  info.db_name = "renamed";
  info.record_name = "stored-name";
  info.node_slot_type = 16;
  info.edge_slot_type = 8;
  info.auto_load = true;
  ASSERT_EQ(f.graph->update_graph_infos(info, false), S_OK);
  EXPECT_EQ(f.graph->graph_name, "renamed");
  f.node_type(type_schema("B", {{"k", Int32}}));
  f.node_type(type_schema("A", {{"k", Int32}}));
  f.edge_type(type_schema("E", {}));

  graph_schema_s gs;
  ASSERT_EQ(f.graph->get_graph_schema(gs, false), S_OK);
  EXPECT_EQ(gs.db_name, "renamed");
  EXPECT_EQ(gs.record_name, "stored-name");
  EXPECT_TRUE(gs.auto_load);
  ASSERT_EQ(gs.node_schema.size(), 2u);
  EXPECT_EQ(gs.node_schema[0].type, "B");
  EXPECT_EQ(gs.node_schema[1].type, "A");
  ASSERT_EQ(gs.edge_schema.size(), 1u);

  graph_schema_s partial;
  f.storage.fail("get_all_edge_type", S_STORAGE_ERROR);
  EXPECT_EQ(f.graph->get_graph_schema(partial, false), S_STORAGE_ERROR);
  EXPECT_EQ(partial.node_schema.size(), 2u) << "node types are filled before the edge listing fails";
  EXPECT_TRUE(partial.edge_schema.empty());

  // A failed settings write gives the graph its old name and read-only flag back.
  f.storage.fail("put_record", S_STORAGE_ERROR);
  info.db_name = "other";
  info.read_only = true;
  EXPECT_EQ(f.graph->update_graph_infos(info, false), S_STORAGE_ERROR);
  EXPECT_EQ(f.graph->graph_name, "renamed");
  EXPECT_FALSE(f.graph->read_only);
}

TEST(SchemaOps, CreatingATypeTooWideForTheSlotReportsTheNeededWidth) {
  struct wide_case {
    const char* what;
    bool node;
    uint16_t graph_slot;
    std::vector<prop_def> props;
    bool with_restructure;
    STATUS_ENUM want;
    uint16_t want_width;  // restructure's width (when asked)
  };
  const wide_case cases[] = {
      {"node prefer 20 on a 16-byte slot", true, 16, {{"a", Int64}, {"b", Int64}, {"c", Int32}}, true,
       S_NEED_TO_RESTRUCTURE, 24},
      {"the same without restructure: storage status", true, 16, {{"a", Int64}, {"b", Int64}, {"c", Int32}}, false,
       S_OK, 0},
      {"node slot already at its widest", true, 6000, std::vector<prop_def>(813, prop_def{"", Int64}), true, S_OK,
       6000},
      {"edge prefer 70 on a 64-byte slot", false, 64, std::vector<prop_def>(9, prop_def{"", Int64}), true, S_OK, 64},
      {"edge prefer 12 on an 8-byte slot", false, 8, {{"a", Int64}, {"b", Int32}}, true, S_NEED_TO_RESTRUCTURE, 16},
  };
  for (auto c : cases) {
    SCOPED_TRACE(c.what);
    for (size_t i = 0; i < c.props.size(); ++i)
      if (c.props[i].name.empty()) c.props[i].name = "p" + std::to_string(i);
    store_fixture f(c.node ? c.graph_slot : 8, c.node ? 8 : c.graph_slot);
    auto schema = type_schema("T", c.props);
    graph_schema_s re;
    const STATUS_ENUM s = c.node ? f.graph->create_node_type(schema, c.with_restructure ? &re : nullptr, false, true)
                                 : f.graph->create_edge_type(schema, c.with_restructure ? &re : nullptr, false, true);
    EXPECT_EQ(s, c.want);
    entity_schema_s stored;
    EXPECT_EQ(c.node ? f.graph->get_node_schema("T", stored, false) : f.graph->get_edge_schema("T", stored, false),
              S_OK)
        << "the type exists in storage either way";
    if (!c.with_restructure) {
      EXPECT_EQ(stored.props.back().slot_pos, NO_SLOT_POS) << "what does not fit stays uncached";
      continue;
    }
    EXPECT_EQ(c.node ? re.node_slot_type : re.edge_slot_type, c.want_width);
    const auto& entries = c.node ? re.node_schema : re.edge_schema;
    ASSERT_EQ(entries.size(), 1u);
    for (const auto& p : entries[0].props) EXPECT_NE(p.slot_pos, NO_SLOT_POS) << "laid out for its prefer size";
  }
}

// Type and property names are keys of the store and texts handed to every caller: a NUL, a control
// character or text that is not UTF-8 is refused (7) before storage sees it, for node and edge types,
// the properties they are created with, and properties added later. Dots and slashes are plain
// characters of a name ("../x" names no file).
TEST(SchemaOps, NamesThatCannotBeKeysOrTextsAreRefused) {
  store_fixture f;
  const std::string nul_type("../x\0y", 6);
  struct row {
    const char* what;
    std::string type, prop;
    STATUS_ENUM expect;
  } rows[] = {
      {"a type with a NUL", nul_type, "p", S_INVALID_PARAMETER},
      {"a type of invalid UTF-8", "caf\xC3", "p", S_INVALID_PARAMETER},
      {"a type with a line feed", "a\nb", "p", S_INVALID_PARAMETER},
      {"a type with DEL", "a\x7F", "p", S_INVALID_PARAMETER},
      {"a property with a NUL", "T1", std::string("p\0q", 3), S_INVALID_PARAMETER},
      {"a property of invalid UTF-8", "T2", "\xFF", S_INVALID_PARAMETER},
      {"dots and a slash", "../x", "a.b/c", S_OK},
      {"CJK and an emoji", "\xE5\x9B\xBE\xF0\x9F\x98\x80", "\xE8\xB0\xB1", S_OK},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    for (bool node : {true, false}) {
      entity_schema_s t = type_schema(r.type, {{r.prop, Int64}});
      EXPECT_EQ(node ? f.graph->create_node_type(t, nullptr, false, true)
                     : f.graph->create_edge_type(t, nullptr, false, true),
                r.expect);
      entity_schema_s stored;
      EXPECT_EQ(node ? f.graph->get_node_schema(r.type, stored, false) : f.graph->get_edge_schema(r.type, stored, false),
                r.expect == S_OK ? S_OK : S_NOT_FOUND);
    }
  }
  f.node_type(type_schema("N", {{"a", Int64}}));
  for (const std::string& bad : {std::string("x\0", 2), std::string("\xC3("), std::string("tab\t")})
    EXPECT_EQ(f.graph->add_node_property("N", bad, "int", "", 0), S_INVALID_PARAMETER);
  entity_schema_s n;
  ASSERT_EQ(f.graph->get_node_schema("N", n, true), S_OK);
  EXPECT_EQ(n.props.size(), 1u);
}

TEST(SchemaOps, EdgeTypeCreationPassesSingleMode) {
  store_fixture f;
  f.edge_type(type_schema("E", {}, {}, true));
  entity_schema_s s;
  ASSERT_EQ(f.graph->get_edge_schema("E", s, false), S_OK);
  EXPECT_TRUE(s.single_mode);
}

TEST(SchemaOps, AddingACachedPropertyFillsExistingRecordsWithItsDefault) {
  store_fixture f(16, 8);
  f.node_type(type_schema("N", {{"a", Int64}}));
  f.node_type(type_schema("M", {{"a", Int64}}));
  f.edge_type(type_schema("E", {{"w", Int32}}));
  const uint32_t n1 = f.node("N", {{"a", "1"}}), n2 = f.node("N", {{"a", "2"}}), m = f.node("M", {{"a", "3"}});
  f.edge("E", n1, n2);
  f.edge("E", n2, m);
  const auto m_record = std::vector<uint8_t>(f.tables().node_record(m), f.tables().node_record(m) + 17);

  // Numbers: the default's own bytes.
  ASSERT_EQ(f.graph->add_node_property("N", "x", "int", "-42", 0), S_OK);
  const uint16_t px = f.slot_pos(true, "N", "x");
  ASSERT_EQ(px, 8);
  EXPECT_EQ(f.node_i32(n1, px), -42);
  EXPECT_EQ(f.node_i32(n2, px), -42);
  EXPECT_EQ(std::vector<uint8_t>(f.tables().node_record(m), f.tables().node_record(m) + 17), m_record)
      << "records of other types are untouched";
  // A node added later gets the value from storage's encoding, the same bytes.
  const uint32_t n3 = f.node("N", {});
  EXPECT_EQ(f.node_i32(n3, px), -42);

  // Strings: the dictionary code storage gives the default, identical to what a new node gets.
  ASSERT_EQ(f.graph->add_node_property("N", "s", "string", "none", 0), S_OK);
  const uint16_t ps = f.slot_pos(true, "N", "s");
  ASSERT_EQ(ps, 12);
  const uint32_t n4 = f.node("N", {});
  EXPECT_EQ(f.node_i32(n1, ps), f.node_i32(n4, ps));
  EXPECT_NE(f.node_i32(n1, ps), 0);

  // Edges: both records of every edge of the type.
  ASSERT_EQ(f.graph->add_edge_property("E", "v", "int32", "7", 0), S_OK);
  const uint16_t pv = f.slot_pos(false, "E", "v");
  for (uint32_t s : {n1, n2}) {
    int32_t out_v, in_v;
    std::memcpy(&out_v, f.tables().rel_table.record(s, 0) + 7 + pv, 4);
    const uint32_t e = f.tables().rel_table.row(s)[0].other_id();
    std::memcpy(&in_v, f.tables().rel_rev_table.record(e, 0) + 7 + pv, 4);
    EXPECT_EQ(out_v, 7);
    EXPECT_EQ(in_v, 7);
  }
}

TEST(SchemaOps, AddPropertyRefusalsAndUncachedProperties) {
  store_fixture f(8, 8);
  f.node_type(type_schema("N", {{"a", Int64}}));
  const uint32_t n = f.node("N", {{"a", "5"}});
  const auto before = f.table_bytes();

  entity_property_i created;
  EXPECT_EQ(f.graph->add_node_property("N", "a", "int", "", created, 0), S_ALREADY_EXIST);
  EXPECT_EQ(created.name, "a");
  EXPECT_EQ(created.type, Int64);
  EXPECT_EQ(f.graph->add_node_property("N", "z", "integer", "", 0), S_INVALID_TYPE);
  EXPECT_EQ(f.graph->add_node_property("N", "z", "int", "abc", 0), S_INVALID_PARAMETER);
  EXPECT_EQ(f.graph->add_node_property("missing", "z", "int", "", 0), S_NOT_FOUND);
  EXPECT_EQ(f.graph->add_node_property("N", "u", "int", "3", -1), S_OK);
  EXPECT_EQ(f.slot_pos(true, "N", "u"), NO_SLOT_POS);
  // No gap left: added uncached, with a warning that names the property and the room left.
  const auto records =
      vorn::graph::log::capture([&] { EXPECT_EQ(f.graph->add_node_property("N", "full", "int", "3", 0), S_OK); });
  EXPECT_EQ(f.slot_pos(true, "N", "full"), NO_SLOT_POS);
  const std::string warning =
      "need to re-struct, prefer size is greater than the current N_node(8), property_size = 4: node property "
      "\"full\" of type \"N\" is not cached: it needs 4 bytes, and 0 of the 8-byte slot's bytes are free";
  int seen = 0;
  for (const auto& r : records) seen += r.level == 1 && r.text == warning;
  EXPECT_EQ(seen, 1) << "one warning for the uncached property";
  EXPECT_EQ(f.table_bytes(), before) << "no record touched";

  store_fixture g(16, 8);
  g.node_type(type_schema("N", {{"a", Int64}}));
  g.node("N", {});
  const auto g_before = g.table_bytes();
  g.storage.fail("add_node_property", S_STORAGE_ERROR);
  EXPECT_EQ(g.graph->add_node_property("N", "x", "int", "9", 0), S_STORAGE_ERROR);
  EXPECT_EQ(g.table_bytes(), g_before) << "a refused property leaves the records alone";
  EXPECT_EQ(f.graph->get_node_prop_i(n, Int64, 0), 5);
}

// When the new bytes of the existing records cannot be given the default storage now answers for
// them, the graph refuses further writes (63) until it is rebuilt, instead of serving stale bytes.
TEST(SchemaOps, DefaultThatCannotReachTheRecordsMarksTheGraph) {
  store_fixture f(16, 8);
  f.node_type(type_schema("N", {{"a", Int64}}));
  f.node("N", {{"a", "1"}});
  // A string default that no record has carried yet is encoded by storage slot by slot.
  f.storage.fail("update_node_slots", S_STORAGE_ERROR);
  EXPECT_EQ(f.graph->add_node_property("N", "s", "string", "fresh", 0), S_INTERNAL_SERVER_ERROR);
  EXPECT_TRUE(f.graph->needs_rebuild_mark());
  try {
    (void)f.graph->add_node_property("N", "t", "int", "1", 0);  // throws
    ADD_FAILURE() << "writes must be refused";
  } catch (const vorn_exception& e) {
    EXPECT_EQ(e.status(), S_INTERNAL_SERVER_ERROR);
  }
}

TEST(SchemaOps, IndexOperationsAreSkippedDuringReplay) {
  store_fixture f;
  f.node_type(type_schema("N", {{"a", Int64}}));
  index ix("ia", INDEX_DEFAULT, {"a"});
  {
    replay_scope replay;
    EXPECT_EQ(f.graph->create_node_index("N", ix), S_OK);
    EXPECT_EQ(f.graph->drop_node_index("N", "nope"), S_OK);
    EXPECT_EQ(f.storage.calls("create_node_index") + f.storage.calls("drop_node_index"), 0);
  }
  EXPECT_EQ(f.graph->create_node_index("N", ix), S_OK);
  EXPECT_EQ(f.graph->drop_node_index("N", "nope"), S_NOT_FOUND);
}

// ---- type drops ------------------------------------------------------------------------------

// Two node types and two edge types with edges inside and across the types, a self-loop, parallel
// edges and a black-listed node.
struct drop_graph : store_fixture {
  uint32_t a0, a1, b0, b1;
  drop_graph() : store_fixture(16, 8) {
    node_type(type_schema("A", {{"k", Int64}}, {{"k"}}));
    node_type(type_schema("B", {{"k", Int64}}, {{"k"}}));
    edge_type(type_schema("E", {{"w", Int32}}));
    edge_type(type_schema("F", {}));
    a0 = node("A", {{"k", "0"}});
    b0 = node("B", {{"k", "1"}});
    a1 = node("A", {{"k", "2"}});
    b1 = node("B", {{"k", "3"}});
    edge("E", a0, a1, {{"w", "1"}});
    edge("E", a0, b0, {{"w", "2"}});
    edge("E", b0, a0, {{"w", "3"}});
    edge("F", a1, a1);
    edge("F", b0, b1);
    edge("F", b0, b1);
    edge("E", b1, b0, {{"w", "4"}});
    tables().enable_node_black_list(true);
    tables().set_black_bit(a1);
  }
};

TEST(TypeDrop, FailedStorageDropLeavesTablesByteIdentical) {
  for (const char* type : {"A", "B"}) {
    drop_graph g;
    const auto before = g.table_bytes();
    g.storage.fail("drop_node_type", S_STORAGE_ERROR);
    EXPECT_EQ(g.graph->drop_node_type(type), S_STORAGE_ERROR) << type;
    EXPECT_EQ(g.table_bytes(), before) << type;
    EXPECT_EQ(g.tables().is_clean(), S_OK);
  }
  for (const char* type : {"E", "F"}) {
    drop_graph g;
    const auto before = g.table_bytes();
    g.storage.fail("drop_edge_type", S_STORAGE_ERROR);
    EXPECT_EQ(g.graph->drop_edge_type(type), S_STORAGE_ERROR) << type;
    EXPECT_EQ(g.table_bytes(), before) << type;
  }
}

// 77: storage could neither finish the drop nor take it back, and completes it at its next open.
// Memory keeps the type until then, so the graph refuses writes until it is rebuilt; a plain
// refusal leaves it writable.
TEST(TypeDrop, UndecidedStorageDropStopsWritesUntilRebuilt) {
  for (bool node : {true, false}) {
    for (STATUS_ENUM answer : {S_STORAGE_ERROR, S_FATAL_FAILURE}) {
      SCOPED_TRACE(std::string(node ? "node" : "edge") + " drop answered " + std::to_string(answer));
      drop_graph g;
      const auto before = g.table_bytes();
      g.storage.fail(node ? "drop_node_type" : "drop_edge_type", answer);
      EXPECT_EQ(node ? g.graph->drop_node_type("A") : g.graph->drop_edge_type("E"), answer);
      EXPECT_EQ(g.table_bytes(), before);
      EXPECT_EQ(g.graph->needs_rebuild_mark(), answer == S_FATAL_FAILURE);
      std::vector<long long> failed;
      std::vector<int> ids;
      if (answer == S_FATAL_FAILURE) {
        try {
          (void)g.graph->add_node("A", {{{"k", "77"}}}, failed, ids);  // throws
          ADD_FAILURE() << "write accepted";
        } catch (const vorn_exception& e) {
          EXPECT_EQ(e.status(), S_INTERNAL_SERVER_ERROR);
        }
      } else {
        EXPECT_EQ(g.graph->add_node("A", {{{"k", "77"}}}, failed, ids), S_OK);
      }
    }
  }
}

TEST(TypeDrop, ExceptionFromStorageRollsBackAndALaterDropWorks) {
  drop_graph g;
  const auto before = g.table_bytes();
  g.storage.throw_on("drop_node_type");
  EXPECT_THROW((void)g.graph->drop_node_type("A"), vorn_exception);
  EXPECT_EQ(g.table_bytes(), before);
  g.storage.throw_on("drop_edge_type");
  EXPECT_THROW((void)g.graph->drop_edge_type("E"), vorn_exception);
  EXPECT_EQ(g.table_bytes(), before);
  EXPECT_EQ(g.graph->drop_node_type("A"), S_OK);
  EXPECT_EQ(g.graph->drop_edge_type("F"), S_OK);
}

TEST(TypeDrop, SuccessfulDropsRemoveRecordsInMemoryAndStorage) {
  drop_graph g;
  ASSERT_EQ(g.graph->drop_node_type("A"), S_OK);
  EXPECT_EQ(g.storage.last_drop_nodes_, 2u);
  EXPECT_EQ(g.storage.last_drop_edges_, 4u) << "every edge touching A once: a0>a1, a0>b0, b0>a0, a1>a1";
  EXPECT_EQ(g.tables().node_type(g.a0), 254);
  EXPECT_EQ(g.tables().node_type(g.a1), 254);
  EXPECT_FALSE(g.tables().black_bit(g.a1)) << "the dropped node's black-list bit is not restored";
  using rec = std::tuple<int, int, uint32_t>;
  const uint8_t E = 0, F = 1;
  EXPECT_EQ(g.out_row(g.b0), (std::vector<rec>{{F, 0, g.b1 | NODE_ID_FLAG}, {F, 1, g.b1 | NODE_ID_FLAG}}));
  EXPECT_EQ(g.in_row(g.b0), (std::vector<rec>{{E, 0, g.b1}}));
  EXPECT_TRUE(g.out_row(g.a0).empty());
  EXPECT_TRUE(g.in_row(g.a1).empty());
  EXPECT_EQ(g.storage.edges().size(), 3u);
  std::vector<std::string> names;
  ASSERT_EQ(g.graph->get_all_node_type(names), S_OK);
  EXPECT_EQ(names, (std::vector<std::string>{"B"}));

  ASSERT_EQ(g.graph->drop_edge_type("F"), S_OK);
  EXPECT_TRUE(g.out_row(g.b0).empty());
  EXPECT_EQ(g.storage.edges().size(), 1u);
  EXPECT_EQ(g.tables().is_clean(), S_OK);
}

TEST(TypeDrop, DirtyTablesRefuseEveryDrop) {
  drop_graph g;
  g.tables().rel_table.row(g.b0).emplace_back();  // a hole in a row
  for (auto drop : {+[](graph_db& x) { return x.drop_node_type("A"); },
                    +[](graph_db& x) { return x.drop_edge_type("E"); }}) {
    try {
      (void)drop(*g.graph);  // throws
      ADD_FAILURE() << "no exception";
    } catch (const vorn_exception& e) {
      EXPECT_EQ(e.status(), S_BUFFER_ERROR);
      EXPECT_EQ(e.message(), "memory check failed, cleanup() is recommended.");
    }
  }
  EXPECT_EQ(g.storage.calls("drop_node_type") + g.storage.calls("drop_edge_type"), 0);
}

TEST(TypeDrop, TypeIdsWithGapsKeepWorking) {
  store_fixture f;
  f.node_type(type_schema("A", {{"k", Int64}}, {{"k"}}));
  f.node_type(type_schema("B", {{"k", Int64}}, {{"k"}}));
  const uint8_t c_id = f.node_type(type_schema("C", {{"k", Int64}}, {{"k"}}));
  ASSERT_EQ(c_id, 2);
  f.edge_type(type_schema("E", {}));
  const uint32_t a = f.node("A", {{"k", "1"}});
  ASSERT_EQ(f.graph->drop_node_type("B"), S_OK);
  // C keeps id 2 although only two node types exist now; every operation finds it by id.
  const uint32_t c = f.node("C", {{"k", "2"}});
  EXPECT_EQ(f.tables().node_type(c), 2);
  f.edge("E", a, c);
  entity_schema_s by_id;
  ASSERT_EQ(f.graph->get_node_schema(static_cast<unsigned char>(2), by_id, false), S_OK);
  EXPECT_EQ(by_id.type, "C");
  ASSERT_EQ(f.graph->set_node_props_default(c, {"k"}), S_OK);
  ASSERT_EQ(f.graph->drop_node_type("C"), S_OK);
  EXPECT_EQ(f.tables().node_type(c), 254);
  EXPECT_TRUE(f.out_row(a).empty());
  // The freed id is handed out again.
  EXPECT_EQ(f.node_type(type_schema("D", {{"k", Int64}})), 1);
}

}  // namespace
}  // namespace vorn::test::schema_ops_test
