// Parallel writers racing for the same unique key, pair or rel ids: exactly one wins each key,
// the losers name the winner, and nothing is half written.
#include <atomic>
#include <chrono>
#include <set>

#include "bedrock/storage/cursors.h"
#include "tests/bedrock/storage/storage_fixture.h"

namespace vorn::graph::storage::testing::race_test {
namespace {

using race_test = store_test;

constexpr int kWriters = 16;

// Runs f(0..kWriters-1) on up to 8 threads. Each writer waits (briefly, so that fewer threads than
// writers cannot deadlock it) until the others have arrived, to make the calls overlap.
template <class F>
void race(F&& f) {
  std::atomic<int> arrived{0};
  run_tasks(kWriters, 8, [&](int w) {
    arrived.fetch_add(1);
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
    while (arrived.load() < kWriters && std::chrono::steady_clock::now() < until) {
    }
    f(w);
  });
}

TEST_F(race_test, ExactlyOneAddWinsAUniqueKey) {
  auto& s = store();
  ASSERT_EQ(s.create_node_type("N", {prop("key", String), prop("who", Int32)}, {index("k", INDEX_UNIQUE, {"key"})}),
            S_OK);
  for (int round = 0; round < 10; ++round) {
    const std::string key = "k" + std::to_string(round);
    std::vector<S> st(kWriters);
    std::vector<uint32_t> ids(kWriters, NO_NODE_ID);
    race([&](int w) { st[w] = s.add_node("N", {key, std::to_string(w)}, ids[w]); });
    int winners = 0, winner = -1;
    for (int w = 0; w < kWriters; ++w)
      if (st[w] == S_OK) {
        ++winners;
        winner = w;
      }
    ASSERT_EQ(winners, 1) << key;
    for (int w = 0; w < kWriters; ++w) {
      if (w == winner) continue;
      EXPECT_EQ(st[w], S_CONSTRAINT_VERIFICATION_FAILED);
      EXPECT_EQ(ids[w], ids[winner]);  // every loser names the winner
    }
    trow vals;
    uint32_t id;
    ASSERT_EQ(s.get_node_by_unique_key("N", {{"key", key}}, id, vals), S_OK);
    EXPECT_EQ(id, ids[winner]);
    EXPECT_EQ(vals[1], std::to_string(winner));
  }
  // Losers burn no ids: ten winners, ten ids.
  EXPECT_EQ(s.get_node_id_size(), 10u);
}

TEST_F(race_test, ExactlyOneUpdateTakesAKey) {
  auto& s = store();
  ASSERT_EQ(s.create_node_type("N", {prop("key", Int64)}, {index("k", INDEX_UNIQUE, {"key"})}), S_OK);
  std::vector<uint32_t> nodes(kWriters);
  for (int w = 0; w < kWriters; ++w) ASSERT_EQ(s.add_node("N", {std::to_string(1000 + w)}, nodes[w]), S_OK);
  std::vector<S> st(kWriters);
  race([&](int w) { st[w] = s.update_node(&nodes[w], "N", {{"key", "7"}}, nullptr); });
  EXPECT_EQ(std::count(st.begin(), st.end(), S_OK), 1);
  EXPECT_EQ(std::count(st.begin(), st.end(), S_CONSTRAINT_VERIFICATION_FAILED), kWriters - 1);
  // The index holds exactly one entry per node: the winner's new key and the losers' old ones.
  std::unique_ptr<index_iterator<true>> cur;
  ASSERT_EQ(s.get_node_index_iterator(cur, "N", "key", nullptr, false, nullptr, false), S_OK);
  std::set<uint32_t> seen;
  for (cur->rewind(); cur->valid(); cur->next()) {
    uint32_t id;
    cur->get_id(id);
    EXPECT_TRUE(seen.insert(id).second);
  }
  EXPECT_EQ(seen.size(), static_cast<size_t>(kWriters));
}

TEST_F(race_test, ParallelEdgesGetDistinctRelIdsAndSingleModeHasOneWinner) {
  auto& s = store();
  ASSERT_EQ(s.create_node_type("N", {}, {}), S_OK);
  uint32_t a, b;
  ASSERT_EQ(s.add_node("N", {}, a), S_OK);
  ASSERT_EQ(s.add_node("N", {}, b), S_OK);
  ASSERT_EQ(s.create_edge_type("multi", {}, {}, false), S_OK);
  ASSERT_EQ(s.create_edge_type("single", {prop("k", String)}, {}, true), S_OK);
  ASSERT_EQ(s.create_edge_type("keyed", {prop("k", String)}, {index("k", INDEX_UNIQUE, {"k"})}, false), S_OK);

  std::vector<edge_id_basic> refs(kWriters, edge_id_basic{a, b, NO_REL_ID});
  std::vector<S> st(kWriters);
  race([&](int w) { st[w] = s.add_edge("multi", {}, refs[w]); });
  std::set<uint16_t> rels;
  for (int w = 0; w < kWriters; ++w) {
    ASSERT_EQ(st[w], S_OK);
    rels.insert(refs[w].rel_id);
  }
  EXPECT_EQ(rels.size(), static_cast<size_t>(kWriters));
  EXPECT_EQ(*rels.rbegin(), kWriters - 1);  // 0..n-1, no gaps

  for (const char* type : {"single", "keyed"}) {
    SCOPED_TRACE(type);
    std::fill(refs.begin(), refs.end(), edge_id_basic{a, b, NO_REL_ID});
    // For "keyed" the writers use different pairs: the key alone decides.
    race([&](int w) {
      if (std::string(type) == "keyed") refs[w] = edge_id_basic{w % 2 ? a : b, w % 3 ? b : a, NO_REL_ID};
      st[w] = s.add_edge(type, {"same"}, refs[w]);
    });
    int winner = -1;
    for (int w = 0; w < kWriters; ++w)
      if (st[w] == S_OK) {
        ASSERT_EQ(winner, -1);
        winner = w;
      }
    ASSERT_NE(winner, -1);
    for (int w = 0; w < kWriters; ++w) {
      if (w == winner) continue;
      EXPECT_EQ(st[w], S_CONSTRAINT_VERIFICATION_FAILED);
      EXPECT_EQ(refs[w], refs[winner]);
    }
  }
}

TEST_F(race_test, BatchesAndSingleAddsShareTheKeySpace) {
  auto& s = store();
  ASSERT_EQ(s.create_node_type("N", {prop("key", Int32)}, {index("k", INDEX_UNIQUE, {"key"})}), S_OK);
  // Writers alternate between single adds and batches over overlapping keys; whatever the
  // interleaving, each key ends up with exactly one node.
  constexpr int kKeys = 64;
  std::atomic<int> failures{0};
  race([&](int w) {
    for (int k = 0; k < kKeys; k += 4) {
      if (w % 2 == 0) {
        uint32_t id;
        S r = s.add_node("N", {std::to_string(k + w % 4)}, id);
        if (r != S_OK && r != S_CONSTRAINT_VERIFICATION_FAILED) ++failures;
      } else {
        std::vector<trow> rows = {{std::to_string(k)}, {std::to_string(k + 1)}, {std::to_string(k + 2)}};
        std::vector<uint8_t> recs(rows.size() * 9);
        std::vector<uint32_t> ids;
        std::vector<S> st;
        if (s.add_or_update_node_batch("N", recs.data(), 9, rows, ids, st) != S_OK) ++failures;
      }
    }
  });
  EXPECT_EQ(failures.load(), 0);
  std::unique_ptr<index_iterator<true>> cur;
  ASSERT_EQ(s.get_node_index_iterator(cur, "N", "key", nullptr, false, nullptr, false), S_OK);
  std::set<std::string> keys;
  size_t entries = 0;
  for (cur->rewind(); cur->valid(); cur->next(), ++entries) {
    prop_data k;
    cur->get_key(k);
    keys.insert(k.get_value_to_str());
  }
  EXPECT_EQ(entries, keys.size());
  std::vector<uint32_t> free;
  ASSERT_EQ(s.get_free_node_ids(free), S_OK);
  EXPECT_EQ(s.get_node_id_size() - free.size(), keys.size());  // one live node per key
}

}  // namespace
}  // namespace vorn::graph::storage::testing::race_test
