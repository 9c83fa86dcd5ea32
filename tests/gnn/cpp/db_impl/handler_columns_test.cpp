// Property columns through the handler, against the fixture's known values: typed columns of a
// node type, flat blocks of listed nodes and of whole edge types, text rows, the type split (with
// the "other" block holding exact small integers and the fill value for what does not fit), the
// label and feature summary, and one property of edges by global index.
#include <gtest/gtest.h>

#include <tuple>

#include "tests/gnn/cpp/db_impl/handler_fixture.h"

namespace vorn::test::handler_columns_test {
namespace {

constexpr int FILL = -2147483648;

TEST(HandlerColumns, TypedColumnsOfANodeType) {
  shop s("col_typed");
  std::vector<std::pair<std::string, std::vector<bool>>> b;
  std::vector<std::pair<std::string, std::vector<int8_t>>> i8;
  std::vector<std::pair<std::string, std::vector<int16_t>>> i16;
  std::vector<std::pair<std::string, std::vector<int32_t>>> i32;
  std::vector<std::pair<std::string, std::vector<int64_t>>> i64;
  std::vector<std::pair<std::string, std::vector<float>>> f32;
  std::vector<std::pair<std::string, std::vector<double>>> f64;
  std::vector<std::pair<std::string, std::vector<std::string>>> str;
  s.h.get_node_props_by_type_prop_names("user", {"age", "name", "level", "ts"}, b, i8, i16, i32, i64, f32, f64, str);
  for (size_t n : {b.size(), i8.size(), i16.size(), i32.size(), i64.size(), f32.size(), f64.size(), str.size()})
    EXPECT_EQ(n, 4u);
  EXPECT_EQ(i32[0], (std::pair<std::string, std::vector<int32_t>>{"age", {21, 22, 23, 24, 25}}));
  EXPECT_EQ(str[1], (std::pair<std::string, std::vector<std::string>>{"name", {"u1", "u2", "u3", "u4", "u5"}}));
  EXPECT_EQ(i8[2], (std::pair<std::string, std::vector<int8_t>>{"level", {1, 2, 3, 4, 5}}));
  EXPECT_EQ(str[3].second.at(4), "5000000000000") << "a timestamp goes to the text list";
  EXPECT_TRUE(i32[1].first.empty() && i32[1].second.empty()) << "other lists keep empty entries";
  EXPECT_TRUE(i64[3].first.empty());

  // No names: every property of the type, in schema order.
  s.h.get_node_props_by_type_prop_names("user", {}, b, i8, i16, i32, i64, f32, f64, str);
  ASSERT_EQ(b.size(), 11u);
  EXPECT_EQ(b[4].first, "active");
  EXPECT_EQ(b[4].second, (std::vector<bool>{true, false, true, false, true}));
  EXPECT_EQ(f64[10].second, (std::vector<double>{0.125, 0.25, 0.375, 0.5, 0.625}));

  EXPECT_EQ(runtime_error_of([&] {
              s.h.get_node_props_by_type_prop_names("user", {"nope"}, b, i8, i16, i32, i64, f32, f64, str);
            }).rfind("vorn_exception 7: invalid include_props", 0),
            0u);
}

TEST(HandlerColumns, FlatBlocksAndTextRows) {
  shop s("col_flat");
  std::vector<uint32_t> ids;
  std::vector<long long> longs;
  s.h.get_node_list_props_as_long_1darray("user", longs, ids, {"uid", "big"});
  EXPECT_EQ(ids.size(), 5u) << "an empty id list is filled with the type's ids";
  EXPECT_EQ(longs, (std::vector<long long>{1, 10000000000LL, 2, 20000000000LL, 3, 30000000000LL, 4, 40000000000LL, 5,
                                           50000000000LL}));
  std::vector<uint32_t> two{s.node_id("user", 3), s.node_id("user", 1)};
  std::vector<float> floats;
  s.h.get_node_list_props_as_float_1darray("user", floats, two, {"score", "feat_a"});
  EXPECT_EQ(floats, (std::vector<float>{4.5f, 0.75f, 1.5f, 0.25f})) << "rows in the order of the ids";
  std::vector<bool> bools;
  s.h.get_node_list_props_as_bool_1darray("user", bools, two, {"active"});
  EXPECT_EQ(bools, (std::vector<bool>{true, true}));
  std::vector<int> ints;
  s.h.get_node_list_props_as_int_1darray("user", ints, two, {"age"});
  EXPECT_EQ(ints, (std::vector<int>{23, 21}));
  std::vector<double> doubles;
  std::vector<uint32_t> items;
  s.h.get_node_list_props_as_double_1darray("item", doubles, items, {});
  EXPECT_EQ(doubles, (std::vector<double>{1, 2.5, 2, 5.0, 3, 7.5})) << "no names: every property";

  std::vector<uint32_t> wrong{s.node_id("item", 1)};
  EXPECT_EQ(runtime_error_of([&] { s.h.get_node_list_props_as_int_1darray("user", ints, wrong, {"age"}); }),
            "vorn_exception 7: node id " + std::to_string(wrong[0]) + " is a node of type \"item\", not of node type \"user\"");
  std::vector<uint32_t> beyond{500};
  EXPECT_EQ(runtime_error_of([&] { s.h.get_node_list_props_as_int_1darray("user", ints, beyond, {"age"}); }),
            "out_of_range: node id 500 is beyond the node table (8 ids)");

  std::vector<std::vector<std::string>> rows;
  s.h.get_node_list_props_as_string("user", rows, two, {"name", "age"});
  EXPECT_EQ(rows, (std::vector<std::vector<std::string>>{{"u3", "23"}, {"u1", "21"}}));
  // Text rows name what they cannot read as the numeric reads do: an id beyond the table, a node of
  // another type, a property the type lacks (an empty row would read as a node without values).
  std::vector<uint32_t> with_bad{s.node_id("user", 2), 500};
  const uint32_t item = s.node_id("item", 1);
  const std::vector<std::tuple<const char*, std::vector<uint32_t>, std::vector<std::string>, std::string>> text_refusals = {
      {"beyond the table", with_bad, {}, "out_of_range: node id 500 is beyond the node table (8 ids)"},
      {"another type", {s.node_id("user", 2), item}, {"name"},
       "vorn_exception 7: node id " + std::to_string(item) + " is a node of type \"item\", not of node type \"user\""},
      {"unknown property", two, {"name", "nmae"},
       "vorn_exception 7: invalid include_props: property(\"nmae\") is not defined on node(\"user\")"},
      {"unknown property, every node", {}, {"nmae"},
       "vorn_exception 7: invalid include_props: property(\"nmae\") is not defined on node(\"user\")"},
  };
  for (const auto& [what, listed, names, error] : text_refusals) {
    std::vector<uint32_t> ids_copy = listed;
    EXPECT_EQ(runtime_error_of([&] { s.h.get_node_list_props_as_string("user", rows, ids_copy, names); }), error)
        << what;
  }

  // A numeric read of text would give dictionary codes: refused, naming the property; a read of
  // every property names each property the read cannot take.
  const std::vector<std::tuple<const char*, std::function<void()>, std::string>> numeric_refusals = {
      {"string as int32", [&] { s.h.get_node_list_props_as_int_1darray("user", ints, two, {"age", "name"}); },
       "vorn_exception 13: property \"name\" of node type \"user\" holds text (string): read as int32 it would give "
       "dictionary codes, not its values; read it as text (get_node_props2string)"},
      {"every property as int64", [&] {
         std::vector<long long> longs;
         std::vector<uint32_t> none;
         s.h.get_node_list_props_as_long_1darray("user", longs, none, {});
       },
       "vorn_exception 96: node type \"user\": reading every property as int64 needs properties int64 can hold, but "
       "\"score\" is float32, \"feat_a\" is float32, \"name\" is string: name the properties to read, or read the "
       "type by value group (get_node_all_props_with_type_diff)"},
      {"every edge property as float32", [&] {
         std::vector<float> out;
         s.h.get_edge_list_props_as_float_1darray("buys", out, {});
       },
       "vorn_exception 96: edge type \"buys\": reading every property as float32 needs properties float32 can hold, "
       "but \"key\" is int64: name the properties to read, or read the type by value group "
       "(get_edge_all_props_with_type_diff)"},
  };
  for (const auto& [what, call, error] : numeric_refusals) EXPECT_EQ(runtime_error_of(call), error) << what;

  // Whole edge types, in the whole-type order (start node ascending).
  std::vector<float> amounts;
  s.h.get_edge_list_props_as_float_1darray("buys", amounts, {"amount"});
  std::vector<long long> keys;
  s.h.get_edge_list_props_as_long_1darray("buys", keys, {"key"});
  ASSERT_EQ(amounts.size(), 6u);
  for (size_t i = 0; i < keys.size(); ++i) EXPECT_FLOAT_EQ(amounts[i], static_cast<float>(keys[i] / 8.0)) << i;
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end(), [](long long a, long long b) { return a / 1000 < b / 1000; }));
  std::vector<std::vector<std::string>> edge_rows{{"kept"}};
  s.h.get_edge_list_props_as_string("knows", edge_rows, {});
  EXPECT_EQ(edge_rows, (std::vector<std::vector<std::string>>{{"1020"}, {"2030"}, {"3010"}, {"4040"}}));

  // Unknown type names are refused by every getter, naming the type.
  const std::vector<std::tuple<const char*, const char*, std::function<void()>>> unknown = {
      {"node ids", "node", [&] { s.h.get_all_node_id("nope", ids); }},
      {"node block", "node", [&] { s.h.get_node_list_props_as_float_1darray("nope", floats, two, {}); }},
      {"node text", "node", [&] { s.h.get_node_list_props_as_string("nope", rows, two, {}); }},
      {"edge block", "edge", [&] { s.h.get_edge_list_props_as_float_1darray("nope", floats, {}); }},
      {"edge text", "edge", [&] { s.h.get_edge_list_props_as_string("nope", rows, {}); }},
      {"endpoints", "edge", [&] { s.h.get_adjacencylist_from_etype("nope", ids, ids, ids, ids); }},
      {"name filter", "node", [&] {
         std::vector<std::pair<int, std::string>> out;
         s.h.get_node_props_by_type_with_name_filter("nope", "", out);
       }},
  };
  for (const auto& [what, kind, call] : unknown)
    EXPECT_EQ(runtime_error_of(call), std::string("vorn_exception 7: the graph has no ") + kind + " type \"nope\"")
        << what;
}

TEST(HandlerColumns, TypeSplit) {
  shop s("col_split");
  std::vector<bool> bools{true};
  std::vector<int> ints, others;
  std::vector<long long> longs;
  std::vector<float> floats, feats;
  std::vector<double> doubles{9.0};
  s.h.get_node_all_props_with_type_diff("user", bools, ints, longs, floats, feats, doubles, others, {"uid", "w64"});
  EXPECT_EQ(bools, (std::vector<bool>{true, false, true, false, true}));
  EXPECT_EQ(ints, (std::vector<int>{21, 22, 23, 24, 25}));
  EXPECT_EQ(longs, (std::vector<long long>{10000000000LL, 20000000000LL, 30000000000LL, 40000000000LL, 50000000000LL}));
  EXPECT_EQ(floats, (std::vector<float>{1.5f, 3.0f, 4.5f, 6.0f, 7.5f}));
  EXPECT_EQ(feats, (std::vector<float>{0.25f, 0.5f, 0.75f, 1.0f, 1.25f})) << "feat_a by its name";
  EXPECT_EQ(doubles, std::vector<double>{9.0}) << "w64 excluded: the double block is left as passed";
  // others: name (a string: fill), level (int8, exact), small (int16, exact), ts (timestamp; uid 5's
  // does not fit in 32 bits: fill), per user.
  EXPECT_EQ(others, (std::vector<int>{FILL, 1, -100, 1000, FILL, 2, -200, 2000, FILL, 3, -300, 3000, FILL, 4, -400,
                                      4000, FILL, 5, -500, FILL}));

  std::vector<int> e_ints, e_others;
  std::vector<long long> e_longs;
  std::vector<float> e_floats, e_feats;
  std::vector<double> e_doubles;
  std::vector<bool> e_bools{false};
  s.h.get_edge_all_props_with_type_diff("rates", e_bools, e_ints, e_longs, e_floats, e_feats, e_doubles, e_others, {});
  EXPECT_EQ(e_bools, std::vector<bool>{false});
  EXPECT_EQ(e_ints.size(), 3u);
  EXPECT_EQ(e_longs.size(), 3u);

  // A type without nodes has nothing to split.
  ASSERT_EQ(s.graph()->remove_node(s.node_id("item", 1)), S_OK);
  ASSERT_EQ(s.graph()->remove_node(s.node_id("item", 2)), S_OK);
  ASSERT_EQ(s.graph()->remove_node(s.node_id("item", 3)), S_OK);
  s.h.cache_data(true, true);
  EXPECT_EQ(runtime_error_of([&] {
              s.h.get_node_all_props_with_type_diff("item", bools, ints, longs, floats, feats, doubles, others, {});
            }),
            "vorn_exception 3: node type \"item\" has no nodes");
}

TEST(HandlerColumns, LabelCountAndLargestFeature) {
  shop s("col_label");
  uint32_t labels = 0;
  int32_t largest = 0;
  s.h.get_label_num_and_max_feats(labels, largest, "user", "level", {"big", "ts"});
  EXPECT_EQ(labels, 5u);
  EXPECT_EQ(largest, 25) << "age 25 is the largest value left";
  s.h.get_label_num_and_max_feats(labels, largest, "user", "level", {"big", "ts", "age", "uid"});
  EXPECT_EQ(largest, 7) << "score 7.5, truncated";
  // The label column counts unless excluded.
  std::vector<uint32_t> users;
  s.h.get_all_node_id("user", users);
  std::vector<float> scores{1.9f, 2.0f, -0.5f, 1.2f, 2.7f};
  s.h.update_node_float_property("user", "score", users, scores);
  s.h.get_label_num_and_max_feats(labels, largest, "user", "score", {"big", "ts", "age", "uid", "level", "small"});
  EXPECT_EQ(labels, 3u) << "1.9, 2.0, -0.5, 1.2, 2.7 truncate to 1, 2, 0";
  EXPECT_EQ(largest, 2);
  s.h.get_label_num_and_max_feats(labels, largest, "user", "score",
                                  {"big", "ts", "age", "uid", "level", "small", "score"});
  EXPECT_EQ(largest, 1) << "feat_a 1.25 is the largest once score is excluded";
  EXPECT_EQ(runtime_error_of([&] { s.h.get_label_num_and_max_feats(labels, largest, "user", "nope", {}); }),
            "vorn_exception 7: node type \"user\" has no property \"nope\" (the label)");
}

TEST(HandlerColumns, OnePropertyOfEdgesByGlobalIndex) {
  shop s("col_edge_int");
  const auto cache = s.h.get_edge_cache();
  std::vector<uint32_t> all;
  for (uint32_t i = 0; i < cache->size(); ++i) all.push_back(i);
  std::vector<long long> keys;
  s.h.get_edge_list_props_as_long_1darray("buys", keys, {"key"});
  std::vector<int> qty{123};
  s.h.get_edge_list_prop_as_int(qty, all, "qty");
  ASSERT_EQ(qty.size(), 13u);
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(qty[i], keys[i] % 100) << "buys row " << i;
  for (size_t i = 6; i < 13; ++i) EXPECT_EQ(qty[i], FILL) << "rates and knows have no qty";
  EXPECT_EQ(runtime_error_of([&] { s.h.get_edge_list_prop_as_int(qty, all, "nope"); }),
            "vorn_exception 7: no edge type has a property \"nope\"");
  EXPECT_EQ(runtime_error_of([&] { s.h.get_edge_list_prop_as_int(qty, {13}, "qty"); }).rfind("out_of_range: edge index 13", 0),
            0u);
  EXPECT_EQ(qty.size(), 13u) << "left as it was";
}

}  // namespace
}  // namespace vorn::test::handler_columns_test
