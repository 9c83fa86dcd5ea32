// Building adjacency views (adjacency_view.h) from the record tables. The store's view cache and the
// tests use this header; kernels need only adjacency_view.h.
//
// build_adjacency_view is the parallel builder: a pass over row sizes per block of node ids, one
// tracked allocation for every array, offsets and node types per block, then the entries of both
// sides in chunks holding about the same number of records each (so a hub does not leave one worker
// with most of the work on a power-law graph). build_adjacency_view_serial is the plain loop that
// verifies it.
//
// Thread-safety: both only read the tables; no writer may run meanwhile. Both throw vorn_exception
// S_OUT_OF_MEMORY (68) when the allocation tracker refuses the view's memory.
#pragma once
#include <cstdint>
#include <string>

#include "bedrock/records/visibility.h"
#include "graph/inmem-db/src/v2/kernels/adjacency_view.h"
#include "graph/inmem-db/src/v2/records/rel_records.h"

namespace vorn::graph::memdb::v2::kernels {

// What a view is built from. A null table counts as an empty one.
struct WEAVE_API adjacency_tables {
  const vorn::global::node_table* nodes = nullptr;
  const vorn::global::rel_table* out_table = nullptr;
  const vorn::global::rel_table* in_table = nullptr;
  double inst_version = 0.0;  // recorded in the view
  uint64_t epoch = 0;         // recorded in the view
};

WEAVE_API adjacency_view_ref build_adjacency_view(const adjacency_tables& t);
WEAVE_API adjacency_view_ref build_adjacency_view_serial(const adjacency_tables& t);

// Whether two views hold the same node types, offsets, entries and record width. On a difference
// `why` (when given) receives the first one found.
WEAVE_API bool same_adjacency(const adjacency_view& a, const adjacency_view& b, std::string* why = nullptr);

}  // namespace vorn::graph::memdb::v2::kernels
