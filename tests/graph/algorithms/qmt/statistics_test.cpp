// Grouped neighbour counts through the facade: which nodes count (window, smallest distance, once
// per call), the grouping of text, integer and real values with their key forms and order, and the
// statuses with what they leave.
#include <gtest/gtest.h>

#include <functional>

#include "bedrock/log.h"
#include "tests/graph/algorithms/qmt/qmt_fixture.h"

namespace vorn::test::statistics_test {
namespace {

using groups = std::vector<std::pair<std::string, long long>>;

struct counted {
  STATUS_ENUM status = S_OK;
  groups g;
};

counted count(qmt_graph& t, const props_t& start, SearchDirectionType dir, int min, int max,
              const std::string& group = "gt", const std::string& end_type = "P", const props_t& edge_props = {}) {
  std::vector<std::string> keys;
  std::vector<long long> counts;
  counted c;
  c.status = t.g->count_neighbour_with_prop_filter("P", start, "E", edge_props, end_type, group, dir, min, max, keys,
                                                   counts);
  EXPECT_EQ(keys.size(), counts.size());
  for (size_t i = 0; i < keys.size() && i < counts.size(); ++i) c.g.emplace_back(keys[i], counts[i]);
  return c;
}

TEST(QmtStatistics, WhichNodesCount) {
  // A chain s -> a -> b -> c of type E, a triangle s - x - y, and a second start s2 joined to s.
  qmt_graph t;
  const uint32_t s = t.node("P", {{"k", "1"}, {"gt", "s"}});
  const uint32_t a = t.node("P", {{"gt", "a"}}), b = t.node("P", {{"gt", "b"}}), c = t.node("P", {{"gt", "c"}});
  t.link("E", s, a);
  t.link("E", a, b);
  t.link("E", b, c);
  t.link("F", s, c);  // another edge type: never walked
  EXPECT_EQ(count(t, {{"k", "1"}}, SearchOut, 2, 3).g, (groups{{"b", 1}, {"c", 1}}));
  EXPECT_EQ(count(t, {{"k", "1"}}, SearchIn, 1, 3).g, groups{});
  EXPECT_EQ(count(t, {{"k", "1"}}, SearchOut, 1, 10).g, (groups{{"a", 1}, {"b", 1}, {"c", 1}}));  // stops early
  // End type Q: only nodes of that type count; paths go through P nodes.
  const uint32_t q = t.node("Q", {{"gi", "4"}});
  t.link("E", c, q);
  EXPECT_EQ(count(t, {{"k", "1"}}, SearchOut, 1, 4, "gi", "Q").g, (groups{{"4", 1}}));
  EXPECT_EQ(count(t, {{"k", "1"}}, SearchOut, 1, 3, "gi", "Q").g, groups{});
  // Edge properties: only w 1 edges walked.
  t.link("E", s, b, {{"w", "2"}});
  EXPECT_EQ(count(t, {{"k", "1"}}, SearchOut, 1, 1, "gt", "P", {}).g, (groups{{"a", 1}, {"b", 1}}));
  EXPECT_EQ(count(t, {{"k", "1"}}, SearchOut, 1, 1, "gt", "P", {{"w", "0"}}).g, (groups{{"a", 1}}));

  // Triangle of end-type nodes, both directions, min = max = 2: every node is at level 1.
  qmt_graph u;
  const uint32_t ts = u.node("P", {{"k", "1"}, {"gt", "s"}}), tx = u.node("P", {{"gt", "x"}}), ty = u.node("P", {{"gt", "y"}});
  u.link("E", ts, tx);
  u.link("E", tx, ty);
  u.link("E", ty, ts);
  EXPECT_EQ(count(u, {{"k", "1"}}, SearchBoth, 2, 2).g, groups{});
  // Two start nodes joined by an edge count each other; a node both reach counts once.
  const uint32_t s2 = u.node("P", {{"k", "1"}, {"gt", "s2"}});
  u.link("E", ts, s2);
  u.link("E", s2, tx);
  EXPECT_EQ(count(u, {{"k", "1"}}, SearchBoth, 1, 1).g, (groups{{"s", 1}, {"s2", 1}, {"x", 1}, {"y", 1}}));
  EXPECT_EQ(count(u, {{"k", "1"}}, static_cast<SearchDirectionType>(3), 1, 1).g, groups{});
  EXPECT_EQ(count(u, {{"k", "77"}}, SearchBoth, 1, 1).status, S_OK);
}

TEST(QmtStatistics, GroupKeysAndTheirOrder) {
  struct kind_case {
    const char* what;
    const char* property;
    std::vector<std::string> values;  // one end node each
    groups want;
  };
  const std::vector<kind_case> cases = {
      {"texts byte-wise, the empty text first", "gt", {"b", "a", "B", "", "a"}, {{"", 1}, {"B", 1}, {"a", 2}, {"b", 1}}},
      {"integers by value", "gi", {"10", "9", "-1"}, {{"-1", 1}, {"9", 1}, {"10", 1}}},
      {"one integer in several texts", "gi", {"007", "7", "+7"}, {{"7", 3}}},
      {"an empty integer is held as 0", "gi", {"3", ""}, {{"0", 1}, {"3", 1}}},
      {"reals in fixed point", "gr", {"1.5", "2"}, {{"1.500000", 1}, {"2.000000", 1}}},
      {"reals equal to six decimals stay apart", "gr", {"0.0000001", "0.0000002"}, {{"0.000000", 1}, {"0.000000", 1}}},
      {"one real in two texts", "gr", {"0.5", "5e-1"}, {{"0.500000", 2}}},
      {"NaN after the numbers", "gr", {"nan", "-1", "inf"}, {{"-1.000000", 1}, {"inf", 1}, {"nan", 1}}},
  };
  for (const kind_case& c : cases) {
    qmt_graph t;
    const uint32_t s = t.node("P", {{"k", "1"}});
    for (const std::string& v : c.values) t.link("E", s, t.node("P", {{c.property, v}}));
    const counted got = count(t, {{"k", "1"}}, SearchOut, 1, 1, c.property);
    EXPECT_EQ(got.status, S_OK) << c.what;
    EXPECT_EQ(got.g, c.want) << c.what;
  }
}

TEST(QmtStatistics, ARowWrittenBeforeThePropertyTakesItsDefault) {
  qmt_graph t;
  const uint32_t s = t.node("P", {{"k", "1"}});
  t.link("E", s, t.node("Q", {{"gi", "1"}}));
  ASSERT_EQ(t.g->add_node_property("Q", "late", "int64", "42", -1), S_OK);
  t.link("E", s, t.node("Q", {{"late", "42"}}));
  EXPECT_EQ(count(t, {{"k", "1"}}, SearchOut, 1, 1, "late", "Q").g, (groups{{"42", 2}}));
}

TEST(QmtStatistics, StatusesInTheirOrderAndWhatTheyLeave) {
  qmt_graph t;
  t.link("E", t.node("P", {{"k", "1"}}), t.node("P"));
  entity_schema_s none;
  const STATUS_ENUM node_unknown = t.g->get_node_schema("X", none, true);
  const STATUS_ENUM edge_unknown = t.g->get_edge_schema("X", none, true);
  struct row {
    const char* what;
    std::string start, edge, end, group;
    props_t start_props, edge_props;
    int min, max;
    STATUS_ENUM want;
    bool untouched;
  };
  const props_t k1{{"k", "1"}};
  const std::vector<row> rows = {
      {"empty start type", "", "E", "P", "gt", k1, {}, 1, 1, S_INVALID_PARAMETER, true},
      {"empty edge type", "P", "", "P", "gt", k1, {}, 1, 1, S_INVALID_PARAMETER, true},
      {"empty end type", "P", "E", "", "gt", k1, {}, 1, 1, S_INVALID_PARAMETER, true},
      {"empty grouping property", "P", "E", "P", "", k1, {}, 1, 1, S_INVALID_PARAMETER, true},
      {"empty start map", "P", "E", "P", "gt", {}, {}, 1, 1, S_INVALID_PARAMETER, true},
      {"max below min", "P", "E", "P", "gt", k1, {}, 2, 1, S_INVALID_PARAMETER, true},
      {"unknown start type", "X", "E", "P", "gt", k1, {}, 1, 1, node_unknown, true},
      {"unknown end type", "P", "E", "X", "gt", k1, {}, 1, 1, node_unknown, true},
      {"unknown edge type", "P", "X", "P", "gt", k1, {}, 1, 1, edge_unknown, true},
      {"edge property the type lacks", "P", "E", "P", "gt", k1, {{"nosuch", "1"}}, 1, 1, S_INVALID_PARAMETER, true},
      {"grouping property only the start type has", "P", "E", "Q", "gt", k1, {}, 1, 1, S_INVALID_PARAMETER, true},
      {"no start node: 0 and empty", "P", "E", "P", "gt", {{"k", "77"}}, {}, 1, 1, S_OK, false},
  };
  for (const row& r : rows) {
    std::vector<std::string> keys{"old"};
    std::vector<long long> counts{1};
    STATUS_ENUM s = S_OK;
    const auto lines = log::capture([&] {
      s = t.g->count_neighbour_with_prop_filter(r.start, r.start_props, r.edge, r.edge_props, r.end, r.group,
                                                SearchOut, r.min, r.max, keys, counts);
    });
    EXPECT_EQ(s, r.want) << r.what;
    EXPECT_EQ(keys.size(), r.untouched ? 1u : 0u) << r.what;
    EXPECT_EQ(counts.size(), keys.size()) << r.what;
    const std::string text = error_line(r.want);
    EXPECT_TRUE(r.want == S_OK || std::any_of(lines.begin(), lines.end(), [&](const log::record& l) {
      return l.level == 2 && l.module == 3 && l.text == text;
    })) << r.what;
  }
}

}  // namespace
}  // namespace vorn::test::statistics_test
