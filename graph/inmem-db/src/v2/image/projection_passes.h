// The record passes of a projection that take dropped nodes and edges out of the tables (the nodes
// of a dropped type are collected by graph_db_importer::scan_node_topology, defined here too: one
// parallel pass over the node table, each worker appending to its own lists, which are moved, not
// copied, into the outputs afterwards).
//
// mark_nodes_empty: type byte 254 for every collected id (pass 1).
// drop_edges_of_empty_nodes: per row, in parallel (passes 2 and 3): the row of an empty node is
// cleared; any other row loses the records whose other-end id names an empty node record. Rows are
// compacted in place, keeping the order of what stays.
// drop_edge_types: per row, in parallel, the records whose type byte is in the set (passes 4, 5).
//
// Each worker writes only its own rows and lists; the only shared writes are the type bytes of
// pass 1, each node written once. The caller holds the graph for itself meanwhile.
#pragma once
#include <cstdint>
#include <set>
#include <vector>

#include "bedrock/records/ids.h"
#include "graph/inmem-db/src/v2/records/rel_records.h"

namespace vorn::graph::memdb::v2 {

void mark_nodes_empty(vorn::global::node_table& nodes, const std::vector<std::vector<uint32_t>>& ids);
// Works on the out-table and the in-table alike (other-end ids with bit 31 masked off).
void drop_edges_of_empty_nodes(const vorn::global::node_table& nodes, vorn::global::rel_table& table);
void drop_edge_types(vorn::global::rel_table& table, const std::set<uint8_t>& types);

}  // namespace vorn::graph::memdb::v2
