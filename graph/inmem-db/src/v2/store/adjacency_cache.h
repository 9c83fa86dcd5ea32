// The adjacency view a graph keeps (kernels/adjacency_view.h): built on the first request after a
// change to the record tables, shared by every reader until the next change, freed with the graph.
//
// The cache is keyed by a change counter, not by the instance version: the version is a clock
// reading in milliseconds, and neither restores nor the hand-out of the raw tables move it. Every
// write operation moves the counter through the writability check, a restore when it installs new
// tables, a slot fill (fill_slots) before it rewrites the records' cached bytes, and the raw table
// accessors when they hand the tables out for writing. The graph's node column cache
// (node_column_cache.h) is filed under the same counter.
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

// The graph's view, its tables and its kept results, as the store keeps them. They are declared
// here, beside their definitions, because they need the graph object; a kernel takes a view or a
// table as a plain argument.
namespace vorn::graph::memdb {
class graph_data_interface2;
}

namespace vorn::graph::memdb::v2 {

// The graph's current view, built first when the graph was written since the last build (or never
// built). For a graph object of this library the view is kept with the graph; for any other
// implementation of the interface a fresh view is built from the tables it hands out on every call.
// Throws vorn_exception (S_OUT_OF_MEMORY) when the tracker refuses the memory.
WEAVE_API kernels::adjacency_view_ref adjacency_view_of(graph_data_interface2& graph);

// The record tables of a graph, for reading: unlike the interface's raw table accessors (which hand
// them out to be written, and so let the kept view go) this leaves the graph's view as it is. For an
// implementation of the interface other than this library's graph, the tables those accessors give.
// The tables stay the graph's own; the caller must not write them.
WEAVE_API kernels::adjacency_tables read_tables_of(graph_data_interface2& graph);

// How many views the graph has built since it was made (0 for another implementation of the
// interface, which keeps none). A reader that finds the current view does not move it.
WEAVE_API uint64_t adjacency_view_builds(graph_data_interface2& graph);

// The graph's current stamp; false for a graph that keeps no results (an implementation of the
// interface other than this library's graph), whose kernels then compute every time.
WEAVE_API bool topology_stamp_of(graph_data_interface2& graph, kernels::topology_stamp& stamp);

// The result of `kind` kept under `stamp`, or null (none kept, or kept under another stamp).
WEAVE_API std::shared_ptr<const kernels::topology_result> kept_topology(graph_data_interface2& graph,
                                                                        kernels::topology_kind kind,
                                                                        const kernels::topology_stamp& stamp);

// Keeps `result` as the graph's result of `kind`, unless one is kept under `stamp` already or the
// graph's stamp is no longer `stamp` (the table changed while it was computed, against the
// contract: the result is then dropped).
WEAVE_API void keep_topology(graph_data_interface2& graph, kernels::topology_kind kind,
                             const kernels::topology_stamp& stamp,
                             std::shared_ptr<const kernels::topology_result> result);

}  // namespace vorn::graph::memdb::v2
