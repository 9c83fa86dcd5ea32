// Sampling entry points: one layer of uniform in-neighbour sampling for a list of seeds (with the
// sampled edges' global indexes on request), node2vec walks, and the GPU entry points of a build
// without a GPU path.
//
// The seeds are checked against the node table before anything is drawn. The in-neighbour draw and
// the node2vec walker are engines of their own; until they are part of this library the entry points
// answer 4 "Unsupported." after their checks.
#include <stdexcept>

#include "bedrock/string_util.h"
#include "gnn/cpp/db_impl/src/db_handler.h"
#include "gnn/cpp/db_impl/src/handler_internal.h"
#include "gnn/cpp/db_impl/src/id_map_caches.h"
#include "graph/inmem-db/src/v2/graph_data_interface2.h"

namespace vorn::gnn::db_impl {

using namespace vorn::graph;
using detail::kModule;
using detail::kSource;
using detail::throw_status;

namespace {

// Every seed must name a node record.
void check_seeds(memdb::graph_data_interface2& g, const std::vector<uint32_t>& seeds) {
  const size_t records = g.get_node_id_size();
  for (uint32_t s : seeds)
    if (s >= records)
      throw std::out_of_range(string_util::str_format("seed node id %u is beyond the node table (%zu ids)",
                                                      static_cast<unsigned>(s), records));
}

}  // namespace

void neighbor_sampler::multi_layer_neighbor_sampler(std::vector<uint32_t>& /*src*/, std::vector<uint32_t>& /*dst*/,
                                                    std::vector<edge_id>* /*edges*/,
                                                    const std::vector<uint32_t>& seeds, uint32_t /*fanout*/,
                                                    bool /*replacement*/, float /*p*/, const std::string& /*name*/) {
  if (!graph_) throw_status(S_DATABASE_NOT_LOADED);
  check_seeds(*graph_, seeds);
  // The draw itself (over the in-side of the adjacency view) is the sampling engine's.
  throw_status(S_UNSUPPORTED);
}

void db_handler::sampling_neighbor(const graph_ptr& graph, std::vector<uint32_t>& src, std::vector<uint32_t>& dst,
                                   const std::vector<uint32_t>& seeds, uint32_t fanout, bool replacement, float p,
                                   const std::string& /*first_name: selects nothing*/, const std::string& second_name) {
  neighbor_sampler(graph).multi_layer_neighbor_sampler(src, dst, nullptr, seeds, fanout, replacement, p, second_name);
}

void db_handler::sampling_no_weight(std::vector<uint32_t>& src, std::vector<uint32_t>& dst,
                                    const std::string& /*node_type: every in-edge of a seed is drawn from*/,
                                    const std::vector<uint32_t>& seeds, uint32_t fanout, bool replacement, float p) {
  const graph_ptr g = require_graph();
  neighbor_sampler(g).multi_layer_neighbor_sampler(src, dst, nullptr, seeds, fanout, replacement, p, "");
}

void db_handler::sampling_no_weight_nodes_edges(std::vector<uint32_t>& src, std::vector<uint32_t>& dst,
                                                std::vector<uint32_t>& edge_indexes, const std::string& /*node_type*/,
                                                const std::vector<uint32_t>& seeds, uint32_t fanout,
                                                bool replacement, float p) {
  const graph_ptr g = require_graph();
  const std::shared_ptr<const edge_id_map_cache> cache = edge_cache;
  if (!cache) throw std::runtime_error("Edge cache not built: load with cache_edge or call cache_data(..., true).");
  std::vector<edge_id> sampled;
  neighbor_sampler(g).multi_layer_neighbor_sampler(src, dst, &sampled, seeds, fanout, replacement, p, "");
  cache->indexes_of(sampled, edge_indexes);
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

void db_handler::sampling_Node2vec(std::vector<uint32_t>& /*walks*/, const std::vector<uint32_t>& seeds,
                                   const std::vector<float>& /*prob_list*/, double /*p*/, double /*q*/,
                                   int32_t /*walk_length*/) {
  const graph_ptr g = require_graph();
  check_seeds(*g, seeds);
  // The walk itself (rows of walk_length + 1 ids per seed) is the node2vec walker's.
  throw_status(S_UNSUPPORTED);
}

}  // namespace vorn::gnn::db_impl
