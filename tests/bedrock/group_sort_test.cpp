#include "bedrock/group_sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

using namespace vorn::graph;

namespace {

// (group, rank): ordered by group coarsely, by (group, rank) in full; every row distinct, so a
// sorted table has one answer.
using row = std::pair<uint32_t, uint32_t>;
bool group_less(const row& a, const row& b) { return a.first < b.first; }
bool full_less(const row& a, const row& b) { return a < b; }

// Rows of the given group sizes in group order, each group's ranks shuffled.
std::vector<row> grouped(const std::vector<size_t>& sizes, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<row> rows;
  for (uint32_t g = 0; g < sizes.size(); ++g) {
    const size_t from = rows.size();
    for (uint32_t r = 0; r < sizes[g]; ++r) rows.push_back({g * 3, r * 5});
    std::shuffle(rows.begin() + from, rows.end(), rng);
  }
  return rows;
}

}  // namespace

// The result is the full sort, whether the table came in group order (groups of one row, groups
// within one piece of the work and groups spanning several pieces, a group ending right at a
// piece's edge) or not (the whole table sorted).
TEST(group_sort, SortsWhatComesInGroupOrderAndWhatDoesNot) {
  constexpr size_t kPiece = size_t{1} << 14;
  std::vector<size_t> mixed;
  for (size_t i = 0; i < 3000; ++i) mixed.push_back(i % 7 == 0 ? 40 : 1 + i % 3);
  struct sample {
    const char* what;
    std::vector<row> rows;
  } samples[] = {
      {"empty", {}},
      {"one row", {{4, 4}}},
      {"sorted already", grouped(std::vector<size_t>(50000, 1), 1)},
      {"small groups shuffled", grouped(mixed, 2)},
      {"one group over three pieces", grouped({5, 3 * kPiece + 17, 9}, 3)},
      {"a group ending at a piece's edge", grouped({kPiece - 3, 3, kPiece, 2 * kPiece + 1}, 4)},
      {"a piece without a group start", grouped({10, kPiece, kPiece + 5, 1, 1}, 5)},
      {"not in group order",
       [] {
         std::vector<row> r = grouped(std::vector<size_t>(40000, 2), 6);
         std::shuffle(r.begin(), r.end(), std::mt19937(7));
         return r;
       }()},
      {"one row out of group order at the end",
       [] {
         std::vector<row> r = grouped(std::vector<size_t>(30000, 3), 8);
         r.push_back({0, 1});
         return r;
       }()},
  };
  for (auto& s : samples) {
    SCOPED_TRACE(s.what);
    std::vector<row> want = s.rows;
    std::sort(want.begin(), want.end(), full_less);
    sort_in_groups(s.rows.begin(), s.rows.end(), group_less, full_less);
    EXPECT_TRUE(s.rows == want);
  }
}

// Grouping by counting is a stable sort by key: each key's entries in their order, and the bounds
// of every key's run, keys without entries included. Covered: more keys than entries (one slice),
// a few keys over many entries (several slices, each key's run drawn from all of them), keys at
// both ends of the range, and nothing at all.
TEST(group_sort, GroupsByKeyAsAStableSortWould) {
  struct sample {
    const char* what;
    size_t keys;
    std::vector<uint32_t> key_of;
  } samples[] = {
      {"empty", 4, {}},
      {"more keys than entries", 1000, {999, 3, 0, 3, 500, 999}},
      {"few keys over many entries",
       5,
       [] {
         std::vector<uint32_t> k(100000);
         std::mt19937 rng(9);
         for (auto& x : k) x = rng() % 3 == 0 ? 4 : rng() % 2;  // key 2 and 3 stay empty
         return k;
       }()},
      {"one key", 1, std::vector<uint32_t>(70000, 0)},
  };
  for (const auto& s : samples) {
    SCOPED_TRACE(s.what);
    const size_t m = s.key_of.size();
    std::vector<uint32_t> want(m);
    for (uint32_t k = 0; k < m; ++k) want[k] = k;
    std::stable_sort(want.begin(), want.end(), [&](uint32_t a, uint32_t b) { return s.key_of[a] < s.key_of[b]; });
    std::vector<uint32_t> got;
    std::vector<uint64_t> first;
    group_by_key(
        m, s.keys, [&](size_t k) { return s.key_of[k]; }, [](size_t k) { return static_cast<uint32_t>(k); }, got,
        first);
    EXPECT_TRUE(got == want);
    ASSERT_EQ(first.size(), s.keys + 1);
    for (size_t v = 0; v < s.keys; ++v) {
      const auto n = static_cast<uint64_t>(std::count(s.key_of.begin(), s.key_of.end(), v));
      EXPECT_EQ(first[v + 1] - first[v], n) << "key " << v;
    }
    EXPECT_EQ(first[s.keys], m);
  }
}
