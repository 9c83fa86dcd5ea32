// Simple common neighbours: the nodes that lie within the hop window of every listed source, each
// source searched on its own by khop_search (a search may pass through the other sources), with
// or without a condition. A source listed twice counts twice, which changes nothing; a source is
// never in its own window, so never a result. The result comes ascending.
//
// Variant: one hop store serves every source (reset through the previous search's items); the
// window of each source is sorted and intersected with what the earlier sources left, and the
// search stops at the first source that leaves nothing.
#include <algorithm>
#include <iterator>

#include "graph/algorithms/filter/v2/condition_filter_v2.h"
#include "graph/algorithms/search/khop.h"
#include "graph/algorithms/neighbour/v2/neighbour.h"
#include "graph/inmem-db/src/v2/graph_data_interface2.h"
#include "graph/inmem-db/src/v2/graph_result_types.h"
#include "graph/inmem-db/src/v2/store/adjacency_cache.h"

namespace vorn::graph::algorithms::neighbour {

using algorithms::search::bad_window;
using algorithms::search::khop_item;
using algorithms::search::khop_request;
using algorithms::search::khop_search;
using algorithms::search::reachable_max;

using memdb::v2::kernels::adjacency_view;
using memdb::v2::kernels::reach_lists;

using memdb::v2::adjacency_view_of;
using memdb::v2::kernels::adjacency_view_ref;

namespace {

STATUS_ENUM source_checks(memdb::graph_data_interface2* g, const std::vector<uint32_t>& starts, int min_hop,
                          int max_hop) {
  if (!g) return S_INTERNAL_SERVER_ERROR;
  const uint64_t n = g->get_node_id_size();
  for (uint32_t s : starts)
    if (s >= n || g->get_node_type_i(s) >= EMPTY_TYPE) return S_INVALID_PARAMETER;
  if (bad_window(min_hop, max_hop)) return S_INVALID_PARAMETER;
  return S_OK;
}

void common_simple(memdb::graph_data_interface2& g, const std::vector<uint32_t>& starts, int min_hop, int max_hop,
                   int dir, const filter::condition_filter_v2* f, memdb::node_list& out) {
  if (starts.empty()) return;
  const adjacency_view_ref ref = adjacency_view_of(g);
  const adjacency_view& v = *ref;
  reach_lists<khop_item> lists;
  khop_request r;
  r.max_level = reachable_max(max_hop, g.get_node_id_size());
  r.direction = dir;
  r.filter = f;
  r.parents = false;
  std::vector<uint32_t> common, window;
  for (size_t i = 0; i < starts.size(); ++i) {
    r.start = starts[i];
    khop_search(v, r, lists);
    window.clear();
    for (size_t h = static_cast<size_t>(min_hop); h < lists.levels(); ++h)
      for (size_t k = 0; k < lists.level_size(h); ++k) window.push_back(lists.level(h)[k].node);
    std::sort(window.begin(), window.end());
    if (i == 0) {
      common.swap(window);
    } else {
      std::vector<uint32_t> both;
      std::set_intersection(common.begin(), common.end(), window.begin(), window.end(), std::back_inserter(both));
      common.swap(both);
    }
    if (common.empty()) return;
  }
  out.grow_by(common.begin(), common.end());
}

}  // namespace

STATUS_ENUM neighbour::query_common_simple_neighbour(const std::vector<uint32_t>& starts, int min_hop, int max_hop,
                                                     SearchDirectionType direction, memdb::node_list& out) {
  out.clear();
  if (STATUS_ENUM s = source_checks(graph_, starts, min_hop, max_hop)) return s;
  if (!graph_->has_adj_table()) return S_MEMORY_DATA_NOT_LOADED;
  common_simple(*graph_, starts, min_hop, max_hop, direction, nullptr, out);
  return S_OK;
}

STATUS_ENUM neighbour_condition::query_common_simple_neighbour(const std::vector<uint32_t>& starts, int min_hop,
                                                               int max_hop, SearchDirectionType direction,
                                                               const std::string& condition, memdb::node_list& out) {
  out.clear();
  if (STATUS_ENUM s = source_checks(graph_, starts, min_hop, max_hop)) return s;
  if (!filter_->sql_parser(condition)) return S_INVALID_PARAMETER;
  common_simple(*graph_, starts, min_hop, max_hop, direction, filter_.get(), out);
  return S_OK;
}

}  // namespace vorn::graph::algorithms::neighbour
