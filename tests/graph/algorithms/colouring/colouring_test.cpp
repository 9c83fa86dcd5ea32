// Greedy colouring: the documented cases, who is reported, refusals, and on random graphs a proper
// colouring equal to the serial rounds'.
#include <gtest/gtest.h>

#include <random>

#include "bedrock/vorn_exception.h"
#include "graph/algorithms/colouring/greedy_graph_coloring.h"
#include "tests/support/algo_graph.h"

namespace vorn::test {
namespace {

using algorithms::classification::colouring;
using algorithms::classification::greedy_graph_coloring;

std::map<uint32_t, uint32_t> colour(algo_graph& t, const names& node_types, const names& edge_types = {}) {
  colouring out;
  EXPECT_EQ(greedy_graph_coloring(t.g.get()).query(node_types, edge_types, out), S_OK);
  return {out.begin(), out.end()};
}

TEST(Colouring, DocumentedCases) {
  struct row {
    const char* name;
    uint32_t n;
    std::vector<std::pair<uint32_t, uint32_t>> edges;
    std::map<uint32_t, uint32_t> want;  // by node position
  };
  const std::vector<row> rows = {
      {"no edges", 3, {}, {}},
      // Node 2 is reached by nothing, so it is not reported.
      {"a chain into the smallest id", 3, {{2, 1}, {1, 0}}, {{0, 2}, {1, 1}}},
      // Every edge of the cycle joins reported nodes: three colours.
      {"a directed triangle", 3, {{0, 1}, {1, 2}, {2, 0}}, {{0, 3}, {1, 2}, {2, 1}}},
      {"only a self-loop", 1, {{0, 0}}, {{0, 1}}},
  };
  for (const row& r : rows) {
    algo_graph t;
    const auto ids = t.build(r.n, r.edges);
    std::map<uint32_t, uint32_t> want;
    for (const auto& [pos, c] : r.want) want[ids[pos]] = c;
    EXPECT_EQ(colour(t, {"A"}), want) << r.name;
  }
}

TEST(Colouring, ReportedNodesAndEdgeTypes) {
  algo_graph t;
  const auto a = t.nodes("A", 3);
  const auto b = t.nodes("B", 1);
  t.edge("E", a[0], b[0]);
  t.edge("E", a[0], a[1]);
  t.edge("F", a[1], a[0]);
  t.edge("F", a[2], a[0]);
  // A node of an unselected type is reported with colour 0.
  auto all = colour(t, {"A"});
  EXPECT_EQ(all.at(b[0]), 0u);
  EXPECT_NE(all.at(a[0]), all.at(a[1]));
  EXPECT_EQ(all.count(a[2]), 0u);
  // F edges neither reach nor clash when only E is accepted.
  EXPECT_EQ(colour(t, {"A"}, {"E"}), (std::map<uint32_t, uint32_t>{{a[1], 1}, {b[0], 0}}));
}

TEST(Colouring, Refusals) {
  algo_graph t;
  t.build(2, {{0, 1}});
  colouring out{{9, 9}};
  try {
    // The call throws: there is no status to look at.
    (void)greedy_graph_coloring(t.g.get()).query({}, {}, out);
    FAIL() << "no exception";
  } catch (const vorn_exception& e) {
    EXPECT_EQ(e.status(), S_INVALID_PARAMETER);
    EXPECT_STREQ(e.what(), "node_type_set is empty.");
  }
  EXPECT_TRUE(out.empty());
  out = {{9, 9}};
  EXPECT_EQ(greedy_graph_coloring(t.g.get()).query({"nosuchtype"}, {}, out), S_INVALID_PARAMETER);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(greedy_graph_coloring(t.g.get()).query({"A"}, {"nosuchtype"}, out), S_INVALID_PARAMETER);
  EXPECT_EQ(greedy_graph_coloring(nullptr).query({"A"}, {}, out), S_INTERNAL_SERVER_ERROR);
}

// Random graphs of two node types and two edge types: no accepted edge joins two reported nodes of
// a selected type with one colour, and the parallel rounds give the serial rounds' colours.
TEST(Colouring, RandomGraphsAreProperAndMatchTheSerialRounds) {
  for (uint32_t seed : {1u, 2u}) {
    algo_graph t;
    std::mt19937 rng(seed);
    const auto a = t.nodes("A", 150);
    const auto b = t.nodes("B", 30);
    std::vector<uint32_t> all(a);
    all.insert(all.end(), b.begin(), b.end());
    std::vector<std::tuple<std::string, uint32_t, uint32_t>> edges;
    for (int i = 0; i < 900; ++i) {
      const std::string type = rng() % 4 ? "E" : "F";
      const uint32_t s = all[rng() % all.size()], e = all[rng() % all.size()];
      t.edge(type, s, e);
      edges.emplace_back(type, s, e);
    }
    const auto colours = colour(t, {"A"}, {"E"});
    for (const auto& [type, s, e] : edges) {
      if (type != "E" || s == e || !colours.count(s) || !colours.count(e)) continue;
      if (t.g->get_node_type_i(s) != t.g->get_node_type_i(a[0]) ||
          t.g->get_node_type_i(e) != t.g->get_node_type_i(a[0]))
        continue;
      EXPECT_NE(colours.at(s), colours.at(e)) << s << "->" << e;
    }
    algorithms::graph_access g(t.g.get());
    algorithms::type_filter nodes, edge_types;
    ASSERT_EQ(g.node_filter({"A"}, nodes), S_OK);
    ASSERT_EQ(g.edge_filter({"E"}, edge_types), S_OK);
    const auto view = g.view();
    const colouring serial = algorithms::classification::colour_serial(*view, nodes, edge_types);
    EXPECT_EQ(colours, (std::map<uint32_t, uint32_t>(serial.begin(), serial.end())));
  }
}

}  // namespace
}  // namespace vorn::test
