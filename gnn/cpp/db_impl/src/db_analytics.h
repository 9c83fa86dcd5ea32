// Analytics of the data handler: one algorithm of the graph's algorithm interface per call, its
// (node id, score) pairs turned into a flat array of scores in ascending node-id order (position i
// holds the score of the i-th smallest node id among the pairs); k-core hands back the core's node
// ids as the algorithm stored them.
//
// Errors: a non-zero status of the algorithm throws std::runtime_error carrying the status message
// ("Unsupported." for an algorithm this engine lacks, "Invalid parameter." for Louvain with an edge
// type or weight property the graph lacks), and an exception of the algorithm passes through; in
// both cases the outputs (array and count) are left as they were. A null graph throws
// std::runtime_error "Database not loaded.".
// Thread-safety: each call reads the graph; no writer may run on it meanwhile.
#pragma once
#include "bedrock/records/visibility.h"
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/concurrent_vector.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/parallel_sort.h>

#include "bedrock/records/ids.h"

namespace vorn::graph::memdb {
class graph_data_interface2;
}

namespace vorn::gnn::db_impl {

using vorn::graph::node_score;
using graph_ptr = std::shared_ptr<vorn::graph::memdb::graph_data_interface2>;

// Orders pairs by node id; scores are not looked at.
template <class T>
bool score_comparator(const node_score<T>& a, const node_score<T>& b) {
  return a.id < b.id;
}

namespace detail {
template <class T, class Pairs>
void scores_by_id(std::vector<T>& out, Pairs& pairs) {
  const size_t n = pairs.size();
  tbb::parallel_sort(pairs.begin(), pairs.begin() + static_cast<std::ptrdiff_t>(n), score_comparator<T>);
  out.resize(n);
  tbb::parallel_for(tbb::blocked_range<size_t>(0, n), [&](const tbb::blocked_range<size_t>& r) {
    for (size_t i = r.begin(); i < r.end(); ++i) out[i] = pairs[i].score;
  });
}
}  // namespace detail

// Sorts the pairs by node id and replaces out by their scores in that order.
template <class T>
void prepare_return_from_vec(std::vector<T>& out, std::vector<node_score<T>>& pairs) {
  detail::scores_by_id(out, pairs);
}
template <class T>
void prepare_return_from_tbb(std::vector<T>& out, tbb::concurrent_vector<node_score<T>>& pairs) {
  detail::scores_by_id(out, pairs);
}

WEAVE_API void analytics_pagerank(const graph_ptr& graph, std::vector<float>& scores, float damping_factor,
                                  uint32_t epoch_limit, float max_convergence_error, float vertex_init_value,
                                  bool bidirection, const std::string& edge_type, const std::string& weight_property);
WEAVE_API void analytics_wcc(const graph_ptr& graph, std::vector<uint32_t>& components, int& count);
WEAVE_API void analytics_scc(const graph_ptr& graph, std::vector<uint32_t>& components, int& count);
// thread_num 0 is taken as 1 (it divides the parallel grain size). An edge type the graph lacks
// raises vorn_exception S_NOT_FOUND, one without the numeric weight property named
// S_INVALID_PARAMETER, each naming the edge type (and the weight).
WEAVE_API void analytics_louvain(const graph_ptr& graph, std::vector<uint32_t>& communities, int& count,
                       const std::string& edge_type, const std::string& weight_property, uint32_t max_iter,
                       uint32_t max_levels, uint32_t thread_num);
WEAVE_API void analytics_lpa(const graph_ptr& graph, std::vector<uint32_t>& labels, uint32_t max_iter);
WEAVE_API void analytics_k_core(const graph_ptr& graph, std::vector<uint32_t>& core_ids, uint32_t k);

}  // namespace vorn::gnn::db_impl
