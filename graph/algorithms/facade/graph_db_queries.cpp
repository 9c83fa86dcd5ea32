// Query operations of the graph interface: each builds the query object of its class around the
// graph for one call, hands it the caller's arguments and returns its status; the facade's own
// steps are the choice of class, the type-name tables, the clearing and flattening of some
// outputs and the error log of some operations (see graph_db.h).
#include "graph/algorithms/graph/v2/subgraph.h"
#include "graph/algorithms/graph/v2/subgraph_limit.h"
#include "graph/algorithms/neighbour/v2/common_neighbour.h"
#include "graph/algorithms/neighbour/v2/common_neighbour_with_few_relations.h"
#include "graph/algorithms/neighbour/v2/common_neighbour_with_limit.h"
#include "graph/algorithms/neighbour/v2/common_neighbour_without_relations.h"
#include "graph/algorithms/neighbour/v2/neighbour.h"
#include "graph/algorithms/neighbour/v2/neighbour_for_cypher.h"
#include "graph/algorithms/neighbour/v2/neighbour_full_limit.h"
#include "graph/algorithms/neighbour/v2/shortest_rel_path.h"
#include "graph/algorithms/neighbour/v2/shortest_rel_path_with_types.h"
#include "graph/algorithms/path/alg_dijkstra.h"
#include "graph/algorithms/filter/v2/condition_filter_v2.h"
#include "graph/inmem-db/src/v2/records/cell_codec.h"
#include "graph/algorithms/oneneighbour/one_neighbour_for_cypher.h"
#include "graph/algorithms/path/path_for_cypher.h"
#include "graph/algorithms/path/path_full_path_for_common.h"
#include "graph/algorithms/path/path_full_path_for_cypher.h"
#include "graph/algorithms/path/path_full_path_with_set.h"
#include "graph/algorithms/qmt/qmt_queries.h"
#include "graph/inmem-db/src/v2/store/graph_db.h"
#include "graph/inmem-db/src/v2/store/graph_db_utils.h"

// The two analytics rows of this facade (top-k relation counts, property clusters).
#include "graph/algorithms/community/prop_cluster.h"
#include "graph/algorithms/neighbour/v2/count_one_neighbour_relations_top_k.h"
#include "graph/inmem-db/src/v2/graph_result_types.h"

namespace vorn::graph::memdb::v2 {

namespace nb = vorn::graph::algorithms::neighbour;
namespace sg = vorn::graph::algorithms::graph;
namespace pa = vorn::graph::algorithms::path;
namespace on = vorn::graph::algorithms::oneneighbour;

namespace {

// Fills a type-name table: cleared, then entry i = the name of the type with id i, an empty text
// for ids no type holds.
template <class Fill>
STATUS_ENUM fill_names(std::vector<std::string>& names, Fill&& fill) {
  names.clear();
  return fill(names);
}

}  // namespace

STATUS_ENUM graph_db::node_type_names(std::vector<std::string>& names) {
  if (STATUS_ENUM s = fill_names(names, [&](auto& n) { return utils::node::get_perfect_all_node_type(*storage, n); }))
    return log_status(s);
  return S_OK;
}

STATUS_ENUM graph_db::edge_type_names(std::vector<std::string>& names) {
  if (STATUS_ENUM s = fill_names(names, [&](auto& n) { return utils::edge::get_perfect_all_edge_type(*storage, n); }))
    return log_status(s);
  return S_OK;
}

STATUS_ENUM graph_db::edge_type_names(type_name_cache::reader& names) {
  if (STATUS_ENUM s = names.refresh(
          edge_names, [&](auto& n) { return utils::edge::get_perfect_all_edge_type(*storage, n); }))
    return log_status(s);
  return S_OK;
}

STATUS_ENUM graph_db::query_neighbour(uint32_t start, int min_hop, int max_hop, SearchDirectionType dir,
                                      const std::string& condition, level_maps& levels,
                                      std::vector<std::string>& node_type_names) {
  const auto reading = enter_read();
  if (!reading) return reading.status;
  levels.clear();
  if (STATUS_ENUM s = this->node_type_names(node_type_names)) return s;
  return query_neighbour(start, min_hop, max_hop, dir, condition, levels);
}

STATUS_ENUM graph_db::query_neighbour(uint32_t start, int min_hop, int max_hop, int limit, bool distinct,
                                      SearchDirectionType dir, const std::string& path_condition,
                                      const std::string& end_condition, std::vector<node_entity_l1>& out) {
  const auto reading = enter_read();
  if (!reading) return reading.status;
  out.clear();
  return nb::neighbour_for_cypher(this).query_neighbour(start, min_hop, max_hop, limit, distinct, dir, path_condition,
                                                        end_condition, out);
}

STATUS_ENUM graph_db::query_neighbour(uint32_t start, int min_hop, int max_hop, SearchDirectionType dir,
                                      const std::string& condition, level_maps& levels) {
  const auto reading = enter_read();
  if (!reading) return reading.status;
  levels.clear();
  if (condition.empty()) return nb::neighbour(this).query_neighbour(start, min_hop, max_hop, dir, levels);
  return nb::neighbour_condition(this).query_neighbour(start, min_hop, max_hop, dir, condition, levels);
}

STATUS_ENUM graph_db::query_neighbour_with_limit(uint32_t start, int min_hop, int max_hop, SearchDirectionType dir,
                                                 const std::string& condition, int limit,
                                                 std::vector<tbb::concurrent_vector<uint32_t>>& levels,
                                                 edge_list& edges, edge_list& edges2) {
  const auto reading = enter_read();
  if (!reading) return reading.status;
  return nb::neighbour_full_limit(this).query(start, min_hop, max_hop, dir, condition, limit, levels, edges, edges2);
}

STATUS_ENUM graph_db::query_simple_neighbour(uint32_t start, int min_hop, int max_hop, SearchDirectionType dir,
                                             const std::string& condition, level_lists& levels,
                                             std::vector<uint32_t>* flat) {
  const auto reading = enter_read();
  if (!reading) return reading.status;
  levels.clear();
  const STATUS_ENUM s =
      condition.empty()
          ? nb::neighbour(this).query_simple_neighbour(start, min_hop, max_hop, dir, levels)
          : nb::neighbour_condition(this).query_simple_neighbour(start, min_hop, max_hop, dir, condition, levels);
  if (flat) nb::flatten_levels(levels, *flat);
  return s;
}

STATUS_ENUM graph_db::query_simple_neighbour_limit(uint32_t start, int min_hop, int max_hop, SearchDirectionType dir,
                                                   const std::string& condition, int limit, level_lists& levels,
                                                   std::vector<uint32_t>* flat) {
  const auto reading = enter_read();
  if (!reading) return reading.status;
  levels.clear();
  const STATUS_ENUM s =
      condition.empty()
          ? nb::neighbour(this).query_simple_neighbour_limit(start, min_hop, max_hop, dir, limit, levels)
          : nb::neighbour_condition(this).query_simple_neighbour_limit(start, min_hop, max_hop, dir, condition, limit,
                                                                       levels);
  if (flat) nb::flatten_levels(levels, *flat);
  return s;
}

STATUS_ENUM graph_db::query_neighbour_count(uint32_t start, int min_hop, int max_hop, SearchDirectionType dir,
                                            const std::string& condition, tbb::concurrent_vector<uint64_t>& counts) {
  const auto reading = enter_read();
  if (!reading) return reading.status;
  counts.clear();
  if (condition.empty()) return nb::neighbour(this).query_neighbour_count(start, min_hop, max_hop, dir, counts);
  return nb::neighbour_condition(this).query_neighbour_count(start, min_hop, max_hop, dir, condition, counts);
}

STATUS_ENUM graph_db::query_common_neighbour(const std::vector<uint32_t>& starts, int min_hop, int max_hop,
                                             SearchDirectionType dir, const std::string& condition, node_list& nodes,
                                             edge_list& edges, std::vector<std::string>& node_type_names,
                                             std::vector<std::string>& edge_type_names) {
  const auto reading = enter_read();
  if (!reading) return reading.status;
  nodes.clear();
  edges.clear();
  if (STATUS_ENUM s = this->node_type_names(node_type_names)) return s;
  if (STATUS_ENUM s = this->edge_type_names(edge_type_names)) return s;
  return pa::path_full_path_for_common<false>(this).query(starts, min_hop, max_hop, dir, condition, nodes, edges);
}

STATUS_ENUM graph_db::query_common_neighbour_with_limit(const std::vector<uint32_t>& starts, int min_hop, int max_hop,
                                                        SearchDirectionType dir, const std::string& condition,
                                                        int limit, std::vector<uint32_t>& nodes,
                                                        tbb::concurrent_set<edge_id>& relations) {
  const auto reading = enter_read();
  if (!reading) return reading.status;
  return nb::common_neighbour_with_limit(this).query(starts, min_hop, max_hop, dir, condition, limit, nodes, relations);
}

STATUS_ENUM graph_db::query_common_neighbour_with_few_relations(const std::vector<uint32_t>& starts, int min_hop,
                                                                int max_hop, SearchDirectionType dir,
                                                                const std::string& condition, int limit,
                                                                std::vector<uint32_t>& nodes,
                                                                tbb::concurrent_set<edge_id>& relations) {
  const auto reading = enter_read();
  if (!reading) return reading.status;
  return nb::common_neighbour_with_few_relations(this).query(starts, min_hop, max_hop, dir, condition, limit, nodes,
                                                             relations);
}

STATUS_ENUM graph_db::query_common_neighbour_without_relations(const std::vector<uint32_t>& starts, int min_hop,
                                                               int max_hop, SearchDirectionType dir,
                                                               const std::string& condition, int limit,
                                                               node_list& nodes) {
  const auto reading = enter_read();
  if (!reading) return reading.status;
  return nb::common_neighbour_without_relations(this).query(starts, min_hop, max_hop, dir, condition, limit, nodes);
}

STATUS_ENUM graph_db::query_common_neighbour(const std::vector<uint32_t>& starts, int min_hop, int max_hop,
                                             SearchDirectionType dir, const std::string& condition, node_list& nodes,
                                             edge_list& edges) {
  const auto reading = enter_read();
  if (!reading) return reading.status;
  return nb::common_neighbour(this).query(starts, min_hop, max_hop, dir, condition, nodes, edges);
}

STATUS_ENUM graph_db::query_union_neighbour(const std::vector<uint32_t>& starts, int min_hop, int max_hop,
                                            SearchDirectionType dir, const std::string& condition, node_list& nodes,
                                            edge_list& edges) {
  const auto reading = enter_read();
  if (!reading) return reading.status;
  return nb::union_neighbour(this).query(starts, min_hop, max_hop, dir, condition, nodes, edges);
}

STATUS_ENUM graph_db::query_difference_neighbour(int node_a, int node_b, int min_hop, int max_hop,
                                                 SearchDirectionType dir, const std::string& condition,
                                                 node_list& nodes, edge_list& edges) {
  const auto reading = enter_read();
  if (!reading) return reading.status;
  return nb::difference_neighbour(this).query(node_a, node_b, min_hop, max_hop, dir, condition, nodes, edges);
}

STATUS_ENUM graph_db::query_standard_difference_neighbour(int node_a, int node_b, int min_hop, int max_hop,
                                                          SearchDirectionType dir, const std::string& condition,
                                                          node_list& nodes, edge_list& edges) {
  const auto reading = enter_read();
  if (!reading) return reading.status;
  return nb::standard_difference_neighbour(this).query(node_a, node_b, min_hop, max_hop, dir, condition, nodes, edges);
}

STATUS_ENUM graph_db::query_common_simple_neighbour(const std::vector<uint32_t>& starts, int min_hop, int max_hop,
                                                    SearchDirectionType dir, const std::string& condition,
                                                    node_list& nodes) {
  const auto reading = enter_read();
  if (!reading) return reading.status;
  nodes.clear();
  if (condition.empty()) return nb::neighbour(this).query_common_simple_neighbour(starts, min_hop, max_hop, dir, nodes);
  return nb::neighbour_condition(this).query_common_simple_neighbour(starts, min_hop, max_hop, dir, condition, nodes);
}

STATUS_ENUM graph_db::query_neighbour_path(SearchDirectionType dir, const std::string& condition,
                                           const neighbour_map& candidates, one_hop_map& out,
                                           std::vector<std::string>& edge_type_names) {
  const auto reading = enter_read();
  if (!reading) return reading.status;
  out.clear();
  if (STATUS_ENUM s = this->edge_type_names(edge_type_names)) return s;
  return query_neighbour_path(dir, condition, candidates, out);
}

STATUS_ENUM graph_db::query_neighbour_path(SearchDirectionType dir, const std::string& condition,
                                           const neighbour_map& candidates, one_hop_map& out) {
  const auto reading = enter_read();
  if (!reading) return reading.status;
  out.clear();
  if (condition.empty()) return nb::neighbour(this).query_neighbour_path(dir, candidates, out);
  return nb::neighbour_condition(this).query_neighbour_path(dir, condition, candidates, out);
}

STATUS_ENUM graph_db::query_subgraph(uint32_t start, int min_hop, int max_hop, SearchDirectionType dir,
                                     const std::string& condition, edge_list& edges, node_list& nodes,
                                     std::vector<std::string>& node_type_names,
                                     std::vector<std::string>& edge_type_names) {
  const auto reading = enter_read();
  if (!reading) return reading.status;
  edges.clear();
  nodes.clear();
  if (STATUS_ENUM s = this->node_type_names(node_type_names)) return s;
  if (STATUS_ENUM s = this->edge_type_names(edge_type_names)) return s;
  return sg::subgraph(this).query_subgraph(start, min_hop, max_hop, dir, condition, edges, nodes);
}

STATUS_ENUM graph_db::query_subgraph(const std::vector<uint32_t>& node_ids, edge_list& edges, node_list& nodes,
                                     std::vector<std::string>& node_type_names,
                                     std::vector<std::string>& edge_type_names) {
  const auto reading = enter_read();
  if (!reading) return reading.status;
  edges.clear();
  nodes.clear();
  if (STATUS_ENUM s = this->node_type_names(node_type_names)) return s;
  if (STATUS_ENUM s = this->edge_type_names(edge_type_names)) return s;
  return sg::subgraph(this).query_subgraph(node_ids, edges, nodes);
}

STATUS_ENUM graph_db::query_subgraph(uint32_t start, int min_hop, int max_hop, SearchDirectionType dir,
                                     const std::string& condition, edge_list& edges, node_list& nodes) {
  const auto reading = enter_read();
  if (!reading) return reading.status;
  return sg::subgraph(this).query_subgraph(start, min_hop, max_hop, dir, condition, edges, nodes);
}

STATUS_ENUM graph_db::query_subgraph(uint32_t start, int min_hop, int max_hop, SearchDirectionType dir,
                                     const std::string& condition, int limit, edge_list& edges, node_list& nodes) {
  const auto reading = enter_read();
  if (!reading) return reading.status;
  // The query takes its node output before its edge output.
  return sg::subgraph_limit(this).query(start, min_hop, max_hop, dir, condition, limit, nodes, edges);
}

STATUS_ENUM graph_db::query_subgraph(const std::vector<uint32_t>& node_ids, edge_list& edges, node_list& nodes) {
  const auto reading = enter_read();
  if (!reading) return reading.status;
  return sg::subgraph(this).query_subgraph(node_ids, edges, nodes);
}

STATUS_ENUM graph_db::query_subgraph_with_node_neighbour(const std::vector<uint32_t>& node_ids, SearchDirectionType dir,
                                                         int hops, edge_list& edges, node_list& nodes) {
  const auto reading = enter_read();
  if (!reading) return reading.status;
  return sg::subgraph(this).query_subgraph_with_node_neighbour(node_ids, dir, hops, edges, nodes);
}

STATUS_ENUM graph_db::query_subgraph(const std::vector<std::string>& node_types,
                                     const std::vector<std::string>& edge_types, edge_list& edges, node_list& nodes) {
  const auto reading = enter_read();
  if (!reading) return reading.status;
  return sg::subgraph(this).query_subgraph(node_types, edge_types, edges, nodes);
}

STATUS_ENUM graph_db::query_subgraph_with_node_type(const std::vector<std::string>& node_types, edge_list& edges,
                                                    node_list& nodes) {
  const auto reading = enter_read();
  if (!reading) return reading.status;
  return sg::subgraph(this).query_subgraph_with_node_type(node_types, edges, nodes);
}

STATUS_ENUM graph_db::query_subgraph_with_edge_type(const std::vector<std::string>& edge_types, edge_list& edges,
                                                    node_list& nodes) {
  const auto reading = enter_read();
  if (!reading) return reading.status;
  return sg::subgraph(this).query_subgraph_with_edge_type(edge_types, edges, nodes);
}

STATUS_ENUM graph_db::query_subgraph_with_node_type(const std::vector<std::string>& node_types,
                                                    typed_edge_groups& edges, typed_node_groups& nodes) {
  const auto reading = enter_read();
  if (!reading) return reading.status;
  return sg::subgraph(this).query_subgraph_with_node_type(node_types, edges, nodes);
}

STATUS_ENUM graph_db::query_subgraph_with_edge_type(const std::vector<std::string>& edge_types,
                                                    typed_edge_groups& edges, typed_node_groups& nodes) {
  const auto reading = enter_read();
  if (!reading) return reading.status;
  return sg::subgraph(this).query_subgraph_with_edge_type(edge_types, edges, nodes);
}

STATUS_ENUM graph_db::query_one_neighbour(uint32_t node, SearchDirectionType dir, one_hop_map& out,
                                          std::set<std::string>* edge_types, std::set<std::string>* node_types) {
  const auto reading = enter_read();
  if (!reading) return reading.status;
  return on::one_neighbour_for_cypher(this).query_one_neighbour(node, dir, out, edge_types, node_types);
}

STATUS_ENUM graph_db::query_one_neighbour(uint32_t node, uint32_t other, SearchDirectionType dir, one_hop_map& out,
                                          std::set<std::string>* edge_types, std::set<std::string>* node_types) {
  const auto reading = enter_read();
  if (!reading) return reading.status;
  return on::one_neighbour_for_cypher(this).query_one_neighbour(node, other, dir, out, edge_types, node_types);
}

STATUS_ENUM graph_db::query_path(uint32_t start, int min_hop, int max_hop, int limit, SearchDirectionType dir,
                                 const std::string& path_condition, const std::string& end_condition,
                                 node_list& end_nodes, path_list& paths) {
  const auto reading = enter_read();
  if (!reading) return reading.status;
  return pa::path_for_cypher(this).query_path(start, min_hop, max_hop, limit, dir, path_condition, end_condition,
                                              end_nodes, paths);
}

STATUS_ENUM graph_db::query_path(uint32_t start, int min_hop, int max_hop, int limit, SearchDirectionType dir,
                                 const std::string& path_condition, const std::string& end_condition,
                                 node_list* end_nodes) {
  const auto reading = enter_read();
  if (!reading) return reading.status;
  return pa::path_for_cypher(this).query_path(start, min_hop, max_hop, limit, dir, path_condition, end_condition,
                                              end_nodes);
}

STATUS_ENUM graph_db::query_path(uint32_t start, int min_hop, int max_hop, int limit, SearchDirectionType dir,
                                 const std::set<std::string>& edge_types, const std::set<std::string>& node_types,
                                 node_list* end_nodes, path_list* paths) {
  const auto reading = enter_read();
  if (!reading) return reading.status;
  return pa::path_for_cypher(this).query_path(start, min_hop, max_hop, limit, dir, edge_types, node_types, end_nodes,
                                              paths);
}

STATUS_ENUM graph_db::query_path_count(uint32_t start, int min_hop, int max_hop, SearchDirectionType dir,
                                       const std::string& path_condition, const std::string& end_condition,
                                       uint64_t& count) {
  const auto reading = enter_read();
  if (!reading) return reading.status;
  return pa::path_for_cypher(this).query_path_count(start, min_hop, max_hop, dir, path_condition, end_condition, count);
}

STATUS_ENUM graph_db::query_full_path_for_cypher(uint32_t from, uint32_t to, int min_hop, int max_hop,
                                                 SearchDirectionType dir, const std::set<std::string>& edge_types,
                                                 const std::set<std::string>& node_types, long long limit,
                                                 DistinctType distinct, bool breadth_first, path_list& paths) {
  const auto reading = enter_read();
  if (!reading) return reading.status;
  // DistinctType 2 and 1 pick their instances; every other value walks without repetition checks.
  pa::path_full_path_for_cypher q(this);
  const auto run = [&](auto rule) {
    constexpr DistinctType D = decltype(rule)::value;
    return breadth_first
               ? q.query_path<D, true>(from, to, min_hop, max_hop, dir, edge_types, node_types, limit, paths)
               : q.query_path<D, false>(from, to, min_hop, max_hop, dir, edge_types, node_types, limit, paths);
  };
  if (distinct == DistinctEdge) return run(std::integral_constant<DistinctType, DistinctEdge>{});
  if (distinct == DistinctNode) return run(std::integral_constant<DistinctType, DistinctNode>{});
  return run(std::integral_constant<DistinctType, DistinctNone>{});
}

STATUS_ENUM graph_db::query_full_path(const std::set<uint32_t>& sources, const std::set<uint32_t>& targets, int min_hop,
                                      int max_hop, SearchDirectionType dir, const std::string& condition,
                                      long long limit, DistinctType distinct, path_list& paths) {
  const auto reading = enter_read();
  if (!reading) return reading.status;
  pa::path_full_path_with_set q(this);
  if (distinct == DistinctEdge)
    return q.query_path<DistinctEdge>(sources, targets, min_hop, max_hop, dir, condition, limit, paths, nullptr);
  if (distinct == DistinctNode)
    return q.query_path<DistinctNode>(sources, targets, min_hop, max_hop, dir, condition, limit, paths, nullptr);
  return q.query_path<DistinctNone>(sources, targets, min_hop, max_hop, dir, condition, limit, paths, nullptr);
}

// Shortest paths. Both forms return the search's status: S_INVALID_PARAMETER (7) for a depth below
// 1, an endpoint at or beyond the node count or (type-name form) an unknown type name, so that a
// bad request is told apart from an absent path. The depth reaches the search whole (32 bits).
STATUS_ENUM graph_db::query_shortest_path(uint32_t from, uint32_t to, int depth, SearchDirectionType dir,
                                          const std::string& condition, std::vector<std::vector<edge_id>>& paths,
                                          uint64_t limit, std::vector<std::string>& node_type_names,
                                          std::vector<std::string>& edge_type_names) {
  const auto reading = enter_read();
  if (!reading) return reading.status;
  if (STATUS_ENUM s = this->node_type_names(node_type_names)) return s;
  if (STATUS_ENUM s = this->edge_type_names(edge_type_names)) return s;
  nb::shortest_rel_path q(this);
  q.condition = condition;
  q.direction = dir;
  q.start_node = from;
  q.end_node = to;
  q.max_depth = depth;
  return q.query(paths, limit);
}

STATUS_ENUM graph_db::query_shortest_path(uint32_t from, uint32_t to, int depth, SearchDirectionType dir,
                                          const std::set<std::string>& edge_types,
                                          const std::set<std::string>& node_types, std::vector<edge_id>& path) {
  const auto reading = enter_read();
  if (!reading) return reading.status;
  nb::shortest_rel_path_with_types q(this);
  q.start_node = from;
  q.end_node = to;
  q.max_depth = depth;
  q.direction = dir;
  q.edge_type_names = edge_types;
  q.node_type_names = node_types;
  return q.query(path);
}

namespace {

// The weight of an edge record for query_dijkstra: only records of the edge type count; the weight
// is the cached property value read as Raw at its slot position.
template <class Raw>
struct cached_weight {
  uint8_t type_id;
  uint32_t offset;  // 7 + the property's slot position
  bool operator()(const kernels::adjacency_view& v, kernels::adjacency_side s, uint32_t owner, uint64_t e,
                  double& w) const {
    if (v.edge_types(s)[e] != type_id) return false;
    w = static_cast<double>(load_le<Raw>(v.record(s, owner, e) + offset));
    return true;
  }
};

template <class Weight>
STATUS_ENUM run_dijkstra(graph_data_interface2& g, SearchDirectionType dir, uint32_t start,
                         const std::vector<uint32_t>& targets, std::vector<std::vector<edge_id>>& paths,
                         std::vector<double>& distances, const Weight& weight) {
  const pa::alg_dijkstra d;
  switch (dir) {
    case SearchIn: return d.dijkstra<SearchIn>(g, start, targets, paths, distances, weight);
    case SearchOut: return d.dijkstra<SearchOut>(g, start, targets, paths, distances, weight);
    case SearchBoth: return d.dijkstra<SearchBoth>(g, start, targets, paths, distances, weight);
    default:
      paths.clear();
      distances.clear();
      return S_OK;
  }
}

}  // namespace

// Weighted shortest paths. Beyond the schema checks: S_INVALID_PARAMETER (7), outputs emptied, for a
// weight property the edge type lacks, a start or target at or beyond the node count, and a
// negative or NaN weight met by the search; no targets or a bad direction give empty outputs.
STATUS_ENUM graph_db::query_dijkstra(const std::string& edge_type, const std::string& weight_property, uint32_t start,
                                     std::vector<uint32_t>& targets, SearchDirectionType dir,
                                     std::vector<std::vector<edge_id>>& paths, std::vector<double>& distances,
                                     std::vector<std::string>& node_type_names,
                                     std::vector<std::string>& edge_type_names) {
  const auto reading = enter_read();
  if (!reading) return reading.status;
  if (STATUS_ENUM s = this->node_type_names(node_type_names)) return s;
  if (STATUS_ENUM s = this->edge_type_names(edge_type_names)) return s;
  entity_schema_s schema;
  if (STATUS_ENUM s = get_edge_schema(edge_type, schema, true)) return log_status(s);
  const entity_property_i* prop = nullptr;
  for (const entity_property_i& p : schema.props)
    if (p.name == weight_property) {
      prop = &p;
      break;
    }
  if (!prop || prop->slot_pos == NO_SLOT_POS || prop->type == String || prop->type == Text) {
    paths.clear();
    distances.clear();
    return S_INVALID_PARAMETER;
  }
  const uint8_t type_id = schema.type_i;
  const uint32_t offset = 7u + prop->slot_pos;
  STATUS_ENUM status = S_OK;
  const bool typed = with_raw_type(prop->type, [&](auto raw) {
    status = run_dijkstra(*this, dir, start, targets, paths, distances, cached_weight<decltype(raw)>{type_id, offset});
  });
  if (!typed) {
    // A type with no cached number: every edge of the type weighs the largest 64-bit integer.
    const auto flat = [type_id](const kernels::adjacency_view& v, kernels::adjacency_side s, uint32_t, uint64_t e,
                                double& w) {
      if (v.edge_types(s)[e] != type_id) return false;
      w = static_cast<double>(std::numeric_limits<int64_t>::max());
      return true;
    };
    status = run_dijkstra(*this, dir, start, targets, paths, distances, flat);
  }
  return status;
}

STATUS_ENUM graph_db::query_prop_cluster(
    const std::vector<int>& nodes, const std::vector<edge_id_adj>& edges,
    const std::map<std::string, std::string>& property_per_type,
    std::unordered_map<uint8_t, tbb::concurrent_unordered_map<std::string, tbb::concurrent_vector<int>>>& clusters,
    tbb::concurrent_unordered_map<int, std::unordered_map<uint8_t, std::string>>& node_values,
    std::vector<tbb::concurrent_unordered_map<int, uint64_t>>& counts,
    std::unordered_map<uint8_t, std::string>& properties) {
  const auto reading = enter_read();
  if (!reading) return reading.status;
  // Property clusters: the status as the query returns it, without a log of its own.
  return algorithms::community::prop_cluster(this).query(nodes, edges, property_per_type, clusters, node_values,
                                                         counts, properties);
}

// The filtered (property-map) queries: query_path_with_filter returns its status without a log of
// its own; the others log a failing status before returning it.
STATUS_ENUM graph_db::query_neighbour_with_filter(const std::string& start_type, const prop_row& start_props,
                                                  int min_hop, int max_hop, SearchDirectionType dir,
                                                  const std::string& edge_type, const prop_row& edge_props,
                                                  const std::string& end_type, const prop_row& end_props,
                                                  path_list& paths, node_list& nodes, node_list& nodes2) {
  const auto reading = enter_read();
  if (!reading) return reading.status;
  const STATUS_ENUM s = qmt::query_neighbour_with_filter(this).query(
      start_type, start_props, min_hop, max_hop, dir, edge_type, edge_props, end_type, end_props, paths, nodes, nodes2);
  return s == S_OK ? S_OK : log_status(s);
}

STATUS_ENUM graph_db::query_path_with_filter(const std::string& start_type, const prop_row& start_props, int min_hop,
                                             int max_hop, SearchDirectionType dir, const std::string& edge_type,
                                             const prop_row& edge_props, const std::vector<std::string>& end_types,
                                             const prop_rows& end_props, path_list& paths, node_list& nodes,
                                             node_list& nodes2, DistinctType distinct, long long limit) {
  const auto reading = enter_read();
  if (!reading) return reading.status;
  return qmt::query_path_with_filter(this).query(distinct, start_type, start_props, min_hop, max_hop, dir, limit,
                                                 edge_type, edge_props, end_types, end_props, paths, nodes, nodes2);
}

STATUS_ENUM graph_db::query_neighbour_with_edge_filter(const std::string& start_type, const prop_row& start_props,
                                                       const std::string& edge_type, bool include,
                                                       const std::string& end_type, const prop_row& end_props,
                                                       SearchDirectionType dir, edge_list& edges) {
  const auto reading = enter_read();
  if (!reading) return reading.status;
  const STATUS_ENUM s = qmt::qmt_one_neighbour::qmt_one_neighbour(this).query(start_type, start_props, edge_type,
                                                                              include, end_type, end_props, dir, edges);
  return s == S_OK ? S_OK : log_status(s);
}

STATUS_ENUM graph_db::count_neighbour_with_prop_filter(const std::string& start_type, const prop_row& start_props,
                                                       const std::string& edge_type, const prop_row& edge_props,
                                                       const std::string& end_type, const std::string& group_property,
                                                       SearchDirectionType dir, int min_hop, int max_hop,
                                                       std::vector<std::string>& keys, std::vector<long long>& counts) {
  const auto reading = enter_read();
  if (!reading) return reading.status;
  const STATUS_ENUM s = qmt::qmt_neighbour_with_statistics::qmt_neighbour_with_statistics(this).query(
      start_type, start_props, edge_type, edge_props, end_type, group_property, dir, min_hop, max_hop, keys, counts);
  return s == S_OK ? S_OK : log_status(s);
}

STATUS_ENUM graph_db::query_neighbour_with_multi_edge_filter(const std::string& start_type, const prop_row& start_props,
                                                             const std::vector<std::string>& edge_types,
                                                             const std::string& end_type, const prop_row& end_props,
                                                             SearchDirectionType dir, edge_list& edges) {
  const auto reading = enter_read();
  if (!reading) return reading.status;
  const STATUS_ENUM s =
      qmt::qmt_neighbour_with_multi_edge_type_filter::qmt_neighbour_with_multi_edge_type_filter(this).query(
          start_type, start_props, edge_types, end_type, end_props, dir, edges);
  return s == S_OK ? S_OK : log_status(s);
}

STATUS_ENUM graph_db::count_one_neighbour_relations_top_k(const std::string& node_type,
                                                          const std::set<std::string>& edge_types,
                                                          const std::set<std::string>& neighbour_types,
                                                          SearchDirectionType dir, const std::string& property, int k,
                                                          bool flag, std::vector<std::string>& values,
                                                          std::vector<long long>& counts) {
  const auto reading = enter_read();
  if (!reading) return reading.status;
  // Top-k relation counts: a failing status is logged before it is returned.
  const STATUS_ENUM s = algorithms::neighbour::count_one_neighbour_relations_top_k(this).query(
      node_type, edge_types, neighbour_types, dir, property, k, flag, values, counts);
  return s == S_OK ? S_OK : log_status(s);
}

}  // namespace vorn::graph::memdb::v2
