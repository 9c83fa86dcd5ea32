// The edge appender (file form and batch form): stages edge rows keyed by the caller's row numbers,
// lists each start node's new edges with their rel ids (ascending start nodes, staging order
// within one), and commits rows, index entries and new dictionary codes as one ingestion, after
// handing the caller every edge's slot bytes.
//
// Rel ids follow the store's rule: the lowest id not in use between that start and end in that
// type, assigned in staging order; the stored edges of a pair are read only when the type held
// edges before the import.
#include <algorithm>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/concurrent_hash_map.h>
#include <oneapi/tbb/enumerable_thread_specific.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/parallel_sort.h>

#include "bedrock/log.h"
#include "bedrock/src/storage/bulk.h"

namespace vorn::graph::storage::detail {

namespace {

using key_map = tbb::concurrent_hash_map<std::string, uint64_t>;
using pair_set = tbb::concurrent_hash_map<uint64_t, uint64_t>;

struct staged_edge {
  uint32_t s = 0, e = 0;
  uint64_t seq = NO_SEQ;
  uint16_t rel = 0;
  static constexpr uint64_t NO_SEQ = UINT64_MAX;
};

// Stable counting sort by start node (start ids are dense): edges in seq order in, edges by (start,
// seq) out, heads the first edge of every start's run. The input is cut into chunks, each counted
// and scattered by one worker with cursors of its own (chunk-major prefix sums keep the chunks'
// order inside each run); the chunks are few enough for their counts to take no more room than
// the edges.
void list_by_start(const std::vector<staged_edge>& in, std::vector<staged_edge>& out, std::vector<size_t>& heads) {
  const size_t n = in.size();
  heads.clear();
  out.resize(n);
  if (n == 0) return;
  uint32_t top = 0;
  for (const auto& x : in) top = std::max(top, x.s);
  const size_t starts = size_t{top} + 1;
  const size_t chunks = std::clamp<size_t>(n / starts, 1, 16);
  auto chunk_begin = [&](size_t c) { return n * c / chunks; };
  std::vector<uint64_t> at(chunks * starts, 0);  // chunk c, start s: count, then cursor
  tbb::parallel_for(size_t(0), chunks, [&](size_t c) {
    uint64_t* mine = at.data() + c * starts;
    for (size_t i = chunk_begin(c), end = chunk_begin(c + 1); i < end; ++i) ++mine[in[i].s];
  });
  std::vector<uint64_t> first(starts + 1, 0);
  tbb::parallel_for(tbb::blocked_range<size_t>(0, starts, 4096), [&](const tbb::blocked_range<size_t>& r) {
    for (size_t s = r.begin(); s != r.end(); ++s)
      for (size_t c = 0; c < chunks; ++c) first[s + 1] += at[c * starts + s];
  });
  for (size_t s = 0; s < starts; ++s) {
    if (first[s + 1]) heads.push_back(first[s]);
    first[s + 1] += first[s];
  }
  tbb::parallel_for(tbb::blocked_range<size_t>(0, starts, 4096), [&](const tbb::blocked_range<size_t>& r) {
    for (size_t s = r.begin(); s != r.end(); ++s) {
      uint64_t run = first[s];
      for (size_t c = 0; c < chunks; ++c) {
        const uint64_t k = at[c * starts + s];
        at[c * starts + s] = run;
        run += k;
      }
    }
  });
  tbb::parallel_for(size_t(0), chunks, [&](size_t c) {
    uint64_t* mine = at.data() + c * starts;
    for (size_t i = chunk_begin(c), end = chunk_begin(c + 1); i < end; ++i) out[mine[in[i].s]++] = in[i];
  });
}

// Sorts every group [heads[g], heads[g + 1]) by `less`, groups in parallel.
template <class T, class Less>
void sort_groups(std::vector<T>& v, const std::vector<size_t>& heads, Less less) {
  tbb::parallel_for(tbb::blocked_range<size_t>(0, heads.size(), 256), [&](const tbb::blocked_range<size_t>& r) {
    for (size_t g = r.begin(); g != r.end(); ++g) {
      const size_t b = heads[g], e = g + 1 < heads.size() ? heads[g + 1] : v.size();
      std::sort(v.begin() + static_cast<std::ptrdiff_t>(b), v.begin() + static_cast<std::ptrdiff_t>(e), less);
    }
  });
}

class edge_appender final : public storage_edge_import_helper {
 public:
  edge_appender(std::shared_ptr<engine> e, std::shared_ptr<const type_info> t, bool was_empty, bool batch)
      : eng_(std::move(e)), t_(std::move(t)), was_empty_(was_empty), batch_(batch),
        staging_(eng_, next_helper_id()) {
    for (size_t i = 0; i < t_->indexes.size(); ++i)
      if (t_->indexes[i].unique()) unique_.push_back(i);
    keys_.resize(unique_.size());
  }

  void reserve_edge_rows(uint64_t n) override {
    if (state_ != state::staging) return;
    staging_.expect_rows(n);
    direct_.assign(static_cast<size_t>(n), staged_edge{});
    // Slots without dictionary codes are encoded at staging, where the row's values are at hand.
    const uint32_t width = eng_->slot_width(EDGE);
    row_vals none;
    none.reset(t_->props.size());
    std::vector<bulk_access::code_request> coded;
    bulk_access::collect_codes(*eng_, *t_, none, width, coded);
    if (width > 0 && coded.empty()) {
      slot_width_ = width;
      slots_by_seq_.assign(static_cast<size_t>(n) * width, 0);
    }
  }

  S reserve_out_edges(const counter_vec& new_out) override {
    uint64_t sum = 0;
    for (const auto& c : new_out) sum += c.load(std::memory_order_relaxed);
    reserved_ = sum;
    has_reserved_ = true;
    return S_OK;
  }

  bool add_edge_row(uint32_t start, uint32_t end, const std::vector<std::string>& cells) override {
    return add_edge_row_at(auto_seq_.fetch_add(1), start, end, cells);
  }

  bool add_edge_row_at(uint64_t seq, uint32_t start, uint32_t end, const std::vector<std::string>& cells) override;

  S emit_out_edges(const std::function<void(uint32_t, const std::vector<edge_id_end_half>&)>& w,
                   const counter_vec&) override {
    return emit(w, nullptr);
  }
  S emit_out_edges(const std::function<void(uint32_t, const std::vector<edge_id_end_half>&)>& w,
                   in_count_map& new_in) override {
    return emit(w, &new_in);
  }

  S commit(const std::function<std::unique_ptr<node_edge_iterator>(uint32_t, uint32_t, uint16_t)>& f,
           const std::function<void(const edge_id_basic&, const uint8_t*)>& in_writer) override;

 private:
  enum class state { staging, emitted, committed };

  S emit(const std::function<void(uint32_t, const std::vector<edge_id_end_half>&)>& w, in_count_map* new_in);
  S assign_rels();

  std::shared_ptr<engine> eng_;
  std::shared_ptr<const type_info> t_;
  bool was_empty_, batch_;
  staging_area staging_;
  std::vector<size_t> unique_;
  std::vector<key_map> keys_;
  pair_set pairs_;  // single_mode: the (start, end) pairs staged
  tbb::enumerable_thread_specific<std::vector<staged_edge>> parts_;
  std::vector<staged_edge> direct_;  // seq -> edge, for seqs below reserve_edge_rows()
  std::vector<uint8_t> slots_by_seq_;  // seq -> slot bytes, for those seqs (when no slot needs codes)
  uint32_t slot_width_ = 0;          // of slots_by_seq_
  bool all_direct_ = false;          // every staged edge is in direct_
  std::atomic<uint64_t> auto_seq_{uint64_t{1} << 62};
  std::atomic<bool> refused_{false};
  std::atomic<int> sticky_{S_OK};
  uint64_t reserved_ = 0;
  bool has_reserved_ = false;
  state state_ = state::staging;
  std::vector<uint32_t> by_key_;     // places in order_ sorted by (start, end, rel): the stored keys' order
  std::vector<staged_edge> order_;   // sorted by (start, seq): the order handed to the caller
  std::vector<size_t> groups_;       // first edge of each start node's run, in both
};

bool edge_appender::add_edge_row_at(uint64_t seq, uint32_t start, uint32_t end, const std::vector<std::string>& cells) {
  if (state_ != state::staging) return false;
  start &= NODE_ID_MASK;
  end &= NODE_ID_MASK;
  thread_local row_vals vals;  // reused: one row per call, no allocation once warm
  // The trailing key cells of the caller's row are not properties of the edge.
  if (bulk_access::convert_row(*t_, cells.data(), std::min(cells.size(), t_->props.size()), vals) != S_OK) {
    refused_.store(true);
    return false;
  }
  std::vector<std::pair<size_t, std::string>> claimed;
  bool pair_claimed = false;
  const uint64_t pair_key = (uint64_t{start} << 32) | end;
  auto refuse = [&] {
    for (auto& [u, k] : claimed) keys_[u].erase(k);
    if (pair_claimed) pairs_.erase(pair_key);
    refused_.store(true);
    return false;
  };
  if (t_->single_mode) {
    pair_set::accessor a;
    if (!pairs_.insert(a, pair_key)) return refuse();
    pair_claimed = true;
    if (!was_empty_) {
      uint16_t rel = 0;
      const S s = bulk_access::first_edge_of_pair(*eng_, t_->id, start, end, rel, nullptr);
      if (s != S_NOT_FOUND) return refuse();
    }
  }
  for (size_t u = 0; u < unique_.size(); ++u) {
    std::string k;
    if (!bulk_access::unique_key(EDGE, *t_, t_->indexes[unique_[u]], vals, k)) continue;
    if (!was_empty_) {
      rocksdb::PinnableSlice holder;
      auto st = eng_->db()->Get(rocksdb::ReadOptions(), eng_->cf(CF_IDX), k, &holder);
      if (st.ok() || !st.IsNotFound()) return refuse();
    }
    key_map::accessor a;
    if (!keys_[u].insert(a, k)) {
      a.release();
      return refuse();
    }
    a->second = seq;
    a.release();
    claimed.emplace_back(u, std::move(k));
  }
  if (S s = staging_.add(seq, std::string(bulk_access::encode_row(*t_, vals)))) {
    sticky_.store(s);
    return refuse();
  }
  if (seq < direct_.size()) {
    direct_[seq] = {start, end, seq, 0};
    if (!slots_by_seq_.empty()) {
      static const std::vector<bulk_access::code_request> no_codes;
      bulk_access::write_slot(*eng_, *t_, vals, slots_by_seq_.data() + seq * slot_width_, slot_width_, no_codes, 0);
    }
  } else {
    parts_.local().push_back({start, end, seq, 0});
  }
  return true;
}

S edge_appender::assign_rels() {
  // Runs of one (start, end) pair in by_key_ (by start, end, seq), found inside each start's run,
  // starts in parallel; the rel ids go to the edges in order_.
  std::atomic<int> failed{S_OK};
  tbb::enumerable_thread_specific<std::unique_ptr<rocksdb::Iterator>> iters;
  tbb::parallel_for(tbb::blocked_range<size_t>(0, groups_.size(), 256), [&](const tbb::blocked_range<size_t>& gr) {
    std::vector<uint16_t> taken;
    for (size_t g = gr.begin(); g != gr.end(); ++g) {
      const size_t group_end = g + 1 < groups_.size() ? groups_[g + 1] : by_key_.size();
      for (size_t b = groups_[g], end = b; b < group_end; b = end) {
        while (end < group_end && order_[by_key_[end]].e == order_[by_key_[b]].e) ++end;
        taken.clear();
        if (!was_empty_) {
          auto& it = iters.local();
          if (!it) it.reset(eng_->db()->NewIterator(rocksdb::ReadOptions(), eng_->cf(CF_EDGES)));
          std::string prefix;
          put_u8(prefix, t_->id);
          put_be32(prefix, order_[by_key_[b]].s);
          put_be32(prefix, order_[by_key_[b]].e);
          for (it->Seek(prefix); it->Valid() && it->key().starts_with(prefix); it->Next())
            if (it->key().size() == 11) taken.push_back(get_be16(it->key().data() + 9));
          if (!it->status().ok()) failed.store(rocks_status(it->status()));
          std::sort(taken.begin(), taken.end());
        }
        // The lowest free ids, in staging order.
        uint32_t next = 0;
        size_t t = 0;
        for (size_t i = b; i < end; ++i) {
          while (t < taken.size() && taken[t] < next) ++t;
          while (t < taken.size() && taken[t] == next) {
            ++next;
            ++t;
          }
          if (next > 0xFFFE) {
            failed.store(S_OUT_OF_SIZE);
            break;
          }
          order_[by_key_[i]].rel = static_cast<uint16_t>(next++);
        }
      }
    }
  });
  return static_cast<S>(failed.load());
}

S edge_appender::emit(const std::function<void(uint32_t, const std::vector<edge_id_end_half>&)>& w,
                      in_count_map* new_in) {
  if (refused_.load()) return S_INVALID_PARAMETER;
  if (int s = sticky_.load()) return static_cast<S>(s);
  if (state_ != state::staging) return S_INVALID_PARAMETER;
  // Every staged edge in seq order: the direct table's (seqs below its size, in place), then the
  // others' (seqs above it), sorted.
  std::vector<staged_edge> all, rest;
  size_t direct_n = 0;
  for (const auto& x : direct_) direct_n += x.seq != staged_edge::NO_SEQ;
  if (direct_n == direct_.size()) {
    all = std::move(direct_);
  } else {
    all.reserve(direct_n);
    for (const auto& x : direct_)
      if (x.seq != staged_edge::NO_SEQ) all.push_back(x);
  }
  std::vector<staged_edge>().swap(direct_);
  for (auto& p : parts_) {
    rest.insert(rest.end(), p.begin(), p.end());
    std::vector<staged_edge>().swap(p);
  }
  all_direct_ = rest.empty();
  tbb::parallel_sort(rest.begin(), rest.end(), [](const staged_edge& a, const staged_edge& b) { return a.seq < b.seq; });
  all.insert(all.end(), rest.begin(), rest.end());
  std::vector<staged_edge>().swap(rest);
  if (all.size() > UINT32_MAX) return S_OUT_OF_SIZE;

  // The listing order (start, seq), and the key order (start, end, seq) as places in it.
  list_by_start(all, order_, groups_);
  std::vector<staged_edge>().swap(all);
  by_key_.resize(order_.size());
  tbb::parallel_for(tbb::blocked_range<size_t>(0, by_key_.size(), 16384), [&](const tbb::blocked_range<size_t>& r) {
    for (size_t i = r.begin(); i != r.end(); ++i) by_key_[i] = static_cast<uint32_t>(i);
  });
  sort_groups(by_key_, groups_, [&](uint32_t a, uint32_t b) {
    return std::tie(order_[a].e, order_[a].seq) < std::tie(order_[b].e, order_[b].seq);
  });
  if (S s = assign_rels()) return s;
  if (new_in) {
    for (const auto& x : order_) {
      in_count_map::accessor a;
      new_in->insert(a, x.e);
      a->second.fetch_add(1, std::memory_order_relaxed);
    }
  }
  std::vector<edge_id_end_half> list;
  for (size_t g = 0; g < groups_.size(); ++g) {
    const size_t b = groups_[g], end = g + 1 < groups_.size() ? groups_[g + 1] : order_.size();
    list.clear();
    for (size_t i = b; i < end; ++i) list.push_back({order_[i].e, order_[i].rel});
    w(order_[b].s, list);
  }
  state_ = state::emitted;
  return S_OK;
}

S edge_appender::commit(const std::function<std::unique_ptr<node_edge_iterator>(uint32_t, uint32_t, uint16_t)>& f,
                        const std::function<void(const edge_id_basic&, const uint8_t*)>& in_writer) {
  if (refused_.load()) return S_INVALID_PARAMETER;
  if (int s = sticky_.load()) return static_cast<S>(s);
  if (state_ != state::emitted) return S_INVALID_PARAMETER;
  const size_t n = order_.size();
  if (has_reserved_ && reserved_ != n) return S_SIZE_MISMATCH;
  engine& e = *eng_;
  std::unique_lock gate(bulk_access::write_gate(e));  // no single write slips between check and ingest

  // The rows, in staging order; each edge finds its row by its seq.
  std::vector<uint64_t> seqs;
  std::vector<std::string> blobs;
  if (S s = staging_.take_all(seqs, blobs)) return s;
  if (blobs.size() != n) return S_SIZE_MISMATCH;
  // Each edge finds its row by its seq: by difference when the seqs are dense (the row numbers of
  // files), else by a search.
  const bool dense = n > 0 && seqs.back() - seqs.front() + 1 == n;
  auto row_of = [&](const staged_edge& x) -> std::string& {
    return blobs[dense ? x.seq - seqs.front() : std::lower_bound(seqs.begin(), seqs.end(), x.seq) - seqs.begin()];
  };

  // Dictionary codes of the slots' strings and texts, then the slot bytes of every edge in the
  // caller's order.
  const uint32_t width = e.slot_width(EDGE);
  import_codes codes;
  if (S s = collect_import_codes(e, *t_, width, n, [&](size_t i) { return std::string_view(row_of(order_[i])); },
                                 codes)) {
    return s;
  }
  std::vector<bulk_access::code_request>& reqs = codes.reqs;
  std::lock_guard dict(bulk_access::dict_mu(e));
  cf_run dict_run{CF_DICT, {}};
  if (S s = bulk_resolve_codes(e, codes, dict_run)) {
    forget_codes(e, reqs);
    return s;
  }
  std::atomic<int> bad{S_OK};
  // Slot bytes encoded at staging serve as they are (found by seq); otherwise they are encoded
  // here, in the caller's order.
  const bool staged_slots = width > 0 && all_direct_ && slot_width_ == width && !slots_by_seq_.empty();
  std::vector<uint8_t> slots(staged_slots ? 0 : n * width);
  auto slot_of = [&](size_t k) -> const uint8_t* {
    return staged_slots ? slots_by_seq_.data() + order_[k].seq * width : slots.data() + k * width;
  };
  if (width && !staged_slots) {
    tbb::parallel_for(tbb::blocked_range<size_t>(0, n, 1024), [&](const tbb::blocked_range<size_t>& r) {
      row_vals vals;
      for (size_t i = r.begin(); i != r.end(); ++i) {
        if (!engine::decode_row(*t_, row_of(order_[i]), vals)) {
          bad.store(S_MAIN_FILES_ARE_DAMAGED);
          continue;
        }
        bulk_access::write_slot(e, *t_, vals, slots.data() + i * width, width, reqs, i * codes.per_row);
      }
    });
  }
  if (bad.load() != S_OK) {
    forget_codes(e, reqs);
    return static_cast<S>(bad.load());
  }

  // The caller's records: out-records through one cursor per start node, then that node's
  // in-records; start nodes in parallel (the callbacks' contract allows it).
  const std::vector<size_t>& groups = groups_;
  try {
    tbb::parallel_for(tbb::blocked_range<size_t>(0, groups.size(), 64), [&](const tbb::blocked_range<size_t>& r) {
      for (size_t g = r.begin(); g != r.end(); ++g) {
        const size_t i = groups[g], j = g + 1 < groups.size() ? groups[g + 1] : n;
        const uint32_t s = order_[i].s;
        std::unique_ptr<node_edge_iterator> it = f(s, order_[i].e, order_[i].rel);
        for (size_t k = i; k < j; ++k) {
          if (width) std::memcpy(it->get_slot(), slot_of(k), width);
          it->move_to_next();
        }
        for (size_t k = i; k < j; ++k) in_writer(edge_id_basic{s, order_[k].e, order_[k].rel}, slot_of(k));
      }
    });
  } catch (...) {
    forget_codes(e, reqs);
    throw;
  }

  // Rows (written to the files straight from the staged edges and their rows, in key order) and
  // index entries, ingested with the new codes.
  cf_run edges{CF_EDGES, {}}, idx{CF_IDX, {}};
  edges.n = n;
  edges.at = [&](size_t i, std::string& kb, std::string&) {
    const staged_edge& x = order_[by_key_[i]];
    kb = edge_key(t_->id, x.s, x.e, x.rel);
    return std::pair<std::string_view, std::string_view>(kb, row_of(x));
  };
  tbb::enumerable_thread_specific<std::vector<std::pair<std::string, std::string>>> idx_parts;
  if (!t_->indexes.empty()) {
    tbb::parallel_for(tbb::blocked_range<size_t>(0, n, 1024), [&](const tbb::blocked_range<size_t>& r) {
      row_vals vals;
      std::vector<idx_entry> ents;
      auto& part = idx_parts.local();
      for (size_t i = r.begin(); i != r.end(); ++i) {
        const staged_edge& x = order_[by_key_[i]];
        engine::decode_row(*t_, row_of(x), vals);
        bulk_access::index_entries(EDGE, *t_, vals, edge_suffix(x.s, x.e, x.rel), ents);
        for (auto& en : ents) part.emplace_back(std::move(en.key), std::move(en.value));
      }
    });
  }
  for (auto& p : idx_parts)
    idx.kv.insert(idx.kv.end(), std::make_move_iterator(p.begin()), std::make_move_iterator(p.end()));
  tbb::parallel_sort(idx.kv.begin(), idx.kv.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<cf_run> runs;
  runs.push_back(std::move(edges));
  runs.push_back(std::move(idx));
  runs.push_back(std::move(dict_run));
  if (S s = ingest_runs(e, runs)) {
    forget_codes(e, reqs);
    return s;
  }
  state_ = state::committed;
  staging_.clear();
  return S_OK;
}

}  // namespace

std::unique_ptr<storage_edge_import_helper> make_edge_appender(std::shared_ptr<engine> e, const std::string& type,
                                                               bool batch_form) {
  auto snap = e->schema();
  auto t = snap->find_shared(EDGE, type);
  if (!t) return nullptr;
  const bool empty = e->is_type_empty(EDGE, type);
  return std::make_unique<edge_appender>(std::move(e), std::move(t), empty, batch_form);
}

}  // namespace vorn::graph::storage::detail
