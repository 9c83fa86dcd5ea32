// The node appender: stages node rows (converted and checked, from many threads, keyed by the
// caller's row numbers), hands out one id range in staging order and commits everything as one
// ingestion: rows, id entries, index entries and new dictionary codes.
//
// Unique keys: the rows of a named row count (a file's rows, seqs 0..n-1) record each key in a flat
// table at their seq, with no lock; check_staged_keys (or the commit) sorts the (key, seq) pairs of
// each unique index in parallel and finds a clash as two equal neighbours. Other rows claim their
// keys in a concurrent map as they stage and are refused on a clash at once; their keys join the
// sort. When the type held nodes before, each key is also looked up in the store as it stages.
// The sorted keys then are the index entries in key order (written to the SST files as they are)
// and fill the read-only tables that answer the key lookups following an import. The slot bytes
// are encoded before the ingestion, straight into the records the caller hands out; if the
// ingestion fails the caller drops those records again.
#include <rocksdb/write_batch.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string_view>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/concurrent_hash_map.h>
#include <oneapi/tbb/enumerable_thread_specific.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/parallel_sort.h>

#include "bedrock/log.h"
#include "bedrock/src/storage/bulk.h"
#include "bedrock/string_util.h"

namespace vorn::graph::storage::detail {

namespace {

constexpr const char* kBulkNodesLog = "bedrock/storage/bulk";
constexpr uint64_t SIGN = uint64_t{1} << 63;  // flipped in an integer's index bytes, so they sort as numbers

using key_map = tbb::concurrent_hash_map<std::string, uint64_t>;  // unique key -> seq, rows beyond the count

// A unique key with its row (the seq until the commit, the node id after it). A key of one number
// is held as its 8 index bytes read big-endian (they order as the index does); any other key as
// the whole index key, viewed in the strings that hold it.
struct number_key {
  uint64_t key;
  uint64_t row;
};
struct text_key {
  std::string_view key;
  uint64_t row;
};

template <class K>
bool key_row_less(const K& a, const K& b) {
  return a.key != b.key ? a.key < b.key : a.row < b.row;
}

// Sorts keys by (key, row) in parallel; returns the row of the later of two equal keys (the lowest
// such row when several keys clash), or UINT64_MAX.
template <class Keys>
uint64_t sort_and_find_clash(Keys& keys) {
  tbb::parallel_sort(keys.begin(), keys.end(), key_row_less<typename Keys::value_type>);
  uint64_t clash = UINT64_MAX;
  for (size_t i = 1; i < keys.size(); ++i)
    if (keys[i].key == keys[i - 1].key) clash = std::min(clash, keys[i].row);
  return clash;
}

// A full avalanche of the key's bits (a single multiply leaves keys of one stride, such as
// multiples of its own constant, in long runs of neighbouring slots).
uint64_t mix(uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ull;
  h ^= h >> 33;
  return h;
}

// Read-only open-addressing tables (linear probing, at most half full) from the unique keys of an
// import to their node ids, for the endpoint lookups that follow it: two per edge row, from many
// threads, no lock. Built in parallel from keys already known to be unique, so an insert only
// claims the first free slot of its probe sequence. Thread-safety: build on one thread (it runs
// its own tasks), then find from any number of threads.
template <class Slot>
class probe_table {
 public:
  // place(i, slot) fills slot i's payload; home(i) is key i's hash.
  template <class Home, class Place>
  void build(size_t n, Home home, Place place) {
    bits_ = 4;
    while ((size_t{1} << bits_) < 2 * n) ++bits_;
    const size_t cap = size_t{1} << bits_;
    mask_ = cap - 1;
    slots_ = counted_vector<Slot>();
    slots_.resize(cap);  // not zeroed here: the workers below do it
    Slot* s = slots_.data();
    tbb::parallel_for(tbb::blocked_range<size_t>(0, cap, size_t{1} << 14), [&](const tbb::blocked_range<size_t>& r) {
      std::memset(static_cast<void*>(s + r.begin()), 0, (r.end() - r.begin()) * sizeof(Slot));
    });
    tbb::parallel_for(tbb::blocked_range<size_t>(0, n, 4096), [&](const tbb::blocked_range<size_t>& r) {
      for (size_t i = r.begin(); i != r.end(); ++i) {
        size_t h = start(home(i));
        for (;; h = (h + 1) & mask_) {
          uint32_t free = 0;
          if (std::atomic_ref<uint32_t>(s[h].used).compare_exchange_strong(free, 1, std::memory_order_relaxed)) break;
        }
        place(i, s[h]);
      }
    });
  }
  // The slot that match(slot) accepts on the probe sequence of hash h, or null.
  template <class Match>
  const Slot* find(uint64_t h, Match match) const {
    if (slots_.empty()) return nullptr;
    for (size_t i = start(h);; i = (i + 1) & mask_) {
      const Slot& s = slots_[i];
      if (!s.used) return nullptr;
      if (match(s)) return &s;
    }
  }
  // Starts the read of the first slot find(h, ...) looks at.
  void prefetch(uint64_t h) const {
    if (!slots_.empty()) __builtin_prefetch(&slots_[start(h)]);
  }
  void clear() { counted_vector<Slot>().swap(slots_); }

 private:
  size_t start(uint64_t h) const { return static_cast<size_t>(mix(h) >> (64 - bits_)); }
  unsigned bits_ = 4;
  size_t mask_ = 0;
  counted_vector<Slot> slots_;
};

// A number key sits beside its id: a hit reads one cache line.
struct number_slot {
  uint64_t key;
  uint32_t id;
  uint32_t used;
};
// A text key is found through its place in the sorted keys (checked by the hash's low bits first).
struct text_slot {
  uint32_t ref;
  uint32_t tag;
  uint32_t used;
};

uint64_t text_hash(std::string_view k) { return std::hash<std::string_view>{}(k); }

// The unique keys of one unique index of the type, through staging, the check, the commit and the
// lookups that follow.
struct key_set {
  const index_info* ix = nullptr;
  std::string prefix;      // of its index keys
  bool number = false;     // one numeric property: keys held as numbers
  int32_t int_type = 0;    // that property's type when it is an integer type read by parse_int_text
  bool has_def = false;    // that property's default, as a number key (for blank key texts)
  uint64_t def_key = 0;
  // Rows staged by seqs below the named count: the key at the row's seq (has[seq] when it has one).
  counted_vector<uint8_t> has;
  counted_vector<uint64_t> nums;  // read only where has[seq]: not zeroed, first touched by the stagers
  counted_vector<std::string> texts;
  key_map staged;                         // keys of the other rows, claimed as they stage
  std::vector<std::string> staged_texts;  // the text keys of those, held for text_keys
  // Every key, checked, in key order.
  counted_vector<number_key> num_keys;
  counted_vector<text_key> text_keys;
  probe_table<number_slot> num_table;
  probe_table<text_slot> text_table;
  // Number keys that fill most of their range (ids 0..n-1, say) are found by their offset from
  // the lowest key instead: 4 bytes per key of the range, NO_ID for the holes.
  static constexpr uint32_t NO_ID = UINT32_MAX;
  uint64_t dense_lo = 0;
  counted_vector<uint32_t> dense;

  bool find(uint64_t key, uint32_t& id) const {
    if (!dense.empty()) {
      const uint64_t d = key - dense_lo;
      if (d >= dense.size() || dense[d] == NO_ID) return false;
      id = dense[d];
      return true;
    }
    const number_slot* s = num_table.find(key, [&](const number_slot& x) { return x.key == key; });
    if (s) id = s->id;
    return s != nullptr;
  }
  bool find(std::string_view key, uint32_t& id) const {
    const uint64_t h = text_hash(key);
    const text_slot* s = text_table.find(h, [&](const text_slot& x) {
      return x.tag == static_cast<uint32_t>(h) && text_keys[x.ref].key == key;
    });
    if (s) id = static_cast<uint32_t>(text_keys[s->ref].row);
    return s != nullptr;
  }
  void clear_tables() {
    num_table.clear();
    text_table.clear();
    counted_vector<uint32_t>().swap(dense);
  }
  void build_tables() {
    if (number && !num_keys.empty() && num_keys.back().key - num_keys.front().key < 4 * num_keys.size() + 1024) {
      dense_lo = num_keys.front().key;
      dense = counted_vector<uint32_t>();
      dense.resize(num_keys.back().key - dense_lo + 1);
      uint32_t* d = dense.data();
      tbb::parallel_for(tbb::blocked_range<size_t>(0, dense.size(), size_t{1} << 16),
                        [&](const tbb::blocked_range<size_t>& r) { std::fill(d + r.begin(), d + r.end(), NO_ID); });
      tbb::parallel_for(tbb::blocked_range<size_t>(0, num_keys.size(), size_t{1} << 14),
                        [&](const tbb::blocked_range<size_t>& r) {
                          for (size_t i = r.begin(); i != r.end(); ++i)
                            d[num_keys[i].key - dense_lo] = static_cast<uint32_t>(num_keys[i].row);
                        });
    } else if (number) {
      num_table.build(
          num_keys.size(), [&](size_t i) { return num_keys[i].key; },
          [&](size_t i, number_slot& s) {
            s.key = num_keys[i].key;
            s.id = static_cast<uint32_t>(num_keys[i].row);
          });
    } else {
      text_table.build(
          text_keys.size(), [&](size_t i) { return text_hash(text_keys[i].key); },
          [&](size_t i, text_slot& s) {
            s.ref = static_cast<uint32_t>(i);
            s.tag = static_cast<uint32_t>(text_hash(text_keys[i].key));
          });
    }
  }
};

class node_appender final : public storage_node_import_helper {
 public:
  node_appender(std::shared_ptr<engine> e, std::shared_ptr<const type_info> t, bool type_was_empty)
      : eng_(std::move(e)), t_(std::move(t)), was_empty_(type_was_empty), staging_(eng_, next_helper_id()) {
    for (const auto& ix : t_->indexes) {
      if (!ix.unique()) {
        has_plain_ = true;
        continue;
      }
      auto k = std::make_unique<key_set>();
      k->ix = &ix;
      k->prefix = bulk_access::index_prefix(NODE, t_->id, ix.uid);
      if (ix.pos.size() == 1 && is_numeric_type(t_->props[ix.pos[0]].p.type)) {
        const auto& p = t_->props[ix.pos[0]];
        k->number = true;
        if (is_integer_type(p.p.type) && p.p.type != Bool) k->int_type = p.p.type;
        if (!p.def.is_null()) {
          std::string enc;
          append_index_component(enc, p.def);
          k->has_def = true;
          k->def_key = get_be64(enc.data());
        }
      }
      keys_.push_back(std::move(k));
    }
  }
  // Ids reserved for rows that were never committed go back.
  ~node_appender() override {
    if (state_ == state::ids) give_back_ids();
  }

  void reserve_node_rows(uint64_t n) override {
    if (state_ != state::staging) return;
    staging_.expect_rows(n);
    direct_rows_ = n;
    for (auto& k : keys_) {
      k->has.assign(n, 0);
      if (k->number) {
        k->nums.resize(n);
      } else {
        k->texts.assign(n, std::string());
      }
    }
  }

  bool stage_node_row(const std::vector<std::string>& row) override {
    return stage_node_row_at(auto_seq_.fetch_add(1), row, nullptr);
  }
  bool stage_node_row(const std::vector<prop_data>& row) override {
    return stage_node_row_at(auto_seq_.fetch_add(1), row, nullptr);
  }

  bool stage_node_row_at(uint64_t seq, const std::vector<std::string>& row, uint64_t* clash) override {
    stage_scratch& mine = my_scratch();
    if (bulk_access::convert_row(*t_, row.data(), row.size(), mine.vals) != S_OK) return false;
    return stage(mine, seq, clash);
  }

  bool stage_node_row_at(uint64_t seq, const std::string_view* row, size_t n, uint64_t* clash) override {
    stage_scratch& mine = my_scratch();
    if (bulk_access::convert_row(*t_, row, n, mine.vals) != S_OK) return false;
    return stage(mine, seq, clash);
  }

  bool stage_node_row_at(uint64_t seq, const std::vector<prop_data>& row, uint64_t* clash) override {
    const size_t n = t_->props.size();
    if (row.size() > n) return false;
    stage_scratch& mine = my_scratch();
    row_vals& vals = mine.vals;
    vals.reset(n);
    for (size_t i = 0; i < row.size(); ++i) {
      const auto& p = t_->props[i];
      if (!p.live() || row[i].is_null()) continue;
      if (row[i].get_type() != p.p.type) return false;
      vals.v[i] = row[i];
      vals.present[i] = 1;
    }
    return stage(mine, seq, clash);
  }

  S check_staged_keys(uint64_t& clash) override {
    clash = UINT64_MAX;
    if (int s = sticky_.load()) return static_cast<S>(s);
    if (state_ != state::staging && state_ != state::ids) return S_INVALID_PARAMETER;
    if (!checked_ || checked_rows_ != staging_.size()) {
      clash_ = UINT64_MAX;
      for (auto& k : keys_) clash_ = std::min(clash_, sort_keys(*k));
      checked_ = true;
      checked_rows_ = staging_.size();
    }
    clash = clash_;
    return clash_ == UINT64_MAX ? S_OK : S_CONSTRAINT_VERIFICATION_FAILED;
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
    for (size_t u = 0; u < keys_.size(); ++u) {
      if (keys_[u]->ix->name == ix.name) {
        key_ix_ = static_cast<int>(u);
        return S_OK;
      }
    }
    return S_NEED_UNIQUE_INDEX;
  }

  void clean() override {
    staging_.clear();
    // Only the key index's table stays, for the lookups that follow; the sorted keys stay for
    // undo_commit.
    for (size_t u = 0; u < keys_.size(); ++u) {
      key_set& k = *keys_[u];
      k.staged.clear();
      counted_vector<uint8_t>().swap(k.has);
      counted_vector<uint64_t>().swap(k.nums);
      if (static_cast<int>(u) == key_ix_) continue;
      k.clear_tables();
    }
  }

  bool lookup_by_key(std::string_view text, uint32_t& id) override {
    const int u = lookup_set(1);
    if (u < 0) return false;
    const key_set& k = *keys_[u];
    if (!k.int_type) {  // the general road
      const std::string s(text);
      const std::string* p = &s;
      return lookup(k, &p, 1, id);
    }
    uint64_t key = 0;
    if (!int_key(k, text, key)) return false;
    if (state_ == state::committed && k.find(key, id)) return true;
    std::string full = k.prefix;
    put_be64(full, key);
    return stored_id(full, id);
  }

  // Keys of one integer (the import's own, after its commit): every key read first and its place
  // fetched (in the offset array, or its first slot in the hash table), then the places read, so
  // the reads overlap. Other keys, and keys not among the import's, take lookup_by_key.
  void lookup_by_key_batch(const std::string_view* texts, size_t n, uint32_t* ids, uint8_t* found) override {
    const int u = lookup_set(1);
    if (u < 0 || !keys_[u]->int_type || state_ != state::committed) {
      storage_node_import_helper::lookup_by_key_batch(texts, n, ids, found);
      return;
    }
    const key_set& k = *keys_[u];
    if (k.dense.empty()) {
      sparse_batch(k, texts, n, ids, found);
      return;
    }
    constexpr uint64_t BAD = UINT64_MAX;  // no key read, or one beyond the table
    std::vector<uint64_t> at(n);
    for (size_t i = 0; i < n; ++i) {
      uint64_t key = 0;
      at[i] = int_key(k, texts[i], key) ? key - k.dense_lo : BAD;
      if (at[i] < k.dense.size()) {
        __builtin_prefetch(&k.dense[at[i]]);
      } else {
        at[i] = BAD;
      }
    }
    for (size_t i = 0; i < n; ++i) {
      const uint32_t id = at[i] == BAD ? key_set::NO_ID : k.dense[at[i]];
      if (id != key_set::NO_ID) {
        ids[i] = id;
        found[i] = 1;
      } else {
        found[i] = lookup_by_key(texts[i], ids[i]) ? 1 : 0;
      }
    }
  }

  // The hashed number keys the same way: every key read and its first slot fetched, then found.
  void sparse_batch(const key_set& k, const std::string_view* texts, size_t n, uint32_t* ids, uint8_t* found) {
    std::vector<uint64_t> keys(n);
    std::vector<uint8_t> read(n);
    for (size_t i = 0; i < n; ++i) {
      read[i] = int_key(k, texts[i], keys[i]) ? 1 : 0;
      if (read[i]) k.num_table.prefetch(keys[i]);
    }
    for (size_t i = 0; i < n; ++i) {
      if (read[i] && k.find(keys[i], ids[i])) {
        found[i] = 1;
      } else {
        found[i] = lookup_by_key(texts[i], ids[i]) ? 1 : 0;
      }
    }
  }

  bool lookup_by_keys(const std::vector<const std::string*>& keys, uint32_t& id) override {
    const int u = lookup_set(keys.size());
    return u >= 0 && lookup(*keys_[u], keys.data(), keys.size(), id);
  }

 private:
  enum class state { staging, ids, committed, undone };

  // Returns [first_, first_ + count_) to the id counter, unless ids after them were handed out
  // meanwhile (then they stay unused: ids never move under a node that has one).
  bool give_back_ids() {
    uint64_t expected = uint64_t{first_} + count_;
    return bulk_access::next_node_id(*eng_).compare_exchange_strong(expected, first_);
  }

  // What a staging worker reuses from row to row (no allocation once warm): reached once per row,
  // since each thread-local access in a shared library is a call of its own, and through a call
  // the compiler cannot see through (given the thread-local's address as a constant, it recomputes
  // that address wherever the row's staging uses it).
  struct stage_scratch {
    row_vals vals;                // the row's values
    std::vector<std::string> ks;  // its key per unique index ("" when none)
    std::vector<uint64_t> words;  // its number key per unique index, where it is kept as a word
    std::vector<uint8_t> has_word;
    std::string row;              // its encoding
  };
  [[gnu::noinline]] static stage_scratch& my_scratch() {
    thread_local stage_scratch mine;
    return mine;
  }

  // Stages the row of mine.vals.
  bool stage(stage_scratch& mine, uint64_t seq, uint64_t* clash) {
    if (state_ != state::staging) return false;
    const bool direct = seq < direct_rows_;
    const row_vals& vals = mine.vals;
    std::vector<std::string>& ks = mine.ks;
    ks.resize(keys_.size());
    mine.words.resize(keys_.size());
    mine.has_word.resize(keys_.size());
    // A counted row of a type that held no node looks none of its keys up (the sort checks them),
    // so a key of one number is taken as its word straight from the value, without its index key.
    const bool words = direct && was_empty_;
    // A key taken by another staged row, or by a stored node, refuses the row; the keys it claimed
    // in the maps of indexes before u are released.
    auto refuse = [&](size_t u) {
      if (!direct) {
        for (size_t i = 0; i < u; ++i)
          if (!ks[i].empty()) keys_[i]->staged.erase(ks[i]);
      }
      return false;
    };
    for (size_t u = 0; u < keys_.size(); ++u) {
      key_set& k = *keys_[u];
      std::string& key = ks[u];
      if (words && k.number) {
        key.clear();
        const uint16_t pos = k.ix->pos[0];
        const prop_data& v = vals.present[pos] ? vals.v[pos] : t_->props[pos].def;
        mine.has_word[u] = !v.is_null();  // an absent value without a default is no key
        if (mine.has_word[u]) mine.words[u] = index_number_word(v);
        continue;
      }
      if (!bulk_access::unique_key(NODE, *t_, *k.ix, vals, key)) {
        key.clear();
        continue;
      }
      if (!was_empty_) {
        rocksdb::PinnableSlice holder;
        auto st = eng_->db()->Get(rocksdb::ReadOptions(), eng_->cf(CF_IDX), key, &holder);
        if (st.ok() || !st.IsNotFound()) {
          if (!st.ok() && !st.IsNotFound()) sticky_.store(rocks_status(st));
          return refuse(u);
        }
      }
      if (direct) continue;  // checked against the others by check_staged_keys
      key_map::accessor a;
      if (!k.staged.insert(a, key)) {
        if (clash) *clash = a->second;
        a.release();
        return refuse(u);
      }
      a->second = seq;
    }
    bulk_access::encode_row(*t_, vals, mine.row);
    if (S s = staging_.add(seq, mine.row)) {
      sticky_.store(s);
      return refuse(keys_.size());
    }
    if (direct) {
      for (size_t u = 0; u < keys_.size(); ++u) {
        key_set& k = *keys_[u];
        if (words && k.number) {
          if (!mine.has_word[u]) continue;
          k.nums[seq] = mine.words[u];
          k.has[seq] = 1;
          continue;
        }
        if (ks[u].empty()) continue;
        if (k.number) {
          k.nums[seq] = get_be64(ks[u].data() + k.prefix.size());
        } else {
          k.texts[seq] = ks[u];
        }
        k.has[seq] = 1;
      }
    }
    return true;
  }

  // Gathers the keys of one index (rows of the count, then the others), sorts them and returns
  // the later row of a clash, or UINT64_MAX.
  uint64_t sort_keys(key_set& k) const {
    const size_t direct = std::min<uint64_t>(direct_rows_, k.has.size());
    if (k.number) {
      auto& out = k.num_keys;
      out.clear();
      gather_if(direct, [&](size_t seq) { return k.has[seq] != 0; }, out,
                [&](size_t seq) { return number_key{k.nums[seq], seq}; });
      for (auto it = k.staged.begin(); it != k.staged.end(); ++it)
        out.push_back({get_be64(it->first.data() + k.prefix.size()), it->second});
      return sort_and_find_clash(out);
    }
    auto& out = k.text_keys;
    out.clear();
    gather_if(direct, [&](size_t seq) { return k.has[seq] != 0; }, out,
              [&](size_t seq) { return text_key{k.texts[seq], seq}; });
    k.staged_texts.clear();
    k.staged_texts.reserve(k.staged.size());  // no reallocation below: the views stay valid
    for (auto it = k.staged.begin(); it != k.staged.end(); ++it) {
      k.staged_texts.push_back(it->first);
      out.push_back({k.staged_texts.back(), it->second});
    }
    return sort_and_find_clash(out);
  }

  // A key of one integer, read straight from the text as prop_data reads it (a blank text is the
  // property's default): its index bytes as a number.
  static bool int_key(const key_set& k, std::string_view text, uint64_t& key) {
    const std::string_view v = string_util::trim_view(text);
    if (v.empty()) {
      key = k.def_key;
      return k.has_def;
    }
    int64_t x = 0;
    if (!parse_int_text(v, k.int_type, x)) return false;
    key = static_cast<uint64_t>(x) ^ SIGN;
    return true;
  }

  int lookup_set(size_t props) const {
    if (key_ix_ >= 0) return key_ix_;
    for (size_t u = 0; u < keys_.size(); ++u)  // no key index set: the first unique index of that many properties
      if (keys_[u]->ix->pos.size() == props) return static_cast<int>(u);
    return -1;
  }

  bool lookup(const key_set& k, const std::string* const* texts, size_t n, uint32_t& id) const {
    std::string key;
    if (bulk_access::unique_lookup_key(NODE, *t_, *k.ix, texts, n, key) != S_OK) return false;
    if (state_ == state::committed) {
      const bool hit = k.number ? k.find(get_be64(key.data() + k.prefix.size()), id) : k.find(key, id);
      if (hit) return true;
    }
    return stored_id(key, id);
  }

  // A node stored before this import.
  bool stored_id(const std::string& key, uint32_t& id) const {
    rocksdb::PinnableSlice holder;
    auto st = eng_->db()->Get(rocksdb::ReadOptions(), eng_->cf(CF_IDX), key, &holder);
    if (!st.ok() || holder.size() != 4) return false;
    id = get_be32(holder.data());
    return true;
  }

  // The index entries of the commit in key order: each unique index's sorted keys, and the entries
  // of the other indexes (sorted, grouped by index), placed by their index key prefixes.
  struct idx_segment {
    std::string prefix;
    int keys = -1;      // into keys_, or -1: plain_[begin, begin + n)
    size_t begin = 0, n = 0;
    size_t first = 0;  // place of its first entry in the run
  };
  void lay_out_index_entries();
  std::pair<std::string_view, std::string_view> idx_at(size_t i, std::string& kb, std::string& vb) const;

  std::shared_ptr<engine> eng_;
  std::shared_ptr<const type_info> t_;
  bool was_empty_;
  staging_area staging_;
  std::vector<std::unique_ptr<key_set>> keys_;  // per unique index, in index order
  bool has_plain_ = false;                      // the type has indexes that are not unique
  uint64_t direct_rows_ = 0;                    // the count named by reserve_node_rows
  bool checked_ = false;
  uint64_t checked_rows_ = 0, clash_ = UINT64_MAX;
  int key_ix_ = -1;  // the index of the key lookups (into keys_)
  std::atomic<uint64_t> auto_seq_{uint64_t{1} << 62};
  std::atomic<int> sticky_{S_OK};
  state state_ = state::staging;
  uint32_t first_ = 0, count_ = 0;
  std::vector<std::pair<std::string, std::string>> plain_;  // entries of the other indexes, sorted
  std::vector<idx_segment> segs_;
  size_t idx_n_ = 0;  // what the commit wrote into the index (for undo_commit)
};

void node_appender::lay_out_index_entries() {
  segs_.clear();
  for (size_t u = 0; u < keys_.size(); ++u) {
    const key_set& k = *keys_[u];
    segs_.push_back({k.prefix, static_cast<int>(u), 0, k.number ? k.num_keys.size() : k.text_keys.size(), 0});
  }
  const size_t plen = keys_.empty() ? bulk_access::index_prefix(NODE, 0, 0).size() : keys_[0]->prefix.size();
  for (size_t i = 0; i < plain_.size();) {
    const std::string_view p = std::string_view(plain_[i].first).substr(0, plen);
    size_t j = i + 1;
    while (j < plain_.size() && std::string_view(plain_[j].first).substr(0, plen) == p) ++j;
    segs_.push_back({std::string(p), -1, i, j - i, 0});
    i = j;
  }
  std::sort(segs_.begin(), segs_.end(), [](const idx_segment& a, const idx_segment& b) { return a.prefix < b.prefix; });
  idx_n_ = 0;
  for (auto& g : segs_) {
    g.first = idx_n_;
    idx_n_ += g.n;
  }
}

std::pair<std::string_view, std::string_view> node_appender::idx_at(size_t i, std::string& kb,
                                                                    std::string& vb) const {
  auto g = std::upper_bound(segs_.begin(), segs_.end(), i,
                            [](size_t x, const idx_segment& s) { return x < s.first; }) - 1;
  const size_t j = i - g->first;
  if (g->keys < 0) return {plain_[g->begin + j].first, plain_[g->begin + j].second};
  const key_set& k = *keys_[g->keys];
  if (k.number) {
    const size_t p = k.prefix.size();
    kb.resize(p + 8);  // no call when the buffer already holds a key of this length
    std::memcpy(kb.data(), k.prefix.data(), p);
    store_be64(kb.data() + p, k.num_keys[j].key);
    assign_be32_key(vb, static_cast<uint32_t>(k.num_keys[j].row));
    return {kb, vb};
  }
  assign_be32_key(vb, static_cast<uint32_t>(k.text_keys[j].row));
  return {k.text_keys[j].key, vb};
}

S node_appender::commit(const std::function<uint8_t*(uint32_t)>& acc) {
  if (int s = sticky_.load()) return static_cast<S>(s);
  if (state_ != state::ids) return S_INVALID_PARAMETER;
  uint64_t clash = 0;
  if (S s = check_staged_keys(clash)) return s;
  engine& e = *eng_;
  std::unique_lock gate(bulk_access::write_gate(e));  // no single write slips between check and ingest

  // Record addresses first: a failing accessor leaves nothing written.
  counted_vector<uint8_t*> slot;
  slot.resize(count_);  // not zeroed: every entry is written here
  for (uint32_t i = 0; i < count_; ++i) slot[i] = acc(first_ + i);

  seq_list seqs;
  row_list blobs;
  if (S s = staging_.take_all(seqs, blobs)) return s;
  if (blobs.size() != count_) return S_SIZE_MISMATCH;

  // The unique keys' rows become node ids: seq -> place in staging order -> id.
  const bool dense = !seqs.empty() && seqs.back() - seqs.front() + 1 == seqs.size();  // rows 0..n-1
  auto id_of = [&](uint64_t seq) {
    const uint64_t place = dense
                               ? seq - seqs.front()
                               : static_cast<uint64_t>(std::lower_bound(seqs.begin(), seqs.end(), seq) - seqs.begin());
    return uint64_t{first_} + place;
  };
  for (auto& k : keys_) {
    tbb::parallel_for(tbb::blocked_range<size_t>(0, k->number ? k->num_keys.size() : k->text_keys.size(), 4096),
                      [&](const tbb::blocked_range<size_t>& r) {
                        for (size_t i = r.begin(); i != r.end(); ++i) {
                          uint64_t& row = k->number ? k->num_keys[i].row : k->text_keys[i].row;
                          row = id_of(row);
                        }
                      });
  }

  // The rows, id entries and unique keys go to the files as they are, while the dictionary codes
  // are resolved and the slots written (and the entries of indexes that are not unique gathered:
  // with those, the index run waits for them).
  cf_run nodes{CF_NODES, {}}, ids{CF_NODE_IDS, {}};
  const uint8_t type_id = t_->id;
  nodes.n = ids.n = count_;
  nodes.at = [&](size_t i, std::string& kb, std::string&) {
    assign_node_key(kb, type_id, first_ + static_cast<uint32_t>(i));
    return std::pair<std::string_view, std::string_view>(kb, blobs[i]);
  };
  ids.at = [&](size_t i, std::string& kb, std::string& vb) {
    assign_be32_key(kb, first_ + static_cast<uint32_t>(i));
    vb.assign(1, static_cast<char>(type_id));
    return std::pair<std::string_view, std::string_view>(kb, vb);
  };
  auto index_run = [this] {
    lay_out_index_entries();
    cf_run idx{CF_IDX, {}};
    idx.n = idx_n_;
    idx.at = [this](size_t i, std::string& kb, std::string& vb) { return idx_at(i, kb, vb); };
    return idx;
  };
  plain_.clear();

  // The id counter goes in with the rows (a crash before the ingestion leaves the ids free; after
  // it, taken).
  cf_run meta{CF_META, {}, 0, {}};
  meta.kv.emplace_back(ingest_key(INGEST_ID_PREFIX, uint64_t{first_} + count_), std::string());
  std::vector<cf_run> runs;
  runs.push_back(std::move(nodes));
  runs.push_back(std::move(ids));
  if (!has_plain_) runs.push_back(index_run());
  runs.push_back(std::move(meta));

  // Dictionary codes of the cached strings and texts, for the whole import at once (the
  // dictionary mutex is held through the ingestion, so no other writer hands out the same codes).
  const uint32_t width = e.slot_width(NODE);
  import_codes codes;
  bool coded = false;  // codes were handed out: a failure forgets them
  std::lock_guard dict(bulk_access::dict_mu(e));
  auto later = [&](std::vector<cf_run>& more) -> S {
    if (S s = collect_import_codes(e, *t_, width, count_, [&](size_t i) { return std::string_view(blobs[i]); },
                                   codes)) {
      return s;
    }
    const import_codes::code_list& reqs = codes.reqs;
    coded = true;
    cf_run dict_run{CF_DICT, {}};
    if (S s = bulk_resolve_codes(e, codes, dict_run)) return s;
    std::atomic<int> bad{S_OK};
    tbb::enumerable_thread_specific<std::vector<std::pair<std::string, std::string>>> plain_parts;
    // Without entries of other indexes to make, a row is decoded only as far as its slot reads it.
    const std::vector<uint8_t> only = has_plain_ ? std::vector<uint8_t>() : engine::slot_value_positions(*t_, width);
    tbb::parallel_for(tbb::blocked_range<size_t>(0, count_, 1024), [&](const tbb::blocked_range<size_t>& r) {
      row_vals vals;
      std::string key;
      auto& part = plain_parts.local();
      for (size_t i = r.begin(); i != r.end(); ++i) {
        const uint32_t id = first_ + static_cast<uint32_t>(i);
        if (!engine::decode_row(*t_, blobs[i], vals, only.empty() ? nullptr : only.data())) {
          bad.store(S_MAIN_FILES_ARE_DAMAGED);
          continue;
        }
        if (slot[i]) bulk_access::write_slot(e, *t_, vals, slot[i], width, reqs, i * codes.per_row);
        if (!has_plain_) continue;
        for (const auto& ix : t_->indexes) {
          if (ix.unique() || !bulk_access::unique_key(NODE, *t_, ix, vals, key)) continue;
          put_be32(key, id);
          part.emplace_back(std::move(key), std::string());
        }
      }
    });
    if (bad.load() != S_OK) return static_cast<S>(bad.load());
    more.push_back(std::move(dict_run));
    if (has_plain_) {
      for (auto& p : plain_parts) {
        plain_.insert(plain_.end(), std::make_move_iterator(p.begin()), std::make_move_iterator(p.end()));
      }
      tbb::parallel_sort(plain_.begin(), plain_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      more.push_back(index_run());
    }
    return S_OK;
  };
  // The read-only tables that answer the key lookups once the nodes are in, made (and charged)
  // before the ingestion, so that nothing can be refused once the store holds the rows.
  auto undo = [&] {
    for (auto& k : keys_) k->clear_tables();
    if (coded) forget_codes(e, codes.reqs);
  };
  S ingested = S_OK;
  try {
    for (auto& k : keys_) k->build_tables();
    ingested = ingest_runs(e, runs, {}, later);
  } catch (...) {
    undo();
    throw;
  }
  if (ingested != S_OK) {
    undo();
    return ingested;
  }

  // The keys now answer with ids, from those tables.
  for (auto& k : keys_) {
    counted_vector<uint8_t>().swap(k->has);
    counted_vector<uint64_t>().swap(k->nums);
  }
  state_ = state::committed;
  return S_OK;
}

S node_appender::undo_commit() {
  if (state_ != state::committed) return S_INVALID_PARAMETER;
  engine& e = *eng_;
  std::unique_lock gate(bulk_access::write_gate(e));  // the id counter is put below
  rocksdb::WriteBatch b;
  b.DeleteRange(e.cf(CF_NODES), node_key(t_->id, first_), node_key(t_->id, first_ + count_));
  b.DeleteRange(e.cf(CF_NODE_IDS), be32_key(first_), be32_key(first_ + count_));
  std::string kb, vb;
  for (size_t i = 0; i < idx_n_; ++i) b.Delete(e.cf(CF_IDX), idx_at(i, kb, vb).first);
  // The ids go back with the rows when nothing was handed out after them: the ingestion's record
  // of the counter goes (every other record of it is at most first_).
  const bool last = bulk_access::next_node_id(e).load() == uint64_t{first_} + count_;
  if (last) {
    b.DeleteRange(e.cf(CF_META), ingest_key(INGEST_ID_PREFIX, uint64_t{first_} + 1),
                  prefix_successor(INGEST_ID_PREFIX));
  }
  if (S s = bulk_access::write_data(e, b, true)) {
    VORN_LOG(2, 2, kBulkNodesLog) << "undoing an import of " << count_ << " nodes failed";
    return s;
  }
  if (last) give_back_ids();
  for (auto& k : keys_) {
    k->clear_tables();
  }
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
