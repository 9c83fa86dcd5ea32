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
constexpr const char* kAdjacencyCacheLog = "graph/inmem-db/src/v2/graph_db";
}

std::array<adjacency_cache::derived, kernels::kTopologyKinds> adjacency_cache::take_derived() {
  std::array<derived, kernels::kTopologyKinds> gone;
  gone.swap(derived_);
  return gone;
}

void adjacency_cache::invalidate() noexcept {
  kernels::adjacency_view_ref gone;
  std::array<derived, kernels::kTopologyKinds> gone_results;
  {
    std::lock_guard<std::mutex> lock(mu_);
    epoch_.fetch_add(1, std::memory_order_acq_rel);
    gone = std::move(view_);
    gone_results = take_derived();
  }
  // The old view and results (when no reader holds them) are freed here, outside the lock.
}

void adjacency_cache::table_changed() noexcept {
  std::array<derived, kernels::kTopologyKinds> gone;
  {
    std::lock_guard<std::mutex> lock(mu_);
    table_epoch_.fetch_add(1, std::memory_order_acq_rel);
    gone = take_derived();
  }
}

kernels::topology_stamp adjacency_cache::stamp_locked() const noexcept {
  return {epoch_.load(std::memory_order_acquire), table_epoch_.load(std::memory_order_acquire)};
}

kernels::topology_stamp adjacency_cache::stamp() const noexcept {
  std::lock_guard<std::mutex> lock(mu_);
  return stamp_locked();
}

std::shared_ptr<const kernels::topology_result> adjacency_cache::kept(kernels::topology_kind kind,
                                                                      const kernels::topology_stamp& stamp) const {
  std::lock_guard<std::mutex> lock(mu_);
  const derived& d = derived_[static_cast<size_t>(kind)];
  if (d.result && d.stamp == stamp) return d.result;
  return nullptr;
}

void adjacency_cache::keep(kernels::topology_kind kind, const kernels::topology_stamp& stamp,
                           std::shared_ptr<const kernels::topology_result> result) {
  std::shared_ptr<const kernels::topology_result> gone;
  {
    std::lock_guard<std::mutex> lock(mu_);
    derived& d = derived_[static_cast<size_t>(kind)];
    if (!(stamp_locked() == stamp) || (d.result && d.stamp == stamp)) {
      gone = std::move(result);
    } else {
      gone = std::move(d.result);
      d.stamp = stamp;
      d.result = std::move(result);
    }
  }
  // Whatever is not kept is freed here, outside the lock (unless its run still holds it).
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
  builds_.fetch_add(1, std::memory_order_acq_rel);
  const double ms = (tbb::tick_count::now() - t0).seconds() * 1000.0;
  VORN_LOG(0, 3, kAdjacencyCacheLog) << "adjacency view built: graph = " << graph_name
                                     << ", nodes = " << built->node_count()
                                     << ", edges = " << built->entry_count(kernels::side_out)
                                     << ", bytes = " << built->bytes() << ", ms = " << ms;
  // Kept only when no change was announced meanwhile (which a caller keeping to the contract never
  // makes); the caller gets it either way, built from the tables as they were.
  if (epoch_.load(std::memory_order_acquire) == e) view_ = built;
  return built;
}

kernels::adjacency_view_ref adjacency_view_of(graph_data_interface2& graph) {
  if (auto* g = dynamic_cast<graph_db*>(&graph)) {
    // The build reads the record tables: a reader of the graph (nested in the caller's own read).
    const auto reading = g->guard.read();
    return g->rel_manager.adjacency.get(read_tables_of(graph), g->graph_name);
  }
  // Another implementation of the interface: build from the tables it hands out, every time (there
  // is no way to learn that they changed).
  return kernels::build_adjacency_view(read_tables_of(graph));
}

kernels::adjacency_tables read_tables_of(graph_data_interface2& graph) {
  if (auto* g = dynamic_cast<graph_db*>(&graph)) {
    const auto& rm = g->rel_manager;
    return {&rm.all_node_i, &rm.rel_table, &rm.rel_rev_table, g->inst_version, 0};
  }
  return {graph.get_all_node_i(), graph.get_rel_table(), graph.get_rel_rev_table(), 0.0, 0};
}

uint64_t adjacency_view_builds(graph_data_interface2& graph) {
  auto* g = dynamic_cast<graph_db*>(&graph);
  return g ? g->rel_manager.adjacency.builds() : 0;
}

bool topology_stamp_of(graph_data_interface2& graph, kernels::topology_stamp& stamp) {
  auto* g = dynamic_cast<graph_db*>(&graph);
  if (!g) return false;
  stamp = g->rel_manager.adjacency.stamp();
  return true;
}

std::shared_ptr<const kernels::topology_result> kept_topology(graph_data_interface2& graph, kernels::topology_kind kind,
                                                              const kernels::topology_stamp& stamp) {
  auto* g = dynamic_cast<graph_db*>(&graph);
  return g ? g->rel_manager.adjacency.kept(kind, stamp) : nullptr;
}

void keep_topology(graph_data_interface2& graph, kernels::topology_kind kind, const kernels::topology_stamp& stamp,
                   std::shared_ptr<const kernels::topology_result> result) {
  if (auto* g = dynamic_cast<graph_db*>(&graph)) g->rel_manager.adjacency.keep(kind, stamp, std::move(result));
}

}  // namespace vorn::graph::memdb::v2
