// The first-k level search as a level_search policy, the result list (cut or splices) and the
// serial verifier.
#include "graph/algorithms/path/first_k_search.h"

#include <algorithm>
#include <atomic>

#include <oneapi/tbb/enumerable_thread_specific.h>
#include <stdexcept>
#include <utility>

#include "graph/algorithms/filter/v2/condition_filter_v2.h"
#include "graph/algorithms/search/khop.h"
#include "graph/inmem-db/src/v2/kernels/level_search.h"

namespace vorn::graph::algorithms::path {

using memdb::v2::kernels::adjacency_side;
using memdb::v2::kernels::adjacency_view;
using memdb::v2::kernels::side_in;
using memdb::v2::kernels::side_out;


namespace {

// Marks beside the levels: the start (closed from the outset) and a node whose node test failed.
// No level reaches them: a level never exceeds the node count.
constexpr uint32_t START_MARK = memdb::v2::kernels::hop_store::BLOCKED;
constexpr uint32_t FAILED_MARK = memdb::v2::kernels::hop_store::BLOCKED - 1;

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
    const OperationResult res = algorithms::search::step_check(r.filter, v, u, side, e, c);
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

// The search records the nodes it claims and nothing per entry. An entry into a node already
// marked is an alternative or a dead end, and both are rebuilt afterwards when a result needs them,
// so such an entry costs one mark read and no condition test (a node failure there could not close
// the node either: the close is a claim from unclaimed). The target inside the window is never
// claimed; its entries are counted before the level (see first_k_builder::build), so a level's
// expansion only claims.
struct first_k_policy {
  using item = uint32_t;

  const adjacency_view& v;
  const first_k_request& r;
  memdb::v2::kernels::hop_store& marks;
  bool cache;
  first_k_buffers& b;  // the workers' level lists

  static uint32_t node(uint32_t n) noexcept { return n; }
  static bool advances(uint32_t) noexcept { return true; }

  template <class Emit>
  void step(uint32_t level, size_t, uint32_t u, adjacency_side side, uint64_t e, Emit&& emit) {
    const uint32_t c = v.others(side)[e];
    if (c == u || marks.get(c) != 0) return;
    // A found path: counted before the level. A failed node test there could only close the target,
    // whose every entry fails that test anyway when a failure may close a node.
    if (c == r.to && level >= r.min_depth) return;
    if (r.filter) {
      const OperationResult res = algorithms::search::step_check(r.filter, v, u, side, e, c);
      if (res != CHECK_PASS) {
        if (res == CHECK_NODE_FAILED && cache) (void)marks.claim(c, FAILED_MARK);  // a lost race: claimed, not closed
        return;
      }
    }
    if (marks.claim(c, level) == 0) emit(c);
  }
  void before_level(bool parallel, uint64_t entries) { marks.prepare(parallel, entries); }
  bool sides_together() const noexcept { return true; }
  // A step's first read is the mark of a random node: asking for it a few entries ahead overlaps
  // those cache misses (see level_search.h).
  void prefetch(adjacency_side side, uint64_t e) const noexcept { marks.prefetch(v.others(side)[e]); }
  // The workers' lists of a parallel level: kept in the buffers, so a later level or query reuses
  // their memory.
  first_k_buffers::worker_nodes& level_buffers() noexcept { return b.level_parts; }
};

// The last level worth building: a frontier path of level L holds L distinct claimed nodes, so
// no level beyond the node count can hold one.
uint32_t last_level(const first_k_request& r, uint32_t node_count) noexcept {
  return std::min<uint32_t>(r.max_depth, node_count);
}

// Rebuilds the paths the result needs from the level marks the search left.
class rebuild {
 public:
  rebuild(const adjacency_view& v, const first_k_request& r, const memdb::v2::kernels::hop_store& marks,
          first_k_buffers& b)
      : v_(v), r_(r), marks_(marks), b_(b) {}

  // Calls f(p, step) for every passing entry that reaches x from a node p of level h - 1 (the
  // start for h = 1), as the search stepped it, until f returns false. Level 1 takes the start's
  // entries in stored order, out entries first, as the search did; deeper levels read x's rows on
  // the other side, whose entries are the same edges.
  template <class F>
  void for_each_entry_into(uint32_t x, uint32_t h, F&& f) const {
    for (adjacency_side side : {side_out, side_in}) {
      if (!memdb::v2::kernels::walks(r_.direction, side)) continue;
      if (h == 1) {
        const uint32_t u = r_.from;
        if (x == u) return;  // a self-loop of the start
        const uint32_t* others = v_.others(side);
        for (uint64_t e = v_.begin(side, u), end = v_.end(side, u); e < end; ++e)
          if (others[e] == x && algorithms::search::step_check(r_.filter, v_, u, side, e, x) == CHECK_PASS)
            if (!f(u, make_step(v_, side, e, x))) return;
        continue;
      }
      const adjacency_side back = memdb::v2::kernels::opposite(side);
      const uint32_t* others = v_.others(back);
      for (uint64_t e = v_.begin(back, x), end = v_.end(back, x); e < end; ++e) {
        const uint32_t p = others[e];
        if (p == x || marks_.get(p) != h - 1) continue;
        query_edge_t st;
        st.next_node = side == side_out ? (x | STEP_OUT_FLAG) : x;
        st.rel_id = v_.rel_ids(back)[e];
        st.edge_type = v_.edge_types(back)[e];
        if (r_.filter && !passes(p, side, st, x)) continue;
        if (!f(p, st)) return;
      }
    }
  }

  // The place of x's claim in items, rebuilding the chain of claims back to the start (or to a node
  // rebuilt before) when x has none yet. Iterative: a chain may be as long as the node count.
  uint64_t place(uint32_t x) {
    if (x == r_.from) return 0;
    if (const auto it = b_.place_of.find(x); it != b_.place_of.end()) return it->second;
    const size_t first = b_.items.size();
    uint64_t top = 0;  // the place the chain hangs from
    for (uint32_t n = x;;) {
      const uint32_t h = marks_.get(n);
      first_k_item it;
      it.node = n;
      it.level = h;
      uint32_t p = 0;
      bool any = false;
      for_each_entry_into(n, h, [&](uint32_t q, const query_edge_t& st) {
        p = q;
        it.step = st;
        any = true;
        return false;
      });
      if (!any) throw std::logic_error("first-k search: a claimed node with no entry from the level before");
      b_.items.push_back(it);
      if (p == r_.from) break;
      if (const auto f = b_.place_of.find(p); f != b_.place_of.end()) {
        top = f->second;
        break;
      }
      n = p;
    }
    // items[first + i] extends items[first + i + 1]; the last one extends top.
    const size_t n = b_.items.size() - first;
    for (size_t i = 0; i < n; ++i) {
      b_.items[first + i].parent = i + 1 < n ? first + i + 1 : top;
      b_.place_of.emplace(b_.items[first + i].node, first + i);
    }
    return first;
  }

  // Appends the found paths of level h to items and their places to found, at most `want` of them.
  void found_at(uint32_t h, uint64_t want) {
    uint64_t got = 0;
    for_each_entry_into(r_.to, h, [&](uint32_t p, const query_edge_t& st) {
      if (got == want) return false;
      first_k_item it;
      it.parent = place(p);
      it.node = r_.to;
      it.level = h;
      it.step = st;
      b_.found.push_back(b_.items.size());
      b_.items.push_back(it);
      ++got;
      return true;
    });
  }

  // The alternatives of claimed node n: alts[first, last), the passing entries into n from its
  // level before but the one that stands for its claim, in the order place() reads them, at most
  // `room` of them. The list is made on the first call and kept: the result list only grows, so a
  // later call never has more room than the first.
  std::pair<uint64_t, uint64_t> alternatives(uint32_t n, uint64_t room) {
    if (const auto it = b_.alt_range.find(n); it != b_.alt_range.end()) return it->second;
    const uint32_t h = marks_.get(n);
    const uint64_t first = b_.alts.size();
    bool claim = true;
    for_each_entry_into(n, h, [&](uint32_t p, const query_edge_t& st) {
      if (claim) {
        claim = false;
        return room != 0;
      }
      first_k_item it;
      it.node = n;
      it.level = h;
      it.step = st;
      it.parent = first_k_none;  // set when a result uses it
      b_.alts.push_back(it);
      b_.alt_from.push_back(p);
      return b_.alts.size() - first < room;
    });
    const std::pair<uint64_t, uint64_t> range{first, b_.alts.size()};
    b_.alt_range.emplace(n, range);
    return range;
  }
  // Alternative i with its parent place set.
  void resolve(uint64_t i) {
    if (b_.alts[i].parent == first_k_none) b_.alts[i].parent = b_.alts[i].level == 1 ? 0 : place(b_.alt_from[i]);
  }

 private:
  // Whether the entry from p on `side` that reaches x with the step's rel id and type passes the
  // condition. The condition reads the edge record of p's row, so the entry is found there.
  bool passes(uint32_t p, adjacency_side side, const query_edge_t& st, uint32_t x) const {
    const uint32_t* others = v_.others(side);
    const uint16_t* rels = v_.rel_ids(side);
    const uint8_t* types = v_.edge_types(side);
    for (uint64_t e = v_.begin(side, p), end = v_.end(side, p); e < end; ++e)
      if (others[e] == x && rels[e] == st.rel_id && types[e] == st.edge_type)
        return algorithms::search::step_check(r_.filter, v_, p, side, e, x) == CHECK_PASS;
    return false;
  }

  const adjacency_view& v_;
  const first_k_request& r_;
  const memdb::v2::kernels::hop_store& marks_;
  first_k_buffers& b_;
};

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
    memdb::v2::kernels::hop_store marks(v);
    const uint32_t last = last_level(r, v.node_count());
    first_k_policy pol{v, r, marks, r.filter && r.filter->node_failure_final(), b};
    // The level lists run in the buffers' memory and go back there after the search.
    memdb::v2::kernels::reach_lists<uint32_t> lists;
    lists.items.swap(b.frontier);
    lists.begin.swap(b.level_begin);
    lists.items.assign(1, r.from);
    lists.begin.assign(1, 0);
    lists.close_level();  // level 0: the start
    marks.set(r.from, START_MARK);
    b.found_per_level.push_back(0);  // level 0 finds nothing
    rebuild rb(v, r, marks, b);
    // Level L finds one path per passing entry into the target from a node of level L - 1, which
    // its rows on the other side list: a few entries to count before the level, and when they bring
    // the total to k (or L is the last level) the search ends there without expanding level L,
    // whose claims nothing would read.
    uint64_t total = 0;
    // Entries on the walked sides not yet explored: those of the large frontiers are subtracted as
    // they are counted (a small frontier is never dense and holds few).
    uint64_t unexplored = (memdb::v2::kernels::walks(r.direction, side_out) ? v.entry_count(side_out) : 0) +
                          (memdb::v2::kernels::walks(r.direction, side_in) ? v.entry_count(side_in) : 0);
    for (uint32_t level = 1; level <= last; ++level) {
      uint64_t here = 0;
      if (level >= r.min_depth)
        rb.for_each_entry_into(r.to, level, [&](uint32_t, const query_edge_t&) {
          ++here;
          return true;
        });
      b.found_per_level.push_back(here);
      total += here;
      if (total >= r.k || level == last) break;
      // The frontier: the last complete level.
      const size_t first = lists.begin[lists.begin.size() - 2], f = lists.items.size() - first;
      if (level >= 2 && !r.filter && f * memdb::v2::kernels::bottom_up::kBeta > v.node_count()) {
        const uint64_t entries =
            memdb::v2::kernels::bottom_up::frontier_entries(v, r.direction, lists.items.data() + first, f);
        unexplored -= std::min(unexplored, entries);
        // The target inside the window is never claimed.
        const bool target_closed = level >= r.min_depth;
        if (entries * memdb::v2::kernels::bottom_up::kAlpha > unexplored) {
          if (!memdb::v2::kernels::bottom_up::build(v, r.direction, marks, level, lists,
                                    [&](uint32_t x) { return target_closed && x == r.to; }))
            break;
          continue;
        }
      }
      if (!memdb::v2::kernels::level_search_step(v, r.direction, level, pol, lists)) break;
    }
    b.frontier.swap(lists.items);
    b.level_begin.swap(lists.begin);
    while (!b.found_per_level.empty() && b.found_per_level.back() == 0) b.found_per_level.pop_back();

    b.items.emplace_back();  // place 0: the start
    if (total > r.k) {
      // The first k by level: every shorter level whole, then part of the last one needed.
      for (uint32_t h = 1; h < b.found_per_level.size() && b.found.size() < r.k; ++h)
        if (b.found_per_level[h] != 0) rb.found_at(h, std::min<uint64_t>(b.found_per_level[h], r.k - b.found.size()));
      b.refs.reserve(b.found.size());
      for (const uint64_t place : b.found) b.refs.push_back({place, first_k_none});
      return;
    }
    for (uint32_t h = 1; h < b.found_per_level.size(); ++h)
      if (b.found_per_level[h] != 0) rb.found_at(h, b.found_per_level[h]);
    // k or fewer: every found path, each followed by its splices, cut to k. Built in order and
    // stopped at k, so the list never holds more than k references whatever the alternatives; an
    // alternative's own chain is rebuilt only when a reference takes it.
    std::vector<uint32_t> inner;
    for (size_t i = 0; i < b.found.size() && b.refs.size() < r.k; ++i) {
      const uint64_t place = b.found[i];
      b.refs.push_back({place, first_k_none});
      inner.clear();
      for (uint64_t at = b.items[place].parent; at != 0; at = b.items[at].parent) inner.push_back(b.items[at].node);
      std::reverse(inner.begin(), inner.end());  // inner[g]: the node of step g
      for (size_t g = 0; g < inner.size() && b.refs.size() < r.k; ++g) {
        const auto [lo, hi] = rb.alternatives(inner[g], r.k - b.refs.size());
        for (uint64_t a = lo; a < hi && b.refs.size() < r.k; ++a) {
          // An alternative reaches its node at the level the node was claimed at, so the splice
          // keeps the length; the window test stays as a guard.
          const uint64_t len = uint64_t{b.alts[a].level} + (b.items[place].level - g - 1);
          if (len < r.min_depth || len > r.max_depth) continue;
          rb.resolve(a);
          b.refs.push_back({place, a});
        }
      }
    }
  }
};

void first_k_buffers::reset() noexcept {
  frontier.clear();
  level_begin.clear();
  for (std::vector<uint32_t>& part : level_parts) part.clear();
  found_per_level.clear();
  items.clear();
  place_of.clear();
  found.clear();
  alts.clear();
  alt_from.clear();
  alt_range.clear();
  refs.clear();
}

size_t first_k_buffers::capacity_bytes() const noexcept {
  size_t n = (frontier.capacity() + alt_from.capacity()) * sizeof(uint32_t) + level_begin.capacity() * sizeof(size_t) +
             (found_per_level.capacity() + found.capacity()) * sizeof(uint64_t) +
             (items.capacity() + alts.capacity()) * sizeof(first_k_item) + refs.capacity() * sizeof(first_k_ref) +
             (place_of.bucket_count() + alt_range.bucket_count()) * sizeof(void*);
  for (const std::vector<uint32_t>& part : level_parts) n += part.capacity() * sizeof(uint32_t);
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
  for (; place != 0; place = items[place].parent) out.push_back(items[place].step);
  std::reverse(out.begin() + static_cast<std::ptrdiff_t>(first), out.end());
}

uint32_t first_k_paths::length(size_t i) const { return b_->items[b_->refs[i].path].level; }

void first_k_paths::steps(size_t i, std::vector<query_edge_t>& out) const {
  out.clear();
  const first_k_ref& rf = b_->refs[i];
  if (rf.alt == first_k_none) {
    chain(rf.path, out);
    return;
  }
  std::vector<query_edge_t> whole;
  chain(rf.path, whole);
  const first_k_item& a = b_->alts[rf.alt];
  chain(a.parent, out);
  out.push_back(a.step);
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
      if (!memdb::v2::kernels::walks(r.direction, side)) continue;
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
