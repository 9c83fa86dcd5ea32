// The two-node path queries over a real graph: statuses and their order, what a refusal leaves,
// outputs and node lists that held data, conditions and the rejected-node cache, both classes
// against each other, and every wired operation of the graph interface end to end.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <tuple>
#include <vector>

#include "bedrock/log.h"
#include "graph/algorithms/path/path_full_path.h"
#include "graph/algorithms/path/path_full_path_with_mem_statistic.h"
#include "tests/support/algo_graph.h"
#include "tests/support/path_keys.h"
#include "graph/inmem-db/src/v2/graph_result_types.h"

namespace vorn::test::path_queries_test {
namespace {

using algorithms::path::path_full_path;
using algorithms::path::path_full_path_with_mem_statistic;
using memdb::node_list;
using memdb::path_list;

// Outputs that hold data before a call, to see what the call leaves of them.
void prefill(path_list& paths, node_list& nodes) {
  paths.clear();
  paths.push_back({edge_id{9, 9, 9, 9}});
  nodes.clear();
  nodes.push_back(4242);
}

struct status_case {
  const char* what;
  uint32_t from, to;  // positions; 99 = beyond the node table
  int min, max;
  long long limit;
  const char* condition;
  DistinctType rule;
  STATUS_ENUM full, mem;  // path_full_path, path_full_path_with_mem_statistic
};

TEST(PathQueries, StatusesInTheirOrderAndRefusalsTouchNothing) {
  algo_graph t;
  const auto id = t.build(4, {{0, 1}, {1, 2}, {2, 3}});
  ASSERT_EQ(t.g->remove_node(id[3]), S_OK);
  const auto pos = [&](uint32_t p) { return p == 99 ? 1000u : id[p]; };
  const std::vector<status_case> cases = {
      {"from beyond the table wins over a bad window", 99, 1, 0, 0, 0, "", DistinctNode, S_NODE_NOT_EXIST, S_NODE_NOT_EXIST},
      {"to beyond the table", 0, 99, 1, 2, 0, "", DistinctNode, S_NODE_NOT_EXIST, S_NODE_NOT_EXIST},
      {"a bad window wins over a removed start", 3, 1, 2, 1, 0, "", DistinctNode, S_INVALID_PARAMETER, S_INVALID_PARAMETER},
      {"min 0", 0, 2, 0, 2, 0, "", DistinctNone, S_INVALID_PARAMETER, S_INVALID_PARAMETER},
      {"max 0", 0, 2, 1, 0, 0, "", DistinctNone, S_INVALID_PARAMETER, S_INVALID_PARAMETER},
      {"negative limit", 0, 2, 1, 2, -1, "", DistinctEdge, S_INVALID_PARAMETER, S_INVALID_PARAMETER},
      {"from = to, node rule", 0, 0, 1, 2, 0, "", DistinctNode, S_INVALID_PARAMETER, S_INVALID_PARAMETER},
      {"from = to, edge rule", 0, 0, 1, 2, 0, "", DistinctEdge, S_OK, S_INVALID_PARAMETER},
      {"from = to, walks", 0, 0, 1, 2, 0, "", DistinctNone, S_OK, S_OK},
      {"removed start", 3, 1, 1, 2, 0, "", DistinctNode, S_NODE_NOT_EXIST, S_NODE_NOT_EXIST},
      {"removed target", 0, 3, 1, 2, 0, "", DistinctNode, S_NODE_NOT_EXIST, S_NODE_NOT_EXIST},
      {"a removed target wins over a bad condition", 0, 3, 1, 2, 0, "node::A.k = = 1", DistinctEdge, S_NODE_NOT_EXIST, S_NODE_NOT_EXIST},
      {"a condition that does not parse", 0, 2, 1, 2, 0, "node::A.nosuch = 1", DistinctEdge, S_INVALID_PARAMETER, S_INVALID_PARAMETER},
  };
  for (const status_case& c : cases)
    for (bool bfs : {false, true}) {
      path_list paths;
      node_list nodes;
      prefill(paths, nodes);
      STATUS_ENUM s;
      const auto call = [&](auto& q, auto limit) {
        switch (c.rule) {
          case DistinctNode:
            return bfs ? q.template query_path<DistinctNode, true>(pos(c.from), pos(c.to), c.min, c.max, SearchOut, c.condition, limit, paths, &nodes)
                       : q.template query_path<DistinctNode, false>(pos(c.from), pos(c.to), c.min, c.max, SearchOut, c.condition, limit, paths, &nodes);
          case DistinctEdge:
            return bfs ? q.template query_path<DistinctEdge, true>(pos(c.from), pos(c.to), c.min, c.max, SearchOut, c.condition, limit, paths, &nodes)
                       : q.template query_path<DistinctEdge, false>(pos(c.from), pos(c.to), c.min, c.max, SearchOut, c.condition, limit, paths, &nodes);
          default:
            return bfs ? q.template query_path<DistinctNone, true>(pos(c.from), pos(c.to), c.min, c.max, SearchOut, c.condition, limit, paths, &nodes)
                       : q.template query_path<DistinctNone, false>(pos(c.from), pos(c.to), c.min, c.max, SearchOut, c.condition, limit, paths, &nodes);
        }
      };
      {
        path_full_path q(t.g.get());
        s = call(q, c.limit);
        EXPECT_EQ(s, c.full) << c.what;
      }
      if (s != S_OK) {
        EXPECT_EQ(paths.size(), 1u) << c.what << ": a refusal left the paths";
        EXPECT_EQ(nodes.size(), 1u) << c.what;
      }
      prefill(paths, nodes);
      path_full_path_with_mem_statistic q(t.g.get());
      s = call(q, static_cast<int>(c.limit));
      EXPECT_EQ(s, c.mem) << c.what << " (32-bit limit)";
      if (s != S_OK) {
        EXPECT_EQ(paths.size(), 1u) << c.what;
      }
    }
}

// A successful query empties the path list and appends the nodes of the returned paths once each;
// a limit keeps only the nodes of the kept paths; direction 3 gives no path.
TEST(PathQueries, OutputsThatHeldData) {
  algo_graph t;
  const auto id = t.build(5, {{0, 1}, {1, 2}, {0, 3}, {3, 2}, {2, 4}});
  for (bool bfs : {false, true}) {
    path_list paths;
    node_list nodes;
    prefill(paths, nodes);
    path_full_path q(t.g.get());
    const STATUS_ENUM s = bfs ? q.query_path<DistinctNode, true>(id[0], id[2], 1, 3, SearchOut, "", 0, paths, &nodes)
                              : q.query_path<DistinctNode, false>(id[0], id[2], 1, 3, SearchOut, "", 0, paths, &nodes);
    ASSERT_EQ(s, S_OK);
    EXPECT_EQ(keys(paths), (std::vector<path_keys>{{{id[0], id[1], 0, 0}, {id[1], id[2], 0, 0}},
                                                   {{id[0], id[3], 0, 0}, {id[3], id[2], 0, 0}}}));
    ASSERT_GE(nodes.size(), 1u);
    EXPECT_EQ(nodes[0], 4242u) << "what the list held stays first";
    EXPECT_EQ(std::multiset<uint32_t>(nodes.begin() + 1, nodes.end()),
              (std::multiset<uint32_t>{id[0], id[1], id[2], id[3]}));

    prefill(paths, nodes);
    path_full_path one(t.g.get());
    const STATUS_ENUM s1 = one.query_path<DistinctNode, false>(id[0], id[2], 1, 3, SearchOut, "", 1, paths, &nodes);
    ASSERT_EQ(s1, S_OK);
    ASSERT_EQ(paths.size(), 1u);
    EXPECT_EQ(nodes.size(), 4u) << "the start, the target and one inner node";

    prefill(paths, nodes);
    path_full_path none(t.g.get());
    const STATUS_ENUM s3 = none.query_path<DistinctEdge, false>(id[0], id[2], 1, 3, static_cast<SearchDirectionType>(3),
                                                                "", 0, paths, &nodes);
    ASSERT_EQ(s3, S_OK);
    EXPECT_TRUE(paths.empty());
    EXPECT_EQ(nodes.size(), 1u);
  }
}

// With n.k = 99 OR e.w > 5, node x (k != 99) is refused over the light edge s -> x but taken over
// the heavy edge y -> x: a node failure under such an OR must not close x for later edges.
TEST(PathQueries, AnOrOfNodeAndEdgeTestsClosesNoNode) {
  algo_graph t;
  const auto id = t.nodes("A", 4);  // s, x, y, target; k = 0..3
  const uint32_t s = id[0], x = id[1], y = id[2], to = id[3];
  t.edge("E", s, x, {{"w", "1"}});
  t.edge("E", s, y, {{"w", "10"}});
  t.edge("E", y, x, {{"w", "10"}});
  t.edge("E", x, to, {{"w", "10"}});
  for (bool bfs : {false, true})
    for (DistinctType rule : {DistinctNode, DistinctEdge}) {
      path_list paths;
      const STATUS_ENUM st = t.g->query_full_path(s, to, 1, 4, SearchOut, "node::A.k = 99 OR edge::E.w > 5", 0, rule,
                                                  bfs, paths);
      ASSERT_EQ(st, S_OK);
      EXPECT_EQ(keys(paths), (std::vector<path_keys>{{{s, y, 0, 0}, {y, x, 0, 0}, {x, to, 0, 0}}})) << bfs << rule;
    }
  // A node-only condition closes the node for good: the same answer through the cache.
  for (bool bfs : {false, true}) {
    path_list paths;
    ASSERT_EQ(t.g->query_full_path(s, to, 1, 4, SearchOut, "node::A.k != 1", 0, DistinctNode, bfs, paths), S_OK);
    EXPECT_TRUE(paths.empty());
    ASSERT_EQ(t.g->query_full_path(s, to, 1, 4, SearchOut, "edge::E.w > 5", 0, DistinctNode, bfs, paths), S_OK);
    EXPECT_EQ(paths.size(), 1u);
  }
}

// Both classes and both orders give one path set on random graphs (minimum 1, from != to), and a
// limited query keeps min(limit, total) of them.
TEST(PathQueries, BothClassesAndOrdersAgree) {
  algo_graph t;
  std::mt19937 rng(7);
  const auto id = t.nodes("A", 9);
  for (int i = 0; i < 30; ++i) t.edge(rng() % 3 ? "E" : "F", id[rng() % 9], id[rng() % 9], {{"w", std::to_string(rng() % 10)}});
  for (int round = 0; round < 12; ++round) {
    const uint32_t from = id[rng() % 9];
    uint32_t to = id[rng() % 9];
    if (to == from) to = id[(std::find(id.begin(), id.end(), from) - id.begin() + 1) % 9];
    const SearchDirectionType dir = static_cast<SearchDirectionType>(rng() % 3);
    const std::string cond = round % 3 == 0 ? "edge::E.w > 2" : "";
    for (DistinctType rule : {DistinctNode, DistinctEdge, DistinctNone}) {
      const int max = rule == DistinctNone ? 4 : 6;
      path_list a, b, c;
      ASSERT_EQ(t.g->query_full_path(from, to, 1, max, dir, cond, 0, rule, false, a), S_OK);
      ASSERT_EQ(t.g->query_full_path(from, to, 1, max, dir, cond, 0, rule, true, b), S_OK);
      ASSERT_EQ(t.g->query_full_path_with_mem_statistic(from, to, max, dir, cond, 0, rule, false, c), S_OK);
      EXPECT_EQ(keys(a), keys(b)) << round << " rule " << rule;
      EXPECT_EQ(keys(a), keys(c)) << round << " rule " << rule;
      if (a.empty()) continue;
      const int limit = 1 + static_cast<int>(rng() % a.size());
      path_list d;
      ASSERT_EQ(t.g->query_full_path_with_mem_statistic(from, to, max, dir, cond, limit, rule, true, d), S_OK);
      EXPECT_EQ(d.size(), static_cast<size_t>(limit));
      const std::vector<path_keys> all = keys(a);
      for (const path_keys& p : keys(d)) EXPECT_TRUE(std::binary_search(all.begin(), all.end(), p));
    }
  }
}

// The kind forms of query_path: 2 node-distinct, 3 walks, anything else S_INVALID_PARAMETER (7);
// failures are logged.
TEST(PathQueries, QueryPathKindsLogTheirFailures) {
  algo_graph t;
  const auto id = t.build(3, {{0, 1}, {1, 2}, {2, 0}});
  path_list paths;
  node_list nodes;
  ASSERT_EQ(t.g->query_path(id[0], id[2], 1, 3, SearchOut, "", 0, 2, paths, nodes), S_OK);
  EXPECT_EQ(paths.size(), 1u);
  EXPECT_EQ(nodes.size(), 3u);
  std::vector<std::string> node_names{"old"}, edge_names;
  ASSERT_EQ(t.g->query_path(id[0], id[0], 1, 3, SearchOut, "", 0, 3, paths, nodes, node_names, edge_names), S_OK);
  EXPECT_EQ(paths.size(), 1u) << "the one closed walk round the triangle";
  EXPECT_EQ(std::set<std::string>(node_names.begin(), node_names.end()), (std::set<std::string>{"A", "B"}));
  EXPECT_EQ(std::set<std::string>(edge_names.begin(), edge_names.end()), (std::set<std::string>{"E", "F"}));
  for (int kind : {0, 2, 4}) {
    STATUS_ENUM s = S_OK;
    const auto logs = vorn::graph::log::capture([&] {
      s = t.g->query_path(id[0], kind == 2 ? id[0] : id[2], 1, 3, SearchOut, "", 0, kind, paths, nodes);
    });
    EXPECT_EQ(s, S_INVALID_PARAMETER) << kind;
    bool logged = false;
    for (const auto& r : logs) logged |= r.level == 2 && r.text.find("Error Code 7: ") == 0;
    EXPECT_TRUE(logged) << kind;
  }
}

}  // namespace
}  // namespace vorn::test::path_queries_test
