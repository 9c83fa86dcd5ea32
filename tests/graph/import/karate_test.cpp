// The bundled sample graph (Zachary's karate club, examples/karate) imported end to end: from its
// schema file and import configuration, as `make run` imports it, and the same data through the
// header-form entry points. Both must give the known network: 34 members, 78 friendships, member 1
// of degree 16 and member 34 of degree 17, 17 members in each faction.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "bedrock/storage/storage_interface2.h"
#include "graph/inmem-db/src/v2/graph_db.h"
#include "graph/inmem-db/src/v2/graph_db_loader.h"
#include "tests/support/temp_dir.h"

namespace vorn::graph::memdb::v2::testing {
namespace {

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
  void SetUp() override {
    std::string d = (dir_.root() / "data").string();
    mgr_.reset(storage::get_storage_manager2(&d, storage::RW));
  }
  void TearDown() override {
    graph_.reset();
    mgr_.reset();
  }

  // An empty graph of the sample's schema, its types created through the graph.
  graph_db& create(const std::string& name) {
    schema_ = graph_schema_s{};
    graph_db_loader::load_schema_from_file(kExamples + "/karate_schema.json", schema_);
    schema_.db_name = name;
    storage::storage_interface2& store = mgr_->get_storage(name);
    store_ = &store;
    graph_ = std::make_unique<graph_db>(schema_, store, nullptr);
    EXPECT_EQ(graph_->update_graph_infos(schema_, true), S_OK);
    for (auto& t : schema_.node_schema) EXPECT_EQ(graph_->create_node_type(t, nullptr, true, true), S_OK) << t.type;
    for (auto& t : schema_.edge_schema) EXPECT_EQ(graph_->create_edge_type(t, nullptr, true, true), S_OK) << t.type;
    return *graph_;
  }

  // Node id of a member.
  uint32_t member(int id) {
    uint32_t n = NO_NODE_ID;
    EXPECT_EQ(store_->get_node_id_by_unique_value("member", "id", std::to_string(id), n), S_OK) << id;
    return n;
  }
  uint64_t degree(int id) {
    std::vector<uint64_t> d;
    EXPECT_EQ(graph_->get_node_degree_batch(member(id), 1, SearchBoth, d), S_OK);
    return d.empty() ? 0 : d[0];
  }
  // The friendships of the graph's out-lists, as pairs of member ids.
  std::set<std::pair<int, int>> graph_pairs() {
    std::map<uint32_t, int> key;
    for (int id = 1; id <= 34; ++id) key[member(id)] = id;
    std::set<std::pair<int, int>> pairs;
    auto& out = graph_->rel_manager.rel_table;
    for (uint32_t n = 0; n < out.size(); ++n) {
      for (size_t k = 0; k < out.row_size(n); ++k) {
        const auto* rec = reinterpret_cast<const vorn::global::rel_entity_ref*>(out.record(n, k));
        EXPECT_TRUE(pairs.emplace(key.at(n), key.at(rec->other_id())).second) << "friendship stored twice";
      }
    }
    return pairs;
  }

  // The checks both import roads must pass.
  void expect_karate() {
    size_t nodes = 0, edges = 0;
    ASSERT_EQ(graph_->get_all_node_size(nodes), S_OK);
    ASSERT_EQ(graph_->get_all_edge_size(edges), S_OK);
    EXPECT_EQ(nodes, 34u);
    EXPECT_EQ(edges, 78u);
    EXPECT_EQ(graph_pairs(), file_pairs());

    const std::map<int, uint64_t> known = {{1, 16}, {34, 17}, {33, 12}, {3, 10}, {2, 9}, {12, 1}};
    for (const auto& [id, d] : known) EXPECT_EQ(degree(id), d) << "member " << id;
    uint64_t sum = 0;
    for (int id = 1; id <= 34; ++id) sum += degree(id);
    EXPECT_EQ(sum, 2u * 78u);

    std::map<std::string, int> clubs;
    for (int id = 1; id <= 34; ++id) {
      std::vector<std::string> v;
      ASSERT_EQ(graph_->get_node_s(member(id), std::vector<std::string>{"id", "club"}, v), S_OK);
      EXPECT_EQ(v[0], std::to_string(id));
      ++clubs[v[1]];
    }
    EXPECT_EQ(clubs, (std::map<std::string, int>{{"Mr. Hi", 17}, {"Officer", 17}}));
    std::vector<std::string> v;
    ASSERT_EQ(graph_->get_node_s(member(34), std::vector<std::string>{"club"}, v), S_OK);
    EXPECT_EQ(v[0], "Officer");
  }

  vorn::test::temp_dir dir_;
  std::unique_ptr<storage::storage_manager2> mgr_;
  storage::storage_interface2* store_ = nullptr;
  graph_schema_s schema_;
  std::unique_ptr<graph_db> graph_;
};

TEST_F(karate, ImportFromItsConfigurationGivesTheKnownNetwork) {
  graph_db& g = create("karate");
  iconf_file_s conf;
  ASSERT_EQ(graph_db_loader::load_iconf_from_file(kExamples + "/karate_import.json", conf, true), S_OK);
  ASSERT_EQ(conf.nodes.size(), 1u);
  EXPECT_TRUE(std::filesystem::path(conf.nodes[0].path).is_absolute());
  ASSERT_EQ(g.get_importer(false)->import_from_empty(conf), S_OK);
  expect_karate();
  EXPECT_EQ(g.create_snapshot(1), S_OK);
}

TEST_F(karate, HeaderFormFilesGiveTheSameNetwork) {
  graph_db& g = create("karate_headers");
  const std::string members =
      dir_.write("members.csv", "id:ID(member),club:string\n" + read_file(kExamples + "/members.csv"));
  const std::string friends = dir_.write(
      "friendships.csv", "id:START_ID(member),id:END_ID(member)\r\n" + read_file(kExamples + "/friendships.csv"));
  ASSERT_EQ(g.import_node_from_file("member", members), S_OK);
  ASSERT_EQ(g.import_edge_from_file("friend", friends), S_OK);
  expect_karate();
}

}  // namespace
}  // namespace vorn::graph::memdb::v2::testing
