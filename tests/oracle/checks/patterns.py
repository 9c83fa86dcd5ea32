"""Pattern family: expansion from one node (query_path from a start, query_path_count), typed
all-paths (query_full_path_for_cypher) and all paths between node sets (query_full_path on sets) on
the random multigraphs of the all-paths family, against NetworkX and brute force:

  expansion   a brute-force trail enumerator from s (no edge twice, nodes may recur): every trail of
              the window over the steps the path condition admits, recorded where its last step
              passes the end condition; the paths, their end nodes and the count;
  typed       the all-paths oracles on the admitted subgraph: edges of admitted types into nodes of
              admitted types (the start is never tested);
  sets        node-distinct, per source s: all_simple_edge_paths(G - (sources - {s}), s, targets,
              cutoff), keeping the paths whose inner nodes hold no target; edge-distinct: brute-force
              trails with the same exclusions; walks: sum of (M^L)[s, t] with the columns of the
              sources and the rows of the targets zeroed, and the full enumeration on graphs of up to
              6 nodes.
"""
import random
from collections import Counter

import numpy as np

from checks.allpaths import _Model, _path_keyer, _random_graph, _simple_paths, _walks


def _answer(answer):
    """The engine's results: (status, Counter of paths as key tuples, the keys in answer order, the raw result)."""
    keyed = _path_keyer(answer)
    out = []
    for result in answer["results"]:
        ordered = [keyed(p) for p in result.get("paths", [])]
        out.append((result["status"], Counter(ordered), ordered, result))
    return out


def _trails(arcs, s, lo, hi, record, stop=lambda node: False, refused=frozenset(), distinct_edges=True):
    """Every trail (or walk) from s of lo..hi steps over arcs, recorded where record(to, key) holds;
    a node in stop ends the trail there, a node in refused is never entered."""
    by_node = {}
    for a, b, key in arcs:
        by_node.setdefault(a, []).append((b, key))
    out = Counter()
    path = []

    def go(at):
        for b, key in by_node.get(at, []):
            if b in refused or (distinct_edges and key in path):
                continue
            path.append(key)
            if len(path) >= lo and record(b, key):
                out[tuple(path)] += 1
            if len(path) < hi and not stop(b):
                go(b)
            path.pop()

    go(s)
    return out


def _last_node(start, path):
    at = start
    for s, e, _, _ in path:
        at = e if s == at else s
    return at


def _expansion_conditions(model):
    """(path condition, step test on (node, etype, w), end condition, end test on (node, etype))."""
    t = model.t
    keys = sorted(t.nodes[n][1] for n in model.nodes)
    cut = keys[len(keys) // 2] if keys else 0
    yes = lambda *_: True
    out = [("", yes, "", yes)]
    edge_types = {etype for etype, _, _, _ in t.edges}
    if "E" in edge_types:
        out.append(("edge::E.w > 4", lambda n, etype, w: etype != "E" or w > 4, "", yes))
    if any(t.node_type(n) == "A" for n in t.nodes):
        out.append(("", yes, "node.x = A", lambda n, etype: t.node_type(n) == "A"))
        out.append(("node::A.key != %d" % cut, lambda n, etype, w: not (t.node_type(n) == "A" and t.nodes[n][1] == cut),
                    "", yes))
    if "F" in edge_types:
        out.append(("", yes, "edge.x = F", lambda n, etype: etype == "F"))
    return out


def _arcs(model, direction, step_ok):
    """Steps (from, to, key) in the direction; a step passes step_ok(to, etype, w)."""
    out = []
    for key, w in model.edges:
        s, e, etype, _ = key
        if direction in (1, 2) and step_ok(e, etype, w):
            out.append((s, e, key))
        if direction in (0, 2) and not (direction == 2 and s == e) and step_ok(s, etype, w):
            out.append((e, s, key))
    return out


def _check_graph(driver, failures, seed):
    rng = random.Random(seed)
    n = rng.randint(3, 9)
    t = _random_graph(rng, n)
    names = sorted(t.nodes)
    removed = set(rng.sample(names, 1)) if n > 4 and rng.random() < 0.5 else set()
    model = _Model(t, removed)
    live = sorted(model.nodes)
    queries, wants = [], []
    # Expansion from one node.
    for pc, step_ok, ec, end_ok in _expansion_conditions(model):
        for direction in (0, 1, 2):
            s = rng.choice(live)
            lo = rng.randint(1, 2)
            hi = lo + rng.randint(0, 2)
            queries.append("x;%s;%d;%d;%d;0;%s;%s" % (s, lo, hi, direction, pc, ec))
            wants.append(("x", s, lo, hi, direction, step_ok, end_ok, pc + " / " + ec))
    # Typed all-paths.
    # Only names the graph's schema holds (an unknown name is refused with 7).
    known = {etype for etype, _, _, _ in t.edges} | {t.node_type(v) for v in t.nodes}
    for edge_types, node_types in (("", ""), ("E", ""), ("", "A"), ("E,F", "A,B"), ("F", "B")):
        if not all(x in known for x in (edge_types + "," + node_types).split(",") if x):
            continue
        for direction in (0, 1, 2):
            s, target = rng.choice(live), rng.choice(live)
            for rule in (0, 1, 2):
                if rule == 1 and s == target:
                    continue
                lo = rng.randint(1, 2)
                hi = lo + rng.randint(0, 2 if rule == 0 else 3)
                bfs = rng.randint(0, 1)
                queries.append("t;%s;%s;%d;%d;%d;%d;%d;0;%s;%s" % (s, target, lo, hi, direction, rule, bfs, edge_types,
                                                                 node_types))
                wants.append(("t", s, target, lo, hi, direction, rule, edge_types, node_types))
    # Node sets.
    if len(live) >= 3:
        for direction in (0, 1, 2):
            picked = rng.sample(live, min(len(live), rng.randint(3, 5)))
            cut = rng.randint(1, len(picked) - 1)
            sources, targets = sorted(picked[:cut]), sorted(picked[cut:])
            for rule in (0, 1, 2):
                lo = rng.randint(1, 2)
                hi = lo + rng.randint(0, 2 if rule == 0 else 3)
                queries.append("s;%s;%s;%d;%d;%d;%d;0;" % (",".join(sources), ",".join(targets), lo, hi, direction,
                                                           rule))
                wants.append(("s", sources, targets, lo, hi, direction, rule))
    answer = driver.run("patterns", t, queries="|".join(queries), delete=",".join(sorted(removed)))
    if not driver.check(failures, answer["status"] == 0, "seed %d: status %s" % (seed, answer["status"])):
        return
    for want, (status, paths, ordered, result) in zip(wants, _answer(answer)):
        name = "seed %d: %r" % (seed, want[:5] + want[6:] if want[0] == "x" else want)
        if not driver.check(failures, status == 0, "%s: status %d" % (name, status)):
            continue
        if want[0] == "x":
            _, s, lo, hi, direction, step_ok, end_ok, _ = want
            arcs = _arcs(model, direction, step_ok)
            etype_of = {key: key[2] for key, _ in model.edges}
            expected = _trails(arcs, s, lo, hi, lambda b, key: end_ok(b, etype_of[key]))
            driver.check(failures, paths == expected, "%s: %d trails, brute force %d" % (
                name, sum(paths.values()), sum(expected.values())))
            driver.check(failures, result["count"] == sum(expected.values()), "%s: count %d, brute force %d" % (
                name, result["count"], sum(expected.values())))
            ends = [_last_node(s, p) for p in ordered]
            driver.check(failures, ends == result["ends"], "%s: end nodes do not end their paths" % name)
        elif want[0] == "t":
            _, s, target, lo, hi, direction, rule, edge_types, node_types = want
            et = set(edge_types.split(",")) if edge_types else None
            nt = set(node_types.split(",")) if node_types else None
            node_ok = lambda v: nt is None or t.node_type(v) in nt
            edge_ok = lambda etype, w: et is None or etype in et
            arcs = model.arcs(direction, node_ok, edge_ok)
            if rule == 1:
                expected = _simple_paths(model, direction, node_ok, edge_ok, s, target, lo, hi)
            else:
                expected = _walks(arcs, s, target, lo, hi, rule == 2)
            driver.check(failures, paths == expected, "%s: %d paths, oracle %d" % (
                name, sum(paths.values()), sum(expected.values())))
        else:
            _, sources, targets, lo, hi, direction, rule = want
            lengths = [len(p) for p in ordered]
            driver.check(failures, lengths == sorted(lengths), "%s: not shortest first" % name)
            expected = Counter()
            everything = lambda *_: True
            arcs = model.arcs(direction, everything, everything)
            for s in sources:
                if rule == 1:
                    others = [x for x in sources if x != s]
                    sub = _Model(t, removed | set(others))
                    for target in targets:
                        for p, c in _simple_paths(sub, direction, everything, everything, s, target, lo, hi).items():
                            inner = [_last_node(s, p[:k]) for k in range(1, len(p))]
                            if not any(v in targets for v in inner):
                                expected[p] += c
                else:
                    expected += _trails(arcs, s, lo, hi, lambda b, key: b in targets, stop=lambda b: b in targets,
                                        refused=frozenset(sources), distinct_edges=rule == 2)
            if rule == 0:
                index = {v: i for i, v in enumerate(model.nodes)}
                m = np.zeros((len(index), len(index)), dtype=object)
                for a, b, _ in arcs:
                    if b in sources or a in targets:
                        continue
                    m[index[a], index[b]] += 1
                count, power = 0, np.identity(len(index), dtype=object)
                for length in range(1, hi + 1):
                    power = power.dot(m)
                    if length >= lo:
                        count += sum(power[index[s], index[g]] for s in sources for g in targets)
                driver.check(failures, sum(paths.values()) == count, "%s: %d walks, matrix powers %d" % (
                    name, sum(paths.values()), count))
                if len(model.nodes) > 6:
                    continue
            driver.check(failures, paths == expected, "%s: %d paths, oracle %d" % (
                name, sum(paths.values()), sum(expected.values())))


def run(driver):
    failures = []
    for seed in range(1, 21):
        _check_graph(driver, failures, seed)
    return failures
