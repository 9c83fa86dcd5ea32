// Typed edge property reads: the flat column of a whole edge type, the matrix of listed edge keys,
// and one property of listed edge keys.
//
// Whole type: the edges are numbered by the whole-type order kernel (edge_type_order.h), the output
// is sized once from its count, and each block of start nodes is filled in parallel at its known
// place. With every selected numeric property cached, the fill decodes one column at a time with
// the decoder chosen before the loop and never calls storage; otherwise each block reads its
// edges' stored rows in batches of at most BATCH keys (one get_edges call each).
//
// Listed keys: each key's out-record is located by a scan of its start node's out-row; keys whose
// record exists and whose columns need stored rows are read in one get_edges call per chunk.
#include <algorithm>

#include "bedrock/string_util.h"
#include "graph/inmem-db/src/v2/store/edge_type_order.h"
#include "graph/inmem-db/src/v2/store/graph_db.h"
#include "graph/inmem-db/src/v2/columns/graph_db_columns_common.h"

namespace vorn::graph::memdb::v2 {

namespace {

[[noreturn]] void throw_invalid_property() { throw vorn_exception(S_INVALID_PARAMETER, "invalid property."); }

// Reads the stored rows of the keys in b; any key that could not be read fails the call.
void read_edge_batch_or_throw(storage::storage_interface2& st, uint8_t type, edge_batch& b) {
  if (b.keys.empty()) return;
  if (!st.get_edges(type, b.keys, b.rows).empty()) throw_invalid_property();
}

// The columns of an edge read: the selected properties checked against the size of T.
template <class T>
type_plan edge_plan(const entity_schema_s& schema, const std::vector<std::string>* names, uint64_t slot_width) {
  const auto props = select_props(schema, names, edge_name_missing);
  type_plan p;
  p.schema = &schema;
  p.cols = make_columns(props, slot_width);
  check_type_size(target_size<T>(), schema.type, p.cols);
  p.cached_only = cached_only(p.cols);
  return p;
}

// Fills the cells of one edge; a stored value that is not numeric fails the call.
template <class T>
void fill_edge_cells(const std::vector<column>& cols, const uint8_t* rec, prow* row, cell_t<T>* cells) {
  for (size_t j = 0; j < cols.size(); ++j)
    if (!read_cell<T>(cols[j], rec + 7, row, cells[j])) throw_invalid_property();
}

// The last out-record of key.start matching the type, the end id (bit 31 of the record cleared) and
// the rel id; null when none. The caller has checked that key.start has an out-row.
const uint8_t* locate_last(const global::rel_table& out, uint8_t type, const edge_id_basic& key) {
  const uint32_t w = out.width;
  const auto& row = out.rows[key.start_id];
  const uint8_t* rec = reinterpret_cast<const uint8_t*>(row.data());
  const uint8_t* stop = rec + (row.size() / w) * w;
  const uint8_t* found = nullptr;
  for (; rec < stop; rec += w) {
    const auto& r = *reinterpret_cast<const global::rel_entity_ref*>(rec);
    if (r.type_i == type && r.other_id() == key.end_id && r.rel_id() == key.rel_id) found = rec;
  }
  return found;
}

// The first such record.
const uint8_t* locate_first(const global::rel_table& out, uint8_t type, const edge_id_basic& key) {
  const uint32_t w = out.width;
  const auto& row = out.rows[key.start_id];
  const uint8_t* rec = reinterpret_cast<const uint8_t*>(row.data());
  const uint8_t* stop = rec + (row.size() / w) * w;
  for (; rec < stop; rec += w) {
    const auto& r = *reinterpret_cast<const global::rel_entity_ref*>(rec);
    if (r.type_i == type && r.other_id() == key.end_id && r.rel_id() == key.rel_id) return rec;
  }
  return nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Flat column of a whole edge type

template <class T>
STATUS_ENUM graph_db::get_edge_i_inner(uint8_t type, T invalid_value, std::vector<T>& values, bool include_invalid,
                                       std::vector<std::string>* include_props) {
  entity_schema_s schema;
  if (STATUS_ENUM s = get_edge_schema(type, schema, include_invalid)) return s;
  const type_plan plan = edge_plan<T>(schema, include_props, edge_slot_size);
  const size_t n = plan.cols.size();

  const edge_type_order order(rel_manager.rel_table, type);
  // Cells that stay keep what they held; cells added take the invalid value.
  flat_output<T> out(values, order.total() * n, invalid_value, true);
  cell_t<T>* cells = out.cells();
  if (n == 0 || order.total() == 0) {
    out.finish();
    return S_OK;
  }

  if (plan.cached_only) {
    order.parallel_blocks([&](size_t b) {
      for (size_t j = 0; j < n; ++j) {
        const column& c = plan.cols[j];
        if (c.src != source::cached) continue;
        with_raw_type(c.type, [&](auto raw) {
          using Raw = decltype(raw);
          const size_t off = 7 + size_t{c.slot_pos};
          cell_t<T>* o = cells + j;
          order.walk_block(b, [&](uint32_t, const uint8_t* rec, uint64_t e) {
            o[e * n] = convert<T>(load_le<Raw>(rec + off));
          });
        });
      }
    });
    out.finish();
    return S_OK;
  }

  tbb::enumerable_thread_specific<edge_batch> batches;
  order.parallel_blocks([&](size_t b) {
    edge_batch& eb = batches.local();
    eb.clear();
    auto flush = [&] {
      read_edge_batch_or_throw(*storage, type, eb);
      for (size_t k = 0; k < eb.keys.size(); ++k)
        fill_edge_cells<T>(plan.cols, eb.recs[k], &eb.rows[k], cells + eb.at[k] * n);
      eb.clear();
    };
    order.walk_block(b, [&](uint32_t start, const uint8_t* rec, uint64_t e) {
      eb.keys.push_back(out_record_key(start, rec));
      eb.recs.push_back(rec);
      eb.at.push_back(e);
      if (eb.keys.size() == BATCH) flush();
    });
    flush();
  });
  out.finish();
  return S_OK;
}

// ---------------------------------------------------------------------------------------------
// Matrix of listed edge keys

template <class T>
STATUS_ENUM graph_db::get_edge_i_inner(uint8_t type, const std::vector<edge_id_basic>& ids, T invalid_value,
                                       std::vector<std::vector<T>>& rows, bool include_invalid,
                                       std::vector<std::string>* include_props) {
  if (ids.empty()) {
    std::vector<std::vector<T>>().swap(rows);
    return S_OK;
  }
  entity_schema_s schema;
  if (STATUS_ENUM s = get_edge_schema(type, schema, include_invalid)) return s;
  const type_plan plan = edge_plan<T>(schema, include_props, edge_slot_size);
  const size_t n = plan.cols.size();
  const auto& out = rel_manager.rel_table;
  // Keys are compared with the node count as given (an id carrying bit 31 is past it).
  const size_t nodes = std::min(rel_manager.node_id_size(), out.size());
  rows.resize(ids.size());

  auto fill_row = [&](size_t i, const uint8_t* rec, prow* stored) {
    auto& row = rows[i];
    row.resize(n, invalid_value);
    for (size_t j = 0; j < n; ++j) {
      cell_t<T> c = row[j];
      if (!read_cell<T>(plan.cols[j], rec + 7, stored, c)) throw_invalid_property();
      row[j] = static_cast<T>(c);
    }
  };

  tbb::enumerable_thread_specific<edge_batch> batches;
  for_batches(ids.size(), [&](size_t b, size_t e) {
    edge_batch& eb = batches.local();
    eb.clear();
    for (size_t i = b; i < e; ++i) {
      const edge_id_basic& key = ids[i];
      if (key.start_id >= nodes || key.end_id >= rel_manager.node_id_size()) continue;
      const uint8_t* rec = locate_last(out, type, key);
      if (rec == nullptr) continue;
      if (plan.cached_only) {
        fill_row(i, rec, nullptr);
      } else {
        eb.keys.push_back(key);
        eb.recs.push_back(rec);
        eb.at.push_back(i);
      }
    }
    if (eb.keys.empty()) return;
    // A key that storage could not read keeps its row as it was.
    const auto failed = storage->get_edges(type, eb.keys, eb.rows);
    for_each_read(failed, eb.keys.size(), [&](size_t k) { fill_row(eb.at[k], eb.recs[k], &eb.rows[k]); });
  });
  return S_OK;
}

// ---------------------------------------------------------------------------------------------
// One property of listed edge keys

template <class T>
STATUS_ENUM graph_db::get_edge_prop_val_i_inner(uint8_t type, const std::vector<edge_id_basic>& ids,
                                                const std::string& property, T invalid_value, std::vector<T>& values) {
  graph_schema_s schema;
  if (STATUS_ENUM s = get_graph_schema(schema, true)) throw vorn_exception(s, "get graph schema failed.");
  // Every edge type holding a property of that name must hold it in a form T reads exactly.
  for (const auto& es : schema.edge_schema) {
    const entity_property_i* p = es.find_prop(property);
    if (p != nullptr && !readable_as(p->type, target_size<T>()))
      throw vorn_exception(S_SIZE_MISMATCH,
                           string_util::str_format("type size mismatch: %s.%s<%d> -> T<%d>", es.type.c_str(),
                                                   property.c_str(), static_cast<int>(prop_width(p->type)),
                                                   static_cast<int>(target_size<T>())));
  }
  values.resize(ids.size(), invalid_value);

  // A type id without a schema entry, a missing or dirty property: every position stays as it was.
  const entity_schema_s* es = type < EMPTY_TYPE ? types_by_id(schema.edge_schema)[type] : nullptr;
  const entity_property_i* p = es ? es->find_prop(property) : nullptr;
  if (p == nullptr || !p->is_valid() || ids.empty()) return S_OK;
  const column c = make_column(*p, edge_slot_size);
  const auto& out = rel_manager.rel_table;

  if (p->slot_pos != NO_SLOT_POS) {
    if (c.src != source::cached) return S_OK;
    for_chunks(ids.size(), CACHED_GRAIN, [&](size_t b, size_t e) {
      for (size_t k = b; k < e; ++k) {
        if (ids[k].start_id >= out.size()) continue;
        if (const uint8_t* rec = locate_first(out, type, ids[k]))
          decode_cached<T>(c.type, rec + 7 + c.slot_pos, values[k]);
      }
    });
    return S_OK;
  }
  // Uncached: only numeric properties are read from storage, and only a value of the property's own
  // type is taken.
  if (c.src != source::stored) return S_OK;
  tbb::enumerable_thread_specific<edge_batch> batches;
  for_batches(ids.size(), [&](size_t b, size_t e) {
    edge_batch& eb = batches.local();
    eb.keys.assign(ids.begin() + static_cast<std::ptrdiff_t>(b), ids.begin() + static_cast<std::ptrdiff_t>(e));
    const auto failed = storage->get_edges(type, eb.keys, eb.rows);
    for_each_read(failed, eb.keys.size(), [&](size_t k) {
      prow& row = eb.rows[k];
      if (c.storage_pos >= row.size() || row[c.storage_pos].get_type() != c.type) return;
      T v;
      if (trans_prop_value<T>(row[c.storage_pos], v) == stored_value::converted) values[b + k] = v;
    });
  });
  return S_OK;
}

#define VORN_EDGE_READS(T)                                                                                   \
  template STATUS_ENUM graph_db::get_edge_i_inner<T>(uint8_t, T, std::vector<T>&, bool, std::vector<std::string>*); \
  template STATUS_ENUM graph_db::get_edge_i_inner<T>(uint8_t, const std::vector<edge_id_basic>&, T,           \
                                                      std::vector<std::vector<T>>&, bool, std::vector<std::string>*);
VORN_EDGE_READS(long long)
VORN_EDGE_READS(int)
VORN_EDGE_READS(float)
VORN_EDGE_READS(bool)
VORN_EDGE_READS(double)
#undef VORN_EDGE_READS

#define VORN_EDGE_PROP_READ(T)                                                                              \
  template STATUS_ENUM graph_db::get_edge_prop_val_i_inner<T>(uint8_t, const std::vector<edge_id_basic>&,  \
                                                               const std::string&, T, std::vector<T>&);
VORN_EDGE_PROP_READ(int)
VORN_EDGE_PROP_READ(float)
VORN_EDGE_PROP_READ(long long)
VORN_EDGE_PROP_READ(double)
#undef VORN_EDGE_PROP_READ

}  // namespace vorn::graph::memdb::v2
