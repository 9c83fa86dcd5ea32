"""graph_handler over real imported graphs: values read back against the fixture's CSV rows, dtypes and
shapes per getter, the reshape rules, adjacency, sampling, partitions, analytics and updates."""
import json
import os
import re
import subprocess
import sys
import threading
import time
from collections import defaultdict

import numpy as np
import pytest

from conftest import BUILD, BUYS, ITEMS, KARATE, USERS, karate_edges, open_graph, write_ring, write_typed

INVALID = -2147483648
USER_IDS = [3, 4, 5, 6]  # the users follow the three items in the node table
col = {name: i for i, name in enumerate(["uid", "age", "score", "feat_a", "active", "name", "level", "small", "big",
                                         "ts", "w64", "note"])}


def users(name):
    return [u[col[name]] for u in USERS]


def test_schema_and_sizes(typed):
    assert (typed.get_nodes_num("user"), typed.get_nodes_num("item"), typed.get_edges_num("buys")) == (4, 3, 4)
    assert typed.get_nodes_num("nope") == 0 and typed.get_node_prop_num("nope") == 0
    assert typed.get_node_prop_num("user") == 12
    assert typed.get_node_type_list() == ["user", "item"] and typed.get_edge_type_list() == ["buys"]
    assert typed.get_node_typeid_string_map() == {0: "user", 1: "item"}
    assert [typed.get_node_type_by_nodeid(i) for i in (0, 3)] == ["item", "user"]
    assert typed.get_node_prop_index_from_name("user", "age") == 1
    lookups = [("get_node_prop_type_from_name", "user", "ts", 16), ("get_node_prop_type_from_name", "user", "note", 3),
               ("get_edge_prop_type_from_name", "buys", "w", 18), ("get_node_prop_type_from_name", "user", "nope", -1),
               ("get_node_prop_index_from_name", "user", "nope", -1), ("get_edge_prop_type_from_name", "buys", "nope", -1)]
    for method, t, p, expected in lookups:
        assert getattr(typed, method)(t, p) == expected, (method, t, p)
    for method in ("get_node_prop_type_from_name", "get_node_prop_index_from_name", "get_edge_prop_type_from_name"):
        assert getattr(typed, method)("nope", "age") == -1, method
    props = typed.get_all_node_prop_names_with_ntype()
    assert list(props) == ["item", "user"]  # ascending byte order of the names
    assert props["item"] == [{"type": 15, "name": "iid"}, {"type": 18, "name": "price"}]
    assert all(type(d["type"]) is int and list(d) == ["type", "name"] for d in props["user"])
    assert typed.get_all_edge_prop_names_with_etype()["buys"][0] == {"type": 14, "name": "qty"}
    filtered = [d["name"] for d in typed.get_node_props_by_type_with_name_filter("user", "feat")]
    assert "feat_a" not in filtered and len(filtered) == 11
    with pytest.raises(RuntimeError, match=r'^the graph has no node type "nope" \(status 7: Invalid parameter\.\)$'):
        typed.get_node_props_by_type_with_name_filter("nope")  # the handler refuses an unknown type


def test_node_ids(typed):
    cases = [(("user", 0, 100), USER_IDS), (("user", 5, 10), [5, 6]), (("user", 4, 0), []), (("user", 50, 10), [])]
    for args, expected in cases:
        got = typed.get_node_id_batch(*args)
        assert got.dtype == np.uint32 and got.tolist() == expected, args
    assert typed.get_all_node_id("user").tolist() == USER_IDS
    with pytest.raises(RuntimeError):
        typed.get_all_node_id("nope")


def test_an_import_numbers_types_by_name_then_files_then_lines(vc, env, tmp_path):
    """Node ids: type by type in byte order of the type names (not schema, type id or file order), each
    type's files in the import configuration's order, each file line by line."""
    files = {"users.csv": "u1\nu2\n", "items.csv": "i1\ni2\ni3\n", "more_items.csv": "i4\n", "tags.csv": "t1\n",
             "zeds.csv": "z1\n", "buys.csv": "u1,i1\n"}
    for name, text in files.items():
        (tmp_path / name).write_text(text)
    keyed = lambda t: {"type": t, "indexes": [{"type": "unique", "props": ["name"]}],
                       "props": [{"name": "name", "type": "string", "default_value": "", "cache_level": 1}]}
    end = lambda t, column: {"type": t, "unique": [{"name": "name", "column": column}]}
    (tmp_path / "s.json").write_text(json.dumps({"db_name": "numbered", "node_schema": [
        keyed("user"), keyed("item"), keyed("tag"), keyed("Zed")], "edge_schema": [{"type": "buys", "indexes": [], "props": []}]}))
    nodes = [("tags.csv", "tag"), ("more_items.csv", "item"), ("users.csv", "user"), ("items.csv", "item"),
             ("zeds.csv", "Zed")]
    (tmp_path / "i.json").write_text(json.dumps({"db_name": "numbered", "nodes": [
        {"path": p, "type": "csv", "conf": {"type": t, "props": [{"name": "name", "column": 0}]}} for p, t in nodes],
        "edges": [{"path": "buys.csv", "type": "csv", "conf": {"type": "buys", "props": [],
                                                              "start_node": end("user", 0), "end_node": end("item", 1)}}]}))
    g = vc.graph_handler("", env["config"], "", "", str(tmp_path / "s.json"), str(tmp_path / "i.json"))
    assert g.get_node_type_list() == ["user", "item", "tag", "Zed"]  # listed in schema order ...
    numbered = {t: (g.get_all_node_id(t).tolist(),
                    g.get_node_props2string(t, g.get_all_node_id(t), ["name"]).ravel().tolist())
                for t in g.get_node_type_list()}
    assert numbered == {"Zed": ([0], ["z1"]), "item": ([1, 2, 3, 4], ["i4", "i1", "i2", "i3"]),  # ... numbered by name
                        "tag": ([5], ["t1"]), "user": ([6, 7], ["u1", "u2"])}
    g.close_graph()


NODE_COLUMNS = [
    ("get_node_props2int", ["age"], np.int32, users("age")),
    ("get_node_props2long", ["big"], np.int64, users("big")),
    ("get_node_props2float", ["score", "feat_a"], np.float32, list(zip(users("score"), users("feat_a")))),
    ("get_node_props2double", ["w64"], np.float64, users("w64")),
    ("get_node_props2bool", ["active"], np.bool_, users("active")),
]


@pytest.mark.parametrize("method,names,dtype,values", NODE_COLUMNS, ids=[c[0] for c in NODE_COLUMNS])
def test_node_columns(typed, method, names, dtype, values):
    get = getattr(typed, method)
    expected = np.array(values, dtype=dtype).reshape(4, len(names))
    whole = get("user", [], names)
    assert whole.dtype == dtype and whole.shape == (4, len(names))
    assert np.array_equal(whole, expected)
    # ids choose and order the rows; keywords are the same call
    picked = get("user", [6, 3], names)
    assert picked.shape == (2, len(names)) and np.array_equal(picked, expected[[3, 0]])
    assert np.array_equal(get(p_node_type="user", p_prop_name_list=names), whole)


TEXT = r'^property "%s" of %s type "%s" holds text \(%s\): read as %s it would give dictionary codes, not its values; ' \
    r'read it as text \(get_%s_props2string\) \(status 13: Invalid type\.\)$'


def test_column_refusals_name_what_they_refuse(typed, karate):
    """What a getter cannot read is refused, never read as numbers: text (the dictionary codes of the
    strings would come back), every property of a type of mixed widths, ids past the table or of
    another type, names the graph lacks."""
    every_double = r'^node type "user": reading every property as float64 needs properties float64 can hold, but ' \
        r'"score" is float32, "feat_a" is float32, "name" is string, "note" is text: name the properties to read, ' \
        r'or read the type by value group \(get_node_all_props_with_type_diff\) \(status 96: Size mismatch\.\)$'
    cases = [
        (lambda: karate.get_node_props2float("member", [], ["club"]), RuntimeError,
         TEXT % ("club", "node", "member", "string", "float32", "node")),
        (lambda: karate.get_node_props2int("member", [0, 33], ["club"]), RuntimeError,
         TEXT % ("club", "node", "member", "string", "int32", "node")),
        (lambda: typed.get_node_props2long("user", [], ["uid", "note"]), RuntimeError,
         TEXT % ("note", "node", "user", "text", "int64", "node")),
        (lambda: typed.get_edge_props2int("buys", ["qty", "tag"]), RuntimeError,
         TEXT % ("tag", "edge", "buys", "string", "int32", "edge")),
        (lambda: typed.get_edge_prop([0, 1], "tag"), RuntimeError,
         TEXT % ("tag", "edge", "buys", "string", "int32", "edge")),
        (lambda: typed.get_node_props2double("user"), RuntimeError, every_double),
        (lambda: typed.get_edge_props2float("buys"), RuntimeError,
         r'^edge type "buys": reading every property as float32 needs properties float32 can hold, but "w" is '
         r'float64, "big" is int64, "tag" is string: name the properties to read'),
        (lambda: typed.get_node_props2int("user", [0], ["age"]), RuntimeError,
         r'^node id 0 is a node of type "item", not of node type "user" \(status 7: Invalid parameter\.\)$'),
        (lambda: typed.get_node_props2int("user", [3, 4, 1], ["age"]), RuntimeError,
         r'^node id 1 is a node of type "item", not of node type "user" \(status 7'),
        (lambda: typed.get_node_props2int("user", [3, 70], ["age"]), IndexError,
         r"^node id 70 is beyond the node table \(7 ids\)$"),
        (lambda: typed.get_node_props2int("user", [70], ["age"]), IndexError, r"^node id 70 is beyond"),
        (lambda: typed.get_node_props2int("user", [], ["nope"]), RuntimeError,
         r'^invalid include_props: property\("nope"\) is not defined on node\("user"\) \(status 7'),
        (lambda: typed.get_node_props2int("nope", [], ["age"]), RuntimeError,
         r'^the graph has no node type "nope" \(status 7: Invalid parameter\.\)$'),
        (lambda: typed.get_edge_props2int("nope", ["qty"]), RuntimeError, r'^the graph has no edge type "nope" \('),
        (lambda: typed.get_edge_prop([0], "nope"), RuntimeError, r'^no edge type has a property "nope" \(status 7'),
        # the text getter names them as the numeric getters do, never an empty (n, 0) array
        (lambda: karate.get_node_props2string("member", [], ["clubb"]), RuntimeError,
         r'^invalid include_props: property\("clubb"\) is not defined on node\("member"\) \(status 7'),
        (lambda: typed.get_node_props2string("user", [0, 1], ["uid"]), RuntimeError,
         r'^node id 0 is a node of type "item", not of node type "user" \(status 7'),
        (lambda: typed.get_node_props2string("user", [3, 70]), IndexError, r"^node id 70 is beyond"),
        (lambda: typed.get_edge_props2string("buys", ["nope"]), RuntimeError, r"^invalid include_props: nope \(status 7"),
    ]
    for call, kind, pattern in cases:
        with pytest.raises(kind, match=pattern):
            call()
    # what they can read is read
    assert karate.get_node_props2string("member", [0, 33], ["club"]).tolist() == [["Mr. Hi"], ["Officer"]]
    assert typed.get_edge_props2int("buys", ["qty"]).ravel().tolist() == [b[2] for b in BUYS]


def test_text_columns(typed):
    text = typed.get_node_props2string("user", [], ["name", "note", "ts"])
    assert text.shape == (4, 3)
    assert text.tolist() == [[u[col["name"]], u[col["note"]], str(u[col["ts"]])] for u in USERS]
    assert text[0][1] == "é one"  # a two-byte character comes back as one character
    edges = typed.get_edge_props2string("buys", ["tag"])
    assert edges.ravel().tolist() == [b[7] for b in BUYS]
    # an item among the ids of users is refused as the numeric getters refuse it, naming the id
    with pytest.raises(RuntimeError, match=r'^node id 0 is a node of type "item", not of node type "user" \(status 7'):
        typed.get_node_props2string("user", [4, 0])
    assert typed.get_node_props2string("user", [], []).shape == (4, 12)


EDGE_COLUMNS = [
    ("get_edge_props2int", "qty", np.int32, 2),
    ("get_edge_props2float", "amount", np.float32, 3),
    ("get_edge_props2double", "w", np.float64, 4),
    ("get_edge_props2bool", "ok", np.bool_, 5),
    ("get_edge_props2long", "big", np.int64, 6),
]


@pytest.mark.parametrize("method,name,dtype,column", EDGE_COLUMNS, ids=[c[0] for c in EDGE_COLUMNS])
def test_edge_columns(typed, method, name, dtype, column):
    got = getattr(typed, method)("buys", [name])
    assert got.dtype == dtype and got.shape == (4, 1)
    assert got.ravel().tolist() == np.array([b[column] for b in BUYS], dtype=dtype).tolist()


def test_edge_columns_without_names(vc, env):
    # an edge type whose properties are all 8-byte: None, [] and no argument read every one
    d = env["root"] / "wide"
    d.mkdir(exist_ok=True)
    (d / "a.csv").write_text("1\n2\n")
    (d / "e.csv").write_text("1,2,0.5,1.5\n2,1,2.5,3.5\n2,2,4.5,5.5\n")
    import json
    (d / "s.json").write_text(json.dumps({"db_name": "wide", "node_schema": [
        {"type": "a", "indexes": [{"name": "k_idx", "type": "unique", "props": ["k"]}],
         "props": [{"name": "k", "type": "int64", "default_value": "0", "cache_level": 1}]}],
        "edge_schema": [{"type": "e", "indexes": [], "props": [
            {"name": "x", "type": "float64", "default_value": "0", "cache_level": 1},
            {"name": "y", "type": "float64", "default_value": "0", "cache_level": 1}]}]}))
    (d / "i.json").write_text(json.dumps({"db_name": "wide", "nodes": [
        {"path": "a.csv", "type": "csv", "conf": {"type": "a", "props": [{"name": "k", "column": 0}]}}],
        "edges": [{"path": "e.csv", "type": "csv", "conf": {
            "type": "e", "props": [{"name": "x", "column": 2}, {"name": "y", "column": 3}],
            "start_node": {"type": "a", "unique": [{"name": "k", "column": 0}]},
            "end_node": {"type": "a", "unique": [{"name": "k", "column": 1}]}}}]}))
    g = vc.graph_handler("", env["config"], "", "", str(d / "s.json"), str(d / "i.json"))
    expected = [[0.5, 1.5], [2.5, 3.5], [4.5, 5.5]]
    for got in (g.get_edge_props2double("e"), g.get_edge_props2double("e", None), g.get_edge_props2double("e", [])):
        assert got.shape == (3, 2) and got.tolist() == expected
    g.close_graph()


def test_reshape_rules(typed):
    six = list(range(6))
    assert typed.reshape_node_props_array(six, b"nope", [1, 2]).shape == (2, 3)  # rows from the ids
    assert typed.reshape_node_props_array(six, b"nope", [], ["a", "b", "c"]).shape == (2, 3)  # columns from names
    assert typed.reshape_node_props_array(list(range(8)), b"user", [], []).shape == (4, 2)  # rows from the count
    assert typed.reshape_node_props_array(list(range(8)), bytearray(b"user"), None, None).shape == (4, 2)
    assert typed.reshape_edge_props_array(six, b"nope", ["a"]).shape == (6, 1)
    assert typed.reshape_edge_props_array(list(range(8)), b"buys", None).shape == (4, 2)
    with pytest.raises(TypeError):
        typed.reshape_node_props_array(six, "user")  # needs the count: the type must be bytes
    with pytest.raises(ValueError):
        typed.reshape_node_props_array(list(range(5)), b"user")  # numpy's own refusal


def test_node_props_map(typed):
    got = typed.get_node_props("user", ["age", "note", "ts", "level", "active", "w64", "age"])
    assert list(got) == ["age", "note", "ts", "level", "active", "w64"]
    assert got == {"age": users("age"), "note": users("note"), "ts": [str(x) for x in users("ts")],
                   "level": users("level"), "active": users("active"), "w64": users("w64")}
    assert typed.get_node_props("user", []) == {}
    # get_props_2_map on its own: None and empty names are skipped, non-text values kept as given
    values = [1, 2]
    pairs = [[(b"a", values), (None, [])], [(b"", [9]), (b"", [])]] + [[(b"", []), (b"", [])]] * 5 + \
        [[(b"", []), (b"s", [b"x", "é".encode()])]]
    got = typed.get_props_2_map(["a", "b", "c"], *pairs)
    assert got == {"a": [1, 2], "s": ["x", "é"]} and got["a"] is values


def test_whole_type_groups(typed):
    excluded = ["uid", "name", "level", "small", "big", "ts", "note"]
    bools, ints, longs, floats, feats, doubles, others = typed.get_node_all_props_with_type_diff("user", excluded)
    assert bools.tolist() == [[b] for b in users("active")]
    assert ints.dtype == np.int32 and ints.ravel().tolist() == users("age")
    assert longs.shape == (4, 0) and longs.dtype == np.int64
    assert floats.dtype == np.float32 and floats.ravel().tolist() == users("score")
    assert feats.dtype == np.float32 and feats.ravel().tolist() == users("feat_a")
    assert doubles.ravel().tolist() == users("w64") and others.shape == (4, 0)
    # without exclusions: texts in the others group read the fill value, the small integers their values
    longs, others = typed.get_node_all_props_with_type_diff("user")[2::4]
    assert longs.tolist() == [[u[col["uid"]], u[col["big"]]] for u in USERS]
    assert others.tolist() == [[INVALID, u[col["level"]], u[col["small"]], u[col["ts"]], INVALID] for u in USERS]
    edge = typed.get_edge_all_props_with_type_diff("buys", ["tag", "big"])
    assert edge[0].ravel().tolist() == [b[5] for b in BUYS] and edge[5].ravel().tolist() == [b[4] for b in BUYS]


def test_feature_group_of_every_width(vc, env):
    """The feature group of the whole-type read takes every "feat" property whatever its width: numbers
    rounded to float32, text the fill value (a 4-byte read alone would refuse the 8-byte ones)."""
    d = env["root"] / "feats"
    d.mkdir(exist_ok=True)
    props = [("k", "int64"), ("feat_i64", "int64"), ("feat_f64", "float64"), ("feat_txt", "string"),
             ("feat_i8", "int8"), ("feat_f32", "float32")]
    rows = [(1, 10000000000, 0.25, "a", -3, 1.5), (2, 7, -2.5, "b", 4, 2.5)]
    (d / "n.csv").write_text("".join(",".join(str(v) for v in r) + "\n" for r in rows))
    (d / "e.csv").write_text("1,2,0.75,3\n2,1,1.25,5000000000\n")
    prop = lambda n, t: {"name": n, "type": t, "default_value": "" if t == "string" else "0", "cache_level": 1}
    (d / "s.json").write_text(json.dumps({"db_name": "feats", "node_schema": [
        {"type": "n", "indexes": [{"name": "k_idx", "type": "unique", "props": ["k"]}],
         "props": [prop(n, t) for n, t in props]}],
        "edge_schema": [{"type": "e", "indexes": [], "props": [prop("feat_w", "float64"), prop("feat_n", "int64")]}]}))
    (d / "i.json").write_text(json.dumps({"db_name": "feats", "nodes": [
        {"path": "n.csv", "type": "csv", "conf": {"type": "n", "props": [
            {"name": n, "column": i} for i, (n, _) in enumerate(props)]}}],
        "edges": [{"path": "e.csv", "type": "csv", "conf": {
            "type": "e", "props": [{"name": "feat_w", "column": 2}, {"name": "feat_n", "column": 3}],
            "start_node": {"type": "n", "unique": [{"name": "k", "column": 0}]},
            "end_node": {"type": "n", "unique": [{"name": "k", "column": 1}]}}}]}))
    g = vc.graph_handler("", env["config"], "", "", str(d / "s.json"), str(d / "i.json"))
    try:
        feats = g.get_node_all_props_with_type_diff("n", ["k"])[4]
        assert feats.dtype == np.float32 and feats.shape == (2, 5)
        assert feats.tolist() == np.array([[1e10, 0.25, INVALID, -3, 1.5], [7, -2.5, INVALID, 4, 2.5]],
                                          dtype=np.float32).tolist()
        edge_feats = g.get_edge_all_props_with_type_diff("e")[4]
        assert edge_feats.tolist() == np.array([[0.75, 3], [1.25, 5e9]], dtype=np.float32).tolist()
        # 4-byte features alone still come through the typed read, the same values
        assert g.get_node_all_props_with_type_diff("n", ["k", "feat_i64", "feat_f64", "feat_txt"])[4].tolist() == \
            feats[:, 3:].tolist()
    finally:
        g.close_graph()


def test_adjacency_lists(typed, karate):
    src, dst, st, dt = typed.get_adjacencylist_from_etype("buys")
    # node ids become rows of their type's id list (the node cache)
    uid_row = {u[0]: i for i, u in enumerate(USERS)}
    iid_row = {it[0]: i for i, it in enumerate(ITEMS)}
    assert list(zip(src.tolist(), dst.tolist())) == [(uid_row[b[0]], iid_row[b[1]]) for b in BUYS]
    assert st.tolist() == [0] * 4 and dt.tolist() == [1] * 4
    # edge indexes give the raw end nodes
    s, d = typed.get_src_dst_by_edges([3, 0])
    assert list(zip(s.tolist(), d.tolist())) == [(USER_IDS[3], 0), (USER_IDS[0], 0)]
    assert [len(a) for a in typed.get_src_dst_by_edges([])] == [0, 0]
    with pytest.raises(IndexError):
        typed.get_src_dst_by_edges([4])
    ks, kd, _, _ = karate.get_adjacencylist_from_etype()
    assert set(zip(ks.tolist(), kd.tolist())) == karate_edges()


def test_whole_graph_edge_list_names_its_nodes(vc, env, typed):
    """The edge list of every edge type gives the node types of both ends beside the rows, so each pair
    names its two nodes on a graph of two node types (users and items share row numbers)."""
    uid_of = {i: u[0] for i, u in zip(USER_IDS, USERS)}
    iid_of = {i: it[0] for i, it in enumerate(ITEMS)}  # the items hold node ids 0 to 2
    bought = [(b[0], b[1]) for b in BUYS]
    names = typed.get_node_typeid_string_map()
    assert names == {0: "user", 1: "item"}
    raw = open_graph(vc, env, "typed", cache_node=False)  # the same graph; dropped, never closed (typed holds it)
    for g, rows in ((typed, True), (raw, False)):
        src, dst, st, dt = g.get_adjacencylist_from_etype()
        assert len(src) == len(dst) == len(st) == len(dt) == len(BUYS)
        assert st.dtype == dt.dtype == np.uint32 and st.tolist() == [0] * 4 and dt.tolist() == [1] * 4
        if rows:  # rows of the type's id list: the same numbers as node ids of the other type
            ids = {t: typed.get_all_node_id(n) for t, n in names.items()}
            src, dst = ([ids[t][r] for r, t in zip(x, types)] for x, types in ((src, st), (dst, dt)))
        assert [(uid_of[int(s)], iid_of[int(d)]) for s, d in zip(src, dst)] == bought
        # the same as the one edge type's list
        assert [a.tolist() for a in g.get_adjacencylist_from_etype("buys")] == \
            [a.tolist() for a in g.get_adjacencylist_from_etype("")]


def _neighbours():
    nb = defaultdict(set)
    for a, b in karate_edges():
        nb[a].add(b)
        nb[b].add(a)
    return nb


def test_sampling_gives_real_edges(karate):
    edges = karate_edges()
    seeds, nbs = karate.sampling_no_weight("member", [0, 5, 33, 16], 3, False, 0.5, -1)
    assert seeds.dtype == nbs.dtype == np.uint32 and len(seeds) == len(nbs) > 0
    assert all((n, s) in edges for s, n in zip(seeds.tolist(), nbs.tolist()))  # n -> s is an edge
    assert sum(1 for s in seeds.tolist() if s == 33) == 3 and 0 not in seeds.tolist()  # node 0 has no in-edges
    s2, n2, idx = karate.sampling_no_weight_nodes_edges("member", [33, 5], 2, True, 0.5)
    assert isinstance(idx, list) and len(idx) == len(s2) == len(n2)
    src, dst = karate.get_src_dst_by_edges(idx)  # the indexes name the sampled edges themselves
    assert src.tolist() == n2.tolist() and dst.tolist() == s2.tolist()
    empty = karate.sampling_no_weight("member", [], 3, False, 0.5, -1)
    assert [len(a) for a in empty] == [0, 0]
    # every call (every epoch of training) draws another sample: node 33 has 17 in-edges, fan-out 5
    draws = {tuple(karate.sampling_no_weight("member", [33], 5, False, 0.5, -1)[1].tolist()) for _ in range(4)}
    assert len(draws) > 1


def test_node2vec_walks_follow_out_edges(karate):
    edges = karate_edges()
    walks, none = karate.sampling_Node2vec([0, 2, 33], 1.0, 1.0, 4)
    assert none is None and walks.shape == (3, 5) and walks.dtype == np.uint32
    assert walks[:, 0].tolist() == [0, 2, 33]
    for walk in walks.tolist():
        steps = [x for x in walk if x != 4294967295]
        assert all((a, b) in edges for a, b in zip(steps, steps[1:]))
        assert walk[len(steps):] == [4294967295] * (5 - len(steps))
    assert walks[2].tolist() == [33] + [4294967295] * 4  # node 33 has no out-edges
    assert karate.sampling_Node2vec([], 1.0, 1.0, 3)[0].shape == (0, 4)
    # weights give out-record positions their shares: a negative, infinite or NaN weight, or none
    # positive, is refused naming the weight, before any walk
    for weights, pattern in (([1.0, -1.0], r"prob_list\[1\] is -1: weights must be finite and not negative"),
                             ([-0.5] * 78, r"prob_list\[0\] is -0\.5: "),
                             ([1.0, float("inf")], r"prob_list\[1\] is inf: "),
                             ([float("nan")], r"prob_list\[0\] is nan: "),
                             ([0.0, 0.0], r"prob_list has no positive weight")):
        with pytest.raises(ValueError, match="^node2vec: " + pattern):
            karate.sampling_Node2vec([0, 2], 1.0, 1.0, 4, weights)
    weighted, _ = karate.sampling_Node2vec([0], 1.0, 1.0, 1, [0.0, 1.0])  # always the second out-record
    assert weighted.tolist()[0][1] in {b for a, b in edges if a == 0}


def test_simple_neighbourhood(karate):
    nb = _neighbours()
    dist = {0: 0}
    frontier = [0]
    while frontier:
        nxt = []
        for n in frontier:
            for m in nb[n]:
                if m not in dist:
                    dist[m] = dist[n] + 1
                    nxt.append(m)
        frontier = nxt
    for lo, hi in ((1, 1), (1, 2), (2, 2)):
        got = karate.query_simple_neighbour(0, lo, hi)
        assert got.dtype == np.uint32
        assert set(got.tolist()) == {n for n, d in dist.items() if lo <= d <= hi}, (lo, hi)


def test_partitions_and_subgraphs(karate):
    nodes, edges = karate.split_graph_by_nodes(1, 1, b"karate")
    assert nodes.tolist() == [0] * 34 and set(edges.tolist()) <= {0}
    parts, _ = karate.split_graph_by_nodes(2, 1, b"karate")
    assert len(parts) == 34 and set(parts.tolist()) == {0, 1}
    sub = karate.get_subgraph(parts, 0, 2, 1)
    src, dst, inner, node_ids, reserved, edge_ids, n_inner, n_edges = sub
    assert len(reserved) == 0 and len(src) == len(dst) == len(edge_ids) == n_edges
    assert n_inner == (parts == 0).sum() and inner.tolist().count(1) == n_inner
    edges_set = karate_edges()
    assert all((node_ids[s], node_ids[d]) in edges_set for s, d in zip(src.tolist(), dst.tolist()))
    with pytest.raises(ValueError):
        karate.split_graph_by_nodes(0, 1, b"karate")


def test_partition_refusals_print_nothing(karate, ring, capfd):
    # more parts than node ids: refused before the partitioner could answer or print anything
    for graph, parts in ((ring, 5), (ring, 1000), (karate, 35)):
        for method in (0, 1):
            with pytest.raises(RuntimeError, match=r"^cannot split \d+ node ids into %d parts "
                                                   r"\(status 7: Invalid parameter\.\)$" % parts):
                graph.split_graph_by_nodes(parts, method, b"")
    for method in (0, 1):  # as many parts as node ids is still a split
        parts, _ = ring.split_graph_by_nodes(4, method, b"")
        assert len(parts) == 4 and set(parts.tolist()) <= {0, 1, 2, 3}
    # a part list of another length than the node ids
    for node_parts in ([0, 0, 1], [0] * 5, []):
        with pytest.raises(RuntimeError, match=r"^node_parts holds %d entries, the graph has 4 node ids "
                                               r"\(status 7: Invalid parameter\.\)$" % len(node_parts)):
            ring.get_subgraph(node_parts, 0, 1, 1)
    assert ring.get_subgraph([0, 0, 1, 1], 0, 2, 0)[6] == 2
    assert capfd.readouterr().out == ""


def test_subgraph_parts_out_of_range_are_refused(karate, ring):
    parts, _ = karate.split_graph_by_nodes(2, 1, b"")
    cases = [
        (parts, 2, 2, r"^part 2 is not one of the 2 parts \(0 to 1\)"),
        (parts, 5, 2, r"^part 5 is not one of the 2 parts \(0 to 1\)"),
        (parts, -1, 2, r"^part -1 is not one of the 2 parts \(0 to 1\)"),
        (parts, 0, 0, r"^part 0 is not one of the 0 parts"),
        (parts, 1, 1, r"^part 1 is not one of the 1 parts \(0 to 0\)"),
    ]
    for node_parts, part, num_parts, pattern in cases:
        with pytest.raises(RuntimeError, match=pattern + r".* \(status 7: Invalid parameter\.\)$"):
            karate.get_subgraph(node_parts, part, num_parts, 1)
    # a partition of more parts than num_parts says: node 2 of the ring is given part 3
    with pytest.raises(RuntimeError, match=r"^node_parts gives node id 2 part 3, not one of the 2 parts \(status 7"):
        ring.get_subgraph([0, 1, 3, 1], 0, 2, 1)
    # a part that METIS left empty is still a part: an empty subgraph
    assert ring.get_subgraph([0, 0, 0, 0], 1, 2, 1)[6:] == (0, 0)


@pytest.mark.parametrize("graph", ["karate", "typed"])
def test_part_edges_by_the_guides_recipe(request, graph):
    """The edge_ids of a subgraph are adjacency positions, not global edge indexes; the guide's recipe
    gives a part's edges by global edge index: exactly the edges whose end node lies in the part."""
    g = request.getfixturevalue(graph)
    if graph == "karate":
        edges = sorted(karate_edges())
    else:
        row = {u[0]: i for i, u in zip(USER_IDS, USERS)}
        edges = sorted((row[b[0]], b[1] - 1) for b in BUYS)  # item iid k is node id k - 1
    node_part, edge_part = g.split_graph_by_nodes(2, 1, b"")
    n = sum(g.get_edges_num(t) for t in g.get_edge_type_list())
    assert n == len(edges)
    starts, ends = g.get_src_dst_by_edges(np.arange(n))
    for p in (0, 1):
        part = np.flatnonzero(node_part[ends] == p)
        got = sorted(zip(starts[part].tolist(), ends[part].tolist()))
        assert got == sorted(e for e in edges if node_part[e[1]] == p), p
        src, dst, inner, node_ids, _, edge_ids, n_inner, n_edges = g.get_subgraph(node_part, p, 2, 1)
        sub_edges = list(zip(node_ids[src].tolist(), node_ids[dst].tolist()))
        assert {e for e in sub_edges if node_part[e[1]] == p} == set(got)
        # the positions index the edge parts: each subgraph edge's part is its end node's
        assert edge_part[edge_ids].tolist() == node_part[node_ids[dst]].tolist()
    if graph == "karate":
        # the positions run past the edge count: given as edge indexes they would not name these edges
        assert int(g.get_subgraph(node_part, 0, 2, 1)[5].max(initial=0)) >= n or \
            int(g.get_subgraph(node_part, 1, 2, 1)[5].max(initial=0)) >= n


def test_analytics(karate):
    scores = karate.pagerank(0.85, 30, 1e-7, 1.0, True, "", "")
    assert scores.dtype == np.float32 and scores.shape == (34,)
    assert set(np.argsort(-scores)[:2].tolist()) == {0, 33}  # the instructor and the administrator
    # a weight property without an edge type is ignored: the unweighted scores
    assert karate.pagerank(0.85, 30, 1e-7, 1.0, True, "", "no_such_weight").tolist() == scores.tolist()
    for damping in (float("nan"), 5.0, -0.1, float("inf")):
        with pytest.raises(RuntimeError, match=r"^Damping factor should be a number in \[0, 1\]! "
                                               r"\(status 7: Invalid parameter\.\)$"):
            karate.pagerank(damping, 30, 1e-7, 1.0, True, "", "")
    assert karate.pagerank(0.0, 30, 1e-7, 1.0, True, "", "").tolist() == [1.0] * 34
    communities, count = karate.louvain("", "", 10, 10, 1)
    assert communities.dtype == np.uint32 and len(communities) == 34 and count == len(set(communities.tolist()))
    assert 2 <= count <= 6
    with pytest.raises(RuntimeError, match=r'^louvain: the graph has no edge type "nope" \(status \d+: Not found\.\)$'):
        karate.louvain("nope", "", 10, 10, 0)
    for weight in ("nope", ""):  # the sample's friendships have no weight property at all
        with pytest.raises(RuntimeError, match=r'^louvain: edge type "friend" has no numeric weight property "%s"; '
                                               r'.*\(status 7: Invalid parameter\.\)$' % weight):
            karate.louvain("friend", weight, 10, 10, 0)
    components, n = karate.wcc()
    assert components.tolist() == [0] * 34 and n == 1
    _, strong = karate.scc()
    assert strong == 34  # every friendship points from the lower id to the higher
    assert len(karate.lpa(5)) == 34
    core = karate.k_core(4).tolist()
    nb = _neighbours()
    assert core and all(len(nb[n] & set(core)) >= 4 for n in core)


@pytest.fixture(scope="module")
def wide(vc, env):
    """A graph large enough for calls that take a while: 60,000 nodes, each with out-edges to the next 8."""
    d = env["root"] / "wide"
    d.mkdir(exist_ok=True)
    n, k = 60000, 8
    _write_text(d / "wide_nodes.csv", "".join("%d\n" % i for i in range(n)))
    _write_text(d / "wide_edges.csv", "".join("%d,%d\n" % (i, (i + j) % n) for i in range(n) for j in range(1, k + 1)))
    schema = {"db_name": "wide", "node_schema": [
        {"type": "n", "indexes": [{"name": "k_idx", "type": "unique", "props": ["k"]}],
         "props": [{"name": "k", "type": "int64", "default_value": "0", "cache_level": 1}]}],
        "edge_schema": [{"type": "next", "indexes": [], "props": []}]}
    iconf = {"db_name": "wide",
             "nodes": [{"path": "wide_nodes.csv", "type": "csv",
                        "conf": {"type": "n", "props": [{"name": "k", "column": 0}]}}],
             "edges": [{"path": "wide_edges.csv", "type": "csv", "conf": {
                 "type": "next", "props": [],
                 "start_node": {"type": "n", "unique": [{"name": "k", "column": 0}]},
                 "end_node": {"type": "n", "unique": [{"name": "k", "column": 1}]}}}]}
    _write_text(d / "wide_schema.json", json.dumps(schema))
    _write_text(d / "wide_import.json", json.dumps(iconf))
    g = vc.graph_handler("", env["config"], "", "", str(d / "wide_schema.json"), str(d / "wide_import.json"))
    yield g, n, k
    g.close_graph()


def _write_text(path, text):
    with open(path, "w") as f:
        f.write(text)


def _ticks_during(call, least=0.3):
    """Runs call over and over for at least `least` seconds while another Python thread ticks every
    millisecond; gives (seconds, ticks, calls). A call that holds the interpreter lock lets the ticker
    run only between calls."""
    ticks, stop = [0], threading.Event()

    def tick():
        while not stop.is_set():
            time.sleep(0.001)
            ticks[0] += 1

    worker = threading.Thread(target=tick)
    worker.start()
    try:
        time.sleep(0.05)  # the ticker is running before the first call starts
        before, t0, calls = ticks[0], time.monotonic(), 0
        while calls == 0 or time.monotonic() - t0 < least:
            call(calls)
            calls += 1
        return time.monotonic() - t0, ticks[0] - before, calls
    finally:
        stop.set()
        worker.join()


def test_long_calls_let_other_threads_run(wide):
    """Another Python thread keeps running while a long call works: the analytics, every column write
    and the addition of an edge property release the interpreter lock."""
    g, n, k = wide
    expected = g.pagerank(0.85, 1000, 0.0, 1.0, True, "", "")
    ranks = []
    edges = n * k
    for kind, type_number in (("float", 17), ("int", 14), ("double", 18), ("bool", 11), ("string", 2)):
        g.add_node_property("n", "w_" + kind, type_number, 1, "" if kind == "string" else "0")
        g.add_edge_property("next", "w_" + kind, type_number, 1, "" if kind == "string" else "0")
    node_values = {"float": np.arange(n, dtype=np.float32), "int": np.arange(n, dtype=np.int32),
                   "double": np.arange(n, dtype=np.float64), "bool": [True, False] * (n // 2),
                   "string": [b"v%d" % i for i in range(n)]}
    edge_values = {"float": np.arange(edges, dtype=np.float32), "int": np.arange(edges, dtype=np.int32),
                   "double": np.arange(edges, dtype=np.float64), "bool": [True, False] * (edges // 2),
                   "string": [b"e%d" % (i % 1000) for i in range(edges)]}
    calls = [("pagerank", lambda i: ranks.append(g.pagerank(0.85, 1000, 0.0, 1.0, True, "", "")))]
    for kind in node_values:
        calls.append(("nodes " + kind, lambda i, kind=kind: getattr(g, "update_all_nodes_%s_property" % kind)(
            "n", "w_" + kind, node_values[kind])))
        calls.append(("edges " + kind, lambda i, kind=kind: getattr(g, "update_all_edges_%s_property" % kind)(
            "next", "w_" + kind, edge_values[kind])))
    calls.append(("add_edge_property", lambda i: g.add_edge_property("next", "added_%d" % i, 14, 1, "0")))
    for what, call in calls:
        elapsed, during, count = _ticks_during(call)
        # Each tick takes at least a millisecond; holding the interpreter lock for the call gave about
        # one tick per call. A tenth of the possible ticks leaves room for a loaded machine.
        assert during >= 0.1 * elapsed / 0.001, (what, during, elapsed, count)
    assert all(r.tolist() == expected.tolist() for r in ranks) and len(expected) == n
    # the writes took: the last values of each column read back
    assert g.get_node_props2float("n", [0, n - 1], ["w_float"]).ravel().tolist() == [0.0, n - 1.0]
    assert g.get_edge_props2int("next", ["w_int"]).ravel()[-1] == edges - 1
    assert g.get_edge_prop_type_from_name("next", "added_0") == 14


def test_threads_sampling_one_handler_get_real_edges(wide):
    g, n, k = wide
    errors, results = [], []

    def sample(seed):
        rng = np.random.default_rng(seed)
        try:
            for _ in range(20):
                seeds = rng.integers(0, n, 2000, dtype=np.int64)
                results.append(g.sampling_no_weight("n", seeds, 4, False, 0.5, -1))
                results.append(g.sampling_Node2vec(seeds[:200], 1.0, 1.0, 5)[0])
        except Exception as e:  # pragma: no cover - reported below
            errors.append(e)

    threads = [threading.Thread(target=sample, args=(i,)) for i in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not errors and len(results) == 4 * 20 * 2
    for r in results:
        if isinstance(r, tuple):  # in-neighbours: n -> s is an edge, s - n in 1..k (mod n)
            s, nb = (a.astype(np.int64) for a in r)
            assert len(s) == len(nb) > 0 and np.all((s - nb - 1) % n < k)
        else:  # walks along out-edges
            steps = r.astype(np.int64)
            assert steps.shape == (200, 6) and np.all((steps[:, 1:] - steps[:, :-1] - 1) % n < k)


def test_derived_graph_from_a_neighbourhood(vc, env, karate):
    nb = _neighbours()
    members = {0} | nb[0]
    induced = sum(1 for a, b in karate_edges() if a in members and b in members)
    karate.create_subgraph_with_node_neighbour([0], 2, 1, "karate_sub")
    sub = open_graph(vc, env, "karate_sub")
    try:
        assert sub.get_nodes_num("member") == len(members)
        assert len(nb[0]) <= sub.get_edges_num("friend") <= induced
    finally:
        sub.close_graph()
    # Deriving over the handler's own graph would delete the source first.
    with pytest.raises(RuntimeError, match="Invalid parameter"):
        karate.create_subgraph_with_node_neighbour([0], 2, 1, "karate")
    assert karate.get_nodes_num("member") == 34
    # A direction the query does not know, or a seed that is no node, would derive a graph of
    # something else: refused, naming it, and nothing is created (the graph of that name stays).
    for seeds, direction, pattern in (([0], 9, r"^direction 9: needs 0 \(in-edges\), 1 \(out-edges\) or 2 \(both\)"),
                                      ([0], -1, r"^direction -1: "),
                                      ([0, 1000], 2, r"^seed node id 1000 is not a node of the graph"),
                                      ([34], 0, r"^seed node id 34 is not a node of the graph")):
        with pytest.raises(RuntimeError, match=pattern + r".* \(status 7: Invalid parameter\.\)$"):
            karate.create_subgraph_with_node_neighbour(seeds, direction, 1, "karate_sub")
    sub = open_graph(vc, env, "karate_sub")
    assert sub.get_nodes_num("member") == len(members)
    sub.close_graph()


def test_degrees_and_index_lookup(typed, karate):
    nb = _neighbours()
    assert karate.get_inout_degree(2, 1000) == [len(nb[n]) for n in range(34)]
    assert karate.get_inout_degree(0, 3) == [0, 1, 2] and karate.get_inout_degree(1, 0) == []
    assert karate.get_inout_degree(3, 2) == [2 ** 64 - 1] * 2
    rows = typed.get_node_id_by_outter_index("user", "uid", [3, 1, 99])
    assert rows.dtype == np.uint32 and rows.tolist() == [2, 0, 4294967295]
    assert len(typed.get_node_id_by_outter_index("user", "uid", [])) == 0
    assert typed.get_label_num_and_max_feats("user", "level", ["uid", "big", "ts", "w64", "note", "name"]) == (4, 24)


@pytest.fixture(scope="module")
def writable(vc, env):
    d = env["root"] / "writable"
    d.mkdir(exist_ok=True)
    schema, iconf = write_typed(str(d), "typed_w")
    g = vc.graph_handler("", env["config"], "", "", schema, iconf)
    yield g
    g.close_graph()


def test_updates(vc, env, writable):
    g = writable
    with pytest.raises(RuntimeError, match=r'^3 values for 4 nodes of type "user" \(property "age"\): one value per '
                                           r'node \(status 7: Invalid parameter\.\)$'):
        g.update_all_nodes_int_property("user", "age", [1, 2, 3])
    assert g.get_node_props2int("user", [], ["age"]).ravel().tolist() == users("age")  # untouched
    g.update_all_nodes_float_property("user", "score", [0.1, 0.2, 0.3, 0.4])
    assert g.get_node_props2float("user", [], ["score"]).ravel().tolist() == \
        np.array([0.1, 0.2, 0.3, 0.4], dtype=np.float32).tolist()
    assert g.get_all_node_id("user").tolist() == USER_IDS
    g.update_all_nodes_string_property("user", "name", [b"a", bytearray(b"b"), b"c", "é".encode()])
    g.update_all_nodes_bool_property("user", "active", [1, 0, 0, 1])
    g.update_all_nodes_double_property("user", "w64", [1, 2, 3, 4])
    g.update_all_edges_int_property("buys", "qty", [4, 3, 2, 1])
    g.update_all_edges_string_property("buys", "tag", [b"w", b"x", b"y", b"z"])
    with pytest.raises(RuntimeError, match=r'^1 values for 4 edges of type "buys" \(property "ok"\)'):
        g.update_all_edges_bool_property("buys", "ok", [True])
    # what the graph lacks (or already has) is named, the status kept, nothing written
    named = [
        (lambda: g.update_all_nodes_int_property("nope", "age", [1]), r'the graph has no node type "nope" \(status 7: '),
        (lambda: g.update_all_nodes_float_property("user", "nope", [1.0] * 4),
         r'node type "user" has no property "nope" \(status 7: '),
        (lambda: g.update_all_edges_int_property("nope", "qty", [1]), r'the graph has no edge type "nope" \(status 7: '),
        (lambda: g.update_all_edges_int_property("buys", "nope", [1] * 4),
         r'edge type "buys" has no property "nope" \(status 7: '),
        (lambda: g.add_node_property("nope", "x", 14, 1, "0"), r'the graph has no node type "nope" \(status 3: Not found'),
        (lambda: g.add_node_property("user", "age", 14, 1, "0"),
         r'node type "user" already has a property "age" \(status 5: Already exist'),
        (lambda: g.remove_node_property("user", "nope"), r'node type "user" has no property "nope" \(status 3: Not found'),
        (lambda: g.remove_node_property("nope", "age"), r'the graph has no node type "nope" \(status 3: Not found'),
        (lambda: g.remove_edge_property("buys", "nope"), r'edge type "buys" has no property "nope" \(status 3: Not found'),
        (lambda: g.add_edge_property("nope", "w", 14, 1, "0"), r'the graph has no edge type "nope" \(status 7: '),
    ]
    for call, pattern in named:
        with pytest.raises(RuntimeError, match="^" + pattern):
            call()
    assert g.get_node_props2int("user", [], ["age"]).ravel().tolist() == users("age")
    g.add_node_property("user", "extra", vc.VornEntityPropertyType.Int32.value, 1, "5")
    assert g.get_node_prop_type_from_name("user", "extra") == 14
    g.add_edge_property("buys", "rank", 14, 5, "7")
    assert g.get_edge_prop_type_from_name("buys", "rank") == 14
    g.remove_node_property("user", "extra")
    # what was written is what the stored graph holds after a reopen
    g.close_graph()
    again = open_graph(vc, env, "typed_w")
    assert again.get_node_props("user", ["name", "active", "w64"]) == {
        "name": ["a", "b", "c", "é"], "active": [True, False, False, True], "w64": [1.0, 2.0, 3.0, 4.0]}
    assert again.get_edge_props2int("buys", ["qty"]).ravel().tolist() == [4, 3, 2, 1]
    assert again.get_edge_props2string("buys", ["tag"]).ravel().tolist() == ["w", "x", "y", "z"]
    g.init_from_loading("typed_w", env["config"], "", "", "", "")  # the same object loads again
    assert g.get_nodes_num("user") == 4


def test_a_column_write_is_durable_when_it_returns_and_refused_whole(vc, env):
    """A process killed right after its column writes returned leaves them in the store; a write with
    one bad value (the last) changes nothing, in memory or stored."""
    d = env["root"] / "durable"
    d.mkdir(exist_ok=True)
    schema, iconf = write_typed(str(d), "typed_d")
    child = subprocess.run(
        [sys.executable, "-c", "import os, sys\nimport numpy as np\nfrom dezezaz import vorncall\n"
         "g = vorncall.graph_handler('', sys.argv[1], '', '', sys.argv[2], sys.argv[3])\n"
         "g.update_all_nodes_int_property('user', 'age', np.array([40, 41, 42, 43], dtype=np.int32))\n"
         "g.update_all_nodes_float_property('user', 'score', np.arange(8, dtype=np.float32)[::2] / 4)\n"
         "g.update_all_edges_double_property('buys', 'w', [0.25, 0.5, 0.75, 1.0])\n"
         "g.update_all_edges_string_property('buys', 'tag', [b'p', b'q', b'r', b's'])\n"
         "os.kill(os.getpid(), 9)\n", env["config"], schema, iconf],
        env=dict(os.environ, PYTHONPATH=os.path.join(BUILD, "python")), cwd=str(env["root"]), capture_output=True,
        text=True, timeout=120)
    assert child.returncode == -9, child.stderr
    g = open_graph(vc, env, "typed_d")
    written = {"age": [40, 41, 42, 43], "score": [0.0, 0.5, 1.0, 1.5], "w": [0.25, 0.5, 0.75, 1.0],
               "tag": ["p", "q", "r", "s"]}

    def stored(h):
        return {"age": h.get_node_props2int("user", [], ["age"]).ravel().tolist(),
                "score": h.get_node_props2float("user", [], ["score"]).ravel().tolist(),
                "w": h.get_edge_props2double("buys", ["w"]).ravel().tolist(),
                "tag": h.get_edge_props2string("buys", ["tag"]).ravel().tolist()}

    assert stored(g) == written
    refused = [
        (lambda: g.update_all_nodes_string_property("user", "age", [b"1", b"2", b"3", b"x"]), "age"),
        (lambda: g.update_all_edges_string_property("buys", "w", [b"1", b"2", b"3", b"x"]), "w"),
        (lambda: g.update_all_edges_string_property("buys", "tag", [b"t"] * 3), "tag"),
    ]
    for call, name in refused:
        with pytest.raises(RuntimeError, match=name):
            call()
        assert stored(g) == written, name
    # a value that is not UTF-8 is quoted in the message byte by byte, never an empty message
    with pytest.raises(RuntimeError, match=r"^invalid value for property tag: \\xff\\xfe \(status 7: "):
        g.update_all_edges_string_property("buys", "tag", [b"p", b"\xff\xfe", b"r", b"s"])
    assert stored(g) == written
    g.close_graph()
    assert stored(open_graph(vc, env, "typed_d")) == written


def _store_bytes(path):
    total = 0
    for root, _, files in os.walk(path):
        for name in files:
            try:
                total += os.path.getsize(os.path.join(root, name))
            except OSError:
                pass  # removed while the store was walked
    return total


def test_rewriting_a_column_gives_back_the_rows_it_replaced(vc, env):
    """Whole-column writes of one edge column, one after another and across a close and reopen: the
    store gives back what each write replaced, staying within 1.3 times its size after the first
    write, and holds the last values."""
    d = env["root"] / "rewrites"
    d.mkdir(exist_ok=True)
    nodes, edges = 2000, 150000
    (d / "v.csv").write_text("".join("%d\n" % i for i in range(nodes)))
    # the rows are mostly an uncached text, which only the store holds: they, not the memory images,
    # make up the store
    (d / "e.csv").write_text("".join("%d,%d,%040x,0\n" % (k % nodes, (k * 7 + 1) % nodes, k * 2654435761 % (1 << 160))
                                     for k in range(edges)))
    schema = {"db_name": "rewrites", "node_schema": [
        {"type": "v", "indexes": [{"name": "k_idx", "type": "unique", "props": ["k"]}],
         "props": [{"name": "k", "type": "int64", "default_value": "0", "cache_level": 1}]}],
        "edge_schema": [{"type": "e", "indexes": [], "props": [
            {"name": "note", "type": "string", "default_value": ""},
            {"name": "y", "type": "float32", "default_value": "0", "cache_level": 1}]}]}
    iconf = {"db_name": "rewrites",
             "nodes": [{"path": "v.csv", "type": "csv", "conf": {"type": "v", "props": [{"name": "k", "column": 0}]}}],
             "edges": [{"path": "e.csv", "type": "csv", "conf": {
                 "type": "e", "props": [{"name": "note", "column": 2}, {"name": "y", "column": 3}],
                 "start_node": {"type": "v", "unique": [{"name": "k", "column": 0}]},
                 "end_node": {"type": "v", "unique": [{"name": "k", "column": 1}]}}}]}
    (d / "schema.json").write_text(json.dumps(schema))
    (d / "import.json").write_text(json.dumps(iconf))
    g = vc.graph_handler("", env["config"], "", "", str(d / "schema.json"), str(d / "import.json"))
    store = env["root"] / "data" / "rewrites"
    ys = np.arange(edges, dtype=np.float32) / 4
    g.update_all_edges_float_property("e", "y", ys + 1)
    first = _store_bytes(store)
    writes = 10
    for k in range(2, writes + 1):
        if k == writes // 2:
            g.close_graph()
            g = open_graph(vc, env, "rewrites")
        g.update_all_edges_float_property("e", "y", ys + k)
    deadline = time.monotonic() + 60
    while _store_bytes(store) > 1.3 * first and time.monotonic() < deadline:
        time.sleep(0.2)
    assert _store_bytes(store) <= 1.3 * first, (first, _store_bytes(store))
    assert np.array_equal(g.get_edge_props2float("e", ["y"]).ravel(), ys + writes)
    g.close_graph()


def test_a_column_write_that_clashes_with_a_unique_key_names_the_property(vc, env):
    """Node and edge columns under a unique index: a value that another entity keeps, or one given to
    two entities, refuses the whole write with 22, naming the property; nothing changes."""
    d = env["root"] / "unique_cols"
    d.mkdir(exist_ok=True)
    (d / "v.csv").write_text("".join("%d\n" % i for i in range(6)))
    (d / "e.csv").write_text("".join("%d,%d,%d\n" % (i, (i + 1) % 6, i) for i in range(6)))
    schema = {"db_name": "unique_cols", "node_schema": [{
        "type": "v", "indexes": [{"name": "k_idx", "type": "unique", "props": ["k"]}],
        "props": [{"name": "k", "type": "int32", "default_value": "0", "cache_level": 1}]}],
        "edge_schema": [{"type": "e", "indexes": [{"name": "w_idx", "type": "unique", "props": ["w"]}],
                         "props": [{"name": "w", "type": "int32", "default_value": "0", "cache_level": 1}]}]}
    iconf = {"db_name": "unique_cols",
             "nodes": [{"path": "v.csv", "type": "csv", "conf": {"type": "v", "props": [{"name": "k", "column": 0}]}}],
             "edges": [{"path": "e.csv", "type": "csv", "conf": {
                 "type": "e", "props": [{"name": "w", "column": 2}],
                 "start_node": {"type": "v", "unique": [{"name": "k", "column": 0}]},
                 "end_node": {"type": "v", "unique": [{"name": "k", "column": 1}]}}}]}
    (d / "schema.json").write_text(json.dumps(schema))
    (d / "import.json").write_text(json.dumps(iconf))
    g = vc.graph_handler("", env["config"], "", "", str(d / "schema.json"), str(d / "import.json"))

    def columns():
        return (g.get_node_props2int("v", [], ["k"]).ravel().tolist(),
                g.get_edge_props2int("e", ["w"]).ravel().tolist())

    before = columns()
    assert before == ([0, 1, 2, 3, 4, 5], [0, 1, 2, 3, 4, 5])
    def nodes(*keys):
        return lambda: g.update_all_nodes_int_property("v", "k", np.array(keys, dtype=np.int32))

    def edges(*keys):
        return lambda: g.update_all_edges_int_property("e", "w", np.array(keys, dtype=np.int32))

    clashes = [
        ("two nodes, one key", nodes(9, 9, 2, 3, 4, 5), "property k of node type v"),
        # node 0 takes key 5 while node 5, later in the list, still holds it
        ("a key another node keeps", nodes(5, 1, 2, 3, 4, 0), "property k of node type v"),
        ("two edges, one key", edges(7, 8, 9, 9, 10, 11), "property w of edge type e"),
    ]
    for name, call, named in clashes:
        with pytest.raises(RuntimeError, match=r"^writing %s: a value is a unique key .*\(status 22: " % named):
            call()
        assert columns() == before, name
    g.close_graph()


def test_close_and_reopen_keep_the_catalogue(vc, env):
    g = open_graph(vc, env, "ring")
    assert "ring" in g.dbm_get_graph_list()
    assert g.close_graph() is None and g.close_graph() is None
    with pytest.raises(RuntimeError, match="Database not loaded"):
        g.get_adj_table()
    del g
    assert open_graph(vc, env, "ring").get_edges_num("next") == 4


def _files_naming(d, schema_changes=None, import_changes=None):
    """A copy of the ring's schema and import configuration under d (db_name "ring", the stored
    graph a refused load must leave alone), with keys replaced."""
    schema, iconf = write_ring(str(d), "ring")
    for path, changes in ((schema, schema_changes), (iconf, import_changes)):
        with open(path) as f:
            obj = json.load(f)
        for key, value in (changes or {}).items():
            if key == "edge_path":
                obj["edges"][0]["path"] = value
            elif key == "cache_level":
                obj["node_schema"][0]["props"][0]["cache_level"] = value
            else:
                obj[key] = value
        with open(path, "w") as f:
            json.dump(obj, f)
    return schema, iconf


def test_refused_loads_name_the_file_or_key_and_replace_nothing(vc, env, tmp_path):
    cases = [
        ("missing import configuration", {}, None, RuntimeError,
         r"^import configuration %s cannot be read \(status 19: " % (tmp_path / "nope.json")),
        ("missing data file", {}, {"edge_path": "no_such_edges.csv"}, RuntimeError,
         r"^import configuration: edge file inaccessible: %s \(status 19: "
         % (tmp_path / "missing_data_file" / "no_such_edges.csv")),
        ("node_schema not a list", {"node_schema": 5}, None, RuntimeError,
         r'^schema file .*ring_schema\.json: "node_schema" must be a list of types, not 5 \(status 7: '),
        ("edge_schema not a list", {"edge_schema": {"type": "next"}}, None, RuntimeError,
         r'^schema file .*: "edge_schema" must be a list of types, not \{'),
        ("graph name with a slash", {"db_name": "a/b"}, None, RuntimeError,
         r'^schema file .*ring_schema\.json: graph name "a/b" \("db_name"\) refused: special character not allowed @1 '
         r'\(status 7: Invalid parameter\.\)$'),
        ("empty graph name", {"db_name": ""}, None, RuntimeError,
         r'^schema file .*: graph name "" \("db_name"\) refused: the name is empty \(status 7'),
        ("files naming different graphs", {}, {"db_name": "other"}, RuntimeError,
         r'^import configuration .*ring_import\.json names graph "other" \("db_name"\), the schema file '
         r'.*ring_schema\.json names graph "ring" \(status 7: Invalid parameter\.\)$'),
    ]
    for name, schema_changes, import_changes, kind, pattern in cases:
        d = tmp_path / name.replace(" ", "_")
        d.mkdir()
        schema, iconf = _files_naming(d, schema_changes, import_changes)
        if name == "missing import configuration":
            iconf = str(tmp_path / "nope.json")
        with pytest.raises(kind, match=pattern):
            vc.graph_handler("", env["config"], "", "", schema, iconf)
        assert open_graph(vc, env, "ring").get_edges_num("next") == 4, name


def test_a_cache_level_that_is_no_integer_leaves_the_property_uncached(tmp_path):
    """A word, a fraction or a number past int as "cache_level": the import goes on, the property is
    stored uncached (level -1), and the log warns naming the file, the key and the property. A fresh
    process, for a configuration that logs warnings."""
    config = tmp_path / "vorn.conf"
    config.write_text("".join("%s = %s\n" % (k, tmp_path / v) for k, v in (
        ("db.data.path", "data"), ("oplog.path", "oplog"), ("db.log.path", "log"), ("gnn.home", "gnn"))) +
        "db.log.level = 4\n")
    cases = [("word", "high"), ("fraction", 1.5), ("past_int", 3000000000), ("text_number", "2")]
    files = []
    for name, level in cases:
        d = tmp_path / name
        d.mkdir()
        files.append(_files_naming(d, {"db_name": "level_" + name, "cache_level": level},
                                   {"db_name": "level_" + name}))
    script = ("import sys\nfrom dezezaz import vorncall\n"
              "for schema, iconf in zip(sys.argv[2::2], sys.argv[3::2]):\n"
              "    g = vorncall.graph_handler('', sys.argv[1], '', '', schema, iconf)\n"
              "    print(g.get_node_props2long('n', [], ['k']).ravel().tolist(), g.get_edges_num('next'))\n"
              "    g.close_graph()\n")
    run = subprocess.run([sys.executable, "-c", script, str(config)] + [p for pair in files for p in pair],
                         env=dict(os.environ, PYTHONPATH=os.path.join(BUILD, "python")), cwd=str(tmp_path),
                         capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stderr[-3000:]
    assert run.stdout.splitlines() == ["[0, 1, 2, 3] 4"] * len(cases)
    log = (tmp_path / "log" / "vorn.log").read_text(errors="replace")
    for (name, level), (schema, _) in zip(cases, files):
        assert ('schema file %s: "cache_level" of property "k" of node type "n" is %s, not an integer: the '
                'property is not cached (level -1)' % (schema, json.dumps(level))) in log, name


def test_a_property_added_without_room_in_the_slot_is_named_in_the_log_and_reads_right(tmp_path):
    """The sample's 16-byte node slot holds id and club (12 bytes) and its edge slot is empty: an
    added float64 finds 4 bytes, too few; a float32 then takes them; the next float32 and an edge
    property find none. Each left out is named in a warning with the room left, and every one reads
    back what was written, before and after a reload. A fresh process, for a configuration that
    logs warnings."""
    config = tmp_path / "vorn.conf"
    config.write_text("".join("%s = %s\n" % (k, tmp_path / v) for k, v in (
        ("db.data.path", "data"), ("oplog.path", "oplog"), ("db.log.path", "log"), ("gnn.home", "gnn"))) +
        "db.log.level = 4\n")
    script = r"""
import json, sys
import numpy as np
from dezezaz import vorncall
T = vorncall.VornEntityPropertyType
g = vorncall.graph_handler("", sys.argv[1], "", "", sys.argv[2], sys.argv[3])
for name, kind, level in (("wide64", T.Float64, 2), ("fits", T.Float32, 1), ("over", T.Float32, 1)):
    g.add_node_property("member", name, kind.value, level, "0")
g.add_edge_property("friend", "w", T.Float32.value, 1, "0")
ids = np.arange(34)
g.update_all_nodes_double_property("member", "wide64", ids * 0.125)
g.update_all_nodes_float_property("member", "fits", ids * 0.5)
g.update_all_nodes_float_property("member", "over", ids * 0.25)
g.update_all_edges_float_property("friend", "w", np.arange(78) * 0.5)
def read(g):
    return [g.get_node_props2double("member", [], ["wide64"]).ravel().tolist(),
            g.get_node_props2float("member", [], ["fits", "over"]).tolist(),
            g.get_edge_props2float("friend", ["w"]).ravel().tolist()]
first = read(g)
g.close_graph()
print(json.dumps([first, read(vorncall.graph_handler("karate", sys.argv[1], "", "", "", ""))]))
"""
    run = subprocess.run([sys.executable, "-c", script, str(config), os.path.join(KARATE, "karate_schema.json"),
                          os.path.join(KARATE, "karate_import.json")],
                         env=dict(os.environ, PYTHONPATH=os.path.join(BUILD, "python")), cwd=str(tmp_path),
                         capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stderr[-3000:]
    want = [[k * 0.125 for k in range(34)], [[k * 0.5, k * 0.25] for k in range(34)], [k * 0.5 for k in range(78)]]
    assert json.loads(run.stdout.splitlines()[-1]) == [want, want]
    log = (tmp_path / "log" / "vorn.log").read_text(errors="replace")
    warnings = [
        'N_node(16), property_size = 8: node property "wide64" of type "member" is not cached: it needs 8 bytes, '
        "and 4 of the 16-byte slot's bytes are free",
        'N_node(16), property_size = 4: node property "over" of type "member" is not cached: it needs 4 bytes, '
        "and 0 of the 16-byte slot's bytes are free",
        'N_edge (0), property_size = 4: edge property "w" of type "friend" is not cached: it needs 4 bytes, '
        "and 0 of the 0-byte slot's bytes are free",
    ]
    for text in warnings:
        assert sum(line.endswith(text) and "[WARN]" in line for line in log.splitlines()) == 1, text
    assert '"fits"' not in log


def test_refused_loads_say_which_graph_and_why(vc, env, tmp_path):
    schema, iconf = _files_naming(tmp_path)
    both = r"; an import needs both the schema file \(p_schema_path\) and the import configuration " \
           r"\(p_iconf_path\), and %s is empty"
    missing_conf = str(tmp_path / "no" / "such.conf")
    cases = [
        (("never_stored", env["config"], "", "", "", ""),
         r'^load of graph "never_stored": no graph of that name is stored \(status 2: Database does not exist\.\)$'),
        (("never_stored", env["config"], "", "", schema, ""),
         r'^load of graph "never_stored": no graph of that name is stored%s \(status 2: ' % (both % "p_iconf_path")),
        (("", env["config"], "", "", "", iconf),
         r'^load of graph "": graph name refused: the name is empty%s \(status 7: ' % (both % "p_schema_path")),
        (("ring", missing_conf, "", "", "", ""),
         r'^config_parser config file not found! \("%s"\) \(status 3: Not found\.\)$' % re.escape(missing_conf)),
        (("ring_copy", env["config"], "file://%s" % (tmp_path / "none"), "", "", ""),
         r'^restore of graph "ring_copy" from file://%s: no directory %s \(status 27: backup files are damaged\.\)$'
         % ((re.escape(str(tmp_path / "none")),) * 2)),
        (("ring_copy", env["config"], "", "devivu://admin:s3cret@127.0.0.1:1:2/ring", "", ""),
         r'^restore of graph "ring_copy" from devivu://\*\*\*@127\.0\.0\.1:1:2/ring: the transfer from 127\.0\.0\.1 '
         r'failed: .*\(status 1: Unknown\.\)$'),
    ]
    for args, pattern in cases:
        with pytest.raises(RuntimeError, match=pattern) as refused:
            vc.graph_handler(*args)
        assert "s3cret" not in str(refused.value)
    assert "ring_copy" not in open_graph(vc, env, "ring").dbm_get_graph_list(False)


def test_a_graph_held_by_another_process_is_named(vc, env):
    """A graph is opened by one process at a time: a second process is told which one holds it."""
    ring = open_graph(vc, env, "ring")  # loaded here, whatever earlier tests closed
    child = subprocess.run(
        [sys.executable, "-c", "import sys\nfrom dezezaz import vorncall\n"
         "try:\n    vorncall.graph_handler('ring', sys.argv[1], '', '', '', '')\nexcept RuntimeError as e:\n"
         "    print(e)\n", env["config"]],
        env=dict(os.environ, PYTHONPATH=os.path.join(BUILD, "python")), cwd=str(env["root"]), capture_output=True,
        text=True, timeout=120)
    assert child.stdout.strip() == (
        'load of graph "ring": another process (pid %d) holds the graph: a graph is opened by one process at a '
        'time, so close it there first (status 9: Database inaccessible.)' % os.getpid()), child.stderr
    assert ring.get_edges_num("next") == 4


def test_a_second_configuration_file_is_refused(vc, env, tmp_path):
    other = tmp_path / "other.conf"
    other.write_text("".join("%s = %s\n" % (k, tmp_path / v) for k, v in
                             (("db.data.path", "data2"), ("oplog.path", "oplog2"), ("db.log.path", "log2"),
                              ("gnn.home", "gnn2"))))
    with pytest.raises(RuntimeError, match=r"^configuration file %s refused: this process already uses configuration "
                                           r"file .*vorn\.conf \(one configuration per process\)" % other):
        open_graph(vc, {"config": str(other)}, "ring")
    assert not (tmp_path / "data2").exists()  # nothing created for the refused file
    # the same file again, also by another spelling of its path, is the process's configuration
    same = os.path.join(os.path.dirname(env["config"]), ".", os.path.basename(env["config"]))
    assert open_graph(vc, {"config": same}, "ring").get_edges_num("next") == 4


def test_a_configuration_path_that_is_no_file_is_refused(vc, tmp_path):
    # A directory reads as an empty file: every key would take its default, the graph be looked for
    # under the default data path.
    for path, why in ((tmp_path, ": a directory, not a file"), (tmp_path / "absent.conf", "")):
        with pytest.raises(RuntimeError, match=r'^config_parser config file not found! \("%s"%s\)' %
                           (re.escape(str(path)), re.escape(why))):
            open_graph(vc, {"config": str(path)}, "ring")


def test_refused_arguments_are_named(karate):
    cases = [
        (lambda: karate.query_simple_neighbour(0, -1, -2),
         r"^k-hop range k_min -1, k_max -2: needs 1 <= k_min <= k_max \(status 7: "),
        (lambda: karate.query_simple_neighbour(0, 3, 1), r"^k-hop range k_min 3, k_max 1: "),
        (lambda: karate.query_simple_neighbour(0, 0, 1), r"^k-hop range k_min 0, k_max 1: "),
        (lambda: karate.query_simple_neighbour(34, 1, 1), r"^node_id 34 is not a node of the graph \(status 7: "),
        # with replacement every seed gets the whole fan-out: 4 x (2^31 - 1) pairs cannot be held
        (lambda: karate.sampling_no_weight("member", [33] * 4, 2 ** 31 - 1, True, 1.0, -1),
         r"^sampling: 8589934588 sampled pairs would need 68719476704 bytes, more than the \d+ bytes of memory "
         r"left \(status 68: "),
    ]
    for call, pattern in cases:
        with pytest.raises(RuntimeError, match=pattern):
            call()
    assert sorted(karate.query_simple_neighbour(0, 1, 1).tolist()) == sorted(_neighbours()[0])
    # a fan-out of 2^31 or more with replacement gives no pairs (no memory asked for)
    seeds, nbrs = karate.sampling_no_weight("member", [33], 2 ** 31, True, 1.0, -1)
    assert len(seeds) == len(nbrs) == 0


def test_a_reopened_graph_gives_the_adjacency_rows_it_was_imported_with(env):
    """A graph opened by name from its stored image builds its adjacency rows when first asked: the rows of
    the importing process, in a fresh process, and again after that process was killed."""
    d = env["root"] / "reopened_rows"
    d.mkdir(exist_ok=True)
    schema, iconf = write_ring(str(d), "ring_r")
    script = ("import json, os, sys\nfrom dezezaz import vorncall\n"
              "config, mode = sys.argv[1:3]\n"
              "g = vorncall.graph_handler(*(('', config, '', '', sys.argv[3], sys.argv[4]) if mode == 'import' else\n"
              "                             ('ring_r', config, '', '', '', '')))\n"
              "rows = [[r.tolist() for r in g.get_adj_table()], [r.tolist() for r in g.get_adj_table('', True)]]\n"
              "print(json.dumps(rows), flush=True)\n"
              "if mode == 'import':\n"
              "    g.close_graph()\n"
              "else:\n"
              "    os.kill(os.getpid(), 9)\n")

    def run(mode, *extra):
        child = subprocess.run([sys.executable, "-c", script, env["config"], mode, *extra],
                               env=dict(os.environ, PYTHONPATH=os.path.join(BUILD, "python")), cwd=str(env["root"]),
                               capture_output=True, text=True, timeout=120)
        assert child.returncode == (0 if mode == "import" else -9), child.stderr[-3000:]
        return json.loads(child.stdout.splitlines()[-1])

    f = 0x80000000
    ring = [[[1, 3], [1, 0], [1, 1], [1, 2]], [[2, 3, 1 | f], [2, 0, 2 | f], [2, 1, 3 | f], [2, 2, 0 | f]]]
    assert run("import", schema, iconf) == ring
    assert run("read") == ring  # built from the image by the first read
    assert run("read") == ring  # the killed reader changed nothing
