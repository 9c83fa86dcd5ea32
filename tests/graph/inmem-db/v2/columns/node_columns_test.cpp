// Typed node reads: the flat column over listed ids, the matrices over a window and over listed
// ids, and the rows of typed values.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>
#include <sstream>

#include "graph/inmem-db/src/v2/columns/kept_column_reads.h"
#include "tests/graph/inmem-db/v2/columns/columns_fixture.h"

namespace vorn::test::node_columns_test {
namespace {

// paper: f (cached float32), n (uncached int64), c (cached int32), s (uncached string), b (cached int8)
// author: w (cached float32), k (uncached int32)
class node_columns : public column_graph {
 protected:
  void SetUp() override {
    column_graph::SetUp();
    paper = node_type("paper", {cached("f", Float32), uncached("n", Int64), cached("c", Int32), uncached("s", String),
                                cached("b", Int8)});
    author = node_type("author", {cached("w", Float32), uncached("k", Int32)});
    for (int i = 0; i < 6; ++i)
      papers.push_back(add_node("paper", {std::to_string(i + 0.75), std::to_string(int64_t{1} << (32 + i)),
                                          std::to_string(-i), "s" + std::to_string(i), std::to_string(i % 3)}));
    for (int i = 0; i < 3; ++i) authors.push_back(add_node("author", {std::to_string(-i - 0.5), std::to_string(100 + i)}));
  }
  // Deletes a node in memory only (its record becomes empty).
  void delete_in_memory(uint32_t id) { graph->rel_manager.all_node_i.record(id)[0] = EMPTY_TYPE; }
  // Deletes a node's stored row only: any read that needs it from storage fails.
  void delete_in_storage(uint32_t id, const std::string& type) {
    uint32_t i = id;
    ASSERT_EQ(store->remove_node(&i, type, nullptr), S_OK);
  }

  uint8_t paper = 0, author = 0;
  std::vector<uint32_t> papers, authors;
};

std::vector<std::string>* names(std::initializer_list<const char*> l) {
  static thread_local std::vector<std::string> v;
  v.assign(l.begin(), l.end());
  return &v;
}

TEST_F(node_columns, flat_column_layout_and_sources) {
  // Three nodes, two columns: both cells of the first node, then the second, then the third.
  const std::vector<uint32_t> ids{papers[2], papers[0], papers[5]};
  std::vector<float> f;
  ASSERT_EQ(graph->get_node_i(ids, -1.0f, f, false, names({"f", "c"})), S_OK);
  EXPECT_EQ(f, (std::vector<float>{2.75f, -2.0f, 0.75f, 0.0f, 5.75f, -5.0f}));

  // A cached float32 read as int truncates toward zero; an uncached int64 needs the stored row.
  std::vector<int> i;
  ASSERT_EQ(graph->get_node_i(ids, -9, i, false, names({"f"})), S_OK);
  EXPECT_EQ(i, (std::vector<int>{2, 0, 5}));
  std::vector<long long> n;
  ASSERT_EQ(graph->get_node_i(ids, -9ll, n, false, names({"n"})), S_OK);
  EXPECT_EQ(n, (std::vector<long long>{1ll << 34, 1ll << 32, 1ll << 37}));
  // int64 read as double is rounded from storage the same way a slot would be.
  std::vector<double> d;
  ASSERT_EQ(graph->get_node_i(ids, -9.0, d, false, names({"n"})), S_OK);
  EXPECT_EQ(d, (std::vector<double>{double(1ll << 34), double(1ll << 32), double(1ll << 37)}));

  // int8 through the int read: its own values.
  std::vector<int> b;
  ASSERT_EQ(graph->get_node_i(papers, -9, b, false, names({"b"})), S_OK);
  EXPECT_EQ(b, (std::vector<int>{0, 1, 2, 0, 1, 2}));

  // A repeated id gives the same cells at each of its positions; names follow the list's order
  // and a name twice gives two equal columns.
  std::vector<float> r;
  ASSERT_EQ(graph->get_node_i({papers[1], papers[1]}, 0.0f, r, false, names({"c", "f", "c"})), S_OK);
  EXPECT_EQ(r, (std::vector<float>{-1, 1.75f, -1, -1, 1.75f, -1}));
}

// Every typed read gives the exact value in its type or answers S_SIZE_MISMATCH (96): narrow
// integers (bool, int8, int16, and int32 into 64 bits) widen exactly into every wider read, cached
// or stored, at their extremes; a bool read refuses an int8 (it once read 9 as 1 with status
// S_OK (0)).
TEST_F(node_columns, narrow_integers_read_exactly_or_are_refused) {
  node_type("gauge", {cached("i8", Int8), cached("i16", Int16), uncached("s8", Int8), uncached("s16", Int16),
                      cached("on", Bool), uncached("i32", Int32)});
  const std::vector<std::vector<std::string>> rows = {{"9", "300", "-128", "32767", "1", "2147483647"},
                                                      {"-128", "-32768", "127", "-32768", "0", "-2147483648"},
                                                      {"127", "32767", "9", "-1", "1", "7"}};
  std::vector<uint32_t> ids;
  for (const auto& r : rows) ids.push_back(add_node("gauge", r));
  auto want = [&](size_t col) {
    std::vector<double> v;
    for (const auto& r : rows) v.push_back(std::stod(r[col]));
    return v;
  };
  for (size_t col = 0; col < 5; ++col) {
    const std::string name = std::vector<std::string>{"i8", "i16", "s8", "s16", "on"}[col];
    SCOPED_TRACE(name);
    std::vector<int> i;
    ASSERT_EQ(graph->get_node_i(ids, -1, i, false, names({name.c_str()})), S_OK);
    EXPECT_EQ(std::vector<double>(i.begin(), i.end()), want(col));
    std::vector<long long> ll;
    ASSERT_EQ(graph->get_node_i(ids, -1ll, ll, false, names({name.c_str()})), S_OK);
    EXPECT_EQ(std::vector<double>(ll.begin(), ll.end()), want(col));
    std::vector<float> f;
    ASSERT_EQ(graph->get_node_i(ids, -1.0f, f, false, names({name.c_str()})), S_OK);
    EXPECT_EQ(std::vector<double>(f.begin(), f.end()), want(col));
    std::vector<double> d;
    ASSERT_EQ(graph->get_node_i(ids, -1.0, d, false, names({name.c_str()})), S_OK);
    EXPECT_EQ(d, want(col));
    std::vector<std::vector<int>> m;
    ASSERT_EQ(graph->get_node_i(ids, -1, m, false, names({name.c_str()})), S_OK);
    for (size_t k = 0; k < ids.size(); ++k) EXPECT_EQ(m[k], std::vector<int>{static_cast<int>(want(col)[k])});
  }
  std::vector<long long> wide;
  ASSERT_EQ(graph->get_node_i(ids, -1ll, wide, false, names({"i32"})), S_OK);
  EXPECT_EQ(wide, (std::vector<long long>{2147483647, -2147483648LL, 7}));
  std::vector<bool> on;
  ASSERT_EQ(graph->get_node_i(ids, false, on, false, names({"on"})), S_OK);
  EXPECT_EQ(on, (std::vector<bool>{true, false, true}));

  // Reads that would lose values: 96, the output untouched.
  struct tc {
    const char* name;
    std::function<void()> read;
    std::string text;
  };
  std::vector<bool> bits{true};
  std::vector<std::vector<bool>> bit_rows;
  std::vector<int> narrow{5};
  const std::vector<tc> refused = {
      {"int8 as bool", [&] { (void)graph->get_node_i(ids, false, bits, false, names({"i8"})); },
       "type size mismatch: invalid_val(1) != property:gauge.i8(1) (int8: a bool read takes bool properties only)"},
      {"uncached int8 as bool rows", [&] { (void)graph->get_node_i(ids, false, bit_rows, false, names({"s8"})); },
       "type size mismatch: invalid_val(1) != property:gauge.s8(1) (int8: a bool read takes bool properties only)"},
      {"int16 as bool", [&] { (void)graph->get_node_i(ids, false, bits, false, names({"i16"})); },
       "type size mismatch: invalid_val(1) != property:gauge.i16(2)"},
      {"int64 as int", [&] { (void)graph->get_node_i(papers, -1, narrow, false, names({"n"})); },
       "type size mismatch: invalid_val(4) != property:paper.n(8)"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    try {
      c.read();
      ADD_FAILURE() << "no error";
    } catch (const vorn_exception& e) {
      EXPECT_EQ(e.status(), S_SIZE_MISMATCH);
      EXPECT_EQ(e.message(), c.text);
    }
  }
  EXPECT_EQ(bits, std::vector<bool>{true});
  EXPECT_EQ(narrow, std::vector<int>{5});
}

TEST_F(node_columns, flat_column_selection_rules) {
  // Null and empty lists select every property in schema order (authors: w, k).
  std::vector<int> all_null, all_empty;
  std::vector<std::string> empty;
  ASSERT_EQ(graph->get_node_i(authors, -7, all_null, false, nullptr), S_OK);
  ASSERT_EQ(graph->get_node_i(authors, -7, all_empty, false, &empty), S_OK);
  EXPECT_EQ(all_null, (std::vector<int>{0, 100, -1, 101, -2, 102}));
  EXPECT_EQ(all_empty, all_null);

  // An uncached string read as int keeps the invalid value and needs no stored row: with the rows
  // gone from storage the read still succeeds.
  for (uint32_t id : papers) delete_in_storage(id, "paper");
  std::vector<int> s;
  ASSERT_EQ(graph->get_node_i(papers, -7, s, false, names({"s", "c"})), S_OK);
  EXPECT_EQ(s, (std::vector<int>{-7, 0, -7, -1, -7, -2, -7, -3, -7, -4, -7, -5}));
  // ... while an uncached number does need it.
  std::vector<long long> n{1, 2};
  try {
    (void)graph->get_node_i(papers, -7ll, n, false, names({"n"}));  // throws
    ADD_FAILURE();
  } catch (const vorn_exception& e) {
    EXPECT_EQ(e.status(), S_INTERNAL_SERVER_ERROR);
    EXPECT_EQ(e.message().rfind("storage.get_node() failed, id = ", 0), 0u) << e.message();
  }
}

TEST_F(node_columns, flat_column_refusals_leave_the_output_alone) {
  const std::vector<float> before{42, 43};
  struct refusal {
    const char* what;
    std::vector<uint32_t> ids;
    std::vector<std::string>* props;
    STATUS_ENUM status;        // returned, or thrown when `thrown`
    bool thrown;
    const char* message;       // prefix of the exception text
    bool emptied = false;      // a bad id met while reading records empties the output
  };
  const uint32_t past = static_cast<uint32_t>(graph->get_node_id_size());
  std::vector<std::string> unknown{"nope"}, wrong_width{"n"}, fine{"f"}, text_first{"s", "c"}, text_only{"s"};
  const std::vector<refusal> cases = {
      {"first id past the table", {past, papers[0]}, &fine, S_INVALID_PARAMETER, false, ""},
      {"later id past the table", {papers[0], past}, &fine, S_INVALID_PARAMETER, true, "node not exist", true},
      {"two node types", {papers[0], authors[0]}, &fine, S_INVALID_PARAMETER, true, "node type wrong", true},
      // The ids are checked whichever column is decoded first, and also when none is.
      {"two node types, a never-written column first", {papers[0], papers[1], authors[0]}, &text_first,
       S_INVALID_PARAMETER, true, "node type wrong", true},
      {"later id past the table, no decoded column", {papers[0], past}, &text_only, S_INVALID_PARAMETER, true,
       "node not exist", true},
      {"unknown name", {papers[0]}, &unknown, S_INVALID_PARAMETER, true,
       "invalid include_props: property(\"nope\") is not defined on node(\"paper\")"},
      {"width of T", {papers[0]}, &wrong_width, S_SIZE_MISMATCH, true,
       "type size mismatch: invalid_val(4) != property:paper.n(8)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<float> out = before;
    try {
      EXPECT_EQ(graph->get_node_i(c.ids, -1.0f, out, false, c.props), c.status);
      EXPECT_FALSE(c.thrown);
    } catch (const vorn_exception& e) {
      EXPECT_TRUE(c.thrown);
      EXPECT_EQ(e.status(), c.status);
      EXPECT_EQ(e.message().rfind(c.message, 0), 0u) << e.message();
    }
    EXPECT_EQ(out, c.emptied ? std::vector<float>{} : before);
  }
  // With a column from storage the ids are checked before anything is read or written.
  for (const auto& ids : {std::vector<uint32_t>{papers[0], past}, std::vector<uint32_t>{papers[0], authors[0]}}) {
    std::vector<long long> out{1, 2, 3};
    EXPECT_THROW((void)graph->get_node_i(ids, -1ll, out, false, names({"n"})), vorn_exception);
    EXPECT_EQ(out, (std::vector<long long>{1, 2, 3}));
  }
  // An empty list empties the output without looking at anything else.
  std::vector<float> out = before;
  EXPECT_EQ(graph->get_node_i(std::vector<uint32_t>{}, -1.0f, out, false, &unknown), S_OK);
  EXPECT_TRUE(out.empty());
}

// Reads of a few columns through the graph's kept columns give what the records give: the same
// cells (a deleted node, a column never written, every cell type) and the same refusals (a node of
// another type, an id past the table), and a write through the graph, a raw record change the
// tables announce, or a table that grew is seen by the next read.
TEST_F(node_columns, kept_columns_read_as_the_records_do) {
  delete_in_memory(papers[4]);
  graph->rel_manager.adjacency.invalidate();
  const uint32_t past = static_cast<uint32_t>(graph->get_node_id_size());
  const std::vector<std::vector<uint32_t>> id_lists{
      papers, {papers[3], papers[3], papers[0], papers[4]}, {papers[4], papers[1]}, {papers[1], authors[0]},
      {papers[2], past}, authors};
  const std::vector<std::vector<std::string>> name_lists{{"f"}, {"c"}, {"b"}, {"c", "f"}, {"s", "f"}, {"w"}, {"f", "f", "c", "b"}};
  // One read: its cells, or the refusal's status and text, and what the output held after it.
  const auto read = [&](auto fill, const std::vector<uint32_t>& ids, std::vector<std::string> props) {
    using T = decltype(fill);
    std::vector<T> out{fill};
    std::string refused;
    try {
      const STATUS_ENUM s = graph->get_node_i(ids, fill, out, false, &props);
      if (s != S_OK) refused = "status " + std::to_string(s);
    } catch (const vorn_exception& e) {
      refused = std::to_string(e.status()) + " " + e.message();
    }
    return std::make_pair(out, refused);
  };
  const auto every_read = [&] {
    std::vector<std::string> seen;
    for (const auto& ids : id_lists)
      for (const auto& props : name_lists) {
        std::ostringstream line;
        const auto [f, fr] = read(-1.0f, ids, props);
        const auto [i, ir] = read(-7, ids, props);
        const auto [d, dr] = read(-1.0, ids, props);
        const auto [b, br] = read(true, ids, props);
        for (float x : f) line << x << ",";
        line << fr << "|";
        for (int x : i) line << x << ",";
        line << ir << "|";
        for (double x : d) line << x << ",";
        line << dr << "|";
        for (bool x : b) line << x << ",";
        line << br;
        seen.push_back(line.str());
      }
    return seen;
  };
  const std::vector<std::string> from_records = every_read();
  ASSERT_EQ(graph->node_columns.builds(), 0u);  // a table this small keeps no columns by default
  graph->node_columns.set_min_records(0);
  const std::vector<std::string> from_kept = every_read();
  EXPECT_GT(graph->node_columns.builds(), 0u);
  ASSERT_EQ(from_kept.size(), from_records.size());
  for (size_t k = 0; k < from_kept.size(); ++k) EXPECT_EQ(from_kept[k], from_records[k]) << "read " << k;
  const uint64_t builds = graph->node_columns.builds();
  EXPECT_EQ(every_read(), from_kept);
  EXPECT_EQ(graph->node_columns.builds(), builds);  // kept, not built again

  std::vector<float> f;
  // A write through the graph.
  std::vector<float> value{9.5f};
  ASSERT_EQ(graph->update_node_property("paper", "f", {papers[2]}, value), S_OK);
  ASSERT_EQ(graph->get_node_i({papers[2], papers[0]}, -1.0f, f, false, names({"f"})), S_OK);
  EXPECT_EQ(f, (std::vector<float>{9.5f, 0.75f}));
  ASSERT_EQ(graph->remove_node(papers[0]), S_OK);
  ASSERT_EQ(graph->get_node_i({papers[2], papers[0]}, -1.0f, f, false, names({"f"})), S_OK);
  EXPECT_EQ(f, (std::vector<float>{9.5f, -1.0f}));
  // A raw record change, announced.
  graph->rel_manager.all_node_i.record(papers[3])[0] = author;
  graph->rel_manager.adjacency.invalidate();
  EXPECT_THROW((void)graph->get_node_i({papers[2], papers[3]}, -1.0f, f, false, names({"f"})), vorn_exception);
  graph->rel_manager.all_node_i.record(papers[3])[0] = paper;
  graph->rel_manager.adjacency.invalidate();
  // A node added past the old end of the table.
  const uint32_t added = add_node("paper", {"6.25", "1", "2", "s", "1"});
  ASSERT_EQ(graph->get_node_i({added, papers[2]}, -1.0f, f, false, names({"f"})), S_OK);
  EXPECT_EQ(f, (std::vector<float>{6.25f, 9.5f}));
}

// The read into a caller's buffer serves only from kept columns, and then gives exactly the
// checked read's cells, for ids of either width; every other case (a column not kept yet, a
// refusal, a first id that is not a live node of the type, uncached or unknown columns, too many
// names) is declined for the checked read to answer, and nothing is written past the buffer.
TEST_F(node_columns, kept_columns_into_a_buffer) {
  delete_in_memory(papers[4]);
  graph->rel_manager.adjacency.invalidate();
  graph->node_columns.set_min_records(0);
  const uint32_t past = static_cast<uint32_t>(graph->get_node_id_size());
  // Into the buffer: the cells, or nullopt when declined. One sentinel cell past the end must stay.
  const auto into = [&](auto fill, const auto& ids, const std::vector<std::string>& props)
      -> std::optional<std::vector<decltype(fill)>> {
    using T = decltype(fill);
    std::vector<T> cells(ids.size() * props.size() + 1, T(12345));
    const bool served = memdb::v2::read_kept_node_columns<T>(*graph, paper, ids.data(), ids.size(), props, fill,
                                                             cells.data());
    EXPECT_EQ(cells.back(), T(12345)) << "written past the buffer";
    if (!served) return std::nullopt;
    cells.pop_back();
    return cells;
  };
  // The checked read's cells, or nullopt for its refusal (a cell width the column does not have).
  const auto checked = [&](auto fill, const std::vector<uint32_t>& ids, std::vector<std::string> props)
      -> std::optional<std::vector<decltype(fill)>> {
    std::vector<decltype(fill)> out;
    try {
      EXPECT_EQ(graph->get_node_i(ids, fill, out, false, &props), S_OK);
    } catch (const vorn_exception&) {
      return std::nullopt;
    }
    return out;
  };
  const auto wide = [](const std::vector<uint32_t>& ids) { return std::vector<int64_t>(ids.begin(), ids.end()); };

  const std::vector<uint32_t> plain{papers[3], papers[3], papers[0], papers[4], papers[5]};
  const std::vector<std::vector<std::string>> served_names{{"f"}, {"c"}, {"c", "f"}, {"s", "f"}, {"f", "f", "c", "b"}};
  // Not kept yet: declined, and nothing built by the decline itself.
  EXPECT_FALSE(into(-1.0f, plain, {"f"}));
  EXPECT_EQ(graph->node_columns.builds(), 0u);
  // Each read on its own (the kept columns together stay within the node table's bytes): the
  // checked read builds the columns, the read into the buffer then gives its cells; where the
  // checked read refuses (a cell width the column does not have) the other declines.
  const auto same = [&](auto fill, const std::vector<std::string>& props) {
    graph->rel_manager.adjacency.invalidate();
    const auto want = checked(fill, plain, props);
    EXPECT_EQ(into(fill, plain, props), want);
    EXPECT_EQ(into(fill, wide(plain), props), want);
    return want.has_value();
  };
  for (const auto& props : served_names) {
    SCOPED_TRACE(props.size());
    EXPECT_TRUE(same(-1.0f, props));
    same(-1.0, props);
    same(-7, props);
    same(-7ll, props);
  }
  EXPECT_TRUE(same(-7, {"c"}));  // an int32 column read as int
  // Declined: the checked read refuses these, or cannot take them from kept columns.
  const std::vector<std::pair<const char*, std::vector<uint32_t>>> declined_ids{
      {"another type in the list", {papers[1], authors[0]}},
      {"an id past the table", {papers[2], past}},
      {"a deleted first id", {papers[4], papers[1]}},
      {"another type first", {authors[0], papers[1]}},
      {"only past the table", {past}},
  };
  for (const auto& [what, ids] : declined_ids) {
    EXPECT_FALSE(into(-1.0f, ids, {"f"})) << what;
    EXPECT_FALSE(into(-1.0f, wide(ids), {"f"})) << what;
  }
  const std::vector<int64_t> negative{int64_t{papers[1]}, -1};
  EXPECT_FALSE(into(-1.0f, negative, {"f"}));
  const std::vector<int64_t> beyond_32_bits{int64_t{papers[1]}, (int64_t{1} << 32) + papers[1]};
  EXPECT_FALSE(into(-1.0f, beyond_32_bits, {"f"}));
  const std::vector<std::pair<const char*, std::vector<std::string>>> declined_names{
      {"unknown", {"f", "nope"}}, {"none", {}}, {"five", {"f", "f", "c", "b", "f"}},
  };
  for (const auto& [what, props] : declined_names) EXPECT_FALSE(into(-1.0f, plain, props)) << what;
  EXPECT_FALSE(into(-1.0f, std::vector<uint32_t>{}, {"f"}));
  EXPECT_TRUE(checked(-7ll, plain, {"n"}));
  EXPECT_FALSE(into(-7ll, plain, {"n"}));  // needs the stored rows
  // The same column after a write: the kept one is dropped, so declined until a checked read rebuilds it.
  std::vector<float> value{9.5f};
  ASSERT_EQ(graph->update_node_property("paper", "f", {papers[3]}, value), S_OK);
  EXPECT_FALSE(into(-1.0f, plain, {"f"}));
  const auto f = checked(-1.0f, plain, {"f"});
  ASSERT_TRUE(f);
  EXPECT_EQ((*f)[0], 9.5f);
  EXPECT_EQ(into(-1.0f, plain, {"f"}), f);
}

TEST_F(node_columns, deleted_nodes_give_invalid_cells) {
  delete_in_memory(papers[1]);
  delete_in_memory(papers[0]);
  // The list's type comes from its first live node, so a deleted head does not refuse the call.
  std::vector<long long> n;
  ASSERT_EQ(graph->get_node_i({papers[0], papers[2], papers[1]}, -1ll, n, false, names({"n"})), S_OK);
  EXPECT_EQ(n, (std::vector<long long>{-1, 1ll << 34, -1}));
  // Only deleted nodes: there is no type to take the columns from.
  std::vector<long long> none{5};
  EXPECT_EQ(graph->get_node_i({papers[0], papers[1]}, -1ll, none, false, names({"n"})), S_INVALID_PARAMETER);
  EXPECT_EQ(none, std::vector<long long>{5});
}

TEST_F(node_columns, dirty_properties) {
  ASSERT_EQ(store->remove_node_property("paper", "c"), S_OK);
  // Without dirty properties the name is unknown; with them it is a column that stays invalid.
  std::vector<float> out;
  EXPECT_THROW((void)graph->get_node_i(papers, -1.0f, out, false, names({"c"})), vorn_exception);
  ASSERT_EQ(graph->get_node_i({papers[3]}, -1.0f, out, true, names({"c", "f"})), S_OK);
  EXPECT_EQ(out, (std::vector<float>{-1.0f, 3.75f}));
}

TEST_F(node_columns, window_matrix) {
  // Every node type is checked first: paper has 8-byte and 1-byte properties, so a 4-byte read of
  // any window fails, and nothing is touched.
  std::vector<std::vector<float>> rows(2, std::vector<float>{9});
  EXPECT_THROW((void)graph->get_node_i(0u, 1, -1.0f, rows, false), vorn_exception);
  EXPECT_EQ(rows.size(), 2u);
  EXPECT_EQ(graph->get_node_i(static_cast<uint32_t>(graph->get_node_id_size()), 1, -1.0f, rows, false),
            S_INVALID_PARAMETER);
  EXPECT_EQ(graph->get_node_i(0u, 0, -1.0f, rows, false), S_INVALID_PARAMETER);
}

class node_matrix : public column_graph {
 protected:
  void SetUp() override {
    column_graph::SetUp();
    a = node_type("a", {cached("x", Float32), uncached("y", Int32), uncached("t", String)});
    b = node_type("b", {uncached("z", Float32)});
    for (int i = 0; i < 4; ++i) as.push_back(add_node("a", {std::to_string(i + 0.25), std::to_string(10 * i), "t"}));
    for (int i = 0; i < 3; ++i) bs.push_back(add_node("b", {std::to_string(-i - 0.5)}));
  }
  uint8_t a = 0, b = 0;
  std::vector<uint32_t> as, bs;
};

TEST_F(node_matrix, window_rows_follow_each_nodes_type) {
  graph->rel_manager.all_node_i.record(as[2])[0] = EMPTY_TYPE;
  std::vector<std::vector<float>> rows{{7, 7, 7, 7}, {}, {5}};
  ASSERT_EQ(graph->get_node_i(as[1], 100, -1.0f, rows, true), S_OK);
  // The window is clipped to the table: a1, (empty a2), a3, b0, b1, b2.
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[0], (std::vector<float>{1.25f, 10, 7}));  // cut to 3 cells; the string cell keeps 7
  EXPECT_EQ(rows[1], std::vector<float>{});                // the empty record's row is left
  EXPECT_EQ(rows[2], (std::vector<float>{3.25f, 30, -1}));
  EXPECT_EQ(rows[3], std::vector<float>{-0.5f});
  EXPECT_EQ(rows[5], std::vector<float>{-2.5f});
}

TEST_F(node_matrix, listed_rows) {
  const uint32_t past = static_cast<uint32_t>(graph->get_node_id_size());
  std::vector<std::vector<int>> rows{{1}, {2}, {3}, {4}, {5}, {6}, {7}};
  ASSERT_EQ(graph->get_node_i({bs[1], as[3], past, as[3], bs[0]}, -1, rows, false, nullptr), S_OK);
  ASSERT_EQ(rows.size(), 5u);  // surplus rows dropped
  EXPECT_EQ(rows[0], std::vector<int>{-1});
  EXPECT_EQ(rows[1], (std::vector<int>{3, 30, -1}));
  EXPECT_EQ(rows[2], std::vector<int>{3});  // past the table: left as it was
  EXPECT_EQ(rows[3], rows[1]);
  EXPECT_EQ(rows[4], std::vector<int>{0});

  // A name one listed type lacks fails naming that type, before any row changes; a name only an
  // unlisted type lacks is fine.
  std::vector<std::vector<int>> kept{{9}};
  try {
    (void)graph->get_node_i({as[0], bs[0]}, -1, kept, false, names({"x"}));  // throws
    ADD_FAILURE();
  } catch (const vorn_exception& e) {
    EXPECT_EQ(e.status(), S_INVALID_PARAMETER);
    EXPECT_EQ(e.message(), "invalid include_props: property(\"x\") is not defined on node(\"b\")");
  }
  EXPECT_EQ(kept, (std::vector<std::vector<int>>{{9}}));
  ASSERT_EQ(graph->get_node_i({as[0], as[1]}, -1, kept, false, names({"y", "x", "y"})), S_OK);
  EXPECT_EQ(kept, (std::vector<std::vector<int>>{{0, 0, 0}, {10, 1, 10}}));
  // A node whose type needs stored rows fails when storage cannot give them.
  uint32_t gone = bs[2];
  ASSERT_EQ(store->remove_node(&gone, "b", nullptr), S_OK);
  EXPECT_THROW((void)graph->get_node_i({as[0], bs[2]}, -1, kept, false, nullptr), vorn_exception);
}

TEST_F(node_matrix, records_of_a_type_without_schema_are_skipped) {
  // A live record whose type byte the schema does not hold (a type being dropped): every read
  // leaves its row or cells alone instead of taking columns from a schema entry that is not there.
  const uint8_t ghost = static_cast<uint8_t>(b + 40);
  const uint32_t g = as[1];
  graph->rel_manager.all_node_i.record(g)[0] = ghost;

  std::vector<std::vector<float>> window{{5}, {6, 6}, {7}};
  ASSERT_EQ(graph->get_node_i(as[0], 3, -1.0f, window, false), S_OK);
  EXPECT_EQ(window[0], (std::vector<float>{0.25f, 0, -1}));
  EXPECT_EQ(window[1], (std::vector<float>{6, 6}));
  EXPECT_EQ(window[2], (std::vector<float>{2.25f, 20, -1}));

  std::vector<std::vector<int>> listed{{1}, {2}, {3}};
  ASSERT_EQ(graph->get_node_i({bs[0], g, as[0]}, -1, listed, false, nullptr), S_OK);
  EXPECT_EQ(listed, (std::vector<std::vector<int>>{{0}, {2}, {0, 0, -1}}));
  ASSERT_EQ(graph->get_node_i({as[3], g}, -1, listed, false, names({"y"})), S_OK);
  EXPECT_EQ(listed, (std::vector<std::vector<int>>{{30}, {2}}));

  std::vector<std::vector<prop_data>> typed(2);
  typed[1].emplace_back(Int8);
  ASSERT_EQ(graph->get_node_i({as[0], g}, typed, false, nullptr), S_OK);
  EXPECT_EQ(typed[0].size(), 3u);
  EXPECT_EQ(typed[1].size(), 1u);

  // The flat column has no type to take its columns from when only ghosts are listed, and refuses
  // a ghost among nodes of a known type, wherever it stands.
  std::vector<float> flat{9};
  EXPECT_EQ(graph->get_node_i({g, g}, -1.0f, flat, false, names({"x"})), S_INVALID_PARAMETER);
  EXPECT_EQ(flat, std::vector<float>{9});
  for (const auto& ids : {std::vector<uint32_t>{g, as[0]}, std::vector<uint32_t>{as[0], g}}) {
    try {
      (void)graph->get_node_i(ids, -1.0f, flat, false, names({"y"}));  // throws
      ADD_FAILURE();
    } catch (const vorn_exception& e) {
      EXPECT_EQ(e.status(), S_INVALID_PARAMETER);
      EXPECT_EQ(e.message(), "node type wrong");
    }
    EXPECT_EQ(flat, std::vector<float>{9});
  }
}

TEST_F(node_matrix, typed_value_rows) {
  std::vector<std::vector<prop_data>> rows(4);
  rows[3].emplace_back(Int8);
  const uint32_t past = static_cast<uint32_t>(graph->get_node_id_size());
  ASSERT_EQ(graph->get_node_i({as[1], bs[2], as[1], past}, rows, false, nullptr), S_OK);
  ASSERT_EQ(rows.size(), 4u);
  ASSERT_EQ(rows[0].size(), 3u);
  EXPECT_EQ(rows[0][0].get_value_to_str(), "1.25");  // cached properties come unconverted from storage too
  EXPECT_EQ(rows[0][1].get_type(), Int32);
  EXPECT_EQ(rows[0][2].get_value_to_str(), "t");
  EXPECT_EQ(rows[1][0].get_value_to_str(), "-2.5");
  EXPECT_EQ(rows[2], rows[0]);
  EXPECT_EQ(rows[3].size(), 1u);  // past the table: kept

  // An empty name list selects nothing (rows are emptied), unlike null.
  std::vector<std::string> empty;
  ASSERT_EQ(graph->get_node_i({as[0]}, rows, false, &empty), S_OK);
  EXPECT_TRUE(rows[0].empty());
  ASSERT_EQ(graph->get_node_i({as[0], bs[0]}, rows, false, names({}) ), S_OK);
  EXPECT_THROW((void)graph->get_node_i({as[0], bs[0]}, rows, false, names({"y"})), vorn_exception);
  ASSERT_EQ(graph->get_node_i({as[0]}, rows, false, names({"t", "x"})), S_OK);
  EXPECT_EQ(rows[0].size(), 2u);
  EXPECT_EQ(rows[0][1].get_value_to_str(), "0.25");
}

}  // namespace
}  // namespace vorn::test::node_columns_test
