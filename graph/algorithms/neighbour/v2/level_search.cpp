// hop_store: the per-node values of a level search, sparse while small, dense when large.
#include "graph/algorithms/neighbour/v2/level_search.h"

#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

namespace vorn::graph::algorithms::neighbour {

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

}  // namespace

hop_store::hop_store(uint32_t node_count) : n_(node_count) {}

hop_store::hop_store(const adjacency_view& view) : view_(&view), n_(view.node_count()) {}

hop_store::~hop_store() {
  if (!dense_) return;
  reset();
  if (view_) view_->give_back_zeroed(dense_);
  else std::free(dense_);
}

void hop_store::throw_out_of_range(uint32_t v) const {
  throw std::out_of_range("node id " + std::to_string(v) + " beyond the " + std::to_string(n_) + " node ids of the tables");
}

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
  if (concurrent) make_dense();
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

void hop_store::reset() {
  concurrent_ = false;
  if (!dense_) {
    std::fill(slots_.begin(), slots_.end(), EMPTY_SLOT);
    used_ = 0;
    return;
  }
  for (uint32_t v : touched_) dense_[v] = 0;
  touched_.clear();
  for (auto& part : touched_by_workers_) {
    for (uint32_t v : part) dense_[v] = 0;
    part.clear();
  }
}

}  // namespace vorn::graph::algorithms::neighbour
