// The memory limit over what a graph holds: an import that would take the tracked memory past the
// limit answers 68 and leaves the graph as it was, in memory and in storage; with room it succeeds.
#include <filesystem>
#include <functional>
#include <string>

#include <oneapi/tbb/global_control.h>

#include "graph/inmem-db/src/v2/graph_importer_interface.h"
#include "tests/graph/inmem-db/catalogue_fixture.h"
#include "tests/support/request_limits.h"

namespace vorn::test::memory_limit_test {
namespace {

using memdb::graph_importer_interface;

const char* kKeyed = R"({"db_name": "keyed", "node_schema": [{"type": "v", "indexes": [{"type": "unique", "props": ["k"]}],
  "props": [{"name": "k", "type": "int64", "default_value": "0", "cache_level": 1},
            {"name": "s", "type": "string", "default_value": ""}]}],
  "edge_schema": [{"type": "e", "indexes": [], "props": [{"name": "w", "type": "int32", "default_value": "0",
                                                          "cache_level": 1}]}]})";

// Nodes k = first .. first + n - 1.
std::string node_file(int first, int n) {
  std::string t = "k:int64,s:string\n";
  for (int i = first; i < first + n; ++i) t += std::to_string(i) + ",name-" + std::to_string(i) + "\n";
  return t;
}

// m edges among the nodes k = 0 .. nodes - 1, skewed towards the low keys.
std::string edge_file(int nodes, int m) {
  std::string t = "k:START_ID(v),k:END_ID(v),w\n";
  for (int i = 0; i < m; ++i) {
    const int s = (i * 7919) % nodes, e = static_cast<int>((static_cast<int64_t>(i) * i) % (s + 1));
    t += std::to_string(s) + "," + std::to_string(e) + "," + std::to_string(i % 100) + "\n";
  }
  return t;
}

struct outcome {
  STATUS_ENUM status = S_OK;
  std::string text;
};

// Exactly `room` bytes left below the limit over what the tracker counts now: the limit's whole
// megabytes are made up by the fixed reserve. Puts back the limit and the reserve it found.
class exact_room {
 public:
  explicit exact_room(uint64_t room) : limit_(graph::mem_tracker::global_limit()), gap_(global_memory_gap) {
    graph::flush_tracked_bytes();
    const uint64_t used = graph::mem_tracker::counter() + room;
    const int64_t mb = static_cast<int64_t>(used / 1000000 + 2);
    global_memory_gap = mb * 1000000 - static_cast<int64_t>(used);
    graph::mem_tracker::set_limits(mb, graph::mem_tracker::algorithm_limit());
  }
  ~exact_room() {
    graph::mem_tracker::set_limits(limit_, graph::mem_tracker::algorithm_limit());
    global_memory_gap = gap_;
  }
  exact_room(const exact_room&) = delete;
  exact_room& operator=(const exact_room&) = delete;

 private:
  int64_t limit_, gap_;
};

outcome run(const std::function<STATUS_ENUM()>& f) {
  try {
    return {f(), {}};
  } catch (const vorn_exception& e) {
    return {e.status(), e.what()};
  }
}

TEST(MemoryLimit, ImportPastTheLimitLeavesTheGraphAsItWas) {
  catalogue_env env;
  gdi_ptr g = env.create(kKeyed);
  auto* im = dynamic_cast<graph_importer_interface*>(g.get());
  ASSERT_NE(im, nullptr);
  const std::string first_nodes = env.dir.write("first_nodes.csv", node_file(0, 1000));
  const std::string first_edges = env.dir.write("first_edges.csv", edge_file(1000, 3000));
  ASSERT_EQ(im->import_node_from_file("v", first_nodes), S_OK);
  ASSERT_EQ(im->import_edge_from_file("e", first_edges), S_OK);
  ASSERT_EQ(g->create_snapshot(1), S_OK);
  const graph_picture before = picture(g);
  const uint32_t width = g->get_all_node_i()->width();

  // Ten thousand more nodes (their tables take about four times the file's bytes), and twenty
  // thousand more edges among the first thousand (their records take about twice the file's bytes;
  // two workers at most, so the amounts they gather below the shared count stay small beside that).
  const std::string nodes = env.dir.write("nodes.csv", node_file(1000, 10000));
  const std::string edges = env.dir.write("edges.csv", edge_file(1000, 20000));
  const uint64_t node_bytes = std::filesystem::file_size(nodes), edge_bytes = std::filesystem::file_size(edges);
  struct refusal {
    const char* what;
    int64_t room;  // bytes left above the tracked count; -1: none at all
    std::function<STATUS_ENUM()> run;
    const char* text;  // part of the refusal's text: which holding was refused
  };
  const refusal refusals[] = {
      {"nodes, no room for the staged rows", -1, [&] { return im->import_node_from_file("v", nodes); }, "needs"},
      {"nodes, room for the staged rows but not the tables", static_cast<int64_t>(node_bytes) + (64 << 10),
       [&] { return im->import_node_from_file("v", nodes); }, "taken back"},
      {"edges, no room for the staged rows", -1, [&] { return im->import_edge_from_file("e", edges); }, "needs"},
      {"edges, room for the staged rows but not the lists", static_cast<int64_t>(edge_bytes) + 8 * 1001 + (64 << 10),
       [&] { return im->import_edge_from_file("e", edges); }, "taken back"},
  };
  for (const refusal& r : refusals) {
    outcome o;
    if (r.room < 0) {
      memory_full none;
      o = run(r.run);
    } else {
      tbb::global_control two(tbb::global_control::max_allowed_parallelism, 2);
      exact_room tight(static_cast<uint64_t>(r.room));
      o = run(r.run);
    }
    EXPECT_EQ(o.status, S_OUT_OF_MEMORY) << r.what;
    EXPECT_NE(o.text.find(r.text), std::string::npos) << r.what << ": " << o.text;
    expect_same(picture(g), before);
  }

  // The stored rows hold nothing of the refused imports: a reload and a rebuild from the rows both
  // give the graph as it was.
  g.reset();
  im = nullptr;
  ASSERT_EQ(env.dbm->close_graph("keyed", false), S_OK);
  env.restart();
  ASSERT_EQ(env.dbm->load_graph("keyed", true, false), S_OK);
  g = env.dbm->get_graph_v2("keyed", false);
  ASSERT_TRUE(g);
  expect_same(picture(g).unordered(width), before.unordered(width));
  g.reset();
  ASSERT_EQ(env.dbm->close_graph("keyed", false), S_OK);
  env.restart();
  g = env.dbm->rebuild_graph_from_storage("keyed");
  ASSERT_TRUE(g);
  expect_same(picture(g).unordered(width), before.unordered(width));

  // With room to spare the same imports succeed.
  im = dynamic_cast<graph_importer_interface*>(g.get());
  ASSERT_NE(im, nullptr);
  {
    memory_room ample(uint64_t{512} << 20);
    EXPECT_EQ(run([&] { return im->import_node_from_file("v", nodes); }).status, S_OK);
    EXPECT_EQ(run([&] { return im->import_edge_from_file("e", edges); }).status, S_OK);
  }
  size_t n = 0, m = 0;
  ASSERT_EQ(g->get_all_node_size(n), S_OK);
  ASSERT_EQ(g->get_all_edge_size(m), S_OK);
  EXPECT_EQ(n, 11000u);
  EXPECT_EQ(m, 23000u);
}

}  // namespace
}  // namespace vorn::test::memory_limit_test
