// The node-set instances of the path enumeration engine: every path from one source into a target
// set, the other sources refused, no limit inside the search.
#include "graph/algorithms/path/path_engine.h"

namespace vorn::graph::algorithms::path {

namespace {

template <DistinctType D, class Gate>
found_paths run_set(const path_tables& t, const path_spec& s, Gate gate, const uint8_t* targets, const uint8_t* refused) {
  engine::search<D, engine::target_set, Gate, false> search(t, s, gate, engine::target_set{targets, refused});
  search.run();
  return found_builder::build(search.workers(), 0, search.timed_out());
}

template <DistinctType D>
found_paths set_by_gate(const path_tables& t, const path_spec& s, const path_gate* condition, const uint8_t* targets,
                        const uint8_t* refused) {
  if (condition) return run_set<D>(t, s, engine::gate_checkout{condition}, targets, refused);
  return run_set<D>(t, s, engine::gate_none{}, targets, refused);
}

}  // namespace

found_paths enumerate_set(const path_tables& t, const path_spec& s, const path_gate* condition, const uint8_t* targets,
                          const uint8_t* refused) {
  switch (s.rule) {
    case DistinctNode:
      return set_by_gate<DistinctNode>(t, s, condition, targets, refused);
    case DistinctEdge:
      return set_by_gate<DistinctEdge>(t, s, condition, targets, refused);
    default:
      return set_by_gate<DistinctNone>(t, s, condition, targets, refused);
  }
}

}  // namespace vorn::graph::algorithms::path
