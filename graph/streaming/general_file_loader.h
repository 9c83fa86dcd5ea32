// general_file_loader: reads the delimited text files of a bulk import.
//
// It decides whether a file's bytes are acceptable text, counts its rows and streams its rows, split
// into cells, to a row callback through a oneTBB parallel_pipeline:
//
//   read (serial, in order)  ->  split (parallel)  ->  number (serial, in order)  ->  deliver
//
// The reading stage only reads large blocks and cuts them after their last line end; splitting rows
// into cells, the expensive part, runs on every worker; the numbering stage hands out row indexes
// and logs progress; the delivering stage calls the callback, in parallel (or serially in file
// order when asked to).
//
// Rows. A row is a maximal run of bytes other than CR and LF; a UTF-8 byte-order mark at the start
// of the file is not part of it. So LF, CR LF and a lone CR all end a line, and blank lines (also
// lines of only CR) are no rows and take no number. Rows are numbered from 0 over the whole file;
// the header line, when there is one, is row 0. count_file_rows, get_first_line and the streaming
// pass use this one definition (row_scanner.h), so the count always matches the rows delivered
// for a file that does not change in between; a load given the expected count fails with status
// S_SIZE_MISMATCH (96) when it does not.
//
// Cells. Each row is split into exactly column_cnt cells at the separator; a short row leaves its
// last cells empty, a long row's extra fields are dropped. How a field is delimited depends on its
// column's ColumnType (see below); values cannot span lines. A row may hold at most MAX_COLUMNS
// cells that are read (column_cnt); a load asked for more is refused before anything is allocated.
//
// Irregular rows are never passed over silently: a load counts the rows that had fewer fields than
// column_cnt (padded with empty cells) and those that had more fields than both column_cnt and the
// file's first row (their extra fields dropped), and logs each count at warning level.
//
// Thread-safety: stateless; every operation may run concurrently with any other. The callback of
// one load may be called from several threads at once (unless `ordered`), each call with a
// different row; the rows of one block reach it in file order from one thread.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "bedrock/records/visibility.h"

namespace vorn::graph::streaming::file {

enum class FileEncoding : int32_t {
  Invalid = 0,       // a multibyte sequence is broken or cut off by the end of the bytes examined
  NonPrintable = 1,  // a control byte is among the bytes examined
  Ascii = 2,
  Utf8 = 3,
  Utf8Bom = 4,  // begins with EF BB
  Utf16Le = 5,  // begins with FF FE
  Utf16Be = 6,  // begins with FE FF
};

// How one input column's field is delimited.
enum class ColumnType : int32_t {
  Auto = 0,    // by the field's first character: '"' Quoted, '[' Array, '{' Map, else Plain
  Plain = 1,   // up to the next separator
  Quoted = 2,  // "text"; separators inside the quotes do not end it
  Map = 3,     // {...} kept with its braces; separators inside do not end it
  Array = 4,   // [...] kept with its brackets
};

// The cells of one row (column_cnt strings, or one per output position) and its row index. The
// cells are the callback's to change or move from.
using row_callback = std::function<void(std::vector<std::string>& cells, uint64_t row)>;

// The rows of one block at once: rows[0..n) are rows first_row.. of the file, in file order, their
// cells the callback's to change or move from. Called as a row callback would be, once per block.
using block_callback = std::function<void(std::vector<std::string>* rows, size_t n, uint64_t first_row)>;

// The rows of one block at once, as views of their cells: row i's cells are
// cells[i * width, (i + 1) * width), width being column_cnt (or the size of output_pos when given);
// the rows are first_row.. of the file, in file order. The views show the loader's own buffers and
// are valid during the call only (copy what must outlive it); the callback may point a cell at text
// of its own. Called as a block callback would be, once per block.
using block_view_callback =
    std::function<void(std::string_view* cells, size_t width, size_t n, uint64_t first_row)>;

inline constexpr uint64_t NO_ROW_LIMIT = std::numeric_limits<uint64_t>::max();

// The widest row a load reads: column_cnt is at most this many cells.
inline constexpr uint32_t MAX_COLUMNS = 65536;

// Irregular rows of one load (the skipped header row is not counted).
struct row_shapes {
  uint64_t padded = 0;       // rows with fewer fields than column_cnt: their last cells were empty
  uint64_t cut = 0;          // rows with more fields than column_cnt and than the first row
  uint32_t first_width = 0;  // fields of the file's first row (row 0)
};

// Every knob of a load; load_file_data_v2 and load_file_data fill it for their callers.
struct load_options {
  uint32_t column_cnt = 0;
  char sep = ',';
  // Entry k names the input column of output cell k; a negative entry gives an empty cell. Null:
  // the cells are the input columns.
  const std::vector<int32_t>* output_pos = nullptr;
  // One kind per input column; null: every column is Auto.
  const std::vector<ColumnType>* column_types = nullptr;
  bool skip_header = false;   // row 0 is read but not handed on
  bool ordered = false;       // callback called serially, in file order
  bool check_encoding = true; // refuse files whose first 4 KiB are not ASCII or UTF-8 text
  bool skip_bom = true;       // a leading UTF-8 byte-order mark is not text
  bool all_plain = false;     // every column Plain (column_types is then ignored)
  // Rows the caller sized its tables for (normally count_file_rows); a row index at or past it,
  // or fewer rows than that, fail the load with status S_SIZE_MISMATCH (96) ("Size mismatch.").
  uint64_t expected_rows = NO_ROW_LIMIT;
  // A progress record (rows, bytes, rates) is logged when this much time passed since the last.
  std::chrono::milliseconds progress_every{10000};
  std::string progress_label;     // names the load in progress records (default: the path)
  size_t block_bytes = 1u << 20;  // bytes per read; a longer line makes its block grow
  row_shapes* shapes = nullptr;   // when given, receives the counts of irregular rows
  // When set, each block's rows go to it instead of the row callback (which may then be empty): a
  // caller that does several independent lookups per row can issue those of many rows together.
  block_callback block_rows{};
  // When set, each block's rows go to it as views (block_view_callback) instead of to block_rows
  // or the row callback: no cell is copied into a string.
  block_view_callback block_cells{};
};

class WEAVE_API general_file_loader {
 public:
  general_file_loader() = delete;

  // Row 0 of the file, without CR, LF and byte-order mark; an empty line for a file without rows.
  // False (line unchanged) when the file cannot be opened.
  static bool get_first_line(std::string& line, const std::string& path);

  // The first n rows of the file (fewer when it has fewer), as get_first_line reads row 0. False
  // (rows unchanged) when the file cannot be opened.
  static bool get_first_rows(std::vector<std::string>& rows, const std::string& path, size_t n);

  // Row `row` of the file, read as get_first_line reads row 0, keeping only that row in memory.
  // False (line unchanged) when the file has no such row or cannot be opened.
  static bool get_row(std::string& line, const std::string& path, uint64_t row);

  // Fields of row `row` split as a load would split it (the first column_cnt fields by kinds, null
  // for all Auto, the others as Auto); 0 when the file has no such row or cannot be opened.
  static uint32_t get_row_width(const std::string& path, uint64_t row, char sep,
                                const std::vector<ColumnType>* kinds, uint32_t column_cnt);

  // Line number of row `row` as an editor counts lines: from 1, blank lines included, LF, CR LF
  // and a lone CR each ending one line. 0 when the file has no such row or cannot be opened. For
  // messages about a row: it reads the file up to that row.
  static uint64_t line_of_row(const std::string& path, uint64_t row);

  // True when every byte is printable: >= 0x80, 0x20..0x7E, TAB, LF or CR.
  static bool is_printable(const char* data, uint64_t len);
  static std::string get_encoding_name(FileEncoding e);

  // Number of rows (the header line included); a large regular file is read in pieces by the
  // workers. Throws vorn_exception S_FILE_INACCESSIBLE (19) when
  // the file cannot be opened ("<path> is not exist!!", after an error record "errno message: "
  // with the error's text) or read.
  static void count_file_rows(const std::string& path, uint64_t& rows);

  // Classifies the first 4,096 bytes. Throws vorn_exception S_FILE_INACCESSIBLE (19) when the file
  // cannot be opened.
  static FileEncoding get_file_encoding(const std::string& path);

  // Streams the rows (see the header comment). Throws vorn_exception S_UNSUPPORTED (4) for text
  // that is not ASCII or UTF-8, 63 for an output position not below column_cnt, 7 for column_cnt
  // above MAX_COLUMNS, column_types of another size than column_cnt or an unknown kind, 19 when the
  // file cannot be opened or read; an
  // exception of the callback stops the load and reaches the caller. Returns the rows produced
  // (the header row included).
  static uint64_t load_file_data_v2(const std::string& path, const row_callback& cb,
                                    uint32_t column_cnt, char sep,
                                    const std::vector<int32_t>* output_pos,
                                    const std::vector<ColumnType>* column_types, bool skip_header,
                                    bool ordered);

  // The plain variant: no encoding check, no byte-order mark handling, no header skipping, every
  // column Plain (column_types is accepted and not used).
  static uint64_t load_file_data(const std::string& path, const row_callback& cb,
                                 uint32_t column_cnt, char sep,
                                 const std::vector<int32_t>* output_pos,
                                 const std::vector<ColumnType>* column_types, bool ordered);

  // The load behind both, with every option.
  static uint64_t load(const std::string& path, const row_callback& cb, const load_options& opt);
};

// Text of the current errno value.
WEAVE_API std::string errno_message();

}  // namespace vorn::graph::streaming::file
