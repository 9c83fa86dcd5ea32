// The same files give the same tables and the same memory image, byte for byte, whatever the number
// of workers: node ids, out-lists and in-lists in file order, rel ids, dictionary codes, and the
// placeholder nodes of a mini-batch.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include <oneapi/tbb/global_control.h>

#include "graph/inmem-db/src/v2/image/graph_db_loader.h"
#include "tests/graph/inmem-db/v2/import/import_fixture.h"

namespace vorn::graph::memdb::v2::testing::deterministic_test {
namespace {

// Everything an import leaves in memory, and the image a snapshot writes of it.
struct outcome {
  std::vector<uint8_t> nodes;
  std::vector<std::vector<uint8_t>> out, in;
  std::vector<std::vector<uint32_t>> adj;
  std::vector<uint8_t> black;
  std::string image;
  bool operator==(const outcome&) const = default;
};

std::vector<std::vector<uint8_t>> row_bytes_of(const vorn::global::rel_table& t) {
  std::vector<std::vector<uint8_t>> rows(t.size());
  for (size_t i = 0; i < t.size(); ++i) {
    const uint8_t* p = t.size() && t.row_size(i) ? t.record(i, 0) : nullptr;
    rows[i].assign(p, p + t.row_size(i) * t.width);
  }
  return rows;
}

class deterministic_import : public import_test {
 protected:
  // person(pid, name cached), likes(tag string cached: dictionary codes in the edge slot) and
  // knows(w float64 cached: the row's place in its files). Hubs (pid below 8) take most edges, so
  // their in-lists gather records from many start nodes, listed by different workers.
  void SetUp() override {
    import_test::SetUp();
    std::string people_a, people_b, knows_a, knows_b, likes, appended;
    for (int pid = 0; pid < kPeople; ++pid) {
      (pid % 2 ? people_b : people_a) += std::to_string(pid) + ",n" + std::to_string(pid * 7919 % 97) + "\n";
    }
    uint64_t x = 88172645463325252ull;
    auto next = [&] {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      return x;
    };
    auto pick_end = [&] { return next() % 3 ? static_cast<int>(next() % 8) : static_cast<int>(next() % kPeople); };
    for (int r = 0; r < kEdges; ++r) {
      const int s = static_cast<int>(next() % kPeople), e = pick_end();
      (r < kEdges / 2 ? knows_a : knows_b) += std::to_string(r) + "," + std::to_string(s) + "," + std::to_string(e) + "\n";
      if (r % 3 == 0) {
        likes += std::to_string(e) + "," + std::to_string(s) + ",t" + std::to_string(next() % 500) + "\n";
      }
    }
    appended = "w,pid:START_ID(person),pid:END_ID(person)\n";
    for (int r = 0; r < kEdges / 4; ++r) {
      appended += std::to_string(kEdges + r) + "," + std::to_string(next() % kPeople) + "," +
                  std::to_string(pick_end()) + "\n";
    }
    write("people_a.csv", people_a);
    write("people_b.csv", people_b);
    write("knows_a.csv", knows_a);
    write("knows_b.csv", knows_b);
    write("likes.csv", likes);
    appended_ = write("appended.csv", appended);
    const std::string people = R"([{"name":"pid","column":0},{"name":"name","column":1}])";
    auto node_item = [&](const std::string& f) {
      return R"({"path":")" + f + R"(","type":"csv","conf":{"type":"person","props":)" + people + "}}";
    };
    auto edge_item = [](const std::string& f, const std::string& type, const std::string& prop, int s, int e, int p) {
      return R"({"path":")" + f + R"(","type":"csv","conf":{"type":")" + type + R"(","props":[{"name":")" + prop +
             R"(","column":)" + std::to_string(p) + R"(}],"start_node":{"type":"person","unique":[{"name":"pid","column":)" +
             std::to_string(s) + R"(}]},"end_node":{"type":"person","unique":[{"name":"pid","column":)" +
             std::to_string(e) + "}]}}}";
    };
    conf_path_ = write("import.json", R"({"db_name":"g","nodes":[)" + node_item("people_a.csv") + "," +
                                          node_item("people_b.csv") + R"(],"edges":[)" +
                                          edge_item("knows_a.csv", "knows", "w", 1, 2, 0) + "," +
                                          edge_item("likes.csv", "likes", "tag", 1, 0, 2) + "," +
                                          edge_item("knows_b.csv", "knows", "w", 1, 2, 0) + "]}");
  }

  // Imports everything into a fresh graph of its own store at the given number of workers: the
  // configuration into the empty graph, a file of more edges into the loaded graph, and a
  // mini-batch whose missing endpoints become placeholder nodes; then takes a snapshot.
  outcome run(const std::string& name, int workers) {
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, static_cast<size_t>(workers));
    outcome got;
    storage::storage_interface2& st = mgr_->get_storage(name);
    std::vector<char> rec(264, 0);
    rec[4] = NODE_SLOT;
    rec[6] = EDGE_SLOT;
    EXPECT_EQ(st.put_record("memdb.graph.config", rec.size(), rec.data()), S_OK);
    EXPECT_EQ(st.create_node_type("person", {prop("pid", Int64, 0), prop("name", String, 8)},
                                  {index("pk", INDEX_UNIQUE, {"pid"})}),
              S_OK);
    EXPECT_EQ(st.create_edge_type("knows", {prop("w", Float64, 0)}, {}, false), S_OK);
    EXPECT_EQ(st.create_edge_type("likes", {prop("tag", String, 0)}, {}, false), S_OK);
    graph_info_s info;
    info.db_name = name;
    info.node_slot_type = NODE_SLOT;
    info.edge_slot_type = EDGE_SLOT;
    graph_db g(info, st, nullptr);
    try {
      iconf_file_s conf;
      EXPECT_EQ(graph_db_loader::load_iconf_from_file(conf_path_, conf, true), S_OK);
      EXPECT_EQ(g.import_from_empty(conf), S_OK);
      EXPECT_EQ(g.import_edge_from_file("knows", appended_), S_OK);
      iconf_edge_item_s item;
      item.type = "knows";
      item.props = {{0, "w"}};
      item.start_node = {"person", {{1, "pid"}}};
      item.end_node = {"person", {{2, "pid"}}};
      item.max_column = 2;
      item.blacklist_mode = true;
      std::vector<std::vector<std::string>> rows;
      for (int r = 0; r < 400; ++r) {  // keys 5000 and up are missing, several of them more than once
        rows.push_back({std::to_string(2 * kEdges + r), std::to_string(r % 5 ? r % kPeople : 5000 + r % 40),
                        std::to_string(r % 7 ? 5100 + r % 30 : r % 8)});
      }
      EXPECT_EQ(g.import_edge_from_data(item, rows), S_OK);
    } catch (const vorn_exception& e) {
      ADD_FAILURE() << e.status() << " " << e.message();
    }
    auto& rm = g.rel_manager;
    got.nodes.assign(rm.all_node_i.data(), rm.all_node_i.data() + rm.all_node_i.size() * rm.all_node_i.width());
    got.out = row_bytes_of(rm.rel_table);
    got.in = row_bytes_of(rm.rel_rev_table);
    if (rm.adj_table) got.adj = rm.adj_table->lists;
    if (rm.black_list) got.black = *rm.black_list;
    EXPECT_EQ(g.create_snapshot(1), S_OK);
    std::string path;
    EXPECT_EQ(st.find_memory_image(1, path), S_OK);
    std::ifstream in(path, std::ios::binary);
    got.image.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return got;
  }

  static constexpr int kPeople = 3000;
  static constexpr int kEdges = 24000;
  std::string conf_path_, appended_;
};

TEST_F(deterministic_import, OneWorkerAndEightGiveTheSameTablesAndImage) {
  const outcome one = run("g1", 1);
  ASSERT_EQ(one.nodes.size(), (kPeople + 38) * (NODE_SLOT + 1u)) << "the people and 8 + 30 placeholders";
  ASSERT_FALSE(one.image.empty());
  for (int round = 0; round < 2; ++round) {
    const outcome eight = run("g8_" + std::to_string(round), 8);
    EXPECT_TRUE(eight.nodes == one.nodes) << "node tables differ (placeholder ids)";
    EXPECT_TRUE(eight.black == one.black) << "black lists differ";
    EXPECT_TRUE(eight.adj == one.adj) << "adjacency tables differ";
    ASSERT_EQ(eight.out.size(), one.out.size());
    ASSERT_EQ(eight.in.size(), one.in.size());
    size_t differing_out = 0, differing_in = 0;
    for (size_t i = 0; i < one.out.size(); ++i) {
      differing_out += eight.out[i] != one.out[i];
      differing_in += eight.in[i] != one.in[i];
    }
    EXPECT_EQ(differing_out, 0u) << "out-rows that differ";
    EXPECT_EQ(differing_in, 0u) << "in-rows that differ";
    EXPECT_TRUE(eight.image == one.image) << "memory images differ";
  }

  // The order is the files' order: every knows record of a list (w is the row's place in the
  // files, the appended file and the mini-batch after them) comes after the ones before it.
  const uint32_t width = 7 + EDGE_SLOT;
  entity_schema_s s;
  ASSERT_EQ(mgr_->get_storage("g1").get_edge_schema("knows", s), S_OK);
  const uint8_t knows = s.type_i;
  size_t hub_records = 0, out_of_order = 0;
  std::string first;
  for (const auto* table : {&one.out, &one.in}) {
    for (size_t id = 0; id < table->size(); ++id) {
      const auto& row = (*table)[id];
      double last = -1;
      for (size_t k = 0; k + width <= row.size(); k += width) {
        if (row[k] != knows) continue;
        double w;
        std::memcpy(&w, row.data() + k + 7, 8);
        if (w <= last && out_of_order++ == 0) {
          first = std::string(table == &one.out ? "out" : "in") + "-row of node " + std::to_string(id);
        }
        last = w;
        if (table == &one.in && id < 8) ++hub_records;
      }
    }
  }
  EXPECT_EQ(out_of_order, 0u) << "records out of file order, first in the " << first;
  EXPECT_GT(hub_records, static_cast<size_t>(kEdges / 3)) << "the hubs gather most edges";
}

}  // namespace
}  // namespace vorn::graph::memdb::v2::testing::deterministic_test
