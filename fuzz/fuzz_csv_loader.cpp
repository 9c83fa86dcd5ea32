// Fuzzes the delimited-file scanner, the streaming loader and the header item grammar.
//
// Input: byte 0 picks the separator and the column count, bytes 1..8 the column kinds, the rest is
// the file. Checked on every input:
//  - the row count equals the rows the scanner finds, and the loader (through a real file, with
//    blocks of a few bytes so rows straddle reads) delivers exactly those rows with those cells,
//    numbered 0, 1, 2, ... and within the count it was given, as strings and as views of its blocks;
//  - every row splits into exactly column_cnt cells, and a row of plain fields joins back to
//    itself;
//  - every header item of the first row is accepted by the hand-written matcher exactly when the
//    regular grammar accepts it, with the same groups.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include <tbb/task_arena.h>

#include "bedrock/vorn_exception.h"
#include "graph/streaming/csv_header.h"
#include "graph/streaming/general_file_loader.h"
#include "graph/streaming/row_scanner.h"
#include "quiet_log.h"

namespace sf = vorn::graph::streaming::file;

namespace {

// The file the loader reads, made once (and removed at exit): in /dev/shm where there is one, since
// rewriting a file on a disk for every input costs more than the rest of the input.
struct scratch_file {
  std::string path;
  scratch_file() {
    path = access("/dev/shm", W_OK) == 0 ? "/dev/shm/fuzz_csv_loader_XXXXXX" : "/tmp/fuzz_csv_loader_XXXXXX";
    int fd = mkstemp(path.data());
    if (fd < 0) std::abort();
    close(fd);
  }
  ~scratch_file() { unlink(path.c_str()); }
};

const std::string& scratch_path() {
  static const scratch_file file;
  return file.path;
}

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  quiet_log("fuzz_csv_loader");  // irregular rows log warnings
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const char seps[] = {',', ';', '\t', '|', '"', '{', ' ', 'a'};
  const char sep = seps[data[0] & 7];
  const uint32_t columns = (data[0] >> 3) & 7;
  size_t head = std::min<size_t>(size - 1, 8);
  std::vector<sf::ColumnType> kinds(columns, sf::ColumnType::Auto);
  for (uint32_t c = 0; c < columns; ++c) {
    if (c < head) kinds[c] = static_cast<sf::ColumnType>(data[1 + c] % 5);
  }
  const std::string text(reinterpret_cast<const char*>(data) + 1 + head, size - 1 - head);

  // Rows as the scanner sees them.
  size_t skip = sf::scan::bom_length(text.data(), text.size());
  std::vector<std::vector<std::string>> want;
  std::vector<std::string> raw_rows;
  sf::scan::for_each_row(text.data() + skip, text.size() - skip, [&](std::string_view row) {
    check(!row.empty(), "empty row");
    raw_rows.emplace_back(row);
    std::vector<std::string> cells;
    sf::scan::split_row(row, sep, kinds.data(), columns, cells);
    check(cells.size() == columns, "cell count");
    want.push_back(std::move(cells));
  });
  check(sf::scan::count_rows(text) == want.size(), "count vs rows");

  // Plain fields rejoin to the row when it has exactly `columns` of them.
  if (columns > 0) {
    std::vector<sf::ColumnType> plain(columns, sf::ColumnType::Plain);
    for (const auto& row : raw_rows) {
      std::vector<std::string> cells;
      sf::scan::split_row(row, sep, plain.data(), columns, cells);
      size_t seps_in_row = 0;
      for (char c : row) seps_in_row += c == sep;
      if (seps_in_row + 1 != columns) continue;
      std::string joined;
      for (uint32_t c = 0; c < columns; ++c) joined += (c ? std::string(1, sep) : "") + cells[c];
      check(joined == row, "plain rejoin");
    }
  }

  // The loader through a file, with tiny blocks and the count as its bound.
  {
    FILE* f = std::fopen(scratch_path().c_str(), "wb");
    if (!f) return 0;
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    uint64_t counted = 0;
    sf::general_file_loader::count_file_rows(scratch_path(), counted);
    check(counted == want.size(), "count_file_rows vs rows");
    sf::load_options opt;
    opt.column_cnt = columns;
    opt.sep = sep;
    opt.column_types = &kinds;
    opt.check_encoding = false;
    opt.block_bytes = 16 + (size % 7);
    opt.expected_rows = counted;
    std::map<uint64_t, std::vector<std::string>> got;
    std::mutex mu;
    // Two threads: rows are still delivered on more than one, without waking every worker of the
    // machine for each input's few rows.
    static tbb::task_arena arena(2);
    try {
      const uint64_t n = arena.execute([&] {
        return sf::general_file_loader::load(
            scratch_path(),
            [&](std::vector<std::string>& cells, uint64_t r) {
              std::lock_guard<std::mutex> lock(mu);
              check(got.emplace(r, std::move(cells)).second, "row delivered twice");
            },
            opt);
      });
      check(n == want.size(), "rows produced");
    } catch (const vorn::graph::vorn_exception&) {
      // Only a separator that is a line end is refused, and the table never offers one.
      check(false, "loader refused a file");
    }
    check(got.size() == want.size(), "rows delivered");
    uint64_t r = 0;
    for (const auto& [idx, cells] : got) {
      check(idx == r, "row numbers");
      check(cells == want[r], "cells differ between loader and scanner");
      ++r;
    }
    // The same rows handed on as views of the loader's blocks, copied out during each call.
    std::map<uint64_t, std::vector<std::string>> viewed;
    opt.block_cells = [&](std::string_view* cells, size_t width, size_t n, uint64_t first) {
      check(width == columns, "view row width");
      std::lock_guard<std::mutex> lock(mu);
      for (size_t i = 0; i < n; ++i) {
        check(viewed.emplace(first + i, std::vector<std::string>(cells + i * width, cells + (i + 1) * width)).second,
              "row viewed twice");
      }
    };
    try {
      arena.execute([&] { return sf::general_file_loader::load(scratch_path(), {}, opt); });
    } catch (const vorn::graph::vorn_exception&) {
      check(false, "loader refused a file for views");
    }
    check(viewed.size() == want.size(), "rows viewed");
    r = 0;
    for (const auto& [idx, cells] : viewed) {
      check(idx == r, "viewed row numbers");
      check(cells == want[r], "cells differ between views and scanner");
      ++r;
    }
    std::string first = "?";
    check(sf::general_file_loader::get_first_line(first, scratch_path()), "first line");
    check(first == (raw_rows.empty() ? std::string() : raw_rows[0]), "first line is row 0");
  }

  // Header items of row 0 against the regular grammar (short items: the library matcher recurses).
  if (!raw_rows.empty()) {
    static const std::regex re("([^:\\(\\)]+)(:([^:\\(\\)]+)(\\((.+)\\))?)?");
    for (const auto& item : sf::split_header_line(raw_rows[0], sep)) {
      if (item.empty() || item.size() > 64) continue;
      sf::header_item h;
      bool ours = sf::parse_header_item(item, h);
      std::smatch m;
      bool theirs = std::regex_match(item, m, re);
      check(ours == theirs, "header item acceptance");
      if (ours) {
        check(h.name == m[1].str() && h.kind == m[3].str() && h.arg == m[5].str(), "header groups");
      }
    }
  }
  return 0;
}
