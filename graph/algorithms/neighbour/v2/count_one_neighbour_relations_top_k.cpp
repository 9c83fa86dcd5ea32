#include "graph/algorithms/neighbour/v2/count_one_neighbour_relations_top_k.h"

#include <algorithm>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>

#include "graph/algorithms/base/graph_access.h"

namespace vorn::graph::algorithms::neighbour {

using memdb::v2::kernels::adjacency_side;
using memdb::v2::kernels::adjacency_view;
using memdb::v2::kernels::side_in;

namespace {

// The filter of a name set: off (any type) when the set is empty or names every type of the graph.
template <class Lookup>
STATUS_ENUM resolve(const std::set<std::string>& names, STATUS_ENUM listed_status, size_t listed, Lookup lookup,
                    type_filter& out) {
  out = type_filter{};
  if (names.empty()) return S_OK;
  if (listed_status != S_OK) return S_INVALID_PARAMETER;
  size_t distinct = 0;
  for (const std::string& name : names) {
    entity_schema_s schema;
    if (lookup(name, schema) != S_OK) return S_INVALID_PARAMETER;
    if (!out.types.has(schema.type_i)) ++distinct;
    out.types.add(schema.type_i);
  }
  out.any = distinct == listed;
  return S_OK;
}

}  // namespace

STATUS_ENUM count_one_neighbour_relations_top_k::query(const std::string& node_type,
                                                       const std::set<std::string>& edge_types,
                                                       const std::set<std::string>& neighbour_types,
                                                       SearchDirectionType direction, const std::string& prop_name,
                                                       int k, bool descending, std::vector<std::string>& prop_values,
                                                       std::vector<long long>& counts) {
  prop_values.clear();
  counts.clear();
  if (node_type.empty() || prop_name.empty() || k <= 0) return S_INVALID_PARAMETER;
  const graph_access g(graph_);
  entity_schema_s ranked;
  if (g.node_schema(node_type, ranked, true) != S_OK) return S_INVALID_PARAMETER;
  if (std::none_of(ranked.props.begin(), ranked.props.end(),
                   [&](const entity_property_i& p) { return p.name == prop_name; }))
    return S_INVALID_PARAMETER;

  type_filter edges, neighbours;
  {
    std::vector<std::string> all;
    const STATUS_ENUM listed = edge_types.empty() ? S_OK : g.edge_type_names(all);
    if (resolve(edge_types, listed, all.size(),
                [&](const std::string& n, entity_schema_s& s) { return g.edge_schema(n, s, true); }, edges) != S_OK)
      return S_INVALID_PARAMETER;
  }
  {
    std::vector<std::string> all;
    const STATUS_ENUM listed = neighbour_types.empty() ? S_OK : g.node_type_names(all);
    if (resolve(neighbour_types, listed, all.size(),
                [&](const std::string& n, entity_schema_s& s) { return g.node_schema(n, s, true); },
                neighbours) != S_OK)
      return S_INVALID_PARAMETER;
  }
  if (direction < SearchIn || direction > SearchBoth) return S_OK;

  const adjacency_view_ref ref = g.view();
  const adjacency_view& v = *ref;
  const uint32_t n = v.node_count();
  const uint8_t type = ranked.type_i;
  std::vector<uint64_t> count(n, 0);
  tbb::parallel_for(tbb::blocked_range<uint32_t>(0, n, 1024), [&](const tbb::blocked_range<uint32_t>& r) {
    for (uint32_t node = r.begin(); node != r.end(); ++node) {
      if (v.node_type(node) != type) continue;
      uint64_t c = 0;
      v.for_each_entry(node, direction, [&](adjacency_side side, uint64_t i) {
        const uint32_t other = v.others(side)[i];
        if (direction == SearchBoth && side == side_in && other == node) return;  // a self-loop counts once
        if (!edges.any && !edges.types.has(v.edge_types(side)[i])) return;
        if (!neighbours.any && (other >= n || !neighbours.types.has(v.node_type(other)))) return;
        ++c;
      });
      count[node] = c;
    }
  });

  std::vector<uint32_t> ranked_ids;
  for (uint32_t node = 0; node < n; ++node)
    if (count[node] > 0) ranked_ids.push_back(node);
  const size_t m = std::min<size_t>(static_cast<size_t>(k), ranked_ids.size());
  const auto before = [&](uint32_t a, uint32_t b) {
    if (count[a] != count[b]) return descending ? count[a] > count[b] : count[a] < count[b];
    return a < b;
  };
  std::partial_sort(ranked_ids.begin(), ranked_ids.begin() + static_cast<std::ptrdiff_t>(m), ranked_ids.end(), before);
  ranked_ids.resize(m);

  prop_values.assign(m, std::string());
  counts.resize(m);
  for (size_t i = 0; i < m; ++i) counts[i] = static_cast<long long>(count[ranked_ids[i]]);
  const std::vector<std::string> names{prop_name};
  tbb::parallel_for(tbb::blocked_range<size_t>(0, m, 1), [&](const tbb::blocked_range<size_t>& r) {
    std::vector<std::string> value;
    for (size_t i = r.begin(); i != r.end(); ++i) {
      value.clear();
      if (g.node_values(ranked_ids[i], names, value) == S_OK && value.size() == 1) prop_values[i] = value[0];
    }
  });
  return S_OK;
}

}  // namespace vorn::graph::algorithms::neighbour
