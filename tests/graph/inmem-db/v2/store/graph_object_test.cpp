// The graph object: construction, writability, instance version, community cache, cached values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "bedrock/vorn_exception.h"
#include "store_fixture.h"

namespace vorn::test::graph_object_test {
namespace {

TEST(GraphObject, AutomaticSlotWidthsBecomeEight) {
  mem_storage st;
  graph_info_s info;  // both widths 0xFFFF
  info.db_name = "auto";
  graph_db g(info, st, nullptr);
  EXPECT_EQ(g.get_node_slot_size(), 8u);
  EXPECT_EQ(g.get_edge_slot_size(), 8u);
  EXPECT_EQ(g.get_all_node_i()->width(), 9u);
  EXPECT_EQ(g.get_rel_table()->width, 15u);
  EXPECT_EQ(g.get_rel_rev_table()->width, 15u);
  EXPECT_EQ(g.graph_name, "auto");
  EXPECT_EQ(static_cast<void*>(g.debug_get_rel_manager()), static_cast<void*>(g.get_rel_table()))
      << "the out-table is the manager's first member";
  EXPECT_NE(g.get_adj_table(), nullptr) << "the own adjacency table starts attached";
}

TEST(GraphObject, WritesRefusedOnReadOnlyGraphOrStorageMode) {
  store_fixture ro(16, 8, true);
  EXPECT_EQ(ro.graph->get_importer(false), nullptr);
  EXPECT_NE(ro.graph->get_importer(true), nullptr);
  auto schema = type_schema("N", {{"k", Int64}});
  std::vector<long long> failed;
  std::vector<int> ids;
  auto expect_28 = [](auto&& fn) {
    try {
      const STATUS_ENUM s = fn();
      ADD_FAILURE() << "status " << s << " instead of an exception";
    } catch (const vorn_exception& e) {
      EXPECT_EQ(e.status(), S_NOT_WRITABLE);
    }
  };
  expect_28([&] { return ro.graph->create_node_type(schema, nullptr, false, true); });
  expect_28([&] { return ro.graph->add_node("N", {{}}, failed, ids); });
  expect_28([&] { return ro.graph->update_node_property("N", "k", entity_property_i{}); });
  EXPECT_EQ(ro.graph->create_node_type(schema, nullptr, true, true), S_OK) << "no_check skips the test";

  store_fixture rw;
  rw.graph->set_storage_mode(storage::READ_ONLY);
  expect_28([&] { return rw.graph->add_node("N", {{}}, failed, ids); });
  rw.graph->set_storage_mode(storage::RW);
  EXPECT_EQ(rw.graph->update_node_property("N", "k", entity_property_i{}), S_UNSUPPORTED);
}

TEST(GraphObject, InstanceVersionMovesWithWrites) {
  store_fixture f;
  f.node_type(type_schema("N", {{"k", Int64}}, {{"k"}}));
  const double v0 = f.graph->get_inst_version();
  EXPECT_TRUE(f.graph->check_inst_version(v0));
  // Back-to-back writes fall in one millisecond of the clock; each must still move the version.
  for (int i = 0; i < 50; ++i) {
    const double before = f.graph->get_inst_version();
    f.node("N", {{"k", std::to_string(i)}});
    EXPECT_GT(f.graph->get_inst_version(), before) << i;
    EXPECT_FALSE(f.graph->check_inst_version(before)) << i;
  }
  EXPECT_TRUE(f.graph->check_inst_version(f.graph->get_inst_version()));
}

TEST(GraphObject, NodeCommunityCacheFollowsVersionAndNodeCount) {
  store_fixture f;
  ASSERT_NE(f.graph->get_node_community(), nullptr) << "empty graph, empty cache: current";
  f.node_type(type_schema("N", {{"k", Int64}}));
  f.node("N", {});
  EXPECT_EQ(f.graph->get_node_community(), nullptr);
  std::vector<int>* cache = f.graph->refresh_node_community();
  cache->assign(f.graph->get_node_id_size(), 0);
  EXPECT_EQ(f.graph->get_node_community(), cache);
  EXPECT_TRUE(f.graph->drop_node_community());
  EXPECT_EQ(f.graph->get_node_community(), nullptr);
  EXPECT_EQ(cache->capacity(), 0u);
}

TEST(GraphObject, CachedValueReaders) {
  store_fixture f(32, 32);
  f.node_type(type_schema("N", {{"b", Bool}, {"i8", Int8}, {"i16", Int16}, {"i32", Int32}, {"i64", Int64},
                                {"f32", Float32}, {"f64", Float64}, {"s", String}}));
  const uint32_t n = f.node("N", {{"b", "1"}, {"i8", "-5"}, {"i16", "-300"}, {"i32", "-70000"},
                                  {"i64", "-5000000000"}, {"f32", "2.5"}, {"f64", "-0.125"}, {"s", "x"}});
  auto bits = [](double d) {
    long long v;
    std::memcpy(&v, &d, 8);
    return v;
  };
  struct read_case {
    const char* prop;
    EntityPropertyType type;
    long long want;
  };
  long long code = 0;
  ASSERT_EQ(f.graph->get_node_prop_str_to_i("N", "s", "x", code), S_OK);
  const read_case cases[] = {{"b", Bool, 1},
                             {"i8", Int8, -5},
                             {"i16", Int16, -300},
                             {"i32", Int32, -70000},
                             {"i64", Int64, -5000000000LL},
                             {"f32", Float32, bits(2.5)},
                             {"f64", Float64, bits(-0.125)},
                             {"s", String, code}};
  for (const auto& c : cases)
    EXPECT_EQ(f.graph->get_node_prop_i(n, c.type, f.slot_pos(true, "N", c.prop)), c.want) << c.prop;
  constexpr long long none = std::numeric_limits<long long>::max();
  EXPECT_EQ(f.graph->get_node_prop_i(n, Map, 0), none) << "no 64-bit form";
  EXPECT_EQ(f.graph->get_node_prop_i(n + 1, Int32, 0), none) << "id past the table";
  EXPECT_EQ(f.graph->get_node_prop_i(n, Int64, 30), none) << "position past the slot";

  EXPECT_EQ(f.graph->debug_get_node_id("N", "i32", "-70000"), n);
  EXPECT_EQ(f.graph->debug_get_node_id("N", "i32", "12"), NO_NODE_ID);
  EXPECT_EQ(f.graph->debug_get_node_id("N", "i32", "not a number"), NO_NODE_ID);
  EXPECT_EQ(f.graph->debug_get_node_id("N", "nope", "1"), NO_NODE_ID);
  EXPECT_EQ(f.graph->debug_get_node_id("M", "i32", "1"), NO_NODE_ID);
  EXPECT_EQ(f.graph->debug_get_node_id("N", "s", "x"), n);

  f.edge_type(type_schema("E", {{"w", Int16}}));
  const uint32_t m = f.node("N", {});
  f.edge("E", n, m, {{"w", "-9"}});
  const uint16_t pos = f.slot_pos(false, "E", "w");
  EXPECT_EQ(f.graph->get_edge_prop_i(0, n, m, 0, Int16, pos), -9);
  EXPECT_EQ(f.graph->get_edge_prop_i(0, m, n, 0, Int16, pos), none) << "only the in-table holds it from m";
  EXPECT_EQ(f.graph->get_edge_prop_i(0, n, m, 1, Int16, pos), none) << "other rel id";
  EXPECT_EQ(f.graph->get_edge_prop_i(0, 1000, m, 0, Int16, pos), none) << "start past the table";
}

}  // namespace
}  // namespace vorn::test::graph_object_test
