#include "gnn/cpp/db_impl/src/db_analytics.h"

#include <stdexcept>

#include "bedrock/records/property_type.h"
#include "bedrock/vorn_exception.h"
#include "gnn/cpp/db_impl/src/handler_internal.h"
#include "graph/inmem-db/src/v2/graph_algorithm_interface.h"
#include "graph/inmem-db/src/v2/graph_data_interface2.h"
#include "graph/inmem-db/src/v2/graph_result_types.h"

namespace vorn::gnn::db_impl {

using vorn::graph::STATUS_ENUM;
using algorithms = vorn::graph::memdb::graph_algorithm_interface;

namespace {

algorithms& algorithms_of(const graph_ptr& graph) {
  if (!graph) throw std::runtime_error(std::string(vorn::graph::status_message(vorn::graph::S_DATABASE_NOT_LOADED)));
  algorithms* a = graph->get_algorithm_interface();
  if (!a) throw std::runtime_error(std::string(vorn::graph::status_message(vorn::graph::S_UNSUPPORTED)));
  return *a;
}

void check(STATUS_ENUM s) {
  if (s != vorn::graph::S_OK) throw std::runtime_error(std::string(vorn::graph::status_message(s)));
}

}  // namespace

void analytics_pagerank(const graph_ptr& graph, std::vector<float>& scores, float damping_factor, uint32_t epoch_limit,
                        float max_convergence_error, float vertex_init_value, bool bidirection,
                        const std::string& edge_type, const std::string& weight_property) {
  std::vector<node_score<float>> pairs;
  try {
    check(algorithms_of(graph).pagerank(graph, pairs, damping_factor, epoch_limit, max_convergence_error,
                                        vertex_init_value, edge_type, weight_property, bidirection));
  } catch (const vorn::graph::vorn_exception& e) {
    // A weighted run refused for its edge type or weight property: say which, and why.
    if (edge_type.empty()) throw;
    const vorn::graph::graph_schema_s schema = detail::read_schema(*graph);
    const vorn::graph::entity_schema_s* type = detail::find_type(schema.edge_schema, edge_type);
    if (type == nullptr || type->type_i >= vorn::graph::EMPTY_TYPE)
      throw vorn::graph::vorn_exception(e.status(), "pagerank: " + detail::missing_type("edge type", edge_type) +
                                                        " (p_edge_type): " + e.what());
    const vorn::graph::entity_property_i* weight = type->find_prop(weight_property);
    if (weight == nullptr || !weight->is_valid() || !vorn::graph::is_numeric_type(weight->type))
      throw vorn::graph::vorn_exception(e.status(), "pagerank: edge type \"" + edge_type +
                                                        "\" has no numeric weight property \"" + weight_property +
                                                        "\" (p_weight_pro_name): " + e.what());
    throw;
  }
  prepare_return_from_vec(scores, pairs);
}

void analytics_wcc(const graph_ptr& graph, std::vector<uint32_t>& components, int& count) {
  tbb::concurrent_vector<node_score<uint32_t>> pairs;
  int c = count;
  check(algorithms_of(graph).wcc(graph, pairs, c));
  prepare_return_from_tbb(components, pairs);
  count = c;
}

void analytics_scc(const graph_ptr& graph, std::vector<uint32_t>& components, int& count) {
  tbb::concurrent_vector<node_score<uint32_t>> pairs;
  int c = count;
  check(algorithms_of(graph).scc(graph, pairs, c));
  prepare_return_from_tbb(components, pairs);
  count = c;
}

void analytics_louvain(const graph_ptr& graph, std::vector<uint32_t>& communities, int& count,
                       const std::string& edge_type, const std::string& weight_property, uint32_t max_iter,
                       uint32_t max_levels, uint32_t thread_num) {
  tbb::concurrent_vector<node_score<uint32_t>> pairs;
  int c = count;
  const STATUS_ENUM s = algorithms_of(graph).louvain(graph, pairs, c, edge_type, weight_property, max_iter, max_levels,
                                                     thread_num == 0 ? 1 : thread_num);
  // With an edge type, these two refusals are about the arguments: say which.
  if (!edge_type.empty() && s == vorn::graph::S_NOT_FOUND)
    throw vorn::graph::vorn_exception(s, "louvain: the graph has no edge type \"" + edge_type + "\"");
  if (!edge_type.empty() && s == vorn::graph::S_INVALID_PARAMETER)
    throw vorn::graph::vorn_exception(s, "louvain: edge type \"" + edge_type + "\" has no numeric weight property \"" +
                                             weight_property + "\"; a run over one edge type needs one" +
                                             " (an empty edge type runs unweighted)");
  check(s);
  prepare_return_from_tbb(communities, pairs);
  count = c;
}

void analytics_lpa(const graph_ptr& graph, std::vector<uint32_t>& labels, uint32_t max_iter) {
  std::vector<node_score<uint32_t>> pairs;
  check(algorithms_of(graph).lpa(graph, pairs, max_iter));
  prepare_return_from_vec(labels, pairs);
}

void analytics_k_core(const graph_ptr& graph, std::vector<uint32_t>& core_ids, uint32_t k) {
  tbb::concurrent_vector<uint32_t> ids;
  unsigned int k_copy = k;
  check(algorithms_of(graph).k_core(graph, ids, k_copy));
  core_ids.assign(ids.begin(), ids.end());
}

}  // namespace vorn::gnn::db_impl
