// Paths as plain comparable keys, for tests that compare a query's paths with an expected set.
// An edge becomes (start, end, rel id, type), copied out of the packed record; `keys` sorts the
// paths so that the order a parallel search found them in does not matter.
#pragma once

#include <oneapi/tbb/concurrent_vector.h>

#include <algorithm>
#include <cstdint>
#include <tuple>
#include <vector>

#include "graph/inmem-db/src/v2/graph_interface_types.h"
#include "graph/inmem-db/src/v2/graph_result_types.h"

namespace vorn::test {

using edge_key = std::tuple<uint32_t, uint32_t, uint16_t, uint8_t>;
using path_keys = std::vector<edge_key>;

inline path_keys key_of(const tbb::concurrent_vector<graph::edge_id>& p) {
  path_keys k;
  k.reserve(p.size());
  for (const graph::edge_id& e : p) k.emplace_back(+e.start_id, +e.end_id, +e.rel_id, +e.type);
  return k;
}

inline std::vector<path_keys> keys(const graph::memdb::path_list& paths) {
  std::vector<path_keys> out;
  out.reserve(paths.size());
  for (const auto& p : paths) out.push_back(key_of(p));
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace vorn::test
