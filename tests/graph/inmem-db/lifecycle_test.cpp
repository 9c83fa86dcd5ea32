// Creating, loading, closing and deleting graphs, and their flags: the checks, what each leaves in
// storage, and what holders of a graph keep when it goes.
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>

#include "bedrock/log.h"
#include "graph/inmem-db/src/v2/store/graph_db.h"
#include "graph/inmem-db/src/v2/store/graph_db_rel_manager.h"
#include "graph/inmem-db/src/v2/store/graph_db_conf.h"
#include "graph/inmem-db/src/v2/image/image_format.h"
#include "tests/graph/inmem-db/catalogue_fixture.h"

namespace vorn::test::lifecycle_test {
namespace {

namespace fs = std::filesystem;

// One node type with a cached int64 (8 bytes) and an uncached string.
const char* kOne = R"({"db_name": "one", "node_schema": [{"type": "v", "indexes": [{"type": "unique", "props": ["k"]}],
  "props": [{"name": "k", "type": "int64", "default_value": "0", "cache_level": 0},
            {"name": "s", "type": "string", "default_value": ""}]}],
  "edge_schema": [{"type": "e", "indexes": [], "props": []}]})";

gdi_ptr stored_graph(catalogue_env& env, int nodes = 4) {
  gdi_ptr g = env.create(kOne);
  std::vector<uint32_t> ids;
  for (int i = 0; i < nodes; ++i) ids.push_back(add_node(g, "v", {{"k", std::to_string(i)}, {"s", "t"}}));
  for (int i = 1; i < nodes; ++i) add_edge(g, "e", ids[i - 1], ids[i], {});
  EXPECT_EQ(g->create_snapshot(1), S_OK);
  return g;
}

// A graph built in place of a stored one replaces it only when the whole build succeeded. A build
// that answers a status, throws, or makes nothing leaves the stored graph as it was (loaded again
// when it was loaded), nothing of the new graph in the data directory, and the same after a restart.
TEST(CatalogueReplace, OnlyAWholeBuildReplacesTheStoredGraph) {
  catalogue_env env;
  (void)stored_graph(env, 4);
  const graph_picture before = picture(env.dbm->get_graph_v2("one", false));
  gdi_ptr made;
  auto build = [&](int nodes, STATUS_ENUM end) -> STATUS_ENUM {
    graph_schema_s s = schema_of(kOne);
    if (STATUS_ENUM c = env.dbm->create_graph(s)) return c;
    made = env.dbm->get_graph_v2("one", false);
    for (int i = 0; i < nodes; ++i) add_node(made, "v", {{"k", std::to_string(100 + i)}, {"s", "new"}});
    if (end != S_OK) return end;
    return made->create_snapshot(1);
  };
  struct tc {
    const char* name;
    bool loaded;
    std::function<STATUS_ENUM()> build;
    STATUS_ENUM status;
  };
  const std::vector<tc> cases = {
      {"a refused build, the graph loaded", true, [&] { return build(2, S_INVALID_PARAMETER); }, S_INVALID_PARAMETER},
      {"a refused build, the graph closed", false, [&] { return build(2, S_FILE_INACCESSIBLE); }, S_FILE_INACCESSIBLE},
      {"a build that throws", true,
       [&]() -> STATUS_ENUM {
         (void)build(2, S_OK);
         throw vorn_exception(S_OUT_OF_MEMORY, "over the limit");
       },
       S_OUT_OF_MEMORY},
      {"a build that makes nothing", false, [] { return S_OK; }, S_DATABASE_DOES_NOT_EXIST},
      {"a build that loads the old graph", true, [&] { return env.dbm->load_graph("one", true, false); },
       S_DATABASE_DOES_NOT_EXIST},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.loaded) ASSERT_EQ(env.dbm->close_graph("one", false), S_OK);
    else ASSERT_EQ(env.dbm->load_graph("one", true, false), S_OK);
    EXPECT_EQ(thrown_status([&] { return env.dbm->replace_graph("one", c.build); }), c.status);
    EXPECT_EQ(env.dbm->get_graph_v2("one", false) != nullptr, c.loaded) << "loaded again only when it was";
    if (made) {
      size_t n = 0;
      EXPECT_EQ(made->get_all_node_size(n), S_DATABASE_NOT_LOADED) << "the new graph's object reaches nothing";
      made.reset();
    }
    for (const auto& de : fs::directory_iterator(env.data_dir()))  // no staged store, intent or copy
      EXPECT_TRUE(de.path().filename().string()[0] != '.' || de.path().filename() == ".holds") << de.path();
    ASSERT_EQ(env.dbm->load_graph("one", true, false), S_OK);
    EXPECT_TRUE(picture(env.dbm->get_graph_v2("one", false)) == before);
    env.restart();
    ASSERT_EQ(env.dbm->load_graph("one", true, false), S_OK);
    EXPECT_TRUE(picture(env.dbm->get_graph_v2("one", false)) == before);
  }
  // Another holder shares the graph: nothing is set aside under it.
  gdi_ptr held = env.dbm->get_graph_v2("one", false);
  EXPECT_EQ(env.dbm->replace_graph("one", [&] { return build(1, S_OK); }), S_IN_USE);
  held.reset();
  // A whole build takes the old graph's place, loaded, and stays after a restart.
  ASSERT_EQ(env.dbm->replace_graph("one", [&] { return build(3, S_OK); }), S_OK);
  size_t n = 0;
  ASSERT_TRUE(env.dbm->get_graph_v2("one", false));
  EXPECT_EQ(env.dbm->get_graph_v2("one", false)->get_all_node_size(n), S_OK);
  EXPECT_EQ(n, 3u);
  made.reset();
  env.restart();
  ASSERT_EQ(env.dbm->load_graph("one", true, false), S_OK);
  EXPECT_EQ(env.dbm->get_graph_v2("one", false)->get_all_node_size(n), S_OK);
  EXPECT_EQ(n, 3u);
  // A name nothing stores is created the same way.
  EXPECT_EQ(env.dbm->replace_graph("fresh", [&] {
    graph_schema_s s = schema_of(kOne);
    s.db_name = "fresh";
    return env.dbm->create_graph(s);
  }), S_OK);
  EXPECT_TRUE(env.dbm->get_graph_v2("fresh", false));
  EXPECT_TRUE(fs::exists(env.graph_dir("fresh")));
}

TEST(CatalogueCreate, Checks) {
  catalogue_env env;
  graph_schema_s s = schema_of(kOne);
  ASSERT_EQ(env.dbm->create_graph(s), S_OK);
  graph_schema_s again = schema_of(kOne);
  EXPECT_EQ(env.dbm->create_graph(again), S_ALREADY_EXIST);
  iconf_file_s iconf;
  EXPECT_EQ(env.dbm->create_graph(again, &iconf), S_DEPRECATED);
  EXPECT_TRUE(env.dbm->init(env.conf, storage::READ_ONLY));
  again.db_name = "two";
  EXPECT_EQ(env.dbm->create_graph(again), S_NOT_WRITABLE);
  EXPECT_FALSE(fs::exists(env.graph_dir("two")));
}

TEST(CatalogueCreate, FromSchemaFiles) {
  catalogue_env env;
  const std::string file = env.dir.write("one.json", kOne);
  const std::string other = "renamed", empty;
  const std::string iconf = env.dir.write("iconf.json", "{}");
  EXPECT_EQ(env.dbm->create_graph(env.dir.root().string(), nullptr, nullptr), S_INVALID_PARAMETER) << "a directory";
  EXPECT_EQ(env.dbm->create_graph(env.dir.path("none.json"), nullptr, nullptr), S_FILE_INACCESSIBLE);
  EXPECT_EQ(env.dbm->create_graph(file, nullptr, &iconf), S_DEPRECATED);
  EXPECT_FALSE(fs::exists(env.graph_dir("one"))) << "with an import configuration nothing is created";
  EXPECT_EQ(env.dbm->create_graph(file, &other, nullptr), S_OK);
  EXPECT_TRUE(env.dbm->get_graph_v2("renamed", false));
  EXPECT_EQ(env.dbm->create_graph(file, &empty, nullptr), S_OK) << "an empty name keeps the file's";
  EXPECT_TRUE(env.dbm->get_graph_v2("one", false));
  const std::string bad = env.dir.write("bad.json", R"({"db_name": "bad", "node_schema": [{"type": "v",
    "indexes": [], "props": [{"name": "k", "type": "int64", "default_value": "7 units"}]}]})");
  EXPECT_EQ(thrown_status([&] { return env.dbm->create_graph(bad, nullptr, nullptr); }), S_INVALID_PARAMETER);
  EXPECT_FALSE(fs::exists(env.graph_dir("bad")));
}

// Explicit widths must be allowed ones and hold the cached properties ("auto" never fails).
TEST(CatalogueCreate, SlotWidths) {
  struct width_case {
    uint16_t node, edge;
    STATUS_ENUM status;
  };
  const width_case cases[] = {
      {AUTO_SLOT, AUTO_SLOT, S_OK}, {8, AUTO_SLOT, S_OK},   {64, 0, S_OK},
      {4, AUTO_SLOT, S_INVALID_PARAMETER},  // an int64 needs 8
      {12, AUTO_SLOT, S_INVALID_PARAMETER}, // not a record geometry
      {AUTO_SLOT, 12, S_INVALID_PARAMETER},
  };
  int n = 0;
  for (const auto& c : cases) {
    catalogue_env env;
    graph_schema_s s = schema_of(kOne);
    s.db_name = "w" + std::to_string(n++);
    s.node_slot_type = c.node;
    s.edge_slot_type = c.edge;
    ASSERT_EQ(env.dbm->create_graph(s), c.status) << c.node << " " << c.edge;
    if (c.status != S_OK) {
      EXPECT_FALSE(fs::exists(env.graph_dir(s.db_name)));
      continue;
    }
    graph_info_s info;
    ASSERT_EQ(env.dbm->get_graph_info(s.db_name, info), S_OK);
    EXPECT_EQ(info.node_slot_type, c.node == AUTO_SLOT ? 8 : c.node);
    EXPECT_EQ(info.edge_slot_type, c.edge == AUTO_SLOT ? 0 : c.edge);
  }
}

// A type that storage refuses fails the creation, and the half-made graph is gone.
TEST(CatalogueCreate, RefusedTypeLeavesNothing) {
  const char* schemas[] = {
      R"({"db_name": "dup", "node_schema": [{"type": "v", "indexes": [], "props": []},
                                              {"type": "v", "indexes": [], "props": []}]})",
      R"({"db_name": "idx", "edge_schema": [{"type": "e", "indexes": [{"type": "unique", "props": ["nope"]}],
                                              "props": []}]})",
  };
  catalogue_env env;
  for (const char* json : schemas) {
    graph_schema_s s = schema_of(json);
    EXPECT_NE(thrown_status([&] { return env.dbm->create_graph(s); }), S_OK) << json;
    EXPECT_FALSE(fs::exists(env.graph_dir(s.db_name)));
    EXPECT_EQ(env.dbm->get_graph_v2(s.db_name, true), nullptr);
  }
  EXPECT_EQ(env.dbm->get_building_graph_size(), 0u);
  std::vector<std::string> names;
  ASSERT_EQ(env.dbm->get_all_graph_names(names, true), S_OK);
  EXPECT_TRUE(names.empty());
}

TEST(CatalogueLoad, Checks) {
  catalogue_env env;
  stored_graph(env);
  EXPECT_EQ(env.dbm->load_graph("one", true, false), S_OK) << "active";
  EXPECT_EQ(env.dbm->load_graph("none", true, false), S_DATABASE_DOES_NOT_EXIST);
  EXPECT_EQ(env.dbm->load_graph("none", true, true), S_DATABASE_DOES_NOT_EXIST) << "the settings read's status";
  EXPECT_EQ(env.dbm->get_building_graph_size(), 0u);
  EXPECT_FALSE(fs::exists(env.graph_dir("none"))) << "reads never create a store";
}

// A failed load (the graph's last import never finished: refused with S_NEED_TO_RESTRUCTURE (93))
// leaves no building entry: the next load can try again (a replay's 86 stays).
TEST(CatalogueLoad, FailedLoadCanBeRetried) {
  catalogue_env env;
  stored_graph(env);
  ASSERT_EQ(env.dbm->close_graph("one", false), S_OK);
  auto damage = [&] { ASSERT_EQ(memdb::v2::graph_db_conf::start_import(env.dbm->get_storage("one"), true), S_OK); };
  auto mend = [&] { ASSERT_EQ(memdb::v2::graph_db_conf::end_import(env.dbm->get_storage("one"), S_OK, ""), S_OK); };
  damage();

  EXPECT_EQ(env.dbm->load_graph("one", false, false), S_NEED_TO_RESTRUCTURE);
  EXPECT_EQ(env.dbm->get_building_graph_size(), 0u);
  EXPECT_EQ(env.dbm->get_graph_v2("one", true), nullptr);
  mend();
  ASSERT_EQ(env.dbm->load_graph("one", false, false), S_OK);

  // A replaying graph keeps its 86 through a failed load, and a later load continues it.
  ASSERT_EQ(env.dbm->set_building_status("one", S_OPLOG_REPLAYING), S_OK);
  ASSERT_EQ(env.dbm->close_graph("one", true), S_OK);
  EXPECT_EQ(env.dbm->get_building_status("one"), S_OPLOG_REPLAYING);
  damage();
  EXPECT_EQ(env.dbm->load_graph("one", false, false), S_NEED_TO_RESTRUCTURE);
  EXPECT_EQ(env.dbm->get_building_status("one"), S_OPLOG_REPLAYING);
  mend();
  ASSERT_EQ(env.dbm->close_graph("one", false), S_OK);
  ASSERT_EQ(env.dbm->load_graph("one", true, false), S_OK);
  EXPECT_EQ(env.dbm->get_building_graph_size(), 0u);
  EXPECT_TRUE(env.dbm->get_graph_v2("one", false));
}

// A load reads the newest image file while the store opens, but the graph takes the image the store
// names as current: a newer image that is not current, or a newer file that is no image, is passed
// over and the current one read instead. A current image that storage has moved past (a write after
// it) is not served: the tables come from the storage rows.
TEST(CatalogueLoad, TakesTheCurrentImageWhateverIsNewer) {
  struct tc {
    const char* name;
    std::function<void(catalogue_env&, const gdi_ptr&)> plant;  // runs after image 1 is taken
    bool read_ahead_used;
    bool rebuilt;
  };
  auto newer_image = [](catalogue_env& env, const gdi_ptr& g) {
    auto* rm = g->debug_get_rel_manager();
    const memdb::v2::image::tables_view view{*g->get_adj_table(), rm->all_node_i, rm->rel_table,
                                             rm->rel_rev_table, rm->black_list.get(), rm->tag_list.get()};
    ASSERT_EQ(env.dbm->get_storage("one").write_memory_image(
                  [&](storage::snapshot_writer& w) { memdb::v2::image::write_image(w, view, nullptr); }, 5, 0),
              S_OK);
  };
  const tc cases[] = {
      {"the newest image is the current one", [](catalogue_env&, const gdi_ptr&) {}, true, false},
      {"a newer image, not made current", newer_image, false, false},
      {"a newer file that is no image",
       [](catalogue_env& env, const gdi_ptr&) { env.dir.write("data/one/snapshot/9.snp", "not an image"); }, false,
       false},
      {"a write after the current image",
       [](catalogue_env&, const gdi_ptr& g) { add_node(g, "v", {{"k", "100"}, {"s", "late"}}); }, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    catalogue_env env;
    gdi_ptr g = stored_graph(env);
    c.plant(env, g);
    const graph_picture current = picture(g, false);
    g.reset();
    ASSERT_EQ(env.dbm->close_graph("one", false), S_OK);
    std::vector<log::record> logs = log::capture([&] { ASSERT_EQ(env.dbm->load_graph("one", true, false), S_OK); });
    bool passed_over = false, rebuilt = false;
    for (const auto& r : logs) {
      passed_over |= r.text.rfind("memory image read ahead not used", 0) == 0;
      rebuilt |= r.level == 1 && r.text.find("is behind storage") != std::string::npos;
    }
    EXPECT_EQ(passed_over, !c.read_ahead_used && !c.rebuilt);
    EXPECT_EQ(rebuilt, c.rebuilt);
    expect_same(picture(env.dbm->get_graph_v2("one", false), false), current);
  }
}

// check_graph_version answers S_OK (0) only for an image that holds every stored write: an image
// that storage moved past is first replaced, from the loaded graph's tables or, for a graph not
// loaded, from tables rebuilt from the storage rows; the next load then takes it without a rebuild.
TEST(CatalogueVersion, ACheckBringsABehindImageUpToDate) {
  for (bool loaded : {true, false}) {
    SCOPED_TRACE(loaded ? "graph loaded" : "graph closed");
    catalogue_env env;
    gdi_ptr g = stored_graph(env);
    add_node(g, "v", {{"k", "100"}, {"s", "late"}});
    const graph_picture current = picture(g, false);
    if (!loaded) {
      g.reset();
      ASSERT_EQ(env.dbm->close_graph("one", false), S_OK);
    }
    uint64_t version = 0;
    std::vector<log::record> logs =
        log::capture([&] { EXPECT_EQ(env.dbm->check_graph_version("one", version), S_OK); });
    EXPECT_EQ(version, 1u);
    bool behind = false;
    for (const auto& r : logs) behind |= r.level == 1 && r.text.find("is behind storage") != std::string::npos;
    EXPECT_TRUE(behind);
    logs = log::capture([&] { EXPECT_EQ(env.dbm->check_graph_version("one", version), S_OK); });
    for (const auto& r : logs) EXPECT_EQ(r.text.find("is behind storage"), std::string::npos) << r.text;

    g.reset();
    ASSERT_EQ(env.dbm->close_graph("one", false), S_OK);
    logs = log::capture([&] { ASSERT_EQ(env.dbm->load_graph("one", true, false), S_OK); });
    for (const auto& r : logs) EXPECT_EQ(r.text.find("is behind storage"), std::string::npos) << r.text;
    expect_same(picture(env.dbm->get_graph_v2("one", false), false), current);
  }
}

// The node black list and tag lists live in images only: a load that rebuilds from storage keeps
// those of the image it passes over, for the same node ids, and writes them into the fresh image.
TEST(CatalogueLoad, ARebuildKeepsTheListsOfThePassedOverImage) {
  for (bool read_ahead : {true, false}) {
    SCOPED_TRACE(read_ahead ? "image read ahead" : "image read at the check");
    catalogue_env env;
    gdi_ptr g = env.create(kOne);
    std::vector<uint32_t> ids;
    for (int i = 0; i < 12; ++i) ids.push_back(add_node(g, "v", {{"k", std::to_string(i)}, {"s", "t"}}));
    ASSERT_EQ(g->set_node_tag(7, {static_cast<int>(ids[2]), static_cast<int>(ids[9])}), S_OK);
    g->debug_get_rel_manager()->set_black_bit(ids[10]);
    ASSERT_EQ(g->create_snapshot(1), S_OK);
    add_node(g, "v", {{"k", "100"}, {"s", "late"}});
    g.reset();
    ASSERT_EQ(env.dbm->close_graph("one", false), S_OK);
    // A newer image file that is not current makes the load read that one ahead instead.
    if (!read_ahead) env.dir.write("data/one/snapshot/9.snp", "not an image");
    ASSERT_EQ(env.dbm->load_graph("one", true, false), S_OK);
    for (int round = 0; round < 2; ++round) {
      gdi_ptr loaded = env.dbm->get_graph_v2("one", false);
      ASSERT_TRUE(loaded);
      size_t n = 0;
      ASSERT_EQ(loaded->get_all_node_size(n), S_OK);
      EXPECT_EQ(n, 13u);
      std::map<int, int> counts;
      ASSERT_EQ(loaded->view_node_tag(counts), S_OK);
      EXPECT_EQ(counts, (std::map<int, int>{{7, 2}}));
      auto* rm = loaded->debug_get_rel_manager();
      EXPECT_TRUE(rm->black_bit(ids[10]));
      EXPECT_FALSE(rm->black_bit(ids[9]));
      loaded.reset();
      ASSERT_EQ(env.dbm->close_graph("one", false), S_OK);
      ASSERT_EQ(env.dbm->load_graph("one", true, false), S_OK);  // the fresh image holds them
    }
  }
}

// A graph whose tables a failed write left apart from storage writes no image: 36, nothing written.
TEST(CatalogueVersion, ASnapshotOfTablesApartFromStorageIsRefused) {
  catalogue_env env;
  gdi_ptr g = stored_graph(env);
  add_node(g, "v", {{"k", "100"}, {"s", "late"}});
  auto* db = dynamic_cast<memdb::v2::graph_db*>(g.get());
  ASSERT_NE(db, nullptr);
  db->mark_needs_rebuild("a test");
  EXPECT_EQ(g->create_snapshot(2), S_CREATE_SNAPSHOT_FAILED);
  EXPECT_EQ(g->create_snapshot(1), S_CREATE_SNAPSHOT_FAILED);
  uint64_t version = 0;
  ASSERT_EQ(env.dbm->get_graph_version("one", version), S_OK);
  EXPECT_EQ(version, 1u);
  EXPECT_FALSE(fs::exists(env.graph_dir("one") / "snapshot" / "2.snp"));
}

TEST(CatalogueLoad, NarrowStoredWidthLoadsAndRecommendsARebuild) {
  catalogue_env env;
  gdi_ptr g = stored_graph(env);
  // A cached int32 added later does not fit the 8-byte slot of the int64.
  ASSERT_EQ(g->add_node_property("v", "extra", "int32", "0", 1), S_OK);
  ASSERT_EQ(g->create_snapshot(2), S_OK);
  g.reset();
  ASSERT_EQ(env.dbm->close_graph("one", false), S_OK);
  std::vector<log::record> logs = log::capture([&] { ASSERT_EQ(env.dbm->load_graph("one", true, false), S_OK); });
  bool recommended = false;
  for (const auto& r : logs)
    recommended |= r.level == 1 && r.text == "re-build is recommended, N_node: 8->16, N_edge: 0->0";
  EXPECT_TRUE(recommended);
  EXPECT_EQ(env.dbm->get_graph_v2("one", false)->get_node_slot_size(), 8u);
}

TEST(CatalogueFlags, SetGraphInfos) {
  catalogue_env env;
  gdi_ptr held = stored_graph(env);
  EXPECT_EQ(env.dbm->set_graph_infos("none", true, false, false), S_DATABASE_DOES_NOT_EXIST);
  EXPECT_EQ(env.dbm->set_graph_infos("one", true, false, false), S_UNSAFE_OPERATION);
  std::vector<log::record> logs =
      log::capture([&] { ASSERT_EQ(env.dbm->set_graph_infos("one", true, true, true), S_OK); });
  bool warned = false;
  for (const auto& r : logs)
    warned |= r.level == 1 &&
              r.text == "graph(one) is still in use, conn = 1, set_graph_infos(true) may cause potential risks.";
  EXPECT_TRUE(warned);
  graph_info_s info;
  ASSERT_EQ(env.dbm->get_graph_info("one", info), S_OK);
  EXPECT_TRUE(info.read_only);
  EXPECT_TRUE(info.auto_load);
  EXPECT_EQ(held->get_importer(false), nullptr) << "the loaded graph took the flag";
  EXPECT_EQ(env.dbm->get_building_graph_size(), 0u);

  // Not loaded: the stored record changes.
  held.reset();
  ASSERT_EQ(env.dbm->close_graph("one", false), S_OK);
  ASSERT_EQ(env.dbm->set_graph_infos("one", false, true, false), S_OK);
  ASSERT_EQ(env.dbm->get_graph_info("one", info), S_OK);
  EXPECT_FALSE(info.read_only);
  EXPECT_TRUE(info.auto_load);
  EXPECT_EQ(info.node_slot_type, 8) << "the widths stay";
}

TEST(CatalogueClose, HoldersKeepTheirGraph) {
  catalogue_env env;
  gdi_ptr held = stored_graph(env);
  EXPECT_EQ(env.dbm->close_graph("one", false), S_IN_USE);
  EXPECT_TRUE(env.dbm->get_graph_v2("one", false));
  EXPECT_EQ(env.dbm->close_graph("none", false), S_DATABASE_DOES_NOT_EXIST);
  ASSERT_EQ(env.dbm->close_graph("one", true), S_OK);
  EXPECT_EQ(env.dbm->get_graph_v2("one", true), nullptr);
  // The holder's graph object lives on, but is no longer loaded: it neither reads nor writes a store
  // the catalogue may open again.
  std::vector<std::string> types;
  EXPECT_EQ(held->get_all_node_type(types), S_DATABASE_NOT_LOADED);
  EXPECT_EQ(held->get_node_id_size(), 0u);
  std::vector<long long> failed;
  std::vector<int> ids;
  EXPECT_EQ(thrown_status([&] { return held->add_node("v", {{{"k", "9"}}}, failed, ids); }), S_DATABASE_NOT_LOADED);
  EXPECT_EQ(env.dbm->close_graph("one", false), S_OK) << "stored, not loaded: closes quietly";

  // A load left unpublished ends with its graph: nothing stays building.
  ASSERT_EQ(env.dbm->load_graph("one", false, false), S_OK);
  ASSERT_EQ(env.dbm->close_graph("one", false), S_OK);
  EXPECT_EQ(env.dbm->get_building_graph_size(), 0u);
  ASSERT_EQ(env.dbm->load_graph("one", true, false), S_OK);
}

TEST(CatalogueDelete, Checks) {
  catalogue_env env;
  gdi_ptr held = stored_graph(env);
  EXPECT_EQ(env.dbm->delete_graph("one", false), S_IN_USE);
  EXPECT_TRUE(fs::exists(env.graph_dir("one")));
  EXPECT_EQ(env.dbm->delete_graph("none", false), S_DATABASE_DOES_NOT_EXIST);

  // A graph being built is not deleted under its builder.
  held.reset();
  ASSERT_EQ(env.dbm->close_graph("one", false), S_OK);
  ASSERT_EQ(env.dbm->load_graph("one", false, false), S_OK);
  EXPECT_EQ(env.dbm->delete_graph("one", true), S_MEMORY_OPERATION_IN_PROGRESS);
  ASSERT_EQ(env.dbm->set_building_status("one", S_OK), S_OK);

  held = env.dbm->get_graph_v2("one", false);
  ASSERT_EQ(env.dbm->delete_graph("one", true), S_OK);
  EXPECT_FALSE(fs::exists(env.graph_dir("one")));
  // The holder keeps a graph whose storage is gone, and no dangling reference: not even once the
  // catalogue itself is released.
  std::vector<std::string> types;
  EXPECT_EQ(held->get_all_node_type(types), S_DATABASE_NOT_LOADED);
  env.dbm->release();
  EXPECT_EQ(held->get_all_node_type(types), S_DATABASE_NOT_LOADED);
  held.reset();
}

// A graph dropped and created again under the same name starts empty; the old holder's graph is no
// longer loaded (it could otherwise reach the new graph's store).
TEST(CatalogueDelete, RecreatedNameStartsEmpty) {
  catalogue_env env;
  gdi_ptr old = stored_graph(env);
  ASSERT_EQ(env.dbm->delete_graph("one", true), S_OK);
  gdi_ptr fresh = env.create(kOne);
  ASSERT_TRUE(fresh);
  size_t n = 99;
  ASSERT_EQ(fresh->get_all_node_size(n), S_OK);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(fresh->get_node_id_size(), 0u);
  std::vector<long long> failed;
  std::vector<int> ids;
  EXPECT_EQ(thrown_status([&] { return old->add_node("v", {{{"k", "9"}}}, failed, ids); }), S_DATABASE_NOT_LOADED);
  ASSERT_EQ(fresh->get_all_node_size(n), S_OK);
  EXPECT_EQ(n, 0u);
}

}  // namespace
}  // namespace vorn::test::lifecycle_test
