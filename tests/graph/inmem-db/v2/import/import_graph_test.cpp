// End-to-end imports into a graph over a real store: a typed graph from files with every value,
// record, degree and edge compared with the input; bad files that must leave the graph as it was.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "bedrock/prop_data.h"
#include "bedrock/src/storage/fault.h"
#include "graph/inmem-db/src/v2/import/graph_db_importer.h"
#include "tests/graph/inmem-db/v2/import/import_fixture.h"

namespace vorn::graph::memdb::v2::testing::import_graph_test {
namespace {

// The stored text of a value as a single write would store it (the canonical form of its type, or
// the default's when the cell is empty).
std::string canonical(EntityPropertyType type, const std::string& text, const std::string& def = {}) {
  storage::prop_data v(type);
  const std::string& t = text.empty() ? def : text;
  if (!v.set_value(t)) ADD_FAILURE() << "test value " << t << " is not a value of type " << type;
  return v.get_value_to_str();
}

class typed_graph : public import_test {
 protected:
  void SetUp() override {
    import_test::SetUp();
    person_props_ = {prop("pid", Int64, 0),    prop("name", String, 8), prop("age", Int32, 12, "7"),
                     prop("nick", Text),       prop("photo", Binary),    prop("tags", Array),
                     prop("attrs", Map),       prop("active", Bool),     prop("i8", Int8),
                     prop("i16", Int16),       prop("ts", Timestamp),    prop("f32", Float32),
                     prop("f64", Float64, NO_SLOT_POS, "1.5"), prop("born", Date), prop("seen", DateTime),
                     prop("loc", Geometry)};
    ASSERT_EQ(store_->create_node_type("person", person_props_, {index("pk", INDEX_UNIQUE, {"pid"})}), S_OK);
    ASSERT_EQ(store_->create_node_type("company", {prop("code", String), prop("name", String)},
                                       {index("ck", INDEX_UNIQUE, {"code"})}),
              S_OK);
    ASSERT_EQ(store_->create_edge_type("knows", {prop("since", Int32, 0, "2000"), prop("note", String, 4)}, {}, false),
              S_OK);
    ASSERT_EQ(store_->create_edge_type("works_at", {prop("role", String)}, {}, false), S_OK);
  }

  // A BOM, CRLF line ends, a blank line, quoted cells with separators and doubled quotes, arrays
  // and maps with separators inside, empty cells that take defaults, and every value type.
  std::string person_file() {
    return "\xEF\xBB\xBF"
           "pid:ID(person),name:string,age:int32,nick,photo,tags:array,attrs:map,active:bool,i8,i16,ts,f32,f64,"
           "born:date,seen:datetime,loc\r\n" +
           join(rows_) + "\r\n";
  }
  static std::string join(const std::vector<std::vector<std::string>>& rows) {
    std::string out;
    for (size_t r = 0; r < rows.size(); ++r) {
      for (size_t c = 0; c < rows[r].size(); ++c) out += (c ? "," : "") + rows[r][c];
      out += r + 1 < rows.size() ? (r == 0 ? "\r\n\r\n" : "\r\n") : "";
    }
    return out;
  }
  // The cells as written and the values they stand for.
  std::vector<std::vector<std::string>> rows_ = {
      {"1", "\"Smith, Ann\"", "34", "annie", "AQID", "[1,\"a,b\",3]", "{\"k\":\"v,w\",\"n\":{\"x\":1}}", "true", "-8",
       "300", "1700000000000", "2.5", "-0.125", "2001-02-03", "2001-02-03 04:05:06", "POINT (10 20)"},
      {"2", "Bob", "", "", "", "", "", "0", "", "", "", "", "", "", "", ""},
      {"3", "\"Quote \"\"Q\"\" Carl\"", "-1", "\"c\\\"x\"", "", "[]", "{}", "1", "127", "-32768", "0", "1e10",
       "3.25", "1999-12-31", "1999-12-31T23:59:59.5", "\"LINESTRING (0 0, 1 1)\""},
  };
  std::vector<std::vector<std::string>> values_ = {
      {"1", "Smith, Ann", "34", "annie", "AQID", "[1,\"a,b\",3]", "{\"k\":\"v,w\",\"n\":{\"x\":1}}", "true", "-8",
       "300", "1700000000000", "2.5", "-0.125", "2001-02-03", "2001-02-03 04:05:06", "POINT (10 20)"},
      {"2", "Bob", "", "", "", "", "", "0", "", "", "", "", "", "", "", ""},
      {"3", "Quote \"Q\" Carl", "-1", "c\\\"x", "", "[]", "{}", "1", "127", "-32768", "0", "1e10", "3.25",
       "1999-12-31", "1999-12-31T23:59:59.5", "LINESTRING (0 0, 1 1)"},
  };

  void import_people() {
    try {
      ASSERT_EQ(graph().import_node_from_file("person", write("person.csv", person_file())), S_OK);
    } catch (const vorn_exception& e) {
      FAIL() << e.status() << " " << e.message();
    }
  }
  void import_knows() {
    const std::string knows =
        "pid:START_ID(person),pid:END_ID(person),since,note\n1,2,2010,met\n1,2,,again\n3,3,2020,\"self, loop\"\n2,1,1999,x";
    ASSERT_EQ(graph().import_edge_from_file("knows", write("knows.csv", knows)), S_OK);
  }

  std::vector<entity_property_i> person_props_;
};

TEST_F(typed_graph, ValuesRecordsEdgesAndDegreesMatchTheInput) {
  import_people();
  // Companies from an import item: no header, ';' free, CR line ends, column 1 not imported.
  iconf_file_item_s<iconf_node_item_s> companies;
  companies.path = write("company.csv", "Acme Ltd,ignored,AC\rInitech,x,IN\r");
  companies.file_type = "CSV";  // the kind is matched in any letter case
  companies.conf.type = "company";
  companies.conf.props = {{0, "name"}, {2, "code"}};
  companies.conf.max_column = 2;
  ASSERT_EQ(graph().import_node_from_file(companies), S_OK);
  import_knows();
  iconf_edge_item_s works;
  works.type = "works_at";
  works.props = {{2, "role"}};
  works.start_node = {"person", {{0, "pid"}}};
  works.end_node = {"company", {{1, "code"}}};
  works.max_column = 2;
  std::vector<std::vector<std::string>> batch = {{"1", "AC", "boss"}, {}, {"3", "IN", "clerk, senior"}};
  ASSERT_EQ(graph().import_edge_from_data(works, batch), S_OK);

  // Every stored value, in the id order of the file.
  const uint8_t person = node_type("person");
  for (size_t r = 0; r < values_.size(); ++r) {
    const uint32_t id = id_of("person", "pid", values_[r][0]);
    EXPECT_EQ(id, id_of("person", "pid", "1") + r) << "ids follow the rows";
    std::vector<std::string> got = node_values(id);
    ASSERT_EQ(got.size(), person_props_.size());
    for (size_t c = 0; c < person_props_.size(); ++c) {
      EXPECT_EQ(got[c], canonical(person_props_[c].type, values_[r][c], person_props_[c].default_value))
          << "row " << r << ", property " << person_props_[c].name;
    }
    // The record: type byte and the cached key, name code and age.
    const uint8_t* rec = rel().node_record(id);
    EXPECT_EQ(rec[0], person);
    int64_t pid;
    int32_t age;
    std::memcpy(&pid, rec + 1, 8);
    std::memcpy(&age, rec + 1 + 12, 4);
    EXPECT_EQ(pid, std::stoll(values_[r][0]));
    EXPECT_EQ(age, std::stoi(canonical(Int32, values_[r][2], "7")));
  }
  EXPECT_EQ(node_values(id_of("company", "code", "IN"))[1], "Initech");

  // Edges: out-records carry the end id with bit 31 set, in-records the start id; the pair (1, 2)
  // got rel ids 0 and 1 in file order; slot bytes equal on both sides.
  const uint32_t p1 = id_of("person", "pid", "1"), p2 = id_of("person", "pid", "2"), p3 = id_of("person", "pid", "3");
  const uint8_t knows = edge_type("knows"), works_at = edge_type("works_at");
  auto since = [](const rec& r) {
    int32_t v;
    std::memcpy(&v, r.slot.data(), 4);
    return v;
  };
  auto out1 = records(true, p1);
  ASSERT_EQ(out1.size(), 3u);  // two knows, then works_at (types in ascending name order)
  EXPECT_EQ(out1[0].type, knows);
  EXPECT_EQ(out1[0].other, p2 | NODE_ID_FLAG);
  EXPECT_EQ(out1[0].rel, 0);
  EXPECT_EQ(since(out1[0]), 2010);
  EXPECT_EQ(out1[1].rel, 1);
  EXPECT_EQ(since(out1[1]), 2000) << "an empty cell takes the default";
  EXPECT_EQ(out1[2].type, works_at);
  auto in2 = records(false, p2);
  ASSERT_EQ(in2.size(), 2u);
  EXPECT_EQ(in2[0].other, p1);
  EXPECT_EQ(in2[0].slot, out1[0].slot);
  EXPECT_EQ(in2[1].rel, 1);
  auto out3 = records(true, p3), in3 = records(false, p3);
  ASSERT_EQ(out3.size(), 2u);
  EXPECT_EQ(out3[0].other, p3 | NODE_ID_FLAG) << "self-loop";
  ASSERT_EQ(in3.size(), 1u);
  EXPECT_EQ(in3[0].other, p3);
  std::vector<std::string> note;
  ASSERT_EQ(store_->get_edge_values(knows, edge_id_basic{p3, p3, 0}, note), S_OK);
  EXPECT_EQ(note[1], "self, loop");
  ASSERT_EQ(store_->get_edge_values(works_at, edge_id_basic{p3, id_of("company", "code", "IN"), 0}, note), S_OK);
  EXPECT_EQ(note[0], "clerk, senior");

  // Degrees and the adjacency table.
  EXPECT_EQ(records(false, p1).size(), 1u);
  const auto& adj = rel().adj_table->lists;
  EXPECT_EQ(adj[p1], (std::vector<uint32_t>{p2, p2 | NODE_ID_FLAG, id_of("company", "code", "AC") | NODE_ID_FLAG}));

  // The last import is recorded as finished with code 0.
  char status[21] = {};
  size_t len = 0;
  ASSERT_EQ(store_->get_record("graph_status_last_import", sizeof status, status, &len), S_OK);
  EXPECT_EQ(status[16], 1);
  int32_t code;
  std::memcpy(&code, status + 17, 4);
  EXPECT_EQ(code, 0);
}

// Bad input fails with its status and leaves records, relation tables, adjacency and storage as
// they were.
TEST_F(typed_graph, BadFilesLeaveTheGraphAsItWas) {
  import_people();
  import_knows();
  // Node files name every property (the columns the format asks for); most cells stay empty.
  const std::string H = "pid,name,age,nick,photo,tags,attrs,active,i8,i16,ts,f32,f64,born,seen,loc";
  auto row = [](const std::string& pid, const std::string& name, const std::string& age) {
    return pid + "," + name + "," + age + ",,,,,,,,,,,,,";
  };
  const std::string E = "pid:START_ID(person),pid:END_ID(person),since,note";
  const std::string bad = write("bad.csv", "");
  struct tc {
    const char* name;
    bool node;  // node file (else edge file), header form
    std::string bytes;
    STATUS_ENUM status;
    std::string text;  // part of the message
  };
  // Row faults name the file, the line an editor shows (blank lines and the header counted), the
  // column with its value and the reason; the statuses are those of the import configuration road.
  const std::string in = "import node(person) failed: line ";
  const std::string ie = "import edge(knows) failed: line ";
  const std::vector<tc> cases = {
      {"bad header item", true, H + ",na(me\n" + row("9", "x", "1"), S_INVALID_PARAMETER,
       "invalid item in node header: \"na(me\", index = 16"},
      {"unknown column", true, H + ",shoe_size\n" + row("9", "x", "1") + ",44", S_UNSUPPORTED,
       "invalid property: shoe_size, node type: person"},
      {"a property without a column", true, "pid,name\n9,x", S_INVALID_PARAMETER,
       "invalid (or missing) column for property: age"},
      {"duplicate key in the file", true, H + "\n" + row("10", "a", "1") + "\n\n" + row("10", "b", "2"),
       S_CONSTRAINT_VERIFICATION_FAILED,
       in + "4 of " + bad + ", column 0 (pid) = \"10\": duplicate key of the unique index pk: an earlier row holds "
                            "the same key"},
      {"duplicate of a stored key", true, H + "\n" + row("1", "again", "1"), S_CONSTRAINT_VERIFICATION_FAILED,
       in + "2 of " + bad + ", column 0 (pid) = \"1\": duplicate key of the unique index pk: the key is already taken"},
      {"wrong type", true, H + "\n" + row("11", "x", "eleven"), S_INVALID_PARAMETER,
       in + "2 of " + bad + ", column 2 (age) = \"eleven\": not an integer"},
      {"int32 overflow", true, H + "\n" + row("11", "x", "2147483648"), S_INVALID_PARAMETER,
       in + "2 of " + bad + ", column 2 (age) = \"2147483648\": out of the int32 range"},
      {"truncated inside a number", true, H + "\n" + row("12", "x", "3") + "\n13,y,4.", S_INVALID_PARAMETER,
       in + "3 of " + bad + ", column 2 (age) = \"4.\": not an integer"},
      {"a configured column the rows lack", true, H + "\n9,x\n", S_INVALID_PARAMETER,
       "column 2 (age) is not in the rows of " + bad + ": its first data row has 2 cells"},
      {"missing end node", false, E + "\n1,2,1,a\n1,99,1,b", S_NODE_NOT_EXIST,
       ie + "3 of " + bad + ", column 1 (end_node.pid) = \"99\": missing end_node: no person node has this key"},
      {"missing start node", false, E + "\n\n77,2,1,a", S_NODE_NOT_EXIST,
       ie + "3 of " + bad + ", column 0 (start_node.pid) = \"77\": missing start_node"},
      // An empty key cell takes no default: it would key a node by the default, or attach the edge
      // to whatever node holds the default key. Non-key cells left empty take their defaults.
      {"an empty key", true, H + "\n" + row("15", "x", "1") + "\n" + row("", "y", "20"), S_INVALID_PARAMETER,
       in + "3 of " + bad + ", column 0 (pid) = \"\": empty key: the cell is empty or blank, or the row ends before it"},
      // Blanks in a number key would read as no value, the key as the default 0.
      {"a key of blanks", true, H + "\n" + row("   ", "y", "20"), S_INVALID_PARAMETER,
       in + "2 of " + bad + ", column 0 (pid) = \"   \": empty key"},
      {"a key of one tab", true, H + "\n" + row("16", "x", "1") + "\n" + row("\t", "y", "20"), S_INVALID_PARAMETER,
       in + "3 of " + bad + ", column 0 (pid) = \"\t\": empty key"},
      {"an end key of blanks", false, E + "\n1,2,1,a\n1, ,5,a", S_INVALID_PARAMETER,
       ie + "3 of " + bad + ", column 1 (end_node.pid) = \" \": empty end_node key"},
      {"truncated edge row", false, E + "\n1,2,1,a\n2,", S_INVALID_PARAMETER,
       ie + "3 of " + bad + ", column 1 (end_node.pid) = \"\": empty end_node key"},
      {"an edge row that ends before its end key", false, E + "\n1,2,1,a\n2", S_INVALID_PARAMETER,
       ie + "3 of " + bad + ", column 1 (end_node.pid) = \"\": empty end_node key"},
      {"an empty end key", false, E + "\n1,,5,a", S_INVALID_PARAMETER,
       ie + "2 of " + bad + ", column 1 (end_node.pid) = \"\": empty end_node key"},
      {"an empty start key", false, E + "\n,2,5,a", S_INVALID_PARAMETER,
       ie + "2 of " + bad + ", column 0 (start_node.pid) = \"\": empty start_node key"},
      {"a key that is no number", false, E + "\n1,x2,1,a", S_INVALID_PARAMETER,
       ie + "2 of " + bad + ", column 1 (end_node.pid) = \"x2\": end_node.pid \"x2\" is not an integer"},
      {"an edge value that is no number", false, E + "\n1,2,soon,a", S_INVALID_PARAMETER,
       ie + "2 of " + bad + ", column 2 (since) = \"soon\": not an integer"},
      {"an edge column the rows lack", false, E + "\n1,2\n", S_INVALID_PARAMETER,
       "column 2 (since) is not in the rows of " + bad + ": its first data row has 2 cells"},
      {"unknown edge column", false, E + ",weight\n1,2,1,a,1", S_UNSUPPORTED, "invalid property: weight"},
      {"key without its node type", false, "pid:START_ID,pid:END_ID(person),since,note\n1,2,1,a",
       S_INVALID_PARAMETER, "invalid start node header"},
      {"no start key column", false, "pid:END_ID(person),since,note\n1,2,a", S_INVALID_PARAMETER,
       "the header of " + bad + " has no start node key column: write it as <property>:START_ID(<node type>)"},
      {"a control byte in the text", true, H + "\n" + row("14", std::string("a\0b", 3), "1"), S_UNSUPPORTED,
       "Non-printable character detected"},
  };
  const graph_state before = state();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = write("bad.csv", c.bytes);
    ASSERT_EQ(path, bad);
    try {
      STATUS_ENUM s = c.node ? graph().import_node_from_file("person", path) : graph().import_edge_from_file("knows", path);
      ADD_FAILURE() << "returned " << s;
    } catch (const vorn_exception& e) {
      EXPECT_EQ(e.status(), c.status);
      EXPECT_NE(e.message().find(c.text), std::string::npos) << e.message();
    }
    EXPECT_TRUE(state() == before);
  }
}

// A commit that fails takes the grown tables back: no half-written edge record stays (in lists that
// held records before, and in lists that held none), and a failed node import gives its ids back
// (the next node takes the next id, one record more).
TEST_F(typed_graph, FailedCommitsTruncateTheTables) {
  import_people();
  const graph_state without_edges = state();
  storage::fault::arm(storage::fault::import_before_ingest);
  EXPECT_EQ(graph().import_edge_from_file("knows", write("k0.csv", "pid:START_ID(person),pid:END_ID(person),since,note\n"
                                                                   "1,2,2010,met\n3,3,2020,\"self, loop\"")),
            S_STORAGE_ERROR);
  EXPECT_TRUE(state() == without_edges);
  import_knows();
  const graph_state before = state();
  storage::fault::arm(storage::fault::import_before_ingest);
  EXPECT_EQ(graph().import_edge_from_file("knows", write("k2.csv", "pid:START_ID(person),pid:END_ID(person),since,note\n1,3,1,a\n2,3,2,b")),
            S_STORAGE_ERROR);
  EXPECT_TRUE(state() == before);

  storage::fault::arm(storage::fault::import_before_ingest);
  iconf_edge_item_s item;
  item.type = "knows";
  item.props = {{2, "since"}, {3, "note"}};
  item.start_node = {"person", {{0, "pid"}}};
  item.end_node = {"person", {{1, "pid"}}};
  item.max_column = 3;
  std::vector<std::vector<std::string>> rows = {{"3", "1"}, {"2", "2"}};
  EXPECT_EQ(graph().import_edge_from_data(item, rows), S_STORAGE_ERROR);
  EXPECT_TRUE(state() == before);

  const uint32_t ids = store_->get_node_id_size();
  storage::fault::arm(storage::fault::import_before_ingest);
  EXPECT_EQ(graph().import_node_from_file(
                "person", write("p2.csv", "pid,name,age,nick,photo,tags,attrs,active,i8,i16,ts,f32,f64,born,seen,loc\n"
                                          "40,,,,,,,,,,,,,,,\n41,,,,,,,,,,,,,,,")),
            S_STORAGE_ERROR);
  EXPECT_TRUE(state() == before);
  EXPECT_EQ(store_->get_node_id_size(), ids);
  std::vector<long long> failed;
  std::vector<int> added;
  ASSERT_EQ(graph().add_node("person", {{{"pid", "42"}}}, failed, added), S_OK);
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(static_cast<uint32_t>(added[0]), ids);
  EXPECT_EQ(rel().all_node_i.size(), size_t{ids} + 1);
}

// A failure after the node commit (the relation tables cannot follow the node table) takes the
// stored nodes back too.
TEST_F(typed_graph, NodeImportUndoesStorageWhenTheTablesCannotFollow) {
  import_people();
  rel().rel_rev_table.rows.emplace_back();  // out-table and in-table now disagree
  iconf_node_item_s item;
  item.type = "person";
  for (size_t i = 0; i < person_props_.size(); ++i) item.props.push_back({static_cast<int32_t>(i), person_props_[i].name});
  item.max_column = static_cast<int32_t>(person_props_.size() - 1);
  std::vector<std::vector<std::string>> rows = {{"50"}, {"51"}};
  try {
    EXPECT_EQ(graph().import_node_from_data(item, rows), S_INTERNAL_SERVER_ERROR);
  } catch (const vorn_exception& e) {
    FAIL() << e.status() << " " << e.message();
  }
  uint32_t id = 0;
  EXPECT_NE(store_->get_node_id_by_unique_value("person", "pid", "50", id), S_OK) << "stored nodes taken back";
  EXPECT_EQ(rel().all_node_i.size(), 3u);
}

// Node rows held by the caller: a key repeated among the rows or taken by a stored node (22), or a
// value that is no value of its property (7), refuses the import naming the row (its place in the
// caller's list, from 1), the column and its value; nothing is stored.
TEST_F(typed_graph, RefusedNodeRowsAreNamed) {
  import_people();
  iconf_node_item_s item;
  item.type = "person";
  for (size_t i = 0; i < person_props_.size(); ++i) item.props.push_back({static_cast<int32_t>(i), person_props_[i].name});
  item.max_column = static_cast<int32_t>(person_props_.size() - 1);
  struct tc {
    const char* name;
    std::vector<std::vector<std::string>> rows;
    std::string text;
  };
  const std::vector<tc> cases = {
      {"repeated among the rows", {{"60"}, {"61"}, {"60"}},
       "row 3, column 0 (pid) = \"60\": duplicate key of the unique index pk: an earlier row holds the same key"},
      {"taken by a stored node", {{"62"}, {"1"}},
       "row 2, column 0 (pid) = \"1\": duplicate key of the unique index pk: the key is already taken"},
      {"two keys repeated", {{"63"}, {"64"}, {"64"}, {"63"}},
       "row 3, column 0 (pid) = \"64\": duplicate key of the unique index pk: an earlier row holds the same key"},
      {"rows without cells are counted", {{"65"}, {}, {"65"}}, "row 3, column 0 (pid) = \"65\""},
      {"a value that is no number", {{"66", "x", "sixty"}}, "row 1, column 2 (age) = \"sixty\": not an integer"},
      {"an empty key", {{"67"}, {"", "x"}}, "row 2, column 0 (pid) = \"\": empty key"},
      {"a key of blanks", {{"69"}, {" \t ", "x"}}, "row 2, column 0 (pid) = \" \t \": empty key"},
      {"a row without cells is no empty key", {{"68"}, {}, {"", "x"}}, "row 3, column 0 (pid) = \"\": empty key"},
  };
  const graph_state before = state();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::vector<std::string>> rows = c.rows;
    try {
      STATUS_ENUM s = graph().import_node_from_data(item, rows);
      ADD_FAILURE() << "returned " << s;
    } catch (const vorn_exception& e) {
      const bool refused_value =
          c.text.find("not an integer") != std::string::npos || c.text.find("empty key") != std::string::npos;
      EXPECT_EQ(e.status(), refused_value ? S_INVALID_PARAMETER : S_CONSTRAINT_VERIFICATION_FAILED);
      const std::string want = "import node(person) failed: " + c.text;
      EXPECT_EQ(e.message().substr(0, want.size()), want);
    }
    EXPECT_TRUE(state() == before);
  }
}

// Without a relation manager, or when the storage gives no appender (a type it does not know),
// every importer answers S_INTERNAL_SERVER_ERROR (63) and changes nothing.
TEST_F(typed_graph, NoRelationManagerOrAppenderGives63) {
  import_people();
  entity_schema_s person, knows;
  ASSERT_EQ(store_->get_node_schema("person", person), S_OK);
  ASSERT_EQ(store_->get_edge_schema("knows", knows), S_OK);
  iconf_node_item_s nodes;
  nodes.type = "person";
  for (size_t i = 0; i < person_props_.size(); ++i) nodes.props.push_back({static_cast<int32_t>(i), person_props_[i].name});
  nodes.max_column = static_cast<int32_t>(person_props_.size() - 1);
  iconf_file_item_s<iconf_node_item_s> node_file;
  node_file.path = write("p9.csv", "90\n91\n");
  node_file.file_type = "csv";
  node_file.conf = nodes;
  node_file.conf.props.resize(1);  // pid only: the rest of the file's columns
  node_file.conf.max_column = 0;
  iconf_file_item_s<iconf_edge_item_s> edge_file;
  edge_file.path = write("k9.csv", "1,2,5,x\n");
  edge_file.file_type = "csv";
  edge_file.conf.type = "knows";
  edge_file.conf.props = {{2, "since"}, {3, "note"}};
  edge_file.conf.start_node = {"person", {{0, "pid"}}};
  edge_file.conf.end_node = {"person", {{1, "pid"}}};
  edge_file.conf.max_column = 3;
  entity_schema_s ghost = person;
  ghost.type = "ghost";  // storage knows no such type: no appender
  iconf_node_item_s ghost_rows = nodes;
  ghost_rows.type = "ghost";
  graph_db_importer imp;
  const graph_state before = state();
  const std::vector<std::pair<const char*, std::function<STATUS_ENUM()>>> calls = {
      {"rows without manager",
       [&] {
         std::vector<std::vector<std::string>> rows = {{"92"}};
         return imp.append_nodes(person, nodes, rows, false, *store_, nullptr);
       }},
      {"rows without appender",
       [&] {
         std::vector<std::vector<std::string>> rows = {{"93"}};
         return imp.append_nodes(ghost, ghost_rows, rows, false, *store_, &rel());
       }},
      {"edge rows without manager",
       [&] {
         std::vector<std::vector<std::string>> rows = {{"1", "2"}};
         return imp.append_edges_mini_batch(knows, person, person, edge_file.conf, rows, *store_, nullptr);
       }},
      {"node file without manager", [&] { return imp.append_nodes(person, node_file, *store_, nullptr, false); }},
      {"edge file without manager", [&] { return imp.append_edges(knows, person, person, edge_file, *store_, nullptr, false); }},
  };
  for (const auto& [name, call] : calls) {
    SCOPED_TRACE(name);
    try {
      EXPECT_EQ(call(), S_INTERNAL_SERVER_ERROR);
    } catch (const vorn_exception& e) {
      ADD_FAILURE() << e.status() << " " << e.message();
    }
    EXPECT_TRUE(state() == before);
  }
}

TEST_F(typed_graph, MiniBatchMakesPlaceholderNodesAndLowMemoryModeDetachesAdjacency) {
  import_people();
  iconf_edge_item_s item;
  item.type = "knows";
  item.props = {{2, "since"}, {3, "note"}};
  item.start_node = {"person", {{0, "pid"}}};
  item.end_node = {"person", {{1, "pid"}}};
  item.max_column = 3;
  std::vector<std::vector<std::string>> rows = {{"1", "100", "5"}, {}, {"100", "101"}, {"2", "1"}};
  try {
    (void)graph().import_edge_from_data(item, rows);
    ADD_FAILURE() << "missing endpoints without black list";
  } catch (const vorn_exception& e) {
    EXPECT_EQ(e.status(), S_NODE_NOT_EXIST);
    EXPECT_EQ(e.message(), "import edge(knows) failed: row 3, column 0 (start_node.pid) = \"100\": missing "
                           "start_node: no person node has this key")
        << "the row's place in the caller's list, the empty row counted";
  }

  item.blacklist_mode = true;
  item.low_mem_mode = true;
  rows = {{"1", "100", "5"}, {"100", "101"}, {"2", "100"}};
  ASSERT_EQ(graph().import_edge_from_data(item, rows), S_OK);
  const uint32_t b100 = id_of("person", "pid", "100"), b101 = id_of("person", "pid", "101");
  EXPECT_TRUE(rel().black_bit(b100));
  EXPECT_TRUE(rel().black_bit(b101));
  EXPECT_FALSE(rel().black_bit(id_of("person", "pid", "1")));
  EXPECT_EQ(node_values(b100)[2], "7") << "placeholders carry defaults and their key";
  EXPECT_EQ(records(false, b100).size(), 2u);
  EXPECT_EQ(rel().rel_table.size(), rel().all_node_i.size());
  EXPECT_EQ(graph().get_adj_table(), nullptr) << "low-memory mode leaves the adjacency table detached";
  EXPECT_EQ(rel().rebuild_adj_table(DbEntityDeleteKeep), S_MEMORY_DATA_NOT_LOADED);
}

// A mini-batch row with an empty or missing key cell is refused before anything is written: no
// edge, and no placeholder node keyed by the default, whatever the other rows hold.
TEST_F(typed_graph, MiniBatchRefusesEmptyKeysBeforeWritingAnything) {
  import_people();
  iconf_edge_item_s item;
  item.type = "knows";
  item.props = {{2, "since"}, {3, "note"}};
  item.start_node = {"person", {{0, "pid"}}};
  item.end_node = {"person", {{1, "pid"}}};
  item.max_column = 3;
  item.blacklist_mode = true;
  struct tc {
    const char* name;
    std::vector<std::vector<std::string>> rows;
    std::string text;
  };
  const std::vector<tc> cases = {
      {"an empty end key", {{"1", "200", "5"}, {"1", "", "5"}}, "row 2, column 1 (end_node.pid) = \"\": empty end_node key"},
      {"a row that ends before its end key", {{"1", "2"}, {}, {"2"}},
       "row 3, column 1 (end_node.pid) = \"\": empty end_node key"},
      {"an empty start key", {{"", "1"}, {"300", "1"}}, "row 1, column 0 (start_node.pid) = \"\": empty start_node key"},
      {"a start key of blanks", {{"1", "2"}, {"  ", "1"}},
       "row 2, column 0 (start_node.pid) = \"  \": empty start_node key"},
  };
  const graph_state before = state();
  const uint32_t ids = store_->get_node_id_size();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::vector<std::string>> rows = c.rows;
    try {
      STATUS_ENUM s = graph().import_edge_from_data(item, rows);
      ADD_FAILURE() << "returned " << s;
    } catch (const vorn_exception& e) {
      EXPECT_EQ(e.status(), S_INVALID_PARAMETER);
      const std::string want = "import edge(knows) failed: " + c.text;
      EXPECT_EQ(e.message().substr(0, want.size()), want) << e.message();
    }
    EXPECT_TRUE(state() == before);
    EXPECT_EQ(store_->get_node_id_size(), ids) << "no placeholder node";
  }
}

// A key held as text takes blanks as its value: nodes keyed by one blank and by two are two nodes,
// and edge rows find each by its own blanks, from a file and from the caller's rows.
TEST_F(typed_graph, BlanksAreTheValueOfATextKey) {
  iconf_node_item_s companies;
  companies.type = "company";
  companies.props = {{0, "code"}, {1, "name"}};
  companies.max_column = 1;
  std::vector<std::vector<std::string>> rows = {{" ", "one"}, {"  ", "two"}};
  ASSERT_EQ(graph().import_node_from_data(companies, rows), S_OK);
  EXPECT_EQ(node_values(id_of("company", "code", " "))[1], "one");
  EXPECT_EQ(node_values(id_of("company", "code", "  "))[1], "two");

  import_people();
  ASSERT_EQ(graph().import_edge_from_file(
                "works_at", write("works.csv", "pid:START_ID(person),code:END_ID(company),role\n1, ,a\n")),
            S_OK);
  iconf_edge_item_s works;
  works.type = "works_at";
  works.props = {{2, "role"}};
  works.start_node = {"person", {{0, "pid"}}};
  works.end_node = {"company", {{1, "code"}}};
  works.max_column = 2;
  rows = {{"2", "  ", "b"}};
  ASSERT_EQ(graph().import_edge_from_data(works, rows), S_OK);
  auto ends = [&](uint32_t company) {
    std::vector<uint32_t> from;
    for (const auto& r : records(false, company)) from.push_back(r.other & ~NODE_ID_FLAG);
    return from;
  };
  EXPECT_EQ(ends(id_of("company", "code", " ")), std::vector<uint32_t>{id_of("person", "pid", "1")});
  EXPECT_EQ(ends(id_of("company", "code", "  ")), std::vector<uint32_t>{id_of("person", "pid", "2")});
}

}  // namespace
}  // namespace vorn::graph::memdb::v2::testing::import_graph_test
