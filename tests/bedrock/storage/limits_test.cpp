// What only a long life or a damaged disk produces, made directly in a closed store's database:
// node ids, rel ids and dictionary codes that run out (83, 24), and rows and schema entries that
// do not decode (76, and 9 for a store that cannot be opened).
#include <rocksdb/db.h>

#include <cstring>

#include "bedrock/src/storage/codec.h"
#include "bedrock/src/storage/engine.h"
#include "tests/bedrock/storage/storage_fixture.h"

namespace vorn::graph::storage::testing::limits_test {
namespace {
namespace fs = std::filesystem;
using detail::cf_id;

// The database of a store, opened with the store's own options while no manager holds it.
class raw_db {
 public:
  explicit raw_db(const fs::path& dir) {
    auto cfds = detail::store_column_families();
    rocksdb::Status st = rocksdb::DB::Open(detail::store_db_options(false), dir.string(), cfds, &cf_, &db_);
    EXPECT_TRUE(st.ok()) << st.ToString();
  }
  ~raw_db() {
    for (auto* h : cf_) db_->DestroyColumnFamilyHandle(h);
    delete db_;
  }
  void put(cf_id cf, const std::string& key, const std::string& value) {
    ASSERT_TRUE(db_->Put(rocksdb::WriteOptions(), cf_[cf], key, value).ok());
  }
  void write(rocksdb::WriteBatch& b) { ASSERT_TRUE(db_->Write(rocksdb::WriteOptions(), &b).ok()); }
  std::string get(cf_id cf, const std::string& key) {
    std::string v;
    EXPECT_TRUE(db_->Get(rocksdb::ReadOptions(), cf_[cf], key, &v).ok());
    return v;
  }
  rocksdb::ColumnFamilyHandle* cf(cf_id i) { return cf_[i]; }

 private:
  rocksdb::DB* db_ = nullptr;
  std::vector<rocksdb::ColumnFamilyHandle*> cf_;
};

std::string le64(uint64_t v) {
  std::string s;
  detail::put_le<uint64_t>(s, v);
  return s;
}

class limits_test : public store_test {
 protected:
  // Closes every store, lets f change the database of "g", and opens the data directory again.
  template <class F>
  void with_raw_db(F&& f) {
    delete mgr_;
    mgr_ = nullptr;
    {
      raw_db db(dir_ / "g");
      f(db);
    }
    open_manager();
  }
};

TEST_F(limits_test, NodeIdsRunOutAfterTheLastOne) {
  ASSERT_EQ(store().create_node_type("N", {prop("k", Int32)}, {index("u", INDEX_UNIQUE, {"k"})}), S_OK);
  with_raw_db([](raw_db& db) { db.put(detail::CF_META, "next_node_id", le64(MAX_NODE_ID)); });
  auto& s = store();
  EXPECT_EQ(s.get_node_id_size(), MAX_NODE_ID);
  uint32_t id = NO_NODE_ID;
  ASSERT_EQ(s.add_node("N", {"1"}, id), S_OK);
  EXPECT_EQ(id, MAX_NODE_ID);  // the last id is handed out once
  id = NO_NODE_ID;
  EXPECT_EQ(s.add_node("N", {"2"}, id), S_CREATE_ID_FAILED);
  EXPECT_EQ(id, NO_NODE_ID);
  std::vector<uint8_t> recs(2 * 9);
  std::vector<uint32_t> ids;
  std::vector<S> st;
  ASSERT_EQ(s.add_or_update_node_batch("N", recs.data(), 9, {{"1"}, {"3"}}, ids, st), S_OK);
  EXPECT_EQ(ids, (std::vector<uint32_t>{MAX_NODE_ID, NO_NODE_ID}));  // the update still works
  EXPECT_EQ(st, (std::vector<S>{S_OK, S_CREATE_ID_FAILED}));
  restart();
  EXPECT_EQ(store().add_node("N", {"4"}, id), S_CREATE_ID_FAILED);
}

TEST_F(limits_test, RelIdsOfAPairRunOut) {
  auto& s = store();
  ASSERT_EQ(s.create_node_type("N", {}, {}), S_OK);
  uint32_t a, b;
  ASSERT_EQ(s.add_node("N", {}, a), S_OK);
  ASSERT_EQ(s.add_node("N", {}, b), S_OK);
  ASSERT_EQ(s.create_edge_type("E", {}, {}, false), S_OK);
  with_raw_db([&](raw_db& db) {
    std::string empty_row;
    detail::begin_row(empty_row, 0);
    rocksdb::WriteBatch batch;
    for (uint32_t rel = 0; rel <= 0xFFFE; ++rel)
      batch.Put(db.cf(detail::CF_EDGES), detail::edge_key(0, a, b, static_cast<uint16_t>(rel)), empty_row);
    db.write(batch);
  });
  auto& r = store();
  edge_id_basic ref{a, b, NO_REL_ID};
  EXPECT_EQ(r.add_edge("E", {}, ref), S_OUT_OF_SIZE);
  EXPECT_EQ(ref.rel_id, NO_REL_ID);
  std::vector<edge_id_basic> refs{{a, b, NO_REL_ID}, {b, a, NO_REL_ID}};
  std::vector<uint8_t> recs(2 * 15);
  std::vector<std::pair<uint64_t, vorn_exception>> refused;
  ASSERT_EQ(r.add_or_update_edge_batch("E", recs.data(), 15, {{}, {}}, refs, refused), S_OK);
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].first, 0u);
  EXPECT_EQ(refused[0].second.status(), S_OUT_OF_SIZE);
  EXPECT_EQ(refs[1].rel_id, 0);  // the reverse pair has its own ids
  edge_id_basic gap{a, b, 7};
  ASSERT_EQ(r.remove_edge(&gap, "E", nullptr), S_OK);
  ref = {a, b, NO_REL_ID};
  ASSERT_EQ(r.add_edge("E", {}, ref), S_OK);
  EXPECT_EQ(ref.rel_id, 7);
}

TEST_F(limits_test, DictionaryCodesRunOutPerProperty) {
  auto& s = store();
  set_widths(s, 16, 8);
  // The first properties of a store get the uids 1, 2 and 3.
  ASSERT_EQ(s.create_node_type("N", {prop("s", String, 0), prop("t", Text, 4), prop("other", String, 12)}, {}),
            S_OK);
  uint8_t slot[16];
  ASSERT_EQ(s.fill_node_slot(0, "N", {"known", "known", "x"}, slot), S_OK);
  with_raw_db([](raw_db& db) {
    db.put(detail::CF_DICT, detail::dict_code_key(1, 0xFFFFFFFFull), "last string");
    db.put(detail::CF_DICT, detail::dict_code_key(2, ~0ull - 1), "last text");
  });
  auto& r = store();
  EXPECT_EQ(r.fill_node_slot(0, "N", {"new"}, slot), S_OUT_OF_SIZE);
  EXPECT_EQ(r.fill_node_slot(0, "N", {"", "new"}, slot), S_OUT_OF_SIZE);
  // Texts already coded, and new texts of another property, still get their codes.
  ASSERT_EQ(r.fill_node_slot(0, "N", {"known", "known", "fresh"}, slot), S_OK);
  uint32_t code;
  std::memcpy(&code, slot + 12, 4);
  EXPECT_EQ(code, 2u);
  uint32_t id;
  ASSERT_EQ(r.add_node("N", {"new", "new"}, id), S_OK);  // rows need no code
  EXPECT_EQ(r.update_node(&id, "N", {{"s", "newer"}}, slot), S_OUT_OF_SIZE);
  trow row;
  ASSERT_EQ(r.get_node_values(0, id, row), S_OK);
  EXPECT_EQ(row[0], "new");  // a refused update changes nothing
}

// A stored row: the format byte, the count of values, then per value its property's uid (a varint),
// its type byte and its payload (numbers little-endian in the type's width, texts by length). The
// properties of a type have consecutive uids; a type made after 130 others' puts them past one
// varint byte.
TEST_F(limits_test, StoredRowsOfEveryNumberTypeAreByteForByte) {
  auto& s = store();
  std::vector<entity_property_i> filler;
  for (int i = 0; i < 130; ++i) filler.push_back(prop("f" + std::to_string(i), Int8));
  ASSERT_EQ(s.create_node_type("F", filler, {}), S_OK);
  struct value {
    EntityPropertyType type;
    const char* text;
    std::string payload;
  };
  auto b = [](std::initializer_list<int> v) {
    std::string out;
    for (int c : v) out.push_back(static_cast<char>(c));
    return out;
  };
  const std::vector<value> values = {
      {Bool, "1", b({1})},
      {Int8, "-1", b({0xFF})},
      {Int16, "258", b({0x02, 0x01})},
      {Int32, "-2", b({0xFE, 0xFF, 0xFF, 0xFF})},
      {Int64, "1099511627777", b({1, 0, 0, 0, 0, 1, 0, 0})},
      {Timestamp, "3", b({3, 0, 0, 0, 0, 0, 0, 0})},
      {Float32, "1.5", b({0, 0, 0xC0, 0x3F})},
      {Float64, "-2.5", b({0, 0, 0, 0, 0, 0, 0x04, 0xC0})},
      {String, "ab", b({2}) + "ab"},
  };
  std::vector<entity_property_i> props;
  std::vector<std::string> texts;
  for (size_t i = 0; i < values.size(); ++i) {
    props.push_back(prop("p" + std::to_string(i), values[i].type));
    texts.emplace_back(values[i].text);
  }
  ASSERT_EQ(s.create_node_type("N", props, {}), S_OK);
  uint32_t id;
  ASSERT_EQ(s.add_node("N", texts, id), S_OK);
  std::string blob;
  with_raw_db([&](raw_db& db) { blob = db.get(detail::CF_NODES, detail::node_key(1, id)); });
  // The first uid, as stored (two varint bytes), then everything else from it.
  ASSERT_GE(blob.size(), 4u);
  ASSERT_EQ(static_cast<uint8_t>(blob[2]) & 0x80, 0x80);
  const uint32_t first = (static_cast<uint8_t>(blob[2]) & 0x7F) | (static_cast<uint32_t>(blob[3]) << 7);
  ASSERT_GE(first, 130u);
  std::string want = b({1, static_cast<int>(values.size())});
  for (size_t i = 0; i < values.size(); ++i) {
    const uint32_t uid = first + static_cast<uint32_t>(i);
    want += b({static_cast<int>((uid & 0x7F) | 0x80), static_cast<int>(uid >> 7)});
    want.push_back(static_cast<char>(static_cast<uint8_t>(values[i].type)));
    want += values[i].payload;
  }
  EXPECT_EQ(blob, want);
  trow row;
  ASSERT_EQ(store().get_node_values(1, id, row), S_OK);
  EXPECT_EQ(row, texts);
}

TEST_F(limits_test, DamagedRowsAnswer76AndDamagedSchemasKeepTheStoreShut) {
  auto& s = store();
  ASSERT_EQ(s.create_node_type("N", {prop("k", Int32)}, {index("d", INDEX_DEFAULT, {"k"})}), S_OK);
  ASSERT_EQ(s.create_node_type("M", {prop("k", Int32)}, {}), S_OK);
  ASSERT_EQ(s.create_edge_type("E", {prop("w", Int32)}, {}, false), S_OK);
  uint32_t a, b;
  ASSERT_EQ(s.add_node("N", {"1"}, a), S_OK);
  ASSERT_EQ(s.add_node("N", {"2"}, b), S_OK);
  edge_id_basic e{a, b, NO_REL_ID}, f{b, a, NO_REL_ID};
  ASSERT_EQ(s.add_edge("E", {"5"}, e), S_OK);
  ASSERT_EQ(s.add_edge("E", {"6"}, f), S_OK);
  const std::vector<std::string> garbage = {"", std::string("\x01\x05", 2), std::string("\x07\x00", 2),
                                            std::string("\x01\x01\x01\x0e\x01", 5)};
  for (const auto& blob : garbage) {
    SCOPED_TRACE(::testing::PrintToString(blob));
    with_raw_db([&](raw_db& db) {
      db.put(detail::CF_NODES, detail::node_key(0, a), blob);
      db.put(detail::CF_EDGES, detail::edge_key(0, a, b, e.rel_id), blob);
    });
    auto& r = store();
    trow row;
    prow typed;
    EXPECT_EQ(r.get_node_values(0, a, row), S_MAIN_FILES_ARE_DAMAGED);
    EXPECT_EQ(r.get_node(0, a, typed), S_MAIN_FILES_ARE_DAMAGED);
    EXPECT_EQ(r.update_node(&a, "N", {{"k", "3"}}, nullptr), S_MAIN_FILES_ARE_DAMAGED);
    EXPECT_EQ(r.get_edge_values(0, e, row), S_MAIN_FILES_ARE_DAMAGED);
    std::vector<prow> rows;
    auto fails = r.get_edges(0, {f, e}, rows);
    ASSERT_EQ(fails.size(), 1u);
    EXPECT_EQ(fails[0].pos, 1u);
    EXPECT_EQ(fails[0].status, S_MAIN_FILES_ARE_DAMAGED);
    ASSERT_EQ(r.get_node_values(0, b, row), S_OK);  // the other rows read
    EXPECT_EQ(row, trow{"2"});
  }
  with_raw_db([](raw_db& db) { db.put(detail::CF_SCHEMA, detail::schema_key(detail::NODE, 1), "\x01garbage"); });
  std::vector<std::string> types;
  EXPECT_EQ(store().get_all_node_type(types), S_DATABASE_INACCESSIBLE);
  char c = 1;
  EXPECT_EQ(store().put_record("k", 1, &c), S_DATABASE_INACCESSIBLE);  // never written over
}

}  // namespace
}  // namespace vorn::graph::storage::testing::limits_test
