// mini_batch_node: the colour-batched stage that takes the superstep stage's place in the
// semi-synchronous label propagation (run_engine.h). It colours the adjacency table
// (colour_classes.h), then for epoch i = 0, 1, 2, ... updates the colour classes one after another
// in ascending colour order, the members of a class in parallel (no two of them are neighbours), so
// a vertex sees the labels its neighbours of earlier classes took in the same epoch. Nothing is
// sent. After each epoch the convergence test of the stage's mode (bsp_node.h) may stop the run;
// otherwise it goes on while i <= max_iter (at most max_iter + 1 epochs). The request's query clock
// is polled after the colouring and before every epoch after the first (coordinator::check_clock):
// a run out of time throws S_SERVER_TIMEOUT (23).
//
// Log lines (level 0, module 2): "Mini batch computation is starting!!", "Coloring start... ", the
// colouring's own lines, "Coloring end... ", and "Computing... Current epoch is " with i after each
// epoch the test did not stop whose next epoch number i is a multiple of 10. Nothing is logged at
// the end.
#pragma once
#include <cstdint>
#include <vector>

#include <oneapi/tbb/flow_graph.h>

#include "bedrock/log.h"
#include "graph/algorithms/message_passing/bsp_node.h"
#include "graph/algorithms/message_passing/coordinator.h"

namespace vorn::graph::algorithms::message_passing {

template <class V, class M>
struct mini_batch_node {
  coordinator<V, M>* coord = nullptr;
  uint32_t max_iter = 0;
  float tolerance = 0.0f;
  int32_t convergence_mode = 1;

  tbb::flow::continue_msg operator()(const tbb::flow::continue_msg& go) const {
    constexpr const char* kSource = "graph/algorithms/message_passing/mini_batch_node";
    VORN_LOG(0, 2, kSource) << "Mini batch computation is starting!!";
    VORN_LOG(0, 2, kSource) << "Coloring start... ";
    std::vector<std::vector<uint32_t>> classes;
    coord->graph_coloring(classes);
    VORN_LOG(0, 2, kSource) << "Coloring end... ";
    coord->check_clock();
    for (uint64_t i = 0;;) {
      for (size_t c = 0; c < classes.size(); ++c) coord->colour_batch(i, c, classes[c]);
      if (converged(*coord, tolerance, convergence_mode)) break;
      if (++i % 10 == 0) VORN_LOG(0, 2, kSource) << "Computing... Current epoch is " << i;
      if (i > max_iter) break;
      coord->check_clock();
    }
    return go;
  }
};

}  // namespace vorn::graph::algorithms::message_passing
