// Variable-length expansion from one node through the graph interface (query_path's three forms
// from a start node and query_path_count): statuses in their order and what a refusal leaves, the
// zero-length path and the limit, outputs that held data, conditions and type names on the
// documented graphs, the count against the recorded paths, and the query clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "common/kernel/src/db_time.h"
#include "tests/support/algo_graph.h"
#include "tests/support/path_keys.h"
#include "graph/inmem-db/src/v2/graph_result_types.h"

namespace vorn::test::pattern_expansion_test {
namespace {

using memdb::node_list;
using memdb::path_list;

const edge_key marker(uint32_t s) { return {s, s, 0, 254}; }

void prefill(node_list& ends, path_list& paths) {
  ends.clear();
  ends.push_back(4242);
  paths.clear();
  paths.push_back({edge_id{9, 9, 9, 9}});
}
bool untouched(const node_list& ends, const path_list& paths) {
  return ends.size() == 1 && ends[0] == 4242 && paths.size() == 1 && paths[0].size() == 1 && +paths[0][0].start_id == 9;
}

// end_nodes[k] is the last node of paths[k] (in walk order) for every k.
void expect_ends_match(uint32_t start, const node_list& ends, const path_list& paths) {
  ASSERT_EQ(ends.size(), paths.size());
  for (size_t k = 0; k < paths.size(); ++k) {
    uint32_t at = start;
    for (const edge_id& e : paths[k]) {
      const uint32_t s = +e.start_id, t = +e.end_id;
      ASSERT_TRUE(s == at || t == at) << "entry " << k << ": consecutive edges share no node";
      at = s == at ? t : s;
    }
    EXPECT_EQ(ends[k], at) << "entry " << k;
  }
}

struct status_case {
  const char* what;
  uint32_t start;  // position; 99 = beyond the node table
  int min, max, limit;
  const char* path_condition;
  const char* end_condition;
  STATUS_ENUM conditions;  // both condition forms
  STATUS_ENUM count;       // query_path_count (limit not passed)
};

TEST(PatternExpansion, StatusesInTheirOrderAndRefusalsTouchNothing) {
  algo_graph t;
  const auto id = t.build(4, {{0, 1}, {1, 2}, {2, 3}});
  ASSERT_EQ(t.g->remove_node(id[3]), S_OK);
  const auto pos = [&](uint32_t p) { return p == 99 ? 1000u : id[p]; };
  const std::vector<status_case> cases = {
      {"start beyond the table wins over a bad window", 99, 2, 1, 0, "", "", S_NODE_NOT_EXIST, S_NODE_NOT_EXIST},
      {"negative min", 0, -1, 2, 0, "", "", S_INVALID_PARAMETER, S_INVALID_PARAMETER},
      {"negative limit", 0, 1, 2, -1, "", "", S_INVALID_PARAMETER, S_OK},
      {"min above max wins over a removed start", 3, 2, 1, 0, "", "", S_INVALID_PARAMETER, S_INVALID_PARAMETER},
      {"min 0: allowed but for the count", 0, 0, 2, 0, "", "", S_OK, S_INVALID_PARAMETER},
      {"max 0: allowed but for the count", 0, 0, 0, 0, "", "", S_OK, S_INVALID_PARAMETER},
      {"removed start", 3, 1, 2, 0, "", "", S_NODE_NOT_EXIST, S_NODE_NOT_EXIST},
      {"removed start at min 0", 3, 0, 2, 0, "", "", S_NODE_NOT_EXIST, S_INVALID_PARAMETER},
      {"a removed start wins over a bad condition", 3, 1, 2, 0, "node::A.nosuch = 1", "", S_NODE_NOT_EXIST, S_NODE_NOT_EXIST},
      {"a path condition that does not parse", 0, 1, 2, 0, "node::A.nosuch = 1", "", S_INVALID_PARAMETER, S_INVALID_PARAMETER},
      {"an end condition that does not parse", 0, 1, 2, 0, "", "edge::E.w >", S_INVALID_PARAMETER, S_INVALID_PARAMETER},
      {"a blank condition goes to the parser", 0, 1, 2, 0, " ", "", S_INVALID_PARAMETER, S_INVALID_PARAMETER},
  };
  for (const status_case& c : cases) {
    node_list ends;
    path_list paths;
    prefill(ends, paths);
    const STATUS_ENUM both = t.g->query_path(pos(c.start), c.min, c.max, c.limit, SearchOut, c.path_condition,
                                             c.end_condition, ends, paths);
    EXPECT_EQ(both, c.conditions) << c.what;
    if (both != S_OK) {
      EXPECT_TRUE(untouched(ends, paths)) << c.what;
    }
    prefill(ends, paths);
    EXPECT_EQ(t.g->query_path(pos(c.start), c.min, c.max, c.limit, SearchOut, c.path_condition, c.end_condition, &ends),
              c.conditions)
        << c.what;
    if (c.conditions != S_OK) {
      EXPECT_TRUE(untouched(ends, paths)) << c.what;
    }
    uint64_t count = 77;
    EXPECT_EQ(t.g->query_path_count(pos(c.start), c.min, c.max, SearchOut, c.path_condition, c.end_condition, count),
              c.count)
        << c.what;
    if (c.count != S_OK) {
      EXPECT_EQ(count, 77u) << c.what;
    }
  }
  // Typed form: both outputs absent is refused before the start's record is read.
  const names none;
  node_list ends;
  path_list paths;
  EXPECT_EQ(t.g->query_path(id[3], 1, 2, 0, SearchOut, none, none, nullptr, nullptr), S_INVALID_PARAMETER);
  EXPECT_EQ(t.g->query_path(id[3], 1, 2, 0, SearchOut, none, none, &ends, nullptr), S_NODE_NOT_EXIST);
  for (const auto& [e, n] : std::vector<std::pair<names, names>>{{{"E", "nosuch"}, {}}, {{}, {"A", "nosuch"}}}) {
    prefill(ends, paths);
    EXPECT_EQ(t.g->query_path(id[0], 1, 2, 0, SearchOut, e, n, &ends, &paths), S_INVALID_PARAMETER);
    EXPECT_TRUE(untouched(ends, paths));
  }
  // The end-nodes form with no output: nothing written, success.
  EXPECT_EQ(t.g->query_path(id[0], 1, 2, 0, SearchOut, "", "", nullptr), S_OK);
  // A direction of 3 is no error: nothing found but the zero-length path; a count of 0.
  prefill(ends, paths);
  ASSERT_EQ(t.g->query_path(id[0], 0, 2, 0, static_cast<SearchDirectionType>(3), "", "", ends, paths), S_OK);
  ASSERT_EQ(paths.size(), 1u);
  EXPECT_EQ(key_of(paths[0]), path_keys{marker(id[0])});
  uint64_t count = 77;
  ASSERT_EQ(t.g->query_path_count(id[0], 1, 2, static_cast<SearchDirectionType>(3), "", "", count), S_OK);
  EXPECT_EQ(count, 0u);
}

TEST(PatternExpansion, ZeroLengthPathLimitAndOutputsThatHeldData) {
  algo_graph t;
  const auto id = t.build(3, {{0, 1}, {1, 2}, {0, 2}});  // s = 0 has paths to 1, 2, and 1 -> 2
  const uint32_t s = id[0];
  node_list ends;
  path_list paths;
  // Min 0, max 0: the zero-length path alone, in place of what the outputs held.
  prefill(ends, paths);
  ASSERT_EQ(t.g->query_path(s, 0, 0, 0, SearchOut, "", "", ends, paths), S_OK);
  ASSERT_EQ(paths.size(), 1u);
  EXPECT_EQ(key_of(paths[0]), path_keys{marker(s)}) << "old edges must not precede the marker";
  EXPECT_EQ(ends[0], s);
  // With the search: the marker first, then every path; the count leaves the marker out.
  prefill(ends, paths);
  ASSERT_EQ(t.g->query_path(s, 0, 2, 0, SearchOut, "", "", ends, paths), S_OK);
  ASSERT_EQ(paths.size(), 4u);
  EXPECT_EQ(key_of(paths[0]), path_keys{marker(s)});
  expect_ends_match(s, ends, paths);
  uint64_t count = 0;
  ASSERT_EQ(t.g->query_path_count(s, 1, 2, SearchOut, "", "", count), S_OK);
  EXPECT_EQ(count, 3u);
  // The marker counts toward the limit.
  for (int limit : {1, 2, 3, 4, 9}) {
    prefill(ends, paths);
    ASSERT_EQ(t.g->query_path(s, 0, 2, limit, SearchOut, "", "", ends, paths), S_OK);
    EXPECT_EQ(paths.size(), static_cast<size_t>(std::min(limit, 4))) << limit;
    EXPECT_EQ(key_of(paths[0]), path_keys{marker(s)}) << limit;
    expect_ends_match(s, ends, paths);
  }
  // The marker under the end restriction: end condition on the start's record, node-type set.
  struct marker_case {
    const char* what;
    const char* end_condition;
    names node_types;
    bool typed;
    size_t expected;  // entries at min 0, max 0
  };
  const std::vector<marker_case> cases = {
      {"end condition the start passes", "node::A.k = 0", {}, false, 1},
      {"end condition the start fails", "node::A.k = 1", {}, false, 0},
      {"a node-type condition", "node.x = B", {}, false, 0},
      {"an edge property test passes on the empty edge record", "edge::E.w > 100", {}, false, 1},
      {"an edge-type test fails on it", "edge.x = E", {}, false, 0},
      {"node-type set holding the start's type", "", {"A"}, true, 1},
      {"node-type set without it", "", {"B"}, true, 0},
      {"no node-type set", "", {}, true, 1},
  };
  for (const marker_case& c : cases) {
    prefill(ends, paths);
    const STATUS_ENUM st = c.typed ? t.g->query_path(s, 0, 0, 0, SearchOut, names{}, c.node_types, &ends, &paths)
                                   : t.g->query_path(s, 0, 0, 0, SearchOut, "", c.end_condition, ends, paths);
    ASSERT_EQ(st, S_OK) << c.what;
    EXPECT_EQ(paths.size(), c.expected) << c.what;
    EXPECT_EQ(ends.size(), c.expected) << c.what;
  }
  // Typed form with one output: only that one is written.
  prefill(ends, paths);
  ASSERT_EQ(t.g->query_path(s, 0, 1, 0, SearchOut, names{}, names{}, nullptr, &paths), S_OK);
  EXPECT_EQ(paths.size(), 3u);
  EXPECT_EQ(ends.size(), 1u);
}

struct expansion_case {
  const char* what;
  std::vector<std::tuple<uint32_t, uint32_t, const char*, const char*>> edges;  // positions, type, w
  int min, max;
  SearchDirectionType dir;
  const char* path_condition;
  const char* end_condition;
  size_t expected;
};

TEST(PatternExpansion, DocumentedGraphsUnderConditions) {
  // Position 0 is the start s; 1 = x, 2 = y.
  const std::vector<expansion_case> cases = {
      {"one edge is not walked back", {{0, 1, "E", "1"}}, 1, 2, SearchBoth, "", "", 1},
      {"there and back, both ways", {{0, 1, "E", "1"}, {1, 0, "E", "1"}}, 1, 2, SearchBoth, "", "", 4},
      {"there and back, out", {{0, 1, "E", "1"}, {1, 0, "E", "1"}}, 1, 2, SearchOut, "", "", 2},
      {"two parallel edges", {{0, 1, "E", "1"}, {0, 1, "E", "1"}}, 1, 2, SearchBoth, "", "", 4},
      {"a self-loop once", {{0, 0, "E", "1"}}, 1, 4, SearchBoth, "", "", 1},
      {"the cycle, out, 1..6", {{0, 1, "E", "1"}, {1, 2, "E", "1"}, {2, 0, "E", "1"}}, 1, 6, SearchOut, "", "", 3},
      {"an end condition rejecting x still explores it",
       {{0, 1, "E", "1"}, {1, 2, "E", "1"}},
       1,
       2,
       SearchOut,
       "",
       "node::A.k != 1",
       1},
      {"the end condition sees the last edge",
       {{0, 1, "E", "1"}, {1, 2, "F", "1"}},
       1,
       2,
       SearchOut,
       "",
       "edge.x = F",
       1},
      {"a path condition rejecting an edge removes its paths",
       {{0, 1, "E", "1"}, {1, 2, "E", "20"}, {0, 2, "E", "20"}},
       1,
       3,
       SearchOut,
       "edge::E.w > 10",
       "",
       1},
      {"the path condition on e.w, the end condition on a node",
       {{0, 1, "E", "20"}, {1, 2, "E", "20"}, {0, 2, "E", "5"}},
       1,
       3,
       SearchOut,
       "edge::E.w > 10",
       "node::A.k = 2",
       1},
      // A node-only end condition answers once per node; x is reached over two edges and twice
      // more over y, and every arrival is recorded.
      {"a node end condition met over many edges",
       {{0, 1, "E", "1"}, {0, 1, "F", "1"}, {0, 2, "E", "1"}, {2, 1, "E", "1"}},
       1,
       2,
       SearchOut,
       "",
       "node::A.k = 1",
       3},
      // An end condition on the last edge is not kept per node: x fails over E (met first), passes over F.
      {"an edge end condition is asked per arrival",
       {{0, 1, "E", "1"}, {0, 1, "F", "1"}},
       1,
       1,
       SearchOut,
       "",
       "edge.x = F",
       1},
      {"an edge property end condition is asked per arrival",
       {{0, 1, "E", "1"}, {0, 1, "E", "30"}},
       1,
       1,
       SearchOut,
       "",
       "edge::E.w > 10",
       1},
      // Edges of a type the condition names no property of pass unread; E edges are still tested.
      {"an F edge passes an E property test",
       {{0, 1, "F", "1"}, {1, 2, "E", "5"}, {0, 2, "E", "20"}},
       1,
       2,
       SearchOut,
       "edge::E.w > 10",
       "",
       2},
      // ... but not when a node test or a type test decides as well.
      {"an F edge into a failing node",
       {{0, 1, "F", "1"}, {1, 2, "E", "20"}},
       1,
       2,
       SearchOut,
       "edge::E.w > 10 AND node::A.k != 1",
       "",
       0},
      {"an F edge under an edge type test",
       {{0, 1, "F", "1"}, {1, 2, "E", "20"}},
       1,
       2,
       SearchOut,
       "edge::E.w > 10 AND edge.x = E",
       "",
       0},
  };
  for (const expansion_case& c : cases) {
    algo_graph t;
    const auto id = t.nodes("A", 3);
    for (const auto& [a, b, type, w] : c.edges) t.edge(type, id[a], id[b], {{"w", w}});
    node_list ends;
    path_list paths;
    ASSERT_EQ(t.g->query_path(id[0], c.min, c.max, 0, c.dir, c.path_condition, c.end_condition, ends, paths), S_OK)
        << c.what;
    EXPECT_EQ(paths.size(), c.expected) << c.what;
    expect_ends_match(id[0], ends, paths);
    uint64_t count = 0;
    ASSERT_EQ(t.g->query_path_count(id[0], c.min, c.max, c.dir, c.path_condition, c.end_condition, count), S_OK);
    EXPECT_EQ(count, c.expected) << c.what << " (count)";
    node_list only;
    ASSERT_EQ(t.g->query_path(id[0], c.min, c.max, 0, c.dir, c.path_condition, c.end_condition, &only), S_OK);
    std::vector<uint32_t> a(ends.begin(), ends.end()), b(only.begin(), only.end());
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    EXPECT_EQ(a, b) << c.what << " (end nodes only)";
  }
  // Walked against its stored direction: {start x, end s} in place, and the end node s.
  algo_graph t;
  const auto id = t.nodes("A", 2);
  t.edge("E", id[1], id[0]);
  node_list ends;
  path_list paths;
  ASSERT_EQ(t.g->query_path(id[0], 1, 1, 0, SearchBoth, "", "", ends, paths), S_OK);
  ASSERT_EQ(paths.size(), 1u);
  EXPECT_EQ(std::get<0>(key_of(paths[0])[0]), id[1]);
  EXPECT_EQ(ends[0], id[1]);
}

TEST(PatternExpansion, TypeNamesGateStepsAndEnds) {
  // s -a(E)-> a -(F)-> b -(E)-> c; a of type B, b and c of type A.
  algo_graph t;
  const uint32_t s = t.nodes("A", 1)[0], a = t.nodes("B", 1)[0];
  const auto bc = t.nodes("A", 2);
  t.edge("E", s, a);
  t.edge("F", a, bc[0]);
  t.edge("E", bc[0], bc[1]);
  struct typed_case {
    const char* what;
    names edges, nodes;
    int min, max;
    size_t expected;
  };
  const std::vector<typed_case> cases = {
      {"edge type E: never over F", {"E"}, {}, 1, 3, 1},
      {"node type A at the end: s->a explored, not recorded", {}, {"A"}, 1, 3, 2},
      {"node type B at the end", {}, {"B"}, 1, 3, 1},
      {"min 0, node type B: no zero-length path for an A start", {}, {"B"}, 0, 3, 1},
      {"min 0, node type A: the zero-length path too", {}, {"A"}, 0, 3, 3},
      {"no names", {}, {}, 1, 3, 3},
  };
  for (const typed_case& c : cases) {
    node_list ends;
    path_list paths;
    ASSERT_EQ(t.g->query_path(s, c.min, c.max, 0, SearchOut, c.edges, c.nodes, &ends, &paths), S_OK) << c.what;
    EXPECT_EQ(paths.size(), c.expected) << c.what;
    expect_ends_match(s, ends, paths);
  }
}

// The count equals the number of unlimited recorded paths on random multigraphs, on every
// direction and with conditions; a limited query returns min(limit, total) of them.
TEST(PatternExpansion, CountEqualsRecordedPathsAndLimitKeepsASubset) {
  algo_graph t;
  std::mt19937 rng(13);
  const auto id = t.nodes("A", 8);
  for (int i = 0; i < 22; ++i)
    t.edge(rng() % 3 ? "E" : "F", id[rng() % 8], id[rng() % 8], {{"w", std::to_string(rng() % 20)}});
  const std::vector<std::pair<std::string, std::string>> conditions = {
      {"", ""}, {"edge::E.w > 5", ""}, {"", "node::A.k > 3"}, {"edge::F.w < 10", "edge.x = E"}};
  for (int round = 0; round < 8; ++round) {
    const uint32_t s = id[rng() % 8];
    for (SearchDirectionType dir : {SearchIn, SearchOut, SearchBoth})
      for (const auto& [pc, ec] : conditions) {
        const int max = dir == SearchBoth ? 3 : 4;
        node_list ends;
        path_list paths;
        ASSERT_EQ(t.g->query_path(s, 1, max, 0, dir, pc, ec, ends, paths), S_OK);
        expect_ends_match(s, ends, paths);
        uint64_t count = 0;
        ASSERT_EQ(t.g->query_path_count(s, 1, max, dir, pc, ec, count), S_OK);
        EXPECT_EQ(count, paths.size()) << round << " " << dir << " " << pc << " / " << ec;
        if (paths.empty()) continue;
        const int limit = 1 + static_cast<int>(rng() % paths.size());
        node_list le;
        path_list lp;
        ASSERT_EQ(t.g->query_path(s, 1, max, limit, dir, pc, ec, le, lp), S_OK);
        EXPECT_EQ(lp.size(), static_cast<size_t>(limit));
        expect_ends_match(s, le, lp);
        const std::vector<path_keys> all = keys(paths);
        for (const path_keys& p : keys(lp)) EXPECT_TRUE(std::binary_search(all.begin(), all.end(), p));
      }
  }
}

// Conditions the gates answer by a shortcut (an end condition on the node's type alone: per type
// byte; a path condition that reads no node: kept per entry, walked from either side) give what
// the same condition gives in a form that takes no shortcut (an always-true test of the other
// side added), on random multigraphs with missing stored values, other edge types than the
// tested one and nodes met over many entries.
TEST(PatternExpansion, ShortcutConditionsAnswerAsTheirGeneralForms) {
  algo_graph t;
  std::mt19937 rng(29);
  std::vector<uint32_t> id = t.nodes("A", 5);
  for (uint32_t b : t.nodes("B", 4)) id.push_back(b);
  for (int i = 0; i < 30; ++i) {
    std::map<std::string, std::string> props = {{"w", std::to_string(rng() % 20)}};
    if (rng() % 2) props["u"] = std::to_string(rng() % 20);  // otherwise read as its default, 1
    t.edge(rng() % 3 ? "E" : "F", id[rng() % id.size()], id[rng() % id.size()], props);
  }
  const std::string any_edge = "edge.x IN (E, F)", any_node = "node.x IN (A, B)";
  struct condition_pair {
    std::string path, end;
  };
  const std::vector<std::pair<condition_pair, condition_pair>> forms = {
      {{"", "node.x = B"}, {"", "node.x = B AND " + any_edge}},
      {{"", "node.x != A OR node.x = B"}, {"", any_edge + " AND (node.x != A OR node.x = B)"}},
      {{"edge::E.w > 8", ""}, {"edge::E.w > 8 AND " + any_node, ""}},
      {{"edge::E.u > 4", ""}, {any_node + " AND edge::E.u > 4", ""}},
      {{"edge::F.w < 12 OR edge.x = E", "node.x = A"}, {"(edge::F.w < 12 OR edge.x = E) AND " + any_node, "node.x = A AND " + any_edge}},
  };
  for (int round = 0; round < 6; ++round) {
    const uint32_t s = id[rng() % id.size()];
    for (SearchDirectionType dir : {SearchIn, SearchOut, SearchBoth})
      for (const auto& [quick, general] : forms) {
        const int min = 1 + static_cast<int>(rng() % 2), max = dir == SearchBoth ? 3 : 4;
        const auto run = [&](const condition_pair& c, node_list& ends, path_list& paths) {
          ASSERT_EQ(t.g->query_path(s, min, max, 0, dir, c.path, c.end, ends, paths), S_OK);
        };
        node_list qe, ge;
        path_list qp, gp;
        run(quick, qe, qp);
        run(general, ge, gp);
        const std::string what = std::to_string(round) + " " + std::to_string(dir) + " " + quick.path + " / " + quick.end;
        EXPECT_EQ(keys(qp), keys(gp)) << what;
        expect_ends_match(s, qe, qp);
        uint64_t qc = 0, gc = 0;
        ASSERT_EQ(t.g->query_path_count(s, 1, max, dir, quick.path, quick.end, qc), S_OK);
        ASSERT_EQ(t.g->query_path_count(s, 1, max, dir, general.path, general.end, gc), S_OK);
        EXPECT_EQ(qc, gc) << what;
      }
  }
}

TEST(PatternExpansion, AnArmedClockAnswersServerTimeout) {
  algo_graph t;
  const auto id = t.nodes("A", 8);
  for (uint32_t a = 0; a < 8; ++a)
    for (uint32_t b = 0; b < 8; ++b) t.edge("E", id[a], id[b]);
  const double saved_ms = db_time::thread_timeout_ms;
  const tbb::tick_count saved_start = db_time::thread_start;
  db_time::thread_timeout_ms = 0;
  db_time::thread_start = db_time::get_now();
  node_list ends;
  path_list paths;
  prefill(ends, paths);
  EXPECT_EQ(t.g->query_path(id[0], 1, 60, 0, SearchBoth, "", "", ends, paths), S_SERVER_TIMEOUT);
  EXPECT_TRUE(ends.empty());
  EXPECT_TRUE(paths.empty());
  uint64_t count = 77;
  EXPECT_EQ(t.g->query_path_count(id[0], 1, 60, SearchBoth, "", "", count), S_SERVER_TIMEOUT);
  EXPECT_EQ(count, 77u);
  db_time::thread_timeout_ms = saved_ms;
  db_time::thread_start = saved_start;
}

}  // namespace
}  // namespace vorn::test::pattern_expansion_test
