// Writes through the handler: property values of listed nodes or of every edge of a type (each
// followed by a snapshot with the graph's stored version + 1, so the values survive a reload), and
// property additions and removals.
//
// Every write needs the catalogue (the snapshot version is the catalogue's) and the graph's name: a
// handler holding a graph the host handed in has neither and is refused with S_UNINITIALIZED (71)
// before anything is written. A refused write takes no snapshot. A value list of another length than
// the nodes listed (or the edges of the type) raises vorn_exception 7 naming both counts; a type or
// property the graph lacks (or, for an addition, a property the type has) raises the graph's status
// as vorn_exception naming it (refuse_names).
#include "bedrock/vorn_exception.h"
#include "gnn/cpp/db_impl/src/db_handler.h"
#include "gnn/cpp/db_impl/src/handler_internal.h"
#include "graph/inmem-db/src/v2/graph_data_interface2.h"

namespace vorn::gnn::db_impl {

using namespace vorn::graph;
using detail::check_status;
using detail::throw_status;

template <class T>
void db_handler::update_node_values(const std::string& type, const std::string& name,
                                    const std::vector<uint32_t>& ids, std::vector<T>& values) {
  const graph_ptr g = require_writable_graph();
  if (ids.size() != values.size())
    throw vorn_exception(S_INVALID_PARAMETER, std::to_string(values.size()) + " values for " +
                                                  std::to_string(ids.size()) + " nodes of type \"" + type +
                                                  "\" (property \"" + name + "\"): one value per node");
  if (const STATUS_ENUM s = g->update_node_property(type, name, ids, values))
    detail::refuse_names(s, detail::read_schema(*g).node_schema, "node type", type, name);
  snapshot_next_version(*g, graph_name);
}

template <class T>
void db_handler::update_edge_values(const std::string& type, const std::string& name, std::vector<T>& values) {
  const graph_ptr g = require_writable_graph();
  detail::require_type(detail::read_schema(*g).edge_schema, type, "edge type");
  if (size_t edges = 0; g->get_edge_size(type, edges) == S_OK && edges != values.size())
    throw vorn_exception(S_INVALID_PARAMETER, std::to_string(values.size()) + " values for " + std::to_string(edges) +
                                                  " edges of type \"" + type + "\" (property \"" + name +
                                                  "\"): one value per edge");
  // Value i goes to edge i of the type's whole-type order (the order of the edge cache's slice of
  // the type and of the type's feature rows).
  if (const STATUS_ENUM s = g->update_edge_property(type, name, values))
    detail::refuse_names(s, detail::read_schema(*g).edge_schema, "edge type", type, name);
  snapshot_next_version(*g, graph_name);
}

void db_handler::update_node_string_property(const std::string& node_type, const std::string& name,
                                             const std::vector<uint32_t>& ids, std::vector<std::string>& values) {
  update_node_values(node_type, name, ids, values);
}
void db_handler::update_node_int_property(const std::string& node_type, const std::string& name,
                                          const std::vector<uint32_t>& ids, std::vector<int>& values) {
  update_node_values(node_type, name, ids, values);
}
void db_handler::update_node_float_property(const std::string& node_type, const std::string& name,
                                            const std::vector<uint32_t>& ids, std::vector<float>& values) {
  update_node_values(node_type, name, ids, values);
}
void db_handler::update_node_double_property(const std::string& node_type, const std::string& name,
                                             const std::vector<uint32_t>& ids, std::vector<double>& values) {
  update_node_values(node_type, name, ids, values);
}
void db_handler::update_node_bool_property(const std::string& node_type, const std::string& name,
                                           const std::vector<uint32_t>& ids, std::vector<bool>& values) {
  update_node_values(node_type, name, ids, values);
}

void db_handler::update_edge_string_property(const std::string& edge_type, const std::string& name,
                                             std::vector<std::string>& values) {
  update_edge_values(edge_type, name, values);
}
void db_handler::update_edge_int_property(const std::string& edge_type, const std::string& name,
                                          std::vector<int>& values) {
  update_edge_values(edge_type, name, values);
}
void db_handler::update_edge_float_property(const std::string& edge_type, const std::string& name,
                                            std::vector<float>& values) {
  update_edge_values(edge_type, name, values);
}
void db_handler::update_edge_double_property(const std::string& edge_type, const std::string& name,
                                             std::vector<double>& values) {
  update_edge_values(edge_type, name, values);
}
void db_handler::update_edge_bool_property(const std::string& edge_type, const std::string& name,
                                           std::vector<bool>& values) {
  update_edge_values(edge_type, name, values);
}

void db_handler::add_node_property(const std::string& node_type, const std::string& name, int32_t prop_type,
                                   int32_t cache_level, const std::string& default_value) {
  const graph_ptr g = require_writable_graph();
  const std::string word = utils::property::get_type_str(static_cast<EntityPropertyType>(prop_type));
  if (const STATUS_ENUM s = g->add_node_property(node_type, name, word, default_value, cache_level)) {
    if (s == S_INVALID_TYPE)
      throw vorn_exception(s, "property \"" + name + "\" of node type \"" + node_type + "\": prop_type " +
                                  std::to_string(prop_type) + " (" + word +
                                  ") is no type a property can be added with");
    const graph_schema_s schema = detail::read_schema(*g);
    if (s == S_INVALID_PARAMETER && detail::find_type(schema.node_schema, node_type) != nullptr)
      if (const std::string why = detail::added_property_fault("node type", node_type, name, prop_type, default_value);
          !why.empty())
        throw vorn_exception(s, why);
    detail::refuse_names(s, schema.node_schema, "node type", node_type, name, true);
  }
}

void db_handler::remove_node_property(const std::string& node_type, const std::string& name) {
  const graph_ptr g = require_writable_graph();
  if (const STATUS_ENUM s = g->remove_node_property(node_type, name))
    detail::refuse_names(s, detail::read_schema(*g).node_schema, "node type", node_type, name);
}

void db_handler::add_edge_property(const std::string& edge_type, const std::string& name, int32_t prop_type,
                                   int32_t cache_level, const std::string& default_value) {
  const graph_ptr g = require_writable_graph();
  graph_schema_s schema = detail::read_schema(*g);
  entity_schema_s* t = nullptr;
  for (auto& e : schema.edge_schema)
    if (e.type == edge_type) {
      t = &e;
      break;
    }
  if (t == nullptr) detail::refuse_names(S_INVALID_PARAMETER, schema.edge_schema, "edge type", edge_type, name, true);
  // A property the type has already changes nothing (the projection and the snapshot still run);
  // a value type no property has, an empty name or a default that is not a value of the type is
  // refused (0 keeps the default type, as in a projection).
  if (t->find_prop(name) == nullptr) {
    if (prop_type != 0 && !is_known_property_type(prop_type))
      throw vorn_exception(S_INVALID_PARAMETER, "property \"" + name + "\" of edge type \"" + edge_type +
                                                    "\": prop_type " + std::to_string(prop_type) +
                                                    " is no property value type");
    if (!t->add_props_for_project(name, prop_type, cache_level, default_value))
      throw vorn_exception(S_INVALID_PARAMETER,
                           name.empty() ? "edge type \"" + edge_type + "\": an empty property name"
                                        : detail::added_property_fault("edge type", edge_type, name, prop_type,
                                                                       default_value));
  }
  check_status(g->project_to(schema));
  snapshot_next_version(*g, graph_name);
}

void db_handler::remove_edge_property(const std::string& edge_type, const std::string& name) {
  const graph_ptr g = require_writable_graph();
  if (const STATUS_ENUM s = g->remove_edge_property(edge_type, name))
    detail::refuse_names(s, detail::read_schema(*g).edge_schema, "edge type", edge_type, name);
}

}  // namespace vorn::gnn::db_impl
