// graph_algorithm_interface: the analytics every loaded graph hands out through
// graph_data_interface2::get_algorithm_interface. The host server and the data handler reach all
// graph analytics through it.
//
// The order of the 28 virtual operations is fixed (callers compiled against it rely on the table
// layout, operation k in slot k): never reorder, insert or remove an operation. There is no virtual
// destructor, so the first operation sits in slot 0; the destructor is protected, so nobody deletes
// an implementation through this interface (the graph owns it).
//
// Conventions: the first argument of every operation is the graph, a shared pointer passed by
// constant reference; an empty pointer answers S_DATABASE_NOT_LOADED (8) before anything is written,
// except in the two value-list measures (overlap, Jaccard), which never look at the graph. Every
// other failure is a STATUS_ENUM; an algorithm may also throw vorn_exception, which passes out
// unchanged. Output containers belong to the caller; each operation says whether it clears or
// appends.
//
// The query clock: Louvain (both forms), k-core, both components, PageRank (both forms), both
// label propagations, the node community cache, colouring, SLPA, triangle counting and the local
// clustering coefficient poll the calling thread's query clock between their epochs, waves, passes
// or blocks, and answer S_SERVER_TIMEOUT (23) once it has run out, as the path queries do: their
// outputs as they were (what an operation clears before it runs stays cleared). The centralities
// throw it instead (see 1-9). A request whose clock the host never armed runs to the end.
//
// Thread-safety: implementations hold no state; any number of threads may call at once on one
// graph, provided no writer runs on that graph meanwhile.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include <oneapi/tbb/concurrent_unordered_map.h>
#include <oneapi/tbb/concurrent_vector.h>

#include "bedrock/records/visibility.h"
#include "bedrock/records/ids.h"
#include "bedrock/records/status.h"

namespace vorn::graph::memdb {

class graph_data_interface2;

class WEAVE_API graph_algorithm_interface {
 public:
  using graph_ptr = std::shared_ptr<graph_data_interface2>;
  using name_set = std::set<std::string>;
  template <class T>
  using score_list = tbb::concurrent_vector<node_score<T>>;

  graph_algorithm_interface() = default;
  graph_algorithm_interface(const graph_algorithm_interface&) = delete;
  graph_algorithm_interface& operator=(const graph_algorithm_interface&) = delete;

  // 0: Louvain communities of the whole graph, unweighted (empty edge type) or weighted by a numeric
  // property of one edge type. result is cleared and receives (node id, community) for every node id
  // of the table; count the number of communities.
  virtual STATUS_ENUM louvain(const graph_ptr& graph, score_list<uint32_t>& result, int& count,
                              const std::string& edge_type, const std::string& weight_property, uint32_t max_iter,
                              uint32_t max_levels, uint32_t thread_num) = 0;
  // 1-9: graph analytics over the plain adjacency table (every row a node id, deleted ids
  // included): the k-core's ids ascending; strong components as (node, root) pairs in the order the
  // components finish, weak ones as (id, smallest id of its component) ascending, with the count;
  // closeness (float) and betweenness (64-bit) per id ascending; PageRank per id ascending, or its k
  // best, greatest first; synchronous and colour-batched label propagation per id ascending. Each
  // replaces its output after a complete run and answers S_OK, or S_SERVER_TIMEOUT (23) with the
  // output untouched when the query clock ran out first (above); a detached adjacency table throws
  // vorn_exception S_MEMORY_DATA_NOT_LOADED (97), the centralities' time-out S_SERVER_TIMEOUT (23),
  // PageRank's damping factor (outside [0, 1] or NaN) and weight errors
  // S_INVALID_PARAMETER (7); a weight property with an empty edge type is ignored (unweighted).
  virtual STATUS_ENUM k_core(const graph_ptr& graph, tbb::concurrent_vector<uint32_t>& nodes, unsigned int& k) = 0;
  virtual STATUS_ENUM scc(const graph_ptr& graph, score_list<uint32_t>& result, int& count) = 0;
  virtual STATUS_ENUM wcc(const graph_ptr& graph, score_list<uint32_t>& result, int& count) = 0;
  virtual STATUS_ENUM CloCentrality(const graph_ptr& graph, score_list<float>& result, bool flag,
                                    uint32_t limit) = 0;
  virtual STATUS_ENUM BetCentrality(const graph_ptr& graph, std::vector<node_score<int64_t>>& result,
                                    SearchDirectionType direction, uint32_t limit) = 0;
  virtual STATUS_ENUM pagerank(const graph_ptr& graph, std::vector<node_score<float>>& result, float damping,
                               uint32_t max_iter, float tolerance, float initial, const std::string& edge_type,
                               const std::string& weight_property, bool both_directions) = 0;
  virtual STATUS_ENUM pagerank_top_k(const graph_ptr& graph, std::vector<node_score<float>>& result,
                                     float damping, uint32_t max_iter, float tolerance, float initial,
                                     const std::string& edge_type, const std::string& weight_property,
                                     bool both_directions, uint32_t k) = 0;
  virtual STATUS_ENUM lpa_sync(const graph_ptr& graph, std::vector<node_score<uint32_t>>& result,
                               uint32_t max_iter) = 0;
  virtual STATUS_ENUM lpa(const graph_ptr& graph, std::vector<node_score<uint32_t>>& result, uint32_t max_iter) = 0;
  // 10: nodes between min_hop and max_hop hops from any start node (direction, optional condition);
  // nodes are appended, edges (one shortest path per start and listed node) replace edges' content.
  virtual STATUS_ENUM total_neighbour(const graph_ptr& graph, const std::vector<uint32_t>& starts, int min_hop,
                                      int max_hop, SearchDirectionType direction, const std::string& condition,
                                      tbb::concurrent_vector<uint32_t>& nodes,
                                      tbb::concurrent_vector<edge_id>& edges) = 0;
  // 11: walk_count biased random walks of up to walk_length steps from start; both outputs cleared.
  virtual STATUS_ENUM random_walk_sub(const graph_ptr& graph, int start, int walk_length, int walk_count, double p,
                                      double q, SearchDirectionType direction, std::vector<uint32_t>& nodes,
                                      std::vector<std::vector<edge_id>>& paths) = 0;
  // 12-15: measures of two value vectors. Euclidean and Pearson answer S_INVALID_PARAMETER (7) for
  // lengths that differ or an empty first vector (Pearson also for a constant vector); overlap and
  // Jaccard answer S_OK (0) always.
  virtual STATUS_ENUM euclidean_distance(const graph_ptr& graph, const std::vector<double>& a,
                                         const std::vector<double>& b, double& out) = 0;
  virtual STATUS_ENUM pearson_similarity(const graph_ptr& graph, const std::vector<double>& a,
                                         const std::vector<double>& b, double& out) = 0;
  virtual STATUS_ENUM overlap_similarity(const graph_ptr& graph, const std::vector<double>& a,
                                         const std::vector<double>& b, double& out) = 0;
  virtual STATUS_ENUM jaccard_similarity(const graph_ptr& graph, const std::vector<double>& a,
                                         const std::vector<double>& b, double& out) = 0;
  // 16: Jaccard index of the neighbour sets (either direction) of two nodes.
  virtual STATUS_ENUM jaccard_similarity_between_two_node(const graph_ptr& graph, uint32_t a, uint32_t b,
                                                          double& out) = 0;
  // 17, 18: the k nodes most similar to node by weighted cosine over two-hop out-paths; result
  // entries are set (inserted or overwritten), others kept. Both slots run one body.
  virtual STATUS_ENUM knn_cosine_single_source(const graph_ptr& graph, uint32_t node, const name_set& edge_types,
                                               const std::string& weight_property, int k,
                                               std::map<uint32_t, double>& result) = 0;
  virtual STATUS_ENUM cosine_similarity_neighborhoods_single_source(const graph_ptr& graph, uint32_t node,
                                                                    const name_set& edge_types,
                                                                    const std::string& weight_property, int k,
                                                                    std::map<uint32_t, double>& result) = 0;
  // 19: greedy colouring of the nodes reached by accepted edges from selected nodes; result cleared.
  virtual STATUS_ENUM greedy_graph_coloring(const graph_ptr& graph, const name_set& node_types,
                                            const name_set& edge_types,
                                            tbb::concurrent_unordered_map<uint32_t, uint32_t>& result) = 0;
  // 20: speaker-listener label propagation; result cleared, count the number of labels assigned.
  virtual STATUS_ENUM slpa(const graph_ptr& graph, const name_set& node_types, const name_set& edge_types,
                           double threshold, int iterations, int limit,
                           std::unordered_map<uint32_t, uint32_t>& result, int& count) = 0;
  // 21: triangles among the accepted nodes and edges (pairs weighted by their edge count); the
  // count saturates at INT32_MAX.
  virtual STATUS_ENUM triangle_count(const graph_ptr& graph, const name_set& node_types, const name_set& edge_types,
                                     int& count) = 0;
  // 22: local clustering coefficient of every accepted node, or the top_k highest (top_k > 0);
  // inserted into result (entries present stay).
  virtual STATUS_ENUM local_clustering_coefficient(const graph_ptr& graph, const name_set& node_types,
                                                   const name_set& edge_types, int top_k,
                                                   std::map<uint32_t, double>& result) = 0;
  // 23: one shortest path from source to every node min_hops..max_hops away; both outputs cleared,
  // nodes stays empty.
  virtual STATUS_ENUM single_source_shortest_path_unweighted(const graph_ptr& graph, uint32_t source,
                                                             const name_set& node_types, const name_set& edge_types,
                                                             int min_hops, int max_hops,
                                                             SearchDirectionType direction, int64_t limit,
                                                             std::vector<uint32_t>& nodes,
                                                             std::vector<std::vector<edge_id>>& paths) = 0;
  // 24: money-flow tracing from start through time-ordered edges of one edge type.
  virtual STATUS_ENUM money_flow_temp(const graph_ptr& graph, uint32_t start, int64_t begin_time, int64_t end_time,
                                      int percent, int64_t window, const std::string& edge_type,
                                      const std::string& time_property, const std::string& amount_property, int mode,
                                      std::vector<edge_id_basic>& out_edges, std::vector<uint32_t>& out_nodes,
                                      std::vector<node_score<double>>& out_scores) = 0;
  // 25: Louvain over a caller's node list and node pairs (both sorted in place), with the
  // communities as a small graph of their own.
  virtual STATUS_ENUM louvain_for_subgraph(const graph_ptr& graph, std::vector<uint32_t>& node_ids,
                                           std::vector<edge_id_adj>& node_pairs, score_list<uint32_t>& result,
                                           std::vector<uint32_t>& community_nodes,
                                           std::vector<edge_id_basic>& community_edges, int& count,
                                           uint32_t max_iter, uint32_t max_levels, uint32_t thread_num) = 0;
  // 26: the weak component label (smallest id) of every node id into the graph's node community
  // cache; out = the size of the largest component.
  virtual STATUS_ENUM init_node_commumity(const graph_ptr& graph, double& out) = 0;
  // 27: true when the node's record is empty (deleted or never filled), the id lies beyond the node
  // table, or there is no graph.
  virtual bool if_node_dirty(const graph_ptr& graph, uint32_t& id) = 0;

 protected:
  ~graph_algorithm_interface() = default;
};

// The library's algorithm implementation (graph/algorithms/graph_algorithm.cpp), which every graph
// hands out: one process-wide object that holds no state. Never throws.
graph_algorithm_interface& library_algorithms() noexcept;

}  // namespace vorn::graph::memdb
