// Filtered paths: per start node, one run of the path enumeration engine with an open end
// (path_search.h), with the edge filter as its step gate and the end-node alternatives as its
// record gate (a path is recorded once per alternative its last node matches); the found paths are
// converted into edge lists in stored direction.
//
// Why this variant: the engine already holds everything the three repetition rules need (hops 1
// and 2 breadth-first and parallel, deeper hops depth-first on an explicit stack, the limit cut
// that keeps shorter paths first, the clock poll), so the query is a choice of gates, not another
// search: deep windows cost heap instead of worker stack, and a walk that runs out of time stops.
#include <algorithm>

#include "common/kernel/src/db_time.h"
#include "graph/inmem-db/src/v2/kernels/level_search.h"
#include "graph/algorithms/path/path_search.h"
#include "graph/algorithms/qmt/qmt_level_search.h"
#include "graph/algorithms/qmt/qmt_queries.h"
#include "graph/algorithms/qmt/qmt_rules.h"
#include "graph/inmem-db/src/v2/graph_data_interface2.h"
#include "graph/inmem-db/src/v2/graph_result_types.h"
#include "graph/inmem-db/src/v2/store/adjacency_cache.h"

namespace vorn::graph::memdb::qmt {

namespace pa = vorn::graph::algorithms::path;
using memdb::v2::adjacency_view_of;
using memdb::v2::kernels::adjacency_view_ref;

namespace {

// The edge filter as the engine's step gate.
class edge_gate final : public pa::path_gate {
 public:
  edge_gate(const record_filter& f, const adjacency_view& v, graph_data_interface2* g) : f_(f), v_(v), g_(g) {}
  bool pass(uint32_t, uint32_t owner, adjacency_side side, uint64_t entry) const override {
    return edge_passes(f_, v_, g_, owner, side, entry);
  }

 private:
  const record_filter& f_;
  const adjacency_view& v_;
  graph_data_interface2* g_;
};

// The end-node alternatives as the engine's record gate: one record per alternative passed, one
// record for every node when there is none. Only the last node decides; the last edge is the step
// gate's.
class end_gate final : public pa::path_gate {
 public:
  end_gate(const std::vector<record_filter>& alts, const adjacency_view& v, graph_data_interface2* g)
      : alts_(alts), v_(v), g_(g) {}
  bool pass(uint32_t node, uint32_t, adjacency_side, uint64_t) const override { return matches(node) != 0; }
  uint32_t times(uint32_t node, uint32_t, adjacency_side, uint64_t) const override { return matches(node); }

 private:
  uint32_t matches(uint32_t node) const {
    if (alts_.empty()) return 1;
    const uint8_t* rec = v_.node_record(node);
    uint32_t k = 0;
    for (const record_filter& a : alts_) k += a.pass_node(rec, node, g_) ? 1 : 0;
    return k;
  }

  const std::vector<record_filter>& alts_;
  const adjacency_view& v_;
  graph_data_interface2* g_;
};

void clear_outputs(path_list& paths, node_list& start_ids, node_list& end_ids) {
  for (auto& p : paths) p.clear();
  paths.clear();
  start_ids.clear();
  end_ids.clear();
}

}  // namespace

STATUS_ENUM query_path_with_filter::query(DistinctType distinct, const std::string& start_type,
                                          const prop_map& start_props, int min_depth, int max_depth,
                                          SearchDirectionType direction, long long limit,
                                          const std::string& edge_type, const prop_map& edge_props,
                                          const std::vector<std::string>& end_types,
                                          const std::vector<prop_map>& end_props, path_list& paths,
                                          node_list& start_ids, node_list& end_ids) {
  if (start_type.empty() || start_props.empty()) return S_INVALID_PARAMETER;
  if (max_depth < 1 || min_depth < 1 || min_depth > max_depth) return S_INVALID_PARAMETER;
  if (end_types.size() != end_props.size()) return S_INVALID_PARAMETER;
  if (distinct != DistinctNone && distinct != DistinctNode && distinct != DistinctEdge) return S_INVALID_PARAMETER;
  {
    entity_schema_s schema;
    if (STATUS_ENUM s = gdi->get_node_schema(start_type, schema, true)) return s;
  }
  std::vector<record_filter> ends;
  for (size_t i = 0; i < end_types.size(); ++i) {
    if (end_types[i].empty()) continue;  // an empty name is no alternative; its map is ignored
    ends.emplace_back();
    if (STATUS_ENUM s = ends.back().prepare(gdi, true, end_types[i], end_props[i])) return s;
  }
  record_filter edges;
  if (STATUS_ENUM s = edges.prepare(gdi, false, edge_type, edge_props)) return s;
  std::vector<uint32_t> starts;
  if (STATUS_ENUM s = gdi->get_node_id_by_prop(start_type, start_props, starts)) return s;
  if (starts.empty()) return S_NOT_FOUND;

  // The request's start, taken on the calling thread: the workers test the clock against it.
  const tbb::tick_count clock_start = db_time::thread_start;
  clear_outputs(paths, start_ids, end_ids);
  const adjacency_view_ref ref = adjacency_view_of(*gdi);
  const adjacency_view& v = *ref;
  const pa::path_tables tables = pa::path_tables::of(v);
  const edge_gate step_gate(edges, v, gdi);
  const end_gate record_gate(ends, v, gdi);

  const bool limited = limit > 0;
  uint64_t emitted = 0;
  // One scratch for every start: each search reuses the memory of the one before.
  pa::path_scratch scratch;
  for (const uint32_t s : starts) {
    pa::path_request spec;
    spec.from = s;
    spec.min_depth = min_depth;
    spec.max_depth = max_depth;
    spec.direction = static_cast<int32_t>(direction);
    spec.rule = distinct;
    spec.limit = limited ? static_cast<uint64_t>(limit) - emitted : 0;
    spec.clock_start = clock_start;
    pa::path_step_gate gate;
    gate.condition = edges.any ? nullptr : &step_gate;
    pa::path_targets open;
    open.kind = pa::path_targets::open;
    open.record_gate = ends.empty() ? nullptr : &record_gate;  // no alternative: every path once
    const pa::found_paths found = pa::enumerate_paths(tables, spec, gate, open, scratch);
    if (found.timed_out()) {
      clear_outputs(paths, start_ids, end_ids);
      return S_SERVER_TIMEOUT;
    }
    const size_t n = found.size();
    if (n != 0) {
      const auto at = paths.grow_by(n) - paths.begin();
      start_ids.grow_by(n, s);
      const auto end_at = end_ids.grow_by(n) - end_ids.begin();
      memdb::v2::kernels::for_range(n, [&](uint64_t lo, uint64_t hi) {
        for (uint64_t i = lo; i < hi; ++i) {
          const vorn::graph::query_edge_t* steps = found.steps(i);
          const uint32_t len = found.length(i);
          // Reserved first: an empty vector then takes all its segments in one allocation.
          paths[at + i].reserve(len);
          auto out = paths[at + i].grow_by(len);
          uint32_t prev = s;
          for (uint32_t k = 0; k < len; ++k, ++out) {
            *out = pa::step_edge(prev, steps[k]);
            prev = steps[k].next_node & pa::STEP_NODE_MASK;
          }
          end_ids[end_at + i] = prev;
        }
      });
    }
    emitted += n;
    if (limited && emitted >= static_cast<uint64_t>(limit)) break;
  }
  return S_OK;
}

}  // namespace vorn::graph::memdb::qmt
