// Node reads: counts, values, ids by type, window, degree, index and property.
// Operations not yet built here answer 4 "Unsupported." and change nothing.
#include "graph/inmem-db/src/v2/graph_db.h"

namespace vorn::graph::memdb::v2 {

STATUS_ENUM graph_db::stat_inout_degree(SearchDirectionType dir, size_t n, std::vector<uint32_t>& ids, std::vector<uint64_t>& degrees, bool descending) {
  return S_UNSUPPORTED;
}

size_t graph_db::get_node_id_size() {
  return rel_manager.node_id_size();
}

uint8_t graph_db::get_node_type_i(uint32_t id) {
  // An id past the table reads as an empty record rather than running out of range.
  return id < rel_manager.node_id_size() ? rel_manager.all_node_i.record(id)[0] : EMPTY_TYPE;
}

STATUS_ENUM graph_db::get_all_node_size(size_t& n) {
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::get_node_size(const std::string& type, size_t& n) {
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::get_node_s(const std::string& type, const prop_row& key, uint32_t& id, prop_row& props) {
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::get_node_s(uint32_t id, std::string& type, prop_row& props) {
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::get_node_s(uint32_t id, std::vector<std::string>& values) {
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::get_node_s(uint32_t id, const std::vector<std::string>& names, std::vector<std::string>& values) {
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::get_nodes(const std::vector<uint32_t>& ids, std::vector<node_entity>& nodes, std::vector<uint32_t>& found) {
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::get_node_s_batch(uint32_t start, size_t n, std::vector<std::string>& types, std::vector<std::string>& keys, std::vector<uint32_t>& ids) {
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::get_node_i(const std::string& type, std::vector<uint32_t>& ids, uint32_t start, uint64_t count) {
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::get_node_i(const std::string& type, int page, int limit, std::vector<uint32_t>& ids) {
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::get_all_node_id(std::vector<uint32_t>& ids) {
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::get_node_index(const std::vector<uint32_t>& ids, std::vector<std::string>& types, std::vector<prop_row>& keys) {
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::get_node_id_by_index(const std::string& type, const std::string& property, const std::string& value, std::vector<uint32_t>& ids, bool regex) {
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::get_node_id_by_index(const std::string& type, const std::string& property, const std::string* low, bool low_inclusive, const std::string* high, bool high_inclusive, std::vector<uint32_t>& ids, bool regex) {
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::get_node_id_by_index(std::unique_ptr<storage::index_iterator<true>>& cursor, const std::string& type, const std::string& property, const std::string* low, bool low_inclusive, const std::string* high, bool high_inclusive) {
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::get_node_id_by_index(const std::string& type, const prop_row& key, uint32_t& id) {
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::get_node_id_by_prop(const std::string& type, const std::string& property, const std::string& value, std::vector<uint32_t>& ids, bool regex) {
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::get_node_id_by_prop(const std::string& type, const prop_row& props, std::vector<uint32_t>& ids) {
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::get_node_id_by_prop(const entity_schema_s& schema, const prop_row& props, std::vector<uint32_t>& ids) {
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::get_nodes_with_prop_range(const std::string& type, const std::string& property, const std::string* low, bool low_inclusive, const std::string* high, bool high_inclusive, std::vector<uint32_t>& ids) {
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::get_black_node_id(std::vector<int>& ids, bool sorted) {
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::get_node_degree_batch(uint32_t start, size_t count, SearchDirectionType dir, std::vector<uint64_t>& degrees) {
  return S_UNSUPPORTED;
}

}  // namespace vorn::graph::memdb::v2
