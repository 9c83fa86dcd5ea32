// louvain_serial: a plain serial Louvain over a std::vector CSR, the baseline of the benchmark and a
// second opinion for the tests (which compare the modularity both reach, not the labels: the two
// name and fold communities differently).
//
// Input: an undirected graph as a CSR in which every edge is listed at both ends (a self-loop twice
// in its own list), unweighted. Each level visits its nodes in id order; a node leaves its
// community and joins the neighbouring one of highest gain (staying wins ties); communities are
// renumbered in order of first appearance and folded into a weighted CSR for the next level.
//
// Thread-safety: a pure function.
#pragma once
#include "bedrock/records/visibility.h"
#include <cstdint>
#include <vector>

namespace vorn::graph::algorithms::community {

// The community of every node (ids 0 .. communities - 1).
WEAVE_API std::vector<uint32_t> louvain_serial(const std::vector<uint64_t>& offsets, const std::vector<uint32_t>& adj,
                                               uint32_t max_iter, uint32_t max_levels);

// Modularity of a labelling over the same CSR (each listing an entry of weight 1).
WEAVE_API double modularity_serial(const std::vector<uint64_t>& offsets, const std::vector<uint32_t>& adj,
                                   const std::vector<uint32_t>& labels);

}  // namespace vorn::graph::algorithms::community
