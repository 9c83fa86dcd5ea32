// The algorithm facade: its fixed operation table, the empty-graph answer of every slot, the
// analytics slots that are not there yet, and how results travel into the caller's containers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <functional>
#include <map>
#include <sstream>

#include "bedrock/vorn_exception.h"
#include "graph/algorithms/facade/graph_algorithm.h"
#include "graph/inmem-db/src/v2/kernels/adjacency_build.h"
#include "graph/inmem-db/src/v2/store/adjacency_cache.h"
#include "tests/support/algo_graph.h"
#include "graph/inmem-db/src/v2/graph_result_types.h"
#include "tests/support/request_limits.h"

namespace vorn::test {
namespace {

using I = memdb::graph_algorithm_interface;

// Slot of a virtual member function (Itanium C++ ABI: the pointer holds 1 + byte offset).
template <class F>
std::ptrdiff_t slot_of(F f) {
  static_assert(sizeof(F) == 2 * sizeof(std::ptrdiff_t));
  std::ptrdiff_t raw;
  std::memcpy(&raw, &f, sizeof raw);
  EXPECT_EQ(raw & 1, 1) << "not a virtual function";
  return (raw - 1) / static_cast<std::ptrdiff_t>(sizeof(void*));
}

TEST(FacadeLayout, OperationsSitInTheirSlots) {
  const std::vector<std::ptrdiff_t> slots = {
      slot_of(&I::louvain), slot_of(&I::k_core), slot_of(&I::scc), slot_of(&I::wcc), slot_of(&I::CloCentrality),
      slot_of(&I::BetCentrality), slot_of(&I::pagerank), slot_of(&I::pagerank_top_k), slot_of(&I::lpa_sync),
      slot_of(&I::lpa), slot_of(&I::total_neighbour), slot_of(&I::random_walk_sub),
      slot_of(&I::euclidean_distance), slot_of(&I::pearson_similarity), slot_of(&I::overlap_similarity),
      slot_of(&I::jaccard_similarity), slot_of(&I::jaccard_similarity_between_two_node),
      slot_of(&I::knn_cosine_single_source), slot_of(&I::cosine_similarity_neighborhoods_single_source),
      slot_of(&I::greedy_graph_coloring), slot_of(&I::slpa), slot_of(&I::triangle_count),
      slot_of(&I::local_clustering_coefficient), slot_of(&I::single_source_shortest_path_unweighted),
      slot_of(&I::money_flow_temp), slot_of(&I::louvain_for_subgraph), slot_of(&I::init_node_commumity),
      slot_of(&I::if_node_dirty)};
  for (size_t k = 0; k < slots.size(); ++k) EXPECT_EQ(slots[k], static_cast<std::ptrdiff_t>(k)) << "operation " << k;
}

// Every slot called with an empty graph pointer and outputs holding a sentinel: the status, and
// whether the outputs kept it.
TEST(FacadeEmptyGraph, EverySlotAnswersWithoutTouchingOutputs) {
  I& f = algorithms::graph_algorithm::instance();
  const I::graph_ptr none;
  I::score_list<uint32_t> u32s{{7, 7}};
  I::score_list<float> floats{{7, 7.0f}};
  std::vector<node_score<int64_t>> i64s{{7, 7}};
  std::vector<node_score<float>> fvec{{7, 7.0f}};
  std::vector<node_score<uint32_t>> uvec{{7, 7}};
  tbb::concurrent_vector<uint32_t> ids{7};
  tbb::concurrent_vector<edge_id> edges{edge_id{7, 7, 7, 7}};
  std::vector<uint32_t> nodes{7};
  std::vector<std::vector<edge_id>> paths{{edge_id{7, 7, 7, 7}}};
  std::map<uint32_t, double> scores{{7, 7.0}};
  tbb::concurrent_unordered_map<uint32_t, uint32_t> colours{{7, 7}};
  std::unordered_map<uint32_t, uint32_t> labels{{7, 7}};
  std::vector<edge_id_basic> basic{{7, 7, 7}};
  std::vector<node_score<double>> money{{7, 7.0}};
  std::vector<uint32_t> list{1, 2};
  std::vector<edge_id_adj> pairs{{1, 2}};
  int count = 7;
  unsigned k = 3;
  double out = 7.0;
  const std::vector<double> a{1, 2}, b{2, 3};

  struct slot_case {
    const char* name;
    std::function<STATUS_ENUM()> call;
  };
  const std::vector<slot_case> cases = {
      {"louvain", [&] { return f.louvain(none, u32s, count, "", "", 1, 1, 1); }},
      {"k_core", [&] { return f.k_core(none, ids, k); }},
      {"scc", [&] { return f.scc(none, u32s, count); }},
      {"wcc", [&] { return f.wcc(none, u32s, count); }},
      {"CloCentrality", [&] { return f.CloCentrality(none, floats, true, 1); }},
      {"BetCentrality", [&] { return f.BetCentrality(none, i64s, SearchBoth, 1); }},
      {"pagerank", [&] { return f.pagerank(none, fvec, 0.85f, 10, 0.01f, 1.0f, "", "", false); }},
      {"pagerank_top_k", [&] { return f.pagerank_top_k(none, fvec, 0.85f, 10, 0.01f, 1.0f, "", "", false, 3); }},
      {"lpa_sync", [&] { return f.lpa_sync(none, uvec, 3); }},
      {"lpa", [&] { return f.lpa(none, uvec, 3); }},
      {"total_neighbour", [&] { return f.total_neighbour(none, list, 1, 2, SearchBoth, "", ids, edges); }},
      {"random_walk_sub", [&] { return f.random_walk_sub(none, 0, 3, 2, 1.0, 1.0, SearchOut, nodes, paths); }},
      {"euclidean_distance", [&] { return f.euclidean_distance(none, a, b, out); }},
      {"pearson_similarity", [&] { return f.pearson_similarity(none, a, b, out); }},
      {"jaccard_similarity_between_two_node", [&] { return f.jaccard_similarity_between_two_node(none, 0, 1, out); }},
      {"knn_cosine_single_source", [&] { return f.knn_cosine_single_source(none, 0, {"E"}, "w", 3, scores); }},
      {"cosine_similarity_neighborhoods_single_source",
       [&] { return f.cosine_similarity_neighborhoods_single_source(none, 0, {"E"}, "w", 3, scores); }},
      {"greedy_graph_coloring", [&] { return f.greedy_graph_coloring(none, {"A"}, {}, colours); }},
      {"slpa", [&] { return f.slpa(none, {}, {}, 0.1, 3, 0, labels, count); }},
      {"triangle_count", [&] { return f.triangle_count(none, {}, {}, count); }},
      {"local_clustering_coefficient", [&] { return f.local_clustering_coefficient(none, {}, {}, 0, scores); }},
      {"single_source_shortest_path_unweighted",
       [&] { return f.single_source_shortest_path_unweighted(none, 0, {}, {}, 1, 2, SearchOut, 0, nodes, paths); }},
      {"money_flow_temp",
       [&] { return f.money_flow_temp(none, 0, 0, 10, 0, 10, "E", "t", "amt", 0, basic, nodes, money); }},
      {"louvain_for_subgraph",
       [&] { return f.louvain_for_subgraph(none, list, pairs, u32s, nodes, basic, count, 1, 1, 1); }},
      {"init_node_commumity", [&] { return f.init_node_commumity(none, out); }},
  };
  for (const auto& c : cases) EXPECT_EQ(c.call(), S_DATABASE_NOT_LOADED) << c.name;

  EXPECT_EQ(u32s.size(), 1u);
  EXPECT_EQ(floats.size(), 1u);
  EXPECT_EQ(i64s.size(), 1u);
  EXPECT_EQ(fvec.size(), 1u);
  EXPECT_EQ(uvec.size(), 1u);
  EXPECT_EQ(ids.size(), 1u);
  EXPECT_EQ(edges.size(), 1u);
  EXPECT_EQ(nodes, std::vector<uint32_t>{7});
  EXPECT_EQ(paths.size(), 1u);
  EXPECT_EQ(scores, (std::map<uint32_t, double>{{7, 7.0}}));
  EXPECT_EQ(colours.size(), 1u);
  EXPECT_EQ(labels.size(), 1u);
  EXPECT_EQ(basic.size(), 1u);
  EXPECT_EQ(money.size(), 1u);
  EXPECT_EQ(list, (std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(count, 7);
  EXPECT_EQ(out, 7.0);

  // The two value-list measures never look at the graph.
  EXPECT_EQ(f.overlap_similarity(none, a, b, out), S_OK);
  EXPECT_DOUBLE_EQ(out, 0.5);
  EXPECT_EQ(f.jaccard_similarity(none, a, b, out), S_OK);
  EXPECT_DOUBLE_EQ(out, 1.0 / 3.0);
  uint32_t id = 0;
  EXPECT_TRUE(f.if_node_dirty(none, id));
}

class FacadeGraph : public ::testing::Test {
 protected:
  algo_graph t;
};

TEST_F(FacadeGraph, EveryGraphHandsOutTheFacade) {
  algo_graph other;
  ASSERT_NE(t.g->get_algorithm_interface(), nullptr);
  EXPECT_EQ(t.g->get_algorithm_interface(), other.g->get_algorithm_interface());
}

// The analytics slots forward to their algorithms: on the path a -> b -> c every slot answers S_OK
// with the path's own result (the algorithms' own tests cover the rules in depth).
TEST_F(FacadeGraph, AnalyticsSlotsForwardToTheAlgorithms) {
  const std::vector<uint32_t> id = t.build(3, {{0, 1}, {1, 2}});
  ASSERT_EQ(id.size(), 3u);
  I& f = t.algo();
  I::score_list<uint32_t> u32s;
  I::score_list<float> floats;
  std::vector<node_score<int64_t>> i64s;
  std::vector<node_score<float>> fvec;
  std::vector<node_score<uint32_t>> uvec;
  tbb::concurrent_vector<uint32_t> nodes;
  int count = 0;
  double out = 0;

  unsigned k = 1;
  EXPECT_EQ(f.k_core(t.g, nodes, k), S_OK);
  EXPECT_EQ(nodes.size(), 3u);
  k = 2;
  EXPECT_EQ(f.k_core(t.g, nodes, k), S_OK);
  EXPECT_TRUE(nodes.empty()) << "the path peels away at k = 2";

  EXPECT_EQ(f.scc(t.g, u32s, count), S_OK);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(f.wcc(t.g, u32s, count), S_OK);
  EXPECT_EQ(count, 1);
  ASSERT_EQ(u32s.size(), 3u);
  for (const auto& r : u32s) EXPECT_EQ(r.score, id[0]);

  EXPECT_EQ(f.BetCentrality(t.g, i64s, SearchBoth, 0xFFFFFFFFu), S_OK);
  ASSERT_EQ(i64s.size(), 3u);
  for (const auto& r : i64s) EXPECT_EQ(r.score, r.id == id[1] ? 1 : 0) << r.id;
  EXPECT_EQ(f.CloCentrality(t.g, floats, false, 0xFFFFFFFFu), S_OK);
  ASSERT_EQ(floats.size(), 3u);
  for (const auto& r : floats) EXPECT_FLOAT_EQ(r.score, r.id == id[1] ? 1.0f : 2.0f / 3.0f) << r.id;

  EXPECT_EQ(f.pagerank(t.g, fvec, 0.85f, 10, 0.0f, 1.0f, "", "", false), S_OK);
  ASSERT_EQ(fvec.size(), 3u);
  EXPECT_FLOAT_EQ(fvec[id[0]].score, 0.15f) << "nothing reaches the path's start";
  EXPECT_EQ(f.pagerank_top_k(t.g, fvec, 0.85f, 10, 0.0f, 1.0f, "", "", false, 1), S_OK);
  ASSERT_EQ(fvec.size(), 1u);
  EXPECT_EQ(fvec[0].id, id[2]);

  EXPECT_EQ(f.lpa_sync(t.g, uvec, 3), S_OK);
  EXPECT_EQ(uvec.size(), 3u);
  EXPECT_EQ(f.lpa(t.g, uvec, 3), S_OK);
  EXPECT_EQ(uvec.size(), 3u);
  EXPECT_EQ(f.init_node_commumity(t.g, out), S_OK);
  EXPECT_EQ(out, 3.0);
}

TEST_F(FacadeGraph, NodeDirtiness) {
  const std::vector<uint32_t> ids = t.build(3, {{0, 1}});
  ASSERT_EQ(t.g->remove_node(ids[1]), S_OK);
  I& f = t.algo();
  uint32_t live = ids[0], removed = ids[1], beyond = static_cast<uint32_t>(t.g->get_node_id_size()) + 5;
  EXPECT_FALSE(f.if_node_dirty(t.g, live));
  EXPECT_TRUE(f.if_node_dirty(t.g, removed));
  EXPECT_TRUE(f.if_node_dirty(t.g, beyond));
}

TEST_F(FacadeGraph, LouvainFillsTheCallersVectorOnlyOnSuccess) {
  t.build(2, {{0, 1}});
  I& f = t.algo();
  I::score_list<uint32_t> result{{9, 9}, {9, 9}, {9, 9}};
  int count = -1;
  EXPECT_EQ(f.louvain(t.g, result, count, "E", "missing", 10, 10, 1), S_INVALID_PARAMETER);
  EXPECT_EQ(result.size(), 3u);
  EXPECT_EQ(count, -1);
  EXPECT_EQ(f.louvain(t.g, result, count, "", "", 10, 10, 1), S_OK);
  ASSERT_EQ(result.size(), 2u);
  EXPECT_EQ(count, 1);
  for (const auto& r : result) EXPECT_EQ(r.score, 1u) << r.id;
}

TEST_F(FacadeGraph, SubgraphLouvainRefusalLeavesNothingBehind) {
  I& f = t.algo();
  std::vector<uint32_t> nodes{3, 1};
  std::vector<edge_id_adj> pairs{{1, 3}, {1, 8}};
  I::score_list<uint32_t> result{{9, 9}};
  std::vector<uint32_t> community_nodes{9};
  std::vector<edge_id_basic> community_edges{{9, 9, 9}};
  int count = -1;
  try {
    // The call throws: there is no status to look at.
    (void)f.louvain_for_subgraph(t.g, nodes, pairs, result, community_nodes, community_edges, count, 5, 5, 1);
    FAIL() << "no exception";
  } catch (const vorn_exception& e) {
    EXPECT_EQ(e.status(), S_INVALID_PARAMETER);
    EXPECT_STREQ(e.what(), "1 or 8 not in node_list");
  }
  EXPECT_TRUE(result.empty());
  EXPECT_TRUE(community_nodes.empty());
  EXPECT_TRUE(community_edges.empty());
  EXPECT_EQ(count, -1);
}

TEST_F(FacadeGraph, NeighbourhoodAppendsNodesAndReplacesEdges) {
  const auto ids = t.build(3, {{0, 1}, {1, 2}});
  tbb::concurrent_vector<uint32_t> nodes{77};
  tbb::concurrent_vector<edge_id> edges{edge_id{9, 9, 9, 9}};
  ASSERT_EQ(t.algo().total_neighbour(t.g, {ids[0]}, 1, 2, SearchOut, "", nodes, edges), S_OK);
  EXPECT_EQ(std::vector<uint32_t>(nodes.begin(), nodes.end()), (std::vector<uint32_t>{77, ids[1], ids[2]}));
  ASSERT_EQ(edges.size(), 2u);
  EXPECT_EQ(edges[0].start_id, ids[0]);
  EXPECT_EQ(+edges[1].end_id, ids[2]);
  EXPECT_EQ(t.algo().total_neighbour(t.g, {ids[0]}, 2, 1, SearchOut, "", nodes, edges), S_INVALID_PARAMETER);
  EXPECT_EQ(nodes.size(), 3u);
  EXPECT_EQ(edges.size(), 2u);
}

TEST_F(FacadeGraph, BothCosineSlotsRunOneBody) {
  const auto ids = t.nodes("A", 5);
  t.edge("E", ids[0], ids[1], {{"w", "2"}});
  t.edge("E", ids[0], ids[2], {{"w", "1"}});
  t.edge("E", ids[1], ids[3], {{"w", "1"}});
  t.edge("E", ids[2], ids[3], {{"w", "3"}});
  t.edge("E", ids[2], ids[4], {{"w", "1"}});
  std::map<uint32_t, double> a, b;
  EXPECT_EQ(t.algo().knn_cosine_single_source(t.g, ids[0], {"E"}, "w", 0, a), S_OK);
  EXPECT_EQ(t.algo().cosine_similarity_neighborhoods_single_source(t.g, ids[0], {"E"}, "w", 0, b), S_OK);
  EXPECT_FALSE(a.empty());
  EXPECT_EQ(a, b);
}

// ---- the query clock ----------------------------------------------------------------------------

template <class Pairs>
std::string by_id(const Pairs& pairs) {
  std::vector<std::pair<uint32_t, double>> v;
  for (const auto& p : pairs) v.emplace_back(p.id, static_cast<double>(p.score));
  std::sort(v.begin(), v.end());
  std::ostringstream out;
  for (const auto& [id, score] : v) out << id << ':' << score << ' ';
  return out.str();
}
template <class Map>
std::string by_key(const Map& m) {
  std::vector<std::pair<uint32_t, uint32_t>> v(m.begin(), m.end());
  std::sort(v.begin(), v.end());
  std::ostringstream out;
  for (const auto& [k, x] : v) out << k << ':' << x << ' ';
  return out.str();
}

// Every analytic that polls the request's clock, on a graph big enough to cross its polls: with
// the deadline already behind the request it answers 23 and leaves its output as it was; with no
// clock armed, or one armed with time to spare, it answers 0 with the same result. Each run writes
// its output as text (a sentinel before the call).
TEST_F(FacadeGraph, AnalyticsAnswerTheQueryClock) {
  t.random_graph(3000, 12000, 5);
  I& f = t.algo();
  using run = std::function<STATUS_ENUM(std::string&)>;
  struct row {
    const char* name;
    run call;
    bool same_result;       // false for a randomised analytic
    const char* untouched;  // the output after a time-out: the sentinel, or what the call clears
  };
  const std::vector<row> rows = {
      {"louvain", [&](std::string& o) {
         I::score_list<uint32_t> r{{9, 9}};
         int c = -1;
         const STATUS_ENUM s = f.louvain(t.g, r, c, "", "", 10, 10, 1);
         o = by_id(r) + std::to_string(c);
         return s;
       }, true, "9:9 -1"},
      {"louvain_for_subgraph", [&](std::string& o) {
         std::vector<uint32_t> nodes;
         std::vector<edge_id_adj> pairs;
         for (uint32_t i = 0; i < 2000; ++i) {
           nodes.push_back(i);
           pairs.push_back({i, (i * 7 + 3) % 2000});
         }
         I::score_list<uint32_t> r{{9, 9}};
         std::vector<uint32_t> cn;
         std::vector<edge_id_basic> ce;
         int c = -1;
         const STATUS_ENUM s = f.louvain_for_subgraph(t.g, nodes, pairs, r, cn, ce, c, 10, 10, 1);
         o = by_id(r) + std::to_string(c);
         return s;
       }, true, "-1"},
      {"k_core", [&](std::string& o) {
         tbb::concurrent_vector<uint32_t> r{9};
         unsigned k = 6;
         const STATUS_ENUM s = f.k_core(t.g, r, k);
         std::vector<uint32_t> v(r.begin(), r.end());
         std::sort(v.begin(), v.end());
         for (uint32_t x : v) o += std::to_string(x) + ' ';
         return s;
       }, true, "9 "},
      {"scc", [&](std::string& o) {
         I::score_list<uint32_t> r{{9, 9}};
         int c = -1;
         const STATUS_ENUM s = f.scc(t.g, r, c);
         o = by_id(r) + std::to_string(c);
         return s;
       }, true, "9:9 -1"},
      {"wcc", [&](std::string& o) {
         I::score_list<uint32_t> r{{9, 9}};
         int c = -1;
         const STATUS_ENUM s = f.wcc(t.g, r, c);
         o = by_id(r) + std::to_string(c);
         return s;
       }, true, "9:9 -1"},
      {"pagerank", [&](std::string& o) {
         std::vector<node_score<float>> r{{9, 9.0f}};
         const STATUS_ENUM s = f.pagerank(t.g, r, 0.85f, 30, 0.0f, 1.0f, "", "", false);
         o = by_id(r);
         return s;
       }, true, "9:9 "},
      {"pagerank_top_k", [&](std::string& o) {
         std::vector<node_score<float>> r{{9, 9.0f}};
         const STATUS_ENUM s = f.pagerank_top_k(t.g, r, 0.85f, 30, 0.0f, 1.0f, "", "", true, 10);
         o = by_id(r);
         return s;
       }, true, "9:9 "},
      {"lpa_sync", [&](std::string& o) {
         std::vector<node_score<uint32_t>> r{{9, 9}};
         const STATUS_ENUM s = f.lpa_sync(t.g, r, 20);
         o = by_id(r);
         return s;
       }, true, "9:9 "},
      {"lpa", [&](std::string& o) {
         std::vector<node_score<uint32_t>> r{{9, 9}};
         const STATUS_ENUM s = f.lpa(t.g, r, 20);
         o = by_id(r);
         return s;
       }, true, "9:9 "},
      {"init_node_commumity", [&](std::string& o) {
         double largest = -1;
         const STATUS_ENUM s = f.init_node_commumity(t.g, largest);
         o = std::to_string(largest);
         return s;
       }, true, "-1.000000"},
      {"greedy_graph_coloring", [&](std::string& o) {
         tbb::concurrent_unordered_map<uint32_t, uint32_t> r;
         const STATUS_ENUM s = f.greedy_graph_coloring(t.g, {"A"}, {}, r);
         o = by_key(r);
         return s;
       }, true, ""},
      {"slpa", [&](std::string& o) {
         std::unordered_map<uint32_t, uint32_t> r;
         int c = -1;
         const STATUS_ENUM s = f.slpa(t.g, {}, {}, 0.1, 20, 0, r, c);
         o = std::to_string(r.size());
         return s;
       }, false, "0"},
      {"triangle_count", [&](std::string& o) {
         int c = -1;
         const STATUS_ENUM s = f.triangle_count(t.g, {}, {}, c);
         o = std::to_string(c);
         return s;
       }, true, "-1"},
      {"local_clustering_coefficient", [&](std::string& o) {
         std::map<uint32_t, double> r{{999999, 9.0}};
         const STATUS_ENUM s = f.local_clustering_coefficient(t.g, {}, {}, 0, r);
         std::ostringstream out;
         for (const auto& [id, c] : r) out << id << ':' << c << ' ';
         o = out.str();
         return s;
       }, true, "999999:9 "},
  };
  for (const row& r : rows) {
    std::string free_run, spare, late;
    ASSERT_EQ(r.call(free_run), S_OK) << r.name;
    {
      armed_clock plenty(600000);
      EXPECT_EQ(r.call(spare), S_OK) << r.name;
    }
    // (Outputs run long: a mismatch shows their starts.)
    if (r.same_result) {
      EXPECT_TRUE(spare == free_run) << r.name << ": " << spare.substr(0, 60) << " / " << free_run.substr(0, 60);
    }
    {
      armed_clock over(-1);
      EXPECT_EQ(r.call(late), S_SERVER_TIMEOUT) << r.name;
    }
    EXPECT_TRUE(late == r.untouched) << r.name << ": " << late.substr(0, 60);
  }
}

// A long PageRank (a million epochs, no tolerance) under a short time-out stops within an epoch
// of it, its output untouched.
TEST_F(FacadeGraph, ALongPageRankStopsSoonAfterTheTimeOut) {
  t.random_graph(3000, 12000, 6);
  I& f = t.algo();
  std::vector<node_score<float>> ranks{{9, 9.0f}};
  armed_clock soon(50);
  const tbb::tick_count t0 = tbb::tick_count::now();
  EXPECT_EQ(f.pagerank(t.g, ranks, 0.85f, 1000000, 0.0f, 1.0f, "", "", false), S_SERVER_TIMEOUT);
  EXPECT_LT((tbb::tick_count::now() - t0).seconds(), 2.0);
  EXPECT_EQ(ranks.size(), 1u);
}

// Reads keep the graph's adjacency view: once a view is built, every analytic and traversal on the
// unchanged graph reads it (a second round of calls builds nothing); a write lets it go, so the next
// call builds exactly one new view, and so does a hand-out of the raw tables (which may be written).
TEST_F(FacadeGraph, CallsOnAnUnchangedGraphKeepTheAdjacencyView) {
  const std::vector<uint32_t> id = t.random_graph(300, 1200, 7);
  memdb::graph_data_interface2& g = *t.g;
  I& f = t.algo();
  const auto builds = [&] { return memdb::v2::adjacency_view_builds(g); };
  struct call {
    const char* name;
    std::function<STATUS_ENUM()> run;
  };
  const std::vector<call> calls = {
      {"k_core", [&] { tbb::concurrent_vector<uint32_t> r; unsigned k = 2; return f.k_core(t.g, r, k); }},
      {"scc", [&] { I::score_list<uint32_t> r; int c = 0; return f.scc(t.g, r, c); }},
      {"wcc", [&] { I::score_list<uint32_t> r; int c = 0; return f.wcc(t.g, r, c); }},
      {"CloCentrality", [&] { I::score_list<float> r; return f.CloCentrality(t.g, r, true, 0xFFFFFFFFu); }},
      {"BetCentrality", [&] { std::vector<node_score<int64_t>> r; return f.BetCentrality(t.g, r, SearchBoth, 0xFFFFFFFFu); }},
      {"pagerank", [&] { std::vector<node_score<float>> r; return f.pagerank(t.g, r, 0.85f, 10, 0.0f, 1.0f, "", "", false); }},
      {"lpa", [&] { std::vector<node_score<uint32_t>> r; return f.lpa(t.g, r, 3); }},
      {"louvain", [&] { I::score_list<uint32_t> r; int c = 0; return f.louvain(t.g, r, c, "", "", 5, 5, 1); }},
      {"total_neighbour", [&] {
         tbb::concurrent_vector<uint32_t> n;
         tbb::concurrent_vector<edge_id> e;
         return f.total_neighbour(t.g, {id[0], id[1]}, 1, 3, SearchBoth, "", n, e);
       }},
      {"single_source_shortest_path_unweighted", [&] {
         std::vector<uint32_t> n;
         std::vector<std::vector<edge_id>> p;
         return f.single_source_shortest_path_unweighted(t.g, id[0], {}, {}, 1, 4, SearchBoth, 0, n, p);
       }},
      {"triangle_count", [&] { int c = 0; return f.triangle_count(t.g, {}, {}, c); }},
      {"slpa", [&] { std::unordered_map<uint32_t, uint32_t> r; int c = 0; return f.slpa(t.g, {}, {}, 0.1, 3, 1, r, c); }},
      {"greedy_graph_coloring", [&] {
         tbb::concurrent_unordered_map<uint32_t, uint32_t> r;
         return f.greedy_graph_coloring(t.g, {"A"}, {}, r);
       }},
      {"jaccard_similarity_between_two_node", [&] { double o = 0; return f.jaccard_similarity_between_two_node(t.g, id[0], id[1], o); }},
      {"query_simple_neighbour", [&] {
         memdb::level_lists l;
         return g.query_simple_neighbour(id[0], 1, 3, SearchBoth, "", l, nullptr);
       }},
      {"query_common_neighbour", [&] {
         memdb::node_list n;
         memdb::edge_list e;
         return g.query_common_neighbour({id[0], id[1]}, 1, 2, SearchBoth, "", n, e);
       }},
      {"query_subgraph", [&] {
         memdb::node_list n;
         memdb::edge_list e;
         return g.query_subgraph_with_node_neighbour({id[0], id[2]}, SearchBoth, 1, e, n);
       }},
      {"query_shortest_path", [&] {
         std::vector<edge_id> p;
         return g.query_shortest_path(id[0], id[5], 6, SearchBoth, names{}, names{}, p);
       }},
  };
  for (const call& c : calls) ASSERT_EQ(c.run(), S_OK) << c.name;
  const uint64_t built = builds();
  EXPECT_GE(built, 1u);
  for (const call& c : calls) {
    EXPECT_EQ(c.run(), S_OK) << c.name;
    EXPECT_EQ(builds(), built) << c.name << " rebuilt the view on an unchanged graph";
  }

  t.edge("E", id[3], id[4]);
  EXPECT_EQ(builds(), built) << "a write builds nothing by itself";
  for (const call& c : calls) EXPECT_EQ(c.run(), S_OK) << c.name;
  EXPECT_EQ(builds(), built + 1) << "the first read after a write builds one view, the others share it";

  (void)g.get_rel_table();
  const auto reads_view = std::find_if(calls.begin(), calls.end(),
                                       [](const call& c) { return std::string(c.name) == "total_neighbour"; });
  ASSERT_EQ(reads_view->run(), S_OK);
  EXPECT_EQ(builds(), built + 2) << "the raw tables were handed out to be written";
}

}  // namespace
}  // namespace vorn::test
