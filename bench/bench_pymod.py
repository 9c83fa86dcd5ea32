#!/usr/bin/python3
"""Python module benchmark: per-call speed of dezezaz.vorncall against the numpy code a training user
would otherwise write, timed in the same run.

Imports one graph: NODES nodes with PROPS float32 properties (cache level 1) and about DEGREE x NODES
R-MAT edges (power-law degrees), then prints the median of each call, the median of its baseline and
their ratio (below 1: the module is ahead):

  feature block   get_node_props2float over every node and property  vs  np.copy of the same bytes
  one column      one feature for IDS random ids, ids as an int64 numpy array  vs  x[ids]
  16 columns      the first 16 features for IDS ids, as a numpy array and as a list  vs  X[ids]
  uniform walks   sampling_Node2vec, p = q = 1, per step  vs  a vectorised numpy walker over CSR arrays
  adjacency rows  get_adj_table (in-neighbour rows)  vs  the rows cut from a numpy CSR (np.split)
  sampling        sampling_no_weight over SEEDS seeds, fan-outs 5, 10, 25  vs  a vectorised numpy
                  draw with replacement from CSR arrays (the cheapest numpy sampler)
  one-node k-hop  query_simple_neighbour(v, 1, 1), one call per node for HOPS random nodes  vs  a serial
                  breadth-first search in plain Python over the CSR arrays (array.array, no numpy in
                  the loop), one call per node, both directions, the start left out

  subgraphs       on a graph of SUB_NODES nodes and about SUB_DEGREE x SUB_NODES edges (the same generator):
                  create_subgraph_with_node_neighbour (SUB_SEEDS random seeds, both directions,
                  SUB_HOPS hops: the stored subgraph, a new graph of the catalogue) and get_subgraph
                  (the halo subgraph of one part of two, the parts by node id parity, a one-hop halo),
                  each  vs  the CSV import of the same node and edge rows (the subgraph's nodes with
                  their values, its edges), timed in the same run; the stored subgraph SUB_REPEAT times
                  (each time under a new name), alternated with its import, medians of wall and CPU time

  column writes   update_all_nodes_float_property over a node type of WRITE_NODES rows, and
                  update_all_edges_float_property over an edge type of WRITE_EDGES rows (one float32
                  property each, values from numpy arrays)  vs  the CSV import of the same rows: the
                  node file imported alone, and what the edge file adds to the import of both. The
                  edges are WRITE_EDGES / WRITE_NODES out-edges per node (i -> i + j), or with
                  --write-rmat as many R-MAT edges (power-law in- and out-degrees). With --disk-writes K
                  the edge column is written K times in all, and the size of the graph's store on disk
                  is printed after 1, 4, 16 and 64 writes, against its size after the first.
  star writes     (--star) update_all_edges_float_property over a star of D edges i -> 0 (one node
                  with D in-edges), D = 20k, 40k, ... 320k (--star-sizes), and over the reversed star
                  0 -> i, each against the import of the same graph (median of 3 writes); then the
                  growth of the write time per doubling of D (goal: at most about 2x, as the rows
                  written)

The numpy baselines use one thread; the module uses the workers given by --workers (the process is
pinned to that many cores before the module starts its scheduler).

    /usr/bin/python3 bench/bench_pymod.py [build-dir] [--nodes N] [--props K] [--degree D] [--ids M]
                                          [--seeds S] [--workers W] [--repeat R] [--hops-seeds H]
                                          [--quick] [--write-nodes N] [--write-edges M] [--writes-only]
                                          [--sub-nodes N] [--sub-degree D] [--sub-seeds S] [--sub-hops H]
                                          [--sub-repeat R] [--subgraphs-only]
                                          [--write-rmat] [--disk-writes K] [--star] [--star-sizes D,D,...]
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


def rmat_edges(np, nodes, edges, rng):
    """edges (src, dst) pairs of an R-MAT graph over `nodes` ids (a, b, c = 0.57, 0.19, 0.19), no self loops,
    no repeats."""
    scale = max(1, int(np.ceil(np.log2(nodes))))
    src = np.zeros(edges, dtype=np.int64)
    dst = np.zeros(edges, dtype=np.int64)
    for _ in range(scale):
        r = rng.random(edges)
        right = (r >= 0.57) & (r < 0.76) | (r >= 0.95)
        down = r >= 0.76
        src = src * 2 + down
        dst = dst * 2 + right
    src %= nodes
    dst %= nodes
    keep = src != dst
    pairs = np.unique(src[keep] * nodes + dst[keep])
    return pairs // nodes, pairs % nodes


def write_graph(np, d, nodes, props, degree, rng):
    names = ["f%d" % k for k in range(props)]
    schema = {"db_name": "bench_pymod", "node_schema": [{
        "type": "v", "indexes": [{"name": "k_idx", "type": "unique", "props": ["k"]}],
        "props": [{"name": "k", "type": "int64", "default_value": "0", "cache_level": 1}] +
                 [{"name": n, "type": "float32", "default_value": "0", "cache_level": 1} for n in names]}],
        "edge_schema": [{"type": "e", "indexes": [], "props": []}]}
    iconf = {"db_name": "bench_pymod", "nodes": [{"path": "v.csv", "type": "csv", "conf": {
        "type": "v", "props": [{"name": "k", "column": 0}] + [{"name": n, "column": k + 1} for k, n in enumerate(names)]}}],
        "edges": [{"path": "e.csv", "type": "csv", "conf": {
            "type": "e", "props": [],
            "start_node": {"type": "v", "unique": [{"name": "k", "column": 0}]},
            "end_node": {"type": "v", "unique": [{"name": "k", "column": 1}]}}}]}
    # values k/4 for small k: short cells keep the file small; every column differs
    cells = ",".join(str((k % 8) / 4) for k in range(props))
    with open(os.path.join(d, "v.csv"), "w") as f:
        for start in range(0, nodes, 65536):
            f.write("".join("%d,%s\n" % (i, cells) for i in range(start, min(nodes, start + 65536))))
    src, dst = rmat_edges(np, nodes, degree * nodes, rng)
    with open(os.path.join(d, "e.csv"), "w") as f:
        for start in range(0, len(src), 1 << 20):
            end = start + (1 << 20)
            f.write("".join("%d,%d\n" % e for e in zip(src[start:end].tolist(), dst[start:end].tolist())))
    for name, obj in (("schema.json", schema), ("import.json", iconf)):
        with open(os.path.join(d, name), "w") as f:
            json.dump(obj, f)
    return os.path.join(d, "schema.json"), os.path.join(d, "import.json"), len(src)


def write_graph_rows(np, d, name, keys, feats, src_keys, dst_keys):
    """Schema, import configuration and CSV files of the graph write_graph makes, holding exactly the
    given rows: nodes keyed `keys` with the float32 values `feats` (one row per node), edges between
    keys. Returns the schema and import configuration paths."""
    props = feats.shape[1]
    names = ["f%d" % k for k in range(props)]
    os.makedirs(d)
    schema = {"db_name": name, "node_schema": [{
        "type": "v", "indexes": [{"name": "k_idx", "type": "unique", "props": ["k"]}],
        "props": [{"name": "k", "type": "int64", "default_value": "0", "cache_level": 1}] +
                 [{"name": n, "type": "float32", "default_value": "0", "cache_level": 1} for n in names]}],
        "edge_schema": [{"type": "e", "indexes": [], "props": []}]}
    iconf = {"db_name": name, "nodes": [{"path": "v.csv", "type": "csv", "conf": {
        "type": "v", "props": [{"name": "k", "column": 0}] + [{"name": n, "column": k + 1} for k, n in enumerate(names)]}}],
        "edges": [{"path": "e.csv", "type": "csv", "conf": {
            "type": "e", "props": [],
            "start_node": {"type": "v", "unique": [{"name": "k", "column": 0}]},
            "end_node": {"type": "v", "unique": [{"name": "k", "column": 1}]}}}]}
    with open(os.path.join(d, "v.csv"), "w") as f:
        rows = feats.tolist()
        f.write("".join("%d,%s\n" % (k, ",".join(repr(x) for x in row)) for k, row in zip(keys.tolist(), rows)))
    with open(os.path.join(d, "e.csv"), "w") as f:
        f.write("".join("%d,%d\n" % e for e in zip(src_keys.tolist(), dst_keys.tolist())))
    paths = []
    for kind, obj in (("schema", schema), ("import", iconf)):
        paths.append(os.path.join(d, kind + ".json"))
        with open(paths[-1], "w") as f:
            json.dump(obj, f)
    return paths


def subgraph_rows(np, vorncall, config, work, args, rng, table):
    """The subgraph rows: the stored subgraph and the halo subgraph, each against the import of the same
    rows. Returns the two ratios."""
    d = os.path.join(work, "sub")
    os.makedirs(d)
    schema, iconf, m = write_graph(np, d, args.sub_nodes, args.props, args.sub_degree, rng)
    t = time.perf_counter()
    g = vorncall.graph_handler("", config, "", "", schema, iconf, cache_edge=False)
    whole_import = time.perf_counter() - t
    n = g.get_nodes_num("v")
    names = ["f%d" % k for k in range(args.props)]
    print("subgraphs: %d nodes, %d edges, imported in %.2f s" % (n, m, whole_import), flush=True)
    feats = g.get_node_props2float("v", [], names)
    keys = g.get_node_props2long("v", [], ["k"]).ravel().astype(np.int64)

    def same_rows_files(name, node_keys, node_feats, src_keys, dst_keys):
        return write_graph_rows(np, os.path.join(d, name), name, node_keys, node_feats, src_keys, dst_keys)

    def same_rows_import(paths, rows):
        """Wall and CPU seconds of the import of the files same_rows_files wrote."""
        t, c = time.perf_counter(), time.process_time()
        h = vorncall.graph_handler("", config, "", "", paths[0], paths[1], cache_edge=False)
        spent = time.perf_counter() - t, time.process_time() - c
        assert h.get_nodes_num("v") == rows
        h.close_graph()
        return spent

    # The stored subgraph: a new graph of the catalogue, read back for its rows (the first), against
    # the import of those rows; SUB_REPEAT times each, alternated, under new names each time.
    seeds = rng.integers(0, n, args.sub_seeds).tolist()
    stored, base = [], []
    for r in range(args.sub_repeat):
        name = "bench_sub%d" % r
        t, c = time.perf_counter(), time.process_time()
        g.create_subgraph_with_node_neighbour(seeds, 2, args.sub_hops, name)
        stored.append((time.perf_counter() - t, time.process_time() - c))
        s = vorncall.graph_handler(name, config, "", "", "", "", cache_edge=False)
        if r == 0:
            sub_keys = s.get_node_props2long("v", [], ["k"]).ravel().astype(np.int64)
            sub_feats = s.get_node_props2float("v", [], names)
            src, dst, _, _ = s.get_adjacencylist_from_etype("e")
            sub_edges = len(src)
            paths = same_rows_files("bench_sub_rows", sub_keys, sub_feats, sub_keys[src.astype(np.int64)],
                                    sub_keys[dst.astype(np.int64)])
        s.close_graph()
        base.append(same_rows_import(paths, len(sub_keys)))
    stored_wall, base_wall = statistics.median(x[0] for x in stored), statistics.median(x[0] for x in base)
    table.row("stored subgraph, %d nodes, %d edges" % (len(sub_keys), sub_edges), stored_wall, base_wall, "at most 2x")
    if args.sub_repeat > 1:
        print("  stored subgraph runs (ms): %s; import runs: %s" % (" ".join("%.1f" % (x[0] * 1e3) for x in stored),
                                                                    " ".join("%.1f" % (x[0] * 1e3) for x in base)))
    print("  stored subgraph CPU %.2f s, import of its rows %.2f s: %.2fx (medians)"
          % (statistics.median(x[1] for x in stored), statistics.median(x[1] for x in base),
             statistics.median(x[1] for x in stored) / statistics.median(x[1] for x in base)), flush=True)
    stored_ratio = stored_wall / base_wall

    # The halo subgraph of the even node ids, one hop.
    parts = (np.arange(n) % 2).astype(np.uint32).tolist()
    t = time.perf_counter()
    h_src, h_dst, _, h_ids, _, _, _, h_edges = g.get_subgraph(parts, 0, 2, 1)
    halo = time.perf_counter() - t
    h_ids = np.asarray(h_ids).astype(np.int64)
    paths = same_rows_files("bench_halo_rows", keys[h_ids], feats[h_ids], keys[h_ids[np.asarray(h_src).astype(np.int64)]],
                            keys[h_ids[np.asarray(h_dst).astype(np.int64)]])
    base = same_rows_import(paths, len(h_ids))[0]
    table.row("halo subgraph, %d nodes, %d edges" % (len(h_ids), h_edges), halo, base, "at most 2x")
    g.close_graph()
    return stored_ratio, halo / base


def store_bytes(path):
    """Bytes of the files under path (the graph's store: its table files, log and memory images)."""
    total = 0
    for root, _, files in os.walk(path):
        for name in files:
            try:
                total += os.path.getsize(os.path.join(root, name))
            except OSError:
                pass  # removed while walking
    return total


def write_edge_file(path, src, dst):
    """One CSV row "start,end,value" per edge, the value the edge's position modulo 100."""
    with open(path, "w") as f:
        for start in range(0, len(src), 1 << 20):
            end = min(len(src), start + (1 << 20))
            f.write("".join("%d,%d,%d\n" % (a, b, (start + k) % 100)
                            for k, (a, b) in enumerate(zip(src[start:end].tolist(), dst[start:end].tolist()))))


def write_rows(np, vorncall, config, work, nodes, edges, table, rmat=False, disk_writes=0, rng=None):
    """The column write rows: each column write against the import of the same rows. Returns the
    two ratios (node column, edge column)."""
    d = os.path.join(work, "writes")
    os.makedirs(d)
    per = max(1, edges // nodes)
    with open(os.path.join(d, "w.csv"), "w") as f:
        for start in range(0, nodes, 65536):
            f.write("".join("%d,%d\n" % (i, i % 100) for i in range(start, min(nodes, start + 65536))))
    if rmat:
        src, dst = rmat_edges(np, nodes, nodes * per, rng)
        write_edge_file(os.path.join(d, "r.csv"), src, dst)
        edges = len(src)
    else:
        with open(os.path.join(d, "r.csv"), "w") as f:
            for start in range(0, nodes, 65536):
                f.write("".join("%d,%d,%d\n" % (i, (i + j) % nodes, j)
                                for i in range(start, min(nodes, start + 65536)) for j in range(1, per + 1)))
        edges = nodes * per
    node_type = {"type": "w", "indexes": [{"name": "k_idx", "type": "unique", "props": ["k"]}],
                 "props": [{"name": "k", "type": "int64", "default_value": "0", "cache_level": 1},
                           {"name": "x", "type": "float32", "default_value": "0", "cache_level": 1}]}
    node_file = {"path": "w.csv", "type": "csv", "conf": {
        "type": "w", "props": [{"name": "k", "column": 0}, {"name": "x", "column": 1}]}}
    paths = {}
    for name, with_edges in (("bench_wn", False), ("bench_we", True)):
        schema = {"db_name": name, "node_schema": [node_type], "edge_schema": []}
        iconf = {"db_name": name, "nodes": [node_file], "edges": []}
        if with_edges:
            schema["edge_schema"] = [{"type": "r", "indexes": [], "props": [
                {"name": "y", "type": "float32", "default_value": "0", "cache_level": 1}]}]
            iconf["edges"] = [{"path": "r.csv", "type": "csv", "conf": {
                "type": "r", "props": [{"name": "y", "column": 2}],
                "start_node": {"type": "w", "unique": [{"name": "k", "column": 0}]},
                "end_node": {"type": "w", "unique": [{"name": "k", "column": 1}]}}}]
        for kind, obj in (("schema", schema), ("import", iconf)):
            paths[name, kind] = os.path.join(d, "%s_%s.json" % (name, kind))
            with open(paths[name, kind], "w") as f:
                json.dump(obj, f)

    def load(name):
        t = time.perf_counter()
        g = vorncall.graph_handler("", config, "", "", paths[name, "schema"], paths[name, "import"],
                                   cache_edge=False)
        return g, time.perf_counter() - t

    g, node_import = load("bench_wn")
    g.close_graph()
    g, both_import = load("bench_we")
    edge_import = both_import - node_import
    xs = (np.arange(nodes) % 1000).astype(np.float32) / 8
    t = time.perf_counter()
    g.update_all_nodes_float_property("w", "x", xs)
    node_write = time.perf_counter() - t
    assert np.array_equal(g.get_node_props2float("w", [], ["x"]).ravel(), xs)
    ys = (np.arange(edges) % 1000).astype(np.float32) / 4
    t = time.perf_counter()
    g.update_all_edges_float_property("r", "y", ys)
    edge_write = time.perf_counter() - t
    assert np.array_equal(g.get_edge_props2float("r", ["y"]).ravel(), ys)
    sizes = {}
    if disk_writes > 0:
        store = os.path.join(work, "data")
        sizes[1] = store_bytes(store)
        for k in range(2, disk_writes + 1):
            g.update_all_edges_float_property("r", "y", ys + k)
            if k in (4, 16, 64, 256):
                sizes[k] = store_bytes(store)
        assert np.array_equal(g.get_edge_props2float("r", ["y"]).ravel(), ys + disk_writes)
    g.close_graph()
    table.row("node column write, %d values" % nodes, node_write, node_import, "at most 2x")
    table.row("edge column write, %d %svalues" % (edges, "R-MAT " if rmat else ""), edge_write, edge_import,
              "at most 2x")
    for k, size in sorted(sizes.items()):
        print("store after %2d edge column write(s): %8.1f MB, %.2fx its size after one (goal: at most 1.3x)"
              % (k, size / 1e6, size / sizes[1]), flush=True)
    return node_write / node_import, edge_write / edge_import


def star_rows(np, vorncall, config, work, sizes, table, repeat=3):
    """Whole-type edge column writes on stars of D edges, i -> 0 and reversed (0 -> i), each against
    the import of the same graph (the median of `repeat` writes); then the growth per doubling of D."""
    d = os.path.join(work, "stars")
    os.makedirs(d)
    node_type = {"type": "s", "indexes": [{"name": "k_idx", "type": "unique", "props": ["k"]}],
                 "props": [{"name": "k", "type": "int64", "default_value": "0", "cache_level": 1}]}
    edge_type = {"type": "r", "indexes": [], "props": [
        {"name": "y", "type": "float32", "default_value": "0", "cache_level": 1}]}
    times = {}
    for D in sizes:
        with open(os.path.join(d, "s%d.csv" % D), "w") as f:
            f.write("".join("%d\n" % i for i in range(D + 1)))
        leaves = np.arange(1, D + 1, dtype=np.int64)
        hub = np.zeros(D, dtype=np.int64)
        for way, (src, dst) in (("in", (leaves, hub)), ("out", (hub, leaves))):
            name = "star_%s_%d" % (way, D)
            write_edge_file(os.path.join(d, name + ".csv"), src, dst)
            schema = {"db_name": name, "node_schema": [node_type], "edge_schema": [edge_type]}
            iconf = {"db_name": name,
                     "nodes": [{"path": "s%d.csv" % D, "type": "csv", "conf": {"type": "s",
                                                                               "props": [{"name": "k", "column": 0}]}}],
                     "edges": [{"path": name + ".csv", "type": "csv", "conf": {
                         "type": "r", "props": [{"name": "y", "column": 2}],
                         "start_node": {"type": "s", "unique": [{"name": "k", "column": 0}]},
                         "end_node": {"type": "s", "unique": [{"name": "k", "column": 1}]}}}]}
            paths = []
            for kind, obj in (("schema", schema), ("import", iconf)):
                paths.append(os.path.join(d, "%s_%s.json" % (name, kind)))
                with open(paths[-1], "w") as f:
                    json.dump(obj, f)
            t = time.perf_counter()
            g = vorncall.graph_handler("", config, "", "", paths[0], paths[1], cache_edge=False)
            loaded = time.perf_counter() - t
            ys = (np.arange(D) % 1000).astype(np.float32) / 8
            wrote = median_seconds(lambda: g.update_all_edges_float_property("r", "y", ys), repeat)
            assert np.array_equal(g.get_edge_props2float("r", ["y"]).ravel(), ys)
            g.close_graph()
            times[way, D] = wrote
            table.row("star %s, %d edges %s" % (way, D, "i -> 0" if way == "in" else "0 -> i"), wrote, loaded, "-")
    for way in ("in", "out"):
        growth = ["%.2fx" % (times[way, b] / times[way, a]) for a, b in zip(sizes, sizes[1:])]
        print("star %-3s write time per doubling of D: %s (goal: at most about 2x)" % (way, ", ".join(growth)),
              flush=True)


def median_seconds(fn, repeat):
    times = []
    for _ in range(repeat):
        t = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t)
    return statistics.median(times)


class Table:
    def __init__(self):
        self.rows = []

    def row(self, what, ours, base, goal):
        self.rows.append((what, ours, base, goal))
        print("%-44s %10.2f ms %10.2f ms %7.2fx  (goal: %s)" % (what, ours * 1e3, base * 1e3, ours / base, goal),
              flush=True)


def csr(np, n, rows, cols):
    """CSR of the edges (rows[i] -> cols[i]) by row: (indptr, indices)."""
    order = np.argsort(rows, kind="stable")
    indices = cols[order].astype(np.uint32)
    indptr = np.zeros(n + 1, dtype=np.int64)
    np.cumsum(np.bincount(rows, minlength=n), out=indptr[1:])
    return indptr, indices


def numpy_walks(np, rng, indptr, indices, starts, length):
    """Uniform walks over the out-lists, one vectorised step for all walks at a time; a walk at a node
    without out-edges stays there (padding is not the point of the baseline)."""
    walks = np.empty((len(starts), length + 1), dtype=np.uint32)
    cur = starts.astype(np.int64)
    walks[:, 0] = cur
    for j in range(length):
        deg = indptr[cur + 1] - indptr[cur]
        pick = indptr[cur] + (rng.random(len(cur)) * deg).astype(np.int64)
        cur = np.where(deg > 0, indices[np.minimum(pick, len(indices) - 1)], cur)
        walks[:, j + 1] = cur
    return walks


def numpy_sample(np, rng, indptr, indices, seeds, fanout):
    """fanout in-neighbours of every seed with in-edges, drawn with replacement: (seeds, neighbours)."""
    deg = indptr[seeds + 1] - indptr[seeds]
    s = seeds[deg > 0]
    d = deg[deg > 0]
    pick = indptr[s][:, None] + (rng.random((len(s), fanout)) * d[:, None]).astype(np.int64)
    return np.repeat(s, fanout).astype(np.uint32), indices[pick.ravel()]


def python_khop(v, k, out_ptr, out_idx, in_ptr, in_idx):
    """The nodes within k hops of v over both directions, v left out: a plain serial BFS."""
    seen = {v}
    frontier = [v]
    found = []
    for _ in range(k):
        nxt = []
        for u in frontier:
            for w in out_idx[out_ptr[u]:out_ptr[u + 1]]:
                if w not in seen:
                    seen.add(w)
                    nxt.append(w)
            for w in in_idx[in_ptr[u]:in_ptr[u + 1]]:
                if w not in seen:
                    seen.add(w)
                    nxt.append(w)
        found.extend(nxt)
        frontier = nxt
    return found


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build", nargs="?", default=os.path.join(ROOT, "build-bench"))
    ap.add_argument("--nodes", type=int, default=1000000)
    ap.add_argument("--props", type=int, default=16)
    ap.add_argument("--degree", type=int, default=16)
    ap.add_argument("--ids", type=int, default=1000000)
    ap.add_argument("--seeds", type=int, default=100000)
    ap.add_argument("--walk-length", type=int, default=20)
    ap.add_argument("--quick", action="store_true", help="leave out the walk and adjacency-row rows")
    ap.add_argument("--hops-seeds", type=int, default=1000, help="nodes of the one-node k-hop row")
    ap.add_argument("--workers", type=int, default=0, help="cores the module may use (0: all)")
    ap.add_argument("--repeat", type=int, default=7)
    ap.add_argument("--write-nodes", type=int, default=1000000, help="rows of the node column write")
    ap.add_argument("--write-edges", type=int, default=10000000, help="rows of the edge column write")
    ap.add_argument("--writes-only", action="store_true", help="only the column write rows")
    ap.add_argument("--sub-nodes", type=int, default=200000, help="nodes of the subgraph rows' graph")
    ap.add_argument("--sub-degree", type=int, default=10, help="edges per node of the subgraph rows' graph")
    ap.add_argument("--sub-seeds", type=int, default=1000, help="seeds of the stored subgraph")
    ap.add_argument("--sub-hops", type=int, default=2, help="hops of the stored subgraph")
    ap.add_argument("--sub-repeat", type=int, default=3,
                    help="stored subgraphs made (each against an import of its rows, alternated; medians)")
    ap.add_argument("--subgraphs-only", action="store_true", help="only the subgraph rows")
    ap.add_argument("--write-rmat", action="store_true", help="R-MAT edges for the edge column write")
    ap.add_argument("--disk-writes", type=int, default=0, help="edge column writes before the store size")
    ap.add_argument("--star", action="store_true", help="the star column writes (with --writes-only: only them)")
    ap.add_argument("--star-sizes", default="20000,40000,80000,160000,320000", help="edges of the stars")
    args = ap.parse_args()
    if args.workers > 0:
        os.sched_setaffinity(0, sorted(os.sched_getaffinity(0))[:args.workers])
    sys.path.insert(0, os.path.join(os.path.abspath(args.build), "python"))
    import numpy as np
    from dezezaz import vorncall

    rng = np.random.default_rng(7)
    work = tempfile.mkdtemp(prefix="bench_pymod_")
    try:
        config = os.path.join(work, "vorn.conf")
        with open(config, "w") as f:
            for key, sub in (("db.data.path", "data"), ("oplog.path", "oplog"), ("db.log.path", "log"),
                             ("gnn.home", "gnn")):
                f.write("%s = %s\n" % (key, os.path.join(work, sub)))
            f.write("db.log.level = 5\n")
        if args.subgraphs_only:
            print("%-44s %13s %13s %8s" % ("call", "module", "import", "ratio"))
            summary = subgraph_rows(np, vorncall, config, work, args, rng, Table())
            print("subgraphs against the import of the same rows: stored %.2fx, halo %.2fx (goal: at most 2x)"
                  % summary)
            print("load average %.2f %.2f %.2f" % os.getloadavg())
            return
        stars = [int(x) for x in args.star_sizes.split(",")]
        if args.writes_only:
            print("%-44s %13s %13s %8s" % ("call", "module", "import", "ratio"))
            if args.star:
                star_rows(np, vorncall, config, work, stars, Table())
            else:
                summary = write_rows(np, vorncall, config, work, args.write_nodes, args.write_edges, Table(),
                                     args.write_rmat, args.disk_writes, rng)
                print("column writes against the import of the same rows: node %.2fx, edge %.2fx (goal: at most 2x)"
                      % summary)
            print("load average %.2f %.2f %.2f" % os.getloadavg())
            return
        t = time.perf_counter()
        schema, iconf, m = write_graph(np, work, args.nodes, args.props, args.degree, rng)
        written = time.perf_counter() - t
        g = vorncall.graph_handler("", config, "", "", schema, iconf, cache_edge=False)
        n = g.get_nodes_num("v")
        print("graph: %d nodes x %d float32 properties, %d R-MAT edges, written in %.1f s, imported in %.1f s; "
              "%d worker core(s), %d repetitions"
              % (n, args.props, m, written, time.perf_counter() - t - written, len(os.sched_getaffinity(0)),
                 args.repeat), flush=True)
        print("%-44s %13s %13s %8s" % ("call", "module", "baseline", "ratio"))
        table = Table()
        rep = args.repeat

        names = ["f%d" % k for k in range(args.props)]
        feats = g.get_node_props2float("v", [], names)
        assert feats.shape == (n, args.props) and feats.dtype == np.float32
        reference = np.empty_like(feats)
        table.row("feature block, every node", median_seconds(lambda: g.get_node_props2float("v", [], names), rep),
                  median_seconds(lambda: np.copy(reference), rep), "at most 3x")

        ids = rng.integers(0, n, args.ids)
        column = np.ascontiguousarray(feats[:, 1])
        got = g.get_node_props2float("v", ids, ["f1"])
        assert np.array_equal(got.ravel(), column[ids])
        table.row("one column, %d ids (numpy int64)" % len(ids),
                  median_seconds(lambda: g.get_node_props2float("v", ids, ["f1"]), rep),
                  median_seconds(lambda: column[ids], rep), "at most 1.5x")
        sixteen = names[:16]
        block = np.ascontiguousarray(feats[:, :len(sixteen)])
        id_list = ids.tolist()
        base16 = median_seconds(lambda: block[ids], rep)
        table.row("%d columns, ids as numpy int64" % len(sixteen),
                  median_seconds(lambda: g.get_node_props2float("v", ids, sixteen), rep), base16, "at most 1.5x")
        table.row("%d columns, ids as a list" % len(sixteen),
                  median_seconds(lambda: g.get_node_props2float("v", id_list, sixteen), rep), base16, "-")

        src, dst, _, _ = g.get_adjacencylist_from_etype("e")
        src = src.astype(np.int64)
        dst = dst.astype(np.int64)
        out_ptr, out_idx = csr(np, n, src, dst)
        in_ptr, in_idx = csr(np, n, dst, src)

        starts = rng.integers(0, n, args.seeds).astype(np.uint32)
        if not args.quick:
            walk = args.walk_length
            walks, _ = g.sampling_Node2vec(starts, 1.0, 1.0, walk)
            assert walks.shape == (len(starts), walk + 1)
            steps = len(starts) * walk
            ours = median_seconds(lambda: g.sampling_Node2vec(starts, 1.0, 1.0, walk), rep)
            base = median_seconds(lambda: numpy_walks(np, rng, out_ptr, out_idx, starts, walk), rep)
            table.row("uniform walks p=q=1, %d x %d steps" % (len(starts), walk), ours, base, "below 1x")
            print("%-44s %10.1f ns %10.1f ns per step" % ("", ours / steps * 1e9, base / steps * 1e9))

            rows = g.get_adj_table()
            assert len(rows) == n and rows[0][0] == in_ptr[1] - in_ptr[0]

            def numpy_rows():
                return np.split(in_idx, in_ptr[1:-1])
            table.row("adjacency rows, %d rows" % n, median_seconds(lambda: g.get_adj_table(), max(3, rep // 2)),
                      median_seconds(numpy_rows, max(3, rep // 2)), "at most 1x")
            del rows

        seeds = rng.integers(0, n, args.seeds).astype(np.uint32)
        seeds64 = seeds.astype(np.int64)
        for fanout in (5, 10, 25):
            base = median_seconds(lambda: numpy_sample(np, rng, in_ptr, in_idx, seeds64, fanout), rep)
            for replace in (True, False):
                ours = median_seconds(lambda: g.sampling_no_weight("v", seeds, fanout, replace, 1.0, -1), rep)
                table.row("sampling fan-out %d, %s, %d seeds" % (fanout, "replace" if replace else "no replace",
                                                                  len(seeds)), ours, base, "below 1x")
        import array
        py_out = (array.array("q", out_ptr.tolist()), array.array("I", out_idx.tobytes()))
        py_in = (array.array("q", in_ptr.tolist()), array.array("I", in_idx.tobytes()))
        hop_nodes = rng.integers(0, n, args.hops_seeds).tolist()
        for v in hop_nodes[:50]:
            assert sorted(g.query_simple_neighbour(v, 1, 1).tolist()) == sorted(python_khop(v, 1, *py_out, *py_in))

        def module_hops():
            for v in hop_nodes:
                g.query_simple_neighbour(v, 1, 1)

        def python_hops():
            for v in hop_nodes:
                python_khop(v, 1, *py_out, *py_in)
        ours = median_seconds(module_hops, rep)
        base = median_seconds(python_hops, rep)
        table.row("one-node 1-hop, %d calls" % len(hop_nodes), ours, base, "at most 2x")
        print("%-44s %10.2f us %10.2f us per call" % ("", ours / len(hop_nodes) * 1e6, base / len(hop_nodes) * 1e6))
        g.close_graph()
        subgraphs = subgraph_rows(np, vorncall, config, work, args, rng, table)
        summary = write_rows(np, vorncall, config, work, args.write_nodes, args.write_edges, table,
                             args.write_rmat, args.disk_writes, rng)
        print("subgraphs against the import of the same rows: stored %.2fx, halo %.2fx (goal: at most 2x)"
              % subgraphs)
        print("column writes against the import of the same rows: node %.2fx, edge %.2fx (goal: at most 2x)"
              % summary)
        if args.star:
            star_rows(np, vorncall, config, work, stars, table)
        print("load average %.2f %.2f %.2f" % os.getloadavg())
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
