// Types that cross the graph interface besides the shared records: the names of the result
// containers of the queries and views (oneTBB concurrent containers, filled by many workers), the
// query-language neighbour record, the whole-graph view, and forward declarations of the classes
// defined elsewhere (import configuration, catalogue, algorithm facade).
//
// The containers are only named here, over forward declarations of oneTBB's templates, which is all
// a declaration that takes one needs; oneTBB's container headers cost about 130,000 preprocessed
// lines each. A unit that builds, fills or reads a container includes graph_result_types.h, which
// includes them and checks that these names are oneTBB's own types.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "bedrock/records/ids.h"
#include "bedrock/records/schema.h"

// oneTBB's own declarations (oneapi/tbb/concurrent_vector.h, concurrent_unordered_map.h,
// concurrent_set.h, cache_aligned_allocator.h, tbb_allocator.h), without their default arguments.
namespace tbb::detail::d1 {
template <typename T>
class cache_aligned_allocator;
template <typename T>
class tbb_allocator;
template <typename T, typename Allocator>
class concurrent_vector;
template <typename Key, typename T, typename Hash, typename KeyEqual, typename Allocator>
class concurrent_unordered_map;
}  // namespace tbb::detail::d1
namespace tbb::detail::d2 {
template <typename Key, typename Compare, typename Allocator>
class concurrent_set;
}  // namespace tbb::detail::d2

namespace vorn::graph::memdb::tbb_fwd {
// tbb::concurrent_vector<T>, tbb::concurrent_unordered_map<K, V> and tbb::concurrent_set<K>, with
// oneTBB's default arguments spelled out.
template <class T>
using concurrent_vector = ::tbb::detail::d1::concurrent_vector<T, ::tbb::detail::d1::cache_aligned_allocator<T>>;
template <class K, class V>
using concurrent_unordered_map = ::tbb::detail::d1::concurrent_unordered_map<
    K, V, std::hash<K>, std::equal_to<K>, ::tbb::detail::d1::tbb_allocator<std::pair<const K, V>>>;
template <class K>
using concurrent_set = ::tbb::detail::d2::concurrent_set<K, std::less<K>, ::tbb::detail::d1::tbb_allocator<K>>;
}  // namespace vorn::graph::memdb::tbb_fwd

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
using node_list = tbb_fwd::concurrent_vector<uint32_t>;
using edge_list = tbb_fwd::concurrent_vector<edge_id>;
using path_list = tbb_fwd::concurrent_vector<tbb_fwd::concurrent_vector<edge_id>>;
using level_lists = tbb_fwd::concurrent_vector<tbb_fwd::concurrent_vector<uint32_t>>;
using neighbour_map = tbb_fwd::concurrent_unordered_map<uint32_t, tbb_fwd::concurrent_vector<uint32_t>>;
using level_maps = tbb_fwd::concurrent_vector<neighbour_map>;
using one_hop_map = tbb_fwd::concurrent_unordered_map<uint32_t, tbb_fwd::concurrent_vector<edge_id>>;
using one_hop_str_map = tbb_fwd::concurrent_unordered_map<uint32_t, tbb_fwd::concurrent_vector<edge_id_str_type>>;
using typed_edge_groups = tbb_fwd::concurrent_unordered_map<uint8_t, edge_list>;
using typed_node_groups = tbb_fwd::concurrent_unordered_map<uint8_t, node_list>;
using tag_map = tbb_fwd::concurrent_unordered_map<int, std::vector<int>>;

}  // namespace vorn::graph::memdb
