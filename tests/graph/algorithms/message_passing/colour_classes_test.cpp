// The colouring of the colour-batched label propagation: proper, fixed by the graph alone (not the
// number of workers), first-fit in id order within a block, and the palette doubling with its log
// line.
#include <gtest/gtest.h>

#include <string>

#include "bedrock/log.h"
#include "graph/algorithms/message_passing/colour_classes.h"
#include "tests/support/adj_rows.h"

namespace vorn::test {
namespace {

using algorithms::message_passing::colour_classes;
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

TEST(ColourClasses, ProperAndTheSameForAnyNumberOfWorkers) {
  struct row {
    const char* name;
    uint32_t n;
    edge_list edges;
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
  const std::vector<row> rows = {
      {"random multigraph", big, random_edges(big, 8 * big, 1)},
      {"random with a hub", big, hubs},
      {"cliques over blocks", 6 * 700, cliques},
  };
  for (const auto& c : rows) {
    const rows_t r = rows_of(c.n, c.edges);
    const classes_t one = with_workers(1, [&] { return colour(r); });
    const classes_t many = with_workers(8, [&] { return colour(r); });
    EXPECT_TRUE(is_proper_colouring(r, one)) << c.name;
    EXPECT_EQ(one, many) << c.name;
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
}  // namespace vorn::test
