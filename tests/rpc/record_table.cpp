#include "tests/rpc/record_table.h"

#include <cctype>
#include <map>
#include <sstream>
#include <stdexcept>

namespace vorn::rpc_test {

wire type_expr::code() const {
  switch (kind) {
    case BOOL: return W_BOOL;
    case I16: return W_I16;
    case I32: return W_I32;
    case I64: return W_I64;
    case DOUBLE: return W_DOUBLE;
    case STRING: return W_STRING;
    case ENUM: return W_I32;
    case RECORD: return W_STRUCT;
    case LIST: return W_LIST;
    case MAP: return W_MAP;
  }
  return W_STOP;
}

int type_expr::list_levels() const {
  if (kind == LIST) return 1 + elem().list_levels();
  if (kind == MAP) return value().list_levels();
  return 0;
}

namespace {

std::string trim(std::string_view s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(" \t");
  return std::string(s.substr(b, e - b + 1));
}

struct type_parser {
  std::string_view s;
  size_t pos = 0;

  void skip_space() {
    while (pos < s.size() && s[pos] == ' ') ++pos;
  }
  std::string word() {
    skip_space();
    size_t b = pos;
    while (pos < s.size() && (std::isalnum(static_cast<unsigned char>(s[pos])) || s[pos] == '_')) ++pos;
    if (b == pos) throw std::invalid_argument("type: expected a name in '" + std::string(s) + "'");
    return std::string(s.substr(b, pos - b));
  }
  void expect(char c) {
    skip_space();
    if (pos >= s.size() || s[pos] != c) throw std::invalid_argument(std::string("type: expected '") + c + "' in '" + std::string(s) + "'");
    ++pos;
  }
  std::shared_ptr<type_expr> parse() {
    auto t = std::make_shared<type_expr>();
    const std::string w = word();
    static const std::map<std::string, type_expr::kind_t> base = {
        {"bool", type_expr::BOOL}, {"i16", type_expr::I16},       {"i32", type_expr::I32},
        {"i64", type_expr::I64},   {"double", type_expr::DOUBLE}, {"string", type_expr::STRING}};
    if (auto it = base.find(w); it != base.end()) {
      t->kind = it->second;
    } else if (w == "list") {
      t->kind = type_expr::LIST;
      expect('<');
      t->args.push_back(parse());
      expect('>');
    } else if (w == "map") {
      t->kind = type_expr::MAP;
      expect('<');
      t->args.push_back(parse());
      expect(',');
      t->args.push_back(parse());
      expect('>');
    } else {
      t->kind = w.size() > 5 && w.ends_with("_enum") ? type_expr::ENUM : type_expr::RECORD;
      t->name = w;
    }
    return t;
  }
};

std::vector<record_row> parse_table() {
  std::vector<record_row> records;
  std::istringstream in(RECORD_TABLE_TEXT);
  std::string line;
  while (std::getline(in, line)) {
    if (trim(line).empty()) continue;
    if (line[0] != '|') {
      std::istringstream head(line);
      record_row r;
      head >> r.file >> r.name;
      records.push_back(std::move(r));
      continue;
    }
    std::vector<std::string> cells;
    size_t b = 1;
    for (size_t e; (e = line.find('|', b)) != std::string::npos; b = e + 1) cells.push_back(trim(std::string_view(line).substr(b, e - b)));
    if (cells.size() != 6 || records.empty()) throw std::invalid_argument("record table: bad row: " + line);
    field_row f;
    f.id = static_cast<int16_t>(std::stoi(cells[0]));
    f.name = cells[1];
    f.type_text = cells[2];
    f.type = parse_type(cells[2]);
    if (cells[3] == "required") f.req = requiredness::required;
    else if (cells[3] == "optional") f.req = requiredness::optional;
    else if (cells[3] == "default") f.req = requiredness::plain;
    else throw std::invalid_argument("record table: bad requiredness: " + line);
    f.in_memory = cells[4];
    f.decoding = cells[5];
    if (static_cast<int>(f.decoding.size()) != f.type->list_levels())
      throw std::invalid_argument("record table: decoding column does not match the list levels: " + line);
    records.back().fields.push_back(std::move(f));
  }
  return records;
}

bool nests_unordered_map(const type_expr& t);

bool record_has_unordered_map(const record_row& r) {
  for (const auto& f : r.fields) {
    if (f.in_memory.find("unordered map") != std::string::npos) return true;
    if (nests_unordered_map(*f.type)) return true;
  }
  return false;
}

bool nests_unordered_map(const type_expr& t) {
  if (t.kind == type_expr::RECORD) return record_has_unordered_map(table_record(t.name));
  for (const auto& a : t.args)
    if (nests_unordered_map(*a)) return true;
  return false;
}

}  // namespace

std::shared_ptr<type_expr> parse_type(std::string_view text) {
  type_parser p{text};
  auto t = p.parse();
  p.skip_space();
  if (p.pos != text.size()) throw std::invalid_argument("type: trailing text in '" + std::string(text) + "'");
  return t;
}

bool record_row::has_unordered_map() const { return record_has_unordered_map(*this); }

const std::vector<record_row>& record_table() {
  static const std::vector<record_row> table = parse_table();
  return table;
}

const record_row& table_record(std::string_view name) {
  for (const auto& r : record_table())
    if (r.name == name) return r;
  throw std::out_of_range("no record " + std::string(name) + " in the record table");
}

}  // namespace vorn::rpc_test
