// storage_interface2: the persistent store of one graph, and storage_manager2, the set of them under
// a data directory.
//
// Contract of every storage_interface2 operation:
//  - thread-safe (reads run concurrently from many workers; writes to distinct entities run in
//    parallel; schema changes are serialised by the caller);
//  - returns a status, S_OK (0) on success, and fills its outputs only on success, so caller presets
//    (id 0x7ffffffe, type id 254) survive a failure;
//  - masks bit 31 off the node ids it receives;
//  - throws only where stated (callbacks' exceptions propagate after uncommitted work is dropped).
// Statuses every operation may answer besides its own: S_GRAPH_DB_CLOSED (92) from a store that has
// been closed, until the manager reopens it; S_DATABASE_INACCESSIBLE (9) from one that failed to
// open; S_DATABASE_DOES_NOT_EXIST (2) from a read of a store not created yet (its first write
// creates it); S_NOT_WRITABLE (28) from a write under a read-only manager; S_STORAGE_ERROR (81) and
// the other statuses of the database for its own failures; S_MAIN_FILES_ARE_DAMAGED (76) for rows
// that do not decode.
// Each store has an identity (generation()) that changes when it is closed or dropped: a holder
// that stamped it can tell that the object now serves a later opening of its name.
//
// storage_manager2: every call is serialised by one mutex (see the class). get_storage and
// get_storage_ref throw vorn_exception(S_INVALID_PARAMETER (7)) for a name that is not one path
// component; get_storage_manager2 throws std::runtime_error for a data directory it cannot use (the
// catalogue's init catches it and answers false).
#pragma once
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bedrock/prop_data.h"
#include "bedrock/storage/cursors.h"
#include "bedrock/records/ids.h"
#include "bedrock/records/schema.h"
#include "bedrock/records/status.h"
#include "bedrock/records/visibility.h"

namespace vorn::graph::storage {

class storage_node_import_helper;
class storage_placed_import_helper;
class storage_edge_import_helper;

using pmap = std::map<std::string, std::string>;
using trow = std::vector<std::string>;
using prow = std::vector<prop_data>;

// One unread key of get_edges.
struct edge_read_failure {
  size_t pos;
  STATUS_ENUM status;
};

// One node of a batched row read: the node id (bit 31 masked off) and the type byte of its record.
struct node_row_key {
  uint32_t id;
  uint8_t type_i;
};

// One unread key of get_nodes.
struct node_read_failure {
  size_t pos;
  STATUS_ENUM status;
};

enum access_mode : int32_t { RW = 0, READ_ONLY = 1, CREATE_ONLY = 2 };

class BEDROCK_API storage_interface2 {
 public:
  virtual ~storage_interface2() = default;

  // ---- write faults ----
  // S_OK (0) while the store takes writes; S_STORAGE_ERROR (81) once it failed a write of its files
  // (a full or failing disk): from then on every write answers 81 without being tried, reads go on,
  // and only closing and opening the store again (the cause mended) ends it. Writes the store
  // acknowledged before the fault are all there after that reopening. A store that keeps no such
  // mark answers 0.
  virtual S write_fault() { return S_OK; }

  // ---- identity ----
  // The identity of the store's current opening. It changes whenever the store is closed or
  // dropped, and so differs for every later opening of the same name: a holder that stamped it
  // when it was built (a graph object) can tell that the store it holds has since been closed or
  // now serves another graph of that name. One relaxed atomic load: cheap enough for every read.
  uint64_t generation() const noexcept { return generation_.load(std::memory_order_relaxed); }

  // ---- types and schemas ----
  // Names in ascending type id.
  virtual S get_all_node_type(std::vector<std::string>& out) = 0;
  virtual S get_all_edge_type(std::vector<std::string>& out) = 0;
  // Schemas carry every stored property (dirty ones too), storage_pos filled, index bits set.
  virtual S get_node_schema(const std::string& type, entity_schema_s& out) = 0;
  virtual S get_edge_schema(const std::string& type, entity_schema_s& out) = 0;
  virtual S get_node_schema_by_id(uint8_t type_i, entity_schema_s& out) = 0;
  virtual S get_edge_schema_by_id(uint8_t type_i, entity_schema_s& out) = 0;
  virtual S get_graph_schema(graph_schema_s& out) = 0;
  // True for an unknown type.
  virtual bool is_node_type_empty(const std::string& type) = 0;
  virtual bool is_edge_type_empty(const std::string& type) = 0;
  virtual S create_node_type(const std::string& type, const std::vector<entity_property_i>& props,
                             const std::vector<index>& indexes) = 0;
  virtual S create_edge_type(const std::string& type, const std::vector<entity_property_i>& props,
                             const std::vector<index>& indexes, bool single_mode) = 0;
  virtual S drop_node_type(const std::string& type, const std::vector<std::vector<uint32_t>>& nodes,
                           const std::vector<std::vector<edge_mem_handle>>& edges) = 0;
  virtual S drop_edge_type(const std::string& type) = 0;
  virtual S create_node_index(const std::string& type, const index& ix) = 0;
  virtual S create_edge_index(const std::string& type, const index& ix) = 0;
  virtual S drop_node_index(const std::string& type, const std::string& name) = 0;
  virtual S drop_edge_index(const std::string& type, const std::string& name) = 0;
  virtual S get_unique_index(const std::string& node_type, const std::vector<std::string>& props,
                             index& out) = 0;
  virtual S add_node_property(const std::string& type, const entity_property_i& prop) = 0;
  virtual S add_edge_property(const std::string& type, const entity_property_i& prop) = 0;
  virtual S remove_node_property(const std::string& type, const std::string& name) = 0;
  virtual S remove_edge_property(const std::string& type, const std::string& name) = 0;
  virtual S finish_node_type_projection(const std::string& type, bool flag) = 0;
  virtual S finish_edge_type_projection(const std::string& type, bool flag) = 0;
  virtual S update_node_type_props(const std::string& type, const std::vector<entity_property_i>& props,
                                   void* reserved = nullptr) = 0;
  virtual S update_edge_type_props(const std::string& type, const std::vector<entity_property_i>& props,
                                   void* reserved1 = nullptr, void* reserved2 = nullptr) = 0;
  virtual S finish_rebuild() = 0;

  // ---- nodes ----
  virtual uint32_t get_node_id_size() = 0;
  virtual S get_free_node_ids(std::vector<uint32_t>& out) = 0;
  virtual S add_node(const std::string& type, const trow& row, uint32_t& id) = 0;
  S add_node_row(const std::string& type, const trow& row, uint32_t& id) { return add_node(type, row, id); }
  // Explicit id (a typed row with one value per stored property; null values store the default):
  // S_NODE_EXIST (79) when taken, S_CONSTRAINT_VERIFICATION_FAILED (22) for a unique key another
  // node holds, S_INVALID_PARAMETER (7) / S_INVALID_TYPE (13) for a row that does not fit the type.
  // The node-id count grows to cover id. slot (may be null) receives the cached bytes.
  virtual S add_node(int flags, uint32_t id, uint8_t type_i, const prow& row, uint8_t* slot) = 0;
  // Many nodes of one type at explicit ids in one write, all or nothing, with the answers of the
  // single form (an id or a unique key repeated within the call counts as taken). slots may be
  // null, or hold null entries. The default writes node by node and is not all or nothing.
  virtual S add_nodes_at(uint8_t type_i, const std::vector<uint32_t>& ids, const std::vector<prow>& rows,
                         uint8_t* const* slots);
  virtual S fill_node_slot(uint32_t id, const std::string& type, const trow& row, uint8_t* slot) = 0;
  S write_node_slot(uint32_t id, const std::string& type, const trow& row, uint8_t* slot) {
    return fill_node_slot(id, type, row, slot);
  }
  // One write batch. Row k matching a unique key updates that node, otherwise it is added; a
  // refused row gets id 0x7ffffffe and its status in row_status. Row k's slot: recs + k*width + 1.
  virtual S add_or_update_node_batch(const std::string& type, uint8_t* recs, uint32_t width,
                                     const std::vector<trow>& rows, std::vector<uint32_t>& ids,
                                     std::vector<S>& row_status) = 0;
  virtual S update_node(uint32_t* id, const std::string& type, pmap props, uint8_t* slot) = 0;
  // One property of n distinct nodes of one type in one write, all or nothing: node ids[k]
  // takes the value text(k) (called from many threads), with the answers of update_node, and the
  // write is durable when the call returns. slots (may be null, or hold null entries) receive the
  // nodes' cached bytes after the write. The default writes node by node and is not all or nothing.
  virtual S update_nodes(const std::string& type, const std::string& prop, const uint32_t* ids, size_t n,
                         const std::function<std::string(size_t)>& text, uint8_t* const* slots);
  virtual S remove_node(uint32_t* id, const std::string& type, uint8_t* slot) = 0;
  virtual S get_node_id_by_index(const std::string& type, const pmap& key, uint32_t& id) = 0;
  // Many node keys in one read: status[k] is what get_node_id_by_index(keys[k]->type, keys[k]->props,
  // id) answers and ids[k] the id it finds (0x7ffffffe when status[k] is not 0); both are resized to
  // keys.size(). The default looks the keys up one by one; a store that can batch its reads
  // overrides it.
  virtual void get_node_ids_by_index(const std::vector<const node_entity*>& keys, std::vector<uint32_t>& ids,
                                     std::vector<S>& status);
  virtual S get_node_by_unique_key(const std::string& type, const pmap& key, uint32_t& id, trow& vals) = 0;
  virtual S get_node_id_by_unique_value(const std::string& type, const std::string& prop,
                                        const std::string& value, uint32_t& id) = 0;
  virtual S get_node_id_by_unique_index(const std::string& type, const index& ix, const trow& values,
                                        uint32_t& id) = 0;
  // Full rows indexed by storage_pos, defaults filled; S_NODE_NOT_EXIST (33) when absent or of
  // another type.
  virtual S get_node_values(uint8_t type_i, uint32_t id, trow& out) = 0;
  virtual S get_node(uint8_t type_i, uint32_t id, prow& out) = 0;
  S read_node_row(uint8_t type_i, uint32_t id, prow& out) { return get_node(type_i, id, out); }
  // Typed rows of many nodes in one read (the bulk column reads call it once per chunk of ids).
  // rows is resized to keys.size(); row k holds what get_node(keys[k].type_i, keys[k].id) would
  // give. Returns one entry per key that was not read, in ascending pos; its row is unspecified.
  // The default reads node by node; a store that can batch its reads overrides it.
  virtual std::vector<node_read_failure> get_nodes(const std::vector<node_row_key>& keys, std::vector<prow>& rows);
  virtual S get_node_index_iterator(std::unique_ptr<index_iterator<true>>& out, const std::string& type,
                                    const std::string& prop, const std::string* low, bool low_incl,
                                    const std::string* high, bool high_incl) = 0;
  virtual S get_node_iterator_by_cached(std::unique_ptr<index_iterator<true>>& out,
                                        const std::string& type, const std::string& prop,
                                        uint64_t code) = 0;
  virtual S get_node_prop_str_to_i(const std::string& type, const std::string& prop,
                                   const std::string& value, long long& out) = 0;
  virtual S get_node_prop_str_to_i(uint8_t type_i, const uint16_t& pos, const std::string& value,
                                   long long& out) = 0;

  // ---- edges (key = type id + edge_id_basic) ----
  // rel_id 0xFFFF: storage takes the lowest free rel id of (type, start, end); any other rel_id asks
  // for exactly that one (80 when taken). On 0 ref names the stored edge; on 22 the stored edge
  // that clashed.
  virtual S add_edge(const std::string& type, const trow& row, edge_id_basic& ref) = 0;
  // Explicit start, end and rel id (rel id 0xFFFF is refused with 7): S_EDGE_EXIST (80) when
  // taken, S_NODE_NOT_EXIST (33) for an endpoint the store does not hold, 22 / 7 / 13 as add_node.
  virtual S add_edge(int flags, uint32_t start, uint32_t end, uint16_t rel, uint8_t type_i,
                     const prow& row, uint8_t* slot) = 0;
  // Many edges of one type under explicit keys in one write, all or nothing (a key repeated
  // within the call counts as taken). The default writes edge by edge and is not all or nothing.
  virtual S add_edges_at(uint8_t type_i, const std::vector<edge_id_basic>& keys, const std::vector<prow>& rows,
                         uint8_t* const* slots);
  virtual S fill_edge_slot(const edge_id_basic& key, const std::string& type, const trow& row,
                           uint8_t* slot) = 0;
  // One write batch. Accepted entry k gets its rel id and its slot at recs + k*width + 7; refused
  // entries are listed by position.
  virtual S add_or_update_edge_batch(const std::string& type, uint8_t* recs, uint32_t width,
                                     const std::vector<trow>& rows, std::vector<edge_id_basic>& refs,
                                     std::vector<std::pair<uint64_t, vorn_exception>>& refused) = 0;
  // What a caller that holds its own copy of the graph, known to agree with the store, can tell an
  // edge batch about the nodes and edges it touches, so that the batch need not search the store
  // for them. Both are called only from the thread of the batch call, while it runs.
  struct edge_batch_view {
    // Whether node id (bit 31 clear) exists.
    std::function<bool(uint32_t id)> node_exists;
    // Appends to taken every rel id held by an edge of the batch's type from start to end.
    std::function<void(uint32_t start, uint32_t end, std::vector<uint16_t>& taken)> rels_taken;
  };
  // The batch above, asking view instead of the store whether an end node exists and which rel ids
  // a pair holds. Every entry gets the rel id, status and refusal it would get without the view as
  // long as the view agrees with the store; a store that cannot use it ignores it.
  virtual S add_or_update_edge_batch(const std::string& type, uint8_t* recs, uint32_t width,
                                     const std::vector<trow>& rows, std::vector<edge_id_basic>& refs,
                                     std::vector<std::pair<uint64_t, vorn_exception>>& refused,
                                     const edge_batch_view& view) {
    (void)view;
    return add_or_update_edge_batch(type, recs, width, rows, refs, refused);
  }
  // Leaves the edge's complete cached bytes at out_slot.
  virtual S update_edge(edge_id_basic* key, const std::string& type, pmap props, uint8_t* out_slot) = 0;
  // update_nodes for distinct edges of one type; slots receive the edges' out-record bytes.
  virtual S update_edges(const std::string& type, const std::string& prop, const edge_id_basic* keys, size_t n,
                         const std::function<std::string(size_t)>& text, uint8_t* const* out_slots);
  // 0, or 64 when the edge is absent.
  virtual S remove_edge(edge_id_basic* key, const std::string& type, uint8_t* slot) = 0;
  virtual S get_edge_id_by_index(const std::string& type, const pmap& key, edge_id_basic& out) = 0;
  virtual S get_edge_id_by_unique_prop(const std::string& type, const std::string& prop,
                                       const std::string& value, edge_id_basic& out) = 0;
  virtual S get_edge_by_unique_key(const std::string& type, const pmap& key, edge_id_basic& out,
                                   trow& vals) = 0;
  virtual S get_edge_values(uint8_t type_i, const edge_id_basic& key, trow& out) = 0;
  virtual S get_edge(uint8_t type_i, const edge_id_basic& key, prow& out) = 0;
  // The same read keyed by an edge_id (its type field is not read: type_i names the type).
  virtual S get_edge(uint8_t type_i, const edge_id& key, prow& out) = 0;
  // Rows in key order; one failure per unread key.
  virtual std::vector<edge_read_failure> get_edges(uint8_t type_i, const std::vector<edge_id_basic>& keys,
                                                   std::vector<prow>& rows, bool flag = false) = 0;
  virtual S get_edge_index_iterator(std::unique_ptr<index_iterator<false>>& out, const std::string& type,
                                    const std::string& prop, const std::string* low, bool low_incl,
                                    const std::string* high, bool high_incl) = 0;
  virtual S get_edge_prop_str_to_i(const std::string& type, const std::string& prop,
                                   const std::string& value, long long& out) = 0;
  virtual S get_edge_prop_str_to_i(uint8_t type_i, const uint16_t& pos, const std::string& value,
                                   long long& out) = 0;

  // ---- records, images, checkpoints ----
  virtual S put_record(const std::string& key, size_t n, const void* data) = 0;
  // Copies min(stored, cap) bytes; *len gets the stored length. 3 when missing.
  virtual S get_record(const std::string& key, size_t cap, void* buf, size_t* len = nullptr) = 0;
  // Version of the last complete image; S_NOT_FOUND (3) when there is none.
  virtual S get_log_version(uint64_t& version) = 0;
  // The store's write sequence: the number of the last write that changed rows, node ids, slots,
  // the schema or the slot widths (0 before the first). Every such write batch or bulk ingestion
  // carries its number in itself, so the number is durable exactly when the write is. A memory image
  // records the number it holds (image_header::write_seq); a store whose number is beyond it has
  // writes the image lacks. 4 for a store that keeps no sequence.
  virtual S get_write_sequence(uint64_t& seq) {
    (void)seq;  // a store without a sequence leaves it as the caller set it
    return S_UNSUPPORTED;
  }
  virtual S write_memory_image(const std::function<void(snapshot_writer&)>& cb, uint64_t version,
                               int flag) = 0;
  virtual S open_memory_image_reader(std::unique_ptr<snapshot_reader>& out, uint64_t version) = 0;
  virtual S find_memory_image(uint64_t version, std::string& path) = 0;
  virtual S create_checkpoint(std::filesystem::path& out, const std::string& txid) = 0;
  virtual S find_checkpoint(std::filesystem::path& out, const std::string& txid) = 0;
  virtual S remove_checkpoint(const std::string& txid) = 0;
  // A consistent copy of the store's files and of its current memory image (under snapshot/) in
  // dest, which must be absent or an empty directory (else S_INVALID_PARAMETER (7)). The copy leaves
  // this process: it shares no file with the store, so nothing done to one reaches the other.
  virtual S export_files(const std::filesystem::path& dest) = 0;

  // ---- bulk helpers, slot rewrites, row iterators ----
  // Null on failure.
  virtual std::unique_ptr<storage_node_import_helper> create_node_appender(const std::string& type,
                                                                           int flags) = 0;
  virtual std::unique_ptr<storage_edge_import_helper> create_edge_appender(const std::string& type,
                                                                           int flags) = 0;
  virtual std::unique_ptr<storage_edge_import_helper> create_edge_batch_appender(const std::string& type,
                                                                                 int flags) = 0;
  // Rows at identities the caller chose, through the bulk road (import_helpers.h); null when the
  // store cannot be written or has no bulk road (the default).
  virtual std::unique_ptr<storage_placed_import_helper> create_placed_appender();
  virtual S update_node_slots(const std::string& type, const std::vector<entity_property_i>& props,
                              const std::function<uint8_t*(uint32_t)>& acc) = 0;
  // n accessors (2: out, in); a null address skips that entity.
  virtual S update_edge_slots(const std::string& type, const std::vector<entity_property_i>& props, int n,
                              const std::function<uint8_t*(const edge_id_basic&)>* accs) = 0;
  virtual S get_node_iterator(const entity_schema_s& schema, std::unique_ptr<node_row_iterator>& out) = 0;
  virtual S get_edge_iterator(const entity_schema_s& schema, std::unique_ptr<edge_row_iterator>& out) = 0;
  virtual S get_string_slot_iterator(const entity_schema_s& schema, uint16_t pos,
                                     std::unique_ptr<slot_code_iterator>& out) = 0;

 protected:
  // Ends the current identity; a store calls it when it is closed or dropped.
  void next_generation() noexcept { generation_.fetch_add(1, std::memory_order_relaxed); }

 private:
  std::atomic<uint64_t> generation_{0};
};

// Storage objects of the graphs under one data directory. One object per name for the manager's
// life, so references handed out never dangle while the manager lives; the objects are shared, so a
// holder of get_storage_ref keeps its object after the manager is destroyed (it then answers
// S_GRAPH_DB_CLOSED (92)). All calls are serialised by one mutex, except open_newest_memory_image,
// which touches image files only (neither a store nor the manager's state) and may run beside any
// other call, and the read-only check install_dir makes of its directory before it takes the mutex.
class BEDROCK_API storage_manager2 {
 public:
  virtual ~storage_manager2() = default;
  // Sorted names of the stores under the data directory.
  virtual S list(std::vector<std::string>& out, bool refresh) = 0;
  // The storage of a name (created on first write). Throws vorn_exception(S_INVALID_PARAMETER (7))
  // for a bad name.
  virtual storage_interface2& get_storage(const std::string& name) = 0;
  // The same object, shared. Throws vorn_exception(S_INVALID_PARAMETER (7)) for a bad name.
  virtual std::shared_ptr<storage_interface2> get_storage_ref(const std::string& name) = 0;
  // Stages the creation of an absent store: its first write creates the database in a directory of
  // its own inside the data directory, which no listing shows, and finish_create publishes it under
  // its name with one rename, after everything written is durable. So a process that dies while a
  // graph is created leaves either no store of that name or the whole store; an unpublished one is
  // removed when its store is closed or dropped, or when the data directory is next opened.
  // S_ALREADY_EXIST (5) when a store of that name exists or is open, S_NOT_WRITABLE (28) read-only,
  // S_INVALID_PARAMETER (7) for a bad name. A manager that cannot stage answers S_OK and creates in
  // place.
  virtual S stage_create(const std::string& name);
  // Stages a store that will replace the store of name whole, or be created under it when none is
  // stored. The store there is closed and stays as it is on disk, unopened; from now on the name
  // reaches the staged store instead (absent until its first write; create_from_dir and
  // install_dir place their copies there; a listing shows the name only once the staged store
  // holds a database; close and drop throw away what was staged and leave the replacement open).
  // end_replacement then installs the staged store in place of the old one, as install_dir does,
  // or throws it away, after which the name reaches the old store again. A process that dies
  // before the install leaves the old store as it was; the staged one is removed when the data
  // directory is next opened. S_IN_USE (67) when the store of name is open (close it first) or
  // already staged for a replacement, S_NOT_WRITABLE (28) read-only, S_INVALID_PARAMETER (7) for
  // a bad name, S_UNSUPPORTED (4) for a manager that cannot stage.
  virtual S stage_replacement(const std::string& name);
  // Ends the replacement stage_replacement began. With install, the staged store (complete, made
  // durable by finish_create) is closed, put in place of the store of name (one exchange; the old
  // store is then deleted) and opened there: its storage object, and what holds it, stays the
  // same. Without install, or when the install fails, the staged store is removed and the old one
  // is untouched. S_NOT_FOUND (3) when no replacement is staged, S_DATABASE_DOES_NOT_EXIST (2)
  // when install finds nothing staged to install (the replacement is thrown away), S_IN_USE (67)
  // when a cursor still holds the staged database (the replacement stays staged),
  // S_STORAGE_ERROR (81) when the install fails (nothing changed, the replacement is thrown away).
  virtual S end_replacement(const std::string& name, bool install);
  // Makes a created store durable and marks it created; a staged one is then closed, renamed into
  // place and opened there (its storage object, and what holds it, stays the same). A store staged
  // as a replacement stays staged: end_replacement puts it in place. S_IN_USE (67)
  // when a cursor or an import helper still holds the staged database, S_STORAGE_ERROR (81) when
  // it cannot be moved into place (it is removed then).
  virtual S finish_create(const std::string& name) = 0;
  virtual S close(const std::string& name) = 0;
  virtual S drop(const std::string& name) = 0;
  virtual S storage_dir(const std::string& name, std::string& out) = 0;
  // A new store of that name holding a copy of the store in dir (a checkpoint or an export):
  // S_ALREADY_EXIST (5) when the name is taken, S_INVALID_PARAMETER (7) when dir holds no store
  // (the copy does not open as one: check_store_dir, store_files.h). The copy appears whole or not
  // at all. Files from outside the data directory are copied byte for byte, so the new store shares
  // none with them; those of a directory inside it (a store's checkpoint) are linked where the file
  // system allows, as nothing writes them in place.
  virtual S create_from_dir(const std::string& name, const std::string& dir) = 0;
  virtual S data_dir(std::string& out) = 0;
  // Installs dir, a complete store directory on the data directory's file system (a received
  // copy), as the store of name, replacing a store already there whole: the store is closed, the
  // two directories are exchanged atomically (or, where the file system cannot exchange, swapped by
  // two renames under an intent record that the next opening of the data directory completes or
  // takes back), and the old store is deleted. At no moment does the name hold a mix of the two.
  // dir is gone afterwards. S_INVALID_PARAMETER (7) for a bad name or a dir that holds no store (its
  // store does not open: check_store_dir, store_files.h; checked before the store of name is closed,
  // so nothing changed), S_NOT_WRITABLE (28) read-only, S_STORAGE_ERROR (81) when a rename fails
  // (nothing changed).
  virtual S install_dir(const std::string& name, const std::string& dir);
  // The newest memory image in the store directory of a name, opened without opening the store, so
  // that reading it can overlap the store's opening: S_NOT_FOUND (3) when there is none,
  // S_INVALID_PARAMETER (7) for a bad name, else as storage_interface2::open_memory_image_reader.
  // Which image is current is the store's to say (get_log_version); compare header().version with it
  // before using what was read.
  virtual S open_newest_memory_image(const std::string& name, std::unique_ptr<snapshot_reader>& out) = 0;
  // The id of another process that holds the store of name (the reason its opening, and every
  // change of it by name, answers S_DATABASE_INACCESSIBLE (9) here); 0 when none does or it
  // cannot be told. Never throws.
  virtual long holder(const std::string& name);
  // Why the last opening of the store of name failed, in the database's own words (a file of the
  // store missing, damaged contents, ...), when it failed for a reason of its own rather than a
  // holder; empty otherwise. Never throws.
  virtual std::string open_failure(const std::string& name);
};

// The manager of a data directory: the live one for that directory, or a new one (the directory is
// created in the writable modes); null data_dir means the last one returned. Deleting the manager
// closes its stores; a later call opens a new manager. Throws std::runtime_error when the
// directory cannot be used (missing in read-only mode, not a directory, not writable).
//
// Slot widths: a store reads its node and edge slot widths from its record "memdb.graph.config"
// (little-endian u16 at bytes 4 and 6; 0xFFFF or no record means 8) and rereads them whenever
// that record is put. Batch calls take the record width from their width argument instead.
BEDROCK_API storage_manager2* get_storage_manager2(const std::string* data_dir, access_mode mode);
// Whether a file can be created in the directory of path.
BEDROCK_API bool path_can_write(const std::string& path);

}  // namespace vorn::graph::storage
