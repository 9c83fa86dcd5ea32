#include "graph/algorithms/community/neighbour_lists.h"

#include <algorithm>
#include <numeric>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>

namespace vorn::graph::algorithms::community {

neighbour_lists neighbour_lists::build(const adjacency_view& v, const type_filter& nodes, const type_filter& edges) {
  const uint32_t n = v.node_count();
  neighbour_lists out;
  out.begin.assign(size_t{n} + 1, 0);
  out.length.assign(n, 0);
  out.accepted.assign(n, 0);
  for (uint32_t u = 0; u < n; ++u) {
    out.accepted[u] = nodes.accepts(v.node_type(u));
    out.begin[u + 1] = out.begin[u] + (out.accepted[u] ? v.degree(side_out, u) + v.degree(side_in, u) : 0);
  }
  out.ids.resize(out.begin[n]);
  out.mult.resize(out.begin[n]);
  tbb::parallel_for(tbb::blocked_range<uint32_t>(0, n, 256), [&](const tbb::blocked_range<uint32_t>& r) {
    for (uint32_t u = r.begin(); u != r.end(); ++u) {
      if (!out.accepted[u]) continue;
      uint32_t* slice = out.ids.data() + out.begin[u];
      uint32_t k = 0;
      v.for_each_entry(u, 2, [&](adjacency_side s, uint64_t e) {
        const uint32_t w = v.others(s)[e];
        if (w == u || w >= n || !edges.accepts(v.edge_types(s)[e]) || !nodes.accepts(v.node_type(w))) return;
        slice[k++] = w;
      });
      std::sort(slice, slice + k);
      uint32_t* m = out.mult.data() + out.begin[u];
      uint32_t len = 0;
      for (uint32_t i = 0; i < k;) {
        uint32_t j = i;
        while (j < k && slice[j] == slice[i]) ++j;
        slice[len] = slice[i];
        m[len] = j - i;
        ++len;
        i = j;
      }
      out.length[u] = len;
    }
  });
  return out;
}

neighbour_lists neighbour_lists::oriented() const {
  const uint32_t n = node_count();
  const auto higher = [&](uint32_t a, uint32_t b) {  // rank(a) > rank(b)
    return length[a] != length[b] ? length[a] > length[b] : a > b;
  };
  neighbour_lists out;
  out.accepted = accepted;
  out.length.assign(n, 0);
  out.begin.assign(size_t{n} + 1, 0);
  tbb::parallel_for(tbb::blocked_range<uint32_t>(0, n, 1024), [&](const tbb::blocked_range<uint32_t>& r) {
    for (uint32_t u = r.begin(); u != r.end(); ++u) {
      uint32_t c = 0;
      for (uint64_t i = begin[u], e = begin[u] + length[u]; i < e; ++i) c += higher(ids[i], u);
      out.length[u] = c;
    }
  });
  for (uint32_t u = 0; u < n; ++u) out.begin[u + 1] = out.begin[u] + out.length[u];
  out.ids.resize(out.begin[n]);
  out.mult.resize(out.begin[n]);
  tbb::parallel_for(tbb::blocked_range<uint32_t>(0, n, 1024), [&](const tbb::blocked_range<uint32_t>& r) {
    for (uint32_t u = r.begin(); u != r.end(); ++u) {
      uint64_t at = out.begin[u];
      for (uint64_t i = begin[u], e = begin[u] + length[u]; i < e; ++i) {
        if (!higher(ids[i], u)) continue;
        out.ids[at] = ids[i];
        out.mult[at] = mult[i];
        ++at;
      }
    }
  });
  return out;
}

}  // namespace vorn::graph::algorithms::community
