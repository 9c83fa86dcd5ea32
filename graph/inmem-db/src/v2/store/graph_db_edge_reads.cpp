// Edge reads: counts, values of one edge with its end nodes, edges between two nodes, existence,
// reference lists and lookups. Topology comes from the out-table; values from storage.
#include <atomic>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>

#include "bedrock/log.h"
#include "bedrock/string_util.h"
#include "bedrock/vorn_exception.h"
#include "graph/inmem-db/src/v2/store/graph_db.h"
#include "graph/inmem-db/src/v2/store/graph_db_utils.h"
#include "graph/inmem-db/src/v2/kernels/id_lists.h"
#include "graph/inmem-db/src/v2/kernels/type_count.h"

namespace vorn::graph::memdb::v2 {

namespace {

// Fills the type and properties of both end nodes of an edge read.
STATUS_ENUM read_ends(graph_db& g, const edge_id_basic& id, std::string& start_type, graph_db::prop_row& start_props,
                      std::string& end_type, graph_db::prop_row& end_props) {
  if (!g.is_live(id.start_id)) return g.log_status(S_NOT_FOUND, "SRC node not found");
  if (STATUS_ENUM s = utils::node::get_node_s(g.rel_manager.node_type(id.start_id), id.start_id & NODE_ID_MASK,
                                              g.store(), start_type, start_props))
    return g.log_status(s);
  if (!g.is_live(id.end_id)) return g.log_status(S_NOT_FOUND, "DEST node not found");
  if (STATUS_ENUM s = utils::node::get_node_s(g.rel_manager.node_type(id.end_id), id.end_id & NODE_ID_MASK,
                                              g.store(), end_type, end_props))
    return g.log_status(s);
  return S_OK;
}

}  // namespace

STATUS_ENUM graph_db::get_all_edge_size(size_t& n) {
  const auto reading = enter_read();
  if (!reading) return reading.status;
  if (rel_manager.all_edge_size == COUNT_NOT_KEPT) {
    const auto view = rel_manager.adjacency.current();
    rel_manager.all_edge_size =
        view ? view->entry_count(kernels::side_out) : kernels::count_records(rel_manager.rel_table);
  }
  n = rel_manager.all_edge_size;
  return S_OK;
}

STATUS_ENUM graph_db::get_edge_size(const std::string& type, size_t& n) {
  const auto reading = enter_read();
  if (!reading) return reading.status;
  entity_schema_s schema;
  if (STATUS_ENUM s = storage->get_edge_schema(type, schema)) return log_status(s);
  const auto view = rel_manager.adjacency.current();
  n = view ? kernels::count_edge_type(*view, schema.type_i)
           : kernels::count_edge_type(rel_manager.rel_table, schema.type_i);
  return S_OK;
}

STATUS_ENUM graph_db::get_edge_s(const edge_entity& edge, edge_id_basic& id, prop_row& props, std::string& start_type,
                                 prop_row& start_props, std::string& end_type, prop_row& end_props) {
  const auto reading = enter_read();
  if (!reading) return reading.status;
  entity_schema_s schema;
  if (STATUS_ENUM s = storage->get_edge_schema(edge.type, schema)) return log_status(s);
  edge_id_basic found{NO_NODE_ID, NO_NODE_ID, NO_REL_ID};
  std::vector<std::string> row;
  if (STATUS_ENUM s = storage->get_edge_by_unique_key(edge.type, edge.props, found, row)) return log_status(s);
  id = found;
  utils::fill_prop_row(schema, row, props);
  return read_ends(*this, id, start_type, start_props, end_type, end_props);
}

STATUS_ENUM graph_db::get_edge_s(edge_id_basic& id, const std::string& type, prop_row& props, std::string& start_type,
                                 prop_row& start_props, std::string& end_type, prop_row& end_props) {
  const auto reading = enter_read();
  if (!reading) return reading.status;
  entity_schema_s schema;
  if (STATUS_ENUM s = storage->get_edge_schema(type, schema)) return log_status(s);
  std::vector<std::string> row;
  if (STATUS_ENUM s = storage->get_edge_values(schema.type_i, id, row)) return log_status(s);
  utils::fill_prop_row(schema, row, props);
  return read_ends(*this, id, start_type, start_props, end_type, end_props);
}

STATUS_ENUM graph_db::get_edge_s(uint8_t type, edge_id_basic& id, std::vector<std::string>& values) {
  const auto reading = enter_read();
  if (!reading) return reading.status;
  return storage->get_edge_values(type, id, values);
}

STATUS_ENUM graph_db::get_edge_s(uint8_t type, edge_id_basic& id, const std::vector<std::string>& names,
                                 std::vector<std::string>& values) {
  const auto reading = enter_read();
  if (!reading) return reading.status;
  if (names.empty()) return S_INVALID_PARAMETER;
  entity_schema_s schema;
  if (STATUS_ENUM s = storage->get_edge_schema_by_id(type, schema)) return log_status(s);
  const std::vector<int32_t> pos = schema.get_prop_pos(names);
  if (std::find(pos.begin(), pos.end(), -1) != pos.end()) return S_INVALID_PARAMETER;
  std::vector<std::string> row;
  if (STATUS_ENUM s = storage->get_edge_values(type, id, row)) return log_status(s);
  values.resize(names.size());
  for (size_t i = 0; i < names.size(); ++i) values[i] = utils::value_or_default(row, schema.props[pos[i]]);
  return S_OK;
}

STATUS_ENUM graph_db::get_edge_s(uint8_t type, edge_id_basic& id, prop_row& props, std::string& type_name) {
  const auto reading = enter_read();
  if (!reading) return reading.status;
  entity_schema_s schema;
  if (STATUS_ENUM s = storage->get_edge_schema_by_id(type, schema)) return log_status(s);
  std::vector<std::string> row;
  if (STATUS_ENUM s = storage->get_edge_values(type, id, row)) return log_status(s);
  utils::fill_prop_row(schema, row, props);
  type_name = schema.type;
  return S_OK;
}

STATUS_ENUM graph_db::get_edges(const std::vector<edge_id_str_type>& edges, std::vector<edge_entity>& out,
                                std::vector<edge_id_str_type>& found) {
  const auto reading = enter_read();
  if (!reading) return reading.status;
  out.reserve(out.size() + edges.size());
  found.reserve(found.size() + edges.size());
  std::vector<std::string> row;
  for (const auto& e : edges) {
    entity_schema_s schema;
    if (storage->get_edge_schema(e.type, schema) != S_OK) continue;
    row.clear();
    if (storage->get_edge_values(schema.type_i, edge_id_basic{e.start_id, e.end_id, e.rel_id}, row) != S_OK) continue;
    edge_entity ent;
    ent.type = schema.type;
    utils::fill_prop_row(schema, row, ent.props);
    out.push_back(std::move(ent));
    found.push_back(e);
  }
  return S_OK;
}

STATUS_ENUM graph_db::get_edge_i(uint32_t start, uint32_t end, std::vector<int>& rel_ids,
                                 std::vector<std::string>& types) {
  const auto reading = enter_read();
  if (!reading) return reading.status;
  const size_t size = rel_manager.node_id_size();
  if (start >= size || end >= size || start >= rel_manager.rel_table.size()) return log_status(S_INVALID_PARAMETER);
  auto row = rel_manager.rel_table.row(start);
  for (size_t k = 0; k < row.size(); ++k) {
    const auto& r = row[k];
    if (r.other_id() != end) continue;
    rel_ids.push_back(r.rel_id());
    entity_schema_s schema;
    if (STATUS_ENUM s = storage->get_edge_schema_by_id(r.type_i, schema)) return log_status(s);
    types.push_back(schema.type);
  }
  return S_OK;
}

STATUS_ENUM graph_db::get_edge_i(uint32_t start, uint32_t end, uint8_t type, std::vector<int>& rel_ids) {
  const auto reading = enter_read();
  if (!reading) return reading.status;
  const size_t size = rel_manager.node_id_size();
  if (start >= size || end >= size || start >= rel_manager.rel_table.size()) return log_status(S_INVALID_PARAMETER);
  auto row = rel_manager.rel_table.row(start);
  for (size_t k = 0; k < row.size(); ++k) {
    const auto& r = row[k];
    if (r.other_id() == end && r.type_i == type) rel_ids.push_back(r.rel_id());
  }
  return S_OK;
}

bool graph_db::edge_is_exist(edge_id& edge) {
  const auto reading = guard.read();
  if (store_replaced()) return false;
  if (edge.type >= EMPTY_TYPE || edge.start_id >= rel_manager.rel_table.size()) return false;
  auto row = rel_manager.rel_table.row(edge.start_id);
  for (size_t k = 0; k < row.size(); ++k) {
    const auto& r = row[k];
    if (r.other_id() == edge.end_id && r.type_i == edge.type && r.rel_id() == edge.rel_id) return true;
  }
  return false;
}

STATUS_ENUM graph_db::get_edge_id_batch(const std::string& type, const std::string& property,
                                        const std::vector<std::string>& values, std::vector<edge_id_basic>& ids) {
  const auto reading = enter_read();
  if (!reading) return reading.status;
  if (values.empty()) {
    ids.clear();
    return S_OK;
  }
  entity_schema_s schema;
  if (STATUS_ENUM s = storage->get_edge_schema(type, schema)) throw vorn_exception(s, "edge type not found.");
  if (!schema.get_unique_prop_i(property)) throw vorn_exception(S_INVALID_PARAMETER, "invalid unique property.");
  ids.assign(values.size(), edge_id_basic{NO_NODE_ID, NO_NODE_ID, NO_REL_ID});
  // The first failing lookup (lowest position among those seen) is reported after the pass.
  std::atomic<size_t> failed_at{values.size()};
  std::atomic<int> failed_status{S_OK};
  tbb::parallel_for(tbb::blocked_range<size_t>(0, values.size(), 1), [&](const tbb::blocked_range<size_t>& r) {
    for (size_t i = r.begin(); i != r.end(); ++i) {
      if (failed_at.load(std::memory_order_relaxed) < values.size()) return;
      const STATUS_ENUM s = storage->get_edge_id_by_unique_prop(type, property, values[i], ids[i]);
      if (s != S_OK) {
        size_t expected = values.size();
        if (failed_at.compare_exchange_strong(expected, i)) failed_status.store(s);
        return;
      }
    }
  });
  const size_t at = failed_at.load();
  if (at < values.size())
    throw vorn_exception(static_cast<STATUS_ENUM>(failed_status.load()),
                         string_util::str_format("invalid property(\"%s\") at index %d", values[at].c_str(),
                                                 static_cast<int>(at)));
  return S_OK;
}

STATUS_ENUM graph_db::get_all_edge_id(std::vector<edge_id>& ids) {
  const auto reading = enter_read();
  if (!reading) return reading.status;
  if (rel_manager.rel_table.size() == 0) {
    ids.clear();
    return S_OK;
  }
  const auto view = rel_manager.adjacency.current();
  const uint64_t total = view ? view->entry_count(kernels::side_out) : kernels::count_records(rel_manager.rel_table);
  if (rel_manager.all_edge_size == COUNT_NOT_KEPT) rel_manager.all_edge_size = total;
  else if (rel_manager.all_edge_size != total)
    throw vorn_exception(S_SIZE_MISMATCH, "memory error: edge size mismatch.");
  if (view) kernels::all_edge_ids(*view, ids);
  else kernels::all_edge_ids(rel_manager.rel_table, ids);
  return S_OK;
}

STATUS_ENUM graph_db::get_edge_id_by_index(const std::string& type, const std::string& property,
                                           const std::string& value, std::vector<edge_id_basic>& ids, bool regex) {
  const auto reading = enter_read();
  if (!reading) return reading.status;
  if (STATUS_ENUM s = utils::edge::get_edge_id_by_index(*storage, type, property, &value, nullptr, false, nullptr,
                                                        false, ids, regex))
    return log_status(s);
  return S_OK;
}

STATUS_ENUM graph_db::get_edge_id_by_index(const std::string& type, const std::string& property,
                                           const std::string* low, bool low_inclusive, const std::string* high,
                                           bool high_inclusive, std::vector<edge_id_basic>& ids, bool regex) {
  const auto reading = enter_read();
  if (!reading) return reading.status;
  if (STATUS_ENUM s = utils::edge::get_edge_id_by_index(*storage, type, property, nullptr, low, low_inclusive, high,
                                                        high_inclusive, ids, regex))
    return log_status(s);
  return S_OK;
}

STATUS_ENUM graph_db::get_edge_id_by_index(std::unique_ptr<storage::index_iterator<false>>& cursor,
                                           const std::string& type, const std::string& property,
                                           const std::string* low, bool low_inclusive, const std::string* high,
                                           bool high_inclusive) {
  const auto reading = enter_read();
  if (!reading) return reading.status;
  if (STATUS_ENUM s =
          storage->get_edge_index_iterator(cursor, type, property, low, low_inclusive, high, high_inclusive))
    return log_status(s);
  return S_OK;
}

STATUS_ENUM graph_db::get_edge_id_by_index(const std::string& type, const prop_row& key, edge_id_basic& id) {
  const auto reading = enter_read();
  if (!reading) return reading.status;
  if (STATUS_ENUM s = storage->get_edge_id_by_index(type, key, id)) return log_status(s);
  return S_OK;
}

STATUS_ENUM graph_db::get_edge_id_by_prop(const std::string& type, const std::string& property,
                                          const std::string& value, std::vector<edge_id_basic>& ids, bool regex) {
  const auto reading = enter_read();
  if (!reading) return reading.status;
  if (STATUS_ENUM s =
          utils::edge::get_edge_id_by_prop(*storage, rel_manager.rel_table, type, property, value, ids, regex))
    return log_status(s);
  return S_OK;
}

STATUS_ENUM graph_db::get_edge_id_by_prop(const entity_schema_s& schema, const prop_row& props,
                                          std::vector<edge_id_basic>& ids) {
  const auto reading = enter_read();
  if (!reading) return reading.status;
  if (STATUS_ENUM s = utils::edge::get_edge_id_by_prop(*storage, rel_manager.rel_table, schema, props, ids))
    return log_status(s);
  return S_OK;
}

}  // namespace vorn::graph::memdb::v2
