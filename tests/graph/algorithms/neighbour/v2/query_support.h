// Helpers of the neighbourhood and set-algebra query tests: outputs as sorted sets, random graphs,
// and a switch that drives every level and pass of the searches through their parallel paths.
#pragma once
#include <gtest/gtest.h>

#include <oneapi/tbb/task_arena.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <random>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

#include "graph/inmem-db/src/v2/kernels/level_search.h"
#include "tests/support/algo_graph.h"

namespace vorn::test {

using pairs_t = std::vector<std::pair<uint32_t, uint32_t>>;
using ids_t = std::vector<uint32_t>;
using graph::memdb::v2::kernels::search_tuning;

template <class Container>
ids_t sorted(const Container& c) {
  ids_t out(c.begin(), c.end());
  std::sort(out.begin(), out.end());
  return out;
}

// Per-level lists as sorted sets.
template <class Levels>
std::vector<ids_t> level_sets(const Levels& levels) {
  std::vector<ids_t> out;
  for (const auto& l : levels) out.push_back(sorted(l));
  return out;
}

inline pairs_t ends(const std::vector<edge_id>& edges) {
  pairs_t out;
  for (const edge_id& e : edges) out.emplace_back(+e.start_id, +e.end_id);
  std::sort(out.begin(), out.end());
  return out;
}
template <class Container>
pairs_t ends_of(const Container& c) {
  return ends(std::vector<edge_id>(c.begin(), c.end()));
}

// Ids of positions.
inline ids_t at(const ids_t& id, std::initializer_list<size_t> positions) {
  ids_t out;
  for (size_t p : positions) out.push_back(id[p]);
  std::sort(out.begin(), out.end());
  return out;
}

// Lowers the work thresholds so that every level and pass runs in parallel (restored on scope exit).
class parallel_everything {
 public:
  parallel_everything() : work_(search_tuning::parallel_work.load()), scan_(search_tuning::parallel_scan.load()) {
    search_tuning::parallel_work = 1;
    search_tuning::parallel_scan = 1;
  }
  ~parallel_everything() {
    search_tuning::parallel_work = work_;
    search_tuning::parallel_scan = scan_;
  }

 private:
  uint64_t work_, scan_;
};

// The search thresholds for one scope (restored on exit); 0 keeps a value as the library has it.
struct search_thresholds {
  const char* name;
  uint64_t work = 0, scan = 0;
  uint32_t noted = 0;  // bottom-up claims noted only below this entry index (others found again)
};
class thresholds_scope {
 public:
  explicit thresholds_scope(const search_thresholds& t)
      : work_(search_tuning::parallel_work.load()),
        scan_(search_tuning::parallel_scan.load()),
        noted_(search_tuning::noted_entries.load()) {
    if (t.work != 0) search_tuning::parallel_work = t.work;
    if (t.scan != 0) search_tuning::parallel_scan = t.scan;
    if (t.noted != 0) search_tuning::noted_entries = t.noted;
  }
  ~thresholds_scope() {
    search_tuning::parallel_work = work_;
    search_tuning::parallel_scan = scan_;
    search_tuning::noted_entries = noted_;
  }
  thresholds_scope(const thresholds_scope&) = delete;
  thresholds_scope& operator=(const thresholds_scope&) = delete;

 private:
  uint64_t work_, scan_;
  uint32_t noted_;
};
// Settings that between them take every way a level is built on graphs of a few thousand nodes:
// the defaults (bottom-up levels on the calling thread once a graph has 4,096 entries), every
// level and pass parallel, bottom-up levels parallel but the small ones (and the scans of the last
// few nodes) on the calling thread, and claims noted only for the first entries of a side.
inline const std::vector<search_thresholds>& every_threshold() {
  static const std::vector<search_thresholds> all = {
      {"defaults"}, {"all parallel", 1, 1}, {"small levels serial", 1024, 256}, {"few entries noted", 1, 1, 3}};
  return all;
}

// Runs fn on an arena of `workers` threads.
template <class Fn>
auto on_workers(int workers, Fn&& fn) {
  tbb::task_arena arena(workers);
  return arena.execute(std::forward<Fn>(fn));
}

// n nodes of type A and m random "E" edges (self-loops and parallel edges included) plus a few "F".
inline ids_t random_graph(algo_graph& t, uint32_t n, uint32_t m, uint32_t seed) {
  std::mt19937 rng(seed);
  const ids_t id = t.nodes("A", n);
  for (uint32_t k = 0; k < m; ++k) t.edge(rng() % 5 == 0 ? "F" : "E", id[rng() % n], id[rng() % n]);
  return id;
}

// A graph for the differential tests, and the nodes worth starting from.
struct shaped_graph {
  ids_t id;
  ids_t starts;
};
struct graph_shape {
  const char* name;
  std::function<shaped_graph(algo_graph&)> build;
};

// Adds "E" edges between positions of id in one batch.
inline void add_edges(algo_graph& t, const ids_t& id, const std::vector<std::pair<uint32_t, uint32_t>>& at) {
  std::vector<uint32_t> from, to;
  for (const auto& [a, b] : at) {
    from.push_back(id[a]);
    to.push_back(id[b]);
  }
  long long count = 0;
  std::vector<edge_id> added;
  EXPECT_EQ(t.g->add_edge("E", from, to, memdb::graph_data_interface2::prop_rows(from.size()), count, added), S_OK);
}

// Shapes that reach the searches' special cases: self-loops and parallel edges, most ids without
// an entry, a search that goes bottom-up, back top-down along a path and bottom-up again, hubs
// (one row holding most entries, on either side), a long path stored partly backwards (many
// levels, max_hop past the diameter), removed nodes (empty records), and one node alone.
inline std::vector<graph_shape> graph_shapes() {
  using pairs = std::vector<std::pair<uint32_t, uint32_t>>;
  return {
      {"random multigraph",
       [](algo_graph& t) {
         const ids_t id = random_graph(t, 700, 3000, 3);
         return shaped_graph{id, {id[0], id[1], id[350]}};
       }},
      {"dense core among isolated nodes",
       [](algo_graph& t) {
         // 200 core nodes 45 ids apart, over three blocks of a bottom-up scan; 30 leaves beside them.
         const ids_t id = t.nodes("A", 9000);
         std::mt19937 rng(5);
         const auto core = [&] { return 1 + 45 * static_cast<uint32_t>(rng() % 200); };
         pairs e;
         for (uint32_t k = 0; k < 5000; ++k) e.emplace_back(core(), core());
         for (uint32_t k = 0; k < 30; ++k) e.emplace_back(core(), 2 + 45 * k);
         add_edges(t, id, e);
         return shaped_graph{id, {id[1], id[1 + 45 * 199], id[2 + 45 * 10]}};
       }},
      {"two clusters joined by a path",
       [](algo_graph& t) {
         const ids_t id = t.nodes("A", 1000);
         std::mt19937 rng(7);
         std::vector<uint32_t> pos(1000);
         for (uint32_t k = 0; k < 1000; ++k) pos[k] = k;
         std::shuffle(pos.begin(), pos.end(), rng);  // roles spread over the ids
         pairs e;
         for (uint32_t k = 0; k < 3000; ++k) e.emplace_back(pos[rng() % 400], pos[rng() % 400]);
         for (uint32_t k = 0; k < 3000; ++k) e.emplace_back(pos[560 + rng() % 400], pos[560 + rng() % 400]);
         e.emplace_back(pos[0], pos[400]);
         for (uint32_t k = 400; k < 560; ++k) e.emplace_back(pos[k], pos[k + 1]);
         return shaped_graph{id, {id[pos[0]], id[pos[999]], id[pos[480]]}};
       }},
      {"hubs",
       [](algo_graph& t) {
         const ids_t id = t.nodes("A", 2000);
         std::mt19937 rng(9);
         pairs e;
         for (uint32_t k = 2; k < 2000; ++k) {
           e.emplace_back(0, k);  // node 0 names every node
           if (k % 3 == 0) e.emplace_back(k, 1);  // node 1 is named by every third
         }
         for (uint32_t k = 0; k < 50; ++k) e.emplace_back(0, 2 + rng() % 100);  // parallel edges
         for (uint32_t k = 0; k < 600; ++k) e.emplace_back(2 + rng() % 1998, 2 + rng() % 1998);
         add_edges(t, id, e);
         return shaped_graph{id, {id[0], id[1], id[1234]}};
       }},
      {"long path stored partly backwards",
       [](algo_graph& t) {
         const ids_t id = t.nodes("A", 700);
         pairs e;
         for (uint32_t k = 0; k + 1 < 600; ++k) {
           if (k % 37 == 36) e.emplace_back(k + 1, k);
           else e.emplace_back(k, k + 1);
           if (k % 10 == 0) e.emplace_back(k, 600 + k / 6);  // spurs
         }
         e.emplace_back(300, 300);
         add_edges(t, id, e);
         return shaped_graph{id, {id[0], id[599], id[300]}};
       }},
      {"removed nodes",
       [](algo_graph& t) {
         const ids_t id = random_graph(t, 900, 4000, 11);
         for (uint32_t k = 4; k < 900; k += 9) EXPECT_EQ(t.g->remove_node(id[k]), S_OK);
         return shaped_graph{id, {id[0], id[1], id[2]}};
       }},
      {"one node with a self-loop",
       [](algo_graph& t) {
         const ids_t id = t.nodes("A", 1);
         t.edge("E", id[0], id[0]);
         return shaped_graph{id, {id[0]}};
       }},
  };
}

// The graph's stored edges as (start, end, rel id, type), to look an answer's edges up in.
using stored_edge_set = std::set<std::tuple<uint32_t, uint32_t, uint16_t, uint8_t>>;
// An edge's key in that set, its fields copied (they sit misaligned in the packed record, so a
// reference must not bind to them).
inline stored_edge_set::value_type stored_key(const edge_id& e) {
  return {uint32_t{e.start_id}, uint32_t{e.end_id}, uint16_t{e.rel_id}, uint8_t{e.type}};
}
inline stored_edge_set stored_edges(algo_graph& t) {
  std::vector<edge_id> all;
  EXPECT_EQ(t.g->get_all_edge_id(all), S_OK);
  stored_edge_set out;
  for (const edge_id& e : all) out.insert(stored_key(e));
  return out;
}

// Hop counts from start over the edges `edges` among n nodes in direction dir (0 in, 1 out, 2 both,
// any other value nothing), up to max_hop: -1 unreached, 0 the start.
inline std::vector<int32_t> hops_over(const std::vector<edge_id>& edges, size_t n, uint32_t start, int dir,
                                      int32_t max_hop) {
  std::vector<std::vector<uint32_t>> next(n);
  for (const edge_id& e : edges) {
    const uint32_t a = e.start_id, b = e.end_id;  // copies: the record's fields sit misaligned
    if (dir == 1 || dir == 2) next[a].push_back(b);
    if (dir == 0 || dir == 2) next[b].push_back(a);
  }
  std::vector<int32_t> hops(n, -1);
  hops[start] = 0;
  std::deque<uint32_t> queue{start};
  while (!queue.empty()) {
    const uint32_t u = queue.front();
    queue.pop_front();
    if (hops[u] >= max_hop) continue;
    for (uint32_t w : next[u])
      if (hops[w] < 0) {
        hops[w] = hops[u] + 1;
        queue.push_back(w);
      }
  }
  return hops;
}

// The same over the graph's stored edges (not through the compact view).
inline std::vector<int32_t> plain_hops(algo_graph& t, uint32_t start, int dir, int32_t max_hop) {
  std::vector<edge_id> all;
  EXPECT_EQ(t.g->get_all_edge_id(all), S_OK);
  return hops_over(all, t.g->get_node_id_size(), start, dir, max_hop);
}

}  // namespace vorn::test
