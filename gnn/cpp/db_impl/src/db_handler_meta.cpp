// Graph metadata: counts, types and their properties, node ids of a type, a node's type, property
// positions and value types, and node lookups through an index.
#include <algorithm>
#include <limits>
#include <stdexcept>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>

#include "bedrock/string_util.h"
#include "bedrock/vorn_exception.h"
#include "gnn/cpp/db_impl/src/db_handler.h"
#include "gnn/cpp/db_impl/src/handler_internal.h"
#include "gnn/cpp/db_impl/src/id_map_caches.h"
#include "graph/inmem-db/src/v2/graph_data_interface2.h"

namespace vorn::gnn::db_impl {

using namespace vorn::graph;
using detail::check_status;
using detail::throw_status;

namespace {

uint32_t narrow_count(size_t n) {
  return static_cast<uint32_t>(std::min<size_t>(n, std::numeric_limits<uint32_t>::max()));
}

void append_type_props(const std::vector<entity_schema_s>& types, db_handler::type_props& out) {
  for (const auto& t : types) {
    std::vector<std::pair<int, std::string>> props;
    props.reserve(t.props.size());
    for (const auto& p : t.props) props.emplace_back(static_cast<int>(p.type), p.name);
    out.emplace(t.type, std::move(props));  // a name already present keeps its entry
  }
}

// The first entry of that name in the type's property list (dirty ones included), or null.
const entity_property_i* prop_entry(memdb::graph_data_interface2& g, bool node, const std::string& type,
                                    const std::string& name, entity_schema_s& schema) {
  // A type the graph lacks leaves the schema empty: no entry matches.
  if ((node ? g.get_node_schema(type, schema, true) : g.get_edge_schema(type, schema, true)) != S_OK) return nullptr;
  return schema.find_prop(name);
}

}  // namespace

uint32_t db_handler::get_node_size(const std::string& node_type) {
  const graph_ptr g = require_graph();
  size_t n = 0;
  if (g->get_node_size(node_type, n) != S_OK) return 0;  // a type the graph lacks counts 0
  return narrow_count(n);
}

uint32_t db_handler::get_all_edge_size() {
  const graph_ptr g = require_graph();
  size_t n = 0;
  check_status(g->get_all_edge_size(n));
  return narrow_count(n);
}

uint32_t db_handler::get_edge_size(const std::string& edge_type) {
  const graph_ptr g = require_graph();
  size_t n = 0;
  if (g->get_edge_size(edge_type, n) != S_OK) return 0;
  return narrow_count(n);
}

uint32_t db_handler::get_node_prop_num(const std::string& node_type) {
  const graph_ptr g = require_graph();
  entity_schema_s schema;
  if (g->get_node_schema(node_type, schema, true) != S_OK) return 0;
  return narrow_count(schema.props.size());
}

void db_handler::get_node_id_batch(const std::string& node_type, uint32_t start_id, uint32_t number,
                                   std::vector<uint32_t>& ids) {
  const graph_ptr g = require_graph();
  detail::require_type(detail::read_schema(*g).node_schema, node_type, "node type");
  // A window that starts past the node table, or is empty, holds no ids: the list stays as passed.
  if (start_id >= g->get_node_id_size() || number == 0) return;
  check_status(g->get_node_i(node_type, ids, start_id, number));
}

void db_handler::get_inout_degree(int32_t dir, uint64_t top_k, std::vector<uint64_t>& degrees) {
  const graph_ptr g = require_graph();
  // An empty graph (the window starts past the table) has no degrees.
  if (g->get_node_degree_batch(0, top_k, static_cast<SearchDirectionType>(dir), degrees) != S_OK) degrees.clear();
}

void db_handler::get_node_typeid_string_map(std::map<uint8_t, std::string>& out) {
  if (&out != &node_type_names) out = node_type_names;
}

void db_handler::get_node_type_list(std::vector<std::string>& names) {
  const graph_ptr g = require_graph();
  for (const auto& t : detail::read_schema(*g).node_schema) names.push_back(t.type);
}

void db_handler::get_edge_type_list(std::vector<std::string>& names) {
  const graph_ptr g = require_graph();
  for (const auto& t : detail::read_schema(*g).edge_schema) names.push_back(t.type);
}

void db_handler::get_all_node_type_and_props(type_props& out) {
  const graph_ptr g = require_graph();
  append_type_props(detail::read_schema(*g).node_schema, out);
}

void db_handler::get_all_edge_type_and_props(type_props& out) {
  const graph_ptr g = require_graph();
  append_type_props(detail::read_schema(*g).edge_schema, out);
}

void db_handler::get_node_type(uint32_t node_id, std::string& name) {
  const graph_ptr g = require_graph();
  const graph_schema_s schema = detail::read_schema(*g);
  const size_t records = g->get_node_id_size();
  if (node_id >= records)
    throw std::out_of_range(string_util::str_format("node id %u is beyond the node table (%zu ids)",
                                                    static_cast<unsigned>(node_id), records));
  const uint8_t t = g->get_node_type_i(node_id);
  for (const auto& ts : schema.node_schema)
    if (ts.type_i == t && t < EMPTY_TYPE) {
      name = ts.type;
      return;
    }
  throw std::out_of_range(
      string_util::str_format("node id %u holds no node (deleted or never used)", static_cast<unsigned>(node_id)));
}

void db_handler::get_all_node_id(const std::string& node_type, std::vector<uint32_t>& ids) {
  const graph_ptr g = require_graph();
  const entity_schema_s t = detail::require_type(detail::read_schema(*g).node_schema, node_type, "node type");
  ids = type_node_ids(*g, t.type_i);
}

int32_t db_handler::get_node_prop_index_from_name(const std::string& p_entity_type, const std::string& p_prop_name) {
  const graph_ptr g = require_graph();
  entity_schema_s schema;
  const entity_property_i* p = prop_entry(*g, true, p_entity_type, p_prop_name, schema);
  // The entry's place in the type's list as storage keeps it (dirty entries included).
  return p ? static_cast<int32_t>(p - schema.props.data()) : -1;
}

int32_t db_handler::get_node_prop_type_from_name(const std::string& p_entity_type, const std::string& p_prop_name) {
  const graph_ptr g = require_graph();
  entity_schema_s schema;
  const entity_property_i* p = prop_entry(*g, true, p_entity_type, p_prop_name, schema);
  return p ? static_cast<int32_t>(p->type) : -1;
}

int32_t db_handler::get_edge_prop_type_from_name(const std::string& p_entity_type, const std::string& p_prop_name) {
  const graph_ptr g = require_graph();
  entity_schema_s schema;
  const entity_property_i* p = prop_entry(*g, false, p_entity_type, p_prop_name, schema);
  return p ? static_cast<int32_t>(p->type) : -1;
}

void db_handler::get_node_id_by_outter_index(const std::string& p_node_type, const std::string& p_prop_name,
                                             const std::vector<uint32_t>& prop_value, std::vector<uint32_t>& out) {
  const graph_ptr g = require_graph();
  const graph_schema_s schema = detail::read_schema(*g);
  const entity_schema_s& type = detail::require_type(schema.node_schema, p_node_type, "node type");
  const std::shared_ptr<const node_id_map_cache> nodes = node_cache;
  std::vector<uint32_t> found(prop_value.size(), NO_POSITION);
  // Per position: 0, the status of a lookup the index refused (a property without an index), or -1
  // for a node the node cache lacks (found[i] then holds its id). The first one by position is
  // reported, whatever the scheduling.
  std::vector<int32_t> fault(prop_value.size(), 0);
  tbb::parallel_for(tbb::blocked_range<size_t>(0, prop_value.size()), [&](const tbb::blocked_range<size_t>& r) {
    std::vector<uint32_t> ids;
    for (size_t i = r.begin(); i < r.end(); ++i) {
      ids.clear();
      const STATUS_ENUM s =
          g->get_node_id_by_index(p_node_type, p_prop_name, std::to_string(prop_value[i]), ids, false);
      if (s != S_OK) {
        fault[i] = s;
      } else if (!ids.empty()) {  // else no node carries the value: NO_POSITION stays
        const uint32_t id = ids.front();
        if (!nodes) {
          found[i] = id;
        } else if (id < nodes->position.size() && nodes->position[id] != NO_POSITION) {
          found[i] = nodes->position[id];
        } else {
          fault[i] = -1;
          found[i] = id;
        }
      }
    }
  });
  for (size_t i = 0; i < fault.size(); ++i) {
    if (fault[i] > 0) {
      const auto s = static_cast<STATUS_ENUM>(fault[i]);
      const std::string what = "node type \"" + p_node_type + "\"";
      if (type.find_prop(p_prop_name) == nullptr)
        throw vorn_exception(s, what + " has no property \"" + p_prop_name + "\"");
      if (s == S_NEED_UNIQUE_INDEX)
        throw vorn_exception(s, what + ": property \"" + p_prop_name +
                                    "\" has no unique index, which a lookup by value needs");
      throw vorn_exception(s, what + ", property \"" + p_prop_name + "\": the lookup of value " +
                                  std::to_string(prop_value[i]) + " was refused");
    }
    if (fault[i] < 0) throw std::out_of_range(node_miss_text(found[i]));
  }
  out.swap(found);
}

}  // namespace vorn::gnn::db_impl
