// Compact adjacency view: its memory, its counted reference, the parallel builder and the serial
// builder that verifies it. See adjacency_view.h for the layout and adjacency_build.h for the
// builders.
#include "graph/inmem-db/src/v2/kernels/adjacency_view.h"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>

#include "bedrock/huge_pages.h"
#include "bedrock/string_util.h"
#include "bedrock/vorn_exception.h"
#include "common/kernel/src/memory_tracker.h"
#include "graph/inmem-db/src/v2/kernels/adjacency_build.h"

namespace vorn::graph::memdb::v2::kernels {

using vorn::global::node_table;
using vorn::global::rel_table;

// ---------------------------------------------------------------------------------------------
// Memory and the counted reference

struct adjacency_view_ref::keeper {
  std::atomic<uint64_t> refs{1};
  adjacency_view view;
};

adjacency_view_ref::adjacency_view_ref(const adjacency_view_ref& other) : view_(other.view_), keep_(other.keep_) {
  if (keep_) keep_->refs.fetch_add(1, std::memory_order_relaxed);
}

adjacency_view_ref::adjacency_view_ref(adjacency_view_ref&& other) noexcept
    : view_(other.view_), keep_(other.keep_) {
  other.view_ = nullptr;
  other.keep_ = nullptr;
}

adjacency_view_ref& adjacency_view_ref::operator=(const adjacency_view_ref& other) {
  if (this != &other) {
    adjacency_view_ref copy(other);
    *this = std::move(copy);
  }
  return *this;
}

adjacency_view_ref& adjacency_view_ref::operator=(adjacency_view_ref&& other) noexcept {
  if (this != &other) {
    adjacency_view_ref gone(std::move(*this));
    view_ = other.view_;
    keep_ = other.keep_;
    other.view_ = nullptr;
    other.keep_ = nullptr;
  }
  return *this;
}

adjacency_view_ref::~adjacency_view_ref() {
  if (keep_ && keep_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete keep_;
}

// Zeroed arrays of node_count() entries, kept for the next search.
struct adjacency_view::scratch_pool {
  static constexpr size_t kKept = 4;
  std::mutex mu;
  std::vector<uint32_t*> free;
};

namespace {
constexpr size_t kHugePage = size_t{2} << 20;
}

// The rows of both_sides(): one tracked block, offsets first, built once under the mutex.
struct adjacency_view::merged_store {
  std::mutex mu;
  std::atomic<bool> ready{false};
  void* block = nullptr;
  merged_rows rows;
};

adjacency_view::~adjacency_view() {
  // The one block was taken from the tracker; giving it back there keeps the count right.
  if (block_) __wrap_free_counter(block_, nullptr);
  if (scratch_) {
    for (uint32_t* a : scratch_->free) __wrap_free_counter(a, nullptr);
    delete scratch_;
  }
  if (merged_) {
    if (merged_->block) __wrap_free_counter(merged_->block, nullptr);
    delete merged_;
  }
}

adjacency_view::merged_rows adjacency_view::both_sides() const noexcept {
  if (!merged_) return {};
  if (merged_->ready.load(std::memory_order_acquire)) return merged_->rows;
  std::lock_guard<std::mutex> lock(merged_->mu);
  if (merged_->ready.load(std::memory_order_relaxed)) return merged_->rows;
  const size_t n = node_count_;
  const uint64_t entries = side_[side_out].count + side_[side_in].count;
  const size_t off_bytes = ((n + 1) * sizeof(uint64_t) + 63) & ~size_t{63};
  const size_t used = off_bytes + entries * sizeof(uint32_t);
  // Huge pages for a large block, as for the view's own arrays: a search looks rows up at random.
  const bool huge = used >= vorn::graph::HUGE_BLOCK;
  const size_t align = huge ? kHugePage : 64;
  void* block = __wrap_malloc_counter(used + align, nullptr);
  if (!block) return {};
  auto* base = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(block) + align - 1) & ~uintptr_t{align - 1});
  if (huge) (void)madvise(base, used / kHugePage * kHugePage, MADV_HUGEPAGE);  // a refusal costs only speed
  auto* offsets = reinterpret_cast<uint64_t*>(base);
  auto* others = reinterpret_cast<uint32_t*>(base + off_bytes);
  const side_arrays& out = side_[side_out];
  const side_arrays& in = side_[side_in];
  // Row n starts where n's two rows start together; blocks of node ids copy their rows in parallel.
  // A task of the loop must not wait here on this lock: the build runs isolated.
  const auto fill = [&](const tbb::blocked_range<size_t>& r) {
    for (size_t id = r.begin(); id != r.end(); ++id) {
      const uint64_t at = out.offsets[id] + in.offsets[id];
      offsets[id] = at;
      const uint64_t n_out = out.offsets[id + 1] - out.offsets[id];
      std::memcpy(others + at, out.others + out.offsets[id], n_out * sizeof(uint32_t));
      std::memcpy(others + at + n_out, in.others + in.offsets[id],
                  (in.offsets[id + 1] - in.offsets[id]) * sizeof(uint32_t));
    }
  };
  try {
    tbb::this_task_arena::isolate([&] { tbb::parallel_for(tbb::blocked_range<size_t>(0, n, 4096), fill); });
  } catch (...) {
    // The scheduler could not run the loop (out of memory): no rows, as when the tracker refuses.
    __wrap_free_counter(block, nullptr);
    return {};
  }
  offsets[n] = entries;
  merged_->block = block;
  merged_->rows = merged_rows{offsets, others};
  merged_->ready.store(true, std::memory_order_release);
  return merged_->rows;
}

uint32_t* adjacency_view::take_zeroed() const {
  if (scratch_) {
    std::lock_guard<std::mutex> lock(scratch_->mu);
    if (!scratch_->free.empty()) {
      uint32_t* a = scratch_->free.back();
      scratch_->free.pop_back();
      return a;
    }
  }
  const size_t bytes = (size_t{node_count_} + 1) * sizeof(uint32_t);
  void* a = __wrap_calloc_counter(1, bytes, nullptr);
  if (!a)
    throw vorn_exception(S_OUT_OF_MEMORY,
                         string_util::str_format("search scratch refused by the memory limit: %zu bytes", bytes));
  return static_cast<uint32_t*>(a);
}

void adjacency_view::give_back_zeroed(uint32_t* array) const noexcept {
  if (!array) return;
  if (scratch_) {
    std::lock_guard<std::mutex> lock(scratch_->mu);
    if (scratch_->free.size() < scratch_pool::kKept) {
      scratch_->free.push_back(array);
      return;
    }
  }
  __wrap_free_counter(array, nullptr);
}

uint32_t* borrowed_zeroed::take() {
  if (!array_) array_ = view_.take_zeroed();
  dirty_ = true;
  return array_;
}

borrowed_zeroed::~borrowed_zeroed() {
  if (!array_) return;
  if (dirty_) std::memset(array_, 0, (size_t{view_.node_count()} + 1) * sizeof(uint32_t));
  view_.give_back_zeroed(array_);
}

const uint8_t* adjacency_view::record(adjacency_side s, uint32_t n, uint64_t i) const noexcept {
  const auto* table = static_cast<const rel_table*>(side_[s].table);
  return table->record(n, i - side_[s].offsets[n]);
}

struct adjacency_view_access {
  // A view with every array allocated (from one tracked block, each array on its own cache line)
  // and nothing filled but the sizes and the stamps.
  static adjacency_view_ref allocate(size_t nodes, uint64_t out_entries, uint64_t in_entries,
                                     const adjacency_tables& t) {
    constexpr size_t kAlign = 64;
    size_t at = 0;
    auto take = [&](size_t bytes) {
      const size_t p = at;
      at = (at + bytes + kAlign - 1) & ~(kAlign - 1);
      return p;
    };
    const uint64_t entries[2] = {in_entries, out_entries};
    const size_t types_at = take(nodes);
    size_t off_at[2], others_at[2], etypes_at[2], rels_at[2];
    for (int s = 0; s < 2; ++s) {
      off_at[s] = take((nodes + 1) * sizeof(uint64_t));
      others_at[s] = take(entries[s] * sizeof(uint32_t));
      etypes_at[s] = take(entries[s]);
      rels_at[s] = take(entries[s] * sizeof(uint16_t));
    }
    // A large view starts on a huge-page boundary and is advised for transparent huge pages, as the
    // import's big scratch tables are: far fewer page faults while it is filled, far fewer TLB misses
    // while kernels look offsets up at random.
    const bool huge = at >= vorn::graph::HUGE_BLOCK;
    const size_t align = huge ? kHugePage : kAlign;
    const size_t total = at + align;

    adjacency_view_ref ref;
    ref.keep_ = new adjacency_view_ref::keeper;
    ref.view_ = &ref.keep_->view;
    adjacency_view& v = ref.keep_->view;
    void* block = __wrap_malloc_counter(total, nullptr);
    if (!block)
      throw vorn_exception(
          S_OUT_OF_MEMORY,
          string_util::str_format("adjacency view: %zu bytes refused (memory limit or allocator)", total));
    v.block_ = block;
    v.bytes_ = total;
    v.scratch_ = new adjacency_view::scratch_pool;
    v.merged_ = new adjacency_view::merged_store;
    auto* base = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(block) + align - 1) & ~uintptr_t{align - 1});
    // A refusal (no huge-page support) changes nothing but speed.
    if (huge) (void)madvise(base, at / kHugePage * kHugePage, MADV_HUGEPAGE);
    v.node_types_ = base + types_at;
    for (int s = 0; s < 2; ++s) {
      auto& a = v.side_[s];
      a.offsets = reinterpret_cast<uint64_t*>(base + off_at[s]);
      a.others = reinterpret_cast<uint32_t*>(base + others_at[s]);
      a.types = base + etypes_at[s];
      a.rels = reinterpret_cast<uint16_t*>(base + rels_at[s]);
      a.count = entries[s];
      a.table = s == side_out ? static_cast<const void*>(t.out_table) : static_cast<const void*>(t.in_table);
    }
    v.node_count_ = static_cast<uint32_t>(nodes);
    if (t.nodes) {
      v.node_bytes_ = t.nodes->data();
      v.node_width_ = t.nodes->width();
      v.node_records_ = static_cast<uint32_t>(t.nodes->size());
    }
    v.record_width_ = t.out_table ? t.out_table->width : t.in_table ? t.in_table->width : 0;
    v.epoch_ = t.epoch;
    v.inst_version_ = t.inst_version;
    return ref;
  }

  static adjacency_view& edit(const adjacency_view_ref& r) { return r.keep_->view; }
  static uint64_t* offsets(adjacency_view& v, int s) { return v.side_[s].offsets; }
  static uint32_t* others(adjacency_view& v, int s) { return v.side_[s].others; }
  static uint8_t* types(adjacency_view& v, int s) { return v.side_[s].types; }
  static uint16_t* rels(adjacency_view& v, int s) { return v.side_[s].rels; }
  static uint8_t* node_types(adjacency_view& v) { return v.node_types_; }
  static void set_entry_types_live(adjacency_view& v, bool live) { v.entry_types_live_ = live; }
  // From the smallest and the largest type byte of all entries (lo > hi: no entries).
  static void set_entry_type_range(adjacency_view& v, uint32_t lo, uint32_t hi) {
    v.entry_type_only_ = lo == hi && hi < EMPTY_TYPE ? static_cast<int16_t>(lo) : int16_t{-1};
  }
  // From the smallest and the largest rel id of all entries (lo > hi: no entries).
  static void set_rel_id_range(adjacency_view& v, uint32_t lo, uint32_t hi) {
    v.rel_id_only_ = lo == hi ? static_cast<int32_t>(lo) : int32_t{-1};
  }
};

namespace {

using access = adjacency_view_access;

constexpr size_t kOffsetBlock = 8192;      // node ids per block of the offset passes
constexpr uint64_t kChunkEntries = 32768;  // entries per chunk of the fill pass (about)

const rel_table* side_table(const adjacency_tables& t, int s) { return s == side_out ? t.out_table : t.in_table; }

size_t node_count_of(const adjacency_tables& t) {
  size_t n = t.nodes ? t.nodes->size() : 0;
  if (t.out_table) n = std::max(n, t.out_table->size());
  if (t.in_table) n = std::max(n, t.in_table->size());
  return n;
}

// The record widths the graphs use (edge slot + 7), as constants so that the division of a row's
// byte length and the stride of the fill loop compile to shifts, multiplications and unrolled
// loads; Width 0 takes the width at run time.
template <class Fn>
void with_width(uint32_t w, const Fn& fn) {
  switch (w) {
    case 7: return fn(std::integral_constant<uint32_t, 7>{});
    case 11: return fn(std::integral_constant<uint32_t, 11>{});
    case 15: return fn(std::integral_constant<uint32_t, 15>{});
    case 23: return fn(std::integral_constant<uint32_t, 23>{});
    case 31: return fn(std::integral_constant<uint32_t, 31>{});
    case 39: return fn(std::integral_constant<uint32_t, 39>{});
    case 71: return fn(std::integral_constant<uint32_t, 71>{});
    default: return fn(std::integral_constant<uint32_t, 0>{});
  }
}

template <uint32_t Width>
struct rows_of {
  const rel_table* t;
  uint32_t w;

  explicit rows_of(const rel_table* table) : t(table), w(Width ? Width : (table ? table->width : 1)) {}
  size_t size() const noexcept { return t ? t->size() : 0; }
  uint64_t row_size(size_t n) const noexcept {
    return n < size() ? t->rows[n].size() / (Width ? Width : w) : 0;
  }
  // Copies the records of row n into the entries from i on, widening [lo, hi] to their type bytes
  // (a dead type is one of EMPTY_TYPE and above) and [rel_lo, rel_hi] to their rel ids.
  void fill(size_t n, uint64_t i, uint32_t* others, uint8_t* types, uint16_t* rels, uint8_t& lo, uint8_t& hi,
            uint16_t& rel_lo, uint16_t& rel_hi) const noexcept {
    const auto& row = t->rows[n];
    const uint32_t step = Width ? Width : w;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(row.data());
    const uint8_t* end = p + row.size();
    for (; p != end; p += step, ++i) {
      uint32_t other;
      uint16_t rel;
      std::memcpy(&rel, p + 1, 2);
      std::memcpy(&other, p + 3, 4);
      types[i] = p[0];
      lo = std::min(lo, p[0]);
      hi = std::max(hi, p[0]);
      rel_lo = std::min(rel_lo, rel);
      rel_hi = std::max(rel_hi, rel);
      rels[i] = rel;
      others[i] = other & NODE_ID_MASK;
    }
  }
};

template <uint32_t Width>
adjacency_view_ref build_parallel(const adjacency_tables& t) {
  const size_t n = node_count_of(t);
  const rows_of<Width> side[2] = {rows_of<Width>(t.in_table), rows_of<Width>(t.out_table)};
  const size_t blocks = (n + kOffsetBlock - 1) / kOffsetBlock;

  // Records per block on each side, then where each block starts.
  std::vector<uint64_t> base[2] = {std::vector<uint64_t>(blocks + 1, 0), std::vector<uint64_t>(blocks + 1, 0)};
  tbb::parallel_for(tbb::blocked_range<size_t>(0, blocks, 1), [&](const tbb::blocked_range<size_t>& r) {
    for (size_t b = r.begin(); b != r.end(); ++b)
      for (int s = 0; s < 2; ++s) {
        uint64_t c = 0;
        for (size_t id = b * kOffsetBlock, e = std::min(n, id + kOffsetBlock); id < e; ++id) c += side[s].row_size(id);
        base[s][b + 1] = c;
      }
  });
  for (int s = 0; s < 2; ++s)
    for (size_t b = 0; b < blocks; ++b) base[s][b + 1] += base[s][b];

  adjacency_view_ref ref = access::allocate(n, base[side_out][blocks], base[side_in][blocks], t);
  adjacency_view& v = access::edit(ref);
  uint64_t* off[2] = {access::offsets(v, side_in), access::offsets(v, side_out)};
  uint8_t* node_types = access::node_types(v);
  const size_t typed = t.nodes ? t.nodes->size() : 0;

  // Offsets and node types, block by block.
  tbb::parallel_for(tbb::blocked_range<size_t>(0, blocks, 1), [&](const tbb::blocked_range<size_t>& r) {
    for (size_t b = r.begin(); b != r.end(); ++b) {
      const size_t first = b * kOffsetBlock, last = std::min(n, first + kOffsetBlock);
      for (int s = 0; s < 2; ++s) {
        uint64_t at = base[s][b];
        for (size_t id = first; id < last; ++id) {
          off[s][id] = at;
          at += side[s].row_size(id);
        }
      }
      for (size_t id = first; id < last; ++id) node_types[id] = id < typed ? t.nodes->record(id)[0] : EMPTY_TYPE;
    }
  });
  for (int s = 0; s < 2; ++s) off[s][n] = base[s][blocks];

  // Entries: each side cut into chunks of about kChunkEntries records at node boundaries.
  size_t chunks[2];
  for (int s = 0; s < 2; ++s)
    chunks[s] = static_cast<size_t>(std::clamp<uint64_t>(off[s][n] / kChunkEntries, 1, 1 << 16));
  auto chunk_start = [&](int s, size_t c) -> size_t {
    if (c >= chunks[s]) return n;
    const uint64_t target = off[s][n] / chunks[s] * c + off[s][n] % chunks[s] * c / chunks[s];
    return static_cast<size_t>(std::lower_bound(off[s], off[s] + n + 1, target) - off[s]);
  };
  // The smallest and the largest type byte and rel id of all entries, each chunk's folded in once.
  std::atomic<uint32_t> lowest{255}, highest{0}, rel_lowest{0xFFFF}, rel_highest{0};
  const auto fold = [](std::atomic<uint32_t>& low, std::atomic<uint32_t>& high, uint32_t lo, uint32_t hi) {
    for (uint32_t seen = low.load(); lo < seen && !low.compare_exchange_weak(seen, lo);) {
    }
    for (uint32_t seen = high.load(); hi > seen && !high.compare_exchange_weak(seen, hi);) {
    }
  };
  tbb::parallel_for(tbb::blocked_range<size_t>(0, chunks[0] + chunks[1], 1), [&](const tbb::blocked_range<size_t>& r) {
    uint8_t lo = 255, hi = 0;
    uint16_t rel_lo = 0xFFFF, rel_hi = 0;
    for (size_t j = r.begin(); j != r.end(); ++j) {
      const int s = j < chunks[0] ? 0 : 1;
      const size_t c = s == 0 ? j : j - chunks[0];
      const size_t first = chunk_start(s, c), last = std::min(chunk_start(s, c + 1), side[s].size());
      uint32_t* others = access::others(v, s);
      uint8_t* types = access::types(v, s);
      uint16_t* rels = access::rels(v, s);
      for (size_t id = first; id < last; ++id) side[s].fill(id, off[s][id], others, types, rels, lo, hi, rel_lo, rel_hi);
    }
    fold(lowest, highest, lo, hi);
    fold(rel_lowest, rel_highest, rel_lo, rel_hi);
  });
  const uint64_t entries = off[0][n] + off[1][n];
  access::set_entry_types_live(v, entries == 0 || highest.load() < EMPTY_TYPE);
  if (entries != 0) {
    access::set_entry_type_range(v, lowest.load(), highest.load());
    access::set_rel_id_range(v, rel_lowest.load(), rel_highest.load());
  }
  return ref;
}

}  // namespace

adjacency_view_ref build_adjacency_view(const adjacency_tables& t) {
  adjacency_view_ref ref;
  with_width(t.out_table ? t.out_table->width : 0, [&](auto w) { ref = build_parallel<decltype(w)::value>(t); });
  return ref;
}

adjacency_view_ref build_adjacency_view_serial(const adjacency_tables& t) {
  const size_t n = node_count_of(t);
  uint64_t entries[2] = {0, 0};
  for (int s = 0; s < 2; ++s)
    if (const rel_table* tab = side_table(t, s))
      for (size_t id = 0; id < tab->size(); ++id) entries[s] += tab->row_size(id);
  adjacency_view_ref ref = access::allocate(n, entries[side_out], entries[side_in], t);
  adjacency_view& v = access::edit(ref);
  for (size_t id = 0; id < n; ++id)
    access::node_types(v)[id] = t.nodes && id < t.nodes->size() ? t.nodes->record(id)[0] : EMPTY_TYPE;
  bool live = true;
  uint32_t lo = 255, hi = 0, rel_lo = 0xFFFF, rel_hi = 0;
  for (int s = 0; s < 2; ++s) {
    const rel_table* tab = side_table(t, s);
    uint64_t i = 0;
    for (size_t id = 0; id < n; ++id) {
      access::offsets(v, s)[id] = i;
      if (!tab || id >= tab->size()) continue;
      for (size_t k = 0; k < tab->row_size(id); ++k, ++i) {
        const auto& rec = *reinterpret_cast<const vorn::global::rel_entity_ref*>(tab->record(id, k));
        access::others(v, s)[i] = rec.other_id();
        access::types(v, s)[i] = rec.type_i;
        access::rels(v, s)[i] = rec.rel_id();
        live = live && rec.type_i < EMPTY_TYPE;
        lo = std::min<uint32_t>(lo, rec.type_i);
        hi = std::max<uint32_t>(hi, rec.type_i);
        rel_lo = std::min<uint32_t>(rel_lo, rec.rel_id());
        rel_hi = std::max<uint32_t>(rel_hi, rec.rel_id());
      }
    }
    access::offsets(v, s)[n] = i;
  }
  access::set_entry_types_live(v, live);
  if (entries[side_out] + entries[side_in] != 0) {
    access::set_entry_type_range(v, lo, hi);
    access::set_rel_id_range(v, rel_lo, rel_hi);
  }
  return ref;
}

bool same_adjacency(const adjacency_view& a, const adjacency_view& b, std::string* why) {
  auto differ = [&](const std::string& what) {
    if (why) *why = what;
    return false;
  };
  if (a.node_count() != b.node_count())
    return differ("node count " + std::to_string(a.node_count()) + " != " + std::to_string(b.node_count()));
  if (a.record_width() != b.record_width()) return differ("record width");
  if (a.entry_types_live() != b.entry_types_live()) return differ("entry types live");
  if (a.entry_type_only() != b.entry_type_only()) return differ("entry type only");
  if (a.rel_id_only() != b.rel_id_only()) return differ("rel id only");
  const uint32_t n = a.node_count();
  for (uint32_t id = 0; id < n; ++id)
    if (a.node_type(id) != b.node_type(id)) return differ("type of node " + std::to_string(id));
  for (adjacency_side s : {side_out, side_in}) {
    const char* name = s == side_out ? "out" : "in";
    if (a.entry_count(s) != b.entry_count(s)) return differ(std::string(name) + " entry count");
    for (uint32_t id = 0; id <= n; ++id)
      if (a.offsets(s)[id] != b.offsets(s)[id]) return differ(std::string(name) + " offset of " + std::to_string(id));
    for (uint64_t i = 0; i < a.entry_count(s); ++i)
      if (a.others(s)[i] != b.others(s)[i] || a.edge_types(s)[i] != b.edge_types(s)[i] ||
          a.rel_ids(s)[i] != b.rel_ids(s)[i])
        return differ(std::string(name) + " entry " + std::to_string(i));
  }
  return true;
}

}  // namespace vorn::graph::memdb::v2::kernels
