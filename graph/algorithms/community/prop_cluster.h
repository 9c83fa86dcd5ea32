// prop_cluster: groups given nodes into clusters and counts the given edges between clusters.
// For every node type named in type_props, the given nodes of that type with the same value text of
// the named property form one cluster; the given nodes of any other type form one cluster per type
// (value text ""). Cluster ids are 0, 1, 2, ... in ascending (node type id, value text) order, and
// a cluster's members are listed in the order the nodes are given (a node given twice is a member
// twice). An edge (start, end) whose two ends are both given live nodes adds 1 under key max(a, b)
// in the map at position min(a, b) of cluster_edge_counts, a and b being the clusters of its ends;
// an edge with an end that is not among them is skipped.
//
// Value texts: a property held in the node record is written by its type: string and int32 as a
// 32-bit integer, text, int64 and timestamp as a 64-bit integer, bool and int8 as an 8-bit one,
// int16 as a 16-bit one, float32 and float64 in fixed notation with six decimals, any other type as
// the largest 64-bit integer; a property not held in the record is its stored text, or "" when it
// cannot be read.
//
// Outputs (cleared first): clusters (one entry per node type of the graph: value text -> members),
// cluster_values (cluster id -> {type id: value text}), cluster_edge_counts (by cluster id), and
// type_names (one entry per node type of the graph). Deleted node ids among the given ones are
// skipped.
//
// Statuses: S_INVALID_PARAMETER (7) for a negative node id or one beyond the node table, a type
// name the graph lacks or a property the type lacks, or a node type whose schema cannot be read;
// S_INTERNAL_SERVER_ERROR (63) when the graph cannot list its node types. Every check comes before
// any output is written, so a failure leaves the outputs empty.
// Thread-safety: one object per call; the graph must not change meanwhile.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include <oneapi/tbb/concurrent_unordered_map.h>
#include <oneapi/tbb/concurrent_vector.h>

#include "bedrock/records/ids.h"
#include "bedrock/records/status.h"

namespace vorn::graph::memdb {
class graph_data_interface2;
}

namespace vorn::graph::algorithms::community {

class prop_cluster {
 public:
  using cluster_map =
      std::unordered_map<uint8_t, tbb::concurrent_unordered_map<std::string, tbb::concurrent_vector<int>>>;
  using value_map = tbb::concurrent_unordered_map<int, std::unordered_map<uint8_t, std::string>>;
  using count_maps = std::vector<tbb::concurrent_unordered_map<int, uint64_t>>;

  explicit prop_cluster(memdb::graph_data_interface2* graph) noexcept : graph_(graph) {}

  STATUS_ENUM query(const std::vector<int>& node_ids, const std::vector<edge_id_adj>& edges,
                    const std::map<std::string, std::string>& type_props, cluster_map& clusters,
                    value_map& cluster_values, count_maps& cluster_edge_counts,
                    std::unordered_map<uint8_t, std::string>& type_names);

 private:
  memdb::graph_data_interface2* graph_;
};

}  // namespace vorn::graph::algorithms::community
