// Grouped neighbour counts: the distinct nodes of the end type that some start node reaches, over
// edges of the edge type that pass the edge property map, at a filtered hop distance inside the
// window; grouped by their stored value of one property and counted.
//
// Search: per start node one filtered level search (qmt_level_search.h) up to the window's top or
// the first level that reaches nothing new; a node counts for that start only at its smallest
// distance. The found set is one mark per node id across all start nodes, so a node counts once.
//
// Grouping: one stored row per found node, read in parallel; a row too short for the property
// gives the property's default text, as the store's reader does. Text properties group by the text
// byte for byte. Integer and real properties group by the converted value (stoll base 10 / stod,
// longest prefix after blanks), so 7, 007 and +7 are one group keyed "7", and two texts of one real
// value are one group; keys are the plain decimal form or "%.6f". Texts that give no number (the
// empty text too) or NaN form groups of their own, keyed by the text, after the numbers.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <unordered_map>

#include <oneapi/tbb/enumerable_thread_specific.h>

#include "bedrock/string_util.h"
#include "graph/algorithms/filter/v2/memdb_utils.h"
#include "graph/algorithms/qmt/qmt_level_search.h"
#include "graph/algorithms/qmt/qmt_queries.h"
#include "graph/algorithms/qmt/qmt_rules.h"
#include "graph/inmem-db/src/v2/graph_data_interface2.h"
#include "graph/inmem-db/src/v2/store/adjacency_cache.h"

namespace vorn::graph::memdb::qmt::qmt_neighbour_with_statistics {

namespace mu = vorn::graph::utils::memdb_utils;
using memdb::v2::adjacency_view_of;
using memdb::v2::kernels::adjacency_view_ref;

namespace {

using text_counts = std::unordered_map<std::string, long long>;

// Numbers first (ascending by value), then the texts that gave none (byte-wise).
template <class Value, class Convert, class Key>
void group_numbers(const text_counts& texts, Convert&& convert, Key&& key, std::vector<std::string>& keys,
                   std::vector<long long>& counts) {
  std::map<Value, long long> values;
  std::map<std::string, long long> rest;
  for (const auto& [text, n] : texts) {
    Value x{};
    if (convert(text, x))
      values[x] += n;
    else
      rest[text] += n;
  }
  for (const auto& [x, n] : values) {
    keys.push_back(key(x));
    counts.push_back(n);
  }
  for (const auto& [text, n] : rest) {
    keys.push_back(text);
    counts.push_back(n);
  }
}

bool to_integer(const std::string& text, long long& out) {
  try {
    out = std::stoll(text, nullptr, 10);
    return true;
  } catch (const std::logic_error&) {  // no number, or out of range
    return false;
  }
}

bool to_real(const std::string& text, double& out) {
  try {
    out = std::stod(text);
    return !std::isnan(out);
  } catch (const std::logic_error&) {
    return false;
  }
}

}  // namespace

STATUS_ENUM qmt_neighbour_with_statistics::query(const std::string& start_type, const prop_map& start_props,
                                                 const std::string& edge_type, const prop_map& edge_props,
                                                 const std::string& end_type, const std::string& group_property,
                                                 SearchDirectionType direction, int min_depth, int max_depth,
                                                 std::vector<std::string>& keys, std::vector<long long>& counts) {
  if (start_type.empty() || edge_type.empty() || end_type.empty() || group_property.empty() || start_props.empty())
    return S_INVALID_PARAMETER;
  if (max_depth < 1 || min_depth < 1 || max_depth < min_depth) return S_INVALID_PARAMETER;
  entity_schema_s start_schema, end_schema;
  if (STATUS_ENUM s = gdi->get_node_schema(start_type, start_schema, true)) return s;
  if (STATUS_ENUM s = gdi->get_node_schema(end_type, end_schema, true)) return s;
  record_filter edges;
  if (STATUS_ENUM s = edges.prepare(gdi, false, edge_type, edge_props)) return s;
  const entity_property_i* group = nullptr;
  for (const entity_property_i& p : end_schema.props)
    if (p.name == group_property) {
      group = &p;
      break;
    }
  if (!group) return S_INVALID_PARAMETER;

  keys.clear();
  counts.clear();
  std::vector<uint32_t> starts;
  if (STATUS_ENUM s = gdi->get_node_id_by_prop(start_type, start_props, starts)) return s;
  if (starts.empty()) return S_OK;

  const adjacency_view_ref ref = adjacency_view_of(*gdi);
  const adjacency_view& v = *ref;
  const uint32_t top = static_cast<uint32_t>(std::min<uint64_t>(static_cast<uint64_t>(max_depth), v.node_count()));
  const uint8_t end_id = end_schema.type_i;
  std::vector<uint8_t> marked(v.node_count(), 0);
  std::vector<uint32_t> found;
  memdb::v2::kernels::hop_store hops(v);
  memdb::v2::kernels::reach_lists<filtered_item> lists;
  for (const uint32_t s : starts) {
    filtered_level_search(v, gdi, edges, s, static_cast<int>(direction), top, hops, lists);
    const size_t first =
        static_cast<size_t>(min_depth) < lists.begin.size() ? lists.begin[min_depth] : lists.items.size();
    for (size_t i = first; i < lists.items.size(); ++i) {
      const uint32_t n = lists.items[i].node;
      if (v.node_type(n) == end_id && !marked[n]) {
        marked[n] = 1;
        found.push_back(n);
      }
    }
    hops.reset();
  }
  if (found.empty()) return S_OK;

  // One stored row per found node.
  std::atomic<bool> failed{false};
  tbb::enumerable_thread_specific<text_counts> partial;
  memdb::v2::kernels::for_range(found.size(), [&](uint64_t lo, uint64_t hi) {
    text_counts& mine = partial.local();
    std::vector<std::string> row;
    for (uint64_t i = lo; i < hi && !failed.load(std::memory_order_relaxed); ++i) {
      row.clear();
      if (mu::read_node_row(gdi, found[i], row) != S_OK) {
        failed.store(true, std::memory_order_relaxed);
        return;
      }
      const std::string* text = mu::row_val_str(*group, row);
      ++mine[text ? *text : group->default_value];
    }
  });
  if (failed.load()) return S_INTERNAL_SERVER_ERROR;
  text_counts texts;
  for (const text_counts& part : partial)
    for (const auto& [text, n] : part) texts[text] += n;

  const int32_t t = group->type;
  if (t == Float32 || t == Float64) {
    group_numbers<double>(texts, to_real, string_util::fixed_text, keys, counts);
  } else if (t >= Bool && t <= 99) {
    group_numbers<long long>(texts, to_integer, [](long long x) { return std::to_string(x); }, keys, counts);
  } else {
    std::map<std::string, long long> sorted(texts.begin(), texts.end());
    for (const auto& [text, n] : sorted) {
      keys.push_back(text);
      counts.push_back(n);
    }
  }
  return S_OK;
}

}  // namespace vorn::graph::memdb::qmt::qmt_neighbour_with_statistics
