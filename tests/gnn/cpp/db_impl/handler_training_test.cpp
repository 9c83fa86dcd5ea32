// The handler's training entry points on an imported graph: sampled edges named through the edge
// cache, METIS parts and halo subgraphs of the handler's own graph, the refusals of deriving a graph
// from a neighbourhood, and the analytics entries (positions by node id, or the status raised).
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <stdexcept>
#include <functional>

#include "gnn/cpp/db_impl/src/db_subgraph_handler.h"
#include "graph/inmem-db/src/graph_registry.h"
#include "tests/gnn/cpp/db_impl/handler_fixture.h"

namespace vorn::test::handler_training_test {
namespace {

using vorn::gnn::db_impl::DglSubGraph;
using u32s = std::vector<uint32_t>;

// Every sampled edge is an in-edge of its seed as the edge cache names it; without replacement no
// edge is drawn twice and a seed gets min(fan-out, in-degree) edges, with replacement fan-out.
TEST(HandlerTraining, SampledEdgesAreTheSeedsInEdgesByGlobalIndex) {
  shop s("train_sample");
  const auto cache = s.h.get_edge_cache();
  ASSERT_TRUE(cache);
  std::map<uint32_t, uint32_t> in_degree;
  for (const edge_id& e : cache->edges) ++in_degree[+e.end_id];
  u32s seeds;
  for (uint32_t id = 0; id < s.graph()->get_node_id_size(); ++id) seeds.push_back(id);

  for (bool replacement : {false, true}) {
    for (uint32_t fanout : {1u, 2u, 8u}) {
      SCOPED_TRACE(std::string(replacement ? "with" : "without") + " replacement, fan-out " + std::to_string(fanout));
      u32s seeds_out{99}, neighbours{99}, indexes{99};
      s.h.sampling_no_weight_nodes_edges(seeds_out, neighbours, indexes, "user", seeds, fanout, replacement, 0.5f,
                                         fanout * 2 + replacement);
      ASSERT_EQ(seeds_out.size(), neighbours.size());
      ASSERT_EQ(seeds_out.size(), indexes.size());
      std::map<uint32_t, uint32_t> drawn;
      std::set<std::pair<uint32_t, uint32_t>> seen;
      for (size_t i = 0; i < indexes.size(); ++i) {
        ASSERT_LT(indexes[i], cache->edges.size());
        const edge_id& e = cache->edges[indexes[i]];
        EXPECT_EQ(+e.end_id, seeds_out[i]);
        EXPECT_EQ(+e.start_id, neighbours[i]);
        ++drawn[seeds_out[i]];
        if (!replacement) {
          EXPECT_TRUE(seen.insert({seeds_out[i], indexes[i]}).second) << "edge drawn twice";
        }
      }
      for (uint32_t seed : seeds) {
        const uint32_t d = in_degree[seed];
        EXPECT_EQ(drawn[seed], d == 0 ? 0 : (replacement ? fanout : std::min(fanout, d))) << "seed " << seed;
      }
      // The plain entry point draws the same pairs under the same base seed.
      u32s plain_seeds, plain_neighbours;
      s.h.sampling_no_weight(plain_seeds, plain_neighbours, "user", seeds, fanout, replacement, 0.5f,
                             fanout * 2 + replacement);
      std::multiset<std::pair<uint32_t, uint32_t>> a, b;
      for (size_t i = 0; i < seeds_out.size(); ++i) a.insert({seeds_out[i], neighbours[i]});
      for (size_t i = 0; i < plain_seeds.size(); ++i) b.insert({plain_seeds[i], plain_neighbours[i]});
      EXPECT_EQ(a, b);
    }
  }
  // node2vec through the handler: one row of length + 1 per seed, starting at the seed.
  u32s walks;
  s.h.sampling_Node2vec(walks, {0, 1}, {}, 1.0, 1.0, 3);
  ASSERT_EQ(walks.size(), 8u);
  EXPECT_EQ(walks[0], 0u);
  EXPECT_EQ(walks[4], 1u);
}

// The handler's split covers its own graph: a part per node id, each edge's part that of its end
// node, parts that together hold every node once, and halo subgraphs of a part whose inner nodes
// are the part's.
TEST(HandlerTraining, PartsAndHalosOfTheHandlersGraph) {
  shop s("train_parts");
  const gdi_ptr g = s.graph();
  const auto& rows = vorn::gnn::db_impl::plain_adjacency(*g);
  std::vector<int32_t> offsets, targets;
  vorn::gnn::db_impl::convert_to_csr(rows, offsets, targets);

  for (int32_t method : {0, 1}) {
    SCOPED_TRACE(method == 0 ? "recursive" : "k-way");
    u32s node_parts{7}, edge_parts{7};
    s.h.split_graph_by_node(2, method, "ignored", node_parts, edge_parts);
    ASSERT_EQ(node_parts.size(), g->get_node_id_size());
    ASSERT_EQ(edge_parts.size(), static_cast<size_t>(offsets.back()));
    for (const edge_id& e : s.h.get_edge_cache()->edges) {
      // s -> d is numbered offsets[d] + the rank of s among d's in-neighbours (a self-loop: its place).
      const auto first = targets.begin() + offsets[e.end_id], last = targets.begin() + offsets[e.end_id + 1];
      const auto at = std::find(first, last, static_cast<int32_t>(e.start_id));
      ASSERT_NE(at, last);
      EXPECT_EQ(edge_parts[at - targets.begin()], node_parts[e.end_id]);
    }

    u32s all;
    for (int32_t part : {0, 1}) {
      u32s nodes{5};
      s.h.get_part_nodes(node_parts, part, nodes);
      EXPECT_TRUE(std::is_sorted(nodes.begin(), nodes.end()));
      all.insert(all.end(), nodes.begin(), nodes.end());
      DglSubGraph sub(part, 2);
      s.h.get_subgraph(node_parts, part, 1, sub);
      ASSERT_EQ(sub.num_inner_nodes, nodes.size());
      EXPECT_EQ(u32s(sub.node_ids.begin(), sub.node_ids.begin() + nodes.size()), nodes);
      EXPECT_EQ(sub.num_edges, sub.src.size());
      for (size_t i = 0; i < sub.src.size(); ++i) {
        ASSERT_LT(sub.src[i], sub.node_ids.size());
        ASSERT_LT(sub.dst[i], sub.node_ids.size());
      }
    }
    std::sort(all.begin(), all.end());
    u32s every(g->get_node_id_size());
    for (uint32_t i = 0; i < every.size(); ++i) every[i] = i;
    EXPECT_EQ(all, every);
  }

  u32s node_parts{7}, edge_parts{7};
  EXPECT_THROW(s.h.split_graph_by_node(0, 1, "", node_parts, edge_parts), std::invalid_argument);
  EXPECT_THROW(s.h.split_graph_by_node(2, 2, "", node_parts, edge_parts), std::invalid_argument);
  EXPECT_EQ(node_parts, u32s{7});
  EXPECT_EQ(edge_parts, u32s{7});
  DglSubGraph sub;
  EXPECT_THROW(s.h.get_subgraph(u32s(g->get_node_id_size(), 0), 0, -1, sub), std::invalid_argument);
  EXPECT_THROW(s.h.build_subgraph({0, 0}, 1, sub), std::invalid_argument);
  EXPECT_THROW(s.h.build_subgraph({0, 500}, 1, sub), std::out_of_range);
  EXPECT_TRUE(sub.node_ids.empty());
}

// Deriving a graph from a neighbourhood never replaces the handler's own graph and refuses names
// the catalogue would refuse; a handler without a catalogue cannot derive one. Whatever the
// neighbourhood query answers, the handler keeps its own graph.
TEST(HandlerTraining, DerivedGraphRefusals) {
  shop s("train_derive");
  db_handler handed;
  const gdi_ptr g = s.graph();
  const uint64_t address = memdb::register_graph(g);
  handed.load_database("", nullptr, nullptr, nullptr, nullptr, nullptr, address, true, true);

  struct row {
    const char* what;
    db_handler* h;
    std::string name;
    std::string error;
  };
  for (const row& r :
       {row{"the handler's own graph", &s.h, "train_derive",
            "vorn_exception 7: new graph name \"train_derive\" is this handler's own graph"},
        row{"empty name", &s.h, "", "vorn_exception 7: new graph name \"\" refused: the name is empty"},
        row{"a path as name", &s.h, "../x",
            "vorn_exception 7: new graph name \"../x\" refused: special character not allowed @0"},
        row{"not UTF-8", &s.h, "bad\xff", "vorn_exception 7: new graph name \"bad\xff\" refused: invalid UTF-8 not allowed @3"},
                       row{"no catalogue", &handed, "train_derive_new", "Uninitialized."}}) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(runtime_error_of([&] { r.h->create_subgraph_with_node_neighbour({0, 1}, 2, 1, r.name); }), r.error);
  }
  EXPECT_TRUE(memdb::unregister_graph(g));

  // A good name: the neighbourhood of users 0 and 1 becomes a graph of its own.
  EXPECT_EQ(runtime_error_of([&] { s.h.create_subgraph_with_node_neighbour({0, 1}, 2, 1, "train_derive_new"); }), "");
  std::vector<std::string> names;
  s.h.list_all_graph_names(names, false);
  EXPECT_NE(std::find(names.begin(), names.end(), "train_derive_new"), names.end());
  gdi_ptr derived = memdb::db_manager::get_instance()->get_graph_v2("train_derive_new", false);
  ASSERT_TRUE(derived);
  EXPECT_GT(derived->get_node_id_size(), 0u);
  EXPECT_EQ(s.h.get_graph_name(), "train_derive");
  EXPECT_EQ(s.h.get_all_edge_size(), 13u);
}

// Each analytics entry either gives one position per node id or raises the algorithm's status
// message, leaving the output as it was.
TEST(HandlerTraining, AnalyticsGivePositionsByNodeIdOrRaise) {
  shop s("train_analytics");
  const size_t n = s.graph()->get_node_id_size();
  struct entry {
    const char* what;
    std::function<size_t()> call;  // the size of the result
  };
  int count = 0;
  u32s ids{42};
  std::vector<float> scores{42.0f};
  const std::vector<entry> table = {
      {"pagerank", [&] { s.h.pagerank(scores, 0.85f, 20, 1e-6f, 1.0f, false, "", ""); return scores.size(); }},
      {"wcc", [&] { s.h.wcc(ids, count); return ids.size(); }},
      {"scc", [&] { s.h.scc(ids, count); return ids.size(); }},
      {"louvain", [&] { s.h.louvain(ids, count, "", "", 10, 10, 0); return ids.size(); }},
      {"lpa", [&] { s.h.lpa(ids, 10); return ids.size(); }},
  };
  for (const entry& e : table) {
    SCOPED_TRACE(e.what);
    ids = {42};
    scores = {42.0f};
    size_t size = 0;
    const std::string error = runtime_error_of([&] { size = e.call(); });
    if (error.empty()) {
      EXPECT_EQ(size, n);
    } else {
      EXPECT_EQ(ids, u32s{42});
      EXPECT_EQ(scores, std::vector<float>{42.0f});
    }
  }
  // Louvain with an edge type the graph lacks always raises.
  ids = {42};
  EXPECT_NE(runtime_error_of([&] { s.h.louvain(ids, count, "nope", "", 10, 10, 1); }), "");
  EXPECT_EQ(ids, u32s{42});
  db_handler fresh;
  EXPECT_EQ(runtime_error_of([&] { fresh.wcc(ids, count); }), "Database not loaded.");
}

}  // namespace
}  // namespace vorn::test::handler_training_test
