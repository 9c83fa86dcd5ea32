// Rebuilding the record tables of a graph from the rows kept in its storage (the slow path when no
// memory image can be used).
//
// rebuild_node_from_storage: sizes the node table to the node ids storage has handed out and fills,
// in parallel over the node types (a node id belongs to one type, so no two tasks write one record),
// each stored node's type byte and cached slot bytes: numbers as storage encodes them, string and
// text properties as their dictionary codes (4 and 8 bytes).
// rebuild_edge_from_storage: sizes both relation tables the same way and appends, type by type, an
// out-record (end | bit 31) and an in-record (start) per stored edge with the same cached bytes.
//
// Both check what storage hands them: an id beyond the node id count or a slot position whose bytes
// do not fit the slot is refused with S_INTERNAL_SERVER_ERROR (63) (the tables are then not to be
// used); a failed storage call is returned. Thread-safety: the tables belong to the caller for the
// length of the call.
#pragma once
#include <vector>

#include "bedrock/records/visibility.h"
#include "bedrock/storage/storage_interface2.h"
#include "bedrock/records/schema.h"
#include "bedrock/records/status.h"
#include "graph/inmem-db/src/v2/records/rel_records.h"

namespace vorn::graph::memdb::v2::utils {

WEAVE_API STATUS_ENUM rebuild_node_from_storage(const std::vector<entity_schema_s>& node_schemas,
                                                vorn::global::node_table& nodes, storage::storage_interface2& storage);
WEAVE_API STATUS_ENUM rebuild_edge_from_storage(const std::vector<entity_schema_s>& edge_schemas,
                                                vorn::global::rel_table& out_table, vorn::global::rel_table& in_table,
                                                storage::storage_interface2& storage);

}  // namespace vorn::graph::memdb::v2::utils
