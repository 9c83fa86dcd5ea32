// engine: node operations (their updates and removals are in engine_writes.cpp; the reads they
// share with edges in engine_entities.cpp).
#include <rocksdb/write_batch.h>

#include <algorithm>

#include "bedrock/log.h"
#include "bedrock/src/storage/engine.h"
#include "bedrock/src/storage/entity_writes.h"

namespace vorn::graph::storage::detail {

S engine::read_row(cf_id cf, const std::string& key, std::string& blob, const rocksdb::Snapshot* snap) {
  rocksdb::ReadOptions ro;
  ro.snapshot = snap;
  return rocks_status(db_->Get(ro, cf_[cf], key, &blob));
}

bool engine::node_exists(uint32_t id) {
  rocksdb::PinnableSlice v;
  return db_->Get(rocksdb::ReadOptions(), cf_[CF_NODE_IDS], be32_key(id), &v).ok();
}

S engine::unique_lookup_key(entity_kind k, const type_info& t, const index_info& ix,
                            const std::vector<std::string>& texts, std::string& key) {
  std::vector<const std::string*> at(texts.size());
  for (size_t i = 0; i < texts.size(); ++i) at[i] = &texts[i];
  return unique_lookup_key(k, t, ix, at.data(), at.size(), key);
}

S engine::unique_lookup_key(entity_kind k, const type_info& t, const index_info& ix, const std::string* const* texts,
                            size_t n, std::string& key) {
  if (n != ix.pos.size()) return S_INVALID_PARAMETER;
  key.clear();
  append_index_prefix(key, k, t.id, ix.uid);
  for (size_t i = 0; i < ix.pos.size(); ++i) {
    if (!texts[i]) return S_INVALID_PARAMETER;
    prop_data v(t.props[ix.pos[i]].p.type);
    if (!v.set_value(*texts[i])) return S_INVALID_PARAMETER;
    if (v.is_null()) v = t.props[ix.pos[i]].def;  // no value: the default, as rows read it
    if (v.is_null()) return S_NOT_FOUND;
    if (!is_numeric_type(v.get_type()) && v.get_type() != Geometry && v.held_text().empty())
      return S_NOT_FOUND;  // empty texts are never indexed
    append_index_component(key, v);
  }
  return S_OK;
}

S engine::lookup_unique(entity_kind k, const type_info& t, const index_info& ix, const std::vector<std::string>& texts,
                        std::string& entity) {
  std::string key;
  if (S s = unique_lookup_key(k, t, ix, texts, key)) return s;
  return index_value(key, entity);
}

// ---- reads ----

S engine::get_free_node_ids(std::vector<uint32_t>& out) {
  const uint64_t size = next_node_id_.load();
  std::vector<uint32_t> free;
  std::unique_ptr<rocksdb::Iterator> it(db_->NewIterator(rocksdb::ReadOptions(), cf_[CF_NODE_IDS]));
  uint64_t expect = 0;
  for (it->SeekToFirst(); it->Valid(); it->Next()) {
    if (it->key().size() != 4) continue;
    uint64_t id = get_be32(it->key().data());
    if (id >= size) break;
    for (; expect < id; ++expect) free.push_back(static_cast<uint32_t>(expect));
    expect = id + 1;
  }
  if (!it->status().ok()) return rocks_status(it->status());
  for (; expect < size; ++expect) free.push_back(static_cast<uint32_t>(expect));
  out = std::move(free);
  return S_OK;
}

void engine::node_ids_by_keys(const std::vector<const node_entity*>& keys, std::vector<uint32_t>& ids,
                              std::vector<S>& status) {
  ids.assign(keys.size(), NO_NODE_ID);
  status.assign(keys.size(), S_OK);
  auto snap = schema();
  // The unique index of the previous key, kept while the keys name the same type and properties.
  const node_entity* prev = nullptr;
  const type_info* t = nullptr;
  const index_info* ix = nullptr;
  S prev_status = S_OK;
  auto same_names = [](const pmap& a, const pmap& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](const auto& x, const auto& y) {
             return x.first == y.first;
           });
  };
  std::vector<std::string> enc;
  std::vector<size_t> pos;
  enc.reserve(keys.size());
  pos.reserve(keys.size());
  std::vector<std::string> texts;
  std::string key;
  for (size_t k = 0; k < keys.size(); ++k) {
    const node_entity& e = *keys[k];
    if (!prev || e.type != prev->type || !same_names(e.props, prev->props)) {
      prev = &e;
      t = snap->find(NODE, e.type);
      ix = nullptr;
      prev_status = S_NOT_FOUND;
      if (t) {
        std::vector<std::string> names;
        for (const auto& [n, v] : e.props) names.push_back(n);
        prev_status = find_unique_index(*t, names, ix);
      }
    }
    if (prev_status) {
      status[k] = prev_status;
      continue;
    }
    texts.clear();
    for (const auto& n : ix->prop_names) texts.push_back(e.props.at(n));
    if (S s = unique_lookup_key(NODE, *t, *ix, texts, key)) {
      status[k] = s;
      continue;
    }
    enc.push_back(std::move(key));
    pos.push_back(k);
  }
  if (pos.empty()) return;
  std::vector<rocksdb::Slice> ks(enc.begin(), enc.end());
  std::vector<rocksdb::PinnableSlice> vs(pos.size());
  std::vector<rocksdb::Status> sts(pos.size());
  db_->MultiGet(rocksdb::ReadOptions(), cf_[CF_IDX], pos.size(), ks.data(), vs.data(), sts.data());
  for (size_t i = 0; i < pos.size(); ++i) {
    const size_t k = pos[i];
    if (!sts[i].ok()) {
      status[k] = rocks_status(sts[i]);
    } else if (vs[i].size() != 4) {
      status[k] = S_MAIN_FILES_ARE_DAMAGED;
    } else {
      ids[k] = get_be32(vs[i].data());
    }
  }
}

S engine::node_id_by_unique_value(const std::string& type, const std::string& prop, const std::string& value,
                                  uint32_t& id) {
  return node_id_by_key(type, pmap{{prop, value}}, id, nullptr);
}

S engine::node_id_by_unique_index(const std::string& type, const index& ix, const trow& values, uint32_t& id) {
  auto snap = schema();
  const type_info* t = snap->find(NODE, type);
  if (!t) return S_NOT_FOUND;
  if (values.size() != ix.props.size()) return S_INVALID_PARAMETER;
  const index_info* found = nullptr;
  for (const auto& i : t->indexes)
    if (i.unique() && i.name == ix.name) found = &i;
  if (!found)
    if (S s = find_unique_index(*t, ix.props, found)) return s;
  pmap byname;
  for (size_t i = 0; i < values.size(); ++i) byname[ix.props[i]] = values[i];
  std::vector<std::string> texts;
  for (const auto& n : found->prop_names) {
    auto it = byname.find(n);
    if (it == byname.end()) return S_INVALID_PARAMETER;
    texts.push_back(it->second);
  }
  std::string entity;
  if (S s = lookup_unique(NODE, *t, *found, texts, entity)) return s;
  if (entity.size() != entity_traits<NODE>::suffix_size) return S_MAIN_FILES_ARE_DAMAGED;
  id = entity_traits<NODE>::id_of_suffix(entity.data());
  return S_OK;
}

// ---- single writes ----

S engine::add_node(const std::string& type, const trow& row, uint32_t& id) {
  std::shared_lock gate(write_gate_);
  auto snap = schema();
  const type_info* t = snap->find(NODE, type);
  if (!t) return S_NOT_FOUND;
  row_vals vals;
  if (S s = convert_row(*t, row, vals)) return s;
  std::vector<std::string> ukeys;
  std::vector<uint32_t> stripes;
  unique_keys_of(NODE, *t, vals, ukeys, stripes);
  auto g = stripes_.lock(std::move(stripes));
  if (S s = held_key<NODE>(ukeys, id)) return s;
  uint64_t nid = next_node_id_.load();
  do {
    if (nid > MAX_NODE_ID) return S_CREATE_ID_FAILED;
  } while (!next_node_id_.compare_exchange_weak(nid, nid + 1));
  const auto id32 = static_cast<uint32_t>(nid);
  std::vector<idx_entry> ents;
  index_entries(NODE, *t, vals, be32_key(id32), ents);
  rocksdb::WriteBatch b;
  b.Put(cf_[CF_NODE_IDS], be32_key(id32), std::string(1, static_cast<char>(t->id)));
  b.Put(cf_[CF_NODES], node_key(t->id, id32), encode_row(*t, vals));
  for (const auto& e : ents) b.Put(cf_[CF_IDX], e.key, e.value);
  if (S s = write_data(b, false, nid + 1)) {
    // The id goes back unless another write took the one after it meanwhile.
    uint64_t expected = nid + 1;
    next_node_id_.compare_exchange_strong(expected, nid);
    return s;
  }
  id = id32;
  return S_OK;
}

// ---- batch upsert ----

S engine::add_or_update_node_batch(const std::string& type, uint8_t* recs, uint32_t width,
                                   const std::vector<trow>& rows, std::vector<uint32_t>& ids,
                                   std::vector<S>& row_status) {
  // A batch excludes every other data write (they hold the gate shared): it reads and changes
  // keys it cannot name before it has read them.
  std::unique_lock gate(write_gate_);
  auto snap = schema();
  const type_info* t = snap->find(NODE, type);
  if (!t) return S_NOT_FOUND;
  if (!rows.empty() && (width < 1 || !recs)) return S_INVALID_PARAMETER;
  const uint32_t sw = width - 1;
  const bool has_unique =
      std::any_of(t->indexes.begin(), t->indexes.end(), [](const index_info& i) { return i.unique(); });

  std::vector<uint32_t> out_ids(rows.size(), NO_NODE_ID);
  std::vector<S> out_status(rows.size(), S_OK);
  rocksdb::WriteBatch b;
  // Effects of earlier rows of this batch on unique keys and rows, which the store cannot show yet.
  batch_keys<uint32_t> keys;
  std::unordered_map<uint32_t, std::string> pending_rows;
  std::vector<deferred_code> pending;
  uint64_t max_new = 0;

  auto owner_of = [&](const std::string& k, uint32_t& owner) {
    return keys.holder(
        k, owner, [&](const std::string& key, std::string& v) { return index_value(key, v); },
        entity_traits<NODE>::suffix_size,
        [](const std::string& v) { return entity_traits<NODE>::id_of_suffix(v.data()); });
  };

  row_vals vals, old;
  std::vector<idx_entry> old_e, new_e;
  std::vector<code_request> reqs;
  for (size_t k = 0; k < rows.size(); ++k) {
    S s = convert_row(*t, rows[k], vals);
    if (s) {
      out_status[k] = s;
      continue;
    }
    // The first unique key already held names the node this row updates.
    uint32_t match = NO_NODE_ID;
    bool bad = false;
    for (const auto& ix : t->indexes) {
      std::string key;
      if (!ix.unique() || !unique_key(NODE, *t, ix, vals, key)) continue;
      uint32_t owner = NO_NODE_ID;
      S os = owner_of(key, owner);
      if (os == S_NOT_FOUND) continue;
      if (os) return os;
      if (match == NO_NODE_ID) match = owner;
      else if (owner != match) bad = true;  // another unique key belongs to another node
    }
    if (bad) {
      out_status[k] = S_CONSTRAINT_VERIFICATION_FAILED;
      continue;
    }
    uint32_t id;
    if (match != NO_NODE_ID) {
      id = match;
      std::string blob;
      if (auto pit = pending_rows.find(id); pit != pending_rows.end()) {
        blob = pit->second;
      } else {
        S rs = read_row(CF_NODES, node_key(t->id, id), blob);
        if (rs == S_NOT_FOUND) {  // the key belongs to a node of another type or a lost row
          out_status[k] = S_CONSTRAINT_VERIFICATION_FAILED;
          continue;
        }
        if (rs) return rs;
      }
      if (!decode_row(*t, blob, old)) return S_MAIN_FILES_ARE_DAMAGED;
      keep_removed_values(*t, old, vals);
      index_entries(NODE, *t, old, be32_key(id), old_e);
    } else {
      uint64_t nid = next_node_id_.load();
      do {
        if (nid > MAX_NODE_ID) break;
      } while (!next_node_id_.compare_exchange_weak(nid, nid + 1));
      if (nid > MAX_NODE_ID) {
        out_status[k] = S_CREATE_ID_FAILED;
        continue;
      }
      id = static_cast<uint32_t>(nid);
      max_new = std::max(max_new, nid + 1);
      old_e.clear();
      b.Put(cf_[CF_NODE_IDS], be32_key(id), std::string(1, static_cast<char>(t->id)));
    }
    index_entries(NODE, *t, vals, be32_key(id), new_e);
    std::string blob = encode_row(*t, vals);
    b.Put(cf_[CF_NODES], node_key(t->id, id), blob);
    keys.change(b, cf_[CF_IDX], old_e, new_e, id);
    if (has_unique) pending_rows[id] = std::move(blob);

    // The slot: numbers now; texts whose codes exist now, the others after the loop.
    if (S cs = write_batch_slot(*t, vals, recs + k * static_cast<size_t>(width) + 1, sw, reqs, pending)) return cs;
    out_ids[k] = id;
  }
  if (S s = finish_batch_slots(pending)) return s;
  sort_batch(b);
  if (S s = write_data(b, true, max_new)) return s;
  ids = std::move(out_ids);
  row_status = std::move(out_status);
  return S_OK;
}

}  // namespace vorn::graph::storage::detail
