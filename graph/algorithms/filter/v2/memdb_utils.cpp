#include "graph/algorithms/filter/v2/memdb_utils.h"

#include <exception>
#include <new>
#include <vector>

#include "bedrock/string_util.h"
#include "bedrock/vorn_exception.h"
#include "graph/inmem-db/src/v2/graph_data_interface2.h"
#include "graph/inmem-db/src/v2/records/cell_codec.h"
#include "graph/inmem-db/src/v2/records/rel_records.h"

namespace vorn::graph::utils::memdb_utils {

using vorn::global::node_i_ref;
using vorn::global::rel_entity_ref;

namespace {

// A value held in the record, through the cell codec. With the graph at hand the read is checked
// against its slot width, so a schema of another graph can never make it read past the record.
bool read_slot(const uint8_t* slot, const entity_property_i& property, uint64_t slot_width, bool checked,
               int64_t& out) {
  return memdb::v2::read_slot_i64(slot, property, checked ? slot_width : UINT64_MAX, out);
}

// A read that throws (storage answers some failures by throwing) is a read that failed: the
// caller sees its status and decides, instead of an exception crossing a parallel pass.
template <class Read>
STATUS_ENUM guarded(Read&& read) {
  try {
    return read();
  } catch (const vorn_exception& e) {
    return e.status() != S_OK ? e.status() : S_STORAGE_ERROR;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
    return S_INTERNAL_SERVER_ERROR;
  }
}

}  // namespace

bool row_val_i(const entity_property_i& property, const std::vector<std::string>& row, int64_t& out) {
  return memdb::v2::stored_text_i64(property, row, out);
}

const std::string* row_val_str(const entity_property_i& property, const std::vector<std::string>& row) {
  return property.storage_pos < row.size() ? &row[property.storage_pos] : nullptr;
}

STATUS_ENUM read_node_row(memdb::graph_data_interface2* graph, uint32_t id, std::vector<std::string>& row) {
  if (!graph) return S_INVALID_PARAMETER;
  return guarded([&] { return graph->get_node_s(id, row); });
}

edge_id_basic edge_key_of(const rel_entity_ref& record, uint32_t owner_id) {
  const uint32_t other = record.other();
  const uint32_t owner = owner_id & NODE_ID_MASK;
  if (other & NODE_ID_FLAG) return edge_id_basic{owner, other & NODE_ID_MASK, record.rel_id()};
  return edge_id_basic{other, owner, record.rel_id()};
}

STATUS_ENUM read_edge_row(memdb::graph_data_interface2* graph, const rel_entity_ref& record, uint32_t owner_id,
                          std::vector<std::string>& row) {
  if (!graph) return S_INVALID_PARAMETER;
  edge_id_basic key = edge_key_of(record, owner_id);
  return guarded([&] { return graph->get_edge_s(record.type_i, key, row); });
}

bool try_get_node_val_i(const node_i_ref& record, const entity_property_i& property, uint32_t id,
                        memdb::graph_data_interface2* graph, int64_t& out) {
  if (property.slot_pos != NO_SLOT_POS)
    return read_slot(record.slot(), property, graph ? graph->get_node_slot_size() : 0, graph != nullptr, out);
  if (!graph || !is_numeric_type(property.type)) return false;
  std::vector<std::string> row;
  if (read_node_row(graph, id, row) != S_OK) return false;
  return row_val_i(property, row, out);
}

int64_t get_node_val_i(const node_i_ref& record, const entity_property_i& property, uint32_t id,
                       memdb::graph_data_interface2* graph) {
  int64_t v = 0;
  return try_get_node_val_i(record, property, id, graph, v) ? v : NO_NODE_VALUE;
}

STATUS_ENUM get_node_val_str(std::string& value, const node_i_ref&, const entity_property_i& property, uint32_t id,
                             memdb::graph_data_interface2* graph) {
  std::vector<std::string> row;
  if (STATUS_ENUM s = read_node_row(graph, id, row)) return s;
  const std::string* v = row_val_str(property, row);
  if (!v) return S_INTERNAL_SERVER_ERROR;
  value = *v;
  return S_OK;
}

bool try_get_edge_val_i(const rel_entity_ref& record, const entity_property_i& property, uint32_t owner_id,
                        memdb::graph_data_interface2* graph, int64_t& out) {
  if (property.slot_pos != NO_SLOT_POS)
    return read_slot(record.slot(), property, graph ? graph->get_edge_slot_size() : 0, graph != nullptr, out);
  if (!graph || !is_numeric_type(property.type)) return false;
  std::vector<std::string> row;
  if (read_edge_row(graph, record, owner_id, row) != S_OK) return false;
  return row_val_i(property, row, out);
}

int64_t get_edge_val_i(const rel_entity_ref& record, const entity_property_i& property, uint32_t owner_id,
                       memdb::graph_data_interface2* graph) {
  int64_t v = 0;
  return try_get_edge_val_i(record, property, owner_id, graph, v) ? v : NO_NODE_VALUE;
}

STATUS_ENUM get_edge_val_str(std::string& value, const rel_entity_ref& record, const entity_property_i& property,
                             uint32_t owner_id, memdb::graph_data_interface2* graph) {
  std::vector<std::string> row;
  if (STATUS_ENUM s = read_edge_row(graph, record, owner_id, row)) return s;
  const std::string* v = row_val_str(property, row);
  if (!v) return S_INTERNAL_SERVER_ERROR;
  value = *v;
  return S_OK;
}

STATUS_ENUM find_type_schema(memdb::graph_data_interface2* graph, bool is_node, const std::string& type,
                             entity_schema_s& schema) {
  if (!graph) return S_DATABASE_NOT_LOADED;
  return is_node ? graph->get_node_schema(type, schema, true) : graph->get_edge_schema(type, schema, true);
}

STATUS_ENUM find_text_code(memdb::graph_data_interface2* graph, bool is_node, const std::string& type,
                           const std::string& property, const std::string& text, int64_t& code) {
  if (!graph) return S_DATABASE_NOT_LOADED;
  long long c = 0;
  const STATUS_ENUM s = is_node ? graph->get_node_prop_str_to_i(type, property, text, c)
                                : graph->get_edge_prop_str_to_i(type, property, text, c);
  if (s == S_OK) code = c;
  return s;
}

uint64_t slot_width(memdb::graph_data_interface2* graph, bool is_node) {
  if (!graph) return 0;
  return is_node ? graph->get_node_slot_size() : graph->get_edge_slot_size();
}

}  // namespace vorn::graph::utils::memdb_utils
