// Checkpoints by transaction id, export of a store's files, stores created from a copied directory,
// received directories, and storage objects shared beyond their manager.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <tuple>

#include "bedrock/storage/cursors.h"
#include "bedrock/storage/store_files.h"
#include "tests/bedrock/storage/storage_fixture.h"

namespace vorn::graph::storage::testing::checkpoint_test {
namespace {

namespace fs = std::filesystem;
using checkpoint_test = store_test;

// A store with one node type, n nodes and a memory image of the given version.
void fill(storage_interface2& s, int n, uint64_t version) {
  ASSERT_EQ(s.create_node_type("t", {prop("k", Int64)}, {index("k_idx", INDEX_UNIQUE, {"k"})}), S_OK);
  uint32_t id;
  for (int i = 0; i < n; ++i) ASSERT_EQ(s.add_node("t", {std::to_string(i * 10)}, id), S_OK);
  const std::string payload = "image-" + std::to_string(version);
  ASSERT_EQ(s.write_memory_image([&](snapshot_writer& w) { w.write(payload.data(), payload.size()); }, version, 1),
            S_OK);
}

std::string image_payload(storage_interface2& s, uint64_t version) {
  std::unique_ptr<snapshot_reader> r;
  if (s.open_memory_image_reader(r, version) != S_OK) return "<none>";
  std::string out(r->header().payload_length, '\0');
  r->read(out.data(), out.size());
  return out;
}

TEST_F(checkpoint_test, TransactionIdsAreChecked) {
  auto& s = store();
  fill(s, 1, 1);
  fs::path dir;
  const std::pair<std::string, S> ids[] = {
      {"0", S_OK},
      {"{6F9619FF-8B86-D011-B42D-00C04FC964FF}", S_OK},
      {"a_b-c", S_OK},
      {std::string(64, 'a'), S_OK},
      {std::string(65, 'a'), S_INVALID_PARAMETER},
      {"", S_INVALID_PARAMETER},
      {"..", S_INVALID_PARAMETER},
      {"../x", S_INVALID_PARAMETER},
      {"a/b", S_INVALID_PARAMETER},
      {"a b", S_INVALID_PARAMETER},
  };
  for (const auto& [txid, st] : ids) {
    EXPECT_EQ(s.create_checkpoint(dir, txid), st) << txid;
    EXPECT_EQ(s.find_checkpoint(dir, txid), st == S_OK ? S_OK : st) << txid;
    EXPECT_EQ(s.remove_checkpoint(txid), st) << txid;
  }
  EXPECT_FALSE(fs::exists(dir_.parent_path() / "x"));
}

TEST_F(checkpoint_test, CheckpointsAreFoundReplacedAndRemoved) {
  auto& s = store();
  fill(s, 3, 1);
  fs::path made, found;
  ASSERT_EQ(s.create_checkpoint(made, "tx1"), S_OK);
  EXPECT_EQ(made, dir_ / "g" / "tx1");
  EXPECT_TRUE(fs::exists(made / "CURRENT"));
  ASSERT_EQ(s.find_checkpoint(found, "tx1"), S_OK);
  EXPECT_EQ(found, made);
  EXPECT_EQ(s.find_checkpoint(found, "tx2"), S_NOT_FOUND);

  // A second checkpoint of the same transaction replaces the first; a marker file does not survive.
  std::ofstream(made / "marker") << "x";
  uint32_t id;
  ASSERT_EQ(s.add_node("t", {"99"}, id), S_OK);
  ASSERT_EQ(s.create_checkpoint(made, "tx1"), S_OK);
  EXPECT_FALSE(fs::exists(made / "marker"));

  // The store's listing is not disturbed by checkpoint directories.
  std::vector<std::string> names;
  ASSERT_EQ(mgr_->list(names, true), S_OK);
  EXPECT_EQ(names, std::vector<std::string>{"g"});

  ASSERT_EQ(s.remove_checkpoint("tx1"), S_OK);
  EXPECT_FALSE(fs::exists(made));
  EXPECT_EQ(s.remove_checkpoint("tx1"), S_OK) << "removing an absent checkpoint is no error";
}

TEST_F(checkpoint_test, ACheckpointCopiedIntoANewNameOpensWithItsRowsAndImage) {
  auto& s = store();
  fill(s, 4, 7);
  fs::path ck;
  ASSERT_EQ(s.create_checkpoint(ck, "0"), S_OK);
  // The catalogue puts the memory image beside the checkpoint's files.
  std::string img;
  ASSERT_EQ(s.find_memory_image(7, img), S_OK);
  fs::create_directories(ck / "snapshot");
  fs::copy_file(img, ck / "snapshot" / fs::path(img).filename());

  uint32_t id;
  ASSERT_EQ(s.add_node("t", {"1000"}, id), S_OK);  // after the checkpoint: not in the copy

  ASSERT_EQ(mgr_->create_from_dir("copy", ck.string()), S_OK);
  auto& c = store("copy");
  EXPECT_EQ(c.get_node_id_size(), 4u);
  uint32_t found = NO_NODE_ID;
  ASSERT_EQ(c.get_node_id_by_index("t", {{"k", "30"}}, found), S_OK);
  EXPECT_EQ(found, 3u);
  uint64_t v = 0;
  ASSERT_EQ(c.get_log_version(v), S_OK);
  EXPECT_EQ(v, 7u);
  EXPECT_EQ(image_payload(c, 7), "image-7");
  // The copy is a store of its own.
  ASSERT_EQ(c.add_node("t", {"5"}, id), S_OK);
  EXPECT_EQ(s.get_node_id_size(), 5u);

  EXPECT_EQ(mgr_->create_from_dir("copy", ck.string()), S_ALREADY_EXIST);
  EXPECT_EQ(mgr_->create_from_dir("x", (dir_ / "nothing").string()), S_INVALID_PARAMETER);
  EXPECT_EQ(mgr_->create_from_dir("../x", ck.string()), S_INVALID_PARAMETER);
  std::vector<std::string> names;
  ASSERT_EQ(mgr_->list(names, true), S_OK);
  EXPECT_EQ(names, (std::vector<std::string>{"copy", "g"})) << "no half-made directory is listed";

  // After a restart the copy is still there.
  restart();
  EXPECT_EQ(store("copy").get_node_id_size(), 5u);
}

// What a copy of a store takes, by name: each row plants one regular file beside a store's
// CURRENT; a name the database or the memory images use is taken, any other refuses the whole copy
// (7). Subdirectories and unfinished images are passed over.
TEST_F(checkpoint_test, CopiesTakeOnlyTheNamesOfAStore) {
  struct row {
    const char* name;
    bool taken;
  } rows[] = {
      {"IDENTITY", true},         {"LOCK", true},           {"LOG", true},
      {"LOG.old.1700000000123", true}, {"MANIFEST-000042", true}, {"OPTIONS-000017", true},
      {"OPTIONS-000017.dbtmp", true}, {"000123.sst", true},   {"000124.log", true},
      {"000125.blob", true},      {"000126.ldb", true},     {"000127.dbtmp", true},
      {"snapshot/12.snp", true},  {"passwd", false},        {"000123.sst.bak", false},
      {"sst", false},             {".sst", false},          {"abc.sst", false},
      {"MANIFEST-", false},       {"MANIFEST-12a", false},  {"LOG.old.x", false},
      {"CURRENT~", false},        {"snapshot/readme", false}, {"snapshot/12.snp.old", false},
      {"snapshot/-1.snp", false},
  };
  const fs::path d = dir_.parent_path() / (dir_.filename().string() + "-names");
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    fs::remove_all(d);
    fs::create_directories(d / "snapshot");
    std::ofstream(d / "CURRENT") << "MANIFEST-000042\n";
    std::ofstream(d / r.name) << "x";
    std::vector<std::string> files;
    ASSERT_EQ(list_store_files(d.string(), files), r.taken ? S_OK : S_INVALID_PARAMETER);
    if (r.taken) {
      std::vector<std::string> want{"CURRENT", r.name};
      std::sort(want.begin(), want.end());
      EXPECT_EQ(files, want) << "in name order";
    }
  }
  fs::remove_all(d);
  fs::create_directories(d / "snapshot" / "old");
  fs::create_directories(d / "0" / "deeper");
  std::ofstream(d / "CURRENT") << "x";
  std::ofstream(d / "0" / "passwd") << "x";
  std::ofstream(d / "snapshot" / ".tmp-13-0123abcd") << "x";
  std::vector<std::string> files;
  ASSERT_EQ(list_store_files(d.string(), files), S_OK);
  EXPECT_EQ(files, std::vector<std::string>{"CURRENT"});
  EXPECT_EQ(list_store_files((d / "none").string(), files), S_NOT_FOUND);
  EXPECT_EQ(list_store_files((d / "CURRENT").string(), files), S_NOT_FOUND);
  fs::remove_all(d);
}

TEST_F(checkpoint_test, ExportGivesADirectoryThatOpensWhenRenamedIn) {
  auto& s = store();
  fill(s, 2, 3);
  const fs::path out = dir_.parent_path() / (dir_.filename().string() + "-export");
  fs::create_directories(out);
  std::ofstream(out / "busy") << "x";
  EXPECT_EQ(s.export_files(out), S_INVALID_PARAMETER) << "a non-empty destination is refused";
  fs::remove(out / "busy");
  ASSERT_EQ(s.export_files(out), S_OK);
  EXPECT_TRUE(fs::exists(out / "CURRENT"));
  EXPECT_TRUE(fs::exists(out / "snapshot" / "3.snp"));

  // A received directory is renamed into the data directory as it is.
  fs::rename(out, dir_ / "received");
  std::vector<std::string> names;
  ASSERT_EQ(mgr_->list(names, true), S_OK);
  EXPECT_EQ(names, (std::vector<std::string>{"g", "received"}));
  auto& r = store("received");
  uint64_t v = 0;
  ASSERT_EQ(r.get_log_version(v), S_OK);
  EXPECT_EQ(v, 3u);
  EXPECT_EQ(image_payload(r, 3), "image-3");
  EXPECT_EQ(r.get_node_id_size(), 2u);
}

// The (device, inode) of every regular file below dir, with the number of links each has.
std::map<std::pair<dev_t, ino_t>, nlink_t> files_below(const fs::path& dir) {
  std::map<std::pair<dev_t, ino_t>, nlink_t> out;
  for (const auto& de : fs::recursive_directory_iterator(dir)) {
    struct stat st {};
    if (de.is_regular_file() && ::stat(de.path().c_str(), &st) == 0) out[{st.st_dev, st.st_ino}] = st.st_nlink;
  }
  return out;
}

bool share_a_file(const fs::path& a, const fs::path& b) {
  const auto fa = files_below(a), fb = files_below(b);
  return std::any_of(fa.begin(), fa.end(), [&](const auto& f) { return fb.count(f.first) > 0; });
}

// Overwrites every file below dir in place (the same inode) with bytes of no store.
void damage_in_place(const fs::path& dir) {
  for (const auto& de : fs::recursive_directory_iterator(dir)) {
    if (!de.is_regular_file()) continue;
    const auto size = de.file_size();
    std::fstream f(de.path(), std::ios::in | std::ios::out | std::ios::binary);
    f << std::string(size, '\x5a');
  }
}

// An export leaves the process and a store created from a directory outside the data directory
// comes from outside it: neither shares a file with a store (each exported file has one link), so
// damaging the export in place after both were made leaves the store and the copy whole.
TEST_F(checkpoint_test, AnExportAndAStoreMadeFromItShareNoFile) {
  auto& s = store();
  fill(s, 50, 3);
  const fs::path out = dir_.parent_path() / (dir_.filename().string() + "-unshared");
  fs::remove_all(out);
  ASSERT_EQ(s.export_files(out), S_OK);
  ASSERT_TRUE(fs::is_regular_file(out / "snapshot" / "3.snp"));
  for (const auto& [file, links] : files_below(out)) EXPECT_EQ(links, 1u) << "inode " << file.second;
  ASSERT_EQ(mgr_->create_from_dir("copy", out.string()), S_OK);
  EXPECT_FALSE(share_a_file(out, dir_ / "g"));
  EXPECT_FALSE(share_a_file(out, dir_ / "copy"));
  EXPECT_FALSE(share_a_file(dir_ / "g", dir_ / "copy"));
  for (const auto& de : fs::directory_iterator(dir_ / "g"))
    EXPECT_NE(de.path().filename().string().rfind(".ckpt-tmp-", 0), 0u) << "left in the store: " << de.path();

  damage_in_place(out);
  restart();
  for (const char* name : {"g", "copy"}) {
    SCOPED_TRACE(name);
    auto& c = store(name);
    EXPECT_EQ(c.get_node_id_size(), 50u);
    uint32_t found = NO_NODE_ID;
    ASSERT_EQ(c.get_node_id_by_index("t", {{"k", "490"}}, found), S_OK);
    EXPECT_EQ(found, 49u);
    EXPECT_EQ(image_payload(c, 3), "image-3");
  }
  fs::remove_all(out);
}

// Directories with a CURRENT file whose store does not open are no store: the check refuses them
// (7) without hanging on a FIFO or writing anything, and so do a creation and an install from them,
// before anything is made or replaced.
TEST_F(checkpoint_test, DirectoriesWhoseStoreDoesNotOpenAreRefused) {
  auto& s = store();
  fill(s, 5, 2);
  const fs::path exported = dir_.parent_path() / (dir_.filename().string() + "-good");
  fs::remove_all(exported);
  ASSERT_EQ(s.export_files(exported), S_OK);

  // A store that opens passes, and nothing in it changes.
  const auto look = [](const fs::path& d) {
    std::map<std::string, std::tuple<uintmax_t, fs::file_time_type>> seen;
    for (const auto& de : fs::recursive_directory_iterator(d))
      seen[de.path().string()] = {de.is_regular_file() ? de.file_size() : 0, de.last_write_time()};
    return seen;
  };
  const auto before = look(exported);
  EXPECT_EQ(check_store_dir(exported.string()), S_OK);
  EXPECT_EQ(look(exported), before);

  const auto rewrite = [](const fs::path& d, const std::string& prefix) {
    for (const auto& de : fs::directory_iterator(d))
      if (de.path().filename().string().rfind(prefix, 0) == 0) std::ofstream(de.path()) << "not a store";
  };
  struct row {
    const char* what;
    std::function<void(const fs::path&)> make;
  } rows[] = {
      {"an empty CURRENT", [](const fs::path& d) { std::ofstream(d / "CURRENT"); }},
      {"CURRENT naming a missing manifest",
       [](const fs::path& d) { std::ofstream(d / "CURRENT") << "MANIFEST-000099\n"; }},
      {"a manifest that is garbage",
       [&](const fs::path& d) {
         fs::copy(exported, d, fs::copy_options::recursive);
         rewrite(d, "MANIFEST-");
       }},
      {"table files that are garbage",
       [&](const fs::path& d) {
         fs::copy(exported, d, fs::copy_options::recursive);
         for (const auto& de : fs::directory_iterator(d))
           if (de.path().extension() == ".sst") std::ofstream(de.path()) << std::string(4096, 'x');
       }},
      {"a FIFO named like a log",
       [&](const fs::path& d) {
         fs::copy(exported, d, fs::copy_options::recursive);
         ASSERT_EQ(::mkfifo((d / "000999.log").c_str(), 0600), 0);
       }},
      {"a linked CURRENT",
       [&](const fs::path& d) {
         fs::copy(exported, d, fs::copy_options::recursive);
         fs::rename(d / "CURRENT", d.string() + "-current");
         fs::create_symlink(d.string() + "-current", d / "CURRENT");
       }},
  };
  int n = 0;
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    const fs::path d = dir_.parent_path() / (dir_.filename().string() + "-broken-" + std::to_string(n++));
    fs::remove_all(d);
    fs::create_directories(d);
    r.make(d);
    EXPECT_EQ(check_store_dir(d.string()), S_INVALID_PARAMETER);
    EXPECT_EQ(mgr_->create_from_dir("x", d.string()), S_INVALID_PARAMETER);
    EXPECT_EQ(mgr_->install_dir("g", d.string()), S_INVALID_PARAMETER);
    EXPECT_TRUE(fs::exists(d / "CURRENT")) << "a refused directory stays where it was";
    std::vector<std::string> names;
    ASSERT_EQ(mgr_->list(names, true), S_OK);
    EXPECT_EQ(names, std::vector<std::string>{"g"}) << "nothing created, nothing half-made listed";
    EXPECT_EQ(store().get_node_id_size(), 5u) << "the store of the name is as it was";
    EXPECT_EQ(image_payload(store(), 2), "image-2");
    fs::remove_all(d);
    fs::remove(d.string() + "-current");
  }
  EXPECT_EQ(check_store_dir((dir_ / "none").string()), S_INVALID_PARAMETER);
  EXPECT_EQ(check_store_dir(""), S_INVALID_PARAMETER);
  fs::remove_all(exported);
}

// A checkpoint or export a process did not finish (killed while it made its temporary checkpoint)
// is removed when the store is next opened for writing.
TEST_F(checkpoint_test, UnfinishedCheckpointsGoAtTheNextOpening) {
  fill(store(), 3, 1);
  const fs::path left = dir_ / "g" / ".ckpt-tmp-0123456789abcdef";
  fs::create_directories(left);
  std::ofstream(left / "CURRENT") << "MANIFEST-000001\n";
  restart();
  EXPECT_EQ(store().get_node_id_size(), 3u);
  EXPECT_FALSE(fs::exists(left));
}

TEST_F(checkpoint_test, ReadOnlyStoresMakeNoCheckpoints) {
  fill(store(), 1, 1);
  delete mgr_;
  open_manager(READ_ONLY);
  fs::path dir;
  EXPECT_EQ(store().create_checkpoint(dir, "tx"), S_NOT_WRITABLE);
  EXPECT_EQ(mgr_->create_from_dir("copy", (dir_ / "g").string()), S_NOT_WRITABLE);
}

TEST_F(checkpoint_test, ASharedStorageOutlivesItsManagerAndAnswers92) {
  std::shared_ptr<storage_interface2> held = mgr_->get_storage_ref("g");
  ASSERT_EQ(&*held, &store());
  fill(*held, 1, 1);
  delete mgr_;
  mgr_ = nullptr;
  std::vector<std::string> types;
  EXPECT_EQ(held->get_all_node_type(types), S_GRAPH_DB_CLOSED);
  char b = 1;
  EXPECT_EQ(held->put_record("k", 1, &b), S_GRAPH_DB_CLOSED);
  open_manager();
  // The database was released: a new manager opens it.
  ASSERT_EQ(store().get_all_node_type(types), S_OK);
  EXPECT_EQ(types, std::vector<std::string>{"t"});
  EXPECT_EQ(held->get_all_node_type(types), S_GRAPH_DB_CLOSED);
}

}  // namespace
}  // namespace vorn::graph::storage::testing::checkpoint_test
