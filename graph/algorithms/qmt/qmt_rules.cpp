// Property-map rules of the filtered queries (see qmt_rules.h).
#include "graph/algorithms/qmt/qmt_rules.h"

#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <new>
#include <stdexcept>

#include "bedrock/records/property_type.h"
#include "graph/algorithms/filter/v2/memdb_utils.h"
#include "graph/inmem-db/src/v2/graph_data_interface2.h"

namespace vorn::graph::memdb::qmt_detail {
namespace {

namespace mu = vorn::graph::utils::memdb_utils;
using vorn::global::node_i_ref;
using vorn::global::rel_entity_ref;

// How one entity kind is read: its record type, the 64-bit reader, the text reader and the
// graph's text-to-code conversion.
struct node_kind {
  static int64_t value_i(const uint8_t* rec, const entity_property_i& p, uint32_t id, graph_data_interface2* g) {
    return mu::get_node_val_i(*reinterpret_cast<const node_i_ref*>(rec), p, id, g);
  }
  static STATUS_ENUM value_str(std::string& out, const uint8_t* rec, const entity_property_i& p, uint32_t id,
                               graph_data_interface2* g) {
    return mu::get_node_val_str(out, *reinterpret_cast<const node_i_ref*>(rec), p, id, g);
  }
  static STATUS_ENUM to_code(graph_data_interface2* g, const std::string& type, const std::string& name,
                             const std::string& text, long long& out) {
    return g->get_node_prop_str_to_i(type, name, text, out);
  }
};

struct edge_kind {
  static int64_t value_i(const uint8_t* rec, const entity_property_i& p, uint32_t owner, graph_data_interface2* g) {
    return mu::get_edge_val_i(*reinterpret_cast<const rel_entity_ref*>(rec), p, owner, g);
  }
  static STATUS_ENUM value_str(std::string& out, const uint8_t* rec, const entity_property_i& p, uint32_t owner,
                               graph_data_interface2* g) {
    return mu::get_edge_val_str(out, *reinterpret_cast<const rel_entity_ref*>(rec), p, owner, g);
  }
  static STATUS_ENUM to_code(graph_data_interface2* g, const std::string& type, const std::string& name,
                             const std::string& text, long long& out) {
    return g->get_edge_prop_str_to_i(type, name, text, out);
  }
};

// The float a double rounds to, as the IEEE conversion gives it: beyond the float range, the
// largest float or infinity, without the out-of-range conversion the language leaves undefined.
inline float nearest_float(double d) {
  constexpr double kMax = std::numeric_limits<float>::max();
  if (!(std::fabs(d) > kMax) || std::isinf(d)) return static_cast<float>(d);  // in range, NaN or infinite
  const double past = kMax + std::ldexp(1.0, 103);  // half a float step above the largest float
  const float big = std::fabs(d) < past ? std::numeric_limits<float>::max() : std::numeric_limits<float>::infinity();
  return d < 0 ? -big : big;
}

// The numeric comparison of one rule: stored 64-bit form against the value read from the text. A
// float32 compares as float: the text rounded to the nearest float against the stored float (the
// stored value comes widened, so narrowing it back is exact), so the text 0.1 finds a stored 0.1.
inline bool numeric_equal(int32_t type, int64_t stored, int64_t integer, double real) {
  if (type == Float32 || type == Float64) {
    double d;
    std::memcpy(&d, &stored, sizeof d);
    if (type == Float32) return nearest_float(real) == static_cast<float>(d);
    return real == d;
  }
  return integer == stored;
}

// Reads a numeric rule's text: stoll base 10, or stod for floats; false when it gives no number.
inline bool parse_numeric(int32_t type, const std::string& text, int64_t& integer, double& real) {
  try {
    if (type == Float32 || type == Float64)
      real = std::stod(text);
    else
      integer = static_cast<int64_t>(std::stoll(text, nullptr, 10));
    return true;
  } catch (const std::logic_error&) {  // no number at the start, or out of range
    return false;
  }
}

}  // namespace
}  // namespace vorn::graph::memdb::qmt_detail

namespace vorn::graph::memdb::qmt {

namespace mu = vorn::graph::utils::memdb_utils;

STATUS_ENUM build_rule_map(const entity_schema_s& schema, const prop_map& props, rule_map& rules) {
  for (const auto& [name, value] : props) {
    if (schema.props.empty()) return S_INVALID_PARAMETER;
    const entity_property_i* found = nullptr;
    for (const entity_property_i& p : schema.props)
      if (p.name == name) {
        found = &p;
        break;
      }
    if (!found) return S_INVALID_PARAMETER;
    rules.insert_or_assign(name, *found);
  }
  return S_OK;
}

STATUS_ENUM record_filter::prepare(graph_data_interface2* graph, bool is_node, const std::string& type,
                                   const prop_map& p) {
  any = true;
  schema = entity_schema_s{};
  props.clear();
  rules.clear();
  compiled.clear();
  if (type.empty()) return S_OK;
  entity_schema_s s;
  if (STATUS_ENUM st = mu::find_type_schema(graph, is_node, type, s)) return st;
  rule_map r;
  if (STATUS_ENUM st = build_rule_map(s, p, r)) return st;
  schema = std::move(s);
  props = p;
  rules = std::move(r);
  for (const auto& [name, value] : props) {
    compiled_rule c{rules.at(name), name, value};
    const int32_t t = c.def.type;
    c.numeric = t >= Bool && t <= 99;
    if (c.numeric) c.parsed = qmt_detail::parse_numeric(t, value, c.integer, c.real);
    compiled.push_back(std::move(c));
  }
  any = false;
  return S_OK;
}

namespace {

// A prepared rule against one record: numeric rules compare with the text read once; the others
// go through the record checks.
template <class Kind, class Check>
bool pass_compiled(const std::vector<compiled_rule>& rules, const entity_schema_s& schema, const uint8_t* record,
                   uint32_t id, graph_data_interface2* graph, Check&& check) {
  if (!record || record[0] != schema.type_i) return false;
  for (const compiled_rule& r : rules) {
    if (r.numeric) {
      if (!r.parsed) return false;
      if (!qmt_detail::numeric_equal(r.def.type, Kind::value_i(record, r.def, id, graph), r.integer, r.real))
        return false;
    } else if (!check(record, schema, &r.def, graph, id, r.name, r.value)) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool record_filter::pass_edge(const uint8_t* record, uint32_t owner, graph_data_interface2* graph) const {
  if (any) return true;
  if (props.empty()) return record[0] == schema.type_i;
  return pass_compiled<qmt_detail::edge_kind>(compiled, schema, record, owner, graph,
                                              v2::utils::edge::check_edge_rules<true>);
}

bool record_filter::pass_node(const uint8_t* record, uint32_t id, graph_data_interface2* graph) const {
  if (any) return true;
  if (!record) return false;
  if (props.empty()) return record[0] == schema.type_i;
  return pass_compiled<qmt_detail::node_kind>(compiled, schema, record, id, graph,
                                              v2::utils::node::check_node_rules<true>);
}

}  // namespace vorn::graph::memdb::qmt

namespace vorn::graph::memdb::v2::utils {

namespace {

using qmt_detail::edge_kind;
using qmt_detail::node_kind;

template <class Kind>
bool check_rule(const uint8_t* record, const entity_schema_s& schema, const entity_property_i* property,
                graph_data_interface2* graph, uint32_t id, const std::string& name, const std::string& value) {
  if (!record || record[0] != schema.type_i) return false;
  if (!property) return true;
  try {
    const int32_t t = property->type;
    if (t >= Bool && t <= 99) {
      const int64_t stored = Kind::value_i(record, *property, id, graph);
      int64_t integer = 0;
      double real = 0;
      return qmt_detail::parse_numeric(t, value, integer, real) && qmt_detail::numeric_equal(t, stored, integer, real);
    }
    if (property->slot_pos == NO_SLOT_POS) {
      std::string text;
      if (Kind::value_str(text, record, *property, id, graph) != S_OK) return false;
      return text == value;
    }
    if (!graph) return false;
    long long code = 0;
    if (Kind::to_code(graph, schema.type, name, value, code) != S_OK) return false;
    return Kind::value_i(record, *property, id, graph) == code;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (...) {
    // A text that is not a number, a number out of range, or a reader that threw: no match.
    return false;
  }
}

}  // namespace

namespace node {
template <bool Equal>
bool check_node_rules(const uint8_t* record, const entity_schema_s& schema, const entity_property_i* property,
                      graph_data_interface2* graph, uint32_t id, const std::string& name, const std::string& value) {
  static_assert(Equal, "only the equality form exists");
  return check_rule<node_kind>(record, schema, property, graph, id, name, value);
}
template WEAVE_API bool check_node_rules<true>(const uint8_t*, const entity_schema_s&, const entity_property_i*,
                                               graph_data_interface2*, uint32_t, const std::string&,
                                               const std::string&);
}  // namespace node

namespace edge {
template <bool Equal>
bool check_edge_rules(const uint8_t* record, const entity_schema_s& schema, const entity_property_i* property,
                      graph_data_interface2* graph, uint32_t owner, const std::string& name, const std::string& value) {
  static_assert(Equal, "only the equality form exists");
  return check_rule<edge_kind>(record, schema, property, graph, owner, name, value);
}
template WEAVE_API bool check_edge_rules<true>(const uint8_t*, const entity_schema_s&, const entity_property_i*,
                                               graph_data_interface2*, uint32_t, const std::string&,
                                               const std::string&);
}  // namespace edge

}  // namespace vorn::graph::memdb::v2::utils
