// The remote form of restore_graph: the pull of a whole graph from another database server over
// the oplog RPC service and a raw socket. The pull itself (authentication, privilege check, resync
// request, the 2-byte handle) is the remote data synchronizer's; the catalogue receives, installs
// and loads what it is sent.
#include "bedrock/log.h"
#include "graph/inmem-db/src/db_manager.h"
#include "graph/inmem-db/src/db_manager_internal.h"

namespace vorn::graph::memdb {

// REMOTE-PULL SEAM: this build has no oplog RPC client, so a pull answers S_UNSUPPORTED (4). With
// the synchronizer present, this function builds it from the catalogue's configuration and the
// checked address and returns its pull's status.
STATUS_ENUM db_manager::pull_remote_graph(const std::string& ip, int rpc_port, int socket_port, std::string&,
                                          std::string&, const std::string& db_name, const std::string& name) {
  VORN_LOG(2, 3, kCatalogueSource) << "cannot pull graph " << db_name << " from " << ip << ":" << rpc_port << ":"
                                   << socket_port << " into " << name
                                   << ": this build has no oplog RPC client";
  return S_UNSUPPORTED;
}

}  // namespace vorn::graph::memdb
