// Serial verifiers of the parallel column reads: the same cells computed by plain loops, one point
// read of storage per node or edge, with no chunking, batching, hoisted decoders or bit packing.
// Tests and benchmarks compare the parallel kernels against them. They cover the success path only
// (a call the parallel read refuses is not verified here).
//
// Thread-safety: read-only on the graph and its storage; the caller must not change the graph
// while one runs.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "bedrock/records/visibility.h"
#include "graph/inmem-db/src/v2/store/graph_db.h"

namespace vorn::graph::memdb::v2 {

// The flat column of listed nodes of one type (the type of the first live listed node).
template <class T>
WEAVE_API void serial_node_column(graph_db& g, const std::vector<uint32_t>& ids, T invalid, bool keep_dirty,
                                  const std::vector<std::string>* names, std::vector<T>& out);

// The flat column of every edge of a type, in the whole-type order, into a fresh vector.
template <class T>
WEAVE_API void serial_edge_type_column(graph_db& g, uint8_t type, T invalid, bool keep_dirty,
                                       const std::vector<std::string>* names, std::vector<T>& out);

}  // namespace vorn::graph::memdb::v2
