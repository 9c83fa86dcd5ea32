// engine: edge operations (their updates and removals are in engine_writes.cpp; the reads they
// share with nodes in engine_entities.cpp). An edge is keyed
// by (type, start, end, rel); its rel id is the lowest one not in use between that start and end in
// that type, so replaying the same adds in memory gives the same ids. Writes lock the stripe of the
// (type, start, end) triple, so rel ids are chosen under the same lock that removals of that pair
// take, plus the stripes of both end nodes (an add checks that they exist) and of every unique key.
#include <rocksdb/write_batch.h>

#include <algorithm>

#include "bedrock/log.h"
#include "bedrock/src/storage/engine.h"
#include "bedrock/src/storage/entity_writes.h"

namespace vorn::graph::storage::detail {

namespace {

std::string triple_prefix(uint8_t type, uint32_t s, uint32_t e) {
  std::string p;
  put_u8(p, type);
  put_be32(p, s);
  put_be32(p, e);
  return p;
}

}  // namespace

S engine::lowest_free_rel(uint8_t type, uint32_t s, uint32_t e, const std::vector<uint16_t>& also_taken,
                          uint16_t& rel, rocksdb::Iterator* it) {
  std::unique_ptr<rocksdb::Iterator> own;
  if (!it) {
    own.reset(db_->NewIterator(rocksdb::ReadOptions(), cf_[CF_EDGES]));
    it = own.get();
  }
  const std::string prefix = triple_prefix(type, s, e);
  std::vector<uint16_t> taken(also_taken);
  for (it->Seek(prefix); it->Valid() && it->key().starts_with(prefix); it->Next())
    if (it->key().size() == 11) taken.push_back(get_be16(it->key().data() + 9));
  if (!it->status().ok()) return rocks_status(it->status());
  return lowest_not_taken(taken, rel);
}

S engine::lowest_not_taken(std::vector<uint16_t>& taken, uint16_t& rel) {
  std::sort(taken.begin(), taken.end());
  taken.erase(std::unique(taken.begin(), taken.end()), taken.end());
  uint32_t r = 0;
  for (uint16_t t : taken) {
    if (t != r) break;
    ++r;
  }
  if (r > 0xFFFE) return S_OUT_OF_SIZE;
  rel = static_cast<uint16_t>(r);
  return S_OK;
}

S engine::first_edge_of_pair(uint8_t type, uint32_t s, uint32_t e, uint16_t& rel, rocksdb::Iterator* it) {
  std::unique_ptr<rocksdb::Iterator> own;
  if (!it) {
    own.reset(db_->NewIterator(rocksdb::ReadOptions(), cf_[CF_EDGES]));
    it = own.get();
  }
  const std::string prefix = triple_prefix(type, s, e);
  it->Seek(prefix);
  if (it->Valid() && it->key().starts_with(prefix) && it->key().size() == 11) {
    rel = get_be16(it->key().data() + 9);
    return S_OK;
  }
  return it->status().ok() ? S_NOT_FOUND : rocks_status(it->status());
}

std::vector<edge_read_failure> engine::get_edges(uint8_t type_i, const std::vector<edge_id_basic>& keys,
                                                 std::vector<prow>& rows) {
  rows.resize(keys.size());
  auto snap = schema();
  const type_info* t = snap->get(EDGE, type_i);
  row_vals vals;
  return read_edge_values(type_i, keys, [&](size_t pos, std::string_view value) {
    if (!t) return S_EDGE_NOT_EXIST;  // dropped since the read took its snapshot
    if (!decode_row(*t, value, vals)) return S_MAIN_FILES_ARE_DAMAGED;
    typed_row(*t, vals, rows[pos]);
    return S_OK;
  });
}

std::vector<edge_read_failure> engine::read_edge_values(uint8_t type_i, const std::vector<edge_id_basic>& keys,
                                                        const std::function<S(size_t, std::string_view)>& take_value,
                                                        bool fill_cache) {
  std::vector<edge_read_failure> fails;
  auto snap = schema();
  const type_info* t = snap->get(EDGE, type_i);
  if (!t) {
    for (size_t i = 0; i < keys.size(); ++i) fails.push_back({i, S_EDGE_NOT_EXIST});
    return fails;
  }
  // A row read: handed to take_value, or a failure for pos.
  auto take = [&](size_t pos, const rocksdb::Status& st, std::string_view value) {
    if (st.IsNotFound()) {
      fails.push_back({pos, S_EDGE_NOT_EXIST});
    } else if (!st.ok()) {
      fails.push_back({pos, rocks_status(st)});
    } else if (S s = take_value(pos, value)) {
      fails.push_back({pos, s});
    }
  };
  std::vector<std::string> ks(keys.size());
  for (size_t i = 0; i < keys.size(); ++i)
    ks[i] = edge_key(t->id, keys[i].start_id & NODE_ID_MASK, keys[i].end_id & NODE_ID_MASK, keys[i].rel_id);
  read_values(CF_EDGES, ks, take, fill_cache);
  return fails;
}

S engine::edge_id_by_unique_prop(const std::string& type, const std::string& prop, const std::string& value,
                                 edge_id_basic& out) {
  return edge_id_by_key(type, pmap{{prop, value}}, out, nullptr);
}

// ---- single writes ----

S engine::add_edge(const std::string& type, const trow& row, edge_id_basic& ref) {
  std::shared_lock gate(write_gate_);
  auto snap = schema();
  const type_info* t = snap->find(EDGE, type);
  if (!t) return S_NOT_FOUND;
  const uint32_t s = ref.start_id & NODE_ID_MASK, e = ref.end_id & NODE_ID_MASK;
  row_vals vals;
  if (S st = convert_row(*t, row, vals)) return st;
  std::vector<std::string> ukeys;
  std::vector<uint32_t> stripes{stripe_locks::of(entity_traits<EDGE>::stripe_key(t->id, edge_id_basic{s, e, 0})),
                                stripe_locks::of(entity_traits<NODE>::stripe_key(t->id, s)),
                                stripe_locks::of(entity_traits<NODE>::stripe_key(t->id, e))};
  unique_keys_of(EDGE, *t, vals, ukeys, stripes);
  auto g = stripes_.lock(std::move(stripes));
  if (!node_exists(s) || !node_exists(e)) return S_NODE_NOT_EXIST;
  if (S hs = held_key<EDGE>(ukeys, ref)) return hs;
  uint16_t rel = 0;
  if (t->single_mode) {
    S fs = first_edge_of_pair(t->id, s, e, rel);
    if (fs == S_OK) {
      ref = edge_id_basic{s, e, rel};
      return S_CONSTRAINT_VERIFICATION_FAILED;
    }
    if (fs != S_NOT_FOUND) return fs;
  }
  if (ref.rel_id != NO_REL_ID) {
    // A rel id asked for by the caller (the graph replaying its oplog chooses it from memory).
    std::string taken;
    auto st = db_->Get(rocksdb::ReadOptions(), cf_[CF_EDGES], edge_key(t->id, s, e, ref.rel_id), &taken);
    if (st.ok()) return S_EDGE_EXIST;
    if (!st.IsNotFound()) return rocks_status(st);
    rel = ref.rel_id;
  } else if (S rs = lowest_free_rel(t->id, s, e, {}, rel)) {
    return rs;
  }
  std::vector<idx_entry> ents;
  index_entries(EDGE, *t, vals, edge_suffix(s, e, rel), ents);
  rocksdb::WriteBatch b;
  b.Put(cf_[CF_EDGES], edge_key(t->id, s, e, rel), encode_row(*t, vals));
  for (const auto& en : ents) b.Put(cf_[CF_IDX], en.key, en.value);
  if (S ws = write_data(b, false)) return ws;
  ref = edge_id_basic{s, e, rel};
  return S_OK;
}

// ---- batch upsert ----

S engine::add_or_update_edge_batch(const std::string& type, uint8_t* recs, uint32_t width,
                                   const std::vector<trow>& rows, std::vector<edge_id_basic>& refs,
                                   std::vector<std::pair<uint64_t, vorn_exception>>& refused,
                                   const storage_interface2::edge_batch_view* view) {
  // A batch excludes every other data write (they hold the gate shared): it reads and changes
  // keys it cannot name before it has read them.
  std::unique_lock gate(write_gate_);
  auto snap = schema();
  const type_info* t = snap->find(EDGE, type);
  if (!t) return S_NOT_FOUND;
  if (refs.size() != rows.size()) return S_INVALID_PARAMETER;
  if (!rows.empty() && (width < 7 || !recs)) return S_INVALID_PARAMETER;
  const uint32_t sw = width - 7;

  std::vector<edge_id_basic> out_refs(refs);
  std::vector<std::pair<uint64_t, vorn_exception>> out_refused;
  rocksdb::WriteBatch b;
  // What earlier entries of this batch did, which the store cannot show yet.
  batch_keys<std::string> keys;  // owners are edge suffixes
  std::unordered_map<std::string, std::string> pending_rows;  // edge suffix -> row blob
  std::unordered_map<std::string, std::vector<uint16_t>> added;  // triple prefix -> new rel ids
  std::unordered_map<uint32_t, bool> node_known;
  std::vector<deferred_code> pending;
  std::unique_ptr<rocksdb::Iterator> it(db_->NewIterator(rocksdb::ReadOptions(), cf_[CF_EDGES]));

  const bool view_nodes = view && view->node_exists, view_rels = view && view->rels_taken;
  auto exists = [&](uint32_t id) {
    if (view_nodes) return view->node_exists(id);
    auto [pos, fresh] = node_known.try_emplace(id, false);
    if (fresh) pos->second = node_exists(id);
    return pos->second;
  };
  // The rel ids the pair holds in the store (from the view when there is one) and, when new_rels is
  // given, those this batch added.
  std::vector<uint16_t> taken;
  auto pair_rels = [&](uint32_t s, uint32_t e, const std::vector<uint16_t>* new_rels) {
    taken.clear();
    view->rels_taken(s, e, taken);
    if (new_rels) taken.insert(taken.end(), new_rels->begin(), new_rels->end());
  };
  auto owner_of = [&](const std::string& k, std::string& owner) {
    return keys.holder(
        k, owner, [&](const std::string& key, std::string& v) { return index_value(key, v); },
        entity_traits<EDGE>::suffix_size, [](const std::string& v) { return v; });
  };
  auto refuse = [&](size_t k, S s) { out_refused.emplace_back(k, vorn_exception(s)); };

  row_vals vals, old;
  std::vector<idx_entry> old_e, new_e;
  std::vector<code_request> reqs;
  for (size_t k = 0; k < rows.size(); ++k) {
    const uint32_t s = refs[k].start_id & NODE_ID_MASK, e = refs[k].end_id & NODE_ID_MASK;
    if (!exists(s) || !exists(e)) {
      refuse(k, S_NODE_NOT_EXIST);
      continue;
    }
    if (S cs = convert_row(*t, rows[k], vals)) {
      refuse(k, cs);
      continue;
    }
    // The edge this entry updates: the holder of its first unique key that is held, else (single
    // mode) the edge already joining the pair.
    std::string match;
    bool clash = false;
    for (const auto& ix : t->indexes) {
      std::string key, owner;
      if (!ix.unique() || !unique_key(EDGE, *t, ix, vals, key)) continue;
      S os = owner_of(key, owner);
      if (os == S_NOT_FOUND) continue;
      if (os) return os;
      if (match.empty()) match = owner;
      else if (owner != match) clash = true;
    }
    if (!match.empty()) {
      edge_id_basic m = entity_traits<EDGE>::id_of_suffix(match.data());
      if (m.start_id != s || m.end_id != e) clash = true;  // the key is held by an edge of another pair
    }
    if (clash) {
      refuse(k, S_CONSTRAINT_VERIFICATION_FAILED);
      continue;
    }
    const std::string triple = triple_prefix(t->id, s, e);
    auto& new_rels = added[triple];
    if (match.empty() && t->single_mode) {
      uint16_t r0 = 0;
      S fs = S_NOT_FOUND;
      if (view_rels) {
        pair_rels(s, e, nullptr);
        if (!taken.empty()) {
          r0 = *std::min_element(taken.begin(), taken.end());
          fs = S_OK;
        }
      } else {
        fs = first_edge_of_pair(t->id, s, e, r0, it.get());
      }
      if (fs != S_OK && fs != S_NOT_FOUND) return fs;
      bool stored = fs == S_OK;
      if (!new_rels.empty() && (!stored || new_rels.front() < r0)) {
        r0 = new_rels.front();
        stored = true;
      }
      if (stored) match = edge_suffix(s, e, r0);
    }
    uint16_t rel;
    if (!match.empty()) {
      rel = entity_traits<EDGE>::id_of_suffix(match.data()).rel_id;
      std::string blob;
      if (auto pit = pending_rows.find(match); pit != pending_rows.end()) {
        blob = pit->second;
      } else {
        S rs = read_row(CF_EDGES, edge_key(t->id, s, e, rel), blob);
        if (rs == S_NOT_FOUND) {
          refuse(k, S_CONSTRAINT_VERIFICATION_FAILED);
          continue;
        }
        if (rs) return rs;
      }
      if (!decode_row(*t, blob, old)) return S_MAIN_FILES_ARE_DAMAGED;
      keep_removed_values(*t, old, vals);
      index_entries(EDGE, *t, old, match, old_e);
    } else {
      S rs;
      if (view_rels) {
        pair_rels(s, e, &new_rels);
        rs = lowest_not_taken(taken, rel);
      } else {
        rs = lowest_free_rel(t->id, s, e, new_rels, rel, it.get());
      }
      if (rs) {
        if (rs != S_OUT_OF_SIZE) return rs;
        refuse(k, rs);
        continue;
      }
      new_rels.insert(std::lower_bound(new_rels.begin(), new_rels.end(), rel), rel);
      old_e.clear();
    }
    const std::string suffix = edge_suffix(s, e, rel);
    index_entries(EDGE, *t, vals, suffix, new_e);
    std::string blob = encode_row(*t, vals);
    b.Put(cf_[CF_EDGES], edge_key(t->id, s, e, rel), blob);
    keys.change(b, cf_[CF_IDX], old_e, new_e, suffix);
    if (t->single_mode || !t->indexes.empty()) pending_rows[suffix] = std::move(blob);

    if (S cs = write_batch_slot(*t, vals, recs + k * static_cast<size_t>(width) + 7, sw, reqs, pending)) return cs;
    out_refs[k].rel_id = rel;
  }
  if (S fs = finish_batch_slots(pending)) return fs;
  sort_batch(b);
  if (b.Count() > 0)
    if (S s = write_data(b, true)) return s;
  refs = std::move(out_refs);
  refused = std::move(out_refused);
  return S_OK;
}

}  // namespace vorn::graph::storage::detail
