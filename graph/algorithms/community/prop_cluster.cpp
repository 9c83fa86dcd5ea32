#include "graph/algorithms/community/prop_cluster.h"

#include <algorithm>
#include <bit>
#include <exception>
#include <limits>
#include <numeric>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>

#include "bedrock/records/property_type.h"
#include "bedrock/string_util.h"
#include "graph/algorithms/filter/v2/memdb_utils.h"
#include "graph/algorithms/base/graph_access.h"

namespace vorn::graph::algorithms::community {

namespace {

namespace mu = utils::memdb_utils;

// The value text of a property held in the node record, from its 64-bit form.
std::string cached_text(const entity_property_i& p, bool found, int64_t v) {
  if (!found) v = std::numeric_limits<int64_t>::max();
  switch (p.type) {
    case String:
    case Int32:
      return std::to_string(static_cast<int32_t>(v));
    case Text:
    case Int64:
    case Timestamp:
      return std::to_string(v);
    case Bool:
    case Int8:
      return std::to_string(static_cast<int8_t>(v));
    case Int16:
      return std::to_string(static_cast<int16_t>(v));
    case Float32:
    case Float64:
      return string_util::fixed_text(std::bit_cast<double>(v));
    default:
      return std::to_string(std::numeric_limits<int64_t>::max());
  }
}

}  // namespace

STATUS_ENUM prop_cluster::query(const std::vector<int>& node_ids, const std::vector<edge_id_adj>& edges,
                                const std::map<std::string, std::string>& type_props, cluster_map& clusters,
                                value_map& cluster_values, count_maps& cluster_edge_counts,
                                std::unordered_map<uint8_t, std::string>& type_names) {
  clusters.clear();
  cluster_values.clear();
  cluster_edge_counts.clear();
  type_names.clear();
  const graph_access g(graph_);
  const size_t table = g.node_id_size();
  for (const int id : node_ids)
    if (id < 0 || static_cast<size_t>(id) >= table) return S_INVALID_PARAMETER;

  // The clustered types with their property, then every other type of the graph.
  std::vector<const entity_property_i*> prop_of(256, nullptr);
  std::vector<entity_schema_s> schemas;
  schemas.reserve(type_props.size());
  std::map<uint8_t, std::string> names;
  for (const auto& [type, prop] : type_props) {
    entity_schema_s s;
    if (g.node_schema(type, s, true) != S_OK) return S_INVALID_PARAMETER;
    schemas.push_back(std::move(s));
    const entity_schema_s& kept = schemas.back();
    const auto it = std::find_if(kept.props.begin(), kept.props.end(),
                                 [&prop = prop](const entity_property_i& p) { return p.name == prop; });
    if (it == kept.props.end()) return S_INVALID_PARAMETER;
    prop_of[kept.type_i] = &*it;
    names[kept.type_i] = type;
  }
  std::vector<std::string> all;
  if (g.node_type_names(all) != S_OK) return S_INTERNAL_SERVER_ERROR;
  for (const std::string& type : all) {
    if (type_props.count(type)) continue;
    entity_schema_s s;
    if (g.node_schema(type, s, true) != S_OK) return S_INVALID_PARAMETER;
    names[s.type_i] = type;
  }

  // Each given node's type and value text (deleted ids and types without an entry are left out).
  const vorn::global::node_table& nodes = g.nodes();
  const size_t given = node_ids.size();
  std::vector<uint8_t> type_of(given);
  std::vector<std::string> text(given);
  std::vector<uint8_t> kept(given, 0);
  tbb::parallel_for(tbb::blocked_range<size_t>(0, given, 16), [&](const tbb::blocked_range<size_t>& r) {
    for (size_t i = r.begin(); i != r.end(); ++i) {
      const uint32_t id = static_cast<uint32_t>(node_ids[i]);
      const uint8_t t = vorn::global::load_type(nodes.record(id));
      if (!names.count(t)) continue;
      type_of[i] = t;
      kept[i] = 1;
      const entity_property_i* p = prop_of[t];
      if (!p) continue;
      const auto& record = *reinterpret_cast<const vorn::global::node_i_ref*>(nodes.record(id));
      if (p->slot_pos != NO_SLOT_POS) {
        int64_t v = 0;
        const bool found = mu::try_get_node_val_i(record, *p, id, graph_, v);
        text[i] = cached_text(*p, found, v);
        continue;
      }
      try {
        std::string value;
        if (mu::get_node_val_str(value, record, *p, id, graph_) == S_OK) text[i] = std::move(value);
      } catch (const std::exception&) {
        text[i].clear();
      }
    }
  });

  // Cluster ids by ascending (type id, value text); members in the given order.
  std::vector<size_t> order;
  for (size_t i = 0; i < given; ++i)
    if (kept[i]) order.push_back(i);
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    if (type_of[a] != type_of[b]) return type_of[a] < type_of[b];
    return text[a] < text[b];
  });
  for (const auto& [t, name] : names) {
    clusters[t];
    type_names[t] = name;
  }
  std::vector<int> cluster_of_node(table, -1);
  int next = -1;
  for (size_t k = 0; k < order.size(); ++k) {
    const size_t i = order[k];
    if (k == 0 || type_of[i] != type_of[order[k - 1]] || text[i] != text[order[k - 1]]) {
      ++next;
      cluster_values[next][type_of[i]] = text[i];
    }
    clusters[type_of[i]][text[i]].push_back(node_ids[i]);
    cluster_of_node[static_cast<size_t>(node_ids[i])] = next;
  }
  cluster_edge_counts.resize(static_cast<size_t>(next + 1));
  for (const edge_id_adj& e : edges) {
    if (e.start_id >= table || e.end_id >= table) continue;
    const int a = cluster_of_node[e.start_id], b = cluster_of_node[e.end_id];
    if (a < 0 || b < 0) continue;
    ++cluster_edge_counts[static_cast<size_t>(std::min(a, b))][std::max(a, b)];
  }
  return S_OK;
}

}  // namespace vorn::graph::algorithms::community
