// path_for_cypher: the query language's variable-length expansion from one start node. It finds
// every path of min_depth to max_depth edges that follows edges out (direction 1), in (0) or both
// (2, out first), uses no edge twice (nodes, the start included, may recur), and passes its
// restriction at every step; it records the paths whose last step passes the end restriction, and
// returns their end nodes, the paths themselves (edge_ids in stored direction, consecutive edges
// sharing a node in walk order) or only their number.
//
// Restrictions, in one of two forms:
//   conditions: a path condition tested on every step, an end-node condition tested with the last
//     edge where a path would be recorded (it filters what is recorded, never what is explored);
//   type names: edge types allowed on every step, node types allowed for the last node.
// An empty condition text (or an empty name set) restricts nothing; a text of blanks goes to the
// parser.
//
// A minimum depth of 0 adds the zero-length path: entry 0 of the outputs, end node `start`, the one
// edge {start, start, 0, 254}, when the start passes the end-node condition (tested with an empty
// placeholder edge record) or the node-type set. It counts toward the limit.
//
// Statuses, checked in this order (a refusal writes nothing):
//   33 start not below the node-id size;
//   7  min_depth, max_depth or limit negative, or min_depth > max_depth (query_path_count: min_depth
//      or max_depth below 1, or min_depth > max_depth); typed form: both outputs null;
//   33 start's record empty;
//   7  a condition that does not parse; a type name the graph does not have;
//   23 an armed query clock ran out: both present outputs emptied, the count not written;
//   0  otherwise: each present output emptied, then filled with t = min(limit, found + zero-length)
//      entries (limit 0: no cut); end_nodes[k] is the last node of paths[k]. The end-nodes-only
//      form with a null end_nodes writes nothing. A direction other than 0, 1, 2 finds nothing.
// Order: the zero-length path first; nothing else about the order is fixed.
//
// Errors beyond the statuses: std::bad_alloc, and vorn_exception S_OUT_OF_MEMORY from the
// adjacency view. Thread-safety: one object per call (construct, call one entry point, destroy);
// the graph must not change meanwhile.
#pragma once
#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "bedrock/records/ids.h"
#include "bedrock/records/status.h"
#include "bedrock/records/visibility.h"
#include "graph/algorithms/base/filter_owner.h"
#include "graph/inmem-db/src/v2/graph_interface_types.h"

namespace vorn::graph::memdb {
class graph_data_interface2;
}
namespace vorn::graph::algorithms::filter {
class condition_filter_v2;
}

namespace vorn::graph::algorithms::path {

class WEAVE_API path_for_cypher : public filter_owner {
 public:
  // The frame's filter takes the path condition; the end-node condition has a filter of its own.
  explicit path_for_cypher(memdb::graph_data_interface2* graph);
  ~path_for_cypher() override;

  // Conditions: end nodes and paths.
  STATUS_ENUM query_path(uint32_t start, int min_depth, int max_depth, int limit, SearchDirectionType direction,
                         const std::string& path_condition, const std::string& end_node_condition,
                         memdb::node_list& end_nodes, memdb::path_list& paths);
  // Conditions: end nodes only (null: nothing written).
  STATUS_ENUM query_path(uint32_t start, int min_depth, int max_depth, int limit, SearchDirectionType direction,
                         const std::string& path_condition, const std::string& end_node_condition,
                         memdb::node_list* end_nodes);
  // Type names: either output may be null, not both.
  STATUS_ENUM query_path(uint32_t start, int min_depth, int max_depth, int limit, SearchDirectionType direction,
                         const std::set<std::string>& edge_type_names, const std::set<std::string>& node_type_names,
                         memdb::node_list* end_nodes, memdb::path_list* paths);
  // The number of paths (no limit, no zero-length path).
  STATUS_ENUM query_path_count(uint32_t start, int min_depth, int max_depth, SearchDirectionType direction,
                               const std::string& path_condition, const std::string& end_node_condition,
                               uint64_t& count);

  struct request;

 private:
  STATUS_ENUM run(const request& r);

  std::unique_ptr<filter::condition_filter_v2> end_node_filter_;
};

}  // namespace vorn::graph::algorithms::path
