// Weak and strong components through the algorithm interface: the documented cases, deleted ids
// and self-loops, random multigraphs and shaped graphs against the verifiers (for 1 to 8 workers),
// the strong components' kept packing, a long path that a recursive search could not take, the
// node community cache and refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>

#include "bedrock/log.h"
#include "bedrock/vorn_exception.h"
#include "graph/algorithms/community/scc.h"
#include "graph/algorithms/community/wcc.h"
#include "tests/graph/algorithms/neighbour/v2/query_support.h"
#include "tests/support/adj_rows.h"
#include "tests/support/algo_graph.h"
#include "graph/inmem-db/src/v2/graph_result_types.h"

namespace vorn::test::components_test {
namespace {

using algorithms::row_packings;
using algorithms::row_part;
using algorithms::community::scc_tarjan;
using algorithms::community::scc_tarjan_rescan;
using algorithms::community::scc_tuning;
using algorithms::community::wcc_labels;
using algorithms::community::wcc_labels_serial;
using pairs_t = std::vector<std::pair<uint32_t, uint32_t>>;

pairs_t pairs(const memdb::graph_algorithm_interface::score_list<uint32_t>& out) {
  pairs_t p;
  for (const auto& s : out) p.emplace_back(s.id, s.score);
  return p;
}

TEST(Components, DocumentedCases) {
  struct row {
    const char* name;
    uint32_t n;
    edge_list edges;
    std::vector<uint32_t> weak;
    int weak_count;
    pairs_t strong;  // (node, root) in emission order
    int strong_count;
  };
  const std::vector<row> rows = {
      {"empty graph", 0, {}, {}, 0, {}, 0},
      {"cycle with a tail", 4, {{0, 1}, {1, 2}, {2, 0}, {2, 3}}, {0, 0, 0, 0}, 1, {{3, 3}, {2, 0}, {1, 0}, {0, 0}}, 2},
      // The search from 0 reaches 5 before 3, so 5 is the root of {3, 5}.
      {"root is the first reached", 6, {{0, 5}, {5, 3}, {3, 5}}, {0, 1, 2, 0, 4, 0}, 4,
       {{3, 5}, {5, 5}, {0, 0}, {1, 1}, {2, 2}, {4, 4}}, 5},
      {"one edge", 4, {{3, 1}}, {0, 1, 2, 1}, 3, {{0, 0}, {1, 1}, {2, 2}, {3, 3}}, 4},
      {"self-loops add nothing", 2, {{0, 0}, {1, 1}}, {0, 1}, 2, {{0, 0}, {1, 1}}, 2},
  };
  for (const auto& c : rows) {
    algo_graph t;
    t.build(c.n, c.edges);
    memdb::graph_algorithm_interface::score_list<uint32_t> out{{9, 9}, {9, 9}, {9, 9}, {9, 9}, {9, 9}, {9, 9}, {9, 9}};
    int count = -1;
    ASSERT_EQ(t.algo().wcc(t.g, out, count), S_OK);
    pairs_t weak;
    for (uint32_t i = 0; i < c.weak.size(); ++i) weak.emplace_back(i, c.weak[i]);
    EXPECT_EQ(pairs(out), weak) << c.name;
    EXPECT_EQ(count, c.weak_count) << c.name;
    count = -1;
    ASSERT_EQ(t.algo().scc(t.g, out, count), S_OK);  // replaces what the wcc left
    EXPECT_EQ(pairs(out), c.strong) << c.name;
    EXPECT_EQ(count, c.strong_count) << c.name;
  }
}

TEST(Components, DeletedIdsAreComponentsOfTheirOwn) {
  algo_graph t;
  const std::vector<uint32_t> ids = t.build(3, {{0, 1}, {1, 2}, {2, 0}});
  ASSERT_EQ(t.g->remove_node(ids[1]), S_OK);
  memdb::graph_algorithm_interface::score_list<uint32_t> out;
  int count = 0;
  ASSERT_EQ(t.algo().wcc(t.g, out, count), S_OK);
  EXPECT_EQ(pairs(out), (pairs_t{{0, 0}, {1, 1}, {2, 0}}));
  EXPECT_EQ(count, 2);
  ASSERT_EQ(t.algo().scc(t.g, out, count), S_OK);
  EXPECT_EQ(count, 3);
}

TEST(Components, RandomGraphsMatchTheVerifiers) {
  struct row {
    uint32_t n;
    size_t m;
    uint64_t seed;
  };
  for (const row& r : std::vector<row>{{50, 40, 1}, {400, 380, 2}, {3000, 2500, 3}, {5000, 12000, 4}}) {
    const rows_t rows = rows_of(r.n, random_edges(r.n, r.m, r.seed));
    std::vector<uint32_t> want;
    const uint32_t count = wcc_labels_serial(rows, want);
    for (int workers : {1, 8}) {
      std::vector<uint32_t> got;
      EXPECT_EQ(with_workers(workers, [&] { return wcc_labels(rows, got); }), count) << r.n;
      EXPECT_EQ(got, want) << r.n << " workers " << workers;
    }
    std::vector<node_score<uint32_t>> strong, plain;
    EXPECT_EQ(scc_tarjan(rows, strong), scc_tarjan_rescan(rows, plain)) << r.n;
    ASSERT_EQ(strong.size(), plain.size());
    for (size_t i = 0; i < strong.size(); ++i) {
      EXPECT_EQ(strong[i].id, plain[i].id) << r.n << " pair " << i;
      EXPECT_EQ(strong[i].score, plain[i].score) << r.n << " pair " << i;
    }
  }
}

// The search over the packed out-entries against the plain verifier, pair by pair, on shapes that
// reach its special paths: sinks met by the scan and as roots, hubs whose rows the scan leaves and
// resumes many times, self-loops and repeated entries, one cycle through every node in shuffled id
// order, and a path of a million nodes (a million frames deep); with 32-bit and with 64-bit row starts.
TEST(Components, StrongComponentsMatchTheVerifierOnEveryShape) {
  struct shape {
    const char* name;
    uint32_t n;
    std::function<edge_list(uint32_t, std::mt19937_64&)> edges;
  };
  const auto uniform = [](size_t m) {
    return [m](uint32_t n, std::mt19937_64& rng) { return random_edges(n, m, rng()); };
  };
  const std::vector<shape> shapes = {
      {"sparse", 4000, uniform(3000)},
      {"dense", 300, uniform(30000)},
      {"odd ids are sinks", 6000,
       [](uint32_t n, std::mt19937_64& rng) {
         edge_list e;
         for (uint32_t k = 0; k < 4 * n; ++k)
           e.emplace_back(static_cast<uint32_t>(rng() % (n / 2)) * 2, static_cast<uint32_t>(rng() % n));
         return e;
       }},
      {"hubs", 5000,
       [](uint32_t n, std::mt19937_64& rng) {
         edge_list e;
         for (uint32_t k = 0; k < 3 * n; ++k) {
           const uint32_t a = static_cast<uint32_t>(rng() % n), hub = static_cast<uint32_t>(rng() % 16) * 97;
           e.emplace_back(rng() % 2 ? a : hub, rng() % 2 ? hub : static_cast<uint32_t>(rng() % n));
         }
         return e;
       }},
      {"one cycle in shuffled order", 100000,
       [](uint32_t n, std::mt19937_64& rng) {
         std::vector<uint32_t> order(n);
         for (uint32_t v = 0; v < n; ++v) order[v] = v;
         std::shuffle(order.begin(), order.end(), rng);
         edge_list e;
         for (uint32_t i = 0; i < n; ++i) e.emplace_back(order[i], order[(i + 1) % n]);
         return e;
       }},
      {"a path of a million nodes", 1000000,
       [](uint32_t n, std::mt19937_64&) {
         edge_list e;
         for (uint32_t v = 0; v + 1 < n; ++v) e.emplace_back(v, v + 1);
         return e;
       }},
  };
  const uint64_t was_narrow = scc_tuning::narrow_entries.load();
  for (const shape& s : shapes) {
    std::mt19937_64 rng(s.n);
    const rows_t rows = rows_of(s.n, s.edges(s.n, rng));
    std::vector<node_score<uint32_t>> strong, plain;
    const uint32_t count = scc_tarjan_rescan(rows, plain);
    // 8 workers with the 32-bit row starts, 1 worker with the 64-bit ones (the limit lowered to 0).
    for (int workers : {1, 8}) {
      const uint64_t was = scc_tuning::narrow_entries.exchange(workers == 1 ? 0 : was_narrow);
      struct restore {
        uint64_t was;
        ~restore() { scc_tuning::narrow_entries = was; }
      } keep{was};
      EXPECT_EQ(with_workers(workers, [&] { return scc_tarjan(rows, strong); }), count) << s.name;
      ASSERT_EQ(strong.size(), plain.size()) << s.name;
      size_t differ = 0;
      for (size_t i = 0; i < strong.size(); ++i)
        differ += strong[i].id != plain[i].id || strong[i].score != plain[i].score;
      EXPECT_EQ(differ, 0u) << s.name << " workers " << workers;
    }
  }
}

// The graph keeps the packed out-entries for the next call until its table changes; after each kind
// of change the call packs again and answers for the rows as they are now.
TEST(Components, StrongComponentsRepackAfterEveryChange) {
  const auto verified = [](algo_graph& t) {
    std::vector<node_score<uint32_t>> plain;
    const int count = static_cast<int>(scc_tarjan_rescan(*t.g->get_adj_table(), plain));
    pairs_t p;
    for (const auto& s : plain) p.emplace_back(s.id, s.score);
    return std::make_pair(p, count);
  };
  for (const table_change& c : table_changes()) {
    SCOPED_TRACE(c.name);
    algo_graph t;
    const std::vector<uint32_t> ids = t.build(300, random_edges(300, 700, 11));
    const uint64_t start = row_packings(row_part::out_entries);
    memdb::graph_algorithm_interface::score_list<uint32_t> out;
    int count = 0;
    for (int workers : {1, 8}) {
      ASSERT_EQ(with_workers(workers, [&] { return t.algo().scc(t.g, out, count); }), S_OK);
      EXPECT_EQ(std::make_pair(pairs(out), count), verified(t)) << "workers " << workers;
    }
    EXPECT_EQ(row_packings(row_part::out_entries), start + 1) << "one packing for both calls";
    c.apply(t, ids);
    ASSERT_EQ(t.algo().scc(t.g, out, count), S_OK);
    EXPECT_EQ(std::make_pair(pairs(out), count), verified(t));
    EXPECT_EQ(row_packings(row_part::out_entries), start + 2) << "packed again";
  }
}

// The traversal tests' graph shapes (removed nodes, hubs, self-loops, parallel edges, most ids
// without an entry, a long path) through the algorithm interface, with 32-bit and 64-bit row starts,
// on 1, 2 and 4 workers: pair by pair the verifier's answer over the plain rows.
TEST(Components, StrongComponentsOfTheTraversalShapesMatchTheVerifier) {
  for (const graph_shape& shape : graph_shapes()) {
    algo_graph t;
    (void)shape.build(t);
    std::vector<node_score<uint32_t>> plain;
    const int want_count = static_cast<int>(scc_tarjan_rescan(*t.g->get_adj_table(), plain));
    pairs_t want;
    for (const auto& s : plain) want.emplace_back(s.id, s.score);
    for (const uint64_t narrow : {scc_tuning::narrow_entries.load(), uint64_t{0}}) {
      const uint64_t was = scc_tuning::narrow_entries.exchange(narrow);
      struct restore {
        uint64_t was;
        ~restore() { scc_tuning::narrow_entries = was; }
      } keep{was};
      for (const int workers : {1, 2, 4}) {
        memdb::graph_algorithm_interface::score_list<uint32_t> out{{9, 9}};
        int count = -1;
        ASSERT_EQ(with_workers(workers, [&] { return t.algo().scc(t.g, out, count); }), S_OK) << shape.name;
        EXPECT_EQ(pairs(out), want) << shape.name << ", narrow " << narrow << ", " << workers << " workers";
        EXPECT_EQ(count, want_count) << shape.name;
      }
    }
  }
}

TEST(Components, ALongPathNeedsNoRecursion) {
  const uint32_t n = 300000;
  edge_list path;
  for (uint32_t v = 0; v + 1 < n; ++v) path.emplace_back(v, v + 1);
  path.emplace_back(n - 1, 0);  // one strong component of every node
  const rows_t rows = rows_of(n, path);
  std::vector<node_score<uint32_t>> strong;
  EXPECT_EQ(scc_tarjan(rows, strong), 1u);
  ASSERT_EQ(strong.size(), n);
  EXPECT_EQ(strong.front().id, n - 1);  // the last pushed leaves the component stack first
  for (const auto& s : strong) ASSERT_EQ(s.score, 0u);
  std::vector<uint32_t> weak;
  EXPECT_EQ(wcc_labels(rows, weak), 1u);
}

TEST(Components, TheNodeCommunityCache) {
  algo_graph t;
  t.build(6, {{0, 1}, {2, 1}, {3, 4}});
  double largest = -1;
  std::vector<log::record> lines = log::capture([&] { ASSERT_EQ(t.algo().init_node_commumity(t.g, largest), S_OK); });
  EXPECT_EQ(largest, 3.0);
  const std::vector<int>* cache = t.g->get_node_community();
  ASSERT_NE(cache, nullptr);
  EXPECT_EQ(*cache, (std::vector<int>{0, 0, 0, 3, 3, 5}));
  std::vector<std::string> texts;
  for (const auto& l : lines)
    if (l.module == 2) texts.push_back(l.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"node community cache start to create.",
                                             "node community cache created finish.", "community number:3"}));
}

TEST(Components, RefuseADetachedTable) {
  algo_graph t;
  t.build(3, {{0, 1}});
  ASSERT_EQ(t.g->unload_adj_table(), S_OK);
  memdb::graph_algorithm_interface::score_list<uint32_t> out{{9, 9}};
  int count = 7;
  double largest = 7;
  for (int op = 0; op < 3; ++op) {
    try {
      if (op == 0) (void)t.algo().wcc(t.g, out, count);
      if (op == 1) (void)t.algo().scc(t.g, out, count);
      if (op == 2) (void)t.algo().init_node_commumity(t.g, largest);
      ADD_FAILURE() << "no exception, operation " << op;
    } catch (const vorn_exception& e) {
      EXPECT_EQ(e.status(), S_MEMORY_DATA_NOT_LOADED) << op;
    }
  }
  EXPECT_EQ(out.size(), 1u);
  EXPECT_EQ(count, 7);
  EXPECT_EQ(largest, 7);
}

}  // namespace
}  // namespace vorn::test::components_test
