// The condition scanner: its rules and their priorities, the token record, and the refusals that
// keep hostile bytes out of every host channel (unmatched bytes, numbers past 64 bits, NUL-hidden
// tails, oversized texts).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graph/algorithms/filter/v2/condition_scanner.h"

namespace vorn::test::condition_scanner_test {
namespace {

namespace scan = vorn::graph::algorithms::parser;

// Tokens as "i:<value>" and "t:<text>", joined by '|'.
std::string render(const std::vector<LexToken>& tokens) {
  std::string out;
  for (const LexToken& t : tokens) {
    if (!out.empty()) out += '|';
    out += t.type == scan::TOKEN_INTEGER ? "i:" + std::to_string(t.value) : "t:" + t.text;
  }
  return out;
}

TEST(ConditionScanner, RulesAndTheirPriorities) {
  struct tc {
    std::string text;
    std::string tokens;
    int status;
    size_t unmatched;
  };
  const tc cases[] = {
      {"node::Person.age >= 18 AND (edge.x = knows OR node.y IN (a, \"b c\", 3))",
       "t:node::Person.age|t:>=|i:18|t:AND|t:(|t:edge.x|t:=|t:knows|t:OR|t:node.y|t:IN|t:(|t:a|t:b c|i:3|t:)|t:)",
       scan::scan_ok, 0},
      {"", "", scan::scan_ok, 0},
      {" \t\n,, ,", "", scan::scan_ok, 0},
      {"a!=b", "t:a|t:!=|t:b", scan::scan_ok, 0},
      {"a<=b", "t:a|t:<=|t:b", scan::scan_ok, 0},
      {"a<>b", "t:a|t:<|t:>|t:b", scan::scan_ok, 0},
      {"a==b", "t:a|t:=|t:=|t:b", scan::scan_ok, 0},
      {"12abc a1", "i:12|t:abc|t:a1", scan::scan_ok, 0},
      {"ANDY INx NOTIN ORx NOT IN", "t:ANDY|t:INx|t:NOTIN|t:ORx|t:NOT|t:IN", scan::scan_ok, 0},
      {"-5 a-b_c.d:e", "t:-5|t:a-b_c.d:e", scan::scan_ok, 0},
      {"0x10", "i:0|t:x10", scan::scan_ok, 0},
      // Integers are decimal whatever their leading zeros.
      {"010 09 007", "i:10|i:9|i:7", scan::scan_ok, 0},
      {"9223372036854775807", "i:9223372036854775807", scan::scan_ok, 0},
      {"9223372036854775808", "i:9223372036854775807", scan::scan_out_of_range, 0},
      {"99999999999999999999", "i:9223372036854775807", scan::scan_out_of_range, 0},
      // Quoted text: one line, at least one byte, no escapes; a backslash and high bytes are content.
      {"\"AND\" \"(\" \"a\\b\"", "t:AND|t:(|t:a\\b", scan::scan_ok, 0},
      {"\"caf\xc3\xa9\"", "t:caf\xc3\xa9", scan::scan_ok, 0},
      {"x = \"\"", "t:x|t:=", scan::scan_unmatched, 2},
      {"\"abc", "t:abc", scan::scan_unmatched, 1},
      {"\"a\nb\"", "t:a|t:b", scan::scan_unmatched, 2},
      {"\"\"abc\"", "t:abc", scan::scan_unmatched, 1},
      // Bytes that start no rule.
      {"_abc", "t:abc", scan::scan_unmatched, 1},
      {":a .b", "t:a|t:b", scan::scan_unmatched, 2},
      {"'abc'", "t:abc", scan::scan_unmatched, 2},
      {"1.5", "i:1|i:5", scan::scan_unmatched, 1},
      {"a ! b", "t:a|t:b", scan::scan_unmatched, 1},
      {"a\r\nb", "t:a|t:b", scan::scan_unmatched, 1},
      {"caf\xc3\xa9", "t:caf", scan::scan_unmatched, 2},
      {"a; b # c", "t:a|t:b|t:c", scan::scan_unmatched, 2},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.text);
    std::vector<LexToken> tokens;
    scan::scan_report report;
    EXPECT_EQ(scan::vorn_parser(t.text, &tokens, &report), t.status);
    EXPECT_EQ(render(tokens), t.tokens);
    EXPECT_EQ(report.unmatched, t.unmatched);
    for (const LexToken& tok : tokens) {
      // A text token carries no number, an integer token no text.
      if (tok.type == scan::TOKEN_TEXT) EXPECT_EQ(tok.value, 0);
      else EXPECT_TRUE(tok.text.empty());
    }
  }
}

TEST(ConditionScanner, ReportsTheFirstUnmatchedByteAndPrintsNothing) {
  std::vector<LexToken> tokens;
  scan::scan_report report;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_EQ(scan::vorn_parser("ab \x01 c '", &tokens, &report), scan::scan_unmatched);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(report.unmatched, 2u);
  EXPECT_EQ(report.first_unmatched_at, 3u);
  EXPECT_EQ(report.first_unmatched, 0x01);
}

TEST(ConditionScanner, TheTextEndsAtNulButNothingMayHideBehindIt) {
  struct tc {
    std::string text;
    std::string tokens;
    int status;
  };
  using namespace std::string_literals;
  const tc cases[] = {
      {"a = 1\0"s, "t:a|t:=|i:1", scan::scan_ok},
      {"a = 1\0\0\0"s, "t:a|t:=|i:1", scan::scan_ok},
      {"a = 1\0 OR b = 2"s, "t:a|t:=|i:1", scan::scan_unmatched},
      {"\"a\0b\""s, "t:a", scan::scan_unmatched},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(testing::PrintToString(t.text));
    std::vector<LexToken> tokens;
    scan::scan_report report;
    EXPECT_EQ(scan::vorn_parser(t.text, &tokens, &report), t.status);
    EXPECT_EQ(render(tokens), t.tokens);
  }
  std::vector<LexToken> tokens;
  scan::scan_report report;
  ASSERT_EQ(scan::vorn_parser("x = 1\0 y"s, &tokens, &report), scan::scan_unmatched);
  EXPECT_EQ(report.first_unmatched_at, 5u);
  EXPECT_EQ(report.first_unmatched, 0);
}

TEST(ConditionScanner, LengthCapAppendAndNoOutput) {
  std::string at_cap(scan::MAX_CONDITION_BYTES - 1, ' ');
  at_cap += 'a';
  std::vector<LexToken> tokens;
  EXPECT_EQ(scan::vorn_parser(at_cap, &tokens), scan::scan_ok);
  EXPECT_EQ(render(tokens), "t:a");
  // One byte more is not scanned at all, and the tokens already there stay.
  EXPECT_EQ(scan::vorn_parser(at_cap + "b", &tokens), scan::scan_too_long);
  EXPECT_EQ(render(tokens), "t:a");
  // Tokens are appended, never cleared.
  EXPECT_EQ(scan::vorn_parser("b 2", &tokens), scan::scan_ok);
  EXPECT_EQ(render(tokens), "t:a|t:b|i:2");
  EXPECT_EQ(scan::vorn_parser("a", nullptr), scan::scan_no_output);
}

}  // namespace
}  // namespace vorn::test::condition_scanner_test
