// Neighbour paths: for every key of a target map, the stored edges that join the key to one of its
// listed nodes in the direction asked (out records of the key for 1, in records for 0, both for
// 2), parallel edges and both stored orientations included, each edge in its stored direction
// and each record at most once however often its far end is listed. With a condition an edge is
// kept only when check_conditions passes for the listed node's record, the edge record as the
// key's row holds it, the key and the listed node. A key gets an entry only when it has an edge.
//
// Variant: these are the one-edge paths from each key into the set of its listed nodes, so they
// run on the path engine's one-hop search (path_search.h: one_edge_paths), with the condition as
// the engine's gate. Keys are handled in parallel (one task per group of keys, serially when the
// map is small); a key's list is sorted once and its records are matched by binary search, and its
// edges are gathered in row order (out records, then in records) and stored with one insert.
#include <algorithm>
#include <memory>

#include "graph/algorithms/filter/v2/condition_filter_v2.h"
#include "graph/algorithms/search/khop.h"
#include "graph/algorithms/neighbour/v2/neighbour.h"
#include "graph/algorithms/path/path_query_support.h"
#include "graph/algorithms/path/path_search.h"
#include "graph/inmem-db/src/v2/graph_data_interface2.h"
#include "graph/inmem-db/src/v2/graph_result_types.h"
#include "graph/inmem-db/src/v2/store/adjacency_cache.h"

namespace vorn::graph::algorithms::neighbour {

using memdb::v2::kernels::adjacency_view;
using memdb::v2::kernels::search_tuning;
using memdb::v2::kernels::side_in;
using memdb::v2::kernels::side_out;

using memdb::v2::adjacency_view_of;
using memdb::v2::kernels::adjacency_view_ref;

namespace {

STATUS_ENUM neighbour_path(memdb::graph_data_interface2* graph, int dir, const filter::condition_filter_v2* f,
                           const memdb::neighbour_map& candidates, memdb::one_hop_map& out) {
  if (!graph) return S_INTERNAL_SERVER_ERROR;
  const uint64_t n = graph->get_node_id_size();
  std::vector<const memdb::neighbour_map::value_type*> keys;
  keys.reserve(candidates.size());
  for (const auto& entry : candidates) {
    if (entry.first >= n) return S_NODE_NOT_EXIST;
    keys.push_back(&entry);
  }
  if (keys.empty() || (dir != SearchIn && dir != SearchOut && dir != SearchBoth)) return S_OK;
  std::sort(keys.begin(), keys.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
  const adjacency_view_ref ref = adjacency_view_of(*graph);
  const adjacency_view& v = *ref;
  const path::path_tables tables = path::path_tables::of(v);
  std::unique_ptr<path::condition_gate> gate;
  if (f) gate = std::make_unique<path::condition_gate>(*f, v);

  const auto one_key = [&](const memdb::neighbour_map::value_type& entry) {
    const uint32_t k = entry.first;
    if (k >= v.node_count() || entry.second.empty()) return;
    std::vector<uint32_t> listed(entry.second.begin(), entry.second.end());
    std::sort(listed.begin(), listed.end());
    std::vector<edge_id> edges;
    path::one_edge_paths(tables, k, dir, listed.data(), listed.size(), gate.get(), edges);
    if (!edges.empty()) out.emplace(k, tbb::concurrent_vector<edge_id>(edges.begin(), edges.end()));
  };
  uint64_t work = 0;
  for (const auto* entry : keys)
    if (entry->first < v.node_count()) work += v.degree(side_out, entry->first) + v.degree(side_in, entry->first);
  if (work < search_tuning::work()) {
    for (const auto* entry : keys) one_key(*entry);
    return S_OK;
  }
  tbb::parallel_for(tbb::blocked_range<size_t>(0, keys.size(), 1), [&](const tbb::blocked_range<size_t>& r) {
    for (size_t i = r.begin(); i != r.end(); ++i) one_key(*keys[i]);
  });
  return S_OK;
}

}  // namespace

STATUS_ENUM neighbour::query_neighbour_path(SearchDirectionType direction, const memdb::neighbour_map& candidates,
                                            memdb::one_hop_map& out) {
  out.clear();
  return neighbour_path(graph_, direction, nullptr, candidates, out);
}

STATUS_ENUM neighbour_condition::query_neighbour_path(SearchDirectionType direction, const std::string& condition,
                                                      const memdb::neighbour_map& candidates,
                                                      memdb::one_hop_map& out) {
  out.clear();
  if (!filter_->sql_parser(condition)) return S_INVALID_PARAMETER;
  return neighbour_path(graph_, direction, filter_.get(), candidates, out);
}

}  // namespace vorn::graph::algorithms::neighbour
