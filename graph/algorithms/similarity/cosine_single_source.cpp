#include "graph/algorithms/similarity/cosine_single_source.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <unordered_map>
#include <vector>

#include "bedrock/vorn_exception.h"
#include "graph/algorithms/base/graph_access.h"

namespace vorn::graph::algorithms::similarity {

STATUS_ENUM cosine_similarity_neighborhoods_single_source::calculate(uint32_t source,
                                                                      const std::set<std::string>& edge_types,
                                                                      const std::string& weight_name, int k,
                                                                      std::map<uint32_t, double>& result) {
  if (!graph_) return S_INTERNAL_SERVER_ERROR;
  const graph_access g(graph_);
  if (source >= g.node_count() || g.node_type(source) >= EMPTY_TYPE) return S_INVALID_PARAMETER;
  if (edge_types.empty()) throw vorn_exception(S_INVALID_PARAMETER, "e_type is empty.");
  // The weight property of every allowed edge type, by type id.
  std::vector<const entity_property_i*> weight_of_type(256, nullptr);
  std::vector<entity_schema_s> schemas;
  schemas.reserve(edge_types.size());
  for (const std::string& name : edge_types) {
    entity_schema_s& s = schemas.emplace_back();
    if (g.edge_schema(name, s, true) != S_OK) return S_INVALID_PARAMETER;
    const entity_property_i* p = s.find_prop(weight_name);
    if (!p || !is_numeric_type(p->type)) return S_INVALID_PARAMETER;
    weight_of_type[s.type_i] = p;
  }

  const adjacency_view_ref ref = g.view();
  const adjacency_view& v = *ref;
  const auto weight = [&](adjacency_side side, uint32_t owner, uint64_t e) {
    const entity_property_i* p = weight_of_type[v.edge_types(side)[e]];
    int64_t raw = 0;
    if (!g.edge_value(v.record(side, owner, e), *p, owner, raw)) return 0.0;
    return is_float_type(p->type) ? std::bit_cast<double>(raw) : static_cast<double>(raw);
  };
  const auto allowed = [&](adjacency_side side, uint64_t e) {
    return weight_of_type[v.edge_types(side)[e]] != nullptr;
  };

  // x: the source's vector over its out-neighbours.
  std::unordered_map<uint32_t, double> x;
  for (uint64_t e = v.begin(side_out, source); e < v.end(side_out, source); ++e)
    if (allowed(side_out, e)) x[v.others(side_out)[e]] += weight(side_out, source, e);
  double source_norm = 0.0;
  for (const auto& [node, w] : x) source_norm += w * w;

  // Numerators of every candidate two hops out.
  std::unordered_map<uint32_t, double> dot;
  for (const auto& [mid, xw] : x) {
    for (uint64_t e = v.begin(side_out, mid); e < v.end(side_out, mid); ++e) {
      const uint32_t cand = v.others(side_out)[e];
      if (cand == source || !allowed(side_out, e)) continue;
      dot[cand] += weight(side_out, mid, e) * xw;
    }
  }

  // Each candidate's norm over its allowed in-edges, summed per in-neighbour.
  std::vector<std::pair<uint32_t, double>> pairs;
  std::unordered_map<uint32_t, double> y;
  for (const auto& [cand, num] : dot) {
    y.clear();
    for (uint64_t e = v.begin(side_in, cand); e < v.end(side_in, cand); ++e)
      if (allowed(side_in, e)) y[v.others(side_in)[e]] += weight(side_in, cand, e);
    double norm = 0.0;
    for (const auto& [node, w] : y) norm += w * w;
    const double denominator = std::sqrt(norm * source_norm);
    if (!(denominator > 0.0) || !std::isfinite(denominator)) continue;
    pairs.emplace_back(cand, num / denominator);
  }
  const auto first = [](const auto& a, const auto& b) {
    return a.second != b.second ? a.second > b.second : a.first < b.first;
  };
  if (k >= 1 && static_cast<size_t>(k) < pairs.size()) {
    std::partial_sort(pairs.begin(), pairs.begin() + k, pairs.end(), first);
    pairs.resize(static_cast<size_t>(k));
  }
  for (const auto& [cand, sim] : pairs) result[cand] = sim;
  return S_OK;
}

}  // namespace vorn::graph::algorithms::similarity
