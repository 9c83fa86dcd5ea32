// Column writes: read -> write -> read round trips for node and edge columns, refused calls that
// write nothing (in memory or in storage), and the writability check with its version stamp.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "graph/inmem-db/src/v2/store/edge_record_finder.h"
#include "tests/graph/inmem-db/v2/columns/columns_fixture.h"

namespace vorn::test::column_writes_test {
namespace {

std::vector<std::string>* names(std::initializer_list<const char*> l) {
  static thread_local std::vector<std::string> n;
  n.assign(l.begin(), l.end());
  return &n;
}

// p: f (cached float32), i (cached int32), s (uncached string), b (cached bool), d (uncached float64)
// q: f (cached float32)
// r (p -> p): w (cached float32), c (uncached int32)
// t (p -> p): w (cached float32)
// Node ps[0] is a hub: every other p node has an r edge into it (some two, parallel) and one out of
// it, and it has two r self-loops, so its rows are long enough to be searched through an index; some
// t edges share the keys (start, rel id) of r edges in its in-row.
class column_writes : public column_graph {
 protected:
  static constexpr int N = 40;
  void SetUp() override {
    column_graph::SetUp();
    p = node_type("p", {cached("f", Float32), cached("i", Int32), uncached("s", String), cached("b", Bool),
                        uncached("d", Float64)});
    q = node_type("q", {cached("f", Float32)});
    r = edge_type("r", {cached("w", Float32), uncached("c", Int32)});
    t = edge_type("t", {cached("w", Float32)});
    for (int k = 0; k < N; ++k)
      ps.push_back(add_node("p", {std::to_string(k * 0.25), std::to_string(k), "s" + std::to_string(k),
                                  std::to_string(k % 2), std::to_string(k * 1.5)}));
    qs.push_back(add_node("q", {"1"}));
    for (int k = 0; k < N; ++k) {
      edges.push_back(add_edge("r", ps[k], ps[(k * 7 + 3) % N], {std::to_string(k + 0.5), std::to_string(-k)}));
      if (k % 5 == 0) edges.push_back(add_edge("r", ps[k], ps[(k * 7 + 3) % N], {"0.5", "1"}));  // parallel edge
    }
    for (int k = 1; k < N; ++k) {
      edges.push_back(add_edge("r", ps[k], ps[0], {std::to_string(k), "2"}));
      if (k % 4 == 0) edges.push_back(add_edge("r", ps[k], ps[0], {"-1", "3"}));
      edges.push_back(add_edge("r", ps[0], ps[k], {std::to_string(-k), "4"}));
      if (k % 3 == 0) t_edges.push_back(add_edge("t", ps[k], ps[0], {std::to_string(k + 1000)}));
    }
    for (int k = 0; k < 2; ++k) edges.push_back(add_edge("r", ps[0], ps[0], {"7", "5"}));
  }

  // Everything a write could change: records, both relation tables, every stored row.
  struct state {
    std::vector<char> nodes;
    std::vector<vorn::graph::memdb::v2::row_bytes> out, in;
    std::vector<trow> rows;
    bool operator==(const state&) const = default;
  };
  state snapshot() {
    state s;
    s.nodes = graph->rel_manager.all_node_i.bytes();
    s.out = graph->rel_manager.rel_table.rows;
    s.in = graph->rel_manager.rel_rev_table.rows;
    for (uint32_t id : ps) s.rows.push_back(node_values(p, id));
    for (const auto& k : edges) s.rows.push_back(edge_values(r, k));
    return s;
  }
  std::vector<edge_id_basic> type_keys() {
    std::vector<edge_id_basic> keys;
    EXPECT_EQ(graph->get_edge_id(keys, r), S_OK);
    return keys;
  }

  uint8_t p = 0, q = 0, r = 0, t = 0;
  std::vector<uint32_t> ps, qs;
  std::vector<edge_id_basic> edges, t_edges;
};

TEST_F(column_writes, node_columns_round_trip_for_every_value_type) {
  std::vector<float> f;
  ASSERT_EQ(graph->get_node_i(ps, -1.0f, f, false, names({"f"})), S_OK);
  for (auto& x : f) x = x * 2 - 3.75f;
  ASSERT_EQ(graph->update_node_property("p", "f", ps, f), S_OK);
  std::vector<float> f2;
  ASSERT_EQ(graph->get_node_i(ps, -1.0f, f2, false, names({"f"})), S_OK);
  EXPECT_EQ(f2, f);

  std::vector<int> i;
  ASSERT_EQ(graph->get_node_i(ps, -1, i, false, names({"i"})), S_OK);
  for (auto& x : i) x = -3 * x - 1;
  ASSERT_EQ(graph->update_node_property("p", "i", ps, i), S_OK);
  std::vector<int> i2;
  ASSERT_EQ(graph->get_node_i(ps, -1, i2, false, names({"i"})), S_OK);
  EXPECT_EQ(i2, i);

  std::vector<bool> b;
  ASSERT_EQ(graph->get_node_i(ps, false, b, false, names({"b"})), S_OK);
  b.flip();
  ASSERT_EQ(graph->update_node_property("p", "b", ps, b), S_OK);
  std::vector<bool> b2;
  ASSERT_EQ(graph->get_node_i(ps, false, b2, false, names({"b"})), S_OK);
  EXPECT_EQ(b2, b);

  // An uncached double: the text carries six decimals, so use values they hold exactly.
  std::vector<double> d;
  ASSERT_EQ(graph->get_node_i(ps, -1.0, d, false, names({"d"})), S_OK);
  for (auto& x : d) x = -x / 4;
  ASSERT_EQ(graph->update_node_property("p", "d", ps, d), S_OK);
  std::vector<double> d2;
  ASSERT_EQ(graph->get_node_i(ps, -1.0, d2, false, names({"d"})), S_OK);
  EXPECT_EQ(d2, d);

  std::vector<std::string> s(ps.size());
  for (size_t k = 0; k < s.size(); ++k) s[k] = "new " + std::to_string(k);
  ASSERT_EQ(graph->update_node_property("p", "s", ps, s), S_OK);
  std::vector<std::vector<prop_data>> rows;
  ASSERT_EQ(graph->get_node_i(ps, rows, false, names({"s"})), S_OK);
  for (size_t k = 0; k < s.size(); ++k) EXPECT_EQ(rows[k][0].get_value_to_str(), s[k]);

  // An id carrying bit 31 names the node of its masked index.
  std::vector<float> one{9.5f};
  ASSERT_EQ(graph->update_node_property("p", "f", {ps[3] | NODE_ID_FLAG}, one), S_OK);
  ASSERT_EQ(graph->get_node_i({ps[3]}, -1.0f, f2, false, names({"f"})), S_OK);
  EXPECT_EQ(f2, one);
}

TEST_F(column_writes, edge_columns_round_trip_and_keep_twins_alike) {
  // The hub's rows hold parallel edges, self-loops, and t records under the keys of r records.
  ASSERT_GT(graph->rel_manager.rel_rev_table.row_size(ps[0]), 2 * memdb::v2::edge_record_finder::SCAN_LIMIT);
  ASSERT_GT(graph->rel_manager.rel_table.row_size(ps[0]), memdb::v2::edge_record_finder::SCAN_LIMIT);
  ASSERT_EQ(graph->rel_manager.find_in_record(ps[3], ps[0], t, 0) != nullptr, true);
  std::vector<float> t_before;
  ASSERT_EQ(graph->get_edge_i(t, -1.0f, t_before, false, names({"w"})), S_OK);

  // Whole type: values in the order the whole-type read gives them.
  std::vector<float> w;
  ASSERT_EQ(graph->get_edge_i(r, -1.0f, w, false, names({"w"})), S_OK);
  ASSERT_EQ(w.size(), edges.size());
  for (size_t k = 0; k < w.size(); ++k) w[k] = static_cast<float>(k) * 0.75f - 4;
  ASSERT_EQ(graph->update_edge_property("r", "w", w), S_OK);
  std::vector<float> w2;
  ASSERT_EQ(graph->get_edge_i(r, -1.0f, w2, false, names({"w"})), S_OK);
  EXPECT_EQ(w2, w);
  const auto keys = type_keys();
  for (size_t k = 0; k < keys.size(); ++k) {
    EXPECT_EQ(out_slot(r, keys[k]), in_slot(r, keys[k])) << k;
    EXPECT_EQ(std::stof(edge_values(r, keys[k])[0]), w[k]) << k;
  }

  // Listed keys, in another order, and an uncached property.
  std::vector<edge_id_basic> rev(keys.rbegin(), keys.rend());
  std::vector<int> c(rev.size());
  for (size_t k = 0; k < c.size(); ++k) c[k] = static_cast<int>(k * k) - 50;
  ASSERT_EQ(graph->update_edge_property("r", "c", rev, c), S_OK);
  std::vector<int> c2;
  ASSERT_EQ(graph->get_edge_prop_val_i(r, rev, "c", -1, c2), S_OK);
  EXPECT_EQ(c2, c);
  std::vector<float> w3(rev.size());
  for (size_t k = 0; k < w3.size(); ++k) w3[k] = 100.25f + k;
  ASSERT_EQ(graph->update_edge_property("r", "w", rev, w3), S_OK);
  std::vector<std::vector<float>> rows;
  ASSERT_EQ(graph->get_edge_i(r, rev, -1.0f, rows, false, names({"w"})), S_OK);
  for (size_t k = 0; k < rev.size(); ++k) {
    EXPECT_EQ(rows[k], std::vector<float>{w3[k]});
    EXPECT_EQ(out_slot(r, rev[k]), in_slot(r, rev[k]));
  }
  // A key whose ids carry bit 31 names the edge of its masked ids.
  const edge_id_basic flagged{rev[0].start_id | NODE_ID_FLAG, rev[0].end_id | NODE_ID_FLAG, rev[0].rel_id};
  std::vector<float> one{-8.5f};
  ASSERT_EQ(graph->update_edge_property("r", "w", {flagged}, one), S_OK);
  ASSERT_EQ(graph->get_edge_i(r, {rev[0]}, -1.0f, rows, false, names({"w"})), S_OK);
  EXPECT_EQ(rows, std::vector<std::vector<float>>{one});
  EXPECT_EQ(out_slot(r, rev[0]), in_slot(r, rev[0]));

  // The t records beside them kept their bytes, on both sides.
  std::vector<float> t_after;
  ASSERT_EQ(graph->get_edge_i(t, -1.0f, t_after, false, names({"w"})), S_OK);
  EXPECT_EQ(t_after, t_before);
  ASSERT_EQ(t_after.size(), t_edges.size());
  for (const auto& k : t_edges) EXPECT_EQ(out_slot(t, k), in_slot(t, k));
}

TEST_F(column_writes, refused_node_writes_change_nothing) {
  const uint32_t past = static_cast<uint32_t>(graph->get_node_id_size());
  graph->rel_manager.all_node_i.record(ps[N - 1])[0] = EMPTY_TYPE;  // deleted in memory
  ASSERT_EQ(store->remove_node_property("p", "d"), S_OK);
  // Every list starts with valid ids, so a call that wrote before checking would show it.
  auto with = [&](std::vector<uint32_t> tail) {
    std::vector<uint32_t> ids(ps.begin(), ps.begin() + 20);
    ids.insert(ids.end(), tail.begin(), tail.end());
    return ids;
  };
  struct refusal {
    const char* what;
    std::function<STATUS_ENUM()> call;
    STATUS_ENUM status;
    bool thrown;
  };
  std::vector<float> f21(21, 1.5f), f20(20, 1.5f);
  const std::vector<refusal> cases = {
      {"unknown type", [&] { return graph->update_node_property("nope", "f", with({}), f20); }, S_NOT_FOUND, false},
      {"unknown property", [&] { return graph->update_node_property("p", "F", with({}), f20); }, S_INVALID_PARAMETER, false},
      {"property being removed", [&] { return graph->update_node_property("p", "d", with({}), f20); }, S_INVALID_PARAMETER, false},
      {"lengths differ", [&] { return graph->update_node_property("p", "f", with({}), f21); }, S_INVALID_PARAMETER, false},
      {"id past the table", [&] { return graph->update_node_property("p", "f", with({past}), f21); }, S_NOT_FOUND, true},
      {"deleted node", [&] { return graph->update_node_property("p", "f", with({ps[N - 1]}), f21); }, S_NOT_FOUND, true},
      {"node of another type", [&] { return graph->update_node_property("p", "f", with({qs[0]}), f21); }, S_INVALID_TYPE, true},
      {"same node twice", [&] { return graph->update_node_property("p", "f", with({ps[5]}), f21); }, S_INVALID_PARAMETER, true},
      {"same node with the flag bit", [&] { return graph->update_node_property("p", "f", with({ps[5] | NODE_ID_FLAG}), f21); },
       S_INVALID_PARAMETER, true},
      {"a value the property cannot take", [&] {
         std::vector<float> v = f20;
         v[19] = 2.5f;  // "2.500000" is no int32
         return graph->update_node_property("p", "i", with({}), v);
       }, S_INVALID_PARAMETER, true},
  };
  const state before = snapshot();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      const STATUS_ENUM s = c.call();
      EXPECT_FALSE(c.thrown);
      if (c.status == S_NOT_FOUND) {
        EXPECT_NE(s, S_OK);
      } else {
        EXPECT_EQ(s, c.status);
      }
    } catch (const vorn_exception& e) {
      EXPECT_TRUE(c.thrown);
      EXPECT_EQ(e.status(), c.status);
      if (c.status == S_INVALID_TYPE) {
        EXPECT_EQ(e.message(), "wrong data type");
      }
    }
    EXPECT_TRUE(snapshot() == before);
  }
}

TEST_F(column_writes, refused_edge_writes_change_nothing) {
  const auto keys = type_keys();
  std::vector<edge_id_basic> some(keys.begin(), keys.begin() + 20);
  auto with = [&](edge_id_basic k) {
    auto v = some;
    v.push_back(k);
    return v;
  };
  const uint32_t past = static_cast<uint32_t>(graph->rel_manager.rel_rev_table.size());
  edge_id_basic other_rel = keys[0];
  other_rel.rel_id = 77;
  // An edge whose in-table twin is missing.
  const edge_id_basic lonely = keys[30];
  auto& in_row = graph->rel_manager.rel_rev_table.rows[lonely.end_id];
  const vorn::graph::memdb::v2::row_bytes in_row_before = in_row;
  auto drop_twin = [&] {
    auto row = graph->rel_manager.rel_rev_table.row(lonely.end_id);
    row.erase_if([&](const uint8_t* rec) {
      const auto& x = *reinterpret_cast<const global::rel_entity_ref*>(rec);
      return x.type_i == r && x.other() == lonely.start_id && x.rel_id() == lonely.rel_id;
    });
  };

  std::vector<float> v21(21, 2.5f), v20(20, 2.5f);
  std::vector<std::string> text(21, "x");
  struct refusal {
    const char* what;
    std::function<STATUS_ENUM()> call;
    STATUS_ENUM status;
    bool thrown;
    bool twin_dropped = false;
  };
  const std::vector<refusal> cases = {
      {"unknown property", [&] { return graph->update_edge_property("r", "nope", some, v20); }, S_INVALID_PARAMETER, false},
      {"lengths differ", [&] { return graph->update_edge_property("r", "w", some, v21); }, S_INVALID_PARAMETER, false},
      {"end past the in-table", [&] { return graph->update_edge_property("r", "w", with({keys[0].start_id, past, 0}), v21); },
       S_INVALID_PARAMETER, true},
      {"no edge of that rel id", [&] { return graph->update_edge_property("r", "w", with(other_rel), v21); }, S_NOT_FOUND, true},
      {"same edge twice", [&] { return graph->update_edge_property("r", "w", with(keys[3]), v21); }, S_INVALID_PARAMETER, true},
      {"same edge with flag bits",
       [&] {
         return graph->update_edge_property("r", "w", with({keys[3].start_id | NODE_ID_FLAG, keys[3].end_id, keys[3].rel_id}), v21);
       },
       S_INVALID_PARAMETER, true},
      {"a value the property cannot take", [&] { return graph->update_edge_property("r", "c", with(keys[25]), text); },
       S_INVALID_PARAMETER, true},
      {"whole type, count differs", [&] { return graph->update_edge_property("r", "w", v21); }, S_INVALID_PARAMETER, false},
      {"missing twin", [&] { return graph->update_edge_property("r", "w", with(lonely), v21); }, S_NOT_FOUND, true, true},
      {"whole type, missing twin",
       [&] {
         std::vector<float> all(keys.size(), 1.0f);
         return graph->update_edge_property("r", "w", all);
       },
       S_NOT_FOUND, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.twin_dropped) drop_twin();
    const state before = snapshot();
    try {
      EXPECT_EQ(c.call(), c.status);
      EXPECT_FALSE(c.thrown);
    } catch (const vorn_exception& e) {
      EXPECT_TRUE(c.thrown);
      EXPECT_EQ(e.status(), c.status);
    }
    EXPECT_TRUE(snapshot() == before);
    in_row = in_row_before;
  }
}

TEST_F(column_writes, writes_need_a_writable_graph_and_move_its_version) {
  std::vector<float> f(ps.size(), 1.0f);
  const double v0 = graph->get_inst_version();
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_EQ(graph->update_node_property("p", "f", ps, f), S_OK);
  const double v1 = graph->get_inst_version();
  EXPECT_GT(v1, v0);
  std::vector<float> read;
  ASSERT_EQ(graph->get_node_i(ps, -1.0f, read, false, names({"f"})), S_OK);
  EXPECT_EQ(graph->get_inst_version(), v1);  // reads leave it

  const state before = snapshot();
  graph->set_storage_mode(storage::READ_ONLY);
  std::vector<float> w(edges.size(), 3.0f);
  for (const auto& call : std::vector<std::function<void()>>{
           [&] { (void)graph->update_node_property("p", "f", ps, f); },
           [&] { (void)graph->update_edge_property("r", "w", w); },
           [&] { (void)graph->update_edge_property("r", "w", edges, w); },
       }) {
    try {
      call();
      ADD_FAILURE();
    } catch (const vorn_exception& e) {
      EXPECT_EQ(e.status(), S_NOT_WRITABLE);
    }
  }
  EXPECT_TRUE(snapshot() == before);
  graph->set_storage_mode(storage::RW);
  graph->read_only = true;
  EXPECT_THROW((void)graph->update_node_property("p", "f", ps, f), vorn_exception);
  EXPECT_TRUE(snapshot() == before);
}

}  // namespace
}  // namespace vorn::test::column_writes_test
