// Node reads: counts, values, ids by type and page, degrees, index and property lookups, the value
// range search and the black list. Topology and types come from the node table; property values
// from storage (the range search reads cached values straight from the records).
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>

#include "bedrock/log.h"
#include "bedrock/vorn_exception.h"
#include "graph/inmem-db/src/v2/records/cell_codec.h"
#include "graph/inmem-db/src/v2/store/graph_db.h"
#include "graph/inmem-db/src/v2/store/graph_db_utils.h"
#include "graph/inmem-db/src/v2/kernels/id_lists.h"
#include "graph/inmem-db/src/v2/kernels/node_degree.h"
#include "graph/inmem-db/src/v2/kernels/type_count.h"

namespace vorn::graph::memdb::v2 {

using vorn::global::load_type;
using vorn::global::node_i_ref;

namespace {

// The degree passes read the kept adjacency view when it is current (the caller holds `view` for the
// length of the pass), the rows otherwise.
kernels::degree_tables tables_of(graph_db_rel_manager& rm, const kernels::adjacency_view_ref& view) {
  return {rm.all_node_i, rm.rel_table, rm.rel_rev_table, view.get()};
}

// Bounds of the range search, converted by the property's type. A bound that holds no number, or
// one out of the type's range, is refused (7).
template <class T>
struct bound {
  bool present = false;
  T value{};
  bool inclusive = false;
};

// The stored row of texts of one node; a read that fails or throws (storage answers some failures
// by throwing) is a row the range search does not have, so no exception crosses its parallel pass.
bool stored_row(graph_db& g, uint32_t id, std::vector<std::string>& row) {
  row.clear();
  try {
    return g.get_node_s(id, row) == S_OK;
  } catch (const vorn_exception&) {
    return false;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
    return false;
  }
}

bool parse_bound(const std::string* text, bool inclusive, bool floating, bound<double>& d, bound<int64_t>& i) {
  if (!text) return true;
  const char* b = text->c_str();
  char* end = nullptr;
  errno = 0;
  if (floating) {
    const double v = std::strtod(b, &end);
    if (end == b || errno == ERANGE) return false;
    d = {true, v, inclusive};
  } else {
    const long long v = std::strtoll(b, &end, 10);
    if (end == b || errno == ERANGE) return false;
    i = {true, v, inclusive};
  }
  return true;
}

template <class T>
bool within(const T& v, const bound<T>& lo, const bound<T>& hi) {
  if (lo.present && !(v > lo.value || (lo.inclusive && v == lo.value))) return false;
  if (hi.present && !(v < hi.value || (hi.inclusive && v == hi.value))) return false;
  return true;
}

template <class T>
bool empty_range(const bound<T>& lo, const bound<T>& hi) {
  return lo.present && hi.present && hi.value < lo.value;
}

}  // namespace

STATUS_ENUM graph_db::stat_inout_degree(SearchDirectionType dir, size_t n, std::vector<uint32_t>& ids,
                                        std::vector<uint64_t>& degrees, bool descending) {
  const auto reading = enter_read();
  if (!reading) return reading.status;
  ids.clear();
  degrees.clear();
  if (n == 0) return S_OK;
  const auto view = rel_manager.adjacency.current();
  const auto top = kernels::rank_by_degree(tables_of(rel_manager, view), dir, n, descending);
  ids.resize(top.size());
  degrees.resize(top.size());
  for (size_t i = 0; i < top.size(); ++i) {
    ids[i] = top[i].id;
    degrees[i] = static_cast<uint64_t>(static_cast<int64_t>(top[i].degree));
  }
  return S_OK;
}

size_t graph_db::get_node_id_size() {
  const auto reading = guard.read();
  if (store_replaced()) return 0;
  return rel_manager.node_id_size();
}

uint8_t graph_db::get_node_type_i(uint32_t id) {
  const auto reading = guard.read();
  if (store_replaced()) return EMPTY_TYPE;
  // An id past the table reads as an empty record rather than running out of range.
  return id < rel_manager.node_id_size() ? rel_manager.all_node_i.record(id)[0] : EMPTY_TYPE;
}

STATUS_ENUM graph_db::get_all_node_size(size_t& n) {
  const auto reading = enter_read();
  if (!reading) return reading.status;
  if (rel_manager.all_node_size != COUNT_NOT_KEPT) {
    n = rel_manager.all_node_size;
    return S_OK;
  }
  std::vector<uint32_t> free_ids;
  if (STATUS_ENUM s = storage->get_free_node_ids(free_ids)) return log_status(s);
  // Free ids that storage knows beyond the node table do not make the table smaller.
  const size_t size = rel_manager.node_id_size();
  const size_t free_here = static_cast<size_t>(
      std::count_if(free_ids.begin(), free_ids.end(), [size](uint32_t id) { return id < size; }));
  n = size - std::min(size, free_here);
  rel_manager.all_node_size = n;
  return S_OK;
}

STATUS_ENUM graph_db::get_node_size(const std::string& type, size_t& n) {
  const auto reading = enter_read();
  if (!reading) return reading.status;
  entity_schema_s schema;
  if (STATUS_ENUM s = storage->get_node_schema(type, schema)) return log_status(s);
  n = kernels::count_node_type(rel_manager.all_node_i, schema.type_i);
  return S_OK;
}

STATUS_ENUM graph_db::get_node_s(const std::string& type, const prop_row& key, uint32_t& id, prop_row& props) {
  const auto reading = enter_read();
  if (!reading) return reading.status;
  entity_schema_s schema;
  if (STATUS_ENUM s = storage->get_node_schema(type, schema)) return log_status(s);
  std::vector<std::string> row;
  if (STATUS_ENUM s = storage->get_node_by_unique_key(type, key, id, row)) return log_status(s);
  utils::fill_prop_row(schema, row, props);
  return S_OK;
}

STATUS_ENUM graph_db::get_node_s(uint32_t id, std::string& type, prop_row& props) {
  const auto reading = enter_read();
  if (!reading) return reading.status;
  if (!is_live(id)) return log_status(S_NOT_FOUND);
  if (STATUS_ENUM s = utils::node::get_node_s(rel_manager.node_type(id), id, *storage, type, props))
    return log_status(s);
  return S_OK;
}

STATUS_ENUM graph_db::get_node_s(uint32_t id, std::vector<std::string>& values) {
  const auto reading = enter_read();
  if (!reading) return reading.status;
  if (id >= rel_manager.node_id_size()) return S_INVALID_PARAMETER;
  return storage->get_node_values(rel_manager.all_node_i.record(id)[0], id, values);
}

STATUS_ENUM graph_db::get_node_s(uint32_t id, const std::vector<std::string>& names,
                                 std::vector<std::string>& values) {
  const auto reading = enter_read();
  if (!reading) return reading.status;
  if (id >= rel_manager.node_id_size() || names.empty()) return S_INVALID_PARAMETER;
  entity_schema_s schema;
  if (STATUS_ENUM s = storage->get_node_schema_by_id(rel_manager.all_node_i.record(id)[0], schema))
    return log_status(s);
  const std::vector<int32_t> pos = schema.get_prop_pos(names);
  if (std::find(pos.begin(), pos.end(), -1) != pos.end()) return S_INVALID_PARAMETER;
  std::vector<std::string> row;
  if (STATUS_ENUM s = storage->get_node_values(schema.type_i, id, row)) return log_status(s);
  values.resize(names.size());
  for (size_t i = 0; i < names.size(); ++i) values[i] = utils::value_or_default(row, schema.props[pos[i]]);
  return S_OK;
}

STATUS_ENUM graph_db::get_nodes(const std::vector<uint32_t>& ids, std::vector<node_entity>& nodes,
                                std::vector<uint32_t>& found) {
  const auto reading = enter_read();
  if (!reading) return reading.status;
  nodes.reserve(nodes.size() + ids.size());
  found.reserve(found.size() + ids.size());
  for (uint32_t id : ids) {
    if (!is_live(id)) continue;
    node_entity e;
    if (utils::node::get_node_s(rel_manager.node_type(id), id, *storage, e.type, e.props) != S_OK) continue;
    nodes.push_back(std::move(e));
    found.push_back(id);
  }
  return S_OK;
}

STATUS_ENUM graph_db::get_node_s_batch(uint32_t start, size_t n, std::vector<std::string>& types,
                                       std::vector<std::string>& keys, std::vector<uint32_t>& ids) {
  const auto reading = enter_read();
  if (!reading) return reading.status;
  const size_t size = rel_manager.node_id_size();
  size_t counted = 0;
  std::vector<std::string> row;
  for (size_t id = start; counted < n && id < size; ++id) {
    const uint8_t t = rel_manager.all_node_i.record(id)[0];
    if (t >= EMPTY_TYPE) continue;
    entity_schema_s schema;
    if (storage->get_node_schema_by_id(t, schema) != S_OK) continue;
    row.clear();
    if (storage->get_node_values(t, static_cast<uint32_t>(id), row) != S_OK) continue;
    const int32_t p = schema.get_first_unique_prop_pos();
    if (p < 0) continue;
    keys.push_back(utils::value_or_default(row, schema.props[p]));
    ids.push_back(static_cast<uint32_t>(id));
    types.push_back(schema.type);
    ++counted;
  }
  return S_OK;
}

STATUS_ENUM graph_db::get_node_i(const std::string& type, std::vector<uint32_t>& ids, uint32_t start,
                                 uint64_t count) {
  const auto reading = enter_read();
  if (!reading) return reading.status;
  entity_schema_s schema;
  if (STATUS_ENUM s = storage->get_node_schema(type, schema)) return s;
  graph_data_interface2& self = *this;
  return self.get_node_i(schema.type_i, ids, start, count);
}

STATUS_ENUM graph_db::get_node_i(const std::string& type, int page, int limit, std::vector<uint32_t>& ids) {
  const auto reading = enter_read();
  if (!reading) return reading.status;
  if (page < 0 || limit < 1) return S_INVALID_PARAMETER;
  entity_schema_s schema;
  if (STATUS_ENUM s = storage->get_node_schema(type, schema)) return s;
  const uint64_t skip = static_cast<uint64_t>(page) * static_cast<uint64_t>(limit);
  const size_t size = rel_manager.node_id_size();
  if (skip >= size) return S_OK;
  uint64_t passed = 0;
  for (size_t id = 0; id < size && ids.size() < static_cast<size_t>(limit); ++id) {
    if (rel_manager.all_node_i.record(id)[0] != schema.type_i) continue;
    if (passed < skip) {
      ++passed;
      continue;
    }
    ids.push_back(static_cast<uint32_t>(id));
  }
  return S_OK;
}

STATUS_ENUM graph_db::get_all_node_id(std::vector<uint32_t>& ids) {
  const auto reading = enter_read();
  if (!reading) return reading.status;
  kernels::all_node_ids(rel_manager.all_node_i, ids);
  return S_OK;
}

STATUS_ENUM graph_db::get_node_index(const std::vector<uint32_t>& ids, std::vector<std::string>& types,
                                     std::vector<prop_row>& keys) {
  const auto reading = enter_read();
  if (!reading) return reading.status;
  if (ids.empty()) {
    types.clear();
    keys.clear();
    return S_OK;
  }
  types.resize(ids.size());
  keys.resize(ids.size());
  for (size_t i = 0; i < ids.size(); ++i) {
    if (!is_live(ids[i])) return log_status(S_NOT_FOUND);
    if (STATUS_ENUM s =
            utils::node::get_node_index(rel_manager.node_type(ids[i]), ids[i], *storage, types[i], keys[i]))
      return log_status(s);
  }
  return S_OK;
}

STATUS_ENUM graph_db::get_node_id_by_index(const std::string& type, const std::string& property,
                                           const std::string& value, std::vector<uint32_t>& ids, bool regex) {
  const auto reading = enter_read();
  if (!reading) return reading.status;
  if (STATUS_ENUM s = utils::node::get_node_id_by_index(*storage, type, property, &value, nullptr, false, nullptr,
                                                        false, ids, regex))
    return log_status(s);
  return S_OK;
}

STATUS_ENUM graph_db::get_node_id_by_index(const std::string& type, const std::string& property,
                                           const std::string* low, bool low_inclusive, const std::string* high,
                                           bool high_inclusive, std::vector<uint32_t>& ids, bool regex) {
  const auto reading = enter_read();
  if (!reading) return reading.status;
  if (STATUS_ENUM s = utils::node::get_node_id_by_index(*storage, type, property, nullptr, low, low_inclusive, high,
                                                        high_inclusive, ids, regex))
    return log_status(s);
  return S_OK;
}

STATUS_ENUM graph_db::get_node_id_by_index(std::unique_ptr<storage::index_iterator<true>>& cursor,
                                           const std::string& type, const std::string& property,
                                           const std::string* low, bool low_inclusive, const std::string* high,
                                           bool high_inclusive) {
  const auto reading = enter_read();
  if (!reading) return reading.status;
  if (STATUS_ENUM s =
          storage->get_node_index_iterator(cursor, type, property, low, low_inclusive, high, high_inclusive))
    return log_status(s);
  return S_OK;
}

STATUS_ENUM graph_db::get_node_id_by_index(const std::string& type, const prop_row& key, uint32_t& id) {
  const auto reading = enter_read();
  if (!reading) return reading.status;
  if (STATUS_ENUM s = storage->get_node_id_by_index(type, key, id)) return log_status(s);
  return S_OK;
}

STATUS_ENUM graph_db::get_node_id_by_prop(const std::string& type, const std::string& property,
                                          const std::string& value, std::vector<uint32_t>& ids, bool regex) {
  const auto reading = enter_read();
  if (!reading) return reading.status;
  if (STATUS_ENUM s =
          utils::node::get_node_id_by_prop(*storage, rel_manager.all_node_i, type, property, value, ids, regex))
    return log_status(s);
  return S_OK;
}

STATUS_ENUM graph_db::get_node_id_by_prop(const std::string& type, const prop_row& props,
                                          std::vector<uint32_t>& ids) {
  const auto reading = enter_read();
  if (!reading) return reading.status;
  entity_schema_s schema;
  if (STATUS_ENUM s = storage->get_node_schema(type, schema)) return log_status(s);
  return get_node_id_by_prop(schema, props, ids);
}

STATUS_ENUM graph_db::get_node_id_by_prop(const entity_schema_s& schema, const prop_row& props,
                                          std::vector<uint32_t>& ids) {
  const auto reading = enter_read();
  if (!reading) return reading.status;
  if (STATUS_ENUM s = utils::node::get_node_id_by_prop(*storage, rel_manager.all_node_i, schema, props, ids))
    return log_status(s);
  return S_OK;
}

STATUS_ENUM graph_db::get_nodes_with_prop_range(const std::string& type, const std::string& property,
                                                const std::string* low, bool low_inclusive, const std::string* high,
                                                bool high_inclusive, std::vector<uint32_t>& ids) {
  const auto reading = enter_read();
  if (!reading) return reading.status;
  entity_schema_s schema;
  if (STATUS_ENUM s = storage->get_node_schema(type, schema)) return log_status(s);
  const entity_property_i* prop = schema.find_prop(property);
  if (!prop) return S_INVALID_PARAMETER;
  const int32_t pt = prop->type;
  const bool text = pt == String || pt == Text;
  if (!text && !(pt >= Bool && pt <= 99)) return S_INVALID_PARAMETER;

  // Index path: an index that leads with the property answers with its own key order.
  for (const auto& ix : schema.indexes) {
    if (!ix.props.empty() && ix.props.front() == property)
      return utils::node::get_node_id_by_index(*storage, type, property, nullptr, low, low_inclusive, high,
                                               high_inclusive, ids, false);
  }

  // Scan path. Values that are missing or cannot be read are never reported.
  const bool floating = is_float_type(pt);
  bound<double> dlo, dhi;
  bound<int64_t> ilo, ihi;
  bound<std::string> slo, shi;
  if (text) {
    if (low) slo = {true, *low, low_inclusive};
    if (high) shi = {true, *high, high_inclusive};
    if (empty_range(slo, shi)) {
      ids.clear();
      return S_OK;
    }
  } else {
    if (!parse_bound(low, low_inclusive, floating, dlo, ilo) || !parse_bound(high, high_inclusive, floating, dhi, ihi))
      return S_INVALID_PARAMETER;
    if (floating ? empty_range(dlo, dhi) : empty_range(ilo, ihi)) {
      ids.clear();
      return S_OK;
    }
  }

  const uint8_t type_i = schema.type_i;
  const auto& nodes = rel_manager.all_node_i;
  std::vector<uint32_t> out(nodes.size());
  std::atomic<size_t> used{0};
  tbb::parallel_for(tbb::blocked_range<size_t>(0, nodes.size(), 256), [&](const tbb::blocked_range<size_t>& r) {
    std::vector<std::string> row;
    for (size_t i = r.begin(); i != r.end(); ++i) {
      const uint8_t* rec = nodes.record(i);
      if (load_type(rec) != type_i) continue;
      const auto& ref = *reinterpret_cast<const node_i_ref*>(rec);
      const uint32_t id = static_cast<uint32_t>(i);
      bool hit;
      if (text) {
        hit = stored_row(*this, id, row) && prop->storage_pos < row.size() && within(row[prop->storage_pos], slo, shi);
      } else {
        // Held in the record: its cached bytes; else the stored value text (or the default text).
        int64_t v = 0;
        const bool got = prop->slot_pos != NO_SLOT_POS
                             ? read_slot_i64(ref.slot(), *prop, node_slot_size, v)
                             : is_numeric_type(pt) && stored_row(*this, id, row) && stored_text_i64(*prop, row, v);
        if (!got) continue;
        if (floating) {
          double d;
          std::memcpy(&d, &v, sizeof d);
          hit = within(d, dlo, dhi);
        } else {
          hit = within(v, ilo, ihi);
        }
      }
      if (hit) out[used.fetch_add(1, std::memory_order_relaxed)] = id;
    }
  });
  out.resize(used.load());
  ids.swap(out);
  return S_OK;
}

STATUS_ENUM graph_db::get_black_node_id(std::vector<int>& ids, bool sorted) {
  const auto reading = enter_read();
  if (!reading) return reading.status;
  rel_manager.get_black_node_id(ids, sorted);
  return S_OK;
}

STATUS_ENUM graph_db::get_node_degree_batch(uint32_t start, size_t count, SearchDirectionType dir,
                                            std::vector<uint64_t>& degrees) {
  const auto reading = enter_read();
  if (!reading) return reading.status;
  degrees.clear();
  const size_t size = rel_manager.node_id_size();
  if (start >= size) return S_INVALID_PARAMETER;
  const auto view = rel_manager.adjacency.current();
  kernels::degree_window(tables_of(rel_manager, view), start, std::min(count, size - start), dir, degrees);
  return S_OK;
}

}  // namespace vorn::graph::memdb::v2
