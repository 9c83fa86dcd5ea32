"""The memory limit (db.memory.global.limit) bounds what a call holds while it works, not only what the
graph keeps: an import's own staging and tables, and a sample's output. Each case runs in a child
process of its own (the configuration, and so the limit, is one per process), which reports its peak
resident size (VmHWM) beside the limit. Under a sanitizer the runtime's own shadow memory and
quarantine swell the resident size far past what the library holds, so there only the refusals are
checked, not the resident bound.
"""
import json
import os
import subprocess
import sys

import pytest

from conftest import BUILD, KARATE

# What a process holds beyond the tracked memory's limit: the interpreter, numpy and the libraries
# (about 60 MB), the loader's blocks in flight and the store's own buffers.
MARGIN_MB = 100

CHILD = r"""
import json, sys
from dezezaz import vorncall

def peak_mb():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) // 1024

config, schema, iconf, sample = sys.argv[1:5]
out = {}
try:
    g = vorncall.graph_handler("", config, "", "", schema, iconf)
    out["import"] = "ok"
    out["counts"] = [g.get_nodes_num(t) for t in g.get_node_typeid_string_map().values()]
    if sample == "yes":
        try:
            s, n = g.sampling_no_weight("member", [33], 2 ** 31 - 1, True, 1.0, -1)
            out["sample"] = "ok %d" % len(s)
        except RuntimeError as e:
            out["sample"] = str(e)
        try:
            walks, _ = g.sampling_Node2vec([33], 1.0, 1.0, 2 ** 31 - 2)
            out["walk"] = "ok %d" % walks.size
        except RuntimeError as e:
            out["walk"] = str(e)
except RuntimeError as e:
    out["import"] = str(e)
out["peak_mb"] = peak_mb()
with open("/proc/self/maps") as f:
    out["sanitizer"] = any("libasan" in line or "libtsan" in line for line in f)
print(json.dumps(out))
"""


def write_config(d, limit_mb):
    path = os.path.join(d, "vorn.conf")
    with open(path, "w") as f:
        for key, sub in (("db.data.path", "data"), ("oplog.path", "oplog"), ("db.log.path", "log"),
                         ("gnn.home", "gnn")):
            f.write("%s = %s\n" % (key, os.path.join(d, sub)))
        f.write("db.log.level = 5\ndb.memory.global.limit = %d\n" % limit_mb)
    return path


def run_child(d, limit_mb, schema, iconf, sample=False):
    env = dict(os.environ, PYTHONPATH=os.path.join(BUILD, "python"))
    child = subprocess.run([sys.executable, "-c", CHILD, write_config(d, limit_mb), schema, iconf,
                            "yes" if sample else "no"], env=env, cwd=d, capture_output=True, text=True,
                           timeout=300)
    assert child.returncode == 0, child.stderr
    out = json.loads(child.stdout.strip().splitlines()[-1])
    print("limit %d MB: peak resident %d MB%s, %s" % (limit_mb, out["peak_mb"],
                                                       " (sanitizer: not bounded)" if out["sanitizer"] else "",
                                                       out["import"]))
    return out


def assert_peak_within(out, limit_mb):
    if not out["sanitizer"]:
        assert out["peak_mb"] <= limit_mb + MARGIN_MB, "peak %d MB under a limit of %d MB" % (out["peak_mb"], limit_mb)


@pytest.fixture(scope="module")
def people(tmp_path_factory):
    """A graph of 200,000 people and 2,000,000 weighted 'knows' edges, as CSV files."""
    d = tmp_path_factory.mktemp("people")
    nodes = 200000
    with open(d / "person.csv", "w") as f:
        f.write("".join("%d,person_%d,%d,%d.5\n" % (i, i, i % 90, i) for i in range(nodes)))
    with open(d / "knows.csv", "w") as f:
        f.write("".join("%d,%d,0.%d\n" % (i % nodes, (i * 7919 + 13) % nodes, i % 10) for i in range(2000000)))
    schema = {"db_name": "people", "node_schema": [
        {"type": "person", "indexes": [{"name": "pk", "type": "unique", "props": ["id"]}],
         "props": [{"name": "id", "type": "int64", "default_value": "0", "cache_level": 3},
                   {"name": "name", "type": "string", "default_value": "", "cache_level": 2},
                   {"name": "age", "type": "int32", "default_value": "0", "cache_level": 1},
                   {"name": "score", "type": "float64", "default_value": "0"}]}],
        "edge_schema": [{"type": "knows", "indexes": [],
                         "props": [{"name": "w", "type": "float64", "default_value": "0", "cache_level": 1}]}]}
    iconf = {"db_name": "people",
             "nodes": [{"path": "person.csv", "type": "csv", "conf": {"type": "person", "props": [
                 {"name": "id", "column": 0}, {"name": "name", "column": 1}, {"name": "age", "column": 2},
                 {"name": "score", "column": 3}]}}],
             "edges": [{"path": "knows.csv", "type": "csv", "conf": {
                 "type": "knows", "props": [{"name": "w", "column": 2}],
                 "start_node": {"type": "person", "unique": [{"name": "id", "column": 0}]},
                 "end_node": {"type": "person", "unique": [{"name": "id", "column": 1}]}}}]}
    (d / "schema.json").write_text(json.dumps(schema))
    (d / "import.json").write_text(json.dumps(iconf))
    return str(d / "schema.json"), str(d / "import.json")


# Under a low limit the import is refused while it stages, its peak within the limit and the fixed
# margin; with room it imports, and its working memory did not refuse it.
@pytest.mark.parametrize("limit_mb,imported", [(120, False), (160, False), (1000, True)])
def test_an_import_holds_its_working_memory_against_the_limit(people, tmp_path, limit_mb, imported):
    out = run_child(str(tmp_path), limit_mb, *people)
    if imported:
        assert out["import"] == "ok" and out["counts"] == [200000]
    else:
        assert out["import"].startswith("out of memory") and out["import"].endswith("(status 68: Out of memory.)"), \
            out["import"]
    assert_peak_within(out, limit_mb)


def test_a_huge_sample_or_walk_is_refused_under_the_limit(tmp_path):
    # one seed with replacement and a fan-out of 2^31 - 1: 17 GB of pairs; one walk of 2^31 - 2
    # steps: 8.6 GB of node ids
    out = run_child(str(tmp_path), 300, os.path.join(KARATE, "karate_schema.json"),
                    os.path.join(KARATE, "karate_import.json"), sample=True)
    assert out["import"] == "ok"
    assert out["sample"].startswith("sampling: 2147483647 sampled pairs would need 17179869176 bytes, more than "), \
        out["sample"]
    assert out["sample"].endswith("(status 68: Out of memory.)")
    assert out["walk"].startswith("node2vec: 2147483647 walk steps would need 8589934588 bytes, more than "), \
        out["walk"]
    assert out["walk"].endswith("(status 68: Out of memory.)")
    assert_peak_within(out, 300)
