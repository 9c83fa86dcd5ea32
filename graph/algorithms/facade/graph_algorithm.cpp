#include "graph/algorithms/facade/graph_algorithm.h"

#include <limits>

#include "bedrock/log.h"
#include "bedrock/vorn_exception.h"
#include "graph/algorithms/centrality/BetCentrality.h"
#include "graph/algorithms/centrality/CloCentrality.h"
#include "graph/algorithms/centrality/pagerank.h"
#include "graph/algorithms/colouring/greedy_graph_coloring.h"
#include "graph/algorithms/community/local_clustering_coefficient.h"
#include "graph/algorithms/community/louvain.h"
#include "graph/algorithms/community/lpa_semi_sync.h"
#include "graph/algorithms/community/lpa_sync.h"
#include "graph/algorithms/community/scc.h"
#include "graph/algorithms/community/slpa.h"
#include "graph/algorithms/community/triangle_count.h"
#include "graph/algorithms/community/wcc.h"
#include "graph/algorithms/base/graph_access.h"
#include "graph/algorithms/neighbour/v2/total_neighbour.h"
#include "graph/algorithms/path/k_core.h"
#include "graph/algorithms/path/money_flow_temp.h"
#include "graph/algorithms/path/random_walk_sub.h"
#include "graph/algorithms/path/single_source_shortest_path_unweighted.h"
#include "graph/algorithms/similarity/cosine_single_source.h"
#include "graph/algorithms/similarity/jaccard_two_node.h"
#include "graph/algorithms/similarity/value_similarity.h"
#include "graph/inmem-db/src/v2/graph_data_interface2.h"
#include "graph/inmem-db/src/v2/graph_result_types.h"
#include "graph/inmem-db/src/v2/store/graph_guard.h"

namespace vorn::graph::algorithms {

namespace {

constexpr const char* kGraphAlgorithmLog = "graph/algorithms/graph_algorithm";

// One growth for the whole range: pushing element by element pays the container's atomic
// bookkeeping per element.
template <class T>
void fill(tbb::concurrent_vector<T>& out, const std::vector<T>& in) {
  out.clear();
  out.grow_by(in.begin(), in.end());
}

// The analytics that poll the request's clock throw its running out from wherever they are; the
// operation answers it as a status (the outputs are written only after a complete run). Other
// exceptions pass.
template <class Fn>
STATUS_ENUM timed(Fn&& run) {
  try {
    return run();
  } catch (const vorn_exception& e) {
    if (e.status() != S_SERVER_TIMEOUT) throw;
    return S_SERVER_TIMEOUT;
  }
}

}  // namespace

graph_algorithm& graph_algorithm::instance() {
  static graph_algorithm facade;
  return facade;
}

// ---- 0: Louvain ---------------------------------------------------------------------------------

STATUS_ENUM graph_algorithm::louvain(const graph_ptr& graph, score_list<uint32_t>& result, int& count,
                                     const std::string& edge_type, const std::string& weight_property,
                                     uint32_t max_iter, uint32_t max_levels, uint32_t thread_num) {
  if (!graph) return S_DATABASE_NOT_LOADED;
  const auto reading = memdb::v2::read_scope(*graph);
  return timed([&] {
    community::louvain algo;
    std::vector<node_score<uint32_t>> labels;
    int communities = 0;
    const STATUS_ENUM s =
        algo.compute(graph.get(), edge_type, weight_property, labels, communities, max_iter, max_levels, thread_num);
    if (s != S_OK) return s;
    fill(result, labels);
    count = communities;
    return S_OK;
  });
}

// ---- 1-9, 26: graph analytics --------------------------------------------------------------------
// Their own outcome is not a status: they answer S_OK (0) once run, S_SERVER_TIMEOUT (23) when the
// request's clock ran out (the centralities throw it), and their other failures are exceptions.

STATUS_ENUM graph_algorithm::k_core(const graph_ptr& graph, tbb::concurrent_vector<uint32_t>& nodes, unsigned int& k) {
  if (!graph) return S_DATABASE_NOT_LOADED;
  const auto reading = memdb::v2::read_scope(*graph);
  return timed([&] {
    std::vector<uint32_t> core;
    path::k_core(graph.get(), k, core);
    fill(nodes, core);
    return S_OK;
  });
}

STATUS_ENUM graph_algorithm::scc(const graph_ptr& graph, score_list<uint32_t>& result, int& count) {
  if (!graph) return S_DATABASE_NOT_LOADED;
  const auto reading = memdb::v2::read_scope(*graph);
  return timed([&] {
    std::vector<node_score<uint32_t>> components;
    int c = 0;
    community::scc().compute(graph.get(), components, c);
    fill(result, components);
    count = c;
    return S_OK;
  });
}

STATUS_ENUM graph_algorithm::wcc(const graph_ptr& graph, score_list<uint32_t>& result, int& count) {
  if (!graph) return S_DATABASE_NOT_LOADED;
  const auto reading = memdb::v2::read_scope(*graph);
  return timed([&] {
    std::vector<node_score<uint32_t>> labels;
    int c = 0;
    community::wcc().compute_v2(graph.get(), labels, c);
    fill(result, labels);
    count = c;
    return S_OK;
  });
}

STATUS_ENUM graph_algorithm::CloCentrality(const graph_ptr& graph, score_list<float>& result, bool flag,
                                           uint32_t limit) {
  if (!graph) return S_DATABASE_NOT_LOADED;
  const auto reading = memdb::v2::read_scope(*graph);
  std::vector<node_score<float>> scores;
  centrality::CloCentrality().compute_v2(graph.get(), scores, flag, limit, 1);
  fill(result, scores);
  return S_OK;
}

STATUS_ENUM graph_algorithm::BetCentrality(const graph_ptr& graph, std::vector<node_score<int64_t>>& result,
                                           SearchDirectionType direction, uint32_t limit) {
  if (!graph) return S_DATABASE_NOT_LOADED;
  const auto reading = memdb::v2::read_scope(*graph);
  centrality::BetCentrality().compute_v2(graph.get(), result, direction, limit);
  return S_OK;
}

STATUS_ENUM graph_algorithm::pagerank(const graph_ptr& graph, std::vector<node_score<float>>& result, float damping,
                                      uint32_t max_iter, float tolerance, float initial, const std::string& edge_type,
                                      const std::string& weight_property, bool both_directions) {
  if (!graph) return S_DATABASE_NOT_LOADED;
  const auto reading = memdb::v2::read_scope(*graph);
  return timed([&] {
    centrality::pagerank().compute(graph.get(), result, damping, max_iter, tolerance, initial, edge_type,
                                   weight_property, both_directions);
    return S_OK;
  });
}

STATUS_ENUM graph_algorithm::pagerank_top_k(const graph_ptr& graph, std::vector<node_score<float>>& result,
                                            float damping, uint32_t max_iter, float tolerance, float initial,
                                            const std::string& edge_type, const std::string& weight_property,
                                            bool both_directions, uint32_t k) {
  if (!graph) return S_DATABASE_NOT_LOADED;
  const auto reading = memdb::v2::read_scope(*graph);
  return timed([&] {
    centrality::pagerank().compute_top_k(graph.get(), result, damping, max_iter, tolerance, initial, edge_type,
                                         weight_property, both_directions, k);
    return S_OK;
  });
}

STATUS_ENUM graph_algorithm::lpa_sync(const graph_ptr& graph, std::vector<node_score<uint32_t>>& result,
                                      uint32_t max_iter) {
  if (!graph) return S_DATABASE_NOT_LOADED;
  const auto reading = memdb::v2::read_scope(*graph);
  return timed([&] {
    community::lpa_sync().compute(graph.get(), result, max_iter, 0.0f, 0.0f);
    return S_OK;
  });
}

STATUS_ENUM graph_algorithm::lpa(const graph_ptr& graph, std::vector<node_score<uint32_t>>& result, uint32_t max_iter) {
  if (!graph) return S_DATABASE_NOT_LOADED;
  const auto reading = memdb::v2::read_scope(*graph);
  return timed([&] {
    community::lpa_semi_sync().compute(graph.get(), result, max_iter, 0.0f, 0.0f);
    return S_OK;
  });
}

STATUS_ENUM graph_algorithm::init_node_commumity(const graph_ptr& graph, double& out) {
  if (!graph) return S_DATABASE_NOT_LOADED;
  // It fills the graph's node-community cache: a change to the graph, so it runs as the writer.
  const auto writing = memdb::v2::write_scope(*graph);
  if (!writing) return writing.status();
  return timed([&] {
    community::wcc().compute_v3(graph.get(), out);
    return S_OK;
  });
}

// ---- 10: combined k-hop neighbourhood --------------------------------------------------------------

STATUS_ENUM graph_algorithm::total_neighbour(const graph_ptr& graph, const std::vector<uint32_t>& starts, int min_hop,
                                             int max_hop, SearchDirectionType direction, const std::string& condition,
                                             tbb::concurrent_vector<uint32_t>& nodes,
                                             tbb::concurrent_vector<edge_id>& edges) {
  if (!graph) return S_DATABASE_NOT_LOADED;
  const auto reading = memdb::v2::read_scope(*graph);
  neighbour::total_neighbour algo(graph.get());
  return algo.query(starts, min_hop, max_hop, direction, condition, nodes, edges);
}

// ---- 11: random-walk subgraph ------------------------------------------------------------------------

STATUS_ENUM graph_algorithm::random_walk_sub(const graph_ptr& graph, int start, int walk_length, int walk_count,
                                             double p, double q, SearchDirectionType direction,
                                             std::vector<uint32_t>& nodes, std::vector<std::vector<edge_id>>& paths) {
  if (!graph) return S_DATABASE_NOT_LOADED;
  const auto reading = memdb::v2::read_scope(*graph);
  path::random_walk_sub algo(graph.get());
  return algo.query(static_cast<uint32_t>(start), walk_length, walk_count, p, q, direction, nodes, paths);
}

// ---- 12-18: similarity --------------------------------------------------------------------------------

STATUS_ENUM graph_algorithm::euclidean_distance(const graph_ptr& graph, const std::vector<double>& a,
                                                const std::vector<double>& b, double& out) {
  if (!graph) return S_DATABASE_NOT_LOADED;
  const auto reading = memdb::v2::read_scope(*graph);
  return similarity::euclidean_distance(a, b, out);
}

STATUS_ENUM graph_algorithm::pearson_similarity(const graph_ptr& graph, const std::vector<double>& a,
                                                const std::vector<double>& b, double& out) {
  if (!graph) return S_DATABASE_NOT_LOADED;
  const auto reading = memdb::v2::read_scope(*graph);
  return similarity::pearson_similarity(a, b, out);
}

STATUS_ENUM graph_algorithm::overlap_similarity(const graph_ptr&, const std::vector<double>& a,
                                                const std::vector<double>& b, double& out) {
  out = similarity::overlap_similarity::calculate(a, b);
  return S_OK;
}

STATUS_ENUM graph_algorithm::jaccard_similarity(const graph_ptr&, const std::vector<double>& a,
                                                const std::vector<double>& b, double& out) {
  out = similarity::jaccard_similarity::calculate(a, b);
  return S_OK;
}

STATUS_ENUM graph_algorithm::jaccard_similarity_between_two_node(const graph_ptr& graph, uint32_t a, uint32_t b,
                                                                 double& out) {
  if (!graph) return S_DATABASE_NOT_LOADED;
  const auto reading = memdb::v2::read_scope(*graph);
  similarity::jaccard_similarity_between_two_node algo(graph.get());
  return algo.calculate(a, b, out);
}

STATUS_ENUM graph_algorithm::knn_cosine_single_source(const graph_ptr& graph, uint32_t node,
                                                      const name_set& edge_types, const std::string& weight_property,
                                                      int k, std::map<uint32_t, double>& result) {
  if (!graph) return S_DATABASE_NOT_LOADED;
  const auto reading = memdb::v2::read_scope(*graph);
  similarity::cosine_similarity_neighborhoods_single_source algo(graph.get());
  return algo.calculate(node, edge_types, weight_property, k, result);
}

STATUS_ENUM graph_algorithm::cosine_similarity_neighborhoods_single_source(const graph_ptr& graph, uint32_t node,
                                                                           const name_set& edge_types,
                                                                           const std::string& weight_property, int k,
                                                                           std::map<uint32_t, double>& result) {
  return knn_cosine_single_source(graph, node, edge_types, weight_property, k, result);
}

// ---- 19-22: colouring, SLPA, triangles, clustering -------------------------------------------------

STATUS_ENUM graph_algorithm::greedy_graph_coloring(const graph_ptr& graph, const name_set& node_types,
                                                   const name_set& edge_types,
                                                   tbb::concurrent_unordered_map<uint32_t, uint32_t>& result) {
  if (!graph) return S_DATABASE_NOT_LOADED;
  const auto reading = memdb::v2::read_scope(*graph);
  return timed([&] {
    result.clear();
    classification::greedy_graph_coloring algo(graph.get());
    classification::colouring colours;
    const STATUS_ENUM s = algo.query(node_types, edge_types, colours);
    for (const auto& [node, colour] : colours) result.emplace(node, colour);
    return s;
  });
}

STATUS_ENUM graph_algorithm::slpa(const graph_ptr& graph, const name_set& node_types, const name_set& edge_types,
                                  double threshold, int iterations, int limit,
                                  std::unordered_map<uint32_t, uint32_t>& result, int& count) {
  if (!graph) return S_DATABASE_NOT_LOADED;
  const auto reading = memdb::v2::read_scope(*graph);
  return timed([&] {
    community::slpa algo(graph.get());
    return algo.query(node_types, edge_types, threshold, iterations, limit, result, count);
  });
}

STATUS_ENUM graph_algorithm::triangle_count(const graph_ptr& graph, const name_set& node_types,
                                            const name_set& edge_types, int& count) {
  if (!graph) return S_DATABASE_NOT_LOADED;
  const auto reading = memdb::v2::read_scope(*graph);
  return timed([&] {
    community::triangle_count algo(graph.get());
    uint64_t triangles = 0;
    const STATUS_ENUM s = algo.query(node_types, edge_types, triangles);
    constexpr uint64_t kIntMax = std::numeric_limits<int>::max();
    if (triangles > kIntMax) {
      VORN_LOG(1, 2, kGraphAlgorithmLog) << "triangle count " << triangles << " exceeds the int result, reported as "
                                         << kIntMax;
      triangles = kIntMax;
    }
    count = static_cast<int>(triangles);
    return s;
  });
}

STATUS_ENUM graph_algorithm::local_clustering_coefficient(const graph_ptr& graph, const name_set& node_types,
                                                          const name_set& edge_types, int top_k,
                                                          std::map<uint32_t, double>& result) {
  if (!graph) return S_DATABASE_NOT_LOADED;
  const auto reading = memdb::v2::read_scope(*graph);
  return timed([&] {
    community::local_clustering_coefficient algo(graph.get());
    return algo.query(node_types, edge_types, top_k, result);
  });
}

// ---- 23-25: paths, money flow, subgraph Louvain ----------------------------------------------------

STATUS_ENUM graph_algorithm::single_source_shortest_path_unweighted(
    const graph_ptr& graph, uint32_t source, const name_set& node_types, const name_set& edge_types, int min_hops,
    int max_hops, SearchDirectionType direction, int64_t limit, std::vector<uint32_t>& nodes,
    std::vector<std::vector<edge_id>>& paths) {
  if (!graph) return S_DATABASE_NOT_LOADED;
  const auto reading = memdb::v2::read_scope(*graph);
  path::single_source_shortest_path_unweighted algo(graph.get());
  return algo.query(source, node_types, edge_types, min_hops, max_hops, direction, limit, nodes, paths);
}

STATUS_ENUM graph_algorithm::money_flow_temp(const graph_ptr& graph, uint32_t start, int64_t begin_time,
                                             int64_t end_time, int percent, int64_t window,
                                             const std::string& edge_type, const std::string& time_property,
                                             const std::string& amount_property, int mode,
                                             std::vector<edge_id_basic>& out_edges, std::vector<uint32_t>& out_nodes,
                                             std::vector<node_score<double>>& out_scores) {
  if (!graph) return S_DATABASE_NOT_LOADED;
  const auto reading = memdb::v2::read_scope(*graph);
  path::money_flow_temp algo;
  return algo.compute(graph.get(), start, begin_time, end_time, percent, window, edge_type, time_property,
                      amount_property, mode, out_edges, out_nodes, out_scores);
}

STATUS_ENUM graph_algorithm::louvain_for_subgraph(const graph_ptr& graph, std::vector<uint32_t>& node_ids,
                                                  std::vector<edge_id_adj>& node_pairs, score_list<uint32_t>& result,
                                                  std::vector<uint32_t>& community_nodes,
                                                  std::vector<edge_id_basic>& community_edges, int& count,
                                                  uint32_t max_iter, uint32_t max_levels, uint32_t thread_num) {
  if (!graph) return S_DATABASE_NOT_LOADED;
  const auto reading = memdb::v2::read_scope(*graph);
  return timed([&] {
    community::louvain algo;
    std::vector<node_score<uint32_t>> labels;
    STATUS_ENUM s;
    try {
      s = algo.compute_subgraph(node_ids, node_pairs, labels, community_nodes, community_edges, count, max_iter,
                                max_levels, thread_num);
    } catch (...) {
      result.clear();  // a refused pair list leaves no result behind
      throw;
    }
    if (s != S_OK) return s;
    fill(result, labels);
    return S_OK;
  });
}

// ---- 27: dirty node --------------------------------------------------------------------------------

bool graph_algorithm::if_node_dirty(const graph_ptr& graph, uint32_t& id) {
  if (!graph) return true;
  const graph_access g(graph.get());
  return id >= g.node_count() || g.node_type(id) == EMPTY_TYPE;
}

}  // namespace vorn::graph::algorithms

namespace vorn::graph::memdb {

graph_algorithm_interface& library_algorithms() noexcept { return algorithms::graph_algorithm::instance(); }

}  // namespace vorn::graph::memdb
