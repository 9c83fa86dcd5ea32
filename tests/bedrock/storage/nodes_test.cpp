// Node operations: adds with unique keys, partial updates, removals, ids, typed and text rows,
// slot encoding with dictionary codes, value-to-code conversion and the batch upsert.
#include <array>
#include <cstring>

#include "tests/bedrock/storage/storage_fixture.h"

namespace vorn::graph::storage::testing::nodes_test {
namespace {

class nodes_test : public store_test {
 protected:
  void SetUp() override {
    store_test::SetUp();
    set_widths(store(), 16, 8);
    // key: unique int64, name: string (slot 8), score: float64 (slot 0), tag: int8 default 5 (slot 12)
    ASSERT_EQ(store().create_node_type("P",
                                       {prop("key", Int64), prop("name", String, 8), prop("score", Float64, 0),
                                        prop("tag", Int8, 12, "5")},
                                       {index("uk", INDEX_UNIQUE, {"key"})}),
              S_OK);
  }
  uint32_t add(const trow& row) {
    uint32_t id = NO_NODE_ID;
    EXPECT_EQ(store().add_node("P", row, id), S_OK);
    return id;
  }
  // Type C: a unique index over (a, b), a plain one over c, and one node ("k", 1, true).
  uint32_t add_keyed_pair_type() {
    auto& s = store();
    EXPECT_EQ(s.create_node_type("C", {prop("a", String), prop("b", Int32), prop("c", Bool)},
                                 {index("ab", INDEX_UNIQUE, {"a", "b"}), index("c", INDEX_DEFAULT, {"c"})}),
              S_OK);
    uint32_t x = NO_NODE_ID;
    EXPECT_EQ(s.add_node("C", {"k", "1", "true"}, x), S_OK);
    return x;
  }
  trow values(uint32_t id) {
    trow r;
    EXPECT_EQ(store().get_node_values(0, id, r), S_OK);
    return r;
  }
};

template <class T>
T at(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

TEST_F(nodes_test, UniqueKeyClashNamesTheHolderAndFailuresKeepThePreset) {
  auto& s = store();
  uint32_t first = add({"10", "a"});
  uint32_t id = NO_NODE_ID;
  EXPECT_EQ(s.add_node("P", {"10", "b"}, id), S_CONSTRAINT_VERIFICATION_FAILED);
  EXPECT_EQ(id, first);
  id = NO_NODE_ID;
  EXPECT_EQ(s.add_node("P", {"ten"}, id), S_INVALID_PARAMETER);
  EXPECT_EQ(s.add_node("P", {"1", "a", "0", "5", "extra"}, id), S_INVALID_PARAMETER);
  EXPECT_EQ(s.add_node("nope", {}, id), S_NOT_FOUND);
  EXPECT_EQ(id, NO_NODE_ID);
  EXPECT_EQ(values(first), (trow{"10", "a", "", "5"}));  // a short row reads the defaults
  // Rows without a key value are not indexed, so they never clash with each other.
  uint32_t k1 = add({"", "x"}), k2 = add({"", "y"});
  EXPECT_NE(k1, k2);
}

TEST_F(nodes_test, UpdateAppliesAPartialMapAndRefusesWithoutChangingAnything) {
  auto& s = store();
  uint32_t a = add({"1", "a", "1.5"}), b = add({"2", "b"});
  uint8_t slot[16];
  std::memset(slot, 0xAB, sizeof slot);
  uint32_t flagged = a | NODE_ID_FLAG;  // bit 31 is masked off
  ASSERT_EQ(s.update_node(&flagged, "P", {{"score", "-2.25"}, {"tag", ""}}, slot), S_OK);
  EXPECT_EQ(values(a), (trow{"1", "a", "-2.25", "5"}));  // an empty text clears to the default
  EXPECT_EQ(at<double>(slot), -2.25);
  EXPECT_EQ(slot[12], 5);
  EXPECT_NE(at<uint32_t>(slot + 8), 0u);  // "a" has a code; the whole slot was written

  std::memset(slot, 0xAB, sizeof slot);
  EXPECT_EQ(s.update_node(&a, "P", {{"key", "2"}, {"name", "zz"}}, slot), S_CONSTRAINT_VERIFICATION_FAILED);
  EXPECT_EQ(values(a), (trow{"1", "a", "-2.25", "5"}));
  EXPECT_EQ(slot[0], 0xAB);
  EXPECT_EQ(s.update_node(&a, "P", {{"nope", "1"}}, nullptr), S_INVALID_PARAMETER);
  EXPECT_EQ(s.update_node(&a, "P", {{"tag", "300"}}, nullptr), S_INVALID_PARAMETER);
  uint32_t missing = 999;
  EXPECT_EQ(s.update_node(&missing, "P", {{"tag", "1"}}, nullptr), S_NODE_NOT_EXIST);

  // Moving a key frees the old one.
  ASSERT_EQ(s.update_node(&b, "P", {{"key", "3"}}, nullptr), S_OK);
  uint32_t id;
  EXPECT_EQ(s.get_node_id_by_index("P", {{"key", "2"}}, id), S_NOT_FOUND);
  ASSERT_EQ(s.get_node_id_by_unique_value("P", "key", "3", id), S_OK);
  EXPECT_EQ(id, b);
  EXPECT_EQ(add({"2"}), b + 1);
}

TEST_F(nodes_test, ColumnUpdateWritesAllOrNothingAndKeepsKeysUnique) {
  auto& s = store();
  const std::vector<uint32_t> ids = {add({"1", "a"}), add({"2", "b"}), add({"3", "c"})};
  std::vector<std::array<uint8_t, 16>> slots(3);
  auto slot_ptrs = [&] {
    std::vector<uint8_t*> p;
    for (auto& x : slots) {
      std::memset(x.data(), 0xAB, x.size());
      p.push_back(x.data());
    }
    return p;
  };
  auto texts = [](std::vector<std::string> v) { return [v](size_t k) { return v[k]; }; };
  auto rows = [&] { return std::vector<trow>{values(ids[0]), values(ids[1]), values(ids[2])}; };

  auto p = slot_ptrs();
  ASSERT_EQ(s.update_nodes("P", "score", ids.data(), ids.size(), texts({"0.5", "1.5", "2.5"}), p.data()), S_OK);
  EXPECT_EQ(rows(), (std::vector<trow>{{"1", "a", "0.5", "5"}, {"2", "b", "1.5", "5"}, {"3", "c", "2.5", "5"}}));
  EXPECT_EQ(at<double>(slots[2].data()), 2.5);
  EXPECT_EQ(slots[2][12], 5);  // the whole slot, the other values included
  EXPECT_NE(at<uint32_t>(slots[2].data() + 8), 0u);

  const std::vector<trow> before = rows();
  const uint32_t missing = 999;
  struct refusal {
    const char* what;
    std::string type, prop;
    std::vector<uint32_t> ids;
    std::vector<std::string> texts;
    S status;
  };
  const std::vector<refusal> cases = {
      {"the last value is no value of the type", "P", "tag", ids, {"1", "2", "300"}, S_INVALID_PARAMETER},
      {"the last node is missing", "P", "tag", {ids[0], ids[1], missing}, {"1", "2", "3"}, S_NODE_NOT_EXIST},
      {"a key another node holds", "P", "key", {ids[0], ids[1]}, {"7", "3"}, S_CONSTRAINT_VERIFICATION_FAILED},
      {"one key given to two nodes", "P", "key", {ids[0], ids[1]}, {"8", "8"}, S_CONSTRAINT_VERIFICATION_FAILED},
      {"an unknown property", "P", "nope", ids, {"1", "2", "3"}, S_INVALID_PARAMETER},
      {"an unknown type", "Q", "tag", ids, {"1", "2", "3"}, S_NOT_FOUND},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    p = slot_ptrs();
    EXPECT_EQ(s.update_nodes(c.type, c.prop, c.ids.data(), c.ids.size(), texts(c.texts), p.data()), c.status);
    EXPECT_EQ(rows(), before);
    EXPECT_EQ(slots[0][0], 0xAB);
  }

  // Keys move through the index: the old one is free, the new one names its node, also after a
  // restart (the write is in the store when the call returns).
  const std::vector<uint32_t> moved = {ids[0], ids[2]};
  ASSERT_EQ(s.update_nodes("P", "key", moved.data(), moved.size(), texts({"9", "1"}), nullptr), S_OK);
  restart();
  uint32_t id = NO_NODE_ID;
  ASSERT_EQ(store().get_node_id_by_unique_value("P", "key", "9", id), S_OK);
  EXPECT_EQ(id, ids[0]);
  ASSERT_EQ(store().get_node_id_by_unique_value("P", "key", "1", id), S_OK);
  EXPECT_EQ(id, ids[2]);
  EXPECT_EQ(store().get_node_id_by_unique_value("P", "key", "3", id), S_NOT_FOUND);
  EXPECT_EQ(rows(), (std::vector<trow>{{"9", "a", "0.5", "5"}, {"2", "b", "1.5", "5"}, {"1", "c", "2.5", "5"}}));
}

// A column of many nodes is read and written in several forward walks of the store: every value
// lands on its own node whatever order the ids come in, and a fault in the last walk refuses all.
TEST_F(nodes_test, ColumnUpdateOverManyWalksPutsEveryValueOnItsNode) {
  auto& s = store();
  const size_t n = 70000;  // more than two walks
  std::vector<trow> rows(n);
  for (size_t i = 0; i < n; ++i) rows[i] = {std::to_string(i), "n"};
  const uint32_t width = 17;
  std::vector<uint8_t> recs(n * width);
  std::vector<uint32_t> ids;
  std::vector<S> st;
  ASSERT_EQ(s.add_or_update_node_batch("P", recs.data(), width, rows, ids, st), S_OK);
  std::vector<uint32_t> listed(ids.rbegin(), ids.rend());  // not in key order
  std::swap(listed[10], listed[n - 10]);
  auto score_of = [&](size_t k) { return std::to_string(listed[k] % 1000) + ".25"; };
  auto score_text = [&](size_t k) { return score_of(k); };
  std::vector<uint8_t*> slots(n);
  for (size_t k = 0; k < n; ++k) slots[k] = recs.data() + size_t{listed[k] - ids[0]} * width + 1;
  ASSERT_EQ(s.update_nodes("P", "score", listed.data(), n, score_text, slots.data()), S_OK);
  restart();
  for (size_t k : {size_t{0}, size_t{10}, size_t{32767}, size_t{32768}, n / 2, n - 10, n - 1}) {
    SCOPED_TRACE(k);
    trow r;
    ASSERT_EQ(store().get_node_values(0, listed[k], r), S_OK);
    EXPECT_EQ(r[2], score_of(k));
    EXPECT_EQ(at<double>(slots[k]), std::stod(score_of(k)));
  }

  // A bad value in the last walk, or one key given to a node of the first walk and one of the last:
  // nothing is written.
  auto bad_last = [&](size_t k) { return k == n - 1 ? std::string("x") : std::string("7.5"); };
  EXPECT_EQ(store().update_nodes("P", "score", listed.data(), n, bad_last, nullptr), S_INVALID_PARAMETER);
  auto key_clash = [&](size_t k) { return std::to_string(k == n - 1 ? n + 5 : n + k); };
  EXPECT_EQ(store().update_nodes("P", "key", listed.data(), n, key_clash, nullptr), S_CONSTRAINT_VERIFICATION_FAILED);
  trow r;
  ASSERT_EQ(store().get_node_values(0, listed[n - 1], r), S_OK);
  EXPECT_EQ(r[0], std::to_string(listed[n - 1] - ids[0]));
  EXPECT_EQ(r[2], score_of(n - 1));
}

TEST_F(nodes_test, RemovedNodesFreeTheirKeysButNeverTheirIds) {
  auto& s = store();
  uint32_t a = add({"1"}), b = add({"2"}), c = add({"3"});
  EXPECT_EQ(s.get_node_id_size(), 3u);
  uint32_t ca = c;
  ASSERT_EQ(s.remove_node(&ca, "P", nullptr), S_OK);
  EXPECT_EQ(s.remove_node(&ca, "P", nullptr), S_NOT_EXIST);
  ASSERT_EQ(s.remove_node(&a, "P", nullptr), S_OK);
  std::vector<uint32_t> free;
  ASSERT_EQ(s.get_free_node_ids(free), S_OK);
  EXPECT_EQ(free, (std::vector<uint32_t>{a, c}));
  EXPECT_EQ(s.get_node_id_size(), 3u);
  uint32_t again = add({"3"});  // the key is free, the id is new
  EXPECT_EQ(again, 3u);
  trow r;
  EXPECT_EQ(s.get_node_values(0, c, r), S_NODE_NOT_EXIST);
  EXPECT_EQ(s.get_node_values(0, b, r), S_OK);
  EXPECT_EQ(s.get_node_values(1, b, r), S_NODE_NOT_EXIST);  // a type id the node does not have
  restart();
  EXPECT_EQ(store().get_node_id_size(), 4u);
  uint32_t after = NO_NODE_ID;
  ASSERT_EQ(store().add_node("P", {"9"}, after), S_OK);
  EXPECT_EQ(after, 4u);
}

TEST_F(nodes_test, TypedRowsAreFullLengthAndTypedAsDeclared) {
  auto& s = store();
  uint32_t a = add({"7", "", "0.5"});
  prow row(9, prop_data(String));  // replaced, whatever it held
  ASSERT_EQ(s.get_node(0, a, row), S_OK);
  ASSERT_EQ(row.size(), 4u);
  EXPECT_EQ(row[0].get_int64_value(), 7);
  EXPECT_EQ(row[1].get_type(), String);
  EXPECT_EQ(row[1].get_str_value(), "");
  EXPECT_EQ(row[2].get_double_value(), 0.5);
  EXPECT_EQ(row[3].get_type(), Int8);
  EXPECT_EQ(row[3].get_int8_value(), 5);
  uint32_t b = add({"8"});
  ASSERT_EQ(s.get_node(0, b, row), S_OK);
  EXPECT_EQ(row[2].get_type(), Float64);
  EXPECT_TRUE(row[2].is_null());  // no value and an empty default
  prow keep(1, prop_data(Int32));
  EXPECT_EQ(s.get_node(0, 12345, keep), S_NODE_NOT_EXIST);
  EXPECT_EQ(keep.size(), 1u);
}

TEST_F(nodes_test, SlotsHoldPlacedValuesWithDictionaryCodes) {
  auto& s = store();
  ASSERT_EQ(s.create_node_type("S",
                               {prop("b", Bool, 0), prop("i16", Int16, 1), prop("f", Float32, 3),
                                prop("t", Text, 7), prop("d", Date, 15), prop("loose", Int32),
                                prop("gone", Int8, 15)},
                               {}),
            S_OK);
  ASSERT_EQ(s.remove_node_property("S", "gone"), S_OK);
  uint8_t slot[16];
  std::memset(slot, 0xEE, sizeof slot);
  ASSERT_EQ(s.fill_node_slot(0, "S", {"true", "-2", "1.5", "hello", "2024-01-02", "9", "77"}, slot), S_OK);
  EXPECT_EQ(slot[0], 1);
  EXPECT_EQ(at<int16_t>(slot + 1), -2);
  EXPECT_EQ(at<float>(slot + 3), 1.5f);
  EXPECT_EQ(at<uint64_t>(slot + 7), 1u);  // the first text of the property gets code 1
  EXPECT_EQ(slot[15], 0);  // the width-0 date takes no byte and the dirty property is not written

  long long code = 0;
  ASSERT_EQ(s.get_node_prop_str_to_i("S", "t", "hello", code), S_OK);
  EXPECT_EQ(code, 1);
  EXPECT_EQ(s.get_node_prop_str_to_i("S", "t", "never stored", code), S_NOT_FOUND);
  EXPECT_EQ(s.get_node_prop_str_to_i("S", "t", "never stored", code), S_NOT_FOUND);  // lookups never assign
  ASSERT_EQ(s.get_node_prop_str_to_i("S", "t", "", code), S_OK);
  EXPECT_EQ(code, 0);
  ASSERT_EQ(s.fill_node_slot(0, "S", {"0", "0", "0", "world"}, slot), S_OK);
  EXPECT_EQ(at<uint64_t>(slot + 7), 2u);
  ASSERT_EQ(s.fill_node_slot(0, "S", {"0", "0", "0", "hello"}, slot), S_OK);
  EXPECT_EQ(at<uint64_t>(slot + 7), 1u);

  // Numbers convert to their slot value, sign-extended; floats as their raw bits.
  ASSERT_EQ(s.get_node_prop_str_to_i("S", "i16", "-2", code), S_OK);
  EXPECT_EQ(code, -2);
  ASSERT_EQ(s.get_node_prop_str_to_i(1, 2, "1.5", code), S_OK);  // by type id and storage_pos
  float f = 1.5f;
  EXPECT_EQ(static_cast<int32_t>(code), at<int32_t>(reinterpret_cast<const uint8_t*>(&f)));
  EXPECT_EQ(s.get_node_prop_str_to_i("S", "d", "2024-01-02", code), S_INVALID_TYPE);
  EXPECT_EQ(s.get_node_prop_str_to_i("S", "i16", "x", code), S_INVALID_PARAMETER);
  EXPECT_EQ(s.get_node_prop_str_to_i("S", "nope", "1", code), S_NOT_FOUND);
}

TEST_F(nodes_test, SlotWidthFollowsTheGraphRecord) {
  auto& s = store();
  ASSERT_EQ(s.create_node_type("W", {prop("a", Int32, 0), prop("b", Int32, 8)}, {}), S_OK);  // node width 16
  uint8_t slot[16];
  std::memset(slot, 0xEE, sizeof slot);
  ASSERT_EQ(s.fill_node_slot(0, "W", {"1", "2"}, slot), S_OK);
  EXPECT_EQ(at<int32_t>(slot + 8), 2);
  set_widths(s, 8, 8);  // narrower: b no longer fits and the slot is 8 bytes
  std::memset(slot, 0xEE, sizeof slot);
  ASSERT_EQ(s.fill_node_slot(0, "W", {"1", "2"}, slot), S_OK);
  EXPECT_EQ(at<int32_t>(slot), 1);
  EXPECT_EQ(slot[8], 0xEE);  // nothing written past the width
  set_widths(s, 0xFFFF, 0xFFFF);  // "auto" means 8
  std::memset(slot, 0xEE, sizeof slot);
  ASSERT_EQ(s.fill_node_slot(0, "W", {"1", "2"}, slot), S_OK);
  EXPECT_EQ(slot[7], 0);
  EXPECT_EQ(slot[8], 0xEE);
}

TEST_F(nodes_test, BatchUpsertUpdatesByKeyAddsTheRestAndRefusesBadRows) {
  auto& s = store();
  uint32_t old = add({"1", "old", "1"});
  const uint32_t width = 17;  // record: type byte + 16 slot bytes
  std::vector<trow> rows = {{"1", "updated", "2"}, {"2", "new"}, {"bad"}, {"2", "again"}, {"", "keyless"}};
  std::vector<uint8_t> recs(rows.size() * width, 0xEE);
  std::vector<uint32_t> ids;
  std::vector<S> st;
  ASSERT_EQ(s.add_or_update_node_batch("P", recs.data(), width, rows, ids, st), S_OK);
  ASSERT_EQ(ids.size(), rows.size());
  EXPECT_EQ(ids[0], old);
  EXPECT_EQ(ids[2], NO_NODE_ID);
  EXPECT_EQ(st[2], S_INVALID_PARAMETER);
  EXPECT_EQ(ids[3], ids[1]);  // the second row with key 2 updates the node the first one added
  EXPECT_NE(ids[4], ids[1]);
  EXPECT_EQ(values(old), (trow{"1", "updated", "2", "5"}));
  EXPECT_EQ(values(ids[1]), (trow{"2", "again", "", "5"}));
  EXPECT_EQ(at<double>(recs.data() + 0 * width + 1), 2.0);
  EXPECT_EQ(recs[0], 0xEE);  // type bytes are the caller's
  EXPECT_EQ(recs[3 * width + 1 + 12], 5);
  long long again = 0, updated = 0;
  ASSERT_EQ(s.get_node_prop_str_to_i("P", "name", "again", again), S_OK);
  ASSERT_EQ(s.get_node_prop_str_to_i("P", "name", "updated", updated), S_OK);
  EXPECT_EQ(at<uint32_t>(recs.data() + 3 * width + 1 + 8), static_cast<uint32_t>(again));
  EXPECT_EQ(at<uint32_t>(recs.data() + 0 * width + 1 + 8), static_cast<uint32_t>(updated));
  uint32_t id;
  ASSERT_EQ(s.get_node_id_by_index("P", {{"key", "2"}}, id), S_OK);
  EXPECT_EQ(id, ids[1]);

  // A whole-call failure fills nothing.
  std::vector<uint32_t> keep_ids{42};
  EXPECT_EQ(s.add_or_update_node_batch("nope", recs.data(), width, rows, keep_ids, st), S_NOT_FOUND);
  EXPECT_EQ(keep_ids, std::vector<uint32_t>{42});
  EXPECT_EQ(s.add_or_update_node_batch("P", nullptr, 0, {}, keep_ids, st), S_OK);  // an empty batch
  EXPECT_TRUE(keep_ids.empty());
}

TEST_F(nodes_test, LookupsByKeyMapAndIndex) {
  auto& s = store();
  const uint32_t x = add_keyed_pair_type();
  uint32_t id = NO_NODE_ID;
  trow vals;
  ASSERT_EQ(s.get_node_by_unique_key("C", {{"b", "01"}, {"a", "k"}}, id, vals), S_OK);
  EXPECT_EQ(id, x);
  EXPECT_EQ(vals, (trow{"k", "1", "1"}));
  EXPECT_EQ(s.get_node_id_by_index("C", {{"a", "k"}}, id), S_NEED_UNIQUE_INDEX);  // no index on {a}
  EXPECT_EQ(s.get_node_id_by_index("C", {{"c", "1"}}, id), S_NEED_UNIQUE_INDEX);  // not unique
  EXPECT_EQ(s.get_node_id_by_index("C", {{"a", "k"}, {"b", "2"}}, id), S_NOT_FOUND);
  EXPECT_EQ(s.get_node_id_by_index("C", {{"a", "k"}, {"b", "x"}}, id), S_INVALID_PARAMETER);
  id = NO_NODE_ID;
  ASSERT_EQ(s.get_node_id_by_unique_index("C", index("ab", INDEX_UNIQUE, {"b", "a"}), {"1", "k"}, id), S_OK);
  EXPECT_EQ(id, x);
  EXPECT_EQ(s.get_node_id_by_unique_index("C", index("zz", INDEX_UNIQUE, {"a"}), {"k"}, id),
            S_NEED_UNIQUE_INDEX);
}

// The batched key lookup answers every key as the single lookup does, also when neighbouring keys
// switch type or property names (the batch reuses the index of the previous key while they match).
TEST_F(nodes_test, BatchedKeyLookupAnswersAsSingleLookups) {
  auto& s = store();
  const uint32_t x = add_keyed_pair_type();
  const uint32_t p1 = add({"1", "one"}), p2 = add({"2", "two"});
  const std::vector<node_entity> keys = {
      {"P", {{"key", "2"}}},             // found
      {"P", {{"key", "1"}}},             // found, same index as the key before
      {"P", {{"key", "3"}}},             // 3: no such node
      {"P", {{"key", "x"}}},             // 7: not an int64
      {"P", {{"key", ""}}},              // 3: no value and no default
      {"C", {{"a", "k"}, {"b", "01"}}},  // found through a two-property index
      {"C", {{"a", "k"}}},               // 75: no unique index on {a}
      {"C", {{"c", "1"}}},               // 75: index not unique
      {"C", {{"a", ""}, {"b", "1"}}},    // 3: empty texts are never indexed
      {"P", {{"key", "2"}}},             // found again after the switch back
      {"Z", {{"key", "2"}}},             // 3: unknown type
      {"P", {{"name", "one"}}},          // 75: name is not a key
  };
  std::vector<const node_entity*> ptrs;
  for (const auto& k : keys) ptrs.push_back(&k);
  std::vector<uint32_t> ids = {5, 5};
  std::vector<S> status;
  s.get_node_ids_by_index(ptrs, ids, status);
  ASSERT_EQ(ids.size(), keys.size());
  ASSERT_EQ(status.size(), keys.size());
  const std::vector<uint32_t> want_ids = {p2, p1, NO_NODE_ID, NO_NODE_ID, NO_NODE_ID, x, NO_NODE_ID,
                                          NO_NODE_ID, NO_NODE_ID, p2, NO_NODE_ID, NO_NODE_ID};
  const std::vector<S> want_status = {S_OK, S_OK, S_NOT_FOUND, S_INVALID_PARAMETER, S_NOT_FOUND, S_OK,
                                      S_NEED_UNIQUE_INDEX, S_NEED_UNIQUE_INDEX, S_NOT_FOUND, S_OK,
                                      S_NOT_FOUND, S_NEED_UNIQUE_INDEX};
  EXPECT_EQ(ids, want_ids);
  EXPECT_EQ(status, want_status);
  for (size_t k = 0; k < keys.size(); ++k) {
    uint32_t one = NO_NODE_ID;
    EXPECT_EQ(s.get_node_id_by_index(keys[k].type, keys[k].props, one), status[k]) << "key " << k;
    EXPECT_EQ(one, ids[k]) << "key " << k;
  }
  s.get_node_ids_by_index({}, ids, status);
  EXPECT_TRUE(ids.empty());
  EXPECT_TRUE(status.empty());
}

}  // namespace
}  // namespace vorn::graph::storage::testing::nodes_test
