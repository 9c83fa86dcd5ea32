"""Feature columns of listed ids on a graph large enough for the kept columns (a table of 65,536
records or more): numpy id arrays are read straight into the result, and every answer, dtype and
error is the one the same ids give as a list."""
import json
import os

import numpy as np
import pytest

from conftest import _write

V = 70000  # nodes of type v, ids 0 .. V - 1; then W nodes of type w
W = 5


def _values(k):
    """The row of v node k: a int32, b int64, x float32, y float64 (exact in every width)."""
    return (k % 1000 - 500, k * 3, (k % 64) / 4, (k % 32) / 8)


@pytest.fixture(scope="module")
def wide(vc, env):
    root = str(env["root"])
    _write(os.path.join(root, "wide_v.csv"), "".join("%d,%d,%d,%s,%s\n" % ((k,) + _values(k)) for k in range(V)))
    _write(os.path.join(root, "wide_w.csv"), "".join("%d,0.5\n" % k for k in range(W)))
    props = [("k", "int64"), ("a", "int32"), ("b", "int64"), ("x", "float32"), ("y", "float64")]
    schema = {"db_name": "wide", "node_schema": [
        {"type": "v", "indexes": [{"name": "k_idx", "type": "unique", "props": ["k"]}],
         "props": [{"name": n, "type": t, "default_value": "0", "cache_level": 1} for n, t in props]},
        {"type": "w", "indexes": [], "props": [
            {"name": "k", "type": "int64", "default_value": "0", "cache_level": 1},
            {"name": "x", "type": "float32", "default_value": "0", "cache_level": 1}]}],
        "edge_schema": [{"type": "e", "indexes": [], "props": []}]}
    iconf = {"db_name": "wide", "nodes": [
        {"path": "wide_v.csv", "type": "csv", "conf": {"type": "v", "props": [
            {"name": n, "column": i} for i, (n, _) in enumerate(props)]}},
        {"path": "wide_w.csv", "type": "csv", "conf": {"type": "w", "props": [
            {"name": "k", "column": 0}, {"name": "x", "column": 1}]}}], "edges": []}
    g = vc.graph_handler("", env["config"], "", "", _write(os.path.join(root, "wide_schema.json"), json.dumps(schema)),
                         _write(os.path.join(root, "wide_import.json"), json.dumps(iconf)))
    yield g
    g.close_graph()


def _ids(g):
    v = g.get_all_node_id("v").astype(np.int64)
    w = g.get_all_node_id("w").astype(np.int64)
    assert len(v) == V and len(w) == W
    return v, w


# getter, names, dtype, the columns of _values they give
GETTERS = [
    ("get_node_props2float", ["x"], np.float32, [2]),
    ("get_node_props2double", ["y", "y"], np.float64, [3, 3]),
    ("get_node_props2int", ["a"], np.int32, [0]),
    ("get_node_props2long", ["b", "k"], np.int64, [1, None]),
    ("get_node_props2float", ["x", "x", "x", "x", "x"], np.float32, [2] * 5),  # five: the row-wise read
]


@pytest.mark.parametrize("getter,names,dtype,cols", GETTERS, ids=[g[0][14:] + str(len(g[1])) for g in GETTERS])
def test_numpy_ids_read_as_a_list_does(wide, getter, names, dtype, cols):
    v, _ = _ids(wide)
    rng = np.random.default_rng(3)
    order = rng.integers(0, V, 50000)
    picked = v[order]
    want = np.array([[(_values(int(k))[c] if c is not None else int(k)) for c in cols] for k in order], dtype=dtype)
    read = getattr(wide, getter)
    by_list = read("v", picked.tolist(), names)
    assert by_list.dtype == dtype and by_list.shape == (len(order), len(names))
    assert np.array_equal(by_list, want)
    forms = {"int64": picked, "uint32": picked.astype(np.uint32), "int32": picked.astype(np.int32),
             "strided int64": np.repeat(picked, 2)[::2], "big-endian int64": picked.astype(">i8")}
    for _ in range(2):  # the first read may build the kept columns, the second reads through them
        for form, ids in forms.items():
            got = read("v", ids, names)
            assert got.dtype == dtype and got.shape == want.shape, form
            assert np.array_equal(got, want), form
            assert got.flags.writeable and got.flags.c_contiguous, form
            if _ and form in ("int64", "uint32", "strided int64") and len(names) <= 4:
                assert got.base is None, form  # read straight into a new array, not through a wrapper
    # A few ids (too few to be worth the read into a new array) give the same cells.
    assert np.array_equal(read("v", picked[:3], names), want[:3])


def test_numpy_ids_refused_as_a_list_is(wide):
    v, w = _ids(wide)
    base = v[:5000].copy()  # two chunks of the gather
    wide.get_node_props2float("v", base, ["x"])
    assert wide.get_node_props2float("v", base, ["x"]).base is None  # read from the kept column from here on

    def with_one(i, value, j=None, other=None):
        ids = base.copy()
        ids[i] = value
        if j is not None:
            ids[j] = other
        return ids
    past = V + W + 10
    beyond = "^node id %d is beyond the node table \\(%d ids\\)$" % (past, V + W)
    other = '^node id %d is a node of type "w", not of node type "v" \\(status 7: ' % w[0]
    cases = [
        ("negative id", with_one(500, -1), ["x"], OverflowError, "negative"),
        ("id of 2^32", with_one(0, 1 << 32), ["x"], OverflowError, "too large"),
        ("id past the table", with_one(4999, past), ["x"], IndexError, beyond),
        ("id past the table first", with_one(0, past), ["x"], IndexError, beyond),
        ("node of another type", with_one(4500, w[0]), ["x"], RuntimeError, other),
        ("node of another type first", with_one(0, w[0]), ["x"], RuntimeError, other),
        ("past the table, then negative", with_one(3, past, 4999, -1), ["x"], OverflowError, "negative"),
        ("unknown name", base, ["x", "nope"], RuntimeError, r'property\("nope"\) is not defined on node\("v"\)'),
        ("width of another type", base, ["y"], RuntimeError, "type size mismatch"),
    ]
    for what, ids, names, kind, pattern in cases:
        with pytest.raises(kind, match=pattern) as by_list:
            wide.get_node_props2float("v", ids.tolist(), names)
        with pytest.raises(kind) as by_array:
            wide.get_node_props2float("v", ids, names)
        assert str(by_array.value) == str(by_list.value), what


def test_a_write_is_seen_by_the_next_read(wide):
    v, _ = _ids(wide)
    ids = v[::7].copy()
    before = wide.get_node_props2float("v", ids, ["x"])
    assert np.array_equal(wide.get_node_props2float("v", ids, ["x"]), before)
    new = (np.arange(V) % 5).astype(np.float32)
    wide.update_all_nodes_float_property("v", "x", new.tolist())
    try:
        for _ in range(2):
            assert np.array_equal(wide.get_node_props2float("v", ids, ["x"]).ravel(), new[ids])
    finally:
        wide.update_all_nodes_float_property("v", "x", [_values(k)[2] for k in range(V)])
