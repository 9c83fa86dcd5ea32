// The placed appender: nodes and edges at the caller's identities, staged from many threads and
// written in one ingestion; what it stores and caches, and what it refuses with nothing written.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <oneapi/tbb/parallel_for.h>

#include "bedrock/src/storage/fault.h"
#include "bedrock/storage/import_helpers.h"
#include "tests/bedrock/storage/storage_fixture.h"

namespace vorn::graph::storage::testing::placed_test {
namespace {

// person(id int64 unique, name string cached at 0, age int32 cached at 4); knows(w float64 cached
// at 0, tag string).
class placed_test : public store_test {
 protected:
  void SetUp() override {
    store_test::SetUp();
    set_widths(store(), 8, 8);
    ASSERT_EQ(store().create_node_type("person",
                                       {prop("id", Int64), prop("name", String, 0), prop("age", Int32, 4, "7")},
                                       {index("pk", INDEX_UNIQUE, {"id"})}),
              S_OK);
    ASSERT_EQ(store().create_edge_type("knows", {prop("w", Float64, 0), prop("tag", String)}, {}, false), S_OK);
    entity_schema_s s;
    ASSERT_EQ(store().get_node_schema("person", s), S_OK);
    person_ = s.type_i;
    ASSERT_EQ(store().get_edge_schema("knows", s), S_OK);
    knows_ = s.type_i;
  }
  static prow person(int64_t id, const std::string& name) {
    prow row{prop_data(Int64), prop_data(String), prop_data(Int32)};
    row[0].set_int(id);
    row[1].set_str(name);  // age left null: the default
    return row;
  }
  static prow knows(double w, const std::string& tag) {
    prow row{prop_data(Float64), prop_data(String)};
    row[0].set_double(w);
    row[1].set_str(tag);
    return row;
  }
  uint8_t person_ = 0, knows_ = 0;
};

// Nodes at sparse ids and edges at chosen rel ids, staged from many threads in pieces of one row.
TEST_F(placed_test, RowsAreStoredAtTheirIdentitiesWithTheirCachedBytes) {
  const std::vector<uint32_t> ids = {9, 2, 5, 40};
  const std::vector<std::string> names = {"nine", "two", "five", "two"};  // one text twice: one code
  const std::vector<edge_id_basic> keys = {{9, 2, 3}, {2, 9, 0}, {9, 2, 0}, {40, 40, 7}};
  std::vector<std::vector<uint8_t>> node_slots(ids.size(), std::vector<uint8_t>(8, 0xEE)),
      edge_slots(keys.size(), std::vector<uint8_t>(8, 0xEE));
  auto h = store().create_placed_appender();
  ASSERT_TRUE(h);
  tbb::parallel_for(size_t(0), ids.size(), [&](size_t k) {
    const prow row = person(100 + ids[k], names[k]);
    uint8_t* slot = node_slots[k].data();
    EXPECT_EQ(h->stage_nodes(person_, &ids[k], &row, 1, &slot), S_OK);
  });
  tbb::parallel_for(size_t(0), keys.size(), [&](size_t k) {
    const prow row = knows(0.5 * static_cast<double>(k), "t" + std::to_string(k));
    uint8_t* slot = edge_slots[k].data();
    EXPECT_EQ(h->stage_edges(knows_, &keys[k], &row, 1, &slot), S_OK);
  });
  ASSERT_EQ(h->commit(), S_OK);
  EXPECT_EQ(h->commit(), S_INVALID_PARAMETER) << "one commit per appender";
  h.reset();

  auto check = [&] {
    for (size_t k = 0; k < ids.size(); ++k) {
      SCOPED_TRACE(ids[k]);
      trow got;
      ASSERT_EQ(store().get_node_values(person_, ids[k], got), S_OK);
      EXPECT_EQ(got, (trow{std::to_string(100 + ids[k]), names[k], "7"}));
      uint32_t found = 0;
      EXPECT_EQ(store().get_node_id_by_unique_value("person", "id", std::to_string(100 + ids[k]), found), S_OK);
      EXPECT_EQ(found, ids[k]);
      // The cached bytes are those the store gives the same row.
      std::vector<uint8_t> want(8, 0);
      ASSERT_EQ(store().write_node_slot(ids[k], "person", got, want.data()), S_OK);
      EXPECT_EQ(node_slots[k], want);
    }
    for (size_t k = 0; k < keys.size(); ++k) {
      SCOPED_TRACE(k);
      trow got;
      ASSERT_EQ(store().get_edge_values(knows_, keys[k], got), S_OK);
      ASSERT_EQ(got.size(), 2u);
      EXPECT_EQ(std::stod(got[0]), 0.5 * static_cast<double>(k));
      EXPECT_EQ(got[1], "t" + std::to_string(k));
      double w = 0;
      std::memcpy(&w, edge_slots[k].data(), 8);
      EXPECT_EQ(w, 0.5 * static_cast<double>(k));
    }
  };
  check();
  // The id counter covers the placed ids: a node added afterwards takes none of them.
  uint32_t next = 0;
  ASSERT_EQ(store().add_node("person", {"7", "later", "1"}, next), S_OK);
  EXPECT_EQ(next, 41u);
  restart();
  check();
}

// Each refusal leaves the store as it was: no row of the refused commit is found.
TEST_F(placed_test, RefusedCommitsWriteNothing) {
  struct node_row {
    uint32_t id;
    int64_t key;
  };
  struct row {
    const char* what;
    std::vector<node_row> nodes;
    std::vector<edge_id_basic> edges;
    S expect;
  } rows[] = {
      {"an id staged twice", {{1, 10}, {1, 11}}, {}, S_NODE_EXIST},
      {"a unique key of two rows", {{1, 10}, {2, 10}}, {}, S_CONSTRAINT_VERIFICATION_FAILED},
      {"an edge key staged twice", {{1, 10}, {2, 11}}, {{1, 2, 0}, {1, 2, 0}}, S_EDGE_EXIST},
      {"an end that is no staged node", {{1, 10}, {2, 11}}, {{1, 3, 0}}, S_NODE_NOT_EXIST},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    auto h = store().create_placed_appender();
    for (const auto& n : r.nodes) {
      const prow p = person(n.key, "x");
      ASSERT_EQ(h->stage_nodes(person_, &n.id, &p, 1, nullptr), S_OK);
    }
    for (const auto& e : r.edges) {
      const prow p = knows(1, "y");
      ASSERT_EQ(h->stage_edges(knows_, &e, &p, 1, nullptr), S_OK);
    }
    EXPECT_EQ(h->commit(), r.expect);
    trow got;
    for (const auto& n : r.nodes) EXPECT_NE(store().get_node_values(person_, n.id, got), S_OK);
  }

  // Rows that do not fit their type, or an unknown type, are refused as they are staged.
  auto h = store().create_placed_appender();
  const uint32_t id = 1;
  const edge_id_basic no_rel{1, 1, NO_REL_ID};
  const prow short_row{prop_data(Int64)};
  prow wrong = person(1, "x");
  wrong[1] = prop_data(Int64);
  const prow edge_row = knows(1, "y");
  EXPECT_EQ(h->stage_nodes(person_, &id, &short_row, 1, nullptr), S_INVALID_PARAMETER);
  EXPECT_EQ(h->stage_nodes(person_, &id, &wrong, 1, nullptr), S_INVALID_TYPE);
  EXPECT_EQ(h->stage_nodes(200, &id, &wrong, 1, nullptr), S_NODE_NOT_EXIST);
  EXPECT_EQ(h->stage_edges(knows_, &no_rel, &edge_row, 1, nullptr), S_INVALID_PARAMETER);

  // A store that already holds a node takes no placed rows; nor does a failed ingestion leave any.
  uint32_t stored = 0;
  ASSERT_EQ(store().add_node("person", {"1", "p", "1"}, stored), S_OK);
  h = store().create_placed_appender();
  const uint32_t far = 50;
  const prow p = person(2, "x");
  ASSERT_EQ(h->stage_nodes(person_, &far, &p, 1, nullptr), S_OK);
  EXPECT_EQ(h->commit(), S_INVALID_PARAMETER);
  trow got;
  EXPECT_NE(store().get_node_values(person_, far, got), S_OK);

  h = store("fresh").create_placed_appender();
  set_widths(store("fresh"), 8, 8);
  ASSERT_EQ(store("fresh").create_node_type("person", {prop("id", Int64), prop("name", String, 0)}, {}), S_OK);
  const prow two{prop_data(Int64), prop_data(String)};
  ASSERT_EQ(h->stage_nodes(0, &far, &two, 1, nullptr), S_NODE_NOT_EXIST) << "the types the appender was made with";
  h = store("fresh").create_placed_appender();
  ASSERT_EQ(h->stage_nodes(0, &far, &two, 1, nullptr), S_OK);
  fault::arm(fault::import_before_ingest);
  EXPECT_EQ(h->commit(), S_STORAGE_ERROR);
  EXPECT_NE(store("fresh").get_node_values(0, far, got), S_OK);
}

}  // namespace
}  // namespace vorn::graph::storage::testing::placed_test
