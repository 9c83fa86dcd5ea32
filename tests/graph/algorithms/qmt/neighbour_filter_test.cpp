// Filtered k-hop neighbours through the facade: the hop window, one path per node at its smallest
// filtered distance, edge and end filters, stored directions, statuses in their order, and levels
// against a serial BFS of the edge-filtered graph on random graphs, with 1 and 8 workers.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <random>
#include <set>

#include <oneapi/tbb/task_arena.h>

#include "bedrock/log.h"
#include "graph/inmem-db/src/v2/kernels/level_search.h"
#include "tests/graph/algorithms/qmt/qmt_fixture.h"
#include "graph/inmem-db/src/v2/graph_result_types.h"

namespace vorn::test::neighbour_filter_test {
namespace {

using graph::memdb::v2::kernels::search_tuning;
using graph::memdb::node_list;
using graph::memdb::path_list;

struct result {
  STATUS_ENUM status = S_OK;
  std::vector<path_row> rows;
};

result khop(qmt_graph& t, const props_t& start, int min, int max, SearchDirectionType dir, const std::string& edge_type,
            const props_t& edge_props, const std::string& end_type, const props_t& end_props) {
  path_list paths;
  node_list starts, ends;
  result r;
  r.status = t.g->query_neighbour_with_filter("P", start, min, max, dir, edge_type, edge_props, end_type, end_props,
                                              paths, starts, ends);
  r.rows = rows_of(paths, starts, ends);
  return r;
}

// The chain s -> a -> b -> c plus a shortcut s -> b of type F (w 9) and a parallel s => a.
class QmtNeighbourFilter : public ::testing::Test {
 protected:
  void SetUp() override {
    s = t.node("P", {{"k", "1"}});
    a = t.node("Q", {{"k", "2"}});
    b = t.node("P", {{"k", "3"}, {"name", "b"}});
    c = t.node("P", {{"k", "4"}, {"name", "c"}});
    sa = t.link("E", s, a, {{"w", "1"}});
    sa2 = t.link("E", s, a, {{"w", "2"}});
    ab = t.link("E", a, b, {{"w", "1"}});
    bc = t.link("E", b, c, {{"w", "1"}});
    sb = t.link("F", s, b, {{"w", "9"}});
  }
  qmt_graph t;
  uint32_t s = 0, a = 0, b = 0, c = 0;
  edge_id sa, sa2, ab, bc, sb;
};

TEST_F(QmtNeighbourFilter, WindowSmallestDistanceAndFilters) {
  const props_t start{{"k", "1"}};
  // Every edge: b at 1 hop (the shortcut), c at 2; a once, through one of its parallel edges.
  auto r = khop(t, start, 1, 3, SearchOut, "", {}, "", {});
  ASSERT_EQ(r.status, S_OK);
  ASSERT_EQ(r.rows.size(), 3u);
  std::map<uint32_t, path_keys> by_end;
  for (const auto& [st, p, e] : r.rows) {
    EXPECT_EQ(st, s);
    by_end[e] = p;
  }
  EXPECT_EQ(by_end[b], path_keys{key_of(sb)});
  EXPECT_EQ(by_end[c], (path_keys{key_of(sb), key_of(bc)}));
  ASSERT_EQ(by_end[a].size(), 1u);
  EXPECT_TRUE(by_end[a][0] == key_of(sa) || by_end[a][0] == key_of(sa2));
  // Only E edges: b at 2 hops; with min 3 only c; an edge property that holds for one parallel edge.
  r = khop(t, start, 2, 2, SearchOut, "E", {}, "", {});
  ASSERT_EQ(r.rows.size(), 1u);
  EXPECT_EQ(std::get<2>(r.rows[0]), b);
  r = khop(t, start, 3, 3, SearchOut, "E", {}, "", {});
  ASSERT_EQ(r.rows.size(), 1u);
  EXPECT_EQ(std::get<1>(r.rows[0]).size(), 3u);
  r = khop(t, start, 1, 1, SearchOut, "E", {{"w", "2"}}, "", {});
  ASSERT_EQ(r.rows.size(), 1u);
  EXPECT_EQ(std::get<1>(r.rows[0]), path_keys{key_of(sa2)});
  // The end filter drops a node but the search goes through it.
  r = khop(t, start, 1, 3, SearchOut, "E", {}, "P", {{"name", "c"}});
  ASSERT_EQ(r.rows.size(), 1u);
  EXPECT_EQ(std::get<2>(r.rows[0]), c);
  // An empty edge type follows every edge even with a map of unknown names.
  EXPECT_EQ(khop(t, start, 1, 3, SearchOut, "", {{"nosuch", "1"}}, "", {}).rows.size(), 3u);
  // In-edges from c: edges keep their stored direction, the end id is the node nearer the start.
  r = khop(t, {{"k", "4"}}, 1, 1, SearchIn, "", {}, "", {});
  ASSERT_EQ(r.rows.size(), 1u);
  EXPECT_EQ(std::get<1>(r.rows[0]), path_keys{key_of(bc)});
  EXPECT_EQ(std::get<2>(r.rows[0]), b);
  // A direction outside 0..2 reaches nothing.
  r = khop(t, start, 1, 3, static_cast<SearchDirectionType>(7), "", {}, "", {});
  EXPECT_EQ(r.status, S_OK);
  EXPECT_TRUE(r.rows.empty());
}

TEST_F(QmtNeighbourFilter, StartNodesAreNeverReportedAndEachReportsItsOwnPaths) {
  t.link("E", s, s);
  t.link("E", c, s);
  // Both directions from s: the start is never reached again (self-loop, c -> s).
  auto r = khop(t, {{"k", "1"}}, 1, 10, SearchBoth, "", {}, "", {});
  for (const auto& row : r.rows) EXPECT_NE(std::get<2>(row), s);
  EXPECT_EQ(r.rows.size(), 3u);
  // Several start nodes (every P with flag 0: s, b, c), each reporting its own paths; c reaches s.
  r = khop(t, {{"flag", "0"}}, 1, 1, SearchOut, "E", {}, "", {});
  std::set<std::pair<uint32_t, uint32_t>> pairs;
  for (const auto& [st, p, e] : r.rows) pairs.emplace(st, e);
  EXPECT_EQ(pairs, (std::set<std::pair<uint32_t, uint32_t>>{{s, a}, {b, c}, {c, s}}));
  EXPECT_EQ(r.rows.size(), 3u);
}

TEST_F(QmtNeighbourFilter, HugeDepthStopsAtTheFirstEmptyLevel) {
  const auto r = khop(t, {{"k", "1"}}, 1, 0x7fffffff, SearchBoth, "", {}, "", {});
  EXPECT_EQ(r.status, S_OK);
  EXPECT_EQ(r.rows.size(), 3u);
  const auto deep = khop(t, {{"k", "1"}}, 0x7ffffffe, 0x7fffffff, SearchBoth, "", {}, "", {});
  EXPECT_EQ(deep.status, S_OK);
  EXPECT_TRUE(deep.rows.empty());
}

TEST_F(QmtNeighbourFilter, StatusesInTheirOrderAndWhatTheyLeave) {
  entity_schema_s none;
  const STATUS_ENUM node_unknown = t.g->get_node_schema("X", none, true);
  const STATUS_ENUM edge_unknown = t.g->get_edge_schema("X", none, true);
  const props_t start{{"k", "1"}};
  struct row {
    const char* what;
    std::string start_type;
    props_t start_props;
    int min, max;
    std::string edge_type;
    props_t edge_props;
    std::string end_type;
    props_t end_props;
    STATUS_ENUM want;
  };
  const std::vector<row> rows = {
      {"empty start type", "", start, 1, 2, "", {}, "", {}, S_INVALID_PARAMETER},
      {"empty start map", "P", {}, 1, 2, "", {}, "", {}, S_INVALID_PARAMETER},
      {"min 0", "P", start, 0, 2, "", {}, "", {}, S_INVALID_PARAMETER},
      {"max 0", "P", start, 1, 0, "", {}, "", {}, S_INVALID_PARAMETER},
      {"min above max", "P", start, 3, 2, "", {}, "", {}, S_INVALID_PARAMETER},
      {"unknown start type", "X", start, 1, 2, "", {}, "", {}, node_unknown},
      {"unknown end type", "P", start, 1, 2, "", {}, "X", {}, node_unknown},
      {"end property the type lacks", "P", start, 1, 2, "X", {}, "Q", {{"name", "x"}}, S_INVALID_PARAMETER},
      {"unknown edge type", "P", start, 1, 2, "X", {}, "", {}, edge_unknown},
      {"edge property the type lacks", "P", start, 1, 2, "Y", {{"w", "1"}}, "", {}, S_INVALID_PARAMETER},
      {"no start node", "P", {{"k", "77"}}, 1, 2, "", {}, "", {}, S_NOT_FOUND},
  };
  for (const row& r : rows) {
    path_list paths;
    node_list starts, ends;
    paths.push_back({edge_id{9, 9, 9, 9}});
    starts.push_back(42);
    STATUS_ENUM got = S_OK;
    const auto lines = log::capture([&] {
      got = t.g->query_neighbour_with_filter(r.start_type, r.start_props, r.min, r.max, SearchOut, r.edge_type,
                                             r.edge_props, r.end_type, r.end_props, paths, starts, ends);
    });
    EXPECT_EQ(got, r.want) << r.what;
    EXPECT_EQ(paths.size(), 1u) << r.what;
    EXPECT_EQ(starts.size(), 1u) << r.what;
    const std::string text = error_line(r.want);
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const log::record& l) {
      return l.level == 2 && l.module == 3 && l.text == text;
    })) << r.what;
  }
  // A call that succeeds holds exactly its result.
  path_list paths;
  node_list starts, ends;
  paths.push_back({edge_id{9, 9, 9, 9}});
  starts.push_back(42);
  ends.push_back(42);
  ASSERT_EQ(t.g->query_neighbour_with_filter("P", start, 1, 1, SearchOut, "F", {}, "", {}, paths, starts, ends), S_OK);
  ASSERT_EQ(paths.size(), 1u);
  EXPECT_EQ(rows_of(paths, starts, ends), (std::vector<path_row>{{s, {key_of(sb)}, b}}));
}

// Levels of every node from one start over the kept edges, by a plain queue.
std::map<uint32_t, int> serial_levels(const std::vector<edge_id>& kept, uint32_t start, SearchDirectionType dir,
                                      int max) {
  std::map<uint32_t, std::vector<uint32_t>> adj;
  for (const edge_id& e : kept) {
    if (dir == SearchOut || dir == SearchBoth) adj[+e.start_id].push_back(+e.end_id);
    if (dir == SearchIn || dir == SearchBoth) adj[+e.end_id].push_back(+e.start_id);
  }
  std::map<uint32_t, int> level{{start, 0}};
  std::deque<uint32_t> q{start};
  while (!q.empty()) {
    const uint32_t u = q.front();
    q.pop_front();
    if (level[u] == max) continue;
    for (uint32_t w : adj[u])
      if (!level.count(w)) {
        level[w] = level[u] + 1;
        q.push_back(w);
      }
  }
  level.erase(start);
  return level;
}

// An end filter on a float32 property finds the node holding the value as written, whether the
// value is cached in the record or read from storage.
TEST(QmtNeighbourFilterFloat, EndFilterOnAFloat32PropertyFindsTheValueAsWritten) {
  qmt_graph t;
  const uint32_t s = t.node("P", {{"k", "1"}});
  const uint32_t x = t.node("P", {{"f32", "0.1"}, {"f32u", "0.1"}});
  const uint32_t y = t.node("P", {{"f32", "0.2"}, {"f32u", "0.2"}});
  t.link("E", s, x);
  t.link("E", s, y);
  for (const char* property : {"f32", "f32u"}) {
    const result r = khop(t, {{"k", "1"}}, 1, 1, SearchOut, "", {}, "P", {{property, "0.1"}});
    ASSERT_EQ(r.status, S_OK) << property;
    ASSERT_EQ(r.rows.size(), 1u) << property;
    EXPECT_EQ(std::get<2>(r.rows[0]), x) << property;
  }
}

TEST(QmtNeighbourFilterRandom, LevelsEqualASerialBfsOfTheFilteredGraphWithOneAndEightWorkers) {
  const uint64_t work = search_tuning::parallel_work.exchange(1), scan = search_tuning::parallel_scan.exchange(1);
  std::mt19937 rng(11);
  for (int round = 0; round < 3; ++round) {
    qmt_graph t;
    std::vector<uint32_t> all = t.people(40, 0);
    std::vector<uint32_t> starts;
    for (int i = 0; i < 4; ++i) starts.push_back(t.node("P", {{"k", "500"}}));
    all.insert(all.end(), starts.begin(), starts.end());
    std::uniform_int_distribution<size_t> pick(0, all.size() - 1);
    std::vector<edge_id> kept;  // E edges with w 1: what the filter lets through
    const uint32_t gone = all[static_cast<size_t>(round)];
    for (int e = 0; e < 160; ++e) {
      const uint32_t u = all[pick(rng)], w = all[pick(rng)];
      const bool is_e = rng() % 3 != 0;
      const bool light = rng() % 4 != 0;
      const edge_id x = t.link(is_e ? "E" : "F", u, w, {{"w", light ? "1" : "2"}});
      if (is_e && light && u != gone && w != gone) kept.push_back(x);
    }
    ASSERT_EQ(t.g->remove_node(gone), S_OK);  // a deleted id in the tables
    for (SearchDirectionType dir : {SearchOut, SearchIn, SearchBoth}) {
      for (int max : {1, 2, 4}) {
        std::vector<std::vector<path_row>> runs;
        for (int workers : {1, 8}) {
          tbb::task_arena arena(workers);
          arena.execute([&] { runs.push_back(khop(t, {{"k", "500"}}, 1, max, dir, "E", {{"w", "1"}}, "", {}).rows); });
        }
        std::set<edge_key> allowed;
        for (const edge_id& x : kept) allowed.insert(key_of(x));
        for (const auto& rows : runs) {
          std::map<uint32_t, std::map<uint32_t, int>> got;
          for (const auto& [st, p, end] : rows) {
            uint32_t at = st;
            for (const edge_key& k : p) {
              EXPECT_TRUE(allowed.count(k)) << "an edge the filter refuses";
              ASSERT_TRUE(std::get<0>(k) == at || std::get<1>(k) == at) << "not a walk";
              if (dir == SearchOut) {
                EXPECT_EQ(std::get<0>(k), at);
              }
              if (dir == SearchIn) {
                EXPECT_EQ(std::get<1>(k), at);
              }
              at = std::get<0>(k) == at ? std::get<1>(k) : std::get<0>(k);
            }
            EXPECT_EQ(at, end);
            EXPECT_TRUE(got[st].emplace(end, static_cast<int>(p.size())).second) << "a node reported twice";
          }
          for (uint32_t st : starts) EXPECT_EQ(got[st], serial_levels(kept, st, dir, max)) << "dir " << dir << " max " << max;
        }
        // The same reached set with one worker and with eight (the parent edges may differ).
        std::set<std::tuple<uint32_t, uint32_t, size_t>> reached[2];
        for (int k = 0; k < 2; ++k)
          for (const auto& [st, p, end] : runs[k]) reached[k].emplace(st, end, p.size());
        EXPECT_EQ(reached[0], reached[1]);
      }
    }
  }
  search_tuning::parallel_work = work;
  search_tuning::parallel_scan = scan;
}

}  // namespace
}  // namespace vorn::test::neighbour_filter_test
