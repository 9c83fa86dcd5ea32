// Typed edge reads: the whole-type flat column and its order, the matrix of listed keys, one
// property of listed keys, and the rows of typed values.
#include <gtest/gtest.h>

#include "graph/inmem-db/src/v2/store/edge_type_order.h"
#include "tests/graph/inmem-db/v2/columns/columns_fixture.h"

namespace vorn::test::edge_columns_test {
namespace {

// cites: w (cached float32), n (uncached int64), b (cached bool), t (uncached text), h (cached int16)
// knows: w (cached int64, the same name at another width), k (cached int32)
class edge_columns : public column_graph {
 protected:
  void SetUp() override {
    column_graph::SetUp();
    node_type("v", {});
    for (int i = 0; i < 4; ++i) v.push_back(add_node("v", {}));
    cites = edge_type("cites", {cached("w", Float32), uncached("n", Int64), cached("b", Bool), uncached("t", Text),
                                cached("h", Int16)});
    knows = edge_type("knows", {cached("w", Int64), cached("k", Int32)});
    // Out-rows: v0: cites, knows, cites; v2: cites; v3: cites (two parallel edges to v1).
    e.push_back(add_edge("cites", v[0], v[1], row(0)));
    add_edge("knows", v[0], v[2], {"5", "6"});
    e.push_back(add_edge("cites", v[0], v[3], row(1)));
    e.push_back(add_edge("cites", v[2], v[0], row(2)));
    e.push_back(add_edge("cites", v[3], v[1], row(3)));
    e.push_back(add_edge("cites", v[3], v[1], row(4)));
  }
  static trow row(int i) {
    return {std::to_string(i + 0.5), std::to_string((int64_t{1} << 40) + i), std::to_string(i % 2), "t",
            std::to_string(i % 2 ? -32768 + i : 32767 - i)};
  }
  std::vector<uint32_t> v;
  std::vector<edge_id_basic> e;  // cites edges in whole-type order
  uint8_t cites = 0, knows = 0;
};

std::vector<std::string>* names(std::initializer_list<const char*> l) {
  static thread_local std::vector<std::string> n;
  n.assign(l.begin(), l.end());
  return &n;
}

TEST_F(edge_columns, whole_type_order_is_the_key_order) {
  std::vector<edge_id_basic> keys;
  ASSERT_EQ(graph->get_edge_id(keys, cites), S_OK);
  EXPECT_EQ(keys, e);
  EXPECT_EQ(keys, memdb::v2::serial_edge_keys(graph->rel_manager.rel_table, cites));
  EXPECT_NE(e[3].rel_id, e[4].rel_id);

  std::vector<float> w;
  ASSERT_EQ(graph->get_edge_i(cites, -1.0f, w, false, names({"w"})), S_OK);
  EXPECT_EQ(w, (std::vector<float>{0.5f, 1.5f, 2.5f, 3.5f, 4.5f}));
  std::vector<long long> two;
  ASSERT_EQ(graph->get_edge_i(cites, -1ll, two, false, names({"n", "t"})), S_OK);
  const long long base = int64_t{1} << 40;
  // The uncached text column never gets a value; the int64 one comes from storage.
  EXPECT_EQ(two, (std::vector<long long>{base, -1, base + 1, -1, base + 2, -1, base + 3, -1, base + 4, -1}));
  std::vector<bool> b;
  ASSERT_EQ(graph->get_edge_i(cites, true, b, false, names({"b"})), S_OK);
  EXPECT_EQ(b, (std::vector<bool>{false, true, false, true, false}));

  // A type with no edges gives an empty column.
  edge_type("empty", {cached("w", Float32)});
  EXPECT_EQ(graph->get_edge_i(static_cast<uint8_t>(knows + 1), -1.0f, w, false, nullptr), S_OK);
  EXPECT_TRUE(w.empty());
}

TEST_F(edge_columns, whole_type_selection_and_refusals) {
  std::vector<float> out{7, 7};
  std::vector<std::string> empty;
  ASSERT_EQ(graph->get_edge_i(cites, -1.0f, out, false, &empty), S_OK);  // an empty list selects nothing
  EXPECT_TRUE(out.empty());
  out = {7, 7};
  // With every property selected, the 8-byte and 1-byte ones do not fit a float.
  try {
    (void)graph->get_edge_i(cites, -1.0f, out, false, nullptr);  // throws
    ADD_FAILURE();
  } catch (const vorn_exception& x) {
    EXPECT_EQ(x.status(), S_SIZE_MISMATCH);
    EXPECT_EQ(x.message(), "type size mismatch: invalid_val(4) != property:cites.n(8)");
  }
  try {
    (void)graph->get_edge_i(cites, -1.0f, out, false, names({"W"}));  // throws
    ADD_FAILURE();
  } catch (const vorn_exception& x) {
    EXPECT_EQ(x.status(), S_INVALID_PARAMETER);
    EXPECT_EQ(x.message(), "invalid include_props: W");
  }
  EXPECT_EQ(out, (std::vector<float>{7, 7}));
  EXPECT_NE(graph->get_edge_i(uint8_t{200}, -1.0f, out, false, nullptr), S_OK);
  EXPECT_EQ(out, (std::vector<float>{7, 7}));
}

TEST_F(edge_columns, whole_type_keeps_cells_it_never_writes) {
  // 2 columns x 5 edges; the text column is never written: old cells keep their content, added
  // cells take the invalid value.
  std::vector<long long> out{10, 11, 12, 13};
  ASSERT_EQ(graph->get_edge_i(cites, -1ll, out, false, names({"n", "t"})), S_OK);
  ASSERT_EQ(out.size(), 10u);
  EXPECT_EQ(out[1], 11);
  EXPECT_EQ(out[3], 13);
  EXPECT_EQ(out[5], -1);
  // A stored row that cannot be read fails the call.
  edge_id_basic k = e[2];
  ASSERT_EQ(store->remove_edge(&k, "cites", nullptr), S_OK);
  try {
    (void)graph->get_edge_i(cites, -1ll, out, false, names({"n"}));  // throws
    ADD_FAILURE();
  } catch (const vorn_exception& x) {
    EXPECT_EQ(x.status(), S_INVALID_PARAMETER);
    EXPECT_EQ(x.message(), "invalid property.");
  }
  // ... while the cached columns never ask storage.
  std::vector<float> w;
  EXPECT_EQ(graph->get_edge_i(cites, -1.0f, w, false, names({"w"})), S_OK);
}

TEST_F(edge_columns, matrix_of_listed_keys) {
  const uint32_t past = static_cast<uint32_t>(graph->get_node_id_size());
  const std::vector<edge_id_basic> keys{e[4],
                                        {v[0], v[2], 0},                   // a knows edge, not a cites one
                                        {past, v[1], 0},                   // start past the table
                                        e[0],
                                        {v[3], v[1] | NODE_ID_FLAG, e[3].rel_id}};  // end carrying the flag
  std::vector<std::vector<double>> rows{{1}, {2, 2}, {3}, {}, {5}, {6}};
  ASSERT_EQ(graph->get_edge_i(cites, keys, -1.0, rows, false, names({"n", "t"})), S_OK);
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0], (std::vector<double>{double((int64_t{1} << 40) + 4), -1}));
  EXPECT_EQ(rows[1], (std::vector<double>{2, 2}));  // not found: left as it was
  EXPECT_EQ(rows[2], std::vector<double>{3});
  EXPECT_EQ(rows[3], (std::vector<double>{double(int64_t{1} << 40), -1}));
  EXPECT_EQ(rows[4], std::vector<double>{5});
  std::vector<std::vector<float>> w{{9, 9, 9}};
  ASSERT_EQ(graph->get_edge_i(cites, {e[4], e[1]}, -1.0f, w, false, names({"w"})), S_OK);
  EXPECT_EQ(w, (std::vector<std::vector<float>>{{4.5f}, {1.5f}}));

  // Rows of bool cells, and an empty list of names gives rows with no cells.
  std::vector<std::vector<bool>> bits;
  ASSERT_EQ(graph->get_edge_i(cites, {e[1], e[2]}, false, bits, false, names({"b", "b"})), S_OK);
  EXPECT_EQ(bits, (std::vector<std::vector<bool>>{{true, true}, {false, false}}));
  std::vector<std::string> empty;
  ASSERT_EQ(graph->get_edge_i(cites, {e[1]}, false, bits, false, &empty), S_OK);
  EXPECT_EQ(bits, (std::vector<std::vector<bool>>{{}}));
  // A key storage cannot read keeps its row when a column needs stored values.
  edge_id_basic k = e[1];
  ASSERT_EQ(store->remove_edge(&k, "cites", nullptr), S_OK);
  std::vector<std::vector<long long>> n{{9}, {9}};
  ASSERT_EQ(graph->get_edge_i(cites, {e[0], e[1]}, -1ll, n, false, names({"n"})), S_OK);
  EXPECT_EQ(n, (std::vector<std::vector<long long>>{{int64_t{1} << 40}, {9}}));
  // The empty key list releases every row without reading the schema.
  EXPECT_EQ(graph->get_edge_i(uint8_t{200}, std::vector<edge_id_basic>{}, -1ll, n, false, nullptr), S_OK);
  EXPECT_TRUE(n.empty());
}

TEST_F(edge_columns, one_property_of_listed_keys) {
  // w is float32 on cites and int64 on knows: any read of w must fit both widths.
  std::vector<float> f;
  try {
    (void)graph->get_edge_prop_val_i(cites, e, "w", -1.0f, f);  // throws
    ADD_FAILURE();
  } catch (const vorn_exception& x) {
    EXPECT_EQ(x.status(), S_SIZE_MISMATCH);
    EXPECT_EQ(x.message(), "type size mismatch: knows.w<8> -> T<4>");
  }
  std::vector<long long> n{1, 2, 3, 4, 5, 6, 7};
  const uint32_t past = static_cast<uint32_t>(graph->get_node_id_size());
  ASSERT_EQ(graph->get_edge_prop_val_i(cites, {e[2], {past, 0, 0}, e[0]}, "n", -1ll, n), S_OK);
  EXPECT_EQ(n, (std::vector<long long>{(int64_t{1} << 40) + 2, 2, int64_t{1} << 40}));
  std::vector<int> b(2, -1);
  ASSERT_EQ(graph->get_edge_prop_val_i(knows, {{v[0], v[2], 0}, e[0]}, "nope", -1, b), S_OK);
  EXPECT_EQ(b, (std::vector<int>{-1, -1}));
  std::vector<int> k;
  ASSERT_EQ(graph->get_edge_prop_val_i(knows, {{v[0], v[2], 0}, e[0]}, "k", -1, k), S_OK);
  EXPECT_EQ(k, (std::vector<int>{6, -1}));  // a key of another type finds nothing
  ASSERT_EQ(graph->get_edge_prop_val_i(uint8_t{200}, {e[0]}, "k", -1, k), S_OK);  // no such type
  EXPECT_EQ(k, std::vector<int>{6});
  std::vector<long long> w;
  try {
    (void)graph->get_edge_prop_val_i(knows, e, "w", -1ll, w);  // throws
    ADD_FAILURE();
  } catch (const vorn_exception& x) {
    EXPECT_EQ(x.message(), "type size mismatch: cites.w<4> -> T<8>");
  }
}

// An int16 edge property reads exactly through every wider read (whole type, listed keys, one
// property); a bool read of it answers S_SIZE_MISMATCH (96).
TEST_F(edge_columns, int16_reads_exactly) {
  const std::vector<int> want{32767, -32767, 32765, -32765, 32763};
  std::vector<int> whole;
  ASSERT_EQ(graph->get_edge_i(cites, -1, whole, false, names({"h"})), S_OK);
  EXPECT_EQ(whole, want);
  std::vector<double> listed;
  ASSERT_EQ(graph->get_edge_prop_val_i(cites, {e[4], e[0]}, "h", -1.0, listed), S_OK);
  EXPECT_EQ(listed, (std::vector<double>{32763, 32767}));
  std::vector<std::vector<long long>> rows;
  ASSERT_EQ(graph->get_edge_i(cites, {e[1]}, -1ll, rows, false, names({"h"})), S_OK);
  EXPECT_EQ(rows, (std::vector<std::vector<long long>>{{-32767}}));
  std::vector<bool> bits;
  try {
    (void)graph->get_edge_i(cites, true, bits, false, names({"h"}));
    ADD_FAILURE() << "no error";
  } catch (const vorn_exception& x) {
    EXPECT_EQ(x.status(), S_SIZE_MISMATCH);
  }
}

TEST_F(edge_columns, typed_value_rows) {
  std::vector<std::vector<prop_data>> rows(3);
  ASSERT_EQ(graph->get_edge_i(cites, {e[3], e[0]}, rows, false, nullptr), S_OK);
  ASSERT_EQ(rows.size(), 2u);
  ASSERT_EQ(rows[0].size(), 5u);  // the whole stored row
  EXPECT_EQ(rows[0][0].get_value_to_str(), "3.5");
  EXPECT_EQ(rows[0][3].get_value_to_str(), "t");
  ASSERT_EQ(graph->get_edge_i(cites, {e[3], e[3]}, rows, false, names({"t", "w"})), S_OK);
  EXPECT_EQ(rows[0].size(), 2u);
  EXPECT_EQ(rows[0], rows[1]);
  // A key with no stored edge fails with storage's status and names the key.
  try {
    (void)graph->get_edge_i(cites, {e[0], {v[1], v[2], 65535}}, rows, false, nullptr);  // throws
    ADD_FAILURE();
  } catch (const vorn_exception& x) {
    EXPECT_NE(x.status(), S_OK);
    EXPECT_EQ(x.message(), "get edge data failed, edge_id.start_id = 1, .end_id = 2, rel_id = 65535, type = " +
                               std::to_string(cites));
  }
}

}  // namespace
}  // namespace vorn::test::edge_columns_test
