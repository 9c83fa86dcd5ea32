// The colouring of the colour-batched label propagation: proper, fixed by the graph alone (not the
// number of workers), first-fit in id order within a block, the same classes and log lines as its
// serial verifier's passes over whole rows, and the palette doubling with its log line.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>

#include "bedrock/log.h"
#include "graph/algorithms/message_passing/colour_classes.h"
#include "tests/support/adj_rows.h"
#include "graph/inmem-db/src/v2/graph_result_types.h"

namespace vorn::test::colour_classes_test {
namespace {

using algorithms::message_passing::colour_classes;
using algorithms::message_passing::colour_classes_serial;
using algorithms::message_passing::is_proper_colouring;
using algorithms::message_passing::kColourBlock;
using classes_t = std::vector<std::vector<uint32_t>>;

classes_t colour(const rows_t& rows) {
  classes_t c;
  colour_classes(rows, c);
  return c;
}

edge_list clique(uint32_t first, uint32_t size) {
  edge_list e;
  for (uint32_t a = first; a < first + size; ++a)
    for (uint32_t b = a + 1; b < first + size; ++b) e.emplace_back(a, b);
  return e;
}

TEST(ColourClasses, SmallCases) {
  struct row {
    const char* name;
    uint32_t n;
    edge_list edges;
    classes_t classes;
  };
  const std::vector<row> rows = {
      {"empty table", 0, {}, {}},
      {"one node", 1, {}, {{0}}},
      {"path 0-1-2", 3, {{0, 1}, {1, 2}}, {{0, 2}, {1}}},
      {"self-loops are ignored", 2, {{0, 0}, {1, 1}, {0, 1}}, {{0}, {1}}},
      {"reciprocal pair", 3, {{0, 1}, {1, 0}}, {{0, 2}, {1}}},
      {"edge direction does not matter", 3, {{2, 1}, {1, 0}}, {{0, 2}, {1}}},
  };
  for (const auto& c : rows) EXPECT_EQ(colour(rows_of(c.n, c.edges)), c.classes) << c.name;
}

TEST(ColourClasses, APaletteUsedUpDoublesAndIsLogged) {
  // A clique of 17: node 16 finds all 16 colours taken.
  const rows_t rows = rows_of(17, clique(0, 17));
  classes_t c;
  const auto lines = log::capture([&] { colour_classes(rows, c); });
  ASSERT_EQ(c.size(), 17u);
  for (uint32_t k = 0; k < 17; ++k) EXPECT_EQ(c[k], std::vector<uint32_t>{k});
  std::vector<std::string> texts;
  for (const auto& l : lines)
    if (l.module == 2) texts.push_back(l.text);
  EXPECT_EQ(texts, (std::vector<std::string>{
                       "Graph colors were used up, expand the color options, new colors' number: 32",
                       "Re-coloring, need_color size is: 1", "Re-coloring, need_color size is: 0"}));

  // A single node needs no pass and logs nothing.
  EXPECT_TRUE(log::capture([&] { colour(rows_of(1, {})); }).empty());
}

// The colouring's texts of module 2, in order.
std::vector<std::string> colouring_lines(const std::function<void()>& fn) {
  std::vector<std::string> texts;
  for (const auto& l : log::capture(fn))
    if (l.module == 2) texts.push_back(l.text);
  return texts;
}

// Node ids shuffled, so that the hubs of a skewed graph land in random blocks.
edge_list shuffled_ids(uint32_t n, const edge_list& edges, uint64_t seed) {
  std::vector<uint32_t> id(n);
  for (uint32_t v = 0; v < n; ++v) id[v] = v;
  std::mt19937_64 rng(seed);
  std::shuffle(id.begin(), id.end(), rng);
  edge_list out;
  for (const auto& [a, b] : edges) out.emplace_back(id[a], id[b]);
  return out;
}

TEST(ColourClasses, TheSamePassesAsTheSerialVerifierForAnyNumberOfWorkers) {
  struct row {
    const char* name;
    uint32_t n;
    edge_list edges;
    size_t min_lines;  // the fixture must reach the repair passes it is there for
  };
  // Sizes over several blocks so that blocks colour neighbours in the same pass.
  const uint32_t big = 3 * kColourBlock + 17;
  edge_list hubs = random_edges(big, 20 * big, 3);
  for (uint32_t v = 1; v < big; v += 3) hubs.emplace_back(0, v);  // a hub over every block
  edge_list cliques;
  for (uint32_t k = 0; k < 6; ++k) {
    const edge_list c = clique(k * 700, 40);
    cliques.insert(cliques.end(), c.begin(), c.end());
    cliques.emplace_back(k * 700 + 1, ((k + 1) % 6) * 700 + 2);
  }
  // Hubs in several blocks, each over every block, and a sparse rest: the hubs conflict with
  // their neighbours pass after pass.
  edge_list many_hubs = random_edges(big, 2 * big, 5);
  for (const uint32_t h : {7u, kColourBlock + 300, 2 * kColourBlock + 5, big - 2})
    for (uint32_t v = h % 5 + 1; v < big; v += 4) many_hubs.emplace_back(h, v);
  // A clique of 70 with one member in each of many places: it needs 70 colours, so the palette
  // doubles twice, in repair passes.
  edge_list spread;
  {
    std::vector<uint32_t> members;
    for (uint32_t k = 0; k < 70; ++k) members.push_back(k * 44 + k % 7);
    for (size_t a = 0; a < members.size(); ++a)
      for (size_t b = a + 1; b < members.size(); ++b) spread.emplace_back(members[b], members[a]);
    const edge_list rest = random_edges(big, big, 9);
    spread.insert(spread.end(), rest.begin(), rest.end());
  }
  // A clique of 300 spread the same way: past 256 colours an id reads its whole row again.
  edge_list spread_300;
  for (uint32_t a = 0; a < 300; ++a)
    for (uint32_t b = a + 1; b < 300; ++b) spread_300.emplace_back(a * 10 + a % 3, b * 10 + b % 3);
  // Skewed degrees (an end drawn toward small ids, as in power-law graphs), ids shuffled.
  edge_list skewed;
  {
    std::mt19937_64 rng(11);
    for (uint32_t k = 0; k < 12 * big; ++k) {
      const uint64_t a = rng() % big, b = rng() % big;
      skewed.emplace_back(static_cast<uint32_t>(a * b / big), static_cast<uint32_t>(rng() % big));
    }
    skewed = shuffled_ids(big, skewed, 12);
  }
  const std::vector<row> rows = {
      {"random multigraph", big, random_edges(big, 8 * big, 1), 2},
      {"random with a hub", big, hubs, 2},
      {"cliques over blocks", 6 * 700, cliques, 2},
      {"hubs in several blocks", big, many_hubs, 3},
      {"a clique spread over blocks", big, spread, 6},
      {"skewed degrees", big, skewed, 4},
      {"a clique of 300 over blocks", big, spread_300, 8},
  };
  for (const auto& c : rows) {
    const rows_t r = rows_of(c.n, c.edges);
    std::vector<std::string> want_lines;
    const classes_t want = colour_classes_serial(r, &want_lines);
    EXPECT_TRUE(is_proper_colouring(r, want)) << c.name;
    EXPECT_GE(want_lines.size(), c.min_lines) << c.name;
    for (const int workers : {1, 8}) {
      classes_t got;
      const auto lines = with_workers(workers, [&] { return colouring_lines([&] { got = colour(r); }); });
      EXPECT_EQ(got, want) << c.name << ", " << workers << " workers";
      EXPECT_EQ(lines, want_lines) << c.name << ", " << workers << " workers";
    }
  }
}

TEST(ColourClasses, TheCheckFindsImproperColourings) {
  const rows_t r = rows_of(3, {{0, 1}, {1, 2}});
  EXPECT_TRUE(is_proper_colouring(r, {{0, 2}, {1}}));
  EXPECT_FALSE(is_proper_colouring(r, {{0, 1}, {2}}));      // neighbours share a class
  EXPECT_FALSE(is_proper_colouring(r, {{0, 2}}));           // node 1 missing
  EXPECT_FALSE(is_proper_colouring(r, {{0, 2}, {1, 2}}));   // node 2 twice
}

}  // namespace
}  // namespace vorn::test::colour_classes_test
