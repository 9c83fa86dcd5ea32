// The receivers' shares of a weighted vertex-program run (vertex.h): for every in-entry u of a
// receiver v's adjacency row, the part of u's published message that v reads.
//
// A sender u walks its out-records (the graph's out-table, through the adjacency view), leaving out
// those that end at u itself. A record of the weighted edge type weighs its weight property
// (graph_access::edge_weight), any other record 0. total(u) is the float sum of those weights in
// record order, and the share of v is the float sum of the weights of u's records ending at v (all
// of its parallel edges count), divided by total(u). A sender whose total is 0 sends nothing: its
// receivers' shares stay negative, which the receive side reads as "no message".
//
// Throws vorn_exception S_INVALID_PARAMETER "Weight should not be negative!" for a negative, NaN or
// infinite weight, and what the adjacency view throws (S_OUT_OF_MEMORY). Reads the graph only.
#pragma once
#include "bedrock/records/visibility.h"
#include <cstdint>
#include <vector>

#include "bedrock/records/schema.h"
#include "graph/algorithms/base/graph_access.h"

namespace vorn::graph::algorithms::message_passing {

struct weighted_shares {
  std::vector<uint64_t> offsets;  // n + 1: the shares of receiver v are [offsets[v], offsets[v + 1])
  std::vector<float> shares;      // one per in-entry of v's row, in row order; negative: no message
};

WEAVE_API void compute_weighted_shares(const graph_access& graph, const adj_rows& rows, uint8_t edge_type,
                             const entity_property_i& weight, weighted_shares& out);

}  // namespace vorn::graph::algorithms::message_passing
