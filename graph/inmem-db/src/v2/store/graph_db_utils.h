// Lookups of nodes and edges that the graph's public reads delegate to: one node's values and key,
// ids through a storage index (exact key, bounds, or a regular expression over the keys), ids whose
// property equals or matches a text (parallel scan of the tables, one storage read per candidate),
// ids whose properties hold every value of a map (index, cached-text or scan path), and the tables
// that turn a type id into its name.
//
// Conventions: every function returns a status (0 success) and never lets a standard exception out:
// a value row shorter than the schema reads the property's default text, text that holds no number
// compares unequal. Caller patterns go through bounded_regex (7 for a bad one). Output lists are
// appended to on the cursor paths and replaced on the scan paths, and left as they were on a
// failure before the walk starts.
//
// Thread-safety: stateless; each call reads the tables without a lock and calls storage from many
// workers, so no writer may run on the graph meanwhile.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "bedrock/storage/storage_interface2.h"
#include "bedrock/records/ids.h"
#include "bedrock/records/schema.h"
#include "bedrock/records/status.h"
#include "graph/inmem-db/src/v2/records/rel_records.h"

namespace vorn::graph::memdb::v2::utils {

using prop_row = std::map<std::string, std::string>;

// The property's text in a value row as storage returns it (rows are indexed by the property's
// storage position); its default text when the row is too short.
const std::string& value_or_default(const std::vector<std::string>& row, const entity_property_i& p);

// Fills props (entries set, others kept) from a value row: every valid property of the schema.
void fill_prop_row(const entity_schema_s& schema, const std::vector<std::string>& row, prop_row& props);

// Name of the first property of the first unique index that names one; null when there is none.
const std::string* first_unique_key(const entity_schema_s& schema);

// Expected values of a map search, in ascending value-row position: the text, whether it compares
// as a floating-point number (float32, float64; within 1e-6) or byte for byte, and the default
// text that a row too short for the position reads. Built once per call; matches() only reads.
struct expected_values {
  struct entry {
    size_t pos;
    std::string text;
    bool numeric;
    const entity_property_i* prop;
  };
  std::vector<entry> entries;

  // S_INVALID_PARAMETER (7) for an empty map or a name that is not a property of the schema
  // (nothing is looked up).
  STATUS_ENUM build(const entity_schema_s& schema, const prop_row& props);
  // Drops the entry of a property that a cursor already answers for.
  void drop(const entity_property_i& p);
  bool empty() const { return entries.empty(); }
  // Whether a value row holds every expected value; log_numbers writes one notice per numeric
  // comparison (the stored and the expected number).
  bool matches(const std::vector<std::string>& row, bool log_numbers) const;
};

namespace node {

// The node's type name and one entry per valid property.
STATUS_ENUM get_node_s(uint8_t type_i, uint32_t id, storage::storage_interface2& st, std::string& type,
                       prop_row& props);
// The node's type name and its unique key (name and value of the first unique index's first
// property); S_NOT_FOUND (3) when the type has no unique index.
STATUS_ENUM get_node_index(uint8_t type_i, uint32_t id, storage::storage_interface2& st, std::string& type,
                           prop_row& key);
// Appends, in cursor order, the ids of the index on (type, property): value given and regex off:
// keys equal to the value; regex on: keys that fully match the value as a pattern (7 without a value
// or for a bad pattern); otherwise keys within the optional bounds.
STATUS_ENUM get_node_id_by_index(storage::storage_interface2& st, const std::string& type,
                                 const std::string& property, const std::string* value, const std::string* low,
                                 bool low_inclusive, const std::string* high, bool high_inclusive,
                                 std::vector<uint32_t>& ids, bool regex);
// Replaces ids with the nodes of the type whose value text of the property equals the value (or
// fully matches it as a pattern). 7 for an unknown property or a bad pattern;
// S_INTERNAL_SERVER_ERROR (63) when a candidate's values cannot be read (ids untouched).
STATUS_ENUM get_node_id_by_prop(storage::storage_interface2& st, const vorn::global::node_table& nodes,
                                const std::string& type, const std::string& property, const std::string& value,
                                std::vector<uint32_t>& ids, bool regex);
// The nodes of the schema's type whose properties hold every value of the map (float properties
// within 1e-6, others byte for byte). S_INVALID_PARAMETER (7) for an empty map or an unknown name; S_NOT_FOUND (3) when
// the chosen cursor cannot be had; S_INTERNAL_SERVER_ERROR (63) when a candidate's values cannot be
// read.
STATUS_ENUM get_node_id_by_prop(storage::storage_interface2& st, const vorn::global::node_table& nodes,
                                const entity_schema_s& schema, const prop_row& props, std::vector<uint32_t>& ids);
// Entry i = name of the node type whose id is i (entries without a type as they were).
STATUS_ENUM get_perfect_all_node_type(storage::storage_interface2& st, std::vector<std::string>& names);

}  // namespace node

namespace edge {

STATUS_ENUM get_edge_id_by_index(storage::storage_interface2& st, const std::string& type,
                                 const std::string& property, const std::string* value, const std::string* low,
                                 bool low_inclusive, const std::string* high, bool high_inclusive,
                                 std::vector<edge_id_basic>& ids, bool regex);
STATUS_ENUM get_edge_id_by_prop(storage::storage_interface2& st, vorn::global::rel_table& out_table,
                                const std::string& type, const std::string& property, const std::string& value,
                                std::vector<edge_id_basic>& ids, bool regex);
STATUS_ENUM get_edge_id_by_prop(storage::storage_interface2& st, vorn::global::rel_table& out_table,
                                const entity_schema_s& schema, const prop_row& props,
                                std::vector<edge_id_basic>& ids);
STATUS_ENUM get_perfect_all_edge_type(storage::storage_interface2& st, std::vector<std::string>& names);

}  // namespace edge

}  // namespace vorn::graph::memdb::v2::utils
