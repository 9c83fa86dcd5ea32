// Node and edge removal.
// Operations not yet built here answer 4 "Unsupported." and change nothing.
#include "graph/inmem-db/src/v2/graph_db.h"

namespace vorn::graph::memdb::v2 {

STATUS_ENUM graph_db::remove_node(uint32_t id) {
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::remove_nodes(const std::vector<node_entity>& keys, Batch_Operation_Model model, std::vector<long long>& failed, std::vector<uint32_t>& removed) {
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::remove_edge(const edge_id_basic& key, const std::string& type) {
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::remove_edge(uint32_t start, uint32_t end, const std::string& type) {
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::remove_edge(const node_entity& start, const node_entity& end, const std::string& type) {
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::remove_edge(const std::vector<node_entity>& starts, const std::vector<node_entity>& ends, const std::vector<std::string>& types, Batch_Operation_Model model, std::vector<long long>& failed) {
  return S_UNSUPPORTED;
}

}  // namespace vorn::graph::memdb::v2
