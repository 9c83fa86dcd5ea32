#include "graph/algorithms/base/filter_owner.h"

#include "graph/algorithms/filter/v2/condition_filter_v2.h"

namespace vorn::graph::algorithms {

filter_owner::filter_owner(memdb::graph_data_interface2* graph)
    : graph_(graph), filter_(std::make_unique<filter::condition_filter_v2>(graph)) {}

filter_owner::~filter_owner() = default;

}  // namespace vorn::graph::algorithms
