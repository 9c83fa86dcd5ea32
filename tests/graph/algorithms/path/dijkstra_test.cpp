// Weighted shortest paths through the query facade: weight property checks, the weights that make
// no lightest path (negative, NaN), zero and fractional weights, targets that are odd (absent,
// repeated, the start itself, out of range), stored directions, and random graphs against the
// serial binary-heap verifier, on one worker and on many.
#include <gtest/gtest.h>

#include <oneapi/tbb/task_arena.h>

#include <cmath>
#include <cstring>
#include <random>
#include <set>
#include <tuple>

#include "bedrock/log.h"
#include "graph/inmem-db/src/v2/kernels/level_search.h"
#include "graph/algorithms/path/alg_dijkstra.h"
#include "graph/inmem-db/src/v2/store/adjacency_cache.h"
#include "tests/support/algo_graph.h"

namespace vorn::test::dijkstra_test {
namespace {

using graph::memdb::v2::kernels::search_tuning;
using path_t = std::vector<edge_id>;
using ids_t = std::vector<uint32_t>;

struct answer {
  STATUS_ENUM status;
  std::vector<path_t> paths;
  std::vector<double> distances;
};

answer dijkstra(algo_graph& t, uint32_t start, std::vector<uint32_t> targets, int dir, const std::string& prop = "w",
                const std::string& type = "E") {
  answer a;
  a.paths = {{edge_id{1, 2, 3, 4}}};
  a.distances = {42.0};
  std::vector<std::string> nn, en;
  a.status = t.g->query_dijkstra(type, prop, start, targets, static_cast<SearchDirectionType>(dir), a.paths,
                                 a.distances, nn, en);
  return a;
}

// The weight of a stored edge as the facade reads it: property "w" of "E" edges.
double weight_of(algo_graph& t, const edge_id& e) {
  entity_schema_s schema;
  EXPECT_EQ(t.g->get_edge_schema("E", schema, true), S_OK);
  edge_id_basic id{e.start_id, e.end_id, e.rel_id};
  std::vector<std::string> values;
  EXPECT_EQ(t.g->get_edge_s(schema.type_i, id, values), S_OK);
  for (size_t i = 0; i < schema.props.size(); ++i)
    if (schema.props[i].name == "w") return std::stod(values.at(i));
  return NAN;
}

// Whether p runs from target back to start over edges of direction dir, and what its weights sum
// to, added from the start outward.
bool walks_back(algo_graph& t, const path_t& p, uint32_t start, uint32_t target, int dir, double& sum) {
  uint32_t at = target;
  for (const edge_id& e : p) {
    const uint32_t s = e.start_id, d = e.end_id;
    if ((dir == 1 || dir == 2) && d == at) at = s;
    else if ((dir == 0 || dir == 2) && s == at) at = d;
    else return false;
  }
  sum = 0.0;
  for (auto it = p.rbegin(); it != p.rend(); ++it) sum += weight_of(t, *it);
  return at == start;
}

TEST(Dijkstra, StatusesAndOutputs) {
  algo_graph t;
  const ids_t id = t.nodes("A", 3);
  t.edge("E", id[0], id[1], {{"w", "2"}});
  const uint32_t n = static_cast<uint32_t>(t.g->get_node_id_size());
  struct row {
    const char* what;
    std::string type, prop;
    uint32_t start;
    std::vector<uint32_t> targets;
    int dir;
    STATUS_ENUM want;
    size_t outputs;  // entries of both outputs afterwards
  } rows[] = {
      {"unknown edge type: outputs untouched", "Nope", "w", id[0], {id[1]}, 1, S_OK, 1},
      {"unknown weight property", "E", "nope", id[0], {id[1]}, 1, S_INVALID_PARAMETER, 0},
      {"uncached weight property", "E", "u", id[0], {id[1]}, 1, S_INVALID_PARAMETER, 0},
      {"string weight property", "E", "s", id[0], {id[1]}, 1, S_INVALID_PARAMETER, 0},
      {"start at the node count", "E", "w", n, {id[1]}, 1, S_INVALID_PARAMETER, 0},
      {"target beyond the node count", "E", "w", id[0], {id[1], n + 3}, 1, S_INVALID_PARAMETER, 0},
      {"no targets", "E", "w", id[0], {}, 1, S_OK, 0},
      {"bad direction", "E", "w", id[0], {id[1]}, 5, S_OK, 0},
      {"found", "E", "w", id[0], {id[1]}, 1, S_OK, 1},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    const answer a = dijkstra(t, r.start, r.targets, r.dir, r.prop, r.type);
    if (r.type == "Nope") {
      EXPECT_NE(a.status, S_OK) << "the schema's own status";
    } else {
      EXPECT_EQ(a.status, r.want);
    }
    EXPECT_EQ(a.paths.size(), r.outputs);
    EXPECT_EQ(a.distances.size(), r.outputs);
  }
}

TEST(Dijkstra, FacadeNameTablesAndLog) {
  algo_graph t;
  const ids_t id = t.nodes("A", 2);
  t.edge("E", id[0], id[1], {{"w", "2"}});
  std::vector<uint32_t> targets{id[1]};
  std::vector<std::vector<edge_id>> paths;
  std::vector<double> distances;
  for (const auto& [type, prop, logged] : std::vector<std::tuple<std::string, std::string, bool>>{
           {"Nope", "w", true}, {"E", "nope", false}, {"E", "s", false}, {"E", "w", false}}) {
    SCOPED_TRACE(type + "." + prop);
    std::vector<std::string> nn, en;
    STATUS_ENUM s = S_OK;
    const auto logs = vorn::graph::log::capture(
        [&] { s = t.g->query_dijkstra(type, prop, id[0], targets, SearchOut, paths, distances, nn, en); });
    bool error_logged = false;
    for (const auto& r : logs) error_logged |= r.level == 2 && r.text.find("Error Code ") == 0;
    EXPECT_EQ(error_logged, logged);
    EXPECT_EQ(s == S_OK, type == "E" && prop == "w");
    EXPECT_EQ(std::set<std::string>(nn.begin(), nn.end()), (std::set<std::string>{"A", "B"}));
    EXPECT_EQ(std::set<std::string>(en.begin(), en.end()), (std::set<std::string>{"E", "F"}));
  }
  EXPECT_EQ(distances, std::vector<double>{2.0});
}

TEST(Dijkstra, Weights) {
  // s -> a -> t and s -> t, with the weights of each row.
  struct row {
    const char* what;
    std::string prop, sa, at, st;
    STATUS_ENUM want;
    double distance;
    size_t length;
  } rows[] = {
      {"lighter over two edges", "w", "1", "1.5", "3", S_OK, 2.5, 2},
      {"lighter direct", "w", "2", "2", "3.5", S_OK, 3.5, 1},
      {"zero weights", "w", "0", "0", "1", S_OK, 0.0, 2},
      {"int32 weights", "n", "4", "5", "10", S_OK, 9.0, 2},
      {"int64 weights", "d", "4", "5", "8", S_OK, 8.0, 1},
      {"negative weight", "w", "-1", "1", "3", S_INVALID_PARAMETER, 0, 0},
      {"negative integer weight", "n", "2", "-7", "3", S_INVALID_PARAMETER, 0, 0},
      {"NaN weight", "w", "nan", "1", "3", S_INVALID_PARAMETER, 0, 0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    algo_graph t;
    const ids_t id = t.nodes("A", 3);  // s, a, t
    t.edge("E", id[0], id[1], {{r.prop, r.sa}});
    t.edge("E", id[1], id[2], {{r.prop, r.at}});
    t.edge("E", id[0], id[2], {{r.prop, r.st}});
    const answer a = dijkstra(t, id[0], {id[2]}, 1, r.prop);
    ASSERT_EQ(a.status, r.want);
    if (r.want != S_OK) {
      EXPECT_TRUE(a.paths.empty() && a.distances.empty());
      continue;
    }
    ASSERT_EQ(a.distances.size(), 1u);
    EXPECT_DOUBLE_EQ(a.distances[0], r.distance);
    EXPECT_EQ(a.paths[0].size(), r.length);
  }
}

TEST(Dijkstra, OddTargetsAndShapes) {
  algo_graph t;
  const ids_t id = t.nodes("A", 6);  // 0 start; 5 unreachable
  t.edge("E", id[0], id[0], {{"w", "0"}});  // a loop at the start
  t.edge("E", id[0], id[1], {{"w", "4"}});
  t.edge("E", id[0], id[1], {{"w", "1"}});  // the lighter parallel edge
  t.edge("E", id[1], id[0], {{"w", "0"}});  // back to the start
  t.edge("E", id[1], id[2], {{"w", "1"}});
  t.edge("E", id[3], id[2], {{"w", "1"}});  // only walkable against its direction
  t.edge("E", id[2], id[4], {{"w", "0"}});
  t.edge("E", id[4], id[2], {{"w", "0"}});  // a zero-weight cycle
  t.edge("F", id[0], id[4], {{"w", "0"}});  // another type: never used
  const answer a = dijkstra(t, id[0], {id[4], id[0], id[5], id[4], id[3]}, 1);
  ASSERT_EQ(a.status, S_OK);
  ASSERT_EQ(a.distances.size(), 5u);
  EXPECT_DOUBLE_EQ(a.distances[0], 2.0);
  EXPECT_EQ(a.paths[0].size(), 3u);
  EXPECT_EQ(+a.paths[0][0].start_id, id[2]);  // the edge at the target first
  EXPECT_EQ(+a.paths[0][2].start_id, id[0]);
  EXPECT_EQ(a.distances[1], 0.0);  // the start itself
  EXPECT_TRUE(a.paths[1].empty());
  EXPECT_EQ(a.distances[2], 0.0);  // unreachable
  EXPECT_TRUE(a.paths[2].empty());
  EXPECT_EQ(a.distances[3], a.distances[0]);  // listed twice
  EXPECT_EQ(a.paths[3], a.paths[0]);
  EXPECT_EQ(a.distances[4], 0.0);  // 3 has no edge into it
  EXPECT_TRUE(a.paths[4].empty());
  const answer both = dijkstra(t, id[0], {id[3]}, 2);
  ASSERT_EQ(both.status, S_OK);
  EXPECT_DOUBLE_EQ(both.distances[0], 2.0);  // 0 - 1 against the stored 1 -> 0 weighs 0
  ASSERT_EQ(both.paths[0].size(), 3u);
  EXPECT_EQ(+both.paths[0][0].start_id, id[3]);  // stored direction kept: 3 -> 2
  const answer in = dijkstra(t, id[2], {id[3], id[0]}, 0);
  ASSERT_EQ(in.status, S_OK);
  EXPECT_DOUBLE_EQ(in.distances[0], 1.0);
  EXPECT_DOUBLE_EQ(in.distances[1], 2.0);
}

TEST(Dijkstra, ZeroWeightPlateauPathsAreSimple) {
  // A ring of zero weights around the target: the path must still reach the start without
  // meeting a node twice.
  algo_graph t;
  const ids_t id = t.nodes("A", 6);
  t.edge("E", id[0], id[1], {{"w", "1"}});
  for (int k = 1; k <= 4; ++k) t.edge("E", id[k], id[k + 1], {{"w", "0"}});
  t.edge("E", id[5], id[1], {{"w", "0"}});
  for (int dir : {1, 2}) {
    const answer a = dijkstra(t, id[0], {id[5], id[3]}, dir);
    ASSERT_EQ(a.status, S_OK);
    for (size_t j = 0; j < 2; ++j) {
      EXPECT_DOUBLE_EQ(a.distances[j], 1.0);
      double sum = 0;
      EXPECT_TRUE(walks_back(t, a.paths[j], id[0], j == 0 ? id[5] : id[3], dir, sum));
      EXPECT_DOUBLE_EQ(sum, 1.0);
    }
  }
}

TEST(Dijkstra, RandomGraphsMatchSerialVerifier) {
  for (uint32_t seed = 1; seed <= 8; ++seed) {
    algo_graph t;
    std::mt19937 rng(seed);
    const uint32_t n = 40 + seed * 5;
    const ids_t id = t.nodes("A", n);
    for (uint32_t k = 0; k < n * 3; ++k) {
      const bool zero = rng() % 10 == 0;
      std::uniform_real_distribution<double> w(0.0, 10.0);
      t.edge(rng() % 6 == 0 ? "F" : "E", id[rng() % n], id[rng() % n],
             {{"w", zero ? "0" : std::to_string(rng() % 3 == 0 ? std::floor(w(rng)) : w(rng))}});
    }
    entity_schema_s schema;
    ASSERT_EQ(t.g->get_edge_schema("E", schema, true), S_OK);
    uint16_t slot = 0;
    for (const auto& p : schema.props)
      if (p.name == "w") slot = p.slot_pos;
    const uint8_t type_id = schema.type_i;
    const auto weight = [&](const algorithms::path::adjacency_view& v, algorithms::path::adjacency_side s,
                            uint32_t owner, uint64_t e, double& w) {
      if (v.edge_types(s)[e] != type_id) return false;
      std::memcpy(&w, v.record(s, owner, e) + 7 + slot, sizeof w);
      return true;
    };
    const memdb::v2::kernels::adjacency_view_ref view = memdb::v2::adjacency_view_of(*t.g);
    for (int q = 0; q < 4; ++q) {
      const uint32_t start = id[rng() % n];
      const int dir = static_cast<int>(rng() % 3);
      std::vector<uint32_t> targets;
      for (int k = 0; k < 10; ++k) targets.push_back(id[rng() % n]);
      std::vector<double> want;
      ASSERT_EQ(algorithms::path::dijkstra_serial(*view, dir, start, weight, want), S_OK);
      answer got[2];
      const uint64_t work = search_tuning::parallel_work.load();
      search_tuning::parallel_work = 1;
      got[0] = tbb::task_arena(8).execute([&] { return dijkstra(t, start, targets, dir); });
      search_tuning::parallel_work = work;
      got[1] = tbb::task_arena(1).execute([&] { return dijkstra(t, start, targets, dir); });
      for (const answer& a : got) {
        ASSERT_EQ(a.status, S_OK);
        for (size_t j = 0; j < targets.size(); ++j) {
          SCOPED_TRACE(::testing::Message() << "seed " << seed << " dir " << dir << " " << start << "->" << targets[j]);
          const double d = want[targets[j]];
          if (std::isinf(d) || targets[j] == start) {
            EXPECT_EQ(a.distances[j], 0.0);
            EXPECT_TRUE(a.paths[j].empty());
            continue;
          }
          EXPECT_NEAR(a.distances[j], d, 1e-9 * std::max(1.0, d));
          double sum = 0;
          EXPECT_TRUE(walks_back(t, a.paths[j], start, targets[j], dir, sum));
          EXPECT_NEAR(sum, d, 1e-6 * std::max(1.0, d));
        }
      }
      EXPECT_EQ(got[0].distances, got[1].distances);
    }
  }
}

}  // namespace
}  // namespace vorn::test::dijkstra_test
