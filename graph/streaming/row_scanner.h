// The one scanner of delimited text: where rows begin and end, and how a row splits into cells.
//
// Row counting, the header line and the streaming pass of general_file_loader all go through these
// functions, so they cannot disagree about what a row is.
//
// Rows are maximal runs of bytes other than CR and LF. The definition needs no look-ahead and no
// state beyond "inside a row or not", so a file may be cut after any line-end byte and its pieces
// scanned independently: this is what lets the loader split blocks on every worker at once.
//
// Fields (split_row), by column kind:
//  - Plain: up to the next separator.
//  - Quoted (a field that begins with '"'): the text up to the closing quote, without the quotes. A
//    quote preceded by an odd number of backslashes does not close the value and is kept, with its
//    backslashes (no unescaping). Two quotes in a row inside the value stand for one quote. Text
//    between the closing quote and the next separator is appended as written; a value whose
//    closing quote is missing runs to the end of the line.
//  - Map / Array (a field whose first non-blank character is '{' / '['): the bracketed value kept
//    with its brackets and everything inside as written; brackets and separators inside double
//    quotes (with the same backslash rule) do not count; nested pairs are tracked. Text after the
//    closing bracket up to the next separator is appended; an unclosed value runs to the line end.
//  - Auto: Quoted, Array, Map or Plain by the field's first character.
// A field of a Quoted, Map or Array column that does not begin with its opening character is read
// as Plain, so an empty cell stays empty instead of swallowing the rest of the row.
//
// Thread-safety: pure functions.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "bedrock/records/visibility.h"
#include "graph/streaming/general_file_loader.h"

namespace vorn::graph::streaming::file::scan {

inline bool is_line_end(char c) { return c == '\n' || c == '\r'; }

namespace detail {
// The bytes of w (eight bytes, the first lowest) equal to c, flagged in their top bit. The lowest
// flag is the first such byte; flags above it may be false (a borrow from the byte below).
inline uint64_t bytes_equal(uint64_t w, char c) {
  constexpr uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
  const uint64_t v = w ^ (ones * static_cast<unsigned char>(c));
  return (v - ones) & ~v & highs;
}
}  // namespace detail

// The first byte of [p, e) that is a or b, or e when there is none. Eight bytes at a time: fields
// and rows are short, where a call of memchr costs more than the search.
inline const char* find_either(const char* p, const char* e, char a, char b) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  while (e - p >= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    if (const uint64_t m = detail::bytes_equal(w, a) | detail::bytes_equal(w, b)) {
      return p + (__builtin_ctzll(m) >> 3);
    }
    p += 8;
  }
#endif
  while (p < e && *p != a && *p != b) ++p;
  return p;
}

// Length of the UTF-8 byte-order mark EF BB BF at the start of data: 3 or 0.
WEAVE_API size_t bom_length(const char* data, size_t n);

// Counts the rows that end in data, plus the one it ends inside of when at_eof. `in_row` carries
// "the last byte seen belongs to a row" from one piece of a file to the next (false at the start).
WEAVE_API uint64_t count_rows(const char* data, size_t n, bool& in_row, bool at_eof);

// Rows of a whole file held in memory (the byte-order mark skipped).
WEAVE_API uint64_t count_rows(std::string_view text);

// Calls fn(std::string_view row) for every row of data, in order. data must not end inside a row
// unless that row ends the file.
template <class F>
void for_each_row(const char* data, size_t n, F&& fn) {
  size_t i = 0;
  while (i < n) {
    while (i < n && is_line_end(data[i])) ++i;
    if (i == n) break;
    const size_t b = i;
    i = static_cast<size_t>(find_either(data + b, data + n, '\n', '\r') - data);
    fn(std::string_view(data + b, i - b));
  }
}

// How many fields a row held around the column_cnt cells that split_row filled.
struct row_shape {
  // Fields found among the first column_cnt; fewer than column_cnt means the row was short and its
  // last cells were left empty.
  uint32_t fields = 0;
  // Offset in the row of the field that follows the column_cnt-th, which was not read; npos when
  // the row ended within the first column_cnt fields.
  size_t rest = std::string_view::npos;
};

// Splits one row (no CR or LF in it) into exactly column_cnt cells, cells[0..column_cnt), each a
// view: of the row's bytes, or, for a quoted value that is not one run of them (a doubled quote
// inside, text after the closing quote), of text appended to spill. The spill must have room for
// row.size() more bytes without growing (reserve it beforehand; the bytes a row appends never
// exceed its length), so the views of earlier rows into it stay valid; throws vorn_exception
// S_INTERNAL_SERVER_ERROR (63) when it has not. kinds holds column_cnt entries, or is null for all
// Auto.
WEAVE_API row_shape split_row_views(std::string_view row, char sep, const ColumnType* kinds, uint32_t column_cnt,
                                    std::string_view* cells, std::string& spill);

// The same into strings: cells is resized to column_cnt, each cell overwritten.
WEAVE_API row_shape split_row(std::string_view row, char sep, const ColumnType* kinds, uint32_t column_cnt,
                              std::vector<std::string>& cells);

// Number of fields in text that begins at the start of a field, every field read as Auto: 1 for an
// empty text (one empty field).
WEAVE_API uint32_t count_fields(std::string_view text, char sep);

// Number of fields of a whole row: the first column_cnt read by their kinds, the rest as Auto.
WEAVE_API uint32_t row_width(std::string_view row, char sep, const ColumnType* kinds, uint32_t column_cnt);

// Encoding verdict on the first bytes of a file (general_file_loader::get_file_encoding).
WEAVE_API FileEncoding classify_encoding(const char* data, size_t n);

// Whether b is a control byte: 0x00-0x08, 0x0B, 0x0C, 0x0E-0x1F or 0x7F.
inline bool is_control_byte(unsigned char b) {
  return b == 0x7F || (b < 0x20 && b != '\t' && b != '\n' && b != '\r');
}

// Offset just past the last line-end byte of data (0 when there is none): the place where a block
// can be cut without cutting a row.
WEAVE_API size_t cut_point(const char* data, size_t n);

}  // namespace vorn::graph::streaming::file::scan
