// wcc: weakly connected components of the adjacency table, every entry followed whatever its
// direction; every row is a node, so a deleted id is a component of its own. A component's label is
// its smallest node id.
//
// Variant and why: Afforest (Sutton, Ben-Nun, Bar-Noy 2018, as in the GAP benchmark suite): a
// parallel union-find that first links every node to its first two neighbours, samples the largest
// intermediate component, and then links only the remaining neighbours of nodes outside it. Links
// always hang the larger root under the smaller, so once the trees are compressed each node's root
// is the smallest id of its component: the labels come out directly, with no search per component
// and no second pass. Every row lists each neighbour of its node (the table holds each edge at both
// ends), which is what lets the largest component's rows be skipped. The links to the first two
// neighbours are made in one pass over the rows (they make the same trees in any order), and each
// row's entries are fetched a few nodes before they are read, since every row lies apart.
//
// wcc_labels is the kernel (labels[i] for every row id; returns the number of components);
// wcc_labels_serial is the verifier, a breadth-first search from each unlabelled id in ascending
// order. compute_v2 replaces out with (i, label of i) for every id, ascending, and sets count;
// compute_v3 stores the labels in the graph's node community cache (refresh_node_community) and
// sets largest to the size of the largest component, logging (level 0, module 2) "node community
// cache start to create.", "node community cache created finish." and "community number:" with the
// count.
//
// Errors: vorn_exception S_MEMORY_DATA_NOT_LOADED (97) for a detached or short adjacency table;
// S_SERVER_TIMEOUT (23) when the request's clock (polled before each pass; the kernel takes it
// when given) runs out, before anything is written to out or the cache.
// Thread-safety: one object per call; the graph must not change meanwhile.
#pragma once
#include "bedrock/records/visibility.h"
#include <cstdint>
#include <vector>

#include "bedrock/records/ids.h"
#include "graph/algorithms/base/graph_access.h"

namespace vorn::graph::algorithms {
class request_clock;
}

namespace vorn::graph::algorithms::community {

WEAVE_API uint32_t wcc_labels(const adj_rows& rows, std::vector<uint32_t>& labels,
                              const request_clock* clock = nullptr);
WEAVE_API uint32_t wcc_labels_serial(const adj_rows& rows, std::vector<uint32_t>& labels);

class wcc {
 public:
  void compute_v2(memdb::graph_data_interface2* graph, std::vector<node_score<uint32_t>>& out, int& count);
  void compute_v3(memdb::graph_data_interface2* graph, double& largest);
};

}  // namespace vorn::graph::algorithms::community
