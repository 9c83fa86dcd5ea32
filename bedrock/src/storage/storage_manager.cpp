// rocks_storage: the storage object of one graph name, and rocks_manager, the set of them under a
// data directory.
//
// A rocks_storage lives as long as its manager, whatever happens to the database behind it, so
// references handed out never dangle. It is in one of four states:
//   absent  no database yet: reads answer S_DATABASE_DOES_NOT_EXIST (2), the first write creates the database;
//   open    the engine serves every call;
//   closed  calls answer S_GRAPH_DB_CLOSED (92) until the manager reopens it (a stale holder cannot re-create a graph
//           that was closed or dropped under it);
//   failed  the database could not be opened: calls answer S_DATABASE_INACCESSIBLE (9) and the manager retries on the
//   next
//           get_storage.
// A staged creation (stage_create) keeps the database of an absent store in a directory of its own
// until finish_create renames it into place; closing the store before that removes it. A staged
// replacement (stage_replacement) does the same beside a store that is there, closed and never
// opened meanwhile, until end_replacement installs the staged directory in its place or removes it;
// closing the store then removes what was staged and leaves the replacement staged.
// Every call holds the object's shared_mutex shared; state changes hold it exclusively.
//
// Holds (hold.h): a writable store object keeps the hold of its name while its database is open or
// something is staged for it, and takes it before anything of the name changes (opening, staging,
// installing, copying in, dropping): a name another process keeps is refused with
// S_DATABASE_INACCESSIBLE (9), and holder() says which process that is. Staged directories are held
// as entries of their own until they are published or removed. In a forked child of a process that
// opened a store (forked_from, store_files.h) every store call answers 9, except the reads of what
// the engine keeps in memory (types, schemas, counters, versions: memory_op), and closing changes
// nothing on disk: the stores are the parent's.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <random>
#include <shared_mutex>
#include <stdexcept>

#include "bedrock/log.h"
#include "bedrock/src/storage/bulk.h"
#include "bedrock/src/storage/engine.h"
#include "bedrock/src/storage/fault.h"
#include "bedrock/src/storage/hold.h"
#include "bedrock/src/storage/image_file.h"
#include "bedrock/storage/import_helpers.h"
#include "bedrock/storage/store_files.h"

namespace vorn::graph::storage {
namespace fs = std::filesystem;
using detail::EDGE;
using detail::engine;
using detail::NODE;

namespace {

constexpr const char* kStorageManagerLog = "bedrock/storage/manager";

bool valid_name(const std::string& n) {
  if (n.empty() || n.size() > 255 || n == "." || n == ".." || n[0] == '.') return false;
  return n.find('/') == std::string::npos && n.find('\0') == std::string::npos;
}

// Whether something is stored in dir: the cheap look of a listing and of opening a store by name.
// A CURRENT file whose store does not open is still a store (it answers S_DATABASE_INACCESSIBLE
// (9)), never an absent one that a write would create afresh. A directory about to become a store
// is checked whole instead (check_store_dir).
bool has_database(const fs::path& dir) {
  std::error_code ec;
  return fs::is_regular_file(dir / "CURRENT", ec);
}

uint32_t mask(uint32_t id) { return id & NODE_ID_MASK; }
edge_id_basic mask(const edge_id_basic& k) { return {k.start_id & NODE_ID_MASK, k.end_id & NODE_ID_MASK, k.rel_id}; }

class rocks_storage final : public storage_interface2 {
 public:
  enum class state { absent, open, closed, failed };

  rocks_storage(fs::path dir, bool read_only) : dir_(std::move(dir)), ro_(read_only) {}
  ~rocks_storage() override { (void)close(); }  // closing always succeeds

  // ---- manager side (under the manager's mutex) ----

  // Brings a closed, failed or absent object back: opens the database when it exists.
  void refresh() {
    std::unique_lock x(mu_);
    if (st_ == state::open) return;
    if (!has_database(location())) {
      st_ = state::absent;
      return;
    }
    if (auto e = last_.lock()) {  // still held by a cursor: adopt it rather than open twice
      e->reopened();
      eng_ = std::move(e);
      st_ = state::open;
      (void)hold_locked();  // the engine kept the hold: this shares it
      return;
    }
    open_locked(false);
  }

  // The hold of the name for a change by name, kept by the caller in `held` for the whole change
  // (the object itself keeps it only while open or staged); 9 when another process keeps it
  // (holder()). A read-only object takes none.
  S hold_name(detail::hold_ref& held) {
    std::unique_lock x(mu_);
    if (S s = hold_locked()) return s;
    held = hold_;
    release_locked();
    return S_OK;
  }
  // The database's own reason why the last opening failed (kept when the object is closed); empty
  // when the last opening succeeded or failed for want of the hold.
  std::string failure() {
    std::shared_lock l(mu_);
    return failure_;
  }
  bool is_open() {
    std::shared_lock l(mu_);
    return st_ == state::open;
  }

  S close() {
    std::unique_lock x(mu_);
    if (eng_) {
      eng_->shutdown();
      last_ = eng_;
      eng_.reset();
    }
    if (!staged_.empty()) {  // a creation never published leaves nothing behind
      last_.reset();
      std::error_code ec;
      if (detail::inherited_from() == 0) fs::remove_all(staged_, ec);  // a forked child's is its parent's
      if (!replacing_) {
        staged_.clear();
        staged_hold_.reset();
      }
    }
    st_ = state::closed;
    next_generation();  // whatever opens this name next is another store to its old holders
    release_locked();
    return S_OK;
  }

  // After a drop: closed, and an engine kept alive by a cursor is never adopted again.
  void forget() {
    std::unique_lock x(mu_);
    last_.reset();
    next_generation();
  }

  // The next creation of this absent store happens in a staged directory of its own (under the
  // name's hold); inside a replacement it happens where the replacement is staged.
  S stage() {
    std::unique_lock x(mu_);
    if (replacing_) return st_ == state::open || has_database(staged_) ? S_ALREADY_EXIST : S_OK;
    if (S s = hold_locked()) return s;
    if (st_ == state::open || has_database(dir_)) {
      release_locked();
      return S_ALREADY_EXIST;
    }
    fs::path where;
    detail::hold_ref owner;
    if (S s = detail::stage_entry(dir_.parent_path(), where, owner)) {
      release_locked();
      return s;
    }
    staged_ = std::move(where);
    staged_hold_ = std::move(owner);
    st_ = state::absent;
    return S_OK;
  }

  // The store (closed) stays where it is; the name, held, reaches a new store in a staged directory
  // (its path in `where`) until end_replacement.
  S stage_replacement(fs::path& where) {
    std::unique_lock x(mu_);
    if (replacing_ || st_ == state::open) return S_IN_USE;
    if (S s = hold_locked()) return s;
    detail::hold_ref owner;
    if (S s = detail::stage_entry(dir_.parent_path(), where, owner)) {
      release_locked();
      return s;
    }
    last_.reset();  // an engine of the old store a cursor still holds is never adopted for the new one
    staged_ = where;
    staged_hold_ = std::move(owner);
    replacing_ = true;
    st_ = state::absent;
    next_generation();
    return S_OK;
  }

  S end_replacement(bool install) {
    std::unique_lock x(mu_);
    if (!replacing_) return S_NOT_FOUND;
    S s = S_OK;
    if (install) {
      if (st_ == state::open && eng_.use_count() > 1) {
        VORN_LOG(2, 2, kStorageManagerLog) << "cannot install the new store " << dir_.filename().string()
                                           << ": its database is still in use";
        return S_IN_USE;
      }
      const bool there = st_ == state::open;
      eng_.reset();  // closes the staged database: finish_create made everything in it durable
      last_.reset();
      s = !there ? S_DATABASE_DOES_NOT_EXIST
                 : fault::fire(fault::create_before_publish)
                       ? S_STORAGE_ERROR
                       : detail::install_store_dir(dir_.parent_path(), dir_.filename().string(), staged_);
    }
    if (!install || s != S_OK) {
      if (eng_) eng_->shutdown();
      eng_.reset();
      last_.reset();
      std::error_code ec;
      fs::remove_all(staged_, ec);
      next_generation();  // holders of the new store reach nothing of the old one
    }
    staged_.clear();
    staged_hold_.reset();
    replacing_ = false;
    st_ = state::closed;
    if (!install || s != S_OK) {
      release_locked();
      return s;
    }
    (void)fault::fire(fault::create_after_publish);  // a kill point only
    return open_locked(false) ? S_OK : state_status();
  }

  // Where the name's database is: the staged directory while one is staged.
  const fs::path& location() const { return staged_.empty() ? dir_ : staged_; }
  bool replacing() {
    std::shared_lock l(mu_);
    return replacing_;
  }

  S finish_create() {
    if (S s = write_op([&](engine& e) { return e.finish_create(); })) return s;
    std::unique_lock x(mu_);
    if (staged_.empty() || replacing_) return S_OK;
    if (st_ != state::open) return state_status();
    if (eng_.use_count() > 1) {
      VORN_LOG(2, 2, kStorageManagerLog) << "cannot publish the new store " << dir_.filename().string()
                                         << ": its database is still in use";
      return S_IN_USE;
    }
    eng_.reset();  // closes the staged database: everything written is in its files
    st_ = state::absent;
    const fs::path staged = std::move(staged_);
    staged_.clear();
    const detail::hold_ref staging = std::move(staged_hold_);  // let go once staged is renamed or removed
    S s = fault::fire(fault::create_before_publish)
              ? S_STORAGE_ERROR
              : detail::publish_created(dir_.parent_path(), dir_.filename().string(), staged);
    if (s != S_OK) {
      std::error_code ec;
      fs::remove_all(staged, ec);
      release_locked();
      return s;
    }
    (void)fault::fire(fault::create_after_publish);  // a kill point only
    return open_locked(false) ? S_OK : state_status();
  }

  S write_fault() override {
    std::shared_lock l(mu_);
    return st_ == state::open ? eng_->write_fault() : S_OK;
  }

  // ---- types and schemas ----
  S get_all_node_type(std::vector<std::string>& out) override {
    return memory_op([&](engine& e) { return e.get_all_types(NODE, out); });
  }
  S get_all_edge_type(std::vector<std::string>& out) override {
    return memory_op([&](engine& e) { return e.get_all_types(EDGE, out); });
  }
  S get_node_schema(const std::string& type, entity_schema_s& out) override {
    return memory_op([&](engine& e) { return e.get_schema(NODE, type, out); });
  }
  S get_edge_schema(const std::string& type, entity_schema_s& out) override {
    return memory_op([&](engine& e) { return e.get_schema(EDGE, type, out); });
  }
  S get_node_schema_by_id(uint8_t type_i, entity_schema_s& out) override {
    return memory_op([&](engine& e) { return e.get_schema_by_id(NODE, type_i, out); });
  }
  S get_edge_schema_by_id(uint8_t type_i, entity_schema_s& out) override {
    return memory_op([&](engine& e) { return e.get_schema_by_id(EDGE, type_i, out); });
  }
  S get_graph_schema(graph_schema_s& out) override {
    return memory_op([&](engine& e) { return e.get_graph_schema(out); });
  }
  // A store that cannot be read holds no rows that a caller could reach: empty, as an unknown type.
  bool is_node_type_empty(const std::string& type) override {
    bool r = true;
    (void)read_op([&](engine& e) {
      r = e.is_type_empty(NODE, type);
      return S_OK;
    });
    return r;
  }
  bool is_edge_type_empty(const std::string& type) override {
    bool r = true;
    (void)read_op([&](engine& e) {
      r = e.is_type_empty(EDGE, type);
      return S_OK;
    });
    return r;
  }
  S create_node_type(const std::string& type, const std::vector<entity_property_i>& props,
                     const std::vector<index>& indexes) override {
    return write_op([&](engine& e) { return e.create_type(NODE, type, props, indexes, false); });
  }
  S create_edge_type(const std::string& type, const std::vector<entity_property_i>& props,
                     const std::vector<index>& indexes, bool single_mode) override {
    return write_op([&](engine& e) { return e.create_type(EDGE, type, props, indexes, single_mode); });
  }
  S drop_node_type(const std::string& type, const std::vector<std::vector<uint32_t>>& nodes,
                   const std::vector<std::vector<edge_mem_handle>>& edges) override {
    return write_op([&](engine& e) { return e.drop_node_type(type, nodes, edges); });
  }
  S drop_edge_type(const std::string& type) override {
    return write_op([&](engine& e) { return e.drop_edge_type(type); });
  }
  S create_node_index(const std::string& type, const index& ix) override {
    return write_op([&](engine& e) { return e.create_index(NODE, type, ix); });
  }
  S create_edge_index(const std::string& type, const index& ix) override {
    return write_op([&](engine& e) { return e.create_index(EDGE, type, ix); });
  }
  S drop_node_index(const std::string& type, const std::string& name) override {
    return write_op([&](engine& e) { return e.drop_index(NODE, type, name); });
  }
  S drop_edge_index(const std::string& type, const std::string& name) override {
    return write_op([&](engine& e) { return e.drop_index(EDGE, type, name); });
  }
  S get_unique_index(const std::string& node_type, const std::vector<std::string>& props, index& out) override {
    return memory_op([&](engine& e) { return e.get_unique_index(node_type, props, out); });
  }
  S add_node_property(const std::string& type, const entity_property_i& prop) override {
    return write_op([&](engine& e) { return e.add_property(NODE, type, prop); });
  }
  S add_edge_property(const std::string& type, const entity_property_i& prop) override {
    return write_op([&](engine& e) { return e.add_property(EDGE, type, prop); });
  }
  S remove_node_property(const std::string& type, const std::string& name) override {
    return write_op([&](engine& e) { return e.remove_property(NODE, type, name); });
  }
  S remove_edge_property(const std::string& type, const std::string& name) override {
    return write_op([&](engine& e) { return e.remove_property(EDGE, type, name); });
  }
  S finish_node_type_projection(const std::string& type, bool) override {
    return write_op([&](engine& e) { return e.finish_projection(NODE, type); });
  }
  S finish_edge_type_projection(const std::string& type, bool) override {
    return write_op([&](engine& e) { return e.finish_projection(EDGE, type); });
  }
  S update_node_type_props(const std::string& type, const std::vector<entity_property_i>& props, void*) override {
    return write_op([&](engine& e) { return e.update_type_props(NODE, type, props); });
  }
  S update_edge_type_props(const std::string& type, const std::vector<entity_property_i>& props, void*,
                           void*) override {
    return write_op([&](engine& e) { return e.update_type_props(EDGE, type, props); });
  }
  S finish_rebuild() override {
    return read_op([&](engine& e) { return e.finish_rebuild(); });
  }

  // ---- nodes ----
  // 0 for a store that cannot be read: it hands out no node.
  uint32_t get_node_id_size() override {
    uint32_t n = 0;
    (void)memory_op([&](engine& e) {
      n = e.node_id_size();
      return S_OK;
    });
    return n;
  }
  S get_free_node_ids(std::vector<uint32_t>& out) override {
    return read_op([&](engine& e) { return e.get_free_node_ids(out); });
  }
  S add_node(const std::string& type, const trow& row, uint32_t& id) override {
    return write_op([&](engine& e) { return e.add_node(type, row, id); });
  }
  S add_node(int, uint32_t id, uint8_t type_i, const prow& row, uint8_t* slot) override {
    uint8_t* slots[1] = {slot};
    return write_op([&](engine& e) { return e.add_nodes_at(type_i, &id, &row, 1, slots); });
  }
  S add_nodes_at(uint8_t type_i, const std::vector<uint32_t>& ids, const std::vector<prow>& rows,
                 uint8_t* const* slots) override {
    if (ids.size() != rows.size()) return S_INVALID_PARAMETER;
    return write_op([&](engine& e) { return e.add_nodes_at(type_i, ids.data(), rows.data(), ids.size(), slots); });
  }
  S fill_node_slot(uint32_t, const std::string& type, const trow& row, uint8_t* slot) override {
    return read_op([&](engine& e) { return e.fill_slot(NODE, type, row, slot); });
  }
  S add_or_update_node_batch(const std::string& type, uint8_t* recs, uint32_t width, const std::vector<trow>& rows,
                             std::vector<uint32_t>& ids, std::vector<S>& row_status) override {
    return write_op([&](engine& e) { return e.add_or_update_node_batch(type, recs, width, rows, ids, row_status); });
  }
  S update_node(uint32_t* id, const std::string& type, pmap props, uint8_t* slot) override {
    if (!id) return S_INVALID_PARAMETER;
    return write_op([&](engine& e) { return e.update_node(mask(*id), type, props, slot); });
  }
  S update_nodes(const std::string& type, const std::string& prop, const uint32_t* ids, size_t n,
                 const std::function<std::string(size_t)>& text, uint8_t* const* slots) override {
    return write_op([&](engine& e) { return e.update_nodes(type, prop, ids, n, text, slots); });
  }
  S remove_node(uint32_t* id, const std::string& type, uint8_t*) override {
    if (!id) return S_INVALID_PARAMETER;
    return write_op([&](engine& e) { return e.remove_node(mask(*id), type); });
  }
  S get_node_id_by_index(const std::string& type, const pmap& key, uint32_t& id) override {
    return read_op([&](engine& e) { return e.node_id_by_key(type, key, id, nullptr); });
  }
  void get_node_ids_by_index(const std::vector<const node_entity*>& keys, std::vector<uint32_t>& ids,
                             std::vector<S>& status) override {
    S s = read_op([&](engine& e) {
      e.node_ids_by_keys(keys, ids, status);
      return S_OK;
    });
    if (s != S_OK) {
      ids.assign(keys.size(), NO_NODE_ID);
      status.assign(keys.size(), s);
    }
  }
  S get_node_by_unique_key(const std::string& type, const pmap& key, uint32_t& id, trow& vals) override {
    return read_op([&](engine& e) {
      uint32_t found = 0;
      trow v;
      S s = e.node_id_by_key(type, key, found, &v);
      if (s == S_OK) {
        id = found;
        vals = std::move(v);
      }
      return s;
    });
  }
  S get_node_id_by_unique_value(const std::string& type, const std::string& prop, const std::string& value,
                                uint32_t& id) override {
    return read_op([&](engine& e) { return e.node_id_by_unique_value(type, prop, value, id); });
  }
  S get_node_id_by_unique_index(const std::string& type, const index& ix, const trow& values,
                                uint32_t& id) override {
    return read_op([&](engine& e) { return e.node_id_by_unique_index(type, ix, values, id); });
  }
  S get_node_values(uint8_t type_i, uint32_t id, trow& out) override {
    return read_op([&](engine& e) { return e.get_node_values(type_i, mask(id), out); });
  }
  S get_node(uint8_t type_i, uint32_t id, prow& out) override {
    return read_op([&](engine& e) { return e.get_node(type_i, mask(id), out); });
  }
  std::vector<node_read_failure> get_nodes(const std::vector<node_row_key>& keys, std::vector<prow>& rows) override {
    std::vector<node_read_failure> fails;
    S s = read_op([&](engine& e) {
      fails = e.get_nodes(keys, rows);
      return S_OK;
    });
    if (s != S_OK)
      for (size_t i = 0; i < keys.size(); ++i) fails.push_back({i, s});
    return fails;
  }
  S get_node_index_iterator(std::unique_ptr<index_iterator<true>>& out, const std::string& type,
                            const std::string& prop, const std::string* low, bool low_incl, const std::string* high,
                            bool high_incl) override {
    return read_op(
        [&](engine& e) { return e.index_iterator_open<true>(out, type, prop, low, low_incl, high, high_incl); });
  }
  S get_node_iterator_by_cached(std::unique_ptr<index_iterator<true>>& out, const std::string& type,
                                const std::string& prop, uint64_t code) override {
    return read_op([&](engine& e) { return e.node_iterator_by_cached(out, type, prop, code); });
  }
  S get_node_prop_str_to_i(const std::string& type, const std::string& prop, const std::string& value,
                           long long& out) override {
    return read_op([&](engine& e) { return e.prop_str_to_i(NODE, type, prop, value, out); });
  }
  S get_node_prop_str_to_i(uint8_t type_i, const uint16_t& pos, const std::string& value, long long& out) override {
    return read_op([&](engine& e) { return e.prop_str_to_i(NODE, type_i, pos, value, out); });
  }

  // ---- edges ----
  S add_edge(const std::string& type, const trow& row, edge_id_basic& ref) override {
    return write_op([&](engine& e) { return e.add_edge(type, row, ref); });
  }
  S add_edge(int, uint32_t start, uint32_t end, uint16_t rel, uint8_t type_i, const prow& row,
             uint8_t* slot) override {
    const edge_id_basic key{start, end, rel};
    uint8_t* slots[1] = {slot};
    return write_op([&](engine& e) { return e.add_edges_at(type_i, &key, &row, 1, slots); });
  }
  S add_edges_at(uint8_t type_i, const std::vector<edge_id_basic>& keys, const std::vector<prow>& rows,
                 uint8_t* const* slots) override {
    if (keys.size() != rows.size()) return S_INVALID_PARAMETER;
    return write_op([&](engine& e) { return e.add_edges_at(type_i, keys.data(), rows.data(), keys.size(), slots); });
  }
  S fill_edge_slot(const edge_id_basic&, const std::string& type, const trow& row, uint8_t* slot) override {
    return read_op([&](engine& e) { return e.fill_slot(EDGE, type, row, slot); });
  }
  S add_or_update_edge_batch(const std::string& type, uint8_t* recs, uint32_t width, const std::vector<trow>& rows,
                             std::vector<edge_id_basic>& refs,
                             std::vector<std::pair<uint64_t, vorn_exception>>& refused) override {
    return write_op(
        [&](engine& e) { return e.add_or_update_edge_batch(type, recs, width, rows, refs, refused, nullptr); });
  }
  S add_or_update_edge_batch(const std::string& type, uint8_t* recs, uint32_t width, const std::vector<trow>& rows,
                             std::vector<edge_id_basic>& refs,
                             std::vector<std::pair<uint64_t, vorn_exception>>& refused,
                             const edge_batch_view& view) override {
    return write_op(
        [&](engine& e) { return e.add_or_update_edge_batch(type, recs, width, rows, refs, refused, &view); });
  }
  S update_edges(const std::string& type, const std::string& prop, const edge_id_basic* keys, size_t n,
                 const std::function<std::string(size_t)>& text, uint8_t* const* out_slots) override {
    return write_op([&](engine& e) { return e.update_edges(type, prop, keys, n, text, out_slots); });
  }
  S update_edge(edge_id_basic* key, const std::string& type, pmap props, uint8_t* out_slot) override {
    if (!key) return S_INVALID_PARAMETER;
    return write_op([&](engine& e) { return e.update_edge(mask(*key), type, props, out_slot); });
  }
  S remove_edge(edge_id_basic* key, const std::string& type, uint8_t*) override {
    if (!key) return S_INVALID_PARAMETER;
    return write_op([&](engine& e) { return e.remove_edge(mask(*key), type); });
  }
  S get_edge_id_by_index(const std::string& type, const pmap& key, edge_id_basic& out) override {
    return read_op([&](engine& e) { return e.edge_id_by_key(type, key, out, nullptr); });
  }
  S get_edge_id_by_unique_prop(const std::string& type, const std::string& prop, const std::string& value,
                               edge_id_basic& out) override {
    return read_op([&](engine& e) { return e.edge_id_by_unique_prop(type, prop, value, out); });
  }
  S get_edge_by_unique_key(const std::string& type, const pmap& key, edge_id_basic& out, trow& vals) override {
    return read_op([&](engine& e) {
      edge_id_basic found;
      trow v;
      S s = e.edge_id_by_key(type, key, found, &v);
      if (s == S_OK) {
        out = found;
        vals = std::move(v);
      }
      return s;
    });
  }
  S get_edge_values(uint8_t type_i, const edge_id_basic& key, trow& out) override {
    return read_op([&](engine& e) { return e.get_edge_values(type_i, mask(key), out); });
  }
  S get_edge(uint8_t type_i, const edge_id_basic& key, prow& out) override {
    return read_op([&](engine& e) { return e.get_edge(type_i, mask(key), out); });
  }
  S get_edge(uint8_t type_i, const edge_id& key, prow& out) override {
    return read_op([&](engine& e) { return e.get_edge(type_i, key, out); });
  }
  std::vector<edge_read_failure> get_edges(uint8_t type_i, const std::vector<edge_id_basic>& keys,
                                           std::vector<prow>& rows, bool) override {
    std::vector<edge_read_failure> fails;
    S s = read_op([&](engine& e) {
      fails = e.get_edges(type_i, keys, rows);
      return S_OK;
    });
    if (s != S_OK)
      for (size_t i = 0; i < keys.size(); ++i) fails.push_back({i, s});
    return fails;
  }
  S get_edge_index_iterator(std::unique_ptr<index_iterator<false>>& out, const std::string& type,
                            const std::string& prop, const std::string* low, bool low_incl, const std::string* high,
                            bool high_incl) override {
    return read_op(
        [&](engine& e) { return e.index_iterator_open<false>(out, type, prop, low, low_incl, high, high_incl); });
  }
  S get_edge_prop_str_to_i(const std::string& type, const std::string& prop, const std::string& value,
                           long long& out) override {
    return read_op([&](engine& e) { return e.prop_str_to_i(EDGE, type, prop, value, out); });
  }
  S get_edge_prop_str_to_i(uint8_t type_i, const uint16_t& pos, const std::string& value, long long& out) override {
    return read_op([&](engine& e) { return e.prop_str_to_i(EDGE, type_i, pos, value, out); });
  }

  // ---- records, images, checkpoints ----
  S put_record(const std::string& key, size_t n, const void* data) override {
    return write_op([&](engine& e) { return e.put_record(key, n, data); });
  }
  S get_record(const std::string& key, size_t cap, void* buf, size_t* len) override {
    return read_op([&](engine& e) { return e.get_record(key, cap, buf, len); });
  }
  S get_log_version(uint64_t& version) override {
    return memory_op([&](engine& e) { return e.get_log_version(version); });
  }
  S get_write_sequence(uint64_t& seq) override {
    return memory_op([&](engine& e) {
      seq = e.write_sequence();
      return S_OK;
    });
  }
  S write_memory_image(const std::function<void(snapshot_writer&)>& cb, uint64_t version, int flag) override {
    return write_op([&](engine& e) { return e.write_memory_image(cb, version, flag); });
  }
  S open_memory_image_reader(std::unique_ptr<snapshot_reader>& out, uint64_t version) override {
    return read_op([&](engine& e) { return e.open_memory_image_reader(out, version); });
  }
  S find_memory_image(uint64_t version, std::string& path) override {
    return read_op([&](engine& e) { return e.find_memory_image(version, path); });
  }
  S create_checkpoint(fs::path& out, const std::string& txid) override {
    return write_op([&](engine& e) { return e.create_checkpoint(out, txid); });
  }
  S find_checkpoint(fs::path& out, const std::string& txid) override {
    return read_op([&](engine& e) { return e.find_checkpoint(out, txid); });
  }
  S remove_checkpoint(const std::string& txid) override {
    return write_op([&](engine& e) { return e.remove_checkpoint(txid); });
  }
  S export_files(const fs::path& dest) override {
    return read_op([&](engine& e) { return e.export_files(dest); });
  }

  // ---- bulk helpers (bulk_nodes.cpp, bulk_edges.cpp), slot rewrites, row iterators ----
  // A helper holds the open database; null for an unknown type or a store that cannot be written
  // (the null helper is the answer: the status of the refused call adds nothing).
  std::unique_ptr<storage_node_import_helper> create_node_appender(const std::string& type, int) override {
    std::unique_ptr<storage_node_import_helper> out;
    (void)write_op([&](engine& e) {
      out = detail::make_node_appender(e.shared_from_this(), type);
      return S_OK;
    });
    return out;
  }
  std::unique_ptr<storage_edge_import_helper> create_edge_appender(const std::string& type, int) override {
    std::unique_ptr<storage_edge_import_helper> out;
    (void)write_op([&](engine& e) {
      out = detail::make_edge_appender(e.shared_from_this(), type);
      return S_OK;
    });
    return out;
  }
  std::unique_ptr<storage_edge_import_helper> create_edge_batch_appender(const std::string& type, int) override {
    std::unique_ptr<storage_edge_import_helper> out;
    (void)write_op([&](engine& e) {
      out = detail::make_edge_appender(e.shared_from_this(), type);
      return S_OK;
    });
    return out;
  }
  // f on the open engine, as a read of the store (bulk.h: with_store_engine).
  S read_engine(const std::function<S(engine&)>& f) { return read_op(f); }
  std::unique_ptr<storage_placed_import_helper> create_placed_appender() override {
    std::unique_ptr<storage_placed_import_helper> out;
    (void)write_op([&](engine& e) {
      out = detail::make_placed_appender(e.shared_from_this());
      return S_OK;
    });
    return out;
  }
  S update_node_slots(const std::string& type, const std::vector<entity_property_i>& props,
                      const std::function<uint8_t*(uint32_t)>& acc) override {
    return write_op([&](engine& e) { return e.update_node_slots(type, props, acc); });
  }
  S update_edge_slots(const std::string& type, const std::vector<entity_property_i>& props, int n,
                      const std::function<uint8_t*(const edge_id_basic&)>* accs) override {
    return write_op([&](engine& e) { return e.update_edge_slots(type, props, n, accs); });
  }
  S get_node_iterator(const entity_schema_s& schema, std::unique_ptr<node_row_iterator>& out) override {
    return read_op([&](engine& e) { return e.open_node_rows(schema, out); });
  }
  S get_edge_iterator(const entity_schema_s& schema, std::unique_ptr<edge_row_iterator>& out) override {
    return read_op([&](engine& e) { return e.open_edge_rows(schema, out); });
  }
  S get_string_slot_iterator(const entity_schema_s& schema, uint16_t pos,
                             std::unique_ptr<slot_code_iterator>& out) override {
    return read_op([&](engine& e) { return e.open_slot_codes(schema, pos, out); });
  }

 private:
  S state_status() const {
    switch (st_) {
      case state::absent: return S_DATABASE_DOES_NOT_EXIST;
      case state::closed: return S_GRAPH_DB_CLOSED;
      case state::failed: return S_DATABASE_INACCESSIBLE;
      default: return S_OK;
    }
  }

  // A read of what the engine keeps in memory (the schema, its counters): a forked child makes it
  // too, the engine's memory being the child's own copy.
  template <class F>
  S memory_op(F&& f) {
    std::shared_lock l(mu_);
    if (st_ != state::open) return state_status();
    return f(*eng_);
  }

  // A read of the database.
  template <class F>
  S read_op(F&& f) {
    if (detail::inherited_from() != 0) return S_DATABASE_INACCESSIBLE;
    return memory_op(std::forward<F>(f));
  }

  // A write on an absent store creates its database first.
  template <class F>
  S write_op(F&& f) {
    if (ro_) return S_NOT_WRITABLE;
    if (detail::inherited_from() != 0) return S_DATABASE_INACCESSIBLE;
    for (;;) {
      {
        std::shared_lock l(mu_);
        if (st_ == state::open) {
          if (S fault = eng_->write_fault()) return fault;
          return f(*eng_);
        }
        if (st_ != state::absent) return state_status();
      }
      std::unique_lock x(mu_);
      if (st_ == state::absent && !open_locked(true)) return state_status();
    }
  }

  bool open_locked(bool create) {
    failure_.clear();
    if (hold_locked() != S_OK) {  // another process keeps the name (the manager's holder says which)
      st_ = state::failed;
      return false;
    }
    std::shared_ptr<engine> e;
    std::error_code ec;
    const fs::path& at = location();
    if (create) fs::create_directories(at, ec);
    S s = engine::open(at, create, ro_, e, &failure_, hold_);
    if (s != S_OK) {
      st_ = state::failed;
      release_locked();
      return false;
    }
    eng_ = std::move(e);
    st_ = state::open;
    return true;
  }

  S hold_locked() {
    if (ro_ || hold_) return S_OK;
    long other = 0;
    return detail::take_hold(detail::hold_file(dir_.parent_path(), dir_.filename().string()), hold_, other);
  }

  void release_locked() {
    if (st_ != state::open && staged_.empty() && !replacing_) hold_.reset();
  }

  const fs::path dir_;
  const bool ro_;
  mutable std::shared_mutex mu_;
  state st_ = state::absent;
  std::shared_ptr<engine> eng_;
  std::weak_ptr<engine> last_;
  fs::path staged_;  // where a staged creation keeps the database until it is published
  detail::hold_ref staged_hold_;  // this process's hold on staged_ as an entry of the data directory
  bool replacing_ = false;  // staged_ replaces a store at dir_ (stage_replacement)
  detail::hold_ref hold_;  // the name's hold (see the top of the file)
  std::string failure_;  // the database's reason for the last opening, when it failed
};

class rocks_manager;
std::mutex g_registry_mu;
std::map<std::string, rocks_manager*>* g_registry = nullptr;
rocks_manager* g_last = nullptr;

class rocks_manager final : public storage_manager2 {
 public:
  rocks_manager(fs::path data, std::string key, access_mode mode)
      : data_(std::move(data)), key_(std::move(key)), mode_(mode) {}

  ~rocks_manager() override {
    {
      std::lock_guard lk(mu_);
      // Every store is closed; objects still shared by graph objects live on and answer
      // S_GRAPH_DB_CLOSED (92).
      for (auto& [name, st] : stores_) (void)st->close();  // closing always succeeds
      stores_.clear();
    }
    std::lock_guard g(g_registry_mu);
    if (g_registry) g_registry->erase(key_);
    if (g_last == this) g_last = nullptr;
  }

  S list(std::vector<std::string>& out, bool) override {
    std::lock_guard lk(mu_);
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& de : fs::directory_iterator(data_, ec)) {
      std::string n = de.path().filename().string();
      if (!valid_name(n) || !de.is_directory(ec)) continue;
      // A name staged for a replacement is stored once the staged store holds a database.
      if (has_database(where(n))) names.push_back(n);
    }
    std::lock_guard r(replacing_mu_);
    for (const auto& [n, staged] : replacing_) {
      std::error_code gone;
      if (!fs::is_directory(data_ / n, gone) && has_database(staged)) names.push_back(n);
    }
    if (ec) return S_STORAGE_ERROR;
    std::sort(names.begin(), names.end());
    out = std::move(names);
    return S_OK;
  }

  storage_interface2& get_storage(const std::string& name) override {
    if (!valid_name(name)) throw vorn_exception(S_INVALID_PARAMETER, "invalid graph name");
    std::lock_guard lk(mu_);
    return obtain(name);
  }

  std::shared_ptr<storage_interface2> get_storage_ref(const std::string& name) override {
    if (!valid_name(name)) throw vorn_exception(S_INVALID_PARAMETER, "invalid graph name");
    std::lock_guard lk(mu_);
    obtain(name);
    return stores_[name];
  }

  S stage_create(const std::string& name) override {
    if (!valid_name(name)) return S_INVALID_PARAMETER;
    if (mode_ & READ_ONLY) return S_NOT_WRITABLE;
    if (detail::inherited_from() != 0) return S_DATABASE_INACCESSIBLE;
    std::lock_guard lk(mu_);
    return obtain(name).stage();
  }

  S stage_replacement(const std::string& name) override {
    if (!valid_name(name)) return S_INVALID_PARAMETER;
    if (mode_ & READ_ONLY) return S_NOT_WRITABLE;
    if (detail::inherited_from() != 0) return S_DATABASE_INACCESSIBLE;
    std::lock_guard lk(mu_);
    fs::path staged;
    if (S s = slot(name).stage_replacement(staged)) return s;  // not opened: the old store stays closed
    std::lock_guard r(replacing_mu_);
    replacing_[name] = staged;
    return S_OK;
  }

  S end_replacement(const std::string& name, bool install) override {
    if (!valid_name(name)) return S_INVALID_PARAMETER;
    if (detail::inherited_from() != 0) return S_DATABASE_INACCESSIBLE;
    std::lock_guard lk(mu_);
    auto it = stores_.find(name);
    if (it == stores_.end()) return S_NOT_FOUND;
    const S s = it->second->end_replacement(install);
    if (!it->second->replacing()) {
      std::lock_guard r(replacing_mu_);
      replacing_.erase(name);
    }
    return s;
  }

  S finish_create(const std::string& name) override {
    if (!valid_name(name)) return S_INVALID_PARAMETER;
    std::lock_guard lk(mu_);
    return obtain(name).finish_create();
  }

  S close(const std::string& name) override {
    if (!valid_name(name)) return S_INVALID_PARAMETER;
    std::lock_guard lk(mu_);
    auto it = stores_.find(name);
    if (it == stores_.end()) return S_OK;
    return it->second->close();
  }

  S drop(const std::string& name) override {
    if (!valid_name(name)) return S_INVALID_PARAMETER;
    if (detail::inherited_from() != 0) return S_DATABASE_INACCESSIBLE;
    std::lock_guard lk(mu_);
    const fs::path dir = data_ / name;
    const bool known = stores_.count(name) != 0;
    rocks_storage& st = slot(name);
    // Nothing of a name another process keeps is touched (its open database lives in dir).
    detail::hold_ref held;
    if (S s = st.hold_name(held)) return s;
    if (known) {
      (void)st.close();  // closing always succeeds
      st.forget();
      if (st.replacing()) return S_OK;  // what was staged is gone; the old store stays
    }
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(dir, ec))) return known ? S_OK : S_DATABASE_DOES_NOT_EXIST;
    // Only ever inside the data directory: the name is one path component, and the parent of
    // what it resolves to must be the data directory itself.
    fs::path parent = fs::weakly_canonical(dir, ec).parent_path();
    if (ec || parent != fs::canonical(data_, ec)) {
      VORN_LOG(2, 2, kStorageManagerLog) << "refusing to delete " << dir.string() << ": outside the data directory";
      return S_INVALID_PARAMETER;
    }
    fs::remove_all(dir, ec);
    if (ec) {
      VORN_LOG(2, 2, kStorageManagerLog) << "cannot delete " << dir.string() << ": " << ec.message();
      return S_STORAGE_ERROR;
    }
    return S_OK;
  }

  S open_newest_memory_image(const std::string& name, std::unique_ptr<snapshot_reader>& out) override {
    if (!valid_name(name)) return S_INVALID_PARAMETER;
    return image::open_newest_image_reader(where(name) / "snapshot", out);
  }

  S storage_dir(const std::string& name, std::string& out) override {
    if (!valid_name(name)) return S_INVALID_PARAMETER;
    out = where(name).string();
    return S_OK;
  }

  S create_from_dir(const std::string& name, const std::string& dir) override {
    if (!valid_name(name) || dir.empty()) return S_INVALID_PARAMETER;
    if (mode_ & READ_ONLY) return S_NOT_WRITABLE;
    if (detail::inherited_from() != 0) return S_DATABASE_INACCESSIBLE;
    std::lock_guard lk(mu_);
    // The name is held from before the copy lands (and then, by the store that opens it, until it is
    // closed).
    rocks_storage& st = slot(name);
    detail::hold_ref held;
    if (S s = st.hold_name(held)) return s;
    // A directory of the data directory (a checkpoint inside a store) stays in this process's hands:
    // its table files and images are linked. Anything else is copied, so that the new store shares
    // no file with what lies outside.
    S s = detail::copy_store_dir(fs::path(dir), where(name), within_data(fs::path(dir)));
    if (s != S_OK) return s;
    // The store object (one left from an earlier graph of this name too) opens the copy.
    st.forget();
    st.refresh();
    return S_OK;
  }

  S data_dir(std::string& out) override {
    out = data_.string();
    return S_OK;
  }

  S install_dir(const std::string& name, const std::string& dir) override {
    if (!valid_name(name) || dir.empty()) return S_INVALID_PARAMETER;
    if (mode_ & READ_ONLY) return S_NOT_WRITABLE;
    // Nothing is closed or replaced for a directory that holds no store.
    if (S s = check_store_dir(dir)) return s;
    std::lock_guard lk(mu_);
    if (detail::inherited_from() != 0) return S_DATABASE_INACCESSIBLE;
    // The store object of the name, holding the name, lets go of the old files before they move,
    // and opens the new ones afresh (never adopting an engine of the old store that a cursor still
    // holds).
    rocks_storage& st = slot(name);
    detail::hold_ref held;
    if (S s = st.hold_name(held)) return s;
    (void)st.close();  // closing always succeeds
    st.forget();
    const S s = detail::install_store_dir(data_, where(name).filename().string(), fs::path(dir));
    st.refresh();
    return s;
  }

  long holder(const std::string& name) override {
    if (!valid_name(name)) return 0;
    std::lock_guard lk(mu_);
    auto it = stores_.find(name);
    const long pid = detail::hold_holder(detail::hold_file(data_, name));
    if (pid != 0) return pid == static_cast<long>(::getpid()) ? 0 : pid;
    // A store opened by a process that takes no holds: its database's own lock says who (asked only
    // while this process has no database of the name open, whose lock the question would release).
    if (it != stores_.end() && it->second->is_open()) return 0;
    return store_lock_holder(where(name).string());
  }

  std::string open_failure(const std::string& name) override {
    if (!valid_name(name)) return std::string();
    std::lock_guard lk(mu_);
    auto it = stores_.find(name);
    return it == stores_.end() ? std::string() : it->second->failure();
  }

 private:
  // Whether p lies below the data directory, both resolved (links and "..").
  bool within_data(const fs::path& p) const {
    std::error_code ec;
    const fs::path resolved = fs::weakly_canonical(fs::absolute(p, ec), ec);
    if (ec) return false;
    const fs::path rel = resolved.lexically_relative(data_);
    return !rel.empty() && *rel.begin() != ".." && *rel.begin() != ".";
  }

  // The directory of the name's store: a staged replacement's while one is staged.
  fs::path where(const std::string& name) {
    std::lock_guard r(replacing_mu_);
    auto it = replacing_.find(name);
    return it != replacing_.end() ? it->second : data_ / name;
  }

  // The store object of the name, made when missing; not opened.
  rocks_storage& slot(const std::string& name) {
    auto& slot = stores_[name];
    if (!slot) slot = std::make_shared<rocks_storage>(data_ / name, (mode_ & READ_ONLY) != 0);
    return *slot;
  }

  rocks_storage& obtain(const std::string& name) {
    rocks_storage& st = slot(name);
    st.refresh();
    return st;
  }

  const fs::path data_;
  const std::string key_;
  const access_mode mode_;
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<rocks_storage>> stores_;
  // The names staged for a replacement and where their new stores are (guarded by replacing_mu_
  // alone, so that open_newest_memory_image can ask beside any call).
  std::mutex replacing_mu_;
  std::map<std::string, fs::path> replacing_;
};

}  // namespace

namespace detail {

S with_store_engine(storage_interface2& store, const std::function<S(engine&)>& f) {
  auto* own = dynamic_cast<rocks_storage*>(&store);
  return own ? own->read_engine(f) : S_UNSUPPORTED;
}

}  // namespace detail

bool path_can_write(const std::string& path) {
  std::error_code ec;
  fs::path p(path);
  fs::path dir = fs::is_directory(p, ec) ? p : p.parent_path();
  if (dir.empty()) dir = ".";
  std::random_device rd;
  fs::path probe = dir / (".vorn-write-probe-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
  int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ::close(fd);
  ::unlink(probe.c_str());
  return true;
}

storage_manager2* get_storage_manager2(const std::string* data_dir, access_mode mode) {
  std::lock_guard g(g_registry_mu);
  if (!g_registry) g_registry = new std::map<std::string, rocks_manager*>();
  if (!data_dir) {
    if (g_last) return g_last;
    throw std::runtime_error("no storage manager has been opened yet");
  }
  if (data_dir->empty()) throw std::runtime_error("the data directory path is empty");
  fs::path p(*data_dir);
  std::error_code ec;
  const bool writable = (mode & READ_ONLY) == 0;
  if (writable) fs::create_directories(p, ec);
  if (!fs::is_directory(p, ec))
    throw std::runtime_error("data directory " + p.string() + " does not exist or is not a directory");
  if (writable && !path_can_write(p.string()))
    throw std::runtime_error("data directory " + p.string() + " is not writable");
  fs::path canon = fs::canonical(p, ec);
  if (ec) throw std::runtime_error("data directory " + p.string() + ": " + ec.message());
  std::string key = canon.string();
  if (auto it = g_registry->find(key); it != g_registry->end()) {
    g_last = it->second;
    return it->second;
  }
  if (writable) detail::finish_installs(canon);
  auto* m = new rocks_manager(canon, key, mode);
  (*g_registry)[key] = m;
  g_last = m;
  return m;
}

}  // namespace vorn::graph::storage
