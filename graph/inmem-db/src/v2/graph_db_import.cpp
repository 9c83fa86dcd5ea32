// Import entry points (graph_importer_interface).
// Operations not yet built here answer 4 "Unsupported." and change nothing.
#include "graph/inmem-db/src/v2/graph_db.h"

namespace vorn::graph::memdb::v2 {

STATUS_ENUM graph_db::import_from_empty(const iconf_file_s& iconf) {
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::import_from_subgraph(std::shared_ptr<graph_data_interface2>& source, storage::storage_interface2& source_storage, bool flag, tbb::concurrent_vector<edge_id>& edges, tbb::concurrent_vector<uint32_t>& nodes) {
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::import_node_from_file(const std::string& type, const std::string& path) {
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::import_node_from_file(const iconf_file_item_s<iconf_node_item_s>& item) {
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::import_node_from_data(const iconf_node_item_s& item, std::vector<std::vector<std::string>>& rows) {
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::import_edge_from_file(const std::string& type, const std::string& path) {
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::import_edge_from_file(const iconf_file_item_s<iconf_edge_item_s>& item) {
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::import_edge_from_data(const iconf_edge_item_s& item, std::vector<std::vector<std::string>>& rows) {
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::fill_slots() {
  return S_UNSUPPORTED;
}

}  // namespace vorn::graph::memdb::v2
