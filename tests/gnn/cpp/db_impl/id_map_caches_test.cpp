// The id-map caches against their serial builders on random graphs (self-loops, parallel and
// reciprocal edges, deleted nodes, a dropped type), and lookups that miss: the exception names what
// is missing and the cache stays as it was.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <stdexcept>

#include "gnn/cpp/db_impl/src/id_map_caches.h"
#include "graph/inmem-db/src/v2/kernels/adjacency_view.h"
#include "graph/inmem-db/src/v2/store/adjacency_cache.h"
#include "tests/support/algo_graph.h"
#include "tests/support/request_limits.h"

namespace vorn::test::id_map_caches_test {
namespace {

using vorn::gnn::db_impl::build_edge_cache;
using vorn::gnn::db_impl::build_edge_cache_serial;
using vorn::gnn::db_impl::build_node_cache;
using vorn::gnn::db_impl::build_node_cache_serial;
using vorn::gnn::db_impl::edge_id_map_cache;
using vorn::gnn::db_impl::NO_POSITION;
using vorn::gnn::db_impl::node_id_map_cache;

std::vector<uint8_t> edge_types(algo_graph& a) {
  graph_schema_s s;
  EXPECT_EQ(a.g->get_graph_schema(s, false), S_OK);
  std::vector<uint8_t> ids;
  for (const auto& t : s.edge_schema) ids.push_back(t.type_i);
  return ids;
}
std::vector<uint8_t> node_types(algo_graph& a) {
  graph_schema_s s;
  EXPECT_EQ(a.g->get_graph_schema(s, false), S_OK);
  std::vector<uint8_t> ids;
  for (const auto& t : s.node_schema) ids.push_back(t.type_i);
  return ids;
}

void expect_same(const edge_id_map_cache& got, const edge_id_map_cache& want) {
  ASSERT_EQ(got.edges.size(), want.edges.size());
  for (size_t i = 0; i < want.edges.size(); ++i) ASSERT_TRUE(got.edges[i] == want.edges[i]) << "edge " << i;
  EXPECT_EQ(got.first, want.first);
  EXPECT_EQ(got.distinct_keys, want.distinct_keys);
  for (size_t i = 0; i < want.edges.size(); ++i) {
    uint32_t a = 0, b = 0;
    ASSERT_TRUE(got.find(want.edges[i], a));
    ASSERT_TRUE(want.find(want.edges[i], b));
    ASSERT_EQ(a, b);
    // Keys are distinct within a type here (rel ids tell parallel edges apart): each finds itself.
    EXPECT_EQ(a, i);
  }
}

void expect_same(const node_id_map_cache& got, const node_id_map_cache& want) {
  EXPECT_EQ(got.ids_by_type, want.ids_by_type);
  EXPECT_EQ(got.position, want.position);
  EXPECT_EQ(got.types_cached, want.types_cached);
}

void check_against_serial(algo_graph& a, const std::string& when) {
  SCOPED_TRACE(when);
  const auto view = memdb::v2::adjacency_view_of(*a.g);
  auto fast = build_edge_cache(*view, edge_types(a));
  auto slow = build_edge_cache_serial(*a.g, edge_types(a));
  expect_same(*fast, *slow);
  size_t total = 0;
  ASSERT_EQ(a.g->get_all_edge_size(total), S_OK);
  EXPECT_EQ(fast->size(), total);
  expect_same(*build_node_cache(*a.g, node_types(a)), *build_node_cache_serial(*a.g, node_types(a)));
}

TEST(IdMapCaches, ParallelBuildersEqualSerialAfterEveryKindOfWrite) {
  algo_graph a;
  std::mt19937 rng(7);
  std::vector<uint32_t> ids = a.nodes("A", 300);
  const std::vector<uint32_t> bs = a.nodes("B", 200);
  ids.insert(ids.end(), bs.begin(), bs.end());
  auto pick = [&] { return ids[rng() % ids.size()]; };
  for (int i = 0; i < 3000; ++i) {
    const uint32_t s = pick();
    const uint32_t t = i % 50 == 0 ? s : pick();  // self-loops
    a.edge(i % 3 ? "E" : "F", s, t);
    if (i % 7 == 0) a.edge("E", s, t);  // parallel
    if (i % 11 == 0) a.edge("F", t, s);  // reciprocal
  }
  check_against_serial(a, "built");

  for (int i = 0; i < 25; ++i) ASSERT_EQ(a.g->remove_node(ids[i * 13]), S_OK);
  check_against_serial(a, "nodes removed");

  ASSERT_EQ(a.g->drop_edge_type("E"), S_OK);
  check_against_serial(a, "type dropped");
  const auto view = memdb::v2::adjacency_view_of(*a.g);
  const auto c = build_edge_cache(*view, edge_types(a));
  // The dropped type's id holds no index; the next type's indexes start where the earlier ones end.
  EXPECT_EQ(c->edge_count(0), 0u);
  EXPECT_EQ(c->first_index(1), 0u);
  EXPECT_EQ(c->edge_count(1), c->size());

  ASSERT_EQ(a.g->drop_node_type("B"), S_OK);
  check_against_serial(a, "node type dropped");
}

TEST(IdMapCaches, EmptyGraphAndTypesWithoutEdges) {
  algo_graph a;
  check_against_serial(a, "no nodes");
  const auto view = memdb::v2::adjacency_view_of(*a.g);
  const auto c = build_edge_cache(*view, edge_types(a));
  EXPECT_EQ(c->size(), 0u);
  EXPECT_EQ(c->edge_count(0), 0u);
  a.nodes("A", 3);
  check_against_serial(a, "nodes, no edges");
  EXPECT_EQ(build_node_cache(*a.g, node_types(a))->ids_by_type.at(0).size(), 3u);
}

TEST(IdMapCaches, TypesSharingAKeyKeepTheirOwnIndexes) {
  algo_graph a;
  const auto ids = a.nodes("A", 3);
  a.edge("F", ids[0], ids[1]);
  a.edge("E", ids[0], ids[1]);
  a.edge("E", ids[1], ids[2]);
  const auto view = memdb::v2::adjacency_view_of(*a.g);
  const auto c = build_edge_cache(*view, edge_types(a));
  ASSERT_EQ(c->size(), 3u);
  EXPECT_EQ(c->distinct_keys, 3u);
  const uint8_t e = c->edges[0].type, f = c->edges[2].type;
  ASSERT_LT(e, f) << "indexes follow ascending type ids";
  EXPECT_EQ(c->index_of(edge_id{ids[0], ids[1], 0, e}), 0u);
  EXPECT_EQ(c->index_of(edge_id{ids[0], ids[1], 0, f}), 2u);
}

TEST(IdMapCaches, MissesThrowNamingTheKeyAndLeaveTheCache) {
  algo_graph a;
  const auto ids = a.nodes("A", 4);
  a.edge("E", ids[0], ids[1]);
  a.edge("E", ids[2], ids[3]);
  const auto view = memdb::v2::adjacency_view_of(*a.g);
  const auto c = build_edge_cache(*view, edge_types(a));
  const auto n = build_node_cache(*a.g, node_types(a));
  const edge_id_map_cache edges_before = *c;
  const node_id_map_cache nodes_before = *n;
  const uint8_t e = c->edges[0].type;

  struct miss {
    const char* what;
    std::function<void()> call;
    std::string names;
  };
  std::vector<uint32_t> out{42};
  const std::vector<miss> misses = {
      {"unknown key", [&] { c->index_of(edge_id{ids[1], ids[0], 0, e}); }, "edge (" + std::to_string(ids[1]) + " -> "},
      {"index beyond", [&] { c->at(2); }, "edge index 2 is beyond the edge cache (2 edges)"},
      {"one key of many", [&] { c->indexes_of({c->edges[1], edge_id{ids[3], ids[2], 5, e}, c->edges[0]}, out); },
       "rel 5"},
      {"node id beyond", [&] { n->position_of(99); }, "node id 99 is not in the node cache"},
  };
  for (const auto& m : misses) {
    SCOPED_TRACE(m.what);
    try {
      m.call();
      ADD_FAILURE() << "no exception";
    } catch (const std::out_of_range& x) {
      EXPECT_NE(std::string(x.what()).find(m.names), std::string::npos) << x.what();
      EXPECT_NE(std::string(x.what()).find("a load of the graph builds it again"), std::string::npos)
          << "says how to rebuild: " << x.what();
    }
  }
  EXPECT_EQ(out, std::vector<uint32_t>{42});
  EXPECT_EQ(c->slots, edges_before.slots);
  EXPECT_EQ(c->size(), edges_before.size());
  EXPECT_EQ(n->position, nodes_before.position);

  // A node added after the cache was built is a miss as well.
  const auto late = a.nodes("A", 1);
  EXPECT_THROW(n->position_of(late[0]), std::out_of_range);
  c->indexes_of({c->edges[1], c->edges[0]}, out);
  EXPECT_EQ(out, (std::vector<uint32_t>{1, 0}));
}

// Every builder holds its cache's bytes against the memory limit: refused with 68 when there is no
// room; built alike, and the bytes given back with the cache, when there is.
TEST(IdMapCaches, BuildersAnswerTheMemoryLimit) {
  algo_graph a;
  const auto ids = a.nodes("A", 50);
  for (size_t i = 0; i + 1 < ids.size(); ++i) a.edge("E", ids[i], ids[i + 1]);
  const auto view = memdb::v2::adjacency_view_of(*a.g);
  const std::vector<std::pair<const char*, std::function<void()>>> builders = {
      {"edge cache", [&] { build_edge_cache(*view, edge_types(a)); }},
      {"edge cache, serial", [&] { build_edge_cache_serial(*a.g, edge_types(a)); }},
      {"node cache", [&] { build_node_cache(*a.g, node_types(a)); }},
      {"node cache, serial", [&] { build_node_cache_serial(*a.g, node_types(a)); }},
  };
  for (const auto& [what, build] : builders) {
    SCOPED_TRACE(what);
    STATUS_ENUM refused = S_OK;
    {
      memory_full none;
      try {
        build();
      } catch (const vorn_exception& e) {
        refused = e.status();
      }
    }
    EXPECT_EQ(refused, S_OUT_OF_MEMORY);
    const uint64_t counted = graph::mem_tracker::counter();
    EXPECT_NO_THROW(build());
    EXPECT_EQ(graph::mem_tracker::counter(), counted) << "a dropped cache gives its bytes back";
  }
  const auto c = build_edge_cache(*view, edge_types(a));
  ASSERT_TRUE(c->held);
  EXPECT_GE(c->held->bytes(), c->edges.size() * sizeof(edge_id)) << "the charge covers the edge list";
}

}  // namespace
}  // namespace vorn::test::id_map_caches_test
