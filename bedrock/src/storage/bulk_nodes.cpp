// The node appender: stages node rows (converted and checked, from many threads, keyed by the
// caller's row numbers), hands out one id range in staging order and commits everything as one
// ingestion: rows, id entries, index entries and new dictionary codes.
//
// Unique keys are checked at staging, against the other staged rows (an in-memory map per unique
// index, which later serves the key lookups of the import) and, when the type held nodes before,
// against the store. The slot bytes are encoded before the ingestion, straight into the records the
// caller hands out; if the ingestion fails the caller drops those records again.
#include <rocksdb/write_batch.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/concurrent_hash_map.h>
#include <oneapi/tbb/enumerable_thread_specific.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/parallel_sort.h>

#include "bedrock/log.h"
#include "bedrock/src/storage/bulk.h"

namespace vorn::graph::storage::detail {

namespace {

constexpr const char* LOG_SRC = "bedrock/storage/bulk";

using key_map = tbb::concurrent_hash_map<std::string, uint64_t>;  // unique key -> seq while staging

// The unique keys of committed nodes and their ids, for the endpoint lookups that follow an import
// (two per edge row): a read-only open-addressing table, so concurrent lookups take no lock. Keys
// of up to 16 bytes (every one-column numeric key) sit in the slot itself, so a lookup touches one
// cache line; longer keys live in an arena.
class frozen_keys {
 public:
  // From key -> seq and the staging order (seqs ascending): node id = first + place of the seq.
  void build(const key_map& m, const std::vector<uint64_t>& seqs, uint32_t first) {
    size_t cap = 16;
    while (cap < 2 * m.size()) cap <<= 1;
    slots_.assign(cap, slot{});
    arena_.clear();
    const bool dense = !seqs.empty() && seqs.back() - seqs.front() + 1 == seqs.size();  // rows 0..n-1
    for (auto it = m.begin(); it != m.end(); ++it) {
      const uint64_t place = dense ? it->second - seqs.front()
                                   : static_cast<uint64_t>(std::lower_bound(seqs.begin(), seqs.end(), it->second) -
                                                           seqs.begin());
      const std::string& k = it->first;
      size_t i = index(k);
      while (slots_[i].len != EMPTY) i = (i + 1) & (cap - 1);
      slot& sl = slots_[i];
      sl.id = first + static_cast<uint32_t>(place);
      sl.len = static_cast<uint32_t>(k.size());
      if (k.size() <= INLINE) {
        std::memcpy(sl.bytes, k.data(), k.size());
      } else {
        const uint64_t off = arena_.size();
        std::memcpy(sl.bytes, &off, sizeof off);
        arena_ += k;
      }
    }
  }
  bool find(std::string_view key, uint32_t& id) const {
    if (slots_.empty()) return false;
    const size_t mask = slots_.size() - 1;
    for (size_t i = index(key);; i = (i + 1) & mask) {
      const slot& s = slots_[i];
      if (s.len == EMPTY) return false;
      if (s.len != key.size()) continue;
      const char* at = s.bytes;
      if (key.size() > INLINE) {
        uint64_t off;
        std::memcpy(&off, s.bytes, sizeof off);
        at = arena_.data() + off;
      }
      if (std::memcmp(at, key.data(), key.size()) == 0) {
        id = s.id;
        return true;
      }
    }
  }
  void clear() {
    std::vector<slot>().swap(slots_);
    std::string().swap(arena_);
  }

 private:
  static constexpr uint32_t EMPTY = UINT32_MAX;
  static constexpr size_t INLINE = 16;
  struct slot {
    uint32_t id = 0;
    uint32_t len = EMPTY;
    char bytes[INLINE] = {};  // the key, or its offset in arena_
  };
  size_t index(std::string_view k) const {
    return static_cast<size_t>(std::hash<std::string_view>{}(k) * 0x9E3779B97F4A7C15ull >> 20) & (slots_.size() - 1);
  }
  std::vector<slot> slots_;
  std::string arena_;
};

class node_appender final : public storage_node_import_helper {
 public:
  node_appender(std::shared_ptr<engine> e, std::shared_ptr<const type_info> t, bool type_was_empty)
      : eng_(std::move(e)), t_(std::move(t)), was_empty_(type_was_empty), staging_(eng_, next_helper_id()) {
    for (size_t i = 0; i < t_->indexes.size(); ++i)
      if (t_->indexes[i].unique()) unique_.push_back(i);
    keys_.resize(unique_.size());
    frozen_.resize(unique_.size());
    for (size_t i : unique_) prefixes_.push_back(bulk_access::index_prefix(NODE, t_->id, t_->indexes[i].uid));
  }

  void reserve_node_rows(uint64_t n) override {
    if (state_ != state::staging) return;
    staging_.expect_rows(n);
    for (auto& m : keys_) m.rehash(static_cast<size_t>(n));
  }

  bool stage_node_row(const std::vector<std::string>& row) override {
    return stage_node_row_at(auto_seq_.fetch_add(1), row, nullptr);
  }
  bool stage_node_row(const std::vector<prop_data>& row) override {
    return stage_node_row_at(auto_seq_.fetch_add(1), row, nullptr);
  }

  bool stage_node_row_at(uint64_t seq, const std::vector<std::string>& row, uint64_t* clash) override {
    thread_local row_vals vals;  // reused: one row per call, no allocation once warm
    if (bulk_access::convert_row(*t_, row.data(), row.size(), vals) != S_OK) return false;
    return stage(seq, vals, clash);
  }

  bool stage_node_row_at(uint64_t seq, const std::vector<prop_data>& row, uint64_t* clash) override {
    const size_t n = t_->props.size();
    if (row.size() > n) return false;
    thread_local row_vals vals;  // reused, as for text rows
    vals.reset(n);
    for (size_t i = 0; i < row.size(); ++i) {
      const auto& p = t_->props[i];
      if (!p.live() || row[i].is_null()) continue;
      if (row[i].get_type() != p.p.type) return false;
      vals.v[i] = row[i];
      vals.present[i] = 1;
    }
    return stage(seq, vals, clash);
  }

  S get_new_node_ids(uint32_t& first, uint32_t& n) override {
    if (int s = sticky_.load()) return static_cast<S>(s);
    if (state_ != state::staging) return S_INVALID_PARAMETER;
    const uint64_t count = staging_.size();
    auto& next = bulk_access::next_node_id(*eng_);
    uint64_t f = next.load();
    do {
      if (f + count > uint64_t{MAX_NODE_ID} + 1) return S_CREATE_ID_FAILED;
    } while (!next.compare_exchange_weak(f, f + count));
    first_ = static_cast<uint32_t>(f);
    count_ = static_cast<uint32_t>(count);
    first = first_;
    n = count_;
    state_ = state::ids;
    return S_OK;
  }

  S commit(const std::function<uint8_t*(uint32_t)>& acc) override;
  S undo_commit() override;

  S set_key_index(const index& ix) override {
    for (size_t u = 0; u < unique_.size(); ++u) {
      if (t_->indexes[unique_[u]].name == ix.name) {
        key_ix_ = static_cast<int>(u);
        return S_OK;
      }
    }
    return S_NEED_UNIQUE_INDEX;
  }

  void clean() override {
    staging_.clear();
    // Only the key index's table stays, for the lookups that follow.
    for (size_t u = 0; u < keys_.size(); ++u) {
      if (static_cast<int>(u) == key_ix_) continue;
      keys_[u].clear();
      frozen_[u].clear();
    }
  }

  bool lookup_by_key(const std::string& key, uint32_t& id) override {
    const std::string* k = &key;
    return lookup(&k, 1, id);
  }
  bool lookup_by_keys(const std::vector<const std::string*>& keys, uint32_t& id) override {
    return lookup(keys.data(), keys.size(), id);
  }

 private:
  enum class state { staging, ids, committed, undone };

  bool stage(uint64_t seq, const row_vals& vals, uint64_t* clash) {
    if (state_ != state::staging) return false;
    // Unique keys: claim each in its map; a key held by another staged row, or by a stored node,
    // refuses the row (and releases what it claimed).
    std::vector<std::pair<size_t, std::string>> claimed;
    auto release = [&] {
      for (auto& [u, k] : claimed) keys_[u].erase(k);
    };
    for (size_t u = 0; u < unique_.size(); ++u) {
      std::string k;
      if (!bulk_access::unique_key(NODE, *t_, t_->indexes[unique_[u]], vals, k)) continue;
      if (!was_empty_) {
        rocksdb::PinnableSlice holder;
        auto st = eng_->db()->Get(rocksdb::ReadOptions(), eng_->cf(CF_IDX), k, &holder);
        if (st.ok() || !st.IsNotFound()) {
          if (!st.ok() && !st.IsNotFound()) sticky_.store(rocks_status(st));
          release();
          return false;
        }
      }
      key_map::accessor a;
      if (!keys_[u].insert(a, k)) {
        if (clash) *clash = a->second;
        a.release();
        release();
        return false;
      }
      a->second = seq;
      a.release();
      claimed.emplace_back(u, std::move(k));
    }
    if (S s = staging_.add(seq, std::string_view(bulk_access::encode_row(*t_, vals)))) {
      sticky_.store(s);
      release();
      return false;
    }
    return true;
  }

  bool lookup(const std::string* const* texts, size_t n, uint32_t& id) {
    int u = key_ix_;
    if (u < 0) {  // no key index set: the first unique index of that many properties
      for (size_t i = 0; i < unique_.size() && u < 0; ++i)
        if (t_->indexes[unique_[i]].pos.size() == n) u = static_cast<int>(i);
    }
    if (u < 0) return false;
    const index_info& ix = t_->indexes[unique_[u]];
    if (n != ix.pos.size()) return false;
    std::string key = prefixes_[u];
    for (size_t i = 0; i < ix.pos.size(); ++i) {
      if (!texts[i]) return false;
      const auto& p = t_->props[ix.pos[i]];
      prop_data v(p.p.type);
      if (!v.set_value(*texts[i])) return false;
      if (v.is_null()) v = p.def;  // no value: the default, as rows read it
      if (v.is_null()) return false;
      if (!is_numeric_type(v.get_type()) && v.get_type() != Geometry && v.get_str_value().empty()) return false;
      append_index_component(key, v);
    }
    if (state_ == state::committed && frozen_[u].find(key, id)) return true;
    rocksdb::PinnableSlice holder;  // a node stored before this import
    auto st = eng_->db()->Get(rocksdb::ReadOptions(), eng_->cf(CF_IDX), key, &holder);
    if (!st.ok() || holder.size() != 4) return false;
    id = get_be32(holder.data());
    return true;
  }

  std::shared_ptr<engine> eng_;
  std::shared_ptr<const type_info> t_;
  bool was_empty_;
  staging_area staging_;
  std::vector<size_t> unique_;   // positions of the unique indexes in t_->indexes
  std::vector<key_map> keys_;    // per unique index, while staging
  std::vector<frozen_keys> frozen_;  // per unique index, once committed
  std::vector<std::string> prefixes_;  // index key prefix per unique index
  int key_ix_ = -1;              // the index of the key lookups (into unique_)
  std::atomic<uint64_t> auto_seq_{uint64_t{1} << 62};
  std::atomic<int> sticky_{S_OK};
  state state_ = state::staging;
  uint32_t first_ = 0, count_ = 0;
  std::vector<std::string> idx_keys_;  // what the commit wrote into the index, for undo_commit
};

S node_appender::commit(const std::function<uint8_t*(uint32_t)>& acc) {
  if (int s = sticky_.load()) return static_cast<S>(s);
  if (state_ != state::ids) return S_INVALID_PARAMETER;
  engine& e = *eng_;
  std::unique_lock gate(bulk_access::write_gate(e));  // no single write slips between check and ingest

  // Record addresses first: a failing accessor leaves nothing written.
  std::vector<uint8_t*> slot(count_);
  for (uint32_t i = 0; i < count_; ++i) slot[i] = acc(first_ + i);

  std::vector<uint64_t> seqs;
  row_list blobs;
  if (S s = staging_.take_all(seqs, blobs)) return s;
  if (blobs.size() != count_) return S_SIZE_MISMATCH;

  // Dictionary codes of the cached strings and texts, for the whole import at once.
  const uint32_t width = e.slot_width(NODE);
  import_codes codes;
  if (S s = collect_import_codes(e, *t_, width, count_, [&](size_t i) { return std::string_view(blobs[i]); }, codes)) {
    return s;
  }
  import_codes::code_list& reqs = codes.reqs;
  std::atomic<int> bad{S_OK};
  std::lock_guard dict(bulk_access::dict_mu(e));
  cf_run dict_run{CF_DICT, {}};
  if (S s = bulk_resolve_codes(e, codes, dict_run)) {
    forget_codes(e, reqs);
    return s;
  }

  // Slots and index entries; the rows and id entries go to the files straight from the blobs.
  cf_run nodes{CF_NODES, {}}, ids{CF_NODE_IDS, {}}, idx{CF_IDX, {}};
  const uint8_t type_id = t_->id;
  nodes.n = ids.n = count_;
  nodes.at = [&](size_t i, std::string& kb, std::string&) {
    kb = node_key(type_id, first_ + static_cast<uint32_t>(i));
    return std::pair<std::string_view, std::string_view>(kb, blobs[i]);
  };
  ids.at = [&](size_t i, std::string& kb, std::string& vb) {
    kb = be32_key(first_ + static_cast<uint32_t>(i));
    vb.assign(1, static_cast<char>(type_id));
    return std::pair<std::string_view, std::string_view>(kb, vb);
  };
  tbb::enumerable_thread_specific<std::vector<std::pair<std::string, std::string>>> idx_parts;
  tbb::parallel_for(tbb::blocked_range<size_t>(0, count_, 1024), [&](const tbb::blocked_range<size_t>& r) {
    row_vals vals;
    std::vector<idx_entry> ents;
    auto& part = idx_parts.local();
    for (size_t i = r.begin(); i != r.end(); ++i) {
      const uint32_t id = first_ + static_cast<uint32_t>(i);
      if (!engine::decode_row(*t_, blobs[i], vals)) {
        bad.store(S_MAIN_FILES_ARE_DAMAGED);
        continue;
      }
      if (slot[i]) bulk_access::write_slot(e, *t_, vals, slot[i], width, reqs, i * codes.per_row);
      bulk_access::index_entries(NODE, *t_, vals, be32_key(id), ents);
      for (auto& en : ents) part.emplace_back(std::move(en.key), std::move(en.value));
    }
  });
  if (bad.load() != S_OK) {
    forget_codes(e, reqs);
    return static_cast<S>(bad.load());
  }
  for (auto& p : idx_parts) {
    idx.kv.insert(idx.kv.end(), std::make_move_iterator(p.begin()), std::make_move_iterator(p.end()));
  }
  tbb::parallel_sort(idx.kv.begin(), idx.kv.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (size_t i = 1; i < idx.kv.size(); ++i) {
    if (idx.kv[i].first == idx.kv[i - 1].first) {
      forget_codes(e, reqs);
      return S_CONSTRAINT_VERIFICATION_FAILED;
    }
  }

  // The id counter is made durable first: ids handed out are never handed out again.
  rocksdb::WriteBatch meta;
  std::string next;
  put_le<uint64_t>(next, uint64_t{first_} + count_);
  meta.Merge(e.cf(CF_META), "next_node_id", next);
  if (S s = bulk_access::write(e, meta, true)) {
    forget_codes(e, reqs);
    return s;
  }
  std::vector<cf_run> runs;
  runs.push_back(std::move(nodes));
  runs.push_back(std::move(ids));
  runs.push_back(std::move(idx));
  runs.push_back(std::move(dict_run));
  if (S s = ingest_runs(e, runs)) {
    forget_codes(e, reqs);
    return s;
  }
  idx_keys_.reserve(runs[2].kv.size());
  for (auto& [k, v] : runs[2].kv) idx_keys_.push_back(std::move(k));

  // The keys now answer with ids (seq -> place in staging order -> id), from the read-only tables.
  tbb::parallel_for(size_t(0), keys_.size(), [&](size_t u) {
    frozen_[u].build(keys_[u], seqs, first_);
    keys_[u].clear();
  });
  state_ = state::committed;
  return S_OK;
}

S node_appender::undo_commit() {
  if (state_ != state::committed) return S_INVALID_PARAMETER;
  engine& e = *eng_;
  std::shared_lock gate(bulk_access::write_gate(e));
  rocksdb::WriteBatch b;
  b.DeleteRange(e.cf(CF_NODES), node_key(t_->id, first_), node_key(t_->id, first_ + count_));
  b.DeleteRange(e.cf(CF_NODE_IDS), be32_key(first_), be32_key(first_ + count_));
  for (const auto& k : idx_keys_) b.Delete(e.cf(CF_IDX), k);
  if (S s = bulk_access::write(e, b, true)) {
    VORN_LOG(2, 2, LOG_SRC) << "undoing an import of " << count_ << " nodes failed";
    return s;
  }
  for (auto& f : frozen_) f.clear();
  state_ = state::undone;
  return S_OK;
}

}  // namespace

std::unique_ptr<storage_node_import_helper> make_node_appender(std::shared_ptr<engine> e, const std::string& type) {
  auto snap = e->schema();
  auto t = snap->find_shared(NODE, type);
  if (!t) return nullptr;
  const bool empty = e->is_type_empty(NODE, type);
  return std::make_unique<node_appender>(std::move(e), std::move(t), empty);
}

}  // namespace vorn::graph::storage::detail
