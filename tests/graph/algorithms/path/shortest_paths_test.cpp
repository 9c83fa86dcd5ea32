// Unweighted single-source shortest paths: hop windows, directions and stored edge directions,
// type restrictions, limits, and random graphs against a serial breadth-first search.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <tuple>

#include "graph/algorithms/path/single_source_shortest_path_unweighted.h"
#include "graph/inmem-db/src/v2/kernels/level_search.h"
#include "tests/graph/algorithms/neighbour/v2/query_support.h"
#include "tests/support/algo_graph.h"

namespace vorn::test::shortest_paths_test {
namespace {

using algorithms::path::single_source_shortest_path_unweighted;
using path_t = std::vector<edge_id>;

struct answer {
  STATUS_ENUM status;
  std::vector<uint32_t> nodes;
  std::vector<path_t> paths;
};

answer sssp(algo_graph& t, uint32_t source, int min_hops, int max_hops, SearchDirectionType dir,
            int64_t limit = 0, const names& node_types = {}, const names& edge_types = {}) {
  answer a;
  a.nodes = {42};
  a.paths = {{edge_id{1, 2, 3, 4}}};
  a.status = single_source_shortest_path_unweighted(t.g.get())
                 .query(source, node_types, edge_types, min_hops, max_hops, dir, limit, a.nodes, a.paths);
  return a;
}

// Ends of a path as (start, end) pairs, for readable expectations.
std::vector<std::pair<uint32_t, uint32_t>> ends(const path_t& p) {
  std::vector<std::pair<uint32_t, uint32_t>> out;
  for (const edge_id& e : p) out.emplace_back(+e.start_id, +e.end_id);
  return out;
}

TEST(ShortestPaths, RefusedWindowsAndSources) {
  algo_graph t;
  t.build(3, {{0, 1}});
  for (const auto& [lo, hi] : std::vector<std::pair<int, int>>{{0, 2}, {2, 1}, {-1, 3}, {1, 0}}) {
    const answer a = sssp(t, 0, lo, hi, SearchOut);
    EXPECT_EQ(a.status, S_INVALID_PARAMETER) << lo << ".." << hi;
    EXPECT_TRUE(a.nodes.empty());
    EXPECT_TRUE(a.paths.empty());
  }
  EXPECT_EQ(sssp(t, 3, 1, 1, SearchOut).status, S_INVALID_PARAMETER);
  EXPECT_EQ(sssp(t, 0, 1, 1, SearchOut, 0, {"nosuchtype"}).status, S_INVALID_PARAMETER);
  EXPECT_EQ(sssp(t, 0, 1, 1, SearchOut, 0, {}, {"nosuchtype"}).status, S_INVALID_PARAMETER);
  const answer odd = sssp(t, 0, 1, 2, static_cast<SearchDirectionType>(3));
  EXPECT_EQ(odd.status, S_OK);
  EXPECT_TRUE(odd.paths.empty());
}

TEST(ShortestPaths, DirectionsKeepStoredEdgeDirections) {
  algo_graph t;
  const auto id = t.build(3, {{0, 1}, {1, 2}, {1, 1}});  // a -> b -> c, and a self-loop on b
  const uint32_t a = id[0], b = id[1], c = id[2];
  const answer out = sssp(t, a, 2, 2, SearchOut);
  ASSERT_EQ(out.paths.size(), 1u);
  EXPECT_EQ(ends(out.paths[0]), (std::vector<std::pair<uint32_t, uint32_t>>{{a, b}, {b, c}}));
  const answer in = sssp(t, c, 2, 2, SearchIn);
  ASSERT_EQ(in.paths.size(), 1u);
  EXPECT_EQ(ends(in.paths[0]), (std::vector<std::pair<uint32_t, uint32_t>>{{b, c}, {a, b}}));
  const answer both = sssp(t, b, 1, 1, SearchBoth);
  ASSERT_EQ(both.paths.size(), 2u);
  EXPECT_EQ(ends(both.paths[0]), (std::vector<std::pair<uint32_t, uint32_t>>{{a, b}}));
  EXPECT_EQ(ends(both.paths[1]), (std::vector<std::pair<uint32_t, uint32_t>>{{b, c}}));
  EXPECT_TRUE(out.nodes.empty());
}

// The source is reached before level 1: a cycle back to it never gives it a path.
TEST(ShortestPaths, TheSourceIsNeverATarget) {
  algo_graph t;
  const auto id = t.build(3, {{0, 1}, {1, 2}, {2, 0}});
  const answer a = sssp(t, id[0], 1, 5, SearchOut);
  ASSERT_EQ(a.paths.size(), 2u);
  for (const path_t& p : a.paths) EXPECT_NE(+p.back().end_id, id[0]);
}

TEST(ShortestPaths, TypesAndLimits) {
  algo_graph t;
  const auto a = t.nodes("A", 3);
  const auto b = t.nodes("B", 1);
  // a0 -> b0 -> a2 (short way through a B node), a0 -> a1 -F-> a2 (through an F edge).
  t.edge("E", a[0], b[0]);
  t.edge("E", b[0], a[2]);
  t.edge("E", a[0], a[1]);
  t.edge("F", a[1], a[2]);
  EXPECT_EQ(sssp(t, a[0], 1, 3, SearchOut).paths.size(), 3u);
  // Only A nodes: a2 is reached through a1 and the F edge.
  const answer only_a = sssp(t, a[0], 2, 2, SearchOut, 0, {"A"});
  ASSERT_EQ(only_a.paths.size(), 1u);
  EXPECT_EQ(ends(only_a.paths[0]), (std::vector<std::pair<uint32_t, uint32_t>>{{a[0], a[1]}, {a[1], a[2]}}));
  entity_schema_s f;
  ASSERT_EQ(t.g->get_edge_schema("F", f, true), S_OK);
  EXPECT_EQ(only_a.paths[0][1].type, f.type_i);
  // Only A nodes and E edges: a2 is out of reach.
  EXPECT_TRUE(sssp(t, a[0], 2, 3, SearchOut, 0, {"A"}, {"E"}).paths.empty());
  // limit 1: one path whatever the level reached.
  EXPECT_EQ(sssp(t, a[0], 1, 3, SearchOut, 1).paths.size(), 1u);
  EXPECT_EQ(sssp(t, a[0], 1, 3, SearchOut, -1).paths.size(), 3u);
}

// The search thresholds lowered for one scope, so that a small graph takes the parallel top-down
// levels and the bottom-up ones.
struct every_level_switches {
  using tuning = graph::memdb::v2::kernels::search_tuning;
  uint64_t work = tuning::parallel_work.exchange(1), scan = tuning::parallel_scan.exchange(1);
  ~every_level_switches() {
    tuning::parallel_work = work;
    tuning::parallel_scan = scan;
  }
};

// Random graphs: every path is a chain of stored edges from the source, of the node's BFS level,
// and the paths come ascending by their last node; a limit keeps the first of them. With the
// thresholds lowered too, where the large levels are built bottom-up; the large graph spans several
// blocks of node ids.
TEST(ShortestPaths, RandomGraphsAgreeWithSerialSearch) {
  struct graph_case {
    uint32_t seed, n, m;
    bool lowered;
  };
  for (const graph_case c : {graph_case{3, 200, 500, false}, graph_case{4, 200, 500, false},
                             graph_case{5, 200, 500, true}, graph_case{6, 10000, 25000, true}}) {
    std::optional<every_level_switches> lowered;
    if (c.lowered) lowered.emplace();
    algo_graph t;
    std::mt19937 rng(c.seed);
    const uint32_t n = c.n;
    std::vector<uint32_t> ids;
    if (n <= 200) {
      std::vector<std::pair<uint32_t, uint32_t>> edges;
      for (uint32_t i = 0; i < c.m; ++i) edges.emplace_back(rng() % n, rng() % n);
      ids = t.build(n, edges);
    } else {
      ids = t.random_graph(n, c.m, c.seed);
    }
    std::set<std::tuple<uint32_t, uint32_t, uint16_t>> stored;
    std::vector<edge_id> all;
    ASSERT_EQ(t.g->get_all_edge_id(all), S_OK);
    for (const edge_id& e : all) stored.insert({+e.start_id, +e.end_id, +e.rel_id});

    algorithms::graph_access g(t.g.get());
    const auto view = g.view();
    for (SearchDirectionType dir : {SearchOut, SearchIn, SearchBoth}) {
      const uint32_t source = ids[rng() % n];
      const std::vector<int32_t> level =
          algorithms::path::shortest_levels_serial(*view, source, {}, {}, 6, dir);
      const answer a = sssp(t, source, 2, 6, dir);
      ASSERT_EQ(a.status, S_OK);
      size_t want = 0;
      for (int32_t l : level) want += l >= 2;
      EXPECT_EQ(a.paths.size(), want) << c.seed << " dir " << dir;
      // The node a path ends at, each edge checked on the way.
      const auto end_of = [&](const path_t& p) {
        uint32_t at = source;
        for (const edge_id& e : p) {
          EXPECT_TRUE(stored.count({+e.start_id, +e.end_id, +e.rel_id})) << "not a stored edge";
          const bool forward = e.start_id == at && dir != SearchIn;
          const bool backward = e.end_id == at && dir != SearchOut;
          if (!forward && !backward) return UINT32_MAX;
          at = forward ? e.end_id : e.start_id;
        }
        return at;
      };
      std::vector<uint32_t> last;
      for (const path_t& p : a.paths) {
        const uint32_t at = end_of(p);
        ASSERT_NE(at, UINT32_MAX) << "broken chain";
        EXPECT_EQ(static_cast<int32_t>(p.size()), level[at]) << "not a shortest path";
        last.push_back(at);
      }
      EXPECT_TRUE(std::is_sorted(last.begin(), last.end()) &&
                  std::adjacent_find(last.begin(), last.end()) == last.end())
          << "paths not ascending by their last node, " << c.seed << " dir " << dir;
      // A limit: the search stops after the level that brings it to the limit, and the paths are
      // those to the first nodes (by id) of the levels it searched.
      const size_t cut = want / 3 + 1;
      const answer few = sssp(t, source, 2, 6, dir, static_cast<int64_t>(cut));
      ASSERT_EQ(few.status, S_OK);
      ASSERT_EQ(few.paths.size(), std::min(cut, want)) << c.seed << " dir " << dir;
      size_t deepest = 0;
      for (const path_t& p : few.paths) deepest = std::max(deepest, p.size());
      std::vector<uint32_t> first;
      for (uint32_t u : last)
        if (level[u] <= static_cast<int32_t>(deepest) && first.size() < few.paths.size()) first.push_back(u);
      ASSERT_EQ(first.size(), few.paths.size());
      for (size_t i = 0; i < few.paths.size(); ++i) {
        EXPECT_EQ(end_of(few.paths[i]), first[i]) << "limited path " << i << ", " << c.seed << " dir " << dir;
        EXPECT_EQ(static_cast<int32_t>(few.paths[i].size()), level[first[i]]);
      }
    }
  }
}

// The whole reach of a graph of three blocks of 4,096 node ids whose small levels come in no order
// of those blocks: the source reaches b (id 5) and a (id 9,000); b's 800 children lie in the last
// block and a's in the first, so that level 2, built from the frontier b, a, lists the last block's
// nodes before the first's. Every node has one parent, so the answer is exact: a path per node in
// id order, [source -> parent, parent -> node], whatever the thresholds and workers.
TEST(ShortestPaths, WholeReachOverSeveralBlocksComesInIdOrder) {
  algo_graph t;
  const ids_t id = t.nodes("A", 10000);
  const uint32_t source = id[9999], b = id[5], a = id[9000];
  std::vector<uint32_t> from, to;
  const auto link = [&](uint32_t x, uint32_t y) {
    from.push_back(x);
    to.push_back(y);
  };
  link(source, b);
  link(source, a);
  std::map<uint32_t, uint32_t> parent{{b, source}, {a, source}};
  for (uint32_t k = 0; k < 800; ++k) {
    link(b, id[9100 + k]);
    parent[id[9100 + k]] = b;
    link(a, id[100 + k]);
    parent[id[100 + k]] = a;
  }
  long long count = 0;
  std::vector<edge_id> added;
  ASSERT_EQ(t.g->add_edge("E", from, to, memdb::graph_data_interface2::prop_rows(from.size()), count, added), S_OK);
  for (const search_thresholds& th : every_threshold()) {
    const thresholds_scope scope(th);
    for (const int workers : {1, 4}) {
      const std::string what = std::string(th.name) + ", " + std::to_string(workers) + " workers";
      const answer got = on_workers(workers, [&] { return sssp(t, source, 1, 10, SearchOut); });
      ASSERT_EQ(got.status, S_OK) << what;
      ASSERT_EQ(got.paths.size(), parent.size()) << what;
      size_t i = 0;
      for (const auto& [node, up] : parent) {
        std::vector<std::pair<uint32_t, uint32_t>> want{{up, node}};
        if (up != source) want.insert(want.begin(), {source, up});
        ASSERT_EQ(ends(got.paths[i]), want) << "path " << i << ", " << what;
        ++i;
      }
    }
  }
}

// Every shape, every way of building levels, on 1, 2 and 4 workers, against hop counts taken over
// the stored edges: one path per node in the hop window, ascending by its last node, a chain of
// stored edges from the source as long as the node's hop count. The whole reach, a window, and a
// limit (the paths to the first nodes by id of the levels searched). Directions 0, 1, 2 and two
// that walk nothing.
TEST(ShortestPaths, ShapesAgreeWithAPlainSearchOnAnyWorkers) {
  for (const graph_shape& shape : graph_shapes()) {
    algo_graph t;
    const shaped_graph sg = shape.build(t);
    const stored_edge_set stored = stored_edges(t);
    struct call {
      uint32_t source;
      int lo, hi;
      int64_t limit;
    };
    const int whole = static_cast<int>(sg.id.size()) + 5;  // past any diameter
    const std::vector<call> calls = {{sg.starts[0], 1, whole, 0}, {sg.starts.back(), 2, 5, 0}, {sg.starts[0], 2, whole, 40}};
    for (const int dir : {0, 1, 2, 3, -1}) {
      for (const call& c : calls) {
        const std::vector<int32_t> hops = plain_hops(t, c.source, dir, c.hi);
        std::vector<uint32_t> want;  // the window's nodes, ascending
        for (uint32_t u = 0; u < hops.size(); ++u)
          if (hops[u] >= c.lo) want.push_back(u);
        if (c.limit > 0) {
          // The search stops after the level that brings it to the limit: the paths go to the first
          // nodes by id of the levels up to that one.
          int32_t deepest = c.lo;
          for (size_t found = 0; deepest <= c.hi; ++deepest) {
            for (uint32_t u : want) found += hops[u] == deepest;
            if (found >= static_cast<size_t>(c.limit)) break;
          }
          std::vector<uint32_t> first;
          for (uint32_t u : want)
            if (hops[u] <= deepest && first.size() < static_cast<size_t>(c.limit)) first.push_back(u);
          want = first;
        }
        for (const search_thresholds& th : every_threshold()) {
          const thresholds_scope scope(th);
          for (const int workers : {1, 2, 4}) {
            const std::string what = std::string(shape.name) + ", dir " + std::to_string(dir) + ", hops " +
                                     std::to_string(c.lo) + ".., limit " + std::to_string(c.limit) + ", " + th.name +
                                     ", " + std::to_string(workers) + " workers";
            const answer a = on_workers(
                workers, [&] { return sssp(t, c.source, c.lo, c.hi, static_cast<SearchDirectionType>(dir), c.limit); });
            ASSERT_EQ(a.status, S_OK) << what;
            EXPECT_TRUE(a.nodes.empty()) << what;
            ASSERT_EQ(a.paths.size(), want.size()) << what;
            for (size_t i = 0; i < want.size(); ++i) {
              const path_t& p = a.paths[i];
              ASSERT_EQ(static_cast<int32_t>(p.size()), hops[want[i]]) << "path " << i << ", " << what;
              uint32_t at = c.source;
              for (const edge_id& e : p) {
                ASSERT_TRUE(stored.count(stored_key(e))) << "not a stored edge, " << what;
                if ((dir == 1 || dir == 2) && e.start_id == at) at = e.end_id;
                else if ((dir == 0 || dir == 2) && e.end_id == at) at = e.start_id;
                else FAIL() << "broken chain in path " << i << ", " << what;
              }
              ASSERT_EQ(at, want[i]) << "path " << i << ", " << what;
            }
          }
        }
      }
    }
  }
}

// Node and edge types restricted, on a graph large enough for bottom-up levels (where the types are
// read from the reached node's row), under every way of building levels, on 1, 2 and 4 workers: as
// many paths as the serial search finds nodes in the window, each as long as the node's level, and
// every edge of an allowed type and every node on it of an allowed type.
TEST(ShortestPaths, TypeRestrictionsAgreeWithTheSerialSearchOnAnyWorkers) {
  algo_graph t;
  ids_t id = t.nodes("A", 1500);
  const ids_t b = t.nodes("B", 300);
  id.insert(id.end(), b.begin(), b.end());
  std::mt19937 rng(61);
  for (const char* type : {"E", "F"}) {
    std::vector<uint32_t> from, to;
    for (uint32_t k = 0; k < (type[0] == 'E' ? 6000u : 1500u); ++k) {
      from.push_back(id[rng() % id.size()]);
      to.push_back(id[rng() % id.size()]);
    }
    long long count = 0;
    std::vector<edge_id> added;
    ASSERT_EQ(t.g->add_edge(type, from, to, memdb::graph_data_interface2::prop_rows(from.size()), count, added), S_OK);
  }
  algorithms::graph_access g(t.g.get());
  const auto view = g.view();
  struct rule {
    names nodes, edges;
  };
  for (const rule& r : {rule{{}, {"E"}}, rule{{"A"}, {}}, rule{{"A"}, {"F", "E"}}, rule{{"B", "A"}, {"F"}}}) {
    algorithms::type_filter nodes, edges;
    ASSERT_EQ(g.node_filter(r.nodes, nodes), S_OK);
    ASSERT_EQ(g.edge_filter(r.edges, edges), S_OK);
    for (const SearchDirectionType dir : {SearchOut, SearchIn, SearchBoth}) {
      const uint32_t source = id[rng() % 1500];
      const std::vector<int32_t> level = algorithms::path::shortest_levels_serial(*view, source, nodes, edges, 1800, dir);
      std::vector<uint32_t> want;
      for (uint32_t u = 0; u < level.size(); ++u)
        if (level[u] >= 2) want.push_back(u);
      for (const search_thresholds& th : every_threshold()) {
        const thresholds_scope scope(th);
        for (const int workers : {1, 2, 4}) {
          std::string what = "dir " + std::to_string(dir) + ", " + th.name + ", " + std::to_string(workers) +
                             " workers, nodes";
          for (const std::string& name : r.nodes) what += " " + name;
          what += ", edges";
          for (const std::string& name : r.edges) what += " " + name;
          const answer a = on_workers(workers, [&] { return sssp(t, source, 2, 1800, dir, 0, r.nodes, r.edges); });
          ASSERT_EQ(a.status, S_OK) << what;
          ASSERT_EQ(a.paths.size(), want.size()) << what;
          for (size_t i = 0; i < want.size(); ++i) {
            const path_t& p = a.paths[i];
            ASSERT_EQ(static_cast<int32_t>(p.size()), level[want[i]]) << what;
            uint32_t at = source;
            for (const edge_id& e : p) {
              ASSERT_TRUE(edges.accepts(e.type)) << "edge type " << int{e.type} << ", " << what;
              ASSERT_TRUE((dir != SearchIn && e.start_id == at) || (dir != SearchOut && e.end_id == at)) << what;
              at = dir != SearchIn && e.start_id == at ? e.end_id : e.start_id;
              ASSERT_TRUE(nodes.accepts(view->node_type(at))) << "node " << at << ", " << what;
            }
            ASSERT_EQ(at, want[i]) << what;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace vorn::test::shortest_paths_test
