// The graph's adjacency view cache, and the accessor kernels use to reach it from the graph
// interface.
#include "graph/inmem-db/src/v2/store/adjacency_cache.h"

#include <utility>

#include <oneapi/tbb/task_arena.h>
#include <oneapi/tbb/tick_count.h>

#include "bedrock/log.h"
#include "graph/inmem-db/src/v2/store/graph_db.h"

namespace vorn::graph::memdb::v2 {

namespace {
constexpr const char* kSource = "graph/inmem-db/src/v2/graph_db";
}

void adjacency_cache::invalidate() noexcept {
  kernels::adjacency_view_ref gone;
  {
    std::lock_guard<std::mutex> lock(mu_);
    epoch_.fetch_add(1, std::memory_order_acq_rel);
    gone = std::move(view_);
  }
  // The old view (when no reader holds it) is freed here, outside the lock.
}

kernels::adjacency_view_ref adjacency_cache::current() const {
  std::lock_guard<std::mutex> lock(mu_);
  if (view_ && view_->epoch() == epoch_.load(std::memory_order_acquire)) return view_;
  return {};
}

kernels::adjacency_view_ref adjacency_cache::get(const kernels::adjacency_tables& tables,
                                                 const std::string& graph_name) {
  std::lock_guard<std::mutex> lock(mu_);
  const uint64_t e = epoch_.load(std::memory_order_acquire);
  if (view_ && view_->epoch() == e) return view_;
  // A stale view goes before the new one is built, so the two are not held together here; readers
  // that hold the old one keep it.
  view_ = {};
  kernels::adjacency_tables t = tables;
  t.epoch = e;
  const tbb::tick_count t0 = tbb::tick_count::now();
  kernels::adjacency_view_ref built;
  tbb::this_task_arena::isolate([&] { built = kernels::build_adjacency_view(t); });
  const double ms = (tbb::tick_count::now() - t0).seconds() * 1000.0;
  VORN_LOG(1, 3, kSource) << "adjacency view built: graph = " << graph_name << ", nodes = " << built->node_count()
                          << ", edges = " << built->entry_count(kernels::side_out)
                          << ", bytes = " << built->bytes() << ", ms = " << ms;
  // Kept only when no change was announced meanwhile (which a caller keeping to the contract never
  // makes); the caller gets it either way, built from the tables as they were.
  if (epoch_.load(std::memory_order_acquire) == e) view_ = built;
  return built;
}

}  // namespace vorn::graph::memdb::v2

namespace vorn::graph::memdb::v2::kernels {

adjacency_view_ref adjacency_view_of(graph_data_interface2& graph) {
  if (auto* g = dynamic_cast<graph_db*>(&graph)) {
    auto& rm = g->rel_manager;
    return rm.adjacency.get({&rm.all_node_i, &rm.rel_table, &rm.rel_rev_table, g->inst_version, 0}, g->graph_name);
  }
  // Another implementation of the interface: build from the tables it hands out, every time (there
  // is no way to learn that they changed).
  return build_adjacency_view({graph.get_all_node_i(), graph.get_rel_table(), graph.get_rel_rev_table(), 0.0, 0});
}

}  // namespace vorn::graph::memdb::v2::kernels
