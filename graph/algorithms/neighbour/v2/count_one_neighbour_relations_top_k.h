// count_one_neighbour_relations_top_k: the k nodes of one node type with the most (or fewest)
// one-hop relations, reported as the value text of one of their properties with the count.
//
// A node's count is the number of its edge records, in the chosen direction, that pass the
// filters: direction 1 its out-edges, 0 its in-edges, 2 both (a self-loop once); any other value
// counts nothing. Parallel edges count one each. With edge type names given, only edges of those
// types count; with neighbour type names given, only edges whose other end has one of those types.
// Naming every type is the same as naming none. Nodes without a counted relation are never
// reported (also when the fewest are asked for).
//
// Rows: the min(k, counted nodes) nodes with the largest counts, largest first (descending), or the
// smallest counts, smallest first; equal counts by ascending node id. prop_values[i] is the node's
// value text of prop_name (empty when it cannot be read), counts[i] its count. Both outputs are
// cleared first.
//
// Variant: one parallel pass over the nodes of the type, through the compact adjacency view
// (kernels/adjacency_view.h), each node counting its own entries into a plain array; then a
// partial sort of the counted nodes, and the property texts of the reported nodes in parallel.
//
// Statuses: S_INVALID_PARAMETER (7) for an empty node type or property name, k <= 0, a node type the
// graph lacks, a property the type lacks (looked up by exact name, dirty ones included), a type name
// of either set the graph lacks, or a failure to list the graph's types; the outputs stay empty.
// Otherwise S_OK. Throws what the adjacency view throws (S_OUT_OF_MEMORY).
// Thread-safety: one object per call; the graph must not change meanwhile.
#pragma once
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "bedrock/records/ids.h"
#include "bedrock/records/status.h"

namespace vorn::graph::memdb {
class graph_data_interface2;
}

namespace vorn::graph::algorithms::neighbour {

class count_one_neighbour_relations_top_k {
 public:
  explicit count_one_neighbour_relations_top_k(memdb::graph_data_interface2* graph) noexcept : graph_(graph) {}

  STATUS_ENUM query(const std::string& node_type, const std::set<std::string>& edge_types,
                    const std::set<std::string>& neighbour_types, SearchDirectionType direction,
                    const std::string& prop_name, int k, bool descending, std::vector<std::string>& prop_values,
                    std::vector<long long>& counts);

 private:
  memdb::graph_data_interface2* graph_;
};

}  // namespace vorn::graph::algorithms::neighbour
