// Node and edge reads, lookups, counts and degrees of one loaded graph, checked against a plain
// model of what was written. Every lookup that can be answered by a storage index is also asked of
// a twin type holding the same data without indexes, so the index path and the scan path must agree.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <regex>

#include "tests/graph/inmem-db/v2/store/graph_fixture.h"
#include "tests/support/packed_field.h"

namespace vorn::test::reads_test {
namespace {

constexpr int kPersons = 160;
constexpr int kCities = 8;

std::string name_of(int i) {
  char b[16];
  std::snprintf(b, sizeof b, "n%03d", i);
  return b;
}

class ReadsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    w = new test_graph();
    w->open();
    auto node_props = [](bool indexed) {
      std::vector<index> ix;
      if (indexed) ix = {index("by_name", INDEX_UNIQUE, {"name"}), index("by_age", INDEX_DEFAULT, {"age"})};
      return std::pair(std::vector<entity_property_i>{cached("name", String, 0), cached("age", Int32, 4),
                                                      prop("score", Float64), prop("bio", Text), prop("nick", String)},
                       ix);
    };
    auto [pp, pi] = node_props(true);
    person = w->node_type("person", pp, pi);
    auto [tp, ti] = node_props(false);
    twin = w->node_type("twin", tp, ti);
    city = w->node_type("city", {cached("pop", Int64, 0)});
    knows = w->edge_type("knows", {cached("w", Float32, 0), prop("tag", String), prop("note", Int32)},
                         {index("by_tag", INDEX_UNIQUE, {"tag"})});
    lives = w->edge_type("lives", {});
    for (int i = 0; i < kPersons; ++i) {
      const std::vector<std::string> row{name_of(i), std::to_string((i * 37) % 90 - 5),
                                         i % 10 == 0 ? "" : storage::format_double(i * 0.25 - 10), "bio of " + name_of(i),
                                         "nk" + std::to_string(i % 7)};
      person_ids.push_back(w->add_node(person, row));
      twin_ids.push_back(w->add_node(twin, row));
    }
    for (int i = 0; i < kCities; ++i) city_ids.push_back(w->add_node(city, {std::to_string(i * 1000)}));
    std::mt19937 rng(42);
    for (int k = 0; k < 400; ++k) {
      const uint32_t s = person_ids[rng() % kPersons], e = k % 50 == 0 ? s : person_ids[rng() % kPersons];
      char tag[16];
      std::snprintf(tag, sizeof tag, "t%04d", k);
      w->add_edge(knows, s, e, {storage::format_float((k % 13) * 0.5f), tag, std::to_string(k)});
    }
    for (int i = 0; i < kPersons; ++i) w->add_edge(lives, person_ids[i], city_ids[i % kCities], {});
    // One removed person leaves an empty record in the middle of the table.
    removed = person_ids[17];
    w->drop_node(removed);
    w->drop_node(twin_ids[17]);
  }
  static void TearDownTestSuite() {
    w->close();
    delete w;
    w = nullptr;
  }
  static graph_db& g() { return *w->g_; }

  static test_graph* w;
  static uint8_t person, twin, city, knows, lives;
  static std::vector<uint32_t> person_ids, twin_ids, city_ids;
  static uint32_t removed;
};

test_graph* ReadsTest::w = nullptr;
uint8_t ReadsTest::person, ReadsTest::twin, ReadsTest::city, ReadsTest::knows, ReadsTest::lives;
std::vector<uint32_t> ReadsTest::person_ids, ReadsTest::twin_ids, ReadsTest::city_ids;
uint32_t ReadsTest::removed;

TEST_F(ReadsTest, NodeValuesMatchTheModel) {
  for (const auto& [id, n] : w->nodes_) {
    std::string type;
    graph_db::prop_row props;
    ASSERT_EQ(g().get_node_s(id, type, props), S_OK);
    entity_schema_s schema;
    ASSERT_EQ(w->st_->get_node_schema_by_id(n.first, schema), S_OK);
    EXPECT_EQ(type, schema.type);
    ASSERT_EQ(props.size(), n.second.size());
    for (size_t i = 0; i < schema.props.size(); ++i) EXPECT_EQ(props[schema.props[i].name], n.second[i]);
    std::vector<std::string> values;
    ASSERT_EQ(g().get_node_s(id, values), S_OK);
    EXPECT_EQ(values, n.second);
  }
  std::vector<std::string> picked;
  ASSERT_EQ(g().get_node_s(person_ids[3], {"nick", "name", "nick"}, picked), S_OK);
  EXPECT_EQ(picked, (std::vector<std::string>{"nk3", name_of(3), "nk3"}));

  uint32_t id = 0;
  graph_db::prop_row props;
  ASSERT_EQ(g().get_node_s("person", {{"name", name_of(9)}}, id, props), S_OK);
  EXPECT_EQ(id, person_ids[9]);
  EXPECT_EQ(props["bio"], "bio of " + name_of(9));
}

TEST_F(ReadsTest, NodeReadRefusals) {
  const uint32_t past = static_cast<uint32_t>(g().get_node_id_size());
  std::string type;
  graph_db::prop_row props;
  std::vector<std::string> values;
  uint32_t out_id = 0;
  struct tc {
    const char* name;
    STATUS_ENUM got, want;
  };
  const tc cases[] = {
      {"map read of a removed node", g().get_node_s(removed, type, props), S_NOT_FOUND},
      {"map read past the table", g().get_node_s(past, type, props), S_NOT_FOUND},
      {"row read past the table", g().get_node_s(past, values), S_INVALID_PARAMETER},
      {"named read without names", g().get_node_s(person_ids[1], std::vector<std::string>{}, values),
       S_INVALID_PARAMETER},
      {"named read of an unknown name", g().get_node_s(person_ids[1], {"name", "nope"}, values), S_INVALID_PARAMETER},
      {"key read of an unknown key", g().get_node_s("person", {{"name", "zzz"}}, out_id, props), S_NOT_FOUND},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

TEST_F(ReadsTest, NodeListsAndKeys) {
  std::vector<node_entity> nodes;
  std::vector<uint32_t> found{12345};
  ASSERT_EQ(g().get_nodes({person_ids[0], removed, 999999, city_ids[1]}, nodes, found), S_OK);
  EXPECT_EQ(found, (std::vector<uint32_t>{12345, person_ids[0], city_ids[1]}));
  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_EQ(nodes[1].type, "city");
  EXPECT_EQ(nodes[1].props.at("pop"), "1000");

  std::vector<std::string> types;
  std::vector<graph_db::prop_row> keys;
  ASSERT_EQ(g().get_node_index({person_ids[5], city_ids[0]}, types, keys), S_NOT_FOUND);  // city has no key
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(types[0], "person");
  EXPECT_EQ(keys[0], (graph_db::prop_row{{"name", name_of(5)}}));
  EXPECT_TRUE(keys[1].empty());
  EXPECT_EQ(g().get_node_index({removed}, types, keys), S_NOT_FOUND);

  std::vector<std::string> btypes, bkeys;
  std::vector<uint32_t> bids;
  // From the first city on: every later live node whose type has a key, so persons only... none
  // follow the cities; from person 16 on: 16, 18 (17 was removed), 19.
  ASSERT_EQ(g().get_node_s_batch(person_ids[16], 3, btypes, bkeys, bids), S_OK);
  EXPECT_EQ(bids, (std::vector<uint32_t>{person_ids[16], person_ids[18], person_ids[19]}));
  EXPECT_EQ(bkeys, (std::vector<std::string>{name_of(16), name_of(18), name_of(19)}));
}

class SmallReadsTest : public graph_fixture {};

TEST_F(SmallReadsTest, KeyNameAndValueComeFromTheFirstUniqueIndex) {
  // The first index of "acct" is a default index on another property: the key still names the
  // unique property and carries that property's value.
  const uint8_t acct = node_type("acct", {prop("region", String), prop("code", String)},
                                 {index("by_region", INDEX_DEFAULT, {"region"}), index("by_code", INDEX_UNIQUE, {"code"})});
  const uint8_t pair = node_type("pair", {prop("a", Int32), prop("b", String)}, {index("ab", INDEX_UNIQUE, {"b", "a"})});
  const uint8_t loose = node_type("loose", {prop("v", Int32)}, {index("by_v", INDEX_DEFAULT, {"v"})});
  const uint32_t x = add_node(acct, {"north", "A-17"});
  const uint32_t y = add_node(pair, {"3", "bee"});
  const uint32_t z = add_node(loose, {"5"});

  std::vector<std::string> types;
  std::vector<graph_db::prop_row> keys;
  ASSERT_EQ(g_->get_node_index({x, y}, types, keys), S_OK);
  EXPECT_EQ(types, (std::vector<std::string>{"acct", "pair"}));
  EXPECT_EQ(keys[0], (graph_db::prop_row{{"code", "A-17"}}));
  EXPECT_EQ(keys[1], (graph_db::prop_row{{"b", "bee"}}));
  // A type without a unique index has no key: 3, no exception, earlier positions kept.
  types.clear();
  keys.clear();
  ASSERT_EQ(g_->get_node_index({x, z, y}, types, keys), S_NOT_FOUND);
  EXPECT_EQ(keys[0], (graph_db::prop_row{{"code", "A-17"}}));
  EXPECT_EQ(types[1], "loose");
  EXPECT_TRUE(keys[1].empty());
}

TEST_F(SmallReadsTest, RangeSearchRefusesTypesWithoutAnOrder) {
  node_type("odd", {prop("bin", Binary), prop("map", Map), prop("arr", Array), prop("day", Date),
                    prop("when", DateTime), prop("shape", Geometry), prop("ok", Int32)});
  const std::string one = "1";
  for (const char* name : {"bin", "map", "arr", "day", "when", "shape"}) {
    std::vector<uint32_t> ids{5};
    EXPECT_EQ(g_->get_nodes_with_prop_range("odd", name, &one, true, nullptr, false, ids), S_INVALID_PARAMETER)
        << name;
    EXPECT_EQ(ids, (std::vector<uint32_t>{5})) << name;
  }
  std::vector<uint32_t> ids{5};
  EXPECT_EQ(g_->get_nodes_with_prop_range("odd", "ok", &one, true, nullptr, false, ids), S_OK);
  EXPECT_TRUE(ids.empty());  // no nodes; the scan replaces the list
  EXPECT_EQ(g_->get_nodes_with_prop_range("nope", "ok", &one, true, nullptr, false, ids), S_NOT_FOUND);
}

TEST_F(SmallReadsTest, EdgeBatchByAnyUniqueSingleProperty) {
  const uint8_t n = node_type("n", {prop("k", Int32)});
  const uint8_t e = edge_type("e", {prop("tag", String), prop("code", Int32), prop("w", Int32)},
                              {index("by_tag", INDEX_UNIQUE, {"tag"}), index("by_code", INDEX_UNIQUE, {"code"}),
                               index("by_w_tag", INDEX_UNIQUE, {"w", "tag"})});
  const uint32_t a = add_node(n, {"1"}), b = add_node(n, {"2"});
  const uint16_t r1 = add_edge(e, a, b, {"x", "10", "5"});
  const uint16_t r2 = add_edge(e, b, a, {"y", "20", "5"});
  std::vector<edge_id_basic> ids;
  ASSERT_EQ(g_->get_edge_id_batch("e", "code", {"20", "10"}, ids), S_OK);  // the second unique index
  EXPECT_EQ(ids, (std::vector<edge_id_basic>{{b, a, r2}, {a, b, r1}}));
  ASSERT_EQ(g_->get_edge_id_batch("e", "tag", {"x"}, ids), S_OK);
  EXPECT_EQ(ids, (std::vector<edge_id_basic>{{a, b, r1}}));
  EXPECT_THROW((void)g_->get_edge_id_batch("e", "w", {"5"}, ids), vorn_exception);  // unique only with "tag"
  try {
    (void)g_->get_edge_id_batch("nope", "tag", {"x"}, ids);  // throws
    ADD_FAILURE() << "unknown type not refused";
  } catch (const vorn_exception& ex) {
    EXPECT_EQ(ex.message(), "edge type not found.");
  }
}

// The map form of the edge search: an edge matches when every entry of the map does; float
// properties compare as numbers within 1e-6, every other type by its stored text (an int8 asked as
// "07" is not 7); only out-records of the searched type are read. An empty map, or a name the type
// does not have, answers S_INVALID_PARAMETER (7) and leaves the caller's list alone.
TEST_F(SmallReadsTest, EdgeSearchByPropertyMap) {
  const uint8_t n = node_type("n", {prop("k", Int32)});
  const uint8_t rated =
      edge_type("rated", {prop("score", Float32), prop("level", Int8), prop("note", String), prop("w", Float64)});
  const uint8_t other = edge_type("other", {prop("score", Float32), prop("level", Int8)});
  const uint32_t a = add_node(n, {"1"}), b = add_node(n, {"2"}), c = add_node(n, {"3"});
  const edge_id_basic r1{a, b, add_edge(rated, a, b, {"0.1", "7", "x", "2.5"})};
  const edge_id_basic r2{b, c, add_edge(rated, b, c, {"0.1000005", "7", "y", "2.5000009"})};
  const edge_id_basic r3{c, a, add_edge(rated, c, a, {"0.2", "-7", "x", "2.5"})};
  const edge_id_basic loop{a, a, add_edge(rated, a, a, {"0.1", "8", "x", ""})};
  add_edge(other, a, b, {"0.1", "7"});  // the same values on another type
  entity_schema_s schema;
  ASSERT_EQ(st_->get_edge_schema("rated", schema), S_OK);
  using keys = std::set<std::tuple<uint32_t, uint32_t, uint16_t>>;
  auto as_set = [](const std::vector<edge_id_basic>& v) {
    keys out;
    for (const auto& e : v) out.insert({field(e.start_id), field(e.end_id), field(e.rel_id)});
    return out;
  };
  auto key = [](const edge_id_basic& e) { return std::tuple(e.start_id, e.end_id, e.rel_id); };
  struct tc {
    const char* what;
    graph_db::prop_row props;
    keys want;
  };
  const tc cases[] = {
      {"float32 within 1e-6", {{"score", "0.1"}}, {key(r1), key(r2), key(loop)}},
      {"float32 off by more than 1e-6", {{"score", "0.1000025"}}, {}},
      {"float32 given in another form", {{"score", "1e-1"}}, {key(r1), key(r2), key(loop)}},
      {"float64 within 1e-6; an empty value matches no number", {{"w", "2.5"}}, {key(r1), key(r2), key(r3)}},
      {"int8 by its text", {{"level", "7"}}, {key(r1), key(r2)}},
      {"int8 with a leading zero is another text", {{"level", "07"}}, {}},
      {"int8 with a sign is another text", {{"level", "+7"}}, {}},
      {"every entry must match", {{"level", "7"}, {"note", "x"}}, {key(r1)}},
      {"a number that matches no text", {{"note", "x"}, {"score", "0.2"}}, {key(r3)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<edge_id_basic> ids{{9, 9, 9}};
    ASSERT_EQ(g_->get_edge_id_by_prop(schema, c.props, ids), S_OK);
    EXPECT_EQ(as_set(ids), c.want);
    EXPECT_EQ(ids.size(), c.want.size()) << "each edge once";
  }
  for (const graph_db::prop_row& bad : {graph_db::prop_row{}, graph_db::prop_row{{"level", "7"}, {"colour", "red"}}}) {
    std::vector<edge_id_basic> ids{{9, 9, 9}};
    EXPECT_EQ(g_->get_edge_id_by_prop(schema, bad, ids), S_INVALID_PARAMETER);
    EXPECT_EQ(ids, (std::vector<edge_id_basic>{{9, 9, 9}}));
  }
}

TEST_F(ReadsTest, CountsAndIdListsMatchTheModel) {
  size_t n = 0;
  for (const auto& [t, name] : w->type_names_) {
    if (!t.first) continue;
    ASSERT_EQ(g().get_node_size(name, n), S_OK);
    EXPECT_EQ(n, w->model_ids(t.second).size()) << name;
  }
  ASSERT_EQ(g().get_all_node_size(n), S_OK);
  EXPECT_EQ(n, w->nodes_.size());
  std::vector<uint32_t> ids;
  ASSERT_EQ(g().get_all_node_id(ids), S_OK);
  std::vector<uint32_t> want;
  for (const auto& [id, _] : w->nodes_) want.push_back(id);
  EXPECT_EQ(sorted(ids), want);

  for (uint8_t t : {knows, lives}) {
    ASSERT_EQ(g().get_edge_size(w->type_names_.at({false, t}), n), S_OK);
    EXPECT_EQ(n, static_cast<size_t>(std::count_if(w->edges_.begin(), w->edges_.end(),
                                                   [t](const model_edge& e) { return e.type == t; })));
  }
  ASSERT_EQ(g().get_all_edge_size(n), S_OK);
  EXPECT_EQ(n, w->edges_.size());

  // Every edge by start id, then in the order it was added (rows keep insertion order).
  std::vector<model_edge> by_start = w->edges_;
  std::stable_sort(by_start.begin(), by_start.end(),
                   [](const model_edge& a, const model_edge& b) { return a.start < b.start; });
  std::vector<edge_id> all;
  ASSERT_EQ(g().get_all_edge_id(all), S_OK);
  ASSERT_EQ(all.size(), by_start.size());
  for (size_t i = 0; i < all.size(); ++i)
    EXPECT_EQ(all[i], (edge_id{by_start[i].start, by_start[i].end, by_start[i].rel, by_start[i].type})) << i;

  EXPECT_EQ(g().get_node_size("nope", n), S_NOT_FOUND);
  EXPECT_EQ(g().get_edge_size("nope", n), S_NOT_FOUND);
}

TEST_F(ReadsTest, DegreesMatchTheModel) {
  const size_t size = g().get_node_id_size();
  for (SearchDirectionType dir : {SearchIn, SearchOut, SearchBoth, static_cast<SearchDirectionType>(3)}) {
    SCOPED_TRACE(static_cast<int>(dir));
    std::vector<uint64_t> window;
    ASSERT_EQ(g().get_node_degree_batch(0, size + 100, dir, window), S_OK);
    ASSERT_EQ(window.size(), size);  // one entry per id, the removed node's too
    for (uint32_t id = 0; id < size; ++id) {
      const int64_t want = w->nodes_.count(id) ? w->model_degree(id, dir) : 0;
      EXPECT_EQ(window[id], static_cast<uint64_t>(want)) << id;
    }
    for (bool descending : {true, false}) {
      std::vector<uint32_t> top;
      std::vector<uint64_t> deg;
      ASSERT_EQ(g().stat_inout_degree(dir, 10, top, deg, descending), S_OK);
      std::vector<int64_t> all;
      for (const auto& [id, _] : w->nodes_) all.push_back(w->model_degree(id, dir));
      std::sort(all.begin(), all.end());
      if (descending) std::reverse(all.begin(), all.end());
      all.resize(10);
      ASSERT_EQ(top.size(), 10u);
      for (size_t i = 0; i < 10; ++i) {
        EXPECT_EQ(deg[i], static_cast<uint64_t>(all[i]));
        EXPECT_EQ(static_cast<uint64_t>(w->model_degree(top[i], dir)), deg[i]);
      }
    }
  }
  std::vector<uint64_t> window{7};
  EXPECT_EQ(g().get_node_degree_batch(static_cast<uint32_t>(size), 1, SearchIn, window), S_INVALID_PARAMETER);
  EXPECT_TRUE(window.empty());
  std::vector<uint32_t> top{1};
  std::vector<uint64_t> deg{1};
  ASSERT_EQ(g().stat_inout_degree(SearchOut, 0, top, deg, true), S_OK);
  EXPECT_TRUE(top.empty() && deg.empty());
  ASSERT_EQ(g().stat_inout_degree(SearchOut, 100000, top, deg, true), S_OK);
  EXPECT_EQ(top.size(), w->nodes_.size());
}

// The ids of the model's nodes of a type whose value at a position passes a test.
std::vector<uint32_t> model_where(test_graph& m, uint8_t type, size_t pos,
                                  const std::function<bool(const std::string&)>& keep) {
  std::vector<uint32_t> out;
  for (const auto& [id, n] : m.nodes_)
    if (n.first == type && keep(n.second[pos])) out.push_back(id);
  return out;
}

std::vector<uint32_t> as_person_ids(const std::vector<uint32_t>& twin_side, const std::vector<uint32_t>& twins,
                                    const std::vector<uint32_t>& persons) {
  std::vector<uint32_t> out;
  for (uint32_t t : twin_side) out.push_back(persons[std::find(twins.begin(), twins.end(), t) - twins.begin()]);
  return sorted(out);
}

TEST_F(ReadsTest, ValueLookupsAgreeBetweenIndexAndScan) {
  struct tc {
    const char* what;
    std::string value;
    bool regex;
  };
  const tc cases[] = {
      {"an existing key", name_of(42), false},
      {"a key nobody has", "zzz", false},
      {"a removed node's key", name_of(17), false},
      {"a pattern", "n0[0-4]1", true},
      {"a pattern is matched whole", "n00", true},
      {"alternation and classes", "n1(2|5)[0-9]", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint32_t> by_index{4242}, by_scan{4242}, twin_scan;
    ASSERT_EQ(g().get_node_id_by_index("person", "name", c.value, by_index, c.regex), S_OK);
    ASSERT_EQ(g().get_node_id_by_prop("person", "name", c.value, by_scan, c.regex), S_OK);
    ASSERT_EQ(g().get_node_id_by_prop("twin", "name", c.value, twin_scan, c.regex), S_OK);
    // The index lookup appends; the scan replaces.
    ASSERT_FALSE(by_index.empty());
    EXPECT_EQ(by_index.front(), 4242u);
    by_index.erase(by_index.begin());
    const std::regex re(c.regex ? c.value : std::string());
    const auto want = model_where(*w, person, 0, [&](const std::string& v) {
      return c.regex ? std::regex_match(v, re) : v == c.value;
    });
    EXPECT_EQ(sorted(by_index), want);
    EXPECT_EQ(sorted(by_scan), want);
    EXPECT_EQ(as_person_ids(twin_scan, twin_ids, person_ids), want);
  }
}

TEST_F(ReadsTest, CallerPatternsAreBounded) {
  std::vector<uint32_t> ids{1, 2};
  struct tc {
    const char* what;
    std::string pattern;
  };
  const tc refused[] = {
      {"does not compile", "("},
      {"back-reference", "(a)\\1"},
      {"longer than the cap", std::string(5000, 'a')},
      {"counted repetition beyond the budget", "((a{1000}){1000}){1000}"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(g().get_node_id_by_index("person", "name", c.pattern, ids, true), S_INVALID_PARAMETER);
    EXPECT_EQ(g().get_node_id_by_prop("person", "bio", c.pattern, ids, true), S_INVALID_PARAMETER);
    std::vector<edge_id_basic> edges;
    EXPECT_EQ(g().get_edge_id_by_index("knows", "tag", c.pattern, edges, true), S_INVALID_PARAMETER);
    EXPECT_EQ(g().get_edge_id_by_prop("knows", "tag", c.pattern, edges, true), S_INVALID_PARAMETER);
  }
  EXPECT_EQ(ids, (std::vector<uint32_t>{1, 2}));
  // The range form carries no pattern.
  EXPECT_EQ(g().get_node_id_by_index("person", "name", nullptr, false, nullptr, false, ids, true),
            S_INVALID_PARAMETER);

  // A pattern that makes a backtracking matcher take exponential time answers at once.
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(g().get_node_id_by_prop("person", "bio", "(b|bi|io|o| |of|f|n|[0-9])*x", ids, true), S_OK);
  EXPECT_TRUE(ids.empty());
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
}

TEST_F(ReadsTest, MapLookupsTakeEveryPathToTheSameAnswer) {
  struct tc {
    const char* what;
    graph_db::prop_row props;
    bool hits;
  };
  const tc cases[] = {
      {"unique key alone (index path, no value reads)", {{"name", name_of(30)}}, true},
      {"cached text with a number", {{"name", name_of(31)}, {"age", "-5"}}, false},
      {"indexed age with a text property", {{"age", "13"}, {"nick", "nk5"}}, true},
      {"indexed age alone", {{"age", "13"}}, true},
      {"float within 1e-6", {{"score", "-4.2499996"}, {"nick", "nk2"}}, true},
      {"float off by more", {{"score", "-4.24999"}}, false},
      {"nothing matches", {{"age", "13"}, {"nick", "none"}}, false},
      {"text of another number does not match", {{"nick", "nk03"}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint32_t> p, t;
    ASSERT_EQ(g().get_node_id_by_prop("person", c.props, p), S_OK);
    ASSERT_EQ(g().get_node_id_by_prop("twin", c.props, t), S_OK);  // cached-text path or scan
    entity_schema_s schema;
    ASSERT_EQ(w->st_->get_node_schema("person", schema), S_OK);
    std::vector<uint32_t> want;
    for (const auto& [id, n] : w->nodes_) {
      if (n.first != person) continue;
      bool all = true;
      for (const auto& [k, v] : c.props) {
        const auto* pr = schema.find_prop(k);
        const std::string& have = n.second[pr->storage_pos];
        all &= is_float_type(pr->type) ? !have.empty() && std::abs(std::stod(have) - std::stod(v)) < 1e-6 : have == v;
      }
      if (all) want.push_back(id);
    }
    EXPECT_EQ(!want.empty(), c.hits);
    EXPECT_EQ(sorted(p), want);
    EXPECT_EQ(as_person_ids(t, twin_ids, person_ids), want);
  }
  std::vector<uint32_t> ids{9};
  EXPECT_EQ(g().get_node_id_by_prop("person", graph_db::prop_row{}, ids), S_INVALID_PARAMETER);
  EXPECT_EQ(g().get_node_id_by_prop("person", {{"age", "1"}, {"nope", "x"}}, ids), S_INVALID_PARAMETER);
  EXPECT_EQ(g().get_node_id_by_prop("person", {{"score", "not a number"}}, ids), S_OK);  // no throw, no match
  EXPECT_TRUE(ids.empty());
}

TEST_F(ReadsTest, RangeSearchAgreesBetweenIndexAndScan) {
  struct tc {
    const char* what;
    const char* prop;
    const char* low;
    bool low_incl;
    const char* high;
    bool high_incl;
  };
  const tc cases[] = {
      {"int both inclusive", "age", "10", true, "10", true},
      {"int both exclusive", "age", "10", false, "10", false},
      {"int lower only", "age", "70", true, nullptr, false},
      {"int upper only, negatives", "age", nullptr, false, "0", false},
      {"int open", "age", nullptr, false, nullptr, false},
      {"int lower above upper", "age", "5", true, "3", true},
      {"string prefix band", "name", "n05", true, "n06", false},
      {"string open above", "name", "n150", false, nullptr, false},
  };
  entity_schema_s schema;
  ASSERT_EQ(w->st_->get_node_schema("person", schema), S_OK);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string lo = c.low ? c.low : "", hi = c.high ? c.high : "";
    std::vector<uint32_t> p, t;
    ASSERT_EQ(g().get_nodes_with_prop_range("person", c.prop, c.low ? &lo : nullptr, c.low_incl,
                                            c.high ? &hi : nullptr, c.high_incl, p),
              S_OK);
    ASSERT_EQ(g().get_nodes_with_prop_range("twin", c.prop, c.low ? &lo : nullptr, c.low_incl,
                                            c.high ? &hi : nullptr, c.high_incl, t),
              S_OK);
    const auto* pr = schema.find_prop(c.prop);
    const bool numeric = pr->type == Int32;
    auto less = [&](const std::string& a, const std::string& b) {
      return numeric ? std::stoll(a) < std::stoll(b) : a < b;
    };
    const auto want = model_where(*w, person, pr->storage_pos, [&](const std::string& v) {
      if (c.low && (less(v, lo) || (!c.low_incl && !less(lo, v)))) return false;
      if (c.high && (less(hi, v) || (!c.high_incl && !less(v, hi)))) return false;
      return true;
    });
    EXPECT_EQ(sorted(p), want);
    EXPECT_EQ(as_person_ids(t, twin_ids, person_ids), want);
  }
}

TEST_F(ReadsTest, RangeSearchOverUncachedFloats) {
  struct tc {
    const char* what;
    const char* low;
    bool low_incl;
    const char* high;
    bool high_incl;
  };
  const tc cases[] = {
      {"upper only", nullptr, false, "-5", true},
      {"upper only, exclusive", nullptr, false, "-5", false},
      {"both", "0", true, "10.5", true},
      {"open: missing values are never reported", nullptr, false, nullptr, false},
      {"bound with trailing text", "1.5abc", true, nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string lo = c.low ? c.low : "", hi = c.high ? c.high : "";
    std::vector<uint32_t> t;
    ASSERT_EQ(g().get_nodes_with_prop_range("twin", "score", c.low ? &lo : nullptr, c.low_incl,
                                            c.high ? &hi : nullptr, c.high_incl, t),
              S_OK);
    const double l = c.low ? std::strtod(lo.c_str(), nullptr) : 0, h = c.high ? std::strtod(hi.c_str(), nullptr) : 0;
    const auto want = model_where(*w, twin, 2, [&](const std::string& v) {
      if (v.empty()) return false;
      const double d = std::stod(v);
      if (c.low && (d < l || (!c.low_incl && d == l))) return false;
      if (c.high && (d > h || (!c.high_incl && d == h))) return false;
      return true;
    });
    EXPECT_EQ(sorted(t), want);
  }
  const std::string abc = "abc", five = "5", huge = "99999999999999999999";
  std::vector<uint32_t> ids{3};
  struct refusal {
    const char* what;
    STATUS_ENUM got;
  };
  const refusal refused[] = {
      {"bound that holds no number", g().get_nodes_with_prop_range("twin", "age", &abc, true, nullptr, false, ids)},
      {"bound beyond int64", g().get_nodes_with_prop_range("twin", "age", nullptr, false, &huge, true, ids)},
      {"unknown property", g().get_nodes_with_prop_range("twin", "nope", &five, true, nullptr, false, ids)},
  };
  for (const auto& r : refused) EXPECT_EQ(r.got, S_INVALID_PARAMETER) << r.what;
  EXPECT_EQ(ids, (std::vector<uint32_t>{3}));
}

TEST_F(ReadsTest, EdgeReadsAndLookups) {
  // Edge lookups by the indexed tag and by a scan of the same property agree with the model.
  for (const std::string pattern : {"t00[0-9]7", "t0399", "nope"}) {
    std::vector<edge_id_basic> by_index, by_scan;
    ASSERT_EQ(g().get_edge_id_by_index("knows", "tag", pattern, by_index, true), S_OK);
    ASSERT_EQ(g().get_edge_id_by_prop("knows", "tag", pattern, by_scan, true), S_OK);
    const std::regex re(pattern);
    std::set<std::tuple<uint32_t, uint32_t, uint16_t>> want, a, b;
    for (const auto& e : w->edges_)
      if (e.type == knows && std::regex_match(e.values[1], re)) want.insert({e.start, e.end, e.rel});
    for (const auto& e : by_index) a.insert({field(e.start_id), field(e.end_id), field(e.rel_id)});
    for (const auto& e : by_scan) b.insert({field(e.start_id), field(e.end_id), field(e.rel_id)});
    EXPECT_EQ(a, want) << pattern;
    EXPECT_EQ(b, want) << pattern;
  }

  const model_edge& e = *std::find_if(w->edges_.begin(), w->edges_.end(),
                                      [](const model_edge& x) { return x.type == knows && x.start != x.end; });
  edge_id_basic id{};
  graph_db::prop_row props, sp, ep;
  std::string st, et;
  ASSERT_EQ(g().get_edge_s(edge_entity{"knows", {{"tag", e.values[1]}}}, id, props, st, sp, et, ep), S_OK);
  EXPECT_EQ(id, (edge_id_basic{e.start, e.end, e.rel}));
  EXPECT_EQ(props.at("note"), e.values[2]);
  EXPECT_EQ(st, "person");
  EXPECT_EQ(sp.at("name"), w->nodes_.at(e.start).second[0]);
  EXPECT_EQ(ep.at("name"), w->nodes_.at(e.end).second[0]);

  std::vector<int> rels;
  std::vector<std::string> types;
  ASSERT_EQ(g().get_edge_i(e.start, e.end, rels, types), S_OK);
  std::vector<int> want_rels;
  for (const auto& x : w->edges_)
    if (x.start == e.start && x.end == e.end) want_rels.push_back(x.rel);
  EXPECT_EQ(rels, want_rels);
  EXPECT_EQ(types.size(), rels.size());
  EXPECT_EQ(g().get_edge_i(e.start, static_cast<uint32_t>(g().get_node_id_size()), rels, types),
            S_INVALID_PARAMETER);

  edge_id probe{e.start, e.end, e.rel, knows};
  EXPECT_TRUE(g().edge_is_exist(probe));
  probe.end_id |= NODE_ID_FLAG;
  EXPECT_FALSE(g().edge_is_exist(probe));

  std::vector<edge_entity> out;
  std::vector<edge_id_str_type> found;
  ASSERT_EQ(g().get_edges({edge_id_str_type{e.start, e.end, e.rel, "knows"},
                           edge_id_str_type{e.start, e.end, 999, "knows"}},
                          out, found),
            S_OK);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(out[0].props.at("tag"), e.values[1]);

  std::vector<edge_id_basic> batch;
  ASSERT_EQ(g().get_edge_id_batch("knows", "tag", {e.values[1], "t0001"}, batch), S_OK);
  EXPECT_EQ(batch[0], (edge_id_basic{e.start, e.end, e.rel}));
  EXPECT_THROW((void)g().get_edge_id_batch("knows", "note", {"1"}, batch), vorn_exception);
  EXPECT_THROW((void)g().get_edge_id_batch("knows", "tag", {"t0001", "missing"}, batch), vorn_exception);
  EXPECT_EQ(g().get_edge_id_batch("no such type", "tag", {}, batch), S_OK);
}

TEST_F(ReadsTest, PagingWalksTheTypeInIdOrder) {
  const auto all = w->model_ids(person);
  std::vector<uint32_t> page;
  ASSERT_EQ(g().get_node_i("person", 2, 10, page), S_OK);
  EXPECT_EQ(page, std::vector<uint32_t>(all.begin() + 20, all.begin() + 30));
  page.clear();
  ASSERT_EQ(g().get_node_i("person", 1000, 10, page), S_OK);
  EXPECT_TRUE(page.empty());
  EXPECT_EQ(g().get_node_i("person", -1, 10, page), S_INVALID_PARAMETER);
  // The window by type name: the ids of the type among [start, start + count).
  std::vector<uint32_t> window;
  ASSERT_EQ(g().get_node_i("twin", window, twin_ids[10], twin_ids[20] - twin_ids[10]), S_OK);
  std::vector<uint32_t> want;
  for (int i = 10; i < 20; ++i)
    if (i != 17) want.push_back(twin_ids[i]);
  EXPECT_EQ(window, want);
  EXPECT_EQ(g().get_node_i("nope", window, 0, 5), S_NOT_FOUND);
  EXPECT_EQ(g().get_node_i("person", 0, 0, page), S_INVALID_PARAMETER);
}

}  // namespace
}  // namespace vorn::test::reads_test
