// graph_db_adj: the plain adjacency table of a graph. Per node id one list of u32 neighbour entries,
// kept ascending: an edge u->v is held as (v | 0x80000000) in u's list and as u in v's list (a
// self-loop only as u | 0x80000000 in u's list). A (neighbour, direction) pair occurs once however
// many edges join the two nodes; a node whose list is empty counts as absent.
//
// Memory: the table's bytes (the list headers and every list's capacity) are counted by the memory
// tracker. The operations below keep the count as they change the lists; code that changes `lists`
// directly calls recount() when done. The count is given back when the table is cleared or
// destroyed. Growth of a list by an edge write is counted, never refused: the edge is already in
// the record tables, and the table must hold it too. A whole build checks the limit first
// (graph_db_rel_manager::fill_adj_table).
//
// Thread-safety: none. Writers are serialised by the graph's callers; concurrent readers are safe
// while no writer runs. add_edge/remove_edge require both ids below the list count.
#pragma once
#include <cstdint>
#include <vector>

#include "bedrock/records/status.h"
#include "bedrock/records/visibility.h"

namespace vorn::graph::memdb::v2 {

class WEAVE_API graph_db_adj {
 public:
  graph_db_adj() = default;
  ~graph_db_adj();
  // The count belongs to one table: not copied.
  graph_db_adj(const graph_db_adj&) = delete;
  graph_db_adj& operator=(const graph_db_adj&) = delete;

  // One list per node id (graph_db::get_adj_table hands out its address).
  std::vector<std::vector<uint32_t>> lists;

  size_t size() const noexcept { return lists.size(); }

  // Ids below the list count: S_NODE_EXIST (79) when the id's list is not empty, else S_OK (0)
  // (nothing changes). Beyond: grows to id + 1 lists; from `threshold` ids on the capacity is
  // reserved exactly (min(id + 1 + block, 0x7ffffffd) lists) instead of doubling.
  STATUS_ENUM add_node(uint32_t id, int threshold, int block);
  // Grows the table to at least n lists (new ones empty).
  void cover(size_t n);
  // Inserts to|0x80000000 into from's list and (unless from == to) from into to's list, each at its
  // sorted place; an entry already present is not inserted again.
  void add_edge(uint32_t from, uint32_t to);
  // Removes the first to|0x80000000 from from's list and the first from of to's list.
  void remove_edge(uint32_t from, uint32_t to);
  // S_NOT_FOUND (3) when id is beyond the table. Otherwise removes id (either form) from every
  // neighbour's list, empties id's list and releases its memory.
  STATUS_ENUM remove_node(uint32_t id);
  // Frees every list and the outer vector (the table then has no lists).
  void clear();
  // Exchanges the lists and their counts with another table.
  void swap(graph_db_adj& other) noexcept;

  // Bytes the table holds: the outer vector's capacity in list headers plus every list's capacity
  // in entries (the allocator's own per-block overhead is not included).
  uint64_t bytes() const;
  // Bytes currently counted by the tracker for this table.
  uint64_t counted() const noexcept { return counted_; }
  // Brings the tracker's count to bytes() after direct changes of `lists`.
  void recount();

 private:
  // Counts the change of a capacity from `before` to `after` bytes.
  void count_change(uint64_t before, uint64_t after) noexcept;

  uint64_t counted_ = 0;
};

}  // namespace vorn::graph::memdb::v2
