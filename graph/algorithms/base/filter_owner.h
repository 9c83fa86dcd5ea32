// filter_owner: the frame of a query class that owns a condition filter: the graph it reads (not
// owned) and a filter bound to the same graph, holding no condition until the query parses one.
// Built for one call and destroyed after it, with the filter. The query classes of the neighbour,
// path and subgraph families stand on it; a class with a second condition (the end-node condition
// of the cypher forms) keeps that filter itself.
//
// Errors: the constructor throws std::bad_alloc; nothing else throws.
// Thread-safety: one object per call, like the query classes built on it.
#pragma once
#include "bedrock/records/visibility.h"
#include <memory>

namespace vorn::graph::memdb {
class graph_data_interface2;
}
namespace vorn::graph::algorithms::filter {
class condition_filter_v2;
}

namespace vorn::graph::algorithms {

class WEAVE_API filter_owner {
 public:
  explicit filter_owner(memdb::graph_data_interface2* graph);
  virtual ~filter_owner();
  filter_owner(const filter_owner&) = delete;
  filter_owner& operator=(const filter_owner&) = delete;

 protected:
  memdb::graph_data_interface2* graph_;
  std::unique_ptr<filter::condition_filter_v2> filter_;
};

}  // namespace vorn::graph::algorithms
