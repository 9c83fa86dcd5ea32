// graph_db_loader: reads graph schema files and import configurations into their records, and
// builds graph objects (create_gdi) and carries the tables of one into another (rebuild_all_*).
//
// Schema texts: every fault is thrown as vorn_exception (7 for a text that is not JSON or of the
// wrong structure); fields the text does not set keep the caller's values. Import configurations:
// statuses are returned (20 for a text that is not JSON, 7 for the wrong structure). Data-file
// paths come back canonical; read relative to the configuration's directory they must stay
// below it.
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

namespace vorn::graph::storage {
class storage_interface2;
}

namespace vorn::graph::memdb {
class db_manager;
class graph_data_interface2;
}  // namespace vorn::graph::memdb

namespace vorn::graph::memdb::v2 {

class WEAVE_API graph_db_loader {
 public:
  static STATUS_ENUM load_schema_from_json(const std::string& text, graph_schema_s& schema);
  // The file form: a missing path throws S_FILE_INACCESSIBLE (19) (utils::path::is_valid_file), a
  // directory reads as an empty text (7), a file that cannot be read throws
  // S_FILE_INACCESSIBLE (19) "file inaccessible: <path>".
  static STATUS_ENUM load_schema_from_file(const std::string& path, graph_schema_s& schema);

  // A whole configuration. With a non-empty base directory every data-file path is read as
  // <base>/<path> and must stay below the base directory (else S_INVALID_PARAMETER (7)).
  static STATUS_ENUM load_iconf_from_json(const std::string& text, const std::string& base_dir,
                                          iconf_file_s& conf);
  // The file form; with relative set the base directory is the configuration file's directory.
  static STATUS_ENUM load_iconf_from_file(const std::string& path, iconf_file_s& conf, bool relative);
  // One file item (T: iconf_node_item_s or iconf_edge_item_s); "file_name" is not read here.
  template <class T>
  static STATUS_ENUM load_iconf_item_from_json(const std::string& text, iconf_file_item_s<T>& item);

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
