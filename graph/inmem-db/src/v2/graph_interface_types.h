// Types that cross the graph interface besides the shared records: the result containers of the
// queries and views (oneTBB concurrent containers, filled by many workers), the query-language
// neighbour record, the whole-graph view, and forward declarations of the classes defined
// elsewhere (import configuration, catalogue, algorithm facade).
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <oneapi/tbb/concurrent_set.h>
#include <oneapi/tbb/concurrent_unordered_map.h>
#include <oneapi/tbb/concurrent_vector.h>

#include "bedrock/prop_data.h"
#include "bedrock/storage/cursors.h"
#include "bedrock/storage/storage_interface2.h"
#include "bedrock/records/ids.h"
#include "bedrock/records/schema.h"

namespace vorn::graph {

// Import configuration records (owned by the bulk importer).
struct iconf_file_s;
struct iconf_node_item_s;
struct iconf_edge_item_s;
template <class Item>
struct iconf_file_item_s;

// One result of the query-language neighbourhood query.
struct node_entity_l1 {
  std::string reserved_text;
  std::map<std::string, std::string> reserved_map;
  std::string type;
  std::map<std::string, std::string> props;
  uint32_t id = 0;
};

// Whole-graph summary: the schema, node records per node type id, and edges per
// [edge type id][start node type id][end node type id].
struct graph_global_view_s {
  graph_schema_s schema;
  std::vector<unsigned long> node_stat;
  std::vector<std::vector<std::vector<unsigned long>>> edge_stat;
};

}  // namespace vorn::graph

namespace vorn::graph::memdb {

class db_manager;
class graph_algorithm_interface;
class graph_importer_interface;

// Result containers of the queries (node ids plain, edges as edge_id).
using node_list = tbb::concurrent_vector<uint32_t>;
using edge_list = tbb::concurrent_vector<edge_id>;
using path_list = tbb::concurrent_vector<tbb::concurrent_vector<edge_id>>;
using level_lists = tbb::concurrent_vector<tbb::concurrent_vector<uint32_t>>;
using neighbour_map = tbb::concurrent_unordered_map<uint32_t, tbb::concurrent_vector<uint32_t>>;
using level_maps = tbb::concurrent_vector<neighbour_map>;
using one_hop_map = tbb::concurrent_unordered_map<uint32_t, tbb::concurrent_vector<edge_id>>;
using one_hop_str_map = tbb::concurrent_unordered_map<uint32_t, tbb::concurrent_vector<edge_id_str_type>>;
using typed_edge_groups = tbb::concurrent_unordered_map<uint8_t, edge_list>;
using typed_node_groups = tbb::concurrent_unordered_map<uint8_t, node_list>;
using tag_map = tbb::concurrent_unordered_map<int, std::vector<int>>;

}  // namespace vorn::graph::memdb
