// The graph's import entry points: the writability check before anything is recorded, the
// import-status record of every guarded import (success, refusal, thrown failure), standard
// exceptions turned into 63, the header split at commas whatever the data separator, data files
// that are not regular files, and the maintained counts an import drops.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <functional>
#include <optional>
#include <stdexcept>

#include "bedrock/log.h"
#include "bedrock/records/iconf.h"
#include "graph/inmem-db/src/v2/store/catalogue_link.h"
#include "graph/inmem-db/src/v2/store/graph_db_conf.h"
#include "tests/graph/inmem-db/v2/import/import_fixture.h"
#include "tests/support/packed_field.h"
#include "graph/inmem-db/src/v2/graph_result_types.h"

namespace vorn::graph::memdb::v2::testing::entry_points_test {
namespace {

using vorn::test::field;

class entry_points : public import_test {
 protected:
  void SetUp() override {
    import_test::SetUp();
    create_person_and_knows();
    people_ = write("people.csv", "pid,name\n1,Ann\n2,Bob\n");
    knows_ = write("knows.csv", "pid:START_ID(person),pid:END_ID(person),w\n1,2,0.5\n");
  }
  void TearDown() override {
    install_catalogue_link(catalogue_link{});
    import_test::TearDown();
  }

  // The last-import record, or nothing when none was written.
  std::optional<db_import_status> last_import() {
    db_import_status r;
    if (graph_db_conf::get_last_import_status(r, *store_) != S_OK) return std::nullopt;
    return r;
  }
  static iconf_node_item_s node_item(const std::string& type) {
    iconf_node_item_s item;
    item.type = type;
    item.props = {{0, "pid"}, {1, "name"}};
    item.max_column = 1;
    return item;
  }
  static iconf_edge_item_s edge_item(const std::string& type, const std::string& start, const std::string& end) {
    iconf_edge_item_s item;
    item.type = type;
    item.props = {{2, "w"}};
    item.start_node = {start, {{0, "pid"}}};
    item.end_node = {end, {{1, "pid"}}};
    item.max_column = 2;
    return item;
  }
  template <class C>
  static iconf_file_item_s<C> file_item(const std::string& path, const std::string& kind, C conf) {
    iconf_file_item_s<C> item;
    item.path = path;
    item.file_type = kind;
    item.conf = std::move(conf);
    return item;
  }

  std::string people_, knows_;
};

TEST_F(entry_points, ReadOnlyGraphRefusesEveryImportBeforeRecordingIt) {
  graph_info_s info;
  info.db_name = "g";
  info.read_only = true;
  info.node_slot_type = NODE_SLOT;
  info.edge_slot_type = EDGE_SLOT;
  graph_db ro(info, *store_, nullptr);
  std::vector<std::vector<std::string>> rows = {{"3", "Cid"}};
  const std::vector<std::pair<const char*, std::function<STATUS_ENUM()>>> calls = {
      {"node file by name", [&] { return ro.import_node_from_file("person", people_); }},
      {"node file item", [&] { return ro.import_node_from_file(file_item(people_, "csv", node_item("person"))); }},
      {"node rows", [&] { return ro.import_node_from_data(node_item("person"), rows); }},
      {"edge file by name", [&] { return ro.import_edge_from_file("knows", knows_); }},
      {"edge file item",
       [&] { return ro.import_edge_from_file(file_item(knows_, "csv", edge_item("knows", "person", "person"))); }},
      {"edge rows", [&] { return ro.import_edge_from_data(edge_item("knows", "person", "person"), rows); }},
      {"whole configuration", [&] { return ro.import_from_empty(iconf_file_s{}); }},
  };
  for (const auto& [name, call] : calls) {
    SCOPED_TRACE(name);
    try {
      (void)call();
      ADD_FAILURE() << "no error";
    } catch (const vorn_exception& e) {
      EXPECT_EQ(e.status(), S_NOT_WRITABLE);
    }
    EXPECT_FALSE(last_import().has_value()) << "nothing recorded";
  }
  EXPECT_TRUE(store_->is_node_type_empty("person"));
}

// Each refusal is thrown with its status and a text naming what was refused, and recorded as the
// import's end.
TEST_F(entry_points, RefusalsAreRecordedAndThrownOn) {
  entity_schema_s none;
  const STATUS_ENUM unknown = store_->get_node_schema("robot", none);
  ASSERT_NE(unknown, S_OK);
  const std::string dir = (dir_.root() / "a_directory").string();
  std::filesystem::create_directories(dir);
  const std::string fifo = (dir_.root() / "a_pipe").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::vector<std::vector<std::string>> rows = {{"3", "Cid"}};
  struct tc {
    const char* name;
    std::function<STATUS_ENUM()> call;
    STATUS_ENUM status;
    std::string text;
  };
  const std::vector<tc> cases = {
      {"unknown node type in rows", [&] { return graph().import_node_from_data(node_item("robot"), rows); }, unknown,
       "node type not exist."},
      {"unknown node type in a file", [&] { return graph().import_node_from_file("robot", people_); }, unknown,
       "node type not exist."},
      {"unknown edge type", [&] { return graph().import_edge_from_data(edge_item("likes", "person", "person"), rows); },
       unknown, "edge type not exist."},
      {"unknown start type", [&] { return graph().import_edge_from_data(edge_item("knows", "robot", "person"), rows); },
       unknown, "start node not exist."},
      {"unknown end type", [&] { return graph().import_edge_from_data(edge_item("knows", "person", "robot"), rows); },
       unknown, "end node not exist."},
      {"unknown kind of node file",
       [&] { return graph().import_node_from_file(file_item(people_, "txt", node_item("person"))); }, S_UNSUPPORTED,
       "invalid file_type: txt"},
      {"a directory", [&] { return graph().import_node_from_file("person", dir); }, S_FILE_INACCESSIBLE,
       "invalid file path: " + dir},
      {"a pipe", [&] { return graph().import_edge_from_file("knows", fifo); }, S_FILE_INACCESSIBLE,
       "invalid file path: " + fifo},
      {"a missing file", [&] { return graph().import_node_from_file("person", dir + "/nope.csv"); },
       S_FILE_INACCESSIBLE, "nope.csv"},
      {"a missing file in an edge item",
       [&] { return graph().import_edge_from_file(file_item(dir + "/nope.csv", "csv", edge_item("knows", "person", "person"))); },
       S_FILE_INACCESSIBLE, "nope.csv"},
      {"a directory as a csv node item",
       [&] { return graph().import_node_from_file(file_item(dir, "csv", node_item("person"))); }, S_FILE_INACCESSIBLE,
       "node file inaccessible: " + dir},
      {"a directory as a csv edge item",
       [&] { return graph().import_edge_from_file(file_item(dir, "csv", edge_item("knows", "person", "person"))); },
       S_FILE_INACCESSIBLE, "edge file inaccessible: " + dir},
      {"a whole configuration naming an unknown node type",
       [&] {
         iconf_file_s conf;
         conf.nodes.push_back(file_item(people_, "csv", node_item("robot")));
         return graph().import_from_empty(conf);
       },
       S_INVALID_KEY, "invalid node type: robot"},
  };
  const graph_state before = state();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      (void)c.call();
      ADD_FAILURE() << "no error";
    } catch (const vorn_exception& e) {
      EXPECT_EQ(e.status(), c.status);
      EXPECT_NE(e.message().find(c.text), std::string::npos) << e.message();
    }
    auto rec = last_import();
    ASSERT_TRUE(rec.has_value());
    EXPECT_EQ(rec->is_finished, 1);
    EXPECT_EQ(field(rec->code), status_code(c.status));
    EXPECT_TRUE(state() == before);
  }
}

// The whole-configuration import is recorded like every other: running while it runs, then ended
// with its status, with the steps it committed listed.
TEST_F(entry_points, WholeConfigurationImportIsRecordedWithItsSteps) {
  iconf_file_s conf;
  conf.nodes.push_back(file_item(write("rows.csv", "1,Ann\n2,Bob\n3,Cid\n"), "csv", node_item("person")));
  ASSERT_EQ(graph().import_from_empty(conf), S_OK);
  auto rec = last_import();
  ASSERT_TRUE(rec.has_value());
  EXPECT_EQ(rec->is_finished, 1);
  EXPECT_EQ(field(rec->code), 0);
  EXPECT_GT(field(rec->start_time), 0);
  EXPECT_GE(field(rec->end_time), field(rec->start_time));
  std::string steps;
  ASSERT_EQ(graph_db_conf::get_import_steps(steps, *store_), S_OK);
  EXPECT_EQ(steps, "nodes person: 3\n");
  db_inner_status_s inner;
  ASSERT_EQ(graph_db_conf::get_inner_status(inner, *store_), S_OK);
  EXPECT_EQ(inner.has_non_replayable_logs, 1) << "no image holds the import yet";
}

TEST_F(entry_points, StandardExceptionsBecome63AndAreRecordedAsUnknown) {
  catalogue_link link;
  link.import_separator = [](const db_manager*) -> std::string { throw std::runtime_error("separator unavailable"); };
  install_catalogue_link(link);
  try {
    (void)graph().import_node_from_file("person", people_);
    ADD_FAILURE() << "no error";
  } catch (const vorn_exception& e) {
    EXPECT_EQ(e.status(), S_INTERNAL_SERVER_ERROR);
    EXPECT_EQ(e.message(), "un-captured exception: separator unavailable");
  }
  auto rec = last_import();
  ASSERT_TRUE(rec.has_value());
  EXPECT_EQ(rec->is_finished, 1);
  EXPECT_EQ(field(rec->code), status_code(S_UNKNOWN));
  EXPECT_TRUE(store_->is_node_type_empty("person"));
}

// The header line is split at commas; the configured separator splits the data rows.
TEST_F(entry_points, HeaderAtCommasDataAtTheConfiguredSeparator) {
  catalogue_link link;
  link.import_separator = [](const db_manager*) -> std::string { return ";"; };
  install_catalogue_link(link);
  ASSERT_EQ(graph().import_node_from_file("person", write("semi.csv", "pid,name\n7;Ann, the first\n8;Bob\n")), S_OK);
  EXPECT_EQ(node_values(id_of("person", "pid", "7"))[1], "Ann, the first");
  ASSERT_EQ(graph().import_edge_from_file("knows", write("semi_k.csv", "pid:START_ID(person),pid:END_ID(person),w\n8;7;1.5\n")),
            S_OK);
  EXPECT_EQ(records(true, id_of("person", "pid", "8")).size(), 1u);
}

// A successful import is recorded with code 0 and leaves the counts it changed to be recomputed.
TEST_F(entry_points, ImportsDropTheMaintainedCounts) {
  rel().all_node_size = 40;  // stale values an import must not leave behind
  rel().all_edge_size = 40;
  ASSERT_EQ(graph().import_node_from_file("person", people_), S_OK);
  ASSERT_EQ(graph().import_edge_from_file("knows", knows_), S_OK);
  size_t n = 0, m = 0;
  ASSERT_EQ(graph().get_all_node_size(n), S_OK);
  ASSERT_EQ(graph().get_all_edge_size(m), S_OK);
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(m, 1u);
  auto rec = last_import();
  ASSERT_TRUE(rec.has_value());
  EXPECT_EQ(rec->is_finished, 1);
  EXPECT_EQ(field(rec->code), 0);
  EXPECT_LE(field(rec->start_time), field(rec->end_time));
}

// Column numbers are bounded by the widest row the loader reads: a configuration naming column 2e9
// is refused with S_INVALID_PARAMETER (7) naming the column and the file, before anything is
// allocated for that many columns (no std::bad_alloc, no minutes of work), on every road.
TEST_F(entry_points, ColumnNumbersBeyondTheWidestRowAreRefused) {
  const int32_t columns[] = {65536, 50000000, 2000000000, INT32_MAX};
  for (const int32_t col : columns) {
    SCOPED_TRACE(col);
    iconf_node_item_s nodes = node_item("person");
    nodes.props[1].column = col;
    nodes.max_column = col;
    iconf_edge_item_s edges = edge_item("knows", "person", "person");
    edges.end_node.unique[0].column = col;
    edges.max_column = col;
    const std::string data = write("wide.csv", "1,Ann\n2,Bob\n");
    std::vector<std::vector<std::string>> rows = {{"3", "Cid"}};
    iconf_file_s whole;
    whole.nodes.push_back(file_item(data, "csv", nodes));
    struct tc {
      const char* name;
      std::function<STATUS_ENUM()> call;
      std::string text;
    };
    const std::string beyond = " is beyond the widest row read: columns are numbered from 0 to 65535";
    const std::vector<tc> cases = {
        {"node file item", [&] { return graph().import_node_from_file(file_item(data, "csv", nodes)); },
         "column " + std::to_string(col) + " (name) of " + data + beyond},
        {"node rows", [&] { return graph().import_node_from_data(nodes, rows); },
         "column " + std::to_string(col) + " (name) of the rows" + beyond},
        {"edge file item", [&] { return graph().import_edge_from_file(file_item(data, "csv", edges)); },
         "column " + std::to_string(col) + " (end_node.pid) of " + data + beyond},
        {"edge rows", [&] { return graph().import_edge_from_data(edges, rows); },
         "column " + std::to_string(col) + " (end_node.pid) of the rows" + beyond},
        {"whole configuration", [&] { return graph().import_from_empty(whole); },
         "column " + std::to_string(col) + " (name) of " + data + beyond},
    };
    const graph_state before = state();
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      try {
        (void)c.call();
        ADD_FAILURE() << "no error";
      } catch (const vorn_exception& e) {
        EXPECT_EQ(e.status(), S_INVALID_PARAMETER);
        EXPECT_EQ(e.message(), c.text);
      }
      EXPECT_TRUE(state() == before);
    }
  }
}

// A file without rows holds nothing to import, on the header road too: 0 and nothing changed, not
// a missing start node or a missing column.
TEST_F(entry_points, FilesWithoutRowsImportNothing) {
  const graph_state before = state();
  for (const std::string bytes : {"", "\n\r\n\n", "\xEF\xBB\xBF"}) {
    const std::string path = write("empty.csv", bytes);
    EXPECT_EQ(graph().import_node_from_file("person", path), S_OK);
    EXPECT_EQ(graph().import_edge_from_file("knows", path), S_OK);
    EXPECT_EQ(graph().import_node_from_file(file_item(path, "csv", node_item("person"))), S_OK);
    EXPECT_EQ(graph().import_edge_from_file(file_item(path, "csv", edge_item("knows", "person", "person"))), S_OK);
    EXPECT_TRUE(state() == before);
  }
}

// With a tab configured (written \t, as a configuration file holds it), a tab-separated file with
// its own tab-separated header imports on the header road; commas stay inside the values.
TEST_F(entry_points, TabSeparatedFilesWithTheirOwnHeader) {
  catalogue_link link;
  link.import_separator = [](const db_manager*) -> std::string { return "\\t"; };
  install_catalogue_link(link);
  ASSERT_EQ(graph().import_node_from_file("person", write("p.tsv", "pid\tname\n7\tAnn, the first\n8\tBob\n")), S_OK);
  EXPECT_EQ(node_values(id_of("person", "pid", "7"))[1], "Ann, the first");
  ASSERT_EQ(graph().import_edge_from_file("knows", write("k.tsv", "pid:START_ID(person)\tpid:END_ID(person)\tw\n8\t7\t1.5\n")),
            S_OK);
  auto out = records(true, id_of("person", "pid", "8"));
  ASSERT_EQ(out.size(), 1u);
  double w;
  std::memcpy(&w, out[0].slot.data(), 8);
  EXPECT_EQ(w, 1.5);
}

// Rows shorter than the columns read take defaults for the missing cells, and rows wider than the
// first row lose cells: the import goes on, and says so at warning level, naming the file.
TEST_F(entry_points, IrregularRowsAreImportedWithAWarning) {
  const std::string path = write("ragged.csv", "pid,name\n1,Ann\n2\n3,Cid,extra\n");
  auto records = log::capture([&] { ASSERT_EQ(graph().import_node_from_file("person", path), S_OK); });
  EXPECT_EQ(node_values(id_of("person", "pid", "2"))[1], "");
  std::vector<std::string> warnings;
  for (const auto& r : records)
    if (r.level == 1 && r.text.find(path) != std::string::npos) warnings.push_back(r.text);
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_NE(warnings[0].find("1 of 3 rows have fewer than the 2 cells read"), std::string::npos) << warnings[0];
  EXPECT_NE(warnings[1].find("1 of 3 rows have more cells than the first row (2)"), std::string::npos) << warnings[1];
}

// The whole-configuration road lets no standard exception out either: it becomes 63 with its text.
TEST_F(entry_points, WholeConfigurationTurnsStandardExceptionsInto63) {
  catalogue_link link;
  link.import_separator = [](const db_manager*) -> std::string { throw std::runtime_error("separator unavailable"); };
  install_catalogue_link(link);
  iconf_file_s conf;
  conf.nodes.push_back(file_item(people_, "csv", node_item("person")));
  try {
    (void)graph().import_from_empty(conf);
    ADD_FAILURE() << "no error";
  } catch (const vorn_exception& e) {
    EXPECT_EQ(e.status(), S_INTERNAL_SERVER_ERROR);
    EXPECT_EQ(e.message(), "un-captured exception: separator unavailable");
  }
  EXPECT_TRUE(store_->is_node_type_empty("person"));
}

TEST_F(entry_points, ProjectionIsUnsupportedAndSubgraphsNeedEqualSlotWidths) {
  storage::storage_interface2& other = mgr_->get_storage("other");
  graph_info_s info;
  info.db_name = "other";
  info.node_slot_type = 32;
  info.edge_slot_type = 16;
  std::shared_ptr<graph_data_interface2> source = std::make_shared<graph_db>(info, other, nullptr);
  EXPECT_EQ(graph().import_from_projection(source, other), S_UNSUPPORTED);
  tbb::concurrent_vector<edge_id> edges;
  tbb::concurrent_vector<uint32_t> nodes;
  try {
    (void)graph().import_from_subgraph(source, other, true, edges, nodes);
    ADD_FAILURE() << "no error";
  } catch (const vorn_exception& e) {
    EXPECT_EQ(e.status(), S_INTERNAL_SERVER_ERROR);
    EXPECT_EQ(e.message(), "graph structure mismatch, src<32, 16> -> dest<16, 8>.");
  }
}

}  // namespace
}  // namespace vorn::graph::memdb::v2::testing::entry_points_test
