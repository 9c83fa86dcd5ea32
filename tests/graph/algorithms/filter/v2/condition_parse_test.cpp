// Parsing conditions: the tree's shape and resolution, the refusals (malformed text, tokens left over,
// unknown names, literals that are not values of the property's type, hostile texts), the log
// records, and the flag that tells whether a node failure depends on the node alone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bedrock/log.h"
#include "tests/graph/algorithms/filter/v2/filter_fixture.h"

namespace vorn::test::condition_parse_test {
namespace {

using Filter = condition_filter_v2;
using form = condition_filter_v2::value_form;

class ConditionParse : public filter_fixture {};

TEST_F(ConditionParse, OneComparison) {
  Filter f(graph.get());
  ASSERT_TRUE(f.sql_parser("node::P.i32 >= 18"));
  ASSERT_EQ(f.node_list().size(), 1u);
  const Filter::ASTNode& c = *f.root();
  EXPECT_EQ(f.node_list()[0], f.root());
  EXPECT_EQ(c.index, 0);
  EXPECT_TRUE(c.is_compare);
  EXPECT_EQ(c.op, Filter::op_ge);
  EXPECT_EQ(c.left->operand_kind, Filter::node_property);
  EXPECT_EQ(c.left->property.name, "i32");
  EXPECT_EQ(c.left->type_name, "P");
  EXPECT_EQ(c.left->type_id, P);
  EXPECT_EQ(c.right->token.value, 18);
  EXPECT_EQ(c.form, form::integer);
  EXPECT_TRUE(c.from_record);
}

TEST_F(ConditionParse, AndOrGroupToTheRightAndListInPostOrder) {
  Filter f(graph.get());
  ASSERT_TRUE(f.sql_parser("node::P.i32 > 1 AND edge::E.i32 < 2 OR node.x = P"));
  const auto& list = f.node_list();
  ASSERT_EQ(list.size(), 5u);
  const Filter::ASTNode* root = f.root();
  EXPECT_EQ(root->op, Filter::op_and);
  EXPECT_EQ(root->left->op, Filter::op_gt);
  EXPECT_EQ(root->right->op, Filter::op_or);
  EXPECT_EQ(root->right->left->op, Filter::op_lt);
  EXPECT_EQ(root->right->right->op, Filter::op_eq);
  const std::vector<const Filter::ASTNode*> want = {root->left, root->right->left, root->right->right, root->right, root};
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(list[i], want[i]) << i;
    EXPECT_EQ(list[i]->index, static_cast<int>(i));
  }
  EXPECT_EQ(root->right->right->left->operand_kind, Filter::node_type);
  EXPECT_EQ(root->right->right->left->type_id, P);
}

TEST_F(ConditionParse, Parentheses) {
  Filter f(graph.get());
  ASSERT_TRUE(f.sql_parser("((node::P.i32 = 1))"));
  EXPECT_EQ(f.node_list().size(), 1u);
  EXPECT_EQ(f.root()->op, Filter::op_eq);
  ASSERT_TRUE(f.sql_parser("(node::P.i32 = 1) AND (node::P.i32 = 2)"));
  EXPECT_EQ(f.root()->op, Filter::op_and);
  ASSERT_TRUE(f.sql_parser("(node::P.i32 = 1 OR node::P.i32 = 2) AND node::P.i32 = 3"));
  EXPECT_EQ(f.root()->op, Filter::op_and);
  EXPECT_EQ(f.root()->left->op, Filter::op_or);
}

TEST_F(ConditionParse, LiteralsResolvedForTheProperty) {
  Filter f(graph.get());
  struct tc {
    const char* text;
    form want_form;
    bool from_record;
    int64_t value;
    double real;
  };
  const tc cases[] = {
      {"node::P.i32 = \"18\"", form::integer, true, 18, 0},
      {"node::P.i32 > -5", form::integer, true, -5, 0},
      {"node::P.i32 = 010", form::integer, true, 10, 0},
      {"node::P.ui64 = 5000000000", form::integer, false, 5000000000, 0},
      {"node::P.b = true", form::integer, true, 1, 0},
      {"node::P.b = FALSE", form::integer, true, 0, 0},
      {"node::P.f64 = 1", form::real, true, 0, 1.0},
      {"node::P.uf32 = \"1.5\"", form::real, false, 0, 1.5},
      {"node::P.f64 < -2.5", form::real, true, 0, -2.5},
      // = and != on a string held in the record compare codes; order always compares text.
      {"node::P.s = m", form::code, true, -2, 0},
      {"node::P.s < m", form::text, false, 0, 0},
      {"node::P.us = m", form::text, false, 0, 0},
      {"node::P.ud >= \"2024-01-01\"", form::text, false, 0, 0},
      {"node::P.ubin = bytes", form::text, false, 0, 0},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.text);
    ASSERT_TRUE(f.sql_parser(t.text));
    const Filter::ASTNode& c = *f.root();
    EXPECT_EQ(c.form, t.want_form);
    EXPECT_EQ(c.from_record, t.from_record);
    if (t.want_form == form::integer) {
      EXPECT_EQ(c.right->token.value, t.value);
    }
    if (t.want_form == form::real) {
      EXPECT_EQ(c.right->real_value, t.real);
    }
    if (t.want_form == form::code) {
      long long code = -1;
      ASSERT_EQ(graph->get_node_prop_str_to_i("P", "s", "m", code), S_OK);
      EXPECT_TRUE(c.literal_known);
      EXPECT_EQ(c.right->token.value, code);
    }
  }
  // A text no entity holds has no code: it is marked so and matches nothing.
  ASSERT_TRUE(f.sql_parser("node::P.s = nowhere"));
  EXPECT_FALSE(f.root()->literal_known);
  EXPECT_EQ(f.root()->right->token.value, -1);
  // An integer literal of a string property is looked up as its text.
  ASSERT_TRUE(f.sql_parser("node::P.us = 5"));
  EXPECT_EQ(f.root()->right->token.text, "5");
}

TEST_F(ConditionParse, ListsConvertedToTheType) {
  Filter f(graph.get());
  ASSERT_TRUE(f.sql_parser("node::P.i32 IN (1, 2, \"3\")"));
  EXPECT_EQ(f.root()->right->list, (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(f.root()->list_values, (std::vector<int64_t>{1, 2, 3}));
  ASSERT_TRUE(f.sql_parser("node::P.f64 NOTIN (1, \"-2.25\")"));
  EXPECT_EQ(f.root()->list_reals, (std::vector<double>{1.0, -2.25}));
  ASSERT_TRUE(f.sql_parser("node.x IN (P, Q)"));
  EXPECT_EQ(f.root()->right->list_type_ids, (std::vector<int64_t>{P, Q}));
  // Elements without a dictionary code are dropped from a code list: no entity holds them.
  ASSERT_TRUE(f.sql_parser("node::P.s IN (m, nowhere, a)"));
  EXPECT_EQ(f.root()->form, form::code);
  EXPECT_EQ(f.root()->list_values.size(), 2u);
  // An empty list parses where its "(" is a value of the type.
  EXPECT_TRUE(f.sql_parser("node::P.s IN ()"));
  EXPECT_TRUE(f.sql_parser("node::P.ubin NOTIN ()"));
  EXPECT_FALSE(f.sql_parser("node::P.i32 IN ()"));
  EXPECT_FALSE(f.sql_parser("node.x IN ()"));
}

TEST_F(ConditionParse, Refusals) {
  const std::string deep_parens = std::string(257, '(') + "node::P.i32 = 1" + std::string(257, ')');
  const std::string ok_parens = std::string(256, '(') + "node::P.i32 = 1" + std::string(256, ')');
  auto chain = [](int n) {
    std::string s = "node::P.i32 = 1";
    for (int i = 0; i < n; ++i) s += " AND node::P.i32 = 1";
    return s;
  };
  EXPECT_TRUE(Filter(graph.get()).sql_parser(ok_parens));
  EXPECT_TRUE(Filter(graph.get()).sql_parser(chain(256)));

  const std::string refused[] = {
      // malformed
      "", " ,, ", "()", "(())", "AND node::P.i32 = 1", "node::P.i32 = 1 AND", "= 1", ") node::P.i32 = 1",
      "node::P.i32", "node::P.i32 =", "node::P.i32 IN", "node::P.i32 IN 1, 2", "node::P.i32 = 1 AND OR node::P.i32 = 2",
      // tokens left over around a comparison
      "node::P.i32 = 1 and node::P.i32 = 2", "node::P.i32 = 1 2", "x node::P.i32 = 1", "node::P.i32 = = 1",
      "node::P.i32 IN (1) (2)", "node::P.i32 IN ((1))", "node::P.i32 IN (1) x", "(node::P.i32 = 1) x",
      // bytes outside the language, numbers past 64 bits
      "node::P.i32 = 1.5", "node::P.i32 = 1 #", "node::P.s = 'a'", "node::P.i32 = 99999999999999999999",
      // nesting beyond the limits
      deep_parens, chain(257),
      // names
      "x = 1", "node::P = 1", "nodes::P.i32 = 1", "nod::P.i32 = 1", "node::Nope.i32 = 1", "node::P.nope = 1",
      "edge::P.i32 = 1", "node::E.i32 = 1", "node.x = Nope", "node.x = E", "edge.x = P", "node.x IN (P, Nope)",
      "5 = 5",
      // literals that are not values of the type
      "node::P.i32 = abc", "node::P.i32 = \"12abc\"", "node::P.i32 = \"3000000000\"", "node::P.i64 = \"1e3\"",
      "node::P.b = maybe", "node::P.f64 = abc", "node::P.f64 = \"1e999\"", "node::P.i32 IN (1, x)",
      "node::P.f32 IN (\"0.5\", y)",
  };
  for (const auto& text : refused) {
    SCOPED_TRACE(text.size() > 80 ? text.substr(0, 80) + "..." : text);
    Filter f(graph.get());
    EXPECT_FALSE(f.sql_parser(text));
    EXPECT_FALSE(f.has_condition());
    EXPECT_TRUE(f.node_list().empty());
    EXPECT_EQ(f.check_conditions(node_rec(p1), no_edge(), p1, p1), CHECK_UNDECIDED);
  }
  // A text over 64 KiB, even a well-formed one, is not looked at.
  std::string huge = "node::P.i32 = 1";
  huge += std::string(64 * 1024, ' ');
  EXPECT_FALSE(Filter(graph.get()).sql_parser(huge));
}

TEST_F(ConditionParse, DirtyPropertyIsRefused) {
  ASSERT_EQ(storage.remove_node_property("P", "ui32"), S_OK);
  Filter f(graph.get());
  EXPECT_FALSE(f.sql_parser("node::P.ui32 = 1"));
  EXPECT_TRUE(f.sql_parser("node::P.i32 = 1"));
}

TEST_F(ConditionParse, ParsingAgainReplacesTheCondition) {
  Filter f(graph.get());
  EXPECT_EQ(f.check_conditions(node_rec(p1), no_edge(), p1, p1), CHECK_UNDECIDED);
  ASSERT_TRUE(f.sql_parser("node::P.i32 = 70000"));
  EXPECT_EQ(f.check_conditions(node_rec(p1), no_edge(), p1, p1), CHECK_PASS);
  ASSERT_TRUE(f.sql_parser("node::P.i32 = 1"));
  EXPECT_EQ(f.check_conditions(node_rec(p1), no_edge(), p1, p1), CHECK_NODE_FAILED);
  EXPECT_FALSE(f.sql_parser("node::P.i32 = "));
  EXPECT_EQ(f.check_conditions(node_rec(p1), no_edge(), p1, p1), CHECK_UNDECIDED);
}

TEST_F(ConditionParse, LogRecords) {
  struct tc {
    const char* text;
    bool tree_failure;  // "--- parser failed ---" at level 2
    const char* notice;  // a level-1 record containing this, or null
  };
  const tc cases[] = {
      {"node::P.i32 = 1 AND", true, nullptr},
      {"", true, nullptr},
      {"node::Nope.i32 = 1", false, nullptr},
      {"node::P.i32 = abc", false, nullptr},
      {"node::P.i32 = 1 \x7f", false, "the first 0x7f at offset 16"},
      {"node::P.i32 = 99999999999999999999", false, "64-bit range"},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.text);
    testing::internal::CaptureStdout();
    const auto records = vorn::graph::log::capture([&] { EXPECT_FALSE(Filter(graph.get()).sql_parser(t.text)); });
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    bool tree = false, notice = false;
    for (const auto& r : records) {
      if (r.text.find("--- parser failed ---") != std::string::npos) {
        tree = true;
        EXPECT_EQ(r.level, 2);
        EXPECT_EQ(r.module, 2);
      }
      if (t.notice && r.level == 1 && r.text.find(t.notice) != std::string::npos) notice = true;
    }
    EXPECT_EQ(tree, t.tree_failure);
    EXPECT_EQ(notice, t.notice != nullptr);
  }
  // A resolved property is logged with whether the record holds it.
  const auto records = vorn::graph::log::capture([&] { EXPECT_TRUE(Filter(graph.get()).sql_parser("node::P.ui32 = 1")); });
  bool seen = false;
  for (const auto& r : records)
    if (r.text == "filtering property: P.ui32, mem_cache=0." && r.level == 1 && r.module == 3) seen = true;
  EXPECT_TRUE(seen);
}

TEST_F(ConditionParse, NodeFailureFinalOnlyWithoutMixedOr) {
  struct tc {
    const char* text;
    bool final;
  };
  const tc cases[] = {
      {"node::P.i32 > 1", true},
      {"edge.x = E", true},
      {"node::P.i32 > 1 AND edge.x = E", true},
      {"node::P.i32 > 1 OR node.x = Q", true},
      {"edge::E.i32 > 1 OR edge.x = F", true},
      {"(node::P.i32 > 1 OR node.x = Q) AND edge.x = E", true},
      {"node::P.i32 > 1 OR edge.x = E", false},
      {"node::P.i32 > 1 AND (edge.x = E OR node.x = Q)", false},
      {"(node::P.i32 > 1 AND edge::E.i32 < 3) OR node.x = Q", false},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.text);
    Filter f(graph.get());
    ASSERT_TRUE(f.sql_parser(t.text));
    EXPECT_EQ(f.node_failure_final(), t.final);
  }
  Filter f(graph.get());
  EXPECT_FALSE(f.node_failure_final());
  ASSERT_TRUE(f.sql_parser("node::P.i32 > 1"));
  EXPECT_FALSE(f.sql_parser("node::P.i32 >"));
  EXPECT_FALSE(f.node_failure_final());
}

// What a caller may skip: a condition that reads no edge answers per node (kept per node by the
// path gates), one that reads no node answers per edge (kept per entry), one on the node's type
// alone answers per type byte, and one that tests only edge properties passes every edge of a
// type it never names (let through unread). Any claim made wrongly changes query results.
TEST_F(ConditionParse, WhatAConditionReadsOfTheEdge) {
  struct tc {
    const char* text;
    bool reads_edge, reads_node, node_type_only;
    bool passes_e, passes_f;  // passes_edge_type(E), passes_edge_type(F)
  };
  const tc cases[] = {
      {"node::P.i32 > 1", false, true, false, false, false},
      {"node.x = Q", false, true, true, false, false},
      {"node.x IN (P, Q) OR node.x != P", false, true, true, false, false},
      {"node::P.i32 > 1 OR node.x = Q", false, true, false, false, false},
      {"edge::E.i32 > 1", true, false, false, false, true},
      {"edge::E.i32 > 1 OR edge::E.i32 < -1", true, false, false, false, true},
      {"edge.x = E", true, false, false, false, false},  // a type test fails F edges
      {"edge::E.i32 > 1 OR edge.x = E", true, false, false, false, false},
      {"edge::E.i32 > 1 AND node::P.i32 > 1", true, true, false, false, false},  // the node test still decides
      {"node.x = Q AND edge.x = E", true, true, false, false, false},
      {"node::P.i32 > 1 AND (edge::E.i32 < 3 OR node.x = Q)", true, true, false, false, false},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.text);
    Filter f(graph.get());
    ASSERT_TRUE(f.sql_parser(t.text));
    EXPECT_EQ(f.reads_edge(), t.reads_edge);
    EXPECT_EQ(f.reads_node(), t.reads_node);
    EXPECT_EQ(f.tests_node_type_only(), t.node_type_only);
    EXPECT_EQ(f.passes_edge_type(E), t.passes_e);
    EXPECT_EQ(f.passes_edge_type(F), t.passes_f);
  }
  // No condition, or a refused parse after a good one: nothing may be skipped.
  Filter f(graph.get());
  EXPECT_FALSE(f.reads_edge());
  EXPECT_FALSE(f.passes_edge_type(F));
  EXPECT_FALSE(f.tests_node_type_only());
  ASSERT_TRUE(f.sql_parser("edge::E.i32 > 1"));
  EXPECT_TRUE(f.passes_edge_type(F));
  EXPECT_FALSE(f.sql_parser("edge::E.i32 >"));
  EXPECT_FALSE(f.passes_edge_type(F));
  ASSERT_TRUE(f.sql_parser("node.x = Q"));
  EXPECT_TRUE(f.tests_node_type_only());
  EXPECT_FALSE(f.sql_parser("node.x = "));
  EXPECT_FALSE(f.tests_node_type_only());
  EXPECT_FALSE(f.reads_node());
  EXPECT_FALSE(f.reads_edge());
  // A new parse replaces what the old one tested.
  ASSERT_TRUE(f.sql_parser("edge::E.i32 > 1"));
  ASSERT_TRUE(f.sql_parser("node.x = Q"));
  EXPECT_FALSE(f.passes_edge_type(F));
  EXPECT_FALSE(f.reads_edge());
}

}  // namespace
}  // namespace vorn::test::condition_parse_test
