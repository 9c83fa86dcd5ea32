"""Filtered family: the property-map queries (filtered k-hop neighbours, filtered paths, one-hop edge
filters, grouped counts) on the all-paths family's random multigraphs (self-loops, parallel and
opposite edges, removed nodes), from one start node chosen by type and key, over edges of one type
(and optionally one value of "w"), ending at one node type, in every direction:

  khop     every node the start reaches within the window over the passing edges is reported once,
           at its NetworkX BFS distance (single_source_shortest_path_length on the MultiDiGraph, its
           reverse for direction 0, the MultiGraph for 2), along a walk of passing edges;
  paths    node-distinct: the union over the end nodes of all_simple_edge_paths with a cutoff;
           edge-distinct: a brute-force trail enumerator; walks: the same enumeration, and the count
           equals the row sums of the powers of the adjacency matrix over the window; a limit keeps
           a sub-multiset of that size whose paths are never longer than a dropped one;
  onehop   the passing edges at the start, a self-loop once with both directions;
  counts   the end-type nodes at a distance inside the window, grouped by key in numeric order.
"""
import random
from collections import Counter

import networkx as nx

from checks.allpaths import _Model, _answer_keys, _random_graph, _simple_paths, _walk_count, _walks

_everything = lambda *_: True


def _edge_ok(edge_type, w):
    return lambda etype, weight: etype == edge_type and (w == "" or weight == float(w))


def _distances(model, direction, edge_ok, s, hi):
    g = nx.MultiGraph() if direction == 2 else nx.MultiDiGraph()
    g.add_nodes_from(model.nodes)
    for key, weight in model.edges:
        a, b, etype, _ = key
        if edge_ok(etype, weight):
            g.add_edge(b, a) if direction == 0 else g.add_edge(a, b)
    dist = nx.single_source_shortest_path_length(g, s, cutoff=hi)
    dist.pop(s, None)
    return dist


def _check_graph(driver, failures, seed):
    rng = random.Random(seed)
    n = rng.randint(2, 9)
    t = _random_graph(rng, n)
    names = sorted(t.nodes)
    removed = set(rng.sample(names, 1)) if n > 3 and rng.random() < 0.5 else set()
    model = _Model(t, removed)
    live = sorted(model.nodes)
    # Only the types the graph's files hold exist in its schema.
    node_types = sorted({nt for nt, _ in t.nodes.values()})
    edge_types = sorted({etype for etype, _, _, _ in t.edges})
    if not edge_types:
        return
    queries, wants = [], []
    for direction in (0, 1, 2):
        s = rng.choice(live)
        stype, skey = t.nodes[s]
        filters = [(et, "") for et in edge_types] + [(edge_types[0], str(rng.randint(0, 9)))]
        for edge_type, w in filters:
            end_type = rng.choice([""] + node_types)
            lo = rng.randint(1, 2)
            hi = lo + rng.randint(0, 2)
            base = (stype, skey, direction, edge_type, w, end_type)
            queries.append("khop;%s;%d;%d;%d;%d;0;0;%s;%s;%s" % (stype, skey, lo, hi + 2, direction, edge_type, w, end_type))
            wants.append(("khop", base, lo, hi + 2, 0, 0))
            group_type = end_type or node_types[0]
            queries.append("counts;%s;%d;%d;%d;%d;0;0;%s;%s;%s" % (stype, skey, lo, hi, direction, edge_type, w,
                                                                    group_type))
            wants.append(("counts", (stype, skey, direction, edge_type, w, group_type), lo, hi, 0, 0))
            queries.append("onehop;%s;%d;1;1;%d;0;0;%s;;%s" % (stype, skey, direction, edge_type, end_type))
            wants.append(("onehop", (stype, skey, direction, edge_type, "", end_type), 1, 1, 0, 0))
            for rule in (0, 1, 2):
                queries.append("paths;%s;%d;%d;%d;%d;%d;0;%s;%s;%s" % (stype, skey, lo, hi, direction, rule, edge_type,
                                                                       w, end_type))
                wants.append(("paths", base, lo, hi, rule, 0))
                queries.append("paths;%s;%d;%d;%d;%d;%d;3;%s;%s;%s" % (stype, skey, lo, hi, direction, rule, edge_type,
                                                                       w, end_type))
                wants.append(("paths", base, lo, hi, rule, 3))
    answer = driver.run("filtered", t, queries="|".join(queries), delete=",".join(sorted(removed)))
    if not driver.check(failures, answer["status"] == 0, "seed %d: status %s" % (seed, answer["status"])):
        return
    # Results without paths (counts, failures) read as holding none.
    keyed = _answer_keys({"edges": answer["edges"],
                          "results": [{"status": r["status"], "paths": r.get("paths", [])} for r in answer["results"]]})
    for want, result, (_, paths) in zip(wants, answer["results"], keyed):
        kind, (stype, skey, direction, edge_type, w, end_type), lo, hi, rule, limit = want
        s = "%s:%d" % (stype, skey)
        name = "seed %d: %s from %s [%d, %d] dir %d edges %s w %r end %r rule %d limit %d" % (
            seed, kind, s, lo, hi, direction, edge_type, w, end_type, rule, limit)
        if not driver.check(failures, result["status"] == 0, "%s: status %d" % (name, result["status"])):
            continue
        edge_ok = _edge_ok(edge_type, w)
        ends_ok = lambda v: end_type == "" or t.node_type(v) == end_type
        arcs = model.arcs(direction, _everything, edge_ok)
        if kind == "khop":
            dist = _distances(model, direction, edge_ok, s, hi)
            expected = {v: d for v, d in dist.items() if d >= lo and ends_ok(v)}
            got = {end: len(path) for path, end in zip(result["paths"], result["ends"])}
            driver.check(failures, got == expected and len(result["ends"]) == len(expected),
                         "%s: reached %s, networkx %s" % (name, sorted(got.items()), sorted(expected.items())))
            # Each path is a walk from the start over passing edges, in the direction asked.
            step = {}
            for a, b, key in arcs:
                step.setdefault(key, set()).add((a, b))
            for p in paths.elements():
                at, ok = s, True
                for key in p:
                    nxt = [b for a, b in step.get(key, ()) if a == at]
                    ok = ok and bool(nxt)
                    at = nxt[0] if nxt else at
                driver.check(failures, ok, "%s: %s is no walk over passing edges" % (name, p))
        elif kind == "counts":
            dist = _distances(model, direction, edge_ok, s, hi)
            keys = sorted(t.nodes[v][1] for v, d in dist.items() if d >= lo and t.node_type(v) == end_type)
            expected = [[str(k), 1] for k in keys]
            driver.check(failures, result["rows"] == expected, "%s: %s, networkx %s" % (name, result["rows"], expected))
        elif kind == "onehop":
            expected = Counter()
            for a, b, key in arcs:
                if a == s and ends_ok(b):
                    expected[(key,)] += 1
            driver.check(failures, paths == expected, "%s: %d edges, expected %d" % (
                name, sum(paths.values()), sum(expected.values())))
        else:
            expected = Counter()
            for v in live:
                if not ends_ok(v):
                    continue
                if rule == 1:
                    if v != s:
                        expected += _simple_paths(model, direction, _everything, edge_ok, s, v, lo, hi)
                else:
                    expected += _walks(arcs, s, v, lo, hi, rule == 2)
            if rule == 0:
                count = sum(_walk_count(model, arcs, s, v, lo, hi) for v in live if ends_ok(v))
                driver.check(failures, sum(expected.values()) == count, "%s: enumeration %d, matrix powers %d" % (
                    name, sum(expected.values()), count))
            if limit == 0:
                driver.check(failures, paths == expected, "%s: %d paths, expected %d" % (
                    name, sum(paths.values()), sum(expected.values())))
            else:
                kept = min(limit, sum(expected.values()))
                shortest_dropped = min((len(p) for p in (expected - paths).elements()), default=hi + 1)
                longest_kept = max((len(p) for p in paths.elements()), default=0)
                driver.check(failures, sum(paths.values()) == kept and not (paths - expected)
                             and longest_kept <= shortest_dropped,
                             "%s: %d paths kept of %d" % (name, sum(paths.values()), sum(expected.values())))


def run(driver):
    failures = []
    for seed in range(1, 21):
        _check_graph(driver, failures, seed)
    return failures
