// The storage manager: names, listing, the four states of a storage object, drops, read-only
// mode, and a restart that must find everything written before it.
#include <fstream>

#include "bedrock/storage/cursors.h"
#include "tests/bedrock_storage/storage_fixture.h"

namespace vorn::graph::storage::testing {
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

}  // namespace
}  // namespace vorn::graph::storage::testing
