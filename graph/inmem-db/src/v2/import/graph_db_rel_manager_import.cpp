// Table sizes after bulk imports: the relation tables and the adjacency table follow the node table.
#include <atomic>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>

#include "graph/inmem-db/src/v2/store/graph_db_rel_manager.h"
#include "graph/inmem-db/src/v2/store/table_memory.h"

namespace vorn::graph::memdb::v2 {

namespace {

// Whether every list in [from, to) is empty, tested in parallel; a worker that meets a non-empty
// list stops its range early.
template <class Empty>
bool all_empty(size_t from, size_t to, const Empty& empty) {
  if (from >= to) return true;
  std::atomic<bool> ok{true};
  tbb::parallel_for(tbb::blocked_range<size_t>(from, to, 1), [&](const tbb::blocked_range<size_t>& r) {
    for (size_t i = r.begin(); i != r.end() && ok.load(std::memory_order_relaxed); ++i) {
      if (!empty(i)) ok.store(false, std::memory_order_relaxed);
    }
  });
  return ok.load();
}

}  // namespace

STATUS_ENUM graph_db_rel_manager::update_adj_table_size(std::vector<std::vector<uint32_t>>& lists,
                                                        uint32_t n, bool check) {
  if (check && n < lists.size() &&
      !all_empty(n, lists.size(), [&](size_t i) { return lists[i].empty(); })) {
    return S_UNSAFE_OPERATION;
  }
  lists.resize(n);
  return S_OK;
}

STATUS_ENUM graph_db_rel_manager::refresh_graph_size(bool check) {
  const size_t out_rows = rel_table.size();
  if (out_rows != rel_rev_table.size()) return S_INTERNAL_SERVER_ERROR;
  if (adj_table && adj_table->size() != out_rows) return S_INTERNAL_SERVER_ERROR;
  const size_t n = all_node_i.size();
  if (out_rows == n) return S_OK;
  if (n < out_rows && check &&
      !all_empty(n, out_rows, [&](size_t i) { return rel_table.rows[i].empty() && rel_rev_table.rows[i].empty(); })) {
    return S_UNSAFE_OPERATION;
  }
  if (adj_table) {
    STATUS_ENUM s = update_adj_table_size(adj_table->lists, static_cast<uint32_t>(n), check);
    adj_table->recount();
    if (s != S_OK) return s;
  }
  make_room(*this, n);
  rel_table.rows.resize(n);
  rel_rev_table.rows.resize(n);
  settle(*this);
  return S_OK;
}

void graph_db_rel_manager::update_node_id_size(uint32_t n) {
  if (n < all_node_i.size()) return;
  reserve_node_id(n);
  make_room(*this, n);
  all_node_i.resize(n);
  rel_table.rows.resize(n);
  rel_rev_table.rows.resize(n);
  settle(*this);
  // The adjacency table keeps one list per node id too, so later size checks still agree.
  if (adj_table) adj_table->cover(n);
  if (black_list) black_list->resize((all_node_i.size() + 7) / 8, 0);
  if (tag_list) tag_list->resize(n);
}

}  // namespace vorn::graph::memdb::v2
