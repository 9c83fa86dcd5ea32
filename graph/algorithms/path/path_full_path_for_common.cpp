#include "graph/algorithms/path/path_full_path_for_common.h"

#include <algorithm>
#include <atomic>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/enumerable_thread_specific.h>
#include <oneapi/tbb/parallel_for.h>

#include "common/kernel/src/db_time.h"
#include "graph/algorithms/filter/v2/condition_filter_v2.h"
#include "graph/algorithms/search/khop.h"
#include "graph/algorithms/search/source_search.h"
#include "graph/inmem-db/src/v2/graph_data_interface2.h"
#include "graph/inmem-db/src/v2/graph_result_types.h"
#include "graph/inmem-db/src/v2/store/adjacency_cache.h"

namespace vorn::graph::algorithms::path {

using memdb::v2::kernels::adjacency_side;
using memdb::v2::kernels::adjacency_view;
using memdb::v2::adjacency_view_of;
using memdb::v2::kernels::adjacency_view_ref;
using memdb::v2::kernels::side_in;
using memdb::v2::kernels::side_out;
using algorithms::search::edge_of;
using algorithms::search::step_check;
using memdb::v2::kernels::walks;

namespace {

// A path being extended: its nodes (the source first) and its edges.
struct path_state {
  std::vector<uint32_t> nodes;
  std::vector<edge_id> edges;
};

// Entries of the first levels below this count are walked on the calling worker.
constexpr size_t kSpreadEntries = 32;
// Entries walked between two looks at the clock.
constexpr uint64_t kClockEvery = 1024;

// One enumeration of the qualifying paths from one source. Pass 1 (final == null) collects the
// last nodes of the paths recorded under the candidates (none: any node); pass 2 collects the
// edges of the paths that end in `final`.
struct enumeration {
  const adjacency_view& v;
  const filter::condition_filter_v2* filter;
  const std::vector<uint32_t>& sources;  // sorted
  int direction;
  uint32_t min_len, max_len;
  const std::vector<uint32_t>* candidates;  // sorted; null: any node
  const std::vector<uint32_t>* final;       // sorted; pass 2 only
  tbb::tick_count clock_start;
  std::atomic<bool>& timed_out;
  tbb::enumerable_thread_specific<std::vector<uint32_t>> ends;
  tbb::enumerable_thread_specific<std::vector<edge_id>> edges;

  bool accept(const path_state& p, adjacency_side side, uint64_t e, uint32_t w) const {
    if (std::binary_search(sources.begin(), sources.end(), w)) return false;
    if (std::find(p.nodes.begin(), p.nodes.end(), w) != p.nodes.end()) return false;
    return !filter || step_check(filter, v, p.nodes.back(), side, e, w) == CHECK_PASS;
  }
  // The path p followed by the step to w (of length len) is recorded.
  void record(const path_state& p, const edge_id& step, uint32_t w, uint32_t len) {
    if (len < min_len) return;
    if (!final) {
      if (!candidates || std::binary_search(candidates->begin(), candidates->end(), w)) ends.local().push_back(w);
      return;
    }
    if (!std::binary_search(final->begin(), final->end(), w)) return;
    std::vector<edge_id>& out = edges.local();
    out.insert(out.end(), p.edges.begin(), p.edges.end());
    out.push_back(step);
  }
  bool out_of_time() {
    if (db_time::is_thread_timeout(clock_start)) timed_out.store(true, std::memory_order_relaxed);
    return timed_out.load(std::memory_order_relaxed);
  }

  // Depth-first over an explicit stack from the last node of p (p is restored on return).
  void dfs(path_state& p) {
    struct frame {
      uint32_t node;
      int side;  // 0: out entries, 1: in entries
      uint64_t cur, end;
    };
    const auto open_side = [&](frame& f) {
      while (f.side < 2) {
        const adjacency_side s = f.side == 0 ? side_out : side_in;
        if (walks(direction, s) && f.node < v.node_count()) {
          f.cur = v.begin(s, f.node);
          f.end = v.end(s, f.node);
          if (f.cur < f.end) return;
        }
        ++f.side;
      }
    };
    std::vector<frame> stack;
    frame root{p.nodes.back(), 0, 0, 0};
    open_side(root);
    stack.push_back(root);
    uint64_t walked = 0;
    while (!stack.empty()) {
      frame& f = stack.back();
      if (f.side >= 2) {
        stack.pop_back();
        if (!stack.empty()) {
          p.nodes.pop_back();
          p.edges.pop_back();
        }
        continue;
      }
      if (f.cur == f.end) {
        ++f.side;
        open_side(f);
        continue;
      }
      if (++walked % kClockEvery == 0 && out_of_time()) return;
      const adjacency_side s = f.side == 0 ? side_out : side_in;
      const uint64_t e = f.cur++;
      const uint32_t w = v.others(s)[e];
      if (!accept(p, s, e, w)) continue;
      const edge_id step = edge_of(v, f.node, s, e);
      const uint32_t len = static_cast<uint32_t>(p.nodes.size());
      record(p, step, w, len);
      if (len < max_len) {
        p.nodes.push_back(w);
        p.edges.push_back(step);
        frame next{w, 0, 0, 0};
        open_side(next);
        stack.push_back(next);
      }
    }
  }

  // The first two levels spread over the workers, then depth-first.
  void explore(path_state& p) {
    if (p.nodes.size() > 2) {
      dfs(p);
      return;
    }
    const uint32_t n = p.nodes.back();
    if (n >= v.node_count()) return;
    std::vector<std::pair<adjacency_side, uint64_t>> entries;
    for (adjacency_side s : {side_out, side_in})
      if (walks(direction, s))
        for (uint64_t e = v.begin(s, n); e < v.end(s, n); ++e) entries.emplace_back(s, e);
    const auto one = [&](path_state& q, adjacency_side s, uint64_t e) {
      if (timed_out.load(std::memory_order_relaxed)) return;
      const uint32_t w = v.others(s)[e];
      if (!accept(q, s, e, w)) return;
      const edge_id step = edge_of(v, n, s, e);
      const uint32_t len = static_cast<uint32_t>(q.nodes.size());
      record(q, step, w, len);
      if (len >= max_len) return;
      q.nodes.push_back(w);
      q.edges.push_back(step);
      explore(q);
      q.nodes.pop_back();
      q.edges.pop_back();
    };
    if (entries.size() < kSpreadEntries) {
      for (const auto& [s, e] : entries) one(p, s, e);
      return;
    }
    if (out_of_time()) return;
    tbb::parallel_for(tbb::blocked_range<size_t>(0, entries.size(), 1), [&](const tbb::blocked_range<size_t>& r) {
      path_state q = p;
      for (size_t i = r.begin(); i != r.end(); ++i) one(q, entries[i].first, entries[i].second);
    });
  }
};

template <class T>
std::vector<T> joined(tbb::enumerable_thread_specific<std::vector<T>>& parts) {
  std::vector<T> out;
  for (auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace

STATUS_ENUM path_full_path_for_common<false>::query(const std::vector<uint32_t>& sources, int min_hop, int max_hop,
                                                    SearchDirectionType direction, const std::string& condition,
                                                    memdb::node_list& nodes, memdb::edge_list& edges) {
  nodes.clear();
  edges.clear();
  if (algorithms::search::bad_window(min_hop, max_hop) || sources.empty()) return S_INVALID_PARAMETER;
  if (!graph_) return S_INTERNAL_SERVER_ERROR;
  for (uint32_t s : sources)
    if (s >= graph_->get_node_id_size() || graph_->get_node_type_i(s) >= EMPTY_TYPE) return S_NODE_NOT_EXIST;
  if (!condition.empty() && !filter_->sql_parser(condition)) return S_INVALID_PARAMETER;

  const adjacency_view_ref ref = adjacency_view_of(*graph_);
  const adjacency_view& v = *ref;
  std::vector<uint32_t> blocked = sources;
  std::sort(blocked.begin(), blocked.end());
  blocked.erase(std::unique(blocked.begin(), blocked.end()), blocked.end());
  const filter::condition_filter_v2* f = filter_->has_condition() ? filter_.get() : nullptr;
  // Paths never repeat a node, so none is longer than the node count.
  const uint32_t max_len = algorithms::search::reachable_max(max_hop, v.node_count());
  std::atomic<bool> timed_out{false};
  const tbb::tick_count clock_start = db_time::thread_start;
  const auto enumerate = [](uint32_t source, enumeration& en) {
    path_state p;
    p.nodes.push_back(source);
    en.explore(p);
  };

  std::vector<uint32_t> common;
  for (size_t j = 0; j < sources.size(); ++j) {
    enumeration en{v, f, blocked, direction, static_cast<uint32_t>(min_hop), max_len, j == 0 ? nullptr : &common,
                   nullptr, clock_start, timed_out, {}, {}};
    enumerate(sources[j], en);
    if (timed_out.load()) return S_SERVER_TIMEOUT;
    common = joined(en.ends);
    if (common.empty()) return S_OK;
  }
  std::vector<edge_id> found;
  for (uint32_t source : sources) {
    enumeration en{v, f, blocked, direction, static_cast<uint32_t>(min_hop), max_len, nullptr, &common,
                   clock_start, timed_out, {}, {}};
    enumerate(source, en);
    if (timed_out.load()) return S_SERVER_TIMEOUT;
    const std::vector<edge_id> part = joined(en.edges);
    found.insert(found.end(), part.begin(), part.end());
  }
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  nodes.grow_by(common.begin(), common.end());
  edges.grow_by(found.begin(), found.end());
  return S_OK;
}

}  // namespace vorn::graph::algorithms::path
