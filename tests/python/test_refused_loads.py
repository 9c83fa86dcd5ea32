"""A load that is refused, whatever refuses it, leaves the stored graph of that name as it was.

Each case stores its own copy of the karate sample (34 members, 78 friendships) under a name of its
own, then asks for a load that fails at some point of the import or the restore, and checks the
stored graph's counts and some of its values right after the refusal and again after a reload.
"""
import json
import os
import shutil
import subprocess
import sys

import pytest

from conftest import BUILD, KARATE, open_graph

MEMBERS = 34
FRIENDS = 78


def _karate_files(d, name, members=None, friendships=None, import_changes=None, schema_changes=None):
    """The sample's schema and import configuration under d, for graph `name`, with the members and
    friendships files given as bytes (the sample's own when None) and keys of the files changed."""
    os.makedirs(d, exist_ok=True)
    for fname, data in (("members.csv", members), ("friendships.csv", friendships)):
        if data is None:
            shutil.copyfile(os.path.join(KARATE, fname), os.path.join(d, fname))
        else:
            with open(os.path.join(d, fname), "wb") as f:
                f.write(data)
    with open(os.path.join(KARATE, "karate_schema.json")) as f:
        schema = json.load(f)
    with open(os.path.join(KARATE, "karate_import.json")) as f:
        iconf = json.load(f)
    schema["db_name"] = iconf["db_name"] = name
    (schema_changes or (lambda s: None))(schema)
    (import_changes or (lambda c: None))(iconf)
    paths = os.path.join(d, "schema.json"), os.path.join(d, "import.json")
    for path, obj in zip(paths, (schema, iconf)):
        with open(path, "w") as f:
            json.dump(obj, f)
    return paths


def _sample_bytes(fname):
    with open(os.path.join(KARATE, fname), "rb") as f:
        return f.read()


def _store(vc, env, d, name):
    schema, iconf = _karate_files(d, name)
    vc.graph_handler("", env["config"], "", "", schema, iconf).close_graph()


def _assert_whole(vc, env, name, why):
    g = open_graph(vc, env, name)
    assert g.get_nodes_num("member") == MEMBERS, why
    assert g.get_edges_num("friend") == FRIENDS, why
    props = g.get_node_props("member", ["id", "club"])
    assert sorted(props["id"]) == list(range(1, MEMBERS + 1)), why
    by_id = dict(zip(props["id"], props["club"]))
    assert by_id[1] == "Mr. Hi" and by_id[34] == "Officer", why
    g.close_graph()


def _set(path, value):
    def change(obj):
        target = obj
        for key in path[:-1]:
            target = target[key]
        target[path[-1]] = value
    return change


MEMBERS_CSV = _sample_bytes("members.csv")
FRIENDS_CSV = _sample_bytes("friendships.csv")

# (case, files the load reads: members bytes, friendships bytes, import changes, schema changes, message)
IMPORT_REFUSALS = [
    ("empty key cell", MEMBERS_CSV + b",Nobody\n", None, None, None, r"status"),
    ("non-numeric key cell", MEMBERS_CSV + b"x35,Nobody\n", None, None, None, r"status"),
    ("duplicate key cell", MEMBERS_CSV + b"7,Again\n", None, None, None, r"status"),
    ("NUL byte in a cell", MEMBERS_CSV + b"35,No\x00body\n", None, None, None, r"status"),
    ("0xFF byte in a cell", MEMBERS_CSV + b"3\xff5,Nobody\n", None, None, None, None),
    ("key column past the row", None, FRIENDS_CSV + b"5\n", None, None, r"status"),
    ("unknown node type", None, None, _set(["nodes", 0, "conf", "type"], "robot"), None, r"robot"),
    ("unknown property", None, None, _set(["nodes", 0, "conf", "props", 1, "name"], "nope"), None, r"club"),
    ("unknown endpoint type", None, None, _set(["edges", 0, "conf", "end_node", "type"], "robot"), None, r"robot"),
    ("schema the catalogue refuses", None, None, None, _set(["node_cache"], "4"),
     r'schema\.json: node slot width 4 \("node_cache"\) refused: the cached properties need \d+ \(status 7: '),
    ("edge to a missing node", None, FRIENDS_CSV + b"1,99\n", None, None, r"status"),
]


@pytest.mark.parametrize("case,members,friends,import_changes,schema_changes,message", IMPORT_REFUSALS,
                         ids=[c[0] for c in IMPORT_REFUSALS])
def test_a_refused_import_keeps_the_stored_graph(vc, env, tmp_path, case, members, friends, import_changes,
                                                 schema_changes, message):
    name = "kept_" + case.replace(" ", "_").replace("-", "_")
    _store(vc, env, str(tmp_path / "stored"), name)
    # Loaded by another handler before, and not: both come back as they were.
    held = open_graph(vc, env, name)
    held.close_graph()
    schema, iconf = _karate_files(str(tmp_path / "bad"), name, members, friends, import_changes, schema_changes)
    with pytest.raises(RuntimeError, match=message):
        vc.graph_handler("", env["config"], "", "", schema, iconf)
    _assert_whole(vc, env, name, case)
    # nothing of the refused graph stays in the data directory beside the stored one (".holds" holds the
    # holds of the graphs this process has open)
    data = os.path.join(str(env["root"]), "data")
    assert not [n for n in os.listdir(data) if n.startswith(".") and n != ".holds"], case
    _assert_whole(vc, env, name, case + " (reloaded)")


def test_a_refused_import_of_a_graph_the_handler_holds_gives_it_back(vc, env, tmp_path):
    name = "kept_own_graph"
    _store(vc, env, str(tmp_path / "stored"), name)
    schema, iconf = _karate_files(str(tmp_path / "bad"), name, friendships=FRIENDS_CSV + b"1,99\n")
    g = open_graph(vc, env, name)
    with pytest.raises(RuntimeError):
        g.init_from_loading("", env["config"], "", "", schema, iconf)
    assert g.get_nodes_num("member") == MEMBERS and g.get_edges_num("friend") == FRIENDS
    g.close_graph()
    _assert_whole(vc, env, name, "after the refusal")


def test_a_finished_import_replaces_the_stored_graph(vc, env, tmp_path):
    name = "replaced_whole"
    _store(vc, env, str(tmp_path / "stored"), name)
    schema, iconf = _karate_files(str(tmp_path / "new"), name, members=MEMBERS_CSV + b"35,New\n",
                                  friendships=FRIENDS_CSV + b"35,1\n")
    g = vc.graph_handler("", env["config"], "", "", schema, iconf)
    assert g.get_nodes_num("member") == MEMBERS + 1 and g.get_edges_num("friend") == FRIENDS + 1
    g.close_graph()
    g = open_graph(vc, env, name)
    assert g.get_nodes_num("member") == MEMBERS + 1 and g.get_edges_num("friend") == FRIENDS + 1
    g.close_graph()


@pytest.mark.parametrize("address", ["file:///nonexistent", "empty directory", "devivu://u:p@127.0.0.1:1:2/karate"])
def test_a_refused_projection_restore_keeps_the_stored_graph(vc, env, tmp_path, address):
    name = "kept_restore_" + address.split(":")[0].split(" ")[0]
    _store(vc, env, str(tmp_path / "stored"), name)
    if address == "empty directory":
        (tmp_path / "empty").mkdir()
        address = "file://%s" % (tmp_path / "empty")
    with pytest.raises(RuntimeError):
        vc.graph_handler(name, env["config"], address, "", "", "", init_type=vc.HandlerGenerateType.Projection,
                         p_src_db="", del_props={}, add_props={})
    _assert_whole(vc, env, name, address)
    _assert_whole(vc, env, name, address + " (reloaded)")


# A process of its own: the memory limit is part of the one configuration a process takes.
MEMORY_SCRIPT = r"""
import json, os, sys
sys.path.insert(0, sys.argv[1])
from dezezaz import vorncall as vc
root, schema, iconf, big_schema, big_iconf = sys.argv[2:7]
conf = os.path.join(root, "vorn.conf")
with open(conf, "w") as f:
    f.write("".join("%s = %s\n" % (k, os.path.join(root, v)) for k, v in
                    (("db.data.path", "data"), ("oplog.path", "oplog"), ("db.log.path", "log"), ("gnn.home", "gnn"))))
    f.write("db.log.level = 5\ndb.memory.global.limit = %s\n" % sys.argv[7])
vc.graph_handler("", conf, "", "", schema, iconf).close_graph()
try:
    vc.graph_handler("", conf, "", "", big_schema, big_iconf)
    print("refused=none")
except RuntimeError as e:
    print("refused=%s" % e)
g = vc.graph_handler(json.load(open(schema))["db_name"], conf, "", "", "", "")
print("members=%d friends=%d" % (g.get_nodes_num("member"), g.get_edges_num("friend")))
"""


def test_an_import_over_the_memory_limit_keeps_the_stored_graph(tmp_path):
    name = "kept_memory"
    schema, iconf = _karate_files(str(tmp_path / "stored"), name)
    rows = 600000
    members = MEMBERS_CSV + b"".join(b"%d,member %d with a longer club name\n" % (i, i)
                                     for i in range(MEMBERS + 1, rows))
    big_schema, big_iconf = _karate_files(str(tmp_path / "big"), name, members=members)
    root = tmp_path / "proc"
    root.mkdir()
    out = subprocess.run([sys.executable, "-c", MEMORY_SCRIPT, os.path.join(BUILD, "python"), str(root), schema, iconf,
                          big_schema, big_iconf, "120"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                         timeout=600)
    assert "status 68" in out.stdout, out.stdout
    assert "members=%d friends=%d" % (MEMBERS, FRIENDS) in out.stdout, out.stdout
