// Projection through the handler: a copy of a source graph with node properties dropped and added,
// a graph reshaped in place (its own schema when no other is given, or a schema file's), and a
// projection onto the source's own name refused before anything is touched.
#include <gtest/gtest.h>

#include "tests/gnn/cpp/db_impl/handler_fixture.h"

namespace vorn::test::handler_projection_test {
namespace {

const char* config() { return handler_env::get().config().c_str(); }

uint64_t version_of(const std::string& name) {
  uint64_t v = 0;
  EXPECT_EQ(memdb::db_manager::get_instance()->get_graph_version(name, v), S_OK);
  return v;
}

std::vector<std::string> prop_names(db_handler& h, const std::string& type, bool node) {
  db_handler::type_props all;
  if (node) h.get_all_node_type_and_props(all);
  else h.get_all_edge_type_and_props(all);
  std::vector<std::string> names;
  for (const auto& [t, n] : all[type]) names.push_back(n);
  return names;
}

TEST(HandlerProjection, ACopyWithPropertiesDroppedAndAdded) {
  shop src("proj_src");
  std::vector<int> age{40};
  src.h.update_node_int_property("user", "age", {src.node_id("user", 1)}, age);  // source at version 2

  db_handler h;
  h.load_database_from_projection(config(), "proj_copy", "proj_src", "", "", "/ignored/with/a/source.json",
                                  {{"user", {"name", "small", "nope"}}, {"buys", {"qty"}}},
                                  {{"user", {{"extra", Float32}, {"age", Int64}}}, {"knows", {{"nope", Int32}}},
                                   {"missing_type", {{"x", Int32}}}},
                                  true, true);
  EXPECT_EQ(h.get_graph_name(), "proj_copy");
  EXPECT_EQ(prop_names(h, "user", true),
            (std::vector<std::string>{"uid", "age", "score", "feat_a", "active", "level", "big", "ts", "w64", "extra"}))
      << "dropped ones gone, the new one last; an existing one is not added again";
  EXPECT_EQ(h.get_node_prop_type_from_name("user", "age"), Int32);
  EXPECT_EQ(prop_names(h, "buys", false), (std::vector<std::string>{"key", "qty", "amount"}))
      << "edge types are carried over unchanged";
  EXPECT_EQ(h.get_node_size("user"), 5u);
  EXPECT_EQ(h.get_all_edge_size(), 13u);
  ASSERT_TRUE(h.get_edge_cache());
  EXPECT_EQ(h.get_edge_cache()->size(), 13u);

  std::vector<uint32_t> ids;
  std::vector<float> extra;
  h.get_node_list_props_as_float_1darray("user", extra, ids, {"extra"});
  EXPECT_EQ(extra, std::vector<float>(5, 0.0f)) << "added with default \"0\"";
  std::vector<int> ages;
  h.get_node_list_props_as_int_1darray("user", ages, ids, {"age"});
  EXPECT_EQ(ages.at(0), 40) << "a copy of the source's current snapshot";
  EXPECT_EQ(version_of("proj_copy"), 3u) << "the source's version + 1";
  EXPECT_EQ(src.h.get_node_prop_type_from_name("user", "name"), String) << "the source is left as it was";
}

TEST(HandlerProjection, InPlaceKeepsTheGraphsTypesWithoutASchemaToReshapeTo) {
  shop s("proj_inplace");
  db_handler h;
  h.load_database_from_projection(config(), "proj_inplace", "", "", "", "", {{"user", {"w64"}}}, {}, false, true);
  EXPECT_EQ(h.get_node_size("user"), 5u);
  EXPECT_EQ(h.get_node_size("item"), 3u);
  EXPECT_EQ(h.get_all_edge_size(), 13u) << "no type is dropped";
  EXPECT_EQ(h.get_node_prop_type_from_name("user", "w64"), -1);
  EXPECT_EQ(version_of("proj_inplace"), 2u);
  EXPECT_FALSE(h.get_edge_cache());
  EXPECT_TRUE(h.get_node_cache());
}

TEST(HandlerProjection, InPlaceOntoASchemaFile) {
  shop s("proj_file");
  // The file drops the "rates" edge type and redefines the user's "age" with another default: the
  // graph's own definition of a property both define with the same type wins.
  std::ifstream in(s.schema);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t rates = text.find("{\"type\": \"rates\"");
  const size_t knows = text.find("{\"type\": \"knows\"");
  ASSERT_NE(rates, std::string::npos);
  text.erase(rates, knows - rates);
  text = replace_all(text, R"({"name": "age", "type": "int32", "default_value": "0", "cache_level": 1})",
                     R"({"name": "age", "type": "int32", "default_value": "5", "cache_level": 1})");
  const std::string file = (handler_env::get().dir().root() / "files-proj_file" / "smaller.json").string();
  write_file(file, text);

  db_handler h;
  h.load_database_from_projection(config(), "proj_file", "", "", "", file, {}, {}, true, true);
  std::vector<std::string> types;
  h.get_edge_type_list(types);
  EXPECT_EQ(types, (std::vector<std::string>{"buys", "knows"}));
  EXPECT_EQ(h.get_all_edge_size(), 10u);
  std::vector<uint32_t> ids;
  std::vector<int> ages;
  h.get_node_list_props_as_int_1darray("user", ages, ids, {"age"});
  EXPECT_EQ(ages, (std::vector<int>{21, 22, 23, 24, 25}));
  EXPECT_EQ(h.get_edge_cache()->edge_count(1), 0u) << "the dropped type's id is a gap";
}

TEST(HandlerProjection, OntoTheSourcesOwnNameIsRefusedFirst) {
  shop s("proj_self");
  db_handler h;
  EXPECT_EQ(runtime_error_of([&] {
              h.load_database_from_projection(config(), "proj_self", "proj_self", "", "", "", {{"user", {"age"}}}, {},
                                              true, true);
            }),
            "vorn_exception 7: projection of graph \"proj_self\" onto itself: p_db_name names the source graph "
            "p_src_db (give p_src_db \"\" to reshape the graph in place)");
  EXPECT_FALSE(h.has_catalogue()) << "refused before the catalogue is touched";
  EXPECT_EQ(s.h.get_node_prop_type_from_name("user", "age"), Int32);
  EXPECT_EQ(s.h.get_all_edge_size(), 13u);
  EXPECT_EQ(runtime_error_of([&] {
              h.load_database_from_projection(config(), "proj_other", "never_stored", "", "", "", {}, {}, true, true);
            }),
            "vorn_exception 2: load of graph \"never_stored\": no graph of that name is stored");
}

}  // namespace
}  // namespace vorn::test::handler_projection_test
