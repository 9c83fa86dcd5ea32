// What the handler refuses, and with which error: addresses the host never registered or whose
// graph is gone, a projection onto its own source, writes without a catalogue, unknown types, calls
// without a graph or catalogue, the GPU entry points of a build without a GPU path, and seeds of the
// sampling entry points beyond the node table; and the drops refused to a handler without a
// catalogue or for a graph another handler holds.
#include <gtest/gtest.h>

#include <algorithm>

#include "graph/inmem-db/src/graph_registry.h"
#include "tests/gnn/cpp/db_impl/handler_fixture.h"
#include "tests/support/algo_graph.h"

namespace vorn::test::handler_refusals_test {
namespace {

const char* config() { return handler_env::get().config().c_str(); }

TEST(HandlerRefusals, Table) {
  shop s("refuse");
  // A graph handed in by the host: no catalogue behind it.
  db_handler handed;
  const gdi_ptr g = s.graph();
  const uint64_t address = memdb::register_graph(g);
  handed.load_database("", nullptr, nullptr, nullptr, nullptr, nullptr, address, true, true);
  // An address whose graph is gone.
  uint64_t expired = 0;
  {
    algo_graph other;
    expired = memdb::register_graph(other.g);
  }
  db_handler fresh, h;
  std::vector<uint32_t> src, dst, idx;
  std::vector<int> one{1};
  std::vector<std::string> names;
  const std::vector<uint32_t> seeds{0, 1};

  struct refusal {
    const char* what;
    std::function<void()> call;
    std::string error;
  };
  const std::vector<refusal> table = {
      {"unregistered address", [&] { h.load_database("", config(), nullptr, nullptr, nullptr, nullptr, 12345, true, true); },
       "vorn_exception 7: p_gdi: no graph is registered at that address (a graph of the host process is handed in by "
       "the address its registration gave)"},
      {"expired address", [&] { h.load_database("", config(), nullptr, nullptr, nullptr, nullptr, expired, true, true); },
       "vorn_exception 8: p_gdi: the graph registered at that address has been destroyed since"},
      {"projection onto the source",
       [&] { h.load_database_from_projection(config(), "refuse", "refuse", "", "", "", {}, {}, true, true); },
       "vorn_exception 7: projection of graph \"refuse\" onto itself: p_db_name names the source graph p_src_db "
       "(give p_src_db \"\" to reshape the graph in place)"},
      {"update of a handed-in graph", [&] { handed.update_node_int_property("user", "age", {0}, one); },
       "Uninitialized."},
      {"edge update of a handed-in graph", [&] { handed.update_edge_int_property("buys", "qty", one); },
       "Uninitialized."},
      {"schema change of a handed-in graph", [&] { handed.add_node_property("user", "x", Int32, 1, "0"); },
       "Uninitialized."},
      {"listing from a handed-in graph", [&] { handed.list_all_graph_names(names, true); }, "Uninitialized."},
      {"unknown node type", [&] { s.h.get_all_node_id("nope", src); },
       "vorn_exception 7: the graph has no node type \"nope\""},
      {"unknown edge type", [&] { s.h.get_adjacencylist_from_etype("nope", src, dst, src, dst); },
       "vorn_exception 7: the graph has no edge type \"nope\""},
      {"no graph", [&] { fresh.get_node_size("user"); }, "Database not loaded."},
      {"no graph for columns", [&] { fresh.get_edge_list_props_as_int_1darray("buys", one, {}); },
       "Database not loaded."},
      {"no catalogue for a listing", [&] { fresh.list_all_graph_names(names, false); }, "Uninitialized."},
      {"GPU sampling", [&] { s.h.sampling_no_weight_on_gpu(src, dst, "user", seeds, 5, false, 0.5f, 0); },
       "Unsupported."},
      {"GPU sampling of layers",
       [&] { s.h.sampling_no_weight_once_on_gpu(src, dst, idx, "user", seeds, {5, 5}, false, 0.5f); },
       "Unsupported."},
      {"seed beyond the node table", [&] { s.h.sampling_no_weight(src, dst, "user", {0, 99}, 5, false, 0.5f); },
       "out_of_range: seed node id 99 is beyond the node table (8 ids)"},
      {"node2vec seed beyond the node table", [&] {
         std::vector<uint32_t> walks;
         s.h.sampling_Node2vec(walks, {100}, {1.0f}, 1.0, 1.0, 4);
       },
       "out_of_range: seed node id 100 is beyond the node table (8 ids)"},
  };
  for (const auto& r : table) {
    SCOPED_TRACE(r.what);
    std::vector<log::record> records;
    std::string error;
    records = log::capture([&] { error = runtime_error_of(r.call); });
    EXPECT_EQ(error, r.error);
    if (std::string(r.what).rfind("GPU", 0) == 0) {
      bool logged = false;
      for (const auto& rec : records)
        logged = logged || (rec.level == 2 && rec.module == 10 &&
                            rec.text == "WITH_CUDA not defined, gnn compiled without cuda!");
      EXPECT_TRUE(logged);
    }
  }
  EXPECT_FALSE(h.get_gdi()) << "nothing refused gave the handler a graph";
  EXPECT_EQ(s.h.get_all_edge_size(), 13u);

  // A drop needs the catalogue, not a graph: without one (handed in, never loaded) it is refused
  // naming why; with only the catalogue it drops by name, so it hears the catalogue's refusals: a
  // name not stored, a graph another handler holds (forced or not).
  for (db_handler* without : {&handed, &fresh})
    EXPECT_EQ(runtime_error_of([&] { without->drop_database("refuse", true); }),
              "vorn_exception 71: drop of graph \"refuse\": the handler has no catalogue (it was closed, or holds a "
              "graph handed in by the host)");
  db_handler only_catalogue;
  only_catalogue.prepare_dbm(config());
  EXPECT_EQ(runtime_error_of([&] { only_catalogue.drop_database("no_such_graph", true); }), "Database does not exist.");
  for (bool force : {true, false})
    EXPECT_EQ(runtime_error_of([&] { only_catalogue.drop_database("refuse", force); }), "In use.") << force;
  std::vector<std::string> stored;
  only_catalogue.list_all_graph_names(stored, false);
  EXPECT_NE(std::find(stored.begin(), stored.end(), "refuse"), stored.end()) << "the graph is still stored";
  EXPECT_EQ(s.h.get_all_edge_size(), 13u) << "and still loaded";
  EXPECT_TRUE(memdb::unregister_graph(g));

  // Sampling with edges needs the edge cache before anything is drawn.
  db_handler bare;
  bare.load_database("refuse", config(), nullptr, nullptr, nullptr, nullptr, 0, false, true);
  EXPECT_EQ(runtime_error_of([&] { bare.sampling_no_weight_nodes_edges(src, dst, idx, "user", seeds, 5, true, 0.5f); })
                .rfind("Edge cache not built", 0),
            0u);
}

}  // namespace
}  // namespace vorn::test::handler_refusals_test
