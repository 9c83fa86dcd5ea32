// The kept type-name table: built once and shared, dropped by invalidate(), never published when a
// change came in while it was being built, and never cached when the build fails.
#include <gtest/gtest.h>

#include "graph/inmem-db/src/v2/store/type_name_cache.h"

namespace vorn::test::type_name_cache_test {
namespace {

using namespace vorn::graph;
using vorn::graph::memdb::v2::type_name_cache;

TEST(TypeNameCache, BuildsOnceUntilInvalidated) {
  type_name_cache c;
  int builds = 0;
  const auto build = [&](type_name_cache::table& t) {
    t = {"e" + std::to_string(++builds)};
    return S_OK;
  };
  type_name_cache::table_ptr a, b;
  ASSERT_EQ(c.get(a, build), S_OK);
  ASSERT_EQ(c.get(b, build), S_OK);
  EXPECT_EQ(builds, 1);
  EXPECT_EQ(a, b) << "readers share one table";
  c.invalidate();
  ASSERT_EQ(c.get(b, build), S_OK);
  EXPECT_EQ(*b, type_name_cache::table{"e2"});
  EXPECT_EQ(*a, type_name_cache::table{"e1"}) << "a table already handed out stays whole";
  { type_name_cache::on_exit changed(c); }
  ASSERT_EQ(c.get(b, build), S_OK);
  EXPECT_EQ(builds, 3);
}

TEST(TypeNameCache, ChangeDuringBuildOrFailedBuildIsNotKept) {
  type_name_cache c;
  int builds = 0;
  type_name_cache::table_ptr t;
  // The types change while the table is read: the caller gets what it read, the next call reads again.
  ASSERT_EQ(c.get(t, [&](type_name_cache::table& x) {
    ++builds;
    x = {"stale"};
    c.invalidate();
    return S_OK;
  }), S_OK);
  EXPECT_EQ(*t, type_name_cache::table{"stale"});
  const auto fresh = [&](type_name_cache::table& x) {
    ++builds;
    x = {"fresh"};
    return S_OK;
  };
  ASSERT_EQ(c.get(t, fresh), S_OK);
  EXPECT_EQ(*t, type_name_cache::table{"fresh"});
  EXPECT_EQ(builds, 2);

  // A failing build answers its status, leaves the caller's table alone and caches nothing.
  c.invalidate();
  type_name_cache::table_ptr kept = t;
  EXPECT_EQ(c.get(t, [](type_name_cache::table&) { return S_STORAGE_ERROR; }), S_STORAGE_ERROR);
  EXPECT_EQ(t, kept);
  ASSERT_EQ(c.get(t, fresh), S_OK);
  EXPECT_EQ(builds, 3);
}

// A reader keeps its table across refreshes until a change comes in, also one that came in while
// its table was being built, and takes the table of whichever cache it refreshes from.
TEST(TypeNameCache, ReaderKeepsItsTableUntilAChange) {
  type_name_cache c;
  int builds = 0;
  const auto build = [&](type_name_cache::table& t) {
    t = {"e" + std::to_string(++builds)};
    return S_OK;
  };
  type_name_cache::reader r;
  ASSERT_EQ(r.refresh(c, build), S_OK);
  ASSERT_EQ(r.refresh(c, build), S_OK);
  EXPECT_EQ(r.names(), type_name_cache::table{"e1"});
  EXPECT_EQ(builds, 1);
  type_name_cache::table_ptr shared;
  ASSERT_EQ(c.get(shared, build), S_OK);
  EXPECT_EQ(&r.names(), shared.get()) << "the reader holds the shared table";

  c.invalidate();
  ASSERT_EQ(r.refresh(c, build), S_OK);
  EXPECT_EQ(r.names(), type_name_cache::table{"e2"});

  // The types change while the reader's table is read: it serves that call and is read again next.
  c.invalidate();
  ASSERT_EQ(r.refresh(c, [&](type_name_cache::table& t) {
    t = {"stale"};
    c.invalidate();
    return S_OK;
  }), S_OK);
  EXPECT_EQ(r.names(), type_name_cache::table{"stale"});
  ASSERT_EQ(r.refresh(c, build), S_OK);
  EXPECT_EQ(r.names(), type_name_cache::table{"e3"});

  // Two caches at the same epoch: each gives its own table. A failed build leaves the reader's.
  type_name_cache a, b;
  const auto named = [](const char* name) {
    return [name](type_name_cache::table& t) {
      t = {name};
      return S_OK;
    };
  };
  type_name_cache::reader r2;
  ASSERT_EQ(r2.refresh(a, named("a")), S_OK);
  ASSERT_EQ(r2.refresh(b, named("b")), S_OK);
  EXPECT_EQ(r2.names(), type_name_cache::table{"b"});
  ASSERT_EQ(r2.refresh(a, named("not built")), S_OK);
  EXPECT_EQ(r2.names(), type_name_cache::table{"a"}) << "a's table is still held by a";
  a.invalidate();
  EXPECT_EQ(r2.refresh(a, [](type_name_cache::table&) { return S_STORAGE_ERROR; }), S_STORAGE_ERROR);
  EXPECT_EQ(r2.names(), type_name_cache::table{"a"});
}

}  // namespace
}  // namespace vorn::test::type_name_cache_test
