// Filtered k-hop neighbours: per start node, one filtered level search (qmt_level_search.h), then
// one path per reached node within the hop window that passes the end-node filter, read back along
// the parent edges.
//
// Why this variant: the search walks only its frontier's entries per level over the compact view
// (never a scan of every id) and stops at the first level that claims nothing, so a large max_depth
// costs nothing beyond the reachable part; the per-node levels live in one hop store that every
// start node reuses, cleared at the cost of what it set.
#include <algorithm>

#include "graph/algorithms/qmt/qmt_level_search.h"
#include "graph/algorithms/qmt/qmt_queries.h"
#include "graph/algorithms/qmt/qmt_rules.h"
#include "graph/inmem-db/src/v2/graph_data_interface2.h"
#include "graph/inmem-db/src/v2/graph_result_types.h"
#include "graph/inmem-db/src/v2/store/adjacency_cache.h"

namespace vorn::graph::memdb::qmt {

using memdb::v2::adjacency_view_of;
using memdb::v2::kernels::adjacency_view_ref;

STATUS_ENUM query_neighbour_with_filter::query(const std::string& start_type, const prop_map& start_props,
                                               int min_depth, int max_depth, SearchDirectionType direction,
                                               const std::string& edge_type, const prop_map& edge_props,
                                               const std::string& end_type, const prop_map& end_props,
                                               path_list& paths, node_list& start_ids, node_list& end_ids) {
  if (start_type.empty() || start_props.empty()) return S_INVALID_PARAMETER;
  if (max_depth < 1 || min_depth < 1 || min_depth > max_depth) return S_INVALID_PARAMETER;
  {
    entity_schema_s schema;
    if (STATUS_ENUM s = gdi->get_node_schema(start_type, schema, true)) return s;
  }
  std::vector<uint32_t> starts;
  if (STATUS_ENUM s = gdi->get_node_id_by_prop(start_type, start_props, starts)) return s;
  record_filter ends;
  if (STATUS_ENUM s = ends.prepare(gdi, true, end_type, end_props)) return s;
  record_filter edges;
  if (STATUS_ENUM s = edges.prepare(gdi, false, edge_type, edge_props)) return s;
  if (starts.empty()) return S_NOT_FOUND;

  for (auto& p : paths) p.clear();
  paths.clear();
  start_ids.clear();
  end_ids.clear();

  const adjacency_view_ref ref = adjacency_view_of(*gdi);
  const adjacency_view& v = *ref;
  // No level beyond the node count can hold a node.
  const uint32_t top = static_cast<uint32_t>(std::min<uint64_t>(static_cast<uint64_t>(max_depth), v.node_count()));
  memdb::v2::kernels::hop_store hops(v);
  memdb::v2::kernels::reach_lists<filtered_item> lists;
  for (const uint32_t s : starts) {
    filtered_level_search(v, gdi, edges, s, static_cast<int>(direction), top, hops, lists);
    // The items of the window, in level order, that pass the end-node filter.
    const size_t first =
        static_cast<size_t>(min_depth) < lists.begin.size() ? lists.begin[min_depth] : lists.items.size();
    const size_t n = lists.items.size() - first;
    const std::vector<uint32_t> kept =
        memdb::v2::kernels::gather_range<uint32_t>(n, [&](uint64_t i, std::vector<uint32_t>& out) {
          const filtered_item& it = lists.items[first + i];
          if (ends.pass_node(v.node_record(it.node), it.node, gdi)) out.push_back(static_cast<uint32_t>(first + i));
        });
    if (!kept.empty()) {
      const auto at = paths.grow_by(kept.size()) - paths.begin();
      start_ids.grow_by(kept.size(), s);
      const auto end_at = end_ids.grow_by(kept.size()) - end_ids.begin();
      memdb::v2::kernels::for_range(kept.size(), [&](uint64_t lo, uint64_t hi) {
        std::vector<edge_id> walk;
        for (uint64_t k = lo; k < hi; ++k) {
          walk.clear();
          for (size_t place = kept[k]; place != 0; place = lists.items[place].from)
            walk.push_back(lists.items[place].parent);
          // Reserved first: an empty vector then takes all its segments in one allocation.
          paths[at + k].reserve(walk.size());
          auto out = paths[at + k].grow_by(walk.size());
          for (size_t j = walk.size(); j-- > 0; ++out) *out = walk[j];
          end_ids[end_at + k] = lists.items[kept[k]].node;
        }
      });
    }
    hops.reset();
  }
  return S_OK;
}

}  // namespace vorn::graph::memdb::qmt
