// bsp_node: the superstep stage of a vertex-program run's flow graph (run_engine.h). One call runs
// the whole superstep loop: for epoch e = 0, 1, 2, ...: every vertex program once (barrier_sync),
// the messages of the superstep become the next one's (swap_messag_queues), then the convergence
// test of the stage's mode:
//   mode 0  stop when tolerance > the sum over the vertices of |value - old_value| (single
//           precision; a NaN sum never stops the run, and tolerance 0 never stops it early);
//   mode 1  stop when the number of vertices whose value changed is 0 or every vertex;
//   other   no test.
// The supersteps compute the aggregates only for a test that reads them.
// Otherwise the loop goes on while e <= max_iter: at most max_iter + 1 supersteps (the epoch
// counter is 64-bit, so max_iter 0xFFFFFFFF ends too). Before each superstep after the first, the
// request's query clock is polled (coordinator::check_clock): a run out of time throws
// S_SERVER_TIMEOUT (23).
//
// Log lines (level 0, module 2): "Computation is starting!!"; after epoch e when e + 1 is a
// multiple of 10 and the test did not stop the run, "Computing... Current epoch is " and e + 1 (so
// max_iter 9 logs 10 once); at the end,
// "Completed... Total epoch is " and the number of supersteps run. An exception of a vertex
// program leaves the stage at once (no test, no closing line).
#pragma once
#include <cstdint>

#include <oneapi/tbb/flow_graph.h>

#include "bedrock/log.h"
#include "graph/algorithms/message_passing/coordinator.h"

namespace vorn::graph::algorithms::message_passing {

// Whether the convergence test of a mode reads the aggregates at all: mode 0 compares against a
// sum of absolute differences, which is never below a tolerance of 0 or less (or NaN).
inline bool test_reads_aggregates(float tolerance, int32_t mode) {
  return mode == 1 || (mode == 0 && tolerance > 0.0f);
}

// Whether a convergence test stops the run after the current superstep or colour-batch epoch.
template <class V, class M>
bool converged(coordinator<V, M>& coord, float tolerance, int32_t mode) {
  if (!test_reads_aggregates(tolerance, mode)) return false;
  if (mode == 0) return tolerance > static_cast<float>(coord.async_aggregate_abs_diff());
  if (mode == 1) {
    const V changed = coord.async_aggregate_diff_count();
    return changed == V(0) || changed == static_cast<V>(coord.get_vertices_num());
  }
  return false;
}

template <class V, class M>
struct bsp_node {
  coordinator<V, M>* coord = nullptr;
  uint32_t max_iter = 0;
  float tolerance = 0.0f;
  int32_t convergence_mode = 0;

  tbb::flow::continue_msg operator()(const tbb::flow::continue_msg& go) const {
    constexpr const char* kSource = "graph/algorithms/message_passing/bsp_node";
    VORN_LOG(0, 2, kSource) << "Computation is starting!!";
    const bool aggregate = test_reads_aggregates(tolerance, convergence_mode);
    uint64_t e = 0;
    for (;;) {
      coord->barrier_sync(e, aggregate);
      coord->swap_messag_queues();
      if (converged(*coord, tolerance, convergence_mode)) break;
      if ((e + 1) % 10 == 0) VORN_LOG(0, 2, kSource) << "Computing... Current epoch is " << e + 1;
      if (++e > max_iter) break;
      coord->check_clock();
    }
    const uint64_t run = e > max_iter ? e : e + 1;
    VORN_LOG(0, 2, kSource) << "Completed... Total epoch is " << run;
    return go;
  }
};

}  // namespace vorn::graph::algorithms::message_passing
