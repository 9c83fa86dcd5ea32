// The registry of graph objects handed out by address (see graph_registry.h).
#include "graph/inmem-db/src/graph_registry.h"

#include <unordered_map>

#include "bedrock/locks.h"

namespace vorn::graph::memdb {

namespace {

constexpr size_t PRUNE_AT = 1024;

struct registry {
  locks::mutex mu;
  std::unordered_map<uint64_t, std::weak_ptr<graph_data_interface2>> graphs VORN_GUARDED_BY(mu);
};

registry& the_registry() {
  static registry* r = new registry;  // never destroyed: hosts may unregister during exit
  return *r;
}

uint64_t address_of(const graph_data_interface2* g) { return reinterpret_cast<uint64_t>(g); }

}  // namespace

uint64_t register_graph(const std::shared_ptr<graph_data_interface2>& graph) {
  if (!graph) return 0;
  registry& r = the_registry();
  locks::unique_lock lock(r.mu);
  // Entries of destroyed graphs stay (a lookup then says "destroyed" rather than "unknown") until
  // the table grows large; then they go.
  if (r.graphs.size() >= PRUNE_AT)
    for (auto it = r.graphs.begin(); it != r.graphs.end();) {
      if (it->second.expired()) it = r.graphs.erase(it);
      else ++it;
    }
  const uint64_t a = address_of(graph.get());
  r.graphs[a] = graph;
  return a;
}

bool unregister_graph(const std::shared_ptr<graph_data_interface2>& graph) {
  if (!graph) return false;
  registry& r = the_registry();
  locks::unique_lock lock(r.mu);
  return r.graphs.erase(address_of(graph.get())) != 0;
}

STATUS_ENUM find_registered_graph(uint64_t address, std::shared_ptr<graph_data_interface2>& graph) {
  registry& r = the_registry();
  locks::unique_lock lock(r.mu);
  const auto it = address == 0 ? r.graphs.end() : r.graphs.find(address);
  if (it == r.graphs.end()) return S_INVALID_PARAMETER;
  std::shared_ptr<graph_data_interface2> g = it->second.lock();
  if (!g) return S_DATABASE_NOT_LOADED;
  graph = std::move(g);
  return S_OK;
}

}  // namespace vorn::graph::memdb
