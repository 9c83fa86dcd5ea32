// Common neighbours with few relations: blocked-source tree searches narrowed source by source,
// the cut in set order, and the walk back through parents selected at each source's stage.
#include "graph/algorithms/neighbour/v2/common_neighbour_with_few_relations.h"

#include "graph/algorithms/neighbour/v2/blocked_sources.h"
#include "graph/inmem-db/src/v2/graph_result_types.h"

namespace vorn::graph::algorithms::neighbour {

using memdb::v2::kernels::adjacency_view_of;
using memdb::v2::kernels::adjacency_view_ref;

namespace {
constexpr const char* kSource = "graph/algorithms/neighbour/v2/common_neighbour_with_few_relations";
}

STATUS_ENUM common_neighbour_with_few_relations::query(const std::vector<uint32_t>& sources, int min_hop, int max_hop,
                                                       SearchDirectionType direction, const std::string& condition,
                                                       int limit, std::vector<uint32_t>& ids,
                                                       tbb::concurrent_set<edge_id>& edges) {
  ids.clear();
  edges.clear();
  if (STATUS_ENUM s = blocked_checks(graph_, *filter_, sources, min_hop, max_hop, condition)) return s;
  if (sources.empty()) return S_OK;
  const bool timed = max_hop > 1;
  phase_clock clock(kSource);
  const adjacency_view_ref ref = adjacency_view_of(*graph_);
  const adjacency_view& v = *ref;
  const uint32_t top = reachable_max(max_hop, graph_->get_node_id_size());
  std::vector<source_stage<tree_item>> stages;
  if (timed) clock.line("memory request(total): ");
  const std::vector<uint32_t> common =
      narrow_sources<tree_item>(v, sources, min_hop, top, direction, filter_->has_condition() ? filter_.get() : nullptr,
                                tree_search, stages, true);
  if (common.empty()) return S_OK;
  if (timed) clock.line("query: ");
  ids = cut_in_set_order(common, limit);

  // Walk back from every id, per source, while the node reached was selected at that stage.
  std::vector<std::vector<edge_id>> found(stages.size());
  const auto walk_source = [&](size_t i) {
    const source_stage<tree_item>& st = stages[i];
    const reach_index where(st.lists);
    std::vector<uint8_t> walked(st.lists.items.size(), 0);
    for (uint32_t id : ids) {
      const auto [lo, hi] = where.find(id);
      if (lo == hi) continue;
      for (uint32_t p = lo->second; p != 0 && !walked[p]; p = st.lists.items[p].from) {
        if (!std::binary_search(st.selected.begin(), st.selected.end(), st.lists.items[p].node)) break;
        walked[p] = 1;
        found[i].push_back(st.lists.items[p].edge);
      }
    }
  };
  if (stages.size() > 1 && ids.size() * stages.size() >= search_tuning::scan()) {
    tbb::parallel_for(size_t{0}, stages.size(), walk_source);
  } else {
    for (size_t i = 0; i < stages.size(); ++i) walk_source(i);
  }
  for (const auto& part : found)
    for (const edge_id& e : part) edges.insert(e);
  if (timed) clock.line("data reduction: ");
  return S_OK;
}

}  // namespace vorn::graph::algorithms::neighbour
