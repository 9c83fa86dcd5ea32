// path_full_path_with_set: every path from a node of a source set to a node of a target set whose
// length lies in [min_depth, max_depth], along out edges (direction 1), in edges (0) or both (2,
// out first), under a repetition rule, optionally through a condition on every step. The first
// target a path reaches ends it (under every rule), and no step enters a source (the path's own
// source is only its implicit start). Rules: DistinctNode no node twice; DistinctEdge no edge twice;
// DistinctNone walks.
//
// Sources are searched one after another in ascending id, each search parallel inside; the paths
// are grouped by length. Result order: shorter paths first; within a length, by source in
// ascending id; within a length and a source, not fixed. A limit (0: none) keeps the first `limit`
// of that order; once the shortest length alone holds `limit` paths no further source is searched.
// Each path is converted from its own source (its first edge touches that source), each edge_id in
// stored direction.
//
// query_path<D> returns, checked in this order (a refusal touches no output):
//   7  min_depth < 1, max_depth < 1 or min_depth > max_depth; then a negative limit; then an empty
//      set; then a node in both sets;
//   33 a source, then a target (each in ascending id) not below the node-id size or on an empty
//      record;
//   7  a condition that does not parse;
//   23 an armed query clock ran out (paths emptied, nodes untouched);
//   0  paths emptied and filled; nodes (when not null) gets every node of the returned paths once,
//      after what it held, in no fixed order. A direction other than 0, 1, 2 finds nothing.
// A node that fails the node part of the condition is not tested again only when the condition
// allows it (no OR mixes node and edge tests); otherwise a failure refuses only that entry.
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
#include "graph/algorithms/base/filter_owner.h"
#include "graph/inmem-db/src/v2/graph_interface_types.h"

namespace vorn::graph::memdb {
class graph_data_interface2;
}

namespace vorn::graph::algorithms::path {

class WEAVE_API path_full_path_with_set : public filter_owner {
 public:
  using filter_owner::filter_owner;

  template <DistinctType D>
  STATUS_ENUM query_path(const std::set<uint32_t>& sources, const std::set<uint32_t>& targets, int min_depth,
                         int max_depth, SearchDirectionType direction, const std::string& condition, long long limit,
                         memdb::path_list& paths, memdb::node_list* nodes);

 private:
  STATUS_ENUM run(DistinctType rule, const std::set<uint32_t>& sources, const std::set<uint32_t>& targets,
                  int min_depth, int max_depth, SearchDirectionType direction, const std::string& condition,
                  long long limit, memdb::path_list& paths, memdb::node_list* nodes);
};

#define VORN_SET_PATH_INSTANCE(D)                                                                               \
  extern template STATUS_ENUM path_full_path_with_set::query_path<D>(                                           \
      const std::set<uint32_t>&, const std::set<uint32_t>&, int, int, SearchDirectionType, const std::string&, \
      long long, memdb::path_list&, memdb::node_list*);
VORN_SET_PATH_INSTANCE(DistinctNode)
VORN_SET_PATH_INSTANCE(DistinctEdge)
VORN_SET_PATH_INSTANCE(DistinctNone)
#undef VORN_SET_PATH_INSTANCE

}  // namespace vorn::graph::algorithms::path
