// Property rows as typed values: for listed nodes (of any types) or listed edge keys of one type,
// one row of stored values per entry, unconverted, either every property or the named ones.
// Values always come from the stored rows (also for cached properties), read in one batched
// storage call per chunk of at most BATCH entries.
#include "bedrock/string_util.h"
#include "graph/inmem-db/src/v2/store/graph_db.h"
#include "graph/inmem-db/src/v2/columns/graph_db_columns_common.h"

namespace vorn::graph::memdb::v2 {

namespace {

// Replaces row with the values of `selection` taken from `stored` by storage position.
void copy_selected(const std::vector<const entity_property_i*>& selection, const prow& stored, prow& row) {
  row.clear();
  row.reserve(selection.size());
  for (const auto* p : selection) {
    if (p->storage_pos >= stored.size())
      throw vorn_exception(S_INTERNAL_SERVER_ERROR, "stored row has no value for property: " + p->name);
    row.push_back(stored[p->storage_pos]);
  }
}

}  // namespace

STATUS_ENUM graph_db::get_node_i(const std::vector<uint32_t>& ids, std::vector<std::vector<prop_data>>& rows,
                                 bool include_invalid, const std::vector<std::string>* include_props) {
  const auto reading = enter_read();
  if (!reading) return reading.status;
  if (ids.empty()) {
    std::vector<std::vector<prop_data>>().swap(rows);
    return S_OK;
  }
  graph_schema_s schema;
  if (STATUS_ENUM s = get_graph_schema(schema, include_invalid)) return s;
  const auto& table = rel_manager.all_node_i;
  const size_t records = table.size();
  type_set occurring;
  mark_listed_types(table, ids, occurring);
  // Selections of the occurring types that have a schema entry, in increasing type id. A list,
  // even an empty one, selects exactly its names.
  const auto by_id = types_by_id(schema.node_schema);
  std::array<std::vector<const entity_property_i*>, 256> selection;
  std::array<bool, 256> has{};
  for (int t = 0; t < EMPTY_TYPE; ++t) {
    if (!occurring.test(static_cast<uint8_t>(t)) || by_id[t] == nullptr) continue;
    const entity_schema_s& ts = *by_id[t];
    selection[t] = select_props(ts, include_props, [&](const std::string& name) {
      return node_name_missing(name, ts.type);
    });
    has[t] = true;
  }

  rows.resize(ids.size());
  tbb::enumerable_thread_specific<node_batch> batches;
  for_batches(ids.size(), [&](size_t b, size_t e) {
    node_batch& nb = batches.local();
    nb.clear();
    for (size_t i = b; i < e; ++i) {
      if (ids[i] >= records) continue;
      const uint8_t t = table.record(ids[i])[0];
      if (t == EMPTY_TYPE) continue;
      if (!occurring.test(t)) {
        log_type_changed(ids[i], i);
        continue;
      }
      if (!has[t]) continue;
      nb.keys.push_back({ids[i], t});
      nb.at.push_back(i);
    }
    if (nb.keys.empty()) return;
    const auto failed = storage->get_nodes(nb.keys, nb.rows);
    if (!failed.empty())
      throw vorn_exception(S_INTERNAL_SERVER_ERROR,
                           string_util::str_format("storage.get_node() failed, id = %d",
                                                   static_cast<int>(nb.keys[failed.front().pos].id)));
    for (size_t k = 0; k < nb.keys.size(); ++k) copy_selected(selection[nb.keys[k].type_i], nb.rows[k], rows[nb.at[k]]);
  });
  return S_OK;
}

STATUS_ENUM graph_db::get_edge_i(uint8_t type, const std::vector<edge_id_basic>& ids,
                                 std::vector<std::vector<prop_data>>& rows, bool include_invalid,
                                 std::vector<std::string>* include_props) {
  const auto reading = enter_read();
  if (!reading) return reading.status;
  entity_schema_s schema;
  if (STATUS_ENUM s = get_edge_schema(type, schema, include_invalid)) return s;
  std::vector<const entity_property_i*> selection;
  if (include_props != nullptr) selection = select_props(schema, include_props, edge_name_missing);

  rows.resize(ids.size());
  tbb::enumerable_thread_specific<edge_batch> batches;
  for_batches(ids.size(), [&](size_t b, size_t e) {
    edge_batch& eb = batches.local();
    eb.keys.assign(ids.begin() + static_cast<std::ptrdiff_t>(b), ids.begin() + static_cast<std::ptrdiff_t>(e));
    const auto failed = storage->get_edges(type, eb.keys, eb.rows);
    if (!failed.empty()) {
      const edge_id_basic& key = eb.keys[failed.front().pos];
      throw vorn_exception(failed.front().status,
                           string_util::str_format(
                               "get edge data failed, edge_id.start_id = %u, .end_id = %u, rel_id = %d, type = %d",
                               key.start_id, key.end_id,
                               static_cast<int>(key.rel_id), static_cast<int>(type)));
    }
    for (size_t k = 0; k < eb.keys.size(); ++k) {
      if (include_props == nullptr) rows[b + k].swap(eb.rows[k]);
      else copy_selected(selection, eb.rows[k], rows[b + k]);
    }
  });
  return S_OK;
}

}  // namespace vorn::graph::memdb::v2
