// Property-map rules: the rule-map build and the two record checks over a real graph's records,
// for every kind of property they tell apart, and the whole-filter pattern.
#include <gtest/gtest.h>

#include "graph/algorithms/qmt/qmt_rules.h"
#include "graph/inmem-db/src/v2/kernels/adjacency_view.h"
#include "graph/inmem-db/src/v2/store/adjacency_cache.h"
#include "tests/graph/algorithms/qmt/qmt_fixture.h"

namespace vorn::test::rules_test {
namespace {

using graph::memdb::qmt::build_rule_map;
using graph::memdb::qmt::record_filter;
using graph::memdb::qmt::rule_map;
using graph::memdb::v2::adjacency_view_of;
using graph::memdb::v2::kernels::side_in;
using graph::memdb::v2::kernels::side_out;
namespace node_rules = graph::memdb::v2::utils::node;
namespace edge_rules = graph::memdb::v2::utils::edge;

struct text_case {
  const char* property;
  const char* text;
  bool match;
};

TEST(QmtRules, NodeValuesAgainstTexts) {
  qmt_graph t;
  const uint32_t n = t.node("P", {{"k", "12"},
                                  {"name", "Alice"},
                                  {"code", "X1"},
                                  {"flag", "1"},
                                  {"f32", "0.1"},
                                  {"f32u", "0.5"},
                                  {"f64", "0.1"}});
  const uint32_t half = t.node("P", {{"f32", "0.5"}});
  const uint32_t other = t.node("Q", {{"k", "12"}});
  entity_schema_s p;
  ASSERT_EQ(t.g->get_node_schema("P", p, true), S_OK);
  const auto ref = adjacency_view_of(*t.g);
  const auto check = [&](uint32_t id, const std::string& name, const std::string& text) {
    const entity_property_i* def = nullptr;
    for (const auto& q : p.props)
      if (q.name == name) def = &q;
    EXPECT_NE(def, nullptr) << name;
    return node_rules::check_node_rules<true>(ref->node_record(id), p, def, t.g.get(), id, name, text);
  };
  const std::vector<text_case> cases = {
      {"k", "12", true},         {"k", "+12", true},        {"k", "12abc", true},      {"k", "  12", true},
      {"k", "abc", false},       {"k", "", false},          {"k", "0x0c", false},      {"k", "13", false},
      {"k", "99999999999999999999", false},  // out of range: no match, nothing thrown
      {"flag", "1", true},       {"flag", "0", false},      {"flag", "true", false},
      {"f64", "0.1", true},      {"f64", "1e-1", true},     {"f64", "0.10000001", false},
      {"f32", "0.1", true},  // a float32 compares as float: the text rounds to the stored float
      {"f32u", "0.5", true},     {"f32u", "0.25", false},
      {"name", "Alice", true},   {"name", "alice", false},  {"name", "Ali", false},    {"name", "Alice ", false},
      {"code", "X1", true},      {"code", "x1", false},     {"code", "never stored", false},
  };
  for (const text_case& c : cases) {
    EXPECT_EQ(check(n, c.property, c.text), c.match) << c.property << "=" << c.text;
    // A prepared filter (numeric texts read once) agrees with the check.
    record_filter f;
    ASSERT_EQ(f.prepare(t.g.get(), true, "P", {{c.property, c.text}}), S_OK);
    EXPECT_EQ(f.pass_node(ref->node_record(n), n, t.g.get()), c.match) << "filter " << c.property << "=" << c.text;
  }
  EXPECT_TRUE(check(half, "f32", "0.5"));
  // Another type's record never passes, whatever its values; a null definition tests the type only.
  EXPECT_FALSE(check(other, "k", "12"));
  EXPECT_TRUE(node_rules::check_node_rules<true>(ref->node_record(n), p, nullptr, t.g.get(), n, "", ""));
  EXPECT_FALSE(node_rules::check_node_rules<true>(ref->node_record(other), p, nullptr, t.g.get(), other, "", ""));
  // A deleted node's record (type 254) never passes.
  const uint32_t gone = t.node("P", {{"k", "12"}});
  ASSERT_EQ(t.g->remove_node(gone), S_OK);
  const auto after = adjacency_view_of(*t.g);
  entity_property_i k = p.props[0];
  EXPECT_FALSE(node_rules::check_node_rules<true>(after->node_record(gone), p, &k, t.g.get(), gone, "k", "12"));
}

// A rule on a float column compares in the column's own width: a float32 finds the texts that
// round to the float it holds (cached or read from storage), a float64 only those that read as its
// double.
TEST(QmtRules, FloatRulesCompareInTheColumnsWidth) {
  qmt_graph t;
  struct row {
    const char* property;
    const char* stored;
    const char* text;
    bool match;
  };
  const std::vector<row> rows = {
      {"f32", "0.1", "0.1", true},
      {"f32", "0.1", "1e-1", true},
      {"f32", "0.1", "0.10000000149011612", true},  // the stored float, written out in full
      {"f32", "0.1", "0.1000001", false},
      {"f32u", "0.1", "0.1", true},
      {"f32u", "0.1", "0.2", false},
      {"f32", "0.5", "0.5", true},
      {"f32", "0.5", "0.25", false},
      {"f32", "1e-7", "1e-7", true},
      {"f32", "1e-7", "0.0000001", true},
      {"f32", "1e-7", "1.0000001e-7", false},
      {"f32u", "1e-7", "1e-7", true},
      // Values only a double tells apart are one float.
      {"f32", "0.30000000000000004", "0.3", true},
      {"f32", "0.30000000000000004", "0.30000000000000004", true},
      {"f64", "0.30000000000000004", "0.30000000000000004", true},
      {"f64", "0.30000000000000004", "0.3", false},
      {"f64", "0.1", "0.1", true},
      {"f64", "0.1", "0.10000000149011612", false},
      {"f64", "0.5", "0.5", true},
      {"f64", "1e-7", "1e-7", true},
      {"f64", "1e-7", "1.0000001e-7", false},
      {"f64", "1e300", "1e300", true},
      // Beyond the float range: the largest float, then infinity.
      {"f32", "3.4028235e38", "3.4028235e38", true},
      {"f32", "3.4028235e38", "3.4028234663852886e38", true},
      {"f32", "3.4028235e38", "1e300", false},
      {"f32", "0", "-0", true},
      {"f32", "0", "nan", false},
  };
  entity_schema_s p;
  ASSERT_EQ(t.g->get_node_schema("P", p, true), S_OK);
  std::vector<uint32_t> ids;
  for (const row& r : rows) ids.push_back(t.node("P", {{r.property, r.stored}}));
  const auto ref = adjacency_view_of(*t.g);
  for (size_t i = 0; i < rows.size(); ++i) {
    const row& r = rows[i];
    const entity_property_i* def = nullptr;
    for (const auto& q : p.props)
      if (q.name == r.property) def = &q;
    ASSERT_NE(def, nullptr) << r.property;
    const std::string what = std::string(r.property) + " " + r.stored + " against " + r.text;
    EXPECT_EQ(node_rules::check_node_rules<true>(ref->node_record(ids[i]), p, def, t.g.get(), ids[i], r.property,
                                                 r.text),
              r.match)
        << what;
    record_filter f;
    ASSERT_EQ(f.prepare(t.g.get(), true, "P", {{r.property, r.text}}), S_OK);
    EXPECT_EQ(f.pass_node(ref->node_record(ids[i]), ids[i], t.g.get()), r.match) << "filter " << what;
  }
}

TEST(QmtRules, EdgeRecordsFromEitherEndReadTheSameEdge) {
  qmt_graph t;
  const uint32_t a = t.node("P"), b = t.node("P");
  t.link("E", a, b, {{"w", "5"}, {"s", "hi"}});
  t.link("F", a, b, {{"w", "5"}});
  entity_schema_s e;
  ASSERT_EQ(t.g->get_edge_schema("E", e, true), S_OK);
  const auto ref = adjacency_view_of(*t.g);
  const auto& v = *ref;
  const auto def = [&](const std::string& name) {
    for (const auto& q : e.props)
      if (q.name == name) return q;
    ADD_FAILURE() << name;
    return entity_property_i{};
  };
  const entity_property_i w = def("w"), s = def("s");
  // The out record in a's row and the in record in b's row.
  for (const auto& [owner, side] : {std::pair{a, side_out}, std::pair{b, side_in}}) {
    for (uint64_t i = v.begin(side, owner); i < v.end(side, owner); ++i) {
      const uint8_t* rec = v.record(side, owner, i);
      const bool is_e = v.edge_types(side)[i] == e.type_i;
      EXPECT_EQ(edge_rules::check_edge_rules<true>(rec, e, &w, t.g.get(), owner, "w", "5"), is_e);
      EXPECT_FALSE(edge_rules::check_edge_rules<true>(rec, e, &w, t.g.get(), owner, "w", "6"));
      EXPECT_EQ(edge_rules::check_edge_rules<true>(rec, e, &s, t.g.get(), owner, "s", "hi"), is_e);
      EXPECT_FALSE(edge_rules::check_edge_rules<true>(rec, e, &s, t.g.get(), owner, "s", "Hi"));
    }
  }
}

TEST(QmtRules, RuleMapsAndFilters) {
  qmt_graph t;
  entity_schema_s p, z;
  ASSERT_EQ(t.g->get_node_schema("P", p, true), S_OK);
  ASSERT_EQ(t.g->get_node_schema("Z", z, true), S_OK);
  rule_map rules;
  EXPECT_EQ(build_rule_map(p, {}, rules), S_OK);
  EXPECT_TRUE(rules.empty());
  EXPECT_EQ(build_rule_map(p, {{"k", "1"}, {"name", "x"}}, rules), S_OK);
  EXPECT_EQ(rules.size(), 2u);
  EXPECT_EQ(rules.at("name").type, String);
  rule_map bad;
  EXPECT_EQ(build_rule_map(p, {{"K", "1"}}, bad), S_INVALID_PARAMETER);   // byte-exact names
  EXPECT_EQ(build_rule_map(p, {{"", "1"}}, bad), S_INVALID_PARAMETER);
  EXPECT_EQ(build_rule_map(z, {{"k", "1"}}, bad), S_INVALID_PARAMETER);   // a type without properties

  // Filters: an empty name lets everything through and ignores its map; an unknown type passes the
  // store's status on; an empty map tests the type byte; several rules must all hold.
  const uint32_t n1 = t.node("P", {{"k", "1"}, {"name", "x"}});
  const uint32_t n2 = t.node("P", {{"k", "1"}, {"name", "y"}});
  const uint32_t q = t.node("Q", {{"k", "1"}});
  const auto ref = adjacency_view_of(*t.g);
  record_filter f;
  EXPECT_EQ(f.prepare(t.g.get(), true, "", {{"nosuch", "1"}}), S_OK);
  EXPECT_TRUE(f.pass_node(ref->node_record(q), q, t.g.get()));
  EXPECT_NE(f.prepare(t.g.get(), true, "NoSuchType", {}), S_OK);
  EXPECT_EQ(f.prepare(t.g.get(), true, "P", {{"nosuch", "1"}}), S_INVALID_PARAMETER);
  ASSERT_EQ(f.prepare(t.g.get(), true, "P", {}), S_OK);
  EXPECT_TRUE(f.pass_node(ref->node_record(n1), n1, t.g.get()));
  EXPECT_FALSE(f.pass_node(ref->node_record(q), q, t.g.get()));
  EXPECT_FALSE(f.pass_node(nullptr, 1u << 30, t.g.get()));
  ASSERT_EQ(f.prepare(t.g.get(), true, "P", {{"k", "1"}, {"name", "x"}}), S_OK);
  EXPECT_TRUE(f.pass_node(ref->node_record(n1), n1, t.g.get()));
  EXPECT_FALSE(f.pass_node(ref->node_record(n2), n2, t.g.get()));
  EXPECT_FALSE(f.pass_node(ref->node_record(q), q, t.g.get()));
}

}  // namespace
}  // namespace vorn::test::rules_test
