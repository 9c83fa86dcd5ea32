// Relation-table manager: node and edge maintenance, black list and tags, type-drop passes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "bedrock/vorn_exception.h"
#include "graph/inmem-db/src/v2/store/catalogue_link.h"
#include "graph/inmem-db/src/v2/store/graph_db_rel_manager.h"

namespace vorn::graph::memdb::v2::rel_manager_test {
namespace {

constexpr uint32_t F = 0x80000000u;

// A manager with node slot 4 and edge slot 4 and a small helper to lay out a graph.
struct tables {
  graph_db_rel_manager m{5, 11, nullptr};
  graph_db_adj adj;

  tables() {
    m.all_node_size = 0;
    m.all_edge_size = 0;
  }
  void node(uint32_t id, uint8_t type, uint32_t payload = 0) {
    uint8_t rec[5] = {type};
    std::memcpy(rec + 1, &payload, 4);
    ASSERT_EQ(m.add_node(id, rec), S_OK);
  }
  void edge(uint32_t s, uint32_t e, uint8_t type, uint16_t rel, uint32_t payload = 0) {
    m.append_edge(s, e, type, rel, reinterpret_cast<const uint8_t*>(&payload));
  }
  std::vector<char> snapshot() const {
    std::vector<char> all(m.all_node_i.bytes().begin(), m.all_node_i.bytes().end());
    for (const auto* t : {&m.rel_table, &m.rel_rev_table})
      for (const auto& row : t->rows) {
        all.push_back('|');
        all.insert(all.end(), row.begin(), row.end());
      }
    return all;
  }
};

TEST(RelManager, AddNodeGrowsAllTablesAndRefusesLiveRecords) {
  tables t;
  t.node(2, 0);
  t.node(10, 3);
  EXPECT_EQ(t.m.node_id_size(), 11u);
  EXPECT_EQ(t.m.rel_table.size(), 11u);
  EXPECT_EQ(t.m.rel_rev_table.size(), 11u);
  for (uint32_t i : {0u, 1u, 3u, 9u}) EXPECT_EQ(t.m.node_type(i), 254) << i;
  EXPECT_EQ(t.m.all_node_size, 2u);

  uint8_t rec[5] = {7, 1, 2, 3, 4};
  EXPECT_EQ(t.m.add_node(10, rec), S_NODE_EXIST);
  EXPECT_EQ(t.m.add_node(0x80000000u | 2, rec), S_NODE_EXIST) << "bit 31 is masked";
  EXPECT_EQ(t.m.add_node(0x80000005u, rec), S_OK) << "bit 31 is masked";
  EXPECT_EQ(t.m.node_type(5), 7);
  t.m.node_record(6)[0] = 255;  // a record marked by a drop counts as free
  EXPECT_EQ(t.m.add_node(6, rec), S_OK);
  EXPECT_EQ(t.m.all_node_size, 4u);
}

TEST(RelManager, BlackListAndTagListsGrowWithTheNodeTable) {
  tables t;
  t.node(0, 1);
  t.m.enable_node_black_list(true);
  t.m.enable_node_tag_list(true);
  t.node(40, 1);
  ASSERT_EQ(t.m.black_list->size(), 6u);
  ASSERT_EQ(t.m.tag_list->size(), 41u);
  (*t.m.tag_list)[40].push_back(9);
  EXPECT_EQ(t.m.remove_node(40), S_OK);
  EXPECT_TRUE((*t.m.tag_list)[40].empty());

  t.m.set_black_bit(0);
  t.m.set_black_bit(9);
  t.m.set_black_bit(100);  // beyond the bitmap: it grows to cover the id
  std::vector<int> ids{7};
  t.m.get_black_node_id(ids, false);
  EXPECT_EQ(ids.front(), 7) << "appended after what the caller held";
  t.m.get_black_node_id(ids, true);
  EXPECT_EQ(ids, (std::vector<int>{0, 0, 7, 9, 9, 100, 100}));
}

TEST(RelManager, RemoveNodeDropsEveryEdgeTouchingItOnce) {
  tables t;
  for (uint32_t i = 0; i < 4; ++i) t.node(i, 1);
  t.edge(1, 1, 0, 0);  // self-loop
  t.edge(1, 2, 0, 0);  // out-edge
  t.edge(3, 1, 0, 0);  // in-edge
  t.edge(2, 3, 0, 0);  // untouched
  ASSERT_EQ(t.m.all_edge_size, 4u);
  EXPECT_EQ(t.m.remove_node(1), S_OK);
  EXPECT_EQ(t.m.all_edge_size, 1u);
  EXPECT_EQ(t.m.all_node_size, 3u);
  EXPECT_EQ(t.m.node_type(1), 254);
  EXPECT_EQ(t.m.rel_table.row_size(1) + t.m.rel_rev_table.row_size(1), 0u);
  EXPECT_EQ(t.m.rel_table.row_size(3), 0u);
  EXPECT_EQ(t.m.rel_rev_table.row_size(2), 0u);
  EXPECT_EQ(t.m.rel_table.row_size(2), 1u);

  // Removing it again changes no count; beyond the table is 3.
  EXPECT_EQ(t.m.remove_node(1), S_OK);
  EXPECT_EQ(t.m.all_node_size, 3u);
  EXPECT_EQ(t.m.all_edge_size, 1u);
  EXPECT_EQ(t.m.remove_node(4), S_NOT_FOUND);
  uint8_t rec[5] = {2};
  EXPECT_EQ(t.m.add_node(1, rec), S_OK) << "a removed id can be filled again";
}

TEST(RelManager, RemoveEdgeCountsOtherEdgesOfThePair) {
  tables t;
  for (uint32_t i = 0; i < 2; ++i) t.node(i, 1);
  t.edge(0, 1, 4, 0);
  t.edge(0, 1, 5, 0);
  t.edge(0, 1, 4, 1);
  uint64_t others = 0;
  t.m.remove_edge(edge_id_basic{0, 1 | F, 0}, 4, &others);
  EXPECT_EQ(others, 2u);
  ASSERT_EQ(t.m.rel_table.row_size(0), 2u);
  ASSERT_EQ(t.m.rel_rev_table.row_size(1), 2u);
  EXPECT_EQ(t.m.rel_table.row(0)[0].type_i, 5);
  EXPECT_EQ(t.m.rel_rev_table.row(1)[1].rel_id(), 1);
  EXPECT_EQ(t.m.all_edge_size, 2u);
}

TEST(RelManager, ReserveFollowsTheConfiguredThreshold) {
  struct growth_case {
    int threshold, block;
    uint64_t n;
    size_t want_capacity;  // 0: unchanged
  };
  for (const auto c : {growth_case{1000, 50, 20, 0}, growth_case{20, 50, 20, 70}, growth_case{20, 0, 20, 20}}) {
    static growth_settings g;
    g = {c.threshold, c.block};
    install_catalogue_link({nullptr, [](const db_manager*) { return g; }});
    graph_db_rel_manager m{5, 11, nullptr};
    m.reserve_node_id(c.n);
    if (c.want_capacity) {
      EXPECT_EQ(m.all_node_i.capacity(), c.want_capacity);
      EXPECT_EQ(m.rel_table.rows.capacity(), c.want_capacity);
      EXPECT_EQ(m.rel_rev_table.rows.capacity(), c.want_capacity);
    } else {
      EXPECT_EQ(m.all_node_i.capacity(), 0u);
    }
    EXPECT_EQ(m.node_id_size(), 0u);
  }
  install_catalogue_link({});
}

TEST(RelManager, AdjacencyRebuildFromRows) {
  tables t;
  t.m.adj_table = &t.adj;
  for (uint32_t i = 0; i < 4; ++i) t.node(i, 1);
  t.edge(1, 3, 0, 0);
  t.edge(1, 3, 1, 0);
  t.edge(2, 1, 0, 0);
  t.edge(1, 1, 0, 0);
  ASSERT_EQ(t.m.rebuild_adj_table(DbEntityDeleteKeep), S_OK);
  EXPECT_EQ(t.adj.lists[1], (std::vector<uint32_t>{2, 1 | F, 3 | F})) << "a self-loop only as 1|F, as the writes hold it";
  EXPECT_EQ(t.adj.lists[3], (std::vector<uint32_t>{1}));
  EXPECT_EQ(t.m.all_edge_size, COUNT_NOT_KEPT);
  t.m.adj_table = nullptr;
  EXPECT_EQ(t.m.rebuild_adj_table(DbEntityDeleteKeep), S_MEMORY_DATA_NOT_LOADED);
}

// ---- type removal passes ---------------------------------------------------------------------

size_t total(const auto& lists) {
  size_t n = 0;
  for (const auto& l : lists) n += l.size();
  return n;
}

// Node type 1 is dropped; 2 is kept.
void drop_fixture(tables& t) {
  t.node(0, 1, 100);
  t.node(1, 2, 101);
  t.node(2, 1, 102);
  t.node(3, 2, 103);
  t.edge(0, 2, 7, 0, 1);  // both ends dropped
  t.edge(1, 0, 7, 0, 2);  // kept -> dropped
  t.edge(2, 2, 8, 0, 3);  // self-loop on a dropped node
  t.edge(3, 1, 7, 0, 4);  // kept -> kept
  t.edge(0, 3, 8, 5, 5);  // dropped -> kept
  t.m.enable_node_black_list(true);
  t.m.set_black_bit(2);
  t.m.set_black_bit(3);
}

TEST(TypeRemoval, MarkThenRollbackIsByteIdentical) {
  tables t;
  drop_fixture(t);
  const auto before = t.snapshot();
  ASSERT_EQ(t.m.is_clean(), S_OK);
  std::vector<std::vector<uint32_t>> nodes, black;
  std::vector<std::vector<edge_mem_handle>> edges;
  std::vector<std::vector<rel_rollback_handle>> rollback;
  ASSERT_EQ(t.m.mark_node_topology(1, nodes, black, edges, rollback), S_OK);
  EXPECT_EQ(total(nodes), 2u);
  EXPECT_EQ(total(black), 1u);
  EXPECT_EQ(total(edges), 4u) << "every edge with a dropped end, once";
  EXPECT_EQ(total(rollback), 8u) << "both records of each of those edges";
  for (const auto& l : edges)
    for (const auto& h : l) {
      EXPECT_NE(h.edge_type, 255);
      EXPECT_TRUE(t.m.node_type(h.start_id) == 255 || t.m.node_type(h.end_id) == 255);
    }
  EXPECT_EQ(t.m.is_clean(), S_BUFFER_ERROR);

  t.m.restore_node_mark(1);
  t.m.restore_edge_mark(rollback);
  EXPECT_EQ(t.snapshot(), before);
  EXPECT_EQ(t.m.is_clean(), S_OK);
}

TEST(TypeRemoval, MarkThenCleanupRemovesTheTypeAndItsEdges) {
  tables t;
  drop_fixture(t);
  t.m.adj_table = &t.adj;
  t.adj.lists.resize(4);
  std::vector<std::vector<uint32_t>> nodes, black;
  std::vector<std::vector<edge_mem_handle>> edges;
  std::vector<std::vector<rel_rollback_handle>> rollback;
  ASSERT_EQ(t.m.mark_node_topology(1, nodes, black, edges, rollback), S_OK);
  t.m.cleanup_nodes();
  t.m.cleanup_rel_tables();
  EXPECT_EQ(t.m.node_type(0), 254);
  EXPECT_EQ(t.m.node_type(2), 254);
  EXPECT_EQ(t.m.node_type(1), 2);
  uint32_t payload;
  std::memcpy(&payload, t.m.node_record(0) + 1, 4);
  EXPECT_EQ(payload, 100u) << "a cleaned-up record keeps its slot bytes";
  EXPECT_EQ(t.m.rel_table.row_size(3), 1u);
  EXPECT_EQ(t.m.rel_rev_table.row_size(1), 1u);
  size_t records = 0;
  for (size_t i = 0; i < 4; ++i) records += t.m.rel_table.row_size(i) + t.m.rel_rev_table.row_size(i);
  EXPECT_EQ(records, 2u);
  EXPECT_EQ(t.adj.lists[3], (std::vector<uint32_t>{1 | F}));
  EXPECT_EQ(t.m.all_node_size, COUNT_NOT_KEPT);
  EXPECT_EQ(t.m.all_edge_size, COUNT_NOT_KEPT);
  EXPECT_EQ(t.m.is_clean(), S_OK);
}

TEST(TypeRemoval, EdgeTypeMarkAndRestore) {
  tables t;
  drop_fixture(t);
  const auto before = t.snapshot();
  t.m.update_edge_type_i(7, 255);
  EXPECT_EQ(t.m.is_clean(), S_BUFFER_ERROR);
  t.m.restore_edge_mark(7);
  EXPECT_EQ(t.snapshot(), before);

  t.m.rel_rev_table.rows.pop_back();
  EXPECT_EQ(t.m.is_clean(), S_SIZE_MISMATCH);
  std::vector<std::vector<uint32_t>> nodes, black;
  std::vector<std::vector<edge_mem_handle>> edges;
  std::vector<std::vector<rel_rollback_handle>> rollback;
  EXPECT_EQ(t.m.mark_node_topology(1, nodes, black, edges, rollback), S_SIZE_MISMATCH);
  EXPECT_EQ(total(nodes), 0u);
  EXPECT_THROW(t.m.update_edge_type_i(7, 255), vorn_exception);
}

TEST(TypeRemoval, CleanCheckRefusesHolesButAcceptsRemovedNodes) {
  tables t;
  drop_fixture(t);
  t.m.node_record(1)[0] = 254;
  EXPECT_EQ(t.m.is_clean(), S_OK);
  t.m.rel_table.row(3).emplace_back();  // an empty edge record inside a row
  EXPECT_EQ(t.m.is_clean(), S_BUFFER_ERROR);
  t.m.cleanup_rel_tables();
  EXPECT_EQ(t.m.rel_table.row_size(3), 1u);
  EXPECT_EQ(t.m.is_clean(), S_OK);

  std::vector<std::vector<rel_rollback_handle>> bad{{rel_rollback_handle{1, nullptr}}};
  EXPECT_THROW(t.m.restore_edge_mark(bad), vorn_exception);
}

TEST(TypeRemoval, EmptyTables) {
  tables t;
  EXPECT_EQ(t.m.is_clean(), S_OK);
  std::vector<std::vector<uint32_t>> nodes, black;
  std::vector<std::vector<edge_mem_handle>> edges;
  std::vector<std::vector<rel_rollback_handle>> rollback;
  EXPECT_EQ(t.m.mark_node_topology(1, nodes, black, edges, rollback), S_OK);
  EXPECT_EQ(total(nodes) + total(edges) + total(rollback), 0u);
}

}  // namespace
}  // namespace vorn::graph::memdb::v2::rel_manager_test
