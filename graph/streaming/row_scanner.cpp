#include "graph/streaming/row_scanner.h"

#include <cstring>

namespace vorn::graph::streaming::file::scan {

size_t bom_length(const char* data, size_t n) {
  return (n >= 3 && static_cast<unsigned char>(data[0]) == 0xEF &&
          static_cast<unsigned char>(data[1]) == 0xBB && static_cast<unsigned char>(data[2]) == 0xBF)
             ? 3
             : 0;
}

uint64_t count_rows(const char* data, size_t n, bool& in_row, bool at_eof) {
  uint64_t rows = 0;
  if (n > 0) {
    // A row ends where a line-end byte follows a byte that is not one. Written over pairs of
    // neighbouring bytes so that the loop carries no state and vectorises.
    rows += (in_row && is_line_end(data[0])) ? 1 : 0;
    for (size_t i = 1; i < n; ++i) {
      rows += static_cast<uint64_t>(!is_line_end(data[i - 1])) &
              static_cast<uint64_t>(is_line_end(data[i]));
    }
    in_row = !is_line_end(data[n - 1]);
  }
  if (at_eof && in_row) {
    ++rows;  // the last line has no line end
    in_row = false;
  }
  return rows;
}

uint64_t count_rows(std::string_view text) {
  size_t skip = bom_length(text.data(), text.size());
  bool in_row = false;
  return count_rows(text.data() + skip, text.size() - skip, in_row, true);
}

size_t cut_point(const char* data, size_t n) {
  for (size_t i = n; i > 0; --i) {
    if (is_line_end(data[i - 1])) return i;
  }
  return 0;
}

FileEncoding classify_encoding(const char* data, size_t n) {
  const auto* b = reinterpret_cast<const unsigned char*>(data);
  for (size_t i = 0; i < n; ++i) {
    if (is_control_byte(b[i])) return FileEncoding::NonPrintable;
  }
  if (n >= 2) {
    if (b[0] == 0xEF && b[1] == 0xBB) return FileEncoding::Utf8Bom;
    if (b[0] == 0xFF && b[1] == 0xFE) return FileEncoding::Utf16Le;
    if (b[0] == 0xFE && b[1] == 0xFF) return FileEncoding::Utf16Be;
  }
  if (n == 0) return FileEncoding::Ascii;

  // A short walk over UTF-8 sequences: the verdict is taken at the first byte that is not a lead
  // byte of a multibyte sequence, or once more than n / 4 lead bytes were seen.
  bool ascii_only = true;
  int expect = 0;
  size_t leads = 0;
  const size_t limit = n / 4;
  auto verdict = [&] { return ascii_only ? FileEncoding::Ascii : FileEncoding::Utf8; };
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = b[i];
    if (c >= 0x80) ascii_only = false;
    if (expect > 0) {
      if ((c & 0xC0) != 0x80) return ascii_only ? FileEncoding::Ascii : FileEncoding::Invalid;
      --expect;
      continue;
    }
    if (leads > limit) return verdict();
    if ((c & 0xC0) != 0xC0) return verdict();
    ++leads;
    expect = 1;
    for (int bit = 5; bit >= 0 && (c & (1u << bit)); --bit) ++expect;
  }
  if (!ascii_only && expect > 0) return FileEncoding::Invalid;
  return verdict();
}

namespace {

const char* find_char(const char* b, const char* e, char c) {
  return static_cast<const char*>(std::memchr(b, c, static_cast<size_t>(e - b)));
}

// Number of backslashes directly before position i, not looking before `from`.
size_t backslashes_before(std::string_view row, size_t from, size_t i) {
  size_t k = 0;
  while (i > from && row[i - 1] == '\\') {
    ++k;
    --i;
  }
  return k;
}

class splitter {
 public:
  splitter(std::string_view row, char sep) : row_(row), sep_(sep) {}

  bool done() const { return done_; }

  // Plain field at pos_.
  void plain(std::string& cell) {
    const char* b = row_.data() + pos_;
    const char* e = row_.data() + row_.size();
    const char* hit = find_char(b, e, sep_);
    if (!hit) {
      cell.assign(b, e);
      done_ = true;
      return;
    }
    cell.assign(b, hit);
    pos_ = static_cast<size_t>(hit - row_.data()) + 1;
  }

  // Quoted field; row_[pos_] is the opening quote.
  void quoted(std::string& cell) {
    cell.clear();
    const size_t n = row_.size();
    size_t seg = pos_ + 1;
    while (true) {
      size_t q = row_.find('"', seg);
      if (q == std::string_view::npos) {  // no closing quote: the rest of the line
        cell.append(row_, seg, n - seg);
        done_ = true;
        return;
      }
      if (backslashes_before(row_, seg, q) % 2 == 1) {  // escaped: kept with its backslashes
        cell.append(row_, seg, q + 1 - seg);
        seg = q + 1;
        continue;
      }
      cell.append(row_, seg, q - seg);
      if (q + 1 < n && row_[q + 1] == '"') {  // "" inside the value: one quote
        cell.push_back('"');
        seg = q + 2;
        continue;
      }
      pos_ = q + 1;
      tail(cell);
      return;
    }
  }

  // Bracketed field starting at pos_ (possibly after blanks) with its pair open/close.
  void bracketed(std::string& cell, char open, char close) {
    const size_t n = row_.size();
    const size_t start = pos_;
    int depth = 0;
    bool in_str = false;
    for (size_t i = start; i < n; ++i) {
      char c = row_[i];
      if (in_str) {
        if (c == '"' && backslashes_before(row_, start, i) % 2 == 0) in_str = false;
        continue;
      }
      if (c == '"') {
        in_str = true;
      } else if (c == open) {
        ++depth;
      } else if (c == close) {
        if (depth <= 1) {
          cell.assign(row_, start, i + 1 - start);
          pos_ = i + 1;
          tail(cell);
          return;
        }
        --depth;
      }
    }
    cell.assign(row_, start, n - start);  // never closed: the rest of the line
    done_ = true;
  }

  // Offset of the next field (meaningful while !done()).
  size_t pos() const { return pos_; }

  // Reads one field of the given kind into cell.
  void field(ColumnType kind, std::string& cell) {
    switch (kind) {
      case ColumnType::Auto:
        switch (first()) {
          case '"': quoted(cell); break;
          case '[': bracketed(cell, '[', ']'); break;
          case '{': bracketed(cell, '{', '}'); break;
          default: plain(cell); break;
        }
        break;
      case ColumnType::Quoted:
        if (first() == '"') quoted(cell); else plain(cell);
        break;
      case ColumnType::Map:
        if (first_non_blank() == '{') bracketed(cell, '{', '}'); else plain(cell);
        break;
      case ColumnType::Array:
        if (first_non_blank() == '[') bracketed(cell, '[', ']'); else plain(cell);
        break;
      default:
        plain(cell);
        break;
    }
  }

  // First character of the field, or 0 at the end of the row.
  char first() const { return pos_ < row_.size() ? row_[pos_] : '\0'; }

  // First character of the field other than blank or tab (0 when there is none).
  char first_non_blank() const {
    for (size_t i = pos_; i < row_.size() && row_[i] != sep_; ++i) {
      if (row_[i] != ' ' && row_[i] != '\t') return row_[i];
    }
    return '\0';
  }

 private:
  // Text between a closed value and the next separator is appended as written.
  void tail(std::string& cell) {
    const char* b = row_.data() + pos_;
    const char* e = row_.data() + row_.size();
    const char* hit = find_char(b, e, sep_);
    if (!hit) {
      cell.append(b, e);
      done_ = true;
      return;
    }
    cell.append(b, hit);
    pos_ = static_cast<size_t>(hit - row_.data()) + 1;
  }

  std::string_view row_;
  char sep_;
  size_t pos_ = 0;
  bool done_ = false;
};

}  // namespace

row_shape split_row(std::string_view row, char sep, const ColumnType* kinds, uint32_t column_cnt,
                    std::vector<std::string>& cells) {
  cells.resize(column_cnt);
  splitter sp(row, sep);
  row_shape shape;
  for (uint32_t col = 0; col < column_cnt; ++col) {
    std::string& cell = cells[col];
    if (sp.done()) {
      cell.clear();
      continue;
    }
    ++shape.fields;
    sp.field(kinds ? kinds[col] : ColumnType::Auto, cell);
  }
  if (!sp.done()) shape.rest = sp.pos();
  return shape;
}

uint32_t count_fields(std::string_view text, char sep) {
  splitter sp(text, sep);
  std::string scratch;
  uint32_t n = 0;
  while (!sp.done()) {
    // A row cannot hold more fields than bytes plus one; the count stops at the type's limit.
    if (n == UINT32_MAX) break;
    ++n;
    sp.field(ColumnType::Auto, scratch);
  }
  return n;
}

uint32_t row_width(std::string_view row, char sep, const ColumnType* kinds, uint32_t column_cnt) {
  std::vector<std::string> cells;
  const row_shape shape = split_row(row, sep, kinds, column_cnt, cells);
  if (shape.rest == std::string_view::npos) return shape.fields;
  const uint64_t total = uint64_t{shape.fields} + count_fields(row.substr(shape.rest), sep);
  return total > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(total);
}

}  // namespace vorn::graph::streaming::file::scan
