// Messages about refused import input: which file and line (or which of the caller's rows), which
// columns with which values, and why. Built only on the way out of a failed import, so they may
// read the file again and convert values a second time.
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "bedrock/prop_data.h"
#include "bedrock/string_util.h"
#include "graph/inmem-db/src/v2/import/importer_internal.h"

namespace vorn::graph::memdb::v2::import_detail {

namespace {

constexpr size_t kShownValue = 64;  // longer values are shown cut, with "..."

// The value quoted, cut at a character boundary when long. A message is text: when the value is no
// UTF-8, its bytes from 0x80 up are shown as \xNN.
std::string shown(const std::string& value) {
  size_t cut = value.size();
  if (cut > kShownValue) {
    cut = kShownValue;
    while (cut > 0 && (static_cast<unsigned char>(value[cut]) & 0xC0) == 0x80) --cut;
  }
  const std::string_view v(value.data(), cut);
  const bool escape = string_util::utf8_fault(v) != std::string::npos;
  std::string out = "\"";
  for (char c : v) {
    const auto b = static_cast<unsigned char>(c);
    if (escape && b >= 0x80) {
      out += string_util::str_format("\\x%02x", b);
      continue;
    }
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + (cut < value.size() ? "...\"" : "\"");
}

std::string_view trimmed(std::string_view t) {
  while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
  while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
  return t;
}

// Whether text is a whole decimal integer (sign allowed), whatever its size.
bool integer_text(std::string_view t) {
  t = trimmed(t);
  if (!t.empty() && (t.front() == '+' || t.front() == '-')) t.remove_prefix(1);
  if (t.empty()) return false;
  for (char c : t)
    if (c < '0' || c > '9') return false;
  return true;
}

// Whether text is a whole floating number, however large.
bool is_number_text(std::string_view t) {
  const std::string s(trimmed(t));
  if (s.empty()) return false;
  char* end = nullptr;
  errno = 0;
  (void)std::strtod(s.c_str(), &end);
  return end == s.c_str() + s.size();
}

}  // namespace

row_source row_source::file(std::string path) {
  row_source s;
  s.path_ = std::move(path);
  return s;
}

row_source row_source::rows(std::vector<size_t> positions) {
  row_source s;
  s.positions_ = std::move(positions);
  return s;
}

std::string row_source::where(uint64_t r) const {
  if (path_.empty()) {
    const uint64_t pos = r < positions_.size() ? positions_[r] : r;
    return "row " + std::to_string(pos + 1);
  }
  const uint64_t line = streaming::file::general_file_loader::line_of_row(path_, r);
  if (line == 0) return "row " + std::to_string(r + 1) + " of " + path_;
  return "line " + std::to_string(line) + " of " + path_;
}

void throw_row_fault(STATUS_ENUM s, const std::string& what, const std::string& where,
                     const std::vector<cell_note>& cells, const std::string& reason) {
  std::string text = what + " failed: " + where;
  for (const auto& c : cells) {
    text += ", ";
    text += c.column >= 0 ? "column " + std::to_string(c.column) : std::string("no column");
    text += " (" + c.name + ") = " + shown(c.value);
  }
  text += ": " + reason;
  throw vorn_exception(s, text);
}

std::string value_fault(int32_t type, const std::string& text) {
  storage::prop_data v(type);
  if (v.set_value(text)) return {};
  const std::string word(property_type_word(type));
  switch (type) {
    case Bool:
      return "not a bool (1, 0, true or false)";
    case Int8:
    case Int16:
    case Int32:
    case Int64:
    case Timestamp:
      return integer_text(text) ? "out of the " + word + " range" : "not an integer";
    case Float32:
    case Float64: return is_number_text(text) ? "out of the " + word + " range" : "not a number";
    case Date:
      return "not a date (YYYY-MM-DD)";
    case DateTime:
      return "not a datetime (YYYY-MM-DD hh:mm:ss)";
    case Geometry:
      return "not a geometry (well-known text)";
    case String:
    case Text:
      return "not UTF-8 text (an invalid byte sequence at byte " + std::to_string(string_util::utf8_fault(text)) + ")";
    default:
      return "not a " + word + " value";
  }
}

void throw_node_refusal(const std::string& what, const entity_schema_s& schema, const std::vector<std::string>& cells,
                        const std::vector<int32_t>& pos, const std::string& where, const std::string& other) {
  const size_t n = std::min(schema.props.size(), cells.size());
  for (size_t i = 0; i < n; ++i) {
    const entity_property_i& p = schema.props[i];
    if (!p.is_valid()) continue;
    const std::string why = value_fault(p.type, cells[i]);
    if (!why.empty()) {
      throw_row_fault(S_INVALID_PARAMETER, what, where,
                      {{i < pos.size() ? pos[i] : -1, p.name, cells[i]}}, why);
    }
  }
  throw_duplicate_key(what, schema, cells, pos, where, other);
}

void throw_duplicate_key(const std::string& what, const entity_schema_s& schema, const std::vector<std::string>& cells,
                         const std::vector<int32_t>& pos, const std::string& where, const std::string& other) {
  // Every value converts: the row's unique key is taken. Name the key of the type's unique index
  // (the first, when there are several).
  std::vector<cell_note> key;
  std::string index_name;
  for (const auto& ix : schema.indexes) {
    if (ix.type != INDEX_UNIQUE) continue;
    index_name = ix.name;
    for (const auto& name : ix.props) {
      for (size_t i = 0; i < schema.props.size(); ++i) {
        if (schema.props[i].name != name) continue;
        key.push_back({i < pos.size() ? pos[i] : -1, name, i < cells.size() ? cells[i] : std::string()});
        break;
      }
    }
    break;
  }
  std::string reason = "duplicate key";
  if (!index_name.empty()) reason += " of the unique index " + index_name;
  reason += other.empty() ? ": the key is already taken" : ": " + other + " holds the same key";
  throw_row_fault(S_CONSTRAINT_VERIFICATION_FAILED, what, where, key, reason);
}

void throw_edge_refusal(const std::string& what, const entity_schema_s& edge, const std::vector<std::string>& cells,
                        const std::vector<int32_t>& pos, const std::string& where) {
  const size_t n = std::min(edge.props.size(), cells.size());
  for (size_t i = 0; i < n; ++i) {
    const entity_property_i& p = edge.props[i];
    if (!p.is_valid()) continue;
    const std::string why = value_fault(p.type, cells[i]);
    if (!why.empty()) {
      throw_row_fault(S_INVALID_PARAMETER, what, where, {{i < pos.size() ? pos[i] : -1, p.name, cells[i]}}, why);
    }
  }
  throw_row_fault(S_CONSTRAINT_VERIFICATION_FAILED, what, where, {}, "the storage refused the edge");
}

void throw_missing_endpoint(const std::string& what, const char* side, const entity_schema_s& node,
                            const std::vector<std::string>& names, const std::vector<int32_t>& slots,
                            const std::vector<int32_t>& pos, const std::vector<std::string>& cells,
                            const std::string& where) {
  std::vector<cell_note> key;
  std::string fault;
  for (size_t j = 0; j < names.size() && j < slots.size(); ++j) {
    const auto slot = static_cast<size_t>(slots[j]);
    const std::string value = slot < cells.size() ? cells[slot] : std::string();
    key.push_back({slot < pos.size() ? pos[slot] : -1, std::string(side) + "." + names[j], value});
    const entity_property_i* p = node.find_prop(names[j]);
    if (fault.empty() && p) {
      const std::string why = value_fault(p->type, value);
      if (!why.empty()) fault = std::string(side) + "." + names[j] + " " + shown(value) + " is " + why;
    }
  }
  if (!fault.empty()) throw_row_fault(S_INVALID_PARAMETER, what, where, key, fault);
  throw_row_fault(S_NODE_NOT_EXIST, what, where, key, "missing " + std::string(side) + ": no " + node.type +
                                                          " node has this key");
}

std::vector<size_t> unique_key_cells(const entity_schema_s& schema) {
  std::vector<size_t> keys;
  for (const auto& ix : schema.indexes) {
    if (ix.type != INDEX_UNIQUE) continue;
    for (const auto& name : ix.props) {
      for (size_t i = 0; i < schema.props.size(); ++i) {
        if (schema.props[i].name == name && schema.props[i].is_valid()) keys.push_back(i);
      }
    }
  }
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  return keys;
}

namespace {

// A key cell holds no value when it is empty, or when it holds only blanks and its property is not
// held as text: the value codec reads such a cell as no value, so the key would be the default.
bool no_key_value(std::string_view cell, int32_t type) {
  return cell.empty() || (!is_string_held_type(type) && string_util::trim_view(cell).empty());
}

// The first of the key places whose cell holds no value; type_of(j) is the type of key j.
template <class Cells, class Place, class TypeOf>
int32_t first_empty(const Cells& cells, const std::vector<Place>& keys, TypeOf type_of) {
  for (size_t j = 0; j < keys.size(); ++j) {
    const auto at = static_cast<size_t>(keys[j]);
    if (at >= cells.size() || no_key_value(cells[at], type_of(j))) return static_cast<int32_t>(j);
  }
  return -1;
}

// The type of key j of an endpoint side or a list of places (a text type past the list's end).
auto types_of(const std::vector<int32_t>& types) {
  return [&types](size_t j) { return j < types.size() ? types[j] : static_cast<int32_t>(String); };
}

constexpr const char* kEmptyKey = "the cell is empty or blank, or the row ends before it; a key takes no default";

template <class Cells>
std::string cell_at(const Cells& cells, size_t at) {
  return at < cells.size() ? std::string(cells[at]) : std::string();
}

template <class Cells>
void refuse_empty_key_of(const std::string& what, const entity_schema_s& schema, const std::vector<size_t>& keys,
                         const Cells& cells, const std::vector<int32_t>& pos, const row_source& source,
                         uint64_t row) {
  const int32_t j = first_empty(cells, keys, [&](size_t k) { return schema.props[keys[k]].type; });
  if (j < 0) return;
  const size_t i = keys[static_cast<size_t>(j)];
  throw_row_fault(S_INVALID_PARAMETER, what, source.where(row),
                  {{i < pos.size() ? pos[i] : -1, schema.props[i].name, cell_at(cells, i)}},
                  std::string("empty key: ") + kEmptyKey);
}

template <class Cells>
void refuse_empty_endpoint_of(const std::string& what, const char* side, const std::vector<std::string>& names,
                              const std::vector<int32_t>& slots, const std::vector<int32_t>& types,
                              const Cells& cells, const std::vector<int32_t>& pos, const row_source& source,
                              uint64_t row) {
  const int32_t j = first_empty(cells, slots, types_of(types));
  if (j < 0) return;
  const auto slot = static_cast<size_t>(slots[static_cast<size_t>(j)]);
  const std::string name = static_cast<size_t>(j) < names.size() ? names[static_cast<size_t>(j)] : std::string();
  throw_row_fault(S_INVALID_PARAMETER, what, source.where(row),
                  {{slot < pos.size() ? pos[slot] : -1, std::string(side) + "." + name, cell_at(cells, slot)}},
                  "empty " + std::string(side) + " key: " + kEmptyKey);
}

}  // namespace

int32_t first_empty_cell(const std::vector<std::string>& cells, const std::vector<int32_t>& keys,
                         const std::vector<int32_t>& types) {
  return first_empty(cells, keys, types_of(types));
}

void refuse_empty_key(const std::string& what, const entity_schema_s& schema, const std::vector<size_t>& keys,
                      const std::vector<std::string>& cells, const std::vector<int32_t>& pos, const row_source& source,
                      uint64_t row) {
  refuse_empty_key_of(what, schema, keys, cells, pos, source, row);
}

void refuse_empty_key(const std::string& what, const entity_schema_s& schema, const std::vector<size_t>& keys,
                      std::span<const std::string_view> cells, const std::vector<int32_t>& pos,
                      const row_source& source, uint64_t row) {
  refuse_empty_key_of(what, schema, keys, cells, pos, source, row);
}

void refuse_empty_endpoint(const std::string& what, const char* side, const std::vector<std::string>& names,
                           const std::vector<int32_t>& slots, const std::vector<int32_t>& types,
                           const std::vector<std::string>& cells, const std::vector<int32_t>& pos,
                           const row_source& source, uint64_t row) {
  refuse_empty_endpoint_of(what, side, names, slots, types, cells, pos, source, row);
}

void refuse_empty_endpoint(const std::string& what, const char* side, const std::vector<std::string>& names,
                           const std::vector<int32_t>& slots, const std::vector<int32_t>& types,
                           std::span<const std::string_view> cells, const std::vector<int32_t>& pos,
                           const row_source& source, uint64_t row) {
  refuse_empty_endpoint_of(what, side, names, slots, types, cells, pos, source, row);
}

std::vector<int32_t> key_types(const entity_schema_s& node, const std::vector<std::string>& names) {
  std::vector<int32_t> types;
  for (const auto& name : names) {
    const entity_property_i* p = node.find_prop(name);
    types.push_back(p ? p->type : static_cast<int32_t>(String));
  }
  return types;
}

}  // namespace vorn::graph::memdb::v2::import_detail
