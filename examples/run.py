#!/usr/bin/python3
"""What a training process reads from a graph, on the bundled karate-club sample (`make run`).

Imports examples/karate through dezezaz.vorncall, prints its counts, adjacency, a float feature
column, a neighbour sample, PageRank and Louvain, then closes the graph and opens it again by name.
The configuration file and the data directories live under <build>/run, never in /tmp.

    /usr/bin/python3 examples/run.py [build-dir]
"""
import os
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build"))
sys.path.insert(0, os.path.join(BUILD, "python"))

import numpy as np  # noqa: E402
from dezezaz import vorncall  # noqa: E402

SAMPLE = os.path.join(ROOT, "examples", "karate")


def write_config(work):
    os.makedirs(work, exist_ok=True)
    path = os.path.join(work, "vorn.conf")
    with open(path, "w") as f:
        for key, sub in (("db.data.path", "data"), ("oplog.path", "oplog"), ("db.log.path", "log"),
                         ("gnn.home", "gnn")):
            f.write("%s = %s\n" % (key, os.path.join(work, sub)))
        f.write("db.log.level = 4\n")
    return path


def counts(g):
    return g.get_nodes_num("member"), g.get_edges_num("friend")


def main():
    config = write_config(os.path.join(BUILD, "run"))

    # 1. import the sample from its schema and import configuration
    g = vorncall.graph_handler("karate", config, "", "", os.path.join(SAMPLE, "karate_schema.json"),
                               os.path.join(SAMPLE, "karate_import.json"))
    nodes, edges = counts(g)
    print("1. karate club imported: %d nodes, %d edges" % (nodes, edges))

    # 2. adjacency: per node a count, then the in-neighbours; and the edge list
    adj = g.get_adj_table()
    in_degree = np.array([len(row) - 1 if len(row) else 0 for row in adj])
    src, dst, _, _ = g.get_adjacencylist_from_etype()
    degree = np.bincount(np.concatenate([src, dst]), minlength=nodes)
    print("2. adjacency: %d rows; edge list of %d edges; degree min %d, max %d (node %d), mean %.2f; "
          "in-degree max %d" % (len(adj), len(src), degree.min(), degree.max(), degree.argmax(), degree.mean(),
                                in_degree.max()))

    # 3. a float feature column: the sample has none, so add feat_degree and write the degrees into it
    g.add_node_property("member", "feat_degree", vorncall.VornEntityPropertyType.Float32.value, 1, "0")
    g.update_all_nodes_float_property("member", "feat_degree", [float(d) for d in g.get_inout_degree(2, nodes)])
    feats = g.get_node_props2float("member", [], ["feat_degree"])
    print("3. features (feat_degree): shape %s, dtype %s, first rows %s" % (feats.shape, feats.dtype,
                                                                           feats[:5].ravel().tolist()))

    # 4. one layer of in-neighbour sampling: every call draws another sample, so print what does not
    #    change from call to call: how many in-edges each seed got, and that each is an in-edge
    seeds, neighbours = g.sampling_no_weight("member", [0, 1, 2, 33], 5, False, 1.0, -1)
    in_rows = {s: set(adj[s][1:].tolist()) for s in (0, 1, 2, 33)}
    per_seed = [int((seeds == s).sum()) for s in (0, 1, 2, 33)]
    valid = all(n in in_rows[s] for s, n in zip(seeds.tolist(), neighbours.tolist()))
    print("4. sampled (seed, in-neighbour) pairs, fan-out 5, seeds [0, 1, 2, 33]: %d pairs, per seed %s, %s" %
          (len(seeds), per_seed, "each an in-edge of its seed" if valid else "NOT ALL IN-EDGES"))

    # 5. PageRank
    try:
        scores = g.pagerank(0.85, 20, 1e-6, 1.0, True, "", "")
        top = np.argsort(-scores, kind="stable")[:5]
        print("5. PageRank top 5: %s" % ", ".join("node %d %.4f" % (n, scores[n]) for n in top))
    except RuntimeError as e:
        print("5. PageRank not available yet: %s" % e)

    # 6. Louvain communities
    communities, count = g.louvain("", "", 10, 10, 1)
    print("6. Louvain: %d communities over %d nodes" % (count, len(communities)))

    # 7. close, then open the stored graph again by name
    g.close_graph()
    g = vorncall.graph_handler("karate", config, "", "", "", "")
    print("7. reopened by name: %d nodes, %d edges" % counts(g))
    g.close_graph()


if __name__ == "__main__":
    main()
