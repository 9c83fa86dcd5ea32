// The instance grid of the path enumeration engine, the choice among its instances and the merge
// of the workers' arenas into result order.
#include "graph/algorithms/path/path_search.h"

#include "graph/algorithms/path/path_engine.h"

#include <mutex>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>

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

void found_paths::keep() {
  // Moving a vector keeps its buffer, so the refs stay valid.
  for (arena* a : borrowed_) arenas_.push_back(std::make_unique<arena>(std::move(*a)));
  borrowed_.clear();
}

namespace {

// The scratches of finished queries, kept for the next ones so that their buffers are warm: at most
// pool_slots of them, each holding at most pool_bytes (the scratch of an unusually large query is
// freed rather than kept). Never destroyed: a scratch may end during static destruction.
constexpr size_t pool_slots = 4;
constexpr size_t pool_bytes = size_t{32} << 20;

struct scratch_pool {
  std::mutex lock;
  std::vector<std::unique_ptr<path_scratch::state>> idle;
};

scratch_pool& pool() {
  static scratch_pool* const p = new scratch_pool;
  return *p;
}

}  // namespace

path_scratch::path_scratch() {
  {
    scratch_pool& p = pool();
    const std::lock_guard<std::mutex> g(p.lock);
    if (!p.idle.empty()) {
      state_ = std::move(p.idle.back());
      p.idle.pop_back();
    }
  }
  if (!state_) state_ = std::make_unique<state>();
}

path_scratch::~path_scratch() {
  if (!state_ || state_->capacity_bytes() > pool_bytes) return;
  state_->reset();
  scratch_pool& p = pool();
  const std::lock_guard<std::mutex> g(p.lock);
  if (p.idle.size() < pool_slots) p.idle.push_back(std::move(state_));
}

first_k_buffers& path_scratch::first_k() noexcept { return state_->first_k; }

namespace engine {

void parallel_blocks(size_t n, loop_body<size_t, size_t> body) {
  tbb::parallel_for(tbb::blocked_range<size_t>(0, n),
                    [body](const tbb::blocked_range<size_t>& r) { body(r.begin(), r.end()); });
}

void parallel_walks(std::vector<deep_item>& items, size_t count, loop_body<deep_item&, walk_feeder&> body) {
  tbb::parallel_for_each(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(count),
                         [body](deep_item& it, walk_feeder& feeder) { body(it, feeder); });
}

}  // namespace engine

namespace {

template <DistinctType D, class Target, class Gate>
found_paths run_with(const path_tables& t, const path_request& s, Gate gate, path_scratch::state* st) {
  return engine::run_recording<D, Target, Gate>(t, s, gate, Target{s.to}, st);
}

template <DistinctType D, class Target>
found_paths by_gate(const path_tables& t, const path_request& s, const path_gate* gate, path_scratch::state* st) {
  if (gate) return run_with<D, Target>(t, s, engine::gate_checkout{gate}, st);
  return run_with<D, Target>(t, s, engine::gate_none{}, st);
}

template <DistinctType D, class Target>
found_paths by_types(const path_tables& t, const path_request& s, const path_type_gate& types,
                     path_scratch::state* st) {
  return run_with<D, Target>(t, s, engine::gate_types{&t, &types}, st);
}

found_paths two_node(const path_tables& tables, const path_request& spec, const path_gate* gate,
                     path_scratch::state* st) {
  switch (spec.rule) {
    case DistinctNode: return by_gate<DistinctNode, engine::target_ends>(tables, spec, gate, st);
    case DistinctEdge: return by_gate<DistinctEdge, engine::target_passes>(tables, spec, gate, st);
    default: return by_gate<DistinctNone, engine::target_passes>(tables, spec, gate, st);
  }
}

found_paths any_targets(const path_tables& tables, const path_request& spec, const path_step_gate& gate,
                        const path_targets& targets, path_scratch::state* st) {
  switch (targets.kind) {
    case path_targets::open: return enumerate_open(tables, spec, gate, targets.record_gate, st);
    case path_targets::node_set:
      if (gate.types) throw std::invalid_argument("path search: node sets take no type gate");
      if (spec.limit != 0) throw std::invalid_argument("path search: node sets take no limit");
      return enumerate_set(tables, spec, gate.condition, targets.targets, targets.refused, st);
    default:
      break;
  }
  if (!gate.types) return two_node(tables, spec, gate.condition, st);
  switch (spec.rule) {
    case DistinctNode: return by_types<DistinctNode, engine::target_ends>(tables, spec, *gate.types, st);
    case DistinctEdge: return by_types<DistinctEdge, engine::target_passes>(tables, spec, *gate.types, st);
    default: return by_types<DistinctNone, engine::target_passes>(tables, spec, *gate.types, st);
  }
}

}  // namespace

found_paths enumerate_paths(const path_tables& tables, const path_request& spec, const path_step_gate& gate,
                            const path_targets& targets) {
  return any_targets(tables, spec, gate, targets, nullptr);
}

found_paths enumerate_paths(const path_tables& tables, const path_request& spec, const path_step_gate& gate,
                            const path_targets& targets, path_scratch& scratch) {
  return any_targets(tables, spec, gate, targets, &scratch.get());
}

found_paths enumerate_paths(const path_tables& tables, const path_request& spec, const path_gate* gate) {
  return two_node(tables, spec, gate, nullptr);
}

void one_edge_paths(const path_tables& tables, uint32_t from, int direction, const uint32_t* targets, size_t count,
                    const path_gate* gate, std::vector<edge_id>& out) {
  const engine::target_sorted_set target{targets, targets + count};
  const auto sink = [&](adjacency_side side, uint64_t i, uint32_t c) {
    const path_side& ps = tables.sides[side];
    out.push_back(side == side_out ? edge_id{from, c, ps.rels[i], ps.types[i]}
                                   : edge_id{c, from, ps.rels[i], ps.types[i]});
  };
  if (gate)
    engine::one_hop(tables, from, direction, target, engine::gate_checkout{gate}, sink);
  else
    engine::one_hop(tables, from, direction, target, engine::gate_none{}, sink);
}

}  // namespace vorn::graph::algorithms::path
