// The catalogue object: initialisation and release, names refused at every entry point, building
// statuses, listings, status reports, and the questions graphs ask their catalogue.
#include <filesystem>

#include "bedrock/log.h"
#include "graph/inmem-db/src/v2/store/catalogue_link.h"
#include "graph/inmem-db/src/v2/store/graph_db.h"
#include "tests/graph/inmem-db/catalogue_fixture.h"

namespace vorn::test::catalogue_test {
namespace {

namespace fs = std::filesystem;

const char* kSmall = R"({"db_name": "g", "node_schema": [{"type": "v", "indexes": [],
  "props": [{"name": "k", "type": "int32", "default_value": "0", "cache_level": 0}]}],
  "edge_schema": [{"type": "e", "indexes": [], "props": []}]})";

std::string small_schema(const std::string& name) {
  std::string s = kSmall;
  return s.replace(s.find("\"g\""), 3, "\"" + name + "\"");
}

TEST(Catalogue, SecondInitOnlyChangesTheStorageMode) {
  catalogue_env env;
  env.create(kSmall);
  temp_dir other;
  auto other_conf = make_conf((other.root() / "data").string());
  EXPECT_TRUE(env.dbm->init(other_conf, storage::READ_ONLY));
  EXPECT_EQ(env.dbm->get_conf(), env.conf);
  EXPECT_FALSE(env.dbm->can_create());
  std::vector<std::string> names;
  ASSERT_EQ(env.dbm->get_all_graph_names(names, false), S_OK);
  EXPECT_EQ(names, std::vector<std::string>{"g"}) << "the first storage manager stays";
  graph_schema_s s = schema_of(small_schema("h"));
  EXPECT_EQ(env.dbm->create_graph(s), S_NOT_WRITABLE);
  EXPECT_EQ(env.dbm->delete_graph("g", true), S_NOT_WRITABLE);
  EXPECT_TRUE(env.dbm->init(env.conf, storage::CREATE_ONLY));
  EXPECT_EQ(env.dbm->create_graph(s), S_OK) << "mode 2 creates";
}

TEST(Catalogue, InitAfterReleaseTakesTheNewConfiguration) {
  catalogue_env env;
  env.create(kSmall);
  env.dbm->release();
  std::vector<std::string> names;
  EXPECT_EQ(env.dbm->get_all_graph_names(names, true), S_UNINITIALIZED);
  EXPECT_EQ(env.dbm->get_active_graph_size(), 0u) << "release leaves no graph over a closed store";
  temp_dir other;
  auto other_conf = make_conf((other.root() / "data").string());
  ASSERT_TRUE(env.dbm->init(other_conf, storage::RW));
  EXPECT_EQ(env.dbm->get_conf(), other_conf);
  ASSERT_EQ(env.dbm->get_all_graph_names(names, true), S_OK);
  EXPECT_TRUE(names.empty());
  env.dbm->release();
}

TEST(Catalogue, UnusableDataDirectoryLeavesItUninitialised) {
  temp_dir dir;
  const std::string file = dir.write("not-a-directory", "x");
  db_manager dbm;
  std::vector<log::record> logs = log::capture([&] { EXPECT_FALSE(dbm.init(make_conf(file), storage::RW)); });
  ASSERT_FALSE(logs.empty());
  EXPECT_EQ(logs.back().level, 1);
  EXPECT_FALSE(dbm.init(nullptr, storage::RW));
  graph_schema_s s = schema_of(kSmall);
  EXPECT_EQ(dbm.create_graph(s), S_UNINITIALIZED);
  EXPECT_EQ(dbm.load_graph("g", true, false), S_UNINITIALIZED);
  EXPECT_EQ(dbm.close_graph("g", false), S_UNINITIALIZED);
  EXPECT_EQ(dbm.delete_graph("g", false), S_UNINITIALIZED);
  db_status_s status;
  EXPECT_EQ(dbm.get_status(status), S_UNINITIALIZED);
  EXPECT_EQ(thrown_status([&] { dbm.get_storage("g"); }), S_UNINITIALIZED);
  std::vector<graph_info_s> infos;
  EXPECT_EQ(thrown_status([&] { dbm.get_all_graph_infos(infos, nullptr); }), S_UNINITIALIZED);
  EXPECT_EQ(thrown_status([&] { dbm.rebuild_graph_from_storage("g"); }), S_UNINITIALIZED);
  EXPECT_EQ(dbm.get_graph_v2("g", true), nullptr);
  EXPECT_EQ(dbm.get_building_status("g"), S_NOT_FOUND);
}

// Graph names become storage directories: every entry point refuses these before touching storage,
// and nothing appears inside or beside the data directory.
TEST(CatalogueNames, RefusedAtEveryEntryPoint) {
  catalogue_env env;
  env.create(small_schema("kept"));
  const std::vector<std::string> refused = {
      "",        ".",      "..",          "../escape", "a/b",   "/abs",          "sub/../../x", ".hidden",
      "a b",     "a.b",    "a:b",         "a@b",       "a|b",   std::string("a\0b", 3),       "tab\there",
      "\xff\xfe", std::string(256, 'n'),  "_vorn_empty_key_str", "_vorn_deleted_key_str"};
  for (const auto& n : refused) {
    SCOPED_TRACE(testing::PrintToString(n));
    db_manager& dbm = *env.dbm;
    graph_schema_s s = schema_of(kSmall);
    s.db_name = n;
    EXPECT_EQ(dbm.create_graph(s), S_INVALID_PARAMETER);
    EXPECT_EQ(dbm.load_graph(n, true, false), S_INVALID_PARAMETER);
    EXPECT_EQ(dbm.load_graph(n, true, true), S_INVALID_PARAMETER);
    EXPECT_EQ(dbm.close_graph(n, true), S_INVALID_PARAMETER);
    EXPECT_EQ(dbm.delete_graph(n, true), S_INVALID_PARAMETER);
    EXPECT_EQ(dbm.set_graph_infos(n, true, true, true), S_INVALID_PARAMETER);
    graph_info_s info;
    EXPECT_EQ(dbm.get_graph_info(n, info), S_INVALID_PARAMETER);
    uint64_t version = 0;
    EXPECT_EQ(dbm.get_graph_version(n, version), S_INVALID_PARAMETER);
    EXPECT_EQ(dbm.check_graph_version(n, version), S_INVALID_PARAMETER);
    memdb::db_inner_info_s inner{};
    EXPECT_EQ(dbm.get_inner_status(n, inner), S_INVALID_PARAMETER);
    EXPECT_EQ(dbm.set_building_status(n, S_OPLOG_REPLAYING), S_INVALID_PARAMETER);
    EXPECT_EQ(dbm.get_graph_v2(n, true), nullptr);
    EXPECT_EQ(thrown_status([&] { dbm.get_storage(n); }), S_INVALID_PARAMETER);
    EXPECT_EQ(thrown_status([&] { dbm.rebuild_graph_from_storage(n); }), S_INVALID_PARAMETER);
    graph_schema_s target = schema_of(kSmall);
    EXPECT_EQ(thrown_status([&] { dbm.rebuild_graph_from_memory(n, target); }), S_INVALID_PARAMETER);
    fs::path dir;
    std::string image, id;
    EXPECT_EQ(dbm.copy_db_snapshot_with_memory_image(n, 1, dir, image, "0"), S_INVALID_PARAMETER);
    EXPECT_EQ(dbm.get_graph_checkpoint(n, version, dir, image), S_INVALID_PARAMETER);
    EXPECT_EQ(dbm.get_transaction_id(n, id), S_INVALID_PARAMETER);
    EXPECT_EQ(dbm.reset_transaction_id(n), S_INVALID_PARAMETER);
    EXPECT_EQ(dbm.clean_invalid_transaction(n), S_INVALID_PARAMETER);
    EXPECT_EQ(dbm.export_out_to(n, env.dir.root() / "out"), S_INVALID_PARAMETER);
    EXPECT_EQ(dbm.create_graph_from_snapshot(n, "kept", false, 1, false), S_INVALID_PARAMETER);
    EXPECT_EQ(dbm.create_graph_from_snapshot("fresh", n, false, 1, false), S_INVALID_PARAMETER);
  }
  std::vector<std::string> names;
  ASSERT_EQ(env.dbm->get_all_graph_names(names, true), S_OK);
  EXPECT_EQ(names, std::vector<std::string>{"kept"});
  std::vector<std::string> beside;
  for (const auto& e : fs::directory_iterator(env.dir.root())) beside.push_back(e.path().filename().string());
  EXPECT_EQ(beside, std::vector<std::string>{"data"}) << "nothing escaped the data directory";
}

TEST(CatalogueNames, OtherNamesAreAccepted) {
  catalogue_env env;
  for (const std::string& n : std::vector<std::string>{"a-b_c", "\xe5\x9b\xbe", "x1", std::string(255, 'm')}) {
    graph_schema_s s = schema_of(kSmall);
    s.db_name = n;
    EXPECT_EQ(env.dbm->create_graph(s), S_OK) << n;
    EXPECT_TRUE(fs::is_directory(env.graph_dir(n)));
  }
}

// A schema whose type names cannot be keys or texts of the store ("../x" with a NUL, text that is
// not UTF-8) refuses the whole creation with 7, and the graph is not left half-made.
TEST(CatalogueNames, TypeNamesTheStoreRefuses) {
  catalogue_env env;
  const std::string nul_type("../x\0", 5);
  for (const std::string& bad : {nul_type, std::string("caf\xC3"), std::string("\xFF\xFE")}) {
    for (bool node : {true, false}) {
      SCOPED_TRACE(testing::PrintToString(bad) + (node ? " (node type)" : " (edge type)"));
      graph_schema_s s = schema_of(kSmall);
      (node ? s.node_schema : s.edge_schema).back().type = bad;
      EXPECT_EQ(thrown_status([&] { return env.dbm->create_graph(s); }), S_INVALID_PARAMETER);
      std::vector<std::string> names;
      ASSERT_EQ(env.dbm->get_all_graph_names(names, true), S_OK);
      EXPECT_TRUE(names.empty());
      EXPECT_FALSE(fs::exists(env.graph_dir("g")));
    }
  }
}

TEST(Catalogue, BuildingGraphIsHiddenUntilPublished) {
  catalogue_env env;
  ASSERT_EQ(env.create(kSmall)->create_snapshot(1), S_OK);
  ASSERT_EQ(env.dbm->close_graph("g", false), S_OK);

  ASSERT_EQ(env.dbm->load_graph("g", false, false), S_OK);
  EXPECT_EQ(env.dbm->get_graph_v2("g", false), nullptr);
  gdi_ptr g = env.dbm->get_graph_v2("g", true);
  ASSERT_TRUE(g);
  EXPECT_EQ(env.dbm->get_building_status("g"), S_MEMORY_OPERATION_IN_PROGRESS);
  EXPECT_EQ(env.dbm->load_graph("g", true, false), S_OK) << "an active graph loads at once, building or not";

  // The graph asks its catalogue: while the oplog is replayed its writes run in replay mode.
  ASSERT_EQ(env.dbm->set_building_status("g", S_OPLOG_REPLAYING), S_OK);
  auto* store = dynamic_cast<memdb::v2::graph_db*>(g.get());
  ASSERT_NE(store, nullptr);
  EXPECT_TRUE(store->replay_mode());
  db_status_s status;
  ASSERT_EQ(env.dbm->get_status(status), S_OK);
  EXPECT_EQ(status.graphs.at("g"), S_OK) << "a stored, loaded graph reports 0 while replaying";

  ASSERT_EQ(env.dbm->set_building_status("g", S_OK), S_OK);
  EXPECT_FALSE(store->replay_mode());
  EXPECT_EQ(env.dbm->get_graph_v2("g", false), g);
  EXPECT_EQ(env.dbm->set_building_status("g", S_OPLOG_REPLAYING), S_NOT_FOUND);
  EXPECT_EQ(env.dbm->set_building_status("other", S_OPLOG_REPLAYING), S_NOT_FOUND);
  EXPECT_EQ(env.dbm->get_building_graph_size(), 0u);
}

TEST(Catalogue, GraphsAskTheirCatalogueForItsSettings) {
  catalogue_env env;
  env.conf->read_property(conf::PROP_KEY[conf::prop_pos::db_memory_linear_exp_threshold])->set_value("1234");
  env.conf->read_property(conf::PROP_KEY[conf::prop_pos::db_memory_linear_block_size])->set_value("77");
  env.conf->read_property(conf::PROP_KEY[conf::prop_pos::db_data_import_col_sep])->set_value("|");
  const auto g = memdb::v2::catalogue_growth(env.dbm.get());
  EXPECT_EQ(g.threshold, 1234);
  EXPECT_EQ(g.block, 77);
  EXPECT_EQ(memdb::v2::catalogue_import_separator(env.dbm.get()), "|");
  EXPECT_EQ(memdb::v2::catalogue_growth(nullptr).threshold, 100000000) << "no catalogue: the defaults";
  EXPECT_EQ(memdb::v2::catalogue_building_status(nullptr, "g"), S_NOT_FOUND);
}

TEST(Catalogue, ListingsAndStatusReports) {
  catalogue_env env;
  db_status_s status;
  status.graphs["before"] = S_UNKNOWN;
  ASSERT_EQ(env.dbm->get_status(status), S_OK);
  EXPECT_EQ(status.version, "2.0.0");
  EXPECT_EQ(status.graphs.size(), 1u) << "no stored graph: nothing added";

  env.create(small_schema("a"));
  env.create(small_schema("b"));
  ASSERT_EQ(env.dbm->close_graph("b", false), S_OK);
  ASSERT_EQ(env.dbm->set_graph_infos("b", false, true, false), S_OK);

  status = {};
  ASSERT_EQ(env.dbm->get_status(status), S_OK);
  EXPECT_EQ(status.graphs, (std::map<std::string, STATUS_ENUM>{{"a", S_OK}, {"b", S_DATABASE_NOT_LOADED}}));

  std::vector<std::string> names = {"mine"};
  std::vector<graph_schema_s> schemas;
  ASSERT_EQ(env.dbm->get_all_active_graph_names(names, &schemas), S_OK);
  EXPECT_EQ(names, (std::vector<std::string>{"mine", "a"})) << "appends";
  ASSERT_EQ(schemas.size(), 1u);
  EXPECT_EQ(schemas[0].db_name, "a");
  ASSERT_EQ(schemas[0].node_schema.size(), 1u);
  EXPECT_EQ(schemas[0].node_schema[0].type, "v");

  std::vector<graph_info_s> infos;
  std::vector<STATUS_ENUM> statuses;
  env.dbm->get_all_graph_infos(infos, &statuses);
  ASSERT_EQ(infos.size(), 2u);
  EXPECT_EQ(statuses, (std::vector<STATUS_ENUM>{S_OK, S_OK}));
  EXPECT_EQ(infos[1].db_name, "b");
  EXPECT_TRUE(infos[1].auto_load);
  std::vector<std::string> auto_load;
  env.dbm->get_auto_load_graphs(auto_load);
  EXPECT_EQ(auto_load, std::vector<std::string>{"b"});

  memdb::db_inner_info_s inner{};
  inner.inner.has_non_replayable_logs = 7;
  ASSERT_EQ(env.dbm->get_inner_status("a", inner), S_OK);
  EXPECT_EQ(inner.inner.has_non_replayable_logs, 7) << "no record stored: left as passed";

  uint64_t version = 99;
  EXPECT_EQ(env.dbm->get_graph_version("a", version), S_NOT_FOUND) << "no memory image yet";
  EXPECT_EQ(env.dbm->get_graph_v2("a", false)->create_snapshot(5), S_OK);
  EXPECT_EQ(env.dbm->get_graph_version("a", version), S_OK);
  EXPECT_EQ(version, 5u);
  EXPECT_EQ(env.dbm->check_graph_version("a", version), S_OK);
}

// A schema that storage refuses is refused naming the property or index at fault, and leaves no
// graph behind.
TEST(CatalogueCreate, RefusedSchemasSayWhich) {
  auto schema = [](const std::string& props, const std::string& indexes) {
    return R"({"db_name": "bad", "node_schema": [{"type": "person", "indexes": [)" + indexes + R"(], "props": [)" +
           props + "]}]}";
  };
  const std::string pid = R"({"name": "pid", "type": "int64", "default_value": "0", "cache_level": 1})";
  const std::string m = R"({"name": "m", "type": "map", "default_value": ""})";
  struct tc {
    const char* what;
    std::string json;
    std::string text;
  };
  const tc cases[] = {
      {"a property twice",
       schema(pid + "," + R"({"name": "name", "type": "string", "default_value": ""},)" +
                  R"({"name": "pid", "type": "int32", "default_value": "0"})",
              ""),
       "create node type failed: person: property \"pid\" is defined twice"},
      {"an index over a property the type lacks", schema(pid, R"({"name": "pk", "type": "unique", "props": ["nope"]})"),
       "create node type failed: person: index \"pk\" names \"nope\", no property of the type"},
      {"an index of no known kind", schema(pid, R"({"name": "ix", "type": "primary", "props": ["pid"]})"),
       "create node type failed: person: index \"ix\" has no known kind (unique, default or geometry)"},
      {"an index over a map", schema(pid + "," + m, R"({"type": "default", "props": ["m"]})"),
       "create node type failed: person: index \"default_index_on_m\" names \"m\", a map property, which cannot "
       "be indexed"},
      {"an index naming a property twice", schema(pid, R"({"type": "unique", "props": ["pid", "pid"]})"),
       "create node type failed: person: index \"unique_index_on_pid_pid\" names \"pid\" twice"},
      {"two indexes of one name",
       schema(pid, R"({"name": "k", "type": "unique", "props": ["pid"]}, {"name": "k", "type": "default", "props": ["pid"]})"),
       "create node type failed: person: index \"k\" is defined twice"},
  };
  catalogue_env env;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    graph_schema_s s = schema_of(c.json);
    try {
      (void)env.dbm->create_graph(s);
      ADD_FAILURE() << "created";
    } catch (const vorn_exception& e) {
      EXPECT_NE(e.status(), S_OK);
      EXPECT_EQ(e.message(), c.text);
    }
    std::vector<std::string> names;
    ASSERT_EQ(env.dbm->get_all_graph_names(names, true), S_OK);
    EXPECT_TRUE(names.empty());
    EXPECT_EQ(env.dbm->get_active_graph_size(), 0u);
  }
}

TEST(Catalogue, CanAccess) {
  temp_dir dir;
  const std::string missing = (dir.root() / "no" / "such" / "place").string();
  EXPECT_TRUE(db_manager::can_access(missing, storage::READ_ONLY)) << "read-only needs nothing";
  EXPECT_FALSE(db_manager::can_access(missing, storage::RW));
  EXPECT_FALSE(db_manager::can_access(missing, storage::CREATE_ONLY));
  EXPECT_TRUE(db_manager::can_access(dir.root().string(), storage::RW));
}

}  // namespace
}  // namespace vorn::test::catalogue_test
