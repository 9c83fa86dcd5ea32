#include "bedrock/huge_pages.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <string>

using namespace vorn::graph;

// Small and large blocks hold what is written to them and survive growth, moves and swaps (a
// block freed through the wrong road would crash or corrupt the heap here); large ones start on a
// huge-page boundary, so the advice covers them whole.
TEST(huge_pages, BlocksOfEverySizeHoldTheirValues) {
  for (size_t n : {size_t{0}, size_t{1}, size_t{1000}, HUGE_BLOCK / sizeof(uint64_t) - 1,
                   HUGE_BLOCK / sizeof(uint64_t) + 12345}) {
    SCOPED_TRACE(n);
    big_vector<uint64_t> v(n);
    std::iota(v.begin(), v.end(), uint64_t{7});
    if (n * sizeof(uint64_t) >= HUGE_BLOCK) {
      EXPECT_EQ(reinterpret_cast<uintptr_t>(v.data()) % (size_t{2} << 20), 0u);
    }
    big_vector<uint64_t> w = std::move(v);
    w.push_back(1);  // grows: the old block is freed
    ASSERT_EQ(w.size(), n + 1);
    for (size_t i = 0; i < n; ++i) ASSERT_EQ(w[i], i + 7);
    big_vector<uint64_t>().swap(w);
  }
  big_vector<std::string> s(HUGE_BLOCK / sizeof(std::string) + 1, std::string(40, 'x'));
  EXPECT_EQ(s.back(), std::string(40, 'x'));
}
