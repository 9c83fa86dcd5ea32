#include "graph/algorithms/community/slpa.h"

#include <algorithm>
#include <map>
#include <random>
#include <vector>

#include "graph/algorithms/base/graph_access.h"
#include "graph/algorithms/base/request_clock.h"

namespace vorn::graph::algorithms::community {

namespace {

constexpr uint32_t NONE = 0xFFFFFFFFu;

// The most frequent value of a list (ties to the smaller); the list is sorted in place.
uint32_t mode_of(std::vector<uint32_t>& labels) {
  std::sort(labels.begin(), labels.end());
  uint32_t best = labels.front();
  size_t best_count = 0;
  for (size_t i = 0; i < labels.size();) {
    size_t j = i;
    while (j < labels.size() && labels[j] == labels[i]) ++j;
    if (j - i > best_count) {
      best_count = j - i;
      best = labels[i];
    }
    i = j;
  }
  return best;
}

}  // namespace

STATUS_ENUM slpa::query(const std::set<std::string>& node_types, const std::set<std::string>& edge_types,
                        double threshold, int iteration_count, int result_limit,
                        std::unordered_map<uint32_t, uint32_t>& result, int& community_count) {
  result.clear();
  community_count = 0;
  if (iteration_count < 1) return S_INVALID_PARAMETER;
  if (!graph_) return S_INTERNAL_SERVER_ERROR;
  const graph_access g(graph_);
  type_filter nodes, edges;
  if (STATUS_ENUM s = g.node_filter(node_types, nodes)) return s;
  if (STATUS_ENUM s = g.edge_filter(edge_types, edges)) return s;
  const adjacency_view_ref ref = g.view();
  const adjacency_view& v = *ref;

  std::vector<uint32_t> listed;
  std::vector<uint32_t> position(v.node_count(), NONE);
  for (uint32_t i = 0; i < v.node_count() && i < g.node_count(); ++i) {
    if (!nodes.accepts(v.node_type(i))) continue;
    position[i] = static_cast<uint32_t>(listed.size());
    listed.push_back(i);
  }
  const size_t m = listed.size();
  std::vector<std::vector<uint32_t>> memory(m);
  for (size_t p = 0; p < m; ++p) memory[p].push_back(listed[p]);

  std::mt19937 engine(seed_ ? *seed_ : std::random_device("/dev/urandom")());
  std::vector<uint32_t> spoken(m), heard;
  std::vector<std::pair<size_t, uint32_t>> stored;
  const request_clock clock;
  for (int it = 0; it < iteration_count; ++it) {
    clock.check();
    for (size_t p = 0; p < m; ++p) {
      std::uniform_int_distribution<size_t> pick(0, memory[p].size() - 1);
      spoken[p] = memory[p][pick(engine)];
    }
    // Every listener hears its listed speakers along its accepted in-entries; all store at once.
    stored.clear();
    for (size_t p = 0; p < m; ++p) {
      const uint32_t t = listed[p];
      heard.clear();
      for (uint64_t e = v.begin(side_in, t); e < v.end(side_in, t); ++e) {
        const uint32_t s = v.others(side_in)[e];
        if (s < position.size() && position[s] != NONE && edges.accepts(v.edge_types(side_in)[e]))
          heard.push_back(spoken[position[s]]);
      }
      if (!heard.empty()) stored.emplace_back(p, mode_of(heard));
    }
    for (const auto& [p, label] : stored) memory[p].push_back(label);
  }

  // Candidates per node: labels above the threshold share, else the most frequent one.
  std::vector<std::vector<uint32_t>> candidates(m);
  std::map<uint32_t, uint64_t> popularity;
  for (size_t p = 0; p < m; ++p) {
    std::vector<uint32_t> labels = memory[p];
    std::sort(labels.begin(), labels.end());
    const double len = static_cast<double>(labels.size());
    uint32_t top = labels.front();
    size_t top_count = 0;
    for (size_t i = 0; i < labels.size();) {
      size_t j = i;
      while (j < labels.size() && labels[j] == labels[i]) ++j;
      if (static_cast<double>(j - i) / len > threshold) candidates[p].push_back(labels[i]);
      if (j - i > top_count) {
        top_count = j - i;
        top = labels[i];
      }
      i = j;
    }
    if (candidates[p].empty()) candidates[p].push_back(top);
    for (uint32_t l : candidates[p]) ++popularity[l];
  }

  // Each node takes its candidate of highest popularity (ties to the smaller label).
  std::set<uint32_t> used;
  for (size_t p = 0; p < m; ++p) {
    uint32_t best = NONE;
    uint64_t best_pop = 0;
    for (uint32_t l : candidates[p]) {
      const uint64_t pop = popularity[l];
      if (best == NONE || pop > best_pop || (pop == best_pop && l < best)) {
        best = l;
        best_pop = pop;
      }
    }
    result[listed[p]] = best;
    used.insert(best);
    if (result_limit > 0 && result.size() >= static_cast<size_t>(result_limit)) break;
  }
  community_count = static_cast<int>(used.size());
  return S_OK;
}

}  // namespace vorn::graph::algorithms::community
