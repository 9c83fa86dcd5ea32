// Random-walk subgraphs and money-flow tracing.
#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <limits>

#include "bedrock/log.h"
#include "graph/algorithms/path/money_flow_temp.h"
#include "graph/algorithms/path/random_walk_sub.h"
#include "tests/support/algo_graph.h"

namespace vorn::test::walks_and_flows_test {
namespace {

using algorithms::path::money_flow_temp;
using algorithms::path::random_walk_sub;
using pairs_t = std::vector<std::pair<uint32_t, uint32_t>>;

pairs_t ends(const std::vector<edge_id>& p) {
  pairs_t out;
  for (const edge_id& e : p) out.emplace_back(+e.start_id, +e.end_id);
  return out;
}

// ---- random walks ------------------------------------------------------------------------------

TEST(RandomWalk, Refusals) {
  algo_graph t;
  const auto ids = t.build(3, {{0, 1}});
  ASSERT_EQ(t.g->remove_node(ids[2]), S_OK);
  const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
  struct row {
    const char* name;
    uint32_t start;
    int length, count;
    double p, q;
  };
  for (const row& r : std::vector<row>{{"length 0", ids[0], 0, 1, 1, 1},
                                       {"count 0", ids[0], 3, 0, 1, 1},
                                       {"p 0", ids[0], 3, 1, 0, 1},
                                       {"q negative", ids[0], 3, 1, 1, -2},
                                       {"p infinite", ids[0], 3, 1, inf, 1},
                                       {"q not a number", ids[0], 3, 1, 1, nan},
                                       {"start beyond the table", 3, 3, 1, 1, 1},
                                       {"deleted start", ids[2], 3, 1, 1, 1}}) {
    std::vector<uint32_t> nodes{9};
    std::vector<std::vector<edge_id>> paths{{}};
    EXPECT_EQ(random_walk_sub(t.g.get(), 1).query(r.start, r.length, r.count, r.p, r.q, SearchOut, nodes, paths),
              S_INVALID_PARAMETER)
        << r.name;
    EXPECT_TRUE(nodes.empty()) << r.name;
    EXPECT_TRUE(paths.empty()) << r.name;
  }
}

TEST(RandomWalk, ChainsWalkToTheirEnd) {
  algo_graph t;
  const auto id = t.build(4, {{0, 1}, {1, 2}});
  std::vector<uint32_t> nodes;
  std::vector<std::vector<edge_id>> paths;
  ASSERT_EQ(random_walk_sub(t.g.get(), 1).query(id[0], 5, 1, 1, 1, SearchOut, nodes, paths), S_OK);
  ASSERT_EQ(paths.size(), 1u);
  EXPECT_EQ(ends(paths[0]), (pairs_t{{id[0], id[1]}, {id[1], id[2]}}));
  EXPECT_EQ(nodes, (std::vector<uint32_t>{id[1], id[2]}));
  ASSERT_EQ(random_walk_sub(t.g.get(), 1).query(id[2], 5, 1, 1, 1, SearchIn, nodes, paths), S_OK);
  EXPECT_EQ(ends(paths[0]), (pairs_t{{id[1], id[2]}, {id[0], id[1]}}));
  EXPECT_EQ(nodes, (std::vector<uint32_t>{id[1], id[0]}));
  // A start without neighbours: one empty list per walk, whatever length was asked for (the room
  // reserved per walk is capped, not taken from the caller's number).
  for (int length : {5, std::numeric_limits<int>::max()}) {
    ASSERT_EQ(random_walk_sub(t.g.get(), 1).query(id[3], length, 3, 1, 1, SearchBoth, nodes, paths), S_OK);
    EXPECT_EQ(paths, (std::vector<std::vector<edge_id>>(3)));
    EXPECT_TRUE(nodes.empty());
  }
}

TEST(RandomWalk, OfParallelEdgesTheFirstIsWalked) {
  algo_graph t;
  const auto id = t.nodes("A", 2);
  t.edge("E", id[0], id[1]);
  t.edge("F", id[0], id[1]);
  std::vector<uint32_t> nodes;
  std::vector<std::vector<edge_id>> paths;
  for (uint32_t seed : {1u, 2u, 3u}) {
    ASSERT_EQ(random_walk_sub(t.g.get(), seed).query(id[0], 1, 4, 1, 1, SearchOut, nodes, paths), S_OK);
    for (const auto& p : paths) {
      ASSERT_EQ(p.size(), 1u);
      EXPECT_EQ(p[0].type, paths[0][0].type);
    }
  }
  entity_schema_s e;
  ASSERT_EQ(t.g->get_edge_schema("E", e, true), S_OK);
  EXPECT_EQ(paths[0][0].type, e.type_i);
}

// A tiny p makes the step back to the previous node all but certain: every second step returns.
TEST(RandomWalk, ReturnWeightFollowsP) {
  algo_graph t;
  const auto id = t.build(4, {{0, 1}, {1, 2}, {0, 2}, {1, 3}});
  std::vector<uint32_t> nodes;
  std::vector<std::vector<edge_id>> paths;
  ASSERT_EQ(random_walk_sub(t.g.get(), 9).query(id[0], 2, 30, 1e-9, 1, SearchBoth, nodes, paths), S_OK);
  for (const auto& p : paths) {
    ASSERT_EQ(p.size(), 2u);
    EXPECT_TRUE(p[1].start_id == id[0] || p[1].end_id == id[0]) << p[1].start_id << "->" << p[1].end_id;
  }
}

// ---- money flow --------------------------------------------------------------------------------

struct flow {
  STATUS_ENUM status;
  std::vector<edge_id_basic> edges;
  std::vector<uint32_t> nodes;
  std::vector<node_score<double>> scores;
};

flow trace(algo_graph& t, uint32_t start, int64_t begin, int64_t end, int percent, int64_t window, int mode,
           const std::string& time = "t", const std::string& amount = "amt", const std::string& type = "E") {
  flow f;
  f.status = money_flow_temp().compute(t.g.get(), start, begin, end, percent, window, type, time, amount, mode,
                                       f.edges, f.nodes, f.scores);
  return f;
}

pairs_t ends(const std::vector<edge_id_basic>& edges) {
  pairs_t out;
  for (const auto& e : edges) out.emplace_back(+e.start_id, +e.end_id);
  return out;
}

std::map<std::string, std::string> at(int64_t time, double amount) {
  return {{"t", std::to_string(time)}, {"amt", std::to_string(amount)}, {"d", std::to_string(time)}};
}

TEST(MoneyFlow, Refusals) {
  algo_graph t;
  const auto id = t.build(2, {{0, 1}});
  const uint32_t n = static_cast<uint32_t>(t.g->get_node_id_size());
  EXPECT_EQ(trace(t, n, 0, 10, 0, 10, 0).status, S_INVALID_PARAMETER);
  EXPECT_EQ(trace(t, id[0], 10, 0, 0, 10, 0).status, S_INVALID_PARAMETER);
  EXPECT_EQ(trace(t, id[0], 0, 10, -1, 10, 0).status, S_INVALID_PARAMETER);
  EXPECT_EQ(trace(t, id[0], 0, 10, 101, 10, 0).status, S_INVALID_PARAMETER);
  EXPECT_EQ(trace(t, id[0], 0, 10, 0, 10, 3).status, S_INVALID_PARAMETER);
  EXPECT_EQ(trace(t, id[0], 0, 10, 0, 10, 0, "tt").status, S_INVALID_PARAMETER);
  EXPECT_EQ(trace(t, id[0], 0, 10, 0, 10, 0, "t", "s").status, S_INVALID_PARAMETER);
  EXPECT_NE(trace(t, id[0], 0, 10, 0, 10, 0, "t", "amt", "nosuchtype").status, S_OK);
}

TEST(MoneyFlow, WindowsRangesAndShares) {
  algo_graph t;
  const auto id = t.nodes("A", 5);  // a b c d e
  t.edge("E", id[0], id[1], at(100, 50));   // first hop
  t.edge("E", id[0], id[4], at(200, 50));   // first hop at the range's end
  t.edge("E", id[1], id[2], at(100, 30));   // same time: followed
  t.edge("E", id[1], id[3], at(111, 40));   // one past a window of 10: not followed
  t.edge("E", id[4], id[3], at(5000, 60));  // outside the range but inside a wide window
  t.edge("F", id[0], id[2], at(150, 99));   // another edge type
  const flow f = trace(t, id[0], 100, 200, 0, 10, 0);
  ASSERT_EQ(f.status, S_OK);
  EXPECT_EQ(ends(f.edges), (pairs_t{{id[0], id[1]}, {id[1], id[2]}, {id[0], id[4]}}));
  EXPECT_EQ(f.nodes, (std::vector<uint32_t>{id[0], id[1], id[2], id[4]}));
  EXPECT_TRUE(f.scores.empty());
  const flow wide = trace(t, id[0], 100, 200, 0, 10000, 0);
  EXPECT_EQ(wide.nodes.size(), 5u);
  // 100 % of the first hop's total (100): no later edge reaches it.
  EXPECT_EQ(trace(t, id[0], 100, 200, 100, 10000, 0).edges.size(), 2u);
  // A start without qualifying edges.
  const flow none = trace(t, id[0], 300, 400, 0, 10, 1);
  EXPECT_EQ(none.nodes, std::vector<uint32_t>{id[0]});
  EXPECT_TRUE(none.edges.empty());
  EXPECT_TRUE(none.scores.empty());
}

TEST(MoneyFlow, ReplayMovesMoneyInTimeOrder) {
  algo_graph t;
  const auto id = t.nodes("A", 4);  // a b c d
  t.edge("E", id[0], id[1], at(1, 100));
  t.edge("E", id[1], id[2], at(2, 60));
  t.edge("E", id[1], id[3], at(3, 70));
  flow f;
  f.scores = {{77, 7.0}};  // appended to
  f.status = money_flow_temp().compute(t.g.get(), id[0], 0, 10, 0, 10, "E", "t", "amt", 1, f.edges, f.nodes, f.scores);
  ASSERT_EQ(f.status, S_OK);
  EXPECT_EQ(ends(f.edges), (pairs_t{{id[0], id[1]}, {id[1], id[2]}, {id[1], id[3]}}));
  ASSERT_EQ(f.scores.size(), 3u);
  EXPECT_EQ(f.scores[0].id, 77u);
  EXPECT_EQ(f.scores[1].id, id[2]);
  EXPECT_DOUBLE_EQ(f.scores[1].score, 60.0);
  EXPECT_EQ(f.scores[2].id, id[3]);
  EXPECT_DOUBLE_EQ(f.scores[2].score, 40.0);
  // Mode 2 leaves nodes and edges alone.
  flow g;
  g.nodes = {5};
  g.edges = {{5, 5, 5}};
  g.status = money_flow_temp().compute(t.g.get(), id[0], 0, 10, 0, 10, "E", "t", "amt", 2, g.edges, g.nodes, g.scores);
  EXPECT_EQ(g.nodes, std::vector<uint32_t>{5});
  EXPECT_EQ(g.edges.size(), 1u);
  EXPECT_EQ(g.scores.size(), 2u);
}

TEST(MoneyFlow, SelfLoopOfTheStartGivesItMoney) {
  algo_graph t;
  const auto id = t.nodes("A", 2);
  t.edge("E", id[0], id[0], at(1, 10));
  t.edge("E", id[0], id[1], at(2, 10));
  const flow f = trace(t, id[0], 0, 10, 0, 10, 1);
  std::map<uint32_t, double> held;
  for (const auto& s : f.scores) held[s.id] = s.score;
  // The loop gives the start 10; replaying its edge to b moves it out again.
  EXPECT_EQ(held.count(id[0]), 0u);
  EXPECT_DOUBLE_EQ(held.at(id[1]), 20.0);
}

// Date numbers: the range ends turn into local dates; the window is whole days on the calendar.
TEST(MoneyFlow, DateNumbersCountDays) {
  EXPECT_EQ(algorithms::path::add_days(20240131, 1), 20240201);
  EXPECT_EQ(algorithms::path::add_days(20240228, 1), 20240229);
  EXPECT_EQ(algorithms::path::add_days(20231231, 1), 20240101);
  EXPECT_EQ(algorithms::path::add_days(20241399, 1), 20241400) << "no date: plain addition";

  algo_graph t;
  const auto id = t.nodes("A", 3);
  const auto dated = [](int64_t d, double a) { return std::map<std::string, std::string>{{"d", std::to_string(d)}, {"amt", std::to_string(a)}}; };
  t.edge("E", id[0], id[1], dated(20240131, 10));
  t.edge("E", id[1], id[2], dated(20240201, 10));
  std::tm noon{};
  noon.tm_year = 2024 - 1900;
  noon.tm_mon = 0;
  noon.tm_mday = 31;
  noon.tm_hour = 12;
  noon.tm_isdst = -1;
  const int64_t ms = static_cast<int64_t>(std::mktime(&noon)) * 1000;
  EXPECT_EQ(trace(t, id[0], ms, ms, 0, 86400000, 0, "d").edges.size(), 2u) << "one day later is inside";
  EXPECT_EQ(trace(t, id[0], ms, ms, 0, 86399999, 0, "d").edges.size(), 1u) << "a window of 0 days";
  EXPECT_EQ(trace(t, id[0], ms, ms, 0, -86400000, 0, "d").edges.size(), 2u) << "the window's sign is dropped";
}

TEST(MoneyFlow, CyclesStopAfterTheLevelCap) {
  algo_graph t;
  const auto id = t.nodes("A", 2);
  t.edge("E", id[0], id[1], at(5, 10));
  t.edge("E", id[1], id[0], at(5, 10));
  const auto records = vorn::graph::log::capture([&] {
    const flow f = trace(t, id[0], 0, 10, 0, 0, 0);
    EXPECT_EQ(f.status, S_OK);
    EXPECT_EQ(f.edges.size(), 2u);
  });
  bool logged = false;
  for (const auto& r : records) logged = logged || (r.level == 1 && r.text.find("stopped after") != std::string::npos);
  EXPECT_TRUE(logged);
}

}  // namespace
}  // namespace vorn::test::walks_and_flows_test
