#include "graph/inmem-db/src/v2/image/storage_rebuild.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/partitioner.h>
#include <oneapi/tbb/task_group.h>

#include "bedrock/log.h"

namespace vorn::graph::memdb::v2::utils {

using vorn::global::rel_entity_ref;

namespace {

constexpr const char* kStorageRebuildLog = "graph/inmem-db/src/v2/graph_db";

bool fits(const entity_property_i& p, uint32_t slot_width) {
  const uint32_t w = cached_width(p.type);
  return w != 0 && size_t{p.slot_pos} + w <= slot_width;
}

// Writes the cached numeric values of one row into a slot.
bool write_numbers(const entity_schema_s& schema, const std::vector<storage::prop_data>& row, uint8_t* slot,
                   uint32_t slot_width) {
  for (size_t i = 0; i < schema.props.size(); ++i) {
    const auto& p = schema.props[i];
    if (p.slot_pos == NO_SLOT_POS || !is_numeric_type(p.type)) continue;
    if (!fits(p, slot_width)) return false;
    if (p.storage_pos < row.size()) row[p.storage_pos].get_value(slot + p.slot_pos);
  }
  return true;
}

STATUS_ENUM rebuild_node_type(const entity_schema_s& schema, vorn::global::node_table& nodes,
                              storage::storage_interface2& st) {
  VORN_LOG(0, 3, kStorageRebuildLog) << "begin rebuild node type " << schema.type;
  const uint32_t slot_width = nodes.width() - 1;
  std::unique_ptr<storage::node_row_iterator> it;
  if (STATUS_ENUM s = st.get_node_iterator(schema, it)) return s;
  if (!it) return S_INTERNAL_SERVER_ERROR;
  bool numbers = false;
  for (const auto& p : schema.props) numbers |= p.slot_pos != NO_SLOT_POS && is_numeric_type(p.type);
  std::vector<storage::prop_data> row;
  for (it->first(); it->valid(); it->next()) {
    const uint32_t id = it->id();
    if (id >= nodes.size()) return S_INTERNAL_SERVER_ERROR;
    uint8_t* rec = nodes.record(id);
    rec[0] = schema.type_i;
    if (!numbers) continue;
    row.clear();
    if (STATUS_ENUM s = it->values(row)) return s;
    if (!write_numbers(schema, row, rec + 1, slot_width)) return S_INTERNAL_SERVER_ERROR;
    if (id % 1000000 == 0) VORN_LOG(0, 3, kStorageRebuildLog) << "rebuild node data " << id;
  }
  for (const auto& p : schema.props) {
    if (p.slot_pos == NO_SLOT_POS || (p.type != String && p.type != Text)) continue;
    if (!fits(p, slot_width)) return S_INTERNAL_SERVER_ERROR;
    VORN_LOG(0, 3, kStorageRebuildLog) << "begin rebuild node string_slot " << p.name;
    std::unique_ptr<storage::slot_code_iterator> codes;
    if (STATUS_ENUM s = st.get_string_slot_iterator(schema, p.storage_pos, codes)) return s;
    if (!codes) return S_INTERNAL_SERVER_ERROR;
    uint64_t n = 0;
    for (codes->first(); codes->valid(); codes->next(), ++n) {
      const uint32_t id = codes->id();
      if (id >= nodes.size()) return S_INTERNAL_SERVER_ERROR;
      const uint64_t code = codes->code();
      std::memcpy(nodes.record(id) + 1 + p.slot_pos, &code, cached_width(p.type));
      if (n % 1000000 == 0 && n) VORN_LOG(0, 3, kStorageRebuildLog) << "rebuild node string_slot num:" << n;
    }
    VORN_LOG(0, 3, kStorageRebuildLog) << "end rebuild node string_slot " << p.name;
  }
  VORN_LOG(0, 3, kStorageRebuildLog) << "end rebuild node type " << schema.type;
  return S_OK;
}

}  // namespace

STATUS_ENUM rebuild_node_from_storage(const std::vector<entity_schema_s>& node_schemas,
                                      vorn::global::node_table& nodes, storage::storage_interface2& storage) {
  nodes.resize(storage.get_node_id_size());
  VORN_LOG(0, 3, kStorageRebuildLog) << "begin storage rebuild nodes";
  if (node_schemas.empty()) return S_OK;
  std::atomic<int> failure{S_OK};
  tbb::task_group_context ctx;
  tbb::parallel_for(
      tbb::blocked_range<size_t>(0, node_schemas.size(), 1),
      [&](const tbb::blocked_range<size_t>& r) {
        for (size_t i = r.begin(); i != r.end(); ++i) {
          const STATUS_ENUM s = rebuild_node_type(node_schemas[i], nodes, storage);
          if (s != S_OK) {
            int expected = S_OK;
            failure.compare_exchange_strong(expected, s);
          }
        }
      },
      tbb::auto_partitioner(), ctx);
  return static_cast<STATUS_ENUM>(failure.load());
}

STATUS_ENUM rebuild_edge_from_storage(const std::vector<entity_schema_s>& edge_schemas,
                                      vorn::global::rel_table& out_table, vorn::global::rel_table& in_table,
                                      storage::storage_interface2& storage) {
  const uint32_t n = storage.get_node_id_size();
  out_table.rows.resize(n);
  in_table.rows.resize(n);
  VORN_LOG(0, 3, kStorageRebuildLog) << "begin storage rebuild edges";
  const uint32_t w = out_table.width;
  const uint32_t slot_width = w - rel_entity_ref::header;
  std::vector<storage::prop_data> row;
  std::vector<uint8_t> slot(slot_width);
  for (const auto& schema : edge_schemas) {
    VORN_LOG(0, 3, kStorageRebuildLog) << "begin rebuild edge type " << schema.type;
    std::unique_ptr<storage::edge_row_iterator> it;
    if (STATUS_ENUM s = storage.get_edge_iterator(schema, it)) return s;
    if (!it) return S_INTERNAL_SERVER_ERROR;
    for (it->first(); it->valid(); it->next()) {
      uint32_t s = 0, e = 0;
      uint16_t rel = 0;
      it->key(s, e, rel);
      if (s >= n || e >= n) return S_INTERNAL_SERVER_ERROR;
      std::fill(slot.begin(), slot.end(), 0);
      row.clear();
      if (STATUS_ENUM st = it->values(row)) return st;
      for (const auto& p : schema.props) {
        // Properties of cached width 0 (binary, date, datetime) hold a position but no bytes.
        if (p.slot_pos == NO_SLOT_POS || cached_width(p.type) == 0) continue;
        if (!fits(p, slot_width)) return S_INTERNAL_SERVER_ERROR;
        if (p.storage_pos >= row.size()) continue;
        if (p.type == String || p.type == Text) {
          long long code = 0;
          if (STATUS_ENUM st = storage.get_edge_prop_str_to_i(schema.type_i, p.storage_pos,
                                                              row[p.storage_pos].get_value_to_str(), code))
            return st;
          std::memcpy(slot.data() + p.slot_pos, &code, cached_width(p.type));
        } else {
          row[p.storage_pos].get_value(slot.data() + p.slot_pos);
        }
      }
      auto append = [&](vorn::global::rel_table& t, uint32_t at, uint32_t other) {
        auto& bytes = t.rows[at];
        bytes.resize(bytes.size() + w);
        rel_entity_ref::write(reinterpret_cast<uint8_t*>(bytes.data()) + bytes.size() - w, w, schema.type_i, rel,
                              other, slot.data());
      };
      append(out_table, s, e | NODE_ID_FLAG);
      append(in_table, e, s);
    }
    VORN_LOG(0, 3, kStorageRebuildLog) << "end rebuild edge type " << schema.type;
  }
  return S_OK;
}

}  // namespace vorn::graph::memdb::v2::utils
