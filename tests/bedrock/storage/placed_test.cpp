// The placed appender: nodes and edges at the caller's identities, staged from many threads and
// written in one ingestion; what it stores and caches, and what it refuses with nothing written.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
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
    ASSERT_NO_FATAL_FAILURE(make_types(store()));
    entity_schema_s s;
    ASSERT_EQ(store().get_node_schema("person", s), S_OK);
    person_ = s.type_i;
    ASSERT_EQ(store().get_edge_schema("knows", s), S_OK);
    knows_ = s.type_i;
  }
  // The two types in s, person before knows unless knows_first; an absent age reads age_default,
  // and knows has an int64 "old" after its two properties when asked.
  static void make_types(storage_interface2& s, const char* age_default = "7", bool knows_first = false,
                         bool old = false) {
    std::vector<entity_property_i> knows_props{prop("w", Float64, 0), prop("tag", String)};
    if (old) knows_props.push_back(prop("old", Int64));
    if (knows_first) {
      ASSERT_EQ(s.create_edge_type("knows", knows_props, {}, false), S_OK);
    }
    ASSERT_EQ(s.create_node_type("person",
                                 {prop("id", Int64), prop("name", String, 0), prop("age", Int32, 4, age_default)},
                                 {index("pk", INDEX_UNIQUE, {"id"})}),
              S_OK);
    if (!knows_first) {
      ASSERT_EQ(s.create_edge_type("knows", knows_props, {}, false), S_OK);
    }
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
      {"an id staged twice among ids 0..n-1", {{0, 10}, {2, 11}, {2, 12}}, {}, S_NODE_EXIST},
      {"an id staged twice among sparse ids", {{3, 10}, {9, 11}, {3, 12}}, {}, S_NODE_EXIST},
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

// Rows copied from another store (the graph a derived one is made from) mean in the new store what
// they meant in the source, however the two stores lay the type out: under the same uids, under
// other uids, with values of a property the source projected away, with another default. The rows
// are read where they are: ingested, rewritten and removed after that, and one larger than a block.
TEST_F(placed_test, RowsCopiedFromAnotherStoreReadAsTheSourceReadThem) {
  const std::string big(200000, 'b');
  struct layout_case {
    const char* what;
    // Makes the source's types (person, then knows, as the new store has them, unless said).
    std::function<void(storage_interface2&)> make;
    const char* age;  // what an absent age reads in the new store
  } cases[] = {
      {"the same layout", [](storage_interface2& s) { make_types(s); }, "7"},
      {"other uids (the edge type made first)", [](storage_interface2& s) { make_types(s, "7", true); }, "7"},
      {"values of a property projected away", [](storage_interface2& s) { make_types(s, "7", false, true); }, "7"},
      {"another default", [](storage_interface2& s) { make_types(s, "9"); }, "9"},
  };
  constexpr uint32_t kNodes = 300;  // more than the reads probe with one iterator
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const bool projected = std::string(c.what).find("projected") != std::string::npos;
    storage_interface2& src = store("src");
    set_widths(src, 8, 8);
    ASSERT_NO_FATAL_FAILURE(c.make(src));
    entity_schema_s sch;
    ASSERT_EQ(src.get_node_schema("person", sch), S_OK);
    const uint8_t sp = sch.type_i;
    ASSERT_EQ(src.get_edge_schema("knows", sch), S_OK);
    const uint8_t sk = sch.type_i;
    {
      auto h = src.create_placed_appender();
      for (uint32_t id = 0; id < kNodes; ++id) {
        prow row = person(1000 + id, id == 7 ? big : "n" + std::to_string(id));
        if (id % 3 == 0) row[2].set_int(static_cast<int32_t>(id));  // the others read the default
        ASSERT_EQ(h->stage_nodes(sp, &id, &row, 1, nullptr), S_OK);
      }
      for (uint32_t id = 0; id + 1 < kNodes; ++id) {
        const edge_id_basic key{id, id + 1, 0};
        prow row = knows(id / 4.0, id == 9 ? big : "t" + std::to_string(id));
        if (projected) row.emplace_back(Int64).set_int(-1);
        ASSERT_EQ(h->stage_edges(sk, &key, &row, 1, nullptr), S_OK);
      }
      ASSERT_EQ(h->commit(), S_OK);
    }
    if (projected) {
      ASSERT_EQ(src.remove_edge_property("knows", "old"), S_OK);
      ASSERT_EQ(src.finish_edge_type_projection("knows", true), S_OK);
    }
    // After the ingestion: one row rewritten, one removed.
    uint32_t renamed = 5;
    ASSERT_EQ(src.update_node(&renamed, "person", {{"name", "renamed"}}, nullptr), S_OK);
    uint32_t gone = 11;
    ASSERT_EQ(src.remove_node(&gone, "person", nullptr), S_OK);

    // Every node but the removed one, in id order, as new id kNodes - 1 - id; the edges between them.
    storage_interface2& dst = store("dst");
    set_widths(dst, 8, 8);
    ASSERT_NO_FATAL_FAILURE(make_types(dst));
    std::vector<uint32_t> from, ids;
    for (uint32_t id = 0; id < kNodes; ++id)
      if (id != gone) {
        from.push_back(id);
        ids.push_back(kNodes - 1 - id);
      }
    std::vector<edge_id_basic> efrom, ekeys;
    for (uint32_t id = 0; id + 1 < kNodes; ++id)
      if (id != gone && id + 1 != gone) {
        efrom.push_back({id, id + 1, 0});
        ekeys.push_back({kNodes - 1 - id, kNodes - 2 - id, 0});
      }
    std::vector<std::vector<uint8_t>> node_slots(ids.size(), std::vector<uint8_t>(8, 0xEE)),
        edge_slots(ekeys.size(), std::vector<uint8_t>(8, 0xEE));
    std::vector<uint8_t*> nslot, eslot;
    for (auto& v : node_slots) nslot.push_back(v.data());
    for (auto& v : edge_slots) eslot.push_back(v.data());
    {
      auto h = dst.create_placed_appender();
      size_t unread = 0;
      ASSERT_EQ(h->stage_nodes_from(src, 0, from.data(), ids.data(), ids.size(), nslot.data(), &unread), S_OK);
      EXPECT_EQ(unread, ids.size());
      ASSERT_EQ(h->stage_edges_from(src, sk, efrom.data(), ekeys.data(), ekeys.size(), eslot.data(), &unread),
                S_OK);
      EXPECT_EQ(unread, ekeys.size());
      ASSERT_EQ(h->commit(), S_OK);
    }
    for (size_t k = 0; k < ids.size(); ++k) {
      const uint32_t id = from[k];
      SCOPED_TRACE(id);
      trow got;
      ASSERT_EQ(dst.get_node_values(0, ids[k], got), S_OK);
      const std::string name = id == 7 ? big : id == renamed ? "renamed" : "n" + std::to_string(id);
      EXPECT_EQ(got, (trow{std::to_string(1000 + id), name, id % 3 == 0 ? std::to_string(id) : c.age}));
      std::vector<uint8_t> want(8, 0);
      ASSERT_EQ(dst.write_node_slot(ids[k], "person", got, want.data()), S_OK);
      EXPECT_EQ(node_slots[k], want);
    }
    // A property the new store adds later reads its default, whatever uid it takes.
    ASSERT_EQ(dst.add_edge_property("knows", prop("extra", Int64, NO_SLOT_POS, "5")), S_OK);
    for (size_t k = 0; k < ekeys.size(); ++k) {
      const uint32_t id = efrom[k].start_id;
      SCOPED_TRACE(id);
      trow got;
      ASSERT_EQ(dst.get_edge_values(sk, ekeys[k], got), S_OK);
      ASSERT_EQ(got.size(), 3u);
      EXPECT_EQ(std::stod(got[0]), id / 4.0);
      EXPECT_EQ(got[1], id == 9 ? big : "t" + std::to_string(id));
      EXPECT_EQ(got[2], "5");
      double w = 0;
      std::memcpy(&w, edge_slots[k].data(), 8);
      EXPECT_EQ(w, id / 4.0);
    }
    EXPECT_EQ(mgr_->drop("src"), S_OK);
    EXPECT_EQ(mgr_->drop("dst"), S_OK);
  }
}

// What a copy answers for rows it cannot read or stage: a read failure before any staging failure,
// with the position of the row it could not read.
TEST_F(placed_test, CopiesNameTheRowTheyCouldNotRead) {
  storage_interface2& src = store("src");
  set_widths(src, 8, 8);
  ASSERT_EQ(src.create_node_type("person", {prop("id", Int64), prop("name", String, 0), prop("age", Int32, 4, "7")},
                                 {}),
            S_OK);
  ASSERT_EQ(src.create_edge_type("knows", {prop("w", Float64, 0), prop("tag", String)}, {}, false), S_OK);
  {
    auto h = src.create_placed_appender();
    for (uint32_t id = 0; id < 4; ++id) {
      const prow row = person(id, "p");
      ASSERT_EQ(h->stage_nodes(person_, &id, &row, 1, nullptr), S_OK);
    }
    const edge_id_basic key{0, 1, 0};
    const prow row = knows(1, "k");
    ASSERT_EQ(h->stage_edges(knows_, &key, &row, 1, nullptr), S_OK);
    ASSERT_EQ(h->commit(), S_OK);
  }
  const uint32_t from[] = {0, 1, 9, 2};
  const uint32_t ids[] = {0, 1, 2, 3};
  const uint32_t bad_ids[] = {0, MAX_NODE_ID + 1, 2, 3};
  const edge_id_basic efrom[] = {{0, 1, 0}, {1, 0, 0}};
  const edge_id_basic ekeys[] = {{0, 1, 0}, {1, 0, 0}};
  const edge_id_basic bad_keys[] = {{0, 1, NO_REL_ID}, {1, 0, 0}};
  struct row {
    const char* what;
    std::function<S(storage_placed_import_helper&, size_t*)> stage;
    S expect;
    size_t unread;
  } rows[] = {
      {"an absent node", [&](auto& h, size_t* u) { return h.stage_nodes_from(src, person_, from, ids, 4, nullptr, u); },
       S_NODE_NOT_EXIST, 2},
      {"an unknown node type",
       [&](auto& h, size_t* u) { return h.stage_nodes_from(src, 77, from, ids, 2, nullptr, u); }, S_NODE_NOT_EXIST, 0},
      {"an absent node before a refused id",
       [&](auto& h, size_t* u) { return h.stage_nodes_from(src, person_, from, bad_ids, 4, nullptr, u); },
       S_NODE_NOT_EXIST, 2},
      {"a refused id", [&](auto& h, size_t* u) { return h.stage_nodes_from(src, person_, from, bad_ids, 2, nullptr, u); },
       S_INVALID_PARAMETER, 2},
      {"an absent edge",
       [&](auto& h, size_t* u) { return h.stage_edges_from(src, knows_, efrom, ekeys, 2, nullptr, u); },
       S_EDGE_NOT_EXIST, 1},
      {"a refused rel id",
       [&](auto& h, size_t* u) { return h.stage_edges_from(src, knows_, efrom, bad_keys, 1, nullptr, u); },
       S_INVALID_PARAMETER, 1},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    auto h = store().create_placed_appender();
    size_t unread = 99;
    EXPECT_EQ(r.stage(*h, &unread), r.expect);
    EXPECT_EQ(unread, r.unread);
  }
  // A source that cannot be read answers its own status for the first row.
  auto h = store().create_placed_appender();
  storage_interface2& closed = store("src");
  ASSERT_EQ(mgr_->close("src"), S_OK);
  size_t unread = 99;
  EXPECT_EQ(h->stage_nodes_from(closed, person_, from, ids, 2, nullptr, &unread), S_GRAPH_DB_CLOSED);
  EXPECT_EQ(unread, 0u);
}

}  // namespace
}  // namespace vorn::graph::storage::testing::placed_test
