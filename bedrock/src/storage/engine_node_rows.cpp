// Batched typed node rows: one RocksDB MultiGet per call instead of one Get per node, for the bulk
// property-column reads that need stored values for a chunk of nodes at once.
#include <rocksdb/db.h>

#include "bedrock/src/storage/engine.h"

namespace vorn::graph::storage::detail {

std::vector<node_read_failure> engine::get_nodes(const std::vector<node_row_key>& keys, std::vector<prow>& rows) {
  std::vector<node_read_failure> fails;
  rows.resize(keys.size());
  if (keys.empty()) return fails;
  auto snap = schema();
  const size_t n = keys.size();
  std::vector<const type_info*> types(n);
  std::vector<std::string> kbuf(n);
  std::vector<rocksdb::Slice> ks;
  ks.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    types[i] = snap->get(NODE, keys[i].type_i);
    kbuf[i] = node_key(keys[i].type_i, keys[i].id & NODE_ID_MASK);
    ks.emplace_back(kbuf[i]);
  }
  std::vector<rocksdb::PinnableSlice> vs(n);
  std::vector<rocksdb::Status> sts(n);
  db_->MultiGet(rocksdb::ReadOptions(), cf_[CF_NODES], n, ks.data(), vs.data(), sts.data());
  row_vals vals;
  for (size_t i = 0; i < n; ++i) {
    if (types[i] == nullptr || sts[i].IsNotFound()) {
      fails.push_back({i, S_NODE_NOT_EXIST});
    } else if (!sts[i].ok()) {
      fails.push_back({i, rocks_status(sts[i])});
    } else if (!decode_row(*types[i], std::string_view(vs[i].data(), vs[i].size()), vals)) {
      fails.push_back({i, S_MAIN_FILES_ARE_DAMAGED});
    } else {
      typed_row(*types[i], vals, rows[i]);
    }
  }
  return fails;
}

}  // namespace vorn::graph::storage::detail
