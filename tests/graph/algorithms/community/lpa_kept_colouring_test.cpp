// The colouring the colour-batched label propagation keeps with the graph: reused while the
// adjacency table stays as it was (same labels, same log lines, no second colouring), made afresh
// after every kind of change to the table, counted by the allocation tracker, skipped when the
// tracker refuses it, and shared safely by concurrent runs.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "bedrock/log.h"
#include "common/kernel/src/memory_tracker.h"
#include "graph/algorithms/community/lpa_semi_sync.h"
#include "graph/algorithms/message_passing/colour_classes.h"
#include "tests/support/adj_rows.h"
#include "tests/support/algo_graph.h"
#include "graph/inmem-db/src/v2/graph_result_types.h"

namespace vorn::test::lpa_kept_colouring_test {
namespace {

namespace mp = algorithms::message_passing;
using algorithms::community::lpa_semi_sync_serial;

constexpr uint32_t kMaxIter = 10;

uint64_t tracked() { return std::atomic_ref<uint64_t>(global_memory_counter).load(); }

struct limit_scope {
  int64_t old = global_memory_limit;
  explicit limit_scope(int64_t mb) { global_memory_limit = mb; }
  ~limit_scope() { global_memory_limit = old; }
};

std::vector<uint32_t> semi_labels(algo_graph& t) {
  std::vector<node_score<uint32_t>> out;
  EXPECT_EQ(t.algo().lpa(t.g, out, kMaxIter), S_OK);
  std::vector<uint32_t> labels;
  for (const auto& r : out) labels.push_back(r.score);
  return labels;
}

// What a run on a fresh graph with the same rows gives: the serial colouring, then the serial rules.
std::vector<uint32_t> fresh_labels(algo_graph& t) {
  const rows_t rows = *t.g->get_adj_table();
  return lpa_semi_sync_serial(rows, mp::colour_classes_serial(rows), kMaxIter);
}

std::vector<std::string> colour_lines(const std::vector<log::record>& lines) {
  std::vector<std::string> texts;
  for (const auto& l : lines)
    if (l.module == 2 && l.level == 0) texts.push_back(l.text);
  return texts;
}

// Spans several colouring blocks, with hubs, so the colouring needs repair passes and log lines.
std::vector<uint32_t> build_graph(algo_graph& t, uint32_t n = 2600) {
  edge_list edges = random_edges(n, 3 * n, 11);
  for (const uint32_t h : {3u, n / 2, n - 1})
    for (uint32_t v = h % 5; v < n; v += 5) edges.emplace_back(h, v);
  return t.build(n, edges);
}

TEST(KeptColouring, ASecondRunReusesItWithTheSameLabelsAndLogLines) {
  algo_graph t;
  build_graph(t);
  std::vector<uint32_t> first;
  const uint64_t before = mp::colourings_computed();
  const auto cold = colour_lines(log::capture([&] { first = semi_labels(t); }));
  EXPECT_EQ(mp::colourings_computed(), before + 1);
  EXPECT_EQ(first, fresh_labels(t));

  for (int workers : {1, 8}) {
    std::vector<uint32_t> again;
    const auto warm = colour_lines(log::capture([&] { again = with_workers(workers, [&] { return semi_labels(t); }); }));
    EXPECT_EQ(again, first) << workers << " workers";
    EXPECT_EQ(warm, cold) << workers << " workers";
  }
  EXPECT_EQ(mp::colourings_computed(), before + 1) << "no second colouring";
  // The lines hold the repair passes, not only the start and end of the stage.
  EXPECT_GT(cold.size(), 5u);
}

// After each kind of change the next run colours again and equals a run on a fresh graph with
// the same rows.
TEST(KeptColouring, EveryChangeToTheTableMakesTheNextRunColourAgain) {
  struct change {
    const char* name;
    std::function<void(algo_graph&, const std::vector<uint32_t>&)> apply;
  };
  const std::vector<change> changes = {
      {"add a node", [](algo_graph& t, const std::vector<uint32_t>&) { t.nodes("A", 1); }},
      {"add a node joined to a hub",
       [](algo_graph& t, const std::vector<uint32_t>& ids) { t.edge("E", t.nodes("B", 1)[0], ids[3]); }},
      {"remove a node", [](algo_graph& t, const std::vector<uint32_t>& ids) { ASSERT_EQ(t.g->remove_node(ids[3]), S_OK); }},
      {"add an edge", [](algo_graph& t, const std::vector<uint32_t>& ids) { t.edge("F", ids[0], ids[1]); }},
      {"remove an edge",
       [](algo_graph& t, const std::vector<uint32_t>& ids) {
         const std::vector<uint32_t>& row = (*t.g->get_adj_table())[ids[3]];
         ASSERT_FALSE(row.empty());
         const uint32_t other = row.back() & algorithms::kIdMask;
         ASSERT_EQ(t.g->remove_edge(ids[3], other, "E"), S_OK);
       }},
      {"drop an edge type",
       [](algo_graph& t, const std::vector<uint32_t>& ids) {
         t.edge("F", ids[0], ids[1]);
         (void)semi_labels(t);  // kept with the F edge
         ASSERT_EQ(t.g->drop_edge_type("F"), S_OK);
       }},
      {"rebuild the adjacency table", [](algo_graph& t, const std::vector<uint32_t>&) { ASSERT_EQ(t.g->rebuild_adj_table(), S_OK); }},
      {"restore from storage",
       [](algo_graph& t, const std::vector<uint32_t>&) {
         graph_schema_s schema;
         ASSERT_EQ(t.g->get_graph_schema(schema, true), S_OK);
         ASSERT_EQ(t.g->restore_from_storage(schema), S_OK);
       }},
  };
  for (const change& c : changes) {
    SCOPED_TRACE(c.name);
    algo_graph t;
    const std::vector<uint32_t> ids = build_graph(t, 1500);
    (void)semi_labels(t);
    c.apply(t, ids);
    const uint64_t before = mp::colourings_computed();
    EXPECT_EQ(semi_labels(t), fresh_labels(t));
    EXPECT_EQ(mp::colourings_computed(), before + 1);
  }
}

// Detaching the adjacency table, writing, attaching it and writing again leaves a table of the
// right size holding only the later writes; a rebuild then fills it without any write (the record
// tables, and with them the compact view, stay as they were). A colouring kept for the partial
// table must not serve the rebuilt one: it would put neighbours in one class.
TEST(KeptColouring, ARebuildWithoutAWriteStillMakesTheNextRunColourAgain) {
  algo_graph t;
  const std::vector<uint32_t> ids = build_graph(t, 1500);
  ASSERT_EQ(t.g->unload_adj_table(), S_OK);
  t.nodes("A", 1);
  (void)t.g->load_adj_table();
  t.nodes("A", 1);  // grows the attached table to every id, rows empty
  ASSERT_EQ(t.g->get_adj_table()->size(), t.g->get_node_id_size());
  EXPECT_EQ(semi_labels(t), fresh_labels(t)) << "the partial table";
  ASSERT_EQ(t.g->rebuild_adj_table(), S_OK);
  ASSERT_FALSE((*t.g->get_adj_table())[ids[3]].empty());
  const uint64_t before = mp::colourings_computed();
  EXPECT_EQ(semi_labels(t), fresh_labels(t)) << "the rebuilt table";
  EXPECT_EQ(mp::colourings_computed(), before + 1);
}

// The kept colouring is counted while kept and freed when it goes; refused, nothing is kept and
// the classes and lines are those of a plain colouring.
TEST(KeptColouring, TrackedFreedWhenItGoesAndSkippedWhenRefused) {
  algo_graph t;
  build_graph(t);
  const rows_t rows = *t.g->get_adj_table();
  std::vector<std::vector<uint32_t>> want;
  std::vector<std::string> want_lines;
  mp::colour_classes(rows, want, &want_lines);

  const uint64_t base = tracked();
  {
    limit_scope tight(1);  // below the tracker's fixed reserve: every tracked request is refused
    for (int call = 0; call < 2; ++call) {
      std::vector<std::vector<uint32_t>> got;
      const uint64_t before = mp::colourings_computed();
      const auto lines = colour_lines(log::capture([&] { mp::graph_colour_classes(t.g.get(), rows, got); }));
      EXPECT_EQ(got, want) << call;
      EXPECT_EQ(lines, want_lines) << call;
      EXPECT_EQ(mp::colourings_computed(), before + 1) << "nothing kept, so call " << call << " colours";
      EXPECT_EQ(tracked(), base);
    }
  }
  const std::vector<uint32_t> labels = semi_labels(t);
  EXPECT_EQ(labels, fresh_labels(t));
  EXPECT_GE(tracked(), base + rows.size() * sizeof(uint32_t)) << "kept and counted";
  (void)t.g->get_rel_table();  // handing the tables out counts as a write
  EXPECT_EQ(tracked(), base) << "freed when it goes";
}

TEST(KeptColouring, ConcurrentRunsAgree) {
  algo_graph t;
  build_graph(t);
  const std::vector<uint32_t> want = fresh_labels(t);
  for (int round = 0; round < 2; ++round) {  // all missing together, then all reusing
    std::vector<std::vector<uint32_t>> got(4);
    std::vector<std::thread> runs;
    for (auto& g : got) runs.emplace_back([&] { g = semi_labels(t); });
    for (auto& r : runs) r.join();
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], want) << "round " << round << " run " << i;
  }
}

}  // namespace
}  // namespace vorn::test::lpa_kept_colouring_test
