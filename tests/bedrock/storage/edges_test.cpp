// Edge operations: rel ids, end checks, single mode and unique clashes, updates with the complete
// slot, removals, reads by key list and the batch upsert.
#include <algorithm>
#include <cstring>
#include <tuple>

#include "tests/bedrock/storage/storage_fixture.h"

namespace vorn::graph::storage::testing::edges_test {
namespace {

class edges_test : public store_test {
 protected:
  void SetUp() override {
    store_test::SetUp();
    prepare(store(), ids);
  }
  // Nodes a, b, c and the edge types of the tests.
  static void prepare(storage_interface2& s, std::vector<uint32_t>& ids) {
    set_widths(s, 8, 12);
    ASSERT_EQ(s.create_node_type("N", {prop("name", String)}, {index("n", INDEX_UNIQUE, {"name"})}), S_OK);
    for (const char* n : {"a", "b", "c"}) {
      uint32_t id;
      ASSERT_EQ(s.add_node("N", {n}, id), S_OK);
      ids.push_back(id);
    }
    // E: plain multi-edges; U: a unique label; M: one edge per pair.
    ASSERT_EQ(s.create_edge_type("E", {prop("w", Int32, 0), prop("note", String, 4)}, {}, false), S_OK);
    ASSERT_EQ(s.create_edge_type("U", {prop("label", String, 0), prop("w", Float64, 4)},
                                 {index("ul", INDEX_UNIQUE, {"label"})}, false),
              S_OK);
    ASSERT_EQ(s.create_edge_type("M", {prop("w", Int32, 0)}, {}, true), S_OK);
  }
  edge_id_basic add(const std::string& type, uint32_t s, uint32_t e, const trow& row, S expect = S_OK) {
    edge_id_basic ref{s, e, NO_REL_ID};
    EXPECT_EQ(store().add_edge(type, row, ref), expect);
    return ref;
  }
  // Reads keys of type E as one list and each key alone: the list must answer every key as the
  // read of it alone does (its row, or a failure at its place with the same status). Returns how
  // many keys the list failed.
  size_t expect_list_reads_as_alone(const std::vector<edge_id_basic>& keys) {
    auto& s = store();
    std::vector<prow> rows;
    const auto fails = s.get_edges(0, keys, rows);
    EXPECT_EQ(rows.size(), keys.size());
    if (rows.size() != keys.size()) return fails.size();
    size_t f = 0;
    for (size_t i = 0; i < keys.size(); ++i) {
      SCOPED_TRACE(i);
      prow one;
      const S alone = s.get_edge(0, keys[i], one);
      if (alone == S_OK) {
        const bool failed = f < fails.size() && fails[f].pos == i;
        EXPECT_FALSE(failed);
        f += failed;
        if (!failed) {
          EXPECT_FALSE(rows[i].empty());
          if (!rows[i].empty()) {
            EXPECT_EQ(rows[i][0].get_int32_value(), one[0].get_int32_value());
          }
        }
      } else {
        EXPECT_LT(f, fails.size());
        if (f == fails.size()) return f;
        EXPECT_EQ(fails[f].pos, i);
        EXPECT_EQ(fails[f].status, alone);
        ++f;
      }
    }
    EXPECT_EQ(f, fails.size());
    return f;
  }
  std::vector<uint32_t> ids;
};

TEST_F(edges_test, RelIdsAreTheLowestFreeForEachTypeAndPair) {
  auto& s = store();
  uint32_t a = ids[0], b = ids[1];
  EXPECT_EQ(add("E", a, b, {"1"}).rel_id, 0);
  EXPECT_EQ(add("E", a, b, {"2"}).rel_id, 1);
  EXPECT_EQ(add("E", a, b, {"3"}).rel_id, 2);
  EXPECT_EQ(add("E", b, a, {"4"}).rel_id, 0);  // the reverse pair is another pair
  EXPECT_EQ(add("M", a, b, {"5"}).rel_id, 0);  // and another type another counter
  edge_id_basic one{a, b, 1};
  ASSERT_EQ(s.remove_edge(&one, "E", nullptr), S_OK);
  EXPECT_EQ(s.remove_edge(&one, "E", nullptr), S_NOT_EXIST);
  EXPECT_EQ(add("E", a, b, {"6"}).rel_id, 1);  // the gap is filled first
  EXPECT_EQ(add("E", a, b, {"7"}).rel_id, 3);
  edge_id_basic flagged{a, b | NODE_ID_FLAG, NO_REL_ID};
  ASSERT_EQ(s.add_edge("E", {"8"}, flagged), S_OK);
  EXPECT_EQ(flagged.end_id, b);
  EXPECT_EQ(flagged.rel_id, 4);
  trow row;
  ASSERT_EQ(s.get_edge_values(0, edge_id_basic{a, b, 1}, row), S_OK);
  EXPECT_EQ(row, (trow{"6", ""}));
}

TEST_F(edges_test, AddRefusesMissingEndsBadRowsAndClashes) {
  uint32_t a = ids[0], b = ids[1], c = ids[2];
  edge_id_basic ref = add("E", a, 77, {"1"}, S_NODE_NOT_EXIST);
  EXPECT_EQ(ref.rel_id, NO_REL_ID);
  add("E", 77, a, {"1"}, S_NODE_NOT_EXIST);
  add("E", a, b, {"x"}, S_INVALID_PARAMETER);
  add("nope", a, b, {}, S_NOT_FOUND);

  edge_id_basic first = add("M", a, b, {"1"});
  ref = add("M", a, b, {"2"}, S_CONSTRAINT_VERIFICATION_FAILED);  // single mode: one per pair
  EXPECT_EQ(ref.start_id, first.start_id);
  EXPECT_EQ(ref.rel_id, first.rel_id);
  add("M", b, a, {"3"});

  edge_id_basic held = add("U", a, b, {"knows"});
  ref = add("U", c, a, {"knows"}, S_CONSTRAINT_VERIFICATION_FAILED);
  EXPECT_EQ(ref.start_id, a);  // names the stored edge, another pair
  EXPECT_EQ(ref.end_id, b);
  EXPECT_EQ(ref.rel_id, held.rel_id);
  add("U", c, a, {""});
  add("U", c, a, {""});  // no label: not indexed, no clash
}

TEST_F(edges_test, UpdateLeavesTheCompleteSlotAndKeepsKeysConsistent) {
  auto& s = store();
  uint32_t a = ids[0], b = ids[1];
  edge_id_basic e1 = add("U", a, b, {"x", "1.5"});
  edge_id_basic e2 = add("U", b, a, {"y"});
  uint8_t slot[12];
  std::memset(slot, 0xEE, sizeof slot);
  ASSERT_EQ(s.update_edge(&e1, "U", {{"w", "2.5"}}, slot), S_OK);
  double w;
  std::memcpy(&w, slot + 4, 8);
  EXPECT_EQ(w, 2.5);
  uint32_t code;
  std::memcpy(&code, slot, 4);
  long long x = 0;
  ASSERT_EQ(s.get_edge_prop_str_to_i("U", "label", "x", x), S_OK);
  EXPECT_EQ(code, static_cast<uint32_t>(x));  // the untouched label is in the slot too

  EXPECT_EQ(s.update_edge(&e2, "U", {{"label", "x"}}, slot), S_CONSTRAINT_VERIFICATION_FAILED);
  ASSERT_EQ(s.update_edge(&e2, "U", {{"label", "z"}}, nullptr), S_OK);
  edge_id_basic found;
  ASSERT_EQ(s.get_edge_id_by_unique_prop("U", "label", "z", found), S_OK);
  EXPECT_EQ(found, e2);
  EXPECT_EQ(s.get_edge_id_by_unique_prop("U", "label", "y", found), S_NOT_FOUND);
  trow vals;
  ASSERT_EQ(s.get_edge_by_unique_key("U", {{"label", "x"}}, found, vals), S_OK);
  EXPECT_EQ(found, e1);
  EXPECT_EQ(vals, (trow{"x", "2.5"}));
  ASSERT_EQ(s.get_edge_id_by_index("U", {{"label", "z"}}, found), S_OK);
  EXPECT_EQ(s.get_edge_id_by_index("U", {{"w", "1"}}, found), S_NEED_UNIQUE_INDEX);
  edge_id_basic missing{a, b, 9};
  EXPECT_EQ(s.update_edge(&missing, "U", {{"w", "1"}}, nullptr), S_EDGE_NOT_EXIST);
  ASSERT_EQ(s.remove_edge(&e1, "U", nullptr), S_OK);
  add("U", b, b, {"x"});  // the removed edge's key is free
}

TEST_F(edges_test, ReadingByKeyListReportsEachUnreadKey) {
  auto& s = store();
  uint32_t a = ids[0], b = ids[1];
  edge_id_basic e0 = add("E", a, b, {"10", "p"});
  edge_id_basic e1 = add("E", a, b, {"11"});
  std::vector<prow> rows(5);
  auto fails = s.get_edges(0, {e1, edge_id_basic{a, b, 7}, e0, edge_id_basic{b, a, 0}}, rows);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0][0].get_int32_value(), 11);
  EXPECT_EQ(rows[2][1].get_str_value(), "p");
  ASSERT_EQ(fails.size(), 2u);
  EXPECT_EQ(fails[0].pos, 1u);
  EXPECT_EQ(fails[0].status, S_EDGE_NOT_EXIST);
  EXPECT_EQ(fails[1].pos, 3u);
  fails = s.get_edges(200, {e0}, rows);
  ASSERT_EQ(fails.size(), 1u);
  prow one;
  ASSERT_EQ(s.get_edge(0, e0, one), S_OK);
  EXPECT_EQ(one[0].get_int32_value(), 10);
  EXPECT_EQ(s.get_edge(1, e0, one), S_EDGE_NOT_EXIST);  // U has no such edge
}

// Keys listed in the store's order are read by stepping through the store: absent keys before,
// between and after the stored ones, gaps longer than the steps tried before a search, and the
// last key before another type's keys all read as each key alone reads.
TEST_F(edges_test, KeysInStoreOrderReadAsEachAlone) {
  const uint32_t a = ids[0], b = ids[1], c = ids[2];
  for (int i = 0; i < 40; ++i) add("E", a, b, {std::to_string(i)});
  for (int i = 0; i < 3; ++i) add("E", b, c, {std::to_string(100 + i)});
  add("U", a, b, {"after", "1"});  // another type: its keys follow E's, and are not read as E's
  std::vector<edge_id_basic> keys = {{a, a, 0}};  // before every stored key
  for (uint16_t r : {0, 1, 2, 25, 39, 40, 41}) keys.push_back({a, b, r});  // a gap of 22, then past the pair
  keys.push_back({a, c, 0});
  for (uint16_t r : {1, 2, 3}) keys.push_back({b, c, r});  // the last two are absent
  keys.push_back({c, c, 0});  // after every stored key
  EXPECT_EQ(expect_list_reads_as_alone(keys), 6u);

  // Keys far apart, many of them (the read turns to batched point reads part way): each still
  // reads as it reads alone.
  for (int i = 0; i < 600; ++i) add("E", c, a, {std::to_string(1000 + i)});
  keys.clear();
  for (uint16_t r = 0; r < 12000; r += 20) keys.push_back({c, a, r});  // past rel 599: absent
  EXPECT_EQ(expect_list_reads_as_alone(keys), keys.size() - 30);
}

// Edge keys of many start nodes, in the store's order: a key of the same start as the key before is
// stepped to, a key of another start is searched for at once unless the list holds nearly every row
// or the start is the next id (then it is stepped to while such steps reach), and a list of keys
// nearly all of other starts turns to batched point reads part way. Every list reads as each key
// alone reads, the next start's key also where its rows lie past the steps (the first start's 40
// more rows) and where it is absent.
TEST_F(edges_test, KeysOfManyStartsReadAsEachAlone) {
  auto& s = store();
  std::vector<uint32_t> v = ids;
  for (int i = 0; i < 45; ++i) {
    uint32_t id;
    ASSERT_EQ(s.add_node("N", {"m" + std::to_string(i)}, id), S_OK);
    v.push_back(id);
  }
  const size_t n = v.size();
  auto at = [&](size_t i) { return v[i % n]; };
  // Start i: i % 4 edges to each of the next three nodes (none for every fourth start), and the
  // first start 40 more to the tenth node.
  for (size_t i = 0; i < n; ++i)
    for (size_t d = 1; d <= 3; ++d)
      for (size_t r = 0; r < i % 4; ++r) add("E", at(i), at(i + d), {std::to_string(i * 100 + d * 10 + r)});
  for (int r = 0; r < 40; ++r) add("E", v[0], v[9], {std::to_string(5000 + r)});

  std::vector<edge_id_basic> few_each, one_each, last_each, spread, every_row;
  for (size_t i = 0; i < n; ++i) {
    // Every stored row (the next start's first row right after the last one read), and one absent
    // row past each start's rows.
    for (size_t d = 1; d <= 3; ++d)
      for (uint16_t r = 0; r < i % 4; ++r) every_row.push_back({at(i), at(i + d), r});
    if (i % 5 == 0) every_row.push_back({at(i), at(i + 4), 0});
    // Stored and absent rel ids, a missing end, and ends before and after the stored ones.
    for (auto [d, r] : {std::pair<size_t, uint16_t>{1, 0}, {1, 2}, {2, 1}, {3, 0}, {3, 3}, {5, 0}})
      few_each.push_back({at(i), at(i + d), r});
    one_each.push_back({at(i), at(i + 1), 0});
    // Each start's last row, whose next row is the next start's first, and at times the absent row
    // after it.
    if (i % 4 > 0) last_each.push_back({at(i), at(i + 3), static_cast<uint16_t>(i % 4 - 1)});
    if (i % 5 == 0) last_each.push_back({at(i), at(i + 3), static_cast<uint16_t>(i % 4)});
  }
  for (uint16_t r = 0; r < 60; r += 11) spread.push_back({v[0], v[9], r});  // gaps past the steps, and past rel 39
  spread.push_back({v[1], v[2], 0});
  const std::pair<const char*, std::vector<edge_id_basic>*> lists[] = {
      {"few of each start", &few_each},
      {"one of each start", &one_each},
      {"last of each start", &last_each},
      {"one start spread", &spread},
      {"every row", &every_row}};
  for (auto [name, keys] : lists) {
    SCOPED_TRACE(name);
    std::sort(keys->begin(), keys->end(), [](const edge_id_basic& x, const edge_id_basic& y) {
      return std::tie(x.start_id, x.end_id, x.rel_id) < std::tie(y.start_id, y.end_id, y.rel_id);
    });
    const size_t absent = expect_list_reads_as_alone(*keys);
    EXPECT_GT(absent, 0u);
    EXPECT_LT(absent, keys->size());
  }
}

TEST_F(edges_test, BatchUpsertAssignsRelIdsUpdatesByKeyAndListsRefusals) {
  auto& s = store();
  uint32_t a = ids[0], b = ids[1], c = ids[2];
  edge_id_basic held = add("U", a, b, {"old", "1"});
  const uint32_t width = 7 + 12;
  std::vector<trow> rows = {{"old", "2"}, {"new", "3"}, {"new", "4"}, {"old", "5"}, {"bad", "x"}, {"z"}};
  std::vector<edge_id_basic> refs = {{a, b, NO_REL_ID}, {b, c, NO_REL_ID}, {b, c, NO_REL_ID},
                                     {c, a, NO_REL_ID}, {a, b, NO_REL_ID}, {a, 99, NO_REL_ID}};
  std::vector<uint8_t> recs(rows.size() * width, 0);
  std::vector<std::pair<uint64_t, vorn_exception>> refused;
  ASSERT_EQ(s.add_or_update_edge_batch("U", recs.data(), width, rows, refs, refused), S_OK);
  std::vector<uint64_t> pos;
  std::vector<S> why;
  for (const auto& [p, e] : refused) {
    pos.push_back(p);
    why.push_back(e.status());
  }
  // "old" is held by a->b: entry 3 names another pair; entry 4 has a bad value; entry 5 a missing end.
  EXPECT_EQ(pos, (std::vector<uint64_t>{3, 4, 5}));
  EXPECT_EQ(why, (std::vector<S>{S_CONSTRAINT_VERIFICATION_FAILED, S_INVALID_PARAMETER, S_NODE_NOT_EXIST}));
  EXPECT_EQ(refs[0].rel_id, held.rel_id);  // updated in place
  EXPECT_EQ(refs[1].rel_id, 0);
  EXPECT_EQ(refs[2].rel_id, 0);  // same key again: the edge entry 1 added
  trow vals;
  ASSERT_EQ(s.get_edge_values(1, held, vals), S_OK);
  EXPECT_EQ(vals, (trow{"old", "2"}));
  ASSERT_EQ(s.get_edge_values(1, refs[1], vals), S_OK);
  EXPECT_EQ(vals, (trow{"new", "4"}));
  double w;
  std::memcpy(&w, recs.data() + 2 * width + 7 + 4, 8);
  EXPECT_EQ(w, 4.0);

  // Plain type: each entry is a new edge; single mode: the pair's edge is updated.
  std::vector<trow> plain = {{"1"}, {"2"}};
  std::vector<edge_id_basic> prefs = {{a, c, NO_REL_ID}, {a, c, NO_REL_ID}};
  ASSERT_EQ(s.add_or_update_edge_batch("E", recs.data(), 7 + 12, plain, prefs, refused), S_OK);
  EXPECT_TRUE(refused.empty());
  EXPECT_EQ(prefs[0].rel_id, 0);
  EXPECT_EQ(prefs[1].rel_id, 1);
  edge_id_basic m = add("M", a, c, {"1"});
  std::vector<edge_id_basic> mrefs = {{a, c, NO_REL_ID}, {c, a, NO_REL_ID}, {c, a, NO_REL_ID}};
  ASSERT_EQ(s.add_or_update_edge_batch("M", recs.data(), 7 + 12, {{"7"}, {"8"}, {"9"}}, mrefs, refused), S_OK);
  EXPECT_EQ(mrefs[0].rel_id, m.rel_id);
  EXPECT_EQ(mrefs[2].rel_id, mrefs[1].rel_id);
  ASSERT_EQ(s.get_edge_values(2, edge_id_basic{c, a, mrefs[1].rel_id}, vals), S_OK);
  EXPECT_EQ(vals, trow{"9"});
  std::vector<edge_id_basic> wrong(1);
  EXPECT_EQ(s.add_or_update_edge_batch("M", recs.data(), 19, {{"1"}, {"2"}}, wrong, refused), S_INVALID_PARAMETER);
}

// A batch that asks a view of the graph which ends exist and which rel ids a pair holds stores and
// refuses exactly what the batch that searches the store does, as long as the view agrees with the
// store: two stores get the same writes, one batch each way, and must answer and hold the same.
TEST_F(edges_test, BatchWithAViewOfTheGraphAgreesWithTheStoreSearch) {
  auto& plain = store();
  auto& viewed = store("h");
  std::vector<uint32_t> h_ids;
  prepare(viewed, h_ids);
  ASSERT_EQ(h_ids, ids);
  const uint32_t a = ids[0], b = ids[1], c = ids[2];
  for (storage_interface2* s : {&plain, &viewed}) {  // E a->b holds rel ids 0 and 2; M a->c; U "old" a->b
    for (const char* w : {"1", "2", "3"}) {
      edge_id_basic r{a, b, NO_REL_ID};
      ASSERT_EQ(s->add_edge("E", {w}, r), S_OK);
    }
    edge_id_basic one{a, b, 1};
    ASSERT_EQ(s->remove_edge(&one, "E", nullptr), S_OK);
    edge_id_basic m{a, c, NO_REL_ID}, u{a, b, NO_REL_ID};
    ASSERT_EQ(s->add_edge("M", {"1"}, m), S_OK);
    ASSERT_EQ(s->add_edge("U", {"old", "1"}, u), S_OK);
  }
  // The view answers from the other store, which holds what this one holds before each batch.
  auto view_of = [&](uint8_t type_i) {
    storage_interface2::edge_batch_view v;
    v.node_exists = [&plain](uint32_t id) {
      trow row;
      return plain.get_node_values(0, id, row) == S_OK;
    };
    v.rels_taken = [&plain, type_i](uint32_t s, uint32_t e, std::vector<uint16_t>& taken) {
      trow row;
      for (uint16_t r = 0; r < 32; ++r)
        if (plain.get_edge_values(type_i, edge_id_basic{s, e, r}, row) == S_OK) taken.push_back(r);
    };
    return v;
  };
  struct batch_case {
    const char* what;
    std::string type;
    uint8_t type_i;
    std::vector<trow> rows;
    std::vector<edge_id_basic> refs;
    std::vector<uint16_t> rels;  // rel id of each entry afterwards (0xFFFF: refused)
  };
  constexpr uint16_t NO = NO_REL_ID;
  const std::vector<batch_case> cases = {
      {"plain: the gap first, then the next free, a self-loop, a missing end, a bad value", "E", 0,
       {{"4"}, {"5"}, {"6"}, {"7"}, {"x"}, {"8"}},
       {{a, b, NO_REL_ID}, {a, b, NO_REL_ID}, {c, c, NO_REL_ID}, {a, 99, NO_REL_ID}, {b, a, NO_REL_ID},
        {b, a, NO_REL_ID}},
       {1, 3, 0, NO, NO, 0}},
      {"single mode: the pair's edge is updated, a new pair once", "M", 2,
       {{"2"}, {"3"}, {"4"}, {"5"}},
       {{a, c, NO_REL_ID}, {c, a, NO_REL_ID}, {c, a, NO_REL_ID}, {99, a, NO_REL_ID}},
       {0, 0, 0, NO}},
      {"unique key: update in place, a key held by another pair, a new key twice", "U", 1,
       {{"old", "2"}, {"old", "3"}, {"new", "4"}, {"new", "5"}},
       {{a, b, NO_REL_ID}, {c, a, NO_REL_ID}, {b, c, NO_REL_ID}, {b, c, NO_REL_ID}},
       {0, NO, 0, 0}},
  };
  const uint32_t width = 7 + 12;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    std::vector<uint8_t> recs_v(k.rows.size() * width, 0), recs_p(k.rows.size() * width, 0);
    std::vector<edge_id_basic> refs_v = k.refs, refs_p = k.refs;
    std::vector<std::pair<uint64_t, vorn_exception>> refused_v, refused_p;
    ASSERT_EQ(viewed.add_or_update_edge_batch(k.type, recs_v.data(), width, k.rows, refs_v, refused_v,
                                              view_of(k.type_i)),
              S_OK);
    ASSERT_EQ(plain.add_or_update_edge_batch(k.type, recs_p.data(), width, k.rows, refs_p, refused_p), S_OK);
    ASSERT_FALSE(refused_p.empty());  // every case holds a refusal
    ASSERT_EQ(refused_v.size(), refused_p.size());
    for (size_t i = 0; i < refused_p.size(); ++i) {
      EXPECT_EQ(refused_v[i].first, refused_p[i].first);
      EXPECT_EQ(refused_v[i].second.status(), refused_p[i].second.status());
    }
    for (size_t i = 0; i < refs_p.size(); ++i) {
      EXPECT_EQ(refs_p[i].rel_id, k.rels[i]) << "entry " << i;
      EXPECT_EQ(refs_v[i].rel_id, refs_p[i].rel_id) << "entry " << i;
    }
    EXPECT_EQ(recs_v, recs_p);
    for (uint32_t s : {a, b, c})
      for (uint32_t e : {a, b, c})
        for (uint16_t r = 0; r < 8; ++r) {
          trow in_v, in_p;
          const edge_id_basic key{s, e, r};
          ASSERT_EQ(viewed.get_edge_values(k.type_i, key, in_v), plain.get_edge_values(k.type_i, key, in_p));
          EXPECT_EQ(in_v, in_p) << s << "->" << e << " rel " << r;
        }
  }

  // A pair whose rel ids the view reports all taken is refused with S_OUT_OF_SIZE (24), and nothing
  // is written.
  storage_interface2::edge_batch_view full;
  full.node_exists = [](uint32_t) { return true; };
  full.rels_taken = [](uint32_t, uint32_t, std::vector<uint16_t>& taken) {
    for (uint32_t r = 0; r < NO_REL_ID; ++r) taken.push_back(static_cast<uint16_t>(r));
  };
  std::vector<uint8_t> recs(width, 0);
  std::vector<edge_id_basic> refs = {{b, c, NO_REL_ID}};
  std::vector<std::pair<uint64_t, vorn_exception>> refused;
  ASSERT_EQ(viewed.add_or_update_edge_batch("E", recs.data(), width, {{"9"}}, refs, refused, full), S_OK);
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].second.status(), S_OUT_OF_SIZE);
  trow row;
  EXPECT_EQ(viewed.get_edge_values(0, edge_id_basic{b, c, 0}, row), S_EDGE_NOT_EXIST);
}

}  // namespace
}  // namespace vorn::graph::storage::testing::edges_test
