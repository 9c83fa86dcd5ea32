// DezeZazNode2vec: node2vec random walks (Grover and Leskovec 2016) for embedding training. From
// every start node a walk of up to walk-length steps along outgoing edges; each step after the first
// picks among the current node's out-records with the second-order bias
//   candidate = the previous node                     1/p  (return)
//   candidate has an edge to the previous node        1
//   otherwise                                         1/q  (outward)
// by rejection: draw a record, draw t uniform in [0, 1), accept when the candidate's weight divided
// by max(1/q, 1, 1/p) exceeds t. The first step is a plain draw. A walk that reaches a node without
// out-records stops; the rest of its row is 4294967295.
//
// Weights: with a weight list, record position k of every node's out-list is drawn with weight k
// (AliasWeightRandom, built once per walker); a draw of a position the node lacks fails the call with
// std::out_of_range. Without one, records are drawn uniformly.
//
// Variant and why: rejection sampling keeps a step at one index draw, one real draw and at most one
// binary search (over the shorter of the two plain adjacency rows) per trial, with no per-step
// allocation; out-records are read from the adjacency view's flat arrays. A step whose trials keep
// failing (after 64 + 4 x out-degree of them, which only tiny acceptance ratios reach) draws from the
// exact distribution the trials converge to instead, so an extreme p or q slows a walk down but
// cannot stall it. With p = q = 1 every candidate's threshold is 1, so every trial would accept: a
// step after the first is then one plain draw too (the same distribution, no edge test, no real
// draw), and walks go in batches of 32, step by step, so that their memory loads overlap.
//
// Randomness: every start position has its own minimal-standard engine (multiplier 48271, modulus
// 2^31 - 1) seeded from (walker seed, position) (engine_state), so walks do not share state and the
// matrix does not depend on the number of workers or their scheduling. The walker seed is a fresh
// base seed per walker (next_base_seed: two walkers made in the same second walk apart) unless the
// caller gives one; the same seed gives the same matrix.
//
// Walk matrix: (number of starts) x (walk length + 1) node ids, one row per start in start order:
// entry 0 the start, entry k the node after step k.
//
// Errors (thrown by the constructor, before any walk): std::invalid_argument for p or q not
// positive and finite, a negative walk length, a weight that is negative or not finite, weights
// that are all 0, or a matrix of 2^32 entries or more;
// std::out_of_range for a start beyond the graph's node ids; vorn_exception
// S_MEMORY_DATA_NOT_LOADED (97) when a walk of two steps or more would need the graph's plain
// adjacency table and it is detached. Before the walk, vorn_exception S_OUT_OF_MEMORY (68) when the
// walk matrix would not fit under the memory limit or in the memory the machine has left (its bytes
// are charged while it is made, as a sample's output is). During the walk, std::out_of_range for a
// weighted draw beyond a node's out-list.
// Thread-safety: the walker reads the graph's view and adjacency table; no writer may run on the
// graph while it exists. node2vecRandomWalk may be called from one thread at a time.
#pragma once
#include "bedrock/records/visibility.h"
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "gnn/cpp/db_impl/src/alias_weight_random.h"
#include "graph/inmem-db/src/v2/kernels/adjacency_view.h"

namespace vorn::graph::memdb {
class graph_data_interface2;
}

namespace vorn::gnn::db_impl {

inline constexpr uint32_t kNoStep = 4294967295u;  // matrix entry after a walk stopped

class WEAVE_API DezeZazNode2vec {
 public:
  DezeZazNode2vec(const std::shared_ptr<vorn::graph::memdb::graph_data_interface2>& graph,
                  const std::vector<uint32_t>& start_nodes, const std::vector<float>& weights, double p, double q,
                  int32_t walk_length, std::optional<uint32_t> seed = std::nullopt);
  virtual ~DezeZazNode2vec();

  // Resizes walks to the walk matrix and fills every row, in parallel over start positions.
  void node2vecRandomWalk(std::vector<uint32_t>& walks) const;
  // The walks of start positions [first, last) into their rows of walks (already sized), serially.
  void walk_range(std::vector<uint32_t>& walks, uint32_t first, uint32_t last) const;

  // Whether the plain adjacency table records an edge a -> b.
  bool has_edge_between(uint32_t a, uint32_t b) const;

  uint32_t seed() const noexcept { return seed_; }
  // The acceptance thresholds: return, neighbour, outward.
  double return_threshold() const noexcept { return ret_; }
  double neighbour_threshold() const noexcept { return nbr_; }
  double outward_threshold() const noexcept { return out_; }

 private:
  uint32_t draw_index(walk_engine& engine, uint32_t n) const;
  uint32_t step(walk_engine& engine, uint32_t cur, uint32_t prev, uint32_t step_no) const;
  void walk_unbiased(std::vector<uint32_t>& walks, uint32_t first, uint32_t last) const;
  uint32_t exact_step(walk_engine& engine, uint64_t first, uint32_t n, uint32_t prev) const;
  double threshold_of(uint32_t candidate, uint32_t prev) const;

  const std::shared_ptr<vorn::graph::memdb::graph_data_interface2>& graph_;
  vorn::graph::memdb::v2::kernels::adjacency_view_ref view_;
  const std::vector<std::vector<uint32_t>>* adj_ = nullptr;
  std::vector<uint32_t> starts_;
  double p_, q_;
  int32_t walk_length_;
  std::optional<AliasWeightRandom> chooser_;
  double max_ = 1.0, ret_ = 1.0, nbr_ = 1.0, out_ = 1.0;
  bool unbiased_ = false;  // p = q = 1: every step a plain draw
  uint32_t seed_;
};

}  // namespace vorn::gnn::db_impl
