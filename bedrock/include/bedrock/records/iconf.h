// Import-configuration records: which data files a bulk import reads and how their columns map
// onto the properties of node and edge types. Filled by the import-configuration readers
// (graph/inmem-db/src/v2/image/graph_db_loader.h), consumed by the importer. Plain values; the
// member functions are defined in libweave.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "bedrock/records/visibility.h"

namespace vorn::graph {

// One column of a data file and the property it fills.
struct iconf_prop_col_s {
  int32_t column = -1;  // 0-based column of the data file; -1 when not given
  std::string name;     // property name (of the type, or of the endpoint type for key columns)
};

// What every conf of a data file holds.
struct WEAVE_API iconf_item_s {
  std::string type;  // node or edge type name
  uint8_t flag = 0;  // always 0 as read from a configuration
  std::vector<iconf_prop_col_s> props;
  int32_t max_column = -1;  // largest column named anywhere in the conf; -1 when none
  bool mini_batch_mode = true;
  bool low_mem_mode = false;  // true unloads the adjacency table during mini-batch edge imports
  bool blacklist_mode = false;
};

struct WEAVE_API iconf_node_item_s : iconf_item_s {
  // Whether one column carries two or more properties; with msg, "duplicate columns" followed by
  // ", column(<c>):[<names>]" for each such column in ascending column order.
  bool has_dup_cols(std::string* msg = nullptr) const;
};

// How one endpoint of an edge row is found: its node type and the key columns of a unique index.
struct iconf_endpoint_s {
  std::string type;
  std::vector<iconf_prop_col_s> unique;
};

struct WEAVE_API iconf_edge_item_s : iconf_item_s {
  iconf_endpoint_s start_node;
  iconf_endpoint_s end_node;

  // The same over the property columns and the key columns (named "start_node.<p>" and
  // "end_node.<p>"), so a key and a property on one column are duplicates too.
  bool has_dup_cols(std::string* msg = nullptr) const;
  // The key columns and their property names of one side; false when the side has none or a key
  // column is negative (the outputs then hold the entries copied up to that column).
  bool get_start_node_unique(std::vector<int32_t>& cols, std::vector<std::string>& names) const;
  bool get_end_node_unique(std::vector<int32_t>& cols, std::vector<std::string>& names) const;
};

// Whether a file type word names a kind of data file the importer reads ("csv", "shp", any case).
WEAVE_API bool iconf_file_type_valid(const std::string& file_type);

// One data file: its path (for "shp" the directory holding the shapefile), the shapefile's base
// name (node files only), its kind ("csv" or "shp") and what it holds.
template <class T>
struct iconf_file_item_s {
  std::string path;
  std::string file_name;
  std::string file_type;
  T conf;

  // Whether the file type is "csv" or "shp" in any letter case.
  bool is_valid() const { return iconf_file_type_valid(file_type); }
};

struct iconf_file_s {
  std::string db_name;
  std::vector<iconf_file_item_s<iconf_node_item_s>> nodes;
  std::vector<iconf_file_item_s<iconf_edge_item_s>> edges;
};

}  // namespace vorn::graph
