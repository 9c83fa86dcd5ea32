// Helpers of the neighbourhood and set-algebra query tests: outputs as sorted sets, random graphs,
// and a switch that drives every level and pass of the searches through their parallel paths.
#pragma once
#include <gtest/gtest.h>

#include <oneapi/tbb/task_arena.h>

#include <algorithm>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "graph/inmem-db/src/v2/kernels/level_search.h"
#include "tests/support/algo_graph.h"

namespace vorn::test {

using pairs_t = std::vector<std::pair<uint32_t, uint32_t>>;
using ids_t = std::vector<uint32_t>;
using algorithms::neighbour::search_tuning;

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

}  // namespace vorn::test
