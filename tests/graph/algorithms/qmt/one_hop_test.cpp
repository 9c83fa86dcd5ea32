// Filtered one-hop queries through the facade: statuses in their order and what each leaves of the
// output, the error log, the edge-type filters, end-node filters, directions and self-loops.
#include <gtest/gtest.h>

#include <functional>

#include "bedrock/log.h"
#include "tests/graph/algorithms/qmt/qmt_fixture.h"
#include "graph/inmem-db/src/v2/graph_result_types.h"

namespace vorn::test::one_hop_test {
namespace {

using graph::memdb::edge_list;

class QmtOneHop : public ::testing::Test {
 protected:
  void SetUp() override {
    s1 = t.node("P", {{"k", "1"}, {"name", "s"}});
    s2 = t.node("P", {{"k", "1"}, {"name", "s"}});
    a = t.node("P", {{"k", "2"}, {"name", "a"}});
    q = t.node("Q", {{"k", "3"}});
    e1 = t.link("E", s1, a);
    e2 = t.link("F", s1, q);
    e3 = t.link("E", q, s1);
    e4 = t.link("E", s1, s1);  // self-loop
    e5 = t.link("E", s1, s2);
    e6 = t.link("Y", a, s2);
  }
  std::vector<edge_key> one(const std::string& edge_type, bool include, const std::string& end_type,
                            const props_t& end_props, SearchDirectionType dir, STATUS_ENUM want = S_OK) {
    edge_list out;
    EXPECT_EQ(t.g->query_neighbour_with_edge_filter("P", {{"k", "1"}}, edge_type, include, end_type, end_props, dir,
                                                    out),
              want);
    return sorted(edge_keys(out));
  }
  std::vector<edge_key> multi(const std::vector<std::string>& types, SearchDirectionType dir) {
    edge_list out;
    EXPECT_EQ(t.g->query_neighbour_with_multi_edge_filter("P", {{"k", "1"}}, types, "", {}, dir, out), S_OK);
    return sorted(edge_keys(out));
  }
  static std::vector<edge_key> sorted(std::vector<edge_key> v) {
    std::sort(v.begin(), v.end());
    return v;
  }
  static std::vector<edge_key> keys(std::initializer_list<edge_id> es) {
    std::vector<edge_key> v;
    for (const edge_id& e : es) v.push_back(key_of(e));
    return sorted(v);
  }

  qmt_graph t;
  uint32_t s1 = 0, s2 = 0, a = 0, q = 0;
  edge_id e1, e2, e3, e4, e5, e6;
};

TEST_F(QmtOneHop, EdgeTypeFiltersDirectionsAndSelfLoops) {
  // Out edges of both start nodes of type E: the self-loop once, s1 -> s2 once (from s1's out row).
  EXPECT_EQ(one("E", true, "", {}, SearchOut), keys({e1, e4, e5}));
  EXPECT_EQ(one("E", true, "", {}, SearchIn), keys({e3, e4, e5}));
  // Both: the self-loop once, the edge between the two start nodes once from each end.
  {
    edge_list out;
    ASSERT_EQ(t.g->query_neighbour_with_edge_filter("P", {{"k", "1"}}, "E", true, "", {}, SearchBoth, out), S_OK);
    const auto got = sorted(edge_keys(out));
    auto want = keys({e1, e3, e4, e5, e5});
    EXPECT_EQ(got, want);
    // Grouped by start node, out-table edges first: s1's block is its three out edges, then e3
    // (its self-loop once); s2's block is e5 alone, before or after it.
    const std::vector<edge_key> got_order = edge_keys(out);
    const auto s1_block_at = [&](size_t from) {
      if (from + 4 > got_order.size()) return false;
      for (size_t i = from; i < from + 3; ++i)
        if (std::get<0>(got_order[i]) != s1) return false;
      return got_order[from + 3] == key_of(e3);
    };
    EXPECT_TRUE(s1_block_at(0) || s1_block_at(1));
  }
  // Include false: every other type; an unknown type fails whatever the flag.
  EXPECT_EQ(one("E", false, "", {}, SearchBoth), keys({e2, e6}));
  entity_schema_s none;
  EXPECT_EQ(one("NoSuch", false, "", {}, SearchBoth, t.g->get_edge_schema("NoSuch", none, true)), keys({}));
  EXPECT_EQ(one("E", true, "", {}, static_cast<SearchDirectionType>(3)), keys({}));
  // Several types: a name given twice counts once.
  EXPECT_EQ(multi({"E", "F", "E"}, SearchOut), keys({e1, e2, e4, e5}));
  EXPECT_EQ(multi({"Y"}, SearchIn), keys({e6}));
}

TEST_F(QmtOneHop, EndNodeFilters) {
  // End type without a map: the neighbours of that type; with a map: every entry must hold.
  EXPECT_EQ(one("F", false, "P", {}, SearchOut), keys({e1, e4, e5}));
  EXPECT_EQ(one("F", false, "Q", {}, SearchBoth), keys({e3}));
  EXPECT_EQ(one("E", true, "P", {{"name", "a"}}, SearchOut), keys({e1}));
  EXPECT_EQ(one("E", true, "P", {{"name", "a"}, {"k", "3"}}, SearchOut), keys({}));
  // An empty end type ignores its map, even a map of unknown names.
  EXPECT_EQ(one("E", true, "", {{"nosuch", "1"}}, SearchOut), keys({e1, e4, e5}));
}

TEST_F(QmtOneHop, StatusesInTheirOrderAndWhatTheyLeave) {
  using call = std::function<STATUS_ENUM(edge_list&)>;
  const props_t start{{"k", "1"}};
  entity_schema_s none;
  const STATUS_ENUM node_unknown = t.g->get_node_schema("X", none, true);
  const STATUS_ENUM edge_unknown = t.g->get_edge_schema("X", none, true);
  ASSERT_NE(node_unknown, S_OK);
  ASSERT_NE(edge_unknown, S_OK);
  std::vector<uint32_t> ids;
  const STATUS_ENUM bad_start_prop = t.g->get_node_id_by_prop("P", {{"nosuch", "1"}}, ids);
  ASSERT_NE(bad_start_prop, S_OK);
  struct row {
    const char* what;
    call run;
    STATUS_ENUM want;
    bool untouched;  // the output as the caller passed it; else cleared
  };
  const std::vector<row> rows = {
      {"empty start type", [&](edge_list& o) { return t.g->query_neighbour_with_edge_filter("", start, "E", true, "", {}, SearchOut, o); }, S_INVALID_PARAMETER, true},
      {"empty start map", [&](edge_list& o) { return t.g->query_neighbour_with_edge_filter("P", {}, "E", true, "", {}, SearchOut, o); }, S_INVALID_PARAMETER, true},
      {"empty edge type", [&](edge_list& o) { return t.g->query_neighbour_with_edge_filter("P", start, "", true, "", {}, SearchOut, o); }, S_INVALID_PARAMETER, true},
      {"empty type list", [&](edge_list& o) { return t.g->query_neighbour_with_multi_edge_filter("P", start, {}, "", {}, SearchOut, o); }, S_INVALID_PARAMETER, true},
      {"unknown start type", [&](edge_list& o) { return t.g->query_neighbour_with_edge_filter("X", start, "E", true, "", {}, SearchOut, o); }, node_unknown, true},
      {"end key the end type lacks", [&](edge_list& o) { return t.g->query_neighbour_with_edge_filter("P", start, "E", true, "Q", {{"name", "x"}}, SearchOut, o); }, S_INVALID_PARAMETER, false},
      {"end key on a type without properties", [&](edge_list& o) { return t.g->query_neighbour_with_edge_filter("P", start, "E", true, "Z", {{"k", "1"}}, SearchOut, o); }, S_INVALID_PARAMETER, false},
      {"start property the type lacks", [&](edge_list& o) { return t.g->query_neighbour_with_edge_filter("P", {{"nosuch", "1"}}, "E", true, "", {}, SearchOut, o); }, bad_start_prop, false},
      {"one unknown name among the types", [&](edge_list& o) { return t.g->query_neighbour_with_multi_edge_filter("P", start, {"E", "X"}, "", {}, SearchOut, o); }, edge_unknown, false},
      {"an empty name in the list is looked up", [&](edge_list& o) { return t.g->query_neighbour_with_multi_edge_filter("P", start, {"E", ""}, "", {}, SearchOut, o); }, t.g->get_edge_schema("", none, true), false},
      {"no start node", [&](edge_list& o) { return t.g->query_neighbour_with_edge_filter("P", {{"k", "77"}}, "E", true, "", {}, SearchOut, o); }, S_NOT_FOUND, false},
  };
  for (const row& r : rows) {
    edge_list out;
    out.push_back(edge_id{9, 9, 9, 9});
    STATUS_ENUM s = S_OK;
    const auto lines = log::capture([&] { s = r.run(out); });
    EXPECT_EQ(s, r.want) << r.what;
    EXPECT_EQ(out.size(), r.untouched ? 1u : 0u) << r.what;
    const std::string text = error_line(r.want);
    EXPECT_TRUE(r.want == S_OK || std::any_of(lines.begin(), lines.end(), [&](const log::record& l) {
      return l.level == 2 && l.module == 3 && l.text == text;
    })) << r.what;
  }
  // A successful call holds exactly its result.
  edge_list out;
  out.push_back(edge_id{9, 9, 9, 9});
  ASSERT_EQ(t.g->query_neighbour_with_edge_filter("P", start, "F", true, "", {}, SearchOut, out), S_OK);
  EXPECT_EQ(edge_keys(out), keys({e2}));
}

}  // namespace
}  // namespace vorn::test::one_hop_test
