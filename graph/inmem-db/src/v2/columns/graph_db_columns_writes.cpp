// Typed property column writes: one property of listed nodes, of listed edges, or of every edge of
// a type, the values handed to storage as text in one column update (storage converts them, writes
// every row in one atomic, synced write and then rewrites the records' cached bytes; an edge's
// in-table twin then takes a copy of the out-record's bytes).
//
// A column write is a write of the graph: it runs the writability check (a read-only graph or a
// storage mode other than read-write refuses it with 28) and stamps the instance version, so caches
// keyed on the version see the change.
//
// All or nothing before the first write: a parallel pre-pass checks every position (the id or key
// names a live node / an existing edge of the type with its in-table twin, the value text is a value
// of the property's type, and no node or edge is named twice) and throws before anything is written.
// The storage write is all or nothing too, and durable when the call returns.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

#include <oneapi/tbb/parallel_sort.h>

#include "bedrock/huge_pages.h"
#include "bedrock/string_util.h"
#include "graph/inmem-db/src/v2/store/edge_record_finder.h"
#include "graph/inmem-db/src/v2/store/edge_type_order.h"
#include "graph/inmem-db/src/v2/store/graph_db.h"
#include "graph/inmem-db/src/v2/columns/graph_db_columns_common.h"

namespace vorn::graph::memdb::v2 {

namespace {

// The first live property of that name (a dirty one of the same name is being removed).
const entity_property_i* live_prop(const entity_schema_s& s, const std::string& name) {
  for (const auto& p : s.props)
    if (p.name == name && p.is_valid()) return &p;
  return nullptr;
}

// Throws S_INVALID_PARAMETER (7) unless the text is a value of the property's type.
void check_value_text(const entity_property_i& p, const std::string& text) {
  if (!db_entity_property_trans(p.type, text))
    throw vorn_exception(S_INVALID_PARAMETER,
                         string_util::str_format("invalid value for property %s: %s", p.name.c_str(), text.c_str()));
}

// Throws S_INVALID_PARAMETER (7) when two keys are equal (keys is sorted in place).
template <class K>
void refuse_duplicates(std::vector<K>& keys, const char* what) {
  tbb::parallel_sort(keys.begin(), keys.end());
  if (std::adjacent_find(keys.begin(), keys.end()) != keys.end())
    throw vorn_exception(S_INVALID_PARAMETER, std::string("the same ") + what + " is listed twice in one update");
}

// The checks every column write makes before it looks at its ids: the writability check (which
// stamps the instance version), the graph schema, the type's schema read from storage by name, and
// the property. 0 with `schema` and `prop` set, or the status to return (schema failures logged).
STATUS_ENUM write_target(graph_db& g, bool node, const std::string& type, const std::string& property,
                         entity_schema_s& schema, const entity_property_i*& prop) {
  g.check_is_writable();
  graph_schema_s graph_schema;
  if (STATUS_ENUM s = g.get_graph_schema(graph_schema, true)) return g.log_status(s);
  if (STATUS_ENUM s = node ? g.storage->get_node_schema(type, schema) : g.storage->get_edge_schema(type, schema))
    return g.log_status(s);
  prop = live_prop(schema, property);
  return prop != nullptr ? S_OK : S_INVALID_PARAMETER;
}

// The storage's refusal of a column write, as thrown: a unique-key clash names the property.
[[noreturn]] void refuse_write(STATUS_ENUM s, const char* kind, const std::string& type, const std::string& property) {
  if (s == S_CONSTRAINT_VERIFICATION_FAILED)
    throw vorn_exception(s, string_util::str_format("writing property %s of %s type %s: a value is a unique key "
                                                    "that another %s holds, or is given to two %ss",
                                                    property.c_str(), kind, type.c_str(), kind, kind));
  throw vorn_exception(s);
}

template <class T>
std::string text_at(const std::vector<T>& values, size_t i) {
  return value_text(static_cast<T>(values[i]));
}

// check_value_text for position i. A finite float is a value of a float or double property, and a
// finite double of a double property, whatever its text: those skip making the text and reading it
// back (storage makes it once, to write it).
template <class T>
void check_value(const entity_property_i& p, const std::vector<T>& values, size_t i) {
  if constexpr (std::is_floating_point_v<T>) {
    const T v = values[i];
    if (std::isfinite(v) && (p.type == Float64 || (p.type == Float32 && std::is_same_v<T, float>))) return;
  }
  check_value_text(p, text_at(values, i));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Listed nodes

template <class T>
STATUS_ENUM graph_db::update_node_property_inner(const std::string& type, const std::string& property,
                                                 const std::vector<uint32_t>& ids, std::vector<T>& values) {
  entity_schema_s schema;
  const entity_property_i* p = nullptr;
  if (STATUS_ENUM s = write_target(*this, true, type, property, schema, p)) return s;
  if (ids.size() != values.size()) return S_INVALID_PARAMETER;

  const auto& table = rel_manager.all_node_i;
  const size_t records = table.size();
  for_chunks(ids.size(), CACHED_GRAIN, [&](size_t b, size_t e) {
    for (size_t i = b; i < e; ++i) {
      const uint32_t id = ids[i] & NODE_ID_MASK;
      if (id >= records) throw vorn_exception(S_NOT_FOUND);
      const uint8_t t = table.record(id)[0];
      if (t >= EMPTY_TYPE) throw vorn_exception(S_NOT_FOUND);
      if (t != schema.type_i) throw vorn_exception(S_INVALID_TYPE, "wrong data type");
      check_value(*p, values, i);
    }
  });
  {
    std::vector<uint32_t> masked(ids.size());
    for (size_t i = 0; i < ids.size(); ++i) masked[i] = ids[i] & NODE_ID_MASK;
    refuse_duplicates(masked, "node");
  }

  big_vector<uint8_t*> slots(ids.size());
  for_chunks(ids.size(), CACHED_GRAIN, [&](size_t b, size_t e) {
    for (size_t i = b; i < e; ++i) slots[i] = rel_manager.all_node_i.record(ids[i] & NODE_ID_MASK) + 1;
  });
  // ids as listed: storage masks the flag itself
  if (STATUS_ENUM s = storage->update_nodes(schema.type, property, ids.data(), ids.size(),
                                            [&](size_t i) { return text_at(values, i); }, slots.data()))
    refuse_write(s, "node", type, property);
  return S_OK;
}

// ---------------------------------------------------------------------------------------------
// Listed edges

template <class T>
STATUS_ENUM graph_db::update_edge_property_inner(const std::string& type, const std::string& property,
                                                 const std::vector<edge_id_basic>& ids, std::vector<T>& values) {
  entity_schema_s schema;
  const entity_property_i* p = nullptr;
  if (STATUS_ENUM s = write_target(*this, false, type, property, schema, p)) return s;
  if (ids.size() != values.size()) return S_INVALID_PARAMETER;

  struct twin {
    uint8_t* out;
    uint8_t* in;
  };
  // Many keys of one node find their records through an index of its row, not a scan per key.
  std::vector<uint32_t> starts(ids.size()), ends(ids.size());
  for (size_t k = 0; k < ids.size(); ++k) {
    starts[k] = ids[k].start_id & NODE_ID_MASK;
    ends[k] = ids[k].end_id & NODE_ID_MASK;
  }
  const edge_record_finder outs(rel_manager.rel_table, schema.type_i, std::move(starts));
  const edge_record_finder ins(rel_manager.rel_rev_table, schema.type_i, std::move(ends));
  std::vector<twin> recs(ids.size());
  for_chunks(ids.size(), CACHED_GRAIN, [&](size_t b, size_t e) {
    for (size_t k = b; k < e; ++k) {
      const uint32_t s = ids[k].start_id & NODE_ID_MASK, t = ids[k].end_id & NODE_ID_MASK;
      if (s >= rel_manager.rel_table.size() || t >= rel_manager.rel_rev_table.size())
        throw vorn_exception(S_INVALID_PARAMETER);
      recs[k].out = outs.find(s, t, ids[k].rel_id);
      if (recs[k].out == nullptr) throw vorn_exception(S_NOT_FOUND);
      recs[k].in = ins.find(t, s, ids[k].rel_id);
      if (recs[k].in == nullptr) throw vorn_exception(S_NOT_FOUND);
      check_value(*p, values, k);
    }
  });
  {
    std::vector<const uint8_t*> outs(ids.size());
    for (size_t k = 0; k < ids.size(); ++k) outs[k] = recs[k].out;
    refuse_duplicates(outs, "edge");
  }

  std::vector<uint8_t*> out_slots(ids.size());
  for (size_t k = 0; k < ids.size(); ++k) out_slots[k] = recs[k].out + 7;
  if (STATUS_ENUM s = storage->update_edges(schema.type, property, ids.data(), ids.size(),
                                            [&](size_t k) { return text_at(values, k); }, out_slots.data()))
    refuse_write(s, "edge", type, property);
  const size_t slot = edge_slot_size;
  for_chunks(ids.size(), CACHED_GRAIN, [&](size_t b, size_t e) {
    for (size_t k = b; k < e; ++k) std::memcpy(recs[k].in + 7, recs[k].out + 7, slot);
  });
  return S_OK;
}

// ---------------------------------------------------------------------------------------------
// Every edge of a type, values in the whole-type order

template <class T>
STATUS_ENUM graph_db::update_edge_property_inner(const std::string& type, const std::string& property,
                                                 std::vector<T>& values) {
  entity_schema_s schema;
  const entity_property_i* p = nullptr;
  if (STATUS_ENUM s = write_target(*this, false, type, property, schema, p)) return s;

  const edge_type_order order(rel_manager.rel_table, schema.type_i);
  if (order.total() != values.size()) return S_INVALID_PARAMETER;
  auto& in = rel_manager.rel_rev_table;

  // The keys and both records of every edge, at its place in the whole-type order, so that value e
  // goes to edge e. The twins are found through an index of every long in-row, not a scan of the end
  // node's row per edge, and grouped by end node, so that each in-row is read once while in cache.
  const edge_record_finder ins(in, schema.type_i);
  big_vector<edge_id_basic> keys(values.size());
  big_vector<uint8_t*> out_slots(values.size()), twins(values.size());
  order.parallel_blocks([&](size_t b) {
    order.walk_block(b, [&](uint32_t start, const uint8_t* rec, uint64_t e) {
      const edge_id_basic key = out_record_key(start, rec);
      if (key.end_id >= in.size()) throw vorn_exception(S_INVALID_PARAMETER);
      check_value(*p, values, e);
      keys[e] = key;
      out_slots[e] = const_cast<uint8_t*>(rec) + 7;
    });
  });
  ins.find_all(keys.data(), keys.size(), true, twins.data());
  for_chunks(twins.size(), CACHED_GRAIN, [&](size_t b, size_t e) {
    for (size_t k = b; k < e; ++k) {
      if (twins[k] == nullptr) throw vorn_exception(S_NOT_FOUND);
      twins[k] += 7;
    }
  });
  if (STATUS_ENUM s = storage->update_edges(schema.type, property, keys.data(), keys.size(),
                                            [&](size_t e) { return text_at(values, e); }, out_slots.data()))
    refuse_write(s, "edge", type, property);
  const size_t slot = edge_slot_size;
  for_chunks(values.size(), CACHED_GRAIN, [&](size_t b, size_t e) {
    for (size_t k = b; k < e; ++k) std::memcpy(twins[k], out_slots[k], slot);
  });
  return S_OK;
}

#define VORN_COLUMN_WRITES(T)                                                                                   \
  template STATUS_ENUM graph_db::update_node_property_inner<T>(const std::string&, const std::string&,          \
                                                                const std::vector<uint32_t>&, std::vector<T>&); \
  template STATUS_ENUM graph_db::update_edge_property_inner<T>(const std::string&, const std::string&,          \
                                                                const std::vector<edge_id_basic>&,              \
                                                                std::vector<T>&);                               \
  template STATUS_ENUM graph_db::update_edge_property_inner<T>(const std::string&, const std::string&, std::vector<T>&);
VORN_COLUMN_WRITES(std::string)
VORN_COLUMN_WRITES(int)
VORN_COLUMN_WRITES(float)
VORN_COLUMN_WRITES(double)
VORN_COLUMN_WRITES(bool)
#undef VORN_COLUMN_WRITES

}  // namespace vorn::graph::memdb::v2
