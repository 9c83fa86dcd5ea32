// A loaded graph over a real storage in a fresh data directory, filled through storage and the
// relation-table manager the way the write paths fill it, with a plain model of what was written
// (nodes with their value rows, edges with their keys) for the reads to be checked against.
#pragma once
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "bedrock/storage/storage_interface2.h"
#include "graph/inmem-db/src/v2/store/graph_db.h"
#include "tests/bedrock/storage/storage_fixture.h"
#include "tests/support/temp_dir.h"

namespace vorn::test {

using namespace vorn::graph;
using vorn::graph::memdb::v2::graph_db;
using vorn::graph::storage::testing::prop;

inline entity_property_i cached(std::string name, EntityPropertyType t, uint16_t pos, std::string def = {}) {
  return prop(std::move(name), t, pos, std::move(def));
}

struct model_edge {
  uint8_t type;
  uint32_t start, end;
  uint16_t rel;
  std::vector<std::string> values;
  auto key() const { return std::tuple(start, end, rel, type); }
};

// The graph, its storage and the model; used per test (graph_fixture) or once per suite.
struct test_graph {
  static constexpr uint16_t kNodeSlot = 16;
  static constexpr uint16_t kEdgeSlot = 8;

  void open(const std::string& name = "g") {
    std::string d = dir_.root().string();
    mgr_ = storage::get_storage_manager2(&d, storage::RW);
    st_ = &mgr_->get_storage(name);
    const auto rec = storage::testing::config_record(kNodeSlot, kEdgeSlot);
    ASSERT_EQ(st_->put_record("memdb.graph.config", rec.size(), rec.data()), S_OK);
    g_ = make_graph();
  }
  void close() {
    g_.reset();
    delete mgr_;
    mgr_ = nullptr;
  }
  std::unique_ptr<graph_db> make_graph(storage::storage_interface2* on = nullptr, uint16_t node_slot = kNodeSlot,
                                       uint16_t edge_slot = kEdgeSlot) {
    graph_info_s info;
    info.node_slot_type = node_slot;
    info.edge_slot_type = edge_slot;
    info.db_name = "g";
    return std::make_unique<graph_db>(info, on ? *on : *st_, nullptr);
  }

  uint8_t node_type(const std::string& name, const std::vector<entity_property_i>& props,
                    const std::vector<index>& indexes = {}) {
    EXPECT_EQ(st_->create_node_type(name, props, indexes), S_OK);
    entity_schema_s s;
    EXPECT_EQ(st_->get_node_schema(name, s), S_OK);
    type_names_[{true, s.type_i}] = name;
    return s.type_i;
  }
  uint8_t edge_type(const std::string& name, const std::vector<entity_property_i>& props,
                    const std::vector<index>& indexes = {}) {
    EXPECT_EQ(st_->create_edge_type(name, props, indexes, false), S_OK);
    entity_schema_s s;
    EXPECT_EQ(st_->get_edge_schema(name, s), S_OK);
    type_names_[{false, s.type_i}] = name;
    return s.type_i;
  }

  // Stores a node and copies its record (type byte and the slot storage encodes) into memory.
  uint32_t add_node(uint8_t type, const std::vector<std::string>& row) {
    const std::string& name = type_names_.at({true, type});
    uint32_t id = NO_NODE_ID;
    EXPECT_EQ(st_->add_node(name, row, id), S_OK);
    std::vector<uint8_t> rec(kNodeSlot + 1, 0);
    rec[0] = type;
    EXPECT_EQ(st_->fill_node_slot(id, name, row, rec.data() + 1), S_OK);
    auto& rm = g_->rel_manager;
    EXPECT_EQ(rm.add_node(id, rec.data()), S_OK);
    if (rm.adj_table) {
      EXPECT_EQ(rm.adj_table->add_node(id, 100000000, 50000000), S_OK);
    }
    nodes_[id] = {type, row};
    return id;
  }

  uint16_t add_edge(uint8_t type, uint32_t s, uint32_t e, const std::vector<std::string>& row) {
    const std::string& name = type_names_.at({false, type});
    edge_id_basic ref{s, e, NO_REL_ID};
    EXPECT_EQ(st_->add_edge(name, row, ref), S_OK);
    std::vector<uint8_t> slot(kEdgeSlot, 0);
    EXPECT_EQ(st_->fill_edge_slot(ref, name, row, slot.data()), S_OK);
    auto& rm = g_->rel_manager;
    rm.append_edge(s, e, type, ref.rel_id, slot.data());
    if (rm.adj_table) rm.adj_table->add_edge(s, e);
    edges_.push_back({type, s, e, ref.rel_id, row});
    return ref.rel_id;
  }

  // Model views.
  std::vector<uint32_t> model_ids(uint8_t type) const {
    std::vector<uint32_t> out;
    for (const auto& [id, n] : nodes_)
      if (n.first == type) out.push_back(id);
    return out;
  }
  int64_t model_degree(uint32_t id, SearchDirectionType dir) const {
    int64_t in = 0, out = 0;
    for (const auto& e : edges_) {
      out += e.start == id;
      in += e.end == id;
    }
    return dir == SearchIn ? in : dir == SearchOut ? out : dir == SearchBoth ? in + out : -1;
  }

  // Removes a node the way the removal does it, keeping the model in step.
  void drop_node(uint32_t id) {
    ASSERT_EQ(g_->remove_node(id), S_OK);
    nodes_.erase(id);
    std::erase_if(edges_, [id](const model_edge& e) { return e.start == id || e.end == id; });
  }

  temp_dir dir_;
  storage::storage_manager2* mgr_ = nullptr;
  storage::storage_interface2* st_ = nullptr;
  std::unique_ptr<graph_db> g_;
  std::map<std::pair<bool, uint8_t>, std::string> type_names_;
  std::map<uint32_t, std::pair<uint8_t, std::vector<std::string>>> nodes_;
  std::vector<model_edge> edges_;
};

class graph_fixture : public ::testing::Test, protected test_graph {
 protected:
  void SetUp() override { open(); }
  void TearDown() override { close(); }
};

// Every table of two graphs, byte for byte.
inline void expect_same_tables(graph_db& a, graph_db& b) {
  auto& x = a.rel_manager;
  auto& y = b.rel_manager;
  EXPECT_EQ(x.all_node_i.bytes(), y.all_node_i.bytes());
  EXPECT_EQ(x.rel_table.rows, y.rel_table.rows);
  EXPECT_EQ(x.rel_rev_table.rows, y.rel_rev_table.rows);
  // The plain adjacency tables as their readers get them (a restored graph builds its own on the
  // first read).
  const auto* la = a.get_adj_table();
  const auto* lb = b.get_adj_table();
  ASSERT_EQ(la != nullptr, lb != nullptr);
  if (la) {
    EXPECT_EQ(*la, *lb);
  }
  ASSERT_EQ(x.black_list != nullptr, y.black_list != nullptr);
  if (x.black_list) {
    EXPECT_EQ(*x.black_list, *y.black_list);
  }
  ASSERT_EQ(x.tag_list != nullptr, y.tag_list != nullptr);
  if (x.tag_list) {
    EXPECT_EQ(*x.tag_list, *y.tag_list);
  }
}

template <class T>
std::vector<T> sorted(std::vector<T> v) {
  std::sort(v.begin(), v.end());
  return v;
}

}  // namespace vorn::test
