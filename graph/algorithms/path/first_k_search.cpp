// The first-k level search as a level_search policy, the result list (cut or splices) and the
// serial verifier.
#include "graph/algorithms/path/first_k_search.h"

#include <algorithm>
#include <atomic>

#include <oneapi/tbb/enumerable_thread_specific.h>
#include <stdexcept>
#include <utility>

#include "graph/algorithms/filter/v2/condition_filter_v2.h"
#include "graph/algorithms/neighbour/v2/khop.h"
#include "graph/algorithms/neighbour/v2/level_search.h"

namespace vorn::graph::algorithms::path {

namespace nb = vorn::graph::algorithms::neighbour;

namespace {

// Marks beside the levels: the start (closed from the outset) and a node whose node test failed.
// No level reaches them: a level never exceeds the node count.
constexpr uint32_t START_MARK = nb::hop_store::BLOCKED;
constexpr uint32_t FAILED_MARK = nb::hop_store::BLOCKED - 1;

query_edge_t make_step(const adjacency_view& v, adjacency_side side, uint64_t e, uint32_t c) noexcept {
  query_edge_t st;
  st.next_node = side == side_out ? (c | STEP_OUT_FLAG) : c;
  st.rel_id = v.rel_ids(side)[e];
  st.edge_type = v.edge_types(side)[e];
  return st;
}

// What one entry does (the order of the tests is the search's contract, see the header).
enum class outcome : uint8_t { skip, found, claimed, alternative };

template <class Marks>
outcome judge(const adjacency_view& v, const first_k_request& r, bool cache, Marks& marks, uint32_t level, uint32_t u,
              adjacency_side side, uint64_t e, uint32_t c) {
  if (c == u) return outcome::skip;
  // A mark, once set, never changes during the search, so a node already marked needs no claim:
  // on a hub every worker would otherwise fight for the node's cache line with compare-and-swaps
  // that cannot succeed.
  const uint32_t seen = marks.get(c);
  if (seen == FAILED_MARK) return outcome::skip;
  if (r.filter) {
    const OperationResult res = nb::step_check(r.filter, v, u, side, e, c);
    if (res != CHECK_PASS) {
      if (res == CHECK_NODE_FAILED && cache) (void)marks.claim(c, FAILED_MARK);  // a lost race: claimed, not closed
      return outcome::skip;
    }
  }
  if (c == r.to && level >= r.min_depth) return outcome::found;
  if (seen != 0) return seen == level ? outcome::alternative : outcome::skip;
  const uint32_t old = marks.claim(c, level);
  if (old == 0) return outcome::claimed;
  return old == level ? outcome::alternative : outcome::skip;
}

struct first_k_policy {
  using item = first_k_item;

  const adjacency_view& v;
  const first_k_request& r;
  nb::hop_store& marks;
  bool cache;
  uint32_t last;  // the last level the search may build
  std::atomic<uint64_t> found{0};
  // Alternatives stay out of the level lists: a dense level loses most of its claims, so keeping
  // them there would multiply what the search walks, joins and scans per level. Each worker keeps
  // its own, in the order it met them (a key per list: one thread-local look-up, no hashing).
  tbb::enumerable_thread_specific<std::vector<item>, tbb::cache_aligned_allocator<std::vector<item>>,
                                  tbb::ets_key_per_instance>
      alternatives;

  static uint32_t node(const item& it) noexcept { return it.node; }
  static bool advances(const item& it) noexcept { return it.kind == item::start || it.kind == item::claimed; }

  template <class Emit>
  void step(uint32_t level, size_t from, uint32_t u, adjacency_side side, uint64_t e, Emit&& emit) {
    const uint32_t c = v.others(side)[e];
    const outcome o = judge(v, r, cache, marks, level, u, side, e, c);
    if (o == outcome::skip) return;
    // Nothing extends the last level, and its alternatives could only splice into longer paths:
    // only its found paths are worth recording.
    if (level == last && o != outcome::found) return;
    item it;
    it.parent = from;
    it.node = c;
    it.step = make_step(v, side, e, c);
    if (o == outcome::alternative) {
      it.kind = item::alternative;
      alternatives.local().push_back(it);
      return;
    }
    if (o == outcome::found) {
      it.kind = item::found;
      found.fetch_add(1, std::memory_order_relaxed);
    } else {
      it.kind = item::claimed;
    }
    emit(it);
  }
  bool go_on(uint32_t, const nb::reach_lists<item>&) const noexcept {
    return found.load(std::memory_order_relaxed) < r.k;
  }
  void before_level(bool parallel, uint64_t entries) { marks.prepare(parallel, entries); }
  bool sides_together() const noexcept { return false; }
};

// The last level worth building: a frontier path of level L holds L distinct claimed nodes, so
// no level beyond the node count can hold one.
uint32_t last_level(const first_k_request& r, uint32_t node_count) noexcept {
  return std::min<uint32_t>(r.max_depth, node_count);
}

}  // namespace

struct first_k_builder {
  static first_k_paths build(const adjacency_view& v, const first_k_request& r) {
    if (r.from >= v.node_count() || r.to >= v.node_count())
      throw std::out_of_range("first-k search: node beyond the tables");
    first_k_paths out;
    nb::hop_store marks(v);
    const uint32_t last = last_level(r, v.node_count());
    first_k_policy pol{v, r, marks, r.filter && r.filter->node_failure_final(), last, {}, {}};
    nb::reach_lists<first_k_item> lists;
    first_k_item seed;
    seed.node = r.from;
    lists.items.push_back(seed);
    marks.set(r.from, START_MARK);
    nb::level_search(v, r.direction, last, pol, lists);

    // Found paths in level order. A level's items are scanned in parallel blocks when it is large;
    // the blocks join in item order, so the order does not depend on the workers.
    std::vector<uint64_t> found;
    out.found_per_level_.assign(lists.levels(), 0);
    for (size_t h = 0; h < lists.levels(); ++h) {
      const size_t b = lists.begin[h];
      const std::vector<uint64_t> here =
          nb::gather_range<uint64_t>(lists.begin[h + 1] - b, [&](uint64_t i, std::vector<uint64_t>& part) {
            if (lists.items[b + i].kind == first_k_item::found) part.push_back(b + i);
          });
      out.found_per_level_[h] = here.size();
      found.insert(found.end(), here.begin(), here.end());
    }
    while (!out.found_per_level_.empty() && out.found_per_level_.back() == 0) out.found_per_level_.pop_back();
    out.items_ = std::move(lists.items);
    out.level_begin_ = std::move(lists.begin);

    if (found.size() > r.k) {
      out.refs_.reserve(static_cast<size_t>(r.k));
      for (size_t i = 0; i < r.k; ++i) out.refs_.push_back({found[i], first_k_paths::NONE});
      return out;
    }
    // k or fewer: every found path, each followed by its splices, cut to k. Built in order and
    // stopped at k, so the list never holds more than k references whatever the alternatives.
    //
    // Only alternatives of the found paths' inner nodes can splice, and there are at most
    // k * (max_depth - 1) of those, while a dense search keeps an alternative for nearly every entry
    // it walks. So the inner nodes are listed first and only their alternatives are kept, by node
    // and, for one node, in the order they were met.
    std::vector<uint32_t> inner;
    std::vector<query_edge_t> p;
    for (const uint64_t place : found) {
      p.clear();
      out.chain(place, p);
      for (size_t g = 0; g + 1 < p.size(); ++g) inner.push_back(p[g].next_node & STEP_NODE_MASK);
    }
    std::sort(inner.begin(), inner.end());
    inner.erase(std::unique(inner.begin(), inner.end()), inner.end());
    // A 4096-bit sieve on the low bits of the inner nodes turns most alternatives away with one
    // load; the rest are looked up.
    std::vector<uint64_t> sieve(64, 0);
    for (const uint32_t n : inner) sieve[(n >> 6) & 63] |= uint64_t{1} << (n & 63);
    const auto is_inner = [&](uint32_t n) {
      return ((sieve[(n >> 6) & 63] >> (n & 63)) & 1) != 0 && std::binary_search(inner.begin(), inner.end(), n);
    };
    if (!inner.empty())
      for (const std::vector<first_k_item>& part : pol.alternatives) {
        const std::vector<first_k_item> kept =
            nb::gather_range<first_k_item>(part.size(), [&](uint64_t i, std::vector<first_k_item>& to) {
              if (is_inner(part[i].node)) to.push_back(part[i]);
            });
        out.alts_.insert(out.alts_.end(), kept.begin(), kept.end());
      }
    const auto by_node = [](const first_k_item& a, const first_k_item& b) { return a.node < b.node; };
    std::stable_sort(out.alts_.begin(), out.alts_.end(), by_node);
    const auto& alts = out.alts_;
    for (const uint64_t place : found) {
      if (out.refs_.size() >= r.k) break;
      out.refs_.push_back({place, first_k_paths::NONE});
      if (alts.empty()) continue;
      p.clear();
      out.chain(place, p);
      const size_t h = p.size();
      for (size_t g = 0; g + 1 < h && out.refs_.size() < r.k; ++g) {
        const uint32_t n = p[g].next_node & STEP_NODE_MASK;
        first_k_item key;
        key.node = n;
        auto it = std::lower_bound(alts.begin(), alts.end(), key, by_node);
        for (; it != alts.end() && it->node == n && out.refs_.size() < r.k; ++it) {
          // An alternative reaches n at the level n was claimed at, so the splice keeps the length;
          // the window test stays as a guard.
          const uint64_t len = out.level_of(it->parent) + 1 + (h - g - 1);
          if (len >= r.min_depth && len <= r.max_depth)
            out.refs_.push_back({place, static_cast<uint64_t>(it - alts.begin())});
        }
      }
    }
    return out;
  }
};

void first_k_paths::chain(uint64_t place, std::vector<query_edge_t>& out) const {
  const size_t first = out.size();
  while (items_[place].kind != first_k_item::start) {
    out.push_back(items_[place].step);
    place = items_[place].parent;
  }
  std::reverse(out.begin() + static_cast<std::ptrdiff_t>(first), out.end());
}

uint32_t first_k_paths::level_of(uint64_t place) const {
  return static_cast<uint32_t>(std::upper_bound(level_begin_.begin(), level_begin_.end(), place) -
                               level_begin_.begin()) -
         1;
}

uint32_t first_k_paths::length(size_t i) const { return level_of(refs_[i].path); }

void first_k_paths::steps(size_t i, std::vector<query_edge_t>& out) const {
  out.clear();
  const ref& rf = refs_[i];
  if (rf.alt == NONE) {
    chain(rf.path, out);
    return;
  }
  std::vector<query_edge_t> whole;
  chain(rf.path, whole);
  chain(alts_[rf.alt].parent, out);
  out.push_back(alts_[rf.alt].step);
  const size_t g1 = out.size();  // the alternative stands for the first g1 steps
  out.insert(out.end(), whole.begin() + static_cast<std::ptrdiff_t>(g1), whole.end());
}

first_k_paths first_k_search(const adjacency_view& v, const first_k_request& r) {
  return first_k_builder::build(v, r);
}

std::vector<uint64_t> first_k_found_serial(const adjacency_view& v, const first_k_request& r) {
  if (r.from >= v.node_count() || r.to >= v.node_count())
    throw std::out_of_range("first-k search: node beyond the tables");
  std::vector<uint32_t> mark(v.node_count(), 0);
  struct plain_marks {
    std::vector<uint32_t>& m;
    uint32_t get(uint32_t n) const { return m.at(n); }
    uint32_t claim(uint32_t n, uint32_t value) {
      const uint32_t old = m.at(n);
      if (old == 0) m[n] = value;
      return old;
    }
  } marks{mark};
  const bool cache = r.filter && r.filter->node_failure_final();
  mark[r.from] = START_MARK;
  std::vector<uint64_t> found_per_level(1, 0);
  std::vector<uint32_t> frontier{r.from}, next;
  uint64_t total = 0;
  const uint32_t last = last_level(r, v.node_count());
  for (uint32_t level = 1; level <= last && !frontier.empty() && total < r.k; ++level) {
    uint64_t found = 0;
    next.clear();
    for (adjacency_side side : {side_out, side_in}) {
      if (!nb::walks(r.direction, side)) continue;
      for (const uint32_t u : frontier)
        for (uint64_t e = v.begin(side, u); e < v.end(side, u); ++e) {
          const outcome o = judge(v, r, cache, marks, level, u, side, e, v.others(side)[e]);
          if (o == outcome::found) ++found;
          if (o == outcome::claimed) next.push_back(v.others(side)[e]);
        }
    }
    found_per_level.push_back(found);
    total += found;
    frontier.swap(next);
  }
  while (!found_per_level.empty() && found_per_level.back() == 0) found_per_level.pop_back();
  return found_per_level;
}

}  // namespace vorn::graph::algorithms::path
