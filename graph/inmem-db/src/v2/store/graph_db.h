// graph_db: the in-memory graph. One object per loaded graph, built over the graph's storage (not
// owned; it outlives the graph) and handed out as graph_data_interface2. It owns the record tables
// through its relation-table manager and writes every change to storage first, then to memory.
//
// Source layout: the operations are defined in the area of the library they belong to, in files
// named graph_db_<what>.cpp:
//   v2/store        the object, versions, cached values and the entry helpers (graph_db.cpp), schema
//                   and types, nodes, edges, node and edge reads, edge updates, removal, tags, views,
//                   one-hop reads, the edge-type order (edge_type_order.cpp);
//   v2/columns      typed property columns (graph_db_columns*.cpp);
//   v2/import       bulk import (graph_db_import.cpp);
//   v2/image        images and restores (graph_db_images.cpp), projection (graph_db_projection.cpp);
//   graph/algorithms/facade  the queries (graph_db_queries.cpp, graph_db_path_queries.cpp).
// The vtable is emitted with graph_db.cpp and refers to all of them: the build checks the includes
// of each area, not these calls (README, "The build keeps the layers one-way").
//
// Thread-safety: every operation of the interfaces enters the graph's guard (graph_guard.h) first:
// reads (queries, column reads, schema and tag reads, sizes, degrees) as readers, which run together
// and call storage from many workers; writes (nodes, edges, properties, types, indexes, tags,
// imports, projection, adjacency-table changes, images and restores) as the writer, alone. A write
// called on a thread that is inside a read of the same graph answers S_IN_USE (67) and changes
// nothing. The raw table accessors (get_all_node_i, get_rel_table, get_adj_table, ...) and the
// node-community cache hand out the graph's own memory: their callers hold a read (or, to change
// it, the write) of the guard for as long as they use it.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include <oneapi/tbb/tick_count.h>

#include "bedrock/storage/storage_interface2.h"
#include "bedrock/records/visibility.h"
#include "graph/inmem-db/src/v2/graph_data_interface2.h"
#include "graph/inmem-db/src/v2/store/catalogue_link.h"
#include "graph/inmem-db/src/v2/store/graph_db_adj.h"
#include "graph/inmem-db/src/v2/store/graph_db_rel_manager.h"
#include "graph/inmem-db/src/v2/store/graph_guard.h"
#include "graph/inmem-db/src/v2/store/node_column_cache.h"
#include "graph/inmem-db/src/v2/store/type_name_cache.h"
#include "graph/inmem-db/src/v2/graph_importer_interface.h"

namespace vorn::graph::memdb::v2 {

namespace image {
struct read_ahead;
struct tables;
}

class WEAVE_API graph_db : public graph_data_interface2, public graph_importer_interface {
 public:
  // Slot widths from info (0xFFFF becomes 8), name and read-only flag from info; empty tables,
  // counts not kept, own adjacency table attached, storage mode 0.
  graph_db(const graph_info_s& info, storage::storage_interface2& storage, const db_manager* dbm);
  ~graph_db() override;
  graph_db(const graph_db&) = delete;
  graph_db& operator=(const graph_db&) = delete;


  // ---- debugging, handles --------------------------------------------------------------------
  void debug_print_graph() override;
  void debug_print_all_node() override;
  void debug_print_global_stat() override;
  v2::graph_db_rel_manager* debug_get_rel_manager() override;
  void debug_get_slot_size(unsigned long& node, unsigned long& edge) override;
  uint32_t debug_get_node_id(const std::string& type, const std::string& property,
                                     const std::string& value) override;
  graph_importer_interface* get_importer(bool ignore_read_only) override;
  graph_algorithm_interface* get_algorithm_interface() override;

  // ---- memory images -------------------------------------------------------------------------
  STATUS_ENUM create_snapshot(unsigned long long version) override;
  STATUS_ENUM restore_from_snapshot(void* storage) override;
  // Installs an image read ahead when the store names its version as current and its record widths
  // are the graph's; otherwise (or when the read failed) restores from the current image as above.
  STATUS_ENUM restore_from_snapshot(image::read_ahead& ahead);
  // What a load restores: the current image (as restore_from_snapshot(ahead)) when it holds every
  // write of the store, else the tables rebuilt from the storage rows, written as a fresh image of
  // the same version (both logged at level 1). A store that names no image at all (a graph released
  // before its first snapshot, or whose first snapshot failed) is rebuilt from its rows too, and
  // written as image FIRST_IMAGE_VERSION: the rows are the truth, an image only a faster way to
  // them. So is a current image that cannot be used (missing, damaged, of another format or
  // version, or unreadable: logged at level 1), which is then written afresh under its version; the
  // node tags and black list, kept only in images, start empty then. 0, or the failing status.
  STATUS_ENUM restore_current(image::read_ahead& ahead);
  // The version of the image a load writes for a store that had none: the version the data handler
  // gives the first image of an imported graph.
  static constexpr uint64_t FIRST_IMAGE_VERSION = 1;
  STATUS_ENUM restore_from_storage(graph_schema_s& schema) override;

  // ---- slots and storage mode ----------------------------------------------------------------
  uint64_t get_node_slot_size() const override;
  uint64_t get_edge_slot_size() const override;
  void set_storage_mode(storage::access_mode mode) override;

  // ---- adjacency table and whole-graph view --------------------------------------------------
  STATUS_ENUM load_adj_table() override;
  STATUS_ENUM unload_adj_table() override;
  STATUS_ENUM rebuild_adj_table() override;
  STATUS_ENUM get_global_view(graph_global_view_s& view, std::string* report) override;

  // ---- schema and types ----------------------------------------------------------------------
  STATUS_ENUM get_graph_schema(graph_schema_s& schema, bool keep_dirty) override;
  STATUS_ENUM update_graph_infos(const graph_info_s& info, bool no_check) override;
  STATUS_ENUM get_all_node_type(std::vector<std::string>& names) override;
  STATUS_ENUM get_all_edge_type(std::vector<std::string>& names) override;
  STATUS_ENUM create_node_type(entity_schema_s& schema, graph_schema_s* restructure, bool no_check,
                                       bool place_props) override;
  STATUS_ENUM create_edge_type(entity_schema_s& schema, graph_schema_s* restructure, bool no_check,
                                       bool place_props) override;
  STATUS_ENUM drop_node_type(const std::string& type) override;
  STATUS_ENUM drop_edge_type(const std::string& type) override;
  STATUS_ENUM create_node_index(const std::string& type, const index& idx) override;
  STATUS_ENUM create_edge_index(const std::string& type, const index& idx) override;
  STATUS_ENUM drop_node_index(const std::string& type, const std::string& index_name) override;
  STATUS_ENUM drop_edge_index(const std::string& type, const std::string& index_name) override;
  STATUS_ENUM add_node_property(const std::string& type, const std::string& name,
                                        const std::string& type_word, const std::string& default_value,
                                        int cache_level) override;
  STATUS_ENUM add_node_property(const std::string& type, const std::string& name,
                                        const std::string& type_word, const std::string& default_value,
                                        entity_property_i& created, int cache_level) override;
  STATUS_ENUM remove_node_property(const std::string& type, const std::string& name) override;
  STATUS_ENUM update_node_property(const std::string& type, const std::string& name,
                                           const entity_property_i& prop) override;
  STATUS_ENUM add_edge_property(const std::string& type, const std::string& name,
                                        const std::string& type_word, const std::string& default_value,
                                        int cache_level) override;
  STATUS_ENUM add_edge_property(const std::string& type, const std::string& name,
                                        const std::string& type_word, const std::string& default_value,
                                        entity_property_i& created, int cache_level) override;
  STATUS_ENUM remove_edge_property(const std::string& type, const std::string& name) override;
  STATUS_ENUM update_edge_property(const std::string& type, const std::string& name,
                                           const entity_property_i& prop) override;
  STATUS_ENUM get_node_schema(const std::string& type, entity_schema_s& schema, bool keep_dirty) override;
  STATUS_ENUM get_edge_schema(const std::string& type, entity_schema_s& schema, bool keep_dirty) override;
  STATUS_ENUM get_node_schema(unsigned char type_i, entity_schema_s& schema, bool keep_dirty) override;
  STATUS_ENUM get_edge_schema(unsigned char type_i, entity_schema_s& schema, bool keep_dirty) override;

  // ---- projection ----------------------------------------------------------------------------
  STATUS_ENUM project_to(const graph_schema_s& target) override;

  // ---- property column writes ----------------------------------------------------------------
  STATUS_ENUM update_node_property(const std::string& type, const std::string& property,
                                           const std::vector<uint32_t>& ids, std::vector<std::string>& values) override;
  STATUS_ENUM update_node_property(const std::string& type, const std::string& property,
                                           const std::vector<uint32_t>& ids, std::vector<int>& values) override;
  STATUS_ENUM update_node_property(const std::string& type, const std::string& property,
                                           const std::vector<uint32_t>& ids, std::vector<float>& values) override;
  STATUS_ENUM update_node_property(const std::string& type, const std::string& property,
                                           const std::vector<uint32_t>& ids, std::vector<double>& values) override;
  STATUS_ENUM update_node_property(const std::string& type, const std::string& property,
                                           const std::vector<uint32_t>& ids, std::vector<bool>& values) override;
  STATUS_ENUM update_edge_property(const std::string& type, const std::string& property,
                                           const std::vector<edge_id_basic>& ids,
                                           std::vector<std::string>& values) override;
  STATUS_ENUM update_edge_property(const std::string& type, const std::string& property,
                                           const std::vector<edge_id_basic>& ids, std::vector<int>& values) override;
  STATUS_ENUM update_edge_property(const std::string& type, const std::string& property,
                                           const std::vector<edge_id_basic>& ids, std::vector<float>& values) override;
  STATUS_ENUM update_edge_property(const std::string& type, const std::string& property,
                                           const std::vector<edge_id_basic>& ids, std::vector<double>& values) override;
  STATUS_ENUM update_edge_property(const std::string& type, const std::string& property,
                                           const std::vector<edge_id_basic>& ids, std::vector<bool>& values) override;
  STATUS_ENUM update_edge_property(const std::string& type, const std::string& property,
                                           std::vector<std::string>& values) override;
  STATUS_ENUM update_edge_property(const std::string& type, const std::string& property,
                                           std::vector<int>& values) override;
  STATUS_ENUM update_edge_property(const std::string& type, const std::string& property,
                                           std::vector<float>& values) override;
  STATUS_ENUM update_edge_property(const std::string& type, const std::string& property,
                                           std::vector<double>& values) override;
  STATUS_ENUM update_edge_property(const std::string& type, const std::string& property,
                                           std::vector<bool>& values) override;

  // ---- node reads ----------------------------------------------------------------------------
  STATUS_ENUM stat_inout_degree(SearchDirectionType dir, size_t n, std::vector<uint32_t>& ids,
                                        std::vector<uint64_t>& degrees, bool descending) override;
  size_t get_node_id_size() override;
  uint8_t get_node_type_i(uint32_t id) override;
  STATUS_ENUM get_all_node_size(size_t& n) override;
  STATUS_ENUM get_node_size(const std::string& type, size_t& n) override;
  STATUS_ENUM get_node_s(const std::string& type, const prop_row& key, uint32_t& id, prop_row& props) override;
  STATUS_ENUM get_node_s(uint32_t id, std::string& type, prop_row& props) override;
  STATUS_ENUM get_node_s(uint32_t id, std::vector<std::string>& values) override;
  STATUS_ENUM get_node_s(uint32_t id, const std::vector<std::string>& names,
                                 std::vector<std::string>& values) override;
  STATUS_ENUM get_nodes(const std::vector<uint32_t>& ids, std::vector<node_entity>& nodes,
                                std::vector<uint32_t>& found) override;
  STATUS_ENUM get_node_s_batch(uint32_t start, size_t n, std::vector<std::string>& types,
                                       std::vector<std::string>& keys, std::vector<uint32_t>& ids) override;
  STATUS_ENUM get_node_i(const std::vector<uint8_t>* types, std::vector<uint32_t>& ids,
                                 uint64_t min_degree, uint64_t max_degree, SearchDirectionType dir) override;
  STATUS_ENUM get_node_i(uint8_t type, std::vector<uint32_t>& ids, uint32_t start, uint64_t count) override;
  STATUS_ENUM get_node_i(const std::string& type, std::vector<uint32_t>& ids, uint32_t start,
                                 uint64_t count) override;
  STATUS_ENUM get_node_i(const std::string& type, int page, int limit, std::vector<uint32_t>& ids) override;

  // ---- node property columns: window and listed rows -----------------------------------------
  STATUS_ENUM get_node_i(uint32_t start, size_t count, long long invalid_value,
                                 std::vector<std::vector<long long>>& rows, bool unused) override;
  STATUS_ENUM get_node_i(uint32_t start, size_t count, int invalid_value,
                                 std::vector<std::vector<int>>& rows, bool unused) override;
  STATUS_ENUM get_node_i(uint32_t start, size_t count, float invalid_value,
                                 std::vector<std::vector<float>>& rows, bool unused) override;
  STATUS_ENUM get_node_i(uint32_t start, size_t count, double invalid_value,
                                 std::vector<std::vector<double>>& rows, bool unused) override;
  STATUS_ENUM get_node_i(uint32_t start, size_t count, bool invalid_value,
                                 std::vector<std::vector<bool>>& rows, bool unused) override;
  STATUS_ENUM get_node_i(const std::vector<uint32_t>& ids, long long invalid_value,
                                 std::vector<std::vector<long long>>& rows, bool include_invalid,
                                 std::vector<std::string>* include_props) override;
  STATUS_ENUM get_node_i(const std::vector<uint32_t>& ids, int invalid_value,
                                 std::vector<std::vector<int>>& rows, bool include_invalid,
                                 std::vector<std::string>* include_props) override;
  STATUS_ENUM get_node_i(const std::vector<uint32_t>& ids, float invalid_value,
                                 std::vector<std::vector<float>>& rows, bool include_invalid,
                                 std::vector<std::string>* include_props) override;
  STATUS_ENUM get_node_i(const std::vector<uint32_t>& ids, double invalid_value,
                                 std::vector<std::vector<double>>& rows, bool include_invalid,
                                 std::vector<std::string>* include_props) override;
  STATUS_ENUM get_node_i(const std::vector<uint32_t>& ids, bool invalid_value,
                                 std::vector<std::vector<bool>>& rows, bool include_invalid,
                                 std::vector<std::string>* include_props) override;

  // ---- node reads (continued) ----------------------------------------------------------------
  STATUS_ENUM get_node_i(uint32_t from, uint32_t to, uint8_t type, std::vector<uint32_t>& ids) override;
  STATUS_ENUM get_node_i(const std::vector<uint32_t>& ids, std::vector<std::vector<prop_data>>& rows,
                                 bool include_invalid, const std::vector<std::string>* include_props) override;

  // ---- node property columns: listed ids, flat -----------------------------------------------
  STATUS_ENUM get_node_i(const std::vector<uint32_t>& ids, long long invalid_value,
                                 std::vector<long long>& values, bool include_invalid,
                                 std::vector<std::string>* include_props) override;
  STATUS_ENUM get_node_i(const std::vector<uint32_t>& ids, int invalid_value, std::vector<int>& values,
                                 bool include_invalid, std::vector<std::string>* include_props) override;
  STATUS_ENUM get_node_i(const std::vector<uint32_t>& ids, float invalid_value, std::vector<float>& values,
                                 bool include_invalid, std::vector<std::string>* include_props) override;
  STATUS_ENUM get_node_i(const std::vector<uint32_t>& ids, double invalid_value,
                                 std::vector<double>& values, bool include_invalid,
                                 std::vector<std::string>* include_props) override;
  STATUS_ENUM get_node_i(const std::vector<uint32_t>& ids, bool invalid_value, std::vector<bool>& values,
                                 bool include_invalid, std::vector<std::string>* include_props) override;

  // ---- node ids and lookups ------------------------------------------------------------------
  STATUS_ENUM get_all_node_id(std::vector<uint32_t>& ids) override;
  STATUS_ENUM get_node_index(const std::vector<uint32_t>& ids, std::vector<std::string>& types,
                                     std::vector<prop_row>& keys) override;
  STATUS_ENUM get_node_id_by_index(const std::string& type, const std::string& property,
                                           const std::string& value, std::vector<uint32_t>& ids, bool regex) override;
  STATUS_ENUM get_node_id_by_index(const std::string& type, const std::string& property,
                                           const std::string* low, bool low_inclusive, const std::string* high,
                                           bool high_inclusive, std::vector<uint32_t>& ids, bool regex) override;
  STATUS_ENUM get_node_id_by_index(std::unique_ptr<storage::index_iterator<true>>& cursor,
                                           const std::string& type, const std::string& property,
                                           const std::string* low, bool low_inclusive, const std::string* high,
                                           bool high_inclusive) override;
  STATUS_ENUM get_node_id_by_index(const std::string& type, const prop_row& key, uint32_t& id) override;
  STATUS_ENUM get_node_id_by_prop(const std::string& type, const std::string& property,
                                          const std::string& value, std::vector<uint32_t>& ids, bool regex) override;
  STATUS_ENUM get_node_id_by_prop(const std::string& type, const prop_row& props,
                                          std::vector<uint32_t>& ids) override;
  STATUS_ENUM get_node_id_by_prop(const entity_schema_s& schema, const prop_row& props,
                                          std::vector<uint32_t>& ids) override;
  STATUS_ENUM get_nodes_with_prop_range(const std::string& type, const std::string& property,
                                                const std::string* low, bool low_inclusive,
                                                const std::string* high, bool high_inclusive,
                                                std::vector<uint32_t>& ids) override;
  STATUS_ENUM get_black_node_id(std::vector<int>& ids, bool sorted) override;
  STATUS_ENUM get_node_degree_batch(uint32_t start, size_t count, SearchDirectionType dir,
                                            std::vector<uint64_t>& degrees) override;

  // ---- node writes ---------------------------------------------------------------------------
  STATUS_ENUM add_node(const std::string& type, const prop_rows& rows, std::vector<long long>& failed,
                               std::vector<int>& ids) override;
  STATUS_ENUM add_or_update_node(const std::string& type, const prop_rows& rows,
                                         std::vector<long long>& failed, std::vector<int>& ids) override;
  STATUS_ENUM remove_node(uint32_t id) override;
  STATUS_ENUM remove_nodes(const std::vector<node_entity>& keys, Batch_Operation_Model model,
                                   std::vector<long long>& failed, std::vector<uint32_t>& removed) override;
  STATUS_ENUM update_node(uint32_t id, const prop_row& props) override;
  STATUS_ENUM update_nodes(const std::vector<uint32_t>& ids, const prop_rows& rows, long long& count,
                                   std::vector<int>& updated) override;
  STATUS_ENUM update_nodes(const std::vector<node_entity>& keys, const prop_rows& rows, long long& count,
                                   std::vector<int>& updated) override;
  STATUS_ENUM set_node_props_default(uint32_t id, const std::vector<std::string>& names) override;

  // ---- edge reads ----------------------------------------------------------------------------
  STATUS_ENUM get_all_edge_size(size_t& n) override;
  STATUS_ENUM get_edge_size(const std::string& type, size_t& n) override;
  STATUS_ENUM get_edge_s(const edge_entity& edge, edge_id_basic& id, prop_row& props,
                                 std::string& start_type, prop_row& start_props, std::string& end_type,
                                 prop_row& end_props) override;
  STATUS_ENUM get_edge_s(edge_id_basic& id, const std::string& type, prop_row& props,
                                 std::string& start_type, prop_row& start_props, std::string& end_type,
                                 prop_row& end_props) override;
  STATUS_ENUM get_edge_s(uint8_t type, edge_id_basic& id, std::vector<std::string>& values) override;
  STATUS_ENUM get_edge_s(uint8_t type, edge_id_basic& id, const std::vector<std::string>& names,
                                 std::vector<std::string>& values) override;
  STATUS_ENUM get_edge_s(uint8_t type, edge_id_basic& id, prop_row& props, std::string& type_name) override;
  STATUS_ENUM get_edges(const std::vector<edge_id_str_type>& edges, std::vector<edge_entity>& out,
                                std::vector<edge_id_str_type>& found) override;
  STATUS_ENUM get_edge_i(uint32_t start, uint32_t end, std::vector<int>& rel_ids,
                                 std::vector<std::string>& types) override;
  STATUS_ENUM get_edge_i(uint32_t start, uint32_t end, uint8_t type, std::vector<int>& rel_ids) override;
  bool edge_is_exist(edge_id& edge) override;
  STATUS_ENUM get_edge_id_batch(const std::string& type, const std::string& property,
                                const std::vector<std::string>& values, std::vector<edge_id_basic>& ids) override;
  STATUS_ENUM get_all_edge_id(std::vector<edge_id>& ids) override;
  STATUS_ENUM get_edge_id(std::vector<edge_id_basic>& ids, uint8_t type) override;
  STATUS_ENUM get_edge_id_by_index(const std::string& type, const std::string& property,
                                           const std::string& value, std::vector<edge_id_basic>& ids,
                                           bool regex) override;
  STATUS_ENUM get_edge_id_by_index(const std::string& type, const std::string& property,
                                           const std::string* low, bool low_inclusive, const std::string* high,
                                           bool high_inclusive, std::vector<edge_id_basic>& ids, bool regex) override;
  STATUS_ENUM get_edge_id_by_index(std::unique_ptr<storage::index_iterator<false>>& cursor,
                                           const std::string& type, const std::string& property,
                                           const std::string* low, bool low_inclusive, const std::string* high,
                                           bool high_inclusive) override;
  STATUS_ENUM get_edge_id_by_index(const std::string& type, const prop_row& key, edge_id_basic& id) override;
  STATUS_ENUM get_edge_id_by_prop(const std::string& type, const std::string& property,
                                          const std::string& value, std::vector<edge_id_basic>& ids,
                                          bool regex) override;
  STATUS_ENUM get_edge_id_by_prop(const entity_schema_s& schema, const prop_row& props,
                                          std::vector<edge_id_basic>& ids) override;

  // ---- edge property columns: one property of listed edges -----------------------------------
  STATUS_ENUM get_edge_prop_val_i(uint8_t type, const std::vector<edge_id_basic>& ids,
                                          const std::string& property, int invalid_value,
                                          std::vector<int>& values) override;
  STATUS_ENUM get_edge_prop_val_i(uint8_t type, const std::vector<edge_id_basic>& ids,
                                          const std::string& property, float invalid_value,
                                          std::vector<float>& values) override;
  STATUS_ENUM get_edge_prop_val_i(uint8_t type, const std::vector<edge_id_basic>& ids,
                                          const std::string& property, long long invalid_value,
                                          std::vector<long long>& values) override;
  STATUS_ENUM get_edge_prop_val_i(uint8_t type, const std::vector<edge_id_basic>& ids,
                                          const std::string& property, double invalid_value,
                                          std::vector<double>& values) override;

  // ---- edge reads: typed value rows ----------------------------------------------------------
  STATUS_ENUM get_edge_i(uint8_t type, const std::vector<edge_id_basic>& ids,
                                 std::vector<std::vector<prop_data>>& rows, bool include_invalid,
                                 std::vector<std::string>* include_props) override;

  // ---- edge property columns: listed edges as rows, whole type flat --------------------------
  STATUS_ENUM get_edge_i(uint8_t type, const std::vector<edge_id_basic>& ids, long long invalid_value,
                                 std::vector<std::vector<long long>>& rows, bool include_invalid,
                                 std::vector<std::string>* include_props) override;
  STATUS_ENUM get_edge_i(uint8_t type, const std::vector<edge_id_basic>& ids, int invalid_value,
                                 std::vector<std::vector<int>>& rows, bool include_invalid,
                                 std::vector<std::string>* include_props) override;
  STATUS_ENUM get_edge_i(uint8_t type, const std::vector<edge_id_basic>& ids, float invalid_value,
                                 std::vector<std::vector<float>>& rows, bool include_invalid,
                                 std::vector<std::string>* include_props) override;
  STATUS_ENUM get_edge_i(uint8_t type, const std::vector<edge_id_basic>& ids, bool invalid_value,
                                 std::vector<std::vector<bool>>& rows, bool include_invalid,
                                 std::vector<std::string>* include_props) override;
  STATUS_ENUM get_edge_i(uint8_t type, const std::vector<edge_id_basic>& ids, double invalid_value,
                                 std::vector<std::vector<double>>& rows, bool include_invalid,
                                 std::vector<std::string>* include_props) override;
  STATUS_ENUM get_edge_i(uint8_t type, long long invalid_value, std::vector<long long>& values,
                                 bool include_invalid, std::vector<std::string>* include_props) override;
  STATUS_ENUM get_edge_i(uint8_t type, int invalid_value, std::vector<int>& values, bool include_invalid,
                                 std::vector<std::string>* include_props) override;
  STATUS_ENUM get_edge_i(uint8_t type, float invalid_value, std::vector<float>& values,
                                 bool include_invalid, std::vector<std::string>* include_props) override;
  STATUS_ENUM get_edge_i(uint8_t type, bool invalid_value, std::vector<bool>& values, bool include_invalid,
                                 std::vector<std::string>* include_props) override;
  STATUS_ENUM get_edge_i(uint8_t type, double invalid_value, std::vector<double>& values,
                                 bool include_invalid, std::vector<std::string>* include_props) override;

  // ---- edge writes ---------------------------------------------------------------------------
  STATUS_ENUM add_edge(const std::string& type, const std::vector<node_entity>& starts,
                               const std::vector<node_entity>& ends, const prop_rows& rows,
                               Batch_Operation_Model model, std::vector<long long>& failed,
                               std::vector<edge_id>& edges) override;
  STATUS_ENUM add_edge(const std::string& type, const std::vector<uint32_t>& starts,
                               const std::vector<uint32_t>& ends, const prop_rows& rows, long long& count,
                               std::vector<edge_id>& edges) override;
  STATUS_ENUM add_or_update_edge(const std::string& type, const std::vector<node_entity>& starts,
                                         const std::vector<node_entity>& ends, const prop_rows& rows,
                                         Batch_Operation_Model model, std::vector<long long>& failed,
                                         std::vector<edge_id>& edges) override;
  STATUS_ENUM add_or_update_edge(const std::string& type, const std::vector<uint32_t>& starts,
                                         const std::vector<uint32_t>& ends, const prop_rows& rows,
                                         long long& count, std::vector<edge_id>& edges) override;
  STATUS_ENUM remove_edge(const edge_id_basic& key, const std::string& type) override;
  STATUS_ENUM remove_edge(uint32_t start, uint32_t end, const std::string& type) override;
  STATUS_ENUM remove_edge(const node_entity& start, const node_entity& end, const std::string& type) override;
  STATUS_ENUM remove_edge(const std::vector<node_entity>& starts, const std::vector<node_entity>& ends,
                                  const std::vector<std::string>& types, Batch_Operation_Model model,
                                  std::vector<long long>& failed) override;
  STATUS_ENUM update_edge(const edge_id_basic& key, const std::string& type, const prop_row& props) override;
  STATUS_ENUM update_edges(const std::vector<edge_id_basic>& keys, const std::vector<std::string>& types,
                                   const prop_rows& rows, long long& count, std::vector<edge_id>& updated) override;
  STATUS_ENUM update_edges(const std::vector<edge_entity>& refs, const prop_rows& rows, long long& count,
                                   std::vector<edge_id>& updated) override;
  STATUS_ENUM set_edge_props_default(const edge_id_basic& key, const std::string& type,
                                             const std::vector<std::string>& names) override;

  // ---- versions, tables, caches, cached values -----------------------------------------------
  double get_inst_version() override;
  bool check_inst_version(double version) override;
  std::vector<std::vector<uint32_t>>* get_adj_table() override;
  rel_table* get_rel_table() override;
  rel_table* get_rel_rev_table() override;
  node_table* get_all_node_i() override;
  std::vector<int>* get_node_community() override;
  std::vector<int>* refresh_node_community() override;
  bool drop_node_community() override;
  long long get_node_prop_i(uint32_t id, EntityPropertyType type, uint16_t pos) override;
  long long get_edge_prop_i(uint8_t edge_type, uint32_t start, uint32_t end, uint16_t rel_id,
                                    EntityPropertyType type, uint16_t pos) override;
  STATUS_ENUM get_node_prop_str_to_i(const std::string& type, const std::string& property,
                                             const std::string& value, long long& out) override;
  STATUS_ENUM get_edge_prop_str_to_i(const std::string& type, const std::string& property,
                                             const std::string& value, long long& out) override;
  STATUS_ENUM get_node_prop_str_to_i(uint8_t type_i, const uint16_t& property_index,
                                             const std::string& value, long long& out) override;
  STATUS_ENUM get_edge_prop_str_to_i(uint8_t type_i, const uint16_t& property_index,
                                             const std::string& value, long long& out) override;

  // ---- whole-graph extraction ----------------------------------------------------------------
  STATUS_ENUM get_basic_graph(tbb_fwd::concurrent_set<edge_id_adj>& pairs,
                                      tbb_fwd::concurrent_set<node_entity_i>& nodes,
                                      std::vector<std::string>& node_type_names,
                                      std::vector<std::string>& edge_type_names, bool by_range, uint32_t start,
                                      const std::vector<int>& ids, uint32_t limit) override;
  STATUS_ENUM get_rel_graph(tbb_fwd::concurrent_set<edge_id>& edges, tbb_fwd::concurrent_set<node_entity_i>& nodes,
                                    std::vector<std::string>& node_type_names,
                                    std::vector<std::string>& edge_type_names, bool by_range, uint32_t start,
                                    const std::vector<int>& ids, uint32_t limit) override;

  // ---- queries -------------------------------------------------------------------------------
  STATUS_ENUM query_one_neighbour(uint32_t node, SearchDirectionType dir, one_hop_str_map& out,
                                  std::set<std::string>* edge_types, std::set<std::string>* node_types) override;
  STATUS_ENUM query_neighbour(uint32_t start, int min_hop, int max_hop, SearchDirectionType dir,
                                      const std::string& condition, level_maps& levels,
                                      std::vector<std::string>& node_type_names) override;
  STATUS_ENUM query_neighbour(uint32_t start, int min_hop, int max_hop, int limit, bool distinct,
                                      SearchDirectionType dir, const std::string& path_condition,
                                      const std::string& end_condition, std::vector<node_entity_l1>& out) override;
  STATUS_ENUM query_neighbour(uint32_t start, int min_hop, int max_hop, SearchDirectionType dir,
                                      const std::string& condition, level_maps& levels) override;
  STATUS_ENUM query_neighbour_with_limit(uint32_t start, int min_hop, int max_hop, SearchDirectionType dir,
                                                 const std::string& condition, int limit,
                                                 std::vector<tbb_fwd::concurrent_vector<uint32_t>>& levels,
                                                 edge_list& edges, edge_list& edges2) override;
  STATUS_ENUM query_simple_neighbour(uint32_t start, int min_hop, int max_hop, SearchDirectionType dir,
                                             const std::string& condition, level_lists& levels,
                                             std::vector<uint32_t>* flat) override;
  STATUS_ENUM query_simple_neighbour_limit(uint32_t start, int min_hop, int max_hop, SearchDirectionType dir,
                                           const std::string& condition, int limit, level_lists& levels,
                                           std::vector<uint32_t>* flat) override;
  STATUS_ENUM query_neighbour_count(uint32_t start, int min_hop, int max_hop, SearchDirectionType dir,
                                            const std::string& condition,
                                            tbb_fwd::concurrent_vector<uint64_t>& counts) override;
  STATUS_ENUM query_common_neighbour(const std::vector<uint32_t>& starts, int min_hop, int max_hop,
                                             SearchDirectionType dir, const std::string& condition,
                                             node_list& nodes, edge_list& edges,
                                             std::vector<std::string>& node_type_names,
                                             std::vector<std::string>& edge_type_names) override;
  STATUS_ENUM query_common_neighbour_with_limit(const std::vector<uint32_t>& starts, int min_hop,
                                                        int max_hop, SearchDirectionType dir,
                                                        const std::string& condition, int limit,
                                                        std::vector<uint32_t>& nodes,
                                                        tbb_fwd::concurrent_set<edge_id>& relations) override;
  STATUS_ENUM query_common_neighbour_with_few_relations(const std::vector<uint32_t>& starts, int min_hop,
                                                                int max_hop, SearchDirectionType dir,
                                                                const std::string& condition, int limit,
                                                                std::vector<uint32_t>& nodes,
                                                                tbb_fwd::concurrent_set<edge_id>& relations) override;
  STATUS_ENUM query_common_neighbour_without_relations(const std::vector<uint32_t>& starts, int min_hop,
                                                               int max_hop, SearchDirectionType dir,
                                                               const std::string& condition, int limit,
                                                               node_list& nodes) override;
  STATUS_ENUM query_common_neighbour(const std::vector<uint32_t>& starts, int min_hop, int max_hop,
                                             SearchDirectionType dir, const std::string& condition,
                                             node_list& nodes, edge_list& edges) override;
  STATUS_ENUM query_union_neighbour(const std::vector<uint32_t>& starts, int min_hop, int max_hop,
                                            SearchDirectionType dir, const std::string& condition,
                                            node_list& nodes, edge_list& edges) override;
  STATUS_ENUM query_difference_neighbour(int node_a, int node_b, int min_hop, int max_hop,
                                                 SearchDirectionType dir, const std::string& condition,
                                                 node_list& nodes, edge_list& edges) override;
  STATUS_ENUM query_standard_difference_neighbour(int node_a, int node_b, int min_hop, int max_hop,
                                                          SearchDirectionType dir, const std::string& condition,
                                                          node_list& nodes, edge_list& edges) override;
  STATUS_ENUM query_common_simple_neighbour(const std::vector<uint32_t>& starts, int min_hop, int max_hop,
                                                    SearchDirectionType dir, const std::string& condition,
                                                    node_list& nodes) override;
  STATUS_ENUM query_neighbour_path(SearchDirectionType dir, const std::string& condition,
                                           const neighbour_map& candidates, one_hop_map& out,
                                           std::vector<std::string>& edge_type_names) override;
  STATUS_ENUM query_neighbour_path(SearchDirectionType dir, const std::string& condition,
                                           const neighbour_map& candidates, one_hop_map& out) override;
  STATUS_ENUM query_subgraph(uint32_t start, int min_hop, int max_hop, SearchDirectionType dir,
                                     const std::string& condition, edge_list& edges, node_list& nodes,
                                     std::vector<std::string>& node_type_names,
                                     std::vector<std::string>& edge_type_names) override;
  STATUS_ENUM query_subgraph(const std::vector<uint32_t>& node_ids, edge_list& edges, node_list& nodes,
                                     std::vector<std::string>& node_type_names,
                                     std::vector<std::string>& edge_type_names) override;
  STATUS_ENUM query_subgraph(uint32_t start, int min_hop, int max_hop, SearchDirectionType dir,
                                     const std::string& condition, edge_list& edges, node_list& nodes) override;
  STATUS_ENUM query_subgraph(uint32_t start, int min_hop, int max_hop, SearchDirectionType dir,
                                     const std::string& condition, int limit, edge_list& edges,
                                     node_list& nodes) override;
  STATUS_ENUM query_subgraph(const std::vector<uint32_t>& node_ids, edge_list& edges, node_list& nodes) override;
  STATUS_ENUM query_subgraph_with_node_neighbour(const std::vector<uint32_t>& node_ids,
                                                         SearchDirectionType dir, int hops, edge_list& edges,
                                                         node_list& nodes) override;
  STATUS_ENUM query_subgraph(const std::vector<std::string>& node_types,
                                     const std::vector<std::string>& edge_types, edge_list& edges,
                                     node_list& nodes) override;
  STATUS_ENUM query_subgraph_with_node_type(const std::vector<std::string>& node_types, edge_list& edges,
                                                    node_list& nodes) override;
  STATUS_ENUM query_subgraph_with_edge_type(const std::vector<std::string>& edge_types, edge_list& edges,
                                                    node_list& nodes) override;
  STATUS_ENUM query_subgraph_with_node_type(const std::vector<std::string>& node_types,
                                                    typed_edge_groups& edges, typed_node_groups& nodes) override;
  STATUS_ENUM query_subgraph_with_edge_type(const std::vector<std::string>& edge_types,
                                                    typed_edge_groups& edges, typed_node_groups& nodes) override;
  STATUS_ENUM query_path(uint32_t from, uint32_t to, int min_hop, int max_hop, SearchDirectionType dir,
                                 const std::string& condition, int limit, int kind, path_list& paths,
                                 node_list& nodes, std::vector<std::string>& node_type_names,
                                 std::vector<std::string>& edge_type_names) override;
  STATUS_ENUM query_path(uint32_t from, uint32_t to, int min_hop, int max_hop, SearchDirectionType dir,
                                 const std::string& condition, int limit, int kind, path_list& paths,
                                 node_list& nodes) override;
  STATUS_ENUM query_one_neighbour(uint32_t node, SearchDirectionType dir, one_hop_map& out,
                                  std::set<std::string>* edge_types, std::set<std::string>* node_types) override;
  STATUS_ENUM query_one_neighbour(uint32_t node, uint32_t other, SearchDirectionType dir, one_hop_map& out,
                                  std::set<std::string>* edge_types, std::set<std::string>* node_types) override;
  STATUS_ENUM query_path(uint32_t start, int min_hop, int max_hop, int limit, SearchDirectionType dir,
                                 const std::string& path_condition, const std::string& end_condition,
                                 node_list& end_nodes, path_list& paths) override;
  STATUS_ENUM query_path(uint32_t start, int min_hop, int max_hop, int limit, SearchDirectionType dir,
                                 const std::string& path_condition, const std::string& end_condition,
                                 node_list* end_nodes) override;
  STATUS_ENUM query_path(uint32_t start, int min_hop, int max_hop, int limit, SearchDirectionType dir,
                                 const std::set<std::string>& edge_types, const std::set<std::string>& node_types,
                                 node_list* end_nodes, path_list* paths) override;
  STATUS_ENUM query_path_count(uint32_t start, int min_hop, int max_hop, SearchDirectionType dir,
                                       const std::string& path_condition, const std::string& end_condition,
                                       uint64_t& count) override;
  STATUS_ENUM query_simple_path(uint32_t from, uint32_t to, int max_hop, SearchDirectionType dir,
                                        const std::string& condition, int k, path_list& paths) override;
  STATUS_ENUM query_full_path(uint32_t from, uint32_t to, int min_hop, int max_hop, SearchDirectionType dir,
                                      const std::string& condition, long long limit, DistinctType distinct,
                                      bool breadth_first, path_list& paths) override;
  STATUS_ENUM query_full_path_for_cypher(uint32_t from, uint32_t to, int min_hop, int max_hop,
                                                 SearchDirectionType dir, const std::set<std::string>& edge_types,
                                                 const std::set<std::string>& node_types, long long limit,
                                                 DistinctType distinct, bool breadth_first, path_list& paths) override;
  STATUS_ENUM query_full_path(const std::set<uint32_t>& sources, const std::set<uint32_t>& targets,
                                      int min_hop, int max_hop, SearchDirectionType dir,
                                      const std::string& condition, long long limit, DistinctType distinct,
                                      path_list& paths) override;
  STATUS_ENUM query_full_path_with_mem_statistic(uint32_t from, uint32_t to, int max_hop,
                                                         SearchDirectionType dir, const std::string& condition,
                                                         int limit, DistinctType distinct, bool breadth_first,
                                                         path_list& paths) override;
  STATUS_ENUM query_shortest_path(uint32_t from, uint32_t to, int depth, SearchDirectionType dir,
                                          const std::string& condition, std::vector<std::vector<edge_id>>& paths,
                                          uint64_t path_limit, std::vector<std::string>& node_type_names,
                                          std::vector<std::string>& edge_type_names) override;
  STATUS_ENUM query_shortest_path(uint32_t from, uint32_t to, int depth, SearchDirectionType dir,
                                          const std::set<std::string>& edge_types,
                                          const std::set<std::string>& node_types, std::vector<edge_id>& path) override;
  STATUS_ENUM query_dijkstra(const std::string& edge_type, const std::string& weight_property,
                                     uint32_t start, std::vector<uint32_t>& targets, SearchDirectionType dir,
                                     std::vector<std::vector<edge_id>>& paths, std::vector<double>& distances,
                                     std::vector<std::string>& node_type_names,
                                     std::vector<std::string>& edge_type_names) override;
  STATUS_ENUM query_prop_cluster(
      const std::vector<int>& nodes, const std::vector<edge_id_adj>& edges,
      const std::map<std::string, std::string>& property_per_type,
      std::unordered_map<uint8_t, tbb_fwd::concurrent_unordered_map<std::string, tbb_fwd::concurrent_vector<int>>>&
          clusters,
      tbb_fwd::concurrent_unordered_map<int, std::unordered_map<uint8_t, std::string>>& node_values,
      std::vector<tbb_fwd::concurrent_unordered_map<int, uint64_t>>& counts,
      std::unordered_map<uint8_t, std::string>& properties) override;
  STATUS_ENUM query_neighbour_with_filter(const std::string& start_type, const prop_row& start_props,
                                                  int min_hop, int max_hop, SearchDirectionType dir,
                                                  const std::string& edge_type, const prop_row& edge_props,
                                                  const std::string& end_type, const prop_row& end_props,
                                                  path_list& paths, node_list& nodes, node_list& nodes2) override;
  STATUS_ENUM query_path_with_filter(const std::string& start_type, const prop_row& start_props,
                                             int min_hop, int max_hop, SearchDirectionType dir,
                                             const std::string& edge_type, const prop_row& edge_props,
                                             const std::vector<std::string>& end_types,
                                             const prop_rows& end_props, path_list& paths, node_list& nodes,
                                             node_list& nodes2, DistinctType distinct, long long limit) override;
  STATUS_ENUM query_neighbour_with_edge_filter(const std::string& start_type, const prop_row& start_props,
                                                       const std::string& edge_type, bool include,
                                                       const std::string& end_type, const prop_row& end_props,
                                                       SearchDirectionType dir, edge_list& edges) override;
  STATUS_ENUM count_neighbour_with_prop_filter(const std::string& start_type, const prop_row& start_props,
                                                       const std::string& edge_type, const prop_row& edge_props,
                                                       const std::string& end_type, const std::string& group_property,
                                                       SearchDirectionType dir, int min_hop, int max_hop,
                                                       std::vector<std::string>& keys,
                                                       std::vector<long long>& counts) override;
  STATUS_ENUM query_neighbour_with_multi_edge_filter(const std::string& start_type,
                                                             const prop_row& start_props,
                                                             const std::vector<std::string>& edge_types,
                                                             const std::string& end_type, const prop_row& end_props,
                                                             SearchDirectionType dir, edge_list& edges) override;
  STATUS_ENUM count_one_neighbour_relations_top_k(const std::string& node_type,
                                                          const std::set<std::string>& edge_types,
                                                          const std::set<std::string>& neighbour_types,
                                                          SearchDirectionType dir, const std::string& property, int k,
                                                          bool flag, std::vector<std::string>& values,
                                                          std::vector<long long>& counts) override;

  // ---- node tags -----------------------------------------------------------------------------
  STATUS_ENUM set_node_tag(int tag, const std::vector<int>& ids) override;
  STATUS_ENUM view_node_tag(std::map<int, int>& counts) override;
  STATUS_ENUM get_node_tag_with_ids(const std::vector<int>& ids, tag_map& result) override;
  STATUS_ENUM get_node_tag_with_tags(const std::vector<int>& tags, bool exact, tag_map& result) override;
  STATUS_ENUM remove_node_tag(const std::vector<int>& tags) override;
  STATUS_ENUM remove_node_tag_with_specific(const std::map<int, std::vector<int>>& tags_by_node) override;

  // ---- graph_importer_interface (this order continues the table) ------------------------------
  STATUS_ENUM import_from_empty(const iconf_file_s& iconf) override;
  STATUS_ENUM import_from_subgraph(std::shared_ptr<graph_data_interface2>& source,
                                   storage::storage_interface2& source_storage, bool flag,
                                   tbb_fwd::concurrent_vector<edge_id>& edges,
                                   tbb_fwd::concurrent_vector<uint32_t>& nodes) override;
  STATUS_ENUM import_node_from_file(const std::string& type, const std::string& path) override;
  STATUS_ENUM import_node_from_file(const iconf_file_item_s<iconf_node_item_s>& item) override;
  STATUS_ENUM import_node_from_data(const iconf_node_item_s& item,
                                    std::vector<std::vector<std::string>>& rows) override;
  STATUS_ENUM import_edge_from_file(const std::string& type, const std::string& path) override;
  STATUS_ENUM import_edge_from_file(const iconf_file_item_s<iconf_edge_item_s>& item) override;
  STATUS_ENUM import_edge_from_data(const iconf_edge_item_s& item,
                                    std::vector<std::vector<std::string>>& rows) override;
  STATUS_ENUM fill_slots() override;

  // ---- helpers shared by the operation files ---------------------------------------------------
  // Throws S_DATABASE_NOT_LOADED (8) for a graph whose store was closed or replaced,
  // S_NOT_WRITABLE (28) for a read-only graph or a storage mode other than 0, S_STORAGE_ERROR (81)
  // once its store failed a write (storage_interface2::write_fault: until the graph is closed and
  // loaded again), S_INTERNAL_SERVER_ERROR (63) for a graph whose memory and storage were left apart by a failed
  // write (until it is rebuilt); otherwise stamps the instance version.
  void check_is_writable();
  // Whether the store this graph was built over has been closed or dropped since: the catalogue no
  // longer holds this graph, and the store may now serve another graph of the same name.
  bool store_replaced() const noexcept { return storage->generation() != store_generation; }
  // One operation's entry into the graph: the guard scope it holds until it returns, and what it
  // answers when it may not go on (S_OK when it may).
  struct operation_entry {
    graph_guard::scope scope;
    STATUS_ENUM status = S_OK;
    explicit operator bool() const noexcept { return status == S_OK; }
  };
  // How every operation of the interfaces starts: enters the guard as a reader (enter_read) or as
  // the writer (enter_write), then asks whether the store was replaced. A write refused by the
  // guard (inside a read of this graph on the same thread) answers S_IN_USE (67), a replaced store
  // S_DATABASE_NOT_LOADED (8); each is logged with the graph's name, and the operation returns it
  // and touches nothing:
  //   const auto reading = enter_read();
  //   if (!reading) return reading.status;
  [[nodiscard]] operation_entry enter_read();
  [[nodiscard]] operation_entry enter_write();
  // Logs "Error Code %d: %s" (level 2, module 3) and returns s.
  STATUS_ENUM log_status(STATUS_ENUM s) const;
  // The same with another message text in place of the status message.
  STATUS_ENUM log_status(STATUS_ENUM s, const char* message) const;
  // Live: below the node id size and type byte < 254. is_live masks bit 31 off, is_live_as_given
  // tests the id as the caller gave it (an id with bit 31 set is never live).
  bool is_live(uint32_t id) const noexcept { return rel_manager.is_live(id); }
  bool is_live_as_given(uint32_t id) const noexcept {
    return id < rel_manager.node_id_size() && rel_manager.all_node_i.record(id)[0] < EMPTY_TYPE;
  }
  // Whether the catalogue reports this graph's oplog as being replayed (status
  // S_OPLOG_REPLAYING (86)).
  bool replay_mode() const;
  // Whether memory and storage are known to hold the same nodes and edges: no rebuild mark and no
  // building status of the catalogue (no load, import or replay under way). Storage may then be
  // told what the records show instead of searching for it.
  bool memory_matches_storage() const;
  storage::storage_interface2& store() noexcept { return *storage; }
  // The query facade's type-name tables: cleared, then entry i = the name of the node (edge) type
  // with id i, an empty text for ids no type holds. A failing storage read is logged and returned.
  STATUS_ENUM node_type_names(std::vector<std::string>& names);
  STATUS_ENUM edge_type_names(std::vector<std::string>& names);
  // The edge-type name table as above, shared and kept between calls (edge_names below); built from
  // storage when no table is held. The reader keeps its table while the edge types stay unchanged.
  STATUS_ENUM edge_type_names(type_name_cache::reader& names);
  // Memory and storage are apart and could not be brought together: refuse writes (63) until the
  // tables are rebuilt; restore_from_storage/restore_from_snapshot clear the mark.
  void mark_needs_rebuild(const std::string& why);
  // The answer of a write that left memory and storage apart: the store's write fault (81) when
  // the store failed a write (the undo was refused with it), else S_INTERNAL_SERVER_ERROR (63).
  STATUS_ENUM apart_status();
  void clear_rebuild_mark() noexcept { needs_rebuild = false; }
  bool needs_rebuild_mark() const noexcept { return needs_rebuild; }
  // Fills the slot bytes of `prop` in every record of a type with the property's default value,
  // encoded as storage encodes it (used when a cached property is added to a type with records).
  STATUS_ENUM fill_property_default(bool node, const entity_schema_s& schema, const entity_property_i& prop);

  // ---- property-column templates (defined with the column operations) -------------------------
  template <class T>
  STATUS_ENUM update_node_property_inner(const std::string& type, const std::string& property,
                                         const std::vector<uint32_t>& ids, std::vector<T>& values);
  template <class T>
  STATUS_ENUM update_edge_property_inner(const std::string& type, const std::string& property,
                                         const std::vector<edge_id_basic>& ids, std::vector<T>& values);
  template <class T>
  STATUS_ENUM update_edge_property_inner(const std::string& type, const std::string& property,
                                         std::vector<T>& values);
  template <class T>
  STATUS_ENUM get_node_i_inner(uint32_t start, size_t count, T invalid_value, std::vector<std::vector<T>>& rows,
                               bool unused);
  template <class T>
  STATUS_ENUM get_node_i_inner(const std::vector<uint32_t>& ids, T invalid_value, std::vector<std::vector<T>>& rows,
                               bool include_invalid, std::vector<std::string>* include_props);
  template <class T>
  STATUS_ENUM get_node_i_inner(const std::vector<uint32_t>& ids, T invalid_value, std::vector<T>& values,
                               bool include_invalid, std::vector<std::string>* include_props);
  template <class T>
  STATUS_ENUM get_edge_prop_val_i_inner(uint8_t type, const std::vector<edge_id_basic>& ids,
                                        const std::string& property, T invalid_value, std::vector<T>& values);
  template <class T>
  STATUS_ENUM get_edge_i_inner(uint8_t type, const std::vector<edge_id_basic>& ids, T invalid_value,
                               std::vector<std::vector<T>>& rows, bool include_invalid,
                               std::vector<std::string>* include_props);
  template <class T>
  STATUS_ENUM get_edge_i_inner(uint8_t type, T invalid_value, std::vector<T>& values, bool include_invalid,
                               std::vector<std::string>* include_props);

  // ---- members -------------------------------------------------------------------------------
  // Keeps writes apart from reads (see the thread-safety note at the top).
  graph_guard guard;
  graph_db_rel_manager rel_manager;
  uint64_t node_slot_size;
  uint64_t edge_slot_size;
  graph_db_adj adj;
  storage::storage_interface2* storage;
  // The algorithm facade: it holds no state, so every graph hands out the process-wide one.
  graph_algorithm_interface* algorithm = nullptr;
  tbb::tick_count create_time;
  double inst_version = 0.0;
  bool read_only;
  storage::access_mode storage_mode = storage::RW;
  bool needs_rebuild = false;
  // The identity of the store's opening this graph was built over (storage_interface2::generation).
  const uint64_t store_generation;
  // The edge-type names of the stored schema. Every operation that may change the edge types
  // (create, drop, projection, restore, import) invalidates it on its way out.
  type_name_cache edge_names;
  // Node property columns kept for listed-id reads of few columns (node_column_cache.h), filed under
  // rel_manager.adjacency's change counter.
  node_column_cache node_columns;

 private:
  // Images (graph_db_images.cpp): the tables rebuilt from the storage rows, the black list and tag
  // lists of `old` (a passed-over image, may be null) kept, written as image `version` (with
  // replace, also over an image of that version that storage names as current and holding every
  // write: one that cannot be read).
  STATUS_ENUM rebuild_as_image(uint64_t version, std::unique_ptr<image::tables> old, bool replace);
  // create_snapshot, with replace as above.
  STATUS_ENUM take_snapshot(unsigned long long version, bool replace);

  // Node writes (graph_db_nodes.cpp).
  entity_schema_s node_type_or_throw(const std::string& type);
  // Removes a node this call stored; false (and the graph marked for a rebuild) when storage
  // cannot remove it.
  bool undo_stored_node(uint32_t id, const std::string& type, uint8_t* slot);
  STATUS_ENUM node_memory_step(const entity_schema_s& schema, const std::vector<std::string>& values, uint32_t id,
                               bool ours, const growth_settings& growth, std::vector<uint8_t>& rec);
  STATUS_ENUM add_or_update_node_batch(const entity_schema_s& schema, const prop_rows& rows,
                                       std::vector<long long>& failed, std::vector<int>& ids,
                                       const growth_settings& growth);
  STATUS_ENUM update_node_at(uint32_t id, const std::string* type_name, const prop_row& props);

  // Edge writes (graph_db_edges.cpp).
  struct edge_call;
  STATUS_ENUM write_edges(edge_call& call);
  STATUS_ENUM write_edge_rows(edge_call& call);
  STATUS_ENUM write_edge_batch(edge_call& call);
  void make_placeholders(edge_call& call);
};

}  // namespace vorn::graph::memdb::v2
