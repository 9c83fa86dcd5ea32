// Whole-table id lists: every node slot whose type byte is not 254 (marked 255 records included),
// and every out-record as an edge_id {start, end with bit 31 cleared, rel id, type byte}, ordered by
// start id and then by position in the start node's row.
//
// Both are count-then-place passes: a parallel pass counts per block (nodes) or per row (edges), an
// exclusive prefix sum turns the counts into offsets, and a second parallel pass writes each element
// at its own place. The output is allocated once at its final size, written without
// synchronisation, and comes out in ascending order, the same on every run. From the compact
// adjacency view the offsets are already known and the edge list is one placing pass over its flat
// arrays. The *_serial functions
// are the plain loops that verify them.
//
// Thread-safety: read-only over the tables; no writer may run meanwhile.
#pragma once
#include <cstdint>
#include <vector>

#include "bedrock/records/ids.h"
#include "bedrock/records/visibility.h"
#include "graph/inmem-db/src/v2/kernels/adjacency_view.h"
#include "graph/inmem-db/src/v2/records/rel_records.h"

namespace vorn::graph::memdb::v2::kernels {

WEAVE_API void all_node_ids(const vorn::global::node_table& nodes, std::vector<uint32_t>& ids);
WEAVE_API void all_node_ids_serial(const vorn::global::node_table& nodes, std::vector<uint32_t>& ids);

// ids is replaced.
WEAVE_API void all_edge_ids(const vorn::global::rel_table& out_table, std::vector<edge_id>& ids);
// The same list from a view current for the out-table (offsets known: one placing pass).
WEAVE_API void all_edge_ids(const adjacency_view& view, std::vector<edge_id>& ids);
WEAVE_API void all_edge_ids_serial(const vorn::global::rel_table& out_table, std::vector<edge_id>& ids);

}  // namespace vorn::graph::memdb::v2::kernels
