// Edge imports into a loaded graph: from a delimited data file, and from a mini-batch of rows whose
// missing endpoints may become placeholder ("black") nodes.
//
// Both follow one shape: resolve the endpoints of every row through the node types' unique keys
// and stage the row with its row number (in parallel); let the appender list each start node's new
// edges, growing that node's out-list once and writing the records' ids; grow each end node's
// in-list once by its count; commit, which fills the slot bytes of the out-records in place and
// hands over the in-records, each end node's on one thread in staging order, which fill the node's
// new in-records front to back (so in-lists follow the rows whatever the number of workers). A
// failure from the listing on takes every touched list back to its old length, so the tables never
// keep half-written records. Lists without records before take their new ones from one arena per
// table (fresh_rows) and are written whole once; on failure they let their places go.

#include <algorithm>
#include <memory>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/concurrent_hash_map.h>
#include <oneapi/tbb/parallel_for.h>

#include "bedrock/huge_pages.h"
#include "graph/inmem-db/src/v2/import/importer_internal.h"

namespace vorn::graph::memdb::v2 {

using namespace import_detail;
using streaming::file::ColumnType;
using streaming::file::general_file_loader;
using streaming::file::load_options;
using vorn::global::rel_entity_ref;

namespace {

// Writes one new out-record: type, rel id, end id with bit 31 set; the slot bytes come at commit.
void write_out_record(uint8_t* rec, uint8_t type, const edge_id_end_half& e) {
  rec[0] = type;
  std::memcpy(rec + 1, &e.rel_id, 2);
  const uint32_t other = e.end_id | NODE_ID_FLAG;
  std::memcpy(rec + 3, &other, 4);
}

// Writes in-record `rec` of a new edge whole (a fresh row's records hold nothing before).
void write_in_record(uint8_t* rec, uint8_t type, const edge_id_basic& e, const uint8_t* slot, uint32_t width) {
  rec[0] = type;
  std::memcpy(rec + 1, &e.rel_id, 2);
  const uint32_t other = e.start_id & NODE_ID_MASK;
  std::memcpy(rec + 3, &other, 4);
  if (width <= rel_entity_ref::header) return;
  if (slot) {
    std::memcpy(rec + rel_entity_ref::header, slot, width - rel_entity_ref::header);
  } else {
    std::memset(rec + rel_entity_ref::header, 0, width - rel_entity_ref::header);
  }
}

// Fills the in-record of new edge e in end node t's row, where k counts t's new in-records still to
// come: the calls of one commit fill them front to back.
void place_in_record(vorn::global::rel_table& in_t, uint32_t t, uint32_t k, uint8_t type, const edge_id_basic& e,
                     const uint8_t* slot) {
  auto row = in_t.row(t);
  if (k == 0 || k > row.size()) {
    throw vorn_exception(S_INTERNAL_SERVER_ERROR,
                         string_util::str_format("more new in-edges of node %u than counted.", t));
  }
  write_in_record(row.record(row.size() - k), type, e, slot, in_t.width);
}

// The rows of one relation table that hold no record before an import and take new ones. Each gets
// its place in one arena (row_bytes.h) rather than a heap block of its own, as the rows of a table
// read from an image do: the import allocates, and is charged, once per table, on huge pages where
// the kernel grants them, and each record is written once, by the step that fills it, rather than
// zeroed, made empty and written again. The places are laid out from the counts when made, before
// any list changes; a row takes its place only with exactly the records counted for it.
// Thread-safety: adopt and placed for different rows from any threads.
class fresh_rows {
 public:
  // Throws std::bad_alloc when the memory limit or the allocator refuses the arena.
  fresh_rows(const vorn::global::rel_table& table, const storage::counter_vec& counts) : width_(table.width) {
    using vorn::graph::memdb::v2::row_arena;
    n_ = std::min(table.size(), counts.size());
    at_.resize(n_ + 1);  // not zeroed: every entry is written below
    records_.resize(n_);
    constexpr size_t B = size_t{1} << 16;
    const size_t blocks = (n_ + B - 1) / B;
    std::vector<uint64_t> first(blocks + 1, 0);
    tbb::parallel_for(size_t(0), blocks, [&](size_t b) {
      uint64_t bytes = 0;
      for (size_t i = b * B, e = std::min(n_, i + B); i < e; ++i) {
        const uint32_t k = counts[i].load(std::memory_order_relaxed);
        records_[i] = k && table.rows[i].empty() ? k : 0;
        if (records_[i]) bytes += row_arena::footprint(size_t{k} * width_);
      }
      first[b + 1] = bytes;
    });
    for (size_t b = 0; b < blocks; ++b) first[b + 1] += first[b];
    tbb::parallel_for(size_t(0), blocks, [&](size_t b) {
      uint64_t at = first[b];
      for (size_t i = b * B, e = std::min(n_, i + B); i < e; ++i) {
        at_[i] = at;
        if (records_[i]) at += row_arena::footprint(size_t{records_[i]} * width_);
      }
    });
    at_[n_] = first[blocks];
    if (first[blocks] > 0) arena_ = row_arena::create(static_cast<size_t>(first[blocks]));
  }
  ~fresh_rows() {
    if (arena_) arena_->drop();
  }
  fresh_rows(const fresh_rows&) = delete;
  fresh_rows& operator=(const fresh_rows&) = delete;

  // Makes row i its place when it has one of n records (its bytes are not written); false, the row
  // unchanged, otherwise.
  bool adopt(vorn::global::rel_table& table, size_t i, size_t n) {
    if (!arena_ || i >= n_ || n == 0 || records_[i] != n) return false;
    arena_->hold(1);
    table.rows[i].adopt(arena_, arena_->bytes() + at_[i], n * width_);
    return true;
  }
  // Whether row i is in its place (it took it and has not left it).
  bool placed(const vorn::global::rel_table& table, size_t i) const {
    return arena_ && i < n_ && records_[i] && table.rows[i].in_arena() &&
           table.rows[i].data() == arena_->bytes() + at_[i];
  }

 private:
  uint32_t width_;
  size_t n_ = 0;
  counted_vector<uint64_t> at_;       // first byte of row i's place in the arena
  counted_vector<uint32_t> records_;  // records of row i's place; 0: none
  vorn::graph::memdb::v2::row_arena* arena_ = nullptr;
};

// Grows every node's in-list of `table` by that node's count, the new records typed `edge_type`
// (in parallel over nodes); a row that `fresh` places takes its place instead, its records left for
// the commit to write whole.
void grow_in_rows(vorn::global::rel_table& table, const storage::counter_vec& counts, uint8_t edge_type,
                  fresh_rows& fresh) {
  const size_t n = std::min(table.size(), counts.size());
  tbb::parallel_for(tbb::blocked_range<size_t>(0, n, 1024), [&](const tbb::blocked_range<size_t>& r) {
    for (size_t i = r.begin(); i != r.end(); ++i) {
      const uint32_t k = counts[i].load(std::memory_order_relaxed);
      if (k == 0 || fresh.adopt(table, i, k)) continue;
      auto row = table.row(i);
      const size_t c = row.size();
      row.resize(c + k);
      for (size_t j = c; j < c + k; ++j) row.record(j)[0] = edge_type;
    }
  });
}

STATUS_ENUM commit_failed(STATUS_ENUM status) {
  IMPORT_LOG(2) << string_util::str_format("commit edge failed, code = %d", static_cast<int>(status));
  return status;
}

void log_table_sizes(graph_db_rel_manager& rel) {
  IMPORT_LOG(0) << "\tall_node_i.size = " << rel.all_node_i.size();
  IMPORT_LOG(0) << "\trel_table.size = " << rel.rel_table.size();
  IMPORT_LOG(0) << "\trel_rev_table.size = " << rel.rel_rev_table.size();
}

}  // namespace

namespace import_detail {

STATUS_ENUM commit_edges(storage::storage_edge_import_helper& appender, uint8_t type_i,
                         storage::counter_vec& new_out, storage::counter_vec& new_in,
                         graph_db_rel_manager& rel_mgr) {
  graph_db_rel_manager* rel = &rel_mgr;
  const size_t nodes = new_out.size();
  if (new_in.size() != nodes || rel->rel_table.size() < nodes || rel->rel_rev_table.size() < nodes) {
    return S_INTERNAL_SERVER_ERROR;
  }
  using graph_db_importer_iterator = graph_db_importer::iterator;
  constexpr uint32_t kUntouched = UINT32_MAX;
  STATUS_ENUM status = appender.reserve_out_edges(new_out);
  if (status != S_OK) return status;

  auto& out_t = rel->rel_table;
  auto& in_t = rel->rel_rev_table;
  // Rows without records before take their new ones from one arena per table (charged here, before
  // any list changes).
  fresh_rows fresh_out(out_t, new_out), fresh_in(in_t, new_in);

  // Every list the import grows is taken back on any failure from here on; a fresh row lets its
  // place go.
  // Per-node tables of the size of the graph: on huge pages, and cleared in parallel (a serial
  // first touch of fresh pages costs more than the rest of the step).
  counted_vector<uint8_t*> first_new(nodes);
  tbb::parallel_for(tbb::blocked_range<size_t>(0, nodes, 1 << 16), [&](const tbb::blocked_range<size_t>& r) {
    std::fill(first_new.begin() + static_cast<std::ptrdiff_t>(r.begin()),
              first_new.begin() + static_cast<std::ptrdiff_t>(r.end()), nullptr);
  });
  counted_vector<uint32_t> old_in;  // old in-list length of each node the import grows
  on_failure undo([&] {
    tbb::parallel_for(tbb::blocked_range<size_t>(0, nodes, 4096), [&](const tbb::blocked_range<size_t>& r) {
      for (size_t i = r.begin(); i != r.end(); ++i) {
        if (fresh_out.placed(out_t, i)) {
          out_t.rows[i] = vorn::graph::memdb::v2::row_bytes();
        } else if (first_new[i]) {
          auto row = out_t.row(i);
          row.resize(static_cast<size_t>(first_new[i] - row.data()) / out_t.width);
        }
        if (fresh_in.placed(in_t, i)) {
          in_t.rows[i] = vorn::graph::memdb::v2::row_bytes();
        } else if (!old_in.empty() && old_in[i] != kUntouched) {
          in_t.row(i).resize(old_in[i]);
        }
      }
    });
    IMPORT_LOG(2) << "import failed, rollback!";
  });

  // Where the helper gives each edge's slot bytes with the listing, every out-record is written
  // whole here, and the commit asks for none.
  status = appender.emit_out_records(
      [&](uint32_t s, const std::vector<edge_id_end_half>& list, const uint8_t* const* slots, uint32_t width) {
        if (s >= nodes || first_new[s]) {
          throw vorn_exception(S_INTERNAL_SERVER_ERROR,
                               string_util::str_format("out-edges of node %u listed twice or beyond the table.", s));
        }
        const size_t room = out_t.width - rel_entity_ref::header;  // slot bytes of a record
        if (slots && width > room) {
          throw vorn_exception(S_INTERNAL_SERVER_ERROR, "edge slot bytes wider than the relation table's records.");
        }
        auto row = out_t.row(s);
        const size_t c = row.size();
        if (fresh_out.adopt(out_t, s, list.size())) {
          // Written whole here: without slot bytes now, the commit fills them in place.
          first_new[s] = row.record(0);
          for (size_t j = 0; j < list.size(); ++j) {
            uint8_t* rec = row.record(j);
            write_out_record(rec, type_i, list[j]);
            if (room == 0) continue;
            if (slots) {
              std::memcpy(rec + rel_entity_ref::header, slots[j], width);
              if (width < room) std::memset(rec + rel_entity_ref::header + width, 0, room - width);
            } else {
              std::memset(rec + rel_entity_ref::header, 0, room);
            }
          }
          return;
        }
        row.resize(c + list.size());
        first_new[s] = row.record(c);
        for (size_t j = 0; j < list.size(); ++j) {
          uint8_t* rec = row.record(c + j);
          write_out_record(rec, type_i, list[j]);
          if (slots) std::memcpy(rec + rel_entity_ref::header, slots[j], width);
        }
      },
      new_in);
  if (status != S_OK) return status;

  IMPORT_LOG(0) << "start building rel_rev_table.";
  old_in.resize(nodes);  // not zeroed: every entry is written below
  tbb::parallel_for(tbb::blocked_range<size_t>(0, nodes, 4096), [&](const tbb::blocked_range<size_t>& r) {
    for (size_t i = r.begin(); i != r.end(); ++i) {
      old_in[i] = new_in[i].load(std::memory_order_relaxed) ? static_cast<uint32_t>(in_t.row_size(i)) : kUntouched;
    }
  });
  grow_in_rows(in_t, new_in, type_i, fresh_in);

  IMPORT_LOG(0) << "start committing edges.";
  status = appender.commit(
      [&](uint32_t s, uint32_t, uint16_t) -> std::unique_ptr<storage::node_edge_iterator> {
        if (s >= nodes || !first_new[s]) {
          throw vorn_exception(S_INTERNAL_SERVER_ERROR,
                               string_util::str_format("commit asked for node %u without new out-edges.", s));
        }
        return std::make_unique<graph_db_importer_iterator>(first_new[s], out_t.width);
      },
      [&](const edge_id_basic& e, const uint8_t* slot) {
        const uint32_t t = e.end_id & NODE_ID_MASK;
        if (t >= nodes) throw vorn_exception(S_INTERNAL_SERVER_ERROR, "commit named an end node beyond the table.");
        // One end node's in-record calls come on one thread (the helper's contract), so its count goes
        // down without a locked instruction, which would hold up the records' reads behind it.
        const uint32_t k = new_in[t].load(std::memory_order_relaxed);
        new_in[t].store(k - 1, std::memory_order_relaxed);
        place_in_record(in_t, t, k, type_i, e, slot);
      });
  if (status != S_OK) return commit_failed(status);
  undo.keep();
  return S_OK;
}

}  // namespace import_detail

STATUS_ENUM graph_db_importer::append_edges(entity_schema_s& edge, entity_schema_s& start, entity_schema_s& end,
                                            const iconf_file_item_s<iconf_edge_item_s>& item,
                                            storage::storage_interface2& storage, graph_db_rel_manager* rel,
                                            bool has_header) {
  const iconf_edge_item_s& conf = item.conf;
  IMPORT_LOG(0) << string_util::str_format("start append_edges:\n\tedge_type: %s\n\tfile_path: %s",
                                           edge.type.c_str(), item.path.c_str());
  const step_clock clock;
  if (!item.is_valid()) throw vorn_exception(S_UNSUPPORTED, "invalid file type: " + item.file_type);
  if (!rel) return S_INTERNAL_SERVER_ERROR;
  const std::vector<named_column> cols = configured_columns(conf);
  const uint32_t columns = column_count(conf, cols, item.path);

  uint64_t rows = 0;
  general_file_loader::count_file_rows(item.path, rows);
  if (rows == 0) return S_OK;
  IMPORT_LOG(0) << "batch size: " << rows;
  IMPORT_LOG(0) << "start loading meta data.";

  std::vector<int32_t> pos;
  endpoint_side from, to;
  if (STATUS_ENUM s = utils::property::get_prop_output_pos(edge, start, end, conf, pos, from.slots, to.slots,
                                                           from.names, to.names))
    return s;
  check_known_columns(edge, conf.props, "edge");
  prepare_side(from, edge, start, storage, true);
  prepare_side(to, edge, end, storage, false);
  const std::vector<ColumnType> kinds = get_column_types(edge, columns, conf.props, ColumnType::Auto);
  const char sep = get_column_sep(rel->dbm);
  check_columns_present(item.path, has_header, sep, kinds, columns, cols);

  const size_t nodes = rel->all_node_i.size();
  if (nodes > MAX_NODE_ID || rel->rel_table.size() < nodes || rel->rel_rev_table.size() < nodes) {
    return S_INTERNAL_SERVER_ERROR;
  }
  const uint8_t type_i = edge.type_i;
  std::unique_ptr<storage::storage_edge_import_helper> appender = storage.create_edge_appender(conf.type, 0);
  if (!appender) {
    throw vorn_exception(S_INTERNAL_SERVER_ERROR, "fail to init edge appender: edge_type = " + conf.type);
  }
  memory_charge staged;
  charge_staged_file(staged, item.path, 2 * sizeof(uint32_t) * nodes);
  appender->reserve_edge_rows(rows);  // the rows are staged by their numbers in the file
  storage::counter_vec new_out(nodes), new_in(nodes);

  IMPORT_LOG(0) << "start scanning start_node.";
  const row_source source = row_source::file(item.path);
  const std::string what = "import edge(" + conf.type + ")";
  const load_options opt = item_load_options(columns, sep, kinds, pos, rows, "edges", edge.type, has_header);
  general_file_loader::load(
      item.path,
      [&](std::vector<std::string>& cells, uint64_t r) {
        from.refuse_empty(what, "start_node", cells, pos, source, r);
        to.refuse_empty(what, "end_node", cells, pos, source, r);
        fill_prop_defaults(edge, cells);
        uint32_t s = NO_NODE_ID, e = NO_NODE_ID;
        if (from.lookup(storage, cells, s) != S_OK) {
          throw_missing_endpoint(what, "start_node", start, from.names, from.slots, pos, cells, source.where(r));
        }
        if (to.lookup(storage, cells, e) != S_OK) {
          throw_missing_endpoint(what, "end_node", end, to.names, to.slots, pos, cells, source.where(r));
        }
        s = checked_node_id(s, nodes, conf.type, r + 1);
        e = checked_node_id(e, nodes, conf.type, r + 1);
        if (!appender->add_edge_row_at(r, s, e, cells)) throw_edge_refusal(what, edge, cells, pos, source.where(r));
      },
      opt);

  IMPORT_LOG(0) << "start importing edge values";
  if (const STATUS_ENUM c = appender->count_staged_edges(new_out, new_in)) return c;
  const STATUS_ENUM status = commit_edges(*appender, type_i, new_out, new_in, *rel);
  if (status != S_OK) return status;
  appender.reset();
  (void)rel->rebuild_adj_table(DbEntityDeleteKeep);  // nothing to refill when detached
  clock.report("imported edges of " + edge.type, has_header ? rows - 1 : rows);
  IMPORT_LOG(0) << "append_edges: memory complete.";
  log_table_sizes(*rel);
  return S_OK;
}

namespace {

// Placeholder ("black") nodes of one side of a mini-batch: the node type's defaults with the row's
// key values. The caller makes them on one thread in row order, so their ids follow the rows
// whatever the number of workers.
class placeholder_side {
 public:
  placeholder_side(const endpoint_side& side, const entity_schema_s& schema, const char* word)
      : side_(side),
        schema_(schema),
        row_(schema.props.size()),
        key_pos_(schema.get_prop_pos(side.names)),
        word_(word) {
    for (size_t i = 0; i < schema.props.size(); ++i) {
      if (schema.props[i].is_valid()) row_[i] = schema.props[i].default_value;
    }
  }

  // The placeholder of the key in cells (made now, or by an earlier row); throws when the store
  // refuses it.
  uint32_t make(const std::vector<std::string>& cells, const std::string& where, storage::storage_interface2& storage,
                graph_db_rel_manager& rel) {
    for (size_t j = 0; j < key_pos_.size(); ++j) {
      if (key_pos_[j] >= 0) row_[key_pos_[j]] = cells[side_.slots[j]];
    }
    uint32_t id = NO_NODE_ID;
    STATUS_ENUM s = storage.add_node_row(side_.type, row_, id);
    if (s == S_CONSTRAINT_VERIFICATION_FAILED) return id;  // made for an earlier row: use it
    if (s != S_OK) throw vorn_exception(s, std::string("fail to create black ") + word_ + " node for " + where);
    if (id > MAX_NODE_ID) throw vorn_exception(S_INTERNAL_SERVER_ERROR, "black node id beyond the id range.");
    rel.update_node_id_size(id + 1);
    s = storage.write_node_slot(id, side_.type, row_, rel.all_node_i.record(id) + vorn::global::node_i_ref::header);
    if (s != S_OK) throw vorn_exception(s, std::string("fail to add black ") + word_ + " node for " + where);
    rel.all_node_i.record(id)[0] = schema_.type_i;
    rel.set_black_bit(id);
    IMPORT_LOG(1) << "create black " << word_ << " node for the edge of " << where;
    return id;
  }

  const endpoint_side& side() const { return side_; }
  const entity_schema_s& schema() const { return schema_; }

 private:
  const endpoint_side& side_;
  const entity_schema_s& schema_;
  std::vector<std::string> row_;
  std::vector<int32_t> key_pos_;
  const char* word_;  // "start" or "end"
};

// The rows of one mini-batch on their way in: each row's values in output order and its ends.
struct mini_batch {
  const std::string& what;
  const row_source& source;
  const std::vector<int32_t>& pos;
  std::vector<std::vector<std::string>> vals;
  std::vector<edge_id_adj> ends;
};

// The adjacency table goes in low-memory mode (readers of a detached table get 97).
void detach_adjacency(graph_db_rel_manager& rel) {
  IMPORT_LOG(0) << "low memory mode, unload adj_table.";
  if (rel.adj_attached()) {
    rel.detach_adj_table();
    rel.adjacency.table_changed();
  }
}

// Empty key cells are refused before anything is written (placeholder nodes included): the first
// such row, in row order.
void refuse_empty_keys(const mini_batch& b, const std::vector<std::vector<std::string>>& rows,
                       const endpoint_side& from, const endpoint_side& to) {
  std::vector<int32_t> key_cols, key_types;
  for (const endpoint_side* side : {&from, &to}) {
    for (int32_t slot : side->slots) key_cols.push_back(b.pos[static_cast<size_t>(slot)]);
    key_types.insert(key_types.end(), side->types.begin(), side->types.end());
  }
  for (size_t r = 0; r < rows.size(); ++r) {
    if (first_empty_cell(rows[r], key_cols, key_types) < 0) continue;
    std::vector<std::string> v(b.pos.size());
    for (size_t k = 0; k < b.pos.size(); ++k)
      if (b.pos[k] >= 0 && static_cast<size_t>(b.pos[k]) < rows[r].size()) v[k] = rows[r][b.pos[k]];
    from.refuse_empty(b.what, "start_node", v, b.pos, b.source, r);
    to.refuse_empty(b.what, "end_node", v, b.pos, b.source, r);
  }
}

// Moves every row's cells into output order (defaults filled) and looks its start nodes up, in
// parallel.
void take_rows(mini_batch& b, std::vector<std::vector<std::string>>& rows, const entity_schema_s& edge,
               const endpoint_side& from, storage::storage_interface2& storage, std::vector<STATUS_ENUM>& missing) {
  const size_t width = b.pos.size();
  tbb::parallel_for(tbb::blocked_range<size_t>(0, rows.size()), [&](const tbb::blocked_range<size_t>& range) {
    for (size_t r = range.begin(); r != range.end(); ++r) {
      std::vector<std::string>& v = b.vals[r];
      std::vector<std::string>& in = rows[r];
      v.assign(width, std::string());
      for (size_t k = 0; k < width; ++k) {
        if (b.pos[k] >= 0 && static_cast<size_t>(b.pos[k]) < in.size()) v[k] = std::move(in[b.pos[k]]);
      }
      fill_prop_defaults(edge, v);
      missing[r] = from.lookup(storage, v, b.ends[r].start_id);
    }
  });
}

// The rows whose node of one side was missing, in row order on this thread: a placeholder made
// when the item allows it, else the first such row reported.
void resolve_missing(mini_batch& b, std::vector<STATUS_ENUM>& missing, placeholder_side& side, const char* name,
                     uint32_t edge_id_adj::*id, bool placeholders, storage::storage_interface2& storage,
                     graph_db_rel_manager& rel) {
  for (size_t r = 0; r < missing.size(); ++r) {
    if (missing[r] != S_OK) {
      if (!placeholders) {
        throw_missing_endpoint(b.what, name, side.schema(), side.side().names, side.side().slots, b.pos, b.vals[r],
                               b.source.where(r));
      }
      b.ends[r].*id = side.make(b.vals[r], b.source.where(r), storage, rel);
    }
    missing[r] = S_OK;
  }
}

// Stages every row with its ends, in parallel.
void stage_rows(const mini_batch& b, storage::storage_edge_import_helper& appender, const entity_schema_s& edge,
                const std::string& type, size_t nodes) {
  tbb::parallel_for(tbb::blocked_range<size_t>(0, b.vals.size()), [&](const tbb::blocked_range<size_t>& range) {
    for (size_t r = range.begin(); r != range.end(); ++r) {
      const uint32_t s = checked_node_id(b.ends[r].start_id, nodes, type, r + 1);
      const uint32_t e = checked_node_id(b.ends[r].end_id, nodes, type, r + 1);
      if (!appender.add_edge_row_at(r, s, e, b.vals[r])) {
        throw_edge_refusal(b.what, edge, b.vals[r], b.pos, b.source.where(r));
      }
    }
  });
}

// commit_edges for a batch that touches few nodes: the lists it grows are kept in maps rather than
// in tables over every node. Every grown list is taken back on failure.
STATUS_ENUM commit_few_edges(storage::storage_edge_import_helper& appender, uint8_t type_i, size_t nodes,
                             graph_db_rel_manager& rel) {
  using first_map = tbb::concurrent_hash_map<uint32_t, uint8_t*>;
  first_map first_new;
  storage::in_count_map new_in;
  std::vector<std::pair<uint32_t, size_t>> old_in;  // (end node, old in-list length)
  auto& out_t = rel.rel_table;
  auto& in_t = rel.rel_rev_table;
  on_failure undo([&] {
    for (auto& [s, rec] : first_new) {
      auto row = out_t.row(s);
      row.resize(static_cast<size_t>(rec - row.data()) / out_t.width);
    }
    for (auto& [t, old] : old_in) in_t.row(t).resize(old);
    IMPORT_LOG(2) << "import failed, rollback!";
  });

  STATUS_ENUM status = appender.emit_out_edges(
      [&](uint32_t s, const std::vector<edge_id_end_half>& list) {
        if (s >= nodes) throw vorn_exception(S_INTERNAL_SERVER_ERROR, "out-edges of a node beyond the table.");
        first_map::accessor acc;
        if (!first_new.insert(acc, s)) {
          throw vorn_exception(S_INTERNAL_SERVER_ERROR,
                               string_util::str_format("out-edges of node %u listed twice.", s));
        }
        auto row = out_t.row(s);
        const size_t c = row.size();
        row.resize(c + list.size());
        acc->second = row.record(c);
        for (size_t j = 0; j < list.size(); ++j) write_out_record(row.record(c + j), type_i, list[j]);
      },
      new_in);
  if (status != S_OK) return status;

  IMPORT_LOG(0) << "start building rel_rev_table.";
  std::vector<std::pair<uint32_t, uint32_t>> grow;
  grow.reserve(new_in.size());
  for (auto& [t, k] : new_in) {
    if (t >= nodes) throw vorn_exception(S_INTERNAL_SERVER_ERROR, "in-edges of a node beyond the table.");
    grow.emplace_back(t, k.load());
  }
  old_in.reserve(grow.size());
  for (auto& [t, k] : grow) old_in.emplace_back(t, in_t.row_size(t));
  tbb::parallel_for(tbb::blocked_range<size_t>(0, grow.size()), [&](const tbb::blocked_range<size_t>& range) {
    for (size_t i = range.begin(); i != range.end(); ++i) {
      auto row = in_t.row(grow[i].first);
      const size_t c = row.size();
      row.resize(c + grow[i].second);
      for (size_t j = c; j < row.size(); ++j) row.record(j)[0] = type_i;
    }
  });

  IMPORT_LOG(0) << "start committing edges.";
  status = appender.commit(
      [&](uint32_t s, uint32_t, uint16_t) -> std::unique_ptr<storage::node_edge_iterator> {
        first_map::const_accessor acc;
        if (!first_new.find(acc, s)) {
          throw vorn_exception(S_INTERNAL_SERVER_ERROR,
                               string_util::str_format("commit asked for node %u without new out-edges.", s));
        }
        return std::make_unique<graph_db_importer::iterator>(acc->second, out_t.width);
      },
      [&](const edge_id_basic& e, const uint8_t* slot) {
        const uint32_t t = e.end_id & NODE_ID_MASK;
        storage::in_count_map::accessor acc;
        if (t >= nodes || !new_in.find(acc, t)) {
          throw vorn_exception(S_INTERNAL_SERVER_ERROR, "commit named an end node without new in-edges.");
        }
        place_in_record(in_t, t, acc->second.fetch_sub(1), type_i, e, slot);
      });
  if (status != S_OK) return commit_failed(status);
  undo.keep();
  return S_OK;
}

}  // namespace

STATUS_ENUM graph_db_importer::append_edges_mini_batch(entity_schema_s& edge, entity_schema_s& start,
                                                       entity_schema_s& end, const iconf_edge_item_s& item,
                                                       std::vector<std::vector<std::string>>& rows,
                                                       storage::storage_interface2& storage,
                                                       graph_db_rel_manager* rel) {
  IMPORT_LOG(0) << string_util::str_format("start append_edges:\n\tedge_type: %s", edge.type.c_str());
  const step_clock clock;
  const std::string what = "import edge(" + item.type + ")";
  column_count(item, configured_columns(item), "the rows");  // the columns are within the widest row
  const row_source source = row_source::rows(kept_positions(rows));
  import_utils::clear_empty_lines(rows);
  if (rows.empty()) return S_OK;
  const size_t n = rows.size();
  IMPORT_LOG(0) << "batch size: " << n;
  IMPORT_LOG(0) << "start loading meta data.";

  std::vector<int32_t> pos;
  endpoint_side from, to;
  const STATUS_ENUM ps =
      utils::property::get_prop_output_pos(edge, start, end, item, pos, from.slots, to.slots, from.names, to.names);
  if (ps != S_OK) return ps;
  check_known_columns(edge, item.props, "edge");
  prepare_side(from, edge, start, storage, true);
  prepare_side(to, edge, end, storage, false);
  if (!rel || rel->all_node_i.size() >= NO_NODE_ID) return S_INTERNAL_SERVER_ERROR;

  if (item.low_mem_mode) detach_adjacency(*rel);
  std::unique_ptr<storage::storage_edge_import_helper> appender = storage.create_edge_batch_appender(item.type, 0);
  if (!appender) {
    throw vorn_exception(S_INTERNAL_SERVER_ERROR, "fail to init edge appender: edge_type = " + item.type);
  }
  if (item.blacklist_mode) rel->enable_node_black_list(true);

  // Endpoints: the lookups in parallel, then the rows whose endpoint is missing in row order;
  // start nodes first, then end nodes.
  mini_batch batch{what, source, pos, std::vector<std::vector<std::string>>(n),
                   std::vector<edge_id_adj>(n, edge_id_adj{NO_NODE_ID, NO_NODE_ID})};
  refuse_empty_keys(batch, rows, from, to);
  placeholder_side black_from(from, start, "start"), black_to(to, end, "end");
  std::vector<STATUS_ENUM> missing(n, S_OK);
  IMPORT_LOG(0) << "start scanning start_node";
  take_rows(batch, rows, edge, from, storage, missing);
  resolve_missing(batch, missing, black_from, "start_node", &edge_id_adj::start_id, item.blacklist_mode, storage, *rel);
  IMPORT_LOG(0) << "start scanning end_node";
  tbb::parallel_for(tbb::blocked_range<size_t>(0, n), [&](const tbb::blocked_range<size_t>& range) {
    for (size_t r = range.begin(); r != range.end(); ++r) {
      missing[r] = to.lookup(storage, batch.vals[r], batch.ends[r].end_id);
    }
  });
  resolve_missing(batch, missing, black_to, "end_node", &edge_id_adj::end_id, item.blacklist_mode, storage, *rel);

  IMPORT_LOG(0) << "start importing edge values";
  const size_t nodes = rel->all_node_i.size();
  if (rel->rel_table.size() < nodes || rel->rel_rev_table.size() < nodes) return S_INTERNAL_SERVER_ERROR;
  stage_rows(batch, *appender, edge, item.type, nodes);
  if (STATUS_ENUM status = commit_few_edges(*appender, edge.type_i, nodes, *rel)) return status;
  appender.reset();
  if (!item.low_mem_mode) (void)rel->rebuild_adj_table(DbEntityDeleteKeep);  // nothing to refill when detached
  clock.report("imported edges of " + edge.type, n);
  IMPORT_LOG(0) << "append_edges: memory complete.";
  log_table_sizes(*rel);
  return S_OK;
}

}  // namespace vorn::graph::memdb::v2
