"""Fixtures of the Python module's tests: the built package, one configuration for the whole run (the
process-wide catalogue keeps the first configuration it is given) and the graphs, imported once per
session into a temporary directory:

  karate  the bundled sample (examples/karate): 34 members, 78 friendships
  typed   user (uid int64 unique, age int32, score float32, feat_a float32, active bool, name string,
               level int8, small int16, big int64, ts timestamp, w64 float64, note text)   uid 1..4
          item (iid int64 unique, price float64)                                         iid 1..3
          buys user -> item (qty int32, amount float32, w float64, ok bool, big int64, tag string)
  ring    n0 -> n1 -> n2 -> n3 -> n0 (every adjacency row has the same length)

The typed graph's values are the rows of USERS, ITEMS and BUYS below; tests compare with them.
"""
import json
import os
import sys

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = os.environ.get("VORN_BUILD_DIR", os.path.join(ROOT, "build"))
sys.path.insert(0, os.path.join(BUILD, "python"))

KARATE = os.path.join(ROOT, "examples", "karate")

# uid, age, score, feat_a, active, name, level, small, big, ts, w64, note
USERS = [
    (1, 21, 1.5, 0.25, True, "u1", 1, -100, 10000000000, 1000, 0.125, "é one"),
    (2, 22, 3.0, 0.5, False, "u2", 2, -200, 20000000000, 2000, 0.25, "two"),
    (3, 23, 4.5, 0.75, True, "u3", 3, -300, 30000000000, 3000, 0.375, "three"),
    (4, 24, 6.0, 1.0, False, "u4", 4, -400, 40000000000, 4000, 0.5, "four"),
]
ITEMS = [(1, 2.5), (2, 5.0), (3, 7.5)]
# start uid, end iid, qty, amount, w, ok, big, tag
BUYS = [
    (1, 1, 10, 1.25, 0.5, True, 5000000000, "a"),
    (1, 2, 11, 2.5, 1.5, False, 5000000001, "b"),
    (2, 3, 12, 3.75, 2.5, True, 5000000002, "c"),
    (4, 1, 13, 5.0, 3.5, False, 5000000003, "d"),
]
USER_PROPS = [("uid", "int64"), ("age", "int32"), ("score", "float32"), ("feat_a", "float32"), ("active", "bool"),
              ("name", "string"), ("level", "int8"), ("small", "int16"), ("big", "int64"), ("ts", "timestamp"),
              ("w64", "float64"), ("note", "text")]
BUY_PROPS = [("qty", "int32"), ("amount", "float32"), ("w", "float64"), ("ok", "bool"), ("big", "int64"),
             ("tag", "string")]


def _csv(rows):
    def cell(v):
        return ("1" if v else "0") if isinstance(v, bool) else str(v)
    return "".join(",".join(cell(v) for v in row) + "\n" for row in rows)


def _write(path, text):
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    return path


def _props(props):
    return [{"name": n, "type": t, "default_value": "" if t in ("string", "text") else "0", "cache_level": 1}
            for n, t in props]


def write_typed(d, name):
    _write(os.path.join(d, "users.csv"), _csv(USERS))
    _write(os.path.join(d, "items.csv"), _csv(ITEMS))
    _write(os.path.join(d, "buys.csv"), _csv(BUYS))
    schema = {
        "db_name": name, "node_cache": "auto", "edge_cache": "auto",
        "node_schema": [
            {"type": "user", "indexes": [{"name": "uid_idx", "type": "unique", "props": ["uid"]}],
             "props": _props(USER_PROPS)},
            {"type": "item", "indexes": [{"name": "iid_idx", "type": "unique", "props": ["iid"]}],
             "props": _props([("iid", "int64"), ("price", "float64")])}],
        "edge_schema": [{"type": "buys", "indexes": [], "props": _props(BUY_PROPS)}],
    }
    iconf = {
        "db_name": name,
        "nodes": [
            {"path": "users.csv", "type": "csv", "conf": {"type": "user", "props": [
                {"name": n, "column": i} for i, (n, _) in enumerate(USER_PROPS)]}},
            {"path": "items.csv", "type": "csv", "conf": {"type": "item", "props": [
                {"name": "iid", "column": 0}, {"name": "price", "column": 1}]}}],
        "edges": [
            {"path": "buys.csv", "type": "csv", "conf": {
                "type": "buys", "props": [{"name": n, "column": i + 2} for i, (n, _) in enumerate(BUY_PROPS)],
                "start_node": {"type": "user", "unique": [{"name": "uid", "column": 0}]},
                "end_node": {"type": "item", "unique": [{"name": "iid", "column": 1}]}}}],
    }
    return (_write(os.path.join(d, "schema.json"), json.dumps(schema)),
            _write(os.path.join(d, "import.json"), json.dumps(iconf)))


def write_ring(d, name):
    _write(os.path.join(d, "ring_nodes.csv"), "0\n1\n2\n3\n")
    _write(os.path.join(d, "ring_edges.csv"), "0,1\n1,2\n2,3\n3,0\n")
    schema = {"db_name": name, "node_schema": [
        {"type": "n", "indexes": [{"name": "k_idx", "type": "unique", "props": ["k"]}],
         "props": [{"name": "k", "type": "int64", "default_value": "0", "cache_level": 1}]}],
        "edge_schema": [{"type": "next", "indexes": [], "props": []}]}
    iconf = {"db_name": name,
             "nodes": [{"path": "ring_nodes.csv", "type": "csv",
                        "conf": {"type": "n", "props": [{"name": "k", "column": 0}]}}],
             "edges": [{"path": "ring_edges.csv", "type": "csv", "conf": {
                 "type": "next", "props": [],
                 "start_node": {"type": "n", "unique": [{"name": "k", "column": 0}]},
                 "end_node": {"type": "n", "unique": [{"name": "k", "column": 1}]}}}]}
    return (_write(os.path.join(d, "ring_schema.json"), json.dumps(schema)),
            _write(os.path.join(d, "ring_import.json"), json.dumps(iconf)))


@pytest.fixture(scope="session")
def vc():
    from dezezaz import vorncall
    return vorncall


@pytest.fixture(scope="session")
def env(tmp_path_factory):
    """The session's directory and configuration file, and the three graphs imported into it."""
    root = tmp_path_factory.mktemp("vorncall")
    config = _write(str(root / "vorn.conf"), "".join(
        "%s = %s\n" % (k, root / v) for k, v in
        (("db.data.path", "data"), ("oplog.path", "oplog"), ("db.log.path", "log"), ("gnn.home", "gnn"))) +
        "db.log.level = 5\n")
    typed_schema, typed_import = write_typed(str(root), "typed")
    ring_schema, ring_import = write_ring(str(root), "ring")
    from dezezaz import vorncall
    for schema, iconf in ((os.path.join(KARATE, "karate_schema.json"), os.path.join(KARATE, "karate_import.json")),
                          (typed_schema, typed_import), (ring_schema, ring_import)):
        vorncall.graph_handler("", config, "", "", schema, iconf).close_graph()
    return {"root": root, "config": config, "typed_schema": typed_schema, "typed_import": typed_import}


def open_graph(vc, env, name, **kw):
    return vc.graph_handler(name, env["config"], "", "", "", "", **kw)


@pytest.fixture(scope="session")
def karate(vc, env):
    return open_graph(vc, env, "karate")


@pytest.fixture(scope="session")
def typed(vc, env):
    return open_graph(vc, env, "typed")


@pytest.fixture(scope="session")
def ring(vc, env):
    return open_graph(vc, env, "ring")


def karate_edges():
    """The friendships of the sample as (lower id, higher id) pairs of node ids (member id - 1)."""
    with open(os.path.join(KARATE, "friendships.csv")) as f:
        return {tuple(int(x) - 1 for x in line.split(",")) for line in f if line.strip()}
