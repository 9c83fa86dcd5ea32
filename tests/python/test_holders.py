"""One holder per graph: every operation that creates, replaces, restores into, derives into or deletes a
graph by name is refused while another process, or another handler of this process, holds that graph,
and the holder's work goes on; starting processes never break another process's import; a closed
Projection leaves its source to other processes; a stored graph that does not open says why.

Each holder in another process is a real process (HOLDER below) that keeps the graph open and, on
request, writes a value, closes the graph, opens it again and reads the value back.
"""
import glob
import os
import shutil
import subprocess
import sys
import time
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest

from conftest import BUILD, open_graph
from test_refused_loads import _karate_files

MEMBERS = 34
FRIENDS = 78
PYENV = dict(os.environ, PYTHONPATH=os.path.join(BUILD, "python"))

HOLDER = r"""
import sys
import numpy as np
from dezezaz import vorncall
config, name = sys.argv[1], sys.argv[2]
g = vorncall.graph_handler(name, config, "", "", "", "")
print("ready", flush=True)
for line in sys.stdin:
    value = int(line)
    g.update_all_nodes_int_property("member", "mark", np.full(34, value, dtype=np.int32))
    g.close_graph()
    g.init_from_loading(name, config, "", "", "", "")
    print(g.get_node_props2int("member", [], ["mark"]).ravel().tolist()[0], g.get_nodes_num("member"),
          g.get_edges_num("friend"), flush=True)
"""


def _store_with_mark(vc, env, d, name):
    """Graph `name` (the karate sample with an int32 property "mark"), stored and closed, and an export of
    it (a copy of its store directory) for restores."""
    schema, iconf = _karate_files(d, name)
    g = vc.graph_handler("", env["config"], "", "", schema, iconf)
    g.add_node_property("member", "mark", vc.VornEntityPropertyType.Int32.value, 1, "0")
    g.close_graph()
    export = os.path.join(d, "export")
    shutil.copytree(os.path.join(str(env["root"]), "data", name), export)
    return schema, iconf, export


def _changes(vc, env, name, schema, iconf, export, only, source):
    """(row, the call that would create, replace, restore into, derive into or delete graph `name`,
    the words its refusal by another process starts with, its refusal while another handler of this
    process holds the graph)."""
    in_use = r"^In use\.$"
    H = vc.HandlerGenerateType
    config = env["config"]
    return [
        ("import", lambda: vc.graph_handler("", config, "", "", schema, iconf), "import of graph", in_use),
        ("projection", lambda: vc.graph_handler(name, config, "", "", "", "", init_type=H.Projection,
                                                p_src_db="karate", del_props={}, add_props={}),
         "projection of graph", in_use),
        ("projection restore", lambda: vc.graph_handler(name, config, "file://" + export, "", "", "",
                                                        init_type=H.Projection, p_src_db="", del_props={},
                                                        add_props={}),
         "projection of graph", in_use),
        ("subgraph", lambda: source.create_subgraph_with_node_neighbour([0], 1, 1, name), "new graph name",
         r'^new graph name "%s" is a graph open in this process \(another handler holds it\): .*\(status 67: In use\.\)$'
         % name),
        ("drop", lambda: only.drop_database(name), "drop of graph", in_use),
        ("drop unforced", lambda: only.drop_database(name, False), "drop of graph", in_use),
    ]


def test_a_graph_another_process_holds_is_neither_replaced_nor_dropped(vc, env, tmp_path):
    name = "held_elsewhere"
    schema, iconf, export = _store_with_mark(vc, env, str(tmp_path), name)
    holder = subprocess.Popen([sys.executable, "-c", HOLDER, env["config"], name], env=PYENV, cwd=str(env["root"]),
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        assert holder.stdout.readline().strip() == "ready", holder.stderr.read()
        only = vc.graph_handler(None, env["config"], None, None, None, None, init_type=vc.HandlerGenerateType.OnlyDBM)
        source = open_graph(vc, env, "karate")
        rows = _changes(vc, env, name, schema, iconf, export, only, source) + [
            # a load, and a restore of a name that is stored (which loads it), are refused the same way
            ("load", lambda: open_graph(vc, env, name), "load of graph", None),
            ("restore", lambda: vc.graph_handler(name, env["config"], "file://" + export, "", "", ""),
             "load of graph", None),
        ]
        for value, (row, call, words, _) in enumerate(rows, start=1):
            with pytest.raises(RuntimeError) as refused:
                call()
            assert str(refused.value) == (
                '%s "%s": another process (pid %d) holds the graph: a graph is opened by one process at a time, '
                'so close it there first (status 9: Database inaccessible.)' % (words, name, holder.pid)), row
            # the holder's next write returns, and survives its close and reopening
            holder.stdin.write("%d\n" % value)
            holder.stdin.flush()
            assert holder.stdout.readline().split() == [str(value), str(MEMBERS), str(FRIENDS)], row
            assert name in only.dbm_get_graph_list(False), row
    finally:
        holder.stdin.close()
        holder.wait(timeout=120)
    g = open_graph(vc, env, name)
    assert (g.get_nodes_num("member"), g.get_edges_num("friend")) == (MEMBERS, FRIENDS)
    assert set(g.get_node_props2int("member", [], ["mark"]).ravel().tolist()) == {len(rows)}
    g.drop_database(name)


def test_a_graph_another_handler_holds_is_neither_replaced_nor_dropped(vc, env, tmp_path):
    name = "held_here"
    schema, iconf, export = _store_with_mark(vc, env, str(tmp_path), name)
    held = open_graph(vc, env, name)
    only = vc.graph_handler(None, env["config"], None, None, None, None, init_type=vc.HandlerGenerateType.OnlyDBM)
    source = open_graph(vc, env, "karate")
    for value, (row, call, _, refusal) in enumerate(_changes(vc, env, name, schema, iconf, export, only, source),
                                                    start=1):
        with pytest.raises(RuntimeError, match=refusal):
            call()
        held.update_all_nodes_int_property("member", "mark", np.full(MEMBERS, value, dtype=np.int32))
        held.close_graph()
        held.init_from_loading(name, env["config"], "", "", "", "")
        assert held.get_node_props2int("member", [], ["mark"]).ravel().tolist() == [value] * MEMBERS, row
        assert (held.get_nodes_num("member"), held.get_edges_num("friend")) == (MEMBERS, FRIENDS), row
    held.drop_database(name)  # the handler's own graph, which nobody else holds
    assert name not in only.dbm_get_graph_list(False)
    assert not os.path.exists(os.path.join(str(env["root"]), "data", name))


IMPORTER = r"""
import os, sys
from dezezaz import vorncall
config, schema, iconf, stop = sys.argv[1:5]
done, refused = 0, []
while not os.path.exists(stop) or done + len(refused) < 3:
    try:
        vorncall.graph_handler("", config, "", "", schema, iconf).close_graph()
        done += 1
    except RuntimeError as e:
        refused.append(str(e))
print(done, len(refused))
print("\n".join(refused[:5]))
"""

STARTER = r"""
import sys
from dezezaz import vorncall
h = vorncall.graph_handler(None, sys.argv[1], None, None, None, None, init_type=vorncall.HandlerGenerateType.OnlyDBM)
print(len(h.dbm_get_graph_list(False)))
"""


def test_processes_that_start_never_break_another_process_import(vc, env, tmp_path):
    """Each start of a process clears what processes that are gone left unfinished in the data
    directory: never the import another process is running."""
    schema, iconf = _karate_files(str(tmp_path), "reimported")
    stop = tmp_path / "stop"
    importer = subprocess.Popen([sys.executable, "-c", IMPORTER, env["config"], schema, iconf, str(stop)], env=PYENV,
                                cwd=str(env["root"]), stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    def start(_):
        return subprocess.run([sys.executable, "-c", STARTER, env["config"]], env=PYENV, cwd=str(env["root"]),
                              capture_output=True, text=True, timeout=300)

    try:
        with ThreadPoolExecutor(6) as pool:
            started = list(pool.map(start, range(40)))
    finally:
        stop.write_text("stop")
        out, err = importer.communicate(timeout=300)
    assert all(s.returncode == 0 for s in started), [s.stderr[-2000:] for s in started if s.returncode]
    done, refused = (int(x) for x in out.split("\n")[0].split())
    assert refused == 0, out + err[-2000:]
    assert done >= 3
    g = open_graph(vc, env, "reimported")
    assert (g.get_nodes_num("member"), g.get_edges_num("friend")) == (MEMBERS, FRIENDS)
    g.drop_database("reimported")
    assert not glob.glob(os.path.join(str(env["root"]), "data", ".creating-*"))


def test_a_closed_projection_leaves_its_source_to_other_processes(vc, env, tmp_path):
    name = "projection_source"
    schema, iconf = _karate_files(str(tmp_path), name)
    vc.graph_handler("", env["config"], "", "", schema, iconf).close_graph()
    p = vc.graph_handler("projected_copy", env["config"], "", "", "", "", init_type=vc.HandlerGenerateType.Projection,
                         p_src_db=name, del_props={"member": ["club"]}, add_props={})
    assert p.get_nodes_num("member") == MEMBERS
    p.close_graph()
    other = subprocess.run(
        [sys.executable, "-c", "import sys\nfrom dezezaz import vorncall\n"
         "g = vorncall.graph_handler(sys.argv[2], sys.argv[1], '', '', '', '')\n"
         "print(g.get_nodes_num('member'), g.get_edges_num('friend'))\n", env["config"], name],
        env=PYENV, cwd=str(env["root"]), capture_output=True, text=True, timeout=120)
    assert other.stdout.split() == [str(MEMBERS), str(FRIENDS)], other.stderr[-2000:]
    only = vc.graph_handler(None, env["config"], None, None, None, None, init_type=vc.HandlerGenerateType.OnlyDBM)
    only.drop_database(name)
    only.drop_database("projected_copy")


def test_a_damaged_graph_says_so(vc, env, tmp_path):
    """A stored graph that nobody holds and that does not open is reported damaged, with the store's own
    reason, never as held by another process."""
    name = "damaged_store"
    schema, iconf = _karate_files(str(tmp_path), name)
    vc.graph_handler("", env["config"], "", "", schema, iconf).close_graph()
    tables = glob.glob(os.path.join(str(env["root"]), "data", name, "*.sst"))
    assert tables
    for t in tables:
        os.remove(t)
    with pytest.raises(RuntimeError, match=r'^load of graph "%s": the stored graph is damaged and does not open: '
                                           r'.+\(status (9|76): ' % name) as refused:
        open_graph(vc, env, name)
    assert "another process" not in str(refused.value)
    only = vc.graph_handler(None, env["config"], None, None, None, None, init_type=vc.HandlerGenerateType.OnlyDBM)
    only.drop_database(name)
    assert name not in only.dbm_get_graph_list(False)
