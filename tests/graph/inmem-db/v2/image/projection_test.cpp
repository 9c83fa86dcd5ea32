// Projection of a loaded graph onto a target schema, end to end over the real storage: dropped types
// leave storage and the tables (their nodes as empty records, every edge touching them gone), lost
// properties and their indexes go, new properties read their default from storage and from the
// records alike, new types appear, and a projection that is refused changes nothing.
#include <gtest/gtest.h>

#include <cstring>

#include "bedrock/vorn_exception.h"
#include "graph/inmem-db/src/v2/import/graph_db_importer.h"
#include "tests/graph/inmem-db/v2/store/graph_fixture.h"
#include "tests/support/packed_field.h"

namespace vorn::test::projection_test {
namespace {

class ProjectionTest : public graph_fixture {
 protected:
  void SetUp() override {
    graph_fixture::SetUp();
    person = node_type("person", {cached("name", String, 0), cached("age", Int32, 4), cached("old", Int16, 8)},
                       {index("by_name", INDEX_UNIQUE, {"name"}), index("by_old", INDEX_DEFAULT, {"old"})});
    city = node_type("city", {cached("pop", Int64, 0)});
    tmp = node_type("tmp", {cached("v", Int32, 0)});
    knows = edge_type("knows", {cached("w", Int32, 0), prop("gone", String)});
    lives = edge_type("lives", {});
    visits = edge_type("visits", {});
    for (int i = 0; i < 12; ++i)
      people.push_back(add_node(person, {"p" + std::to_string(i), std::to_string(20 + i), std::to_string(i)}));
    for (int i = 0; i < 3; ++i) cities.push_back(add_node(city, {std::to_string(i * 100)}));
    for (int i = 0; i < 4; ++i) tmps.push_back(add_node(tmp, {std::to_string(i)}));
    for (int i = 0; i < 12; ++i) {
      add_edge(knows, people[i], people[(i * 5 + 1) % 12], {std::to_string(i), "g" + std::to_string(i)});
      add_edge(lives, people[i], cities[i % 3], {});
      add_edge(visits, people[i], tmps[i % 4], {});
    }
    add_edge(knows, tmps[0], people[0], {"7", "x"});  // an edge of a kept type touching a dropped node
    add_edge(lives, tmps[1], tmps[1], {});            // a self-loop on a dropped node
  }

  graph_schema_s current() {
    graph_schema_s s;
    EXPECT_EQ(g_->get_graph_schema(s, false), S_OK);
    return s;
  }
  static entity_schema_s* find(std::vector<entity_schema_s>& list, const std::string& name) {
    for (auto& t : list)
      if (t.type == name) return &t;
    return nullptr;
  }
  static void drop_prop(entity_schema_s& t, const std::string& name) {
    std::erase_if(t.props, [&](const entity_property_i& p) { return p.name == name; });
  }

  uint8_t person = 0, city = 0, tmp = 0, knows = 0, lives = 0, visits = 0;
  std::vector<uint32_t> people, cities, tmps;
};

TEST_F(ProjectionTest, ProjectsTypesPropertiesAndRecords) {
  graph_schema_s target = current();
  std::erase_if(target.node_schema, [](const entity_schema_s& t) { return t.type == "tmp"; });
  std::erase_if(target.edge_schema, [](const entity_schema_s& t) { return t.type == "visits"; });
  entity_schema_s* p = find(target.node_schema, "person");
  drop_prop(*p, "old");
  std::erase_if(p->indexes, [](const index& ix) { return ix.name == "by_old"; });
  p->props.push_back(cached("score", Float64, NO_SLOT_POS, "1.5"));
  p->props.back().cache_level = 0;
  p->props.push_back(prop("nick", String, NO_SLOT_POS, "none"));
  entity_schema_s* k = find(target.edge_schema, "knows");
  drop_prop(*k, "gone");
  k->props.push_back(prop("since", Int32, NO_SLOT_POS, "2000"));
  k->props.back().cache_level = 0;
  entity_schema_s country;
  country.type = "country";
  country.props = {cached("code", Int32, 60)};  // positions of a new type are laid out afresh
  target.node_schema.push_back(country);
  entity_schema_s in;
  in.type = "in";
  target.edge_schema.push_back(in);

  const size_t slots = g_->get_node_id_size();
  ASSERT_EQ(g_->project_to(target), S_OK);

  // Storage holds exactly the target's types; kept types keep their ids.
  graph_schema_s now = current();
  std::vector<std::string> names;
  for (const auto& t : now.node_schema) names.push_back(t.type);
  EXPECT_EQ(sorted(names), (std::vector<std::string>{"city", "country", "person"}));
  names.clear();
  for (const auto& t : now.edge_schema) names.push_back(t.type);
  EXPECT_EQ(sorted(names), (std::vector<std::string>{"in", "knows", "lives"}));
  entity_schema_s* np = find(now.node_schema, "person");
  EXPECT_EQ(np->type_i, person);
  EXPECT_EQ(np->find_prop("old"), nullptr);
  for (const auto& ix : np->indexes) EXPECT_NE(ix.name, "by_old");
  EXPECT_LE(find(now.node_schema, "country")->props[0].slot_pos, kNodeSlot - 4);

  // Dropped nodes are empty records; no edge of any row still touches them or has a dropped type.
  auto& rm = g_->rel_manager;
  EXPECT_EQ(g_->get_node_id_size(), slots);
  for (uint32_t t : tmps) EXPECT_EQ(rm.node_type(t), EMPTY_TYPE);
  size_t kept_edges = 0;
  for (uint32_t n = 0; n < rm.rel_table.size(); ++n) {
    for (auto* table : {&rm.rel_table, &rm.rel_rev_table}) {
      auto row = table->row(n);
      for (size_t r = 0; r < row.size(); ++r) {
        EXPECT_NE(row[r].type_i, visits);
        EXPECT_NE(rm.node_type(row[r].other_id()), EMPTY_TYPE);
      }
    }
    kept_edges += rm.rel_table.row_size(n);
  }
  EXPECT_EQ(kept_edges, 24u);  // knows and lives between kept nodes
  size_t n = 0;
  ASSERT_EQ(g_->get_all_edge_size(n), S_OK);
  EXPECT_EQ(n, 24u);
  ASSERT_EQ(g_->get_node_size("person", n), S_OK);
  EXPECT_EQ(n, 12u);

  // Kept cached values are untouched; the new cached property reads its default in storage and in
  // every record; both copies of each kept edge read the new edge default.
  const entity_property_i* score = np->find_prop("score");
  ASSERT_NE(score->slot_pos, NO_SLOT_POS);
  for (size_t i = 0; i < people.size(); ++i) {
    EXPECT_EQ(g_->get_node_prop_i(people[i], Int32, 4), 20 + static_cast<long long>(i));
    const long long bits = g_->get_node_prop_i(people[i], Float64, score->slot_pos);
    double d;
    std::memcpy(&d, &bits, 8);
    EXPECT_EQ(d, 1.5);
    std::string type;
    graph_db::prop_row props;
    ASSERT_EQ(g_->get_node_s(people[i], type, props), S_OK);
    EXPECT_EQ(props.at("score"), "1.5");
    EXPECT_EQ(props.at("nick"), "none");
    EXPECT_EQ(props.count("old"), 0u);
  }
  const entity_property_i* since = find(now.edge_schema, "knows")->find_prop("since");
  ASSERT_NE(since->slot_pos, NO_SLOT_POS);
  for (uint32_t s : people) {
    auto row = rm.rel_table.row(s);
    for (size_t r = 0; r < row.size(); ++r) {
      if (row[r].type_i != knows) continue;
      int32_t v;
      std::memcpy(&v, row[r].slot() + since->slot_pos, 4);
      EXPECT_EQ(v, 2000);
      const uint8_t* twin = rm.find_in_record(s, row[r].other_id(), knows, row[r].rel_id());
      ASSERT_NE(twin, nullptr);
      EXPECT_EQ(std::memcmp(twin + 7, row[r].slot(), kEdgeSlot), 0);
    }
  }

  // The adjacency table was rebuilt from what is left.
  auto lists = g_->adj.lists;
  ASSERT_EQ(g_->rebuild_adj_table(), S_OK);
  EXPECT_EQ(lists, g_->adj.lists);
}

TEST_F(ProjectionTest, TopologyScanCollectsTheTypesNodesAndTheEdgesTheyStart) {
  std::vector<std::vector<uint32_t>> ids;
  std::vector<std::vector<edge_mem_handle>> handles;
  ASSERT_EQ(memdb::v2::graph_db_importer::scan_node_topology(tmp, g_->rel_manager, ids, handles), S_OK);
  std::vector<uint32_t> got_ids;
  for (const auto& l : ids) got_ids.insert(got_ids.end(), l.begin(), l.end());
  EXPECT_EQ(sorted(got_ids), tmps);
  // Only out-records: the visits edges end at these nodes and give no handle; the self-loop gives
  // one. Each handle points at its out-record's slot bytes.
  std::set<std::tuple<uint32_t, uint32_t, uint8_t>> got, want{{tmps[0], people[0], knows}, {tmps[1], tmps[1], lives}};
  for (const auto& l : handles)
    for (const auto& h : l) {
      got.insert({field(h.start_id), field(h.end_id), h.edge_type});
      EXPECT_EQ(field(h.slot), g_->rel_manager.find_out_record(h.start_id, h.end_id, h.edge_type, h.rel_id) + 7);
    }
  EXPECT_EQ(got, want);

  // A type without nodes: lists without ids or handles.
  const uint8_t none = node_type("none", {});
  ids.clear();
  handles.clear();
  ASSERT_EQ(memdb::v2::graph_db_importer::scan_node_topology(none, g_->rel_manager, ids, handles), S_OK);
  for (const auto& l : ids) EXPECT_TRUE(l.empty());
  for (const auto& l : handles) EXPECT_TRUE(l.empty());
}

TEST_F(ProjectionTest, IndexOverSeveralLostPropertiesIsDroppedOnce) {
  node_type("pair", {prop("a", Int32), prop("b", String), prop("c", Int32)},
            {index("ab", INDEX_DEFAULT, {"a", "b"}), index("c_then_a", INDEX_DEFAULT, {"c", "a"})});
  graph_schema_s target = current();
  entity_schema_s* pair = find(target.node_schema, "pair");
  drop_prop(*pair, "a");
  drop_prop(*pair, "b");
  ASSERT_EQ(g_->project_to(target), S_OK);
  graph_schema_s now = current();
  const entity_schema_s* stored = find(now.node_schema, "pair");
  ASSERT_EQ(stored->props.size(), 1u);
  EXPECT_EQ(stored->props[0].name, "c");
  EXPECT_TRUE(stored->indexes.empty());  // both indexes covered a lost property
}

TEST_F(ProjectionTest, TheSameSchemaChangesNoRecord) {
  const auto nodes = g_->rel_manager.all_node_i.bytes();
  const auto out = g_->rel_manager.rel_table.rows;
  const auto in = g_->rel_manager.rel_rev_table.rows;
  ASSERT_EQ(g_->project_to(current()), S_OK);
  EXPECT_EQ(g_->rel_manager.all_node_i.bytes(), nodes);
  EXPECT_EQ(g_->rel_manager.rel_table.rows, out);
  EXPECT_EQ(g_->rel_manager.rel_rev_table.rows, in);
  EXPECT_EQ(g_->rel_manager.all_edge_size, memdb::v2::COUNT_NOT_KEPT);
}

TEST_F(ProjectionTest, RefusedProjectionsChangeNothing) {
  struct tc {
    const char* what;
    std::function<void(graph_schema_s&)> edit;
    const char* message;
  };
  const tc cases[] = {
      {"kept property with another default", [&](graph_schema_s& t) {
         std::erase_if(t.node_schema, [](const entity_schema_s& x) { return x.type == "tmp"; });
         find(t.node_schema, "person")->props[1].default_value = "3";
       }, "invalid schema projection: prop(person.age) is not projectable."},
      {"kept edge property moved", [&](graph_schema_s& t) {
         std::erase_if(t.node_schema, [](const entity_schema_s& x) { return x.type == "tmp"; });
         find(t.edge_schema, "knows")->props[0].slot_pos = 4;
       }, "invalid schema projection: prop(knows.w) is not projectable."},
      {"kept property with another cache level", [&](graph_schema_s& t) {
         find(t.node_schema, "city")->props[0].cache_level = 3;
       }, "invalid schema projection: prop(city.pop) is not projectable."},
      {"a type named twice", [&](graph_schema_s& t) {
         std::erase_if(t.node_schema, [](const entity_schema_s& x) { return x.type == "tmp"; });
         t.edge_schema.push_back(t.edge_schema[0]);
       }, nullptr},
      // Names new to the graph pass the check of every schema name; a refusal comes before the
      // types the target drops are dropped.
      {"a new edge property named with a NUL", [&](graph_schema_s& t) {
         std::erase_if(t.node_schema, [](const entity_schema_s& x) { return x.type == "tmp"; });
         find(t.edge_schema, "knows")->props.push_back(prop(std::string("w\0x", 3), Int32));
       }, "invalid schema projection: a property name of edge type \"knows\" refused: null character not allowed @1"},
      {"a new edge property named with a control character", [&](graph_schema_s& t) {
         find(t.edge_schema, "lives")->props.push_back(prop("\x01" "e", Int32));
       }, "invalid schema projection: a property name of edge type \"lives\" refused: control character not allowed @0"},
      {"a new node property named with a control character", [&](graph_schema_s& t) {
         find(t.node_schema, "city")->props.push_back(prop("na\x7fme", String));
       }, "invalid schema projection: a property name of node type \"city\" refused: control character not allowed @2"},
      {"a new type named with a NUL", [&](graph_schema_s& t) {
         entity_schema_s x;
         x.type = std::string("c\0", 2);
         t.edge_schema.push_back(x);
       }, "invalid schema projection: an edge type name refused: null character not allowed @1"},
      {"a new index named with a NUL", [&](graph_schema_s& t) {
         entity_schema_s x;
         x.type = "country";
         x.props = {prop("code", Int32)};
         x.indexes = {index(std::string("by\0code", 7), INDEX_UNIQUE, {"code"})};
         t.node_schema.push_back(x);
       }, "invalid schema projection: an index name of node type \"country\" refused: null character not allowed @2"},
  };
  const auto nodes = g_->rel_manager.all_node_i.bytes();
  const auto out = g_->rel_manager.rel_table.rows;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    graph_schema_s target = current();
    c.edit(target);
    try {
      (void)g_->project_to(target);  // throws
      ADD_FAILURE() << "not refused";
    } catch (const vorn_exception& e) {
      EXPECT_EQ(e.status(), S_INVALID_PARAMETER);
      if (c.message) {
        EXPECT_EQ(e.message(), c.message);
      }
    }
    EXPECT_EQ(g_->rel_manager.all_node_i.bytes(), nodes);
    EXPECT_EQ(g_->rel_manager.rel_table.rows, out);
    graph_schema_s after = current();
    EXPECT_EQ(after.node_schema.size(), 3u);
    EXPECT_NE(find(after.node_schema, "person")->find_prop("old"), nullptr);
  }
}

TEST_F(ProjectionTest, DetachedAdjacencyTableIsNotRebuilt) {
  ASSERT_EQ(g_->unload_adj_table(), S_OK);
  graph_schema_s target = current();
  std::erase_if(target.node_schema, [](const entity_schema_s& t) { return t.type == "tmp"; });
  ASSERT_EQ(g_->project_to(target), S_OK);
  EXPECT_EQ(g_->get_adj_table(), nullptr);
  for (uint32_t t : tmps) EXPECT_EQ(g_->rel_manager.node_type(t), EMPTY_TYPE);
}

}  // namespace
}  // namespace vorn::test::projection_test
