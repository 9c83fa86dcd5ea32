"""All-paths family: the two-node path query (query_full_path) on random multigraphs of up to 10
nodes with self-loops, parallel edges, opposite edges and removed nodes, in every direction, rule
and search order, against NetworkX and brute force:

  node-distinct  the multiset of edge paths equals all_simple_edge_paths(G, s, t, cutoff) cut to
                 the window (G a MultiDiGraph keyed by the edge for direction 1, its reverse for 0,
                 a MultiGraph for 2);
  edge-distinct  a brute-force trail enumerator;
  walks          sum over the window of (M^L)[s, t] with M = A, A^T or A + A^T - diag(loops), and the
                 full enumeration on graphs of up to 6 nodes;
  conditions     node-only and edge-only conditions: the same oracles on the passing subgraph (a
                 step may enter a node only when it passes; the start is not tested as a start).
  first k        query_path kind 1 with minimum depth 1 between two distinct nodes: at most k
                 paths, none twice, each one of NetworkX's simple paths, in nondecreasing length, the
                 first of NetworkX's shortest-path length (none when the target is out of reach).

An edge is keyed by (start, end, type, rank): rank orders the parallel edges of one (start, end,
type) by rel id in the engine's answer and by creation in the model. Parallel edges carry the same
weight, so no condition tells them apart and the ranks can stand for each other.
"""
import random
from collections import Counter

import networkx as nx
import numpy as np

from checks.driver import TypedGraph


def _random_graph(rng, n):
    t = TypedGraph()
    names = [t.node("A" if rng.random() < 0.7 else "B", i) for i in range(n)]
    count = rng.randint(n, 3 * n)
    for _ in range(count):
        a = rng.choice(names)
        b = a if rng.random() < 0.15 else rng.choice(names)
        etype = "E" if rng.random() < 0.7 else "F"
        copies = 2 if rng.random() < 0.2 else 1
        for _ in range(copies):
            # Parallel edges share the weight: only their rank tells them apart.
            w = float((t.nodes[a][1] * 7 + t.nodes[b][1] * 3 + (etype == "F")) % 10)
            t.edge(etype, a, b, w)
        if rng.random() < 0.2:
            t.edge(etype, b, a, float((t.nodes[b][1] * 7 + t.nodes[a][1] * 3 + (etype == "F")) % 10))
    return t


class _Model:
    """The graph the engine holds after the removals: edges keyed by (start, end, type, rank)."""

    def __init__(self, t, removed):
        self.t = t
        self.nodes = [n for n in t.nodes if n not in removed]
        self.edges = []  # (key, weight)
        seen = Counter()
        for etype, s, e, w in t.edges:
            if s in removed or e in removed:
                continue
            rank = seen[(s, e, etype)]
            seen[(s, e, etype)] += 1
            self.edges.append(((s, e, etype, rank), w))

    def arcs(self, direction, node_ok, edge_ok):
        """Steps a walk may take: (from, to, key); a step enters `to`, which must pass node_ok."""
        out = []
        for key, w in self.edges:
            s, e, etype, _ = key
            if not edge_ok(etype, w):
                continue
            if direction in (1, 2) and node_ok(e):
                out.append((s, e, key))
            if direction in (0, 2) and node_ok(s) and not (direction == 2 and s == e):
                out.append((e, s, key))
        return out


def _simple_paths(model, direction, node_ok, edge_ok, s, t, lo, hi):
    g = nx.MultiGraph() if direction == 2 else nx.MultiDiGraph()
    g.add_nodes_from(model.nodes)
    for key, w in model.edges:
        a, b, etype, _ = key
        if not edge_ok(etype, w) or a == b:
            continue
        # The start never recurs on a simple path, so its own test never matters.
        if not ((node_ok(a) or a == s) and (node_ok(b) or b == s)):
            continue
        if direction == 0:
            g.add_edge(b, a, key=key)
        else:
            g.add_edge(a, b, key=key)
    out = Counter()
    for p in nx.all_simple_edge_paths(g, s, t, cutoff=hi):
        if len(p) >= lo:
            out[tuple(k for _, _, k in p)] += 1
    return out


def _walks(arcs, s, t, lo, hi, distinct_edges):
    by_node = {}
    for a, b, key in arcs:
        by_node.setdefault(a, []).append((b, key))
    out = Counter()
    path = []

    def go(at):
        for b, key in by_node.get(at, []):
            if distinct_edges and key in path:
                continue
            path.append(key)
            if b == t and len(path) >= lo:
                out[tuple(path)] += 1
            if len(path) < hi:
                go(b)
            path.pop()

    go(s)
    return out


def _walk_count(model, arcs, s, t, lo, hi):
    index = {n: i for i, n in enumerate(model.nodes)}
    m = np.zeros((len(index), len(index)), dtype=object)
    for a, b, _ in arcs:
        m[index[a], index[b]] += 1
    total, power = 0, np.identity(len(index), dtype=object)
    for length in range(1, hi + 1):
        power = power.dot(m)
        if length >= lo:
            total += power[index[s], index[t]]
    return int(total)


def _path_keyer(answer):
    """Turns an engine path into a tuple of (start, end, type, rank) keys: a record's rel id becomes its
    rank among the answer's records of the same start, end and type, which the Python side can rebuild."""
    rels = {}
    for s, e, etype, rel in answer["edges"]:
        rels.setdefault((s, e, etype), []).append(rel)
    rank = {}
    for group, values in rels.items():
        for i, rel in enumerate(sorted(values)):
            rank[group + (rel,)] = i
    return lambda p: tuple((s, e, etype, rank[(s, e, etype, rel)]) for s, e, etype, rel in p)


def _answer_keys(answer):
    """The engine's paths as tuples of (start, end, type, rank) keys."""
    keyed = _path_keyer(answer)
    out = []
    for result in answer["results"]:
        out.append((result["status"], Counter(keyed(p) for p in result["paths"])))
    return out


def _conditions(model):
    """(text, node test, edge test) for no condition, a node-only and an edge-only condition."""
    t = model.t
    keys = sorted(t.nodes[n][1] for n in model.nodes)
    cut = keys[len(keys) // 2] if keys else 0
    everything = lambda *_: True
    out = [("", everything, everything)]
    # A condition may name only the types the graph's schema holds.
    if any(t.node_type(n) == "A" for n in t.nodes):
        out.append(("node::A.key != %d" % cut, lambda n: not (t.node_type(n) == "A" and t.nodes[n][1] == cut),
                    everything))
        out.append(("node.x = A", lambda n: t.node_type(n) == "A", everything))
    edge_types = {etype for etype, _, _, _ in t.edges}
    if "E" in edge_types:
        out.append(("edge::E.w > 4", everything, lambda etype, w: etype != "E" or w > 4))
    if "F" in edge_types:
        out.append(("edge.x = F", everything, lambda etype, w: etype == "F"))
    return out


def _check_graph(driver, failures, seed):
    rng = random.Random(seed)
    n = rng.randint(2, 10)
    t = _random_graph(rng, n)
    names = sorted(t.nodes)
    removed = set(rng.sample(names, 1)) if n > 3 and rng.random() < 0.5 else set()
    model = _Model(t, removed)
    live = sorted(model.nodes)
    queries, wants = [], []
    for cond, node_ok, edge_ok in _conditions(model):
        for direction in (0, 1, 2):
            s, target = rng.choice(live), rng.choice(live)
            for rule in (0, 1, 2):
                if rule == 1 and s == target:
                    continue
                lo = rng.randint(1, 2)
                hi = lo + rng.randint(0, 3 if rule == 0 else 4)
                for bfs in (0, 1):
                    queries.append("%s;%s;%d;%d;%d;%d;%d;0;%s" % (s, target, lo, hi, direction, rule, bfs, cond))
                    wants.append((cond, node_ok, edge_ok, direction, rule, s, target, lo, hi, bfs))
            if s != target:
                hi, k = rng.randint(1, 5), rng.randint(1, 6)
                queries.append("%s;%s;1;%d;%d;k;0;%d;%s" % (s, target, hi, direction, k, cond))
                wants.append((cond, node_ok, edge_ok, direction, "k", s, target, 1, hi, k))
    # A removed node answers 33.
    if removed:
        gone = next(iter(removed))
        queries.append("%s;%s;1;2;1;0;0;0;" % (gone, live[0]))
        wants.append(None)
    answer = driver.run("allpaths", t, queries="|".join(queries), delete=",".join(sorted(removed)))
    if not driver.check(failures, answer["status"] == 0, "seed %d: status %s" % (seed, answer["status"])):
        return
    got = _answer_keys(answer)
    for index, (want, (status, paths)) in enumerate(zip(wants, got)):
        if want is None:
            driver.check(failures, status == 33, "seed %d: a removed start answered %d" % (seed, status))
            continue
        cond, node_ok, edge_ok, direction, rule, s, target, lo, hi, bfs = want
        name = "seed %d: %s -> %s [%d, %d] dir %d rule %s bfs %d cond %r" % (
            seed, s, target, lo, hi, direction, rule, bfs, cond)
        if not driver.check(failures, status == 0, "%s: status %d" % (name, status)):
            continue
        if rule == "k":
            k = bfs
            name = "seed %d: first %d %s -> %s [1, %d] dir %d cond %r" % (seed, k, s, target, hi, direction, cond)
            simple = _simple_paths(model, direction, node_ok, edge_ok, s, target, 1, hi)
            lengths = [len(p) for p in answer["results"][index]["paths"]]  # in answer order
            driver.check(failures, len(lengths) <= k and max(paths.values(), default=1) == 1,
                         "%s: %d paths, some twice or more than k" % (name, len(lengths)))
            driver.check(failures, all(p in simple for p in paths), "%s: a path NetworkX does not list" % name)
            driver.check(failures, lengths == sorted(lengths), "%s: not shortest first: %s" % (name, lengths))
            shortest = min((len(p) for p in simple), default=None)
            driver.check(failures, (shortest is None) == (not lengths), "%s: %d paths, networkx %d" % (
                name, len(lengths), len(simple)))
            if shortest is not None and lengths:
                driver.check(failures, lengths[0] == shortest, "%s: shortest %d, networkx %d" % (
                    name, lengths[0], shortest))
            continue
        arcs = model.arcs(direction, node_ok, edge_ok)
        if rule == 1:
            expected = _simple_paths(model, direction, node_ok, edge_ok, s, target, lo, hi)
            driver.check(failures, paths == expected, "%s: %d paths, networkx %d" % (
                name, sum(paths.values()), sum(expected.values())))
        elif rule == 2:
            expected = _walks(arcs, s, target, lo, hi, True)
            driver.check(failures, paths == expected, "%s: %d trails, brute force %d" % (
                name, sum(paths.values()), sum(expected.values())))
        else:
            count = _walk_count(model, arcs, s, target, lo, hi)
            driver.check(failures, sum(paths.values()) == count and max(paths.values(), default=1) == 1,
                         "%s: %d walks, matrix powers %d" % (name, sum(paths.values()), count))
            if len(model.nodes) <= 6:
                expected = _walks(arcs, s, target, lo, hi, False)
                driver.check(failures, paths == expected, "%s: walks differ from the enumeration" % name)


def run(driver):
    failures = []
    for seed in range(1, 25):
        _check_graph(driver, failures, seed)
    return failures
