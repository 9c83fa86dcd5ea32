// The storage layer's bulk appenders: staging order, ids and rel ids, key checks, all-or-nothing
// commits (with a failure injected at each step), undo, spilling to the staging column family.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <mutex>
#include <thread>

#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>

#include "bedrock/src/storage/bulk.h"
#include "bedrock/src/storage/fault.h"
#include "bedrock/storage/cursors.h"
#include "bedrock/storage/import_helpers.h"
#include "tests/bedrock/storage/storage_fixture.h"
#include "tests/support/packed_field.h"

namespace vorn::graph::storage::testing::appender_test {
namespace {

using detail::staging_area;

// An out-record cursor that takes every record's slot bytes into one place (for commits whose
// out-records a test does not read).
class slot_sink : public node_edge_iterator {
 public:
  uint8_t* get_slot() override { return slot_; }
  void move_to_next() override {}

 private:
  uint8_t slot_[8] = {};
};

// person(id int64 unique, name string cached at 0, age int32 cached at 4); knows(w float64 at 0).
class appender_test : public store_test {
 protected:
  void SetUp() override {
    store_test::SetUp();
    set_widths(store(), 8, 8);
    ASSERT_EQ(store().create_node_type("person",
                                       {prop("id", Int64), prop("name", String, 0), prop("age", Int32, 4, "7")},
                                       {index("pk", INDEX_UNIQUE, {"id"})}),
              S_OK);
    ASSERT_EQ(store().create_edge_type("knows", {prop("w", Float64, 0)}, {}, false), S_OK);
    entity_schema_s s;
    ASSERT_EQ(store().get_node_schema("person", s), S_OK);
    person_ = s.type_i;
    ASSERT_EQ(store().get_edge_schema("knows", s), S_OK);
    knows_ = s.type_i;
  }
  void TearDown() override {
    staging_area::set_memory_budget(0);
    store_test::TearDown();
  }

  // Stages rows[i] with seq = seqs[i], from many threads at once.
  static void stage_parallel(storage_node_import_helper& h, const std::vector<trow>& rows,
                             const std::vector<uint64_t>& seqs) {
    tbb::parallel_for(size_t(0), rows.size(), [&](size_t i) { EXPECT_TRUE(h.stage_node_row_at(seqs[i], rows[i])); });
  }

  // Commits into a buffer of records (type byte + 8 slot bytes) and returns it by id.
  std::map<uint32_t, std::vector<uint8_t>> commit_nodes(storage_node_import_helper& h, uint32_t& first,
                                                        uint32_t& n, S& status) {
    std::map<uint32_t, std::vector<uint8_t>> slots;
    EXPECT_EQ(h.get_new_node_ids(first, n), S_OK);
    status = h.commit([&](uint32_t id) {
      auto& v = slots[id];
      v.assign(8, 0xEE);
      return v.data();
    });
    return slots;
  }

  // Commits everything staged, expecting success; the slots by id.
  std::map<uint32_t, std::vector<uint8_t>> commit_ok(storage_node_import_helper& h) {
    uint32_t first = 0, n = 0;
    S st;
    auto slots = commit_nodes(h, first, n, st);
    EXPECT_EQ(st, S_OK);
    return slots;
  }

  // Commits everything staged, expecting success and n nodes; the first id.
  uint32_t commit_n(storage_node_import_helper& h, size_t n) {
    uint32_t first = 0, got = 0;
    S st;
    commit_nodes(h, first, got, st);
    EXPECT_EQ(st, S_OK);
    EXPECT_EQ(got, n);
    return first;
  }

  // The dictionary code of the name in a person slot.
  static uint32_t name_code(const std::vector<uint8_t>& slot) {
    uint32_t c;
    std::memcpy(&c, slot.data(), 4);
    return c;
  }

  uint32_t lookup(const std::string& key) { return lookup_in("person", "id", key); }
  uint32_t lookup_in(const std::string& type, const std::string& prop, const std::string& key) {
    uint32_t id = NO_NODE_ID;
    EXPECT_EQ(store().get_node_id_by_unique_value(type, prop, key, id), S_OK) << prop << " " << key;
    return id;
  }

  uint8_t person_ = 0, knows_ = 0;
};

// Rows staged in parallel, seq numbers out of order and with gaps (a header row is row 0); with no
// row count named up front, with one covering every seq (places left empty by the gaps), and with
// one covering only the lower seqs (the others take the batched road).
class node_staging_test : public appender_test, public ::testing::WithParamInterface<uint64_t> {};
INSTANTIATE_TEST_SUITE_P(ReservedRows, node_staging_test, ::testing::Values(0, 1001, 500));

TEST_P(node_staging_test, NodeIdsFollowStagingOrderAndEverythingIsStored) {
  std::vector<trow> rows;
  std::vector<uint64_t> seqs;
  for (int i = 0; i < 500; ++i) {
    rows.push_back({std::to_string(1000 + i), "n" + std::to_string(i % 50), i % 3 ? std::to_string(i) : ""});
    seqs.push_back(uint64_t(2 * i + 1));
  }
  std::reverse(rows.begin() + 100, rows.begin() + 400);  // staged out of seq order
  std::reverse(seqs.begin() + 100, seqs.begin() + 400);
  const uint32_t before = store().get_node_id_size();
  auto h = store().create_node_appender("person", 0);
  ASSERT_TRUE(h);
  if (GetParam()) h->reserve_node_rows(GetParam());
  stage_parallel(*h, rows, seqs);
  uint32_t first = 0, n = 0;
  S st;
  auto slots = commit_nodes(*h, first, n, st);
  ASSERT_EQ(st, S_OK);
  EXPECT_EQ(first, before);
  EXPECT_EQ(n, 500u);
  EXPECT_EQ(store().get_node_id_size(), first + n);
  h.reset();  // a helper keeps the database open

  for (int i = 0; i < 500; ++i) {
    const uint32_t id = first + static_cast<uint32_t>((seqs[i] - 1) / 2);
    EXPECT_EQ(lookup(rows[i][0]), id);
    trow got;
    ASSERT_EQ(store().get_node_values(person_, id, got), S_OK);
    EXPECT_EQ(got[0], rows[i][0]);
    EXPECT_EQ(got[1], rows[i][1]);
    EXPECT_EQ(got[2], rows[i][2].empty() ? "7" : rows[i][2]) << "an empty value reads as the default";
    // The slot bytes the commit wrote are the ones a single write encodes.
    std::vector<uint8_t> want(8);
    ASSERT_EQ(store().fill_node_slot(id, "person", rows[i], want.data()), S_OK);
    EXPECT_EQ(slots[id], want) << "node " << id;
  }
  restart();
  EXPECT_EQ(store().get_node_id_size(), first + n);
  EXPECT_EQ(lookup("1499"), first + 499);
}

// Dictionary codes: a fresh property's texts get new codes; a later import reuses the codes of
// texts stored before (by an import or a single write) and numbers only its new texts after them.
TEST_F(appender_test, LaterImportsReuseStoredCodes) {
  auto import = [&](const std::vector<trow>& rows, uint64_t seq0) {
    auto h = store().create_node_appender("person", 0);
    for (size_t i = 0; i < rows.size(); ++i) EXPECT_TRUE(h->stage_node_row_at(seq0 + i, rows[i]));
    return commit_ok(*h);
  };
  auto code_of = name_code;
  auto a = import({{"1", "ann", "1"}, {"2", "bob", "2"}, {"3", "ann", "3"}}, 0);
  uint32_t single = NO_NODE_ID;
  ASSERT_EQ(store().add_node("person", {"4", "cid", "4"}, single), S_OK);
  auto b = import({{"5", "cid", "5"}, {"6", "bob", "6"}, {"7", "dee", "7"}}, 0);
  std::map<std::string, uint32_t> codes;
  for (auto* m : {&a, &b}) {
    for (auto& [id, slot] : *m) {
      trow v;
      ASSERT_EQ(store().get_node_values(person_, id, v), S_OK);
      auto [it, fresh] = codes.emplace(v[1], code_of(slot));
      EXPECT_EQ(it->second, code_of(slot)) << "one code per text: " << v[1];
      std::vector<uint8_t> want(8);
      ASSERT_EQ(store().fill_node_slot(id, "person", v, want.data()), S_OK);
      EXPECT_EQ(slot, want) << "node " << id;
    }
  }
  EXPECT_EQ(codes.size(), 4u);
  EXPECT_GT(codes["dee"], codes["cid"]) << "new texts numbered after the stored ones";
}

// The dictionary pass of an import sorts texts by their first bytes before it compares whole
// texts: texts that share long prefixes, differ only in length or in a zero byte, repeat, or are
// empty must still get one code each, numbered in text order for the new ones, and match the codes
// the single-write path reads back.
TEST_F(appender_test, ImportCodesFollowTheTextsWhateverTheirPrefixes) {
  const std::string p20 = "a_common_prefix_of_20";
  const std::vector<std::string> first = {p20 + "_y", p20 + "_x", p20, "short", std::string("short\0", 6),
                                          "short", "", p20 + "_x", std::string(16, 'q'),
                                          std::string(16, 'q') + "r", std::string(15, 'q')};
  const std::vector<std::string> second = {p20 + "_x", p20 + "_w", "", "short", "zz", std::string(16, 'q')};
  auto import = [&](const std::vector<std::string>& names, int64_t id0) {
    auto h = store().create_node_appender("person", 0);
    for (size_t i = 0; i < names.size(); ++i) {
      prop_data id(Int64), name(String), age(Int32);
      id.set_int(id0 + static_cast<int64_t>(i));
      name.set_str(names[i]);
      EXPECT_TRUE(h->stage_node_row_at(i, std::vector<prop_data>{id, name, age}));
    }
    return commit_ok(*h);
  };
  auto code_of = name_code;
  std::map<std::string, uint32_t> codes;
  for (const auto* names : {&first, &second}) {
    const std::map<std::string, uint32_t> before = codes;
    auto slots = import(*names, names == &first ? 100 : 200);
    ASSERT_EQ(slots.size(), names->size());
    size_t k = 0;
    for (auto& [id, slot] : slots) {
      trow v;
      ASSERT_EQ(store().get_node_values(person_, id, v), S_OK);
      EXPECT_EQ(v[1], (*names)[k++]);
      const std::string text = v[1];
      auto [it, added] = codes.emplace(text, code_of(slot));
      EXPECT_EQ(it->second, code_of(slot)) << "one code per text: '" << text << "'";
      EXPECT_EQ(text.empty(), code_of(slot) == 0u) << "'" << text << "'";
      std::vector<uint8_t> want(8);
      ASSERT_EQ(store().fill_node_slot(id, "person", v, want.data()), S_OK);
      EXPECT_EQ(slot, want) << "node " << id;
    }
    // The texts new to this import are numbered after every earlier code, in text order.
    uint32_t top = 0, last = 0;
    for (auto& [text, c] : before) top = std::max(top, c);
    for (auto& [text, c] : codes) {
      if (text.empty() || before.count(text)) continue;
      EXPECT_GT(c, top) << text;
      EXPECT_GT(c, last) << text;
      last = c;
    }
  }
  EXPECT_EQ(codes.size(), 11u);
}

TEST_F(appender_test, DuplicateKeysAreRefusedWithTheOtherRow) {
  uint32_t stored = NO_NODE_ID;
  ASSERT_EQ(store().add_node("person", {"1", "a", "1"}, stored), S_OK);
  auto h = store().create_node_appender("person", 0);
  uint64_t clash = 999;
  EXPECT_TRUE(h->stage_node_row_at(5, {"2", "b", "2"}, &clash));
  EXPECT_FALSE(h->stage_node_row_at(9, {"2", "c", "3"}, &clash)) << "key of a staged row";
  EXPECT_EQ(clash, 5u);
  EXPECT_FALSE(h->stage_node_row_at(10, {"1", "d", "4"})) << "key of a stored node";
  EXPECT_FALSE(h->stage_node_row_at(11, {"x", "e", "5"})) << "not an int64";
  EXPECT_TRUE(h->stage_node_row_at(12, {"3", "f", "6"}));
  uint32_t first = 0, n = 0;
  S st;
  commit_nodes(*h, first, n, st);
  ASSERT_EQ(st, S_OK);
  EXPECT_EQ(n, 2u) << "refused rows take no id";
  EXPECT_EQ(lookup("2"), first);
  EXPECT_EQ(lookup("3"), first + 1);
}

// Nothing of an import is visible until its commit succeeded: not when the helper is dropped, not
// when the accessor throws, not when the ingestion fails, and not after an undo. Each time its ids
// come back, in memory and in the stored counter (a reopened store hands out the same next id).
TEST_F(appender_test, FailedOrAbandonedImportsLeaveNothing) {
  const uint32_t size0 = store().get_node_id_size();
  auto staged = [&] {
    auto h = store().create_node_appender("person", 0);
    for (int i = 0; i < 20; ++i) EXPECT_TRUE(h->stage_node_row_at(i, {std::to_string(i), "x", "1"}));
    return h;
  };
  auto nothing_visible = [&](const char* what) {
    uint32_t id = NO_NODE_ID;
    EXPECT_NE(store().get_node_id_by_unique_value("person", "id", "3", id), S_OK) << what;
    EXPECT_TRUE(store().is_node_type_empty("person")) << what;
    EXPECT_EQ(store().get_node_id_size(), size0) << what << ": ids given back";
  };
  { auto h = staged(); }
  nothing_visible("dropped before commit");

  {
    auto h = staged();
    uint32_t f = 0, n = 0;
    ASSERT_EQ(h->get_new_node_ids(f, n), S_OK);
    EXPECT_THROW((void)h->commit([](uint32_t) -> uint8_t* { throw vorn_exception(S_BUFFER_ERROR, "no room"); }),
                 vorn_exception);
  }
  nothing_visible("accessor threw");

  // The files fail before their ingestion; or the codes and slots, made while the rows' files
  // are written, fail: either ends the commit before anything is ingested.
  const std::pair<fault::point, const char*> failures[] = {{fault::import_before_ingest, "ingestion failed"},
                                                           {fault::import_later_fails, "codes step failed"}};
  for (const auto& [point, what] : failures) {
    {
      auto h = staged();
      fault::arm(point);
      uint32_t f = 0, n = 0;
      S st;
      commit_nodes(*h, f, n, st);
      EXPECT_EQ(st, S_STORAGE_ERROR) << what;
    }
    nothing_visible(what);
  }

  {
    auto h = staged();
    uint32_t f = 0, n = 0;
    S st;
    commit_nodes(*h, f, n, st);
    ASSERT_EQ(st, S_OK);
    EXPECT_EQ(lookup("3"), f + 3);
    EXPECT_EQ(h->undo_commit(), S_OK);
  }
  nothing_visible("undone");
  restart();
  nothing_visible("undone, store reopened");
  uint32_t id = NO_NODE_ID;
  ASSERT_EQ(store().add_node("person", {"7", "y", "1"}, id), S_OK);
  EXPECT_EQ(id, size0) << "the next node takes the next id";
}

// Spilled rows merge back in seq order, also with the rows held in the table of a named row count
// (the lower seqs there, the higher ones spilled).
TEST_P(node_staging_test, RowsSpilledToTheStagingFamilyCommitTheSame) {
  staging_area::set_memory_budget(128 << 10);  // rows go to the staging column family in pieces
  std::vector<trow> rows;
  std::vector<uint64_t> seqs;
  for (int i = 0; i < 3000; ++i) {
    rows.push_back({std::to_string(i), "name" + std::to_string(i), std::to_string(i % 90)});
    seqs.push_back(uint64_t(3000 - i));  // staged in reverse file order
  }
  auto h = store().create_node_appender("person", 0);
  if (GetParam()) h->reserve_node_rows(GetParam());
  stage_parallel(*h, rows, seqs);
  uint32_t first = 0, n = 0;
  S st;
  commit_nodes(*h, first, n, st);
  ASSERT_EQ(st, S_OK);
  ASSERT_EQ(n, 3000u);
  for (int i : {0, 1, 1500, 2999}) {
    EXPECT_EQ(lookup(rows[i][0]), first + 2999 - static_cast<uint32_t>(i)) << "ids follow the seq order";
    trow got;
    ASSERT_EQ(store().get_node_values(person_, lookup(rows[i][0]), got), S_OK);
    EXPECT_EQ(got[1], rows[i][1]);
  }
}

// The arena staged rows are copied into: rows that fill its small first chunk and run on into
// the large ones, a row that takes a large chunk's room exactly, rows longer than any chunk (one of
// their own, shorter rows after them), empty rows. Every copy reads back as it was put, after all
// the others were put (no chunk moved or was written over).
TEST(RowArena, EveryRowReadsBackAsPutWhicheverChunkItWentTo) {
  using detail::row_arena;
  struct step {
    size_t len;
    int count;
  };
  const std::vector<step> steps = {
      {0, 3},   {100, 3000}, {row_arena::CHUNK - 4, 1}, {row_arena::CHUNK + 1, 2}, {7, 50},
      {row_arena::FIRST_CHUNK, 1}, {3 * row_arena::CHUNK, 1}, {0, 1}, {1, 100},
  };
  row_arena arena;
  std::vector<std::pair<const char*, std::string>> put;
  unsigned char mark = 0;
  for (const step& st : steps) {
    for (int i = 0; i < st.count; ++i) {
      std::string row(st.len, '\0');
      for (size_t j = 0; j < row.size(); j += 997) row[j] = static_cast<char>(++mark);
      if (!row.empty()) row.back() = static_cast<char>(++mark);
      put.emplace_back(arena.put(row), std::move(row));
    }
  }
  for (size_t i = 0; i < put.size(); ++i) {
    const std::string_view got = row_arena::row_at(put[i].first);
    ASSERT_EQ(got.size(), put[i].second.size()) << "row " << i;
    ASSERT_TRUE(got == put[i].second) << "row " << i;
  }
}

TEST_F(appender_test, HelperLookupsAnswerFromTheImportAndFromTheStore) {
  uint32_t old = NO_NODE_ID;
  ASSERT_EQ(store().add_node("person", {"77", "old", "1"}, old), S_OK);
  auto h = store().create_node_appender("person", 0);
  ASSERT_TRUE(h->stage_node_row_at(0, {"5", "a", "1"}));
  ASSERT_TRUE(h->stage_node_row_at(1, {"6", "b", "1"}));
  uint32_t first = 0, n = 0;
  S st;
  commit_nodes(*h, first, n, st);
  ASSERT_EQ(st, S_OK);
  index ix;
  ASSERT_EQ(store().get_unique_index("person", {"id"}, ix), S_OK);
  ASSERT_EQ(h->set_key_index(ix), S_OK);
  h->clean();
  uint32_t id = 0;
  EXPECT_TRUE(h->lookup_by_key("6", id));
  EXPECT_EQ(id, first + 1);
  EXPECT_TRUE(h->lookup_by_key(" 6 ", id)) << "keys are read as values of the key's type";
  EXPECT_TRUE(h->lookup_by_key("77", id));
  EXPECT_EQ(id, old);
  EXPECT_FALSE(h->lookup_by_key("8", id));
  EXPECT_FALSE(h->lookup_by_key("not a number", id));
}

// item: every kind of index the node commit writes. k int64 unique (default 42), code string unique,
// grp int32 not unique, (a int16, b string) unique, s int16 unique.
class key_test : public appender_test {
 protected:
  void SetUp() override {
    appender_test::SetUp();
    ASSERT_EQ(store().create_node_type("item",
                                       {prop("k", Int64, NO_SLOT_POS, "42"), prop("code", String), prop("grp", Int32),
                                        prop("a", Int16), prop("b", String), prop("s", Int16)},
                                       {index("ik", INDEX_UNIQUE, {"k"}), index("ic", INDEX_UNIQUE, {"code"}),
                                        index("ig", INDEX_DEFAULT, {"grp"}), index("ia", INDEX_UNIQUE, {"a", "b"}),
                                        index("is", INDEX_UNIQUE, {"s"})}),
              S_OK);
  }
  index unique_index(const std::vector<std::string>& props) {
    index ix;
    EXPECT_EQ(store().get_unique_index("item", props, ix), S_OK);
    return ix;
  }
  // Ids of the nodes whose grp index entry holds v.
  std::vector<uint32_t> by_grp(const std::string& v) {
    std::unique_ptr<index_iterator<true>> cur;
    EXPECT_EQ(store().get_node_index_iterator(cur, "item", "grp", &v, true, &v, true), S_OK);
    std::vector<uint32_t> ids;
    for (cur->rewind(); cur->valid(); cur->next()) {
      uint32_t id = 0;
      cur->get_id(id);
      ids.push_back(id);
    }
    return ids;
  }
};

// Rows staged by seqs under a named count stage without a key check; check_staged_keys finds the
// clashes among all staged rows (counted or not) and names the first row that repeats a key. The
// commit refuses such an import and stores nothing.
TEST_F(key_test, StagedKeysAreCheckedTogether) {
  using row = std::pair<uint64_t, trow>;  // seq, (k, code, grp, a, b, s)
  struct tc {
    const char* name;
    uint64_t count;  // named up front
    std::vector<row> rows;
    uint64_t clash;  // UINT64_MAX: none
  };
  const std::vector<tc> cases = {
      {"no clash; empty texts are no keys", 4,
       {{0, {"1", "", "1", "1", "x", ""}}, {1, {"2", "", "1", "1", "y", ""}}, {3, {"3", "c", "1", "", "", ""}}},
       UINT64_MAX},
      {"number key", 6,
       {{0, {"1"}}, {1, {"2"}}, {2, {"3"}}, {3, {"2"}}, {4, {"3"}}, {5, {"1"}}},
       3},
      {"the default is a key too", 3, {{0, {"42"}}, {2, {""}}}, 2},
      {"text key", 4, {{0, {"1", "p"}}, {1, {"2", "q"}}, {2, {"3", "p"}}}, 2},
      {"two-property key", 4,
       {{0, {"1", "", "", "7", "x"}}, {1, {"2", "", "", "7", "y"}}, {2, {"3", "", "", "8", "x"}},
        {3, {"4", "", "", "7", "y"}}},
       3},
      {"a counted row and a later one", 2, {{0, {"1"}}, {1, {"2"}}, {9, {"1"}}}, 9},
      {"a later row and a counted one", 8, {{20, {"5"}}, {7, {"5"}}}, 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto h = store().create_node_appender("item", 0);
    h->reserve_node_rows(c.count);
    for (const auto& [seq, cells] : c.rows) EXPECT_TRUE(h->stage_node_row_at(seq, cells)) << seq;
    uint64_t clash = 0;
    EXPECT_EQ(h->check_staged_keys(clash), c.clash == UINT64_MAX ? S_OK : S_CONSTRAINT_VERIFICATION_FAILED);
    EXPECT_EQ(clash, c.clash);
    if (c.clash == UINT64_MAX) continue;
    uint32_t first = 0, n = 0;
    S st;
    commit_nodes(*h, first, n, st);
    EXPECT_EQ(st, S_CONSTRAINT_VERIFICATION_FAILED);
    EXPECT_TRUE(store().is_node_type_empty("item"));
  }
}

// A type that held nodes before: a counted row whose key a stored node holds is refused as it
// stages, as any other row.
TEST_F(key_test, StoredKeysRefuseCountedRows) {
  uint32_t stored = NO_NODE_ID;
  ASSERT_EQ(store().add_node("item", {"1", "c1"}, stored), S_OK);
  auto h = store().create_node_appender("item", 0);
  h->reserve_node_rows(4);
  uint64_t clash = 77;
  EXPECT_FALSE(h->stage_node_row_at(0, trow{"1", "new"}, &clash)) << "number key of a stored node";
  EXPECT_FALSE(h->stage_node_row_at(1, trow{"2", "c1"}, &clash)) << "text key of a stored node";
  EXPECT_EQ(clash, 77u) << "no staged row holds them";
  EXPECT_TRUE(h->stage_node_row_at(2, trow{"2", "c2"}));
  EXPECT_EQ(h->check_staged_keys(clash), S_OK);
  const uint32_t first = commit_n(*h, 1);
  EXPECT_EQ(lookup_in("item", "k", "2"), first);
  EXPECT_EQ(lookup_in("item", "k", "1"), stored);
}

// The commit writes the entries of every index (unique ones from the checked keys, the others
// per row) for counted and later rows alike; undo takes every one of them back.
TEST_F(key_test, CommitWritesEveryIndexAndUndoTakesItBack) {
  auto h = store().create_node_appender("item", 0);
  h->reserve_node_rows(50);
  std::vector<trow> rows;
  std::vector<uint64_t> seqs;
  for (int i = 0; i < 60; ++i) {  // seqs 40..59 go beyond the count
    rows.push_back({std::to_string(1000 - i), "c" + std::to_string(i), std::to_string(i % 3), std::to_string(i % 7),
                    "b" + std::to_string(i), i % 2 ? "" : std::to_string(-i)});
    seqs.push_back(i < 40 ? uint64_t(i) : uint64_t(i + 10));
  }
  stage_parallel(*h, rows, seqs);
  const uint32_t first = commit_n(*h, 60);
  for (int i : {0, 39, 40, 59}) {
    SCOPED_TRACE(i);
    const uint32_t id = first + static_cast<uint32_t>(i);  // seqs ascend with i
    EXPECT_EQ(lookup_in("item", "k", rows[i][0]), id);
    EXPECT_EQ(lookup_in("item", "code", rows[i][1]), id);
    uint32_t got = NO_NODE_ID;
    EXPECT_EQ(store().get_node_id_by_unique_index("item", unique_index({"a", "b"}), {rows[i][3], rows[i][4]}, got), S_OK);
    EXPECT_EQ(got, id);
    if (i % 2 == 0) {
      EXPECT_EQ(lookup_in("item", "s", rows[i][5]), id);
    }
  }
  EXPECT_EQ(by_grp("1").size(), 20u);
  EXPECT_EQ(h->undo_commit(), S_OK);
  uint32_t id = 0;
  EXPECT_NE(store().get_node_id_by_unique_value("item", "k", "1000", id), S_OK);
  EXPECT_NE(store().get_node_id_by_unique_value("item", "code", "c59", id), S_OK);
  EXPECT_NE(store().get_node_id_by_unique_value("item", "s", "-20", id), S_OK);
  EXPECT_TRUE(by_grp("1").empty());
}

// The import's key lookups read a key text as the store reads it: a key of one integer property is
// parsed straight from the text, every other key through typed values. Both roads, and the store's
// own lookup, agree on every text.
TEST_F(key_test, KeyTextsReadTheSameOnEveryRoad) {
  const std::vector<trow> rows = {
      {"5", "a", "", "1", "x", "300"},     {"-7", " b ", "", "1", "y", "-32768"},
      {"42", "c", "", "2", "x", "32767"},  {"0", "d", "", "", "", "1"},
      {"9223372036854775807", "e"},        {"-9223372036854775808", "f"},
  };
  auto h = store().create_node_appender("item", 0);
  h->reserve_node_rows(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) ASSERT_TRUE(h->stage_node_row_at(i, rows[i]));
  const uint32_t first = commit_n(*h, rows.size());
  struct tc {
    const char* prop;
    std::string text;
    int row;  // -1: no node
  };
  const std::vector<tc> cases = {
      {"k", "5", 0}, {"k", " 5", 0}, {"k", "5 ", 0}, {"k", "\t5\r\n", 0}, {"k", "+5", 0}, {"k", "05", 0},
      {"k", "-7", 1}, {"k", "  -7 ", 1}, {"k", "-0", 3}, {"k", "+0", 3}, {"k", "", 2}, {"k", "   ", 2},
      {"k", "+-5", -1}, {"k", "--7", -1}, {"k", "5x", -1}, {"k", "x", -1}, {"k", "0x5", -1}, {"k", "5.0", -1},
      {"k", "1e3", -1}, {"k", "+", -1}, {"k", "-", -1}, {"k", "5 5", -1}, {"k", "6", -1},
      {"k", "9223372036854775807", 4}, {"k", "9223372036854775808", -1}, {"k", "-9223372036854775808", 5},
      {"k", "-9223372036854775809", -1}, {"k", "99999999999999999999999", -1},
      {"s", "300", 0}, {"s", " 32767", 2}, {"s", "-32768", 1}, {"s", "32768", -1}, {"s", "-32769", -1},
      {"s", "1", 3}, {"s", "", -1}, {"s", "70000", -1},
      {"code", "a", 0}, {"code", " b ", 1}, {"code", "b", -1}, {"code", "", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.prop) + " \"" + c.text + "\"");
    ASSERT_EQ(h->set_key_index(unique_index({c.prop})), S_OK);
    const uint32_t want = c.row < 0 ? NO_NODE_ID : first + static_cast<uint32_t>(c.row);
    uint32_t one = NO_NODE_ID, general = NO_NODE_ID, stored = NO_NODE_ID;
    EXPECT_EQ(h->lookup_by_key(c.text, one), c.row >= 0);
    EXPECT_EQ(h->lookup_by_keys({&c.text}, general), c.row >= 0);
    EXPECT_EQ(store().get_node_id_by_unique_value("item", c.prop, c.text, stored) == S_OK, c.row >= 0);
    if (c.row < 0) continue;
    EXPECT_EQ(one, want);
    EXPECT_EQ(general, want);
    EXPECT_EQ(stored, want);
  }
  // The batch form answers each property's texts, all at once, as the single lookups do.
  for (const char* prop : {"k", "s", "code"}) {
    SCOPED_TRACE(std::string("batch of ") + prop);
    ASSERT_EQ(h->set_key_index(unique_index({prop})), S_OK);
    std::vector<std::string_view> texts;
    std::vector<int> want;
    for (const auto& c : cases) {
      if (std::string(c.prop) != prop) continue;
      texts.push_back(c.text);
      want.push_back(c.row);
    }
    std::vector<uint32_t> ids(texts.size(), NO_NODE_ID);
    std::vector<uint8_t> found(texts.size(), 2);
    h->lookup_by_key_batch(texts.data(), texts.size(), ids.data(), found.data());
    for (size_t i = 0; i < texts.size(); ++i) {
      EXPECT_EQ(found[i], want[i] >= 0 ? 1 : 0) << '"' << texts[i] << '"';
      if (want[i] >= 0) {
        EXPECT_EQ(ids[i], first + static_cast<uint32_t>(want[i])) << '"' << texts[i] << '"';
      }
    }
  }
  // Keys of two properties, through the general road only.
  ASSERT_EQ(h->set_key_index(unique_index({"a", "b"})), S_OK);
  const std::string a = " 2 ", b = "x", y = "y";
  uint32_t id = NO_NODE_ID;
  EXPECT_TRUE(h->lookup_by_keys({&a, &b}, id));
  EXPECT_EQ(id, first + 2);
  EXPECT_FALSE(h->lookup_by_keys({&a, &y}, id));
  EXPECT_FALSE(h->lookup_by_key(a, id)) << "one text for a key of two";
}

// A counted row of a type that held no node keeps a key of one number as a word taken from its
// value; other rows make the whole index key. Both give the index entries the store reads, for
// every number type, sign and default; a blank value without a default is no key on either (two
// of them do not clash).
TEST_F(appender_test, NumberKeysIndexAlikeCountedOrNot) {
  struct tc {
    const char* name;
    EntityPropertyType type;
    const char* def;  // "" for none
    std::vector<std::string> texts;
  };
  const std::vector<tc> cases = {
      {"f64", Float64, "", {"-1.5", "0", "2.25", "", "-1e300", "1e-300", "", "7"}},
      {"f32", Float32, "0.5", {"-0.25", "", "3.75", "-1000"}},
      {"i8", Int8, "-3", {"-128", "127", "", "0", "5"}},
      {"i64", Int64, "", {"-9223372036854775808", "9223372036854775807", "", "-1", "1"}},
  };
  int serial = 0;
  for (const auto& c : cases) {
    for (const bool counted : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (counted ? " counted" : " not counted"));
      const std::string type = std::string("n_") + c.name + std::to_string(serial++);
      ASSERT_EQ(store().create_node_type(type, {prop("k", c.type, NO_SLOT_POS, c.def), prop("v", Int32)},
                                         {index(type + "_k", INDEX_UNIQUE, {"k"})}),
                S_OK);
      auto h = store().create_node_appender(type, 0);
      if (counted) h->reserve_node_rows(c.texts.size());
      for (size_t i = 0; i < c.texts.size(); ++i) {
        ASSERT_TRUE(h->stage_node_row_at(i, trow{c.texts[i], std::to_string(i)})) << i;
      }
      const uint32_t first = commit_n(*h, c.texts.size());
      for (size_t i = 0; i < c.texts.size(); ++i) {
        const std::string key = c.texts[i].empty() ? c.def : c.texts[i];
        if (key.empty()) continue;  // no key
        EXPECT_EQ(lookup_in(type, "k", key), first + i) << '"' << c.texts[i] << '"';
      }
    }
  }
}

// Number keys that fill most of their range are found by offset, others by hashing: the same
// answers either way, holes and keys beyond either end included.
TEST_F(key_test, DenseAndSparseNumberKeysAnswerAlike) {
  for (int64_t step : {1, 1000003}) {
    SCOPED_TRACE(step);
    const std::string type = "keys" + std::to_string(step);
    ASSERT_EQ(store().create_node_type(type, {prop("k", Int64)}, {index(type + "_k", INDEX_UNIQUE, {"k"})}), S_OK);
    auto h = store().create_node_appender(type, 0);
    const std::vector<int64_t> ks = {-3, -1, 0, 2, 3, 7};  // times step: holes at -2, 1, 4..6
    h->reserve_node_rows(ks.size());
    for (size_t i = 0; i < ks.size(); ++i) ASSERT_TRUE(h->stage_node_row_at(i, trow{std::to_string(ks[i] * step)}));
    const uint32_t first = commit_n(*h, ks.size());
    index ix;
    ASSERT_EQ(store().get_unique_index(type, {"k"}, ix), S_OK);
    ASSERT_EQ(h->set_key_index(ix), S_OK);
    h->clean();
    std::vector<std::string> texts;
    for (int64_t k = -5; k <= 9; ++k) {
      const auto at = std::find(ks.begin(), ks.end(), k);
      uint32_t id = NO_NODE_ID;
      texts.push_back(std::to_string(k * step));
      EXPECT_EQ(h->lookup_by_key(texts.back(), id), at != ks.end()) << k;
      if (at != ks.end()) {
        EXPECT_EQ(id, first + static_cast<uint32_t>(at - ks.begin())) << k;
      }
    }
    // The batch form, with a stored node's key and texts that are no key among them.
    uint32_t stored = NO_NODE_ID;
    ASSERT_EQ(store().add_node(type, {std::to_string(100 * step)}, stored), S_OK);
    texts.insert(texts.end(), {std::to_string(100 * step), "", "x", "99999999999999999999"});
    const std::vector<std::string_view> views(texts.begin(), texts.end());
    std::vector<uint32_t> ids(views.size(), NO_NODE_ID);
    std::vector<uint8_t> found(views.size(), 2);
    h->lookup_by_key_batch(views.data(), views.size(), ids.data(), found.data());
    for (size_t i = 0; i < views.size(); ++i) {
      uint32_t id = NO_NODE_ID;
      const bool one = h->lookup_by_key(views[i], id);
      EXPECT_EQ(found[i], one ? 1 : 0) << views[i];
      if (one) {
        EXPECT_EQ(ids[i], id) << views[i];
      }
    }
    EXPECT_EQ(found[15], 1);
    EXPECT_EQ(ids[15], stored);
  }
}

// Rel ids: lowest free per (start, end), after the stored ones, in staging order; each start's
// edges are listed in staging order; slots and in-records arrive per edge.
TEST_F(appender_test, EdgeRelIdsListingAndCommit) {
  std::vector<uint32_t> ids(3);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(store().add_node("person", {std::to_string(i), "p", "1"}, ids[i]), S_OK);
  edge_id_basic ref{ids[0], ids[1], 0xFFFF};
  ASSERT_EQ(store().add_edge("knows", {"0.5"}, ref), S_OK);  // rel 0 of (0, 1) is taken
  ASSERT_EQ(ref.rel_id, 0);

  for (bool batch : {false, true}) {
    SCOPED_TRACE(batch ? "batch form" : "file form");
    auto h = batch ? store().create_edge_batch_appender("knows", 0) : store().create_edge_appender("knows", 0);
    ASSERT_TRUE(h);
    struct row {
      uint64_t seq;
      uint32_t s, e;
      std::string w;
    };
    const std::vector<row> rows = {{7, ids[2], ids[0], "1.5"}, {3, ids[0], ids[1], "2.5"},
                                   {5, ids[0], ids[1], "3.5"}, {4, ids[0], ids[2], "4.5"}};
    counter_vec out(3), in(3);
    for (const auto& r : rows) {
      ASSERT_TRUE(h->add_edge_row_at(r.seq, r.s, r.e, {r.w, "trailing key cell"}));
      out[r.s - ids[0]]++;
      in[r.e - ids[0]]++;
    }
    ASSERT_EQ(h->reserve_out_edges(out), S_OK);
    std::vector<std::pair<uint32_t, std::vector<edge_id_end_half>>> listed;
    in_count_map in_map;
    std::mutex listing_mu;  // start nodes are listed from several threads, in any order
    auto w = [&](uint32_t s, const std::vector<edge_id_end_half>& l) {
      std::lock_guard lock(listing_mu);
      listed.emplace_back(s, l);
    };
    ASSERT_EQ(batch ? h->emit_out_edges(w, in_map) : h->emit_out_edges(w, in), S_OK);
    std::sort(listed.begin(), listed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].first, ids[0]);
    EXPECT_EQ(listed[1].first, ids[2]);
    // Start 0 in staging order: seq 3 (0->1), 4 (0->2), 5 (0->1).
    const uint16_t base = batch ? 3 : 1;  // the file form's two edges took rels 1 and 2
    ASSERT_EQ(listed[0].second.size(), 3u);
    EXPECT_EQ(listed[0].second[0].end_id, ids[1]);
    EXPECT_EQ(listed[0].second[0].rel_id, base);
    EXPECT_EQ(listed[0].second[1].end_id, ids[2]);
    EXPECT_EQ(listed[0].second[1].rel_id, batch ? 1 : 0) << "the file form stored (0, 2) with rel 0";
    EXPECT_EQ(listed[0].second[2].rel_id, base + 1);
    if (batch) {
      in_count_map::const_accessor a;
      ASSERT_TRUE(in_map.find(a, ids[1]));
      EXPECT_EQ(a->second.load(), 2u);
    }

    std::map<uint32_t, std::vector<uint8_t>> out_slots;  // per start, 8 bytes per edge
    std::vector<std::pair<edge_id_basic, double>> in_calls;
    class cursor : public node_edge_iterator {
     public:
      explicit cursor(std::vector<uint8_t>& v) : v_(v) {}
      uint8_t* get_slot() override { return v_.data() + 8 * k_; }
      void move_to_next() override { ++k_; }

     private:
      std::vector<uint8_t>& v_;
      size_t k_ = 0;
    };
    std::mutex mu;  // the commit calls back from several threads
    S st = h->commit(
        [&](uint32_t s, uint32_t, uint16_t) {
          std::lock_guard lock(mu);
          auto& v = out_slots[s];
          v.assign(64, 0);
          return std::make_unique<cursor>(v);
        },
        [&](const edge_id_basic& e, const uint8_t* slot) {
          double d;
          std::memcpy(&d, slot, 8);
          std::lock_guard lock(mu);
          in_calls.emplace_back(e, d);
        });
    ASSERT_EQ(st, S_OK);
    ASSERT_EQ(in_calls.size(), 4u);
    double first_w;
    std::memcpy(&first_w, out_slots[ids[0]].data(), 8);
    EXPECT_EQ(first_w, 2.5) << "out-record slots in listing order";
    trow got;
    ASSERT_EQ(store().get_edge_values(knows_, edge_id_basic{ids[0], ids[1], uint16_t(base + 1)}, got), S_OK);
    EXPECT_EQ(got[0], "3.5");
  }
}

// The same edges staged with no row count named, with one covering every seq, and with one covering
// only some (the rest staged the other way) list, commit and store the same: rel ids, listing order,
// slots, in-records and rows. Some rows are short and some long (a text beside the number), as rows
// are kept differently by length.
TEST_F(appender_test, ReservedEdgeRowsStageLikeOthers) {
  std::vector<uint32_t> ids(5);
  for (int i = 0; i < 5; ++i) ASSERT_EQ(store().add_node("person", {std::to_string(i), "p", "1"}, ids[i]), S_OK);
  struct row {
    uint64_t seq;
    uint32_t s, e;
    std::string w, note;
  };
  std::vector<row> rows;
  for (int i = 0; i < 60; ++i) {  // repeated pairs, seqs with gaps, staged out of order
    rows.push_back({uint64_t(97 * i % 61) + 1, ids[(i * 7) % 5], ids[(i * 3) % 4], std::to_string(i) + ".25",
                    i % 3 ? "" : std::string(static_cast<size_t>(i % 40), 'a' + static_cast<char>(i % 26))});
  }
  struct result {
    std::vector<std::pair<uint32_t, std::vector<std::pair<uint32_t, uint16_t>>>> listed;
    std::map<std::tuple<uint32_t, uint32_t, uint16_t>, std::pair<double, trow>> edges;  // in-slot, row
    std::map<uint32_t, std::vector<double>> out_slots;
  };
  // The rows as blocks of consecutive seqs (a file's blocks), for staging a block at a time.
  std::vector<std::vector<size_t>> blocks;
  {
    std::vector<size_t> by_seq(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) by_seq[i] = i;
    std::sort(by_seq.begin(), by_seq.end(), [&](size_t a, size_t b) { return rows[a].seq < rows[b].seq; });
    for (size_t i : by_seq) {
      if (blocks.empty() || rows[blocks.back().back()].seq + 1 != rows[i].seq || blocks.back().size() == 4)
        blocks.emplace_back();
      blocks.back().push_back(i);
    }
  }
  // counts_off: the per-start counts handed to reserve_out_edges are shifted by one node (their sum
  // still right), as a caller with wrong counts would hand them: the grouping must not trust them.
  // in_blocks: the rows staged a block at a time rather than row by row.
  auto run = [&](const std::string& type, uint64_t reserve, bool counts_off = false, bool in_blocks = false) {
    result res;
    EXPECT_EQ(store().create_edge_type(type, {prop("w", Float64, 0), prop("note", String)}, {}, false), S_OK);
    auto h = store().create_edge_appender(type, 0);
    if (reserve) h->reserve_edge_rows(reserve);
    counter_vec out(ids.back() + 1), in(ids.back() + 1);
    if (in_blocks) {
      tbb::parallel_for(size_t(0), blocks.size(), [&](size_t b) {
        std::vector<std::pair<uint32_t, uint32_t>> ends;
        std::vector<std::string_view> cells;
        for (size_t i : blocks[b]) {
          ends.emplace_back(rows[i].s, rows[i].e);
          cells.insert(cells.end(), {rows[i].w, rows[i].note});
          out[rows[i].s]++;
          in[rows[i].e]++;
        }
        EXPECT_EQ(h->add_edge_rows_at(rows[blocks[b][0]].seq, ends.data(), cells.data(), 2, ends.size()), ends.size());
      });
    } else {
      tbb::parallel_for(size_t(0), rows.size(), [&](size_t i) {
        EXPECT_TRUE(h->add_edge_row_at(rows[i].seq, rows[i].s, rows[i].e, {rows[i].w, rows[i].note}));
        out[rows[i].s]++;
        in[rows[i].e]++;
      });
    }
    if (counts_off) {
      counter_vec shifted(out.size() + 1);
      for (size_t i = 0; i < out.size(); ++i) shifted[i + 1] = out[i].load();
      EXPECT_EQ(h->reserve_out_edges(shifted), S_OK);
    } else {
      EXPECT_EQ(h->reserve_out_edges(out), S_OK);
    }
    std::mutex listing_mu;  // start nodes are listed from several threads, in any order
    EXPECT_EQ(h->emit_out_edges(
                  [&](uint32_t s, const std::vector<edge_id_end_half>& l) {
                    std::vector<std::pair<uint32_t, uint16_t>> mine;
                    for (const auto& x : l) mine.emplace_back(x.end_id, x.rel_id);
                    std::lock_guard lock(listing_mu);
                    res.listed.emplace_back(s, std::move(mine));
                  },
                  in),
              S_OK);
    std::sort(res.listed.begin(), res.listed.end());
    class cursor : public node_edge_iterator {
     public:
      explicit cursor(std::vector<double>& v) : v_(v) {}
      uint8_t* get_slot() override {
        v_.emplace_back();
        return reinterpret_cast<uint8_t*>(&v_.back());
      }
      void move_to_next() override {}

     private:
      std::vector<double>& v_;
    };
    std::mutex mu;
    EXPECT_EQ(h->commit(
                  [&](uint32_t s, uint32_t, uint16_t) {
                    std::lock_guard lock(mu);
                    return std::make_unique<cursor>(res.out_slots[s]);
                  },
                  [&](const edge_id_basic& e, const uint8_t* slot) {
                    double d;
                    std::memcpy(&d, slot, 8);
                    std::lock_guard lock(mu);
                    res.edges[{vorn::test::field(e.start_id), vorn::test::field(e.end_id), vorn::test::field(e.rel_id)}].first = d;
                  }),
              S_OK);
    entity_schema_s s;
    EXPECT_EQ(store().get_edge_schema(type, s), S_OK);
    for (auto& [key, v] : res.edges) {
      EXPECT_EQ(store().get_edge_values(s.type_i, edge_id_basic{std::get<0>(key), std::get<1>(key), std::get<2>(key)},
                                        v.second),
                S_OK);
    }
    return res;
  };
  const result want = run("knows0", 0);
  ASSERT_EQ(want.edges.size(), rows.size());
  std::multiset<std::pair<double, std::string>> staged, stored;  // every row stored whole, once
  for (const auto& r : rows) staged.emplace(std::stod(r.w), r.note);
  for (const auto& [key, v] : want.edges) {
    ASSERT_EQ(v.second.size(), 2u);
    EXPECT_EQ(std::stod(v.second[0]), v.first) << "row and slot agree";
    stored.emplace(std::stod(v.second[0]), v.second[1]);
  }
  EXPECT_EQ(stored, staged);
  for (uint64_t reserve : {62, 30}) {
    for (bool counts_off : {false, true}) {
      SCOPED_TRACE("rows named: " + std::to_string(reserve) + (counts_off ? ", wrong counts" : ""));
      const result got = run("knows" + std::to_string(reserve) + (counts_off ? "x" : ""), reserve, counts_off);
      EXPECT_EQ(got.listed, want.listed);
      EXPECT_EQ(got.edges, want.edges);
      EXPECT_EQ(got.out_slots, want.out_slots);
    }
  }
  for (uint64_t reserve : {0, 62, 30}) {
    SCOPED_TRACE("staged in blocks, rows named: " + std::to_string(reserve));
    const result got = run("knows_blocks" + std::to_string(reserve), reserve, false, true);
    EXPECT_EQ(got.listed, want.listed);
    EXPECT_EQ(got.edges, want.edges);
    EXPECT_EQ(got.out_slots, want.out_slots);
  }
}

// Rows of both roads read back whole when they mix: one worker stages the only two rows of the
// direct road, from the highest start id (one short enough to lie inline, one in the worker's
// arena), while more rows than one worker's lane block holds take the other road.
TEST_F(appender_test, DirectRowsReadBackWhereOtherRowsFillMoreThanTheLanes) {
  constexpr uint32_t kNodes = 64;
  constexpr size_t kOthers = (size_t{4} << 20) / 16 + 1000;  // more than one lane's edges
  ASSERT_EQ(store().create_edge_type("wide", {prop("w", Float64, 0), prop("note", String)}, {}, false), S_OK);
  entity_schema_s schema;
  ASSERT_EQ(store().get_edge_schema("wide", schema), S_OK);
  auto h = store().create_edge_appender("wide", 0);
  h->reserve_edge_rows(2);
  const std::string long_note(40, 'z');
  ASSERT_TRUE(h->add_edge_row_at(0, kNodes - 1, 5, {"0.5", "short"}));
  ASSERT_TRUE(h->add_edge_row_at(1, kNodes - 1, 6, {"1.5", long_note}));
  double want_sum = 2.0;
  for (size_t i = 0; i < kOthers; ++i) want_sum += static_cast<double>(i % 1000);
  tbb::parallel_for(size_t(0), kOthers, [&](size_t i) {
    const uint32_t s = static_cast<uint32_t>(i % (kNodes - 1)), e = static_cast<uint32_t>((i * 7) % kNodes);
    EXPECT_TRUE(h->add_edge_row_at(2 + i, s, e, {std::to_string(i % 1000), "n"}));
  });
  counter_vec out(kNodes), in(kNodes);
  ASSERT_EQ(h->count_staged_edges(out, in), S_OK);
  ASSERT_EQ(h->reserve_out_edges(out), S_OK);
  ASSERT_EQ(h->emit_out_edges([](uint32_t, const std::vector<edge_id_end_half>&) {}, in), S_OK);
  std::mutex mu;
  double sum = 0;
  size_t records = 0;
  ASSERT_EQ(h->commit([](uint32_t, uint32_t, uint16_t) { return std::make_unique<slot_sink>(); },
                      [&](const edge_id_basic&, const uint8_t* slot) {
                        double w;
                        std::memcpy(&w, slot, 8);
                        std::lock_guard lock(mu);
                        sum += w;
                        ++records;
                      }),
            S_OK);
  EXPECT_EQ(records, kOthers + 2);
  EXPECT_EQ(sum, want_sum) << "the slots are encoded from the rows: every row read back whole";
  for (const auto& [end, w, note] : {std::tuple<uint32_t, double, std::string>{5, 0.5, "short"},
                                     std::tuple<uint32_t, double, std::string>{6, 1.5, long_note}}) {
    trow got;
    ASSERT_EQ(store().get_edge_values(schema.type_i, edge_id_basic{kNodes - 1, end, 0}, got), S_OK);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(std::stod(got[0]), w);
    EXPECT_EQ(got[1], note);
  }
}

// The commit hands each end node's in-records over on one thread at a time, in staging order, for
// both forms and whether the caller's per-end counts hold or not: a caller that appends them in
// call order gets in-lists in staging order at any number of workers.
TEST_F(appender_test, InRecordsOfAnEndNodeComeInStagingOrder) {
  constexpr uint32_t kNodes = 60;
  constexpr uint64_t kEdges = 6000;
  std::vector<uint32_t> ids(kNodes);
  for (uint32_t i = 0; i < kNodes; ++i) {
    ASSERT_EQ(store().add_node("person", {std::to_string(i), "p", "1"}, ids[i]), S_OK);
  }
  struct row {
    uint64_t seq;
    uint32_t s, e;
  };
  std::vector<row> rows;
  uint64_t x = 0x9E3779B97F4A7C15ull;
  for (uint64_t seq = 0; seq < kEdges; ++seq) {
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    const uint32_t s = ids[(x >> 33) % kNodes];
    const uint32_t e = ids[(x >> 13) % 4 ? (x >> 40) % 3 : (x >> 20) % kNodes];  // three hubs
    rows.push_back({seq, s, e});
  }
  struct form {
    std::string name;
    bool batch, wrong_counts;
  };
  for (const form& f : {form{"file form", false, false}, form{"file form, wrong counts", false, true},
                        form{"batch form", true, false}}) {
    SCOPED_TRACE(f.name);
    const std::string type = "knows_" + std::to_string(f.batch) + std::to_string(f.wrong_counts);
    ASSERT_EQ(store().create_edge_type(type, {prop("w", Float64, 0)}, {}, false), S_OK);
    auto h = f.batch ? store().create_edge_batch_appender(type, 0) : store().create_edge_appender(type, 0);
    ASSERT_TRUE(h);
    if (!f.batch) h->reserve_edge_rows(kEdges);
    const size_t slots = ids.back() + 1;
    counter_vec out(slots), in(slots);
    tbb::task_arena(8).execute([&] {
      tbb::parallel_for(size_t(0), rows.size(), [&](size_t i) {
        EXPECT_TRUE(h->add_edge_row_at(rows[i].seq, rows[i].s, rows[i].e, {std::to_string(rows[i].seq)}));
        out[rows[i].s]++;
        in[f.wrong_counts ? (rows[i].e + 1) % slots : rows[i].e]++;
      });
    });
    ASSERT_EQ(h->reserve_out_edges(out), S_OK);
    in_count_map in_map;
    auto noop_w = [](uint32_t, const std::vector<edge_id_end_half>&) {};
    ASSERT_EQ(f.batch ? h->emit_out_edges(noop_w, in_map) : h->emit_out_edges(noop_w, in), S_OK);
    std::vector<std::mutex> busy(slots);
    std::vector<std::vector<double>> seen(slots);  // per end node, the staging place of each call
    std::vector<std::thread::id> thread_of(slots);
    std::atomic<int> overlapping{0}, moved{0};
    S st = S_OK;
    tbb::task_arena(8).execute([&] {
      st = h->commit([](uint32_t, uint32_t, uint16_t) { return std::make_unique<slot_sink>(); },
                     [&](const edge_id_basic& e, const uint8_t* slot) {
                       std::unique_lock lock(busy[e.end_id], std::try_to_lock);
                       if (!lock.owns_lock()) {
                         ++overlapping;
                         lock.lock();
                       }
                       if (seen[e.end_id].empty()) thread_of[e.end_id] = std::this_thread::get_id();
                       if (thread_of[e.end_id] != std::this_thread::get_id()) ++moved;
                       double w;
                       std::memcpy(&w, slot, 8);
                       seen[e.end_id].push_back(w);
                     });
    });
    ASSERT_EQ(st, S_OK);
    EXPECT_EQ(overlapping.load(), 0) << "calls for one end node overlapped";
    EXPECT_EQ(moved.load(), 0) << "calls for one end node came from different threads";
    std::vector<std::vector<double>> want(slots);
    for (const row& r : rows) want[r.e].push_back(static_cast<double>(r.seq));
    size_t differ = 0;
    for (size_t t = 0; t < slots; ++t) differ += seen[t] != want[t];
    EXPECT_EQ(differ, 0u) << "end nodes whose in-records did not come in staging order";
  }
}

// One staged edge of a generated input: its seq and ends.
struct edge_row {
  uint64_t seq;
  uint32_t s, e;
};

// n edges with pseudo-random ends below `span` (from `seed`), each then shaped by shape(i, s, e)
// (hubs, repeated pairs) and given seq seq_of(i).
template <class Shape, class Seq>
std::vector<edge_row> generated_edges(size_t n, uint32_t span, uint64_t seed, const Shape& shape, const Seq& seq_of) {
  std::vector<edge_row> rows;
  uint64_t x = seed;
  for (uint64_t i = 0; i < n; ++i) {
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    uint32_t s = static_cast<uint32_t>(x >> 33) % span, e = static_cast<uint32_t>(x >> 13) % span;
    shape(i, s, e);
    rows.push_back({seq_of(i), s, e});
  }
  return rows;
}

// Commits h with its out-records dropped; each in-record's w (its slot's first 8 bytes) goes to
// its end node's list in `seen` (indexed by end id), in the order the records come.
template <class Seen>
S commit_taking_in_records(storage_edge_import_helper& h, Seen& seen) {
  std::mutex mu;
  return h.commit([](uint32_t, uint32_t, uint16_t) { return std::make_unique<slot_sink>(); },
                  [&](const edge_id_basic& e, const uint8_t* slot) {
                    double w;
                    std::memcpy(&w, slot, 8);
                    std::lock_guard lock(mu);
                    seen[vorn::test::field(e.end_id)].push_back(w);
                  });
}

// The file form's own per-node counts, and the grouping behind them, over node ids that span many
// thousands (the grouping cuts the ids into ranges of a few thousand): hubs on both sides, the
// lowest and the highest id, seqs out of order with gaps, on each road. The counts match the staged
// edges; each start's list, the rel ids of repeated pairs and each end's in-records follow staging
// order; count vectors that do not cover every staged id are refused.
TEST_F(appender_test, CountedEdgesListAndCommitInStagingOrderOverManyNodes) {
  constexpr uint32_t kSpan = 50000;
  using row = edge_row;
  const std::vector<row> rows = generated_edges(
      30000, kSpan, 0x2545F4914F6CDD1Dull,
      [](uint64_t i, uint32_t& s, uint32_t& e) {
        if (i % 7 == 0) s = 4097;       // an out-hub
        if (i % 5 == 0) e = kSpan - 1;  // an in-hub at the highest id
        if (i % 11 == 0) e = s % 3;     // repeated pairs into the lowest ids
      },
      // distinct seqs, out of order, with gaps
      [](uint64_t i) { return (i * 7919) % 30011 + 1; });
  std::vector<uint32_t> want_out(kSpan), want_in(kSpan);
  std::map<uint32_t, std::vector<std::pair<uint32_t, uint16_t>>> want_listed;  // per start, staging order
  std::vector<std::vector<double>> want_in_order(kSpan);
  {
    std::vector<row> by_seq = rows;
    std::sort(by_seq.begin(), by_seq.end(), [](const row& a, const row& b) { return a.seq < b.seq; });
    std::map<std::pair<uint32_t, uint32_t>, uint16_t> next_rel;
    for (const row& r : by_seq) {
      ++want_out[r.s];
      ++want_in[r.e];
      want_listed[r.s].emplace_back(r.e, next_rel[{r.s, r.e}]++);
      want_in_order[r.e].push_back(static_cast<double>(r.seq));
    }
  }
  struct road {
    std::string name;
    uint64_t reserve;
  };
  for (const road& rd : {road{"batched", 0}, road{"direct", 30012}, road{"partly direct", 15000}}) {
    SCOPED_TRACE(rd.name);
    const std::string type = "many_" + std::to_string(rd.reserve);
    ASSERT_EQ(store().create_edge_type(type, {prop("w", Float64, 0)}, {}, false), S_OK);
    auto stage = [&](storage_edge_import_helper& h) {
      if (rd.reserve) h.reserve_edge_rows(rd.reserve);
      tbb::task_arena(4).execute([&] {
        tbb::parallel_for(size_t(0), rows.size(), [&](size_t i) {
          EXPECT_TRUE(h.add_edge_row_at(rows[i].seq, rows[i].s, rows[i].e, {std::to_string(rows[i].seq)}));
        });
      });
    };
    {
      auto h = store().create_edge_appender(type, 0);
      stage(*h);
      counter_vec out(kSpan - 1), in(kSpan - 1);
      EXPECT_EQ(h->count_staged_edges(out, in), S_INVALID_PARAMETER) << "the highest end id is not covered";
    }
    auto h = store().create_edge_appender(type, 0);
    stage(*h);
    counter_vec out(kSpan), in(kSpan);
    ASSERT_EQ(h->count_staged_edges(out, in), S_OK);
    size_t wrong = 0;
    for (uint32_t i = 0; i < kSpan; ++i) wrong += out[i].load() != want_out[i] || in[i].load() != want_in[i];
    EXPECT_EQ(wrong, 0u) << "nodes whose counts differ from the staged edges";
    ASSERT_EQ(h->reserve_out_edges(out), S_OK);
    std::map<uint32_t, std::vector<std::pair<uint32_t, uint16_t>>> listed;
    std::mutex mu;
    ASSERT_EQ(h->emit_out_edges(
                  [&](uint32_t s, const std::vector<edge_id_end_half>& l) {
                    std::vector<std::pair<uint32_t, uint16_t>> mine;
                    for (const auto& y : l) mine.emplace_back(y.end_id, y.rel_id);
                    std::lock_guard lock(mu);
                    listed[s] = std::move(mine);
                  },
                  in),
              S_OK);
    EXPECT_TRUE(listed == want_listed) << "start lists or rel ids out of staging order";
    std::vector<std::vector<double>> seen(kSpan);
    ASSERT_EQ(commit_taking_in_records(*h, seen), S_OK);
    size_t differ = 0;
    for (uint32_t t = 0; t < kSpan; ++t) differ += seen[t] != want_in_order[t];
    EXPECT_EQ(differ, 0u) << "end nodes whose in-records did not come in staging order";
  }
}

// The key order over inputs that move the grouping's boundaries: more edges than a worker's lane
// block holds (its full blocks and a last one part full), nodes without edges between nodes with
// many, and ids spread up to the largest a node can have (ranges of ids far wider than 4,096, few
// starts in each). On each road each start's list and rel ids and each end's in-records follow
// staging order, and the stored rows are the rows staged with their keys.
TEST_F(appender_test, KeyOrderHoldsAcrossLaneBlocksAndUpToTheLargestId) {
  struct input {
    std::string name;
    size_t n;
    uint32_t span;  // ends drawn below it, then spread by `spread`
    uint32_t spread;
    int workers;
  };
  const uint32_t wide = NODE_ID_MASK / 63;  // 64 ids from 0 to the largest
  for (const input& in : {input{"lane blocks crossed", 300000, 30000, 1, 2}, input{"largest ids", 20000, 64, wide, 4}}) {
    SCOPED_TRACE(in.name);
    const std::vector<edge_row> rows = generated_edges(
        in.n, in.span, 0x853C49E6748FEA9Bull,
        [&](uint64_t i, uint32_t& s, uint32_t& e) {
          if (i % 13 == 0) s = in.span / 2;        // an out-hub
          if (i % 17 == 0) e = in.span - 1;        // an in-hub at the highest id
          if (s >= 5000 && s < 5100) s -= 100;     // nodes 5000-5099 have no edges
          if (e >= 5000 && e < 5100) e += 100;
          if (in.spread > 1) {  // the highest drawn id becomes the largest there is
            s = s + 1 == in.span ? NODE_ID_MASK : s * in.spread;
            e = e + 1 == in.span ? NODE_ID_MASK : e * in.spread;
          }
        },
        [&](uint64_t i) { return (i * 7919) % (in.n + 11) + 1; });  // distinct seqs, out of order, with gaps
    std::map<uint32_t, std::vector<std::pair<uint32_t, uint16_t>>> want_listed;  // per start, staging order
    std::map<uint32_t, std::vector<double>> want_in;                             // per end, staging order
    std::vector<std::tuple<uint32_t, uint32_t, uint16_t, double>> keyed;         // some edges' keys and rows
    {
      std::vector<edge_row> by_seq = rows;
      std::sort(by_seq.begin(), by_seq.end(), [](const edge_row& a, const edge_row& b) { return a.seq < b.seq; });
      std::map<std::pair<uint32_t, uint32_t>, uint16_t> next_rel;
      for (size_t i = 0; i < by_seq.size(); ++i) {
        const edge_row& r = by_seq[i];
        const uint16_t rel = next_rel[{r.s, r.e}]++;
        want_listed[r.s].emplace_back(r.e, rel);
        want_in[r.e].push_back(static_cast<double>(r.seq));
        if (i % 37 == 0 || r.s == NODE_ID_MASK || r.e == NODE_ID_MASK) keyed.emplace_back(r.s, r.e, rel, r.seq);
      }
    }
    ASSERT_TRUE(in.spread == 1 ? !want_listed.count(5000) && !want_in.count(5000) && want_in.count(in.span - 1)
                               : want_in.count(NODE_ID_MASK) > 0);
    for (uint64_t reserve : {in.n + 12, uint64_t{0}, in.n / 2}) {
      SCOPED_TRACE("rows named: " + std::to_string(reserve));
      const std::string type = "keyed_" + std::to_string(in.n) + "_" + std::to_string(reserve);
      ASSERT_EQ(store().create_edge_type(type, {prop("w", Float64, 0)}, {}, false), S_OK);
      auto h = store().create_edge_appender(type, 0);
      if (reserve) h->reserve_edge_rows(reserve);
      tbb::task_arena(in.workers).execute([&] {
        tbb::parallel_for(size_t(0), rows.size(), [&](size_t i) {
          EXPECT_TRUE(h->add_edge_row_at(rows[i].seq, rows[i].s, rows[i].e, {std::to_string(rows[i].seq)}));
        });
      });
      std::mutex mu;
      std::map<uint32_t, std::vector<std::pair<uint32_t, uint16_t>>> listed;
      auto list = [&](uint32_t s, const std::vector<edge_id_end_half>& l) {
        std::vector<std::pair<uint32_t, uint16_t>> mine;
        for (const auto& y : l) mine.emplace_back(y.end_id, y.rel_id);
        std::lock_guard lock(mu);
        listed[s] = std::move(mine);
      };
      if (in.spread == 1) {
        // The per-node counts, which come from the same grouping.
        counter_vec out(in.span), into(in.span);
        ASSERT_EQ(h->count_staged_edges(out, into), S_OK);
        size_t wrong = 0;
        for (uint32_t v = 0; v < in.span; ++v) {
          auto o = want_listed.find(v);
          auto i = want_in.find(v);
          wrong += out[v].load() != (o == want_listed.end() ? 0 : o->second.size()) ||
                   into[v].load() != (i == want_in.end() ? 0 : i->second.size());
        }
        EXPECT_EQ(wrong, 0u) << "nodes whose counts differ from the staged edges";
        ASSERT_EQ(h->reserve_out_edges(out), S_OK);
        ASSERT_EQ(h->emit_out_edges(list, into), S_OK);
      } else {
        in_count_map into;
        ASSERT_EQ(h->emit_out_edges(list, into), S_OK);
      }
      EXPECT_TRUE(listed == want_listed) << "start lists or rel ids out of staging order";
      std::map<uint32_t, std::vector<double>> seen;
      ASSERT_EQ(commit_taking_in_records(*h, seen), S_OK);
      EXPECT_TRUE(seen == want_in) << "in-records out of staging order";
      entity_schema_s schema;
      ASSERT_EQ(store().get_edge_schema(type, schema), S_OK);
      size_t differ = 0;
      for (const auto& [s, e, rel, w] : keyed) {
        trow got;
        differ += store().get_edge_values(schema.type_i, edge_id_basic{s, e, rel}, got) != S_OK || got.size() != 1 ||
                  std::stod(got[0]) != w;
      }
      EXPECT_EQ(differ, 0u) << "stored rows that are not the row staged with their key";
    }
  }
}

// Out-records with the listing: where every edge's slot bytes were encoded at staging (each row on
// the direct road, no slot property coded), emit_out_records hands each start node's slot bytes
// with its list, in the list's order, and the commit then asks for no out-record; on the other
// roads it hands none and the commit asks for them as before. Either way each start's records,
// listed or committed, carry its edges' values in staging order, and the in-records all arrive.
TEST_F(appender_test, OutRecordsComeWithTheListingWhenTheirSlotsWereStaged) {
  constexpr uint32_t kSpan = 9000;
  using row = edge_row;
  const std::vector<row> rows = generated_edges(
      12000, kSpan, 0x9E3779B97F4A7C15ull,
      [](uint64_t i, uint32_t& s, uint32_t& e) {
        if (i % 6 == 0) s = 4100;   // an out-hub in the second range of ids
        if (i % 9 == 0) e = s % 4;  // repeated pairs
      },
      // distinct seqs, out of order, with gaps
      [](uint64_t i) { return (i * 7919) % 12007 + 1; });
  std::map<uint32_t, std::vector<std::pair<uint32_t, double>>> want;  // per start: (end, w) in staging order
  {
    std::vector<row> by_seq = rows;
    std::sort(by_seq.begin(), by_seq.end(), [](const row& a, const row& b) { return a.seq < b.seq; });
    for (const row& r : by_seq) want[r.s].emplace_back(r.e, static_cast<double>(r.seq));
  }
  struct road {
    std::string name;
    uint64_t reserve;
    bool given;  // the slot bytes come with the listing
  };
  for (const road& rd : {road{"direct", 12008, true}, road{"partly direct", 6000, false}, road{"batched", 0, false}}) {
    SCOPED_TRACE(rd.name);
    const std::string type = "whole_" + std::to_string(rd.reserve);
    ASSERT_EQ(store().create_edge_type(type, {prop("w", Float64, 0)}, {}, false), S_OK);
    auto h = store().create_edge_appender(type, 0);
    if (rd.reserve) h->reserve_edge_rows(rd.reserve);
    tbb::task_arena(4).execute([&] {
      tbb::parallel_for(size_t(0), rows.size(), [&](size_t i) {
        EXPECT_TRUE(h->add_edge_row_at(rows[i].seq, rows[i].s, rows[i].e, {std::to_string(rows[i].seq)}));
      });
    });
    counter_vec out(kSpan), in(kSpan);
    ASSERT_EQ(h->count_staged_edges(out, in), S_OK);
    ASSERT_EQ(h->reserve_out_edges(out), S_OK);
    std::mutex mu;
    std::map<uint32_t, std::vector<std::pair<uint32_t, double>>> listed, committed;
    size_t with_slots = 0, without = 0;
    ASSERT_EQ(h->emit_out_records(
                  [&](uint32_t s, const std::vector<edge_id_end_half>& l, const uint8_t* const* slots, uint32_t width) {
                    std::vector<std::pair<uint32_t, double>> mine;
                    for (size_t j = 0; j < l.size(); ++j) {
                      double w = -1;
                      if (slots) std::memcpy(&w, slots[j], 8);
                      mine.emplace_back(l[j].end_id, w);
                    }
                    std::lock_guard lock(mu);
                    (slots && width == 8 ? with_slots : without)++;
                    listed[s] = std::move(mine);
                  },
                  in),
              S_OK);
    EXPECT_EQ(with_slots, rd.given ? want.size() : 0u);
    EXPECT_EQ(without, rd.given ? 0u : want.size());
    class cursor : public node_edge_iterator {
     public:
      explicit cursor(std::vector<std::pair<uint32_t, double>>& v) : v_(v) {}
      uint8_t* get_slot() override { return reinterpret_cast<uint8_t*>(&v_[k_].second); }
      void move_to_next() override { ++k_; }

     private:
      std::vector<std::pair<uint32_t, double>>& v_;
      size_t k_ = 0;
    };
    size_t asked = 0, in_calls = 0;
    ASSERT_EQ(h->commit(
                  [&](uint32_t s, uint32_t, uint16_t) {
                    std::lock_guard lock(mu);
                    ++asked;
                    auto& v = committed[s];
                    v = listed[s];
                    return std::make_unique<cursor>(v);
                  },
                  [&](const edge_id_basic&, const uint8_t*) {
                    std::lock_guard lock(mu);
                    ++in_calls;
                  }),
              S_OK);
    EXPECT_EQ(in_calls, rows.size());
    EXPECT_EQ(asked, rd.given ? 0u : want.size()) << "start nodes whose out-records the commit asked for";
    EXPECT_TRUE((rd.given ? listed : committed) == want) << "out-records not the staged values in staging order";
  }
}

TEST_F(appender_test, EdgeCommitRefusals) {
  uint32_t a = 0, b = 0;
  ASSERT_EQ(store().add_node("person", {"1", "p", "1"}, a), S_OK);
  ASSERT_EQ(store().add_node("person", {"2", "p", "1"}, b), S_OK);
  auto noop_w = [](uint32_t, const std::vector<edge_id_end_half>&) {};
  auto noop_f = [](uint32_t, uint32_t, uint16_t) -> std::unique_ptr<node_edge_iterator> { return nullptr; };
  auto noop_in = [](const edge_id_basic&, const uint8_t*) {};
  {
    auto h = store().create_edge_appender("knows", 0);
    EXPECT_FALSE(h->add_edge_row_at(0, a, b, {"not a number"}));
    counter_vec none;
    EXPECT_EQ(h->emit_out_edges(noop_w, none), S_INVALID_PARAMETER) << "a refused row fails the import";
  }
  for (uint64_t reserve : {0, 3}) {
    // A block stops at its first refused row and tells which it was.
    auto h = store().create_edge_appender("knows", 0);
    if (reserve) h->reserve_edge_rows(reserve);
    const std::pair<uint32_t, uint32_t> ends[] = {{a, b}, {b, a}, {a, a}};
    const std::string_view cells[] = {"1", "not a number", "2"};
    EXPECT_EQ(h->add_edge_rows_at(0, ends, cells, 1, 3), 1u) << "rows named: " << reserve;
    counter_vec none;
    EXPECT_EQ(h->emit_out_edges(noop_w, none), S_INVALID_PARAMETER) << "a refused row fails the import";
  }
  {
    auto h = store().create_edge_appender("knows", 0);
    ASSERT_TRUE(h->add_edge_row_at(0, a, b, {"1"}));
    counter_vec out(1);
    out[0] = 2;  // says two edges, one was staged
    ASSERT_EQ(h->reserve_out_edges(out), S_OK);
    counter_vec in;
    ASSERT_EQ(h->emit_out_edges(noop_w, in), S_OK);
    EXPECT_EQ(h->commit(noop_f, noop_in), S_SIZE_MISMATCH);
  }
  {
    // A commit whose ingestion fails, after the caller's records were written, cannot be run again.
    auto h = store().create_edge_appender("knows", 0);
    ASSERT_TRUE(h->add_edge_row_at(0, a, b, {"1"}));
    counter_vec out(b + 1), in(b + 1);
    out[a] = 1;
    in[b] = 1;
    ASSERT_EQ(h->reserve_out_edges(out), S_OK);
    ASSERT_EQ(h->emit_out_edges(noop_w, in), S_OK);
    auto f = [](uint32_t, uint32_t, uint16_t) -> std::unique_ptr<node_edge_iterator> {
      return std::make_unique<slot_sink>();
    };
    fault::arm(fault::import_before_ingest);
    EXPECT_EQ(h->commit(f, noop_in), S_STORAGE_ERROR);
    EXPECT_EQ(h->commit(f, noop_in), S_INVALID_PARAMETER) << "a failed commit is not repeated";
  }
  trow got;
  EXPECT_NE(store().get_edge_values(knows_, edge_id_basic{a, b, 0}, got), S_OK) << "nothing stored";
}

}  // namespace
}  // namespace vorn::graph::storage::testing::appender_test
