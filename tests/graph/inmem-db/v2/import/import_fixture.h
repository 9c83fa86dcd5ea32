// A loaded graph over a real store in a scratch data directory, for the import tests: schema
// builders, file writing, and readers of everything an import changes (records, relation tables,
// adjacency, stored values) to compare before and after.
#pragma once
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bedrock/storage/storage_interface2.h"
#include "graph/inmem-db/src/v2/store/graph_db.h"
#include "tests/support/temp_dir.h"

namespace vorn::graph::memdb::v2::testing {

inline entity_property_i prop(std::string name, EntityPropertyType type, uint16_t slot_pos = NO_SLOT_POS,
                              std::string def = {}) {
  entity_property_i p(std::move(name), type, slot_pos == NO_SLOT_POS ? -1 : 0, std::move(def));
  p.slot_pos = slot_pos;
  return p;
}

// Everything an import may change, captured for comparison.
struct graph_state {
  std::vector<uint8_t> nodes;
  std::vector<vorn::graph::memdb::v2::row_bytes> out, in;
  std::vector<std::vector<uint32_t>> adj;
  std::map<uint32_t, std::vector<std::string>> stored;  // id -> values, for every stored node
  bool operator==(const graph_state&) const = default;
};

class import_test : public ::testing::Test {
 protected:
  static constexpr uint16_t NODE_SLOT = 16;
  static constexpr uint16_t EDGE_SLOT = 8;

  void SetUp() override {
    std::string d = (dir_.root() / "data").string();
    mgr_ = storage::get_storage_manager2(&d, storage::RW);
    store_ = &mgr_->get_storage("g");
    std::vector<char> rec(264, 0);
    rec[4] = NODE_SLOT;
    rec[6] = EDGE_SLOT;
    ASSERT_EQ(store_->put_record("memdb.graph.config", rec.size(), rec.data()), S_OK);
  }
  void TearDown() override {
    graph_.reset();
    delete mgr_;
  }

  // person(pid int64 in the slot with the unique index pk, name string in the slot) and
  // knows(w float64 in the slot): the types most import tests start from.
  void create_person_and_knows() {
    ASSERT_EQ(store_->create_node_type("person", {prop("pid", Int64, 0), prop("name", String, 8)},
                                       {index("pk", INDEX_UNIQUE, {"pid"})}),
              S_OK);
    ASSERT_EQ(store_->create_edge_type("knows", {prop("w", Float64, 0)}, {}, false), S_OK);
  }

  // The graph object, made once the types exist.
  graph_db& graph() {
    if (!graph_) {
      graph_info_s info;
      info.db_name = "g";
      info.node_slot_type = NODE_SLOT;
      info.edge_slot_type = EDGE_SLOT;
      graph_ = std::make_unique<graph_db>(info, *store_, nullptr);
    }
    return *graph_;
  }
  graph_db_rel_manager& rel() { return graph().rel_manager; }

  uint8_t node_type(const std::string& t) {
    entity_schema_s s;
    EXPECT_EQ(store_->get_node_schema(t, s), S_OK) << t;
    return s.type_i;
  }
  uint8_t edge_type(const std::string& t) {
    entity_schema_s s;
    EXPECT_EQ(store_->get_edge_schema(t, s), S_OK) << t;
    return s.type_i;
  }
  uint32_t id_of(const std::string& type, const std::string& key_prop, const std::string& key) {
    uint32_t id = NO_NODE_ID;
    EXPECT_EQ(store_->get_node_id_by_unique_value(type, key_prop, key, id), S_OK) << type << " " << key;
    return id;
  }
  std::vector<std::string> node_values(uint32_t id) {
    std::vector<std::string> v;
    const uint8_t t = rel().node_type(id);
    EXPECT_EQ(store_->get_node_values(t, id, v), S_OK) << "node " << id;
    return v;
  }
  // (type, other end, rel) of every record of a node's out-row or in-row.
  struct rec {
    uint8_t type;
    uint32_t other;
    uint16_t rel;
    std::vector<uint8_t> slot;
    bool operator==(const rec&) const = default;
  };
  std::vector<rec> records(bool out, uint32_t id) {
    auto& t = out ? rel().rel_table : rel().rel_rev_table;
    std::vector<rec> r;
    for (size_t k = 0; k < t.row_size(id); ++k) {
      const uint8_t* p = t.record(id, k);
      auto ref = reinterpret_cast<const vorn::global::rel_entity_ref*>(p);
      r.push_back({p[0], ref->other(), ref->rel_id(), std::vector<uint8_t>(p + 7, p + t.width)});
    }
    return r;
  }

  graph_state state() {
    graph_state s;
    auto& n = rel().all_node_i;
    s.nodes.assign(n.data(), n.data() + n.size() * n.width());
    s.out = rel().rel_table.rows;
    s.in = rel().rel_rev_table.rows;
    if (rel().adj_table) s.adj = rel().adj_table->lists;
    for (uint32_t id = 0; id < store_->get_node_id_size(); ++id) {
      for (uint8_t t = 0; t < 4; ++t) {
        std::vector<std::string> v;
        if (store_->get_node_values(t, id, v) == S_OK) s.stored[id] = v;
      }
    }
    return s;
  }

  std::string write(const std::string& name, const std::string& bytes) { return dir_.write(name, bytes); }

  vorn::test::temp_dir dir_;
  storage::storage_manager2* mgr_ = nullptr;
  storage::storage_interface2* store_ = nullptr;
  std::unique_ptr<graph_db> graph_;
};

}  // namespace vorn::graph::memdb::v2::testing
