// Import-configuration records: which data files a bulk import reads and how their columns map
// onto the properties of node and edge types. Filled by the import-configuration readers
// (graph/inmem-db/src/v2/graph_db_loader.h), consumed by the importer. Plain values.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace vorn::graph {

// One column of a data file and the property it fills.
struct iconf_prop_col_s {
  int32_t column = -1;  // 0-based column of the data file; -1 when not given
  std::string name;     // property name (of the type, or of the endpoint type for key columns)
};

// What every conf of a data file holds.
struct iconf_item_s {
  std::string type;  // node or edge type name
  uint8_t flag = 0;  // always 0 as read from a configuration
  std::vector<iconf_prop_col_s> props;
  int32_t max_column = -1;  // largest column named anywhere in the conf; -1 when none
  bool mini_batch_mode = true;
  bool low_mem_mode = true;
  bool blacklist_mode = false;
};

struct iconf_node_item_s : iconf_item_s {};

// How one endpoint of an edge row is found: its node type and the key columns of a unique index.
struct iconf_endpoint_s {
  std::string type;
  std::vector<iconf_prop_col_s> unique;
};

struct iconf_edge_item_s : iconf_item_s {
  iconf_endpoint_s start_node;
  iconf_endpoint_s end_node;
};

// One data file: its path (for "shp" the directory holding the shapefile), the shapefile's base
// name (node files only), its kind ("csv" or "shp") and what it holds.
template <class T>
struct iconf_file_item_s {
  std::string path;
  std::string file_name;
  std::string file_type;
  T conf;
};

struct iconf_file_s {
  std::string db_name;
  std::vector<iconf_file_item_s<iconf_node_item_s>> nodes;
  std::vector<iconf_file_item_s<iconf_edge_item_s>> edges;
};

}  // namespace vorn::graph
