// One-layer neighbour sampling for mini-batch training: for every seed node, up to fan-out of its
// incoming edges, uniformly, with or without replacement, all edge types together.
//
// Randomness: every call takes a base seed (next_base_seed, or the caller's), and every seed draws
// from its own minimal-standard engine (multiplier 48271, modulus 2^31 - 1) seeded from (base seed,
// seed node id) (engine_state), through std::uniform_int_distribution, over the seed's in-records
// in the order its in-row lists them (the in-side of the adjacency view keeps that order):
//   without replacement  the first min(fan-out, in-degree) positions of a forward Fisher-Yates
//                        shuffle of 0 .. d - 1 (for p = 0, 1, ...: j uniform in [0, d - 1 - p], swap
//                        p and p + j when j is not 0);
//   with replacement     fan-out positions, each uniform in [0, d - 1]; a fan-out of 2^31 or more
//                        (negative as a signed count) yields nothing.
// So every call draws a new sample (each epoch of training sees other neighbours), seeds draw
// independently of each other (two seeds of equal in-degree are not tied), and a seed's sample
// depends only on the base seed, its node id, its in-row, the fan-out and the flag: never on the
// workers or their scheduling. The same base seed gives the same lists; a seed listed twice in one
// call draws the same sample twice.
//
// Variant and why: the shuffle stops after min(fan-out, d) steps (position p is final after step p;
// later draws change nothing before it) and keeps the displaced positions in a small swap map, so a
// seed costs O(fan-out) whatever its in-degree: a hub with a million in-edges costs what a small
// node does. Since a seed's sample count follows from its in-degree alone, a first parallel pass
// over the seeds reads their in-rows' bounds and places every seed in the outputs (a prefix sum);
// the second draws straight into those places, fetching the in-rows of the next seeds ahead. No
// per-worker buffers, no copy at the end, and the outputs list the seeds in seed order, each seed's
// samples in draw order, whatever the scheduling.
//
// sample_in_neighbours_serial is the verifier: the whole shuffle, over the in-relation table's
// records, seed by seed in seed order.
//
// Errors: a seed at or beyond the graph's node ids throws std::out_of_range before any draw; a
// refused view (memory limit), or sampled pairs that would not fit in the memory left (their bytes
// are charged to the memory tracker while the outputs are made, so its limit refuses them; without
// a limit, the machine's memory left), throw vorn_exception S_OUT_OF_MEMORY (68) before the outputs
// are sized.
// Thread-safety: one call reads the graph's adjacency view; no writer may run on the graph meanwhile.
#pragma once
#include "bedrock/records/visibility.h"
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "bedrock/records/ids.h"
#include "gnn/cpp/db_impl/src/alias_weight_random.h"
#include "graph/inmem-db/src/v2/kernels/adjacency_view.h"
#include "graph/inmem-db/src/v2/records/rel_records.h"

namespace vorn::graph {
class memory_charge;
}  // namespace vorn::graph

namespace vorn::graph::memdb {
class graph_data_interface2;
}

namespace vorn::gnn::db_impl {

using vorn::graph::edge_id;
using vorn::graph::memdb::v2::kernels::adjacency_view;
using vorn::graph::memdb::v2::kernels::adjacency_view_ref;

// Scratch of the draws, reused from seed to seed by one worker: the shuffled positions of a small
// in-degree, or the swap map (open addressing, position -> position now there) of a large one.
struct draw_scratch {
  std::vector<uint32_t> dense;
  std::vector<uint64_t> slots;  // (key << 32) | value; all bits set for an empty slot
  std::vector<uint32_t> used;   // slots to empty before the next seed
};

// The record positions drawn with engine for one seed of in-degree `count` (see the header
// comment), appended to out.
WEAVE_API void draw_sample_positions(uint32_t count, uint32_t fanout, bool replace, walk_engine& engine,
                                     draw_scratch& scratch, std::vector<uint32_t>& out);

// The outputs of a sample or a walk are sized before anything is drawn, and held against the memory
// tracker's limit while they are made (charge): items that the limit refuses, or that would not fit
// in the memory the machine has left, throw vorn_exception S_OUT_OF_MEMORY (68) up front, instead of
// failing inside a huge allocation. The message reads "<call>: <items> <noun> would need <bytes>
// bytes, more than the <left> bytes of memory left".
WEAVE_API void hold_output(vorn::graph::memory_charge& charge, uint64_t items, size_t bytes_each, const char* call,
                           const char* noun);

class sample_neighbors {
 public:
  // Keeps its own copy of the seeds (the outputs may be the seed list itself).
  sample_neighbors(std::vector<uint32_t> seeds, adjacency_view_ref view, uint32_t fanout, bool replace,
                   uint32_t base_seed, float probability = 0.0f, std::string edge_type = {});

  // Samples every seed and replaces the outputs' contents: entry i of the three outputs describes one
  // sampled edge (seed = its end, neighbour = its start, edge_out the edge itself), seeds in seed
  // order. edge_out may be null; seed_out may be the seed list itself.
  void random_walk(std::vector<uint32_t>& seed_out, std::vector<uint32_t>& neighbour_out,
                   std::vector<edge_id>* edge_out) const;

 private:
  std::vector<uint32_t> seeds_;
  adjacency_view_ref view_;
  uint32_t fanout_;
  bool replace_;
  uint32_t base_seed_;
  // Kept for callers that pass them: they come from the handler (db_handler_sampling.cpp) through
  // neighbor_sampler unchanged, and nothing reads them; they do not change the result.
  float probability_;
  std::string edge_type_;
};

class WEAVE_API neighbor_sampler {
 public:
  // Holds its own share of the graph, so that the graph outlives the sampler whatever the caller
  // does with its pointer.
  explicit neighbor_sampler(std::shared_ptr<vorn::graph::memdb::graph_data_interface2> graph)
      : graph_(std::move(graph)) {}

  // One layer over the graph's in-edges (sample_neighbors::random_walk), under the given base seed
  // or a fresh one. The probability and the edge type name do not change the result: they are
  // handed on to sample_neighbors unchanged, which keeps them and reads neither.
  void multi_layer_neighbor_sampler(std::vector<uint32_t>& seed_out, std::vector<uint32_t>& neighbour_out,
                                    std::vector<edge_id>* edge_out, const std::vector<uint32_t>& seeds,
                                    uint32_t fanout, bool replace, float probability, const std::string& edge_type,
                                    std::optional<uint32_t> base_seed = std::nullopt) const;

 private:
  std::shared_ptr<vorn::graph::memdb::graph_data_interface2> graph_;
};

// The verifier: seed by seed in seed order over the in-relation table's records, the whole shuffle,
// under the base seed.
WEAVE_API void sample_in_neighbours_serial(const vorn::global::rel_table& in_table, const std::vector<uint32_t>& seeds,
                                           uint32_t fanout, bool replace, uint32_t base_seed,
                                           std::vector<uint32_t>& seed_out, std::vector<uint32_t>& neighbour_out,
                                           std::vector<edge_id>* edge_out);

}  // namespace vorn::gnn::db_impl
