// The edge appender (file form and batch form): stages edge rows keyed by the caller's row numbers,
// lists each start node's new edges with their rel ids (ascending start nodes, staging order
// within one), and commits rows, index entries and new dictionary codes as one ingestion, after
// handing the caller every edge's slot bytes: each start node's out-records and each end node's
// in-records in staging order, so the caller's tables come out the same at any number of workers.
//
// Rel ids follow the store's rule: the lowest id not in use between that start and end in that
// type, assigned in staging order; the stored edges of a pair are read only when the type held
// edges before the import.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <tuple>
#include <type_traits>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/concurrent_hash_map.h>
#include <oneapi/tbb/enumerable_thread_specific.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/parallel_reduce.h>
#include <oneapi/tbb/parallel_sort.h>

#include "bedrock/log.h"
#include "bedrock/offsets.h"
#include "bedrock/src/storage/bulk.h"
#include "bedrock/vorn_exception.h"

namespace vorn::graph::storage::detail {

namespace {

using key_map = tbb::concurrent_hash_map<std::string, uint64_t>;
using pair_set = tbb::concurrent_hash_map<uint64_t, uint64_t>;

// One staged edge: its ends, its rank (its place among all staged edges in staging order), once
// assigned its rel id, and its row: short rows (every row of numeric properties) inside the edge,
// so that grouping the edges carries them along and the file writers read them in sequence;
// longer ones in a worker's arena; rows of edges staged beyond the direct road (seqs past the
// count the caller named) in the staging area, at their rank less that count.
struct staged_edge {
  static constexpr size_t INLINE = 16;
  enum : uint8_t { INLINE_ROW = 1, ARENA_ROW = 2, STAGED_ROW = 3 };
  uint32_t s, e;
  uint32_t rank;
  uint16_t rel;
  uint8_t where;  // where the row is
  uint8_t len;    // of an inline row
  union {
    char bytes[INLINE];
    const char* at;  // an arena row: 4-byte length, then the bytes
  } row;
};
static_assert(sizeof(staged_edge) == 32);

// An edge staged beyond the direct road, known by the caller's seq until the ranks are given.
struct batched_edge {
  uint64_t seq;
  uint32_t s, e;
};

// Staged edges as they were staged: each worker appends to its own blocks (huge pages where
// granted), so staging writes one sequential stream per worker and no table is made or zeroed
// ahead. Thread-safety: push() from many threads, each with a cache of its own; the rest from one
// thread after staging.
class staged_lanes {
 public:
  using span = std::pair<const staged_edge*, size_t>;
  staged_lanes() : id_(next_id()) {}
  // Not copied: a copy would share the identity its workers' cached lanes are found by.
  staged_lanes(const staged_lanes&) = delete;
  staged_lanes& operator=(const staged_lanes&) = delete;
 private:
  struct lane;

 public:
  // A worker's lane of one set of lanes, kept by the worker (one per thread) from edge to edge.
  struct cache {
    uint64_t id = 0;  // of the set of lanes it is one of (0: none)
    lane* l = nullptr;
  };
  // A place for an edge from start s to end e (the lane keeps the largest ends it was given), in
  // the lane of the calling worker, whose `mine` it is.
  staged_edge& push(uint32_t s, uint32_t e, cache& mine) {
    // The worker's lane, found once per set of lanes rather than looked up by thread for every
    // edge (an identity is never given twice, so a lane of lanes gone is never taken).
    if (mine.id != id_) mine = {id_, &lanes_.local()};
    lane& l = *mine.l;
    if (l.blocks.empty() || l.used == BLOCK) {
      l.blocks.emplace_back(BLOCK);  // not written until staged into
      l.used = 0;
    }
    l.top_s = std::max(l.top_s, s);
    l.top_e = std::max(l.top_e, e);
    return l.blocks.back()[l.used++];
  }
  // The largest start and end node ids staged (0 when none).
  std::pair<uint32_t, uint32_t> tops() const {
    std::pair<uint32_t, uint32_t> t{0, 0};
    for (const auto& l : lanes_) t = {std::max(t.first, l.top_s), std::max(t.second, l.top_e)};
    return t;
  }
  // Every staged edge, in pieces of at most `piece` edges.
  std::vector<span> spans(size_t piece) const {
    std::vector<span> out;
    for (const auto& l : lanes_) {
      for (size_t b = 0; b < l.blocks.size(); ++b) {
        const size_t n = b + 1 < l.blocks.size() ? BLOCK : l.used;
        for (size_t i = 0; i < n; i += piece) out.emplace_back(l.blocks[b].data() + i, std::min(piece, n - i));
      }
    }
    return out;
  }
  void clear() {
    lanes_.clear();
    id_ = next_id();
  }

 private:
  static constexpr size_t BLOCK = size_t{1} << 17;  // 4 MiB of edges
  static uint64_t next_id() {
    static std::atomic<uint64_t> next{1};
    return next.fetch_add(1, std::memory_order_relaxed);
  }
  struct lane {
    std::vector<counted_vector<staged_edge>> blocks;
    size_t used = 0;
    uint32_t top_s = 0, top_e = 0;
  };
  tbb::enumerable_thread_specific<lane> lanes_;
  uint64_t id_;  // of this set of lanes: the workers' cached lanes are theirs only under it
};

// Items grouped by a dense key: `out` gets them by ascending key, each key's run ordered by
// `rank` (a 64-bit order, distinct within a key), so the result never depends on which worker
// placed what; heads gets the first place of every non-empty key's run and keys that run's key
// (so that a run's length and key are known without reading `out` at every head, a read from
// memory each). Callers keep n below 2^32.
//
// Two passes and no shared counter: the keys are cut into buckets of 2^shift keys (at most 4,096
// buckets, fewer for a very long input); each chunk of the input counts its items per bucket, and
// the prefix of those counts (bucket by bucket, chunk by chunk) gives every chunk its own write
// place in each bucket, so the chunks scatter their items without atomics, each into a few streams. Then each bucket,
// small enough to stay in a worker's cache, is ordered on its own: its items counted by key and
// placed straight back at their key's run, and each run (a few items on average) sorted by rank
// in place.
//
// chunks: the input's pieces; each(c, f) calls f(item) for the items of piece c in a fixed order.
// key(item) is a 32-bit id, at most `top` (the callers know the largest key from staging, which
// spares a pass over the input; false, nothing ordered, when a key is larger); key and rank read
// the item only (they are called again while a bucket is ordered). on_run(place, run, m) is called
// once for every key's run, by the worker that ordered it, while the run is in its cache: the run
// is out[place, place + m), at `run`, and on_run may change what it holds but not its order.
template <class T, class Each, class Key, class Rank, class OnRun>
[[nodiscard]] bool bucket_order(size_t n, size_t chunks, uint32_t top, const Each& each, const Key& key,
                                const Rank& rank, const OnRun& on_run, counted_vector<T>& out,
                                counted_vector<size_t>& heads, counted_vector<uint32_t>& keys) {
  static_assert(std::is_trivially_copyable_v<T>);
  heads.clear();
  keys.clear();
  out.resize(n);  // not zeroed: every place is written once, by the worker of its chunk
  if (n == 0) return true;
  // Buckets for the keys up to the largest.
  const size_t bound = size_t{top} + 1;
  // Wider buckets where there would be more than 4,096 of them, or where the counts of every chunk
  // and bucket would pass 2^22 (32 MiB).
  unsigned shift = 12;
  while ((bound >> shift) >= 4096 || ((bound >> shift) + 1) * chunks > (size_t{1} << 22)) ++shift;
  const size_t buckets = (bound >> shift) + 1;
  // count[c * buckets + b]: items of chunk c in bucket b; then chunk c's first place in bucket b.
  counted_vector<size_t> count(chunks * buckets, 0);
  std::atomic<bool> beyond{false};
  tbb::parallel_for(size_t(0), chunks, [&](size_t c) {
    size_t* mine = count.data() + c * buckets;
    uint32_t m = 0;
    each(c, [&](const T& x) {
      const uint32_t k = key(x);
      m = std::max(m, k);
      if (k <= top) ++mine[k >> shift];
    });
    if (m > top) beyond.store(true, std::memory_order_relaxed);
  });
  if (beyond.load()) return false;
  counted_vector<size_t> first(buckets + 1, 0);
  column_offsets(count.data(), chunks, buckets, first.data());
  tbb::parallel_for(size_t(0), chunks, [&](size_t c) {
    size_t* place = count.data() + c * buckets;
    each(c, [&](const T& x) { out[place[key(x) >> shift]++] = x; });
  });

  struct scratch {
    counted_vector<T> items;
    counted_vector<uint32_t> keys;
  };
  tbb::enumerable_thread_specific<scratch> scratches;
  std::vector<counted_vector<size_t>> bucket_heads(buckets);
  std::vector<counted_vector<uint32_t>> bucket_keys(buckets);
  auto by_rank = [&rank](const T& x, const T& y) { return rank(x) < rank(y); };
  tbb::parallel_for(tbb::blocked_range<size_t>(0, buckets, 1), [&](const tbb::blocked_range<size_t>& r) {
    scratch& sc = scratches.local();
    for (size_t b = r.begin(); b != r.end(); ++b) {
      const size_t lo = first[b], m = first[b + 1] - lo;
      if (m == 0) continue;
      const size_t base = b << shift;
      T* const at = out.data() + lo;
      sc.items.assign(at, at + m);
      sc.keys.assign((size_t{1} << shift) + 1, 0);
      for (const T& x : sc.items) ++sc.keys[key(x) - base + 1];
      counted_vector<size_t>& hs = bucket_heads[b];
      counted_vector<uint32_t>& ks = bucket_keys[b];
      for (size_t k = 0; k + 1 < sc.keys.size(); ++k) {
        if (sc.keys[k + 1]) {
          hs.push_back(lo + sc.keys[k]);
          ks.push_back(static_cast<uint32_t>(base + k));
        }
        sc.keys[k + 1] += sc.keys[k];
      }
      for (const T& x : sc.items) at[sc.keys[key(x) - base]++] = x;
      for (size_t h = 0; h < hs.size(); ++h) {
        const size_t rb = hs[h] - lo, re = h + 1 < hs.size() ? hs[h + 1] - lo : m;
        if (re - rb > 1) std::sort(at + rb, at + re, by_rank);
        on_run(lo + rb, at + rb, re - rb);
      }
    }
  });
  size_t total = 0;
  for (const auto& hs : bucket_heads) total += hs.size();
  heads.reserve(total);
  keys.reserve(total);
  for (auto& hs : bucket_heads) heads.insert(heads.end(), hs.begin(), hs.end());
  for (auto& ks : bucket_keys) keys.insert(keys.end(), ks.begin(), ks.end());
  return true;
}

// The input of a grouping in chunks of at most this many items.
constexpr size_t GROUP_CHUNK = size_t{1} << 16;

// Groups the edges by start node, in the order the store keeps their keys: ascending start, then
// end, then rank (staging order), so that the rel ids of a pair follow staging order. `in` holds
// pieces of at most GROUP_CHUNK edges, none starting past node `top`.
//
// `listed` gets the listing order from the same pass: the places in `out` of every start's run in
// staging order, the order the caller's listing and records follow. Each run is put in that order
// while the grouping has it in its cache, rather than by a pass of its own over `out` afterwards.
// With `rels` (a type that held no edge before, so no id is taken yet), each pair's rel ids are
// given there too, 0, 1, 2, ... in staging order; `rels` is cleared when a pair has more edges than
// there are ids (the ids are then not all given).
[[nodiscard]] bool group_by_start(const std::vector<staged_lanes::span>& in, uint32_t top,
                                  counted_vector<staged_edge>& out, counted_vector<size_t>& heads,
                                  counted_vector<uint32_t>& starts, counted_vector<uint32_t>& listed, bool& rels) {
  size_t n = 0;
  for (const auto& sp : in) n += sp.second;
  auto each = [&](size_t k, auto&& f) {
    for (const staged_edge *x = in[k].first, *end = x + in[k].second; x != end; ++x) f(*x);
  };
  listed.resize(n);  // not zeroed: every run writes its own places
  uint32_t* const places = listed.data();
  const bool give_rels = rels;
  std::atomic<bool> too_many{false};
  auto list_run = [&, places](size_t place, staged_edge* run, size_t m) {
    if (give_rels) {
      // The run is ordered by (end, rank): a pair's edges are together, in staging order.
      uint32_t next = 0;
      for (size_t j = 0; j < m; ++j) {
        next = j > 0 && run[j].e == run[j - 1].e ? next + 1 : 0;
        if (next > 0xFFFE) {
          too_many.store(true, std::memory_order_relaxed);
          break;
        }
        run[j].rel = static_cast<uint16_t>(next);
      }
    }
    // Its places in staging order are those of its ranks in ascending order.
    uint32_t* const first = places + place;
    for (size_t j = 0; j < m; ++j) first[j] = static_cast<uint32_t>(place + j);
    if (m > 1) {
      std::sort(first, first + m, [&](uint32_t a, uint32_t b) { return run[a - place].rank < run[b - place].rank; });
    }
  };
  const bool ok = bucket_order(
      n, in.size(), top, each, [](const staged_edge& x) { return x.s; },
      [](const staged_edge& x) { return (uint64_t{x.e} << 32) | x.rank; }, list_run, out, heads, starts);
  rels = give_rels && !too_many.load();
  return ok;
}

// An edge as its in-record needs it, in the grouping by end node: its ends, rel id and rank, and
// its place in the key order (where its slot bytes are when they were not encoded at staging).
struct in_edge {
  uint32_t s, e, rank, at;
  uint16_t rel;
};

// The edges grouped by end node, each end's run in staging order, with what their in-records need
// (read from `keyed` in order, so that neither the grouping nor the records read it at random).
// The in-records of an end node follow this order whatever the number of workers. The rel ids must
// be assigned; no edge ends past node `top`.
[[nodiscard]] bool group_by_end(const counted_vector<staged_edge>& keyed, uint32_t top, counted_vector<in_edge>& out,
                                counted_vector<size_t>& heads, counted_vector<uint32_t>& ends) {
  const size_t n = keyed.size();
  auto each = [&](size_t c, auto&& f) {
    for (size_t i = c * GROUP_CHUNK, e = std::min(n, i + GROUP_CHUNK); i < e; ++i) {
      const staged_edge& x = keyed[i];
      f(in_edge{x.s, x.e, x.rank, static_cast<uint32_t>(i), x.rel});
    }
  };
  return bucket_order(
      n, (n + GROUP_CHUNK - 1) / GROUP_CHUNK, top, each, [](const in_edge& x) { return x.e; },
      [](const in_edge& x) { return uint64_t{x.rank}; }, [](size_t, in_edge*, size_t) {}, out, heads, ends);
}

// The sum of the caller's per-node counts.
uint64_t sum_counts(const counter_vec& counts) {
  return tbb::parallel_reduce(
      tbb::blocked_range<size_t>(0, counts.size(), size_t{1} << 16), uint64_t{0},
      [&](const tbb::blocked_range<size_t>& r, uint64_t sum) {
        for (size_t i = r.begin(); i != r.end(); ++i) sum += counts[i].load(std::memory_order_relaxed);
        return sum;
      },
      std::plus<uint64_t>());
}

class edge_appender final : public storage_edge_import_helper {
 public:
  edge_appender(std::shared_ptr<engine> e, std::shared_ptr<const type_info> t, bool was_empty)
      : eng_(std::move(e)), t_(std::move(t)), was_empty_(was_empty), staging_(eng_, next_helper_id()) {
    for (size_t i = 0; i < t_->indexes.size(); ++i)
      if (t_->indexes[i].unique()) unique_.push_back(i);
    keys_.resize(unique_.size());
    // A unique key is built from typed values: rows of such a type take the general road.
    if (unique_.empty()) numbers_.plan(*t_, eng_->slot_width(EDGE));
  }

  void reserve_edge_rows(uint64_t n) override {
    if (state_ != state::staging) return;
    if (reserved_rows_ || n == 0) return;
    if (n >= UINT32_MAX) {  // ranks are 32 bits
      sticky_.store(S_OUT_OF_SIZE);
      return;
    }
    // The edges of these seqs (their rank is their seq) are staged into lanes_ with their rows.
    reserved_rows_ = n;
    // Slots without dictionary codes are encoded at staging, where the row's values are at hand.
    const uint32_t width = eng_->slot_width(EDGE);
    row_vals none;
    none.reset(t_->props.size());
    std::vector<bulk_access::code_request> coded;
    bulk_access::collect_codes(*eng_, *t_, none, width, coded);
    if (width > 0 && coded.empty()) {
      slot_width_ = width;
      slots_by_seq_.resize(static_cast<size_t>(n) * width);  // written at staging, by the workers
    }
  }

  S reserve_out_edges(const counter_vec& new_out) override {
    reserved_ = sum_counts(new_out);
    has_reserved_ = true;
    return S_OK;
  }

  bool add_edge_row(uint32_t start, uint32_t end, const std::vector<std::string>& cells) override {
    return add_edge_row_at(auto_seq_.fetch_add(1), start, end, cells);
  }

  bool add_edge_row_at(uint64_t seq, uint32_t start, uint32_t end, const std::vector<std::string>& cells) override {
    return stage_row(my_scratch(), seq, start, end, cells.data(), cells.size());
  }
  bool add_edge_row_at(uint64_t seq, uint32_t start, uint32_t end, const std::string_view* cells,
                       size_t n) override {
    return stage_row(my_scratch(), seq, start, end, cells, n);
  }
  // A block's rows share a scratch of the block's own: no thread-local access per row.
  size_t add_edge_rows_at(uint64_t first, const std::pair<uint32_t, uint32_t>* ends, const std::string_view* cells,
                          size_t width, size_t n) override {
    stage_scratch mine;
    for (size_t i = 0; i < n; ++i)
      if (!stage_row(mine, first + i, ends[i].first, ends[i].second, cells + i * width, width)) return i;
    return n;
  }

  S count_staged_edges(counter_vec& new_out, counter_vec& new_in) override;

  S emit_out_edges(const std::function<void(uint32_t, const std::vector<edge_id_end_half>&)>& w,
                   const counter_vec&) override {
    return emit([&w](uint32_t s, const std::vector<edge_id_end_half>& l, const uint8_t* const*, uint32_t) { w(s, l); },
                nullptr, false);
  }
  S emit_out_edges(const std::function<void(uint32_t, const std::vector<edge_id_end_half>&)>& w,
                   in_count_map& new_in) override {
    return emit([&w](uint32_t s, const std::vector<edge_id_end_half>& l, const uint8_t* const*, uint32_t) { w(s, l); },
                &new_in, false);
  }
  S emit_out_records(const out_list_writer& w, const counter_vec&) override { return emit(w, nullptr, true); }

  S commit(const std::function<std::unique_ptr<node_edge_iterator>(uint32_t, uint32_t, uint16_t)>& f,
           const std::function<void(const edge_id_basic&, const uint8_t*)>& in_writer) override;

 private:
  enum class state { staging, emitted, committed };

  S emit(const out_list_writer& w, in_count_map* new_in, bool with_slots);
  // Every edge's slot bytes were encoded at staging, found by its rank (each took the direct road
  // and no slot property needs a dictionary code); `width` is the store's edge slot width.
  bool slots_staged(uint32_t width) const {
    return width > 0 && staged_rows_ == 0 && slot_width_ == width && !slots_by_seq_.empty();
  }
  // The slot bytes encoded at staging for the edge of this rank (when slots_staged(width)).
  const uint8_t* staged_slot(uint32_t rank, uint32_t width) const {
    return slots_by_seq_.data() + size_t{rank} * width;
  }
  S group();  // the staged edges into order_, groups_ and listed_, once
  // What staging reuses from row to row (no allocation once warm): a worker's own for rows staged
  // one at a time, a block's own for a block of rows. Each thread-local access in a shared library
  // is a call of its own, so the worker's is reached once per row, through a call the compiler
  // cannot see through: given the thread-local's address as a constant, it recomputes that address
  // wherever the row's staging uses it (several calls a row).
  struct stage_scratch {
    row_vals vals;
    std::string row;  // the row's encoding
    std::vector<uint64_t> numbers;  // the slot values of a row read by numbers_
    staged_lanes::cache lane;
  };
  [[gnu::noinline]] static stage_scratch& my_scratch() {
    thread_local stage_scratch mine;
    return mine;
  }
  // One row of text cells (std::string or std::string_view) staged at seq.
  template <class Cell>
  bool stage_row(stage_scratch& mine, uint64_t seq, uint32_t start, uint32_t end, const Cell* cells, size_t n);
  S assign_rels();

  std::shared_ptr<engine> eng_;
  std::shared_ptr<const type_info> t_;
  bool was_empty_;
  staging_area staging_;
  std::vector<size_t> unique_;
  std::vector<key_map> keys_;
  number_rows numbers_;  // the road for rows of numbers, when the type's rows take it
  pair_set pairs_;  // single_mode: the (start, end) pairs staged
  tbb::enumerable_thread_specific<counted_vector<batched_edge>> parts_;  // seqs beyond the direct road
  uint64_t reserved_rows_ = 0;  // seqs below it take the direct road (lanes_, rows inside)
  staged_lanes lanes_;
  // Rows too long for their edge, per worker.
  tbb::enumerable_thread_specific<row_arena> arenas_;
  // seq -> slot bytes, for those seqs (when no slot needs codes); only staged seqs' bytes are read.
  counted_vector<uint8_t> slots_by_seq_;
  uint32_t slot_width_ = 0;          // of slots_by_seq_
  size_t staged_rows_ = 0;           // edges beyond the direct road: their rows are in the staging area
  std::atomic<uint64_t> auto_seq_{uint64_t{1} << 62};
  std::atomic<bool> refused_{false};
  std::atomic<int> sticky_{S_OK};
  uint64_t reserved_ = 0;
  bool has_reserved_ = false;
  state state_ = state::staging;
  bool grouped_ = false;
  counted_vector<staged_edge> order_;       // by (start, end, rel): the order of the stored keys
  counted_vector<uint32_t> listed_;         // places in order_ by (start, rank): the order handed to the caller
  counted_vector<size_t> groups_;           // first edge of each start node's run, in both
  counted_vector<uint32_t> starts_;         // the start node of each of those runs
  uint32_t top_s_ = 0, top_e_ = 0;          // the largest start and end node ids staged
  bool rels_ = false;  // order_'s rel ids are assigned
  // The edges by (end, rank), and the first of each end node's run, when count_staged_edges made
  // them (else the commit does).
  counted_vector<in_edge> by_end_;
  counted_vector<size_t> ends_;
  bool out_given_ = false;  // the out-records' slot bytes went with the listing (emit_out_records)
};

template <class Cell>
bool edge_appender::stage_row(stage_scratch& mine, uint64_t seq, uint32_t start, uint32_t end, const Cell* cells,
                              size_t n) {
  if (state_ != state::staging) return false;
  start &= NODE_ID_MASK;
  end &= NODE_ID_MASK;
  row_vals& vals = mine.vals;
  // The trailing key cells of the caller's row are not properties of the edge.
  n = std::min(n, t_->props.size());
  // A row of numbers is read straight into its bytes; any other, or one the road does not take
  // (which the general road then refuses), is converted.
  bool numbers = false;
  size_t len = 0;
  if constexpr (std::is_same_v<Cell, std::string_view>) {
    if (numbers_.usable()) {
      if (mine.row.size() < numbers_.blob_room()) mine.row.resize(numbers_.blob_room());
      if (mine.numbers.size() < numbers_.props()) mine.numbers.resize(numbers_.props());
      numbers = numbers_.read(cells, n, mine.row.data(), len, mine.numbers.data());
    }
  }
  if (!numbers && bulk_access::convert_row(*t_, cells, n, vals) != S_OK) {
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
  if (!numbers) {
    bulk_access::encode_row(*t_, vals, mine.row);
    len = mine.row.size();
  }
  const std::string_view row(mine.row.data(), len);
  if (seq < reserved_rows_) {
    staged_edge& x = lanes_.push(start, end, mine.lane);
    x.s = start;
    x.e = end;
    x.rank = static_cast<uint32_t>(seq);
    x.rel = 0;
    if (row.size() <= staged_edge::INLINE) {
      x.where = staged_edge::INLINE_ROW;
      x.len = static_cast<uint8_t>(row.size());
      std::memcpy(x.row.bytes, row.data(), row.size());
    } else {
      x.where = staged_edge::ARENA_ROW;
      x.row.at = arenas_.local().put(row);
    }
    if (!slots_by_seq_.empty()) {
      uint8_t* slot = slots_by_seq_.data() + seq * slot_width_;
      if (numbers)
        numbers_.write_slot(mine.numbers.data(), slot);
      else
        bulk_access::write_plain_slot(*t_, vals, slot, slot_width_);
    }
  } else {
    if (S s = staging_.add(seq, row)) {
      sticky_.store(s);
      return refuse();
    }
    parts_.local().push_back({seq, start, end});
  }
  return true;
}

S edge_appender::assign_rels() {
  if (rels_) return S_OK;
  // Runs of one (start, end) pair in order_ (by start, end, rank), found inside each start's run,
  // starts in parallel: the lowest free ids, in staging order.
  std::atomic<int> failed{S_OK};
  tbb::enumerable_thread_specific<std::unique_ptr<rocksdb::Iterator>> iters;
  tbb::parallel_for(tbb::blocked_range<size_t>(0, groups_.size(), 256), [&](const tbb::blocked_range<size_t>& gr) {
    std::vector<uint16_t> taken;
    for (size_t g = gr.begin(); g != gr.end(); ++g) {
      const size_t group_end = g + 1 < groups_.size() ? groups_[g + 1] : order_.size();
      for (size_t b = groups_[g], end = b; b < group_end; b = end) {
        while (end < group_end && order_[end].e == order_[b].e) ++end;
        taken.clear();
        if (!was_empty_) {
          auto& it = iters.local();
          if (!it) it.reset(eng_->db()->NewIterator(rocksdb::ReadOptions(), eng_->cf(CF_EDGES)));
          std::string prefix;
          put_u8(prefix, t_->id);
          put_be32(prefix, order_[b].s);
          put_be32(prefix, order_[b].e);
          for (it->Seek(prefix); it->Valid() && it->key().starts_with(prefix); it->Next())
            if (it->key().size() == 11) taken.push_back(get_be16(it->key().data() + 9));
          if (!it->status().ok()) failed.store(rocks_status(it->status()));
          std::sort(taken.begin(), taken.end());
        }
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
          order_[i].rel = static_cast<uint16_t>(next++);
        }
      }
    }
  });
  rels_ = failed.load() == S_OK;
  return static_cast<S>(failed.load());
}

S edge_appender::group() {
  if (refused_.load()) return S_INVALID_PARAMETER;
  if (int s = sticky_.load()) return static_cast<S>(s);
  if (state_ != state::staging) return S_INVALID_PARAMETER;
  if (grouped_) return S_OK;
  // Every staged edge, ranked in seq order: those of the direct road by their seq, the others
  // (seqs beyond it, rows in the staging area) after them, in seq order.
  counted_vector<batched_edge> rest;
  for (auto& p : parts_) {
    rest.insert(rest.end(), p.begin(), p.end());
    counted_vector<batched_edge>().swap(p);
  }
  staged_rows_ = rest.size();
  if (reserved_rows_ + rest.size() >= UINT32_MAX) return S_OUT_OF_SIZE;
  tbb::parallel_sort(rest.begin(), rest.end(),
                     [](const batched_edge& a, const batched_edge& b) { return a.seq < b.seq; });
  counted_vector<staged_edge> batched(rest.size());
  tbb::parallel_for(tbb::blocked_range<size_t>(0, rest.size(), 65536), [&](const tbb::blocked_range<size_t>& r) {
    for (size_t i = r.begin(); i != r.end(); ++i) {
      staged_edge y{};
      y.s = rest[i].s;
      y.e = rest[i].e;
      y.rank = static_cast<uint32_t>(reserved_rows_ + i);
      y.where = staged_edge::STAGED_ROW;
      batched[i] = y;
    }
  });
  std::tie(top_s_, top_e_) = lanes_.tops();
  for (const batched_edge& x : rest) {
    top_s_ = std::max(top_s_, x.s);
    top_e_ = std::max(top_e_, x.e);
  }
  counted_vector<batched_edge>().swap(rest);

  // The key order (start, end, rank).
  std::vector<staged_lanes::span> spans = lanes_.spans(GROUP_CHUNK);
  for (size_t i = 0; i < batched.size(); i += GROUP_CHUNK)
    spans.emplace_back(batched.data() + i, std::min(GROUP_CHUNK, batched.size() - i));
  // A type that held no edge gives each pair's rel ids while grouping; otherwise they wait for
  // the stored ids of the pairs (assign_rels).
  bool rels = was_empty_;
  if (!group_by_start(spans, top_s_, order_, groups_, starts_, listed_, rels)) return S_INTERNAL_SERVER_ERROR;
  rels_ = rels;
  lanes_.clear();
  grouped_ = true;
  return S_OK;
}

S edge_appender::count_staged_edges(counter_vec& new_out, counter_vec& new_in) {
  if (S s = group()) return s;
  if (S s = assign_rels()) return s;
  // The in-record order is made now (the commit takes it), and each end's run gives its count as
  // each start's run gives its own: every count is written once, by one worker. The runs' nodes
  // come with their heads, read in sequence (a node read from the run's first edge was a read from
  // memory per run).
  counted_vector<uint32_t> end_nodes;
  if (!group_by_end(order_, top_e_, by_end_, ends_, end_nodes)) return S_INTERNAL_SERVER_ERROR;
  const size_t n = order_.size();
  std::atomic<bool> beyond{false};
  auto add_runs = [&](const counted_vector<size_t>& heads, const counted_vector<uint32_t>& nodes, counter_vec& counts) {
    tbb::parallel_for(tbb::blocked_range<size_t>(0, heads.size(), 4096), [&](const tbb::blocked_range<size_t>& r) {
      for (size_t g = r.begin(); g != r.end(); ++g) {
        const size_t b = heads[g], e = g + 1 < heads.size() ? heads[g + 1] : n;
        const uint32_t node = nodes[g];
        if (node >= counts.size()) {
          beyond.store(true, std::memory_order_relaxed);
          continue;
        }
        counts[node].fetch_add(static_cast<uint32_t>(e - b), std::memory_order_relaxed);
      }
    });
  };
  add_runs(groups_, starts_, new_out);
  add_runs(ends_, end_nodes, new_in);
  return beyond.load() ? S_INVALID_PARAMETER : S_OK;
}

// The slot bytes of an edge are read at random (by rank, when they were encoded at staging): the
// reads of the edges further on are started this many edges ahead, far enough to cover a read from
// memory while each edge takes a few nanoseconds.
constexpr size_t SLOT_AHEAD = 24;

S edge_appender::emit(const out_list_writer& w, in_count_map* new_in, bool with_slots) {
  if (S s = group()) return s;
  // The rel ids (the listing order came with the grouping).
  if (S s = assign_rels()) return s;
  if (new_in) {
    tbb::parallel_for(tbb::blocked_range<size_t>(0, order_.size(), 16384), [&](const tbb::blocked_range<size_t>& r) {
      for (size_t i = r.begin(); i != r.end(); ++i) {
        in_count_map::accessor a;
        new_in->insert(a, order_[i].e);
        a->second.fetch_add(1, std::memory_order_relaxed);
      }
    });
  }
  // Slot bytes encoded at staging go with the listing, so that the caller writes each out-record
  // whole once, rather than its head now and its slot in a pass of the commit's own.
  const uint32_t width = eng_->slot_width(EDGE);
  const bool give = with_slots && slots_staged(width);
  // Start nodes in parallel (the callbacks' contract allows it), each one's list in staging order.
  struct lists {
    std::vector<edge_id_end_half> ends;
    std::vector<const uint8_t*> slots;
  };
  tbb::enumerable_thread_specific<lists> per_worker;
  tbb::parallel_for(tbb::blocked_range<size_t>(0, groups_.size(), 256), [&](const tbb::blocked_range<size_t>& r) {
    lists& l = per_worker.local();
    const size_t last = r.end() < groups_.size() ? groups_[r.end()] : order_.size();  // the range's edges end here
    for (size_t g = r.begin(); g != r.end(); ++g) {
      const size_t b = groups_[g], end = g + 1 < groups_.size() ? groups_[g + 1] : order_.size();
      l.ends.clear();
      l.slots.clear();
      for (size_t i = b; i < end; ++i) {
        const staged_edge& x = order_[listed_[i]];
        l.ends.push_back({x.e, x.rel});
        if (give) {
          if (i + SLOT_AHEAD < last) __builtin_prefetch(staged_slot(order_[listed_[i + SLOT_AHEAD]].rank, width));
          l.slots.push_back(staged_slot(x.rank, width));
        }
      }
      w(order_[b].s, l.ends, give ? l.slots.data() : nullptr, give ? width : 0);
    }
  });
  out_given_ = give;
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
  if (listed_.size() != n) return S_INVALID_PARAMETER;  // a commit that failed took the listing along
  engine& e = *eng_;
  std::unique_lock gate(bulk_access::write_gate(e));  // no single write slips between check and ingest

  // The rows, in staging order: an edge's row is the one at its rank.
  // The rows staged the other way (edges beyond the direct road), in staging order.
  row_list blobs;
  seq_list seqs;
  if (S s = staging_.take_all(seqs, blobs)) return s;
  if (blobs.size() != staged_rows_) return S_SIZE_MISMATCH;
  auto row = [&](size_t k) -> std::string_view {
    const staged_edge& x = order_[k];
    switch (x.where) {
      case staged_edge::INLINE_ROW:
        return {x.row.bytes, x.len};
      case staged_edge::ARENA_ROW: return row_arena::row_at(x.row.at);
      default:
        return blobs[x.rank - reserved_rows_];
    }
  };

  // Dictionary codes of the slots' strings and texts, then the slot bytes of every edge, in key
  // order.
  const uint32_t width = e.slot_width(EDGE);
  import_codes codes;
  if (S s = collect_import_codes(e, *t_, width, n, row, codes)) {
    return s;
  }
  import_codes::code_list& reqs = codes.reqs;
  std::lock_guard dict(bulk_access::dict_mu(e));
  cf_run dict_run{CF_DICT, {}};
  if (S s = bulk_resolve_codes(e, codes, dict_run)) {
    forget_codes(e, reqs);
    return s;
  }
  std::atomic<int> bad{S_OK};
  // Slot bytes encoded at staging serve as they are (found by rank, which is the seq of an edge
  // of the direct road) when every edge took that road; otherwise they are encoded here.
  const bool staged_slots = slots_staged(width);
  // Not zeroed: the pass below writes every edge's whole slot (a commit that fails to decode a row
  // returns before anything reads the slots), so no page of it is first touched on this thread.
  counted_vector<uint8_t> slots(staged_slots ? 0 : n * width);
  auto slot_of = [&](size_t k) -> const uint8_t* {
    return staged_slots ? staged_slot(order_[k].rank, width) : slots.data() + k * width;
  };
  auto slot_at = [&](const in_edge& x) -> const uint8_t* {
    return staged_slots ? staged_slot(x.rank, width) : slots.data() + size_t{x.at} * width;
  };
  if (width && !staged_slots) {
    tbb::parallel_for(tbb::blocked_range<size_t>(0, n, 1024), [&](const tbb::blocked_range<size_t>& r) {
      row_vals vals;
      for (size_t k = r.begin(); k != r.end(); ++k) {
        if (!engine::decode_row(*t_, row(k), vals)) {
          bad.store(S_MAIN_FILES_ARE_DAMAGED);
          continue;
        }
        bulk_access::write_slot(e, *t_, vals, slots.data() + k * width, width, reqs, k * codes.per_row);
      }
    });
  }
  if (bad.load() != S_OK) {
    forget_codes(e, reqs);
    return static_cast<S>(bad.load());
  }

  // Rows and index entries, ingested with the new codes.
  cf_run edges{CF_EDGES, {}}, idx{CF_IDX, {}};
  edges.n = n;
  edges.at = [&](size_t i, std::string& kb, std::string&) {
    const staged_edge& x = order_[i];
    assign_edge_key(kb, t_->id, x.s, x.e, x.rel);
    return std::pair<std::string_view, std::string_view>(kb, row(i));
  };
  tbb::enumerable_thread_specific<std::vector<std::pair<std::string, std::string>>> idx_parts;
  if (!t_->indexes.empty()) {
    tbb::parallel_for(tbb::blocked_range<size_t>(0, n, 1024), [&](const tbb::blocked_range<size_t>& r) {
      row_vals vals;
      std::vector<idx_entry> ents;
      auto& part = idx_parts.local();
      for (size_t i = r.begin(); i != r.end(); ++i) {
        const staged_edge& x = order_[i];
        engine::decode_row(*t_, row(i), vals);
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
  // The caller's records: out-records through one cursor per start node, in staging order, start
  // nodes in parallel (none when their slot bytes went with the listing: those records are whole
  // already); then the in-records grouped by end node, each end node's on one thread in staging
  // order, end nodes in parallel (the callbacks' contract allows both). The in-list of a node thus
  // follows the files whatever the number of workers. They are written while the files are
  // (neither reads what the other writes); the files are ingested only when every record was
  // written. The slot reads of the edges further on are started SLOT_AHEAD edges ahead.
  const counted_vector<size_t>& groups = groups_;
  auto records = [&] {
    if (!out_given_) {
      tbb::parallel_for(tbb::blocked_range<size_t>(0, groups.size(), 64), [&](const tbb::blocked_range<size_t>& r) {
        const size_t last = r.end() < groups.size() ? groups[r.end()] : n;  // the range's edges end here
        for (size_t g = r.begin(); g != r.end(); ++g) {
          const size_t i = groups[g], j = g + 1 < groups.size() ? groups[g + 1] : n;
          const staged_edge& head = order_[listed_[i]];
          std::unique_ptr<node_edge_iterator> it = f(head.s, head.e, head.rel);
          for (size_t k = i; k < j; ++k) {
            if (width && k + SLOT_AHEAD < last) __builtin_prefetch(slot_of(listed_[k + SLOT_AHEAD]));
            if (width) std::memcpy(it->get_slot(), slot_of(listed_[k]), width);
            it->move_to_next();
          }
        }
      });
    }
    // The listing is done with (a failed commit is not run again).
    listed_ = counted_vector<uint32_t>();
    counted_vector<in_edge> by_end;
    counted_vector<size_t> ends;
    if (by_end_.size() == n) {
      by_end = std::move(by_end_);
      by_end_ = counted_vector<in_edge>();
      ends = std::move(ends_);
    } else if (counted_vector<uint32_t> end_nodes; !group_by_end(order_, top_e_, by_end, ends, end_nodes)) {
      throw vorn_exception(S_INTERNAL_SERVER_ERROR, "an edge ends past the largest node staged");
    }
    tbb::parallel_for(tbb::blocked_range<size_t>(0, ends.size(), 64), [&](const tbb::blocked_range<size_t>& r) {
      const size_t last = r.end() < ends.size() ? ends[r.end()] : n;
      for (size_t g = r.begin(); g != r.end(); ++g) {
        const size_t i = ends[g], j = g + 1 < ends.size() ? ends[g + 1] : n;
        for (size_t k = i; k < j; ++k) {
          if (width && k + SLOT_AHEAD < last) __builtin_prefetch(slot_at(by_end[k + SLOT_AHEAD]));
          const in_edge& x = by_end[k];
          in_writer(edge_id_basic{x.s, x.e, x.rel}, slot_at(x));
        }
      }
    });
  };
  S ingested = S_OK;
  try {
    ingested = ingest_runs(e, runs, records);
  } catch (...) {
    forget_codes(e, reqs);
    throw;
  }
  if (ingested != S_OK) {
    forget_codes(e, reqs);
    return ingested;
  }
  state_ = state::committed;
  staging_.clear();
  return S_OK;
}

}  // namespace

std::unique_ptr<storage_edge_import_helper> make_edge_appender(std::shared_ptr<engine> e, const std::string& type) {
  auto snap = e->schema();
  auto t = snap->find_shared(EDGE, type);
  if (!t) return nullptr;
  const bool empty = e->is_type_empty(EDGE, type);
  return std::make_unique<edge_appender>(std::move(e), std::move(t), empty);
}

}  // namespace vorn::graph::storage::detail
