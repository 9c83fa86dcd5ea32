// graph_db_loader: reads graph schema files and import configurations into their records.
//
// Schema texts: every fault is thrown as vorn_exception (7 for a text that is not JSON or of the
// wrong structure); fields the text does not set keep the caller's values. Import configurations:
// statuses are returned (20 for a text that is not JSON, 7 for the wrong structure). Data-file
// paths come back canonical; read relative to the configuration's directory they must stay
// below it.
//
// Thread-safety: stateless; any thread at once.
#pragma once
#include <string>

#include "common/records/iconf.h"
#include "common/records/schema.h"
#include "common/records/status.h"

namespace vorn::graph::memdb::v2 {

class graph_db_loader {
 public:
  static STATUS_ENUM load_schema_from_json(const std::string& text, graph_schema_s& schema);
  // The file form: a missing path throws 19 (utils::path::is_valid_file), a directory reads as an
  // empty text (7), a file that cannot be read throws 19 "file inaccessible: <path>".
  static STATUS_ENUM load_schema_from_file(const std::string& path, graph_schema_s& schema);

  // A whole configuration. With a non-empty base directory every data-file path is read as
  // <base>/<path> and must stay below the base directory (else 7).
  static STATUS_ENUM load_iconf_from_json(const std::string& text, const std::string& base_dir,
                                          iconf_file_s& conf);
  // The file form; with relative set the base directory is the configuration file's directory.
  static STATUS_ENUM load_iconf_from_file(const std::string& path, iconf_file_s& conf, bool relative);
  // One file item (T: iconf_node_item_s or iconf_edge_item_s); "file_name" is not read here.
  template <class T>
  static STATUS_ENUM load_iconf_item_from_json(const std::string& text, iconf_file_item_s<T>& item);
};

}  // namespace vorn::graph::memdb::v2
