#include "graph/algorithms/community/triangle_count.h"

#include <algorithm>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/enumerable_thread_specific.h>
#include <oneapi/tbb/parallel_reduce.h>

#include "graph/algorithms/base/request_clock.h"

namespace vorn::graph::algorithms::community {

namespace {

// Sum over w in a ∩ b of ma(w) * mb(w), both lists ascending.
inline uint64_t weighted_meet(const uint32_t* a, const uint32_t* ma, uint32_t na, const uint32_t* b,
                              const uint32_t* mb, uint32_t nb) {
  uint64_t sum = 0;
  uint32_t i = 0, j = 0;
  while (i < na && j < nb) {
    if (a[i] < b[j]) ++i;
    else if (b[j] < a[i]) ++j;
    else {
      sum += uint64_t{ma[i]} * mb[j];
      ++i;
      ++j;
    }
  }
  return sum;
}

// The triangles whose highest number is p: for each v in p's list, the members of v's list that
// p's list holds too, tested against one bit per number set for p's list (marks, all clear before
// and after). Every member of v's list is below v, so a[0]'s list meets nothing of a.
uint64_t count_at(const neighbour_lists& g, uint32_t p, uint64_t* marks) {
  const uint32_t* const ids = g.ids.data();
  const uint32_t* const a = ids + g.begin[p];
  const uint32_t da = g.length[p];
  if (da < 2) return 0;
  for (uint32_t k = 0; k < da; ++k) marks[a[k] >> 6] |= uint64_t{1} << (a[k] & 63);
  uint64_t sum = 0;
  for (uint32_t k = 1; k < da; ++k) {
    const uint32_t* const b = ids + g.begin[a[k]];
    const uint32_t db = g.length[a[k]];
    for (uint32_t j = 0; j < db; ++j) sum += (marks[b[j] >> 6] >> (b[j] & 63)) & 1;
  }
  for (uint32_t k = 0; k < da; ++k) marks[a[k] >> 6] = 0;
  return sum;
}

// The same, each triangle weighed by the product of its three multiplicities.
uint64_t count_weighted_at(const neighbour_lists& g, uint32_t p) {
  const uint32_t* const a = g.ids.data() + g.begin[p];
  const uint32_t* const ma = g.mult.data() + g.begin[p];
  const uint32_t da = g.length[p];
  uint64_t sum = 0;
  for (uint32_t k = 0; k < da; ++k) {
    const uint32_t v = a[k];
    sum += ma[k] * weighted_meet(a, ma, k, g.ids.data() + g.begin[v], g.mult.data() + g.begin[v], g.length[v]);
  }
  return sum;
}

}  // namespace

uint64_t count_triangles(const neighbour_lists& g, const request_clock* clock) {
  const size_t words = (size_t{g.node_count()} + 63) / 64;
  tbb::enumerable_thread_specific<std::vector<uint64_t>> marks;
  return tbb::parallel_reduce(
      tbb::blocked_range<uint32_t>(0, g.node_count(), 64), uint64_t{0},
      [&](const tbb::blocked_range<uint32_t>& r, uint64_t sum) {
        if (clock) clock->check();
        if (g.mult.empty()) {
          std::vector<uint64_t>& mine = marks.local();
          if (mine.empty()) mine.assign(words, 0);
          for (uint32_t p = r.begin(); p != r.end(); ++p) sum += count_at(g, p, mine.data());
        } else {
          for (uint32_t p = r.begin(); p != r.end(); ++p) sum += count_weighted_at(g, p);
        }
        return sum;
      },
      [](uint64_t a, uint64_t b) { return a + b; });
}

uint64_t count_triangles_serial(const std::vector<uint64_t>& offsets, const std::vector<uint32_t>& adj) {
  const size_t n = offsets.empty() ? 0 : offsets.size() - 1;
  struct entry {
    uint32_t id, mult;
  };
  // Sorted distinct neighbours with multiplicities, self-loops left out.
  std::vector<std::vector<entry>> lists(n);
  for (size_t u = 0; u < n; ++u) {
    std::vector<uint32_t> raw(adj.begin() + static_cast<std::ptrdiff_t>(offsets[u]),
                              adj.begin() + static_cast<std::ptrdiff_t>(offsets[u + 1]));
    std::sort(raw.begin(), raw.end());
    for (uint32_t w : raw) {
      if (w == u) continue;
      if (!lists[u].empty() && lists[u].back().id == w) ++lists[u].back().mult;
      else lists[u].push_back({w, 1});
    }
  }
  // Keep the neighbours of higher (degree, id) rank; count each triangle at its lowest corner.
  const auto higher = [&](size_t a, size_t b) {
    return lists[a].size() != lists[b].size() ? lists[a].size() > lists[b].size() : a > b;
  };
  std::vector<std::vector<entry>> up(n);
  for (size_t u = 0; u < n; ++u)
    for (const entry& e : lists[u])
      if (higher(e.id, u)) up[u].push_back(e);
  uint64_t sum = 0;
  for (size_t u = 0; u < n; ++u) {
    for (const entry& uv : up[u]) {
      const auto& a = up[u];
      const auto& b = up[uv.id];
      size_t i = 0, j = 0;
      while (i < a.size() && j < b.size()) {
        if (a[i].id < b[j].id) ++i;
        else if (b[j].id < a[i].id) ++j;
        else sum += uint64_t{uv.mult} * a[i++].mult * b[j++].mult;
      }
    }
  }
  return sum;
}

STATUS_ENUM triangle_count::query(const std::set<std::string>& node_types, const std::set<std::string>& edge_types,
                                  uint64_t& count) {
  count = 0;
  if (!graph_) return S_INTERNAL_SERVER_ERROR;
  const graph_access g(graph_);
  type_filter nodes, edges;
  if (STATUS_ENUM s = g.node_filter(node_types, nodes)) return s;
  if (STATUS_ENUM s = g.edge_filter(edge_types, edges)) return s;
  const adjacency_view_ref view = g.view();
  const request_clock clock;
  clock.check();
  count = count_triangles(neighbour_lists::ranked(*view, nodes, edges, &clock), &clock);
  return S_OK;
}

}  // namespace vorn::graph::algorithms::community
