// The subgraph queries: hop window and listed nodes with their neighbours on level_search, node
// lists and type names as ordered passes over the compact view (blocks in parallel, joined in id
// order, so every output but the hop window's comes in a fixed order).
#include "graph/algorithms/graph/v2/subgraph.h"

#include <algorithm>
#include <atomic>
#include <bitset>
#include <cstddef>
#include <type_traits>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>

#include "bedrock/log.h"
#include "bedrock/string_util.h"
#include "graph/algorithms/filter/v2/condition_filter_v2.h"
#include "graph/algorithms/search/khop.h"
#include "graph/algorithms/search/source_search.h"
#include "graph/inmem-db/src/v2/graph_data_interface2.h"
#include "graph/inmem-db/src/v2/graph_result_types.h"
#include "graph/inmem-db/src/v2/store/adjacency_cache.h"

namespace vorn::graph::algorithms::graph {

using algorithms::search::bad_window;
using algorithms::search::edge_of;
using algorithms::search::reachable_max;
using algorithms::search::step_check;

using memdb::v2::kernels::adjacency_side;
using memdb::v2::kernels::adjacency_view;
using memdb::v2::kernels::gather_range;
using memdb::v2::kernels::hop_store;
using memdb::v2::kernels::level_search;
using memdb::v2::kernels::reach_lists;
using memdb::v2::kernels::search_tuning;
using memdb::v2::kernels::side_in;
using memdb::v2::kernels::side_out;

using memdb::v2::adjacency_view_of;
using memdb::v2::kernels::adjacency_view_ref;

namespace {

constexpr const char* kSubgraphLog = "graph/algorithms/graph/v2/subgraph";

// ---- hop window -------------------------------------------------------------------------------

struct window_item {
  uint32_t node = 0;
  edge_id edge;
  bool won = false;     // claimed the node: it joins the next frontier
  bool record = false;  // the edge is reported
};

struct window_policy {
  using item = window_item;
  const adjacency_view& v;
  hop_store& hops;
  const filter::condition_filter_v2* filter;
  uint32_t min_level;
  int direction;
  bool close_on_node_failure;  // the condition's node failures cannot depend on the edge

  static uint32_t node(const item& i) noexcept { return i.node; }
  static bool advances(const item& i) noexcept { return i.won; }
  template <class Emit>
  void step(uint32_t level, size_t, uint32_t u, adjacency_side side, uint64_t e, Emit&& emit) {
    const uint32_t b = v.others(side)[e];
    if (level >= 2 && b == u) return;
    if (hops.get(b) == hop_store::BLOCKED) return;  // the start, or a closed node
    if (filter) {
      const OperationResult r = step_check(filter, v, u, side, e, b);
      if (r != CHECK_PASS) {
        // A failed node test closes the node only when no other edge could let it pass; then no
        // claim of a level can race with the close. Otherwise only this record is skipped.
        if (r == CHECK_NODE_FAILED && close_on_node_failure) (void)hops.claim(b, hop_store::BLOCKED);
        return;
      }
    }
    const uint32_t old = hops.claim(b, level);
    if (old == hop_store::BLOCKED) return;
    const bool won = old == 0;
    // With both directions an edge between two reached nodes is met from both ends: keep it from
    // the end that met it first (an earlier level, or the out side within one level).
    if (!won && level >= 2 && direction == SearchBoth) {
      if (old < level - 1) return;
      if (side == side_in && old == level - 1) return;
    }
    const bool record = level == 1 ? min_level == 1 : level - 1 >= min_level;
    if (won || record) emit(item{b, edge_of(v, u, side, e), won, record});
  }
  bool go_on(uint32_t, const reach_lists<item>&) { return true; }
  void before_level(bool parallel, uint64_t entries) { hops.prepare(parallel, entries); }
  bool sides_together() const noexcept { return false; }
};

// ---- listed nodes and their neighbours -----------------------------------------------------------

struct ball_policy {
  using item = uint32_t;
  const adjacency_view& v;
  hop_store& hops;

  static uint32_t node(const item& i) noexcept { return i; }
  static bool advances(const item&) noexcept { return true; }
  template <class Emit>
  void step(uint32_t level, size_t, uint32_t, adjacency_side side, uint64_t e, Emit&& emit) {
    const uint32_t w = v.others(side)[e];
    if (hops.get(w) == 0 && hops.claim(w, level) == 0) emit(w);
  }
  void prefetch(adjacency_side side, uint64_t e) const { hops.prefetch(v.others(side)[e]); }
  bool go_on(uint32_t, const reach_lists<item>&) { return true; }
  void before_level(bool parallel, uint64_t entries) { hops.prepare(parallel, entries); }
  bool sides_together() const noexcept { return true; }
  // Large levels bottom-up: a node joins through any entry from the level before.
  hop_store& marks() noexcept { return hops; }
  bool pulls() const noexcept { return true; }
  bool accepts(uint32_t, adjacency_side, uint64_t) const noexcept { return true; }
  item pulled(uint32_t x, size_t, adjacency_side, uint64_t, uint32_t) const noexcept { return x; }
};

// Every out-edge of the members (ascending ids) whose end is a member too, by start node then row
// order, appended to edges. A counting pass gives each block of members its place (a prefix sum of
// the blocks' counts), then a second pass writes each block's edges there: no per-block lists to
// grow and join, and no second copy into the result (the membership test runs twice instead, a read
// of memory the first pass brought into the cache).
template <class IsMember>
void write_induced_edges(const adjacency_view& v, const std::vector<uint32_t>& members, IsMember&& member,
                         memdb::edge_list& edges) {
  const uint64_t m = members.size();
  if (m == 0) return;
  const uint32_t* const others = v.others(side_out);
  // Calls take(u, e) for each entry e of member i's out-row that ends at a member.
  const auto each = [&](uint64_t i, auto&& take) {
    const uint32_t u = members[i];
    if (u >= v.node_count()) return;
    for (uint64_t e = v.begin(side_out, u), end = v.end(side_out, u); e < end; ++e)
      if (member(others[e])) take(u, e);
  };
  constexpr uint64_t kBlock = 1024;
  const uint64_t blocks = (m + kBlock - 1) / kBlock;
  const bool parallel = m >= search_tuning::scan() && search_tuning::workers() > 1;
  const auto over_blocks = [&](auto&& body) {
    if (!parallel) {
      for (uint64_t b = 0; b < blocks; ++b) body(b, b * kBlock, std::min(m, (b + 1) * kBlock));
      return;
    }
    tbb::parallel_for(tbb::blocked_range<uint64_t>(0, blocks, 1), [&](const tbb::blocked_range<uint64_t>& r) {
      for (uint64_t b = r.begin(); b != r.end(); ++b) body(b, b * kBlock, std::min(m, (b + 1) * kBlock));
    });
  };
  std::vector<uint64_t> place(blocks + 1, 0);
  over_blocks([&](uint64_t b, uint64_t lo, uint64_t hi) {
    uint64_t count = 0;
    for (uint64_t i = lo; i < hi; ++i) each(i, [&](uint32_t, uint64_t) { ++count; });
    place[b + 1] = count;
  });
  for (uint64_t b = 0; b < blocks; ++b) place[b + 1] += place[b];
  if (place[blocks] == 0) return;
  const auto first = edges.grow_by(place[blocks]);
  over_blocks([&](uint64_t b, uint64_t lo, uint64_t hi) {
    auto at = first + static_cast<std::ptrdiff_t>(place[b]);
    for (uint64_t i = lo; i < hi; ++i) each(i, [&](uint32_t u, uint64_t e) { *at++ = edge_of(v, u, side_out, e); });
  });
}

// ---- type names ---------------------------------------------------------------------------------

using type_bits = std::bitset<256>;

template <class Lookup>
STATUS_ENUM resolve(const std::vector<std::string>& names, type_bits& out, Lookup&& lookup) {
  for (const std::string& name : names) {
    entity_schema_s schema;
    if (lookup(name, schema) != S_OK) return S_INVALID_PARAMETER;
    out.set(schema.type_i);
  }
  return S_OK;
}

// What a type-name query found, before it is written out.
struct typed_result {
  std::vector<edge_id> edges;
  std::vector<uint32_t> nodes;
};

STATUS_ENUM corrupt_tables() {
  VORN_LOG(2, 2, kSubgraphLog) << string_util::str_format("Error Code %d: %s", status_code(S_INTERNAL_SERVER_ERROR),
                                                          status_message(S_INTERNAL_SERVER_ERROR).data());
  return S_INTERNAL_SERVER_ERROR;
}

// Nodes of the listed node types, and the edges between two of them (of the listed edge types when
// edge_types is given).
STATUS_ENUM by_node_types(const adjacency_view& v, uint64_t n, const type_bits& node_types,
                          const type_bits* edge_types, typed_result& out) {
  const auto listed = [&](uint64_t id) { return id < n && node_types.test(v.node_type(static_cast<uint32_t>(id))); };
  out.nodes = gather_range<uint32_t>(n, [&](uint64_t i, std::vector<uint32_t>& found) {
    if (listed(i)) found.push_back(static_cast<uint32_t>(i));
  });
  std::atomic<bool> corrupt{false};
  out.edges = gather_range<edge_id>(v.node_count(), [&](uint64_t s, std::vector<edge_id>& found) {
    const uint32_t u = static_cast<uint32_t>(s);
    if (u >= n) {
      if (v.degree(side_out, u) != 0) corrupt.store(true, std::memory_order_relaxed);
      return;
    }
    if (!listed(u)) return;
    for (uint64_t e = v.begin(side_out, u); e < v.end(side_out, u); ++e) {
      const uint32_t o = v.others(side_out)[e];
      if (o >= n) {
        corrupt.store(true, std::memory_order_relaxed);
        return;
      }
      if (!listed(o)) continue;
      if (edge_types && !edge_types->test(v.edge_types(side_out)[e])) continue;
      found.push_back(edge_of(v, u, side_out, e));
    }
  });
  return corrupt.load() ? corrupt_tables() : S_OK;
}

// Edges of the listed edge types, and their end nodes (of any type), each once.
STATUS_ENUM by_edge_types(const adjacency_view& v, uint64_t n, const type_bits& edge_types, typed_result& out) {
  std::vector<uint8_t> marks(n, 0);
  std::atomic<bool> corrupt{false};
  out.edges = gather_range<edge_id>(v.node_count(), [&](uint64_t s, std::vector<edge_id>& found) {
    const uint32_t u = static_cast<uint32_t>(s);
    for (uint64_t e = v.begin(side_out, u); e < v.end(side_out, u); ++e) {
      if (!edge_types.test(v.edge_types(side_out)[e])) continue;
      const uint32_t o = v.others(side_out)[e];
      if (u >= n || o >= n) {
        corrupt.store(true, std::memory_order_relaxed);
        return;
      }
      std::atomic_ref<uint8_t>(marks[u]).store(1, std::memory_order_relaxed);
      std::atomic_ref<uint8_t>(marks[o]).store(1, std::memory_order_relaxed);
      found.push_back(edge_of(v, u, side_out, e));
    }
  });
  if (corrupt.load()) return corrupt_tables();
  out.nodes = gather_range<uint32_t>(n, [&](uint64_t i, std::vector<uint32_t>& found) {
    if (marks[i]) found.push_back(static_cast<uint32_t>(i));
  });
  return S_OK;
}

void write_flat(const typed_result& r, memdb::edge_list& edges, memdb::node_list& nodes) {
  edges.grow_by(r.edges.begin(), r.edges.end());
  nodes.grow_by(r.nodes.begin(), r.nodes.end());
}

void write_grouped(const adjacency_view& v, const typed_result& r, memdb::typed_edge_groups& edges,
                   memdb::typed_node_groups& nodes) {
  for (const edge_id& e : r.edges) edges[e.type].push_back(e);
  for (uint32_t id : r.nodes) nodes[v.node_type(id)].push_back(id);
}

}  // namespace

// ---- hop window -------------------------------------------------------------------------------

STATUS_ENUM subgraph::query_subgraph(uint32_t start, int min_hop, int max_hop, SearchDirectionType direction,
                                     const std::string& condition, memdb::edge_list& edges, memdb::node_list& nodes) {
  nodes.clear();
  edges.clear();
  if (!graph_ || start >= graph_->get_node_id_size() || graph_->get_node_type_i(start) >= EMPTY_TYPE)
    return S_NODE_NOT_EXIST;
  if (bad_window(min_hop, max_hop)) return S_INVALID_PARAMETER;
  if (!condition.empty() && !filter_->sql_parser(condition)) return S_INVALID_PARAMETER;

  const adjacency_view_ref ref = adjacency_view_of(*graph_);
  const adjacency_view& v = *ref;
  hop_store hops(v);
  hops.set(start, hop_store::BLOCKED);
  window_policy pol{v, hops, filter_->has_condition() ? filter_.get() : nullptr, static_cast<uint32_t>(min_hop),
                    direction, filter_->node_failure_final()};
  reach_lists<window_item> lists;
  lists.items.push_back(window_item{start, edge_id{}, true, false});
  const uint32_t top = reachable_max(max_hop, graph_->get_node_id_size());
  level_search(v, direction, top, pol, lists);

  std::vector<uint32_t> found;
  std::vector<edge_id> met;
  for (size_t h = 1; h < lists.levels(); ++h)
    for (size_t k = 0; k < lists.level_size(h); ++k) {
      const window_item& it = lists.level(h)[k];
      if (it.won && h >= static_cast<size_t>(min_hop)) found.push_back(it.node);
      if (it.record) met.push_back(it.edge);
    }
  std::sort(found.begin(), found.end());
  nodes.push_back(start);
  nodes.grow_by(found.begin(), found.end());
  edges.grow_by(met.begin(), met.end());
  return S_OK;
}

// ---- node list -------------------------------------------------------------------------------

STATUS_ENUM subgraph::query_subgraph(const std::vector<uint32_t>& ids, memdb::edge_list& edges,
                                     memdb::node_list& nodes) {
  edges.clear();
  nodes.clear();
  if (ids.empty() || !graph_) return S_OK;
  const adjacency_view_ref ref = adjacency_view_of(*graph_);
  const adjacency_view& v = *ref;
  const uint64_t n = graph_->get_node_id_size();
  std::vector<uint32_t> members;
  for (uint32_t id : ids)
    if (id < n && v.is_live(id)) members.push_back(id);
  std::sort(members.begin(), members.end());
  members.erase(std::unique(members.begin(), members.end()), members.end());
  nodes.grow_by(members.begin(), members.end());
  write_induced_edges(v, members, [&](uint32_t w) { return std::binary_search(members.begin(), members.end(), w); },
                      edges);
  return S_OK;
}

// ---- listed nodes and their neighbours ---------------------------------------------------------

STATUS_ENUM subgraph::query_subgraph_with_node_neighbour(const std::vector<uint32_t>& seeds,
                                                         SearchDirectionType direction, int hops,
                                                         memdb::edge_list& edges, memdb::node_list& nodes) {
  edges.clear();
  nodes.clear();
  if (seeds.empty() || !graph_) return S_OK;
  // The neighbours are those of the plain adjacency, which must be attached.
  if (!graph_->has_adj_table()) return S_MEMORY_DATA_NOT_LOADED;
  const adjacency_view_ref ref = adjacency_view_of(*graph_);
  const adjacency_view& v = *ref;
  const uint64_t n = graph_->get_node_id_size();
  hop_store levels(v);
  reach_lists<uint32_t> lists;
  for (uint32_t s : seeds)
    if (s < n && v.is_live(s) && levels.get(s) == 0) {
      levels.set(s, hop_store::BLOCKED);
      lists.items.push_back(s);
    }
  if (hops >= 1) {
    ball_policy pol{v, levels};
    level_search(v, direction, reachable_max(hops, n), pol, lists);
  }
  std::vector<uint32_t> members(lists.items.begin(), lists.items.end());
  std::sort(members.begin(), members.end());
  nodes.grow_by(members.begin(), members.end());
  write_induced_edges(v, members, [&](uint32_t w) { return levels.get(w) != 0; }, edges);
  return S_OK;
}

// ---- type names ---------------------------------------------------------------------------------

namespace {

// The type-name forms: outputs cleared; nothing more for an empty name list or no graph; the
// names resolved (7 for one the graph does not know); the nodes of the node types with the edges
// between them (of the edge types, when both are given), or the edges of the edge types with their
// ends; written flat or grouped by type id.
template <class Edges, class Nodes>
STATUS_ENUM typed_query(memdb::graph_data_interface2* g, const std::vector<std::string>* node_types,
                        const std::vector<std::string>* edge_types, Edges& edges, Nodes& nodes) {
  edges.clear();
  nodes.clear();
  if ((node_types && node_types->empty()) || (edge_types && edge_types->empty()) || !g) return S_OK;
  type_bits nt, et;
  if (node_types && resolve(*node_types, nt,
                            [&](const std::string& s, entity_schema_s& sc) { return g->get_node_schema(s, sc, true); }))
    return S_INVALID_PARAMETER;
  if (edge_types && resolve(*edge_types, et,
                            [&](const std::string& s, entity_schema_s& sc) { return g->get_edge_schema(s, sc, true); }))
    return S_INVALID_PARAMETER;
  const adjacency_view_ref ref = adjacency_view_of(*g);
  const uint64_t n = g->get_node_id_size();
  typed_result r;
  if (STATUS_ENUM s =
          node_types ? by_node_types(*ref, n, nt, edge_types ? &et : nullptr, r) : by_edge_types(*ref, n, et, r))
    return s;
  if constexpr (std::is_same_v<Edges, memdb::edge_list>)
    write_flat(r, edges, nodes);
  else
    write_grouped(*ref, r, edges, nodes);
  return S_OK;
}

}  // namespace

STATUS_ENUM subgraph::query_subgraph(const std::vector<std::string>& node_types,
                                     const std::vector<std::string>& edge_types, memdb::edge_list& edges,
                                     memdb::node_list& nodes) {
  return typed_query(graph_, &node_types, &edge_types, edges, nodes);
}

STATUS_ENUM subgraph::query_subgraph_with_node_type(const std::vector<std::string>& node_types,
                                                    memdb::edge_list& edges, memdb::node_list& nodes) {
  return typed_query(graph_, &node_types, nullptr, edges, nodes);
}

STATUS_ENUM subgraph::query_subgraph_with_edge_type(const std::vector<std::string>& edge_types,
                                                    memdb::edge_list& edges, memdb::node_list& nodes) {
  return typed_query(graph_, nullptr, &edge_types, edges, nodes);
}

STATUS_ENUM subgraph::query_subgraph_with_node_type(const std::vector<std::string>& node_types,
                                                    memdb::typed_edge_groups& edges, memdb::typed_node_groups& nodes) {
  return typed_query(graph_, &node_types, nullptr, edges, nodes);
}

STATUS_ENUM subgraph::query_subgraph_with_edge_type(const std::vector<std::string>& edge_types,
                                                    memdb::typed_edge_groups& edges, memdb::typed_node_groups& nodes) {
  return typed_query(graph_, nullptr, &edge_types, edges, nodes);
}

}  // namespace vorn::graph::algorithms::graph
