// Combined k-hop neighbourhood of several nodes: windows, directions, conditions, and random graphs
// against serial searches.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>

#include "graph/algorithms/base/graph_access.h"
#include "graph/algorithms/neighbour/v2/total_neighbour.h"
#include "graph/algorithms/path/single_source_shortest_path_unweighted.h"
#include "tests/graph/algorithms/neighbour/v2/query_support.h"
#include "tests/support/algo_graph.h"

namespace vorn::test::total_neighbour_test {
namespace {

using algorithms::neighbour::total_neighbour;
using pairs_t = std::vector<std::pair<uint32_t, uint32_t>>;

struct answer {
  STATUS_ENUM status;
  std::vector<uint32_t> nodes;
  std::vector<edge_id> edges;
};

answer around(algo_graph& t, const std::vector<uint32_t>& starts, int lo, int hi, SearchDirectionType dir,
              const std::string& condition = "") {
  answer a;
  a.edges = {edge_id{9, 9, 9, 9}};
  a.status = total_neighbour(t.g.get()).query(starts, lo, hi, dir, condition, a.nodes, a.edges);
  return a;
}

// One call of a table-driven test: its starts, hop window and direction, and whether it runs with
// the search thresholds lowered.
struct query_case {
  const char* name;
  std::vector<uint32_t> starts;
  int lo, hi;
  SearchDirectionType dir;
  bool lowered = false;
};

pairs_t ends(const std::vector<edge_id>& edges) {
  pairs_t out;
  for (const edge_id& e : edges) out.emplace_back(+e.start_id, +e.end_id);
  return out;
}

// What any right answer holds, whichever same-level parent a node kept: edges ascending without
// repeats, and over those edges alone each start reaches each listed node it reaches in the graph
// (levels[i], from a serial search; 0 or below for the start or an unreached node), at the same
// distance.
void expect_shortest_paths(const std::vector<uint32_t>& starts, const std::vector<std::vector<int32_t>>& levels,
                           SearchDirectionType dir, const std::vector<uint32_t>& nodes,
                           const std::vector<edge_id>& edges, const std::string& what) {
  EXPECT_EQ(std::adjacent_find(edges.begin(), edges.end(), [](const edge_id& a, const edge_id& b) { return !(a < b); }),
            edges.end())
      << "edges not strictly ascending, " << what;
  std::map<uint32_t, std::vector<uint32_t>> steps;
  for (const edge_id& e : edges) {
    const uint32_t a = e.start_id, b = e.end_id;  // copies: the record's fields sit misaligned
    if (dir != SearchIn) steps[a].push_back(b);
    if (dir != SearchOut) steps[b].push_back(a);
  }
  for (size_t i = 0; i < starts.size(); ++i) {
    std::map<uint32_t, int> dist{{starts[i], 0}};
    std::deque<uint32_t> q{starts[i]};
    while (!q.empty()) {
      const uint32_t u = q.front();
      q.pop_front();
      for (const uint32_t w : steps[u]) {
        if (dist.count(w)) continue;
        dist[w] = dist[u] + 1;
        q.push_back(w);
      }
    }
    for (uint32_t u : nodes) {
      const int32_t l = levels[i][u];
      if (l <= 0 || u == starts[i]) continue;
      ASSERT_TRUE(dist.count(u)) << "no path to " << u << ", " << what;
      EXPECT_EQ(dist[u], l) << "not a shortest path to " << u << ", " << what;
    }
  }
}

TEST(TotalNeighbour, Refusals) {
  algo_graph t;
  const auto id = t.build(3, {{0, 1}});
  ASSERT_EQ(t.g->remove_node(id[2]), S_OK);
  struct row {
    const char* name;
    std::vector<uint32_t> starts;
    int lo, hi;
    std::string condition;
  };
  for (const row& r : std::vector<row>{{"min 0", {id[0]}, 0, 2, ""},
                                       {"max 0", {id[0]}, 1, 0, ""},
                                       {"min above max", {id[0]}, 3, 2, ""},
                                       {"condition", {id[0]}, 1, 2, "node::A.k >="},
                                       {"unknown property", {id[0]}, 1, 2, "node::A.nosuch = 1"},
                                       {"start beyond the table", {id[0], 99}, 1, 2, ""},
                                       {"deleted start", {id[2]}, 1, 2, ""}}) {
    const answer a = around(t, r.starts, r.lo, r.hi, SearchOut, r.condition);
    EXPECT_EQ(a.status, S_INVALID_PARAMETER) << r.name;
    EXPECT_TRUE(a.nodes.empty()) << r.name;
    EXPECT_EQ(a.edges.size(), 1u) << r.name << ": untouched";
  }
}

TEST(TotalNeighbour, WindowsAndDirections) {
  algo_graph t;
  // a -> b -> c -> d, a -> b twice, e -> a
  const auto id = t.build(5, {{0, 1}, {0, 1}, {1, 2}, {2, 3}, {4, 0}});
  const uint32_t a = id[0], b = id[1], c = id[2], d = id[3], e = id[4];
  const answer one = around(t, {a}, 1, 1, SearchOut);
  EXPECT_EQ(one.nodes, std::vector<uint32_t>{b});
  EXPECT_EQ(ends(one.edges), (pairs_t{{a, b}})) << "one of the parallel edges";
  // b is one hop away: not listed, but the edges through it are there.
  const answer far = around(t, {a}, 2, 3, SearchOut);
  EXPECT_EQ(far.nodes, (std::vector<uint32_t>{c, d}));
  EXPECT_EQ(ends(far.edges), (pairs_t{{a, b}, {b, c}, {c, d}}));
  const answer in = around(t, {c}, 1, 2, SearchIn);
  EXPECT_EQ(in.nodes, (std::vector<uint32_t>{a, b}));
  EXPECT_EQ(ends(in.edges), (pairs_t{{a, b}, {b, c}}));
  const answer both = around(t, {a}, 1, 1, SearchBoth);
  EXPECT_EQ(both.nodes, (std::vector<uint32_t>{b, e}));
  EXPECT_EQ(ends(both.edges), (pairs_t{{a, b}, {e, a}}));
  const answer none = around(t, {a}, 1, 3, static_cast<SearchDirectionType>(3));
  EXPECT_EQ(none.status, S_OK);
  EXPECT_TRUE(none.nodes.empty());
  EXPECT_TRUE(none.edges.empty());
  const answer empty = around(t, {}, 1, 3, SearchOut);
  EXPECT_EQ(empty.status, S_OK);
  EXPECT_TRUE(empty.nodes.empty());
  EXPECT_TRUE(empty.edges.empty());
}

TEST(TotalNeighbour, StartsReachEachOther) {
  algo_graph t;
  const auto id = t.build(3, {{0, 1}, {0, 2}});
  const answer a = around(t, {id[0], id[1]}, 1, 1, SearchBoth);
  EXPECT_EQ(a.nodes, (std::vector<uint32_t>{id[0], id[1], id[2]}));
  EXPECT_EQ(ends(a.edges), (pairs_t{{id[0], id[1]}, {id[0], id[2]}}));
  // A start listed twice changes nothing.
  const answer twice = around(t, {id[0], id[1], id[0]}, 1, 1, SearchBoth);
  EXPECT_EQ(twice.nodes, a.nodes);
  EXPECT_EQ(ends(twice.edges), ends(a.edges));
  // Alone, a start is not listed.
  EXPECT_EQ(around(t, {id[0]}, 1, 2, SearchBoth).nodes, (std::vector<uint32_t>{id[1], id[2]}));
}

TEST(TotalNeighbour, ConditionsRestrictSteps) {
  algo_graph t;
  const auto id = t.nodes("A", 4);  // k = 0, 1, 2, 3
  t.edge("E", id[0], id[1]);
  t.edge("F", id[0], id[2]);
  t.edge("E", id[2], id[3]);
  t.edge("F", id[1], id[3]);
  // Only E edges: d is reached through... nothing (c only through F).
  EXPECT_EQ(around(t, {id[0]}, 1, 3, SearchOut, "edge.x = E").nodes, std::vector<uint32_t>{id[1]});
  // Only nodes with k >= 2: b is rejected, d is still reached through c.
  const answer k = around(t, {id[0]}, 1, 3, SearchOut, "node::A.k >= 2");
  EXPECT_EQ(k.nodes, (std::vector<uint32_t>{id[2], id[3]}));
  EXPECT_EQ(ends(k.edges), (pairs_t{{id[0], id[2]}, {id[2], id[3]}}));
}

// Random graphs: the listed nodes are those some start reaches within the window, the edges come
// ascending without repeats, and they hold, for every listed node, a shortest path from every start
// that reaches it. Seed 7 and the large graph run with the thresholds lowered: parallel top-down
// levels and bottom-up ones, and the edges of all starts put in order in parallel.
TEST(TotalNeighbour, RandomGraphsAgreeWithSerialSearches) {
  struct graph_case {
    uint32_t seed, n, m;
    bool lowered;
  };
  for (const graph_case c : {graph_case{5, 150, 300, false}, graph_case{6, 150, 300, false},
                             graph_case{7, 150, 300, true}, graph_case{8, 12000, 30000, true}}) {
    std::optional<parallel_everything> lowered;
    if (c.lowered) lowered.emplace();
    algo_graph t;
    std::mt19937 rng(c.seed);
    const uint32_t n = c.n;
    std::vector<uint32_t> ids;
    if (n <= 150) {
      pairs_t pairs;
      for (uint32_t i = 0; i < c.m; ++i) pairs.emplace_back(rng() % n, rng() % n);
      ids = t.build(n, pairs);
    } else {
      ids = t.random_graph(n, c.m, c.seed);
    }
    algorithms::graph_access g(t.g.get());
    const auto view = g.view();
    for (SearchDirectionType dir : {SearchOut, SearchIn, SearchBoth}) {
      const std::vector<uint32_t> starts{ids[rng() % n], ids[rng() % n], ids[rng() % n]};
      const answer got = around(t, starts, 2, 4, dir);
      ASSERT_EQ(got.status, S_OK);
      std::set<uint32_t> want;
      std::vector<std::vector<int32_t>> levels;
      for (uint32_t s : starts) {
        levels.push_back(algorithms::path::shortest_levels_serial(*view, s, {}, {}, 4, dir));
        for (uint32_t u = 0; u < levels.back().size(); ++u)
          if (levels.back()[u] >= 2) want.insert(u);
      }
      EXPECT_EQ(got.nodes, std::vector<uint32_t>(want.begin(), want.end())) << c.seed << " dir " << dir;
      expect_shortest_paths(starts, levels, dir, got.nodes, got.edges,
                            "seed " + std::to_string(c.seed) + " dir " + std::to_string(dir));
    }
  }
}

// One start, the whole reach: the nodes are those the serial search reaches, and the edges are a
// shortest-path tree over them, in edge_id order without repeats: one edge per listed node, joining
// it to a node one level nearer the start, in its stored direction. The large graph runs with the
// thresholds lowered: parallel top-down levels, then bottom-up ones; and once with only the scan
// threshold lowered, so that the bottom-up levels run in parallel but write a small level, or scan
// the last few nodes left, on the calling thread.
TEST(TotalNeighbour, WholeReachOfOneStartIsAnOrderedShortestPathTree) {
  enum thresholds { defaults, lowered, scan_lowered };
  struct graph_case {
    uint32_t seed, n, m;
    thresholds tuning;
  };
  for (const graph_case c : {graph_case{11, 150, 300, defaults}, graph_case{12, 12000, 30000, lowered},
                             graph_case{13, 12000, 30000, scan_lowered}}) {
    std::optional<parallel_everything> everything;
    if (c.tuning == lowered) everything.emplace();
    const uint64_t scan = search_tuning::parallel_scan.load();
    if (c.tuning == scan_lowered) search_tuning::parallel_scan = 256;
    struct restore {
      uint64_t scan;
      ~restore() { search_tuning::parallel_scan = scan; }
    } const restore_scan{scan};
    algo_graph t;
    const auto ids = t.random_graph(c.n, c.m, c.seed);
    algorithms::graph_access g(t.g.get());
    const auto view = g.view();
    for (SearchDirectionType dir : {SearchOut, SearchIn, SearchBoth}) {
      const uint32_t start = ids[c.seed % c.n];
      const answer got = around(t, {start}, 1, static_cast<int>(c.n), dir);
      ASSERT_EQ(got.status, S_OK);
      std::vector<int32_t> level = algorithms::path::shortest_levels_serial(*view, start, {}, {}, c.n, dir);
      level[start] = 0;
      std::vector<uint32_t> want;
      for (uint32_t u = 0; u < level.size(); ++u)
        if (level[u] > 0) want.push_back(u);
      EXPECT_EQ(got.nodes, want) << c.n << " dir " << dir;
      ASSERT_EQ(got.edges.size(), want.size()) << c.n << " dir " << dir;
      EXPECT_EQ(std::adjacent_find(got.edges.begin(), got.edges.end(),
                                   [](const edge_id& a, const edge_id& b) { return !(a < b); }),
                got.edges.end())
          << "edges not strictly ascending, " << c.n << " dir " << dir;
      std::vector<int> parents(level.size(), 0);
      for (const edge_id& e : got.edges) {
        const uint32_t s = e.start_id, d = e.end_id;
        ASSERT_TRUE(s < level.size() && d < level.size());
        // The deeper end is the child; out steps keep {parent, child}, in steps {child, parent}.
        const bool down = level[d] == level[s] + 1, up = level[s] == level[d] + 1;
        EXPECT_TRUE(dir == SearchOut ? down : dir == SearchIn ? up : down || up)
            << s << "->" << d << " levels " << level[s] << ", " << level[d] << " dir " << dir;
        ++parents[down ? d : s];
      }
      for (uint32_t u : want) EXPECT_EQ(parents[u], 1) << "node " << u << " dir " << dir;
    }
  }
}

// One start node's edges in a few ascending stretches: a hub h reached over its edge h -> s from s
// (whose id lies amid the others), then its 200 out-edges to the other nodes, added in `batches`
// interleaved batches of ascending ends. The edges out of h come as the stretch of h's own edge and
// then those of h's row (a level walked top-down) or one ascending stretch (a level built
// bottom-up): merged, or sorted when there are many. The reach is a tree with one answer: every
// edge, ascending by its end. Every way of building levels, on 1, 2 and 4 workers.
TEST(TotalNeighbour, OneStartsEdgesInAFewAscendingStretchesComeInOrder) {
  for (const uint32_t batches : {1u, 2u, 3u, 20u}) {
    algo_graph t;
    const ids_t id = t.nodes("A", 202);
    const uint32_t s = id[100], h = id[201];
    pairs_t e{{201, 100}};
    for (uint32_t b = 0; b < batches; ++b)
      for (uint32_t k = 0; k < 201; ++k)
        if (k != 100 && k % batches == b) e.emplace_back(201, k);
    add_edges(t, id, e);
    std::vector<uint32_t> want_nodes;
    for (uint32_t k = 0; k < 202; ++k)
      if (k != 100) want_nodes.push_back(id[k]);
    std::sort(want_nodes.begin(), want_nodes.end());
    pairs_t want_edges;
    for (uint32_t k = 0; k < 201; ++k) want_edges.emplace_back(h, id[k]);
    std::sort(want_edges.begin(), want_edges.end());
    for (const search_thresholds& th : every_threshold()) {
      const thresholds_scope scope(th);
      for (const int workers : {1, 2, 4}) {
        const std::string what = std::to_string(batches) + " batches, " + th.name + ", " + std::to_string(workers) + " workers";
        const answer a = on_workers(workers, [&] { return around(t, {s}, 1, 5, SearchBoth); });
        ASSERT_EQ(a.status, S_OK) << what;
        EXPECT_EQ(a.nodes, want_nodes) << what;
        EXPECT_EQ(ends(a.edges), want_edges) << what;
      }
    }
  }
}

// Every shape, every way of building levels, on 1, 2 and 4 workers, against hop counts taken over
// the stored edges: the listed nodes are those some start reaches within the window; the edges are
// stored edges, ascending without repeats, and hold a shortest path from each start to each listed
// node it reaches; one start's whole reach is a tree of one edge per node, each joining a node to
// one a hop nearer the start, in its stored direction. Directions 0, 1, 2 and two that walk
// nothing. The concurrent containers come in holding more than the answer, or less.
TEST(TotalNeighbour, ShapesAgreeWithAPlainSearchOnAnyWorkers) {
  for (const graph_shape& shape : graph_shapes()) {
    algo_graph t;
    const shaped_graph sg = shape.build(t);
    const stored_edge_set stored = stored_edges(t);
    const int whole = static_cast<int>(sg.id.size()) + 5;  // past any diameter
    struct call {
      ids_t starts;
      int lo, hi;
    };
    const std::vector<call> calls = {{{sg.starts[0]}, 1, whole}, {sg.starts, 2, 4}, {{sg.starts.back()}, 3, whole}};
    for (const int dir : {0, 1, 2, 3, -1}) {
      for (const call& c : calls) {
        std::vector<std::vector<int32_t>> hops;
        std::set<uint32_t> want;
        for (uint32_t s : c.starts) {
          hops.push_back(plain_hops(t, s, dir, c.hi));
          for (uint32_t u = 0; u < hops.back().size(); ++u)
            if (hops.back()[u] >= c.lo) want.insert(u);
        }
        for (const search_thresholds& th : every_threshold()) {
          const thresholds_scope scope(th);
          for (const int workers : {1, 2, 4}) {
            const std::string what = std::string(shape.name) + ", dir " + std::to_string(dir) + ", " +
                                     std::to_string(c.starts.size()) + " starts, hops " + std::to_string(c.lo) +
                                     ".., " + th.name + ", " + std::to_string(workers) + " workers";
            tbb::concurrent_vector<uint32_t> nodes(workers == 2 ? 3000 : 1, 7);
            tbb::concurrent_vector<edge_id> edges(workers == 2 ? 5000 : 1, edge_id{9, 9, 9, 9});
            const size_t held = nodes.size();
            ASSERT_EQ(on_workers(workers,
                                 [&] {
                                   return total_neighbour(t.g.get()).query(c.starts, c.lo, c.hi,
                                                                           static_cast<SearchDirectionType>(dir), "",
                                                                           nodes, edges);
                                 }),
                      S_OK)
                << what;
            ASSERT_EQ(nodes.size(), held + want.size()) << what;
            EXPECT_TRUE(std::equal(nodes.begin() + held, nodes.end(), want.begin())) << what;
            const std::vector<edge_id> got(edges.begin(), edges.end());
            ASSERT_EQ(std::adjacent_find(got.begin(), got.end(),
                                         [](const edge_id& a, const edge_id& b) { return !(a < b); }),
                      got.end())
                << "edges not strictly ascending, " << what;
            for (const edge_id& e : got) {
              ASSERT_TRUE(stored.count(stored_key(e))) << "not a stored edge, " << what;
            }
            // Distances from each start over the answer's edges alone.
            for (size_t i = 0; i < c.starts.size(); ++i) {
              const std::vector<int32_t> dist = hops_over(got, hops[0].size(), c.starts[i], dir, INT32_MAX);
              for (uint32_t u : want)
                if (hops[i][u] > 0) {
                  ASSERT_EQ(dist[u], hops[i][u]) << "node " << u << ", start " << i << ", " << what;
                }
            }
            if (c.starts.size() == 1 && c.lo == 1) {
              EXPECT_EQ(got.size(), want.size()) << "not a tree, " << what;
            }
            if (want.empty()) {
              EXPECT_TRUE(got.empty()) << what;
            }
          }
        }
      }
    }
  }
}

// The interface's concurrent containers are written in place: the plain vectors' nodes appended
// after what they held, and edges replaced by a right answer (ascending, shortest paths from every
// start). The graph is large enough for the
// containers to grow by blocks from several threads, and a hub's 20,000 out-edges, stored in
// shuffled order with a few parallel edges among them, make one start's run of edges long and out
// of order. Several starts walk their paths and drop repeated edges; with the thresholds lowered
// every pass runs in parallel.
TEST(TotalNeighbour, InterfaceContainersHoldThePlainVectorsAnswer) {
  constexpr uint32_t n = 80000, spokes = 20000;
  algo_graph t;
  const ids_t id = t.nodes("A", n);
  std::mt19937 rng(41);
  std::vector<uint32_t> order(spokes);
  for (uint32_t k = 0; k < spokes; ++k) order[k] = 1 + k;
  std::shuffle(order.begin(), order.end(), rng);
  std::vector<uint32_t> from, to;
  for (uint32_t k = 0; k < spokes; ++k) {
    from.push_back(id[0]);
    to.push_back(id[order[k]]);
    if (k % 1000 == 0) {  // a parallel edge: the same ends under another rel id
      from.push_back(id[0]);
      to.push_back(id[order[k]]);
    }
  }
  for (uint32_t k = 0; k < 3 * n; ++k) {
    from.push_back(id[1 + rng() % (n - 1)]);
    to.push_back(id[1 + rng() % (n - 1)]);
  }
  long long count = 0;
  std::vector<edge_id> added;
  ASSERT_EQ(t.g->add_edge("E", from, to, memdb::graph_data_interface2::prop_rows(from.size()), count, added), S_OK);
  algorithms::graph_access g(t.g.get());
  const auto view = g.view();

  for (const query_case& c : {query_case{"whole reach out", {id[0]}, 1, static_cast<int>(n), SearchOut, false},
                              query_case{"whole reach both, lowered", {id[0]}, 1, static_cast<int>(n), SearchBoth, true},
                              query_case{"three starts", {id[0], id[5], id[77]}, 1, 3, SearchBoth, false},
                              query_case{"three starts, window, lowered", {id[0], id[5], id[77]}, 2, 4, SearchOut, true}}) {
    std::optional<parallel_everything> lowered;
    if (c.lowered) lowered.emplace();
    answer want = around(t, c.starts, c.lo, c.hi, c.dir);
    ASSERT_EQ(want.status, S_OK) << c.name;
    ASSERT_GT(want.edges.size(), size_t{2} << 15) << c.name;
    std::vector<std::vector<int32_t>> levels;
    for (uint32_t s : c.starts)
      levels.push_back(algorithms::path::shortest_levels_serial(*view, s, {}, {}, c.hi, c.dir));
    expect_shortest_paths(c.starts, levels, c.dir, want.nodes, want.edges, std::string("plain, ") + c.name);
    tbb::concurrent_vector<uint32_t> nodes{7, 3};
    tbb::concurrent_vector<edge_id> edges{edge_id{9, 9, 9, 9}};
    ASSERT_EQ(total_neighbour(t.g.get()).query(c.starts, c.lo, c.hi, c.dir, "", nodes, edges), S_OK) << c.name;
    const std::vector<uint32_t> listed = want.nodes;
    want.nodes.insert(want.nodes.begin(), {7, 3});
    EXPECT_EQ(std::vector<uint32_t>(nodes.begin(), nodes.end()), want.nodes) << c.name;
    // A node that workers reach in one pass from several parents may keep any of them, so two
    // calls may differ in their edges; each must be a right answer. One start's whole reach has one
    // edge per reached node whichever parents were kept.
    const std::vector<edge_id> got(edges.begin(), edges.end());
    expect_shortest_paths(c.starts, levels, c.dir, listed, got, c.name);
    if (c.starts.size() == 1) {
      EXPECT_EQ(got.size(), want.edges.size()) << c.name;
    }
  }
}

// One start's run of edges as long as a range of the ordering holds with 16-bit counts, and one
// edge longer: a hub's out-edges to every other node, stored in shuffled order, so that the whole
// reach is the hub's edges alone, ascending by their ends, in one range of start ids.
TEST(TotalNeighbour, HubRunsAtTheEdgeOfSixteenBitCountsComeInOrder) {
  for (const uint32_t spokes : {65535u, 65536u}) {
    algo_graph t;
    const ids_t id = t.nodes("A", spokes + 1);
    std::vector<uint32_t> order(spokes);
    for (uint32_t k = 0; k < spokes; ++k) order[k] = 1 + k;
    std::shuffle(order.begin(), order.end(), std::mt19937(spokes));
    pairs_t e;
    for (const uint32_t k : order) e.emplace_back(0, k);
    add_edges(t, id, e);
    std::vector<uint32_t> want_nodes(id.begin() + 1, id.end());
    std::sort(want_nodes.begin(), want_nodes.end());
    pairs_t want_edges;
    for (const uint32_t u : want_nodes) want_edges.emplace_back(id[0], u);
    for (const SearchDirectionType dir : {SearchOut, SearchBoth}) {
      const std::string what = std::to_string(spokes) + " spokes, dir " + std::to_string(dir);
      const answer a = around(t, {id[0]}, 1, 3, dir);
      ASSERT_EQ(a.status, S_OK) << what;
      EXPECT_EQ(a.nodes, want_nodes) << what;
      EXPECT_EQ(ends(a.edges), want_edges) << what;
    }
  }
}

// Containers passed again keep their storage, yet hold nothing but the new answer: a large answer,
// then a smaller one (the containers shrink), the same again (same size), then larger ones (they
// grow), in the plain vectors and the concurrent ones. On the small graph every pass is serial and
// the answer exact; with the thresholds lowered the edges go through the parallel ordering, where
// one start's whole reach has one edge per node whichever same-level parents were kept.
TEST(TotalNeighbour, ContainersPassedAgainHoldOnlyTheNewAnswer) {
  algo_graph t;
  const auto ids = t.random_graph(600, 1500, 23);
  algorithms::graph_access g(t.g.get());
  const auto view = g.view();
  const query_case steps[] = {{"whole reach", {ids[0]}, 1, 600, SearchBoth},
                        {"two hops out", {ids[0]}, 1, 2, SearchOut},
                        {"two hops out again", {ids[0]}, 1, 2, SearchOut},
                        {"three starts", {ids[0], ids[1], ids[2]}, 1, 4, SearchBoth},
                        {"whole reach in", {ids[3]}, 1, 600, SearchIn},
                        {"whole reach", {ids[0]}, 1, 600, SearchBoth}};
  for (const bool lowered : {false, true}) {
    std::optional<parallel_everything> all;
    if (lowered) all.emplace();
    tbb::concurrent_vector<uint32_t> nodes;
    tbb::concurrent_vector<edge_id> edges;
    std::vector<uint32_t> plain_nodes;
    std::vector<edge_id> plain_edges;
    for (const query_case& c : steps) {
      if (lowered && c.starts.size() > 1) continue;
      const std::string what = std::string(c.name) + (lowered ? ", lowered" : "");
      const answer fresh = around(t, c.starts, c.lo, c.hi, c.dir);
      ASSERT_EQ(fresh.status, S_OK) << what;
      nodes.clear();
      plain_nodes.clear();
      ASSERT_EQ(total_neighbour(t.g.get()).query(c.starts, c.lo, c.hi, c.dir, "", nodes, edges), S_OK) << what;
      ASSERT_EQ(total_neighbour(t.g.get()).query(c.starts, c.lo, c.hi, c.dir, "", plain_nodes, plain_edges), S_OK)
          << what;
      EXPECT_EQ(std::vector<uint32_t>(nodes.begin(), nodes.end()), fresh.nodes) << what;
      EXPECT_EQ(plain_nodes, fresh.nodes) << what;
      const std::vector<edge_id> got(edges.begin(), edges.end());
      if (!lowered) {
        EXPECT_EQ(got, fresh.edges) << what;
        EXPECT_EQ(plain_edges, fresh.edges) << what;
        continue;
      }
      ASSERT_EQ(got.size(), fresh.nodes.size()) << what;
      ASSERT_EQ(plain_edges.size(), fresh.nodes.size()) << what;
      const std::vector<std::vector<int32_t>> levels{
          algorithms::path::shortest_levels_serial(*view, c.starts[0], {}, {}, c.hi, c.dir)};
      expect_shortest_paths(c.starts, levels, c.dir, fresh.nodes, got, what);
      expect_shortest_paths(c.starts, levels, c.dir, fresh.nodes, plain_edges, what + ", plain");
    }
  }
}

}  // namespace
}  // namespace vorn::test::total_neighbour_test
