// Pieces shared by the importer's operation files (not a public header).
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "bedrock/log.h"
#include "bedrock/string_util.h"
#include "bedrock/vorn_exception.h"
#include "graph/inmem-db/src/v2/import/graph_db_importer.h"
#include "graph/inmem-db/src/v2/store/graph_db_rel_manager.h"

#define IMPORT_LOG(level) VORN_LOG((level), 3, "graph/inmem-db/src/v2/graph_db_importer")

namespace vorn::graph::memdb::v2::import_detail {

// A data file the user named: the canonical path of an existing regular file. Throws 19
// "invalid file path: <path>" for anything else (missing, a directory, a device or pipe).
std::string checked_data_file(const std::string& path);

// Whether path is an existing directory (errors other than "no such entry" throw 19).
bool is_valid_dir(const std::string& path);

// Every property column of an import item must name a property of the type: a column that names
// none would be read and silently dropped. Throws 4 "invalid property: <name>, <kind> type: <type>".
void check_known_columns(const entity_schema_s& schema, const std::vector<iconf_prop_col_s>& cols,
                         const char* kind);

// Fills the empty cells of valid properties (cells 0 .. props-1 in schema order) with defaults.
void fill_prop_defaults(const entity_schema_s& schema, std::vector<std::string>& cells);

// How the loader reads one data file of an import item: every column up to the item's last, each
// column's kind (Map and Array where the schema says so; get_column_types throws for a column the
// item misplaces), the catalogue's separator, the input column of each output cell, the rows
// counted beforehand (a different number fails the load) and "<what> of <type>" in its progress
// records. The options point at the kinds held here and at output_pos: keep both where they are
// until the load is done.
struct file_load {
  file_load(const entity_schema_s& schema, const iconf_item_s& item, const db_manager* dbm,
            const std::vector<int32_t>& output_pos, uint64_t rows, const char* what, bool skip_header = false);
  file_load(const file_load&) = delete;
  file_load& operator=(const file_load&) = delete;

  std::vector<streaming::file::ColumnType> kinds;
  streaming::file::load_options opt;
};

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
    IMPORT_LOG(1) << string_util::str_format("%s: %llu rows in %.2f s (%.0f rows/s)", what.c_str(),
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
  std::vector<std::string> defaults; // default of each key property
  index ix;                          // the node type's unique index over the keys
  std::vector<int32_t> order;        // key j's place among the index's properties

  // Replaces empty key cells by their defaults.
  void fill_defaults(std::vector<std::string>& cells) const {
    for (size_t j = 0; j < slots.size(); ++j) {
      if (cells[slots[j]].empty()) cells[slots[j]] = defaults[j];
    }
  }
  // Looks the node up in storage; the storage's status.
  STATUS_ENUM lookup(storage::storage_interface2& storage, const std::vector<std::string>& cells,
                     uint32_t& id) const;
};

// Resolves the unique index of one side and the key order; throws 7 with the Parts' texts.
void prepare_side(endpoint_side& side, const entity_schema_s& edge, const entity_schema_s& node,
                  storage::storage_interface2& storage, bool is_start);

}  // namespace vorn::graph::memdb::v2::import_detail
