// One numbering of edges everywhere: feature row i of a type, endpoint i of that type, the edge
// cache's slice of the type at i, the edge cache's global index first(type) + i and value i of a
// whole-type update are one edge. Every edge of the fixture carries its own key ("key"), so each
// of these is checked against the edge it claims to be: for every type, after a type drop leaves
// a gap in the type ids, and with two types sharing a (start, end, rel id) key.
#include <gtest/gtest.h>

#include <set>

#include "tests/gnn/cpp/db_impl/handler_fixture.h"
#include "tests/support/packed_field.h"

namespace vorn::test::handler_order_test {
namespace {

using vorn::gnn::db_impl::edge_id_map_cache;

// The uid/iid of every node of a type, by its row in the type's id list.
std::vector<int64_t> keys_by_row(shop& s, const std::string& type) {
  std::vector<uint32_t> ids;
  s.h.get_all_node_id(type, ids);
  std::vector<int64_t> keys;
  for (uint32_t id : ids) keys.push_back(s.key_of(id));
  return keys;
}

const std::vector<edge_row>& rows_of(const shop_data& d, const std::string& type) {
  return type == "buys" ? d.buys : type == "rates" ? d.rates : d.knows;
}

uint8_t edge_type_id(shop& s, const std::string& type) {
  graph_schema_s schema;
  EXPECT_EQ(s.graph()->get_graph_schema(schema, false), S_OK);
  for (const auto& e : schema.edge_schema)
    if (e.type == type) return e.type_i;
  ADD_FAILURE() << "no edge type " << type;
  return EMPTY_TYPE;
}

// The key an edge must carry, up to its parallel-edge number.
int64_t pair_key(int64_t start, int64_t end) { return start * 1000 + end * 10; }

void check_type(shop& s, const std::string& type) {
  SCOPED_TRACE(type);
  const std::string end_type = type == "knows" ? "user" : "item";
  const auto users = keys_by_row(s, "user");
  const auto ends = keys_by_row(s, end_type);

  std::vector<long long> keys;
  s.h.get_edge_list_props_as_long_1darray(type, keys, {"key"});
  std::vector<uint32_t> src, dst, src_types, dst_types;
  s.h.get_adjacencylist_from_etype(type, src, dst, src_types, dst_types);
  const auto cache = s.h.get_edge_cache();
  ASSERT_TRUE(cache);
  const uint8_t t = edge_type_id(s, type);

  static const shop_data data;
  const auto& want = rows_of(data, type);
  ASSERT_EQ(keys.size(), want.size());
  ASSERT_EQ(src.size(), want.size());
  ASSERT_EQ(cache->edge_count(t), want.size());
  std::multiset<long long> seen(keys.begin(), keys.end()), expected;
  for (const auto& r : want) expected.insert(r.key);
  EXPECT_EQ(seen, expected) << "every edge once, with its own key";

  for (size_t i = 0; i < keys.size(); ++i) {
    SCOPED_TRACE(i);
    // Endpoint i (rows of the node cache) is the edge of feature row i.
    EXPECT_EQ(pair_key(users.at(src[i]), ends.at(dst[i])), keys[i] - keys[i] % 10);
    EXPECT_EQ(src_types[i], 0u);
    EXPECT_EQ(dst_types[i], end_type == "user" ? 0u : 1u);
    // The cache's slice at i, and its global index, are that edge too.
    const uint64_t global = cache->first_index(t) + i;
    const edge_id& e = cache->edges.at(global);
    EXPECT_EQ(e.type, t);
    EXPECT_EQ(pair_key(s.key_of(e.start_id), s.key_of(e.end_id)), keys[i] - keys[i] % 10);
    EXPECT_EQ(cache->index_of(e), global);
  }

  // Endpoints by global index give the raw ids of the same edges.
  std::vector<uint32_t> indexes, raw_src, raw_dst;
  for (size_t i = 0; i < keys.size(); ++i) indexes.push_back(static_cast<uint32_t>(cache->first_index(t) + i));
  s.h.get_srcdst_list_by_edges(raw_src, raw_dst, indexes);
  for (size_t i = 0; i < keys.size(); ++i)
    EXPECT_EQ(pair_key(s.key_of(raw_src[i]), s.key_of(raw_dst[i])), keys[i] - keys[i] % 10);

  // The type split reads the same rows (key is the type's only int64 property).
  std::vector<bool> bools;
  std::vector<int> ints, others;
  std::vector<long long> longs;
  std::vector<float> floats, feats;
  std::vector<double> doubles;
  s.h.get_edge_all_props_with_type_diff(type, bools, ints, longs, floats, feats, doubles, others, {});
  EXPECT_EQ(longs, keys);

  // A whole-type update assigns value i to the edge of row i.
  std::vector<int> values;
  for (long long k : keys) values.push_back(static_cast<int>(k) + 7);
  const std::string prop = type == "knows" ? "" : type == "buys" ? "qty" : "stars";
  if (!prop.empty()) {
    s.h.update_edge_int_property(type, prop, values);
    std::vector<int> back;
    s.h.get_edge_list_props_as_int_1darray(type, back, {prop});
    EXPECT_EQ(back, values);
  }
}

void check_global(shop& s) {
  const auto cache = s.h.get_edge_cache();
  std::vector<uint32_t> src, dst;
  std::vector<uint32_t> src_types{77}, dst_types{88};
  s.h.get_adjacencylist_from_etype("", src, dst, src_types, dst_types);
  ASSERT_EQ(src.size(), cache->size());
  ASSERT_EQ(src_types.size(), cache->size()) << "all edges: the types of both ends, as for one type";
  ASSERT_EQ(dst_types.size(), cache->size());
  // Global index order: the per-type slices in ascending type id. Every pair names its two nodes:
  // a row of the node cache is a node only within the type given beside it.
  const auto nodes = s.h.get_node_cache();
  for (size_t i = 0; i < cache->size(); ++i) {
    const edge_id& e = cache->edges[i];
    EXPECT_EQ(src[i], nodes->position_of(e.start_id)) << i;
    EXPECT_EQ(dst[i], nodes->position_of(e.end_id)) << i;
    EXPECT_EQ(nodes->ids_by_type.at(src_types[i]).at(src[i]), field(e.start_id)) << i;
    EXPECT_EQ(nodes->ids_by_type.at(dst_types[i]).at(dst[i]), field(e.end_id)) << i;
    if (i > 0) {
      EXPECT_LE(cache->edges[i - 1].type, e.type);
    }
  }
  // The same order without the edge cache; node ids themselves without the node cache.
  db_handler bare;
  bare.load_database(s.name, handler_env::get().config().c_str(), nullptr, nullptr, nullptr, nullptr, 0, false, true);
  std::vector<uint32_t> src2, dst2, st2, dt2;
  bare.get_adjacencylist_from_etype("", src2, dst2, st2, dt2);
  EXPECT_EQ(src2, src);
  EXPECT_EQ(dst2, dst);
  EXPECT_EQ(st2, src_types);
  EXPECT_EQ(dt2, dst_types);
  db_handler raw;
  raw.load_database(s.name, handler_env::get().config().c_str(), nullptr, nullptr, nullptr, nullptr, 0, true, false);
  std::vector<uint32_t> src3, dst3, st3, dt3;
  raw.get_adjacencylist_from_etype("", src3, dst3, st3, dt3);
  ASSERT_EQ(src3.size(), cache->size());
  for (size_t i = 0; i < cache->size(); ++i) {
    EXPECT_EQ(src3[i], field(cache->edges[i].start_id)) << i;
    EXPECT_EQ(dst3[i], field(cache->edges[i].end_id)) << i;
  }
  EXPECT_EQ(st3, src_types);
  EXPECT_EQ(dt3, dst_types);
  std::vector<uint32_t> b_src, b_dst, b_st, b_dt, c_src, c_dst, c_st, c_dt;
  bare.get_adjacencylist_from_etype("knows", b_src, b_dst, b_st, b_dt);
  s.h.get_adjacencylist_from_etype("knows", c_src, c_dst, c_st, c_dt);
  EXPECT_EQ(b_src, c_src);
  EXPECT_EQ(b_dst, c_dst);
}

TEST(HandlerOrder, FeatureRowsEndpointsAndCacheSlicesLineUpForEveryType) {
  shop s("order_all");
  for (const char* type : {"buys", "rates", "knows"}) check_type(s, type);
  check_global(s);
}

TEST(HandlerOrder, ATypeDropLeavesAGapInTheTypeIds) {
  shop s("order_gap");
  ASSERT_EQ(s.graph()->drop_edge_type("rates"), S_OK);
  s.h.cache_data(true, true);
  const auto cache = s.h.get_edge_cache();
  EXPECT_EQ(cache->size(), 10u);
  EXPECT_EQ(cache->edge_count(1), 0u) << "the dropped type's id holds no index";
  EXPECT_EQ(cache->first_index(2), 6u) << "knows follows buys directly";
  for (const char* type : {"buys", "knows"}) check_type(s, type);
  check_global(s);
}

TEST(HandlerOrder, TwoTypesSharingAKeyKeepTheirOwnIndexes) {
  shop s("order_shared");
  const auto cache = s.h.get_edge_cache();
  const uint32_t u1 = s.node_id("user", 1), i1 = s.node_id("item", 1);
  // buys and rates both hold an edge (uid 1 -> iid 1, rel 0).
  const uint32_t in_buys = cache->index_of(edge_id{u1, i1, 0, 0});
  const uint32_t in_rates = cache->index_of(edge_id{u1, i1, 0, 1});
  EXPECT_NE(in_buys, in_rates);
  EXPECT_LT(in_buys, cache->first_index(1));
  EXPECT_GE(in_rates, cache->first_index(1));
  EXPECT_LT(in_rates, cache->first_index(2));
  EXPECT_EQ(cache->distinct_keys, 13u);
  std::vector<int> stars;
  s.h.get_edge_list_prop_as_int(stars, {in_buys, in_rates}, "stars");
  EXPECT_EQ(stars, (std::vector<int>{-2147483648, 1})) << "buys has no stars; the rates edge of uid 1 has 1";
  std::vector<int> qty;
  s.h.get_edge_list_prop_as_int(qty, {in_rates, in_buys}, "qty");
  EXPECT_EQ(qty.at(0), -2147483648);
  EXPECT_EQ(qty.at(1), 10) << "the first buys edge of uid 1 -> iid 1 has key 1010, qty = key % 100";
}

}  // namespace
}  // namespace vorn::test::handler_order_test
