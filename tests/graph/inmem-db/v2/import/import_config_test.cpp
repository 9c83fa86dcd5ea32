// A whole import configuration into a graph created from its schema, its refusals, and node
// imports from shapefiles.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "bedrock/prop_data.h"
#include "graph/inmem-db/src/v2/image/graph_db_loader.h"
#include "tests/graph/inmem-db/v2/import/import_fixture.h"
#include "tests/graph/inmem-db/v2/import/shp_fixture.h"

namespace vorn::graph::memdb::v2::testing::import_config_test {
namespace {

class config_import : public import_test {
 protected:
  void SetUp() override {
    import_test::SetUp();
    create_person_and_knows();
    // A key of two properties.
    ASSERT_EQ(store_->create_node_type("company", {prop("country", String), prop("code", Int32), prop("name", String)},
                                       {index("cc", INDEX_UNIQUE, {"country", "code"})}),
              S_OK);
    ASSERT_EQ(store_->create_edge_type("works_at", {prop("role", String)}, {}, false), S_OK);
    write("person_a.csv", "1,Ann\n2,Bob\n");
    write("person_b.csv", "\r\n3,Cid\r\n4,\"Dee, D.\"");
    write("company.csv", "DE,7,Acme\nFR,7,Bolt\n");
    write("knows_1.csv", "0.5,1,2\n1.5,2,3\n");
    write("knows_2.csv", "2.5,4,1\n");
    write("works_at.csv", "1,FR,7,boss\n4,DE,7,\n");
  }

  std::string node_item(const std::string& file, const std::string& type, const std::string& props,
                        const std::string& kind = "csv") {
    return R"({"path":")" + file + R"(","type":")" + kind + R"(","conf":{"type":")" + type + R"(","props":)" + props +
           "}}";
  }
  std::string knows_item(const std::string& file, const std::string& extra_props = "") {
    return R"({"path":")" + file + R"(","type":"csv","conf":{"type":"knows","props":[{"name":"w","column":0})" +
           extra_props +
           R"(],"start_node":{"type":"person","unique":[{"name":"pid","column":1}]},)"
           R"("end_node":{"type":"person","unique":[{"name":"pid","column":2}]}}})";
  }
  std::string works_item() {
    return R"({"path":"works_at.csv","type":"csv","conf":{"type":"works_at","props":[{"name":"role","column":3}],)"
           R"("start_node":{"type":"person","unique":[{"name":"pid","column":0}]},)"
           R"("end_node":{"type":"company","unique":[{"name":"code","column":2},{"name":"country","column":1}]}}})";
  }
  std::string people() {
    const std::string props = R"([{"name":"pid","column":0},{"name":"name","column":1}])";
    return node_item("person_a.csv", "person", props) + "," + node_item("person_b.csv", "person", props);
  }
  std::string companies() {
    return node_item("company.csv", "company",
                     R"([{"name":"country","column":0},{"name":"code","column":1},{"name":"name","column":2}])");
  }

  // Reads a configuration written next to the data files (paths relative to it).
  iconf_file_s load(const std::string& nodes, const std::string& edges) {
    const std::string path =
        write("import.json", R"({"db_name":"g","nodes":[)" + nodes + R"(],"edges":[)" + edges + "]}");
    iconf_file_s conf;
    EXPECT_EQ(graph_db_loader::load_iconf_from_file(path, conf, true), S_OK);
    return conf;
  }
};

TEST_F(config_import, WholeConfigurationFillsAnEmptyGraph) {
  iconf_file_s conf = load(people() + "," + companies(), knows_item("knows_1.csv") + "," + works_item() + "," +
                                                             knows_item("knows_2.csv"));
  ASSERT_EQ(graph().import_from_empty(conf), S_OK);

  // Node types in name order (company before person), files of one type in configuration order.
  uint32_t acme = NO_NODE_ID, bolt = NO_NODE_ID;
  ASSERT_EQ(store_->get_node_id_by_unique_index("company", index("cc", INDEX_UNIQUE, {"country", "code"}), {"DE", "7"},
                                                acme),
            S_OK);
  ASSERT_EQ(store_->get_node_id_by_unique_index("company", index("cc", INDEX_UNIQUE, {"country", "code"}), {"FR", "7"},
                                                bolt),
            S_OK);
  EXPECT_EQ(acme, 0u);
  EXPECT_EQ(bolt, 1u);
  for (int pid = 1; pid <= 4; ++pid) EXPECT_EQ(id_of("person", "pid", std::to_string(pid)), uint32_t(1 + pid));
  EXPECT_EQ(node_values(id_of("person", "pid", "4"))[1], "Dee, D.");
  EXPECT_EQ(rel().all_node_i.size(), 6u);
  EXPECT_EQ(rel().rel_table.size(), 6u);
  EXPECT_EQ(rel().adj_table->size(), 6u);

  // Edges of both knows files, and works_at found through the two-part company key.
  const uint32_t p1 = id_of("person", "pid", "1"), p2 = id_of("person", "pid", "2"), p4 = id_of("person", "pid", "4");
  auto out1 = records(true, p1);
  ASSERT_EQ(out1.size(), 2u);
  EXPECT_EQ(out1[0].type, edge_type("knows"));
  EXPECT_EQ(out1[0].other, p2 | NODE_ID_FLAG);
  double w;
  std::memcpy(&w, out1[0].slot.data(), 8);
  EXPECT_EQ(w, 0.5);
  EXPECT_EQ(out1[1].type, edge_type("works_at"));
  EXPECT_EQ(out1[1].other, bolt | NODE_ID_FLAG);
  auto in1 = records(false, p1);
  ASSERT_EQ(in1.size(), 1u);
  EXPECT_EQ(in1[0].other, p4);
  EXPECT_EQ(records(false, acme).size(), 1u);
}

// Faults found before anything is written: a status naming the fault, and an untouched graph.
TEST_F(config_import, CheckRefusesBadConfigurations) {
  struct tc {
    const char* name;
    std::string nodes, edges;
    STATUS_ENUM status;
    std::string text;
  };
  const std::string props = R"([{"name":"pid","column":0},{"name":"name","column":1}])";
  const std::vector<tc> cases = {
      {"file type", node_item("person_a.csv", "person", props, "txt"), "", S_INVALID_PARAMETER,
       "invalid file type: txt, node type: person"},
      {"missing file", node_item("nope.csv", "person", props), "", S_FILE_INACCESSIBLE, "node file inaccessible: "},
      {"a directory as a delimited file", node_item(".", "person", props), "", S_FILE_INACCESSIBLE,
       "node file inaccessible: "},
      // Shapefiles are imported one node type at a time, never by the whole-configuration import:
      // refused before anything is read, in any letter case, whatever the path looks like.
      {"a shapefile item", node_item(".", "person", props, "shp"), "", S_INVALID_PARAMETER,
       "a shapefile ( in "},
      {"a shapefile item naming the call", node_item("nope/", "person", props, "Shp"), "", S_INVALID_PARAMETER,
       "is imported into a node type with import_node_from_file"},
      {"a shapefile as an edge file", people(),
       R"({"path":"knows_1.csv","type":"shp","conf":{"type":"knows","props":[],)"
       R"("start_node":{"type":"person","unique":[{"name":"pid","column":0}]},)"
       R"("end_node":{"type":"person","unique":[{"name":"pid","column":1}]}}})",
       S_INVALID_PARAMETER, "invalid file type: shp, edge type: knows: edges are read from delimited files"},
      {"unknown node type", node_item("person_a.csv", "robot", props), "", S_INVALID_KEY, "invalid node type: robot"},
      {"unknown node column", node_item("person_a.csv", "person", R"([{"name":"pid","column":0},{"name":"x","column":1}])"),
       "", S_INVALID_PARAMETER, "invalid (or missing) column for property: name"},
      {"unknown edge property", people(), knows_item("knows_1.csv", R"(,{"name":"colour","column":3})"), S_UNSUPPORTED,
       "invalid property: colour, edge type: knows"},
      {"key that is no unique index", people(),
       R"({"path":"knows_1.csv","type":"csv","conf":{"type":"knows","props":[{"name":"w","column":0}],)"
       R"("start_node":{"type":"person","unique":[{"name":"name","column":1}]},)"
       R"("end_node":{"type":"person","unique":[{"name":"pid","column":2}]}}})",
       S_NEED_UNIQUE_INDEX, "invalid unique for node(person) on edge(knows): unique_props = [name]"},
      // Columns the rows do not have would import every value as its default: refused up front,
      // edge files included (before any node is written).
      {"a node column the rows lack", node_item("person_a.csv", "person", R"([{"name":"pid","column":0},{"name":"name","column":9}])"),
       "", S_INVALID_PARAMETER, "column 9 (name) is not in the rows of "},
      {"an edge column the rows lack", people(),
       R"({"path":"knows_1.csv","type":"csv","conf":{"type":"knows","props":[{"name":"w","column":0}],)"
       R"("start_node":{"type":"person","unique":[{"name":"pid","column":1}]},)"
       R"("end_node":{"type":"person","unique":[{"name":"pid","column":5}]}}})",
       S_INVALID_PARAMETER, "column 5 (end_node.pid) is not in the rows of "},
      {"a column beyond the widest row", node_item("person_a.csv", "person", R"([{"name":"pid","column":0},{"name":"name","column":2000000000}])"),
       "", S_INVALID_PARAMETER, "column 2000000000 (name) of "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    iconf_file_s conf = load(c.nodes, c.edges);
    const graph_state before = state();
    try {
      STATUS_ENUM s = graph().import_from_empty(conf);
      ADD_FAILURE() << "returned " << s;
    } catch (const vorn_exception& e) {
      EXPECT_EQ(e.status(), c.status);
      EXPECT_NE(e.message().find(c.text), std::string::npos) << e.message();
    }
    EXPECT_TRUE(state() == before);
    EXPECT_TRUE(store_->is_node_type_empty("person"));
  }
  // A type that already holds nodes is no empty graph.
  uint32_t id = 0;
  ASSERT_EQ(store_->add_node("person", {"9", "x"}, id), S_OK);
  try {
    (void)graph().import_from_empty(load(people(), ""));
    ADD_FAILURE() << "no error";
  } catch (const vorn_exception& e) {
    EXPECT_EQ(e.status(), S_ALREADY_EXIST);
    EXPECT_EQ(e.message(), "node(person) is not empty.");
  }
}

// Faults met while the rows stream, and an edge file whose endpoint type has no node file.
class config_rows : public config_import,
                    public ::testing::WithParamInterface<int> {};

TEST_P(config_rows, Faults) {
  const std::string dup = write("dup.csv", "1,a\n2,b\n1,c\n");
  write("dup_a.csv", "1,a\n2,b\n3,c\n");
  const std::string dup_b = write("dup_b.csv", "4,d\n3,e\n2,f\n");  // row 1 repeats a's row 2, row 2 a's row 1
  const std::string dup_many = write("dup_many.csv", "7,a\n\n8,b\n8,c\n7,d\n8,e\n");  // line 4 repeats a key first
  const std::string dangling = write("dangling.csv", "0.5,1,2\n0.5,2,9\n");
  const std::string bad_value = write("bad_value.csv", "1,a\n2147483648x,b\n");
  const std::string bad_key = write("bad_key.csv", "0.5,1,2\n0.5,two,1\n");
  const std::string empty_key = write("empty_key.csv", "1,a\n,20\n");
  const std::string empty_end = write("empty_end.csv", "0.5,1,2\n0.5,1,\n");
  const std::string short_row = write("short_row.csv", "0.5,1,2\n0.5\n");
  const std::string blank_key = write("blank_key.csv", "1,a\n\t,b\n");
  const std::string blank_start = write("blank_start.csv", "0.5,1,2\n0.5,  ,2\n");
  // Line 2's value is refused when the row is staged, line 3's end node is missing: line 2 is named.
  const std::string bad_then_dangling = write("bad_then_dangling.csv", "0.5,1,2\nx,1,2\n0.5,2,9\n");
  // A latin-1 name: no UTF-8, so no text a reader could be given.
  const std::string latin1 = write("latin1.csv", "1,Ann\n2,Caf\xe9\n3,Cid\n");
  const std::string props = R"([{"name":"pid","column":0},{"name":"name","column":1}])";
  struct tc {
    std::string nodes, edges;
    STATUS_ENUM status;
    std::string text;  // empty: returned, not thrown
  };
  // A fault names the file, the line an editor shows, the column with its value, and the reason;
  // the same fault has the same status as on the header road.
  const tc cases[] = {
      {node_item("dup.csv", "person", props), "", S_CONSTRAINT_VERIFICATION_FAILED,
       "import node(person) failed: line 3 of " + dup +
           ", column 0 (pid) = \"1\": duplicate key of the unique index pk: an earlier row holds the same key"},
      {node_item("dup_a.csv", "person", props) + "," + node_item("dup_b.csv", "person", props), "",
       S_CONSTRAINT_VERIFICATION_FAILED, "import node(person) failed: line 2 of " + dup_b + ", column 0 (pid) = \"3\""},
      {node_item("dup_many.csv", "person", props), "", S_CONSTRAINT_VERIFICATION_FAILED,
       "import node(person) failed: line 4 of " + dup_many + ", column 0 (pid) = \"8\""},
      {people(), knows_item("dangling.csv"), S_NODE_NOT_EXIST,
       "import edge(knows) failed: line 2 of " + dangling +
           ", column 2 (end_node.pid) = \"9\": missing end_node: no person node has this key"},
      {companies(), knows_item("knows_1.csv"), S_INTERNAL_SERVER_ERROR, ""},
      {node_item("bad_value.csv", "person", props), "", S_INVALID_PARAMETER,
       "import node(person) failed: line 2 of " + bad_value + ", column 0 (pid) = \"2147483648x\": not an integer"},
      {people(), knows_item("bad_key.csv"), S_INVALID_PARAMETER,
       "import edge(knows) failed: line 2 of " + bad_key +
           ", column 1 (start_node.pid) = \"two\": start_node.pid \"two\" is not an integer"},
      // Key cells left empty, or beyond a short row's end, take no default.
      {node_item("empty_key.csv", "person", props), "", S_INVALID_PARAMETER,
       "import node(person) failed: line 2 of " + empty_key + ", column 0 (pid) = \"\": empty key"},
      {people(), knows_item("empty_end.csv"), S_INVALID_PARAMETER,
       "import edge(knows) failed: line 2 of " + empty_end + ", column 2 (end_node.pid) = \"\": empty end_node key"},
      {people(), knows_item("short_row.csv"), S_INVALID_PARAMETER,
       "import edge(knows) failed: line 2 of " + short_row + ", column 1 (start_node.pid) = \"\": empty start_node key"},
      // Blanks in a number key would read as no value: the key would be the default.
      {node_item("blank_key.csv", "person", props), "", S_INVALID_PARAMETER,
       "import node(person) failed: line 2 of " + blank_key + ", column 0 (pid) = \"\t\": empty key"},
      {people(), knows_item("blank_start.csv"), S_INVALID_PARAMETER,
       "import edge(knows) failed: line 2 of " + blank_start + ", column 1 (start_node.pid) = \"  \": empty start_node key"},
      {people(), knows_item("bad_then_dangling.csv"), S_INVALID_PARAMETER,
       "import edge(knows) failed: line 2 of " + bad_then_dangling + ", column 0 (w) = \"x\""},
      {node_item("latin1.csv", "person", props), "", S_INVALID_PARAMETER,
       "import node(person) failed: line 2 of " + latin1 +
           ", column 1 (name) = \"Caf\\xe9\": not UTF-8 text (an invalid byte sequence at byte 3)"},
  };
  const tc& c = cases[GetParam()];
  try {
    EXPECT_EQ(graph().import_from_empty(load(c.nodes, c.edges)), c.status);
    EXPECT_TRUE(c.text.empty()) << "returned instead of thrown";
  } catch (const vorn_exception& e) {
    EXPECT_EQ(e.status(), c.status);
    EXPECT_EQ(e.message().substr(0, c.text.size()), c.text) << e.message();
  }
}
INSTANTIATE_TEST_SUITE_P(Import, config_rows, ::testing::Range(0, 14));

// Node and edge type ids need not be dense: a type whose id lies beyond the number of types (its
// neighbours dropped) is imported like any other; the per-type tables cover every possible id.
TEST_F(config_import, TypeIdsBeyondTheNumberOfTypes) {
  for (int i = 0; i < 6; ++i) {
    ASSERT_EQ(store_->create_node_type("pad" + std::to_string(i), {prop("x", Int32)}, {}), S_OK);
    ASSERT_EQ(store_->create_edge_type("epad" + std::to_string(i), {}, {}, false), S_OK);
  }
  ASSERT_EQ(store_->create_node_type("late", {prop("k", Int32, 0)}, {index("lk", INDEX_UNIQUE, {"k"})}), S_OK);
  ASSERT_EQ(store_->create_edge_type("link", {}, {}, false), S_OK);
  for (int i = 0; i < 6; ++i) {
    ASSERT_EQ(store_->drop_node_type("pad" + std::to_string(i), {}, {}), S_OK);
    ASSERT_EQ(store_->drop_edge_type("epad" + std::to_string(i)), S_OK);
  }
  const uint8_t late = node_type("late"), link = edge_type("link");
  ASSERT_GE(late, 3) << "more than the three node types left";
  ASSERT_GE(link, 3);
  write("late.csv", "10\n20\n30\n");
  write("link.csv", "10,20\n20,30\n");
  iconf_file_s conf = load(node_item("late.csv", "late", R"([{"name":"k","column":0}])"),
                           R"({"path":"link.csv","type":"csv","conf":{"type":"link","props":[],)"
                           R"("start_node":{"type":"late","unique":[{"name":"k","column":0}]},)"
                           R"("end_node":{"type":"late","unique":[{"name":"k","column":1}]}}})");
  ASSERT_EQ(graph().import_from_empty(conf), S_OK);
  const uint32_t a = id_of("late", "k", "10"), b = id_of("late", "k", "20");
  EXPECT_EQ(rel().node_record(a)[0], late);
  auto out = records(true, a);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].type, link);
  EXPECT_EQ(out[0].other, b | NODE_ID_FLAG);
}

// Two edge files that key one node type by different unique indexes: only one index can serve the
// lookups, so the configuration is refused with a status, never with 0 "OK.".
TEST_F(config_import, DifferentUniqueIndexesForOneNodeTypeAreRefused) {
  ASSERT_EQ(store_->create_node_index("person", index("nk", INDEX_UNIQUE, {"name"})), S_OK);
  write("knows_by_name.csv", "0.5,Ann,Bob\n");
  const std::string by_name =
      R"({"path":"knows_by_name.csv","type":"csv","conf":{"type":"knows","props":[{"name":"w","column":0}],)"
      R"("start_node":{"type":"person","unique":[{"name":"name","column":1}]},)"
      R"("end_node":{"type":"person","unique":[{"name":"name","column":2}]}}})";
  iconf_file_s conf = load(people(), knows_item("knows_1.csv") + "," + by_name);
  const graph_state before = state();
  try {
    (void)graph().import_from_empty(conf);
    ADD_FAILURE() << "no error";
  } catch (const vorn_exception& e) {
    EXPECT_EQ(e.status(), S_INVALID_PARAMETER);
    EXPECT_EQ(e.message(), "duplicated unique for node(person) on edge(knows): unique_index = pk, nk");
  }
  EXPECT_TRUE(state() == before);
}

// Every row passes the key checks, and a row is named (which reads its file up to it) only when it
// is refused: an import reads its files a few times over, not once per row.
class import_reads : public config_import {
 protected:
  // Runs an import of 2,000 nodes and 20,000 edges and checks what it read and what it made.
  void expect_few_reads(const std::function<void(const iconf_file_s&)>& run) {
    if (bytes_read() == 0) GTEST_SKIP() << "no /proc/self/io";
    constexpr int kNodes = 2000, kEdges = 20000;
    std::string people_rows, knows_rows;
    for (int i = 0; i < kNodes; ++i) people_rows += std::to_string(100 + i) + ",p" + std::to_string(i) + "\n";
    for (int i = 0; i < kEdges; ++i) {
      knows_rows += "0.5," + std::to_string(100 + i % kNodes) + "," + std::to_string(100 + (i * 7) % kNodes) + "\n";
    }
    write("many_people.csv", people_rows);
    write("many_knows.csv", knows_rows);
    const uint64_t file_bytes = people_rows.size() + knows_rows.size();
    const std::string props = R"([{"name":"pid","column":0},{"name":"name","column":1}])";
    const iconf_file_s conf = load(node_item("many_people.csv", "person", props), knows_item("many_knows.csv"));
    const uint64_t before = bytes_read();
    try {
      run(conf);
    } catch (const vorn_exception& e) {
      FAIL() << e.status() << " " << e.message();
    }
    // The store's own reads (its files, the ingested tables) come on top of the data files'; a
    // read up to each row would be thousands of times the files.
    const uint64_t read = bytes_read() - before;
    EXPECT_LT(read, 40 * file_bytes + (uint64_t{16} << 20)) << read << " bytes read for " << file_bytes;
    EXPECT_EQ(rel().all_node_i.size(), size_t{kNodes});
    size_t edges = 0;
    ASSERT_EQ(graph().get_all_edge_size(edges), S_OK);
    EXPECT_EQ(edges, size_t{kEdges});
  }

  // Bytes this process read through read(2) and its kin, page cache included.
  static uint64_t bytes_read() {
    std::ifstream io("/proc/self/io");
    std::string key;
    uint64_t v = 0;
    while (io >> key >> v)
      if (key == "rchar:") return v;
    return 0;
  }
};

TEST_F(import_reads, IntoAnEmptyGraph) {
  expect_few_reads([&](const iconf_file_s& conf) { ASSERT_EQ(graph().import_from_empty(conf), S_OK); });
}

TEST_F(import_reads, IntoALoadedGraph) {
  expect_few_reads([&](const iconf_file_s& conf) {
    ASSERT_EQ(graph().import_node_from_file(conf.nodes[0]), S_OK);
    ASSERT_EQ(graph().import_edge_from_file(conf.edges[0]), S_OK);
  });
}

// A shapefile into a node type with a geometry property; the kind is matched in any letter case.
TEST_F(config_import, ShapefileRecordsBecomeNodes) {
  ASSERT_EQ(store_->create_node_type("place", {prop("name", String), prop("pop", Int32, 0), prop("loc", Geometry),
                                               prop("area", Float64, NO_SLOT_POS, "0.5")},
                                     {}),
            S_OK);
  using test::attr_kind;
  using test::shape;
  const std::string dir = (dir_.root() / "shapes").string();
  std::filesystem::create_directories(dir);
  ASSERT_TRUE(test::write_shapefile(dir + "/places", SHPT_POINT,
                                    {shape{SHPT_POINT, {}, {13.4}, {52.5}}, shape{SHPT_NULL, {}, {}, {}},
                                     shape{SHPT_POINT, {}, {2.35}, {48.85}}},
                                    {{"name", attr_kind::string, {"Berlin", "Nowhere", "Paris"}},
                                     {"pop", attr_kind::integer, {"3645000", "0", "2161000"}}}));
  iconf_file_item_s<iconf_node_item_s> item;
  item.path = dir + "/";
  item.file_name = "places";
  item.file_type = "SHP";
  item.conf.type = "place";
  item.conf.props = {{0, "name"}, {1, "pop"}, {5, "area"}};  // the table has no field 5
  try {
    ASSERT_EQ(graph().import_node_from_file(item), S_OK);
  } catch (const vorn_exception& e) {
    FAIL() << e.status() << " " << e.message();
  }
  ASSERT_EQ(rel().all_node_i.size(), 2u) << "the null shape is skipped";
  const std::vector<std::string> berlin = node_values(0), paris = node_values(1);
  EXPECT_EQ(berlin[0], "Berlin");
  EXPECT_EQ(berlin[1], "3645000");
  storage::geo_value g;
  ASSERT_TRUE(storage::parse_wkt(berlin[2], g));
  EXPECT_EQ(g, storage::geo_value(storage::geo_point{52.5, 13.4})) << "X is the longitude";
  EXPECT_EQ(berlin[3], "0.5") << "a field the table lacks leaves the default";
  EXPECT_EQ(paris[0], "Paris");
  int32_t pop;
  std::memcpy(&pop, rel().node_record(1) + 1, 4);
  EXPECT_EQ(pop, 2161000);

  // The directory names the same files with a '/' at its end or without; a file name or a
  // directory that is not there is refused before anything is read.
  struct tc {
    std::string path, file_name;
    STATUS_ENUM status;
    std::string text;
  };
  const std::vector<tc> cases = {
      {dir, "places", S_OK, ""},
      {dir + "/", "places", S_OK, ""},
      {dir + "//", "places", S_OK, ""},
      {dir + "/../shapes", "places", S_OK, ""},
      {dir, "nowhere", S_FILE_INACCESSIBLE, "invalid shp file path: " + dir + "/nowhere.shp"},
      {dir + "/", "../shapes/places", S_FILE_INACCESSIBLE, "invalid shp file path: "},
      {dir + "/none", "places", S_FILE_INACCESSIBLE, "invalid directory path: " + dir + "/none"},
      {dir + "/places.shp", "places", S_FILE_INACCESSIBLE, "invalid directory path: "},
  };
  size_t nodes = rel().all_node_i.size();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " | " + c.file_name);
    item.path = c.path;
    item.file_name = c.file_name;
    try {
      EXPECT_EQ(graph().import_node_from_file(item), c.status);
      nodes += 2;
    } catch (const vorn_exception& e) {
      EXPECT_EQ(e.status(), c.status);
      EXPECT_NE(e.message().find(c.text), std::string::npos) << e.message();
    }
    EXPECT_EQ(rel().all_node_i.size(), nodes);
  }
  // Without its attribute file a shapefile is refused too.
  std::filesystem::rename(dir + "/places.dbf", dir + "/places.dbf.none");
  item.path = dir;
  item.file_name = "places";
  try {
    (void)graph().import_node_from_file(item);
    ADD_FAILURE() << "no error";
  } catch (const vorn_exception& e) {
    EXPECT_EQ(e.status(), S_FILE_INACCESSIBLE);
    EXPECT_EQ(e.message(), "invalid dbf file path: " + dir + "/places.dbf");
  }
  EXPECT_EQ(rel().all_node_i.size(), nodes);
}

}  // namespace
}  // namespace vorn::graph::memdb::v2::testing::import_config_test
