// The level search's per-node stores when listing a node fails for want of memory: the node must
// not stay marked once the store is reset, or the array (lent by the view to the next search)
// would hold a node that search takes for reached and leaves out of its answer.
#include <gtest/gtest.h>

#include <oneapi/tbb/task_arena.h>

#include <functional>
#include <new>
#include <ostream>
#include <string>

#include "graph/inmem-db/src/v2/kernels/level_search.h"
// Makes the next allocation on this thread fail on request.
#include "tests/support/replaced_new.h"

namespace vorn::test::search_stores_alloc_test {
namespace {

using graph::memdb::v2::kernels::hop_store;
using graph::memdb::v2::kernels::reach_set;

constexpr uint32_t kNodes = 1000;
constexpr uint32_t kNode = 517;

// Runs step with the next allocation of this thread refused; true when step threw std::bad_alloc.
bool refused(const std::function<void()>& step) {
  fail_new_after = 0;
  bool threw = false;
  try {
    step();
  } catch (const std::bad_alloc&) {
    threw = true;
  }
  fail_new_after = -1;
  return threw;
}

struct store_case {
  std::string name;
  bool concurrent;
  bool exchange;  // hop_store::exchange rather than claim
};
void PrintTo(const store_case& c, std::ostream* os) { *os << c.name; }

class HopStoreListingFails : public ::testing::TestWithParam<store_case> {};

TEST_P(HopStoreListingFails, TheNodeIsFreeAfterReset) {
  const store_case& c = GetParam();
  // One slot: the level's listing goes to the arena slot's own list, whose first push allocates.
  tbb::task_arena one(1);
  one.execute([&] {
    hop_store h(kNodes);
    h.make_dense();
    h.prepare(c.concurrent, 10);
    ASSERT_TRUE(refused([&] { (void)(c.exchange ? h.exchange(kNode, 7) : h.claim(kNode, 7)); }))
        << "the listing was expected to allocate";
    h.reset();
    EXPECT_EQ(h.get(kNode), 0u);
    h.prepare(c.concurrent, 10);
    EXPECT_EQ(h.claim(kNode, 3), 0u) << "a later search must be able to reach the node";
    h.reset();
    EXPECT_EQ(h.get(kNode), 0u);
  });
}

INSTANTIATE_TEST_SUITE_P(Cases, HopStoreListingFails,
                         ::testing::Values(store_case{"ClaimOneWorker", false, false},
                                           store_case{"ExchangeOneWorker", false, true},
                                           store_case{"ClaimWorkers", true, false},
                                           store_case{"ExchangeWorkers", true, true}),
                         [](const auto& info) { return info.param.name; });

class ReachSetListingFails : public ::testing::TestWithParam<bool> {};

TEST_P(ReachSetListingFails, TheNodeIsOutAfterReset) {
  const bool concurrent = GetParam();
  tbb::task_arena one(1);
  one.execute([&] {
    reach_set s(kNodes);
    s.prepare(concurrent, 100);
    ASSERT_TRUE(s.dense());
    ASSERT_TRUE(refused([&] { (void)s.insert(kNode); })) << "the listing was expected to allocate";
    s.reset();
    EXPECT_FALSE(s.contains(kNode));
    s.prepare(concurrent, 100);
    EXPECT_TRUE(s.insert(kNode)) << "a later search must be able to reach the node";
    EXPECT_TRUE(s.insert(kNode + 64));
    s.reset();
    EXPECT_FALSE(s.contains(kNode));
    EXPECT_FALSE(s.contains(kNode + 64));
  });
}

INSTANTIATE_TEST_SUITE_P(Cases, ReachSetListingFails, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Workers" : "OneWorker"; });

}  // namespace
}  // namespace vorn::test::search_stores_alloc_test
