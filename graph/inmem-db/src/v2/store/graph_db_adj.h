// graph_db_adj: the plain adjacency table of a graph. Per node id one list of u32 neighbour entries,
// kept ascending: an edge u->v is held as (v | 0x80000000) in u's list and as u in v's list (a
// self-loop only as u | 0x80000000 in u's list). A (neighbour, direction) pair occurs once however
// many edges join the two nodes; a node whose list is empty counts as absent.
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
  // The only member: one list per node id (graph_db::get_adj_table hands out its address).
  std::vector<std::vector<uint32_t>> lists;

  size_t size() const noexcept { return lists.size(); }

  // Ids below the list count: S_NODE_EXIST (79) when the id's list is not empty, else S_OK (0)
  // (nothing changes). Beyond: grows to id + 1 lists; from `threshold` ids on the capacity is
  // reserved exactly (min(id + 1 + block, 0x7ffffffd) lists) instead of doubling.
  STATUS_ENUM add_node(uint32_t id, int threshold, int block);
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
};

}  // namespace vorn::graph::memdb::v2
