// Partition and subgraph entry points of the data handler: METIS splits with edge parts, part
// selection and halo subgraphs (db_subgraph_handler.h), and a new catalogue graph derived from the
// neighbourhood of a node set.
#include <stdexcept>

#include <oneapi/tbb/concurrent_vector.h>

#include "bedrock/vorn_exception.h"
#include "gnn/cpp/db_impl/src/db_handler.h"
#include "gnn/cpp/db_impl/src/handler_internal.h"
#include "graph/inmem-db/src/db_manager.h"
#include "graph/inmem-db/src/v2/graph_data_interface2.h"
#include "graph/inmem-db/src/v2/graph_result_types.h"
#include "graph/inmem-db/src/v2/store/graph_guard.h"

namespace vorn::gnn::db_impl {

using namespace vorn::graph;
using detail::check_status;
using detail::kModule;
using detail::kSource;
using detail::throw_status;

void db_handler::split_graph_by_node(int32_t parts, int32_t method, const std::string& /*graph_name: not consulted*/,
                                     std::vector<uint32_t>& node_parts, std::vector<uint32_t>& edge_parts) {
  const graph_ptr g = require_graph();
  // The plain table is the graph's own memory: the split reads it as a reader of the graph.
  const auto reading = memdb::v2::read_scope(*g);
  split_graph_nodes(plain_adjacency(*g), parts, method, node_parts, edge_parts);
}

void db_handler::get_part_nodes(const std::vector<uint32_t>& node_parts, int32_t part, std::vector<uint32_t>& out) {
  db_impl::get_part_nodes(node_parts, part, out);
}

void db_handler::get_subgraph(const std::vector<uint32_t>& node_parts, int32_t part, int32_t hops, DglSubGraph& out) {
  const graph_ptr g = require_graph();
  if (hops < 0) throw std::invalid_argument("the halo depth must not be negative");
  // The check and the build read one graph.
  const auto reading = memdb::v2::read_scope(*g);
  // A list made for another graph (or cut short) would silently build the part of other nodes.
  const size_t rows = plain_adjacency(*g).size();
  if (node_parts.size() != rows)
    throw vorn_exception(S_INVALID_PARAMETER, "node_parts holds " + std::to_string(node_parts.size()) +
                                                  " entries, the graph has " + std::to_string(rows) + " node ids");
  // The part is one of the record's parts, and so is every entry of the list: a part beyond them
  // would build an empty subgraph that looks like an empty part.
  const int32_t parts = out.num_parts;
  if (parts < 1 || part < 0 || part >= parts)
    throw vorn_exception(S_INVALID_PARAMETER, "part " + std::to_string(part) + " is not one of the " +
                                                  std::to_string(parts) + " parts (0 to " +
                                                  std::to_string(parts - 1) + ")");
  for (size_t i = 0; i < node_parts.size(); ++i)
    if (node_parts[i] >= static_cast<uint32_t>(parts))
      throw vorn_exception(S_INVALID_PARAMETER, "node_parts gives node id " + std::to_string(i) + " part " +
                                                    std::to_string(node_parts[i]) + ", not one of the " +
                                                    std::to_string(parts) + " parts");
  std::vector<uint32_t> nodes;
  db_impl::get_part_nodes(node_parts, part, nodes);
  out.generate_subgragh_from_vorn(g, nodes, hops);
}

void db_handler::build_subgraph(const std::vector<uint32_t>& requested_ids, int32_t hops, DglSubGraph& out) {
  const graph_ptr g = require_graph();
  out.generate_subgragh_from_vorn(g, requested_ids, hops);
}

void db_handler::create_subgraph_with_node_neighbour(const std::vector<uint32_t>& seed_ids, int32_t direction,
                                                     int32_t hops, const std::string& new_graph_name) {
  const graph_ptr g = require_graph();
  // Creating over the handler's own graph would first delete the source.
  if (new_graph_name == graph_name)
    throw vorn_exception(S_INVALID_PARAMETER, "new graph name \"" + new_graph_name + "\" is this handler's own graph");
  memdb::db_manager& catalogue = require_catalogue();
  if (std::string why; memdb::db_manager::check_name(new_graph_name, &why) != S_OK)
    throw vorn_exception(S_INVALID_PARAMETER, "new graph name \"" + new_graph_name + "\" refused: " + why);

  // The neighbourhood query takes any direction number and passes over seeds that are no nodes:
  // either would make a graph of something other than what was asked for.
  if (direction < SearchIn || direction > SearchBoth)
    throw vorn_exception(S_INVALID_PARAMETER, "direction " + std::to_string(direction) +
                                                  ": needs 0 (in-edges), 1 (out-edges) or 2 (both)");
  const size_t count = g->get_node_id_size();
  for (uint32_t seed : seed_ids)
    if (seed >= count || g->get_node_type_i(seed) >= EMPTY_TYPE)
      throw vorn_exception(S_INVALID_PARAMETER, "seed node id " + std::to_string(seed) + " is not a node of the graph");

  tbb::concurrent_vector<edge_id> edges;
  tbb::concurrent_vector<uint32_t> nodes;
  check_status(g->query_subgraph_with_node_neighbour(seed_ids, static_cast<SearchDirectionType>(direction), hops,
                                                     edges, nodes));
  // Replace a graph of that name: not while others use it (67), and a name nothing knows is fine.
  for (STATUS_ENUM s : {catalogue.close_graph(new_graph_name, false), catalogue.delete_graph(new_graph_name, false)}) {
    if (s == S_IN_USE)
      throw vorn_exception(s, "new graph name \"" + new_graph_name +
                                  "\" is a graph open in this process (another handler holds it): close it there "
                                  "before a graph of that name is created");
    if (s != S_OK && s != S_DATABASE_DOES_NOT_EXIST) {
      // Another process holding a graph of that name is named (9).
      const std::string why = detail::refusal_reason(catalogue, s, new_graph_name);
      throw vorn_exception(s, "new graph name \"" + new_graph_name + "\": " +
                                  (why.empty() ? "the stored graph of that name is not replaced" : why));
    }
  }
  if (const STATUS_ENUM s = catalogue.create_graph_from_subgraph(new_graph_name, graph_name, false, edges, nodes)) {
    const std::string why = detail::refusal_reason(catalogue, s, new_graph_name);
    if (why.empty()) throw_status(s);
    throw vorn_exception(s, "new graph name \"" + new_graph_name + "\": " + why);
  }
  const graph_ptr created = catalogue.get_graph_v2(new_graph_name, false);
  if (!created) throw_status(S_DATABASE_NOT_LOADED);
  check_status(created->create_snapshot(1));
}

}  // namespace vorn::gnn::db_impl
