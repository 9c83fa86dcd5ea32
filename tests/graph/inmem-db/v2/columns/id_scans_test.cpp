// Node id scans: their windows, clipping and refusals on a small graph.
#include <gtest/gtest.h>

#include "tests/graph/inmem-db/v2/columns/columns_fixture.h"

namespace vorn::test::id_scans_test {
namespace {

class id_scans : public column_graph {
 protected:
  void SetUp() override {
    column_graph::SetUp();
    a = node_type("a", {});
    b = node_type("b", {});
    for (int i = 0; i < 6; ++i) ids.push_back(add_node(i % 2 ? "b" : "a", {}));
    edge_type("e", {});
    // Out-degrees: 0 -> 3, 1 -> 1, 2 -> 0, 3 -> 2; in-degrees: 1 -> 2, 2 -> 2, 3 -> 1, 4 -> 1.
    add_edge("e", ids[0], ids[1], {});
    add_edge("e", ids[0], ids[2], {});
    add_edge("e", ids[0], ids[3], {});
    add_edge("e", ids[1], ids[2], {});
    add_edge("e", ids[3], ids[4], {});
    add_edge("e", ids[3], ids[1], {});
  }
  uint8_t a = 0, b = 0;
  std::vector<uint32_t> ids;
};

TEST_F(id_scans, degree_scan) {
  struct row {
    const char* what;
    std::vector<uint8_t> types;
    bool null_types;
    uint64_t lo, hi;
    SearchDirectionType dir;
    STATUS_ENUM status;
    std::vector<uint32_t> want;
  };
  const std::vector<row> rows = {
      {"out 1..3, any type", {}, true, 1, 3, SearchOut, S_OK, {0, 1, 3}},
      {"in 0..0, empty list means any type", {}, false, 0, 0, SearchIn, S_OK, {0, 5}},
      {"out 0..1 of b", {b}, false, 0, 1, SearchOut, S_OK, {1, 5}},
      {"a repeated type lists each node once", {a, a, b}, false, 2, 2, SearchIn, S_OK, {1, 2}},
      {"nothing in the window", {}, true, 7, 9, SearchOut, S_OK, {}},
      {"low above high", {}, true, 3, 2, SearchOut, S_INVALID_PARAMETER, {42}},
      {"both directions", {a}, false, 0, 9, SearchBoth, S_UNSUPPORTED, {42}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    std::vector<uint32_t> got{42};
    EXPECT_EQ(graph->get_node_i(r.null_types ? nullptr : &r.types, got, r.lo, r.hi, r.dir), r.status);
    EXPECT_EQ(got, r.want);
  }
  // A deleted node is never listed by the scan without types, whatever its degree.
  graph->rel_manager.all_node_i.record(ids[5])[0] = EMPTY_TYPE;
  std::vector<uint32_t> got;
  ASSERT_EQ(graph->get_node_i(nullptr, got, 0, 0, SearchIn), S_OK);
  EXPECT_EQ(got, std::vector<uint32_t>{0});
}

TEST_F(id_scans, type_scans_over_windows) {
  std::vector<uint32_t> got{42};
  ASSERT_EQ(graph->get_node_i(b, got, 2, 0x7FFFFFFF), S_OK);  // clipped to the table
  EXPECT_EQ(got, (std::vector<uint32_t>{3, 5}));
  ASSERT_EQ(graph->get_node_i(a, got, 1, 2), S_OK);
  EXPECT_EQ(got, std::vector<uint32_t>{2});
  graph->rel_manager.all_node_i.record(ids[4])[0] = EMPTY_TYPE;
  ASSERT_EQ(graph->get_node_i(EMPTY_TYPE, got, 0, 100), S_OK);  // type 254 lists empty records
  EXPECT_EQ(got, std::vector<uint32_t>{4});
  got = {42};
  EXPECT_EQ(graph->get_node_i(a, got, 6, 1), S_INVALID_PARAMETER);
  EXPECT_EQ(graph->get_node_i(a, got, 0, 0), S_INVALID_PARAMETER);
  EXPECT_EQ(got, std::vector<uint32_t>{42});

  ASSERT_EQ(graph->get_node_i(1u, 1000u, a, got), S_OK);  // the last id is lowered to the table
  EXPECT_EQ(got, std::vector<uint32_t>{2});
  ASSERT_EQ(graph->get_node_i(3u, 3u, b, got), S_OK);
  EXPECT_EQ(got, std::vector<uint32_t>{3});
  got = {42};
  EXPECT_EQ(graph->get_node_i(6u, 1000u, a, got), S_INVALID_PARAMETER);
  EXPECT_EQ(graph->get_node_i(3u, 2u, a, got), S_INVALID_PARAMETER);
  EXPECT_EQ(got, std::vector<uint32_t>{42});
}

TEST(id_scans_empty, an_empty_table_refuses_the_scans_between_ids) {
  temp_dir dir;
  std::string d = dir.path("data");
  auto* manager = storage::get_storage_manager2(&d, storage::RW);
  graph_info_s info;
  info.db_name = "g";
  graph_db g(info, manager->get_storage("g"), nullptr);
  std::vector<uint32_t> got{42};
  EXPECT_EQ(g.get_node_i(0u, 0xFFFFFFFFu, uint8_t{0}, got), S_INVALID_PARAMETER);
  EXPECT_EQ(g.get_node_i(uint8_t{0}, got, uint32_t{0}, uint64_t{10}), S_INVALID_PARAMETER);
  ASSERT_EQ(g.get_node_i(nullptr, got, 0, 10, SearchOut), S_OK);
  EXPECT_TRUE(got.empty());
  delete manager;
}

}  // namespace
}  // namespace vorn::test::id_scans_test
