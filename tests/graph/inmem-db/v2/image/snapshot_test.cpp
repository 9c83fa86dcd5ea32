// Memory images through the real storage: a snapshot restores byte-identical tables, a snapshot of
// a version that exists writes nothing, a crash while an image is written leaves the previous image
// loadable, an image the disk cannot take stops the store's writes until it is opened again, and a
// damaged image or one of other record widths is refused with the graph unchanged.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include <oneapi/tbb/parallel_for.h>

#include "bedrock/log.h"
#include "bedrock/src/storage/fault.h"
#include "bedrock/vorn_exception.h"
#include "graph/inmem-db/src/v2/image/image_format.h"
#include "graph/inmem-db/src/v2/store/graph_db_conf.h"
#include "graph/inmem-db/src/v2/store/graph_guard.h"
#include "tests/graph/inmem-db/v2/store/graph_fixture.h"
#include "tests/support/request_limits.h"

namespace vorn::test::snapshot_test {
namespace {

class SnapshotTest : public graph_fixture {
 protected:
  void fill() {
    person = node_type("person", {cached("age", Int32, 0), prop("name", String)},
                       {index("by_name", INDEX_UNIQUE, {"name"})});
    city = node_type("city", {cached("pop", Int64, 0)});
    knows = edge_type("knows", {cached("w", Float32, 0)});
    for (int i = 0; i < 30; ++i) add_node(person, {std::to_string(i), "p" + std::to_string(i)});
    for (int i = 0; i < 5; ++i) add_node(city, {std::to_string(i * 1000)});
    for (uint32_t i = 0; i < 30; ++i) add_edge(knows, i, (i * 7) % 35, {std::to_string(i * 0.5)});
    add_edge(knows, 3, 3, {"1"});  // self-loop
    add_edge(knows, 3, 3, {"2"});  // and a parallel one
    ASSERT_EQ(g_->set_node_tag(4, {1, 2, 3}), S_OK);
    g_->rel_manager.enable_node_black_list(true);
    g_->rel_manager.set_black_bit(7);
  }
  // Storage still names version 1 as current, and its image restores the tables of `at_v1`.
  void expect_image_of_version_1(graph_db& at_v1) {
    uint64_t v = 0;
    ASSERT_EQ(st_->get_log_version(v), S_OK);
    EXPECT_EQ(v, 1u);
    auto restored = make_graph();
    ASSERT_EQ(restored->restore_from_snapshot(nullptr), S_OK);
    expect_same_tables(at_v1, *restored);
  }
  std::string image_file(uint64_t v) {
    std::string path;
    EXPECT_EQ(st_->find_memory_image(v, path), S_OK);
    return path;
  }
  uint8_t person = 0, city = 0, knows = 0;
};

TEST_F(SnapshotTest, RestoreGivesByteIdenticalTables) {
  fill();
  ASSERT_EQ(g_->create_snapshot(5), S_OK);
  auto copy = make_graph();
  ASSERT_EQ(copy->restore_from_snapshot(nullptr), S_OK);
  expect_same_tables(*g_, *copy);
  // Reads on the restored graph answer from the restored tables.
  size_t n = 0;
  ASSERT_EQ(copy->get_node_size("person", n), S_OK);
  EXPECT_EQ(n, 30u);
  ASSERT_EQ(copy->get_all_edge_size(n), S_OK);
  EXPECT_EQ(n, edges_.size());
}

TEST_F(SnapshotTest, RestoreFromAnotherStorageObject) {
  fill();
  ASSERT_EQ(g_->create_snapshot(3), S_OK);
  auto& other = mgr_->get_storage("other");
  auto copy = make_graph(&other);
  ASSERT_EQ(copy->restore_from_snapshot(st_), S_OK);
  expect_same_tables(*g_, *copy);
}

// A snapshot under the version of the current image writes nothing while that image holds every
// stored write, and replaces it by the current tables once storage has moved past it.
TEST_F(SnapshotTest, SnapshotOfTheCurrentVersionWritesOnlyWhatTheImageLacks) {
  fill();
  ASSERT_EQ(g_->create_snapshot(2), S_OK);
  const auto before = std::filesystem::last_write_time(image_file(2));
  ASSERT_EQ(g_->create_snapshot(2), S_OK);
  EXPECT_EQ(std::filesystem::last_write_time(image_file(2)), before) << "nothing written";

  add_node(person, {"99", "late"});
  ASSERT_EQ(g_->create_snapshot(2), S_OK);
  auto copy = make_graph();
  ASSERT_EQ(copy->restore_from_snapshot(nullptr), S_OK);
  EXPECT_EQ(copy->get_node_id_size(), g_->get_node_id_size()) << "the late node is in the image";
}

TEST_F(SnapshotTest, CrashWhileWritingLeavesThePreviousImageLoadable) {
  fill();
  ASSERT_EQ(g_->create_snapshot(1), S_OK);
  auto at_v1 = make_graph();
  ASSERT_EQ(at_v1->restore_from_snapshot(nullptr), S_OK);

  add_node(person, {"50", "after"});
  add_edge(knows, 0, 1, {"9"});
  // The writer dies after the new image is complete in its temporary file, before it is renamed.
  storage::fault::arm(storage::fault::image_before_rename);
  EXPECT_NE(g_->create_snapshot(2), S_OK);

  expect_image_of_version_1(*at_v1);

  // After a restart (stray temporary files cleaned up) the old image is still the one loaded.
  at_v1.reset();
  close();
  open();
  auto reopened = make_graph();
  ASSERT_EQ(reopened->restore_from_snapshot(nullptr), S_OK);
  EXPECT_EQ(reopened->get_node_id_size(), 35u);
}

TEST_F(SnapshotTest, WriteFailingHalfWayLeavesThePreviousImage) {
  fill();
  ASSERT_EQ(g_->create_snapshot(1), S_OK);
  const auto v1_size = std::filesystem::file_size(image_file(1));
  auto at_v1 = make_graph();
  ASSERT_EQ(at_v1->restore_from_snapshot(nullptr), S_OK);
  for (int i = 0; i < 200; ++i) add_node(city, {std::to_string(i)});

  // From here on the file system refuses to grow any file beyond the size of the old image: the
  // new one fails part-way through its tables, with an I/O error thrown from inside the writer.
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  auto* old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit capped = old;
  capped.rlim_cur = v1_size;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &capped), 0);
  const STATUS_ENUM s = g_->create_snapshot(2);
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_EQ(s, S_STORAGE_ERROR);

  expect_image_of_version_1(*at_v1);
  // The half-written file did not stay behind.
  for (const auto& f : std::filesystem::directory_iterator(std::filesystem::path(image_file(1)).parent_path()))
    EXPECT_EQ(f.path().filename().string().rfind(".tmp", 0), std::string::npos) << f.path();
  // The store failed a write: it takes no other (81, nothing tried) until it is opened again. Then,
  // with room again, the next image is written, and holds every write.
  EXPECT_EQ(g_->create_snapshot(2), S_STORAGE_ERROR);
  const uint32_t nodes = g_->get_node_id_size();
  at_v1.reset();
  close();
  open();
  graph_schema_s schema;
  schema.db_name = "g";
  ASSERT_EQ(g_->get_graph_schema(schema, false), S_OK);
  ASSERT_EQ(g_->restore_from_storage(schema), S_OK);
  ASSERT_EQ(g_->create_snapshot(2), S_OK);
  auto reloaded = make_graph();
  ASSERT_EQ(reloaded->restore_from_snapshot(nullptr), S_OK);
  EXPECT_EQ(reloaded->get_node_id_size(), nodes);
}

TEST_F(SnapshotTest, OnlyAWrittenSnapshotClearsTheNonReplayableMark) {
  using memdb::v2::db_inner_status_s;
  using memdb::v2::graph_db_conf;
  fill();
  const db_inner_status_s marked{1};
  ASSERT_EQ(graph_db_conf::update_inner_status(marked, *st_), S_OK);
  storage::fault::arm(storage::fault::image_before_rename);
  EXPECT_NE(g_->create_snapshot(1), S_OK);
  db_inner_status_s inner{};
  ASSERT_EQ(graph_db_conf::get_inner_status(inner, *st_), S_OK);
  EXPECT_EQ(inner.has_non_replayable_logs, 1);
  ASSERT_EQ(g_->create_snapshot(1), S_OK);
  ASSERT_EQ(graph_db_conf::get_inner_status(inner, *st_), S_OK);
  EXPECT_EQ(inner.has_non_replayable_logs, 0);
}

TEST_F(SnapshotTest, DamagedImageIsRefusedAndTheGraphKeepsItsTables) {
  fill();
  ASSERT_EQ(g_->create_snapshot(4), S_OK);
  const std::string path = image_file(4);
  const auto size = std::filesystem::file_size(path);
  std::string bytes;
  {
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  struct tc {
    const char* name;
    std::string content;
  };
  std::string flipped = bytes;
  flipped[bytes.size() / 2] ^= 0x40;
  std::string huge_count = bytes;
  // The first u64 after the storage header and the graph header is the adjacency list count.
  const uint64_t huge = ~0ull >> 1;
  std::memcpy(huge_count.data() + 32 + 56, &huge, 8);
  const tc cases[] = {
      {"truncated", bytes.substr(0, size - 100)},
      {"one byte flipped", flipped},
      {"huge list count", huge_count},
      {"empty file", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out.write(c.content.data(), static_cast<std::streamsize>(c.content.size()));
    }
    auto victim = make_graph();
    // A graph with content of its own: a refused image must not touch it.
    victim->rel_manager.all_node_i.resize(3);
    const auto node_bytes = victim->rel_manager.all_node_i.bytes();
    EXPECT_NE(victim->restore_from_snapshot(nullptr), S_OK);
    EXPECT_EQ(victim->rel_manager.all_node_i.bytes(), node_bytes);
    EXPECT_TRUE(victim->rel_manager.rel_table.rows.empty());
  }
}

TEST_F(SnapshotTest, ImageOfOtherRecordWidthsIsRefused) {
  fill();
  ASSERT_EQ(g_->create_snapshot(6), S_OK);
  auto wider = make_graph(nullptr, kNodeSlot * 2, kEdgeSlot);
  EXPECT_EQ(wider->restore_from_snapshot(nullptr), S_FILE_CONTENT_ERROR);
  EXPECT_EQ(wider->get_node_id_size(), 0u);
}

TEST_F(SnapshotTest, GraphSavedWithoutAdjacencyTableRestoresWithoutOne) {
  struct tc {
    const char* name;
    bool detach;
  };
  for (const tc c : {tc{"attached", false}, tc{"detached", true}}) {
    SCOPED_TRACE(c.name);
    close();
    open(c.name);
    type_names_.clear();
    nodes_.clear();
    edges_.clear();
    fill();
    if (c.detach) {
      ASSERT_EQ(g_->unload_adj_table(), S_OK);
    }
    ASSERT_EQ(g_->create_snapshot(1), S_OK);
    auto copy = make_graph();
    ASSERT_EQ(copy->restore_from_snapshot(nullptr), S_OK);
    EXPECT_EQ(copy->get_adj_table() == nullptr, c.detach);
  }
}

TEST_F(SnapshotTest, VersionZeroIsWarnedAboutButWritten) {
  fill();
  const auto records = graph::log::capture([&] { EXPECT_EQ(g_->create_snapshot(0), S_OK); });
  bool warned = false;
  for (const auto& r : records) warned |= r.text.find("memory image version can not equals than 0. g") == 0;
  EXPECT_TRUE(warned);
  uint64_t v = 1;
  ASSERT_EQ(st_->get_log_version(v), S_OK);
  EXPECT_EQ(v, 0u);
}

// Records of a row as a sorted list of byte strings (the rebuild appends per type in key order).
std::vector<std::string> record_set(const vorn::graph::memdb::v2::row_bytes& row, uint32_t width) {
  std::vector<std::string> out;
  for (size_t k = 0; k + width <= row.size(); k += width) out.emplace_back(row.data() + k, width);
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(SnapshotTest, RestoreFromStorageGivesTheSameRecordSets) {
  fill();
  const uint32_t gone = static_cast<uint32_t>(add_node(person, {"77", "gone"}));
  add_edge(knows, gone, 0, {"3"});
  drop_node(gone);
  add_node(city, {"5"});  // a node after the removed one

  graph_schema_s schema;
  ASSERT_EQ(st_->get_graph_schema(schema), S_OK);
  auto rebuilt = make_graph();
  ASSERT_EQ(rebuilt->restore_from_storage(schema), S_OK);

  auto& a = g_->rel_manager;
  auto& b = rebuilt->rel_manager;
  ASSERT_EQ(a.node_id_size(), b.node_id_size());
  for (size_t i = 0; i < a.node_id_size(); ++i) {
    const bool live = a.all_node_i.record(i)[0] < EMPTY_TYPE;
    ASSERT_EQ(b.all_node_i.record(i)[0], a.all_node_i.record(i)[0]) << i;
    // Live records byte for byte; an empty record's old slot bytes are not kept anywhere.
    if (live) {
      EXPECT_EQ(std::memcmp(a.all_node_i.record(i), b.all_node_i.record(i), a.node_width()), 0) << i;
    }
  }
  ASSERT_EQ(a.rel_table.size(), b.rel_table.size());
  for (size_t i = 0; i < a.rel_table.size(); ++i) {
    EXPECT_EQ(record_set(a.rel_table.rows[i], a.edge_width()), record_set(b.rel_table.rows[i], b.edge_width())) << i;
    EXPECT_EQ(record_set(a.rel_rev_table.rows[i], a.edge_width()),
              record_set(b.rel_rev_table.rows[i], b.edge_width()))
        << i;
  }
  // The adjacency table is refilled from the rebuilt rows.
  ASSERT_EQ(g_->rebuild_adj_table(), S_OK);
  EXPECT_EQ(rebuilt->adj.lists, g_->adj.lists);
}

// ---- the plain adjacency table of a restored graph ---------------------------------------------

// The plain adjacency table of `n` node ids holding the (start, end) pairs, as the edge writes keep
// it: v|flag in u's list and u in v's list for u->v, a self-loop only as u|flag, each pair once.
std::vector<std::vector<uint32_t>> adjacency_of(const std::vector<std::pair<uint32_t, uint32_t>>& pairs, size_t n) {
  std::vector<std::vector<uint32_t>> lists(n);
  for (const auto& [u, v] : pairs) {
    lists[u].push_back(v | NODE_ID_FLAG);
    if (u != v) lists[v].push_back(u);
  }
  for (auto& l : lists) {
    std::sort(l.begin(), l.end());
    l.erase(std::unique(l.begin(), l.end()), l.end());
  }
  return lists;
}

class RestoredAdjacencyTest : public SnapshotTest {
 protected:
  // The saved graph's edges, then a restored copy of it.
  void SetUp() override {
    SnapshotTest::SetUp();
    fill();
    for (const model_edge& e : edges_) pairs.emplace_back(e.start, e.end);
    ASSERT_EQ(g_->create_snapshot(1), S_OK);
    copy = make_graph();
    ASSERT_EQ(copy->restore_from_snapshot(nullptr), S_OK);
  }
  void TearDown() override {
    copy.reset();
    SnapshotTest::TearDown();
  }
  void add(const std::vector<uint32_t>& s, const std::vector<uint32_t>& e) {
    long long count = 0;
    std::vector<edge_id> out;
    ASSERT_EQ(copy->add_edge("knows", s, e, graph_db::prop_rows(s.size()), count, out), S_OK);
    for (size_t i = 0; i < s.size(); ++i) pairs.emplace_back(s[i], e[i]);
  }
  void add(uint32_t s, uint32_t e) { add(std::vector<uint32_t>{s}, std::vector<uint32_t>{e}); }
  void remove_node(uint32_t id) {
    ASSERT_EQ(copy->remove_node(id), S_OK);
    std::erase_if(pairs, [id](const auto& p) { return p.first == id || p.second == id; });
  }
  std::vector<std::vector<uint32_t>> expected() const { return adjacency_of(pairs, copy->get_node_id_size()); }
  bool waiting() const { return copy->rel_manager.built_adj_table() == nullptr && copy->rel_manager.adj_attached(); }

  std::unique_ptr<graph_db> copy;
  std::vector<std::pair<uint32_t, uint32_t>> pairs;
};

// A restore holds the record tables only; the first reader of the adjacency table has it built from
// the rows, equal to the one the saved graph kept, and counted by the tracker.
TEST_F(RestoredAdjacencyTest, FirstReaderBuildsTheTableTheSavedGraphKept) {
  EXPECT_TRUE(waiting());
  EXPECT_TRUE(copy->has_adj_table());
  EXPECT_TRUE(copy->adj.lists.empty());
  EXPECT_EQ(copy->adj.counted(), 0u);
  EXPECT_EQ(copy->load_adj_table(), S_ALREADY_EXIST);
  EXPECT_TRUE(waiting());

  const auto* lists = copy->get_adj_table();
  ASSERT_NE(lists, nullptr);
  EXPECT_FALSE(waiting());
  EXPECT_EQ(*lists, g_->adj.lists);
  EXPECT_EQ(*lists, expected());
  EXPECT_EQ(copy->adj.counted(), copy->adj.bytes());
  EXPECT_GT(copy->adj.counted(), 0u);
  EXPECT_EQ(copy->get_adj_table(), lists) << "built once";
}

// Writes before the first build leave the waiting table alone (the build reads the rows they
// changed); writes after it keep the built table right.
TEST_F(RestoredAdjacencyTest, WritesBeforeAndAfterTheFirstBuild) {
  add(0, 20);
  add(20, 20);
  remove_node(5);
  EXPECT_TRUE(waiting());
  EXPECT_TRUE(copy->adj.lists.empty());
  ASSERT_NE(copy->get_adj_table(), nullptr);
  EXPECT_EQ(*copy->get_adj_table(), expected());

  add(21, 22);
  add(22, 21);
  remove_node(8);
  EXPECT_EQ(*copy->get_adj_table(), expected());
  EXPECT_EQ(copy->adj.counted(), copy->adj.bytes());
}

// Readers asking together for a waiting table: one build, every reader gets the same full table.
// Enough edges that a build takes a while, and several rounds, each from a fresh restore.
TEST_F(RestoredAdjacencyTest, ConcurrentFirstReadersShareOneBuild) {
  std::vector<uint32_t> s, e;
  for (uint32_t i = 0; i < 20000; ++i) {
    s.push_back(i % 35);
    e.push_back((i * 13 + i / 35) % 35);
  }
  add(s, e);
  ASSERT_EQ(copy->create_snapshot(2), S_OK);
  const auto want = expected();
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(copy->restore_from_snapshot(nullptr), S_OK);
    ASSERT_TRUE(waiting());
    std::vector<const std::vector<std::vector<uint32_t>>*> got(64, nullptr);
    const auto records = graph::log::capture([&] {
      tbb::parallel_for(size_t{0}, got.size(), [&](size_t i) {
        const auto reading = memdb::v2::read_scope(*copy);
        got[i] = copy->get_adj_table();
        if (got[i] && *got[i] != want) got[i] = nullptr;  // compared while the others read too
      });
    });
    for (const auto* g : got) EXPECT_EQ(g, &copy->adj.lists);
    size_t builds = 0;
    for (const auto& r : records) builds += r.text.find("adj_table built for its first reader") == 0;
    EXPECT_EQ(builds, 1u);
  }
}

// The table's memory is held against the global limit: a build the limit refuses answers 68 and
// leaves the table waiting, to be built once there is room.
TEST_F(RestoredAdjacencyTest, BuildRefusedByTheMemoryLimitLeavesTheTableWaiting) {
  {
    memory_full full;
    try {
      (void)copy->get_adj_table();
      ADD_FAILURE() << "the build was not refused";
    } catch (const vorn_exception& e) {
      EXPECT_EQ(e.status(), S_OUT_OF_MEMORY);
    }
    EXPECT_TRUE(waiting());
    EXPECT_TRUE(copy->adj.lists.empty());
    EXPECT_EQ(copy->adj.counted(), 0u);
  }
  ASSERT_NE(copy->get_adj_table(), nullptr);
  EXPECT_EQ(*copy->get_adj_table(), expected());
}

// Detaching, attaching and rebuilding a waiting table.
TEST_F(RestoredAdjacencyTest, AttachmentChangesOfAWaitingTable) {
  struct tc {
    const char* name;
    STATUS_ENUM (*change)(graph_db&);
    bool attached;
  };
  const tc cases[] = {
      {"unload", [](graph_db& g) { return g.unload_adj_table(); }, false},
      {"rebuild", [](graph_db& g) { return g.rebuild_adj_table(); }, true},
  };
  for (const tc& c : cases) {
    SCOPED_TRACE(c.name);
    copy = make_graph();
    ASSERT_EQ(copy->restore_from_snapshot(nullptr), S_OK);
    ASSERT_TRUE(waiting());
    ASSERT_EQ(c.change(*copy), S_OK);
    EXPECT_FALSE(waiting());
    EXPECT_EQ(copy->has_adj_table(), c.attached);
    const auto* lists = copy->get_adj_table();
    ASSERT_EQ(lists != nullptr, c.attached);
    if (lists) {
      EXPECT_EQ(*lists, expected());
    } else {
      EXPECT_EQ(copy->adj.counted(), 0u);
    }
  }
}

// A graph whose table still waits writes an image that holds the table, as any image does, so
// that a reader of the format finds the lists in it.
TEST_F(RestoredAdjacencyTest, ImageOfAWaitingTableHoldsTheLists) {
  add(1, 2);
  ASSERT_TRUE(waiting());
  ASSERT_EQ(copy->create_snapshot(2), S_OK);
  EXPECT_TRUE(waiting()) << "the lists written were built aside";
  EXPECT_EQ(copy->adj.counted(), 0u);
  std::unique_ptr<storage::snapshot_reader> r;
  ASSERT_EQ(st_->open_memory_image_reader(r, 2), S_OK);
  ASSERT_NE(r, nullptr);
  memdb::v2::image::tables t(0, 0);
  std::string why;
  ASSERT_EQ(memdb::v2::image::read_image(*r, r->header().payload_length, t, why), S_OK) << why;
  EXPECT_EQ(t.adj, expected());
}

}  // namespace
}  // namespace vorn::test::snapshot_test
