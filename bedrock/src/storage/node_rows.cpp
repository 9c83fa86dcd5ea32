// The point-read fallbacks of the batched reads: stores that cannot batch their reads answer get_nodes
// with one get_node per key, so every store serves the bulk column reads, and get_node_ids_by_index
// with one get_node_id_by_index per key.
#include "bedrock/storage/storage_interface2.h"

namespace vorn::graph::storage {

std::vector<node_read_failure> storage_interface2::get_nodes(const std::vector<node_row_key>& keys,
                                                             std::vector<prow>& rows) {
  std::vector<node_read_failure> failed;
  rows.resize(keys.size());
  for (size_t k = 0; k < keys.size(); ++k) {
    const S s = get_node(keys[k].type_i, keys[k].id, rows[k]);
    if (s != S_OK) failed.push_back({k, s});
  }
  return failed;
}

void storage_interface2::get_node_ids_by_index(const std::vector<const node_entity*>& keys, std::vector<uint32_t>& ids,
                                               std::vector<S>& status) {
  ids.assign(keys.size(), NO_NODE_ID);
  status.assign(keys.size(), S_OK);
  for (size_t k = 0; k < keys.size(); ++k) {
    uint32_t id = NO_NODE_ID;
    status[k] = get_node_id_by_index(keys[k]->type, keys[k]->props, id);
    if (status[k] == S_OK) ids[k] = id;
  }
}

}  // namespace vorn::graph::storage
