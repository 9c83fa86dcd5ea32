// Plain adjacency table: sorted insertion and removal of neighbour entries.
#include "graph/inmem-db/src/v2/store/graph_db_adj.h"

#include <algorithm>

#include "bedrock/records/ids.h"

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

}  // namespace

STATUS_ENUM graph_db_adj::add_node(uint32_t id, int threshold, int block) {
  if (id < lists.size()) return lists[id].empty() ? S_OK : S_NODE_EXIST;
  const uint64_t n = uint64_t{id} + 1;
  if (lists.capacity() <= n && n >= static_cast<uint64_t>(std::max(threshold, 0))) {
    const uint64_t want = std::min<uint64_t>(n + static_cast<uint64_t>(std::max(block, 0)), MAX_NODE_ID);
    lists.reserve(std::max<uint64_t>(want, n));
  }
  lists.resize(n);
  return S_OK;
}

void graph_db_adj::add_edge(uint32_t from, uint32_t to) {
  if (!insert_sorted(lists[from], to | NODE_ID_FLAG)) return;
  if (from == to) return;
  insert_sorted(lists[to], from);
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
  std::vector<uint32_t>().swap(own);
  return S_OK;
}

void graph_db_adj::clear() { std::vector<std::vector<uint32_t>>().swap(lists); }

}  // namespace vorn::graph::memdb::v2
