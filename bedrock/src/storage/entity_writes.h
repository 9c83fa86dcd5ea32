// What the writes of nodes and of edges share (private to libbedrock): one trait per entity kind,
// and the index bookkeeping of a rewritten row. The engine's single updates and removals
// (engine_writes.cpp), its batch upserts (engine_nodes.cpp, engine_edges.cpp), its slot rewrites
// (engine_slots.cpp) and its reads of one entity (engine_entities.cpp) are written once over these.
//
// Thread-safety: stateless helpers; a batch_keys belongs to the one batch that fills it.
#pragma once
#include <rocksdb/write_batch.h>

#include <algorithm>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "bedrock/src/storage/engine.h"

namespace vorn::graph::storage::detail {

// A node: named by its id; its row is keyed type + BE32 id, its index entries end with BE32 id,
// and its single writes lock the node.
template <>
struct entity_traits<NODE> {
  using id_type = uint32_t;
  static constexpr cf_id rows = CF_NODES;
  static constexpr size_t key_size = 5;
  static constexpr S missing = S_NODE_NOT_EXIST;
  static constexpr size_t suffix_size = 4;  // of its index entries' values
  static id_type id_of_suffix(const char* s) { return get_be32(s); }
  static id_type id_of_key(const char* key) { return id_of_suffix(key + 1); }
  // The row key a read names: the id as the caller gives it.
  static std::string read_key(uint8_t type, id_type id) { return node_key(type, id); }
  static std::string row_key(uint8_t type, id_type id) { return node_key(type, id & NODE_ID_MASK); }
  static std::string suffix(id_type id) { return be32_key(id & NODE_ID_MASK); }
  static std::string stripe_key(uint8_t, id_type id) {
    std::string k = "n";
    put_be32(k, id & NODE_ID_MASK);
    return k;
  }
};

// An edge: named by (start, end, rel); its row is keyed type + BE32 start + BE32 end + BE16 rel,
// its index entries end with the last ten of those bytes, and its single writes lock the (type,
// start, end) triple, the lock its rel id is chosen under.
template <>
struct entity_traits<EDGE> {
  using id_type = edge_id_basic;
  static constexpr cf_id rows = CF_EDGES;
  static constexpr size_t key_size = 11;
  static constexpr S missing = S_EDGE_NOT_EXIST;
  static constexpr size_t suffix_size = 10;
  static id_type id_of_suffix(const char* s) { return edge_id_basic{get_be32(s), get_be32(s + 4), get_be16(s + 8)}; }
  static id_type id_of_key(const char* key) { return id_of_suffix(key + 1); }
  static std::string read_key(uint8_t type, const id_type& id) { return row_key(type, id); }
  static std::string row_key(uint8_t type, const id_type& id) {
    return edge_key(type, id.start_id & NODE_ID_MASK, id.end_id & NODE_ID_MASK, id.rel_id);
  }
  static std::string suffix(const id_type& id) {
    return edge_suffix(id.start_id & NODE_ID_MASK, id.end_id & NODE_ID_MASK, id.rel_id);
  }
  static std::string stripe_key(uint8_t type, const id_type& id) {
    std::string k = "e";
    put_u8(k, type);
    put_be32(k, id.start_id & NODE_ID_MASK);
    put_be32(k, id.end_id & NODE_ID_MASK);
    return k;
  }
};

// Writes into b the index changes of a row rewritten from the entries old_e to new_e (old_e empty
// for a new row): deletes the entries only the old row has, puts those only the new row has, and
// shows each to lost(e) or gained(e).
template <class Lost, class Gained>
void index_changes(rocksdb::WriteBatch& b, rocksdb::ColumnFamilyHandle* idx, const std::vector<idx_entry>& old_e,
                   const std::vector<idx_entry>& new_e, Lost&& lost, Gained&& gained) {
  for (const auto& e : old_e)
    if (std::find(new_e.begin(), new_e.end(), e) == new_e.end()) {
      b.Delete(idx, e.key);
      lost(e);
    }
  for (const auto& e : new_e)
    if (std::find(old_e.begin(), old_e.end(), e) == old_e.end()) {
      b.Put(idx, e.key, e.value);
      gained(e);
    }
}

inline void index_changes(rocksdb::WriteBatch& b, rocksdb::ColumnFamilyHandle* idx,
                          const std::vector<idx_entry>& old_e, const std::vector<idx_entry>& new_e) {
  index_changes(b, idx, old_e, new_e, [](const idx_entry&) {}, [](const idx_entry&) {});
}

// Values of properties being removed stay in a rewritten row: old's values of the type's dead
// properties go into vals.
inline void keep_removed_values(const type_info& t, const row_vals& old, row_vals& vals) {
  for (size_t i = 0; i < t.props.size(); ++i)
    if (!t.props[i].live() && old.present[i]) {
      vals.v[i] = old.v[i];
      vals.present[i] = 1;
    }
}

// What the earlier rows of a batch did to unique keys, which the store cannot show until the batch
// is written: the keys they hold now (and the entity holding each) and the keys they let go.
template <class Owner>
struct batch_keys {
  std::unordered_map<std::string, Owner> owner;
  std::unordered_set<std::string> freed;

  // The holder of unique key k: an earlier row of the batch, else the index entry that
  // read(k, value) gives (its status when it fails; S_NOT_FOUND for a key the batch let go), made
  // an Owner by decode; S_MAIN_FILES_ARE_DAMAGED for an entry of another size than `size`.
  template <class Read, class Decode>
  S holder(const std::string& k, Owner& who, Read&& read, size_t size, Decode&& decode) const {
    if (auto it = owner.find(k); it != owner.end()) {
      who = it->second;
      return S_OK;
    }
    if (freed.count(k)) return S_NOT_FOUND;
    std::string v;
    if (S s = read(k, v)) return s;
    if (v.size() != size) return S_MAIN_FILES_ARE_DAMAGED;
    who = decode(v);
    return S_OK;
  }

  // index_changes of one row of the batch, held by `who`.
  void change(rocksdb::WriteBatch& b, rocksdb::ColumnFamilyHandle* idx, const std::vector<idx_entry>& old_e,
              const std::vector<idx_entry>& new_e, const Owner& who) {
    index_changes(
        b, idx, old_e, new_e,
        [&](const idx_entry& e) {
          if (!e.ix->unique()) return;
          owner.erase(e.key);
          freed.insert(e.key);
        },
        [&](const idx_entry& e) {
          if (!e.ix->unique()) return;
          freed.erase(e.key);
          owner[e.key] = who;
        });
  }
};

}  // namespace vorn::graph::storage::detail
