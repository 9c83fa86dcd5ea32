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
// never on the number of workers.
//
// compute replaces labels with (id, label) for every id 0 .. n-1, ascending; the floats are not
// read. lpa_semi_sync_serial is the verifier: the same rules, serial, over given colour classes.
//
// Errors: vorn_exception S_MEMORY_DATA_NOT_LOADED (97) for a detached adjacency table.
// Thread-safety: one object per call; the graph must not change meanwhile.
#pragma once
#include "common/records/visibility.h"
#include <cstdint>
#include <vector>

#include "common/records/ids.h"
#include "graph/algorithms/community/label_tally.h"
#include "graph/algorithms/graph_access.h"
#include "graph/algorithms/message_passing/vertex.h"

namespace vorn::graph::algorithms::community {

// What the vertices of one run share: the rows, a scratch per worker, every node's current label
// in one array (a row's labels are read from there: one load per entry, not a pointer and a
// vertex), and one "stale" flag per node that says whether a label of its row changed since the
// node last counted it.
struct lpa_semi_sync_run {
  const adj_rows* rows = nullptr;
  label_scratches scratch;
  std::vector<uint32_t> label;
  std::vector<uint8_t> stale;
};

// A node's new label depends on the labels of its row only, so a node none of whose neighbours
// changed since its last count would count the same label again: it keeps its label without
// counting. A node whose label changes writes it to the run's array and marks its row stale
// (itself too through a self-loop). Members of one colour class are never neighbours, so neither a
// label nor a flag is read while someone writes it; several members may mark one neighbour at
// once, with the same value.
class lpa_semi_sync_vertex final : public message_passing::vertex<uint32_t, uint32_t> {
 public:
  void barrier_receive(uint64_t epoch) override;

  lpa_semi_sync_run* run = nullptr;
};

class lpa_semi_sync final : public message_passing::vertex_getter<uint32_t, uint32_t> {
 public:
  void compute(memdb::graph_data_interface2* graph, std::vector<node_score<uint32_t>>& labels, uint32_t max_iter,
               float, float);

  void reserve_vertices(size_t n) override;
  message_passing::vertex<uint32_t, uint32_t>* get_vertex(
      message_passing::messager_interface<uint32_t, uint32_t>& messager, uint32_t init_value, uint32_t id,
      uint32_t degree) override;

 private:
  message_passing::vertex_array<lpa_semi_sync_vertex> vertices_;
  lpa_semi_sync_run run_;
};

// labels[i] for every row id, updating the given colour classes in order.
WEAVE_API std::vector<uint32_t> lpa_semi_sync_serial(const adj_rows& rows, const std::vector<std::vector<uint32_t>>& classes,
                                           uint32_t max_iter);

}  // namespace vorn::graph::algorithms::community
