// Column mapping of bulk imports: which input column fills which property, the column kinds, the
// separator, key defaults and key order, and the checks of import items.
#include <algorithm>
#include <map>

#include "bedrock/string_util.h"
#include "bedrock/vorn_exception.h"
#include "graph/inmem-db/src/v2/store/catalogue_link.h"
#include "graph/inmem-db/src/v2/import/graph_db_importer.h"

namespace vorn::graph {

bool iconf_file_type_valid(const std::string& file_type) {
  return string_util::equals_ignore_case(file_type, "csv") ||
         string_util::equals_ignore_case(file_type, "shp");
}

namespace {

// Column -> property names, in column order (a negative column, taken as unsigned, sorts last).
using column_map = std::map<uint64_t, std::vector<std::string>>;

void add_columns(column_map& m, const std::vector<iconf_prop_col_s>& cols, const std::string& prefix) {
  for (const auto& c : cols) {
    m[static_cast<uint64_t>(static_cast<int64_t>(c.column))].push_back(prefix + c.name);
  }
}

bool report_duplicates(const column_map& m, std::string* msg) {
  bool dup = false;
  std::string text = "duplicate columns";
  for (const auto& [col, names] : m) {
    if (names.size() < 2) continue;
    dup = true;
    text += string_util::str_format(", column(%d):[%s]", static_cast<int32_t>(col),
                                    string_util::concat_str(names, ",").c_str());
  }
  if (dup && msg) *msg = std::move(text);
  return dup;
}

bool endpoint_unique(const iconf_endpoint_s& side, std::vector<int32_t>& cols,
                     std::vector<std::string>& names) {
  cols.assign(side.unique.size(), -1);
  names.assign(side.unique.size(), std::string());
  if (side.unique.empty()) return false;
  for (size_t i = 0; i < side.unique.size(); ++i) {
    if (side.unique[i].column < 0) return false;
    cols[i] = side.unique[i].column;
    names[i] = side.unique[i].name;
  }
  return true;
}

}  // namespace

bool iconf_node_item_s::has_dup_cols(std::string* msg) const {
  column_map m;
  add_columns(m, props, "");
  return report_duplicates(m, msg);
}

bool iconf_edge_item_s::has_dup_cols(std::string* msg) const {
  column_map m;
  add_columns(m, props, "");
  add_columns(m, start_node.unique, "start_node.");
  add_columns(m, end_node.unique, "end_node.");
  return report_duplicates(m, msg);
}

bool iconf_edge_item_s::get_start_node_unique(std::vector<int32_t>& cols,
                                              std::vector<std::string>& names) const {
  return endpoint_unique(start_node, cols, names);
}

bool iconf_edge_item_s::get_end_node_unique(std::vector<int32_t>& cols,
                                            std::vector<std::string>& names) const {
  return endpoint_unique(end_node, cols, names);
}

std::vector<std::string> entity_schema_s::get_prop_default(const std::vector<std::string>& names) const {
  std::vector<std::string> out(names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    if (const entity_property_i* p = find_prop(names[i])) out[i] = p->default_value;
  }
  return out;
}

bool index::check_props(const std::vector<std::string>& names, std::vector<int32_t>* order) const {
  if (names.size() != props.size()) return false;
  std::vector<int32_t> pos(props.size(), -1);
  std::vector<char> taken(props.size(), 0);
  for (size_t i = 0; i < names.size(); ++i) {
    for (size_t j = 0; j < props.size(); ++j) {
      if (names[i] == props[j]) pos[i] = static_cast<int32_t>(j);
    }
    // A key name given twice would leave one index property without a value: refuse it.
    if (pos[i] < 0 || taken[pos[i]]) return false;
    taken[pos[i]] = 1;
  }
  if (order) *order = std::move(pos);
  return true;
}

}  // namespace vorn::graph

namespace vorn::graph::utils::property {

namespace {
int32_t column_of(const std::vector<iconf_prop_col_s>& cols, const std::string& name) {
  for (const auto& c : cols) {
    if (c.name == name) return c.column;
  }
  return -1;
}

// What a refusal of a property without a column adds: the type, and the columns of the item that
// name no property of it (a misspelt property name, most likely).
std::string missing_column_detail(const entity_schema_s& schema, const char* kind,
                                  const std::vector<iconf_prop_col_s>& cols) {
  std::string unknown;
  for (const auto& c : cols)
    if (schema.find_prop(c.name) == nullptr) unknown += (unknown.empty() ? "\"" : ", \"") + c.name + "\"";
  std::string text = std::string(" (") + kind + " type \"" + schema.type + "\"";
  if (!unknown.empty()) text += "; the configuration's columns " + unknown + " name no property of it";
  return text + ")";
}
}  // namespace

STATUS_ENUM get_prop_output_pos(const entity_schema_s& schema, const iconf_node_item_s& item,
                                std::vector<int32_t>& pos) {
  std::string msg;
  if (item.has_dup_cols(&msg)) throw vorn_exception(S_INVALID_PARAMETER, msg);
  pos.assign(schema.props.size(), -1);
  for (size_t i = 0; i < schema.props.size(); ++i) {
    const entity_property_i& p = schema.props[i];
    if (!p.is_valid()) continue;
    const int32_t c = column_of(item.props, p.name);
    if (c < 0 && p.type != Geometry) {
      throw vorn_exception(S_INVALID_PARAMETER, "invalid (or missing) column for property: " + p.name +
                                                    missing_column_detail(schema, "node", item.props));
    }
    pos[i] = c < 0 ? -1 : c;
  }
  return S_OK;
}

STATUS_ENUM get_prop_output_pos(const entity_schema_s& edge, const entity_schema_s& start,
                                const entity_schema_s& end, const iconf_edge_item_s& item,
                                std::vector<int32_t>& pos, std::vector<int32_t>& start_slots,
                                std::vector<int32_t>& end_slots, std::vector<std::string>& start_names,
                                std::vector<std::string>& end_names) {
  std::string msg;
  if (item.has_dup_cols(&msg)) throw vorn_exception(S_INVALID_PARAMETER, msg);
  std::vector<int32_t> start_cols, end_cols;
  if (!item.get_start_node_unique(start_cols, start_names)) {
    throw vorn_exception(S_INVALID_PARAMETER, "invalid (or missing) column for start_node: " + start.type);
  }
  if (!item.get_end_node_unique(end_cols, end_names)) {
    throw vorn_exception(S_INVALID_PARAMETER, "invalid (or missing) column for end_node: " + end.type);
  }
  const size_t m = edge.props.size();
  pos.assign(m + start_cols.size() + end_cols.size(), -1);
  for (size_t i = 0; i < m; ++i) {
    const entity_property_i& p = edge.props[i];
    if (!p.is_valid()) continue;
    const int32_t c = column_of(item.props, p.name);
    if (c < 0) {
      throw vorn_exception(S_INVALID_PARAMETER, "invalid (or missing) column for edge property: " + p.name +
                                                    missing_column_detail(edge, "edge", item.props));
    }
    pos[i] = c;
  }
  start_slots.resize(start_cols.size());
  for (size_t j = 0; j < start_cols.size(); ++j) {
    pos[m + j] = start_cols[j];
    start_slots[j] = static_cast<int32_t>(m + j);
  }
  end_slots.resize(end_cols.size());
  for (size_t j = 0; j < end_cols.size(); ++j) {
    const size_t k = m + start_cols.size() + j;
    pos[k] = end_cols[j];
    end_slots[j] = static_cast<int32_t>(k);
  }
  return S_OK;
}

}  // namespace vorn::graph::utils::property

namespace vorn::graph::memdb::v2 {

using streaming::file::ColumnType;

std::vector<ColumnType> graph_db_importer::get_column_types(const entity_schema_s& schema,
                                                            uint64_t column_cnt,
                                                            const std::vector<iconf_prop_col_s>& props,
                                                            ColumnType fill) {
  std::vector<ColumnType> kinds(column_cnt, fill);
  const size_t valid = static_cast<size_t>(
      std::count_if(schema.props.begin(), schema.props.end(), [](const auto& p) { return p.is_valid(); }));
  if (column_cnt < valid) {
    throw vorn_exception(S_INTERNAL_SERVER_ERROR,
                         string_util::str_format("invalid size: es(%s).props.size(%d) > column_cnt(%d)",
                                                 schema.type.c_str(), static_cast<int>(schema.props.size()),
                                                 static_cast<int>(column_cnt)));
  }
  for (const auto& c : props) {
    if (c.column < 0 || static_cast<uint64_t>(c.column) >= column_cnt) {
      throw vorn_exception(S_INTERNAL_SERVER_ERROR,
                           string_util::str_format("invalid property columns: es(%s)", schema.type.c_str()));
    }
  }
  for (const auto& p : schema.props) {
    if (!p.is_valid()) continue;
    auto it = std::find_if(props.begin(), props.end(), [&](const auto& c) { return c.name == p.name; });
    if (it == props.end()) {
      throw vorn_exception(S_INVALID_PARAMETER,
                           string_util::str_format("missing property name: es(%s), property(%s)",
                                                   schema.type.c_str(), p.name.c_str()));
    }
    if (p.type == Map) kinds[it->column] = ColumnType::Map;
    if (p.type == Array) kinds[it->column] = ColumnType::Array;
  }
  return kinds;
}

char graph_db_importer::get_column_sep(const db_manager* dbm) {
  return column_sep_of(catalogue_import_separator(dbm));
}

char graph_db_importer::column_sep_of(const std::string& configured) {
  if (configured.empty()) return ',';
  // A configuration file cannot hold a tab as a value (values are trimmed): it is written \t.
  if (configured == "\\t") return '\t';
  const unsigned char c = static_cast<unsigned char>(configured[0]);
  // A line end cannot separate cells, and a byte of a multi-byte character would split other
  // characters that share it.
  if (c == '\n' || c == '\r' || c >= 0x80) {
    throw vorn_exception(S_INVALID_PARAMETER,
                         "invalid db.data.import.col.sep: \"" + configured +
                             "\" (the separator is one byte: an ASCII character, or \\t for a tab)");
  }
  return static_cast<char>(c);
}

namespace import_utils {
void clear_empty_lines(std::vector<std::vector<std::string>>& rows) {
  rows.erase(std::remove_if(rows.begin(), rows.end(), [](const auto& r) { return r.empty(); }), rows.end());
}
}  // namespace import_utils

}  // namespace vorn::graph::memdb::v2
