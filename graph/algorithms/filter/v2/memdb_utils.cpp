#include "graph/algorithms/filter/v2/memdb_utils.h"

#include <vector>

#include "bedrock/string_util.h"
#include "graph/inmem-db/src/v2/columns/cell_codec.h"
#include "graph/inmem-db/src/v2/graph_data_interface2.h"

namespace vorn::graph::utils::memdb_utils {

bool read_node_val_i(const vorn::global::node_i_ref& record, const entity_property_i& property, uint32_t id,
                     memdb::graph_data_interface2* graph, int64_t& out) {
  namespace cell_codec = memdb::v2::cell_codec;
  if (property.slot_pos != NO_SLOT_POS) {
    const uint32_t w = cell_codec::prop_width(property.type);
    if (w == 0) return false;
    // With the graph at hand the read is checked against its slot width, so a schema of another
    // graph can never make it read past the record.
    if (graph && size_t{property.slot_pos} + w > graph->get_node_slot_size()) return false;
    out = cell_codec::read_cached_i64(record.slot() + property.slot_pos, property.type);
    return true;
  }
  if (!graph || !is_numeric_type(property.type)) return false;
  std::vector<std::string> values;
  if (graph->get_node_s(id, values) != S_OK) return false;
  if (property.storage_pos >= values.size()) return false;
  const std::string& text = values[property.storage_pos].empty() ? property.default_value
                                                                  : values[property.storage_pos];
  long long v = 0;
  if (string_to_ll(property.type, text, v) != 0) return false;
  out = v;
  return true;
}

int64_t get_node_val_i(const vorn::global::node_i_ref& record, const entity_property_i& property, uint32_t id,
                       memdb::graph_data_interface2* graph) {
  int64_t v = 0;
  return read_node_val_i(record, property, id, graph, v) ? v : NO_NODE_VALUE;
}

STATUS_ENUM get_node_val_str(std::string& value, const vorn::global::node_i_ref&, const entity_property_i& property,
                             uint32_t id, memdb::graph_data_interface2* graph) {
  if (!graph) return S_INVALID_PARAMETER;
  std::vector<std::string> values;
  if (STATUS_ENUM s = graph->get_node_s(id, values)) return s;
  if (property.storage_pos >= values.size()) return S_INTERNAL_SERVER_ERROR;
  value = values[property.storage_pos];
  return S_OK;
}

}  // namespace vorn::graph::utils::memdb_utils
