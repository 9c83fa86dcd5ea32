// Lookups of many edge records of one type by key, in time that does not grow with the length of the
// rows they search.
//
// graph_db_rel_manager::find_out_record and find_in_record scan the whole row of one node, which is
// right for one lookup. A pass that looks up every edge of a type that way (pairing each out-record
// with its twin in the in-table, or finding both records of every stored edge) reads a row of d
// records d times: the sum of the squared degrees, 10^12 record reads for a node with a million
// in-edges. The finder instead gives every row that the pass will search often, and that is longer
// than SCAN_LIMIT records, a hash index of its records of the type (their positions in the row,
// about 6 bytes a record) before the lookups start; shorter rows are still scanned. A whole pass then
// costs time linear in its edges.
//
// A lookup answers exactly what the row scan answers: the first record of the row (in row order)
// with the type, the rel id and the other end, so parallel edges (one rel id each) and self-loops
// find their own records, and two records of one key (which a sound table never holds) find the
// first, as before.
//
// Thread-safety: built in parallel inside the constructor; find() may then run on any number of
// threads. The table's rows must not change (records added, removed or moved) while the finder
// lives; slot bytes may be written. Throws std::bad_alloc when the memory limit refuses the index.
#pragma once
#include <cstdint>
#include <vector>

#include "bedrock/huge_pages.h"
#include "bedrock/records/visibility.h"
#include "graph/inmem-db/src/v2/records/rel_records.h"

namespace vorn::graph::memdb::v2 {

class WEAVE_API edge_record_finder {
 public:
  // Rows of at most this many records are scanned.
  static constexpr size_t SCAN_LIMIT = 24;

  // For a pass over every edge of the type: every row longer than SCAN_LIMIT gets its index.
  edge_record_finder(global::rel_table& table, uint8_t type);
  // For lookups of listed keys: `rows` lists the row of every lookup to come (repeats included); a
  // row named more than once and longer than SCAN_LIMIT gets its index (one lookup in a row costs no
  // more as a scan than the index would).
  edge_record_finder(global::rel_table& table, uint8_t type, std::vector<uint32_t> rows);

  // The first record of row `row` (below the table's size) with the type, rel id `rel` and other end
  // `other` (bit 31 of the stored id ignored, so an out-row is searched by plain end id); null when
  // there is none.
  uint8_t* find(uint32_t row, uint32_t other, uint16_t rel) const;

  // The records of many keys at once: found[i] is what find() answers for keys[i], looked up in the
  // row of its end node when `by_end` (an in-table) and of its start node otherwise (an out-table),
  // with the other end as `other` (bit 31 of both ends ignored). The lookups run grouped by row, so
  // that each row and its index are read while in cache rather than once per key at random, which is
  // what bounds a pass over every edge of a type. Every key's row must be below the table's size;
  // found holds n pointers. Parallel inside.
  void find_all(const edge_id_basic* keys, size_t n, bool by_end, uint8_t** found) const;

  // Rows that got an index (for tests and logs).
  size_t indexed_rows() const noexcept { return rows_.size(); }

 private:
  struct row_index {
    uint32_t row;
    uint32_t capacity;  // slots; 0 when the row holds no record of the type
    uint64_t first;     // first slot in slots_
  };
  static constexpr uint32_t EMPTY = ~uint32_t{0};

  void build(std::vector<uint32_t> candidates);
  const row_index* index_of(uint32_t row) const noexcept;

  global::rel_table* table_;
  uint8_t type_;
  std::vector<row_index> rows_;
  counted_vector<uint32_t> slots_;           // per indexed row: record positions, EMPTY where free
  std::vector<uint32_t> directory_;          // open addressing: row id -> place in rows_, EMPTY free
};

}  // namespace vorn::graph::memdb::v2
