# graph_handler: one data handler of libweave seen from Python. Every native failure of a handler
# call becomes a Python exception (translate_native_exception); the interpreter lock stays held
# through every native call, which is what serialises the process-wide catalogue.
import time
import numpy as np
from libc.string cimport memcpy

INVALID_INT = -2147483648


cdef inline string _text(obj) except *:
    """A text argument as native bytes: its encode("utf-8") (so None or bytes raise AttributeError)."""
    cdef string s = obj.encode("utf-8")
    return s


cdef vector[uint32_t] _id_vector(obj) except *:
    """A list of ids (node ids, edge indexes, id values) as native uint32 values.

    A 1-D numpy array of integers is read through its buffer in one native pass (checked and
    copied); anything else goes through the element conversion of an iterable (floats truncated
    toward zero). Either way a negative or too large id raises OverflowError before any call.
    """
    cdef vector[uint32_t] out
    cdef const int64_t[::1] i64
    cdef const uint64_t[::1] u64
    cdef const uint32_t[::1] u32
    cdef const int64_t* sp
    cdef const uint64_t* up
    cdef uint32_t* dst
    cdef Py_ssize_t i, n
    cdef uint64_t y
    cdef bint bad = False
    if not (isinstance(obj, np.ndarray) and obj.ndim == 1 and obj.dtype.kind in "iu"):
        out = obj
        return out
    n = obj.shape[0]
    if n == 0:
        return out
    out.resize(n)
    dst = out.data()
    if obj.dtype.kind == "u" and obj.dtype.itemsize <= 4:
        u32 = np.ascontiguousarray(obj, dtype=np.uint32)
        memcpy(dst, &u32[0], n * sizeof(uint32_t))
        return out
    if obj.dtype.kind == "u":
        u64 = np.ascontiguousarray(obj, dtype=np.uint64)
        up = &u64[0]
        with nogil:
            for i in range(n):
                y = up[i]
                bad = bad | (y > 0xFFFFFFFFU)
                dst[i] = <uint32_t>y
    else:
        i64 = np.ascontiguousarray(obj, dtype=np.int64)
        sp = &i64[0]
        with nogil:
            for i in range(n):
                y = <uint64_t>sp[i]
                bad = bad | (y > 0xFFFFFFFFU)
                dst[i] = <uint32_t>y
    if bad:
        if obj.dtype.kind == "i" and np.min(obj) < 0:
            raise OverflowError("can't convert negative value to uint32_t")
        raise OverflowError("value too large to convert to uint32_t")
    return out


cdef object _rows_to_str_array(vector[vector[string]]& rows):
    """Text rows as a numpy array of str, one row per entry; rows of different lengths raise ValueError."""
    cdef size_t n = rows.size()
    cdef size_t i, j, width
    if n == 0:
        return np.asarray([])
    width = rows[0].size()
    for i in range(1, n):
        if rows[i].size() != width:
            raise ValueError("text rows differ in length: row %d holds %d values, row 0 holds %d"
                             % (i, rows[i].size(), width))
    result = []
    for i in range(n):
        result.append([rows[i][j].decode("utf-8") for j in range(width)])
    return np.asarray(result)


cdef class graph_handler:
    """One graph opened from Python: adjacency, features, samples, partitions and analytics as numpy arrays."""
    cdef db_handler* handler

    def __cinit__(self, p_db_name, p_config_file, p_restore_file, p_restore_url, p_schema_path, p_iconf_path,
                  p_gdi=0, cache_edge=True, cache_node=True, init_type=HandlerGenerateType.Load,
                  p_src_db=None, del_props=None, add_props=None):
        self.handler = new db_handler()
        if init_type == HandlerGenerateType.OnlyDBM:
            self.init_dbm(p_config_file)
        elif init_type == HandlerGenerateType.Projection:
            self.init_from_projection(p_config_file, p_db_name, p_src_db, p_restore_file, p_restore_url,
                                      p_schema_path, del_props, add_props, cache_edge, cache_node)
        else:
            self.init_from_loading(p_db_name, p_config_file, p_restore_file, p_restore_url, p_schema_path,
                                   p_iconf_path, p_gdi, cache_edge, cache_node)

    def __dealloc__(self):
        if self.handler != NULL:
            del self.handler
            self.handler = NULL

    cdef init_dbm(self, p_config_file):
        config = p_config_file.encode("utf-8")
        cdef const char* path = config
        self.handler.prepare_dbm(path)

    cdef init_from_projection(self, p_config_file, p_db_name, p_src_db, p_restore_file, p_restore_url,
                              p_schema_path, del_props, add_props, cache_edge, cache_node):
        cdef string name = _text(p_db_name)
        cdef string src = _text(p_src_db)
        config = p_config_file.encode("utf-8")
        cdef string restore_file = _text(p_restore_file)
        cdef string restore_url = _text(p_restore_url)
        cdef string schema = _text(p_schema_path)
        removals = {}
        for key in del_props:
            names = []
            removals[key.encode("utf-8")] = names
            for item in del_props[key]:
                names.append(item.encode("utf-8"))
        additions = {}
        for key in add_props:
            types = {}
            additions[key.encode("utf-8")] = types
            for prop_name, prop_type in add_props[key].items():
                types[prop_name.encode("utf-8")] = prop_type.value
        cdef map[string, vector[string]] removal_map = removals
        cdef map[string, map[string, int32_t]] addition_map = additions
        cdef cbool edges = cache_edge
        cdef cbool nodes = cache_node
        cdef const char* config_path = config
        self.handler.load_database_from_projection(config_path, name, src, restore_file, restore_url, schema,
                                                   removal_map, addition_map, edges, nodes)

    cpdef init_from_loading(self, p_db_name, p_config_file, p_restore_file, p_restore_url, p_schema_path,
                            p_iconf_path, p_gdi=0, cache_edge=True, cache_node=True):
        cdef string name = _text(p_db_name)
        config = p_config_file.encode("utf-8")
        restore_file = p_restore_file.encode("utf-8")
        restore_url = p_restore_url.encode("utf-8")
        schema = p_schema_path.encode("utf-8")
        iconf = p_iconf_path.encode("utf-8")
        cdef uint64_t gdi = p_gdi
        cdef cbool edges = cache_edge
        cdef cbool nodes = cache_node
        cdef const char* c_config = config
        cdef const char* c_restore_file = restore_file
        cdef const char* c_restore_url = restore_url
        cdef const char* c_schema = schema
        cdef const char* c_iconf = iconf
        self.handler.load_database(name, c_config, c_restore_file, c_restore_url, c_schema, c_iconf, gdi,
                                   edges, nodes)
        return None

    # ---- lifecycle, sizes, schema lookups ------------------------------------------------------------
    def close_graph(self):
        self.handler.close_database()

    def drop_database(self, p_db_name, p_is_force=True):
        cdef string name = _text(p_db_name)
        cdef cbool force = p_is_force
        self.handler.drop_database(name, force)

    def get_nodes_num(self, p_node_type):
        cdef string t = _text(p_node_type)
        return self.handler.get_node_size(t)

    def get_edges_num(self, p_edge_type):
        cdef string t = _text(p_edge_type)
        return self.handler.get_edge_size(t)

    def get_node_prop_num(self, p_node_type):
        cdef string t = _text(p_node_type)
        return self.handler.get_node_prop_num(t)

    def get_node_prop_index_from_name(self, p_entity_type, p_prop_name):
        cdef string t = _text(p_entity_type)
        cdef string p = _text(p_prop_name)
        return self.handler.get_node_prop_index_from_name(t, p)

    def get_node_prop_type_from_name(self, p_entity_type, p_prop_name):
        cdef string t = _text(p_entity_type)
        cdef string p = _text(p_prop_name)
        return self.handler.get_node_prop_type_from_name(t, p)

    def get_edge_prop_type_from_name(self, p_entity_type, p_prop_name):
        cdef string t = _text(p_entity_type)
        cdef string p = _text(p_prop_name)
        return self.handler.get_edge_prop_type_from_name(t, p)

    def get_node_id_batch(self, node_type, start_id, number):
        cdef string t = _text(node_type)
        cdef uint32_t start = start_id
        cdef uint32_t count = number
        cdef vector[uint32_t] ids
        self.handler.get_node_id_batch(t, start, count, ids)
        return generate_uint32_numpy_array(ids)

    def get_all_node_id(self, p_node_type):
        cdef string t = _text(p_node_type)
        cdef vector[uint32_t] ids
        self.handler.get_all_node_id(t, ids)
        return generate_uint32_numpy_array(ids)

    def get_adj_table(self, edge_type="", bidirection=False):
        cdef TwoDVLArray rows = TwoDVLArray()
        cdef vector[vector[uint32_t]]* matrix = new vector[vector[uint32_t]]()
        rows.set_v_uint32(matrix)  # the wrapper owns the matrix from here on
        cdef string t = _text(edge_type)
        cdef cbool both = bidirection
        self.handler.get_adj_table_with_etype(t, matrix, both)
        return rows.get_vlarray_uint32()

    def get_adjacencylist_from_etype(self, edge_type=""):
        cdef string t = _text(edge_type)
        cdef vector[uint32_t] src, dst, src_types, dst_types
        self.handler.get_adjacencylist_from_etype(t, src, dst, src_types, dst_types)
        return (generate_uint32_numpy_array(src), generate_uint32_numpy_array(dst),
                generate_uint32_numpy_array(src_types), generate_uint32_numpy_array(dst_types))

    def get_node_typeid_string_map(self):
        cdef map[uint8_t, string] names
        self.handler.get_node_typeid_string_map(names)
        raw = {}
        for entry in names:
            raw[entry.first] = entry.second
        return {k: v.decode("utf-8") for k, v in raw.items()}

    def get_edge_type_list(self):
        cdef vector[string] names
        self.handler.get_edge_type_list(names)
        return [n.decode("utf-8") for n in names]

    def get_node_type_list(self):
        cdef vector[string] names
        self.handler.get_node_type_list(names)
        return [n.decode("utf-8") for n in names]

    def get_node_type_by_nodeid(self, node_id):
        cdef uint32_t nid = node_id
        cdef string name
        self.handler.get_node_type(nid, name)
        return name.decode("utf-8")

    # ---- property names and per-type features --------------------------------------------------------
    def get_all_node_prop_names_with_ntype(self):
        cdef map[string, vector[pair[int, string]]] props
        self.handler.get_all_node_type_and_props(props)
        result = {}
        for entry in props:
            result[entry.first.decode("utf-8")] = [{"type": p.first, "name": p.second.decode("utf-8")}
                                                   for p in entry.second]
        return result

    def get_node_props_by_type_with_name_filter(self, p_entity_type, p_prop_name_prefix=""):
        cdef string t = _text(p_entity_type)
        cdef string prefix = _text(p_prop_name_prefix)
        cdef vector[pair[int, string]] props
        self.handler.get_node_props_by_type_with_name_filter(t, prefix, props)
        return [{"type": p.first, "name": p.second.decode("utf-8")} for p in props]

    def get_node_all_props_with_type_diff(self, p_entity_type, p_exclude_list=[]):
        node_type = p_entity_type.encode("utf-8")
        excluded = [name.encode("utf-8") for name in p_exclude_list]
        cdef string t = node_type
        cdef vector[string] ex = excluded
        cdef vector[cbool] bools
        cdef vector[int] ints, others
        cdef vector[long long] longs
        cdef vector[float] floats, feats
        cdef vector[double] doubles
        self.handler.get_node_all_props_with_type_diff(t, bools, ints, longs, floats, feats, doubles, others, ex)
        groups = [bools, generate_array_int(ints), generate_array_ll(longs), generate_array_float(floats),
                  generate_array_float(feats), generate_array_double(doubles), generate_array_int(others)]
        return tuple(self.reshape_node_props_array(g, node_type, [], []) for g in groups)

    def get_edge_all_props_with_type_diff(self, p_entity_type, p_exclude_list=[]):
        edge_type = p_entity_type.encode("utf-8")
        excluded = [name.encode("utf-8") for name in p_exclude_list]
        cdef string t = edge_type
        cdef vector[string] ex = excluded
        cdef vector[cbool] bools
        cdef vector[int] ints, others
        cdef vector[long long] longs
        cdef vector[float] floats, feats
        cdef vector[double] doubles
        self.handler.get_edge_all_props_with_type_diff(t, bools, ints, longs, floats, feats, doubles, others, ex)
        groups = [bools, generate_array_int(ints), generate_array_ll(longs), generate_array_float(floats),
                  generate_array_float(feats), generate_array_double(doubles), generate_array_int(others)]
        return tuple(self.reshape_edge_props_array(g, edge_type, []) for g in groups)

    def get_all_edge_prop_names_with_etype(self):
        cdef map[string, vector[pair[int, string]]] props
        self.handler.get_all_edge_type_and_props(props)
        result = {}
        for entry in props:
            result[entry.first.decode("utf-8")] = [{"type": p.first, "name": p.second.decode("utf-8")}
                                                   for p in entry.second]
        return result

    def get_props_2_map(self, prop_name_list, bool_type_props, int8_type_props, int16_type_props,
                        int32_type_props, int64_type_props, float32_type_props, float64_type_props,
                        str_type_props):
        result = {}

        def set_return_dict(entry, decode=False):
            name = entry[0]
            values = entry[1]
            if name is None:
                return
            key = name.decode("utf-8")
            if key == "":
                return
            result[key] = [v.decode("utf-8") for v in values] if decode else values

        n = min(len(bool_type_props), len(prop_name_list))
        for i in range(n):
            set_return_dict(bool_type_props[i])
            set_return_dict(int8_type_props[i])
            set_return_dict(int16_type_props[i])
            set_return_dict(int32_type_props[i])
            set_return_dict(int64_type_props[i])
            set_return_dict(float32_type_props[i])
            set_return_dict(float64_type_props[i])
            set_return_dict(str_type_props[i], True)
        return result

    def get_node_props(self, p_node_type, p_prop_name_list):
        cdef string t = _text(p_node_type)
        names = [name.encode("utf-8") for name in p_prop_name_list]
        cdef vector[string] c_names = names
        cdef vector[pair[string, vector[cbool]]] bools
        cdef vector[pair[string, vector[int8_t]]] int8s
        cdef vector[pair[string, vector[int16_t]]] int16s
        cdef vector[pair[string, vector[int32_t]]] int32s
        cdef vector[pair[string, vector[int64_t]]] int64s
        cdef vector[pair[string, vector[float]]] floats
        cdef vector[pair[string, vector[double]]] doubles
        cdef vector[pair[string, vector[string]]] strings
        self.handler.get_node_props_by_type_prop_names(t, c_names, bools, int8s, int16s, int32s, int64s, floats,
                                                       doubles, strings)
        return self.get_props_2_map(names, list(bools), list(int8s), list(int16s), list(int32s), list(int64s),
                                    list(floats), list(doubles), list(strings))

    def dbm_get_graph_list(self, is_activate=True):
        cdef cbool active = is_activate
        cdef vector[string] names
        self.handler.list_all_graph_names(names, active)
        return [n.decode("utf-8") for n in names]

    # ---- property columns -----------------------------------------------------------------------------
    def get_node_props2bool(self, p_node_type, node_id_list=[], p_prop_name_list=[]):
        node_type = p_node_type.encode("utf-8")
        names = [name.encode("utf-8") for name in p_prop_name_list]
        cdef string t = node_type
        cdef vector[uint32_t] ids = _id_vector(node_id_list)
        cdef vector[string] c_names = names
        cdef vector[cbool] out
        self.handler.get_node_list_props_as_bool_1darray(t, out, ids, c_names)
        return self.reshape_node_props_array(list(out), node_type, node_id_list, p_prop_name_list)

    def get_node_props2int(self, p_node_type, node_id_list=[], p_prop_name_list=[]):
        node_type = p_node_type.encode("utf-8")
        names = [name.encode("utf-8") for name in p_prop_name_list]
        cdef string t = node_type
        cdef vector[uint32_t] ids = _id_vector(node_id_list)
        cdef vector[string] c_names = names
        cdef vector[int] out
        self.handler.get_node_list_props_as_int_1darray(t, out, ids, c_names)
        return self.reshape_node_props_array(generate_array_int(out), node_type, node_id_list, p_prop_name_list)

    def get_node_props2long(self, p_node_type, node_id_list=[], p_prop_name_list=[]):
        node_type = p_node_type.encode("utf-8")
        names = [name.encode("utf-8") for name in p_prop_name_list]
        cdef string t = node_type
        cdef vector[uint32_t] ids = _id_vector(node_id_list)
        cdef vector[string] c_names = names
        cdef vector[long long] out
        self.handler.get_node_list_props_as_long_1darray(t, out, ids, c_names)
        return self.reshape_node_props_array(generate_array_ll(out), node_type, node_id_list, p_prop_name_list)

    def get_node_props2float(self, p_node_type, node_id_list=[], p_prop_name_list=[]):
        node_type = p_node_type.encode("utf-8")
        names = [name.encode("utf-8") for name in p_prop_name_list]
        cdef string t = node_type
        cdef vector[uint32_t] ids = _id_vector(node_id_list)
        cdef vector[string] c_names = names
        cdef vector[float] out
        self.handler.get_node_list_props_as_float_1darray(t, out, ids, c_names)
        return self.reshape_node_props_array(generate_array_float(out), node_type, node_id_list, p_prop_name_list)

    def get_node_props2double(self, p_node_type, node_id_list=[], p_prop_name_list=[]):
        node_type = p_node_type.encode("utf-8")
        names = [name.encode("utf-8") for name in p_prop_name_list]
        cdef string t = node_type
        cdef vector[uint32_t] ids = _id_vector(node_id_list)
        cdef vector[string] c_names = names
        cdef vector[double] out
        self.handler.get_node_list_props_as_double_1darray(t, out, ids, c_names)
        return self.reshape_node_props_array(generate_array_double(out), node_type, node_id_list, p_prop_name_list)

    def get_node_props2string(self, p_node_type, node_id_list=[], p_prop_name_list=[]):
        node_type = p_node_type.encode("utf-8")
        names = [name.encode("utf-8") for name in p_prop_name_list]
        cdef string t = node_type
        cdef vector[uint32_t] ids = _id_vector(node_id_list)
        cdef vector[string] c_names = names
        cdef vector[vector[string]] rows
        self.handler.get_node_list_props_as_string(t, rows, ids, c_names)
        return _rows_to_str_array(rows)

    def reshape_node_props_array(self, node_props, node_type, node_id_list=[], p_prop_name_list=[]):
        cdef string t
        no_ids = node_id_list is None or len(node_id_list) == 0
        no_names = p_prop_name_list is None or len(p_prop_name_list) == 0
        if no_ids and no_names:
            t = node_type
            rows, cols = self.handler.get_node_size(t), -1
        elif not no_ids:
            rows, cols = len(node_id_list), -1
        else:
            rows, cols = -1, len(p_prop_name_list)
        return np.asarray(node_props).reshape(rows, cols)

    def reshape_edge_props_array(self, edge_props, edge_type, p_prop_name_list=[]):
        cdef string t
        if p_prop_name_list:
            rows, cols = -1, len(p_prop_name_list)
        else:
            t = edge_type
            rows, cols = self.handler.get_edge_size(t), -1
        return np.asarray(edge_props).reshape(rows, cols)

    def get_edge_props2bool(self, p_edge_type, p_prop_name_list=None):
        edge_type = p_edge_type.encode("utf-8")
        names = [] if p_prop_name_list is None else [name.encode("utf-8") for name in p_prop_name_list]
        cdef string t = edge_type
        cdef vector[string] c_names = names
        cdef vector[cbool] out
        self.handler.get_edge_list_props_as_bool_1darray(t, out, c_names)
        return self.reshape_edge_props_array(list(out), edge_type, p_prop_name_list)

    def get_edge_props2int(self, p_edge_type, p_prop_name_list=None):
        edge_type = p_edge_type.encode("utf-8")
        names = [] if p_prop_name_list is None else [name.encode("utf-8") for name in p_prop_name_list]
        cdef string t = edge_type
        cdef vector[string] c_names = names
        cdef vector[int] out
        self.handler.get_edge_list_props_as_int_1darray(t, out, c_names)
        return self.reshape_edge_props_array(generate_array_int(out), edge_type, p_prop_name_list)

    def get_edge_props2long(self, p_edge_type, p_prop_name_list=None):
        edge_type = p_edge_type.encode("utf-8")
        names = [] if p_prop_name_list is None else [name.encode("utf-8") for name in p_prop_name_list]
        cdef string t = edge_type
        cdef vector[string] c_names = names
        cdef vector[long long] out
        self.handler.get_edge_list_props_as_long_1darray(t, out, c_names)
        return self.reshape_edge_props_array(generate_array_ll(out), edge_type, p_prop_name_list)

    def get_edge_props2float(self, p_edge_type, p_prop_name_list=None):
        edge_type = p_edge_type.encode("utf-8")
        names = [] if p_prop_name_list is None else [name.encode("utf-8") for name in p_prop_name_list]
        cdef string t = edge_type
        cdef vector[string] c_names = names
        cdef vector[float] out
        self.handler.get_edge_list_props_as_float_1darray(t, out, c_names)
        return self.reshape_edge_props_array(generate_array_float(out), edge_type, p_prop_name_list)

    def get_edge_props2double(self, p_edge_type, p_prop_name_list=None):
        edge_type = p_edge_type.encode("utf-8")
        names = [] if p_prop_name_list is None else [name.encode("utf-8") for name in p_prop_name_list]
        cdef string t = edge_type
        cdef vector[string] c_names = names
        cdef vector[double] out
        self.handler.get_edge_list_props_as_double_1darray(t, out, c_names)
        return self.reshape_edge_props_array(generate_array_double(out), edge_type, p_prop_name_list)

    def get_edge_props2string(self, p_edge_type, p_prop_name_list=None):
        edge_type = p_edge_type.encode("utf-8")
        names = [] if p_prop_name_list is None else [name.encode("utf-8") for name in p_prop_name_list]
        cdef string t = edge_type
        cdef vector[string] c_names = names
        cdef vector[vector[string]] rows
        self.handler.get_edge_list_props_as_string(t, rows, c_names)
        return _rows_to_str_array(rows)

    # ---- subgraphs, sampling, edges ------------------------------------------------------------------
    def create_subgraph_with_node_neighbour(self, ids, search_direction, k, p_new_db_name):
        new_name = p_new_db_name.encode("utf-8")
        cdef vector[uint32_t] seeds = _id_vector(ids)
        cdef int32_t direction = search_direction
        cdef uint32_t hops = k
        cdef string name = new_name
        self.handler.create_subgraph_with_node_neighbour(seeds, direction, <int32_t>hops, name)

    def split_graph_by_nodes(self, num_parts, splite_method, graph_name):
        cdef int32_t parts = num_parts
        cdef int32_t method = splite_method
        cdef string name = graph_name
        cdef vector[uint32_t] node_parts, edge_parts
        self.handler.split_graph_by_node(parts, method, name, node_parts, edge_parts)
        return generate_uint32_numpy_array(node_parts), generate_uint32_numpy_array(edge_parts)

    def get_subgraph(self, part_nodes, which_part, num_parts, num_halo):
        cdef int32_t part = which_part
        cdef int32_t parts = num_parts
        cdef DglSubGraph* sub = new DglSubGraph(part, parts)
        cdef vector[uint32_t] nodes
        cdef int32_t halo
        try:
            nodes = _id_vector(part_nodes)
            part = which_part
            halo = num_halo
            self.handler.get_subgraph(nodes, part, halo, sub[0])
            return (generate_uint32_numpy_array(sub.src), generate_uint32_numpy_array(sub.dst),
                    generate_uint32_numpy_array(sub.inner_node), generate_uint32_numpy_array(sub.node_ids),
                    generate_uint32_numpy_array(sub.reserved_b), generate_uint32_numpy_array(sub.edge_ids),
                    sub.num_inner_nodes, sub.num_edges)
        finally:
            del sub

    def sampling_no_weight(self, p_node_type, nodeids, number_walk, repeat, p, device):
        node_type = p_node_type.encode("utf-8")
        on_gpu = device >= 0
        cdef string t = node_type
        cdef vector[uint32_t] seeds = _id_vector(nodeids)
        cdef uint32_t fanout = number_walk
        cdef cbool replacement = repeat
        cdef float prob = p
        cdef int32_t dev
        cdef vector[uint32_t] seeds_out, neighbours_out
        if on_gpu:
            dev = device
            self.handler.sampling_no_weight_on_gpu(seeds_out, neighbours_out, t, seeds, fanout, replacement, prob,
                                                   dev)
        else:
            self.handler.sampling_no_weight(seeds_out, neighbours_out, t, seeds, fanout, replacement, prob)
        return generate_uint32_numpy_array(seeds_out), generate_uint32_numpy_array(neighbours_out)

    def sampling_no_weight_once(self, p_node_type, nodeids, rev_fan_outs, repeat, p):
        cdef string t = _text(p_node_type)
        cdef vector[uint32_t] seeds = _id_vector(nodeids)
        cdef vector[uint32_t] fanouts = rev_fan_outs
        cdef cbool replacement = repeat
        cdef float prob = p
        cdef vector[uint32_t] seeds_out, neighbours_out, out
        self.handler.sampling_no_weight_once_on_gpu(seeds_out, neighbours_out, out, t, seeds, fanouts, replacement,
                                                    prob)

    def sampling_no_weight_nodes_edges(self, p_node_type, nodeids, number_walk, repeat, p):
        cdef string t = _text(p_node_type)
        cdef vector[uint32_t] seeds = _id_vector(nodeids)
        cdef uint32_t fanout = number_walk
        cdef cbool replacement = repeat
        cdef float prob = p
        cdef vector[uint32_t] seeds_out, neighbours_out, edge_indexes
        self.handler.sampling_no_weight_nodes_edges(seeds_out, neighbours_out, edge_indexes, t, seeds, fanout,
                                                    replacement, prob)
        return (generate_uint32_numpy_array(seeds_out), generate_uint32_numpy_array(neighbours_out),
                [i for i in edge_indexes])

    def sampling_Node2vec(self, seeds, p, q, walk_length, prob_list=[]):
        cdef vector[uint32_t] starts = _id_vector(seeds)
        cdef vector[float] weights = prob_list
        cdef double c_p = p
        cdef double c_q = q
        cdef int32_t length = walk_length
        cdef vector[uint32_t] walks
        self.handler.sampling_Node2vec(walks, starts, weights, c_p, c_q, length)
        return generate_uint32_numpy_array(walks).reshape(len(seeds), walk_length + 1), None

    def get_label_num_and_max_feats(self, p_node_type, p_label_name, p_exclude_columns):
        cdef string t = _text(p_node_type)
        cdef string label = _text(p_label_name)
        excluded = [name.encode("utf-8") for name in p_exclude_columns]
        cdef vector[const char*] c_excluded
        for name in excluded:
            c_excluded.push_back(<const char*>name)
        cdef uint32_t label_num = 0
        cdef int32_t max_feat = 0
        self.handler.get_label_num_and_max_feats(label_num, max_feat, t, label, c_excluded)
        return label_num, max_feat

    def get_edge_prop(self, edges, p_prop_name):
        prop_name = p_prop_name.encode("utf-8")
        cdef vector[uint32_t] indexes = _id_vector(edges)
        cdef string name = prop_name
        cdef vector[int] out
        self.handler.get_edge_list_prop_as_int(out, indexes, name)
        return generate_array_int(out)

    def get_src_dst_by_edges(self, edges):
        cdef vector[uint32_t] indexes = _id_vector(edges)
        cdef vector[uint32_t] src, dst
        self.handler.get_srcdst_list_by_edges(src, dst, indexes)
        return generate_uint32_numpy_array(src), generate_uint32_numpy_array(dst)

    def query_simple_neighbour(self, node_id, k_min, k_max):
        cdef uint32_t nid = node_id
        cdef int lo = k_min
        cdef int hi = k_max
        cdef vector[uint32_t] out
        self.handler.query_simple_neighbour(nid, lo, hi, &out)
        return generate_uint32_numpy_array(out)

    # ---- property updates, degrees, index lookups ------------------------------------------------------
    def update_all_nodes_float_property(self, p_node_type, p_prop_name, prop_val_list):
        cdef string t = _text(p_node_type)
        cdef string name = _text(p_prop_name)
        cdef vector[uint32_t] ids
        self.handler.get_all_node_id(t, ids)
        cdef vector[float] values = prop_val_list
        self.handler.update_node_float_property(t, name, ids, values)

    def update_all_nodes_int_property(self, p_node_type, p_prop_name, prop_val_list):
        cdef string t = _text(p_node_type)
        cdef string name = _text(p_prop_name)
        cdef vector[uint32_t] ids
        self.handler.get_all_node_id(t, ids)
        cdef vector[int] values = prop_val_list
        self.handler.update_node_int_property(t, name, ids, values)

    def update_all_nodes_string_property(self, p_node_type, p_prop_name, prop_val_list):
        cdef string t = _text(p_node_type)
        cdef string name = _text(p_prop_name)
        cdef vector[uint32_t] ids
        self.handler.get_all_node_id(t, ids)
        cdef vector[string] values = prop_val_list
        self.handler.update_node_string_property(t, name, ids, values)

    def update_all_nodes_double_property(self, p_node_type, p_prop_name, prop_val_list):
        cdef string t = _text(p_node_type)
        cdef string name = _text(p_prop_name)
        cdef vector[uint32_t] ids
        self.handler.get_all_node_id(t, ids)
        cdef vector[double] values = prop_val_list
        self.handler.update_node_double_property(t, name, ids, values)

    def update_all_nodes_bool_property(self, p_node_type, p_prop_name, prop_val_list):
        cdef string t = _text(p_node_type)
        cdef string name = _text(p_prop_name)
        cdef vector[uint32_t] ids
        self.handler.get_all_node_id(t, ids)
        cdef vector[cbool] values = prop_val_list
        self.handler.update_node_bool_property(t, name, ids, values)

    def add_node_property(self, p_node_type, p_prop_name, prop_type, cache_level, p_default_val):
        cdef string t = _text(p_node_type)
        cdef string name = _text(p_prop_name)
        cdef string default_value = _text(p_default_val)
        cdef int32_t c_type = prop_type
        cdef int32_t level = cache_level
        self.handler.add_node_property(t, name, c_type, level, default_value)

    def remove_node_property(self, p_node_type, p_prop_name):
        cdef string t = _text(p_node_type)
        cdef string name = _text(p_prop_name)
        self.handler.remove_node_property(t, name)

    def update_all_edges_float_property(self, p_edge_type, p_prop_name, prop_val_list):
        cdef string t = _text(p_edge_type)
        cdef string name = _text(p_prop_name)
        cdef vector[float] values = prop_val_list
        self.handler.update_edge_float_property(t, name, values)

    def update_all_edges_int_property(self, p_edge_type, p_prop_name, prop_val_list):
        cdef string t = _text(p_edge_type)
        cdef string name = _text(p_prop_name)
        cdef vector[int] values = prop_val_list
        self.handler.update_edge_int_property(t, name, values)

    def update_all_edges_string_property(self, p_edge_type, p_prop_name, prop_val_list):
        cdef string t = _text(p_edge_type)
        cdef string name = _text(p_prop_name)
        cdef vector[string] values = prop_val_list
        self.handler.update_edge_string_property(t, name, values)

    def update_all_edges_double_property(self, p_edge_type, p_prop_name, prop_val_list):
        cdef string t = _text(p_edge_type)
        cdef string name = _text(p_prop_name)
        cdef vector[double] values = prop_val_list
        self.handler.update_edge_double_property(t, name, values)

    def update_all_edges_bool_property(self, p_edge_type, p_prop_name, prop_val_list):
        cdef string t = _text(p_edge_type)
        cdef string name = _text(p_prop_name)
        cdef vector[cbool] values = prop_val_list
        self.handler.update_edge_bool_property(t, name, values)

    def add_edge_property(self, p_edge_type, p_prop_name, prop_type, cache_level, p_default_val):
        cdef string t = _text(p_edge_type)
        cdef string name = _text(p_prop_name)
        cdef string default_value = _text(p_default_val)
        cdef int32_t c_type = prop_type
        cdef int32_t level = cache_level
        self.handler.add_edge_property(t, name, c_type, level, default_value)

    def remove_edge_property(self, p_edge_type, p_prop_name):
        cdef string t = _text(p_edge_type)
        cdef string name = _text(p_prop_name)
        self.handler.remove_edge_property(t, name)

    def get_inout_degree(self, dir, top_k):
        cdef int32_t c_dir = dir
        cdef size_t k = top_k
        cdef vector[uint64_t] degrees
        self.handler.get_inout_degree(c_dir, k, degrees)
        return [d for d in degrees]

    def get_node_id_by_outter_index(self, p_node_type, p_prop_name, prop_value):
        cdef string t = _text(p_node_type)
        cdef string name = _text(p_prop_name)
        cdef vector[uint32_t] values = _id_vector(prop_value)
        cdef vector[uint32_t] ids
        self.handler.get_node_id_by_outter_index(t, name, values, ids)
        return generate_uint32_numpy_array(ids)

    # ---- analytics -------------------------------------------------------------------------------------
    def pagerank(self, damping_factor, epoch_limit, max_convergence_error, vertex_init_value, bidirection,
                 p_edge_type, p_weight_pro_name):
        """PageRank score of every node id.

        Parameters
        ----------
        damping_factor : float
            The damping factor d of x <- (1 - d) + d * (sum of received shares), in [0, 1].
        epoch_limit : int
            The largest number of updates.
        max_convergence_error : float
            The run stops once the summed change of the scores in an epoch falls below it.
        vertex_init_value : float
            Every node's starting score.
        bidirection : bool
            Scores flow along edges in both directions (unweighted runs only).
        p_edge_type : str
            With `p_weight_pro_name`, the edge type whose weights split a node's score; empty for
            an unweighted run, and then `p_weight_pro_name` is ignored.
        p_weight_pro_name : str
            The numeric weight property of `p_edge_type`.

        Returns
        -------
        numpy.ndarray
            float32 scores indexed by node id (deleted ids included).

        Raises
        ------
        RuntimeError
            "Damping factor should be a number in [0, 1]! (status 7: Invalid parameter.)" for a
            damping factor outside [0, 1] or NaN; status 7 too for an unknown edge type, a weight
            property it lacks or a negative weight; "Database not loaded." without a graph.
        """
        edge_type = p_edge_type.encode("utf-8")
        weight = p_weight_pro_name.encode("utf-8")
        cdef float damping = damping_factor
        cdef uint32_t epochs = epoch_limit
        cdef float max_error = max_convergence_error
        cdef float init_value = vertex_init_value
        cdef cbool both = bidirection
        cdef string c_edge_type = edge_type
        cdef string c_weight = weight
        cdef vector[float] scores
        self.handler.pagerank(scores, damping, epochs, max_error, init_value, both, c_edge_type, c_weight)
        return np.asarray(generate_array_float(scores))

    def wcc(self):
        cdef vector[uint32_t] components
        cdef int count = 0
        self.handler.wcc(components, count)
        return generate_uint32_numpy_array(components), count

    def scc(self):
        cdef vector[uint32_t] components
        cdef int count = 0
        self.handler.scc(components, count)
        return generate_uint32_numpy_array(components), count

    def louvain(self, p_edge_type, p_prop_name, max_iter, max_levels, thread_num):
        edge_type = p_edge_type.encode("utf-8")
        prop_name = p_prop_name.encode("utf-8")
        cdef uint32_t iters = max_iter
        cdef uint32_t levels = max_levels
        cdef uint32_t chunks = thread_num
        cdef string c_edge_type = edge_type
        cdef string c_prop = prop_name
        cdef vector[uint32_t] communities
        cdef int count = 0
        self.handler.louvain(communities, count, c_edge_type, c_prop, iters, levels, chunks)
        return generate_uint32_numpy_array(communities), count

    def lpa(self, max_iter):
        cdef uint32_t iters = max_iter
        cdef vector[uint32_t] labels
        self.handler.lpa(labels, iters)
        return generate_uint32_numpy_array(labels)

    def k_core(self, k):
        cdef uint32_t c_k = k
        cdef vector[uint32_t] core
        self.handler.k_core(core, c_k)
        return generate_uint32_numpy_array(core)
