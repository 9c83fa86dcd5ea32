// one_neighbour_for_cypher: the query language's single-relationship pattern. The edges of one
// node (or only those between two given nodes), out (direction 1), in (0) or both (2, out first),
// optionally restricted to named edge types and to named node types of the node at the other end,
// grouped by that node: a map from its id to the edges that lead to it, each edge_id naming its
// edge in stored direction.
//
// query_one_neighbour clears the map first, then answers:
//   7  the node (either node of the two-node form) not below the number of node records;
//   the graph's own status when listing its edge types fails, or when a listed type name is not a
//      type of the graph (its schema lookup's status, never 0); names are looked up in set order,
//      edge types first;
//   0  otherwise: one entry per qualifying record. A null name set means no restriction; an empty
//      non-null set lets nothing through. With direction 2 a self-loop is listed once (from its
//      out-table record). A deleted node within range has no edges (empty map); a direction value
//      other than 0, 1, 2 gives an empty map.
// The order of the edges under one key is not fixed (two parallel passes fill the map).
//
// Errors beyond the statuses: std::bad_alloc, and vorn_exception S_OUT_OF_MEMORY from the
// adjacency view. Thread-safety: one object per call; the graph must not change meanwhile.
#pragma once
#include <cstdint>
#include <set>
#include <string>

#include "bedrock/records/ids.h"
#include "bedrock/records/status.h"
#include "bedrock/records/visibility.h"
#include "graph/inmem-db/src/v2/graph_interface_types.h"

namespace vorn::graph::memdb {
class graph_data_interface2;
}

namespace vorn::graph::algorithms::oneneighbour {

class WEAVE_API one_neighbour_for_cypher {
 public:
  explicit one_neighbour_for_cypher(memdb::graph_data_interface2* graph) noexcept : graph_(graph) {}

  STATUS_ENUM query_one_neighbour(uint32_t node, SearchDirectionType direction, memdb::one_hop_map& neighbours,
                                  const std::set<std::string>* edge_type_names,
                                  const std::set<std::string>* node_type_names);
  STATUS_ENUM query_one_neighbour(uint32_t from_node, uint32_t to_node, SearchDirectionType direction,
                                  memdb::one_hop_map& neighbours, const std::set<std::string>* edge_type_names,
                                  const std::set<std::string>* node_type_names);

 private:
  STATUS_ENUM run(uint32_t node, bool one_other, uint32_t other, SearchDirectionType direction,
                  memdb::one_hop_map& neighbours, const std::set<std::string>* edge_type_names,
                  const std::set<std::string>* node_type_names);

  memdb::graph_data_interface2* graph_;
};

}  // namespace vorn::graph::algorithms::oneneighbour
