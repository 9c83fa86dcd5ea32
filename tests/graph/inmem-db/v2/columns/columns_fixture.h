// A small graph over the RocksDB storage for the property-column tests: types are created in
// storage with their slot layout, nodes and edges are written to storage and their records, with the
// slot bytes storage encodes, are put into the graph's tables.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bedrock/storage/storage_interface2.h"
#include "graph/inmem-db/src/v2/store/graph_db.h"
#include "graph/inmem-db/src/v2/records/slot_layout.h"
#include "tests/support/temp_dir.h"

namespace vorn::test {

using namespace vorn::graph;
using vorn::graph::memdb::v2::graph_db;
using storage::prow;
using storage::trow;
using storage::prop_data;

// A property: cached (at the slot position the layout gives) or not.
inline entity_property_i cached(std::string name, EntityPropertyType t) {
  return entity_property_i(std::move(name), t, 0);
}
inline entity_property_i uncached(std::string name, EntityPropertyType t) {
  return entity_property_i(std::move(name), t, -1);
}

class column_graph : public ::testing::Test {
 protected:
  static constexpr uint16_t NODE_SLOT = 16;
  static constexpr uint16_t EDGE_SLOT = 16;

  void SetUp() override { open(); }
  void TearDown() override {
    graph.reset();
    delete manager;
    manager = nullptr;
  }

  void open(bool read_only = false) {
    std::string d = dir.path("data");
    manager = storage::get_storage_manager2(&d, storage::RW);
    store = &manager->get_storage("g");
    std::vector<char> rec(264, 0);
    rec[4] = static_cast<char>(NODE_SLOT);
    rec[6] = static_cast<char>(EDGE_SLOT);
    ASSERT_EQ(store->put_record("memdb.graph.config", rec.size(), rec.data()), S_OK);
    graph_info_s info;
    info.db_name = "g";
    info.node_slot_type = NODE_SLOT;
    info.edge_slot_type = EDGE_SLOT;
    info.read_only = read_only;
    graph = std::make_unique<graph_db>(info, *store, nullptr);
  }

  // Creates a node or edge type; cached properties get slot positions in schema order.
  uint8_t node_type(const std::string& name, std::vector<entity_property_i> props) {
    return make_type(true, name, std::move(props));
  }
  uint8_t edge_type(const std::string& name, std::vector<entity_property_i> props) {
    return make_type(false, name, std::move(props));
  }

  // Adds a node (values in schema order; missing ones take defaults) to storage and memory.
  uint32_t add_node(const std::string& type, const trow& values) {
    uint32_t id = 0;
    EXPECT_EQ(store->add_node(type, values, id), S_OK);
    entity_schema_s s;
    EXPECT_EQ(store->get_node_schema(type, s), S_OK);
    std::vector<uint8_t> rec(NODE_SLOT + 1, 0);
    rec[0] = s.type_i;
    EXPECT_EQ(store->fill_node_slot(id, type, values, rec.data() + 1), S_OK);
    EXPECT_EQ(graph->rel_manager.add_node(id, rec.data()), S_OK);
    return id;
  }

  edge_id_basic add_edge(const std::string& type, uint32_t start, uint32_t end, const trow& values) {
    edge_id_basic key{start, end, NO_REL_ID};
    EXPECT_EQ(store->add_edge(type, values, key), S_OK);
    entity_schema_s s;
    EXPECT_EQ(store->get_edge_schema(type, s), S_OK);
    std::vector<uint8_t> slot(EDGE_SLOT, 0);
    EXPECT_EQ(store->fill_edge_slot(key, type, values, slot.data()), S_OK);
    graph->rel_manager.append_edge(start, end, s.type_i, key.rel_id, slot.data());
    return key;
  }

  // The edge's out-record and in-record cached bytes.
  std::vector<uint8_t> out_slot(uint8_t type, const edge_id_basic& k) {
    const uint8_t* r = graph->rel_manager.find_out_record(k.start_id, k.end_id, type, k.rel_id);
    return r ? std::vector<uint8_t>(r + 7, r + 7 + EDGE_SLOT) : std::vector<uint8_t>{};
  }
  std::vector<uint8_t> in_slot(uint8_t type, const edge_id_basic& k) {
    const uint8_t* r = graph->rel_manager.find_in_record(k.start_id, k.end_id, type, k.rel_id);
    return r ? std::vector<uint8_t>(r + 7, r + 7 + EDGE_SLOT) : std::vector<uint8_t>{};
  }
  std::vector<uint8_t> node_record(uint32_t id) {
    const uint8_t* r = graph->rel_manager.all_node_i.record(id);
    return std::vector<uint8_t>(r, r + NODE_SLOT + 1);
  }
  // Stored value texts of a node or an edge.
  trow node_values(uint8_t type, uint32_t id) {
    trow v;
    EXPECT_EQ(store->get_node_values(type, id, v), S_OK);
    return v;
  }
  trow edge_values(uint8_t type, const edge_id_basic& k) {
    trow v;
    EXPECT_EQ(store->get_edge_values(type, k, v), S_OK);
    return v;
  }

  temp_dir dir;
  storage::storage_manager2* manager = nullptr;
  storage::storage_interface2* store = nullptr;
  std::unique_ptr<graph_db> graph;

 private:
  uint8_t make_type(bool node, const std::string& name, std::vector<entity_property_i> props) {
    entity_schema_s s;
    s.type = name;
    s.props = std::move(props);
    memdb::v2::utils::property::cal_slot_pos(s, node ? NODE_SLOT : EDGE_SLOT);
    EXPECT_EQ(node ? store->create_node_type(name, s.props, {}) : store->create_edge_type(name, s.props, {}, false),
              S_OK);
    entity_schema_s got;
    EXPECT_EQ(node ? store->get_node_schema(name, got) : store->get_edge_schema(name, got), S_OK);
    return got.type_i;
  }
};

}  // namespace vorn::test
