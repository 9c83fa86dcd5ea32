// Sampling entry points: one layer of uniform in-neighbour sampling for a list of seeds (with the
// sampled edges' global indexes on request), node2vec walks, and the GPU entry points of a build
// without a GPU path.
//
// The engines are neighbor_sampler.h and node2vec_walker.h; they check the seeds against the
// graph's node ids before anything is drawn.
#include <stdexcept>

#include "gnn/cpp/db_impl/src/db_handler.h"
#include "gnn/cpp/db_impl/src/handler_internal.h"
#include "gnn/cpp/db_impl/src/id_map_caches.h"
#include "gnn/cpp/db_impl/src/neighbor_sampler.h"
#include "gnn/cpp/db_impl/src/node2vec_walker.h"
#include "graph/inmem-db/src/v2/graph_data_interface2.h"

namespace vorn::gnn::db_impl {

using namespace vorn::graph;
using detail::kModule;
using detail::kSource;
using detail::throw_status;

// The in-neighbour sampling entry points take parameters that change nothing. The probability p
// and the edge-type name (second_name) travel on unchanged through neighbor_sampler into
// sample_neighbors, which keeps them and reads neither: every in-edge of a seed is drawn from,
// uniformly. node_type and first_name stop here: nothing reads them. They stay for the callers that
// pass them.
void db_handler::sampling_neighbor(const graph_ptr& graph, std::vector<uint32_t>& seeds_out,
                                   std::vector<uint32_t>& neighbours_out, const std::vector<uint32_t>& seeds,
                                   uint32_t fanout, bool replacement, float p,
                                   const std::string& /*first_name: selects nothing*/, const std::string& second_name,
                                   std::optional<uint32_t> base_seed) {
  neighbor_sampler(graph).multi_layer_neighbor_sampler(seeds_out, neighbours_out, nullptr, seeds, fanout, replacement,
                                                       p, second_name, base_seed);
}

void db_handler::sampling_no_weight(std::vector<uint32_t>& seeds_out, std::vector<uint32_t>& neighbours_out,
                                    const std::string& /*node_type: every in-edge of a seed is drawn from*/,
                                    const std::vector<uint32_t>& seeds, uint32_t fanout, bool replacement, float p,
                                    std::optional<uint32_t> base_seed) {
  const graph_ptr g = require_graph();
  neighbor_sampler(g).multi_layer_neighbor_sampler(seeds_out, neighbours_out, nullptr, seeds, fanout, replacement, p,
                                                   "", base_seed);
}

void db_handler::sampling_no_weight_nodes_edges(std::vector<uint32_t>& seeds_out,
                                                std::vector<uint32_t>& neighbours_out,
                                                std::vector<uint32_t>& edge_indexes, const std::string& /*node_type*/,
                                                const std::vector<uint32_t>& seeds, uint32_t fanout,
                                                bool replacement, float p, std::optional<uint32_t> base_seed) {
  const graph_ptr g = require_graph();
  const std::shared_ptr<const edge_id_map_cache> cache = edge_cache;
  if (!cache) throw std::runtime_error(detail::kNoEdgeCache);
  std::vector<uint32_t> s, n, idx;
  std::vector<edge_id> sampled;
  neighbor_sampler(g).multi_layer_neighbor_sampler(s, n, &sampled, seeds, fanout, replacement, p, "", base_seed);
  cache->indexes_of(sampled, idx);
  seeds_out = std::move(s);
  neighbours_out = std::move(n);
  edge_indexes = std::move(idx);
}

void db_handler::sampling_no_weight_on_gpu(std::vector<uint32_t>&, std::vector<uint32_t>&, const std::string&,
                                           const std::vector<uint32_t>&, uint32_t, bool, float, int32_t) {
  VORN_LOG(2, kModule, kSource) << "WITH_CUDA not defined, gnn compiled without cuda!";
  throw_status(S_UNSUPPORTED);
}

void db_handler::sampling_no_weight_once_on_gpu(std::vector<uint32_t>&, std::vector<uint32_t>&,
                                                std::vector<uint32_t>&, const std::string&,
                                                const std::vector<uint32_t>&, const std::vector<uint32_t>&, bool,
                                                float) {
  VORN_LOG(2, kModule, kSource) << "WITH_CUDA not defined, gnn compiled without cuda!";
  throw_status(S_UNSUPPORTED);
}

void db_handler::sampling_Node2vec(std::vector<uint32_t>& walks, const std::vector<uint32_t>& seeds,
                                   const std::vector<float>& prob_list, double p, double q, int32_t walk_length) {
  const graph_ptr g = require_graph();
  const DezeZazNode2vec walker(g, seeds, prob_list, p, q, walk_length);
  walker.node2vecRandomWalk(walks);
}

}  // namespace vorn::gnn::db_impl
