// Edge updates and node and edge removal: storage first, memory second, both copies of an edge
// identical after an update, memory following exactly what storage removed, adjacency pairs kept
// while another edge still joins the two nodes, and a removed node leaving no trace that a reused
// id could inherit.
#include <gtest/gtest.h>

#include <cstring>

#include "bedrock/vorn_exception.h"
#include "tests/graph/inmem-db/v2/store/graph_fixture.h"

namespace vorn::test::writes_test {
namespace {

class WritesTest : public graph_fixture {
 protected:
  void SetUp() override {
    graph_fixture::SetUp();
    node = node_type("n", {cached("k", Int32, 0), prop("label", String)}, {index("by_k", INDEX_UNIQUE, {"k"})});
    rel = edge_type("r", {cached("w", Int32, 0, "5"), cached("x", Int16, 4, "-2"), prop("tag", String)},
                    {index("by_tag", INDEX_UNIQUE, {"tag"})});
    other = edge_type("o", {});
    for (int i = 0; i < 6; ++i) ids.push_back(add_node(node, {std::to_string(i), "l" + std::to_string(i)}));
  }
  // The out-record and in-record slots of an edge (null when missing).
  std::pair<const uint8_t*, const uint8_t*> copies(uint32_t s, uint32_t e, uint8_t t, uint16_t r) {
    auto& rm = g_->rel_manager;
    return {rm.find_out_record(s, e, t, r), rm.find_in_record(s, e, t, r)};
  }
  int32_t cached_w(uint32_t s, uint32_t e, uint16_t r) {
    return static_cast<int32_t>(g_->get_edge_prop_i(rel, s, e, r, Int32, 0));
  }
  std::string stored(uint32_t s, uint32_t e, uint16_t r, size_t pos) {
    std::vector<std::string> v;
    EXPECT_EQ(st_->get_edge_values(rel, edge_id_basic{s, e, r}, v), S_OK);
    return v.at(pos);
  }
  uint8_t node = 0, rel = 0, other = 0;
  std::vector<uint32_t> ids;
};

TEST_F(WritesTest, UpdateRewritesBothCopiesOfTheEdge) {
  const uint16_t a = add_edge(rel, ids[0], ids[1], {"1", "1", "ta"});
  const uint16_t loop = add_edge(rel, ids[2], ids[2], {"1", "1", "tl"});
  struct tc {
    const char* what;
    edge_id_basic key;
    std::string w;
  };
  const tc cases[] = {
      {"plain key", {ids[0], ids[1], a}, "40"},
      {"start id carrying bit 31", {ids[0] | NODE_ID_FLAG, ids[1], a}, "41"},
      {"self-loop", {ids[2], ids[2], loop}, "42"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(g_->update_edge(c.key, "r", {{"w", c.w}}), S_OK);
    const uint32_t s = c.key.start_id & NODE_ID_MASK;
    auto [out, in] = copies(s, c.key.end_id, rel, c.key.rel_id);
    ASSERT_TRUE(out && in);
    EXPECT_EQ(std::memcmp(out + 7, in + 7, kEdgeSlot), 0);
    EXPECT_EQ(cached_w(s, c.key.end_id, c.key.rel_id), std::stoi(c.w));
    EXPECT_EQ(stored(s, c.key.end_id, c.key.rel_id, 0), c.w);
  }
}

TEST_F(WritesTest, UpdateRefusals) {
  const uint16_t a = add_edge(rel, ids[0], ids[1], {"1", "1", "ta"});
  const uint16_t b = add_edge(rel, ids[1], ids[2], {"1", "1", "tb"});
  // An edge whose in-record has gone missing.
  g_->rel_manager.rel_rev_table.row(ids[2]).erase(0);
  const uint32_t past = static_cast<uint32_t>(g_->rel_manager.rel_table.size());
  struct tc {
    const char* what;
    edge_id_basic key;
    std::string type;
    STATUS_ENUM want;
  };
  const tc cases[] = {
      {"start past the tables", {past, ids[1], a}, "r", S_INVALID_PARAMETER},
      {"no such rel id", {ids[0], ids[1], 77}, "r", S_NOT_FOUND},
      {"edge of another type", {ids[0], ids[1], a}, "o", S_NOT_FOUND},
      {"twin missing", {ids[1], ids[2], b}, "r", S_NOT_FOUND},
      {"unknown type", {ids[0], ids[1], a}, "zz", S_NOT_FOUND},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(g_->update_edge(c.key, c.type, {{"w", "99"}}), c.want);
  }
  // Nothing reached storage.
  EXPECT_EQ(stored(ids[0], ids[1], a, 0), "1");
  EXPECT_EQ(stored(ids[1], ids[2], b, 0), "1");
}

TEST_F(WritesTest, BatchUpdatesStopAtTheFirstFailure) {
  const uint16_t a = add_edge(rel, ids[0], ids[1], {"1", "1", "ta"});
  const uint16_t c = add_edge(rel, ids[2], ids[3], {"1", "1", "tc"});
  long long count = 17;
  std::vector<edge_id> updated(2);
  EXPECT_EQ(g_->update_edges({{ids[0], ids[1], a}, {ids[2], ids[3], c}}, {"r", "r"}, {{{"w", "2"}}}, count, updated),
            S_INVALID_PARAMETER);
  EXPECT_EQ(count, 17);
  EXPECT_EQ(updated.size(), 2u);

  EXPECT_EQ(g_->update_edges({{ids[0], ids[1], a}, {ids[0], ids[1], 99}, {ids[2], ids[3], c}}, {"r", "r", "r"},
                             {{{"w", "2"}}, {{"w", "3"}}, {{"w", "4"}}}, count, updated),
            S_NOT_FOUND);
  EXPECT_EQ(count, 1);
  ASSERT_EQ(updated.size(), 3u);
  EXPECT_EQ(updated[2], (edge_id{ids[0], ids[1], a, rel}));
  EXPECT_EQ(stored(ids[0], ids[1], a, 0), "2");
  EXPECT_EQ(stored(ids[2], ids[3], c, 0), "1");

  // By unique key values.
  updated.clear();
  ASSERT_EQ(g_->update_edges({edge_entity{"r", {{"tag", "tc"}}}}, {{{"w", "8"}}}, count, updated), S_OK);
  EXPECT_EQ(updated, (std::vector<edge_id>{edge_id{ids[2], ids[3], c, rel}}));
  EXPECT_EQ(cached_w(ids[2], ids[3], c), 8);
  EXPECT_EQ(g_->update_edges({edge_entity{"r", {{"tag", "none"}}}}, {{{"w", "8"}}}, count, updated), S_NOT_FOUND);
}

TEST_F(WritesTest, DefaultsAreWrittenToBothCopies) {
  const uint16_t a = add_edge(rel, ids[0], ids[1], {"9", "9", "ta"});
  ASSERT_EQ(g_->set_edge_props_default({ids[0], ids[1], a}, "r", {"w", "x", "w"}), S_OK);
  auto [out, in] = copies(ids[0], ids[1], rel, a);
  EXPECT_EQ(std::memcmp(out + 7, in + 7, kEdgeSlot), 0);
  EXPECT_EQ(cached_w(ids[0], ids[1], a), 5);
  EXPECT_EQ(g_->get_edge_prop_i(rel, ids[0], ids[1], a, Int16, 4), -2);
  // A name the type lacks is refused before anything is written.
  ASSERT_EQ(g_->update_edge({ids[0], ids[1], a}, "r", {{"w", "1"}}), S_OK);
  EXPECT_EQ(g_->set_edge_props_default({ids[0], ids[1], a}, "r", {"w", "nope"}), S_INVALID_PARAMETER);
  EXPECT_EQ(cached_w(ids[0], ids[1], a), 1);
}

TEST_F(WritesTest, WritesOnAReadOnlyGraphThrow28) {
  const uint16_t a = add_edge(rel, ids[0], ids[1], {"1", "1", "ta"});
  g_->read_only = true;
  const std::vector<std::pair<const char*, std::function<void()>>> calls = {
      {"update_edge", [&] { (void)g_->update_edge({ids[0], ids[1], a}, "r", {}); }},
      {"set_edge_props_default", [&] { (void)g_->set_edge_props_default({ids[0], ids[1], a}, "r", {}); }},
      {"remove_edge by key", [&] { (void)g_->remove_edge(edge_id_basic{ids[0], ids[1], a}, "r"); }},
      {"remove_edge by ids", [&] { (void)g_->remove_edge(ids[0], ids[1], "r"); }},
      {"remove_node", [&] { (void)g_->remove_node(ids[0]); }},
      {"project_to", [&] { (void)g_->project_to(graph_schema_s{}); }},
  };
  for (const auto& [what, call] : calls) {
    try {
      call();
      ADD_FAILURE() << what << " did not throw";
    } catch (const vorn_exception& e) {
      EXPECT_EQ(e.status(), S_NOT_WRITABLE) << what;
    }
  }
  edge_id still{ids[0], ids[1], a, rel};
  EXPECT_TRUE(g_->edge_is_exist(still));
}

TEST_F(WritesTest, RemovingOneOfTwoParallelEdgesKeepsTheAdjacencyPair) {
  const uint16_t a = add_edge(rel, ids[0], ids[1], {"1", "1", "ta"});
  const uint16_t b = add_edge(rel, ids[0], ids[1], {"1", "1", "tb"});
  auto has_pair = [&] {
    const auto& l = g_->adj.lists[ids[0]];
    return std::find(l.begin(), l.end(), ids[1] | NODE_ID_FLAG) != l.end();
  };
  ASSERT_EQ(g_->remove_edge(edge_id_basic{ids[0], ids[1], a}, "r"), S_OK);
  EXPECT_TRUE(has_pair());
  ASSERT_EQ(g_->remove_edge(edge_id_basic{ids[0], ids[1], b}, "r"), S_OK);
  EXPECT_FALSE(has_pair());
  EXPECT_TRUE(g_->adj.lists[ids[1]].empty());
  std::vector<std::string> v;
  EXPECT_NE(st_->get_edge_values(rel, edge_id_basic{ids[0], ids[1], a}, v), S_OK);
  size_t n = 0;
  ASSERT_EQ(g_->get_all_edge_size(n), S_OK);
  EXPECT_EQ(n, 0u);
}

TEST_F(WritesTest, RemoveByKeyRefusalsRemoveNothing) {
  const uint16_t a = add_edge(rel, ids[0], ids[1], {"1", "1", "ta"});
  const uint16_t b = add_edge(rel, ids[1], ids[2], {"1", "1", "tb"});
  g_->rel_manager.rel_rev_table.row(ids[2]).erase(0);  // b's twin is missing
  struct tc {
    const char* what;
    edge_id_basic key;
    STATUS_ENUM want;
  };
  const tc cases[] = {
      {"end past the tables", {ids[0], 4000, a}, S_INVALID_PARAMETER},
      {"no such rel id", {ids[0], ids[1], 9}, S_NOT_FOUND},
      {"twin missing", {ids[1], ids[2], b}, S_NOT_FOUND},
  };
  for (const auto& c : cases) EXPECT_EQ(g_->remove_edge(c.key, "r"), c.want) << c.what;
  std::vector<std::string> v;
  EXPECT_EQ(st_->get_edge_values(rel, edge_id_basic{ids[1], ids[2], b}, v), S_OK);
  EXPECT_EQ(g_->rel_manager.rel_table.row_size(ids[1]), 1u);
}

TEST_F(WritesTest, EdgeGoneFromStorageStillLeavesMemory) {
  const uint16_t a = add_edge(rel, ids[0], ids[1], {"1", "1", "ta"});
  edge_id_basic key{ids[0], ids[1], a};
  ASSERT_EQ(st_->remove_edge(&key, "r", nullptr), S_OK);  // storage now answers S_NOT_EXIST (64) for it
  ASSERT_EQ(g_->remove_edge(key, "r"), S_OK);
  EXPECT_EQ(g_->rel_manager.rel_table.row_size(ids[0]), 0u);
  EXPECT_EQ(g_->rel_manager.rel_rev_table.row_size(ids[1]), 0u);
}

TEST_F(WritesTest, RemoveBetweenTwoNodes) {
  add_edge(rel, ids[0], ids[1], {"1", "1", "t1"});
  add_edge(other, ids[0], ids[1], {});
  add_edge(rel, ids[0], ids[1], {"1", "1", "t2"});
  add_edge(rel, ids[1], ids[0], {"1", "1", "t3"});
  add_edge(rel, ids[0], ids[2], {"1", "1", "t4"});

  ASSERT_EQ(g_->remove_edge(ids[0], ids[1], "o"), S_OK);  // one type only
  EXPECT_EQ(g_->rel_manager.rel_table.row_size(ids[0]), 3u);
  ASSERT_EQ(g_->remove_edge(ids[0], ids[1], ""), S_OK);   // every type
  EXPECT_EQ(g_->rel_manager.rel_table.row_size(ids[0]), 1u);
  EXPECT_EQ(g_->rel_manager.rel_table.row_size(ids[1]), 1u);  // the way back stays
  EXPECT_EQ(g_->remove_edge(ids[0], ids[1], ""), S_OK);    // nothing left to remove
  EXPECT_EQ(g_->remove_edge(ids[0], static_cast<uint32_t>(g_->get_node_id_size()), ""), S_INVALID_PARAMETER);

  // By keys, and the batch with its two models.
  const node_entity n1{"n", {{"k", "1"}}}, n0{"n", {{"k", "0"}}}, n2{"n", {{"k", "2"}}}, bad{"n", {{"k", "42"}}};
  std::vector<long long> failed;
  EXPECT_THROW((void)g_->remove_edge({n1, n0}, {n0}, {"r", "r"}, Batch_Stop_On_Error, failed), vorn_exception);
  EXPECT_NE(g_->remove_edge({bad, n0}, {n0, n2}, {"r", "r"}, Batch_Stop_On_Error, failed), S_OK);
  EXPECT_EQ(failed, (std::vector<long long>{0}));
  EXPECT_EQ(g_->rel_manager.rel_table.row_size(ids[0]), 1u);
  failed.clear();
  EXPECT_EQ(g_->remove_edge({bad, n0, n1}, {n0, n2, n0}, {"r", "r", "r"}, Batch_Skip_Error, failed), S_OK);
  EXPECT_EQ(failed, (std::vector<long long>{0}));
  EXPECT_EQ(g_->rel_manager.rel_table.row_size(ids[0]), 0u);
  EXPECT_EQ(g_->rel_manager.rel_table.row_size(ids[1]), 0u);
}

TEST_F(WritesTest, RemovingANodeTakesItsEdgesEverywhere) {
  add_edge(rel, ids[0], ids[1], {"1", "1", "t1"});
  add_edge(rel, ids[2], ids[0], {"1", "1", "t2"});
  add_edge(rel, ids[0], ids[0], {"1", "1", "t3"});  // self-loop: removed once
  add_edge(other, ids[0], ids[3], {});
  add_edge(rel, ids[1], ids[2], {"1", "1", "t4"});
  auto& rm = g_->rel_manager;
  ASSERT_EQ(g_->set_node_tag(5, {static_cast<int>(ids[0])}), S_OK);
  rm.enable_node_black_list(true);
  rm.set_black_bit(ids[0]);

  ASSERT_EQ(g_->remove_node(ids[0]), S_OK);
  EXPECT_EQ(rm.node_type(ids[0]), EMPTY_TYPE);
  EXPECT_FALSE(rm.black_bit(ids[0]));  // a later node given this id is no placeholder
  EXPECT_TRUE((*rm.tag_list)[ids[0]].empty());
  for (uint32_t n = 0; n < rm.rel_table.size(); ++n) {
    for (size_t k = 0; k < rm.rel_table.row_size(n); ++k) EXPECT_NE(rm.rel_table.row(n)[k].other_id(), ids[0]);
    for (size_t k = 0; k < rm.rel_rev_table.row_size(n); ++k) EXPECT_NE(rm.rel_rev_table.row(n)[k].other(), ids[0]);
    for (uint32_t v : g_->adj.lists[n]) EXPECT_NE(v & NODE_ID_MASK, ids[0]);
  }
  EXPECT_EQ(rm.rel_table.row_size(ids[1]), 1u);
  std::vector<std::string> v;
  EXPECT_NE(st_->get_node_values(node, ids[0], v), S_OK);
  for (const auto& key : {edge_id_basic{ids[0], ids[1], 0}, edge_id_basic{ids[2], ids[0], 0}}) {
    EXPECT_NE(st_->get_edge_values(rel, key, v), S_OK);
  }
  size_t n = 0;
  ASSERT_EQ(g_->get_all_edge_size(n), S_OK);
  EXPECT_EQ(n, 1u);

  EXPECT_EQ(g_->remove_node(ids[0]), S_NOT_FOUND);
  EXPECT_EQ(g_->remove_node(9999), S_NOT_FOUND);
}

TEST_F(WritesTest, RemoveNodesByKeyFollowsTheBatchModel) {
  const node_entity k1{"n", {{"k", "1"}}}, bad{"n", {{"k", "42"}}}, k3{"n", {{"k", "3"}}};
  std::vector<long long> failed;
  std::vector<uint32_t> removed;
  EXPECT_EQ(g_->remove_nodes({}, Batch_Skip_Error, failed, removed), S_INVALID_PARAMETER);
  EXPECT_NE(g_->remove_nodes({k1, bad, k3}, Batch_Stop_On_Error, failed, removed), S_OK);
  EXPECT_EQ(failed, (std::vector<long long>{1}));
  EXPECT_EQ(removed, (std::vector<uint32_t>{ids[1]}));
  EXPECT_TRUE(g_->is_live(ids[3]));
  failed.clear();
  removed.clear();
  EXPECT_EQ(g_->remove_nodes({bad, k3}, Batch_Skip_Error, failed, removed), S_OK);
  EXPECT_EQ(failed, (std::vector<long long>{0}));
  EXPECT_EQ(removed, (std::vector<uint32_t>{ids[3]}));
}

}  // namespace
}  // namespace vorn::test::writes_test
