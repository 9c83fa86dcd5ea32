// bidirectional_search: the two sides as level-search steps, the link of joining edges into
// paths, and the serial verifier.
#include "graph/algorithms/neighbour/v2/bidirectional_search.h"
#include "graph/algorithms/search/source_search.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <memory>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>

namespace vorn::graph::algorithms::neighbour {

using algorithms::search::edge_of;

using memdb::v2::kernels::adjacency_side;
using memdb::v2::kernels::adjacency_view;
using memdb::v2::kernels::hop_store;
using memdb::v2::kernels::level_search_step;
using memdb::v2::kernels::reach_lists;

namespace {

inline uint32_t level_bits(int32_t level) noexcept { return static_cast<uint32_t>(level); }
inline int32_t level_of(uint32_t bits) noexcept { return static_cast<int32_t>(bits); }

// The claiming edge of a node: entry `entry` of `parent`'s row on `side`.
struct parent_record {
  uint32_t parent;
  adjacency_side side;
  uint64_t entry;
};

// A claimed node (kind 0, advancing), or a joining edge: entry `entry` of `node`'s row on side
// kind - 1 (not advancing).
struct bidir_item {
  uint32_t node = 0;
  uint32_t kind = 0;
  uint64_t entry = 0;
};

struct side_policy {
  using item = bidir_item;
  const adjacency_view& v;
  hop_store& hops;
  parent_record* parents;
  const edge_rule& rule;
  int32_t claim_level;    // the level this expansion gives
  int32_t other_level;    // the other side's newest level; 0 while it is only its endpoint
  uint32_t other_endpoint;
  std::atomic<uint64_t>& joins;
  uint64_t limit;

  static uint32_t node(const item& i) noexcept { return i.node; }
  static bool advances(const item& i) noexcept { return i.kind == 0; }

  template <class Emit>
  void step(uint32_t, size_t, uint32_t u, adjacency_side side, uint64_t e, Emit&& emit) {
    if (joins.load(std::memory_order_relaxed) >= limit) return;
    const uint32_t w = v.others(side)[e];
    const int32_t lv = level_of(hops.get(w));
    bool join;
    if (other_level == 0 ? w == other_endpoint : lv == other_level) join = true;
    else if (lv == 0) join = false;
    else return;  // own side, closed, or an older level of the other side
    switch (test_step(rule, v, u, side, e, w)) {
      case step_verdict::pass:
        break;
      case step_verdict::reject:
        if (!join) (void)hops.claim(w, kMark);  // whoever claimed it first keeps it
        return;
      case step_verdict::drop:
        return;
    }
    if (join) {
      if (joins.fetch_add(1, std::memory_order_relaxed) < limit) emit(item{u, 1u + side, e});
      return;
    }
    if (hops.claim(w, level_bits(claim_level)) != 0) return;
    parents[w] = parent_record{u, side, e};
    emit(item{w, 0, 0});
  }
  bool go_on(uint32_t, const reach_lists<item>&) { return true; }
  void before_level(bool parallel, uint64_t entries) { hops.prepare(parallel, entries); }
  bool sides_together() const noexcept { return true; }
};

// A partial path: the node at its growing end and its slot.
struct linker {
  uint32_t node;
  uint64_t slot;
};

class linking {
 public:
  linking(const adjacency_view& v, const bidirectional_request& r, const hop_store& hops, const parent_record* parents,
          uint32_t a, uint32_t b, std::vector<std::vector<edge_id>>& paths)
      : v_(v), r_(r), hops_(hops), parents_(parents), a_(a), length_(a + b + 1), paths_(paths) {
    paths_.assign(r.limit, {});
    complete_.assign(r.limit, 0);
  }

  // One joining edge: entry e of owner's row on side s; from_start says which side owner is on.
  void link(uint32_t owner, adjacency_side s, uint64_t e, bool from_start) {
    const uint64_t slot = found_.fetch_add(1, std::memory_order_relaxed);
    if (slot >= r_.limit) return;
    const uint32_t other = v_.others(s)[e];
    const uint32_t start_meet = from_start ? owner : other;
    const uint32_t end_meet = from_start ? other : owner;
    std::vector<edge_id>& p = paths_[slot];
    p.assign(length_, edge_id{});
    p[a_] = edge_of(v_, owner, s, e);
    std::vector<linker> cur{{start_meet, slot}}, next;
    // Backward: position d joins start depth d and d + 1.
    for (uint32_t d = a_; d-- > 0;) {
      for (const linker& l : cur) {
        if (!slots_left()) {
          complete_backward(l, d, end_meet);
          continue;
        }
        branch(l, d, reverse_direction(r_.direction), d == 0 ? r_.start : 0, static_cast<int32_t>(d), next);
      }
      cur.swap(next);
      next.clear();
    }
    for (linker& l : cur) l.node = end_meet;
    // Forward: position o joins end depth length - o and length - o - 1.
    for (uint32_t o = a_ + 1; o < length_; ++o) {
      const uint32_t j = length_ - o - 1;  // end depth of the node this pass reaches
      for (const linker& l : cur) {
        if (!slots_left()) {
          complete_forward(l, o);
          continue;
        }
        branch(l, o, r_.direction, j == 0 ? r_.end : 0, -static_cast<int32_t>(j), next);
      }
      cur.swap(next);
      next.clear();
    }
    for (const linker& l : cur) complete_[l.slot] = 1;
  }

  // The complete paths, in slot order.
  void finish() {
    const uint64_t granted = std::min<uint64_t>(found_.load(), r_.limit);
    size_t kept = 0;
    for (uint64_t s = 0; s < granted; ++s)
      if (complete_[s]) {
        if (kept != s) paths_[kept] = std::move(paths_[s]);
        ++kept;
      }
    paths_.resize(kept);
  }

 private:
  bool slots_left() const noexcept { return found_.load(std::memory_order_relaxed) < r_.limit; }

  // The records of l.node in direction dir that reach the endpoint `endpoint` (when level is 0) or
  // a node of `level`: the first continues l's slot, each further one claims a slot of its own.
  //
  // On a path of two edges the step back into the start node is the start side's first step
  // turned round: it is taken over the start's own records that reach l.node, each tested as that
  // expansion tests it, with l.node as the reached node. The start node itself is then never
  // tested, as on a path of one edge, and the middle node is tested with each edge next to it.
  void branch(const linker& l, uint32_t k, int dir, uint32_t endpoint, int32_t level, std::vector<linker>& next) {
    bool first = true;
    const uint32_t m = l.node;
    const bool from_start = length_ == 2 && level == 0 && endpoint == r_.start && k == 0;
    const uint32_t owner = from_start ? r_.start : m;
    bool stop = false;
    v_.for_each_entry(owner, from_start ? r_.direction : dir, [&](adjacency_side s, uint64_t e) {
      if (stop) return;
      const uint32_t x = v_.others(s)[e];
      if (from_start ? x != m : level == 0 ? x != endpoint : level_of(hops_.get(x)) != level) return;
      if (test_step(r_.rule, v_, owner, s, e, x) != step_verdict::pass) return;
      const uint32_t reached = from_start ? r_.start : x;
      if (first) {
        first = false;
        paths_[l.slot][k] = edge_of(v_, owner, s, e);
        next.push_back({reached, l.slot});
        return;
      }
      const uint64_t slot = found_.fetch_add(1, std::memory_order_relaxed);
      if (slot >= r_.limit) {
        stop = true;
        return;
      }
      paths_[slot] = paths_[l.slot];
      paths_[slot][k] = edge_of(v_, owner, s, e);
      next.push_back({reached, slot});
    });
  }

  // Positions from..0 along the parents of m (start side), then the end side from end_meet.
  void complete_backward(const linker& l, uint32_t from, uint32_t end_meet) {
    std::vector<edge_id>& p = paths_[l.slot];
    uint32_t x = l.node;
    for (uint32_t k = from + 1; k-- > 0;) {
      const parent_record& pr = parents_[x];
      p[k] = edge_of(v_, pr.parent, pr.side, pr.entry);
      x = pr.parent;
    }
    walk_end_side(p, end_meet, a_ + 1);
    complete_[l.slot] = 1;
  }
  void complete_forward(const linker& l, uint32_t from) {
    walk_end_side(paths_[l.slot], l.node, from);
    complete_[l.slot] = 1;
  }
  void walk_end_side(std::vector<edge_id>& p, uint32_t x, uint32_t from) {
    for (uint32_t k = from; k < length_; ++k) {
      const parent_record& pr = parents_[x];
      p[k] = edge_of(v_, pr.parent, pr.side, pr.entry);
      x = pr.parent;
    }
  }

  const adjacency_view& v_;
  const bidirectional_request& r_;
  const hop_store& hops_;
  const parent_record* parents_;
  const uint32_t a_, length_;  // edges before the joining one, and in all
  std::vector<std::vector<edge_id>>& paths_;
  std::vector<char> complete_;
  std::atomic<uint64_t> found_{0};
};

}  // namespace

void bidirectional_shortest(const adjacency_view& v, const bidirectional_request& r,
                            std::vector<std::vector<edge_id>>& paths) {
  paths.clear();
  const uint32_t n = v.node_count();
  if (r.limit == 0 || r.max_depth == 0 || r.start >= n || r.end >= n || r.direction < 0 || r.direction > 2) return;
  hop_store hops(v);
  hops.set(r.start, kMark);
  hops.set(r.end, kMark);
  // Written for a node when it is claimed and read only for claimed nodes: never cleared.
  std::unique_ptr<parent_record[]> parents(new parent_record[n]);
  reach_lists<bidir_item> sides[2];  // 0 start, 1 end
  sides[0].items.push_back({r.start, 0, 0});
  sides[1].items.push_back({r.end, 0, 0});
  uint32_t depth[2] = {0, 0};
  std::atomic<uint64_t> joins{0};
  const uint32_t max_depth = std::min(r.max_depth, std::max<uint32_t>(n, 1));
  for (uint32_t k = 1; k <= max_depth; ++k) {
    const int s = (k & 1) ? 0 : 1;  // the side that grows
    const int o = 1 - s;
    const int32_t sign = s == 0 ? 1 : -1;
    side_policy pol{v,
                    hops,
                    parents.get(),
                    r.rule,
                    sign * static_cast<int32_t>(depth[s] + 1),
                    -sign * static_cast<int32_t>(depth[o]),
                    s == 0 ? r.end : r.start,
                    joins,
                    r.limit};
    const bool more =
        level_search_step(v, s == 0 ? r.direction : reverse_direction(r.direction), k, pol, sides[s]);
    if (joins.load() > 0) {
      const reach_lists<bidir_item>& l = sides[s];
      const uint32_t a = s == 0 ? depth[0] : depth[1];
      const uint32_t b = s == 0 ? depth[1] : depth[0];
      std::vector<bidir_item> joining;
      for (size_t i = l.begin[l.levels() - 1]; i < l.items.size(); ++i)
        if (l.items[i].kind != 0) joining.push_back(l.items[i]);
      linking lk(v, r, hops, parents.get(), s == 0 ? a : b, s == 0 ? b : a, paths);
      tbb::parallel_for(tbb::blocked_range<size_t>(0, joining.size(), 1), [&](const tbb::blocked_range<size_t>& rg) {
        for (size_t i = rg.begin(); i != rg.end(); ++i)
          lk.link(joining[i].node, static_cast<adjacency_side>(joining[i].kind - 1), joining[i].entry, s == 0);
      });
      lk.finish();
      return;
    }
    ++depth[s];
    if (!more) return;
  }
}

int64_t shortest_length_serial(const adjacency_view& v, uint32_t start, uint32_t end, uint32_t max_depth, int direction,
                               const edge_rule& rule) {
  const uint32_t n = v.node_count();
  if (start >= n || end >= n || direction < 0 || direction > 2) return -1;
  std::vector<int64_t> dist(n, -1);
  std::vector<char> closed(n, 0);
  dist[start] = 0;
  closed[start] = closed[end] = 1;
  std::deque<uint32_t> queue{start};
  while (!queue.empty()) {
    const uint32_t u = queue.front();
    queue.pop_front();
    const int64_t d = dist[u];
    if (d + 1 > static_cast<int64_t>(max_depth)) break;
    int64_t found = -1;
    v.for_each_entry(u, direction, [&](adjacency_side s, uint64_t e) {
      if (found >= 0) return;
      const uint32_t w = v.others(s)[e];
      if (w == end) {
        // The end node itself is tested only over an edge from the start node; over a longer path
        // the step's node test falls on the node before it.
        if (test_step(rule, v, u, s, e, u == start ? w : u) == step_verdict::pass) found = d + 1;
        return;
      }
      if (closed[w] || dist[w] >= 0) return;
      const step_verdict verdict = test_step(rule, v, u, s, e, w);
      if (verdict == step_verdict::reject) closed[w] = 1;
      if (verdict != step_verdict::pass) return;
      dist[w] = d + 1;
      queue.push_back(w);
    });
    if (found >= 0) return found;
  }
  return -1;
}

}  // namespace vorn::graph::algorithms::neighbour
