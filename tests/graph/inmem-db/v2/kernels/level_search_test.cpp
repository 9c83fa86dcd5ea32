// The level search underneath the queries: its hop store, its levels against the serial verifier
// (serial and parallel expansion, one worker and eight, with and without a condition), the plain
// search over merged rows against the policy search, the window arithmetic and the bit-reversed
// set order.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <tuple>

#include "common/kernel/src/memory_tracker.h"
#include "graph/algorithms/filter/v2/condition_filter_v2.h"
#include "graph/algorithms/base/graph_access.h"
#include "graph/algorithms/search/khop.h"
#include "graph/algorithms/search/source_search.h"
#include "tests/graph/algorithms/neighbour/v2/query_support.h"

namespace vorn::test::level_search_test {
namespace {

using graph::memdb::v2::kernels::bit_reversed;
using graph::memdb::v2::kernels::hop_store;
using algorithms::search::khop_item;
using algorithms::search::khop_levels_serial;
using algorithms::search::khop_request;
using algorithms::search::khop_search;
using graph::memdb::v2::kernels::reach_lists;
using graph::memdb::v2::kernels::reach_set;
using algorithms::search::reachable_max;
using graph::memdb::v2::kernels::sort_bit_reversed;
using algorithms::search::tree_item;
using algorithms::search::window_size;

TEST(HopStore, SparseUntilLargeThenDenseWithTheSameValues) {
  hop_store h(100000);
  EXPECT_FALSE(h.dense());
  EXPECT_EQ(h.claim(7, 3), 0u) << "first claim wins";
  EXPECT_EQ(h.claim(7, 4), 3u) << "second claim sees the first";
  EXPECT_EQ(h.get(7), 3u);
  EXPECT_EQ(h.exchange(7, 9), 3u);
  EXPECT_EQ(h.get(8), 0u);
  // A value set back to 0 can be claimed again.
  h.set(7, 0);
  EXPECT_EQ(h.claim(7, 5), 0u);
  EXPECT_EQ(h.get(7), 5u);
  // Enough entries turn the table dense; every value survives the move.
  for (uint32_t v = 100; v < 100 + 40000; ++v) ASSERT_EQ(h.claim(v, v % 7 + 1), 0u);
  EXPECT_TRUE(h.dense());
  EXPECT_EQ(h.get(7), 5u);
  for (uint32_t v = 100; v < 100 + 40000; ++v) ASSERT_EQ(h.get(v), v % 7 + 1) << v;
  h.reset();
  for (uint32_t v : {7u, 100u, 101u, 40099u}) EXPECT_EQ(h.get(v), 0u) << v;
}

TEST(HopStore, ConcurrentClaimsHaveOneWinnerEach) {
  hop_store h(4096 * 16);
  h.prepare(true, 4096);
  EXPECT_TRUE(h.dense()) << "many workers claim in the dense array";
  std::atomic<int> wins{0};
  tbb::parallel_for(0, 64, [&](int) {
    for (uint32_t v = 0; v < 4096; ++v)
      if (h.claim(v * 16, 1) == 0) wins.fetch_add(1);
  });
  EXPECT_EQ(wins.load(), 4096);
  for (uint32_t v = 0; v < 4096; ++v) ASSERT_EQ(h.get(v * 16), 1u);
  h.reset();
  for (uint32_t v = 0; v < 4096 * 16; ++v) ASSERT_EQ(h.get(v), 0u) << "every claim of every worker cleared";
}

TEST(HopStore, BorrowedScratchComesBackZeroed) {
  algo_graph t;
  const ids_t id = random_graph(t, 300, 600, 3);
  algorithms::graph_access g(t.g.get());
  const auto view = g.view();
  // Each round sets values sparse, then dense, on the array the round before gave back.
  for (uint32_t round = 1; round <= 3; ++round) {
    hop_store h(*view);
    h.set(round, round);
    h.make_dense();
    EXPECT_TRUE(h.dense());
    for (uint32_t v = 0; v < view->node_count(); ++v)
      ASSERT_EQ(h.get(v), v == round ? round : 0u) << "round " << round << ", node " << v;
    for (uint32_t v = 0; v < view->node_count(); v += 2) h.set(v, 7);
    (void)h.claim(5, 9);  // the old value is not wanted: only that the claim is cleared again
  }
  // Taken twice at once: two arrays, both zero.
  hop_store a(*view), b(*view);
  a.make_dense();
  b.make_dense();
  a.set(1, 5);
  EXPECT_EQ(b.get(1), 0u);
}

// Values set through owned_values are listed nowhere: reset clears the whole array, which goes back
// to the view's pool clean, listed claims and all.
TEST(HopStore, OwnedValuesAreClearedWithTheWholeArray) {
  algo_graph t;
  random_graph(t, 70000, 10, 5);  // enough ids that the clearing runs in blocks
  algorithms::graph_access g(t.g.get());
  const auto view = g.view();
  const uint32_t n = view->node_count();
  for (int round = 0; round < 2; ++round) {
    hop_store h(*view);
    h.set(3, 1);  // listed while sparse, moved into the array
    uint32_t* values = h.owned_values();
    ASSERT_TRUE(h.dense());
    for (uint32_t v = 5; v < n; v += 997) values[v] = 2;
    values[n - 1] = 4;
    EXPECT_EQ(h.get(n - 1), 4u);
    EXPECT_EQ(h.claim(4, 3), 0u) << "a listed claim beside the owned values";
    EXPECT_EQ(h.get(3), 1u);
    h.reset();
    for (uint32_t v = 0; v < n; ++v) ASSERT_EQ(h.get(v), 0u) << "round " << round << ", node " << v;
    EXPECT_EQ(h.claim(5, 7), 0u) << "the cleared store takes claims again";
  }
  hop_store other(*view);
  other.make_dense();
  for (uint32_t v = 0; v < n; ++v) ASSERT_EQ(other.get(v), 0u) << "from the pool, node " << v;
}

TEST(ReachSet, ShortListThenBitsWithTheSameMembers) {
  reach_set s(100000);
  EXPECT_FALSE(s.dense());
  EXPECT_TRUE(s.insert(7)) << "first insert adds";
  EXPECT_FALSE(s.insert(7)) << "second insert finds it";
  EXPECT_TRUE(s.contains(7));
  EXPECT_FALSE(s.contains(8));
  // Past the short list the set takes its bits; every member survives the move. Ids on both
  // sides of word boundaries, and the last id, share words with others.
  std::vector<uint32_t> ids{0, 63, 64, 65, 127, 128, 99999};
  for (uint32_t v = 1000; v < 1100; ++v) ids.push_back(v);
  for (uint32_t v : ids) ASSERT_TRUE(s.insert(v)) << v;
  EXPECT_TRUE(s.dense());
  for (uint32_t v : ids) ASSERT_TRUE(s.contains(v)) << v;
  EXPECT_TRUE(s.contains(7));
  for (uint32_t v : {1u, 62u, 66u, 126u, 129u, 99998u}) EXPECT_FALSE(s.contains(v)) << v;
  EXPECT_THROW((void)s.contains(100000), std::out_of_range);
  EXPECT_THROW((void)s.insert(100000), std::out_of_range);
  s.reset();
  for (uint32_t v : ids) ASSERT_FALSE(s.contains(v)) << v;
  EXPECT_TRUE(s.insert(64)) << "a reset set takes the id again";
}

TEST(ReachSet, ConcurrentInsertsHaveOneWinnerEach) {
  // Neighbouring ids share 64-bit words, so the workers race on the same words.
  reach_set s(4096 * 4);
  s.prepare(true, 4096);
  EXPECT_TRUE(s.dense());
  std::atomic<int> wins{0};
  tbb::parallel_for(0, 64, [&](int) {
    for (uint32_t v = 0; v < 4096; ++v)
      if (s.insert(v * 4)) wins.fetch_add(1);
  });
  EXPECT_EQ(wins.load(), 4096);
  s.reset();
  for (uint32_t v = 0; v < 4096 * 4; ++v) ASSERT_FALSE(s.contains(v)) << "every word of every worker cleared";
}

TEST(ReachSet, BorrowedScratchComesBackZeroedForTheHopStore) {
  algo_graph t;
  random_graph(t, 3000, 600, 3);
  algorithms::graph_access g(t.g.get());
  const auto view = g.view();
  // The bit set and the hop store share the view's pool: each must find the array clean.
  for (int round = 0; round < 3; ++round) {
    {
      reach_set s(*view);
      s.make_dense();
      for (uint32_t v = 0; v < view->node_count(); v += 3) (void)s.insert(v);  // only the clearing matters
    }
    hop_store h(*view);
    h.make_dense();
    for (uint32_t v = 0; v < view->node_count(); ++v) ASSERT_EQ(h.get(v), 0u) << "round " << round << ", node " << v;
    h.set(round, 1);
  }
}

TEST(LevelSearch, WindowArithmeticNeverFollowsHugeHops) {
  EXPECT_EQ(reachable_max(2147483647, 10), 10u);
  EXPECT_EQ(reachable_max(3, 10), 3u);
  EXPECT_EQ(window_size(1, 3, 10), 3u);
  EXPECT_EQ(window_size(2, 2147483647, 10), 9u);
  EXPECT_EQ(window_size(20, 2147483647, 10), 1u) << "one empty level when the window starts past every node";
}

TEST(LevelSearch, SetOrderIsAscendingBitReversedId) {
  std::vector<uint32_t> ids{1, 2, 3, 4};
  sort_bit_reversed(ids);
  EXPECT_EQ(ids, (std::vector<uint32_t>{4, 2, 1, 3}));
  ids = {1, 2, 3, 4, 5, 6};
  sort_bit_reversed(ids);
  EXPECT_EQ(ids, (std::vector<uint32_t>{4, 2, 6, 1, 5, 3}));
  EXPECT_EQ(bit_reversed(1u), 0x80000000u);
  EXPECT_EQ(bit_reversed(0x80000000u), 1u);
}


// The bit count the bottom-up levels rank their nodes with (an inline bit trick on a build without
// the instruction): each byte's count, carries between bytes, the top bit, and a pseudo-random table
// against a plain loop.
TEST(LevelSearch, BitCountOfWordsAgreesWithAPlainCount) {
  using graph::memdb::v2::kernels::detail::bit_count;
  const auto plain = [](uint64_t x) {
    uint32_t c = 0;
    for (; x != 0; x >>= 1) c += x & 1;
    return c;
  };
  std::vector<uint64_t> words{0, 1, ~uint64_t{0}, uint64_t{1} << 63, 0x8000000000000001ull, 0xFFull << 56,
                              0x0101010101010101ull, 0x7F7F7F7F7F7F7F7Full, 0xAAAAAAAAAAAAAAAAull, 0x00000000FFFFFFFFull};
  std::mt19937_64 rng(5);
  for (int i = 0; i < 200; ++i) words.push_back(rng() & rng());
  for (uint64_t w : words) EXPECT_EQ(bit_count(w), plain(w)) << std::hex << w;
}
// The level of every node after khop_search, 0 when unreached, -1 for the start.
std::vector<int32_t> levels_of(const reach_lists<khop_item>& lists, uint32_t n, uint32_t start) {
  std::vector<int32_t> level(n, 0);
  level[start] = -1;
  for (size_t h = 1; h < lists.levels(); ++h)
    for (size_t k = 0; k < lists.level_size(h); ++k) {
      const uint32_t v = lists.level(h)[k].node;
      EXPECT_EQ(level[v], 0) << "node " << v << " reported twice";
      level[v] = static_cast<int32_t>(h);
    }
  return level;
}

TEST(LevelSearch, LevelsMatchTheSerialVerifierOnEveryRoad) {
  for (uint32_t seed : {11u, 12u}) {
    algo_graph t;
    const ids_t id = random_graph(t, 300, 700, seed);
    algorithms::graph_access g(t.g.get());
    const auto view = g.view();
    algorithms::filter::condition_filter_v2 cond(t.g.get());
    ASSERT_TRUE(cond.sql_parser("edge.x = E"));
    std::mt19937 rng(seed);
    for (int dir : {0, 1, 2, 5}) {
      using filter_ptr = const algorithms::filter::condition_filter_v2*;
      for (filter_ptr f : {filter_ptr{nullptr}, filter_ptr{&cond}}) {
        const uint32_t start = id[rng() % id.size()];
        const std::vector<int32_t> want = khop_levels_serial(*view, start, 6, dir, f);
        khop_request r;
        r.start = start;
        r.max_level = 6;
        r.direction = dir;
        r.filter = f;
        const auto run = [&] {
          hop_store hops(*view);
          reach_lists<khop_item> lists;
          khop_search(*view, r, hops, lists);
          return levels_of(lists, view->node_count(), start);
        };
        EXPECT_EQ(run(), want) << "serial, dir " << dir;
        parallel_everything par;
        EXPECT_EQ(on_workers(1, run), want) << "one worker, dir " << dir;
        EXPECT_EQ(on_workers(8, run), want) << "eight workers, dir " << dir;
      }
    }
  }
}

// Big enough that a parallel level is cut into many blocks, most of them inside rows, some inside
// a node's in range after its out range: both stores, both ways of walking direction 2.
TEST(LevelSearch, LevelsCutIntoManyBlocksMatchTheSerialVerifier) {
  algo_graph t;
  const ids_t id = random_graph(t, 2000, 16000, 21);
  algorithms::graph_access g(t.g.get());
  const auto view = g.view();
  std::mt19937 rng(21);
  for (int dir : {0, 1, 2}) {
    for (bool parents : {false, true}) {
      const uint32_t start = id[rng() % id.size()];
      const std::vector<int32_t> want = khop_levels_serial(*view, start, 4, dir, nullptr);
      khop_request r;
      r.start = start;
      r.max_level = 4;
      r.direction = dir;
      r.parents = parents;
      const auto with_levels = [&] {
        hop_store hops(*view);
        reach_lists<khop_item> lists;
        khop_search(*view, r, hops, lists);
        return levels_of(lists, view->node_count(), start);
      };
      const auto with_bits = [&] {
        reach_set reached(*view);
        reach_lists<khop_item> lists;
        khop_search(*view, r, reached, lists);
        return levels_of(lists, view->node_count(), start);
      };
      const std::string what = "dir " + std::to_string(dir) + (parents ? ", parents" : "");
      EXPECT_EQ(with_levels(), want) << "serial, " << what;
      EXPECT_EQ(with_bits(), want) << "serial bits, " << what;
      parallel_everything par;
      EXPECT_EQ(on_workers(8, with_levels), want) << "eight workers, " << what;
      EXPECT_EQ(on_workers(8, with_bits), want) << "eight workers bits, " << what;
    }
  }
}

// The items of a search as (node, place of the node whose row reached it), level by level.
std::vector<std::vector<std::pair<uint32_t, uint32_t>>> items_of(const reach_lists<khop_item>& lists) {
  std::vector<std::vector<std::pair<uint32_t, uint32_t>>> out(lists.levels());
  for (size_t h = 0; h < lists.levels(); ++h)
    for (size_t k = 0; k < lists.level_size(h); ++k)
      out[h].emplace_back(lists.level(h)[k].node, lists.level(h)[k].from);
  return out;
}

// Whether, in a plain search's items, every item past level 0 names through `from` a node of the
// level before whose row in direction dir holds the item's node.
bool froms_are_edges(const graph::memdb::v2::kernels::adjacency_view& v, const reach_lists<khop_item>& lists, int dir) {
  for (size_t h = 1; h < lists.levels(); ++h)
    for (size_t k = 0; k < lists.level_size(h); ++k) {
      const khop_item& it = lists.level(h)[k];
      if (it.from < lists.begin[h - 1] || it.from >= lists.begin[h]) return false;
      const uint32_t u = lists.items[it.from].node;
      bool found = false;
      v.for_each_entry(u, dir, [&](auto side, uint64_t e) { found = found || v.others(side)[e] == it.node; });
      if (!found) return false;
    }
  return true;
}

// The nodes of each level, ascending.
std::vector<std::vector<uint32_t>> level_sets(const reach_lists<khop_item>& lists) {
  std::vector<std::vector<uint32_t>> out(lists.levels());
  for (size_t h = 0; h < lists.levels(); ++h) {
    for (size_t k = 0; k < lists.level_size(h); ++k) out[h].push_back(lists.level(h)[k].node);
    std::sort(out[h].begin(), out[h].end());
  }
  return out;
}

// A search without condition and parents walks one merged row per node (or the side's own row):
// top-down it must give the policy search's serial items, in the same order and with the same
// places, on one worker and on many (a parallel level claims in the serial order). A search
// without a limit builds its large levels bottom-up: same levels as sets, each item's place a node
// of the level before that has an entry to it, and the same items on any number of workers. A
// search with a limit stays top-down: the serial items exactly. On a graph whose large levels are
// cut into many blocks.
TEST(LevelSearch, PlainSearchGivesTheSerialItemsOnAnyWorkers) {
  algo_graph t;
  const ids_t id = random_graph(t, 2000, 16000, 31);
  algorithms::graph_access g(t.g.get());
  const auto view = g.view();
  std::mt19937 rng(31);
  bool pulled = false;  // some level came out bottom-up
  bool said_ascending = false;  // and was said to be in id order
  for (int dir : {0, 1, 2, 5}) {
    for (uint64_t limit : {uint64_t{0}, uint64_t{1}, uint64_t{60}}) {
      khop_request r;
      r.start = id[rng() % id.size()];
      r.max_level = 5;
      r.direction = dir;
      r.limit = limit;
      r.parents = false;
      const std::string what = "dir " + std::to_string(dir) + ", limit " + std::to_string(limit);
      reach_lists<khop_item> want;
      on_workers(1, [&] {
        reach_set reached(*view);
        khop_search(*view, r, reached, want);  // the policy search, serial
      });
      if (limit == 0) {
        EXPECT_EQ(levels_of(want, view->node_count(), r.start), khop_levels_serial(*view, r.start, 5, dir, nullptr))
            << what;
      }
      const auto plain = [&] {
        reach_lists<khop_item> lists;
        khop_search(*view, r, lists);
        return lists;
      };
      const reach_lists<khop_item> serial = plain();
      for (size_t h = 0; h < serial.levels(); ++h) {
        if (!serial.ascending(h)) continue;
        const auto level = items_of(serial)[h];
        EXPECT_TRUE(std::is_sorted(level.begin(), level.end())) << "level " << h << " said to be in id order, " << what;
        said_ascending = said_ascending || level.size() > 1;
      }
      if (limit == 0) {
        EXPECT_EQ(level_sets(serial), level_sets(want)) << what;
        EXPECT_TRUE(froms_are_edges(*view, serial, dir)) << what;
        if (items_of(serial) != items_of(want)) pulled = true;
      } else {
        EXPECT_EQ(items_of(serial), items_of(want)) << "serial, " << what;
      }
      parallel_everything par;
      for (int workers : {1, 2, 8}) {
        EXPECT_EQ(items_of(on_workers(workers, plain)), items_of(serial)) << workers << " workers, " << what;
      }
    }
  }
  EXPECT_TRUE(pulled) << "no level was built bottom-up";
  EXPECT_TRUE(said_ascending) << "no bottom-up level was said to be in id order";
}

// The order flags follow the levels: a list emptied through begin and filled again says nothing of
// its new levels but what their closing said.
TEST(LevelSearch, ReachListsKeepTheOrderOfTheirOwnLevelsOnly) {
  reach_lists<uint32_t> lists;
  lists.items = {7};
  lists.close_level();
  lists.items.insert(lists.items.end(), {1, 4, 9});
  lists.close_level(true);
  lists.items.insert(lists.items.end(), {8, 2});
  lists.close_level();
  EXPECT_FALSE(lists.ascending(0));
  EXPECT_TRUE(lists.ascending(1));
  EXPECT_FALSE(lists.ascending(2));
  EXPECT_FALSE(lists.ascending(3)) << "no such level";
  // Emptied and filled again: the first levels closed without order.
  lists.items.assign({5});
  lists.begin.assign(1, 0);
  EXPECT_FALSE(lists.ascending(1)) << "a level no longer there";
  lists.close_level();
  lists.items.insert(lists.items.end(), {6, 3});
  lists.close_level();
  EXPECT_FALSE(lists.ascending(0));
  EXPECT_FALSE(lists.ascending(1)) << "the old level 1's flag outlived it";
  lists.items.push_back(4);
  lists.close_level(true);
  EXPECT_TRUE(lists.ascending(2));
}

// The last level of a plain search is not expanded, so a bottom-up scan there reads the whole row
// of every node it leaves out. The fixture: a start, 100 nodes around it with 10 children each
// (ids descending in the order a top-down walk meets them, so that the two ways give two orders),
// and 1,000 nodes with 5,000 edges among them that the start never reaches. The children's level
// has a frontier large enough, and entries enough against those left, to be built bottom-up when
// a level follows it (its nodes then come in id order), but not when it is the last: then it is
// walked top-down and gives the serial items exactly. Both on one worker and on many.
TEST(LevelSearch, PlainSearchWeighsItsLastLevelAgainstEveryEntryLeft) {
  algo_graph t;
  const ids_t start = t.nodes("A", 1), ring = t.nodes("A", 100), children = t.nodes("A", 1000),
              apart = t.nodes("A", 1000);
  for (uint32_t i = 0; i < 100; ++i) {
    t.edge("E", start[0], ring[i]);
    for (uint32_t j = 0; j < 10; ++j) t.edge("E", ring[i], children[999 - (i * 10 + j)]);
  }
  for (uint32_t i = 0; i < 1000; ++i)
    for (uint32_t k = 1; k <= 5; ++k) t.edge("E", apart[i], apart[(i * 7 + k) % 1000]);
  algorithms::graph_access g(t.g.get());
  const auto view = g.view();
  const auto level_ids = [](const reach_lists<khop_item>& lists, size_t h) {
    std::vector<uint32_t> ids;
    for (size_t k = 0; k < lists.level_size(h); ++k) ids.push_back(lists.level(h)[k].node);
    return ids;
  };
  for (uint32_t max_level : {2u, 3u}) {
    khop_request r;
    r.start = start[0];
    r.max_level = max_level;
    r.direction = 2;
    r.parents = false;
    reach_lists<khop_item> want;
    on_workers(1, [&] {
      reach_set reached(*view);
      khop_search(*view, r, reached, want);  // the policy search, top-down and serial
    });
    ASSERT_EQ(want.level_size(2), 1000u);
    ASSERT_FALSE(std::is_sorted(level_ids(want, 2).begin(), level_ids(want, 2).end()));
    for (int workers : {1, 8}) {
      const std::string what = "max level " + std::to_string(max_level) + ", " + std::to_string(workers) + " workers";
      reach_lists<khop_item> lists;
      on_workers(workers, [&] { khop_search(*view, r, lists); });
      EXPECT_EQ(level_sets(lists), level_sets(want)) << what;
      EXPECT_TRUE(froms_are_edges(*view, lists, 2)) << what;
      if (max_level == 2) {
        EXPECT_EQ(items_of(lists), items_of(want)) << what << ": the last level is walked top-down";
      } else {
        const std::vector<uint32_t> ids = level_ids(lists, 2);
        EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end())) << what << ": a level before the last goes bottom-up";
      }
    }
  }
}

// Without memory for the merged rows, direction 2 walks the two sides: same items.
TEST(LevelSearch, PlainSearchWithoutMergedRowsWalksTheTwoSides) {
  algo_graph t;
  const ids_t id = random_graph(t, 500, 3000, 41);
  algorithms::graph_access g(t.g.get());
  const auto view = g.view();
  khop_request r;
  r.start = id[3];
  r.max_level = 4;
  r.direction = 2;
  r.parents = false;
  reach_lists<khop_item> want;
  on_workers(1, [&] {
    reach_set reached(*view);  // leaves a zeroed scratch array in the view's pool for the search below
    khop_search(*view, r, reached, want);
  });
  const int64_t old = global_memory_limit;
  global_memory_limit = 1;  // below the tracker's reserve: every request is refused
  reach_lists<khop_item> lists;
  on_workers(1, [&] { khop_search(*view, r, lists); });
  const bool refused = view->both_sides().others == nullptr;
  global_memory_limit = old;
  EXPECT_TRUE(refused);
  EXPECT_EQ(items_of(lists), items_of(want));
  EXPECT_NE(view->both_sides().others, nullptr) << "built once memory is there";
}

TEST(LevelSearch, HubFrontierIsSplitByEntries) {
  // One start with many neighbours, each with a tail: the first level is one node of high degree.
  algo_graph t;
  const ids_t id = t.nodes("A", 2001);
  for (uint32_t i = 1; i <= 1000; ++i) {
    t.edge("E", id[0], id[i]);
    t.edge("E", id[i], id[1000 + i]);
  }
  algorithms::graph_access g(t.g.get());
  const auto view = g.view();
  parallel_everything par;
  khop_request r;
  r.start = id[0];
  r.max_level = 3;
  r.direction = 1;
  hop_store hops(*view);
  reach_lists<khop_item> lists;
  on_workers(8, [&] { khop_search(*view, r, hops, lists); });
  ASSERT_EQ(lists.levels(), 4u);
  EXPECT_EQ(lists.level_size(3), 0u) << "the tails lead nowhere";
  EXPECT_EQ(lists.level_size(1), 1000u);
  EXPECT_EQ(lists.level_size(2), 1000u);
  // Every level-2 node's parent is the level-1 node it hangs from.
  for (size_t k = 0; k < lists.level_size(2); ++k) {
    const khop_item& it = lists.level(2)[k];
    EXPECT_EQ(it.node - id[1000], lists.items[it.from].node - id[0]);
  }
}

// Exclusive claims that keep the claiming entry and the parent's place, and may build levels
// bottom-up: the shortest-path tree searches' policy, with a condition on the edge in place of
// theirs: with refuse > 0, no edge whose two ends add up to a multiple of refuse is crossed.
struct parent_policy {
  using item = tree_item;
  using side_t = graph::memdb::v2::kernels::adjacency_side;
  const graph::memdb::v2::kernels::adjacency_view& v;
  hop_store& hops;
  uint32_t refuse = 0;

  static bool refused(uint32_t refuse, uint32_t a, uint32_t b) noexcept {
    return refuse != 0 && (uint64_t{a} + b) % refuse == 0;
  }
  static uint32_t node(const item& i) noexcept { return i.node; }
  static bool advances(const item&) noexcept { return true; }
  template <class Emit>
  void step(uint32_t level, size_t from, uint32_t u, side_t side, uint64_t e, Emit&& emit) {
    const uint32_t w = v.others(side)[e];
    if (hops.get(w) != 0 || refused(refuse, u, w) || hops.claim(w, level) != 0) return;
    emit(item{w, static_cast<uint32_t>(from), algorithms::search::edge_of(v, u, side, e)});
  }
  bool go_on(uint32_t, const reach_lists<item>&) { return true; }
  void before_level(bool parallel, uint64_t entries) { hops.prepare(parallel, entries); }
  bool sides_together() const noexcept { return false; }
  hop_store& marks() noexcept { return hops; }
  bool pulls() const noexcept { return true; }
  bool accepts(uint32_t x, side_t side, uint64_t e) const noexcept { return !refused(refuse, x, v.others(side)[e]); }
  item pulled(uint32_t x, size_t from, side_t side, uint64_t e, uint32_t other) const noexcept {
    return item{x, static_cast<uint32_t>(from), algorithms::search::edge_of(v, x, side, e, other)};
  }
};

// A search that keeps a parent per node, on a graph made to switch: the start, 50 nodes around it,
// 600 that each hang from two of those, 10 from three of the 600, 40 from one of the 10, 1,000 from
// two of the 40 and 300 from one of the 1,000 (each edge stored one way or the other), five
// blocked nodes beside the 600, a component of 500 the start never reaches, and isolated nodes up
// to 9,000 ids (three blocks of bottom-up scanning, the last word part-filled), the roles spread
// over the ids. In direction both, levels 2 and 3 go bottom-up, 4 back top-down, 5 and 6 bottom-up
// again: a bottom-up level after a top-down one and after a bottom-up one, both twice. Every level
// holds the nodes a plain breadth-first search gives (blocked nodes never join); every item names
// as parent a node of the level before and an edge between the two, stored as the side walked. A
// bottom-up level lists its nodes in id order, each with the first entry of its in-row, then its
// out-row, that names a node of the level before, and so gives the same tree on any number of
// workers. The same with the claiming entries noted only below entry 1 or 2,000 of their side (the
// others are found by a second look along the row when the items are written), and with a
// condition that turns down every fifth edge or so, the plain search's levels turning it down too.
TEST(LevelSearch, BottomUpLevelsKeepTheFirstEntryFromTheLevelBefore) {
  algo_graph t;
  constexpr uint32_t n = 9000;
  const ids_t id = t.nodes("A", n);
  std::mt19937 rng(71);
  ids_t order(id);
  std::shuffle(order.begin(), order.end(), rng);
  size_t next = 0;
  const auto take = [&](size_t count) {
    ids_t out(order.begin() + next, order.begin() + next + count);
    next += count;
    return out;
  };
  const ids_t start = take(1), a = take(50), b = take(600), c = take(10), d = take(40), e = take(1000), f = take(300),
              blocked = take(5), apart = take(500);
  std::vector<uint32_t> from, to;
  const auto link = [&](uint32_t x, uint32_t y) {
    if (rng() % 2) std::swap(x, y);
    from.push_back(x);
    to.push_back(y);
  };
  const auto hang = [&](const ids_t& kids, const ids_t& parents, int each) {
    for (uint32_t k : kids)
      for (int i = 0; i < each; ++i) link(k, parents[rng() % parents.size()]);
  };
  hang(a, start, 1);
  hang(b, a, 2);
  hang(c, b, 3);
  hang(d, c, 1);
  hang(e, d, 2);
  hang(f, e, 1);
  hang(blocked, a, 1);
  hang(blocked, c, 2);
  for (uint32_t k = 0; k < 1000; ++k) link(apart[rng() % apart.size()], apart[rng() % apart.size()]);
  long long count = 0;
  std::vector<edge_id> added;
  ASSERT_EQ(t.g->add_edge("E", from, to, memdb::graph_data_interface2::prop_rows(from.size()), count, added), S_OK);
  algorithms::graph_access g(t.g.get());
  const auto view = g.view();
  ASSERT_EQ(view->node_count(), n);

  using tuning = graph::memdb::v2::kernels::search_tuning;
  struct variant {
    uint32_t noted;  // 0: as the library has it
    uint32_t refuse;
  };
  for (const variant c : {variant{0, 0}, variant{1, 0}, variant{2000, 0}, variant{0, 5}, variant{2000, 5}}) {
    for (int dir : {2, 1, 0}) {
      const std::string what =
          "dir " + std::to_string(dir) + ", noted " + std::to_string(c.noted) + ", refuse " + std::to_string(c.refuse);
      struct noted_scope {
        uint32_t was;
        ~noted_scope() { tuning::noted_entries = was; }
      } restore{c.noted != 0 ? tuning::noted_entries.exchange(c.noted) : tuning::noted_entries.load()};
      // The levels of a plain breadth-first search that never enters a blocked node (-1: not reached).
      std::vector<int> level(n, -1);
      level[start[0]] = 0;
      for (uint32_t x : blocked) level[x] = -2;
      std::vector<uint32_t> queue{start[0]};
      for (size_t i = 0; i < queue.size(); ++i)
        view->for_each_entry(queue[i], dir, [&](auto side, uint64_t k) {
          const uint32_t w = view->others(side)[k];
          if (level[w] != -1 || parent_policy::refused(c.refuse, queue[i], w)) return;
          level[w] = level[queue[i]] + 1;
          queue.push_back(w);
        });
      const auto run = [&] {
        hop_store hops(*view);
        for (uint32_t x : blocked) hops.set(x, hop_store::BLOCKED);
        hops.set(start[0], hop_store::BLOCKED);
        reach_lists<tree_item> lists;
        lists.items.push_back(tree_item{start[0], 0, edge_id{}});
        lists.close_level();
        parent_policy pol{*view, hops, c.refuse};
        graph::memdb::v2::kernels::level_search(*view, dir, n, pol, lists);
        return lists;
      };
      // node -> (parent node, edge), and the node lists of the levels.
      using tree_t = std::map<uint32_t, std::pair<uint32_t, edge_id>>;
      const auto check = [&](const reach_lists<tree_item>& lists, const std::string& how) {
        tree_t tree;
        std::vector<ids_t> levels(lists.levels());
        for (size_t h = 0; h < lists.levels(); ++h) {
          for (size_t k = 0; k < lists.level_size(h); ++k) {
            const tree_item& it = lists.level(h)[k];
            levels[h].push_back(it.node);
            EXPECT_EQ(level[it.node], static_cast<int>(h)) << how << ": node " << it.node;
            if (h == 0) continue;
            EXPECT_TRUE(it.from >= lists.begin[h - 1] && it.from < lists.begin[h]) << how << ": node " << it.node;
            const uint32_t p = lists.items[it.from].node;
            const bool out_step = it.edge.start_id == p && it.edge.end_id == it.node;
            const bool in_step = it.edge.start_id == it.node && it.edge.end_id == p;
            EXPECT_TRUE(dir == 1 ? out_step : dir == 0 ? in_step : out_step || in_step) << how << ": node " << it.node;
            EXPECT_FALSE(parent_policy::refused(c.refuse, p, it.node)) << how << ": node " << it.node;
            tree[it.node] = {p, it.edge};
          }
        }
        size_t reached = 0;
        for (int l : level) reached += l >= 0;
        EXPECT_EQ(lists.items.size(), reached) << how;
        // A level said to be in id order is (readers merge such levels instead of sorting them).
        for (size_t h = 0; h < lists.levels(); ++h) {
          if (lists.ascending(h)) {
            EXPECT_TRUE(std::is_sorted(levels[h].begin(), levels[h].end())) << how << ": level " << h;
          }
        }
        return std::make_pair(tree, levels);
      };
      const reach_lists<tree_item> serial = run();
      const auto [tree, levels] = check(serial, what + ", serial");
      if (dir == 2 && c.refuse == 0) {
        ASSERT_GE(levels.size(), 7u);
        for (size_t h : {2, 3, 5, 6}) {
          ASSERT_TRUE(std::is_sorted(levels[h].begin(), levels[h].end())) << "level " << h << " is not bottom-up";
          EXPECT_TRUE(serial.ascending(h)) << "bottom-up level " << h << " not said to be in id order";
        }
        for (size_t h : {1, 4}) {
          ASSERT_FALSE(std::is_sorted(levels[h].begin(), levels[h].end())) << "level " << h << " is not top-down";
          EXPECT_FALSE(serial.ascending(h)) << "top-down level " << h;
        }
      }
      if (dir == 2) {
        for (size_t h = 2; h < levels.size(); ++h) {
          // Built top-down: out of id order (a level of 20 or more random ids is never in order by chance).
          if (levels[h].size() < 20 || !std::is_sorted(levels[h].begin(), levels[h].end())) continue;
          for (uint32_t x : levels[h]) {
            // The first entry from the level before: the in-row (the other end's out entries) first.
            std::optional<edge_id> want;
            for (auto side : {graph::memdb::v2::kernels::side_in, graph::memdb::v2::kernels::side_out})
              for (uint64_t k = view->begin(side, x); !want && k < view->end(side, x); ++k)
                if (level[view->others(side)[k]] == static_cast<int>(h) - 1 &&
                    !parent_policy::refused(c.refuse, x, view->others(side)[k]))
                  want = algorithms::search::edge_of(*view, x, side, k);
            ASSERT_TRUE(want.has_value());
            EXPECT_EQ(tree.at(x).second, *want) << "level " << h << ", node " << x;
          }
        }
      }
      parallel_everything par;
      for (int workers : {1, 2, 8}) {
        const std::string how = what + ", " + std::to_string(workers) + " workers";
        const auto [got, got_levels] = on_workers(workers, [&] { return check(run(), how); });
        EXPECT_EQ(vorn::test::level_sets(got_levels), vorn::test::level_sets(levels)) << how;
        // (Turned-down edges leave top-down levels whose nodes have several parents to choose from.)
        if (dir == 2 && c.refuse == 0) {
          EXPECT_EQ(got, tree) << how;
        }
      }
    }
  }
}

// parent_policy with the keeping hooks: a bottom-up level takes the claiming entry's edge key in
// its scan and builds the item from it.
struct keeping_parent_policy : parent_policy {
  void ask_keep(side_t side, uint64_t e) const noexcept { algorithms::search::ask_entry_key(v, side, e); }
  uint32_t keep(side_t side, uint64_t e) const noexcept { return algorithms::search::entry_key(v, side, e); }
  item pulled_kept(uint32_t x, size_t from, side_t side, uint32_t key, uint32_t other) const noexcept {
    return item{x, static_cast<uint32_t>(from), algorithms::search::edge_of_key(x, side, key, other)};
  }
};
static_assert(graph::memdb::v2::kernels::detail::keeping_policy<keeping_parent_policy>);
static_assert(!graph::memdb::v2::kernels::detail::keeping_policy<parent_policy>);

// A tree search's levels, item by item: node, parent's place, claiming edge (ends and rel id).
using tree_row = std::tuple<uint32_t, uint32_t, uint32_t, uint32_t, uint16_t>;
std::vector<std::vector<tree_row>> tree_rows(const reach_lists<tree_item>& lists) {
  std::vector<std::vector<tree_row>> out(lists.levels());
  for (size_t h = 0; h < lists.levels(); ++h)
    for (size_t k = 0; k < lists.level_size(h); ++k) {
      const tree_item& it = lists.level(h)[k];
      out[h].emplace_back(it.node, it.from, it.edge.start_id, it.edge.end_id, it.edge.rel_id);
    }
  return out;
}

// A parallel top-down level of a claiming policy holds the serial level's items in the serial
// order: each node goes to the first entry that reaches it (frontier order, then row order), even
// when a worker walks a later entry first (a parallel edge of the same hub with another rel id, or
// another hub's entry). Three hubs hang from the start (an edge each way); each names about two
// thirds of 3,000 nodes, most of them through two or three parallel edges, stored either way, so
// that the hubs' rows overlap; the nodes link among themselves for a few more levels. Top-down
// levels only, every one parallel, in every direction, on 2, 4 and 8 workers, several times,
// against one worker. The scratch the levels borrow goes back to the view's pool zeroed.
TEST(LevelSearch, ParallelTopDownLevelsGiveTheSerialLevels) {
  algo_graph t;
  constexpr uint32_t n = 3004;
  const ids_t id = t.nodes("A", n);
  std::mt19937 rng(43);
  for (uint32_t h = 1; h <= 3; ++h) {
    t.edge("E", id[0], id[h]);
    t.edge("E", id[h], id[0]);
  }
  for (uint32_t k = 4; k < n; ++k)
    for (uint32_t h = 1; h <= 3; ++h) {
      if (rng() % 3 == 0) continue;
      for (uint32_t c = 0, copies = 1 + rng() % 3; c < copies; ++c) {
        if (rng() % 2) t.edge("E", id[h], id[k]);
        else t.edge("E", id[k], id[h]);
      }
    }
  for (uint32_t k = 0; k < 3000; ++k) t.edge("E", id[4 + rng() % (n - 4)], id[4 + rng() % (n - 4)]);
  algorithms::graph_access g(t.g.get());
  const auto view = g.view();
  ASSERT_LT(view->rel_id_only(), 0) << "the parallel edges must carry several rel ids";
  const auto run = [&](int dir) {
    hop_store hops(*view);
    hops.set(id[0], hop_store::BLOCKED);
    parent_policy pol{*view, hops};
    reach_lists<tree_item> lists;
    lists.items.push_back(tree_item{id[0], 0, edge_id{}});
    lists.close_level();
    for (uint32_t level = 1; graph::memdb::v2::kernels::level_search_step(*view, dir, level, pol, lists); ++level) {
    }
    return lists;
  };
  for (int dir : {2, 1, 0}) {
    const auto serial = on_workers(1, [&] { return run(dir); });
    const auto want = tree_rows(serial);
    ASSERT_GE(want.size(), 4u) << "dir " << dir;
    ASSERT_GT(want[2].size(), 2000u) << "dir " << dir;
    parallel_everything par;
    for (int workers : {2, 4, 8})
      for (int round = 0; round < 4; ++round) {
        const auto got = on_workers(workers, [&] { return run(dir); });
        ASSERT_EQ(got.begin, serial.begin) << "dir " << dir << ", " << workers << " workers, round " << round;
        const auto rows = tree_rows(got);
        for (size_t h = 1; h < want.size(); ++h)
          ASSERT_EQ(rows[h], want[h])
              << "dir " << dir << ", level " << h << ", " << workers << " workers, round " << round;
      }
  }
  hop_store a(*view), b(*view);
  a.make_dense();
  b.make_dense();
  for (uint32_t v = 0; v < view->node_count(); ++v) {
    ASSERT_EQ(a.get(v), 0u) << v;
    ASSERT_EQ(b.get(v), 0u) << v;
  }
}

// A policy that keeps what its items need of the claiming entry in the scan gives the items of one
// that reads the entry when it writes them, item for item: on a graph of two edge types with
// parallel edges (a rel id each) and self-loops, in every direction, with and without a condition,
// under every threshold setting (claims noted only for the first entries of a side among them), on
// one worker and four.
// A random graph of n nodes and m edges, and `doubled` random pairs joined three times more (E, F,
// and E back): nodes joined through several rel ids and entry types on each side.
ids_t keyed_graph(algo_graph& t, uint32_t n, uint32_t m, int doubled, uint32_t seed) {
  const ids_t id = random_graph(t, n, m, seed);
  std::mt19937 rng(seed + 2);
  for (int k = 0; k < doubled; ++k) {
    const uint32_t a = id[rng() % n], b = id[rng() % n];
    t.edge("E", a, b);
    t.edge("F", a, b);
    t.edge("E", b, a);
  }
  return id;
}

// The levels of a search with pol (holding its own hop store) from start, blocked, in direction dir.
template <class Policy>
reach_lists<tree_item> tree_levels(const graph::memdb::v2::kernels::adjacency_view& v, uint32_t start, Policy pol,
                                   int dir) {
  pol.hops.set(start, hop_store::BLOCKED);
  reach_lists<tree_item> lists;
  lists.items.push_back(tree_item{start, 0, edge_id{}});
  lists.close_level();
  graph::memdb::v2::kernels::level_search(v, dir, v.node_count(), pol, lists);
  return lists;
}

TEST(LevelSearch, KeptEntriesGiveTheItemsOfTheEntriesRead) {
  algo_graph t;
  constexpr uint32_t n = 5000;  // two blocks of bottom-up scanning
  const ids_t id = keyed_graph(t, n, 15000, 5000, 29);
  algorithms::graph_access g(t.g.get());
  const auto view = g.view();
  ASSERT_LT(view->entry_type_only(), 0) << "the graph must carry several entry types";
  ASSERT_LT(view->rel_id_only(), 0) << "the graph must carry several rel ids";
  const auto run = [&](auto pol, int dir) { return tree_levels(*view, id[0], pol, dir); };
  bool pulled = false;
  for (const auto& th : vorn::test::every_threshold()) {
    thresholds_scope scope(th);
    for (int dir : {2, 1, 0})
      for (uint32_t refuse : {0u, 7u})
        for (int workers : {1, 4}) {
          const std::string how = std::string(th.name) + ", dir " + std::to_string(dir) + ", refuse " +
                                  std::to_string(refuse) + ", " + std::to_string(workers) + " workers";
          hop_store read_hops(*view), kept_hops(*view);
          const auto read = on_workers(workers, [&] { return run(parent_policy{*view, read_hops, refuse}, dir); });
          const auto kept =
              on_workers(workers, [&] { return run(keeping_parent_policy{{*view, kept_hops, refuse}}, dir); });
          ASSERT_EQ(kept.begin, read.begin) << how;
          // Either policy's levels, top-down or bottom-up, are the same on any number of workers:
          // item for item.
          for (size_t h = 1; h < read.levels(); ++h) {
            ASSERT_EQ(kept.ascending(h), read.ascending(h)) << how << ", level " << h;
            pulled = pulled || (read.ascending(h) && read.level_size(h) > 1);
          }
          ASSERT_EQ(tree_rows(kept), tree_rows(read)) << how;
        }
  }
  EXPECT_TRUE(pulled) << "no level was built bottom-up";
}

// In direction 2 a bottom-up level reads a node's in-row and then its out-row as the parts of its
// merged row; without memory for the merged rows it reads the two sides. Either way the same items,
// item for item (the same claiming entry, so the same rel id and type), with either policy and with
// accepts turning some entries down. The graph joins nodes through several rel ids and types on
// each side.
TEST(LevelSearch, BottomUpLevelsReadTheSameEntriesWithOrWithoutMergedRows) {
  algo_graph t;
  const ids_t id = keyed_graph(t, 3000, 9000, 3000, 53);
  algorithms::graph_access g(t.g.get());
  const auto view = g.view();
  ASSERT_LT(view->entry_type_only(), 0);
  ASSERT_LT(view->rel_id_only(), 0);
  const auto run = [&](auto pol, int dir) { return on_workers(1, [&] { return tree_levels(*view, id[0], pol, dir); }); };
  using rows_t = decltype(tree_rows(reach_lists<tree_item>{}));
  // Each search with a store of its own, one after the other: a search borrows two arrays at most.
  const auto both = [&](uint32_t refuse) {
    const auto read = [&] {
      hop_store hops(*view);
      return tree_rows(run(parent_policy{*view, hops, refuse}, 2));
    }();
    hop_store hops(*view);
    return std::make_pair(read, tree_rows(run(keeping_parent_policy{{*view, hops, refuse}}, 2)));
  };
  // A search in direction 1 leaves the arrays a search borrows (its marks, the bottom-up ends) in
  // the view's pool, so that under the limit below only the merged rows are asked for.
  {
    hop_store hops(*view);
    const reach_lists<tree_item> one_side = run(parent_policy{*view, hops, 0}, 1);
    bool pulled = false;
    for (size_t h = 1; h < one_side.levels(); ++h) pulled = pulled || (one_side.ascending(h) && one_side.level_size(h) > 1);
    ASSERT_TRUE(pulled) << "no level was built bottom-up";
  }
  std::map<uint32_t, std::pair<rows_t, rows_t>> two_sides;
  {
    const int64_t old = global_memory_limit;
    global_memory_limit = 1;  // below the tracker's reserve: every request is refused
    struct limit_back {
      int64_t was;
      ~limit_back() { global_memory_limit = was; }
    } back{old};
    for (uint32_t refuse : {0u, 7u}) two_sides[refuse] = both(refuse);
    ASSERT_EQ(view->both_sides().others, nullptr) << "the merged rows were not refused";
  }
  for (uint32_t refuse : {0u, 7u}) {
    const auto merged = both(refuse);
    ASSERT_NE(view->both_sides().others, nullptr) << "the merged rows were not built";
    EXPECT_EQ(merged.first, two_sides[refuse].first) << "refuse " << refuse;
    EXPECT_EQ(merged.second, two_sides[refuse].second) << "refuse " << refuse;
    EXPECT_EQ(merged.first, merged.second) << "refuse " << refuse;
  }
}

}  // namespace
}  // namespace vorn::test::level_search_test
