// The batched node-row read of the storage: one call gives what one point read per node gives, and
// names every node it could not read.
#include <gtest/gtest.h>

#include "tests/graph/inmem-db/v2/columns/columns_fixture.h"

namespace vorn::test::node_row_batch_test {
namespace {

class node_row_batch : public column_graph {};

TEST_F(node_row_batch, matches_point_reads_and_lists_failures) {
  const uint8_t a = node_type("a", {uncached("x", Int64), cached("y", Float32), uncached("s", String)});
  const uint8_t b = node_type("b", {uncached("z", Int32)});
  std::vector<uint32_t> ids;
  for (int i = 0; i < 1500; ++i) ids.push_back(add_node("a", {std::to_string(i * 3), std::to_string(i + 0.5), "s"}));
  const uint32_t other = add_node("b", {"7"});

  std::vector<storage::node_row_key> keys;
  for (size_t i = 0; i < ids.size(); i += 2) keys.push_back({ids[i], a});
  keys.push_back({other, b});
  keys.push_back({other, a});           // another type than the node's
  keys.push_back({other + 1000, b});    // no such node
  keys.push_back({ids[3] | NODE_ID_FLAG, a});  // the flag bit is masked off
  std::vector<prow> rows(3);
  const auto failed = store->get_nodes(keys, rows);
  ASSERT_EQ(rows.size(), keys.size());
  ASSERT_EQ(failed.size(), 2u);
  EXPECT_EQ(failed[0].pos, keys.size() - 3);
  EXPECT_EQ(failed[1].pos, keys.size() - 2);
  EXPECT_NE(failed[0].status, S_OK);
  for (size_t k = 0; k < keys.size(); ++k) {
    if (k == failed[0].pos || k == failed[1].pos) continue;
    prow one;
    ASSERT_EQ(store->get_node(keys[k].type_i, keys[k].id, one), S_OK);
    EXPECT_EQ(rows[k], one) << k;
  }
  EXPECT_EQ(rows.back()[0].get_int64_value(), 9);
  rows.resize(5);
  EXPECT_TRUE(store->get_nodes({}, rows).empty());
  EXPECT_TRUE(rows.empty());
}

}  // namespace
}  // namespace vorn::test::node_row_batch_test
