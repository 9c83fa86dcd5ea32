"""The oracle driver and the typed graphs it builds.

A TypedGraph holds typed nodes (named "<Type>:<key>") and typed, weighted edges, parallel edges and
self-loops included; Driver.run writes it as the driver's data files into a fresh directory, runs
one driver command on it and returns the parsed JSON answer.
"""
import json
import os
import shutil
import subprocess

import networkx as nx


class TypedGraph:
    def __init__(self):
        self.nodes = {}   # name -> (type, key)
        self.edges = []   # (edge type, start name, end name, weight)
        self.groups = {}  # name -> the node's integer "group" (its type's file gets that column)

    def node(self, ntype, key, group=None):
        name = "%s:%d" % (ntype, key)
        self.nodes[name] = (ntype, key)
        if group is not None:
            self.groups[name] = group
        return name

    def edge(self, etype, start, end, w=1.0):
        self.edges.append((etype, start, end, float(w)))

    def node_type(self, name):
        return self.nodes[name][0]

    @staticmethod
    def from_nx(g, ntype="A", etype="E", weight=None):
        """Every node of g as <ntype>:<node>, every edge u -> v once (both orientations for a
        directed graph's reciprocal pairs, as g holds them)."""
        t = TypedGraph()
        names = {v: t.node(ntype, int(v)) for v in g.nodes()}
        for u, v, data in g.edges(data=True):
            t.edge(etype, names[u], names[v], data.get(weight, 1.0) if weight else 1.0)
        return t

    def undirected(self, node_types=None, edge_types=None, multigraph=False):
        """The graph NetworkX sees: undirected, induced by the accepted node and edge types (all
        when None), self-loops dropped, parallel edges kept only as a MultiGraph."""
        g = nx.MultiGraph() if multigraph else nx.Graph()
        ok = lambda n: node_types is None or self.node_type(n) in node_types
        g.add_nodes_from(n for n in self.nodes if ok(n))
        for etype, s, e, w in self.edges:
            if (edge_types is None or etype in edge_types) and ok(s) and ok(e) and s != e:
                if multigraph:
                    g.add_edge(s, e, w=w)
                elif g.has_edge(s, e):
                    g[s][e]["w"] += w
                else:
                    g.add_edge(s, e, w=w)
        return g

    def write(self, directory):
        files = {}
        grouped = {self.node_type(name) for name in self.groups}
        for name, (ntype, key) in sorted(self.nodes.items()):
            line = "%d,%d" % (key, self.groups.get(name, 0)) if ntype in grouped else "%d" % key
            files.setdefault("nodes.%s.csv" % ntype, []).append(line)
        for etype, s, e, w in self.edges:
            (st, sk), (et, ek) = self.nodes[s], self.nodes[e]
            files.setdefault("edges.%s.%s.%s.csv" % (etype, st, et), []).append("%d,%d,%r" % (sk, ek, w))
        for fname, lines in files.items():
            with open(os.path.join(directory, fname), "w") as f:
                f.write("\n".join(lines) + "\n")


class Driver:
    def __init__(self, path, work):
        self.path = path
        self.work = work
        self.checks = 0
        self._runs = 0
        shutil.rmtree(work, ignore_errors=True)
        os.makedirs(work)

    def run(self, command, graph, **options):
        self._runs += 1
        directory = os.path.join(self.work, "g%d" % self._runs)
        os.makedirs(directory)
        graph.write(directory)
        args = [self.path, command, "--graph", directory]
        for key, value in options.items():
            args += ["--" + key.replace("_", "-"), str(value)]
        done = subprocess.run(args, capture_output=True, text=True, timeout=300)
        shutil.rmtree(directory, ignore_errors=True)
        if done.returncode != 0:
            raise RuntimeError("%s failed (%d): %s" % (" ".join(args), done.returncode, done.stderr[-2000:]))
        return json.loads(done.stdout)

    def check(self, failures, ok, message):
        """Counts one check; records the message when it failed."""
        self.checks += 1
        if not ok:
            failures.append(message)
        return ok


def types_option(types):
    return ",".join(sorted(types)) if types else ""
