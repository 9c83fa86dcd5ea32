// engine: the writes nodes and edges share, written once over entity_traits (entity_writes.h):
// single updates and removals, column updates, and the slots of batch upserts.
//
// A single update or removal takes the stripes of the entity and of every unique key it reads or
// writes. It learns the old keys from an unlocked read, locks, reads again and retries when the row
// changed in between, so the set of locked keys always covers what the write checks and changes.
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/parallel_sort.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <numeric>
#include <optional>

#include "bedrock/huge_pages.h"
#include "bedrock/src/storage/bulk.h"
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

// A column update holds the write gate exclusively, so no single write changes a row between its
// read here and the write. The rows are read in key order, changed and encoded in parallel chunks
// (each walking an iterator forward), the slots into a scratch table; every refusal happens there
// or in the unique-key pass, so the one write is the first. That write takes the bulk import's road
// (bulk.h, bulk.md): the rows in key order and the index changes as sorted runs of SST files,
// written in parallel and made visible by one atomic ingestion, synced when it returns. (A write
// batch of millions of rows would go through the memtable on one thread, and be flushed again.)
// The live slots take the scratch bytes once the ingestion is done.
template <entity_kind K>
S engine::update_column(const std::string& type, const std::string& prop,
                        const typename entity_traits<K>::id_type* ids, size_t n,
                        const std::function<std::string(size_t)>& text, uint8_t* const* slots) {
  using traits = entity_traits<K>;
  using id_type = typename traits::id_type;
  // What earlier column writes replaced is gone before this one adds its rows, so that writes made
  // one after another faster than the background reclaims them do not pile copies up.
  reclaim_replaced_rows(traits::rows, true);
  std::unique_lock gate(write_gate_);
  auto snap = schema();
  const type_info* t = snap->find(K, type);
  if (!t) return S_NOT_FOUND;
  const int pi = t->find(prop);
  if (pi < 0 || !t->props[pi].live()) return S_INVALID_PARAMETER;
  if (n == 0) return S_OK;
  const bool indexed = t->indexed(static_cast<uint16_t>(pi));  // only an index over it can change
  const uint32_t width = slot_width(K);

  // The entities in key order: the rows are read by walking the store forward (where the keys
  // follow each other, as a whole type's do, a step rather than a search) and written as they come.
  // (Large tables are big_vectors filled in parallel: no page of them is first touched by one thread.)
  big_vector<uint32_t> order(n);
  tbb::parallel_for(size_t(0), n, [&](size_t k) { order[k] = static_cast<uint32_t>(k); });
  auto key_of = [&](uint32_t k) {
    const id_type& id = ids[k];
    if constexpr (K == NODE) {
      return std::make_tuple(id & NODE_ID_MASK, 0u, uint16_t{0});
    } else {
      const uint16_t rel = id.rel_id;  // copied: make_tuple would bind a reference to the packed field
      return std::make_tuple(id.start_id & NODE_ID_MASK, id.end_id & NODE_ID_MASK, rel);
    }
  };
  auto before = [&](uint32_t x, uint32_t y) { return key_of(x) < key_of(y); };
  if (!std::is_sorted(order.begin(), order.end(), before)) tbb::parallel_sort(order.begin(), order.end(), before);
  std::atomic<bool> twice{false};
  tbb::parallel_for(size_t(1), std::max<size_t>(n, 1), [&](size_t j) {
    if (!before(order[j - 1], order[j])) twice.store(true, std::memory_order_relaxed);
  });
  if (twice.load()) return S_INVALID_PARAMETER;  // an entity listed twice

  // A chunk is one forward walk of the store; chunks are few enough that their seeks cost little.
  constexpr size_t CHUNK = 32768;
  struct chunk_out {
    std::string blobs;                // the rows' new blobs, one after another
    std::vector<uint32_t> ends;       // where each ends in blobs
    std::vector<std::vector<idx_entry>> old_e, new_e;  // only for a type with indexes
  };
  const size_t chunks = (n + CHUNK - 1) / CHUNK;
  std::vector<chunk_out> out(chunks);  // by key order
  big_vector<uint8_t> scratch(slots ? n * width : 0);  // by list order
  std::atomic<int> failed{S_OK};
  auto fail = [&](S s) {
    int none = S_OK;
    failed.compare_exchange_strong(none, static_cast<int>(s));
  };
  tbb::parallel_for(size_t(0), chunks, [&](size_t c) {
    if (failed.load(std::memory_order_relaxed) != S_OK) return;
    const size_t b = c * CHUNK, e = std::min(n, b + CHUNK), m = e - b;
    rocksdb::ReadOptions ro;
    ro.fill_cache = false;  // each row is read once: its blocks would only push others out
    std::unique_ptr<rocksdb::Iterator> it(db_->NewIterator(ro, cf_[traits::rows]));
    chunk_out& o = out[c];
    o.ends.reserve(m);
    if (indexed) {
      o.old_e.resize(m);
      o.new_e.resize(m);
    }
    row_vals vals;
    std::vector<code_request> reqs;
    std::string key, blob;
    for (size_t i = 0; i < m; ++i) {
      const uint32_t k = order[b + i];
      key = traits::row_key(t->id, ids[k]);
      if (i > 0 && it->Valid()) it->Next();
      if (!it->Valid() || it->key() != rocksdb::Slice(key)) it->Seek(key);
      if (!it->Valid() || it->key() != rocksdb::Slice(key))
        return fail(it->status().ok() ? traits::missing : rocks_status(it->status()));
      if (!decode_row(*t, it->value().ToStringView(), vals)) return fail(S_MAIN_FILES_ARE_DAMAGED);
      const std::string suffix = indexed ? traits::suffix(ids[k]) : std::string();
      if (indexed) index_entries(K, *t, vals, suffix, o.old_e[i]);
      if (S s = set_text(*t, pi, text(k), vals)) return fail(s);
      if (indexed) index_entries(K, *t, vals, suffix, o.new_e[i]);
      encode_row(*t, vals, blob);
      // Room for the chunk's rows as the first one guesses them (a long first text guesses no more
      // than 16 MB; the string grows past a guess as usual).
      if (i == 0) o.blobs.reserve(std::min(m * (blob.size() + 8), size_t{16} << 20));
      o.blobs += blob;
      o.ends.push_back(static_cast<uint32_t>(o.blobs.size()));
      if (slots && slots[k]) {
        reqs.clear();
        collect_codes(*t, vals, width, reqs);
        if (S s = resolve_codes(reqs, true)) return fail(s);
        write_slot(*t, vals, scratch.data() + size_t{k} * width, width, reqs, 0);
      }
    }
  });
  if (const int s = failed.load()) return static_cast<S>(s);

  std::vector<cf_run> runs;
  runs.push_back(cf_run{traits::rows, {}, n, [&](size_t j, std::string& kb, std::string&) {
                          const chunk_out& o = out[j / CHUNK];
                          const size_t i = j % CHUNK, from = i == 0 ? 0 : o.ends[i - 1];
                          kb = traits::row_key(t->id, ids[order[j]]);
                          return std::pair<std::string_view, std::string_view>(
                              kb, std::string_view(o.blobs.data() + from, o.ends[i] - from));
                        }});
  if (indexed) {
    rocksdb::WriteBatch wb;
    // Unique keys in list order: a key another entity holds, in the store or earlier in the call,
    // refuses the whole call.
    batch_keys<std::string> keys;
    auto read = [&](const std::string& key, std::string& v) { return index_value(key, v); };
    auto same = [](const std::string& v) { return v; };
    big_vector<uint32_t> place(n);  // entity k's place in key order
    tbb::parallel_for(size_t(0), n, [&](size_t j) { place[order[j]] = static_cast<uint32_t>(j); });
    for (size_t k = 0; k < n; ++k) {
      const chunk_out& o = out[place[k] / CHUNK];
      const auto& old_e = o.old_e[place[k] % CHUNK];
      const auto& new_e = o.new_e[place[k] % CHUNK];
      const std::string suffix = traits::suffix(ids[k]);
      for (const auto& en : new_e) {
        if (!en.ix->unique() || std::find(old_e.begin(), old_e.end(), en) != old_e.end()) continue;
        std::string who;
        const S hs = keys.holder(en.key, who, read, traits::suffix_size, same);
        if (hs == S_OK && who != suffix) return S_CONSTRAINT_VERIFICATION_FAILED;
        if (hs != S_OK && hs != S_NOT_FOUND) return hs;
      }
      keys.change(wb, cf_[CF_IDX], old_e, new_e, suffix);
    }
    // The index changes as one sorted run: the last change of a key is the one that holds.
    struct last_change final : rocksdb::WriteBatch::Handler {
      std::map<std::string, std::optional<std::string>> by_key;
      rocksdb::Status PutCF(uint32_t, const rocksdb::Slice& k, const rocksdb::Slice& v) override {
        by_key[k.ToString()] = v.ToString();
        return rocksdb::Status::OK();
      }
      rocksdb::Status DeleteCF(uint32_t, const rocksdb::Slice& k) override {
        by_key[k.ToString()] = std::nullopt;
        return rocksdb::Status::OK();
      }
    } changes;
    if (!wb.Iterate(&changes).ok()) return S_UNKNOWN;
    cf_run idx{CF_IDX, {}, 0, {}};
    for (auto& [k, v] : changes.by_key) {
      idx.deletes.push_back(v ? 0 : 1);
      idx.kv.emplace_back(k, v ? std::move(*v) : std::string());
    }
    if (!idx.kv.empty()) runs.push_back(std::move(idx));
  }
  if (S s = ingest_runs(*this, runs)) return s;
  if (slots && width > 0)  // a type without slot bytes has no scratch to copy from
    tbb::parallel_for(size_t(0), n, [&](size_t k) {
      if (slots[k]) std::memcpy(slots[k], scratch.data() + k * width, width);
    });
  // The write is in the store: the rows it replaced go in the background.
  gate.unlock();
  reclaim_replaced_rows(traits::rows, false);
  return S_OK;
}

S engine::update_nodes(const std::string& type, const std::string& prop, const uint32_t* ids, size_t n,
                       const std::function<std::string(size_t)>& text, uint8_t* const* slots) {
  return update_column<NODE>(type, prop, ids, n, text, slots);
}

S engine::update_edges(const std::string& type, const std::string& prop, const edge_id_basic* keys, size_t n,
                       const std::function<std::string(size_t)>& text, uint8_t* const* slots) {
  return update_column<EDGE>(type, prop, keys, n, text, slots);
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
