// The query-language expansion (distinct and repeating walks with path and end-node conditions)
// and the node-limited neighbourhood with its two edge lists.
#include <gtest/gtest.h>

#include "graph/algorithms/neighbour/v2/neighbour_full_limit.h"
#include "tests/support/request_limits.h"
#include "tests/graph/algorithms/neighbour/v2/query_support.h"
#include "graph/inmem-db/src/v2/graph_result_types.h"

namespace vorn::test::expansion_test {
namespace {

struct cypher_answer {
  STATUS_ENUM status;
  ids_t ids;  // in result order
  std::vector<node_entity_l1> records;
};

cypher_answer expand(algo_graph& t, uint32_t start, int lo, int hi, int limit, bool distinct, int dir,
                     const std::string& path = "", const std::string& end = "") {
  cypher_answer a;
  a.records.resize(2);  // a result from before
  a.status = t.g->query_neighbour(start, lo, hi, limit, distinct, static_cast<SearchDirectionType>(dir), path, end,
                                  a.records);
  for (const auto& r : a.records) a.ids.push_back(r.id);
  return a;
}

TEST(CypherExpansion, Refusals) {
  algo_graph t;
  const ids_t id = t.build(3, {{0, 1}});
  ASSERT_EQ(t.g->remove_node(id[2]), S_OK);
  const uint32_t size = static_cast<uint32_t>(t.g->get_node_id_size());
  struct row {
    const char* name;
    uint32_t start;
    int lo, hi;
    std::string path, end;
  };
  for (const row& r : std::vector<row>{{"start at the size", size, 1, 2, "", ""},
                                       {"removed start", id[2], 1, 2, "", ""},
                                       {"max 0", id[0], 1, 0, "", ""},
                                       {"min 0", id[0], 0, 2, "", ""},
                                       {"min above max", id[0], 3, 2, "", ""},
                                       {"path condition", id[0], 1, 2, "edge.x =", "edge.x = E"},
                                       {"end-node condition", id[0], 1, 2, "edge.x = E", "node::A.nosuch = 1"}}) {
    const cypher_answer a = expand(t, r.start, r.lo, r.hi, 0, true, SearchOut, r.path, r.end);
    EXPECT_EQ(a.status, S_INVALID_PARAMETER) << r.name;
    EXPECT_TRUE(a.records.empty()) << r.name;
  }
}

TEST(CypherExpansion, DistinctAndRepeatingWalks) {
  algo_graph t;
  // s -> x three times, x -> y, y -> x, s -> z
  const ids_t id = t.build(4, {{0, 1}, {0, 1}, {0, 1}, {1, 2}, {2, 1}, {0, 3}});
  const uint32_t s = id[0], x = id[1], z = id[3];
  EXPECT_EQ(sorted(expand(t, s, 1, 3, 0, true, SearchOut).ids), at(id, {1, 2, 3})) << "each once";
  const cypher_answer rep = expand(t, s, 1, 1, 0, false, SearchOut);
  EXPECT_EQ(sorted(rep.ids), (ids_t{x, x, x, z})) << "one entry per parallel edge";
  // x (level 1), y (level 2), x again (level 3), levels in order.
  algo_graph u;
  const ids_t v = u.build(3, {{0, 1}, {1, 2}, {2, 1}});
  EXPECT_EQ(expand(u, v[0], 1, 3, 0, false, SearchOut).ids, (ids_t{v[1], v[2], v[1]}));
  // Records carry type name and properties.
  const cypher_answer d = expand(t, s, 1, 1, 0, true, SearchOut);
  ASSERT_EQ(d.status, S_OK);
  ASSERT_EQ(d.records.size(), 2u);
  EXPECT_EQ(d.records[0].id, std::min(x, z)) << "distinct results ascend";
  EXPECT_EQ(d.records[0].type, "A");
  EXPECT_EQ(d.records[0].props.at("k"), d.records[0].id == x ? "1" : "3");
  EXPECT_TRUE(d.records[0].reserved_text.empty());
  // A start with nothing to walk, or direction 3: nothing.
  EXPECT_TRUE(expand(t, z, 1, 2, 0, true, SearchOut).records.empty());
  EXPECT_EQ(expand(t, s, 1, 2, 0, true, 3).status, S_OK);
  EXPECT_TRUE(expand(t, s, 1, 2, 0, true, 3).records.empty());
}

TEST(CypherExpansion, TheStartComesBackAndMinHopIsHonoured) {
  algo_graph t;
  const ids_t id = t.build(3, {{0, 1}, {1, 2}});
  // Both directions: level 2 walks the in-record of s -> x back to s.
  EXPECT_EQ(sorted(expand(t, id[0], 1, 2, 0, true, SearchBoth).ids), at(id, {0, 1, 2}));
  // Only levels from min_hop report; the levels below are still walked.
  EXPECT_EQ(expand(t, id[0], 2, 2, 0, true, SearchOut).ids, (ids_t{id[2]}));
  EXPECT_EQ(expand(t, id[0], 2, 2, 0, false, SearchOut).ids, (ids_t{id[2]}));
  algo_graph u;
  const ids_t v = u.build(2, {{0, 0}, {0, 1}});
  EXPECT_EQ(sorted(expand(u, v[0], 1, 1, 0, true, SearchOut).ids), at(v, {0, 1})) << "a self-loop brings the start";
}

TEST(CypherExpansion, PathAndEndNodeConditions) {
  algo_graph t;
  const ids_t id = t.nodes("A", 5);  // k = 0..4
  t.edge("E", id[0], id[1]);
  t.edge("F", id[0], id[2]);
  t.edge("E", id[1], id[3]);
  t.edge("E", id[2], id[4]);
  // Only E edges are walked: id[2] and what lies behind it are never reached.
  EXPECT_EQ(expand(t, id[0], 1, 3, 0, true, SearchOut, "edge.x = E").ids, at(id, {1, 3}));
  // An end-node condition hides a node but it is still expanded.
  EXPECT_EQ(expand(t, id[0], 1, 3, 0, true, SearchOut, "", "node::A.k != 1").ids, at(id, {2, 3, 4}));
  EXPECT_EQ(sorted(expand(t, id[0], 1, 3, 0, false, SearchOut, "edge.x = E", "node::A.k != 1").ids), (ids_t{id[3]}));
}

TEST(CypherExpansion, LimitCutsAfterTheLevelInProgress) {
  algo_graph t;
  const ids_t id = t.nodes("A", 16);
  for (uint32_t i = 1; i <= 10; ++i) t.edge("E", id[0], id[i]);
  for (uint32_t i = 11; i <= 15; ++i) t.edge("E", id[1], id[i]);
  const cypher_answer three = expand(t, id[0], 1, 2, 3, true, SearchOut);
  EXPECT_EQ(three.ids, at(id, {1, 2, 3})) << "the first three of level 1, ascending";
  const cypher_answer rep = expand(t, id[0], 1, 2, 12, false, SearchOut);
  ASSERT_EQ(rep.ids.size(), 12u);
  for (size_t i = 0; i < 10; ++i) EXPECT_LE(rep.ids[i], id[10]) << "level 1 entries first";
  for (int limit : {0, -1}) EXPECT_EQ(expand(t, id[0], 1, 2, limit, true, SearchOut).ids.size(), 15u);
}

// The repeating walk runs max_hop levels whatever the graph's size: on a two-node cycle a host's
// max_hop of a million means a million levels. It answers to the request's clock and holds its
// level lists against the memory limit; when neither trips, the results are those of a free run.
TEST(CypherExpansion, RepeatingWalkAnswersToTheClockAndTheMemoryLimit) {
  algo_graph t;
  const ids_t id = t.build(2, {{0, 1}, {1, 0}});
  const uint32_t a = id[0], b = id[1];
  const cypher_answer free_run = expand(t, a, 1, 1000, 0, false, SearchBoth);
  ASSERT_EQ(free_run.status, S_OK);
  ASSERT_EQ(free_run.ids.size(), 2000u) << "two entries per level";
  EXPECT_EQ(ids_t(free_run.ids.begin(), free_run.ids.begin() + 4), (ids_t{b, b, a, a}));

  for (bool distinct : {false, true}) {
    armed_clock over(-1);
    const cypher_answer late = expand(t, a, 1, 1000, 0, distinct, SearchBoth);
    EXPECT_EQ(late.status, S_SERVER_TIMEOUT) << "distinct " << distinct;
    EXPECT_TRUE(late.records.empty()) << "distinct " << distinct;
  }
  {
    armed_clock soon(1);
    const tbb::tick_count t0 = tbb::tick_count::now();
    const cypher_answer long_walk = expand(t, a, 1, 1000000, 0, false, SearchOut);
    EXPECT_EQ(long_walk.status, S_SERVER_TIMEOUT);
    EXPECT_TRUE(long_walk.records.empty());
    EXPECT_LT((tbb::tick_count::now() - t0).seconds(), 1.0) << "stops within a level of the deadline";
  }
  const uint64_t counted = graph::mem_tracker::counter();
  {
    memory_room tight(64 << 10);
    const cypher_answer big = expand(t, a, 1, 1000000, 0, false, SearchOut);
    EXPECT_EQ(big.status, S_OUT_OF_MEMORY);
    EXPECT_TRUE(big.records.empty());
  }
  EXPECT_EQ(graph::mem_tracker::counter(), counted) << "the walk gives back what it held";
  {
    // The lists of a 10,000-level walk fit (about 400 KB); the 20,000 records built from them
    // (over 3 MB) do not.
    memory_room lists_only(512 << 10);
    const cypher_answer big_output = expand(t, a, 1, 10000, 0, false, SearchBoth);
    EXPECT_EQ(big_output.status, S_OUT_OF_MEMORY);
    EXPECT_TRUE(big_output.records.empty());
  }
  EXPECT_EQ(graph::mem_tracker::counter(), counted);
  {
    armed_clock plenty(600000);
    memory_room room(64 << 20);
    const cypher_answer bounded = expand(t, a, 1, 1000, 0, false, SearchBoth);
    EXPECT_EQ(bounded.status, S_OK);
    EXPECT_EQ(bounded.ids, free_run.ids);
    EXPECT_EQ(graph::mem_tracker::counter(), counted);
  }
}

// ---- node-limited neighbourhood with edges ------------------------------------------------------

struct limited_answer {
  STATUS_ENUM status;
  std::vector<ids_t> levels;
  std::vector<ids_t> raw;  // lists in their own order
  pairs_t first, second;
};

limited_answer limited(algo_graph& t, uint32_t start, int lo, int hi, int dir, int limit,
                       const std::string& cond = "") {
  std::vector<tbb::concurrent_vector<uint32_t>> levels(2);
  levels[0].push_back(4242);
  graph::memdb::edge_list e1, e2;
  e1.push_back(edge_id{9, 9, 9, 9});
  e2.push_back(edge_id{9, 9, 9, 9});
  limited_answer a;
  a.status = t.g->query_neighbour_with_limit(start, lo, hi, static_cast<SearchDirectionType>(dir), cond, limit, levels,
                                             e1, e2);
  a.levels = level_sets(levels);
  for (const auto& l : levels) a.raw.emplace_back(l.begin(), l.end());
  a.first = ends_of(e1);
  a.second = ends_of(e2);
  return a;
}

TEST(NodeLimitedNeighbourhood, RefusalsInOrder) {
  algo_graph t;
  const ids_t id = t.build(3, {{0, 1}});
  ASSERT_EQ(t.g->remove_node(id[2]), S_OK);
  struct row {
    const char* name;
    uint32_t start;
    int lo, hi;
    std::string cond;
    STATUS_ENUM want;
  };
  for (const row& r : std::vector<row>{{"min 0", id[0], 0, 2, "", S_INVALID_PARAMETER},
                                       {"bad window before a bad start", 99, 3, 2, "", S_INVALID_PARAMETER},
                                       {"start beyond", 99, 1, 2, "", S_NODE_NOT_EXIST},
                                       {"removed start with a bad text", id[2], 1, 2, "edge.x =", S_NODE_NOT_EXIST},
                                       {"bad text", id[0], 1, 2, "edge.x =", S_INVALID_PARAMETER}}) {
    const limited_answer a = limited(t, r.start, r.lo, r.hi, SearchOut, 0, r.cond);
    EXPECT_EQ(a.status, r.want) << r.name;
    EXPECT_TRUE(a.levels.empty() && a.first.empty() && a.second.empty()) << r.name << ": outputs emptied";
  }
}

TEST(NodeLimitedNeighbourhood, OneHopKeepsTheSetOrderAndCutsItsEdges) {
  algo_graph t;
  const ids_t id = t.build(5, {{0, 4}, {0, 3}, {0, 2}, {0, 1}, {0, 1}, {0, 0}});
  ASSERT_EQ(id[1], id[0] + 1);
  // Node ids 1..4 relative to the start's: with the start at id 0 they are 1, 2, 3, 4.
  const limited_answer all = limited(t, id[0], 1, 1, SearchOut, 0);
  ASSERT_EQ(all.status, S_OK);
  ASSERT_EQ(all.raw.size(), 1u);
  ids_t order = at(id, {1, 2, 3, 4});
  graph::memdb::v2::kernels::sort_bit_reversed(order);
  EXPECT_EQ(all.raw[0], order);
  if (id[0] == 0) {
    EXPECT_EQ(order, (ids_t{4, 2, 1, 3}));
  }
  EXPECT_EQ(all.first.size(), 5u) << "both parallel edges, no self-loop";
  EXPECT_TRUE(all.second.empty());
  const limited_answer two = limited(t, id[0], 1, 1, SearchOut, 2);
  EXPECT_EQ(two.raw[0], (ids_t{order[0], order[1]}));
  for (const auto& [s, e] : two.first) EXPECT_TRUE(e == order[0] || e == order[1]);
  // Nothing to follow: one empty list.
  const limited_answer none = limited(t, id[0], 1, 1, SearchIn, 0);
  EXPECT_EQ(none.levels, (std::vector<ids_t>{{}}));
}

TEST(NodeLimitedNeighbourhood, ParentEdgesFirstOthersSecond) {
  algo_graph t;
  // s -> p, s -> q, p -> x, q -> x, s -> s, s -> p again
  const ids_t id = t.build(4, {{0, 1}, {0, 2}, {1, 3}, {2, 3}, {0, 0}, {0, 1}});
  const uint32_t s = id[0], p = id[1], q = id[2], x = id[3];
  const limited_answer a = limited(t, s, 1, 2, SearchOut, 0);
  ASSERT_EQ(a.status, S_OK);
  EXPECT_EQ(a.levels, (std::vector<ids_t>{{p, q}, {x}}));
  // Level 1: every edge from s (both s -> p); level 2: the parent's edge first, the other second.
  ASSERT_EQ(a.second.size(), 1u);
  const uint32_t other = a.second[0].first;
  const uint32_t parent = other == p ? q : p;
  EXPECT_EQ(a.first, (pairs_t{{s, p}, {s, p}, {s, q}, {parent, x}}));
  // Both directions: an edge walked from its start is returned once.
  const limited_answer b = limited(t, s, 1, 2, SearchBoth, 0);
  EXPECT_EQ(b.first.size() + b.second.size(), 5u);
  // Nothing followed from the start with max_hop 2: nothing at all.
  const limited_answer none = limited(t, x, 1, 2, SearchOut, 0);
  EXPECT_EQ(none.status, S_OK);
  EXPECT_TRUE(none.levels.empty() && none.first.empty());
}

TEST(NodeLimitedNeighbourhood, LimitCutsNearestLevelsFirst) {
  algo_graph t;
  const ids_t id = t.nodes("A", 16);
  for (uint32_t i = 1; i <= 4; ++i) t.edge("E", id[0], id[i]);
  for (uint32_t i = 5; i <= 9; ++i) t.edge("E", id[1], id[i]);
  for (uint32_t i = 10; i <= 15; ++i) t.edge("E", id[5], id[i]);
  const limited_answer a = limited(t, id[0], 2, 3, SearchOut, 10);
  ASSERT_EQ(a.levels.size(), 2u);
  EXPECT_EQ(a.levels[0].size(), 5u);
  EXPECT_EQ(a.levels[1].size(), 5u) << "10 - 5";
  EXPECT_EQ(a.first.size(), 10u) << "one edge per kept node";
  // Window 3..3, limit 5, hop 1 finds more: one empty list and no edges.
  const limited_answer b = limited(t, id[0], 3, 3, SearchOut, 3);
  EXPECT_EQ(b.levels, (std::vector<ids_t>{{}}));
  EXPECT_TRUE(b.first.empty());
  // As many as the limit: nothing cut.
  const limited_answer c = limited(t, id[0], 1, 3, SearchOut, 4);
  EXPECT_EQ(c.levels[0].size(), 4u);
  EXPECT_TRUE(c.levels[1].empty());
}

}  // namespace
}  // namespace vorn::test::expansion_test
