#include "graph/algorithms/neighbour/v2/total_neighbour.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <utility>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/enumerable_thread_specific.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/parallel_sort.h>

#include "graph/algorithms/filter/v2/condition_filter_v2.h"
#include "graph/algorithms/graph_access.h"
#include "graph/algorithms/neighbour/v2/source_search.h"

namespace vorn::graph::algorithms::neighbour {

namespace {

// The distinct nodes of items[1..], ascending: through a bit per node id when they are many (a
// scan of n / 64 words), else by a sort.
std::vector<uint32_t> ascending_nodes(const std::vector<tree_item>& items, uint32_t n) {
  std::vector<uint32_t> out;
  if (items.size() <= 1) return out;
  if ((items.size() - 1) * 16 < n) {
    out.reserve(items.size() - 1);
    for (size_t k = 1; k < items.size(); ++k) out.push_back(items[k].node);
    tbb::parallel_sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
  }
  std::vector<uint64_t> bits((size_t{n} + 63) / 64, 0);
  for (size_t k = 1; k < items.size(); ++k)
    if (items[k].node < n) bits[items[k].node >> 6] |= uint64_t{1} << (items[k].node & 63);
  return gather_range<uint32_t>(bits.size(), [&](uint64_t w, std::vector<uint32_t>& found) {
    for (uint64_t b = bits[w]; b != 0; b &= b - 1) found.push_back(static_cast<uint32_t>(w * 64 + __builtin_ctzll(b)));
  });
}

// Sorts the edges of one start node and, with repeats, keeps each once at the front. Returns how
// many it keeps.
size_t sort_run(edge_id* first, size_t size, bool repeats) {
  if (size > 1 && !std::is_sorted(first, first + size)) {
    if (size <= 16) {
      for (size_t i = 1; i < size; ++i) {
        const edge_id e = first[i];
        size_t j = i;
        for (; j > 0 && e < first[j - 1]; --j) first[j] = first[j - 1];
        first[j] = e;
      }
    } else if (size < (size_t{1} << 14)) {
      std::sort(first, first + size);
    } else {
      tbb::parallel_sort(first, first + size);
    }
  }
  return repeats ? static_cast<size_t>(std::unique(first, first + size) - first) : size;
}

// The m edges edge_at(0..m-1) ascending by (start, end, rel id, type), each once. Many edges are
// put in order by their start node in two passes: a stable scatter into ranges of start ids
// (per-block counts, no shared counters), then each range, small enough to count in cache, by
// its start ids; the few edges of one start node are sorted last. repeats: whether an edge may
// come more than once.
template <class EdgeAt>
std::vector<edge_id> ascending_edges(const adjacency_view& v, uint64_t m, EdgeAt&& edge_at, bool repeats) {
  std::vector<edge_id> out(m);
  const auto by_comparison = [&] {
    for_range(m, [&](uint64_t b, uint64_t e) {
      for (uint64_t k = b; k < e; ++k) out[k] = edge_at(k);
    });
    tbb::parallel_sort(out.begin(), out.end());
    if (repeats) out.erase(std::unique(out.begin(), out.end()), out.end());
    return std::move(out);
  };
  const uint32_t n = v.node_count();
  if (m < search_tuning::scan() || n == 0 || m >= UINT32_MAX) return by_comparison();
  // Ranges of 2^shift start ids, at most 1024 of them.
  const uint32_t shift = static_cast<uint32_t>(std::max(0, static_cast<int>(std::bit_width(n - 1)) - 10));
  const uint32_t ranges = ((n - 1) >> shift) + 1;
  const uint64_t block = std::max<uint64_t>(16384, (m + 255) / 256);
  const uint64_t blocks = (m + block - 1) / block;
  std::vector<uint32_t> at(blocks * ranges, 0);
  std::atomic<bool> beyond{false};  // a start id past the view (not expected): sorted as it comes
  tbb::parallel_for(tbb::blocked_range<uint64_t>(0, blocks, 1), [&](const tbb::blocked_range<uint64_t>& r) {
    for (uint64_t blk = r.begin(); blk != r.end(); ++blk) {
      uint32_t* count = at.data() + blk * ranges;
      for (uint64_t k = blk * block, e = std::min(m, k + block); k < e; ++k) {
        const uint32_t s = edge_at(k).start_id;
        if (s < n) ++count[s >> shift];
        else beyond.store(true, std::memory_order_relaxed);
      }
    }
  });
  if (beyond.load()) return by_comparison();
  // at[blk, r]: where block blk's edges of range r go; range r is out[first[r], first[r + 1]).
  std::vector<uint32_t> first(ranges + 1);
  uint32_t sum = 0;
  for (uint32_t rg = 0; rg < ranges; ++rg) {
    first[rg] = sum;
    for (uint64_t blk = 0; blk < blocks; ++blk) sum += std::exchange(at[blk * ranges + rg], sum);
  }
  first[ranges] = sum;
  tbb::parallel_for(tbb::blocked_range<uint64_t>(0, blocks, 1), [&](const tbb::blocked_range<uint64_t>& r) {
    for (uint64_t blk = r.begin(); blk != r.end(); ++blk) {
      uint32_t* place = at.data() + blk * ranges;
      for (uint64_t k = blk * block, e = std::min(m, k + block); k < e; ++k) {
        const edge_id edge = edge_at(k);
        out[place[edge.start_id >> shift]++] = edge;
      }
    }
  });
  // Each range by its start ids through a copy, then each start's edges; with repeats, the kept
  // edges close up at the range's front.
  std::vector<uint32_t> kept(ranges);
  struct scratch {
    std::vector<uint32_t> count;
    std::vector<edge_id> copy;
  };
  tbb::enumerable_thread_specific<scratch> scratches;
  const uint32_t width = uint32_t{1} << shift;
  tbb::parallel_for(tbb::blocked_range<uint32_t>(0, ranges, 1), [&](const tbb::blocked_range<uint32_t>& r) {
    scratch& sc = scratches.local();
    for (uint32_t rg = r.begin(); rg != r.end(); ++rg) {
      edge_id* const base = out.data() + first[rg];
      const size_t size = first[rg + 1] - first[rg];
      const uint32_t lo = rg << shift;
      sc.count.assign(width + 1, 0);
      for (size_t k = 0; k < size; ++k) ++sc.count[base[k].start_id - lo + 1];
      for (uint32_t x = 0; x < width; ++x) sc.count[x + 1] += sc.count[x];
      sc.copy.resize(size);
      for (size_t k = 0; k < size; ++k) sc.copy[sc.count[base[k].start_id - lo]++] = base[k];
      // count[x] now ends start lo + x's edges in the copy.
      size_t write = 0;
      for (uint32_t x = 0, begin = 0; x < width; begin = sc.count[x], ++x) {
        const size_t keep = sort_run(sc.copy.data() + begin, sc.count[x] - begin, repeats);
        std::copy(sc.copy.data() + begin, sc.copy.data() + begin + keep, base + write);
        write += keep;
      }
      kept[rg] = static_cast<uint32_t>(write);
    }
  });
  if (repeats) {
    // The ranges move down in order onto the room their repeats left.
    size_t write = 0;
    for (uint32_t rg = 0; rg < ranges; ++rg) {
      if (write != first[rg]) std::copy(out.data() + first[rg], out.data() + first[rg] + kept[rg], out.data() + write);
      write += kept[rg];
    }
    out.resize(write);
  }
  return out;
}

}  // namespace

total_neighbour::total_neighbour(memdb::graph_data_interface2* graph)
    : graph_(graph), filter_(std::make_unique<filter::condition_filter_v2>(graph)) {}

total_neighbour::~total_neighbour() = default;

STATUS_ENUM total_neighbour::query(const std::vector<uint32_t>& start_nodes, int min_hop, int max_hop,
                                   SearchDirectionType direction, const std::string& condition,
                                   std::vector<uint32_t>& result_nodes, std::vector<edge_id>& result_edges) {
  if (max_hop <= 0 || min_hop <= 0 || min_hop > max_hop) return S_INVALID_PARAMETER;
  if (!graph_) return S_INTERNAL_SERVER_ERROR;
  const graph_access g(graph_);
  const size_t n = g.nodes().size();
  if (!condition.empty() && !filter_->sql_parser(condition)) return S_INVALID_PARAMETER;
  for (uint32_t s : start_nodes)
    if (s >= n || g.node_type(s) == EMPTY_TYPE) return S_INVALID_PARAMETER;

  const adjacency_view_ref ref = g.view();
  const adjacency_view& v = *ref;
  const uint32_t lo = static_cast<uint32_t>(min_hop);
  // No level past the node count holds a node.
  const uint32_t hi = static_cast<uint32_t>(std::min<uint64_t>(static_cast<uint64_t>(max_hop), v.node_count()));
  source_request r;
  r.max_level = hi;
  r.direction = direction;
  r.filter = filter_->has_condition() ? filter_.get() : nullptr;
  hop_store hops(v);
  std::vector<reach_lists<tree_item>> searches(start_nodes.size());
  for (size_t i = 0; i < start_nodes.size(); ++i) {
    r.source = start_nodes[i];
    tree_search(v, r, hops, searches[i]);
    hops.reset();
  }
  std::vector<uint32_t> listed;  // the window's nodes of every search
  std::vector<edge_id> edges;
  if (searches.size() == 1 && lo == 1) {
    // One search listing its whole reach: every item after the start is listed and its claiming
    // edge lies on its path; there is nothing to walk and no edge comes twice.
    const std::vector<tree_item>& items = searches[0].items;
    listed = ascending_nodes(items, v.node_count());
    edges = ascending_edges(v, items.size() - 1, [&](uint64_t k) { return items[k + 1].edge; }, false);
  } else {
    for (const reach_lists<tree_item>& lists : searches)
      for (size_t h = lo; h < lists.levels(); ++h)
        for (size_t k = 0; k < lists.level_size(h); ++k) listed.push_back(lists.level(h)[k].node);
    tbb::parallel_sort(listed.begin(), listed.end());
    listed.erase(std::unique(listed.begin(), listed.end()), listed.end());

    // Every listed node's path edges, per search, walked back until the start or an earlier walk.
    // A search's own window (its items from level lo on) is listed; an item nearer the start only
    // when another search lists its node.
    tbb::enumerable_thread_specific<std::vector<edge_id>> local;
    tbb::parallel_for(tbb::blocked_range<size_t>(0, searches.size(), 1), [&](const tbb::blocked_range<size_t>& b) {
      std::vector<edge_id>& out = local.local();
      for (size_t i = b.begin(); i != b.end(); ++i) {
        const std::vector<tree_item>& items = searches[i].items;
        const size_t window = lo < searches[i].begin.size() ? searches[i].begin[lo] : items.size();
        std::vector<uint8_t> walked(items.size(), 0);
        for (size_t j = 1; j < items.size(); ++j) {
          if (j < window && !std::binary_search(listed.begin(), listed.end(), items[j].node)) continue;
          for (size_t k = j; k != 0 && !walked[k]; k = items[k].from) {
            walked[k] = 1;
            out.push_back(items[k].edge);
          }
        }
      }
    });
    std::vector<edge_id> walked;
    for (const auto& part : local) walked.insert(walked.end(), part.begin(), part.end());
    edges = ascending_edges(v, walked.size(), [&](uint64_t k) { return walked[k]; }, true);
  }

  result_nodes.insert(result_nodes.end(), listed.begin(), listed.end());
  result_edges = std::move(edges);
  return S_OK;
}

}  // namespace vorn::graph::algorithms::neighbour
