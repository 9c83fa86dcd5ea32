// k-hop neighbourhoods of one node through the graph's query operations: the plain class (empty
// condition) and the condition class, in every mode (parent maps, lists, limited lists, counts),
// their statuses in order, their documented cases, the flattening, and large random graphs
// against the serial verifier.
#include <gtest/gtest.h>

#include <thread>

#include "graph/algorithms/base/graph_access.h"
#include "graph/algorithms/search/khop.h"
#include "graph/algorithms/neighbour/v2/neighbour.h"
#include "tests/graph/algorithms/neighbour/v2/query_support.h"
#include "graph/inmem-db/src/v2/graph_result_types.h"

namespace vorn::test::neighbour_test {
namespace {

using graph::memdb::level_lists;
using graph::memdb::level_maps;
using count_list = tbb::concurrent_vector<uint64_t>;

// Every edge type passes: the condition class with nothing filtered.
const char* kAll = "edge.x IN (E, F)";

struct lists_answer {
  STATUS_ENUM status;
  std::vector<ids_t> levels;
  ids_t flat;
};

lists_answer lists_of(algo_graph& t, uint32_t start, int lo, int hi, int dir, const std::string& cond = "",
                      int limit = -2) {
  level_lists levels;
  levels.grow_by(3);
  levels[0].push_back(4242);  // a result from before
  std::vector<uint32_t> flat{4242};
  lists_answer a;
  const auto d = static_cast<SearchDirectionType>(dir);
  a.status = limit == -2 ? t.g->query_simple_neighbour(start, lo, hi, d, cond, levels, &flat)
                         : t.g->query_simple_neighbour_limit(start, lo, hi, d, cond, limit, levels, &flat);
  a.levels = level_sets(levels);
  a.flat = flat;
  return a;
}

std::vector<uint64_t> counts_of(algo_graph& t, uint32_t start, int lo, int hi, int dir, const std::string& cond,
                                STATUS_ENUM* status = nullptr) {
  count_list counts;
  counts.push_back(77);
  const STATUS_ENUM s = t.g->query_neighbour_count(start, lo, hi, static_cast<SearchDirectionType>(dir), cond, counts);
  if (status) *status = s;
  return {counts.begin(), counts.end()};
}

// Parent maps as {parent: sorted children} per level.
std::vector<std::map<uint32_t, ids_t>> maps_of(algo_graph& t, uint32_t start, int lo, int hi, int dir,
                                               const std::string& cond, STATUS_ENUM* status = nullptr) {
  level_maps maps;
  maps.grow_by(2);
  maps[0][4242].push_back(1);
  const STATUS_ENUM s = t.g->query_neighbour(start, lo, hi, static_cast<SearchDirectionType>(dir), cond, maps);
  if (status) *status = s;
  std::vector<std::map<uint32_t, ids_t>> out;
  for (const auto& m : maps) {
    std::map<uint32_t, ids_t> level;
    for (const auto& [k, v] : m) level[k] = sorted(v);
    out.push_back(level);
  }
  return out;
}

class KHop : public ::testing::Test {
 protected:
  // a -> b, a -> c, b -> d, and e alone; f removed.
  void SetUp() override {
    id = t.build(6, {{0, 1}, {0, 2}, {1, 3}});
    ASSERT_EQ(t.g->remove_node(id[5]), S_OK);
    a = id[0], b = id[1], c = id[2], d = id[3], e = id[4], gone = id[5];
  }
  algo_graph t;
  ids_t id;
  uint32_t a = 0, b = 0, c = 0, d = 0, e = 0, gone = 0;
};

TEST_F(KHop, RefusalsInEachClassOrderAndOutputsEmpty) {
  const uint32_t size = static_cast<uint32_t>(t.g->get_node_id_size());
  struct row {
    const char* name;
    uint32_t start;
    int lo, hi;
    std::string cond;
    int limit;
    STATUS_ENUM want;
  };
  const std::vector<row> rows = {
      // The plain class: node checks (33) before the window (7).
      {"plain: start at the size", size, 1, 2, "", -2, S_NODE_NOT_EXIST},
      {"plain: removed start", gone, 1, 2, "", -2, S_NODE_NOT_EXIST},
      {"plain: min 0", a, 0, 2, "", -2, S_INVALID_PARAMETER},
      {"plain: window 3 to 2", a, 3, 2, "", -2, S_INVALID_PARAMETER},
      {"plain: bad start and bad window", size, 0, 0, "", -2, S_NODE_NOT_EXIST},
      {"plain limited: limit 0 runs unlimited, bad start still 33", size, 1, 2, "", 0, S_NODE_NOT_EXIST},
      // The condition class: S_INVALID_PARAMETER (7) for all of them, the text parsed last.
      {"condition: start at the size", size, 1, 2, kAll, -2, S_INVALID_PARAMETER},
      {"condition: removed start", gone, 1, 2, kAll, -2, S_INVALID_PARAMETER},
      {"condition: min 0", a, 0, 2, kAll, -2, S_INVALID_PARAMETER},
      {"condition: text refused", a, 1, 2, "edge.x = ", -2, S_INVALID_PARAMETER},
      {"condition limited: limit 0 first of all", size, 1, 2, kAll, 0, S_INVALID_PARAMETER},
      {"condition limited: limit -1", a, 1, 2, kAll, -1, S_INVALID_PARAMETER},
  };
  for (const row& r : rows) {
    const lists_answer got = lists_of(t, r.start, r.lo, r.hi, SearchOut, r.cond, r.limit);
    EXPECT_EQ(got.status, r.want) << r.name;
    EXPECT_TRUE(got.levels.empty()) << r.name << ": levels emptied";
    EXPECT_TRUE(got.flat.empty()) << r.name << ": flat list emptied";
    if (r.limit != -2) continue;
    STATUS_ENUM s = S_OK;
    EXPECT_TRUE(counts_of(t, r.start, r.lo, r.hi, SearchOut, r.cond, &s).empty()) << r.name;
    EXPECT_EQ(s, r.want) << r.name << " (counts)";
    EXPECT_TRUE(maps_of(t, r.start, r.lo, r.hi, SearchOut, r.cond, &s).empty()) << r.name;
    EXPECT_EQ(s, r.want) << r.name << " (maps)";
  }
}

TEST_F(KHop, LevelsByDirectionAndWindowInBothClasses) {
  struct row {
    const char* name;
    uint32_t start;
    int lo, hi, dir;
    std::vector<ids_t> want;
  };
  const std::vector<row> rows = {
      {"out 1..2 from a", a, 1, 2, SearchOut, {{b, c}, {d}}},
      {"out 2..2 from a", a, 2, 2, SearchOut, {{d}}},
      {"in 1..3 from d", d, 1, 3, SearchIn, {{b}, {a}, {}}},
      {"both 1..1 from b", b, 1, 1, SearchBoth, {at(id, {0, 3})}},
      {"out 1..3 from a: the chain ends", a, 1, 3, SearchOut, {{b, c}, {d}, {}}},
      {"in 1..1 from a: entries only the other way", a, 1, 1, SearchIn, {{}}},
      {"no entry at all", e, 1, 2, SearchBoth, {{}, {}}},
      {"direction 5", a, 1, 2, 5, {{}, {}}},
  };
  for (const row& r : rows)
    for (const std::string cond : {"", kAll}) {
      const lists_answer got = lists_of(t, r.start, r.lo, r.hi, r.dir, cond);
      EXPECT_EQ(got.status, S_OK) << r.name;
      EXPECT_EQ(got.levels, r.want) << r.name << " [" << cond << "]";
      std::vector<uint64_t> sizes;
      for (const ids_t& l : r.want) sizes.push_back(l.size());
      EXPECT_EQ(counts_of(t, r.start, r.lo, r.hi, r.dir, cond), sizes) << r.name << " [" << cond << "] counts";
    }
}

TEST_F(KHop, ParentMapsAndTheOneHopKey) {
  using level = std::map<uint32_t, ids_t>;
  STATUS_ENUM s = S_OK;
  EXPECT_EQ(maps_of(t, a, 1, 1, SearchOut, "", &s), (std::vector<level>{{{a, {b, c}}}}));
  EXPECT_EQ(s, S_OK);
  // The one-hop list sits under the start even when empty; the general search makes no empty key.
  EXPECT_EQ(maps_of(t, a, 1, 1, SearchIn, ""), (std::vector<level>{{{a, {}}}}));
  EXPECT_EQ(maps_of(t, a, 1, 2, SearchIn, ""), (std::vector<level>{{}, {}}));
  EXPECT_EQ(maps_of(t, a, 1, 1, SearchIn, kAll), (std::vector<level>{{}})) << "no one-hop key in the condition class";
  EXPECT_EQ(maps_of(t, b, 1, 2, SearchIn, ""), (std::vector<level>{{{b, {a}}}, {}}));
  // Nodes below the window are the keys of the first map.
  EXPECT_EQ(maps_of(t, a, 2, 2, SearchOut, ""), (std::vector<level>{{{b, {d}}}}));
  EXPECT_EQ(maps_of(t, e, 1, 2, SearchOut, ""), (std::vector<level>{{}, {}})) << "no entries: no key";
}

TEST(KHopCases, SelfLoopsTwoWayEdgesAndDiamonds) {
  algo_graph t;
  // a -> a, a -> b, b -> a, b -> c, a -> c, c -> d, b -> d
  const ids_t id = t.build(4, {{0, 0}, {0, 1}, {1, 0}, {1, 2}, {0, 2}, {2, 3}, {1, 3}});
  const uint32_t a = id[0], b = id[1], c = id[2], d = id[3];
  for (const std::string cond : {"", kAll}) {
    for (int dir : {0, 1, 2})
      for (int hi : {1, 3}) {
        const lists_answer got = lists_of(t, a, 1, hi, dir, cond);
        for (const ids_t& l : got.levels) EXPECT_FALSE(std::count(l.begin(), l.end(), a)) << "the start is never listed";
      }
    EXPECT_EQ(lists_of(t, a, 1, 1, SearchBoth, cond).levels, (std::vector<ids_t>{{b, c}})) << "b once";
    EXPECT_EQ(lists_of(t, a, 1, 2, SearchOut, cond).levels, (std::vector<ids_t>{{b, c}, {d}})) << "c only at level 1";
    EXPECT_EQ(counts_of(t, a, 1, 3, SearchOut, cond), (std::vector<uint64_t>{2, 1, 0}));
    // d is reached from b and from c at level 2: under exactly one of them.
    const auto maps = maps_of(t, a, 2, 2, SearchOut, cond);
    ASSERT_EQ(maps.size(), 1u);
    size_t seen = 0;
    for (const auto& [parent, kids] : maps[0]) {
      EXPECT_TRUE(parent == b || parent == c);
      seen += std::count(kids.begin(), kids.end(), d);
    }
    EXPECT_EQ(seen, 1u);
  }
}

TEST(KHopCases, ConditionsPruneTheSearch) {
  algo_graph t;
  const ids_t id = t.nodes("A", 5);  // k = 0..4
  const uint32_t a = id[0], b = id[1], c = id[2], d = id[3];
  t.edge("F", a, b);
  t.edge("E", a, c);
  t.edge("E", c, b);
  t.edge("E", b, d);
  t.edge("F", id[4], a);
  // Only E edges: b is reached at level 2 through c.
  EXPECT_EQ(lists_of(t, a, 1, 2, SearchOut, "edge.x = E").levels, (std::vector<ids_t>{{c}, {b}}));
  EXPECT_EQ(counts_of(t, a, 1, 2, SearchOut, "edge.x = E"), (std::vector<uint64_t>{1, 1}));
  // A rejected node is not expanded: with node k != 1 neither b nor d (only through b) is found.
  EXPECT_EQ(lists_of(t, a, 1, 3, SearchOut, "node::A.k != 1").levels, (std::vector<ids_t>{{c}, {}, {}}));
  // Nothing passes: empty levels, status S_OK (0).
  EXPECT_EQ(lists_of(t, a, 1, 2, SearchOut, "node::A.k > 100").levels, (std::vector<ids_t>{{}, {}}));
  // Edge a -> b fails, the in-record of e -> a passes; direction decides.
  EXPECT_EQ(lists_of(t, a, 1, 1, SearchBoth, "edge.x = F").levels, (std::vector<ids_t>{at(id, {1, 4})}));
  EXPECT_EQ(lists_of(t, a, 1, 1, SearchIn, "edge.x = F").levels, (std::vector<ids_t>{{id[4]}}));
}

TEST(KHopCases, DetachedAdjacencyRefusesThePlainClassOnly) {
  algo_graph t;
  const ids_t id = t.build(3, {{0, 1}, {1, 2}});
  ASSERT_EQ(t.g->unload_adj_table(), S_OK);
  const lists_answer plain = lists_of(t, id[0], 1, 2, SearchOut);
  EXPECT_EQ(plain.status, S_MEMORY_DATA_NOT_LOADED);
  EXPECT_TRUE(plain.levels.empty());
  EXPECT_TRUE(plain.flat.empty());
  EXPECT_EQ(lists_of(t, id[0], 1, 2, SearchOut, "", 5).status, S_MEMORY_DATA_NOT_LOADED);
  STATUS_ENUM s = S_OK;
  counts_of(t, id[0], 1, 2, SearchOut, "", &s);
  EXPECT_EQ(s, S_MEMORY_DATA_NOT_LOADED);
  maps_of(t, id[0], 1, 2, SearchOut, "", &s);
  EXPECT_EQ(s, S_MEMORY_DATA_NOT_LOADED);
  // The bad start is still reported first.
  EXPECT_EQ(lists_of(t, 99, 1, 2, SearchOut).status, S_NODE_NOT_EXIST);
  const lists_answer cond = lists_of(t, id[0], 1, 2, SearchOut, kAll);
  EXPECT_EQ(cond.status, S_OK);
  EXPECT_EQ(cond.levels, (std::vector<ids_t>{{id[1]}, {id[2]}}));
}

TEST(KHopCases, HugeMaxHopIsSizedByTheNodeCount) {
  algo_graph t;
  const ids_t id = t.build(4, {{0, 1}, {1, 2}, {2, 3}});
  for (const std::string cond : {"", kAll}) {
    const lists_answer got = lists_of(t, id[0], 1, 2147483647, SearchOut, cond);
    ASSERT_EQ(got.status, S_OK);
    EXPECT_EQ(got.levels, (std::vector<ids_t>{{id[1]}, {id[2]}, {id[3]}, {}})) << "one entry per level up to the node count";
    EXPECT_EQ(counts_of(t, id[0], 3, 2147483647, SearchOut, cond), (std::vector<uint64_t>{1, 0}));
    EXPECT_EQ(lists_of(t, id[0], 1, 2147483647, SearchOut, cond, 2147483647).levels, got.levels);
    EXPECT_EQ(maps_of(t, id[0], 2147483647, 2147483647, SearchOut, cond).size(), 1u);
  }
}

TEST(KHopCases, FlatListFollowsTheLevels) {
  algo_graph t;
  const ids_t id = t.build(4, {{0, 1}, {0, 2}, {1, 3}});
  const lists_answer got = lists_of(t, id[0], 1, 2, SearchOut);
  ASSERT_EQ(got.flat.size(), 3u);
  EXPECT_EQ(sorted(ids_t{got.flat[0], got.flat[1]}), at(id, {1, 2}));
  EXPECT_EQ(got.flat[2], id[3]);
  // Without a flat list only the levels are filled.
  level_lists levels;
  EXPECT_EQ(t.g->query_simple_neighbour(id[0], 1, 2, SearchOut, "", levels, nullptr), S_OK);
  EXPECT_EQ(level_sets(levels), got.levels);
}

TEST(KHopCases, FlatListCopiesEveryBlockOfEveryLevel) {
  // The flattening copies the levels block by block: lists grown one id at a time (their blocks
  // allocated apart), reserved at once, and emptied and filled again, of lengths around the blocks'
  // edges, must come out whole and in order.
  const std::vector<size_t> lengths = {0, 1, 2, 3, 4, 5, 8, 9, 31, 33, 64, 1000, 4097};
  level_lists levels;
  ids_t want;
  uint32_t next = 1;
  for (size_t i = 0; i < lengths.size(); ++i) {
    auto& l = *levels.grow_by(1);
    if (i % 3 == 1) l.reserve(lengths[i]);
    if (i % 3 == 2) {
      for (size_t k = 0; k < lengths[i] + 100; ++k) l.push_back(0);
      l.clear();
    }
    for (size_t k = 0; k < lengths[i]; ++k) {
      l.push_back(next);
      want.push_back(next++);
    }
  }
  std::vector<uint32_t> flat{7, 7, 7};
  algorithms::neighbour::flatten_levels(levels, flat);
  EXPECT_EQ(flat, want);
}

TEST(KHopCases, AQueryLeavesNothingForTheNextOnItsThread) {
  // The plain class keeps a search's lists on its thread for the next query: queries of every
  // kind in a row, wide after narrow and narrow after wide, each answer what the same query gives
  // on a thread that ran nothing before.
  algo_graph t;
  const ids_t id = random_graph(t, 400, 1600, 31);
  struct query {
    size_t start;
    int lo, hi, dir, limit;
  };
  const std::vector<query> queries = {
      {0, 1, 4, 2, -2}, {1, 1, 1, 1, -2}, {2, 2, 3, 0, -2}, {3, 1, 4, 2, 5},
      {0, 1, 4, 2, -2}, {4, 1, 2, 2, -2}, {5, 1, 1, 0, 3},  {0, 3, 3, 2, -2},
  };
  for (const query& q : queries) {
    const lists_answer here = lists_of(t, id[q.start], q.lo, q.hi, q.dir, "", q.limit);
    lists_answer alone;
    std::thread([&] { alone = lists_of(t, id[q.start], q.lo, q.hi, q.dir, "", q.limit); }).join();
    EXPECT_EQ(here.status, alone.status);
    EXPECT_EQ(here.levels, alone.levels) << "start " << q.start << " hops " << q.lo << ".." << q.hi;
    EXPECT_EQ(here.flat, alone.flat);
    if (q.limit != -2) continue;
    std::vector<uint64_t> want_counts;
    for (const ids_t& l : alone.levels) want_counts.push_back(l.size());
    EXPECT_EQ(counts_of(t, id[q.start], q.lo, q.hi, q.dir, ""), want_counts);
  }
}

// Out-edges a -> b1..b5 only; and a -> b1, b2; b1 -> c1, c2, c3; c1 -> d1..d4.
TEST(KHopLimit, TheSearchStopsAtTheLimitAndTheDeepestListIsCut) {
  algo_graph t;
  const ids_t s = t.build(6, {{0, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 5}});
  for (const std::string cond : {"", kAll}) {
    for (int dir : {SearchOut, SearchBoth}) {
      const lists_answer got = lists_of(t, s[0], 1, 1, dir, cond, 3);
      ASSERT_EQ(got.status, S_OK);
      ASSERT_EQ(got.levels.size(), 1u);
      EXPECT_EQ(got.levels[0].size(), 3u) << "dir " << dir;
      EXPECT_EQ(got.flat.size(), 3u);
    }
    EXPECT_EQ(lists_of(t, s[0], 1, 1, SearchOut, cond, 5).levels[0].size(), 5u);
    EXPECT_EQ(lists_of(t, s[0], 1, 1, SearchIn, cond, 3).levels, (std::vector<ids_t>{{}}));
    const lists_answer two = lists_of(t, s[0], 1, 2, SearchOut, cond, 3);
    EXPECT_EQ(two.levels[0].size(), 3u);
    EXPECT_TRUE(two.levels[1].empty());
  }
  // The plain one-hop list is cut in ascending order: the three smallest ids stay.
  EXPECT_EQ(lists_of(t, s[0], 1, 1, SearchOut, "", 3).levels[0], at(s, {1, 2, 3}));

  algo_graph u;
  const ids_t n = u.build(10, {{0, 1}, {0, 2}, {1, 3}, {1, 4}, {1, 5}, {3, 6}, {3, 7}, {3, 8}, {3, 9}});
  const ids_t cs = at(n, {3, 4, 5}), ds = at(n, {6, 7, 8, 9});
  struct row {
    int limit;
    size_t hop2, hop3;
  };
  for (const std::string cond : {"", kAll})
    for (const row& r : std::vector<row>{{2, 0, 0}, {4, 2, 0}, {5, 3, 0}, {7, 3, 2}, {100, 3, 4}}) {
      const lists_answer got = lists_of(u, n[0], 2, 3, SearchOut, cond, r.limit);
      ASSERT_EQ(got.status, S_OK);
      ASSERT_EQ(got.levels.size(), 2u);
      EXPECT_EQ(got.levels[0].size(), r.hop2) << "limit " << r.limit;
      EXPECT_EQ(got.levels[1].size(), r.hop3) << "limit " << r.limit;
      for (uint32_t x : got.levels[0]) EXPECT_TRUE(std::count(cs.begin(), cs.end(), x));
      for (uint32_t x : got.levels[1]) EXPECT_TRUE(std::count(ds.begin(), ds.end(), x));
      EXPECT_EQ(got.flat.size(), r.hop2 + r.hop3);
      if (r.limit == 7) {
        EXPECT_TRUE(std::count(cs.begin(), cs.end(), got.flat[0]) && std::count(ds.begin(), ds.end(), got.flat[4]))
            << "hop-2 ids first";
      }
    }
  // The plain class runs unlimited below 1.
  for (int limit : {0, -1})
    EXPECT_EQ(lists_of(u, n[0], 2, 3, SearchOut, "", limit).levels, (std::vector<ids_t>{cs, ds}));
}

TEST(KHopLimit, LevelsBelowTheWindowCountAgainstTheLimit) {
  // Hop 1: 4 nodes, hop 2: 5, hop 3: 6; window 2 to 3, limit 10 keeps 5 + 1.
  algo_graph t;
  const ids_t id = t.nodes("A", 16);
  for (uint32_t i = 1; i <= 4; ++i) t.edge("E", id[0], id[i]);
  for (uint32_t i = 5; i <= 9; ++i) t.edge("E", id[1], id[i]);
  for (uint32_t i = 10; i <= 15; ++i) t.edge("E", id[5], id[i]);
  for (const std::string cond : {"", kAll}) {
    const lists_answer got = lists_of(t, id[0], 2, 3, SearchOut, cond, 10);
    ASSERT_EQ(got.levels.size(), 2u);
    EXPECT_EQ(got.levels[0].size(), 5u);
    EXPECT_EQ(got.levels[1].size(), 1u);
  }
}

// Random graphs, serial and with every level in parallel on one and on eight workers: the lists
// are the verifier's levels, the counts their sizes, and every parent is one level nearer.
TEST(KHopRandom, ModesAgreeWithTheSerialVerifier) {
  for (uint32_t seed : {21u, 22u}) {
    algo_graph t;
    const ids_t id = random_graph(t, 250, 600, seed);
    algorithms::graph_access g(t.g.get());
    const auto view = g.view();
    std::mt19937 rng(seed);
    for (int dir : {0, 1, 2}) {
      const uint32_t start = id[rng() % id.size()];
      const std::vector<int32_t> level = algorithms::search::khop_levels_serial(*view, start, 5, dir, nullptr);
      std::vector<ids_t> want(4);
      for (uint32_t v = 0; v < level.size(); ++v)
        if (level[v] >= 2 && level[v] <= 5) want[level[v] - 2].push_back(v);
      for (bool par : {false, true})
        for (int workers : {1, 8}) {
          std::unique_ptr<parallel_everything> p;
          if (par) p = std::make_unique<parallel_everything>();
          for (const std::string cond : {"", kAll}) {
            const auto run = [&] { return lists_of(t, start, 2, 5, dir, cond); };
            EXPECT_EQ(on_workers(workers, run).levels, want) << seed << " dir " << dir << " " << cond;
            const auto counts = on_workers(workers, [&] { return counts_of(t, start, 2, 5, dir, cond); });
            for (size_t k = 0; k < 4; ++k) EXPECT_EQ(counts[k], want[k].size());
            const auto maps = on_workers(workers, [&] { return maps_of(t, start, 2, 5, dir, cond); });
            for (size_t k = 0; k < maps.size(); ++k) {
              ids_t kids;
              for (const auto& [parent, list] : maps[k]) {
                EXPECT_EQ(level[parent] == -1 ? 0 : level[parent], static_cast<int32_t>(k + 1)) << "parent level";
                kids.insert(kids.end(), list.begin(), list.end());
              }
              EXPECT_EQ(sorted(kids), want[k]);
            }
          }
        }
    }
  }
}

// Every shape, every way of building levels, on 1, 2 and 4 workers, both classes, against hop counts
// taken over the stored edges: the lists hold each level of the window, the flat list the same
// nodes level after level, the counts the levels' sizes. The whole reach and a window; directions
// 0, 1, 2 and two that walk nothing.
TEST(KHopRandom, ShapesAgreeWithAPlainSearchOnAnyWorkers) {
  for (const graph_shape& shape : graph_shapes()) {
    algo_graph t;
    const shaped_graph sg = shape.build(t);
    struct call {
      uint32_t start;
      int lo, hi;
    };
    const int whole = static_cast<int>(sg.id.size()) + 5;  // past any diameter
    const std::vector<call> calls = {{sg.starts[0], 1, whole}, {sg.starts.back(), 2, 4}};
    for (const int dir : {0, 1, 2, 3, -1}) {
      for (const call& c : calls) {
        const std::vector<int32_t> hops = plain_hops(t, c.start, dir, c.hi);
        // One list per level of the window up to the node count (one empty list when it is past it).
        const int top = std::min(c.hi, static_cast<int>(hops.size()));
        std::vector<ids_t> want(top >= c.lo ? static_cast<size_t>(top - c.lo + 1) : 1);
        for (uint32_t u = 0; u < hops.size(); ++u)
          if (hops[u] >= c.lo) want[hops[u] - c.lo].push_back(u);
        for (const search_thresholds& th : every_threshold()) {
          const thresholds_scope scope(th);
          for (const int workers : {1, 2, 4}) {
            for (const std::string cond : {"", kAll}) {
              const std::string what = std::string(shape.name) + ", dir " + std::to_string(dir) + ", hops " +
                                       std::to_string(c.lo) + ".., " + th.name + ", " + std::to_string(workers) +
                                       " workers, condition '" + cond + "'";
              const lists_answer got = on_workers(workers, [&] { return lists_of(t, c.start, c.lo, c.hi, dir, cond); });
              ASSERT_EQ(got.status, S_OK) << what;
              EXPECT_EQ(got.levels, want) << what;
              ids_t flat_sets;  // the flat list, each level's run sorted
              size_t at = 0;
              for (const ids_t& level : want) {
                ASSERT_LE(at + level.size(), got.flat.size()) << what;
                const ids_t run = sorted(ids_t(got.flat.begin() + at, got.flat.begin() + at + level.size()));
                flat_sets.insert(flat_sets.end(), run.begin(), run.end());
                at += level.size();
              }
              EXPECT_EQ(at, got.flat.size()) << what;
              ids_t all;
              for (const ids_t& level : want) all.insert(all.end(), level.begin(), level.end());
              EXPECT_EQ(flat_sets, all) << what;
              const std::vector<uint64_t> counts =
                  on_workers(workers, [&] { return counts_of(t, c.start, c.lo, c.hi, dir, cond); });
              ASSERT_EQ(counts.size(), want.size()) << what;
              for (size_t k = 0; k < want.size(); ++k) EXPECT_EQ(counts[k], want[k].size()) << "level " << k << ", " << what;
            }
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace vorn::test::neighbour_test
