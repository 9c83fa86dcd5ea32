// The edge value readers: a value held in the record from its slot bytes, one not held there from the
// edge's stored row under the key its record and owner give (either list), and the failures a
// caller must be able to tell from a value.
#include <gtest/gtest.h>

#include <cstring>

#include "graph/algorithms/filter/v2/memdb_utils.h"
#include "tests/graph/algorithms/filter/v2/filter_fixture.h"

namespace vorn::test::edge_value_readers_test {
namespace {

namespace reader = vorn::graph::utils::memdb_utils;
using vorn::global::rel_entity_ref;

int64_t bits(double d) {
  int64_t v;
  std::memcpy(&v, &d, sizeof v);
  return v;
}

class EdgeValueReaders : public filter_fixture {
 protected:
  const rel_entity_ref& rec(const uint8_t* p) { return *reinterpret_cast<const rel_entity_ref*>(p); }
  entity_property_i prop(const char* name) {
    entity_schema_s s;
    EXPECT_EQ(graph->get_edge_schema("E", s, true), S_OK);
    return *s.find_prop(name);
  }
};

TEST_F(EdgeValueReaders, KeysFromEitherList) {
  const edge_id_basic from_out = reader::edge_key_of(rec(out_rec(p1)), p1);
  const edge_id_basic from_in = reader::edge_key_of(rec(in_rec(p2)), p2);
  EXPECT_EQ(from_out, (edge_id_basic{p1, p2, rec(out_rec(p1)).rel_id()}));
  EXPECT_EQ(from_in, from_out);
}

TEST_F(EdgeValueReaders, NumbersAndTexts) {
  struct tc {
    const char* prop;
    int64_t want;
  };
  const tc cases[] = {{"i32", 12}, {"ui32", -12}, {"f64", bits(0.5)}, {"uf64", bits(-0.5)}};
  for (const auto& t : cases) {
    SCOPED_TRACE(t.prop);
    const entity_property_i p = prop(t.prop);
    for (auto [record, owner] : {std::pair{out_rec(p1), p1}, std::pair{in_rec(p2), p2}}) {
      int64_t v = 0;
      EXPECT_TRUE(reader::try_get_edge_val_i(rec(record), p, owner, graph.get(), v));
      EXPECT_EQ(v, t.want);
      EXPECT_EQ(reader::get_edge_val_i(rec(record), p, owner, graph.get()), t.want);
    }
  }
  std::string text;
  ASSERT_EQ(reader::get_edge_val_str(text, rec(in_rec(p2)), prop("us"), p2, graph.get()), S_OK);
  EXPECT_EQ(text, "light");
  ASSERT_EQ(reader::get_edge_val_str(text, rec(out_rec(p1)), prop("ud"), p1, graph.get()), S_OK);
  EXPECT_EQ(text, "2020-02-29");
}

TEST_F(EdgeValueReaders, WhatCannotBeRead) {
  const int64_t none = reader::NO_NODE_VALUE;
  int64_t v = 7;
  // No 64-bit form; without the graph only values held in the record.
  EXPECT_FALSE(reader::try_get_edge_val_i(rec(out_rec(p1)), prop("us"), p1, graph.get(), v));
  EXPECT_FALSE(reader::try_get_edge_val_i(rec(out_rec(p1)), prop("ud"), p1, graph.get(), v));
  EXPECT_EQ(reader::get_edge_val_i(rec(out_rec(p1)), prop("i32"), p1, nullptr), 12);
  EXPECT_EQ(reader::get_edge_val_i(rec(out_rec(p1)), prop("ui32"), p1, nullptr), none);
  // A slot position past the graph's edge slot is never read.
  entity_property_i past = prop("i32");
  past.slot_pos = static_cast<uint16_t>(graph->get_edge_slot_size() - 2);
  EXPECT_FALSE(reader::try_get_edge_val_i(rec(out_rec(p1)), past, p1, graph.get(), v));
  // The wrong owner names no stored edge; a storage error, returned or thrown, is a failed read.
  EXPECT_FALSE(reader::try_get_edge_val_i(rec(out_rec(p1)), prop("ui32"), p3, graph.get(), v));
  storage.fail("get_edge_values", S_STORAGE_ERROR);
  EXPECT_FALSE(reader::try_get_edge_val_i(rec(out_rec(p1)), prop("ui32"), p1, graph.get(), v));
  std::string text;
  storage.throw_on("get_edge_values");
  EXPECT_EQ(reader::get_edge_val_str(text, rec(out_rec(p1)), prop("us"), p1, graph.get()), S_STORAGE_ERROR);
  EXPECT_EQ(reader::get_edge_val_str(text, rec(out_rec(p1)), prop("us"), p1, nullptr), S_INVALID_PARAMETER);
  entity_property_i beyond = prop("us");
  beyond.storage_pos = 40;
  EXPECT_EQ(reader::get_edge_val_str(text, rec(out_rec(p1)), beyond, p1, graph.get()), S_INTERNAL_SERVER_ERROR);
  EXPECT_EQ(v, 7);  // untouched by every failed read
}

}  // namespace
}  // namespace vorn::test::edge_value_readers_test
