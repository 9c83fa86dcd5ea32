// The compact adjacency view: its arrays on a small hand-made graph, the parallel builder against the
// serial one on random tables, the graph's cache (shared while nothing is written, rebuilt after
// every kind of write, held views left intact, memory tracked and refused by the limit), and readers
// sharing views while writes and rebuilds go on.
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <cstring>
#include <random>
#include <stdexcept>
#include <thread>

#include "bedrock/vorn_exception.h"
#include "common/kernel/src/memory_tracker.h"
#include "graph/inmem-db/src/v2/kernels/adjacency_build.h"
#include "graph/inmem-db/src/v2/kernels/adjacency_view.h"
#include "graph/inmem-db/src/v2/store/adjacency_cache.h"
#include "graph/inmem-db/src/v2/store/table_memory.h"
#include "tables_fixture.h"
#include "tests/graph/inmem-db/v2/store/store_fixture.h"
#include "tests/support/temp_dir.h"

#if defined(__SANITIZE_THREAD__)
#include <oneapi/tbb/global_control.h>

// The library's own threads free their memory at exit with accesses seen only inside libtbb, which is
// not built with ThreadSanitizer; nothing of ours is in those reports.
extern "C" const char* __tsan_default_suppressions() { return "called_from_lib:libtbb.so.12\n"; }
#endif

namespace vorn::test::adjacency_view_test {
namespace {

#if defined(__SANITIZE_THREAD__)
// libtbb is not built with ThreadSanitizer, so a task handed from one of its workers to another looks
// like a race in the task's own code. Under ThreadSanitizer this binary runs task-scheduler work on
// the thread that starts it; the races that matter here are between the test's own threads (readers
// and writer, the cache's lock and counters, views shared between threads).
const tbb::global_control tsan_one_worker(tbb::global_control::max_allowed_parallelism, 1);
#endif

using namespace vorn::graph;
namespace k = vorn::graph::memdb::v2::kernels;
using k::side_in;
using k::side_out;

// The first difference between the view and the tables it claims to show ("" when none): every
// entry against the record it stands for (same address, same fields), and every node type byte.
std::string mismatch(const k::adjacency_view& v, const k::adjacency_tables& t) {
  size_t n = t.nodes ? t.nodes->size() : 0;
  n = std::max({n, t.out_table->size(), t.in_table->size()});
  if (v.node_count() != n) return "node count";
  for (uint32_t id = 0; id < n; ++id) {
    const uint8_t want = id < t.nodes->size() ? t.nodes->record(id)[0] : EMPTY_TYPE;
    if (v.node_type(id) != want) return "node type " + std::to_string(id);
  }
  for (auto s : {side_out, side_in}) {
    const auto& tab = s == side_out ? *t.out_table : *t.in_table;
    uint64_t total = 0;
    for (uint32_t id = 0; id < n; ++id) {
      const size_t deg = id < tab.size() ? tab.row_size(id) : 0;
      if (v.degree(s, id) != deg) return "degree of " + std::to_string(id);
      total += deg;
      for (size_t r = 0; r < deg; ++r) {
        const uint64_t i = v.begin(s, id) + r;
        const auto& rec = *reinterpret_cast<const vorn::global::rel_entity_ref*>(tab.record(id, r));
        if (v.record(s, id, i) != tab.record(id, r) || v.position(s, id, i) != r || v.others(s)[i] != rec.other_id() ||
            v.edge_types(s)[i] != rec.type_i || v.rel_ids(s)[i] != rec.rel_id())
          return std::string(s == side_out ? "out" : "in") + " entry " + std::to_string(i) + " of " + std::to_string(id);
      }
    }
    if (v.entry_count(s) != total || v.offsets(s)[n] != total) return "entry count";
  }
  return "";
}

// ---- the arrays ----------------------------------------------------------------------------------

// Nodes 0..3 (3 empty); edges in this order: 0->1 rel 0, 0->1 rel 1, 2->0, 0->0, 1->0 (reciprocal).
struct small_graph {
  random_tables t{4, 0, 1, 9};
  small_graph() {
    const uint8_t types[4] = {1, 2, 1, EMPTY_TYPE};
    for (int i = 0; i < 4; ++i) t.nodes.record(i)[0] = types[i];
    add(0, 1, 5, 0, 100);
    add(0, 1, 5, 1, 101);
    add(2, 0, 6, 0, 102);
    add(0, 0, 5, 0, 103);
    add(1, 0, 6, 0, 104);
  }
  void add(uint32_t s, uint32_t e, uint8_t type, uint16_t rel, uint16_t slot) {
    auto put = [&](vorn::global::rel_table& tab, uint32_t at, uint32_t other) {
      uint8_t* rec = tab.row(at).emplace_back();
      vorn::global::rel_entity_ref::write(rec, 9, type, rel, other, reinterpret_cast<const uint8_t*>(&slot));
    };
    put(t.out, s, e | NODE_ID_FLAG);
    put(t.in, e, s);
  }
};

// Calls f with every record of both sides.
template <class F>
void for_each_record(random_tables& t, F f) {
  for (auto* tab : {&t.out, &t.in})
    for (auto& row : tab->rows)
      for (size_t at = 0; at < row.size(); at += tab->width) f(reinterpret_cast<uint8_t*>(row.data()) + at);
}

// A record far down one side of a large table (from node 29000 on): in one of the last chunks a
// parallel build fills.
uint8_t* record_far_down(vorn::global::rel_table& tab) {
  size_t id = 29000;
  while (tab.rows[id].empty()) ++id;
  return reinterpret_cast<uint8_t*>(tab.rows[id].data());
}

template <class T>
std::vector<T> array(const T* p, size_t n) {
  return std::vector<T>(p, p + n);
}

TEST(AdjacencyView, ArraysOfASmallGraph) {
  const small_graph g;
  for (auto* build : {&k::build_adjacency_view, &k::build_adjacency_view_serial}) {
    const k::adjacency_view_ref ref = build(g.t.adjacency());
    const k::adjacency_view& v = *ref;
    ASSERT_EQ(v.node_count(), 4u);
    EXPECT_EQ(array(v.node_types(), 4), (std::vector<uint8_t>{1, 2, 1, EMPTY_TYPE}));
    EXPECT_TRUE(v.is_live(2));
    EXPECT_FALSE(v.is_live(3));
    EXPECT_FALSE(v.is_live(4));
    // Out side: rows in write order, end ids with the flag bit cleared.
    EXPECT_EQ(array(v.offsets(side_out), 5), (std::vector<uint64_t>{0, 3, 4, 5, 5}));
    EXPECT_EQ(array(v.others(side_out), 5), (std::vector<uint32_t>{1, 1, 0, 0, 0}));
    EXPECT_EQ(array(v.rel_ids(side_out), 5), (std::vector<uint16_t>{0, 1, 0, 0, 0}));
    EXPECT_EQ(array(v.edge_types(side_out), 5), (std::vector<uint8_t>{5, 5, 5, 6, 6}));
    // In side: node 0 is reached from 2, from itself and from 1.
    EXPECT_EQ(array(v.offsets(side_in), 5), (std::vector<uint64_t>{0, 3, 5, 5, 5}));
    EXPECT_EQ(array(v.others(side_in), 5), (std::vector<uint32_t>{2, 0, 1, 0, 0}));
    EXPECT_EQ(v.record_width(), 9u);
    EXPECT_EQ(v.entry_count(side_out), 5u);
    EXPECT_TRUE(v.entry_types_live());
    EXPECT_EQ(mismatch(v, g.t.adjacency()), "");

    // Both directions: the out range, then the in range; a self-loop appears in each.
    std::vector<std::pair<int, uint32_t>> walk;
    v.for_each_entry(0, SearchBoth, [&](k::adjacency_side s, uint64_t i) { walk.emplace_back(s, v.others(s)[i]); });
    EXPECT_EQ(walk, (std::vector<std::pair<int, uint32_t>>{{1, 1}, {1, 1}, {1, 0}, {0, 2}, {0, 0}, {0, 1}}));
    walk.clear();
    v.for_each_entry(0, SearchIn, [&](k::adjacency_side s, uint64_t i) { walk.emplace_back(s, v.others(s)[i]); });
    EXPECT_EQ(walk.size(), 3u);
    walk.clear();
    v.for_each_entry(0, 7, [&](k::adjacency_side s, uint64_t i) { walk.emplace_back(s, v.others(s)[i]); });
    EXPECT_TRUE(walk.empty());

    // A condition reads the edge's slot bytes through the entry.
    const uint64_t loop = v.begin(side_out, 0) + 2;
    uint16_t slot;
    std::memcpy(&slot, v.record(side_out, 0, loop) + 7, 2);
    EXPECT_EQ(slot, 103);
    EXPECT_EQ(array(v.neighbours(side_out, 1).begin(), v.neighbours(side_out, 1).size()), std::vector<uint32_t>{0});
  }
}

// Tables of every shape the builder must cover, including rows beyond the node table, a node table
// beyond the rows, and sizes that split into many chunks on a power-law degree spread.
TEST(AdjacencyView, ParallelBuildEqualsSerialBuild) {
  struct shape {
    size_t nodes, edges;
    uint32_t width;
    size_t extra_rows;
    size_t short_rows;  // rows dropped from the end of both tables after filling
  };
  const shape cases[] = {
      {0, 0, 7, 0, 0},          {1, 0, 7, 0, 0},         {5, 40, 7, 0, 0},
      {60000, 250000, 9, 0, 0}, {60000, 250000, 15, 0, 0}, {20000, 300000, 71, 0, 0},
      {1000, 20000, 23, 300, 0}, {3000, 30000, 11, 0, 700}, {200000, 40000, 31, 0, 0},
  };
  for (const shape& c : cases) {
    SCOPED_TRACE(testing::Message() << c.nodes << " nodes, " << c.edges << " edges, width " << c.width);
    random_tables t(c.nodes, c.edges, static_cast<uint32_t>(c.nodes + c.edges), c.width, c.extra_rows);
    if (c.short_rows) {
      t.out.rows.resize(t.out.rows.size() - c.short_rows);
      t.in.rows.resize(t.in.rows.size() - c.short_rows / 2);
    }
    const auto par = k::build_adjacency_view(t.adjacency());
    const auto ser = k::build_adjacency_view_serial(t.adjacency());
    std::string why;
    EXPECT_TRUE(k::same_adjacency(*par, *ser, &why)) << why;
    EXPECT_EQ(mismatch(*par, t.adjacency()), "");
    EXPECT_GE(par->bytes(), (par->entry_count(side_out) + par->entry_count(side_in)) * 7 +
                                (par->node_count() + 1) * 16 + par->node_count());
  }
}

// The merged rows of both sides against the walk they stand for (for_each_entry in direction
// "both"), on the hand-made graph (self-loop on both sides, a node without entries, an id past the
// node table) and on random tables of many blocks, rows past the node table included.
TEST(AdjacencyView, BothSidesRowsAreTheOutRowThenTheInRow) {
  const small_graph g;
  random_tables big(30000, 200000, 7, 9, 500);
  for (const k::adjacency_tables& t : {g.t.adjacency(), big.adjacency()}) {
    const k::adjacency_view_ref ref = k::build_adjacency_view(t);
    const k::adjacency_view& v = *ref;
    const k::adjacency_view::merged_rows m = v.both_sides();
    ASSERT_NE(m.offsets, nullptr);
    ASSERT_NE(m.others, nullptr);
    EXPECT_EQ(m.offsets[v.node_count()], v.entry_count(side_out) + v.entry_count(side_in));
    for (uint32_t id = 0; id < v.node_count(); ++id) {
      std::vector<uint32_t> want;
      v.for_each_entry(id, SearchBoth, [&](k::adjacency_side s, uint64_t i) { want.push_back(v.others(s)[i]); });
      ASSERT_EQ(std::vector<uint32_t>(m.others + m.offsets[id], m.others + m.offsets[id + 1]), want) << "node " << id;
    }
    const k::adjacency_view::merged_rows again = v.both_sides();
    EXPECT_EQ(again.offsets, m.offsets) << "built once";
    EXPECT_EQ(again.others, m.others);
  }
  const k::adjacency_view_ref ref = k::build_adjacency_view(g.t.adjacency());
  const k::adjacency_view::merged_rows m = ref->both_sides();
  EXPECT_EQ(array(m.offsets, 5), (std::vector<uint64_t>{0, 6, 9, 10, 10}));
  EXPECT_EQ(array(m.others, 10), (std::vector<uint32_t>{1, 1, 0, 2, 0, 1, 0, 0, 0, 0}));
}

// The flag that spares an unfiltered search the entries' types: false as soon as one record of
// either side has a dead type byte, wherever it lies (a later chunk of a large table included), and
// the same from both builders.
TEST(AdjacencyView, EntryTypesLiveOnlyWithoutADeadRecord) {
  struct added {
    const char* what;
    uint8_t type;
    bool live;
  };
  for (const added& c : {added{"type 253", 253, true}, added{"empty record", EMPTY_TYPE, false},
                         added{"marked record", MARKED_TYPE, false}}) {
    SCOPED_TRACE(c.what);
    small_graph g;
    g.add(2, 1, c.type, 0, 0);
    for (auto* build : {&k::build_adjacency_view, &k::build_adjacency_view_serial})
      EXPECT_EQ(build(g.t.adjacency())->entry_types_live(), c.live);
  }
  // Random tables hold marked edges; with every type byte made live but one record far down one side.
  random_tables big(30000, 200000, 5, 9);
  for (auto* build : {&k::build_adjacency_view, &k::build_adjacency_view_serial})
    EXPECT_FALSE(build(big.adjacency())->entry_types_live());
  for_each_record(big, [](uint8_t* rec) { rec[0] = 1; });
  for (auto* build : {&k::build_adjacency_view, &k::build_adjacency_view_serial})
    EXPECT_TRUE(build(big.adjacency())->entry_types_live());
  for (auto* tab : {&big.in, &big.out}) {
    uint8_t* rec = record_far_down(*tab);
    rec[0] = MARKED_TYPE;
    const auto par = k::build_adjacency_view(big.adjacency());
    EXPECT_FALSE(par->entry_types_live());
    EXPECT_FALSE(k::build_adjacency_view_serial(big.adjacency())->entry_types_live());
    rec[0] = 1;
  }
}

// The type searches hand out for every entry without reading it: set only when every record of both
// sides carries the same live type byte (a record of another type or a dead one anywhere, a later
// chunk of a large table included, clears it; no records at all leave it unset), the same from
// both builders.
TEST(AdjacencyView, EntryTypeOnlyWhenEveryRecordCarriesOne) {
  const auto both_builders = [](const k::adjacency_tables& t, int want, const std::string& what) {
    EXPECT_EQ(k::build_adjacency_view(t)->entry_type_only(), want) << what << ", parallel build";
    EXPECT_EQ(k::build_adjacency_view_serial(t)->entry_type_only(), want) << what << ", serial build";
  };
  {
    small_graph g;  // types 5 and 6
    both_builders(g.t.adjacency(), -1, "two types");
  }
  // Every record of both sides made of one type, then one record added.
  const auto retype = [](random_tables& t, uint8_t type) { for_each_record(t, [&](uint8_t* rec) { rec[0] = type; }); };
  struct added {
    const char* what;
    uint8_t type;  // of every record; one more edge of type `last`
    uint8_t last;
    int want;
  };
  for (const added& c : {added{"one type", 5, 5, 5}, added{"type 0", 0, 0, 0}, added{"type 253", 253, 253, 253},
                         added{"one more type", 5, 6, -1}, added{"one empty record", 5, EMPTY_TYPE, -1},
                         added{"one marked record", 5, MARKED_TYPE, -1}}) {
    small_graph g;
    retype(g.t, c.type);
    g.add(3, 2, c.last, 0, 0);
    both_builders(g.t.adjacency(), c.want, c.what);
  }
  random_tables empty(50, 0, 3, 9);
  both_builders(empty.adjacency(), -1, "no records");
  // A large table of one type, then one record far down either side of another type.
  random_tables big(30000, 200000, 5, 9);
  retype(big, 1);
  both_builders(big.adjacency(), 1, "large, one type");
  for (auto* tab : {&big.in, &big.out}) {
    uint8_t* rec = record_far_down(*tab);
    rec[0] = 2;
    both_builders(big.adjacency(), -1, tab == &big.in ? "large, another type in" : "large, another type out");
    rec[0] = 1;
  }
}

// Storage gives every edge the lowest rel id free between its two nodes for its type, so a graph
// without parallel edges carries rel id 0 on every entry; one parallel edge (or a record with any
// other rel id) anywhere, on either side, takes the flag away.
TEST(AdjacencyView, RelIdOnlyWhenEveryRecordCarriesOne) {
  const auto both_builders = [](const k::adjacency_tables& t, int32_t want, const std::string& what) {
    EXPECT_EQ(k::build_adjacency_view(t)->rel_id_only(), want) << what << ", parallel build";
    EXPECT_EQ(k::build_adjacency_view_serial(t)->rel_id_only(), want) << what << ", serial build";
  };
  {
    small_graph g;  // 0->1 twice: rel ids 0 and 1
    both_builders(g.t.adjacency(), -1, "a parallel edge");
  }
  const auto set_rel = [](uint8_t* rec, uint16_t rel) { std::memcpy(rec + 1, &rel, 2); };
  // Every record of both sides given one rel id, then one edge added with rel id `last`.
  const auto rerel = [&](random_tables& t, uint16_t rel) { for_each_record(t, [&](uint8_t* rec) { set_rel(rec, rel); }); };
  struct added {
    const char* what;
    uint16_t rel;  // of every record; one more edge of rel id `last`
    uint16_t last;
    int32_t want;
  };
  for (const added& c : {added{"rel id 0", 0, 0, 0}, added{"rel id 7", 7, 7, 7}, added{"rel id 0xFFFF", 0xFFFF, 0xFFFF, 0xFFFF},
                         added{"one rel id 1", 0, 1, -1}, added{"one rel id 0 below", 5, 0, -1},
                         added{"one rel id 0xFFFF", 0, 0xFFFF, -1}}) {
    small_graph g;
    rerel(g.t, c.rel);
    g.add(3, 2, 5, c.last, 0);
    both_builders(g.t.adjacency(), c.want, c.what);
  }
  random_tables empty(50, 0, 3, 9);
  both_builders(empty.adjacency(), -1, "no records");
  // A large table of rel id 0, then one record far down either side with another rel id.
  random_tables big(30000, 200000, 5, 9);
  rerel(big, 0);
  both_builders(big.adjacency(), 0, "large, rel id 0");
  for (auto* tab : {&big.in, &big.out}) {
    uint8_t* rec = record_far_down(*tab);
    set_rel(rec, 3);
    both_builders(big.adjacency(), -1, tab == &big.in ? "large, another rel id in" : "large, another rel id out");
    set_rel(rec, 0);
  }
}

TEST(AdjacencyView, BothSidesRowsAreSharedByReadersAtOnce) {
  random_tables t(20000, 150000, 9);
  const k::adjacency_view_ref ref = k::build_adjacency_view(t.adjacency());
  constexpr int kReaders = 6;
  std::vector<const uint32_t*> seen(kReaders);
  std::barrier go(kReaders);
  std::vector<std::thread> readers;
  for (int r = 0; r < kReaders; ++r)
    readers.emplace_back([&, r] {
      go.arrive_and_wait();
      seen[r] = ref->both_sides().others;
    });
  for (auto& th : readers) th.join();
  ASSERT_NE(seen[0], nullptr);
  for (int r = 1; r < kReaders; ++r) EXPECT_EQ(seen[r], seen[0]) << "one build for every reader";
}

TEST(AdjacencyView, SameAdjacencyFindsADifference) {
  small_graph a, b;
  b.add(2, 2, 5, 0, 0);
  const auto va = k::build_adjacency_view(a.t.adjacency());
  const auto vb = k::build_adjacency_view(b.t.adjacency());
  std::string why;
  EXPECT_FALSE(k::same_adjacency(*va, *vb, &why));
  EXPECT_EQ(why, "out entry count");
  small_graph c;
  c.t.nodes.record(1)[0] = 3;
  EXPECT_FALSE(k::same_adjacency(*va, *k::build_adjacency_view(c.t.adjacency()), &why));
  EXPECT_EQ(why, "type of node 1");
}

TEST(AdjacencyView, ReferencesShareOneView) {
  const small_graph g;
  k::adjacency_view_ref a = k::build_adjacency_view(g.t.adjacency());
  const k::adjacency_view* v = a.get();
  k::adjacency_view_ref b = a;                 // copy
  k::adjacency_view_ref c = std::move(a);      // move
  EXPECT_FALSE(a);
  EXPECT_EQ(b.get(), v);
  EXPECT_EQ(c.get(), v);
  b = c;                                       // self-share
  c = k::adjacency_view_ref{};
  EXPECT_EQ(b->node_count(), 4u);              // still alive through b
}

// A borrowed array goes back to the view's pool all zero on every way out of its scope: cleared by
// its holder, left with values by an exception, or never taken. The pool hands the array it got back
// out first, so the next take shows what was given back.
TEST(AdjacencyView, BorrowedArrayGoesBackZeroOnEveryWayOut) {
  random_tables t{5000, 40000, 3, 9};
  const k::adjacency_view_ref v = k::build_adjacency_view(t.adjacency());
  const uint32_t n = v->node_count();
  ASSERT_EQ(n, 5000u);
  enum class way { cleared, thrown, thrown_after_clean, never_taken };
  for (const way w : {way::cleared, way::thrown, way::thrown_after_clean, way::never_taken}) {
    SCOPED_TRACE(static_cast<int>(w));
    uint32_t* held = nullptr;
    try {
      k::borrowed_zeroed b(*v);
      EXPECT_EQ(b.get(), nullptr) << "nothing taken before the first take";
      if (w == way::never_taken) throw std::runtime_error("before use");
      held = b.take();
      EXPECT_EQ(b.take(), held) << "a second take gives the same array";
      for (uint32_t x = 0; x <= n; x += 7) held[x] = x + 1;
      held[n - 1] = 9;
      if (w == way::thrown) throw std::runtime_error("mid-use");
      for (uint32_t x = 0; x <= n; x += 7) held[x] = 0;
      held[n - 1] = 0;
      b.clean();
      if (w == way::thrown_after_clean) throw std::runtime_error("after use");
    } catch (const std::runtime_error&) {
    }
    uint32_t* next = v->take_zeroed();
    if (held) {
      EXPECT_EQ(next, held) << "given back to the pool";
    }
    for (uint32_t x = 0; x <= n; ++x) ASSERT_EQ(next[x], 0u) << "entry " << x;
    v->give_back_zeroed(next);
  }
}

// ---- the graph's cache ---------------------------------------------------------------------------

struct view_graph : store_fixture {
  view_graph() : store_fixture(16, 8) {
    node_type(type_schema("P", {{"k", Int64}}, {{"k"}}));
    edge_type(type_schema("R", {{"w", Int32, 0, "1"}}));
    for (int i = 0; i < 6; ++i) node("P", {{"k", std::to_string(i)}});
    edge("R", 0, 1, {{"w", "7"}});
    edge("R", 1, 2);
    edge("R", 2, 2);
    edge("R", 3, 0);
  }
  k::adjacency_view_ref view() { return vorn::graph::memdb::v2::adjacency_view_of(*graph); }
  k::adjacency_tables tables_now() {
    auto& m = tables();
    return {&m.all_node_i, &m.rel_table, &m.rel_rev_table, 0.0, 0};
  }
  void expect_current(const k::adjacency_view& v) {
    std::string why;
    EXPECT_TRUE(k::same_adjacency(v, *k::build_adjacency_view_serial(tables_now()), &why)) << why;
    EXPECT_EQ(mismatch(v, tables_now()), "");
  }
};

TEST(AdjacencyViewCache, OneViewUntilTheNextWrite) {
  view_graph g;
  const auto a = g.view();
  g.expect_current(*a);
  EXPECT_EQ(g.view().get(), a.get()) << "no write: the kept view is shared";
  EXPECT_EQ(a->inst_version(), g.graph->get_inst_version());

  // A held view is a snapshot: a write and a newer view leave it as it was.
  const auto copy = k::build_adjacency_view_serial(g.tables_now());
  g.edge("R", 4, 5);
  const auto b = g.view();
  EXPECT_NE(b.get(), a.get());
  EXPECT_GT(b->epoch(), a->epoch());
  g.expect_current(*b);
  EXPECT_TRUE(k::same_adjacency(*a, *copy));
  EXPECT_EQ(b->degree(side_out, 4), 1u);

  // A write that fails after its writability check still lets the kept view go.
  std::vector<long long> failed;
  std::vector<int> ids;
  EXPECT_THROW((void)g.graph->add_node("nope", {{}}, failed, ids), vorn_exception);
  EXPECT_NE(g.view().get(), b.get());

  // Handing out a raw table counts as a write; reading the graph does not.
  const auto c = g.view();
  size_t n = 0;
  ASSERT_EQ(g.graph->get_all_node_size(n), S_OK);
  EXPECT_EQ(g.view().get(), c.get());
  (void)g.graph->get_rel_table();
  EXPECT_NE(g.view().get(), c.get());
}

TEST(AdjacencyViewCache, RecordsShowTheEdgeSlotBytesOnBothSides) {
  view_graph g;
  const uint16_t pos = g.slot_pos(false, "R", "w");
  std::vector<int> values{42};
  ASSERT_EQ(g.graph->update_edge_property("R", "w", std::vector<edge_id_basic>{{0, 1, 0}}, values), S_OK);
  const auto v = g.view();
  g.expect_current(*v);
  int32_t w;
  std::memcpy(&w, v->record(side_out, 0, v->begin(side_out, 0)) + 7 + pos, 4);
  EXPECT_EQ(w, 42);
  std::memcpy(&w, v->record(side_in, 1, v->begin(side_in, 1)) + 7 + pos, 4);
  EXPECT_EQ(w, 42);
  std::memcpy(&w, v->record(side_out, 1, v->begin(side_out, 1)) + 7 + pos, 4);
  EXPECT_EQ(w, 1) << "the default of the edge written without a value";
}

uint64_t tracked() { return std::atomic_ref<uint64_t>(global_memory_counter).load(); }

TEST(AdjacencyViewCache, MemoryIsTrackedAndRefusedByTheLimit) {
  view_graph g;
  // The edge writes below grow the graph's plain adjacency table, which the tracker counts too:
  // what the view holds is the count without the table's.
  const auto held = [&g] { return tracked() - (g.graph ? g.graph->adj.counted() : 0); };
  const uint64_t before = held();
  {
    const auto v = g.view();
    EXPECT_GE(held() - before, v->bytes());
    g.edge("R", 5, 0);  // the cache lets it go; this holder keeps it
    EXPECT_GE(held() - before, v->bytes());
  }
  EXPECT_EQ(held(), before) << "freed with its last holder";

  struct limit_scope {
    int64_t old = global_memory_limit;
    explicit limit_scope(int64_t mb) { global_memory_limit = mb; }
    ~limit_scope() { global_memory_limit = old; }
  };
  {
    limit_scope tight(1);  // below the tracker's fixed reserve: every request is refused
    try {
      (void)g.view();
      ADD_FAILURE() << "no exception";
    } catch (const vorn_exception& e) {
      EXPECT_EQ(e.status(), S_OUT_OF_MEMORY);
    }
  }
  EXPECT_EQ(held(), before);
  g.expect_current(*g.view());  // the next request builds normally

  // The merged rows of both sides: counted while the view lives, refused without harm (no rows,
  // the view intact), built by a later call once memory is there.
  uint64_t rows_bytes = 0;
  {
    const auto v = g.view();
    const uint64_t with_view = held();
    {
      limit_scope tight(1);
      const k::adjacency_view::merged_rows none = v->both_sides();
      EXPECT_EQ(none.offsets, nullptr);
      EXPECT_EQ(none.others, nullptr);
      EXPECT_EQ(held(), with_view);
    }
    ASSERT_NE(v->both_sides().others, nullptr);
    rows_bytes = held() - with_view;
    EXPECT_GE(rows_bytes, (v->node_count() + 1) * 8 + (v->entry_count(side_out) + v->entry_count(side_in)) * 4);
    g.edge("R", 4, 5);  // the cache lets the view go; this holder keeps it and its rows
    EXPECT_EQ(v->both_sides().offsets[v->node_count()], v->entry_count(side_out) + v->entry_count(side_in));
  }
  // The held view and its rows are gone: what is counted now is the cache's current view alone.
  {
    const auto now = g.view();
    EXPECT_GE(held() - before, now->bytes());
    EXPECT_LT(held() - before, now->bytes() + rows_bytes);
  }

  // Freed with the graph, which gives back the charge of its own tables too (counted in `before`).
  const uint64_t tables = memdb::v2::table_bytes_held(g.graph->rel_manager);
  g.graph.reset();
  EXPECT_EQ(held(), before - tables);
}

// ---- differential: random writes of every kind ---------------------------------------------------

// Random writes through the graph's operations; after each one the view the graph hands out must be
// exactly its serial build from the tables as they are now, and views held from earlier steps must
// be unchanged. `images` adds snapshot restores and rebuilds from storage (real storage only).
class view_differential {
 public:
  view_differential(unsigned seed, storage::storage_interface2& st, mem_storage* mem, bool images)
      : rng_(seed), mem_(mem), images_(images) {
    graph_info_s info;
    info.node_slot_type = 8;
    info.edge_slot_type = 8;
    info.db_name = "viewdiff";
    g_ = std::make_unique<graph_db>(info, st, nullptr);
    EXPECT_EQ(g_->update_graph_infos(info, false), S_OK);
    create_types();
  }

  void run(int steps) {
    for (int step = 0; step < steps; ++step) {
      const int op = pick(0, 99);
      SCOPED_TRACE(testing::Message() << "step " << step << " op " << op);
      try {
        if (op < 20) add_nodes();
        else if (op < 46) add_edges();
        else if (op < 52) upsert_single_edges();
        else if (op < 62) remove_edges();
        else if (op < 67) remove_node();
        else if (op < 71) update_edge();
        else if (op < 76) column_update();
        else if (op < 78) drop_edge_type();
        else if (op < 80) drop_node_type();
        else if (op < 82) add_property();
        else if (op < 88 && images_) snapshot_and_restore();
        else if (op < 92 && images_) restore_from_storage();
        else hold_view();
      } catch (const vorn_exception& e) {
        // A refused write is still a write (its check ran); the view must follow either way.
        (void)e;
      }
      check();
      if (testing::Test::HasFailure()) return;
    }
  }

 private:
  int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  graph_db_rel_manager& tables() { return g_->rel_manager; }
  k::adjacency_tables now() {
    return {&tables().all_node_i, &tables().rel_table, &tables().rel_rev_table, 0.0, 0};
  }

  // After a drop, the types that were kept answer S_ALREADY_EXIST (5) and the dropped one comes
  // back.
  void create_types(bool again = false) {
    auto created = [again](STATUS_ENUM s) { return s == S_OK || (again && s == S_ALREADY_EXIST); };
    auto p = type_schema("P", {{"k", Int64}, {"w", Int32, 0, "5"}}, {{"k"}});
    auto q = type_schema("Q", {{"k", Int64}}, {{"k"}});
    auto r = type_schema("R", {{"w", Int32, 0, "1"}});
    auto s = type_schema("S", {{"x", Int16, 0, "0"}}, {}, true);  // one edge per pair: upserts update
    for (auto* t : {&p, &q}) ASSERT_TRUE(created(g_->create_node_type(*t, nullptr, false, true))) << t->type;
    for (auto* t : {&r, &s}) ASSERT_TRUE(created(g_->create_edge_type(*t, nullptr, false, true))) << t->type;
  }
  std::vector<uint32_t> live() {
    std::vector<uint32_t> ids;
    for (uint32_t i = 0; i < tables().node_id_size(); ++i)
      if (tables().is_live(i)) ids.push_back(i);
    return ids;
  }
  uint32_t any_of(const std::vector<uint32_t>& ids) { return ids[pick(0, static_cast<int>(ids.size()) - 1)]; }
  // A random out-record: {start, end, rel} and its type name; false when there is none.
  bool any_edge(edge_id_basic& key, std::string& type) {
    std::vector<uint32_t> starts;
    for (uint32_t i = 0; i < tables().rel_table.size(); ++i)
      if (tables().rel_table.row_size(i)) starts.push_back(i);
    if (starts.empty()) return false;
    const uint32_t s = any_of(starts);
    const size_t r = pick(0, static_cast<int>(tables().rel_table.row_size(s)) - 1);
    const auto& rec = *reinterpret_cast<const vorn::global::rel_entity_ref*>(tables().rel_table.record(s, r));
    key = {s, rec.other_id(), rec.rel_id()};
    entity_schema_s schema;
    if (g_->get_edge_schema(rec.type_i, schema, true) != S_OK) return false;
    type = schema.type;
    return true;
  }

  void add_nodes() {
    const std::string type = pick(0, 2) ? "P" : "Q";
    prop_rows rows(pick(1, 4));
    for (auto& r : rows) r = {{"k", std::to_string(next_key_++)}};
    std::vector<long long> failed;
    std::vector<int> ids;
    (void)g_->add_node(type, rows, failed, ids);  // outcome checked through the tables
  }
  void add_edges() {
    const auto ids = live();
    if (ids.empty()) return;
    const size_t n = pick(1, 5);
    std::vector<uint32_t> s(n), e(n);
    for (size_t i = 0; i < n; ++i) {
      s[i] = any_of(ids);
      const int shape = pick(0, 9);
      e[i] = shape == 0 ? s[i] : any_of(ids);  // self-loops
      if (shape == 1 && i > 0) s[i] = s[i - 1], e[i] = e[i - 1];  // parallel edges
      if (shape == 2 && i > 0) s[i] = e[i - 1], e[i] = s[i - 1];  // reciprocal edges
    }
    long long count = 0;
    std::vector<edge_id> out;
    (void)g_->add_edge("R", s, e, prop_rows(n), count, out);
  }
  void upsert_single_edges() {
    const auto ids = live();
    if (ids.empty()) return;
    const size_t n = pick(1, 3);
    std::vector<uint32_t> s(n), e(n);
    prop_rows rows(n);
    for (size_t i = 0; i < n; ++i) {
      s[i] = any_of(ids);
      e[i] = any_of(ids);
      rows[i] = {{"x", std::to_string(pick(-9, 9))}};
    }
    long long count = 0;
    std::vector<edge_id> out;
    (void)g_->add_or_update_edge("S", s, e, rows, count, out);
  }
  void remove_edges() {
    edge_id_basic key;
    std::string type;
    if (!any_edge(key, type)) return;
    if (pick(0, 1)) (void)g_->remove_edge(key, type);
    else (void)g_->remove_edge(key.start_id, key.end_id, type);  // every edge of the pair
  }
  void remove_node() {
    const auto ids = live();
    if (!ids.empty()) (void)g_->remove_node(any_of(ids));
  }
  void update_edge() {
    edge_id_basic key;
    std::string type;
    if (!any_edge(key, type)) return;
    (void)g_->update_edge(key, type, type == "R" ? prop_row{{"w", "9"}} : prop_row{{"x", "3"}});
  }
  void column_update() {
    edge_id_basic key;
    std::string type;
    if (!any_edge(key, type) || type != "R") return;
    std::vector<int> values{pick(0, 1000)};
    (void)g_->update_edge_property("R", "w", std::vector<edge_id_basic>{key}, values);
  }
  void drop_edge_type() {
    const bool refuse = mem_ && pick(0, 1);
    if (refuse) mem_->fail("drop_edge_type", S_STORAGE_ERROR);  // rolled back: marks restored
    (void)g_->drop_edge_type(pick(0, 1) ? "R" : "S");
    if (!refuse) create_types(true);
  }
  void drop_node_type() {
    const bool refuse = mem_ && pick(0, 1);
    if (refuse) mem_->fail("drop_node_type", S_STORAGE_ERROR);
    (void)g_->drop_node_type(pick(0, 2) ? "Q" : "P");
    if (!refuse) create_types(true);
  }
  void add_property() {
    static const char* names[] = {"a", "b", "c", "d"};
    (void)g_->add_edge_property("R", names[pick(0, 3)] + std::to_string(step_props_++), "int16", "4", 0);
  }
  // Same content, new row buffers: a view kept from before would point its records at freed rows.
  void snapshot_and_restore() {
    ASSERT_EQ(g_->create_snapshot(++version_), S_OK);
    ASSERT_EQ(g_->restore_from_snapshot(nullptr), S_OK);
  }
  void restore_from_storage() {
    graph_schema_s schema;
    ASSERT_EQ(g_->get_graph_schema(schema, true), S_OK);
    ASSERT_EQ(g_->restore_from_storage(schema), S_OK);
  }
  void hold_view() {
    held_.emplace_back(vorn::graph::memdb::v2::adjacency_view_of(*g_), k::build_adjacency_view_serial(now()));
    if (held_.size() > 4) held_.erase(held_.begin());
  }

  void check() {
    auto v = vorn::graph::memdb::v2::adjacency_view_of(*g_);
    std::string why;
    ASSERT_TRUE(k::same_adjacency(*v, *k::build_adjacency_view_serial(now()), &why)) << why;
    ASSERT_EQ(mismatch(*v, now()), "");
    EXPECT_EQ(vorn::graph::memdb::v2::adjacency_view_of(*g_).get(), v.get());
    for (const auto& [kept, copy] : held_) ASSERT_TRUE(k::same_adjacency(*kept, *copy, &why)) << why;

    // The whole-table reads answer from the view while it is current and from the rows once it is
    // let go (handing out a raw table does that): the answers must be the same.
    const whole_table_reads over_view = reads();
    v = {};
    (void)g_->get_rel_table();
    ASSERT_FALSE(tables().adjacency.current());
    EXPECT_TRUE(over_view == reads());
  }

  struct whole_table_reads {
    std::vector<std::vector<uint64_t>> windows;
    std::vector<uint64_t> top;
    size_t edges_of_type = 0, all_edges = 0;
    std::vector<edge_id> edge_ids;
    std::vector<std::vector<uint32_t>> adj;
    bool operator==(const whole_table_reads&) const = default;
  };
  whole_table_reads reads() {
    whole_table_reads r;
    const size_t n = tables().node_id_size();
    for (auto dir : {SearchIn, SearchOut, SearchBoth}) {
      std::vector<uint64_t> d;
      if (n) {
        EXPECT_EQ(g_->get_node_degree_batch(0, n, dir, d), S_OK);
      }
      r.windows.push_back(d);
    }
    std::vector<uint32_t> ids;
    EXPECT_EQ(g_->stat_inout_degree(SearchBoth, 7, ids, r.top, true), S_OK);  // ties: ids in any order
    (void)g_->get_edge_size("R", r.edges_of_type);
    tables().all_edge_size = COUNT_NOT_KEPT;
    EXPECT_EQ(g_->get_all_edge_size(r.all_edges), S_OK);
    EXPECT_EQ(g_->get_all_edge_id(r.edge_ids), S_OK);
    EXPECT_EQ(g_->rebuild_adj_table(), S_OK);
    r.adj = g_->adj.lists;
    return r;
  }

  std::mt19937 rng_;
  mem_storage* mem_;
  bool images_;
  std::unique_ptr<graph_db> g_;
  int next_key_ = 0;
  int step_props_ = 0;
  unsigned long long version_ = 0;
  std::vector<std::pair<k::adjacency_view_ref, k::adjacency_view_ref>> held_;
};

TEST(AdjacencyViewDifferential, RandomWritesOverTheStorageDouble) {
  for (unsigned seed : {1u, 17u, 4242u}) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    mem_storage mem(8, 8);
    view_differential d(seed, mem, &mem, false);
    d.run(300);
    if (HasFailure()) break;
  }
}

TEST(AdjacencyViewDifferential, RandomWritesAndRestoresOverTheRealStorage) {
  for (unsigned seed : {5u, 2024u}) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    temp_dir dir;
    const std::string path = dir.root().string();
    std::unique_ptr<storage::storage_manager2> mgr(storage::get_storage_manager2(&path, storage::RW));
    view_differential d(seed, mgr->get_storage("viewdiff"), nullptr, true);
    d.run(200);
    if (HasFailure()) break;
  }
}

// ---- readers and writers -------------------------------------------------------------------------

uint64_t fingerprint(const k::adjacency_view& v) {
  uint64_t h = v.node_count();
  auto mix = [&](uint64_t x) { h = (h ^ x) * 0x100000001b3ull; };
  for (uint32_t n = 0; n < v.node_count(); ++n) mix(v.node_type(n));
  for (auto s : {side_out, side_in}) {
    for (uint32_t n = 0; n <= v.node_count(); ++n) mix(v.offsets(s)[n]);
    for (uint64_t i = 0; i < v.entry_count(s); ++i)
      mix(uint64_t{v.others(s)[i]} << 24 | uint64_t{v.rel_ids(s)[i]} << 8 | v.edge_types(s)[i]);
  }
  return h;
}

// Rounds of two phases. In the first, every reader asks for the view at once on a graph that was
// just written: one build, one shared view. In the second, the main thread writes and builds newer
// views while the readers keep reading the view they hold: it must never change under them.
TEST(AdjacencyViewConcurrency, ReadersShareViewsAndKeepThemWhileWritesGoOn) {
  view_graph g;
  for (int i = 6; i < 400; ++i) g.node("P", {{"k", std::to_string(i)}});
  std::mt19937 rng(3);
  auto write_some = [&] {
    long long count = 0;
    std::vector<edge_id> out;
    std::vector<uint32_t> s(200), e(200);
    for (size_t i = 0; i < s.size(); ++i) s[i] = rng() % 400, e[i] = rng() % 400;
    ASSERT_EQ(g.graph->add_edge("R", s, e, prop_rows(s.size()), count, out), S_OK);
    ASSERT_EQ(g.graph->remove_edge(s[0], e[0], "R"), S_OK);
  };

  constexpr int kReaders = 4, kRounds = 12;
  std::barrier sync(kReaders + 1);
  std::atomic<bool> writing{false};
  std::atomic<int> torn{0};
  std::vector<const k::adjacency_view*> seen(kReaders);
  std::vector<std::thread> readers;
  for (int r = 0; r < kReaders; ++r)
    readers.emplace_back([&, r] {
      for (int round = 0; round < kRounds; ++round) {
        sync.arrive_and_wait();  // the graph is quiet
        const k::adjacency_view_ref held = vorn::graph::memdb::v2::adjacency_view_of(*g.graph);
        seen[r] = held.get();
        const uint64_t first = fingerprint(*held);
        sync.arrive_and_wait();  // writes start
        do {
          if (fingerprint(*held) != first) torn.fetch_add(1);
        } while (writing.load());
        sync.arrive_and_wait();  // writes done
      }
    });
  for (int round = 0; round < kRounds; ++round) {
    write_some();
    writing = true;
    sync.arrive_and_wait();
    sync.arrive_and_wait();
    for (int r = 1; r < kReaders; ++r) EXPECT_EQ(seen[r], seen[0]) << "round " << round;
    g.expect_current(*seen[0]);
    for (int w = 0; w < 3; ++w) {
      write_some();
      g.expect_current(*g.view());
    }
    writing = false;
    sync.arrive_and_wait();
  }
  for (auto& t : readers) t.join();
  EXPECT_EQ(torn.load(), 0);
}

}  // namespace
}  // namespace vorn::test::adjacency_view_test
