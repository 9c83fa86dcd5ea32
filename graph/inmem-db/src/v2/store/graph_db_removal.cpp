// Node and edge removal: storage first, memory second. Removing a node removes its edges one storage
// call each, then the node; memory follows what storage actually removed, so the two never part.
#include <algorithm>

#include "bedrock/log.h"
#include "bedrock/vorn_exception.h"
#include "graph/inmem-db/src/v2/store/graph_db.h"

namespace vorn::graph::memdb::v2 {

using vorn::global::rel_entity_ref;

namespace {

constexpr const char* kGraphDbRemovalLog = "graph/inmem-db/src/v2/graph_db";

bool removed_in_storage(STATUS_ENUM s) { return s == S_OK || s == S_NOT_EXIST; }

// Removes one edge from the relation tables and, when no other edge leads from start to end any
// more, its pair from an attached adjacency table.
void forget_edge(graph_db& g, const edge_id_basic& key, uint8_t type_i) {
  uint64_t remaining = 0;
  g.rel_manager.remove_edge(key, type_i, &remaining);
  graph_db_adj* adj = g.rel_manager.adj_table;
  const uint32_t s = key.start_id & NODE_ID_MASK, e = key.end_id & NODE_ID_MASK;
  if (!adj || remaining != 0 || s >= adj->size() || e >= adj->size()) return;
  adj->remove_edge(s, e);
  // A rebuilt table also lists a self-loop under the plain id.
  if (s == e) {
    auto& l = adj->lists[s];
    auto it = std::find(l.begin(), l.end(), s);
    if (it != l.end()) l.erase(it);
  }
}

void clear_black_bit(graph_db_rel_manager& rm, uint32_t id) {
  if (rm.black_list && (id >> 3) < rm.black_list->size())
    (*rm.black_list)[id >> 3] &= static_cast<uint8_t>(~(1u << (id & 7)));
}

}  // namespace

STATUS_ENUM graph_db::remove_node(uint32_t id) {
  const auto writing = enter_write();
  if (!writing) return writing.status;
  check_is_writable();
  if (!is_live(id)) return log_status(S_NOT_FOUND);
  const uint32_t n = id & NODE_ID_MASK;
  entity_schema_s schema;
  if (STATUS_ENUM s = storage->get_node_schema_by_id(rel_manager.node_type(n), schema)) return log_status(s);

  std::vector<std::pair<edge_id_basic, uint8_t>> removed;
  // One storage call per edge; a phase stops at the first edge storage keeps.
  auto phase = [&](vorn::global::rel_row row, bool out) {
    for (size_t k = 0; k < row.size(); ++k) {
      rel_entity_ref& r = row[k];
      const uint32_t other = out ? r.other_id() : r.other();
      if (!out && other == n) continue;  // a self-loop went with the out-edges
      edge_id_basic key = out ? edge_id_basic{n, other, r.rel_id()} : edge_id_basic{other, n, r.rel_id()};
      entity_schema_s es;
      if (storage->get_edge_schema_by_id(r.type_i, es) != S_OK) return;
      if (!removed_in_storage(storage->remove_edge(&key, es.type, r.slot()))) return;
      removed.emplace_back(out ? edge_id_basic{n, other, r.rel_id()} : edge_id_basic{other, n, r.rel_id()}, r.type_i);
    }
  };
  VORN_LOG(0, 3, kGraphDbRemovalLog) << "remove node - [will] (storage edge - P1); ";
  phase(rel_manager.rel_table.row(n), true);
  VORN_LOG(0, 3, kGraphDbRemovalLog) << "remove node - [did] (storage edge - P1); ";
  VORN_LOG(0, 3, kGraphDbRemovalLog) << "remove node - [will] (storage edge - P2); ";
  phase(rel_manager.rel_rev_table.row(n), false);
  VORN_LOG(0, 3, kGraphDbRemovalLog) << "remove node - [did] (storage edge - P2); ";

  VORN_LOG(0, 3, kGraphDbRemovalLog) << "remove node - [will] (mem edge); ";
  for (const auto& [key, t] : removed) forget_edge(*this, key, t);
  VORN_LOG(0, 3, kGraphDbRemovalLog) << "remove node - [did] (mem edge); ";

  if (!rel_manager.rel_table.rows[n].empty() || !rel_manager.rel_rev_table.rows[n].empty())
    return log_status(S_INTERNAL_SERVER_ERROR, "Edges are not all deleted.");

  VORN_LOG(0, 3, kGraphDbRemovalLog) << "remove node - [will] (storage); ";
  uint32_t sid = id;
  const STATUS_ENUM s = storage->remove_node(&sid, schema.type, rel_manager.node_record(n) + 1);
  VORN_LOG(0, 3, kGraphDbRemovalLog) << "remove node - [did] (storage); ";
  if (!removed_in_storage(s)) return log_status(s);

  if (rel_manager.adj_table) {
    VORN_LOG(0, 3, kGraphDbRemovalLog) << "remove node - [will] (adj); "
                                       << "id: " << n << "; "
                                       << "adj size: " << rel_manager.adj_table->size() << ";";
    (void)rel_manager.adj_table->remove_node(n);  // n is live, so within the table: cannot fail
    VORN_LOG(0, 3, kGraphDbRemovalLog) << "remove node - [did] (adj); ";
  }
  VORN_LOG(0, 3, kGraphDbRemovalLog) << "remove node - [will] (rel); "
                                     << "id: " << n << "; "
                                     << "n size: " << rel_manager.node_id_size() << "; "
                                     << "rel size: " << rel_manager.rel_table.size() << "; "
                                     << "rel rev size: " << rel_manager.rel_rev_table.size() << ";";
  (void)rel_manager.remove_node(n);  // n is live, so within the tables: cannot fail
  // A later node may be given this id: it must not inherit the placeholder mark.
  clear_black_bit(rel_manager, n);
  VORN_LOG(0, 3, kGraphDbRemovalLog) << "remove node - [did] (rel); ";
  return S_OK;
}

STATUS_ENUM graph_db::remove_nodes(const std::vector<node_entity>& keys, Batch_Operation_Model model,
                                   std::vector<long long>& failed, std::vector<uint32_t>& removed) {
  const auto writing = enter_write();
  if (!writing) return writing.status;
  if (keys.empty()) return S_INVALID_PARAMETER;
  for (size_t i = 0; i < keys.size(); ++i) {
    uint32_t id = NO_NODE_ID;
    STATUS_ENUM s = storage->get_node_id_by_index(keys[i].type, keys[i].props, id);
    if (s == S_OK) {
      graph_data_interface2& self = *this;
      s = self.remove_node(id);
      if (s == S_OK) {
        removed.push_back(id);
        continue;
      }
    }
    failed.push_back(static_cast<long long>(i));
    if (model != Batch_Skip_Error) return s;
  }
  return S_OK;
}

STATUS_ENUM graph_db::remove_edge(const edge_id_basic& key, const std::string& type) {
  const auto writing = enter_write();
  if (!writing) return writing.status;
  check_is_writable();
  entity_schema_s schema;
  if (STATUS_ENUM s = storage->get_edge_schema(type, schema)) return log_status(s);
  const uint32_t s = key.start_id & NODE_ID_MASK, e = key.end_id & NODE_ID_MASK;
  if (s >= rel_manager.rel_table.size() || e >= rel_manager.rel_rev_table.size())
    return log_status(S_INVALID_PARAMETER);
  uint8_t* out = rel_manager.find_out_record(s, e, schema.type_i, key.rel_id);
  if (!out || !rel_manager.find_in_record(s, e, schema.type_i, key.rel_id)) return log_status(S_NOT_FOUND);
  edge_id_basic k = key;
  const STATUS_ENUM st = storage->remove_edge(&k, type, out + rel_entity_ref::header);
  if (!removed_in_storage(st)) return log_status(st);
  forget_edge(*this, edge_id_basic{s, e, key.rel_id}, schema.type_i);
  return S_OK;
}

namespace {

// Removes every edge from start to end (of one type, or of any type for an empty name), one at a
// time through the removal by key; the row closes each gap, so the walk stays at the position.
STATUS_ENUM remove_between(graph_db& g, uint32_t start, uint32_t end, const std::string& type) {
  graph_data_interface2& self = g;
  uint8_t only = EMPTY_TYPE;
  if (!type.empty()) {
    entity_schema_s schema;
    if (STATUS_ENUM s = g.store().get_edge_schema(type, schema)) return g.log_status(s);
    only = schema.type_i;
  }
  const uint32_t s = start & NODE_ID_MASK, e = end & NODE_ID_MASK;
  if (s >= g.rel_manager.rel_table.size()) return g.log_status(S_INVALID_PARAMETER);
  size_t k = 0;
  while (k < g.rel_manager.rel_table.row_size(s)) {
    const auto& r = g.rel_manager.rel_table.row(s)[k];
    if (r.other_id() != e || (!type.empty() && r.type_i != only)) {
      ++k;
      continue;
    }
    const uint16_t rel = r.rel_id();
    std::string name = type;
    if (name.empty()) {
      entity_schema_s es;
      if (STATUS_ENUM st = g.store().get_edge_schema_by_id(r.type_i, es)) return g.log_status(st);
      name = es.type;
    }
    const size_t before = g.rel_manager.rel_table.row_size(s);
    if (STATUS_ENUM st = self.remove_edge(edge_id_basic{s, e, rel}, name)) return st;
    // Removal by key always takes the record out of the row; a row that did not shrink would make
    // this walk spin, so it is treated as an internal fault.
    if (g.rel_manager.rel_table.row_size(s) >= before) return g.log_status(S_INTERNAL_SERVER_ERROR);
  }
  return S_OK;
}

}  // namespace

STATUS_ENUM graph_db::remove_edge(uint32_t start, uint32_t end, const std::string& type) {
  const auto writing = enter_write();
  if (!writing) return writing.status;
  check_is_writable();
  if (start >= rel_manager.node_id_size() || end >= rel_manager.node_id_size()) return log_status(S_INVALID_PARAMETER);
  return remove_between(*this, start, end, type);
}

STATUS_ENUM graph_db::remove_edge(const node_entity& start, const node_entity& end, const std::string& type) {
  const auto writing = enter_write();
  if (!writing) return writing.status;
  check_is_writable();
  uint32_t s = NO_NODE_ID, e = NO_NODE_ID;
  if (STATUS_ENUM st = storage->get_node_id_by_index(start.type, start.props, s)) return log_status(st);
  if (STATUS_ENUM st = storage->get_node_id_by_index(end.type, end.props, e)) return log_status(st);
  return remove_between(*this, s, e, type);
}

STATUS_ENUM graph_db::remove_edge(const std::vector<node_entity>& starts, const std::vector<node_entity>& ends,
                                  const std::vector<std::string>& types, Batch_Operation_Model model,
                                  std::vector<long long>& failed) {
  const auto writing = enter_write();
  if (!writing) return writing.status;
  check_is_writable();
  if (starts.size() != ends.size() || starts.size() != types.size())
    throw vorn_exception(S_INVALID_PARAMETER, "Parameters are not aligned.");
  graph_data_interface2& self = *this;
  for (size_t i = 0; i < starts.size(); ++i) {
    const STATUS_ENUM s = self.remove_edge(starts[i], ends[i], types[i]);
    if (s == S_OK) continue;
    failed.push_back(static_cast<long long>(i));
    if (model != Batch_Skip_Error) return s;
  }
  return S_OK;
}

}  // namespace vorn::graph::memdb::v2
