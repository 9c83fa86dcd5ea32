#include "graph/algorithms/path/random_walk_sub.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <unordered_map>
#include <unordered_set>

#include "graph/algorithms/base/graph_access.h"

namespace vorn::graph::algorithms::path {

namespace {

enum : int8_t { kCurrent = 0, kNextToChosen = 1, kSeen = 2 };

// Room reserved per walk up front; longer walks grow as they go.
constexpr size_t kReserveSteps = 4096;

bool positive_finite(double x) { return x > 0.0 && std::isfinite(x); }

}  // namespace

STATUS_ENUM random_walk_sub::query(uint32_t start, int walk_length, int walk_count, double p, double q,
                                   SearchDirectionType direction, std::vector<uint32_t>& nodes,
                                   std::vector<std::vector<edge_id>>& paths) {
  nodes.clear();
  paths.clear();
  if (walk_length <= 0 || walk_count <= 0 || !positive_finite(p) || !positive_finite(q)) return S_INVALID_PARAMETER;
  if (!graph_) return S_INTERNAL_SERVER_ERROR;
  const graph_access g(graph_);
  if (start >= g.node_count() || g.node_type(start) >= EMPTY_TYPE) return S_INVALID_PARAMETER;
  const adjacency_view_ref ref = g.view();
  const adjacency_view& v = *ref;
  const std::vector<std::vector<uint32_t>>* adj = g.adj_table();
  const int dir = direction == SearchIn || direction == SearchOut ? static_cast<int>(direction) : 2;

  // Whether y's rows in the walk direction hold x as the other end.
  const auto adjacent = [&](uint32_t y, uint32_t x) {
    if (adj && y < adj->size()) {
      const std::vector<uint32_t>& row = (*adj)[y];
      const bool out = dir != SearchIn && std::binary_search(row.begin(), row.end(), x | NODE_ID_FLAG);
      return out || (dir != SearchOut && std::binary_search(row.begin(), row.end(), x));
    }
    bool found = false;
    v.for_each_entry(y, dir, [&](adjacency_side s, uint64_t e) { found = found || v.others(s)[e] == x; });
    return found;
  };

  std::mt19937 engine(seed_ ? *seed_ : std::random_device("/dev/urandom")());
  std::unordered_map<uint32_t, int8_t> tags;
  std::unordered_set<uint32_t> visited;
  std::vector<uint32_t> candidates;
  std::vector<edge_id> reach;
  std::unordered_map<uint32_t, size_t> seen;
  std::vector<double> weights;

  paths.resize(static_cast<size_t>(walk_count));
  for (int w = 0; w < walk_count; ++w) {
    std::vector<edge_id>& walk = paths[static_cast<size_t>(w)];
    walk.reserve(std::min<size_t>(static_cast<size_t>(walk_length), kReserveSteps));
    uint32_t c = start;
    for (int step = 0; step < walk_length; ++step) {
      // Distinct neighbours in list order, each with the first edge that reaches it.
      candidates.clear();
      reach.clear();
      seen.clear();
      v.for_each_entry(c, dir, [&](adjacency_side s, uint64_t e) {
        const uint32_t y = v.others(s)[e];
        if (!seen.emplace(y, candidates.size()).second) return;
        candidates.push_back(y);
        const uint16_t rel = v.rel_ids(s)[e];
        const uint8_t type = v.edge_types(s)[e];
        reach.push_back(s == side_out ? edge_id{c, y, rel, type} : edge_id{y, c, rel, type});
      });
      weights.clear();
      for (uint32_t y : candidates) {
        auto it = tags.find(y);
        const int tag = it == tags.end() ? int{kSeen} : int{it->second};
        weights.push_back(tag == kCurrent ? 1.0 / p : tag == kNextToChosen ? 1.0 : 1.0 / q);
      }
      tags[c] = kCurrent;
      for (uint32_t y : candidates) tags[y] = kSeen;
      if (candidates.empty()) break;
      std::discrete_distribution<size_t> pick(weights.begin(), weights.end());
      const size_t chosen = pick(engine);
      const uint32_t x = candidates[chosen];
      if (visited.insert(x).second) nodes.push_back(x);
      walk.push_back(reach[chosen]);
      for (uint32_t y : candidates)
        if (adjacent(y, x)) tags[y] = kNextToChosen;
      c = x;
    }
  }
  return S_OK;
}

}  // namespace vorn::graph::algorithms::path
