// Property-map rules: how the filtered queries (qmt) select edges and end nodes by a type name and
// a property map (property name -> expected value text).
//
// A property map is turned once per call into a rule map (name -> the type's property definition);
// a record is then tested rule by rule, in the map's name order, the first failing rule ending the
// test:
//   - numeric properties (types 11 to 99): the stored value in its 64-bit form against the text read
//     with stoll (base 10) or, for float32/float64, stod; both take the longest valid prefix after
//     leading blanks (12abc and +12 match 12, 0x0c reads as 0). A float64 compares as a double; a
//     float32 as a float: the double read from the text rounded to the nearest float (beyond the
//     float range: the largest float or infinity) against the stored float, so a float32 0.1 equals
//     the text 0.1, and also every text that rounds to the same float. NaN never matches; 0 and -0
//     do. A bool holds 1 or 0 (the text true does not match).
//   - other properties not held in the record: the stored text, byte for byte (no trimming, no case
//     folding).
//   - other properties held in the record (strings): the text is converted to the record's code by
//     the graph (get_*_prop_str_to_i) and compared with the record's value.
// Every check first compares the record's type byte with the schema's type id, so a record of
// another type (or a deleted node) never passes.
//
// A filter (record_filter) is what every query holds per edge or end-node filter: an empty type
// name lets everything through (its property map is neither validated nor used); an empty property
// map tests the type byte alone.
//
// Errors: build_rule_map and record_filter::prepare return S_INVALID_PARAMETER (7) for a name the
// type does not have (and for any name when the type has no properties) and pass a schema lookup's
// status on unchanged. The checks return false on every failure and never throw (std::bad_alloc
// aside): a failed read, a failed conversion or an exception of a reader all give false.
// Thread-safety: a prepared filter is read-only; its checks run on many workers at once.
#pragma once
#include "bedrock/records/visibility.h"
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "bedrock/records/schema.h"
#include "bedrock/records/status.h"

namespace vorn::graph::memdb {
class graph_data_interface2;
}

namespace vorn::graph::memdb::qmt {

using prop_map = std::map<std::string, std::string>;
using rule_map = std::map<std::string, entity_property_i>;

// The rule map of props against the schema (see above). An empty map yields an empty rule map.
WEAVE_API STATUS_ENUM build_rule_map(const entity_schema_s& schema, const prop_map& props, rule_map& rules);

// One rule of a prepared filter: the definition with its name and text, and for a numeric
// property the text read once (a text that gives no number never matches).
struct compiled_rule {
  entity_property_i def;
  std::string name;
  std::string value;
  bool numeric = false;
  bool parsed = false;
  int64_t integer = 0;
  double real = 0;
};

// One edge or node filter of a query.
struct WEAVE_API record_filter {
  bool any = true;            // no type name: every record passes
  entity_schema_s schema;     // the named type
  prop_map props;             // the caller's map (empty: the type byte alone decides)
  rule_map rules;             // props resolved against schema
  std::vector<compiled_rule> compiled;  // the rules in map order, numeric texts read once

  // Reads the node (is_node) or edge type's schema and resolves props; an empty type name leaves
  // the filter open. On failure the filter is left open and the status returned.
  STATUS_ENUM prepare(graph_data_interface2* graph, bool is_node, const std::string& type, const prop_map& props);

  // Whether an edge record (type byte at [0], as its owner's row holds it) passes.
  bool pass_edge(const uint8_t* record, uint32_t owner, graph_data_interface2* graph) const;
  // Whether a node record (type byte at [0]; null for an id the node table does not reach) passes.
  bool pass_node(const uint8_t* record, uint32_t id, graph_data_interface2* graph) const;
};

}  // namespace vorn::graph::memdb::qmt

namespace vorn::graph::memdb::v2::utils::node {
// One rule against one node record: see the header comment. property may be null (type test only).
// Only the form <true> (equality) exists.
template <bool Equal>
WEAVE_API bool check_node_rules(const uint8_t* record, const entity_schema_s& schema, const entity_property_i* property,
                                graph_data_interface2* graph, uint32_t id, const std::string& name,
                                const std::string& value);
}  // namespace vorn::graph::memdb::v2::utils::node

namespace vorn::graph::memdb::v2::utils::edge {
// One rule against one edge record found in the row of owner.
template <bool Equal>
WEAVE_API bool check_edge_rules(const uint8_t* record, const entity_schema_s& schema, const entity_property_i* property,
                                graph_data_interface2* graph, uint32_t owner, const std::string& name,
                                const std::string& value);
}  // namespace vorn::graph::memdb::v2::utils::edge
