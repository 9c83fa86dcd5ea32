// The per-graph reader/writer guard: its rules on its own (sharing, exclusion, nesting on a thread,
// entries from oneTBB tasks, the refused write inside a read), then a graph under 8 readers and one
// writer. The mixed run lasts VORN_GUARD_SECONDS seconds (2 unless set; the sanitizer runs of the
// Makefile set 20).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/parallel_for.h>

#include "bedrock/vorn_exception.h"
#include "graph/inmem-db/src/v2/graph_result_types.h"
#include "graph/inmem-db/src/v2/store/graph_db.h"
#include "graph/inmem-db/src/v2/store/graph_guard.h"
#include "tests/support/algo_graph.h"

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#endif

namespace vorn::test::graph_guard_test {
namespace {

using vorn::graph::memdb::v2::graph_guard;
using namespace std::chrono_literals;

// Runs fn on a thread of its own; a run that does not end within the limit is a deadlock, and the
// process stops there (its threads cannot be got back).
void finishes_within(std::chrono::seconds limit, const char* what, std::function<void()> fn) {
  std::packaged_task<void()> task(std::move(fn));
  auto done = task.get_future();
  std::thread t(std::move(task));
  if (done.wait_for(limit) != std::future_status::ready) {
    std::fprintf(stderr, "deadlock: %s did not finish within %llds\n", what,
                 static_cast<long long>(limit.count()));
    std::abort();
  }
  t.join();
  done.get();
}

// Debian's oneTBB is not instrumented, so ThreadSanitizer cannot see a pass hand its work to the
// library's workers and take it back; a test pass whose body touches the caller's locals marks both
// hand-offs itself (nothing outside a ThreadSanitizer build). The mark orders only what was written
// before it: the pass's body must exist (a named closure) before the caller gives, and a task takes
// the mark before it reads anything of the body, so the mark sits at a fixed address (handoff
// below), never one the task would read out of the closure.
struct pass_handoff {
  void give() {
#if defined(__SANITIZE_THREAD__)
    __tsan_release(this);
#endif
  }
  void take() {
#if defined(__SANITIZE_THREAD__)
    __tsan_acquire(this);
#endif
  }
};

pass_handoff handoff;

// Waits (briefly polling) until cond holds; false after two seconds.
bool eventually(const std::function<bool()>& cond) {
  for (int i = 0; i < 2000; ++i) {
    if (cond()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return cond();
}

TEST(GraphGuard, ReadersShareAndTheWriterIsAlone) {
  graph_guard g;
  finishes_within(20s, "sharing and exclusion", [&] {
    auto a = g.read();
    std::promise<void> second_in;
    std::thread other([&] {
      auto b = g.read();  // a second reader enters while the first holds
      second_in.set_value();
    });
    second_in.get_future().wait();
    other.join();

    std::atomic<bool> wrote{false};
    std::thread writer([&] {
      auto w = g.write();
      EXPECT_TRUE(w);
      EXPECT_EQ(g.readers(), 0u);
      wrote = true;
    });
    ASSERT_TRUE(eventually([&] { return g.writers_waiting() == 1; }));
    // A waiting writer holds back readers that are new to the guard.
    std::atomic<bool> late_in{false};
    std::thread late([&] {
      auto c = g.read();
      EXPECT_TRUE(wrote.load());
      late_in = true;
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(wrote.load());
    EXPECT_FALSE(late_in.load());
    { auto a2 = g.read(); }  // ...but not the thread already reading
    { auto dropped = std::move(a); }
    writer.join();
    late.join();
    EXPECT_TRUE(wrote.load());
    EXPECT_TRUE(late_in.load());
  });
  EXPECT_EQ(g.readers(), 0u);
  EXPECT_FALSE(g.writer_holds());
}

TEST(GraphGuard, NestingOnOneThread) {
  struct row {
    bool outer_write, inner_write;
    STATUS_ENUM inner;
  };
  const row rows[] = {
      {false, false, S_OK},
      {true, false, S_OK},
      {true, true, S_OK},
      {false, true, S_IN_USE},  // a write inside a read of the same guard is refused, never waited for
  };
  for (const row& r : rows) {
    SCOPED_TRACE(std::string(r.outer_write ? "write" : "read") + " then " + (r.inner_write ? "write" : "read"));
    graph_guard g;
    finishes_within(20s, "a nested entry", [&] {
      auto outer = r.outer_write ? g.write() : g.read();
      ASSERT_TRUE(outer);
      {
        auto inner = r.inner_write ? g.write() : g.read();
        EXPECT_EQ(inner.status(), r.inner);
      }
      // Leaving the inner scope keeps the outer one.
      EXPECT_EQ(g.writer_holds(), r.outer_write);
      EXPECT_EQ(g.readers(), r.outer_write ? 0u : 1u);
    });
    EXPECT_EQ(g.readers(), 0u);
    EXPECT_FALSE(g.writer_holds());
  }
}

// A thread inside many graphs at once (more than its list keeps in place), left in an order that
// is not the reverse of entry: every guard still nests, refuses the write inside its read, and ends
// with nothing held.
TEST(GraphGuard, AThreadInManyGraphsNestsInEachAndLeavesThemAll) {
  constexpr int kGraphs = 20;
  std::vector<graph_guard> guards(kGraphs);
  finishes_within(20s, "many guards on one thread", [&] {
    std::vector<std::optional<graph_guard::scope>> held(kGraphs);
    for (int i = 0; i < kGraphs; ++i) held[i].emplace(i % 3 == 0 ? guards[i].write() : guards[i].read());
    // Leave every other one first (from the middle of the list), then check the rest still nest.
    for (int i = 1; i < kGraphs; i += 2) held[i].reset();
    for (int i = 0; i < kGraphs; ++i) {
      SCOPED_TRACE("guard " + std::to_string(i));
      const bool in = i % 2 == 0, writing = i % 3 == 0;
      auto r = guards[i].read();
      EXPECT_TRUE(r);
      EXPECT_EQ(guards[i].readers(), in && writing ? 0u : 1u);  // nested in its write, or counted
      if (in) {
        auto w = guards[i].write();
        EXPECT_EQ(w.status(), writing ? S_OK : S_IN_USE);
      }
    }
    for (auto& h : held) h.reset();
  });
  for (int i = 0; i < kGraphs; ++i) {
    EXPECT_EQ(guards[i].readers(), 0u) << "guard " << i;
    EXPECT_FALSE(guards[i].writer_holds()) << "guard " << i;
  }
}

TEST(GraphGuard, TasksOfARunningOperationNeverWait) {
  graph_guard g;
  finishes_within(60s, "task entries", [&] {
    // A reader's parallel pass whose tasks read the graph again while a writer waits: the tasks join
    // the readers (the writer is waiting for this very pass).
    auto reading = g.read();
    std::thread writer([&] { auto w = g.write(); });
    ASSERT_TRUE(eventually([&] { return g.writers_waiting() == 1; }));
    std::atomic<int> entered{0}, refused{0};
    const auto read_again = [&](int) {
      handoff.take();
      {
        auto r = g.read();
        entered += r ? 1 : 0;
        auto w = g.write();  // a task cannot tell whose read this is: refused, not waited for
        refused += w.status() == S_IN_USE ? 1 : 0;
      }
      handoff.give();
    };
    handoff.give();
    tbb::parallel_for(0, 256, read_again);
    handoff.take();
    EXPECT_EQ(entered.load(), 256);
    EXPECT_EQ(refused.load(), 256);
    { auto dropped = std::move(reading); }
    writer.join();

    // A writer's parallel pass: its tasks pass inside the write.
    auto writing = g.write();
    std::atomic<int> passed{0};
    const auto enter_inside = [&](int) {
      handoff.take();
      {
        auto r = g.read();
        auto w = g.write();
        passed += (r && w) ? 1 : 0;
      }
      handoff.give();
    };
    handoff.give();
    tbb::parallel_for(0, 256, enter_inside);
    handoff.take();
    EXPECT_EQ(passed.load(), 256);
    EXPECT_TRUE(g.writer_holds());
  });
  EXPECT_EQ(g.readers(), 0u);
  EXPECT_FALSE(g.writer_holds());
}

// ---- a graph under readers and a writer -----------------------------------------------------------

int guard_seconds() {
  const char* s = std::getenv("VORN_GUARD_SECONDS");
  const int v = s ? std::atoi(s) : 0;
  return v > 0 ? v : 2;
}

TEST(GraphGuard, AWriteInsideAReadOfTheGraphIsRefusedAndChangesNothing) {
  algo_graph t;
  const std::vector<uint32_t> ids = t.build(3, {{0, 1}});
  auto* db = dynamic_cast<graph::memdb::v2::graph_db*>(t.g.get());
  ASSERT_NE(db, nullptr);
  {
    auto reading = db->guard.read();
    memdb::graph_data_interface2::prop_rows rows{{{"k", "77"}}};
    std::vector<long long> failed;
    std::vector<int> added;
    EXPECT_EQ(t.g->add_node("A", rows, failed, added), S_IN_USE);
    EXPECT_EQ(t.g->remove_node(ids[0]), S_IN_USE);
    EXPECT_EQ(t.g->set_node_tag(1, {static_cast<int>(ids[0])}), S_IN_USE);
    double largest = 0;
    EXPECT_EQ(t.algo().init_node_commumity(t.g, largest), S_IN_USE);
    // Reads nest in the caller's read.
    size_t n = 0;
    EXPECT_EQ(t.g->get_all_node_size(n), S_OK);
    EXPECT_EQ(n, 3u);
  }
  // Out of the read, the same write goes through.
  EXPECT_EQ(t.g->remove_node(ids[0]), S_OK);
  size_t n = 0;
  EXPECT_EQ(t.g->get_all_node_size(n), S_OK);
  EXPECT_EQ(n, 2u);
}

TEST(GraphGuard, EightReadersAndAWriterKeepTheGraphWhole) {
  algo_graph t;
  constexpr uint32_t kNodes = 2000, kEdges = 8000;
  const std::vector<uint32_t> first = t.random_graph(kNodes, kEdges, 7);
  ASSERT_FALSE(HasFailure());
  const gdi_ptr g = t.g;
  auto& algo = t.algo();
#if defined(__SANITIZE_THREAD__)
  // Under ThreadSanitizer each operation runs its passes on its caller's thread (see pass_handoff:
  // the hand-offs inside the library's workers are invisible to it). The nine callers still run
  // together, and keeping them apart is the guard's whole job.
  tbb::global_control one_thread_each(tbb::global_control::max_allowed_parallelism, 1);
#endif
  std::atomic<bool> stop{false};
  std::atomic<long> reads{0}, writes{0}, bad{0};
  auto fail = [&](const std::string& what) {
    if (bad++ < 10) ADD_FAILURE() << what;
  };

  auto reader = [&](int who) {
    std::mt19937 r(100 + who);
    for (int round = 0; !stop.load(); ++round) {
      const size_t n = g->get_node_id_size();
      const uint32_t start = static_cast<uint32_t>(r() % std::max<size_t>(n, 1));
      STATUS_ENUM s = S_OK;
      try {
      switch ((who + round) % 7) {
        case 0: {  // k-hop counts
          tbb::concurrent_vector<uint64_t> counts;
          s = g->query_neighbour_count(start, 1, 3, SearchBoth, "", counts);
          break;
        }
        case 1: {  // neighbour lists
          memdb::level_lists levels;
          std::vector<uint32_t> flat;
          s = g->query_simple_neighbour(start, 1, 2, SearchBoth, "", levels, &flat);
          for (uint32_t v : flat)
            if (v >= g->get_node_id_size()) fail("a neighbour past the node table");
          break;
        }
        case 2: {  // column reads
          std::vector<std::vector<long long>> rows;
          s = g->get_node_i(0, n, -1LL, rows, false);
          break;
        }
        case 3: {  // degrees
          std::vector<uint64_t> degrees;
          s = g->get_node_degree_batch(0, n, SearchBoth, degrees);
          break;
        }
        case 4: {  // components
          memdb::graph_algorithm_interface::score_list<uint32_t> labels;
          int count = 0;
          s = algo.wcc(g, labels, count);
          if (s == S_OK && (count < 1 || labels.size() > g->get_node_id_size())) fail("components out of shape");
          break;
        }
        case 5: {  // PageRank
          std::vector<node_score<float>> ranks;
          s = algo.pagerank(g, ranks, 0.85f, 5, 1e-6f, 1.0f, "", "", false);
          break;
        }
        case 6: {  // several reads under one read of the caller: they see one graph
          auto reading = graph::memdb::v2::read_scope(*g);
          const size_t ids = g->get_node_id_size();
          std::vector<uint64_t> out_degrees;
          size_t edges = 0;
          if (g->get_node_degree_batch(0, ids, SearchOut, out_degrees) != S_OK || g->get_all_edge_size(edges) != S_OK) {
            fail("a read under the caller's read failed");
            break;
          }
          uint64_t sum = 0;
          for (uint64_t d : out_degrees) sum += d;
          if (sum != edges) fail("out-degrees add up to " + std::to_string(sum) + ", edges " + std::to_string(edges));
          break;
        }
      }
      } catch (const vorn_exception& e) {
        s = e.status();
        fail(std::string("op ") + std::to_string((who + round) % 7) + " threw " + std::to_string(s) + ": " + e.what());
      }
      // A start the writer just removed reads as a missing node; nothing else may go wrong.
      if (s != S_OK && s != S_NODE_NOT_EXIST && s != S_NOT_FOUND && s != S_INVALID_PARAMETER)
        fail("read answered " + std::to_string(static_cast<int>(s)));
      ++reads;
    }
  };

  auto writer = [&] {
    std::mt19937 r(1);
    std::vector<uint32_t> live = first;
    // The clock starts with the writer, which may start well after the readers on a loaded machine.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(guard_seconds());
    do {
      std::vector<uint32_t> added = t.nodes("A", 8);
      live.insert(live.end(), added.begin(), added.end());
      std::vector<uint32_t> s, e;
      for (int i = 0; i < 32; ++i) {
        s.push_back(live[r() % live.size()]);
        e.push_back(live[r() % live.size()]);
      }
      long long count = 0;
      std::vector<edge_id> out;
      if (g->add_edge("E", s, e, memdb::graph_data_interface2::prop_rows(s.size()), count, out) != S_OK)
        fail("adding edges failed");
      for (int i = 0; i < 8; ++i) {
        const STATUS_ENUM rs = g->remove_edge(s[i], e[i], "E");
        if (rs != S_OK && rs != S_EDGE_NOT_EXIST && rs != S_NOT_FOUND) fail("removing an edge answered " + std::to_string(rs));
      }
      for (int i = 0; i < 4 && live.size() > 100; ++i) {
        const size_t at = r() % live.size();
        if (g->remove_node(live[at]) != S_OK) fail("removing a node failed");
        live[at] = live.back();
        live.pop_back();
      }
      ++writes;
    } while (std::chrono::steady_clock::now() < until);
    stop = true;
  };

  finishes_within(std::chrono::seconds(guard_seconds() + 120), "the mixed run", [&] {
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) threads.emplace_back(reader, i);
    threads.emplace_back(writer);
    for (auto& th : threads) th.join();
  });
  EXPECT_EQ(bad.load(), 0);
  EXPECT_GT(writes.load(), 0);
  EXPECT_GT(reads.load(), 8);
  std::printf("guard mix: %ld reads, %ld write rounds in %ds\n", reads.load(), writes.load(), guard_seconds());
}

}  // namespace
}  // namespace vorn::test::graph_guard_test
