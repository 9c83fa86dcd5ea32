// run_engine: runs a loaded coordinator through a flow graph of three stages, as every vertex
// program's driver does: a buffer node that takes the start signal, the loader stage (loader_node)
// and the given superstep stage (bsp_node or mini_batch_node). The calling thread waits in the flow
// graph until the stage has returned; an exception thrown by a vertex program comes out of here.
#pragma once
#include <oneapi/tbb/flow_graph.h>

#include "graph/algorithms/message_passing/coordinator.h"
#include "graph/algorithms/message_passing/loader_node.h"

namespace vorn::graph::algorithms::message_passing {

template <class V, class M, class Stage>
void run_engine(coordinator<V, M>& coord, V init_value, const Stage& stage) {
  using tbb::flow::continue_msg;
  tbb::flow::graph flow;
  tbb::flow::buffer_node<continue_msg> start(flow);
  tbb::flow::continue_node<continue_msg> loader(flow, loader_node<V, M>{&coord, init_value});
  tbb::flow::continue_node<continue_msg> steps(flow, stage);
  tbb::flow::make_edge(start, loader);
  tbb::flow::make_edge(loader, steps);
  start.try_put(continue_msg());
  flow.wait_for_all();
}

}  // namespace vorn::graph::algorithms::message_passing
