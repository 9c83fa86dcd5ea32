#include "graph/algorithms/message_passing/weighted_shares.h"

#include <algorithm>
#include <utility>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>

namespace vorn::graph::algorithms::message_passing {

void compute_weighted_shares(const graph_access& graph, const adj_rows& rows, uint8_t edge_type,
                             const entity_property_i& weight, weighted_shares& out) {
  const size_t n = rows.size();
  out.offsets.assign(n + 1, 0);
  for (size_t v = 0; v < n; ++v) out.offsets[v + 1] = out.offsets[v] + first_out_entry(rows[v]);
  out.shares.assign(out.offsets[n], -1.0f);
  if (n == 0) return;

  const adjacency_view_ref ref = graph.view();
  const adjacency_view& view = *ref;
  const uint32_t senders = static_cast<uint32_t>(std::min<size_t>(n, view.node_count()));
  tbb::parallel_for(tbb::blocked_range<uint32_t>(0, senders, 64), [&](const tbb::blocked_range<uint32_t>& r) {
    std::vector<std::pair<uint32_t, float>> to;  // (receiver, weight) in record order
    for (uint32_t u = r.begin(); u != r.end(); ++u) {
      to.clear();
      float total = 0.0f;
      const uint32_t* others = view.others(side_out);
      const uint8_t* types = view.edge_types(side_out);
      for (uint64_t i = view.begin(side_out, u), e = view.end(side_out, u); i < e; ++i) {
        const uint32_t v = others[i];
        if (v == u) continue;
        const float w = types[i] == edge_type
                            ? static_cast<float>(graph.edge_weight(view.record(side_out, u, i), weight, u))
                            : 0.0f;
        total += w;
        to.emplace_back(v, w);
      }
      if (!(total > 0.0f)) continue;
      // Group by receiver, keeping record order within a receiver for its float sum.
      std::stable_sort(to.begin(), to.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      for (size_t k = 0; k < to.size();) {
        const uint32_t v = to[k].first;
        float sum = 0.0f;
        for (; k < to.size() && to[k].first == v; ++k) sum += to[k].second;
        if (v >= n) continue;
        const std::vector<uint32_t>& row = rows[v];
        const auto last = row.begin() + static_cast<std::ptrdiff_t>(out.offsets[v + 1] - out.offsets[v]);
        const auto at = std::lower_bound(row.begin(), last, u);
        if (at == last || *at != u) continue;  // the adjacency table does not list the edge
        out.shares[out.offsets[v] + static_cast<uint64_t>(at - row.begin())] = sum / total;
      }
    }
  });
}

}  // namespace vorn::graph::algorithms::message_passing
