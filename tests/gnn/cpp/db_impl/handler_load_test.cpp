// Loading graphs into the handler end to end in a temporary data directory: from a schema file and
// an import configuration, by name, by a registered address, by restore; the checks that run before
// a stored graph is replaced; closing, dropping and listing graphs.
#include <gtest/gtest.h>

#include <functional>

#include "graph/inmem-db/src/graph_registry.h"
#include "tests/gnn/cpp/db_impl/handler_fixture.h"

namespace vorn::test::handler_load_test {
namespace {

const std::string& config() { return handler_env::get().config(); }

bool has_record(const std::vector<log::record>& records, const std::string& text) {
  for (const auto& r : records)
    if (r.text.find(text) != std::string::npos) return true;
  return false;
}

std::vector<std::string> stored_names() {
  db_handler h;
  h.prepare_dbm(config().c_str());
  std::vector<std::string> names{"stale"};
  h.list_all_graph_names(names, false);
  return names;
}

bool contains(const std::vector<std::string>& v, const std::string& x) { return std::find(v.begin(), v.end(), x) != v.end(); }

TEST(HandlerLoad, FromFilesThenByNameAfterClose) {
  std::unique_ptr<shop> s;
  const auto records = log::capture([&] { s = std::make_unique<shop>("load_files"); });
  EXPECT_TRUE(has_record(records, "create graph database :load_files"));
  EXPECT_TRUE(has_record(records, "load database status : OK."));
  EXPECT_TRUE(has_record(records, "Cached edge number: 13"));
  EXPECT_TRUE(has_record(records, "Cached node type number: 2"));
  db_handler& h = s->h;
  EXPECT_EQ(h.get_graph_name(), "load_files");
  EXPECT_EQ(h.get_node_size("user"), 5u);
  EXPECT_EQ(h.get_node_size("item"), 3u);
  EXPECT_EQ(h.get_all_edge_size(), 13u);
  EXPECT_EQ(h.get_edge_size("buys"), 6u);
  uint64_t version = 0;
  ASSERT_EQ(memdb::db_manager::get_instance()->get_graph_version("load_files", version), S_OK);
  EXPECT_EQ(version, 1u) << "the first snapshot of an imported graph";

  h.close_database();
  EXPECT_FALSE(h.get_gdi());
  EXPECT_FALSE(h.has_catalogue());
  EXPECT_EQ(runtime_error_of([&] { h.get_node_size("user"); }), "Database not loaded.");

  // The name given with a schema file plays no part; by name, the stored graph comes back.
  db_handler again;
  again.load_database("load_files", config().c_str(), "", "", nullptr, "", 0, false, true);
  EXPECT_EQ(again.get_all_edge_size(), 13u);
  EXPECT_FALSE(again.get_edge_cache());
  ASSERT_TRUE(again.get_node_cache());
  EXPECT_EQ(again.get_node_cache()->ids_by_type.at(0).size(), 5u);

  EXPECT_EQ(runtime_error_of([&] {
              db_handler h2;
              h2.load_database("never_stored", config().c_str(), nullptr, nullptr, nullptr, nullptr, 0, true, true);
            }),
            "vorn_exception 2: load of graph \"never_stored\": no graph of that name is stored");
}

TEST(HandlerLoad, TheSchemaNamesTheGraphAndReplacesAStoredOne) {
  shop s("load_replace");
  const uint32_t u1 = s.node_id("user", 1);
  std::vector<int> age{99};
  s.h.update_node_int_property("user", "age", {u1}, age);
  auto load = [&](db_handler& h) {
    h.load_database("some_other_name", config().c_str(), nullptr, nullptr, s.schema.c_str(), s.import.c_str(), 0, true,
                    true);
  };
  // Another holder keeps the graph: it is not replaced under it.
  db_handler h;
  EXPECT_EQ(runtime_error_of([&] { load(h); }), "In use.");
  EXPECT_FALSE(h.get_gdi());
  std::vector<int> got;
  std::vector<uint32_t> one{u1};
  s.h.get_node_list_props_as_int_1darray("user", got, one, {"age"});
  EXPECT_EQ(got, std::vector<int>{99});

  s.h.close_database();
  const auto records = log::capture([&] { load(h); });
  EXPECT_EQ(h.get_graph_name(), "load_replace");
  EXPECT_TRUE(has_record(records, "replacing the stored graph load_replace"));
  h.get_node_list_props_as_int_1darray("user", got, one, {"age"});
  EXPECT_EQ(got, std::vector<int>{21}) << "a fresh import, not the updated graph";
  uint64_t version = 0;
  ASSERT_EQ(memdb::db_manager::get_instance()->get_graph_version("load_replace", version), S_OK);
  EXPECT_EQ(version, 1u);
}

TEST(HandlerLoad, InputsAreCheckedBeforeTheStoredGraphIsReplaced) {
  shop s("load_guard");
  const auto dir = handler_env::get().dir().root() / "files-load_guard";
  std::ifstream in(s.import);
  const std::string import_text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string missing_file = (dir / "missing.json").string();
  write_file(missing_file, replace_all(import_text, "knows.csv", "no_such.csv"));
  const std::string bad_kind = (dir / "kind.json").string();
  write_file(bad_kind, replace_all(import_text, R"("path": "items.csv", "type": "csv")",
                                   R"("path": "items.csv", "type": "xls")"));
  const std::string not_json = (dir / "broken.json").string();
  write_file(not_json, "{ not json");

  struct bad_load {
    const char* what;
    std::string schema, import, error;
  };
  // Each refusal names the file at fault.
  const std::string none = (dir / "none.json").string();
  const std::vector<bad_load> cases = {
      {"data file missing", s.schema, missing_file,
       "vorn_exception 19: import configuration: edge file inaccessible: " + (dir / "no_such.csv").string()},
      {"data file of an unknown kind", s.schema, bad_kind,
       "vorn_exception 7: import configuration: invalid file type: xls, node type: item"},
      {"import configuration not JSON", s.schema, not_json,
       "vorn_exception 20: import configuration " + not_json +
           " is not valid: not JSON: Line 1, Column 3: Missing '}' or object member name"},
      {"import configuration missing", s.schema, none,
       "vorn_exception 19: import configuration " + none + " cannot be read"},
      {"schema not JSON", not_json, s.import,
       "vorn_exception 7: schema file " + not_json + ": invalid file (JSON) format. (Line 1, Column 3: Missing '}' or "
       "object member name)"},
  };
  s.h.close_database();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    db_handler h;
    EXPECT_EQ(runtime_error_of([&] {
                h.load_database("", config().c_str(), nullptr, nullptr, c.schema.c_str(), c.import.c_str(), 0, true,
                                true);
              }),
              c.error);
    EXPECT_FALSE(h.get_gdi());
    // The stored graph is untouched.
    db_handler check;
    check.load_database("load_guard", config().c_str(), nullptr, nullptr, nullptr, nullptr, 0, false, false);
    EXPECT_EQ(check.get_all_edge_size(), 13u);
    check.close_database();
  }
}

TEST(HandlerLoad, ARegisteredGraphByAddress) {
  shop s("load_address");
  const gdi_ptr g = s.graph();
  const uint64_t address = memdb::register_graph(g);
  ASSERT_NE(address, 0u);
  db_handler h;
  const auto records = log::capture([&] {
    h.load_database("ignored", nullptr, nullptr, nullptr, s.schema.c_str(), s.import.c_str(), address, true, true);
  });
  EXPECT_EQ(h.get_gdi(), g) << "the registered graph itself, shared";
  EXPECT_FALSE(h.has_catalogue());
  EXPECT_EQ(h.get_graph_name(), "");
  EXPECT_EQ(h.get_node_size("user"), 5u);
  ASSERT_TRUE(h.get_edge_cache());
  EXPECT_EQ(h.get_edge_cache()->size(), 13u);
  EXPECT_TRUE(has_record(records, "db_handler load_database with gdi_ptr"));
  for (const auto& r : records) {
    EXPECT_EQ(r.text.find(std::to_string(address)), std::string::npos) << "address logged: " << r.text;
    char hex[32];
    std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(address));
    EXPECT_EQ(r.text.find(hex), std::string::npos) << "address logged: " << r.text;
  }
  // The handler keeps the graph alive even when the host lets go of it.
  EXPECT_TRUE(memdb::unregister_graph(g));
  EXPECT_EQ(h.get_all_edge_size(), 13u);
}

// Restore: from a local copy (an export of a graph of this catalogue) the handler gets the graph;
// a remote address whose server is not there fails without logging its credentials.
TEST(HandlerLoad, RestoreFromACopyAndNeverLogsCredentials) {
  const std::filesystem::path copy = handler_env::get().dir().root() / "restore-copy";
  {
    shop src("restore_src");
    ASSERT_EQ(memdb::db_manager::get_instance()->export_out_to("restore_src", copy), S_OK);
  }
  db_handler h;
  const std::string local = "file://" + copy.string();
  EXPECT_EQ(runtime_error_of([&] {
              h.load_database("restored", config().c_str(), local.c_str(), "", nullptr, nullptr, 0, true, true);
            }),
            "");
  EXPECT_EQ(h.get_graph_name(), "restored");
  EXPECT_EQ(h.get_all_edge_size(), 13u);
  EXPECT_EQ(h.get_node_size("user"), 5u);
  h.drop_database("restored", true);

  // Port 1 of the loopback: nothing listens, the pull cannot connect.
  db_handler remote;
  std::string error;
  const auto records = log::capture([&] {
    error = runtime_error_of([&] {
      remote.load_database("restored", config().c_str(), nullptr, "devivu://admin:s3cretpw@127.0.0.1:1:1/g", nullptr,
                           nullptr, 0, true, true);
    });
  });
  EXPECT_EQ(error.rfind("vorn_exception 1: restore of graph \"restored\" from devivu://***@127.0.0.1:1:1/g: the transfer "
                        "from 127.0.0.1 failed: ", 0),
            0u)
      << error;
  for (const auto& r : records) EXPECT_EQ(r.text.find("s3cretpw"), std::string::npos) << r.text;
  EXPECT_TRUE(has_record(records, "devivu://***@127.0.0.1"));
  EXPECT_EQ(runtime_error_of([&] {
              remote.load_database("restored", config().c_str(), "ftp://x/y", nullptr, nullptr, nullptr, 0, true, true);
            }),
            "vorn_exception 7: restore of graph \"restored\" from ftp://x/y: p_restore_file is no restore address: an "
            "address begins with file:// (a directory) or devivu:// (a server)");
  EXPECT_FALSE(remote.get_gdi());
  EXPECT_FALSE(contains(stored_names(), "restored"));
}

TEST(HandlerLoad, DropReleasesTheOwnGraphOrKeepsItWhenRefused) {
  shop s("drop_own");
  {
    db_handler other;
    other.load_database("drop_own", config().c_str(), nullptr, nullptr, nullptr, nullptr, 0, false, false);
    EXPECT_EQ(runtime_error_of([&] { s.h.drop_database("drop_own", false); }), "In use.");
    EXPECT_TRUE(s.h.get_gdi()) << "a refused drop leaves the handler its graph";
    EXPECT_TRUE(s.h.get_edge_cache());
    EXPECT_EQ(s.h.get_all_edge_size(), 13u);
  }
  s.h.drop_database("drop_own", false);
  EXPECT_FALSE(s.h.get_gdi());
  EXPECT_FALSE(s.h.get_edge_cache());
  EXPECT_FALSE(s.h.get_node_cache());
  EXPECT_FALSE(contains(stored_names(), "drop_own"));
  EXPECT_EQ(runtime_error_of([&] { s.h.drop_database("drop_own", false); }), "Database does not exist.")
      << "a drop that finds nothing to drop says so";
  shop holder("drop_holder");
  EXPECT_EQ(runtime_error_of([&] { holder.h.drop_database("no_such_graph", false); }), "Database does not exist.")
      << "a handler with a graph hears the catalogue's refusal";
  EXPECT_EQ(runtime_error_of([&] {
              std::vector<int> v{1};
              s.h.update_node_int_property("user", "age", {0}, v);
            }),
            "Database not loaded.")
      << "no write reaches the deleted storage";
}

// A host logging at warn level sees no record of a routine load, import, view build or close,
// except the notices whose level is fixed for hosts that read them.
TEST(HandlerLoad, RoutineRecordsStayBelowWarn) {
  shop s("log_levels");
  s.h.close_database();
  const auto records = log::capture([&] {
    db_handler h;
    h.load_database("log_levels", config().c_str(), nullptr, nullptr, s.schema.c_str(), s.import.c_str(), 0, true,
                    true);
    h.close_database();
  });
  struct row {
    const char* text;
    int level;
  };
  for (const row& r : std::vector<row>{{"replacing the stored graph log_levels", 0},
                                       {"adjacency view built: graph = log_levels", 0},
                                       {"has_non_replayable_logs -> true", 1},
                                       {"destroy<-~graph_db, graph: log_levels", 1}}) {
    int seen = 0;
    for (const auto& rec : records)
      if (rec.text.find(r.text) != std::string::npos) {
        ++seen;
        EXPECT_EQ(rec.level, r.level) << r.text;
      }
    EXPECT_GT(seen, 0) << r.text;
  }
}

// A graph that another handler closed (forced) is no longer the catalogue's: the handler that still
// holds it answers as after its own close, and its close touches the catalogue no more (the graph
// loaded again under that name stays active).
TEST(HandlerLoad, AGraphClosedElsewhereIsNoLongerLoaded) {
  shop s("closed_elsewhere");
  db_handler other;
  other.load_database("closed_elsewhere", config().c_str(), nullptr, nullptr, nullptr, nullptr, 0, false, false);
  other.close_database();
  std::vector<float> scores{7.0f};
  for (const auto& call : std::vector<std::function<void()>>{
           [&] { (void)s.h.get_node_size("user"); }, [&] { (void)s.h.get_all_edge_size(); },
           [&] { s.h.pagerank(scores, 0.85f, 5, 0.0f, 1.0f, false, "", ""); }, [&] { s.h.cache_data(true, true); }})
    EXPECT_EQ(runtime_error_of(call), "Database not loaded.");
  EXPECT_EQ(scores, std::vector<float>{7.0f});
  db_handler again;
  again.load_database("closed_elsewhere", config().c_str(), nullptr, nullptr, nullptr, nullptr, 0, false, false);
  s.h.close_database();
  EXPECT_EQ(runtime_error_of([&] { s.h.drop_database("closed_elsewhere", true); }).rfind("vorn_exception 71: ", 0), 0u)
      << "a closed handler has no catalogue to drop through";
  EXPECT_EQ(again.get_node_size("user"), 5u) << "the stale handler closed nothing of the new holder's";
  std::vector<std::string> active;
  again.list_all_graph_names(active, true);
  EXPECT_TRUE(contains(active, "closed_elsewhere"));
}

TEST(HandlerLoad, ListingAndClosing) {
  shop a("list_a");
  shop b("list_b");
  b.h.close_database();
  std::vector<std::string> active{"kept"};
  a.h.list_all_graph_names(active, true);
  EXPECT_EQ(active.front(), "kept") << "active names are appended";
  EXPECT_TRUE(contains(active, "list_a"));
  EXPECT_FALSE(contains(active, "list_b"));
  const auto stored = stored_names();
  EXPECT_FALSE(contains(stored, "stale")) << "stored names replace the list";
  EXPECT_TRUE(contains(stored, "list_a"));
  EXPECT_TRUE(contains(stored, "list_b"));

  // Closing a handler without a graph changes nothing, not even its catalogue.
  db_handler h;
  h.prepare_dbm(config().c_str());
  h.close_database();
  EXPECT_TRUE(h.has_catalogue());
  std::vector<std::string> names;
  EXPECT_NO_THROW(h.list_all_graph_names(names, false));

  // A configuration file that cannot be read passes the reader's exception through.
  db_handler bad;
  EXPECT_EQ(runtime_error_of([&] { bad.prepare_dbm("/nonexistent/vorn.conf"); }).rfind("vorn_exception 3", 0), 0u);
  EXPECT_FALSE(bad.has_catalogue());
}

TEST(HandlerLoad, ALoadDropsTheCachesOfTheGraphHeldBefore) {
  shop a("recache_a");
  shop b("recache_b");
  // a's handler takes b by name without caches: a's caches must not describe b.
  a.h.load_database("recache_b", config().c_str(), nullptr, nullptr, nullptr, nullptr, 0, false, false);
  EXPECT_EQ(a.h.get_graph_name(), "recache_b");
  EXPECT_FALSE(a.h.get_edge_cache());
  EXPECT_FALSE(a.h.get_node_cache());
  std::map<uint8_t, std::string> names;
  a.h.get_node_typeid_string_map(names);
  EXPECT_EQ(names, (std::map<uint8_t, std::string>{{0, "user"}, {1, "item"}}));
}

}  // namespace
}  // namespace vorn::test::handler_load_test
