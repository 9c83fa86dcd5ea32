// Graphs derived from listed nodes and edges of a loaded graph: renumbering, rel ids per pair,
// copied values and cached bytes, the refusals (checked before anything is created), and that a
// failure leaves no trace of the new name.
#include <gtest/gtest.h>

#include <oneapi/tbb/task_arena.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "tests/graph/inmem-db/catalogue_fixture.h"
#include "graph/inmem-db/src/v2/graph_result_types.h"

namespace vorn::test::derive_test {
namespace {

using edges_t = tbb::concurrent_vector<edge_id>;
using nodes_t = tbb::concurrent_vector<uint32_t>;

constexpr const char* kPairs = R"({"db_name": "src", "node_cache": "auto", "edge_cache": 8,
  "node_schema": [{"type": "v", "indexes": [], "props": [{"name": "k", "type": "int64", "default_value": "0", "cache_level": 1},
                                                        {"name": "label", "type": "string", "default_value": ""}]}],
  "edge_schema": [{"type": "e", "indexes": [], "props": [{"name": "w", "type": "float64", "default_value": "0", "cache_level": 1},
                                                         {"name": "tag", "type": "string", "default_value": ""}]},
                  {"type": "f", "indexes": [], "props": []}]})";

struct source_graph {
  catalogue_env env;
  gdi_ptr g;
  std::vector<uint32_t> ids;
  source_graph() {
    g = env.create(kPairs);
    for (int i = 0; i < 10; ++i)
      ids.push_back(add_node(g, "v", {{"k", std::to_string(100 + i)}, {"label", "n" + std::to_string(i)}}));
  }
  edge_id edge(const std::string& type, uint32_t s, uint32_t e, const prop_row& row = {}) {
    add_edge(g, type, ids[s], ids[e], row);
    std::vector<edge_id> all;
    EXPECT_EQ(g->get_all_edge_id(all), S_OK);
    edge_id last{};
    for (const auto& x : all)
      if (field(x.start_id) == ids[s] && field(x.end_id) == ids[e] && (last.start_id != ids[s] || x.rel_id >= last.rel_id))
        last = x;
    return last;
  }
  STATUS_ENUM derive(const std::string& name, const std::vector<edge_id>& edges, const std::vector<uint32_t>& nodes) {
    edges_t e(edges.begin(), edges.end());
    nodes_t n(nodes.begin(), nodes.end());
    return thrown_status([&] { return env.dbm->create_graph_from_subgraph(name, "src", false, e, n); });
  }
  bool listed(const std::string& name) {
    std::vector<std::string> names;
    EXPECT_EQ(env.dbm->get_all_graph_names(names, true), S_OK);
    return std::find(names.begin(), names.end(), name) != names.end() || env.dbm->get_graph_v2(name, true) ||
           env.dbm->get_building_status(name) != S_NOT_FOUND;
  }
};

TEST(Derive, RenumbersNodesAndRelIdsPerPair) {
  source_graph s;
  const edge_id e97 = s.edge("e", 9, 7, {{"w", "2.5"}, {"tag", "x"}});
  std::vector<edge_id> three;
  for (int k = 0; k < 3; ++k) three.push_back(s.edge("e", 3, 7, {{"w", std::to_string(k)}}));
  const edge_id back = s.edge("f", 7, 3);
  std::vector<edge_id> edges = {e97, three[2], three[0], back, three[1]};
  ASSERT_EQ(s.derive("d", edges, {s.ids[7], s.ids[3], s.ids[9]}), S_OK);
  gdi_ptr d = s.env.dbm->get_graph_v2("d", false);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->get_node_id_size(), 3u);
  // 9 -> 7 is 2 -> 0: other end 0 with bit 31 in node 2's out-list, 2 in node 0's in-list.
  const graph_picture p = picture(d);
  ASSERT_EQ(p.out[2].size(), 1u);
  uint32_t other;
  std::memcpy(&other, p.out[2][0].data() + 3, 4);
  EXPECT_EQ(other, 0x80000000u);
  // Its cached bytes hold its w.
  ASSERT_EQ(p.out[2][0].size(), 15u);
  double w = 0;
  std::memcpy(&w, p.out[2][0].data() + 7, 8);
  EXPECT_EQ(w, 2.5);
  ASSERT_EQ(p.in[0].size(), 4u);
  // Three parallel edges 3 -> 7 (1 -> 0) get rel ids 0, 1, 2; 7 -> 3 its own 0.
  std::multiset<std::tuple<uint32_t, uint32_t, uint16_t, uint8_t>> keys;
  for (const auto& [k, v] : p.edge_values) keys.insert(k);
  const uint8_t e = e97.type, f = back.type;
  EXPECT_EQ(keys, (std::multiset<std::tuple<uint32_t, uint32_t, uint16_t, uint8_t>>{
                      {2, 0, 0, e}, {1, 0, 0, e}, {1, 0, 1, e}, {1, 0, 2, e}, {0, 1, 0, f}}));
  // Values come along: the node's and the edge's (by list position among the pair's edges).
  EXPECT_EQ(p.node_values.at(2), (std::vector<std::string>{"109", "n9"}));
  EXPECT_EQ(p.edge_values.at({2, 0, 0, e})[0], "2.5");
  EXPECT_EQ(p.edge_values.at({1, 0, 0, e})[0], "2");
  EXPECT_EQ(p.edge_values.at({1, 0, 2, e})[0], "1");
  // With an edge slot of 8 bytes the in-record holds the out-record's cached bytes.
  for (const auto& rec : p.in[0]) EXPECT_EQ(rec.size(), 15u);
  std::vector<std::string> in_slots, out_slots;
  for (const auto& rec : p.in[0]) in_slots.push_back(rec.substr(7));
  for (uint32_t v : {1u, 2u})
    for (const auto& rec : p.out[v]) out_slots.push_back(rec.substr(7));
  std::sort(in_slots.begin(), in_slots.end());
  std::sort(out_slots.begin(), out_slots.end());
  EXPECT_EQ(in_slots, out_slots);
  // The derived graph reloads from storage as it was built.
  ASSERT_EQ(d->create_snapshot(1), S_OK);
  d.reset();
  s.env.restart();
  ASSERT_EQ(s.env.dbm->load_graph("d", true, false), S_OK);
  const graph_picture q = picture(s.env.dbm->get_graph_v2("d", false));
  EXPECT_EQ(q.node_values, p.node_values);
  EXPECT_EQ(q.edge_values, p.edge_values);
  // Its adjacency lists are the ones a load makes from the finished relation tables.
  EXPECT_EQ(q.adjacency, p.adjacency);
  EXPECT_EQ(q.adjacency.size(), 3u);
}

TEST(Derive, EdgeCases) {
  source_graph s;
  const edge_id ab = s.edge("e", 1, 2);
  ASSERT_EQ(s.derive("empty", {}, {}), S_OK);
  EXPECT_EQ(s.env.dbm->get_graph_v2("empty", false)->get_node_id_size(), 0u);
  ASSERT_EQ(s.derive("no_edges", {}, {s.ids[1], s.ids[2]}), S_OK);
  const graph_picture p = picture(s.env.dbm->get_graph_v2("no_edges", false));
  EXPECT_EQ(p.out, (std::vector<std::vector<std::string>>{{}, {}}));
  EXPECT_EQ(p.in, (std::vector<std::vector<std::string>>{{}, {}}));
  // A node listed twice is copied twice; its edges attach to the later copy.
  ASSERT_EQ(s.derive("twice", {ab}, {s.ids[1], s.ids[2], s.ids[1]}), S_OK);
  const graph_picture t = picture(s.env.dbm->get_graph_v2("twice", false));
  EXPECT_TRUE(t.out[0].empty());
  EXPECT_EQ(t.out[2].size(), 1u);
  EXPECT_EQ(t.node_values.at(0), t.node_values.at(2));
}

TEST(Derive, RefusalsLeaveNoTrace) {
  source_graph s;
  const edge_id ab = s.edge("e", 1, 2);
  ASSERT_EQ(s.g->remove_node(s.ids[5]), S_OK);
  std::vector<edge_id> repeated(65537, ab);  // one pair, 65,537 edges: rel ids run out
  edge_id ghost = ab;
  ghost.rel_id = 7;  // no such edge in the source
  struct row {
    const char* what;
    std::vector<edge_id> edges;
    std::vector<uint32_t> nodes;
    STATUS_ENUM expect;
  } rows[] = {
      {"an endpoint not listed", {ab}, {s.ids[1]}, S_BUFFER_ERROR},
      {"a node id beyond the source", {}, {s.ids[1], 5000}, S_INVALID_PARAMETER},
      {"a removed node", {}, {s.ids[5]}, S_INVALID_PARAMETER},
      {"more than 65,536 edges of one pair", repeated, {s.ids[1], s.ids[2]}, S_BUFFER_ERROR},
      {"an edge the source does not hold", {ghost}, {s.ids[1], s.ids[2]}, S_EDGE_NOT_EXIST},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(s.derive("d", r.edges, r.nodes), r.expect);
    EXPECT_FALSE(s.listed("d"));
  }
  EXPECT_EQ(s.derive("src", {}, {}), S_ALREADY_EXIST);
  nodes_t n;
  edges_t e;
  EXPECT_EQ(s.env.dbm->create_graph_from_subgraph("d", "none", false, e, n), S_DATABASE_DOES_NOT_EXIST);
  ASSERT_EQ(s.env.dbm->close_graph("src", true), S_OK);
  EXPECT_EQ(thrown_status([&] { return s.env.dbm->create_graph_from_subgraph("d", "src", false, e, n); }),
            S_DATABASE_NOT_LOADED);
  EXPECT_FALSE(s.listed("d"));
  s.env.restart(storage::READ_ONLY);
  EXPECT_EQ(s.env.dbm->create_graph_from_subgraph("d", "src", false, e, n), S_NOT_WRITABLE);
}

// Every in-list holds its node's edges in the out-lists' order (by start node, then rel id): the
// in-lists are grouped from slices of the edges, and a node's edges lie in several of them here.
TEST(Derive, InListsFollowTheOutListsOrder) {
  source_graph s;
  std::vector<edge_id> edges;
  // 120 edges into 3 of 10 nodes, listed with the later starts first.
  for (int i = 119; i >= 0; --i) edges.push_back(s.edge(i % 2 ? "e" : "f", (i * 7) % 10, i % 3));
  ASSERT_EQ(s.derive("d", edges, s.ids), S_OK);
  const graph_picture p = picture(s.env.dbm->get_graph_v2("d", false));
  auto start_rel = [](const std::string& rec) {
    uint16_t rel;
    uint32_t other;
    std::memcpy(&rel, rec.data() + 1, 2);
    std::memcpy(&other, rec.data() + 3, 4);
    return std::make_pair(other & 0x7FFFFFFFu, rel);
  };
  size_t listed = 0;
  for (uint32_t v = 0; v < 3; ++v) {
    SCOPED_TRACE(v);
    std::vector<std::pair<uint32_t, uint16_t>> in, out;
    for (const auto& rec : p.in[v]) in.push_back(start_rel(rec));
    for (uint32_t u = 0; u < p.out.size(); ++u)
      for (const auto& rec : p.out[u])
        if (start_rel(rec).first == v) out.push_back({u, start_rel(rec).second});
    EXPECT_EQ(in, out);  // the out-lists, walked in node order, list v's edges by start and rel id
    EXPECT_TRUE(std::is_sorted(in.begin(), in.end()));
    listed += in.size();
  }
  EXPECT_EQ(listed, edges.size());
}

// The result does not depend on how many workers build it.
TEST(Derive, OneAndEightWorkersAgree) {
  source_graph s;
  std::vector<edge_id> edges;
  for (int i = 0; i < 400; ++i)
    edges.push_back(i % 3 ? s.edge("e", i % 10, (i * 7) % 10, {{"w", std::to_string(i)}}) : s.edge("f", i % 10, i % 7));
  std::vector<uint32_t> nodes(s.ids.rbegin(), s.ids.rend());
  tbb::task_arena one(1), eight(8);
  STATUS_ENUM a = S_UNKNOWN, b = S_UNKNOWN;
  one.execute([&] { a = s.derive("d1", edges, nodes); });
  eight.execute([&] { b = s.derive("d8", edges, nodes); });
  ASSERT_EQ(a, S_OK);
  ASSERT_EQ(b, S_OK);
  expect_same(picture(s.env.dbm->get_graph_v2("d1", false)), picture(s.env.dbm->get_graph_v2("d8", false)));
}

}  // namespace
}  // namespace vorn::test::derive_test
