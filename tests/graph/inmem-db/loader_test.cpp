// Building graph objects: the preferred record geometry of a schema, create_gdi, the node and edge
// converters, and the filling of free slot bytes.
#include <cstring>

#include "bedrock/log.h"
#include "graph/inmem-db/src/v2/store/graph_db.h"
#include "graph/inmem-db/src/v2/image/graph_db_converter.h"
#include "graph/inmem-db/src/v2/records/slot_layout.h"
#include "tests/graph/inmem-db/catalogue_fixture.h"
#include "tests/support/mem_storage.h"

namespace vorn::test::loader_test {
namespace {

using memdb::v2::edge_converter;
using memdb::v2::graph_db;
using memdb::v2::graph_db_loader;
using memdb::v2::node_converter;
namespace layout = memdb::v2::utils::property;

entity_schema_s type_of(std::vector<entity_property_i> props) {
  entity_schema_s t;
  t.type = "t";
  t.props = std::move(props);
  return t;
}

entity_property_i cached(EntityPropertyType type, int level = 0) { return entity_property_i("p", type, level); }

TEST(SlotGeometry, PreferredWidths) {
  entity_property_i dirty = cached(Int64);
  dirty.valid = 0;
  struct width_case {
    std::vector<std::vector<entity_property_i>> nodes, edges;
    uint16_t node, edge;
  };
  const std::vector<width_case> cases = {
      {{}, {}, 0, 0},
      {{{cached(Int32), cached(Bool)}, {cached(Int16), cached(Int8)}}, {}, 8, 0},
      {{{cached(String), cached(Text)}}, {}, 16, 0},
      {{{cached(Int32), cached(Int64, -1), dirty, cached(Map), cached(Array), cached(Geometry), cached(Date),
         cached(DateTime), cached(Binary)}},
       {},
       4,
       0},
      {{}, {{cached(Int64), cached(Int64), cached(Int64), cached(Int64), cached(Int64)}}, 0, 64},  // 40 bytes
      {{}, {std::vector<entity_property_i>(13, cached(Int64))}, 0, 64},                          // 104 bytes
      {{std::vector<entity_property_i>(875, cached(Float64))}, {}, 6000, 0},                      // 7000 bytes
      {{{cached(Float32)}, std::vector<entity_property_i>(3, cached(Int64))}, {{cached(Int16)}}, 24, 4},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    graph_schema_s s;
    for (const auto& p : cases[i].nodes) s.node_schema.push_back(type_of(p));
    for (const auto& p : cases[i].edges) s.edge_schema.push_back(type_of(p));
    DbEntityStructType node = 1, edge = 1;
    layout::cal_slot_type(s, &node, &edge);
    EXPECT_EQ(node, cases[i].node) << i;
    EXPECT_EQ(edge, cases[i].edge) << i;
    edge = 77;
    layout::cal_slot_type(s, nullptr, &edge);
    EXPECT_EQ(edge, cases[i].edge) << i;
    node = 77;
    layout::cal_slot_type(s, &node, nullptr);
    EXPECT_EQ(node, cases[i].node) << i;
  }
}

TEST(CreateGdi, ResolvesAutoWidthsAndActsOnEveryStatus) {
  mem_storage st;
  graph_schema_s s = schema_of(kSocialSchema);
  s.edge_slot_type = 16;  // explicit: kept
  std::vector<log::record> logs;
  gdi_ptr g;
  logs = log::capture([&] { g = graph_db_loader::create_gdi(s, st, nullptr, false, true); });
  ASSERT_TRUE(g);
  EXPECT_EQ(s.node_slot_type, 32);
  EXPECT_EQ(s.edge_slot_type, 16);
  EXPECT_EQ(g->get_node_slot_size(), 32u);
  EXPECT_EQ(g->graph_name, "social");
  ASSERT_FALSE(logs.empty());
  EXPECT_EQ(logs.front().text, "start to create gdi<32, 16> for (social)");
  std::vector<std::string> types;
  EXPECT_EQ(st.get_all_node_type(types), S_OK);
  EXPECT_TRUE(types.empty()) << "nothing written without create_types";

  graph_schema_s dup = schema_of(kSocialSchema);
  dup.edge_schema.push_back(dup.edge_schema.front());
  mem_storage st2;
  EXPECT_EQ(thrown_status([&] { graph_db_loader::create_gdi(dup, st2, nullptr, true, true); }), S_ALREADY_EXIST)
      << "a refused type fails the creation";
  mem_storage st3;
  st3.fail("put_record", S_STORAGE_ERROR);
  graph_schema_s plain = schema_of(kSocialSchema);
  EXPECT_EQ(thrown_status([&] { graph_db_loader::create_gdi(plain, st3, nullptr, true, true); }), S_STORAGE_ERROR);
}

// ---- converters ----

// A graph over its own in-memory storage whose tables are written directly.
struct table_graph {
  table_graph(uint16_t node_slot, uint16_t edge_slot) : st(node_slot, edge_slot) {
    graph_info_s info;
    info.node_slot_type = node_slot;
    info.edge_slot_type = edge_slot;
    info.db_name = "t";
    g = std::make_shared<graph_db>(info, st, nullptr);
  }
  graph_db& db() { return *static_cast<graph_db*>(g.get()); }
  // n nodes of type i % 3 with slot bytes 1, 2, ...; per node i an edge to (i * 3 + 1) % n.
  void fill(uint32_t n) {
    auto& rm = db().rel_manager;
    rm.all_node_i.resize(n);
    rm.rel_table.rows.resize(n);
    rm.rel_rev_table.rows.resize(n);
    for (uint32_t i = 0; i < n; ++i) {
      uint8_t* rec = rm.all_node_i.record(i);
      rec[0] = static_cast<uint8_t>(i % 3);
      for (uint32_t b = 1; b < rm.node_width(); ++b) rec[b] = static_cast<uint8_t>(i + b);
    }
    std::vector<uint8_t> slot(rm.edge_width() - 7);
    for (uint32_t i = 0; i < n; ++i) {
      for (size_t b = 0; b < slot.size(); ++b) slot[b] = static_cast<uint8_t>(i * 5 + b + 1);
      rm.append_edge(i, (i * 3 + 1) % n, 1, static_cast<uint16_t>(i), slot.data());
    }
    (void)g->rebuild_adj_table();
  }
  mem_storage st;
  gdi_ptr g;
};

TEST(Converters, MoveHandsTheTablesOver) {
  table_graph src(8, 8), dst(8, 8);
  src.fill(50);
  const graph_picture before = picture(src.g, false);
  node_converter nodes;
  edge_converter edges;
  ASSERT_EQ(nodes.move_all_node(src.g, dst.g), S_OK);
  ASSERT_EQ(edges.move_all_edge(src.g, dst.g), S_OK);
  EXPECT_EQ(src.g->get_all_node_i()->size(), 0u);
  EXPECT_EQ(src.g->get_rel_table()->size(), 0u);
  EXPECT_EQ(src.g->get_adj_table()->size(), 0u);
  const graph_picture after = picture(dst.g, false);
  EXPECT_EQ(after.nodes, before.nodes);
  EXPECT_EQ(after.out, before.out);
  EXPECT_EQ(after.in, before.in);
  EXPECT_EQ(after.adjacency, before.adjacency);

  table_graph wide(16, 16);
  EXPECT_EQ(thrown_status([&] { return nodes.move_all_node(dst.g, wide.g); }), S_INTERNAL_SERVER_ERROR);
  EXPECT_EQ(thrown_status([&] { return edges.move_all_edge(dst.g, wide.g); }), S_INTERNAL_SERVER_ERROR);
  gdi_ptr none;
  EXPECT_EQ(thrown_status([&] { return nodes.move_all_node(none, wide.g); }), S_INTERNAL_SERVER_ERROR);
  EXPECT_EQ(thrown_status([&] { return edges.copy_all_edge(dst.g, none); }), S_INTERNAL_SERVER_ERROR);
  EXPECT_EQ(dst.g->get_all_node_i()->size(), 50u) << "nothing changes before a refusal";
}

TEST(Converters, MoveWithoutASourceAdjacencyTableLeavesTheDestinationsAlone) {
  table_graph src(8, 8), dst(8, 8);
  src.fill(10);
  dst.db().adj.lists.assign(3, {1, 2});
  ASSERT_EQ(src.g->unload_adj_table(), S_OK);
  edge_converter edges;
  ASSERT_EQ(edges.move_all_edge(src.g, dst.g), S_OK);
  EXPECT_EQ(dst.db().adj.lists.size(), 3u);
  EXPECT_EQ(dst.g->get_rel_table()->size(), 10u);
}

TEST(Converters, CopyKeepsTheCommonLeadingBytes) {
  struct copy_case {
    uint16_t from_node, from_edge, to_node, to_edge;
  };
  for (const auto& c : {copy_case{8, 8, 16, 4}, copy_case{16, 4, 8, 8}, copy_case{8, 0, 0, 8}}) {
    SCOPED_TRACE(testing::Message() << c.from_node << "/" << c.from_edge << " -> " << c.to_node << "/" << c.to_edge);
    table_graph src(c.from_node, c.from_edge), dst(c.to_node, c.to_edge);
    src.fill(40);
    const graph_picture before = picture(src.g, false);
    ASSERT_EQ(node_converter().copy_all_node(src.g, dst.g), S_OK);
    ASSERT_EQ(edge_converter().copy_all_edge(src.g, dst.g), S_OK);
    EXPECT_EQ(picture(src.g, false), before) << "a copy leaves the source as it was";
    const graph_picture after = picture(dst.g, false);
    const size_t nw = c.from_node + 1u, dw = c.to_node + 1u, common = std::min(nw, dw);
    ASSERT_EQ(after.nodes.size(), 40 * dw);
    for (size_t i = 0; i < 40; ++i)
      for (size_t b = 0; b < dw; ++b)
        EXPECT_EQ(after.nodes[i * dw + b], b < common ? before.nodes[i * nw + b] : 0) << i << " " << b;
    const size_t ew = c.to_edge + 7u, ecommon = std::min<size_t>(c.from_edge + 7u, ew);
    for (auto [from, to] : {std::pair(&before.out, &after.out), std::pair(&before.in, &after.in)})
      for (size_t n = 0; n < 40; ++n) {
        ASSERT_EQ((*to)[n].size(), (*from)[n].size());
        for (size_t k = 0; k < (*to)[n].size(); ++k) {
          EXPECT_EQ((*to)[n][k].substr(0, ecommon), (*from)[n][k].substr(0, ecommon));
          EXPECT_EQ((*to)[n][k].substr(ecommon), std::string(ew - ecommon, '\0'));
        }
      }
    EXPECT_EQ(after.adjacency, before.adjacency) << "rebuilt from the copied records";
  }
}

TEST(Converters, CopyRefusesTablesOfDifferentSizesBeforeChangingAnything) {
  table_graph src(8, 8), dst(8, 8), empty(8, 8);
  src.fill(10);
  src.db().rel_manager.rel_rev_table.rows.resize(9);
  EXPECT_EQ(thrown_status([&] { return edge_converter().copy_all_edge(src.g, dst.g); }), S_INTERNAL_SERVER_ERROR);
  EXPECT_EQ(dst.g->get_rel_table()->size(), 0u);
  dst.fill(5);
  ASSERT_EQ(node_converter().copy_all_node(empty.g, dst.g), S_OK);
  EXPECT_EQ(dst.g->get_all_node_i()->size(), 0u) << "an empty source leaves no record";
}

TEST(Converters, RebuildCarriesTheBlackListTagsAndCounts) {
  for (uint16_t to_slot : {uint16_t{8}, uint16_t{16}}) {
    table_graph src(8, 8), dst(to_slot, 8);
    src.fill(20);
    auto& rm = src.db().rel_manager;
    rm.enable_node_black_list(true);
    rm.set_black_bit(3);
    rm.enable_node_tag_list(true);
    (*rm.tag_list)[4] = {7, 9};
    rm.all_node_size = 20;
    rm.all_edge_size = 20;
    ASSERT_EQ(graph_db_loader::rebuild_all_node(src.g, dst.g), S_OK);
    ASSERT_EQ(graph_db_loader::rebuild_all_edge(src.g, dst.g), S_OK);
    auto& d = dst.db().rel_manager;
    ASSERT_TRUE(d.black_list);
    EXPECT_TRUE(d.black_bit(3));
    ASSERT_TRUE(d.tag_list);
    EXPECT_EQ((*d.tag_list)[4], (std::vector<int>{7, 9}));
    EXPECT_EQ(d.all_node_size, 20u);
    EXPECT_EQ(d.all_edge_size, 20u);
    gdi_ptr none;
    EXPECT_EQ(thrown_status([&] { return graph_db_loader::rebuild_all_node(none, dst.g); }), S_INTERNAL_SERVER_ERROR);
    EXPECT_EQ(thrown_status([&] { return graph_db_loader::rebuild_all_edge(src.g, none); }), S_INTERNAL_SERVER_ERROR);
  }
}

// ---- free slot bytes ----

entity_property_i placed(const std::string& name, EntityPropertyType type, int level, uint16_t pos) {
  entity_property_i p(name, type, level, "0");
  p.slot_pos = pos;
  return p;
}

int32_t slot_i32(const gdi_ptr& g, uint32_t id, uint16_t pos) {
  int32_t v;
  std::memcpy(&v, g->get_all_node_i()->record(id) + 1 + pos, 4);
  return v;
}

bool logged(const std::vector<log::record>& logs, const std::string& text) {
  for (const auto& r : logs)
    if (r.text == text) return true;
  return false;
}

// A graph with one node type laid out as given (positions kept by storage) and three nodes.
gdi_ptr slot_graph(catalogue_env& env, uint16_t node_slot, const std::vector<entity_property_i>& props) {
  graph_schema_s s = schema_of(R"({"db_name": "slots"})");
  s.node_slot_type = node_slot;
  s.edge_slot_type = 0;
  EXPECT_EQ(env.dbm->create_graph(s), S_OK);
  gdi_ptr g = env.dbm->get_graph_v2("slots", false);
  EXPECT_EQ(env.dbm->get_storage("slots").create_node_type("t", props, {}), S_OK);
  for (int i = 0; i < 3; ++i) {
    prop_row row;
    for (size_t k = 0; k < props.size(); ++k) row[props[k].name] = std::to_string(10 * i + static_cast<int>(k) + 1);
    add_node(g, "t", row);
  }
  return g;
}

uint16_t stored_pos(catalogue_env& env, const std::string& prop) {
  entity_schema_s t;
  EXPECT_EQ(env.dbm->get_storage("slots").get_node_schema("t", t), S_OK);
  return t.find_prop(prop)->slot_pos;
}

TEST(FillSlots, PlacesUnplacedPropertiesWhereTheLayoutLeavesRoom) {
  {
    catalogue_env env;  // int32 a at 0, int64 b unplaced: 12 needed, 4 used, b goes to 4
    gdi_ptr g = slot_graph(env, 16, {placed("a", Int32, 0, 0), placed("b", Int64, 0, NO_SLOT_POS)});
    auto logs = log::capture([&] { ASSERT_EQ(g->get_importer(true)->fill_slots(), S_OK); });
    EXPECT_TRUE(logged(logs, "1 property(s) will be filled."));
    EXPECT_EQ(stored_pos(env, "b"), 4);
    for (uint32_t id = 0; id < 3; ++id) {
      int64_t b;
      std::memcpy(&b, g->get_all_node_i()->record(id) + 1 + 4, 8);
      EXPECT_EQ(b, 10 * id + 2);
      EXPECT_EQ(slot_i32(g, id, 0), static_cast<int32_t>(10 * id + 1));
    }
  }
  {
    catalogue_env env;  // a at 8: the used end (12) is not below the need, b stays out
    gdi_ptr g = slot_graph(env, 16, {placed("a", Int32, 0, 8), placed("b", Int64, 0, NO_SLOT_POS)});
    auto logs = log::capture([&] { ASSERT_EQ(g->get_importer(true)->fill_slots(), S_OK); });
    EXPECT_TRUE(logged(logs, "no need to fill slots."));
    EXPECT_EQ(stored_pos(env, "b"), NO_SLOT_POS);
  }
  {
    catalogue_env env;  // cache levels 1, 3, 3: placed b, c, a
    gdi_ptr g = slot_graph(env, 16, {placed("a", Int32, 1, NO_SLOT_POS), placed("b", Int32, 3, NO_SLOT_POS),
                                     placed("c", Int32, 3, NO_SLOT_POS)});
    ASSERT_EQ(g->get_importer(true)->fill_slots(), S_OK);
    EXPECT_EQ(stored_pos(env, "b"), 0);
    EXPECT_EQ(stored_pos(env, "c"), 4);
    EXPECT_EQ(stored_pos(env, "a"), 8);
    EXPECT_EQ(slot_i32(g, 2, 8), 21);
    EXPECT_EQ(slot_i32(g, 2, 0), 22);
  }
  {
    catalogue_env env;  // needed 16 > slot 8: nothing, although one would fit alone
    gdi_ptr g = slot_graph(env, 8, {placed("a", Int64, 0, NO_SLOT_POS), placed("b", Int64, 0, NO_SLOT_POS)});
    auto logs = log::capture([&] { ASSERT_EQ(g->get_importer(true)->fill_slots(), S_OK); });
    EXPECT_TRUE(logged(logs, "no need to fill slots."));
    EXPECT_EQ(stored_pos(env, "a"), NO_SLOT_POS);
  }
  {
    catalogue_env env;  // no node slot: not even a log line
    gdi_ptr g = slot_graph(env, 0, {placed("a", Int32, 0, NO_SLOT_POS)});
    auto logs = log::capture([&] { ASSERT_EQ(g->get_importer(true)->fill_slots(), S_OK); });
    EXPECT_FALSE(logged(logs, "start filling node slots: t"));
  }
}

TEST(FillSlots, EdgeSlotsInBothRecords) {
  catalogue_env env;
  graph_schema_s s = schema_of(R"({"db_name": "slots", "node_schema": [{"type": "v", "indexes": [], "props": []}]})");
  s.edge_slot_type = 8;
  ASSERT_EQ(env.dbm->create_graph(s), S_OK);
  gdi_ptr g = env.dbm->get_graph_v2("slots", false);
  ASSERT_EQ(env.dbm->get_storage("slots").create_edge_type("e", {placed("w", Int32, 0, NO_SLOT_POS)}, {}, false), S_OK);
  const uint32_t a = add_node(g, "v", {}), b = add_node(g, "v", {});
  add_edge(g, "e", a, b, {{"w", "41"}});
  add_edge(g, "e", b, b, {{"w", "42"}});
  ASSERT_EQ(g->get_importer(true)->fill_slots(), S_OK);
  auto value = [&](vorn::global::rel_table* t, uint32_t n, size_t k) {
    int32_t v;
    std::memcpy(&v, t->record(n, k) + 7, 4);
    return v;
  };
  EXPECT_EQ(value(g->get_rel_table(), a, 0), 41);
  EXPECT_EQ(value(g->get_rel_rev_table(), b, 0), 41);
  EXPECT_EQ(value(g->get_rel_table(), b, 0), 42);
  EXPECT_EQ(value(g->get_rel_rev_table(), b, 1), 42);

  // An edge storage holds but memory lacks: 90, and the stored layout stays.
  ASSERT_EQ(env.dbm->get_storage("slots").add_edge_property("e", placed("x", Int32, 0, NO_SLOT_POS)), S_OK);
  g->get_rel_table()->rows[a].clear();
  EXPECT_EQ(thrown_status([&] { return g->get_importer(true)->fill_slots(); }), S_BUFFER_ERROR);
  entity_schema_s e;
  ASSERT_EQ(env.dbm->get_storage("slots").get_edge_schema("e", e), S_OK);
  EXPECT_EQ(e.find_prop("x")->slot_pos, NO_SLOT_POS);
}

}  // namespace
}  // namespace vorn::test::loader_test
