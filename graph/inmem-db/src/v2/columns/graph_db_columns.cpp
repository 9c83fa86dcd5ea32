// The typed property-column operations of the graph: each hands its arguments unchanged to the
// template of its family (graph_db_columns_node_reads.cpp, graph_db_columns_edge_reads.cpp,
// graph_db_columns_writes.cpp) and returns its status; every check, message and exception is the
// template's.
#include "graph/inmem-db/src/v2/store/graph_db.h"

namespace vorn::graph::memdb::v2 {

STATUS_ENUM graph_db::update_node_property(const std::string& type, const std::string& property,
                                           const std::vector<uint32_t>& ids, std::vector<std::string>& values) {
  const auto writing = enter_write();
  if (!writing) return writing.status;
  return update_node_property_inner(type, property, ids, values);
}

STATUS_ENUM graph_db::update_node_property(const std::string& type, const std::string& property,
                                           const std::vector<uint32_t>& ids, std::vector<int>& values) {
  const auto writing = enter_write();
  if (!writing) return writing.status;
  return update_node_property_inner(type, property, ids, values);
}

STATUS_ENUM graph_db::update_node_property(const std::string& type, const std::string& property,
                                           const std::vector<uint32_t>& ids, std::vector<float>& values) {
  const auto writing = enter_write();
  if (!writing) return writing.status;
  return update_node_property_inner(type, property, ids, values);
}

STATUS_ENUM graph_db::update_node_property(const std::string& type, const std::string& property,
                                           const std::vector<uint32_t>& ids, std::vector<double>& values) {
  const auto writing = enter_write();
  if (!writing) return writing.status;
  return update_node_property_inner(type, property, ids, values);
}

STATUS_ENUM graph_db::update_node_property(const std::string& type, const std::string& property,
                                           const std::vector<uint32_t>& ids, std::vector<bool>& values) {
  const auto writing = enter_write();
  if (!writing) return writing.status;
  return update_node_property_inner(type, property, ids, values);
}

STATUS_ENUM graph_db::update_edge_property(const std::string& type, const std::string& property,
                                           const std::vector<edge_id_basic>& ids, std::vector<std::string>& values) {
  const auto writing = enter_write();
  if (!writing) return writing.status;
  return update_edge_property_inner(type, property, ids, values);
}

STATUS_ENUM graph_db::update_edge_property(const std::string& type, const std::string& property,
                                           const std::vector<edge_id_basic>& ids, std::vector<int>& values) {
  const auto writing = enter_write();
  if (!writing) return writing.status;
  return update_edge_property_inner(type, property, ids, values);
}

STATUS_ENUM graph_db::update_edge_property(const std::string& type, const std::string& property,
                                           const std::vector<edge_id_basic>& ids, std::vector<float>& values) {
  const auto writing = enter_write();
  if (!writing) return writing.status;
  return update_edge_property_inner(type, property, ids, values);
}

STATUS_ENUM graph_db::update_edge_property(const std::string& type, const std::string& property,
                                           const std::vector<edge_id_basic>& ids, std::vector<double>& values) {
  const auto writing = enter_write();
  if (!writing) return writing.status;
  return update_edge_property_inner(type, property, ids, values);
}

STATUS_ENUM graph_db::update_edge_property(const std::string& type, const std::string& property,
                                           const std::vector<edge_id_basic>& ids, std::vector<bool>& values) {
  const auto writing = enter_write();
  if (!writing) return writing.status;
  return update_edge_property_inner(type, property, ids, values);
}

STATUS_ENUM graph_db::update_edge_property(const std::string& type, const std::string& property,
                                           std::vector<std::string>& values) {
  const auto writing = enter_write();
  if (!writing) return writing.status;
  return update_edge_property_inner(type, property, values);
}

STATUS_ENUM graph_db::update_edge_property(const std::string& type, const std::string& property,
                                           std::vector<int>& values) {
  const auto writing = enter_write();
  if (!writing) return writing.status;
  return update_edge_property_inner(type, property, values);
}

STATUS_ENUM graph_db::update_edge_property(const std::string& type, const std::string& property,
                                           std::vector<float>& values) {
  const auto writing = enter_write();
  if (!writing) return writing.status;
  return update_edge_property_inner(type, property, values);
}

STATUS_ENUM graph_db::update_edge_property(const std::string& type, const std::string& property,
                                           std::vector<double>& values) {
  const auto writing = enter_write();
  if (!writing) return writing.status;
  return update_edge_property_inner(type, property, values);
}

STATUS_ENUM graph_db::update_edge_property(const std::string& type, const std::string& property,
                                           std::vector<bool>& values) {
  const auto writing = enter_write();
  if (!writing) return writing.status;
  return update_edge_property_inner(type, property, values);
}

STATUS_ENUM graph_db::get_node_i(uint32_t start, size_t count, long long invalid_value,
                                 std::vector<std::vector<long long>>& rows, bool unused) {
  const auto reading = enter_read();
  if (!reading) return reading.status;
  return get_node_i_inner(start, count, invalid_value, rows, unused);
}

STATUS_ENUM graph_db::get_node_i(uint32_t start, size_t count, int invalid_value, std::vector<std::vector<int>>& rows,
                                 bool unused) {
  const auto reading = enter_read();
  if (!reading) return reading.status;
  return get_node_i_inner(start, count, invalid_value, rows, unused);
}

STATUS_ENUM graph_db::get_node_i(uint32_t start, size_t count, float invalid_value,
                                 std::vector<std::vector<float>>& rows, bool unused) {
  const auto reading = enter_read();
  if (!reading) return reading.status;
  return get_node_i_inner(start, count, invalid_value, rows, unused);
}

STATUS_ENUM graph_db::get_node_i(uint32_t start, size_t count, double invalid_value,
                                 std::vector<std::vector<double>>& rows, bool unused) {
  const auto reading = enter_read();
  if (!reading) return reading.status;
  return get_node_i_inner(start, count, invalid_value, rows, unused);
}

STATUS_ENUM graph_db::get_node_i(uint32_t start, size_t count, bool invalid_value, std::vector<std::vector<bool>>& rows,
                                 bool unused) {
  const auto reading = enter_read();
  if (!reading) return reading.status;
  return get_node_i_inner(start, count, invalid_value, rows, unused);
}

STATUS_ENUM graph_db::get_node_i(const std::vector<uint32_t>& ids, long long invalid_value,
                                 std::vector<std::vector<long long>>& rows, bool include_invalid,
                                 std::vector<std::string>* include_props) {
  const auto reading = enter_read();
  if (!reading) return reading.status;
  return get_node_i_inner(ids, invalid_value, rows, include_invalid, include_props);
}

STATUS_ENUM graph_db::get_node_i(const std::vector<uint32_t>& ids, int invalid_value,
                                 std::vector<std::vector<int>>& rows, bool include_invalid,
                                 std::vector<std::string>* include_props) {
  const auto reading = enter_read();
  if (!reading) return reading.status;
  return get_node_i_inner(ids, invalid_value, rows, include_invalid, include_props);
}

STATUS_ENUM graph_db::get_node_i(const std::vector<uint32_t>& ids, float invalid_value,
                                 std::vector<std::vector<float>>& rows, bool include_invalid,
                                 std::vector<std::string>* include_props) {
  const auto reading = enter_read();
  if (!reading) return reading.status;
  return get_node_i_inner(ids, invalid_value, rows, include_invalid, include_props);
}

STATUS_ENUM graph_db::get_node_i(const std::vector<uint32_t>& ids, double invalid_value,
                                 std::vector<std::vector<double>>& rows, bool include_invalid,
                                 std::vector<std::string>* include_props) {
  const auto reading = enter_read();
  if (!reading) return reading.status;
  return get_node_i_inner(ids, invalid_value, rows, include_invalid, include_props);
}

STATUS_ENUM graph_db::get_node_i(const std::vector<uint32_t>& ids, bool invalid_value,
                                 std::vector<std::vector<bool>>& rows, bool include_invalid,
                                 std::vector<std::string>* include_props) {
  const auto reading = enter_read();
  if (!reading) return reading.status;
  return get_node_i_inner(ids, invalid_value, rows, include_invalid, include_props);
}

STATUS_ENUM graph_db::get_node_i(const std::vector<uint32_t>& ids, long long invalid_value,
                                 std::vector<long long>& values, bool include_invalid,
                                 std::vector<std::string>* include_props) {
  const auto reading = enter_read();
  if (!reading) return reading.status;
  return get_node_i_inner(ids, invalid_value, values, include_invalid, include_props);
}

STATUS_ENUM graph_db::get_node_i(const std::vector<uint32_t>& ids, int invalid_value, std::vector<int>& values,
                                 bool include_invalid, std::vector<std::string>* include_props) {
  const auto reading = enter_read();
  if (!reading) return reading.status;
  return get_node_i_inner(ids, invalid_value, values, include_invalid, include_props);
}

STATUS_ENUM graph_db::get_node_i(const std::vector<uint32_t>& ids, float invalid_value, std::vector<float>& values,
                                 bool include_invalid, std::vector<std::string>* include_props) {
  const auto reading = enter_read();
  if (!reading) return reading.status;
  return get_node_i_inner(ids, invalid_value, values, include_invalid, include_props);
}

STATUS_ENUM graph_db::get_node_i(const std::vector<uint32_t>& ids, double invalid_value, std::vector<double>& values,
                                 bool include_invalid, std::vector<std::string>* include_props) {
  const auto reading = enter_read();
  if (!reading) return reading.status;
  return get_node_i_inner(ids, invalid_value, values, include_invalid, include_props);
}

STATUS_ENUM graph_db::get_node_i(const std::vector<uint32_t>& ids, bool invalid_value, std::vector<bool>& values,
                                 bool include_invalid, std::vector<std::string>* include_props) {
  const auto reading = enter_read();
  if (!reading) return reading.status;
  return get_node_i_inner(ids, invalid_value, values, include_invalid, include_props);
}

STATUS_ENUM graph_db::get_edge_prop_val_i(uint8_t type, const std::vector<edge_id_basic>& ids,
                                          const std::string& property, int invalid_value, std::vector<int>& values) {
  const auto reading = enter_read();
  if (!reading) return reading.status;
  return get_edge_prop_val_i_inner(type, ids, property, invalid_value, values);
}

STATUS_ENUM graph_db::get_edge_prop_val_i(uint8_t type, const std::vector<edge_id_basic>& ids,
                                          const std::string& property, float invalid_value,
                                          std::vector<float>& values) {
  const auto reading = enter_read();
  if (!reading) return reading.status;
  return get_edge_prop_val_i_inner(type, ids, property, invalid_value, values);
}

STATUS_ENUM graph_db::get_edge_prop_val_i(uint8_t type, const std::vector<edge_id_basic>& ids,
                                          const std::string& property, long long invalid_value,
                                          std::vector<long long>& values) {
  const auto reading = enter_read();
  if (!reading) return reading.status;
  return get_edge_prop_val_i_inner(type, ids, property, invalid_value, values);
}

STATUS_ENUM graph_db::get_edge_prop_val_i(uint8_t type, const std::vector<edge_id_basic>& ids,
                                          const std::string& property, double invalid_value,
                                          std::vector<double>& values) {
  const auto reading = enter_read();
  if (!reading) return reading.status;
  return get_edge_prop_val_i_inner(type, ids, property, invalid_value, values);
}

STATUS_ENUM graph_db::get_edge_i(uint8_t type, const std::vector<edge_id_basic>& ids, long long invalid_value,
                                 std::vector<std::vector<long long>>& rows, bool include_invalid,
                                 std::vector<std::string>* include_props) {
  const auto reading = enter_read();
  if (!reading) return reading.status;
  return get_edge_i_inner(type, ids, invalid_value, rows, include_invalid, include_props);
}

STATUS_ENUM graph_db::get_edge_i(uint8_t type, const std::vector<edge_id_basic>& ids, int invalid_value,
                                 std::vector<std::vector<int>>& rows, bool include_invalid,
                                 std::vector<std::string>* include_props) {
  const auto reading = enter_read();
  if (!reading) return reading.status;
  return get_edge_i_inner(type, ids, invalid_value, rows, include_invalid, include_props);
}

STATUS_ENUM graph_db::get_edge_i(uint8_t type, const std::vector<edge_id_basic>& ids, float invalid_value,
                                 std::vector<std::vector<float>>& rows, bool include_invalid,
                                 std::vector<std::string>* include_props) {
  const auto reading = enter_read();
  if (!reading) return reading.status;
  return get_edge_i_inner(type, ids, invalid_value, rows, include_invalid, include_props);
}

STATUS_ENUM graph_db::get_edge_i(uint8_t type, const std::vector<edge_id_basic>& ids, bool invalid_value,
                                 std::vector<std::vector<bool>>& rows, bool include_invalid,
                                 std::vector<std::string>* include_props) {
  const auto reading = enter_read();
  if (!reading) return reading.status;
  return get_edge_i_inner(type, ids, invalid_value, rows, include_invalid, include_props);
}

STATUS_ENUM graph_db::get_edge_i(uint8_t type, const std::vector<edge_id_basic>& ids, double invalid_value,
                                 std::vector<std::vector<double>>& rows, bool include_invalid,
                                 std::vector<std::string>* include_props) {
  const auto reading = enter_read();
  if (!reading) return reading.status;
  return get_edge_i_inner(type, ids, invalid_value, rows, include_invalid, include_props);
}

STATUS_ENUM graph_db::get_edge_i(uint8_t type, long long invalid_value, std::vector<long long>& values,
                                 bool include_invalid, std::vector<std::string>* include_props) {
  const auto reading = enter_read();
  if (!reading) return reading.status;
  return get_edge_i_inner(type, invalid_value, values, include_invalid, include_props);
}

STATUS_ENUM graph_db::get_edge_i(uint8_t type, int invalid_value, std::vector<int>& values, bool include_invalid,
                                 std::vector<std::string>* include_props) {
  const auto reading = enter_read();
  if (!reading) return reading.status;
  return get_edge_i_inner(type, invalid_value, values, include_invalid, include_props);
}

STATUS_ENUM graph_db::get_edge_i(uint8_t type, float invalid_value, std::vector<float>& values, bool include_invalid,
                                 std::vector<std::string>* include_props) {
  const auto reading = enter_read();
  if (!reading) return reading.status;
  return get_edge_i_inner(type, invalid_value, values, include_invalid, include_props);
}

STATUS_ENUM graph_db::get_edge_i(uint8_t type, bool invalid_value, std::vector<bool>& values, bool include_invalid,
                                 std::vector<std::string>* include_props) {
  const auto reading = enter_read();
  if (!reading) return reading.status;
  return get_edge_i_inner(type, invalid_value, values, include_invalid, include_props);
}

STATUS_ENUM graph_db::get_edge_i(uint8_t type, double invalid_value, std::vector<double>& values, bool include_invalid,
                                 std::vector<std::string>* include_props) {
  const auto reading = enter_read();
  if (!reading) return reading.status;
  return get_edge_i_inner(type, invalid_value, values, include_invalid, include_props);
}

}  // namespace vorn::graph::memdb::v2
