// pagerank: PageRank scores of every node id (or the k best), as a vertex program on the
// vertex-program engine (message_passing/).
//
// Variant: the engine's own, kept exactly. x_v <- (1 - d) + d * sum over the messages v receives,
// with no division by the number of nodes; a node sends x / deg each superstep, deg being the
// distinct out-neighbours in the adjacency table (a self-loop counted but never sent along) with
// bidirection false, or the row length (a neighbour joined both ways counting 2) with true. Nodes
// with nothing to send to lose their score rather than spreading it; isolated and deleted ids
// settle at 1 - d. The sum is in float in ascending entry order, d * sum in float, 1 - d and the
// addition in double, rounded to float. Epoch 0 only sends (init_value / deg), so max_iter is the
// number of updates; the run stops after the first epoch whose float sum of |value - old_value|
// (old_value 0 at the start, so epoch 0's sum is n * |init_value|) is below tolerance (tolerance
// 0 never stops early), else after epoch max_iter.
// Weighted (edge_type and weight_property given): a node sends its whole score, which each
// receiver scales by its share of the sender's edge weights (message_passing/weighted_shares.h);
// with unit weights, no parallel edges, no self-loops and bidirection false this equals the
// unweighted run. A weight property with an empty edge_type is ignored: the run is unweighted.
//
// It runs as a range program (message_passing/range_program.h): the scores live in arrays by id,
// and a vertex's update is one pass over its senders summing the previous superstep's messages.
// An unweighted run reads every node's senders (the row entries it receives from, in row order,
// itself left out) packed into one flat array with the nodes' degrees, so a superstep costs what a
// plain pull loop over a CSR does; a weighted run reads the rows beside its shares. The sums run in
// the same order for any number of workers, so the scores and the stop epoch are bit-identical
// for any worker count.
//
// The packing is a function of the adjacency table and the direction flag alone, so the graph
// keeps it (graph/inmem-db/src/v2/kernels/topology_cache.h), one per flag, as it keeps its compact
// view: later runs on the same table reuse it, and any write, restore, hand-out of the raw tables,
// or rebuild, attach or detach of the adjacency table lets it go. It is one pair of blocks counted
// by the allocation tracker (8 bytes per id and 4 per sender, about 8 per edge with bidirection
// true); when the tracker refuses them the run packs into memory of its own and keeps nothing.
//
// The damping factor and the direction flag belong to the run (the driver object), so runs that
// overlap in time never see each other's.
//
// compute fills scores with (i, score) for every id 0 .. n-1, deleted ids included, ascending.
// compute_top_k gives the min(k, n) greatest scores, greatest first, equal scores by ascending id
// (NaN scores rank last). Both replace the output only after a complete run.
//
// pagerank_serial is the verifier: the same rules, serial, over the adjacency rows; its scores are
// bit-identical to compute's (any worker count).
//
// Errors: vorn_exception S_INVALID_PARAMETER (7) "Damping factor should be a number in [0, 1]!" for
// a damping factor outside [0, 1] or not a number, before anything is read; from the engine
// (coordinator.h): 7 "Get edge schema failed!", "Get edge property failed!", "Weight should not be
// negative!"; S_MEMORY_DATA_NOT_LOADED (97) for a detached
// adjacency table. Thread-safety: one object per call; the graph must not change meanwhile.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>
#include "bedrock/records/visibility.h"

#include "bedrock/records/ids.h"
#include "graph/algorithms/base/graph_access.h"
#include "graph/algorithms/message_passing/range_program.h"

namespace vorn::graph::algorithms::centrality {

// The parameters of one run, read by its vertices.
struct pagerank_params {
  float damping = 0.85f;
  bool bidirection = false;
  bool weighted = false;
};

class pagerank final : public message_passing::range_program<float, float> {
 public:
  void compute(memdb::graph_data_interface2* graph, std::vector<node_score<float>>& scores, float damping,
               uint32_t max_iter, float tolerance, float init_value, const std::string& edge_type,
               const std::string& weight_property, bool bidirection);
  void compute_top_k(memdb::graph_data_interface2* graph, std::vector<node_score<float>>& scores, float damping,
                     uint32_t max_iter, float tolerance, float init_value, const std::string& edge_type,
                     const std::string& weight_property, bool bidirection, uint32_t k);

  // range_program: the engine's calls during run.
  void load(const message_passing::pull_layout& layout, float init_value) override;
  void barrier_receive_range(uint64_t epoch, size_t first, size_t last,
                             const message_passing::superstep_messages<float>& messages) override;
  const float* values() const override { return value_.get(); }
  const float* old_values() const override { return old_.get(); }

 private:
  // Runs the engine; afterwards value_[i] is the final score of id i, for n_ ids.
  void run(memdb::graph_data_interface2* graph, float damping, uint32_t max_iter, float tolerance, float init_value,
           const std::string& edge_type, const std::string& weight_property, bool bidirection);
  template <bool Weighted>
  void update_range(size_t first, size_t last, const float* received);

  pagerank_params params_;
  memdb::graph_data_interface2* graph_ = nullptr;  // the run's graph, which may keep the packing
  message_passing::pull_layout layout_;
  size_t n_ = 0;
  std::unique_ptr<float[]> value_, old_;
  std::unique_ptr<uint32_t[]> receive_;  // weighted: the in-entries at the front of a row
  // Unweighted: the packed senders (kept with the graph or the run's own). Node v's are at
  // from_[first_[v] .. first_[v + 1]), and degree_[v] is what its score is divided by when sent.
  std::shared_ptr<const void> senders_;
  const uint64_t* first_ = nullptr;
  const uint32_t* from_ = nullptr;
  const float* degree_ = nullptr;
};

// How many times a run has packed senders in this process (reuses of a kept packing not counted).
WEAVE_API uint64_t sender_packings() noexcept;

// The first min(k, n) of (id, score) by score descending, ties by ascending id, NaN last.
std::vector<node_score<float>> top_scores(const std::vector<float>& scores, uint32_t k);

// The unweighted run, serially: scores[i] for every row id.
WEAVE_API std::vector<float> pagerank_serial(const adj_rows& rows, float damping, uint32_t max_iter, float tolerance,
                                   float init_value, bool bidirection);

}  // namespace vorn::graph::algorithms::centrality
