// The adjacency view a graph keeps (kernels/adjacency_view.h): built on the first request after a
// change to the record tables, shared by every reader until the next change, freed with the graph.
//
// The cache is keyed by a change counter, not by the instance version: the version is a clock
// reading in milliseconds, and neither restores nor the hand-out of the raw tables move it. Every
// write operation moves the counter through the writability check, a restore when it installs new
// tables, and the raw table accessors when they hand the tables out for writing.
//
// Beside the view it keeps the results kernels derive from the plain adjacency table alone
// (kernels/topology_cache.h), under the change counter and a second one, moved by
// table_changed() whenever the plain table is rebuilt, attached or detached (which leaves the
// record tables, and so the view, as they were). Either counter moving lets those results go.
//
// Thread-safety: invalidate() and table_changed() may run at any time. get() and current() are
// reads of the graph: they must not overlap a write to it, but may run from any number of threads
// together; get() builds under a lock (in an isolated task-arena region, so a worker waiting for
// the build never runs a task that waits for it in turn) and the others wait for that build. A view
// that was handed out stays alive and unchanged while its holder keeps it, whatever the cache does
// afterwards.
#pragma once
#include <atomic>
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "bedrock/records/visibility.h"
#include "graph/inmem-db/src/v2/kernels/adjacency_build.h"
#include "graph/inmem-db/src/v2/kernels/adjacency_view.h"
#include "graph/inmem-db/src/v2/kernels/topology_cache.h"

namespace vorn::graph::memdb::v2 {

class WEAVE_API adjacency_cache {
 public:
  adjacency_cache() = default;
  adjacency_cache(const adjacency_cache&) = delete;
  adjacency_cache& operator=(const adjacency_cache&) = delete;

  // The tables changed (or may change): the kept view is let go and the next get() builds afresh.
  void invalidate() noexcept;
  // The current view, built from `tables` when the kept one is older than the last change. The
  // build is logged (level 1, module 3) with its size and time. Throws vorn_exception S_OUT_OF_MEMORY
  // (68) when the tracker refuses the memory.
  kernels::adjacency_view_ref get(const kernels::adjacency_tables& tables, const std::string& graph_name);
  // The kept view when it is current, else an empty reference; never builds.
  kernels::adjacency_view_ref current() const;
  // The change counter (moves on every invalidate()).
  uint64_t epoch() const noexcept { return epoch_.load(std::memory_order_acquire); }
  // Views built so far.
  uint64_t builds() const noexcept { return builds_.load(std::memory_order_acquire); }

  // The plain adjacency table was rebuilt, attached or detached: the kept derived results go.
  void table_changed() noexcept;
  // Both counters, as the derived results are filed under them.
  kernels::topology_stamp stamp() const noexcept;
  // The derived result of `kind` kept under `stamp`, or null.
  std::shared_ptr<const kernels::topology_result> kept(kernels::topology_kind kind,
                                                       const kernels::topology_stamp& stamp) const;
  // Keeps `result` for `kind` when `stamp` is still current and nothing is kept under it yet.
  void keep(kernels::topology_kind kind, const kernels::topology_stamp& stamp,
            std::shared_ptr<const kernels::topology_result> result);

 private:
  struct derived {
    kernels::topology_stamp stamp;
    std::shared_ptr<const kernels::topology_result> result;
  };
  // Lets the derived results go; the caller frees what it returns outside the lock.
  std::array<derived, kernels::kTopologyKinds> take_derived();
  // Both counters; the caller holds mu_.
  kernels::topology_stamp stamp_locked() const noexcept;

  mutable std::mutex mu_;
  std::atomic<uint64_t> epoch_{1};
  std::atomic<uint64_t> table_epoch_{1};
  std::atomic<uint64_t> builds_{0};
  kernels::adjacency_view_ref view_;
  std::array<derived, kernels::kTopologyKinds> derived_;
};

}  // namespace vorn::graph::memdb::v2
