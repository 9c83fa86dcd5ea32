// engine: edge operations. An edge is keyed by (type, start, end, rel); its rel id is the lowest
// one not in use between that start and end in that type, so replaying the same adds in memory
// gives the same ids. Writes lock the stripe of the (type, start, end) triple, so rel ids are
// chosen under the same lock that removals of that pair take, plus the stripes of both end nodes
// (an add checks that they exist) and of every unique key.
#include <rocksdb/write_batch.h>

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "bedrock/log.h"
#include "bedrock/src/storage/engine.h"

namespace vorn::graph::storage::detail {

namespace {

std::string triple_stripe_key(uint8_t type, uint32_t s, uint32_t e) {
  std::string k = "e";
  put_u8(k, type);
  put_be32(k, s);
  put_be32(k, e);
  return k;
}

std::string node_stripe_key(uint32_t id) {
  std::string k = "n";
  put_be32(k, id);
  return k;
}

edge_id_basic parse_suffix(std::string_view v) {
  edge_id_basic r;
  r.start_id = get_be32(v.data());
  r.end_id = get_be32(v.data() + 4);
  r.rel_id = get_be16(v.data() + 8);
  return r;
}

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

S engine::read_edge_vals(const type_info& t, const edge_id_basic& key, row_vals& vals) {
  rocksdb::PinnableSlice blob;
  auto st = db_->Get(rocksdb::ReadOptions(), cf_[CF_EDGES],
                     edge_key(t.id, key.start_id & NODE_ID_MASK, key.end_id & NODE_ID_MASK, key.rel_id), &blob);
  if (st.IsNotFound()) return S_EDGE_NOT_EXIST;
  if (!st.ok()) return rocks_status(st);
  if (!decode_row(t, std::string_view(blob.data(), blob.size()), vals)) return S_MAIN_FILES_ARE_DAMAGED;
  return S_OK;
}

// ---- reads ----

S engine::get_edge_values(uint8_t type_i, const edge_id_basic& key, trow& out) {
  auto snap = schema();
  const type_info* t = snap->get(EDGE, type_i);
  if (!t) return S_EDGE_NOT_EXIST;
  row_vals& vals = scratch_row();
  if (S s = read_edge_vals(*t, key, vals)) return s;
  text_row(*t, vals, out);
  return S_OK;
}

S engine::get_edge(uint8_t type_i, const edge_id_basic& key, prow& out) {
  auto snap = schema();
  const type_info* t = snap->get(EDGE, type_i);
  if (!t) return S_EDGE_NOT_EXIST;
  row_vals& vals = scratch_row();
  if (S s = read_edge_vals(*t, key, vals)) return s;
  typed_row(*t, vals, out);
  return S_OK;
}

std::vector<edge_read_failure> engine::get_edges(uint8_t type_i, const std::vector<edge_id_basic>& keys,
                                                 std::vector<prow>& rows) {
  std::vector<edge_read_failure> fails;
  rows.resize(keys.size());
  auto snap = schema();
  const type_info* t = snap->get(EDGE, type_i);
  if (!t) {
    for (size_t i = 0; i < keys.size(); ++i) fails.push_back({i, S_EDGE_NOT_EXIST});
    return fails;
  }
  constexpr size_t CHUNK = 1024;
  std::vector<std::string> kbuf;
  std::vector<rocksdb::Slice> ks;
  std::vector<rocksdb::PinnableSlice> vs(CHUNK);
  std::vector<rocksdb::Status> sts(CHUNK);
  row_vals vals;
  for (size_t base = 0; base < keys.size(); base += CHUNK) {
    size_t n = std::min(CHUNK, keys.size() - base);
    kbuf.clear();
    ks.clear();
    for (size_t i = 0; i < n; ++i) {
      const auto& k = keys[base + i];
      kbuf.push_back(edge_key(t->id, k.start_id & NODE_ID_MASK, k.end_id & NODE_ID_MASK, k.rel_id));
    }
    for (const auto& k : kbuf) ks.emplace_back(k);
    for (size_t i = 0; i < n; ++i) vs[i].Reset();
    db_->MultiGet(rocksdb::ReadOptions(), cf_[CF_EDGES], n, ks.data(), vs.data(), sts.data());
    for (size_t i = 0; i < n; ++i) {
      size_t pos = base + i;
      if (sts[i].IsNotFound()) {
        fails.push_back({pos, S_EDGE_NOT_EXIST});
      } else if (!sts[i].ok()) {
        fails.push_back({pos, rocks_status(sts[i])});
      } else if (!decode_row(*t, std::string_view(vs[i].data(), vs[i].size()), vals)) {
        fails.push_back({pos, S_MAIN_FILES_ARE_DAMAGED});
      } else {
        typed_row(*t, vals, rows[pos]);
      }
    }
  }
  return fails;
}

S engine::edge_id_by_key(const std::string& type, const pmap& key, edge_id_basic& out, trow* vals) {
  auto snap = schema();
  const type_info* t = snap->find(EDGE, type);
  if (!t) return S_NOT_FOUND;
  std::vector<std::string> names;
  for (const auto& [n, v] : key) names.push_back(n);
  const index_info* ix = nullptr;
  if (S s = find_unique_index(*t, names, ix)) return s;
  std::vector<std::string> texts;
  for (const auto& n : ix->prop_names) texts.push_back(key.at(n));
  std::string entity;
  if (S s = lookup_unique(EDGE, *t, *ix, texts, entity)) return s;
  if (entity.size() != 10) return S_MAIN_FILES_ARE_DAMAGED;
  edge_id_basic found = parse_suffix(entity);
  if (vals) {
    row_vals rv;
    S s = read_edge_vals(*t, found, rv);
    if (s == S_EDGE_NOT_EXIST) return S_NOT_FOUND;
    if (s) return s;
    text_row(*t, rv, *vals);
  }
  out = found;
  return S_OK;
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
  std::vector<uint32_t> stripes{stripe_locks::of(triple_stripe_key(t->id, s, e)),
                                stripe_locks::of(node_stripe_key(s)), stripe_locks::of(node_stripe_key(e))};
  for (const auto& ix : t->indexes) {
    std::string k;
    if (ix.unique() && unique_key(EDGE, *t, ix, vals, k)) {
      stripes.push_back(stripe_locks::of(k));
      ukeys.push_back(std::move(k));
    }
  }
  auto g = stripes_.lock(std::move(stripes));
  if (!node_exists(s) || !node_exists(e)) return S_NODE_NOT_EXIST;
  for (const auto& k : ukeys) {
    rocksdb::PinnableSlice holder;
    auto st = db_->Get(rocksdb::ReadOptions(), cf_[CF_IDX], k, &holder);
    if (st.ok()) {
      if (holder.size() == 10) ref = parse_suffix(holder.ToStringView());
      return S_CONSTRAINT_VERIFICATION_FAILED;
    }
    if (!st.IsNotFound()) return rocks_status(st);
  }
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

S engine::update_edge(const edge_id_basic& id, const std::string& type, const pmap& props, uint8_t* out_slot) {
  std::shared_lock gate(write_gate_);
  auto snap = schema();
  const type_info* t = snap->find(EDGE, type);
  if (!t) return S_NOT_FOUND;
  const uint32_t s = id.start_id & NODE_ID_MASK, e = id.end_id & NODE_ID_MASK;
  const std::string key = edge_key(t->id, s, e, id.rel_id), suffix = edge_suffix(s, e, id.rel_id);
  for (;;) {
    std::string blob0;
    S rs = read_row(CF_EDGES, key, blob0);
    if (rs == S_NOT_FOUND) return S_EDGE_NOT_EXIST;
    if (rs) return rs;
    row_vals old, nw;
    if (!decode_row(*t, blob0, old)) return S_MAIN_FILES_ARE_DAMAGED;
    nw = old;
    if (S ms = merge_map(*t, props, nw)) return ms;
    std::vector<idx_entry> old_e, new_e;
    index_entries(EDGE, *t, old, suffix, old_e);
    index_entries(EDGE, *t, nw, suffix, new_e);
    std::vector<uint32_t> stripes{stripe_locks::of(triple_stripe_key(t->id, s, e))};
    for (const auto* v : {&old_e, &new_e})
      for (const auto& en : *v)
        if (en.ix->unique()) stripes.push_back(stripe_locks::of(en.key));
    auto g = stripes_.lock(std::move(stripes));
    std::string blob1;
    rs = read_row(CF_EDGES, key, blob1);
    if (rs == S_NOT_FOUND) return S_EDGE_NOT_EXIST;
    if (rs) return rs;
    if (blob1 != blob0) continue;
    for (const auto& en : new_e) {
      if (!en.ix->unique() || std::find(old_e.begin(), old_e.end(), en) != old_e.end()) continue;
      rocksdb::PinnableSlice holder;
      auto st = db_->Get(rocksdb::ReadOptions(), cf_[CF_IDX], en.key, &holder);
      if (st.ok() && holder.ToStringView() != en.value) return S_CONSTRAINT_VERIFICATION_FAILED;
      if (!st.ok() && !st.IsNotFound()) return rocks_status(st);
    }
    std::vector<code_request> reqs;
    const uint32_t width = slot_width(EDGE);
    if (out_slot) {
      collect_codes(*t, nw, width, reqs);
      if (S cs = resolve_codes(reqs, true)) return cs;
    }
    rocksdb::WriteBatch b;
    b.Put(cf_[CF_EDGES], key, encode_row(*t, nw));
    for (const auto& en : old_e)
      if (std::find(new_e.begin(), new_e.end(), en) == new_e.end()) b.Delete(cf_[CF_IDX], en.key);
    for (const auto& en : new_e)
      if (std::find(old_e.begin(), old_e.end(), en) == old_e.end()) b.Put(cf_[CF_IDX], en.key, en.value);
    if (S ws = write_data(b, false)) return ws;
    if (out_slot) write_slot(*t, nw, out_slot, width, reqs, 0);
    return S_OK;
  }
}

S engine::remove_edge(const edge_id_basic& id, const std::string& type) {
  std::shared_lock gate(write_gate_);
  auto snap = schema();
  const type_info* t = snap->find(EDGE, type);
  if (!t) return S_NOT_FOUND;
  const uint32_t s = id.start_id & NODE_ID_MASK, e = id.end_id & NODE_ID_MASK;
  const std::string key = edge_key(t->id, s, e, id.rel_id), suffix = edge_suffix(s, e, id.rel_id);
  for (;;) {
    std::string blob0;
    S rs = read_row(CF_EDGES, key, blob0);
    if (rs == S_NOT_FOUND) return S_NOT_EXIST;
    if (rs) return rs;
    row_vals old;
    if (!decode_row(*t, blob0, old)) return S_MAIN_FILES_ARE_DAMAGED;
    std::vector<idx_entry> ents;
    index_entries(EDGE, *t, old, suffix, ents);
    std::vector<uint32_t> stripes{stripe_locks::of(triple_stripe_key(t->id, s, e))};
    for (const auto& en : ents)
      if (en.ix->unique()) stripes.push_back(stripe_locks::of(en.key));
    auto g = stripes_.lock(std::move(stripes));
    std::string blob1;
    rs = read_row(CF_EDGES, key, blob1);
    if (rs == S_NOT_FOUND) return S_NOT_EXIST;
    if (rs) return rs;
    if (blob1 != blob0) continue;
    rocksdb::WriteBatch b;
    b.Delete(cf_[CF_EDGES], key);
    for (const auto& en : ents) b.Delete(cf_[CF_IDX], en.key);
    return write_data(b, false);
  }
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
  std::unordered_map<std::string, std::string> key_owner;   // unique key -> edge suffix
  std::unordered_set<std::string> key_freed;
  std::unordered_map<std::string, std::string> pending_rows;  // edge suffix -> row blob
  std::unordered_map<std::string, std::vector<uint16_t>> added;  // triple prefix -> new rel ids
  std::unordered_map<uint32_t, bool> node_known;
  struct pending_code {
    uint8_t* dst;
    uint32_t uid;
    bool text;
    std::string s;
  };
  std::vector<pending_code> pending;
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
  auto owner_of = [&](const std::string& k, std::string& owner) -> S {
    if (auto o = key_owner.find(k); o != key_owner.end()) {
      owner = o->second;
      return S_OK;
    }
    if (key_freed.count(k)) return S_NOT_FOUND;
    auto st = db_->Get(rocksdb::ReadOptions(), cf_[CF_IDX], k, &owner);
    if (!st.ok()) return rocks_status(st);
    return owner.size() == 10 ? S_OK : S_MAIN_FILES_ARE_DAMAGED;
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
      edge_id_basic m = parse_suffix(match);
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
      rel = parse_suffix(match).rel_id;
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
      for (size_t i = 0; i < t->props.size(); ++i)
        if (!t->props[i].live() && old.present[i]) {
          vals.v[i] = old.v[i];
          vals.present[i] = 1;
        }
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
    for (const auto& en : old_e)
      if (std::find(new_e.begin(), new_e.end(), en) == new_e.end()) {
        b.Delete(cf_[CF_IDX], en.key);
        if (en.ix->unique()) {
          key_owner.erase(en.key);
          key_freed.insert(en.key);
        }
      }
    for (const auto& en : new_e)
      if (std::find(old_e.begin(), old_e.end(), en) == old_e.end()) {
        b.Put(cf_[CF_IDX], en.key, en.value);
        if (en.ix->unique()) {
          key_freed.erase(en.key);
          key_owner[en.key] = en.value;
        }
      }
    if (t->single_mode || !t->indexes.empty()) pending_rows[suffix] = std::move(blob);

    uint8_t* slot = recs + k * static_cast<size_t>(width) + 7;
    reqs.clear();
    collect_codes(*t, vals, sw, reqs);
    S cs = resolve_codes(reqs, false);
    if (cs != S_OK && cs != S_NOT_FOUND) return cs;
    write_slot(*t, vals, slot, sw, reqs, 0);
    if (cs == S_NOT_FOUND) {
      size_t r = 0;
      for (size_t i = 0; i < t->props.size() && r < reqs.size(); ++i) {
        const auto& p = t->props[i];
        if (p.uid != reqs[r].uid) continue;
        if (reqs[r].s && !reqs[r].s->empty() && reqs[r].code == 0)
          pending.push_back(pending_code{slot + p.p.slot_pos, p.uid, reqs[r].text, *reqs[r].s});
        ++r;
      }
    }
    out_refs[k].rel_id = rel;
  }
  if (!pending.empty()) {
    std::vector<code_request> pr;
    pr.reserve(pending.size());
    for (const auto& pc : pending) pr.push_back(code_request{pc.uid, pc.text, &pc.s, 0});
    if (S s = resolve_codes(pr, true)) return s;
    for (size_t i = 0; i < pending.size(); ++i) {
      if (pending[i].text) {
        std::memcpy(pending[i].dst, &pr[i].code, 8);
      } else {
        auto c = static_cast<uint32_t>(pr[i].code);
        std::memcpy(pending[i].dst, &c, 4);
      }
    }
  }
  sort_batch(b);
  if (b.Count() > 0)
    if (S s = write_data(b, true)) return s;
  refs = std::move(out_refs);
  refused = std::move(out_refused);
  return S_OK;
}

}  // namespace vorn::graph::storage::detail
