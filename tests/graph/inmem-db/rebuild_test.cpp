// The two rebuilds: a stored graph from its rows, and a loaded graph under a new record geometry.
// Storage's rows are the oracle: whatever the memory rebuild did, a graph rebuilt from the rows must
// hold the same records, byte for byte (no stale slot bytes).
#include "bedrock/log.h"
#include "graph/inmem-db/src/v2/store/graph_db.h"
#include "graph/inmem-db/src/v2/store/graph_db_conf.h"
#include "tests/graph/inmem-db/catalogue_fixture.h"

namespace vorn::test::rebuild_test {
namespace {

// The graph as its stored rows give it (the catalogue restarted, the graph rebuilt from storage).
graph_picture from_rows(catalogue_env& env, const std::string& name) {
  EXPECT_EQ(env.dbm->close_graph(name, false), S_OK);
  env.restart();
  gdi_ptr g = env.dbm->rebuild_graph_from_storage(name);
  EXPECT_TRUE(g);
  return g ? picture(g) : graph_picture{};
}

entity_schema_s* type_named(std::vector<entity_schema_s>& types, const std::string& name) {
  for (auto& t : types)
    if (t.type == name) return &t;
  return nullptr;
}

TEST(RebuildFromStorage, Checks) {
  catalogue_env env;
  gdi_ptr g = env.create();
  EXPECT_EQ(thrown_status([&] { env.dbm->rebuild_graph_from_storage("social"); }), S_ALREADY_EXIST);
  EXPECT_EQ(thrown_status([&] { env.dbm->rebuild_graph_from_storage("none"); }), S_DATABASE_DOES_NOT_EXIST);
  ASSERT_EQ(g->create_snapshot(1), S_OK);
  g.reset();
  ASSERT_EQ(env.dbm->close_graph("social", false), S_OK);
  ASSERT_EQ(env.dbm->load_graph("social", false, false), S_OK);
  ASSERT_EQ(env.dbm->close_graph("social", true), S_OK);
  ASSERT_EQ(env.dbm->load_graph("social", false, false), S_OK);
  ASSERT_EQ(env.dbm->set_building_status("social", S_OPLOG_REPLAYING), S_OK);
  ASSERT_EQ(env.dbm->close_graph("social", true), S_OK);
  EXPECT_EQ(thrown_status([&] { env.dbm->rebuild_graph_from_storage("social"); }), S_OPLOG_REPLAYING);
  ASSERT_EQ(env.dbm->load_graph("social", true, false), S_OK);
  ASSERT_EQ(env.dbm->close_graph("social", false), S_OK);
  EXPECT_TRUE(env.dbm->init(env.conf, storage::READ_ONLY));
  EXPECT_EQ(env.dbm->rebuild_graph_from_storage("social"), nullptr);
  EXPECT_EQ(env.dbm->get_building_graph_size(), 0u);
}

// Rows that the record geometry cannot hold (settings damaged: a node slot narrower than the stored
// layout) are refused with S_INTERNAL_SERVER_ERROR (63); nothing is registered, and the graph can
// be rebuilt once mended.
TEST(RebuildFromStorage, RowsTheGeometryCannotHoldAreRefused) {
  catalogue_env env;
  gdi_ptr g = env.create();
  fill_social(g, 10, 2);
  g.reset();
  ASSERT_EQ(env.dbm->close_graph("social", false), S_OK);
  storage::storage_interface2& st = env.dbm->get_storage("social");
  graph_info_s info;
  ASSERT_EQ(memdb::v2::graph_db_conf::get_graph_infos(info, st), S_OK);
  graph_info_s damaged = info;
  damaged.node_slot_type = 16;  // person needs 29 bytes
  ASSERT_EQ(memdb::v2::graph_db_conf::update_graph_infos(damaged, st), S_OK);
  EXPECT_EQ(thrown_status([&] { env.dbm->rebuild_graph_from_storage("social"); }), S_INTERNAL_SERVER_ERROR);
  EXPECT_EQ(env.dbm->get_graph_v2("social", true), nullptr);
  EXPECT_EQ(env.dbm->get_building_graph_size(), 0u);
  ASSERT_EQ(memdb::v2::graph_db_conf::update_graph_infos(info, st), S_OK);
  EXPECT_TRUE(env.dbm->rebuild_graph_from_storage("social"));
}

// Self-loops (single, parallel, on a node with other edges and on one without) and parallel edges,
// written one by one in the order the stored rows come back (edge type, start, end, rel id), so that
// a rebuild from the rows must give every table back byte for byte, the adjacency table included: a
// self-loop is held once, flagged, never also as the node's own in-neighbour. A copy to a wider
// geometry rebuilds its adjacency table from the rows as well and must agree too.
TEST(RebuildFromStorage, GivesBackTheTablesTheWritesMade) {
  catalogue_env env;
  gdi_ptr g = env.create(R"({"db_name": "loops", "node_cache": "auto", "edge_cache": "auto",
    "node_schema": [{"type": "n", "indexes": [], "props": [{"name": "x", "type": "int32", "default_value": "0", "cache_level": 1}]}],
    "edge_schema": [{"type": "e", "indexes": [], "props": [{"name": "w", "type": "int32", "default_value": "0", "cache_level": 1}]},
                    {"type": "f", "indexes": [], "props": []}]})");
  ASSERT_TRUE(g);
  std::vector<uint32_t> n;
  for (int i = 0; i < 5; ++i) n.push_back(add_node(g, "n", {{"x", std::to_string(10 + i)}}));
  ASSERT_TRUE(std::is_sorted(n.begin(), n.end()));
  const uint32_t a = n[0], b = n[1], c = n[2], d = n[3];  // n[4] has no edge at all
  const std::vector<std::tuple<std::string, uint32_t, uint32_t>> edges = {
      {"e", a, a}, {"e", a, a},  // parallel self-loops on a node with other edges
      {"e", a, b}, {"e", a, b},  // parallel edges
      {"e", b, a}, {"e", b, b}, {"e", c, a},
      {"f", a, a},  // a self-loop of another type beside them
      {"f", b, c}, {"f", d, d},  // d: a self-loop and nothing else
  };
  int w = 0;
  for (const auto& [type, s, e] : edges) add_edge(g, type, s, e, type == "e" ? prop_row{{"w", std::to_string(++w)}} : prop_row{});
  const graph_picture written = picture(g);
  const auto F = NODE_ID_FLAG;
  ASSERT_EQ(written.adjacency[a], (std::vector<uint32_t>{b, c, a | F, b | F}));
  ASSERT_EQ(written.adjacency[d], (std::vector<uint32_t>{d | F}));
  g.reset();

  const graph_picture rebuilt = from_rows(env, "loops");
  expect_same(rebuilt, written);
  gdi_ptr r = env.dbm->get_graph_v2("loops", false);
  ASSERT_TRUE(r);

  graph_schema_s s;
  ASSERT_EQ(r->get_graph_schema(s, false), S_OK);
  r.reset();
  s.node_slot_type = 16;
  s.edge_slot_type = 16;
  gdi_ptr copy = env.dbm->rebuild_graph_from_memory("loops", s);
  ASSERT_TRUE(copy);
  ASSERT_EQ(copy->get_node_slot_size(), 16u);
  EXPECT_EQ(picture(copy).adjacency, written.adjacency);
}

TEST(RebuildFromMemory, Checks) {
  catalogue_env env;
  gdi_ptr held = env.create();
  graph_schema_s s;
  ASSERT_EQ(held->get_graph_schema(s, false), S_OK);
  EXPECT_EQ(thrown_status([&] { env.dbm->rebuild_graph_from_memory("social", s); }), S_IN_USE);
  held.reset();
  EXPECT_EQ(thrown_status([&] { env.dbm->rebuild_graph_from_memory("none", s); }), S_DATABASE_DOES_NOT_EXIST);
  graph_schema_s narrow = s;
  narrow.node_slot_type = 8;  // the person type caches 29 bytes
  EXPECT_EQ(thrown_status([&] { env.dbm->rebuild_graph_from_memory("social", narrow); }), S_INVALID_PARAMETER);
  graph_schema_s unknown = s;
  unknown.node_schema.push_back(unknown.node_schema.front());
  unknown.node_schema.back().type = "ghost";
  EXPECT_EQ(thrown_status([&] { env.dbm->rebuild_graph_from_memory("social", unknown); }), S_INVALID_PARAMETER);
  ASSERT_EQ(env.dbm->close_graph("social", false), S_OK);
  EXPECT_EQ(thrown_status([&] { env.dbm->rebuild_graph_from_memory("social", s); }), S_DATABASE_NOT_LOADED);
  EXPECT_EQ(env.dbm->get_building_graph_size(), 0u);
}

// Same geometry: the tables change hands and the old object is left empty.
TEST(RebuildFromMemory, SameWidthsMoveTheTables) {
  catalogue_env env;
  gdi_ptr g = env.create();
  fill_social(g);
  const graph_picture before = picture(g);
  graph_schema_s s;
  ASSERT_EQ(g->get_graph_schema(s, false), S_OK);
  std::weak_ptr<memdb::graph_data_interface2> old = g;
  auto* old_nodes = g->get_all_node_i();
  g.reset();
  gdi_ptr fresh = env.dbm->rebuild_graph_from_memory("social", s);
  ASSERT_TRUE(fresh);
  EXPECT_TRUE(old.expired()) << "the old object goes with its last holder";
  EXPECT_NE(fresh->get_all_node_i(), old_nodes);
  expect_same(picture(fresh), before);
  EXPECT_EQ(env.dbm->get_graph_v2("social", false), fresh);
  EXPECT_EQ(env.dbm->get_building_graph_size(), 0u);
}

// A cached property added after the graph was built finds no room in its slot; a rebuild to a wider
// slot gives it a place and its values, keeps the other bytes, and storage records the new width.
TEST(RebuildFromMemory, WiderSlotPlacesWhatDidNotFit) {
  catalogue_env env;
  gdi_ptr g = env.create();
  fill_social(g);
  ASSERT_EQ(g->add_node_property("city", "rank", "int64", "3", 5), S_OK);
  ASSERT_EQ(g->add_node_property("person", "extra", "int32", "-7", 0), S_OK);
  graph_schema_s s;
  ASSERT_EQ(g->get_graph_schema(s, false), S_OK);
  ASSERT_EQ(type_named(s.node_schema, "person")->find_prop("extra")->slot_pos, NO_SLOT_POS);
  const graph_picture before = picture(g);
  g.reset();
  s.node_slot_type = 64;
  s.edge_slot_type = 16;
  gdi_ptr wide = env.dbm->rebuild_graph_from_memory("social", s);
  ASSERT_TRUE(wide);
  EXPECT_EQ(wide->get_node_slot_size(), 64u);
  graph_info_s info;
  ASSERT_EQ(env.dbm->get_graph_info("social", info), S_OK);
  EXPECT_EQ(info.node_slot_type, 64);
  EXPECT_EQ(info.edge_slot_type, 16);
  graph_schema_s now;
  ASSERT_EQ(wide->get_graph_schema(now, false), S_OK);
  const entity_property_i* extra = type_named(now.node_schema, "person")->find_prop("extra");
  ASSERT_NE(extra->slot_pos, NO_SLOT_POS);
  const graph_picture after = picture(wide);
  EXPECT_EQ(after.node_values, before.node_values);
  EXPECT_EQ(after.edge_values, before.edge_values);
  // Every live person record holds -7 at the new place, and its old bytes in front.
  const uint32_t old_w = 33, new_w = 65;
  for (const auto& [id, values] : before.node_values) {
    const char* rec = after.nodes.data() + size_t{id} * new_w;
    if (rec[0] != 0) continue;  // person is type 0
    int32_t v;
    std::memcpy(&v, rec + 1 + extra->slot_pos, 4);
    EXPECT_EQ(v, -7) << id;
    EXPECT_EQ(std::string(rec, 30), std::string(before.nodes.data() + size_t{id} * old_w, 30)) << id;
  }
  wide.reset();
  expect_same(from_rows(env, "social").unordered(new_w), after.unordered(new_w));
}

// A changed layout has every record of the type rewritten: nothing is read from stale bytes.
TEST(RebuildFromMemory, ChangedLayoutRewritesTheSlots) {
  catalogue_env env;
  gdi_ptr g = env.create();
  fill_social(g);
  graph_schema_s s;
  ASSERT_EQ(g->get_graph_schema(s, false), S_OK);
  g.reset();
  // person: pid to the end, score to the front; knows: since and w swap; narrower edge slot.
  auto* person = type_named(s.node_schema, "person");
  entity_property_i* pid = const_cast<entity_property_i*>(person->find_prop("pid"));
  entity_property_i* score = const_cast<entity_property_i*>(person->find_prop("score"));
  std::swap(pid->slot_pos, score->slot_pos);
  auto* knows = type_named(s.edge_schema, "knows");
  auto* since = const_cast<entity_property_i*>(knows->find_prop("since"));
  auto* w = const_cast<entity_property_i*>(knows->find_prop("w"));
  std::swap(since->slot_pos, w->slot_pos);
  gdi_ptr fresh = env.dbm->rebuild_graph_from_memory("social", s);
  ASSERT_TRUE(fresh);
  const graph_picture after = picture(fresh);
  const uint32_t width = fresh->get_all_node_i()->width();
  fresh.reset();
  expect_same(from_rows(env, "social").unordered(width), after.unordered(width));
}

// A failure half-way puts everything back: the old graph's tables, its stored settings and layouts.
TEST(RebuildFromMemory, FailureRollsBack) {
  catalogue_env env;
  gdi_ptr g = env.create();
  fill_social(g);
  graph_schema_s stored;
  ASSERT_EQ(g->get_graph_schema(stored, false), S_OK);
  const graph_picture before = picture(g);
  auto* old_nodes = g->get_all_node_i();
  g.reset();
  for (uint16_t node_width : {uint16_t{32}, uint16_t{64}}) {
    SCOPED_TRACE(node_width);
    graph_schema_s s = stored;
    s.node_slot_type = node_width;
    auto* person = type_named(s.node_schema, "person");
    std::swap(const_cast<entity_property_i*>(person->find_prop("pid"))->slot_pos,
              const_cast<entity_property_i*>(person->find_prop("score"))->slot_pos);
    // Edge types come after node types: this one fails once the person records were rewritten.
    entity_property_i ghost("ghost", Int32, 0, "0");
    ghost.slot_pos = 0;
    type_named(s.edge_schema, "lives")->props.push_back(ghost);
    EXPECT_EQ(thrown_status([&] { env.dbm->rebuild_graph_from_memory("social", s); }), S_INVALID_PARAMETER);
    gdi_ptr back = env.dbm->get_graph_v2("social", false);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->get_all_node_i(), old_nodes) << "the old object is still the catalogue's";
    expect_same(picture(back), before);
    graph_schema_s now;
    ASSERT_EQ(back->get_graph_schema(now, false), S_OK);
    EXPECT_EQ(now.node_slot_type, stored.node_slot_type);
    EXPECT_EQ(type_named(now.node_schema, "person")->find_prop("pid")->slot_pos,
              type_named(stored.node_schema, "person")->find_prop("pid")->slot_pos);
    EXPECT_EQ(env.dbm->get_building_graph_size(), 0u);
  }
  gdi_ptr back = env.dbm->get_graph_v2("social", false);
  EXPECT_NE(add_node(back, "city", {{"cname", "after"}}), NO_NODE_ID) << "still writable";
}

}  // namespace
}  // namespace vorn::test::rebuild_test
