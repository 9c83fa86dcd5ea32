// Edge record finder: per-row hash indexes of the long rows a pass searches (see the header).
#include "graph/inmem-db/src/v2/store/edge_record_finder.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/parallel_sort.h>

#include "graph/inmem-db/src/v2/store/thread_lists.h"

namespace vorn::graph::memdb::v2 {

namespace {

// Slot of a key (other end, rel id) in an index of `capacity` slots: the key's multiplicative hash
// mapped onto [0, capacity) by a multiplication instead of a division.
inline uint32_t slot_of(uint32_t other, uint16_t rel, uint32_t capacity) noexcept {
  const uint64_t key = (uint64_t{other} << 16) | rel;
  const uint64_t h = (key * 0x9E3779B97F4A7C15ull) >> 32;
  return static_cast<uint32_t>((h * capacity) >> 32);
}

inline uint32_t directory_slot(uint32_t row, uint32_t mask) noexcept {
  return static_cast<uint32_t>((uint64_t{row} * 0x9E3779B97F4A7C15ull) >> 32) & mask;
}

inline bool same_key(const uint8_t* rec, uint8_t type, uint32_t other, uint16_t rel) noexcept {
  const auto& r = *reinterpret_cast<const global::rel_entity_ref*>(rec);
  return r.type_i == type && r.rel_id() == rel && r.other_id() == other;
}

// A row longer than this is never indexed (its positions would not fit the slots): it is scanned.
constexpr size_t MAX_INDEXED = size_t{1} << 31;

}  // namespace

edge_record_finder::edge_record_finder(global::rel_table& table, uint8_t type) : table_(&table), type_(type) {
  utils::thread_lists<std::vector<uint32_t>> found;
  tbb::parallel_for(tbb::blocked_range<size_t>(0, table.size(), 4096), [&](const tbb::blocked_range<size_t>& r) {
    auto& mine = found.local();
    for (size_t n = r.begin(); n < r.end(); ++n) {
      const size_t d = table.row_size(n);
      if (d > SCAN_LIMIT && d < MAX_INDEXED) mine.push_back(static_cast<uint32_t>(n));
    }
  });
  std::vector<uint32_t> rows;
  for (auto& l : found) rows.insert(rows.end(), l.begin(), l.end());
  build(std::move(rows));
}

edge_record_finder::edge_record_finder(global::rel_table& table, uint8_t type, std::vector<uint32_t> rows)
    : table_(&table), type_(type) {
  tbb::parallel_sort(rows.begin(), rows.end());
  std::vector<uint32_t> candidates;
  for (size_t i = 0; i < rows.size();) {
    size_t j = i + 1;
    while (j < rows.size() && rows[j] == rows[i]) ++j;
    const uint32_t row = rows[i];
    if (j - i > 1 && row < table.size()) {
      const size_t d = table.row_size(row);
      if (d > SCAN_LIMIT && d < MAX_INDEXED) candidates.push_back(row);
    }
    i = j;
  }
  build(std::move(candidates));
}

void edge_record_finder::build(std::vector<uint32_t> candidates) {
  std::sort(candidates.begin(), candidates.end());
  rows_.resize(candidates.size());
  const uint32_t w = table_->width;
  // Records of the type per row, then each row's slots: half as many again as its records, so that
  // probes stay short.
  tbb::parallel_for(tbb::blocked_range<size_t>(0, candidates.size(), 1), [&](const tbb::blocked_range<size_t>& r) {
    for (size_t i = r.begin(); i < r.end(); ++i) {
      const uint32_t row = candidates[i];
      const uint8_t* rec = table_->record(row, 0);
      const size_t d = table_->row_size(row);
      uint64_t c = 0;
      for (size_t k = 0; k < d; ++k, rec += w) c += rec[0] == type_;
      rows_[i] = row_index{row, c == 0 ? 0u : static_cast<uint32_t>(c + c / 2 + 1), 0};
    }
  });
  uint64_t total = 0;
  for (auto& ix : rows_) {
    ix.first = total;
    total += ix.capacity;
  }
  slots_.resize(total);  // every slot is written below, by the worker of its row
  tbb::parallel_for(tbb::blocked_range<size_t>(0, rows_.size(), 1), [&](const tbb::blocked_range<size_t>& r) {
    for (size_t i = r.begin(); i < r.end(); ++i) {
      const row_index& ix = rows_[i];
      if (ix.capacity == 0) continue;
      uint32_t* slots = slots_.data() + ix.first;
      std::fill(slots, slots + ix.capacity, EMPTY);
      const uint8_t* base = table_->record(ix.row, 0);
      const size_t d = table_->row_size(ix.row);
      for (size_t k = 0; k < d; ++k) {
        const uint8_t* rec = base + k * w;
        if (rec[0] != type_) continue;
        const auto& ref = *reinterpret_cast<const global::rel_entity_ref*>(rec);
        const uint32_t other = ref.other_id();
        const uint16_t rel = ref.rel_id();
        // The first record of a key keeps its slot: a later one of the same key is never found,
        // as in a scan of the row.
        for (uint32_t s = slot_of(other, rel, ix.capacity);; s = s + 1 == ix.capacity ? 0 : s + 1) {
          if (slots[s] == EMPTY) {
            slots[s] = static_cast<uint32_t>(k);
            break;
          }
          if (same_key(base + size_t{slots[s]} * w, type_, other, rel)) break;
        }
      }
    }
  });
  if (rows_.empty()) return;
  size_t cap = 2;
  while (cap < 2 * rows_.size()) cap *= 2;
  directory_.assign(cap, EMPTY);
  const auto mask = static_cast<uint32_t>(cap - 1);
  for (size_t i = 0; i < rows_.size(); ++i) {
    uint32_t s = directory_slot(rows_[i].row, mask);
    while (directory_[s] != EMPTY) s = (s + 1) & mask;
    directory_[s] = static_cast<uint32_t>(i);
  }
}

const edge_record_finder::row_index* edge_record_finder::index_of(uint32_t row) const noexcept {
  if (directory_.empty()) return nullptr;
  const auto mask = static_cast<uint32_t>(directory_.size() - 1);
  for (uint32_t s = directory_slot(row, mask);; s = (s + 1) & mask) {
    const uint32_t i = directory_[s];
    if (i == EMPTY) return nullptr;
    if (rows_[i].row == row) return &rows_[i];
  }
}

uint8_t* edge_record_finder::find(uint32_t row, uint32_t other, uint16_t rel) const {
  other &= NODE_ID_MASK;
  const uint32_t w = table_->width;
  uint8_t* base = table_->record(row, 0);
  const size_t d = table_->row_size(row);
  if (d > SCAN_LIMIT) {
    if (const row_index* ix = index_of(row)) {
      if (ix->capacity == 0) return nullptr;
      const uint32_t* slots = slots_.data() + ix->first;
      for (uint32_t s = slot_of(other, rel, ix->capacity);; s = s + 1 == ix->capacity ? 0 : s + 1) {
        if (slots[s] == EMPTY) return nullptr;
        uint8_t* rec = base + size_t{slots[s]} * w;
        if (same_key(rec, type_, other, rel)) return rec;
      }
    }
  }
  for (size_t k = 0; k < d; ++k, base += w)
    if (same_key(base, type_, other, rel)) return base;
  return nullptr;
}

void edge_record_finder::find_all(const edge_id_basic* keys, size_t n, bool by_end, uint8_t** found) const {
  auto row_of = [&](size_t i) { return (by_end ? keys[i].end_id : keys[i].start_id) & NODE_ID_MASK; };
  auto other_of = [&](size_t i) { return by_end ? keys[i].start_id : keys[i].end_id; };
  if (n > std::numeric_limits<uint32_t>::max()) {  // positions would not fit the grouping: in key order
    tbb::parallel_for(tbb::blocked_range<size_t>(0, n), [&](const tbb::blocked_range<size_t>& r) {
      for (size_t i = r.begin(); i < r.end(); ++i) found[i] = find(row_of(i), other_of(i), keys[i].rel_id);
    });
    return;
  }
  // The keys' positions grouped by row: a count per row, its running sum, then each position put at
  // its row's next free place (the order within a row does not matter: every lookup stands alone).
  const size_t rows = table_->size();
  big_vector<uint32_t> next(rows + 1);
  tbb::parallel_for(tbb::blocked_range<size_t>(0, rows + 1), [&](const tbb::blocked_range<size_t>& r) {
    std::fill(next.data() + r.begin(), next.data() + r.end(), 0u);
  });
  tbb::parallel_for(tbb::blocked_range<size_t>(0, n), [&](const tbb::blocked_range<size_t>& r) {
    for (size_t i = r.begin(); i < r.end(); ++i)
      std::atomic_ref<uint32_t>(next[row_of(i) + 1]).fetch_add(1, std::memory_order_relaxed);
  });
  for (size_t t = 1; t <= rows; ++t) next[t] += next[t - 1];
  big_vector<uint32_t> grouped(n);
  tbb::parallel_for(tbb::blocked_range<size_t>(0, n), [&](const tbb::blocked_range<size_t>& r) {
    for (size_t i = r.begin(); i < r.end(); ++i)
      grouped[std::atomic_ref<uint32_t>(next[row_of(i)]).fetch_add(1, std::memory_order_relaxed)] =
          static_cast<uint32_t>(i);
  });
  tbb::parallel_for(tbb::blocked_range<size_t>(0, n), [&](const tbb::blocked_range<size_t>& r) {
    for (size_t j = r.begin(); j < r.end(); ++j) {
      const uint32_t i = grouped[j];
      found[i] = find(row_of(i), other_of(i), keys[i].rel_id);
    }
  });
}

}  // namespace vorn::graph::memdb::v2
