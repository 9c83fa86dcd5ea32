// The table of virtual operations of the graph interfaces is fixed: callers compiled against it
// rely on each operation's slot. These checks pin a sample of slots across every group.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "graph/inmem-db/src/v2/store/graph_db.h"

namespace vorn::graph::memdb::interface_layout_test {
namespace {

// Slot of a virtual member function (Itanium C++ ABI: the pointer holds 1 + byte offset).
template <class F>
std::ptrdiff_t slot_of(F f) {
  static_assert(sizeof(F) == 2 * sizeof(std::ptrdiff_t));
  std::ptrdiff_t raw;
  std::memcpy(&raw, &f, sizeof raw);
  EXPECT_EQ(raw & 1, 1) << "not a virtual function";
  return (raw - 1) / static_cast<std::ptrdiff_t>(sizeof(void*));
}

using G = graph_data_interface2;
using str = const std::string&;

TEST(InterfaceLayout, DataInterfaceSlots) {
  // Two destructor entries come first; operation k (counting from 0) sits in slot k + 2.
  EXPECT_EQ(slot_of(&G::debug_print_graph), 2);
  EXPECT_EQ(slot_of(&G::get_algorithm_interface), 9);
  EXPECT_EQ(slot_of(&G::create_snapshot), 10);
  EXPECT_EQ(slot_of(&G::get_node_slot_size), 13);
  EXPECT_EQ(slot_of(&G::get_global_view), 19);
  EXPECT_EQ(slot_of(&G::get_graph_schema), 20);
  EXPECT_EQ(slot_of(static_cast<STATUS_ENUM (G::*)(unsigned char, entity_schema_s&, bool)>(&G::get_edge_schema)), 43);
  EXPECT_EQ(slot_of(&G::project_to), 44);
  EXPECT_EQ(slot_of(&G::stat_inout_degree), 60);
  EXPECT_EQ(slot_of(&G::get_all_node_id), 92);
  EXPECT_EQ(slot_of(&G::add_node), 104);
  EXPECT_EQ(slot_of(&G::add_or_update_node), 105);
  EXPECT_EQ(slot_of(&G::set_node_props_default), 111);
  EXPECT_EQ(slot_of(&G::get_all_edge_size), 112);
  EXPECT_EQ(slot_of(&G::edge_is_exist), 122);
  EXPECT_EQ(slot_of(static_cast<STATUS_ENUM (G::*)(str, const std::vector<node_entity>&,
                                                    const std::vector<node_entity>&, const G::prop_rows&,
                                                    Batch_Operation_Model, std::vector<long long>&,
                                                    std::vector<edge_id>&)>(&G::add_edge)),
            147);
  EXPECT_EQ(slot_of(static_cast<STATUS_ENUM (G::*)(str, const std::vector<uint32_t>&, const std::vector<uint32_t>&,
                                                    const G::prop_rows&, long long&, std::vector<edge_id>&)>(
                &G::add_or_update_edge)),
            150);
  EXPECT_EQ(slot_of(&G::get_inst_version), 159);
  EXPECT_EQ(slot_of(&G::get_basic_graph), 174);
  EXPECT_EQ(slot_of(&G::count_one_neighbour_relations_top_k), 228);
  EXPECT_EQ(slot_of(&G::set_node_tag), 229);
  EXPECT_EQ(slot_of(&G::remove_node_tag_with_specific), 234);
}

TEST(InterfaceLayout, ImporterSlotsAndGraphTable) {
  using I = graph_importer_interface;
  EXPECT_EQ(slot_of(&I::import_from_empty), 2);
  EXPECT_EQ(slot_of(&I::fill_slots), 10);
  EXPECT_EQ(slot_of(&I::import_from_projection), 11);
  // graph_db continues its own table after the 235 entries of the data interface.
  using D = v2::graph_db;
  EXPECT_EQ(slot_of(static_cast<STATUS_ENUM (D::*)(const iconf_file_s&)>(&D::import_from_empty)), 235);
  EXPECT_EQ(slot_of(static_cast<STATUS_ENUM (D::*)()>(&D::fill_slots)), 243);
}

}  // namespace
}  // namespace vorn::graph::memdb::interface_layout_test
