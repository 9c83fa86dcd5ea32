// Node writes: add, add-or-update (row path and batch path), update, defaults, replay, and memory
// steps that fail after storage has written.
#include <gtest/gtest.h>

#include <algorithm>

#include "bedrock/vorn_exception.h"
#include "store_fixture.h"

namespace vorn::test::node_writes_test {
namespace {

std::vector<long long> sorted(std::vector<long long> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// Node type N: unique key k, cached int32 w (default 5), uncached text t.
struct nodes_fixture : store_fixture {
  nodes_fixture() : store_fixture(16, 8) {
    node_type(type_schema("N", {{"k", Int64}, {"w", Int32, 0, "5"}, {"t", Text, -1}}, {{"k"}}));
  }
};

TEST(AddNode, RowOutcomesAndResult) {
  struct add_case {
    const char* what;
    prop_rows rows;
    std::vector<std::pair<int, STATUS_ENUM>> refusals;  // (skip, status) injected into storage add_node
    std::vector<int> ids_before;
    STATUS_ENUM want;
    std::vector<long long> want_failed;
    size_t want_new_ids;
  };
  const add_case cases[] = {
      {"no rows", {}, {}, {}, S_OK, {}, 0},
      {"every row fails the property check", {{{"x", "1"}}, {{"k", "1"}, {"w", "1"}, {"t", "a"}, {"z", "2"}}}, {}, {},
       S_OK, {0, 1}, 0},
      {"storage refuses rows 0 and 2", {{{"k", "1"}}, {{"k", "2"}}, {{"k", "3"}}},
       {{0, S_STORAGE_ERROR}, {1, S_OUT_OF_SIZE}}, {}, S_OK, {0, 2}, 1},
      {"storage refuses every row: the last status", {{{"k", "1"}}, {{"k", "2"}}},
       {{0, S_STORAGE_ERROR}, {0, S_OUT_OF_SIZE}}, {}, S_OUT_OF_SIZE, {0, 1}, 0},
      {"ids the caller held do not make an all-failed call a success", {{{"k", "1"}}},
       {{0, S_STORAGE_ERROR}}, {7, 8}, S_STORAGE_ERROR, {0}, 0},
      {"a taken key", {{{"k", "1"}}, {{"k", "1"}}}, {}, {}, S_OK, {1}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    nodes_fixture f;
    for (auto [skip, st] : c.refusals) f.storage.fail("add_node", st, skip);
    std::vector<long long> failed;
    std::vector<int> ids = c.ids_before;
    EXPECT_EQ(f.graph->add_node("N", c.rows, failed, ids), c.want);
    EXPECT_EQ(failed, c.want_failed);
    EXPECT_EQ(ids.size() - c.ids_before.size(), c.want_new_ids);
    EXPECT_EQ(f.storage.nodes().size(), c.want_new_ids);
    size_t live = 0;
    for (size_t i = 0; i < f.graph->get_node_id_size(); ++i) live += f.tables().is_live(static_cast<uint32_t>(i));
    EXPECT_EQ(live, c.want_new_ids);
  }
}

TEST(AddNode, DefaultsFillMissingPropertiesAndUnknownTypeThrows) {
  nodes_fixture f;
  const uint32_t n = f.node("N", {{"k", "1"}});
  EXPECT_EQ(f.storage.nodes().at(n).values, (trow{"1", "5", ""}));
  EXPECT_EQ(f.node_i32(n, f.slot_pos(true, "N", "w")), 5);
  std::vector<long long> failed;
  std::vector<int> ids;
  try {
    (void)f.graph->add_node("nope", {{}}, failed, ids);  // throws
    ADD_FAILURE();
  } catch (const vorn_exception& e) {
    EXPECT_EQ(e.status(), S_INVALID_PARAMETER);
    EXPECT_EQ(e.message(), "Node type error.");
  }
}

TEST(AddNode, TablesAdjacencyAndBlackListGrowTogether) {
  nodes_fixture f;
  f.tables().enable_node_black_list(true);
  f.tables().enable_node_tag_list(true);
  f.storage.set_next_node_id(40);  // storage ahead of memory: ids jump
  const uint32_t n = f.node("N", {{"k", "1"}});
  ASSERT_EQ(n, 40u);
  EXPECT_EQ(f.graph->get_node_id_size(), 41u);
  EXPECT_EQ(f.tables().rel_table.size(), 41u);
  EXPECT_EQ(f.tables().rel_rev_table.size(), 41u);
  EXPECT_EQ(f.graph->adj.size(), 41u);
  EXPECT_EQ(f.tables().black_list->size(), 6u);
  EXPECT_EQ(f.tables().tag_list->size(), 41u);
  for (uint32_t i = 0; i < 40; ++i) EXPECT_FALSE(f.tables().is_live(i));
}

TEST(AddNode, ReplayedNodes) {
  nodes_fixture f;
  const uint32_t in_memory = f.node("N", {{"k", "1"}});
  // A node storage holds from the log but memory lost.
  uint32_t stored_only = NO_NODE_ID;
  ASSERT_EQ(f.storage.add_node("N", {"2"}, stored_only), S_OK);
  replay_scope replay;
  std::vector<long long> failed;
  std::vector<int> ids;
  EXPECT_EQ(f.graph->add_node("N", {{{"k", "1"}}, {{"k", "2"}}}, failed, ids), S_OK);
  EXPECT_EQ(failed, (std::vector<long long>{0}));
  EXPECT_EQ(ids, (std::vector<int>{static_cast<int>(stored_only)}));
  EXPECT_TRUE(f.tables().is_live(stored_only));
  EXPECT_TRUE(f.tables().is_live(in_memory));
  EXPECT_EQ(f.storage.nodes().size(), 2u) << "nothing removed from storage";
}

TEST(AddNode, FailedMemoryStepIsUndoneInStorage) {
  nodes_fixture f;
  f.storage.fail("fill_node_slot", S_STORAGE_ERROR);
  std::vector<long long> failed;
  std::vector<int> ids;
  EXPECT_EQ(f.graph->add_node("N", {{{"k", "1"}}, {{"k", "2"}}}, failed, ids), S_OK);
  EXPECT_EQ(failed, (std::vector<long long>{0}));
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_EQ(f.storage.nodes().size(), 1u) << "the refused row's node is gone from storage too";
  EXPECT_EQ(f.storage.nodes().begin()->first, static_cast<uint32_t>(ids[0]));

  // An exception in the memory step removes the node from storage before it leaves the call.
  f.storage.throw_on("fill_node_slot");
  EXPECT_THROW((void)f.graph->add_node("N", {{{"k", "7"}}}, failed, ids), vorn_exception);
  EXPECT_EQ(f.storage.nodes().size(), 1u);
  EXPECT_FALSE(f.graph->needs_rebuild_mark());

  // A stale adjacency list under the next id refuses the memory step as well.
  const uint32_t next = f.storage.get_node_id_size();
  f.graph->adj.lists.resize(next + 1);
  f.graph->adj.lists[next].push_back(0);
  failed.clear();
  EXPECT_EQ(f.graph->add_node("N", {{{"k", "3"}}}, failed, ids), S_NODE_EXIST);
  EXPECT_EQ(f.storage.nodes().count(next), 0u);
  EXPECT_FALSE(f.graph->needs_rebuild_mark());
}

TEST(AddNode, UndoThatStorageRefusesMarksTheGraph) {
  nodes_fixture f;
  f.storage.fail("fill_node_slot", S_STORAGE_ERROR);
  f.storage.fail("remove_node", S_STORAGE_ERROR);
  std::vector<long long> failed;
  std::vector<int> ids;
  EXPECT_EQ(f.graph->add_node("N", {{{"k", "1"}}, {{"k", "2"}}}, failed, ids), S_INTERNAL_SERVER_ERROR);
  EXPECT_EQ(failed, (std::vector<long long>{0}));
  EXPECT_TRUE(ids.empty()) << "the call stops at once";
  EXPECT_TRUE(f.graph->needs_rebuild_mark());
  try {
    f.node("N", {{"k", "3"}});
    ADD_FAILURE() << "writes must be refused";
  } catch (const vorn_exception& e) {
    EXPECT_EQ(e.status(), S_INTERNAL_SERVER_ERROR);
  }
}

TEST(AddOrUpdateNode, BatchPathUpdatesAndAdds) {
  nodes_fixture f;
  const uint32_t a = f.node("N", {{"k", "1"}, {"w", "10"}});
  const uint16_t pw = f.slot_pos(true, "N", "w");
  std::vector<long long> failed{99, 98, 97};
  std::vector<int> ids;
  const prop_rows rows = {{{"k", "1"}, {"w", "11"}}, {{"bad", "x"}}, {{"k", "2"}, {"w", "20"}},
                          {{"k", "3"}, {"w", "not a number"}}, {{"zz", "1"}}};
  EXPECT_EQ(f.graph->add_or_update_node("N", rows, failed, ids), S_OK);
  EXPECT_EQ(sorted(failed), (std::vector<long long>{1, 3, 4})) << "earlier contents are replaced";
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_EQ(static_cast<uint32_t>(ids[0]), a) << "the existing id for a taken key";
  EXPECT_EQ(f.node_i32(a, pw), 11);
  EXPECT_EQ(f.node_i32(static_cast<uint32_t>(ids[1]), pw), 20);
  EXPECT_EQ(f.storage.calls("add_or_update_node_batch"), 1) << "one storage batch per call";
  EXPECT_EQ(f.storage.calls("add_node"), 1) << "only the first node went row by row";

  failed = {5};
  EXPECT_EQ(f.graph->add_or_update_node("N", {}, failed, ids), S_OK);
  EXPECT_TRUE(failed.empty());
  EXPECT_EQ(f.storage.calls("add_or_update_node_batch"), 2) << "the call is made with no rows too";

  f.storage.fail("add_or_update_node_batch", S_STORAGE_ERROR);
  const auto before = f.table_bytes();
  EXPECT_THROW((void)f.graph->add_or_update_node("N", {{{"k", "9"}}}, failed, ids), vorn_exception);
  EXPECT_EQ(f.table_bytes(), before);
}

TEST(AddOrUpdateNode, BatchEntryRefusedByMemoryIsUndoneInStorage) {
  nodes_fixture f;
  f.node("N", {{"k", "1"}});
  const uint32_t next = f.storage.get_node_id_size();
  f.graph->adj.lists.resize(next + 1);
  f.graph->adj.lists[next].push_back(0);  // a stale adjacency list refuses the new id
  std::vector<long long> failed;
  std::vector<int> ids;
  EXPECT_EQ(f.graph->add_or_update_node("N", {{{"k", "2"}}, {{"k", "1"}, {"w", "3"}}}, failed, ids), S_OK);
  EXPECT_EQ(failed, (std::vector<long long>{0}));
  EXPECT_EQ(f.storage.nodes().count(next), 0u);
  EXPECT_FALSE(f.graph->needs_rebuild_mark());
}

// Ids storage hands out are checked against what memory can hold and already holds.
TEST(AddOrUpdateNode, IdsFromStorageAreChecked) {
  {
    // A new id that memory already holds live: refused, and removed from storage again.
    nodes_fixture f;
    const uint32_t next = f.storage.get_node_id_size();
    uint8_t rec[17] = {0};
    ASSERT_EQ(f.tables().add_node(next, rec), S_OK);  // memory only
    const auto before = f.table_bytes();
    std::vector<long long> failed;
    std::vector<int> ids;
    EXPECT_EQ(f.graph->add_or_update_node("N", {{{"k", "1"}}}, failed, ids), S_OK);
    EXPECT_EQ(failed, (std::vector<long long>{0}));
    EXPECT_TRUE(ids.empty());
    EXPECT_TRUE(f.storage.nodes().empty());
    EXPECT_EQ(f.table_bytes(), before) << "the record memory held is not overwritten";
    EXPECT_FALSE(f.graph->needs_rebuild_mark());
  }
  for (bool batch : {false, true}) {
    // An id beyond every node id the tables can hold: refused with S_NODE_NOT_EXIST (33), removed
    // from storage.
    SCOPED_TRACE(batch ? "batch path" : "row path");
    nodes_fixture f;
    f.storage.set_next_node_id(0x7fffffffu);
    std::vector<long long> failed;
    std::vector<int> ids;
    const STATUS_ENUM s = batch ? f.graph->add_or_update_node("N", {{{"k", "1"}}}, failed, ids)
                                : f.graph->add_node("N", {{{"k", "1"}}}, failed, ids);
    EXPECT_EQ(s, batch ? S_OK : S_NODE_NOT_EXIST);
    EXPECT_EQ(failed, (std::vector<long long>{0}));
    EXPECT_TRUE(f.storage.nodes().empty());
    EXPECT_EQ(f.graph->get_node_id_size(), 0u);
  }
}

TEST(AddOrUpdateNode, RowPathWithTwoUniqueIndexes) {
  store_fixture f(24, 8);
  f.node_type(type_schema("P", {{"a", Int64}, {"b", Int64}, {"w", Int32}}, {{"a"}, {"b"}}));
  const uint32_t p = f.node("P", {{"a", "1"}, {"b", "1"}, {"w", "1"}});
  const uint16_t pw = f.slot_pos(true, "P", "w");
  ASSERT_NE(pw, NO_SLOT_POS);
  std::vector<long long> failed;
  std::vector<int> ids;
  EXPECT_EQ(f.graph->add_or_update_node("P", {{{"a", "1"}, {"b", "1"}, {"w", "7"}}, {{"a", "2"}, {"b", "2"}}},
                                        failed, ids),
            S_OK);
  EXPECT_TRUE(failed.empty());
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_EQ(static_cast<uint32_t>(ids[0]), p);
  EXPECT_EQ(f.node_i32(p, pw), 7);
  EXPECT_EQ(f.storage.calls("add_or_update_node_batch"), 0);

  // A key held by a node that memory does not have: refused outside replay.
  uint32_t hidden = NO_NODE_ID;
  ASSERT_EQ(f.storage.add_node("P", {"5", "5", "0"}, hidden), S_OK);
  failed.clear();
  ids.clear();
  EXPECT_EQ(f.graph->add_or_update_node("P", {{{"a", "5"}, {"b", "6"}}}, failed, ids), S_OK);
  EXPECT_EQ(failed, (std::vector<long long>{0}));
  EXPECT_TRUE(ids.empty());
}

TEST(UpdateNodes, ListsAndOutcomes) {
  nodes_fixture f;
  const uint32_t a = f.node("N", {{"k", "1"}}), b = f.node("N", {{"k", "2"}});
  const uint16_t pw = f.slot_pos(true, "N", "w");
  long long count = -5;
  std::vector<int> updated;
  EXPECT_EQ(f.graph->update_nodes(std::vector<uint32_t>{a, b}, {{{"w", "1"}}}, count, updated), S_INVALID_PARAMETER);
  EXPECT_EQ(count, -5) << "unequal lengths leave the count alone";
  EXPECT_EQ(f.graph->update_nodes(std::vector<uint32_t>{a, 77, b}, {{{"w", "1"}}, {{"w", "2"}}, {{"w", "3"}}}, count,
                                  updated),
            S_NOT_FOUND);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(updated, (std::vector<int>{static_cast<int>(a)}));
  EXPECT_EQ(f.node_i32(a, pw), 1);
  EXPECT_EQ(f.node_i32(b, pw), 5);

  updated.clear();
  EXPECT_EQ(f.graph->update_nodes(std::vector<node_entity>{{"N", {{"k", "2"}}}}, {{{"w", "9"}}}, count, updated),
            S_OK);
  EXPECT_EQ(f.node_i32(b, pw), 9);
  EXPECT_EQ(f.graph->update_nodes(std::vector<node_entity>{{"N", {{"k", "404"}}}}, {{{"w", "9"}}}, count, updated),
            S_NOT_FOUND);

  EXPECT_EQ(f.graph->update_node(a, {{"nope", "1"}}), S_INVALID_PARAMETER) << "storage answers for names";
  EXPECT_EQ(f.graph->update_node(a, {{"k", "2"}}), S_CONSTRAINT_VERIFICATION_FAILED);
  EXPECT_EQ(f.node_i32(a, pw), 1) << "a refused update rewrites nothing";
}

TEST(UpdateNodes, Bit31OnInputIds) {
  nodes_fixture f;
  const uint32_t a = f.node("N", {{"k", "1"}, {"w", "3"}});
  const uint16_t pw = f.slot_pos(true, "N", "w");
  // update_node masks the flag; set_node_props_default tests the id as given.
  EXPECT_EQ(f.graph->update_node(a | NODE_ID_FLAG, {{"w", "4"}}), S_OK);
  EXPECT_EQ(f.node_i32(a, pw), 4);
  EXPECT_EQ(f.graph->set_node_props_default(a | NODE_ID_FLAG, {"w"}), S_NOT_FOUND);
  EXPECT_EQ(f.node_i32(a, pw), 4);
  EXPECT_EQ(f.graph->set_node_props_default(a, {"w"}), S_OK);
  EXPECT_EQ(f.node_i32(a, pw), 5);
  EXPECT_EQ(f.graph->set_node_props_default(a, {"w", "missing"}), S_INVALID_PARAMETER);
  EXPECT_EQ(f.graph->update_node(0x7ffffff0u, {{"w", "4"}}), S_NOT_FOUND);
}

}  // namespace
}  // namespace vorn::test::node_writes_test
