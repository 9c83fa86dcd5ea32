// The separator of data rows, from a configuration file through the catalogue into a whole import:
// a tab (written \t: a configuration file cannot hold one as a value), other single bytes, and the
// texts that cannot separate cells.
#include <gtest/gtest.h>

#include "graph/config/src/config_parser.h"
#include "graph/inmem-db/src/v2/graph_importer_interface.h"
#include "tests/graph/inmem-db/catalogue_fixture.h"

namespace vorn::test::import_separator_test {
namespace {

const char* kCities = R"({"db_name": "cities", "node_schema": [
  {"type": "city", "indexes": [{"type": "unique", "props": ["cname"]}],
   "props": [{"name": "cname", "type": "string", "default_value": "", "cache_level": 1},
             {"name": "pop", "type": "int32", "default_value": "0", "cache_level": 0},
             {"name": "motto", "type": "string", "default_value": "none"}]}]})";

// The separator the catalogue's configuration gets from a configuration file holding `line`.
void configure(catalogue_env& env, const std::string& line) {
  conf::config_parser p;
  p.read_file(env.dir.write("vorn.conf", "# data rows\n" + line + "\n"));
  env.conf->read_property(conf::PROP_KEY[conf::prop_pos::db_data_import_col_sep])
      ->set_value(p.get_prop("db.data.import.col.sep"));
}

iconf_file_s city_import(catalogue_env& env, const std::string& rows) {
  env.dir.write("city.txt", rows);
  const std::string json = R"({"db_name": "cities", "nodes": [{"path": "city.txt", "type": "csv", "conf": {"type": "city",
    "props": [{"name": "cname", "column": 0}, {"name": "pop", "column": 1}, {"name": "motto", "column": 2}]}}]})";
  iconf_file_s conf;
  EXPECT_EQ(memdb::v2::graph_db_loader::load_iconf_from_file(env.dir.write("import.json", json), conf, true), S_OK);
  return conf;
}

TEST(ImportSeparator, FromTheConfigurationFileToTheRows) {
  struct tc {
    std::string line;
    char sep;
  };
  const tc cases[] = {
      {"db.data.import.col.sep = \\t", '\t'},
      {"db.data.import.col.sep = \"\\t\"   # a tab", '\t'},
      {"db.data.import.col.sep=|", '|'},
      {"db.data.import.col.sep = ;;", ';'},  // longer texts give their first character
      {"", ','},                             // the default
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    catalogue_env env;
    configure(env, c.line);
    gdi_ptr g = env.create(kCities);
    ASSERT_TRUE(g);
    const std::string s(1, c.sep);
    // The other separators stay inside the values.
    std::string motto = "work, then rest";
    for (const char o : {';', '|', '\t'})
      if (o != c.sep) motto += std::string(" ") + o + " x";
    if (c.sep == ',') motto = "\"" + motto + "\"";
    iconf_file_s conf = city_import(env, "Oslo" + s + "700000" + s + motto + "\nBergen" + s + "-5" + s + "\n");
    try {
      ASSERT_EQ(g->get_importer(false)->import_from_empty(conf), S_OK);
    } catch (const vorn_exception& e) {
      FAIL() << e.status() << " " << e.message();
    }
    std::string type;
    prop_row oslo, bergen;
    ASSERT_EQ(g->get_node_s(0, type, oslo), S_OK);
    ASSERT_EQ(g->get_node_s(1, type, bergen), S_OK);
    EXPECT_EQ(oslo.at("cname"), "Oslo");
    EXPECT_EQ(oslo.at("pop"), "700000");
    EXPECT_EQ(oslo.at("motto"), c.sep == ',' ? motto.substr(1, motto.size() - 2) : motto);
    EXPECT_EQ(bergen.at("pop"), "-5");
    EXPECT_EQ(bergen.at("motto"), "none") << "an empty cell takes the default";
  }
}

// A separator that cannot split cells is refused before anything is written: a line end, or the
// first byte of a multi-byte character (splitting there would cut other characters apart).
TEST(ImportSeparator, TextsThatCannotSeparateAreRefused) {
  for (const std::string sep : {"\xC2\xA7", "\xE2\x80\x94"}) {
    catalogue_env env;
    env.conf->read_property(conf::PROP_KEY[conf::prop_pos::db_data_import_col_sep])->set_value(sep);
    gdi_ptr g = env.create(kCities);
    iconf_file_s conf = city_import(env, "Oslo" + sep + "1" + sep + "x\n");
    try {
      (void)g->get_importer(false)->import_from_empty(conf);
      ADD_FAILURE() << "no error";
    } catch (const vorn_exception& e) {
      EXPECT_EQ(e.status(), S_INVALID_PARAMETER);
      EXPECT_NE(e.message().find("db.data.import.col.sep"), std::string::npos) << e.message();
    }
    size_t n = 99;
    ASSERT_EQ(g->get_all_node_size(n), S_OK);
    EXPECT_EQ(n, 0u);
  }
}

}  // namespace
}  // namespace vorn::test::import_separator_test
