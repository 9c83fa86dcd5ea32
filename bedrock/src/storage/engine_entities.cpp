// engine: the reads nodes and edges share, written once over entity_traits: one entity's row,
// its values as text or typed cells, an entity found by its unique key, and the holder of a unique
// key an add would take; and the batched row reads of many keys.
#include <algorithm>
#include <type_traits>

#include <rocksdb/perf_level.h>

#include "bedrock/src/storage/engine.h"
#include "bedrock/src/storage/entity_writes.h"

namespace vorn::graph::storage::detail {

void engine::read_values(cf_id cf, const std::vector<std::string>& keys,
                         const std::function<void(size_t, const rocksdb::Status&, std::string_view)>& take,
                         bool fill_cache) {
  // Keys in the store's order that lie close together in it (a caller reading nearly every row of one
  // part of the key space, or every third node of a type) are read with one iterator: a key up to
  // eight entries after the one before is reached by stepping, which costs a fraction of a point
  // read. An edge key is type, start, end, rel id: the edges of one type and start lie together,
  // and only a key of the same start as the key before is stepped to that far. The first listed row
  // of another start is rarely within the steps (a search at once costs less than steps that fail)
  // unless the list holds nearly every row, or the start is the next id after the key before's
  // (only the rest of one start's rows and the first of the next lie between): such a key is
  // stepped to while at least three quarters of the keys of its kind (next start, or further on)
  // tried so far were reached by their steps, else every sixteenth one is tried with two steps, to
  // see whether that changed. Node keys are all stepped to. Keys
  // further apart take batched point reads, which the filters and the file choice serve better than
  // an iterator's steps and searches: the iterator is left for the rest of the call once more than
  // an eighth of its keys needed a search after their eight steps, or more than three quarters were
  // of another start and needed a search (most lists of single edges), counted every few dozen keys
  // (keys far apart cost about twice a point read each while they are stepped to, eight steps and a
  // search).
  // The library counts every step, search and block access of a thread in that thread's perf
  // context, which nothing here reads; each count is a thread-local access through the shared
  // library, several percent of a read of many rows. Counting is off for the call, and the thread's
  // level is put back after it.
  struct counting_off {
    const rocksdb::PerfLevel was = rocksdb::GetPerfLevel();
    counting_off() { rocksdb::SetPerfLevel(rocksdb::PerfLevel::kDisable); }
    ~counting_off() { rocksdb::SetPerfLevel(was); }
  } off;
  rocksdb::ReadOptions ro;
  ro.fill_cache = fill_cache;
  size_t from = 0;  // the keys from here on are read in batches
  bool sorted = keys.size() > 1;
  for (size_t i = 1; sorted && i < keys.size(); ++i) sorted = keys[i - 1] < keys[i];
  if (sorted) {
    rocksdb::ReadOptions iro = ro;
    iro.total_order_seek = true;  // steps cross the prefixes of the family's prefix extractor
    std::unique_ptr<rocksdb::Iterator> it(db_->NewIterator(iro, cf_[cf]));
    constexpr int STEPS = 8;                    // steps tried before a search
    constexpr int TRY_STEPS = 2;                // steps a key of another start is tried with while they rarely reach
    constexpr size_t TRY = 16;                  // every TRY-th such key is tried
    constexpr size_t PROBE = 32;                // the searches are counted every PROBE keys
    const size_t run = cf == CF_EDGES ? 5 : 0;  // the leading bytes keys stepped to share with the key before
    size_t missed = 0;                          // searches after steps of a key of the same start
    size_t sought = 0;                          // searches of a key of another start
    // Keys of another start, by whether it is the next start id after the key before's (same type):
    // tried with steps, reached by them, and met while the tries rarely reached.
    struct tries {
      size_t tried = 0, reached = 0, untried = 0;
    } next_start, far_start;
    for (; from < keys.size(); ++from) {
      if (from >= PROBE && from % PROBE == 0 && (missed * 8 > from || sought * 4 > from * 3)) break;
      const std::string& key = keys[from];
      const rocksdb::Slice k(key);
      const bool same = from > 0 && key.compare(0, run, keys[from - 1], 0, run) == 0;
      tries* other = nullptr;
      int limit = STEPS;
      if (!same) {
        const std::string* before = from > 0 ? &keys[from - 1] : nullptr;
        const bool next = before && run == 5 && key.size() >= run && before->size() >= run && key[0] == (*before)[0] &&
                          get_be32(key.data() + 1) == get_be32(before->data() + 1) + 1;
        other = next ? &next_start : &far_start;
        limit = other->reached * 4 >= other->tried * 3 ? STEPS : ++other->untried % TRY == 0 ? TRY_STEPS : 0;
      }
      // The iterator's key against k, once per place it stands on.
      bool valid = from > 0 && it->Valid();
      int cmp = valid ? it->key().compare(k) : 1;
      for (int steps = 0; valid && cmp < 0 && steps < limit; ++steps) {
        it->Next();
        valid = it->Valid();
        if (valid) cmp = it->key().compare(k);
      }
      const bool behind = from == 0 || (valid && cmp < 0);
      if (other && from > 0 && limit > 0) {
        ++other->tried;
        other->reached += !behind;
      }
      if (behind) {
        it->Seek(k);
        ++(same ? missed : sought);
        valid = it->Valid();
        cmp = valid ? it->key().compare(k) : 1;
      }
      if (valid && cmp == 0) {  // a valid iterator's status is ok
        take(from, rocksdb::Status::OK(), std::string_view(it->value().data(), it->value().size()));
      } else if (!it->status().ok()) {
        take(from, it->status(), {});
      } else {
        take(from, rocksdb::Status::NotFound(), {});
      }
    }
  }
  constexpr size_t CHUNK = 1024;
  std::vector<rocksdb::Slice> ks;
  std::vector<rocksdb::PinnableSlice> vs(CHUNK);
  std::vector<rocksdb::Status> sts(CHUNK);
  for (size_t base = from; base < keys.size(); base += CHUNK) {
    const size_t n = std::min(CHUNK, keys.size() - base);
    ks.assign(keys.begin() + base, keys.begin() + base + n);
    for (size_t i = 0; i < n; ++i) vs[i].Reset();
    // Sorted keys spare the read its own sort of them.
    db_->MultiGet(ro, cf_[cf], n, ks.data(), vs.data(), sts.data(), sorted);
    for (size_t i = 0; i < n; ++i) take(base + i, sts[i], std::string_view(vs[i].data(), vs[i].size()));
  }
}

S engine::index_value(const std::string& k, std::string& value) {
  return rocks_status(db_->Get(rocksdb::ReadOptions(), cf_[CF_IDX], k, &value));
}

template <entity_kind K>
S engine::read_vals(const type_info& t, const typename entity_traits<K>::id_type& id, row_vals& vals) {
  using traits = entity_traits<K>;
  rocksdb::PinnableSlice blob;
  auto st = db_->Get(rocksdb::ReadOptions(), cf_[traits::rows], traits::read_key(t.id, id), &blob);
  if (st.IsNotFound()) return traits::missing;
  if (!st.ok()) return rocks_status(st);
  if (!decode_row(t, std::string_view(blob.data(), blob.size()), vals)) return S_MAIN_FILES_ARE_DAMAGED;
  return S_OK;
}

template <entity_kind K, class Row>
S engine::read_entity(uint8_t type_i, const typename entity_traits<K>::id_type& id, Row& out) {
  auto snap = schema();
  const type_info* t = snap->get(K, type_i);
  if (!t) return entity_traits<K>::missing;
  row_vals& vals = scratch_row();
  if (S s = read_vals<K>(*t, id, vals)) return s;
  if constexpr (std::is_same_v<Row, trow>) {
    text_row(*t, vals, out);
  } else {
    typed_row(*t, vals, out);
  }
  return S_OK;
}

template <entity_kind K>
S engine::entity_id_by_key(const std::string& type, const pmap& key, typename entity_traits<K>::id_type& out,
                           trow* vals) {
  using traits = entity_traits<K>;
  auto snap = schema();
  const type_info* t = snap->find(K, type);
  if (!t) return S_NOT_FOUND;
  std::vector<std::string> names;
  for (const auto& [n, v] : key) names.push_back(n);
  const index_info* ix = nullptr;
  if (S s = find_unique_index(*t, names, ix)) return s;
  std::vector<std::string> texts;
  for (const auto& n : ix->prop_names) texts.push_back(key.at(n));
  std::string entity;
  if (S s = lookup_unique(K, *t, *ix, texts, entity)) return s;
  if (entity.size() != traits::suffix_size) return S_MAIN_FILES_ARE_DAMAGED;
  const typename traits::id_type found = traits::id_of_suffix(entity.data());
  if (vals) {
    row_vals rv;
    S s = read_vals<K>(*t, found, rv);
    if (s == traits::missing) return S_NOT_FOUND;
    if (s) return s;
    text_row(*t, rv, *vals);
  }
  out = found;
  return S_OK;
}

template <entity_kind K>
S engine::held_key(const std::vector<std::string>& keys, typename entity_traits<K>::id_type& holder) {
  using traits = entity_traits<K>;
  for (const auto& k : keys) {
    rocksdb::PinnableSlice v;
    auto st = db_->Get(rocksdb::ReadOptions(), cf_[CF_IDX], k, &v);
    if (st.ok()) {
      if (v.size() == traits::suffix_size) holder = traits::id_of_suffix(v.data());
      return S_CONSTRAINT_VERIFICATION_FAILED;
    }
    if (!st.IsNotFound()) return rocks_status(st);
  }
  return S_OK;
}

void engine::unique_keys_of(entity_kind k, const type_info& t, const row_vals& vals, std::vector<std::string>& keys,
                            std::vector<uint32_t>& stripes) {
  for (const auto& ix : t.indexes) {
    std::string key;
    if (ix.unique() && unique_key(k, t, ix, vals, key)) {
      stripes.push_back(stripe_locks::of(key));
      keys.push_back(std::move(key));
    }
  }
}

template S engine::held_key<NODE>(const std::vector<std::string>&, uint32_t&);
template S engine::held_key<EDGE>(const std::vector<std::string>&, edge_id_basic&);

S engine::get_node_values(uint8_t type_i, uint32_t id, trow& out) { return read_entity<NODE>(type_i, id, out); }
S engine::get_node(uint8_t type_i, uint32_t id, prow& out) { return read_entity<NODE>(type_i, id, out); }
S engine::get_edge_values(uint8_t type_i, const edge_id_basic& key, trow& out) {
  return read_entity<EDGE>(type_i, key, out);
}
S engine::get_edge(uint8_t type_i, const edge_id_basic& key, prow& out) { return read_entity<EDGE>(type_i, key, out); }

S engine::node_id_by_key(const std::string& type, const pmap& key, uint32_t& id, trow* vals) {
  return entity_id_by_key<NODE>(type, key, id, vals);
}
S engine::edge_id_by_key(const std::string& type, const pmap& key, edge_id_basic& out, trow* vals) {
  return entity_id_by_key<EDGE>(type, key, out, vals);
}

}  // namespace vorn::graph::storage::detail
