// Batched node rows: batched reads (engine_entities.cpp) instead of one Get per node, for the bulk
// property-column reads that need stored values for a chunk of nodes at once, and for the copies
// of rows into a derived graph, which take the stored values as they are.
#include <rocksdb/db.h>

#include "bedrock/src/storage/engine.h"

namespace vorn::graph::storage::detail {

std::vector<node_read_failure> engine::get_nodes(const std::vector<node_row_key>& keys, std::vector<prow>& rows) {
  rows.resize(keys.size());
  auto snap = schema();
  row_vals vals;
  return read_node_values(keys, [&](size_t i, std::string_view value) {
    const type_info* t = snap->get(NODE, keys[i].type_i);
    if (!t) return S_NODE_NOT_EXIST;  // dropped since the read took its snapshot
    if (!decode_row(*t, value, vals)) return S_MAIN_FILES_ARE_DAMAGED;
    typed_row(*t, vals, rows[i]);
    return S_OK;
  });
}

std::vector<node_read_failure> engine::read_node_values(const std::vector<node_row_key>& keys,
                                                        const std::function<S(size_t, std::string_view)>& take_value,
                                                        bool fill_cache) {
  std::vector<node_read_failure> fails;
  if (keys.empty()) return fails;
  auto snap = schema();
  const size_t n = keys.size();
  std::vector<const type_info*> types(n);
  std::vector<std::string> ks(n);
  for (size_t i = 0; i < n; ++i) {
    types[i] = snap->get(NODE, keys[i].type_i);
    ks[i] = node_key(keys[i].type_i, keys[i].id & NODE_ID_MASK);
  }
  auto take = [&](size_t i, const rocksdb::Status& st, std::string_view value) {
    if (types[i] == nullptr || st.IsNotFound()) {
      fails.push_back({i, S_NODE_NOT_EXIST});
    } else if (!st.ok()) {
      fails.push_back({i, rocks_status(st)});
    } else if (S s = take_value(i, value)) {
      fails.push_back({i, s});
    }
  };
  read_values(CF_NODES, ks, take, fill_cache);
  return fails;
}

}  // namespace vorn::graph::storage::detail
