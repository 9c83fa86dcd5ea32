// Typed node property reads: one flat column over listed ids (all of one type), a matrix over a
// window of ids, and a matrix over listed ids of any types.
//
// Algorithm of the flat column: a parallel check pass (every id names a record of the list's type,
// or an empty record), the plan (selection, type-size check, cached-only test, once per call), then
// a parallel value pass. When the records hold every selected numeric property, the value pass
// never calls storage. Selected columns whose cells are the cached bytes as they lie (the cell's own
// type, little-endian host) and whose slots follow one another form byte runs: per chunk, one pass
// over the ids checks each record and copies every run with one memcpy straight into the output
// row, so a block of float32 features costs about what copying its bytes does. The columns left
// over go one at a time with the decoder chosen before the loop (a record address, a type-byte test
// and one fixed-width load per id); nothing is allocated per value. Otherwise every chunk of at most
// BATCH ids costs one batched storage read of the live nodes' rows. A read of at most four columns
// whose records serve them goes, once the graph keeps them, through the graph's kept columns
// (store/node_column_cache.h, built here by the same codec): one load per id and column from an
// array of cells, with the type check from the column's foreign-record bitmap.
//
// The matrices run a type pass (which node types occur, as a 256-bit set), build one plan per
// occurring type, and fill each row in a parallel row pass (rows are separate vectors, so bool rows
// need no care); nodes of types that need stored rows are read in one batch per chunk.
#include <algorithm>
#include <bit>
#include <cstring>
#include <type_traits>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/partitioner.h>

#include "bedrock/log.h"
#include "bedrock/string_util.h"
#include "graph/inmem-db/src/v2/store/graph_db.h"
#include "graph/inmem-db/src/v2/columns/graph_db_columns_common.h"
#include "graph/inmem-db/src/v2/columns/kept_column_reads.h"

namespace vorn::graph::memdb::v2 {

namespace {

[[noreturn]] [[gnu::noinline]] void throw_node_not_exist() {
  throw vorn_exception(S_INVALID_PARAMETER, "node not exist");
}
[[noreturn]] [[gnu::noinline]] void throw_node_type_wrong() {
  throw vorn_exception(S_INVALID_PARAMETER, "node type wrong");
}

[[noreturn]] void throw_node_read_failed(uint32_t id) {
  throw vorn_exception(S_INTERNAL_SERVER_ERROR,
                       string_util::str_format("storage.get_node() failed, id = %d", static_cast<int>(id)));
}

// Reads the stored rows of the keys in b (filled by the caller); throws
// S_INTERNAL_SERVER_ERROR (63) naming the first node that could not be read.
void read_node_batch(storage::storage_interface2& st, node_batch& b) {
  if (b.keys.empty()) return;
  const auto failed = st.get_nodes(b.keys, b.rows);
  if (!failed.empty()) throw_node_read_failed(b.keys[failed.front().pos].id);
}

// Fills the n cells of one node from its record's cached bytes and, when given, its stored row.
template <class T>
void fill_node_cells(const std::vector<column>& cols, const uint8_t* slot, prow* row, cell_t<T>* cells) {
  for (size_t j = 0; j < cols.size(); ++j)
    if (!read_cell<T>(cols[j], slot, row, cells[j]))
      throw vorn_exception(S_INTERNAL_SERVER_ERROR, node_transform_failed(cols[j], (*row)[cols[j].storage_pos]));
}

// One type's plan for a node read: the columns of `props` checked against the size of T.
template <class T>
type_plan node_plan(const entity_schema_s& schema, const std::vector<const entity_property_i*>& props,
                    uint64_t slot_width) {
  type_plan p;
  p.schema = &schema;
  p.cols = make_columns(props, slot_width);
  check_type_size(target_size<T>(), schema.type, p.cols);
  p.cached_only = cached_only(p.cols);
  return p;
}

// Selected columns copied as bytes: cells [first, first + cols) of a row are the record's bytes
// from `off` on.
struct byte_run {
  size_t first;
  size_t cols;
  size_t off;
};

// Splits the columns of a cached-only plan into byte runs and the columns left to decode (by
// output position). A column joins a run when its cached bytes are a cell of T unchanged: a cached
// property whose raw type has T's size and kind (float32 into float, float64 into double, int32 and
// string codes into int, int64, timestamp and text codes into long long) on a little-endian host;
// the run grows while the next output column's slot starts where the last one ends.
template <class T>
void plan_byte_runs(const std::vector<column>& cols, std::vector<byte_run>& runs, std::vector<size_t>& rest) {
  for (size_t j = 0; j < cols.size(); ++j) {
    const column& c = cols[j];
    bool as_is = false;
    if constexpr (!std::is_same_v<T, bool> && std::endian::native == std::endian::little)
      if (c.src == source::cached)
        with_raw_type(c.type, [&](auto raw) {
          using Raw = decltype(raw);
          as_is = sizeof(Raw) == sizeof(T) && std::is_floating_point_v<Raw> == std::is_floating_point_v<T>;
        });
    if (!as_is) {
      rest.push_back(j);
      continue;
    }
    const size_t off = 1 + size_t{c.slot_pos};
    if (!runs.empty() && runs.back().first + runs.back().cols == j &&
        runs.back().off + runs.back().cols * sizeof(T) == off)
      ++runs.back().cols;
    else
      runs.push_back({j, 1, off});
  }
}

// Reads of at most this many columns go through the graph's kept columns (node_column_cache.h):
// a few random loads from arrays of cells beat one record per id spread over the node table. Wider
// reads copy whole runs of a record, which the row-wise pass does best.
constexpr size_t kKeptColumnsMax = 4;

// The kept column of every cached column of the plan (null for a column whose cells are all the
// invalid value), fetched or built for type t0 and a read of `wanted` ids; false when one is
// neither kept nor built now, or when no column is cached (the read then goes to the records).
// A built cell is what the row-wise pass gives for that record: the codec's conversion of the
// cached value for a record of type t0, the invalid value for any other; a live record of another
// type is marked foreign.
template <class T>
bool kept_columns(graph_db& g, const type_plan& plan, uint8_t t0, size_t wanted, cell_t<T> inv,
                  std::vector<node_column_cache::values_ref>& out) {
  const auto& table = g.rel_manager.all_node_i;
  const size_t count = table.size();
  const uint8_t* base = table.data();
  const size_t width = table.width();
  const uint64_t epoch = g.rel_manager.adjacency.epoch();
  out.assign(plan.cols.size(), nullptr);
  bool any = false;
  for (size_t j = 0; j < plan.cols.size(); ++j) {
    const column& c = plan.cols[j];
    if (c.src != source::cached) continue;
    const node_column_cache::key k{t0, c.slot_pos, c.type, static_cast<uint8_t>(sizeof(cell_t<T>)),
                                   std::is_floating_point_v<T>};
    out[j] = g.node_columns.get(k, epoch, count, wanted, table.bytes().size(), [&](node_column_cache::values& v) {
      cell_t<T>* cells = reinterpret_cast<cell_t<T>*>(v.cells.data());
      const size_t off = 1 + size_t{c.slot_pos};
      // Whole words of 64 records per step, so every bitmap word has one writer.
      const auto fill = [&](auto decode) {
        for_chunks(v.foreign.size(), CACHED_GRAIN / 64, [&](size_t lo, size_t hi) {
          for (size_t w = lo; w < hi; ++w) {
            uint64_t bits = 0;
            for (size_t i = w * 64; i < std::min(count, w * 64 + 64); ++i) {
              const uint8_t* rec = base + i * width;
              if (rec[0] == t0) {
                cells[i] = decode(rec + off);
              } else {
                cells[i] = inv;
                if (rec[0] != EMPTY_TYPE) bits |= uint64_t{1} << (i & 63);
              }
            }
            v.foreign[w] = bits;
          }
        });
      };
      if (!with_raw_type(c.type, [&](auto raw) {
            fill([](const uint8_t* p) { return convert<T>(load_le<decltype(raw)>(p)); });
          }))
        fill([&](const uint8_t*) { return inv; });
      for (uint64_t w : v.foreign) v.any_foreign = v.any_foreign || w != 0;
    });
    if (!out[j]) return false;
    any = true;
  }
  return any;
}

// The flat read of ids from kept columns: the same cells and refusals as the row-wise pass. Id is
// uint32_t or int64_t (a negative id is past the table). Per chunk, one pass finds the largest id;
// only a chunk with an id past the table, or a list that may hold a node of another type, checks
// id by id (the first fault in list order is the one raised), so the gather itself is loads and
// stores alone.
template <class T, class Id>
void read_kept_columns(const std::vector<node_column_cache::values_ref>& cols, const Id* ids, size_t n_ids,
                       size_t count, cell_t<T> inv, cell_t<T>* cells) {
  const size_t n = cols.size();
  const node_column_cache::values* types = nullptr;
  for (const auto& c : cols)
    if (c && !types) types = c.get();
  const bool foreign = types->any_foreign;
  const auto check = [&](size_t b, size_t e) {
    uint64_t top = 0;
    for (size_t i = b; i < e; ++i) top = std::max(top, static_cast<uint64_t>(ids[i]));
    if (top < count && !foreign) [[likely]]
      return;
    for (size_t i = b; i < e; ++i) {
      const uint64_t id = static_cast<uint64_t>(ids[i]);
      if (id >= count) throw_node_not_exist();
      if (types->is_foreign(static_cast<uint32_t>(id))) throw_node_type_wrong();
    }
  };
  if (n == 1) {
    const cell_t<T>* col = cols[0]->cells_as<cell_t<T>>();
    for_chunks(n_ids, CACHED_GRAIN, [&](size_t b, size_t e) {
      check(b, e);
      for (size_t i = b; i < e; ++i) cells[i] = col[static_cast<size_t>(ids[i])];
    });
    return;
  }
  std::vector<const cell_t<T>*> col(n, nullptr);
  for (size_t j = 0; j < n; ++j)
    if (cols[j]) col[j] = cols[j]->cells_as<cell_t<T>>();
  for_chunks(n_ids, CACHED_GRAIN, [&](size_t b, size_t e) {
    check(b, e);
    for (size_t i = b; i < e; ++i) {
      const size_t id = static_cast<size_t>(ids[i]);
      cell_t<T>* row = cells + i * n;
      for (size_t j = 0; j < n; ++j) row[j] = col[j] ? col[j][id] : inv;
    }
  });
}

std::vector<const entity_property_i*> all_props(const entity_schema_s& s) {
  return select_props(s, nullptr, [](const std::string&) { return std::string(); });
}

}  // namespace

std::array<const entity_schema_s*, 256> types_by_id(const std::vector<entity_schema_s>& list) {
  std::array<const entity_schema_s*, 256> by_id{};
  for (const auto& s : list)
    if (s.type_i < EMPTY_TYPE && by_id[s.type_i] == nullptr) by_id[s.type_i] = &s;
  return by_id;
}

void run_batches(size_t n, chunk_body body) {
  tbb::parallel_for(tbb::blocked_range<size_t>(0, n, BATCH),
                    [body](const tbb::blocked_range<size_t>& r) { body.call(body.context, r.begin(), r.end()); },
                    tbb::simple_partitioner());
}

void run_chunks(size_t n, size_t grain, chunk_body body) {
  tbb::parallel_for(tbb::blocked_range<size_t>(0, n, grain),
                    [body](const tbb::blocked_range<size_t>& r) { body.call(body.context, r.begin(), r.end()); });
}

void mark_listed_types(const global::node_table& table, const std::vector<uint32_t>& ids, type_set& seen) {
  const size_t records = table.size();
  for_chunks(ids.size(), CACHED_GRAIN, [&](size_t b, size_t e) {
    for (size_t i = b; i < e; ++i)
      if (ids[i] < records) seen.set(table.record(ids[i])[0]);
  });
}

void log_type_changed(uint32_t id, size_t pos) {
  VORN_LOG(2, 3, kSource) << string_util::str_format("internal error: invalid type cache, node_id = %d, at index: %d",
                                                     static_cast<int>(id), static_cast<int>(pos));
}

// ---------------------------------------------------------------------------------------------
// Flat column over listed ids of one type

template <class T>
STATUS_ENUM graph_db::get_node_i_inner(const std::vector<uint32_t>& ids, T invalid_value, std::vector<T>& values,
                                       bool include_invalid, std::vector<std::string>* include_props) {
  if (ids.empty()) {
    values.clear();
    return S_OK;
  }
  graph_schema_s schema;
  if (STATUS_ENUM s = get_graph_schema(schema, include_invalid)) return s;
  const auto& table = rel_manager.all_node_i;
  const size_t count = table.size();
  if (ids[0] >= count) return S_INVALID_PARAMETER;

  // The list's type is that of its first live record: a deleted node at the head of the list does
  // not decide the columns.
  uint8_t t0 = EMPTY_TYPE;
  for (uint32_t id : ids) {
    if (id >= count) break;
    if (const uint8_t t = table.record(id)[0]; t < EMPTY_TYPE) {
      t0 = t;
      break;
    }
  }
  // Every id names a record of the list's type or an empty record.
  auto check_ids = [&](size_t b, size_t e) {
    for (size_t i = b; i < e; ++i) {
      if (ids[i] >= count) throw_node_not_exist();
      const uint8_t t = table.record(ids[i])[0];
      if (t != EMPTY_TYPE && t != t0) throw_node_type_wrong();
    }
  };
  // No live node in the list, or a type the schema does not hold (one being dropped): no columns
  // can be chosen.
  const entity_schema_s* ts = t0 < EMPTY_TYPE ? types_by_id(schema.node_schema)[t0] : nullptr;
  if (ts == nullptr) {
    for_chunks(ids.size(), CACHED_GRAIN, check_ids);
    return S_INVALID_PARAMETER;
  }

  const bool all = include_props == nullptr || include_props->empty();
  const auto props = select_props(*ts, all ? nullptr : include_props, [&](const std::string& name) {
    return node_name_missing(name, ts->type);
  });
  if (props.empty()) {
    for_chunks(ids.size(), CACHED_GRAIN, check_ids);
    values.clear();
    return S_OK;
  }
  const type_plan plan = node_plan<T>(*ts, props, node_slot_size);
  const size_t n = plan.cols.size();
  const cell_t<T> inv = as_cell(invalid_value);
  const uint8_t* base = table.data();
  const uint32_t width = table.width();

  if (plan.cached_only && n <= kKeptColumnsMax) {
    std::vector<node_column_cache::values_ref> kept;
    if (kept_columns<T>(*this, plan, t0, ids.size(), inv, kept)) {
      flat_output<T> out(values, ids.size() * n, invalid_value, false);
      try {
        read_kept_columns<T>(kept, ids.data(), ids.size(), count, inv, out.cells());
      } catch (...) {
        values.clear();
        throw;
      }
      out.finish();
      return S_OK;
    }
  }
  if (plan.cached_only) {
    // Per chunk, one pass over the records checks every id and copies the byte runs (a separate
    // check pass would read every record twice); then each column left over is decoded on its own.
    // Every cell is written. A refusal found here empties the output, so it never holds a partly
    // written column.
    std::vector<byte_run> runs;
    std::vector<size_t> rest;
    plan_byte_runs<T>(plan.cols, runs, rest);
    flat_output<T> out(values, ids.size() * n, invalid_value, false);
    cell_t<T>* cells = out.cells();
    // Listed ids are scattered over the node table: the record of an id a few places ahead is
    // fetched while this one is copied, so the misses of a chunk overlap instead of queueing.
    constexpr size_t kAhead = 16;
    size_t last_byte = 0;
    for (const byte_run& r : runs) last_byte = std::max(last_byte, r.off + r.cols * sizeof(cell_t<T>) - 1);
    try {
      for_chunks(ids.size(), CACHED_GRAIN, [&](size_t b, size_t e) {
        for (size_t i = b; i < e; ++i) {
          if (i + kAhead < e && ids[i + kAhead] < count) {
            const uint8_t* ahead = base + size_t{ids[i + kAhead]} * width;
            __builtin_prefetch(ahead);
            __builtin_prefetch(ahead + last_byte);
          }
          const uint32_t id = ids[i];
          if (id >= count) [[unlikely]]
            throw_node_not_exist();
          const uint8_t* rec = base + size_t{id} * width;
          const uint8_t t = rec[0];
          cell_t<T>* row = cells + i * n;
          if (t == t0) [[likely]] {
            for (const byte_run& r : runs) std::memcpy(row + r.first, rec + r.off, r.cols * sizeof(cell_t<T>));
          } else if (t == EMPTY_TYPE) {
            for (const byte_run& r : runs) std::fill_n(row + r.first, r.cols, inv);
          } else {
            throw_node_type_wrong();
          }
        }
        for (size_t j : rest) {
          const column& c = plan.cols[j];
          cell_t<T>* o = cells + j;
          const bool decoded = c.src == source::cached && with_raw_type(c.type, [&](auto raw) {
            using Raw = decltype(raw);
            const size_t off = 1 + size_t{c.slot_pos};
            for (size_t i = b; i < e; ++i) {
              const uint8_t* rec = base + size_t{ids[i]} * width;
              o[i * n] = rec[0] == EMPTY_TYPE ? inv : convert<T>(load_le<Raw>(rec + off));
            }
          });
          if (!decoded)
            for (size_t i = b; i < e; ++i) o[i * n] = inv;
        }
      });
    } catch (...) {
      values.clear();
      throw;
    }
    out.finish();
    return S_OK;
  }

  // Stored rows needed: a check pass first (a refusal leaves the output as it was), then cells
  // start as the invalid value so that a storage failure leaves every cell it did not reach
  // holding it.
  for_chunks(ids.size(), CACHED_GRAIN, check_ids);
  flat_output<T> out(values, ids.size() * n, invalid_value, false);
  cell_t<T>* cells = out.cells();
  std::fill(cells, cells + ids.size() * n, inv);
  tbb::enumerable_thread_specific<node_batch> batches;
  for_batches(ids.size(), [&](size_t b, size_t e) {
    node_batch& nb = batches.local();
    nb.clear();
    for (size_t i = b; i < e; ++i) {
      const uint8_t t = table.record(ids[i])[0];
      if (t == EMPTY_TYPE) continue;
      nb.keys.push_back({ids[i], t});
      nb.at.push_back(i);
    }
    read_node_batch(*storage, nb);
    for (size_t k = 0; k < nb.keys.size(); ++k) {
      const size_t i = nb.at[k];
      fill_node_cells<T>(plan.cols, table.record(ids[i]) + 1, &nb.rows[k], cells + i * n);
    }
  });
  out.finish();
  return S_OK;
}

// ---------------------------------------------------------------------------------------------
// Matrices: the row pass shared by the window and the listed-id forms

namespace {

// Fills the row of every position whose node has a plan. id_of(i) gives the node id of position i;
// an id past the table, an empty record, a type without a plan and a position skip(i, id, t)
// refuses keep their row as it was.
template <class T, class IdOf, class Skip>
void fill_node_rows(graph_db& g, size_t positions, const std::array<const type_plan*, 256>& plans, T invalid,
                    std::vector<std::vector<T>>& rows, IdOf&& id_of, Skip&& skip) {
  const auto& table = g.rel_manager.all_node_i;
  tbb::enumerable_thread_specific<node_batch> batches;
  for_batches(positions, [&](size_t b, size_t e) {
    node_batch& nb = batches.local();
    nb.clear();
    for (size_t i = b; i < e; ++i) {
      const uint32_t id = id_of(i);
      if (id >= table.size()) continue;
      const uint8_t t = table.record(id)[0];
      if (t == EMPTY_TYPE || skip(i, id, t)) continue;
      const type_plan* p = plans[t];
      if (p == nullptr) continue;
      auto& row = rows[i];
      row.resize(p->cols.size(), invalid);
      if (p->cached_only) {
        const uint8_t* slot = table.record(id) + 1;
        for (size_t j = 0; j < p->cols.size(); ++j) {
          cell_t<T> c = row[j];
          read_cell<T>(p->cols[j], slot, nullptr, c);
          row[j] = static_cast<T>(c);
        }
      } else {
        nb.keys.push_back({id, t});
        nb.at.push_back(i);
      }
    }
    read_node_batch(*g.storage, nb);
    for (size_t k = 0; k < nb.keys.size(); ++k) {
      const size_t i = nb.at[k];
      const type_plan* p = plans[nb.keys[k].type_i];
      const uint8_t* slot = table.record(nb.keys[k].id) + 1;
      auto& row = rows[i];
      for (size_t j = 0; j < p->cols.size(); ++j) {
        cell_t<T> c = row[j];
        if (!read_cell<T>(p->cols[j], slot, &nb.rows[k], c))
          throw vorn_exception(S_INTERNAL_SERVER_ERROR,
                               node_transform_failed(p->cols[j], nb.rows[k][p->cols[j].storage_pos]));
        row[j] = static_cast<T>(c);
      }
    }
  });
}

}  // namespace

// Matrix over the window [start, start + count) clipped to the table: every property of each
// node's own type (dirty ones included), one row per id; an empty record's row is left as it was.
template <class T>
STATUS_ENUM graph_db::get_node_i_inner(uint32_t start, size_t count, T invalid_value,
                                       std::vector<std::vector<T>>& rows, bool) {
  const size_t records = rel_manager.node_id_size();
  if (start >= records || count == 0) return S_INVALID_PARAMETER;
  graph_schema_s schema;
  if (STATUS_ENUM s = get_graph_schema(schema, true)) return s;
  const size_t n = std::min<size_t>(count, records - start);

  // Every node type is checked, whether or not the window holds one of its nodes.
  std::vector<type_plan> plans_store;
  plans_store.reserve(schema.node_schema.size());
  for (const auto& ts : schema.node_schema) plans_store.push_back(node_plan<T>(ts, all_props(ts), node_slot_size));
  std::array<const type_plan*, 256> plans{};
  for (const auto& p : plans_store)
    if (p.schema->type_i < EMPTY_TYPE && plans[p.schema->type_i] == nullptr) plans[p.schema->type_i] = &p;

  rows.resize(n);
  fill_node_rows<T>(*this, n, plans, invalid_value, rows, [&](size_t i) { return static_cast<uint32_t>(start + i); },
                    [](size_t, uint32_t, uint8_t) { return false; });
  return S_OK;
}

// Matrix over listed ids of any types: the selected properties of each node's own type.
template <class T>
STATUS_ENUM graph_db::get_node_i_inner(const std::vector<uint32_t>& ids, T invalid_value,
                                       std::vector<std::vector<T>>& rows, bool include_invalid,
                                       std::vector<std::string>* include_props) {
  if (ids.empty()) {
    std::vector<std::vector<T>>().swap(rows);
    return S_OK;
  }
  graph_schema_s schema;
  if (STATUS_ENUM s = get_graph_schema(schema, include_invalid)) return s;
  type_set occurring;
  mark_listed_types(rel_manager.all_node_i, ids, occurring);

  // Plans of the occurring types with a schema entry, in increasing type id (the order in which a
  // missing name or a width mismatch is reported).
  const auto by_id = types_by_id(schema.node_schema);
  const bool all = include_props == nullptr || include_props->empty();
  std::vector<type_plan> plans_store;
  plans_store.reserve(256);
  std::array<const type_plan*, 256> plans{};
  for (int t = 0; t < EMPTY_TYPE; ++t) {
    if (!occurring.test(static_cast<uint8_t>(t)) || by_id[t] == nullptr) continue;
    const entity_schema_s& ts = *by_id[t];
    const auto props = select_props(ts, all ? nullptr : include_props, [&](const std::string& name) {
      return node_name_missing(name, ts.type);
    });
    plans_store.push_back(node_plan<T>(ts, props, node_slot_size));
    plans[t] = &plans_store.back();
  }

  rows.resize(ids.size());
  fill_node_rows<T>(
      *this, ids.size(), plans, invalid_value, rows,
      [&](size_t i) { return ids[i]; },
      [&](size_t i, uint32_t id, uint8_t t) {
        if (occurring.test(t)) return false;
        log_type_changed(id, i);
        return true;
      });
  return S_OK;
}

#define VORN_NODE_READS(T)                                                                                         \
  template STATUS_ENUM graph_db::get_node_i_inner<T>(const std::vector<uint32_t>&, T, std::vector<T>&, bool,       \
                                                      std::vector<std::string>*);                                  \
  template STATUS_ENUM graph_db::get_node_i_inner<T>(uint32_t, size_t, T, std::vector<std::vector<T>>&, bool);     \
  template STATUS_ENUM graph_db::get_node_i_inner<T>(const std::vector<uint32_t>&, T, std::vector<std::vector<T>>&, \
                                                      bool, std::vector<std::string>*);
VORN_NODE_READS(long long)
VORN_NODE_READS(int)
VORN_NODE_READS(float)
VORN_NODE_READS(double)
VORN_NODE_READS(bool)
#undef VORN_NODE_READS

// ---------------------------------------------------------------------------------------------
// Kept columns straight into the caller's buffer (kept_column_reads.h)

template <class T, class Id>
bool read_kept_node_columns(graph_data_interface2& graph, uint8_t type_i, const Id* ids, size_t n,
                            const std::vector<std::string>& names, T fill, T* cells) noexcept {
  static_assert(!std::is_same_v<T, bool>, "bool columns are packed: no caller buffer of cells");
  auto* g = dynamic_cast<graph_db*>(&graph);
  if (g == nullptr || n == 0 || names.empty() || names.size() > kKeptColumnsMax) return false;
  try {
    const auto reading = g->guard.read();
    if (g->store_replaced()) return false;
    const auto& table = g->rel_manager.all_node_i;
    const size_t count = table.size();
    // A table too small to keep columns declines before any schema is read.
    if (count < g->node_columns.min_records() || static_cast<uint64_t>(ids[0]) >= count ||
        table.record(static_cast<uint32_t>(ids[0]))[0] != type_i)
      return false;
    graph_schema_s schema;
    if (g->get_graph_schema(schema, false) != S_OK) return false;
    const entity_schema_s* ts = type_i < EMPTY_TYPE ? types_by_id(schema.node_schema)[type_i] : nullptr;
    if (ts == nullptr) return false;
    const auto props = select_props(*ts, &names, [&](const std::string& name) {
      return node_name_missing(name, ts->type);
    });
    const type_plan plan = node_plan<T>(*ts, props, g->node_slot_size);
    if (!plan.cached_only || plan.cols.size() != names.size()) return false;
    // No demand added: a column is built by the checked read, which every refused read goes to.
    std::vector<node_column_cache::values_ref> kept;
    if (!kept_columns<T>(*g, plan, type_i, 0, as_cell(fill), kept)) return false;
    read_kept_columns<T>(kept, ids, n, count, as_cell(fill), cells);
    return true;
  } catch (...) {
    return false;
  }
}

#define VORN_KEPT_READS(T)                                                                                   \
  template bool read_kept_node_columns<T, int64_t>(graph_data_interface2&, uint8_t, const int64_t*, size_t, \
                                                   const std::vector<std::string>&, T, T*) noexcept;        \
  template bool read_kept_node_columns<T, uint32_t>(graph_data_interface2&, uint8_t, const uint32_t*, size_t, \
                                                    const std::vector<std::string>&, T, T*) noexcept;
VORN_KEPT_READS(int)
VORN_KEPT_READS(long long)
VORN_KEPT_READS(float)
VORN_KEPT_READS(double)
#undef VORN_KEPT_READS

}  // namespace vorn::graph::memdb::v2
