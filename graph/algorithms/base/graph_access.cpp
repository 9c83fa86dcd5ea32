#include "graph/algorithms/base/graph_access.h"

#include <bit>
#include <cmath>

#include "bedrock/vorn_exception.h"
#include "bedrock/records/property_type.h"
#include "graph/algorithms/filter/v2/memdb_utils.h"
#include "graph/inmem-db/src/v2/graph_data_interface2.h"
#include "graph/inmem-db/src/v2/store/adjacency_cache.h"

namespace vorn::graph::algorithms {

graph_access::graph_access(memdb::graph_data_interface2* graph) : graph_(graph) {
  if (graph_) tables_ = memdb::v2::read_tables_of(*graph_);
}

const std::vector<std::vector<uint32_t>>* graph_access::adj_table() const { return graph_->get_adj_table(); }

const adj_rows& graph_access::adjacency_rows() const {
  const adj_rows* rows = graph_->get_adj_table();
  if (!rows || rows->size() < graph_->get_node_id_size())
    throw vorn_exception(S_MEMORY_DATA_NOT_LOADED, std::string(status_message(S_MEMORY_DATA_NOT_LOADED)));
  return *rows;
}

size_t graph_access::node_id_size() const { return graph_->get_node_id_size(); }

double graph_access::edge_weight(const uint8_t* record, const entity_property_i& prop, uint32_t owner) const {
  int64_t v = 0;
  if (!edge_value(record, prop, owner, v)) return 0.0;
  const double x = is_float_type(prop.type) ? std::bit_cast<double>(v) : static_cast<double>(v);
  if (!(x >= 0.0) || !std::isfinite(x)) throw vorn_exception(S_INVALID_PARAMETER, "Weight should not be negative!");
  return x;
}

STATUS_ENUM graph_access::node_values(uint32_t id, const std::vector<std::string>& names,
                                      std::vector<std::string>& out) const {
  return graph_->get_node_s(id, names, out);
}

STATUS_ENUM graph_access::node_type_names(std::vector<std::string>& out) const {
  return graph_->get_all_node_type(out);
}
STATUS_ENUM graph_access::edge_type_names(std::vector<std::string>& out) const {
  return graph_->get_all_edge_type(out);
}

std::vector<int>& graph_access::refresh_node_community() const { return *graph_->refresh_node_community(); }

bool graph_access::edge_value(const uint8_t* record, const entity_property_i& prop, uint32_t owner,
                              int64_t& out) const {
  return utils::memdb_utils::try_get_edge_val_i(edge_rec(record), prop, owner, graph_, out);
}

STATUS_ENUM graph_access::node_schema(const std::string& name, entity_schema_s& schema, bool keep_dirty) const {
  return graph_->get_node_schema(name, schema, keep_dirty);
}

STATUS_ENUM graph_access::edge_schema(const std::string& name, entity_schema_s& schema, bool keep_dirty) const {
  return graph_->get_edge_schema(name, schema, keep_dirty);
}

namespace {

template <class Lookup>
STATUS_ENUM resolve(const std::set<std::string>& names, type_filter& out, Lookup lookup) {
  type_filter f;
  f.any = names.empty();
  for (const std::string& name : names) {
    entity_schema_s schema;
    if (lookup(name, schema) != S_OK) return S_INVALID_PARAMETER;
    f.types.add(schema.type_i);
  }
  out = f;
  return S_OK;
}

}  // namespace

STATUS_ENUM graph_access::node_filter(const std::set<std::string>& names, type_filter& out) const {
  return resolve(names, out, [this](const std::string& n, entity_schema_s& s) { return node_schema(n, s, true); });
}

STATUS_ENUM graph_access::edge_filter(const std::set<std::string>& names, type_filter& out) const {
  return resolve(names, out, [this](const std::string& n, entity_schema_s& s) { return edge_schema(n, s, true); });
}

}  // namespace vorn::graph::algorithms
