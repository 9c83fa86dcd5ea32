// The filtered neighbour and path queries (qmt): their start nodes are the nodes of a named type
// whose properties match a property map (the store's own selection, get_node_id_by_prop); their
// edges and end nodes are chosen by type names and property maps under the rules of qmt_rules.h.
// Each query object is built by the graph's facade around the graph for one call.
//
// Errors: every query returns a STATUS_ENUM and throws only what the store throws (std::bad_alloc,
// std::out_of_range for a relation table naming a node beyond the tables). A refused call (argument
// checks, unknown type or property names) leaves the outputs as the caller passed them; a call that
// returns S_OK (0) holds exactly its result. Per query:
//   query_neighbour_with_filter::query
//     7 S_INVALID_PARAMETER: empty start type or start map, max_hop < 1, min_hop < 1,
//       min_hop > max_hop, an end or edge property the named type lacks; the store's status for an
//       unknown start, end or edge type or a failing start selection; 3 S_NOT_FOUND: no start node.
//     One path per reached node (its smallest filtered hop distance within the window, one parent
//     edge), each edge in stored direction; the search of a start node stops at its first level
//     that reaches nothing new.
//   query_path_with_filter::query
//     The same checks (end lists of different lengths: 7; a DistinctType outside 0..2: 7), then
//     every path of min_hop..max_hop edges under the repetition rule whose every edge passes the
//     edge filter, recorded once per end alternative its last node passes (once when there is
//     none); limit > 0 keeps the first `limit` paths, shorter ones first per start node.
//     23 S_SERVER_TIMEOUT with the outputs emptied when the request's time runs out.
//   qmt_one_neighbour / qmt_neighbour_with_multi_edge_type_filter::query
//     7: empty start type, start map or edge filter, an end property the end type lacks; the store's
//     status for unknown names; 3: no start node. The one-hop edges of every start node, grouped by
//     start node, out-table edges first.
//   qmt_neighbour_with_statistics::query
//     7: an empty name or start map, a bad window, an edge or grouping property the type lacks; the
//     store's status for unknown names or a failing start selection; 63 S_INTERNAL_SERVER_ERROR when
//     a found node's values cannot be read (outputs empty); 0 with empty outputs when no start node
//     matches. Keys ascending: texts byte-wise; numbers by value (integers in decimal, reals "%.6f",
//     so reals that agree to six decimals are separate groups under equal keys), after them the
//     texts that are no number, byte-wise.
//
// Thread-safety: one call per object; the graph must not be written during a call. The queries run
// their passes on the task scheduler.
#pragma once
#include "bedrock/records/visibility.h"
#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "bedrock/records/ids.h"
#include "bedrock/records/status.h"
#include "graph/inmem-db/src/v2/graph_interface_types.h"

namespace vorn::graph::memdb {
class graph_data_interface2;
}

namespace vorn::graph::memdb::qmt {

using prop_map = std::map<std::string, std::string>;

class WEAVE_API query_neighbour_with_filter {
 public:
  explicit query_neighbour_with_filter(graph_data_interface2* graph) : gdi(graph) {}
  STATUS_ENUM query(const std::string& start_type, const prop_map& start_props, int min_depth, int max_depth,
                    SearchDirectionType direction, const std::string& edge_type, const prop_map& edge_props,
                    const std::string& end_type, const prop_map& end_props, path_list& paths, node_list& start_ids,
                    node_list& end_ids);

 private:
  graph_data_interface2* gdi;
};

class WEAVE_API query_path_with_filter {
 public:
  explicit query_path_with_filter(graph_data_interface2* graph) : gdi(graph) {}
  // limit > 0 keeps at most limit paths; 0 or below keeps every path.
  STATUS_ENUM query(DistinctType distinct, const std::string& start_type, const prop_map& start_props, int min_depth,
                    int max_depth, SearchDirectionType direction, long long limit, const std::string& edge_type,
                    const prop_map& edge_props, const std::vector<std::string>& end_types,
                    const std::vector<prop_map>& end_props, path_list& paths, node_list& start_ids,
                    node_list& end_ids);

 private:
  graph_data_interface2* gdi;
};

namespace qmt_one_neighbour {
class WEAVE_API qmt_one_neighbour {
 public:
  explicit qmt_one_neighbour(graph_data_interface2* graph) : gdi(graph) {}
  // include: true keeps the edges of edge_type, false those of every other type.
  STATUS_ENUM query(const std::string& start_type, const prop_map& start_props, const std::string& edge_type,
                    bool include, const std::string& end_type, const prop_map& end_props,
                    SearchDirectionType direction, edge_list& edges);

 private:
  graph_data_interface2* gdi;
};
}  // namespace qmt_one_neighbour

namespace qmt_neighbour_with_multi_edge_type_filter {
class WEAVE_API qmt_neighbour_with_multi_edge_type_filter {
 public:
  explicit qmt_neighbour_with_multi_edge_type_filter(graph_data_interface2* graph) : gdi(graph) {}
  STATUS_ENUM query(const std::string& start_type, const prop_map& start_props,
                    const std::vector<std::string>& edge_types, const std::string& end_type,
                    const prop_map& end_props, SearchDirectionType direction, edge_list& edges);

 private:
  graph_data_interface2* gdi;
};
}  // namespace qmt_neighbour_with_multi_edge_type_filter

namespace qmt_neighbour_with_statistics {
class WEAVE_API qmt_neighbour_with_statistics {
 public:
  explicit qmt_neighbour_with_statistics(graph_data_interface2* graph) : gdi(graph) {}
  STATUS_ENUM query(const std::string& start_type, const prop_map& start_props, const std::string& edge_type,
                    const prop_map& edge_props, const std::string& end_type, const std::string& group_property,
                    SearchDirectionType direction, int min_depth, int max_depth, std::vector<std::string>& keys,
                    std::vector<long long>& counts);

 private:
  graph_data_interface2* gdi;
};
}  // namespace qmt_neighbour_with_statistics

}  // namespace vorn::graph::memdb::qmt
