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
  first_k_buffers& b;  // the workers' alternatives and level lists
  std::atomic<uint64_t> found{0};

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
      b.alternatives.local().push_back(it);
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
  // A step's first read is the mark of a random node: asking for it a few entries ahead overlaps
  // those cache misses (see level_search.h).
  void prefetch(adjacency_side side, uint64_t e) const noexcept { marks.prefetch(v.others(side)[e]); }
  // The workers' lists of a parallel level: kept in the buffers, so a later level or query reuses
  // their memory.
  first_k_buffers::worker_items& level_buffers() noexcept { return b.level_parts; }
};

// The last level worth building: a frontier path of level L holds L distinct claimed nodes, so
// no level beyond the node count can hold one.
uint32_t last_level(const first_k_request& r, uint32_t node_count) noexcept {
  return std::min<uint32_t>(r.max_depth, node_count);
}

}  // namespace

struct first_k_builder {
  // Runs the search in the given buffers (borrowed by the result), or in the result's own.
  static first_k_paths run(const adjacency_view& v, const first_k_request& r, first_k_buffers* shared) {
    if (!shared) {
      first_k_paths out;
      build(v, r, *out.own_);
      return out;
    }
    build(v, r, *shared);
    return first_k_paths::over(*shared);
  }

  static void build(const adjacency_view& v, const first_k_request& r, first_k_buffers& b) {
    if (r.from >= v.node_count() || r.to >= v.node_count())
      throw std::out_of_range("first-k search: node beyond the tables");
    b.reset();
    nb::hop_store marks(v);
    const uint32_t last = last_level(r, v.node_count());
    first_k_policy pol{v, r, marks, r.filter && r.filter->node_failure_final(), last, b, {}};
    // The level lists run in the buffers' memory and go back there after the search.
    nb::reach_lists<first_k_item> lists;
    lists.items.swap(b.items);
    lists.begin.swap(b.level_begin);
    lists.begin.push_back(0);
    first_k_item seed;
    seed.node = r.from;
    lists.items.push_back(seed);
    marks.set(r.from, START_MARK);
    nb::level_search(v, r.direction, last, pol, lists);
    b.items.swap(lists.items);
    b.level_begin.swap(lists.begin);

    // Found paths in level order. A level's items are scanned in parallel blocks when it is large;
    // the blocks join in item order, so the order does not depend on the workers.
    std::vector<uint64_t>& found = b.found;
    const size_t levels = b.level_begin.size() - 1;
    b.found_per_level.assign(levels, 0);
    for (size_t h = 0; h < levels; ++h) {
      const size_t lo = b.level_begin[h], n = b.level_begin[h + 1] - lo;
      const size_t before = found.size();
      if (n < nb::search_tuning::scan()) {
        for (size_t i = lo; i < lo + n; ++i)
          if (b.items[i].kind == first_k_item::found) found.push_back(i);
      } else {
        const std::vector<uint64_t> here = nb::gather_range<uint64_t>(n, [&](uint64_t i, std::vector<uint64_t>& part) {
          if (b.items[lo + i].kind == first_k_item::found) part.push_back(lo + i);
        });
        found.insert(found.end(), here.begin(), here.end());
      }
      b.found_per_level[h] = found.size() - before;
    }
    while (!b.found_per_level.empty() && b.found_per_level.back() == 0) b.found_per_level.pop_back();

    if (found.size() > r.k) {
      b.refs.reserve(static_cast<size_t>(r.k));
      for (size_t i = 0; i < r.k; ++i) b.refs.push_back({found[i], first_k_none});
      return;
    }
    // k or fewer: every found path, each followed by its splices, cut to k. Built in order and
    // stopped at k, so the list never holds more than k references whatever the alternatives.
    //
    // Only alternatives of the found paths' inner nodes can splice, and there are at most
    // k * (max_depth - 1) of those, while a dense search keeps an alternative for nearly every entry
    // it walks. So the inner nodes are listed first and only their alternatives are kept, by node
    // and, for one node, in the order they were met.
    const first_k_paths view = first_k_paths::over(b);
    std::vector<uint32_t>& inner = b.inner;
    std::vector<query_edge_t>& p = b.path;
    for (const uint64_t place : found) {
      p.clear();
      view.chain(place, p);
      for (size_t g = 0; g + 1 < p.size(); ++g) inner.push_back(p[g].next_node & STEP_NODE_MASK);
    }
    std::sort(inner.begin(), inner.end());
    inner.erase(std::unique(inner.begin(), inner.end()), inner.end());
    // A 4096-bit sieve on the low bits of the inner nodes turns most alternatives away with one
    // load; the rest are looked up.
    uint64_t sieve[64] = {};
    for (const uint32_t n : inner) sieve[(n >> 6) & 63] |= uint64_t{1} << (n & 63);
    const auto is_inner = [&](uint32_t n) {
      return ((sieve[(n >> 6) & 63] >> (n & 63)) & 1) != 0 && std::binary_search(inner.begin(), inner.end(), n);
    };
    if (!inner.empty())
      for (const std::vector<first_k_item>& part : b.alternatives) {
        if (part.size() < nb::search_tuning::scan()) {
          for (const first_k_item& it : part)
            if (is_inner(it.node)) b.alts.push_back(it);
          continue;
        }
        const std::vector<first_k_item> kept =
            nb::gather_range<first_k_item>(part.size(), [&](uint64_t i, std::vector<first_k_item>& to) {
              if (is_inner(part[i].node)) to.push_back(part[i]);
            });
        b.alts.insert(b.alts.end(), kept.begin(), kept.end());
      }
    const auto by_node = [](const first_k_item& a, const first_k_item& c) { return a.node < c.node; };
    std::stable_sort(b.alts.begin(), b.alts.end(), by_node);
    const auto& alts = b.alts;
    for (const uint64_t place : found) {
      if (b.refs.size() >= r.k) break;
      b.refs.push_back({place, first_k_none});
      if (alts.empty()) continue;
      p.clear();
      view.chain(place, p);
      const size_t h = p.size();
      for (size_t g = 0; g + 1 < h && b.refs.size() < r.k; ++g) {
        const uint32_t n = p[g].next_node & STEP_NODE_MASK;
        first_k_item key;
        key.node = n;
        auto it = std::lower_bound(alts.begin(), alts.end(), key, by_node);
        for (; it != alts.end() && it->node == n && b.refs.size() < r.k; ++it) {
          // An alternative reaches n at the level n was claimed at, so the splice keeps the length;
          // the window test stays as a guard.
          const uint64_t len = view.level_of(it->parent) + 1 + (h - g - 1);
          if (len >= r.min_depth && len <= r.max_depth)
            b.refs.push_back({place, static_cast<uint64_t>(it - alts.begin())});
        }
      }
    }
  }
};

void first_k_buffers::reset() noexcept {
  items.clear();
  level_begin.clear();
  alts.clear();
  refs.clear();
  found_per_level.clear();
  found.clear();
  inner.clear();
  path.clear();
  for (std::vector<first_k_item>& part : alternatives) part.clear();
  for (std::vector<first_k_item>& part : level_parts) part.clear();
}

size_t first_k_buffers::capacity_bytes() const noexcept {
  size_t n = (items.capacity() + alts.capacity()) * sizeof(first_k_item) + level_begin.capacity() * sizeof(size_t) +
             refs.capacity() * sizeof(first_k_ref) +
             (found_per_level.capacity() + found.capacity()) * sizeof(uint64_t) + inner.capacity() * sizeof(uint32_t) +
             path.capacity() * sizeof(query_edge_t);
  for (const std::vector<first_k_item>& part : alternatives) n += part.capacity() * sizeof(first_k_item);
  for (const std::vector<first_k_item>& part : level_parts) n += part.capacity() * sizeof(first_k_item);
  return n;
}

first_k_paths::first_k_paths() : own_(std::make_unique<first_k_buffers>()), b_(own_.get()) {}
first_k_paths::~first_k_paths() = default;
first_k_paths::first_k_paths(first_k_paths&&) noexcept = default;
first_k_paths& first_k_paths::operator=(first_k_paths&&) noexcept = default;

first_k_paths first_k_paths::over(const first_k_buffers& b) {
  first_k_paths f(nullptr);
  f.b_ = &b;
  return f;
}

void first_k_paths::chain(uint64_t place, std::vector<query_edge_t>& out) const {
  const size_t first = out.size();
  const std::vector<first_k_item>& items = b_->items;
  while (items[place].kind != first_k_item::start) {
    out.push_back(items[place].step);
    place = items[place].parent;
  }
  std::reverse(out.begin() + static_cast<std::ptrdiff_t>(first), out.end());
}

uint32_t first_k_paths::level_of(uint64_t place) const {
  const std::vector<size_t>& lb = b_->level_begin;
  return static_cast<uint32_t>(std::upper_bound(lb.begin(), lb.end(), place) - lb.begin()) - 1;
}

uint32_t first_k_paths::length(size_t i) const { return level_of(b_->refs[i].path); }

void first_k_paths::steps(size_t i, std::vector<query_edge_t>& out) const {
  out.clear();
  const first_k_ref& rf = b_->refs[i];
  if (rf.alt == first_k_none) {
    chain(rf.path, out);
    return;
  }
  std::vector<query_edge_t> whole;
  chain(rf.path, whole);
  chain(b_->alts[rf.alt].parent, out);
  out.push_back(b_->alts[rf.alt].step);
  const size_t g1 = out.size();  // the alternative stands for the first g1 steps
  out.insert(out.end(), whole.begin() + static_cast<std::ptrdiff_t>(g1), whole.end());
}

first_k_paths first_k_search(const adjacency_view& v, const first_k_request& r) {
  return first_k_builder::run(v, r, nullptr);
}

first_k_paths first_k_search(const adjacency_view& v, const first_k_request& r, path_scratch& scratch) {
  return first_k_builder::run(v, r, &scratch.first_k());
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
