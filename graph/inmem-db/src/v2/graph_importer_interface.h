// graph_importer_interface: the bulk-import side of a loaded graph (handed out by
// graph_data_interface2::get_importer). The order of the virtual operations is fixed.
//
// Statuses: S_OK (0); S_DATABASE_NOT_LOADED (8) when the graph's store was closed or replaced since
// the graph was built (checked first, nothing touched); S_UNSUPPORTED (4) from
// import_from_projection; otherwise the status of the step that failed (a storage status, or
// S_INTERNAL_SERVER_ERROR (63) for a helper that could not be made).
//
// Exceptions: only vorn_exception leaves the file and data imports. Every import except fill_slots
// and import_from_subgraph first runs the graph's writability check, which throws S_NOT_WRITABLE
// (28) or S_INTERNAL_SERVER_ERROR (63) before anything is written. Faults of the input (an unknown
// type, a file that cannot be read: S_FILE_INACCESSIBLE (19), a bad header, a refused cell, a
// missing endpoint) are thrown with their status and a text naming them. import_node_from_file,
// import_edge_from_file, import_node_from_data and import_edge_from_data record the import's start
// and end in storage; they throw a caught vorn_exception on unchanged, and any other standard
// exception as vorn_exception(S_INTERNAL_SERVER_ERROR (63), "un-captured exception: <text>").
// import_from_subgraph throws S_INTERNAL_SERVER_ERROR (63) for a source of another geometry. An
// import undoes nothing of its own: rows already committed stay (see the import's own description
// in graph_db_importer.h).
//
// Thread-safety: an import is a write; callers run nothing else on the graph meanwhile. The import
// itself runs on the task scheduler's workers.
//
// Refused input leaves as vorn_exception (and no other exception type): S_INVALID_PARAMETER (7) for
// a column beyond the widest row read or not in the file's first data row, and for a value that is
// no value of its property; S_CONSTRAINT_VERIFICATION_FAILED (22) for a repeated unique key;
// S_NODE_NOT_EXIST (33) for a key that finds no node. The message names the file and line (or the
// caller's row), the columns and values, and the reason. A file without rows imports nothing and
// answers S_OK (0).
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bedrock/records/status.h"
#include "bedrock/records/visibility.h"
#include "graph/inmem-db/src/v2/graph_interface_types.h"

namespace vorn::graph::storage {
class storage_interface2;
}

namespace vorn::graph::memdb {

class graph_data_interface2;

class WEAVE_API graph_importer_interface {
 public:
  virtual ~graph_importer_interface();

  virtual STATUS_ENUM import_from_empty(const iconf_file_s& iconf) = 0;
  virtual STATUS_ENUM import_node_from_file(const std::string& type, const std::string& path) = 0;
  virtual STATUS_ENUM import_node_from_file(const iconf_file_item_s<iconf_node_item_s>& item) = 0;
  virtual STATUS_ENUM import_edge_from_file(const iconf_file_item_s<iconf_edge_item_s>& item) = 0;
  virtual STATUS_ENUM import_edge_from_file(const std::string& type, const std::string& path) = 0;
  virtual STATUS_ENUM import_node_from_data(const iconf_node_item_s& item,
                                            std::vector<std::vector<std::string>>& rows) = 0;
  virtual STATUS_ENUM import_edge_from_data(const iconf_edge_item_s& item,
                                            std::vector<std::vector<std::string>>& rows) = 0;
  virtual STATUS_ENUM import_from_subgraph(std::shared_ptr<graph_data_interface2>& source,
                                           storage::storage_interface2& source_storage, bool flag,
                                           tbb_fwd::concurrent_vector<edge_id>& edges,
                                           tbb_fwd::concurrent_vector<uint32_t>& nodes) = 0;
  virtual STATUS_ENUM fill_slots() = 0;
  // Not supported by the graph store: 4 "Unsupported.".
  virtual STATUS_ENUM import_from_projection(std::shared_ptr<graph_data_interface2>& source,
                                             storage::storage_interface2& source_storage);
};

}  // namespace vorn::graph::memdb
