// The registry of graph objects that a host hands to training code by address.
//
// A host that loads libweave and gives one of its graphs to a Python training process passes the
// graph as a plain integer (the process boundary allows nothing else). An integer is never trusted
// as a pointer: the host registers the graph first, and the data handler accepts an address only
// when it finds it here. The registry keeps a weak reference, keyed by the graph object's address,
// so it never keeps a graph alive; a lookup hands back a shared reference, so the graph cannot go
// away under the handler that took it.
//
//   register_graph(g)      -> the address to hand out (g.get() as an integer); registering again
//                             replaces the entry of that address (a new object at a reused address)
//   unregister_graph(g)    -> drops the entry of g's address; true when there was one
//   find_registered_graph  -> S_OK with the graph; S_INVALID_PARAMETER (7) for an address never
//                             registered (or 0); S_DATABASE_NOT_LOADED (8) for a graph that was
//                             registered and has been destroyed since (7 again once the registry,
//                             grown large, has pruned the entries of destroyed graphs)
//
// Addresses are never logged.
//
// Thread-safety: every operation may be called from any thread at any time (one mutex).
#pragma once
#include "bedrock/records/visibility.h"
#include <cstdint>
#include <memory>

#include "bedrock/records/status.h"

namespace vorn::graph::memdb {

class graph_data_interface2;

// An empty pointer is not registered and gives 0.
WEAVE_API uint64_t register_graph(const std::shared_ptr<graph_data_interface2>& graph);
WEAVE_API bool unregister_graph(const std::shared_ptr<graph_data_interface2>& graph);
WEAVE_API STATUS_ENUM find_registered_graph(uint64_t address, std::shared_ptr<graph_data_interface2>& graph);

}  // namespace vorn::graph::memdb
