// path_full_path_for_common: the common neighbours of several sources by path enumeration. A node
// is a common neighbour when from every listed source some qualifying path reaches it: a path that
// follows edges in the direction (0 in, 1 out, 2 both; other values follow nothing), has a length
// (in edges) within [min_hop, max_hop], repeats no node and touches no listed source but its own
// start, and, with a condition, passes it at every step (check_conditions on the step's end node
// record, the edge record as the row of the step's start node holds it, that node and the end
// node). The window is on path length, not hop distance: a longer path counts even when a shorter
// one also reaches the node. The result: those nodes, ascending, and the edges of every qualifying
// path from each source to one of them, in stored direction, sorted by (start, end, rel id, type)
// without repeats.
//
// Variant: depth-first enumeration over an explicit stack, run twice per source (once for the end
// nodes, once more, after every source is known, for the edges of the paths that end at a common
// neighbour), so that no path is ever stored; the second-level prefixes are spread over the
// workers. The enumeration is exhaustive: its cost grows with the number of such paths. The
// query's time-out (the request clock of the calling thread) is checked between prefixes: when it
// passes, the query answers S_SERVER_TIMEOUT (23) "Server timeout." with empty outputs.
//
// Statuses (both outputs emptied first, and empty after a refusal): S_INVALID_PARAMETER (7) for
// min_hop < 1, max_hop < 1, min_hop > max_hop or an empty source list; S_NODE_NOT_EXIST (33) for a
// source not below the node id size or on a record of type above 253; S_INVALID_PARAMETER (7) for a
// condition that does not parse; S_SERVER_TIMEOUT (23) on time-out. No common neighbour: 0 with
// empty outputs. Thread-safety: one object per call; the graph must not change during the call.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "bedrock/records/ids.h"
#include "bedrock/records/status.h"
#include "graph/algorithms/base/filter_owner.h"
#include "graph/inmem-db/src/v2/graph_interface_types.h"

namespace vorn::graph::memdb {
class graph_data_interface2;
}

namespace vorn::graph::algorithms::path {

template <bool WithTypes>
class path_full_path_for_common;

// The one form: paths under a condition text.
template <>
class path_full_path_for_common<false> : public filter_owner {
 public:
  using filter_owner::filter_owner;

  STATUS_ENUM query(const std::vector<uint32_t>& sources, int min_hop, int max_hop, SearchDirectionType direction,
                    const std::string& condition, memdb::node_list& nodes, memdb::edge_list& edges);
};

}  // namespace vorn::graph::algorithms::path
