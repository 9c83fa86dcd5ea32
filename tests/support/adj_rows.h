// Plain adjacency tables for analytics tests, built as the graph keeps its own: one row per node id,
// ascending by raw entry, an edge a -> b held as b | 0x80000000 in a's row and (unless a = b) as a
// in b's row, each (neighbour, direction) pair once. Plus a seeded random directed multigraph with
// self-loops, parallel and reciprocal edges, and a helper that runs a call under a fixed number of
// workers.
#pragma once
#include <oneapi/tbb/task_arena.h>

#include <cstdint>
#include <random>
#include <set>
#include <utility>
#include <vector>

namespace vorn::graph {}

namespace vorn::test {

using namespace vorn::graph;
using edge_list = std::vector<std::pair<uint32_t, uint32_t>>;
using rows_t = std::vector<std::vector<uint32_t>>;

inline rows_t rows_of(uint32_t n, const edge_list& edges) {
  std::vector<std::set<uint32_t>> s(n);
  for (const auto& [a, b] : edges) {
    s[a].insert(b | 0x80000000u);
    if (a != b) s[b].insert(a);
  }
  rows_t rows(n);
  for (uint32_t v = 0; v < n; ++v) rows[v].assign(s[v].begin(), s[v].end());
  return rows;
}

// m directed edges over n nodes: about one in `loops` a self-loop, one in `repeats` a repeat of an
// earlier edge, one in `reverses` the reverse of an earlier edge; the rest uniform.
inline edge_list random_edges(uint32_t n, size_t m, uint64_t seed, int loops = 20, int repeats = 10,
                              int reverses = 8) {
  std::mt19937_64 rng(seed);
  edge_list e;
  while (e.size() < m) {
    const uint64_t r = rng();
    if (!e.empty() && r % repeats == 0) {
      e.push_back(e[rng() % e.size()]);
    } else if (!e.empty() && r % reverses == 1) {
      const auto [a, b] = e[rng() % e.size()];
      e.emplace_back(b, a);
    } else if (r % loops == 2) {
      const uint32_t a = static_cast<uint32_t>(rng() % n);
      e.emplace_back(a, a);
    } else {
      e.emplace_back(static_cast<uint32_t>(rng() % n), static_cast<uint32_t>(rng() % n));
    }
  }
  return e;
}

// fn() run inside a task arena of the given number of workers.
template <class Fn>
auto with_workers(int workers, Fn&& fn) {
  tbb::task_arena arena(workers);
  return arena.execute(std::forward<Fn>(fn));
}

}  // namespace vorn::test
