// Top-k relation counts through the graph's query facade: counts by direction and filters, the
// ranking both ways with ties by id, the value texts, refusals with cleared outputs and the error
// log.
#include <gtest/gtest.h>

#include "bedrock/log.h"
#include "tests/support/algo_graph.h"

namespace vorn::test::top_k_relations_test {
namespace {

using rows_out = std::vector<std::pair<std::string, long long>>;

// A0..A3 are ids 0..3 (k = 0..3), B0 and B1 ids 4 and 5.
//   A0 -E-> A1 twice, A0 -E-> B0, A0 -E-> A0, A0 -F-> A2, A1 -E-> A0, A2 -E-> A0, B1 -E-> A0, A3 -E-> B1
class TopKRelations : public ::testing::Test {
 protected:
  void SetUp() override {
    t.nodes("A", 4);
    t.nodes("B", 2);
    for (const auto& [type, s, e] : std::vector<std::tuple<std::string, uint32_t, uint32_t>>{
             {"E", 0, 1}, {"E", 0, 1}, {"E", 0, 4}, {"E", 0, 0}, {"F", 0, 2}, {"E", 1, 0}, {"E", 2, 0}, {"E", 5, 0},
             {"E", 3, 5}})
      t.edge(type, s, e);
  }
  STATUS_ENUM query(const names& edge_types, const names& neighbour_types, int direction, int k, bool descending,
                    rows_out& out, const std::string& type = "A", const std::string& prop = "k") {
    std::vector<std::string> values{"stale"};
    std::vector<long long> counts{99};
    const STATUS_ENUM s = t.g->count_one_neighbour_relations_top_k(
        type, edge_types, neighbour_types, static_cast<SearchDirectionType>(direction), prop, k, descending, values,
        counts);
    EXPECT_EQ(values.size(), counts.size());
    out.clear();
    for (size_t i = 0; i < values.size() && i < counts.size(); ++i) out.emplace_back(values[i], counts[i]);
    return s;
  }
  algo_graph t;
};

TEST_F(TopKRelations, CountsRankingAndValues) {
  struct row {
    const char* name;
    names edge_types, neighbour_types;
    int direction, k;
    bool descending;
    rows_out want;
  };
  const std::vector<row> rows = {
      {"out-edges, parallel edges and the self-loop count", {}, {}, 1, 10, true,
       {{"0", 5}, {"1", 1}, {"2", 1}, {"3", 1}}},
      {"in-edges", {}, {}, 0, 10, true, {{"0", 4}, {"1", 2}, {"2", 1}}},
      {"both: out and in, a self-loop once", {}, {}, 2, 10, true, {{"0", 8}, {"1", 3}, {"2", 2}, {"3", 1}}},
      {"a direction outside 0..2 counts nothing", {}, {}, 5, 10, true, {}},
      {"ties by ascending id", {}, {}, 1, 2, true, {{"0", 5}, {"1", 1}}},
      {"fewest first, uncounted nodes left out", {}, {}, 0, 2, false, {{"2", 1}, {"1", 2}}},
      {"edge type filter", {"E"}, {}, 1, 10, true, {{"0", 4}, {"1", 1}, {"2", 1}, {"3", 1}}},
      {"naming every edge type is naming none", {"E", "F"}, {}, 1, 10, true,
       {{"0", 5}, {"1", 1}, {"2", 1}, {"3", 1}}},
      {"neighbour type filter", {}, {"B"}, 1, 10, true, {{"0", 1}, {"3", 1}}},
      {"both filters, both directions", {"E"}, {"B"}, 2, 10, true, {{"0", 2}, {"3", 1}}},
      {"naming every node type is naming none", {}, {"A", "B"}, 0, 10, true, {{"0", 4}, {"1", 2}, {"2", 1}}},
  };
  for (const auto& c : rows) {
    rows_out got;
    EXPECT_EQ(query(c.edge_types, c.neighbour_types, c.direction, c.k, c.descending, got), S_OK) << c.name;
    EXPECT_EQ(got, c.want) << c.name;
  }
}

TEST_F(TopKRelations, RefusalsClearTheOutputsAndAreLogged) {
  struct row {
    const char* name;
    std::string type, prop;
    int k;
    names edge_types, neighbour_types;
  };
  const std::vector<row> rows = {
      {"empty node type", "", "k", 3, {}, {}},
      {"empty property", "A", "", 3, {}, {}},
      {"k of 0", "A", "k", 0, {}, {}},
      {"negative k", "A", "k", -2, {}, {}},
      {"unknown node type", "Z", "k", 3, {}, {}},
      {"property of an edge type only", "A", "w", 3, {}, {}},
      {"one unknown edge type among known ones", "A", "k", 3, {"E", "X"}, {}},
      {"one unknown neighbour type", "A", "k", 3, {}, {"B", "X"}},
  };
  for (const auto& c : rows) {
    rows_out got;
    STATUS_ENUM s = S_OK;
    const auto lines = log::capture([&] { s = query(c.edge_types, c.neighbour_types, 1, c.k, true, got, c.type, c.prop); });
    EXPECT_EQ(s, S_INVALID_PARAMETER) << c.name;
    EXPECT_TRUE(got.empty()) << c.name;
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const log::record& l) {
      return l.level == 2 && l.module == 3 && l.text == "Error Code 7: Invalid parameter.";
    })) << c.name;
  }
}

}  // namespace
}  // namespace vorn::test::top_k_relations_test
