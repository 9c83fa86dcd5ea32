"""Similarity family: the two-node Jaccard index against networkx jaccard_coefficient, the
Euclidean distance and Pearson correlation against numpy."""
import random

import networkx as nx
import numpy as np

from checks.driver import TypedGraph


def check_jaccard(driver, failures):
    for seed in (1, 2):
        g = nx.gnm_random_graph(80, 300, seed=seed, directed=True)
        t = TypedGraph.from_nx(g)
        rng = random.Random(seed)
        pairs = [(rng.randrange(80), rng.randrange(80)) for _ in range(40)] + [(0, 0)]
        option = ",".join("A:%d;A:%d" % p for p in pairs)
        answer = driver.run("jaccard", t, pairs=option)
        if not driver.check(failures, answer["status"] == 0, "jaccard %d: status %s" % (seed, answer["status"])):
            continue
        und = nx.Graph(g.to_undirected())
        want = {(u, v): p for u, v, p in nx.jaccard_coefficient(und, pairs)}
        for a, b, value in answer["values"]:
            key = (int(a.split(":")[1]), int(b.split(":")[1]))
            driver.check(failures, abs(value - want[key]) < 1e-12, "jaccard %s %s: %s, networkx %s" % (a, b, value, want[key]))


def check_vectors(driver, failures):
    empty = TypedGraph()
    empty.node("A", 0)
    rng = np.random.default_rng(3)
    for n in (1, 2, 5, 50):
        a, b = rng.normal(size=n), rng.normal(size=n) * 3 + 1
        answer = driver.run("vectors", empty, a=",".join(repr(x) for x in a), b=",".join(repr(x) for x in b))
        status, value = answer["euclidean"]
        driver.check(failures, status == 0 and abs(value - np.linalg.norm(a - b)) < 1e-9,
                     "euclidean %d: %s" % (n, answer["euclidean"]))
        status, value = answer["pearson"]
        if n >= 2:
            want = np.corrcoef(a, b)[0, 1]
            driver.check(failures, status == 0 and abs(value - want) < 1e-9, "pearson %d: %s, numpy %s" % (n, answer["pearson"], want))
        else:
            driver.check(failures, status == 7, "pearson of one value: %s" % answer["pearson"])
    answer = driver.run("vectors", empty, a="1,2,3", b="4,4,4")
    driver.check(failures, answer["pearson"][0] == 7, "pearson of a constant vector: %s" % answer)
    answer = driver.run("vectors", empty, a="1,2,3", b="4,4")
    driver.check(failures, answer["euclidean"][0] == 7 and answer["pearson"][0] == 7, "lengths differ: %s" % answer)


def run(driver):
    failures = []
    check_jaccard(driver, failures)
    check_vectors(driver, failures)
    return failures
