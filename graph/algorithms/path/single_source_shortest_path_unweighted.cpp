#include "graph/algorithms/path/single_source_shortest_path_unweighted.h"

#include <algorithm>
#include <deque>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/parallel_sort.h>

#include "graph/inmem-db/src/v2/kernels/level_search.h"
#include "graph/algorithms/search/source_search.h"

namespace vorn::graph::algorithms::path {

using memdb::v2::kernels::adjacency_side;
using memdb::v2::kernels::adjacency_view;
using memdb::v2::kernels::side_in;
using memdb::v2::kernels::side_out;

namespace {

constexpr int32_t kSource = -1;

using memdb::v2::kernels::hop_store;
using memdb::v2::kernels::reach_lists;
using algorithms::search::tree_item;

bool direction_has(SearchDirectionType d, adjacency_side s) {
  return d == SearchBoth || (s == side_out ? d == SearchOut : d == SearchIn);
}

// Exclusive claims through nodes and edges of the selected types; each claim keeps its parent's
// place and the claiming edge. Stops after the level at which limit nodes of min_hops or more
// have been found.
struct typed_tree_policy {
  using item = tree_item;
  const adjacency_view& v;
  hop_store& hops;
  const type_filter& nodes;
  const type_filter& edges;
  uint32_t min_level;
  uint64_t limit;
  // Every entry passes the edge test: no edge types named and none of the view's entries dead, so
  // the test need not read the entry's type.
  bool every_edge;
  uint64_t found = 0;

  bool edge_passes(adjacency_side side, uint64_t e) const noexcept {
    return every_edge || edges.accepts(v.edge_types(side)[e]);
  }

  static uint32_t node(const item& i) noexcept { return i.node; }
  static bool advances(const item&) noexcept { return true; }
  template <class Emit>
  void step(uint32_t level, size_t from, uint32_t u, adjacency_side side, uint64_t e, Emit&& emit) {
    const uint32_t w = v.others(side)[e];
    if (hops.get(w) != 0) return;
    if (!nodes.accepts(v.node_type(w)) || !edge_passes(side, e)) return;
    if (hops.claim(w, level) != 0) return;
    emit(item{w, static_cast<uint32_t>(from), algorithms::search::edge_of(v, u, side, e)});
  }
  bool go_on(uint32_t level, const reach_lists<item>& lists) {
    if (level >= min_level) found += lists.level_size(level);
    return limit == 0 || found < limit;
  }
  void before_level(bool parallel, uint64_t entries) { hops.prepare(parallel, entries); }
  // With both directions an out entry of a level keeps a node before an in entry does.
  bool sides_together() const noexcept { return false; }
  // Large levels bottom-up: the same type tests, read from the reached node's row.
  hop_store& marks() noexcept { return hops; }
  bool pulls() const noexcept { return true; }
  bool accepts(uint32_t x, adjacency_side side, uint64_t e) const noexcept {
    return nodes.accepts(v.node_type(x)) && edge_passes(side, e);
  }
  item pulled(uint32_t x, size_t from, adjacency_side side, uint64_t e, uint32_t other) const noexcept {
    return item{x, static_cast<uint32_t>(from), algorithms::search::edge_of(v, x, side, e, other)};
  }
};

}  // namespace

std::vector<int32_t> shortest_levels_serial(const adjacency_view& v, uint32_t source, const type_filter& nodes,
                                            const type_filter& edges, int max_hops, SearchDirectionType direction) {
  std::vector<int32_t> level(v.node_count(), 0);
  if (source >= level.size()) return level;
  level[source] = kSource;
  std::deque<uint32_t> queue{source};
  while (!queue.empty()) {
    const uint32_t u = queue.front();
    queue.pop_front();
    const int32_t lu = u == source ? 0 : level[u];
    if (lu >= max_hops) continue;
    for (adjacency_side s : {side_out, side_in}) {
      if (!direction_has(direction, s)) continue;
      for (uint64_t e = v.begin(s, u); e < v.end(s, u); ++e) {
        const uint32_t w = v.others(s)[e];
        if (level[w] != 0 || !nodes.accepts(v.node_type(w)) || !edges.accepts(v.edge_types(s)[e])) continue;
        level[w] = lu + 1;
        queue.push_back(w);
      }
    }
  }
  return level;
}

STATUS_ENUM single_source_shortest_path_unweighted::query(uint32_t source, const std::set<std::string>& node_types,
                                                          const std::set<std::string>& edge_types, int min_hops,
                                                          int max_hops, SearchDirectionType direction, int64_t limit,
                                                          std::vector<uint32_t>& nodes,
                                                          std::vector<std::vector<edge_id>>& paths) {
  nodes.clear();
  // paths keeps its rows until the answer is known: a caller that passes the same vector again has
  // its rows' storage reused rather than freed and allocated anew.
  const auto fail = [&](STATUS_ENUM s) {
    paths.clear();
    return s;
  };
  if (min_hops <= 0 || max_hops < min_hops) return fail(S_INVALID_PARAMETER);
  if (!graph_) return fail(S_INTERNAL_SERVER_ERROR);
  const graph_access g(graph_);
  if (source >= g.node_count()) return fail(S_INVALID_PARAMETER);
  type_filter node_filter, edge_filter;
  if (STATUS_ENUM s = g.node_filter(node_types, node_filter)) return fail(s);
  if (STATUS_ENUM s = g.edge_filter(edge_types, edge_filter)) return fail(s);

  const adjacency_view_ref ref = g.view();
  const adjacency_view& v = *ref;
  if (source >= v.node_count()) return fail(S_OK);
  hop_store hops(v);
  hops.set(source, hop_store::BLOCKED);
  reach_lists<tree_item> lists;
  lists.items.push_back(tree_item{source, 0, edge_id{}});
  lists.close_level();
  typed_tree_policy pol{v, hops, node_filter, edge_filter, static_cast<uint32_t>(min_hops),
                        limit > 0 ? static_cast<uint64_t>(limit) : 0, edge_filter.any && v.entry_types_live()};
  // No level past the node count holds a node.
  const uint32_t top = static_cast<uint32_t>(std::min<uint64_t>(static_cast<uint64_t>(max_hops), v.node_count()));
  memdb::v2::kernels::level_search(v, direction, top, pol, lists);

  // Targets ascending by id, cut to limit; each path rebuilt from the parent places.
  const size_t first = static_cast<size_t>(min_hops) < lists.levels() ? lists.begin[min_hops] : lists.items.size();
  const size_t found = lists.items.size() - first;
  const size_t kept = limit > 0 ? std::min<size_t>(found, static_cast<uint64_t>(limit)) : found;
  // Walks count targets into paths[t0..]: the j-th from place_of(j), level_of(j) edges long. The
  // reads are scattered over the items, so each target's item is fetched 2 * kAhead targets ahead
  // and its parent's (and the storage a reused path row already has) kAhead ahead, instead of one
  // read waiting for the next.
  const tree_item* const items = lists.items.data();
  const auto walk = [&](size_t t0, size_t count, auto&& place_of, auto&& level_of) {
    constexpr size_t kAhead = 8;
    for (size_t j = 0; j < count; ++j) {
      if (j + 2 * kAhead < count) __builtin_prefetch(items + place_of(j + 2 * kAhead));
      if (j + kAhead < count) {
        __builtin_prefetch(items + items[place_of(j + kAhead)].from);
        __builtin_prefetch(paths[t0 + j + kAhead].data(), 1);
      }
      std::vector<edge_id>& out = paths[t0 + j];
      size_t at = place_of(j);
      const size_t level = level_of(j);
      out.resize(level);
      for (size_t pos = level; pos-- > 0;) {
        out[pos] = items[at].edge;
        at = items[at].from;
      }
    }
  };
  if (found * 8 >= v.node_count()) {
    // Many targets: each one's place written at its id in a borrowed array. Blocks of ids count
    // their targets, and each block then walks its own in id order from its first path's index on
    // (clearing the array on the way) instead of a sort.
    const uint32_t n = v.node_count();
    constexpr uint32_t kBlock = 1024;  // a few blocks per worker already at tens of thousands of ids
    const uint32_t blocks = (n + kBlock - 1) / kBlock;
    std::vector<uint64_t> at(size_t{blocks} + 1, 0);
    paths.resize(kept);
    memdb::v2::kernels::borrowed_zeroed taken(v);
    uint32_t* const place = taken.take();
    memdb::v2::kernels::for_range(found, [&](uint64_t lo, uint64_t hi) {
      for (uint64_t i = first + lo; i < first + hi; ++i) place[lists.items[i].node] = static_cast<uint32_t>(i);
    });
    tbb::parallel_for(tbb::blocked_range<uint32_t>(0, blocks, 1), [&](const tbb::blocked_range<uint32_t>& r) {
      for (uint32_t blk = r.begin(); blk != r.end(); ++blk) {
        uint64_t count = 0;
        for (uint32_t x = blk * kBlock, e = std::min(n, x + kBlock); x < e; ++x) count += place[x] != 0;
        at[blk + 1] = count;
      }
    });
    for (uint32_t blk = 0; blk < blocks; ++blk) at[blk + 1] += at[blk];
    tbb::parallel_for(tbb::blocked_range<uint32_t>(0, blocks, 1), [&](const tbb::blocked_range<uint32_t>& r) {
      uint32_t targets[kBlock];
      for (uint32_t blk = r.begin(); blk != r.end(); ++blk) {
        uint32_t count = 0;
        for (uint32_t x = blk * kBlock, e = std::min(n, x + kBlock); x < e; ++x)
          if (place[x] != 0) targets[count++] = x;
        if (at[blk] < kept)
          walk(at[blk], std::min<uint64_t>(count, kept - at[blk]), [&](size_t j) { return place[targets[j]]; },
               [&](size_t j) { return hops.get(targets[j]); });
        for (uint32_t j = 0; j < count; ++j) place[targets[j]] = 0;
      }
    });
    taken.clean();
  } else {
    struct target {
      uint32_t node;
      uint32_t place;
      uint32_t level;
    };
    std::vector<target> targets;
    targets.reserve(found);
    for (size_t h = static_cast<size_t>(min_hops); h < lists.levels(); ++h)
      for (size_t i = lists.begin[h]; i < lists.begin[h + 1]; ++i)
        targets.push_back({lists.items[i].node, static_cast<uint32_t>(i), static_cast<uint32_t>(h)});
    tbb::parallel_sort(targets.begin(), targets.end(), [](const target& a, const target& b) { return a.node < b.node; });
    paths.resize(kept);
    tbb::parallel_for(tbb::blocked_range<size_t>(0, kept, 256), [&](const tbb::blocked_range<size_t>& r) {
      const target* const run = targets.data() + r.begin();
      walk(r.begin(), r.size(), [&](size_t j) { return run[j].place; }, [&](size_t j) { return run[j].level; });
    });
  }
  return S_OK;
}

}  // namespace vorn::graph::algorithms::path
