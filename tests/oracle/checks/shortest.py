"""Shortest-path family: the two-node shortest-path queries and the weighted one, on random
multigraphs (self-loops, parallel and reciprocal edges, removed nodes) and on karate made directed
with reciprocal pairs, parallel edges and self-loops, in every direction:

  all shortest paths   the multiset of edge paths equals NetworkX all_shortest_paths on the
                       MultiDiGraph (reversed for direction 0, a MultiGraph for 2) expanded by edge
                       multiplicity; above the limit, `limit` distinct shortest paths of that set;
  with a condition     edge-only conditions: the same on the graph of passing edges; a node-type
                       condition with endpoints that pass it: the same on the nodes that pass;
  one typed path       its length equals shortest_path_length on the type-filtered graph, and it is
                       a simple chain of stored edges of allowed types through allowed nodes;
  weighted             distances equal single_source_dijkstra_path_length (lightest parallel edge)
                       within 1e-9 relative; each target-to-start path is a chain of stored edges
                       whose weights sum to its distance; unreachable targets get 0 and no path.

Edges are keyed by (start, end, type, rel id) as the engine lists them after the removals.
"""
import itertools
import random

import networkx as nx

from checks.driver import TypedGraph


def _random_graph(rng, n, m):
    t = TypedGraph()
    names = [t.node("A" if rng.random() < 0.75 else "B", i) for i in range(n)]
    for _ in range(m):
        a = rng.choice(names)
        b = a if rng.random() < 0.05 else rng.choice(names)
        etype = "E" if rng.random() < 0.7 else "F"
        for _ in range(2 if rng.random() < 0.15 else 1):
            t.edge(etype, a, b, rng.randint(0, 40) / 4.0)
        if rng.random() < 0.15:
            t.edge(etype, b, a, rng.randint(0, 40) / 4.0)
    return t


def _karate(rng):
    t = TypedGraph()
    g = nx.karate_club_graph()
    names = {v: t.node("A" if v % 5 else "B", v) for v in g.nodes()}
    for u, v in g.edges():
        a, b = (names[u], names[v]) if rng.random() < 0.5 else (names[v], names[u])
        t.edge("E" if rng.random() < 0.8 else "F", a, b, rng.randint(1, 40) / 4.0)
        if rng.random() < 0.2:
            t.edge("E", b, a, rng.randint(1, 40) / 4.0)
        if rng.random() < 0.1:
            t.edge("E", a, b, rng.randint(1, 40) / 4.0)
    for v in rng.sample(sorted(names.values()), 3):
        t.edge("E", v, v, 1.0)
    return t


def _steps(edges, direction, edge_ok):
    """node -> [(next node, edge key)] as a search in `direction` walks the stored edges."""
    out = {}
    for key, w in edges:
        s, e = key[0], key[1]
        if not edge_ok(key, w):
            continue
        if direction in (1, 2):
            out.setdefault(s, []).append((e, key))
        if direction == 0 or (direction == 2 and s != e):
            out.setdefault(e, []).append((s, key))
    return out


def _reference_all(edges, nodes, s, t, direction, edge_ok, node_ok):
    g = nx.MultiGraph() if direction == 2 else nx.MultiDiGraph()
    g.add_nodes_from(n for n in nodes if node_ok(n) or n in (s, t))
    for key, w in edges:
        a, b = key[0], key[1]
        if edge_ok(key, w) and a in g and b in g and a != b:
            if direction == 0:
                a, b = b, a
            g.add_edge(a, b)
    steps = _steps(edges, direction, edge_ok)
    try:
        seqs = list(nx.all_shortest_paths(g, s, t))
    except nx.NetworkXNoPath:
        return set()
    out = set()
    for seq in seqs:
        choices = [[k for (x, k) in steps.get(a, []) if x == b] for a, b in zip(seq, seq[1:])]
        for combo in itertools.product(*choices):
            out.add(tuple(combo))
    return out


def _follows(path, s, t, direction):
    at = s
    seen = [s]
    for k in path:
        a, b = k[0], k[1]
        if direction in (1, 2) and a == at:
            at = b
        elif direction in (0, 2) and b == at:
            at = a
        else:
            return False, seen
        seen.append(at)
    return at == t, seen


def _check_graph(driver, failures, label, t, rng, delete=()):
    nodes = sorted(n for n in t.nodes if n not in delete)
    a_nodes = [n for n in nodes if t.node_type(n) == "A"]
    queries, meta = [], []
    for _ in range(24):
        s, e = rng.sample(nodes, 2)
        d = rng.choice((0, 1, 2))
        limit = rng.choice((1000000, 1000000, 3))
        cond_kind = rng.choice(("", "", "type", "weight", "node"))
        if cond_kind == "node":
            s, e = rng.sample(a_nodes, 2)
        cond = {"": "", "type": "edge.x = E", "weight": "edge::E.w < 5", "node": "node.x = A"}[cond_kind]
        queries.append("all;%s;%s;1000;%d;%d;%s" % (s, e, d, limit, cond))
        meta.append(("all", s, e, d, limit, cond_kind))
    for _ in range(12):
        s, e = rng.sample(nodes, 2)
        d = rng.choice((0, 1, 2))
        ets, nts = rng.choice(((set(), set()), ({"E"}, set()), (set(), {"A"}), ({"E"}, {"A"})))
        queries.append("typed;%s;%s;1000;%d;1;%s/%s" % (s, e, d, ",".join(sorted(ets)), ",".join(sorted(nts))))
        meta.append(("typed", s, e, d, ets, nts))
    for _ in range(8):
        s = rng.choice(nodes)
        targets = [rng.choice(nodes) for _ in range(6)] + [s]
        d = rng.choice((0, 1, 2))
        queries.append("dijkstra;%s;%s;1;%d;0;E" % (s, ",".join(targets), d))
        meta.append(("dijkstra", s, targets, d))
    extra = {"delete": ",".join(delete)} if delete else {}
    answer = driver.run("shortest", t, queries="|".join(queries), **extra)
    if not driver.check(failures, answer["status"] == 0, "%s: status %s" % (label, answer["status"])):
        return
    edges = [((s, e, ty, rel), w) for s, e, ty, rel, w in answer["edges"]]
    weight = dict(edges)
    for m, res in zip(meta, answer["results"]):
        name = "%s %s" % (label, m)
        if not driver.check(failures, res["status"] == 0, "%s: status %s" % (name, res["status"])):
            continue
        paths = [tuple(tuple(k) for k in p) for p in res["paths"]]
        if m[0] == "all":
            _, s, e, d, limit, cond_kind = m
            edge_ok = {
                "": lambda k, w: True,
                "type": lambda k, w: k[2] == "E",
                "weight": lambda k, w: k[2] != "E" or w < 5,
                "node": lambda k, w: True,
            }[cond_kind]
            node_ok = (lambda n: t.node_type(n) == "A") if cond_kind == "node" else (lambda n: True)
            want = _reference_all(edges, nodes, s, e, d, edge_ok, node_ok)
            got = set(paths)
            driver.check(failures, len(got) == len(paths), "%s: a path twice" % name)
            if len(want) <= limit:
                driver.check(failures, got == want, "%s: %d paths, reference %d (missing %s, extra %s)"
                             % (name, len(got), len(want), sorted(want - got)[:2], sorted(got - want)[:2]))
            else:
                driver.check(failures, len(got) == limit and got <= want,
                             "%s: %d paths above the limit %d, %d not shortest"
                             % (name, len(got), limit, len(got - want)))
        elif m[0] == "typed":
            _, s, e, d, ets, nts = m
            ok_node = lambda n: not nts or t.node_type(n) in nts
            g = nx.MultiGraph() if d == 2 else nx.MultiDiGraph()
            g.add_nodes_from(n for n in nodes if ok_node(n) or n in (s, e))
            for (a, b, ty, _), _w in edges:
                if (ets and ty not in ets) or a not in g or b not in g or a == b:
                    continue
                if {a, b} == {s, e} and not ok_node(e):
                    continue  # the end node's type is tested over a direct edge
                g.add_edge(*((b, a) if d == 0 else (a, b)))
            try:
                length = nx.shortest_path_length(g, s, e)
            except nx.NetworkXNoPath:
                length = 0
            path = paths[0] if paths else ()
            driver.check(failures, len(path) == length, "%s: %d edges, networkx %d" % (name, len(path), length))
            if path:
                ok, seen = _follows(path, s, e, d)
                valid = ok and len(set(seen)) == len(seen) and all(k in weight for k in path)
                valid = valid and all(not ets or k[2] in ets for k in path)
                valid = valid and all(ok_node(n) for n in seen[1:-1])
                driver.check(failures, valid, "%s: invalid path %s" % (name, path))
        else:
            _, s, targets, d = m
            g = nx.Graph() if d == 2 else nx.DiGraph()
            g.add_nodes_from(nodes)
            for (a, b, ty, _), w in edges:
                if ty != "E" or a == b:
                    continue
                if d == 0:
                    a, b = b, a
                if not g.has_edge(a, b) or g[a][b]["w"] > w:
                    g.add_edge(a, b, w=w)
            dist = nx.single_source_dijkstra_path_length(g, s, weight="w")
            dists = res["distances"]
            if not driver.check(failures, len(dists) == len(targets) and len(paths) == len(targets),
                                "%s: %d distances for %d targets" % (name, len(dists), len(targets))):
                continue
            for x, got_d, p in zip(targets, dists, paths):
                if x == s or x not in dist:
                    driver.check(failures, got_d == 0 and not p, "%s: %s unreachable or the start, got %s %s"
                                 % (name, x, got_d, p))
                    continue
                want_d = dist[x]
                driver.check(failures, abs(got_d - want_d) <= 1e-9 * max(1.0, want_d),
                             "%s: distance to %s %s, networkx %s" % (name, x, got_d, want_d))
                ok, seen = _follows(tuple(reversed(p)), s, x, d)
                total = 0.0
                for k in reversed(p):
                    total += weight.get(k, float("nan"))
                driver.check(failures, ok and len(set(seen)) == len(seen) and all(k[2] == "E" for k in p)
                             and abs(total - got_d) <= 1e-9 * max(1.0, got_d),
                             "%s: path to %s %s sums to %s" % (name, x, p, total))


def run(driver):
    failures = []
    for seed in (1, 2, 3):
        rng = random.Random(seed)
        t = _random_graph(rng, 40, 110)
        delete = rng.sample(sorted(t.nodes), 3) if seed != 1 else []
        _check_graph(driver, failures, "random %d" % seed, t, rng, delete)
    rng = random.Random(7)
    _check_graph(driver, failures, "karate", _karate(rng), rng)
    return failures
