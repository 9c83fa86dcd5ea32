#include "graph/algorithms/path/single_source_shortest_path_unweighted.h"

#include <algorithm>
#include <deque>
#include <type_traits>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/enumerable_thread_specific.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/parallel_sort.h>

#include "bedrock/group_sort.h"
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
struct typed_tree_policy : algorithms::search::tree_pulls {
  using item = tree_item;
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
  // A top-down level asks, a few entries ahead of a step, for what the step reads at the entry's
  // other end: its hop store value and, for a node not reached before, its type. Both are random
  // reads, on which a hub's row would otherwise wait entry by entry.
  void prefetch(adjacency_side side, uint64_t e) const {
    const uint32_t w = v.others(side)[e];
    hops.prefetch(w);
    if (w < v.node_count()) __builtin_prefetch(v.node_types() + w);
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
  typed_tree_policy pol{{v}, hops, node_filter, edge_filter, static_cast<uint32_t>(min_hops),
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
  // read waiting for the next. A target costs a few tens of instructions against a memory latency
  // of a few hundred cycles: the requests go well ahead (8 targets ahead left most of them late).
  // Where a pass over the targets has just read their items (gathered), the items are in cache:
  // asking for them again only costs instructions, and the parent's item is asked for kAhead / 2
  // ahead, from the item in hand. At kron-20 (whole reach, 645k paths) that walk took 7-10% less
  // time on 4 and on 2 workers than with the items asked for as well.
  const tree_item* const items = lists.items.data();
  const auto walk = [&](size_t t0, size_t count, auto&& place_of, auto&& level_of, auto gathered) {
    constexpr bool kGathered = decltype(gathered)::value;
    constexpr size_t kAhead = 32, kParent = kGathered ? kAhead / 2 : kAhead;
    for (size_t j = 0; j < count; ++j) {
      if constexpr (!kGathered)
        if (j + 2 * kAhead < count) __builtin_prefetch(items + place_of(j + 2 * kAhead));
      if (j + kParent < count) __builtin_prefetch(items + items[place_of(j + kParent)].from);
      if (j + kAhead < count) __builtin_prefetch(paths[t0 + j + kAhead].data(), 1);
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
    // Many targets: the levels as runs ascending by node id, cut into blocks of ids. A large level
    // the search listed in id order (a bottom-up level) is a run of its own, read in place; the
    // other levels make one run of (node, place, level) in block order. Each block counts its
    // targets from its bounds in the runs (a binary search each), then gathers its targets in id
    // order in a table of its own ids and walks them from its first path's index on: no array of
    // every node id, and a large level's items are read in their order.
    struct listed {
      uint32_t node, place, level;
    };
    struct run {
      const tree_item* in_order = nullptr;  // items of a level in id order, from place `first`
      const listed* sorted = nullptr;       // else: the runs' leftovers, ascending by block of ids
      size_t first = 0, size = 0;
      uint32_t level = 0;
      uint32_t node(size_t k) const noexcept { return in_order ? in_order[k].node : sorted[k].node; }
    };
    std::vector<listed> rest;
    std::vector<run> runs;
    for (size_t h = static_cast<size_t>(min_hops); h < lists.levels(); ++h) {
      const size_t b = lists.begin[h], size = lists.level_size(h);
      // At most 64 runs of their own, so that the bounds stay few whatever the number of levels.
      if (lists.ascending(h) && size * 64 >= found) {
        runs.push_back({items + b, nullptr, b, size, static_cast<uint32_t>(h)});
        continue;
      }
      for (size_t i = b; i < b + size; ++i)
        rest.push_back({items[i].node, static_cast<uint32_t>(i), static_cast<uint32_t>(h)});
    }
    const uint32_t n = v.node_count();
    constexpr uint32_t kBlock = 4096;
    const uint32_t blocks = (n + kBlock - 1) / kBlock;
    if (!rest.empty()) {
      // The bounds and the gathering need the leftovers only in block order, not in id order: they
      // are grouped by block by counting, linear in the leftovers (within a block they stay in the
      // order of their levels). At kron-20 a whole reach leaves 5,375 of them: sorted by id in
      // parallel they took 0.15-0.18 ms, counted into place about a quarter of that.
      std::vector<listed> by_block;
      std::vector<uint64_t> block_first;
      group_by_key(
          rest.size(), blocks, [&](size_t k) { return rest[k].node / kBlock; }, [&](size_t k) { return rest[k]; },
          by_block, block_first);
      rest.swap(by_block);
      runs.push_back({nullptr, rest.data(), 0, rest.size(), 0});
    }
    const size_t r_count = runs.size();
    // bound[blk * r_count + r]: the first entry of run r whose node is blk * kBlock or more. A task
    // searches the bounds of up to kTogether blocks in step, one probe of each a round (every search
    // of a run takes the same number of rounds): in a large run each probe is a cache miss, and
    // searched one block after the other each probe waited for the one before.
    constexpr uint32_t kTogether = 16;
    std::vector<size_t> bound((size_t{blocks} + 1) * r_count);
    tbb::parallel_for(tbb::blocked_range<uint32_t>(0, blocks + 1, kTogether), [&](const tbb::blocked_range<uint32_t>& r) {
      for (uint32_t b0 = r.begin(); b0 < r.end(); b0 += kTogether) {
        const uint32_t m = std::min(kTogether, r.end() - b0);
        for (size_t k = 0; k < r_count; ++k) {
          const run& x = runs[k];
          size_t base[kTogether] = {};
          if (x.size != 0) {
            // The bound of block b0 + i lies in [base[i], base[i] + len].
            for (size_t len = x.size; len > 1;) {
              const size_t half = len / 2;
              for (uint32_t i = 0; i < m; ++i)
                if (x.node(base[i] + half) < uint64_t{b0 + i} * kBlock) base[i] += half;
              len -= half;
            }
            for (uint32_t i = 0; i < m; ++i) base[i] += x.node(base[i]) < uint64_t{b0 + i} * kBlock;
          }
          for (uint32_t i = 0; i < m; ++i) bound[size_t{b0 + i} * r_count + k] = base[i];
        }
      }
    });
    std::vector<uint64_t> at(size_t{blocks} + 1, 0);
    for (uint32_t blk = 0; blk < blocks; ++blk) {
      uint64_t count = 0;
      for (size_t k = 0; k < r_count; ++k)
        count += bound[(size_t{blk} + 1) * r_count + k] - bound[size_t{blk} * r_count + k];
      at[blk + 1] = at[blk] + count;
    }
    paths.resize(kept);
    // A block's working arrays, one set per worker for the call: slot[x - lo], place + 1 of target x
    // of the block (0: none), and its level; then the targets' places and levels in id order. slot
    // is all zero again once a block has counted its targets. Made per task (a task a block), the
    // four arrays cost 64 KiB of zeroing and four allocations a block: at kron-20 (256 blocks) that
    // took 0.2-0.3 ms of a 6-8 ms walk on 2 and on 4 workers.
    struct block_arrays {
      std::vector<uint32_t> slot = std::vector<uint32_t>(kBlock, 0), slot_level = std::vector<uint32_t>(kBlock, 0),
                            place = std::vector<uint32_t>(kBlock, 0), level = std::vector<uint32_t>(kBlock, 0);
    };
    tbb::enumerable_thread_specific<block_arrays> per_worker;
    tbb::parallel_for(tbb::blocked_range<uint32_t>(0, blocks, 1), [&](const tbb::blocked_range<uint32_t>& r) {
      auto& [slot, slot_level, place, level] = per_worker.local();
      for (uint32_t blk = r.begin(); blk != r.end(); ++blk) {
        if (at[blk] >= kept || at[blk] == at[blk + 1]) continue;
        const uint32_t lo = blk * kBlock;
        for (size_t k = 0; k < r_count; ++k) {
          const run& x = runs[k];
          for (size_t i = bound[size_t{blk} * r_count + k], e = bound[(size_t{blk} + 1) * r_count + k]; i < e; ++i) {
            const uint32_t off = x.node(i) - lo;
            slot[off] = x.in_order ? static_cast<uint32_t>(x.first + i) + 1 : x.sorted[i].place + 1;
            slot_level[off] = x.in_order ? x.level : x.sorted[i].level;
          }
        }
        uint32_t count = 0;
        for (uint32_t off = 0, e = std::min(kBlock, n - lo); off < e; ++off) {
          place[count] = slot[off] - 1;
          level[count] = slot_level[off];
          count += slot[off] != 0;
          slot[off] = 0;
        }
        walk(at[blk], std::min<uint64_t>(count, kept - at[blk]), [&](size_t j) { return place[j]; },
             [&](size_t j) { return level[j]; }, std::true_type{});
      }
    });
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
    tbb::parallel_sort(targets.begin(), targets.end(),
                       [](const target& a, const target& b) { return a.node < b.node; });
    paths.resize(kept);
    tbb::parallel_for(tbb::blocked_range<size_t>(0, kept, 256), [&](const tbb::blocked_range<size_t>& r) {
      const target* const run = targets.data() + r.begin();
      walk(r.begin(), r.size(), [&](size_t j) { return run[j].place; }, [&](size_t j) { return run[j].level; },
           std::false_type{});
    });
  }
  return S_OK;
}

}  // namespace vorn::graph::algorithms::path
