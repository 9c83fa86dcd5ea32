// blocked_sources: what the common-neighbour queries with blocked sources share (with few
// relations, with a limit, without relations): their checks, the narrowing of the common set
// source by source, the cut to a limit and the timing lines of their phases.
//
// Every listed source is blocked in every source's search, so no search enters or crosses a listed
// source and no source is ever a result. The common set after source i holds the nodes within the
// window of each of the first i + 1 sources; the narrowing stops at the first source that leaves
// it empty.
#pragma once
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "bedrock/log.h"
#include "bedrock/records/status.h"
#include "graph/algorithms/filter/v2/condition_filter_v2.h"
#include "graph/algorithms/search/khop.h"
#include "graph/algorithms/search/source_search.h"
#include "graph/inmem-db/src/v2/graph_data_interface2.h"
#include "graph/inmem-db/src/v2/graph_result_types.h"
#include "graph/inmem-db/src/v2/store/adjacency_cache.h"

namespace vorn::graph::algorithms::neighbour {

using algorithms::search::bad_window;
using algorithms::search::edge_of;
using algorithms::search::other_end;
using algorithms::search::reachable_max;
using algorithms::search::source_request;
using algorithms::search::step_check;
using algorithms::search::window_nodes;

using memdb::v2::kernels::adjacency_side;
using memdb::v2::kernels::adjacency_view;
using memdb::v2::kernels::hop_store;
using memdb::v2::kernels::reach_lists;
using memdb::v2::kernels::search_tuning;
using memdb::v2::kernels::side_in;
using memdb::v2::kernels::side_out;
using memdb::v2::kernels::sort_bit_reversed;
using memdb::v2::kernels::walks;

// The checks, in order: S_INVALID_PARAMETER (7) for a bad window, S_INTERNAL_SERVER_ERROR (63)
// without a graph, S_INVALID_PARAMETER (7) for a condition that does not parse,
// S_INVALID_PARAMETER (7) for a source not below the node count or on a record of type above 253.
inline STATUS_ENUM blocked_checks(memdb::graph_data_interface2* g, filter::condition_filter_v2& f,
                                  const std::vector<uint32_t>& sources, int min_hop, int max_hop,
                                  const std::string& condition) {
  if (bad_window(min_hop, max_hop)) return S_INVALID_PARAMETER;
  if (!g) return S_INTERNAL_SERVER_ERROR;
  if (!condition.empty() && !f.sql_parser(condition)) return S_INVALID_PARAMETER;
  const uint64_t n = g->get_node_id_size();
  for (uint32_t s : sources)
    if (s >= n || g->get_node_type_i(s) >= EMPTY_TYPE) return S_INVALID_PARAMETER;
  return S_OK;
}

// One source's search and its stage of the narrowing.
template <class Item>
struct source_stage {
  reach_lists<Item> lists;
  std::vector<uint32_t> window;    // nodes within the window, ascending
  std::vector<uint32_t> selected;  // window nodes the common set held before this source, ascending
};

// Searches the sources in list order with search(request, hops, lists) and narrows the common set;
// returns it ascending (empty when some source left nothing; the later sources are then not
// searched). keep_lists false drops each search's items once its window is taken.
template <class Item, class Search>
std::vector<uint32_t> narrow_sources(const adjacency_view& v, const std::vector<uint32_t>& sources, int min_hop,
                                     uint32_t top, int dir, const filter::condition_filter_v2* f, Search&& search,
                                     std::vector<source_stage<Item>>& stages, bool keep_lists) {
  std::vector<uint32_t> common;
  stages.assign(sources.size(), {});
  hop_store hops(v);
  source_request r;
  r.blocked = &sources;
  r.max_level = top;
  r.direction = dir;
  r.filter = f;
  for (size_t i = 0; i < sources.size(); ++i) {
    source_stage<Item>& st = stages[i];
    r.source = sources[i];
    search(v, r, hops, st.lists);
    st.window = window_nodes(st.lists, static_cast<uint32_t>(min_hop), top, true);
    hops.reset();
    if (!keep_lists) st.lists = {};
    if (i == 0) {
      st.selected = st.window;
    } else {
      std::set_intersection(common.begin(), common.end(), st.window.begin(), st.window.end(),
                            std::back_inserter(st.selected));
    }
    common = st.selected;
    if (common.empty()) return common;
  }
  return common;
}

// The first `limit` ids (all of them for limit <= 0) in the order of a concurrent unordered set of
// ids: ascending by bit-reversed id.
inline std::vector<uint32_t> cut_in_set_order(std::vector<uint32_t> ids, int limit) {
  sort_bit_reversed(ids);
  if (limit > 0 && ids.size() > static_cast<size_t>(limit)) ids.resize(static_cast<size_t>(limit));
  return ids;
}

// The node-limited one-hop neighbourhood of start (both the subgraph and the neighbourhood forms):
// the other ends that pass the condition f (none: every one), self-loops left out, the first `limit`
// of them in set order appended to nodes, and every passing edge whose other end was kept appended
// to edges in the order met (out-records, then in-records).
template <class Nodes, class Edges>
void limited_one_hop(const adjacency_view& v, const filter::condition_filter_v2* f, uint32_t start, int direction,
                     int limit, Nodes& nodes, Edges& edges) {
  std::vector<edge_id> followed;
  std::vector<uint32_t> ids;
  for (adjacency_side side : {side_out, side_in}) {
    if (!walks(direction, side) || start >= v.node_count()) continue;
    for (uint64_t e = v.begin(side, start); e < v.end(side, start); ++e) {
      const uint32_t b = v.others(side)[e];
      if (b == start) continue;
      if (f && step_check(f, v, start, side, e, b) != CHECK_PASS) continue;
      followed.push_back(edge_of(v, start, side, e));
      ids.push_back(b);
    }
  }
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  ids = cut_in_set_order(std::move(ids), limit);
  nodes.grow_by(ids.begin(), ids.end());
  std::sort(ids.begin(), ids.end());
  for (const edge_id& e : followed)
    if (std::binary_search(ids.begin(), ids.end(), other_end(e, start))) edges.push_back(e);
}

// The timing line of a phase: level 1, module 2, the label and the seconds since the last mark.
class phase_clock {
 public:
  explicit phase_clock(const char* source) : source_(source), mark_(std::chrono::steady_clock::now()) {}
  void restart() { mark_ = std::chrono::steady_clock::now(); }
  void line(const char* label) {
    const auto now = std::chrono::steady_clock::now();
    const double seconds =
        static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(now - mark_).count()) / 1e9;
    VORN_LOG(1, 2, source_) << label << seconds;
    mark_ = std::chrono::steady_clock::now();
  }

 private:
  const char* source_;
  std::chrono::steady_clock::time_point mark_;
};

// The frame of the two blocked-source common-neighbour queries (with a limit, with few
// relations): outputs cleared; the checks; the sources narrowed with `search` (Item's searches); the
// common ids cut in set order; then walk(stage, ids, out) collects each source's edges, sources in
// parallel when the work is large, merged into edges. source names the query in the timing lines.
template <class Item, class Search, class Walk>
STATUS_ENUM blocked_common_query(memdb::graph_data_interface2* graph, filter::condition_filter_v2& filter,
                                 const char* source, const std::vector<uint32_t>& sources, int min_hop, int max_hop,
                                 SearchDirectionType direction, const std::string& condition, int limit,
                                 std::vector<uint32_t>& ids, memdb::tbb_fwd::concurrent_set<edge_id>& edges,
                                 Search search, Walk walk) {
  ids.clear();
  edges.clear();
  if (STATUS_ENUM s = blocked_checks(graph, filter, sources, min_hop, max_hop, condition)) return s;
  if (sources.empty()) return S_OK;
  const bool timed = max_hop > 1;
  phase_clock clock(source);
  const memdb::v2::kernels::adjacency_view_ref ref = memdb::v2::adjacency_view_of(*graph);
  const adjacency_view& v = *ref;
  const uint32_t top = reachable_max(max_hop, graph->get_node_id_size());
  std::vector<source_stage<Item>> stages;
  if (timed) clock.line("memory request(total): ");
  const std::vector<uint32_t> common = narrow_sources<Item>(
      v, sources, min_hop, top, direction, filter.has_condition() ? &filter : nullptr, search, stages, true);
  if (common.empty()) return S_OK;
  if (timed) clock.line("query: ");
  ids = cut_in_set_order(common, limit);

  std::vector<std::vector<edge_id>> found(stages.size());
  if (stages.size() > 1 && ids.size() * stages.size() >= search_tuning::scan()) {
    tbb::parallel_for(size_t{0}, stages.size(), [&](size_t i) { walk(stages[i], ids, found[i]); });
  } else {
    for (size_t i = 0; i < stages.size(); ++i) walk(stages[i], ids, found[i]);
  }
  for (const auto& part : found)
    for (const edge_id& e : part) edges.insert(e);
  if (timed) clock.line("data reduction: ");
  return S_OK;
}

}  // namespace vorn::graph::algorithms::neighbour
