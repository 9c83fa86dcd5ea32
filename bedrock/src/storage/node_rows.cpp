// The point-read fallback of the batched node-row read: stores that cannot batch their reads answer
// get_nodes with one get_node per key, so every store serves the bulk column reads.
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

}  // namespace vorn::graph::storage
