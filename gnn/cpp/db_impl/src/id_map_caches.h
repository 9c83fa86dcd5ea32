// The data handler's id-map caches: a dense numbering of a graph's edges and of the nodes within
// their types, fixed when the cache is built, so that training code can address edges by one index
// and nodes by their row in their type's feature block.
//
// Edge cache. The edges of one edge type are taken in the store's whole-type order (start node id
// ascending, then the start node's out-record order: the order of get_edge_id, of the whole-type
// column reads and of the whole-type column writes). The global edge index is the concatenation of
// these lists in ascending type id, so feature row i of type t, endpoint i of type t and global index
// first_index(t) + i are one edge. Keys carry the type: two types holding an edge with the same
// (start, end, rel id) keep their own indexes. Type ids without edges, and gaps left by dropped
// types, simply hold no indexes.
//
// Node cache. ids_by_type[t] lists the node ids of type t ascending; position[id] is the node's row
// in its type's list, NO_POSITION for an id that no cached node has.
//
// Algorithms. The edge list is a count-scan-place pass over the out side of the compact adjacency
// view, for all types at once: the node range is cut into blocks, a parallel pass counts each
// block's records per type, an exclusive scan (type-major) gives every (block, type) its first
// index, and a second parallel pass writes each record at its place. This gives exactly the per-type
// order above in one sweep instead of one table walk per type. Key lookup is an open-addressing hash
// table over the edge list (linear probing, load below 3/4) holding index + 1, filled in parallel
// with compare-and-swap; a key met twice keeps its smallest index, so the result does not depend on
// scheduling. Node positions are one parallel scatter per type. The *_serial builders are the plain
// versions (get_edge_id and get_node_i per type through the graph interface) that the tests and the
// benchmark check the parallel ones against.
//
// Errors: the builders throw vorn_exception (a graph read's status; S_OUT_OF_SIZE (24) for more
// than 2^32 - 2 edges; S_OUT_OF_MEMORY (68) when the memory tracker's limit refuses the cache's
// bytes, charged as soon as its size is known). Lookups of the caches never change them: a miss throws
// std::out_of_range naming the id and how to rebuild.
//
// Thread-safety: a built cache is immutable; any number of threads may read it at once. Building
// reads the graph, which must not be written meanwhile.
#pragma once
#include "bedrock/records/visibility.h"
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bedrock/records/ids.h"
#include "common/kernel/src/memory_tracker.h"
#include "graph/inmem-db/src/v2/kernels/adjacency_view.h"

namespace vorn::graph::memdb {
class graph_data_interface2;
}

namespace vorn::gnn::db_impl {

using vorn::graph::edge_id;
using vorn::graph::edge_id_basic;

inline constexpr uint32_t NO_POSITION = 0xFFFFFFFFu;

struct WEAVE_API edge_id_map_cache {
  // Element i is the edge of global index i.
  std::vector<edge_id> edges;
  // first[t] .. first[t + 1] are the global indexes of type t; first has type_count() + 1 entries.
  std::vector<uint64_t> first;
  // Open-addressing table of index + 1 (0 = empty slot), size a power of two.
  std::vector<uint32_t> slots;
  uint64_t distinct_keys = 0;
  // The cache's bytes, held against the memory limit while it (or a copy) lives.
  std::shared_ptr<vorn::graph::memory_charge> held;

  size_t size() const noexcept { return edges.size(); }
  // Number of type ids covered (largest cached type id + 1).
  size_t type_count() const noexcept { return first.empty() ? 0 : first.size() - 1; }
  uint64_t first_index(uint8_t t) const noexcept { return t < type_count() ? first[t] : size(); }
  uint64_t edge_count(uint8_t t) const noexcept { return t < type_count() ? first[t + 1] - first[t] : 0; }
  // The keys of type t in cache order.
  std::vector<edge_id_basic> keys_of(uint8_t t) const;

  // The global index of the edge; false when the cache does not hold it.
  bool find(const edge_id& key, uint32_t& index) const noexcept;
  // The same; a miss throws std::out_of_range.
  uint32_t index_of(const edge_id& key) const;
  // The edge of a global index; an index beyond the cache throws std::out_of_range.
  const edge_id& at(uint64_t index) const;
  // The global index of every key, position for position; the first key (by position) the cache
  // lacks throws std::out_of_range, and out is then unchanged.
  void indexes_of(const std::vector<edge_id>& keys, std::vector<uint32_t>& out) const;
};

struct WEAVE_API node_id_map_cache {
  // By type id: the ids of the type's nodes, ascending. Types without nodes have empty lists.
  std::vector<std::vector<uint32_t>> ids_by_type;
  // By node id: the node's row in its type's list, NO_POSITION when no cached node has the id.
  std::vector<uint32_t> position;
  // Number of node types the cache was built for (empty ones included).
  size_t types_cached = 0;
  // The cache's bytes, held against the memory limit while it (or a copy) lives.
  std::shared_ptr<vorn::graph::memory_charge> held;

  // Null when the cache holds no list for the type id.
  const std::vector<uint32_t>* ids_of(uint8_t t) const noexcept {
    return t < ids_by_type.size() ? &ids_by_type[t] : nullptr;
  }
  // A miss throws std::out_of_range.
  uint32_t position_of(uint32_t id) const;
};

// Edge cache of the given edge type ids (the schema's), from the graph's current adjacency view.
WEAVE_API std::shared_ptr<edge_id_map_cache> build_edge_cache(
    const vorn::graph::memdb::v2::kernels::adjacency_view& view, const std::vector<uint8_t>& types);
WEAVE_API std::shared_ptr<edge_id_map_cache> build_edge_cache_serial(vorn::graph::memdb::graph_data_interface2& graph,
                                                           const std::vector<uint8_t>& types);

// The edge list alone (global index order), as build_edge_cache lays it out; first as above.
void global_edge_list(const vorn::graph::memdb::v2::kernels::adjacency_view& view, const std::vector<uint8_t>& types,
                      std::vector<edge_id>& edges, std::vector<uint64_t>& first);

// Node cache of the given node type ids (the schema's).
WEAVE_API std::shared_ptr<node_id_map_cache> build_node_cache(vorn::graph::memdb::graph_data_interface2& graph,
                                                    const std::vector<uint8_t>& types);
WEAVE_API std::shared_ptr<node_id_map_cache> build_node_cache_serial(vorn::graph::memdb::graph_data_interface2& graph,
                                                           const std::vector<uint8_t>& types);

// The text of a miss: what was not found and how to get a cache that holds it.
WEAVE_API std::string node_miss_text(uint32_t id);
std::string edge_miss_text(const edge_id& key);

}  // namespace vorn::gnn::db_impl
