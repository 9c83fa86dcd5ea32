// Identifier records: the ordering of edge references. Records in a vector sit at an 11-byte step,
// so most of their fields are misaligned; sorting one compares those fields in place.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "bedrock/records/ids.h"

namespace vorn::graph::id_records_test {
namespace {

TEST(IdRecords, EdgeIdOrdersByStartEndRelThenType) {
  // Ascending; each neighbour pair differs first in the field named, with later fields going the
  // other way so that a comparison which skips a field would misorder the pair.
  const std::vector<edge_id> ascending = {
      {1, 9, 9, 9},
      {2, 0, 0, 0},           // start decides
      {2, 1, 0, 0},           // end decides
      {2, 1, 1, 0},           // rel decides
      {2, 1, 1, 7},           // type alone decides
      {2, 1, 0xFFFF, 0},      // the rel id compared unsigned
      {0x7ffffffeu, 0, 0, 0}, // high start ids
      {0x7ffffffeu, 0, 0, 254},
  };
  std::vector<edge_id> shuffled(ascending.rbegin(), ascending.rend());
  std::rotate(shuffled.begin(), shuffled.begin() + 3, shuffled.end());
  std::sort(shuffled.begin(), shuffled.end());
  EXPECT_EQ(shuffled, ascending);
  for (size_t k = 0; k + 1 < ascending.size(); ++k) {
    EXPECT_TRUE(ascending[k] < ascending[k + 1]) << k;
    EXPECT_FALSE(ascending[k + 1] < ascending[k]) << k;
    EXPECT_FALSE(ascending[k] < ascending[k]) << k;
  }

  // Two references that differ only in type are distinct set elements.
  const std::set<edge_id> set(shuffled.begin(), shuffled.end());
  EXPECT_EQ(set.size(), ascending.size());
  EXPECT_EQ(set.count(edge_id{2, 1, 1, 7}), 1u);
  EXPECT_EQ(set.count(edge_id{2, 1, 1, 8}), 0u);
}

}  // namespace
}  // namespace vorn::graph::id_records_test
