// Column mapping of imports: two names on one input column, the column kinds and their refusals,
// and the separator a configured text names.
#include <gtest/gtest.h>

#include "bedrock/vorn_exception.h"
#include "graph/inmem-db/src/v2/import/graph_db_importer.h"

namespace vorn::graph::column_mapping_test {
namespace {

using memdb::v2::graph_db_importer;
using streaming::file::ColumnType;

entity_schema_s type_of(const std::string& name, std::vector<entity_property_i> props) {
  entity_schema_s s;
  s.type = name;
  s.props = std::move(props);
  for (size_t i = 0; i < s.props.size(); ++i) s.props[i].storage_pos = static_cast<uint16_t>(i);
  return s;
}

// Two names on one input column would both read its cell: refused with S_INVALID_PARAMETER (7), the
// text listing every such column (in column order, a negative column last) with its names in
// configuration order.
TEST(ColumnMapping, DuplicateColumnsAreRefusedNamingThem) {
  const entity_schema_s person = type_of("person", {entity_property_i("pid", Int64), entity_property_i("name", String),
                                                    entity_property_i("age", Int32)});
  const entity_schema_s knows = type_of("knows", {entity_property_i("w", Float64), entity_property_i("note", String)});
  struct node_case {
    std::vector<iconf_prop_col_s> props;
    std::string text;  // empty: accepted
  };
  const node_case nodes[] = {
      {{{0, "pid"}, {1, "name"}, {2, "age"}}, ""},
      {{{0, "pid"}, {0, "name"}, {2, "age"}}, "duplicate columns, column(0):[pid,name]"},
      {{{3, "age"}, {1, "pid"}, {3, "name"}, {1, "age"}},
       "duplicate columns, column(1):[pid,age], column(3):[age,name]"},
      {{{0, "pid"}, {-1, "name"}, {-1, "age"}}, "duplicate columns, column(-1):[name,age]"},
  };
  for (const auto& c : nodes) {
    iconf_node_item_s item;
    item.type = "person";
    item.props = c.props;
    std::string msg = "untouched";
    EXPECT_EQ(item.has_dup_cols(&msg), !c.text.empty());
    EXPECT_EQ(msg, c.text.empty() ? "untouched" : c.text);
    std::vector<int32_t> pos;
    try {
      EXPECT_EQ(utils::property::get_prop_output_pos(person, item, pos), S_OK);
      EXPECT_TRUE(c.text.empty()) << "accepted: " << c.text;
    } catch (const vorn_exception& e) {
      EXPECT_EQ(e.status(), S_INVALID_PARAMETER);
      EXPECT_EQ(e.message(), c.text.empty() ? "(a case that passes)" : c.text);
    }
  }

  // On an edge item a key column and a property column on one input column are duplicates too.
  struct edge_case {
    std::vector<iconf_prop_col_s> props, start, end;
    std::string text;
  };
  const edge_case edges[] = {
      {{{2, "w"}, {3, "note"}}, {{0, "pid"}}, {{1, "pid"}}, ""},
      {{{1, "w"}, {3, "note"}}, {{0, "pid"}}, {{1, "pid"}}, "duplicate columns, column(1):[w,end_node.pid]"},
      {{{2, "w"}, {3, "note"}}, {{0, "pid"}}, {{0, "pid"}}, "duplicate columns, column(0):[start_node.pid,end_node.pid]"},
  };
  for (const auto& c : edges) {
    iconf_edge_item_s item;
    item.type = "knows";
    item.props = c.props;
    item.start_node = {"person", c.start};
    item.end_node = {"person", c.end};
    std::vector<int32_t> pos, start_slots, end_slots;
    std::vector<std::string> start_names, end_names;
    try {
      EXPECT_EQ(utils::property::get_prop_output_pos(knows, person, person, item, pos, start_slots, end_slots,
                                                     start_names, end_names),
                S_OK);
      EXPECT_TRUE(c.text.empty()) << "accepted: " << c.text;
      EXPECT_EQ(pos, (std::vector<int32_t>{2, 3, 0, 1}));
      EXPECT_EQ(start_slots, std::vector<int32_t>{2});
      EXPECT_EQ(end_slots, std::vector<int32_t>{3});
    } catch (const vorn_exception& e) {
      EXPECT_EQ(e.status(), S_INVALID_PARAMETER);
      EXPECT_EQ(e.message(), c.text.empty() ? "(a case that passes)" : c.text);
    }
  }
}

// The column kinds: map and array properties mark their columns; fewer columns than valid
// properties, and a property column outside the columns, are refused with
// S_INTERNAL_SERVER_ERROR (63).
TEST(ColumnMapping, ColumnKindsAndTheirTwoRefusals) {
  entity_schema_s t = type_of("t", {entity_property_i("a", Int32), entity_property_i("m", Map),
                                    entity_property_i("l", Array), entity_property_i("gone", Int32)});
  t.props[3].valid = 0;  // dirty: needs no column, but counts in the message's property count
  const std::vector<iconf_prop_col_s> props = {{0, "a"}, {2, "m"}, {3, "l"}};
  EXPECT_EQ(graph_db_importer::get_column_types(t, 4, props, ColumnType::Auto),
            (std::vector<ColumnType>{ColumnType::Auto, ColumnType::Auto, ColumnType::Map, ColumnType::Array}));
  struct tc {
    const char* what;
    uint64_t columns;
    std::vector<iconf_prop_col_s> props;
    STATUS_ENUM status;
    std::string text;
  };
  const tc refused[] = {
      {"fewer columns than valid properties", 2, {{0, "a"}, {1, "m"}, {1, "l"}}, S_INTERNAL_SERVER_ERROR,
       "invalid size: es(t).props.size(4) > column_cnt(2)"},
      {"a column past the columns", 3, {{0, "a"}, {2, "m"}, {3, "l"}}, S_INTERNAL_SERVER_ERROR,
       "invalid property columns: es(t)"},
      {"a negative column", 4, {{0, "a"}, {-1, "m"}, {3, "l"}}, S_INTERNAL_SERVER_ERROR, "invalid property columns: es(t)"},
      {"a valid property without a column", 4, {{0, "a"}, {3, "l"}}, S_INVALID_PARAMETER,
       "missing property name: es(t), property(m)"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    try {
      (void)graph_db_importer::get_column_types(t, c.columns, c.props, ColumnType::Auto);
      ADD_FAILURE() << "no error";
    } catch (const vorn_exception& e) {
      EXPECT_EQ(e.status(), c.status);
      EXPECT_EQ(e.message(), c.text);
    }
  }
}

// The separator a configured text names: its first byte; a comma for nothing; a tab for the text
// \t (a configuration file cannot hold a tab); refused for a line end or the first byte of a
// multi-byte character, which would split other characters apart.
TEST(ColumnMapping, SeparatorOfAConfiguredText) {
  const std::pair<std::string, char> accepted[] = {{"", ','},   {",", ','},  {";", ';'}, {"|", '|'},
                                                   {"\t", '\t'}, {"\\t", '\t'}, {"||", '|'}, {"\\", '\\'}};
  for (const auto& [text, sep] : accepted) EXPECT_EQ(graph_db_importer::column_sep_of(text), sep) << text;
  for (const std::string text : {"\n", "\r\n", "\xC2\xA7", "\xE2\x80\x94"}) {
    try {
      (void)graph_db_importer::column_sep_of(text);
      ADD_FAILURE() << "accepted " << text;
    } catch (const vorn_exception& e) {
      EXPECT_EQ(e.status(), S_INVALID_PARAMETER);
      EXPECT_NE(e.message().find("db.data.import.col.sep"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace vorn::graph::column_mapping_test
