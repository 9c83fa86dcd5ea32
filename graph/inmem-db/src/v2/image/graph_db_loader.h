// graph_db_loader: builds graph objects (create_gdi) and carries the tables of one into another
// (rebuild_all_*); it reads graph schema files and import configurations through the readers it
// inherits (graph_file_readers, import/file_readers.h).
//
// Graph objects: create_gdi is the one builder of a graph object. It resolves "auto" slot widths
// (0xFFFF) to the preferred widths of the schema (utils::property::cal_slot_type) in place, builds
// the graph over the storage and, with create_types, writes the graph settings and defines every
// node and edge type of the schema; the first non-zero status of that writing is thrown (a graph
// is never left silently missing a type). With a keep-alive pointer the graph object shares the
// ownership of its storage object, which then outlives the storage manager.
//
// Thread-safety: stateless; any thread at once (a graph being built or carried over belongs to the
// caller for the length of the call).
#pragma once
#include <memory>
#include <string>

#include "bedrock/records/iconf.h"
#include "bedrock/records/schema.h"
#include "bedrock/records/status.h"
#include "bedrock/records/visibility.h"
#include "graph/inmem-db/src/v2/import/file_readers.h"

namespace vorn::graph::storage {
class storage_interface2;
}

namespace vorn::graph::memdb {
class db_manager;
class graph_data_interface2;
}  // namespace vorn::graph::memdb

namespace vorn::graph::memdb::v2 {

class WEAVE_API graph_db_loader : public graph_file_readers {
 public:
  // The file readers (load_schema_*, load_iconf_*) are graph_file_readers' (import/file_readers.h).

  // Never returns an empty pointer; failures are thrown (vorn_exception, or 63 "un-captured
  // exception: ..." for another standard exception of the graph constructor).
  static std::shared_ptr<graph_data_interface2> create_gdi(
      graph_schema_s& schema, storage::storage_interface2& storage, const db_manager* manager,
      bool create_types, bool place_slots, std::shared_ptr<storage::storage_interface2> keep_alive = {});

  // The node table (with the black list, the tag lists and the node count) of src goes to dst:
  // moved with equal node slot widths, copied otherwise. Throws S_INTERNAL_SERVER_ERROR (63)
  // "invalid gdi." for an empty pointer and the converter's failures. 0.
  static STATUS_ENUM rebuild_all_node(std::shared_ptr<graph_data_interface2>& src,
                                      std::shared_ptr<graph_data_interface2>& dst);
  // The out-table and the in-table (with the edge count) of src go to dst: moved with equal edge
  // slot widths, copied otherwise. Throws S_INTERNAL_SERVER_ERROR (63) "invalid gdi." or "memory
  // check failed: invalid gdi" and the converter's failures. 0.
  static STATUS_ENUM rebuild_all_edge(std::shared_ptr<graph_data_interface2>& src,
                                      std::shared_ptr<graph_data_interface2>& dst);
};

}  // namespace vorn::graph::memdb::v2
