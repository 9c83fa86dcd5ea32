#include "graph/algorithms/path/path_more_path.h"

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>

#include "graph/algorithms/filter/v2/condition_filter_v2.h"
#include "graph/algorithms/base/graph_access.h"
#include "graph/algorithms/path/first_k_search.h"
#include "graph/algorithms/path/path_query_support.h"
#include "graph/inmem-db/src/v2/graph_data_interface2.h"
#include "graph/inmem-db/src/v2/graph_result_types.h"

namespace vorn::graph::algorithms::path {

STATUS_ENUM path_more_path::query_path(uint32_t from, uint32_t to, int min_depth, int max_depth,
                                       SearchDirectionType direction, const std::string& condition, int k,
                                       memdb::path_list& paths_out, memdb::node_list* nodes_out) {
  if (!graph_) return S_INTERNAL_SERVER_ERROR;
  const uint64_t ids = graph_->get_node_id_size();
  if (from >= ids || to >= ids) return S_NODE_NOT_EXIST;
  if (min_depth <= 0 || max_depth <= 0 || k < 0 || min_depth > max_depth) return S_INVALID_PARAMETER;
  const auto clear = [&] {
    for (auto& p : paths_out) p.clear();
    paths_out.clear();
  };
  // No path asked for: an empty answer, not what the list held before.
  if (k == 0) {
    clear();
    return S_OK;
  }
  const graph_access g(graph_);
  const adjacency_view_ref ref = g.view();
  const adjacency_view& v = *ref;
  if (v.node_type(from) >= EMPTY_TYPE || v.node_type(to) >= EMPTY_TYPE) return S_NODE_NOT_EXIST;
  if (!condition.empty() && !filter_->sql_parser(condition)) return S_INVALID_PARAMETER;
  clear();

  first_k_request r;
  r.from = from;
  r.to = to;
  r.min_depth = static_cast<uint32_t>(min_depth);
  r.max_depth = static_cast<uint32_t>(max_depth);
  r.direction = direction;
  r.k = static_cast<uint64_t>(k);
  r.filter = condition.empty() ? nullptr : filter_.get();
  path_scratch scratch;  // declared before the result, which borrows its memory
  const first_k_paths found = first_k_search(v, r, scratch);

  const size_t n = found.size();
  if (n != 0) {
    paths_out.grow_by(n);
    tbb::parallel_for(tbb::blocked_range<size_t>(0, n), [&](const tbb::blocked_range<size_t>& range) {
      std::vector<query_edge_t> steps;
      for (size_t i = range.begin(); i != range.end(); ++i) {
        found.steps(i, steps);
        tbb::concurrent_vector<edge_id>& out = paths_out[i];
        auto it = out.grow_by(steps.size());
        uint32_t previous = from;
        for (const query_edge_t& s : steps) {
          *it++ = step_edge(previous, s);
          previous = s.next_node & STEP_NODE_MASK;
        }
      }
    });
  }
  if (nodes_out) append_path_nodes(paths_out, v.node_count(), *nodes_out);
  return S_OK;
}

}  // namespace vorn::graph::algorithms::path
