#include "graph/algorithms/oneneighbour/one_neighbour_for_cypher.h"

#include <bitset>
#include <vector>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>

#include "graph/algorithms/base/graph_access.h"
#include "graph/inmem-db/src/v2/graph_data_interface2.h"
#include "graph/inmem-db/src/v2/graph_result_types.h"

namespace vorn::graph::algorithms::oneneighbour {

namespace {

// Resolves names to type ids through the schema lookup; the lookup's own status on a miss.
template <class Lookup>
STATUS_ENUM resolve_one_hop_types(const std::set<std::string>& names, std::bitset<256>& ids, Lookup&& lookup) {
  for (const std::string& name : names) {
    entity_schema_s schema;
    schema.type_i = EMPTY_TYPE;
    if (STATUS_ENUM s = lookup(name, schema)) return s;
    ids.set(schema.type_i);
  }
  return S_OK;
}

}  // namespace

STATUS_ENUM one_neighbour_for_cypher::query_one_neighbour(uint32_t node, SearchDirectionType direction,
                                                          memdb::one_hop_map& neighbours,
                                                          const std::set<std::string>* edge_type_names,
                                                          const std::set<std::string>* node_type_names) {
  return run(node, false, 0, direction, neighbours, edge_type_names, node_type_names);
}

STATUS_ENUM one_neighbour_for_cypher::query_one_neighbour(uint32_t from_node, uint32_t to_node,
                                                          SearchDirectionType direction,
                                                          memdb::one_hop_map& neighbours,
                                                          const std::set<std::string>* edge_type_names,
                                                          const std::set<std::string>* node_type_names) {
  return run(from_node, true, to_node, direction, neighbours, edge_type_names, node_type_names);
}

STATUS_ENUM one_neighbour_for_cypher::run(uint32_t node, bool one_other, uint32_t other, SearchDirectionType direction,
                                          memdb::one_hop_map& neighbours,
                                          const std::set<std::string>* edge_type_names,
                                          const std::set<std::string>* node_type_names) {
  neighbours.clear();
  if (!graph_) return S_INTERNAL_SERVER_ERROR;
  const graph_access g(graph_);
  const adjacency_view_ref ref = g.view();
  const adjacency_view& v = *ref;
  if (node >= v.node_count() || (one_other && other >= v.node_count())) return S_INVALID_PARAMETER;
  {
    std::vector<std::string> all;
    if (STATUS_ENUM s = g.edge_type_names(all)) return s;
  }
  std::bitset<256> edge_ids, node_ids;
  if (edge_type_names) {
    if (STATUS_ENUM s = resolve_one_hop_types(
            *edge_type_names, edge_ids,
            [&](const std::string& n, entity_schema_s& sc) { return g.edge_schema(n, sc, true); }))
      return s;
  }
  if (node_type_names) {
    if (STATUS_ENUM s = resolve_one_hop_types(
            *node_type_names, node_ids,
            [&](const std::string& n, entity_schema_s& sc) { return g.node_schema(n, sc, true); }))
      return s;
  }

  // One pass over one side of the node's list: gates, then one edge_id under the other end's key.
  const auto pass = [&](adjacency_side side) {
    const uint64_t b = v.begin(side, node), e = v.end(side, node);
    const uint32_t* others = v.others(side);
    const uint8_t* types = v.edge_types(side);
    const uint16_t* rels = v.rel_ids(side);
    tbb::parallel_for(tbb::blocked_range<uint64_t>(b, e), [&](const tbb::blocked_range<uint64_t>& r) {
      for (uint64_t i = r.begin(); i != r.end(); ++i) {
        const uint32_t o = others[i];
        if (one_other && o != other) continue;
        // Both lists of a self-loop hold it: with direction 2 the out pass lists it.
        if (side == side_in && direction == 2 && o == node) continue;
        if (node_type_names && !node_ids.test(v.node_type(o))) continue;
        if (edge_type_names && !edge_ids.test(types[i])) continue;
        edge_id eid;
        eid.start_id = side == side_out ? node : o;
        eid.end_id = side == side_out ? o : node;
        eid.rel_id = rels[i];
        eid.type = types[i];
        neighbours[o].push_back(eid);
      }
    });
  };
  if (direction == 1 || direction == 2) pass(side_out);
  if (direction == 0 || direction == 2) pass(side_in);
  return S_OK;
}

}  // namespace vorn::graph::algorithms::oneneighbour
