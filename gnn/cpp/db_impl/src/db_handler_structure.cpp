// Structure towards training: counted adjacency rows, edge endpoint lists in the caches' numbering,
// endpoints of edges by global index, and the simple neighbourhood of a node.
//
// Every pass sizes its outputs once and writes position i of each output for input position i, so
// outputs keep the order of their inputs whatever the scheduling. A node id the node cache lacks (or
// one beyond the node table) is reported for the first such position after the pass; the caches
// are never changed by a lookup.
#include <algorithm>
#include <atomic>
#include <stdexcept>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>

#include "bedrock/string_util.h"
#include "bedrock/vorn_exception.h"
#include "gnn/cpp/db_impl/src/db_handler.h"
#include "gnn/cpp/db_impl/src/handler_internal.h"
#include "gnn/cpp/db_impl/src/id_map_caches.h"
#include "graph/inmem-db/src/v2/graph_data_interface2.h"
#include "graph/inmem-db/src/v2/kernels/adjacency_view.h"
#include "graph/inmem-db/src/v2/graph_result_types.h"
#include "graph/inmem-db/src/v2/store/adjacency_cache.h"
#include "graph/inmem-db/src/v2/store/graph_guard.h"

namespace vorn::gnn::db_impl {

using namespace vorn::graph;
using detail::check_status;
using detail::throw_status;
using memdb::v2::kernels::adjacency_view;
using memdb::v2::adjacency_view_of;
using memdb::v2::kernels::side_in;
using memdb::v2::kernels::side_out;

namespace {

constexpr size_t GRAIN = 1 << 13;

// Lowers `at` to i (the first failing position wins, whatever the order the workers meet them).
void lower_to(std::atomic<uint64_t>& at, uint64_t i) {
  uint64_t cur = at.load(std::memory_order_relaxed);
  while (i < cur && !at.compare_exchange_weak(cur, i, std::memory_order_relaxed)) {
  }
}

// The endpoints of n edges (start, end, and with types the node type ids of both) into the outputs,
// ids translated to node cache rows when a node cache is given.
// view: needed for the types only (null without them).
template <class Edge>
void endpoints(const adjacency_view* view, const node_id_map_cache* nodes, const Edge* edges, size_t n,
               std::vector<uint32_t>& src, std::vector<uint32_t>& dst, std::vector<uint32_t>* src_types,
               std::vector<uint32_t>* dst_types) {
  src.resize(n);
  dst.resize(n);
  uint32_t* su = src.data();
  uint32_t* dv = dst.data();
  uint32_t* st = nullptr;
  uint32_t* dt = nullptr;
  if (src_types) {
    src_types->resize(n);
    dst_types->resize(n);
    st = src_types->data();
    dt = dst_types->data();
  }
  const uint32_t count = view ? view->node_count() : 0;
  const uint8_t* types = view ? view->node_types() : nullptr;
  const uint32_t* pos = nodes ? nodes->position.data() : nullptr;
  const size_t cached = nodes ? nodes->position.size() : 0;
  // Position * 2 (+1 for the end node) of the first id beyond the node table, and of the first id
  // the node cache lacks.
  std::atomic<uint64_t> beyond{UINT64_MAX}, uncached{UINT64_MAX};
  tbb::parallel_for(tbb::blocked_range<size_t>(0, n, GRAIN), [&](const tbb::blocked_range<size_t>& r) {
    for (size_t i = r.begin(); i < r.end(); ++i) {
      const uint32_t u = edges[i].start_id, v = edges[i].end_id;
      if (st) {
        if (u >= count) lower_to(beyond, 2 * i);
        if (v >= count) lower_to(beyond, 2 * i + 1);
        st[i] = u < count ? types[u] : EMPTY_TYPE;
        dt[i] = v < count ? types[v] : EMPTY_TYPE;
      }
      if (pos) {
        const uint32_t pu = u < cached ? pos[u] : NO_POSITION;
        const uint32_t pv = v < cached ? pos[v] : NO_POSITION;
        if (pu == NO_POSITION) lower_to(uncached, 2 * i);
        if (pv == NO_POSITION) lower_to(uncached, 2 * i + 1);
        su[i] = pu;
        dv[i] = pv;
      } else {
        su[i] = u;
        dv[i] = v;
      }
    }
  });
  auto id_at = [&](uint64_t k) { return k % 2 ? edges[k / 2].end_id : edges[k / 2].start_id; };
  if (const uint64_t k = beyond.load(); k != UINT64_MAX)
    throw std::out_of_range(string_util::str_format("node id %u is beyond the node table (%u ids)",
                                                    static_cast<unsigned>(id_at(k)), count));
  if (const uint64_t k = uncached.load(); k != UINT64_MAX) throw std::out_of_range(node_miss_text(id_at(k)));
}

// The sorted distinct other ends of node n's entries of one edge type on one side, or'ed with flag.
// As in the graph's adjacency table, a self-loop is listed on the out side only.
void typed_run(const adjacency_view& view, memdb::v2::kernels::adjacency_side side, uint32_t n, uint8_t type,
               uint32_t flag, std::vector<uint32_t>& out) {
  const size_t first = out.size();
  const auto others = view.neighbours(side, n);
  const auto types = view.types_of(side, n);
  for (size_t i = 0; i < others.size(); ++i)
    if (types[i] == type && (side == side_out || others[i] != n)) out.push_back(others[i] | flag);
  std::sort(out.begin() + static_cast<std::ptrdiff_t>(first), out.end());
  out.erase(std::unique(out.begin() + static_cast<std::ptrdiff_t>(first), out.end()), out.end());
}

}  // namespace

template <class Edge>
void get_uvdata_from_edge(const graph_ptr& graph, const std::shared_ptr<node_id_map_cache>& node_cache,
                          const std::vector<Edge>& edges, std::vector<uint32_t>& src, std::vector<uint32_t>& dst,
                          std::vector<uint32_t>& src_types, std::vector<uint32_t>& dst_types, bool with_types) {
  if (!graph) throw_status(S_DATABASE_NOT_LOADED);
  if (!with_types) {
    endpoints(static_cast<const adjacency_view*>(nullptr), node_cache.get(), edges.data(), edges.size(), src, dst,
              nullptr, nullptr);
    return;
  }
  const auto view = adjacency_view_of(*graph);
  endpoints(view.get(), node_cache.get(), edges.data(), edges.size(), src, dst, &src_types, &dst_types);
}

template void get_uvdata_from_edge<edge_id>(const graph_ptr&, const std::shared_ptr<node_id_map_cache>&,
                                            const std::vector<edge_id>&, std::vector<uint32_t>&,
                                            std::vector<uint32_t>&, std::vector<uint32_t>&, std::vector<uint32_t>&,
                                            bool);
template void get_uvdata_from_edge<edge_id_basic>(const graph_ptr&, const std::shared_ptr<node_id_map_cache>&,
                                                  const std::vector<edge_id_basic>&, std::vector<uint32_t>&,
                                                  std::vector<uint32_t>&, std::vector<uint32_t>&,
                                                  std::vector<uint32_t>&, bool);

void db_handler::get_adj_table_with_etype(const std::string& edge_type, std::vector<std::vector<uint32_t>>* rows,
                                          bool bidirection) {
  if (rows == nullptr) throw_status(S_INVALID_PARAMETER);
  const graph_ptr g = require_graph();
  auto& out = *rows;
  if (edge_type.empty()) {
    // The plain table is the graph's own memory: read it as a reader of the graph.
    const auto reading = memdb::v2::read_scope(*g);
    const std::vector<std::vector<uint32_t>>* adj = g->get_adj_table();
    if (adj == nullptr) throw_status(S_MEMORY_DATA_NOT_LOADED);
    out.resize(adj->size());
    tbb::parallel_for(tbb::blocked_range<size_t>(0, adj->size()), [&](const tbb::blocked_range<size_t>& r) {
      for (size_t i = r.begin(); i < r.end(); ++i) {
        const auto& row = (*adj)[i];
        // In-neighbours (bit 31 clear) sort before every out-neighbour (bit 31 set).
        const size_t k = bidirection ? row.size()
                                     : static_cast<size_t>(std::lower_bound(row.begin(), row.end(), NODE_ID_FLAG) -
                                                           row.begin());
        auto& o = out[i];
        o.resize(k + 1);
        o[0] = static_cast<uint32_t>(k);
        std::copy_n(row.begin(), k, o.begin() + 1);
      }
    });
    return;
  }
  // One edge type: the same rows over that type's edges alone, from the adjacency view.
  const entity_schema_s et = detail::require_type(detail::read_schema(*g).edge_schema, edge_type, "edge type");
  const auto view = adjacency_view_of(*g);
  const uint8_t t = et.type_i;
  out.resize(view->node_count());
  tbb::parallel_for(tbb::blocked_range<uint32_t>(0, view->node_count()), [&](const tbb::blocked_range<uint32_t>& r) {
    for (uint32_t n = r.begin(); n < r.end(); ++n) {
      auto& o = out[n];
      o.assign(1, 0);
      typed_run(*view, side_in, n, t, 0, o);
      if (bidirection) typed_run(*view, side_out, n, t, NODE_ID_FLAG, o);
      o[0] = static_cast<uint32_t>(o.size() - 1);
    }
  });
}

void db_handler::get_adjacencylist_from_etype(const std::string& edge_type, std::vector<uint32_t>& src,
                                              std::vector<uint32_t>& dst, std::vector<uint32_t>& src_types,
                                              std::vector<uint32_t>& dst_types) {
  const graph_ptr g = require_graph();
  const graph_schema_s schema = detail::read_schema(*g);
  const std::shared_ptr<const edge_id_map_cache> edges = edge_cache;
  const std::shared_ptr<const node_id_map_cache> nodes = node_cache;
  const auto view = adjacency_view_of(*g);
  if (edge_type.empty()) {
    // Every edge, in global index order (the cache's, or the same order laid out now), with the
    // node types of both ends: with the node cache an end is a row of its own type's id list, and
    // only the type says which list.
    if (edges) {
      endpoints(view.get(), nodes.get(), edges->edges.data(), edges->size(), src, dst, &src_types, &dst_types);
    } else {
      std::vector<edge_id> all;
      std::vector<uint64_t> first;
      global_edge_list(*view, detail::type_ids(schema.edge_schema), all, first);
      endpoints(view.get(), nodes.get(), all.data(), all.size(), src, dst, &src_types, &dst_types);
    }
    return;
  }
  const entity_schema_s& et = detail::require_type(schema.edge_schema, edge_type, "edge type");
  if (edges) {
    endpoints(view.get(), nodes.get(), edges->edges.data() + edges->first_index(et.type_i),
              edges->edge_count(et.type_i), src, dst, &src_types, &dst_types);
  } else {
    std::vector<edge_id_basic> keys;
    check_status(g->get_edge_id(keys, et.type_i));
    endpoints(view.get(), nodes.get(), keys.data(), keys.size(), src, dst, &src_types, &dst_types);
  }
}

void db_handler::get_srcdst_list_by_edges(std::vector<uint32_t>& src, std::vector<uint32_t>& dst,
                                          const std::vector<uint32_t>& indexes) {
  require_graph();
  const std::shared_ptr<const edge_id_map_cache> edges = edge_cache;
  if (!edges) throw std::runtime_error(detail::kNoEdgeCache);
  for (uint32_t x : indexes) edges->at(x);  // an index beyond the cache throws before any output changes
  src.resize(indexes.size());
  dst.resize(indexes.size());
  const edge_id* e = edges->edges.data();
  tbb::parallel_for(tbb::blocked_range<size_t>(0, indexes.size(), GRAIN), [&](const tbb::blocked_range<size_t>& r) {
    for (size_t i = r.begin(); i < r.end(); ++i) {
      src[i] = e[indexes[i]].start_id;
      dst[i] = e[indexes[i]].end_id;
    }
  });
}

void db_handler::query_simple_neighbour(uint32_t node_id, int k_min, int k_max, std::vector<uint32_t>* out) {
  if (out == nullptr) throw_status(S_INVALID_PARAMETER);
  if (k_min < 1 || k_max < k_min)
    throw vorn_exception(S_INVALID_PARAMETER, "k-hop range k_min " + std::to_string(k_min) + ", k_max " +
                                                  std::to_string(k_max) + ": needs 1 <= k_min <= k_max");
  const graph_ptr g = require_graph();
  if (node_id >= g->get_node_id_size() || g->get_node_type_i(node_id) >= EMPTY_TYPE)
    throw vorn_exception(S_INVALID_PARAMETER, "node_id " + std::to_string(node_id) + " is not a node of the graph");
  memdb::level_lists levels;
  check_status(g->query_simple_neighbour(node_id, k_min, k_max, SearchBoth, "", levels, out));
}

}  // namespace vorn::gnn::db_impl
