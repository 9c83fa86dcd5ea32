// Where each cached property of a node type or edge type lives inside the node slot or edge slot.
//
// A property is cacheable when its cache level is 0 or more, its type is not map, array or
// geometry, and it is valid; its cached width comes from the type (0 for binary, date, datetime,
// which take a position but no bytes). Values are packed with no alignment: a property's bytes
// start at record + 1 + slot_pos (nodes) or record + 7 + slot_pos (edges).
//
// Cache-level order: cache level descending, equal levels in schema order (a stable sort).
//
// Thread-safety: the layout functions work on the caller's schema only. The reset_* passes write
// the records of one type in parallel and need the tables to themselves for their duration.
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "bedrock/records/schema.h"
#include "bedrock/records/visibility.h"
#include "graph/inmem-db/src/v2/records/rel_records.h"

namespace vorn::graph::utils::property {

// The schema's prefer size: the sum of the cached widths of its cacheable properties. With a list,
// also appends every cacheable property without a slot position, in cache-level order.
WEAVE_API uint16_t get_prefer_slot_size(entity_schema_s& schema, std::vector<entity_property_i*>* unplaced);
// Start of the first gap of `width` bytes among the placed properties (before the first, between
// two, after the last, in that order of preference); 0xFFFF when none fits. Width 0 gives 0.
// Properties of cached width 0 occupy no bytes and never narrow a gap.
WEAVE_API uint16_t pickup_slot_pos(const entity_schema_s& schema, unsigned short slot, unsigned short width);
// The warning's account of a cacheable property of `width` bytes that pickup_slot_pos found no gap
// for: the property, its width, how many bytes of the slot are still free and, when they are
// scattered, the widest gap, e.g. 'node property "f" of type "t" is not cached: it needs 4 bytes,
// and 0 of the 8-byte slot's bytes are free'.
WEAVE_API std::string describe_no_room(const entity_schema_s& schema, bool node, const std::string& name,
                                       unsigned short slot, unsigned short width);
// "int" -> 14, "float" -> 17, and the schema words; 0 for anything else.
WEAVE_API EntityPropertyType parse_type(const std::string& word);

}  // namespace vorn::graph::utils::property

namespace vorn::graph::memdb::v2::utils::property {

// Sorts property pointers into cache-level order.
WEAVE_API void sort_cache_level(std::vector<entity_property_i*>& props);
// Lays every property out from scratch for a slot of `slot` bytes (first fit in cache-level order;
// what does not fit gets 0xFFFF) and sets prefer_size.
WEAVE_API void cal_slot_pos(entity_schema_s& schema, size_t slot);
// The smallest allowed slot width not below a prefer size (the largest allowed one above all of
// them, 0 below 1).
WEAVE_API uint16_t next_node_slot_width(int64_t prefer);
WEAVE_API uint16_t next_edge_slot_width(int64_t prefer);
// The preferred record geometry of a schema: per kind, the next allowed width of the largest prefer
// size among its types (0 without types). A null pointer skips that kind.
WEAVE_API void cal_slot_type(const graph_schema_s& schema, DbEntityStructType* node_width,
                             DbEntityStructType* edge_width);
// Copies the property's cached width of `value` into every record of the type.
WEAVE_API void reset_node_prop(vorn::global::node_table& nodes, unsigned char type, const entity_property_i& prop,
                               const char* value);
// The same for both records of every edge of the type; throws S_INTERNAL_SERVER_ERROR (63) (nothing
// written) when the out-table and the in-table have different row counts.
WEAVE_API void reset_edge_prop(vorn::global::rel_table& out, vorn::global::rel_table& in, unsigned char type,
                               const entity_property_i& prop, const char* value);
// True when the row has more entries than the schema has properties, or names one it lacks.
WEAVE_API bool has_invalid_prop(const entity_schema_s& schema, const std::map<std::string, std::string>& row);
// What makes a type definition one that storage refuses, for the message of a refused creation: the
// first nameless, untyped or repeated property, a default that is no value of its type, a property
// placed outside a slot of slot_width bytes or over another, or an index without a name, of no
// known kind, without properties, naming a property the type lacks, one that cannot be indexed
// (map, array) or one twice, or named twice. Empty when none of these is found.
WEAVE_API std::string describe_type_fault(const entity_schema_s& schema, uint64_t slot_width);

}  // namespace vorn::graph::memdb::v2::utils::property
