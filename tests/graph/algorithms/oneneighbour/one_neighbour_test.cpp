// The one-hop expansion for the query language through the graph interface (query_one_neighbour,
// edge_id forms): the documented cases as a table, the statuses and the map they leave, and a hub
// large enough to be split among workers against a plain reading of its lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <tuple>
#include <vector>

#include "tests/support/algo_graph.h"
#include "graph/inmem-db/src/v2/graph_result_types.h"

namespace vorn::test {
namespace {

using memdb::one_hop_map;
using edge_key = std::tuple<uint32_t, uint32_t, uint16_t, uint8_t>;
using grouped = std::map<uint32_t, std::vector<edge_key>>;

grouped group(const one_hop_map& m) {
  grouped out;
  for (const auto& [k, list] : m) {
    std::vector<edge_key> v;
    for (const edge_id& e : list) v.emplace_back(+e.start_id, +e.end_id, +e.rel_id, +e.type);
    std::sort(v.begin(), v.end());
    out[k] = v;
  }
  return out;
}

// Counts per key: {neighbour position: edge count}.
using shape = std::map<uint32_t, size_t>;

struct hop_case {
  const char* what;
  std::vector<std::tuple<uint32_t, uint32_t, const char*>> edges;  // positions 0..3, type
  int other;                                                     // -1: one-node form
  SearchDirectionType dir;
  const names* edge_types;
  const names* node_types;
  shape expected;
};

TEST(OneNeighbour, DocumentedCases) {
  const names e{"E"}, empty{}, a{"A"}, b{"B"};
  const std::vector<hop_case> cases = {
      {"a node with no edges", {{1, 2, "E"}}, -1, SearchBoth, nullptr, nullptr, {}},
      {"a self-loop once, both ways", {{0, 0, "E"}}, -1, SearchBoth, nullptr, nullptr, {{0, 1}}},
      {"a self-loop once, out", {{0, 0, "E"}}, -1, SearchOut, nullptr, nullptr, {{0, 1}}},
      {"a self-loop once, in", {{0, 0, "E"}}, -1, SearchIn, nullptr, nullptr, {{0, 1}}},
      {"two parallel edges under one key", {{0, 1, "E"}, {0, 1, "E"}}, -1, SearchOut, nullptr, nullptr, {{1, 2}}},
      {"an edge each way, both ways", {{0, 1, "E"}, {1, 0, "E"}}, -1, SearchBoth, nullptr, nullptr, {{1, 2}}},
      {"an edge each way, out", {{0, 1, "E"}, {1, 0, "E"}}, -1, SearchOut, nullptr, nullptr, {{1, 1}}},
      {"an empty edge-type set lets nothing through", {{0, 1, "E"}}, -1, SearchBoth, &empty, nullptr, {}},
      {"edge type E only", {{0, 1, "E"}, {0, 2, "F"}}, -1, SearchBoth, &e, nullptr, {{1, 1}}},
      {"node type B at the other end", {{0, 1, "E"}, {0, 3, "E"}}, -1, SearchBoth, nullptr, &b, {{3, 1}}},
      {"a direction of 3", {{0, 1, "E"}}, -1, static_cast<SearchDirectionType>(3), nullptr, nullptr, {}},
      {"two nodes: only edges between them", {{0, 1, "E"}, {1, 0, "F"}, {0, 2, "E"}}, 1, SearchBoth, nullptr, nullptr, {{1, 2}}},
      {"two nodes: no edge between them", {{0, 2, "E"}}, 1, SearchBoth, nullptr, nullptr, {}},
      {"two nodes, the same node: each self-loop once", {{0, 0, "E"}, {0, 0, "F"}, {0, 1, "E"}}, 0, SearchBoth, nullptr,
       nullptr, {{0, 2}}},
      {"two nodes: the node type of the other end only", {{0, 1, "E"}}, 1, SearchBoth, nullptr, &b, {}},
      {"two nodes: node type A", {{0, 1, "E"}}, 1, SearchBoth, nullptr, &a, {{1, 1}}},
  };
  for (const hop_case& c : cases) {
    algo_graph t;
    auto id = t.nodes("A", 3);
    id.push_back(t.nodes("B", 1)[0]);
    for (const auto& [s, d, type] : c.edges) t.edge(type, id[s], id[d]);
    one_hop_map out;
    out[12345].push_back(edge_id{1, 2, 3, 4});
    const STATUS_ENUM st =
        c.other < 0 ? t.g->query_one_neighbour(id[0], c.dir, out, const_cast<names*>(c.edge_types), const_cast<names*>(c.node_types))
                    : t.g->query_one_neighbour(id[0], id[c.other], c.dir, out, const_cast<names*>(c.edge_types),
                                               const_cast<names*>(c.node_types));
    ASSERT_EQ(st, S_OK) << c.what;
    shape got;
    for (const auto& [k, list] : group(out)) {
      const uint32_t p = static_cast<uint32_t>(std::find(id.begin(), id.end(), k) - id.begin());
      got[p] = list.size();
    }
    EXPECT_EQ(got, c.expected) << c.what;
  }
}

TEST(OneNeighbour, EdgesKeepTheirStoredDirection) {
  algo_graph t;
  const auto id = t.nodes("A", 2);
  t.edge("E", id[0], id[1]);
  t.edge("F", id[1], id[0]);
  one_hop_map out;
  ASSERT_EQ(t.g->query_one_neighbour(id[0], SearchBoth, out, nullptr, nullptr), S_OK);
  const grouped g = group(out);
  ASSERT_EQ(g.size(), 1u);
  EXPECT_EQ(g.at(id[1]), (std::vector<edge_key>{{id[0], id[1], 0, 0}, {id[1], id[0], 0, 1}}));
}

TEST(OneNeighbour, StatusesLeaveAnEmptyMap) {
  algo_graph t;
  const auto id = t.build(3, {{0, 1}, {1, 2}});
  ASSERT_EQ(t.g->remove_node(id[2]), S_OK);
  const uint32_t size = static_cast<uint32_t>(t.g->get_node_id_size());
  names nosuch{"E", "nosuch"}, nosuch_node{"nosuch"};
  struct status_case {
    const char* what;
    uint32_t node;
    int other;  // -1: one-node form; otherwise a node id
    names* edges;
    names* nodes;
    bool ok;
  };
  const std::vector<status_case> cases = {
      {"node equal to the node-id size", size, -1, nullptr, nullptr, false},
      {"two nodes, the other beyond", id[0], static_cast<int>(size), nullptr, nullptr, false},
      {"an unknown edge type", id[0], -1, &nosuch, nullptr, false},
      {"an unknown node type", id[0], -1, nullptr, &nosuch_node, false},
      {"a deleted node within range", id[2], -1, nullptr, nullptr, true},
  };
  for (const status_case& c : cases) {
    one_hop_map out;
    out[12345].push_back(edge_id{1, 2, 3, 4});
    const STATUS_ENUM st = c.other < 0 ? t.g->query_one_neighbour(c.node, SearchBoth, out, c.edges, c.nodes)
                                       : t.g->query_one_neighbour(c.node, static_cast<uint32_t>(c.other), SearchBoth,
                                                                  out, c.edges, c.nodes);
    EXPECT_EQ(st == S_OK, c.ok) << c.what << " status " << st;
    EXPECT_TRUE(out.empty()) << c.what;
  }
  one_hop_map out;
  EXPECT_EQ(t.g->query_one_neighbour(size, SearchBoth, out, nullptr, nullptr), S_INVALID_PARAMETER);
}

TEST(OneNeighbour, AHubSplitAmongWorkersListsEveryRecordOnce) {
  algo_graph t;
  const auto id = t.nodes("A", 4);
  for (int i = 0; i < 3000; ++i) t.edge(i % 2 ? "E" : "F", i % 3 ? id[0] : id[1 + i % 3], i % 3 ? id[1 + i % 3] : id[0]);
  for (int i = 0; i < 5; ++i) t.edge("E", id[0], id[0]);
  one_hop_map out;
  ASSERT_EQ(t.g->query_one_neighbour(id[0], SearchBoth, out, nullptr, nullptr), S_OK);
  // A plain reading: every edge of the graph that touches id[0], once.
  std::vector<edge_id> all;
  ASSERT_EQ(t.g->get_all_edge_id(all), S_OK);
  grouped want;
  for (const edge_id& e : all) {
    const uint32_t s = +e.start_id, d = +e.end_id;
    if (s != id[0] && d != id[0]) continue;
    want[s == id[0] ? d : s].emplace_back(s, d, +e.rel_id, +e.type);
  }
  for (auto& [k, v] : want) std::sort(v.begin(), v.end());
  EXPECT_EQ(group(out), want);
}

}  // namespace
}  // namespace vorn::test
