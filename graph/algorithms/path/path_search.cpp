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

// Moves the workers' arenas into a result and lists its paths in stage order, every worker's
// records of one stage in the order the worker made them, up to the limit.
struct found_builder {
  static found_paths build(tbb::enumerable_thread_specific<engine::worker>& workers, uint64_t limit, bool timed_out) {
    found_paths f;
    f.timed_out_ = timed_out;
    if (timed_out) return f;
    for (engine::worker& w : workers) {
      if (w.found.recs.empty()) continue;
      auto a = std::make_unique<found_paths::arena>();
      a->steps = std::move(w.found.steps);
      a->recs = std::move(w.found.recs);
      f.arenas_.push_back(std::move(a));
    }
    size_t total = 0;
    for (const auto& a : f.arenas_) total += a->recs.size();
    const size_t keep = limit != 0 && limit < total ? static_cast<size_t>(limit) : total;
    f.refs_.reserve(keep);
    std::vector<size_t> cursor(f.arenas_.size(), 0);
    while (f.refs_.size() < keep) {
      uint32_t stage = UINT32_MAX;
      for (size_t k = 0; k < f.arenas_.size(); ++k)
        if (cursor[k] < f.arenas_[k]->recs.size()) stage = std::min(stage, f.arenas_[k]->recs[cursor[k]].stage);
      for (size_t k = 0; k < f.arenas_.size() && f.refs_.size() < keep; ++k) {
        const found_paths::arena& a = *f.arenas_[k];
        while (cursor[k] < a.recs.size() && a.recs[cursor[k]].stage == stage && f.refs_.size() < keep) {
          const found_rec& r = a.recs[cursor[k]++];
          f.refs_.push_back({a.steps.data() + r.offset, r.length});
        }
      }
    }
    return f;
  }
};

namespace {

template <DistinctType D, class Target, class Gate, bool Limited>
found_paths run_instance(const path_tables& t, const path_spec& s, Gate gate, Target target) {
  engine::search<D, Target, Gate, Limited> search(t, s, gate, target);
  search.run();
  return found_builder::build(search.workers(), s.limit, search.timed_out());
}

template <DistinctType D, class Target, class Gate>
found_paths by_limit(const path_tables& t, const path_spec& s, Gate gate, Target target) {
  return s.limit != 0 ? run_instance<D, Target, Gate, true>(t, s, gate, target)
                      : run_instance<D, Target, Gate, false>(t, s, gate, target);
}

template <DistinctType D, class Target>
found_paths by_gate(const path_tables& t, const path_spec& s, const path_gate* gate, Target target) {
  if (gate) return by_limit<D, Target>(t, s, engine::gate_checkout{gate}, target);
  return by_limit<D, Target>(t, s, engine::gate_none{}, target);
}

template <DistinctType D>
found_paths fixed(const path_tables& t, const path_spec& s, const path_gate* gate) {
  if constexpr (D == DistinctNode) return by_gate<D>(t, s, gate, engine::target_ends{s.to});
  else return by_gate<D>(t, s, gate, engine::target_passes{s.to});
}

}  // namespace

found_paths enumerate_paths(const path_tables& tables, const path_spec& spec, const path_gate* gate) {
  switch (spec.rule) {
    case DistinctNode:
      return fixed<DistinctNode>(tables, spec, gate);
    case DistinctEdge:
      return fixed<DistinctEdge>(tables, spec, gate);
    default:
      return fixed<DistinctNone>(tables, spec, gate);
  }
}

found_paths enumerate_open_paths(const path_tables& tables, const path_spec& spec, const path_gate* gate,
                                 const path_record_gate& ends) {
  const engine::target_open target{&ends};
  switch (spec.rule) {
    case DistinctNode:
      return by_gate<DistinctNode>(tables, spec, gate, target);
    case DistinctEdge:
      return by_gate<DistinctEdge>(tables, spec, gate, target);
    default:
      return by_gate<DistinctNone>(tables, spec, gate, target);
  }
}

}  // namespace vorn::graph::algorithms::path
