// Index cursors: key order for every key encoding (negatives, -0.0, NaN, infinities, embedded zero
// bytes), ties by entity id, bounds, the choice of index, edge cursors and cursors by cached form.
#include <algorithm>
#include <random>

#include "bedrock/storage/cursors.h"
#include "tests/bedrock/storage/storage_fixture.h"

namespace vorn::graph::storage::testing::index_order_test {
namespace {

using index_order_test = store_test;

struct order_case {
  EntityPropertyType type;
  std::vector<std::string> ascending;  // value texts in the order the index must give them
  std::vector<std::string> keys;       // the keys read back (canonical), when they differ
};

std::vector<std::pair<std::string, uint32_t>> scan(std::unique_ptr<index_iterator<true>>& cur) {
  std::vector<std::pair<std::string, uint32_t>> out;
  for (cur->rewind(); cur->valid(); cur->next()) {
    prop_data k;
    uint32_t id = NO_NODE_ID;
    cur->get_key(k);
    cur->get_id(id);
    out.emplace_back(k.get_value_to_str(), id);
  }
  return out;
}

TEST_F(index_order_test, KeysComeBackInValueOrderForEveryEncoding) {
  const std::vector<order_case> cases = {
      {Int64, {"-9223372036854775808", "-300", "-1", "0", "1", "256", "9223372036854775807"}, {}},
      {Int8, {"-128", "-1", "0", "1", "127"}, {}},
      {Int16, {"-32768", "-256", "-1", "255", "32767"}, {}},
      {Bool, {"0", "1"}, {}},
      {Float64,
       {"-inf", "-1e300", "-1.5", "-5e-324", "-0", "0", "5e-324", "1.5", "1e300", "inf", "nan"},
       {"-inf", "-1e+300", "-1.5", "-5e-324", "0", "0", "5e-324", "1.5", "1e+300", "inf", "nan"}},
      {Float32, {"-3.5", "-1e-45", "0", "1e-45", "3.5", "inf", "-nan"},
       {"-3.5", "-1e-45", "0", "1e-45", "3.5", "inf", "nan"}},
      {String,
       {std::string("\0", 1), std::string("\0\0", 2), "a", std::string("a\0", 2), std::string("a\0b", 3), "a\x01",
        "ab", "b", "\xc3\xbf", "\xf4\x8f\xbf\xbf"},
       {}},
      // Strings are UTF-8; raw bytes up to 0xff are binary values, ordered by the same encoding.
      {Binary,
       {std::string("\0", 1), std::string("\0\0", 2), "a", std::string("a\0", 2), std::string("a\0b", 3), "a\x01",
        "ab", "b", "\xfe", "\xff", std::string("\xff\0", 2)},
       {}},
      {Date, {"1999-12-31", "2000-01-01", "2000-01-02"}, {}},
      {DateTime, {"2024-01-01 00:00:00", "2024-01-01 00:00:00.5", "2024-01-01 00:00:01"}, {}},
  };
  auto& s = store();
  std::mt19937 rng(7);
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(property_type_word(c.type));
    const std::string type = "T" + std::to_string(n++);
    ASSERT_EQ(s.create_node_type(type, {prop("v", c.type)}, {index("iv", INDEX_DEFAULT, {"v"})}), S_OK);
    std::vector<size_t> order(c.ascending.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), rng);
    std::vector<uint32_t> id_of(order.size());
    for (size_t i : order) ASSERT_EQ(s.add_node(type, {c.ascending[i]}, id_of[i]), S_OK);
    uint32_t keyless;
    ASSERT_EQ(s.add_node(type, {""}, keyless), S_OK);  // no value: not in the index
    std::unique_ptr<index_iterator<true>> cur;
    ASSERT_EQ(s.get_node_index_iterator(cur, type, "v", nullptr, false, nullptr, false), S_OK);
    auto got = scan(cur);
    const auto& keys = c.keys.empty() ? c.ascending : c.keys;
    ASSERT_EQ(got.size(), keys.size());
    for (size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(got[i].first, keys[i]) << i;
    // Equal keys (-0 and 0) are ordered by node id; otherwise each key names its own node.
    for (size_t i = 0; i < keys.size(); ++i) {
      if (i + 1 < keys.size() && keys[i] == keys[i + 1]) {
        EXPECT_LT(got[i].second, got[i + 1].second);
        ++i;
      } else {
        EXPECT_EQ(got[i].second, id_of[i]) << i;
      }
    }
  }
}

TEST_F(index_order_test, UniqueIndexTreatsMinusZeroAsZeroAndNaNsAsOne) {
  auto& s = store();
  ASSERT_EQ(s.create_node_type("F", {prop("v", Float64)}, {index("u", INDEX_UNIQUE, {"v"})}), S_OK);
  uint32_t a, b = NO_NODE_ID;
  ASSERT_EQ(s.add_node("F", {"0"}, a), S_OK);
  EXPECT_EQ(s.add_node("F", {"-0.0"}, b), S_CONSTRAINT_VERIFICATION_FAILED);
  EXPECT_EQ(b, a);
  ASSERT_EQ(s.add_node("F", {"nan"}, a), S_OK);
  EXPECT_EQ(s.add_node("F", {"-nan"}, b), S_CONSTRAINT_VERIFICATION_FAILED);
  uint32_t id;
  ASSERT_EQ(s.get_node_id_by_unique_value("F", "v", "-0", id), S_OK);
}

struct bound_case {
  const char* low;
  bool low_incl;
  const char* high;
  bool high_incl;
  S status;
  std::vector<std::string> keys;
};

TEST_F(index_order_test, BoundsAreInclusiveExclusiveOrOpen) {
  auto& s = store();
  ASSERT_EQ(s.create_node_type("B", {prop("v", Int32), prop("w", String)},
                               {index("dv", INDEX_DEFAULT, {"w"}), index("uvw", INDEX_UNIQUE, {"v", "w"})}),
            S_OK);
  for (int v = -3; v <= 3; ++v) {
    uint32_t id;
    ASSERT_EQ(s.add_node("B", {std::to_string(v), "x"}, id), S_OK);
    ASSERT_EQ(s.add_node("B", {std::to_string(v), "y"}, id), S_OK);
  }
  const std::vector<bound_case> cases = {
      {nullptr, false, nullptr, false, S_OK, {"-3", "-3", "-2", "-2", "-1", "-1", "0", "0", "1", "1", "2", "2", "3", "3"}},
      {"-1", true, "1", true, S_OK, {"-1", "-1", "0", "0", "1", "1"}},
      {"-1", false, "1", false, S_OK, {"0", "0"}},
      {"2", true, nullptr, false, S_OK, {"2", "2", "3", "3"}},
      {nullptr, false, "-2", false, S_OK, {"-3", "-3"}},
      {"0", true, "0", true, S_OK, {"0", "0"}},
      {"1", true, "-1", true, S_OK, {}},
      {"x", true, nullptr, false, S_INVALID_PARAMETER, {}},
      {nullptr, false, "", true, S_INVALID_PARAMETER, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.low ? c.low : "-") + ".." + (c.high ? c.high : "-"));
    std::string lo = c.low ? c.low : "", hi = c.high ? c.high : "";
    std::unique_ptr<index_iterator<true>> cur;
    ASSERT_EQ(s.get_node_index_iterator(cur, "B", "v", c.low ? &lo : nullptr, c.low_incl, c.high ? &hi : nullptr,
                                        c.high_incl),
              c.status);
    if (c.status != S_OK) continue;
    std::vector<std::string> keys;
    for (auto& [k, id] : scan(cur)) keys.push_back(k);
    EXPECT_EQ(keys, c.keys);
  }
  // The composite unique index serves "v" (its first property) but not "w" as a second one; "w"
  // has its own default index, which orders the ties by node id.
  std::unique_ptr<index_iterator<true>> cur;
  std::string x = "x";
  ASSERT_EQ(s.get_node_index_iterator(cur, "B", "w", &x, true, &x, true), S_OK);
  auto hits = scan(cur);
  ASSERT_EQ(hits.size(), 7u);
  EXPECT_TRUE(std::is_sorted(hits.begin(), hits.end()));
  EXPECT_EQ(s.get_node_index_iterator(cur, "B", "nope", nullptr, false, nullptr, false), S_NEED_UNIQUE_INDEX);
  EXPECT_EQ(s.get_node_index_iterator(cur, "nope", "v", nullptr, false, nullptr, false), S_NOT_FOUND);
}

TEST_F(index_order_test, CursorSeesItsSnapshotOnly) {
  auto& s = store();
  ASSERT_EQ(s.create_node_type("S", {prop("v", Int32)}, {index("iv", INDEX_DEFAULT, {"v"})}), S_OK);
  uint32_t a, b;
  ASSERT_EQ(s.add_node("S", {"1"}, a), S_OK);
  std::unique_ptr<index_iterator<true>> cur;
  ASSERT_EQ(s.get_node_index_iterator(cur, "S", "v", nullptr, false, nullptr, false), S_OK);
  ASSERT_EQ(s.add_node("S", {"0"}, b), S_OK);
  ASSERT_EQ(s.update_node(&a, "S", {{"v", "5"}}, nullptr), S_OK);
  auto got = scan(cur);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], (std::pair<std::string, uint32_t>{"1", a}));
}

TEST_F(index_order_test, EdgeCursorsGiveEdgeKeys) {
  auto& s = store();
  ASSERT_EQ(s.create_node_type("N", {}, {}), S_OK);
  uint32_t a, b;
  ASSERT_EQ(s.add_node("N", {}, a), S_OK);
  ASSERT_EQ(s.add_node("N", {}, b), S_OK);
  ASSERT_EQ(s.create_edge_type("E", {prop("w", Float64)}, {index("w", INDEX_DEFAULT, {"w"})}, false), S_OK);
  std::vector<edge_id_basic> refs;
  for (const char* w : {"2.5", "-1", "2.5"}) {
    edge_id_basic r{a, b, NO_REL_ID};
    ASSERT_EQ(s.add_edge("E", {w}, r), S_OK);
    refs.push_back(r);
  }
  std::unique_ptr<index_iterator<false>> cur;
  std::string lo = "0";
  ASSERT_EQ(s.get_edge_index_iterator(cur, "E", "w", &lo, false, nullptr, false), S_OK);
  std::vector<edge_id_basic> got;
  for (cur->rewind(); cur->valid(); cur->next()) {
    edge_id_basic e;
    cur->get_id(e);
    got.push_back(e);
    prop_data k;
    cur->get_key(k);
    EXPECT_EQ(k.get_double_value(), 2.5);
  }
  EXPECT_EQ(got, (std::vector<edge_id_basic>{refs[0], refs[2]}));
}

TEST_F(index_order_test, CachedFormCursorWithAndWithoutAnIndex) {
  auto& s = store();
  set_widths(s, 8, 8);
  ASSERT_EQ(s.create_node_type("C", {prop("plain", String, 0), prop("indexed", String, 4)},
                               {index("ii", INDEX_DEFAULT, {"indexed"})}),
            S_OK);
  std::vector<uint32_t> ids;
  uint8_t slot[8];
  for (const char* v : {"red", "blue", "red"}) {
    uint32_t id;
    ASSERT_EQ(s.add_node("C", {v, v}, id), S_OK);
    ASSERT_EQ(s.fill_node_slot(id, "C", {v, v}, slot), S_OK);
    ids.push_back(id);
  }
  for (const char* p : {"plain", "indexed"}) {
    SCOPED_TRACE(p);
    long long code = 0;
    ASSERT_EQ(s.get_node_prop_str_to_i("C", p, "red", code), S_OK);
    std::unique_ptr<index_iterator<true>> cur;
    ASSERT_EQ(s.get_node_iterator_by_cached(cur, "C", p, static_cast<uint64_t>(code)), S_OK);
    auto got = scan(cur);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], (std::pair<std::string, uint32_t>{"red", ids[0]}));
    EXPECT_EQ(got[1].second, ids[2]);
    EXPECT_EQ(s.get_node_iterator_by_cached(cur, "C", p, 999), S_NOT_FOUND);
  }
}

}  // namespace
}  // namespace vorn::graph::storage::testing::index_order_test
