// The parallel table kernels against their serial verifiers on tables large enough to be split
// among workers, with empty (254) and marked (255) records and self-loops mixed in.
#include <gtest/gtest.h>

#include <random>

#include "graph/inmem-db/src/v2/kernels/id_lists.h"
#include "graph/inmem-db/src/v2/kernels/node_degree.h"
#include "graph/inmem-db/src/v2/kernels/type_count.h"

namespace vorn::test {
namespace {

using namespace vorn::graph;
namespace k = vorn::graph::memdb::v2::kernels;

struct random_tables {
  vorn::global::node_table nodes{3};
  vorn::global::rel_table out{9}, in{9};

  random_tables(size_t n, size_t edges, uint32_t seed) {
    std::mt19937 rng(seed);
    nodes.resize(n);
    out.rows.resize(n);
    in.rows.resize(n);
    for (size_t i = 0; i < n; ++i) {
      const uint32_t r = rng() % 100;
      nodes.record(i)[0] = r < 5 ? EMPTY_TYPE : r < 7 ? MARKED_TYPE : static_cast<uint8_t>(r % 4);
    }
    // Skewed degrees: a few hubs, so the top of the ranking is not a tie.
    for (size_t e = 0; e < edges; ++e) {
      const uint32_t s = (rng() % 7 == 0) ? rng() % 16 : rng() % n;
      const uint32_t t = (e % 97 == 0) ? s : rng() % n;
      const uint8_t type = static_cast<uint8_t>(rng() % 3);
      auto put = [&](vorn::global::rel_table& tab, uint32_t at, uint32_t other) {
        auto& row = tab.rows[at];
        row.resize(row.size() + 9);
        vorn::global::rel_entity_ref::write(reinterpret_cast<uint8_t*>(row.data()) + row.size() - 9, 9, type,
                                            static_cast<uint16_t>(e), other, nullptr);
      };
      put(out, s, t | NODE_ID_FLAG);
      put(in, t, s);
    }
  }
  k::degree_tables view() const { return {nodes, out, in}; }
};

TEST(Kernels, ParallelPassesAgreeWithTheirSerialVerifiers) {
  const random_tables t(60000, 250000, 11);
  for (SearchDirectionType dir : {SearchIn, SearchOut, SearchBoth, static_cast<SearchDirectionType>(7)}) {
    SCOPED_TRACE(static_cast<int>(dir));
    for (auto [start, count] : {std::pair<size_t, size_t>{0, 60000}, {12345, 20000}, {59999, 1}}) {
      std::vector<uint64_t> par, ser;
      k::degree_window(t.view(), start, count, dir, par);
      k::degree_window_serial(t.view(), start, count, dir, ser);
      EXPECT_EQ(par, ser);
    }
    for (bool descending : {true, false}) {
      for (size_t top : {size_t{1}, size_t{50}, size_t{30000}, size_t{100000}}) {
        const auto par = k::rank_by_degree(t.view(), dir, top, descending);
        const auto ser = k::rank_by_degree_serial(t.view(), dir, top, descending);
        ASSERT_EQ(par.size(), ser.size());
        for (size_t i = 0; i < par.size(); ++i) {
          // Ties come in any order: the degrees must match position by position, and every id must
          // carry its own degree.
          ASSERT_EQ(par[i].degree, ser[i].degree) << i;
          ASSERT_EQ(par[i].degree, t.view().degree(par[i].id, dir)) << i;
          ASSERT_LT(t.nodes.record(par[i].id)[0], EMPTY_TYPE);
        }
      }
    }
  }
  for (uint8_t type : {uint8_t{0}, uint8_t{1}, uint8_t{3}, EMPTY_TYPE}) {
    EXPECT_EQ(k::count_node_type(t.nodes, type), k::count_node_type_serial(t.nodes, type));
    EXPECT_EQ(k::count_edge_type(t.out, type), k::count_edge_type_serial(t.out, type));
  }
  EXPECT_EQ(k::count_records(t.out), 250000u);
  EXPECT_EQ(k::count_records(t.in), k::count_records_serial(t.in));

  std::vector<uint32_t> ids, ids_ser;
  k::all_node_ids(t.nodes, ids);
  k::all_node_ids_serial(t.nodes, ids_ser);
  EXPECT_EQ(ids, ids_ser);  // ascending, marked records included, empty ones not
  std::vector<edge_id> edges, edges_ser;
  k::all_edge_ids(t.out, edges);
  k::all_edge_ids_serial(t.out, edges_ser);
  EXPECT_EQ(edges, edges_ser);
}

TEST(Kernels, EmptyTables) {
  const random_tables t(0, 0, 1);
  std::vector<uint64_t> d{1};
  k::degree_window(t.view(), 0, 0, SearchIn, d);
  EXPECT_TRUE(d.empty());
  EXPECT_TRUE(k::rank_by_degree(t.view(), SearchOut, 5, true).empty());
  std::vector<uint32_t> ids{1};
  k::all_node_ids(t.nodes, ids);
  EXPECT_TRUE(ids.empty());
  std::vector<edge_id> edges(3);
  k::all_edge_ids(t.out, edges);
  EXPECT_TRUE(edges.empty());
  EXPECT_EQ(k::count_node_type(t.nodes, 0), 0u);
}

}  // namespace
}  // namespace vorn::test
