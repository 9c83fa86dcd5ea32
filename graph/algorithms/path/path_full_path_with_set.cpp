#include "graph/algorithms/path/path_full_path_with_set.h"

#include <algorithm>
#include <vector>

#include "common/kernel/src/db_time.h"
#include "graph/algorithms/filter/v2/condition_filter_v2.h"
#include "graph/algorithms/base/graph_access.h"
#include "graph/algorithms/path/path_query_support.h"
#include "graph/inmem-db/src/v2/graph_data_interface2.h"
#include "graph/inmem-db/src/v2/graph_result_types.h"

namespace vorn::graph::algorithms::path {

namespace {

// A found path in its length bucket: which source's result holds it, and its index there.
struct bucket_ref {
  uint32_t source;
  uint32_t index;
};

}  // namespace

template <DistinctType D>
STATUS_ENUM path_full_path_with_set::query_path(const std::set<uint32_t>& sources, const std::set<uint32_t>& targets,
                                                int min_depth, int max_depth, SearchDirectionType direction,
                                                const std::string& condition, long long limit,
                                                memdb::path_list& paths, memdb::node_list* nodes) {
  return run(D, sources, targets, min_depth, max_depth, direction, condition, limit, paths, nodes);
}

STATUS_ENUM path_full_path_with_set::run(DistinctType rule, const std::set<uint32_t>& sources,
                                         const std::set<uint32_t>& targets, int min_depth, int max_depth,
                                         SearchDirectionType direction, const std::string& condition, long long limit,
                                         memdb::path_list& paths, memdb::node_list* nodes) {
  if (min_depth < 1 || max_depth < 1 || min_depth > max_depth) return S_INVALID_PARAMETER;
  // A negative limit is refused as every other all-paths query refuses it.
  if (limit < 0) return S_INVALID_PARAMETER;
  if (sources.empty() || targets.empty()) return S_INVALID_PARAMETER;
  for (uint32_t s : sources)
    if (targets.count(s)) return S_INVALID_PARAMETER;
  if (!graph_) return S_INTERNAL_SERVER_ERROR;
  const graph_access g(graph_);
  const adjacency_view_ref ref = g.view();
  const adjacency_view& v = *ref;
  for (const std::set<uint32_t>* set : {&sources, &targets})
    for (uint32_t id : *set)
      if (id >= graph_->get_node_id_size() || id >= v.node_count() || v.node_type(id) >= EMPTY_TYPE)
        return S_NODE_NOT_EXIST;
  if (!condition.empty() && !filter_->sql_parser(condition)) return S_INVALID_PARAMETER;
  empty_paths(paths);

  const uint32_t node_count = v.node_count();
  std::vector<uint8_t> is_target(node_count, 0), is_source(node_count, 0);
  for (uint32_t t : targets) is_target[t] = 1;
  for (uint32_t s : sources) is_source[s] = 1;
  const path_tables tables = path_tables::of(v);
  // One gate for every source, so that a node closed by its node test stays closed.
  std::unique_ptr<condition_gate> gate;
  if (!condition.empty()) gate = std::make_unique<condition_gate>(*filter_, v);
  path_targets ends;
  ends.kind = path_targets::node_set;
  ends.targets = is_target.data();
  ends.refused = is_source.data();
  path_step_gate step;
  step.condition = gate.get();
  path_request spec;
  spec.min_depth = min_depth;
  spec.max_depth = max_depth;
  spec.direction = direction;
  spec.rule = rule;
  spec.clock_start = db_time::thread_start;

  // Per source, its result (arenas kept, not copied); buckets by length, made as paths arrive.
  std::vector<uint32_t> order(sources.begin(), sources.end());
  std::vector<found_paths> results;
  std::vector<std::vector<bucket_ref>> buckets;
  for (uint32_t k = 0; k < order.size(); ++k) {
    spec.from = order[k];
    spec.to = order[k];
    found_paths f = enumerate_paths(tables, spec, step, ends);
    if (f.timed_out()) return S_SERVER_TIMEOUT;
    for (size_t i = 0; i < f.size(); ++i) {
      const size_t b = f.length(i) - static_cast<uint32_t>(min_depth);
      if (b >= buckets.size()) buckets.resize(b + 1);
      buckets[b].push_back({k, static_cast<uint32_t>(i)});
    }
    results.push_back(std::move(f));
    // Every path a later source could add would fall behind the cut.
    if (limit > 0 && !buckets.empty() && buckets[0].size() >= static_cast<uint64_t>(limit)) break;
  }

  std::vector<bucket_ref> chosen;
  for (const auto& b : buckets)
    for (const bucket_ref& r : b) {
      if (limit > 0 && chosen.size() >= static_cast<uint64_t>(limit)) break;
      chosen.push_back(r);
    }
  buckets = {};
  fill_paths(paths, chosen.size(), [&](size_t i, tbb::concurrent_vector<edge_id>& p) {
    append_path(results[chosen[i].source], chosen[i].index, order[chosen[i].source], p);
  });
  if (nodes) append_path_nodes(paths, node_count, *nodes);
  return S_OK;
}

#define VORN_SET_PATH_INSTANCE(D)                                                                        \
  template STATUS_ENUM path_full_path_with_set::query_path<D>(                                           \
      const std::set<uint32_t>&, const std::set<uint32_t>&, int, int, SearchDirectionType, const std::string&, \
      long long, memdb::path_list&, memdb::node_list*);
VORN_SET_PATH_INSTANCE(DistinctNode)
VORN_SET_PATH_INSTANCE(DistinctEdge)
VORN_SET_PATH_INSTANCE(DistinctNone)
#undef VORN_SET_PATH_INSTANCE

}  // namespace vorn::graph::algorithms::path
