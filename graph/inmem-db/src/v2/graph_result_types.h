// The result containers of the graph interface, whole: oneTBB's concurrent containers that
// graph_interface_types.h only names. Include this header in a unit that builds, fills or reads one.
//
// Thread-safety: oneTBB's (concurrent growth and insertion; clearing and erasing are not).
#pragma once
#include <type_traits>

#include <oneapi/tbb/concurrent_set.h>
#include <oneapi/tbb/concurrent_unordered_map.h>
#include <oneapi/tbb/concurrent_vector.h>

#include "graph/inmem-db/src/v2/graph_interface_types.h"

namespace vorn::graph::memdb::tbb_fwd {
// The names of graph_interface_types.h are oneTBB's types with their default arguments.
static_assert(std::is_same_v<concurrent_vector<int>, ::tbb::concurrent_vector<int>>);
static_assert(std::is_same_v<concurrent_unordered_map<int, int>, ::tbb::concurrent_unordered_map<int, int>>);
static_assert(std::is_same_v<concurrent_set<int>, ::tbb::concurrent_set<int>>);
}  // namespace vorn::graph::memdb::tbb_fwd
