// Common, union, difference and symmetric-difference neighbourhoods over per-source tree searches.
//
// Variant: one hop store for the whole call, reset through each search's items; each search keeps
// its tree as level-ordered items (node, parent's place, claiming edge), so selection is a merge
// of sorted window lists and a tree path is walked back through the places, stopping where an
// earlier walk of the same search passed.
#include "graph/algorithms/neighbour/v2/common_neighbour.h"

#include <algorithm>
#include <iterator>

#include "graph/algorithms/filter/v2/condition_filter_v2.h"
#include "graph/algorithms/search/khop.h"
#include "graph/algorithms/search/source_search.h"
#include "graph/inmem-db/src/v2/graph_data_interface2.h"
#include "graph/inmem-db/src/v2/graph_result_types.h"
#include "graph/inmem-db/src/v2/store/adjacency_cache.h"

namespace vorn::graph::algorithms::neighbour {

using algorithms::search::bad_window;
using algorithms::search::reach_index;
using algorithms::search::reachable_max;
using algorithms::search::source_request;
using algorithms::search::tree_item;
using algorithms::search::tree_search;
using algorithms::search::window_nodes;

using memdb::v2::kernels::adjacency_view;
using memdb::v2::kernels::hop_store;
using memdb::v2::kernels::reach_lists;

using memdb::v2::adjacency_view_of;
using memdb::v2::kernels::adjacency_view_ref;

namespace {

enum class set_rule { common, any, difference, symmetric };

// One source's tree and where its nodes sit.
struct source_tree {
  reach_lists<tree_item> lists;
  std::vector<uint32_t> window;  // ascending
};

std::vector<uint32_t> merge(set_rule rule, const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  std::vector<uint32_t> out;
  switch (rule) {
    case set_rule::common:
      std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
      break;
    case set_rule::any:
      std::set_union(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
      break;
    case set_rule::difference:
      std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
      break;
    case set_rule::symmetric:
      std::set_symmetric_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
      break;
  }
  return out;
}

// Runs the searches (sources valid), selects by the rule and returns nodes and tree edges.
void run_sets(memdb::graph_data_interface2& g, const filter::condition_filter_v2* f,
              const std::vector<uint32_t>& sources, int min_hop, int max_hop, int dir, set_rule rule,
              memdb::node_list& nodes, memdb::edge_list& edges) {
  if (sources.empty()) return;
  const adjacency_view_ref ref = adjacency_view_of(g);
  const adjacency_view& v = *ref;
  const uint64_t n = g.get_node_id_size();
  const uint32_t top = reachable_max(max_hop, n);
  hop_store hops(v);
  std::vector<source_tree> trees(sources.size());
  source_request r;
  r.max_level = top;
  r.direction = dir;
  r.filter = f;
  for (size_t i = 0; i < sources.size(); ++i) {
    r.source = sources[i];
    tree_search(v, r, hops, trees[i].lists);
    trees[i].window = window_nodes(trees[i].lists, static_cast<uint32_t>(min_hop), top, false);
    hops.reset();
  }
  std::vector<uint32_t> selected = trees[0].window;
  if (rule == set_rule::common || rule == set_rule::any)
    for (size_t i = 1; i < trees.size(); ++i) selected = merge(rule, selected, trees[i].window);
  else
    selected = merge(rule, trees[0].window, trees[1].window);

  // Tree paths from every source that reached a selected node, at any level.
  std::vector<edge_id> found;
  for (const source_tree& t : trees) {
    const reach_index where(t.lists);
    std::vector<uint8_t> walked(t.lists.items.size(), 0);
    for (uint32_t k : selected) {
      const auto [lo, hi] = where.find(k);
      if (lo == hi) continue;
      for (uint32_t p = lo->second; p != 0 && !walked[p]; p = t.lists.items[p].from) {
        walked[p] = 1;
        found.push_back(t.lists.items[p].edge);
      }
    }
  }
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  nodes.grow_by(selected.begin(), selected.end());
  edges.grow_by(found.begin(), found.end());
}

STATUS_ENUM frame_checks(memdb::graph_data_interface2* g, filter::condition_filter_v2& f, int min_hop, int max_hop,
                         const std::string& condition) {
  if (bad_window(min_hop, max_hop)) return S_INVALID_PARAMETER;
  if (!g) return S_INTERNAL_SERVER_ERROR;
  if (!condition.empty() && !f.sql_parser(condition)) return S_INVALID_PARAMETER;
  return S_OK;
}

bool live(memdb::graph_data_interface2& g, uint32_t id) {
  return id < g.get_node_id_size() && g.get_node_type_i(id) < EMPTY_TYPE;
}

STATUS_ENUM many_sources(memdb::graph_data_interface2* g, filter::condition_filter_v2& f,
                         const std::vector<uint32_t>& starts, int min_hop, int max_hop, SearchDirectionType dir,
                         const std::string& condition, set_rule rule, memdb::node_list& nodes,
                         memdb::edge_list& edges) {
  nodes.clear();
  edges.clear();
  if (STATUS_ENUM s = frame_checks(g, f, min_hop, max_hop, condition)) return s;
  for (uint32_t s : starts)
    if (!live(*g, s)) return S_INVALID_PARAMETER;
  run_sets(*g, f.has_condition() ? &f : nullptr, starts, min_hop, max_hop, dir, rule, nodes, edges);
  return S_OK;
}

STATUS_ENUM two_sources(memdb::graph_data_interface2* g, filter::condition_filter_v2& f, int a, int b, int min_hop,
                        int max_hop, SearchDirectionType dir, const std::string& condition, set_rule rule,
                        memdb::node_list& nodes, memdb::edge_list& edges) {
  nodes.clear();
  edges.clear();
  if (STATUS_ENUM s = frame_checks(g, f, min_hop, max_hop, condition)) return s;
  const uint64_t n = g->get_node_id_size();
  if (a < 0 || static_cast<uint64_t>(a) >= n) return S_INVALID_PARAMETER;
  if (b < 0 || static_cast<uint64_t>(b) >= n) return S_INVALID_PARAMETER;
  if (g->get_node_type_i(static_cast<uint32_t>(a)) >= EMPTY_TYPE) return S_INVALID_PARAMETER;
  if (g->get_node_type_i(static_cast<uint32_t>(b)) >= EMPTY_TYPE) return S_INVALID_PARAMETER;
  const std::vector<uint32_t> sources{static_cast<uint32_t>(a), static_cast<uint32_t>(b)};
  run_sets(*g, f.has_condition() ? &f : nullptr, sources, min_hop, max_hop, dir, rule, nodes, edges);
  return S_OK;
}

}  // namespace

STATUS_ENUM common_neighbour::query(const std::vector<uint32_t>& starts, int min_hop, int max_hop,
                                    SearchDirectionType direction, const std::string& condition,
                                    memdb::node_list& nodes, memdb::edge_list& edges) {
  return many_sources(graph_, *filter_, starts, min_hop, max_hop, direction, condition, set_rule::common, nodes,
                      edges);
}

STATUS_ENUM union_neighbour::query(const std::vector<uint32_t>& starts, int min_hop, int max_hop,
                                   SearchDirectionType direction, const std::string& condition,
                                   memdb::node_list& nodes, memdb::edge_list& edges) {
  return many_sources(graph_, *filter_, starts, min_hop, max_hop, direction, condition, set_rule::any, nodes, edges);
}

STATUS_ENUM difference_neighbour::query(int node_a, int node_b, int min_hop, int max_hop,
                                        SearchDirectionType direction, const std::string& condition,
                                        memdb::node_list& nodes, memdb::edge_list& edges) {
  return two_sources(graph_, *filter_, node_a, node_b, min_hop, max_hop, direction, condition, set_rule::difference,
                     nodes, edges);
}

STATUS_ENUM standard_difference_neighbour::query(int node_a, int node_b, int min_hop, int max_hop,
                                                 SearchDirectionType direction, const std::string& condition,
                                                 memdb::node_list& nodes, memdb::edge_list& edges) {
  return two_sources(graph_, *filter_, node_a, node_b, min_hop, max_hop, direction, condition, set_rule::symmetric,
                     nodes, edges);
}

}  // namespace vorn::graph::algorithms::neighbour
