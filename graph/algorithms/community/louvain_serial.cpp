#include "graph/algorithms/community/louvain_serial.h"

#include <algorithm>
#include <numeric>

namespace vorn::graph::algorithms::community {

namespace {

struct level_graph {
  std::vector<uint64_t> offsets;
  std::vector<uint32_t> nbr;
  std::vector<double> wt;
  std::vector<double> self;  // weight folded inside each node
  size_t size() const { return offsets.size() - 1; }
};

}  // namespace

std::vector<uint32_t> louvain_serial(const std::vector<uint64_t>& offsets, const std::vector<uint32_t>& adj,
                                     uint32_t max_iter, uint32_t max_levels) {
  const size_t n0 = offsets.size() - 1;
  level_graph g{offsets, adj, std::vector<double>(adj.size(), 1.0), std::vector<double>(n0, 0.0)};
  std::vector<uint32_t> labels(n0);
  std::iota(labels.begin(), labels.end(), 0u);
  double W = static_cast<double>(adj.size());
  if (W == 0.0) return labels;

  std::vector<double> nw;
  std::vector<uint32_t> touched;
  for (uint32_t level = 0; level < max_levels; ++level) {
    const size_t n = g.size();
    std::vector<uint32_t> comm(n);
    std::iota(comm.begin(), comm.end(), 0u);
    std::vector<double> k(n), tot(n);
    for (size_t i = 0; i < n; ++i) {
      k[i] = g.self[i];
      for (uint64_t e = g.offsets[i]; e < g.offsets[i + 1]; ++e) k[i] += g.wt[e];
      tot[i] = k[i];
    }
    nw.assign(n, 0.0);
    bool moved_any = false;
    for (uint32_t pass = 0; pass < max_iter; ++pass) {
      size_t moves = 0;
      for (uint32_t i = 0; i < n; ++i) {
        const uint32_t own = comm[i];
        touched.clear();
        for (uint64_t e = g.offsets[i]; e < g.offsets[i + 1]; ++e) {
          const uint32_t c = comm[g.nbr[e]];
          if (g.nbr[e] == i) continue;
          if (nw[c] == 0.0) touched.push_back(c);
          nw[c] += g.wt[e];
        }
        tot[own] -= k[i];
        uint32_t best = own;
        double best_gain = nw[own] - tot[own] * k[i] / W;
        for (uint32_t c : touched) {
          const double gain = nw[c] - tot[c] * k[i] / W;
          if (gain > best_gain) {
            best_gain = gain;
            best = c;
          }
        }
        tot[best] += k[i];
        if (best != own) {
          comm[i] = best;
          ++moves;
        }
        for (uint32_t c : touched) nw[c] = 0.0;
        nw[own] = 0.0;
      }
      if (moves == 0) break;
      moved_any = true;
    }
    if (!moved_any) break;
    // Renumber in order of first appearance, then fold.
    std::vector<uint32_t> renum(n, UINT32_MAX);
    uint32_t m = 0;
    for (size_t i = 0; i < n; ++i)
      if (renum[comm[i]] == UINT32_MAX) renum[comm[i]] = m++;
    for (uint32_t& l : labels) l = renum[comm[l]];
    std::vector<std::vector<uint32_t>> members(m);
    for (uint32_t i = 0; i < n; ++i) members[renum[comm[i]]].push_back(i);
    level_graph next{std::vector<uint64_t>(size_t{m} + 1, 0), {}, {}, std::vector<double>(m, 0.0)};
    std::vector<double> acc(m, 0.0);
    std::vector<uint32_t> seen;
    for (uint32_t c = 0; c < m; ++c) {
      seen.clear();
      for (uint32_t i : members[c]) {
        next.self[c] += g.self[i];
        for (uint64_t e = g.offsets[i]; e < g.offsets[i + 1]; ++e) {
          const uint32_t d = renum[comm[g.nbr[e]]];
          if (d == c) {
            next.self[c] += g.wt[e];
            continue;
          }
          if (acc[d] == 0.0) seen.push_back(d);
          acc[d] += g.wt[e];
        }
      }
      for (uint32_t d : seen) {
        next.nbr.push_back(d);
        next.wt.push_back(acc[d]);
        acc[d] = 0.0;
      }
      next.offsets[c + 1] = next.nbr.size();
    }
    g = std::move(next);
  }
  return labels;
}

double modularity_serial(const std::vector<uint64_t>& offsets, const std::vector<uint32_t>& adj,
                         const std::vector<uint32_t>& labels) {
  const size_t n = offsets.size() - 1;
  const double W = static_cast<double>(adj.size());
  if (W == 0.0) return 0.0;
  std::vector<double> inside(n, 0.0), total(n, 0.0);
  for (size_t i = 0; i < n; ++i)
    for (uint64_t e = offsets[i]; e < offsets[i + 1]; ++e) {
      total[labels[i]] += 1.0;
      if (labels[adj[e]] == labels[i]) inside[labels[i]] += 1.0;
    }
  double q = 0.0;
  for (size_t c = 0; c < n; ++c) q += inside[c] / W - (total[c] / W) * (total[c] / W);
  return q;
}

}  // namespace vorn::graph::algorithms::community
