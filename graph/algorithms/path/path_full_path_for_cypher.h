// path_full_path_for_cypher: every path between two nodes within a depth window [min_depth,
// max_depth], walking only edges of the named edge types and entering only nodes of the named node
// types (the target included; the start is never tested), under a repetition rule (DistinctNode:
// no node twice, the target ends a path; DistinctEdge: no edge twice, the target is recorded and
// passed; DistinctNone: walks), depth-first or level by level, cut to a limit (0: none). An empty
// name set restricts nothing.
//
// A minimum depth of 0 is allowed: it adds the zero-length path first, the one edge
// {from, from, 0, 254}, when the node-type set is empty or holds from's type, also when to differs
// from from (a host tells it by type 254). It counts toward the limit.
//
// query_path<D, BreadthFirst> returns, checked in this order (a refusal touches no output):
//   33 from, then to, not below the node-id size;
//   7  min_depth < 0, max_depth < 0, limit < 0 or min_depth > max_depth; from = to (DistinctNode);
//   33 from's, then to's record empty;
//   7  a type name the graph does not have (edge names first);
//   23 an armed query clock ran out (paths emptied);
//   0  paths emptied, then the zero-length path when it qualifies, then the engine's paths in its
//      order (see path_search.h), cut to the first `limit`. Each edge_id in stored direction,
//      consecutive edges sharing a node in walk order. A direction other than 0, 1, 2 finds no
//      path.
//
// Errors beyond the statuses: std::bad_alloc, and vorn_exception S_OUT_OF_MEMORY from the
// adjacency view. Thread-safety: one object per call; the graph must not change meanwhile.
#pragma once
#include <cstdint>
#include <set>
#include <string>

#include "bedrock/records/ids.h"
#include "bedrock/records/status.h"
#include "bedrock/records/visibility.h"
#include "graph/inmem-db/src/v2/graph_interface_types.h"

namespace vorn::graph::memdb {
class graph_data_interface2;
}

namespace vorn::graph::algorithms::path {

class WEAVE_API path_full_path_for_cypher {
 public:
  explicit path_full_path_for_cypher(memdb::graph_data_interface2* graph) noexcept : graph_(graph) {}

  template <DistinctType D, bool BreadthFirst>
  STATUS_ENUM query_path(uint32_t from, uint32_t to, int min_depth, int max_depth, SearchDirectionType direction,
                         const std::set<std::string>& edge_type_names, const std::set<std::string>& node_type_names,
                         long long limit, memdb::path_list& paths);

 private:
  STATUS_ENUM run(DistinctType rule, bool breadth_first, uint32_t from, uint32_t to, int min_depth, int max_depth,
                  SearchDirectionType direction, const std::set<std::string>& edge_type_names,
                  const std::set<std::string>& node_type_names, long long limit, memdb::path_list& paths);

  memdb::graph_data_interface2* graph_;
};

#define VORN_TYPED_PATH_INSTANCE(D, B)                                                                               \
  extern template STATUS_ENUM path_full_path_for_cypher::query_path<D, B>(                                           \
      uint32_t, uint32_t, int, int, SearchDirectionType, const std::set<std::string>&, const std::set<std::string>&, \
      long long, memdb::path_list&);
VORN_TYPED_PATH_INSTANCE(DistinctNode, false)
VORN_TYPED_PATH_INSTANCE(DistinctNode, true)
VORN_TYPED_PATH_INSTANCE(DistinctEdge, false)
VORN_TYPED_PATH_INSTANCE(DistinctEdge, true)
VORN_TYPED_PATH_INSTANCE(DistinctNone, false)
VORN_TYPED_PATH_INSTANCE(DistinctNone, true)
#undef VORN_TYPED_PATH_INSTANCE

}  // namespace vorn::graph::algorithms::path
