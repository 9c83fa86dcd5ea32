// The instance grid of the path enumeration engine, the choice among its instances and the merge
// of the workers' arenas into result order.
#include "graph/algorithms/path/path_search.h"

#include "graph/algorithms/path/path_engine.h"

namespace vorn::graph::algorithms::path {

path_tables path_tables::of(const adjacency_view& v) noexcept {
  path_tables t;
  t.node_count = v.node_count();
  for (adjacency_side s : {side_in, side_out}) {
    t.sides[s].offsets = v.offsets(s);
    t.sides[s].others = v.others(s);
    t.sides[s].types = v.edge_types(s);
    t.sides[s].rels = v.rel_ids(s);
  }
  return t;
}

found_paths::found_paths() = default;
found_paths::~found_paths() = default;
found_paths::found_paths(found_paths&&) noexcept = default;
found_paths& found_paths::operator=(found_paths&&) noexcept = default;

namespace {

template <DistinctType D, class Target, class Gate, bool Limited>
found_paths run_instance(const path_tables& t, const path_spec& s, Gate gate) {
  engine::search<D, Target, Gate, Limited> search(t, s, gate);
  search.run();
  return found_builder::build(search.workers(), s.limit, search.timed_out());
}

template <DistinctType D, class Target, class Gate>
found_paths by_limit(const path_tables& t, const path_spec& s, Gate gate) {
  return s.limit != 0 ? run_instance<D, Target, Gate, true>(t, s, gate) : run_instance<D, Target, Gate, false>(t, s, gate);
}

template <DistinctType D, class Target>
found_paths by_gate(const path_tables& t, const path_spec& s, const path_gate* gate) {
  if (gate) return by_limit<D, Target>(t, s, engine::gate_checkout{gate});
  return by_limit<D, Target>(t, s, engine::gate_none{});
}

template <DistinctType D, class Target>
found_paths by_types(const path_tables& t, const path_spec& s, const path_type_gate& types) {
  return by_limit<D, Target>(t, s, engine::gate_types{&t, &types});
}

}  // namespace

found_paths enumerate_paths(const path_tables& tables, const path_spec& spec, const path_step_gate& gate,
                            const path_targets& targets) {
  switch (targets.kind) {
    case path_targets::open:
      return enumerate_open(tables, spec, gate, targets.record_gate);
    case path_targets::node_set:
      if (gate.types) throw std::invalid_argument("path search: node sets take no type gate");
      if (spec.limit != 0) throw std::invalid_argument("path search: node sets take no limit");
      return enumerate_set(tables, spec, gate.condition, targets.targets, targets.refused);
    default:
      break;
  }
  if (!gate.types) return enumerate_paths(tables, spec, gate.condition);
  switch (spec.rule) {
    case DistinctNode:
      return by_types<DistinctNode, engine::target_ends>(tables, spec, *gate.types);
    case DistinctEdge:
      return by_types<DistinctEdge, engine::target_passes>(tables, spec, *gate.types);
    default:
      return by_types<DistinctNone, engine::target_passes>(tables, spec, *gate.types);
  }
}

found_paths enumerate_paths(const path_tables& tables, const path_spec& spec, const path_gate* gate) {
  switch (spec.rule) {
    case DistinctNode:
      return by_gate<DistinctNode, engine::target_ends>(tables, spec, gate);
    case DistinctEdge:
      return by_gate<DistinctEdge, engine::target_passes>(tables, spec, gate);
    default:
      return by_gate<DistinctNone, engine::target_passes>(tables, spec, gate);
  }
}

void one_edge_paths(const path_tables& tables, uint32_t from, int direction, const uint32_t* targets, size_t count,
                    const path_gate* gate, std::vector<edge_id>& out) {
  const engine::target_sorted_set target{targets, targets + count};
  const auto sink = [&](adjacency_side side, uint64_t i, uint32_t c) {
    const path_side& ps = tables.sides[side];
    out.push_back(side == side_out ? edge_id{from, c, ps.rels[i], ps.types[i]} : edge_id{c, from, ps.rels[i], ps.types[i]});
  };
  if (gate)
    engine::one_hop(tables, from, direction, target, engine::gate_checkout{gate}, sink);
  else
    engine::one_hop(tables, from, direction, target, engine::gate_none{}, sink);
}

}  // namespace vorn::graph::algorithms::path
