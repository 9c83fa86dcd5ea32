// Large results go into the caller's containers from the workers, a chunk at a time: every path
// must land at its own index whatever worker appended its chunk, after a serial head, behind what
// the container held, and the queries must give the same paths on one worker as on many.
#include <gtest/gtest.h>

#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/task_arena.h>

#include <set>
#include <vector>

#include "graph/algorithms/path/path_query_support.h"
#include "tests/support/algo_graph.h"
#include "tests/support/path_keys.h"
#include "graph/inmem-db/src/v2/graph_result_types.h"

namespace vorn::test::path_results_test {
namespace {

using memdb::node_list;
using memdb::path_list;
namespace pa = graph::algorithms::path;

// Path i of a fill: (i % 3) + 1 edges, each naming i.
edge_id edge_of(size_t i, size_t k) {
  edge_id e;
  e.start_id = static_cast<uint32_t>(i);
  e.end_id = static_cast<uint32_t>(k);
  e.rel_id = 7;
  e.type = 1;
  return e;
}

TEST(PathResults, EveryPathLandsAtItsIndexBehindWhatTheListHeld) {
  const size_t sizes[] = {
      0, 1, pa::serial_paths, pa::serial_paths + 1, pa::path_chunk * 40, pa::path_chunk * 40 + 17, 100003};
  tbb::task_arena arena(8);  // workers race for chunks even on a small machine
  for (size_t held : {size_t{0}, size_t{3}})
    for (size_t n : sizes) {
      SCOPED_TRACE(testing::Message() << n << " paths behind " << held);
      path_list out;
      for (size_t i = 0; i < held; ++i) out.push_back({edge_of(99, 99)});
      arena.execute([&] {
        pa::fill_paths(out, n, [](size_t i, tbb::concurrent_vector<edge_id>& p) {
          for (size_t k = 0; k <= i % 3; ++k) p.push_back(edge_of(i, k));
        });
      });
      ASSERT_EQ(out.size(), held + n);
      for (size_t i = 0; i < held; ++i) ASSERT_EQ(+out[i][0].start_id, 99u);
      for (size_t i = 0; i < n; ++i) {
        const auto& p = out[held + i];
        ASSERT_EQ(p.size(), i % 3 + 1) << "path " << i;
        for (size_t k = 0; k < p.size(); ++k) {
          ASSERT_EQ(+p[k].start_id, i) << "path " << i;
          ASSERT_EQ(+p[k].end_id, k) << "path " << i;
        }
      }
    }
}

// Every path of a query, on one worker and on all of them.
template <class Query>
void expect_same_on_one_worker(Query&& query, size_t at_least) {
  path_list all, one;
  query(all);
  {
    tbb::global_control single(tbb::global_control::max_allowed_parallelism, 1);
    query(one);
  }
  EXPECT_GT(all.size(), at_least) << "the fixture must give a result above the serial threshold";
  EXPECT_EQ(keys(all), keys(one));
}

path_keys marker(uint32_t s) { return {edge_key{s, s, 0, 254}}; }

void prefill(path_list& paths, node_list* ends = nullptr) {
  paths.clear();
  for (int i = 0; i < 2000; ++i) paths.push_back({edge_id{9, 9, 9, 9}});
  if (ends) {
    ends->clear();
    ends->push_back(4242);
  }
}

// A complete digraph: thousands of paths of up to three edges from any node.
TEST(PathResults, LargeResultsMatchOneWorkerAndKeepTheirShape) {
  algo_graph t;
  std::vector<std::pair<uint32_t, uint32_t>> edges;
  const uint32_t n = 13;
  for (uint32_t a = 0; a < n; ++a)
    for (uint32_t b = 0; b < n; ++b)
      if (a != b) edges.emplace_back(a, b);
  const auto id = t.build(n, edges);
  const uint32_t s = id[0], to = id[1];

  // Pattern expansion at minimum depth 0: the marker first, then paths whose ends match.
  expect_same_on_one_worker(
      [&](path_list& paths) {
        node_list ends;
        prefill(paths, &ends);
        ASSERT_EQ(t.g->query_path(s, 0, 3, 0, SearchOut, "", "node::A.k != 5", ends, paths), S_OK);
        ASSERT_EQ(ends.size(), paths.size());
        ASSERT_FALSE(paths.empty());
        EXPECT_EQ(key_of(paths[0]), marker(s));
        for (size_t k = 1; k < paths.size(); ++k) {
          const edge_id last = paths[k][paths[k].size() - 1];
          ASSERT_EQ(ends[k], +last.end_id) << "entry " << k;
          ASSERT_NE(ends[k], id[5]) << "entry " << k;
        }
        uint64_t count = 0;
        ASSERT_EQ(t.g->query_path_count(s, 1, 3, SearchOut, "", "node::A.k != 5", count), S_OK);
        EXPECT_EQ(count + 1, paths.size());
      },
      pa::serial_paths);

  // Typed all-paths at minimum depth 0: the marker, then nondecreasing lengths level by level.
  for (bool bfs : {false, true})
    expect_same_on_one_worker(
        [&](path_list& paths) {
          prefill(paths);
          ASSERT_EQ(t.g->query_full_path_for_cypher(s, to, 0, 4, SearchOut, {}, {}, 0, DistinctNode, bfs, paths), S_OK);
          ASSERT_FALSE(paths.empty());
          EXPECT_EQ(key_of(paths[0]), marker(s));
          for (size_t k = 1; k < paths.size(); ++k) {
            ASSERT_EQ(+paths[k][0].start_id, s) << "entry " << k;
            ASSERT_EQ(+paths[k][paths[k].size() - 1].end_id, to) << "entry " << k;
            if (bfs && k > 1) {
              ASSERT_LE(paths[k - 1].size(), paths[k].size()) << "entry " << k;
            }
          }
        },
        pa::serial_paths);

  // Sets: shorter paths first, each from its own source into a target.
  const std::set<uint32_t> sources{id[0], id[1]}, targets{id[2], id[3]};
  expect_same_on_one_worker(
      [&](path_list& paths) {
        prefill(paths);
        ASSERT_EQ(t.g->query_full_path(sources, targets, 1, 4, SearchOut, "", 0, DistinctEdge, paths), S_OK);
        for (size_t k = 0; k < paths.size(); ++k) {
          ASSERT_TRUE(sources.count(+paths[k][0].start_id)) << "entry " << k;
          ASSERT_TRUE(targets.count(+paths[k][paths[k].size() - 1].end_id)) << "entry " << k;
          if (k > 0) {
            ASSERT_LE(paths[k - 1].size(), paths[k].size()) << "entry " << k;
          }
        }
      },
      pa::serial_paths);
}

}  // namespace
}  // namespace vorn::test::path_results_test
