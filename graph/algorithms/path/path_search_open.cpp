// The open-end instances of the path enumeration engine: expansion from one node where every
// reached node may end a path (recording and counting sinks).
#include "graph/algorithms/path/path_engine.h"

namespace vorn::graph::algorithms::path {

namespace {

template <DistinctType D, class Gate>
found_paths run_open(const path_tables& t, const path_request& s, Gate gate, const path_gate* record_gate,
                     path_scratch::state* st) {
  return engine::run_recording<D, engine::target_open, Gate>(t, s, gate, engine::open_end(record_gate), st);
}

template <DistinctType D>
found_paths open_by_gate(const path_tables& t, const path_request& s, const path_step_gate& gate,
                         const path_gate* record_gate, path_scratch::state* st) {
  if (gate.types) return run_open<D>(t, s, engine::gate_types{&t, gate.types}, record_gate, st);
  if (gate.condition) return run_open<D>(t, s, engine::gate_checkout{gate.condition}, record_gate, st);
  return run_open<D>(t, s, engine::gate_none{}, record_gate, st);
}

template <DistinctType D, class Gate>
path_count count_open(const path_tables& t, const path_request& s, Gate gate, const path_gate* record_gate) {
  path_request unlimited = s;
  unlimited.limit = 0;
  return engine::run_counting<D>(t, unlimited, gate, engine::open_end(record_gate));
}

template <DistinctType D>
path_count count_by_gate(const path_tables& t, const path_request& s, const path_gate* condition,
                         const path_gate* record_gate) {
  if (condition) return count_open<D>(t, s, engine::gate_checkout{condition}, record_gate);
  return count_open<D>(t, s, engine::gate_none{}, record_gate);
}

}  // namespace

found_paths enumerate_open(const path_tables& t, const path_request& s, const path_step_gate& gate,
                           const path_gate* record_gate, path_scratch::state* st) {
  switch (s.rule) {
    case DistinctNode: return open_by_gate<DistinctNode>(t, s, gate, record_gate, st);
    case DistinctEdge: return open_by_gate<DistinctEdge>(t, s, gate, record_gate, st);
    default: return open_by_gate<DistinctNone>(t, s, gate, record_gate, st);
  }
}

path_count count_paths(const path_tables& t, const path_request& s, const path_gate* condition,
                       const path_gate* record_gate) {
  switch (s.rule) {
    case DistinctNode:
      return count_by_gate<DistinctNode>(t, s, condition, record_gate);
    case DistinctEdge:
      return count_by_gate<DistinctEdge>(t, s, condition, record_gate);
    default:
      return count_by_gate<DistinctNone>(t, s, condition, record_gate);
  }
}

}  // namespace vorn::graph::algorithms::path
