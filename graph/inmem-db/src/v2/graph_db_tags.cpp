// Node tags.
// Operations not yet built here answer 4 "Unsupported." and change nothing.
#include "graph/inmem-db/src/v2/graph_db.h"

namespace vorn::graph::memdb::v2 {

STATUS_ENUM graph_db::set_node_tag(int tag, const std::vector<int>& ids) {
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::view_node_tag(std::map<int, int>& counts) {
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::get_node_tag_with_ids(const std::vector<int>& ids, tag_map& result) {
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::get_node_tag_with_tags(const std::vector<int>& tags, bool exact, tag_map& result) {
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::remove_node_tag(const std::vector<int>& tags) {
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::remove_node_tag_with_specific(const std::map<int, std::vector<int>>& tags_by_node) {
  return S_UNSUPPORTED;
}

}  // namespace vorn::graph::memdb::v2
