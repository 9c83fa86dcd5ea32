#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "bedrock/vorn_exception.h"
#include "graph/inmem-db/src/v2/import/file_readers.h"
#include "graph/inmem-db/src/v2/image/graph_db_loader.h"
#include "tests/support/temp_dir.h"

namespace vorn::graph::iconf_file_test {
namespace {

using memdb::v2::graph_db_loader;

const char* kNodeConf = R"({"type":"person","props":[{"name":"id","column":0},{"name":"age","column":3},
                            {"name":"name","column":1}]})";
const char* kEdgeConf = R"({"type":"knows","props":[{"name":"w","column":2},{"name":"since","column":5}],
    "start_node":{"type":"person","unique":[{"name":"id","column":7}]},
    "end_node":{"type":"person","unique":[{"name":"id","column":1}]},
    "mini_batch_mode":false,"low_mem_mode":false,"blacklist_mode":true})";

std::string config(const std::string& nodes, const std::string& edges) {
  std::string s = R"({"db_name":"g")";
  if (!nodes.empty()) s += ",\"nodes\":" + nodes;
  if (!edges.empty()) s += ",\"edges\":" + edges;
  return s + "}";
}

TEST(ImportConfig, WholeConfiguration) {
  std::string text = config(std::string(R"([{"path":"/d/n.csv","type":"csv","file_name":"base","conf":)") +
                                kNodeConf + "}]",
                            std::string(R"([{"path":"/d/e.csv","type":"csv","file_name":"x","conf":)") +
                                kEdgeConf + "}]");
  iconf_file_s conf;
  ASSERT_EQ(graph_db_loader::load_iconf_from_json(text, "", conf), S_OK);
  EXPECT_EQ(conf.db_name, "g");
  ASSERT_EQ(conf.nodes.size(), 1u);
  const auto& n = conf.nodes[0];
  EXPECT_EQ(n.path, "/d/n.csv");
  EXPECT_EQ(n.file_type, "csv");
  EXPECT_EQ(n.file_name, "base");
  EXPECT_EQ(n.conf.type, "person");
  EXPECT_EQ(n.conf.flag, 0);
  ASSERT_EQ(n.conf.props.size(), 3u);
  EXPECT_EQ(n.conf.props[1].name, "age");
  EXPECT_EQ(n.conf.props[1].column, 3);
  EXPECT_EQ(n.conf.max_column, 3);
  EXPECT_TRUE(n.conf.mini_batch_mode);
  EXPECT_FALSE(n.conf.low_mem_mode) << "low-memory mode is off unless asked for";
  EXPECT_FALSE(n.conf.blacklist_mode);

  ASSERT_EQ(conf.edges.size(), 1u);
  const auto& e = conf.edges[0];
  EXPECT_TRUE(e.file_name.empty()) << "file_name is read for node files only";
  EXPECT_EQ(e.conf.max_column, 7) << "key columns count towards the highest column";
  EXPECT_EQ(e.conf.start_node.type, "person");
  ASSERT_EQ(e.conf.start_node.unique.size(), 1u);
  EXPECT_EQ(e.conf.start_node.unique[0].column, 7);
  EXPECT_EQ(e.conf.end_node.unique.at(0).column, 1);
  EXPECT_FALSE(e.conf.mini_batch_mode);
  EXPECT_FALSE(e.conf.low_mem_mode);
  EXPECT_TRUE(e.conf.blacklist_mode);
}

TEST(ImportConfig, LenientColumns) {
  iconf_node_item_s item = utils::iconf_utils::parser_node_item(
      R"({"props":[{"name":"a"},{"column":4},7,"x",{"name":"b","column":"2"},{"name":"c","column":1.0},
                   {"name":"d","column":-3}],"mini_batch_mode":"no"})");
  ASSERT_EQ(item.props.size(), 5u) << "only object elements are columns";
  EXPECT_EQ(item.props[0].column, -1);
  EXPECT_TRUE(item.props[1].name.empty());
  EXPECT_EQ(item.props[2].column, -1) << "a column of another JSON type is left out";
  EXPECT_EQ(item.props[3].column, 1);
  EXPECT_EQ(item.max_column, 4);
  EXPECT_TRUE(item.mini_batch_mode);
  EXPECT_TRUE(item.type.empty());
}

struct refusal_case {
  std::string text;
  STATUS_ENUM status;
};

TEST(ImportConfig, Refusals) {
  const std::string edge_item = std::string(R"({"path":"e","conf":)") + kEdgeConf + "}";
  const refusal_case cases[] = {
      {"", S_FILE_FORMAT_ERROR},
      {"{\"nodes\":", S_FILE_FORMAT_ERROR},
      {"{\"nodes\":" + std::string(5000, '[') + std::string(5000, ']') + "}", S_FILE_FORMAT_ERROR},
      {"[]", S_INVALID_PARAMETER},
      {"null", S_INVALID_PARAMETER},
      {config("{}", ""), S_INVALID_PARAMETER},
      {config("", "\"x\""), S_INVALID_PARAMETER},
      {config("[{\"path\":\"n\"}]", ""), S_INVALID_PARAMETER},
      {config("[{\"path\":\"n\",\"conf\":[]}]", ""), S_INVALID_PARAMETER},
      {config("[null]", ""), S_INVALID_PARAMETER},
      {config("[5]", ""), S_INVALID_PARAMETER},
      // A node file needs at least one column.
      {config(R"([{"path":"n","conf":{"type":"a"}}])", ""), S_INVALID_PARAMETER},
      {config(R"([{"path":"n","conf":{"type":"a","props":[1,2]}}])", ""), S_INVALID_PARAMETER},
      // Endpoints: required objects with a strict key list.
      {config("", R"([{"conf":{"type":"e","end_node":{"unique":[]}}}])"), S_INVALID_PARAMETER},
      {config("", R"([{"conf":{"type":"e","start_node":{"type":"a"},"end_node":{"unique":[]}}}])"),
       S_INVALID_PARAMETER},
      {config("", R"([{"conf":{"start_node":{"unique":[{"name":"id"}]},"end_node":{"unique":[]}}}])"),
       S_INVALID_PARAMETER},
      {config("", R"([{"conf":{"start_node":{"unique":[{"name":1,"column":1}]},"end_node":{"unique":[]}}}])"),
       S_INVALID_PARAMETER},
      {config("", R"([{"conf":{"start_node":{"unique":[3]},"end_node":{"unique":[]}}}])"), S_INVALID_PARAMETER},
      {config("", R"([{"conf":{"start_node":[],"end_node":{"unique":[]}}}])"), S_INVALID_PARAMETER},
  };
  for (const auto& c : cases) {
    iconf_file_s conf;
    EXPECT_EQ(graph_db_loader::load_iconf_from_json(c.text, "", conf), c.status) << c.text;
  }

  // Accepted corner cases: nothing at all, empty endpoint key lists, an edge file without columns.
  iconf_file_s conf;
  EXPECT_EQ(graph_db_loader::load_iconf_from_json("{}", "", conf), S_OK);
  EXPECT_TRUE(conf.nodes.empty() && conf.edges.empty());
  EXPECT_EQ(graph_db_loader::load_iconf_from_json(
                config("", R"([{"conf":{"start_node":{"unique":[]},"end_node":{"unique":[]}}}])"), "", conf),
            S_OK);
  ASSERT_EQ(conf.edges.size(), 1u);
  EXPECT_EQ(conf.edges[0].conf.max_column, -1);

  // A faulty file keeps the ones before it; a text that is not JSON leaves the output alone.
  iconf_file_s partial;
  EXPECT_EQ(graph_db_loader::load_iconf_from_json(config("", "[" + edge_item + ",{}]"), "", partial),
            S_INVALID_PARAMETER);
  EXPECT_EQ(partial.edges.size(), 1u);
  partial.db_name = "kept";
  EXPECT_EQ(graph_db_loader::load_iconf_from_json("{", "", partial), S_FILE_FORMAT_ERROR);
  EXPECT_EQ(partial.db_name, "kept");
}

TEST(ImportConfig, RelativePathsBelowTheBaseDirectory) {
  vorn::test::temp_dir dir;
  const std::string base = std::filesystem::canonical(dir.root()).string();
  std::filesystem::create_directories(dir.root() / "in");
  std::filesystem::create_directories(dir.root() / "sub");
  std::filesystem::create_symlink("/", dir.root() / "sub" / "out");

  struct path_case {
    std::string path;
    std::string expect;  // empty: refused with S_INVALID_PARAMETER (7)
  };
  const path_case cases[] = {
      {"x.csv", base + "/x.csv"},
      {"./in/../x.csv", base + "/x.csv"},
      {"/in/x.csv", "/in/x.csv"},  // an absolute path is kept where it points
      {base + "/in/../x.csv", base + "/x.csv"},
      {"/a/./b/../n.csv", "/a/n.csv"},
      {"in/", base + "/in"},
      {"", base},
      {"../x.csv", ""},
      {"in/../../x.csv", ""},
      {"sub/out/etc/passwd", ""},  // a symbolic link that leads out
  };
  for (const auto& c : cases) {
    std::string text = config(R"([{"path":")" + c.path + R"(","conf":{"props":[{"name":"a","column":0}]}}])", "");
    iconf_file_s conf;
    std::string why;
    STATUS_ENUM st = graph_db_loader::load_iconf_from_json(text, base, conf, &why);
    if (c.expect.empty()) {
      EXPECT_EQ(st, S_INVALID_PARAMETER) << c.path;
      // the refusal names the item, the path and the directory it must stay below
      EXPECT_EQ(why, "\"path\" of nodes[0], \"" + c.path + "\": a relative path is read below the configuration's "
                     "directory " + base + " and this one leads out of it (an absolute path is read where it points)");
    } else {
      ASSERT_EQ(st, S_OK) << c.path;
      EXPECT_EQ(conf.nodes.at(0).path, c.expect) << c.path;
    }
  }

  // An escape in an edge file refuses the whole configuration, node paths included.
  std::string text = config(R"([{"path":"n.csv","conf":{"props":[{"name":"a","column":0}]}}])",
                            R"([{"path":"../e.csv","conf":{"start_node":{"unique":[]},"end_node":{"unique":[]}}}])");
  iconf_file_s conf;
  std::string why;
  EXPECT_EQ(graph_db_loader::load_iconf_from_json(text, base, conf, &why), S_INVALID_PARAMETER);
  EXPECT_EQ(why.rfind("\"path\" of edges[0], \"../e.csv\": ", 0), 0u) << why;
  EXPECT_EQ(conf.nodes.at(0).path, "n.csv") << "no path is replaced when one is refused";
}

TEST(ImportConfig, PathsWithoutABaseDirectoryAreCanonical) {
  std::string text = config(R"([{"path":"/a/./b/../n.csv","conf":{"props":[{"name":"a","column":0}]}},
                                {"conf":{"props":[{"name":"a","column":0}]}}])", "");
  iconf_file_s conf;
  ASSERT_EQ(graph_db_loader::load_iconf_from_json(text, "", conf), S_OK);
  EXPECT_EQ(conf.nodes[0].path, "/a/n.csv");
  EXPECT_TRUE(conf.nodes[1].path.empty()) << "no path stays no path";
}

TEST(ImportConfig, FileForm) {
  vorn::test::temp_dir dir;
  const std::string root = std::filesystem::canonical(dir.root()).string();
  std::filesystem::create_directories(dir.root() / "cfg");
  std::string file = dir.write("cfg/import.json",
                               config(R"([{"path":"nodes.csv","conf":{"props":[{"name":"a","column":0}]}}])", ""));
  iconf_file_s relative;
  ASSERT_EQ(graph_db_loader::load_iconf_from_file(file, relative, true), S_OK);
  EXPECT_EQ(relative.nodes.at(0).path, root + "/cfg/nodes.csv");

  iconf_file_s plain;
  ASSERT_EQ(graph_db_loader::load_iconf_from_file(file, plain, false), S_OK);
  EXPECT_EQ(plain.nodes.at(0).path, std::filesystem::current_path().string() + "/nodes.csv");

  iconf_file_s missing;
  EXPECT_EQ(graph_db_loader::load_iconf_from_file(root + "/none.json", missing, true), S_FILE_INACCESSIBLE);
}

TEST(ImportConfig, SingleItems) {
  iconf_file_item_s<iconf_node_item_s> node;
  ASSERT_EQ(graph_db_loader::load_iconf_item_from_json(
                std::string(R"({"path":"/d/./n.csv","type":"shp","file_name":"f","conf":)") + kNodeConf + "}", node),
            S_OK);
  EXPECT_EQ(node.path, "/d/n.csv");
  EXPECT_EQ(node.file_type, "shp");
  EXPECT_TRUE(node.file_name.empty()) << "file_name is not read from a single item";
  EXPECT_EQ(node.conf.props.size(), 3u);

  iconf_file_item_s<iconf_edge_item_s> edge;
  EXPECT_EQ(graph_db_loader::load_iconf_item_from_json(std::string(R"({"conf":)") + kEdgeConf + "}", edge), S_OK);
  EXPECT_EQ(edge.conf.max_column, 7);

  const std::pair<const char*, STATUS_ENUM> refused[] = {
      {"{", S_FILE_FORMAT_ERROR}, {"null", S_INVALID_PARAMETER}, {"[1]", S_INVALID_PARAMETER},
      {R"({"path":"x"})", S_INVALID_PARAMETER}, {R"({"conf":{"type":"e"}})", S_INVALID_PARAMETER}};
  for (const auto& [text, st] : refused) {
    iconf_file_item_s<iconf_edge_item_s> e;
    EXPECT_EQ(graph_db_loader::load_iconf_item_from_json(text, e), st) << text;
  }

  // One conf given as text: a text that is not JSON is a wrong structure here.
  iconf_node_item_s n;
  EXPECT_EQ(memdb::v2::json_parser::parse_iconf_node_item("{", n), S_INVALID_PARAMETER);
  EXPECT_EQ(memdb::v2::json_parser::parse_iconf_node_item("{}", n), S_OK);
  iconf_edge_item_s e;
  EXPECT_EQ(memdb::v2::json_parser::parse_iconf_edge_item(R"({"start_node":{"unique":[]}})", e),
            S_INVALID_PARAMETER);

  for (const char* text : {"[1]", "{"}) {
    try {
      utils::iconf_utils::parser_node_item(text);
      ADD_FAILURE() << text;
    } catch (const vorn_exception& ex) {
      EXPECT_EQ(ex.status(), S_INVALID_PARAMETER);
      EXPECT_EQ(ex.message(), "parser node item failed.");
    }
  }
  try {
    utils::iconf_utils::parser_edge_item("{}");
    ADD_FAILURE();
  } catch (const vorn_exception& ex) {
    EXPECT_EQ(ex.message(), "parser edge item failed.");
  }
  iconf_edge_item_s parsed = utils::iconf_utils::parser_edge_item(kEdgeConf);
  EXPECT_EQ(parsed.end_node.unique.at(0).name, "id");
}

}  // namespace
}  // namespace vorn::graph::iconf_file_test
