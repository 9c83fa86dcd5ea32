// The item lists of the level search (item_list.h): growing by resize() leaves only plain items
// unwritten; everything else, and every other way of growing, constructs the new elements.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "graph/inmem-db/src/v2/kernels/item_list.h"

namespace vorn::test::item_list_test {
namespace {

using graph::memdb::v2::kernels::item_list;

struct pair_item {
  uint32_t node;
  uint32_t from;
};

// Counts its default constructions: not a plain value, so resize() must construct it.
struct counted {
  static inline int made = 0;
  int value;
  counted() : value(7) { ++made; }
};

TEST(ItemList, ResizeConstructsWhatIsNotAPlainValue) {
  item_list<std::string> names;
  names.resize(3);
  for (std::string& s : names) {
    EXPECT_TRUE(s.empty());
    s = "a name longer than the short-string buffer";
  }
  EXPECT_EQ(names[2], "a name longer than the short-string buffer");

  counted::made = 0;
  item_list<counted> c;
  c.resize(4);
  EXPECT_EQ(counted::made, 4);
  for (const counted& x : c) EXPECT_EQ(x.value, 7);
}

TEST(ItemList, GrowingWithValuesWritesThem) {
  item_list<pair_item> items;
  items.push_back({1, 0});
  items.emplace_back(2u, 0u);
  items.resize(5, pair_item{9, 4});
  items.insert(items.end(), 2, pair_item{3, 1});
  ASSERT_EQ(items.size(), 7u);
  const uint32_t want[][2] = {{1, 0}, {2, 0}, {9, 4}, {9, 4}, {9, 4}, {3, 1}, {3, 1}};
  for (size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(items[i].node, want[i][0]) << i;
    EXPECT_EQ(items[i].from, want[i][1]) << i;
  }
  item_list<uint32_t> ids(3, 5u);
  item_list<uint32_t> copy = ids;
  EXPECT_EQ(copy, (item_list<uint32_t>{5, 5, 5}));
}

}  // namespace
}  // namespace vorn::test::item_list_test
