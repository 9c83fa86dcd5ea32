// The remote form of restore_graph: the pull of a whole graph from another database server over
// the oplog RPC service and a raw socket. The pull itself (authentication, privilege check, resync
// request, the 2-byte handle) is the remote data synchronizer's; it calls back into this catalogue
// to receive, install and load what it is sent.
#include "graph/inmem-db/src/db_manager.h"
#include "graph/inmem-db/src/remote_data_synchronizer.h"

namespace vorn::graph::memdb {

STATUS_ENUM db_manager::pull_remote_graph(const std::string& ip, int rpc_port, int socket_port, std::string& user,
                                          std::string& password, const std::string& db_name, const std::string& name) {
  remote_data_synchronizer sync(conf, user, password, ip, rpc_port, socket_port);
  return sync.pull_db_files_with_socket(db_name, name, this);
}

}  // namespace vorn::graph::memdb
