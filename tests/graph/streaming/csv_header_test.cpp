#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "graph/streaming/csv_header.h"

namespace vorn::graph::streaming::file::csv_header_test {
namespace {

TEST(HeaderItem, Forms) {
  struct tc {
    std::string item;
    bool ok;
    std::string name, kind, arg;
  };
  const std::vector<tc> cases = {
      {"weight", true, "weight", "", ""},
      {"first name", true, "first name", "", ""},
      {"age:int", true, "age", "int", ""},
      {"src:START_ID(person)", true, "src", "START_ID", "person"},
      {"k:START_ID(a(b))", true, "k", "START_ID", "a(b)"},
      {"k:END_ID(a:b)", true, "k", "END_ID", "a:b"},
      {"id:START_ID", true, "id", "START_ID", ""},
      {" x : y ", true, " x ", " y ", ""},
      {"x:y:z", false, "", "", ""},
      {"(x)", false, "", "", ""},
      {"a(b)", false, "", "", ""},
      {":int", false, "", "", ""},
      {"a:", false, "", "", ""},
      {"a:b()", false, "", "", ""},
      {"a:b(c", false, "", "", ""},
      {"a:b(c)d", false, "", "", ""},
      {"a:b)", false, "", "", ""},
      {"a)", false, "", "", ""},
      {"a:b(c\r)", false, "", "", ""},
  };
  for (const auto& c : cases) {
    header_item got;
    EXPECT_EQ(parse_header_item(c.item, got), c.ok) << c.item;
    if (!c.ok) continue;
    EXPECT_EQ(got.name, c.name) << c.item;
    EXPECT_EQ(got.kind, c.kind) << c.item;
    EXPECT_EQ(got.arg, c.arg) << c.item;
  }
}

// The grammar is the regular expression below; the hand-written matcher must accept exactly the
// same items and take the same groups. Every string of up to six characters over an alphabet of
// the grammar's special characters and two letters is tried.
TEST(HeaderItem, MatchesTheRegularGrammarExhaustively) {
  const std::regex re("([^:\\(\\)]+)(:([^:\\(\\)]+)(\\((.+)\\))?)?");
  const std::string alphabet = "a:()b";
  std::vector<std::string> level = {""};
  for (int len = 1; len <= 6; ++len) {
    std::vector<std::string> next;
    for (const auto& s : level) {
      for (char c : alphabet) next.push_back(s + c);
    }
    level.swap(next);
    for (const auto& item : level) {
      std::smatch m;
      bool want = std::regex_match(item, m, re);
      header_item got;
      ASSERT_EQ(parse_header_item(item, got), want) << item;
      if (want) {
        ASSERT_EQ(got.name, m[1].str()) << item;
        ASSERT_EQ(got.kind, m[3].str()) << item;
        ASSERT_EQ(got.arg, m[5].str()) << item;
      }
    }
  }
}

TEST(HeaderItem, SplitKeepsEmptyItemsAndTheirNumbers) {
  EXPECT_EQ(split_header_line("a:START_ID(p),,b:END_ID(p)", ','),
            (std::vector<std::string>{"a:START_ID(p)", "", "b:END_ID(p)"}));
  EXPECT_EQ(split_header_line("", ','), (std::vector<std::string>{""}));
  EXPECT_EQ(split_header_line("x;y", ';'), (std::vector<std::string>{"x", "y"}));
}

}  // namespace
}  // namespace vorn::graph::streaming::file::csv_header_test
