// A query's per-thread working space (thread_space.h): the thread's own space for a call, a space of
// its own for a call made while the thread's is held (a task the thread runs while it waits for the
// workers of its own call), and the trim as a call leaves, however it leaves.
#include <gtest/gtest.h>

#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>

#include <stdexcept>
#include <thread>
#include <vector>

#include "graph/inmem-db/src/v2/kernels/thread_space.h"

namespace vorn::test::thread_space_test {
namespace {

struct scratch {
  std::vector<int> items;
  int trims = 0;
};
// Keeps short lists, drops long ones.
void trim(scratch& s) {
  ++s.trims;
  if (s.items.size() > 3) s.items.clear();
}
using hold = graph::memdb::v2::kernels::thread_space<scratch, trim>;

// Runs fn on a new thread (whose kept space starts empty), inside an arena of that one thread: a
// parallel loop started there runs every task on it, while the caller's hold is taken.
template <class Fn>
void on_fresh_thread(Fn&& fn) {
  std::thread([&] {
    tbb::task_arena one(1);
    one.execute(fn);
  }).join();
}

TEST(ThreadSpace, CallsMadeWhileTheThreadsSpaceIsHeldGetTheirOwn) {
  on_fresh_thread([] {
    scratch* kept = nullptr;
    {
      hold outer;
      kept = &*outer;
      (*outer).items = {1, 2};
      int inner_calls = 0;
      tbb::parallel_for(0, 8, [&](int k) {
        hold inner;
        ++inner_calls;
        EXPECT_NE(&*inner, kept);
        EXPECT_TRUE((*inner).items.empty()) << "a fresh space, not the waiting call's";
        (*inner).items.assign(5, k);
        scratch* mine = &*inner;
        tbb::parallel_for(0, 2, [&](int) {
          hold deeper;
          EXPECT_NE(&*deeper, kept);
          EXPECT_NE(&*deeper, mine);
          (*deeper).items.assign(7, -1);
        });
        EXPECT_EQ((*inner).items, std::vector<int>(5, k)) << "the nested calls left it alone";
      });
      EXPECT_EQ(inner_calls, 8);
      EXPECT_EQ((*outer).items, (std::vector<int>{1, 2})) << "the waiting call's space is as it left it";
      EXPECT_EQ((*outer).trims, 0) << "a space of a call's own is not the thread's to trim";
    }
    hold next;
    EXPECT_EQ(&*next, kept) << "the thread's space again once the holder left";
    EXPECT_EQ((*next).items, (std::vector<int>{1, 2})) << "kept between calls";
    EXPECT_EQ((*next).trims, 1);
  });
}

TEST(ThreadSpace, ACallLeftByAnExceptionTrimsAndFreesTheSpace) {
  on_fresh_thread([] {
    scratch* kept = nullptr;
    EXPECT_THROW(
        {
          hold h;
          kept = &*h;
          (*h).items.assign(10, 3);
          throw std::runtime_error("leaves early");
        },
        std::runtime_error);
    hold again;
    EXPECT_EQ(&*again, kept) << "freed: the next call takes it, not a space of its own";
    EXPECT_TRUE((*again).items.empty()) << "trimmed as the call left";
    EXPECT_EQ((*again).trims, 1);
  });
}

}  // namespace
}  // namespace vorn::test::thread_space_test
