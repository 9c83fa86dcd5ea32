// Counting records of one type: node slots whose type byte equals a node type id, and out-records
// (in every row, live node or not) whose type byte equals an edge type id; and the number of
// out-records in all rows. With the compact adjacency view current, the edge type count reads its
// flat type array instead of one record per row and step, and the record count is the view's
// entry count.
//
// A parallel reduction over blocked id ranges: each task sums into its own counter and the counters
// are joined pairwise, so the hot loop touches no shared memory and the total does not depend on
// how the range was split. The *_serial functions are the plain loops that verify them.
//
// Thread-safety: read-only over the tables; no writer may run meanwhile.
#pragma once
#include <cstdint>

#include "bedrock/records/visibility.h"
#include "graph/inmem-db/src/v2/kernels/adjacency_view.h"
#include "graph/inmem-db/src/v2/records/rel_records.h"

namespace vorn::graph::memdb::v2::kernels {

WEAVE_API uint64_t count_node_type(const vorn::global::node_table& nodes, uint8_t type_i);
WEAVE_API uint64_t count_node_type_serial(const vorn::global::node_table& nodes, uint8_t type_i);

WEAVE_API uint64_t count_edge_type(const vorn::global::rel_table& out_table, uint8_t type_i);
// The same count over a view current for the out-table: one contiguous byte array.
WEAVE_API uint64_t count_edge_type(const adjacency_view& view, uint8_t type_i);
WEAVE_API uint64_t count_edge_type_serial(const vorn::global::rel_table& out_table, uint8_t type_i);

WEAVE_API uint64_t count_records(const vorn::global::rel_table& table);
WEAVE_API uint64_t count_records_serial(const vorn::global::rel_table& table);

}  // namespace vorn::graph::memdb::v2::kernels
