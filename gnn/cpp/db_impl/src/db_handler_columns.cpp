// Property columns towards training: typed columns of a node type, flat row-major blocks of listed
// nodes and of whole edge types, rows of text values, the split of a type's properties into typed
// blocks, and the label and feature summary of a node type.
//
// Every value comes from the graph's column reads (the handler decides which read, which ids, which
// fill value and which order) and is written once into the caller's output, sized once. A type name
// the schema lacks gives S_INVALID_PARAMETER (7) naming it; an empty name list selects every
// property of the type (the graph's reads are handed no list).
//
// Numeric reads (check_numeric_read): the graph reads a string or text property through a 4- or
// 8-byte read as its dictionary codes, which are no values of the property, so a numeric read of
// one is refused (S_INVALID_TYPE (13)); a read of every property of a type some of whose properties
// the read cannot take is refused as a whole, naming them (S_SIZE_MISMATCH (96)). Listed node ids:
// an id beyond the node table throws std::out_of_range, a node of another type S_INVALID_PARAMETER
// (7), both naming the id (check_listed_ids).
#include <algorithm>
#include <climits>
#include <cmath>
#include <set>
#include <stdexcept>
#include <string>
#include <type_traits>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/combinable.h>
#include <oneapi/tbb/parallel_for.h>

#include "bedrock/string_util.h"
#include "bedrock/vorn_exception.h"
#include "gnn/cpp/db_impl/src/db_handler.h"
#include "gnn/cpp/db_impl/src/handler_internal.h"
#include "gnn/cpp/db_impl/src/id_map_caches.h"
#include "graph/inmem-db/src/v2/columns/kept_column_reads.h"
#include "graph/inmem-db/src/v2/records/cell_codec.h"
#include "graph/inmem-db/src/v2/graph_data_interface2.h"

namespace vorn::gnn::db_impl {

using namespace vorn::graph;
using detail::check_status;
using detail::throw_status;
using storage::prop_data;

namespace {

constexpr int INT_FILL = -2147483648;
constexpr float FLOAT_FILL = -2147483648.0f;
constexpr double DOUBLE_FILL = -2147483648.0;
// Rows per chunk of the typed column pass: a multiple of the bits of one word of a packed bool
// column.
constexpr size_t BOOL_SAFE_ROWS = 256;

// The names to hand a graph read: null for "every property".
std::vector<std::string>* selection(const std::vector<std::string>& names, std::vector<std::string>& copy) {
  if (names.empty()) return nullptr;
  copy = names;
  return &copy;
}

// A stored value as an int32 cell of the "other" block: integers that fit exactly, everything else
// (a missing value, an integer outside int32, a non-numeric kind) the fill value.
int other_cell(prop_data& v) {
  if (v.is_null()) return INT_FILL;
  switch (v.get_type()) {
    case Bool: return v.get_bool_value() ? 1 : 0;
    case Int8: return v.get_int8_value();
    case Int16: return v.get_int16_value();
    case Int32: return v.get_int32_value();
    case Int64:
    case Timestamp: {
      const int64_t x = v.get_int64_value();
      return x >= INT32_MIN && x <= INT32_MAX ? static_cast<int>(x) : INT_FILL;
    }
    default: return INT_FILL;
  }
}

// A stored value as a double; false for a missing value or a non-numeric kind.
bool numeric_value(prop_data& v, double& out) {
  memdb::v2::cell_t<double> c;
  if (memdb::v2::trans_prop_value<double>(v, c) != memdb::v2::stored_value::converted) return false;
  out = c;
  return true;
}

int truncated(double v) { return memdb::v2::truncate_to<int>(v); }

bool holds_text(int32_t type) { return type == String || type == Text; }

// How a read into cells of T is named in messages.
template <class T>
constexpr const char* cell_word() {
  if constexpr (std::is_same_v<T, bool>) return "bool";
  else if constexpr (std::is_same_v<T, int>) return "int32";
  else if constexpr (std::is_same_v<T, long long>) return "int64";
  else if constexpr (std::is_same_v<T, float>) return "float32";
  else return "float64";
}

// A numeric read into cells of T of the named properties of type t (every property without names);
// kind is "node" or "edge". A named string or text property throws S_INVALID_TYPE (13); without
// names, every property the read cannot take (text, or one the cell codec's readable_as refuses) is
// named in one S_SIZE_MISMATCH (96). Names the type lacks are left to the read, which names them.
template <class T>
void check_numeric_read(const entity_schema_s& t, const char* kind, const std::vector<std::string>& names) {
  const std::string owner = std::string(kind) + " type \"" + t.type + "\"";
  if (!names.empty()) {
    for (const auto& name : names) {
      const entity_property_i* p = t.find_prop(name);
      if (p != nullptr && holds_text(p->type))
        throw vorn_exception(S_INVALID_TYPE,
                             "property \"" + name + "\" of " + owner + " holds text (" +
                                 std::string(property_type_word(p->type)) + "): read as " + cell_word<T>() +
                                 " it would give dictionary codes, not its values; read it as text (get_" + kind +
                                 "_props2string)");
    }
    return;
  }
  std::string refused;
  for (const auto& p : t.props) {
    if (!holds_text(p.type) && memdb::v2::readable_as(p.type, memdb::v2::target_size<T>())) continue;
    refused += (refused.empty() ? "" : ", ") + ("\"" + p.name + "\" is " + std::string(property_type_word(p.type)));
  }
  if (!refused.empty())
    throw vorn_exception(S_SIZE_MISMATCH, owner + ": reading every property as " + cell_word<T>() +
                                              " needs properties " + cell_word<T>() + " can hold, but " + refused +
                                              ": name the properties to read, or read the type by value group (get_" +
                                              kind + "_all_props_with_type_diff)");
}

// Throws for the first listed id (by position) that is no node of type t and no empty record:
// std::out_of_range for an id beyond the node table, vorn_exception S_INVALID_PARAMETER (7) for a
// node of another type; both name the id. Nothing is thrown when every id is fine.
void check_listed_ids(memdb::graph_data_interface2& g, const entity_schema_s& t, const std::vector<uint32_t>& ids) {
  const size_t count = g.get_node_id_size();
  for (uint32_t id : ids) {
    if (id >= count)
      throw std::out_of_range(string_util::str_format("node id %u is beyond the node table (%zu ids)",
                                                      static_cast<unsigned>(id), count));
    const uint8_t type = g.get_node_type_i(id);
    if (type >= EMPTY_TYPE || type == t.type_i) continue;
    const entity_schema_s* other = nullptr;
    const graph_schema_s schema = detail::read_schema(g);
    for (const auto& n : schema.node_schema)
      if (n.type_i == type) other = &n;
    throw vorn_exception(S_INVALID_PARAMETER, "node id " + std::to_string(id) + " is a node of type \"" +
                                                  (other ? other->type : std::to_string(type)) +
                                                  "\", not of node type \"" + t.type + "\"");
  }
}

// A block of rows (one per node or edge, one value per name) to n x P cells, each from cell(value).
template <class C, class Cell>
void row_block(std::vector<std::vector<prop_data>>& rows, size_t names, C fill, const Cell& cell, std::vector<C>& out) {
  std::vector<C> cells(rows.size() * names, fill);
  tbb::parallel_for(tbb::blocked_range<size_t>(0, rows.size()), [&](const tbb::blocked_range<size_t>& r) {
    for (size_t i = r.begin(); i < r.end(); ++i)
      for (size_t j = 0; j < std::min(names, rows[i].size()); ++j) cells[i * names + j] = cell(rows[i][j]);
  });
  out.swap(cells);
}

// A stored value as a float32 feature cell: a number rounded to nearest, anything else (a missing
// value, a non-numeric kind) the fill value.
float feature_cell(prop_data& v) {
  double x = 0;
  return numeric_value(v, x) ? static_cast<float>(x) : FLOAT_FILL;
}

// The property groups of the type split, each in the type's property order.
struct split_groups {
  std::vector<std::string> others, feats, bools, ints, longs, floats, doubles;
};

split_groups split_props(const entity_schema_s& t, const std::vector<std::string>& excluded) {
  split_groups g;
  for (const auto& p : t.props) {
    if (std::find(excluded.begin(), excluded.end(), p.name) != excluded.end()) continue;
    if (p.name.compare(0, 4, "feat") == 0) {
      g.feats.push_back(p.name);
      continue;
    }
    switch (p.type) {
      case Bool: g.bools.push_back(p.name); break;
      case Int32: g.ints.push_back(p.name); break;
      case Int64: g.longs.push_back(p.name); break;
      case Float32: g.floats.push_back(p.name); break;
      case Float64: g.doubles.push_back(p.name); break;
      default: g.others.push_back(p.name); break;
    }
  }
  return g;
}

// n rows of text values, row i from read(i, values); a row that cannot be read (a node or edge beyond
// the table or deleted) is empty.
template <class Read>
void text_rows(size_t n, std::vector<std::vector<std::string>>& rows, const Read& read) {
  rows.resize(n);
  tbb::parallel_for(tbb::blocked_range<size_t>(0, n), [&](const tbb::blocked_range<size_t>& r) {
    for (size_t i = r.begin(); i < r.end(); ++i) {
      std::vector<std::string> values;
      if (read(i, values) != S_OK) values.clear();
      rows[i] = std::move(values);
    }
  });
}

std::vector<edge_id_basic> type_edge_keys(memdb::graph_data_interface2& g, const edge_id_map_cache* cache,
                                          uint8_t type) {
  if (cache) return cache->keys_of(type);
  std::vector<edge_id_basic> keys;
  check_status(g.get_edge_id(keys, type));
  return keys;
}

// The blocks of the type split of type t, each from one graph read of its group's names (empty
// groups are not read): a node type's listed ids (ids), or every edge of an edge type (ids null; the
// row reads take the type's edge keys from the cache when there is one). A missing bool reads false
// for nodes, true for edges. The "other" block and a feature block holding a property that a 4-byte
// read cannot take (text, or an 8-byte value) are read as rows of stored values and converted cell
// by cell, so every property has its place whatever its width.
void read_type_split(memdb::graph_data_interface2& g, const entity_schema_s& t, const std::vector<uint32_t>* ids,
                     const edge_id_map_cache* cache, const std::vector<std::string>& excluded,
                     std::vector<bool>& bools, std::vector<int>& ints, std::vector<long long>& longs,
                     std::vector<float>& floats, std::vector<float>& feats, std::vector<double>& doubles,
                     std::vector<int>& others) {
  const uint8_t ti = t.type_i;
  const auto read = [&](auto fill, auto& out, std::vector<std::string>* names) {
    return ids ? g.get_node_i(*ids, fill, out, false, names) : g.get_edge_i(ti, fill, out, false, names);
  };
  const auto read_rows = [&](std::vector<std::string>& names, std::vector<std::vector<prop_data>>& rows) {
    check_status(ids ? g.get_node_i(*ids, rows, false, &names)
                     : g.get_edge_i(ti, type_edge_keys(g, cache, ti), rows, false, &names));
  };
  split_groups s = split_props(t, excluded);
  if (!s.others.empty()) {
    std::vector<std::vector<prop_data>> rows;
    read_rows(s.others, rows);
    row_block(rows, s.others.size(), INT_FILL, other_cell, others);
  }
  if (!s.feats.empty()) {
    const bool typed = std::all_of(s.feats.begin(), s.feats.end(), [&](const std::string& name) {
      const entity_property_i* p = t.find_prop(name);
      return p != nullptr && !holds_text(p->type) && memdb::v2::readable_as(p->type, 4);
    });
    if (typed) {
      check_status(read(FLOAT_FILL, feats, &s.feats));
    } else {
      std::vector<std::vector<prop_data>> rows;
      read_rows(s.feats, rows);
      row_block(rows, s.feats.size(), FLOAT_FILL, feature_cell, feats);
    }
  }
  if (!s.bools.empty()) check_status(read(ids == nullptr, bools, &s.bools));
  if (!s.ints.empty()) check_status(read(INT_FILL, ints, &s.ints));
  if (!s.longs.empty()) check_status(read(static_cast<long long>(INT_FILL), longs, &s.longs));
  if (!s.floats.empty()) check_status(read(FLOAT_FILL, floats, &s.floats));
  if (!s.doubles.empty()) check_status(read(DOUBLE_FILL, doubles, &s.doubles));
}

}  // namespace

// ---- typed columns of a node type -----------------------------------------------------------------------

void set_data_with_type(const entity_schema_s& schema, std::vector<std::vector<prop_data>>& rows,
                        const std::vector<std::string>& names,
                        std::vector<std::pair<std::string, std::vector<bool>>>& bools,
                        std::vector<std::pair<std::string, std::vector<int8_t>>>& int8s,
                        std::vector<std::pair<std::string, std::vector<int16_t>>>& int16s,
                        std::vector<std::pair<std::string, std::vector<int32_t>>>& int32s,
                        std::vector<std::pair<std::string, std::vector<int64_t>>>& int64s,
                        std::vector<std::pair<std::string, std::vector<float>>>& floats,
                        std::vector<std::pair<std::string, std::vector<double>>>& doubles,
                        std::vector<std::pair<std::string, std::vector<std::string>>>& strings) {
  const size_t k = names.size(), n = rows.size();
  std::vector<int32_t> kinds(k);
  for (size_t j = 0; j < k; ++j) {
    const entity_property_i* p = schema.find_prop(names[j]);
    if (p == nullptr)
      throw vorn_exception(S_INVALID_PARAMETER, "invalid include_props: property(\"" + names[j] +
                                                    "\") is not defined on node(\"" + schema.type + "\")");
    kinds[j] = p->type;
  }
  bools.resize(k);
  int8s.resize(k);
  int16s.resize(k);
  int32s.resize(k);
  int64s.resize(k);
  floats.resize(k);
  doubles.resize(k);
  strings.resize(k);
  for (size_t j = 0; j < k; ++j) {
    switch (kinds[j]) {
      case Bool: bools[j] = {names[j], std::vector<bool>(n, false)}; break;
      case Int8: int8s[j] = {names[j], std::vector<int8_t>(n, 0)}; break;
      case Int16: int16s[j] = {names[j], std::vector<int16_t>(n, 0)}; break;
      case Int32: int32s[j] = {names[j], std::vector<int32_t>(n, 0)}; break;
      case Int64: int64s[j] = {names[j], std::vector<int64_t>(n, 0)}; break;
      case Float32: floats[j] = {names[j], std::vector<float>(n, 0.0f)}; break;
      case Float64: doubles[j] = {names[j], std::vector<double>(n, 0.0)}; break;
      default: strings[j] = {names[j], std::vector<std::string>(n)}; break;
    }
  }
  // Rows go by chunks of BOOL_SAFE_ROWS, so every chunk starts at a word boundary of the packed bool
  // columns and no two workers write one word.
  const size_t chunks = (n + BOOL_SAFE_ROWS - 1) / BOOL_SAFE_ROWS;
  tbb::parallel_for(tbb::blocked_range<size_t>(0, chunks), [&](const tbb::blocked_range<size_t>& r) {
    for (size_t i = r.begin() * BOOL_SAFE_ROWS, e = std::min(n, r.end() * BOOL_SAFE_ROWS); i < e; ++i) {
      auto& row = rows[i];
      for (size_t j = 0; j < std::min(k, row.size()); ++j) {
        prop_data& v = row[j];
        switch (kinds[j]) {
          case Bool: bools[j].second[i] = v.get_bool_value(); break;
          case Int8: int8s[j].second[i] = v.get_int8_value(); break;
          case Int16: int16s[j].second[i] = v.get_int16_value(); break;
          case Int32: int32s[j].second[i] = v.get_int32_value(); break;
          case Int64: int64s[j].second[i] = v.get_int64_value(); break;
          case Float32: floats[j].second[i] = v.get_float_value(); break;
          case Float64: doubles[j].second[i] = v.get_double_value(); break;
          default: strings[j].second[i] = v.get_str_value(); break;
        }
      }
    }
  });
}

void db_handler::get_node_props_by_type_prop_names(
    const std::string& node_type, const std::vector<std::string>& names,
    std::vector<std::pair<std::string, std::vector<bool>>>& bools,
    std::vector<std::pair<std::string, std::vector<int8_t>>>& int8s,
    std::vector<std::pair<std::string, std::vector<int16_t>>>& int16s,
    std::vector<std::pair<std::string, std::vector<int32_t>>>& int32s,
    std::vector<std::pair<std::string, std::vector<int64_t>>>& int64s,
    std::vector<std::pair<std::string, std::vector<float>>>& floats,
    std::vector<std::pair<std::string, std::vector<double>>>& doubles,
    std::vector<std::pair<std::string, std::vector<std::string>>>& strings) {
  const graph_ptr g = require_graph();
  const graph_schema_s schema = detail::read_schema(*g);
  const entity_schema_s& t = detail::require_type(schema.node_schema, node_type, "node type");
  const std::vector<uint32_t> ids = type_node_ids(*g, t.type_i);
  if (ids.empty()) return;
  std::vector<std::string> all;
  if (names.empty())
    for (const auto& p : t.props) all.push_back(p.name);
  const std::vector<std::string>& used = names.empty() ? all : names;
  std::vector<std::vector<prop_data>> rows;
  check_status(g->get_node_i(ids, rows, false, names.empty() ? nullptr : &names));
  set_data_with_type(t, rows, used, bools, int8s, int16s, int32s, int64s, floats, doubles, strings);
}

void db_handler::get_node_props_by_type_with_name_filter(const std::string& node_type, const std::string& prefix,
                                                         std::vector<std::pair<int, std::string>>& out) {
  const graph_ptr g = require_graph();
  entity_schema_s t;
  if (g->get_node_schema(node_type, t, false) != S_OK)
    throw vorn_exception(S_INVALID_PARAMETER, detail::missing_type("node type", node_type));
  for (const auto& p : t.props)
    if (prefix.empty() || p.name.compare(0, prefix.size(), prefix) != 0)
      out.emplace_back(static_cast<int>(p.type), p.name);
}

// ---- the type split -----------------------------------------------------------------------------------

void db_handler::get_node_all_props_with_type_diff(const std::string& node_type, std::vector<bool>& bools,
                                                   std::vector<int>& ints, std::vector<long long>& longs,
                                                   std::vector<float>& floats, std::vector<float>& feats,
                                                   std::vector<double>& doubles, std::vector<int>& others,
                                                   const std::vector<std::string>& excluded) {
  const graph_ptr g = require_graph();
  const graph_schema_s schema = detail::read_schema(*g);
  const entity_schema_s& t = detail::require_type(schema.node_schema, node_type, "node type");
  const std::vector<uint32_t> ids = type_node_ids(*g, t.type_i);
  if (ids.empty()) throw vorn_exception(S_NOT_FOUND, "node type \"" + node_type + "\" has no nodes");
  read_type_split(*g, t, &ids, nullptr, excluded, bools, ints, longs, floats, feats, doubles, others);
}

void db_handler::get_edge_all_props_with_type_diff(const std::string& edge_type, std::vector<bool>& bools,
                                                   std::vector<int>& ints, std::vector<long long>& longs,
                                                   std::vector<float>& floats, std::vector<float>& feats,
                                                   std::vector<double>& doubles, std::vector<int>& others,
                                                   const std::vector<std::string>& excluded) {
  const graph_ptr g = require_graph();
  const graph_schema_s schema = detail::read_schema(*g);
  const entity_schema_s& t = detail::require_type(schema.edge_schema, edge_type, "edge type");
  read_type_split(*g, t, nullptr, edge_cache.get(), excluded, bools, ints, longs, floats, feats, doubles, others);
}

// ---- label and feature summary ----------------------------------------------------------------------

void db_handler::get_label_num_and_max_feats(uint32_t& label_num, int32_t& max_feat, const std::string& node_type,
                                             const std::string& label, const std::vector<const char*>& excluded) {
  const graph_ptr g = require_graph();
  const graph_schema_s schema = detail::read_schema(*g);
  const entity_schema_s& t = detail::require_type(schema.node_schema, node_type, "node type");
  size_t label_col = t.props.size();
  std::vector<char> counted(t.props.size(), excluded.empty() ? 1 : 0);
  for (size_t j = 0; j < t.props.size(); ++j) {
    if (t.props[j].name == label && label_col == t.props.size()) label_col = j;
    if (!excluded.empty())
      counted[j] = std::none_of(excluded.begin(), excluded.end(),
                                [&](const char* x) { return x != nullptr && t.props[j].name == x; });
  }
  if (label_col == t.props.size())
    throw vorn_exception(S_INVALID_PARAMETER,
                         "node type \"" + node_type + "\" has no property \"" + label + "\" (the label)");

  const std::vector<uint32_t> ids = type_node_ids(*g, t.type_i);
  label_num = 0;
  max_feat = INT_FILL;
  if (ids.empty()) return;
  std::vector<std::vector<prop_data>> rows;
  check_status(g->get_node_i(ids, rows, false, nullptr));

  // Labels: distinct truncated values per worker, merged after the pass. The largest value is taken
  // over the float form of every counted cell (a missing or non-numeric cell reads as the fill
  // value) and truncated once at the end.
  tbb::combinable<std::set<int>> labels;
  tbb::combinable<float> largest([] { return FLOAT_FILL; });
  tbb::parallel_for(tbb::blocked_range<size_t>(0, rows.size()), [&](const tbb::blocked_range<size_t>& r) {
    auto& mine = labels.local();
    float& top = largest.local();
    for (size_t i = r.begin(); i < r.end(); ++i) {
      auto& row = rows[i];
      double v = 0;
      mine.insert(label_col < row.size() && numeric_value(row[label_col], v) ? truncated(v) : INT_FILL);
      for (size_t j = 0; j < std::min(row.size(), counted.size()); ++j) {
        if (!counted[j]) continue;
        const float f = numeric_value(row[j], v) ? static_cast<float>(v) : FLOAT_FILL;
        if (f > top) top = f;
      }
    }
  });
  std::set<int> all;
  labels.combine_each([&](const std::set<int>& s) { all.insert(s.begin(), s.end()); });
  label_num = static_cast<uint32_t>(all.size());
  max_feat = truncated(largest.combine([](float a, float b) { return std::max(a, b); }));
}

// ---- flat blocks of listed nodes ------------------------------------------------------------------------

template <class T>
void db_handler::node_column(const std::string& node_type, std::vector<T>& out, std::vector<uint32_t>& ids,
                             const std::vector<std::string>& names, T fill) {
  const graph_ptr g = require_graph();
  // One type's schema, not the graph's: this runs once per feature call.
  entity_schema_s t;
  if (g->get_node_schema(node_type, t, false) != S_OK || t.type_i >= EMPTY_TYPE)
    throw vorn_exception(S_INVALID_PARAMETER, detail::missing_type("node type", node_type));
  check_numeric_read<T>(t, "node", names);
  if (ids.empty()) ids = type_node_ids(*g, t.type_i);
  if (ids.empty()) {
    out.clear();
    return;
  }
  // The read takes its columns from the type of the listed nodes: they must be of the named type.
  // It checks every id; a refusal is looked into here, so that the id is named.
  check_listed_ids(*g, t, std::vector<uint32_t>(1, ids[0]));
  std::vector<std::string> copy;
  try {
    check_status(g->get_node_i(ids, fill, out, false, selection(names, copy)));
  } catch (const vorn_exception& e) {
    if (e.status() == S_INVALID_PARAMETER) check_listed_ids(*g, t, ids);
    throw;
  }
}

void db_handler::get_node_list_props_as_bool_1darray(const std::string& node_type, std::vector<bool>& out,
                                                     std::vector<uint32_t>& ids,
                                                     const std::vector<std::string>& names) {
  node_column<bool>(node_type, out, ids, names, true);
}
void db_handler::get_node_list_props_as_int_1darray(const std::string& node_type, std::vector<int>& out,
                                                    std::vector<uint32_t>& ids, const std::vector<std::string>& names) {
  node_column<int>(node_type, out, ids, names, INT_FILL);
}
void db_handler::get_node_list_props_as_long_1darray(const std::string& node_type, std::vector<long long>& out,
                                                     std::vector<uint32_t>& ids,
                                                     const std::vector<std::string>& names) {
  node_column<long long>(node_type, out, ids, names, INT_FILL);
}
void db_handler::get_node_list_props_as_float_1darray(const std::string& node_type, std::vector<float>& out,
                                                      std::vector<uint32_t>& ids,
                                                      const std::vector<std::string>& names) {
  node_column<float>(node_type, out, ids, names, FLOAT_FILL);
}
void db_handler::get_node_list_props_as_double_1darray(const std::string& node_type, std::vector<double>& out,
                                                       std::vector<uint32_t>& ids,
                                                       const std::vector<std::string>& names) {
  node_column<double>(node_type, out, ids, names, DOUBLE_FILL);
}

template <class T, class Id>
bool db_handler::kept_columns_into(const std::string& node_type, const Id* ids, size_t n,
                                   const std::vector<std::string>& names, T fill, T* out) noexcept {
  try {
    if (!holds_loaded_graph()) return false;
    entity_schema_s t;
    if (gdi->get_node_schema(node_type, t, false) != S_OK || t.type_i >= EMPTY_TYPE) return false;
    // Text is refused by the checked read, which names the property.
    for (const auto& name : names)
      if (const entity_property_i* p = t.find_prop(name); p == nullptr || holds_text(p->type)) return false;
    return memdb::v2::read_kept_node_columns<T, Id>(*gdi, t.type_i, ids, n, names, fill, out);
  } catch (...) {
    return false;
  }
}

#define VORN_COLUMNS_INTO(Id, T, FILL)                                                                   \
  bool db_handler::node_columns_into(const std::string& node_type, const Id* ids, size_t n,              \
                                     const std::vector<std::string>& names, T* out) noexcept {           \
    return kept_columns_into<T, Id>(node_type, ids, n, names, FILL, out);                                \
  }
VORN_COLUMNS_INTO(int64_t, int, INT_FILL)
VORN_COLUMNS_INTO(int64_t, long long, INT_FILL)
VORN_COLUMNS_INTO(int64_t, float, FLOAT_FILL)
VORN_COLUMNS_INTO(int64_t, double, DOUBLE_FILL)
VORN_COLUMNS_INTO(uint32_t, int, INT_FILL)
VORN_COLUMNS_INTO(uint32_t, long long, INT_FILL)
VORN_COLUMNS_INTO(uint32_t, float, FLOAT_FILL)
VORN_COLUMNS_INTO(uint32_t, double, DOUBLE_FILL)
#undef VORN_COLUMNS_INTO

void db_handler::get_node_list_props_as_string(const std::string& node_type,
                                               std::vector<std::vector<std::string>>& rows, std::vector<uint32_t>& ids,
                                               const std::vector<std::string>& names) {
  const graph_ptr g = require_graph();
  const entity_schema_s t = detail::require_type(detail::read_schema(*g).node_schema, node_type, "node type");
  // Named as the numeric reads name them: an unknown property, an id beyond the table or of another
  // type (a row read of such a node would come back empty, not refused).
  memdb::v2::select_props(t, &names,
                          [&](const std::string& name) { return memdb::v2::node_name_missing(name, t.type); });
  if (ids.empty()) ids = type_node_ids(*g, t.type_i);
  else check_listed_ids(*g, t, ids);
  text_rows(ids.size(), rows, [&](size_t i, std::vector<std::string>& values) {
    return names.empty() ? g->get_node_s(ids[i], values) : g->get_node_s(ids[i], names, values);
  });
}

// ---- whole edge types -----------------------------------------------------------------------------------

template <class T>
void get_edge_list_props_template_1darray(const graph_ptr& graph, const std::string& edge_type, std::vector<T>& out,
                                          const std::vector<std::string>* names) {
  if (!graph) throw_status(S_DATABASE_NOT_LOADED);
  const entity_schema_s t = detail::require_type(detail::read_schema(*graph).edge_schema, edge_type, "edge type");
  check_numeric_read<T>(t, "edge", names == nullptr ? std::vector<std::string>() : *names);
  const T fill = std::is_same_v<T, bool> ? T(true) : static_cast<T>(INT_FILL);
  std::vector<std::string> copy;
  check_status(graph->get_edge_i(t.type_i, fill, out, false,
                                 names == nullptr ? nullptr : selection(*names, copy)));
}

template void get_edge_list_props_template_1darray<bool>(const graph_ptr&, const std::string&, std::vector<bool>&,
                                                         const std::vector<std::string>*);
template void get_edge_list_props_template_1darray<int>(const graph_ptr&, const std::string&, std::vector<int>&,
                                                        const std::vector<std::string>*);
template void get_edge_list_props_template_1darray<long long>(const graph_ptr&, const std::string&,
                                                              std::vector<long long>&, const std::vector<std::string>*);
template void get_edge_list_props_template_1darray<float>(const graph_ptr&, const std::string&, std::vector<float>&,
                                                          const std::vector<std::string>*);
template void get_edge_list_props_template_1darray<double>(const graph_ptr&, const std::string&, std::vector<double>&,
                                                           const std::vector<std::string>*);

void db_handler::get_edge_list_props_as_bool_1darray(const std::string& edge_type, std::vector<bool>& out,
                                                     const std::vector<std::string>& names) {
  get_edge_list_props_template_1darray<bool>(require_graph(), edge_type, out, &names);
}
void db_handler::get_edge_list_props_as_int_1darray(const std::string& edge_type, std::vector<int>& out,
                                                    const std::vector<std::string>& names) {
  get_edge_list_props_template_1darray<int>(require_graph(), edge_type, out, &names);
}
void db_handler::get_edge_list_props_as_long_1darray(const std::string& edge_type, std::vector<long long>& out,
                                                     const std::vector<std::string>& names) {
  get_edge_list_props_template_1darray<long long>(require_graph(), edge_type, out, &names);
}
void db_handler::get_edge_list_props_as_float_1darray(const std::string& edge_type, std::vector<float>& out,
                                                      const std::vector<std::string>& names) {
  get_edge_list_props_template_1darray<float>(require_graph(), edge_type, out, &names);
}
void db_handler::get_edge_list_props_as_double_1darray(const std::string& edge_type, std::vector<double>& out,
                                                       const std::vector<std::string>& names) {
  get_edge_list_props_template_1darray<double>(require_graph(), edge_type, out, &names);
}

void db_handler::get_edge_list_props_as_string(const std::string& edge_type,
                                               std::vector<std::vector<std::string>>& rows,
                                               const std::vector<std::string>& names) {
  const graph_ptr g = require_graph();
  const entity_schema_s t = detail::require_type(detail::read_schema(*g).edge_schema, edge_type, "edge type");
  memdb::v2::select_props(t, &names, memdb::v2::edge_name_missing);
  const std::vector<edge_id_basic> keys = type_edge_keys(*g, edge_cache.get(), t.type_i);
  if (keys.empty()) return;
  text_rows(keys.size(), rows, [&](size_t i, std::vector<std::string>& values) {
    edge_id_basic key = keys[i];
    return names.empty() ? g->get_edge_s(t.type_i, key, values) : g->get_edge_s(t.type_i, key, names, values);
  });
}

void db_handler::get_edge_list_prop_as_int(std::vector<int>& out, const std::vector<uint32_t>& indexes,
                                           const std::string& name) {
  const graph_ptr g = require_graph();
  const std::shared_ptr<const edge_id_map_cache> cache = edge_cache;
  if (!cache) throw std::runtime_error(detail::kNoEdgeCache);
  for (uint32_t x : indexes) cache->at(x);  // an index beyond the cache throws before anything is read
  const graph_schema_s schema = detail::read_schema(*g);
  bool known = false;
  for (const auto& t : schema.edge_schema) known = known || t.find_prop(name) != nullptr;
  if (!known) throw vorn_exception(S_INVALID_PARAMETER, "no edge type has a property \"" + name + "\"");

  // The listed edges grouped by type (positions kept), one read per type; edges of a type without
  // the property keep the fill value.
  std::vector<int> cells(indexes.size(), INT_FILL);
  std::vector<std::vector<size_t>> at(cache->type_count());
  for (size_t i = 0; i < indexes.size(); ++i) at[cache->edges[indexes[i]].type].push_back(i);
  std::vector<edge_id_basic> keys;
  std::vector<int> values;
  for (size_t t = 0; t < at.size(); ++t) {
    if (at[t].empty()) continue;
    for (const auto& et : schema.edge_schema)
      if (et.type_i == t) check_numeric_read<int>(et, "edge", {name});
    keys.clear();
    for (size_t i : at[t]) {
      const edge_id& e = cache->edges[indexes[i]];
      keys.push_back(edge_id_basic{e.start_id, e.end_id, e.rel_id});
    }
    values.clear();
    check_status(g->get_edge_prop_val_i(static_cast<uint8_t>(t), keys, name, INT_FILL, values));
    for (size_t k = 0; k < at[t].size() && k < values.size(); ++k) cells[at[t][k]] = values[k];
  }
  out.swap(cells);
}

}  // namespace vorn::gnn::db_impl
