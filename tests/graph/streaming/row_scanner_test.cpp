#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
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

// The word-at-a-time search finds what a byte loop finds: the first of two bytes, whatever the
// length, the start's alignment, the bytes around a match (neighbours of the searched values and
// bytes whose borrow can flag the byte above) and later matches.
TEST(RowScanner, FindEitherIsTheFirstMatch) {
  auto naive = [](const char* p, const char* e, char a, char b) {
    while (p < e && *p != a && *p != b) ++p;
    return p;
  };
  const std::string fillers = std::string("a,\x0b\x0e\x01\xff\x80\x09\x0c") + '\0';
  std::string buf(48, 'a');
  for (char filler : fillers) {
    for (size_t start = 0; start < 8; ++start) {
      for (size_t len = 0; len + start <= 32; ++len) {
        for (size_t at = 0; at <= len; ++at) {    // at == len: no match
          for (char hit : {'\n', '\r', ','}) {
            std::fill(buf.begin(), buf.end(), filler);
            if (at < len) buf[start + at] = hit;
            if (at + 3 < len) buf[start + at + 3] = '\n';  // a later match
            const char* b = buf.data() + start;
            for (auto [x, y] : {std::pair{'\n', '\r'}, std::pair{',', ','}}) {
              ASSERT_EQ(find_either(b, b + len, x, y), naive(b, b + len, x, y))
                  << "filler " << int(filler) << " start " << start << " len " << len << " at " << at;
            }
          }
        }
      }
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
