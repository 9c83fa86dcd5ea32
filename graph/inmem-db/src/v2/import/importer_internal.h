// Pieces shared by the importer's operation files (not a public header).
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bedrock/log.h"
#include "bedrock/string_util.h"
#include "bedrock/vorn_exception.h"
#include "common/kernel/src/memory_tracker.h"
#include "graph/inmem-db/src/v2/import/graph_db_importer.h"
#include "graph/inmem-db/src/v2/store/graph_db_rel_manager.h"
#include "graph/streaming/general_file_loader.h"

#define IMPORT_LOG(level) VORN_LOG((level), 3, "graph/inmem-db/src/v2/graph_db_importer")

namespace vorn::graph::memdb::v2::import_detail {

// A data file the user named: the canonical path of an existing regular file. Throws
// S_FILE_INACCESSIBLE (19) "invalid file path: <path>" for anything else (missing, a directory, a
// device or pipe).
std::string checked_data_file(const std::string& path);

// Whether path is an existing directory (errors other than "no such entry" throw
// S_FILE_INACCESSIBLE (19)).
bool is_valid_dir(const std::string& path);

// Every property column of an import item must name a property of the type: a column that names
// none would be read and silently dropped. Throws S_UNSUPPORTED (4) "invalid property: <name>,
// <kind> type: <type>".
void check_known_columns(const entity_schema_s& schema, const std::vector<iconf_prop_col_s>& cols,
                         const char* kind);

// ---- columns an item reads ----

// One configured column and what it fills ("pid", "start_node.pid").
struct named_column {
  int32_t column;
  std::string name;
};
std::vector<named_column> configured_columns(const iconf_node_item_s& item);
std::vector<named_column> configured_columns(const iconf_edge_item_s& item);

// Number of input columns an item reads: its recorded highest column + 1. A named column or a
// recorded highest column beyond the widest row the loader reads (general_file_loader::MAX_COLUMNS
// cells) throws S_INVALID_PARAMETER (7) naming it and `source` (the file, or the caller's rows),
// before anything is allocated for it.
uint32_t column_count(const iconf_item_s& item, const std::vector<named_column>& cols, const std::string& source);

// Refuses input whose first data row does not hold every configured column, before anything is
// read or written: 7 naming the first column the row lacks, what it fills and the file. A file
// without data rows passes (it imports nothing). The row is split by sep and kinds as the load
// will split it.
void check_columns_present(const std::string& path, bool has_header, char sep,
                           const std::vector<streaming::file::ColumnType>& kinds, uint32_t columns,
                           const std::vector<named_column>& cols);
// The cells of row r of a data file as a load hands them over (output positions applied), for a
// message about a row whose cells are gone; empty when the row cannot be read.
std::vector<std::string> read_row_cells(const std::string& path, uint64_t r, char sep,
                                        const std::vector<streaming::file::ColumnType>& kinds, uint32_t columns,
                                        const std::vector<int32_t>& pos);

// The caller's index of each row that holds cells, in order: the rows clear_empty_lines keeps.
std::vector<size_t> kept_positions(const std::vector<std::vector<std::string>>& rows);

// ---- messages about refused rows ----

// Where rows come from, to name one in a message: a data file (rows numbered as the loader numbers
// them, named by the line an editor shows them on) or rows held by the caller (named by their
// place in the caller's list, from 1).
class row_source {
 public:
  static row_source file(std::string path);
  // positions[k]: the caller's index of row k (rows without cells were taken out); empty: k itself.
  static row_source rows(std::vector<size_t> positions);
  std::string where(uint64_t r) const;  // "line 3 of /data/p.csv", "row 3"

 private:
  std::string path_;
  std::vector<size_t> positions_;
};

// One cell named in a message: its input column (-1: none), what it fills and its text.
struct cell_note {
  int32_t column;
  std::string name;
  std::string value;
};

// Throws s with "<what> failed: <where>, column 1 (pid) = \"abc\": <reason>".
[[noreturn]] void throw_row_fault(STATUS_ENUM s, const std::string& what, const std::string& where,
                                  const std::vector<cell_note>& cells, const std::string& reason);

// Why text is no value of a property of `type` ("not an integer", "out of the int32 range", ...);
// empty when it is one.
std::string value_fault(int32_t type, const std::string& text);

// A node row (cells in schema order; pos[i] the input column of cell i) that staging refused: 7
// for its first cell that is no value of its property, else S_CONSTRAINT_VERIFICATION_FAILED (22)
// for its unique key, `other` naming the row that holds the same key when it is known.
[[noreturn]] void throw_node_refusal(const std::string& what, const entity_schema_s& schema,
                                     const std::vector<std::string>& cells, const std::vector<int32_t>& pos,
                                     const std::string& where, const std::string& other);
// S_CONSTRAINT_VERIFICATION_FAILED (22) for a node row whose unique key another row holds (`other`
// names it when known).
[[noreturn]] void throw_duplicate_key(const std::string& what, const entity_schema_s& schema,
                                      const std::vector<std::string>& cells, const std::vector<int32_t>& pos,
                                      const std::string& where, const std::string& other);
// An edge row (cells: edge properties in schema order, then the keys) that staging refused:
// S_INVALID_PARAMETER (7) for its first property cell that is no value, else
// S_CONSTRAINT_VERIFICATION_FAILED (22).
[[noreturn]] void throw_edge_refusal(const std::string& what, const entity_schema_s& edge,
                                     const std::vector<std::string>& cells, const std::vector<int32_t>& pos,
                                     const std::string& where);
// A key that finds no node on one side ("start_node" or "end_node"): S_INVALID_PARAMETER (7) when a
// key text is no value of its property, else S_NODE_NOT_EXIST (33) "no <type> node has this key".
[[noreturn]] void throw_missing_endpoint(const std::string& what, const char* side, const entity_schema_s& node,
                                         const std::vector<std::string>& names, const std::vector<int32_t>& slots,
                                         const std::vector<int32_t>& pos, const std::vector<std::string>& cells,
                                         const std::string& where);

// Fills the empty cells of valid properties (cells 0 .. props-1 in schema order) with defaults.
void fill_prop_defaults(const entity_schema_s& schema, std::vector<std::string>& cells);
// The same for cells given as views (a block of the loader): an empty cell is pointed at its
// property's default text, which the schema holds.
void fill_prop_defaults(const entity_schema_s& schema, std::span<std::string_view> cells);
// The cells as strings, for a message about the row.
std::vector<std::string> cell_strings(std::span<const std::string_view> cells);

// ---- key cells ----
//
// An empty cell takes its property's default, except a key cell: a node keyed by the default, or an
// edge attached to whatever node holds the default key, is never what the row meant. Key cells are
// the cells of the properties of a node type's unique indexes, and an edge row's start and end key
// cells. A row too short to hold a key cell has it empty, and a cell of blanks is empty too unless
// its key is held as text (string, text, binary, map, array), where the blanks are the value.

// The places (in schema order) of the valid properties that some unique index of the type covers.
std::vector<size_t> unique_key_cells(const entity_schema_s& schema);
// The first of the places whose cell is empty (a place beyond the cells counts as empty; types[j] is
// the property type of place j); -1 when every one holds a value.
int32_t first_empty_cell(const std::vector<std::string>& cells, const std::vector<int32_t>& places,
                         const std::vector<int32_t>& types);
// Throws S_INVALID_PARAMETER (7) when a node row (cells in schema order, pos[i] the input column of
// cell i; row `row` of source) holds an empty unique-key cell, naming it. These checks run for every
// row: the row is named (which may read its file up to it) only when it is refused.
void refuse_empty_key(const std::string& what, const entity_schema_s& schema, const std::vector<size_t>& keys,
                      const std::vector<std::string>& cells, const std::vector<int32_t>& pos, const row_source& source,
                      uint64_t row);
void refuse_empty_key(const std::string& what, const entity_schema_s& schema, const std::vector<size_t>& keys,
                      std::span<const std::string_view> cells, const std::vector<int32_t>& pos,
                      const row_source& source, uint64_t row);
// Throws S_INVALID_PARAMETER (7) when an edge row holds an empty key cell of one side ("start_node"
// or "end_node"; names, slots and types as endpoint_side), naming it.
void refuse_empty_endpoint(const std::string& what, const char* side, const std::vector<std::string>& names,
                           const std::vector<int32_t>& slots, const std::vector<int32_t>& types,
                           const std::vector<std::string>& cells, const std::vector<int32_t>& pos,
                           const row_source& source, uint64_t row);
void refuse_empty_endpoint(const std::string& what, const char* side, const std::vector<std::string>& names,
                           const std::vector<int32_t>& slots, const std::vector<int32_t>& types,
                           std::span<const std::string_view> cells, const std::vector<int32_t>& pos,
                           const row_source& source, uint64_t row);
// The property types of a node type's key properties, in the order of names (String for a name the
// type does not have: its lookup fails later, naming it).
std::vector<int32_t> key_types(const entity_schema_s& node, const std::vector<std::string>& names);

// Bytes per block the loader reads for an import: the loader keeps a few blocks per worker in
// flight, each with its rows' cells, so smaller blocks touch less fresh memory and stay in cache.
inline constexpr size_t kImportBlockBytes = size_t{256} << 10;

// How the loader reads one data file of an import item: `columns` cells of the given kinds, the
// catalogue's separator, the input column of each output cell, the rows counted beforehand (a
// different number fails the load) and "<what> of <type>" in its progress records, in blocks of
// kImportBlockBytes. The options point at kinds and output_pos: keep both where they are until
// the load is done.
streaming::file::load_options item_load_options(uint32_t columns, char sep,
                                                const std::vector<streaming::file::ColumnType>& kinds,
                                                const std::vector<int32_t>& output_pos, uint64_t rows,
                                                const std::string& what, const std::string& type,
                                                bool skip_header = false);

// The bytes the staged rows of a file hold while its import runs (the store keeps the cells until
// the commit: about the file's own size) plus `extra` bytes of the import's own tables, charged to
// the memory tracker before any row is read. Throws vorn_exception S_OUT_OF_MEMORY (68), nothing
// staged, when the limit refuses them.
void charge_staged_file(vorn::graph::memory_charge& charge, const std::string& path, uint64_t extra);

// The commit of staged nodes into the node table: takes the new id range from the helper, grows the
// node table over it, commits (each record gets the type id and its slot bytes), and with refresh
// brings the relation tables to the new size. A failed commit or refresh takes the node table back
// (and, after a successful commit, the storage's commit too) and returns the status. `expected` is
// the number of rows staged. first/count receive the range.
STATUS_ENUM commit_nodes(storage::storage_node_import_helper& helper, uint8_t type_i, uint32_t expected,
                         graph_db_rel_manager& rel, bool refresh, uint32_t& first, uint32_t& count);

// The commit of staged edges (file form): reserves the out-lists, lets the appender list each start
// node's new edges into its out-list, grows the in-lists by new_in (one counter per node slot,
// counted down by the commit), commits. Any failure takes every touched list back to its old
// length and is returned (or thrown, for a callback's exception).
STATUS_ENUM commit_edges(storage::storage_edge_import_helper& appender, uint8_t type_i,
                         storage::counter_vec& new_out, storage::counter_vec& new_in, graph_db_rel_manager& rel);

// Wall time of one import step, for the notice that closes it: "<what>: <rows> rows in <s> s
// (<rate> rows/s)". Long imports report their reading progress through the loader; this line gives
// the whole step, commit included.
class step_clock {
 public:
  step_clock() : start_(std::chrono::steady_clock::now()) {}
  void report(const std::string& what, uint64_t rows) const {
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    IMPORT_LOG(0) << string_util::str_format("%s: %llu rows in %.2f s (%.0f rows/s)", what.c_str(),
                                             static_cast<unsigned long long>(rows), s,
                                             s > 0 ? static_cast<double>(rows) / s : 0.0);
  }

 private:
  std::chrono::steady_clock::time_point start_;
};

// Runs fn when the scope is left without keep() (a failure took it out).
template <class Fn>
class on_failure {
 public:
  explicit on_failure(Fn fn) : fn_(std::move(fn)) {}
  ~on_failure() {
    if (!kept_) fn_();
  }
  on_failure(const on_failure&) = delete;
  on_failure& operator=(const on_failure&) = delete;
  void keep() { kept_ = true; }

 private:
  Fn fn_;
  bool kept_ = false;
};

// The id a lookup returned, checked against the node table (a storage id the memory does not
// cover would index past the tables).
inline uint32_t checked_node_id(uint32_t id, size_t node_slots, const std::string& edge_type,
                                uint64_t row_no) {
  if (id > MAX_NODE_ID || id >= node_slots) {
    throw vorn_exception(S_BUFFER_ERROR,
                         string_util::str_format("import edge(%s): internal error, invalid node_id on row %llu, "
                                                 "node_id = %u, node slots = %zu.",
                                                 edge_type.c_str(), static_cast<unsigned long long>(row_no),
                                                 id, node_slots));
  }
  return id;
}

// Key lookups of one endpoint side, shared by the edge imports.
struct endpoint_side {
  std::string type;                  // node type name
  std::vector<std::string> names;    // key property names, item order
  std::vector<int32_t> slots;        // output cells of the key values
  std::vector<int32_t> types;        // property types of the keys, item order
  index ix;                          // the node type's unique index over the keys
  std::vector<int32_t> order;        // key j's place among the index's properties

  // Throws S_INVALID_PARAMETER (7) for a row whose key cell of this side is empty.
  void refuse_empty(const std::string& what, const char* side, const std::vector<std::string>& cells,
                    const std::vector<int32_t>& pos, const row_source& source, uint64_t row) const {
    refuse_empty_endpoint(what, side, names, slots, types, cells, pos, source, row);
  }
  // Looks the node up in storage (key cells hold values); the storage's status.
  STATUS_ENUM lookup(storage::storage_interface2& storage, const std::vector<std::string>& cells,
                     uint32_t& id) const;
};

// Resolves the unique index of one side and the key order; throws S_INVALID_PARAMETER (7) naming
// the node type (no unique index over the keys) or the keys and the index (keys that are not
// exactly its properties).
void prepare_side(endpoint_side& side, const entity_schema_s& edge, const entity_schema_s& node,
                  storage::storage_interface2& storage, bool is_start);

}  // namespace vorn::graph::memdb::v2::import_detail
