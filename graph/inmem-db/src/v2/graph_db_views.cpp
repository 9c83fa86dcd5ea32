// Adjacency table attach/detach/rebuild, whole-graph view and extraction.
// Operations not yet built here answer 4 "Unsupported." and change nothing.
#include "graph/inmem-db/src/v2/graph_db.h"

namespace vorn::graph::memdb::v2 {

STATUS_ENUM graph_db::load_adj_table() {
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::unload_adj_table() {
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::rebuild_adj_table() {
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::get_global_view(graph_global_view_s& view, std::string* report) {
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::get_basic_graph(tbb::concurrent_set<edge_id_adj>& pairs, tbb::concurrent_set<node_entity_i>& nodes, std::vector<std::string>& node_type_names, std::vector<std::string>& edge_type_names, bool by_range, uint32_t start, const std::vector<int>& ids, uint32_t limit) {
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::get_rel_graph(tbb::concurrent_set<edge_id>& edges, tbb::concurrent_set<node_entity_i>& nodes, std::vector<std::string>& node_type_names, std::vector<std::string>& edge_type_names, bool by_range, uint32_t start, const std::vector<int>& ids, uint32_t limit) {
  return S_UNSUPPORTED;
}

}  // namespace vorn::graph::memdb::v2
