// graph_algorithm: the algorithm facade every graph hands out (graph_algorithm_interface). Each
// operation checks the graph pointer (S_DATABASE_NOT_LOADED (8) when empty, before any output is
// touched), builds the algorithm object of its family around the graph, runs it once with the
// caller's arguments, and moves its result into the caller's containers. The algorithm classes fill
// plain containers; the concurrent containers of the interface are filled here only.
//
// The graph analytics slots (k-core, components, centralities, PageRank, label propagation and the
// node community cache) answer S_OK (0) once the analytic has run: their failures (a detached
// adjacency table, a bad weight, a time-out) are vorn_exception. Their outputs are replaced only
// after a complete run.
//
// Errors: each operation's status as graph_algorithm_interface says; vorn_exception thrown by an
// algorithm passes out unchanged.
// Thread-safety: no state of its own; each operation enters the graph's guard (graph_guard.h) as a
// reader for the whole run, so any number of threads may call at once on one graph and a write to
// it waits for them. init_node_commumity fills the graph's node-community cache and enters as the
// writer (S_IN_USE (67) when its thread is inside a read of the same graph).
#pragma once
#include "bedrock/records/visibility.h"
#include "graph/inmem-db/src/v2/graph_algorithm_interface.h"
#include "graph/inmem-db/src/v2/graph_interface_types.h"

namespace vorn::graph::algorithms {

class WEAVE_API graph_algorithm final : public memdb::graph_algorithm_interface {
 public:
  graph_algorithm() = default;
  ~graph_algorithm() = default;

  // The process-wide facade: it holds no state, so every graph hands out this one.
  static graph_algorithm& instance();

  STATUS_ENUM louvain(const graph_ptr& graph, score_list<uint32_t>& result, int& count, const std::string& edge_type,
                      const std::string& weight_property, uint32_t max_iter, uint32_t max_levels,
                      uint32_t thread_num) override;
  STATUS_ENUM k_core(const graph_ptr& graph, tbb::concurrent_vector<uint32_t>& nodes, unsigned int& k) override;
  STATUS_ENUM scc(const graph_ptr& graph, score_list<uint32_t>& result, int& count) override;
  STATUS_ENUM wcc(const graph_ptr& graph, score_list<uint32_t>& result, int& count) override;
  STATUS_ENUM CloCentrality(const graph_ptr& graph, score_list<float>& result, bool flag, uint32_t limit) override;
  STATUS_ENUM BetCentrality(const graph_ptr& graph, std::vector<node_score<int64_t>>& result,
                            SearchDirectionType direction, uint32_t limit) override;
  STATUS_ENUM pagerank(const graph_ptr& graph, std::vector<node_score<float>>& result, float damping,
                       uint32_t max_iter, float tolerance, float initial, const std::string& edge_type,
                       const std::string& weight_property, bool both_directions) override;
  STATUS_ENUM pagerank_top_k(const graph_ptr& graph, std::vector<node_score<float>>& result, float damping,
                             uint32_t max_iter, float tolerance, float initial, const std::string& edge_type,
                             const std::string& weight_property, bool both_directions, uint32_t k) override;
  STATUS_ENUM lpa_sync(const graph_ptr& graph, std::vector<node_score<uint32_t>>& result, uint32_t max_iter) override;
  STATUS_ENUM lpa(const graph_ptr& graph, std::vector<node_score<uint32_t>>& result, uint32_t max_iter) override;
  STATUS_ENUM total_neighbour(const graph_ptr& graph, const std::vector<uint32_t>& starts, int min_hop, int max_hop,
                              SearchDirectionType direction, const std::string& condition,
                              tbb::concurrent_vector<uint32_t>& nodes, tbb::concurrent_vector<edge_id>& edges) override;
  STATUS_ENUM random_walk_sub(const graph_ptr& graph, int start, int walk_length, int walk_count, double p, double q,
                              SearchDirectionType direction, std::vector<uint32_t>& nodes,
                              std::vector<std::vector<edge_id>>& paths) override;
  STATUS_ENUM euclidean_distance(const graph_ptr& graph, const std::vector<double>& a, const std::vector<double>& b,
                                 double& out) override;
  STATUS_ENUM pearson_similarity(const graph_ptr& graph, const std::vector<double>& a, const std::vector<double>& b,
                                 double& out) override;
  STATUS_ENUM overlap_similarity(const graph_ptr& graph, const std::vector<double>& a, const std::vector<double>& b,
                                 double& out) override;
  STATUS_ENUM jaccard_similarity(const graph_ptr& graph, const std::vector<double>& a, const std::vector<double>& b,
                                 double& out) override;
  STATUS_ENUM jaccard_similarity_between_two_node(const graph_ptr& graph, uint32_t a, uint32_t b,
                                                  double& out) override;
  STATUS_ENUM knn_cosine_single_source(const graph_ptr& graph, uint32_t node, const name_set& edge_types,
                                       const std::string& weight_property, int k,
                                       std::map<uint32_t, double>& result) override;
  STATUS_ENUM cosine_similarity_neighborhoods_single_source(const graph_ptr& graph, uint32_t node,
                                                            const name_set& edge_types,
                                                            const std::string& weight_property, int k,
                                                            std::map<uint32_t, double>& result) override;
  STATUS_ENUM greedy_graph_coloring(const graph_ptr& graph, const name_set& node_types, const name_set& edge_types,
                                    tbb::concurrent_unordered_map<uint32_t, uint32_t>& result) override;
  STATUS_ENUM slpa(const graph_ptr& graph, const name_set& node_types, const name_set& edge_types, double threshold,
                   int iterations, int limit, std::unordered_map<uint32_t, uint32_t>& result, int& count) override;
  STATUS_ENUM triangle_count(const graph_ptr& graph, const name_set& node_types, const name_set& edge_types,
                             int& count) override;
  STATUS_ENUM local_clustering_coefficient(const graph_ptr& graph, const name_set& node_types,
                                           const name_set& edge_types, int top_k,
                                           std::map<uint32_t, double>& result) override;
  STATUS_ENUM single_source_shortest_path_unweighted(const graph_ptr& graph, uint32_t source,
                                                     const name_set& node_types, const name_set& edge_types,
                                                     int min_hops, int max_hops, SearchDirectionType direction,
                                                     int64_t limit, std::vector<uint32_t>& nodes,
                                                     std::vector<std::vector<edge_id>>& paths) override;
  STATUS_ENUM money_flow_temp(const graph_ptr& graph, uint32_t start, int64_t begin_time, int64_t end_time,
                              int percent, int64_t window, const std::string& edge_type,
                              const std::string& time_property, const std::string& amount_property, int mode,
                              std::vector<edge_id_basic>& out_edges, std::vector<uint32_t>& out_nodes,
                              std::vector<node_score<double>>& out_scores) override;
  STATUS_ENUM louvain_for_subgraph(const graph_ptr& graph, std::vector<uint32_t>& node_ids,
                                   std::vector<edge_id_adj>& node_pairs, score_list<uint32_t>& result,
                                   std::vector<uint32_t>& community_nodes,
                                   std::vector<edge_id_basic>& community_edges, int& count, uint32_t max_iter,
                                   uint32_t max_levels, uint32_t thread_num) override;
  STATUS_ENUM init_node_commumity(const graph_ptr& graph, double& out) override;
  bool if_node_dirty(const graph_ptr& graph, uint32_t& id) override;
};

}  // namespace vorn::graph::algorithms
