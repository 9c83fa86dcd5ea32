// Model-based random test: workers run random node and edge operations (single writes, batch
// upserts, reads, key lookups and index cursors) against the store and a plain in-memory model of
// what each operation must do, comparing every answer. Each worker owns its keys and entities (so
// its model is exact), while all of them share the indexes, the id counter, the dictionaries, the
// stripes and the write gate that batches close. At the end the whole store is checked against
// the union of the models, before and after a restart.
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <set>

#include "bedrock/storage/cursors.h"
#include "tests/bedrock/storage/storage_fixture.h"

namespace vorn::graph::storage::testing::model_test {
namespace {

struct node_m {
  int64_t key;
  std::string name, score, tag;  // value texts as read back ("" tag reads as "5")
};
struct edge_m {
  std::string w, label;
};
using ekey = std::tuple<uint32_t, uint32_t, uint16_t>;

struct worker_model {
  std::map<int64_t, uint32_t> by_key;
  std::map<uint32_t, node_m> nodes;
  std::set<uint32_t> removed;
  std::map<ekey, edge_m> edges;
  int errors = 0;
};

const std::string kNames[] = {"", "n0", "n1", "n2", std::string("n\0z", 3), "n3"};
const char* const kScores[] = {"", "0.5", "-1.25", "3"};
const char* const kTags[] = {"", "7", "-3"};

// Rows never give "kind": every node reads its default, which all workers index and encode at once.
trow node_row(const node_m& n) { return {std::to_string(n.key), n.name, n.score, n.tag}; }
trow node_text(const node_m& n) {
  return {std::to_string(n.key), n.name, n.score, n.tag.empty() ? "5" : n.tag, "plain"};
}

class model_test : public store_test, public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    store_test::SetUp();
    auto& s = store();
    set_widths(s, 20, 8);
    ASSERT_EQ(s.create_node_type("N",
                                 {prop("key", Int64), prop("name", String, 0), prop("score", Float64, 4),
                                  prop("tag", Int32, 12, "5"), prop("kind", String, 16, "plain")},
                                 {index("uk", INDEX_UNIQUE, {"key"}), index("nm", INDEX_DEFAULT, {"name"}),
                                  index("kd", INDEX_DEFAULT, {"kind"})}),
              S_OK);
    ASSERT_EQ(s.create_edge_type("E", {prop("w", Int32, 0), prop("label", String, 4)},
                                 {index("wi", INDEX_DEFAULT, {"w"})}, false),
              S_OK);
  }

  // One worker's random run. Expectations are checked with counters rather than gtest macros,
  // which are not meant to be called from many threads at once.
  void run_worker(int w, int ops, worker_model& m) {
    auto& s = store();
    std::mt19937_64 rng(1000 + w);
    auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
    auto fail = [&](const char* what) {
      if (m.errors++ < 5) ADD_FAILURE() << "worker " << w << ": " << what;
    };
    // Names: a few shared ones, and many more that all workers draw from, so that new texts get
    // their dictionary codes while other workers assign codes to the same texts.
    auto name = [&]() -> std::string {
      if (pick(3) == 0) return "x" + std::to_string(pick(400));
      return kNames[pick(6)];
    };
    auto own_key = [&] { return static_cast<int64_t>(w) * 1'000'000 + static_cast<int64_t>(pick(150)); };
    auto any_node = [&](bool live_only) -> std::optional<uint32_t> {
      if (m.nodes.empty() && (live_only || m.removed.empty())) return std::nullopt;
      if (!live_only && !m.removed.empty() && pick(4) == 0) {
        auto it = m.removed.begin();
        std::advance(it, pick(m.removed.size()));
        return *it;
      }
      if (m.nodes.empty()) return std::nullopt;
      auto it = m.nodes.begin();
      std::advance(it, pick(m.nodes.size()));
      return it->first;
    };
    // The slot bytes a node's values must give: the name's dictionary code, score, tag, and the
    // code of the default kind.
    auto check_slot = [&](const node_m& n, const uint8_t* slot) {
      long long code = -1;
      uint32_t name_code;
      std::memcpy(&name_code, slot, 4);
      if (s.get_node_prop_str_to_i("N", "name", n.name, code) != S_OK || name_code != code) fail("name code");
      double score;
      std::memcpy(&score, slot + 4, 8);
      if (score != (n.score.empty() ? 0.0 : std::stod(n.score))) fail("score bytes");
      int32_t tag;
      std::memcpy(&tag, slot + 12, 4);
      if (tag != (n.tag.empty() ? 5 : std::stoi(n.tag))) fail("tag bytes");
      uint32_t kind_code;
      std::memcpy(&kind_code, slot + 16, 4);
      if (s.get_node_prop_str_to_i("N", "kind", "plain", code) != S_OK || kind_code != code) fail("kind code");
    };
    // The rel id the next edge between a and b must get: the lowest one free in the model.
    auto next_rel = [&](uint32_t a, uint32_t b) {
      uint16_t r = 0;
      while (m.edges.count({a, b, r})) ++r;
      return r;
    };
    uint8_t slot[20];
    for (int op = 0; op < ops; ++op) {
      int dice = static_cast<int>(pick(100));
      if (dice < 20) {  // add a node
        node_m n{own_key(), name(), kScores[pick(4)], kTags[pick(3)]};
        uint32_t id = NO_NODE_ID;
        S st = s.add_node("N", node_row(n), id);
        auto held = m.by_key.find(n.key);
        if (held != m.by_key.end()) {
          if (st != S_CONSTRAINT_VERIFICATION_FAILED || id != held->second) fail("add of a held key");
        } else if (st != S_OK) {
          fail("add");
        } else {
          m.by_key[n.key] = id;
          m.nodes[id] = n;
        }
      } else if (dice < 32) {  // update a node, with its whole slot
        auto id = any_node(true);
        if (!id) continue;
        node_m& n = m.nodes[*id];
        pmap change;
        node_m next = n;
        if (pick(2)) change["name"] = next.name = name();
        if (pick(2)) change["score"] = next.score = kScores[pick(4)];
        if (pick(2)) change["tag"] = next.tag = kTags[pick(3)];
        bool clash = false;
        if (pick(4) == 0) {
          next.key = own_key();
          change["key"] = std::to_string(next.key);
          auto h = m.by_key.find(next.key);
          clash = h != m.by_key.end() && h->second != *id;
        }
        uint32_t uid = *id;
        S st = s.update_node(&uid, "N", change, slot);
        if (clash) {
          if (st != S_CONSTRAINT_VERIFICATION_FAILED) fail("update onto a held key");
          continue;
        }
        if (st != S_OK) {
          fail("update");
          continue;
        }
        m.by_key.erase(n.key);
        m.by_key[next.key] = *id;
        n = next;
        check_slot(n, slot);
      } else if (dice < 38) {  // remove a node (or an already removed one)
        auto id = any_node(false);
        if (!id) continue;
        uint32_t rid = *id;
        S st = s.remove_node(&rid, "N", nullptr);
        if (m.removed.count(*id)) {
          if (st != S_NOT_EXIST) fail("remove of a removed node");
        } else if (st != S_OK) {
          fail("remove");
        } else {
          m.by_key.erase(m.nodes[*id].key);
          m.nodes.erase(*id);
          m.removed.insert(*id);
        }
      } else if (dice < 50) {  // read a node, as text or typed
        auto id = any_node(false);
        if (!id) continue;
        trow row;
        S st;
        if (pick(2)) {
          st = s.get_node_values(0, *id, row);
        } else {
          prow typed;
          st = s.get_node(0, *id, typed);
          const EntityPropertyType want[] = {Int64, String, Float64, Int32, String};
          for (size_t i = 0; st == S_OK && i < typed.size(); ++i) {
            if (i >= 5 || typed[i].get_type() != want[i]) fail("typed row");
            row.push_back(typed[i].get_value_to_str());
          }
        }
        if (m.removed.count(*id)) {
          if (st != S_NODE_NOT_EXIST) fail("read of a removed node");
        } else if (st != S_OK || row != node_text(m.nodes[*id])) {
          fail("read");
        }
      } else if (dice < 55) {  // look a key up
        int64_t key = own_key();
        uint32_t id = NO_NODE_ID;
        S st = s.get_node_id_by_index("N", {{"key", std::to_string(key)}}, id);
        auto h = m.by_key.find(key);
        if (h == m.by_key.end() ? st != S_NOT_FOUND : (st != S_OK || id != h->second)) fail("lookup");
      } else if (dice < 60) {  // batch upsert: rows with a held key update that node, the others add
        std::vector<node_m> batch(1 + pick(5));
        std::vector<trow> rows;
        for (auto& n : batch) {
          n = node_m{own_key(), name(), kScores[pick(4)], kTags[pick(3)]};
          rows.push_back(node_row(n));
        }
        constexpr uint32_t width = 21;
        std::vector<uint8_t> recs(rows.size() * width);
        std::vector<uint32_t> ids;
        std::vector<S> st;
        if (s.add_or_update_node_batch("N", recs.data(), width, rows, ids, st) != S_OK || ids.size() != rows.size() ||
            st.size() != rows.size()) {
          fail("node batch");
          continue;
        }
        for (size_t k = 0; k < rows.size(); ++k) {
          auto held = m.by_key.find(batch[k].key);
          if (st[k] != S_OK || ids[k] == NO_NODE_ID || (held != m.by_key.end() && ids[k] != held->second) ||
              (held == m.by_key.end() && m.nodes.count(ids[k]))) {
            fail("node batch row");
            continue;
          }
          m.by_key[batch[k].key] = ids[k];
          m.nodes[ids[k]] = batch[k];
          check_slot(batch[k], recs.data() + k * width + 1);
        }
      } else if (dice < 63) {  // an index cursor over this worker's keys, while the others write theirs
        const std::string lo = std::to_string(static_cast<int64_t>(w) * 1'000'000);
        const std::string hi = std::to_string(static_cast<int64_t>(w) * 1'000'000 + 149);
        std::unique_ptr<index_iterator<true>> cur;
        if (s.get_node_index_iterator(cur, "N", "key", &lo, true, &hi, true) != S_OK) {
          fail("key cursor");
          continue;
        }
        std::vector<std::pair<int64_t, uint32_t>> got;
        for (cur->rewind(); cur->valid(); cur->next()) {
          prop_data k;
          uint32_t id = NO_NODE_ID;
          cur->get_key(k);
          cur->get_id(id);
          got.emplace_back(k.get_int64_value(), id);
        }
        if (got != std::vector<std::pair<int64_t, uint32_t>>(m.by_key.begin(), m.by_key.end())) fail("key cursor");
      } else if (dice < 76) {  // add an edge
        auto a = any_node(false), b = any_node(false);
        if (!a || !b) continue;
        edge_m e{std::to_string(static_cast<int>(pick(9)) - 4), name()};
        edge_id_basic ref{*a, *b, NO_REL_ID};
        S st = s.add_edge("E", {e.w, e.label}, ref);
        if (m.removed.count(*a) || m.removed.count(*b)) {
          if (st != S_NODE_NOT_EXIST) fail("edge to a removed node");
          continue;
        }
        uint16_t expect = next_rel(*a, *b);
        if (st != S_OK || ref.rel_id != expect) {
          fail("add edge");
          continue;
        }
        m.edges[{*a, *b, expect}] = e;
      } else if (dice < 80) {  // batch of edges: each entry a new edge, refused when an end is gone
        std::vector<edge_m> es;
        std::vector<trow> rows;
        std::vector<edge_id_basic> refs;
        for (size_t n = 1 + pick(4); n > 0; --n) {
          auto a = any_node(false), b = any_node(false);
          if (!a || !b) break;
          es.push_back({std::to_string(static_cast<int>(pick(9)) - 4), name()});
          rows.push_back({es.back().w, es.back().label});
          refs.push_back({*a, *b, NO_REL_ID});
        }
        std::vector<uint8_t> recs(rows.size() * 15);
        std::vector<std::pair<uint64_t, vorn_exception>> refused;
        std::vector<edge_id_basic> out = refs;
        if (s.add_or_update_edge_batch("E", recs.data(), 15, rows, out, refused) != S_OK) {
          fail("edge batch");
          continue;
        }
        size_t r = 0;
        for (size_t k = 0; k < rows.size(); ++k) {
          const uint32_t a = refs[k].start_id, b = refs[k].end_id;
          if (m.removed.count(a) || m.removed.count(b)) {
            if (r >= refused.size() || refused[r].first != k || refused[r].second.status() != S_NODE_NOT_EXIST)
              fail("edge batch refusal");
            ++r;
            continue;
          }
          const uint16_t expect = next_rel(a, b);
          int32_t wv;
          std::memcpy(&wv, recs.data() + k * 15 + 7, 4);
          if (out[k].rel_id != expect || wv != std::stoi(es[k].w)) fail("edge batch entry");
          m.edges[{a, b, out[k].rel_id}] = es[k];
        }
        if (r != refused.size()) fail("edge batch refusals");
      } else if (dice < 86) {  // remove an edge, or a missing one
        if (m.edges.empty()) continue;
        auto it = m.edges.begin();
        std::advance(it, pick(m.edges.size()));
        edge_id_basic k{std::get<0>(it->first), std::get<1>(it->first), std::get<2>(it->first)};
        bool missing = pick(5) == 0;
        if (missing) k.rel_id = 60000;
        S st = s.remove_edge(&k, "E", nullptr);
        if (missing ? st != S_NOT_EXIST : st != S_OK) fail("remove edge");
        if (!missing) m.edges.erase(it);
      } else {  // update an edge
        if (m.edges.empty()) continue;
        auto it = m.edges.begin();
        std::advance(it, pick(m.edges.size()));
        edge_id_basic k{std::get<0>(it->first), std::get<1>(it->first), std::get<2>(it->first)};
        std::string nw = std::to_string(static_cast<int>(pick(9)) - 4);
        uint8_t eslot[8];
        if (s.update_edge(&k, "E", {{"w", nw}}, eslot) != S_OK) {
          fail("update edge");
          continue;
        }
        it->second.w = nw;
        int32_t wv;
        std::memcpy(&wv, eslot, 4);
        if (wv != std::stoi(nw)) fail("edge slot");
      }
    }
  }

  void check_all(const std::vector<worker_model>& models) {
    auto& s = store();
    std::vector<std::pair<std::string, uint32_t>> by_name;
    std::vector<std::pair<int64_t, uint32_t>> by_key;
    std::vector<uint32_t> removed;
    size_t live = 0;
    std::vector<edge_id_basic> keys;
    std::vector<trow> evals;
    std::vector<std::tuple<int32_t, uint32_t, uint32_t, uint16_t>> by_w;
    for (const auto& m : models) {
      for (const auto& [id, n] : m.nodes) {
        trow row;
        ASSERT_EQ(s.get_node_values(0, id, row), S_OK);
        EXPECT_EQ(row, node_text(n));
        if (!n.name.empty()) by_name.emplace_back(n.name, id);
        by_key.emplace_back(n.key, id);
      }
      live += m.nodes.size();
      removed.insert(removed.end(), m.removed.begin(), m.removed.end());
      for (const auto& [k, e] : m.edges) {
        keys.push_back(edge_id_basic{std::get<0>(k), std::get<1>(k), std::get<2>(k)});
        evals.push_back({e.w, e.label});
        by_w.emplace_back(std::stoi(e.w), std::get<0>(k), std::get<1>(k), std::get<2>(k));
      }
    }
    std::sort(removed.begin(), removed.end());
    std::vector<uint32_t> free;
    ASSERT_EQ(s.get_free_node_ids(free), S_OK);
    EXPECT_EQ(free, removed);
    EXPECT_EQ(s.get_node_id_size(), live + removed.size());

    std::unique_ptr<index_iterator<true>> cur;
    const std::string plain = "plain";
    ASSERT_EQ(s.get_node_index_iterator(cur, "N", "kind", &plain, true, &plain, true), S_OK);
    size_t kinds = 0;
    for (cur->rewind(); cur->valid(); cur->next()) ++kinds;
    EXPECT_EQ(kinds, live);  // every live node is indexed under its default kind

    std::sort(by_name.begin(), by_name.end());
    ASSERT_EQ(s.get_node_index_iterator(cur, "N", "name", nullptr, false, nullptr, false), S_OK);
    std::vector<std::pair<std::string, uint32_t>> got;
    for (cur->rewind(); cur->valid(); cur->next()) {
      prop_data k;
      uint32_t id;
      cur->get_key(k);
      cur->get_id(id);
      got.emplace_back(k.get_value_to_str(), id);
    }
    EXPECT_EQ(got, by_name);

    std::sort(by_key.begin(), by_key.end());
    if (!by_key.empty()) {
      std::string lo = std::to_string(by_key[by_key.size() / 4].first);
      std::string hi = std::to_string(by_key[by_key.size() * 3 / 4].first);
      ASSERT_EQ(s.get_node_index_iterator(cur, "N", "key", &lo, false, &hi, true), S_OK);
      std::vector<std::pair<int64_t, uint32_t>> range, want;
      for (cur->rewind(); cur->valid(); cur->next()) {
        prop_data k;
        uint32_t id;
        cur->get_key(k);
        cur->get_id(id);
        range.emplace_back(k.get_int64_value(), id);
      }
      for (const auto& p : by_key)
        if (p.first > std::stoll(lo) && p.first <= std::stoll(hi)) want.push_back(p);
      EXPECT_EQ(range, want);
    }

    std::vector<prow> rows;
    auto fails = s.get_edges(0, keys, rows);
    EXPECT_TRUE(fails.empty());
    for (size_t i = 0; i < keys.size() && fails.empty(); ++i) {
      EXPECT_EQ(rows[i][0].get_value_to_str(), evals[i][0]);
      EXPECT_EQ(rows[i][1].get_value_to_str(), evals[i][1]);
    }
    std::sort(by_w.begin(), by_w.end());
    std::unique_ptr<index_iterator<false>> ecur;
    ASSERT_EQ(s.get_edge_index_iterator(ecur, "E", "w", nullptr, false, nullptr, false), S_OK);
    std::vector<std::tuple<int32_t, uint32_t, uint32_t, uint16_t>> wgot;
    for (ecur->rewind(); ecur->valid(); ecur->next()) {
      prop_data k;
      edge_id_basic e;
      ecur->get_key(k);
      ecur->get_id(e);
      wgot.emplace_back(k.get_int32_value(), e.start_id, e.end_id, e.rel_id);
    }
    EXPECT_EQ(wgot, by_w);
  }
};

TEST_P(model_test, RandomOperationsMatchTheModel) {
  const int workers = GetParam();
  const int ops = workers == 1 ? 3000 : 800;
  std::vector<worker_model> models(workers);
  run_tasks(workers, workers, [&](int w) { run_worker(w, ops, models[w]); });
  for (const auto& m : models) EXPECT_EQ(m.errors, 0);
  check_all(models);
  restart();
  check_all(models);
}

INSTANTIATE_TEST_SUITE_P(Workers, model_test, ::testing::Values(1, 8),
                         [](const ::testing::TestParamInfo<int>& i) { return std::to_string(i.param) + "_workers"; });

}  // namespace
}  // namespace vorn::graph::storage::testing::model_test
