// Projection of a loaded graph onto a new schema.
// Operations not yet built here answer 4 "Unsupported." and change nothing.
#include "graph/inmem-db/src/v2/graph_db.h"

namespace vorn::graph::memdb::v2 {

STATUS_ENUM graph_db::project_to(const graph_schema_s& target) {
  return S_UNSUPPORTED;
}

}  // namespace vorn::graph::memdb::v2
