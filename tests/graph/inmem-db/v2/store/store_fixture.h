// A graph over the in-memory storage double, with helpers to define types and read records back.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bedrock/log.h"
#include "graph/inmem-db/src/v2/store/catalogue_link.h"
#include "graph/inmem-db/src/v2/store/graph_db.h"
#include "tests/support/mem_storage.h"

namespace vorn::test {

using vorn::graph::memdb::v2::graph_db;
using vorn::graph::memdb::v2::graph_db_rel_manager;
using vorn::graph::memdb::v2::COUNT_NOT_KEPT;
using prop_row = std::map<std::string, std::string>;
using prop_rows = std::vector<prop_row>;

// Switches the process-wide catalogue answers to "oplog replaying" for the fixture's life.
class replay_scope {
 public:
  explicit replay_scope(bool on = true) {
    if (on)
      vorn::graph::memdb::v2::install_catalogue_link(
          {[](const vorn::graph::memdb::db_manager*, const std::string&) { return S_OPLOG_REPLAYING; }, nullptr});
  }
  ~replay_scope() { vorn::graph::memdb::v2::install_catalogue_link({}); }
};

struct prop_def {
  std::string name;
  EntityPropertyType type;
  int cache_level = 0;
  std::string def = "";
};

inline entity_schema_s type_schema(const std::string& name, std::vector<prop_def> props,
                                   std::vector<std::vector<std::string>> unique = {}, bool single_mode = false) {
  entity_schema_s s;
  s.type = name;
  for (const auto& p : props) s.props.emplace_back(p.name, p.type, p.cache_level, p.def);
  int n = 0;
  for (auto& u : unique) s.indexes.emplace_back("uk" + std::to_string(n++), INDEX_UNIQUE, u);
  s.single_mode = single_mode;
  return s;
}

class store_fixture {
 public:
  explicit store_fixture(uint16_t node_slot = 16, uint16_t edge_slot = 8, bool read_only = false)
      : storage(node_slot, edge_slot) {
    graph_info_s info;
    info.node_slot_type = node_slot;
    info.edge_slot_type = edge_slot;
    info.read_only = read_only;
    info.db_name = "g";
    graph = std::make_unique<graph_db>(info, storage, nullptr);
  }

  uint8_t node_type(entity_schema_s s) {
    EXPECT_EQ(graph->create_node_type(s, nullptr, false, true), S_OK) << s.type;
    entity_schema_s back;
    EXPECT_EQ(graph->get_node_schema(s.type, back, false), S_OK);
    return back.type_i;
  }
  uint8_t edge_type(entity_schema_s s) {
    EXPECT_EQ(graph->create_edge_type(s, nullptr, false, true), S_OK) << s.type;
    entity_schema_s back;
    EXPECT_EQ(graph->get_edge_schema(s.type, back, false), S_OK);
    return back.type_i;
  }
  // Adds one node and returns its id (fails the test when refused).
  uint32_t node(const std::string& type, prop_row row) {
    std::vector<long long> failed;
    std::vector<int> ids;
    EXPECT_EQ(graph->add_node(type, {row}, failed, ids), S_OK);
    EXPECT_TRUE(failed.empty());
    return ids.empty() ? NO_NODE_ID : static_cast<uint32_t>(ids.front());
  }
  edge_id edge(const std::string& type, uint32_t s, uint32_t e, prop_row row = {}) {
    long long count = 0;
    std::vector<edge_id> out;
    EXPECT_EQ(graph->add_edge(type, std::vector<uint32_t>{s}, std::vector<uint32_t>{e}, {row}, count, out), S_OK);
    return out.empty() ? edge_id{} : out.front();
  }

  graph_db_rel_manager& tables() { return graph->rel_manager; }
  // Every byte of the three tables (rows delimited), and the black list.
  std::vector<char> table_bytes() {
    auto& m = tables();
    std::vector<char> all(m.all_node_i.bytes().begin(), m.all_node_i.bytes().end());
    for (const auto* t : {&m.rel_table, &m.rel_rev_table})
      for (const auto& row : t->rows) {
        all.push_back('|');
        all.insert(all.end(), row.begin(), row.end());
      }
    all.push_back('#');
    if (m.black_list) all.insert(all.end(), m.black_list->begin(), m.black_list->end());
    return all;
  }
  // Out-records of a node as (type, rel, end) and the in-records as (type, rel, start).
  std::vector<std::tuple<int, int, uint32_t>> out_row(uint32_t n) {
    std::vector<std::tuple<int, int, uint32_t>> r;
    auto row = tables().rel_table.row(n);
    for (size_t k = 0; k < row.size(); ++k) r.emplace_back(row[k].type_i, row[k].rel_id(), row[k].other());
    return r;
  }
  std::vector<std::tuple<int, int, uint32_t>> in_row(uint32_t n) {
    std::vector<std::tuple<int, int, uint32_t>> r;
    auto row = tables().rel_rev_table.row(n);
    for (size_t k = 0; k < row.size(); ++k) r.emplace_back(row[k].type_i, row[k].rel_id(), row[k].other());
    return r;
  }
  // The cached int32 at a slot position of a node record / of an out-record.
  int32_t node_i32(uint32_t id, uint16_t pos) {
    int32_t v;
    std::memcpy(&v, tables().node_record(id) + 1 + pos, 4);
    return v;
  }
  uint16_t slot_pos(bool node, const std::string& type, const std::string& prop) {
    entity_schema_s s;
    EXPECT_EQ(node ? graph->get_node_schema(type, s, false) : graph->get_edge_schema(type, s, false), S_OK);
    const auto* p = s.find_prop(prop);
    return p ? p->slot_pos : NO_SLOT_POS;
  }

  mem_storage storage;
  std::unique_ptr<graph_db> graph;
};

}  // namespace vorn::test
