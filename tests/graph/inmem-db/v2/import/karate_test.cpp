// The bundled sample graph (Zachary's karate club, examples/karate) end to end through the
// catalogue, as `make run` builds it: created from its schema file, filled from its import
// configuration, snapshotted, and loaded again after a restart; and the same data through the
// header-form entry points. Every road must give the known network: 34 members, 78 friendships,
// member 1 of degree 16 and member 34 of degree 17, 17 members in each faction.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "graph/inmem-db/src/v2/graph_importer_interface.h"
#include "tests/graph/inmem-db/catalogue_fixture.h"
#include "tests/support/packed_field.h"

namespace vorn::graph::memdb::v2::testing::karate_test {
namespace {

using vorn::test::catalogue_env;
using vorn::test::field;
using gdi_ptr = std::shared_ptr<graph_data_interface2>;

const std::string kExamples = VORN_EXAMPLES_DIR "/karate";

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The friendships of the data file, as pairs of member ids.
std::set<std::pair<int, int>> file_pairs() {
  std::set<std::pair<int, int>> pairs;
  std::istringstream in(read_file(kExamples + "/friendships.csv"));
  std::string line;
  while (std::getline(in, line)) {
    const size_t c = line.find(',');
    pairs.emplace(std::stoi(line.substr(0, c)), std::stoi(line.substr(c + 1)));
  }
  return pairs;
}

class karate : public ::testing::Test {
 protected:
  // An empty graph of the sample's schema file, under the given name, through the catalogue.
  gdi_ptr create(const std::string& name) {
    const std::string path = kExamples + "/karate_schema.json";
    EXPECT_EQ(env_.dbm->create_graph(path, &name, nullptr), S_OK);
    name_ = name;
    return env_.dbm->get_graph_v2(name, false);
  }

  uint32_t member(graph_data_interface2& g, int id) {
    uint32_t n = NO_NODE_ID;
    EXPECT_EQ(g.get_node_id_by_index("member", graph_data_interface2::prop_row{{"id", std::to_string(id)}}, n), S_OK) << id;
    return n;
  }

  // The checks every road must pass.
  void expect_karate(graph_data_interface2& g) {
    size_t nodes = 0, edges = 0;
    ASSERT_EQ(g.get_all_node_size(nodes), S_OK);
    ASSERT_EQ(g.get_all_edge_size(edges), S_OK);
    EXPECT_EQ(nodes, 34u);
    EXPECT_EQ(edges, 78u);

    std::map<uint32_t, int> key;
    for (int id = 1; id <= 34; ++id) key[member(g, id)] = id;
    ASSERT_EQ(key.size(), 34u);
    std::vector<edge_id> all;
    ASSERT_EQ(g.get_all_edge_id(all), S_OK);
    std::set<std::pair<int, int>> pairs;
    for (const auto& e : all) {
      EXPECT_TRUE(pairs.emplace(key.at(field(e.start_id)), key.at(field(e.end_id))).second) << "friendship stored twice";
    }
    EXPECT_EQ(pairs, file_pairs());

    auto degree = [&](int id) {
      std::vector<uint64_t> d;
      EXPECT_EQ(g.get_node_degree_batch(member(g, id), 1, SearchBoth, d), S_OK);
      return d.empty() ? uint64_t{0} : d[0];
    };
    const std::map<int, uint64_t> known = {{1, 16}, {34, 17}, {33, 12}, {3, 10}, {2, 9}, {12, 1}};
    for (const auto& [id, d] : known) EXPECT_EQ(degree(id), d) << "member " << id;
    uint64_t sum = 0;
    std::map<std::string, int> clubs;
    for (int id = 1; id <= 34; ++id) {
      sum += degree(id);
      std::vector<std::string> v;
      ASSERT_EQ(g.get_node_s(member(g, id), std::vector<std::string>{"id", "club"}, v), S_OK);
      EXPECT_EQ(v[0], std::to_string(id));
      ++clubs[v[1]];
      if (id == 1 || id == 34) {
        EXPECT_EQ(v[1], id == 1 ? "Mr. Hi" : "Officer");
      }
    }
    EXPECT_EQ(sum, 2u * 78u);
    EXPECT_EQ(clubs, (std::map<std::string, int>{{"Mr. Hi", 17}, {"Officer", 17}}));
  }

  catalogue_env env_;
  std::string name_;
};

TEST_F(karate, FromItsConfigurationThroughTheCatalogueAndBackAfterARestart) {
  gdi_ptr g = create("karate");
  ASSERT_TRUE(g);
  iconf_file_s conf;
  ASSERT_EQ(graph_db_loader::load_iconf_from_file(kExamples + "/karate_import.json", conf, true), S_OK);
  ASSERT_EQ(conf.nodes.size(), 1u);
  EXPECT_TRUE(std::filesystem::path(conf.nodes[0].path).is_absolute());
  ASSERT_EQ(g->get_importer(false)->import_from_empty(conf), S_OK);
  expect_karate(*g);
  ASSERT_EQ(g->create_snapshot(1), S_OK);

  g.reset();
  env_.restart();
  ASSERT_EQ(env_.dbm->load_graph("karate", true, false), S_OK);
  gdi_ptr loaded = env_.dbm->get_graph_v2("karate", false);
  ASSERT_TRUE(loaded);
  expect_karate(*loaded);
}

TEST_F(karate, HeaderFormFilesGiveTheSameNetwork) {
  gdi_ptr g = create("karate_headers");
  ASSERT_TRUE(g);
  const std::string members = env_.dir.write(
      "members.csv", "id:ID(member),club:string\n" + read_file(kExamples + "/members.csv"));
  const std::string friends = env_.dir.write(
      "friendships.csv", "id:START_ID(member),id:END_ID(member)\r\n" + read_file(kExamples + "/friendships.csv"));
  graph_importer_interface* importer = g->get_importer(false);
  ASSERT_EQ(importer->import_node_from_file("member", members), S_OK);
  ASSERT_EQ(importer->import_edge_from_file("friend", friends), S_OK);
  expect_karate(*g);
}

}  // namespace
}  // namespace vorn::graph::memdb::v2::testing::karate_test
