// Differential test: random sequences of node and edge writes, upserts, type drops (some refused by
// storage and rolled back) and property additions, run against the graph and against a plain model
// of what storage should hold, with the tables now and then reloaded from a snapshot (real storage).
// After every step the record tables and the storage reads must agree with the model.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "bedrock/string_util.h"
#include "bedrock/vorn_exception.h"
#include "store_fixture.h"
#include "tests/support/packed_field.h"
#include "tests/support/temp_dir.h"

namespace vorn::test::differential_test {
namespace {

struct model_type {
  std::string name;
  std::vector<prop_def> props;
  std::vector<std::vector<std::string>> unique;
  bool single_mode = false;
};

struct model_node {
  std::string type;
  trow values;
};

struct model_edge {
  std::string type;
  uint32_t s, e;
  uint16_t rel;
  trow values;
};

// `mem` is the storage double when the run uses it (it can refuse drops on request and list what
// it holds); null for the real storage.
class differential {
 public:
  differential(unsigned seed, storage::storage_interface2& st, mem_storage* mem) : rng_(seed), st_(st), mem_(mem) {
    graph_info_s info;
    info.node_slot_type = 24;
    info.edge_slot_type = 16;
    info.db_name = "diff";
    graph_ = std::make_unique<graph_db>(info, st, nullptr);
    // As the catalogue does for a new graph: the stored settings carry the slot widths.
    EXPECT_EQ(graph_->update_graph_infos(info, false), S_OK);
    ntypes_ = {{"P", {{"k", Int64}, {"w", Int32, 0, "5"}, {"name", String, 0, "p"}}, {{"k"}}},
               {"Q", {{"k", Int64}, {"x", Int16, 1, "-2"}}, {{"k"}}}};
    etypes_ = {{"R", {{"w", Int32, 0, "1"}, {"note", Text, -1}}, {}},
               {"S", {{"x", Int16, 0, "0"}}, {}, true}};
    for (auto& t : ntypes_) create_node_type(t);
    for (auto& t : etypes_) create_edge_type(t);
  }

  void run(int steps) {
    for (int step = 0; step < steps; ++step) {
      const int op = pick(0, 99);
      SCOPED_TRACE(testing::Message() << "step " << step << " op " << op);
      if (op < 22) add_nodes();
      else if (op < 34) upsert_nodes();
      else if (op < 56) add_edges_by_ids();
      else if (op < 68) add_edges_by_keys();
      else if (op < 80) upsert_edges();
      else if (op < 90) update_node();
      else if (op < 94) drop_edge_type(pick(0, 2) == 0);
      else if (op < 97) drop_node_type(pick(0, 2) == 0);
      else add_property();
      // Over the real storage, now and then the tables are replaced by a snapshot's image: the
      // writes that follow then grow, shrink and rewrite rows carved from the loaded tables' arenas.
      if (!mem_ && pick(0, 14) == 0) reload();
      compare();
      if (testing::Test::HasFailure()) return;
    }
  }

 private:
  int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  void create_node_type(const model_type& t) {
    auto s = type_schema(t.name, t.props, t.unique);
    EXPECT_EQ(graph_->create_node_type(s, nullptr, false, true), S_OK);
  }
  void create_edge_type(const model_type& t) {
    auto s = type_schema(t.name, t.props, t.unique, t.single_mode);
    EXPECT_EQ(graph_->create_edge_type(s, nullptr, false, true), S_OK);
  }
  model_type& ntype(const std::string& n) {
    return *std::find_if(ntypes_.begin(), ntypes_.end(), [&](auto& t) { return t.name == n; });
  }
  model_type& etype(const std::string& n) {
    return *std::find_if(etypes_.begin(), etypes_.end(), [&](auto& t) { return t.name == n; });
  }
  static trow normalise(const model_type& t, const prop_row& row) {
    trow out;
    for (const auto& p : t.props) {
      auto it = row.find(p.name);
      out.push_back(it != row.end() ? it->second : p.def);
    }
    return out;
  }
  std::optional<uint32_t> key_holder(const std::string& type, const std::string& k) {
    for (const auto& [id, n] : nodes_)
      if (n.type == type && n.values[0] == k) return id;
    return std::nullopt;
  }
  prop_row random_node_row(const std::string& type) {
    prop_row row{{"k", std::to_string(pick(0, 40))}};
    if (type == "P") {
      if (pick(0, 1)) row["w"] = std::to_string(pick(-1000, 1000));
      if (pick(0, 1)) row["name"] = "n" + std::to_string(pick(0, 5));
    } else if (pick(0, 1)) {
      row["x"] = std::to_string(pick(-300, 300));
    }
    for (const auto& p : ntype(type).props)
      if (p.name == "extra" && pick(0, 1)) row["extra"] = std::to_string(pick(0, 9));
    if (pick(0, 12) == 0) row["bogus"] = "1";  // fails the property check
    return row;
  }
  std::vector<uint32_t> live_ids() {
    std::vector<uint32_t> ids;
    for (const auto& [id, n] : nodes_) ids.push_back(id);
    return ids;
  }
  uint16_t lowest_free(const std::string& type, uint32_t s, uint32_t e) {
    std::vector<uint16_t> used;
    for (const auto& m : edges_)
      if (m.type == type && m.s == s && m.e == e) used.push_back(m.rel);
    std::sort(used.begin(), used.end());
    uint16_t r = 0;
    for (uint16_t u : used)
      if (u == r) ++r;
    return r;
  }

  // ---- operations ----

  void add_nodes() {
    const std::string type = pick(0, 1) ? "P" : "Q";
    prop_rows rows(pick(1, 3));
    for (auto& r : rows) r = random_node_row(type);
    std::vector<long long> failed, want_failed;
    std::vector<int> ids;
    std::vector<int> want_ids;
    for (size_t i = 0; i < rows.size(); ++i) {
      if (rows[i].count("bogus") || key_holder(type, rows[i].at("k"))) {
        want_failed.push_back(static_cast<long long>(i));
        continue;
      }
      nodes_[next_id_] = {type, normalise(ntype(type), rows[i])};
      want_ids.push_back(static_cast<int>(next_id_++));
    }
    const STATUS_ENUM s = graph_->add_node(type, rows, failed, ids);
    if (!want_ids.empty()) {
      EXPECT_EQ(s, S_OK) << "a call that adds a node succeeds";
    }
    EXPECT_EQ(failed, want_failed);
    EXPECT_EQ(ids, want_ids);
  }

  void upsert_nodes() {
    const std::string type = pick(0, 1) ? "P" : "Q";
    prop_rows rows(pick(0, 4));
    for (auto& r : rows) r = random_node_row(type);
    std::vector<long long> want_failed;
    for (size_t i = 0; i < rows.size(); ++i) {
      if (rows[i].count("bogus")) {
        want_failed.push_back(static_cast<long long>(i));
        continue;
      }
      trow values = normalise(ntype(type), rows[i]);
      if (auto h = key_holder(type, rows[i].at("k"))) nodes_[*h].values = values;
      else nodes_[next_id_++] = {type, values};
    }
    std::vector<long long> failed;
    std::vector<int> ids;
    ASSERT_EQ(graph_->add_or_update_node(type, rows, failed, ids), S_OK);
    std::sort(failed.begin(), failed.end());
    EXPECT_EQ(failed, want_failed);
  }

  prop_row random_edge_row(const std::string& type) {
    prop_row row;
    if (type == "R") {
      if (pick(0, 1)) row["w"] = std::to_string(pick(-50, 50));
      if (pick(0, 3) == 0) row["note"] = "t" + std::to_string(pick(0, 3));
    } else if (pick(0, 1)) {
      row["x"] = std::to_string(pick(-9, 9));
    }
    return row;
  }

  void add_edges_by_ids() {
    const auto ids = live_ids();
    if (ids.empty()) return;
    const std::string type = "R";  // no unique index, parallel edges allowed
    const size_t n = pick(1, 3);
    std::vector<uint32_t> s(n), e(n);
    prop_rows rows(n);
    for (size_t i = 0; i < n; ++i) {
      s[i] = ids[pick(0, static_cast<int>(ids.size()) - 1)];
      e[i] = pick(0, 4) == 0 ? s[i] : ids[pick(0, static_cast<int>(ids.size()) - 1)];
      rows[i] = random_edge_row(type);
    }
    long long count = 0;
    std::vector<edge_id> out;
    ASSERT_EQ(graph_->add_edge(type, s, e, rows, count, out), S_OK);
    ASSERT_EQ(out.size(), n);
    for (size_t i = 0; i < n; ++i) {
      const uint16_t rel = lowest_free(type, s[i], e[i]);
      EXPECT_EQ(field(out[i].rel_id), rel);
      edges_.push_back({type, s[i], e[i], rel, normalise(etype(type), rows[i])});
    }
    EXPECT_EQ(count, static_cast<long long>(n));
  }

  node_entity key_of(uint32_t id) { return {nodes_.at(id).type, {{"k", nodes_.at(id).values[0]}}}; }

  void add_edges_by_keys() {
    const auto ids = live_ids();
    if (ids.empty()) return;
    const size_t n = pick(1, 4);
    std::vector<node_entity> s(n), e(n);
    prop_rows rows(n);
    std::vector<long long> want_failed;
    std::vector<std::tuple<uint32_t, uint32_t, size_t>> good;
    for (size_t i = 0; i < n; ++i) {
      const uint32_t a = ids[pick(0, static_cast<int>(ids.size()) - 1)];
      const uint32_t b = ids[pick(0, static_cast<int>(ids.size()) - 1)];
      s[i] = key_of(a);
      e[i] = key_of(b);
      rows[i] = random_edge_row("R");
      if (pick(0, 5) == 0) e[i].props["k"] = "999";  // names no node
      if (e[i].props["k"] == "999") want_failed.push_back(static_cast<long long>(i));
      else good.emplace_back(a, b, i);
    }
    std::vector<long long> failed;
    std::vector<edge_id> out;
    // R has no unique key and no single mode, so an upsert adds every row as a new edge too, but
    // through the one-call batch path (rel ids and end checks answered from the records).
    if (pick(0, 1)) {
      ASSERT_EQ(graph_->add_or_update_edge("R", s, e, rows, Batch_Skip_Error, failed, out), S_OK);
      std::sort(failed.begin(), failed.end());
    } else {
      ASSERT_EQ(graph_->add_edge("R", s, e, rows, Batch_Skip_Error, failed, out), S_OK);
    }
    EXPECT_EQ(failed, want_failed);
    ASSERT_EQ(out.size(), good.size());
    for (size_t j = 0; j < good.size(); ++j) {
      auto [a, b, i] = good[j];
      const uint16_t rel = lowest_free("R", a, b);
      EXPECT_EQ(out[j], (edge_id{a, b, rel, out[j].type}));
      edges_.push_back({"R", a, b, rel, normalise(etype("R"), rows[i])});
    }
  }

  // Single-mode edge type S through the one-call batch path: one edge per pair, updated in place.
  void upsert_edges() {
    const auto ids = live_ids();
    if (ids.empty()) return;
    const size_t n = pick(0, 4);
    std::vector<node_entity> s(n), e(n);
    prop_rows rows(n);
    for (size_t i = 0; i < n; ++i) {
      const uint32_t a = ids[pick(0, static_cast<int>(ids.size()) - 1)];
      const uint32_t b = ids[pick(0, static_cast<int>(ids.size()) - 1)];
      s[i] = key_of(a);
      e[i] = key_of(b);
      rows[i] = random_edge_row("S");
      trow values = normalise(etype("S"), rows[i]);
      auto it = std::find_if(edges_.begin(), edges_.end(),
                             [&](const model_edge& m) { return m.type == "S" && m.s == a && m.e == b; });
      if (it != edges_.end()) it->values = values;
      else edges_.push_back({"S", a, b, 0, values});
    }
    std::vector<long long> failed{7};
    std::vector<edge_id> out;
    ASSERT_EQ(graph_->add_or_update_edge("S", s, e, rows, Batch_Skip_Error, failed, out), S_OK);
    EXPECT_TRUE(failed.empty());
    EXPECT_EQ(out.size(), n);
  }

  void update_node() {
    const auto ids = live_ids();
    if (ids.empty()) return;
    const uint32_t id = ids[pick(0, static_cast<int>(ids.size()) - 1)];
    model_node& n = nodes_.at(id);
    const std::string prop = n.type == "P" ? "w" : "x";
    const std::string value = std::to_string(pick(-99, 99));
    ASSERT_EQ(graph_->update_node(id, {{prop, value}}), S_OK);
    const auto& props = ntype(n.type).props;
    const size_t pos = std::find_if(props.begin(), props.end(), [&](auto& p) { return p.name == prop; }) - props.begin();
    n.values[pos] = value;
  }

  void drop_edge_type(bool refused) {
    const std::string type = pick(0, 1) ? "R" : "S";
    if (refused && mem_) {
      mem_->fail("drop_edge_type", S_STORAGE_ERROR);
      EXPECT_EQ(graph_->drop_edge_type(type), S_STORAGE_ERROR);
      return;
    }
    ASSERT_EQ(graph_->drop_edge_type(type), S_OK);
    std::erase_if(edges_, [&](const model_edge& m) { return m.type == type; });
    create_edge_type(etype(type));
  }

  void drop_node_type(bool refused) {
    const std::string type = pick(0, 1) ? "P" : "Q";
    if (refused && mem_) {
      mem_->fail("drop_node_type", S_STORAGE_ERROR);
      EXPECT_EQ(graph_->drop_node_type(type), S_STORAGE_ERROR);
      return;
    }
    ASSERT_EQ(graph_->drop_node_type(type), S_OK);
    std::erase_if(edges_, [&](const model_edge& m) {
      return nodes_.at(m.s).type == type || nodes_.at(m.e).type == type;
    });
    std::erase_if(nodes_, [&](const auto& n) { return n.second.type == type; });
    create_node_type(ntype(type));
  }

  void add_property() {
    if (property_added_) return;
    property_added_ = true;
    ASSERT_EQ(graph_->add_node_property("Q", "extra", "int16", "77", 0), S_OK);
    ntype("Q").props.push_back({"extra", Int16, 0, "77"});
    for (auto& [id, n] : nodes_)
      if (n.type == "Q") n.values.push_back("77");
  }

  // ---- comparison ----

  void reload() {
    ++version_;
    ASSERT_EQ(graph_->create_snapshot(version_), S_OK);
    ASSERT_EQ(graph_->restore_from_snapshot(nullptr), S_OK);
    for (const auto* t : {&graph_->rel_manager.rel_table, &graph_->rel_manager.rel_rev_table}) {
      for (const auto& row : t->rows) {
        if (!row.empty()) {
          ASSERT_TRUE(row.in_arena()) << "a loaded row has a block of its own";
        }
      }
    }
  }

  long long expected_cached(const std::string& type, bool node, const entity_property_i& p, const std::string& v) {
    long long want = 0;
    if (p.type == String || p.type == Text) {
      EXPECT_EQ(node ? st_.get_node_prop_str_to_i(type, p.name, v, want)
                     : st_.get_edge_prop_str_to_i(type, p.name, v, want),
                S_OK);
    } else if (!v.empty()) {
      EXPECT_EQ(string_to_ll(p.type, v, want), 0);
    }
    return want;
  }

  void compare() {
    auto& m = graph_->rel_manager;
    ASSERT_EQ(m.rel_table.size(), m.node_id_size());
    ASSERT_EQ(m.rel_rev_table.size(), m.node_id_size());
    EXPECT_EQ(m.is_clean(), S_OK);
    std::map<std::string, entity_schema_s> nschema, eschema;
    for (const auto& t : ntypes_) EXPECT_EQ(graph_->get_node_schema(t.name, nschema[t.name], false), S_OK);
    for (const auto& t : etypes_) EXPECT_EQ(graph_->get_edge_schema(t.name, eschema[t.name], false), S_OK);

    // Nodes: live records, type bytes, cached bytes, storage rows.
    if (mem_) {
      EXPECT_EQ(mem_->nodes().size(), nodes_.size());
      EXPECT_EQ(mem_->edges().size(), edges_.size());
    } else {
      std::vector<uint32_t> free_ids;
      ASSERT_EQ(st_.get_free_node_ids(free_ids), S_OK);
      EXPECT_EQ(st_.get_node_id_size() - free_ids.size(), nodes_.size());
    }
    for (uint32_t id = 0; id < m.node_id_size(); ++id) {
      auto it = nodes_.find(id);
      ASSERT_EQ(m.is_live(id), it != nodes_.end()) << "node " << id;
      if (it == nodes_.end()) continue;
      const auto& s = nschema[it->second.type];
      ASSERT_EQ(m.node_type(id), s.type_i) << "node " << id;
      trow stored;
      ASSERT_EQ(st_.get_node_values(s.type_i, id, stored), S_OK);
      EXPECT_EQ(stored, it->second.values) << "node " << id;
      for (size_t p = 0; p < s.props.size(); ++p) {
        if (s.props[p].slot_pos == NO_SLOT_POS) continue;
        EXPECT_EQ(graph_->get_node_prop_i(id, s.props[p].type, s.props[p].slot_pos),
                  expected_cached(s.type, true, s.props[p], it->second.values[p]))
            << "node " << id << " property " << s.props[p].name;
      }
    }
    ASSERT_GE(m.node_id_size(), next_id_);

    // Edges: both rows in insertion order, twin slots equal, cached bytes, storage rows.
    std::map<uint32_t, std::vector<const model_edge*>> by_start, by_end;
    for (const auto& e : edges_) {
      by_start[e.s].push_back(&e);
      by_end[e.e].push_back(&e);
    }
    const uint32_t w = m.edge_width();
    for (uint32_t n = 0; n < m.node_id_size(); ++n) {
      auto out = m.rel_table.row(n);
      const auto& want_out = by_start[n];
      ASSERT_EQ(out.size(), want_out.size()) << "out-row " << n;
      for (size_t k = 0; k < out.size(); ++k) {
        const model_edge& e = *want_out[k];
        const auto& s = eschema[e.type];
        ASSERT_EQ(out[k].type_i, s.type_i);
        ASSERT_EQ(out[k].rel_id(), e.rel);
        ASSERT_EQ(out[k].other(), e.e | NODE_ID_FLAG);
        const uint8_t* twin = m.find_in_record(e.s, e.e, s.type_i, e.rel);
        ASSERT_NE(twin, nullptr);
        EXPECT_EQ(std::memcmp(twin + 7, out.record(k) + 7, w - 7), 0) << "twin slots differ";
        trow stored;
        ASSERT_EQ(st_.get_edge_values(s.type_i, edge_id_basic{e.s, e.e, e.rel}, stored), S_OK);
        EXPECT_EQ(stored, e.values);
        for (size_t p = 0; p < s.props.size(); ++p) {
          if (s.props[p].slot_pos == NO_SLOT_POS) continue;
          EXPECT_EQ(graph_->get_edge_prop_i(s.type_i, e.s, e.e, e.rel, s.props[p].type, s.props[p].slot_pos),
                    expected_cached(s.type, false, s.props[p], e.values[p]));
        }
      }
      auto in = m.rel_rev_table.row(n);
      const auto& want_in = by_end[n];
      ASSERT_EQ(in.size(), want_in.size()) << "in-row " << n;
      for (size_t k = 0; k < in.size(); ++k) {
        ASSERT_EQ(in[k].other(), want_in[k]->s);
        ASSERT_EQ(in[k].rel_id(), want_in[k]->rel);
      }
    }
  }

  std::mt19937 rng_;
  storage::storage_interface2& st_;
  mem_storage* mem_;
  std::unique_ptr<graph_db> graph_;
  std::vector<model_type> ntypes_, etypes_;
  std::map<uint32_t, model_node> nodes_;
  uint32_t next_id_ = 0;
  std::vector<model_edge> edges_;
  bool property_added_ = false;
  uint64_t version_ = 0;
};

TEST(Differential, RandomWriteSequencesAgreeWithTheModel) {
  for (unsigned seed : {1u, 7u, 2024u, 99991u}) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    mem_storage mem(24, 16);
    differential d(seed, mem, &mem);
    d.run(400);
    if (HasFailure()) break;
  }
}

// The same sequences over the storage layer itself (RocksDB in a scratch directory).
TEST(Differential, RandomWriteSequencesAgreeWithTheRealStorage) {
  for (unsigned seed : {3u, 2024u}) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    temp_dir dir;
    const std::string path = dir.root().string();
    std::unique_ptr<storage::storage_manager2> mgr(storage::get_storage_manager2(&path, storage::RW));
    differential d(seed, mgr->get_storage("diff"), nullptr);
    d.run(250);
    if (HasFailure()) break;
  }
}

}  // namespace
}  // namespace vorn::test::differential_test

namespace vorn::test::differential_test {
namespace {

// During a replay the rel id memory has free is the one storage stores, also when storage already
// holds an edge under it (the replayed edge itself): no duplicate appears in either.
TEST(Differential, ReplayRelIdsAgreeWithTheRealStorage) {
  temp_dir dir;
  const std::string path = dir.root().string();
  std::unique_ptr<storage::storage_manager2> mgr(storage::get_storage_manager2(&path, storage::RW));
  storage::storage_interface2& st = mgr->get_storage("replay");
  graph_info_s info;
  info.node_slot_type = 8;
  info.edge_slot_type = 8;
  info.db_name = "replay";
  graph_db g(info, st, nullptr);
  ASSERT_EQ(g.update_graph_infos(info, false), S_OK);
  auto v = type_schema("V", {{"k", Int64}}, {{"k"}});
  auto e = type_schema("E", {{"w", Int32}});
  ASSERT_EQ(g.create_node_type(v, nullptr, false, true), S_OK);
  ASSERT_EQ(g.create_edge_type(e, nullptr, false, true), S_OK);
  std::vector<long long> failed;
  std::vector<int> ids;
  ASSERT_EQ(g.add_node("V", {{{"k", "1"}}, {{"k", "2"}}}, failed, ids), S_OK);
  const uint32_t a = ids[0], b = ids[1];
  long long count = 0;
  std::vector<edge_id> out;
  const std::vector<uint32_t> from{a, a, a, a}, to{b, b, b, b};
  ASSERT_EQ(g.add_edge("E", from, to, {{}, {}, {}, {}}, count, out), S_OK);
  uint64_t others = 0;
  g.rel_manager.remove_edge(edge_id_basic{a, b, 2}, 0, &others);  // memory lost rel id 2

  replay_scope replay;
  out.clear();
  ASSERT_EQ(g.add_edge("E", std::vector<uint32_t>{a}, std::vector<uint32_t>{b}, {{{"w", "9"}}}, count, out), S_OK);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(field(out[0].rel_id), 2);
  trow stored;
  EXPECT_EQ(st.get_edge_values(0, edge_id_basic{a, b, 4}, stored), S_EDGE_NOT_EXIST) << "no duplicate in storage";
  out.clear();
  ASSERT_EQ(g.add_edge("E", std::vector<uint32_t>{a}, std::vector<uint32_t>{b}, {{}}, count, out), S_OK);
  EXPECT_EQ(field(out[0].rel_id), 4);
  EXPECT_EQ(st.get_edge_values(0, edge_id_basic{a, b, 4}, stored), S_OK);
  EXPECT_EQ(g.rel_manager.rel_table.row_size(a), 5u);
}

}  // namespace
}  // namespace vorn::test::differential_test
