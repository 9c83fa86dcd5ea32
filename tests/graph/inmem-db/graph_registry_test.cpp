// The registry of graphs handed out by address: an integer is a graph only while the graph it was
// registered for lives, the registry never keeps a graph alive, and a lookup shares the graph.
#include "graph/inmem-db/src/graph_registry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <memory>
#include <thread>
#include <vector>

#include "graph/inmem-db/src/v2/store/graph_db.h"
#include "tests/support/mem_storage.h"

namespace vorn::test::graph_registry_test {
namespace {

using vorn::graph::memdb::find_registered_graph;
using vorn::graph::memdb::register_graph;
using vorn::graph::memdb::unregister_graph;
using vorn::graph::memdb::v2::graph_db;
using gdi_ptr = std::shared_ptr<vorn::graph::memdb::graph_data_interface2>;

// A graph over its own in-memory storage (the storage outlives the graph).
struct small_graph {
  mem_storage st;
  gdi_ptr g;
  small_graph() {
    graph_info_s info;
    info.node_slot_type = 8;
    info.edge_slot_type = 8;
    info.db_name = "r";
    g = std::make_shared<graph_db>(info, st, nullptr);
  }
};

STATUS_ENUM lookup(uint64_t address, gdi_ptr& out) { return find_registered_graph(address, out); }

TEST(GraphRegistry, AnAddressIsAGraphOnlyWhileItsGraphLives) {
  small_graph a;
  gdi_ptr found;
  const uint64_t address = register_graph(a.g);
  ASSERT_EQ(address, reinterpret_cast<uint64_t>(a.g.get()));
  ASSERT_EQ(lookup(address, found), S_OK);
  EXPECT_EQ(found, a.g) << "the registered object itself";
  EXPECT_EQ(a.g.use_count(), 2) << "the lookup shares the graph";
  found.reset();

  struct refusal {
    const char* what;
    uint64_t address;
    STATUS_ENUM status;
  };
  const std::vector<refusal> unknown = {
      {"zero", 0, S_INVALID_PARAMETER},
      {"never registered", address + 8, S_INVALID_PARAMETER},
  };
  for (const auto& c : unknown) {
    SCOPED_TRACE(c.what);
    gdi_ptr out = a.g;
    EXPECT_EQ(lookup(c.address, out), c.status);
    EXPECT_EQ(out, a.g) << "a refused lookup leaves the output alone";
  }
  EXPECT_EQ(register_graph(nullptr), 0u);

  // The registry holds no reference: the graph goes when its owner lets go, and the address is then
  // refused as destroyed, even while a new object may sit at the same address.
  std::weak_ptr<vorn::graph::memdb::graph_data_interface2> watch = a.g;
  a.g.reset();
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(lookup(address, found), S_DATABASE_NOT_LOADED);
  EXPECT_FALSE(found);

  // Unregistering drops the entry: the address is then unknown.
  small_graph b;
  const uint64_t b_address = register_graph(b.g);
  EXPECT_TRUE(unregister_graph(b.g));
  EXPECT_FALSE(unregister_graph(b.g)) << "nothing left to drop";
  EXPECT_FALSE(unregister_graph(nullptr));
  EXPECT_EQ(lookup(b_address, found), S_INVALID_PARAMETER);
}

TEST(GraphRegistry, ANewGraphAtAReusedAddressIsItsOwnEntry) {
  // Two graphs built one after the other in the same bytes (the registry's weak reference keeps a
  // control block, not the object's memory): the second has the first one's address.
  alignas(graph_db) static unsigned char bytes[sizeof(graph_db)];
  const auto in_place = [&](const graph_info_s& info, mem_storage& st) {
    return gdi_ptr(new (bytes) graph_db(info, st, nullptr), [](graph_db* g) { g->~graph_db(); });
  };
  mem_storage st;
  graph_info_s info;
  info.node_slot_type = 8;
  info.edge_slot_type = 8;
  info.db_name = "r";
  gdi_ptr first = in_place(info, st);
  const uint64_t address = register_graph(first);
  first.reset();
  gdi_ptr next = in_place(info, st);
  ASSERT_EQ(reinterpret_cast<uint64_t>(next.get()), address);

  gdi_ptr found;
  EXPECT_EQ(lookup(address, found), S_DATABASE_NOT_LOADED) << "the old registration does not name the new graph";
  EXPECT_FALSE(found);
  EXPECT_EQ(register_graph(next), address);
  ASSERT_EQ(lookup(address, found), S_OK);
  EXPECT_EQ(found, next);
  found.reset();
  EXPECT_TRUE(unregister_graph(next));
}

TEST(GraphRegistry, ConcurrentHostsAndLookups) {
  // Hosts register and drop their graphs while readers look them up: every lookup gets either the
  // registered graph or a refusal, never a different object.
  constexpr int HOSTS = 4, ROUNDS = 200;
  std::vector<small_graph> graphs(HOSTS);
  std::vector<uint64_t> addresses;
  for (auto& s : graphs) addresses.push_back(reinterpret_cast<uint64_t>(s.g.get()));
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int h = 0; h < HOSTS; ++h)
    threads.emplace_back([&, h] {
      for (int r = 0; r < ROUNDS; ++r) {
        register_graph(graphs[h].g);
        gdi_ptr out;
        const STATUS_ENUM s = lookup(addresses[(h + 1) % HOSTS], out);
        if (s == S_OK && out != graphs[(h + 1) % HOSTS].g) ++wrong;
        if (s != S_OK && s != S_INVALID_PARAMETER) ++wrong;
        unregister_graph(graphs[h].g);
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  gdi_ptr out;
  for (uint64_t a : addresses) EXPECT_EQ(lookup(a, out), S_INVALID_PARAMETER);
}

}  // namespace
}  // namespace vorn::test::graph_registry_test
