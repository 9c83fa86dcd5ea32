// Every parallel read gives the same result on one worker and on all of them, and the same as its
// serial verifier, on a graph large enough for many chunks, batches, blocks and packed-bit words:
// thousands of nodes of several types spread over a sparse node table, deleted nodes, hub nodes,
// parallel edges, cached and stored properties.
#include <gtest/gtest.h>

#include <oneapi/tbb/global_control.h>

#include <algorithm>
#include <random>

#include "graph/inmem-db/src/v2/columns/column_verifiers.h"
#include "graph/inmem-db/src/v2/store/edge_type_order.h"
#include "graph/inmem-db/src/v2/store/node_id_filter.h"
#include "tests/graph/inmem-db/v2/columns/columns_fixture.h"

namespace vorn::test::parallel_consistency_test {
namespace {

using namespace vorn::graph::memdb::v2;

// Runs f once on a single worker and once on all workers; both results must be equal.
template <class F>
auto one_and_many(F&& f) {
  decltype(f()) one;
  {
    tbb::global_control single(tbb::global_control::max_allowed_parallelism, 1);
    one = f();
  }
  auto many = f();
  EXPECT_TRUE(one == many);
  return many;
}

class parallel_reads : public column_graph {
 protected:
  static constexpr size_t RECORDS = 40000;  // several filter blocks
  void SetUp() override {
    column_graph::SetUp();
    std::mt19937 rng(12345);
    a = node_type("a", {cached("x", Float32), uncached("y", Int32), cached("s", String), cached("k", Int32)});
    b = node_type("b", {uncached("x", Float32), cached("q", Int32)});
    c = node_type("c", {});
    for (int i = 0; i < 2600; ++i) {
      const int pick = i % 13 == 0 ? 2 : (i % 3 == 0 ? 1 : 0);
      if (pick == 0)
        nodes.push_back(add_node("a", {std::to_string(int(rng() % 2000) * 0.25 - 100), std::to_string(int(rng() % 100000) - 500),
                                       "s" + std::to_string(rng() % 50), std::to_string(int(rng())) }));
      else if (pick == 1)
        nodes.push_back(add_node("b", {std::to_string(int(rng() % 1000) * 0.5), std::to_string(int(rng() % 77))}));
      else
        nodes.push_back(add_node("c", {}));
    }
    r = edge_type("r", {cached("w", Float32), uncached("n", Int32), cached("t", Bool)});
    s = edge_type("s", {cached("w", Float32)});
    for (int i = 0; i < 7000; ++i) {
      // A few hubs take many edges; some pairs get parallel edges.
      const uint32_t from = nodes[i % 5 == 0 ? rng() % 4 : rng() % nodes.size()];
      const uint32_t to = nodes[rng() % nodes.size()];
      const bool typed_r = rng() % 4 != 0;
      if (typed_r)
        add_edge("r", from, to, {std::to_string(int(rng() % 400) * 0.5), std::to_string(int(rng() % 1000) - 10),
                                 std::to_string(int(rng() % 2))});
      else
        add_edge("s", from, to, {std::to_string(int(rng() % 100) * 0.25)});
    }
    // Deleted nodes, and a sparse tail of empty records.
    for (size_t i = 7; i < nodes.size(); i += 97) graph->rel_manager.all_node_i.record(nodes[i])[0] = EMPTY_TYPE;
    std::vector<uint8_t> empty(NODE_SLOT + 1, 0);
    empty[0] = EMPTY_TYPE;
    ASSERT_EQ(graph->rel_manager.add_node(RECORDS - 1, empty.data()), S_OK);
    for (uint32_t id : nodes)
      (graph->rel_manager.all_node_i.record(id)[0] == a ? as : graph->rel_manager.all_node_i.record(id)[0] == b ? bs : cs)
          .push_back(id);
    std::shuffle(as.begin(), as.end(), rng);
  }
  uint8_t a = 0, b = 0, c = 0, r = 0, s = 0;
  std::vector<uint32_t> nodes, as, bs, cs;
};

TEST_F(parallel_reads, node_columns) {
  std::vector<std::string> xyk{"x", "y", "k", "s"}, xk{"x", "k"};
  // Listed ids of one type (shuffled, deleted nodes among them), stored and cached columns.
  auto f = one_and_many([&] {
    std::vector<float> out;
    EXPECT_EQ(graph->get_node_i(as, -1.0f, out, false, &xyk), S_OK);
    return out;
  });
  std::vector<float> f_serial;
  serial_node_column(*graph, as, -1.0f, false, &xyk, f_serial);
  EXPECT_EQ(f, f_serial);
  auto i = one_and_many([&] {
    std::vector<int> out;
    EXPECT_EQ(graph->get_node_i(as, -1, out, false, &xk), S_OK);
    return out;
  });
  std::vector<int> i_serial;
  serial_node_column(*graph, as, -1, false, &xk, i_serial);
  EXPECT_EQ(i, i_serial);

  // Matrices: a window over the whole table and listed ids of every type.
  auto window = one_and_many([&] {
    std::vector<std::vector<float>> rows;
    EXPECT_EQ(graph->get_node_i(0u, RECORDS, -1.0f, rows, false), S_OK);
    return rows;
  });
  EXPECT_EQ(window.size(), RECORDS);
  std::vector<uint32_t> mixed = nodes;
  std::reverse(mixed.begin(), mixed.end());
  auto listed = one_and_many([&] {
    std::vector<std::vector<int>> rows;
    EXPECT_EQ(graph->get_node_i(mixed, -1, rows, false, nullptr), S_OK);
    return rows;
  });
  for (size_t k = 0; k < mixed.size(); k += 7) {
    std::vector<float> wrow = window[mixed[k]];
    std::vector<int> lrow = listed[k];
    ASSERT_EQ(wrow.size(), lrow.size());
  }
  auto typed = one_and_many([&] {
    std::vector<std::vector<prop_data>> rows;
    EXPECT_EQ(graph->get_node_i(mixed, rows, false, nullptr), S_OK);
    return rows;
  });
  EXPECT_EQ(typed.size(), mixed.size());

  // Bool columns pack bits of neighbouring nodes into shared words.
  const uint8_t d = node_type("d", {cached("b", Bool), uncached("u", Bool)});
  std::vector<uint32_t> ds;
  for (int k = 0; k < 700; ++k) ds.push_back(add_node("d", {std::to_string(k % 2), k % 5 ? "1" : "0"}));
  (void)d;
  std::vector<std::string> bu{"b", "u", "b"};
  auto bits = one_and_many([&] {
    std::vector<bool> out;
    EXPECT_EQ(graph->get_node_i(ds, false, out, false, &bu), S_OK);
    return out;
  });
  std::vector<bool> bits_serial;
  serial_node_column(*graph, ds, false, false, &bu, bits_serial);
  EXPECT_EQ(bits, bits_serial);
}

// Cached-only flat columns, where columns of the cell's own type are copied as byte runs: every
// mix of runs and decoded columns over a table whose listed type is interleaved with others and
// has deleted nodes, against the serial verifier.
class bulk_column_reads : public column_graph {
 protected:
  void SetUp() override {
    column_graph::SetUp();
    std::mt19937 rng(77);
    f = node_type("f", {cached("f0", Float32), cached("f1", Float32), cached("f2", Float32), cached("f3", Float32)});
    m = node_type("m", {cached("a", Float32), cached("b", Int32), cached("c", Float32), cached("s", String)});
    w = node_type("w", {cached("d", Float64), cached("i", Int64)});
    const uint8_t other = node_type("o", {cached("z", Float32)});
    const auto num = [&] { return std::to_string(int(rng() % 4000) * 0.25 - 500); };
    for (int k = 0; k < 9000; ++k) {
      const uint32_t id = k % 4 == 0   ? add_node("f", {num(), num(), num(), num()})
                          : k % 4 == 1 ? add_node("m", {num(), std::to_string(int(rng())), num(), "s" + std::to_string(k % 9)})
                          : k % 4 == 2 ? add_node("w", {num(), std::to_string(int64_t(rng()) << 20)})
                                       : add_node("o", {num()});
      const uint8_t t = graph->rel_manager.all_node_i.record(id)[0];
      (t == f ? fs : t == m ? ms : t == w ? ws : os).push_back(id);
    }
    (void)other;
    // Deleted nodes among the listed ones, the first listed node among them.
    for (auto* list : {&fs, &ms, &ws})
      for (size_t k = 0; k < list->size(); k += 37) graph->rel_manager.all_node_i.record((*list)[k])[0] = EMPTY_TYPE;
  }
  template <class T>
  void expect_matches_verifier(const std::vector<uint32_t>& ids, std::vector<std::string> names, T invalid,
                               const std::string& what) {
    SCOPED_TRACE(what);
    std::vector<std::string>* sel = names.empty() ? nullptr : &names;
    auto got = one_and_many([&] {
      std::vector<T> out{invalid, invalid};  // a stale output is replaced, not extended
      EXPECT_EQ(graph->get_node_i(ids, invalid, out, false, sel), S_OK);
      return out;
    });
    std::vector<T> want;
    serial_node_column(*graph, ids, invalid, false, sel, want);
    ASSERT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want);
  }
  uint8_t f = 0, m = 0, w = 0;
  std::vector<uint32_t> fs, ms, ws, os;
};

TEST_F(bulk_column_reads, runs_and_decoded_columns_match_the_verifier) {
  std::vector<uint32_t> shuffled = fs;
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(5));
  std::vector<uint32_t> ms_rev(ms.rbegin(), ms.rend());
  // One run of every column; runs split by order and by repeats; runs around decoded columns.
  expect_matches_verifier<float>(fs, {}, -1.0f, "every float column, table order");
  expect_matches_verifier<float>(shuffled, {"f2", "f3", "f0"}, -1.0f, "two runs, shuffled ids");
  expect_matches_verifier<float>(fs, {"f1", "f1", "f3"}, -1.0f, "a repeated column");
  expect_matches_verifier<float>(ms_rev, {}, -1.0f, "float runs around an int32 and a string code");
  expect_matches_verifier<int>(ms, {"b", "s", "a"}, -7, "int32 and string codes as a run, a float truncated");
  expect_matches_verifier<int>(fs, {"f0", "f1"}, -7, "floats truncated, no run");
  expect_matches_verifier<double>(ws, {}, -1.0, "float64 run, int64 converted");
  expect_matches_verifier<long long>(ws, {"i"}, -1ll, "int64 run");
  expect_matches_verifier<long long>(ws, {"d", "i", "i"}, -1ll, "float64 truncated, a run of a repeated int64");
  expect_matches_verifier<long long>(ms, {"b"}, -1ll, "int32 widened, no run");
}

TEST_F(bulk_column_reads, refusals_leave_no_partly_written_output) {
  // The listed nodes' type is the first live one's; a node of another type or an id past the table
  // refuses the whole read, wherever it lies.
  for (const uint32_t bad : {os[os.size() / 2], ms[3], uint32_t{1u << 30}}) {
    std::vector<uint32_t> ids = fs;
    ids.insert(ids.begin() + static_cast<std::ptrdiff_t>(ids.size() * 3 / 4), bad);
    std::vector<float> out{1.0f};
    EXPECT_THROW((void)graph->get_node_i(ids, -1.0f, out, false, nullptr), vorn_exception) << bad;
    EXPECT_TRUE(out.empty()) << bad;
  }
}

TEST_F(parallel_reads, edge_columns_follow_the_key_order) {
  const auto keys = one_and_many([&] {
    std::vector<edge_id_basic> k;
    EXPECT_EQ(graph->get_edge_id(k, r), S_OK);
    return k;
  });
  EXPECT_EQ(keys, serial_edge_keys(graph->rel_manager.rel_table, r));

  std::vector<std::string> wn{"w", "n"}, t{"t", "t"};
  auto col = one_and_many([&] {
    std::vector<float> out;
    EXPECT_EQ(graph->get_edge_i(r, -1.0f, out, false, &wn), S_OK);
    return out;
  });
  std::vector<float> col_serial;
  serial_edge_type_column(*graph, r, -1.0f, false, &wn, col_serial);
  EXPECT_EQ(col, col_serial);
  ASSERT_EQ(col.size(), 2 * keys.size());
  auto bits = one_and_many([&] {
    std::vector<bool> out;
    EXPECT_EQ(graph->get_edge_i(r, true, out, false, &t), S_OK);
    return out;
  });
  std::vector<bool> bits_serial;
  serial_edge_type_column(*graph, r, true, false, &t, bits_serial);
  EXPECT_EQ(bits, bits_serial);

  // Row k of the whole-type column is the edge of key k.
  auto by_keys = one_and_many([&] {
    std::vector<std::vector<float>> rows;
    EXPECT_EQ(graph->get_edge_i(r, keys, -1.0f, rows, false, &wn), S_OK);
    return rows;
  });
  auto one_prop = one_and_many([&] {
    std::vector<int> out;
    EXPECT_EQ(graph->get_edge_prop_val_i(r, keys, "n", -1, out), S_OK);
    return out;
  });
  for (size_t k = 0; k < keys.size(); ++k) {
    ASSERT_EQ(by_keys[k], (std::vector<float>{col[2 * k], col[2 * k + 1]})) << k;
    ASSERT_EQ(static_cast<float>(one_prop[k]), col[2 * k + 1]) << k;
  }
  auto rows = one_and_many([&] {
    std::vector<std::vector<prop_data>> out;
    EXPECT_EQ(graph->get_edge_i(r, keys, out, false, &wn), S_OK);
    return out;
  });
  for (size_t k = 0; k < keys.size(); k += 11) EXPECT_EQ(rows[k][0].get_float_value(), col[2 * k]);
}

TEST_F(parallel_reads, column_writes_leave_the_same_graph_on_one_and_many_workers) {
  std::vector<edge_id_basic> keys;
  ASSERT_EQ(graph->get_edge_id(keys, r), S_OK);
  std::vector<edge_id_basic> shuffled = keys;
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(3));
  std::vector<float> w(keys.size()), x(as.size());
  std::vector<int> n(keys.size());
  for (size_t k = 0; k < keys.size(); ++k) {
    w[k] = static_cast<float>(k) * 0.5f - 7;
    n[k] = static_cast<int>(k) * 3 - 100;
  }
  for (size_t k = 0; k < as.size(); ++k) x[k] = static_cast<float>(k) * 0.25f;
  auto write_all = [&](const std::vector<float>& ww, const std::vector<int>& nn, const std::vector<float>& xx) {
    auto wv = ww;
    auto nv = nn;
    auto xv = xx;
    ASSERT_EQ(graph->update_edge_property("r", "w", wv), S_OK);
    ASSERT_EQ(graph->update_edge_property("r", "n", shuffled, nv), S_OK);
    ASSERT_EQ(graph->update_node_property("a", "x", as, xv), S_OK);
  };
  struct state {
    std::vector<char> nodes;
    std::vector<vorn::graph::memdb::v2::row_bytes> out, in;
    std::vector<int> stored_n;
    bool operator==(const state&) const = default;
  };
  auto capture = [&] {
    state s;
    s.nodes = graph->rel_manager.all_node_i.bytes();
    s.out = graph->rel_manager.rel_table.rows;
    s.in = graph->rel_manager.rel_rev_table.rows;
    EXPECT_EQ(graph->get_edge_prop_val_i(r, keys, "n", -1, s.stored_n), S_OK);
    return s;
  };
  {
    tbb::global_control single(tbb::global_control::max_allowed_parallelism, 1);
    write_all(w, n, x);
  }
  const state one = capture();
  write_all(std::vector<float>(w.size(), 1), std::vector<int>(n.size(), 1), std::vector<float>(x.size(), 1));
  write_all(w, n, x);
  EXPECT_TRUE(capture() == one);

  // And the values landed where the reads find them: whole type in key order, listed keys by key.
  std::vector<std::string> wn{"w"}, xn{"x"};
  std::vector<float> w_read, x_read;
  ASSERT_EQ(graph->get_edge_i(r, -1.0f, w_read, false, &wn), S_OK);
  EXPECT_EQ(w_read, w);
  std::vector<int> n_read;
  ASSERT_EQ(graph->get_edge_prop_val_i(r, shuffled, "n", -1, n_read), S_OK);
  EXPECT_EQ(n_read, n);
  ASSERT_EQ(graph->get_node_i(as, -1.0f, x_read, false, &xn), S_OK);
  EXPECT_EQ(x_read, x);
}

TEST_F(parallel_reads, id_scans_match_their_serial_filters) {
  const auto& table = graph->rel_manager.all_node_i;
  const auto& out = graph->rel_manager.rel_table;
  const auto& in = graph->rel_manager.rel_rev_table;
  struct degree_case {
    std::vector<uint8_t> types;
    bool null_types;
    uint64_t lo, hi;
    SearchDirectionType dir;
  };
  const std::vector<degree_case> cases = {
      {{}, true, 0, 0, SearchIn},        {{}, false, 2, 5, SearchOut},  {{a}, false, 1, 3, SearchOut},
      {{a, b, a}, false, 0, 2, SearchIn}, {{c, 200}, false, 0, 1000, SearchOut}, {{}, true, 50, 100000, SearchOut},
  };
  for (const auto& dc : cases) {
    const auto& t = dc.dir == SearchIn ? in : out;
    auto got = one_and_many([&] {
      std::vector<uint32_t> ids{99};
      EXPECT_EQ(graph->get_node_i(dc.null_types ? nullptr : &dc.types, ids, dc.lo, dc.hi, dc.dir), S_OK);
      return ids;
    });
    auto want = serial_filter_node_ids(0, table.size(), [&](uint32_t id) {
      const uint8_t ty = table.record(id)[0];
      const bool typed = dc.null_types || dc.types.empty()
                             ? ty < EMPTY_TYPE
                             : std::find(dc.types.begin(), dc.types.end(), ty) != dc.types.end();
      return typed && t.row_size(id) >= dc.lo && t.row_size(id) <= dc.hi;
    });
    EXPECT_EQ(got, want);
  }
  for (uint8_t ty : {a, b, EMPTY_TYPE}) {
    auto window = one_and_many([&] {
      std::vector<uint32_t> ids;
      EXPECT_EQ(graph->get_node_i(ty, ids, 100, 30000), S_OK);
      return ids;
    });
    EXPECT_EQ(window, serial_filter_node_ids(100, 30100, [&](uint32_t id) { return table.record(id)[0] == ty; }));
    auto between = one_and_many([&] {
      std::vector<uint32_t> ids;
      EXPECT_EQ(graph->get_node_i(5u, 0xFFFFFFFFu, ty, ids), S_OK);
      return ids;
    });
    EXPECT_EQ(between, serial_filter_node_ids(5, RECORDS, [&](uint32_t id) { return table.record(id)[0] == ty; }));
  }
}

}  // namespace
}  // namespace vorn::test::parallel_consistency_test
