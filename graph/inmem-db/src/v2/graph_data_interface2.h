// graph_data_interface2: the interface of one loaded graph, as the host server, the data handler and
// the query and algorithm classes see it. The order of the virtual operations is fixed (callers
// compiled against it rely on the table layout): never reorder, insert or remove an operation.
//
// Conventions: operations return a STATUS_ENUM (S_OK (0) success) unless another result is named;
// output containers belong to the caller; node ids are 32-bit, with bit 31 a flag where an id is
// copied out of an out-record (mask it before use as an index).
//
// Statuses every operation may return besides its own:
//   S_DATABASE_NOT_LOADED (8)  the graph's store was closed or replaced since the graph was built
//                              (the catalogue closed, deleted or re-created the graph, or was
//                              released, while this holder kept the object). Checked first: the
//                              call touches nothing, outputs included, and never reaches the store
//                              that now serves the name. Reads without a status answer "nothing":
//                              get_node_id_size 0, get_node_type_i 254, edge_is_exist false,
//                              get_node_prop_i / get_edge_prop_i INT64_MAX, debug_get_node_id
//                              0x7ffffffe. Not checked: the slot sizes, the storage mode, the
//                              importer and algorithm handles, the raw table handles
//                              (get_rel_table, get_rel_rev_table, get_all_node_i, get_adj_table,
//                              debug_get_rel_manager, which give the object's own memory), the
//                              instance version and the node community cache.
//   S_GRAPH_DB_CLOSED (92), S_STORAGE_ERROR (81), ...  a storage call's status, passed on.
//
// Exceptions: only vorn_exception (and std::bad_alloc when memory runs out) leaves an operation.
//   - Writes run the writability check before changing anything and throw from it:
//     S_NOT_WRITABLE (28) for a read-only graph or a storage mode other than 0, and
//     S_INTERNAL_SERVER_ERROR (63) for a graph whose memory and storage were left apart by a failed
//     write, until it is rebuilt. The writes: add_node, add_or_update_node, update_node,
//     update_nodes, set_node_props_default, remove_node, remove_nodes, add_edge, add_or_update_edge,
//     update_edge, update_edges, set_edge_props_default, remove_edge, create_node_type,
//     create_edge_type (unless no_check), drop_node_type, drop_edge_type, add_node_property,
//     add_edge_property, remove_node_property, remove_edge_property, update_node_property and
//     update_edge_property (both the definition and the column forms), update_graph_infos (unless
//     no_check), project_to, and the import entry points of graph_importer_interface.
//   - Faults found while a write works are thrown as S_INVALID_PARAMETER (7) with a text ("Node
//     type error.", "Edge type error.", "Invalid node.", "Has invalid properties.", "Parameters are
//     not aligned."); a failed batch write of storage as its status; dirty record tables refuse a
//     type drop with S_BUFFER_ERROR (90) "memory check failed, cleanup() is recommended.".
//   - The column reads and writes (get_node_i, get_edge_i, get_edge_prop_val_i and the column forms
//     of update_node_property / update_edge_property) run in parallel and throw the first failure
//     of any worker (S_NOT_FOUND (3), S_INVALID_TYPE (13), S_INVALID_PARAMETER (7), or a storage
//     status); their outputs are then left as they were. get_edge_id_batch throws an unknown type
//     or a property without a unique index; get_all_edge_id throws S_SIZE_MISMATCH (96) when the
//     edge count it keeps disagrees with the tables; get_inst_version throws S_NOT_FOUND (3) for a
//     negative version.
//
// Thread-safety: each graph keeps a reader/writer guard (store/graph_guard.h) that every operation
// enters: reads run together (several call storage from many task-scheduler workers), a write runs
// alone and waits for them, and reads wait for a write. A write called on a thread that is inside a
// read of the same graph answers S_IN_USE (67) and changes nothing. The raw tables handed out
// (get_all_node_i, get_rel_table, get_adj_table, the node-community cache) are read under a read of
// the guard taken by the caller (read_scope in graph_guard.h) for as long as they are used.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "bedrock/records/ids.h"
#include "bedrock/records/property_type.h"
#include "bedrock/records/schema.h"
#include "bedrock/records/status.h"
#include "bedrock/records/visibility.h"
#include "bedrock/prop_data.h"
#include "bedrock/storage/cursors.h"
#include "bedrock/storage/storage_interface2.h"
#include "graph/inmem-db/src/v2/graph_interface_types.h"
#include "graph/inmem-db/src/v2/records/rel_records.h"

namespace vorn::graph::memdb::v2 {
class graph_db_rel_manager;
}

namespace vorn::graph::memdb {

class WEAVE_API graph_data_interface2 {
 public:
  using prop_row = std::map<std::string, std::string>;
  using prop_rows = std::vector<prop_row>;
  using prop_data = vorn::graph::storage::prop_data;
  using node_table = vorn::global::node_table;
  using rel_table = vorn::global::rel_table;

  // The graph's name.
  std::string graph_name;

  virtual ~graph_data_interface2();

  // ---- debugging, handles --------------------------------------------------------------------
  virtual void debug_print_graph() = 0;
  virtual void debug_print_all_node() = 0;
  virtual void debug_print_global_stat() = 0;
  virtual v2::graph_db_rel_manager* debug_get_rel_manager() = 0;
  virtual void debug_get_slot_size(unsigned long& node, unsigned long& edge) = 0;
  virtual uint32_t debug_get_node_id(const std::string& type, const std::string& property,
                                     const std::string& value) = 0;
  virtual graph_importer_interface* get_importer(bool ignore_read_only) = 0;
  virtual graph_algorithm_interface* get_algorithm_interface() = 0;

  // ---- memory images -------------------------------------------------------------------------
  // Writes the tables as the memory image of `version`. Given the version of the current image, it
  // writes nothing and answers S_OK (0) when that image holds every write of the store, and
  // replaces it by the current tables when storage has moved past it. 36 (nothing written, the
  // reason logged) when a failed write left the tables apart from storage.
  virtual STATUS_ENUM create_snapshot(unsigned long long version) = 0;
  virtual STATUS_ENUM restore_from_snapshot(void* storage) = 0;
  virtual STATUS_ENUM restore_from_storage(graph_schema_s& schema) = 0;

  // ---- slots and storage mode ----------------------------------------------------------------
  virtual uint64_t get_node_slot_size() const = 0;
  virtual uint64_t get_edge_slot_size() const = 0;
  virtual void set_storage_mode(storage::access_mode mode) = 0;

  // ---- adjacency table and whole-graph view --------------------------------------------------
  virtual STATUS_ENUM load_adj_table() = 0;
  virtual STATUS_ENUM unload_adj_table() = 0;
  virtual STATUS_ENUM rebuild_adj_table() = 0;
  virtual STATUS_ENUM get_global_view(graph_global_view_s& view, std::string* report) = 0;

  // ---- schema and types ----------------------------------------------------------------------
  virtual STATUS_ENUM get_graph_schema(graph_schema_s& schema, bool keep_dirty) = 0;
  virtual STATUS_ENUM update_graph_infos(const graph_info_s& info, bool no_check) = 0;
  virtual STATUS_ENUM get_all_node_type(std::vector<std::string>& names) = 0;
  virtual STATUS_ENUM get_all_edge_type(std::vector<std::string>& names) = 0;
  virtual STATUS_ENUM create_node_type(entity_schema_s& schema, graph_schema_s* restructure, bool no_check,
                                       bool place_props) = 0;
  virtual STATUS_ENUM create_edge_type(entity_schema_s& schema, graph_schema_s* restructure, bool no_check,
                                       bool place_props) = 0;
  virtual STATUS_ENUM drop_node_type(const std::string& type) = 0;
  virtual STATUS_ENUM drop_edge_type(const std::string& type) = 0;
  virtual STATUS_ENUM create_node_index(const std::string& type, const index& idx) = 0;
  virtual STATUS_ENUM create_edge_index(const std::string& type, const index& idx) = 0;
  virtual STATUS_ENUM drop_node_index(const std::string& type, const std::string& index_name) = 0;
  virtual STATUS_ENUM drop_edge_index(const std::string& type, const std::string& index_name) = 0;
  virtual STATUS_ENUM add_node_property(const std::string& type, const std::string& name,
                                        const std::string& type_word, const std::string& default_value,
                                        int cache_level) = 0;
  virtual STATUS_ENUM add_node_property(const std::string& type, const std::string& name,
                                        const std::string& type_word, const std::string& default_value,
                                        entity_property_i& created, int cache_level) = 0;
  virtual STATUS_ENUM remove_node_property(const std::string& type, const std::string& name) = 0;
  virtual STATUS_ENUM update_node_property(const std::string& type, const std::string& name,
                                           const entity_property_i& prop) = 0;
  virtual STATUS_ENUM add_edge_property(const std::string& type, const std::string& name,
                                        const std::string& type_word, const std::string& default_value,
                                        int cache_level) = 0;
  virtual STATUS_ENUM add_edge_property(const std::string& type, const std::string& name,
                                        const std::string& type_word, const std::string& default_value,
                                        entity_property_i& created, int cache_level) = 0;
  virtual STATUS_ENUM remove_edge_property(const std::string& type, const std::string& name) = 0;
  virtual STATUS_ENUM update_edge_property(const std::string& type, const std::string& name,
                                           const entity_property_i& prop) = 0;
  virtual STATUS_ENUM get_node_schema(const std::string& type, entity_schema_s& schema, bool keep_dirty) = 0;
  virtual STATUS_ENUM get_edge_schema(const std::string& type, entity_schema_s& schema, bool keep_dirty) = 0;
  virtual STATUS_ENUM get_node_schema(unsigned char type_i, entity_schema_s& schema, bool keep_dirty) = 0;
  virtual STATUS_ENUM get_edge_schema(unsigned char type_i, entity_schema_s& schema, bool keep_dirty) = 0;

  // ---- projection ----------------------------------------------------------------------------
  virtual STATUS_ENUM project_to(const graph_schema_s& target) = 0;

  // ---- property column writes ----------------------------------------------------------------
  virtual STATUS_ENUM update_node_property(const std::string& type, const std::string& property,
                                           const std::vector<uint32_t>& ids, std::vector<std::string>& values) = 0;
  virtual STATUS_ENUM update_node_property(const std::string& type, const std::string& property,
                                           const std::vector<uint32_t>& ids, std::vector<int>& values) = 0;
  virtual STATUS_ENUM update_node_property(const std::string& type, const std::string& property,
                                           const std::vector<uint32_t>& ids, std::vector<float>& values) = 0;
  virtual STATUS_ENUM update_node_property(const std::string& type, const std::string& property,
                                           const std::vector<uint32_t>& ids, std::vector<double>& values) = 0;
  virtual STATUS_ENUM update_node_property(const std::string& type, const std::string& property,
                                           const std::vector<uint32_t>& ids, std::vector<bool>& values) = 0;
  virtual STATUS_ENUM update_edge_property(const std::string& type, const std::string& property,
                                           const std::vector<edge_id_basic>& ids,
                                           std::vector<std::string>& values) = 0;
  virtual STATUS_ENUM update_edge_property(const std::string& type, const std::string& property,
                                           const std::vector<edge_id_basic>& ids, std::vector<int>& values) = 0;
  virtual STATUS_ENUM update_edge_property(const std::string& type, const std::string& property,
                                           const std::vector<edge_id_basic>& ids, std::vector<float>& values) = 0;
  virtual STATUS_ENUM update_edge_property(const std::string& type, const std::string& property,
                                           const std::vector<edge_id_basic>& ids, std::vector<double>& values) = 0;
  virtual STATUS_ENUM update_edge_property(const std::string& type, const std::string& property,
                                           const std::vector<edge_id_basic>& ids, std::vector<bool>& values) = 0;
  virtual STATUS_ENUM update_edge_property(const std::string& type, const std::string& property,
                                           std::vector<std::string>& values) = 0;
  virtual STATUS_ENUM update_edge_property(const std::string& type, const std::string& property,
                                           std::vector<int>& values) = 0;
  virtual STATUS_ENUM update_edge_property(const std::string& type, const std::string& property,
                                           std::vector<float>& values) = 0;
  virtual STATUS_ENUM update_edge_property(const std::string& type, const std::string& property,
                                           std::vector<double>& values) = 0;
  virtual STATUS_ENUM update_edge_property(const std::string& type, const std::string& property,
                                           std::vector<bool>& values) = 0;

  // ---- node reads ----------------------------------------------------------------------------
  virtual STATUS_ENUM stat_inout_degree(SearchDirectionType dir, size_t n, std::vector<uint32_t>& ids,
                                        std::vector<uint64_t>& degrees, bool descending) = 0;
  virtual size_t get_node_id_size() = 0;
  virtual uint8_t get_node_type_i(uint32_t id) = 0;
  virtual STATUS_ENUM get_all_node_size(size_t& n) = 0;
  virtual STATUS_ENUM get_node_size(const std::string& type, size_t& n) = 0;
  virtual STATUS_ENUM get_node_s(const std::string& type, const prop_row& key, uint32_t& id, prop_row& props) = 0;
  virtual STATUS_ENUM get_node_s(uint32_t id, std::string& type, prop_row& props) = 0;
  virtual STATUS_ENUM get_node_s(uint32_t id, std::vector<std::string>& values) = 0;
  virtual STATUS_ENUM get_node_s(uint32_t id, const std::vector<std::string>& names,
                                 std::vector<std::string>& values) = 0;
  virtual STATUS_ENUM get_nodes(const std::vector<uint32_t>& ids, std::vector<node_entity>& nodes,
                                std::vector<uint32_t>& found) = 0;
  virtual STATUS_ENUM get_node_s_batch(uint32_t start, size_t n, std::vector<std::string>& types,
                                       std::vector<std::string>& keys, std::vector<uint32_t>& ids) = 0;
  virtual STATUS_ENUM get_node_i(const std::vector<uint8_t>* types, std::vector<uint32_t>& ids,
                                 uint64_t min_degree, uint64_t max_degree, SearchDirectionType dir) = 0;
  virtual STATUS_ENUM get_node_i(uint8_t type, std::vector<uint32_t>& ids, uint32_t start, uint64_t count) = 0;
  virtual STATUS_ENUM get_node_i(const std::string& type, std::vector<uint32_t>& ids, uint32_t start,
                                 uint64_t count) = 0;
  virtual STATUS_ENUM get_node_i(const std::string& type, int page, int limit, std::vector<uint32_t>& ids) = 0;

  // ---- node property columns: window and listed rows -----------------------------------------
  virtual STATUS_ENUM get_node_i(uint32_t start, size_t count, long long invalid_value,
                                 std::vector<std::vector<long long>>& rows, bool unused) = 0;
  virtual STATUS_ENUM get_node_i(uint32_t start, size_t count, int invalid_value,
                                 std::vector<std::vector<int>>& rows, bool unused) = 0;
  virtual STATUS_ENUM get_node_i(uint32_t start, size_t count, float invalid_value,
                                 std::vector<std::vector<float>>& rows, bool unused) = 0;
  virtual STATUS_ENUM get_node_i(uint32_t start, size_t count, double invalid_value,
                                 std::vector<std::vector<double>>& rows, bool unused) = 0;
  virtual STATUS_ENUM get_node_i(uint32_t start, size_t count, bool invalid_value,
                                 std::vector<std::vector<bool>>& rows, bool unused) = 0;
  virtual STATUS_ENUM get_node_i(const std::vector<uint32_t>& ids, long long invalid_value,
                                 std::vector<std::vector<long long>>& rows, bool include_invalid,
                                 std::vector<std::string>* include_props) = 0;
  virtual STATUS_ENUM get_node_i(const std::vector<uint32_t>& ids, int invalid_value,
                                 std::vector<std::vector<int>>& rows, bool include_invalid,
                                 std::vector<std::string>* include_props) = 0;
  virtual STATUS_ENUM get_node_i(const std::vector<uint32_t>& ids, float invalid_value,
                                 std::vector<std::vector<float>>& rows, bool include_invalid,
                                 std::vector<std::string>* include_props) = 0;
  virtual STATUS_ENUM get_node_i(const std::vector<uint32_t>& ids, double invalid_value,
                                 std::vector<std::vector<double>>& rows, bool include_invalid,
                                 std::vector<std::string>* include_props) = 0;
  virtual STATUS_ENUM get_node_i(const std::vector<uint32_t>& ids, bool invalid_value,
                                 std::vector<std::vector<bool>>& rows, bool include_invalid,
                                 std::vector<std::string>* include_props) = 0;

  // ---- node reads (continued) ----------------------------------------------------------------
  virtual STATUS_ENUM get_node_i(uint32_t from, uint32_t to, uint8_t type, std::vector<uint32_t>& ids) = 0;
  virtual STATUS_ENUM get_node_i(const std::vector<uint32_t>& ids, std::vector<std::vector<prop_data>>& rows,
                                 bool include_invalid, const std::vector<std::string>* include_props) = 0;

  // ---- node property columns: listed ids, flat -----------------------------------------------
  virtual STATUS_ENUM get_node_i(const std::vector<uint32_t>& ids, long long invalid_value,
                                 std::vector<long long>& values, bool include_invalid,
                                 std::vector<std::string>* include_props) = 0;
  virtual STATUS_ENUM get_node_i(const std::vector<uint32_t>& ids, int invalid_value, std::vector<int>& values,
                                 bool include_invalid, std::vector<std::string>* include_props) = 0;
  virtual STATUS_ENUM get_node_i(const std::vector<uint32_t>& ids, float invalid_value, std::vector<float>& values,
                                 bool include_invalid, std::vector<std::string>* include_props) = 0;
  virtual STATUS_ENUM get_node_i(const std::vector<uint32_t>& ids, double invalid_value,
                                 std::vector<double>& values, bool include_invalid,
                                 std::vector<std::string>* include_props) = 0;
  virtual STATUS_ENUM get_node_i(const std::vector<uint32_t>& ids, bool invalid_value, std::vector<bool>& values,
                                 bool include_invalid, std::vector<std::string>* include_props) = 0;

  // ---- node ids and lookups ------------------------------------------------------------------
  virtual STATUS_ENUM get_all_node_id(std::vector<uint32_t>& ids) = 0;
  virtual STATUS_ENUM get_node_index(const std::vector<uint32_t>& ids, std::vector<std::string>& types,
                                     std::vector<prop_row>& keys) = 0;
  virtual STATUS_ENUM get_node_id_by_index(const std::string& type, const std::string& property,
                                           const std::string& value, std::vector<uint32_t>& ids, bool regex) = 0;
  virtual STATUS_ENUM get_node_id_by_index(const std::string& type, const std::string& property,
                                           const std::string* low, bool low_inclusive, const std::string* high,
                                           bool high_inclusive, std::vector<uint32_t>& ids, bool regex) = 0;
  virtual STATUS_ENUM get_node_id_by_index(std::unique_ptr<storage::index_iterator<true>>& cursor,
                                           const std::string& type, const std::string& property,
                                           const std::string* low, bool low_inclusive, const std::string* high,
                                           bool high_inclusive) = 0;
  virtual STATUS_ENUM get_node_id_by_index(const std::string& type, const prop_row& key, uint32_t& id) = 0;
  virtual STATUS_ENUM get_node_id_by_prop(const std::string& type, const std::string& property,
                                          const std::string& value, std::vector<uint32_t>& ids, bool regex) = 0;
  virtual STATUS_ENUM get_node_id_by_prop(const std::string& type, const prop_row& props,
                                          std::vector<uint32_t>& ids) = 0;
  virtual STATUS_ENUM get_node_id_by_prop(const entity_schema_s& schema, const prop_row& props,
                                          std::vector<uint32_t>& ids) = 0;
  virtual STATUS_ENUM get_nodes_with_prop_range(const std::string& type, const std::string& property,
                                                const std::string* low, bool low_inclusive,
                                                const std::string* high, bool high_inclusive,
                                                std::vector<uint32_t>& ids) = 0;
  virtual STATUS_ENUM get_black_node_id(std::vector<int>& ids, bool sorted) = 0;
  virtual STATUS_ENUM get_node_degree_batch(uint32_t start, size_t count, SearchDirectionType dir,
                                            std::vector<uint64_t>& degrees) = 0;

  // ---- node writes ---------------------------------------------------------------------------
  virtual STATUS_ENUM add_node(const std::string& type, const prop_rows& rows, std::vector<long long>& failed,
                               std::vector<int>& ids) = 0;
  virtual STATUS_ENUM add_or_update_node(const std::string& type, const prop_rows& rows,
                                         std::vector<long long>& failed, std::vector<int>& ids) = 0;
  virtual STATUS_ENUM remove_node(uint32_t id) = 0;
  virtual STATUS_ENUM remove_nodes(const std::vector<node_entity>& keys, Batch_Operation_Model model,
                                   std::vector<long long>& failed, std::vector<uint32_t>& removed) = 0;
  virtual STATUS_ENUM update_node(uint32_t id, const prop_row& props) = 0;
  virtual STATUS_ENUM update_nodes(const std::vector<uint32_t>& ids, const prop_rows& rows, long long& count,
                                   std::vector<int>& updated) = 0;
  virtual STATUS_ENUM update_nodes(const std::vector<node_entity>& keys, const prop_rows& rows, long long& count,
                                   std::vector<int>& updated) = 0;
  virtual STATUS_ENUM set_node_props_default(uint32_t id, const std::vector<std::string>& names) = 0;

  // ---- edge reads ----------------------------------------------------------------------------
  virtual STATUS_ENUM get_all_edge_size(size_t& n) = 0;
  virtual STATUS_ENUM get_edge_size(const std::string& type, size_t& n) = 0;
  virtual STATUS_ENUM get_edge_s(const edge_entity& edge, edge_id_basic& id, prop_row& props,
                                 std::string& start_type, prop_row& start_props, std::string& end_type,
                                 prop_row& end_props) = 0;
  virtual STATUS_ENUM get_edge_s(edge_id_basic& id, const std::string& type, prop_row& props,
                                 std::string& start_type, prop_row& start_props, std::string& end_type,
                                 prop_row& end_props) = 0;
  virtual STATUS_ENUM get_edge_s(uint8_t type, edge_id_basic& id, std::vector<std::string>& values) = 0;
  virtual STATUS_ENUM get_edge_s(uint8_t type, edge_id_basic& id, const std::vector<std::string>& names,
                                 std::vector<std::string>& values) = 0;
  virtual STATUS_ENUM get_edge_s(uint8_t type, edge_id_basic& id, prop_row& props, std::string& type_name) = 0;
  virtual STATUS_ENUM get_edges(const std::vector<edge_id_str_type>& edges, std::vector<edge_entity>& out,
                                std::vector<edge_id_str_type>& found) = 0;
  virtual STATUS_ENUM get_edge_i(uint32_t start, uint32_t end, std::vector<int>& rel_ids,
                                 std::vector<std::string>& types) = 0;
  virtual STATUS_ENUM get_edge_i(uint32_t start, uint32_t end, uint8_t type, std::vector<int>& rel_ids) = 0;
  virtual bool edge_is_exist(edge_id& edge) = 0;
  virtual STATUS_ENUM get_edge_id_batch(const std::string& type, const std::string& property,
                                        const std::vector<std::string>& values, std::vector<edge_id_basic>& ids) = 0;
  virtual STATUS_ENUM get_all_edge_id(std::vector<edge_id>& ids) = 0;
  virtual STATUS_ENUM get_edge_id(std::vector<edge_id_basic>& ids, uint8_t type) = 0;
  virtual STATUS_ENUM get_edge_id_by_index(const std::string& type, const std::string& property,
                                           const std::string& value, std::vector<edge_id_basic>& ids,
                                           bool regex) = 0;
  virtual STATUS_ENUM get_edge_id_by_index(const std::string& type, const std::string& property,
                                           const std::string* low, bool low_inclusive, const std::string* high,
                                           bool high_inclusive, std::vector<edge_id_basic>& ids, bool regex) = 0;
  virtual STATUS_ENUM get_edge_id_by_index(std::unique_ptr<storage::index_iterator<false>>& cursor,
                                           const std::string& type, const std::string& property,
                                           const std::string* low, bool low_inclusive, const std::string* high,
                                           bool high_inclusive) = 0;
  virtual STATUS_ENUM get_edge_id_by_index(const std::string& type, const prop_row& key, edge_id_basic& id) = 0;
  virtual STATUS_ENUM get_edge_id_by_prop(const std::string& type, const std::string& property,
                                          const std::string& value, std::vector<edge_id_basic>& ids,
                                          bool regex) = 0;
  virtual STATUS_ENUM get_edge_id_by_prop(const entity_schema_s& schema, const prop_row& props,
                                          std::vector<edge_id_basic>& ids) = 0;

  // ---- edge property columns: one property of listed edges -----------------------------------
  virtual STATUS_ENUM get_edge_prop_val_i(uint8_t type, const std::vector<edge_id_basic>& ids,
                                          const std::string& property, int invalid_value,
                                          std::vector<int>& values) = 0;
  virtual STATUS_ENUM get_edge_prop_val_i(uint8_t type, const std::vector<edge_id_basic>& ids,
                                          const std::string& property, float invalid_value,
                                          std::vector<float>& values) = 0;
  virtual STATUS_ENUM get_edge_prop_val_i(uint8_t type, const std::vector<edge_id_basic>& ids,
                                          const std::string& property, long long invalid_value,
                                          std::vector<long long>& values) = 0;
  virtual STATUS_ENUM get_edge_prop_val_i(uint8_t type, const std::vector<edge_id_basic>& ids,
                                          const std::string& property, double invalid_value,
                                          std::vector<double>& values) = 0;

  // ---- edge reads: typed value rows ----------------------------------------------------------
  virtual STATUS_ENUM get_edge_i(uint8_t type, const std::vector<edge_id_basic>& ids,
                                 std::vector<std::vector<prop_data>>& rows, bool include_invalid,
                                 std::vector<std::string>* include_props) = 0;

  // ---- edge property columns: listed edges as rows, whole type flat --------------------------
  virtual STATUS_ENUM get_edge_i(uint8_t type, const std::vector<edge_id_basic>& ids, long long invalid_value,
                                 std::vector<std::vector<long long>>& rows, bool include_invalid,
                                 std::vector<std::string>* include_props) = 0;
  virtual STATUS_ENUM get_edge_i(uint8_t type, const std::vector<edge_id_basic>& ids, int invalid_value,
                                 std::vector<std::vector<int>>& rows, bool include_invalid,
                                 std::vector<std::string>* include_props) = 0;
  virtual STATUS_ENUM get_edge_i(uint8_t type, const std::vector<edge_id_basic>& ids, float invalid_value,
                                 std::vector<std::vector<float>>& rows, bool include_invalid,
                                 std::vector<std::string>* include_props) = 0;
  virtual STATUS_ENUM get_edge_i(uint8_t type, const std::vector<edge_id_basic>& ids, bool invalid_value,
                                 std::vector<std::vector<bool>>& rows, bool include_invalid,
                                 std::vector<std::string>* include_props) = 0;
  virtual STATUS_ENUM get_edge_i(uint8_t type, const std::vector<edge_id_basic>& ids, double invalid_value,
                                 std::vector<std::vector<double>>& rows, bool include_invalid,
                                 std::vector<std::string>* include_props) = 0;
  virtual STATUS_ENUM get_edge_i(uint8_t type, long long invalid_value, std::vector<long long>& values,
                                 bool include_invalid, std::vector<std::string>* include_props) = 0;
  virtual STATUS_ENUM get_edge_i(uint8_t type, int invalid_value, std::vector<int>& values, bool include_invalid,
                                 std::vector<std::string>* include_props) = 0;
  virtual STATUS_ENUM get_edge_i(uint8_t type, float invalid_value, std::vector<float>& values,
                                 bool include_invalid, std::vector<std::string>* include_props) = 0;
  virtual STATUS_ENUM get_edge_i(uint8_t type, bool invalid_value, std::vector<bool>& values, bool include_invalid,
                                 std::vector<std::string>* include_props) = 0;
  virtual STATUS_ENUM get_edge_i(uint8_t type, double invalid_value, std::vector<double>& values,
                                 bool include_invalid, std::vector<std::string>* include_props) = 0;

  // ---- edge writes ---------------------------------------------------------------------------
  virtual STATUS_ENUM add_edge(const std::string& type, const std::vector<node_entity>& starts,
                               const std::vector<node_entity>& ends, const prop_rows& rows,
                               Batch_Operation_Model model, std::vector<long long>& failed,
                               std::vector<edge_id>& edges) = 0;
  virtual STATUS_ENUM add_edge(const std::string& type, const std::vector<uint32_t>& starts,
                               const std::vector<uint32_t>& ends, const prop_rows& rows, long long& count,
                               std::vector<edge_id>& edges) = 0;
  virtual STATUS_ENUM add_or_update_edge(const std::string& type, const std::vector<node_entity>& starts,
                                         const std::vector<node_entity>& ends, const prop_rows& rows,
                                         Batch_Operation_Model model, std::vector<long long>& failed,
                                         std::vector<edge_id>& edges) = 0;
  virtual STATUS_ENUM add_or_update_edge(const std::string& type, const std::vector<uint32_t>& starts,
                                         const std::vector<uint32_t>& ends, const prop_rows& rows,
                                         long long& count, std::vector<edge_id>& edges) = 0;
  virtual STATUS_ENUM remove_edge(const edge_id_basic& key, const std::string& type) = 0;
  virtual STATUS_ENUM remove_edge(uint32_t start, uint32_t end, const std::string& type) = 0;
  virtual STATUS_ENUM remove_edge(const node_entity& start, const node_entity& end, const std::string& type) = 0;
  virtual STATUS_ENUM remove_edge(const std::vector<node_entity>& starts, const std::vector<node_entity>& ends,
                                  const std::vector<std::string>& types, Batch_Operation_Model model,
                                  std::vector<long long>& failed) = 0;
  virtual STATUS_ENUM update_edge(const edge_id_basic& key, const std::string& type, const prop_row& props) = 0;
  virtual STATUS_ENUM update_edges(const std::vector<edge_id_basic>& keys, const std::vector<std::string>& types,
                                   const prop_rows& rows, long long& count, std::vector<edge_id>& updated) = 0;
  virtual STATUS_ENUM update_edges(const std::vector<edge_entity>& refs, const prop_rows& rows, long long& count,
                                   std::vector<edge_id>& updated) = 0;
  virtual STATUS_ENUM set_edge_props_default(const edge_id_basic& key, const std::string& type,
                                             const std::vector<std::string>& names) = 0;

  // ---- versions, tables, caches, cached values -----------------------------------------------
  virtual double get_inst_version() = 0;
  virtual bool check_inst_version(double version) = 0;
  // The plain adjacency table, or null when the graph is kept without it. A graph loaded from an
  // image builds it from its rows on this first call (readers may make it together; the memory
  // tracker may refuse the build: vorn_exception S_OUT_OF_MEMORY (68)).
  virtual std::vector<std::vector<uint32_t>>* get_adj_table() = 0;
  // Whether the graph keeps a plain adjacency table (built or still to be built); never builds it.
  // Not virtual: the table of virtual operations stays as callers compiled against it.
  bool has_adj_table();
  virtual rel_table* get_rel_table() = 0;
  virtual rel_table* get_rel_rev_table() = 0;
  virtual node_table* get_all_node_i() = 0;
  virtual std::vector<int>* get_node_community() = 0;
  virtual std::vector<int>* refresh_node_community() = 0;
  virtual bool drop_node_community() = 0;
  virtual long long get_node_prop_i(uint32_t id, EntityPropertyType type, uint16_t pos) = 0;
  virtual long long get_edge_prop_i(uint8_t edge_type, uint32_t start, uint32_t end, uint16_t rel_id,
                                    EntityPropertyType type, uint16_t pos) = 0;
  virtual STATUS_ENUM get_node_prop_str_to_i(const std::string& type, const std::string& property,
                                             const std::string& value, long long& out) = 0;
  virtual STATUS_ENUM get_edge_prop_str_to_i(const std::string& type, const std::string& property,
                                             const std::string& value, long long& out) = 0;
  virtual STATUS_ENUM get_node_prop_str_to_i(uint8_t type_i, const uint16_t& property_index,
                                             const std::string& value, long long& out) = 0;
  virtual STATUS_ENUM get_edge_prop_str_to_i(uint8_t type_i, const uint16_t& property_index,
                                             const std::string& value, long long& out) = 0;

  // ---- whole-graph extraction ----------------------------------------------------------------
  virtual STATUS_ENUM get_basic_graph(tbb_fwd::concurrent_set<edge_id_adj>& pairs,
                                      tbb_fwd::concurrent_set<node_entity_i>& nodes,
                                      std::vector<std::string>& node_type_names,
                                      std::vector<std::string>& edge_type_names, bool by_range, uint32_t start,
                                      const std::vector<int>& ids, uint32_t limit) = 0;
  virtual STATUS_ENUM get_rel_graph(tbb_fwd::concurrent_set<edge_id>& edges,
                                    tbb_fwd::concurrent_set<node_entity_i>& nodes,
                                    std::vector<std::string>& node_type_names,
                                    std::vector<std::string>& edge_type_names, bool by_range, uint32_t start,
                                    const std::vector<int>& ids, uint32_t limit) = 0;

  // ---- queries -------------------------------------------------------------------------------
  virtual STATUS_ENUM query_one_neighbour(uint32_t node, SearchDirectionType dir, one_hop_str_map& out,
                                          std::set<std::string>* edge_types, std::set<std::string>* node_types) = 0;
  virtual STATUS_ENUM query_neighbour(uint32_t start, int min_hop, int max_hop, SearchDirectionType dir,
                                      const std::string& condition, level_maps& levels,
                                      std::vector<std::string>& node_type_names) = 0;
  virtual STATUS_ENUM query_neighbour(uint32_t start, int min_hop, int max_hop, int limit, bool distinct,
                                      SearchDirectionType dir, const std::string& path_condition,
                                      const std::string& end_condition, std::vector<node_entity_l1>& out) = 0;
  virtual STATUS_ENUM query_neighbour(uint32_t start, int min_hop, int max_hop, SearchDirectionType dir,
                                      const std::string& condition, level_maps& levels) = 0;
  virtual STATUS_ENUM query_neighbour_with_limit(uint32_t start, int min_hop, int max_hop, SearchDirectionType dir,
                                                 const std::string& condition, int limit,
                                                 std::vector<tbb_fwd::concurrent_vector<uint32_t>>& levels,
                                                 edge_list& edges, edge_list& edges2) = 0;
  virtual STATUS_ENUM query_simple_neighbour(uint32_t start, int min_hop, int max_hop, SearchDirectionType dir,
                                             const std::string& condition, level_lists& levels,
                                             std::vector<uint32_t>* flat) = 0;
  virtual STATUS_ENUM query_simple_neighbour_limit(uint32_t start, int min_hop, int max_hop,
                                                   SearchDirectionType dir, const std::string& condition,
                                                   int limit, level_lists& levels, std::vector<uint32_t>* flat) = 0;
  virtual STATUS_ENUM query_neighbour_count(uint32_t start, int min_hop, int max_hop, SearchDirectionType dir,
                                            const std::string& condition,
                                            tbb_fwd::concurrent_vector<uint64_t>& counts) = 0;
  virtual STATUS_ENUM query_common_neighbour(const std::vector<uint32_t>& starts, int min_hop, int max_hop,
                                             SearchDirectionType dir, const std::string& condition,
                                             node_list& nodes, edge_list& edges,
                                             std::vector<std::string>& node_type_names,
                                             std::vector<std::string>& edge_type_names) = 0;
  virtual STATUS_ENUM query_common_neighbour_with_limit(const std::vector<uint32_t>& starts, int min_hop,
                                                        int max_hop, SearchDirectionType dir,
                                                        const std::string& condition, int limit,
                                                        std::vector<uint32_t>& nodes,
                                                        tbb_fwd::concurrent_set<edge_id>& relations) = 0;
  // relations: per returned node and source, one chain of parent edges back towards the source (a
  // node keeps only the edge that first reached it), not every shortest path.
  virtual STATUS_ENUM query_common_neighbour_with_few_relations(const std::vector<uint32_t>& starts, int min_hop,
                                                                int max_hop, SearchDirectionType dir,
                                                                const std::string& condition, int limit,
                                                                std::vector<uint32_t>& nodes,
                                                                tbb_fwd::concurrent_set<edge_id>& relations) = 0;
  virtual STATUS_ENUM query_common_neighbour_without_relations(const std::vector<uint32_t>& starts, int min_hop,
                                                               int max_hop, SearchDirectionType dir,
                                                               const std::string& condition, int limit,
                                                               node_list& nodes) = 0;
  virtual STATUS_ENUM query_common_neighbour(const std::vector<uint32_t>& starts, int min_hop, int max_hop,
                                             SearchDirectionType dir, const std::string& condition,
                                             node_list& nodes, edge_list& edges) = 0;
  virtual STATUS_ENUM query_union_neighbour(const std::vector<uint32_t>& starts, int min_hop, int max_hop,
                                            SearchDirectionType dir, const std::string& condition,
                                            node_list& nodes, edge_list& edges) = 0;
  virtual STATUS_ENUM query_difference_neighbour(int node_a, int node_b, int min_hop, int max_hop,
                                                 SearchDirectionType dir, const std::string& condition,
                                                 node_list& nodes, edge_list& edges) = 0;
  virtual STATUS_ENUM query_standard_difference_neighbour(int node_a, int node_b, int min_hop, int max_hop,
                                                          SearchDirectionType dir, const std::string& condition,
                                                          node_list& nodes, edge_list& edges) = 0;
  virtual STATUS_ENUM query_common_simple_neighbour(const std::vector<uint32_t>& starts, int min_hop, int max_hop,
                                                    SearchDirectionType dir, const std::string& condition,
                                                    node_list& nodes) = 0;
  virtual STATUS_ENUM query_neighbour_path(SearchDirectionType dir, const std::string& condition,
                                           const neighbour_map& candidates, one_hop_map& out,
                                           std::vector<std::string>& edge_type_names) = 0;
  virtual STATUS_ENUM query_neighbour_path(SearchDirectionType dir, const std::string& condition,
                                           const neighbour_map& candidates, one_hop_map& out) = 0;
  virtual STATUS_ENUM query_subgraph(uint32_t start, int min_hop, int max_hop, SearchDirectionType dir,
                                     const std::string& condition, edge_list& edges, node_list& nodes,
                                     std::vector<std::string>& node_type_names,
                                     std::vector<std::string>& edge_type_names) = 0;
  virtual STATUS_ENUM query_subgraph(const std::vector<uint32_t>& node_ids, edge_list& edges, node_list& nodes,
                                     std::vector<std::string>& node_type_names,
                                     std::vector<std::string>& edge_type_names) = 0;
  virtual STATUS_ENUM query_subgraph(uint32_t start, int min_hop, int max_hop, SearchDirectionType dir,
                                     const std::string& condition, edge_list& edges, node_list& nodes) = 0;
  virtual STATUS_ENUM query_subgraph(uint32_t start, int min_hop, int max_hop, SearchDirectionType dir,
                                     const std::string& condition, int limit, edge_list& edges,
                                     node_list& nodes) = 0;
  virtual STATUS_ENUM query_subgraph(const std::vector<uint32_t>& node_ids, edge_list& edges, node_list& nodes) = 0;
  virtual STATUS_ENUM query_subgraph_with_node_neighbour(const std::vector<uint32_t>& node_ids,
                                                         SearchDirectionType dir, int hops, edge_list& edges,
                                                         node_list& nodes) = 0;
  virtual STATUS_ENUM query_subgraph(const std::vector<std::string>& node_types,
                                     const std::vector<std::string>& edge_types, edge_list& edges,
                                     node_list& nodes) = 0;
  virtual STATUS_ENUM query_subgraph_with_node_type(const std::vector<std::string>& node_types, edge_list& edges,
                                                    node_list& nodes) = 0;
  virtual STATUS_ENUM query_subgraph_with_edge_type(const std::vector<std::string>& edge_types, edge_list& edges,
                                                    node_list& nodes) = 0;
  virtual STATUS_ENUM query_subgraph_with_node_type(const std::vector<std::string>& node_types,
                                                    typed_edge_groups& edges, typed_node_groups& nodes) = 0;
  virtual STATUS_ENUM query_subgraph_with_edge_type(const std::vector<std::string>& edge_types,
                                                    typed_edge_groups& edges, typed_node_groups& nodes) = 0;
  // kind 1 (the first `limit` paths, shortest first): with min_hop >= 2 a returned path may pass
  // through `to` before it ends there.
  virtual STATUS_ENUM query_path(uint32_t from, uint32_t to, int min_hop, int max_hop, SearchDirectionType dir,
                                 const std::string& condition, int limit, int kind, path_list& paths,
                                 node_list& nodes, std::vector<std::string>& node_type_names,
                                 std::vector<std::string>& edge_type_names) = 0;
  virtual STATUS_ENUM query_path(uint32_t from, uint32_t to, int min_hop, int max_hop, SearchDirectionType dir,
                                 const std::string& condition, int limit, int kind, path_list& paths,
                                 node_list& nodes) = 0;
  virtual STATUS_ENUM query_one_neighbour(uint32_t node, SearchDirectionType dir, one_hop_map& out,
                                          std::set<std::string>* edge_types, std::set<std::string>* node_types) = 0;
  virtual STATUS_ENUM query_one_neighbour(uint32_t node, uint32_t other, SearchDirectionType dir, one_hop_map& out,
                                          std::set<std::string>* edge_types, std::set<std::string>* node_types) = 0;
  virtual STATUS_ENUM query_path(uint32_t start, int min_hop, int max_hop, int limit, SearchDirectionType dir,
                                 const std::string& path_condition, const std::string& end_condition,
                                 node_list& end_nodes, path_list& paths) = 0;
  virtual STATUS_ENUM query_path(uint32_t start, int min_hop, int max_hop, int limit, SearchDirectionType dir,
                                 const std::string& path_condition, const std::string& end_condition,
                                 node_list* end_nodes) = 0;
  virtual STATUS_ENUM query_path(uint32_t start, int min_hop, int max_hop, int limit, SearchDirectionType dir,
                                 const std::set<std::string>& edge_types, const std::set<std::string>& node_types,
                                 node_list* end_nodes, path_list* paths) = 0;
  virtual STATUS_ENUM query_path_count(uint32_t start, int min_hop, int max_hop, SearchDirectionType dir,
                                       const std::string& path_condition, const std::string& end_condition,
                                       uint64_t& count) = 0;
  virtual STATUS_ENUM query_simple_path(uint32_t from, uint32_t to, int max_hop, SearchDirectionType dir,
                                        const std::string& condition, int k, path_list& paths) = 0;
  virtual STATUS_ENUM query_full_path(uint32_t from, uint32_t to, int min_hop, int max_hop, SearchDirectionType dir,
                                      const std::string& condition, long long limit, DistinctType distinct,
                                      bool breadth_first, path_list& paths) = 0;
  // min_hop 0 puts the zero-length marker path {from, from, 0, 254} first, also when to differs
  // from from.
  virtual STATUS_ENUM query_full_path_for_cypher(uint32_t from, uint32_t to, int min_hop, int max_hop,
                                                 SearchDirectionType dir, const std::set<std::string>& edge_types,
                                                 const std::set<std::string>& node_types, long long limit,
                                                 DistinctType distinct, bool breadth_first, path_list& paths) = 0;
  virtual STATUS_ENUM query_full_path(const std::set<uint32_t>& sources, const std::set<uint32_t>& targets,
                                      int min_hop, int max_hop, SearchDirectionType dir,
                                      const std::string& condition, long long limit, DistinctType distinct,
                                      path_list& paths) = 0;
  virtual STATUS_ENUM query_full_path_with_mem_statistic(uint32_t from, uint32_t to, int max_hop,
                                                         SearchDirectionType dir, const std::string& condition,
                                                         int limit, DistinctType distinct, bool breadth_first,
                                                         path_list& paths) = 0;
  // from = to gives the node's shortest cycles (its self-loops when it has any).
  virtual STATUS_ENUM query_shortest_path(uint32_t from, uint32_t to, int depth, SearchDirectionType dir,
                                          const std::string& condition, std::vector<std::vector<edge_id>>& paths,
                                          uint64_t path_limit, std::vector<std::string>& node_type_names,
                                          std::vector<std::string>& edge_type_names) = 0;
  virtual STATUS_ENUM query_shortest_path(uint32_t from, uint32_t to, int depth, SearchDirectionType dir,
                                          const std::set<std::string>& edge_types,
                                          const std::set<std::string>& node_types, std::vector<edge_id>& path) = 0;
  virtual STATUS_ENUM query_dijkstra(const std::string& edge_type, const std::string& weight_property,
                                     uint32_t start, std::vector<uint32_t>& targets, SearchDirectionType dir,
                                     std::vector<std::vector<edge_id>>& paths, std::vector<double>& distances,
                                     std::vector<std::string>& node_type_names,
                                     std::vector<std::string>& edge_type_names) = 0;
  virtual STATUS_ENUM query_prop_cluster(
      const std::vector<int>& nodes, const std::vector<edge_id_adj>& edges,
      const std::map<std::string, std::string>& property_per_type,
      std::unordered_map<uint8_t, tbb_fwd::concurrent_unordered_map<std::string, tbb_fwd::concurrent_vector<int>>>&
          clusters,
      tbb_fwd::concurrent_unordered_map<int, std::unordered_map<uint8_t, std::string>>& node_values,
      std::vector<tbb_fwd::concurrent_unordered_map<int, uint64_t>>& counts,
      std::unordered_map<uint8_t, std::string>& properties) = 0;
  virtual STATUS_ENUM query_neighbour_with_filter(const std::string& start_type, const prop_row& start_props,
                                                  int min_hop, int max_hop, SearchDirectionType dir,
                                                  const std::string& edge_type, const prop_row& edge_props,
                                                  const std::string& end_type, const prop_row& end_props,
                                                  path_list& paths, node_list& nodes, node_list& nodes2) = 0;
  virtual STATUS_ENUM query_path_with_filter(const std::string& start_type, const prop_row& start_props,
                                             int min_hop, int max_hop, SearchDirectionType dir,
                                             const std::string& edge_type, const prop_row& edge_props,
                                             const std::vector<std::string>& end_types,
                                             const prop_rows& end_props, path_list& paths, node_list& nodes,
                                             node_list& nodes2, DistinctType distinct, long long limit) = 0;
  virtual STATUS_ENUM query_neighbour_with_edge_filter(const std::string& start_type, const prop_row& start_props,
                                                       const std::string& edge_type, bool include,
                                                       const std::string& end_type, const prop_row& end_props,
                                                       SearchDirectionType dir, edge_list& edges) = 0;
  // Real group keys are written "%.6f": values that agree to six decimals stay separate groups
  // under equal keys.
  virtual STATUS_ENUM count_neighbour_with_prop_filter(const std::string& start_type, const prop_row& start_props,
                                                       const std::string& edge_type, const prop_row& edge_props,
                                                       const std::string& end_type, const std::string& group_property,
                                                       SearchDirectionType dir, int min_hop, int max_hop,
                                                       std::vector<std::string>& keys,
                                                       std::vector<long long>& counts) = 0;
  virtual STATUS_ENUM query_neighbour_with_multi_edge_filter(const std::string& start_type,
                                                             const prop_row& start_props,
                                                             const std::vector<std::string>& edge_types,
                                                             const std::string& end_type, const prop_row& end_props,
                                                             SearchDirectionType dir, edge_list& edges) = 0;
  virtual STATUS_ENUM count_one_neighbour_relations_top_k(const std::string& node_type,
                                                          const std::set<std::string>& edge_types,
                                                          const std::set<std::string>& neighbour_types,
                                                          SearchDirectionType dir, const std::string& property, int k,
                                                          bool flag, std::vector<std::string>& values,
                                                          std::vector<long long>& counts) = 0;

  // ---- node tags -----------------------------------------------------------------------------
  virtual STATUS_ENUM set_node_tag(int tag, const std::vector<int>& ids) = 0;
  virtual STATUS_ENUM view_node_tag(std::map<int, int>& counts) = 0;
  virtual STATUS_ENUM get_node_tag_with_ids(const std::vector<int>& ids, tag_map& result) = 0;
  virtual STATUS_ENUM get_node_tag_with_tags(const std::vector<int>& tags, bool exact, tag_map& result) = 0;
  virtual STATUS_ENUM remove_node_tag(const std::vector<int>& tags) = 0;
  virtual STATUS_ENUM remove_node_tag_with_specific(const std::map<int, std::vector<int>>& tags_by_node) = 0;
};

// Whether the graph is still loaded: false once the catalogue closed, deleted or re-created it (or
// was released) while the caller kept the object, after which every operation that checks answers
// S_DATABASE_NOT_LOADED (8). Holders that read the unchecked table and algorithm handles ask this
// first. Another implementation of the interface counts as loaded.
WEAVE_API bool graph_is_loaded(const graph_data_interface2& graph) noexcept;

}  // namespace vorn::graph::memdb
