// engine: the writes nodes and edges share, written once over entity_traits (entity_writes.h):
// single updates and removals, and the slots of batch upserts.
//
// A single update or removal takes the stripes of the entity and of every unique key it reads or
// writes. It learns the old keys from an unlocked read, locks, reads again and retries when the row
// changed in between, so the set of locked keys always covers what the write checks and changes.
#include <cstring>

#include "bedrock/src/storage/engine.h"
#include "bedrock/src/storage/entity_writes.h"

namespace vorn::graph::storage::detail {

template <entity_kind K>
S engine::update_entity(const typename entity_traits<K>::id_type& id, const std::string& type, const pmap& props,
                        uint8_t* slot) {
  using traits = entity_traits<K>;
  std::shared_lock gate(write_gate_);
  auto snap = schema();
  const type_info* t = snap->find(K, type);
  if (!t) return S_NOT_FOUND;
  const std::string key = traits::row_key(t->id, id), suffix = traits::suffix(id);
  const uint32_t own_stripe = stripe_locks::of(traits::stripe_key(t->id, id));
  for (;;) {
    std::string blob0;
    S rs = read_row(traits::rows, key, blob0);
    if (rs == S_NOT_FOUND) return traits::missing;
    if (rs) return rs;
    row_vals old, nw;
    if (!decode_row(*t, blob0, old)) return S_MAIN_FILES_ARE_DAMAGED;
    nw = old;
    if (S s = merge_map(*t, props, nw)) return s;
    std::vector<idx_entry> old_e, new_e;
    index_entries(K, *t, old, suffix, old_e);
    index_entries(K, *t, nw, suffix, new_e);
    std::vector<uint32_t> stripes{own_stripe};
    for (const auto* v : {&old_e, &new_e})
      for (const auto& e : *v)
        if (e.ix->unique()) stripes.push_back(stripe_locks::of(e.key));
    auto g = stripes_.lock(std::move(stripes));
    std::string blob1;
    rs = read_row(traits::rows, key, blob1);
    if (rs == S_NOT_FOUND) return traits::missing;
    if (rs) return rs;
    if (blob1 != blob0) continue;  // changed between the reads: the keys may differ, start again
    for (const auto& e : new_e) {
      if (!e.ix->unique() || std::find(old_e.begin(), old_e.end(), e) != old_e.end()) continue;
      rocksdb::PinnableSlice holder;
      auto st = db_->Get(rocksdb::ReadOptions(), cf_[CF_IDX], e.key, &holder);
      if (st.ok() && holder.ToStringView() != e.value) return S_CONSTRAINT_VERIFICATION_FAILED;
      if (!st.ok() && !st.IsNotFound()) return rocks_status(st);
    }
    std::vector<code_request> reqs;
    const uint32_t width = slot_width(K);
    if (slot) {
      collect_codes(*t, nw, width, reqs);
      if (S s = resolve_codes(reqs, true)) return s;
    }
    rocksdb::WriteBatch b;
    b.Put(cf_[traits::rows], key, encode_row(*t, nw));
    index_changes(b, cf_[CF_IDX], old_e, new_e);
    if (S s = write_data(b, false)) return s;
    if (slot) write_slot(*t, nw, slot, width, reqs, 0);
    return S_OK;
  }
}

template <entity_kind K>
S engine::remove_entity(const typename entity_traits<K>::id_type& id, const std::string& type) {
  using traits = entity_traits<K>;
  std::shared_lock gate(write_gate_);
  auto snap = schema();
  const type_info* t = snap->find(K, type);
  if (!t) return S_NOT_FOUND;
  const std::string key = traits::row_key(t->id, id), suffix = traits::suffix(id);
  const uint32_t own_stripe = stripe_locks::of(traits::stripe_key(t->id, id));
  for (;;) {
    std::string blob0;
    S rs = read_row(traits::rows, key, blob0);
    if (rs == S_NOT_FOUND) return S_NOT_EXIST;
    if (rs) return rs;
    row_vals old;
    if (!decode_row(*t, blob0, old)) return S_MAIN_FILES_ARE_DAMAGED;
    std::vector<idx_entry> ents;
    index_entries(K, *t, old, suffix, ents);
    std::vector<uint32_t> stripes{own_stripe};
    for (const auto& e : ents)
      if (e.ix->unique()) stripes.push_back(stripe_locks::of(e.key));
    auto g = stripes_.lock(std::move(stripes));
    std::string blob1;
    rs = read_row(traits::rows, key, blob1);
    if (rs == S_NOT_FOUND) return S_NOT_EXIST;
    if (rs) return rs;
    if (blob1 != blob0) continue;
    rocksdb::WriteBatch b;
    b.Delete(cf_[traits::rows], key);
    if constexpr (K == NODE) b.Delete(cf_[CF_NODE_IDS], suffix);  // a node's id entry goes with its row
    for (const auto& e : ents) b.Delete(cf_[CF_IDX], e.key);
    return write_data(b, false);
  }
}

S engine::update_node(uint32_t id, const std::string& type, const pmap& props, uint8_t* slot) {
  return update_entity<NODE>(id, type, props, slot);
}

S engine::remove_node(uint32_t id, const std::string& type) { return remove_entity<NODE>(id, type); }

S engine::update_edge(const edge_id_basic& id, const std::string& type, const pmap& props, uint8_t* out_slot) {
  return update_entity<EDGE>(id, type, props, out_slot);
}

S engine::remove_edge(const edge_id_basic& id, const std::string& type) { return remove_entity<EDGE>(id, type); }

// ---- slots of batch upserts ----

S engine::write_batch_slot(const type_info& t, const row_vals& vals, uint8_t* slot, uint32_t width,
                           std::vector<code_request>& reqs, std::vector<deferred_code>& later) {
  reqs.clear();
  collect_codes(t, vals, width, reqs);
  S cs = resolve_codes(reqs, false);
  if (cs != S_OK && cs != S_NOT_FOUND) return cs;
  write_slot(t, vals, slot, width, reqs, 0);
  if (cs == S_NOT_FOUND) {
    // reqs follow the coded properties of the slot in property order.
    size_t r = 0;
    for (size_t i = 0; i < t.props.size() && r < reqs.size(); ++i) {
      const auto& p = t.props[i];
      if (p.uid != reqs[r].uid) continue;
      if (reqs[r].s && !reqs[r].s->empty() && reqs[r].code == 0 && p.p.slot_pos != NO_SLOT_POS)
        later.push_back(deferred_code{slot + p.p.slot_pos, p.uid, reqs[r].text, *reqs[r].s});
      ++r;
    }
  }
  return S_OK;
}

S engine::finish_batch_slots(const std::vector<deferred_code>& later) {
  if (later.empty()) return S_OK;
  std::vector<code_request> reqs;
  reqs.reserve(later.size());
  for (const auto& d : later) reqs.push_back(code_request{d.uid, d.text, &d.s, 0});
  if (S s = resolve_codes(reqs, true)) return s;
  for (size_t i = 0; i < later.size(); ++i) {
    if (later[i].text) {
      std::memcpy(later[i].dst, &reqs[i].code, 8);
    } else {
      auto c = static_cast<uint32_t>(reqs[i].code);
      std::memcpy(later[i].dst, &c, 4);
    }
  }
  return S_OK;
}

}  // namespace vorn::graph::storage::detail
