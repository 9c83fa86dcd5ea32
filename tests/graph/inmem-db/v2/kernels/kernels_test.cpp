// The parallel table kernels against their serial verifiers on tables large enough to be split
// among workers, with empty (254) and marked (255) records and self-loops mixed in.
#include <gtest/gtest.h>

#include <random>

#include "graph/inmem-db/src/v2/kernels/id_lists.h"
#include "graph/inmem-db/src/v2/kernels/node_degree.h"
#include "graph/inmem-db/src/v2/kernels/type_count.h"
#include "tables_fixture.h"

namespace vorn::test::kernels_test {
namespace {

using namespace vorn::graph;
namespace k = vorn::graph::memdb::v2::kernels;

// Every pass runs twice: over the rows, and over the compact adjacency view of the same tables (the
// road the graph takes while a view is current). Both must give what the serial loops over the rows
// give.
TEST(Kernels, ParallelPassesAgreeWithTheirSerialVerifiers) {
  const random_tables t(60000, 250000, 11);
  const auto view = k::build_adjacency_view(t.adjacency());
  for (const k::adjacency_view* over : {static_cast<const k::adjacency_view*>(nullptr), view.get()}) {
    SCOPED_TRACE(over ? "over the view" : "over the rows");
    k::degree_tables par_tables = t.degree_view();
    par_tables.view = over;
    for (SearchDirectionType dir : {SearchIn, SearchOut, SearchBoth, static_cast<SearchDirectionType>(7)}) {
      SCOPED_TRACE(static_cast<int>(dir));
      for (auto [start, count] : {std::pair<size_t, size_t>{0, 60000}, {12345, 20000}, {59999, 1}}) {
        std::vector<uint64_t> par, ser;
        k::degree_window(par_tables, start, count, dir, par);
        k::degree_window_serial(t.degree_view(), start, count, dir, ser);
        EXPECT_EQ(par, ser);
      }
      for (bool descending : {true, false}) {
        for (size_t top : {size_t{1}, size_t{50}, size_t{30000}, size_t{100000}}) {
          const auto par = k::rank_by_degree(par_tables, dir, top, descending);
          const auto ser = k::rank_by_degree_serial(t.degree_view(), dir, top, descending);
          ASSERT_EQ(par.size(), ser.size());
          for (size_t i = 0; i < par.size(); ++i) {
            // Ties come in any order: the degrees must match position by position, and every id must
            // carry its own degree.
            ASSERT_EQ(par[i].degree, ser[i].degree) << i;
            ASSERT_EQ(par[i].degree, t.degree_view().degree(par[i].id, dir)) << i;
            ASSERT_LT(t.nodes.record(par[i].id)[0], EMPTY_TYPE);
          }
        }
      }
    }
  }
  for (uint8_t type : {uint8_t{0}, uint8_t{1}, uint8_t{3}, EMPTY_TYPE, MARKED_TYPE}) {
    EXPECT_EQ(k::count_node_type(t.nodes, type), k::count_node_type_serial(t.nodes, type));
    EXPECT_EQ(k::count_edge_type(t.out, type), k::count_edge_type_serial(t.out, type));
    EXPECT_EQ(k::count_edge_type(*view, type), k::count_edge_type_serial(t.out, type));
  }
  EXPECT_GT(k::count_edge_type(*view, MARKED_TYPE), 0u);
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
  std::vector<edge_id> from_view{edge_id{}};
  k::all_edge_ids(*view, from_view);
  EXPECT_EQ(from_view, edges_ser);
}

TEST(Kernels, EmptyTables) {
  const random_tables t(0, 0, 1);
  std::vector<uint64_t> d{1};
  k::degree_window(t.degree_view(), 0, 0, SearchIn, d);
  EXPECT_TRUE(d.empty());
  EXPECT_TRUE(k::rank_by_degree(t.degree_view(), SearchOut, 5, true).empty());
  std::vector<uint32_t> ids{1};
  k::all_node_ids(t.nodes, ids);
  EXPECT_TRUE(ids.empty());
  std::vector<edge_id> edges(3);
  k::all_edge_ids(t.out, edges);
  EXPECT_TRUE(edges.empty());
  EXPECT_EQ(k::count_node_type(t.nodes, 0), 0u);
}

}  // namespace
}  // namespace vorn::test::kernels_test
