// The road of a graph through the catalogue over a real store: created from a schema file, written,
// snapshotted, taken back after a restart from its memory image and, without one, from its stored
// rows; checkpointed under transaction ids, copied, and dropped without a trace.
#include <filesystem>

#include "bedrock/src/storage/fault.h"
#include "tests/graph/inmem-db/catalogue_fixture.h"

namespace vorn::test::end_to_end_test {
namespace {

namespace fs = std::filesystem;

const std::string kTxA = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";    // version 4
const std::string kTxB = "{6BA7B810-9DAD-11D1-80B4-00C04FD430C8}";  // version 1, braced, upper case

std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(CatalogueEndToEnd, CreateWriteRestartLoadRebuildCheckpointCopyDrop) {
  catalogue_env env;
  db_manager& dbm = *env.dbm;

  // Created from a schema file; "auto" widths are stored resolved (person: 8+4+8+8+1 = 29 -> 32).
  const std::string file = env.dir.write("social.json", kSocialSchema);
  ASSERT_EQ(dbm.create_graph(file, nullptr, nullptr), S_OK);
  gdi_ptr g = dbm.get_graph_v2("social", false);
  ASSERT_TRUE(g);
  graph_info_s info;
  ASSERT_EQ(dbm.get_graph_info("social", info), S_OK);
  EXPECT_EQ(info.node_slot_type, 32);
  EXPECT_EQ(info.edge_slot_type, 8);
  fill_social(g);
  ASSERT_EQ(g->create_snapshot(1), S_OK);
  const graph_picture written = picture(g);
  const uint32_t node_width = g->get_all_node_i()->width();
  ASSERT_FALSE(written.edge_values.empty());
  g.reset();

  // A restart: the catalogue forgets everything; the graph comes back from its memory image.
  env.restart();
  EXPECT_EQ(env.dbm->get_active_graph_size(), 0u);
  uint64_t version = 0;
  ASSERT_EQ(env.dbm->check_graph_version("social", version), S_OK);
  EXPECT_EQ(version, 1u);
  ASSERT_EQ(env.dbm->load_graph("social", true, false), S_OK);
  g = env.dbm->get_graph_v2("social", false);
  ASSERT_TRUE(g);
  expect_same(picture(g), written);
  // It is writable again, over the same storage.
  const uint32_t late = add_node(g, "city", {{"cname", "late"}, {"pop", "1"}});
  EXPECT_EQ(late, written.nodes.size() / node_width);
  EXPECT_EQ(g->remove_node(late), S_OK);
  const graph_picture loaded = picture(g);
  g.reset();

  // Without its memory image the load takes the rows, which give the same graph back (edge lists in
  // another order), and writes the image the graph lacked; the host's rebuild from storage too.
  ASSERT_EQ(env.dbm->close_graph("social", false), S_OK);
  env.restart();
  for (const auto& f : fs::directory_iterator(env.graph_dir("social") / "snapshot")) fs::remove(f.path());
  ASSERT_EQ(env.dbm->load_graph("social", true, false), S_OK);
  EXPECT_EQ(env.dbm->get_building_graph_size(), 0u);
  g = env.dbm->get_graph_v2("social", false);
  ASSERT_TRUE(g);
  expect_same(picture(g).unordered(node_width), loaded.unordered(node_width));
  EXPECT_EQ(entries(env.graph_dir("social") / "snapshot"), std::vector<std::string>{"1.snp"});
  g.reset();
  ASSERT_EQ(env.dbm->close_graph("social", false), S_OK);
  g = env.dbm->rebuild_graph_from_storage("social");
  ASSERT_TRUE(g);
  expect_same(picture(g).unordered(node_width), loaded.unordered(node_width));
  EXPECT_EQ(env.dbm->get_building_graph_size(), 0u);

  // Checkpoints under transaction ids: the id is recorded whole, only after the checkpoint exists.
  fs::path dir;
  std::string image, recorded;
  ASSERT_EQ(env.dbm->copy_db_snapshot_with_memory_image("social", 2, dir, image, kTxA), S_OK);
  EXPECT_EQ(dir, env.graph_dir("social") / kTxA);
  EXPECT_EQ(image, (dir / "snapshot" / "2.snp").string());
  EXPECT_TRUE(fs::is_regular_file(image));
  ASSERT_EQ(env.dbm->get_transaction_id("social", recorded), S_OK);
  EXPECT_EQ(recorded, kTxA);
  ASSERT_EQ(env.dbm->copy_db_snapshot_with_memory_image("social", 3, dir, image, kTxB), S_OK);
  ASSERT_EQ(env.dbm->get_transaction_id("social", recorded), S_OK);
  EXPECT_EQ(recorded, kTxB);

  storage::fault::arm(storage::fault::checkpoint_before_rename);
  EXPECT_EQ(env.dbm->copy_db_snapshot_with_memory_image("social", 3, dir, image, kTxA), S_STORAGE_ERROR);
  ASSERT_EQ(env.dbm->get_transaction_id("social", recorded), S_OK);
  EXPECT_EQ(recorded, kTxB) << "a failed checkpoint keeps the recorded transaction";

  // Cleaning keeps the recorded transaction and everything that is not a transaction directory.
  const fs::path not_a_transaction = env.graph_dir("social") / "6ba7b810-9dad-01d1-80b4-00c04fd430c8";  // version 0
  fs::create_directories(not_a_transaction);
  ASSERT_EQ(env.dbm->clean_invalid_transaction("social"), S_OK);
  EXPECT_FALSE(fs::exists(env.graph_dir("social") / kTxA));
  EXPECT_TRUE(fs::exists(env.graph_dir("social") / kTxB));
  EXPECT_TRUE(fs::exists(not_a_transaction));
  EXPECT_TRUE(fs::is_directory(env.graph_dir("social") / "snapshot"));
  fs::path found;
  EXPECT_EQ(env.dbm->get_graph_checkpoint("social", found, kTxB), S_OK);
  EXPECT_EQ(found, env.graph_dir("social") / kTxB);
  EXPECT_EQ(env.dbm->get_graph_checkpoint("social", found, kTxA), S_NOT_FOUND);
  EXPECT_EQ(env.dbm->remove_graph_checkpoint("social", kTxB), S_OK);
  EXPECT_FALSE(fs::exists(env.graph_dir("social") / kTxB));

  // A copy from the catalogue's own checkpoint, loaded at once: the same graph under a new name.
  const graph_picture rebuilt = picture(g);
  ASSERT_EQ(env.dbm->create_graph_from_snapshot("copy", "social", false, 4, true), S_OK);
  gdi_ptr copy = env.dbm->get_graph_v2("copy", false);
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->graph_name, "copy");
  expect_same(picture(copy), rebuilt);
  ASSERT_EQ(env.dbm->get_transaction_id("social", recorded), S_OK);
  EXPECT_EQ(recorded, "") << "the catalogue's own checkpoint records no transaction";
  uint64_t checkpoint_version = 0;
  ASSERT_EQ(env.dbm->get_graph_checkpoint("social", checkpoint_version, found, image), S_OK);
  EXPECT_EQ(checkpoint_version, 4u);
  EXPECT_EQ(found, env.graph_dir("social") / "0");
  copy.reset();

  // Dropped graphs leave no files; the data directory is as it was before them.
  g.reset();
  ASSERT_EQ(env.dbm->delete_graph("social", false), S_OK);
  ASSERT_EQ(env.dbm->delete_graph("copy", false), S_OK);
  EXPECT_FALSE(fs::exists(env.graph_dir("social")));
  EXPECT_FALSE(fs::exists(env.graph_dir("copy")));
  EXPECT_EQ(entries(env.data_dir()), std::vector<std::string>{});
  std::vector<std::string> names;
  ASSERT_EQ(env.dbm->get_all_graph_names(names, true), S_OK);
  EXPECT_TRUE(names.empty());
}

}  // namespace
}  // namespace vorn::test::end_to_end_test
