// Checkpoints, transaction ids and graphs copied from a checkpoint: the checks, the refusals made
// before storage is touched, and what the catalogue finds in a checkpoint directory.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

#include "common/utils/include/uuid_util.h"
#include "tests/graph/inmem-db/catalogue_fixture.h"

namespace vorn::test::checkpoint_test {
namespace {

namespace fs = std::filesystem;

const char* kTiny = R"({"db_name": "src", "node_schema": [{"type": "v", "indexes": [],
  "props": [{"name": "k", "type": "int32", "default_value": "0", "cache_level": 0}]}]})";

TEST(TransactionIds, WhatCountsAsOne) {
  const std::pair<std::string, bool> cases[] = {
      {"3f2504e0-4f89-41d3-9a0c-0305e82c3301", true},
      {"3F2504E0-4F89-41D3-9A0C-0305E82C3301", true},
      {"{3f2504e0-4f89-51d3-9a0c-0305e82c3301}", true},  // version 5, braced
      {"3f2504e04f8911d39a0c0305e82c3301", true},        // no hyphens, version 1
      {"3f2504e0-4f89-01d3-9a0c-0305e82c3301", false},   // version 0
      {"3f2504e0-4f89-61d3-9a0c-0305e82c3301", false},   // version 6
      {"0", false},
      {"", false},
      {"3f2504e0-4f89-41d3-9a0c-0305e82c330", false},
      {"3f2504e0-4f89-41d3-9a0c-0305e82c3301x", false},
      {"../3f2504e0-4f89-41d3-9a0c-0305e82c33", false},
      {"3f2504e0-4f89-41d3-9a0c-0305e82c330g", false},
  };
  for (const auto& [text, ok] : cases) EXPECT_EQ(uuid_util::is_transaction_id(text), ok) << text;
  const std::string fresh = uuid_util::gen_uuid();
  EXPECT_EQ(fresh.size(), 32u);
  EXPECT_EQ(fresh.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(uuid_util::gen_uuid(), fresh);
}

TEST(Checkpoints, RefusedIdsTouchNothing) {
  catalogue_env env;
  ASSERT_EQ(env.create(kTiny)->create_snapshot(1), S_OK);
  const std::string valid = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";
  fs::path dir;
  std::string image, recorded;
  ASSERT_EQ(env.dbm->copy_db_snapshot_with_memory_image("src", 1, dir, image, valid), S_OK);
  for (const std::string& bad : std::vector<std::string>{"../escape", "snapshot", "abc", "3f2504e0-4f89-61d3-9a0c-0305e82c3301", "", "a/b"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(env.dbm->copy_db_snapshot_with_memory_image("src", 1, dir, image, bad), S_INVALID_PARAMETER);
    EXPECT_EQ(env.dbm->get_graph_checkpoint("src", dir, bad), S_INVALID_PARAMETER);
    EXPECT_EQ(env.dbm->remove_graph_checkpoint("src", bad), S_INVALID_PARAMETER);
  }
  EXPECT_TRUE(fs::is_directory(env.graph_dir("src") / "snapshot")) << "never taken for a checkpoint";
  EXPECT_FALSE(fs::exists(env.dir.root() / "data" / "escape"));
  ASSERT_EQ(env.dbm->get_transaction_id("src", recorded), S_OK);
  EXPECT_EQ(recorded, valid);
  ASSERT_EQ(env.dbm->reset_transaction_id("src"), S_OK);
  ASSERT_EQ(env.dbm->get_transaction_id("src", recorded), S_OK);
  EXPECT_EQ(recorded, "");
  // Operations on a graph that is not stored answer S_DATABASE_DOES_NOT_EXIST (2) and create
  // nothing.
  EXPECT_EQ(env.dbm->copy_db_snapshot_with_memory_image("none", 1, dir, image, valid), S_DATABASE_DOES_NOT_EXIST);
  EXPECT_EQ(env.dbm->reset_transaction_id("none"), S_DATABASE_DOES_NOT_EXIST);
  EXPECT_EQ(env.dbm->get_transaction_id("none", recorded), S_DATABASE_DOES_NOT_EXIST);
  EXPECT_EQ(env.dbm->clean_invalid_transaction("none"), S_DATABASE_DOES_NOT_EXIST);
  EXPECT_EQ(env.dbm->export_out_to("none", env.dir.root() / "out"), S_DATABASE_DOES_NOT_EXIST);
  EXPECT_FALSE(fs::exists(env.graph_dir("none")));
}

// With no recorded transaction readable nothing is deleted; with an empty one every transaction
// directory goes.
TEST(Checkpoints, CleaningNeedsARecordedTransaction) {
  catalogue_env env;
  ASSERT_EQ(env.create(kTiny)->create_snapshot(1), S_OK);
  const fs::path a = env.graph_dir("src") / "3f2504e0-4f89-41d3-9a0c-0305e82c3301";
  const fs::path b = env.graph_dir("src") / "6ba7b810-9dad-11d1-80b4-00c04fd430c8";
  fs::create_directories(a);
  fs::create_directories(b);
  ASSERT_EQ(env.dbm->clean_invalid_transaction("src"), S_OK);
  EXPECT_TRUE(fs::exists(a));
  EXPECT_TRUE(fs::exists(b));
  ASSERT_EQ(env.dbm->reset_transaction_id("src"), S_OK);
  ASSERT_EQ(env.dbm->clean_invalid_transaction("src"), S_OK);
  EXPECT_FALSE(fs::exists(a));
  EXPECT_FALSE(fs::exists(b));
  EXPECT_TRUE(fs::is_directory(env.graph_dir("src") / "snapshot"));
}

TEST(Checkpoints, WhatTheCatalogueFindsInItsOwnCheckpoint) {
  catalogue_env env;
  ASSERT_EQ(env.create(kTiny)->create_snapshot(1), S_OK);
  uint64_t version = 0;
  fs::path dir;
  std::string image;
  EXPECT_EQ(env.dbm->get_graph_checkpoint("src", version, dir, image), S_NOT_FOUND) << "none made yet";
  ASSERT_EQ(env.dbm->copy_db_snapshot_with_memory_image("src", 12, dir, image, "0"), S_OK);
  const fs::path snap = dir / "snapshot";
  ASSERT_EQ(env.dbm->get_graph_checkpoint("src", version, dir, image), S_OK);
  EXPECT_EQ(version, 12u);
  EXPECT_EQ(image, (snap / "12.snp").string());

  fs::remove(snap / "12.snp");
  fs::create_directories(snap / "sub");
  EXPECT_EQ(env.dbm->get_graph_checkpoint("src", version, dir, image), S_NO_BACKUP_IMAGES) << "only a directory";
  std::ofstream(snap / "notes.txt") << "x";
  EXPECT_EQ(env.dbm->get_graph_checkpoint("src", version, dir, image), S_NO_BACKUP_IMAGES) << "not an image";
  fs::remove(snap / "notes.txt");
  std::ofstream(snap / "x.snp") << "x";
  EXPECT_EQ(env.dbm->get_graph_checkpoint("src", version, dir, image), S_NO_BACKUP_IMAGES) << "no version";
  fs::remove_all(snap);
  EXPECT_EQ(env.dbm->get_graph_checkpoint("src", version, dir, image), S_BACKUP_FILES_ARE_DAMAGED);
}

TEST(CopyFromCheckpoint, ChecksAndFlags) {
  catalogue_env env;
  gdi_ptr src = env.create(kTiny);
  add_node(src, "v", {{"k", "5"}});
  ASSERT_EQ(src->create_snapshot(1), S_OK);
  ASSERT_EQ(env.dbm->set_graph_infos("src", true, false, true), S_OK);
  src.reset();

  EXPECT_EQ(env.dbm->create_graph_from_snapshot("src", "src", false, 2, false), S_ALREADY_EXIST);
  EXPECT_EQ(env.dbm->create_graph_from_snapshot("src", "none", false, 2, false), S_DATABASE_DOES_NOT_EXIST);
  EXPECT_TRUE(env.dbm->init(env.conf, storage::CREATE_ONLY));
  EXPECT_EQ(env.dbm->create_graph_from_snapshot("c0", "src", false, 2, false), S_NOT_WRITABLE)
      << "copies need the read-write mode";
  EXPECT_TRUE(env.dbm->init(env.conf, storage::RW));

  // Both flags false: the copy keeps the source's (read-only); not loaded.
  ASSERT_EQ(env.dbm->create_graph_from_snapshot("c1", "src", false, 2, false), S_OK);
  EXPECT_EQ(env.dbm->get_graph_v2("c1", true), nullptr);
  graph_info_s info;
  ASSERT_EQ(env.dbm->get_graph_info("c1", info), S_OK);
  EXPECT_TRUE(info.read_only);
  // Loaded at once, writable although the source is read-only.
  ASSERT_EQ(env.dbm->create_graph_from_snapshot("c2", "src", false, 3, true), S_OK);
  gdi_ptr c2 = env.dbm->get_graph_v2("c2", false);
  ASSERT_TRUE(c2);
  ASSERT_EQ(env.dbm->get_graph_info("c2", info), S_OK);
  EXPECT_FALSE(info.read_only);
  EXPECT_TRUE(info.auto_load);
  EXPECT_NE(add_node(c2, "v", {{"k", "6"}}), NO_NODE_ID);
  size_t n = 0;
  ASSERT_EQ(c2->get_all_node_size(n), S_OK);
  EXPECT_EQ(n, 2u);
  // The copies are graphs of their own.
  ASSERT_EQ(env.dbm->load_graph("c1", true, false), S_OK);
  ASSERT_EQ(env.dbm->get_graph_v2("c1", false)->get_all_node_size(n), S_OK);
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(env.dbm->create_graph_from_snapshot("c1", "src", false, 4, false), S_ALREADY_EXIST);
}

TEST(Export, CopiesTheStoreAndItsImage) {
  catalogue_env env;
  gdi_ptr g = env.create(kTiny);
  add_node(g, "v", {{"k", "5"}});
  ASSERT_EQ(g->create_snapshot(3), S_OK);
  const fs::path out = env.dir.root() / "export";
  ASSERT_EQ(env.dbm->export_out_to("src", out), S_OK);
  EXPECT_TRUE(fs::is_regular_file(out / "CURRENT"));
  EXPECT_TRUE(fs::is_regular_file(out / "snapshot" / "3.snp"));
  EXPECT_EQ(env.dbm->export_out_to("src", out), S_INVALID_PARAMETER) << "not into a directory that holds files";
}

// Regular files below dir by (device, inode).
std::set<std::pair<dev_t, ino_t>> inodes_below(const fs::path& dir) {
  std::set<std::pair<dev_t, ino_t>> out;
  for (const auto& de : fs::recursive_directory_iterator(dir)) {
    struct stat st {};
    if (de.is_regular_file() && ::stat(de.path().c_str(), &st) == 0) out.insert({st.st_dev, st.st_ino});
  }
  return out;
}

bool share_a_file(const fs::path& a, const fs::path& b) {
  const auto ia = inodes_below(a), ib = inodes_below(b);
  return std::any_of(ia.begin(), ia.end(), [&](const auto& i) { return ib.count(i) > 0; });
}

// An export leaves the process: it shares no file with the graph's store, nor does a graph
// restored from it. Damaging the export afterwards, in place (its image emptied, its table files
// and manifest overwritten), leaves the source and the restored graph whole, across a restart; a
// restore from the damaged export is refused and creates nothing.
TEST(Export, SharesNoFileWithTheGraphOrWithWhatIsRestoredFromIt) {
  catalogue_env env;
  gdi_ptr g = env.create();
  fill_social(g, 60, 7);
  ASSERT_EQ(g->create_snapshot(3), S_OK);
  const graph_picture before = picture(g);
  g.reset();
  const fs::path out = env.dir.root() / "export";
  ASSERT_EQ(env.dbm->export_out_to("social", out), S_OK);
  ASSERT_EQ(env.dbm->restore_graph("file://" + out.string(), "restored"), S_OK);
  expect_same(picture(env.dbm->get_graph_v2("restored", false)), before);
  EXPECT_FALSE(share_a_file(out, env.graph_dir("social")));
  EXPECT_FALSE(share_a_file(out, env.graph_dir("restored")));
  EXPECT_FALSE(share_a_file(env.graph_dir("social"), env.graph_dir("restored")));

  ASSERT_TRUE(fs::is_regular_file(out / "snapshot" / "3.snp"));
  fs::resize_file(out / "snapshot" / "3.snp", 0);
  for (const auto& de : fs::directory_iterator(out)) {
    const std::string n = de.path().filename().string();
    if (de.path().extension() != ".sst" && n.rfind("MANIFEST-", 0) != 0) continue;
    std::fstream f(de.path(), std::ios::in | std::ios::out | std::ios::binary);
    f << std::string(de.file_size(), 'x');
  }
  for (int restarted = 0; restarted < 2; ++restarted) {
    SCOPED_TRACE(restarted ? "after a restart" : "closed and loaded again");
    if (restarted) env.restart();
    for (const char* name : {"social", "restored"}) {
      SCOPED_TRACE(name);
      ASSERT_EQ(env.dbm->close_graph(name, true), S_OK);
      ASSERT_EQ(env.dbm->load_graph(name, true, false), S_OK);
      expect_same(picture(env.dbm->get_graph_v2(name, false)), before);
    }
  }
  EXPECT_EQ(env.dbm->restore_graph("file://" + out.string(), "again"), S_BACKUP_FILES_ARE_DAMAGED);
  std::vector<std::string> names;
  ASSERT_EQ(env.dbm->get_all_graph_names(names, true), S_OK);
  EXPECT_EQ(names, (std::vector<std::string>{"restored", "social"}));
}

// An export into the data directory would be listed as a graph of its own (or write into another
// graph's files): refused whatever way the path names it, and nothing appears there.
TEST(Export, NeverIntoTheDataDirectory) {
  catalogue_env env;
  gdi_ptr g = env.create(kTiny);
  add_node(g, "v", {{"k", "5"}});
  ASSERT_EQ(g->create_snapshot(3), S_OK);
  const fs::path data = env.dir.root() / "data";
  fs::create_directories(env.dir.root() / "elsewhere");
  fs::create_directory_symlink(data, env.dir.root() / "data_link");
  std::vector<std::string> before;
  ASSERT_EQ(env.dbm->get_all_graph_names(before, true), S_OK);
  const fs::path refused[] = {data / "copy",
                              data,
                              data / "deeper" / "copy",
                              env.dir.root() / "elsewhere" / ".." / "data" / "copy2",
                              env.dir.root() / "data_link" / "copy3",
                              env.graph_dir("src") / "inside_the_graph"};
  for (const auto& dest : refused) {
    EXPECT_EQ(env.dbm->export_out_to("src", dest), S_INVALID_PARAMETER) << dest;
    if (dest != data) {
      EXPECT_FALSE(fs::exists(dest)) << dest;
    }
  }
  std::vector<std::string> after;
  ASSERT_EQ(env.dbm->get_all_graph_names(after, true), S_OK);
  EXPECT_EQ(after, before) << "no new stored graph";
  // Beside the data directory, and a name that only starts like it, are fine.
  EXPECT_EQ(env.dbm->export_out_to("src", env.dir.root() / "elsewhere" / "copy"), S_OK);
  EXPECT_EQ(env.dbm->export_out_to("src", env.dir.root() / "data_export"), S_OK);
  EXPECT_TRUE(fs::is_regular_file(env.dir.root() / "data_export" / "snapshot" / "3.snp"));
}

}  // namespace
}  // namespace vorn::test::checkpoint_test
