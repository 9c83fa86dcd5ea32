// Common neighbours with a limit: blocked-source shortest-path searches narrowed source by source,
// the cut in set order, and fetch_relations walking back through every shortest-path edge.
#include "graph/algorithms/neighbour/v2/common_neighbour_with_limit.h"

#include "graph/algorithms/neighbour/v2/blocked_sources.h"
#include "graph/inmem-db/src/v2/graph_result_types.h"

namespace vorn::graph::algorithms::neighbour {

using memdb::v2::kernels::adjacency_view_of;
using memdb::v2::kernels::adjacency_view_ref;

namespace {

constexpr const char* kSource = "graph/algorithms/neighbour/v2/common_neighbour_with_limit";

// fetch_relations for one source: from each id, every edge into a node of the source's window and
// on to that edge's parent end, each node walked once.
void fetch_relations(const source_stage<dag_item>& st, const std::vector<uint32_t>& ids, std::vector<edge_id>& out) {
  const reach_index where(st.lists);
  std::vector<uint8_t> visited(st.lists.items.size(), 0);  // by the node's first place
  std::vector<uint32_t> stack;
  for (uint32_t id : ids) {
    stack.assign(1, id);
    while (!stack.empty()) {
      const uint32_t x = stack.back();
      stack.pop_back();
      if (!std::binary_search(st.window.begin(), st.window.end(), x)) continue;
      const auto [lo, hi] = where.find(x);
      if (lo == hi || visited[lo->second]) continue;
      visited[lo->second] = 1;
      for (auto p = lo; p != hi; ++p) {
        if (p->second == 0) continue;  // the source itself
        const dag_item& it = st.lists.items[p->second];
        out.push_back(it.edge);
        stack.push_back(it.owner);
      }
    }
  }
}

}  // namespace

STATUS_ENUM common_neighbour_with_limit::query(const std::vector<uint32_t>& sources, int min_hop, int max_hop,
                                               SearchDirectionType direction, const std::string& condition, int limit,
                                               std::vector<uint32_t>& ids, tbb::concurrent_set<edge_id>& edges) {
  ids.clear();
  edges.clear();
  if (STATUS_ENUM s = blocked_checks(graph_, *filter_, sources, min_hop, max_hop, condition)) return s;
  if (sources.empty()) return S_OK;
  const bool timed = max_hop > 1;
  phase_clock clock(kSource);
  const adjacency_view_ref ref = adjacency_view_of(*graph_);
  const adjacency_view& v = *ref;
  const uint32_t top = reachable_max(max_hop, graph_->get_node_id_size());
  std::vector<source_stage<dag_item>> stages;
  if (timed) clock.line("memory request(total): ");
  const std::vector<uint32_t> common =
      narrow_sources<dag_item>(v, sources, min_hop, top, direction, filter_->has_condition() ? filter_.get() : nullptr,
                               dag_search, stages, true);
  if (common.empty()) return S_OK;
  if (timed) clock.line("query: ");
  ids = cut_in_set_order(common, limit);

  std::vector<std::vector<edge_id>> found(stages.size());
  if (stages.size() > 1 && ids.size() * stages.size() >= search_tuning::scan()) {
    tbb::parallel_for(size_t{0}, stages.size(), [&](size_t i) { fetch_relations(stages[i], ids, found[i]); });
  } else {
    for (size_t i = 0; i < stages.size(); ++i) fetch_relations(stages[i], ids, found[i]);
  }
  for (const auto& part : found)
    for (const edge_id& e : part) edges.insert(e);
  if (timed) clock.line("data reduction: ");
  return S_OK;
}

}  // namespace vorn::graph::algorithms::neighbour
