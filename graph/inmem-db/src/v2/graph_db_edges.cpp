// (being written)
#include "graph/inmem-db/src/v2/graph_db.h"

namespace vorn::graph::memdb::v2 {

STATUS_ENUM graph_db::add_edge(const std::string& type, const std::vector<node_entity>& starts, const std::vector<node_entity>& ends, const prop_rows& rows, Batch_Operation_Model model, std::vector<long long>& failed, std::vector<edge_id>& edges) {
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::add_edge(const std::string& type, const std::vector<uint32_t>& starts, const std::vector<uint32_t>& ends, const prop_rows& rows, long long& count, std::vector<edge_id>& edges) {
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::add_or_update_edge(const std::string& type, const std::vector<node_entity>& starts, const std::vector<node_entity>& ends, const prop_rows& rows, Batch_Operation_Model model, std::vector<long long>& failed, std::vector<edge_id>& edges) {
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::add_or_update_edge(const std::string& type, const std::vector<uint32_t>& starts, const std::vector<uint32_t>& ends, const prop_rows& rows, long long& count, std::vector<edge_id>& edges) {
  return S_UNSUPPORTED;
}


}  // namespace vorn::graph::memdb::v2
