// Edge reads: counts, values, references, existence, lookups.
// Operations not yet built here answer 4 "Unsupported." and change nothing.
#include "graph/inmem-db/src/v2/graph_db.h"

namespace vorn::graph::memdb::v2 {

STATUS_ENUM graph_db::get_all_edge_size(size_t& n) {
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::get_edge_size(const std::string& type, size_t& n) {
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::get_edge_s(const edge_entity& edge, edge_id_basic& id, prop_row& props, std::string& start_type, prop_row& start_props, std::string& end_type, prop_row& end_props) {
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::get_edge_s(edge_id_basic& id, const std::string& type, prop_row& props, std::string& start_type, prop_row& start_props, std::string& end_type, prop_row& end_props) {
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::get_edge_s(uint8_t type, edge_id_basic& id, std::vector<std::string>& values) {
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::get_edge_s(uint8_t type, edge_id_basic& id, const std::vector<std::string>& names, std::vector<std::string>& values) {
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::get_edge_s(uint8_t type, edge_id_basic& id, prop_row& props, std::string& type_name) {
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::get_edges(const std::vector<edge_id_str_type>& edges, std::vector<edge_entity>& out, std::vector<edge_id_str_type>& found) {
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::get_edge_i(uint32_t start, uint32_t end, std::vector<int>& rel_ids, std::vector<std::string>& types) {
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::get_edge_i(uint32_t start, uint32_t end, uint8_t type, std::vector<int>& rel_ids) {
  return S_UNSUPPORTED;
}

bool graph_db::edge_is_exist(edge_id& edge) {
  if (edge.type >= EMPTY_TYPE || edge.start_id >= rel_manager.rel_table.size()) return false;
  auto row = rel_manager.rel_table.row(edge.start_id);
  for (size_t k = 0; k < row.size(); ++k) {
    const auto& r = row[k];
    if (r.other_id() == edge.end_id && r.type_i == edge.type && r.rel_id() == edge.rel_id) return true;
  }
  return false;
}

STATUS_ENUM graph_db::get_edge_id_batch(const std::string& type, const std::string& property, const std::vector<std::string>& values, std::vector<edge_id_basic>& ids) {
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::get_all_edge_id(std::vector<edge_id>& ids) {
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::get_edge_id_by_index(const std::string& type, const std::string& property, const std::string& value, std::vector<edge_id_basic>& ids, bool regex) {
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::get_edge_id_by_index(const std::string& type, const std::string& property, const std::string* low, bool low_inclusive, const std::string* high, bool high_inclusive, std::vector<edge_id_basic>& ids, bool regex) {
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::get_edge_id_by_index(std::unique_ptr<storage::index_iterator<false>>& cursor, const std::string& type, const std::string& property, const std::string* low, bool low_inclusive, const std::string* high, bool high_inclusive) {
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::get_edge_id_by_index(const std::string& type, const prop_row& key, edge_id_basic& id) {
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::get_edge_id_by_prop(const std::string& type, const std::string& property, const std::string& value, std::vector<edge_id_basic>& ids, bool regex) {
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::get_edge_id_by_prop(const entity_schema_s& schema, const prop_row& props, std::vector<edge_id_basic>& ids) {
  return S_UNSUPPORTED;
}

}  // namespace vorn::graph::memdb::v2
