#include "graph/config/src/config_parser.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "bedrock/log.h"
#include "bedrock/vorn_exception.h"
#include "graph/config/src/db_config_parser.h"

namespace vorn::graph::conf::config_parser_test {
namespace {

using entries = std::map<std::string, std::string>;

entries parse(const std::string& text, const std::string& sep = "=", const std::string& marker = "#") {
  config_parser p(sep, marker);
  std::istringstream in(text);
  in >> p;
  return p.get_values();
}

struct parse_case {
  const char* name;
  const char* text;
  entries expected;
};

TEST(ConfigParser, LineReader) {
  const parse_case cases[] = {
      {"first separator splits", "a=b=c\n", {{"a", "b=c"}}},
      {"blanks and quotes trimmed", "  \"key\" = \" value with blanks \"  \n",
       {{"key", "value with blanks"}}},
      {"single quotes", "k='v'\n", {{"k", "v"}}},
      {"unmatched quote kept", "k=\"v\n", {{"k", "\"v"}}},
      {"comment cuts a line", "x=1 # note\n", {{"x", "1"}}},
      {"comment line ignored", "#a=1\nb=2\n", {{"b", "2"}}},
      {"last occurrence wins", "k=1\nk=2\nk=3\n", {{"k", "3"}}},
      {"no separator anywhere", "just words\nmore words\n", {}},
      {"empty value", "a=\n", {{"a", ""}}},
      {"no final end of line", "x=1\ny=2", {{"x", "1"}, {"y", "2"}}},
      {"continuation lines", "x=1\n  more\ntail\n", {{"x", "1\n  more\ntail"}}},
      {"only the ends of a continued value are trimmed", "x=  1  \n  more  \n",
       {{"x", "1  \n  more"}}},
      {"comment-only line inside a value adds nothing", "x=1\n# note\n  more\n",
       {{"x", "1\n  more"}}},
      {"blank line ends a value", "x=1\n\nstray\n", {{"x", "1"}}},
      {"next entry ends a value", "x=1\nmore\ny=2\n", {{"x", "1\nmore"}, {"y", "2"}}},
      {"entry after a value ended by an entry with a comment", "x=1\ny=2 # c\nz=3\n",
       {{"x", "1"}, {"y", "2"}, {"z", "3"}}},
      {"carriage returns", "a=1\r\nb=2\r\n", {{"a", "1"}, {"b", "2"}}},
      {"empty input", "", {}},
  };
  for (const parse_case& c : cases) EXPECT_EQ(parse(c.text), c.expected) << c.name;
}

// Each key's line is that of its last entry; a line with text but no separator goes on with the
// open entry (named with its line) or, after a blank line or at the start, is ignored. Comment-only
// and blank lines are neither.
TEST(ConfigParser, LinesOfEntriesAndOfLinesWithoutSeparator) {
  config_parser p;
  std::istringstream in(
      "stray at the start\n"  // 1
      "a = 1\n"               // 2
      "garbage\n"             // 3: goes on with a
      "# note\n"              // 4
      "\n"                    // 5
      "stray\n"               // 6: ignored
      "b = 2\n"               // 7
      "a = 3\n"               // 8
      "c = x # c\n"           // 9
      "  more # c\n"          // 10: goes on with c
      "d = 4");               // 11
  in >> p;
  EXPECT_EQ(p.get_values(), (entries{{"a", "3"}, {"b", "2"}, {"c", "x \n  more"}, {"d", "4"}}));
  const std::map<std::string, int> lines = {{"a", 8}, {"b", 7}, {"c", 9}, {"d", 11}, {"missing", 0}};
  for (const auto& [key, line] : lines) EXPECT_EQ(p.line_of(key), line) << key;
  using loose = config_parser::loose_line;
  EXPECT_EQ(p.loose_lines(), (std::vector<loose>{{1, "", 0}, {3, "a", 2}, {6, "", 0}, {10, "c", 9}}));
}

TEST(ConfigParser, OtherSeparatorsAndMarkers) {
  EXPECT_EQ(parse("a: 1 ; note\nx:y:z\n", ":", ";"), (entries{{"a", "1"}, {"x", "y:z"}}));
  // "c = d" holds no "=>": it continues the value.
  EXPECT_EQ(parse("a=>b\nc = d\ne=>f\n", "=>", "#"), (entries{{"a", "b\nc = d"}, {"e", "f"}}));
  // An empty comment marker empties every line.
  EXPECT_EQ(parse("a=1\nb=2\n", "=", ""), entries{});
  // An empty separator is found at the start of every line: every line is a value of "".
  EXPECT_EQ(parse("a\nb\n", "", "#"), (entries{{"", "b"}}));
}

TEST(ConfigParser, ReadingAgainReplacesOnlyRepeatedKeys) {
  config_parser p;
  std::istringstream first("a=1\nb=2\n"), second("b=3\nc=4\n");
  first >> p;
  second >> p;
  EXPECT_EQ(p.get_values(), (entries{{"a", "1"}, {"b", "3"}, {"c", "4"}}));
  EXPECT_EQ(p.get_prop("c"), "4");
  EXPECT_EQ(p.get_prop("missing"), "");
}

TEST(ConfigParser, OutputListsEntriesAndMasksSecrets) {
  config_parser p;
  std::istringstream in("server.port=9090\nroot.init.password=Hidden_Pass_123\nauth=0\n");
  in >> p;
  EXPECT_EQ(p.to_string(),
            "auth = 0\nroot.init.password = ******\nserver.port = 9090\n");
  EXPECT_EQ(config_parser().to_string(), "");
}

std::filesystem::path temp_dir(const std::string& name) {
  const char* base = std::getenv("VORN_TEST_TMP");
  auto dir = std::filesystem::path(base ? base : "/tmp") / ("config_parser_" + name);
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

TEST(ConfigParser, ReadFile) {
  auto dir = temp_dir("read_file");
  std::string path = (dir / "a.conf").string();
  std::ofstream(path) << "k = v\nother=1\n";

  config_parser p;
  auto records = log::capture([&] { p.read_file(path); });
  EXPECT_EQ(p.get_values(), (entries{{"k", "v"}, {"other", "1"}}));
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.front().text.rfind("current path: ", 0), 0u);
  EXPECT_EQ(records.front().file, "graph/config/src/config_parser");

  for (std::string missing : {(dir / "nope.conf").string(), std::string()}) {
    std::vector<log::record> seen;
    try {
      seen = log::capture([&] { p.read_file(missing); });
      ADD_FAILURE() << "no exception for '" << missing << "'";
    } catch (const vorn_exception& e) {
      EXPECT_EQ(e.status(), S_NOT_FOUND);
      EXPECT_EQ(e.message(), "config_parser config file not found! (\"" + missing + "\")");
    }
    EXPECT_EQ(p.get_values().size(), 2u) << "map must be unchanged";
  }

  // A directory opens and reads as nothing: refused, naming it, rather than every key at its default.
  try {
    p.read_file(dir.string());
    ADD_FAILURE() << "no exception for a directory";
  } catch (const vorn_exception& e) {
    EXPECT_EQ(e.status(), S_NOT_FOUND);
    EXPECT_EQ(e.message(), "config_parser config file not found! (\"" + dir.string() + "\": a directory, not a file)");
  }
  EXPECT_EQ(p.get_values().size(), 2u) << "map must be unchanged";
}

}  // namespace
}  // namespace vorn::graph::conf::config_parser_test

namespace vorn::graph::config {
namespace {

struct cmd_case {
  const char* name;
  std::vector<const char*> args;
  db_config_s expected;
};

db_config_s with(std::function<void(db_config_s&)> f) {
  db_config_s c;
  c.parsed = 1;
  f(c);
  return c;
}

TEST(CommandLine, OptionsSelectFields) {
  const cmd_case cases[] = {
      {"later plain argument replaces", {"--port", "7000", "8000"},
       with([](db_config_s& c) { c.port = "8000"; })},
      {"unknown option deselects", {"--port", "-x", "7000"}, with([](db_config_s&) {})},
      {"negative number is an option", {"--port", "-1"}, with([](db_config_s&) {})},
      {"first argument is read too", {"--config", "/etc/a.conf"},
       with([](db_config_s& c) { c.config = "/etc/a.conf"; })},
      {"program name is not a value", {"prog", "--addr", "10.0.0.1"},
       with([](db_config_s& c) { c.addr = "10.0.0.1"; })},
      {"logpath clears the default flag", {"--logpath", "/var/log/x"},
       with([](db_config_s& c) {
         c.logpath = "/var/log/x";
         c.log_default = false;
       })},
      {"option given last without value", {"--datapath", "d", "--logpath"},
       with([](db_config_s& c) {
         c.datapath = "d";
         c.log_default = false;
       })},
      {"every option",
       {"p", "--config", "c", "--addr", "a", "--port", "1", "--datapath", "d", "--oplogpath", "o",
        "--servertype", "REPLICASET", "--logpath", "l", "--unknown", "ignored"},
       with([](db_config_s& c) {
         c.config = "c";
         c.addr = "a";
         c.port = "1";
         c.datapath = "d";
         c.oplogpath = "o";
         c.servertype = "REPLICASET";
         c.logpath = "l";
         c.log_default = false;
       })},
  };
  for (const cmd_case& c : cases) {
    db_config_s got;
    EXPECT_TRUE(db_config_parser::load_config_from_cmd_line(
        got, static_cast<int>(c.args.size()), const_cast<const char**>(c.args.data())));
    const db_config_s& e = c.expected;
    EXPECT_EQ(got.parsed, 1) << c.name;
    EXPECT_EQ(got.config, e.config) << c.name;
    EXPECT_EQ(got.addr, e.addr) << c.name;
    EXPECT_EQ(got.port, e.port) << c.name;
    EXPECT_EQ(got.datapath, e.datapath) << c.name;
    EXPECT_EQ(got.oplogpath, e.oplogpath) << c.name;
    EXPECT_EQ(got.servertype, e.servertype) << c.name;
    EXPECT_EQ(got.logpath, e.logpath) << c.name;
    EXPECT_EQ(got.log_default, e.log_default) << c.name;
    EXPECT_EQ(got.program_name, c.args.front()) << c.name;
  }
}

TEST(CommandLine, EmptyCommandLineStillMarksTheRecord) {
  db_config_s c;
  EXPECT_EQ(c.parsed, 0);
  EXPECT_TRUE(db_config_parser::load_config_from_cmd_line(c, 0, nullptr));
  EXPECT_EQ(c.parsed, 1);
  EXPECT_EQ(c.program_name, nullptr);
  EXPECT_TRUE(c.log_default);
}

}  // namespace
}  // namespace vorn::graph::config
