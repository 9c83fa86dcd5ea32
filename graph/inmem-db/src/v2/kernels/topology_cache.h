// Results computed from a graph's plain adjacency table alone (the colour classes of the
// colour-batched label propagation, the packed rows of PageRank and of the strong components),
// kept with the graph the way its compact view is (adjacency_view.h), so that a kernel pays for
// them once per version of the graph's topology.
//
// A kept result is filed under a stamp of two change counters of the graph:
// - the view's counter (adjacency_cache.h), which every write operation, every restore of an image
//   and every hand-out of the raw record tables moves;
// - the plain table's own counter, which moves whenever the adjacency table is rebuilt, attached
//   or detached. Those do not move the view's counter (the record tables stay as they were), yet
//   they can change the rows: a table re-attached after writes holds only what was written since,
//   until it is rebuilt.
// Either counter moving lets the kept result go (freed once no run holds it any more); the next
// request misses and the kernel computes afresh. Results are kept with the graph and freed with it.
//
// The kernel owns what it keeps: it derives its result type from topology_result and counts the
// result's memory with the allocation tracker itself (and keeps nothing when the tracker refuses).
//
// The functions that file and find results on a graph are the store's (store/adjacency_cache.h).
//
// Thread-safety: every function may be called from any number of threads at once; like every
// read they must not overlap a write to the graph. A result is kept only whole, handed out as a
// shared reference to an immutable object, and stays alive while a holder keeps it. Two runs that
// miss together each compute their own; the first to finish is kept and the other's is dropped
// after its run (they are equal). Nothing here throws.
#pragma once
#include <cstdint>
#include <memory>

#include "bedrock/records/visibility.h"

namespace vorn::graph::memdb::v2::kernels {

// What a kept result is (one kept result per kind).
// PageRank keeps one packing per direction flag: in-entries only, or every entry; the strong
// components keep the out-entries.
enum class topology_kind : uint8_t { colour_classes = 0, senders_in = 1, senders_all = 2, out_rows = 3 };
constexpr size_t kTopologyKinds = 4;

class WEAVE_API topology_result {
 public:
  virtual ~topology_result() = default;
};

// The two change counters a result was computed under; only equal stamps match.
struct topology_stamp {
  uint64_t view_epoch = 0;
  uint64_t table_epoch = 0;
  bool operator==(const topology_stamp&) const = default;
};

}  // namespace vorn::graph::memdb::v2::kernels
