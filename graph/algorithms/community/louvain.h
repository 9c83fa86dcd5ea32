// louvain: communities by the Louvain method (Blondel et al. 2008). The first phase moves single
// nodes, one after another in node-list order, into the neighbouring community of highest
// modularity gain until a pass moves nothing or max_iter passes are made; the second phase folds
// every community into one super node; the two repeat level by level (at most max_levels). The
// graph is treated as undirected: every edge yields one adjacency entry at each end, so every edge
// weighs twice in the total weight W.
//
// Variant and why: the sequential-move Louvain, which is what makes results reproducible (a
// node's move sees every earlier move). Only the candidate scan of one node may run in parallel,
// and only when it has more than kParallelScan candidates (a scan of a few thousand candidates
// costs less than forking). The parallel scan is a deterministic reduction: highest gain, ties to
// the earliest candidate, which is the serial scan's answer, so scheduling never changes a result.
// The neighbour-weight table is dense (one double per community) and only the entries a visit
// touched are reset after it: O(degree) per visit, never O(n).
//
// Adjacency: edge k of the input yields entry 2k (at its start) and entry 2k + 1 (at its end); an
// entry keeps that number through every level. A node's entries are read newest first (highest
// number first) and candidates come in the order their communities are first met, so ties between
// communities go to the one met first. Each level's entries lie grouped by node, 16 bytes each, so
// a visit reads one run of memory: level 1 is placed by one pass over the edges from the last to
// the first (every group comes out in order, no sort); a fold builds every super node's group from
// its members' groups in parallel, entries to one community becoming one entry of their summed
// weight at the place of the newest of them, which leaves the next level's candidates, their order
// and their weights as they would be with every entry kept apart (up to the rounding of the sums).
// A community is named by a node, the one that heads it at the end: a node that leaves a
// community it heads hands the head to the member that joined last.
//
// Entry points:
//   compute          the whole graph: node i is node id i for every id of the adjacency view
//                    (deleted ids included; they stay communities of their own); its edges in
//                    (start id, out-row) order. Unweighted, or weighted by a numeric property of
//                    one edge type (edges of other types weigh 0).
//   compute_subgraph a caller's node ids and node pairs (each pair one unweighted edge); node ids
//                    are sorted and made unique in place, pairs sorted; the communities also come
//                    back as a small graph: their ids and the counted pairs between them.
//   run              the core over an edge list (the two entry points, the tests, the benchmark).
//
// Errors: STATUS_ENUM as each entry point says; vorn_exception(S_INVALID_PARAMETER (7), "Weight
// should not be negative!") for a negative or non-finite weight;
// vorn_exception(S_INVALID_PARAMETER (7), "<s> or <t> not in node_list") for a pair end that is not
// a listed id; vorn_exception(S_SERVER_TIMEOUT (23)) when the query clock of the request that made
// the object runs out (polled while the edge list is gathered and placed, every kClockRows rows,
// edges or pairs, and per block of its parallel passes; before every pass of the first phase and
// every kClockVisits node visits within one; before every fold and per block of its gathering). Outputs are written
// only on success. Thread-safety: one object per call; the graph is read in place and must not change meanwhile.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "bedrock/records/visibility.h"
#include "bedrock/huge_pages.h"
#include "bedrock/records/ids.h"
#include "bedrock/records/status.h"
#include "graph/algorithms/base/request_clock.h"

namespace vorn::graph::memdb {
class graph_data_interface2;
}

namespace vorn::graph::algorithms::community {

// Tables of the size of the edge list live in big_vector: left unwritten when they grow (they
// are written whole right after) and on huge pages, so filling them takes few page faults.
template <class T>
using raw_vector = big_vector<T>;

// The input of the core: edge k runs src[k] -> dst[k] with weight w[k] (an edge from a node to
// itself gives that node two entries to itself).
struct WEAVE_API louvain_edges {
  raw_vector<uint32_t> src;
  raw_vector<uint32_t> dst;
  raw_vector<double> w;

  void push(uint32_t a, uint32_t b, double weight) {
    src.push_back(a);
    dst.push_back(b);
    w.push_back(weight);
  }
  void resize(size_t m) {
    src.resize(m);
    dst.resize(m);
    w.resize(m);
  }
  size_t size() const noexcept { return src.size(); }
};

class WEAVE_API louvain {
 public:
  // Candidate lists longer than this are scanned in parallel.
  static constexpr size_t kParallelScan = 4096;
  // Node visits between two polls of the clock within a pass, and node rows (or edges, or pairs)
  // between two polls while the edge list is gathered.
  static constexpr uint32_t kClockVisits = 1u << 12;
  static constexpr uint32_t kClockRows = 1u << 14;

  // Unweighted when edge_type is empty (weight_property is then not looked at). Statuses: the
  // edge-schema lookup's own status for an unknown edge type; S_INVALID_PARAMETER (7) for an empty
  // property list, no property of that name, a property not valid or of a type outside bool ..
  // float64; S_OUT_OF_SIZE (24) for more than kMaxEdges edges; S_INTERNAL_SERVER_ERROR (63)
  // without a graph. result holds (id, community) for every node id, ascending by id.
  STATUS_ENUM compute(memdb::graph_data_interface2* graph, const std::string& edge_type,
                      const std::string& weight_property, std::vector<node_score<uint32_t>>& result,
                      int& community_count, uint32_t max_iter, uint32_t max_levels, uint32_t thread_num);

  // S_INVALID_PARAMETER (7) for an empty node_ids, S_OUT_OF_SIZE (24) for more than kMaxEdges
  // pairs. result holds (listed id, community position) in
  // listed-id order; community_nodes the community positions ascending; community_edges one entry
  // {start community, end community, count} per ordered pair of communities that pairs join (the
  // count saturates at 65534).
  STATUS_ENUM compute_subgraph(std::vector<uint32_t>& node_ids, std::vector<edge_id_adj>& node_pairs,
                               std::vector<node_score<uint32_t>>& result, std::vector<uint32_t>& community_nodes,
                               std::vector<edge_id_basic>& community_edges, int& community_count, uint32_t max_iter,
                               uint32_t max_levels, uint32_t thread_num);

  // Edges a call takes at most (every edge's two entries are numbered in 32 bits).
  static constexpr size_t kMaxEdges = 0x7fffffff;

  // The core over n nodes and at most kMaxEdges edges. labels[i] is the community of node i;
  // returns the community count. parallel_scan false keeps every scan serial (the tests compare
  // both).
  uint32_t run(uint32_t n, const louvain_edges& edges, uint32_t max_iter, uint32_t max_levels, uint32_t thread_num,
               std::vector<uint32_t>& labels, bool parallel_scan = true);

 private:
  static constexpr uint32_t NONE = 0xFFFFFFFFu;

  // One adjacency entry: its number (see above), other end and weight (16 bytes, so a visit reads
  // four entries per cache line).
  struct entry {
    uint32_t key;
    uint32_t to;
    double w;
  };

  struct best_move {
    double gain = 0.0;
    double weight = 0.0;
    uint32_t community = NONE;
    size_t position = SIZE_MAX;  // place in the candidate list (ties go to the smaller)
  };

  void reset(uint32_t n);
  void start(uint32_t n, uint32_t max_iter, uint32_t thread_num, bool parallel_scan);
  void build_first_level(const louvain_edges& edges);
  uint32_t finish(uint32_t max_levels, std::vector<uint32_t>& labels);
  bool first_phase();
  void second_phase();
  void visit(uint32_t i, size_t& moves);
  best_move scan(uint32_t own, double k, double w_own) const;
  void remove_node_from_comm(uint32_t i, double w);
  void insert_node_into_comm(uint32_t i, uint32_t c, double w);
  void label_all(std::vector<uint32_t>& labels) const;

  // Settings of the call.
  request_clock clock_;  // taken where the object is made: the caller's thread
  uint32_t max_iter_ = 0;
  uint32_t thread_num_ = 1;
  bool parallel_scan_ = true;

  // Per node (n records); a head also holds its community's totals.
  std::vector<uint32_t> community_, next_, prev_, child_, child_tail_;
  std::vector<double> self_, degree_, inside_, total_;
  std::vector<uint32_t> node_list_;
  double total_weight_ = 0.0;

  // The level's entries grouped by node (offsets over node ids), each group newest first; and the
  // buffer the next level is built into.
  std::vector<uint64_t> offsets_, next_offsets_;
  raw_vector<entry> entries_, next_entries_;

  // Scan state of one visit.
  std::vector<double> neighbour_weight_;
  std::vector<uint32_t> candidates_;
};

// Modularity of a labelling of n nodes over an edge list: sum over communities of inside / W -
// (total / W)^2, every edge counted at both ends. 0 for edges of zero weight.
WEAVE_API double modularity(uint32_t n, const louvain_edges& edges, const std::vector<uint32_t>& labels);

}  // namespace vorn::graph::algorithms::community
