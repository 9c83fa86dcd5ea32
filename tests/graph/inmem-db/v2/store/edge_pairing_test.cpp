// Pairing edge records: the finder of records by key answers what a scan of the row answers (the
// first record of the type, rel id and other end), one key at a time or many at once, in rows long
// enough to be indexed and in short ones, with parallel edges, self-loops, records of other types under the same key, and keys or twins
// that are not there.
#include <gtest/gtest.h>

#include <cstring>
#include <tuple>
#include <vector>

#include "graph/inmem-db/src/v2/store/edge_record_finder.h"
#include "graph/inmem-db/src/v2/store/edge_type_order.h"
#include "graph/inmem-db/src/v2/store/graph_db_rel_manager.h"

namespace vorn::graph::memdb::v2::edge_pairing_test {
namespace {

constexpr uint8_t T = 3, OTHER = 5;
constexpr uint32_t HUB = 0, SOURCE = 1;
constexpr uint32_t LONG = edge_record_finder::SCAN_LIMIT * 3;

// Node 0 is an in-hub and node 1 an out-hub: LONG edges of type T each (so both rows are indexed),
// among them parallel edges (two or three rel ids between one pair), self-loops on both hubs, records
// of another type with the very keys of some T edges, and in the out-hub's row a second record of
// one key. Nodes 2 .. LONG + 1 are the far ends; node LONG + 2 has a short row of T edges. Every
// in-row lists its records in the reverse of the order they were added in.
struct tables {
  graph_db_rel_manager m{5, 11, nullptr};
  std::vector<std::tuple<uint32_t, uint32_t, uint16_t>> t_edges;  // start, end, rel

  tables() {
    const uint8_t rec[5] = {0};
    for (uint32_t id = 0; id <= LONG + 3; ++id) EXPECT_EQ(m.add_node(id, rec), S_OK);
    auto edge = [&](uint32_t s, uint32_t e, uint8_t type, uint16_t rel) {
      const uint32_t payload = s * 100000 + e * 10 + rel;
      m.append_edge(s, e, type, rel, reinterpret_cast<const uint8_t*>(&payload));
      if (type == T) t_edges.emplace_back(s, e, rel);
    };
    edge(HUB, HUB, T, 0);          // self-loop on the in-hub: in its out-row and in its in-row
    edge(SOURCE, SOURCE, T, 1);    // self-loop on the out-hub
    for (uint32_t k = 0; k < LONG; ++k) {
      const uint32_t far = 2 + k;
      const uint16_t parallel = k % 7 == 0 ? 3 : k % 3 == 0 ? 2 : 1;
      for (uint16_t rel = 0; rel < parallel; ++rel) {
        edge(far, HUB, T, rel);
        edge(SOURCE, far, T, rel);
      }
      if (k % 4 == 0) {
        edge(far, HUB, OTHER, 0);  // the key of a T edge, another type
        edge(SOURCE, far, OTHER, 0);
      }
    }
    // A second record of one key (a sound table has none): the first one is the answer.
    m.append_edge(SOURCE, 2, T, 0, nullptr);
    for (uint32_t k = 0; k < 4; ++k) edge(LONG + 2, 2 + k, T, 0);
    // In-rows list their records in reverse: a row's order says nothing about its twins' order.
    const uint32_t w = m.rel_rev_table.width;
    for (auto& row : m.rel_rev_table.rows) {
      std::vector<char> recs(row.begin(), row.end());
      for (size_t at = 0, n = recs.size() / w; at < n; ++at)
        std::memcpy(row.data() + at * w, recs.data() + (n - 1 - at) * w, w);
    }
  }
};

TEST(EdgeRecordFinder, AnswersWhatARowScanAnswers) {
  tables t;
  const edge_record_finder outs(t.m.rel_table, T);
  const edge_record_finder ins(t.m.rel_rev_table, T);
  EXPECT_GE(outs.indexed_rows(), 1u);  // the out-hub's row
  EXPECT_GE(ins.indexed_rows(), 1u);   // the in-hub's row

  // Every T edge, and keys that are not there: another rel id, another type's only key, the far end
  // of another node, beyond the row.
  std::vector<std::tuple<uint32_t, uint32_t, uint16_t>> keys = t.t_edges;
  keys.emplace_back(2, HUB, 9);
  keys.emplace_back(SOURCE, 2 + LONG - 1, 7);
  keys.emplace_back(HUB, SOURCE, 0);
  keys.emplace_back(SOURCE, HUB, 0);
  keys.emplace_back(LONG + 2, 2 + 5, 0);
  // The same keys looked up all at once (grouped by row inside), as listed and with bit 31 set on
  // both ends of every other key.
  std::vector<edge_id_basic> listed;
  for (const auto& [s, e, rel] : keys) {
    const uint32_t flag = listed.size() % 2 == 0 ? 0 : NODE_ID_FLAG;
    listed.push_back(edge_id_basic{s | flag, e | flag, rel});
  }
  std::vector<uint8_t*> outs_all(listed.size()), ins_all(listed.size());
  outs.find_all(listed.data(), listed.size(), false, outs_all.data());
  ins.find_all(listed.data(), listed.size(), true, ins_all.data());
  size_t found = 0;
  for (size_t i = 0; i < keys.size(); ++i) {
    const auto& [s, e, rel] = keys[i];
    SCOPED_TRACE(testing::Message() << s << " -> " << e << " rel " << rel);
    const uint8_t* out = t.m.find_out_record(s, e, T, rel);
    const uint8_t* in = t.m.find_in_record(s, e, T, rel);
    EXPECT_EQ(outs.find(s, e, rel), out);
    EXPECT_EQ(outs.find(s, e | NODE_ID_FLAG, rel), out) << "bit 31 of the end is ignored";
    EXPECT_EQ(ins.find(e, s, rel), in);
    EXPECT_EQ(outs_all[i], out);
    EXPECT_EQ(ins_all[i], in);
    found += out != nullptr;
  }
  EXPECT_EQ(found, t.t_edges.size());
  // The other type's records under shared keys are found by a finder of that type only.
  const edge_record_finder other_ins(t.m.rel_rev_table, OTHER);
  EXPECT_EQ(other_ins.find(HUB, 2, 0), t.m.find_in_record(2, HUB, OTHER, 0));
  EXPECT_NE(other_ins.find(HUB, 2, 0), ins.find(HUB, 2, 0));
  EXPECT_EQ(other_ins.find(HUB, 3, 0), nullptr);
  // A type with no record in a long row.
  const edge_record_finder none(t.m.rel_rev_table, 7);
  EXPECT_EQ(none.find(HUB, 2, 0), nullptr);
}

TEST(EdgeRecordFinder, ListedLookupsIndexOnlyRowsNamedMoreThanOnce) {
  tables t;
  struct listed_case {
    const char* what;
    std::vector<uint32_t> rows;
    size_t indexed;
  };
  const std::vector<listed_case> cases = {
      {"nothing listed", {}, 0},
      {"each hub once", {HUB, SOURCE}, 0},
      {"the in-hub twice", {HUB, 2, HUB}, 1},
      {"short rows many times", {LONG + 2, LONG + 2, LONG + 2, 2, 2}, 0},
      {"rows past the table", {LONG + 50, LONG + 50}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const edge_record_finder ins(t.m.rel_rev_table, T, c.rows);
    EXPECT_EQ(ins.indexed_rows(), c.indexed);
    for (const auto& [s, e, rel] : t.t_edges) EXPECT_EQ(ins.find(e, s, rel), t.m.find_in_record(s, e, T, rel));
  }
}

// The in-records of one key, in row order.
std::vector<const uint8_t*> in_records(graph_db_rel_manager& m, uint32_t start, uint32_t end, uint16_t rel) {
  std::vector<const uint8_t*> found;
  auto row = m.rel_rev_table.row(end);
  for (size_t k = 0; k < row.size(); ++k)
    if (row[k].type_i == T && row[k].other() == start && row[k].rel_id() == rel) found.push_back(row.record(k));
  return found;
}

// Every out-record of the type, walked as the whole-type passes walk them, finds its twin where the
// row scan finds it; one whose in-record is gone finds none (the pass refuses the write), and the
// others are not disturbed.
TEST(EdgeRecordFinder, PairsEveryOutRecordWithItsTwinOrWithNothing) {
  struct missing_case {
    const char* what;
    uint32_t start, end;
    uint16_t rel;
  };
  const std::vector<missing_case> cases = {
      {"nothing missing", 0, 0, 9},
      {"an edge into the in-hub", 2 + 7, HUB, 1},  // the middle one of three parallel edges
      {"a self-loop", HUB, HUB, 0},
      {"an edge of the out-hub", SOURCE, 2 + 7, 1},  // the middle one of three parallel edges
      {"an edge of a short row", LONG + 2, 3, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    tables t;
    t.m.rel_rev_table.row(c.end).erase_if([&](const uint8_t* rec) {
      const auto& r = *reinterpret_cast<const global::rel_entity_ref*>(rec);
      return r.type_i == T && r.other() == c.start && r.rel_id() == c.rel;
    });
    EXPECT_TRUE(in_records(t.m, c.start, c.end, c.rel).empty());
    std::vector<edge_id_basic> keys;
    list_edge_keys(t.m.rel_table, T, keys);
    ASSERT_EQ(keys.size(), t.t_edges.size() + 1);  // with the second record of one key
    const edge_record_finder ins(t.m.rel_rev_table, T);
    std::vector<uint8_t*> twins(keys.size());
    ins.find_all(keys.data(), keys.size(), true, twins.data());
    size_t without = 0;
    for (size_t i = 0; i < keys.size(); ++i) {
      const edge_id_basic& k = keys[i];
      SCOPED_TRACE(testing::Message() << k.start_id << " -> " << k.end_id << " rel " << k.rel_id);
      const uint8_t* twin = ins.find(k.end_id, k.start_id, k.rel_id);
      EXPECT_EQ(twin, t.m.find_in_record(k.start_id, k.end_id, T, k.rel_id));
      EXPECT_EQ(twins[i], twin) << "looked up with the others";
      without += twin == nullptr;
    }
    EXPECT_EQ(without, c.rel == 9 ? 0u : 1u);
  }
}

}  // namespace
}  // namespace vorn::graph::memdb::v2::edge_pairing_test
