// graph_importer_interface: the bulk-import side of a loaded graph (handed out by
// graph_data_interface2::get_importer). The order of the virtual operations is fixed.
//
// Thread-safety: an import is a write; callers run nothing else on the graph meanwhile.
//
// Refused input leaves as vorn_exception (and no other exception type): 7 for a column beyond the
// widest row read or not in the file's first data row, and for a value that is no value of its
// property; 22 for a repeated unique key; 33 for a key that finds no node. The message names the
// file and line (or the caller's row), the columns and values, and the reason. A file without rows
// imports nothing and answers 0.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/records/status.h"
#include "common/records/visibility.h"
#include "graph/inmem-db/src/v2/graph_interface_types.h"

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
                                           tbb::concurrent_vector<edge_id>& edges,
                                           tbb::concurrent_vector<uint32_t>& nodes) = 0;
  virtual STATUS_ENUM fill_slots() = 0;
  // Not supported by the graph store: 4 "Unsupported.".
  virtual STATUS_ENUM import_from_projection(std::shared_ptr<graph_data_interface2>& source,
                                             storage::storage_interface2& source_storage);
};

}  // namespace vorn::graph::memdb
