// A holder that keeps a graph object after the catalogue closed or deleted its graph must never reach
// the store the catalogue opens next under that name: every write, snapshot and read of the old
// object answers S_DATABASE_NOT_LOADED (8) and touches nothing, in this process and in the images a
// later process loads.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "graph/inmem-db/src/v2/graph_importer_interface.h"
#include "tests/graph/inmem-db/catalogue_fixture.h"
#include "graph/inmem-db/src/v2/graph_result_types.h"

namespace vorn::test::stale_holder_test {
namespace {

using memdb::graph_importer_interface;
namespace fs = std::filesystem;

const char* kOne = R"({"db_name": "one", "node_schema": [{"type": "v", "indexes": [{"type": "unique", "props": ["k"]}],
  "props": [{"name": "k", "type": "int64", "default_value": "0", "cache_level": 0},
            {"name": "s", "type": "string", "default_value": ""}]}],
  "edge_schema": [{"type": "e", "indexes": [], "props": [{"name": "w", "type": "int32", "default_value": "0",
                                                          "cache_level": 0}]}]})";

// Graph "one": nodes k = 0..n-1 in a chain of "e" edges, snapshot 1.
gdi_ptr chain(catalogue_env& env, int n) {
  gdi_ptr g = env.create(kOne);
  std::vector<uint32_t> ids;
  for (int i = 0; i < n; ++i) ids.push_back(add_node(g, "v", {{"k", std::to_string(i)}, {"s", "t"}}));
  for (int i = 1; i < n; ++i) add_edge(g, "e", ids[i - 1], ids[i], {{"w", std::to_string(i)}});
  EXPECT_EQ(g->create_snapshot(1), S_OK);
  return g;
}

node_entity key(int k) { return node_entity{"v", {{"k", std::to_string(k)}}}; }

// The ways a holder's graph gets a successor under its name.
enum class successor { reloaded_after_forced_close, recreated_after_delete };

struct stale_pair {
  gdi_ptr old;    // what the holder kept
  gdi_ptr fresh;  // what the catalogue serves now
};

stale_pair make_stale(catalogue_env& env, successor how) {
  stale_pair p;
  p.old = chain(env, 4);
  if (how == successor::reloaded_after_forced_close) {
    EXPECT_EQ(env.dbm->close_graph("one", true), S_OK);
    EXPECT_EQ(env.dbm->load_graph("one", true, false), S_OK);
    p.fresh = env.dbm->get_graph_v2("one", false);
  } else {
    EXPECT_EQ(env.dbm->delete_graph("one", true), S_OK);
    p.fresh = chain(env, 2);
  }
  EXPECT_TRUE(p.fresh);
  return p;
}

const char* name_of(successor how) {
  return how == successor::reloaded_after_forced_close ? "forced close, then load" : "delete, then create";
}

// Every write kind of both interfaces, as it would succeed on a loaded graph "one".
std::vector<std::pair<std::string, std::function<STATUS_ENUM()>>> writes(const gdi_ptr& g, const fs::path& files) {
  auto* im = dynamic_cast<graph_importer_interface*>(g.get());
  auto failed = std::make_shared<std::vector<long long>>();
  auto ids = std::make_shared<std::vector<int>>();
  auto edges = std::make_shared<std::vector<edge_id>>();
  auto count = std::make_shared<long long>(0);
  auto removed = std::make_shared<std::vector<uint32_t>>();
  auto created = std::make_shared<entity_property_i>();
  const std::string node_csv = (files / "nodes.csv").string(), edge_csv = (files / "edges.csv").string();
  return {
      {"add_node", [=] { return g->add_node("v", {{{"k", "100"}}}, *failed, *ids); }},
      {"add_or_update_node", [=] { return g->add_or_update_node("v", {{{"k", "0"}, {"s", "u"}}}, *failed, *ids); }},
      {"update_node", [=] { return g->update_node(0, {{"s", "u"}}); }},
      {"update_nodes by ids", [=] { return g->update_nodes(std::vector<uint32_t>{0}, {{{"s", "u"}}}, *count, *ids); }},
      {"update_nodes by keys", [=] { return g->update_nodes(std::vector<node_entity>{key(0)}, {{{"s", "u"}}}, *count, *ids); }},
      {"set_node_props_default", [=] { return g->set_node_props_default(0, {"s"}); }},
      {"remove_node", [=] { return g->remove_node(0); }},
      {"remove_nodes", [=] { return g->remove_nodes({key(1)}, Batch_Stop_On_Error, *failed, *removed); }},
      {"add_edge by keys",
       [=] { return g->add_edge("e", {key(0)}, {key(1)}, {{}}, Batch_Stop_On_Error, *failed, *edges); }},
      {"add_edge by ids", [=] { return g->add_edge("e", std::vector<uint32_t>{1}, {0}, {{}}, *count, *edges); }},
      {"add_or_update_edge by keys",
       [=] { return g->add_or_update_edge("e", {key(0)}, {key(1)}, {{}}, Batch_Stop_On_Error, *failed, *edges); }},
      {"add_or_update_edge by ids",
       [=] { return g->add_or_update_edge("e", std::vector<uint32_t>{0}, {1}, {{}}, *count, *edges); }},
      {"update_edge", [=] { return g->update_edge({0, 1, 0}, "e", {{"w", "9"}}); }},
      {"update_edges by ids", [=] { return g->update_edges({{0, 1, 0}}, {"e"}, {{{"w", "9"}}}, *count, *edges); }},
      {"update_edges by keys",
       [=] {
         edge_entity ref{"e", {{"w", "1"}}};
         return g->update_edges({ref}, {{{"w", "9"}}}, *count, *edges);
       }},
      {"set_edge_props_default", [=] { return g->set_edge_props_default({0, 1, 0}, "e", {"w"}); }},
      {"remove_edge by id", [=] { return g->remove_edge(edge_id_basic{0, 1, 0}, "e"); }},
      {"remove_edge by ends", [=] { return g->remove_edge(0u, 1u, "e"); }},
      {"remove_edge by keys", [=] { return g->remove_edge(key(0), key(1), "e"); }},
      {"remove_edge batch",
       [=] { return g->remove_edge({key(0)}, {key(1)}, {"e"}, Batch_Stop_On_Error, *failed); }},
      {"create_node_type",
       [=] {
         entity_schema_s t;
         t.type = "w";
         return g->create_node_type(t, nullptr, false, true);
       }},
      {"create_edge_type",
       [=] {
         entity_schema_s t;
         t.type = "f";
         return g->create_edge_type(t, nullptr, false, true);
       }},
      {"drop_node_type", [=] { return g->drop_node_type("v"); }},
      {"drop_edge_type", [=] { return g->drop_edge_type("e"); }},
      {"create_node_index", [=] { return g->create_node_index("v", vorn::graph::index("bys", INDEX_DEFAULT, {"s"})); }},
      {"create_edge_index", [=] { return g->create_edge_index("e", vorn::graph::index("byw", INDEX_DEFAULT, {"w"})); }},
      {"drop_node_index", [=] { return g->drop_node_index("v", "unique_index_on_k"); }},
      {"drop_edge_index", [=] { return g->drop_edge_index("e", "byw"); }},
      {"add_node_property", [=] { return g->add_node_property("v", "x", "int32", "1", 0); }},
      {"add_node_property (created)", [=] { return g->add_node_property("v", "y", "int32", "1", *created, 0); }},
      {"add_edge_property", [=] { return g->add_edge_property("e", "x", "int32", "1", 0); }},
      {"add_edge_property (created)", [=] { return g->add_edge_property("e", "y", "int32", "1", *created, 0); }},
      {"remove_node_property", [=] { return g->remove_node_property("v", "s"); }},
      {"remove_edge_property", [=] { return g->remove_edge_property("e", "w"); }},
      {"update_node_property (definition)",
       [=] { return g->update_node_property("v", "s", entity_property_i("s", String, 0)); }},
      {"update_edge_property (definition)",
       [=] { return g->update_edge_property("e", "w", entity_property_i("w", Int32, -1)); }},
      {"update_graph_infos",
       [=] {
         graph_info_s info;
         info.db_name = "one";
         info.auto_load = true;
         return g->update_graph_infos(info, true);
       }},
      {"project_to",
       [=] {
         graph_schema_s s = schema_of(kOne);
         s.edge_schema.clear();
         return g->project_to(s);
       }},
      {"node column", [=] {
         std::vector<int> v{5};
         return g->update_node_property("v", "k", {0}, v);
       }},
      {"edge column by ids", [=] {
         std::vector<int> v{5};
         return g->update_edge_property("e", "w", {edge_id_basic{0, 1, 0}}, v);
       }},
      {"edge column of a type", [=] {
         std::vector<int> v{5, 6, 7};
         return g->update_edge_property("e", "w", v);
       }},
      {"set_node_tag", [=] { return g->set_node_tag(3, {0, 1}); }},
      {"remove_node_tag", [=] { return g->remove_node_tag({3}); }},
      {"remove_node_tag_with_specific", [=] { return g->remove_node_tag_with_specific({{0, {3}}}); }},
      {"load_adj_table", [=] { return g->load_adj_table(); }},
      {"unload_adj_table", [=] { return g->unload_adj_table(); }},
      {"rebuild_adj_table", [=] { return g->rebuild_adj_table(); }},
      {"create_snapshot (next version)", [=] { return g->create_snapshot(7); }},
      {"create_snapshot (current version)", [=] { return g->create_snapshot(1); }},
      {"restore_from_snapshot", [=] { return g->restore_from_snapshot(nullptr); }},
      {"restore_from_storage",
       [=] {
         graph_schema_s s = schema_of(kOne);
         return g->restore_from_storage(s);
       }},
      {"import_node_from_data",
       [=] {
         iconf_node_item_s item;
         item.type = "v";
         item.props = {{0, "k"}};
         item.max_column = 0;
         std::vector<std::vector<std::string>> rows{{"200"}};
         return im->import_node_from_data(item, rows);
       }},
      {"import_edge_from_data",
       [=] {
         iconf_edge_item_s item;
         item.type = "e";
         item.start_node = {"v", {{0, "k"}}};
         item.end_node = {"v", {{1, "k"}}};
         item.max_column = 1;
         std::vector<std::vector<std::string>> rows{{"0", "1"}};
         return im->import_edge_from_data(item, rows);
       }},
      {"import_node_from_file", [=] { return im->import_node_from_file("v", node_csv); }},
      {"import_edge_from_file", [=] { return im->import_edge_from_file("e", edge_csv); }},
      {"import_from_empty", [=] { return im->import_from_empty(iconf_file_s{}); }},
      {"fill_slots", [=] { return im->fill_slots(); }},
  };
}

TEST(StaleHolder, EveryWriteAndSnapshotOfAReplacedGraphAnswers8AndTouchesNothing) {
  for (successor how : {successor::reloaded_after_forced_close, successor::recreated_after_delete}) {
    SCOPED_TRACE(name_of(how));
    catalogue_env env;
    env.dir.write("nodes.csv", "k:int64\n300\n");
    env.dir.write("edges.csv", ":START_ID(v.k),:END_ID(v.k)\n0,1\n");
    stale_pair p = make_stale(env, how);
    const graph_picture before = picture(p.fresh);
    const graph_picture old_before = picture(p.old, false);
    uint64_t version = 0;
    ASSERT_EQ(env.dbm->get_graph_version("one", version), S_OK);

    for (const auto& [what, call] : writes(p.old, env.dir.root()))
      EXPECT_EQ(thrown_status(call), S_DATABASE_NOT_LOADED) << what;

    expect_same(picture(p.fresh), before);
    expect_same(picture(p.old, false), old_before);  // the holder's own tables stay as they were
    uint64_t now = 0;
    ASSERT_EQ(env.dbm->get_graph_version("one", now), S_OK);
    EXPECT_EQ(now, version) << "no image was written for the old graph";
    // What a later load finds is the catalogue's graph, not the holder's.
    p = {};
    env.restart();
    ASSERT_EQ(env.dbm->load_graph("one", true, false), S_OK);
    expect_same(picture(env.dbm->get_graph_v2("one", false)), before);
  }
}

TEST(StaleHolder, ReadsOfAReplacedGraphAnswer8AndLeaveTheirOutputs) {
  for (successor how : {successor::reloaded_after_forced_close, successor::recreated_after_delete}) {
    SCOPED_TRACE(name_of(how));
    catalogue_env env;
    stale_pair p = make_stale(env, how);
    const gdi_ptr& g = p.old;
    const prop_row mark{{"untouched", "yes"}};
    std::vector<std::string> strings{"untouched"};
    std::vector<uint32_t> u32{42};
    std::vector<uint64_t> u64{42};
    std::vector<edge_id> edges{edge_id{9, 9, 9, 9}};
    std::vector<long long> i64{42};
    size_t n = 42;
    prop_row row = mark;
    std::string type = "untouched";
    graph_schema_s schema;
    entity_schema_s type_schema;
    type_schema.type = "untouched";
    uint32_t id = 42;
    memdb::one_hop_str_map one_hop;
    const std::vector<std::pair<std::string, std::function<STATUS_ENUM()>>> reads = {
        {"get_all_node_size", [&] { return g->get_all_node_size(n); }},
        {"get_node_size", [&] { return g->get_node_size("v", n); }},
        {"get_all_edge_size", [&] { return g->get_all_edge_size(n); }},
        {"get_node_s by id", [&] { return g->get_node_s(0, type, row); }},
        {"get_node_s values", [&] { return g->get_node_s(0, strings); }},
        {"get_node_s by key", [&] { return g->get_node_s("v", {{"k", "0"}}, id, row); }},
        {"get_edge_s", [&] {
           edge_id_basic k{0, 1, 0};
           return g->get_edge_s(0, k, strings);
         }},
        {"get_all_node_id", [&] { return g->get_all_node_id(u32); }},
        {"get_all_edge_id", [&] { return g->get_all_edge_id(edges); }},
        {"get_node_id_by_index", [&] { return g->get_node_id_by_index("v", "k", "0", u32, false); }},
        {"get_node_id_by_prop", [&] { return g->get_node_id_by_prop("v", "s", "t", u32, false); }},
        {"get_node_degree_batch", [&] { return g->get_node_degree_batch(0, 2, SearchBoth, u64); }},
        {"node column", [&] { return g->get_node_i({0, 1}, -1ll, i64, false, nullptr); }},
        {"edge column", [&] { return g->get_edge_i(0, -1ll, i64, false, nullptr); }},
        {"get_graph_schema", [&] { return g->get_graph_schema(schema, false); }},
        {"get_node_schema", [&] { return g->get_node_schema("v", type_schema, false); }},
        {"get_all_node_type", [&] { return g->get_all_node_type(strings); }},
        {"query_one_neighbour", [&] { return g->query_one_neighbour(0, SearchBoth, one_hop, nullptr, nullptr); }},
    };
    for (const auto& [what, call] : reads) EXPECT_EQ(thrown_status(call), S_DATABASE_NOT_LOADED) << what;
    EXPECT_EQ(n, 42u);
    EXPECT_EQ(row, mark);
    EXPECT_EQ(type, "untouched");
    EXPECT_EQ(strings, std::vector<std::string>{"untouched"});
    EXPECT_EQ(u32, std::vector<uint32_t>{42});
    EXPECT_EQ(u64, std::vector<uint64_t>{42});
    EXPECT_EQ(i64, std::vector<long long>{42});
    EXPECT_EQ(edges.size(), 1u);
    EXPECT_TRUE(schema.node_schema.empty());
    EXPECT_EQ(type_schema.type, "untouched");
    EXPECT_TRUE(one_hop.empty());
    // Reads without a status answer "nothing there".
    EXPECT_EQ(g->get_node_id_size(), 0u);
    EXPECT_EQ(g->get_node_type_i(0), EMPTY_TYPE);
    edge_id e{0, 1, 0, 0};
    EXPECT_FALSE(g->edge_is_exist(e));
    EXPECT_EQ(g->get_node_prop_i(0, Int64, 0), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(g->get_edge_prop_i(0, 0, 1, 0, Int32, 0), std::numeric_limits<int64_t>::max());
    // The catalogue's graph answers as usual.
    EXPECT_EQ(p.fresh->get_node_id_size(), how == successor::recreated_after_delete ? 2u : 4u);
    EXPECT_EQ(p.fresh->get_all_node_size(n), S_OK);
  }
}

// The same after the catalogue itself is released: the old graph's store object is closed for good.
TEST(StaleHolder, ReleasedCatalogueLeavesHoldersNotLoaded) {
  catalogue_env env;
  gdi_ptr held = chain(env, 3);
  env.restart();
  size_t n = 0;
  EXPECT_EQ(held->get_all_node_size(n), S_DATABASE_NOT_LOADED);
  EXPECT_EQ(held->create_snapshot(2), S_DATABASE_NOT_LOADED);
  ASSERT_EQ(env.dbm->load_graph("one", true, false), S_OK);
  gdi_ptr fresh = env.dbm->get_graph_v2("one", false);
  ASSERT_EQ(fresh->get_all_node_size(n), S_OK);
  EXPECT_EQ(n, 3u);
}

// In real processes: a child keeps the old graph across a delete and a re-creation of its name and
// tries to snapshot it; a later process loads the graph and must find the re-created one. The child
// is this test binary run again with the data directory in the environment.
constexpr const char* kChildDir = "VORN_STALE_HOLDER_DIR";

int run_child(const std::string& data_dir) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter =
      std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv(kChildDir, data_dir.c_str(), 1);
    ::execl("/proc/self/exe", "/proc/self/exe", filter.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(StaleHolder, StaleSnapshotNeverReachesTheRecreatedGraphOfALaterProcess) {
  if (const char* dir = std::getenv(kChildDir)) {
    // Child: the holder's side.
    db_manager dbm;
    ASSERT_TRUE(dbm.init(make_conf(dir), storage::RW));
    graph_schema_s s = schema_of(kOne);
    ASSERT_EQ(dbm.create_graph(s), S_OK);
    gdi_ptr old = dbm.get_graph_v2("one", false);
    for (int i = 0; i < 5; ++i) add_node(old, "v", {{"k", std::to_string(i)}});
    ASSERT_EQ(old->create_snapshot(1), S_OK);
    ASSERT_EQ(dbm.delete_graph("one", true), S_OK);
    graph_schema_s again = schema_of(kOne);
    ASSERT_EQ(dbm.create_graph(again), S_OK);
    gdi_ptr fresh = dbm.get_graph_v2("one", false);
    add_node(fresh, "v", {{"k", "77"}});
    ASSERT_EQ(fresh->create_snapshot(1), S_OK);
    EXPECT_EQ(old->create_snapshot(2), S_DATABASE_NOT_LOADED);
    EXPECT_EQ(old->create_snapshot(1), S_DATABASE_NOT_LOADED);
    fresh.reset();
    old.reset();
    dbm.release();
    return;
  }
  temp_dir dir;
  const std::string data = (dir.root() / "data").string();
  EXPECT_EQ(run_child(data), 0) << "the holder's process failed";
  db_manager dbm;
  ASSERT_TRUE(dbm.init(make_conf(data), storage::RW));
  ASSERT_EQ(dbm.load_graph("one", true, false), S_OK);
  gdi_ptr g = dbm.get_graph_v2("one", false);
  size_t n = 0;
  ASSERT_EQ(g->get_all_node_size(n), S_OK);
  EXPECT_EQ(n, 1u);
  std::vector<uint32_t> ids;
  ASSERT_EQ(g->get_node_id_by_index("v", "k", "77", ids, false), S_OK);
  EXPECT_EQ(ids.size(), 1u);
  dbm.release();
}

}  // namespace
}  // namespace vorn::test::stale_holder_test
