// neighbour_lists: the undirected simple-graph picture of a type-restricted graph that the triangle
// and clustering kernels count on. For every accepted node u, the distinct accepted nodes v != u
// joined to u by an accepted record in either direction, ascending, each with its multiplicity
// s(u, v) = the number of accepted edges between u and v, whatever their direction. Self-loops are
// left out; records to nodes that are not accepted too (the subgraph induced by the accepted nodes).
//
// Built in parallel from the adjacency view: each node gathers its out and in entries into its own
// slice of one array sized by its raw degree, sorts it and run-length encodes it in place. No node
// writes another node's slice, so there is no merge step.
//
// oriented() keeps, for every node, only the neighbours of higher rank, rank being (distinct
// degree, id): every triangle then lies once, at its lowest-ranked corner, and no list is longer
// than O(sqrt(E)) (Schank and Wagner; the ordering of the GAP triangle kernel), so the merge
// intersections over the lists cost O(E^1.5) in all.
//
// ranked() builds the oriented lists in one step, for the triangle count: nodes are numbered by
// rank, (raw degree, id) with the highest degree first, and every list holds the numbers of the
// node's neighbours of higher rank (smaller number), ascending. The count of a merge intersection
// over such lists is the same as over oriented() (any total order finds every triangle once), but
// each node sorts only its share of the entries and the hubs get the small numbers that the
// intersections read most.
//
// ranked() leaves mult empty when no list holds a node twice (a graph without parallel or
// reciprocal edges among its accepted records): every multiplicity is then 1.
//
// The id and multiplicity arrays are not zeroed when sized: each worker first touches the slices
// it fills.
//
// Thread-safety: built by one call; read-only afterwards.
#pragma once
#include <cstdint>
#include <vector>

#include "bedrock/huge_pages.h"
#include "bedrock/records/visibility.h"
#include "graph/algorithms/base/graph_access.h"

namespace vorn::graph::algorithms {
class request_clock;
}

namespace vorn::graph::algorithms::community {

struct WEAVE_API neighbour_lists {
  // Node u's list is ids[begin[u] .. begin[u] + length[u]) with mult at the same places; nodes
  // that are not accepted have length 0. accepted[u] tells them apart from isolated ones.
  std::vector<uint64_t> begin;
  std::vector<uint32_t> length;
  big_vector<uint32_t> ids;
  big_vector<uint32_t> mult;  // empty from ranked() when every multiplicity is 1
  std::vector<uint8_t> accepted;

  uint32_t node_count() const noexcept { return static_cast<uint32_t>(length.size()); }

  // clock, when given, is polled once per block of nodes (build and oriented).
  static neighbour_lists build(const adjacency_view& view, const type_filter& nodes, const type_filter& edges,
                               const request_clock* clock = nullptr);
  // The same lists, each cut to its neighbours of higher rank.
  neighbour_lists oriented(const request_clock* clock = nullptr) const;
  // The oriented lists indexed by rank number (see above): only accepted nodes with an entry get a
  // number; accepted is left empty, and so is mult when every multiplicity is 1. clock, when given,
  // is polled once per block of nodes in each pass.
  static neighbour_lists ranked(const adjacency_view& view, const type_filter& nodes, const type_filter& edges,
                                const request_clock* clock = nullptr);
};

}  // namespace vorn::graph::algorithms::community
