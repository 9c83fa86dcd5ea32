// The open-end instances of the path enumeration engine: expansion from one node where every
// reached node may end a path (recording and counting sinks).
#include "graph/algorithms/path/path_engine.h"

namespace vorn::graph::algorithms::path {

namespace {

template <DistinctType D, class Gate, bool Limited>
found_paths run_open(const path_tables& t, const path_spec& s, Gate gate, const path_gate* record_gate) {
  engine::search<D, engine::target_open, Gate, Limited> search(t, s, gate, engine::target_open{record_gate});
  search.run();
  return found_builder::build(search.workers(), s.limit, search.timed_out());
}

template <DistinctType D, class Gate>
found_paths open_by_limit(const path_tables& t, const path_spec& s, Gate gate, const path_gate* record_gate) {
  return s.limit != 0 ? run_open<D, Gate, true>(t, s, gate, record_gate) : run_open<D, Gate, false>(t, s, gate, record_gate);
}

template <DistinctType D>
found_paths open_by_gate(const path_tables& t, const path_spec& s, const path_step_gate& gate, const path_gate* record_gate) {
  if (gate.types) return open_by_limit<D>(t, s, engine::gate_types{&t, gate.types}, record_gate);
  if (gate.condition) return open_by_limit<D>(t, s, engine::gate_checkout{gate.condition}, record_gate);
  return open_by_limit<D>(t, s, engine::gate_none{}, record_gate);
}

template <DistinctType D, class Gate>
path_count count_open(const path_tables& t, const path_spec& s, Gate gate, const path_gate* record_gate) {
  path_spec unlimited = s;
  unlimited.limit = 0;
  engine::search<D, engine::target_open, Gate, false, true> search(t, unlimited, gate, engine::target_open{record_gate});
  search.run();
  path_count c;
  c.timed_out = search.timed_out();
  if (!c.timed_out) c.count = search.count();
  return c;
}

template <DistinctType D>
path_count count_by_gate(const path_tables& t, const path_spec& s, const path_gate* condition, const path_gate* record_gate) {
  if (condition) return count_open<D>(t, s, engine::gate_checkout{condition}, record_gate);
  return count_open<D>(t, s, engine::gate_none{}, record_gate);
}

}  // namespace

found_paths enumerate_open(const path_tables& t, const path_spec& s, const path_step_gate& gate, const path_gate* record_gate) {
  switch (s.rule) {
    case DistinctNode:
      return open_by_gate<DistinctNode>(t, s, gate, record_gate);
    case DistinctEdge:
      return open_by_gate<DistinctEdge>(t, s, gate, record_gate);
    default:
      return open_by_gate<DistinctNone>(t, s, gate, record_gate);
  }
}

path_count count_paths(const path_tables& t, const path_spec& s, const path_gate* condition, const path_gate* record_gate) {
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
