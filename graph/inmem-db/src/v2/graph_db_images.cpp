// Memory images: snapshot writing, restore from an image or from the storage rows.
// Operations not yet built here answer 4 "Unsupported." and change nothing.
#include "graph/inmem-db/src/v2/graph_db.h"

namespace vorn::graph::memdb::v2 {

STATUS_ENUM graph_db::create_snapshot(unsigned long long version) {
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::restore_from_snapshot(void* storage) {
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::restore_from_storage(graph_schema_s& schema) {
  return S_UNSUPPORTED;
}

}  // namespace vorn::graph::memdb::v2
