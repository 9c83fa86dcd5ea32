"""Query family: the k-hop modes of one node, the neighbour set algebra and the subgraph queries
against NetworkX.

The graph walked is G as a MultiDiGraph, its reverse (direction 0) or its undirected multigraph
(direction 2). A condition is mirrored by the subgraph of passing edges without the nodes that fail
the node test (the start is never tested). Sources that block each other are mirrored by removing
the other sources. Subgraph answers must name only stored edges, in stored direction, and (where the
query closes its subgraph) only edges between returned nodes.
"""
import itertools
import random

import networkx as nx

from checks.driver import TypedGraph

EDGE_COND = 'edge::E.w >= "0.5"'
NODE_COND = "node::A.key >= 20"


def _edge_ok(cond):
    if cond == EDGE_COND:
        return lambda etype, w: etype != "E" or w >= 0.5
    return lambda etype, w: True


def _node_ok(t, cond):
    if cond == NODE_COND:
        return lambda n: t.node_type(n) != "A" or t.nodes[n][1] >= 20
    return lambda n: True


def _typed_graph(seed, n=120, m=300):
    rng = random.Random(seed)
    t = TypedGraph()
    names = [t.node("A" if rng.random() < 0.75 else "B", i) for i in range(n)]
    for _ in range(m):
        t.edge("E" if rng.random() < 0.7 else "F", rng.choice(names), rng.choice(names), round(rng.random(), 3))
    return t


def walk_graph(t, direction, cond="", start=None, removed=()):
    """The graph a search walks: passing edges among kept nodes, oriented by the direction."""
    edge_ok, node_ok = _edge_ok(cond), _node_ok(t, cond)
    keep = lambda n: n not in removed and (n == start or node_ok(n))
    g = nx.MultiDiGraph()
    g.add_nodes_from(n for n in t.nodes if keep(n))
    for i, (etype, s, e, w) in enumerate(t.edges):
        if keep(s) and keep(e) and edge_ok(etype, w):
            g.add_edge(s, e, key=i)
    if direction == 0:
        return g.reverse()
    if direction == 2:
        return g.to_undirected()
    return g


def distances(t, start, direction, hi, cond="", removed=()):
    g = walk_graph(t, direction, cond, start, removed)
    return nx.single_source_shortest_path_length(g, start, cutoff=hi)


def window(dist, start, lo, hi):
    return {n for n, d in dist.items() if lo <= d <= hi and n != start}


def stored(t):
    return {(s, e, etype) for etype, s, e, _ in t.edges}


def reach_over(edges, source, direction):
    """Hop distances from source over the returned edges alone, walked in the direction."""
    adj = {}
    for s, e, _ in edges:
        if direction in (1, 2):
            adj.setdefault(s, []).append(e)
        if direction in (0, 2):
            adj.setdefault(e, []).append(s)
    dist, frontier = {source: 0}, [source]
    while frontier:
        nxt = []
        for u in frontier:
            for v in adj.get(u, []):
                if v not in dist:
                    dist[v] = dist[u] + 1
                    nxt.append(v)
        frontier = nxt
    return dist


# ---- k-hop modes -------------------------------------------------------------------------------

def check_levels(driver, failures, t, start, lo, hi, direction, cond):
    name = "levels from %s dir %d [%d, %d] %r" % (start, direction, lo, hi, cond)
    ans = driver.run("levels", t, source=start, min=lo, max=hi, direction=direction, condition=cond)
    if not driver.check(failures, ans["status"] == 0, "%s: status %s" % (name, ans["status"])):
        return
    dist = distances(t, start, direction, hi, cond)
    g = walk_graph(t, direction, cond, start)
    want = [{n for n, d in dist.items() if d == h and n != start} for h in range(lo, hi + 1)]
    got = [set(level) for level in ans["lists"]]
    driver.check(failures, got == want, "%s: lists %s, networkx %s" % (name, got, want))
    driver.check(failures, all(len(level) == len(set(level)) for level in ans["lists"]), "%s: repeats" % name)
    driver.check(failures, [set(level) for level in ans["limited"]] == want, "%s: limited lists" % name)
    driver.check(failures, ans["counts"] == [len(w) for w in want], "%s: counts %s" % (name, ans["counts"]))
    kids = [{c for _, c in level} for level in ans["maps"]]
    driver.check(failures, kids == want, "%s: map children" % name)
    for k, level in enumerate(ans["maps"]):
        for parent, child in level:
            ok = dist.get(parent) == lo + k - 1 and g.has_edge(parent, child)
            if not driver.check(failures, ok, "%s: %s is no parent of %s" % (name, parent, child)):
                break


# ---- set algebra -------------------------------------------------------------------------------

def check_sets(driver, failures, t, sources, lo, hi, direction, cond):
    tag = "sets %s dir %d [%d, %d] %r" % (sources, direction, lo, hi, cond)
    free = [distances(t, s, direction, hi, cond) for s in sources]
    held = [distances(t, s, direction, hi, cond, removed=set(sources) - {s}) for s in sources]
    wins = [window(d, s, lo, hi) for d, s in zip(free, sources)]
    blocked = set.intersection(*[window(d, s, lo, hi) for d, s in zip(held, sources)])
    want = {
        "common": set.intersection(*wins),
        "union": set.union(*wins),
        "simple": set.intersection(*wins),
        "blocked": blocked,
        "few": blocked,
        "limited": blocked,
    }
    if len(sources) == 2:
        want["difference"] = wins[0] - wins[1]
        want["symmetric"] = wins[0] ^ wins[1]
    edges_ok = stored(t)
    opts = dict(sources=",".join(sources), min=lo, max=hi, direction=direction, condition=cond)
    for op, nodes in sorted(want.items()):
        name = "%s %s" % (tag, op)
        ans = driver.run("sets", t, op=op, **opts)
        if not driver.check(failures, ans["status"] == 0, "%s: status %s" % (name, ans["status"])):
            continue
        driver.check(failures, set(ans["nodes"]) == nodes and len(ans["nodes"]) == len(nodes),
                     "%s: nodes %s, networkx %s" % (name, sorted(ans["nodes"]), sorted(nodes)))
        edges = [tuple(e) for e in ans["edges"]]
        driver.check(failures, all(e in edges_ok for e in edges), "%s: an edge that is not stored" % name)
        # Over the returned edges each source reaches each returned node it reaches in the graph,
        # at the same distance: tree paths (shortest-path edges for the limited query).
        # The limited query keeps whole shortest paths only from a window that starts at 1, and
        # its searches never cross another source (nor may the walk over its edges).
        if op in ("common", "union", "difference", "symmetric") or (op == "limited" and lo == 1):
            dists = free if op != "limited" else held
            for s, d in zip(sources, dists):
                mine = edges if op != "limited" else [e for e in edges
                                                      if not ({e[0], e[1]} & (set(sources) - {s}))]
                over = reach_over(mine, s, direction)
                for n in ans["nodes"]:
                    if n in d and d[n] > 0:
                        if not driver.check(failures, over.get(n) == d[n],
                                            "%s: no shortest path from %s to %s over the edges" % (name, s, n)):
                            break


def check_paths(driver, failures, t, sources, lo, hi, direction):
    """Common neighbours by path enumeration on a small graph: simple paths of length lo..hi that
    avoid the other sources."""
    name = "paths %s dir %d [%d, %d]" % (sources, direction, lo, hi)
    ans = driver.run("sets", t, op="paths", sources=",".join(sources), min=lo, max=hi, direction=direction)
    if not driver.check(failures, ans["status"] == 0, "%s: status %s" % (name, ans["status"])):
        return
    ends, edges = [], set()
    per_source = []
    for s in sources:
        g = walk_graph(t, direction, "", s, removed=set(sources) - {s})
        found = {}
        for target in g.nodes:
            if target == s:
                continue
            for path in nx.all_simple_edge_paths(g, s, target, cutoff=hi):
                if len(path) >= lo:
                    found.setdefault(target, []).append(path)
        per_source.append(found)
        ends.append(set(found))
    common = set.intersection(*ends)
    for found in per_source:
        for target in common:
            for path in found[target]:
                for _, _, key in path:
                    etype, s, e, _ = t.edges[key]
                    edges.add((s, e, etype))
    driver.check(failures, set(ans["nodes"]) == common, "%s: nodes %s, networkx %s" % (name, ans["nodes"], common))
    driver.check(failures, {tuple(e) for e in ans["edges"]} == edges, "%s: edges" % name)


# ---- subgraphs ---------------------------------------------------------------------------------

def check_subgraphs(driver, failures, t, start, lo, hi, direction, seeds):
    edges_ok = stored(t)
    dist = distances(t, start, direction, hi)
    in_window = window(dist, start, lo, hi)

    def basics(name, ans, closed):
        if not driver.check(failures, ans["status"] == 0, "%s: status %s" % (name, ans["status"])):
            return None
        nodes = set(ans["nodes"])
        edges = [tuple(e) for e in ans["edges"]]
        driver.check(failures, len(nodes) == len(ans["nodes"]), "%s: a node twice" % name)
        driver.check(failures, all(e in edges_ok for e in edges), "%s: an edge that is not stored" % name)
        if closed:
            driver.check(failures, all(s in nodes and e in nodes for s, e, _ in edges),
                         "%s: an edge leaves the returned nodes" % name)
        return nodes, set(edges)

    name = "subgraph window %s dir %d [%d, %d]" % (start, direction, lo, hi)
    ans = driver.run("subgraph", t, form="window", source=start, min=lo, max=hi, direction=direction)
    got = basics(name, ans, lo == 1)
    if got:
        driver.check(failures, ans["nodes"][0] == start and got[0] == in_window | {start},
                     "%s: nodes %s, networkx %s" % (name, sorted(got[0]), sorted(in_window | {start})))
        if lo == 1:
            near = lambda n: n in dist and dist[n] <= hi - 1
            if direction == 1:
                want = {(s, e, x) for x, s, e, _ in t.edges if near(s) and s != e and e != start}
            elif direction == 0:
                want = {(s, e, x) for x, s, e, _ in t.edges if near(e) and s != e and s != start}
            else:
                want = {(s, e, x) for x, s, e, _ in t.edges
                        if s != e and s in dist and e in dist and min(dist[s], dist[e]) <= hi - 1}
            driver.check(failures, got[1] == want, "%s: edges differ by %s" % (name, sorted(got[1] ^ want)[:6]))

    for limit in (0, 5):
        name = "subgraph limit %d %s dir %d [%d, %d]" % (limit, start, direction, lo, hi)
        ans = driver.run("subgraph", t, form="limit", source=start, min=lo, max=hi, direction=direction, limit=limit)
        got = basics(name, ans, True)
        if not got or not ans["nodes"]:
            continue
        kept = got[0] - {start}
        if limit == 0:
            driver.check(failures, kept == in_window, "%s: nodes" % name)
        else:
            driver.check(failures, kept <= in_window and len(kept) <= limit, "%s: %d nodes" % (name, len(kept)))
            # Nearest levels first: every level below the deepest kept one is whole.
            if kept:
                deepest = max(dist[n] for n in kept)
                whole = {n for n in in_window if dist[n] < deepest}
                driver.check(failures, whole <= kept, "%s: a nearer level was cut" % name)

    name = "subgraph seeds %s dir %d hops %d" % (seeds, direction, hi)
    ans = driver.run("subgraph", t, form="seeds", nodes=",".join(seeds), hops=hi, direction=direction)
    want = set(seeds)
    for s in seeds:
        want |= set(distances(t, s, direction, hi))
    got = basics(name, ans, True)
    if got:
        driver.check(failures, got[0] == want, "%s: nodes %s, networkx %s" % (name, sorted(got[0]), sorted(want)))
        induced = {(s, e, x) for x, s, e, _ in t.edges if s in want and e in want}
        driver.check(failures, got[1] == induced, "%s: edges" % name)
        driver.check(failures, len(ans["edges"]) == sum(1 for x, s, e, _ in t.edges if s in want and e in want),
                     "%s: every stored edge among the nodes once" % name)

    listed = sorted(want)[:: 2]
    name = "subgraph list of %d" % len(listed)
    ans = driver.run("subgraph", t, form="list", nodes=",".join(listed))
    got = basics(name, ans, True)
    if got:
        induced = [(s, e, x) for x, s, e, _ in t.edges if s in set(listed) and e in set(listed)]
        driver.check(failures, got[0] == set(listed) and len(ans["edges"]) == len(induced),
                     "%s: nodes or edge count" % name)


def run(driver):
    failures = []
    for seed in (1, 2):
        t = _typed_graph(seed)
        rng = random.Random(seed)
        names = sorted(t.nodes)
        for direction in (0, 1, 2):
            for cond in ("", EDGE_COND, NODE_COND):
                lo, hi = rng.choice([(1, 1), (1, 3), (2, 4), (3, 3)])
                check_levels(driver, failures, t, rng.choice(names), lo, hi, direction, cond)
            lo, hi = rng.choice([(1, 2), (2, 3), (1, 3)])
            check_sets(driver, failures, t, rng.sample(names, 2), lo, hi, direction, rng.choice(["", EDGE_COND]))
            check_sets(driver, failures, t, rng.sample(names, 3), 1, 2, direction, "")
            check_subgraphs(driver, failures, t, rng.choice(names), rng.choice([1, 2]), 3, direction,
                            rng.sample(names, 3))
    small = _typed_graph(3, n=25, m=45)
    rng = random.Random(3)
    for direction in (0, 1, 2):
        check_paths(driver, failures, small, rng.sample(sorted(small.nodes), 2), 1, 3, direction)
        check_paths(driver, failures, small, rng.sample(sorted(small.nodes), 2), 2, 3, direction)
    return failures
