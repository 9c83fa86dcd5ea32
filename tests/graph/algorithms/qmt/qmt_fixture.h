// A real graph for the filtered-query tests: node types with every kind of property the rules tell
// apart (cached and uncached numbers, cached and uncached strings), edge types with a cached and an
// uncached property, and a type without properties; plus small helpers to read results.
//
//   P  k int64 (cached), name string, code string (cached), flag bool (cached), f32 float32 (cached),
//      f32u float32, f64 float64 (cached), gi int64, gr float64, gt string
//   Q  k int64 (cached), gi int64
//   Z  no properties
//   E  w int64 (cached), s string;  F  w int64 (cached);  Y  no properties
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/algo_graph.h"
#include "graph/inmem-db/src/v2/graph_result_types.h"

namespace vorn::test {

inline const char* kQmtSchema = R"({
  "db_name": "qmt", "node_cache": "auto", "edge_cache": "auto",
  "node_schema": [
    {"type": "P", "indexes": [], "props": [
      {"name": "k", "type": "int64", "default_value": "0", "cache_level": 1},
      {"name": "name", "type": "string", "default_value": ""},
      {"name": "code", "type": "string", "default_value": "", "cache_level": 1},
      {"name": "flag", "type": "bool", "default_value": "0", "cache_level": 1},
      {"name": "f32", "type": "float32", "default_value": "0", "cache_level": 1},
      {"name": "f32u", "type": "float32", "default_value": "0"},
      {"name": "f64", "type": "float64", "default_value": "0", "cache_level": 1},
      {"name": "gi", "type": "int64", "default_value": ""},
      {"name": "gr", "type": "float64", "default_value": ""},
      {"name": "gt", "type": "string", "default_value": ""}]},
    {"type": "Q", "indexes": [], "props": [
      {"name": "k", "type": "int64", "default_value": "0", "cache_level": 1},
      {"name": "gi", "type": "int64", "default_value": ""}]},
    {"type": "Z", "indexes": [], "props": []}],
  "edge_schema": [
    {"type": "E", "indexes": [], "props": [
      {"name": "w", "type": "int64", "default_value": "0", "cache_level": 1},
      {"name": "s", "type": "string", "default_value": ""}]},
    {"type": "F", "indexes": [], "props": [
      {"name": "w", "type": "int64", "default_value": "0", "cache_level": 1}]},
    {"type": "Y", "indexes": [], "props": []}]
})";

using props_t = std::map<std::string, std::string>;
using edge_key = std::tuple<uint32_t, uint32_t, uint16_t, uint8_t>;
using path_keys = std::vector<edge_key>;

class qmt_graph : public algo_graph {
 public:
  qmt_graph() : algo_graph(kQmtSchema) {}

  // One node of the type; k is set to a fresh value unless given.
  uint32_t node(const std::string& type, props_t props = {}) {
    if (type != "Z" && !props.count("k")) props["k"] = std::to_string(1000 + next_++);
    std::vector<long long> failed;
    std::vector<int> ids;
    EXPECT_EQ(g->add_node(type, {props}, failed, ids), S_OK) << type;
    EXPECT_EQ(ids.size(), 1u);
    return ids.empty() ? 0 : static_cast<uint32_t>(ids[0]);
  }
  // One edge; its key as stored.
  edge_id link(const std::string& type, uint32_t s, uint32_t t, const props_t& props = {}) {
    long long count = 0;
    std::vector<edge_id> out;
    EXPECT_EQ(g->add_edge(type, std::vector<uint32_t>{s}, std::vector<uint32_t>{t}, {props}, count, out), S_OK)
        << type << " " << s << "->" << t;
    return out.empty() ? edge_id{} : out[0];
  }
  // n nodes of P with k = base, base + 1, ...
  std::vector<uint32_t> people(size_t n, long long base) {
    std::vector<uint32_t> out;
    for (size_t i = 0; i < n; ++i) out.push_back(node("P", {{"k", std::to_string(base + static_cast<long long>(i))}}));
    return out;
  }

 private:
  long long next_ = 0;
};

// The facade's error log line for a status.
inline std::string error_line(STATUS_ENUM s) {
  return "Error Code " + std::to_string(status_code(s)) + ": " + std::string(status_message(s));
}

inline edge_key key_of(const edge_id& e) { return {+e.start_id, +e.end_id, +e.rel_id, +e.type}; }

// Paths as sorted edge-key lists, with their start and end nodes, sorted: a multiset to compare.
using path_row = std::tuple<uint32_t, path_keys, uint32_t>;
inline std::vector<path_row> rows_of(const memdb::path_list& paths, const memdb::node_list& starts,
                                     const memdb::node_list& ends) {
  std::vector<path_row> out;
  EXPECT_EQ(paths.size(), starts.size());
  EXPECT_EQ(paths.size(), ends.size());
  for (size_t i = 0; i < paths.size() && i < starts.size() && i < ends.size(); ++i) {
    path_keys k;
    for (const edge_id& e : paths[i]) k.push_back(key_of(e));
    out.emplace_back(+starts[i], k, +ends[i]);
  }
  std::sort(out.begin(), out.end());
  return out;
}

inline std::vector<edge_key> edge_keys(const memdb::edge_list& edges) {
  std::vector<edge_key> out;
  for (const edge_id& e : edges) out.push_back(key_of(e));
  return out;
}

}  // namespace vorn::test
