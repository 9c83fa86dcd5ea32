// Steps shared by the node and edge imports: data-file checks, defaults, the node commit into the
// node table, endpoint lookups and the in-table growth.
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>

#include "bedrock/huge_pages.h"
#include "graph/inmem-db/src/v2/import/file_readers.h"
#include "graph/inmem-db/src/v2/import/importer_internal.h"
#include "graph/inmem-db/src/v2/store/table_memory.h"
#include "graph/streaming/row_scanner.h"

namespace vorn::graph::memdb::v2 {

namespace import_detail {

std::string checked_data_file(const std::string& path) {
  std::string canonical;
  if (vorn::graph::utils::path::canonical(path, canonical) != S_OK) {
    throw vorn_exception(S_FILE_INACCESSIBLE, "invalid file path: " + path);
  }
  // A missing path throws S_FILE_INACCESSIBLE (19) from is_valid_file; a directory, a device or a
  // pipe is no data file.
  std::error_code ec;
  if (!vorn::graph::utils::path::is_valid_file(canonical) || !std::filesystem::is_regular_file(canonical, ec)) {
    throw vorn_exception(S_FILE_INACCESSIBLE, "invalid file path: " + path);
  }
  return canonical;
}

namespace {

// The canonical form of a path the user named; empty when it has none (a NUL byte, say).
std::string canonical_or_empty(const std::string& path) {
  std::string canonical;
  if (vorn::graph::utils::path::canonical(path, canonical) != S_OK) return {};
  return canonical;
}

bool regular_file(const std::string& path) {
  std::error_code ec;
  return !path.empty() && std::filesystem::is_regular_file(path, ec);
}

template <class Item>
graph_db_importer::item_files check_item_files(const iconf_file_item_s<Item>& item, const char* kind,
                                               bool shapefiles) {
  if (!item.is_valid()) {
    throw vorn_exception(S_INVALID_PARAMETER, string_util::str_format("invalid file type: %s, %s type: %s",
                                                                      item.file_type.c_str(), kind,
                                                                      item.conf.type.c_str()));
  }
  graph_db_importer::item_files out;
  if (!string_util::equals_ignore_case(item.file_type, "shp")) {
    out.path = canonical_or_empty(item.path);
    if (!regular_file(out.path))
      throw vorn_exception(S_FILE_INACCESSIBLE, std::string(kind) + " file inaccessible: " + item.path);
    return out;
  }
  if (!shapefiles && kind[0] == 'e') {
    throw vorn_exception(S_INVALID_PARAMETER,
                         string_util::str_format("invalid file type: %s, edge type: %s: edges are read from delimited "
                                                 "files (\"csv\") only",
                                                 item.file_type.c_str(), item.conf.type.c_str()));
  }
  if (!shapefiles) {
    throw vorn_exception(
        S_INVALID_PARAMETER,
        string_util::str_format("invalid file type: %s, %s type: %s: the import of a whole configuration reads "
                                "delimited files (\"csv\") only; a shapefile (%s in %s) is imported into a node "
                                "type with import_node_from_file",
                                item.file_type.c_str(), kind, item.conf.type.c_str(), item.file_name.c_str(),
                                item.path.c_str()));
  }
  const std::string dir = canonical_or_empty(item.path);
  if (dir.empty() || !is_valid_dir(dir))
    throw vorn_exception(S_FILE_INACCESSIBLE, string_util::str_format("invalid directory path: %s", item.path.c_str()));
  out.path = dir == "/" ? dir : dir + "/";
  out.shapefile = true;
  for (const char* ext : {".shp", ".dbf"}) {
    const std::string file = out.path + item.file_name + ext;
    // The file name is one name in the directory, never a path of its own.
    if (item.file_name.empty() || item.file_name.find('/') != std::string::npos || !regular_file(file)) {
      throw vorn_exception(S_FILE_INACCESSIBLE,
                           std::string(ext[1] == 's' ? "invalid shp file path: " : "invalid dbf file path: ") + file);
    }
  }
  return out;
}

}  // namespace

bool is_valid_dir(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    const int e = errno;
    if (e == ENOENT || e == ENOTDIR) return false;
    throw vorn_exception(S_FILE_INACCESSIBLE,
                         string_util::str_format("invalid directory: %s (code: %d, %d).", path.c_str(), e, 0));
  }
  return S_ISDIR(st.st_mode);
}

void check_known_columns(const entity_schema_s& schema, const std::vector<iconf_prop_col_s>& cols,
                         const char* kind) {
  for (const auto& c : cols) {
    if (!schema.find_prop(c.name)) {
      throw vorn_exception(S_UNSUPPORTED, string_util::str_format("invalid property: %s, %s type: %s", c.name.c_str(),
                                                                  kind, schema.type.c_str()));
    }
  }
}

std::vector<named_column> configured_columns(const iconf_node_item_s& item) {
  std::vector<named_column> out;
  for (const auto& c : item.props) out.push_back({c.column, c.name});
  return out;
}

std::vector<named_column> configured_columns(const iconf_edge_item_s& item) {
  std::vector<named_column> out;
  for (const auto& c : item.props) out.push_back({c.column, c.name});
  for (const auto& c : item.start_node.unique) out.push_back({c.column, "start_node." + c.name});
  for (const auto& c : item.end_node.unique) out.push_back({c.column, "end_node." + c.name});
  return out;
}

uint32_t column_count(const iconf_item_s& item, const std::vector<named_column>& cols, const std::string& source) {
  using streaming::file::MAX_COLUMNS;
  // Each named column and the recorded highest one (which a caller may set by hand) are checked;
  // the count is the highest + 1, in 64 bits so that INT32_MAX + 1 cannot wrap.
  const named_column* widest = nullptr;
  for (const auto& c : cols)
    if (widest == nullptr || c.column > widest->column) widest = &c;
  const int64_t named = widest ? widest->column : -1;
  const int64_t highest = std::max<int64_t>(named, item.max_column);
  if (highest >= static_cast<int64_t>(MAX_COLUMNS)) {
    const std::string name = named == highest ? " (" + widest->name + ")" : std::string();
    throw vorn_exception(S_INVALID_PARAMETER,
                         string_util::str_format("column %lld%s of %s is beyond the widest row read: columns are "
                                                 "numbered from 0 to %u",
                                                 static_cast<long long>(highest), name.c_str(), source.c_str(),
                                                 MAX_COLUMNS - 1));
  }
  return item.max_column < 0 ? 0u : static_cast<uint32_t>(int64_t{item.max_column} + 1);
}

void check_columns_present(const std::string& path, bool has_header, char sep,
                           const std::vector<streaming::file::ColumnType>& kinds, uint32_t columns,
                           const std::vector<named_column>& cols) {
  std::string row;
  if (!streaming::file::general_file_loader::get_row(row, path, has_header ? 1 : 0)) return;
  const uint32_t width = streaming::file::scan::row_width(
      row, sep, kinds.size() == columns ? kinds.data() : nullptr, columns);
  const named_column* missing = nullptr;
  for (const auto& c : cols) {
    if (c.column >= 0 && static_cast<uint32_t>(c.column) >= width && (!missing || c.column < missing->column)) {
      missing = &c;
    }
  }
  if (!missing) return;
  throw vorn_exception(
      S_INVALID_PARAMETER,
      string_util::str_format("column %d (%s) is not in the rows of %s: its %s has %u cell%s (columns "
                              "are numbered from 0; is the separator '%s' the one the file uses?)",
                              missing->column, missing->name.c_str(), path.c_str(),
                              has_header ? "first data row" : "first row", width, width == 1 ? "" : "s",
                              sep == '\t' ? "\\t" : std::string(1, sep).c_str()));
}

std::vector<size_t> kept_positions(const std::vector<std::vector<std::string>>& rows) {
  std::vector<size_t> out;
  out.reserve(rows.size());
  for (size_t i = 0; i < rows.size(); ++i)
    if (!rows[i].empty()) out.push_back(i);
  return out;
}

std::vector<std::string> read_row_cells(const std::string& path, uint64_t r, char sep,
                                        const std::vector<streaming::file::ColumnType>& kinds, uint32_t columns,
                                        const std::vector<int32_t>& pos) {
  std::string row;
  if (!streaming::file::general_file_loader::get_row(row, path, r)) return {};
  std::vector<std::string> in;
  streaming::file::scan::split_row(row, sep, kinds.size() == columns ? kinds.data() : nullptr, columns, in);
  std::vector<std::string> out(pos.size());
  for (size_t k = 0; k < pos.size(); ++k) {
    if (pos[k] >= 0 && static_cast<size_t>(pos[k]) < in.size()) out[k] = in[pos[k]];
  }
  return out;
}

namespace {
// Cells are std::string (the default copied in) or std::string_view (pointed at the schema's text).
template <class Cells>
void fill_defaults(const entity_schema_s& schema, Cells& cells) {
  const size_t n = std::min(schema.props.size(), cells.size());
  for (size_t i = 0; i < n; ++i) {
    const entity_property_i& p = schema.props[i];
    if (p.is_valid() && cells[i].empty()) cells[i] = p.default_value;
  }
}
}  // namespace

void fill_prop_defaults(const entity_schema_s& schema, std::vector<std::string>& cells) {
  fill_defaults(schema, cells);
}

void fill_prop_defaults(const entity_schema_s& schema, std::span<std::string_view> cells) {
  fill_defaults(schema, cells);
}

std::vector<std::string> cell_strings(std::span<const std::string_view> cells) {
  return std::vector<std::string>(cells.begin(), cells.end());
}

streaming::file::load_options item_load_options(uint32_t columns, char sep,
                                                const std::vector<streaming::file::ColumnType>& kinds,
                                                const std::vector<int32_t>& output_pos, uint64_t rows,
                                                const std::string& what, const std::string& type,
                                                bool skip_header) {
  streaming::file::load_options opt;
  opt.column_cnt = columns;
  opt.sep = sep;
  opt.output_pos = &output_pos;
  opt.column_types = &kinds;
  opt.skip_header = skip_header;
  opt.expected_rows = rows;
  opt.progress_label = what + " of " + type;
  opt.block_bytes = kImportBlockBytes;
  return opt;
}

void charge_staged_file(vorn::graph::memory_charge& charge, const std::string& path, uint64_t extra) {
  std::error_code ec;
  const uintmax_t file = std::filesystem::file_size(path, ec);
  const uint64_t bytes = (ec ? 0 : static_cast<uint64_t>(file)) + extra;
  if (!charge.set(bytes)) {
    throw vorn_exception(S_OUT_OF_MEMORY,
                         string_util::str_format("out of memory: importing %s needs %llu bytes", path.c_str(),
                                                 static_cast<unsigned long long>(bytes)));
  }
}

STATUS_ENUM commit_nodes(storage::storage_node_import_helper& helper, uint8_t type_i, uint32_t expected,
                         graph_db_rel_manager& rel, bool refresh, uint32_t& first, uint32_t& count) {
  uint32_t f = 0, n = expected;
  STATUS_ENUM s = helper.get_new_node_ids(f, n);
  if (s != S_OK) return s;
  first = f;
  count = n;
  const size_t old = rel.all_node_i.size();
  const uint64_t end = uint64_t{f} + n;
  if (n != expected || f < old || end > uint64_t{MAX_NODE_ID} + 1) {
    // Memory and storage disagree about the ids: writing the records would overwrite live ones or
    // index past the table.
    IMPORT_LOG(2) << "node ids [" << f << ", " << end << ") do not fit the node table of " << old
                  << " records (" << expected << " rows staged).";
    return S_INTERNAL_SERVER_ERROR;
  }
  IMPORT_LOG(0) << "resize all_node_i.";
  rel.reserve_node_id(end);
  // The relation tables get their rows for the new ids after the commit: their room is taken (and
  // charged) now, so that no allocation can fail once the store holds the nodes.
  make_room(rel, end);
  // The new records are written for the first time just below (on one thread): on huge pages,
  // where the kernel grants them, that takes a few page faults instead of one per 4 KiB. (The
  // room grows as resize would grow it.)
  if (rel.all_node_i.capacity() < end) rel.all_node_i.reserve(std::max<size_t>(2 * rel.all_node_i.capacity(), end));
  {
    std::vector<char>& bytes = rel.all_node_i.bytes();
    advise_huge_pages(bytes.data() + bytes.size(), bytes.capacity() - bytes.size());
  }
  rel.all_node_i.resize(static_cast<size_t>(end));
  on_failure restore([&] {
    rel.all_node_i.resize(old);
    settle(rel);
  });
  rel.rel_table.rows.reserve(static_cast<size_t>(end));
  rel.rel_rev_table.rows.reserve(static_cast<size_t>(end));
  // Their rows are made (on one thread) when edges come: advised for huge pages as the node table.
  for (auto* rows : {&rel.rel_table.rows, &rel.rel_rev_table.rows}) {
    advise_huge_pages(rows->data() + rows->size(), (rows->capacity() - rows->size()) * sizeof(rows->front()));
  }
  settle(rel);

  IMPORT_LOG(0) << "start committing nodes.";
  s = helper.commit([&](uint32_t id) -> uint8_t* {
    if (id < f || id >= end) {
      throw vorn_exception(S_INTERNAL_SERVER_ERROR,
                           string_util::str_format("commit wrote node id %u outside [%u, %llu).", id, f,
                                                   static_cast<unsigned long long>(end)));
    }
    uint8_t* rec = rel.all_node_i.record(id);
    rec[0] = type_i;
    return rec + vorn::global::node_i_ref::header;
  });
  if (s != S_OK) {
    IMPORT_LOG(2) << "import failed, rollback!";
    return s;
  }
  if (refresh) {
    s = rel.refresh_graph_size(false);
    if (s != S_OK) {
      IMPORT_LOG(2) << "import failed, rollback!";
      const STATUS_ENUM u = helper.undo_commit();
      if (u != S_OK) IMPORT_LOG(2) << "undoing the stored nodes failed, code = " << static_cast<int>(u);
      return s;
    }
  }
  restore.keep();
  return S_OK;
}

STATUS_ENUM endpoint_side::lookup(storage::storage_interface2& storage, const std::vector<std::string>& cells,
                                  uint32_t& id) const {
  if (slots.size() == 1) return storage.get_node_id_by_unique_value(type, names[0], cells[slots[0]], id);
  std::vector<std::string> values(ix.props.size());
  for (size_t j = 0; j < slots.size(); ++j) values[order[j]] = cells[slots[j]];
  return storage.get_node_id_by_unique_index(type, ix, values, id);
}

void prepare_side(endpoint_side& side, const entity_schema_s& edge, const entity_schema_s& node,
                  storage::storage_interface2& storage, bool is_start) {
  const char* which = is_start ? "start_node" : "end_node";
  side.type = node.type;
  side.types = key_types(node, side.names);
  if (storage.get_unique_index(node.type, side.names, side.ix) != S_OK) {
    throw vorn_exception(S_INVALID_PARAMETER,
                         std::string("invalid unique index, ") + which + ": " + node.type);
  }
  if (!side.ix.check_props(side.names, &side.order)) {
    throw vorn_exception(
        S_INVALID_PARAMETER,
        string_util::str_format("import edge(%s): invalid properties(%s) for %s's unique index, "
                                "index_name(%s), props(%s)",
                                edge.type.c_str(), string_util::concat_str(side.names, ",").c_str(), which,
                                side.ix.name.c_str(), string_util::concat_str(side.ix.props, ",").c_str()));
  }
}

}  // namespace import_detail

graph_db_importer::item_files graph_db_importer::check_item(const iconf_file_item_s<iconf_node_item_s>& item,
                                                           bool shapefiles) {
  return import_detail::check_item_files(item, "node", shapefiles);
}

graph_db_importer::item_files graph_db_importer::check_item(const iconf_file_item_s<iconf_edge_item_s>& item) {
  return import_detail::check_item_files(item, "edge", false);
}

}  // namespace vorn::graph::memdb::v2
