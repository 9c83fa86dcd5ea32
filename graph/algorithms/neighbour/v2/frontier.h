// frontier: one level of a level-synchronous breadth-first search over the adjacency view, shared by
// the searches that walk level by level (the combined k-hop neighbourhood, the unweighted shortest
// paths). A level is a list of the nodes reached last (the frontier); expanding it visits only
// their entries, so a level costs the frontier's degree sum, not a scan of every node id.
//
// expand_frontier calls step(position, node, side, entry) for every entry of every frontier node on
// one side of the view (position is the node's place in the frontier); step decides whether the
// entry reaches a new node (usually by an atomic claim on that node) and returns what to append to
// the next level, or nothing. Every worker appends to its own buffer; the buffers are joined after
// the level, so the next frontier holds each claimed item once, in no defined order. Small
// frontiers are expanded on the calling thread.
//
// A search over both directions expands the out side of a level completely before its in side, so
// an out entry wins a node that both sides reach at the same level.
//
// Thread-safety: step runs on many workers at once; it must only claim through atomics and write
// what its claim owns.
#pragma once
#include <cstdint>
#include <optional>
#include <vector>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/enumerable_thread_specific.h>
#include <oneapi/tbb/parallel_for.h>

#include "graph/inmem-db/src/v2/kernels/adjacency_view.h"

namespace vorn::graph::algorithms::neighbour {

using memdb::v2::kernels::adjacency_side;
using memdb::v2::kernels::adjacency_view;

// Frontiers below this size are expanded serially.
inline constexpr size_t kSerialFrontier = 64;

template <class Item, class Step>
void expand_frontier(const adjacency_view& v, const std::vector<uint32_t>& frontier, adjacency_side side, Step&& step,
                     std::vector<Item>& next) {
  const auto expand = [&](size_t p, std::vector<Item>& out) {
    const uint32_t u = frontier[p];
    if (u >= v.node_count()) return;
    for (uint64_t e = v.begin(side, u), end = v.end(side, u); e < end; ++e) {
      std::optional<Item> got = step(p, u, side, e);
      if (got) out.push_back(*got);
    }
  };
  if (frontier.size() < kSerialFrontier) {
    for (size_t p = 0; p < frontier.size(); ++p) expand(p, next);
    return;
  }
  tbb::enumerable_thread_specific<std::vector<Item>> local;
  tbb::parallel_for(tbb::blocked_range<size_t>(0, frontier.size(), 16), [&](const tbb::blocked_range<size_t>& r) {
    std::vector<Item>& out = local.local();
    for (size_t p = r.begin(); p != r.end(); ++p) expand(p, out);
  });
  for (const std::vector<Item>& part : local) next.insert(next.end(), part.begin(), part.end());
}

}  // namespace vorn::graph::algorithms::neighbour
