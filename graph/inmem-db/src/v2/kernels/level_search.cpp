// hop_store: the per-node values of a level search, sparse while small, dense when large; reach_set:
// the reached set of a search that keeps no value per node.
#include "graph/inmem-db/src/v2/kernels/level_search.h"

#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

#include <oneapi/tbb/global_control.h>

namespace vorn::graph::memdb::v2::kernels {

namespace {

constexpr uint64_t EMPTY_SLOT = ~uint64_t{0};
constexpr size_t kFirstSlots = 64;
// The hash table turns dense past this many entries.
constexpr size_t kSparseEntries = 4096;

inline uint32_t slot_node(uint64_t s) noexcept { return static_cast<uint32_t>(s >> 32); }
inline uint32_t slot_value(uint64_t s) noexcept { return static_cast<uint32_t>(s); }
inline uint64_t make_slot(uint32_t node, uint32_t value) noexcept { return (uint64_t{node} << 32) | value; }
inline size_t hash_of(uint32_t v, size_t mask) noexcept {
  return static_cast<size_t>((uint64_t{v} * 0x9E3779B97F4A7C15ull) >> 20) & mask;
}

[[noreturn]] void throw_node_out_of_range(uint32_t v, uint32_t n) {
  throw std::out_of_range("node id " + std::to_string(v) + " beyond the " + std::to_string(n) +
                          " node ids of the tables");
}

}  // namespace

hop_store::hop_store(uint32_t node_count) : n_(node_count) {}

hop_store::hop_store(const adjacency_view& view) : view_(&view), n_(view.node_count()) {}

hop_store::~hop_store() {
  if (!dense_) return;
  reset();
  if (view_) view_->give_back_zeroed(dense_);
  else std::free(dense_);
}

void detail::clear_values(uint32_t* values, size_t count) noexcept {
  // 64 KiB per block: large enough that a block costs more than handing it out.
  constexpr size_t block = 16384;
  if (count < 4 * block || search_tuning::workers() < 2) {
    std::memset(values, 0, count * sizeof(uint32_t));
    return;
  }
  try {
    tbb::parallel_for(tbb::blocked_range<size_t>(0, (count + block - 1) / block, 1),
                      [&](const tbb::blocked_range<size_t>& r) {
                        const size_t lo = r.begin() * block, hi = std::min(count, r.end() * block);
                        std::memset(values + lo, 0, (hi - lo) * sizeof(uint32_t));
                      });
  } catch (...) {
    std::memset(values, 0, count * sizeof(uint32_t));
  }
}

int search_tuning::workers() noexcept {
  const auto limit = tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism);
  return static_cast<int>(
      std::min<size_t>(static_cast<size_t>(std::max(1, tbb::this_task_arena::max_concurrency())), limit));
}

void hop_store::throw_out_of_range(uint32_t v) const { throw_node_out_of_range(v, n_); }

void hop_store::make_dense() {
  if (dense_) return;
  uint32_t* d = nullptr;
  if (view_) {
    d = view_->take_zeroed();
  } else {
    d = static_cast<uint32_t*>(std::calloc(n_ == 0 ? 1 : n_, sizeof(uint32_t)));
    if (!d) throw std::bad_alloc();
  }
  dense_ = d;
  touched_.reserve(used_);
  for (uint64_t s : slots_)
    if (s != EMPTY_SLOT && slot_value(s) != 0) {
      d[slot_node(s)] = slot_value(s);
      touched_.push_back(slot_node(s));
    }
  std::vector<uint64_t>().swap(slots_);
  used_ = 0;
}

void hop_store::prepare(bool concurrent, uint64_t) {
  if (concurrent) {
    make_dense();
    touched_by_workers_.size_for_arena();
  }
  concurrent_ = concurrent;
}

void hop_store::rehash(size_t slots) {
  std::vector<uint64_t> old;
  old.swap(slots_);
  slots_.assign(slots, EMPTY_SLOT);
  const size_t mask = slots - 1;
  for (uint64_t s : old) {
    if (s == EMPTY_SLOT) continue;
    size_t i = hash_of(slot_node(s), mask);
    while (slots_[i] != EMPTY_SLOT) i = (i + 1) & mask;
    slots_[i] = s;
  }
}

uint32_t hop_store::sparse_get(uint32_t v) const noexcept {
  if (slots_.empty()) return 0;
  const size_t mask = slots_.size() - 1;
  for (size_t i = hash_of(v, mask);; i = (i + 1) & mask) {
    const uint64_t s = slots_[i];
    if (s == EMPTY_SLOT) return 0;
    if (slot_node(s) == v) return slot_value(s);
  }
}

uint32_t hop_store::sparse_store(uint32_t v, uint32_t value, bool overwrite) {
  if ((used_ + 1) * 2 > slots_.size()) {
    if (used_ + 1 > kSparseEntries) {
      make_dense();
      return overwrite ? exchange(v, value) : claim(v, value);
    }
    rehash(slots_.empty() ? kFirstSlots : slots_.size() * 2);
  }
  const size_t mask = slots_.size() - 1;
  size_t i = hash_of(v, mask);
  while (slots_[i] != EMPTY_SLOT && slot_node(slots_[i]) != v) i = (i + 1) & mask;
  uint64_t& s = slots_[i];
  if (s == EMPTY_SLOT) {
    ++used_;
    s = make_slot(v, value);
    return 0;
  }
  const uint32_t old = slot_value(s);
  if (overwrite || old == 0) s = make_slot(v, value);
  return old;
}

void hop_store::clear_listed(std::vector<uint32_t>& ids) noexcept {
  // The ids are scattered over the array: ask for each line a few ids ahead.
  constexpr size_t ahead = 16;
  const size_t n = ids.size();
  for (size_t i = 0; i < n; ++i) {
    if (i + ahead < n) __builtin_prefetch(dense_ + ids[i + ahead], 1);
    dense_[ids[i]] = 0;
  }
  ids.clear();
}

void hop_store::reset() {
  concurrent_ = false;
  if (!dense_) {
    std::fill(slots_.begin(), slots_.end(), EMPTY_SLOT);
    used_ = 0;
    return;
  }
  if (unlisted_) {
    unlisted_ = false;
    detail::clear_values(dense_, n_);
    touched_.clear();
    touched_by_workers_.for_each_list([](std::vector<uint32_t>& ids) { ids.clear(); });
    return;
  }
  clear_listed(touched_);
  touched_by_workers_.for_each_list([&](std::vector<uint32_t>& ids) { clear_listed(ids); });
}

// The bit set lives in the first (n + 63) / 64 words of a zeroed array of n + 1 32-bit entries
// (the view's scratch size): 8 bytes per 64 ids never exceed 4 bytes per id plus one.
reach_set::reach_set(const adjacency_view& view) : view_(&view), n_(view.node_count()) {}

reach_set::reach_set(uint32_t node_count) : n_(node_count) {}

reach_set::~reach_set() {
  if (!words_) return;
  reset();
  if (view_) view_->give_back_zeroed(reinterpret_cast<uint32_t*>(words_));
  else std::free(words_);
}

void reach_set::make_dense() {
  if (words_) return;
  if (view_) {
    words_ = reinterpret_cast<uint64_t*>(view_->take_zeroed());
  } else {
    words_ = static_cast<uint64_t*>(std::calloc((size_t{n_} + 63) / 64 + 1, sizeof(uint64_t)));
    if (!words_) throw std::bad_alloc();
  }
  for (uint32_t v : few_) {
    uint64_t& w = words_[v >> 6];
    if (w == 0) dirty_.push_back(v >> 6);
    w |= uint64_t{1} << (v & 63);
  }
  std::vector<uint32_t>().swap(few_);
}

void reach_set::throw_out_of_range(uint32_t v) const { throw_node_out_of_range(v, n_); }

void reach_set::prepare(bool concurrent, uint64_t inserts) {
  if (!words_ && (concurrent || few_.size() + inserts > kFew)) make_dense();
  if (concurrent) dirty_by_workers_.size_for_arena();
  concurrent_ = concurrent;
}

void reach_set::reset() {
  concurrent_ = false;
  few_.clear();
  if (!words_) return;
  const auto clear = [&](std::vector<uint32_t>& words) {
    for (uint32_t w : words) words_[w] = 0;
    words.clear();
  };
  if (unlisted_) {
    unlisted_ = false;
    std::memset(words_, 0, (size_t{n_} + 63) / 64 * sizeof(uint64_t));
    dirty_.clear();
    dirty_by_workers_.for_each_list([](std::vector<uint32_t>& words) { words.clear(); });
    return;
  }
  clear(dirty_);
  dirty_by_workers_.for_each_list(clear);
}

}  // namespace vorn::graph::memdb::v2::kernels
