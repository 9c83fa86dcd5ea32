// lpa_semi_sync: semi-synchronous label propagation in colour batches, on the vertex-program engine
// (message_passing/mini_batch_node.h). The adjacency table is coloured properly
// (message_passing/colour_classes.h); in each epoch the colour classes are updated one after
// another in ascending colour order, the members of a class in parallel, so a node sees the labels
// its neighbours of earlier classes took in the same epoch. Every node id starts with its own id.
// A node takes the most frequent label among the current labels of its adjacency row (one per
// entry, both directions: a neighbour joined both ways counts twice, a self-loop adds the node's
// own label), the smallest of equally frequent ones; a node without entries keeps its label.
//
// The run stops after the first epoch in which no label changed or every label changed, else after
// epoch max_iter (epoch 0 updates too). The colouring, and so the labels, depend on the graph only,
// never on the number of workers. The graph keeps the colouring for later runs until its adjacency
// table changes (colour_classes.h, graph_colour_classes): a later run reuses it, logging the same
// lines.
//
// compute replaces labels with (id, label) for every id 0 .. n-1, ascending; the floats are not
// read. lpa_semi_sync_serial is the verifier: the same rules, serial, over given colour classes.
//
// How it runs: as a range program (message_passing/range_program.h) over arrays by id, not one
// vertex object per node. Once the classes are known it copies the adjacency rows, masked to
// node ids, into one flat neighbour table laid out in class order (the members of class 0 in
// ascending id order, then class 1, ...), so an epoch reads the table front to back as a plain
// id-order pass reads a CSR, instead of chasing a separately allocated row per node. The table is
// counted by the allocation tracker and freed when the run ends.
//
// Errors: vorn_exception S_MEMORY_DATA_NOT_LOADED (97) for a detached adjacency table,
// S_OUT_OF_MEMORY (68) when the allocation tracker refuses the neighbour table.
// Thread-safety: one object per call; the graph must not change meanwhile.
#pragma once
#include "bedrock/records/visibility.h"
#include <cstdint>
#include <vector>

#include "bedrock/records/ids.h"
#include "graph/algorithms/community/label_tally.h"
#include "graph/algorithms/base/graph_access.h"
#include "graph/algorithms/message_passing/range_program.h"

namespace vorn::graph::algorithms::community {

// The rows of one run in class order, in one block counted by the allocation tracker: position p
// holds node id[p], whose neighbours are entries[offset[p] .. offset[p + 1]); class c holds the
// positions class_start[c] .. class_start[c + 1] - 1.
class class_ordered_rows {
 public:
  class_ordered_rows() = default;
  class_ordered_rows(const class_ordered_rows&) = delete;
  class_ordered_rows& operator=(const class_ordered_rows&) = delete;
  ~class_ordered_rows() { release(); }

  // Throws vorn_exception S_OUT_OF_MEMORY (68) when the tracker refuses the block.
  void build(const adj_rows& rows, const std::vector<std::vector<uint32_t>>& classes);
  void release() noexcept;

  const uint32_t* id = nullptr;
  const uint64_t* offset = nullptr;
  const uint32_t* entries = nullptr;
  std::vector<size_t> class_start;

 private:
  void* block_ = nullptr;
};

// A node's new label depends on the labels of its row only, so a node none of whose neighbours
// changed since its last count would count the same label again: it keeps its label without
// counting. One "stale" flag per node says whether a label of its row changed since the node last
// counted it. A node whose label changes writes it to the label array and marks its row stale
// (itself too through a self-loop). Members of one colour class are never neighbours, so neither a
// label nor a flag is read while someone writes it; several members may mark one neighbour at
// once, with the same value.
//
// The old labels (what the engine's convergence test compares with) are not written per node and
// epoch: each worker lists the nodes whose label it changed, and the next epoch starts by copying
// just those labels to the old ones. So old and current labels differ exactly at the nodes changed
// in the epoch that just ended; before the first epoch both hold the ids.
class lpa_semi_sync final : public message_passing::range_program<uint32_t, uint32_t> {
 public:
  void compute(memdb::graph_data_interface2* graph, std::vector<node_score<uint32_t>>& labels, uint32_t max_iter,
               float, float);

  // range_program: the engine's calls during the run. The run has no plain superstep:
  // barrier_receive_range throws S_INVALID_PARAMETER (7).
  void load(const message_passing::pull_layout& layout, uint32_t init_value) override;
  void barrier_receive_range(uint64_t epoch, size_t first, size_t last,
                             const message_passing::superstep_messages<uint32_t>& messages) override;
  const uint32_t* values() const override { return label_.data(); }
  const uint32_t* old_values() const override { return old_.data(); }
  bool publishes() const override { return false; }
  void lay_out(const std::vector<std::vector<uint32_t>>& classes) override;
  void receive_class(uint64_t epoch, size_t colour) override;

 private:
  // Updates the members at positions [first, last) of the class-ordered rows.
  void update(size_t first, size_t last);

  // What one worker of the run keeps: its label list and tally, and the ids whose label it
  // changed in the current epoch.
  struct worker {
    label_scratch scratch;
    std::vector<uint32_t> changed;
  };

  const adj_rows* rows_ = nullptr;
  class_ordered_rows ordered_;
  tbb::enumerable_thread_specific<worker, tbb::cache_aligned_allocator<worker>, tbb::ets_key_per_instance> workers_;
  std::vector<uint32_t> label_, old_;
  std::vector<uint8_t> stale_;
};

// labels[i] for every row id, updating the given colour classes in order.
WEAVE_API std::vector<uint32_t> lpa_semi_sync_serial(const adj_rows& rows,
                                                     const std::vector<std::vector<uint32_t>>& classes,
                                                     uint32_t max_iter);

}  // namespace vorn::graph::algorithms::community
