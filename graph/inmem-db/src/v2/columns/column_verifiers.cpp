// Serial verifiers of the parallel column reads (see column_verifiers.h).
#include "graph/inmem-db/src/v2/columns/column_verifiers.h"

#include <string>

#include "bedrock/vorn_exception.h"
#include "graph/inmem-db/src/v2/records/cell_codec.h"

namespace vorn::graph::memdb::v2 {

namespace {

template <class T>
void fill_cells(const std::vector<column>& cols, const uint8_t* slot, storage::prow* row, T invalid,
                std::vector<T>& out, size_t first) {
  for (size_t j = 0; j < cols.size(); ++j) {
    cell_t<T> c = static_cast<cell_t<T>>(invalid);
    read_cell<T>(cols[j], slot, row, c);
    out[first + j] = static_cast<T>(c);
  }
}

std::vector<const entity_property_i*> selection(const entity_schema_s& s, const std::vector<std::string>* names) {
  std::vector<const entity_property_i*> sel;
  if (names == nullptr) {
    for (const auto& p : s.props) sel.push_back(&p);
  } else {
    for (const auto& n : *names) sel.push_back(s.find_prop(n));
  }
  return sel;
}

}  // namespace

template <class T>
void serial_node_column(graph_db& g, const std::vector<uint32_t>& ids, T invalid, bool keep_dirty,
                        const std::vector<std::string>* names, std::vector<T>& out) {
  out.clear();
  graph_schema_s schema;
  if (g.get_graph_schema(schema, keep_dirty) != S_OK) return;
  const auto& table = g.rel_manager.all_node_i;
  const entity_schema_s* ts = nullptr;
  for (uint32_t id : ids) {
    const uint8_t t = table.record(id)[0];
    if (t == EMPTY_TYPE) continue;
    for (const auto& s : schema.node_schema)
      if (s.type_i == t) ts = &s;
    break;
  }
  if (ts == nullptr) return;
  const auto cols = make_columns(selection(*ts, names && !names->empty() ? names : nullptr), g.node_slot_size);
  const size_t n = cols.size();
  out.assign(ids.size() * n, invalid);
  for (size_t i = 0; i < ids.size(); ++i) {
    const uint8_t* rec = table.record(ids[i]);
    if (rec[0] == EMPTY_TYPE) continue;
    storage::prow row;
    if (!cached_only(cols))
      if (STATUS_ENUM s = g.storage->get_node(rec[0], ids[i], row))
        throw vorn_exception(s, "verifier cannot read node " + std::to_string(ids[i]));
    fill_cells(cols, rec + 1, &row, invalid, out, i * n);
  }
}

template <class T>
void serial_edge_type_column(graph_db& g, uint8_t type, T invalid, bool keep_dirty,
                             const std::vector<std::string>* names, std::vector<T>& out) {
  out.clear();
  entity_schema_s schema;
  if (g.get_edge_schema(type, schema, keep_dirty) != S_OK) return;
  const auto cols = make_columns(selection(schema, names), g.edge_slot_size);
  const size_t n = cols.size();
  const auto& rel = g.rel_manager.rel_table;
  for (size_t s = 0; s < rel.size(); ++s)
    for (size_t k = 0; k < rel.row_size(s); ++k) {
      const uint8_t* rec = rel.record(s, k);
      if (rec[0] != type) continue;
      const auto& r = *reinterpret_cast<const global::rel_entity_ref*>(rec);
      storage::prow row;
      if (!cached_only(cols))
        if (STATUS_ENUM st =
                g.storage->get_edge(type, edge_id_basic{static_cast<uint32_t>(s), r.other_id(), r.rel_id()}, row))
          throw vorn_exception(st, "verifier cannot read an edge of node " + std::to_string(s));
      const size_t first = out.size();
      out.resize(first + n, invalid);
      fill_cells(cols, rec + 7, &row, invalid, out, first);
    }
}

#define VORN_VERIFIERS(T)                                                                                         \
  template void serial_node_column<T>(graph_db&, const std::vector<uint32_t>&, T, bool,                          \
                                      const std::vector<std::string>*, std::vector<T>&);                          \
  template void serial_edge_type_column<T>(graph_db&, uint8_t, T, bool, const std::vector<std::string>*, \
                                           std::vector<T>&);
VORN_VERIFIERS(long long)
VORN_VERIFIERS(int)
VORN_VERIFIERS(float)
VORN_VERIFIERS(double)
VORN_VERIFIERS(bool)
#undef VORN_VERIFIERS

}  // namespace vorn::graph::memdb::v2
