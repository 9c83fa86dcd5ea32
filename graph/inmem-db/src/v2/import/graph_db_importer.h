// graph_db_importer: bulk import into a loaded graph.
//
// Node and edge rows come from delimited data files (streamed by general_file_loader), from
// shapefiles, or from rows held by the caller; the storage layer's appenders stage them and commit
// all or nothing, handing out node ids and rel ids; the importer grows the graph's record tables to
// match and lets the commit fill the records' slot bytes.
//
//   append_nodes (file)      one node type from a data file, with or without a header line
//   append_nodes_from_shp    one node type from a shapefile (geometry + attribute table)
//   append_nodes (rows)      one node type from rows of strings
//   append_edges             one edge type from a data file, endpoints found by unique keys
//   append_edges_mini_batch  one edge type from rows of strings; missing endpoints may become
//                            placeholder ("black") nodes
//   import_from_empty        a whole import configuration into a graph created from its schema
//
// All-or-nothing: a failure before the commit leaves the graph's tables and storage as they were
// (the appender discards what it staged); a failed commit takes the grown tables back to their old
// sizes (node table, and every out-list and in-list the import touched). Placeholder nodes made by
// a mini-batch stay. import_from_empty fills an empty graph: a failure there leaves a half-built
// graph, which its caller deletes.
//
// Rows are staged in parallel keyed by their row number, so node ids and per-node edge order follow
// the file order. A long import logs its progress (rows, rate) through the loader.
//
// Input is checked before anything is staged: every configured column must lie within the widest
// row the loader reads (general_file_loader::MAX_COLUMNS cells) and, for a data file, within the
// file's first data row (else S_INVALID_PARAMETER (7) naming the column and the file); rows the
// loader pads or cuts are counted and logged as warnings. A refused row is thrown naming the file
// and the line an editor shows (or the caller's row, from 1), the columns with their values and the
// reason, with one status per fault whatever the road: S_INVALID_PARAMETER (7) for a value that is
// no value of its property (or a key text no value of its key property), 22 for a unique key
// another row or node holds, 33 for a key that finds no node.
//
// Thread-safety: an import is a write of the whole graph; the caller runs nothing else on it
// meanwhile. The object holds no state; its operations may be called on any thread.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>


#include "bedrock/storage/import_helpers.h"
#include "bedrock/storage/storage_interface2.h"
#include "bedrock/records/iconf.h"
#include "bedrock/records/schema.h"
#include "bedrock/records/status.h"
#include "bedrock/records/visibility.h"
#include "graph/inmem-db/src/v2/records/rel_records.h"
#include "graph/streaming/general_file_loader.h"
#include "graph/inmem-db/src/v2/graph_interface_types.h"

namespace vorn::graph::memdb {
class db_manager;
class graph_data_interface2;
}

namespace vorn::graph::memdb::v2 {

class graph_db_rel_manager;

// Number of node and edge type ids; tables indexed by type id have one entry per possible id.
inline constexpr size_t TYPE_ID_SLOTS = 254;

class WEAVE_API graph_db_importer {
 public:
  // ---- nodes ----
  STATUS_ENUM append_nodes(entity_schema_s& schema, const iconf_file_item_s<iconf_node_item_s>& item,
                           storage::storage_interface2& storage, graph_db_rel_manager* rel,
                           bool has_header);
  STATUS_ENUM append_nodes_from_shp(entity_schema_s& schema,
                                    const iconf_file_item_s<iconf_node_item_s>& item,
                                    storage::storage_interface2& storage, graph_db_rel_manager* rel,
                                    bool longitude_first);
  // rows: changed in place (rows without cells removed, the others rearranged).
  STATUS_ENUM append_nodes(entity_schema_s& schema, const iconf_node_item_s& item,
                           std::vector<std::vector<std::string>>& rows, bool low_mem_mode,
                           storage::storage_interface2& storage, graph_db_rel_manager* rel);

  // ---- edges ----
  STATUS_ENUM append_edges(entity_schema_s& edge, entity_schema_s& start, entity_schema_s& end,
                           const iconf_file_item_s<iconf_edge_item_s>& item,
                           storage::storage_interface2& storage, graph_db_rel_manager* rel,
                           bool has_header);
  STATUS_ENUM append_edges_mini_batch(entity_schema_s& edge, entity_schema_s& start,
                                      entity_schema_s& end, const iconf_edge_item_s& item,
                                      std::vector<std::vector<std::string>>& rows,
                                      storage::storage_interface2& storage,
                                      graph_db_rel_manager* rel);

  // ---- the data files of an import item ----
  // What an item reads, as the check below found it: the delimited file, or the shapefile's
  // directory with a '/' at its end (the readers open it + file name + ".shp" and ".dbf"), canonical.
  struct item_files {
    std::string path;
    bool shapefile = false;
  };
  // The one check of an import item's data files, made by every import road before it reads or
  // writes anything. A delimited item ("csv") names a regular file by its path; a shapefile item
  // ("shp", node items only) names a directory by its path and, by its file name, the base name of
  // the geometry file (.shp) and the attribute file (.dbf) in it, joined as path parts, so a '/' at
  // the end of the directory changes nothing. shapefiles false: the road reads delimited files only
  // (the import of a whole configuration). Throws vorn_exception:
  //   7  "invalid file type: <file type>, node type: <type>" (or edge) for a file type other than
  //      "csv" or "shp" in any letter case; for a shapefile item where the road reads delimited
  //      files only, a text naming import_node_from_file, the call that imports shapefiles;
  //   19 "node file inaccessible: <path>" (or edge) for a delimited file that is missing or no
  //      regular file (a directory, a device, a pipe); "invalid directory path: <path>",
  //      "invalid shp file path: <file>", "invalid dbf file path: <file>" for a shapefile.
  static item_files check_item(const iconf_file_item_s<iconf_node_item_s>& item, bool shapefiles);
  static item_files check_item(const iconf_file_item_s<iconf_edge_item_s>& item);

  // ---- a whole configuration into an empty graph ----
  STATUS_ENUM import_from_empty(const graph_schema_s& schema, const iconf_file_s& conf,
                                storage::storage_interface2& storage, graph_db_rel_manager& rel);
  // Checks every file item against the schema, the storage and its file before anything is
  // written: the columns are within the widest row read and every configured column is in the
  // file's first row split at sep. Fills one column-position list per node file, the node helpers
  // and the unique index per node type id (both tables hold TYPE_ID_SLOTS entries). Throws
  // vorn_exception on the first fault.
  static void check_import_from_empty(
      const graph_schema_s& schema, const iconf_file_s& conf, storage::storage_interface2& storage,
      std::vector<std::vector<int32_t>>& positions,
      std::vector<std::unique_ptr<storage::storage_node_import_helper>>& helpers,
      std::vector<index>& indexes, char sep = ',');

  // ---- a graph derived from a subgraph of another (importer_subgraph.cpp) ----
  // The node-id mapping of a subgraph (source id -> list position, the later position for a node
  // listed twice; 0x7ffffffe for unlisted ids), after checking the lists: a node id at or above the
  // source's node-id count or not live throws S_INVALID_PARAMETER (7); an edge endpoint that is
  // not listed throws S_BUFFER_ERROR (90) "invalid node_id in node_id_mapping". Reads only.
  static std::vector<uint32_t> check_subgraph(graph_data_interface2& source,
                                              const memdb::tbb_fwd::concurrent_vector<uint32_t>& nodes,
                                              const memdb::tbb_fwd::concurrent_vector<edge_id>& edges);
  // Fills rel (an empty graph of the source's geometry) and storage with the listed nodes (new ids
  // 0.. in list order) and edges (rel ids 0..k-1 per new ordered pair, by list position) of source,
  // their values read from source_storage. S_UNSUPPORTED (4) with flag false (nothing read or written), else
  // S_OK (0); failures are thrown as vorn_exception (check_subgraph's, then the storage's status
  // naming the node or edge). Nothing written before a failure is undone.
  STATUS_ENUM import_from_subgraph(std::shared_ptr<graph_data_interface2>& source,
                                   storage::storage_interface2& source_storage, graph_db_rel_manager& rel,
                                   storage::storage_interface2& storage,
                                   memdb::tbb_fwd::concurrent_vector<edge_id>& edges,
                                   memdb::tbb_fwd::concurrent_vector<uint32_t>& nodes, bool flag);

  // ---- free slot bytes ----
  // Per type of the schema: when the type's placed properties end before its prefer size, the slot
  // can hold the prefer size and some cacheable properties have no position, the properties get
  // the first free gaps in cache-level order (positions written into `schema`) and storage writes
  // their values into every record of the type. A slot width of 0 does nothing. A storage failure
  // throws its status with "fail to update node property: <type>" (or edge); an edge storage names
  // that has no record throws S_BUFFER_ERROR (90). Types handled before a failure stay filled.
  static void fill_node_slots(graph_schema_s& schema, storage::storage_interface2& storage,
                              graph_db_rel_manager& rel);
  static void fill_edge_slots(graph_schema_s& schema, storage::storage_interface2& storage,
                              graph_db_rel_manager& rel);
  // Stores the layout `props` of one type and has storage re-encode the slot of every record of the
  // type into rel's tables (the whole slot, from the stored row). The storage's status; an edge
  // storage names that has no record throws S_BUFFER_ERROR (90).
  static STATUS_ENUM rewrite_node_slots(const std::string& type, const std::vector<entity_property_i>& props,
                                        storage::storage_interface2& storage, graph_db_rel_manager& rel);
  static STATUS_ENUM rewrite_edge_slots(const std::string& type, uint8_t type_i,
                                        const std::vector<entity_property_i>& props,
                                        storage::storage_interface2& storage, graph_db_rel_manager& rel);

  // ---- projection ----
  // Collects, per worker, the ids of the node records whose type byte is type_i and one handle for
  // every record of their out-rows (end id with bit 31 cleared, address of the record's slot bytes,
  // valid while the out-table is unchanged). ids and edges become one list per worker (lists may be
  // empty; their number and order depend on how the pass was split). Always 0.
  static STATUS_ENUM scan_node_topology(unsigned char type_i, graph_db_rel_manager& rel,
                                        std::vector<std::vector<uint32_t>>& ids,
                                        std::vector<std::vector<edge_mem_handle>>& edges);

  // ---- column helpers ----
  // One kind per input column: fill, Map for a column mapped to a map property, Array for one
  // mapped to an array property. Throws S_INTERNAL_SERVER_ERROR (63) (more valid properties than
  // columns, a column out of range) or 7 (a valid property without a column).
  static std::vector<streaming::file::ColumnType> get_column_types(
      const entity_schema_s& schema, uint64_t column_cnt, const std::vector<iconf_prop_col_s>& props,
      streaming::file::ColumnType fill);
  // The separator of data rows: column_sep_of db.data.import.col.sep of the catalogue's
  // configuration.
  static char get_column_sep(const db_manager* dbm);
  // The separator a configured text names: ',' when empty; a tab for the text \t (a configuration
  // file cannot hold a literal tab); otherwise its first character. Throws S_INVALID_PARAMETER (7)
  // for a first byte that cannot separate cells (CR, LF, or a byte of a multi-byte character).
  static char column_sep_of(const std::string& configured);

  // The records written for one start node, handed to the storage's commit: get_slot is the
  // current record's slot bytes, move_to_next steps one record on.
  class iterator : public storage::node_edge_iterator {
   public:
    iterator(uint8_t* record, uint64_t width) : record_(record), width_(width) {}
    ~iterator() override = default;
    uint8_t* get_slot() override { return record_ + vorn::global::rel_entity_ref::header; }
    void move_to_next() override { record_ += width_; }

   private:
    uint8_t* record_;
    uint64_t width_;
  };
};

namespace import_utils {
// Removes the rows without any cell, keeping the order of the others.
void clear_empty_lines(std::vector<std::vector<std::string>>& rows);
}  // namespace import_utils

}  // namespace vorn::graph::memdb::v2

namespace vorn::graph::utils::property {
// Node form: one entry per property of the schema: the item's column of that name; -1 for a dirty
// property and for a geometry property without a column. Throws S_INVALID_PARAMETER (7) for
// duplicate columns or a valid non-geometry property without a (non-negative) column. Returns
// S_OK (0).
WEAVE_API STATUS_ENUM get_prop_output_pos(const entity_schema_s& schema, const iconf_node_item_s& item,
                                          std::vector<int32_t>& pos);
// Edge form: P property entries, then the start key columns, then the end key columns; the key
// slots name those output cells. Throws S_INVALID_PARAMETER (7) for duplicate columns, a side
// without key columns and a valid property without a column. Returns S_OK (0).
WEAVE_API STATUS_ENUM get_prop_output_pos(const entity_schema_s& edge, const entity_schema_s& start,
                                          const entity_schema_s& end, const iconf_edge_item_s& item,
                                          std::vector<int32_t>& pos, std::vector<int32_t>& start_slots,
                                          std::vector<int32_t>& end_slots, std::vector<std::string>& start_names,
                                          std::vector<std::string>& end_names);
}  // namespace vorn::graph::utils::property

namespace vorn::graph::utils::importer {
// Header line of a node file: items split at sep; each non-empty item NAME[:KIND[(ARG)]] becomes
// the property column {its number, NAME}. Throws S_INVALID_PARAMETER (7) "invalid item in node
// header: ..." for an item outside the grammar. Appends to what the item holds. Returns S_OK (0).
STATUS_ENUM parse_node_header(const std::string& type, const std::string& header,
                              iconf_file_item_s<iconf_node_item_s>& item, const std::string& sep);
// Header line of an edge file: NAME (an edge property), NAME:START_ID(T) and NAME:END_ID(T) (key
// columns of the start and end node type T). Throws S_INVALID_PARAMETER (7) with the item and its
// number for an item outside the grammar, a bad key item, mixed node types or a duplicated name.
// Returns S_OK (0).
STATUS_ENUM parse_edge_header(const std::string& type, const std::string& header,
                              iconf_file_item_s<iconf_edge_item_s>& item, const std::string& sep);
}  // namespace vorn::graph::utils::importer
