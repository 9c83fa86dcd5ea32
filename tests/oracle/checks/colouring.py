"""Colouring family: proper on every accepted edge between reported selected nodes, and reported
exactly the nodes that accepted out-edges of selected nodes reach."""
import random

from checks.driver import TypedGraph, types_option


def _typed_graph(seed, n=120, m=500):
    rng = random.Random(seed)
    t = TypedGraph()
    names = [t.node("A" if rng.random() < 0.75 else "B", i) for i in range(n)]
    for _ in range(m):
        t.edge("E" if rng.random() < 0.7 else "F", rng.choice(names), rng.choice(names))
    return t


def check_colouring(driver, failures, name, t, node_types, edge_types):
    answer = driver.run("colouring", t, node_types=types_option(node_types), edge_types=types_option(edge_types))
    if not driver.check(failures, answer["status"] == 0, "colouring %s: status %s" % (name, answer["status"])):
        return
    colours = answer["colours"]
    accepted = [(s, e) for etype, s, e, _ in t.edges if not edge_types or etype in edge_types]
    selected = lambda n: t.node_type(n) in node_types
    reached = {e for s, e in accepted if selected(s)}
    driver.check(failures, set(colours) == reached, "colouring %s: reported %d nodes, reached %d"
                 % (name, len(colours), len(reached)))
    wrong_zero = [n for n, c in colours.items() if (c == 0) == selected(n)]
    driver.check(failures, not wrong_zero, "colouring %s: colour 0 exactly for unselected: %s" % (name, wrong_zero[:5]))
    clashes = [(s, e) for s, e in accepted if s != e and s in colours and e in colours and selected(s) and selected(e)
               and colours[s] == colours[e]]
    driver.check(failures, not clashes, "colouring %s: edges joining one colour: %s" % (name, clashes[:5]))


def run(driver):
    failures = []
    cycle = TypedGraph()
    a = [cycle.node("A", i) for i in range(3)]
    cycle.edge("E", a[0], a[1])
    cycle.edge("E", a[1], a[2])
    cycle.edge("E", a[2], a[0])
    check_colouring(driver, failures, "directed triangle", cycle, {"A"}, None)
    answer = driver.run("colouring", cycle, node_types="A")
    driver.check(failures, len(set(answer["colours"].values())) == 3, "directed triangle: %s" % answer)
    for seed in (1, 2, 3):
        t = _typed_graph(seed)
        for node_types, edge_types in [({"A"}, None), ({"A", "B"}, None), ({"A"}, {"E"}), ({"B"}, {"F"})]:
            check_colouring(driver, failures, "random %d %s %s" % (seed, sorted(node_types), edge_types), t,
                            node_types, edge_types)
    return failures
