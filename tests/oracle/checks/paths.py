"""Path family: unweighted single-source shortest paths against networkx
single_source_shortest_path_length on the type-induced subgraph; every path must be a chain of
stored, accepted edges through accepted nodes, as long as the distance."""
import random

import networkx as nx

from checks.driver import TypedGraph, types_option


def _typed_graph(seed, n=150, m=360):
    rng = random.Random(seed)
    t = TypedGraph()
    names = [t.node("A" if rng.random() < 0.75 else "B", i) for i in range(n)]
    for _ in range(m):
        t.edge("E" if rng.random() < 0.7 else "F", rng.choice(names), rng.choice(names))
    return t


def _distances(t, source, node_types, edge_types, direction, cutoff):
    g = nx.MultiDiGraph()
    # The source's own type is not looked at: it belongs to the subgraph whatever it is.
    ok = lambda n: not node_types or t.node_type(n) in node_types or n == source
    g.add_nodes_from(n for n in t.nodes if ok(n))
    for etype, s, e, _ in t.edges:
        if (not edge_types or etype in edge_types) and ok(s) and ok(e):
            g.add_edge(s, e)
    if direction == 0:
        g = g.reverse()
    elif direction == 2:
        g = g.to_undirected()
    return nx.single_source_shortest_path_length(g, source, cutoff=cutoff)


def check_sssp(driver, failures, t, source, node_types, edge_types, direction, lo, hi):
    name = "sssp from %s dir %d %s %s [%d, %d]" % (source, direction, node_types, edge_types, lo, hi)
    answer = driver.run("sssp", t, source=source, node_types=types_option(node_types),
                        edge_types=types_option(edge_types), direction=direction, min=lo, max=hi)
    if not driver.check(failures, answer["status"] == 0, "%s: status %s" % (name, answer["status"])):
        return
    dist = _distances(t, source, node_types, edge_types, direction, hi)
    want = {n for n, d in dist.items() if lo <= d <= hi and n != source}
    stored = {}
    for etype, s, e, _ in t.edges:
        stored[(s, e, etype)] = True
    ends = set()
    for path in answer["paths"]:
        at = source
        for s, e, etype in path:
            ok = (s, e, etype) in stored and (not edge_types or etype in edge_types)
            if direction == 1:
                ok = ok and s == at
                nxt = e
            elif direction == 0:
                ok = ok and e == at
                nxt = s
            else:
                ok = ok and at in (s, e)
                nxt = e if s == at else s
            ok = ok and (not node_types or t.node_type(nxt) in node_types)
            if not driver.check(failures, ok, "%s: invalid step %s from %s" % (name, (s, e, etype), at)):
                break
            at = nxt
        ends.add(at)
        driver.check(failures, dist.get(at) == len(path), "%s: path to %s of %d edges, distance %s"
                     % (name, at, len(path), dist.get(at)))
    driver.check(failures, ends == want and len(ends) == len(answer["paths"]),
                 "%s: %d paths to %d nodes, networkx %d" % (name, len(answer["paths"]), len(ends), len(want)))


def run(driver):
    failures = []
    for seed in (1, 2):
        t = _typed_graph(seed)
        rng = random.Random(seed)
        for node_types, edge_types in [(None, None), ({"A"}, None), (None, {"E"}), ({"A"}, {"E"})]:
            for direction in (0, 1, 2):
                source = rng.choice(sorted(t.nodes))
                lo, hi = rng.choice([(1, 1), (1, 4), (2, 6), (1, 50)])
                check_sssp(driver, failures, t, source, node_types, edge_types, direction, lo, hi)
    return failures
