// neighbour and neighbour_condition: k-hop neighbourhoods of one start node within a hop window
// [min_hop, max_hop], direction 0 (in), 1 (out) or 2 (both; any other value reaches nothing and
// answers S_OK (0) with empty levels). A node is reported at its hop distance, once; the start node
// never. neighbour walks the plain adjacency (it needs the graph's adjacency table attached);
// neighbour_condition walks the relation tables and follows an edge only when its condition passes
// for that edge and the node at its far end. Both read adjacency through the graph's compact view;
// the search is khop_search (level_search underneath).
//
// Modes, with the per-level outputs holding one entry per level from min_hop up (see
// khop.h: never past the node count):
//   query_neighbour               per level, a map from each parent to the nodes it reached first
//   query_simple_neighbour        per level, the nodes
//   query_simple_neighbour_limit  the same, cut once the nodes reached from level 1 on reach limit:
//                                 the search stops after that level and the deepest non-empty list
//                                 is shortened so that the total (levels below min_hop counted)
//                                 equals the limit
//   query_neighbour_count         per level, the number of nodes
//   query_common_simple_neighbour the nodes in the window of every listed source (ascending)
//   query_neighbour_path          the edges joining each key of a map to its listed nodes
// neighbour's one-hop lists (directions 0 and 1 with max_hop 1) come ascending; other lists in no
// defined order.
//
// Statuses (every output is emptied first; a refusal leaves it empty):
//   neighbour: S_NODE_NOT_EXIST (33) for a start not below the node id size or on a record of type
//   above 253, then 7 for a bad window, then 97 while the adjacency table is detached. A limit
//   below 1 runs unlimited.
//   neighbour_condition: S_INVALID_PARAMETER (7) for each of those start and window cases and for a
//   condition that does not parse (parsed only after the other checks); the limit mode answers
//   S_INVALID_PARAMETER (7) first of all for a limit below 1.
//   query_common_simple_neighbour (both): S_INVALID_PARAMETER (7) for a source not below the node
//   id size or on a record of type above 253, then 7 for a bad window, then 7 for a condition that
//   does not parse (neighbour_condition) or 97 for a detached adjacency table (neighbour); an empty
//   source list gives an empty result.
//   query_neighbour_path (both): S_NODE_NOT_EXIST (33) when a key is not below the node id size;
//   neighbour_condition first answers S_INVALID_PARAMETER (7) for a condition that does not parse.
//
// Thread-safety: an object serves one call at a time; the graph must not change during a call.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "bedrock/records/ids.h"
#include "bedrock/records/status.h"
#include "bedrock/records/visibility.h"
#include "graph/algorithms/base/filter_owner.h"
#include "graph/inmem-db/src/v2/graph_interface_types.h"

namespace vorn::graph::memdb {
class graph_data_interface2;
}

namespace vorn::graph::algorithms::neighbour {

using count_list = tbb::concurrent_vector<uint64_t>;

class neighbour {
 public:
  explicit neighbour(memdb::graph_data_interface2* graph) noexcept : graph_(graph) {}

  STATUS_ENUM query_neighbour(uint32_t start, int min_hop, int max_hop, SearchDirectionType direction,
                              memdb::level_maps& out);
  STATUS_ENUM query_simple_neighbour(uint32_t start, int min_hop, int max_hop, SearchDirectionType direction,
                                     memdb::level_lists& out);
  STATUS_ENUM query_simple_neighbour_limit(uint32_t start, int min_hop, int max_hop, SearchDirectionType direction,
                                           int limit, memdb::level_lists& out);
  STATUS_ENUM query_neighbour_count(uint32_t start, int min_hop, int max_hop, SearchDirectionType direction,
                                    count_list& out);
  STATUS_ENUM query_common_simple_neighbour(const std::vector<uint32_t>& starts, int min_hop, int max_hop,
                                            SearchDirectionType direction, memdb::node_list& out);
  STATUS_ENUM query_neighbour_path(SearchDirectionType direction, const memdb::neighbour_map& candidates,
                                   memdb::one_hop_map& out);

 private:
  memdb::graph_data_interface2* graph_;
};

class neighbour_condition : public filter_owner {
 public:
  using filter_owner::filter_owner;

  STATUS_ENUM query_neighbour(uint32_t start, int min_hop, int max_hop, SearchDirectionType direction,
                              const std::string& condition, memdb::level_maps& out);
  STATUS_ENUM query_simple_neighbour(uint32_t start, int min_hop, int max_hop, SearchDirectionType direction,
                                     const std::string& condition, memdb::level_lists& out);
  STATUS_ENUM query_simple_neighbour_limit(uint32_t start, int min_hop, int max_hop, SearchDirectionType direction,
                                           const std::string& condition, int limit, memdb::level_lists& out);
  STATUS_ENUM query_neighbour_count(uint32_t start, int min_hop, int max_hop, SearchDirectionType direction,
                                    const std::string& condition, count_list& out);
  STATUS_ENUM query_common_simple_neighbour(const std::vector<uint32_t>& starts, int min_hop, int max_hop,
                                            SearchDirectionType direction, const std::string& condition,
                                            memdb::node_list& out);
  STATUS_ENUM query_neighbour_path(SearchDirectionType direction, const std::string& condition,
                                   const memdb::neighbour_map& candidates, memdb::one_hop_map& out);
};

// Copies per-level lists into one flat list, level after level, each level in its own order (the
// graph's query_simple_neighbour and query_simple_neighbour_limit hand it out this way).
WEAVE_API void flatten_levels(const memdb::level_lists& levels, std::vector<uint32_t>& flat);

}  // namespace vorn::graph::algorithms::neighbour
