// Structure through the handler: counted adjacency rows (whole and per edge type), endpoints by
// global index, node translation misses, a detached adjacency table, and the neighbourhood query.
#include <gtest/gtest.h>

#include "tests/gnn/cpp/db_impl/handler_fixture.h"
#include "graph/inmem-db/src/v2/graph_result_types.h"

namespace vorn::test::handler_structure_test {
namespace {

constexpr uint32_t OUT = NODE_ID_FLAG;

// A counted row: the in-neighbours ascending, then the out-neighbours ascending with bit 31 set.
std::vector<uint32_t> row(std::vector<uint32_t> in, std::vector<uint32_t> out, bool both = true) {
  std::sort(in.begin(), in.end());
  std::sort(out.begin(), out.end());
  std::vector<uint32_t> r{static_cast<uint32_t>(in.size() + (both ? out.size() : 0))};
  r.insert(r.end(), in.begin(), in.end());
  if (both)
    for (uint32_t o : out) r.push_back(o | OUT);
  return r;
}

TEST(HandlerStructure, CountedAdjacencyRows) {
  shop s("adj_rows");
  const uint32_t u1 = s.node_id("user", 1), u2 = s.node_id("user", 2), u3 = s.node_id("user", 3),
                 u4 = s.node_id("user", 4), u5 = s.node_id("user", 5);
  const uint32_t i1 = s.node_id("item", 1), i2 = s.node_id("item", 2), i3 = s.node_id("item", 3);
  std::vector<std::vector<uint32_t>> both{{42}, {1, 2, 3}}, in_only;
  s.h.get_adj_table_with_etype("", &both, true);
  s.h.get_adj_table_with_etype("", &in_only, false);
  ASSERT_EQ(both.size(), 8u);
  ASSERT_EQ(in_only.size(), 8u);
  // uid 4: a knows self-loop (listed on the out side only) and a rates edge to iid 3.
  EXPECT_EQ(both[u4], row({}, {u4, i3}));
  EXPECT_EQ(in_only[u4], row({}, {}, false));
  // uid 1: in from uid 3 (knows); out to uid 2, iid 1 (three edges, one entry), iid 2.
  EXPECT_EQ(both[u1], row({u3}, {u2, i1, i2}));
  EXPECT_EQ(in_only[u1], row({u3}, {}, false));
  // iid 1: in from uid 1 (buys twice, rates) and uid 2.
  EXPECT_EQ(both[i1], row({u1, u2}, {}));
  // Every row against the graph's own table.
  const auto* table = s.graph()->get_adj_table();
  for (size_t n = 0; n < table->size(); ++n) {
    const auto& row = (*table)[n];
    std::vector<uint32_t> whole{static_cast<uint32_t>(row.size())};
    whole.insert(whole.end(), row.begin(), row.end());
    EXPECT_EQ(both[n], whole) << n;
    EXPECT_EQ(in_only[n].at(0) + 1, in_only[n].size());
  }

  // Per edge type: the same rows over that type's edges alone.
  std::vector<std::vector<uint32_t>> knows, knows_in;
  s.h.get_adj_table_with_etype("knows", &knows, true);
  s.h.get_adj_table_with_etype("knows", &knows_in, false);
  EXPECT_EQ(knows[u1], row({u3}, {u2}));
  EXPECT_EQ(knows[u4], row({}, {u4}));
  EXPECT_EQ(knows[u5], row({}, {}));
  EXPECT_EQ(knows[i1], row({}, {}));
  EXPECT_EQ(knows_in[u2], row({u1}, {}, false));
  std::vector<std::vector<uint32_t>> buys, rates;
  s.h.get_adj_table_with_etype("buys", &buys, true);
  EXPECT_EQ(buys[i1], row({u1, u2}, {})) << "parallel edges give one entry";
  EXPECT_EQ(buys[u1], row({}, {i1, i2}));
  s.h.get_adj_table_with_etype("rates", &rates, true);
  EXPECT_EQ(rates[u4], row({}, {i3}));

  EXPECT_EQ(runtime_error_of([&] { s.h.get_adj_table_with_etype("nope", &buys, true); }),
            "vorn_exception 7: the graph has no edge type \"nope\"");
  EXPECT_EQ(runtime_error_of([&] { s.h.get_adj_table_with_etype("", nullptr, true); }), "Invalid parameter.");

  ASSERT_EQ(s.graph()->unload_adj_table(), S_OK);
  EXPECT_EQ(runtime_error_of([&] { s.h.get_adj_table_with_etype("", &both, true); }), "Memory data not loaded.");
  ASSERT_EQ(s.graph()->rebuild_adj_table(), S_OK);
}

TEST(HandlerStructure, EndpointsByGlobalIndex) {
  shop s("adj_index");
  const auto cache = s.h.get_edge_cache();
  std::vector<uint32_t> src{9}, dst{9};
  s.h.get_srcdst_list_by_edges(src, dst, {12, 0});
  EXPECT_EQ(src, (std::vector<uint32_t>{cache->edges[12].start_id, cache->edges[0].start_id}));
  EXPECT_EQ(dst, (std::vector<uint32_t>{cache->edges[12].end_id, cache->edges[0].end_id}));
  s.h.get_srcdst_list_by_edges(src, dst, {});
  EXPECT_TRUE(src.empty() && dst.empty());

  src = {9};
  EXPECT_EQ(runtime_error_of([&] { s.h.get_srcdst_list_by_edges(src, dst, {0, 13}); }),
            "out_of_range: edge index 13 is beyond the edge cache (13 edges); the cache holds the edges the graph "
            "had when it was loaded, and a load of the graph builds it again");
  EXPECT_EQ(src, std::vector<uint32_t>{9}) << "outputs are left as they were";

  db_handler bare;
  bare.load_database("adj_index", handler_env::get().config().c_str(), nullptr, nullptr, nullptr, nullptr, 0, false,
                     true);
  EXPECT_EQ(runtime_error_of([&] { bare.get_srcdst_list_by_edges(src, dst, {0}); }).rfind("Edge cache not built", 0), 0u);
}

TEST(HandlerStructure, EndpointsOfANodeTheCacheLacks) {
  // Node cache only: the edges of a type come from the graph as it is now.
  shop s("adj_late", false, true);
  const auto before = s.h.get_node_cache()->position;
  memdb::graph_data_interface2::prop_rows add{{{"uid", "6"}}};
  std::vector<long long> failed;
  std::vector<int> ids;
  ASSERT_EQ(s.graph()->add_node("user", add, failed, ids), S_OK);
  long long count = 0;
  std::vector<edge_id> made;
  ASSERT_EQ(s.graph()->add_edge("knows", std::vector<uint32_t>{s.node_id("user", 1)},
                                std::vector<uint32_t>{static_cast<uint32_t>(ids.at(0))}, {{{"key", "1060"}}}, count,
                                made),
            S_OK);
  std::vector<uint32_t> src, dst, st, dt;
  EXPECT_EQ(runtime_error_of([&] { s.h.get_adjacencylist_from_etype("knows", src, dst, st, dt); }),
            "out_of_range: " + vorn::gnn::db_impl::node_miss_text(static_cast<uint32_t>(ids.at(0))));
  EXPECT_EQ(s.h.get_node_cache()->position, before) << "the cache is unchanged";
  s.h.cache_data(true, true);
  s.h.get_adjacencylist_from_etype("knows", src, dst, st, dt);
  EXPECT_EQ(src.size(), 5u);
  EXPECT_NE(std::find(dst.begin(), dst.end(), 5u), dst.end()) << "the new user is row 5 of its type";
}

TEST(HandlerStructure, SimpleNeighbourhoodIsTheStoresBothWaysNeighbourhood) {
  shop s("adj_query");
  // The handler asks the store for the neighbourhood in both directions, without a condition, and
  // hands back its flat list: the same nodes as the store's own answer, whatever the caller held.
  std::vector<uint32_t> out{12345};
  s.h.query_simple_neighbour(0, 1, 2, &out);
  vorn::graph::memdb::level_lists levels;
  std::vector<uint32_t> direct;
  ASSERT_EQ(s.graph()->query_simple_neighbour(0, 1, 2, vorn::graph::SearchBoth, "", levels, &direct), S_OK);
  ASSERT_FALSE(direct.empty()) << "node 0 has neighbours in the fixture";
  std::sort(out.begin(), out.end());
  std::sort(direct.begin(), direct.end());
  EXPECT_EQ(out, direct);
  EXPECT_EQ(runtime_error_of([&] { s.h.query_simple_neighbour(0, 1, 2, nullptr); }), "Invalid parameter.");
}

}  // namespace
}  // namespace vorn::test::handler_structure_test
