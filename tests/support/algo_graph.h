// A real graph for algorithm tests: a catalogue over storage in a fresh directory and one graph with
// two node types and two edge types, filled through the graph interface.
//
//   node types  "A" (cached int64 "k"), "B" (cached int64 "k")
//   edge types  "E" and "F", each with cached "w" float64, "n" int32, "t" timestamp, "d" int64 and
//               "amt" float64, and an uncached float64 "u"
//
// nodes(type, count) adds nodes with k = 0, 1, ...; edge(type, s, t, props) adds one edge;
// random_graph(n, m, seed) adds n nodes and m random "E" edges. Edge
// lists given as pairs add "E" edges with no property set (every property at its default: w 1,
// the others 0).
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "bedrock/conf.h"
#include "graph/config/src/config_tables.h"
#include "graph/inmem-db/src/db_manager.h"
#include "graph/inmem-db/src/v2/graph_algorithm_interface.h"
#include "graph/inmem-db/src/v2/graph_data_interface2.h"
#include "graph/inmem-db/src/v2/image/graph_db_loader.h"
#include "tests/support/temp_dir.h"

namespace vorn::test {

using namespace vorn::graph;
using gdi_ptr = std::shared_ptr<vorn::graph::memdb::graph_data_interface2>;
using names = std::set<std::string>;

inline const char* kAlgoSchema = R"({
  "db_name": "algo", "node_cache": "auto", "edge_cache": "auto",
  "node_schema": [
    {"type": "A", "indexes": [], "props": [{"name": "k", "type": "int64", "default_value": "0", "cache_level": 1}]},
    {"type": "B", "indexes": [], "props": [{"name": "k", "type": "int64", "default_value": "0", "cache_level": 1}]}],
  "edge_schema": [
    {"type": "E", "indexes": [], "props": [
      {"name": "w", "type": "float64", "default_value": "1", "cache_level": 1},
      {"name": "n", "type": "int32", "default_value": "0", "cache_level": 1},
      {"name": "t", "type": "timestamp", "default_value": "0", "cache_level": 1},
      {"name": "d", "type": "int64", "default_value": "0", "cache_level": 1},
      {"name": "amt", "type": "float64", "default_value": "0", "cache_level": 1},
      {"name": "u", "type": "float64", "default_value": "1"},
      {"name": "s", "type": "string", "default_value": ""}]},
    {"type": "F", "indexes": [], "props": [
      {"name": "w", "type": "float64", "default_value": "1", "cache_level": 1},
      {"name": "n", "type": "int32", "default_value": "0", "cache_level": 1},
      {"name": "t", "type": "timestamp", "default_value": "0", "cache_level": 1},
      {"name": "d", "type": "int64", "default_value": "0", "cache_level": 1},
      {"name": "amt", "type": "float64", "default_value": "0", "cache_level": 1},
      {"name": "u", "type": "float64", "default_value": "1"},
      {"name": "s", "type": "string", "default_value": ""}]}]
})";

class algo_graph {
 public:
  // A graph of the schema above, or of another schema (its nodes need an int64 "k" for nodes()).
  explicit algo_graph(const char* schema = kAlgoSchema) {
    conf::register_property_tables();
    conf_ = std::make_shared<conf::vorn_conf>();
    conf_->load_property_define();
    conf_->read_property(conf::PROP_KEY[conf::prop_pos::db_data_path])->set_value((dir_.root() / "data").string());
    dbm_ = std::make_unique<memdb::db_manager>();
    EXPECT_TRUE(dbm_->init(conf_, storage::RW));
    graph_schema_s s;
    EXPECT_EQ(memdb::v2::graph_db_loader::load_schema_from_json(schema, s), S_OK);
    EXPECT_EQ(dbm_->create_graph(s), S_OK);
    g = dbm_->get_graph_v2(s.db_name, false);
  }
  ~algo_graph() {
    g.reset();
    if (dbm_) dbm_->release();
  }
  algo_graph(const algo_graph&) = delete;
  algo_graph& operator=(const algo_graph&) = delete;

  // Adds count nodes of the type; returns their ids.
  std::vector<uint32_t> nodes(const std::string& type, size_t count) {
    memdb::graph_data_interface2::prop_rows rows;
    for (size_t i = 0; i < count; ++i) rows.push_back({{"k", std::to_string(next_k_++)}});
    std::vector<long long> failed;
    std::vector<int> ids;
    EXPECT_EQ(g->add_node(type, rows, failed, ids), S_OK);
    EXPECT_TRUE(failed.empty());
    return {ids.begin(), ids.end()};
  }
  void edge(const std::string& type, uint32_t s, uint32_t t, const std::map<std::string, std::string>& props = {}) {
    long long count = 0;
    std::vector<edge_id> out;
    EXPECT_EQ(g->add_edge(type, std::vector<uint32_t>{s}, std::vector<uint32_t>{t}, {props}, count, out), S_OK)
        << type << " " << s << "->" << t;
  }
  // n nodes of type A, then "E" edges between node positions.
  std::vector<uint32_t> build(size_t n, const std::vector<std::pair<uint32_t, uint32_t>>& edges,
                              const std::string& type = "E") {
    std::vector<uint32_t> ids = nodes("A", n);
    for (const auto& [s, t] : edges) edge(type, ids[s], ids[t]);
    return ids;
  }

  // n nodes of type A and m random "E" edges between them (seeded), added in one batch.
  std::vector<uint32_t> random_graph(uint32_t n, uint32_t m, uint32_t seed) {
    const std::vector<uint32_t> id = nodes("A", n);
    std::mt19937 rng(seed);
    std::vector<uint32_t> from, to;
    for (uint32_t k = 0; k < m; ++k) {
      from.push_back(id[rng() % n]);
      to.push_back(id[rng() % n]);
    }
    long long count = 0;
    std::vector<edge_id> out;
    EXPECT_EQ(g->add_edge("E", from, to, memdb::graph_data_interface2::prop_rows(m), count, out), S_OK);
    return id;
  }

  memdb::graph_algorithm_interface& algo() { return *g->get_algorithm_interface(); }

  gdi_ptr g;

 private:
  temp_dir dir_;
  std::shared_ptr<conf::vorn_conf> conf_;
  std::unique_ptr<memdb::db_manager> dbm_;
  long long next_k_ = 0;
};

// The changes after which a result kept with the graph (its compact view, a packing of its rows) must
// be made again: an edge written, a node removed, the adjacency table rebuilt. apply takes the ids
// build() returned (at least 8).
struct table_change {
  const char* name;
  std::function<void(algo_graph&, const std::vector<uint32_t>&)> apply;
};
inline std::vector<table_change> table_changes() {
  return {
      {"add an edge", [](algo_graph& t, const std::vector<uint32_t>& ids) { t.edge("F", ids[7], ids[1]); }},
      {"remove a node", [](algo_graph& t, const std::vector<uint32_t>& ids) { ASSERT_EQ(t.g->remove_node(ids[3]), S_OK); }},
      {"rebuild the adjacency table", [](algo_graph& t, const std::vector<uint32_t>&) { ASSERT_EQ(t.g->rebuild_adj_table(), S_OK); }},
  };
}

// Every edge of the graph listed at both ends (self-loops once per end), for the serial verifiers.
struct plain_csr {
  std::vector<uint64_t> offsets;
  std::vector<uint32_t> adj;
};

inline plain_csr undirected_csr(const gdi_ptr& g) {
  std::vector<edge_id> edges;
  EXPECT_EQ(g->get_all_edge_id(edges), S_OK);
  const size_t n = g->get_node_id_size();
  std::vector<std::vector<uint32_t>> lists(n);
  for (const edge_id& e : edges) {
    lists[+e.start_id].push_back(+e.end_id);
    lists[+e.end_id].push_back(+e.start_id);
  }
  plain_csr c;
  c.offsets.push_back(0);
  for (auto& l : lists) {
    c.adj.insert(c.adj.end(), l.begin(), l.end());
    c.offsets.push_back(c.adj.size());
  }
  return c;
}

}  // namespace vorn::test
