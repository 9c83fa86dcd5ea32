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
// The table turns dense past this many entries, or one per this many node ids, whichever is more.
constexpr size_t kSparseEntries = 2048;
constexpr size_t kSparseShare = 32;

inline uint32_t slot_node(uint64_t s) noexcept { return static_cast<uint32_t>(s >> 32); }
inline uint32_t slot_value(uint64_t s) noexcept { return static_cast<uint32_t>(s); }
inline uint64_t make_slot(uint32_t node, uint32_t value) noexcept { return (uint64_t{node} << 32) | value; }
inline size_t hash_of(uint32_t v, size_t mask) noexcept {
  return static_cast<size_t>((uint64_t{v} * 0x9E3779B97F4A7C15ull) >> 20) & mask;
}

}  // namespace

hop_store::hop_store(uint32_t node_count) : n_(node_count) {}

hop_store::~hop_store() { std::free(dense_); }

void hop_store::throw_out_of_range(uint32_t v) const {
  throw std::out_of_range("node id " + std::to_string(v) + " beyond the " + std::to_string(n_) + " node ids of the tables");
}

void hop_store::make_dense() {
  if (dense_) return;
  auto* d = static_cast<uint32_t*>(std::calloc(n_ == 0 ? 1 : n_, sizeof(uint32_t)));
  if (!d) throw std::bad_alloc();
  for (uint64_t s : slots_)
    if (s != EMPTY_SLOT) d[slot_node(s)] = slot_value(s);
  dense_ = d;
  std::vector<uint64_t>().swap(slots_);
  used_ = 0;
}

uint64_t* hop_store::find_slot(uint32_t v) noexcept {
  if (slots_.empty()) return nullptr;
  const size_t mask = slots_.size() - 1;
  for (size_t i = hash_of(v, mask);; i = (i + 1) & mask) {
    uint64_t& s = slots_[i];
    if (s == EMPTY_SLOT || slot_node(s) == v) return &s;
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

void hop_store::grow() {
  if (used_ >= std::max<size_t>(kSparseEntries, n_ / kSparseShare)) {
    make_dense();
    return;
  }
  std::vector<uint64_t> old;
  old.swap(slots_);
  slots_.assign(old.empty() ? kFirstSlots : old.size() * 2, EMPTY_SLOT);
  for (uint64_t s : old)
    if (s != EMPTY_SLOT) *find_slot(slot_node(s)) = s;
}

uint32_t hop_store::sparse_claim(uint32_t v, uint32_t value) {
  if ((used_ + 1) * 2 > slots_.size()) {
    grow();
    if (dense_) return claim(v, value);
  }
  uint64_t* s = find_slot(v);
  if (*s != EMPTY_SLOT && slot_value(*s) != 0) return slot_value(*s);
  if (*s == EMPTY_SLOT) ++used_;
  *s = make_slot(v, value);
  return 0;
}

uint32_t hop_store::sparse_exchange(uint32_t v, uint32_t value) {
  if ((used_ + 1) * 2 > slots_.size()) {
    grow();
    if (dense_) return exchange(v, value);
  }
  uint64_t* s = find_slot(v);
  const uint32_t old = *s == EMPTY_SLOT ? 0 : slot_value(*s);
  if (*s == EMPTY_SLOT) ++used_;
  *s = make_slot(v, value);
  return old;
}

void hop_store::reset(const std::vector<uint32_t>& touched) {
  if (!dense_) {
    reset_all();
    return;
  }
  for (uint32_t v : touched)
    if (v < n_) dense_[v] = 0;
}

void hop_store::reset_all() {
  if (dense_) {
    std::memset(dense_, 0, sizeof(uint32_t) * n_);
    return;
  }
  std::fill(slots_.begin(), slots_.end(), EMPTY_SLOT);
  used_ = 0;
}

}  // namespace vorn::graph::algorithms::neighbour
