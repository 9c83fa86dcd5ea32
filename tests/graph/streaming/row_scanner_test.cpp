#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graph/streaming/row_scanner.h"

namespace vorn::graph::streaming::file::scan::row_scanner_test {
namespace {

// Counting a file piece by piece gives the whole-file count wherever the pieces are cut, and
// agrees with the rows for_each_row finds.
TEST(RowScanner, CountIsIndependentOfPieces) {
  const std::vector<std::string> texts = {
      "", "a", "\n", "a\n", "a\r\nb", "\r\r\na\r\rb\n\n", "ab\ncd\ref\r\n", "x,\"y\nz\"\n",
  };
  for (const auto& t : texts) {
    uint64_t rows = 0;
    for_each_row(t.data(), t.size(), [&](std::string_view row) {
      EXPECT_FALSE(row.empty());
      ++rows;
    });
    EXPECT_EQ(count_rows(t), rows) << testing::PrintToString(t);
    for (size_t cut = 0; cut <= t.size(); ++cut) {
      bool in_row = false;
      uint64_t n = count_rows(t.data(), cut, in_row, false);
      n += count_rows(t.data() + cut, t.size() - cut, in_row, true);
      EXPECT_EQ(n, rows) << testing::PrintToString(t) << " cut at " << cut;
    }
  }
}

TEST(RowScanner, CutPointIsAfterTheLastLineEnd) {
  struct tc {
    std::string text;
    size_t want;
  };
  for (const tc& c : std::vector<tc>{{"", 0}, {"abc", 0}, {"a\nbc", 2}, {"a\r", 2}, {"a\nb\r\n", 5}}) {
    EXPECT_EQ(cut_point(c.text.data(), c.text.size()), c.want) << c.text;
  }
}

TEST(RowScanner, ByteOrderMarkOnlyWhenComplete) {
  EXPECT_EQ(bom_length("\xEF\xBB\xBF", 3), 3u);
  EXPECT_EQ(bom_length("\xEF\xBB", 2), 0u);
  EXPECT_EQ(bom_length("\xEF\xBB\xBE", 3), 0u);
  EXPECT_EQ(count_rows(std::string_view("\xEF\xBB\xBF")), 0u);
  EXPECT_EQ(count_rows(std::string_view("\xEF\xBB\xBF" "a")), 1u);
}

}  // namespace
}  // namespace vorn::graph::streaming::file::scan::row_scanner_test
