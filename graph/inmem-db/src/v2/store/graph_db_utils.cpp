// Node and edge lookups and the type-name tables (see graph_db_utils.h).
#include "graph/inmem-db/src/v2/store/graph_db_utils.h"

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <sstream>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/partitioner.h>
#include <oneapi/tbb/task_group.h>

#include "bedrock/log.h"
#include "graph/inmem-db/src/v2/store/bounded_regex.h"
#include "graph/inmem-db/src/v2/store/thread_lists.h"

namespace vorn::graph::memdb::v2::utils {

using vorn::global::load_type;
using vorn::global::rel_entity_ref;

namespace {

constexpr const char* kGraphDbUtilsLog = "graph/inmem-db/src/v2/graph_db_utils";

// The standard reading of a leading decimal number (blanks skipped, the longest number prefix
// taken); false when the text holds no number. Never throws.
bool leading_double(const std::string& text, double& out) {
  const char* b = text.c_str();
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(b, &end);
  if (end == b) return false;
  out = v;
  return true;
}

// Parallel loop over [0, n) with grain 1 and automatic partitioning, in a context of its own.
template <class Body>
void for_range(size_t n, const Body& body) {
  if (n == 0) return;
  tbb::task_group_context ctx;
  tbb::parallel_for(tbb::blocked_range<size_t>(0, n, 1), body, tbb::auto_partitioner(), ctx);
}

// Concatenates per-worker lists into `out` (replacing it).
template <class T>
void gather(thread_lists<std::vector<T>>& lists, std::vector<T>& out) {
  size_t total = 0;
  for (const auto& l : lists) total += l.size();
  std::vector<T> all;
  all.reserve(total);
  for (const auto& l : lists) all.insert(all.end(), l.begin(), l.end());
  out.swap(all);
}

// Shared walk of an index cursor: exact key, bounds, or a pattern over every key of the bounds.
template <bool IsNode, class Id, class Open>
STATUS_ENUM walk_index(const std::string* value, const std::string* low, bool low_inclusive,
                       const std::string* high, bool high_inclusive, std::vector<Id>& ids, bool regex,
                       const Id& preset, const Open& open) {
  if (regex && !value) return S_INVALID_PARAMETER;
  // Compile before opening the cursor: a bad pattern costs no storage work.
  bounded_regex re;
  if (regex)
    if (STATUS_ENUM s = re.compile(*value)) return s;
  std::unique_ptr<storage::index_iterator<IsNode>> cursor;
  STATUS_ENUM s = (value && !regex) ? open(cursor, value, true, value, true)
                                    : open(cursor, low, low_inclusive, high, high_inclusive);
  if (s != S_OK) return s;
  if (!cursor) return S_INTERNAL_SERVER_ERROR;
  storage::prop_data key;
  for (cursor->rewind(); cursor->valid(); cursor->next()) {
    if (regex) {
      key = storage::prop_data();
      cursor->get_key(key);
      if (!re.full_match(key.get_value_to_str())) continue;
    }
    Id id = preset;
    cursor->get_id(id);
    ids.push_back(id);
  }
  return S_OK;
}

// Builds a name table from the storage's names and per-name schemas.
template <class ListNames, class Schema>
STATUS_ENUM perfect_type_table(std::vector<std::string>& names, const ListNames& list, const Schema& schema_of) {
  std::vector<std::string> all;
  if (STATUS_ENUM s = list(all)) return s;
  std::vector<std::pair<uint8_t, std::string>> found;
  found.reserve(all.size());
  uint8_t highest = 0;
  for (const auto& n : all) {
    entity_schema_s sc;
    if (STATUS_ENUM s = schema_of(n, sc)) return s;
    highest = std::max(highest, sc.type_i);
    found.emplace_back(sc.type_i, sc.type);
  }
  names.resize(size_t{highest} + 1);
  for (auto& [id, name] : found) names[id] = std::move(name);
  return S_OK;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Shared pieces

const std::string& value_or_default(const std::vector<std::string>& row, const entity_property_i& p) {
  return p.storage_pos < row.size() ? row[p.storage_pos] : p.default_value;
}

void fill_prop_row(const entity_schema_s& schema, const std::vector<std::string>& row, prop_row& props) {
  for (const auto& p : schema.props)
    if (p.is_valid()) props[p.name] = value_or_default(row, p);
}

const std::string* first_unique_key(const entity_schema_s& schema) {
  for (const auto& ix : schema.indexes)
    if (ix.type == INDEX_UNIQUE && !ix.props.empty()) return &ix.props.front();
  return nullptr;
}

STATUS_ENUM expected_values::build(const entity_schema_s& schema, const prop_row& props) {
  entries.clear();
  if (props.empty()) return S_INVALID_PARAMETER;
  for (const auto& [name, text] : props) {
    const entity_property_i* p = schema.find_prop(name);
    if (!p) {
      entries.clear();
      return S_INVALID_PARAMETER;
    }
    entries.push_back({p->storage_pos, text, is_float_type(p->type), p});
  }
  std::sort(entries.begin(), entries.end(), [](const entry& a, const entry& b) { return a.pos < b.pos; });
  return S_OK;
}

void expected_values::drop(const entity_property_i& p) {
  std::erase_if(entries, [&](const entry& e) { return e.prop == &p || e.pos == p.storage_pos; });
}

bool expected_values::matches(const std::vector<std::string>& row, bool log_numbers) const {
  for (const auto& e : entries) {
    const std::string& stored = value_or_default(row, *e.prop);
    if (e.numeric) {
      double a = 0, b = 0;
      if (!leading_double(stored, a) || !leading_double(e.text, b)) return false;
      if (log_numbers) {
        std::ostringstream text;
        text << a << " " << b;
        VORN_LOG(1, 3, kGraphDbUtilsLog) << text.str();
      }
      if (!(std::fabs(a - b) < 1e-6)) return false;
    } else if (stored != e.text) {
      return false;
    }
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Nodes

namespace node {

STATUS_ENUM get_node_s(uint8_t type_i, uint32_t id, storage::storage_interface2& st, std::string& type,
                       prop_row& props) {
  std::vector<std::string> row;
  if (STATUS_ENUM s = st.get_node_values(type_i, id, row)) return s;
  entity_schema_s schema;
  if (STATUS_ENUM s = st.get_node_schema_by_id(type_i, schema)) return s;
  fill_prop_row(schema, row, props);
  type = schema.type;
  return S_OK;
}

STATUS_ENUM get_node_index(uint8_t type_i, uint32_t id, storage::storage_interface2& st, std::string& type,
                           prop_row& key) {
  std::vector<std::string> row;
  if (STATUS_ENUM s = st.get_node_values(type_i, id, row)) return s;
  entity_schema_s schema;
  if (STATUS_ENUM s = st.get_node_schema_by_id(type_i, schema)) return s;
  type = schema.type;
  // Name and value come from the same property: the first property of the first unique index.
  const std::string* name = first_unique_key(schema);
  const entity_property_i* p = name ? schema.find_prop(*name) : nullptr;
  if (!p) return S_NOT_FOUND;
  key[p->name] = value_or_default(row, *p);
  return S_OK;
}

STATUS_ENUM get_node_id_by_index(storage::storage_interface2& st, const std::string& type,
                                 const std::string& property, const std::string* value, const std::string* low,
                                 bool low_inclusive, const std::string* high, bool high_inclusive,
                                 std::vector<uint32_t>& ids, bool regex) {
  return walk_index<true>(value, low, low_inclusive, high, high_inclusive, ids, regex, NO_NODE_ID,
                          [&](std::unique_ptr<storage::index_iterator<true>>& c, const std::string* lo, bool li,
                              const std::string* hi, bool hin) {
                            return st.get_node_index_iterator(c, type, property, lo, li, hi, hin);
                          });
}

namespace {

// Parallel scan of the node slots of one type: test(id, row) decides, a failed read stops the scan
// (63) and leaves ids untouched; on success ids is replaced by the accepted ids.
template <class Test>
STATUS_ENUM scan_nodes(storage::storage_interface2& st, const vorn::global::node_table& nodes, uint8_t type_i,
                       std::vector<uint32_t>& ids, const Test& test) {
  std::atomic<bool> stop{false};
  thread_lists<std::vector<uint32_t>> found;
  for_range(nodes.size(), [&](const tbb::blocked_range<size_t>& r) {
    auto& mine = found.local();
    std::vector<std::string> row;
    for (size_t i = r.begin(); i != r.end(); ++i) {
      if (stop.load(std::memory_order_relaxed)) return;
      if (load_type(nodes.record(i)) != type_i) continue;
      row.clear();
      if (st.get_node_values(type_i, static_cast<uint32_t>(i), row) != S_OK) {
        stop.store(true, std::memory_order_relaxed);
        return;
      }
      if (test(row)) mine.push_back(static_cast<uint32_t>(i));
    }
  });
  if (stop.load()) return S_INTERNAL_SERVER_ERROR;
  gather(found, ids);
  return S_OK;
}

}  // namespace

STATUS_ENUM get_node_id_by_prop(storage::storage_interface2& st, const vorn::global::node_table& nodes,
                                const std::string& type, const std::string& property, const std::string& value,
                                std::vector<uint32_t>& ids, bool regex) {
  entity_schema_s schema;
  if (STATUS_ENUM s = st.get_node_schema(type, schema)) return s;
  const entity_property_i* p = schema.find_prop(property);
  if (!p) return S_INVALID_PARAMETER;
  bounded_regex re;
  if (regex)
    if (STATUS_ENUM s = re.compile(value)) return s;
  return scan_nodes(st, nodes, schema.type_i, ids, [&](const std::vector<std::string>& row) {
    const std::string& v = value_or_default(row, *p);
    return regex ? re.full_match(v) : v == value;
  });
}

STATUS_ENUM get_node_id_by_prop(storage::storage_interface2& st, const vorn::global::node_table& nodes,
                                const entity_schema_s& schema, const prop_row& props, std::vector<uint32_t>& ids) {
  expected_values want;
  if (STATUS_ENUM s = want.build(schema, props)) return s;

  // Walks a cursor, reading values only while expected entries remain.
  auto walk = [&](storage::index_iterator<true>& c, bool log_numbers) -> STATUS_ENUM {
    std::vector<std::string> row;
    for (c.rewind(); c.valid(); c.next()) {
      uint32_t id = NO_NODE_ID;
      c.get_id(id);
      if (!want.empty()) {
        row.clear();
        if (st.get_node_values(schema.type_i, id, row) != S_OK) return S_INTERNAL_SERVER_ERROR;
        if (!want.matches(row, log_numbers)) continue;
      }
      ids.push_back(id);
    }
    return S_OK;
  };

  // Index path: the first index whose first property is a key of the map.
  for (const auto& ix : schema.indexes) {
    if (ix.props.empty() || !props.count(ix.props.front())) continue;
    const entity_property_i* p = schema.find_prop(ix.props.front());
    if (!p) continue;  // an index naming no property of the schema cannot answer
    const std::string& v = props.at(ix.props.front());
    std::unique_ptr<storage::index_iterator<true>> c;
    if (st.get_node_index_iterator(c, schema.type, p->name, &v, true, &v, true) != S_OK || !c) return S_NOT_FOUND;
    want.drop(*p);
    return walk(*c, true);
  }
  // Cached-text path: the first cached string or text property named in the map, found through its
  // cached code.
  for (const auto& p : schema.props) {
    if (p.slot_pos == NO_SLOT_POS || (p.type != String && p.type != Text) || !props.count(p.name)) continue;
    long long code = 0;
    if (st.get_node_prop_str_to_i(schema.type_i, p.storage_pos, props.at(p.name), code) != S_OK) return S_NOT_FOUND;
    std::unique_ptr<storage::index_iterator<true>> c;
    if (st.get_node_iterator_by_cached(c, schema.type, p.name, static_cast<uint64_t>(code)) != S_OK || !c)
      return S_NOT_FOUND;
    want.drop(p);
    return walk(*c, false);
  }
  // Scan path.
  return scan_nodes(st, nodes, schema.type_i, ids,
                    [&](const std::vector<std::string>& row) { return want.matches(row, false); });
}

STATUS_ENUM get_perfect_all_node_type(storage::storage_interface2& st, std::vector<std::string>& names) {
  return perfect_type_table(
      names, [&](std::vector<std::string>& all) { return st.get_all_node_type(all); },
      [&](const std::string& n, entity_schema_s& sc) { return st.get_node_schema(n, sc); });
}

}  // namespace node

// ---------------------------------------------------------------------------------------------
// Edges

namespace edge {

STATUS_ENUM get_edge_id_by_index(storage::storage_interface2& st, const std::string& type,
                                 const std::string& property, const std::string* value, const std::string* low,
                                 bool low_inclusive, const std::string* high, bool high_inclusive,
                                 std::vector<edge_id_basic>& ids, bool regex) {
  const edge_id_basic preset{NO_NODE_ID, NO_NODE_ID, NO_REL_ID};
  return walk_index<false>(value, low, low_inclusive, high, high_inclusive, ids, regex, preset,
                           [&](std::unique_ptr<storage::index_iterator<false>>& c, const std::string* lo, bool li,
                               const std::string* hi, bool hin) {
                             return st.get_edge_index_iterator(c, type, property, lo, li, hi, hin);
                           });
}

namespace {

// Parallel scan of the out-records of one edge type; same contract as the node scan.
template <class Test>
STATUS_ENUM scan_edges(storage::storage_interface2& st, vorn::global::rel_table& out_table, uint8_t type_i,
                       std::vector<edge_id_basic>& ids, const Test& test) {
  std::atomic<bool> stop{false};
  thread_lists<std::vector<edge_id_basic>> found;
  for_range(out_table.size(), [&](const tbb::blocked_range<size_t>& r) {
    auto& mine = found.local();
    std::vector<std::string> row;
    for (size_t s = r.begin(); s != r.end(); ++s) {
      if (stop.load(std::memory_order_relaxed)) return;
      auto out = out_table.row(s);
      for (size_t k = 0; k < out.size(); ++k) {
        const rel_entity_ref& rec = out[k];
        if (rec.type_i != type_i) continue;
        const edge_id_basic key{static_cast<uint32_t>(s), rec.other_id(), rec.rel_id()};
        row.clear();
        if (st.get_edge_values(type_i, key, row) != S_OK) {
          stop.store(true, std::memory_order_relaxed);
          return;
        }
        if (test(row)) mine.push_back(key);
      }
    }
  });
  if (stop.load()) return S_INTERNAL_SERVER_ERROR;
  gather(found, ids);
  return S_OK;
}

}  // namespace

STATUS_ENUM get_edge_id_by_prop(storage::storage_interface2& st, vorn::global::rel_table& out_table,
                                const std::string& type, const std::string& property, const std::string& value,
                                std::vector<edge_id_basic>& ids, bool regex) {
  entity_schema_s schema;
  if (STATUS_ENUM s = st.get_edge_schema(type, schema)) return s;
  const entity_property_i* p = schema.find_prop(property);
  if (!p) return S_INVALID_PARAMETER;
  bounded_regex re;
  if (regex)
    if (STATUS_ENUM s = re.compile(value)) return s;
  return scan_edges(st, out_table, schema.type_i, ids, [&](const std::vector<std::string>& row) {
    const std::string& v = value_or_default(row, *p);
    return regex ? re.full_match(v) : v == value;
  });
}

STATUS_ENUM get_edge_id_by_prop(storage::storage_interface2& st, vorn::global::rel_table& out_table,
                                const entity_schema_s& schema, const prop_row& props,
                                std::vector<edge_id_basic>& ids) {
  expected_values want;
  if (STATUS_ENUM s = want.build(schema, props)) return s;
  return scan_edges(st, out_table, schema.type_i, ids,
                    [&](const std::vector<std::string>& row) { return want.matches(row, false); });
}

STATUS_ENUM get_perfect_all_edge_type(storage::storage_interface2& st, std::vector<std::string>& names) {
  return perfect_type_table(
      names, [&](std::vector<std::string>& all) { return st.get_all_edge_type(all); },
      [&](const std::string& n, entity_schema_s& sc) { return st.get_edge_schema(n, sc); });
}

}  // namespace edge

}  // namespace vorn::graph::memdb::v2::utils
