// The image checksum (CRC-32C): published check values, the instruction and the table agreeing on
// every length and alignment, blocks taken in parts, and the join of two blocks' checksums.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "bedrock/src/storage/checksum.h"

namespace vorn::graph::storage::testing {
namespace {

using detail::crc32c;
using detail::crc32c_combine;
using detail::crc32c_portable;

std::string random_bytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

TEST(Checksum, PublishedCheckValues) {
  struct tc {
    const char* what;
    std::string bytes;
    uint32_t crc;
  };
  const tc cases[] = {
      {"nothing", "", 0},
      {"the digits 1 to 9", "123456789", 0xE3069283u},
      {"32 zero bytes", std::string(32, '\0'), 0x8A9136AAu},
      {"32 bytes of ones", std::string(32, '\xFF'), 0x62A8AB43u},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(crc32c(0, c.bytes.data(), c.bytes.size()), c.crc) << c.what;
    EXPECT_EQ(crc32c_portable(0, c.bytes.data(), c.bytes.size()), c.crc) << c.what;
  }
}

TEST(Checksum, EveryLengthAlignmentAndSplitAgrees) {
  const std::string data = random_bytes(600, 11);
  for (size_t off = 0; off < 9; ++off)
    for (size_t len = 0; off + len <= 200; ++len) {
      const char* p = data.data() + off;
      const uint32_t whole = crc32c_portable(0, p, len);
      ASSERT_EQ(crc32c(0, p, len), whole) << off << "+" << len;
      const size_t cut = len / 3;
      ASSERT_EQ(crc32c(crc32c(0, p, cut), p + cut, len - cut), whole) << off << "+" << len;
    }
}

TEST(Checksum, LargeBlocksAgreeWithTheTable) {
  const std::string data = random_bytes((1u << 20) + 13, 13);
  for (size_t len : {size_t{64} << 10, (size_t{64} << 10) + 5, size_t{200001}, data.size()})
    for (size_t off : {size_t{0}, size_t{3}}) {
      const size_t n = std::min(len, data.size() - off);
      EXPECT_EQ(crc32c(0x12345678u, data.data() + off, n), crc32c_portable(0x12345678u, data.data() + off, n))
          << off << "+" << n;
    }
}

TEST(Checksum, CombineJoinsTwoBlocks) {
  const std::string data = random_bytes((5u << 20) + 77, 12);
  const uint32_t whole = crc32c(0, data.data(), data.size());
  ASSERT_EQ(whole, crc32c_portable(0, data.data(), data.size())) << "a large block takes the three-way path";
  for (size_t cut : {size_t{0}, size_t{1}, size_t{4096}, size_t{4} << 20, data.size() - 1, data.size()}) {
    const uint32_t a = crc32c(0, data.data(), cut);
    const uint32_t b = crc32c(0, data.data() + cut, data.size() - cut);
    EXPECT_EQ(crc32c_combine(a, b, data.size() - cut), whole) << cut;
  }
}

}  // namespace
}  // namespace vorn::graph::storage::testing
