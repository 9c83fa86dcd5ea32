// Metadata through the handler: counts, type lists and property listings, a node's type, the node
// ids of a type, property positions and value types, node lookups through an index (with and
// without the node cache), degrees, and the names of the value types.
#include <gtest/gtest.h>

#include "tests/gnn/cpp/db_impl/handler_fixture.h"

namespace vorn::test::handler_metadata_test {
namespace {

TEST(HandlerMetadata, CountsListsAndProperties) {
  shop s("meta_counts");
  db_handler& h = s.h;
  struct count_case {
    const char* what;
    uint32_t got, want;
  };
  for (const auto& c : std::vector<count_case>{{"users", h.get_node_size("user"), 5},
                                               {"unknown node type", h.get_node_size("nope"), 0},
                                               {"buys", h.get_edge_size("buys"), 6},
                                               {"unknown edge type", h.get_edge_size("nope"), 0},
                                               {"all edges", h.get_all_edge_size(), 13},
                                               {"user properties", h.get_node_prop_num("user"), 11},
                                               {"unknown type's properties", h.get_node_prop_num("nope"), 0}})
    EXPECT_EQ(c.got, c.want) << c.what;

  std::vector<std::string> names{"x"};
  h.get_node_type_list(names);
  h.get_node_type_list(names);
  EXPECT_EQ(names, (std::vector<std::string>{"x", "user", "item", "user", "item"})) << "appended, in schema order";
  names.clear();
  h.get_edge_type_list(names);
  EXPECT_EQ(names, (std::vector<std::string>{"buys", "rates", "knows"}));

  db_handler::type_props props{{"user", {{0, "kept"}}}};
  h.get_all_node_type_and_props(props);
  EXPECT_EQ(props["user"], (std::vector<std::pair<int, std::string>>{{0, "kept"}})) << "a present key keeps its list";
  EXPECT_EQ(props["item"], (std::vector<std::pair<int, std::string>>{{Int64, "iid"}, {Float64, "price"}}));
  props.clear();
  h.get_all_edge_type_and_props(props);
  EXPECT_EQ(props["knows"], (std::vector<std::pair<int, std::string>>{{Int64, "key"}}));

  std::map<uint8_t, std::string> by_id{{9, "stale"}};
  h.get_node_typeid_string_map(by_id);
  EXPECT_EQ(by_id, (std::map<uint8_t, std::string>{{0, "user"}, {1, "item"}}));

  std::vector<std::pair<int, std::string>> filtered;
  h.get_node_props_by_type_with_name_filter("user", "s", filtered);
  std::vector<std::string> kept;
  for (const auto& [t, n] : filtered) kept.push_back(n);
  EXPECT_EQ(kept, (std::vector<std::string>{"uid", "age", "feat_a", "active", "name", "level", "big", "ts", "w64"}))
      << "the prefix removes names";

  struct prop_case {
    const char* what;
    int32_t got, want;
  };
  for (const auto& c : std::vector<prop_case>{
           {"index of age", h.get_node_prop_index_from_name("user", "age"), 1},
           {"index of w64", h.get_node_prop_index_from_name("user", "w64"), 10},
           {"index of an absent property", h.get_node_prop_index_from_name("user", "nope"), -1},
           {"index in an unknown type", h.get_node_prop_index_from_name("nope", "age"), -1},
           {"type of w64", h.get_node_prop_type_from_name("user", "w64"), Float64},
           {"type of ts", h.get_node_prop_type_from_name("user", "ts"), Timestamp},
           {"type of an absent property", h.get_node_prop_type_from_name("item", "age"), -1},
           {"edge property type", h.get_edge_prop_type_from_name("buys", "qty"), Int32},
           {"absent edge property", h.get_edge_prop_type_from_name("knows", "qty"), -1}})
    EXPECT_EQ(c.got, c.want) << c.what;
}

TEST(HandlerMetadata, NodeTypesAndIdsOfATypeWithAndWithoutTheNodeCache) {
  shop s("meta_ids");
  std::vector<uint32_t> users;
  s.h.get_all_node_id("user", users);
  ASSERT_EQ(users.size(), 5u);
  EXPECT_TRUE(std::is_sorted(users.begin(), users.end()));
  db_handler bare;
  bare.load_database("meta_ids", handler_env::get().config().c_str(), nullptr, nullptr, nullptr, nullptr, 0, false, false);
  std::vector<uint32_t> scanned{1234};
  bare.get_all_node_id("user", scanned);
  EXPECT_EQ(scanned, users) << "the scan gives the cache's list: ascending";

  std::string name;
  s.h.get_node_type(s.node_id("item", 2), name);
  EXPECT_EQ(name, "item");
  const uint32_t gone = s.node_id("user", 4);
  ASSERT_EQ(s.graph()->remove_node(gone), S_OK);
  EXPECT_EQ(runtime_error_of([&] { s.h.get_node_type(gone, name); }).rfind("out_of_range: node id", 0), 0u);
  EXPECT_EQ(runtime_error_of([&] { s.h.get_node_type(1000, name); }).rfind("out_of_range: node id 1000", 0), 0u);

  std::vector<uint32_t> window;
  bare.get_node_id_batch("user", users[1], 3, window);
  EXPECT_EQ(window, (std::vector<uint32_t>{users[1], users[2]})) << "[users[1], +3) holds users 2 and 3 (4 is gone)";
  std::vector<uint32_t> untouched{7};
  bare.get_node_id_batch("user", 999, 3, untouched);
  EXPECT_EQ(untouched, std::vector<uint32_t>{7});
}

TEST(HandlerMetadata, NodesByOuterIndexValue) {
  shop s("meta_outer");
  const std::vector<uint32_t> values{3, 1, 99};
  std::vector<uint32_t> rows;
  s.h.get_node_id_by_outter_index("user", "uid", values, rows);
  EXPECT_EQ(rows, (std::vector<uint32_t>{2, 0, 0xFFFFFFFFu})) << "rows of the node cache; none for 99";

  db_handler bare;
  bare.load_database("meta_outer", handler_env::get().config().c_str(), nullptr, nullptr, nullptr, nullptr, 0, false,
                     false);
  std::vector<uint32_t> ids;
  bare.get_node_id_by_outter_index("user", "uid", values, ids);
  EXPECT_EQ(ids, (std::vector<uint32_t>{s.node_id("user", 3), s.node_id("user", 1), 0xFFFFFFFFu}));

  // A node added after the node cache was built is a miss that names it; the cache stays.
  memdb::graph_data_interface2::prop_rows add{{{"uid", "6"}}};
  std::vector<long long> failed;
  std::vector<int> added;
  ASSERT_EQ(s.graph()->add_node("user", add, failed, added), S_OK);
  const auto before = s.h.get_node_cache()->position;
  const std::string error = runtime_error_of([&] { s.h.get_node_id_by_outter_index("user", "uid", {6}, rows); });
  EXPECT_EQ(error, "out_of_range: " + vorn::gnn::db_impl::node_miss_text(static_cast<uint32_t>(added.at(0))));
  EXPECT_EQ(s.h.get_node_cache()->position, before);
  EXPECT_EQ(rows, (std::vector<uint32_t>{2, 0, 0xFFFFFFFFu})) << "the output is left as it was";

  // A property without an index cannot be looked up: the refusal is reported, not 0xFFFFFFFF.
  EXPECT_NE(runtime_error_of([&] { bare.get_node_id_by_outter_index("user", "age", {21}, ids); }), "");
}

TEST(HandlerMetadata, DegreesAndTypeNames) {
  shop s("meta_degrees");
  std::vector<uint64_t> out;
  s.h.get_inout_degree(SearchOut, 100, out);
  ASSERT_EQ(out.size(), 8u);
  const uint32_t u1 = s.node_id("user", 1);
  EXPECT_EQ(out[u1], 5u) << "uid 1: buys to iid 1 (twice) and 2, rates to iid 1, knows to uid 2";
  std::vector<uint64_t> in;
  s.h.get_inout_degree(SearchIn, 100, in);
  EXPECT_EQ(in[s.node_id("item", 1)], 4u);

  const std::vector<std::pair<int, std::string>> words = {
      {2, "string"}, {3, "text"},  {4, "binary"}, {6, "map"},      {7, "array"},     {11, "bool"},
      {12, "int8"},  {13, "int16"}, {14, "int32"}, {15, "int64"},  {16, "timestamp"}, {17, "float32"},
      {18, "float64"}, {101, "date"}, {102, "datetime"}, {103, "unknown"}, {0, "unknown"}, {1, "unknown"},
      {20, "unknown"}, {999, "unknown"}};
  for (const auto& [n, w] : words)
    EXPECT_EQ(utils::property::get_type_str(static_cast<EntityPropertyType>(n)), w) << n;
}

}  // namespace
}  // namespace vorn::test::handler_metadata_test
