// A small graph for the condition filter's tests, over the in-memory storage double (whose call
// counts and injected faults the tests use):
//   node type P: one property of every comparable type held in the record (b, i8, i16, i32, i64,
//                ts, f32, f64, s, t) and the same set not held in it (ub ... ut), plus a date and
//                a binary property (ud, ubin), which are never held in a record;
//   node type Q: i32 held in the record;
//   edge type E: i32, f64, s held in the record, ui32, uf64, us, ud not held; edge type F: none.
// Nodes: p1 with every value set, p2 with other values, p3 with every value left empty (the
// numbers not held in the record have no value then), q1. Edges: p1 -E-> p2, p2 -F-> p1.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graph/algorithms/filter/v2/condition_filter_v2.h"
#include "tests/graph/inmem-db/v2/store/store_fixture.h"

namespace vorn::test {

using vorn::graph::algorithms::filter::condition_filter_v2;

class filter_fixture : public ::testing::Test, public store_fixture {
 public:
  filter_fixture() : store_fixture(64, 32) {}

 protected:
  void SetUp() override {
    const std::vector<std::pair<std::string, EntityPropertyType>> typed = {
        {"b", Bool},    {"i8", Int8},     {"i16", Int16},     {"i32", Int32},  {"i64", Int64},
        {"ts", Timestamp}, {"f32", Float32}, {"f64", Float64}, {"s", String}, {"t", Text}};
    std::vector<prop_def> p_props;
    for (const auto& [name, type] : typed) p_props.push_back({name, type, 0});
    for (const auto& [name, type] : typed) p_props.push_back({"u" + name, type, -1});
    p_props.push_back({"ud", Date, -1});
    p_props.push_back({"ubin", Binary, -1});
    P = node_type(type_schema("P", p_props));
    Q = node_type(type_schema("Q", {{"i32", Int32, 0}}));
    E = edge_type(type_schema("E", {{"i32", Int32, 0},
                                    {"f64", Float64, 0},
                                    {"s", String, 0},
                                    {"ui32", Int32, -1},
                                    {"uf64", Float64, -1},
                                    {"us", String, -1},
                                    {"ud", Date, -1}}));
    F = edge_type(type_schema("F", {}));
    for (const auto& [name, type] : typed) {
      ASSERT_NE(slot_pos(true, "P", name), NO_SLOT_POS) << name;
      ASSERT_EQ(slot_pos(true, "P", "u" + name), NO_SLOT_POS) << name;
    }
    ASSERT_NE(slot_pos(false, "E", "s"), NO_SLOT_POS);
    ASSERT_EQ(slot_pos(false, "E", "us"), NO_SLOT_POS);

    p1 = node("P", both({{"b", "true"}, {"i8", "-3"}, {"i16", "-300"}, {"i32", "70000"}, {"i64", "-5000000000"},
                         {"ts", "1700000000"}, {"f32", "1.5"}, {"f64", "-2.25"}, {"s", "m"}, {"t", "mm"}},
                        {{"ud", "2024-01-31"}, {"ubin", "bytes"}}));
    p2 = node("P", both({{"b", "false"}, {"i8", "7"}, {"i16", "300"}, {"i32", "-70000"}, {"i64", "5000000000"},
                         {"ts", "1"}, {"f32", "-0.25"}, {"f64", "8.5"}, {"s", "a"}, {"t", "zz"}},
                        {{"ud", "2023-12-01"}, {"ubin", "other"}}));
    p3 = node("P", {});
    q1 = node("Q", {{"i32", "70000"}});
    edge("E", p1, p2,
         {{"i32", "12"}, {"f64", "0.5"}, {"s", "heavy"}, {"ui32", "-12"}, {"uf64", "-0.5"}, {"us", "light"},
          {"ud", "2020-02-29"}});
    edge("F", p2, p1);
  }

  // The same values for the properties held in the record and for their twins that are not.
  static prop_row both(prop_row held, const prop_row& extra) {
    prop_row all = held;
    for (const auto& [k, v] : held) all["u" + k] = v;
    for (const auto& [k, v] : extra) all[k] = v;
    return all;
  }

  const uint8_t* node_rec(uint32_t id) { return graph->get_all_node_i()->record(id); }
  // The k-th out-record of n, and the k-th in-record of n.
  const uint8_t* out_rec(uint32_t n, size_t k = 0) { return graph->get_rel_table()->record(n, k); }
  const uint8_t* in_rec(uint32_t n, size_t k = 0) { return graph->get_rel_rev_table()->record(n, k); }
  // The record a caller passes when no edge is tested.
  const uint8_t* no_edge() {
    placeholder_.assign(7 + graph->get_edge_slot_size(), 0);
    vorn::global::rel_entity_ref::fill_empty(placeholder_.data(), static_cast<uint32_t>(placeholder_.size()));
    return placeholder_.data();
  }

  // Parses text into a fresh filter and checks node id without an edge; -1 when refused.
  int check_node(const std::string& text, uint32_t id) {
    condition_filter_v2 f(graph.get());
    if (!f.sql_parser(text)) return -1;
    return f.check_conditions(node_rec(id), no_edge(), id, id);
  }
  // Parses text and checks the first out-edge of start with the node it leads to; -1 when refused.
  int check_out_edge(const std::string& text, uint32_t start) {
    condition_filter_v2 f(graph.get());
    if (!f.sql_parser(text)) return -1;
    const auto& rec = *reinterpret_cast<const vorn::global::rel_entity_ref*>(out_rec(start));
    const uint32_t end = rec.other_id();
    return f.check_conditions(node_rec(end), out_rec(start), start, end);
  }

  uint8_t P = 0, Q = 0, E = 0, F = 0;
  uint32_t p1 = 0, p2 = 0, p3 = 0, q1 = 0;
  std::vector<uint8_t> placeholder_;
};

}  // namespace vorn::test
