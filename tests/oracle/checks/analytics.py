"""Analytics family: PageRank, components, k-core, betweenness, closeness, label propagation and
top-k relation counts over the plain adjacency table, against NetworkX and against Python
emulations of the engine's documented rules; property clusters against Python over the edge list.

The emulations build the adjacency table from the edge list and the node ids the driver reports:
an edge u -> v is held as v | OUT in u's row and, unless u = v, as u in v's row; each (neighbour,
direction) pair once; rows ascending by raw entry (in-entries first); deleted ids have empty rows.
"""
import math
import random

import networkx as nx
import numpy as np
# NetworkX's pure-Python PageRank (its default needs SciPy, which the test machines lack).
from networkx.algorithms.link_analysis.pagerank_alg import _pagerank_python as nx_pagerank

from checks.driver import TypedGraph, types_option

OUT = 0x80000000
MASK = 0x7FFFFFFF
AGGREGATE_BLOCK = 4096
f32 = np.float32


# ---- graphs --------------------------------------------------------------------------------------

def karate():
    return TypedGraph.from_nx(nx.karate_club_graph())


def random_multigraph(seed, n=60, m=180, node_types=("A",), edge_types=("E",)):
    """A directed multigraph with self-loops, parallel and reciprocal edges."""
    rng = random.Random(seed)
    t = TypedGraph()
    names = [t.node(rng.choice(node_types), i) for i in range(n)]
    for _ in range(m):
        s, e = rng.choice(names), rng.choice(names)
        etype = rng.choice(edge_types)
        t.edge(etype, s, e)
        if rng.random() < 0.15:
            t.edge(etype, e, s)  # reciprocal
        if rng.random() < 0.1:
            t.edge(etype, s, e)  # parallel
    for name in rng.sample(names, 4):
        t.edge(edge_types[0], name, name)  # self-loop
    return t


def simple_digraph(seed, n=50):
    """Every node with 1-4 out-edges; no self-loops, parallel or reciprocal edges."""
    rng = random.Random(seed)
    t = TypedGraph()
    names = [t.node("A", i) for i in range(n)]
    pairs = set()
    for u in range(n):
        for v in rng.sample(range(n), rng.randint(1, 4)):
            if v != u and (v, u) not in pairs:
                pairs.add((u, v))
    for u in range(n):  # no dangling node
        if not any(p[0] == u for p in pairs):
            v = (u + 1) % n
            if (v, u) in pairs:
                v = (u + 2) % n
            pairs.add((u, v))
    for u, v in sorted(pairs):
        t.edge("E", names[u], names[v])
    return t


def deleted_sample(t, seed, count=4):
    return sorted(random.Random(seed).sample(sorted(t.nodes), count))


def live_edges(t, deleted=()):
    gone = set(deleted)
    return [(et, s, e, w) for et, s, e, w in t.edges if s not in gone and e not in gone]


def adjacency(t, ids, deleted=()):
    n = max(ids.values()) + 1 if ids else 0
    rows = [set() for _ in range(n)]
    for _, s, e, _ in live_edges(t, deleted):
        u, v = ids[s], ids[e]
        rows[u].add(v | OUT)
        if u != v:
            rows[v].add(u)
    return [sorted(r) for r in rows]


def digraph(t, ids, deleted=(), self_loops=False):
    """The NetworkX DiGraph over every node id (deleted ones isolated), parallel edges merged."""
    g = nx.DiGraph()
    g.add_nodes_from(ids.values())
    for _, s, e, _ in live_edges(t, deleted):
        if self_loops or s != e:
            g.add_edge(ids[s], ids[e])
    return g


def by_id(answer, field="scores"):
    ids = answer["ids"]
    return [(ids[name], value) for name, value in answer[field]]


def close(a, b, rel):
    if a is None or b is None:
        return a is b
    return abs(a - b) <= rel * max(abs(a), abs(b), 1e-30)


# ---- PageRank ------------------------------------------------------------------------------------

def pagerank_emulation(rows, damping, max_iter, tolerance, init, bidirection):
    """The engine's rules in float32: the sum in float in ascending entry order, d * sum in float,
    (1 - d) + that in double rounded to float; the change sum by fixed blocks."""
    n = len(rows)
    d = f32(damping)
    one_minus = 1.0 - float(d)
    deg = [len(r) if bidirection else sum(1 for x in r if x & OUT) for r in rows]
    value = [f32(init)] * n
    old = [f32(0)] * n
    sent = [None] * n
    epoch = 0
    with np.errstate(divide="ignore", invalid="ignore"):
        while True:
            if epoch > 0:
                received = sent
                new = []
                for v in range(n):
                    total = f32(0)
                    for x in rows[v]:
                        if not bidirection and x & OUT:
                            break
                        u = x & MASK
                        if u != v:
                            total = f32(total + received[u])
                    new.append(f32(one_minus + float(f32(d * total))))
                old, value = value, new
            sent = [f32(value[v] / f32(deg[v])) for v in range(n)]
            change = f32(0)
            for b in range(0, n, AGGREGATE_BLOCK):
                block = f32(0)
                for v in range(b, min(n, b + AGGREGATE_BLOCK)):
                    block = f32(block + abs(f32(value[v] - old[v])))
                change = f32(change + block)
            if f32(tolerance) > change:
                break
            if epoch + 1 > max_iter:
                break
            epoch += 1
    return [float(x) for x in value]


def check_pagerank(driver, failures):
    cases = [("karate", karate(), ()), ("multigraph", random_multigraph(11), None)]
    for name, t, deleted in cases:
        if deleted is None:
            deleted = deleted_sample(t, 12)
        for both in (0, 1):
            for max_iter, tolerance in ((0, 0), (1, 0), (2, 0), (10, 0), (20, 0), (100, 0), (100, 1.0), (100, 1e-3)):
                a = driver.run("pagerank", t, max_iter=max_iter, tolerance=tolerance, bidirection=both,
                               delete=",".join(deleted), top_k=5)
                label = "pagerank %s both=%d max_iter=%d tol=%g" % (name, both, max_iter, tolerance)
                if not driver.check(failures, a["status"] == 0, "%s: status %s" % (label, a["status"])):
                    continue
                rows = adjacency(t, a["ids"], deleted)
                want = pagerank_emulation(rows, 0.85, max_iter, tolerance, 1.0, both)
                got = by_id(a)
                driver.check(failures, [i for i, _ in got] == list(range(len(rows))),
                             "%s: not every id in ascending order" % label)
                bad = [(i, s, want[i]) for i, s in got if i < len(want) and not close(s, want[i], 1e-6)]
                driver.check(failures, not bad, "%s: differs from the emulation at %s" % (label, bad[:3]))
                head = sorted(got, key=lambda p: (-p[1], p[0]))[:5]
                driver.check(failures, by_id(a, "top") == head, "%s: top-k %s, head %s" % (label, a["top"], head))

    # Top-k at its limits.
    t = random_multigraph(13)
    for k in (0, 1, 200):
        a = driver.run("pagerank", t, top_k=k)
        head = sorted(by_id(a), key=lambda p: (-p[1], p[0]))[:k]
        driver.check(failures, by_id(a, "top") == head, "pagerank top-%d: %s" % (k, a["top"][:3]))

    # At convergence, without dangling nodes, self-loops, parallel or reciprocal edges, scores / n
    # are NetworkX's; unit weights change nothing.
    for seed in (21, 22):
        t = simple_digraph(seed)
        a = driver.run("pagerank", t, max_iter=300)
        w = driver.run("pagerank", t, max_iter=300, weighted="E")
        g = digraph(t, a["ids"])
        ref = nx_pagerank(g, alpha=0.85, tol=1e-13, max_iter=2000)
        n = g.number_of_nodes()
        bad = [(i, s / n, ref[i]) for i, s in by_id(a) if not close(s / n, ref[i], 1e-4)]
        driver.check(failures, not bad, "pagerank seed %d: scores / n differ from networkx at %s" % (seed, bad[:3]))
        # The weighted send scales by a share (1 / deg as a float) where the plain one divides, so
        # the two agree to float rounding, not bit for bit.
        same = w["status"] == 0 and all(i == j and close(x, y, 1e-6) for (i, x), (j, y) in zip(by_id(w), by_id(a)))
        driver.check(failures, same and len(w["scores"]) == len(a["scores"]),
                     "pagerank seed %d: unit weights differ from the unweighted run" % seed)


# ---- components ----------------------------------------------------------------------------------

def tarjan(rows):
    """Iterative Tarjan: roots in ascending id order, out-neighbours in ascending order; (node, root)
    pairs as nodes leave the component stack."""
    n = len(rows)
    outs = [[x & MASK for x in r if x & OUT] for r in rows]
    index, low, on = [-1] * n, [0] * n, [False] * n
    stack, out, counter = [], [], 0
    for r in range(n):
        if index[r] >= 0:
            continue
        index[r] = low[r] = counter
        counter += 1
        stack.append(r)
        on[r] = True
        work = [[r, 0]]
        while work:
            v, i = work[-1]
            if i < len(outs[v]):
                work[-1][1] += 1
                w = outs[v][i]
                if index[w] < 0:
                    index[w] = low[w] = counter
                    counter += 1
                    stack.append(w)
                    on[w] = True
                    work.append([w, 0])
                elif on[w]:
                    low[v] = min(low[v], index[w])
                continue
            work.pop()
            if work:
                u = work[-1][0]
                low[u] = min(low[u], low[v])
            if low[v] == index[v]:
                while True:
                    w = stack.pop()
                    on[w] = False
                    out.append((w, v))
                    if w == v:
                        break
    return out


def _groups(pairs):
    groups = {}
    for node, label in pairs:
        groups.setdefault(label, set()).add(node)
    return groups


def check_components(driver, failures):
    graphs = [("karate", karate(), ())]
    for seed in (31, 32, 33):
        t = random_multigraph(seed, n=80, m=90)
        graphs.append(("multigraph %d" % seed, t, deleted_sample(t, seed)))
    for name, t, deleted in graphs:
        w = driver.run("wcc", t, delete=",".join(deleted))
        s = driver.run("scc", t, delete=",".join(deleted))
        if not driver.check(failures, w["status"] == 0 and s["status"] == 0, "components %s: status" % name):
            continue
        g = digraph(t, w["ids"], deleted, self_loops=True)
        wp = by_id(w, "pairs")
        wp = [(i, w["ids"][label]) for i, label in wp]
        want = {frozenset(c) for c in nx.weakly_connected_components(g)}
        got = _groups(wp)
        driver.check(failures, {frozenset(c) for c in got.values()} == want, "wcc %s: partition differs" % name)
        driver.check(failures, all(label == min(c) for label, c in got.items()),
                     "wcc %s: a label is not its component's smallest id" % name)
        driver.check(failures, [i for i, _ in wp] == sorted(g.nodes()), "wcc %s: ids not ascending" % name)
        driver.check(failures, w["count"] == len(want), "wcc %s: count %d, want %d" % (name, w["count"], len(want)))

        sp = [(i, s["ids"][root]) for i, root in by_id(s, "pairs")]
        want = {frozenset(c) for c in nx.strongly_connected_components(g)}
        driver.check(failures, {frozenset(c) for c in _groups(sp).values()} == want, "scc %s: partition" % name)
        expect = tarjan(adjacency(t, s["ids"], deleted))
        driver.check(failures, sp == expect, "scc %s: order or roots differ from Tarjan: %s vs %s" %
                     (name, sp[:6], expect[:6]))
        driver.check(failures, s["count"] == len(want), "scc %s: count %d, want %d" % (name, s["count"], len(want)))


# ---- k-core --------------------------------------------------------------------------------------

def peel(rows, k):
    """Repeated removal of nodes with fewer than k entries to present nodes; a self-loop counts
    once while its node is present."""
    present = [True] * len(rows)
    while True:
        drop = [v for v in range(len(rows))
                if present[v] and sum(1 for x in rows[v] if present[x & MASK]) < k]
        if not drop:
            return [v for v in range(len(rows)) if present[v]]
        for v in drop:
            present[v] = False


def check_kcore(driver, failures):
    # Without self-loops: NetworkX's core numbers of the DiGraph.
    rng = random.Random(41)
    t = TypedGraph()
    names = [t.node("A", i) for i in range(70)]
    for _ in range(260):
        s, e = rng.sample(names, 2)
        t.edge("E", s, e)
        if rng.random() < 0.2:
            t.edge("E", e, s)
        if rng.random() < 0.1:
            t.edge("E", s, e)
    deleted = deleted_sample(t, 42)
    first = driver.run("kcore", t, k=1, delete=",".join(deleted))
    core = nx.core_number(digraph(t, first["ids"], deleted))
    for k in sorted({0, 1, 2, 3, 4, 5, 7, max(core.values()), max(core.values()) + 1}):
        a = driver.run("kcore", t, k=k, delete=",".join(deleted))
        got = [a["ids"][x] for x in a["nodes"]]
        want = sorted(v for v, c in core.items() if c >= k)
        driver.check(failures, got == want, "kcore k=%d: %d nodes, want %d" % (k, len(got), len(want)))

    # With self-loops: the peel that counts each once.
    t = random_multigraph(43, n=60, m=200)
    for k in (1, 2, 3, 5, 8):
        a = driver.run("kcore", t, k=k)
        got = [a["ids"][x] for x in a["nodes"]]
        want = peel(adjacency(t, a["ids"]), k)
        driver.check(failures, got == want, "kcore self-loops k=%d: %s vs %s" % (k, got[:8], want[:8]))


# ---- betweenness ---------------------------------------------------------------------------------

def truncate(total):
    r = round(total)
    return int(r) if abs(total - r) < 1e-6 else int(math.floor(total))


def brandes(rows, direction, limit):
    """Brandes over adjacency entries one by one (a neighbour joined both ways is two paths with
    direction 2), pairs within limit hops."""
    n = len(rows)

    def follow(v):
        for x in rows[v]:
            if direction == 2 or (direction == 1) == bool(x & OUT):
                u = x & MASK
                if u != v:
                    yield u

    score = [0.0] * n
    for s in range(n):
        dist, sigma, order = {s: 0}, {s: 1.0}, [s]
        preds = {s: []}
        head = 0
        while head < len(order):
            v = order[head]
            head += 1
            if dist[v] >= limit:
                continue
            for w in follow(v):
                if w not in dist:
                    dist[w] = dist[v] + 1
                    sigma[w] = 0.0
                    preds[w] = []
                    order.append(w)
                if dist[w] == dist[v] + 1:
                    sigma[w] += sigma[v]
                    preds[w].append(v)
        delta = {v: 0.0 for v in order}
        for w in reversed(order):
            for v in preds[w]:
                delta[v] += sigma[v] / sigma[w] * (1 + delta[w])
            if w != s:
                score[w] += delta[w]
    if direction == 2:
        score = [x / 2 for x in score]
    return [truncate(x) for x in score]


def check_betweenness(driver, failures):
    # NetworkX on the DiGraph (directions 1 and 0 agree) and, without reciprocal pairs, on the Graph.
    for name, t in (("karate", karate()), ("multigraph", random_multigraph(51, n=50, m=140))):
        deleted = deleted_sample(t, 52)
        runs = {d: driver.run("betweenness", t, direction=d, delete=",".join(deleted)) for d in (0, 1, 2)}
        ids = runs[1]["ids"]
        ref = nx.betweenness_centrality(digraph(t, ids, deleted), normalized=False)
        want = [(i, truncate(ref[i])) for i in sorted(ref)]
        for d in (0, 1):
            driver.check(failures, by_id(runs[d]) == want,
                         "betweenness %s direction %d differs from networkx" % (name, d))
        g = digraph(t, ids, deleted)
        if not any(g.has_edge(v, u) for u, v in g.edges() if u != v):
            ref = nx.betweenness_centrality(g.to_undirected(), normalized=False)
            want = [(i, truncate(ref[i])) for i in sorted(ref)]
            driver.check(failures, by_id(runs[2]) == want, "betweenness %s direction 2 differs" % name)

    # Depth limits and reciprocal pairs against the Python Brandes.
    t = random_multigraph(53, n=45, m=120)
    deleted = deleted_sample(t, 54, 3)
    for d in (0, 1, 2):
        for limit in (1, 2, 3, 4294967295):
            a = driver.run("betweenness", t, direction=d, limit=limit, delete=",".join(deleted))
            want = brandes(adjacency(t, a["ids"], deleted), d, limit)
            driver.check(failures, [s for _, s in by_id(a)] == want,
                         "betweenness direction %d limit %d differs from Brandes" % (d, limit))


# ---- closeness -----------------------------------------------------------------------------------

def closeness_bfs(rows, normalised, limit):
    n = len(rows)
    out = []
    for s in range(n):
        dist = {s: 0}
        frontier = [s]
        while frontier and dist[frontier[0]] < limit:
            nxt = []
            for v in frontier:
                for x in rows[v]:
                    u = x & MASK
                    if u not in dist:
                        dist[u] = dist[v] + 1
                        nxt.append(u)
            frontier = nxt
        c, total = len(dist) - 1, sum(dist.values())
        if normalised:
            out.append(float(f32(c * c) / f32(total * (n - 1))) if total else 0.0)
        else:
            out.append(0.0 if c == 0 else 1.0 if c == 1 else float(f32(c) / f32(total)))
    return out


def check_closeness(driver, failures):
    for name, t in (("karate", karate()), ("multigraph", random_multigraph(61, n=70, m=90))):
        deleted = deleted_sample(t, 62)
        for flag in (0, 1):
            a = driver.run("closeness", t, normalised=flag, delete=",".join(deleted))
            g = digraph(t, a["ids"], deleted).to_undirected()
            ref = nx.closeness_centrality(g, wf_improved=bool(flag))
            got = by_id(a)
            bad = [(i, s, ref[i]) for i, s in got if not close(s, ref[i], 1e-6)]
            driver.check(failures, [i for i, _ in got] == sorted(ref) and not bad,
                         "closeness %s normalised=%d differs from networkx at %s" % (name, flag, bad[:3]))
            for limit in (1, 2, 3):
                a = driver.run("closeness", t, normalised=flag, limit=limit, delete=",".join(deleted))
                want = closeness_bfs(adjacency(t, a["ids"], deleted), flag, limit)
                bad = [(i, s, want[i]) for i, s in by_id(a) if not close(s, want[i], 1e-6)]
                driver.check(failures, not bad, "closeness %s normalised=%d limit %d differs from a BFS at %s" %
                             (name, flag, limit, bad[:3]))


# ---- label propagation ---------------------------------------------------------------------------

def most_frequent(labels, current):
    if not labels:
        return current
    counts = {}
    for x in labels:
        counts[x] = counts.get(x, 0) + 1
    best = max(counts.values())
    return min(x for x, c in counts.items() if c == best)


def lpa_sync_emulation(rows, max_iter):
    n = len(rows)
    value, old = list(range(n)), [0] * n
    epoch = 0
    while True:
        if epoch > 0:
            sent = value
            old = value
            value = [most_frequent([sent[x & MASK] for x in rows[v] if x & MASK != v], sent[v]) for v in range(n)]
        changed = sum(1 for v in range(n) if value[v] != old[v])
        if changed in (0, n) or epoch + 1 > max_iter:
            return value
        epoch += 1


def lpa_semi_emulation(rows, classes, max_iter):
    n = len(rows)
    value = list(range(n))
    epoch = 0
    while True:
        before = list(value)
        for members in classes:
            for v in members:
                value[v] = most_frequent([value[x & MASK] for x in rows[v]], value[v])
        changed = sum(1 for v in range(n) if value[v] != before[v])
        if changed in (0, n) or epoch + 1 > max_iter:
            return value
        epoch += 1


def proper(rows, classes):
    colour = {}
    for c, members in enumerate(classes):
        for v in members:
            if v in colour:
                return False
            colour[v] = c
    if sorted(colour) != list(range(len(rows))):
        return False
    return all(colour[v] != colour[x & MASK] for v in range(len(rows)) for x in rows[v] if x & MASK != v)


def cliques_in_a_row(sizes):
    t = TypedGraph()
    key, last = 0, None
    for size in sizes:
        members = [t.node("A", key + i) for i in range(size)]
        key += size
        for i in range(size):
            for j in range(i + 1, size):
                t.edge("E", members[i], members[j])
        if last is not None:
            t.edge("E", last, members[0])
        last = members[-1]
    return t


def check_lpa(driver, failures):
    graphs = [("karate", karate(), ())]
    for seed in (71, 72):
        t = random_multigraph(seed, n=60, m=150)
        graphs.append(("multigraph %d" % seed, t, deleted_sample(t, seed)))
    for name, t, deleted in graphs:
        for max_iter in (0, 1, 2, 10):
            a = driver.run("lpa", t, mode="sync", max_iter=max_iter, delete=",".join(deleted))
            rows = adjacency(t, a["ids"], deleted)
            got = [a["ids"][label] for _, label in by_id(a, "labels")]
            driver.check(failures, got == lpa_sync_emulation(rows, max_iter),
                         "lpa sync %s max_iter %d differs from the emulation" % (name, max_iter))
            a = driver.run("lpa", t, mode="semi", max_iter=max_iter, delete=",".join(deleted))
            classes = [[a["ids"][x] for x in members] for members in a["classes"]]
            if not driver.check(failures, proper(rows, classes), "lpa semi %s: colouring not proper" % name):
                continue
            got = [a["ids"][label] for _, label in by_id(a, "labels")]
            driver.check(failures, got == lpa_semi_emulation(rows, classes, max_iter),
                         "lpa semi %s max_iter %d differs from the emulation" % (name, max_iter))

    for sizes in ((5, 5), (4, 6, 5, 7), (8, 8, 8)):
        t = cliques_in_a_row(sizes)
        a = driver.run("lpa", t, mode="semi", max_iter=20)
        got = {frozenset(c) for c in _groups([(n, l) for n, l in a["labels"]]).values()}
        want = {frozenset(c) for c in nx.community.label_propagation_communities(t.undirected())}
        driver.check(failures, got == want, "lpa semi cliques %s: %s" % (sizes, sorted(map(sorted, got))))


# ---- top-k relation counts -----------------------------------------------------------------------

def check_topk(driver, failures):
    t = random_multigraph(81, n=50, m=160, node_types=("A", "B"), edge_types=("E", "F"))
    deleted = deleted_sample(t, 82, 3)
    for direction in (0, 1, 2):
        for edge_types, neighbour_types in (((), ()), (("E",), ()), ((), ("B",)), (("F",), ("A",))):
            for k, descending in ((5, 1), (100, 1), (4, 0), (100, 0)):
                a = driver.run("topk", t, node_type="A", edge_types=types_option(edge_types),
                               neighbour_types=types_option(neighbour_types), direction=direction, k=k,
                               descending=descending, delete=",".join(deleted))
                label = "topk direction %d edges %s neighbours %s k %d descending %d" % (
                    direction, edge_types, neighbour_types, k, descending)
                if not driver.check(failures, a["status"] == 0, "%s: status %s" % (label, a["status"])):
                    continue
                counts = {}
                for et, s, e, _ in live_edges(t, deleted):
                    if edge_types and et not in edge_types:
                        continue
                    for node, other, side in ((s, e, 1), (e, s, 0)):
                        if t.node_type(node) != "A" or (neighbour_types and t.node_type(other) not in neighbour_types):
                            continue
                        if direction == side or (direction == 2 and (side == 1 or s != e)):
                            counts[node] = counts.get(node, 0) + 1
                ranked = sorted(counts.items(), key=lambda p: ((-p[1]) if descending else p[1], a["ids"][p[0]]))
                want = [[str(t.nodes[node][1]), c] for node, c in ranked[:k]]
                driver.check(failures, a["rows"] == want, "%s: %s, want %s" % (label, a["rows"][:4], want[:4]))


# ---- property clusters ---------------------------------------------------------------------------

def cluster_emulation(t, type_ids, given, edges, props, deleted):
    """The given live nodes grouped by (type id, value text): a type with a property named in props
    by that property's text, any other type into one cluster of text ""; members in the given order
    (a node given twice is listed twice); cluster ids by ascending (type id, text). Each edge with both
    ends among the clustered nodes counts once under (lower cluster id, higher cluster id)."""
    gone = set(deleted)

    def text(name):
        prop = props.get(t.node_type(name))
        if prop is None:
            return ""
        return str(t.nodes[name][1] if prop == "key" else t.groups.get(name, 0))

    key_of = {name: (type_ids[t.node_type(name)], text(name)) for name in given if name in t.nodes and name not in gone}
    members = {}
    for name in given:
        if name in key_of:
            members.setdefault(key_of[name], []).append(name)
    order = sorted(members)
    cluster_id = {key: i for i, key in enumerate(order)}
    counts = {}
    for s, e in edges:
        if s in key_of and e in key_of:
            pair = tuple(sorted((cluster_id[key_of[s]], cluster_id[key_of[e]])))
            counts[pair] = counts.get(pair, 0) + 1
    return order, members, counts


def check_clusters(driver, failures):
    t = random_multigraph(91, n=45, m=140, node_types=("A", "B", "C"))
    rng = random.Random(92)
    for name in sorted(t.nodes):
        if t.node_type(name) != "C":
            t.groups[name] = rng.randrange(4)
    deleted = deleted_sample(t, 93, 3)
    given = rng.sample(sorted(t.nodes), 30) + deleted[:2]
    given += given[:2]  # two nodes given twice
    rng.shuffle(given)
    # Every stored edge (those of deleted nodes and those leaving the given set included), one edge
    # twice, and one with an end past the node table.
    edges = [(s, e) for _, s, e, _ in t.edges] + [(t.edges[0][1], t.edges[0][2]), ("#100000", given[0])]
    edge_option = ",".join("%s;%s" % pair for pair in edges)
    for props in ({"A": "group", "B": "group"}, {"A": "key"}, {}, {"B": "group", "C": "key"}):
        label = "clusters by %s" % props
        a = driver.run("clusters", t, nodes=",".join(given), edges=edge_option,
                       props=",".join("%s:%s" % p for p in sorted(props.items())), delete=",".join(deleted))
        if not driver.check(failures, a["status"] == 0, "%s: status %s" % (label, a["status"])):
            continue
        type_ids = a["types"]
        driver.check(failures, sorted(type_ids) == ["A", "B", "C"], "%s: types %s" % (label, type_ids))
        order, members, counts = cluster_emulation(t, type_ids, given, edges, props, deleted)
        name_of = {i: n for n, i in type_ids.items()}
        want_values = [[i, name_of[tid], text] for i, (tid, text) in enumerate(order)]
        driver.check(failures, a["values"] == want_values, "%s: values %s, want %s" % (label, a["values"], want_values))
        want_clusters = [[name_of[tid], text, members[(tid, text)]] for tid, text in order]
        driver.check(failures, a["clusters"] == want_clusters,
                     "%s: clusters %s, want %s" % (label, a["clusters"], want_clusters))
        want_counts = [[x, y, c] for (x, y), c in sorted(counts.items())]
        driver.check(failures, a["counts"] == want_counts, "%s: counts %s, want %s" % (label, a["counts"], want_counts))

    # Nothing given: no cluster, yet every type listed. Refusals: status 7 and nothing else.
    a = driver.run("clusters", t, nodes="", edges=edge_option, props="A:group")
    driver.check(failures, a["status"] == 0 and a["values"] == [] and a["counts"] == [] and sorted(a["types"]) ==
                 ["A", "B", "C"], "clusters of no nodes: %s" % a)
    table = len(t.nodes)
    for nodes, props in ((given[:3] + ["#-1"], "A:group"), (given[:3] + ["#%d" % table], "A:group"),
                         (given[:3], "A:nothing"), (given[:3], "Z:key")):
        a = driver.run("clusters", t, nodes=",".join(nodes), edges=edge_option, props=props)
        driver.check(failures, a == {"status": 7}, "clusters of %s by %s: %s" % (nodes, props, a))


def run(driver):
    failures = []
    for check in (check_pagerank, check_components, check_kcore, check_betweenness, check_closeness, check_lpa,
                  check_topk, check_clusters):
        check(driver, failures)
    return failures
