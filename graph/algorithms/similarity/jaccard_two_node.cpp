#include "graph/algorithms/similarity/jaccard_two_node.h"

#include <algorithm>
#include <iterator>

#include "graph/algorithms/base/graph_access.h"
#include "graph/algorithms/similarity/value_similarity.h"

namespace vorn::graph::algorithms::similarity {

std::vector<uint32_t> adjacency_set(const std::vector<uint32_t>& row) {
  const auto mid = std::find_if(row.begin(), row.end(), [](uint32_t x) { return (x & NODE_ID_FLAG) != 0; });
  std::vector<uint32_t> out;
  out.reserve(row.size());
  auto i = row.begin();
  auto j = mid;
  while (i != mid || j != row.end()) {
    uint32_t x;
    if (j == row.end() || (i != mid && *i <= (*j & NODE_ID_MASK))) x = *i++;
    else x = *j++ & NODE_ID_MASK;
    if (out.empty() || out.back() != x) out.push_back(x);
  }
  return out;
}

STATUS_ENUM jaccard_similarity_between_two_node::calculate(uint32_t a, uint32_t b, double& out) {
  if (!graph_) return S_INTERNAL_SERVER_ERROR;
  const graph_access g(graph_);
  const size_t n = g.node_count();
  if (a >= n || g.node_type(a) >= EMPTY_TYPE || b >= n || g.node_type(b) >= EMPTY_TYPE) return S_INVALID_PARAMETER;
  const std::vector<std::vector<uint32_t>>* adj = g.adj_table();
  if (!adj) return S_MEMORY_DATA_NOT_LOADED;
  const std::vector<uint32_t> sa = adjacency_set(adj->at(a));
  const std::vector<uint32_t> sb = adjacency_set(adj->at(b));
  if (sa.empty() || sb.empty()) {
    out = 0.0;
    return S_OK;
  }
  const size_t shared = detail::shared_count(sa.data(), sa.size(), sb.data(), sb.size());
  out = static_cast<double>(shared) / static_cast<double>(sa.size() + sb.size() - shared);
  return S_OK;
}

}  // namespace vorn::graph::algorithms::similarity
