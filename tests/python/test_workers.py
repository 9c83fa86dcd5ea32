"""Worker processes: a forked child reads and samples the graph its parent loaded, is refused a write,
and ends (closing the graph, leaving by sys.exit, returning from the script, or as a multiprocessing
worker) without touching the parent's store, which stays byte for byte as it was and opens again.

The children are forked by a script of their own (FORKS below), run in a fresh process, so that no child
is a copy of the test session.
"""
import os
import subprocess
import sys

from conftest import BUILD, open_graph
from test_refused_loads import _karate_files

FORKS = r"""
import hashlib, multiprocessing, os, sys, time
import numpy as np
from dezezaz import vorncall

config, name, data = sys.argv[1:4]
print("parent", os.getpid(), flush=True)
g = vorncall.graph_handler(name, config, "", "", "", "")
seeds = [0, 1, 33]
pairs = g.sampling_no_weight("member", seeds, 3, False, 1.0, -1)


def digest():
    # A compaction of the parent's store may remove a file between the listing and its reading: the
    # store is then changing, so the walk starts again.
    while True:
        h = hashlib.sha256()
        try:
            for root, dirs, files in os.walk(os.path.join(data, name)):
                dirs.sort()
                for f in sorted(files):
                    path = os.path.join(root, f)
                    h.update(path.encode())
                    with open(path, "rb") as file:
                        h.update(file.read())
        except FileNotFoundError:
            time.sleep(0.05)
            continue
        return h.hexdigest()


def work(mode):
    # reads and samples come from the memory the child inherited
    assert g.get_nodes_num("member") == 34 and g.get_edges_num("friend") == 78
    assert g.get_node_props2long("member", [], ["id"]).ravel().tolist()[:3] == [1, 2, 3]
    assert len(g.sampling_no_weight("member", seeds, 3, False, 1.0, -1)[0]) == len(pairs[0])
    if mode == "write":
        try:
            g.update_all_nodes_int_property("member", "mark", np.full(34, 9, dtype=np.int32))
            print("write returned", flush=True)
        except RuntimeError as e:
            print("write refused:", e, flush=True)
    if mode in ("close", "write", "process"):
        g.close_graph()


def ended(pid, limit=60):
    end = time.time() + limit
    while time.time() < end:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            return os.waitstatus_to_exitcode(status)
        time.sleep(0.02)
    os.kill(pid, 9)
    os.waitpid(pid, 0)
    return "hung"


# the parent's own database work after its opening (a compaction) ends first
before, end = digest(), time.time() + 60
while time.time() < end:
    time.sleep(0.5)
    now = digest()
    if now == before:
        break
    before = now
child = False
for mode in ("close", "exit", "return", "write", "delete"):
    pid = os.fork()
    if pid == 0:
        child = True
        work(mode)
        if mode in ("close", "write"):
            os._exit(0)
        if mode == "delete":
            del g
        if mode in ("exit", "delete"):
            sys.exit(0)
        break  # "return": the child runs to the end of the script
    print(mode, ended(pid), flush=True)
if not child:
    worker = multiprocessing.get_context("fork").Process(target=work, args=("process",))
    worker.start()
    worker.join(60)
    print("process", worker.exitcode if not worker.is_alive() else "hung", flush=True)
    if worker.is_alive():
        worker.kill()
    print("unchanged", digest() == before, flush=True)
    g.update_all_nodes_int_property("member", "mark", np.full(34, 5, dtype=np.int32))
    g.close_graph()
    g = vorncall.graph_handler(name, config, "", "", "", "")
    print("reopened", g.get_nodes_num("member"), g.get_edges_num("friend"),
          g.get_node_props2int("member", [], ["mark"]).ravel().tolist()[0], flush=True)
"""


def test_forked_children_read_and_leave_the_parent_graph_alone(vc, env, tmp_path):
    name = "forked_reads"
    schema, iconf = _karate_files(str(tmp_path), name)
    g = vc.graph_handler("", env["config"], "", "", schema, iconf)
    g.add_node_property("member", "mark", vc.VornEntityPropertyType.Int32.value, 1, "0")
    g.close_graph()
    run = subprocess.run([sys.executable, "-c", FORKS, env["config"], name, os.path.join(str(env["root"]), "data")],
                         env=dict(os.environ, PYTHONPATH=os.path.join(BUILD, "python")), cwd=str(env["root"]),
                         capture_output=True, text=True, timeout=600)
    lines = run.stdout.splitlines()
    assert run.returncode == 0, run.stderr[-3000:]
    parent = [l for l in lines if not l.startswith(("write refused", "write returned"))]
    assert parent[1:] == ["close 0", "exit 0", "return 0", "write 0", "delete 0", "process 0", "unchanged True",
                      "reopened 34 78 5"], run.stdout + run.stderr[-3000:]
    refused = [l for l in lines if l.startswith(("write refused", "write returned"))]
    assert refused == ["write refused: this graph is held by process %s; a forked child may read it, not write it "
                       "(status 9: Database inaccessible.)" % parent[0].split()[1]], run.stdout
    again = open_graph(vc, env, name)
    assert again.get_node_props2int("member", [], ["mark"]).ravel().tolist() == [5] * 34
    again.drop_database(name)
