// Readers of one node's or one edge's property value, for the condition filter, the range search and
// the algorithms that weigh by a property; and the few graph look-ups the condition filter makes
// while it parses. This is the filter's one door to the graph interface: nothing that includes this
// header needs the graph's own headers.
//
// Values come in two forms:
//  - the 64-bit form the graph interface hands out: a property held in the record straight from its
//    slot bytes (string and int32 as signed 32-bit, text, int64, timestamp and float64 as 64 bits,
//    bool and int8 as signed 8-bit, int16 as signed 16-bit, float32 as the bits of the widened
//    double), one not held there converted from the stored value text (the property's default text
//    when that is empty); float values are the bit patterns of doubles;
//  - the stored value text, as storage returns it (no default put in).
// try_get_*_val_i answer false when the value cannot be had: a property of a type without a 64-bit
// form, a slot position past the record, no graph for a value not held in the record, an entity the
// graph cannot read (a node outside the table, a storage error, returned or thrown), or a text
// that is not a value of the type. get_*_val_i give NO_NODE_VALUE (INT64_MAX) instead, which a caller cannot tell from
// a stored INT64_MAX; use try_get_*_val_i to decide anything on the value.
//
// An edge is read with its record as stored in the list of owner_id: an out-table record (other
// end with bit 31 set) is the edge owner -> other end, an in-table record the edge other end ->
// owner; the rel id and the edge type are the record's.
//
// Errors: statuses as named per function; a read that throws gives the thrown status (81 for a
// thrown 0, 63 for a standard exception). Nothing throws but std::bad_alloc.
// Thread-safety: read-only; safe on many workers while no writer runs on the graph.
#pragma once
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "bedrock/records/ids.h"
#include "bedrock/records/schema.h"
#include "bedrock/records/status.h"
#include "bedrock/records/visibility.h"

namespace vorn::graph::memdb {
class graph_data_interface2;
}
namespace vorn::global {
struct node_i_ref;
struct rel_entity_ref;
}

namespace vorn::graph::utils::memdb_utils {

inline constexpr int64_t NO_NODE_VALUE = std::numeric_limits<int64_t>::max();

// ---- one value -----------------------------------------------------------------------------------

// True with the node's value in its 64-bit form; false when it cannot be had.
WEAVE_API bool try_get_node_val_i(const vorn::global::node_i_ref& record, const entity_property_i& property,
                                  uint32_t id, memdb::graph_data_interface2* graph, int64_t& out);
// The value of try_get_node_val_i, or NO_NODE_VALUE.
WEAVE_API int64_t get_node_val_i(const vorn::global::node_i_ref& record, const entity_property_i& property, uint32_t id,
                                 memdb::graph_data_interface2* graph);
// The node's stored value text at the property's position: 7 without a graph, the read's status
// when it fails (7 for a node outside the table), 63 when the position lies past the value row.
WEAVE_API STATUS_ENUM get_node_val_str(std::string& value, const vorn::global::node_i_ref& record,
                                       const entity_property_i& property, uint32_t id,
                                       memdb::graph_data_interface2* graph);

// The same three for an edge record found in the list of owner_id.
WEAVE_API bool try_get_edge_val_i(const vorn::global::rel_entity_ref& record, const entity_property_i& property,
                                  uint32_t owner_id, memdb::graph_data_interface2* graph, int64_t& out);
WEAVE_API int64_t get_edge_val_i(const vorn::global::rel_entity_ref& record, const entity_property_i& property,
                                 uint32_t owner_id, memdb::graph_data_interface2* graph);
WEAVE_API STATUS_ENUM get_edge_val_str(std::string& value, const vorn::global::rel_entity_ref& record,
                                       const entity_property_i& property, uint32_t owner_id,
                                       memdb::graph_data_interface2* graph);

// The key {start, end, rel id} of an edge record found in the list of owner_id.
WEAVE_API edge_id_basic edge_key_of(const vorn::global::rel_entity_ref& record, uint32_t owner_id);

// ---- whole value rows (one storage read serves every property of the entity) -------------------

// The node's stored value texts, in its type's property order: 7 without a graph or for a node
// outside the table, else the read's status.
WEAVE_API STATUS_ENUM read_node_row(memdb::graph_data_interface2* graph, uint32_t id, std::vector<std::string>& row);
// The edge's stored value texts: 7 without a graph, else the read's status.
WEAVE_API STATUS_ENUM read_edge_row(memdb::graph_data_interface2* graph, const vorn::global::rel_entity_ref& record,
                                    uint32_t owner_id, std::vector<std::string>& row);
// The 64-bit form of the property's value in a row read above (its default text when the stored
// text is empty); false for a type without a 64-bit form, a position past the row, or a text that
// is not a value of the type.
WEAVE_API bool row_val_i(const entity_property_i& property, const std::vector<std::string>& row, int64_t& out);
// The property's stored text in a row read above; null for a position past the row.
WEAVE_API const std::string* row_val_str(const entity_property_i& property, const std::vector<std::string>& row);

// ---- look-ups made while a condition is parsed ---------------------------------------------------

// The schema of the node (is_node) or edge type of that name, dirty properties kept; the graph's
// status (not 0 when there is no such type, 8 without a graph).
WEAVE_API STATUS_ENUM find_type_schema(memdb::graph_data_interface2* graph, bool is_node, const std::string& type,
                                       entity_schema_s& schema);
// The dictionary code under which a text of a string or text property is held in record slots;
// not 0 when the text has none (it is held by no entity) or the property is unknown.
WEAVE_API STATUS_ENUM find_text_code(memdb::graph_data_interface2* graph, bool is_node, const std::string& type,
                                     const std::string& property, const std::string& text, int64_t& code);
// The node or edge slot width of the graph (0 without a graph).
WEAVE_API uint64_t slot_width(memdb::graph_data_interface2* graph, bool is_node);

}  // namespace vorn::graph::utils::memdb_utils
