// The point-read fallbacks of the batched reads: stores that cannot batch their reads answer get_nodes
// with one get_node per key, so every store serves the bulk column reads, and get_node_ids_by_index
// with one get_node_id_by_index per key; the one-by-one fallbacks of the placed batch writes; and
// no placed appender for a store without a bulk road; and the placed appender's copies of another
// store's rows through its typed reads.
#include "bedrock/storage/storage_interface2.h"
#include "bedrock/storage/import_helpers.h"

namespace vorn::graph::storage {

std::unique_ptr<storage_placed_import_helper> storage_interface2::create_placed_appender() { return nullptr; }

S storage_placed_import_helper::stage_nodes_from(storage_interface2& source, uint8_t type_i, const uint32_t* from,
                                                 const uint32_t* ids, size_t n, uint8_t* const* slots,
                                                 size_t* unread) {
  *unread = n;
  std::vector<node_row_key> keys(n);
  for (size_t k = 0; k < n; ++k) keys[k] = {from[k], type_i};
  std::vector<prow> rows;
  const std::vector<node_read_failure> failed = source.get_nodes(keys, rows);
  if (!failed.empty()) {
    *unread = failed.front().pos;
    return failed.front().status;
  }
  return stage_nodes(type_i, ids, rows.data(), n, slots);
}

S storage_placed_import_helper::stage_edges_from(storage_interface2& source, uint8_t type_i,
                                                 const edge_id_basic* from, const edge_id_basic* keys, size_t n,
                                                 uint8_t* const* slots, size_t* unread) {
  *unread = n;
  std::vector<prow> rows;
  const std::vector<edge_read_failure> failed =
      source.get_edges(type_i, std::vector<edge_id_basic>(from, from + n), rows);
  if (!failed.empty()) {
    *unread = failed.front().pos;
    return failed.front().status;
  }
  return stage_edges(type_i, keys, rows.data(), n, slots);
}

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

S storage_interface2::add_nodes_at(uint8_t type_i, const std::vector<uint32_t>& ids, const std::vector<prow>& rows,
                                     uint8_t* const* slots) {
  if (ids.size() != rows.size()) return S_INVALID_PARAMETER;
  for (size_t k = 0; k < ids.size(); ++k)
    if (S s = add_node(0, ids[k], type_i, rows[k], slots ? slots[k] : nullptr)) return s;
  return S_OK;
}

S storage_interface2::add_edges_at(uint8_t type_i, const std::vector<edge_id_basic>& keys,
                                     const std::vector<prow>& rows, uint8_t* const* slots) {
  if (keys.size() != rows.size()) return S_INVALID_PARAMETER;
  for (size_t k = 0; k < keys.size(); ++k)
    if (S s = add_edge(0, keys[k].start_id, keys[k].end_id, keys[k].rel_id, type_i, rows[k],
                       slots ? slots[k] : nullptr))
      return s;
  return S_OK;
}

S storage_interface2::update_nodes(const std::string& type, const std::string& prop, const uint32_t* ids, size_t n,
                                     const std::function<std::string(size_t)>& text, uint8_t* const* slots) {
  for (size_t k = 0; k < n; ++k) {
    uint32_t id = ids[k];
    if (S s = update_node(&id, type, pmap{{prop, text(k)}}, slots ? slots[k] : nullptr)) return s;
  }
  return S_OK;
}

S storage_interface2::update_edges(const std::string& type, const std::string& prop,
                                     const edge_id_basic* keys, size_t n,
                                     const std::function<std::string(size_t)>& text, uint8_t* const* out_slots) {
  for (size_t k = 0; k < n; ++k) {
    edge_id_basic key = keys[k];
    if (S s = update_edge(&key, type, pmap{{prop, text(k)}}, out_slots ? out_slots[k] : nullptr)) return s;
  }
  return S_OK;
}

S storage_manager2::install_dir(const std::string&, const std::string&) { return S_UNSUPPORTED; }

S storage_manager2::stage_create(const std::string&) { return S_OK; }

S storage_manager2::stage_replacement(const std::string&) { return S_UNSUPPORTED; }

S storage_manager2::end_replacement(const std::string&, bool) { return S_NOT_FOUND; }

long storage_manager2::holder(const std::string&) { return 0; }

std::string storage_manager2::open_failure(const std::string&) { return std::string(); }

}  // namespace vorn::graph::storage
