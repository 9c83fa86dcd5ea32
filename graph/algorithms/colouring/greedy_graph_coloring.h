// greedy_graph_coloring: colours, from 1 up, for the nodes of the selected types that accepted edges
// from selected nodes reach. Reported are exactly the nodes at the end of an accepted out-record of
// a selected node, whatever their own type; one of an unselected type is reported with colour 0,
// which no selected node ever holds.
//
// Variant and why: speculative parallel colouring in rounds (in the manner of Gebremedhin and
// Manne): every selected node starts with colour 1; each round finds, along accepted edges in both
// directions, the pairs of reported selected nodes of one colour and recolours the one with the
// smaller id with the smallest colour >= 1 that none of its selected neighbours (either direction)
// held at the start of the round. Recolouring reads the colours of the round's start only, so the
// result does not depend on scheduling. A node is recoloured only when a larger id shares its
// colour, and then takes a colour no neighbour had, so the largest ids settle first and the rounds
// end (at most one per node). At the end no accepted edge joins two reported selected nodes of one
// colour.
//
// colour_serial is the verifier of the tests: the same rounds, serial.
//
// Statuses of query: vorn_exception(S_INVALID_PARAMETER (7), "node_type_set is empty.") for an
// empty node type set; S_INTERNAL_SERVER_ERROR (63) without a graph; S_INVALID_PARAMETER (7) for a
// type name the graph lacks. An empty edge type set accepts every edge. result holds (node, colour)
// ascending by node. The request's clock is polled before every round: when it runs out, query
// throws vorn_exception S_SERVER_TIMEOUT (23) (result stays empty). Thread-safety: one object per call; the graph is
// read in place and must not change meanwhile.
#pragma once
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "bedrock/records/visibility.h"
#include "bedrock/records/status.h"
#include "graph/algorithms/base/graph_access.h"

namespace vorn::graph::algorithms {
class request_clock;
}

namespace vorn::graph::algorithms::classification {

using colouring = std::vector<std::pair<uint32_t, uint32_t>>;

// clock, when given, is polled before every round.
WEAVE_API colouring colour_graph(const adjacency_view& v, const type_filter& nodes, const type_filter& edges,
                                 const request_clock* clock = nullptr);
WEAVE_API colouring colour_serial(const adjacency_view& v, const type_filter& nodes, const type_filter& edges);

class WEAVE_API greedy_graph_coloring {
 public:
  explicit greedy_graph_coloring(memdb::graph_data_interface2* graph) noexcept : graph_(graph) {}

  STATUS_ENUM query(const std::set<std::string>& node_types, const std::set<std::string>& edge_types,
                    colouring& result);

 private:
  memdb::graph_data_interface2* graph_;
};

}  // namespace vorn::graph::algorithms::classification
