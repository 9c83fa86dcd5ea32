// (being written)
#include "graph/inmem-db/src/v2/graph_db.h"

namespace vorn::graph::memdb::v2 {

STATUS_ENUM graph_db::get_graph_schema(graph_schema_s& schema, bool keep_dirty) {
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::update_graph_infos(const graph_info_s& info, bool no_check) {
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::get_all_node_type(std::vector<std::string>& names) {
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::get_all_edge_type(std::vector<std::string>& names) {
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::create_node_type(entity_schema_s& schema, graph_schema_s* restructure, bool no_check, bool place_props) {
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::create_edge_type(entity_schema_s& schema, graph_schema_s* restructure, bool no_check, bool place_props) {
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::drop_node_type(const std::string& type) {
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::drop_edge_type(const std::string& type) {
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::create_node_index(const std::string& type, const index& idx) {
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::create_edge_index(const std::string& type, const index& idx) {
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::drop_node_index(const std::string& type, const std::string& index_name) {
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::drop_edge_index(const std::string& type, const std::string& index_name) {
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::add_node_property(const std::string& type, const std::string& name, const std::string& type_word, const std::string& default_value, int cache_level) {
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::add_node_property(const std::string& type, const std::string& name, const std::string& type_word, const std::string& default_value, entity_property_i& created, int cache_level) {
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::remove_node_property(const std::string& type, const std::string& name) {
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::update_node_property(const std::string& type, const std::string& name, const entity_property_i& prop) {
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::add_edge_property(const std::string& type, const std::string& name, const std::string& type_word, const std::string& default_value, int cache_level) {
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::add_edge_property(const std::string& type, const std::string& name, const std::string& type_word, const std::string& default_value, entity_property_i& created, int cache_level) {
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::remove_edge_property(const std::string& type, const std::string& name) {
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::update_edge_property(const std::string& type, const std::string& name, const entity_property_i& prop) {
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::get_node_schema(const std::string& type, entity_schema_s& schema, bool keep_dirty) {
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::get_edge_schema(const std::string& type, entity_schema_s& schema, bool keep_dirty) {
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::get_node_schema(unsigned char type_i, entity_schema_s& schema, bool keep_dirty) {
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::get_edge_schema(unsigned char type_i, entity_schema_s& schema, bool keep_dirty) {
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::fill_property_default(bool, const entity_schema_s&, const entity_property_i&) {
  return S_UNSUPPORTED;
}

}  // namespace vorn::graph::memdb::v2
