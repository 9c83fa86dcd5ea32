// Checking conditions: every operator on every comparable type, held in the record and not, against
// a plain model of the comparison; values that cannot be read; list tests per type; type tests; the
// AND/OR codes with their short-circuits; one storage read per entity per check.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "tests/graph/algorithms/filter/v2/filter_fixture.h"

namespace vorn::test::condition_check_test {
namespace {

using Filter = condition_filter_v2;

const char* const kOps[] = {"=", "!=", "<", "<=", ">", ">="};

template <class T>
bool model(const std::string& op, const T& a, const T& b) {
  if (op == "=") return a == b;
  if (op == "!=") return !(a == b);
  if (op == "<") return a < b;
  if (op == "<=") return a <= b;
  if (op == ">") return a > b;
  return a >= b;
}

// One property of node p1 with literals below, at and above its value, written as the condition
// language takes them.
struct typed_case {
  const char* prop;
  enum { integer, real, text } kind;
  std::string value;                  // p1's value
  std::vector<std::string> literals;  // as written in the condition
  std::vector<std::string> meant;     // the literal's value, for the model
};

const std::vector<typed_case>& typed_cases() {
  static const std::vector<typed_case> cases = {
      {"b", typed_case::integer, "1", {"0", "1", "2", "false", "true"}, {"0", "1", "2", "0", "1"}},
      {"i8", typed_case::integer, "-3", {"-4", "-3", "-2", "300"}, {"-4", "-3", "-2", "300"}},
      {"i16", typed_case::integer, "-300", {"-301", "-300", "-299"}, {"-301", "-300", "-299"}},
      {"i32", typed_case::integer, "70000", {"69999", "70000", "\"70001\""}, {"69999", "70000", "70001"}},
      {"i64", typed_case::integer, "-5000000000", {"-5000000001", "-5000000000", "5000000000"},
       {"-5000000001", "-5000000000", "5000000000"}},
      {"ts", typed_case::integer, "1700000000", {"1699999999", "1700000000", "1700000001"},
       {"1699999999", "1700000000", "1700000001"}},
      {"f32", typed_case::real, "1.5", {"1", "\"1.5\"", "\"1.50001\"", "2"}, {"1", "1.5", "1.50001", "2"}},
      {"f64", typed_case::real, "-2.25", {"-3", "-2.25", "\"-2.0\"", "9223372036854775807"},
       {"-3", "-2.25", "-2", "9223372036854775807"}},
      {"s", typed_case::text, "m", {"l", "m", "mm", "n", "M", "\"m \""}, {"l", "m", "mm", "n", "M", "m "}},
      {"t", typed_case::text, "mm", {"m", "mm", "mn", "z"}, {"m", "mm", "mn", "z"}},
  };
  return cases;
}

class ConditionCheck : public filter_fixture {};

TEST_F(ConditionCheck, EveryOperatorOnEveryTypeHeldInTheRecordOrNot) {
  for (const auto& t : typed_cases()) {
    for (const std::string prefix : {"", "u"}) {
      for (size_t k = 0; k < t.literals.size(); ++k) {
        for (const char* op : kOps) {
          const std::string text = "node::P." + prefix + t.prop + " " + op + " " + t.literals[k];
          SCOPED_TRACE(text);
          bool want;
          if (t.kind == typed_case::integer) want = model<int64_t>(op, std::stoll(t.value), std::stoll(t.meant[k]));
          else if (t.kind == typed_case::real) want = model<double>(op, std::stod(t.value), std::stod(t.meant[k]));
          else want = model<std::string>(op, t.value, t.meant[k]);
          EXPECT_EQ(check_node(text, p1), want ? CHECK_PASS : CHECK_NODE_FAILED);
          // The same property of a node of another type is not tested.
          EXPECT_EQ(check_node("node::P." + prefix + t.prop + " " + op + " " + t.literals[k], q1), CHECK_PASS);
        }
      }
    }
  }
}

TEST_F(ConditionCheck, TypesWithoutANumberCompareAsText) {
  struct tc {
    const char* text;
    int want;
  };
  const tc cases[] = {
      // A date is quoted: unquoted, 2024-01-31 scans as the integer 2024 and the word -01-31.
      {"node::P.ud = \"2024-01-31\"", CHECK_PASS},  {"node::P.ud != \"2024-01-31\"", CHECK_NODE_FAILED},
      {"node::P.ud < \"2024-02-01\"", CHECK_PASS},  {"node::P.ud > \"2024-02-01\"", CHECK_NODE_FAILED},
      {"node::P.ud >= \"2024-01-31\"", CHECK_PASS}, {"node::P.ud <= \"2024-01-30\"", CHECK_NODE_FAILED},
      {"node::P.ubin = bytes", CHECK_PASS},           {"node::P.ubin > bytea", CHECK_PASS},
      {"node::P.ud IN (\"2023-12-01\", \"2024-01-31\")", CHECK_PASS},
      {"node::P.ud NOTIN (\"2024-01-31\")", CHECK_NODE_FAILED},
      {"node::P.ud = 2024-01-31", -1},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.text);
    EXPECT_EQ(check_node(t.text, p1), t.want);
  }
}

TEST_F(ConditionCheck, TextOrderIsByteOrderNeverCodeOrder) {
  // p2's string "a" was stored after p1's "m", so its code is the larger: an order by codes would
  // put "a" after "m".
  long long code_m = 0, code_a = 0;
  ASSERT_EQ(graph->get_node_prop_str_to_i("P", "s", "m", code_m), S_OK);
  ASSERT_EQ(graph->get_node_prop_str_to_i("P", "s", "a", code_a), S_OK);
  ASSERT_LT(code_m, code_a);
  EXPECT_EQ(check_node("node::P.s < m", p2), CHECK_PASS);
  EXPECT_EQ(check_node("node::P.s > a", p1), CHECK_PASS);
  EXPECT_EQ(check_node("node::P.s > m", p2), CHECK_NODE_FAILED);
  // Bytes above 0x7f sort after every ASCII byte.
  EXPECT_EQ(check_node("node::P.s < \"\xc3\xa9\"", p1), CHECK_PASS);
}

TEST_F(ConditionCheck, UnreadableValuesFailUnderEveryOperator) {
  // p3 stored no numbers: those not held in the record have no value (the ones held in the record
  // read as the zeros of the slot, which are values).
  for (const std::string prop : {"ub", "ui8", "ui16", "ui32", "ui64", "uts", "uf32", "uf64"}) {
    for (const char* op : kOps) {
      const std::string text = "node::P." + prop + " " + op + " 5";
      SCOPED_TRACE(text);
      EXPECT_EQ(check_node(text, p3), CHECK_NODE_FAILED);
    }
    EXPECT_EQ(check_node("node::P." + prop + " NOTIN (5)", p3), CHECK_NODE_FAILED);
    EXPECT_EQ(check_node("node::P." + prop + " IN (5)", p3), CHECK_NODE_FAILED);
  }
  EXPECT_EQ(check_node("node::P.i32 = 0", p3), CHECK_PASS);

  // A node outside the table: values not held in a record cannot be read.
  Filter f(graph.get());
  ASSERT_TRUE(f.sql_parser("node::P.ui32 != 5"));
  const uint32_t beyond = static_cast<uint32_t>(graph->get_node_id_size());
  EXPECT_EQ(f.check_conditions(node_rec(p1), no_edge(), beyond, beyond), CHECK_NODE_FAILED);

  // A storage error, returned or thrown, fails the comparison on its side.
  for (const std::string text : {"node::P.ui32 != 5", "node::P.us != zz", "node::P.us NOTIN (zz)"}) {
    SCOPED_TRACE(text);
    ASSERT_TRUE(f.sql_parser(text));
    EXPECT_EQ(f.check_conditions(node_rec(p1), no_edge(), p1, p1), CHECK_PASS);
    storage.fail("get_node_values", S_STORAGE_ERROR);
    EXPECT_EQ(f.check_conditions(node_rec(p1), no_edge(), p1, p1), CHECK_NODE_FAILED);
    storage.throw_on("get_node_values");
    EXPECT_EQ(f.check_conditions(node_rec(p1), no_edge(), p1, p1), CHECK_NODE_FAILED);
  }
  ASSERT_TRUE(f.sql_parser("edge::E.ui32 != 5"));
  const auto& rec = *reinterpret_cast<const vorn::global::rel_entity_ref*>(out_rec(p1));
  EXPECT_EQ(f.check_conditions(node_rec(p2), &rec, p1, p2), CHECK_PASS);
  storage.fail("get_edge_values", S_STORAGE_ERROR);
  EXPECT_EQ(f.check_conditions(node_rec(p2), &rec, p1, p2), CHECK_EDGE_FAILED);
  // An edge record that names no stored edge (the wrong owner) cannot be read either.
  EXPECT_EQ(f.check_conditions(node_rec(p2), &rec, p3, p2), CHECK_EDGE_FAILED);
}

TEST_F(ConditionCheck, ListsPerType) {
  struct tc {
    std::string prop;
    std::string member;  // a list holding p1's value (written differently where the type allows)
    std::string other;   // a list without it
  };
  const tc cases[] = {
      {"b", "(true)", "(0, 5)"},
      {"i8", "(1, -3)", "(3)"},
      {"i16", "(\"-300\")", "(300)"},
      {"i32", "(70000, 1)", "(-70000)"},
      {"i64", "(-5000000000)", "(5000000000)"},
      {"ts", "(1700000000)", "(1)"},
      // Floats compare as doubles: "1.50" is 1.5, whatever its text.
      {"f32", "(\"1.50\", 2)", "(\"1.25\")"},
      {"f64", "(\"-2.250\")", "(\"-2.2\")"},
      {"s", "(x, m)", "(mm, a)"},
      {"t", "(mm)", "(m, nowhere)"},
  };
  for (const auto& t : cases) {
    for (const std::string prefix : {"", "u"}) {
      const std::string prop = "node::P." + prefix + t.prop;
      SCOPED_TRACE(prop);
      EXPECT_EQ(check_node(prop + " IN " + t.member, p1), CHECK_PASS);
      EXPECT_EQ(check_node(prop + " IN " + t.other, p1), CHECK_NODE_FAILED);
      EXPECT_EQ(check_node(prop + " NOTIN " + t.member, p1), CHECK_NODE_FAILED);
      EXPECT_EQ(check_node(prop + " NOTIN " + t.other, p1), CHECK_PASS);
      EXPECT_EQ(check_node(prop + " IN " + t.member, q1), CHECK_PASS);  // another type
    }
  }
  // Empty lists: IN holds for nothing, NOTIN for everything.
  EXPECT_EQ(check_node("node::P.s IN ()", p1), CHECK_NODE_FAILED);
  EXPECT_EQ(check_node("node::P.us NOTIN ()", p1), CHECK_PASS);
  EXPECT_EQ(check_out_edge("edge::E.s IN ()", p1), CHECK_EDGE_FAILED);
  EXPECT_EQ(check_out_edge("edge::E.us NOTIN ()", p1), CHECK_PASS);
}

TEST_F(ConditionCheck, Float32LiteralsMeetTheFloatsTheyWrite) {
  // 0.1 has no exact float: the stored value is the float nearest to 0.1, and so is the literal.
  // (Real literals are quoted: an unquoted "." is outside the language.)
  const uint32_t p = node("P", both({{"f32", "0.1"}}, {}));
  struct tc {
    const char* op_and_literal;
    int want;
  };
  const tc cases[] = {
      {"= \"0.1\"", CHECK_PASS},          {"!= \"0.1\"", CHECK_NODE_FAILED},
      {"< \"0.1\"", CHECK_NODE_FAILED},   {">= \"0.1\"", CHECK_PASS},
      {"<= \"0.1\"", CHECK_PASS},         {"> \"0.1\"", CHECK_NODE_FAILED},
      {"IN (\"0.1\", 7)", CHECK_PASS},    {"NOTIN (\"0.1\")", CHECK_NODE_FAILED},
      {"= \"0.100000001\"", CHECK_PASS},  // the same float
      {"= \"0.1000001\"", CHECK_NODE_FAILED},
      {"< \"1e300\"", CHECK_PASS},        {"> \"-1e300\"", CHECK_PASS},  // beyond float range: still ordered
  };
  for (const std::string prefix : {"", "u"}) {
    for (const auto& t : cases) {
      const std::string text = "node::P." + prefix + "f32 " + t.op_and_literal;
      SCOPED_TRACE(text);
      EXPECT_EQ(check_node(text, p), t.want);
    }
  }
  // A float64 property keeps the double: 0.1 stored as a double is not the float 0.1.
  const uint32_t d = node("P", both({{"f64", "0.1"}}, {}));
  EXPECT_EQ(check_node("node::P.f64 = \"0.1\"", d), CHECK_PASS);
  EXPECT_EQ(check_node("node::P.f64 = \"0.10000000149011612\"", d), CHECK_NODE_FAILED);
}

TEST_F(ConditionCheck, TypeOperands) {
  struct tc {
    std::string text;
    uint32_t node;
    int want;
  };
  const std::string lower = P < Q ? "P" : "Q", higher = P < Q ? "Q" : "P";
  const tc cases[] = {
      {"node.x = P", p1, CHECK_PASS},
      {"node.x = P", q1, CHECK_NODE_FAILED},
      {"node.x != P", q1, CHECK_PASS},
      {"node.anything = Q", q1, CHECK_PASS},
      {"node.x < " + higher, P < Q ? p1 : q1, CHECK_PASS},
      {"node.x > " + lower, P < Q ? p1 : q1, CHECK_NODE_FAILED},
      {"node.x IN (P, Q)", q1, CHECK_PASS},
      {"node.x IN (Q)", p1, CHECK_NODE_FAILED},
      {"node.x NOTIN (Q)", p1, CHECK_PASS},
      {"node.x NOTIN (Q, P)", p1, CHECK_NODE_FAILED},
      // Without an edge the placeholder record's type is no edge type.
      {"edge.x = E", p1, CHECK_EDGE_FAILED},
      {"edge.x != E", p1, CHECK_PASS},
      {"edge::E.i32 = 1", p1, CHECK_PASS},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.text);
    EXPECT_EQ(check_node(t.text, t.node), t.want);
  }
}

TEST_F(ConditionCheck, EdgePropertiesFromEitherList) {
  struct tc {
    const char* text;
    int want;       // on the E edge p1 -> p2
    int on_f_edge;  // on the F edge p2 -> p1
  };
  const tc cases[] = {
      {"edge::E.i32 = 12", CHECK_PASS, CHECK_PASS},
      {"edge::E.i32 > 12", CHECK_EDGE_FAILED, CHECK_PASS},
      {"edge::E.ui32 = -12", CHECK_PASS, CHECK_PASS},
      {"edge::E.ui32 >= -11", CHECK_EDGE_FAILED, CHECK_PASS},
      {"edge::E.f64 < \"0.75\"", CHECK_PASS, CHECK_PASS},
      {"edge::E.uf64 = \"-0.5\"", CHECK_PASS, CHECK_PASS},
      {"edge::E.s = heavy", CHECK_PASS, CHECK_PASS},
      {"edge::E.s < heavy", CHECK_EDGE_FAILED, CHECK_PASS},
      {"edge::E.us = light", CHECK_PASS, CHECK_PASS},
      {"edge::E.us NOTIN (light)", CHECK_EDGE_FAILED, CHECK_PASS},
      {"edge::E.ud = \"2020-02-29\"", CHECK_PASS, CHECK_PASS},
      {"edge.x = E", CHECK_PASS, CHECK_EDGE_FAILED},
      {"edge.x IN (F)", CHECK_EDGE_FAILED, CHECK_PASS},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.text);
    EXPECT_EQ(check_out_edge(t.text, p1), t.want);
    Filter f(graph.get());
    ASSERT_TRUE(f.sql_parser(t.text));
    // The same edge seen from its end node's in-list: the key is (other end, owner, rel id).
    EXPECT_EQ(f.check_conditions(node_rec(p1), in_rec(p2), p2, p1), t.want);
    EXPECT_EQ(f.check_conditions(node_rec(p1), out_rec(p2), p2, p1), t.on_f_edge);
  }
  EXPECT_EQ(check_out_edge("edge::F.nope = 1", p1), -1);
}

TEST_F(ConditionCheck, AndOrCodesAndShortCircuits) {
  // Checked on the edge p1 -E-> p2 and its end node p2.
  const std::string node_fails = "node::P.i32 = 1", edge_fails = "edge::E.i32 = 1";
  const std::string node_passes = "node::P.i32 = -70000", edge_passes = "edge::E.i32 = 12";
  struct tc {
    std::string text;
    int want;
  };
  const tc cases[] = {
      {node_fails + " AND " + edge_fails, CHECK_NODE_FAILED},
      {edge_fails + " AND " + node_fails, CHECK_EDGE_FAILED},
      {node_passes + " AND " + edge_fails, CHECK_EDGE_FAILED},
      {node_passes + " AND " + edge_passes, CHECK_PASS},
      {node_fails + " OR " + edge_fails, CHECK_NODE_FAILED},
      {edge_fails + " OR " + node_fails, CHECK_NODE_FAILED},
      {edge_fails + " OR " + edge_fails, CHECK_EDGE_FAILED},
      {node_fails + " OR " + edge_passes, CHECK_PASS},
      {edge_passes + " OR " + node_fails, CHECK_PASS},
      // Grouped to the right: a AND (b OR c).
      {node_passes + " AND " + node_fails + " OR " + edge_passes, CHECK_PASS},
      {"(" + node_passes + " AND " + node_fails + ") OR " + edge_fails, CHECK_NODE_FAILED},
      {node_fails + " OR " + node_fails + " OR " + node_passes, CHECK_PASS},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.text);
    EXPECT_EQ(check_out_edge(t.text, p1), t.want);
  }

  // The side not looked at is not read: the values not held in the record would need storage.
  Filter f(graph.get());
  const int before = storage.calls("get_node_values");
  ASSERT_TRUE(f.sql_parser("node::P.i32 = 1 AND node::P.ui32 = 70000"));
  EXPECT_EQ(f.check_conditions(node_rec(p1), no_edge(), p1, p1), CHECK_NODE_FAILED);
  ASSERT_TRUE(f.sql_parser("node::P.i32 = 70000 OR node::P.ui32 = 1"));
  EXPECT_EQ(f.check_conditions(node_rec(p1), no_edge(), p1, p1), CHECK_PASS);
  EXPECT_EQ(storage.calls("get_node_values"), before);
}

TEST_F(ConditionCheck, StoredValuesReadOncePerCheck) {
  Filter f(graph.get());
  ASSERT_TRUE(f.sql_parser(
      "node::P.ui32 = 70000 AND node::P.ui64 < 0 AND node::P.us IN (a, b, m) AND node::P.s >= m AND "
      "edge::E.ui32 = -12 AND edge::E.us NOTIN (x, y, z) AND edge::E.s > a"));
  const int nodes_before = storage.calls("get_node_values"), edges_before = storage.calls("get_edge_values");
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(f.check_conditions(node_rec(p2), out_rec(p1), p1, p2), CHECK_NODE_FAILED);  // p2's i32 is -70000
  EXPECT_EQ(storage.calls("get_node_values") - nodes_before, 3);
  EXPECT_EQ(storage.calls("get_edge_values") - edges_before, 0);  // the node side failed first
  for (int i = 0; i < 3; ++i) EXPECT_EQ(f.check_conditions(node_rec(p1), out_rec(p1), p1, p1), CHECK_PASS);
  EXPECT_EQ(storage.calls("get_node_values") - nodes_before, 6);
  EXPECT_EQ(storage.calls("get_edge_values") - edges_before, 3);
}

}  // namespace
}  // namespace vorn::test::condition_check_test
