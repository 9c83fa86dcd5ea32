// loader_node: the loader stage of a vertex-program run's flow graph (run_engine.h). The vertices
// are loaded before the flow graph starts (coordinator::load_all_vertices); the stage marks the
// end of loading in the log (level 0, module 2) with "Load vertices completed!!" and signals the
// superstep stage.
#pragma once
#include <oneapi/tbb/flow_graph.h>

#include "bedrock/log.h"
#include "graph/algorithms/message_passing/coordinator.h"

namespace vorn::graph::algorithms::message_passing {

template <class V, class M>
struct loader_node {
  coordinator<V, M>* coord = nullptr;
  V init_value{};

  tbb::flow::continue_msg operator()(const tbb::flow::continue_msg& go) const {
    VORN_LOG(0, 2, "graph/algorithms/message_passing/loader_node") << "Load vertices completed!!";
    return go;
  }
};

}  // namespace vorn::graph::algorithms::message_passing
