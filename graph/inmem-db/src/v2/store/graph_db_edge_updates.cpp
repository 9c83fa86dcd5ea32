// Edge updates: new property values for edges that exist. Storage stores the values and rewrites
// the cached bytes of the out-record in place; the in-record (the twin) then receives the same
// bytes, so both copies of the edge stay identical. No record moves; the adjacency table is not
// touched.
#include <cstring>

#include "graph/inmem-db/src/v2/store/graph_db.h"

namespace vorn::graph::memdb::v2 {

namespace {

struct found_edge {
  uint8_t* out = nullptr;
  uint8_t* twin = nullptr;
};

// The out-record of the edge and its twin: S_INVALID_PARAMETER (7) when an id lies beyond the
// tables, S_NOT_FOUND (3) when either record is missing.
STATUS_ENUM find_edge(graph_db_rel_manager& rm, const edge_id_basic& key, uint8_t type_i, found_edge& f) {
  const uint32_t s = key.start_id & NODE_ID_MASK;
  const uint32_t e = key.end_id & NODE_ID_MASK;
  if (s >= rm.rel_table.size() || e >= rm.rel_rev_table.size()) return S_INVALID_PARAMETER;
  f.out = rm.find_out_record(s, e, type_i, key.rel_id);
  if (!f.out) return S_NOT_FOUND;
  f.twin = rm.find_in_record(s, e, type_i, key.rel_id);
  if (!f.twin) return S_NOT_FOUND;
  return S_OK;
}

}  // namespace

// Shared by the four operations: schema, memory lookup, storage write, twin copy.
static STATUS_ENUM update_one(graph_db& g, const edge_id_basic& key, const std::string& type,
                              const graph_db::prop_row& props, uint8_t* type_id_out,
                              const std::vector<std::string>* default_names) {
  entity_schema_s schema;
  if (STATUS_ENUM s = g.store().get_edge_schema(type, schema)) return g.log_status(s);
  found_edge f;
  if (STATUS_ENUM s = find_edge(g.rel_manager, key, schema.type_i, f)) return g.log_status(s);
  graph_db::prop_row row = props;
  if (default_names) {
    row.clear();
    // Names that are not properties of the type are refused before storage is called: no
    // default is ever read from a property that does not exist.
    for (const auto& n : *default_names) {
      const entity_property_i* p = nullptr;
      for (const auto& q : schema.props)
        if (q.name == n && q.is_valid()) {
          p = &q;
          break;
        }
      if (!p) return g.log_status(S_INVALID_PARAMETER);
      row.emplace(n, p->default_value);
    }
  }
  edge_id_basic k = key;
  uint8_t* slot = f.out + vorn::global::rel_entity_ref::header;
  if (STATUS_ENUM s = g.store().update_edge(&k, type, std::move(row), slot)) return g.log_status(s);
  if (g.edge_slot_size) std::memcpy(f.twin + vorn::global::rel_entity_ref::header, slot, g.edge_slot_size);
  if (type_id_out) *type_id_out = schema.type_i;
  return S_OK;
}

STATUS_ENUM graph_db::update_edge(const edge_id_basic& key, const std::string& type, const prop_row& props) {
  const auto writing = enter_write();
  if (!writing) return writing.status;
  check_is_writable();
  return update_one(*this, key, type, props, nullptr, nullptr);
}

STATUS_ENUM graph_db::update_edges(const std::vector<edge_id_basic>& keys, const std::vector<std::string>& types,
                                   const prop_rows& rows, long long& count, std::vector<edge_id>& updated) {
  const auto writing = enter_write();
  if (!writing) return writing.status;
  check_is_writable();
  if (keys.size() != types.size() || keys.size() != rows.size()) return log_status(S_INVALID_PARAMETER);
  count = 0;
  updated.reserve(updated.size() + keys.size());
  for (size_t i = 0; i < keys.size(); ++i) {
    uint8_t t = EMPTY_TYPE;
    if (STATUS_ENUM s = update_one(*this, keys[i], types[i], rows[i], &t, nullptr)) return s;
    ++count;
    updated.push_back(edge_id{keys[i].start_id, keys[i].end_id, keys[i].rel_id, t});
  }
  return S_OK;
}

STATUS_ENUM graph_db::update_edges(const std::vector<edge_entity>& refs, const prop_rows& rows, long long& count,
                                   std::vector<edge_id>& updated) {
  const auto writing = enter_write();
  if (!writing) return writing.status;
  check_is_writable();
  if (refs.size() != rows.size()) return log_status(S_INVALID_PARAMETER);
  count = 0;
  updated.reserve(updated.size() + refs.size());
  for (size_t i = 0; i < refs.size(); ++i) {
    edge_id_basic key{NO_NODE_ID, NO_NODE_ID, NO_REL_ID};
    if (STATUS_ENUM s = storage->get_edge_id_by_index(refs[i].type, refs[i].props, key)) return log_status(s);
    uint8_t t = EMPTY_TYPE;
    if (STATUS_ENUM s = update_one(*this, key, refs[i].type, rows[i], &t, nullptr)) return s;
    ++count;
    updated.push_back(edge_id{key.start_id, key.end_id, key.rel_id, t});
  }
  return S_OK;
}

STATUS_ENUM graph_db::set_edge_props_default(const edge_id_basic& key, const std::string& type,
                                             const std::vector<std::string>& names) {
  const auto writing = enter_write();
  if (!writing) return writing.status;
  check_is_writable();
  return update_one(*this, key, type, {}, nullptr, &names);
}

}  // namespace vorn::graph::memdb::v2
