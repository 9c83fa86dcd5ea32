// Bulk import helpers: staged, all-or-nothing appends of nodes and edges.
//
// Staging calls are thread-safe, and so are the node helper's key lookups once it committed;
// everything else runs on one thread. A helper destroyed before its commit discards what it
// staged. The callbacks of the node commit run serially on the calling thread. Those of
// emit_out_edges and of the edge commit run on several threads at once: each start node's
// listing and cursor calls on one thread, each end node's in-record calls on one thread in staging
// order (so a caller that appends them in call order gets the same in-lists at any number of
// workers); calls for different nodes in any order and overlapping.
//
// Statuses: S_OK (0), S_CONSTRAINT_VERIFICATION_FAILED (22) for staged rows whose unique keys clash,
// or the status of the store (S_GRAPH_DB_CLOSED (92), S_STORAGE_ERROR (81), ...). Exceptions: only
// those of the caller's callbacks, which reach the caller after the uncommitted work is dropped.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <oneapi/tbb/concurrent_hash_map.h>

#include "bedrock/prop_data.h"
#include "bedrock/records/ids.h"
#include "bedrock/records/schema.h"
#include "bedrock/records/status.h"
#include "bedrock/records/visibility.h"

namespace vorn::graph::storage {

class storage_interface2;

using counter_vec = std::vector<std::atomic<uint32_t>>;
using in_count_map = tbb::concurrent_hash_map<uint32_t, std::atomic<uint32_t>>;

// Walks the edge records written for one start node, in emit order.
class BEDROCK_API node_edge_iterator {
 public:
  virtual ~node_edge_iterator() = default;
  virtual uint8_t* get_slot() = 0;
  virtual void move_to_next() = 0;
};

class BEDROCK_API storage_node_import_helper {
 public:
  virtual ~storage_node_import_helper() = default;
  // The caller will stage about n rows, with seqs 0..n-1 (a file's rows): those go to their places
  // without locks and are not spilled. Other seqs still work.
  virtual void reserve_node_rows(uint64_t n) = 0;
  // Converts and stages one row; false when refused (bad value, unique key taken).
  virtual bool stage_node_row(const std::vector<std::string>& row) = 0;
  virtual bool stage_node_row(const std::vector<prop_data>& row) = 0;
  // The same with the row's place in the staging order given by the caller (a file's row number),
  // so rows staged from many threads still get their ids in that order. seq values are unique per
  // helper. When the row is refused because another staged row holds its unique key, *clash gets
  // that row's seq (the caller reports the later of the two). Rows with seqs below the count of
  // reserve_node_rows are not checked against each other here but by check_staged_keys.
  virtual bool stage_node_row_at(uint64_t seq, const std::vector<std::string>& row,
                                 uint64_t* clash = nullptr) = 0;
  virtual bool stage_node_row_at(uint64_t seq, const std::vector<prop_data>& row,
                                 uint64_t* clash = nullptr) = 0;
  // The same with the row's n cells as texts, read during the call only.
  virtual bool stage_node_row_at(uint64_t seq, const std::string_view* row, size_t n, uint64_t* clash = nullptr) {
    return stage_node_row_at(seq, std::vector<std::string>(row, row + n), clash);
  }
  // After the last row is staged: checks the unique keys of all staged rows against each other.
  // On a clash returns S_CONSTRAINT_VERIFICATION_FAILED (22) with clash = the seq of the later row
  // of the two (of several clashes, the lowest such seq); the commit refuses such rows the same
  // way. Otherwise S_OK (0), or a storage status.
  virtual STATUS_ENUM check_staged_keys(uint64_t& clash) = 0;
  // Reserves [first, first + n) for the staged rows in staging order; n in: expected, out: accepted.
  virtual STATUS_ENUM get_new_node_ids(uint32_t& first, uint32_t& n) = 0;
  // Writes everything atomically, then calls acc(id) in ascending id order and encodes each slot.
  virtual STATUS_ENUM commit(const std::function<uint8_t*(uint32_t)>& acc) = 0;
  // Takes back a successful commit (rows, ids, index entries), for a caller whose own step after
  // the commit failed; 0, or the storage's status.
  virtual STATUS_ENUM undo_commit() = 0;
  virtual STATUS_ENUM set_key_index(const index& ix) = 0;
  virtual void clean() = 0;
  // The id of the node with a key given as text (read as a value of the key property's type; a
  // blank text is its default), among this import's nodes (once committed) and the stored ones. The
  // key index is the one set_key_index named, else the first unique index of that many properties.
  virtual bool lookup_by_key(std::string_view key, uint32_t& id) = 0;
  // lookup_by_key of n keys at once: found[i] tells whether texts[i] names a node, ids[i] is its id
  // then. The reads of many keys overlap.
  virtual void lookup_by_key_batch(const std::string_view* texts, size_t n, uint32_t* ids, uint8_t* found) {
    for (size_t i = 0; i < n; ++i) found[i] = lookup_by_key(texts[i], ids[i]) ? 1 : 0;
  }
  virtual bool lookup_by_keys(const std::vector<const std::string*>& keys, uint32_t& id) = 0;
};

class BEDROCK_API storage_edge_import_helper {
 public:
  virtual ~storage_edge_import_helper() = default;
  // As reserve_node_rows: the caller will stage about n rows with seqs 0..n-1.
  virtual void reserve_edge_rows(uint64_t n) = 0;
  virtual STATUS_ENUM reserve_out_edges(const counter_vec& new_out) = 0;
  virtual bool add_edge_row(uint32_t start, uint32_t end, const std::vector<std::string>& cells) = 0;
  // The same with the row's place in the staging order given by the caller (unique per helper):
  // rows staged from many threads are emitted and committed in seq order.
  virtual bool add_edge_row_at(uint64_t seq, uint32_t start, uint32_t end,
                               const std::vector<std::string>& cells) = 0;
  // The same with the row's n cells as texts, read during the call only.
  virtual bool add_edge_row_at(uint64_t seq, uint32_t start, uint32_t end, const std::string_view* cells, size_t n) {
    return add_edge_row_at(seq, start, end, std::vector<std::string>(cells, cells + n));
  }
  // The same for n rows at once (a block of a file): row i has seq first + i, its start and end
  // in ends[i] and its `width` cells at cells[i * width]. Rows are staged in order up to the first
  // one refused; returns how many were staged before it (n when none was).
  virtual size_t add_edge_rows_at(uint64_t first, const std::pair<uint32_t, uint32_t>* ends,
                                  const std::string_view* cells, size_t width, size_t n) {
    for (size_t i = 0; i < n; ++i)
      if (!add_edge_row_at(first + i, ends[i].first, ends[i].second, cells + i * width, width)) return i;
    return n;
  }
  // File form: the per-node counts of the edges staged (added to new_out by start node and to
  // new_in by end node), for a caller that does not count them while it stages; call it once,
  // after staging and before reserve_out_edges. Both vectors cover every node id staged
  // (S_INVALID_PARAMETER otherwise).
  virtual STATUS_ENUM count_staged_edges(counter_vec& new_out, counter_vec& new_in) = 0;
  // File form: new_in is read only.
  virtual STATUS_ENUM emit_out_edges(
      const std::function<void(uint32_t, const std::vector<edge_id_end_half>&)>& w,
      const counter_vec& new_in) = 0;
  // Batch form: new_in is filled.
  virtual STATUS_ENUM emit_out_edges(
      const std::function<void(uint32_t, const std::vector<edge_id_end_half>&)>& w,
      in_count_map& new_in) = 0;
  // File form, as emit_out_edges, and with each listed edge's slot bytes where they are known
  // before the commit: slots is then an array of list.size() pointers to `width` bytes each, the
  // edge of list[j] at slots[j], valid during the call; otherwise null. A helper that gives them
  // gives them for every start node, and its commit then asks for no out-record (f is not called).
  using out_list_writer = std::function<void(uint32_t start, const std::vector<edge_id_end_half>& list,
                                             const uint8_t* const* slots, uint32_t width)>;
  virtual STATUS_ENUM emit_out_records(const out_list_writer& w, const counter_vec& new_in) {
    return emit_out_edges([&w](uint32_t s, const std::vector<edge_id_end_half>& list) { w(s, list, nullptr, 0); },
                          new_in);
  }
  virtual STATUS_ENUM commit(
      const std::function<std::unique_ptr<node_edge_iterator>(uint32_t, uint32_t, uint16_t)>& f,
      const std::function<void(const edge_id_basic&, const uint8_t*)>& in_writer) = 0;
};

// Nodes and edges at identities the caller chose (a graph derived from another keeps the ids it
// assigned in memory), written the way an import is: staged, then checked and made visible by one
// ingestion, all or nothing. For a store that holds no node and no edge yet (a graph being made).
// Rows are typed and complete, as add_nodes_at and add_edges_at take them: one value per stored
// property, of its type; a null value stores the default.
// Thread-safety: the staging calls from many threads at once; commit on one thread after them.
class BEDROCK_API storage_placed_import_helper {
 public:
  virtual ~storage_placed_import_helper() = default;
  // Stages n nodes of one type: node ids[k] (bit 31 is not read) with row rows[k]; slots[k] (slots
  // may be null, or hold null entries) receives its cached bytes at the commit. S_NODE_NOT_EXIST
  // (33) for an unknown type, S_INVALID_PARAMETER (7) for an id above MAX_NODE_ID or a row of the
  // wrong length, S_INVALID_TYPE (13) for a value of another type.
  virtual STATUS_ENUM stage_nodes(uint8_t type_i, const uint32_t* ids, const std::vector<prop_data>* rows, size_t n,
                                  uint8_t* const* slots) = 0;
  // The same for n edges of one type under keys[k] (rel id 0xFFFF refused with 7); slots[k]
  // receives the edge's cached bytes. S_EDGE_NOT_EXIST (64) for an unknown type.
  virtual STATUS_ENUM stage_edges(uint8_t type_i, const edge_id_basic* keys, const std::vector<prop_data>* rows,
                                  size_t n, uint8_t* const* slots) = 0;
  // The same with the rows read from another store (the graph a derived one is made from): node
  // from[k] of type type_i in source is staged as node ids[k]; edge from[k] as keys[k]. Each row is
  // staged as stage_nodes and stage_edges would stage the typed row source reads for it (read from a
  // store of this kind, its stored value goes as it is when both stores lay the type out alike).
  // When a row cannot be read: that read's status (S_NODE_NOT_EXIST (33) / S_EDGE_NOT_EXIST (64)
  // for an absent row or type), with *unread set to its position; *unread is n otherwise.
  virtual STATUS_ENUM stage_nodes_from(storage_interface2& source, uint8_t type_i, const uint32_t* from,
                                       const uint32_t* ids, size_t n, uint8_t* const* slots, size_t* unread);
  virtual STATUS_ENUM stage_edges_from(storage_interface2& source, uint8_t type_i, const edge_id_basic* from,
                                       const edge_id_basic* keys, size_t n, uint8_t* const* slots, size_t* unread);
  // Writes everything staged in one ingestion, then the cached bytes are in place. Nothing is
  // written on S_INVALID_PARAMETER (7) when the store holds a node or an edge, S_NODE_EXIST (79) for
  // an id staged twice, S_EDGE_EXIST (80) for an edge key staged twice, S_NODE_NOT_EXIST (33) for an
  // endpoint that is no staged node, S_CONSTRAINT_VERIFICATION_FAILED (22) for a unique key of two
  // staged rows, or the status of the store. One commit per helper: a second answers 7.
  virtual STATUS_ENUM commit() = 0;
};

}  // namespace vorn::graph::storage
