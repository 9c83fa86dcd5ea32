// The storage manager: names, listing, the four states of a storage object, drops, read-only
// mode, and a restart that must find everything written before it.
#include <cstring>
#include <fstream>

#include "bedrock/storage/cursors.h"
#include "tests/bedrock/storage/storage_fixture.h"

namespace vorn::graph::storage::testing::manager_test {
namespace {
namespace fs = std::filesystem;

using manager_test = store_test;

TEST_F(manager_test, BadNamesAreRefusedByEveryCall) {
  const std::vector<std::string> bad = {"",   ".",   "..", ".hidden", "a/b", std::string("a\0b", 3),
                                        std::string(256, 'a')};
  for (const auto& n : bad) {
    SCOPED_TRACE(n);
    try {
      mgr_->get_storage(n);
      ADD_FAILURE() << "get_storage accepted a bad name";
    } catch (const vorn_exception& e) {
      EXPECT_EQ(e.status(), S_INVALID_PARAMETER);
    }
    std::string out;
    EXPECT_EQ(mgr_->close(n), S_INVALID_PARAMETER);
    EXPECT_EQ(mgr_->drop(n), S_INVALID_PARAMETER);
    EXPECT_EQ(mgr_->finish_create(n), S_INVALID_PARAMETER);
    EXPECT_EQ(mgr_->storage_dir(n, out), S_INVALID_PARAMETER);
  }
  for (const std::string& n : {std::string(255, 'a'), std::string("with space"), std::string("x.y")}) {
    EXPECT_NO_THROW(mgr_->get_storage(n)) << n;
    EXPECT_EQ(mgr_->finish_create(n), S_OK) << n;
  }
}

TEST_F(manager_test, ListHoldsSortedValidStoresOnly) {
  char b = 1;
  ASSERT_EQ(store("zeta").put_record("k", 1, &b), S_OK);
  ASSERT_EQ(store("alpha").put_record("k", 1, &b), S_OK);
  (void)store("never_written");  // absent: no database, not listed
  fs::create_directories(dir_ / "junk");
  fs::create_directories(dir_ / ".hidden");
  std::ofstream(dir_ / ".hidden" / "CURRENT") << "x";
  std::vector<std::string> names{"stale"};
  ASSERT_EQ(mgr_->list(names, true), S_OK);
  EXPECT_EQ(names, (std::vector<std::string>{"alpha", "zeta"}));
}

TEST_F(manager_test, AbsentStoreAnswers2UntilTheFirstWriteCreatesIt) {
  auto& s = store("fresh");
  std::vector<std::string> types{"preset"};
  trow row;
  uint64_t v = 0;
  EXPECT_EQ(s.get_all_node_type(types), S_DATABASE_DOES_NOT_EXIST);
  EXPECT_EQ(types, std::vector<std::string>{"preset"});
  EXPECT_EQ(s.get_node_values(0, 0, row), S_DATABASE_DOES_NOT_EXIST);
  EXPECT_EQ(s.get_log_version(v), S_DATABASE_DOES_NOT_EXIST);
  EXPECT_TRUE(s.is_node_type_empty("t"));
  EXPECT_EQ(s.get_node_id_size(), 0u);
  EXPECT_FALSE(fs::exists(dir_ / "fresh" / "CURRENT"));

  ASSERT_EQ(s.create_node_type("t", {prop("a", Int32)}, {}), S_OK);
  EXPECT_TRUE(fs::exists(dir_ / "fresh" / "CURRENT"));
  ASSERT_EQ(s.get_all_node_type(types), S_OK);
  EXPECT_EQ(types, std::vector<std::string>{"t"});
  std::string dir;
  ASSERT_EQ(mgr_->storage_dir("fresh", dir), S_OK);
  EXPECT_EQ(fs::path(dir), dir_ / "fresh");
}

TEST_F(manager_test, CloseWhileAHandleIsHeldGives92UntilReopened) {
  auto& s = store();
  ASSERT_EQ(s.create_node_type("t", {prop("a", Int32)}, {}), S_OK);
  uint32_t id = NO_NODE_ID;
  ASSERT_EQ(s.add_node("t", {"7"}, id), S_OK);

  ASSERT_EQ(mgr_->close("g"), S_OK);
  std::vector<std::string> types;
  trow row;
  char b = 1;
  EXPECT_EQ(s.get_all_node_type(types), S_GRAPH_DB_CLOSED);
  EXPECT_EQ(s.get_node_values(0, id, row), S_GRAPH_DB_CLOSED);
  EXPECT_EQ(s.put_record("k", 1, &b), S_GRAPH_DB_CLOSED);  // a stale holder never re-creates
  EXPECT_EQ(s.add_node("t", {"8"}, id), S_GRAPH_DB_CLOSED);
  std::vector<prow> rows;
  auto fails = s.get_edges(0, {edge_id_basic{}}, rows);
  ASSERT_EQ(fails.size(), 1u);
  EXPECT_EQ(fails[0].status, S_GRAPH_DB_CLOSED);

  auto& again = store();
  EXPECT_EQ(&again, &s);  // one object per name for the manager's life
  ASSERT_EQ(s.get_node_values(0, id, row), S_OK);
  EXPECT_EQ(row, trow{"7"});
}

TEST_F(manager_test, CursorKeepsReadingAfterCloseAndReopenAdoptsTheDatabase) {
  auto& s = store();
  ASSERT_EQ(s.create_node_type("t", {prop("k", Int64)}, {index("k_idx", INDEX_DEFAULT, {"k"})}), S_OK);
  uint32_t id;
  for (int i = 0; i < 5; ++i) ASSERT_EQ(s.add_node("t", {std::to_string(i)}, id), S_OK);
  std::unique_ptr<index_iterator<true>> cur;
  ASSERT_EQ(s.get_node_index_iterator(cur, "t", "k", nullptr, false, nullptr, false), S_OK);
  ASSERT_EQ(mgr_->close("g"), S_OK);
  int n = 0;
  for (cur->rewind(); cur->valid(); cur->next()) ++n;
  EXPECT_EQ(n, 5);
  // The database is still held by the cursor: reopening adopts it instead of failing on its lock.
  auto& again = store();
  ASSERT_EQ(again.add_node("t", {"9"}, id), S_OK);
  cur.reset();
  trow row;
  ASSERT_EQ(again.get_node_values(0, id, row), S_OK);
  EXPECT_EQ(row, trow{"9"});
}

TEST_F(manager_test, DropDeletesTheStoreAndStaleHoldersGet92) {
  auto& s = store();
  ASSERT_EQ(s.create_node_type("t", {prop("a", Int32)}, {}), S_OK);
  ASSERT_EQ(mgr_->drop("g"), S_OK);
  EXPECT_FALSE(fs::exists(dir_ / "g"));
  char b = 1;
  EXPECT_EQ(s.put_record("k", 1, &b), S_GRAPH_DB_CLOSED);
  std::vector<std::string> names;
  ASSERT_EQ(mgr_->list(names, true), S_OK);
  EXPECT_TRUE(names.empty());
  EXPECT_EQ(mgr_->drop("g"), S_OK);        // the object is known: closed again, nothing to delete
  EXPECT_EQ(mgr_->drop("other"), S_DATABASE_DOES_NOT_EXIST);

  // Asking again gives a fresh, absent store.
  auto& again = store();
  std::vector<std::string> types;
  EXPECT_EQ(again.get_all_node_type(types), S_DATABASE_DOES_NOT_EXIST);
  ASSERT_EQ(again.put_record("k", 1, &b), S_OK);
  ASSERT_EQ(again.get_all_node_type(types), S_OK);
  EXPECT_TRUE(types.empty());
}

TEST_F(manager_test, DropNeverDeletesOutsideTheDataDirectory) {
  fs::path outside = fresh_dir();
  fs::create_directories(outside / "victim");
  std::ofstream(outside / "victim" / "CURRENT") << "x";
  fs::create_directory_symlink(outside / "victim", dir_ / "evil");
  EXPECT_EQ(mgr_->drop("evil"), S_INVALID_PARAMETER);
  EXPECT_TRUE(fs::exists(outside / "victim" / "CURRENT"));
  fs::remove_all(outside);
}

TEST_F(manager_test, UnopenableStoreFailsWith9AndIsRetried) {
  fs::create_directories(dir_ / "broken");
  std::ofstream(dir_ / "broken" / "CURRENT") << "MANIFEST-999999\n";
  auto& s = store("broken");
  std::vector<std::string> types;
  EXPECT_EQ(s.get_all_node_type(types), S_DATABASE_INACCESSIBLE);
  char b = 1;
  EXPECT_EQ(s.put_record("k", 1, &b), S_DATABASE_INACCESSIBLE);
  fs::remove_all(dir_ / "broken");
  auto& again = store("broken");  // retried: now absent
  EXPECT_EQ(&again, &s);
  EXPECT_EQ(s.get_all_node_type(types), S_DATABASE_DOES_NOT_EXIST);
}

TEST_F(manager_test, SameDirectoryGivesTheSameManager) {
  std::string d = dir_.string();
  EXPECT_EQ(get_storage_manager2(&d, RW), mgr_);
  std::string with_slash = d + "/";
  EXPECT_EQ(get_storage_manager2(&with_slash, RW), mgr_);
  EXPECT_EQ(get_storage_manager2(nullptr, RW), mgr_);
  std::string data;
  ASSERT_EQ(mgr_->data_dir(data), S_OK);
  EXPECT_EQ(fs::path(data), fs::canonical(dir_));
}

TEST_F(manager_test, UnusableDirectoriesThrowRuntimeError) {
  std::string file = (dir_ / "plain_file").string();
  std::ofstream(file) << "x";
  EXPECT_THROW(get_storage_manager2(&file, RW), std::runtime_error);
  std::string missing = (dir_ / "missing").string();
  EXPECT_THROW(get_storage_manager2(&missing, READ_ONLY), std::runtime_error);
  std::string empty;
  EXPECT_THROW(get_storage_manager2(&empty, RW), std::runtime_error);
  EXPECT_TRUE(path_can_write(dir_.string()));
  EXPECT_FALSE(path_can_write((dir_ / "missing" / "deeper" / "x").string()));
}

TEST_F(manager_test, ReadOnlyManagerReadsAndRefusesWrites) {
  char b = 5;
  ASSERT_EQ(store().put_record("k", 1, &b), S_OK);
  delete mgr_;
  open_manager(READ_ONLY);
  auto& s = store();
  char out = 0;
  ASSERT_EQ(s.get_record("k", 1, &out), S_OK);
  EXPECT_EQ(out, 5);
  EXPECT_EQ(s.put_record("k", 1, &b), S_NOT_WRITABLE);
  EXPECT_EQ(s.create_node_type("t", {}, {}), S_NOT_WRITABLE);
  EXPECT_EQ(store("absent").put_record("k", 1, &b), S_NOT_WRITABLE);
  EXPECT_FALSE(fs::exists(dir_ / "absent"));
}

TEST_F(manager_test, RecordsAreStoredWholeAndReadUpToACapacity) {
  auto& s = store();
  const std::string key = "graph.last.transaction";
  const std::string v = "0123456789";
  ASSERT_EQ(s.put_record(key, v.size(), v.data()), S_OK);
  char buf[64] = {};
  size_t len = 0;
  ASSERT_EQ(s.get_record(key, 4, buf, &len), S_OK);
  EXPECT_EQ(std::string(buf, 4), "0123");
  EXPECT_EQ(buf[4], 0);  // nothing beyond the capacity
  EXPECT_EQ(len, v.size());
  ASSERT_EQ(s.get_record(key, sizeof buf, buf, &len), S_OK);
  EXPECT_EQ(std::string(buf, len), v);

  ASSERT_EQ(s.put_record(key, 2, "ab"), S_OK);  // replaced, not merged
  ASSERT_EQ(s.get_record(key, sizeof buf, buf, &len), S_OK);
  EXPECT_EQ(std::string(buf, len), "ab");
  ASSERT_EQ(s.put_record("empty", 0, nullptr), S_OK);
  ASSERT_EQ(s.get_record("empty", sizeof buf, buf, &len), S_OK);
  EXPECT_EQ(len, 0u);
  len = 99;
  EXPECT_EQ(s.get_record("missing", sizeof buf, buf, &len), S_NOT_FOUND);
  EXPECT_EQ(len, 99u);
}


// Everything a graph writes survives a restart of the process (the manager is deleted, which
// closes every store, and opened again): types with their ids, layouts, dirty properties and
// indexes; rows, free ids and the id counter; edges and their rel ids; dictionary codes and the
// numbering of new ones; records; the current memory image.
TEST_F(manager_test, ARestartKeepsEverythingWritten) {
  auto& s = store();
  set_widths(s, 16, 8);
  ASSERT_EQ(s.create_node_type("gone", {}, {}), S_OK);  // leaves a gap at type id 0
  ASSERT_EQ(s.create_node_type("P",
                               {prop("key", Int64), prop("name", String, 0), prop("w", Float32, 4),
                                prop("old", Int8, 8), prop("note", Text, NO_SLOT_POS, "none")},
                               {index("uk", INDEX_UNIQUE, {"key"}), index("nm", INDEX_DEFAULT, {"name"})}),
            S_OK);
  ASSERT_EQ(s.create_edge_type("E", {prop("label", String, 0)}, {index("el", INDEX_UNIQUE, {"label"})}, true), S_OK);
  ASSERT_EQ(s.drop_node_type("gone", {}, {}), S_OK);
  uint32_t a, b, c;
  ASSERT_EQ(s.add_node("P", {"1", "ann", "0.5", "9"}, a), S_OK);
  ASSERT_EQ(s.add_node("P", {"2", "bob"}, b), S_OK);
  ASSERT_EQ(s.add_node("P", {"3", "cy"}, c), S_OK);
  ASSERT_EQ(s.remove_node_property("P", "old"), S_OK);  // dirty: the value stays readable
  ASSERT_EQ(s.add_node_property("P", prop("added", Int32, NO_SLOT_POS, "3")), S_OK);
  ASSERT_EQ(s.remove_node(&b, "P", nullptr), S_OK);
  edge_id_basic e{a, c, NO_REL_ID};
  ASSERT_EQ(s.add_edge("E", {"likes"}, e), S_OK);
  uint8_t slot[16];
  ASSERT_EQ(s.fill_node_slot(a, "P", {"1", "ann"}, slot), S_OK);
  ASSERT_EQ(s.fill_node_slot(c, "P", {"3", "cy"}, slot), S_OK);
  long long ann = 0, cy = 0;
  ASSERT_EQ(s.get_node_prop_str_to_i("P", "name", "ann", ann), S_OK);
  ASSERT_EQ(s.get_node_prop_str_to_i("P", "name", "cy", cy), S_OK);
  ASSERT_EQ(s.put_record("graph_status_inner", 1, "\x05"), S_OK);
  ASSERT_EQ(s.write_memory_image(
                [](snapshot_writer& w) {
                  uint64_t zero[4] = {};
                  w.write(zero, sizeof zero);
                },
                4, 1),
            S_OK);
  entity_schema_s before;
  ASSERT_EQ(s.get_node_schema("P", before), S_OK);

  restart();
  auto& r = store();
  std::vector<std::string> types;
  ASSERT_EQ(r.get_all_node_type(types), S_OK);
  EXPECT_EQ(types, std::vector<std::string>{"P"});
  entity_schema_s after;
  ASSERT_EQ(r.get_node_schema_by_id(1, after), S_OK);
  EXPECT_EQ(after.type, "P");
  ASSERT_EQ(after.props.size(), before.props.size());
  for (size_t i = 0; i < after.props.size(); ++i) {
    SCOPED_TRACE(after.props[i].name);
    EXPECT_EQ(after.props[i].name, before.props[i].name);
    EXPECT_EQ(after.props[i].type, before.props[i].type);
    EXPECT_EQ(after.props[i].slot_pos, before.props[i].slot_pos);
    EXPECT_EQ(after.props[i].valid, before.props[i].valid);
    EXPECT_EQ(after.props[i].default_value, before.props[i].default_value);
  }
  EXPECT_FALSE(after.props[3].is_valid());  // still dirty
  EXPECT_EQ(after.prefer_size, before.prefer_size);
  ASSERT_EQ(after.indexes.size(), 2u);
  EXPECT_EQ(after.indexes[1].name, "nm");
  ASSERT_EQ(r.get_edge_schema("E", after), S_OK);
  EXPECT_TRUE(after.single_mode);

  trow row;
  ASSERT_EQ(r.get_node_values(1, a, row), S_OK);
  EXPECT_EQ(row, (trow{"1", "ann", "0.5", "9", "none", "3"}));
  EXPECT_EQ(r.get_node_values(1, b, row), S_NODE_NOT_EXIST);
  std::vector<uint32_t> free;
  ASSERT_EQ(r.get_free_node_ids(free), S_OK);
  EXPECT_EQ(free, std::vector<uint32_t>{b});
  uint32_t id = NO_NODE_ID;
  ASSERT_EQ(r.get_node_id_by_index("P", {{"key", "3"}}, id), S_OK);
  EXPECT_EQ(id, c);
  EXPECT_EQ(r.add_node("P", {"1"}, id), S_CONSTRAINT_VERIFICATION_FAILED);  // the key is still held
  EXPECT_EQ(id, a);
  uint32_t d = NO_NODE_ID;
  ASSERT_EQ(r.add_node("P", {"4", "dee"}, d), S_OK);
  EXPECT_EQ(d, c + 1);  // the counter went on, b's id stays unused

  edge_id_basic again{a, c, NO_REL_ID};
  EXPECT_EQ(r.add_edge("E", {"other"}, again), S_CONSTRAINT_VERIFICATION_FAILED);  // single mode
  EXPECT_EQ(again, e);
  edge_id_basic found;
  ASSERT_EQ(r.get_edge_id_by_unique_prop("E", "label", "likes", found), S_OK);
  EXPECT_EQ(found, e);

  // Codes are the same, and a new text takes the next code rather than one already handed out.
  long long code = 0;
  ASSERT_EQ(r.get_node_prop_str_to_i("P", "name", "ann", code), S_OK);
  EXPECT_EQ(code, ann);
  ASSERT_EQ(r.fill_node_slot(d, "P", {"4", "dee"}, slot), S_OK);
  uint32_t dee;
  std::memcpy(&dee, slot, 4);
  EXPECT_EQ(dee, static_cast<uint32_t>(std::max(ann, cy) + 1));

  std::unique_ptr<index_iterator<true>> cur;
  ASSERT_EQ(r.get_node_index_iterator(cur, "P", "name", nullptr, false, nullptr, false), S_OK);
  std::vector<std::string> names;
  for (cur->rewind(); cur->valid(); cur->next()) {
    prop_data k;
    cur->get_key(k);
    names.push_back(k.get_value_to_str());
  }
  EXPECT_EQ(names, (std::vector<std::string>{"ann", "cy", "dee"}));

  char inner = 0;
  ASSERT_EQ(r.get_record("graph_status_inner", 1, &inner), S_OK);
  EXPECT_EQ(inner, 5);
  char widths[8];
  ASSERT_EQ(r.get_record("memdb.graph.config", sizeof widths, widths), S_OK);
  EXPECT_EQ(widths[4], 16);
  uint64_t v = 0;
  ASSERT_EQ(r.get_log_version(v), S_OK);
  EXPECT_EQ(v, 4u);
  std::unique_ptr<snapshot_reader> img;
  ASSERT_EQ(r.open_memory_image_reader(img, 4), S_OK);
  EXPECT_EQ(img->header().payload_length, 32u);
  EXPECT_EQ(img->header().node_width, 16);
}

}  // namespace
}  // namespace vorn::graph::storage::testing::manager_test
