"""Community family: Louvain against networkx louvain_communities, triangles against
networkx triangles (trace(A^3)/6 for multigraphs), clustering against networkx clustering."""
import random

import networkx as nx
import numpy as np

from checks.driver import TypedGraph, types_option

SEED = 42


def _partition(labels):
    groups = {}
    for node, community in labels.items():
        groups.setdefault(community, set()).add(node)
    return list(groups.values())


def _louvain_graphs():
    yield "karate", nx.karate_club_graph()
    yield "planted partition", nx.planted_partition_graph(5, 30, 0.4, 0.02, seed=1)
    yield "random", nx.gnm_random_graph(250, 1000, seed=2)
    yield "caveman", nx.relaxed_caveman_graph(8, 12, 0.15, seed=3)


def check_louvain(driver, failures):
    for name, g in _louvain_graphs():
        t = TypedGraph.from_nx(g)
        answer = driver.run("louvain", t)
        if not driver.check(failures, answer["status"] == 0, "louvain %s: status %s" % (name, answer["status"])):
            continue
        labels = answer["labels"]
        driver.check(failures, set(labels) == set(t.nodes), "louvain %s: not every node labelled" % name)
        driver.check(failures, answer["count"] == len(set(labels.values())),
                     "louvain %s: count %d for %d labels" % (name, answer["count"], len(set(labels.values()))))
        simple = t.undirected()
        ours = nx.community.modularity(simple, _partition(labels))
        ref = nx.community.modularity(simple, nx.community.louvain_communities(simple, seed=SEED))
        driver.check(failures, ours >= ref - 0.02, "louvain %s: modularity %.4f below networkx %.4f" % (name, ours, ref))

    # Weighted by "w" of one edge type.
    rng = random.Random(4)
    g = nx.planted_partition_graph(4, 25, 0.3, 0.05, seed=5)
    for u, v in g.edges():
        g[u][v]["w"] = rng.uniform(0.5, 1.5) * (4.0 if u // 25 == v // 25 else 1.0)
    t = TypedGraph.from_nx(g, weight="w")
    answer = driver.run("louvain", t, weighted="E")
    simple = t.undirected()
    ours = nx.community.modularity(simple, _partition(answer["labels"]), weight="w")
    ref = nx.community.modularity(simple, nx.community.louvain_communities(simple, weight="w", seed=SEED), weight="w")
    driver.check(failures, ours >= ref - 0.02, "weighted louvain: modularity %.4f below networkx %.4f" % (ours, ref))

    # Two cliques joined by a bridge split exactly into the cliques.
    for k in (4, 6, 9):
        g = nx.barbell_graph(k, 0)
        t = TypedGraph.from_nx(g)
        answer = driver.run("louvain", t)
        want = sorted([sorted("A:%d" % i for i in range(k)), sorted("A:%d" % i for i in range(k, 2 * k))])
        got = sorted(sorted(c) for c in _partition(answer["labels"]))
        driver.check(failures, got == want, "louvain barbell %d: %s" % (k, got))


def _multigraph_triangles(t, node_types=None, edge_types=None):
    g = t.undirected(node_types, edge_types, multigraph=True)
    nodes = list(g.nodes())
    a = nx.to_numpy_array(g, nodelist=nodes, multigraph_weight=sum, weight=None) if nodes else np.zeros((0, 0))
    return int(round(np.trace(a @ a @ a) / 6))


def _typed_multigraph(seed, n=60, m=420):
    rng = random.Random(seed)
    t = TypedGraph()
    names = [t.node("A" if rng.random() < 0.7 else "B", i) for i in range(n)]
    for _ in range(m):
        s, e = rng.choice(names), rng.choice(names)
        t.edge("E" if rng.random() < 0.75 else "F", s, e)
        if rng.random() < 0.1:
            t.edge("E", e, s)  # reciprocal
        if rng.random() < 0.05:
            t.edge("E", s, e)  # parallel
    return t


def check_triangles(driver, failures):
    for name, g in [("karate", nx.karate_club_graph()), ("random", nx.gnm_random_graph(150, 900, seed=6)),
                    ("dense", nx.gnm_random_graph(40, 400, seed=7))]:
        t = TypedGraph.from_nx(g)
        answer = driver.run("triangles", t)
        want = sum(nx.triangles(t.undirected()).values()) // 3
        driver.check(failures, answer["count"] == want, "triangles %s: %s, networkx %d" % (name, answer, want))
    for seed in (8, 9):
        t = _typed_multigraph(seed)
        for node_types, edge_types in [(None, None), ({"A"}, None), (None, {"E"}), ({"A"}, {"E"})]:
            answer = driver.run("triangles", t, node_types=types_option(node_types), edge_types=types_option(edge_types))
            want = _multigraph_triangles(t, node_types, edge_types)
            driver.check(failures, answer["count"] == want,
                         "triangles multigraph %d %s %s: %s, trace %d" % (seed, node_types, edge_types, answer, want))


def check_clustering(driver, failures):
    cases = [("karate", TypedGraph.from_nx(nx.karate_club_graph()), None, None),
             ("random", TypedGraph.from_nx(nx.gnm_random_graph(120, 700, seed=10)), None, None)]
    t = _typed_multigraph(11)
    cases += [("typed", t, None, None), ("typed A", t, {"A"}, None), ("typed E", t, None, {"E"}),
              ("typed A E", t, {"A"}, {"E"})]
    for name, t, node_types, edge_types in cases:
        answer = driver.run("clustering", t, node_types=types_option(node_types), edge_types=types_option(edge_types))
        want = nx.clustering(t.undirected(node_types, edge_types))
        got = answer["coefficients"]
        driver.check(failures, set(got) == set(want), "clustering %s: nodes differ" % name)
        bad = [n for n in want if n in got and abs(got[n] - want[n]) > 1e-12]
        driver.check(failures, not bad, "clustering %s: %s" % (name, [(n, got[n], want[n]) for n in bad[:5]]))


def run(driver):
    failures = []
    check_louvain(driver, failures)
    check_triangles(driver, failures)
    check_clustering(driver, failures)
    return failures
