// total_neighbour: for a list of start nodes, the nodes min_hop..max_hop hops from at least one of
// them (direction 0 in, 1 out, 2 both; any other value reaches nothing), optionally only through
// edges and nodes that pass a condition, and the edges connecting them to the starts: for every
// listed node and every start whose search reached it (at any hop up to max_hop), the edges of one
// shortest path from that start, each edge in its stored direction.
//
// A start is listed only when another start reaches it within the window. A step the condition
// rejects does not stop its node being reached by another edge. With both directions the out
// entries of a level are expanded before its in entries, so a node reachable both ways at one
// level keeps the out step.
//
// Variant and why: one search per start on level_search, the level-synchronous search the
// neighbourhood queries share (tree_search: exclusive claims, each reached node keeps its parent's
// place and the claiming edge), so a level costs its frontier's degree sum, not a scan of every
// node id, and a large level is expanded in parallel. One hop store serves every start: a search
// gives back only the entries it set. The paths are walked back through the parents' places
// without any map, and a walk stops where an earlier walk of the same search passed. One start
// listing its whole reach (min_hop 1) needs no walk: its items are the listed nodes, each with the
// one edge its path adds.
//
// Statuses of query: S_INVALID_PARAMETER (7) for min_hop <= 0, max_hop <= 0 or min_hop > max_hop,
// a condition that does not parse, or a start beyond the node table or on an empty record;
// S_INTERNAL_SERVER_ERROR (63) without a graph. A failure touches no output. nodes is appended to
// (ascending ids); edges is replaced, ascending by (start, end, rel id, type), without repeats (the
// storage it holds is reused, so a caller passing the same container again pays no clear of it).
// Thread-safety: one object per call; the graph is read in place and must not change meanwhile.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include <oneapi/tbb/concurrent_vector.h>

#include "bedrock/records/visibility.h"
#include "bedrock/records/ids.h"
#include "bedrock/records/status.h"
#include "graph/algorithms/base/filter_owner.h"

namespace vorn::graph::memdb {
class graph_data_interface2;
}

namespace vorn::graph::algorithms::neighbour {

class WEAVE_API total_neighbour : public filter_owner {
 public:
  using filter_owner::filter_owner;

  STATUS_ENUM query(const std::vector<uint32_t>& start_nodes, int min_hop, int max_hop, SearchDirectionType direction,
                    const std::string& condition, std::vector<uint32_t>& result_nodes,
                    std::vector<edge_id>& result_edges);
  // The same into the graph interface's containers: the answer is written into them in place, in
  // parallel, without a copy through plain vectors. Not safe against other writers of nodes or
  // edges meanwhile.
  STATUS_ENUM query(const std::vector<uint32_t>& start_nodes, int min_hop, int max_hop, SearchDirectionType direction,
                    const std::string& condition, tbb::concurrent_vector<uint32_t>& result_nodes,
                    tbb::concurrent_vector<edge_id>& result_edges);

 private:
  template <class Nodes, class Edges>
  STATUS_ENUM run(const std::vector<uint32_t>& start_nodes, int min_hop, int max_hop, SearchDirectionType direction,
                  const std::string& condition, Nodes& result_nodes, Edges& result_edges);
};

}  // namespace vorn::graph::algorithms::neighbour
