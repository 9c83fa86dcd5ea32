// (being written)
#include "graph/inmem-db/src/v2/graph_db.h"

namespace vorn::graph::memdb::v2 {

STATUS_ENUM graph_db::add_node(const std::string& type, const prop_rows& rows, std::vector<long long>& failed, std::vector<int>& ids) {
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::add_or_update_node(const std::string& type, const prop_rows& rows, std::vector<long long>& failed, std::vector<int>& ids) {
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::update_node(uint32_t id, const prop_row& props) {
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::update_nodes(const std::vector<uint32_t>& ids, const prop_rows& rows, long long& count, std::vector<int>& updated) {
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::update_nodes(const std::vector<node_entity>& keys, const prop_rows& rows, long long& count, std::vector<int>& updated) {
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::set_node_props_default(uint32_t id, const std::vector<std::string>& names) {
  return S_UNSUPPORTED;
}


}  // namespace vorn::graph::memdb::v2
