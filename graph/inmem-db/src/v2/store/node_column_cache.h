// The node property columns a graph keeps for listed-id reads of few columns: one contiguous array
// of cells per (node type, property, cell type), filled from the records by one whole-table pass,
// shared by every reader until the tables change.
//
// Why: a read of one feature for many scattered ids touches one whole node record per id, spread
// over the node table (tens of bytes per node, far beyond the caches); the same read from a column
// touches a few bytes per id in an array a twentieth of that size. The columns read flat over
// listed ids (graph_db_columns_node_reads.cpp) fill and use them; what a cell holds is decided
// there, by the cell codec, as for a read from the records.
//
// When a column is built: only for a table of at least min_records() records (a smaller table
// sits in the processor's caches anyway), and once the ids read through the column since the last
// change add up to an eighth of the table, so the building pass costs at most a few reads' worth.
// Memory: the kept columns together take at most the budget the caller names (the node table's own
// bytes), and each is charged to the memory tracker; a column past either is not built and the
// read goes to the records.
//
// Invalidation: keyed by the adjacency cache's change counter (adjacency_cache.h), which every
// write moves through the writability check, and restores, slot fills and the raw table
// accessors move too; a column filed under another count, or built over a table of another
// length, is never handed out. The columns of the old count go at the first request after the
// change.
//
// Thread-safety: get() is a read of the graph: it must not overlap a write, but any number of
// readers may call it together; it builds under a lock, in an isolated task-arena region (a worker
// waiting for the build never runs a task that waits for it in turn). A column handed out stays
// alive and unchanged while its holder keeps it.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "bedrock/huge_pages.h"
#include "bedrock/records/visibility.h"
#include "common/kernel/src/memory_tracker.h"

namespace vorn::graph::memdb::v2 {

class WEAVE_API node_column_cache {
 public:
  // One column: the cells of one property of one node type read as one cell type.
  struct key {
    uint8_t type_i = 0;
    uint16_t slot_pos = 0;
    int32_t prop_type = 0;
    uint8_t cell_size = 0;
    bool cell_floating = false;
    bool operator==(const key&) const = default;
  };

  // A built column: cell i is record i's (of the column's type; another record's cell is the
  // builder's fill), and bit i of `foreign` is set for a live record of another type.
  struct values {
    size_t records = 0;
    std::vector<unsigned char> cells;
    std::vector<uint64_t> foreign;
    bool any_foreign = false;
    vorn::graph::memory_charge charge;

    template <class C>
    const C* cells_as() const noexcept {
      return reinterpret_cast<const C*>(cells.data());
    }
    bool is_foreign(uint32_t id) const noexcept { return (foreign[id >> 6] >> (id & 63)) & 1; }
  };
  using values_ref = std::shared_ptr<const values>;

  node_column_cache() = default;
  node_column_cache(const node_column_cache&) = delete;
  node_column_cache& operator=(const node_column_cache&) = delete;

  // The column of k over a table of `records` records under change count `epoch`: the kept one,
  // else (see the header) one built now by fill(values&), which finds `cells` sized to records *
  // cell_size bytes and `foreign` to whole words, both zeroed; else null. `wanted` is the number
  // of ids the caller reads through it. `budget` bounds the bytes of all kept columns.
  template <class Fill>
  values_ref get(const key& k, uint64_t epoch, size_t records, size_t wanted, size_t budget, Fill&& fill);

  // Tables below this many records never get a column (tests lower it).
  void set_min_records(size_t n) noexcept { min_records_.store(n, std::memory_order_relaxed); }
  size_t min_records() const noexcept { return min_records_.load(std::memory_order_relaxed); }
  // Columns built so far.
  uint64_t builds() const noexcept { return builds_.load(std::memory_order_relaxed); }

 private:
  struct entry {
    key k;
    size_t demand = 0;
    values_ref column;
  };
  // Lets every entry go when `epoch` is not the one they were filed under; the caller holds mu_ and
  // frees what is returned outside it.
  std::vector<entry> roll_over(uint64_t epoch);
  // Runs run(ctx) in an isolated task-arena region (out of line, so that this header needs no
  // task-scheduler header).
  static void run_isolated(void (*run)(void*), void* ctx);

  std::mutex mu_;
  uint64_t epoch_ = 0;
  std::vector<entry> entries_;
  size_t kept_bytes_ = 0;
  std::atomic<size_t> min_records_{size_t{1} << 16};
  std::atomic<uint64_t> builds_{0};
};

template <class Fill>
node_column_cache::values_ref node_column_cache::get(const key& k, uint64_t epoch, size_t records, size_t wanted,
                                                     size_t budget, Fill&& fill) {
  if (records == 0 || records < min_records()) return nullptr;
  std::vector<entry> gone;
  std::shared_ptr<values> built;
  std::lock_guard<std::mutex> lock(mu_);
  gone = roll_over(epoch);
  entry* e = nullptr;
  for (entry& x : entries_)
    if (x.k == k) e = &x;
  if (e != nullptr && e->column) {
    if (e->column->records == records) return e->column;
    kept_bytes_ -= e->column->cells.size();
    e->column.reset();
    e->demand = 0;
  }
  if (e == nullptr) e = &entries_.emplace_back(entry{k, 0, nullptr});
  e->demand += wanted;
  if (e->demand < records / 8) return nullptr;
  const size_t bytes = records * k.cell_size;
  if (kept_bytes_ + bytes > budget) return nullptr;
  try {
    built = std::make_shared<values>();
    if (!built->charge.set(bytes + (records + 63) / 64 * sizeof(uint64_t))) return nullptr;
    built->records = records;
    // Read at random ids: huge pages keep the translation misses off the reads.
    built->cells.reserve(bytes);
    advise_huge_pages(built->cells.data(), bytes);
    built->cells.resize(bytes);
    built->foreign.assign((records + 63) / 64, 0);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  auto fill_built = [&] { fill(*built); };
  run_isolated([](void* ctx) { (*static_cast<decltype(fill_built)*>(ctx))(); }, &fill_built);
  builds_.fetch_add(1, std::memory_order_relaxed);
  kept_bytes_ += bytes;
  e->column = built;
  return e->column;
}

}  // namespace vorn::graph::memdb::v2
