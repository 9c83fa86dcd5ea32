// Edge updates and defaults.
// Operations not yet built here answer 4 "Unsupported." and change nothing.
#include "graph/inmem-db/src/v2/graph_db.h"

namespace vorn::graph::memdb::v2 {

STATUS_ENUM graph_db::update_edge(const edge_id_basic& key, const std::string& type, const prop_row& props) {
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::update_edges(const std::vector<edge_id_basic>& keys, const std::vector<std::string>& types, const prop_rows& rows, long long& count, std::vector<edge_id>& updated) {
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::update_edges(const std::vector<edge_entity>& refs, const prop_rows& rows, long long& count, std::vector<edge_id>& updated) {
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::set_edge_props_default(const edge_id_basic& key, const std::string& type, const std::vector<std::string>& names) {
  return S_UNSUPPORTED;
}

}  // namespace vorn::graph::memdb::v2
