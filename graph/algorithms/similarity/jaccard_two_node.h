// jaccard_similarity_between_two_node: the Jaccard index |A ∩ B| / |A ∪ B| of the neighbour sets of
// two nodes, a neighbour being any node joined to the node by an edge in either direction (the
// node itself through a self-loop). 0 when either set is empty.
//
// Variant and why: the sets come straight from the plain adjacency table, whose row of a node holds
// its in-neighbours ascending and then its out-neighbours ascending (flagged), each without
// repeats: one merge of the two halves gives the sorted set, and one merge of the two sets the
// intersection. No hashing, O(deg a + deg b).
//
// Statuses of calculate: S_INTERNAL_SERVER_ERROR (63) without a graph; S_INVALID_PARAMETER (7) for
// a node beyond the node table or on an empty record; S_MEMORY_DATA_NOT_LOADED (97) while the
// adjacency table is detached. out is written only on success. A node without a row in the
// adjacency table throws std::out_of_range.
// Thread-safety: one object per call; the graph is read in place and must not change meanwhile.
#pragma once
#include <cstdint>
#include <vector>

#include "bedrock/records/visibility.h"
#include "bedrock/records/status.h"

namespace vorn::graph::memdb {
class graph_data_interface2;
}

namespace vorn::graph::algorithms::similarity {

// The distinct neighbours (flag cleared) of one row of the plain adjacency table, ascending.
WEAVE_API std::vector<uint32_t> adjacency_set(const std::vector<uint32_t>& row);

class WEAVE_API jaccard_similarity_between_two_node {
 public:
  explicit jaccard_similarity_between_two_node(memdb::graph_data_interface2* graph) noexcept : graph_(graph) {}

  STATUS_ENUM calculate(uint32_t a, uint32_t b, double& out);

 private:
  memdb::graph_data_interface2* graph_;
};

}  // namespace vorn::graph::algorithms::similarity
