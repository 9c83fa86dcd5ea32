// engine: one open RocksDB database holding one graph (private to libbedrock).
//
// Column families and keys (ids big-endian so that per-type and per-(type, start) scans are range
// scans; names only inside length-prefixed value fields):
//   meta      "format", "counters" (u64 LE next node id, u64 LE write sequence; lane-wise max
//             merge), "next_node_id" (u64 LE, max merge; written by earlier versions, read still),
//             "log_version", "created", "~ingest:id:" + BE64 next node id and "~ingest:seq:" +
//             BE64 write sequence (empty values; what bulk ingestions committed, see below),
//             "drop:<kind><type>", "ibuild:<kind><type><uid>"
//   kv        record key, raw -> bytes
//   schema    <kind><type id> -> type; "uid" -> uid counters
//   node_ids  BE32 id -> type id
//   nodes     type + BE32 id -> row blob
//   edges     type + BE32 start + BE32 end + BE16 rel -> row blob
//   idx       kind + type + BE16 index uid + components [+ entity id when not unique]
//             -> entity id (unique) or empty
//   dict      'v' + BE32 uid + text -> BE64 code; 'c' + BE32 uid + BE64 code -> text
//   staging   reserved for the bulk import helpers
//
// Write sequence: every batch or ingestion that changes what a graph's tables are built from (rows,
// node ids, slots, the schema, the slot widths) carries the next number of the store's write
// sequence, merged into "counters" by the same batch or ingestion (with the next node id of a node
// add, so that a write adds one meta entry, not two), so the stored number is that of
// the last such change that reached the store. A memory image records the number it holds; a store
// whose number is beyond an image's has writes that the image lacks.
//
// A bulk ingestion carries its number (and a node import its next node id) as keys of their own,
// "~ingest:seq:<n>" and "~ingest:id:<n>", not as merges into the keys batches write: a file whose keys
// the memtable also holds would make every ingestion flush the memtable first. The store's values
// are the largest of the merged key and the last key of its prefix.
//
// Thread-safety: every member function may be called from many threads at once, except
// shutdown(), which the owner calls once no other call is running. Reads take no lock (they read
// the current schema snapshot and RocksDB). Writes to distinct entities run in parallel: each
// takes, in ascending order, the striped mutexes of the entity and of every unique key it touches,
// then reads, checks and writes one WriteBatch. Single writes hold the write gate shared; batch
// writes and schema changes hold it exclusively (schema changes also hold ddl_mu_), so no data
// write runs during a batch or a schema change.
#pragma once
#include <rocksdb/db.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "bedrock/src/storage/codec.h"
#include "bedrock/src/storage/schema_model.h"
#include "bedrock/storage/storage_interface2.h"
#include "bedrock/records/visibility.h"

namespace vorn::graph::storage::detail {

class hold;

enum cf_id : int {
  CF_DEFAULT = 0, CF_META, CF_KV, CF_SCHEMA, CF_NODE_IDS, CF_NODES, CF_EDGES, CF_IDX, CF_DICT, CF_STAGING,
  CF_COUNT
};

// Striped mutexes over hashed keys.
class stripe_locks {
 public:
  static constexpr uint32_t COUNT = 4096;
  static uint32_t of(std::string_view key);

  class guard {
   public:
    guard() = default;
    guard(guard&& o) noexcept : owner_(o.owner_), held_(std::move(o.held_)) { o.owner_ = nullptr; }
    guard& operator=(guard&& o) noexcept;
    ~guard() { release(); }
    void release();
    bool holds(uint32_t stripe) const;

   private:
    friend class stripe_locks;
    stripe_locks* owner_ = nullptr;
    std::vector<uint32_t> held_;  // ascending
  };

  stripe_locks();
  // Locks the given stripes (any order, duplicates allowed) in ascending order.
  guard lock(std::vector<uint32_t> stripes);

 private:
  struct alignas(64) padded {
    std::mutex m;
  };
  std::unique_ptr<padded[]> mu_;
};

// One typed row as the codec works on it: a value per storage position and whether the row holds
// it (an absent value reads as the property's default). Only present values are read: reset()
// marks every position absent but keeps the value objects (and their text buffers), so a row_vals
// reused from row to row converts and decodes without allocating.
struct row_vals {
  std::vector<prop_data> v;
  std::vector<uint8_t> present;
  void reset(size_t n) {
    v.resize(n);
    present.assign(n, 0);
  }
};

// The row codec's road for types whose live properties are all numbers (bool, the integer types,
// timestamp, float32, float64): a row's cells are read with the value-text helpers set_value uses
// and written straight to the bytes encode_row and write_slot write for them, without the typed
// values between. It only takes rows: a cell it does not read as a value (bad text, out of range)
// makes read() answer false, and the row goes the general road, which refuses it with its own
// message. Read-only once planned: one plan serves many threads.
class BEDROCK_API number_rows {
 public:
  // Plans the road for the type and a slot width; false (and no road) when a live property is no
  // number or the type has 128 properties or more (a row's value count is then no single byte).
  bool plan(const type_info& t, uint32_t slot_width);
  bool usable() const { return usable_; }
  // The room read() needs for a blob, and the values it hands write_slot() (one per property).
  size_t blob_room() const { return blob_room_; }
  size_t props() const { return props_.size(); }
  // Reads the first n cells (the rest are absent) into the row blob at `blob` (blob_room() bytes;
  // `len` takes its length) and each property's slot value (its default when absent) into
  // `values`. False when a cell is no value of its property's type.
  bool read(const std::string_view* cells, size_t n, char* blob, size_t& len, uint64_t* values) const;
  // The slot bytes of a row read(): what write_slot writes for the same row.
  void write_slot(const uint64_t* values, uint8_t* slot) const;

 private:
  struct prop {
    int32_t type = 0;       // 0: a property being removed (its cell is not read)
    uint8_t width = 0;      // of its value
    uint8_t head_len = 0;   // of its uid varint and type byte
    char head[8] = {};      // the uid varint and the type byte
    int32_t slot_pos = -1;  // in the slot; -1 when it has no place there
    uint64_t def = 0;       // the default's bytes, for a row without the value
  };
  std::vector<prop> props_;
  size_t blob_room_ = 0;
  uint32_t slot_width_ = 0;
  bool usable_ = false;
};

// One index entry of an entity: the full key and its value.
struct idx_entry {
  const index_info* ix = nullptr;
  std::string key;
  std::string value;
  friend bool operator==(const idx_entry& a, const idx_entry& b) { return a.key == b.key && a.value == b.value; }
};

// What the writes shared by nodes and edges need to know of one kind of entity (entity_writes.h).
template <entity_kind K>
struct entity_traits;

// A reader's hold on the current schema snapshot. While the snapshot it names is still the current
// one, it borrows the calling thread's cached reference, so the hot paths touch no counter shared
// between threads; otherwise it holds its own reference. It belongs to the thread that made it and
// is neither copied nor moved; raw pointers taken from it (type_info*) are valid while it lives.
class schema_ref {
 public:
  explicit schema_ref(std::shared_ptr<const schema_snapshot> own) : own_(std::move(own)), p_(own_.get()) {}
  schema_ref(const schema_snapshot* borrowed, int* pins) : p_(borrowed), pins_(pins) { ++*pins_; }
  ~schema_ref() {
    if (pins_) --*pins_;
  }
  schema_ref(const schema_ref&) = delete;
  schema_ref& operator=(const schema_ref&) = delete;
  const schema_snapshot* operator->() const { return p_; }
  const schema_snapshot& operator*() const { return *p_; }

 private:
  std::shared_ptr<const schema_snapshot> own_;
  const schema_snapshot* p_;
  int* pins_ = nullptr;
};

class engine : public std::enable_shared_from_this<engine> {
 public:
  // Opens (create: creating if missing) the database in dir. 9 when it cannot be opened, 76 when
  // its contents are not a store of this format; why, when given, then receives the database's own
  // reason. held is kept by the engine for its whole life (the hold of its name, see hold.h).
  static S open(const std::filesystem::path& dir, bool create, bool read_only, std::shared_ptr<engine>& out,
                std::string* why = nullptr, std::shared_ptr<hold> held = nullptr);
  ~engine();
  engine(const engine&) = delete;
  engine& operator=(const engine&) = delete;

  // Flushes the memtables (a close of the storage); the engine stays usable by the cursors that
  // still hold it and by a reopen that adopts it. In a forked child (hold.h) neither this nor the
  // destructor touches the database: it is the parent's.
  void shutdown();
  void reopened() { shut_ = false; }
  bool read_only() const { return read_only_; }

  // ---- write faults ----
  // The status of the first write the store failed for its files (an I/O error or damage reported
  // by the database, or a failed write of a memory image, of a bulk import's table files or of a
  // checkpoint), S_OK (0) while it has failed none. From that write on the store issues no more
  // writes: every write answers S_STORAGE_ERROR (81) at once, without calling the database (a
  // database whose write failed must not be written, flushed or synced again: its writer objects
  // abort the process on the next use), and closing the store flushes nothing. Reads go on. The
  // mark ends with the engine: the store, closed and opened again once the cause is mended (space
  // freed), takes writes again and holds every write acknowledged before the fault.
  S write_fault() const { return static_cast<S>(fault_.load(std::memory_order_acquire)); }
  // Records a failed write of the store's files (the first one is logged at level 2); returns
  // S_STORAGE_ERROR.
  S note_fault(const std::string& what);
  // The status of a database write: S_OK, or as rocks_status; an I/O error or damage is recorded
  // as a write fault (with what).
  S write_status(const rocksdb::Status& st, const std::string& what);
  const std::filesystem::path& dir() const { return dir_; }

  S finish_create();

  // ---- schema ----
  S get_all_types(entity_kind k, std::vector<std::string>& out);
  S get_schema(entity_kind k, const std::string& type, entity_schema_s& out);
  S get_schema_by_id(entity_kind k, uint8_t id, entity_schema_s& out);
  bool is_type_empty(entity_kind k, const std::string& type);
  S create_type(entity_kind k, const std::string& type, const std::vector<entity_property_i>& props,
                const std::vector<index>& indexes, bool single_mode);
  S drop_node_type(const std::string& type, const std::vector<std::vector<uint32_t>>& nodes,
                   const std::vector<std::vector<edge_mem_handle>>& edges);
  S drop_edge_type(const std::string& type);
  S create_index(entity_kind k, const std::string& type, const index& ix);
  S drop_index(entity_kind k, const std::string& type, const std::string& name);
  S get_unique_index(const std::string& node_type, const std::vector<std::string>& props, index& out);
  S add_property(entity_kind k, const std::string& type, const entity_property_i& prop);
  S remove_property(entity_kind k, const std::string& type, const std::string& name);
  S finish_projection(entity_kind k, const std::string& type);

  // ---- nodes ----
  uint32_t node_id_size() const { return static_cast<uint32_t>(next_node_id_.load()); }
  S get_free_node_ids(std::vector<uint32_t>& out);
  S add_node(const std::string& type, const trow& row, uint32_t& id);
  S fill_slot(entity_kind k, const std::string& type, const trow& row, uint8_t* slot);
  S add_or_update_node_batch(const std::string& type, uint8_t* recs, uint32_t width, const std::vector<trow>& rows,
                             std::vector<uint32_t>& ids, std::vector<S>& row_status);
  S update_node(uint32_t id, const std::string& type, const pmap& props, uint8_t* slot);
  S remove_node(uint32_t id, const std::string& type);
  S node_id_by_key(const std::string& type, const pmap& key, uint32_t& id, trow* vals);
  // node_id_by_key of many keys, with one MultiGet for all of them.
  void node_ids_by_keys(const std::vector<const node_entity*>& keys, std::vector<uint32_t>& ids,
                        std::vector<S>& status);
  S node_id_by_unique_value(const std::string& type, const std::string& prop, const std::string& value,
                            uint32_t& id);
  S node_id_by_unique_index(const std::string& type, const index& ix, const trow& values, uint32_t& id);
  S get_node_values(uint8_t type_i, uint32_t id, trow& out);
  S get_node(uint8_t type_i, uint32_t id, prow& out);
  // Nodes of one type at ids the caller chooses, in one write batch (engine_placed.cpp): rows are
  // typed and complete (one value per stored property, of its type; a null value stores the
  // default). S_NODE_EXIST (79) when an id is live in the store or repeated in the batch,
  // S_CONSTRAINT_VERIFICATION_FAILED (22) for a unique key held by a stored node or an earlier
  // row, S_INVALID_PARAMETER (7) for an id above MAX_NODE_ID or a row of the wrong length,
  // S_INVALID_TYPE (13) for a value of another type; nothing is written then. slots[k] (may be
  // null) receives row k's cached bytes.
  S add_nodes_at(uint8_t type_i, const uint32_t* ids, const prow* rows, size_t n, uint8_t* const* slots);
  // Rows of many nodes in one MultiGet (engine_node_rows.cpp).
  std::vector<node_read_failure> get_nodes(const std::vector<node_row_key>& keys, std::vector<prow>& rows);
  // The same reads handing each row's stored value, undecoded, to take_value(pos, value) (the value
  // lives for that call only); a status other than S_OK from it counts as that row's failure.
  // fill_cache false leaves the block cache as it was (see read_values).
  std::vector<node_read_failure> read_node_values(const std::vector<node_row_key>& keys,
                                                  const std::function<S(size_t, std::string_view)>& take_value,
                                                  bool fill_cache = true);

  // ---- edges ----
  S add_edge(const std::string& type, const trow& row, edge_id_basic& ref);
  S add_or_update_edge_batch(const std::string& type, uint8_t* recs, uint32_t width, const std::vector<trow>& rows,
                             std::vector<edge_id_basic>& refs,
                             std::vector<std::pair<uint64_t, vorn_exception>>& refused,
                             const storage_interface2::edge_batch_view* view);
  // Edges of one type under identities the caller chooses, in one write batch (engine_placed.cpp):
  // S_EDGE_EXIST (80) when a key is stored or repeated in the batch, S_NODE_NOT_EXIST (33) for an
  // endpoint the store does not hold, 22 / 7 / 13 as add_nodes_at; nothing is written then.
  S add_edges_at(uint8_t type_i, const edge_id_basic* keys, const prow* rows, size_t n, uint8_t* const* slots);
  // The row of edge (type_i, key's start, end and rel id); key.type is not read.
  S get_edge(uint8_t type_i, const edge_id& key, prow& out);
  S update_edge(const edge_id_basic& key, const std::string& type, const pmap& props, uint8_t* out_slot);
  // One property of many entities of one type in one atomic, synced write (engine_writes.cpp):
  // entity k takes text(k), called from many threads. All or nothing: the answers of update_node /
  // update_edge, or S_INVALID_PARAMETER (7) for an entity listed twice, and nothing is written on
  // any of them. slots[k] (slots may be null) receives entity k's cached bytes after the write.
  S update_nodes(const std::string& type, const std::string& prop, const uint32_t* ids, size_t n,
                 const std::function<std::string(size_t)>& text, uint8_t* const* slots);
  S update_edges(const std::string& type, const std::string& prop, const edge_id_basic* keys, size_t n,
                 const std::function<std::string(size_t)>& text, uint8_t* const* slots);
  S remove_edge(const edge_id_basic& key, const std::string& type);
  S edge_id_by_key(const std::string& type, const pmap& key, edge_id_basic& out, trow* vals);
  S edge_id_by_unique_prop(const std::string& type, const std::string& prop, const std::string& value,
                           edge_id_basic& out);
  S get_edge_values(uint8_t type_i, const edge_id_basic& key, trow& out);
  S get_edge(uint8_t type_i, const edge_id_basic& key, prow& out);
  std::vector<edge_read_failure> get_edges(uint8_t type_i, const std::vector<edge_id_basic>& keys,
                                           std::vector<prow>& rows);
  // get_edges handing each row's stored value to take_value, as read_node_values does.
  std::vector<edge_read_failure> read_edge_values(uint8_t type_i, const std::vector<edge_id_basic>& keys,
                                                  const std::function<S(size_t, std::string_view)>& take_value,
                                                  bool fill_cache = true);

  // ---- shared by both kinds ----
  S prop_str_to_i(entity_kind k, const std::string& type, const std::string& prop, const std::string& value,
                  long long& out);
  S prop_str_to_i(entity_kind k, uint8_t type_i, uint16_t pos, const std::string& value, long long& out);
  template <bool IsNode>
  S index_iterator_open(std::unique_ptr<index_iterator<IsNode>>& out, const std::string& type,
                        const std::string& prop, const std::string* low, bool low_incl, const std::string* high,
                        bool high_incl);
  S node_iterator_by_cached(std::unique_ptr<index_iterator<true>>& out, const std::string& type,
                            const std::string& prop, uint64_t code);

  // ---- records and images ----
  // Putting the graph settings record with other slot widths counts as a data write (it changes how
  // every record is laid out); other records do not.
  S put_record(const std::string& key, size_t n, const void* data);
  S get_record(const std::string& key, size_t cap, void* buf, size_t* len);
  S get_log_version(uint64_t& v);
  // The number of the last data write that reached the store (0 for a store without any).
  uint64_t write_sequence() const { return write_seq_.load(); }
  // Writes the image with the store's write sequence in its header; no data write runs meanwhile.
  S write_memory_image(const std::function<void(snapshot_writer&)>& cb, uint64_t version, int flag);
  S open_memory_image_reader(std::unique_ptr<snapshot_reader>& out, uint64_t version);
  S find_memory_image(uint64_t version, std::string& path);

  // ---- slot rewrites, rebuild support and row iterators (engine_slots.cpp, row_iterators.cpp) ----
  // Every node and edge type, ascending type id (dirty properties included).
  S get_graph_schema(graph_schema_s& out);
  // Sets slot_pos and cache_level of the named properties (7 for an unknown name, 13 for a
  // property given with another type, 7 for a layout that overlaps or leaves the slot).
  S update_type_props(entity_kind k, const std::string& type, const std::vector<entity_property_i>& props);
  // Re-encodes the whole slot of every node (every edge) of the type under the given layout through
  // the accessors, then stores the layout. An accessor's exception propagates and leaves the stored
  // layout unchanged.
  S update_node_slots(const std::string& type, const std::vector<entity_property_i>& props,
                      const std::function<uint8_t*(uint32_t)>& acc);
  S update_edge_slots(const std::string& type, const std::vector<entity_property_i>& props, int n,
                      const std::function<uint8_t*(const edge_id_basic&)>* accs);
  S finish_rebuild();
  S open_node_rows(const entity_schema_s& schema, std::unique_ptr<node_row_iterator>& out);
  S open_edge_rows(const entity_schema_s& schema, std::unique_ptr<edge_row_iterator>& out);
  S open_slot_codes(const entity_schema_s& schema, uint16_t pos, std::unique_ptr<slot_code_iterator>& out);
  // Dictionary code of a text of one property, assigning one when the store is writable.
  S text_code(uint32_t uid, bool text, const std::string& value, uint64_t& code);

  // ---- checkpoints and export (checkpoints.cpp) ----
  // Checkpoint directories are <store>/<txid>; a txid is [A-Za-z0-9{}_-]{1,64} (else
  // S_INVALID_PARAMETER (7)).
  S create_checkpoint(std::filesystem::path& out, const std::string& txid);
  S find_checkpoint(std::filesystem::path& out, const std::string& txid);
  S remove_checkpoint(const std::string& txid);
  // A checkpoint plus snapshot/<log version>.snp copied into dest, which must be absent or empty
  // (else S_INVALID_PARAMETER (7)); dest shares no file with the store. On a failure dest is
  // removed.
  S export_files(const std::filesystem::path& dest);
  // Removes the temporary checkpoints (<store>/.ckpt-tmp-*) a process that stopped during a
  // checkpoint or an export left behind.
  void remove_unfinished_checkpoints();

  // ---- internals shared with the cursors ----
  rocksdb::DB* db() const { return db_; }
  rocksdb::ColumnFamilyHandle* cf(cf_id i) const { return cf_[i]; }
  // The current schema (see schema_ref).
  schema_ref schema() const;
  uint32_t slot_width(entity_kind k) const { return k == NODE ? node_width_.load() : edge_width_.load(); }
  // Decodes a stored row into vals (sized to the type); false when the blob is malformed. With
  // `only`, the values at positions i where only[i] is 0 are skipped (left absent).
  static bool decode_row(const type_info& t, std::string_view blob, row_vals& vals, const uint8_t* only = nullptr);
  // 1 at the positions whose values write_slot reads (placed numbers; coded texts come from their
  // requests), 0 elsewhere: decode_row's `only` for rows decoded just to write their slots.
  static std::vector<uint8_t> slot_value_positions(const type_info& t, uint32_t width);
  // The full typed row: every position, absent values read as their default.
  static void typed_row(const type_info& t, const row_vals& vals, prow& out);
  // The calling thread's row buffer for single-entity reads (reused, so a read allocates only what
  // its caller's row does not already hold).
  static row_vals& scratch_row();
  // The text of a dictionary code; S_NOT_FOUND (3) when unknown.
  S dict_text(uint32_t uid, uint64_t code, std::string& text);

 private:
  friend class bulk_access;  // the bulk import helpers (bulk.h)
  engine(std::filesystem::path dir, bool read_only);
  S load();
  S load_schema();
  void load_widths();
  S reconcile_images();
  S roll_forward_markers();
  void set_schema(std::shared_ptr<const schema_snapshot> s) {
    const schema_snapshot* raw = s.get();
    schema_.store(std::move(s), std::memory_order_release);
    schema_raw_.store(raw, std::memory_order_release);
  }
  S write(rocksdb::WriteBatch& b, bool sync);
  // write() of a batch that changes rows, node ids, slots or the schema: the batch takes the next
  // write sequence number with it, and next_id (the node id after those it adds; 0 for none) into
  // the same counters. A number whose write failed is never handed out again.
  S write_data(rocksdb::WriteBatch& b, bool sync, uint64_t next_id = 0);
  uint64_t next_write_seq() { return write_seq_next_.fetch_add(1) + 1; }
  // A write carrying seq reached the store.
  void write_seq_done(uint64_t seq);
  // Reorders a large batch by column family and key (the entries of one key keep their order), so
  // that the memtable inserts each entry next to the one before instead of searching for its place
  // from the top. A batch holding entries other than puts, deletes and merges is left as it is.
  void sort_batch(rocksdb::WriteBatch& b) const;
  S write_schema(rocksdb::WriteBatch& b, const schema_snapshot& next, entity_kind k, uint8_t id);
  // Gives back the disk space of rows that column writes replaced (engine_core.cpp): when the
  // family's files above its last level hold enough to be worth merging into it, compacts them
  // into it, at once (wait) or in the database's background compactions.
  void reclaim_replaced_rows(cf_id cf, bool wait);
  S drop_type_data(entity_kind k, const type_info& t, const std::vector<std::vector<uint32_t>>* nodes,
                   const std::vector<std::vector<edge_mem_handle>>* edges, bool scan_edges);
  // A type drop whose data batch failed with `failed`: takes the drop marker back and answers
  // `failed` (the type is kept). When the marker cannot be taken back the next open would complete
  // the drop, so it is completed now and the answer is 0; S_FATAL_FAILURE (77) when that fails too
  // (the drop then completes at the next open). Called with the schema lock held.
  S settle_failed_drop(entity_kind k, const type_info& t, S failed);
  S build_index(entity_kind k, const type_info& t, const index_info& ix);

  // Row conversions.
  static S convert_row(const type_info& t, const trow& row, row_vals& vals);
  // The same over the first n cells of a longer row (cells owned or viewed).
  static S convert_cells(const type_info& t, const std::string* cells, size_t n, row_vals& vals);
  BEDROCK_API static S convert_cells(const type_info& t, const std::string_view* cells, size_t n, row_vals& vals);
  static S merge_map(const type_info& t, const pmap& props, row_vals& vals);
  // Sets the value at position i (a live property) from its text; S_INVALID_PARAMETER (7) for a
  // text that is no value of its type.
  static S set_text(const type_info& t, int i, const std::string& text, row_vals& vals);
  static std::string encode_row(const type_info& t, const row_vals& vals);
  // The same into a caller's buffer (overwritten; its capacity is reused).
  BEDROCK_API static void encode_row(const type_info& t, const row_vals& vals, std::string& blob);
  static void text_row(const type_info& t, const row_vals& vals, trow& out);
  // Index entries of a row; suffix is the entity id bytes.
  static void index_entries(entity_kind k, const type_info& t, const row_vals& vals, std::string_view suffix,
                            std::vector<idx_entry>& out);
  // The index key prefix of one index.
  static std::string index_prefix(entity_kind k, uint8_t type_id, uint16_t uid);
  static void append_index_prefix(std::string& key, entity_kind k, uint8_t type_id, uint16_t uid);
  // Unique key of one index for given effective values (false when a component is absent).
  static bool unique_key(entity_kind k, const type_info& t, const index_info& ix, const row_vals& vals,
                         std::string& key);

  // Slots and dictionaries.
  struct code_request {
    uint32_t uid;
    bool text;  // 64-bit code
    const std::string* s;
    uint64_t code;  // (no initialiser: large tables of requests are filled in parallel, not zeroed first)
  };
  S resolve_codes(std::vector<code_request>& reqs, bool assign);
  void collect_codes(const type_info& t, const row_vals& vals, uint32_t width, std::vector<code_request>& reqs);
  // Slot bytes of a row; the codes of its coded properties are reqs[first_req], ... in slot order.
  BEDROCK_API static void write_slot(const type_info& t, const row_vals& vals, uint8_t* slot, uint32_t width,
                                     const code_request* reqs, size_t first_req);
  static void write_slot(const type_info& t, const row_vals& vals, uint8_t* slot, uint32_t width,
                  const std::vector<code_request>& reqs, size_t first_req) {
    write_slot(t, vals, slot, width, reqs.data(), first_req);
  }
  S encode_slot(const type_info& t, const row_vals& vals, uint8_t* slot, uint32_t width);

  // Node and edge helpers.
  S read_row(cf_id cf, const std::string& key, std::string& blob, const rocksdb::Snapshot* snap = nullptr);
  // The rows of many keys of one family, handed to take(i, status, value) in ascending i (value lives
  // for that call only; status NotFound for an absent key). fill_cache false: the blocks read are
  // not added to the block cache (a copy of many rows that are read once), blocks already there
  // still serve the reads.
  void read_values(cf_id cf, const std::vector<std::string>& keys,
                   const std::function<void(size_t, const rocksdb::Status&, std::string_view)>& take,
                   bool fill_cache = true);
  bool node_exists(uint32_t id);
  S lowest_free_rel(uint8_t type, uint32_t s, uint32_t e, const std::vector<uint16_t>& also_taken, uint16_t& rel,
                    rocksdb::Iterator* it = nullptr);
  // The lowest rel id not in taken (sorted in place); S_OUT_OF_SIZE (24) when none is left.
  static S lowest_not_taken(std::vector<uint16_t>& taken, uint16_t& rel);
  S first_edge_of_pair(uint8_t type, uint32_t s, uint32_t e, uint16_t& rel, rocksdb::Iterator* it = nullptr);
  S find_unique_index(const type_info& t, const std::vector<std::string>& names, const index_info*& out);
  S lookup_unique(entity_kind k, const type_info& t, const index_info& ix, const std::vector<std::string>& texts,
                  std::string& entity);
  // The index key lookup_unique reads; S_INVALID_PARAMETER (7) for a text the type cannot take,
  // S_NOT_FOUND (3) for a key that no entity can hold (no value and no default, or an empty text).
  static S unique_lookup_key(entity_kind k, const type_info& t, const index_info& ix,
                             const std::vector<std::string>& texts, std::string& key);
  // The same for n texts given by address (the i-th for the index's i-th property).
  static S unique_lookup_key(entity_kind k, const type_info& t, const index_info& ix, const std::string* const* texts,
                             size_t n, std::string& key);
  // The index entry of key k (its value, the entity's id bytes), as the store's status.
  S index_value(const std::string& k, std::string& value);

  // The reads of both kinds (engine_entities.cpp): the decoded row of an entity of type t (the
  // kind's missing status when there is none), one entity's values as text or typed cells, an
  // entity by its unique key, and the holder of the first of keys that the index holds
  // (S_CONSTRAINT_VERIFICATION_FAILED, holder set when the entry is well formed; S_OK for none).
  template <entity_kind K>
  S read_vals(const type_info& t, const typename entity_traits<K>::id_type& id, row_vals& vals);
  template <entity_kind K, class Row>
  S read_entity(uint8_t type_i, const typename entity_traits<K>::id_type& id, Row& out);
  template <entity_kind K>
  S entity_id_by_key(const std::string& type, const pmap& key, typename entity_traits<K>::id_type& out, trow* vals);
  template <entity_kind K>
  S held_key(const std::vector<std::string>& keys, typename entity_traits<K>::id_type& holder);
  // The unique keys of a row an add writes (appended to keys), each with its lock stripe.
  static void unique_keys_of(entity_kind k, const type_info& t, const row_vals& vals, std::vector<std::string>& keys,
                             std::vector<uint32_t>& stripes);
  // A complete typed row as the codec's values: 7 for a wrong length, 13 for a value of another type.
  static S placed_vals(const type_info& t, const prow& row, row_vals& vals);

  // The single updates and removals of both kinds (engine_writes.cpp).
  template <entity_kind K>
  S update_entity(const typename entity_traits<K>::id_type& id, const std::string& type, const pmap& props,
                  uint8_t* slot);
  template <entity_kind K>
  S remove_entity(const typename entity_traits<K>::id_type& id, const std::string& type);
  template <entity_kind K>
  S update_column(const std::string& type, const std::string& prop, const typename entity_traits<K>::id_type* ids,
                  size_t n, const std::function<std::string(size_t)>& text, uint8_t* const* slots);
  // The slot rewrite of both kinds (engine_slots.cpp): accs[0..n) give the records of one entity.
  template <entity_kind K, class Accessor>
  S rewrite_slots(const std::string& type, const std::vector<entity_property_i>& props, int n, const Accessor* accs);

  // A batch upsert's slots (engine_writes.cpp): each row's slot is written with the codes that
  // exist; the places of texts that have no code yet are kept, and finish_batch_slots fills them
  // once the batch has assigned all their codes in one request.
  struct deferred_code {
    uint8_t* dst;
    uint32_t uid;
    bool text;
    std::string s;
  };
  S write_batch_slot(const type_info& t, const row_vals& vals, uint8_t* slot, uint32_t width,
                     std::vector<code_request>& reqs, std::vector<deferred_code>& later);
  S finish_batch_slots(const std::vector<deferred_code>& later);

  std::filesystem::path dir_;
  bool read_only_;
  rocksdb::DB* db_ = nullptr;
  rocksdb::ColumnFamilyHandle* cf_[CF_COUNT] = {};

  std::atomic<std::shared_ptr<const schema_snapshot>> schema_;
  // The same snapshot's address: a reader whose cached reference holds it knows the cache is current
  // (a held snapshot cannot be freed, so its address cannot name another one).
  std::atomic<const schema_snapshot*> schema_raw_{nullptr};
  std::atomic<uint64_t> next_node_id_{0};
  std::atomic<uint64_t> write_seq_{0};       // the last number that reached the store
  std::atomic<uint64_t> write_seq_next_{0};  // the last number handed out
  std::atomic<uint32_t> node_width_{8}, edge_width_{8};

  std::mutex ddl_mu_;
  std::shared_mutex write_gate_;  // data writes shared, schema changes exclusive
  stripe_locks stripes_;

  std::mutex dict_mu_;
  std::unordered_map<uint32_t, uint64_t> dict_next_;  // next code per uid (loaded lazily)
  struct dict_shard {
    std::mutex m;
    std::unordered_map<std::string, uint64_t> codes;  // BE32 uid + text -> code
  };
  static constexpr size_t DICT_SHARDS = 64;
  std::unique_ptr<dict_shard[]> dict_cache_;
  bool cached_code(const std::string& ckey, uint64_t& code);
  void remember_code(const std::string& ckey, uint64_t code);

  std::mutex image_mu_;
  std::atomic<int64_t> log_version_{-1};  // -1: none

  bool shut_ = false;
  std::atomic<int> fault_{S_OK};
  std::shared_ptr<hold> held_;  // the name stays held while anything (a cursor too) holds the engine
};

// Whether a text may name a checkpoint: [A-Za-z0-9{}_-]{1,64}.
bool valid_txid(const std::string& txid);
// Copies a store directory (a checkpoint or an exported copy) to a new directory next to nothing:
// the files place_store_files takes. dst must not exist; the copy is made under a creation's
// staging name beside dst (stage_entry: one a crash leaves is removed when the data directory is
// next opened), checked (check_store_dir) and renamed into place, so dst either appears whole, as a
// store that opens, or not at all. 7 when src holds no store, 5 when dst exists, S_STORAGE_ERROR
// (81) on an I/O failure.
S copy_store_dir(const std::filesystem::path& src, const std::filesystem::path& dst, bool link);
// The files list_store_files names in src, placed in the existing directory dst (dst/snapshot made
// when there are images): copied and synced, or, with link set, table files and images hard-linked
// where the file system allows (only for directories that stay in this process's data directory:
// nothing writes those files in place). As copy_store_files otherwise.
S place_store_files(const std::filesystem::path& src, const std::filesystem::path& dst, bool link);
// Moves the store directory src (on data's file system) into place as data/name, replacing a store
// there whole (install.cpp). The caller has closed the store of that name, after check_store_dir
// accepted src.
S install_store_dir(const std::filesystem::path& data, const std::string& name, const std::filesystem::path& src);
// Completes or takes back the installs a crash interrupted under data (see install.cpp), and
// removes the staged creations it left unpublished: those whose process is gone (hold.h).
void finish_installs(const std::filesystem::path& data);
// The directory under data where a new store is created before it is published under its name
// (".creating-<32 hex digits>", not made yet), and this process's hold on it (hold.h), which the
// caller keeps until the directory is published or removed: until then no other process's clean-up
// takes it. S_STORAGE_ERROR (81) when the hold cannot be made.
S stage_entry(const std::filesystem::path& data, std::filesystem::path& dir, std::shared_ptr<hold>& owner);
// Publishes a staged store: renames staged to data/name (an empty directory under the name gives
// way), syncing data. S_ALREADY_EXIST (5) when a store is there, S_STORAGE_ERROR (81) when the
// rename fails.
S publish_created(const std::filesystem::path& data, const std::string& name, const std::filesystem::path& staged);
// The slot bytes [begin, end) a placed live property occupies; an empty range otherwise.
std::pair<uint32_t, uint32_t> slot_range(const entity_property_i& p);
bool slot_overlaps(const entity_property_i& a, const entity_property_i& b);

// Key helpers.
inline constexpr const char* COUNTERS_KEY = "counters";
inline constexpr const char* INGEST_SEQ_PREFIX = "~ingest:seq:";
inline constexpr const char* INGEST_ID_PREFIX = "~ingest:id:";
// prefix + BE64 value.
BEDROCK_API std::string ingest_key(const char* prefix, uint64_t value);
BEDROCK_API std::string node_key(uint8_t type, uint32_t id);
BEDROCK_API std::string edge_key(uint8_t type, uint32_t s, uint32_t e, uint16_t rel);
BEDROCK_API std::string be32_key(uint32_t id);
// The same keys written over `out`: a loop that makes one key per entry keeps one buffer instead
// of a fresh string per key (the table-file writers take millions).
inline void assign_node_key(std::string& out, uint8_t type, uint32_t id) {
  out.resize(5);  // no call when the buffer already holds a key of this length
  out[0] = static_cast<char>(type);
  store_be32(out.data() + 1, id);
}
inline void assign_edge_key(std::string& out, uint8_t type, uint32_t s, uint32_t e, uint16_t rel) {
  out.resize(11);
  out[0] = static_cast<char>(type);
  store_be32(out.data() + 1, s);
  store_be32(out.data() + 5, e);
  store_be16(out.data() + 9, rel);
}
inline void assign_be32_key(std::string& out, uint32_t id) {
  out.resize(4);
  store_be32(out.data(), id);
}
inline void assign_be64(std::string& out, uint64_t v) {
  out.resize(8);
  store_be64(out.data(), v);
}
BEDROCK_API std::string edge_suffix(uint32_t s, uint32_t e, uint16_t rel);
// Dictionary keys: 'v' + BE32 uid + text -> BE64 code, and 'c' + BE32 uid + BE64 code -> text.
BEDROCK_API std::string dict_value_key(uint32_t uid, const std::string& text);
BEDROCK_API std::string dict_code_key(uint32_t uid, uint64_t code);
inline void assign_dict_value_key(std::string& out, uint32_t uid, std::string_view text) {
  out.resize(5);
  out[0] = 'v';
  store_be32(out.data() + 1, uid);
  out.append(text);
}
inline void assign_dict_code_key(std::string& out, uint32_t uid, uint64_t code) {
  out.resize(13);
  out[0] = 'c';
  store_be32(out.data() + 1, uid);
  store_be64(out.data() + 5, code);
}
// Error mapping of a RocksDB status.
S rocks_status(const rocksdb::Status& s);
// The options every store opens with, and its column families in cf_id order (the benchmark
// opens a bare database with exactly these to measure the store against).
BEDROCK_API rocksdb::DBOptions store_db_options(bool create);
BEDROCK_API std::vector<rocksdb::ColumnFamilyDescriptor> store_column_families();

}  // namespace vorn::graph::storage::detail
