// One parsed filter checked by 8 workers at once gives every candidate the answer a serial pass gives,
// with values held in the records and values read from storage alike; and a check on values held in
// the records allocates nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <random>
#include <string>
#include <vector>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>

#include "tests/graph/algorithms/filter/v2/filter_fixture.h"

// Counts the allocations made on a thread while it asks for counting.
#include "tests/support/replaced_new.h"

namespace vorn::test::condition_parallel_test {
namespace {

using Filter = condition_filter_v2;

// One candidate: an edge record in the list of owner, and the node it leads to.
struct candidate {
  const uint8_t* node;
  const uint8_t* edge;
  uint32_t owner;
  uint32_t id;
};

class ConditionParallel : public filter_fixture {
 protected:
  void SetUp() override {
    filter_fixture::SetUp();
    std::mt19937 rng(7);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    const char* words[] = {"a", "b", "m", "zz", ""};
    prop_rows ps, qs;
    for (int i = 0; i < 600; ++i) {
      prop_row r;
      r["i32"] = r["ui32"] = std::to_string(pick(200) - 100);
      r["f64"] = r["uf64"] = std::to_string(pick(100) / 8.0);
      r["s"] = r["us"] = words[pick(5)];
      if (pick(4)) r["ui64"] = std::to_string(pick(1000));  // else no value: unreadable
      ps.push_back(r);
      if (i % 3 == 0) qs.push_back({{"i32", std::to_string(pick(10))}});
    }
    std::vector<long long> failed;
    std::vector<int> ids;
    ASSERT_EQ(graph->add_node("P", ps, failed, ids), S_OK);
    nodes.assign(ids.begin(), ids.end());
    ids.clear();
    ASSERT_EQ(graph->add_node("Q", qs, failed, ids), S_OK);
    nodes.insert(nodes.end(), ids.begin(), ids.end());
    for (const char* type : {"E", "F"}) {
      std::vector<uint32_t> starts, ends;
      prop_rows rows;
      for (int k = 0; k < 1500; ++k) {
        starts.push_back(nodes[pick(static_cast<int>(nodes.size()))]);
        ends.push_back(nodes[pick(static_cast<int>(nodes.size()))]);
        prop_row r;
        if (std::string(type) == "E") {
          r["i32"] = r["ui32"] = std::to_string(pick(100));
          r["s"] = r["us"] = words[pick(4)];
        }
        rows.push_back(r);
      }
      long long count = 0;
      std::vector<edge_id> out;
      ASSERT_EQ(graph->add_edge(type, starts, ends, rows, count, out), S_OK);
    }
    // Every out-record and every in-record, with the node at its other end.
    auto* out_table = graph->get_rel_table();
    auto* in_table = graph->get_rel_rev_table();
    for (auto* table : {out_table, in_table}) {
      for (size_t n = 0; n < table->size(); ++n) {
        for (size_t k = 0; k < table->row_size(n); ++k) {
          const uint8_t* rec = table->record(n, k);
          const uint32_t other = reinterpret_cast<const vorn::global::rel_entity_ref*>(rec)->other_id();
          cands.push_back({node_rec(other), rec, static_cast<uint32_t>(n), other});
        }
      }
    }
    ASSERT_GT(cands.size(), 5000u);
  }

  std::vector<uint32_t> nodes;
  std::vector<candidate> cands;
};

TEST_F(ConditionParallel, EightWorkersAnswerAsOne) {
  const char* conditions[] = {
      "node::P.i32 > 0 AND edge::E.i32 < 50",
      "(node::P.ui32 >= -20 OR node.x = Q) AND edge::E.us NOTIN (a, zz) AND edge.x = E",
      "node::P.us > b OR edge::E.ui32 IN (1, 2, 3, 50, 99) OR node::P.ui64 < 500",
      "node::P.s IN (m, zz) AND node::P.uf64 <= \"6.25\" AND edge::E.s != a",
      "node.x NOTIN (Q) AND (edge.x = F OR edge::E.ui32 > 30 AND node::P.f64 > \"3.5\")",
  };
  tbb::task_arena arena(8);
  for (const char* text : conditions) {
    SCOPED_TRACE(text);
    Filter f(graph.get());
    ASSERT_TRUE(f.sql_parser(text));
    std::vector<int> serial(cands.size());
    for (size_t i = 0; i < cands.size(); ++i) {
      const candidate& c = cands[i];
      serial[i] = f.check_conditions(c.node, c.edge, c.owner, c.id);
    }
    std::vector<int> parallel(cands.size(), -1);
    arena.execute([&] {
      tbb::parallel_for(tbb::blocked_range<size_t>(0, cands.size(), 16), [&](const tbb::blocked_range<size_t>& r) {
        for (size_t i = r.begin(); i != r.end(); ++i) {
          const candidate& c = cands[i];
          parallel[i] = f.check_conditions(c.node, c.edge, c.owner, c.id);
        }
      });
    });
    EXPECT_EQ(parallel, serial);
    // Not a degenerate condition: every answer it can give, given somewhere.
    int seen[3] = {0, 0, 0};
    for (int r : serial) {
      ASSERT_TRUE(r == CHECK_PASS || r == CHECK_EDGE_FAILED || r == CHECK_NODE_FAILED) << r;
      ++seen[r];
    }
    EXPECT_GT(seen[CHECK_PASS], 0);
    EXPECT_GT(seen[CHECK_EDGE_FAILED] + seen[CHECK_NODE_FAILED], 0);
  }
}

TEST_F(ConditionParallel, ChecksOnRecordValuesAllocateNothing) {
  counting_new = true;
  {
    std::vector<char> probe(64);
    asm volatile("" : : "g"(probe.data()) : "memory");
  }
  counting_new = false;
  if (new_calls_counted.exchange(0) == 0) GTEST_SKIP() << "allocation counting is not in effect in this build";

  Filter f(graph.get());
  ASSERT_TRUE(f.sql_parser(
      "(node::P.i32 > 0 OR node::P.f64 <= \"2.5\" OR node.x = Q) AND edge.x IN (E, F) AND "
      "(edge::E.i32 NOTIN (1, 2, 3) OR edge::E.s = a) AND node::P.s IN (m, zz, b) AND "
      "(node::P.i32 != 7 AND (node::P.f64 > \"0.5\" OR (edge::E.f64 < 1 AND node.x != P)))"));
  int passed = 0;
  counting_new = true;
  for (int round = 0; round < 3; ++round)
    for (const candidate& c : cands) passed += f.check_conditions(c.node, c.edge, c.owner, c.id) == CHECK_PASS;
  counting_new = false;
  EXPECT_EQ(new_calls_counted.load(), 0);
  EXPECT_GT(passed, 0);
}

}  // namespace
}  // namespace vorn::test::condition_parallel_test
