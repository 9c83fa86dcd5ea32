"""Derive family: a graph derived from listed nodes of a loaded graph against NetworkX's induced
subgraph of the same nodes, relabelled by list position.

The derived graph must hold the same (start, end, type) multiset with the same weights, every node's
key at its list position, and rel ids 0..n-1 for the n edges of each ordered (start, end) pair.
"""
import collections
import random

import networkx as nx

from checks.driver import TypedGraph


def _graph(seed, n=60, m=260):
    rng = random.Random(seed)
    t = TypedGraph()
    names = [t.node("A" if rng.random() < 0.7 else "B", i) for i in range(n)]
    for _ in range(m):
        t.edge("E" if rng.random() < 0.6 else "F", rng.choice(names), rng.choice(names), round(rng.random(), 3))
    # Parallel edges and self-loops are part of every graph.
    t.edge("E", names[0], names[1], 0.25)
    t.edge("E", names[0], names[1], 0.5)
    t.edge("F", names[2], names[2], 0.75)
    return t, names


def run(driver):
    failures = []
    for seed in range(6):
        t, names = _graph(seed)
        rng = random.Random(100 + seed)
        listed = rng.sample(names, rng.randint(1, len(names)))
        g = nx.MultiDiGraph()
        g.add_nodes_from(names)
        for etype, s, e, w in t.edges:
            g.add_edge(s, e, etype=etype, w=w)
        pos = {n: i for i, n in enumerate(listed)}
        sub = nx.relabel_nodes(g.subgraph(listed), pos)
        expect = collections.Counter((s, e, d["etype"], d["w"]) for s, e, d in sub.edges(data=True))

        answer = driver.run("derive", t, nodes=",".join(listed))
        if not driver.check(failures, answer["status"] == 0, "seed %d: status %r" % (seed, answer["status"])):
            continue
        keys = {i: k for i, k in answer["nodes"]}
        driver.check(failures, keys == {i: str(t.nodes[n][1]) for i, n in enumerate(listed)},
                     "seed %d: node keys by list position" % seed)
        got = collections.Counter((s, e, etype, w) for s, e, etype, rel, w in answer["edges"])
        driver.check(failures, got == expect, "seed %d: edge multiset differs: %r" % (seed, (got - expect) + (expect - got)))
        rels = collections.defaultdict(list)
        for s, e, etype, rel, w in answer["edges"]:
            rels[(s, e)].append(rel)
        driver.check(failures, all(sorted(r) == list(range(len(r))) for r in rels.values()),
                     "seed %d: rel ids are not 0..n-1 per pair" % seed)
    return failures
