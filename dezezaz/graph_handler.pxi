# graph_handler: one data handler of libweave seen from Python. Every native failure of a handler
# call becomes a Python exception (translate_native_exception). The long calls (analytics, walks,
# sampling, partitions, subgraphs, loads, column writes, the edge property addition) run without the
# interpreter lock, under the handler's guard and, where they touch the process-wide catalogue, under
# catalogue_lock.
import reprlib
import time
import numpy as np
from cpython.bool cimport PyBool_Check
from cpython.number cimport PyNumber_Index
from cpython.sequence cimport PySequence_Fast_GET_SIZE, PySequence_Fast_ITEMS
from libc.string cimport memcpy

INVALID_INT = -2147483648


cdef inline string _text(obj) except *:
    """A text argument as native bytes: its encode("utf-8") (so None or bytes raise AttributeError)."""
    cdef string s = obj.encode("utf-8")
    return s


cdef str _shown(obj):
    """A short text of a value for a message (long lists and huge integers abbreviated)."""
    try:
        return reprlib.repr(obj)
    except ValueError:  # an integer too long for its decimal text
        return "<an integer of %d bits>" % obj.bit_length()


cdef object _numpy_bool = np.bool_


cdef object _integer(obj, name, Py_ssize_t at=-1):
    """An integer argument (or element `at` of the list argument `name`) as a Python int, taken as
    operator.index takes it: a bool, a float, a str or anything else that is no integer raises
    TypeError naming the argument. A bool is refused although it is an int: True given as an id or a
    count is a mask or a flag passed by mistake, and would read as 1."""
    if type(obj) is int:
        return obj
    if not PyBool_Check(obj) and type(obj) is not _numpy_bool:
        try:
            return PyNumber_Index(obj)
        except TypeError:
            pass
    where = name if at < 0 else "%s[%d]" % (name, at)
    raise TypeError("%s = %s: an integer is required, not %s" % (where, _shown(obj), type(obj).__name__))


ctypedef fused _native_int:
    uint32_t
    int32_t
    size_t
    uint64_t


cdef int _convert(obj, name, _native_int* out) except -1:
    """Writes the integer argument `name` to out: taken as _integer takes it, then range-checked for
    the native type, whose OverflowError ("can't convert negative value to uint32_t", "value too large
    to convert to int32_t", ...) is given the argument's name and value."""
    value = _integer(obj, name)
    try:
        out[0] = value
    except OverflowError as e:
        raise OverflowError("%s = %s: %s" % (name, _shown(value), e)) from None
    return 0


cdef vector[uint32_t] _id_vector(obj, name) except *:
    """A list of ids (node ids, edge indexes, id values, counts) as native uint32 values; `name` is
    the argument's, for the messages. Every form takes the same ids and refuses the same things.

    A numpy array must have an integer dtype and one dimension: a boolean mask, an array of floats or
    a 2-D array raises TypeError (a mask read as ids would give ids 0 and 1). A 1-D integer array is
    read through its buffer in one native pass (checked and copied). Anything else must be an
    iterable (None raises TypeError), read element by element as _integer takes an integer: a bool,
    a float or a str element raises TypeError naming its position. A negative or too large id raises
    OverflowError naming the argument, before any call.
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
    cdef PyObject** items
    if isinstance(obj, np.ndarray):
        if obj.dtype.kind not in "iu":
            hint = " (a boolean mask? pass np.flatnonzero(mask))" if obj.dtype.kind == "b" else ""
            raise TypeError("%s: a numpy array of dtype %s is not a list of ids: ids need an integer dtype%s"
                            % (name, obj.dtype, hint))
        if obj.ndim != 1:
            raise TypeError("%s: a numpy array of shape %s is not a list of ids: ids need one dimension"
                            % (name, obj.shape))
    else:
        if not isinstance(obj, (list, tuple)):
            try:
                it = iter(obj)
            except TypeError:
                raise TypeError("%s = %s: a list of ids is required (an iterable of integers or a 1-D integer "
                                "array), not %s" % (name, _shown(obj), type(obj).__name__)) from None
            obj = list(it)
        n = PySequence_Fast_GET_SIZE(obj)
        items = PySequence_Fast_ITEMS(obj)
        out.resize(n)
        dst = out.data()
        i = 0
        try:
            for i in range(n):
                x = <object>items[i]
                if type(x) is not int:
                    # Python code may run here (an __index__), and may change the list under us.
                    x = _integer(x, name, i)
                    if PySequence_Fast_GET_SIZE(obj) != n:
                        raise RuntimeError("%s changed size while its ids were read" % name)
                    items = PySequence_Fast_ITEMS(obj)
                dst[i] = x
        except OverflowError as e:
            raise OverflowError("%s[%d] = %s: %s" % (name, i, _shown(<object>items[i]), e)) from None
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
        # the first id out of range, named as a list's would be
        i = int(np.flatnonzero((obj < 0) | (obj > 0xFFFFFFFF))[0])
        text = "can't convert negative value to uint32_t" if obj[i] < 0 else "value too large to convert to uint32_t"
        raise OverflowError("%s[%d] = %s: %s" % (name, i, obj[i], text))
    return out


cdef int _float_values(obj, vector[float]& out) except -1:
    """The values of a float32 column write into out: a 1-D float32 numpy array is copied at once,
    anything else converted value by value. (Filled in place: a vector returned by value is copied
    again on assignment, a pass over fresh memory for every write.)"""
    cdef const float[::1] view
    if isinstance(obj, np.ndarray) and obj.ndim == 1 and obj.dtype == np.float32:
        view = np.ascontiguousarray(obj)
        out.clear()
        if view.shape[0] > 0:
            out.assign(&view[0], &view[0] + view.shape[0])
        return 0
    cdef vector[float] converted = obj
    out.swap(converted)
    return 0


cdef int _double_values(obj, vector[double]& out) except -1:
    """The values of a float64 column write into out, as _float_values."""
    cdef const double[::1] view
    if isinstance(obj, np.ndarray) and obj.ndim == 1 and obj.dtype == np.float64:
        view = np.ascontiguousarray(obj)
        out.clear()
        if view.shape[0] > 0:
            out.assign(&view[0], &view[0] + view.shape[0])
        return 0
    cdef vector[double] converted = obj
    out.swap(converted)
    return 0


cdef int _int_values(obj, vector[int]& out) except -1:
    """The values of an int32 column write into out, as _float_values."""
    cdef const int32_t[::1] view
    if isinstance(obj, np.ndarray) and obj.ndim == 1 and obj.dtype == np.int32:
        view = np.ascontiguousarray(obj)
        out.clear()
        if view.shape[0] > 0:
            out.assign(&view[0], &view[0] + view.shape[0])
        return 0
    cdef vector[int] converted = obj
    out.swap(converted)
    return 0


# Fewer ids than this go the checked way at once: their copy costs less than a declined attempt
# (on a graph too small to keep columns, say).
DEF _INTO_MIN_IDS = 2048


cdef object _kept_columns_into(db_handler* h, const string& t, obj, names, dtype):
    """The cells of a few named columns for listed ids, read straight into a new array of `dtype`
    (int32, int64, float32 or float64), shape (ids, names); None when the graph's kept columns do not
    serve the read.

    Served: at least _INTO_MIN_IDS ids as a 1-D numpy array of int64 or uint32 (read in place when
    contiguous), one to four names, every id a node of the named type (or a removed one), the
    columns kept. Everything else, a refusal of any kind included, gives None and the caller reads
    the checked way, which raises that read's errors; the array written here is then dropped, so
    nothing half-filled is returned.
    """
    cdef const int64_t[::1] i64
    cdef const uint32_t[::1] u32
    cdef vector[string] c_names
    cdef Py_ssize_t n
    cdef void* cells
    cdef bint ok
    if not (isinstance(obj, np.ndarray) and obj.ndim == 1) or not 1 <= len(names) <= 4:
        return None
    n = obj.shape[0]
    kind = obj.dtype.kind
    size = obj.dtype.itemsize
    if n < _INTO_MIN_IDS or not ((kind == "i" and size == 8) or (kind == "u" and size == 4)):
        return None
    c_names = names
    out = np.empty((n, len(names)), dtype=dtype)
    cells = cnp.PyArray_DATA(out)
    code = out.dtype.char
    if kind == "i":
        i64 = np.ascontiguousarray(obj, dtype=np.int64)
        if code == "f":
            ok = h.node_columns_into(t, &i64[0], n, c_names, <float*>cells)
        elif code == "d":
            ok = h.node_columns_into(t, &i64[0], n, c_names, <double*>cells)
        elif out.dtype.itemsize == 4:
            ok = h.node_columns_into(t, &i64[0], n, c_names, <int*>cells)
        else:
            ok = h.node_columns_into(t, &i64[0], n, c_names, <long long*>cells)
    else:
        u32 = np.ascontiguousarray(obj, dtype=np.uint32)
        if code == "f":
            ok = h.node_columns_into(t, &u32[0], n, c_names, <float*>cells)
        elif code == "d":
            ok = h.node_columns_into(t, &u32[0], n, c_names, <double*>cells)
        elif out.dtype.itemsize == 4:
            ok = h.node_columns_into(t, &u32[0], n, c_names, <int*>cells)
        else:
            ok = h.node_columns_into(t, &u32[0], n, c_names, <long long*>cells)
    return out if ok else None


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


# Signatures for inspect.signature and help(), rebuilt from each method's def line, the line its
# docstring starts with. Cython 0.29 keeps a method's defaults in its compiled call only, marks no
# parameter positional-only and shows no constructor parameters for a cdef class, so the def line is
# the one record of a signature: embedsignature writes it for most methods; a method that takes its
# one argument by position only (a one-argument def, which Cython compiles to refuse keywords) turns
# embedsignature off and writes the line itself, with "/". The constructor's line is the list below
# (kept equal to __cinit__'s by the stub test).
def _signature_from_text(params, namespace):
    """An inspect.Signature of a def line's parameter list; defaults are literals or dotted names."""
    import ast
    import inspect

    def value(node):
        if isinstance(node, ast.Attribute):
            return getattr(value(node.value), node.attr)
        if isinstance(node, ast.Name) and node.id in namespace:
            return namespace[node.id]
        return ast.literal_eval(node)

    args = ast.parse("def f(%s): pass" % params).body[0].args
    ordered = ([(a, inspect.Parameter.POSITIONAL_ONLY) for a in args.posonlyargs] +
               [(a, inspect.Parameter.POSITIONAL_OR_KEYWORD) for a in args.args])
    defaults = [value(d) for d in args.defaults]
    first = len(ordered) - len(defaults)
    return inspect.Signature([inspect.Parameter(a.arg, kind, default=defaults[i - first] if i >= first
                                                else inspect.Parameter.empty)
                              for i, (a, kind) in enumerate(ordered)])


def _publish_signatures(cls, namespace):
    """Give each method of cls the __signature__ and __defaults__ of its def line."""
    for name, method in vars(cls).items():
        doc = getattr(method, "__doc__", None)
        head = cls.__name__ + "." + name + "("
        if not hasattr(method, "__code__") or not doc or not doc.startswith(head):
            continue
        sig = _signature_from_text(doc[len(head):doc.index("\n") if "\n" in doc else len(doc)].rstrip()[:-1],
                                   namespace)
        method.__signature__ = sig
        defaults = tuple(p.default for p in sig.parameters.values() if p.default is not p.empty)
        if defaults:
            method.__defaults__ = defaults


cdef class graph_handler:
    """One graph opened from Python: adjacency, features, samples, partitions and analytics as numpy arrays.

    The mode is chosen by `init_type`:

    - ``HandlerGenerateType.Load`` (default): with `p_schema_path` and `p_iconf_path`, import a new
      graph from the files (a stored graph of the schema's ``db_name`` is replaced once the whole
      import has succeeded, and a refused import leaves it as it was; the schema's name is used, not
      `p_db_name`); with `p_restore_file` or `p_restore_url`, restore a copy; with all four
      empty, load the stored graph `p_db_name`. `p_gdi` adopts a graph handed in by a host process.
    - ``HandlerGenerateType.Projection``: derive `p_db_name` from the graph `p_src_db`, removing the
      properties of `del_props` ({node type: [names]}) and adding those of `add_props`
      ({node type: {name: VornEntityPropertyType}}); both must be mappings (empty ones for none).
    - ``HandlerGenerateType.OnlyDBM``: read the configuration and hold only the catalogue (for
      `dbm_get_graph_list` and `drop_database`); every other argument may be None.

    Parameters
    ----------
    p_db_name : str
        Name of the graph to open (Load, Projection).
    p_config_file : str
        The configuration file. The catalogue keeps the first configuration of the process.
    p_restore_file, p_restore_url : str
        A restore address (``file://<dir>`` or ``devivu://user:pass@ip:rpcport:socketport/graph``),
        tried in this order; ``""`` for none.
    p_schema_path, p_iconf_path : str
        The graph schema and the import configuration (JSON); ``""`` for none.
    p_gdi : int, default 0
        Address of a graph supplied by the embedding process; 0 for none.
    cache_edge, cache_node : bool, default True
        Build the edge-index cache (global edge indexes, needed by the edge samplers and
        `get_src_dst_by_edges`) and the node cache (node ids mapped to rows of their type's id list in
        `get_adjacencylist_from_etype` and `get_node_id_by_outter_index`).
    init_type : HandlerGenerateType, default HandlerGenerateType.Load
        The mode; compared with the members, so a plain integer selects Load.
    p_src_db : str, optional
        Projection: the source graph.
    del_props, add_props : dict, default None
        Projection: properties to remove and to add, by node type name. The Projection mode needs
        both as mappings, empty ones for nothing to remove or add: the default None raises
        TypeError there. The other modes do not read them. A property that an index covers is not
        removed (status 14, as `remove_node_property`); an added property needs a name without NUL
        or control characters and a value type that names a property type (status 7).

    Raises
    ------
    TypeError
        Fewer than six or more than thirteen arguments, an unknown or repeated keyword; in the
        Projection mode a `del_props` or `add_props` that is not a mapping (None included).
    AttributeError
        A text argument without ``encode`` (``None`` and ``bytes`` included) in a mode that reads it.
    OverflowError
        A negative `p_gdi`.
    RuntimeError
        The load, import or restore failed; no object is returned. The message names the graph (and
        the restore address, credentials masked) or the file and key refused, says why when that is
        known (no graph of that name is stored; another process holds the graph, since a graph is
        opened by one process at a time; the stored graph is damaged, with the store's own reason;
        the restore directory is not there; the server could not be reached; a schema file given
        without an import configuration; a schema and an import configuration naming different
        graphs) and ends with the status, e.g. "(status 2: Database does not exist.)". An import, a
        Projection or a restore that would replace a graph another handler of this process holds
        is refused with "In use." (67); one that another process holds, with status 9 naming it.

    Notes
    -----
    Numbering. Node ids count from 0 over the graph's one node table, all node types together
    (`get_all_node_id` lists a type's ids, ascending). An import numbers the nodes type by type, the
    types in byte order of their names (not schema, type-id or file order), each type's files in the
    import configuration's order, each file line by line. Row i of a type's id list is the type's i-th
    node id; with the node cache, `get_adjacencylist_from_etype` and `get_node_id_by_outter_index`
    answer such rows instead of node ids, each with its node type, since a row names a node only
    within its type. A global edge index numbers every edge: the edges of each edge type in the
    store's order, types in ascending type id. The `edge_ids` of `get_subgraph` and the edge parts
    of `split_graph_by_nodes` are numbered otherwise (adjacency positions, see there).

    Argument conversions, the same in every method: a text argument is taken by calling its
    ``encode("utf-8")``, so ``bytes`` and ``None`` raise AttributeError. An integer argument (an id,
    a count, a number of parts or hops, a type number) and every element of a list of ids take
    integers only, as ``operator.index`` does: a Python or numpy integer is taken, while a bool, a
    float (2.9 or 2.0), a str or None raises TypeError naming the argument and, in a list, the
    position ('nodeids[1] = 2.5: an integer is required, not float'); a negative value for an
    unsigned id or count, or one past the native type, raises OverflowError naming the argument
    ("number_walk = -1: can't convert negative value to uint32_t"). A list of ids may be a list, a
    tuple, any other iterable or a numpy array, and each form takes the same ids and refuses the same
    things: an array must have an integer dtype and one dimension (a boolean mask, an array of
    floats or a 2-D array raises TypeError naming the argument). Other list arguments may be any
    iterable and are read element by element, so a ``str`` given where a list of names is expected is
    read letter by letter; the values of a column write are numbers converted to the column's type.

    Worker processes. A handler cannot be pickled (TypeError): it holds a graph of its process, and a
    graph is opened by one process at a time. A forked child (``os.fork``, a ``multiprocessing``
    worker of the 'fork' start method) reads and samples the graphs it inherited; a write, a drop or
    the opening of a graph its parent had not loaded raises RuntimeError naming the parent (status
    9), and `close_graph`, the handler's destruction and the child's exit leave the parent's graph as
    it is. A spawned worker opens a graph of its own (a copy or a projection under another name).

    A native failure arrives as a Python exception: RuntimeError whose message says what was refused
    (the type, property, id, path or value) and ends with the status, e.g. 'the graph has no node
    type "x" (status 7: Invalid parameter.)', or is the status message alone ("Database not
    loaded." once the graph was closed); IndexError for an id past the node table, ValueError for
    an argument out of its range, MemoryError when an allocation fails. The long calls release the
    interpreter lock while the library works, so other Python threads run meanwhile: the loads (the
    constructor, `init_from_loading`), the analytics (`pagerank`, `wcc`, `scc`, `louvain`, `lpa`,
    `k_core`), the samplers and walks, `split_graph_by_nodes`, `get_subgraph`,
    `create_subgraph_with_node_neighbour`, the column writes (`update_all_nodes_*_property`,
    `update_all_edges_*_property`) and `add_edge_property`. Every other call holds the lock for its
    whole duration. Either way the parallel work inside a call runs on the library's workers.
    """
    cdef db_handler* handler
    # The calls that run without the interpreter lock (analytics, walks, sampling, partitions,
    # subgraphs, column writes and the edge property addition) use the handler's graph and caches
    # while other threads run Python, possibly calls of this handler: they hold the guard shared, and
    # the calls that replace the handler's graph or caches (a reload, close, drop) hold it
    # exclusively. The graph's own guard keeps its readers and writers apart.
    cdef handler_guard* guard
    cdef bint unshared  # while the constructor runs
    __signature__ = _signature_from_text(
        "p_db_name, p_config_file, p_restore_file, p_restore_url, p_schema_path, p_iconf_path, p_gdi=0, "
        "cache_edge=True, cache_node=True, init_type=HandlerGenerateType.Load, p_src_db=None, del_props=None, "
        "add_props=None", globals())

    def __cinit__(self, p_db_name, p_config_file, p_restore_file, p_restore_url, p_schema_path, p_iconf_path,
                  p_gdi=0, cache_edge=True, cache_node=True, init_type=HandlerGenerateType.Load,
                  p_src_db=None, del_props=None, add_props=None):
        self.guard = new handler_guard()
        self.handler = new db_handler()
        self.unshared = True
        if init_type == HandlerGenerateType.OnlyDBM:
            self.init_dbm(p_config_file)
        elif init_type == HandlerGenerateType.Projection:
            self.init_from_projection(p_config_file, p_db_name, p_src_db, p_restore_file, p_restore_url,
                                      p_schema_path, del_props, add_props, cache_edge, cache_node)
        else:
            self.init_from_loading(p_db_name, p_config_file, p_restore_file, p_restore_url, p_schema_path,
                                   p_iconf_path, p_gdi, cache_edge, cache_node)
        self.unshared = False

    def __dealloc__(self):
        if self.handler != NULL:
            del self.handler
            self.handler = NULL
        if self.guard != NULL:
            del self.guard
            self.guard = NULL

    cdef init_dbm(self, p_config_file):
        config = p_config_file.encode("utf-8")
        cdef const char* path = config
        with nogil:
            catalogue_lock.lock()
        try:
            self.handler.prepare_dbm(path)
        finally:
            catalogue_lock.unlock()

    cdef init_from_projection(self, p_config_file, p_db_name, p_src_db, p_restore_file, p_restore_url,
                              p_schema_path, del_props, add_props, cache_edge, cache_node):
        cdef string name = _text(p_db_name)
        cdef string src = _text(p_src_db)
        config = p_config_file.encode("utf-8")
        cdef string restore_file = _text(p_restore_file)
        cdef string restore_url = _text(p_restore_url)
        cdef string schema = _text(p_schema_path)
        cdef int32_t value_type
        for arg, value, shape in (("del_props", del_props, "{node type: [property names]}"),
                                  ("add_props", add_props, "{node type: {property name: VornEntityPropertyType}}")):
            if not hasattr(value, "keys"):
                raise TypeError("%s = %s: the Projection mode needs a mapping %s, an empty one for none"
                                % (arg, _shown(value), shape))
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
                where = "add_props[%r][%r]" % (key, prop_name)
                if not hasattr(prop_type, "value"):
                    raise TypeError("%s = %s: a VornEntityPropertyType member is required (e.g. "
                                    "VornEntityPropertyType.Float32), not %s" % (where, _shown(prop_type),
                                                                                  type(prop_type).__name__))
                _convert(prop_type.value, where + ".value", &value_type)
                types[prop_name.encode("utf-8")] = value_type
        cdef map[string, vector[string]] removal_map = removals
        cdef map[string, map[string, int32_t]] addition_map = additions
        cdef cbool edges = cache_edge
        cdef cbool nodes = cache_node
        cdef const char* config_path = config
        # Only the constructor loads this way: no other thread holds the handler yet.
        with nogil:
            catalogue_lock.lock()
            try:
                self.handler.load_database_from_projection(config_path, name, src, restore_file, restore_url, schema,
                                                           removal_map, addition_map, edges, nodes)
            finally:
                catalogue_lock.unlock()

    cpdef init_from_loading(self, p_db_name, p_config_file, p_restore_file, p_restore_url, p_schema_path,
                            p_iconf_path, p_gdi=0, cache_edge=True, cache_node=True):
        """
        Open or import a graph into this handler (the Load mode of the constructor).

        Parameters
        ----------
        p_db_name, p_config_file, p_restore_file, p_restore_url, p_schema_path, p_iconf_path : str
            As in the constructor; ``""`` for an item not given.
        p_gdi : int, default 0
            Address of a graph supplied by the embedding process; 0 for none.
        cache_edge, cache_node : bool, default True
            Build the edge-index and node caches.

        Returns
        -------
        None
            The handler now refers to the newly opened graph; its previous graph stays in the catalogue.

        Raises
        ------
        AttributeError
            A text argument without ``encode`` (``None``, ``bytes``).
        OverflowError
            A negative `p_gdi`.
        RuntimeError
            The load, import or restore failed (the message as for the constructor).
        """
        cdef string name = _text(p_db_name)
        config = p_config_file.encode("utf-8")
        restore_file = p_restore_file.encode("utf-8")
        restore_url = p_restore_url.encode("utf-8")
        schema = p_schema_path.encode("utf-8")
        iconf = p_iconf_path.encode("utf-8")
        cdef uint64_t gdi
        _convert(p_gdi, "p_gdi", &gdi)
        cdef cbool edges = cache_edge
        cdef cbool nodes = cache_node
        cdef const char* c_config = config
        cdef const char* c_restore_file = restore_file
        cdef const char* c_restore_url = restore_url
        cdef const char* c_schema = schema
        cdef const char* c_iconf = iconf
        if self.unshared:
            # The constructor's load: no other thread holds the handler yet.
            with nogil:
                catalogue_lock.lock()
                try:
                    self.handler.load_database(name, c_config, c_restore_file, c_restore_url, c_schema, c_iconf,
                                               gdi, edges, nodes)
                finally:
                    catalogue_lock.unlock()
            return None
        # A reload changes what the handler's other calls read: it waits for the calls that run without
        # the interpreter lock and keeps the lock itself, so no call of another thread sees it halfway.
        with nogil:
            self.guard.lock()
            catalogue_lock.lock()
        try:
            self.handler.load_database(name, c_config, c_restore_file, c_restore_url, c_schema, c_iconf, gdi,
                                       edges, nodes)
        finally:
            catalogue_lock.unlock()
            self.guard.unlock()
        return None

    # ---- lifecycle, sizes, schema lookups ------------------------------------------------------------
    def close_graph(self):
        """
        Close this handler's graph in the catalogue (forced) and forget it.

        Returns
        -------
        None
            Also when there is nothing to close; afterwards data calls raise RuntimeError
            "Database not loaded." until `init_from_loading` opens a graph again. Whatever the
            handler opened only for a call of its own (the source of a Projection) is closed already,
            so after this the process holds no graph through this handler: another process may open
            it. In a forked child the handler only lets go of its references: the graph stays as the
            parent has it.

        Raises
        ------
        Nothing
            A handler without a graph (closed, dropped, or holding only the catalogue) closes nothing.
        """
        with nogil:
            self.guard.lock()
            catalogue_lock.lock()
        try:
            self.handler.close_database()
        finally:
            catalogue_lock.unlock()
            self.guard.unlock()

    def drop_database(self, p_db_name, p_is_force=True):
        """
        Close and delete the named graph and its storage.

        Any handler with the catalogue drops by name: one holding another graph, one made in the
        OnlyDBM mode, one whose own graph is gone. Dropping this handler's own graph lets go of it
        first (data calls then raise "Database not loaded.").

        Parameters
        ----------
        p_db_name : str
            The graph to delete (it need not be this handler's own).
        p_is_force : bool, default True
            Kept for the callers that pass it: a graph that another handler of this process holds is
            never dropped from under it, forced or not.

        Returns
        -------
        None
            The graph is no longer stored.

        Raises
        ------
        AttributeError
            `p_db_name` without ``encode``.
        RuntimeError
            Nothing was dropped, and the message says why, ending with the status: no graph of that
            name is stored ("Database does not exist."); another handler of this process holds it
            ("In use."); another process holds it ('drop of graph "x": another process (pid N) holds
            the graph ...', status 9); the handler has no catalogue (closed, or given a graph by the
            host: status 71); or this process is a forked child, which reads its parent's graphs and
            changes none (status 9).
        """
        cdef string name = _text(p_db_name)
        cdef cbool force = p_is_force
        with nogil:
            self.guard.lock()
            catalogue_lock.lock()
        try:
            self.handler.drop_database(name, force)
        finally:
            catalogue_lock.unlock()
            self.guard.unlock()

    @cython.embedsignature(False)
    def get_nodes_num(self, p_node_type):
        """graph_handler.get_nodes_num(self, p_node_type, /)

        The number of nodes of a node type.

        Parameters
        ----------
        p_node_type : str
            The type name (positional only).

        Returns
        -------
        int
            0 for a type the graph does not have.

        Raises
        ------
        AttributeError
            A type name without ``encode``.
        RuntimeError
            "Database not loaded." without a graph.
        """
        cdef string t = _text(p_node_type)
        return self.handler.get_node_size(t)

    @cython.embedsignature(False)
    def get_edges_num(self, p_edge_type):
        """graph_handler.get_edges_num(self, p_edge_type, /)

        The number of edges of an edge type.

        Parameters
        ----------
        p_edge_type : str
            The type name (positional only).

        Returns
        -------
        int
            0 for a type the graph does not have.

        Raises
        ------
        AttributeError
            A type name without ``encode``.
        RuntimeError
            "Database not loaded." without a graph.
        """
        cdef string t = _text(p_edge_type)
        return self.handler.get_edge_size(t)

    @cython.embedsignature(False)
    def get_node_prop_num(self, p_node_type):
        """graph_handler.get_node_prop_num(self, p_node_type, /)

        The number of property entries in a node type's schema.

        Parameters
        ----------
        p_node_type : str
            The node type name (positional only).

        Returns
        -------
        int
            Entries marked invalid included; 0 for an unknown type.

        Raises
        ------
        AttributeError
            A type name without ``encode``.
        RuntimeError
            "Database not loaded." without a graph.
        """
        cdef string t = _text(p_node_type)
        return self.handler.get_node_prop_num(t)

    def get_node_prop_index_from_name(self, p_entity_type, p_prop_name):
        """
        The index of a node property in its type's schema.

        Parameters
        ----------
        p_entity_type : str
            The node type name.
        p_prop_name : str
            The property name.

        Returns
        -------
        int
            The property's index; -1 for an unknown type or property.

        Raises
        ------
        AttributeError
            A name without ``encode``.
        RuntimeError
            "Database not loaded." without a graph.
        """
        cdef string t = _text(p_entity_type)
        cdef string p = _text(p_prop_name)
        return self.handler.get_node_prop_index_from_name(t, p)

    def get_node_prop_type_from_name(self, p_entity_type, p_prop_name):
        """
        The value type of a node property.

        Parameters
        ----------
        p_entity_type : str
            The node type name.
        p_prop_name : str
            The property name.

        Returns
        -------
        int
            The type number (the values of VornEntityPropertyType: 2 string, 3 text, 11 bool,
            12 int8, 13 int16, 14 int32, 15 int64, 16 timestamp, 17 float32, 18 float64); -1 for an
            unknown type or property.

        Raises
        ------
        AttributeError
            A name without ``encode``.
        RuntimeError
            "Database not loaded." without a graph.
        """
        cdef string t = _text(p_entity_type)
        cdef string p = _text(p_prop_name)
        return self.handler.get_node_prop_type_from_name(t, p)

    def get_edge_prop_type_from_name(self, p_entity_type, p_prop_name):
        """
        The value type of an edge property.

        Parameters
        ----------
        p_entity_type : str
            The edge type name.
        p_prop_name : str
            The property name.

        Returns
        -------
        int
            The type number (the values of VornEntityPropertyType: 2 string, 3 text, 11 bool,
            12 int8, 13 int16, 14 int32, 15 int64, 16 timestamp, 17 float32, 18 float64); -1 for an
            unknown type or property.

        Raises
        ------
        AttributeError
            A name without ``encode``.
        RuntimeError
            "Database not loaded." without a graph.
        """
        cdef string t = _text(p_entity_type)
        cdef string p = _text(p_prop_name)
        return self.handler.get_edge_prop_type_from_name(t, p)

    def get_node_id_batch(self, node_type, start_id, number):
        """
        The node ids of a type within a window of ids.

        Parameters
        ----------
        node_type : str
            The node type name.
        start_id : int
            The first node id of the window.
        number : int
            The width of the window: ids ``start_id`` up to ``start_id + number`` (excluded).

        Returns
        -------
        numpy.ndarray
            uint32, shape (k,): the node ids of the type in the window, ascending; empty past the
            node table.

        Raises
        ------
        OverflowError
            A negative `start_id` or `number`.
        """
        cdef string t = _text(node_type)
        cdef uint32_t start
        _convert(start_id, "start_id", &start)
        cdef uint32_t count
        _convert(number, "number", &count)
        cdef vector[uint32_t] ids
        self.handler.get_node_id_batch(t, start, count, ids)
        return generate_uint32_numpy_array(ids)

    @cython.embedsignature(False)
    def get_all_node_id(self, p_node_type):
        """graph_handler.get_all_node_id(self, p_node_type, /)

        The node ids of every node of a type.

        Parameters
        ----------
        p_node_type : str
            The node type name (positional only).

        Returns
        -------
        numpy.ndarray
            uint32, shape (n,): node ids in ascending order. Row i of the type's id list is node
            ``ids[i]``; the node cache and the node updates use this order.

        Raises
        ------
        RuntimeError
            A type the graph lacks ('the graph has no node type "x"'), or no graph.
        """
        cdef string t = _text(p_node_type)
        cdef vector[uint32_t] ids
        self.handler.get_all_node_id(t, ids)
        return generate_uint32_numpy_array(ids)

    def get_adj_table(self, edge_type="", bidirection=False):
        """
        The adjacency table: one row per node id.

        Parameters
        ----------
        edge_type : str, default ""
            ``""``: the rows over every edge type. An edge type name: the rows over the edges of that
            type alone (a node without such edges gets ``[0]``); a name the graph lacks raises.
        bidirection : bool, default False
            False: row i is ``[k, u1, ..., uk]``, the count k and the in-neighbours of node i, each
            neighbour once however many edges join the two, ascending.
            True: row i is the count followed by every entry of node i, in-neighbours as they are and
            out-neighbours with bit 31 set (``v | 0x80000000``).

        Returns
        -------
        numpy.ndarray
            object array, shape (node ids,), of uint32 arrays that view the rows in place (a row
            without entries is an empty float64 array).

        Raises
        ------
        RuntimeError
            An edge type the graph lacks ('the graph has no edge type "x"', status 7), or "Database
            not loaded." without a graph.
        AttributeError
            `edge_type` without ``encode``.
        MemoryError
            The table cannot be allocated.
        """
        cdef TwoDVLArray rows = TwoDVLArray()
        cdef vector[vector[uint32_t]]* matrix = new vector[vector[uint32_t]]()
        rows.set_v_uint32(matrix)  # the wrapper owns the matrix from here on
        cdef string t = _text(edge_type)
        cdef cbool both = bidirection
        self.handler.get_adj_table_with_etype(t, matrix, both)
        return rows.get_vlarray_uint32()

    def get_adjacencylist_from_etype(self, edge_type=""):
        """
        The edge list of one edge type, or of the whole graph.

        Parameters
        ----------
        edge_type : str, default ""
            An edge type name; ``""`` for every edge.

        Returns
        -------
        tuple of 4 numpy.ndarray
            uint32 (src, dst, src_type, dst_type), each of shape (edges,): edge i is the i-th edge
            of the type (for ``""``, the edge of global index i), src_type and dst_type the node
            type ids of its two ends (names: `get_node_typeid_string_map`). With the node cache
            (the default) src and dst are not node ids but rows: each end's position in its own
            type's id list, so the number names a node only together with its type:
            ``node id = get_all_node_id(type name of src_type[i])[src[i]]``. Without the node cache
            (``cache_node=False``) src and dst are node ids.

        Raises
        ------
        RuntimeError
            An edge type the graph lacks ('the graph has no edge type "x"'), or no graph.
        """
        cdef string t = _text(edge_type)
        cdef vector[uint32_t] src, dst, src_types, dst_types
        self.handler.get_adjacencylist_from_etype(t, src, dst, src_types, dst_types)
        return (generate_uint32_numpy_array(src), generate_uint32_numpy_array(dst),
                generate_uint32_numpy_array(src_types), generate_uint32_numpy_array(dst_types))

    def get_node_typeid_string_map(self):
        """
        Node type ids and their names.

        Returns
        -------
        dict of int to str
            Type id to type name, ascending by id, as recorded when the handler loaded its graph;
            ``{}`` for a handler that never loaded one.

        Raises
        ------
        Nothing
            The map is the one recorded at load; it is not read from the graph.
        """
        cdef map[uint8_t, string] names
        self.handler.get_node_typeid_string_map(names)
        raw = {}
        for entry in names:
            raw[entry.first] = entry.second
        return {k: v.decode("utf-8") for k, v in raw.items()}

    def get_edge_type_list(self):
        """
        The edge type names of the graph's schema.

        Returns
        -------
        list of str
            In schema order.

        Raises
        ------
        RuntimeError
            "Database not loaded." without a graph.
        """
        cdef vector[string] names
        self.handler.get_edge_type_list(names)
        return [n.decode("utf-8") for n in names]

    def get_node_type_list(self):
        """
        The node type names of the graph's schema.

        Returns
        -------
        list of str
            In schema order.

        Raises
        ------
        RuntimeError
            "Database not loaded." without a graph.
        """
        cdef vector[string] names
        self.handler.get_node_type_list(names)
        return [n.decode("utf-8") for n in names]

    @cython.embedsignature(False)
    def get_node_type_by_nodeid(self, node_id):
        """graph_handler.get_node_type_by_nodeid(self, node_id, /)

        The node type name of one node.

        Parameters
        ----------
        node_id : int
            A node id (positional only).

        Returns
        -------
        str

        Raises
        ------
        IndexError
            An id past the node table.
        OverflowError
            A negative id.
        """
        cdef uint32_t nid
        _convert(node_id, "node_id", &nid)
        cdef string name
        self.handler.get_node_type(nid, name)
        return name.decode("utf-8")

    # ---- property names and per-type features --------------------------------------------------------
    def get_all_node_prop_names_with_ntype(self):
        """
        Every node type with its properties.

        Returns
        -------
        dict of str to list of dict
            Type name (ascending byte order) to its properties in schema order, each
            ``{"type": int, "name": str}`` (type numbers as in VornEntityPropertyType).

        Raises
        ------
        RuntimeError
            "Database not loaded." without a graph.
        """
        cdef map[string, vector[pair[int, string]]] props
        self.handler.get_all_node_type_and_props(props)
        result = {}
        for entry in props:
            result[entry.first.decode("utf-8")] = [{"type": p.first, "name": p.second.decode("utf-8")}
                                                   for p in entry.second]
        return result

    def get_node_props_by_type_with_name_filter(self, p_entity_type, p_prop_name_prefix=""):
        """
        The properties of a node type, leaving out names that begin with a prefix.

        Parameters
        ----------
        p_entity_type : str
            The node type name.
        p_prop_name_prefix : str, default ""
            Names beginning with it are left out (the prefix removes, it does not select).

        Returns
        -------
        list of dict
            ``{"type": int, "name": str}`` per property, in schema order.

        Raises
        ------
        RuntimeError
            A node type the graph lacks ('the graph has no node type "x"').
        """
        cdef string t = _text(p_entity_type)
        cdef string prefix = _text(p_prop_name_prefix)
        cdef vector[pair[int, string]] props
        self.handler.get_node_props_by_type_with_name_filter(t, prefix, props)
        return [{"type": p.first, "name": p.second.decode("utf-8")} for p in props]

    def get_node_all_props_with_type_diff(self, p_entity_type, p_exclude_list=[]):
        """
        Every property of one node type, as seven arrays by value group.

        Parameters
        ----------
        p_entity_type : str
            The node type name.
        p_exclude_list : iterable of str, default []
            Property names left out (whole names, case-sensitive). Any iterable is read element by
            element: a single ``str`` would be read letter by letter.

        Returns
        -------
        tuple of 7 numpy.ndarray
            Each of shape (rows, properties of the group), one row per node of the type, ascending
            node id, columns in schema order:
            0 bool, 1 int32 (Int32), 2 int64 (Int64), 3 float32 (Float32), 4 float32 features (every
            property whose name begins with "feat", whatever its type: numbers rounded to float32),
            5 float64 (Float64), 6 int32 (every other type: integers that fit 32 bits, the rest
            -2147483648). A missing value, and a text value in groups 4 and 6, reads -2147483648
            (``INVALID_INT``), False in the bool group.

        Raises
        ------
        RuntimeError
            An unknown node type, a node type without nodes, or no graph.
        """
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
        """
        Every property of one edge type, as seven arrays by value group.

        Parameters
        ----------
        p_entity_type : str
            The edge type name.
        p_exclude_list : iterable of str, default []
            Property names left out (whole names, case-sensitive). Any iterable is read element by
            element: a single ``str`` would be read letter by letter.

        Returns
        -------
        tuple of 7 numpy.ndarray
            Each of shape (rows, properties of the group), one row per edge of the type, in global
            edge index order, columns in schema order:
            0 bool, 1 int32 (Int32), 2 int64 (Int64), 3 float32 (Float32), 4 float32 features (every
            property whose name begins with "feat", whatever its type: numbers rounded to float32),
            5 float64 (Float64), 6 int32 (every other type: integers that fit 32 bits, the rest
            -2147483648). A missing value, and a text value in groups 4 and 6, reads -2147483648
            (``INVALID_INT``), True in the bool group.

        Raises
        ------
        RuntimeError
            An unknown edge type, or no graph.
        ValueError
            An edge type without edges (numpy's reshape).
        """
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
        """
        Every edge type with its properties.

        Returns
        -------
        dict of str to list of dict
            Type name (ascending byte order) to its properties in schema order, each
            ``{"type": int, "name": str}`` (type numbers as in VornEntityPropertyType).

        Raises
        ------
        RuntimeError
            "Database not loaded." without a graph.
        """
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
        """
        Merge the typed (name, values) lists of `get_node_props` into one dict.

        Parameters
        ----------
        prop_name_list : sequence
            The requested names; only its length is used.
        bool_type_props, int8_type_props, int16_type_props, int32_type_props, int64_type_props,
        float32_type_props, float64_type_props, str_type_props : list of (bytes, list)
            One (name, values) pair per requested name in each list; an empty name means the name
            belongs to another list.

        Returns
        -------
        dict of str to list
            Name to values; the values of `str_type_props` are decoded to str.

        Raises
        ------
        TypeError
            `prop_name_list` or `bool_type_props` without a length, or an entry that is no pair.
        AttributeError
            A name, or a value of `str_type_props`, that is not ``bytes`` (no ``decode``).
        IndexError
            A typed list shorter than both `prop_name_list` and `bool_type_props`.
        """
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
        """
        Named properties of every node of a type, as lists.

        Parameters
        ----------
        p_node_type : str
            The node type name.
        p_prop_name_list : iterable of str
            Property names. Any iterable is read element by element: ``"age"`` instead of
            ``["age"]`` asks for properties "a", "g" and "e".

        Returns
        -------
        dict of str to list
            Name (in the requested order) to one value per node in ascending node id order: bool,
            int, float, or str for every other type.

        Raises
        ------
        RuntimeError
            A name the type does not have ("invalid include_props: ..."), or no graph.
        """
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
        """
        The names of the graphs of the catalogue.

        Parameters
        ----------
        is_activate : bool, default True
            True: the graphs held in memory; False: every graph in storage.

        Returns
        -------
        list of str

        Raises
        ------
        RuntimeError
            "Uninitialized." for a handler whose graph was closed with `close_graph` (the handler
            no longer holds the catalogue; open a graph again, or use a handler of mode OnlyDBM).
        """
        cdef cbool active = is_activate
        cdef vector[string] names
        with nogil:
            catalogue_lock.lock()
        try:
            self.handler.list_all_graph_names(names, active)
        finally:
            catalogue_lock.unlock()
        return [n.decode("utf-8") for n in names]

    # ---- property columns -----------------------------------------------------------------------------
    def get_node_props2bool(self, p_node_type, node_id_list=[], p_prop_name_list=[]):
        """
        Node property columns as a 2-D bool array.

        Parameters
        ----------
        p_node_type : str
            The node type name.
        node_id_list : iterable of int, default []
            Node ids (not rows), in the order wanted; empty for every node of the type in ascending
            id order. A bool or float id raises TypeError, a negative id OverflowError; a numpy
            array needs an integer dtype (a boolean mask raises TypeError).
        p_prop_name_list : iterable of str, default []
            Property names, each column in this order; empty for every property in schema order,
            which needs every property of the type readable at this width (otherwise RuntimeError
            names those that are not). A ``str`` here would be read letter by letter.

        Returns
        -------
        numpy.ndarray
            bool, shape (len(node_id_list) or nodes of the type, properties). Every property read must
            store values of this width; a missing value reads True. Without values the array is
            float64 (numpy's type of an empty list).

        Raises
        ------
        RuntimeError
            A property of another width ("type size mismatch ...", status 96; without names, one
            message naming every property the read cannot take), a string or text property (its
            values are text, status 13: read it with `get_node_props2string`), an unknown property
            or node type, a node of another type (the id named), or no graph.
        IndexError
            A node id past the node table (the id named).
        OverflowError
            A negative or too large id.
        TypeError
            A numpy array of ids whose dtype is not an integer (a boolean mask).
        ValueError
            With no ids and no names, a type without nodes (numpy cannot infer the columns).
        """
        node_type = p_node_type.encode("utf-8")
        names = [name.encode("utf-8") for name in p_prop_name_list]
        cdef string t = node_type
        cdef vector[uint32_t] ids = _id_vector(node_id_list, "node_id_list")
        cdef vector[string] c_names = names
        cdef vector[cbool] out
        self.handler.get_node_list_props_as_bool_1darray(t, out, ids, c_names)
        return self.reshape_node_props_array(list(out), node_type, range(ids.size()), names)

    def get_node_props2int(self, p_node_type, node_id_list=[], p_prop_name_list=[]):
        """
        Node property columns as a 2-D int32 array.

        Parameters
        ----------
        p_node_type : str
            The node type name.
        node_id_list : iterable of int, default []
            Node ids (not rows), in the order wanted; empty for every node of the type in ascending
            id order. A bool or float id raises TypeError, a negative id OverflowError; a numpy
            array needs an integer dtype (a boolean mask raises TypeError).
        p_prop_name_list : iterable of str, default []
            Property names, each column in this order; empty for every property in schema order,
            which needs every property of the type readable at this width (otherwise RuntimeError
            names those that are not). A ``str`` here would be read letter by letter.

        Returns
        -------
        numpy.ndarray
            int32, shape (len(node_id_list) or nodes of the type, properties). Every property read must
            store values of this width; a missing value reads -2147483648.

        Raises
        ------
        RuntimeError
            A property of another width ("type size mismatch ...", status 96; without names, one
            message naming every property the read cannot take), a string or text property (its
            values are text, status 13: read it with `get_node_props2string`), an unknown property
            or node type, a node of another type (the id named), or no graph.
        IndexError
            A node id past the node table (the id named).
        OverflowError
            A negative or too large id.
        TypeError
            A numpy array of ids whose dtype is not an integer (a boolean mask).
        ValueError
            With no ids and no names, a type without nodes (numpy cannot infer the columns).
        """
        node_type = p_node_type.encode("utf-8")
        names = [name.encode("utf-8") for name in p_prop_name_list]
        fast = _kept_columns_into(self.handler, node_type, node_id_list, names, np.int32)
        if fast is not None:
            return fast
        cdef string t = node_type
        cdef vector[uint32_t] ids = _id_vector(node_id_list, "node_id_list")
        cdef vector[string] c_names = names
        cdef vector[int] out
        self.handler.get_node_list_props_as_int_1darray(t, out, ids, c_names)
        return self.reshape_node_props_array(generate_array_int(out), node_type, range(ids.size()), names)

    def get_node_props2long(self, p_node_type, node_id_list=[], p_prop_name_list=[]):
        """
        Node property columns as a 2-D int64 array.

        Parameters
        ----------
        p_node_type : str
            The node type name.
        node_id_list : iterable of int, default []
            Node ids (not rows), in the order wanted; empty for every node of the type in ascending
            id order. A bool or float id raises TypeError, a negative id OverflowError; a numpy
            array needs an integer dtype (a boolean mask raises TypeError).
        p_prop_name_list : iterable of str, default []
            Property names, each column in this order; empty for every property in schema order,
            which needs every property of the type readable at this width (otherwise RuntimeError
            names those that are not). A ``str`` here would be read letter by letter.

        Returns
        -------
        numpy.ndarray
            int64, shape (len(node_id_list) or nodes of the type, properties). Every property read must
            store values of this width; a missing value reads -2147483648.

        Raises
        ------
        RuntimeError
            A property of another width ("type size mismatch ...", status 96; without names, one
            message naming every property the read cannot take), a string or text property (its
            values are text, status 13: read it with `get_node_props2string`), an unknown property
            or node type, a node of another type (the id named), or no graph.
        IndexError
            A node id past the node table (the id named).
        OverflowError
            A negative or too large id.
        TypeError
            A numpy array of ids whose dtype is not an integer (a boolean mask).
        ValueError
            With no ids and no names, a type without nodes (numpy cannot infer the columns).
        """
        node_type = p_node_type.encode("utf-8")
        names = [name.encode("utf-8") for name in p_prop_name_list]
        fast = _kept_columns_into(self.handler, node_type, node_id_list, names, np.int64)
        if fast is not None:
            return fast
        cdef string t = node_type
        cdef vector[uint32_t] ids = _id_vector(node_id_list, "node_id_list")
        cdef vector[string] c_names = names
        cdef vector[long long] out
        self.handler.get_node_list_props_as_long_1darray(t, out, ids, c_names)
        return self.reshape_node_props_array(generate_array_ll(out), node_type, range(ids.size()), names)

    def get_node_props2float(self, p_node_type, node_id_list=[], p_prop_name_list=[]):
        """
        Node property columns as a 2-D float32 array.

        Parameters
        ----------
        p_node_type : str
            The node type name.
        node_id_list : iterable of int, default []
            Node ids (not rows), in the order wanted; empty for every node of the type in ascending
            id order. A bool or float id raises TypeError, a negative id OverflowError; a numpy
            array needs an integer dtype (a boolean mask raises TypeError).
        p_prop_name_list : iterable of str, default []
            Property names, each column in this order; empty for every property in schema order,
            which needs every property of the type readable at this width (otherwise RuntimeError
            names those that are not). A ``str`` here would be read letter by letter.

        Returns
        -------
        numpy.ndarray
            float32, shape (len(node_id_list) or nodes of the type, properties). Every property read must
            store values of this width; a missing value reads -2147483648.0.

        Raises
        ------
        RuntimeError
            A property of another width ("type size mismatch ...", status 96; without names, one
            message naming every property the read cannot take), a string or text property (its
            values are text, status 13: read it with `get_node_props2string`), an unknown property
            or node type, a node of another type (the id named), or no graph.
        IndexError
            A node id past the node table (the id named).
        OverflowError
            A negative or too large id.
        TypeError
            A numpy array of ids whose dtype is not an integer (a boolean mask).
        ValueError
            With no ids and no names, a type without nodes (numpy cannot infer the columns).
        """
        node_type = p_node_type.encode("utf-8")
        names = [name.encode("utf-8") for name in p_prop_name_list]
        fast = _kept_columns_into(self.handler, node_type, node_id_list, names, np.float32)
        if fast is not None:
            return fast
        cdef string t = node_type
        cdef vector[uint32_t] ids = _id_vector(node_id_list, "node_id_list")
        cdef vector[string] c_names = names
        cdef vector[float] out
        self.handler.get_node_list_props_as_float_1darray(t, out, ids, c_names)
        return self.reshape_node_props_array(generate_array_float(out), node_type, range(ids.size()), names)

    def get_node_props2double(self, p_node_type, node_id_list=[], p_prop_name_list=[]):
        """
        Node property columns as a 2-D float64 array.

        Parameters
        ----------
        p_node_type : str
            The node type name.
        node_id_list : iterable of int, default []
            Node ids (not rows), in the order wanted; empty for every node of the type in ascending
            id order. A bool or float id raises TypeError, a negative id OverflowError; a numpy
            array needs an integer dtype (a boolean mask raises TypeError).
        p_prop_name_list : iterable of str, default []
            Property names, each column in this order; empty for every property in schema order,
            which needs every property of the type readable at this width (otherwise RuntimeError
            names those that are not). A ``str`` here would be read letter by letter.

        Returns
        -------
        numpy.ndarray
            float64, shape (len(node_id_list) or nodes of the type, properties). Every property read must
            store values of this width; a missing value reads -2147483648.0.

        Raises
        ------
        RuntimeError
            A property of another width ("type size mismatch ...", status 96; without names, one
            message naming every property the read cannot take), a string or text property (its
            values are text, status 13: read it with `get_node_props2string`), an unknown property
            or node type, a node of another type (the id named), or no graph.
        IndexError
            A node id past the node table (the id named).
        OverflowError
            A negative or too large id.
        TypeError
            A numpy array of ids whose dtype is not an integer (a boolean mask).
        ValueError
            With no ids and no names, a type without nodes (numpy cannot infer the columns).
        """
        node_type = p_node_type.encode("utf-8")
        names = [name.encode("utf-8") for name in p_prop_name_list]
        fast = _kept_columns_into(self.handler, node_type, node_id_list, names, np.float64)
        if fast is not None:
            return fast
        cdef string t = node_type
        cdef vector[uint32_t] ids = _id_vector(node_id_list, "node_id_list")
        cdef vector[string] c_names = names
        cdef vector[double] out
        self.handler.get_node_list_props_as_double_1darray(t, out, ids, c_names)
        return self.reshape_node_props_array(generate_array_double(out), node_type, range(ids.size()), names)

    def get_node_props2string(self, p_node_type, node_id_list=[], p_prop_name_list=[]):
        """
        Node properties as text, one row per node.

        Parameters
        ----------
        p_node_type : str
            The node type name.
        node_id_list : iterable of int, default []
            Node ids; empty for every node of the type in ascending id order. A numpy array needs an
            integer dtype.
        p_prop_name_list : iterable of str, default []
            Property names; empty for every property (each value as text).

        Returns
        -------
        numpy.ndarray
            str (unicode), shape (rows, properties); an empty float64 array of shape (0,) without rows.

        Raises
        ------
        RuntimeError
            An unknown property ('invalid include_props: property("x") is not defined on
            node("t")'), node type, or a listed node of another type (the id named), as the numeric
            getters raise them.
        IndexError
            A node id past the node table (the id named).
        TypeError
            A numpy array of ids whose dtype is not an integer (a boolean mask).
        ValueError
            Rows of different lengths (a removed node among the ids); the message names the row.
        """
        node_type = p_node_type.encode("utf-8")
        names = [name.encode("utf-8") for name in p_prop_name_list]
        cdef string t = node_type
        cdef vector[uint32_t] ids = _id_vector(node_id_list, "node_id_list")
        cdef vector[string] c_names = names
        cdef vector[vector[string]] rows
        self.handler.get_node_list_props_as_string(t, rows, ids, c_names)
        return _rows_to_str_array(rows)

    def reshape_node_props_array(self, node_props, node_type, node_id_list=[], p_prop_name_list=[]):
        """
        Give a flat column of node values its 2-D shape (used by the node getters).

        Parameters
        ----------
        node_props : array_like
            The values, row by row.
        node_type : bytes
            The node type name, UTF-8 bytes (read only when both lists are empty).
        node_id_list : sized, default []
            With ids: one row per id.
        p_prop_name_list : sized, default []
            Without ids but with names: one column per name.

        Returns
        -------
        numpy.ndarray
            Shape (ids, -1), (-1, names), or (nodes of the type, -1) when both lists are empty.

        Raises
        ------
        ValueError
            The values do not fit the shape.
        TypeError
            `node_type` is not bytes when the node count is needed.
        """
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
        """
        Give a flat column of edge values its 2-D shape (used by the edge getters).

        Parameters
        ----------
        edge_props : array_like
            The values, row by row.
        edge_type : bytes
            The edge type name, UTF-8 bytes (read only when no names are given).
        p_prop_name_list : sized, default []
            Names: one column per name; empty or None for (edges of the type, -1).

        Returns
        -------
        numpy.ndarray

        Raises
        ------
        ValueError
            The values do not fit the shape.
        """
        cdef string t
        if p_prop_name_list:
            rows, cols = -1, len(p_prop_name_list)
        else:
            t = edge_type
            rows, cols = self.handler.get_edge_size(t), -1
        return np.asarray(edge_props).reshape(rows, cols)

    def get_edge_props2bool(self, p_edge_type, p_prop_name_list=None):
        """
        Edge property columns as a 2-D bool array.

        Parameters
        ----------
        p_edge_type : str
            The edge type name.
        p_prop_name_list : iterable of str, optional
            Property names, each column in this order; None or empty for every property in schema
            order. A ``str`` here would be read letter by letter.

        Returns
        -------
        numpy.ndarray
            bool, shape (edges of the type, properties); row i is the type's i-th edge in global edge
            index order. A missing value reads True. Without values the array is float64 (numpy's
            type of an empty list).

        Raises
        ------
        RuntimeError
            A property of another width (status 96; without names, one message naming every
            property the read cannot take), a string or text property (status 13: read it with
            `get_edge_props2string`), an unknown property or edge type, or no graph.
        ValueError
            With no names, a type without edges.
        """
        edge_type = p_edge_type.encode("utf-8")
        names = [] if p_prop_name_list is None else [name.encode("utf-8") for name in p_prop_name_list]
        cdef string t = edge_type
        cdef vector[string] c_names = names
        cdef vector[cbool] out
        self.handler.get_edge_list_props_as_bool_1darray(t, out, c_names)
        return self.reshape_edge_props_array(list(out), edge_type, p_prop_name_list)

    def get_edge_props2int(self, p_edge_type, p_prop_name_list=None):
        """
        Edge property columns as a 2-D int32 array.

        Parameters
        ----------
        p_edge_type : str
            The edge type name.
        p_prop_name_list : iterable of str, optional
            Property names, each column in this order; None or empty for every property in schema
            order. A ``str`` here would be read letter by letter.

        Returns
        -------
        numpy.ndarray
            int32, shape (edges of the type, properties); row i is the type's i-th edge in global edge
            index order. A missing value reads -2147483648.

        Raises
        ------
        RuntimeError
            A property of another width (status 96; without names, one message naming every
            property the read cannot take), a string or text property (status 13: read it with
            `get_edge_props2string`), an unknown property or edge type, or no graph.
        ValueError
            With no names, a type without edges.
        """
        edge_type = p_edge_type.encode("utf-8")
        names = [] if p_prop_name_list is None else [name.encode("utf-8") for name in p_prop_name_list]
        cdef string t = edge_type
        cdef vector[string] c_names = names
        cdef vector[int] out
        self.handler.get_edge_list_props_as_int_1darray(t, out, c_names)
        return self.reshape_edge_props_array(generate_array_int(out), edge_type, p_prop_name_list)

    def get_edge_props2long(self, p_edge_type, p_prop_name_list=None):
        """
        Edge property columns as a 2-D int64 array.

        Parameters
        ----------
        p_edge_type : str
            The edge type name.
        p_prop_name_list : iterable of str, optional
            Property names, each column in this order; None or empty for every property in schema
            order. A ``str`` here would be read letter by letter.

        Returns
        -------
        numpy.ndarray
            int64, shape (edges of the type, properties); row i is the type's i-th edge in global edge
            index order. A missing value reads -2147483648.

        Raises
        ------
        RuntimeError
            A property of another width (status 96; without names, one message naming every
            property the read cannot take), a string or text property (status 13: read it with
            `get_edge_props2string`), an unknown property or edge type, or no graph.
        ValueError
            With no names, a type without edges.
        """
        edge_type = p_edge_type.encode("utf-8")
        names = [] if p_prop_name_list is None else [name.encode("utf-8") for name in p_prop_name_list]
        cdef string t = edge_type
        cdef vector[string] c_names = names
        cdef vector[long long] out
        self.handler.get_edge_list_props_as_long_1darray(t, out, c_names)
        return self.reshape_edge_props_array(generate_array_ll(out), edge_type, p_prop_name_list)

    def get_edge_props2float(self, p_edge_type, p_prop_name_list=None):
        """
        Edge property columns as a 2-D float32 array.

        Parameters
        ----------
        p_edge_type : str
            The edge type name.
        p_prop_name_list : iterable of str, optional
            Property names, each column in this order; None or empty for every property in schema
            order. A ``str`` here would be read letter by letter.

        Returns
        -------
        numpy.ndarray
            float32, shape (edges of the type, properties); row i is the type's i-th edge in global edge
            index order. A missing value reads -2147483648.0.

        Raises
        ------
        RuntimeError
            A property of another width (status 96; without names, one message naming every
            property the read cannot take), a string or text property (status 13: read it with
            `get_edge_props2string`), an unknown property or edge type, or no graph.
        ValueError
            With no names, a type without edges.
        """
        edge_type = p_edge_type.encode("utf-8")
        names = [] if p_prop_name_list is None else [name.encode("utf-8") for name in p_prop_name_list]
        cdef string t = edge_type
        cdef vector[string] c_names = names
        cdef vector[float] out
        self.handler.get_edge_list_props_as_float_1darray(t, out, c_names)
        return self.reshape_edge_props_array(generate_array_float(out), edge_type, p_prop_name_list)

    def get_edge_props2double(self, p_edge_type, p_prop_name_list=None):
        """
        Edge property columns as a 2-D float64 array.

        Parameters
        ----------
        p_edge_type : str
            The edge type name.
        p_prop_name_list : iterable of str, optional
            Property names, each column in this order; None or empty for every property in schema
            order. A ``str`` here would be read letter by letter.

        Returns
        -------
        numpy.ndarray
            float64, shape (edges of the type, properties); row i is the type's i-th edge in global edge
            index order. A missing value reads -2147483648.0.

        Raises
        ------
        RuntimeError
            A property of another width (status 96; without names, one message naming every
            property the read cannot take), a string or text property (status 13: read it with
            `get_edge_props2string`), an unknown property or edge type, or no graph.
        ValueError
            With no names, a type without edges.
        """
        edge_type = p_edge_type.encode("utf-8")
        names = [] if p_prop_name_list is None else [name.encode("utf-8") for name in p_prop_name_list]
        cdef string t = edge_type
        cdef vector[string] c_names = names
        cdef vector[double] out
        self.handler.get_edge_list_props_as_double_1darray(t, out, c_names)
        return self.reshape_edge_props_array(generate_array_double(out), edge_type, p_prop_name_list)

    def get_edge_props2string(self, p_edge_type, p_prop_name_list=None):
        """
        Edge properties as text, one row per edge in global edge index order.

        Parameters
        ----------
        p_edge_type : str
            The edge type name.
        p_prop_name_list : iterable of str, optional
            Property names; None or empty for every property.

        Returns
        -------
        numpy.ndarray
            str (unicode), shape (edges of the type, properties); an empty float64 array of shape (0,)
            without rows.

        Raises
        ------
        RuntimeError
            An unknown property ("invalid include_props: x") or edge type, or no graph.
        """
        edge_type = p_edge_type.encode("utf-8")
        names = [] if p_prop_name_list is None else [name.encode("utf-8") for name in p_prop_name_list]
        cdef string t = edge_type
        cdef vector[string] c_names = names
        cdef vector[vector[string]] rows
        self.handler.get_edge_list_props_as_string(t, rows, c_names)
        return _rows_to_str_array(rows)

    # ---- subgraphs, sampling, edges ------------------------------------------------------------------
    def create_subgraph_with_node_neighbour(self, ids, search_direction, k, p_new_db_name):
        """
        Create a new graph from the k-hop neighbourhood of seed nodes.

        Parameters
        ----------
        ids : iterable of int
            Seed node ids, each a node of the graph.
        search_direction : int
            0 incoming, 1 outgoing, 2 both (the values of SearchDirectionType).
        k : int
            The number of hops.
        p_new_db_name : str
            The graph to create; one of that name is replaced. This handler stays on its own graph.

        Returns
        -------
        None

        Raises
        ------
        AttributeError
            A name without ``encode`` (``bytes`` included).
        RuntimeError
            "Invalid parameter." when the new name is this handler's own graph; status 7 naming it
            for another direction ("direction 9: ...") or a seed that is no node of the graph
            ("seed node id 1000 is not a node of the graph"); or a failed creation. Nothing is
            created then.
        TypeError
            A numpy array of ids whose dtype is not an integer (a boolean mask).
        """
        new_name = p_new_db_name.encode("utf-8")
        cdef vector[uint32_t] seeds = _id_vector(ids, "ids")
        cdef int32_t direction
        _convert(search_direction, "search_direction", &direction)
        cdef uint32_t hops
        _convert(k, "k", &hops)
        cdef string name = new_name
        with nogil:
            self.guard.lock_shared()
            catalogue_lock.lock()
            try:
                self.handler.create_subgraph_with_node_neighbour(seeds, direction, <int32_t>hops, name)
            finally:
                catalogue_lock.unlock()
                self.guard.unlock_shared()

    def split_graph_by_nodes(self, num_parts, splite_method, graph_name):
        """
        Partition the graph with METIS.

        Parameters
        ----------
        num_parts : int
            The number of parts, at least 1 and at most the number of node ids.
        splite_method : int
            0 recursive bisection, 1 k-way.
        graph_name : bytes
            Not consulted; it must be bytes (a ``str`` raises TypeError).

        Returns
        -------
        tuple of 2 numpy.ndarray
            uint32: the part of each node id (shape (node ids,)), and the edge parts: the part of
            each edge's end node, indexed by adjacency position (as `edge_ids` of `get_subgraph`,
            not by global edge index), 0 at positions that number no edge.

        Raises
        ------
        RuntimeError
            More parts than node ids ("cannot split ... (status 7: Invalid parameter.)").
        ValueError
            `num_parts` below 1.
        """
        cdef int32_t parts
        _convert(num_parts, "num_parts", &parts)
        cdef int32_t method
        _convert(splite_method, "splite_method", &method)
        cdef string name = graph_name
        cdef vector[uint32_t] node_parts, edge_parts
        with nogil:
            self.guard.lock_shared()
            try:
                self.handler.split_graph_by_node(parts, method, name, node_parts, edge_parts)
            finally:
                self.guard.unlock_shared()
        return generate_uint32_numpy_array(node_parts), generate_uint32_numpy_array(edge_parts)

    def get_subgraph(self, part_nodes, which_part, num_parts, num_halo):
        """
        Cut one part out of a partition, with a halo of neighbours.

        Parameters
        ----------
        part_nodes : iterable of int
            The part of each node id (the first result of `split_graph_by_nodes`).
        which_part : int
            The part to cut out.
        num_parts : int
            The number of parts of the partition.
        num_halo : int
            The halo depth in hops.

        Returns
        -------
        tuple
            (src, dst, inner_node, node_ids, reserved, edge_ids, num_inner_nodes, num_edges): six
            uint32 arrays and two ints. src and dst are local ids, positions in node_ids (which holds
            the node ids); inner_node marks the partition's own nodes with 1; reserved is always
            empty. edge_ids are not global edge indexes: each is the edge's adjacency position in
            the partitioner's arrays, one number per ordered pair of nodes (edges of several types
            or rel ids between the same two nodes share it), counted over both directions of every
            node, so they run up to about twice the number of edges, with gaps. Use them to tell the
            subgraph's edges apart and to index the edge parts of `split_graph_by_nodes`, never with
            `get_src_dst_by_edges` or the edge columns; the edge of position k is
            ``(node_ids[src[k]], node_ids[dst[k]])``. The global edge indexes of the edges into a
            part (those its edge parts give it) are
            ``np.flatnonzero(part_nodes[get_src_dst_by_edges(np.arange(n_edges))[1]] == which_part)``
            with ``n_edges`` the sum of `get_edges_num` over `get_edge_type_list`.

        Raises
        ------
        RuntimeError
            `part_nodes` of another length than the node ids ("node_parts holds ..."), a
            `which_part` outside 0 to `num_parts` - 1 ("part 5 is not one of the 2 parts ..."), or
            an entry of `part_nodes` outside it (all status 7).
        TypeError
            A numpy array `part_nodes` whose dtype is not an integer.
        """
        cdef int32_t part
        _convert(which_part, "which_part", &part)
        cdef int32_t parts
        _convert(num_parts, "num_parts", &parts)
        cdef DglSubGraph* sub = new DglSubGraph(part, parts)
        cdef vector[uint32_t] nodes
        cdef int32_t halo
        try:
            nodes = _id_vector(part_nodes, "part_nodes")
            _convert(num_halo, "num_halo", &halo)
            with nogil:
                self.guard.lock_shared()
                try:
                    self.handler.get_subgraph(nodes, part, halo, sub[0])
                finally:
                    self.guard.unlock_shared()
            return (generate_uint32_numpy_array(sub.src), generate_uint32_numpy_array(sub.dst),
                    generate_uint32_numpy_array(sub.inner_node), generate_uint32_numpy_array(sub.node_ids),
                    generate_uint32_numpy_array(sub.reserved_b), generate_uint32_numpy_array(sub.edge_ids),
                    sub.num_inner_nodes, sub.num_edges)
        finally:
            del sub

    def sampling_no_weight(self, p_node_type, nodeids, number_walk, repeat, p, device):
        """
        Sample in-neighbours of seed nodes (one layer), uniformly.

        Parameters
        ----------
        p_node_type : str
            A node type name (it does not change the result).
        nodeids : iterable of int
            Seed node ids; a negative id raises OverflowError, a bool or float id TypeError, a
            numpy array needs an integer dtype (TypeError otherwise).
        number_walk : int
            The fan-out per seed.
        repeat : bool
            Sample with replacement.
        p : float
            Passed on; it does not change the result.
        device : int
            -1 (any negative value) for the CPU; 0 or more asks for a GPU, which this build has not.

        Returns
        -------
        tuple of 2 numpy.ndarray
            uint32 (seeds, neighbours) of equal length, one entry per sampled edge
            ``neighbours[i] -> seeds[i]``, both node ids. Each call draws a new sample. Without
            replacement a seed gets all of its in-edges up to the fan-out; with replacement exactly
            the fan-out, drawn with repeats (a seed without in-edges gets none). With replacement a
            fan-out of 2**31 or more returns no pairs.

        Raises
        ------
        RuntimeError
            "Unsupported." for a device of 0 or more; "Database not loaded." without a graph;
            "out of memory" when the largest output the fan-out allows does not fit the memory
            limit (or, without one, the memory the machine has left), checked before any is taken.
        TypeError
            A `device` that cannot be compared with 0 (None).

        Notes
        -----
        Only in-edges are drawn: an edge stored as u -> v makes u a neighbour of v, never v one of
        u, so an undirected graph needs its edges stored both ways (import the edge file a second
        time with start and end swapped). One call samples one layer: chain calls for several,
        each on the nodes the previous one reached (`sampling_no_weight_once` is the GPU entry and
        raises "Unsupported." here). The draws cannot be seeded (each call seeds its own engines,
        untouched by numpy's or Python's seed), so two runs differ. docs/python.md shows both
        recipes.
        """
        node_type = p_node_type.encode("utf-8")
        cdef int32_t dev
        _convert(device, "device", &dev)
        cdef string t = node_type
        cdef vector[uint32_t] seeds = _id_vector(nodeids, "nodeids")
        cdef uint32_t fanout
        _convert(number_walk, "number_walk", &fanout)
        cdef cbool replacement = repeat
        cdef float prob = p
        cdef vector[uint32_t] seeds_out, neighbours_out
        if dev >= 0:
            with nogil:
                self.guard.lock_shared()
                try:
                    self.handler.sampling_no_weight_on_gpu(seeds_out, neighbours_out, t, seeds, fanout, replacement, prob,
                                                           dev)
                finally:
                    self.guard.unlock_shared()
        else:
            with nogil:
                self.guard.lock_shared()
                try:
                    self.handler.sampling_no_weight(seeds_out, neighbours_out, t, seeds, fanout, replacement, prob)
                finally:
                    self.guard.unlock_shared()
        return generate_uint32_numpy_array(seeds_out), generate_uint32_numpy_array(neighbours_out)

    def sampling_no_weight_once(self, p_node_type, nodeids, rev_fan_outs, repeat, p):
        """
        Multi-layer GPU sampling; not available in this build: chain `sampling_no_weight` calls,
        one per layer, each on the nodes the previous one reached (docs/python.md shows it).

        Parameters
        ----------
        p_node_type : str
        nodeids : iterable of int
        rev_fan_outs : iterable of int
            Fan-outs per layer.
        repeat : bool
        p : float

        Raises
        ------
        RuntimeError
            Always "Unsupported.".
        """
        cdef string t = _text(p_node_type)
        cdef vector[uint32_t] seeds = _id_vector(nodeids, "nodeids")
        cdef vector[uint32_t] fanouts = _id_vector(rev_fan_outs, "rev_fan_outs")
        cdef cbool replacement = repeat
        cdef float prob = p
        cdef vector[uint32_t] seeds_out, neighbours_out, out
        with nogil:
            self.guard.lock_shared()
            try:
                self.handler.sampling_no_weight_once_on_gpu(seeds_out, neighbours_out, out, t, seeds, fanouts, replacement,
                                                            prob)
            finally:
                self.guard.unlock_shared()

    def sampling_no_weight_nodes_edges(self, p_node_type, nodeids, number_walk, repeat, p):
        """
        Sample in-neighbours of seed nodes, with the global index of each sampled edge.

        Parameters
        ----------
        p_node_type : str
            A node type name (it does not change the result).
        nodeids : iterable of int
            Seed node ids.
        number_walk : int
            The fan-out per seed.
        repeat : bool
            Sample with replacement.
        p : float
            Passed on; it does not change the result.

        Returns
        -------
        tuple
            (seeds, neighbours, edge_indexes): two uint32 arrays as in `sampling_no_weight` and a
            list of int (not an array), the global edge index of each sampled edge (needs the
            edge-index cache). In-edges only, one layer, never seeded: see `sampling_no_weight`.
            Each call draws a new sample. Without replacement a seed gets all of its in-edges up to
            the fan-out; with replacement exactly the fan-out, drawn with repeats (a seed without
            in-edges gets none). With replacement a fan-out of 2**31 or more returns no pairs.

        Raises
        ------
        IndexError
            A seed id past the node table (the id named).
        OverflowError
            A negative seed id or fan-out.
        TypeError
            A numpy array of seeds whose dtype is not an integer (a boolean mask).
        RuntimeError
            No edge-index cache ("Edge cache not built": load with ``cache_edge=True``), or no graph.
        """
        cdef string t = _text(p_node_type)
        cdef vector[uint32_t] seeds = _id_vector(nodeids, "nodeids")
        cdef uint32_t fanout
        _convert(number_walk, "number_walk", &fanout)
        cdef cbool replacement = repeat
        cdef float prob = p
        cdef vector[uint32_t] seeds_out, neighbours_out, edge_indexes
        with nogil:
            self.guard.lock_shared()
            try:
                self.handler.sampling_no_weight_nodes_edges(seeds_out, neighbours_out, edge_indexes, t, seeds, fanout,
                                                            replacement, prob)
            finally:
                self.guard.unlock_shared()
        return (generate_uint32_numpy_array(seeds_out), generate_uint32_numpy_array(neighbours_out),
                [i for i in edge_indexes])

    def sampling_Node2vec(self, seeds, p, q, walk_length, prob_list=[]):
        """
        node2vec random walks along out-edges.

        Parameters
        ----------
        seeds : sequence of int
            Start node ids (it must have a length).
        p : float
            The return parameter.
        q : float
            The in-out parameter; p = q = 1 is a uniform walk.
        walk_length : int
            Steps per walk.
        prob_list : iterable of float, default []
            Empty: each step draws among the current node's out-edges uniformly. Otherwise weight k
            belongs to position k of every node's out-list (its k-th out-edge in the order the store
            keeps them, not a particular node or edge): each step draws a position by these weights, so
            positions past the end of `prob_list` are never taken, and then applies the p and q
            acceptance as usual. Weights must be finite and not negative, at least one positive. A
            draw of a position that the current node lacks (a positive weight past its out-degree)
            raises IndexError.

        Returns
        -------
        tuple
            (walks, None): walks is uint32 of shape (len(seeds), walk_length + 1), row i the walk from
            seeds[i] (node ids); a walk that reaches a node without out-edges is padded with
            4294967295.

        Raises
        ------
        ValueError
            p or q not positive and finite, a negative walk length, or a weight of `prob_list` that
            is negative or not finite, or all of them 0 (the message names the weight).
        IndexError
            A seed past the node table; a weighted draw of a position that the current node's
            out-list lacks (see `prob_list`).
        RuntimeError
            "out of memory" when the walk matrix does not fit the memory limit (or, without one, the
            memory the machine has left), checked before any step is taken.
        TypeError
            A numpy array of seeds whose dtype is not an integer.
        """
        cdef vector[uint32_t] starts = _id_vector(seeds, "seeds")
        cdef vector[float] weights = prob_list
        cdef double c_p = p
        cdef double c_q = q
        cdef int32_t length
        _convert(walk_length, "walk_length", &length)
        cdef vector[uint32_t] walks
        with nogil:
            self.guard.lock_shared()
            try:
                self.handler.sampling_Node2vec(walks, starts, weights, c_p, c_q, length)
            finally:
                self.guard.unlock_shared()
        return generate_uint32_numpy_array(walks).reshape(starts.size(), length + 1), None

    def get_label_num_and_max_feats(self, p_node_type, p_label_name, p_exclude_columns):
        """
        The number of distinct labels and the largest feature value of a node type.

        Parameters
        ----------
        p_node_type : str
            The node type name.
        p_label_name : str
            The label property.
        p_exclude_columns : iterable of str
            Properties left out of the feature maximum (a ``str`` is read letter by letter).

        Returns
        -------
        tuple of 2 int
            (distinct label values, largest feature value).

        Raises
        ------
        AttributeError
            A name without ``encode``.
        RuntimeError
            A node type the graph lacks or a label property the type lacks, named (status 7), or no
            graph.
        """
        cdef string t = _text(p_node_type)
        cdef string label = _text(p_label_name)
        excluded = [name.encode("utf-8") for name in p_exclude_columns]
        cdef vector[const char*] c_excluded
        for name in excluded:
            c_excluded.push_back(<const char*>name)
        cdef uint32_t label_num
        _convert(0, "0", &label_num)
        cdef int32_t max_feat
        _convert(0, "0", &max_feat)
        self.handler.get_label_num_and_max_feats(label_num, max_feat, t, label, c_excluded)
        return label_num, max_feat

    def get_edge_prop(self, edges, p_prop_name):
        """
        An int32 edge property of edges given by global edge index.

        Parameters
        ----------
        edges : iterable of int
            Global edge indexes.
        p_prop_name : str
            A property of one of the edge types, read as 32-bit integers.

        Returns
        -------
        ArrayWrapper
            Of element type "int", one value per index; ``numpy.asarray`` of it is an int32 array of
            shape (len(edges),). An edge whose type lacks the property reads -2147483648.

        Raises
        ------
        IndexError
            An index past the edge-index cache.
        RuntimeError
            A name that no edge type has ('no edge type has a property "x"'), a string or text
            property of a listed edge's type (status 13), or no edge-index cache.
        """
        prop_name = p_prop_name.encode("utf-8")
        cdef vector[uint32_t] indexes = _id_vector(edges, "edges")
        cdef string name = prop_name
        cdef vector[int] out
        self.handler.get_edge_list_prop_as_int(out, indexes, name)
        return generate_array_int(out)

    @cython.embedsignature(False)
    def get_src_dst_by_edges(self, edges):
        """graph_handler.get_src_dst_by_edges(self, edges, /)

        The end nodes of edges given by global edge index.

        Parameters
        ----------
        edges : iterable of int
            Global edge indexes (positional only), e.g. the third result of
            `sampling_no_weight_nodes_edges`.

        Returns
        -------
        tuple of 2 numpy.ndarray
            uint32 (start node ids, end node ids), position for position.

        Raises
        ------
        IndexError
            An index past the edge-index cache.
        """
        cdef vector[uint32_t] indexes = _id_vector(edges, "edges")
        cdef vector[uint32_t] src, dst
        self.handler.get_srcdst_list_by_edges(src, dst, indexes)
        return generate_uint32_numpy_array(src), generate_uint32_numpy_array(dst)

    def query_simple_neighbour(self, node_id, k_min, k_max):
        """
        The nodes within a window of hops from one node, both directions.

        Parameters
        ----------
        node_id : int
            The start node id.
        k_min, k_max : int
            The hop window, 1 <= k_min <= k_max.

        Returns
        -------
        numpy.ndarray
            uint32, shape (n,): the node ids whose hop distance lies in [k_min, k_max].

        Raises
        ------
        RuntimeError
            A window that is not one (a negative bound, or k_min above k_max), or no graph.
        OverflowError
            A negative `node_id`.
        """
        cdef uint32_t nid
        _convert(node_id, "node_id", &nid)
        cdef int32_t lo
        _convert(k_min, "k_min", &lo)
        cdef int32_t hi
        _convert(k_max, "k_max", &hi)
        cdef vector[uint32_t] out
        self.handler.query_simple_neighbour(nid, lo, hi, &out)
        return generate_uint32_numpy_array(out)

    # ---- property updates, degrees, index lookups ------------------------------------------------------
    def update_all_nodes_float_property(self, p_node_type, p_prop_name, prop_val_list):
        """
        Overwrite one property of every node of a type.

        Parameters
        ----------
        p_node_type : str
            The node type name.
        p_prop_name : str
            The property name.
        prop_val_list : iterable of float
            One value per node, in the order of `get_all_node_id` (ascending node id). Each value
            is written with six decimals (fixed notation, rounded): a float64 1/3 reads back as
            0.333333, a float32 value below 5e-7 (in magnitude) as 0. Scale values that need
            more digits.

        Returns
        -------
        None
            A new snapshot of the graph is written, so a reload sees the values.

        Raises
        ------
        RuntimeError
            Status 7 naming what is refused: a count other than the type's nodes, a type the graph
            lacks or a property the type does not have; status 22 naming the property when a value is
            a unique key that another node keeps or that two nodes are given. Nothing is applied.
        """
        cdef string t = _text(p_node_type)
        cdef string name = _text(p_prop_name)
        cdef vector[uint32_t] ids
        self.handler.get_all_node_id(t, ids)
        cdef vector[float] values
        _float_values(prop_val_list, values)
        with nogil:
            self.guard.lock_shared()
            catalogue_lock.lock()
            try:
                self.handler.update_node_float_property(t, name, ids, values)
            finally:
                catalogue_lock.unlock()
                self.guard.unlock_shared()

    def update_all_nodes_int_property(self, p_node_type, p_prop_name, prop_val_list):
        """
        Overwrite one property of every node of a type.

        Parameters
        ----------
        p_node_type : str
            The node type name.
        p_prop_name : str
            The property name.
        prop_val_list : iterable of int
            One value per node, in the order of `get_all_node_id` (ascending node id). Floats are truncated toward zero.

        Returns
        -------
        None
            A new snapshot of the graph is written, so a reload sees the values.

        Raises
        ------
        RuntimeError
            Status 7 naming what is refused: a count other than the type's nodes, a type the graph
            lacks or a property the type does not have; status 22 naming the property when a value is
            a unique key that another node keeps or that two nodes are given. Nothing is applied.
        OverflowError
            A value outside 32 signed bits.
        """
        cdef string t = _text(p_node_type)
        cdef string name = _text(p_prop_name)
        cdef vector[uint32_t] ids
        self.handler.get_all_node_id(t, ids)
        cdef vector[int] values
        _int_values(prop_val_list, values)
        with nogil:
            self.guard.lock_shared()
            catalogue_lock.lock()
            try:
                self.handler.update_node_int_property(t, name, ids, values)
            finally:
                catalogue_lock.unlock()
                self.guard.unlock_shared()

    def update_all_nodes_string_property(self, p_node_type, p_prop_name, prop_val_list):
        """
        Overwrite one property of every node of a type.

        Parameters
        ----------
        p_node_type : str
            The node type name.
        p_prop_name : str
            The property name.
        prop_val_list : iterable of bytes
            One value per node, in the order of `get_all_node_id` (ascending node id). Each value
            is bytes (encode str values first).

        Returns
        -------
        None
            A new snapshot of the graph is written, so a reload sees the values.

        Raises
        ------
        RuntimeError
            Status 7 naming what is refused: a count other than the type's nodes, a type the graph
            lacks or a property the type does not have; status 22 naming the property when a value is
            a unique key that another node keeps or that two nodes are given. Nothing is applied.
        TypeError
            A ``str`` value.
        """
        cdef string t = _text(p_node_type)
        cdef string name = _text(p_prop_name)
        cdef vector[uint32_t] ids
        self.handler.get_all_node_id(t, ids)
        cdef vector[string] values = prop_val_list
        with nogil:
            self.guard.lock_shared()
            catalogue_lock.lock()
            try:
                self.handler.update_node_string_property(t, name, ids, values)
            finally:
                catalogue_lock.unlock()
                self.guard.unlock_shared()

    def update_all_nodes_double_property(self, p_node_type, p_prop_name, prop_val_list):
        """
        Overwrite one property of every node of a type.

        Parameters
        ----------
        p_node_type : str
            The node type name.
        p_prop_name : str
            The property name.
        prop_val_list : iterable of float
            One value per node, in the order of `get_all_node_id` (ascending node id). Each value
            is written with six decimals (fixed notation, rounded): a float64 1/3 reads back as
            0.333333, a float32 value below 5e-7 (in magnitude) as 0. Scale values that need
            more digits.

        Returns
        -------
        None
            A new snapshot of the graph is written, so a reload sees the values.

        Raises
        ------
        RuntimeError
            Status 7 naming what is refused: a count other than the type's nodes, a type the graph
            lacks or a property the type does not have; status 22 naming the property when a value is
            a unique key that another node keeps or that two nodes are given. Nothing is applied.
        """
        cdef string t = _text(p_node_type)
        cdef string name = _text(p_prop_name)
        cdef vector[uint32_t] ids
        self.handler.get_all_node_id(t, ids)
        cdef vector[double] values
        _double_values(prop_val_list, values)
        with nogil:
            self.guard.lock_shared()
            catalogue_lock.lock()
            try:
                self.handler.update_node_double_property(t, name, ids, values)
            finally:
                catalogue_lock.unlock()
                self.guard.unlock_shared()

    def update_all_nodes_bool_property(self, p_node_type, p_prop_name, prop_val_list):
        """
        Overwrite one property of every node of a type.

        Parameters
        ----------
        p_node_type : str
            The node type name.
        p_prop_name : str
            The property name.
        prop_val_list : iterable of bool
            One value per node, in the order of `get_all_node_id` (ascending node id). Taken by truth value.

        Returns
        -------
        None
            A new snapshot of the graph is written, so a reload sees the values.

        Raises
        ------
        RuntimeError
            Status 7 naming what is refused: a count other than the type's nodes, a type the graph
            lacks or a property the type does not have; status 22 naming the property when a value is
            a unique key that another node keeps or that two nodes are given. Nothing is applied.
        """
        cdef string t = _text(p_node_type)
        cdef string name = _text(p_prop_name)
        cdef vector[uint32_t] ids
        self.handler.get_all_node_id(t, ids)
        cdef vector[cbool] values = prop_val_list
        with nogil:
            self.guard.lock_shared()
            catalogue_lock.lock()
            try:
                self.handler.update_node_bool_property(t, name, ids, values)
            finally:
                catalogue_lock.unlock()
                self.guard.unlock_shared()

    def add_node_property(self, p_node_type, p_prop_name, prop_type, cache_level, p_default_val):
        """
        Add a property to a node type.

        Parameters
        ----------
        p_node_type : str
            The node type name.
        p_prop_name : str
            The new property's name.
        prop_type : int
            The value type as an int, e.g. ``VornEntityPropertyType.Float32.value`` (the member itself
            raises TypeError).
        cache_level : int
            -1 keeps the property in storage only; 0 or more asks for a place in the in-memory
            record slot, which fast feature reads want (an uncached property reads from storage,
            many times slower). The node slot's width is fixed when the graph is imported: the
            schema's ``node_cache``, or with ``"auto"`` the smallest of 0, 4, 8, 16, 24, 32, 64,
            128, 240, 412, 600, 2000 and 6000 bytes that holds the cached properties of the widest
            node type. A property added later takes the room that is left: 1 byte for bool and
            int8, 2 for int16, 4 for int32, float32 and string, 8 for int64, timestamp, float64
            and text. A property that finds no room is added uncached; it reads and writes
            correctly, and the log (``db.log.path``) gets a warning naming it and the bytes left.
            No call lists the cached properties: that warning names those left out. For many
            feature columns give the schema the room at import (129 float32 values need 516
            bytes: ``"node_cache": "600"``); docs/python.md shows it.
        p_default_val : str
            The default value as text (e.g. "0").

        Returns
        -------
        None
            The property was added (stored; no snapshot is written).

        Raises
        ------
        RuntimeError
            A type the graph lacks ('the graph has no node type "x"', status 3) or a property the
            type already has (status 5).
        """
        cdef string t = _text(p_node_type)
        cdef string name = _text(p_prop_name)
        cdef string default_value = _text(p_default_val)
        cdef int32_t c_type
        _convert(prop_type, "prop_type", &c_type)
        cdef int32_t level
        _convert(cache_level, "cache_level", &level)
        with nogil:
            catalogue_lock.lock()
        try:
            self.handler.add_node_property(t, name, c_type, level, default_value)
        finally:
            catalogue_lock.unlock()

    def remove_node_property(self, p_node_type, p_prop_name):
        """
        Remove a property from a node type in storage.

        Parameters
        ----------
        p_node_type : str
            The type name.
        p_prop_name : str
            The property name.

        Returns
        -------
        None
            The property was removed from the stored schema (no snapshot is written).

        Raises
        ------
        RuntimeError
            A type the graph lacks or a property the type does not have, named (status 3: Not
            found.).
        """
        cdef string t = _text(p_node_type)
        cdef string name = _text(p_prop_name)
        with nogil:
            catalogue_lock.lock()
        try:
            self.handler.remove_node_property(t, name)
        finally:
            catalogue_lock.unlock()

    def update_all_edges_float_property(self, p_edge_type, p_prop_name, prop_val_list):
        """
        Overwrite one property of every edge of a type.

        Parameters
        ----------
        p_edge_type : str
            The edge type name.
        p_prop_name : str
            The property name.
        prop_val_list : iterable of float
            One value per edge of the type, in global edge index order. Each value is written
            with six decimals (fixed notation, rounded): a float64 1/3 reads back as 0.333333, a
            float32 value below 5e-7 (in magnitude) as 0. Scale values that need more digits.

        Returns
        -------
        None
            A new snapshot of the graph is written, so a reload sees the values.

        Raises
        ------
        RuntimeError
            Status 7 naming what is refused: a count other than the type's edges, a type the graph
            lacks or a property the type does not have; status 22 naming the property when a value is
            a unique key that another edge keeps or that two edges are given. Nothing is applied.
        """
        cdef string t = _text(p_edge_type)
        cdef string name = _text(p_prop_name)
        cdef vector[float] values
        _float_values(prop_val_list, values)
        with nogil:
            self.guard.lock_shared()
            catalogue_lock.lock()
            try:
                self.handler.update_edge_float_property(t, name, values)
            finally:
                catalogue_lock.unlock()
                self.guard.unlock_shared()

    def update_all_edges_int_property(self, p_edge_type, p_prop_name, prop_val_list):
        """
        Overwrite one property of every edge of a type.

        Parameters
        ----------
        p_edge_type : str
            The edge type name.
        p_prop_name : str
            The property name.
        prop_val_list : iterable of int
            One value per edge of the type, in global edge index order. Floats are truncated toward zero.

        Returns
        -------
        None
            A new snapshot of the graph is written, so a reload sees the values.

        Raises
        ------
        RuntimeError
            Status 7 naming what is refused: a count other than the type's edges, a type the graph
            lacks or a property the type does not have; status 22 naming the property when a value is
            a unique key that another edge keeps or that two edges are given. Nothing is applied.
        OverflowError
            A value outside 32 signed bits.
        """
        cdef string t = _text(p_edge_type)
        cdef string name = _text(p_prop_name)
        cdef vector[int] values
        _int_values(prop_val_list, values)
        with nogil:
            self.guard.lock_shared()
            catalogue_lock.lock()
            try:
                self.handler.update_edge_int_property(t, name, values)
            finally:
                catalogue_lock.unlock()
                self.guard.unlock_shared()

    def update_all_edges_string_property(self, p_edge_type, p_prop_name, prop_val_list):
        """
        Overwrite one property of every edge of a type.

        Parameters
        ----------
        p_edge_type : str
            The edge type name.
        p_prop_name : str
            The property name.
        prop_val_list : iterable of bytes
            One value per edge of the type, in global edge index order. Each value is bytes
            (encode str values first).

        Returns
        -------
        None
            A new snapshot of the graph is written, so a reload sees the values.

        Raises
        ------
        RuntimeError
            Status 7 naming what is refused: a count other than the type's edges, a type the graph
            lacks or a property the type does not have; status 22 naming the property when a value is
            a unique key that another edge keeps or that two edges are given. Nothing is applied.
        TypeError
            A ``str`` value.
        """
        cdef string t = _text(p_edge_type)
        cdef string name = _text(p_prop_name)
        cdef vector[string] values = prop_val_list
        with nogil:
            self.guard.lock_shared()
            catalogue_lock.lock()
            try:
                self.handler.update_edge_string_property(t, name, values)
            finally:
                catalogue_lock.unlock()
                self.guard.unlock_shared()

    def update_all_edges_double_property(self, p_edge_type, p_prop_name, prop_val_list):
        """
        Overwrite one property of every edge of a type.

        Parameters
        ----------
        p_edge_type : str
            The edge type name.
        p_prop_name : str
            The property name.
        prop_val_list : iterable of float
            One value per edge of the type, in global edge index order. Each value is written
            with six decimals (fixed notation, rounded): a float64 1/3 reads back as 0.333333, a
            float32 value below 5e-7 (in magnitude) as 0. Scale values that need more digits.

        Returns
        -------
        None
            A new snapshot of the graph is written, so a reload sees the values.

        Raises
        ------
        RuntimeError
            Status 7 naming what is refused: a count other than the type's edges, a type the graph
            lacks or a property the type does not have; status 22 naming the property when a value is
            a unique key that another edge keeps or that two edges are given. Nothing is applied.
        """
        cdef string t = _text(p_edge_type)
        cdef string name = _text(p_prop_name)
        cdef vector[double] values
        _double_values(prop_val_list, values)
        with nogil:
            self.guard.lock_shared()
            catalogue_lock.lock()
            try:
                self.handler.update_edge_double_property(t, name, values)
            finally:
                catalogue_lock.unlock()
                self.guard.unlock_shared()

    def update_all_edges_bool_property(self, p_edge_type, p_prop_name, prop_val_list):
        """
        Overwrite one property of every edge of a type.

        Parameters
        ----------
        p_edge_type : str
            The edge type name.
        p_prop_name : str
            The property name.
        prop_val_list : iterable of bool
            One value per edge of the type, in global edge index order. Taken by truth value.

        Returns
        -------
        None
            A new snapshot of the graph is written, so a reload sees the values.

        Raises
        ------
        RuntimeError
            Status 7 naming what is refused: a count other than the type's edges, a type the graph
            lacks or a property the type does not have; status 22 naming the property when a value is
            a unique key that another edge keeps or that two edges are given. Nothing is applied.
        """
        cdef string t = _text(p_edge_type)
        cdef string name = _text(p_prop_name)
        cdef vector[cbool] values = prop_val_list
        with nogil:
            self.guard.lock_shared()
            catalogue_lock.lock()
            try:
                self.handler.update_edge_bool_property(t, name, values)
            finally:
                catalogue_lock.unlock()
                self.guard.unlock_shared()

    def add_edge_property(self, p_edge_type, p_prop_name, prop_type, cache_level, p_default_val):
        """
        Add a property to an edge type (the loaded graph is reshaped and a snapshot written).

        Parameters
        ----------
        p_edge_type : str
            The edge type name.
        p_prop_name : str
            The new property's name.
        prop_type : int
            The value type as an int (``VornEntityPropertyType.Int32.value``).
        cache_level : int
            As for `add_node_property`: -1 storage only, 0 or more a candidate for the record slot,
            here the edge slot (the schema's ``edge_cache``, 0 to 64 bytes; ``"auto"`` gives 0
            bytes when no edge type has a cached property). A property that finds no room is added
            uncached, with a warning in the log naming it and the bytes left.
        p_default_val : str
            The default value as text, which every edge of the type reads until it is written; it
            must be a value of `prop_type`.

        Returns
        -------
        None
            The property was added and a snapshot written. A name the edge type already has is
            left as it is, whatever its type, and no error is raised (unlike `add_node_property`);
            the reshape and the snapshot run all the same. Check with `get_edge_prop_type_from_name`.

        Raises
        ------
        RuntimeError
            An edge type the graph lacks (named, status 7), an empty property name, a default that is
            no value of `prop_type` (the default and the type named, status 7), or no graph
            ("Uninitialized." once `close_graph` ran).
        TypeError
            `prop_type` or `cache_level` not an integer (a VornEntityPropertyType member included).
        """
        cdef string t = _text(p_edge_type)
        cdef string name = _text(p_prop_name)
        cdef string default_value = _text(p_default_val)
        cdef int32_t c_type
        _convert(prop_type, "prop_type", &c_type)
        cdef int32_t level
        _convert(cache_level, "cache_level", &level)
        with nogil:
            self.guard.lock_shared()
            catalogue_lock.lock()
            try:
                self.handler.add_edge_property(t, name, c_type, level, default_value)
            finally:
                catalogue_lock.unlock()
                self.guard.unlock_shared()

    def remove_edge_property(self, p_edge_type, p_prop_name):
        """
        Remove a property from an edge type in storage.

        Parameters
        ----------
        p_edge_type : str
            The type name.
        p_prop_name : str
            The property name.

        Returns
        -------
        None
            The property was removed from the stored schema (no snapshot is written).

        Raises
        ------
        RuntimeError
            A type the graph lacks or a property the type does not have, named (status 3: Not
            found.).
        """
        cdef string t = _text(p_edge_type)
        cdef string name = _text(p_prop_name)
        with nogil:
            catalogue_lock.lock()
        try:
            self.handler.remove_edge_property(t, name)
        finally:
            catalogue_lock.unlock()

    def get_inout_degree(self, dir, top_k):
        """
        Degrees of the first node ids.

        Parameters
        ----------
        dir : int
            0 in-degree, 1 out-degree, 2 both.
        top_k : int
            Node ids 0 up to `top_k` (excluded), clipped to the node table.

        Returns
        -------
        list of int
            One degree per live node id in id order (a list, not an array); 2**64 - 1 for every
            node when `dir` is not 0-2.

        Raises
        ------
        OverflowError
            A negative `top_k`.
        """
        cdef int32_t c_dir
        _convert(dir, "dir", &c_dir)
        cdef size_t k
        _convert(top_k, "top_k", &k)
        cdef vector[uint64_t] degrees
        self.handler.get_inout_degree(c_dir, k, degrees)
        return [d for d in degrees]

    def get_node_id_by_outter_index(self, p_node_type, p_prop_name, prop_value):
        """
        Find nodes by the value of an indexed integer property.

        Parameters
        ----------
        p_node_type : str
            The node type name.
        p_prop_name : str
            A property with an index.
        prop_value : iterable of int
            The values to look up (non-negative, 32 bits).

        Returns
        -------
        numpy.ndarray
            uint32, one entry per value: with the node cache (the default) the row in the type's id
            list (see `get_all_node_id`), else the node id; 4294967295 for a value no node holds.

        Raises
        ------
        OverflowError
            A negative value.
        """
        cdef string t = _text(p_node_type)
        cdef string name = _text(p_prop_name)
        cdef vector[uint32_t] values = _id_vector(prop_value, "prop_value")
        cdef vector[uint32_t] ids
        self.handler.get_node_id_by_outter_index(t, name, values, ids)
        return generate_uint32_numpy_array(ids)

    # ---- analytics -------------------------------------------------------------------------------------
    def pagerank(self, damping_factor, epoch_limit, max_convergence_error, vertex_init_value, bidirection,
                 p_edge_type, p_weight_pro_name):
        """
        PageRank score of every node id.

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
        cdef uint32_t epochs
        _convert(epoch_limit, "epoch_limit", &epochs)
        cdef float max_error = max_convergence_error
        cdef float init_value = vertex_init_value
        cdef cbool both = bidirection
        cdef string c_edge_type = edge_type
        cdef string c_weight = weight
        cdef vector[float] scores
        with nogil:
            self.guard.lock_shared()
            try:
                self.handler.pagerank(scores, damping, epochs, max_error, init_value, both, c_edge_type, c_weight)
            finally:
                self.guard.unlock_shared()
        return np.asarray(generate_array_float(scores))

    def wcc(self):
        """
        Weakly connected components.

        Returns
        -------
        tuple
            (uint32 array of the component of each node id, shape (node ids,); int count).

        Raises
        ------
        RuntimeError
            "Database not loaded." without a graph.
        """
        cdef vector[uint32_t] components
        cdef int32_t count
        _convert(0, "0", &count)
        with nogil:
            self.guard.lock_shared()
            try:
                self.handler.wcc(components, count)
            finally:
                self.guard.unlock_shared()
        return generate_uint32_numpy_array(components), count

    def scc(self):
        """
        Strongly connected components.

        Returns
        -------
        tuple
            (uint32 array of the component of each node id, shape (node ids,); int count).

        Raises
        ------
        RuntimeError
            "Database not loaded." without a graph.
        """
        cdef vector[uint32_t] components
        cdef int32_t count
        _convert(0, "0", &count)
        with nogil:
            self.guard.lock_shared()
            try:
                self.handler.scc(components, count)
            finally:
                self.guard.unlock_shared()
        return generate_uint32_numpy_array(components), count

    def louvain(self, p_edge_type, p_prop_name, max_iter, max_levels, thread_num):
        """
        Louvain communities.

        Parameters
        ----------
        p_edge_type : str
            ``""`` for every edge, unweighted; else an edge type.
        p_prop_name : str
            With an edge type: its numeric weight property (needed); ignored with ``""``.
        max_iter : int
            The most iterations per level.
        max_levels : int
            The most levels.
        thread_num : int
            The number of chunks the nodes are cut into per iteration (0 is taken as 1).

        Returns
        -------
        tuple
            (uint32 array of the community of each node id, shape (node ids,); int count).

        Raises
        ------
        RuntimeError
            An unknown edge type, a weight property the edge type lacks or that is not numeric, or
            no graph.
        """
        edge_type = p_edge_type.encode("utf-8")
        prop_name = p_prop_name.encode("utf-8")
        cdef uint32_t iters
        _convert(max_iter, "max_iter", &iters)
        cdef uint32_t levels
        _convert(max_levels, "max_levels", &levels)
        cdef uint32_t chunks
        _convert(thread_num, "thread_num", &chunks)
        cdef string c_edge_type = edge_type
        cdef string c_prop = prop_name
        cdef vector[uint32_t] communities
        cdef int32_t count
        _convert(0, "0", &count)
        with nogil:
            self.guard.lock_shared()
            try:
                self.handler.louvain(communities, count, c_edge_type, c_prop, iters, levels, chunks)
            finally:
                self.guard.unlock_shared()
        return generate_uint32_numpy_array(communities), count

    @cython.embedsignature(False)
    def lpa(self, max_iter):
        """graph_handler.lpa(self, max_iter, /)

        Label propagation (semi-synchronous, in colour batches).

        Every node id starts with its own id as its label. In each epoch the nodes take, batch after
        batch of a proper colouring (a batch sees the labels earlier batches took in that epoch), the
        most frequent label among the labels of their adjacency entries, both directions (the
        smallest of equally frequent ones; a node without entries keeps its label). The labels
        depend on the graph only, not on the number of workers.

        Parameters
        ----------
        max_iter : int
            The last epoch (positional only). Epochs are counted from 0 and epoch 0 updates too, so
            a run has at most ``max_iter + 1`` epochs: ``lpa(0)`` runs one epoch (each node takes the
            most frequent label around it once), not none. A run stops earlier after an epoch in
            which no label, or every label, changed.

        Returns
        -------
        numpy.ndarray
            uint32, shape (node ids,): the label of each node id (a node id of a community).

        Raises
        ------
        OverflowError
            A negative `max_iter`.
        TypeError
            `max_iter` not a number.
        RuntimeError
            "Database not loaded." without a graph.
        """
        cdef uint32_t iters
        _convert(max_iter, "max_iter", &iters)
        cdef vector[uint32_t] labels
        with nogil:
            self.guard.lock_shared()
            try:
                self.handler.lpa(labels, iters)
            finally:
                self.guard.unlock_shared()
        return generate_uint32_numpy_array(labels)

    @cython.embedsignature(False)
    def k_core(self, k):
        """graph_handler.k_core(self, k, /)

        The k-core.

        Parameters
        ----------
        k : int
            The minimum degree (positional only).

        Returns
        -------
        numpy.ndarray
            uint32: the node ids of the core, unsorted (not one value per node).

        Raises
        ------
        OverflowError
            A negative `k`.
        TypeError
            `k` not a number.
        RuntimeError
            "Database not loaded." without a graph.
        """
        cdef uint32_t c_k
        _convert(k, "k", &c_k)
        cdef vector[uint32_t] core
        with nogil:
            self.guard.lock_shared()
            try:
                self.handler.k_core(core, c_k)
            finally:
                self.guard.unlock_shared()
        return generate_uint32_numpy_array(core)

    # ---- pickling: refused -----------------------------------------------------------------------------
    @cython.embedsignature(False)
    def __reduce__(self):
        """graph_handler.__reduce__(self)

        Refused: a handler cannot be pickled (so neither copied nor sent to another process).

        Raises
        ------
        TypeError
            Always, saying what to do instead (see `_PICKLING_REFUSED`).
        """
        raise TypeError(_PICKLING_REFUSED)

    @cython.embedsignature(False)
    def __setstate__(self, state):
        """graph_handler.__setstate__(self, state, /)

        Refused, as `__reduce__`: no handler is made from a pickled state.

        Raises
        ------
        TypeError
            Always.
        """
        raise TypeError(_PICKLING_REFUSED)


# A handler holds its process's graph, and a graph is opened by one process at a time: what a worker
# process can do instead of receiving one.
_PICKLING_REFUSED = (
    "a graph_handler cannot be pickled: it holds a graph of this process, and a graph is opened by one process at "
    "a time. A forked worker (multiprocessing start method 'fork') reads the graph through the handler it "
    "inherits; a spawned worker needs a graph of its own: open there a copy or a projection stored under another "
    "name")


for _cls in (ArrayWrapper, TwoDVLArray, graph_handler):
    _publish_signatures(_cls, globals())
del _cls, _publish_signatures, _signature_from_text
