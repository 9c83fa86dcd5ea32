// Writes of nodes and edges at identities the caller chooses: a graph derived from another keeps
// the ids it assigned in memory, so storage must take them as given rather than hand out its own.
// One write batch per call, all or nothing; the batch holds the write gate exclusively, so nothing
// written meanwhile can take an id or a unique key that was checked free.
#include <rocksdb/write_batch.h>

#include <algorithm>
#include <mutex>
#include <unordered_set>

#include "bedrock/src/storage/engine.h"

namespace vorn::graph::storage::detail {

S engine::placed_vals(const type_info& t, const prow& row, row_vals& vals) {
  if (row.size() != t.props.size()) return S_INVALID_PARAMETER;
  vals.reset(row.size());
  for (size_t i = 0; i < row.size(); ++i) {
    if (row[i].get_type() != static_cast<int32_t>(t.props[i].p.type)) return S_INVALID_TYPE;
    if (row[i].is_null()) continue;  // absent: reads as the default
    vals.v[i] = row[i];
    vals.present[i] = 1;
  }
  return S_OK;
}

namespace {

// Unique keys of one row checked against the store and against the rows before it in the batch.
S check_unique(rocksdb::DB* db, rocksdb::ColumnFamilyHandle* idx, std::unordered_set<std::string>& seen,
               const std::vector<std::string>& keys) {
  for (const auto& k : keys) {
    if (!seen.insert(k).second) return S_CONSTRAINT_VERIFICATION_FAILED;
    rocksdb::PinnableSlice holder;
    auto st = db->Get(rocksdb::ReadOptions(), idx, k, &holder);
    if (st.ok()) return S_CONSTRAINT_VERIFICATION_FAILED;
    if (!st.IsNotFound()) return rocks_status(st);
  }
  return S_OK;
}

}  // namespace

S engine::add_nodes_at(uint8_t type_i, const uint32_t* ids, const prow* rows, size_t n, uint8_t* const* slots) {
  std::unique_lock gate(write_gate_);
  auto snap = schema();
  const type_info* t = snap->get(NODE, type_i);
  if (!t) return S_NODE_NOT_EXIST;
  std::vector<row_vals> vals(n);
  std::unordered_set<uint32_t> taken;
  std::unordered_set<std::string> ukeys;
  uint64_t next = 0;
  for (size_t k = 0; k < n; ++k) {
    const uint32_t id = ids[k] & NODE_ID_MASK;
    if (id > MAX_NODE_ID) return S_INVALID_PARAMETER;
    if (S s = placed_vals(*t, rows[k], vals[k])) return s;
    if (!taken.insert(id).second || node_exists(id)) return S_NODE_EXIST;
    std::vector<std::string> keys;
    for (const auto& ix : t->indexes) {
      std::string key;
      if (ix.unique() && unique_key(NODE, *t, ix, vals[k], key)) keys.push_back(std::move(key));
    }
    if (S s = check_unique(db_, cf_[CF_IDX], ukeys, keys)) return s;
    next = std::max<uint64_t>(next, uint64_t{id} + 1);
  }
  // Cached bytes: every text code the rows need, assigned in one request.
  const uint32_t width = slot_width(NODE);
  std::vector<code_request> reqs;
  std::vector<size_t> first(n, 0);
  for (size_t k = 0; k < n; ++k) {
    first[k] = reqs.size();
    if (slots && slots[k]) collect_codes(*t, vals[k], width, reqs);
  }
  if (S s = resolve_codes(reqs, true)) return s;
  rocksdb::WriteBatch b;
  std::vector<idx_entry> ents;
  for (size_t k = 0; k < n; ++k) {
    const uint32_t id = ids[k] & NODE_ID_MASK;
    ents.clear();
    index_entries(NODE, *t, vals[k], be32_key(id), ents);
    b.Put(cf_[CF_NODE_IDS], be32_key(id), std::string(1, static_cast<char>(t->id)));
    b.Put(cf_[CF_NODES], node_key(t->id, id), encode_row(*t, vals[k]));
    for (const auto& e : ents) b.Put(cf_[CF_IDX], e.key, e.value);
  }
  if (n == 0) return S_OK;
  // The id counter covers every placed id, so ids handed out later never collide with them.
  uint64_t cur = next_node_id_.load();
  const uint64_t after = std::max(cur, next);
  if (S s = write_data(b, false, after)) return s;
  while (cur < after && !next_node_id_.compare_exchange_weak(cur, after)) {
  }
  for (size_t k = 0; k < n; ++k)
    if (slots && slots[k]) write_slot(*t, vals[k], slots[k], width, reqs, first[k]);
  return S_OK;
}

S engine::add_edges_at(uint8_t type_i, const edge_id_basic* keys, const prow* rows, size_t n,
                       uint8_t* const* slots) {
  std::unique_lock gate(write_gate_);
  auto snap = schema();
  const type_info* t = snap->get(EDGE, type_i);
  if (!t) return S_EDGE_NOT_EXIST;
  std::vector<row_vals> vals(n);
  std::unordered_set<std::string> taken, ukeys;
  std::unordered_set<uint32_t> live;  // endpoints already found in the store
  for (size_t k = 0; k < n; ++k) {
    const uint32_t s = keys[k].start_id & NODE_ID_MASK, e = keys[k].end_id & NODE_ID_MASK;
    if (keys[k].rel_id == NO_REL_ID) return S_INVALID_PARAMETER;
    if (S st = placed_vals(*t, rows[k], vals[k])) return st;
    for (uint32_t id : {s, e}) {
      if (live.count(id)) continue;
      if (!node_exists(id)) return S_NODE_NOT_EXIST;
      live.insert(id);
    }
    std::string key = edge_key(t->id, s, e, keys[k].rel_id);
    if (!taken.insert(key).second) return S_EDGE_EXIST;
    rocksdb::PinnableSlice holder;
    auto st = db_->Get(rocksdb::ReadOptions(), cf_[CF_EDGES], key, &holder);
    if (st.ok()) return S_EDGE_EXIST;
    if (!st.IsNotFound()) return rocks_status(st);
    std::vector<std::string> uk;
    for (const auto& ix : t->indexes) {
      std::string u;
      if (ix.unique() && unique_key(EDGE, *t, ix, vals[k], u)) uk.push_back(std::move(u));
    }
    if (S us = check_unique(db_, cf_[CF_IDX], ukeys, uk)) return us;
  }
  const uint32_t width = slot_width(EDGE);
  std::vector<code_request> reqs;
  std::vector<size_t> first(n, 0);
  for (size_t k = 0; k < n; ++k) {
    first[k] = reqs.size();
    if (slots && slots[k]) collect_codes(*t, vals[k], width, reqs);
  }
  if (S s = resolve_codes(reqs, true)) return s;
  if (n == 0) return S_OK;
  rocksdb::WriteBatch b;
  std::vector<idx_entry> ents;
  for (size_t k = 0; k < n; ++k) {
    const uint32_t s = keys[k].start_id & NODE_ID_MASK, e = keys[k].end_id & NODE_ID_MASK;
    ents.clear();
    index_entries(EDGE, *t, vals[k], edge_suffix(s, e, keys[k].rel_id), ents);
    b.Put(cf_[CF_EDGES], edge_key(t->id, s, e, keys[k].rel_id), encode_row(*t, vals[k]));
    for (const auto& en : ents) b.Put(cf_[CF_IDX], en.key, en.value);
  }
  if (S s = write_data(b, false)) return s;
  for (size_t k = 0; k < n; ++k)
    if (slots && slots[k]) write_slot(*t, vals[k], slots[k], width, reqs, first[k]);
  return S_OK;
}

S engine::get_edge(uint8_t type_i, const edge_id& key, prow& out) {
  return get_edge(type_i, edge_id_basic{key.start_id & NODE_ID_MASK, key.end_id & NODE_ID_MASK, key.rel_id}, out);
}

}  // namespace vorn::graph::storage::detail
