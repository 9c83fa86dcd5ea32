// graph_db_rel_manager: owner of a graph's record tables (node table, out-table, in-table) and of
// their companions: the attached plain adjacency table, the maintained node and edge counts, the
// node black list, the node tag lists, the node community cache and the compact adjacency view.
//
// The adjacency table is attached in one of two forms: built (adj_table names it, the writes keep it)
// or waiting for its first reader (adj_table null, adj_waiting set: a graph loaded from an image
// holds only its record tables; the writes have nothing to keep, and ready_adj_table() builds the
// table from the rows when something first asks for it). Detached: adj_table null, adj_waiting clear.
//
// Thread-safety: no lock, except for the first build of a waiting adjacency table (ready_adj_table),
// which readers may ask for together. Single-record writers (add_node, remove_node, remove_edge, append_edge)
// run on the one thread of a write call; callers serialise writes to one graph against everything
// else. The whole-table passes (type removal, statistics, adjacency rebuild) run in parallel inside
// the call, each worker on disjoint node ids, and return when done. Readers may run together. The
// adjacency view cache keeps its own lock (adjacency_cache.h).
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bedrock/records/ids.h"
#include "bedrock/records/schema.h"
#include "bedrock/records/status.h"
#include "bedrock/records/visibility.h"
#include "graph/inmem-db/src/v2/store/adjacency_cache.h"
#include "graph/inmem-db/src/v2/store/graph_db_adj.h"
#include "graph/inmem-db/src/v2/records/rel_records.h"

namespace vorn::graph {
// How adjacency lists are emptied before a rebuild: 0 keeps their memory, 1 releases it.
enum DbEntityDeleteLevel : int32_t { DbEntityDeleteKeep = 0, DbEntityDeleteRelease = 1 };
}  // namespace vorn::graph

namespace vorn::graph::memdb {
class db_manager;
}

namespace vorn::graph::memdb::v2 {

// Marker of a count that is not maintained (the next count request recomputes it).
inline constexpr uint64_t COUNT_NOT_KEPT = ~uint64_t{0};

class WEAVE_API graph_db_rel_manager {
 public:
  // Record widths: node slot + 1 and edge slot + 7.
  graph_db_rel_manager(uint32_t node_width, uint32_t edge_width, const db_manager* dbm);
  ~graph_db_rel_manager();
  graph_db_rel_manager(const graph_db_rel_manager&) = delete;
  graph_db_rel_manager& operator=(const graph_db_rel_manager&) = delete;

  // ---- members (the out-table comes first: its address is the manager's) ----
  vorn::global::rel_table rel_table;      // out-table: row n = edges starting at n
  vorn::global::rel_table rel_rev_table;  // in-table: row n = edges ending at n
  vorn::global::node_table all_node_i;    // node table
  graph_db_adj* adj_table = nullptr;      // attached and built adjacency table, or null
  uint64_t all_node_size = COUNT_NOT_KEPT;
  uint64_t all_edge_size = COUNT_NOT_KEPT;
  std::unique_ptr<std::vector<uint8_t>> black_list;           // bit i%8 of byte i/8 = node i
  std::unique_ptr<std::vector<std::vector<int>>> tag_list;    // one tag list per node id
  std::vector<int> node_community;
  double node_community_version = 0.0;
  const db_manager* dbm = nullptr;
  // The compact adjacency view of the tables (see adjacency_cache.h for what invalidates it).
  adjacency_cache adjacency;
  // Set while the attached adjacency table waits for its first reader (see above).
  std::atomic<bool> adj_waiting{false};
  std::mutex adj_build_mu;  // held by the one reader that builds a waiting table

  // ---- sizes and addressing ----
  size_t node_id_size() const noexcept { return all_node_i.size(); }
  uint32_t node_width() const noexcept { return all_node_i.width(); }
  uint32_t edge_width() const noexcept { return rel_table.width; }
  // Whether id (bit 31 cleared) names a live node record.
  bool is_live(uint32_t id) const noexcept {
    const uint32_t i = id & NODE_ID_MASK;
    return i < all_node_i.size() && all_node_i.record(i)[0] < EMPTY_TYPE;
  }
  uint8_t node_type(uint32_t id) const noexcept { return all_node_i.record(id & NODE_ID_MASK)[0]; }
  uint8_t* node_record(uint32_t id) noexcept { return all_node_i.record(id & NODE_ID_MASK); }
  // Whether the out-table holds a row for start and the in-table one for end (bit 31 cleared).
  bool rows_cover(uint32_t start, uint32_t end) const noexcept {
    return (start & NODE_ID_MASK) < rel_table.size() && (end & NODE_ID_MASK) < rel_rev_table.size();
  }

  // ---- node and edge maintenance ----
  // Grows capacities ahead of need: from the configured threshold on, exactly n + block ids.
  void reserve_node_id(uint64_t n);
  // S_NODE_EXIST (79) when id (bit 31 cleared) is a live record. Otherwise grows the node table,
  // both relation tables, and the black list and tag lists when switched on, to cover id; copies
  // one node record from `record`; counts the node; 0.
  STATUS_ENUM add_node(uint32_t id, const void* record);
  // 3 beyond the table. Otherwise marks the record empty (slot bytes stay), deletes every edge
  // record touching the node from all rows (counting them off), empties its tag list, and counts
  // the node off unless the record was empty already; 0.
  STATUS_ENUM remove_node(uint32_t id);
  // Deletes edge (start, end, rel) of `type` from both rows; *remaining (set to 0 by the caller)
  // receives the number of other records from start to end.
  void remove_edge(const edge_id_basic& edge, uint8_t type, uint64_t* remaining);
  // Appends the out-record (end | bit 31) and the in-record (start) of a new edge; either both are
  // appended or, when memory runs out, neither. Counts the edge. Ids must be covered by the rows;
  // `slot` (edge-slot bytes, or null for zeros) must not point into a row.
  void append_edge(uint32_t start, uint32_t end, uint8_t type, uint16_t rel, const uint8_t* slot);
  // First out-record of start with that type, rel id and end (bit 31 of the stored end ignored);
  // null when none. Ids must be covered.
  uint8_t* find_out_record(uint32_t start, uint32_t end, uint8_t type, uint16_t rel);
  // First in-record of end with that type, rel id and start.
  uint8_t* find_in_record(uint32_t start, uint32_t end, uint8_t type, uint16_t rel);

  // ---- sizes after imports (graph_db_rel_manager_import.cpp) ----
  // Brings the out-table, the in-table and the attached adjacency table to one list per node
  // record: S_INTERNAL_SERVER_ERROR (63) when they disagree in size beforehand; with check set,
  // S_UNSAFE_OPERATION (14) (nothing changed) when a list to be dropped still holds edges; S_OK (0)
  // otherwise.
  STATUS_ENUM refresh_graph_size(bool check);
  // Resizes an adjacency table to n lists; with check set, 14 (nothing changed) when a list to be
  // dropped is not empty.
  static STATUS_ENUM update_adj_table_size(std::vector<std::vector<uint32_t>>& lists, uint32_t n,
                                           bool check);
  // Makes every per-node table cover n node ids (node table, both relation tables, the attached
  // adjacency table, the black list and the tag lists when switched on); nothing when n is below
  // the node record count.
  void update_node_id_size(uint32_t n);

  // ---- black list and tag lists ----
  void enable_node_black_list(bool on);
  void enable_node_tag_list(bool on);
  // Sets node id's black-list bit, growing the bitmap to cover it (the list must be on).
  void set_black_bit(uint32_t id);
  bool black_bit(uint32_t id) const noexcept;
  // Appends every black-listed id (parallel per byte), sorting the whole list when asked.
  void get_black_node_id(std::vector<int>& ids, bool sort) const;

  // ---- adjacency and statistics ----
  // Refills the attached adjacency table from the rows, entry for entry as the edge writes fill it
  // (a self-loop only as its flagged entry, see graph_db_adj.h): S_MEMORY_DATA_NOT_LOADED (97) when
  // none is attached, S_INTERNAL_SERVER_ERROR (63) when the out-table and in-table row counts differ.
  // Marks the edge count as not kept. The table's memory is counted, never refused (the callers
  // refill a table that must follow rows already changed).
  STATUS_ENUM rebuild_adj_table(DbEntityDeleteLevel level);
  // Fills `table` (emptied first) from the rows, as rebuild_adj_table does, each list sized exactly,
  // and counts it: S_OUT_OF_MEMORY (68) with `table` left empty when the memory tracker refuses the
  // bytes the lists will take (checked before any is allocated), S_INTERNAL_SERVER_ERROR (63) when
  // the row counts differ. Reads the tables only: may run beside other readers.
  STATUS_ENUM fill_adj_table(graph_db_adj& table);

  // ---- the adjacency table's attachment ----
  // Whether a table is attached, built or waiting for its first reader.
  bool adj_attached() const noexcept { return adj_waiting.load(std::memory_order_acquire) || adj_table; }
  // The table as it is now: null while it waits (or is detached); never builds.
  graph_db_adj* built_adj_table() const noexcept {
    return adj_waiting.load(std::memory_order_acquire) ? nullptr : adj_table;
  }
  // Writers: `own` is attached unbuilt: its lists are freed, and the first ready_adj_table() builds it.
  void defer_adj_table(graph_db_adj& own);
  // Writers: detaches the table, built or waiting, and frees its lists.
  void detach_adj_table();
  // The attached table, built into `own` first when it waits (readers may call this together: one
  // builds, the others wait for it). Null when detached. Throws vorn_exception S_OUT_OF_MEMORY (68)
  // when the tracker refuses the build (the table then still waits).
  graph_db_adj* ready_adj_table(graph_db_adj& own);
  // Node records per type id (0 .. largest node type id of the schema), and the empty ones.
  void get_node_stat(const graph_schema_s& schema, std::vector<unsigned long>& counts,
                     unsigned long* empty_count) const;
  // Edges per [edge type][start node type][end node type].
  void get_edge_stat(const graph_schema_s& schema,
                     std::vector<std::vector<std::vector<unsigned long>>>& counts) const;

  // ---- type removal ----
  // 0 when clean; S_SIZE_MISMATCH (96) when the tables disagree in size; S_BUFFER_ERROR (90) for a
  // marked node record or an empty/marked record inside a row.
  STATUS_ENUM is_clean() const;
  // Marks every node of type t and every edge record touching one (type byte 255) and lists them;
  // 96 (nothing marked) when the tables disagree in size.
  STATUS_ENUM mark_node_topology(uint8_t t, std::vector<std::vector<uint32_t>>& nodes,
                                 std::vector<std::vector<uint32_t>>& black_nodes,
                                 std::vector<std::vector<edge_mem_handle>>& edges,
                                 std::vector<std::vector<rel_rollback_handle>>& rollback);
  // Marked node records become empty records; the node count is no longer kept.
  void cleanup_nodes();
  // Marked and empty edge records are erased from every row (order kept); the attached adjacency
  // table is rebuilt; the edge count is no longer kept.
  void cleanup_rel_tables();
  void restore_node_mark(uint8_t t);
  // Throws S_BUFFER_ERROR (90) for a handle without a record address.
  void restore_edge_mark(const std::vector<std::vector<rel_rollback_handle>>& rollback);
  // Throws S_SIZE_MISMATCH (96) when the two relation tables disagree in size.
  void restore_edge_mark(uint8_t t);
  void update_edge_type_i(uint8_t from, uint8_t to);
};

}  // namespace vorn::graph::memdb::v2
