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
#include "graph/streaming/row_scanner.h"
#include "tests/support/temp_dir.h"

namespace vorn::graph::streaming::file::loader_test {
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

// A block callback gets every row once, a block's rows in file order under their own numbers,
// exactly the rows and cells the row callback gets, with or without a header, ordered or not;
// an exception it throws stops the load.
TEST(LoaderRows, BlockCallbackSeesTheRowsTheRowCallbackSees) {
  std::string text = "id,name\n";
  for (int i = 0; i < 2000; ++i) text += std::to_string(i) + (i % 7 ? ",n" : ",\"n,q\"") + std::to_string(i) + "\n\n";
  vorn::test::temp_dir dir;
  const std::string path = dir.write("blocks.csv", text);
  for (size_t block : {size_t(16), size_t(700), size_t(1) << 20}) {
    for (bool header : {false, true}) {
      for (bool ordered : {false, true}) {
        SCOPED_TRACE(std::to_string(block) + (header ? " header" : "") + (ordered ? " ordered" : ""));
        load_options opt;
        opt.column_cnt = 2;
        opt.block_bytes = block;
        opt.skip_header = header;
        opt.ordered = ordered;
        const loaded want = load_all(path, opt);
        std::map<uint64_t, std::vector<std::string>> got;
        std::mutex mu;
        opt.block_rows = [&](std::vector<std::string>* rows, size_t n, uint64_t first) {
          std::lock_guard<std::mutex> lock(mu);
          EXPECT_GT(n, 0u);
          for (size_t i = 0; i < n; ++i) EXPECT_TRUE(got.emplace(first + i, std::move(rows[i])).second);
        };
        EXPECT_EQ(general_file_loader::load(path, {}, opt), want.produced);
        EXPECT_EQ(got, want.rows);
      }
    }
  }
  load_options opt;
  opt.column_cnt = 2;
  opt.block_bytes = 64;
  std::atomic<int> blocks{0};
  opt.block_rows = [&](std::vector<std::string>*, size_t n, uint64_t first) {
    ++blocks;
    if (first <= 10 && 10 < first + n) throw vorn_exception(S_NODE_NOT_EXIST, "row 10");
  };
  try {
    general_file_loader::load(path, {}, opt);
    ADD_FAILURE() << "no error";
  } catch (const vorn_exception& e) {
    EXPECT_EQ(e.status(), S_NODE_NOT_EXIST);
  }
  EXPECT_LT(blocks.load(), 500);
}

// Cells handed on as views of the loader's block are the cells the row callback gets, while the
// whole block is in hand: quoted values that are no run of the file's bytes (doubled quotes, text
// after the closing quote) built for many rows of one block, rows longer than a block, a header,
// output positions that drop, repeat and reorder cells, ordered or not.
TEST(LoaderRows, BlockViewsAreTheCellsTheRowCallbackGets) {
  std::string text = "id,name,rest\n";
  for (int i = 0; i < 3000; ++i) {
    const std::string n = std::to_string(i);
    switch (i % 5) {
      case 0: text += n + ",\"a\"\"" + n + "\"\"b\",{\"k\":\"" + n + ",}\"}\n"; break;  // "" inside
      case 1: text += n + ",\"q" + n + "\"tail" + n + ",[1,[2]]x\r\n"; break;          // text after the quote
      case 2: text += n + ",\"" + std::string(i % 400, 'w') + "\"\"\",z\r"; break;     // long, "" last
      case 3: text += n + ",plain" + n + "\n\n"; break;                                // short row
      default: text += n + ",\"un,closed\n"; break;                                   // no closing quote
    }
  }
  vorn::test::temp_dir dir;
  const std::string path = dir.write("views.csv", text);
  const std::vector<int32_t> pos = {2, -1, 0, 1, 0};
  for (size_t block : {size_t(16), size_t(300), size_t(1) << 20}) {
    for (bool header : {false, true}) {
      for (bool positions : {false, true}) {
        SCOPED_TRACE(std::to_string(block) + (header ? " header" : "") + (positions ? " positions" : ""));
        load_options opt;
        opt.column_cnt = 3;
        opt.block_bytes = block;
        opt.skip_header = header;
        opt.ordered = block == 300;
        if (positions) opt.output_pos = &pos;
        const loaded want = load_all(path, opt);
        ASSERT_EQ(want.rows.size(), header ? 3000u : 3001u);
        std::map<uint64_t, std::vector<std::string>> got;
        std::mutex mu;
        opt.block_cells = [&](std::string_view* cells, size_t width, size_t n, uint64_t first) {
          EXPECT_EQ(width, positions ? pos.size() : 3u);
          EXPECT_GT(n, 0u);
          std::lock_guard<std::mutex> lock(mu);
          for (size_t i = 0; i < n; ++i) {
            std::vector<std::string> row(cells + i * width, cells + (i + 1) * width);
            EXPECT_TRUE(got.emplace(first + i, std::move(row)).second);
          }
        };
        EXPECT_EQ(general_file_loader::load(path, {}, opt), want.produced);
        EXPECT_EQ(got, want.rows);
      }
    }
  }
}

// Large files are counted in pieces read by the workers (4 MiB each): rows, line ends and blank
// runs that straddle a piece's edge, a byte-order mark and a last row without a line end count as
// a serial scan of the whole text counts them.
TEST(LoaderRows, LargeFilesCountedInPiecesAsTheScanCounts) {
  constexpr size_t kPiece = size_t{4} << 20;
  std::string body;
  const char* ends[] = {"\n", "\r\n", "\r", "\n\n\r\n"};
  for (size_t i = 0; body.size() < 3 * kPiece + 12345; ++i)
    body += std::to_string(i * 7919) + "," + std::string(i % 41, 'x') + ends[(i * 5) % 4];
  // A CR LF pair, and a row, across the first piece edge (the text's first byte is the piece's).
  std::string straddle_crlf = body, straddle_row = body;
  straddle_crlf.replace(kPiece - 1, 2, "\r\n");
  straddle_row.replace(kPiece - 3, 6, "abcdef");
  const std::string bom = "\xEF\xBB\xBF";
  struct tc {
    const char* name;
    std::string text;
  };
  const std::vector<tc> cases = {
      {"line end last", body},
      {"no line end last", body + "tail"},
      {"byte-order mark", bom + body + "tail"},
      {"CR LF across a piece edge", straddle_crlf},
      {"row across a piece edge", straddle_row},
      {"line ends only past a piece", std::string(kPiece + 10, 'a') + std::string(2 * kPiece, '\n')},
  };
  vorn::test::temp_dir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.write("big.csv", c.text);
    EXPECT_EQ(count(path), scan::count_rows(c.text));
  }
  EXPECT_GT(scan::count_rows(body), 100000u);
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

// A load never allocates for a row wider than it reads: a column count past the bound is refused
// before the file is opened.
TEST(LoaderErrors, ColumnCountIsBounded) {
  vorn::test::temp_dir dir;
  std::string path = dir.write("w.csv", "a,b\n");
  for (uint32_t columns : {MAX_COLUMNS + 1, uint32_t{2000000000}, UINT32_MAX}) {
    load_options opt;
    opt.column_cnt = columns;
    int calls = 0;
    try {
      general_file_loader::load(path, [&](auto&, uint64_t) { ++calls; }, opt);
      ADD_FAILURE() << "no error for " << columns;
    } catch (const vorn_exception& e) {
      EXPECT_EQ(e.status(), S_INVALID_PARAMETER);
      EXPECT_NE(e.message().find("too many columns"), std::string::npos) << e.message();
    }
    EXPECT_EQ(calls, 0);
  }
  load_options opt;
  opt.column_cnt = MAX_COLUMNS;  // the widest row read is fine
  EXPECT_EQ(load_all(path, opt).produced, 1u);
}

// Rows shorter than the cells read are padded, and rows wider than the first row lose cells: both
// are counted (the skipped header aside) and logged as warnings, never passed over silently. A
// file whose rows are all wider than the cells read (columns nobody reads) is regular.
TEST(LoaderRows, IrregularRowsAreCountedAndReported) {
  struct tc {
    const char* name;
    std::string bytes;
    uint32_t columns;
    bool skip_header;
    uint64_t padded, cut;
    uint32_t first_width;
  };
  const tc cases[] = {
      {"regular", "a,b\nc,d\n", 2, false, 0, 0, 2},
      {"unread columns on every row", "a,b,c,d\ne,f,g,h\n", 2, false, 0, 0, 4},
      {"short rows", "a,b,c\nd\ne,f\ng,h,i\n", 3, false, 2, 0, 3},
      {"a row wider than the first", "a,b\nc,d,e\nf,g\n", 2, false, 0, 1, 2},
      {"wider than a wide first row", "a,b,c\nd,e,f,g\nh,i,j\n", 2, false, 0, 1, 3},
      {"an unquoted separator in a value", "1,Ann\n2,Smith, John\n", 2, false, 0, 1, 2},
      {"quoted separators are no cells", "1,Ann\n2,\"Smith, John\"\n", 2, false, 0, 0, 2},
      {"trailing separators on every row", "a,b,\nc,d,\n", 2, false, 0, 0, 3},
      {"the header is not counted", "x\na,b\nc\n", 2, true, 1, 0, 1},
  };
  vorn::test::temp_dir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir.write("i.csv", c.bytes);
    for (size_t block : {size_t(1) << 20, size_t(16)}) {
      load_options opt;
      opt.column_cnt = c.columns;
      opt.skip_header = c.skip_header;
      opt.block_bytes = block;
      row_shapes shapes;
      opt.shapes = &shapes;
      auto records = log::capture([&] { load_all(path, opt); });
      EXPECT_EQ(shapes.padded, c.padded);
      EXPECT_EQ(shapes.cut, c.cut);
      EXPECT_EQ(shapes.first_width, c.first_width);
      size_t warnings = 0;
      for (const auto& r : records) {
        if (r.level != 1) continue;
        ++warnings;
        EXPECT_NE(r.text.find(path), std::string::npos) << r.text;
        const uint64_t n = r.text.find("fewer") != std::string::npos ? c.padded : c.cut;
        EXPECT_NE(r.text.find(": " + std::to_string(n) + " of "), std::string::npos) << r.text;
      }
      EXPECT_EQ(warnings, size_t{c.padded > 0} + size_t{c.cut > 0});
    }
  }
}

// The helpers that name a row in messages: the first rows as the loader reads them, the width of
// a row, and the line an editor shows it on (blank lines and every kind of line end counted).
TEST(LoaderRows, RowWidthsAndEditorLines) {
  vorn::test::temp_dir dir;
  const std::string bom = "\xEF\xBB\xBF";
  std::string path = dir.write("l.csv", bom + "id,name\r\n\r\n1,\"x,y\"\n\n\n2\r3,z,w\n");
  std::vector<std::string> rows;
  const std::vector<std::string> all = {"id,name", "1,\"x,y\"", "2", "3,z,w"};
  ASSERT_TRUE(general_file_loader::get_first_rows(rows, path, 10));
  EXPECT_EQ(rows, all);
  ASSERT_TRUE(general_file_loader::get_first_rows(rows, path, 2));
  EXPECT_EQ(rows.size(), 2u);
  const uint32_t widths[] = {2, 2, 1, 3, 0};
  const uint64_t lines[] = {1, 3, 6, 7, 0};
  for (uint64_t r = 0; r < 5; ++r) {
    EXPECT_EQ(general_file_loader::get_row_width(path, r, ',', nullptr, 2), widths[r]) << r;
    EXPECT_EQ(general_file_loader::line_of_row(path, r), lines[r]) << r;
    std::string line = "untouched";
    EXPECT_EQ(general_file_loader::get_row(line, path, r), r < 4) << r;
    EXPECT_EQ(line, r < 4 ? all[r] : "untouched") << r;
  }
  EXPECT_EQ(general_file_loader::get_row_width(path, 1, ',', nullptr, 0), 2u) << "quotes count with no column read";
  EXPECT_EQ(general_file_loader::line_of_row(dir.path("nope.csv"), 0), 0u);
  EXPECT_FALSE(general_file_loader::get_first_rows(rows, dir.path("nope.csv"), 1));
}

TEST(LoaderErrors, MissingFileAndDirectory) {
  vorn::test::temp_dir dir;
  std::string missing = dir.path("nope.csv");
  // The error's text goes to the log, never to the host's standard output.
  testing::internal::CaptureStdout();
  const auto records = log::capture([&] {
    try {
      uint64_t n = 0;
      general_file_loader::count_file_rows(missing, n);
      ADD_FAILURE() << "no error";
    } catch (const vorn_exception& e) {
      EXPECT_EQ(e.status(), S_FILE_INACCESSIBLE);
      EXPECT_EQ(e.message(), missing + " is not exist!!");
    }
    EXPECT_THROW(general_file_loader::load_file_data_v2(missing, [](auto&, uint64_t) {}, 1, ',',
                                                        nullptr, nullptr, false, false),
                 vorn_exception);
  });
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  size_t logged = 0;
  for (const auto& r : records) logged += r.level == 2 && r.text == "errno message: No such file or directory";
  EXPECT_EQ(logged, 2u);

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
// counting and loading fails with S_SIZE_MISMATCH (96) instead of writing past a table.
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
}  // namespace vorn::graph::streaming::file::loader_test
