#!/usr/bin/python3
"""Python module benchmark: reading a cached float32 feature block through get_node_props2float.

Imports a graph of NODES nodes with PROPS float32 properties (cache level 1), then times, in the same
run, get_node_props2float over the whole block against np.copy of an array of the same bytes, and
prints the medians and their ratio (goal: at most 3x).

    /usr/bin/python3 bench/bench_pymod.py [build-dir] [--nodes N] [--props K] [--repeat R]
"""
import argparse
import json
import os
import shutil
import statistics
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def write_graph(d, nodes, props):
    names = ["f%d" % k for k in range(props)]
    schema = {"db_name": "bench_feats", "node_schema": [{
        "type": "v", "indexes": [{"name": "k_idx", "type": "unique", "props": ["k"]}],
        "props": [{"name": "k", "type": "int64", "default_value": "0", "cache_level": 1}] +
                 [{"name": n, "type": "float32", "default_value": "0", "cache_level": 1} for n in names]}],
        "edge_schema": [{"type": "e", "indexes": [], "props": []}]}
    iconf = {"db_name": "bench_feats", "nodes": [{"path": "v.csv", "type": "csv", "conf": {
        "type": "v", "props": [{"name": "k", "column": 0}] + [{"name": n, "column": k + 1} for k, n in enumerate(names)]}}],
        "edges": []}
    # values k/4 for small k: short cells keep the file small; every column differs
    cells = ",".join(str((k % 8) / 4) for k in range(props))
    with open(os.path.join(d, "v.csv"), "w") as f:
        chunk = []
        for i in range(nodes):
            chunk.append("%d,%s\n" % (i, cells))
            if len(chunk) == 65536:
                f.write("".join(chunk))
                chunk = []
        f.write("".join(chunk))
    for name, obj in (("schema.json", schema), ("import.json", iconf)):
        with open(os.path.join(d, name), "w") as f:
            json.dump(obj, f)
    return os.path.join(d, "schema.json"), os.path.join(d, "import.json")


def median_seconds(fn, repeat):
    times = []
    for _ in range(repeat):
        t = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t)
    return statistics.median(times)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build", nargs="?", default=os.path.join(ROOT, "build-bench"))
    ap.add_argument("--nodes", type=int, default=1000000)
    ap.add_argument("--props", type=int, default=64)
    ap.add_argument("--repeat", type=int, default=7)
    args = ap.parse_args()
    sys.path.insert(0, os.path.join(os.path.abspath(args.build), "python"))
    import numpy as np
    from dezezaz import vorncall

    work = tempfile.mkdtemp(prefix="bench_pymod_")
    try:
        config = os.path.join(work, "vorn.conf")
        with open(config, "w") as f:
            for key, sub in (("db.data.path", "data"), ("oplog.path", "oplog"), ("db.log.path", "log"),
                             ("gnn.home", "gnn")):
                f.write("%s = %s\n" % (key, os.path.join(work, sub)))
            f.write("db.log.level = 5\n")
        t = time.perf_counter()
        schema, iconf = write_graph(work, args.nodes, args.props)
        g = vorncall.graph_handler("", config, "", "", schema, iconf, cache_edge=False)
        print("graph: %d nodes x %d float32 properties, written and imported in %.1f s"
              % (args.nodes, args.props, time.perf_counter() - t))
        names = ["f%d" % k for k in range(args.props)]
        feats = g.get_node_props2float("v", [], names)
        assert feats.shape == (args.nodes, args.props) and feats.dtype == np.float32
        assert feats[0, 1] == 0.25 and feats[-1, 7] == 1.75
        reference = np.empty_like(feats)
        read = median_seconds(lambda: g.get_node_props2float("v", [], names), args.repeat)
        copy = median_seconds(lambda: np.copy(reference), args.repeat)
        mib = feats.nbytes / 2 ** 20
        print("get_node_props2float: median %.1f ms (%.0f MiB/s)" % (read * 1e3, mib / read))
        print("np.copy, same bytes:  median %.1f ms (%.0f MiB/s)" % (copy * 1e3, mib / copy))
        print("ratio: %.2fx (goal: at most 3x); %d repetitions, load average %.2f"
              % (read / copy, args.repeat, os.getloadavg()[0]))
        g.close_graph()
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
