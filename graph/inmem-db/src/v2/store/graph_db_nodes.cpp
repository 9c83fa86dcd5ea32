// Node writes: add, add-or-update (row by row, or one storage batch), update, defaults.
//
// Storage is written first; memory follows. When the memory step of a node that this call stored
// fails, the node is removed from storage again so the two never disagree silently; when that is
// impossible the graph is marked for a rebuild and the call answers S_INTERNAL_SERVER_ERROR (63).
#include <algorithm>
#include <cstring>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>

#include "bedrock/log.h"
#include "bedrock/string_util.h"
#include "bedrock/vorn_exception.h"
#include "graph/inmem-db/src/v2/store/catalogue_link.h"
#include "graph/inmem-db/src/v2/store/graph_db.h"
#include "graph/inmem-db/src/v2/records/slot_layout.h"
#include "graph/inmem-db/src/v2/store/write_passes.h"

namespace vorn::graph::memdb::v2 {

namespace {

size_t unique_index_count(const entity_schema_s& schema) {
  size_t n = 0;
  for (const auto& ix : schema.indexes)
    if (ix.type == INDEX_UNIQUE) ++n;
  return n;
}

}  // namespace

entity_schema_s graph_db::node_type_or_throw(const std::string& type) {
  entity_schema_s schema;
  if (storage->get_node_schema(type, schema) != S_OK || schema.type_i >= EMPTY_TYPE)
    throw vorn_exception(S_INVALID_PARAMETER, "Node type error.");
  return schema;
}

bool graph_db::undo_stored_node(uint32_t id, const std::string& type, uint8_t* slot) {
  STATUS_ENUM s;
  try {
    s = storage->remove_node(&id, type, slot);
  } catch (...) {
    s = S_STORAGE_ERROR;
  }
  if (s == S_OK || s == S_NOT_EXIST) return true;
  mark_needs_rebuild(string_util::str_format("node %u stored but not in memory (removal answered %d)",
                                             static_cast<unsigned>(id), static_cast<int>(s)));
  return false;
}

STATUS_ENUM graph_db::node_memory_step(const entity_schema_s& schema, const std::vector<std::string>& values,
                                       uint32_t id, bool ours, const growth_settings& growth,
                                       std::vector<uint8_t>& rec) {
  rec.assign(rel_manager.node_width(), 0);
  rec[0] = schema.type_i;
  STATUS_ENUM s = S_OK;
  if (id > MAX_NODE_ID) {
    s = S_NODE_NOT_EXIST;  // storage handed out an id the tables can never hold
  } else {
    try {
      s = storage->fill_node_slot(id, schema.type, values, rec.data() + 1);
      // The graph's own adjacency table only grows while it is attached: a detached table is
      // refilled wholesale when it is rebuilt.
      if (s == S_OK && rel_manager.adj_table) s = adj.add_node(id, growth.threshold, growth.block);
      if (s == S_OK) s = rel_manager.add_node(id, rec.data());
    } catch (...) {
      if (ours) undo_stored_node(id, schema.type, rec.data() + 1);
      throw;
    }
  }
  if (s != S_OK && ours && !undo_stored_node(id, schema.type, rec.data() + 1)) return apart_status();
  return s;
}

STATUS_ENUM graph_db::add_node(const std::string& type, const prop_rows& rows, std::vector<long long>& failed,
                               std::vector<int>& ids) {
  const auto writing = enter_write();
  if (!writing) return writing.status;
  check_is_writable();
  const entity_schema_s schema = node_type_or_throw(type);
  const bool replay = replay_mode();
  const growth_settings growth = catalogue_growth(rel_manager.dbm);
  STATUS_ENUM last = S_OK;
  size_t added = 0;
  std::vector<std::string> values;
  std::vector<uint8_t> rec;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (utils::property::has_invalid_prop(schema, rows[i])) {
      failed.push_back(static_cast<long long>(i));
      continue;
    }
    normalise_row(schema, rows[i], values);
    uint32_t id = NO_NODE_ID;
    const STATUS_ENUM s = storage->add_node(type, values, id);
    bool ours = true;
    if (s == S_CONSTRAINT_VERIFICATION_FAILED && replay) {
      if (is_live(id)) {  // the replayed node is in memory already
        failed.push_back(static_cast<long long>(i));
        last = S_OK;
        continue;
      }
      ours = false;  // storage holds the node from the replayed log; memory does not
    } else if (s != S_OK) {
      failed.push_back(static_cast<long long>(i));
      last = s;
      continue;
    }
    const STATUS_ENUM m = node_memory_step(schema, values, id, ours, growth, rec);
    if (m == S_INTERNAL_SERVER_ERROR && needs_rebuild) {
      failed.push_back(static_cast<long long>(i));
      return log_status(m);
    }
    if (m != S_OK) {
      failed.push_back(static_cast<long long>(i));
      last = m;
      continue;
    }
    ids.push_back(static_cast<int>(id));
    ++added;
    last = S_OK;
  }
  // Success means this call added a node: ids the caller's list held before do not count.
  return added > 0 ? S_OK : last;
}

STATUS_ENUM graph_db::add_or_update_node(const std::string& type, const prop_rows& rows,
                                         std::vector<long long>& failed, std::vector<int>& ids) {
  const auto writing = enter_write();
  if (!writing) return writing.status;
  check_is_writable();
  const entity_schema_s schema = node_type_or_throw(type);
  const bool replay = replay_mode();
  const growth_settings growth = catalogue_growth(rel_manager.dbm);
  if (unique_index_count(schema) < 2) return add_or_update_node_batch(schema, rows, failed, ids, growth);

  std::vector<std::string> values;
  std::vector<uint8_t> rec;
  for (size_t i = 0; i < rows.size(); ++i) {
    auto fail = [&] { failed.push_back(static_cast<long long>(i)); };
    if (utils::property::has_invalid_prop(schema, rows[i])) {
      fail();
      continue;
    }
    normalise_row(schema, rows[i], values);
    uint32_t id = NO_NODE_ID;
    const STATUS_ENUM s = storage->add_node(type, values, id);
    bool ours = true;
    if (s == S_CONSTRAINT_VERIFICATION_FAILED) {
      if (is_live(id)) {
        uint32_t target = id & NODE_ID_MASK;
        if (storage->update_node(&target, schema.type, rows[i], rel_manager.node_record(target) + 1) == S_OK)
          ids.push_back(static_cast<int>(target));
        else
          fail();
        continue;
      }
      if (!replay) {
        fail();
        continue;
      }
      ours = false;
    } else if (s != S_OK) {
      fail();
      continue;
    }
    const STATUS_ENUM m = node_memory_step(schema, values, id, ours, growth, rec);
    if (m == S_INTERNAL_SERVER_ERROR && needs_rebuild) {
      fail();
      return log_status(m);
    }
    if (m != S_OK) {
      fail();
      continue;
    }
    ids.push_back(static_cast<int>(id));
  }
  return S_OK;
}

STATUS_ENUM graph_db::add_or_update_node_batch(const entity_schema_s& schema, const prop_rows& rows,
                                               std::vector<long long>& failed, std::vector<int>& ids,
                                               const growth_settings& growth) {
  row_set bad;
  std::vector<value_row> values;
  check_and_normalise(schema, rows, values, bad);
  std::vector<value_row> packed;
  std::vector<uint64_t> index_map;
  pack_good_rows(values, bad, packed, index_map);
  const size_t m = packed.size();

  const uint32_t width = rel_manager.node_width();
  vorn::global::node_table buffer(width);
  buffer.resize(m);
  // Ids from here on are new nodes of this batch; ids below were stored before it.
  const uint32_t first_new = storage->get_node_id_size();
  std::vector<uint32_t> out_ids;
  std::vector<STATUS_ENUM> row_status;
  const STATUS_ENUM s =
      storage->add_or_update_node_batch(schema.type, buffer.data(), width, packed, out_ids, row_status);
  if (s != S_OK) throw vorn_exception(s, "storage add_or_update_node_batch error.");

  // New ids that memory already held live before this batch (storage and memory disagree on them;
  // normally none). A later row of the batch may update a node an earlier row made: that is fine.
  std::vector<uint32_t> taken;
  for (size_t k = 0; k < std::min(m, out_ids.size()); ++k) {
    const uint32_t id = out_ids[k];
    if (id != NO_NODE_ID && id >= first_new && is_live(id)) taken.push_back(id);
  }
  std::sort(taken.begin(), taken.end());

  for (size_t k = 0; k < m; ++k) {
    const uint32_t id = k < out_ids.size() ? out_ids[k] : NO_NODE_ID;
    uint8_t* rec = buffer.record(k);
    if (id == NO_NODE_ID) {
      bad.insert(index_map[k]);
      continue;
    }
    if (!taken.empty() && std::binary_search(taken.begin(), taken.end(), id)) {
      // Storage made a new node under an id memory holds live: refused like a row whose memory
      // step fails (79), and removed from storage again.
      bad.insert(index_map[k]);
      undo_stored_node(id, schema.type, rec + 1);  // marks the graph when storage refuses
      continue;
    }
    if (is_live(id)) {
      if (rel_manager.node_type(id) != schema.type_i) {  // storage updated a node memory holds as another type
        bad.insert(index_map[k]);
        if (!needs_rebuild) mark_needs_rebuild("batch updated a node whose memory record has another type");
        continue;
      }
      std::memcpy(rel_manager.node_record(id) + 1, rec + 1, width - 1);
      ids.push_back(static_cast<int>(id & NODE_ID_MASK));
      continue;
    }
    rec[0] = schema.type_i;
    STATUS_ENUM r = id > MAX_NODE_ID ? S_NODE_NOT_EXIST : S_OK;
    try {
      if (r == S_OK && rel_manager.adj_table) r = adj.add_node(id, growth.threshold, growth.block);
      if (r == S_OK) r = rel_manager.add_node(id, rec);
    } catch (...) {
      mark_needs_rebuild("batch node write interrupted after storage committed it");
      throw;
    }
    if (r == S_OK) {
      ids.push_back(static_cast<int>(id));
      continue;
    }
    bad.insert(index_map[k]);
    // A node new to storage can be removed again; one that storage held before this batch (and
    // memory lacked) cannot be undone without losing it.
    if (id < first_new || !undo_stored_node(id, schema.type, rec + 1)) {
      if (!needs_rebuild) mark_needs_rebuild("batch node update of a node missing from memory failed");
    }
  }
  copy_failed_rows(bad, failed);
  if (needs_rebuild) return log_status(apart_status());
  return S_OK;
}

STATUS_ENUM graph_db::update_node_at(uint32_t id, const std::string* type_name, const prop_row& props) {
  if (!is_live(id)) return log_status(S_NOT_FOUND);
  std::string type;
  if (type_name) {
    type = *type_name;
  } else {
    entity_schema_s schema;
    if (STATUS_ENUM s = storage->get_node_schema_by_id(rel_manager.node_type(id), schema)) return log_status(s);
    type = schema.type;
  }
  uint32_t target = id;
  if (STATUS_ENUM s = storage->update_node(&target, type, props, rel_manager.node_record(id) + 1))
    return log_status(s);
  return S_OK;
}

STATUS_ENUM graph_db::update_node(uint32_t id, const prop_row& props) {
  const auto writing = enter_write();
  if (!writing) return writing.status;
  check_is_writable();
  return update_node_at(id, nullptr, props);
}

STATUS_ENUM graph_db::update_nodes(const std::vector<uint32_t>& node_ids, const prop_rows& rows, long long& count,
                                   std::vector<int>& updated) {
  const auto writing = enter_write();
  if (!writing) return writing.status;
  check_is_writable();
  if (node_ids.size() != rows.size()) return log_status(S_INVALID_PARAMETER);
  count = 0;
  for (size_t i = 0; i < node_ids.size(); ++i) {
    if (STATUS_ENUM s = update_node_at(node_ids[i], nullptr, rows[i])) return s;
    updated.push_back(static_cast<int>(node_ids[i]));
    ++count;
  }
  return S_OK;
}

STATUS_ENUM graph_db::update_nodes(const std::vector<node_entity>& keys, const prop_rows& rows, long long& count,
                                   std::vector<int>& updated) {
  const auto writing = enter_write();
  if (!writing) return writing.status;
  check_is_writable();
  if (keys.size() != rows.size()) return log_status(S_INVALID_PARAMETER);
  count = 0;
  for (size_t i = 0; i < keys.size(); ++i) {
    uint32_t id = NO_NODE_ID;
    if (STATUS_ENUM s = storage->get_node_id_by_index(keys[i].type, keys[i].props, id)) return log_status(s);
    if (STATUS_ENUM s = update_node_at(id, &keys[i].type, rows[i])) return s;
    updated.push_back(static_cast<int>(id));
    ++count;
  }
  return S_OK;
}

STATUS_ENUM graph_db::set_node_props_default(uint32_t id, const std::vector<std::string>& names) {
  const auto writing = enter_write();
  if (!writing) return writing.status;
  check_is_writable();
  if (!is_live_as_given(id)) return S_NOT_FOUND;
  entity_schema_s schema;
  if (STATUS_ENUM s = storage->get_node_schema_by_id(rel_manager.node_type(id), schema)) return log_status(s);
  prop_row row;
  for (const auto& name : names) {
    const entity_property_i* p = nullptr;
    for (const auto& q : schema.props)
      if (q.name == name && q.is_valid()) {
        p = &q;
        break;
      }
    // A name the type does not have has no default to take: refuse the call before writing.
    if (!p) return log_status(S_INVALID_PARAMETER);
    row[name] = p->default_value;
  }
  uint32_t target = id;
  if (STATUS_ENUM s = storage->update_node(&target, schema.type, row, rel_manager.node_record(id) + 1))
    return log_status(s);
  return S_OK;
}

}  // namespace vorn::graph::memdb::v2
