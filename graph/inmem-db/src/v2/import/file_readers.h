// Readers of the graph schema file and of import configurations: the file helpers every loader and
// importer uses, and the single-item forms of the import configuration (the property type words
// are utils::property::parse_type, slot_layout.h), and the whole-file readers (graph_file_readers,
// which graph_db_loader hands on).
//
// Thread-safety: every function here is stateless and may run on any thread at once.
#pragma once
#include <string>

#include "bedrock/records/iconf.h"
#include "bedrock/records/schema.h"
#include "bedrock/records/status.h"
#include "bedrock/records/visibility.h"

namespace vorn::graph::utils {

namespace path {
// True for an existing entry that is not a directory, false for a directory. A path that does not
// exist, or that the file system cannot examine, throws vorn_exception(S_FILE_INACCESSIBLE (19),
// "invalid file: <path> (code: <errno of the existence test>, <errno of the directory test>).").
WEAVE_API bool is_valid_file(const std::string& path);
// The absolute, normalised form of a path (symbolic links of its existing prefix resolved; the
// rest need not exist), without a trailing separator. 0, or 19 when the file system refuses to
// examine a component; S_INVALID_PARAMETER (7) for an empty path or one holding a NUL byte.
WEAVE_API STATUS_ENUM canonical(const std::string& path, std::string& out);
// Whether a canonical path is the canonical directory dir or lies below it.
WEAVE_API bool is_within(const std::string& path, const std::string& dir);
}  // namespace path

// A fresh schema (flags false, both widths automatic, no name, no types) loaded from a schema
// text; the loader's exceptions propagate.
WEAVE_API graph_schema_s parse_schema_from_json(const std::string& text);

namespace iconf_utils {
// One node or edge conf object given as text, read into a fresh item. A faulty text throws
// vorn_exception(<status>, "parser node item failed." / "parser edge item failed.").
WEAVE_API iconf_node_item_s parser_node_item(const std::string& text);
WEAVE_API iconf_edge_item_s parser_edge_item(const std::string& text);
}  // namespace iconf_utils

}  // namespace vorn::graph::utils

namespace vorn::graph::memdb::v2 {

namespace utils::file {
// Reads a whole file, byte for byte, into out. 0; S_FILE_INACCESSIBLE (19) when the file cannot be
// opened or read (a warning is logged and out is left as it was).
WEAVE_API STATUS_ENUM read_str_from_file(const std::string& path, std::string& out);
}  // namespace utils::file

namespace json_parser {
// One conf object given as text: S_INVALID_PARAMETER (7) when the text is not JSON or the conf is
// faulty, else S_OK (0).
WEAVE_API STATUS_ENUM parse_iconf_node_item(const std::string& text, iconf_node_item_s& item);
WEAVE_API STATUS_ENUM parse_iconf_edge_item(const std::string& text, iconf_edge_item_s& item);
}  // namespace json_parser

// The whole-file readers. Schema texts: every fault is thrown as vorn_exception (7 for a text that
// is not JSON or of the wrong structure); fields the text does not set keep the caller's values.
// Import configurations: statuses are returned (20 for a text that is not JSON, 7 for the wrong
// structure). Data-file paths come back canonical; read relative to the configuration's directory
// they must stay below it. Callers name them through graph_db_loader (image/graph_db_loader.h).
class WEAVE_API graph_file_readers {
 public:
  static STATUS_ENUM load_schema_from_json(const std::string& text, graph_schema_s& schema);
  // The file form: a missing path throws S_FILE_INACCESSIBLE (19) (utils::path::is_valid_file), a
  // directory reads as an empty text (7), a file that cannot be read throws
  // S_FILE_INACCESSIBLE (19) "file inaccessible: <path>".
  static STATUS_ENUM load_schema_from_file(const std::string& path, graph_schema_s& schema);

  // A whole configuration. With a non-empty base directory every data-file path is read as
  // <base>/<path> and must stay below the base directory (else S_INVALID_PARAMETER (7)). why (when
  // given) receives what a refusal of the text is about (where the JSON reader stopped, the key or
  // the data path refused).
  static STATUS_ENUM load_iconf_from_json(const std::string& text, const std::string& base_dir,
                                          iconf_file_s& conf, std::string* why = nullptr);
  // The file form; with relative set the base directory is the configuration file's directory.
  static STATUS_ENUM load_iconf_from_file(const std::string& path, iconf_file_s& conf, bool relative,
                                          std::string* why = nullptr);
  // One file item (T: iconf_node_item_s or iconf_edge_item_s); "file_name" is not read here.
  template <class T>
  static STATUS_ENUM load_iconf_item_from_json(const std::string& text, iconf_file_item_s<T>& item);

};

}  // namespace vorn::graph::memdb::v2
