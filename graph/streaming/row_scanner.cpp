#include "graph/streaming/row_scanner.h"

#include <cstring>

#include "bedrock/vorn_exception.h"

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

// The first separator of [b, e), or null.
const char* find_char(const char* b, const char* e, char c) {
  const char* hit = find_either(b, e, c, c);
  return hit == e ? nullptr : hit;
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

// Reads the fields of one row. A field's value is a view: of the row's own bytes when the value is
// one run of them (every Plain, Map and Array value, and a Quoted value without a doubled quote or
// text after its closing quote), else of text built at the end of `spill`. With no spill, values
// that would need one come back empty (for callers that only count fields).
class splitter {
 public:
  splitter(std::string_view row, char sep, std::string* spill) : row_(row), sep_(sep), spill_(spill) {}

  bool done() const { return done_; }

  // Plain field at pos_.
  std::string_view plain() {
    const char* b = row_.data() + pos_;
    const char* e = row_.data() + row_.size();
    const char* hit = find_char(b, e, sep_);
    if (!hit) {
      done_ = true;
      return {b, static_cast<size_t>(e - b)};
    }
    pos_ = static_cast<size_t>(hit - row_.data()) + 1;
    return {b, static_cast<size_t>(hit - b)};
  }

  // Quoted field; row_[pos_] is the opening quote.
  std::string_view quoted() {
    const size_t n = row_.size();
    const size_t open = pos_ + 1;
    // The value is row_[open, q) when its first unescaped quote closes it and a separator or the
    // row's end follows.
    size_t q = open;
    while (true) {
      q = row_.find('"', q);
      if (q == std::string_view::npos) {  // no closing quote: the rest of the line
        done_ = true;
        return row_.substr(open);
      }
      if (backslashes_before(row_, open, q) % 2 == 0) break;
      ++q;  // escaped: kept with its backslashes
    }
    if (q + 1 == n) {
      done_ = true;
      return row_.substr(open, q - open);
    }
    if (row_[q + 1] == sep_ && sep_ != '"') {
      pos_ = q + 2;
      return row_.substr(open, q - open);
    }
    return quoted_built();
  }

  // Bracketed field starting at pos_ (possibly after blanks) with its pair open/close.
  std::string_view bracketed(char open, char close) {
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
          pos_ = i + 1;
          const size_t end = tail_end();  // the text up to the separator follows the value
          return row_.substr(start, end - start);
        }
        --depth;
      }
    }
    done_ = true;  // never closed: the rest of the line
    return row_.substr(start);
  }

  // Offset of the next field (meaningful while !done()).
  size_t pos() const { return pos_; }

  // Reads one field of the given kind.
  std::string_view field(ColumnType kind) {
    switch (kind) {
      case ColumnType::Auto:
        switch (first()) {
          case '"': return quoted();
          case '[': return bracketed('[', ']');
          case '{': return bracketed('{', '}');
          default: return plain();
        }
      case ColumnType::Quoted:
        return first() == '"' ? quoted() : plain();
      case ColumnType::Map:
        return first_non_blank() == '{' ? bracketed('{', '}') : plain();
      case ColumnType::Array:
        return first_non_blank() == '[' ? bracketed('[', ']') : plain();
      default:
        return plain();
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
  // A quoted value that is not one run of the row's bytes, built in the spill: a closing quote is
  // found as quoted() finds it; "" inside the value stands for one quote; the text between the
  // closing quote and the next separator is appended as written.
  std::string_view quoted_built() {
    const size_t n = row_.size();
    std::string scratch;
    std::string& out = spill_ ? *spill_ : scratch;
    const size_t from = out.size();
    size_t seg = pos_ + 1;
    while (true) {
      size_t q = row_.find('"', seg);
      if (q == std::string_view::npos) {  // no closing quote: the rest of the line
        if (spill_) out.append(row_, seg, n - seg);
        done_ = true;
        break;
      }
      if (backslashes_before(row_, seg, q) % 2 == 1) {  // escaped: kept with its backslashes
        if (spill_) out.append(row_, seg, q + 1 - seg);
        seg = q + 1;
        continue;
      }
      if (spill_) out.append(row_, seg, q - seg);
      if (q + 1 < n && row_[q + 1] == '"') {  // "" inside the value: one quote
        if (spill_) out.push_back('"');
        seg = q + 2;
        continue;
      }
      pos_ = q + 1;
      const size_t end = tail_end();
      if (spill_) out.append(row_, q + 1, end - (q + 1));
      break;
    }
    if (!spill_) return {};
    return std::string_view(out).substr(from);
  }

  // The end of the text between a closed value and the next separator (moves past the separator,
  // or ends the row).
  size_t tail_end() {
    const char* b = row_.data() + pos_;
    const char* e = row_.data() + row_.size();
    const char* hit = find_char(b, e, sep_);
    if (!hit) {
      done_ = true;
      pos_ = row_.size();
      return row_.size();
    }
    const size_t end = static_cast<size_t>(hit - row_.data());
    pos_ = end + 1;
    return end;
  }

  std::string_view row_;
  char sep_;
  std::string* spill_;
  size_t pos_ = 0;
  bool done_ = false;
};

}  // namespace

row_shape split_row_views(std::string_view row, char sep, const ColumnType* kinds, uint32_t column_cnt,
                          std::string_view* cells, std::string& spill) {
  if (spill.capacity() - spill.size() < row.size()) {
    // Earlier views may point into the spill: it cannot grow here.
    throw vorn_exception(S_INTERNAL_SERVER_ERROR, "split_row_views: the spill holds too little room for the row");
  }
  splitter sp(row, sep, &spill);
  row_shape shape;
  for (uint32_t col = 0; col < column_cnt; ++col) {
    if (sp.done()) {
      cells[col] = std::string_view();
      continue;
    }
    ++shape.fields;
    cells[col] = sp.field(kinds ? kinds[col] : ColumnType::Auto);
  }
  if (!sp.done()) shape.rest = sp.pos();
  return shape;
}

row_shape split_row(std::string_view row, char sep, const ColumnType* kinds, uint32_t column_cnt,
                    std::vector<std::string>& cells) {
  std::vector<std::string_view> views(column_cnt);
  std::string spill;
  spill.reserve(row.size());
  const row_shape shape = split_row_views(row, sep, kinds, column_cnt, views.data(), spill);
  cells.resize(column_cnt);
  for (uint32_t col = 0; col < column_cnt; ++col) cells[col].assign(views[col]);
  return shape;
}

uint32_t count_fields(std::string_view text, char sep) {
  splitter sp(text, sep, nullptr);
  uint32_t n = 0;
  while (!sp.done()) {
    // A row cannot hold more fields than bytes plus one; the count stops at the type's limit.
    if (n == UINT32_MAX) break;
    ++n;
    sp.field(ColumnType::Auto);
  }
  return n;
}

uint32_t row_width(std::string_view row, char sep, const ColumnType* kinds, uint32_t column_cnt) {
  // Only the field boundaries matter: no value is kept.
  splitter sp(row, sep, nullptr);
  uint32_t fields = 0;
  for (uint32_t col = 0; col < column_cnt && !sp.done(); ++col) {
    ++fields;
    sp.field(kinds ? kinds[col] : ColumnType::Auto);
  }
  if (sp.done()) return fields;
  const uint64_t total = uint64_t{fields} + count_fields(row.substr(sp.pos()), sep);
  return total > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(total);
}

}  // namespace vorn::graph::streaming::file::scan
