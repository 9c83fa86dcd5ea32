# Native declarations of the module: the data handler (db_handler.h, the one declaration shared with
# libweave), the halo subgraph record and the module's own native support (native_support.h).
from libcpp.vector cimport vector
from libcpp.string cimport string
from libcpp.map cimport map
from libcpp.pair cimport pair
from libcpp cimport bool as cbool
from libc.stdint cimport int8_t, int16_t, int32_t, int64_t, uint8_t, uint32_t, uint64_t

cdef extern from "dezezaz/native_support.h" namespace "vorn::gnn::db_impl":
    int translate_native_exception()
    void free_cpp_matrix_uint32(void* data)
    void register_matrix_row(vector[vector[uint32_t]]* matrix, void* data) except +translate_native_exception
    size_t live_matrix_rows(const vector[vector[uint32_t]]* matrix)
    size_t registered_matrix_count()

cdef extern from "bedrock/locks.h" namespace "vorn::graph::locks" nogil:
    cdef cppclass mutex:
        void lock()
        void unlock()

cdef extern from "dezezaz/native_support.h" namespace "vorn::gnn::db_impl" nogil:
    mutex catalogue_lock
    cdef cppclass handler_guard:
        handler_guard()
        void lock()
        void unlock()
        void lock_shared()
        void unlock_shared()

cdef extern from "gnn/cpp/db_impl/src/db_subgraph_handler.h" namespace "vorn::gnn::db_impl":
    cdef cppclass DglSubGraph:
        DglSubGraph(int32_t part, int32_t parts) except +translate_native_exception
        int32_t part_id
        int32_t num_parts
        vector[uint32_t] src
        vector[uint32_t] dst
        vector[uint32_t] inner_node
        vector[uint32_t] node_ids
        vector[uint32_t] reserved_a
        vector[uint32_t] reserved_b
        vector[uint32_t] edge_ids
        vector[uint32_t] reserved_c
        uint64_t num_inner_nodes
        uint64_t num_edges

cdef extern from "gnn/cpp/db_impl/src/db_handler.h" namespace "vorn::gnn::db_impl":
    cdef cppclass db_handler:
        db_handler() except +translate_native_exception
        void prepare_dbm(const char* config_file) except +translate_native_exception
        void close_database() except +translate_native_exception
        void drop_database(const string& name, cbool is_force) except +translate_native_exception
        void list_all_graph_names(vector[string]& names, cbool is_activate) except +translate_native_exception
        void load_database(const string& name, const char* config, const char* restore_file,
                           const char* restore_url, const char* schema_path, const char* iconf_path,
                           uint64_t gdi, cbool cache_edge, cbool cache_node) nogil except +translate_native_exception
        void load_database_from_projection(const char* config, const string& name, const string& src,
                                           const string& restore_file, const string& restore_url,
                                           const string& schema_path, map[string, vector[string]] del_props,
                                           map[string, map[string, int32_t]] add_props,
                                           cbool cache_edge, cbool cache_node) nogil except +translate_native_exception

        uint32_t get_node_size(const string& node_type) except +translate_native_exception
        uint32_t get_edge_size(const string& edge_type) except +translate_native_exception
        uint32_t get_node_prop_num(const string& node_type) except +translate_native_exception
        void get_node_id_batch(const string& node_type, uint32_t start_id, uint32_t number,
                               vector[uint32_t]& ids) except +translate_native_exception
        void get_inout_degree(int32_t dir, uint64_t top_k, vector[uint64_t]& degrees) except +translate_native_exception
        void get_node_typeid_string_map(map[uint8_t, string]& out) except +translate_native_exception
        void get_node_type_list(vector[string]& names) except +translate_native_exception
        void get_edge_type_list(vector[string]& names) except +translate_native_exception
        void get_all_node_type_and_props(map[string, vector[pair[int, string]]]& out) except +translate_native_exception
        void get_all_edge_type_and_props(map[string, vector[pair[int, string]]]& out) except +translate_native_exception
        void get_node_type(uint32_t node_id, string& name) except +translate_native_exception
        void get_all_node_id(const string& node_type, vector[uint32_t]& ids) except +translate_native_exception
        int32_t get_node_prop_index_from_name(const string& t, const string& p) except +translate_native_exception
        int32_t get_node_prop_type_from_name(const string& t, const string& p) except +translate_native_exception
        int32_t get_edge_prop_type_from_name(const string& t, const string& p) except +translate_native_exception
        void get_node_id_by_outter_index(const string& node_type, const string& prop_name,
                                         const vector[uint32_t]& values, vector[uint32_t]& out) except +translate_native_exception

        void get_adj_table_with_etype(const string& edge_type, vector[vector[uint32_t]]* rows,
                                      cbool bidirection) except +translate_native_exception
        void get_adjacencylist_from_etype(const string& edge_type, vector[uint32_t]& src, vector[uint32_t]& dst,
                                          vector[uint32_t]& src_types, vector[uint32_t]& dst_types) except +translate_native_exception
        void get_srcdst_list_by_edges(vector[uint32_t]& src, vector[uint32_t]& dst,
                                      const vector[uint32_t]& indexes) except +translate_native_exception
        void query_simple_neighbour(uint32_t node_id, int k_min, int k_max, vector[uint32_t]* out) except +translate_native_exception

        void get_node_props_by_type_prop_names(const string& node_type, const vector[string]& names,
                                               vector[pair[string, vector[cbool]]]& bools,
                                               vector[pair[string, vector[int8_t]]]& int8s,
                                               vector[pair[string, vector[int16_t]]]& int16s,
                                               vector[pair[string, vector[int32_t]]]& int32s,
                                               vector[pair[string, vector[int64_t]]]& int64s,
                                               vector[pair[string, vector[float]]]& floats,
                                               vector[pair[string, vector[double]]]& doubles,
                                               vector[pair[string, vector[string]]]& strings) except +translate_native_exception
        void get_node_props_by_type_with_name_filter(const string& node_type, const string& prefix,
                                                     vector[pair[int, string]]& out) except +translate_native_exception
        void get_node_all_props_with_type_diff(const string& node_type, vector[cbool]& bools, vector[int]& ints,
                                               vector[long long]& longs, vector[float]& floats, vector[float]& feats,
                                               vector[double]& doubles, vector[int]& others,
                                               const vector[string]& excluded) except +translate_native_exception
        void get_edge_all_props_with_type_diff(const string& edge_type, vector[cbool]& bools, vector[int]& ints,
                                               vector[long long]& longs, vector[float]& floats, vector[float]& feats,
                                               vector[double]& doubles, vector[int]& others,
                                               const vector[string]& excluded) except +translate_native_exception
        void get_label_num_and_max_feats(uint32_t& label_num, int32_t& max_feat, const string& node_type,
                                         const string& label, const vector[const char*]& excluded) except +translate_native_exception
        void get_node_list_props_as_bool_1darray(const string& t, vector[cbool]& out, vector[uint32_t]& ids,
                                                 const vector[string]& names) except +translate_native_exception
        void get_node_list_props_as_int_1darray(const string& t, vector[int]& out, vector[uint32_t]& ids,
                                                const vector[string]& names) except +translate_native_exception
        void get_node_list_props_as_long_1darray(const string& t, vector[long long]& out, vector[uint32_t]& ids,
                                                 const vector[string]& names) except +translate_native_exception
        void get_node_list_props_as_float_1darray(const string& t, vector[float]& out, vector[uint32_t]& ids,
                                                  const vector[string]& names) except +translate_native_exception
        void get_node_list_props_as_double_1darray(const string& t, vector[double]& out, vector[uint32_t]& ids,
                                                   const vector[string]& names) except +translate_native_exception
        cbool node_columns_into(const string& t, const int64_t* ids, size_t n, const vector[string]& names,
                                int* out)
        cbool node_columns_into(const string& t, const int64_t* ids, size_t n, const vector[string]& names,
                                long long* out)
        cbool node_columns_into(const string& t, const int64_t* ids, size_t n, const vector[string]& names,
                                float* out)
        cbool node_columns_into(const string& t, const int64_t* ids, size_t n, const vector[string]& names,
                                double* out)
        cbool node_columns_into(const string& t, const uint32_t* ids, size_t n, const vector[string]& names,
                                int* out)
        cbool node_columns_into(const string& t, const uint32_t* ids, size_t n, const vector[string]& names,
                                long long* out)
        cbool node_columns_into(const string& t, const uint32_t* ids, size_t n, const vector[string]& names,
                                float* out)
        cbool node_columns_into(const string& t, const uint32_t* ids, size_t n, const vector[string]& names,
                                double* out)
        void get_node_list_props_as_string(const string& t, vector[vector[string]]& rows, vector[uint32_t]& ids,
                                           const vector[string]& names) except +translate_native_exception
        void get_edge_list_props_as_bool_1darray(const string& t, vector[cbool]& out,
                                                 const vector[string]& names) except +translate_native_exception
        void get_edge_list_props_as_int_1darray(const string& t, vector[int]& out,
                                                const vector[string]& names) except +translate_native_exception
        void get_edge_list_props_as_long_1darray(const string& t, vector[long long]& out,
                                                 const vector[string]& names) except +translate_native_exception
        void get_edge_list_props_as_float_1darray(const string& t, vector[float]& out,
                                                  const vector[string]& names) except +translate_native_exception
        void get_edge_list_props_as_double_1darray(const string& t, vector[double]& out,
                                                   const vector[string]& names) except +translate_native_exception
        void get_edge_list_props_as_string(const string& t, vector[vector[string]]& rows,
                                           const vector[string]& names) except +translate_native_exception
        void get_edge_list_prop_as_int(vector[int]& out, const vector[uint32_t]& indexes,
                                       const string& name) except +translate_native_exception

        void update_node_string_property(const string& t, const string& p, const vector[uint32_t]& ids,
                                         vector[string]& values) nogil except +translate_native_exception
        void update_node_int_property(const string& t, const string& p, const vector[uint32_t]& ids,
                                      vector[int]& values) nogil except +translate_native_exception
        void update_node_float_property(const string& t, const string& p, const vector[uint32_t]& ids,
                                        vector[float]& values) nogil except +translate_native_exception
        void update_node_double_property(const string& t, const string& p, const vector[uint32_t]& ids,
                                         vector[double]& values) nogil except +translate_native_exception
        void update_node_bool_property(const string& t, const string& p, const vector[uint32_t]& ids,
                                       vector[cbool]& values) nogil except +translate_native_exception
        void update_edge_string_property(const string& t, const string& p, vector[string]& values) nogil except +translate_native_exception
        void update_edge_int_property(const string& t, const string& p, vector[int]& values) nogil except +translate_native_exception
        void update_edge_float_property(const string& t, const string& p, vector[float]& values) nogil except +translate_native_exception
        void update_edge_double_property(const string& t, const string& p, vector[double]& values) nogil except +translate_native_exception
        void update_edge_bool_property(const string& t, const string& p, vector[cbool]& values) nogil except +translate_native_exception
        void add_node_property(const string& t, const string& p, int32_t prop_type, int32_t cache_level,
                               const string& default_value) except +translate_native_exception
        void remove_node_property(const string& t, const string& p) except +translate_native_exception
        void add_edge_property(const string& t, const string& p, int32_t prop_type, int32_t cache_level,
                               const string& default_value) nogil except +translate_native_exception
        void remove_edge_property(const string& t, const string& p) except +translate_native_exception

        void sampling_no_weight(vector[uint32_t]& seeds_out, vector[uint32_t]& neighbours_out,
                                const string& node_type, const vector[uint32_t]& seeds, uint32_t fanout,
                                cbool replacement, float p) nogil except +translate_native_exception
        void sampling_no_weight_nodes_edges(vector[uint32_t]& seeds_out, vector[uint32_t]& neighbours_out,
                                            vector[uint32_t]& edge_indexes, const string& node_type,
                                            const vector[uint32_t]& seeds, uint32_t fanout, cbool replacement,
                                            float p) nogil except +translate_native_exception
        void sampling_no_weight_on_gpu(vector[uint32_t]& seeds_out, vector[uint32_t]& neighbours_out,
                                       const string& node_type, const vector[uint32_t]& seeds, uint32_t fanout,
                                       cbool replacement, float p, int32_t device) nogil except +translate_native_exception
        void sampling_no_weight_once_on_gpu(vector[uint32_t]& seeds_out, vector[uint32_t]& neighbours_out,
                                            vector[uint32_t]& out, const string& node_type,
                                            const vector[uint32_t]& seeds, const vector[uint32_t]& fanouts,
                                            cbool replacement, float p) nogil except +translate_native_exception
        void sampling_Node2vec(vector[uint32_t]& walks, const vector[uint32_t]& seeds,
                               const vector[float]& prob_list, double p, double q,
                               int32_t walk_length) nogil except +translate_native_exception

        void split_graph_by_node(int32_t parts, int32_t method, const string& graph_name,
                                 vector[uint32_t]& node_parts, vector[uint32_t]& edge_parts) nogil except +translate_native_exception
        void get_subgraph(const vector[uint32_t]& node_parts, int32_t part, int32_t hops,
                          DglSubGraph& out) nogil except +translate_native_exception
        void create_subgraph_with_node_neighbour(const vector[uint32_t]& seed_ids, int32_t direction,
                                                 int32_t hops, const string& new_graph_name) nogil except +translate_native_exception

        void pagerank(vector[float]& scores, float damping_factor, uint32_t epoch_limit,
                      float max_convergence_error, float vertex_init_value, cbool bidirection,
                      const string& edge_type, const string& weight_property) nogil except +translate_native_exception
        void wcc(vector[uint32_t]& components, int& count) nogil except +translate_native_exception
        void scc(vector[uint32_t]& components, int& count) nogil except +translate_native_exception
        void louvain(vector[uint32_t]& communities, int& count, const string& edge_type,
                     const string& weight_property, uint32_t max_iter, uint32_t max_levels,
                     uint32_t thread_num) nogil except +translate_native_exception
        void lpa(vector[uint32_t]& labels, uint32_t max_iter) nogil except +translate_native_exception
        void k_core(vector[uint32_t]& core_ids, uint32_t k) nogil except +translate_native_exception
