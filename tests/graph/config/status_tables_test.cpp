#include "graph/config/src/status_tables.h"

#include <gtest/gtest.h>

#include <cstring>
#include <exception>
#include <set>
#include <string>
#include <type_traits>

#include "bedrock/vorn_exception.h"

namespace vorn::graph::status_tables_test {
namespace {

// Read during this executable's static initialisation: the tables must already hold their values.
const int32_t kCodeAtLoad = STATUS_CODE[99];
const char* const kMessageAtLoad = STATUS_MESSAGE[47];

TEST(StatusTables, ValidDuringLoadTimeInitialisation) {
  EXPECT_EQ(kCodeAtLoad, 6000);
  ASSERT_NE(kMessageAtLoad, nullptr);
  EXPECT_STREQ(kMessageAtLoad, "graph not exist or no load.");
}

// The boundaries of every block of public numbers.
TEST(StatusTables, PublicNumbersAtBlockBoundaries) {
  struct row {
    int value;
    int32_t code;
  };
  const row rows[] = {{0, 0},       {46, 46},     {47, 48},     {62, 63},     {63, 500},
                      {64, 1000},   {78, 1014},   {79, 2000},   {83, 2004},   {84, 3000},
                      {89, 3005},   {90, 5000},   {98, 5008},   {99, 6000},   {19, 19},
                      {70, 1006}};
  for (const row& r : rows) EXPECT_EQ(STATUS_CODE[r.value], r.code) << "status " << r.value;
}

// Properties of the whole table that a slip in any single entry would break.
TEST(StatusTables, PublicNumbersAreUniqueIncreasingAndAvoidReservedRanges) {
  std::set<int32_t> seen;
  for (int v = 0; v < STATUS_COUNT; ++v) {
    int32_t c = STATUS_CODE[v];
    EXPECT_TRUE(seen.insert(c).second) << "duplicate public number " << c;
    if (v > 0) {
      EXPECT_GT(c, STATUS_CODE[v - 1]) << "status " << v;
    }
    EXPECT_NE(c, 47);
    EXPECT_FALSE(c >= 4000 && c <= 4999) << "status " << v;
    EXPECT_EQ(c, status_code(v));
  }
  // Each block is dense from its base.
  const std::pair<int, int32_t> blocks[] = {{0, 0},     {47, 48},   {63, 500}, {64, 1000},
                                            {79, 2000}, {84, 3000}, {90, 5000}, {99, 6000}};
  for (size_t b = 0; b < std::size(blocks); ++b) {
    int end = b + 1 < std::size(blocks) ? blocks[b + 1].first : STATUS_COUNT;
    for (int v = blocks[b].first; v < end; ++v)
      EXPECT_EQ(STATUS_CODE[v], blocks[b].second + (v - blocks[b].first)) << "status " << v;
  }
}

TEST(StatusTables, MessagesExactlyAsWritten) {
  struct row {
    int value;
    const char* message;
  };
  const row rows[] = {
      {0, "OK."},
      {1, "Unknown."},
      {6, "User dose not exist."},
      {7, "Invalid parameter."},
      {19, "File inaccessible."},
      {27, "backup files are damaged."},
      {39, "replication not satisfied"},
      {45, "request accepted."},
      {46, "request rejected."},
      {47, "graph not exist or no load."},
      {52, "Previous configuration change has not been committed yet."},
      {56, "Other server is leaving"},
      {59, "Operation is in progress and the result does not exist yet."},
      {62, "No Leader."},
      {63, "Internal server error."},
      {70, "File inaccessible."},
      {71, "Uninitialized."},
      {76, "main files are damaged."},
      {78, "backup memory images are not exist ."},
      {92, "Graph DB closed."},
      {96, "Size mismatch."},
      {99, "Raft cluster is abnormal."},
  };
  for (const row& r : rows) EXPECT_STREQ(STATUS_MESSAGE[r.value], r.message) << "status " << r.value;
}

TEST(StatusTables, EveryMessagePresentAndAgreesWithTheRecordTable) {
  int without_full_stop = 0;
  for (int v = 0; v < STATUS_COUNT; ++v) {
    ASSERT_NE(STATUS_MESSAGE[v], nullptr);
    std::string m = STATUS_MESSAGE[v];
    EXPECT_FALSE(m.empty()) << v;
    EXPECT_EQ(m, status_message(v));
    if (m.back() != '.') ++without_full_stop;
  }
  EXPECT_EQ(without_full_stop, 2);  // 39 and 56
}

// Callers catch vorn_exception and the standard exceptions separately, so it must not be one.
static_assert(!std::is_base_of_v<std::exception, vorn_exception>);
static_assert(std::is_nothrow_move_constructible_v<vorn_exception> &&
              std::is_copy_constructible_v<vorn_exception>);

TEST(StatusTables, ExceptionFallsBackToTheStatusMessage) {
  vorn_exception bare(S_INVALID_PARAMETER);
  EXPECT_STREQ(bare.what(), "Invalid parameter.");
  vorn_exception with_text(3, "prop not found!");
  vorn_exception copy = with_text;
  EXPECT_EQ(copy.status(), S_NOT_FOUND);
  EXPECT_STREQ(copy.what(), "prop not found!");
  EXPECT_STREQ(vorn_exception(250).what(), "Unknown.");
}

}  // namespace
}  // namespace vorn::graph::status_tables_test
