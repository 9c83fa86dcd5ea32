// The path enumeration engine's skeletons and step policies. Only the engine's own files include
// this header (path_search.cpp: the two-node instances; path_search_open.cpp: the open end and the
// counting sink; path_search_set.cpp: node sets): each compiles its grid of instances once, and
// enumerate_paths chooses among them at run time.
//
// One per-entry step, four compile-time slots:
//   Rule      what a candidate may not repeat: rule_none, rule_node, rule_edge;
//   Target    what counts as an arrival, whether it ends the path, which nodes no step may enter
//             and what decides the recording: target_ends (the path stops at the target),
//             target_passes (recorded, and the path goes on), target_open (every reached node is
//             an arrival, a record gate decides what is recorded, every path is extended),
//             target_set (any node of a set ends the path; the nodes of another set are refused);
//   Gate      gate_none, gate_checkout (the caller's path_gate, i.e. the condition), or gate_types
//             (edge-type and entered-node-type sets);
//   CountOnly the sink: record the path's steps, or only add one to the worker's counter.
// Whether a limit is counted is a flag of the search, read only where a path is recorded.
// Tests run in this order for every entry: refusal by the target, repetition, gate, target (with
// its record gate, which may record a path more than once), extension. The order decides which candidates reach the
// gate, so it is the same in every stage and in both skeletons.
//
// Skeletons:
//   depth_first   hop 1 (parallel over the start's entries), hop 2 (parallel over one-step paths),
//                 then one explicit-stack walk per two-step path (parallel_for_each; in unlimited
//                 searches with few prefixes a walk feeds its unexplored siblings back to idle
//                 workers).
//   breadth_first level 1 on the calling thread in stored order, then one parallel loop per level
//                 over (parent, step) arenas.
// A hop or level that walks fewer than serial_entries entries runs on the calling thread instead.
// Below a path one step short of max_depth nothing is extended, so where the target is a plain node
// test (every target but the open end) those entries are scanned for arrivals and only an arrival
// takes the per-entry step: most entries of a search sit at its last level. The open end scans
// them too, with its tests in their cheapest order (scan_open_last).
// All buffers live in the path_scratch::state the search is given (see path_search.h).
#pragma once
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include <oneapi/tbb/enumerable_thread_specific.h>
#include <oneapi/tbb/parallel_for_each.h>
#include <oneapi/tbb/task_arena.h>

#include "common/kernel/src/db_time.h"
#include "graph/algorithms/path/first_k_search.h"
#include "graph/algorithms/path/kept_allocator.h"
#include "graph/algorithms/path/path_search.h"

namespace vorn::graph::algorithms::path {

// What the engine keeps of each recorded path until the merge.
struct found_rec {
  uint64_t offset;  // first step in the worker's step arena
  uint32_t length;
  uint32_t stage;   // merge key: nondecreasing within one worker
};

struct found_paths::arena {
  std::vector<query_edge_t> steps;
  std::vector<found_rec> recs;
};

namespace engine {

// Depth-first stages (merge keys); breadth-first searches use the path length.
enum : uint32_t { stage_hop1_out = 0, stage_hop1_in = 1, stage_hop2_out = 2, stage_hop2_in = 3, stage_deep = 4 };

// Paths up to this length are tested by scanning; longer ones through the per-worker node counts.
inline constexpr uint32_t scan_steps = 16;
// Entries a worker walks between two looks at the clock.
inline constexpr uint32_t clock_poll = 4096;
// Hops 1 and 2 run on the calling thread when they walk fewer entries than this: a parallel loop
// over a handful of entries costs more than it saves.
inline constexpr uint64_t serial_entries = 512;

inline uint32_t node_of(const query_edge_t& s) noexcept { return s.next_node & STEP_NODE_MASK; }

// One partial path as the tests see it: the start, its steps, its last node.
struct path_view {
  uint32_t from;
  const query_edge_t* steps;
  uint32_t length;
  uint32_t last;
};

// Per-worker counts of the nodes on the current path, stamped with an epoch so that a new walk
// starts clean without clearing: entry = (epoch << 32) | count.
class node_counts {
 public:
  bool active() const noexcept { return active_; }
  void begin_walk() noexcept {
    active_ = false;
    if (++epoch_ == 0) {  // wrapped: old stamps could read as current
      std::fill(slots_.begin(), slots_.end(), 0);
      epoch_ = 1;
    }
  }
  // Starts counting for the path given (the start and the node of every step).
  void activate(uint32_t node_count, const path_view& p) {
    if (slots_.size() < node_count) slots_.assign(node_count, 0);
    active_ = true;
    add(p.from);
    for (uint32_t i = 0; i < p.length; ++i) add(node_of(p.steps[i]));
  }
  void add(uint32_t v) noexcept {
    uint64_t& s = slots_[v];
    s = (s >> 32) == epoch_ ? s + 1 : (uint64_t{epoch_} << 32) | 1;
  }
  void remove(uint32_t v) noexcept { --slots_[v]; }
  size_t capacity_bytes() const noexcept { return slots_.capacity() * sizeof(uint64_t); }
  bool on_path(uint32_t v) const noexcept {
    const uint64_t s = slots_[v];
    return (s >> 32) == epoch_ && (s & 0xffffffffu) != 0;
  }

 private:
  std::vector<uint64_t> slots_;
  uint32_t epoch_ = 0;
  bool active_ = false;
};

// ---- rules --------------------------------------------------------------------------------------

struct rule_node {
  static bool refuses(const path_view& p, const node_counts& nc, uint32_t c, adjacency_side, int) noexcept {
    if (c == p.from || c == p.last) return true;
    if (nc.active()) return nc.on_path(c);
    for (uint32_t i = 0; i < p.length; ++i)
      if (node_of(p.steps[i]) == c) return true;
    return false;
  }
};

struct rule_edge {
  static bool refuses(const path_view& p, const node_counts& nc, uint32_t c, adjacency_side side, int dir,
                      uint8_t type, uint16_t rel) noexcept {
    const uint32_t d = p.last;
    if (dir == 2 && side == side_in && c == d) return true;
    // The edge can be on the path only when both its ends are.
    if (c != d && nc.active() && !nc.on_path(c)) return false;
    const uint32_t s = side == side_out ? d : c;
    const uint32_t e = side == side_out ? c : d;
    uint32_t u = p.from;
    for (uint32_t i = 0; i < p.length; ++i) {
      const query_edge_t& st = p.steps[i];
      const uint32_t n = node_of(st);
      if (st.edge_type == type && st.rel_id == rel) {
        const bool out = (st.next_node & STEP_OUT_FLAG) != 0;
        if ((out ? u : n) == s && (out ? n : u) == e) return true;
      }
      u = n;
    }
    return false;
  }
};

struct rule_none {
  static bool refuses(const path_view& p, uint32_t c, adjacency_side side, int dir) noexcept {
    return dir == 2 && side == side_in && c == p.last;
  }
};

// ---- targets ------------------------------------------------------------------------------------

// Every target policy answers: refuses(c) (no step may enter c), hit(c) (c is an arrival) and
// records(c, owner, side, entry) (how many times the arrival is recorded, 0: not at all), and says
// whether an arrival ends the path and whether hit() is a plain test of the node (plain_hit: then a
// step at the last level whose node is no arrival can only be skipped, see last_level()).

struct target_ends {
  static constexpr bool ends = true;
  static constexpr bool plain_hit = true;
  uint32_t to;
  static constexpr bool refuses(uint32_t) noexcept { return false; }
  bool hit(uint32_t c) const noexcept { return c == to; }
  static constexpr uint32_t records(uint32_t, uint32_t, adjacency_side, uint64_t) noexcept { return 1; }
};

struct target_passes {
  static constexpr bool ends = false;
  static constexpr bool plain_hit = true;
  uint32_t to;
  static constexpr bool refuses(uint32_t) noexcept { return false; }
  bool hit(uint32_t c) const noexcept { return c == to; }
  static constexpr uint32_t records(uint32_t, uint32_t, adjacency_side, uint64_t) noexcept { return 1; }
};

// Open end: every reached node may end a path; the record gate (null: none, one record each)
// decides, with the last edge, how many times a path is recorded (path_gate::times), and every path
// within the depth is extended whatever it said.
// A gate that answers by the end node's type alone (path_gate::by_type) is read as two arrays.
struct target_open {
  static constexpr bool ends = false;
  static constexpr bool plain_hit = false;
  const path_gate* record_gate;
  const path_type_answers* by_type = nullptr;  // record_gate->by_type()
  static constexpr bool refuses(uint32_t) noexcept { return false; }
  static constexpr bool hit(uint32_t) noexcept { return true; }
  uint32_t records(uint32_t c, uint32_t owner, adjacency_side side, uint64_t e) const {
    if (by_type) return by_type->times_of[by_type->node_types[c]];
    return record_gate == nullptr ? 1 : record_gate->times(c, owner, side, e);
  }
};

inline target_open open_end(const path_gate* record_gate) {
  return target_open{record_gate, record_gate ? record_gate->by_type() : nullptr};
}

// Node sets: the first target a path reaches ends it; the refused nodes (the other sources) are
// never entered, in the slot where the node rule refuses the start.
struct target_set {
  static constexpr bool ends = true;
  static constexpr bool plain_hit = true;
  const uint8_t* targets;
  const uint8_t* refused;
  bool refuses(uint32_t c) const noexcept { return refused[c] != 0; }
  bool hit(uint32_t c) const noexcept { return targets[c] != 0; }
  static constexpr uint32_t records(uint32_t, uint32_t, adjacency_side, uint64_t) noexcept { return 1; }
};

// ---- gates --------------------------------------------------------------------------------------

struct gate_none {
  static constexpr bool active = false;
  bool pass(uint32_t, uint32_t, adjacency_side, uint64_t) const noexcept { return true; }
};

struct gate_checkout {
  static constexpr bool active = true;
  const path_gate* gate;
  bool pass(uint32_t node, uint32_t owner, adjacency_side side, uint64_t entry) const {
    return gate->pass(node, owner, side, entry);
  }
};

// The edge-type set on the walked entry, then the node-type set on the entered node (a null set
// restricts nothing).
struct gate_types {
  static constexpr bool active = true;
  const path_tables* t;
  const path_type_gate* g;
  bool pass(uint32_t node, uint32_t, adjacency_side side, uint64_t entry) const noexcept {
    if (g->edge_types && !g->edge_types->test(t->sides[side].types[entry])) return false;
    return !g->node_types || g->node_types->test(g->node_type_of[node]);
  }
};

// ---- the search ---------------------------------------------------------------------------------

struct frame {
  uint32_t node;
  uint8_t table;  // position in the direction's table sequence
  uint64_t cur;
  uint64_t end;
};

// A subtree of the depth-first descent: the path so far and the entries of its last node still
// to walk (from table position `table`, entries [cur, end), then the later tables). A subtree of
// hops 1 and 2 keeps its two steps in place; only a donated one (any depth) has a heap prefix.
struct deep_item {
  query_edge_t head[2];
  std::vector<query_edge_t> prefix;  // donated items only
  uint32_t node = 0;
  uint8_t table = 0;
  bool donated = false;  // handed over by a running walk
  uint64_t cur = 0;
  uint64_t end = 0;
};

// The parallel loops of the engine, compiled once (path_search.cpp) for every instance of the
// search: an instance hands its loop body over as a function pointer and a context, so the loops'
// task types are not instantiated again per instance and lambda. The call through the pointer costs
// once per block or per walk, never per entry.
template <class... Args>
struct loop_body {
  void* context;
  void (*call)(void* context, Args... args);

  template <class F>
  static loop_body of(F& f) noexcept {
    return {&f, [](void* c, Args... args) { (*static_cast<F*>(c))(args...); }};
  }
  void operator()(Args... args) const { call(context, args...); }
};

using walk_feeder = tbb::feeder<deep_item>;

// body(lo, hi) over blocks of [0, n), as tbb::parallel_for over a blocked_range does.
void parallel_blocks(size_t n, loop_body<size_t, size_t> body);
// body(item, feeder) for items[0, count) and every item fed, as tbb::parallel_for_each does.
void parallel_walks(std::vector<deep_item>& items, size_t count, loop_body<deep_item&, walk_feeder&> body);

struct bfs_entry {
  uint64_t parent;  // index in the previous level's arena (level 1: unused)
  query_edge_t step;
};

struct worker {
  found_paths::arena found;
  std::vector<query_edge_t> path;  // the path being walked (step buffer)
  std::vector<frame> frames;
  node_counts counts;
  std::vector<query_edge_t> hop1;             // one-step paths
  std::vector<query_edge_t> hop2;             // two-step paths, two steps each
  std::vector<bfs_entry> next;                // the next level's entries (breadth-first)
  uint32_t poll = 0;
  uint64_t counted = 0;                       // counting sink: paths this worker counted

  // Ready for the next search: everything emptied, capacity kept.
  void reset() noexcept {
    found.steps.clear();
    found.recs.clear();
    path.clear();
    frames.clear();
    hop1.clear();
    hop2.clear();
    next.clear();
    counts.begin_walk();  // hops 1 and 2 and the levels test the path by scanning
    poll = 0;
    counted = 0;
  }

  void record(uint32_t stage, const query_edge_t* steps, uint32_t length, const query_edge_t& last) {
    const uint64_t at = found.steps.size();
    found.steps.insert(found.steps.end(), steps, steps + length);
    found.steps.push_back(last);
    found.recs.push_back({at, length + 1, stage});
  }
};

}  // namespace engine

// The memory of the searches of one query, kept between them: the workers (arenas, step buffers,
// node counts) and the lists of hops 1 and 2 and of the levels. reset() empties them all and keeps
// their capacity, so a query that runs the engine once per start node or source touches fresh
// memory only where a later search outgrows an earlier one.
struct path_scratch::state {
  using worker_set = tbb::enumerable_thread_specific<engine::worker, kept_allocator<engine::worker>>;
  worker_set workers;
  std::vector<query_edge_t> one;                       // one-step paths of all workers
  std::vector<query_edge_t> two;                       // two-step paths, two steps each
  std::vector<engine::deep_item> items;                // the walks below the two-step paths
  std::vector<std::vector<engine::bfs_entry>> levels;  // breadth-first arenas; [0, levels_used)
  size_t levels_used = 0;
  first_k_buffers first_k;  // first-k searches (first_k_search.h)

  // Bytes held by the buffers (what a pooled scratch keeps between queries).
  size_t capacity_bytes() const noexcept;

  void reset() noexcept {
    for (engine::worker& w : workers) w.reset();
    one.clear();
    two.clear();
    levels_used = 0;
    first_k.reset();
  }
  // The next breadth-first level's arena, emptied (references to earlier levels may move).
  std::vector<engine::bfs_entry>& next_level() {
    if (levels_used == levels.size()) levels.emplace_back();
    std::vector<engine::bfs_entry>& l = levels[levels_used++];
    l.clear();
    return l;
  }
};

inline size_t path_scratch::state::capacity_bytes() const noexcept {
  size_t n = one.capacity() * sizeof(query_edge_t) + two.capacity() * sizeof(query_edge_t) +
             items.capacity() * sizeof(engine::deep_item);
  for (const auto& l : levels) n += l.capacity() * sizeof(engine::bfs_entry);
  n += first_k.capacity_bytes();
  for (const engine::worker& w : workers)
    n += w.found.steps.capacity() * sizeof(query_edge_t) + w.found.recs.capacity() * sizeof(found_rec) +
         (w.path.capacity() + w.hop1.capacity() + w.hop2.capacity()) * sizeof(query_edge_t) +
         w.frames.capacity() * sizeof(engine::frame) + w.next.capacity() * sizeof(engine::bfs_entry) +
         w.counts.capacity_bytes();
  return n;
}

namespace engine {

template <DistinctType D, class Target, class Gate, bool CountOnly = false>
class search {
 public:
  search(const path_tables& t, const path_request& s, Gate gate, Target target, path_scratch::state& scratch)
      : t_(t),
        s_(s),
        gate_(gate),
        target_(target),
        dir_(s.direction),
        limited_(!CountOnly && s.limit != 0),
        scratch_(scratch),
        workers_(scratch.workers) {
    if (dir_ == 1 || dir_ == 2) tables_[ntables_++] = side_out;
    if (dir_ == 0 || dir_ == 2) tables_[ntables_++] = side_in;
    min_ = static_cast<uint32_t>(s.min_depth);
    max_ = static_cast<uint32_t>(s.max_depth);
  }

  void run() {
    if (s_.from >= t_.node_count) throw std::out_of_range("path search: start node beyond the tables");
    if (ntables_ == 0) return;
    if (s_.breadth_first)
      breadth_first();
    else
      depth_first();
  }

  bool timed_out() const noexcept { return timed_out_.load(std::memory_order_relaxed); }
  // Counting sink: the paths all workers counted.
  uint64_t count() {
    uint64_t n = 0;
    for (const worker& w : workers_) n += w.counted;
    return n;
  }

 private:
  bool stopped() const noexcept { return stop_.load(std::memory_order_relaxed); }

  // Every clock_poll entries: has the request run out of time? (n: the entries walked since the
  // last call)
  void tick(worker& w, uint32_t n = 1) {
    w.poll += n;
    if (w.poll < clock_poll) return;
    w.poll = 0;
    if (db_time::is_thread_timeout(s_.clock_start)) {
      timed_out_.store(true, std::memory_order_relaxed);
      stop_.store(true, std::memory_order_relaxed);
    }
  }

  // Counts one recorded path; true when the limit is reached (the search stops).
  bool counted() {
    if (limited_ && count_.fetch_add(1, std::memory_order_relaxed) + 1 >= s_.limit) {
      stop_.store(true, std::memory_order_relaxed);
      return true;
    }
    return false;
  }

  bool refuses(const path_view& p, const node_counts& nc, uint32_t c, adjacency_side side, uint64_t e) const {
    if constexpr (D == DistinctNode) {
      return rule_node::refuses(p, nc, c, side, dir_);
    } else if constexpr (D == DistinctEdge) {
      return rule_edge::refuses(p, nc, c, side, dir_, t_.sides[side].types[e], t_.sides[side].rels[e]);
    } else {
      return rule_none::refuses(p, c, side, dir_);
    }
  }

  query_edge_t make_step(adjacency_side side, uint64_t e, uint32_t c) const noexcept {
    query_edge_t st;
    st.next_node = side == side_out ? (c | STEP_OUT_FLAG) : c;
    st.rel_id = t_.sides[side].rels[e];
    st.edge_type = t_.sides[side].types[e];
    return st;
  }

  enum verdict : uint8_t { v_skip = 0, v_extend = 1, v_stop = 2 };

  // The per-entry step: entry e of p.last on `side` leads to c. Records an arrival at the target
  // (stage), and says whether the path extended by the entry goes on.
  verdict step(worker& w, const path_view& p, adjacency_side side, uint64_t e, uint32_t c, uint32_t stage,
               query_edge_t& st) {
    tick(w);
    if (target_.refuses(c)) return v_skip;
    if (refuses(p, w.counts, c, side, e)) return v_skip;
    if constexpr (Gate::active) {
      if (!gate_.pass(c, p.last, side, e)) return v_skip;
    }
    st = make_step(side, e, c);
    if (target_.hit(c)) {
      if (p.length + 1 >= min_) {
        // A path recorded k times counts k times toward the limit.
        for (uint32_t k = target_.records(c, p.last, side, e); k > 0; --k) {
          if constexpr (CountOnly)
            ++w.counted;
          else
            w.record(stage, p.steps, p.length, st);
          if (counted()) return v_stop;
        }
      }
      if constexpr (Target::ends) return v_skip;
    }
    return p.length + 1 < max_ ? v_extend : v_skip;
  }

  static constexpr bool open_target = std::is_same_v<Target, target_open>;

  // Whether a path of `length` steps is one step short of max_depth and its last level has a scan
  // of its own: where the target's arrivals are plain node tests (scan_last), and for the open end
  // (scan_open_last). The entries of its last node can then only record or be skipped.
  bool last_level(uint32_t length) const noexcept { return (Target::plain_hit || open_target) && length + 1 == max_; }

  // Entries [lo, hi) of p.last on `side` when p is one step short of max_depth: only an arrival can
  // come of an entry, since nothing extends past max_depth, and whatever the repetition test and
  // the gate say of any other entry, it is skipped. So the arrivals are found by one pass over the
  // other ends, and only they take the full step, in stored order. (The gate's only lasting effect,
  // the condition's cache of failed nodes, holds what the condition says of the node whichever
  // entry asks, so skipping its calls changes no answer.) Returns false when the search stops.
  bool scan_last(worker& w, const path_view& p, adjacency_side side, uint64_t lo, uint64_t hi, uint32_t stage) {
    if constexpr (open_target) return scan_open_last(w, p, side, lo, hi, stage);
    const uint32_t* others = t_.sides[side].others;
    uint64_t since = lo;
    for (uint64_t e = lo; e < hi; ++e) {
      const uint32_t c = others[e];
      if (!target_.hit(c)) continue;
      tick(w, static_cast<uint32_t>(e - since));
      since = e + 1;
      query_edge_t st;
      if (step(w, p, side, e, c, stage, st) == v_stop) return false;
    }
    tick(w, static_cast<uint32_t>(hi - since));
    return !stopped();
  }

  // The same for the open end: every entry is an arrival and none is extended, so an entry
  // records (or counts) its path as many times as the record gate says, or is skipped. Whether it
  // is recorded is the conjunction of the tests of step(), which have no lasting effect but the
  // gates' caches of their own answers; so they run cheapest and most selective first: the end
  // node's type when the record gate answers by type, then repetition, then the step gate, then
  // any other record gate. The entries are still recorded in stored order.
  bool scan_open_last(worker& w, const path_view& p, adjacency_side side, uint64_t lo, uint64_t hi, uint32_t stage) {
    for (uint64_t n = hi - lo; n != 0;) {  // the clock, for the entries walked here
      const uint32_t part = static_cast<uint32_t>(std::min<uint64_t>(n, clock_poll));
      tick(w, part);
      n -= part;
    }
    if (stopped()) return false;
    const path_side& ps = t_.sides[side];  // the last level lies in the window: min_depth <= max_depth
    const path_type_answers* by_type = target_.by_type;
    for (uint64_t e = lo; e < hi; ++e) {
      const uint32_t c = ps.others[e];
      uint32_t k = 1;
      if (by_type) {
        k = by_type->times_of[by_type->node_types[c]];
        if (k == 0) continue;
      }
      if (refuses(p, w.counts, c, side, e)) continue;
      if constexpr (Gate::active) {
        if (!gate_.pass(c, p.last, side, e)) continue;
      }
      if (!by_type) k = target_.records(c, p.last, side, e);
      if (k == 0) continue;
      const query_edge_t st = make_step(side, e, c);
      for (; k > 0; --k) {
        if constexpr (CountOnly)
          ++w.counted;
        else
          w.record(stage, p.steps, p.length, st);
        if (counted()) return false;
      }
    }
    return !stopped();
  }

  // ---- depth-first ----------------------------------------------------------------------------

  // Runs body(lo, hi) over [0, n): on the calling thread when the stage is small, otherwise as a
  // parallel loop.
  template <class Body>
  static void for_items(size_t n, bool serial, Body&& body) {
    if (serial) {
      if (n != 0) body(size_t{0}, n);
      return;
    }
    parallel_blocks(n, loop_body<size_t, size_t>::of(body));
  }

  void depth_first() {
    // Hop 1.
    const uint32_t from = s_.from;
    for (uint8_t k = 0; k < ntables_ && !stopped(); ++k) {
      const adjacency_side side = tables_[k];
      const uint64_t b = t_.sides[side].offsets[from], e = t_.sides[side].offsets[from + 1];
      const uint32_t stage = side == side_out ? stage_hop1_out : stage_hop1_in;
      for_items(static_cast<size_t>(e - b), e - b < serial_entries, [&](size_t lo, size_t hi) {
        worker& w = workers_.local();
        const path_view p{from, nullptr, 0, from};
        for (uint64_t i = b + lo; i != b + hi && !stopped(); ++i) {
          query_edge_t st;
          const verdict v = step(w, p, side, i, t_.sides[side].others[i], stage, st);
          if (v == v_extend) w.hop1.push_back(st);
        }
      });
    }
    if (stopped() || max_ < 2) return;
    std::vector<query_edge_t>& one = scratch_.one;
    gather(one, [](worker& w) -> std::vector<query_edge_t>& { return w.hop1; });
    // Hop 2.
    for (uint8_t k = 0; k < ntables_ && !stopped(); ++k) {
      const adjacency_side side = tables_[k];
      const uint32_t stage = side == side_out ? stage_hop2_out : stage_hop2_in;
      uint64_t entries = 0;
      for (size_t j = 0; j < one.size() && entries < serial_entries; ++j) {
        const uint32_t b = node_of(one[j]);
        entries += t_.sides[side].offsets[b + 1] - t_.sides[side].offsets[b];
      }
      for_items(one.size(), entries < serial_entries, [&](size_t lo, size_t hi) {
        worker& w = workers_.local();
        for (size_t j = lo; j != hi && !stopped(); ++j) {
          const query_edge_t s0 = one[j];
          const uint32_t b = node_of(s0);
          const path_view p{from, &s0, 1, b};
          if (last_level(1)) {
            if (!scan_last(w, p, side, t_.sides[side].offsets[b], t_.sides[side].offsets[b + 1], stage)) return;
            continue;
          }
          for (uint64_t i = t_.sides[side].offsets[b], e = t_.sides[side].offsets[b + 1]; i < e; ++i) {
            query_edge_t st;
            const verdict v = step(w, p, side, i, t_.sides[side].others[i], stage, st);
            if (v == v_stop) return;
            if (v == v_extend) {
              w.hop2.push_back(s0);
              w.hop2.push_back(st);
            }
          }
        }
      });
    }
    if (stopped() || max_ < 3) return;
    std::vector<query_edge_t>& two = scratch_.two;
    gather(two, [](worker& w) -> std::vector<query_edge_t>& { return w.hop2; });
    const size_t prefixes = two.size() / 2;
    if (prefixes == 0) return;
    if (last_level(2)) {
      // Every two-step path is one step short of max_depth: what is left of its walk is one scan of
      // its last node's entries per table, so the prefixes are cut into blocks and scanned in place.
      for_items(prefixes, false, [&](size_t lo, size_t hi) {
        worker& w = workers_.local();
        for (size_t j = lo; j != hi && !stopped(); ++j) {
          const uint32_t d = node_of(two[2 * j + 1]);
          const path_view p{from, &two[2 * j], 2, d};
          for (uint8_t k = 0; k < ntables_; ++k) {
            const path_side& ps = t_.sides[tables_[k]];
            if (!scan_last(w, p, tables_[k], ps.offsets[d], ps.offsets[d + 1], stage_deep)) return;
          }
        }
      });
      return;
    }
    share_ = !limited_ && prefixes < static_cast<size_t>(tbb::this_task_arena::max_concurrency()) * 8;
    workers_max_ = static_cast<uint32_t>(tbb::this_task_arena::max_concurrency());
    std::vector<deep_item>& items = scratch_.items;
    if (items.size() < prefixes) items.resize(prefixes);
    for (size_t j = 0; j < prefixes; ++j) {
      deep_item& it = items[j];
      it.head[0] = two[2 * j];
      it.head[1] = two[2 * j + 1];
      it.prefix.clear();
      it.node = node_of(it.head[1]);
      it.table = 0;
      it.donated = false;
      it.cur = t_.sides[tables_[0]].offsets[it.node];
      it.end = t_.sides[tables_[0]].offsets[it.node + 1];
    }
    pending_.store(0, std::memory_order_relaxed);
    auto body = [&](deep_item& it, walk_feeder& feeder) { walk(it, feeder); };
    parallel_walks(items, prefixes, loop_body<deep_item&, walk_feeder&>::of(body));
  }

  // Moves every worker's list into out (emptied first); the workers keep their capacity.
  template <class Pick>
  void gather(std::vector<query_edge_t>& out, Pick pick) {
    out.clear();
    size_t total = 0;
    for (worker& w : workers_) total += pick(w).size();
    out.reserve(total);
    for (worker& w : workers_) {
      std::vector<query_edge_t>& v = pick(w);
      out.insert(out.end(), v.begin(), v.end());
      v.clear();
    }
  }

  void set_range(frame& f) const noexcept {
    const adjacency_side side = tables_[f.table];
    f.cur = t_.sides[side].offsets[f.node];
    f.end = t_.sides[side].offsets[f.node + 1];
  }

  // The walk below one subtree, on an explicit stack: records in stored order, the tables of the
  // direction in order at every node.
  void walk(deep_item& it, walk_feeder& feeder) {
    if (it.donated) pending_.fetch_sub(1, std::memory_order_relaxed);
    if (stopped()) return;
    worker& w = workers_.local();
    if (it.donated) w.path.assign(it.prefix.begin(), it.prefix.end());
    else w.path.assign(it.head, it.head + 2);
    const uint32_t base = static_cast<uint32_t>(w.path.size());
    w.frames.clear();
    w.frames.push_back({it.node, it.table, it.cur, it.end});
    w.counts.begin_walk();
    if constexpr (D != DistinctNone) {
      if (base > scan_steps) w.counts.activate(t_.node_count, {s_.from, w.path.data(), base, it.node});
    }
    uint32_t since_share = 0;
    while (!w.frames.empty()) {
      if (stopped()) break;
      frame& f = w.frames.back();
      if (f.cur == f.end) {
        if (f.table + 1 < ntables_) {
          ++f.table;
          set_range(f);
          continue;
        }
        w.frames.pop_back();
        if (!w.frames.empty()) {
          if constexpr (D != DistinctNone) {
            if (w.counts.active()) w.counts.remove(node_of(w.path.back()));
          }
          w.path.pop_back();
        }
        continue;
      }
      const adjacency_side side = tables_[f.table];
      const uint32_t len = static_cast<uint32_t>(w.path.size());
      const path_view p{s_.from, w.path.data(), len, f.node};
      if (last_level(len)) {
        const uint64_t lo = f.cur;
        f.cur = f.end;
        if (!scan_last(w, p, side, lo, f.end, stage_deep)) break;
        continue;
      }
      const uint64_t e = f.cur++;
      const uint32_t c = t_.sides[side].others[e];
      query_edge_t st;
      const verdict v = step(w, p, side, e, c, stage_deep, st);
      if (v == v_stop) break;
      if (v != v_extend) continue;
      w.path.push_back(st);
      if constexpr (D != DistinctNone) {
        if (w.counts.active())
          w.counts.add(c);
        else if (len + 1 > scan_steps)
          w.counts.activate(t_.node_count, {s_.from, w.path.data(), len + 1, c});
      }
      frame nf{c, 0, 0, 0};
      set_range(nf);
      w.frames.push_back(nf);
      if (share_ && ++since_share >= 64) {
        since_share = 0;
        share(w, base, feeder);
      }
    }
    w.frames.clear();
    w.path.clear();
  }

  // Hands the shallowest unexplored siblings of the running walk to the other workers when some of
  // them have nothing queued. The order of an unlimited descent is not fixed, so this changes no
  // result.
  void share(worker& w, uint32_t base, walk_feeder& feeder) {
    if (pending_.load(std::memory_order_relaxed) >= workers_max_) return;
    for (size_t k = 0; k + 1 < w.frames.size(); ++k) {
      frame& f = w.frames[k];
      const bool rest_here = f.cur < f.end;
      const bool later_table = f.table + 1 < ntables_;
      if (!rest_here && !later_table) continue;
      deep_item d;
      d.prefix.assign(w.path.begin(), w.path.begin() + static_cast<std::ptrdiff_t>(base + k));
      d.node = f.node;
      d.donated = true;
      if (rest_here) {
        d.table = f.table;
        d.cur = f.cur;
        d.end = f.end;
        f.end = f.cur;
      } else {
        frame g{f.node, static_cast<uint8_t>(f.table + 1), 0, 0};
        set_range(g);
        d.table = g.table;
        d.cur = g.cur;
        d.end = g.end;
      }
      f.table = static_cast<uint8_t>(ntables_ - 1);  // nothing later of this frame stays here
      pending_.fetch_add(1, std::memory_order_relaxed);
      feeder.add(std::move(d));
      return;
    }
  }

  // ---- breadth-first --------------------------------------------------------------------------

  void breadth_first() {
    const uint32_t from = s_.from;
    {
      std::vector<bfs_entry>& first = scratch_.next_level();
      worker& w = workers_.local();
      const path_view p{from, nullptr, 0, from};
      for (uint8_t k = 0; k < ntables_ && !stopped(); ++k) {
        const adjacency_side side = tables_[k];
        for (uint64_t i = t_.sides[side].offsets[from], e = t_.sides[side].offsets[from + 1]; i < e; ++i) {
          if (stopped()) break;
          query_edge_t st;
          const verdict v = step(w, p, side, i, t_.sides[side].others[i], 1, st);
          if (v == v_stop) break;
          if (v == v_extend) first.push_back({0, st});
        }
      }
    }
    const auto& levels = scratch_.levels;
    for (uint32_t level = 2; level <= max_ && !stopped() && !levels[scratch_.levels_used - 1].empty(); ++level) {
      const std::vector<bfs_entry>& frontier = levels[scratch_.levels_used - 1];
      // A small frontier whose nodes have few entries runs on the calling thread.
      uint64_t entries = 0;
      for (size_t j = 0; j < frontier.size() && entries < serial_entries; ++j) {
        const uint32_t d = node_of(frontier[j].step);
        for (uint8_t k = 0; k < ntables_; ++k)
          entries += t_.sides[tables_[k]].offsets[d + 1] - t_.sides[tables_[k]].offsets[d];
      }
      for_items(frontier.size(), entries < serial_entries, [&](size_t lo, size_t hi) {
        worker& w = workers_.local();
        for (size_t j = lo; j != hi; ++j) {
          if (stopped()) return;
          if (last_level(level - 1)) {
            // Only arrivals matter at the last level: the path is rebuilt only for a node that has one.
            const uint32_t d = node_of(frontier[j].step);
            bool any = false;
            for (uint8_t k = 0; k < ntables_ && !any; ++k) {
              const path_side& ps = t_.sides[tables_[k]];
              for (uint64_t i = ps.offsets[d], e = ps.offsets[d + 1]; i < e && !any; ++i)
                any = target_.hit(ps.others[i]);
            }
            if (!any) {
              for (uint8_t k = 0; k < ntables_; ++k)
                tick(w, static_cast<uint32_t>(t_.sides[tables_[k]].offsets[d + 1] - t_.sides[tables_[k]].offsets[d]));
              continue;
            }
          }
          // The path of entry j, rebuilt from the parent links.
          w.path.resize(level - 1);
          size_t at = j;
          for (uint32_t l = level - 1; l-- > 0;) {
            const bfs_entry& be = levels[l][at];
            w.path[l] = be.step;
            at = static_cast<size_t>(be.parent);
          }
          const uint32_t d = node_of(w.path.back());
          const path_view p{from, w.path.data(), level - 1, d};
          for (uint8_t k = 0; k < ntables_; ++k) {
            const adjacency_side side = tables_[k];
            if (last_level(level - 1)) {
              if (!scan_last(w, p, side, t_.sides[side].offsets[d], t_.sides[side].offsets[d + 1], level)) return;
              continue;
            }
            for (uint64_t i = t_.sides[side].offsets[d], e = t_.sides[side].offsets[d + 1]; i < e; ++i) {
              query_edge_t st;
              const verdict v = step(w, p, side, i, t_.sides[side].others[i], level, st);
              if (v == v_stop) return;
              if (v == v_extend) w.next.push_back({j, st});
            }
          }
        }
      });
      size_t total = 0;
      for (worker& w : workers_) total += w.next.size();
      std::vector<bfs_entry>& next = scratch_.next_level();  // may move the earlier levels' headers
      next.reserve(total);
      for (worker& w : workers_) {
        next.insert(next.end(), w.next.begin(), w.next.end());
        w.next.clear();
      }
    }
  }

  const path_tables& t_;
  const path_request& s_;
  Gate gate_;
  Target target_;
  int dir_;
  bool limited_;  // a limit is counted
  adjacency_side tables_[2] = {side_out, side_in};
  uint8_t ntables_ = 0;
  uint32_t min_ = 1;
  uint32_t max_ = 1;
  bool share_ = false;
  uint32_t workers_max_ = 1;
  std::atomic<bool> stop_{false};
  std::atomic<bool> timed_out_{false};
  std::atomic<uint64_t> count_{0};
  std::atomic<uint32_t> pending_{0};
  path_scratch::state& scratch_;
  path_scratch::state::worker_set& workers_;
};

// ---- one hop into a node set ----------------------------------------------------------------

// Arrival at any node of a list sorted ascending.
struct target_sorted_set {
  static constexpr bool ends = true;
  const uint32_t* first;
  const uint32_t* last;
  bool hit(uint32_t c) const noexcept { return std::binary_search(first, last, c); }
};

// The one-edge paths from `from`: the entries of the direction's tables in stored order, out side
// first, each record once per side (a self-loop of `from` is met from both sides with direction 2:
// two one-edge paths, one per stored record, as the node-pair queries count them). A single hop
// has nothing to repeat, so only the target and the gate are tested; the target comes first, the
// cheaper test (for one hop the order changes which candidates reach the gate, not the result).
// sink(side, entry, node) gets every path.
template <class Target, class Gate, class Sink>
void one_hop(const path_tables& t, uint32_t from, int dir, const Target& target, const Gate& gate, Sink&& sink) {
  if (from >= t.node_count) throw std::out_of_range("path search: start node beyond the tables");
  for (const adjacency_side side : {side_out, side_in}) {
    if (!(dir == 2 || (side == side_out ? dir == 1 : dir == 0))) continue;
    const path_side& ps = t.sides[side];
    for (uint64_t i = ps.offsets[from], e = ps.offsets[from + 1]; i < e; ++i) {
      const uint32_t c = ps.others[i];
      if (!target.hit(c)) continue;
      if constexpr (Gate::active) {
        if (!gate.pass(c, from, side, i)) continue;
      }
      sink(side, i, c);
    }
  }
}

}  // namespace engine

// Lists the paths of the workers' arenas in stage order, every worker's records of one stage in the
// order the worker made them, up to the limit. With own, the result takes the arenas; otherwise it
// borrows them from the scratch (found_paths::keep() takes them later).
struct found_builder {
  static inline found_paths build(path_scratch::state& scratch, uint64_t limit, bool timed_out, bool own) {
    found_paths f;
    f.timed_out_ = timed_out;
    if (timed_out) return f;
    std::vector<found_paths::arena*> src;
    for (engine::worker& w : scratch.workers) {
      if (w.found.recs.empty()) continue;
      if (own) {
        f.arenas_.push_back(std::make_unique<found_paths::arena>(std::move(w.found)));
        src.push_back(f.arenas_.back().get());
      } else {
        src.push_back(&w.found);
      }
    }
    if (!own) f.borrowed_ = src;
    size_t total = 0;
    for (const found_paths::arena* a : src) total += a->recs.size();
    const size_t keep = limit != 0 && limit < total ? static_cast<size_t>(limit) : total;
    f.refs_.reserve(keep);
    std::vector<size_t> cursor(src.size(), 0);
    while (f.refs_.size() < keep) {
      uint32_t stage = UINT32_MAX;
      for (size_t k = 0; k < src.size(); ++k)
        if (cursor[k] < src[k]->recs.size()) stage = std::min(stage, src[k]->recs[cursor[k]].stage);
      for (size_t k = 0; k < src.size() && f.refs_.size() < keep; ++k) {
        const found_paths::arena& a = *src[k];
        while (cursor[k] < a.recs.size() && a.recs[cursor[k]].stage == stage && f.refs_.size() < keep) {
          const found_rec& r = a.recs[cursor[k]++];
          f.refs_.push_back({a.steps.data() + r.offset, r.length});
        }
      }
    }
    return f;
  }
};

namespace engine {

// One recording search on the caller's scratch (null: on a scratch of its own, whose arenas the
// result takes).
template <DistinctType D, class Target, class Gate>
found_paths run_recording(const path_tables& t, const path_request& s, Gate gate, Target target,
                          path_scratch::state* shared) {
  path_scratch local;
  path_scratch::state& st = shared ? *shared : local.get();
  st.reset();
  search<D, Target, Gate> run(t, s, gate, target, st);
  run.run();
  return found_builder::build(st, s.limit, run.timed_out(), shared == nullptr);
}

// The counting sink: how many paths the same search would record (none when it timed out).
template <DistinctType D, class Target, class Gate>
path_count run_counting(const path_tables& t, const path_request& s, Gate gate, Target target) {
  path_scratch scratch;
  path_scratch::state& st = scratch.get();
  st.reset();
  search<D, Target, Gate, true> run(t, s, gate, target, st);
  run.run();
  path_count c;
  c.timed_out = run.timed_out();
  if (!c.timed_out) c.count = run.count();
  return c;
}

}  // namespace engine

// The instance families compiled in their own files (path_search_open.cpp, path_search_set.cpp).
// Each takes the caller's scratch, or null for memory of the search's own.
found_paths enumerate_open(const path_tables& t, const path_request& s, const path_step_gate& gate,
                           const path_gate* record_gate, path_scratch::state* scratch);
found_paths enumerate_set(const path_tables& t, const path_request& s, const path_gate* condition,
                          const uint8_t* targets, const uint8_t* refused, path_scratch::state* scratch);

}  // namespace vorn::graph::algorithms::path
