// Edge writes: add and add-or-update, by node keys or by node ids, row by row or as one storage
// batch, with placeholder nodes for missing ends.
//
// Every edge goes to storage first (which gives it its rel id and encodes its cached bytes), then
// to memory: the out-record in the start's row, the in-record in the end's row, the adjacency
// table. When the memory step of an edge this call stored fails, the edge is removed from storage
// again; when that is impossible the graph is marked for a rebuild and the call answers
// S_INTERNAL_SERVER_ERROR (63).
//
// During an oplog replay, an edge type without a unique index and without single mode takes the
// lowest rel id that memory has free between its two ends; the graph asks storage for exactly that
// rel id, and keeps whatever rel id storage answers, so the two never disagree.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <optional>

#include <oneapi/tbb/parallel_for_each.h>

#include "bedrock/log.h"
#include "bedrock/string_util.h"
#include "bedrock/vorn_exception.h"
#include "graph/inmem-db/src/v2/store/graph_db.h"
#include "graph/inmem-db/src/v2/records/slot_layout.h"
#include "graph/inmem-db/src/v2/store/write_passes.h"

namespace vorn::graph::memdb::v2 {

namespace {

constexpr const char* kGraphDbEdgesLog = "graph/inmem-db/src/v2/graph_db";
constexpr const char* kAlreadyInMemory = "Edges already exist.";

bool skip_model(Batch_Operation_Model m) { return m == Batch_Skip_Error || m == Batch_Skip_Error_Add_Placeholder; }

}  // namespace

// The arguments and working state of one edge write call.
struct graph_db::edge_call {
  const std::string& type;
  bool upsert;
  Batch_Operation_Model model;
  const std::vector<node_entity>* start_keys = nullptr;
  const std::vector<node_entity>* end_keys = nullptr;
  const std::vector<uint32_t>* start_ids = nullptr;
  const std::vector<uint32_t>* end_ids = nullptr;
  const prop_rows& rows;
  std::vector<long long>* failed = nullptr;  // node-key forms
  long long* count = nullptr;                // node-id forms
  std::vector<edge_id>& edges;

  entity_schema_s schema{};
  bool replay = false;
  size_t unique_indexes = 0;
  std::optional<resolved_rows> pre{};      // node-key forms under the skipping models
  std::vector<uint8_t> rec{};              // scratch record of one edge
  const char* message = nullptr;         // message of the last failing row, when not the status's

  bool by_keys() const { return start_keys != nullptr; }
  size_t size() const { return rows.size(); }
  // Replay writes choose the rel id from memory for types where storage cannot tell edges apart.
  bool memory_rel_rule() const { return replay && unique_indexes == 0 && !schema.single_mode; }
};

namespace {

// Appends the rel ids of every record of the type from start to end in start's out-row.
void rel_ids_in_memory(graph_db_rel_manager& m, uint32_t start, uint32_t end, uint8_t type,
                       std::vector<uint16_t>& used) {
  if (!m.rows_cover(start, end)) return;
  auto row = m.rel_table.row(start);
  const uint32_t other = end | NODE_ID_FLAG;
  for (size_t k = 0; k < row.size(); ++k)
    if (row[k].type_i == type && row[k].other() == other) used.push_back(row[k].rel_id());
}

// Lowest rel id that no record of the type from start to end carries in memory (0xFFFF when every
// rel id is taken).
uint16_t free_rel_id(graph_db_rel_manager& m, uint32_t start, uint32_t end, uint8_t type) {
  std::vector<uint16_t> used;
  rel_ids_in_memory(m, start, end, type, used);
  std::sort(used.begin(), used.end());
  uint32_t k = 0;
  for (uint16_t r : used) {
    if (r != k) break;
    ++k;
  }
  return k >= NO_REL_ID ? NO_REL_ID : static_cast<uint16_t>(k);
}

// Whether start's out-row holds a record of the type with that rel id and other end exactly
// end | bit 31 (parallel over a long row).
bool out_row_holds(graph_db_rel_manager& m, uint32_t start, uint32_t end, uint8_t type, uint16_t rel) {
  auto row = m.rel_table.row(start);
  const uint32_t other = end | NODE_ID_FLAG;
  std::atomic<bool> found{false};
  tbb::parallel_for_each(row.begin(), row.end(), [&](const vorn::global::rel_entity_ref& r) {
    if (found.load(std::memory_order_relaxed)) return;
    if (r.other() == other && r.type_i == type && r.rel_id() == rel) found.store(true, std::memory_order_relaxed);
  });
  return found.load();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The four operations

STATUS_ENUM graph_db::add_edge(const std::string& type, const std::vector<node_entity>& starts,
                               const std::vector<node_entity>& ends, const prop_rows& rows,
                               Batch_Operation_Model model, std::vector<long long>& failed,
                               std::vector<edge_id>& edges) {
  const auto writing = enter_write();
  if (!writing) return writing.status;
  edge_call c{type, false, model, &starts, &ends, nullptr, nullptr, rows, &failed, nullptr, edges};
  return write_edges(c);
}

STATUS_ENUM graph_db::add_edge(const std::string& type, const std::vector<uint32_t>& starts,
                               const std::vector<uint32_t>& ends, const prop_rows& rows, long long& count,
                               std::vector<edge_id>& edges) {
  const auto writing = enter_write();
  if (!writing) return writing.status;
  edge_call c{type, false, Batch_Stop_On_Error, nullptr, nullptr, &starts, &ends, rows, nullptr, &count, edges};
  return write_edges(c);
}

STATUS_ENUM graph_db::add_or_update_edge(const std::string& type, const std::vector<node_entity>& starts,
                                         const std::vector<node_entity>& ends, const prop_rows& rows,
                                         Batch_Operation_Model model, std::vector<long long>& failed,
                                         std::vector<edge_id>& edges) {
  const auto writing = enter_write();
  if (!writing) return writing.status;
  edge_call c{type, true, model, &starts, &ends, nullptr, nullptr, rows, &failed, nullptr, edges};
  return write_edges(c);
}

STATUS_ENUM graph_db::add_or_update_edge(const std::string& type, const std::vector<uint32_t>& starts,
                                         const std::vector<uint32_t>& ends, const prop_rows& rows, long long& count,
                                         std::vector<edge_id>& edges) {
  const auto writing = enter_write();
  if (!writing) return writing.status;
  edge_call c{type, true, Batch_Stop_On_Error, nullptr, nullptr, &starts, &ends, rows, nullptr, &count, edges};
  return write_edges(c);
}

STATUS_ENUM graph_db::write_edges(edge_call& c) {
  check_is_writable();
  if (c.count) *c.count = 0;
  if (c.by_keys() && !c.upsert && c.model == Batch_Skip_Error_Add_Placeholder) return S_UNSUPPORTED;
  const size_t n_starts = c.by_keys() ? c.start_keys->size() : c.start_ids->size();
  const size_t n_ends = c.by_keys() ? c.end_keys->size() : c.end_ids->size();
  if (c.rows.size() != n_starts || n_ends != n_starts)
    throw vorn_exception(S_INVALID_PARAMETER, "Parameters are not aligned.");
  if (storage->get_edge_schema(c.type, c.schema) != S_OK || c.schema.type_i >= EMPTY_TYPE)
    throw vorn_exception(S_INVALID_PARAMETER, "Edge type error.");
  c.replay = replay_mode();
  for (const auto& ix : c.schema.indexes)
    if (ix.type == INDEX_UNIQUE) ++c.unique_indexes;
  c.rec.resize(rel_manager.edge_width());

  if (c.by_keys()) {
    c.failed->reserve(c.failed->size() + c.size());
    c.edges.reserve(c.edges.size() + c.size());
    if (skip_model(c.model)) {
      c.pre.emplace(c.size());
      if (c.model == Batch_Skip_Error_Add_Placeholder) {
        rel_manager.enable_node_black_list(true);
        resolve_listing_missing(*storage, c.schema, *c.start_keys, *c.end_keys, c.rows, rel_manager.all_node_i, *c.pre);
        make_placeholders(c);
        // A placeholder whose storage write could not be undone leaves the graph refusing writes.
        if (needs_rebuild) return log_status(apart_status());
      } else {
        resolve_with_check(*storage, c.schema, *c.start_keys, *c.end_keys, c.rows, rel_manager.all_node_i, *c.pre);
      }
      if (c.upsert && c.unique_indexes <= 1) return write_edge_batch(c);
    }
  }
  return write_edge_rows(c);
}

// ---------------------------------------------------------------------------------------------
// Placeholder nodes

void graph_db::make_placeholders(edge_call& c) {
  std::string black_ids;
  auto place = [&](row_list& missing, const std::vector<node_entity>& keys, std::vector<uint32_t>& ids) {
    std::vector<uint64_t> order(missing.begin(), missing.end());
    std::sort(order.begin(), order.end());
    for (uint64_t r : order) {
      const node_entity& key = keys[r];
      std::vector<long long> f;
      std::vector<int> nids;
      const STATUS_ENUM s = add_node(key.type, prop_rows{key.props}, f, nids);
      if (s == S_OK && f.empty() && !nids.empty()) {
        const uint32_t id = static_cast<uint32_t>(nids.front());
        ids[r] = id;
        rel_manager.set_black_bit(id);
        black_ids += std::to_string(id) + ", ";
      } else {
        // An earlier row of this call may have made the node already.
        ids[r] = resolve_key(*storage, key, rel_manager.all_node_i);
      }
    }
  };
  place(c.pre->missing_start, *c.start_keys, c.pre->start_ids);
  place(c.pre->missing_end, *c.end_keys, c.pre->end_ids);
  if (!black_ids.empty()) VORN_LOG(1, 3, kGraphDbEdgesLog) << "black id list: " << black_ids;
}

// ---------------------------------------------------------------------------------------------
// Row by row

STATUS_ENUM graph_db::write_edge_rows(edge_call& c) {
  const uint8_t type_i = c.schema.type_i;
  const uint32_t width = rel_manager.edge_width();
  value_row local;

  // Undoes this call's storage write of an edge whose memory step failed.
  auto undo = [&](edge_id_basic ref) -> bool {
    STATUS_ENUM s;
    try {
      s = storage->remove_edge(&ref, c.type, c.rec.data() + 7);
    } catch (...) {
      s = S_STORAGE_ERROR;
    }
    if (s == S_OK || s == S_NOT_EXIST) return true;
    mark_needs_rebuild(string_util::str_format("edge (%u, %u, %u) stored but not in memory", ref.start_id,
                                               ref.end_id, static_cast<unsigned>(ref.rel_id)));
    return false;
  };

  auto record_edge = [&](uint32_t s, uint32_t e, uint16_t rel) {
    c.edges.push_back(edge_id{s, e, rel, type_i});
    if (c.count) ++*c.count;
  };

  // Appends the edge to memory. `ours`: this call stored it, so a failure removes it again.
  auto memory_step = [&](edge_id_basic ref, const value_row& values, bool ours) -> STATUS_ENUM {
    const uint32_t s = ref.start_id & NODE_ID_MASK, e = ref.end_id & NODE_ID_MASK;
    STATUS_ENUM st = S_OK;
    if (!rel_manager.rows_cover(s, e) || !is_live(s) || !is_live(e)) st = S_INVALID_PARAMETER;
    if (st == S_OK) {
      std::fill(c.rec.begin(), c.rec.end(), 0);
      c.rec[0] = type_i;
      try {
        st = storage->fill_edge_slot(ref, c.type, values, c.rec.data() + 7);
      } catch (...) {
        if (ours) undo(ref);
        throw;
      }
    }
    if (st != S_OK) {
      if (ours && !undo(ref)) return apart_status();
      return st;
    }
    try {
      rel_manager.append_edge(s, e, type_i, ref.rel_id, c.rec.data() + 7);
    } catch (...) {
      if (ours) undo(ref);
      throw;
    }
    if (rel_manager.adj_table) {
      adj.cover(size_t{std::max(s, e)} + 1);
      adj.add_edge(s, e);
    }
    record_edge(s, e, ref.rel_id);
    return S_OK;
  };

  // Rewrites the cached values of an edge that storage already holds. nullopt: not in memory.
  auto update_step = [&](edge_id_basic ref, const prop_row& row) -> std::optional<STATUS_ENUM> {
    const uint32_t s = ref.start_id & NODE_ID_MASK, e = ref.end_id & NODE_ID_MASK;
    if (!rel_manager.rows_cover(s, e)) return c.replay ? std::nullopt : std::optional(S_INVALID_PARAMETER);
    uint8_t* out = rel_manager.find_out_record(s, e, type_i, ref.rel_id);
    uint8_t* in = rel_manager.find_in_record(s, e, type_i, ref.rel_id);
    if (!out || !in) return std::nullopt;
    if (STATUS_ENUM st = storage->update_edge(&ref, c.type, row, out + 7)) return st;
    std::memcpy(in + 7, out + 7, width - 7);
    record_edge(s, e, ref.rel_id);
    return S_OK;
  };

  for (size_t i = 0; i < c.size(); ++i) {
    uint32_t s_id, e_id;
    const value_row* values = &local;
    if (c.pre) {
      const auto& p = *c.pre;
      if (p.start_ids[i] == NO_NODE_ID || p.end_ids[i] == NO_NODE_ID || p.invalid[i]) {
        c.failed->push_back(static_cast<long long>(i));
        continue;
      }
      s_id = p.start_ids[i];
      e_id = p.end_ids[i];
      values = &p.values[i];
    } else {
      if (utils::property::has_invalid_prop(c.schema, c.rows[i]))
        throw vorn_exception(S_INVALID_PARAMETER, "Has invalid properties.");
      if (c.by_keys()) {
        s_id = resolve_key(*storage, (*c.start_keys)[i], rel_manager.all_node_i);
        if (s_id == NO_NODE_ID) throw vorn_exception(S_INVALID_PARAMETER, "Invalid node.");
        e_id = resolve_key(*storage, (*c.end_keys)[i], rel_manager.all_node_i);
        if (e_id == NO_NODE_ID) throw vorn_exception(S_INVALID_PARAMETER, "Invalid node.");
      } else {
        s_id = (*c.start_ids)[i];
        e_id = (*c.end_ids)[i];
        // Ids are tested as given: an id with bit 31 set is never a live node.
        if (!is_live_as_given(s_id) || !is_live_as_given(e_id))
          throw vorn_exception(S_INVALID_PARAMETER, "Invalid node.");
      }
      normalise_row(c.schema, c.rows[i], local);
    }

    c.message = nullptr;
    STATUS_ENUM st;
    edge_id_basic ref{s_id, e_id, NO_REL_ID};
    std::optional<uint16_t> chosen;
    if (c.memory_rel_rule()) {
      chosen = free_rel_id(rel_manager, s_id, e_id, type_i);
      ref.rel_id = *chosen;
    }
    if (chosen && *chosen == NO_REL_ID) {
      st = S_OUT_OF_SIZE;  // every rel id between these two nodes is taken
    } else {
      st = storage->add_edge(c.type, *values, ref);
      if (st == S_EDGE_EXIST && chosen) {
        // Storage already holds an edge under the rel id memory has free: the replayed edge.
        ref = edge_id_basic{s_id, e_id, *chosen};
        st = S_CONSTRAINT_VERIFICATION_FAILED;
      }
      if (st == S_OK) {
        st = memory_step(ref, *values, true);
      } else if (st == S_CONSTRAINT_VERIFICATION_FAILED) {
        if (c.upsert) {
          const auto u = update_step(ref, c.rows[i]);
          if (u) st = *u;
          else st = c.replay ? memory_step(ref, *values, false) : S_NOT_FOUND;
        } else if (c.replay) {
          const uint32_t s = ref.start_id & NODE_ID_MASK, e = ref.end_id & NODE_ID_MASK;
          if (rel_manager.rows_cover(s, e) && out_row_holds(rel_manager, s, e, type_i, ref.rel_id)) {
            c.message = kAlreadyInMemory;
          } else {
            st = memory_step(ref, *values, false);
          }
        }
      }
    }
    if (st == S_OK) continue;
    if (needs_rebuild) {
      if (c.failed) c.failed->push_back(static_cast<long long>(i));
      return log_status(apart_status());
    }
    if (c.by_keys()) {
      c.failed->push_back(static_cast<long long>(i));
      if (skip_model(c.model)) continue;
      return c.message ? log_status(st, c.message) : st;
    }
    return c.message ? log_status(st, c.message) : log_status(st);
  }
  return S_OK;
}

// ---------------------------------------------------------------------------------------------
// One storage batch

STATUS_ENUM graph_db::write_edge_batch(edge_call& c) {
  const uint8_t type_i = c.schema.type_i;
  const uint32_t width = rel_manager.edge_width();
  auto& p = *c.pre;
  row_set bad;
  collect_failed(p, bad);

  std::vector<value_row> batch_rows;
  std::vector<edge_id_basic> refs;
  std::vector<uint64_t> index_map;
  batch_rows.reserve(c.size() - std::min(c.size(), bad.size()));
  refs.reserve(batch_rows.capacity());
  index_map.reserve(batch_rows.capacity());
  for (size_t i = 0; i < c.size(); ++i) {
    if (bad.count(i)) continue;
    batch_rows.push_back(std::move(p.values[i]));
    refs.push_back(edge_id_basic{p.start_ids[i], p.end_ids[i], NO_REL_ID});
    index_map.push_back(i);
  }
  const size_t m = batch_rows.size();
  vorn::global::edge_buffer buffer(width);
  buffer.resize(m);
  std::vector<std::pair<uint64_t, vorn_exception>> refused;
  STATUS_ENUM s;
  if (memory_matches_storage()) {
    // The records hold exactly the stored nodes and edges: storage asks them which ends exist and
    // which rel ids a pair holds instead of searching its own tables.
    storage::storage_interface2::edge_batch_view view;
    view.node_exists = [this](uint32_t id) { return is_live(id); };
    view.rels_taken = [this, type_i](uint32_t start, uint32_t end, std::vector<uint16_t>& taken) {
      rel_ids_in_memory(rel_manager, start, end, type_i, taken);
    };
    s = storage->add_or_update_edge_batch(c.type, buffer.data(), width, batch_rows, refs, refused, view);
  } else {
    s = storage->add_or_update_edge_batch(c.type, buffer.data(), width, batch_rows, refs, refused);
  }
  if (s != S_OK) throw vorn_exception(s, "storage add_or_update_edge_batch error.");

  std::vector<uint8_t> skip(m, 0);
  tbb::parallel_for_each(refused.begin(), refused.end(), [&](const std::pair<uint64_t, vorn_exception>& r) {
    if (r.first < m) {
      // Storage may list a position twice: the flag is written atomically.
      std::atomic_ref<uint8_t>(skip[r.first]).store(1, std::memory_order_relaxed);
      bad.insert(index_map[r.first]);
    }
  });

  try {
    for (size_t k = 0; k < m; ++k) {
      if (skip[k]) continue;
      const uint32_t st = refs[k].start_id & NODE_ID_MASK, en = refs[k].end_id & NODE_ID_MASK;
      const uint16_t rel = refs[k].rel_id;
      const uint8_t* slot = buffer.record(k) + 7;
      if (!rel_manager.rows_cover(st, en) || rel == NO_REL_ID) {
        // Storage wrote an edge memory cannot hold: the two now disagree.
        bad.insert(index_map[k]);
        if (!needs_rebuild) mark_needs_rebuild("batch edge written by storage outside the tables");
        continue;
      }
      uint8_t* out = rel_manager.find_out_record(st, en, type_i, rel);
      uint8_t* in = out ? rel_manager.find_in_record(st, en, type_i, rel) : nullptr;
      if (out && in) {
        std::memcpy(out + 7, slot, width - 7);
        std::memcpy(in + 7, slot, width - 7);
      } else {
        rel_manager.append_edge(st, en, type_i, rel, slot);
        if (rel_manager.adj_table) {
          adj.cover(size_t{std::max(st, en)} + 1);
          adj.add_edge(st, en);
        }
      }
      c.edges.push_back(edge_id{st, en, rel, type_i});
    }
  } catch (...) {
    // Storage holds the whole batch; memory holds only part of it.
    mark_needs_rebuild("batch edge write interrupted after storage committed it");
    throw;
  }
  copy_failed_rows(bad, *c.failed);
  if (needs_rebuild) return log_status(apart_status());
  return S_OK;
}

}  // namespace vorn::graph::memdb::v2
