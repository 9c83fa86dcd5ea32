// Property clusters through the graph's query facade: grouping by value text (cached integers and
// floats, uncached texts), the cluster of an unclustered type, edge counts between clusters, and
// refusals that leave every output empty.
#include <gtest/gtest.h>

#include "tests/support/algo_graph.h"
#include "graph/inmem-db/src/v2/graph_result_types.h"

namespace vorn::test::prop_cluster_test {
namespace {

const char* kClusterSchema = R"({
  "db_name": "clusters", "node_cache": "auto", "edge_cache": "auto",
  "node_schema": [
    {"type": "P", "indexes": [], "props": [
      {"name": "k", "type": "int64", "default_value": "0", "cache_level": 1},
      {"name": "i", "type": "int32", "default_value": "0", "cache_level": 1},
      {"name": "f", "type": "float32", "default_value": "0", "cache_level": 1},
      {"name": "u", "type": "string", "default_value": ""}]},
    {"type": "Q", "indexes": [], "props": [{"name": "k", "type": "int64", "default_value": "0", "cache_level": 1}]}],
  "edge_schema": [{"type": "E", "indexes": [], "props": [{"name": "w", "type": "float64", "default_value": "1", "cache_level": 1}]}]
})";

struct outcome {
  STATUS_ENUM status = S_OK;
  std::map<std::string, std::vector<int>> members;    // "<type>:<value>" -> members
  std::map<int, std::string> values;                  // cluster id -> "<type>:<value>"
  std::map<std::pair<int, int>, uint64_t> counts;     // (low id, high id) -> edges
  std::set<std::string> types;
};

class PropCluster : public ::testing::Test {
 protected:
  PropCluster() : t(kClusterSchema) {}
  void SetUp() override {
    // P nodes 0..3 with i = 5, 5, 7, 5; f = 1.5, 1.5, 2, 0.25; u = x, y, x, "" ; Q nodes 4, 5.
    memdb::graph_data_interface2::prop_rows rows = {{{"k", "0"}, {"i", "5"}, {"f", "1.5"}, {"u", "x"}},
                                                    {{"k", "1"}, {"i", "5"}, {"f", "1.5"}, {"u", "y"}},
                                                    {{"k", "2"}, {"i", "7"}, {"f", "2"}, {"u", "x"}},
                                                    {{"k", "3"}, {"i", "5"}, {"f", "0.25"}}};
    std::vector<long long> failed;
    std::vector<int> ids;
    ASSERT_EQ(t.g->add_node("P", rows, failed, ids), S_OK);
    ASSERT_EQ(ids, (std::vector<int>{0, 1, 2, 3}));
    t.nodes("Q", 2);
    std::vector<std::string> types;
    ASSERT_EQ(t.g->get_all_node_type(types), S_OK);
    for (const auto& n : types) {
      entity_schema_s s;
      ASSERT_EQ(t.g->get_node_schema(n, s, true), S_OK);
      names_[s.type_i] = n;
    }
  }
  outcome run(const std::vector<int>& nodes, const std::vector<edge_id_adj>& edges,
              const std::map<std::string, std::string>& props) {
    std::unordered_map<uint8_t, tbb::concurrent_unordered_map<std::string, tbb::concurrent_vector<int>>> clusters;
    tbb::concurrent_unordered_map<int, std::unordered_map<uint8_t, std::string>> values;
    std::vector<tbb::concurrent_unordered_map<int, uint64_t>> counts(3);
    std::unordered_map<uint8_t, std::string> types{{200, "stale"}};
    clusters[200];
    values[9][0] = "stale";
    outcome o;
    o.status = t.g->query_prop_cluster(nodes, edges, props, clusters, values, counts, types);
    for (const auto& [type, by_value] : clusters)
      for (const auto& [value, m] : by_value) o.members[names_[type] + ":" + value] = {m.begin(), m.end()};
    for (const auto& [id, v] : values) {
      EXPECT_EQ(v.size(), 1u) << id;
      for (const auto& [type, value] : v) o.values[id] = names_[type] + ":" + value;
    }
    for (size_t a = 0; a < counts.size(); ++a)
      for (const auto& [b, c] : counts[a]) o.counts[{static_cast<int>(a), b}] = c;
    for (const auto& [type, name] : types) {
      EXPECT_EQ(names_[type], name);
      o.types.insert(name);
    }
    return o;
  }

  algo_graph t;
  std::map<uint8_t, std::string> names_;
};

TEST_F(PropCluster, GroupsByValueText) {
  struct row {
    const char* name;
    std::map<std::string, std::string> props;
    std::map<std::string, std::vector<int>> members;
  };
  const std::vector<int> all = {0, 1, 2, 3, 4, 5};
  const std::vector<row> rows = {
      {"no property: one cluster per type", {}, {{"P:", {0, 1, 2, 3}}, {"Q:", {4, 5}}}},
      {"cached int32", {{"P", "i"}}, {{"P:5", {0, 1, 3}}, {"P:7", {2}}, {"Q:", {4, 5}}}},
      {"cached float32 in six decimals", {{"P", "f"}},
       {{"P:0.250000", {3}}, {"P:1.500000", {0, 1}}, {"P:2.000000", {2}}, {"Q:", {4, 5}}}},
      {"uncached text", {{"P", "u"}}, {{"P:", {3}}, {"P:x", {0, 2}}, {"P:y", {1}}, {"Q:", {4, 5}}}},
      {"both types clustered", {{"P", "i"}, {"Q", "k"}},
       {{"P:5", {0, 1, 3}}, {"P:7", {2}}, {"Q:0", {4}}, {"Q:1", {5}}}},
  };
  for (const auto& c : rows) {
    const outcome o = run(all, {}, c.props);
    EXPECT_EQ(o.status, S_OK) << c.name;
    EXPECT_EQ(o.members, c.members) << c.name;
    EXPECT_EQ(o.types, (std::set<std::string>{"P", "Q"})) << c.name;
    // Cluster ids rise with (type id, value text).
    std::vector<std::string> by_id;
    for (const auto& [id, v] : o.values) {
      EXPECT_EQ(id, static_cast<int>(by_id.size())) << c.name;
      by_id.push_back(v);
    }
    std::vector<std::string> keys;
    for (const auto& [k, m] : o.members) keys.push_back(k);
    EXPECT_EQ(by_id, keys) << c.name;
  }
}

TEST_F(PropCluster, CountsEdgesBetweenClusters) {
  // Clusters with {P: i}: 0 = P:5 {0, 1, 3}, 1 = P:7 {2}, 2 = Q: {4}; node 5 is not given.
  const std::vector<edge_id_adj> edges = {{0, 1}, {1, 3}, {0, 2}, {2, 0}, {2, 4}, {4, 4}, {5, 0}, {0, 5}};
  const outcome o = run({0, 1, 2, 3, 4, 1}, edges, {{"P", "i"}});
  ASSERT_EQ(o.status, S_OK);
  EXPECT_EQ(o.members.at("P:5"), (std::vector<int>{0, 1, 3, 1}));  // listed twice, a member twice
  EXPECT_EQ(o.counts, (std::map<std::pair<int, int>, uint64_t>{{{0, 0}, 2}, {{0, 1}, 2}, {{1, 2}, 1}, {{2, 2}, 1}}));
}

TEST_F(PropCluster, DeletedIdsAreSkipped) {
  ASSERT_EQ(t.g->remove_node(2), S_OK);
  const outcome o = run({0, 1, 2, 3}, {{0, 2}, {0, 1}}, {{"P", "i"}});
  ASSERT_EQ(o.status, S_OK);
  EXPECT_EQ(o.members, (std::map<std::string, std::vector<int>>{{"P:5", {0, 1, 3}}}));
  EXPECT_EQ(o.counts, (std::map<std::pair<int, int>, uint64_t>{{{0, 0}, 1}}));
}

TEST_F(PropCluster, RefusalsLeaveEveryOutputEmpty) {
  struct row {
    const char* name;
    std::vector<int> nodes;
    std::map<std::string, std::string> props;
    STATUS_ENUM want;
  };
  const std::vector<row> rows = {
      {"negative node id", {0, -1}, {}, S_INVALID_PARAMETER},
      {"node id beyond the table", {0, 6}, {}, S_INVALID_PARAMETER},
      {"unknown node type", {0}, {{"Z", "i"}}, S_INVALID_PARAMETER},
      {"property the type lacks", {0}, {{"Q", "i"}}, S_INVALID_PARAMETER},
  };
  for (const auto& c : rows) {
    const outcome o = run(c.nodes, {{0, 0}}, c.props);
    EXPECT_EQ(o.status, c.want) << c.name;
    EXPECT_TRUE(o.members.empty()) << c.name;
    EXPECT_TRUE(o.values.empty()) << c.name;
    EXPECT_TRUE(o.counts.empty()) << c.name;
    EXPECT_TRUE(o.types.empty()) << c.name;
  }
}

}  // namespace
}  // namespace vorn::test::prop_cluster_test
