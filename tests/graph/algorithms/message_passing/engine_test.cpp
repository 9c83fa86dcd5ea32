// The vertex-program engine: what each vertex receives under the two direction settings and the
// weighted sends, the superstep loop and its convergence modes, the log lines, failures, and range
// programs (their supersteps, convergence, receive layout and refusals).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "bedrock/log.h"
#include "bedrock/vorn_exception.h"
#include "graph/algorithms/base/graph_access.h"
#include "graph/algorithms/message_passing/bsp_node.h"
#include "graph/algorithms/message_passing/coordinator.h"
#include "graph/algorithms/message_passing/range_program.h"
#include "graph/algorithms/message_passing/run_engine.h"
#include "tests/support/adj_rows.h"
#include "tests/support/algo_graph.h"
#include "graph/inmem-db/src/v2/graph_result_types.h"

namespace vorn::test::engine_test {
namespace {

namespace mp = algorithms::message_passing;
using algorithms::graph_access;

// A vertex program that publishes 100 + its id (in the epochs `sends` allows) and records what it
// received in each epoch.
struct recorder;
struct recording {
  std::function<bool(uint32_t id, uint64_t epoch)> sends = [](uint32_t, uint64_t) { return true; };
  bool weighted = false;
  bool bidirection = false;
  std::mutex mu;
  std::map<std::pair<uint64_t, uint32_t>, std::vector<uint32_t>> received;  // (epoch, id) -> messages

  std::vector<uint32_t> at(uint64_t epoch, uint32_t id) { return received[{epoch, id}]; }
};

class recorder_vertex final : public mp::vertex<uint32_t, uint32_t> {
 public:
  void barrier_receive(uint64_t epoch) override {
    std::vector<uint32_t> got;
    messager->get_receiving_message_queue(id).for_each([&](uint32_t m) { got.push_back(m); });
    {
      std::lock_guard<std::mutex> lock(log->mu);
      log->received[{epoch, id}] = got;
    }
    old_value = value;
    value = static_cast<uint32_t>(got.size() + (epoch == 0 ? id : 0));
    if (!log->sends(id, epoch)) return;
    if (log->weighted) messager->send_to_neighbors_with_weight_percent(id, 100 + id, log->bidirection);
    else messager->send_to_neighbors(id, 100 + id, log->bidirection);
  }
  recording* log = nullptr;
};

class recorder_getter final : public mp::vertex_getter<uint32_t, uint32_t> {
 public:
  explicit recorder_getter(recording& r) : r_(r) {}
  void reserve_vertices(size_t n) override { vertices_.reset(n); }
  mp::vertex<uint32_t, uint32_t>* get_vertex(mp::messager_interface<uint32_t, uint32_t>& m, uint32_t init, uint32_t id,
                                             uint32_t degree) override {
    recorder_vertex* v = vertices_.emplace(id);
    v->messager = &m;
    v->id = id;
    v->degree = degree;
    v->value = init;
    v->log = &r_;
    return v;
  }

 private:
  recording& r_;
  mp::vertex_array<recorder_vertex> vertices_;
};

// Runs `epochs` supersteps (cap only) and returns what was recorded.
void run(algo_graph& t, recording& r, uint32_t max_iter, const std::string& edge_type = "",
         const std::string& weight = "") {
  recorder_getter getter(r);
  const graph_access g(t.g.get());
  mp::coordinator<uint32_t, uint32_t> coord(g, getter, edge_type, weight);
  coord.load_all_vertices(0, r.bidirection);
  mp::run_engine(coord, 0u, mp::bsp_node<uint32_t, uint32_t>{&coord, max_iter, 0.0f, 2});
}

// Nodes 0..4: 0 -> 1 twice (parallel), 1 <-> 2 (reciprocal), 2 -> 2 (self-loop), 3 -> 2; 4 isolated.
const edge_list kFixture = {{0, 1}, {0, 1}, {1, 2}, {2, 1}, {2, 2}, {3, 2}};

TEST(EngineMessages, EachVertexReceivesItsNeighboursInEntryOrder) {
  struct row {
    const char* name;
    bool bidirection;
    std::map<uint32_t, std::vector<uint32_t>> epoch1;  // id -> messages received in epoch 1
    std::map<uint32_t, uint32_t> degree;
  };
  const std::vector<row> rows = {
      // In-entries only, once per neighbour, never from itself.
      {"along the edges", false, {{0, {}}, {1, {100, 102}}, {2, {101, 103}}, {3, {}}, {4, {}}},
       {{0, 1}, {1, 1}, {2, 2}, {3, 1}, {4, 0}}},
      // Every entry: the reciprocal neighbour twice (in-entry, then out-entry), the self-loop never.
      {"both directions", true, {{0, {101}}, {1, {100, 102, 102}}, {2, {101, 103, 101}}, {3, {102}}, {4, {}}},
       {{0, 1}, {1, 3}, {2, 4}, {3, 1}, {4, 0}}},
  };
  for (const auto& c : rows) {
    algo_graph t;
    t.build(5, kFixture);
    recording r;
    r.bidirection = c.bidirection;
    run(t, r, 1);
    for (const auto& [id, want] : c.epoch1) {
      EXPECT_EQ(r.at(0, id), std::vector<uint32_t>{}) << c.name << ": nothing arrives in epoch 0, id " << id;
      EXPECT_EQ(r.at(1, id), want) << c.name << ", id " << id;
    }
    // The degree the vertices were loaded with.
    const auto& rows_ = *t.g->get_adj_table();
    for (const auto& [id, d] : c.degree) {
      const size_t got = c.bidirection ? rows_[id].size() : rows_[id].size() - algorithms::first_out_entry(rows_[id]);
      EXPECT_EQ(got, d) << c.name << ", id " << id;
    }
  }
}

TEST(EngineMessages, OnlyWhatWasPublishedInThePreviousSuperstepArrives) {
  algo_graph t;
  t.build(3, {{0, 2}, {1, 2}});
  recording r;
  r.sends = [](uint32_t id, uint64_t epoch) { return id == 1 || epoch == 0; };  // node 0 publishes once
  run(t, r, 3);
  EXPECT_EQ(r.at(1, 2), (std::vector<uint32_t>{100, 101}));
  EXPECT_EQ(r.at(2, 2), (std::vector<uint32_t>{101}));
  EXPECT_EQ(r.at(3, 2), (std::vector<uint32_t>{101}));
}

TEST(EngineMessages, WeightedSendsSplitByShare) {
  // 0 -> 1 (n = 1), 0 -> 2 (n = 1), 0 -> 3 (n = 2, two parallel edges of 1 each), 0 -> 4 of type F.
  algo_graph t;
  t.nodes("A", 5);
  t.edge("E", 0, 1, {{"n", "1"}});
  t.edge("E", 0, 2, {{"n", "1"}});
  t.edge("E", 0, 3, {{"n", "1"}});
  t.edge("E", 0, 3, {{"n", "1"}});
  t.edge("F", 0, 4, {{"n", "7"}});
  recording r;
  r.weighted = true;
  run(t, r, 1, "E", "n");
  // 100 over weights 1, 1, 2 (of 4): 25, 25, 50; node 4 gets an explicit 0 (other type).
  EXPECT_EQ(r.at(1, 1), std::vector<uint32_t>{25});
  EXPECT_EQ(r.at(1, 2), std::vector<uint32_t>{25});
  EXPECT_EQ(r.at(1, 3), std::vector<uint32_t>{50});
  EXPECT_EQ(r.at(1, 4), std::vector<uint32_t>{0});

  // Integer messages truncate: 100 over three equal weights gives S_NODE_NOT_EXIST (33) each.
  algo_graph u;
  u.nodes("A", 4);
  for (uint32_t v = 1; v <= 3; ++v) u.edge("E", 0, v, {{"n", "2"}});
  recording r3;
  r3.weighted = true;
  run(u, r3, 1, "E", "n");
  for (uint32_t v = 1; v <= 3; ++v) EXPECT_EQ(r3.at(1, v), std::vector<uint32_t>{33});

  // A sender whose edges all weigh 0 sends nothing.
  algo_graph z;
  z.nodes("A", 2);
  z.edge("E", 0, 1, {{"n", "0"}});
  recording rz;
  rz.weighted = true;
  run(z, rz, 1, "E", "n");
  EXPECT_EQ(rz.at(1, 1), std::vector<uint32_t>{});
}

TEST(EngineFailures, WeightAndTableErrors) {
  struct row {
    const char* name;
    std::string edge_type, weight, value;
    STATUS_ENUM status;
    const char* text;
  };
  const std::vector<row> rows = {
      {"no such edge type", "X", "w", "1", S_INVALID_PARAMETER, "Get edge schema failed!"},
      {"empty weight name", "E", "", "1", S_INVALID_PARAMETER, "Get edge property failed!"},
      {"no such property", "E", "nope", "1", S_INVALID_PARAMETER, "Get edge property failed!"},
      {"not numeric", "E", "s", "1", S_INVALID_PARAMETER, "Get edge property failed!"},
      {"negative weight", "E", "w", "-1", S_INVALID_PARAMETER, "Weight should not be negative!"},
      {"NaN weight", "E", "w", "nan", S_INVALID_PARAMETER, "Weight should not be negative!"},
  };
  for (const auto& c : rows) {
    algo_graph t;
    t.nodes("A", 2);
    t.edge("E", 0, 1, {{"w", c.value}});
    recording r;
    r.weighted = true;
    try {
      run(t, r, 1, c.edge_type, c.weight);
      ADD_FAILURE() << c.name << ": no exception";
    } catch (const vorn_exception& e) {
      EXPECT_EQ(e.status(), c.status) << c.name;
      EXPECT_STREQ(e.what(), c.text) << c.name;
    }
  }

  // A detached adjacency table, or one shorter than the node table, is refused before any work.
  for (bool detach : {true, false}) {
    algo_graph t;
    t.build(3, {{0, 1}});
    if (detach) ASSERT_EQ(t.g->unload_adj_table(), S_OK);
    else t.g->get_adj_table()->pop_back();
    recording r;
    try {
      run(t, r, 1);
      ADD_FAILURE() << "no exception, detached " << detach;
    } catch (const vorn_exception& e) {
      EXPECT_EQ(e.status(), S_MEMORY_DATA_NOT_LOADED);
      EXPECT_STREQ(e.what(), "Memory data not loaded.");
    }
    EXPECT_TRUE(r.received.empty());
  }
}

TEST(EngineFailures, AVertexProgramsExceptionLeavesTheRunWithoutTheClosingLine) {
  algo_graph t;
  t.build(3, {{0, 1}, {1, 2}});
  recording r;
  r.sends = [](uint32_t id, uint64_t epoch) {
    if (epoch == 2 && id == 1) throw vorn_exception(S_INVALID_PARAMETER, "stop here");
    return true;
  };
  std::vector<log::record> lines;
  bool thrown = false;
  lines = log::capture([&] {
    try {
      run(t, r, 5);
    } catch (const vorn_exception& e) {
      thrown = std::string(e.what()) == "stop here";
    }
  });
  EXPECT_TRUE(thrown);
  for (const auto& l : lines) EXPECT_EQ(l.text.find("Completed"), std::string::npos) << l.text;
}

// The superstep loop: how many supersteps run and what is logged, by mode.
TEST(EngineLoop, ModesCapsAndLogLines) {
  struct row {
    const char* name;
    int32_t mode;
    float tolerance;
    uint32_t max_iter;
    uint64_t supersteps;
    std::vector<std::string> progress;  // "Computing..." lines
  };
  // A vertex's value is its id in epoch 0 and the number of messages it received after: on the
  // path 0 -> 1 -> 2 two of three values change in epoch 0 (by 3 in all), one in epoch 1 (node 2,
  // from 2 to 1) and none in epoch 2.
  const std::vector<row> rows = {
      {"cap only", 2, 0.0f, 9, 10, {"Computing... Current epoch is 10"}},
      {"cap only, max_iter 0", 2, 0.0f, 0, 1, {}},
      {"change sum, tolerance 0 never stops early", 0, 0.0f, 4, 5, {}},
      {"change sum stops once nothing moves", 0, 0.5f, 20, 3, {}},
      {"change count stops once nothing changes", 1, 0.0f, 30, 3, {}},
  };
  for (const auto& c : rows) {
    algo_graph t;
    t.build(3, {{0, 1}, {1, 2}});
    recording r;
    recorder_getter getter(r);
    const graph_access g(t.g.get());
    mp::coordinator<uint32_t, uint32_t> coord(g, getter, "", "");
    coord.load_all_vertices(0, false);
    const auto lines = log::capture([&] {
      mp::run_engine(coord, 0u, mp::bsp_node<uint32_t, uint32_t>{&coord, c.max_iter, c.tolerance, c.mode});
    });
    uint64_t epochs = 0;
    for (const auto& [key, got] : r.received) epochs = std::max(epochs, key.first + 1);
    EXPECT_EQ(epochs, c.supersteps) << c.name;
    std::vector<std::string> progress;
    std::string load, start, done;
    for (const auto& l : lines) {
      if (l.text.rfind("Computing...", 0) == 0) progress.push_back(l.text);
      if (l.text == "Load vertices completed!!") load = l.text;
      if (l.text == "Computation is starting!!") start = l.text;
      if (l.text.rfind("Completed... Total epoch is ", 0) == 0) done = l.text;
      if (l.text.rfind("Co", 0) == 0 || l.text.rfind("Load", 0) == 0) {
        EXPECT_EQ(l.level, 0) << l.text;
        EXPECT_EQ(l.module, 2) << l.text;
      }
    }
    EXPECT_EQ(progress, c.progress) << c.name;
    EXPECT_FALSE(load.empty()) << c.name;
    EXPECT_FALSE(start.empty()) << c.name;
    EXPECT_EQ(done, "Completed... Total epoch is " + std::to_string(c.supersteps)) << c.name;
  }
}

TEST(EngineLoop, AnEmptyTableRunsEmptySupersteps) {
  algo_graph t;
  recording r;
  recorder_getter getter(r);
  const graph_access g(t.g.get());
  mp::coordinator<uint32_t, uint32_t> coord(g, getter, "", "");
  EXPECT_EQ(coord.load_all_vertices(0, true), 0u);
  EXPECT_EQ(coord.get_vertices_num(), 0u);
  const auto lines = log::capture(
      [&] { mp::run_engine(coord, 0u, mp::bsp_node<uint32_t, uint32_t>{&coord, 3, 0.0f, 2}); });
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                          [](const log::record& l) { return l.text == "Completed... Total epoch is 4"; }));
  EXPECT_EQ(coord.async_aggregate_abs_diff(), 0u);
  EXPECT_EQ(coord.async_aggregate_diff_count(), 0u);
}

// A range program over float values on uint32_t messages. Each id publishes epoch * 100000 + id
// and checks that it received its own message of the previous superstep; every (epoch, id) visit
// is counted. Id 0 stays at 0; the others step init (1), 0.5, 1, 1.5, 1.5, ... so n - 1 values
// change in epochs 0 to 3 (by n - 1, then (n - 1) / 2 each time) and none from epoch 4 on.
class stepping_program final : public mp::range_program<float, uint32_t> {
 public:
  static constexpr uint64_t kEpochs = 12;

  void load(const mp::pull_layout& l, float init) override {
    layout = l;
    n = l.rows->size();
    value.assign(n, init);
    old.assign(n, 0.0f);
    if (n) value[0] = 0.0f;
    visits.reset(new std::atomic<uint32_t>[kEpochs * n]());
  }
  void barrier_receive_range(uint64_t epoch, size_t first, size_t last,
                             const mp::superstep_messages<uint32_t>& m) override {
    if ((epoch == 0) != (m.received == nullptr)) ++bad;
    for (size_t v = first; v < last; ++v) {
      if (epoch < kEpochs) visits[epoch * n + v].fetch_add(1);
      if (epoch > 0 && m.received && m.received[v] != (epoch - 1) * 100000 + v) ++bad;
      m.sent[v] = static_cast<uint32_t>(epoch * 100000 + v);
      if (epoch == 0 || v == 0) continue;
      old[v] = value[v];
      value[v] = 0.5f * static_cast<float>(std::min<uint64_t>(epoch, 3));
    }
  }
  const float* values() const override { return value.data(); }
  const float* old_values() const override { return old.data(); }

  // Supersteps run, and whether each of them visited every id exactly once.
  uint64_t supersteps(bool& each_once) const {
    uint64_t run = 0;
    each_once = true;
    for (uint64_t e = 0; e < kEpochs; ++e) {
      size_t seen = 0;
      for (size_t v = 0; v < n; ++v) {
        const uint32_t c = visits[e * n + v].load();
        seen += c != 0;
        each_once = each_once && c <= 1;
      }
      if (seen == 0) break;
      each_once = each_once && seen == n;
      run = e + 1;
    }
    return run;
  }

  mp::pull_layout layout;
  size_t n = 0;
  std::vector<float> value, old;
  std::unique_ptr<std::atomic<uint32_t>[]> visits;
  std::atomic<int> bad{0};
};

// Range programs over several aggregate blocks: every superstep visits each id once and hands out
// the previous superstep's messages; the convergence tests read the program's value arrays.
TEST(EngineRangePrograms, SuperstepsAndConvergence) {
  const uint32_t n = 9000;
  algo_graph t;
  t.build(n, {{0, 1}, {4095, 4096}, {8999, 0}});
  const graph_access g(t.g.get());
  struct row {
    const char* name;
    int32_t mode;
    float tolerance;
    uint32_t max_iter;
    uint64_t supersteps;
  };
  const std::vector<row> rows = {
      {"cap only", 2, 0.0f, 6, 7},
      {"change sum, tolerance 0 never stops early", 0, 0.0f, 6, 7},
      {"change sum stops once nothing moves", 0, 0.25f, 10, 5},
      {"change sum above the tolerance goes on to the cap", 0, 1000.0f, 2, 3},
      {"change count stops once nothing changes", 1, 0.0f, 10, 5},
  };
  for (const row& c : rows)
    for (int workers : {1, 8}) {
      stepping_program p;
      mp::coordinator<float, uint32_t> coord(g, p, "", "");
      EXPECT_EQ(coord.load_all_vertices(1.0f, true), n);
      with_workers(workers, [&] {
        mp::run_engine(coord, 1.0f, mp::bsp_node<float, uint32_t>{&coord, c.max_iter, c.tolerance, c.mode});
        return 0;
      });
      bool each_once = false;
      EXPECT_EQ(p.supersteps(each_once), c.supersteps) << c.name << ", " << workers << " workers";
      EXPECT_TRUE(each_once) << c.name << ", " << workers << " workers";
      EXPECT_EQ(p.bad.load(), 0) << c.name << ", " << workers << " workers";
    }
}

TEST(EngineRangePrograms, LayoutLazyAggregatesAndRefusals) {
  algo_graph t;
  t.nodes("A", 5000);
  t.edge("E", 0, 1, {{"w", "2"}});
  t.edge("E", 4999, 1, {{"w", "3"}});
  const graph_access g(t.g.get());
  for (bool both : {false, true}) {
    stepping_program plain;
    mp::coordinator<float, uint32_t> coord(g, plain, "", "");
    ASSERT_EQ(coord.load_all_vertices(1.0f, both), 5000u);
    EXPECT_EQ(plain.layout.rows, &g.adjacency_rows());
    EXPECT_EQ(plain.layout.receive_all, both);
    EXPECT_EQ(plain.layout.shares, nullptr);

    // A superstep that leaves the sums to the first aggregate call.
    coord.barrier_sync(0, false);
    coord.swap_messag_queues();
    EXPECT_EQ(coord.async_aggregate_abs_diff(), 4999.0f);
    EXPECT_EQ(coord.async_aggregate_diff_count(), 4999.0f);

    // The passes that need vertex objects refuse, and so do colour batches of a program that
    // does not run them.
    std::vector<float> out;
    std::vector<std::vector<uint32_t>> classes;
    for (const auto& pass : std::vector<std::function<void()>>{
             [&] {
               coord.mini_batch_sync_without_send(1, {0, 1});
             },
             [&] { coord.syn_retrieve_values_from_neighbors(1, out, both); }, [&] { coord.graph_coloring(classes); },
             [&] {
               coord.colour_batch(1, 0, {0, 1});
             }}) {
      try {
        pass();
        ADD_FAILURE() << "no exception";
      } catch (const vorn_exception& e) {
        EXPECT_EQ(e.status(), S_INVALID_PARAMETER);
      }
    }
  }

  stepping_program weighted;
  mp::coordinator<float, uint32_t> coord(g, weighted, "E", "w");
  ASSERT_EQ(coord.load_all_vertices(1.0f, false), 5000u);
  ASSERT_NE(weighted.layout.shares, nullptr);
  ASSERT_EQ(weighted.layout.shares->offsets.size(), 5001u);
  const uint64_t at = weighted.layout.shares->offsets[1];
  ASSERT_EQ(weighted.layout.shares->offsets[2] - at, 2u);  // node 1's in-entries: 0 and 4999
  EXPECT_FLOAT_EQ(weighted.layout.shares->shares[at], 1.0f);
  EXPECT_FLOAT_EQ(weighted.layout.shares->shares[at + 1], 1.0f);
}

}  // namespace
}  // namespace vorn::test::engine_test
