// Plain adjacency table: sorted insertion and removal of neighbour entries.
#include "graph/inmem-db/src/v2/store/graph_db_adj.h"

#include <algorithm>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_reduce.h>

#include "bedrock/records/ids.h"
#include "common/kernel/src/memory_tracker.h"

namespace vorn::graph::memdb::v2 {

namespace {

// Inserts e at its sorted place. False (nothing changed) when e is already there. The common case,
// an entry larger than the last, is an append without a search.
bool insert_sorted(std::vector<uint32_t>& list, uint32_t e) {
  if (list.empty() || e > list.back()) {
    list.push_back(e);
    return true;
  }
  auto it = std::lower_bound(list.begin(), list.end(), e);
  if (it != list.end() && *it == e) return false;
  list.insert(it, e);
  return true;
}

void erase_first(std::vector<uint32_t>& list, uint32_t e) {
  auto it = std::find(list.begin(), list.end(), e);
  if (it != list.end()) list.erase(it);
}

constexpr uint64_t kHeader = sizeof(std::vector<uint32_t>);

uint64_t list_bytes(const std::vector<uint32_t>& l) { return uint64_t{l.capacity()} * sizeof(uint32_t); }

}  // namespace

graph_db_adj::~graph_db_adj() { count_change(counted_, 0); }

void graph_db_adj::count_change(uint64_t before, uint64_t after) noexcept {
  if (after > before) {
    e_memory_tracker_add(static_cast<size_t>(after - before), nullptr);
    counted_ += after - before;
  } else if (before > after) {
    e_memory_tracker_free(static_cast<size_t>(before - after), nullptr);
    counted_ -= before - after;
  }
}

uint64_t graph_db_adj::bytes() const {
  const uint64_t entries = tbb::parallel_reduce(
      tbb::blocked_range<size_t>(0, lists.size(), 4096), uint64_t{0},
      [this](const tbb::blocked_range<size_t>& r, uint64_t sum) {
        for (size_t i = r.begin(); i != r.end(); ++i) sum += list_bytes(lists[i]);
        return sum;
      },
      [](uint64_t a, uint64_t b) { return a + b; });
  return uint64_t{lists.capacity()} * kHeader + entries;
}

void graph_db_adj::recount() { count_change(counted_, bytes()); }

void graph_db_adj::swap(graph_db_adj& other) noexcept {
  lists.swap(other.lists);
  std::swap(counted_, other.counted_);
}

STATUS_ENUM graph_db_adj::add_node(uint32_t id, int threshold, int block) {
  if (id < lists.size()) return lists[id].empty() ? S_OK : S_NODE_EXIST;
  const uint64_t n = uint64_t{id} + 1;
  const uint64_t before = uint64_t{lists.capacity()} * kHeader;
  if (lists.capacity() <= n && n >= static_cast<uint64_t>(std::max(threshold, 0))) {
    const uint64_t want = std::min<uint64_t>(n + static_cast<uint64_t>(std::max(block, 0)), MAX_NODE_ID);
    lists.reserve(std::max<uint64_t>(want, n));
  }
  lists.resize(n);
  count_change(before, uint64_t{lists.capacity()} * kHeader);
  return S_OK;
}

void graph_db_adj::cover(size_t n) {
  if (lists.size() >= n) return;
  const uint64_t before = uint64_t{lists.capacity()} * kHeader;
  lists.resize(n);
  count_change(before, uint64_t{lists.capacity()} * kHeader);
}

void graph_db_adj::add_edge(uint32_t from, uint32_t to) {
  auto& out = lists[from];
  const uint64_t out_before = list_bytes(out);
  const bool added = insert_sorted(out, to | NODE_ID_FLAG);
  count_change(out_before, list_bytes(out));
  if (!added || from == to) return;
  auto& in = lists[to];
  const uint64_t in_before = list_bytes(in);
  insert_sorted(in, from);
  count_change(in_before, list_bytes(in));
}

void graph_db_adj::remove_edge(uint32_t from, uint32_t to) {
  erase_first(lists[from], to | NODE_ID_FLAG);
  if (from == to) return;
  erase_first(lists[to], from);
}

STATUS_ENUM graph_db_adj::remove_node(uint32_t id) {
  if (id >= lists.size()) return S_NOT_FOUND;
  auto& own = lists[id];
  for (uint32_t x : own) {
    const uint32_t n = x & NODE_ID_MASK;
    if (n == id || n >= lists.size()) continue;
    std::erase_if(lists[n], [id](uint32_t y) { return (y & NODE_ID_MASK) == id; });
  }
  const uint64_t before = list_bytes(own);
  std::vector<uint32_t>().swap(own);
  count_change(before, 0);
  return S_OK;
}

void graph_db_adj::clear() {
  std::vector<std::vector<uint32_t>>().swap(lists);
  count_change(counted_, 0);
}

}  // namespace vorn::graph::memdb::v2
