// Record vectors, edge records and the plain adjacency table.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <stdexcept>
#include <vector>

#include <oneapi/tbb/parallel_for_each.h>

#include "common/kernel/src/memory_tracker.h"
#include "graph/inmem-db/src/v2/records/rel_records.h"
#include "graph/inmem-db/src/v2/store/graph_db_adj.h"

namespace vorn::graph::memdb::v2::record_tables_test {
namespace {

using vorn::global::edge_buffer;
using vorn::global::node_table;
using vorn::global::rel_entity_ref;

std::vector<uint8_t> bytes_of(const uint8_t* p, size_t n) { return {p, p + n}; }

std::vector<uint8_t> empty_edge(uint32_t width) {
  std::vector<uint8_t> r(width, 0);
  r[0] = 254;
  r[1] = r[2] = 0xFF;
  const uint32_t o = 0x7ffffffe;
  std::memcpy(r.data() + 3, &o, 4);
  return r;
}

TEST(WrapVector, GrowingAddsEmptyRecordsAndKeepsOldOnes) {
  struct grow_case {
    uint32_t width;
    size_t from, to;
  };
  for (const grow_case c : {grow_case{9, 3, 10}, {9, 2, 5}, {1, 0, 7}, {2001, 1, 33}}) {
    SCOPED_TRACE(testing::Message() << "width " << c.width << " " << c.from << "->" << c.to);
    node_table t(c.width);
    t.resize(c.from);
    for (size_t i = 0; i < c.from; ++i) std::memset(t.record(i), static_cast<int>(i + 1), c.width);
    t.resize(c.to);
    ASSERT_EQ(t.size(), c.to);
    ASSERT_EQ(t.bytes().size(), c.to * c.width);
    for (size_t i = 0; i < c.from; ++i)
      EXPECT_EQ(bytes_of(t.record(i), c.width), std::vector<uint8_t>(c.width, static_cast<uint8_t>(i + 1)));
    std::vector<uint8_t> empty(c.width, 0);
    empty[0] = 254;
    for (size_t i = c.from; i < c.to; ++i) EXPECT_EQ(bytes_of(t.record(i), c.width), empty) << "record " << i;
  }
}

TEST(WrapVector, EdgeBufferAndRowAppendsAreEmptyEdgeRecords) {
  for (uint32_t width : {7u, 15u, 71u}) {
    edge_buffer buf(width);
    buf.resize(3);
    for (size_t k = 0; k < 3; ++k) EXPECT_EQ(bytes_of(buf.record(k), width), empty_edge(width));

    vorn::graph::memdb::v2::row_bytes row;
    vorn::global::rel_row view(row, width);
    uint8_t* rec = view.emplace_back();
    ASSERT_EQ(row.size(), width);
    EXPECT_EQ(rec, reinterpret_cast<uint8_t*>(row.data()));
    EXPECT_EQ(bytes_of(rec, width), empty_edge(width));
    EXPECT_EQ(view[0].rel_id(), 0xFFFF);
    EXPECT_EQ(view[0].other(), 0x7ffffffeu);
  }
}

TEST(WrapVector, ShrinkKeepsCapacityAndGrowthAtLeastDoubles) {
  node_table t(5);
  t.resize(100);
  const size_t cap = t.bytes().capacity();
  t.resize(10);
  EXPECT_EQ(t.size(), 10u);
  EXPECT_EQ(t.bytes().capacity(), cap);
  t.resize(cap / 5 + 1);  // one record past the capacity
  EXPECT_GE(t.bytes().capacity(), 2 * cap);
  EXPECT_THROW(t.resize(static_cast<size_t>(1) << 62), std::length_error);
}

TEST(WrapVector, EraseKeepsOrderOfRemainingRecords) {
  const uint32_t w = 8;
  vorn::graph::memdb::v2::row_bytes row;
  vorn::global::rel_row view(row, w);
  for (uint16_t r = 0; r < 6; ++r) rel_entity_ref::write(view.emplace_back(), w, r % 2, r, 9 | 0x80000000u, nullptr);
  EXPECT_EQ(view.erase_if([](const uint8_t* p) { return p[0] == 1; }), 3u);
  ASSERT_EQ(view.size(), 3u);
  for (size_t k = 0; k < 3; ++k) EXPECT_EQ(view[k].rel_id(), 2 * k);
  view.erase(0);
  ASSERT_EQ(view.size(), 2u);
  EXPECT_EQ(view[0].rel_id(), 2);
  EXPECT_EQ(view[1].rel_id(), 4);
}

// Rows carved from an arena behave as byte vectors: copies are independent, growth moves a row to a
// block of its own and leaves its neighbours intact, shrinking keeps it in place, and the arena
// lives exactly as long as some row (or holder) still points into it, wherever the rows moved.
TEST(RowBytes, ArenaRowsBehaveAsVectorsAndFreeTheirArenaWithTheLastRow) {
  using vorn::graph::memdb::v2::row_arena;
  using vorn::graph::memdb::v2::row_bytes;
  const std::vector<std::string> texts = {"abc", "defg", "hi", "jklmnop"};
  size_t bytes = 0;
  for (const auto& t : texts) bytes += row_arena::footprint(t.size());
  row_arena* arena = row_arena::create(bytes);
  arena->hold(texts.size());
  std::vector<row_bytes> rows(texts.size());
  char* at = arena->bytes();
  for (size_t i = 0; i < texts.size(); ++i) {
    std::memcpy(at, texts[i].data(), texts[i].size());
    rows[i].adopt(arena, at, texts[i].size());
    at += row_arena::footprint(texts[i].size());
  }
  arena->drop();  // the rows hold it now
  auto text = [](const row_bytes& r) { return std::string(r.begin(), r.end()); };
  ASSERT_EQ(arena->holders(), 4u);
  for (size_t i = 0; i < texts.size(); ++i) {
    EXPECT_TRUE(rows[i].in_arena());
    EXPECT_EQ(rows[i].capacity(), texts[i].size()) << "no room beyond an arena row";
  }

  row_bytes copy = rows[0];
  EXPECT_FALSE(copy.in_arena());
  copy[0] = 'X';
  EXPECT_EQ(text(rows[0]), "abc");
  EXPECT_TRUE(copy != rows[0]);

  rows[1].resize(6);  // grows: moves out, keeps its bytes, zero-fills the rest
  EXPECT_FALSE(rows[1].in_arena());
  EXPECT_EQ(text(rows[1]), std::string("defg\0\0", 6));
  EXPECT_GE(rows[1].capacity(), 8u) << "growth doubles";
  EXPECT_EQ(arena->holders(), 3u);
  EXPECT_EQ(text(rows[2]), "hi") << "the neighbour is untouched";

  vorn::global::rel_row view(rows[3], 1);  // records of one byte
  view.erase(1);                           // shrinks in place
  EXPECT_TRUE(rows[3].in_arena());
  EXPECT_EQ(text(rows[3]), "jlmnop");
  rows[3].append("q", 1);  // no room: moves out
  EXPECT_FALSE(rows[3].in_arena());
  EXPECT_EQ(text(rows[3]), "jlmnopq");
  EXPECT_EQ(arena->holders(), 2u);

  // Rows moved and swapped into another table outlive the first one.
  std::vector<row_bytes> other(2);
  other[0] = std::move(rows[0]);
  swap(other[1], rows[2]);
  rows.clear();
  EXPECT_EQ(arena->holders(), 2u);
  EXPECT_EQ(text(other[0]), "abc");
  EXPECT_EQ(text(other[1]), "hi");
  other[1].clear();  // keeps its place, as a vector keeps its block
  EXPECT_EQ(arena->holders(), 2u);
  other[1].resize(1);
  EXPECT_EQ(text(other[1]), std::string(1, '\0'));
  EXPECT_EQ(arena->holders(), 1u);
  other.clear();  // the last row frees the arena (a sanitizer build sees a leak or a double free)
}

TEST(WrapVector, RecordIteratorWorksWithParallelAlgorithms) {
  const uint32_t w = 11;
  vorn::graph::memdb::v2::row_bytes row;
  vorn::global::rel_row view(row, w);
  for (uint16_t r = 0; r < 1000; ++r) rel_entity_ref::write(view.emplace_back(), w, 3, r, r, nullptr);
  std::atomic<uint64_t> sum{0};
  tbb::parallel_for_each(view.begin(), view.end(), [&](rel_entity_ref& r) { sum += r.rel_id(); });
  EXPECT_EQ(sum.load(), 999u * 1000u / 2);
  EXPECT_EQ(view.end() - view.begin(), 1000);
  auto it = std::find_if(view.begin(), view.end(), [](const rel_entity_ref& r) { return r.rel_id() == 500; });
  EXPECT_EQ(it - view.begin(), 500);
  EXPECT_EQ(it[1].rel_id(), 501);
}

TEST(SlotWidths, AllowedWidths) {
  for (int w : {0, 4, 8, 16, 24, 32, 64, 128, 240, 412, 600, 2000, 6000}) EXPECT_TRUE(is_valid_node_slot(w)) << w;
  for (int w : {1, 12, 256, 413, 6001, -4}) EXPECT_FALSE(is_valid_node_slot(w)) << w;
  for (int w : {0, 4, 8, 16, 24, 32, 64}) EXPECT_TRUE(is_valid_edge_slot(w)) << w;
  for (int w : {12, 128, 240, 65}) EXPECT_FALSE(is_valid_edge_slot(w)) << w;
}

// ---- plain adjacency table ------------------------------------------------------------------

constexpr uint32_t F = 0x80000000u;

TEST(AdjacencyTable, EdgesKeepSortedDuplicateFreeLists) {
  graph_db_adj adj;
  for (uint32_t i = 0; i < 10; ++i) ASSERT_EQ(adj.add_node(i, 1000, 10), S_OK);
  adj.add_edge(3, 5);
  EXPECT_EQ(adj.lists[3], (std::vector<uint32_t>{5 | F}));
  EXPECT_EQ(adj.lists[5], (std::vector<uint32_t>{3}));
  adj.add_edge(3, 5);  // a second edge of the same pair changes nothing
  adj.add_edge(5, 3);
  EXPECT_EQ(adj.lists[5], (std::vector<uint32_t>{3, 3 | F}));
  EXPECT_EQ(adj.lists[3], (std::vector<uint32_t>{5, 5 | F}));

  adj.add_edge(9, 1);
  for (uint32_t v : {7u, 2u, 5u}) adj.add_edge(1, v);
  EXPECT_EQ(adj.lists[1], (std::vector<uint32_t>{9, 2 | F, 5 | F, 7 | F}));

  adj.add_edge(4, 4);
  EXPECT_EQ(adj.lists[4], (std::vector<uint32_t>{4 | F}));
  adj.remove_edge(4, 4);
  EXPECT_TRUE(adj.lists[4].empty());
}

TEST(AdjacencyTable, RemovalAndNodeStates) {
  graph_db_adj adj;
  for (uint32_t i = 0; i < 6; ++i) ASSERT_EQ(adj.add_node(i, 1000, 10), S_OK);
  adj.add_edge(3, 5);
  adj.add_edge(5, 3);
  adj.lists[3].erase(std::find(adj.lists[3].begin(), adj.lists[3].end(), 5 | F));
  adj.remove_edge(3, 5);  // 3's entry already gone: 5's entry for 3 still goes
  EXPECT_EQ(adj.lists[5], (std::vector<uint32_t>{3 | F}));

  adj.add_edge(3, 5);
  EXPECT_EQ(adj.add_node(5, 1000, 10), S_NODE_EXIST);
  EXPECT_EQ(adj.remove_node(5), S_OK);
  EXPECT_TRUE(adj.lists[3].empty());
  EXPECT_TRUE(adj.lists[5].empty());
  EXPECT_EQ(adj.lists[5].capacity(), 0u);
  EXPECT_EQ(adj.add_node(5, 1000, 10), S_OK);
  EXPECT_EQ(adj.remove_node(6), S_NOT_FOUND);
}

TEST(AdjacencyTable, CapacityStepsFromThreshold) {
  graph_db_adj adj;
  adj.lists.reserve(5);
  adj.lists.resize(5);
  ASSERT_EQ(adj.add_node(9, 0, 4), S_OK);
  EXPECT_EQ(adj.lists.size(), 10u);
  EXPECT_EQ(adj.lists.capacity(), 14u);
  EXPECT_EQ(adj.add_node(2, 0, 4), S_OK);  // empty list below the count: nothing changes
  EXPECT_EQ(adj.lists.size(), 10u);
}

// The tracker counts what the table holds (list headers and list capacities) through every change,
// and gets it all back when the table goes.
TEST(AdjacencyTable, TrackerCountsWhatTheTableHolds) {
  flush_tracked_bytes();
  const uint64_t start = mem_tracker::counter();
  const auto counted_now = [start] {
    flush_tracked_bytes();
    return static_cast<int64_t>(mem_tracker::counter() - start);
  };
  {
    graph_db_adj adj;
    struct step {
      const char* name;
      void (*change)(graph_db_adj&);
    };
    const step steps[] = {
        {"nodes",
         [](graph_db_adj& a) {
           for (uint32_t i = 0; i < 300; ++i) ASSERT_EQ(a.add_node(i, 100, 50), S_OK);
         }},
        {"cover", [](graph_db_adj& a) { a.cover(700); }},
        {"edges",
         [](graph_db_adj& a) {
           for (uint32_t i = 1; i < 700; ++i) a.add_edge(0, i), a.add_edge(i, i / 2);
         }},
        {"edge removal",
         [](graph_db_adj& a) {
           for (uint32_t i = 1; i < 700; i += 3) a.remove_edge(0, i);
         }},
        {"node removal", [](graph_db_adj& a) { ASSERT_EQ(a.remove_node(0), S_OK); }},
        {"direct change, recounted", [](graph_db_adj& a) { a.lists[5].reserve(4096), a.recount(); }},
    };
    for (const step& s : steps) {
      SCOPED_TRACE(s.name);
      s.change(adj);
      EXPECT_GT(adj.bytes(), 0u);
      EXPECT_EQ(adj.counted(), adj.bytes());
      EXPECT_EQ(counted_now(), static_cast<int64_t>(adj.bytes()));
    }
    graph_db_adj other;
    other.swap(adj);  // the count goes with the lists
    EXPECT_EQ(adj.counted(), 0u);
    EXPECT_EQ(other.counted(), other.bytes());
    EXPECT_EQ(counted_now(), static_cast<int64_t>(other.bytes()));
    other.swap(adj);
    adj.clear();
    EXPECT_EQ(adj.counted(), 0u);
    EXPECT_EQ(counted_now(), 0);
    ASSERT_EQ(adj.add_node(40, 100, 50), S_OK);
    adj.add_edge(3, 40);
    EXPECT_GT(counted_now(), 0);
  }
  EXPECT_EQ(counted_now(), 0) << "a destroyed table gives its count back";
}

}  // namespace
}  // namespace vorn::graph::memdb::v2::record_tables_test
