#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <type_traits>
#include <string>

#include "bedrock/log.h"
#include "bedrock/vorn_exception.h"
#include "graph/inmem-db/src/v2/import/file_readers.h"
#include "graph/inmem-db/src/v2/image/graph_db_loader.h"
#include "graph/inmem-db/src/v2/records/slot_layout.h"
#include "tests/support/temp_dir.h"

namespace vorn::graph::schema_file_test {
namespace {

using memdb::v2::graph_db_loader;

// The exception the call throws; none when it returns S_OK (0), and a failure when it returns
// another status instead of throwing.
template <class F>
std::optional<vorn_exception> thrown(F&& fn) {
  try {
    if constexpr (std::is_void_v<std::invoke_result_t<F&>>) fn();
    else EXPECT_EQ(fn(), S_OK) << "a refusal must be thrown";
  } catch (const vorn_exception& e) {
    return e;
  }
  return std::nullopt;
}

graph_schema_s load(const std::string& text) {
  graph_schema_s s;
  EXPECT_EQ(graph_db_loader::load_schema_from_json(text, s), S_OK) << text;
  return s;
}

// A schema with one node type holding the given property objects.
std::string with_props(const std::string& props) {
  return R"({"node_schema":[{"type":"t","indexes":[],"props":[)" + props + "]}]}";
}

TEST(SchemaFile, TextThatIsNotJsonIsRefusedAndLeavesTheSchema) {
  const std::string deep = std::string(5000, '[') + std::string(5000, ']');
  for (const std::string& text : {std::string(), std::string("   \n"), std::string("{"), std::string("{\"db_name\":}"),
                                  std::string("nul"), std::string("{\"a\":1 \"b\":2}"), deep}) {
    graph_schema_s s;
    s.db_name = "kept";
    auto e = thrown([&] { return graph_db_loader::load_schema_from_json(text, s); });
    ASSERT_TRUE(e) << text;
    EXPECT_EQ(e->status(), S_INVALID_PARAMETER);
    EXPECT_EQ(e->message(), "invalid file (JSON) format.");
    EXPECT_EQ(s.db_name, "kept");
  }
}

TEST(SchemaFile, RootThatIsNotAnObjectChangesNothing) {
  for (const char* text : {"[1,2]", "5", "\"x\"", "null"}) {
    graph_schema_s s = load(text);
    EXPECT_EQ(s.node_slot_type, AUTO_SLOT);
    EXPECT_TRUE(s.db_name.empty());
    EXPECT_TRUE(s.node_schema.empty());
  }
}

TEST(SchemaFile, TopLevelKeys) {
  graph_schema_s s = load(R"({"db_name":"g1","is_basic":true,"auto_load":true,"node_cache":"64",
                              "edge_cache":"16","unknown":[1,2]})");
  EXPECT_EQ(s.db_name, "g1");
  EXPECT_TRUE(s.is_basic);
  EXPECT_TRUE(s.auto_load);
  EXPECT_FALSE(s.read_only);
  EXPECT_EQ(s.node_slot_type, 64);
  EXPECT_EQ(s.edge_slot_type, 16);

  // Values of another JSON type are ignored.
  s = load(R"({"db_name":5,"is_basic":"true","auto_load":1,"read_only":true})");
  EXPECT_TRUE(s.db_name.empty());
  EXPECT_FALSE(s.is_basic);
  EXPECT_FALSE(s.auto_load);
  EXPECT_FALSE(s.read_only);

  // A name already given wins over the file's.
  graph_schema_s named;
  named.db_name = "given";
  EXPECT_EQ(graph_db_loader::load_schema_from_json(R"({"db_name":"file"})", named), S_OK);
  EXPECT_EQ(named.db_name, "given");

  // Keys are case-sensitive.
  s = load(R"({"DB_NAME":"g","Node_Cache":"64"})");
  EXPECT_TRUE(s.db_name.empty());
  EXPECT_EQ(s.node_slot_type, AUTO_SLOT);
}

struct width_case {
  const char* json;   // the value of the key
  bool node;          // node_cache (else edge_cache)
  int expect;         // resulting width; -1: refused with S_INVALID_PARAMETER (7)
};

const width_case kWidths[] = {
    {"64", true, AUTO_SLOT},  // a JSON number is ignored
    {"\"64\"", true, 64},
    {"\"auto\"", true, AUTO_SLOT},
    {"\"0\"", true, 0},
    {"\"6000\"", true, 6000},
    {"\"412\"", true, 412},
    {"\"s64s\"", true, 64},
    {"\"64 bytes\"", true, 64},
    {"\" +32\"", true, 32},
    {"\"AUTO\"", true, -1},
    {"\"\"", true, -1},
    {"\"sss\"", true, -1},
    {"\"100\"", true, -1},  // not a width the store can lay out
    {"\"256\"", true, -1},
    {"\"-4\"", true, -1},
    {"\"99999999999\"", true, -1},
    {"\"64\"", false, 64},
    {"\"128\"", false, -1},
    {"\"12\"", false, -1},
    {"\"auto\"", false, AUTO_SLOT},
    {"true", false, AUTO_SLOT},
};

TEST(SchemaFile, SlotWidths) {
  for (const auto& c : kWidths) {
    std::string key = c.node ? "node_cache" : "edge_cache";
    std::string text = "{\"db_name\":\"g\",\"" + key + "\":" + c.json + "}";
    graph_schema_s s;
    std::optional<vorn_exception> e;
    auto logs = log::capture([&] { e = thrown([&] { return graph_db_loader::load_schema_from_json(text, s); }); });
    if (c.expect < 0) {
      ASSERT_TRUE(e) << text;
      EXPECT_EQ(e->status(), S_INVALID_PARAMETER);
      EXPECT_EQ(e->message(), "parser failed: " + key);
      EXPECT_EQ(s.db_name, "g") << "settings read before the width stay";
      bool logged = false;
      for (const auto& r : logs)
        logged |= r.level == 2 && r.text.find("Error Code 7: ") == 0;
      EXPECT_TRUE(logged) << text;
    } else {
      ASSERT_FALSE(e) << text << ": " << e->message();
      EXPECT_EQ(c.node ? s.node_slot_type : s.edge_slot_type, c.expect) << text;
    }
  }
}

TEST(SchemaFile, EveryTypeWord) {
  const std::pair<const char*, EntityPropertyType> words[] = {
      {"string", String},   {"text", Text},     {"binary", Binary},   {"map", Map},
      {"array", Array},     {"bool", Bool},     {"int8", Int8},       {"int16", Int16},
      {"int32", Int32},     {"int", Int32},     {"int64", Int64},     {"timestamp", Timestamp},
      {"float32", Float32}, {"float", Float32}, {"float64", Float64}, {"date", Date},
      {"datetime", DateTime}, {"geometry", Geometry}};
  for (const auto& [word, type] : words) {
    EXPECT_EQ(utils::property::parse_type(word), type) << word;
    graph_schema_s s = load(with_props(std::string(R"({"name":"p","type":")") + word +
                                       R"(","default_value":""})"));
    ASSERT_EQ(s.node_schema.size(), 1u);
    EXPECT_EQ(s.node_schema[0].props.at(0).type, type) << word;
  }
  for (const char* word : {"INT", "Int32", "double", "", "string ", "unknown"}) {
    EXPECT_EQ(utils::property::parse_type(word), Unknown) << word;
    auto e = thrown([&] {
      load(with_props(std::string(R"({"name":"p","type":")") + word + R"(","default_value":""})"));
    });
    ASSERT_TRUE(e) << word;
    EXPECT_EQ(e->message(), std::string("invalid type: ") + word + ", property: p");
  }
  // Absent or non-string type words read as their text.
  auto e = thrown([] { load(with_props(R"({"name":"p","default_value":""})")); });
  ASSERT_TRUE(e);
  EXPECT_EQ(e->message(), "invalid type: , property: p");
  e = thrown([] { load(with_props(R"({"name":"p","type":14,"default_value":""})")); });
  ASSERT_TRUE(e);
  EXPECT_EQ(e->message(), "invalid type: 14, property: p");
}

TEST(SchemaFile, TypeObjects) {
  graph_schema_s s = load(R"({"node_schema":[
      {"type":"person","indexes":[],"props":[],"single_mode":true},
      {"indexes":[],"props":[],"single_mode":"yes"}],
    "edge_schema":[{"type":"knows","indexes":[],"props":[]}]})");
  ASSERT_EQ(s.node_schema.size(), 2u);
  EXPECT_EQ(s.node_schema[0].type, "person");
  EXPECT_EQ(s.node_schema[0].type_i, 254);
  EXPECT_TRUE(s.node_schema[0].single_mode);
  EXPECT_TRUE(s.node_schema[1].type.empty());
  EXPECT_FALSE(s.node_schema[1].single_mode);
  ASSERT_EQ(s.edge_schema.size(), 1u);
  EXPECT_EQ(s.edge_schema[0].type, "knows");

  // "node_schema" of another JSON type adds nothing.
  EXPECT_TRUE(load(R"({"node_schema":{"type":"x"}})").node_schema.empty());
}

struct structure_case {
  const char* text;
  const char* message;
  size_t nodes_kept;  // node types appended before the fault
};

const structure_case kStructure[] = {
    {R"({"node_schema":[{"type":"a","props":[]}]})", "parser failed: node_schema", 0},
    {R"({"node_schema":[{"type":"a","indexes":{},"props":[]}]})", "parser failed: node_schema", 0},
    {R"({"node_schema":[{"type":"a","indexes":[]}]})", "parser failed: node_schema", 0},
    {R"({"node_schema":[{"type":"a","indexes":[],"props":"x"}]})", "parser failed: node_schema", 0},
    {R"({"node_schema":[{"type":"a","indexes":[],"props":[]},{"type":"b","indexes":[{"name":"i"}],
        "props":[]}]})", "parser failed: node_schema", 1},
    {R"({"node_schema":[{"type":"a","indexes":[],"props":[]}],"edge_schema":[{"type":"e","indexes":[]}]})",
     "parser failed: edge_schema", 1},
    // Elements of the wrong JSON type are a wrong structure too.
    {R"({"node_schema":[{"type":"a","indexes":[],"props":[]}, 7]})", "parser failed: node_schema", 1},
    {R"({"node_schema":[{"type":"a","indexes":[[1]],"props":[]}]})", "parser failed: node_schema", 0},
    {R"({"node_schema":[{"type":"a","indexes":[],"props":["p"]}]})", "parser failed: node_schema", 0},
    // A null element reads as an object without keys.
    {R"({"node_schema":[null]})", "parser failed: node_schema", 0},
};

TEST(SchemaFile, WrongStructure) {
  for (const auto& c : kStructure) {
    graph_schema_s s;
    auto e = thrown([&] { return graph_db_loader::load_schema_from_json(c.text, s); });
    ASSERT_TRUE(e) << c.text;
    EXPECT_EQ(e->status(), S_INVALID_PARAMETER);
    EXPECT_EQ(e->message(), c.message) << c.text;
    EXPECT_EQ(s.node_schema.size(), c.nodes_kept) << c.text;
  }
}

TEST(SchemaFile, Indexes) {
  graph_schema_s s = load(R"({"node_schema":[{"type":"a","props":[],"indexes":[
      {"name":"pk","type":"unique","props":["id"]},
      {"type":"default","props":["a",5,"b"]},
      {"type":"UNIQUE","props":["x"]},
      {"type":"geometry","props":["shape"]},
      {"type":"unique"},
      {"name":"","type":"unique","props":["id","code"]}]}]})");
  const auto& ix = s.node_schema.at(0).indexes;
  ASSERT_EQ(ix.size(), 6u);
  EXPECT_EQ(ix[0].name, "pk");
  EXPECT_EQ(ix[0].type, INDEX_UNIQUE);
  EXPECT_EQ(ix[1].name, "default_index_on_a_b");
  EXPECT_EQ(ix[1].props, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(ix[2].type, 0);
  EXPECT_TRUE(ix[2].name.empty());
  EXPECT_EQ(ix[3].name, "geometry_index_on_shape");
  EXPECT_EQ(ix[3].type, INDEX_GEOMETRY);
  EXPECT_TRUE(ix[4].name.empty()) << "no properties, no made-up name";
  EXPECT_EQ(ix[5].name, "unique_index_on_id_code");

  auto e = thrown([] { load(R"({"node_schema":[{"indexes":[{"type":1}],"props":[]}]})"); });
  ASSERT_TRUE(e);
  EXPECT_EQ(e->message(), "parser failed: node_schema");

  index named("keep", INDEX_DEFAULT, {"p"});
  EXPECT_TRUE(index::set_default_name(named));
  EXPECT_EQ(named.name, "default_index_on_p");
  index none("keep", 0, {"p"});
  EXPECT_FALSE(index::set_default_name(none));
  EXPECT_EQ(none.name, "keep");
}

TEST(SchemaFile, PropertyFields) {
  graph_schema_s s = load(with_props(R"(
      {"name":"a","type":"int32","default_value":"1","cache_level":2},
      {"name":"b","type":"string","default_value":"x","cache_level":"2"},
      {"name":"c","type":"int64","default_value":"0","cache_level":1.0},
      {"name":"d","type":"int64","default_value":"0","cache_level":1.5},
      {"name":"e","type":"int64","default_value":"0","cache_level":3000000000},
      {"name":"f","type":"text","default_value":"t","extra":1})"));
  const auto& p = s.node_schema.at(0).props;
  ASSERT_EQ(p.size(), 6u);
  const int levels[] = {2, -1, 1, -1, -1, -1};
  for (size_t k = 0; k < p.size(); ++k) {
    EXPECT_EQ(p[k].storage_pos, k);
    EXPECT_EQ(p[k].slot_pos, NO_SLOT_POS);
    EXPECT_TRUE(p[k].is_valid());
    EXPECT_EQ(p[k].cache_level, levels[k]) << p[k].name;
  }
  EXPECT_EQ(p[0].name, "a");
  EXPECT_EQ(p[5].default_value, "t");
}

TEST(SchemaFile, PropertyNames) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"type":"int","default_value":""})", "invalid property name: null"},
      {R"({"name":null,"type":"int","default_value":""})", "invalid property name: null"},
      {R"({"name":5,"type":"int","default_value":""})", "invalid property name: 5"},
      {R"({"name":["a"],"type":"int","default_value":""})", "invalid property name: [array]"},
      {R"(null)", "invalid property name: null"},
  };
  for (const auto& [prop, message] : cases) {
    auto e = thrown([&] { load(with_props(prop)); });
    ASSERT_TRUE(e) << prop;
    EXPECT_EQ(e->status(), S_INVALID_PARAMETER);
    EXPECT_EQ(e->message(), message) << prop;
  }
}

struct default_case {
  const char* type;
  const char* json;    // the default_value member, or null for none
  const char* expect;  // stored text; null: refused
  const char* message; // the refusal's text when refused
};

const default_case kDefaults[] = {
    // Numeric defaults are stored as the value text of their type.
    {"int", "3", "3", nullptr},
    {"int", "\"\"", "0", nullptr},
    {"int", "\" 12 \"", "12", nullptr},
    {"int", "\"x\"", nullptr, "invalid default value for numeric-type: x, name = p, index = 0"},
    {"int", "\"7 units\"", nullptr, "invalid default value for numeric-type: 7 units, name = p, index = 0"},
    {"int", "\"1.5\"", nullptr, "invalid default value for numeric-type: 1.5, name = p, index = 0"},
    {"int", "1.5", nullptr, "invalid default value for numeric-type: 1.5, name = p, index = 0"},
    {"int", "3.0", "3", nullptr},
    {"int32", "\"5000000000\"", nullptr,
     "invalid default value for numeric-type: 5000000000, name = p, index = 0"},
    {"int64", "\"5000000000\"", "5000000000", nullptr},
    {"int64", "5000000000", "5000000000", nullptr},
    {"int64", "-9223372036854775808", "-9223372036854775808", nullptr},
    {"int64", "18446744073709551615", nullptr,
     "invalid default value for numeric-type: 18446744073709551615, name = p, index = 0"},
    {"timestamp", "1700000000000", "1700000000000", nullptr},
    {"int8", "\"127\"", "127", nullptr},
    {"int8", "\"200\"", nullptr, "invalid default value for numeric-type: 200, name = p, index = 0"},
    {"int16", "-40000", nullptr, "invalid default value for numeric-type: -40000, name = p, index = 0"},
    {"bool", "\"true\"", "1", nullptr},
    {"bool", "0", "0", nullptr},
    {"bool", "2", nullptr, "invalid default value for numeric-type: 2, name = p, index = 0"},
    {"bool", "true", nullptr, "invalid default_value (property: p, type: bool)"},
    {"float", "\"1.5\"", "1.5", nullptr},
    {"float", "1.5", "1.5", nullptr},
    {"float32", "1e39", nullptr, "invalid default value for numeric-type: 1e+39, name = p, index = 0"},
    {"float64", "\"2.5e10\"", "2.5e+10", nullptr},
    {"float64", "\"abc\"", nullptr, "invalid default value for numeric-type: abc, name = p, index = 0"},
    {"int", nullptr, nullptr, "invalid default_value (property: p, type: int)"},
    {"int", "null", nullptr, "invalid default_value (property: p, type: int)"},
    {"int", "[1]", nullptr, "invalid default_value (property: p, type: int)"},
    // Non-numeric types keep their text; only containers get an empty value of their kind.
    {"string", "5", nullptr, "invalid default_value (property: p, type: string)"},
    {"string", "\"\"", "", nullptr},
    {"string", "\" a b \"", " a b ", nullptr},
    {"text", "\"t\"", "t", nullptr},
    {"array", "\"\"", "[]", nullptr},
    {"array", "\"[1]\"", "[1]", nullptr},
    {"map", "\"\"", "{}", nullptr},
    {"date", "\"2020-01-02\"", "2020-01-02", nullptr},
    {"geometry", "\"\"", "", nullptr},
    {"datetime", "7", nullptr, "invalid default_value (property: p, type: datetime)"},
};

TEST(SchemaFile, DefaultValues) {
  for (const auto& c : kDefaults) {
    std::string prop = std::string(R"({"name":"p","type":")") + c.type + "\"";
    if (c.json) prop += std::string(",\"default_value\":") + c.json;
    prop += "}";
    std::string text = with_props(prop);
    graph_schema_s s;
    auto e = thrown([&] { return graph_db_loader::load_schema_from_json(text, s); });
    if (c.expect) {
      ASSERT_FALSE(e) << prop << ": " << e->message();
      EXPECT_EQ(s.node_schema.at(0).props.at(0).default_value, c.expect) << prop;
    } else {
      ASSERT_TRUE(e) << prop;
      EXPECT_EQ(e->status(), S_INVALID_PARAMETER);
      EXPECT_EQ(e->message(), c.message) << prop;
    }
  }
  // The index in the message is the property's position.
  auto e = thrown([] {
    load(with_props(R"({"name":"a","type":"int","default_value":""},
                       {"name":"b","type":"int","default_value":"q"})"));
  });
  ASSERT_TRUE(e);
  EXPECT_EQ(e->message(), "invalid default value for numeric-type: q, name = b, index = 1");
}

TEST(SchemaFile, FreshSchemaFromText) {
  graph_schema_s s = utils::parse_schema_from_json(R"({"db_name":"g","node_cache":"8"})");
  EXPECT_EQ(s.db_name, "g");
  EXPECT_EQ(s.node_slot_type, 8);
  EXPECT_EQ(s.edge_slot_type, AUTO_SLOT);
  EXPECT_FALSE(s.is_basic);
  EXPECT_THROW(utils::parse_schema_from_json("{"), vorn_exception);
}

TEST(SchemaFile, FileHelpers) {
  vorn::test::temp_dir dir;
  const std::string root = std::filesystem::canonical(dir.root()).string();
  std::string file = dir.write("a.json", std::string("{\"x\":\0\"}", 8));
  EXPECT_TRUE(utils::path::is_valid_file(file));
  EXPECT_FALSE(utils::path::is_valid_file(root));

  // A path that cannot be examined, a missing one included, is refused with its errno.
  struct missing_case {
    std::string path;
    int err;
  };
  const missing_case missing[] = {{root + "/nope", ENOENT}, {file + "/x", ENOTDIR}};
  for (const auto& m : missing) {
    auto e = thrown([&] { utils::path::is_valid_file(m.path); });
    ASSERT_TRUE(e) << m.path;
    EXPECT_EQ(e->status(), S_FILE_INACCESSIBLE);
    EXPECT_EQ(e->message(), "invalid file: " + m.path + " (code: " + std::to_string(m.err) + ", 0).");
  }

  std::string text = "unchanged";
  EXPECT_EQ(memdb::v2::utils::file::read_str_from_file(file, text), S_OK);
  EXPECT_EQ(text, std::string("{\"x\":\0\"}", 8)) << "read byte for byte";
  text = "unchanged";
  EXPECT_EQ(memdb::v2::utils::file::read_str_from_file(root + "/nope", text), S_FILE_INACCESSIBLE);
  EXPECT_EQ(memdb::v2::utils::file::read_str_from_file(root, text), S_FILE_INACCESSIBLE);
  EXPECT_EQ(text, "unchanged");
  std::string empty_file = dir.write("empty", "");
  EXPECT_EQ(memdb::v2::utils::file::read_str_from_file(empty_file, text), S_OK);
  EXPECT_TRUE(text.empty());
}

TEST(SchemaFile, FileForm) {
  vorn::test::temp_dir dir;
  const std::string root = std::filesystem::canonical(dir.root()).string();
  std::string file = dir.write("s.json", R"({"db_name":"g","node_schema":[{"type":"a","indexes":[],
      "props":[{"name":"id","type":"int64","default_value":""}]}]})");
  graph_schema_s s;
  EXPECT_EQ(graph_db_loader::load_schema_from_file(file, s), S_OK);
  EXPECT_EQ(s.db_name, "g");
  EXPECT_EQ(s.node_schema.at(0).props.at(0).default_value, "0");

  // A directory reads as an empty text.
  auto e = thrown([&] { graph_schema_s t; return graph_db_loader::load_schema_from_file(root, t); });
  ASSERT_TRUE(e);
  EXPECT_EQ(e->message(), "invalid file (JSON) format.");
  e = thrown([&] { graph_schema_s t; return graph_db_loader::load_schema_from_file(root + "/none", t); });
  ASSERT_TRUE(e);
  EXPECT_EQ(e->status(), S_FILE_INACCESSIBLE);

  if (::geteuid() != 0) {  // root reads anything
    ::chmod(file.c_str(), 0);
    e = thrown([&] { graph_schema_s t; return graph_db_loader::load_schema_from_file(file, t); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->status(), S_FILE_INACCESSIBLE);
    EXPECT_EQ(e->message(), "file inaccessible: " + file);
  }
}

}  // namespace
}  // namespace vorn::graph::schema_file_test
