// packed_rows: one part of every row of a graph's plain adjacency table (its in-entries, its
// out-entries, or all of them) packed into one compressed-sparse-row array of plain node ids, for
// the kernels that walk the rows many times or in an order the rows' own heap blocks make slow
// (PageRank's pulls, the strong components' depth-first search).
//
// Layout: node v's entries are entries()[first()[v] .. first()[v + 1]), in row order (so ascending
// by id), the flag bit cleared and v itself left out (a self-loop adds nothing to either kernel).
// For the in- and all-entry parts, degree()[v] is what PageRank divides v's score by when v sends:
// its out-entries (in part) or all its entries (all part), self-loops counted; the out part has no
// degrees (null).
//
// packed_rows_of hands out the graph's kept packing of that part when the table has not changed since
// it was made (graph/inmem-db/src/v2/kernels/topology_cache.h), else packs (in parallel, on the task
// scheduler) and keeps the packing when the allocation tracker granted its memory (an untracked
// packing serves its run only).
//
// Errors: pack and packed_rows_of throw std::bad_alloc when even untracked memory runs out.
// Thread-safety: a packing never changes once made; any number of workers may read it. Like every
// read, packing must not overlap a write to the graph.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

#include "bedrock/records/visibility.h"
#include "graph/algorithms/base/graph_access.h"
#include "graph/inmem-db/src/v2/kernels/topology_cache.h"

namespace vorn::graph::algorithms {

enum class row_part : uint8_t { in_entries = 0, all_entries = 1, out_entries = 2 };

class WEAVE_API packed_rows final : public memdb::v2::kernels::topology_result {
 public:
  packed_rows(const packed_rows&) = delete;
  packed_rows& operator=(const packed_rows&) = delete;
  ~packed_rows() override;

  static std::shared_ptr<const packed_rows> pack(const adj_rows& rows, row_part part);

  size_t ids() const noexcept { return n_; }
  row_part part() const noexcept { return part_; }
  // Whether the tracker counts both blocks (only such a packing is kept with the graph).
  bool tracked() const noexcept { return head_.tracked && entries_.tracked; }
  const uint64_t* first() const noexcept { return static_cast<const uint64_t*>(head_.block); }
  const uint32_t* entries() const noexcept { return static_cast<const uint32_t*>(entries_.block); }
  const float* degree() const noexcept {
    return part_ == row_part::out_entries ? nullptr : reinterpret_cast<const float*>(first() + n_ + 1);
  }

 private:
  struct block {
    void* block = nullptr;
    size_t bytes = 0;
    bool tracked = false;
  };

  packed_rows(size_t n, row_part part) : n_(n), part_(part) {}
  static block take(size_t bytes);
  static void release(const block& b) noexcept;

  size_t n_;
  row_part part_;
  block head_, entries_;
};

// The graph's kept packing of `part` of `rows` (the graph's adjacency table; graph may be null),
// or a fresh one.
WEAVE_API std::shared_ptr<const packed_rows> packed_rows_of(memdb::graph_data_interface2* graph, const adj_rows& rows,
                                                            row_part part);

// How many times `part` was packed in this process (reuses of a kept packing not counted).
WEAVE_API uint64_t row_packings(row_part part) noexcept;

}  // namespace vorn::graph::algorithms
