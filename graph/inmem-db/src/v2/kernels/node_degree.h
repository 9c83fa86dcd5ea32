// Node degrees from the record tables: the degree of a node in a direction is the number of records
// in its in-row (SearchIn), its out-row (SearchOut) or both (SearchBoth); any other direction gives
// -1. A self-loop lies once in each row.
//
// degree_window: the degree of every id of a window, one entry per id (0 for an empty record, so a
// position always tells its id). A flat parallel loop writing each entry in place: no merge step,
// no shared counter.
//
// rank_by_degree: the k nodes of highest (or lowest) degree. Live records (type byte < 254) are
// gathered into a presized handle array, each chunk claiming its block with one atomic add instead
// of one per node, then selected: nth_element plus a sort of the first k when k is small against the
// node count (the common "top 10" call costs one linear pass), a parallel sort otherwise. Ties come
// in no defined order.
//
// Degrees come from the compact adjacency view's offsets when degree_tables carries a current view
// (two sequential arrays instead of one row header per table and id), from the rows otherwise; the
// answers are the same.
//
// The *_serial functions are plain loops used by the tests and the benchmark to verify the kernels.
// Thread-safety: read-only over the tables; no writer may run meanwhile.
#pragma once
#include <cstdint>
#include <vector>

#include "bedrock/records/ids.h"
#include "bedrock/records/visibility.h"
#include "graph/inmem-db/src/v2/kernels/adjacency_view.h"
#include "graph/inmem-db/src/v2/records/rel_records.h"

namespace vorn::graph::memdb::v2::kernels {

struct WEAVE_API node_degree_handle {
  uint32_t id = NO_NODE_ID;
  int32_t degree = -1;
};

struct WEAVE_API degree_tables {
  const vorn::global::node_table& nodes;
  const vorn::global::rel_table& out_table;
  const vorn::global::rel_table& in_table;
  const adjacency_view* view;  // a view current for these tables, or null

  int32_t degree(size_t id, SearchDirectionType dir) const {
    if (view) {
      const bool has = id < view->node_count();
      const auto n = static_cast<uint32_t>(id);
      switch (dir) {
        case SearchIn: return has ? static_cast<int32_t>(view->degree(side_in, n)) : 0;
        case SearchOut: return has ? static_cast<int32_t>(view->degree(side_out, n)) : 0;
        case SearchBoth:
          return has ? static_cast<int32_t>(view->degree(side_in, n) + view->degree(side_out, n)) : 0;
        default: return -1;
      }
    }
    const bool has_out = id < out_table.size(), has_in = id < in_table.size();
    switch (dir) {
      case SearchIn: return has_in ? static_cast<int32_t>(in_table.row_size(id)) : 0;
      case SearchOut: return has_out ? static_cast<int32_t>(out_table.row_size(id)) : 0;
      case SearchBoth:
        return static_cast<int32_t>((has_in ? in_table.row_size(id) : 0) + (has_out ? out_table.row_size(id) : 0));
      default: return -1;
    }
  }
};

// degrees[i] = degree of id start + i (sign-extended), 0 for an empty record; degrees is resized
// to count (the caller clips the window to the table).
WEAVE_API void degree_window(const degree_tables& t, size_t start, size_t count, SearchDirectionType dir,
                             std::vector<uint64_t>& degrees);
WEAVE_API void degree_window_serial(const degree_tables& t, size_t start, size_t count, SearchDirectionType dir,
                                    std::vector<uint64_t>& degrees);

// The min(k, live nodes) handles of highest (descending) or lowest degree, in that order.
WEAVE_API std::vector<node_degree_handle> rank_by_degree(const degree_tables& t, SearchDirectionType dir, size_t k,
                                                         bool descending);
WEAVE_API std::vector<node_degree_handle> rank_by_degree_serial(const degree_tables& t, SearchDirectionType dir,
                                                                size_t k, bool descending);

}  // namespace vorn::graph::memdb::v2::kernels
