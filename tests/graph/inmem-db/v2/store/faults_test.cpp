// Storage refusals in the middle of a removal, an update, a scan, a projection or a snapshot: memory
// follows exactly what storage did, the caller gets the status, and nothing half-done is left
// behind in memory.
#include <gtest/gtest.h>

#include "tests/graph/inmem-db/v2/store/store_fixture.h"

namespace vorn::test::faults_test {
namespace {

class FaultsTest : public ::testing::Test, protected store_fixture {
 protected:
  void SetUp() override {
    n = node_type(type_schema("n", {{"k", Int32}, {"label", String, -1}}, {{"k"}}));
    r = edge_type(type_schema("r", {{"w", Int32}}));
    for (int i = 0; i < 6; ++i) ids.push_back(node("n", {{"k", std::to_string(i)}, {"label", "l" + std::to_string(i)}}));
  }
  bool stored_node(uint32_t id) { return storage.nodes().count(id) != 0; }
  bool stored_edge(uint32_t s, uint32_t e, uint16_t rel) { return storage.edges().count({r, s, e, rel}) != 0; }
  uint8_t n = 0, r = 0;
  std::vector<uint32_t> ids;
};

TEST_F(FaultsTest, NodeRemovalStopsWhereStorageRefusesAnEdge) {
  const edge_id a = edge("r", ids[0], ids[1]), b = edge("r", ids[0], ids[2]), c = edge("r", ids[0], ids[3]);
  const edge_id in = edge("r", ids[4], ids[0]);
  storage.fail("remove_edge", S_STORAGE_ERROR, 1);  // the second out-edge is refused
  EXPECT_EQ(graph->remove_node(ids[0]), S_INTERNAL_SERVER_ERROR);
  // The first out-edge and the in-edge are gone from both; the refused one and the one after it
  // stay in both; the node stays in both.
  EXPECT_FALSE(stored_edge(a.start_id, a.end_id, a.rel_id));
  EXPECT_FALSE(stored_edge(in.start_id, in.end_id, in.rel_id));
  EXPECT_TRUE(stored_edge(b.start_id, b.end_id, b.rel_id));
  EXPECT_TRUE(stored_edge(c.start_id, c.end_id, c.rel_id));
  EXPECT_EQ(out_row(ids[0]).size(), 2u);
  EXPECT_TRUE(in_row(ids[0]).empty());
  EXPECT_TRUE(in_row(ids[1]).empty());
  EXPECT_EQ(out_row(ids[4]).size(), 0u);
  EXPECT_TRUE(graph->is_live(ids[0]));
  EXPECT_TRUE(stored_node(ids[0]));
  // Nothing is left apart: the retry succeeds.
  EXPECT_EQ(graph->remove_node(ids[0]), S_OK);
  EXPECT_FALSE(stored_node(ids[0]));
  EXPECT_TRUE(storage.edges().empty());
}

TEST_F(FaultsTest, NodeRefusedByStorageKeepsNodeButNotItsEdges) {
  edge("r", ids[0], ids[1]);
  edge("r", ids[2], ids[0]);
  storage.fail("remove_node", S_STORAGE_ERROR);
  EXPECT_EQ(graph->remove_node(ids[0]), S_STORAGE_ERROR);
  EXPECT_TRUE(graph->is_live(ids[0]));
  EXPECT_TRUE(stored_node(ids[0]));
  EXPECT_TRUE(storage.edges().empty());
  EXPECT_TRUE(out_row(ids[0]).empty() && in_row(ids[0]).empty());
  EXPECT_TRUE(out_row(ids[2]).empty());
}

TEST_F(FaultsTest, NodeThatStorageNoLongerHasLeavesMemory) {
  storage.fail("remove_node", S_NOT_EXIST);
  EXPECT_EQ(graph->remove_node(ids[3]), S_OK);
  EXPECT_FALSE(graph->is_live(ids[3]));
}

TEST_F(FaultsTest, RefusedEdgeUpdateLeavesTheTwin) {
  const edge_id a = edge("r", ids[0], ids[1], {{"w", "3"}});
  const auto before = in_row(ids[1]);
  auto twin_slot = [&] {
    const uint8_t* p = tables().find_in_record(ids[0], ids[1], r, a.rel_id);
    return std::vector<uint8_t>(p + 7, p + 7 + graph->edge_slot_size);
  };
  const auto slot_before = twin_slot();
  storage.fail("update_edge", S_STORAGE_ERROR);
  EXPECT_EQ(graph->update_edge({ids[0], ids[1], a.rel_id}, "r", {{"w", "9"}}), S_STORAGE_ERROR);
  EXPECT_EQ(twin_slot(), slot_before);
  EXPECT_EQ(in_row(ids[1]), before);
}

TEST_F(FaultsTest, ScanThatCannotReadACandidateLeavesTheListAlone) {
  storage.fail("get_node_values", S_STORAGE_ERROR, 3);
  std::vector<uint32_t> out{7, 7};
  EXPECT_EQ(graph->get_node_id_by_prop("n", "k", "1", out, false), S_INTERNAL_SERVER_ERROR);
  EXPECT_EQ(out, (std::vector<uint32_t>{7, 7}));
  storage.fail("get_node_values", S_STORAGE_ERROR, 2);
  EXPECT_EQ(graph->get_node_id_by_prop("n", {{"label", "l1"}}, out), S_INTERNAL_SERVER_ERROR);
  EXPECT_EQ(out, (std::vector<uint32_t>{7, 7}));
  storage.clear_faults();
  // Without a fault both find the node.
  ASSERT_EQ(graph->get_node_id_by_prop("n", "k", "1", out, false), S_OK);
  EXPECT_EQ(out, (std::vector<uint32_t>{ids[1]}));
}

TEST_F(FaultsTest, StorageWithoutImagesAnswersWithItsStatus) {
  EXPECT_EQ(graph->create_snapshot(3), S_UNSUPPORTED);
  EXPECT_EQ(graph->restore_from_snapshot(nullptr), S_NOT_FOUND);
  EXPECT_EQ(graph->get_node_id_size(), ids.size());
}

TEST_F(FaultsTest, ProjectionStopsAtTheStepStorageRefuses) {
  node_type(type_schema("gone", {{"v", Int32}}));
  const uint32_t g1 = node("gone", {{"v", "1"}});
  edge("r", ids[0], g1);
  graph_schema_s target;
  ASSERT_EQ(graph->get_graph_schema(target, false), S_OK);
  std::erase_if(target.node_schema, [](const entity_schema_s& t) { return t.type == "gone"; });
  storage.fail("drop_node_type", S_STORAGE_ERROR);
  EXPECT_EQ(graph->project_to(target), S_STORAGE_ERROR);
  // Storage kept the type, so memory kept its nodes and edges.
  EXPECT_TRUE(graph->is_live(g1));
  EXPECT_EQ(out_row(ids[0]).size(), 1u);
  entity_schema_s still;
  EXPECT_EQ(graph->get_node_schema("gone", still, false), S_OK);
}

}  // namespace
}  // namespace vorn::test::faults_test
