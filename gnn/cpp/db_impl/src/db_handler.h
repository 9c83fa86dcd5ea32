// db_handler: the object through which a graph-learning process works on one graph. It prepares
// the process-wide catalogue, opens one graph (by name, from a schema file and an import
// configuration, by restore, by projection, or a graph the host registered), and hands out its
// metadata, adjacency, edge endpoints and typed property columns in one consistent numbering; it
// writes property values back (each update followed by a snapshot with the next version) and runs
// the sampling entry points.
//
// This header is shared by libweave, which defines the operations, and the Python module, which
// allocates, constructs and destroys handlers (and DglSubGraph records) itself: both must be built
// from this one declaration. The data members, their order and the reserved bytes at the end of
// db_handler and DglSubGraph are part of that contract: never reorder, insert or remove one.
//
// Numbering. With the id-map caches built (cache_data, or a load asking for them) node ids in
// endpoint lists become the node's row in its type's id list, and edges are addressed by the global
// edge index: the edges of each type in the store's whole-type order (start node id ascending, then
// out-record order), types concatenated in ascending type id. Feature row i of a type, endpoint i of
// that type and global index first(type) + i are one edge (id_map_caches.h).
//
// Errors. Operations return nothing; a failure is an exception:
//   - std::runtime_error whose text is the STATUS_MESSAGE entry of a status:
//     S_DATABASE_NOT_LOADED (8) "Database not loaded." without a graph, and also once the graph is
//     no longer loaded (another handler or the host closed, dropped or re-created it: the handler
//     then answers as after close_database, never with a mix of old and empty data);
//     71 "Uninitialized." where a catalogue is needed and the handler has none (a graph handed in
//     by the host); 7 "Invalid parameter." for an unknown type name; and the statuses of the
//     catalogue, the loaders and the graph that an operation looks at;
//   - std::out_of_range for an id, key or index that a cache does not hold, or a node id beyond the
//     node table (the text names it and says how to rebuild the caches); caches are never changed
//     by a lookup;
//   - vorn_exception from the catalogue, the file readers and the graph's reads, unchanged.
//
// Thread-safety: the const-in-effect calls (analytics, sampling, walks, partitions and subgraphs, and
// the getters) only read the handler's members, so several threads may run them on one handler at
// once; a call that changes the members (a load, close_database, drop_database, cache_data) must
// run alone. The Python module keeps to this with a guard per handler, and runs the long calls
// without the interpreter lock. Catalogue operations, of one handler or of several, must be
// serialised by their callers (the module's catalogue lock). The graph's own guard keeps each of its operations apart
// from writes by others; a sampler or walker that keeps the plain adjacency table between calls still needs the graph
// unwritten while it lives. Bulk work inside a call runs on the task scheduler.
#pragma once
#include "bedrock/records/visibility.h"
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bedrock/prop_data.h"
#include "bedrock/records/ids.h"
#include "bedrock/records/property_type.h"
#include "bedrock/records/schema.h"
#include "gnn/cpp/db_impl/src/db_subgraph_handler.h"

namespace vorn::graph::memdb {
class db_manager;
class graph_data_interface2;
}  // namespace vorn::graph::memdb

namespace vorn::graph::utils::property {
// Name of a property value type: "string", "text", "binary", "map", "array", "bool", "int8", "int16",
// "int32", "int64", "timestamp", "float32", "float64", "date", "datetime"; "unknown" for any other
// number (geometry included).
WEAVE_API std::string get_type_str(EntityPropertyType type);
}  // namespace vorn::graph::utils::property

namespace vorn::gnn::db_impl {

using vorn::graph::edge_id;
using vorn::graph::edge_id_basic;
using graph_ptr = std::shared_ptr<vorn::graph::memdb::graph_data_interface2>;

struct edge_id_map_cache;
struct node_id_map_cache;

// The node of an edge list: its start and end node ids (raw, or the rows of the node cache), and
// with with_types the node type ids of both ends. Outputs are resized to the list; the type outputs
// are untouched without with_types. Ids beyond the node table and ids the node cache lacks throw
// std::out_of_range after the pass (the outputs then hold what the pass wrote; the caches never change).
template <class Edge>
void get_uvdata_from_edge(const graph_ptr& graph, const std::shared_ptr<node_id_map_cache>& node_cache,
                          const std::vector<Edge>& edges, std::vector<uint32_t>& src, std::vector<uint32_t>& dst,
                          std::vector<uint32_t>& src_types, std::vector<uint32_t>& dst_types, bool with_types);

// Typed columns of a node type: the eight lists are resized to the names; entry k of the list
// selected by the k-th property's type (bool, int8, int16, int32, int64, float32, float64, and
// text for every other type) becomes (name, one value per row); the other lists keep entry k as it
// was. A name the type lacks throws vorn_exception S_INVALID_PARAMETER (7).
void set_data_with_type(const vorn::graph::entity_schema_s& schema,
                        std::vector<std::vector<vorn::graph::storage::prop_data>>& rows,
                        const std::vector<std::string>& names,
                        std::vector<std::pair<std::string, std::vector<bool>>>& bools,
                        std::vector<std::pair<std::string, std::vector<int8_t>>>& int8s,
                        std::vector<std::pair<std::string, std::vector<int16_t>>>& int16s,
                        std::vector<std::pair<std::string, std::vector<int32_t>>>& int32s,
                        std::vector<std::pair<std::string, std::vector<int64_t>>>& int64s,
                        std::vector<std::pair<std::string, std::vector<float>>>& floats,
                        std::vector<std::pair<std::string, std::vector<double>>>& doubles,
                        std::vector<std::pair<std::string, std::vector<std::string>>>& strings);

// Whole-type flat read of an edge type (T: bool, int, long long, float, double): one row per edge in
// the whole-type order, the named properties (all of the type's for null or an empty list) in turn;
// missing values are -2147483648 (true for bool). 7 for an unknown edge type name.
template <class T>
void get_edge_list_props_template_1darray(const graph_ptr& graph, const std::string& edge_type, std::vector<T>& out,
                                          const std::vector<std::string>* names);

class WEAVE_API db_handler {
 public:
  using type_props = std::map<std::string, std::vector<std::pair<int, std::string>>>;

  db_handler();
  ~db_handler();
  db_handler(const db_handler&) = delete;
  db_handler& operator=(const db_handler&) = delete;

  // ---- catalogue, graph, caches ------------------------------------------------------------------
  // Reads the configuration file and initialises the process-wide catalogue with it (the catalogue
  // keeps the configuration of its first initialisation). Once a handler set the catalogue up, another
  // readable configuration file raises vorn_exception 7 naming both files, before anything is
  // created (the same file again is taken). A catalogue that cannot open its storage raises 71; an
  // unreadable configuration file raises vorn_exception 3.
  void prepare_dbm(const char* config_file);
  // Closes the handler's graph in the catalogue (forced) and lets go of the graph and the
  // catalogue; nothing without both. A graph that is no longer loaded (closed, dropped or replaced
  // through another handler) is only let go of: the catalogue is not touched.
  void close_database();
  // Closes and deletes a graph by name (which need not be the handler's own); the catalogue's
  // refusal raises its status (2 "Database does not exist.", 67 "In use.", ...). The handler's own
  // graph is released (with its caches) before; when the catalogue refuses the handler keeps it.
  // A handler without a catalogue or a loaded graph (OnlyDBM, closed, handed in by the host, or
  // whose graph is no longer loaded) does nothing.
  void drop_database(const std::string& name, bool is_force);
  graph_ptr get_gdi();
  // Active graphs appended (is_activate), or every stored graph (the list replaced).
  void list_all_graph_names(std::vector<std::string>& names, bool is_activate);
  // Builds the requested caches of the current graph and records its node type names.
  void cache_data(bool cache_node, bool cache_edge);

  // ---- loading --------------------------------------------------------------------------------------
  // One of: p_gdi, an address register_graph gave (7 unknown, 8 destroyed); a schema file with an
  // import configuration (the graph takes the schema's name, replacing a stored graph of that name;
  // the files are checked first: a graph name the catalogue refuses or an import configuration
  // naming another graph raises vorn_exception 7 naming the file and the key; a "cache_level" that
  // is no integer leaves that property uncached, level -1, with a warning); a restore address; or
  // the stored graph p_db_name. Then the requested caches.
  // Caches of a previously held graph are dropped. A load or restore the catalogue refuses raises
  // its status as vorn_exception naming the graph and the address, with what is known of why (a
  // missing directory, an unreachable server, another process holding the graph, only one of the
  // two import files given).
  void load_database(const std::string& p_db_name, const char* p_config_file, const char* p_restore_file,
                     const char* p_restore_url, const char* p_schema_path, const char* p_iconf_path, uint64_t p_gdi,
                     bool cache_edge, bool cache_node);
  // A graph p_db_name reshaped from a copy of p_src_db, a restored graph, or the existing graph of
  // that name, with node properties dropped and added (cache level 1, default "0") or the schema
  // of a file; then a snapshot with the next version and the requested caches.
  void load_database_from_projection(const char* p_config_file, const std::string& p_db_name,
                                     const std::string& p_src_db, const std::string& p_restore_file,
                                     const std::string& p_restore_url, const std::string& p_schema_path,
                                     std::map<std::string, std::vector<std::string>> del_props,
                                     std::map<std::string, std::map<std::string, int32_t>> add_props,
                                     bool cache_edge, bool cache_node);

  // ---- metadata -----------------------------------------------------------------------------------
  // Counts are 0 for a type name the graph lacks.
  uint32_t get_node_size(const std::string& node_type);
  uint32_t get_all_edge_size();
  uint32_t get_edge_size(const std::string& edge_type);
  uint32_t get_node_prop_num(const std::string& node_type);
  void get_node_id_batch(const std::string& node_type, uint32_t start_id, uint32_t number, std::vector<uint32_t>& ids);
  void get_inout_degree(int32_t dir, uint64_t top_k, std::vector<uint64_t>& degrees);
  void get_node_typeid_string_map(std::map<uint8_t, std::string>& out);
  void get_node_type_list(std::vector<std::string>& names);
  void get_edge_type_list(std::vector<std::string>& names);
  void get_all_node_type_and_props(type_props& out);
  void get_all_edge_type_and_props(type_props& out);
  // std::out_of_range for an id beyond the node table, an empty record or a type the schema lacks.
  void get_node_type(uint32_t node_id, std::string& name);
  // The type's node ids ascending (the node cache's list when built).
  void get_all_node_id(const std::string& node_type, std::vector<uint32_t>& ids);
  int32_t get_node_prop_index_from_name(const std::string& p_entity_type, const std::string& p_prop_name);
  int32_t get_node_prop_type_from_name(const std::string& p_entity_type, const std::string& p_prop_name);
  int32_t get_edge_prop_type_from_name(const std::string& p_entity_type, const std::string& p_prop_name);
  // Per value, the first node whose indexed property equals its decimal text (its row with the node
  // cache); 0xFFFFFFFF where no node carries the value.
  void get_node_id_by_outter_index(const std::string& p_node_type, const std::string& p_prop_name,
                                   const std::vector<uint32_t>& prop_value, std::vector<uint32_t>& out);

  // ---- structure ----------------------------------------------------------------------------------
  // Per node id a count followed by the adjacency entries: the whole row (in-neighbours, then
  // out-neighbours with bit 31 set) with bidirection, the in-neighbours alone without. A named
  // edge type restricts both runs to edges of that type. 97 with the adjacency table detached.
  void get_adj_table_with_etype(const std::string& edge_type, std::vector<std::vector<uint32_t>>* rows,
                                bool bidirection);
  // Endpoints of every edge in global index order (""), or of one edge type in its order, with both
  // ends' node type ids. With the node cache an end is its row in its own type's id list (the
  // type's node ids ascending), so the end's type is what names the node.
  void get_adjacencylist_from_etype(const std::string& edge_type, std::vector<uint32_t>& src,
                                    std::vector<uint32_t>& dst, std::vector<uint32_t>& src_types,
                                    std::vector<uint32_t>& dst_types);
  // Raw start and end node ids of edges given by global index (needs the edge cache).
  void get_srcdst_list_by_edges(std::vector<uint32_t>& src, std::vector<uint32_t>& dst,
                                const std::vector<uint32_t>& indexes);
  // The node ids k_min to k_max hops from node_id, either direction. A range outside
  // 1 <= k_min <= k_max, or a node id that is no node, raises vorn_exception 7 naming it.
  void query_simple_neighbour(uint32_t node_id, int k_min, int k_max, std::vector<uint32_t>* out);

  // ---- property columns ---------------------------------------------------------------------------
  // An empty name list selects every property of the type.
  void get_node_props_by_type_prop_names(const std::string& node_type, const std::vector<std::string>& names,
                                         std::vector<std::pair<std::string, std::vector<bool>>>& bools,
                                         std::vector<std::pair<std::string, std::vector<int8_t>>>& int8s,
                                         std::vector<std::pair<std::string, std::vector<int16_t>>>& int16s,
                                         std::vector<std::pair<std::string, std::vector<int32_t>>>& int32s,
                                         std::vector<std::pair<std::string, std::vector<int64_t>>>& int64s,
                                         std::vector<std::pair<std::string, std::vector<float>>>& floats,
                                         std::vector<std::pair<std::string, std::vector<double>>>& doubles,
                                         std::vector<std::pair<std::string, std::vector<std::string>>>& strings);
  // Appends (type, name) of every property whose name does not begin with the prefix.
  void get_node_props_by_type_with_name_filter(const std::string& node_type, const std::string& prefix,
                                               std::vector<std::pair<int, std::string>>& out);
  void get_node_all_props_with_type_diff(const std::string& node_type, std::vector<bool>& bools,
                                         std::vector<int>& ints, std::vector<long long>& longs,
                                         std::vector<float>& floats, std::vector<float>& feats,
                                         std::vector<double>& doubles, std::vector<int>& others,
                                         const std::vector<std::string>& excluded);
  void get_edge_all_props_with_type_diff(const std::string& edge_type, std::vector<bool>& bools,
                                         std::vector<int>& ints, std::vector<long long>& longs,
                                         std::vector<float>& floats, std::vector<float>& feats,
                                         std::vector<double>& doubles, std::vector<int>& others,
                                         const std::vector<std::string>& excluded);
  void get_label_num_and_max_feats(uint32_t& label_num, int32_t& max_feat, const std::string& node_type,
                                   const std::string& label, const std::vector<const char*>& excluded);
  // An empty id list is filled with the type's ids first.
  void get_node_list_props_as_bool_1darray(const std::string& node_type, std::vector<bool>& out,
                                           std::vector<uint32_t>& ids, const std::vector<std::string>& names);
  void get_node_list_props_as_int_1darray(const std::string& node_type, std::vector<int>& out,
                                          std::vector<uint32_t>& ids, const std::vector<std::string>& names);
  void get_node_list_props_as_long_1darray(const std::string& node_type, std::vector<long long>& out,
                                           std::vector<uint32_t>& ids, const std::vector<std::string>& names);
  void get_node_list_props_as_float_1darray(const std::string& node_type, std::vector<float>& out,
                                            std::vector<uint32_t>& ids, const std::vector<std::string>& names);
  void get_node_list_props_as_double_1darray(const std::string& node_type, std::vector<double>& out,
                                             std::vector<uint32_t>& ids, const std::vector<std::string>& names);
  void get_node_list_props_as_string(const std::string& node_type, std::vector<std::vector<std::string>>& rows,
                                     std::vector<uint32_t>& ids, const std::vector<std::string>& names);
  // The read above of a few named columns for listed ids, straight into `out` (n rows of
  // names.size() cells, row-major, every cell written) when the graph's kept columns serve it
  // (graph/inmem-db/src/v2/columns/kept_column_reads.h); an int64 id is read as its 64-bit value.
  // Nothing is thrown: false (with `out` in any state) for every case it does not serve, a
  // refusal included, which the caller then reads through the call above for its answer or error.
  bool node_columns_into(const std::string& node_type, const int64_t* ids, size_t n,
                         const std::vector<std::string>& names, int* out) noexcept;
  bool node_columns_into(const std::string& node_type, const int64_t* ids, size_t n,
                         const std::vector<std::string>& names, long long* out) noexcept;
  bool node_columns_into(const std::string& node_type, const int64_t* ids, size_t n,
                         const std::vector<std::string>& names, float* out) noexcept;
  bool node_columns_into(const std::string& node_type, const int64_t* ids, size_t n,
                         const std::vector<std::string>& names, double* out) noexcept;
  bool node_columns_into(const std::string& node_type, const uint32_t* ids, size_t n,
                         const std::vector<std::string>& names, int* out) noexcept;
  bool node_columns_into(const std::string& node_type, const uint32_t* ids, size_t n,
                         const std::vector<std::string>& names, long long* out) noexcept;
  bool node_columns_into(const std::string& node_type, const uint32_t* ids, size_t n,
                         const std::vector<std::string>& names, float* out) noexcept;
  bool node_columns_into(const std::string& node_type, const uint32_t* ids, size_t n,
                         const std::vector<std::string>& names, double* out) noexcept;
  void get_edge_list_props_as_bool_1darray(const std::string& edge_type, std::vector<bool>& out,
                                           const std::vector<std::string>& names);
  void get_edge_list_props_as_int_1darray(const std::string& edge_type, std::vector<int>& out,
                                          const std::vector<std::string>& names);
  void get_edge_list_props_as_long_1darray(const std::string& edge_type, std::vector<long long>& out,
                                           const std::vector<std::string>& names);
  void get_edge_list_props_as_float_1darray(const std::string& edge_type, std::vector<float>& out,
                                            const std::vector<std::string>& names);
  void get_edge_list_props_as_double_1darray(const std::string& edge_type, std::vector<double>& out,
                                             const std::vector<std::string>& names);
  void get_edge_list_props_as_string(const std::string& edge_type, std::vector<std::vector<std::string>>& rows,
                                     const std::vector<std::string>& names);
  // One property of edges given by global index, as int32 (-2147483648 where missing).
  void get_edge_list_prop_as_int(std::vector<int>& out, const std::vector<uint32_t>& indexes,
                                 const std::string& name);

  // ---- updates and schema changes -----------------------------------------------------------------
  // Value i to node ids[i] (or to edge i of the type's order), then a snapshot with the graph's
  // stored version + 1.
  void update_node_string_property(const std::string& node_type, const std::string& name,
                                   const std::vector<uint32_t>& ids, std::vector<std::string>& values);
  void update_node_int_property(const std::string& node_type, const std::string& name,
                                const std::vector<uint32_t>& ids, std::vector<int>& values);
  void update_node_float_property(const std::string& node_type, const std::string& name,
                                  const std::vector<uint32_t>& ids, std::vector<float>& values);
  void update_node_double_property(const std::string& node_type, const std::string& name,
                                   const std::vector<uint32_t>& ids, std::vector<double>& values);
  void update_node_bool_property(const std::string& node_type, const std::string& name,
                                 const std::vector<uint32_t>& ids, std::vector<bool>& values);
  void update_edge_string_property(const std::string& edge_type, const std::string& name,
                                   std::vector<std::string>& values);
  void update_edge_int_property(const std::string& edge_type, const std::string& name, std::vector<int>& values);
  void update_edge_float_property(const std::string& edge_type, const std::string& name, std::vector<float>& values);
  void update_edge_double_property(const std::string& edge_type, const std::string& name,
                                   std::vector<double>& values);
  void update_edge_bool_property(const std::string& edge_type, const std::string& name, std::vector<bool>& values);
  void add_node_property(const std::string& node_type, const std::string& name, int32_t prop_type,
                         int32_t cache_level, const std::string& default_value);
  void remove_node_property(const std::string& node_type, const std::string& name);
  // Projection onto the schema with the property added, then a snapshot; S_INVALID_PARAMETER (7)
  // for an unknown edge type or a default that is not a value of the type.
  void add_edge_property(const std::string& edge_type, const std::string& name, int32_t prop_type,
                         int32_t cache_level, const std::string& default_value);
  void remove_edge_property(const std::string& edge_type, const std::string& name);

  // ---- sampling (neighbor_sampler.h, node2vec_walker.h) ----------------------------------------------
  // One layer of in-neighbour sampling: entry i of seeds_out and neighbours_out are the seed (end
  // node) and the sampled in-neighbour (start node) of the i-th sampled edge. Every call draws a new
  // sample unless the caller gives the base seed (the same base seed, the same lists). The node type,
  // the probability and the names do not change the result. A seed beyond the node ids throws
  // std::out_of_range before any draw.
  void sampling_neighbor(const graph_ptr& graph, std::vector<uint32_t>& seeds_out,
                         std::vector<uint32_t>& neighbours_out, const std::vector<uint32_t>& seeds, uint32_t fanout,
                         bool replacement, float p, const std::string& first_name, const std::string& second_name,
                         std::optional<uint32_t> base_seed = std::nullopt);
  void sampling_no_weight(std::vector<uint32_t>& seeds_out, std::vector<uint32_t>& neighbours_out,
                          const std::string& node_type, const std::vector<uint32_t>& seeds, uint32_t fanout,
                          bool replacement, float p, std::optional<uint32_t> base_seed = std::nullopt);
  // As sampling_no_weight, plus the global index of every sampled edge (needs the edge cache).
  void sampling_no_weight_nodes_edges(std::vector<uint32_t>& seeds_out, std::vector<uint32_t>& neighbours_out,
                                      std::vector<uint32_t>& edge_indexes, const std::string& node_type,
                                      const std::vector<uint32_t>& seeds, uint32_t fanout, bool replacement,
                                      float p, std::optional<uint32_t> base_seed = std::nullopt);
  // This build has no GPU path: both log it and raise 4 "Unsupported.".
  void sampling_no_weight_on_gpu(std::vector<uint32_t>& seeds_out, std::vector<uint32_t>& neighbours_out,
                                 const std::string& node_type, const std::vector<uint32_t>& seeds, uint32_t fanout,
                                 bool replacement, float p, int32_t device);
  void sampling_no_weight_once_on_gpu(std::vector<uint32_t>& seeds_out, std::vector<uint32_t>& neighbours_out,
                                      std::vector<uint32_t>& out, const std::string& node_type,
                                      const std::vector<uint32_t>& seeds, const std::vector<uint32_t>& fanouts,
                                      bool replacement, float p);
  // node2vec walks: walk_length + 1 ids per seed, in seed order, padded with 4294967295 after a walk
  // stopped (node2vec_walker.h; its refusals pass through).
  void sampling_Node2vec(std::vector<uint32_t>& walks, const std::vector<uint32_t>& seeds,
                         const std::vector<float>& prob_list, double p, double q, int32_t walk_length);

  // ---- partitions and subgraphs -------------------------------------------------------------------
  // METIS partition of the handler's graph (db_subgraph_handler.h): node_parts gets one part per
  // row of the adjacency table, edge_parts one entry per CSR entry, the part of each edge's end node
  // at its adjacency position. graph_name is not consulted. parts < 1 or a method other than 0
  // (recursive) and 1 (k-way) throw std::invalid_argument, more parts than the graph has node
  // ids vorn_exception 7, a METIS failure std::runtime_error; a detached adjacency table
  // raises vorn_exception 97. Nothing is written to standard output.
  void split_graph_by_node(int32_t parts, int32_t method, const std::string& graph_name,
                           std::vector<uint32_t>& node_parts, std::vector<uint32_t>& edge_parts);
  // The node ids of one part, ascending (out replaced).
  void get_part_nodes(const std::vector<uint32_t>& node_parts, int32_t part, std::vector<uint32_t>& out);
  // The halo subgraph of one part's nodes, or of the caller's nodes, appended to out. get_subgraph
  // needs one entry of node_parts per node id (as split_graph_by_node gives them) and a part, and
  // entries, below out.num_parts: otherwise it raises vorn_exception 7 naming them. edge_ids of the
  // record are adjacency positions of the partitioner's arrays (db_subgraph_handler.h), not global
  // edge indexes.
  void get_subgraph(const std::vector<uint32_t>& node_parts, int32_t part, int32_t hops, DglSubGraph& out);
  void build_subgraph(const std::vector<uint32_t>& requested_ids, int32_t hops, DglSubGraph& out);
  // A new graph of the catalogue holding the neighbourhood of the seeds within hops in a direction
  // (0 in, 1 out, 2 both), replacing a stored graph of that name, with a first snapshot. Raises 7
  // for the handler's own graph name or a name the catalogue refuses, and naming it for another
  // direction or a seed that is no node of the graph; 71 without a catalogue, 67
  // while a graph of that name is in use elsewhere, and the statuses of the neighbourhood query, the
  // creation and the snapshot; the handler stays on its own graph.
  void create_subgraph_with_node_neighbour(const std::vector<uint32_t>& seed_ids, int32_t direction, int32_t hops,
                                           const std::string& new_graph_name);

  // ---- analytics (db_analytics.h) -------------------------------------------------------------------
  // Scores by ascending node id; a failing algorithm raises its status message, outputs unchanged.
  // PageRank: a damping factor outside [0, 1] or NaN raises vorn_exception 7 naming it; a weight
  // property with an empty edge type is ignored (the run is unweighted).
  void pagerank(std::vector<float>& scores, float damping_factor, uint32_t epoch_limit, float max_convergence_error,
                float vertex_init_value, bool bidirection, const std::string& edge_type,
                const std::string& weight_property);
  void wcc(std::vector<uint32_t>& components, int& count);
  void scc(std::vector<uint32_t>& components, int& count);
  // thread_num 0 is taken as 1.
  void louvain(std::vector<uint32_t>& communities, int& count, const std::string& edge_type,
               const std::string& weight_property, uint32_t max_iter, uint32_t max_levels, uint32_t thread_num);
  void lpa(std::vector<uint32_t>& labels, uint32_t max_iter);
  // The core's node ids in the order the algorithm stores them.
  void k_core(std::vector<uint32_t>& core_ids, uint32_t k);

  // ---- for tests and tools ------------------------------------------------------------------------
  std::shared_ptr<const edge_id_map_cache> get_edge_cache() const { return edge_cache; }
  std::shared_ptr<const node_id_map_cache> get_node_cache() const { return node_cache; }
  const std::string& get_graph_name() const { return graph_name; }
  bool has_catalogue() const { return dbm != nullptr; }

 private:
  // Whether the handler holds a graph that is still loaded.
  bool holds_loaded_graph() const;
  // The graph, or 8 "Database not loaded." (also for a graph that is no longer loaded).
  graph_ptr require_graph() const;
  // The catalogue, or 71 "Uninitialized.".
  vorn::graph::memdb::db_manager& require_catalogue() const;
  // The catalogue and the graph with its name, as updates need them (71 before 8).
  graph_ptr require_writable_graph() const;
  // The node ids of a type: the node cache's list, or the graph's scan.
  std::vector<uint32_t> type_node_ids(vorn::graph::memdb::graph_data_interface2& g, uint8_t type) const;
  // Takes a newly loaded (or reshaped) graph: the caches and type names held before go.
  void adopt(graph_ptr graph, const std::string& name);
  // Snapshot of the named graph with its stored version + 1.
  void snapshot_next_version(vorn::graph::memdb::graph_data_interface2& g, const std::string& name);
  // Makes the graph of that name with build (which sets made to the graph it made) in place of the
  // stored graph of that name, through the catalogue's replace_graph: a refusal, thrown as the
  // status (naming the graph, the work (what: "import", "projection") and why, when the reason is
  // known: another process holding the graph, say) or as build threw it, leaves the stored graph,
  // and the handler's own graph when it was that one, as they were.
  void replace_stored_graph(const std::string& name, const char* what, graph_ptr& made,
                            const std::function<vorn::graph::STATUS_ENUM()>& build);
  // Lets go of the handler's own graph when it is the named one; the returned state restores it.
  // (The graph itself is not kept: a reference held here would make the catalogue see the graph
  // as shared. It is taken back from the catalogue, where a refused close left it.)
  struct held_state {
    std::string name;
    std::shared_ptr<edge_id_map_cache> edges;
    std::shared_ptr<node_id_map_cache> nodes;
    bool held = false;
  };
  held_state release_if_named(const std::string& name);
  void restore(held_state&& state);
  template <class T>
  void update_node_values(const std::string& type, const std::string& name, const std::vector<uint32_t>& ids,
                          std::vector<T>& values);
  template <class T>
  void update_edge_values(const std::string& type, const std::string& name, std::vector<T>& values);
  template <class T>
  void node_column(const std::string& type, std::vector<T>& out, std::vector<uint32_t>& ids,
                   const std::vector<std::string>& names, T fill);
  template <class T, class Id>
  bool kept_columns_into(const std::string& type, const Id* ids, size_t n, const std::vector<std::string>& names,
                         T fill, T* out) noexcept;

  // Data members: the layout shared with the Python module (see the top of this file).
  vorn::graph::memdb::db_manager* dbm;
  graph_ptr gdi;
  std::shared_ptr<edge_id_map_cache> edge_cache;
  std::shared_ptr<node_id_map_cache> node_cache;
  std::string graph_name;
  std::map<uint8_t, std::string> node_type_names;
  unsigned char reserved_a[16];
  unsigned char reserved_flag;  // cleared when load_database completes; nothing reads it
  unsigned char reserved_b[32];
};

}  // namespace vorn::gnn::db_impl
