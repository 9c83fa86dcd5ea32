// engine: types, properties and indexes. Every change builds a new schema snapshot, stores it with
// a synced write and only then publishes it. Changes hold ddl_mu_ and close the write gate, so no
// data write sees half of a change and index builds see every row.
#include <rocksdb/write_batch.h>

#include <algorithm>
#include <set>
#include <unordered_set>

#include "bedrock/log.h"
#include "bedrock/src/storage/engine.h"
#include "bedrock/src/storage/fault.h"

namespace vorn::graph::storage::detail {

namespace {

constexpr const char* kEngineSchemaLog = "bedrock/storage/schema";

struct ddl_lock {
  std::lock_guard<std::mutex> ddl;
  std::unique_lock<std::shared_mutex> gate;
  ddl_lock(std::mutex& m, std::shared_mutex& g) : ddl(m), gate(g) {}
};

std::string drop_marker(entity_kind k, uint8_t id) {
  std::string m = "drop:";
  m.push_back(kind_char(k));
  m.push_back(static_cast<char>(id));
  return m;
}

std::string build_marker(entity_kind k, uint8_t id, uint16_t uid) {
  std::string m = "ibuild:";
  m.push_back(kind_char(k));
  m.push_back(static_cast<char>(id));
  put_be16(m, uid);
  return m;
}

std::string one_byte(uint8_t b) { return std::string(1, static_cast<char>(b)); }

// Checks one new property: name, type and default. 7 or 13 on failure.
S check_property(const entity_property_i& p) {
  if (p.name.empty() || p.name.size() > 0xFFFF) return S_INVALID_PARAMETER;
  if (!is_known_property_type(p.type)) return S_INVALID_TYPE;
  prop_data d(p.type);
  if (!d.set_value(p.default_value)) return S_INVALID_PARAMETER;
  return S_OK;
}

void delete_dict(rocksdb::WriteBatch& b, rocksdb::ColumnFamilyHandle* cf, uint32_t uid) {
  for (char tag : {'v', 'c'}) {
    std::string lo(1, tag), hi(1, tag);
    put_be32(lo, uid);
    put_be32(hi, uid + 1);
    if (uid == 0xFFFFFFFFu) hi = std::string(1, static_cast<char>(tag + 1));
    b.DeleteRange(cf, lo, hi);
  }
}

bool overlaps(const entity_property_i& a, const entity_property_i& b) { return slot_overlaps(a, b); }

}  // namespace

// Bytes [slot_pos, slot_pos + width) of a placed live property; empty range otherwise.
std::pair<uint32_t, uint32_t> slot_range(const entity_property_i& p) {
  uint32_t w = cached_width(p.type);
  if (!(p.valid & PROP_VALID) || p.slot_pos == NO_SLOT_POS || w == 0) return {0, 0};
  return {p.slot_pos, p.slot_pos + w};
}

bool slot_overlaps(const entity_property_i& a, const entity_property_i& b) {
  auto [a0, a1] = slot_range(a);
  auto [b0, b1] = slot_range(b);
  return a0 < a1 && b0 < b1 && a0 < b1 && b0 < a1;
}

// Checks an index definition against a type; fills the positions. 7, 13 or 5.
static S check_index(const type_info& t, const index& ix, index_info& out) {
  if (ix.name.empty() || ix.name.size() > 0xFFFF) return S_INVALID_PARAMETER;
  for (const auto& other : t.indexes)
    if (other.name == ix.name) return S_ALREADY_EXIST;
  if (ix.type != INDEX_UNIQUE && ix.type != INDEX_DEFAULT && ix.type != INDEX_GEOMETRY) return S_INVALID_PARAMETER;
  if (ix.props.empty()) return S_INVALID_PARAMETER;
  out = index_info{};
  out.kind = ix.type;
  out.name = ix.name;
  for (const auto& n : ix.props) {
    int p = t.find(n);
    if (p < 0 || !t.props[p].live()) return S_INVALID_PARAMETER;
    if (!is_indexable_type(t.props[p].p.type)) return S_INVALID_TYPE;
    if (std::find(out.prop_names.begin(), out.prop_names.end(), n) != out.prop_names.end())
      return S_INVALID_PARAMETER;
    out.prop_names.push_back(n);
    out.pos.push_back(static_cast<uint16_t>(p));
  }
  return S_OK;
}

S engine::write_schema(rocksdb::WriteBatch& b, const schema_snapshot& next, entity_kind k, uint8_t id) {
  if (const type_info* t = next.get(k, id))
    b.Put(cf_[CF_SCHEMA], schema_key(k, id), encode_type(*t));
  else
    b.Delete(cf_[CF_SCHEMA], schema_key(k, id));
  b.Put(cf_[CF_SCHEMA], "uid", encode_uid_counters(next.next_prop_uid, next.next_index_uid));
  return write_data(b, true);
}

// ---- reads ----

S engine::get_all_types(entity_kind k, std::vector<std::string>& out) {
  auto snap = schema();
  std::vector<std::string> names;
  for (int i = 0; i < MAX_TYPES; ++i)
    if (const type_info* t = snap->get(k, static_cast<uint8_t>(i))) names.push_back(t->name);
  out = std::move(names);
  return S_OK;
}

S engine::get_schema(entity_kind k, const std::string& type, entity_schema_s& out) {
  auto snap = schema();
  const type_info* t = snap->find(k, type);
  if (!t) return S_NOT_FOUND;
  out = t->to_schema();
  return S_OK;
}

S engine::get_schema_by_id(entity_kind k, uint8_t id, entity_schema_s& out) {
  auto snap = schema();
  const type_info* t = snap->get(k, id);
  if (!t) return S_NOT_FOUND;
  out = t->to_schema();
  return S_OK;
}

bool engine::is_type_empty(entity_kind k, const std::string& type) {
  auto snap = schema();
  const type_info* t = snap->find(k, type);
  if (!t) return true;
  rocksdb::ReadOptions ro;
  ro.total_order_seek = true;
  std::unique_ptr<rocksdb::Iterator> it(db_->NewIterator(ro, cf_[k == NODE ? CF_NODES : CF_EDGES]));
  std::string prefix = one_byte(t->id);
  it->Seek(prefix);
  return !(it->Valid() && it->key().size() > 0 && static_cast<uint8_t>(it->key()[0]) == t->id);
}

S engine::get_unique_index(const std::string& node_type, const std::vector<std::string>& props, index& out) {
  auto snap = schema();
  const type_info* t = snap->find(NODE, node_type);
  if (!t) return S_NOT_FOUND;
  const index_info* ix = nullptr;
  if (S s = find_unique_index(*t, props, ix)) return s;
  out = index(ix->name, ix->kind, ix->prop_names);
  return S_OK;
}

S engine::find_unique_index(const type_info& t, const std::vector<std::string>& names, const index_info*& out) {
  std::set<std::string> want(names.begin(), names.end());
  if (want.size() != names.size() || want.empty()) return S_NEED_UNIQUE_INDEX;
  for (const auto& ix : t.indexes) {
    if (!ix.unique()) continue;
    if (std::set<std::string>(ix.prop_names.begin(), ix.prop_names.end()) == want) {
      out = &ix;
      return S_OK;
    }
  }
  return S_NEED_UNIQUE_INDEX;
}

// ---- types ----

S engine::create_type(entity_kind k, const std::string& type, const std::vector<entity_property_i>& props,
                      const std::vector<index>& indexes, bool single_mode) {
  if (type.empty() || type.size() > 0xFFFF) return S_INVALID_PARAMETER;
  ddl_lock lk(ddl_mu_, write_gate_);
  auto snap = schema();
  if (snap->find(k, type)) return S_ALREADY_EXIST;

  auto t = std::make_shared<type_info>();
  t->kind = k;
  t->name = type;
  t->single_mode = k == EDGE && single_mode;
  const uint32_t width = slot_width(k);
  std::set<std::string> names;
  for (const auto& p : props) {
    if (S s = check_property(p)) return s;
    if (!names.insert(p.name).second) return S_INVALID_PARAMETER;
    auto [b0, b1] = slot_range(p);
    if (b0 < b1 && b1 > width) return S_INVALID_PARAMETER;  // placed beyond the slot
    for (const auto& q : t->props)
      if (overlaps(p, q.p)) return S_INVALID_PARAMETER;
    prop_info pi;
    pi.p = p;
    pi.p.valid = static_cast<uint8_t>(p.valid & PROP_VALID);
    t->props.push_back(std::move(pi));
  }
  for (const auto& ix : indexes) {
    index_info ii;
    if (S s = check_index(*t, ix, ii)) return s == S_ALREADY_EXIST ? S_INVALID_PARAMETER : s;
    t->indexes.push_back(std::move(ii));
  }
  int id = snap->free_id(k);
  if (id < 0) return S_TYPE_NUM_IS_FULL;
  t->id = static_cast<uint8_t>(id);
  auto next = std::make_shared<schema_snapshot>(*snap);
  for (auto& p : t->props) p.uid = next->next_prop_uid++;
  for (auto& ix : t->indexes) {
    if (next->next_index_uid > 0xFFFF) return S_OUT_OF_SIZE;
    ix.uid = static_cast<uint16_t>(next->next_index_uid++);
  }
  if (!t->finish()) return S_INVALID_PARAMETER;
  next->by_name[k][t->name] = t->id;
  next->types[k][t->id] = t;
  rocksdb::WriteBatch b;
  if (S s = write_schema(b, *next, k, t->id)) return s;
  set_schema(std::move(next));
  return S_OK;
}

S engine::drop_type_data(entity_kind k, const type_info& t, const std::vector<std::vector<uint32_t>>* /*nodes*/,
                         const std::vector<std::vector<edge_mem_handle>>* edges, bool scan_edges) {
  auto snap = schema();
  rocksdb::WriteBatch b;
  const std::string lo = one_byte(t.id), hi = one_byte(static_cast<uint8_t>(t.id + 1));
  rocksdb::ReadOptions ro;
  ro.total_order_seek = true;
  std::unordered_set<uint32_t> dropped;
  if (k == NODE) {
    // Every node of the type goes, listed or not: their ids are found by the scan.
    std::unique_ptr<rocksdb::Iterator> it(db_->NewIterator(ro, cf_[CF_NODES]));
    for (it->Seek(lo); it->Valid() && static_cast<uint8_t>(it->key()[0]) == t.id; it->Next()) {
      if (it->key().size() != 5) continue;
      uint32_t id = get_be32(it->key().data() + 1);
      b.Delete(cf_[CF_NODE_IDS], be32_key(id));
      if (scan_edges) dropped.insert(id);
    }
    if (!it->status().ok()) return rocks_status(it->status());
    b.DeleteRange(cf_[CF_NODES], lo, hi);
  } else {
    b.DeleteRange(cf_[CF_EDGES], lo, hi);
  }
  std::string ilo(1, kind_char(k)), ihi(1, kind_char(k));
  ilo.push_back(static_cast<char>(t.id));
  ihi.push_back(static_cast<char>(t.id + 1));
  b.DeleteRange(cf_[CF_IDX], ilo, ihi);
  for (const auto& p : t.props) delete_dict(b, cf_[CF_DICT], p.uid);

  // Edges of other types that touch the dropped nodes, with their index entries.
  auto drop_edge = [&](uint8_t et, uint32_t s, uint32_t e, uint16_t rel) -> S {
    const type_info* ti = snap->get(EDGE, et);
    if (!ti) return S_OK;
    std::string key = edge_key(et, s, e, rel), blob;
    S rs = read_row(CF_EDGES, key, blob);
    if (rs == S_NOT_FOUND) return S_OK;
    if (rs != S_OK) return rs;
    row_vals vals;
    if (decode_row(*ti, blob, vals)) {
      std::vector<idx_entry> ents;
      index_entries(EDGE, *ti, vals, edge_suffix(s, e, rel), ents);
      for (const auto& en : ents) b.Delete(cf_[CF_IDX], en.key);
    }
    b.Delete(cf_[CF_EDGES], key);
    return S_OK;
  };
  if (edges) {
    for (const auto& part : *edges)
      for (const auto& h : part)
        if (S s = drop_edge(h.edge_type, h.start_id & NODE_ID_MASK, h.end_id & NODE_ID_MASK, h.rel_id)) return s;
  }
  if (scan_edges && !dropped.empty()) {
    std::unique_ptr<rocksdb::Iterator> it(db_->NewIterator(ro, cf_[CF_EDGES]));
    for (it->SeekToFirst(); it->Valid(); it->Next()) {
      if (it->key().size() != 11) continue;
      const char* kp = it->key().data();
      uint32_t s = get_be32(kp + 1), e = get_be32(kp + 5);
      if (dropped.count(s) || dropped.count(e))
        if (S st = drop_edge(static_cast<uint8_t>(kp[0]), s, e, get_be16(kp + 9))) return st;
    }
  }
  b.Delete(cf_[CF_META], drop_marker(k, t.id));
  auto next = snap->with(k, t.id, nullptr);
  if (S s = write_schema(b, *next, k, t.id)) return s;
  set_schema(std::move(next));
  return S_OK;
}

S engine::drop_node_type(const std::string& type, const std::vector<std::vector<uint32_t>>& nodes,
                         const std::vector<std::vector<edge_mem_handle>>& edges) {
  ddl_lock lk(ddl_mu_, write_gate_);
  auto snap = schema();
  auto t = snap->find_shared(NODE, type);
  if (!t) return S_NOT_FOUND;
  rocksdb::WriteBatch mb;
  mb.Put(cf_[CF_META], drop_marker(NODE, t->id), std::string(8, '\0'));
  if (S s = write(mb, true)) return s;
  if (fault::fire(fault::drop_after_marker)) return S_STORAGE_ERROR;
  S s = fault::fire(fault::drop_data_fails) ? S_STORAGE_ERROR : drop_type_data(NODE, *t, &nodes, &edges, false);
  return s == S_OK ? S_OK : settle_failed_drop(NODE, *t, s);
}

S engine::drop_edge_type(const std::string& type) {
  ddl_lock lk(ddl_mu_, write_gate_);
  auto snap = schema();
  auto t = snap->find_shared(EDGE, type);
  if (!t) return S_NOT_FOUND;
  rocksdb::WriteBatch mb;
  mb.Put(cf_[CF_META], drop_marker(EDGE, t->id), std::string(8, '\0'));
  if (S s = write(mb, true)) return s;
  if (fault::fire(fault::drop_after_marker)) return S_STORAGE_ERROR;
  S s = fault::fire(fault::drop_data_fails) ? S_STORAGE_ERROR : drop_type_data(EDGE, *t, nullptr, nullptr, false);
  return s == S_OK ? S_OK : settle_failed_drop(EDGE, *t, s);
}

S engine::settle_failed_drop(entity_kind k, const type_info& t, S failed) {
  rocksdb::WriteBatch undo;
  undo.Delete(cf_[CF_META], drop_marker(k, t.id));
  const S unmarked = fault::fire(fault::drop_unmark_fails) ? S_STORAGE_ERROR : write(undo, true);
  if (unmarked == S_OK) return failed;  // the type is kept, as the caller is told
  // The marker stays on disk, so the next open would complete the drop: the drop is decided.
  // Complete it now, as that open would, and tell the caller that the type is gone.
  VORN_LOG(2, 2, kEngineSchemaLog) << "drop of type " << t.name << " failed (status " << failed
                                   << ") and its marker cannot be taken back (status " << unmarked
                                   << "): completing the drop";
  const S completed =
      fault::fire(fault::drop_complete_fails) ? S_STORAGE_ERROR : drop_type_data(k, t, nullptr, nullptr, k == NODE);
  if (completed == S_OK) return S_OK;
  VORN_LOG(2, 2, kEngineSchemaLog) << "drop of type " << t.name << " cannot be completed (status " << completed
                                   << "); it completes when " << dir_.string() << " is next opened";
  return S_FATAL_FAILURE;
}

S engine::roll_forward_markers() {
  std::vector<std::string> drops, builds;
  {
    std::unique_ptr<rocksdb::Iterator> it(db_->NewIterator(rocksdb::ReadOptions(), cf_[CF_META]));
    for (it->Seek("drop:"); it->Valid() && it->key().starts_with("drop:"); it->Next())
      drops.push_back(it->key().ToString());
    for (it->Seek("ibuild:"); it->Valid() && it->key().starts_with("ibuild:"); it->Next())
      builds.push_back(it->key().ToString());
  }
  for (const auto& m : builds) {
    // An index build that did not finish: its entries are garbage under a uid no schema names.
    if (m.size() != 11) continue;
    std::string lo = m.substr(7, 4);  // kind + type + index uid: the index's key prefix
    rocksdb::WriteBatch b;
    b.DeleteRange(cf_[CF_IDX], lo, prefix_successor(lo));
    b.Delete(cf_[CF_META], m);
    if (S s = write(b, true)) return s;
  }
  for (const auto& m : drops) {
    if (m.size() != 7) continue;
    entity_kind k = m[5] == 'N' ? NODE : EDGE;
    auto id = static_cast<uint8_t>(m[6]);
    auto t = schema()->get_shared(k, id);
    VORN_LOG(1, 2, kEngineSchemaLog) << "completing an interrupted type drop in " << dir_.string();
    if (t) {
      // The drop of the listed edges was not recorded: every edge touching a dropped node goes.
      if (S s = drop_type_data(k, *t, nullptr, nullptr, k == NODE)) return s;
    } else {
      rocksdb::WriteBatch b;
      b.Delete(cf_[CF_META], m);
      if (S s = write(b, true)) return s;
    }
  }
  return S_OK;
}

// ---- indexes ----

S engine::build_index(entity_kind k, const type_info& t, const index_info& ix) {
  rocksdb::ReadOptions ro;
  ro.total_order_seek = true;
  std::unique_ptr<rocksdb::Iterator> it(db_->NewIterator(ro, cf_[k == NODE ? CF_NODES : CF_EDGES]));
  std::unordered_set<std::string> seen;
  rocksdb::WriteBatch b;
  row_vals vals;
  std::string key;
  const size_t klen = k == NODE ? 5 : 11;
  for (it->Seek(one_byte(t.id)); it->Valid() && static_cast<uint8_t>(it->key()[0]) == t.id; it->Next()) {
    if (it->key().size() != klen) continue;
    if (!decode_row(t, std::string_view(it->value().data(), it->value().size()), vals))
      return S_MAIN_FILES_ARE_DAMAGED;
    if (!unique_key(k, t, ix, vals, key)) continue;
    std::string suffix(it->key().data() + 1, klen - 1);
    if (ix.unique()) {
      if (!seen.insert(key).second) return S_CONSTRAINT_VERIFICATION_FAILED;
      b.Put(cf_[CF_IDX], key, suffix);
    } else {
      key.append(suffix);
      b.Put(cf_[CF_IDX], key, rocksdb::Slice());
    }
    if (b.Count() >= 4096) {
      if (S s = write(b, false)) return s;
      b.Clear();
    }
  }
  if (!it->status().ok()) return rocks_status(it->status());
  if (b.Count() > 0) return write(b, false);
  return S_OK;
}

S engine::create_index(entity_kind k, const std::string& type, const index& ix) {
  ddl_lock lk(ddl_mu_, write_gate_);
  auto snap = schema();
  const type_info* t = snap->find(k, type);
  if (!t) return S_NOT_FOUND;
  index_info ii;
  if (S s = check_index(*t, ix, ii)) return s;
  if (snap->next_index_uid > 0xFFFF) return S_OUT_OF_SIZE;
  ii.uid = static_cast<uint16_t>(snap->next_index_uid);
  auto next = std::make_shared<schema_snapshot>(*snap);
  next->next_index_uid++;
  // The entries are written under a uid no schema names yet; a crash or a failure leaves only
  // entries that the marker lets the next open (or the cleanup below) remove.
  const std::string marker = build_marker(k, t->id, ii.uid);
  {
    rocksdb::WriteBatch mb;
    mb.Put(cf_[CF_META], marker, std::string(8, '\0'));
    mb.Put(cf_[CF_SCHEMA], "uid", encode_uid_counters(next->next_prop_uid, next->next_index_uid));
    if (S s = write(mb, true)) return s;
  }
  S s = build_index(k, *t, ii);
  if (s != S_OK) {
    std::string lo = index_prefix(k, t->id, ii.uid);
    rocksdb::WriteBatch ub;
    ub.DeleteRange(cf_[CF_IDX], lo, prefix_successor(lo));
    ub.Delete(cf_[CF_META], marker);
    // When this cleanup cannot be written the marker stays, and the next open removes the entries:
    // they sit under a uid that no schema names, so no reader ever sees them meanwhile.
    (void)write(ub, true);
    return s;
  }
  auto nt = std::make_shared<type_info>(*t);
  nt->indexes.push_back(std::move(ii));
  if (!nt->finish()) return S_INVALID_PARAMETER;
  next = next->with(k, t->id, nt);
  rocksdb::WriteBatch b;
  b.Delete(cf_[CF_META], marker);
  if (S ws = write_schema(b, *next, k, t->id)) return ws;
  set_schema(std::move(next));
  return S_OK;
}

S engine::drop_index(entity_kind k, const std::string& type, const std::string& name) {
  ddl_lock lk(ddl_mu_, write_gate_);
  auto snap = schema();
  const type_info* t = snap->find(k, type);
  if (!t) return S_NOT_FOUND;
  auto nt = std::make_shared<type_info>(*t);
  auto it = std::find_if(nt->indexes.begin(), nt->indexes.end(), [&](const index_info& i) { return i.name == name; });
  if (it == nt->indexes.end()) return S_NOT_FOUND;
  std::string lo = index_prefix(k, t->id, it->uid);
  nt->indexes.erase(it);
  if (!nt->finish()) return S_INVALID_PARAMETER;
  auto next = snap->with(k, t->id, nt);
  rocksdb::WriteBatch b;
  b.DeleteRange(cf_[CF_IDX], lo, prefix_successor(lo));
  if (S s = write_schema(b, *next, k, t->id)) return s;
  set_schema(std::move(next));
  return S_OK;
}

// ---- properties ----

S engine::add_property(entity_kind k, const std::string& type, const entity_property_i& prop) {
  ddl_lock lk(ddl_mu_, write_gate_);
  auto snap = schema();
  const type_info* t = snap->find(k, type);
  if (!t) return S_NOT_FOUND;
  if (t->find(prop.name) >= 0) return S_ALREADY_EXIST;  // dirty properties included
  if (S s = check_property(prop)) return s;
  for (const auto& q : t->props)
    if (overlaps(prop, q.p)) return S_INVALID_PARAMETER;
  auto next = std::make_shared<schema_snapshot>(*snap);
  auto nt = std::make_shared<type_info>(*t);
  prop_info pi;
  pi.p = prop;
  pi.p.valid = static_cast<uint8_t>(prop.valid & PROP_VALID);
  pi.uid = next->next_prop_uid++;
  nt->props.push_back(std::move(pi));
  if (!nt->finish()) return S_INVALID_PARAMETER;
  next = next->with(k, t->id, nt);
  rocksdb::WriteBatch b;
  if (S s = write_schema(b, *next, k, t->id)) return s;
  set_schema(std::move(next));
  return S_OK;
}

S engine::remove_property(entity_kind k, const std::string& type, const std::string& name) {
  ddl_lock lk(ddl_mu_, write_gate_);
  auto snap = schema();
  const type_info* t = snap->find(k, type);
  if (!t) return S_NOT_FOUND;
  int pos = t->find(name);
  if (pos < 0 || !t->props[pos].live()) return S_NOT_FOUND;
  if (t->indexed(static_cast<uint16_t>(pos))) return S_UNSAFE_OPERATION;
  auto nt = std::make_shared<type_info>(*t);
  nt->props[pos].p.valid = static_cast<uint8_t>(nt->props[pos].p.valid & ~PROP_VALID);
  if (!nt->finish()) return S_INVALID_PARAMETER;
  auto next = snap->with(k, t->id, nt);
  rocksdb::WriteBatch b;
  if (S s = write_schema(b, *next, k, t->id)) return s;
  set_schema(std::move(next));
  return S_OK;
}

S engine::finish_projection(entity_kind k, const std::string& type) {
  ddl_lock lk(ddl_mu_, write_gate_);
  auto snap = schema();
  const type_info* t = snap->find(k, type);
  if (!t) return S_NOT_FOUND;
  auto nt = std::make_shared<type_info>(*t);
  rocksdb::WriteBatch b;
  std::vector<prop_info> kept;
  for (auto& p : nt->props) {
    if (p.live())
      kept.push_back(std::move(p));
    else
      delete_dict(b, cf_[CF_DICT], p.uid);  // rows drop the dead values on their next write
  }
  nt->props = std::move(kept);
  if (!nt->finish()) return S_INVALID_PARAMETER;
  auto next = snap->with(k, t->id, nt);
  if (S s = write_schema(b, *next, k, t->id)) return s;
  set_schema(std::move(next));
  return S_OK;
}

}  // namespace vorn::graph::storage::detail
