// neighbour_for_cypher: the neighbourhood expansion the host's query language asks of one start
// node: the nodes reached within max_hop hops along edges of a direction (0 in, 1 out, 2 both;
// other values reach nothing) that pass a path condition, reported when they pass an end-node
// condition, either each once (distinct) or once per walked edge, cut at a result limit, as records
// carrying each node's id, type name and properties as text.
//
// Both conditions are checked with the reached node's record, the walked edge record as the
// expanding node's row holds it, the expanding node and the reached node. The path condition
// decides whether walking the edge reaches the node (only reached nodes are expanded further); the
// end-node condition, tested only for a node the path condition let through, whether it becomes a
// result (a node that fails it is still expanded). An empty text means no condition.
//
//   distinct     a node is claimed once, at the first level an edge that passes the path condition
//                reaches it, and tested against the end-node condition with that edge; results
//                ascending by id.
//   not distinct every walked edge whose end passes both conditions adds one entry; a level
//                expands the distinct nodes the previous level reached (a node reached again
//                joins the next frontier again); entries of a level follow those of the levels
//                before, in no defined order within a level.
// The start node is not marked beforehand: a walk that comes back to it reports it (a self-loop at
// level 1, direction 2 at level 2). Only levels from min_hop up report; the levels below are still
// walked. A limit above 0 stops the walk before a level once that many results are found (the
// level in progress always completes) and keeps the first `limit` entries.
//
// Statuses (the output is emptied first, and empty after a refusal): S_INVALID_PARAMETER (7) for a
// start not below the node id size or on a record of type 254 or 255, for a bad window (max_hop <
// 1, min_hop < 1, min_hop > max_hop), for a path condition that does not parse, then for an
// end-node condition that does not parse; S_SERVER_TIMEOUT (23) when an armed query clock runs
// out (tested between levels); S_OUT_OF_MEMORY (68) when the lists of reached entries, or the
// output records built from them, would pass the allocation tracker's limit (held against it while
// the call runs: the lists tested before and after each level, the output before it is built and
// once its values are read); the status of get_node_s when a result's node cannot be read (the output is then
// left empty, as after 23 and 68).
// Thread-safety: one object per call; the graph must not change during the call.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bedrock/records/ids.h"
#include "bedrock/records/status.h"
#include "graph/algorithms/base/filter_owner.h"
#include "graph/inmem-db/src/v2/graph_interface_types.h"

namespace vorn::graph::memdb {
class graph_data_interface2;
}
namespace vorn::graph::algorithms::filter {
class condition_filter_v2;
}

namespace vorn::graph::algorithms::neighbour {

class neighbour_for_cypher : public filter_owner {
 public:
  // The frame's filter takes the path condition; the end-node condition has a filter of its own.
  explicit neighbour_for_cypher(memdb::graph_data_interface2* graph);
  ~neighbour_for_cypher() override;

  STATUS_ENUM query_neighbour(uint32_t start, int min_hop, int max_hop, int limit, bool distinct,
                              SearchDirectionType direction, const std::string& path_condition,
                              const std::string& end_node_condition, std::vector<node_entity_l1>& out);

 private:
  std::unique_ptr<filter::condition_filter_v2> end_node_filter_;
};

}  // namespace vorn::graph::algorithms::neighbour
