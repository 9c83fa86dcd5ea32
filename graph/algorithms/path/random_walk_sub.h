// random_walk_sub: a subgraph around one start node sampled by biased random walks (the second-order
// walk of node2vec, Grover and Leskovec 2016): walk_count walks of up to walk_length steps, each
// from start; every step picks the next node among the distinct neighbours of the current one
// (direction 0 in, 1 out, anything else both) with weight 1/p, 1 or 1/q by the neighbour's tag:
//   tag 0  the node was a current position             -> 1/p (return)
//   tag 1  it was a neighbour of a position and adjacent
//          to the position chosen next                  -> 1
//   tag 2, or never seen                                -> 1/q (outward)
// The tags live for the whole call: tags left by earlier steps and walks take part in later ones.
// A walk that reaches a node without neighbours stops there. Of several edges to one neighbour the
// first in the node's list is the one walked.
//
// Outputs: paths, one list of edges per walk (each edge in its stored direction), and nodes, every
// node a walk stepped onto, in the order first stepped on (start only when a walk comes back).
//
// Draws come from one engine per call, seeded once from the random device (or from the caller's
// seed). Adjacency of a candidate to the chosen node is found by binary search in the plain
// adjacency table when it is attached, by a scan of the candidate's entries otherwise.
//
// Statuses of query: S_INVALID_PARAMETER (7) for walk_length or walk_count not positive, p or q not
// positive and finite, a start beyond the node table or on an empty record;
// S_INTERNAL_SERVER_ERROR (63) without a graph. Both outputs are emptied first.
// Thread-safety: one object per call; the graph is read in place and must not change meanwhile.
#pragma once
#include <cstdint>
#include <optional>
#include <vector>

#include "bedrock/records/visibility.h"
#include "bedrock/records/ids.h"
#include "bedrock/records/status.h"

namespace vorn::graph::memdb {
class graph_data_interface2;
}

namespace vorn::graph::algorithms::path {

class WEAVE_API random_walk_sub {
 public:
  explicit random_walk_sub(memdb::graph_data_interface2* graph, std::optional<uint32_t> seed = std::nullopt) noexcept
      : graph_(graph), seed_(seed) {}

  STATUS_ENUM query(uint32_t start, int walk_length, int walk_count, double p, double q,
                    SearchDirectionType direction, std::vector<uint32_t>& nodes,
                    std::vector<std::vector<edge_id>>& paths);

 private:
  memdb::graph_data_interface2* graph_;
  std::optional<uint32_t> seed_;
};

}  // namespace vorn::graph::algorithms::path
