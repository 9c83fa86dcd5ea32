// The edges of one edge type in out-table order: start node index ascending, then the stored
// position among that node's out-records of the type. This order is a contract shared by three
// operations: the key list of get_edge_id for one type, the whole-type column reads and the
// whole-type column writes, so element k of the key list, row k of a column read and value k of a
// column write all belong to the same edge. All three walk the edges through this one kernel.
//
// Algorithm: blocked two-pass enumeration (count, exclusive scan, walk). The start nodes are cut
// into blocks of BLOCK consecutive ids. The counting pass counts each block's records of the type
// in parallel; a serial exclusive scan over the block counts gives each block the number of its
// first edge; the walking pass then visits every block in parallel, numbering its records with a
// running counter. Only the block starts are kept (one u64 per BLOCK start nodes), not an offset
// per node: a per-node prefix would cost two 8-byte arrays per node for nothing, because a block is
// always walked from its first node. A record belongs to the type when its type byte equals the
// type id; nothing else is tested (an empty record carries 254, never a live type).
//
// Thread-safety: reads the out-table only; the caller must not change it while the object lives.
#pragma once
#include <cstdint>
#include <vector>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>

#include "bedrock/records/ids.h"
#include "bedrock/records/visibility.h"
#include "graph/inmem-db/src/v2/records/rel_records.h"

namespace vorn::graph::memdb::v2 {

// Each out-row is a heap block of its own, so a walk over consecutive rows is bound by the first
// touch of every row; asking for the row PREFETCH_AHEAD places ahead hides most of that latency.
inline constexpr size_t PREFETCH_AHEAD = 16;
inline void prefetch_row(const global::rel_table& out, size_t n, size_t end) {
  if (n + PREFETCH_AHEAD < end) __builtin_prefetch(out.rows[n + PREFETCH_AHEAD].data());
}

class edge_type_order {
 public:
  static constexpr size_t BLOCK = 1024;

  // Runs the counting pass and the scan.
  edge_type_order(const global::rel_table& out, uint8_t type);

  // One pass instead of two, for a caller that can hold each block's results until their place is
  // known: visits every edge of the type, f(b, start, record) per edge in order within block b (one
  // task per block, blocks in parallel), counting as it goes; the returned order then tells where
  // each block's edges start.
  template <class F>
  static edge_type_order visit(const global::rel_table& out, uint8_t type, F&& f) {
    edge_type_order o(out, type, 0);
    const uint32_t w = out.width;
    tbb::parallel_for(tbb::blocked_range<size_t>(0, o.first_.size(), 1), [&](const tbb::blocked_range<size_t>& r) {
      for (size_t b = r.begin(); b < r.end(); ++b) {
        uint64_t c = 0;
        for (size_t n = o.block_begin(b), end = o.block_end(b); n < end; ++n) {
          prefetch_row(out, n, end);
          const auto& row = out.rows[n];
          const uint8_t* rec = reinterpret_cast<const uint8_t*>(row.data());
          const uint8_t* stop = rec + (row.size() / w) * w;
          for (; rec < stop; rec += w)
            if (rec[0] == type) {
              f(b, static_cast<uint32_t>(n), rec);
              ++c;
            }
        }
        o.first_[b] = c;
      }
    });
    o.scan();
    return o;
  }
  static size_t blocks_of(const global::rel_table& out) { return (out.size() + BLOCK - 1) / BLOCK; }

  uint64_t total() const noexcept { return total_; }
  // Start nodes of block b: [b * BLOCK, min((b + 1) * BLOCK, node lists)).
  size_t block_begin(size_t b) const noexcept { return b * BLOCK; }
  size_t block_end(size_t b) const noexcept { return std::min((b + 1) * BLOCK, out_->size()); }
  uint64_t edges_in_block(size_t b) const noexcept {
    return (b + 1 < first_.size() ? first_[b + 1] : total_) - first_[b];
  }

  // Calls f(start, record, e) for every edge of the type whose start node lies in block b, in
  // order; e is the edge's number in the whole order.
  template <class F>
  void walk_block(size_t b, F&& f) const {
    uint64_t e = first_[b];
    if (edges_in_block(b) == 0) return;
    const uint32_t w = out_->width;
    for (size_t n = block_begin(b), end = block_end(b); n < end; ++n) {
      prefetch_row(*out_, n, end);
      const auto& row = out_->rows[n];
      const uint8_t* rec = reinterpret_cast<const uint8_t*>(row.data());
      const uint8_t* stop = rec + (row.size() / w) * w;
      for (; rec < stop; rec += w)
        if (rec[0] == type_) f(static_cast<uint32_t>(n), rec, e++);
    }
  }

  // Calls f(b) for every block that holds edges of the type, in parallel.
  template <class F>
  void parallel_blocks(F&& f) const {
    tbb::parallel_for(tbb::blocked_range<size_t>(0, first_.size(), 1), [&](const tbb::blocked_range<size_t>& r) {
      for (size_t b = r.begin(); b < r.end(); ++b)
        if (edges_in_block(b) != 0) f(b);
    });
  }

 private:
  // Blocks sized, nothing counted.
  edge_type_order(const global::rel_table& out, uint8_t type, int)
      : out_(&out), type_(type), first_(blocks_of(out), 0) {}
  // Turns the block counts into the numbers of each block's first edge.
  void scan() {
    total_ = 0;
    for (auto& f : first_) {
      const uint64_t c = f;
      f = total_;
      total_ += c;
    }
  }

  const global::rel_table* out_;
  uint8_t type_;
  std::vector<uint64_t> first_;
  uint64_t total_ = 0;
};

// The key of an edge record of the out-table: start id, end id with bit 31 cleared, rel id.
inline edge_id_basic out_record_key(uint32_t start, const uint8_t* rec) {
  const auto& r = *reinterpret_cast<const global::rel_entity_ref*>(rec);
  return edge_id_basic{start, r.other_id(), r.rel_id()};
}

// Parallel listing of the keys of one type in the order above (ids is resized).
WEAVE_API void list_edge_keys(const global::rel_table& out, uint8_t type, std::vector<edge_id_basic>& ids);

// Serial verifier of the order: a plain walk of every out-row.
WEAVE_API std::vector<edge_id_basic> serial_edge_keys(const global::rel_table& out, uint8_t type);

}  // namespace vorn::graph::memdb::v2
