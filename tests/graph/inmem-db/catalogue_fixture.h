// A catalogue over a real storage in a fresh data directory, with the configuration it is initialised
// with, and helpers to write graphs through it and to take a full picture of a loaded graph (its
// record tables and every stored value) for comparisons across reloads and rebuilds.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "bedrock/conf.h"
#include "bedrock/vorn_exception.h"
#include "graph/config/src/config_tables.h"
#include "graph/inmem-db/src/db_manager.h"
#include "graph/inmem-db/src/v2/graph_data_interface2.h"
#include "graph/inmem-db/src/v2/image/graph_db_loader.h"
#include "tests/support/packed_field.h"
#include "tests/support/temp_dir.h"

namespace vorn::test {

using namespace vorn::graph;
using vorn::graph::memdb::db_manager;
using vorn::graph::memdb::db_status_s;
using gdi_ptr = std::shared_ptr<vorn::graph::memdb::graph_data_interface2>;
using prop_row = std::map<std::string, std::string>;

inline std::shared_ptr<conf::vorn_conf> make_conf(const std::string& data_dir) {
  conf::register_property_tables();
  auto c = std::make_shared<conf::vorn_conf>();
  c->load_property_define();
  c->read_property(conf::PROP_KEY[conf::prop_pos::db_data_path])->set_value(data_dir);
  return c;
}

// The status of a thrown vorn_exception; when nothing is thrown, the status the call returned (0
// for a call without one).
template <class F>
STATUS_ENUM thrown_status(F&& f) {
  try {
    if constexpr (std::is_void_v<std::invoke_result_t<F&>>) f();
    else return f();
  } catch (const vorn_exception& e) {
    return e.status();
  }
  return S_OK;
}

inline graph_schema_s schema_of(const std::string& json) {
  graph_schema_s s;
  EXPECT_EQ(memdb::v2::graph_db_loader::load_schema_from_json(json, s), S_OK);
  return s;
}

// Two node types and two edge types with every cached kind: int64, string and text codes, float64,
// bool, int32, float32, and uncached properties.
inline const char* kSocialSchema = R"({
  "db_name": "social", "node_cache": "auto", "edge_cache": "auto",
  "node_schema": [
    {"type": "person", "indexes": [{"type": "unique", "props": ["pid"]}],
     "props": [{"name": "pid", "type": "int64", "default_value": "0", "cache_level": 3},
               {"name": "name", "type": "string", "default_value": "", "cache_level": 2},
               {"name": "bio", "type": "text", "default_value": "", "cache_level": 1},
               {"name": "score", "type": "float64", "default_value": "0", "cache_level": 1},
               {"name": "active", "type": "bool", "default_value": "0", "cache_level": 0},
               {"name": "note", "type": "string", "default_value": "none"}]},
    {"type": "city", "indexes": [{"type": "unique", "props": ["cname"]}],
     "props": [{"name": "cname", "type": "string", "default_value": "", "cache_level": 1},
               {"name": "pop", "type": "int32", "default_value": "0", "cache_level": 0}]}],
  "edge_schema": [
    {"type": "knows", "indexes": [],
     "props": [{"name": "since", "type": "int32", "default_value": "0", "cache_level": 1},
               {"name": "w", "type": "float32", "default_value": "1", "cache_level": 0},
               {"name": "how", "type": "string", "default_value": ""}]},
    {"type": "lives", "indexes": [], "props": []}]
})";

class catalogue_env {
 public:
  explicit catalogue_env(storage::access_mode mode = storage::RW)
      : conf(make_conf(data_dir())), dbm(std::make_unique<db_manager>()) {
    EXPECT_TRUE(dbm->init(conf, mode));
  }
  ~catalogue_env() {
    if (dbm) dbm->release();
  }

  std::string data_dir() const { return (dir.root() / "data").string(); }
  std::filesystem::path graph_dir(const std::string& name) const { return dir.root() / "data" / name; }

  // What a process restart does to the catalogue: released, a new one made and initialised.
  void restart(storage::access_mode mode = storage::RW) {
    dbm->release();
    dbm = std::make_unique<db_manager>();
    ASSERT_TRUE(dbm->init(conf, mode));
  }

  gdi_ptr create(const std::string& json = kSocialSchema) {
    graph_schema_s s = schema_of(json);
    EXPECT_EQ(dbm->create_graph(s), S_OK) << s.db_name;
    return dbm->get_graph_v2(s.db_name, false);
  }

  temp_dir dir;
  std::shared_ptr<conf::vorn_conf> conf;
  std::unique_ptr<db_manager> dbm;
};

// ---- writing through a graph ----

inline uint32_t add_node(const gdi_ptr& g, const std::string& type, const prop_row& row) {
  std::vector<long long> failed;
  std::vector<int> ids;
  EXPECT_EQ(g->add_node(type, {row}, failed, ids), S_OK) << type;
  EXPECT_TRUE(failed.empty());
  return ids.empty() ? NO_NODE_ID : static_cast<uint32_t>(ids.front());
}

inline void add_edge(const gdi_ptr& g, const std::string& type, uint32_t s, uint32_t e, const prop_row& row) {
  long long count = 0;
  std::vector<edge_id> out;
  EXPECT_EQ(g->add_edge(type, std::vector<uint32_t>{s}, std::vector<uint32_t>{e}, {row}, count, out), S_OK) << type;
}

// Persons (with texts and numbers of every cached kind), cities, "knows" edges with parallels and
// self-loops, "lives" edges, and a removed node and edge so that empty records are part of it.
inline void fill_social(const gdi_ptr& g, int persons = 60, int cities = 7) {
  std::vector<uint32_t> p, c;
  for (int i = 0; i < cities; ++i)
    c.push_back(add_node(g, "city", {{"cname", "c" + std::to_string(i)}, {"pop", std::to_string(1000 * i - 3000)}}));
  for (int i = 0; i < persons; ++i)
    p.push_back(add_node(g, "person", {{"pid", std::to_string(5000000000LL + i)},
                                       {"name", "n" + std::to_string(i % 13)},
                                       {"bio", "bio of " + std::to_string(i)},
                                       {"score", std::to_string(i * 0.25 - 3)},
                                       {"active", i % 3 ? "1" : "0"},
                                       {"note", i % 4 ? "x" + std::to_string(i) : ""}}));
  for (int i = 0; i < persons; ++i) {
    add_edge(g, "lives", p[i], c[i % cities], {});
    for (int k = 1; k <= 3; ++k)
      add_edge(g, "knows", p[i], p[(i * 7 + k * 5) % persons],
               {{"since", std::to_string(1990 + k)}, {"w", std::to_string(k * 0.5)}, {"how", "h" + std::to_string(k)}});
  }
  add_edge(g, "knows", p[1], p[1], {{"since", "2001"}});  // self-loop
  add_edge(g, "knows", p[2], p[3], {{"since", "2002"}});  // parallel to an earlier edge, maybe
  add_edge(g, "knows", p[2], p[3], {{"since", "2003"}});
  EXPECT_EQ(g->remove_node(p[persons - 1]), S_OK);
}

// ---- a picture of a loaded graph ----

struct graph_picture {
  std::vector<char> nodes;                          // the node table, byte for byte
  std::vector<std::vector<std::string>> out, in;    // per node: its edge records (bytes), in list order
  std::vector<std::vector<uint32_t>> adjacency;     // empty when no table is attached
  std::map<uint32_t, std::vector<std::string>> node_values;
  std::map<std::tuple<uint32_t, uint32_t, uint16_t, uint8_t>, std::vector<std::string>> edge_values;

  // The same graph with every edge list taken as a set of records (list order is not kept by a
  // rebuild from rows).
  // The slot bytes of an empty node record mean nothing and are not compared either.
  graph_picture unordered(uint32_t node_width) const {
    graph_picture p = *this;
    for (auto* t : {&p.out, &p.in})
      for (auto& row : *t) std::sort(row.begin(), row.end());
    for (size_t at = 0; at + node_width <= p.nodes.size(); at += node_width)
      if (static_cast<uint8_t>(p.nodes[at]) >= EMPTY_TYPE) std::fill_n(p.nodes.begin() + at + 1, node_width - 1, 0);
    return p;
  }
  bool operator==(const graph_picture&) const = default;
};

// values: also read every node's and edge's stored values (the graph's storage must hold them).
inline graph_picture picture(const gdi_ptr& g, bool values = true) {
  graph_picture p;
  auto* nodes = g->get_all_node_i();
  p.nodes.assign(nodes->bytes().begin(), nodes->bytes().end());
  auto rows = [](vorn::global::rel_table* t, std::vector<std::vector<std::string>>& out) {
    for (size_t n = 0; n < t->size(); ++n) {
      out.emplace_back();
      for (size_t k = 0; k < t->row_size(n); ++k)
        out.back().emplace_back(reinterpret_cast<const char*>(t->record(n, k)), t->width);
    }
  };
  rows(g->get_rel_table(), p.out);
  rows(g->get_rel_rev_table(), p.in);
  if (auto* adj = g->get_adj_table()) p.adjacency = *adj;
  if (!values) return p;
  for (uint32_t id = 0; id < nodes->size(); ++id) {
    if (nodes->record(id)[0] >= EMPTY_TYPE) continue;
    std::vector<std::string> values;
    EXPECT_EQ(g->get_node_s(id, values), S_OK) << id;
    p.node_values[id] = values;
  }
  std::vector<edge_id> edges;
  EXPECT_EQ(g->get_all_edge_id(edges), S_OK);
  for (const auto& e : edges) {
    edge_id_basic key{e.start_id, e.end_id, e.rel_id};
    std::vector<std::string> values;
    EXPECT_EQ(g->get_edge_s(e.type, key, values), S_OK);
    p.edge_values[{field(e.start_id), field(e.end_id), field(e.rel_id), e.type}] = values;
  }
  return p;
}

// Member by member, naming the first difference.
inline void expect_same(const graph_picture& a, const graph_picture& b) {
  EXPECT_EQ(a.nodes.size(), b.nodes.size());
  const auto diff = std::mismatch(a.nodes.begin(), a.nodes.end(), b.nodes.begin(), b.nodes.end());
  EXPECT_TRUE(diff.first == a.nodes.end() && diff.second == b.nodes.end())
      << "node tables differ at byte " << (diff.first - a.nodes.begin());
  EXPECT_EQ(a.out.size(), b.out.size());
  EXPECT_EQ(a.in.size(), b.in.size());
  for (size_t n = 0; n < std::min(a.out.size(), b.out.size()); ++n) EXPECT_EQ(a.out[n], b.out[n]) << "out-list " << n;
  for (size_t n = 0; n < std::min(a.in.size(), b.in.size()); ++n) EXPECT_EQ(a.in[n], b.in[n]) << "in-list " << n;
  EXPECT_EQ(a.adjacency, b.adjacency);
  EXPECT_EQ(a.node_values, b.node_values);
  EXPECT_EQ(a.edge_values, b.edge_values);
}

}  // namespace vorn::test
