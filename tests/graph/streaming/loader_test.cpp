#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "bedrock/log.h"
#include "bedrock/vorn_exception.h"
#include "graph/streaming/general_file_loader.h"
#include "tests/support/temp_dir.h"

namespace vorn::graph::streaming::file {
namespace {

using rows_t = std::vector<std::vector<std::string>>;
using C = ColumnType;

// Loads a file into a table indexed by row number (rows never delivered stay absent).
struct loaded {
  std::map<uint64_t, std::vector<std::string>> rows;
  uint64_t produced = 0;
};

loaded load_all(const std::string& path, load_options opt) {
  loaded out;
  std::mutex mu;
  out.produced = general_file_loader::load(
      path,
      [&](std::vector<std::string>& cells, uint64_t r) {
        std::lock_guard<std::mutex> lock(mu);
        EXPECT_TRUE(out.rows.emplace(r, std::move(cells)).second) << "row " << r << " twice";
      },
      opt);
  return out;
}

rows_t values(const loaded& l) {
  rows_t v;
  for (auto& [r, cells] : l.rows) v.push_back(cells);
  return v;
}

uint64_t count(const std::string& path) {
  uint64_t n = 99999;
  general_file_loader::count_file_rows(path, n);
  return n;
}

// Rows and cells of whole files: line ends, byte-order marks, short and long rows and every field
// kind. Each case is loaded with the normal block size and with blocks of a few bytes (so rows and
// fields straddle reads), and counted: all three must agree.
TEST(LoaderRows, FilesSplitIntoRowsAndCells) {
  struct tc {
    const char* name;
    std::string bytes;
    uint32_t columns;
    std::vector<C> kinds;  // empty: all Auto
    rows_t want;
  };
  const std::string bom = "\xEF\xBB\xBF";
  const std::vector<tc> cases = {
      {"empty file", "", 2, {}, {}},
      {"only a byte-order mark", bom, 2, {}, {}},
      {"only line ends", "\n\r\n\r\r\n", 2, {}, {}},
      {"blank and CR-only lines, no final LF", "id,name\n\n\r\n1,x", 2, {}, {{"id", "name"}, {"1", "x"}}},
      {"CRLF", "a,b\r\nc,d\r\n", 2, {}, {{"a", "b"}, {"c", "d"}}},
      {"lone CR ends a row", "a,b\rc,d", 2, {}, {{"a", "b"}, {"c", "d"}}},
      {"lone CR after the last field", "a,b\rc,d\n", 2, {}, {{"a", "b"}, {"c", "d"}}},
      {"BOM and CRLF", bom + "id,v\r\n1,2\r\n", 2, {}, {{"id", "v"}, {"1", "2"}}},
      {"broken BOM is kept as text", "\xEF\xBB\xBE" "a\n", 1, {}, {{"\xEF\xBB\xBE" "a"}}},
      {"short row", "a,b\n", 3, {}, {{"a", "b", ""}}},
      {"trailing separator", "a,b,\n", 3, {}, {{"a", "b", ""}}},
      {"long row drops extra fields", "a,b,c,d\n", 3, {}, {{"a", "b", "c"}}},
      {"no columns", "a,b\n", 0, {}, {{}}},
      {"quoted field with separators", "1,\"x,y\",3\n", 3, {}, {{"1", "x,y", "3"}}},
      {"quoted last field", "1,\"x\"\r\n", 2, {}, {{"1", "x"}}},
      {"escaped quote keeps its backslash", "\"a\\\"b\",c\n", 2, {}, {{"a\\\"b", "c"}}},
      {"even backslashes close", "\"a\\\\\",c\n", 2, {}, {{"a\\\\", "c"}}},
      {"doubled quote is one quote", "\"a\"\"b\",c\n", 2, {}, {{"a\"b", "c"}}},
      {"empty quoted", "\"\",c\n", 2, {}, {{"", "c"}}},
      {"text after the closing quote", "\"ab\"cd,e\n", 2, {}, {{"abcd", "e"}}},
      {"unterminated quote runs to the line end", "\"abc,d\nx,y\n", 2, {}, {{"abc,d", ""}, {"x", "y"}}},
      {"map with quoted comma and brace", "{\"k\":\"a,}b\"},next\n", 2, {}, {{"{\"k\":\"a,}b\"}", "next"}}},
      {"nested map", "{\"a\":{\"b\":1},\"c\":2},x\n", 2, {}, {{"{\"a\":{\"b\":1},\"c\":2}", "x"}}},
      {"map with escaped quote", "{\"k\":\"a\\\"}\"},x\n", 2, {}, {{"{\"k\":\"a\\\"}\"}", "x"}}},
      {"array", "[1,2,[3,4]],x\n", 2, {}, {{"[1,2,[3,4]]", "x"}}},
      {"unclosed array runs to the line end", "[1,2,x\n", 2, {}, {{"[1,2,x", ""}}},
      {"text after a closing bracket", "{a}b,c\n", 2, {}, {{"{a}b", "c"}}},
      {"empty cell of an array column stays empty", "1,,3\n", 3, {C::Plain, C::Array, C::Plain}, {{"1", "", "3"}}},
      {"array column without a bracket reads plainly", "1,abc,3\n", 3, {C::Plain, C::Array, C::Plain}, {{"1", "abc", "3"}}},
      {"map column with leading blank", "1, {a,b},3\n", 3, {C::Plain, C::Map, C::Plain}, {{"1", " {a,b}", "3"}}},
      {"plain column keeps quotes and brackets", "\"a,b\",[c\n", 3, {C::Plain, C::Plain, C::Plain}, {{"\"a", "b\"", "[c"}}},
      {"quoted column", "\"a,b\",c\n", 2, {C::Quoted, C::Quoted}, {{"a,b", "c"}}},
      {"quotes cannot span lines", "\"a\nb\",c\n", 2, {}, {{"a", ""}, {"b\"", "c"}}},
  };
  vorn::test::temp_dir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir.write("f.csv", c.bytes);
    for (size_t block : {size_t(1) << 20, size_t(16), size_t(17)}) {
      SCOPED_TRACE(block);
      load_options opt;
      opt.column_cnt = c.columns;
      if (!c.kinds.empty()) opt.column_types = &c.kinds;
      opt.block_bytes = block;
      loaded got = load_all(path, opt);
      EXPECT_EQ(values(got), c.want);
      EXPECT_EQ(got.produced, c.want.size());
      uint64_t r = 0;
      for (auto& [idx, cells] : got.rows) EXPECT_EQ(idx, r++);
    }
    EXPECT_EQ(count(path), c.want.size());
  }
}

// A file of varied rows, long enough for many blocks and with rows longer than small blocks,
// gives the same table whatever the block size, ordered or not, and the row count matches.
TEST(LoaderRows, BlockSizeAndOrderDoNotChangeTheResult) {
  std::string text;
  rows_t want;
  for (int i = 0; i < 3000; ++i) {
    std::string key = std::to_string(i);
    std::string quoted = "v" + std::string(i % 97, 'x') + ",q";
    std::string map = "{\"k\":\"" + std::to_string(i) + ",}\"}";
    text += key + ",\"" + quoted + "\"," + map + (i % 3 == 0 ? "\r\n" : i % 3 == 1 ? "\n\n" : "\r");
    want.push_back({key, quoted, map});
  }
  vorn::test::temp_dir dir;
  std::string path = dir.write("many.csv", text);
  EXPECT_EQ(count(path), want.size());
  for (size_t block : {size_t(16), size_t(100), size_t(4096), size_t(1) << 20}) {
    for (bool ordered : {false, true}) {
      SCOPED_TRACE(std::to_string(block) + (ordered ? " ordered" : " unordered"));
      load_options opt;
      opt.column_cnt = 3;
      opt.block_bytes = block;
      opt.ordered = ordered;
      opt.expected_rows = want.size();
      loaded got = load_all(path, opt);
      ASSERT_EQ(values(got), want);
    }
  }
}

// Unordered loads call back from several threads; ordered ones one at a time in row order.
TEST(LoaderRows, OrderedDeliversSeriallyInFileOrder) {
  std::string text;
  for (int i = 0; i < 20000; ++i) text += std::to_string(i) + "\n";
  vorn::test::temp_dir dir;
  std::string path = dir.write("seq.csv", text);

  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  std::atomic<int64_t> last{-1};
  std::atomic<bool> out_of_order{false};
  load_options opt;
  opt.column_cnt = 1;
  opt.block_bytes = 64;
  opt.ordered = true;
  general_file_loader::load(
      path,
      [&](std::vector<std::string>& cells, uint64_t r) {
        if (inside.fetch_add(1) != 0) overlapped = true;
        if (static_cast<int64_t>(r) != last.load() + 1 || cells[0] != std::to_string(r)) {
          out_of_order = true;
        }
        last = static_cast<int64_t>(r);
        inside.fetch_sub(1);
      },
      opt);
  EXPECT_FALSE(overlapped);
  EXPECT_FALSE(out_of_order);
  EXPECT_EQ(last.load(), 19999);
}

TEST(LoaderRows, SkipHeaderKeepsRowNumbers) {
  vorn::test::temp_dir dir;
  std::string path = dir.write("h.csv", "\n\nid,name\n\n\r\n1,x");
  std::map<uint64_t, std::vector<std::string>> got;
  std::mutex mu;
  general_file_loader::load_file_data_v2(
      path,
      [&](std::vector<std::string>& cells, uint64_t r) {
        std::lock_guard<std::mutex> lock(mu);
        got[r] = cells;
      },
      2, ',', nullptr, nullptr, true, false);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got.begin()->first, 1u);
  EXPECT_EQ(got.begin()->second, (std::vector<std::string>{"1", "x"}));
}

TEST(LoaderRows, OutputPositionsSelectAndOrderCells) {
  vorn::test::temp_dir dir;
  std::string path = dir.write("p.csv", "a,b,c\n");
  struct tc {
    std::vector<int32_t> pos;
    std::vector<std::string> want;
  };
  for (const tc& c : std::vector<tc>{{{2, -1, 0}, {"c", "", "a"}},
                                     {{0, 0, 1}, {"a", "a", "b"}},  // one column in two cells
                                     {{}, {}}}) {
    load_options opt;
    opt.column_cnt = 3;
    opt.output_pos = &c.pos;
    EXPECT_EQ(values(load_all(path, opt)), rows_t{c.want});
  }
}

// Bad arguments and bad text fail before any row is handed on, with the status callers report.
TEST(LoaderErrors, RefusedBeforeAnyRow) {
  vorn::test::temp_dir dir;
  std::string good = dir.write("good.csv", "a,b\n");
  std::string late_nul = std::string(5000, 'a') + '\0' + "\n";
  struct tc {
    const char* name;
    std::string bytes;
    std::vector<int32_t> pos;       // empty: none
    std::vector<C> kinds;           // empty: none
    char sep;
    STATUS_ENUM status;
    std::string text;  // substring of the message
  };
  const std::vector<tc> cases = {
      {"NUL in the first 4 KiB", std::string("a,b\n\0\n", 6), {}, {}, ',', S_UNSUPPORTED,
       "Non-printable character detected: file_name = "},
      {"UTF-16 text has zero bytes", std::string("\xFF\xFE" "a\0,\0b\0", 8), {}, {}, ',', S_UNSUPPORTED,
       "Non-printable character detected"},
      {"UTF-16 LE mark", "\xFF\xFE" "ab\n", {}, {}, ',', S_UNSUPPORTED,
       "unsupported file encoding(UTF-8 is recommended): file_name = "},
      {"UTF-16 BE mark", "\xFE\xFF" "ab\n", {}, {}, ',', S_UNSUPPORTED, "encoding = UTF16-BE"},
      {"broken UTF-8", "\xC3(a\n", {}, {}, ',', S_UNSUPPORTED, "encoding = Unknown"},
      {"output position past the columns", "a,b\n", {0, 2}, {}, ',', S_INTERNAL_SERVER_ERROR,
       "output_pos has invalid position, column_cnt = 2"},
      {"kinds of another size", "a,b\n", {}, {C::Auto}, ',', S_INVALID_PARAMETER, "mismatch size: column_types"},
      {"unknown kind", "a,b\n", {}, {C::Auto, static_cast<C>(9)}, ',', S_INVALID_PARAMETER, "invalid column type"},
      {"line end as separator", "a,b\n", {}, {}, '\n', S_INVALID_PARAMETER, "invalid separator"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir.write("bad.csv", c.bytes);
    load_options opt;
    opt.column_cnt = 2;
    opt.sep = c.sep;
    if (!c.pos.empty()) opt.output_pos = &c.pos;
    if (!c.kinds.empty()) opt.column_types = &c.kinds;
    int calls = 0;
    try {
      general_file_loader::load(path, [&](std::vector<std::string>&, uint64_t) { ++calls; }, opt);
      ADD_FAILURE() << "no error";
    } catch (const vorn_exception& e) {
      EXPECT_EQ(e.status(), c.status);
      EXPECT_NE(e.message().find(c.text), std::string::npos) << e.message();
    }
    EXPECT_EQ(calls, 0);
  }
  // The encoding check looks at the first 4 KiB only.
  std::string path = dir.write("late.csv", late_nul);
  load_options opt;
  opt.column_cnt = 1;
  EXPECT_EQ(load_all(path, opt).produced, 1u);
}

TEST(LoaderErrors, MissingFileAndDirectory) {
  vorn::test::temp_dir dir;
  std::string missing = dir.path("nope.csv");
  testing::internal::CaptureStdout();
  try {
    uint64_t n = 0;
    general_file_loader::count_file_rows(missing, n);
    ADD_FAILURE() << "no error";
  } catch (const vorn_exception& e) {
    EXPECT_EQ(e.status(), S_FILE_INACCESSIBLE);
    EXPECT_EQ(e.message(), missing + " is not exist!!");
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "errno message: No such file or directory\n");

  testing::internal::CaptureStdout();
  EXPECT_THROW(general_file_loader::load_file_data_v2(missing, [](auto&, uint64_t) {}, 1, ',',
                                                      nullptr, nullptr, false, false),
               vorn_exception);
  testing::internal::GetCapturedStdout();

  std::string line = "unchanged";
  EXPECT_FALSE(general_file_loader::get_first_line(line, missing));
  EXPECT_EQ(line, "unchanged");

  // A directory opens but cannot be read.
  try {
    uint64_t n = 0;
    general_file_loader::count_file_rows(dir.root().string(), n);
    ADD_FAILURE() << "no error";
  } catch (const vorn_exception& e) {
    EXPECT_EQ(e.status(), S_FILE_INACCESSIBLE);
  }
}

// The row count the caller sized its tables by is enforced: a file that grew or shrank between
// counting and loading fails with 96 instead of writing past a table.
TEST(LoaderErrors, ExpectedRowsIsABound) {
  vorn::test::temp_dir dir;
  std::string path = dir.write("n.csv", "1\n2\n3\n4\n");
  for (uint64_t expected : {uint64_t(2), uint64_t(5)}) {
    load_options opt;
    opt.column_cnt = 1;
    opt.block_bytes = 16;
    opt.expected_rows = expected;
    std::atomic<uint64_t> past{0};
    try {
      general_file_loader::load(path, [&](auto&, uint64_t r) { if (r >= expected) ++past; }, opt);
      ADD_FAILURE() << "no error for " << expected;
    } catch (const vorn_exception& e) {
      EXPECT_EQ(e.status(), S_SIZE_MISMATCH);
    }
    EXPECT_EQ(past.load(), 0u) << "a row at or past the bound reached the callback";
  }
}

TEST(LoaderErrors, CallbackExceptionStopsTheLoad) {
  std::string text;
  for (int i = 0; i < 50000; ++i) text += "r" + std::to_string(i) + "\n";
  vorn::test::temp_dir dir;
  std::string path = dir.write("x.csv", text);
  std::atomic<int> calls{0};
  load_options opt;
  opt.column_cnt = 1;
  opt.block_bytes = 256;
  try {
    general_file_loader::load(
        path,
        [&](auto&, uint64_t r) {
          ++calls;
          if (r == 10) throw vorn_exception(S_NODE_NOT_EXIST, "row 10");
        },
        opt);
    ADD_FAILURE() << "no error";
  } catch (const vorn_exception& e) {
    EXPECT_EQ(e.status(), S_NODE_NOT_EXIST);
  }
  EXPECT_LT(calls.load(), 50000);
}

TEST(LoaderProgress, LongLoadsReportRowsAndRate) {
  std::string text;
  for (int i = 0; i < 2000; ++i) text += std::to_string(i) + ",x\n";
  vorn::test::temp_dir dir;
  std::string path = dir.write("p.csv", text);
  load_options opt;
  opt.column_cnt = 2;
  opt.block_bytes = 1024;
  opt.progress_every = std::chrono::milliseconds(0);
  opt.progress_label = "nodes of person";
  auto records = log::capture([&] { general_file_loader::load(path, [](auto&, uint64_t) {}, opt); });
  std::vector<std::string> lines;
  for (auto& r : records) {
    if (r.text.find("nodes of person") != std::string::npos) lines.push_back(r.text);
  }
  ASSERT_GE(lines.size(), 2u);
  EXPECT_NE(lines.back().find("loaded nodes of person: 2000 rows"), std::string::npos) << lines.back();
  EXPECT_NE(lines.front().find("rows/s"), std::string::npos);
  EXPECT_NE(lines.front().find("MB/s"), std::string::npos);

  // The default interval keeps a short load silent.
  opt.progress_every = std::chrono::milliseconds(60000);
  records = log::capture([&] { general_file_loader::load(path, [](auto&, uint64_t) {}, opt); });
  for (auto& r : records) EXPECT_EQ(r.text.find("nodes of person"), std::string::npos);
}

TEST(LoaderHeader, FirstLineIsRowZeroWithoutMarkOrLineEnd) {
  vorn::test::temp_dir dir;
  const std::string bom = "\xEF\xBB\xBF";
  struct tc {
    std::string bytes;
    std::string want;
  };
  std::string long_line(200000, 'h');
  for (const tc& c : std::vector<tc>{{"id,name\r\n1,x\r\n", "id,name"},
                                     {bom + "id,name\r\n1,x\n", "id,name"},
                                     {"\r\n\nid\rx\n", "id"},
                                     {"", ""},
                                     {bom, ""},
                                     {"only", "only"},
                                     {long_line + "\nx", long_line}}) {
    std::string path = dir.write("h.csv", c.bytes);
    std::string line = "junk";
    EXPECT_TRUE(general_file_loader::get_first_line(line, path));
    EXPECT_EQ(line, c.want);
  }
}

TEST(LoaderEncoding, Verdicts) {
  vorn::test::temp_dir dir;
  struct tc {
    std::string bytes;
    FileEncoding want;
  };
  const std::vector<tc> cases = {
      {"", FileEncoding::Ascii},
      {"abc\n", FileEncoding::Ascii},
      {"a\xC3\xA9", FileEncoding::Ascii},  // decided at the first byte below 0x80
      {"\xC3\xA9t\xC3\xA9", FileEncoding::Utf8},
      {"\x80" "abc", FileEncoding::Utf8},  // a stray continuation byte first
      {"\xEF\xBB\xBF" "abc", FileEncoding::Utf8Bom},
      {"\xEF\xBB", FileEncoding::Utf8Bom},
      {"\xFF\xFE" "ab", FileEncoding::Utf16Le},
      {"\xFE\xFF" "ab", FileEncoding::Utf16Be},
      {"\xC3(", FileEncoding::Invalid},
      {"\xE2\x82", FileEncoding::Invalid},  // cut off
      {"a\tb\x01", FileEncoding::NonPrintable},
      {"a\x7f", FileEncoding::NonPrintable},
  };
  for (const auto& c : cases) {
    std::string path = dir.write("e.csv", c.bytes);
    EXPECT_EQ(general_file_loader::get_file_encoding(path), c.want) << testing::PrintToString(c.bytes);
  }
  EXPECT_EQ(general_file_loader::get_encoding_name(FileEncoding::Utf8Bom), "UTF8-BOM");
  EXPECT_EQ(general_file_loader::get_encoding_name(FileEncoding::NonPrintable), "Unknown");
  EXPECT_EQ(general_file_loader::get_encoding_name(static_cast<FileEncoding>(42)), "Unknown");
  EXPECT_TRUE(general_file_loader::is_printable("a\tb\r\n\xff", 6));
  EXPECT_TRUE(general_file_loader::is_printable("", 0));
  EXPECT_FALSE(general_file_loader::is_printable("a\x0b", 2));
}

// The plain variant splits at every separator and does not touch the byte-order mark.
TEST(LoaderPlain, EveryColumnPlain) {
  vorn::test::temp_dir dir;
  std::string path = dir.write("p.csv", "\xEF\xBB\xBF\"a,b\",{c,d}\n");
  std::vector<std::string> got;
  general_file_loader::load_file_data(
      path, [&](std::vector<std::string>& cells, uint64_t) { got = cells; }, 4, ',', nullptr,
      nullptr, true);
  EXPECT_EQ(got, (std::vector<std::string>{"\xEF\xBB\xBF\"a", "b\"", "{c", "d}"}));
}

}  // namespace
}  // namespace vorn::graph::streaming::file
