// lpa_sync: synchronous label propagation, as a vertex program on the vertex-program engine
// (message_passing/). Every node id starts with its own id as label; in each epoch after the first
// every node takes the most frequent label among those its neighbours sent in the previous epoch
// (the smallest of equally frequent ones; its own when it received none), all nodes at once. A node
// receives one label per entry of its adjacency row, in both directions, so a neighbour joined by
// edges both ways counts twice; never its own (self-loops add nothing).
//
// The run stops after the first epoch in which no label changed or every label changed (the
// guard against two-node oscillation: on a graph without isolated ids every label changes in epoch
// 1, which ends the run), else after epoch max_iter.
//
// compute replaces labels with (id, label) for every id 0 .. n-1, ascending. The two floats are
// not read (the algorithm interface passes 0). lpa_sync_serial is the verifier: the same rules,
// serial, over the adjacency rows.
//
// Errors: vorn_exception S_MEMORY_DATA_NOT_LOADED (97) for a detached adjacency table.
// Thread-safety: one object per call; the graph must not change meanwhile.
#pragma once
#include "bedrock/records/visibility.h"
#include <cstdint>
#include <vector>

#include "bedrock/records/ids.h"
#include "graph/algorithms/community/label_tally.h"
#include "graph/algorithms/base/graph_access.h"
#include "graph/algorithms/message_passing/vertex.h"

namespace vorn::graph::algorithms::community {

class lpa_sync_vertex final : public message_passing::vertex<uint32_t, uint32_t> {
 public:
  void barrier_receive(uint64_t epoch) override;

  label_scratches* scratch = nullptr;  // the run's, one per worker
};

class lpa_sync final : public message_passing::vertex_getter<uint32_t, uint32_t> {
 public:
  void compute(memdb::graph_data_interface2* graph, std::vector<node_score<uint32_t>>& labels, uint32_t max_iter,
               float, float);

  void reserve_vertices(size_t n) override;
  message_passing::vertex<uint32_t, uint32_t>* get_vertex(
      message_passing::messager_interface<uint32_t, uint32_t>& messager, uint32_t init_value, uint32_t id,
      uint32_t degree) override;

 private:
  message_passing::vertex_array<lpa_sync_vertex> vertices_;
  label_scratches scratch_;
};

// labels[i] for every row id.
WEAVE_API std::vector<uint32_t> lpa_sync_serial(const adj_rows& rows, uint32_t max_iter);

}  // namespace vorn::graph::algorithms::community
