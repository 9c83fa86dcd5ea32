// The node-set instances of the path enumeration engine: every path from one source into a target
// set, the other sources refused, no limit inside the search.
#include "graph/algorithms/path/path_engine.h"

namespace vorn::graph::algorithms::path {

namespace {

template <DistinctType D, class Gate>
found_paths run_set(const path_tables& t, const path_request& s, Gate gate, const uint8_t* targets,
                    const uint8_t* refused, path_scratch::state* st) {
  return engine::run_recording<D, engine::target_set, Gate>(t, s, gate, engine::target_set{targets, refused}, st);
}

template <DistinctType D>
found_paths set_by_gate(const path_tables& t, const path_request& s, const path_gate* condition, const uint8_t* targets,
                        const uint8_t* refused, path_scratch::state* st) {
  if (condition) return run_set<D>(t, s, engine::gate_checkout{condition}, targets, refused, st);
  return run_set<D>(t, s, engine::gate_none{}, targets, refused, st);
}

}  // namespace

found_paths enumerate_set(const path_tables& t, const path_request& s, const path_gate* condition,
                          const uint8_t* targets, const uint8_t* refused, path_scratch::state* st) {
  switch (s.rule) {
    case DistinctNode: return set_by_gate<DistinctNode>(t, s, condition, targets, refused, st);
    case DistinctEdge: return set_by_gate<DistinctEdge>(t, s, condition, targets, refused, st);
    default: return set_by_gate<DistinctNone>(t, s, condition, targets, refused, st);
  }
}

}  // namespace vorn::graph::algorithms::path
