#include "graph/algorithms/community/local_clustering_coefficient.h"

#include <algorithm>
#include <atomic>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>

#include "graph/algorithms/base/request_clock.h"

namespace vorn::graph::algorithms::community {

namespace {

double coefficient(uint64_t triangles, uint64_t k) {
  if (k <= 1) return 0.0;
  return static_cast<double>(2 * triangles) / static_cast<double>(k * (k - 1));
}

}  // namespace

std::vector<double> clustering(const neighbour_lists& lists, const request_clock* clock) {
  const uint32_t n = lists.node_count();
  const neighbour_lists up = lists.oriented(clock);
  std::vector<std::atomic<uint64_t>> triangles(n);
  tbb::parallel_for(tbb::blocked_range<uint32_t>(0, n, 64), [&](const tbb::blocked_range<uint32_t>& r) {
    if (clock) clock->check();
    for (uint32_t u = r.begin(); u != r.end(); ++u) {
      const uint32_t* nu = up.ids.data() + up.begin[u];
      const uint32_t du = up.length[u];
      uint64_t at_u = 0;
      for (uint32_t k = 0; k < du; ++k) {
        const uint32_t v = nu[k];
        const uint32_t* nv = up.ids.data() + up.begin[v];
        const uint32_t dv = up.length[v];
        uint64_t at_v = 0;
        for (uint32_t i = 0, j = 0; i < du && j < dv;) {
          if (nu[i] < nv[j]) ++i;
          else if (nv[j] < nu[i]) ++j;
          else {
            triangles[nu[i]].fetch_add(1, std::memory_order_relaxed);
            ++at_v;
            ++i;
            ++j;
          }
        }
        at_u += at_v;
        if (at_v) triangles[v].fetch_add(at_v, std::memory_order_relaxed);
      }
      if (at_u) triangles[u].fetch_add(at_u, std::memory_order_relaxed);
    }
  });
  std::vector<double> out(n, 0.0);
  tbb::parallel_for(tbb::blocked_range<uint32_t>(0, n, 4096), [&](const tbb::blocked_range<uint32_t>& r) {
    for (uint32_t u = r.begin(); u != r.end(); ++u)
      out[u] = coefficient(triangles[u].load(std::memory_order_relaxed), lists.length[u]);
  });
  return out;
}

std::vector<double> clustering_serial(const std::vector<uint64_t>& offsets, const std::vector<uint32_t>& adj) {
  const size_t n = offsets.empty() ? 0 : offsets.size() - 1;
  std::vector<std::vector<uint32_t>> sets(n);
  for (size_t u = 0; u < n; ++u) {
    for (uint64_t i = offsets[u]; i < offsets[u + 1]; ++i)
      if (adj[i] != u) sets[u].push_back(adj[i]);
    std::sort(sets[u].begin(), sets[u].end());
    sets[u].erase(std::unique(sets[u].begin(), sets[u].end()), sets[u].end());
  }
  std::vector<double> out(n, 0.0);
  for (size_t a = 0; a < n; ++a) {
    uint64_t sum = 0;  // twice the joined pairs
    for (uint32_t v : sets[a]) {
      std::vector<uint32_t> common;
      std::set_intersection(sets[a].begin(), sets[a].end(), sets[v].begin(), sets[v].end(),
                            std::back_inserter(common));
      sum += common.size();
    }
    out[a] = coefficient(sum / 2, sets[a].size());
  }
  return out;
}

STATUS_ENUM local_clustering_coefficient::query(const std::set<std::string>& node_types,
                                                const std::set<std::string>& edge_types, int top_k,
                                                std::map<uint32_t, double>& result) {
  if (!graph_) return S_INTERNAL_SERVER_ERROR;
  const graph_access g(graph_);
  type_filter nodes, edges;
  if (STATUS_ENUM s = g.node_filter(node_types, nodes)) return s;
  if (STATUS_ENUM s = g.edge_filter(edge_types, edges)) return s;
  const adjacency_view_ref view = g.view();
  const request_clock clock;
  clock.check();
  const neighbour_lists lists = neighbour_lists::build(*view, nodes, edges, &clock);
  const std::vector<double> c = clustering(lists, &clock);

  std::vector<std::pair<uint32_t, double>> pairs;
  for (uint32_t u = 0; u < lists.node_count(); ++u)
    if (lists.accepted[u]) pairs.emplace_back(u, c[u]);
  if (top_k > 0 && static_cast<size_t>(top_k) < pairs.size()) {
    const auto first = [](const auto& a, const auto& b) {
      return a.second != b.second ? a.second > b.second : a.first < b.first;
    };
    std::partial_sort(pairs.begin(), pairs.begin() + top_k, pairs.end(), first);
    pairs.resize(static_cast<size_t>(top_k));
  }
  for (const auto& [id, value] : pairs) result.insert({id, value});
  return S_OK;
}

}  // namespace vorn::graph::algorithms::community
