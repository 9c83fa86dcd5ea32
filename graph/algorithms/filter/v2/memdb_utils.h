// Readers of one node's property value for the condition filter and the range search.
//
// get_node_val_i gives the value as the 64-bit form the graph interface hands out: a cached property
// straight from the record's slot bytes (no storage access), an uncached numeric one converted from
// the node's value text read through the graph; NO_NODE_VALUE when the value is missing or cannot be
// read. read_node_val_i is the same read with the failure told apart from a value that happens to
// equal that marker.
//
// Thread-safety: read-only; safe on many workers while no writer runs on the graph.
#pragma once
#include <cstdint>
#include <limits>
#include <string>

#include "common/records/schema.h"
#include "common/records/status.h"
#include "common/records/visibility.h"
#include "graph/inmem-db/src/v2/store/rel_records.h"

namespace vorn::graph::memdb {
class graph_data_interface2;
}

namespace vorn::graph::utils::memdb_utils {

inline constexpr int64_t NO_NODE_VALUE = std::numeric_limits<int64_t>::max();

// True with the value; false when it is missing or unreadable. Cached types: string/int32 as signed
// 32-bit, text/int64/timestamp/float64 as raw 64 bits, bool/int8 as signed 8-bit, int16 as signed
// 16-bit, float32 as the bits of the widened double. Uncached numeric types (11..18): the node's
// value text at the property's position (its default text when empty) converted for the type.
WEAVE_API bool read_node_val_i(const vorn::global::node_i_ref& record, const entity_property_i& property, uint32_t id,
                               memdb::graph_data_interface2* graph, int64_t& out);

// The value of read_node_val_i, or NO_NODE_VALUE.
WEAVE_API int64_t get_node_val_i(const vorn::global::node_i_ref& record, const entity_property_i& property, uint32_t id,
                                 memdb::graph_data_interface2* graph);

// The node's value text at the property's position (no default applied): 7 without a graph, the
// read's status when it fails, 63 when the position lies past the value row.
WEAVE_API STATUS_ENUM get_node_val_str(std::string& value, const vorn::global::node_i_ref& record,
                                       const entity_property_i& property, uint32_t id,
                                       memdb::graph_data_interface2* graph);

}  // namespace vorn::graph::utils::memdb_utils
