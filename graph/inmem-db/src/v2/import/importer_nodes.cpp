// Node imports into a loaded graph: from a delimited data file and from rows held by the caller.
#include <mutex>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>

#include "graph/inmem-db/src/v2/import/importer_internal.h"

namespace vorn::graph::memdb::v2 {

using namespace import_detail;
using streaming::file::ColumnType;
using streaming::file::general_file_loader;
using streaming::file::load_options;

namespace {

constexpr uint64_t kProgressRows = 5000000;

}  // namespace

STATUS_ENUM graph_db_importer::append_nodes(entity_schema_s& schema,
                                            const iconf_file_item_s<iconf_node_item_s>& item,
                                            storage::storage_interface2& storage, graph_db_rel_manager* rel,
                                            bool has_header) {
  IMPORT_LOG(0) << string_util::str_format("start append_nodes:\n\tnode_type: %s\n\tfile_path: %s",
                                           schema.type.c_str(), item.path.c_str());
  const step_clock clock;
  const std::string path = check_item(item, false).path;
  if (!rel) return S_INTERNAL_SERVER_ERROR;

  std::vector<int32_t> pos;
  if (STATUS_ENUM s = utils::property::get_prop_output_pos(schema, item.conf, pos)) return s;
  check_known_columns(schema, item.conf.props, "node");
  const std::vector<named_column> cols = configured_columns(item.conf);
  const uint32_t columns = column_count(item.conf, cols, path);
  const std::vector<ColumnType> kinds = get_column_types(schema, columns, item.conf.props, ColumnType::Auto);
  const char sep = get_column_sep(rel->dbm);
  check_columns_present(path, has_header, sep, kinds, columns, cols);
  IMPORT_LOG(0) << "generate output order.";

  uint64_t rows = 0;
  general_file_loader::count_file_rows(path, rows);
  IMPORT_LOG(0) << "batch size: " << rows << " (empty line is ignored)";
  const uint64_t data_rows = (has_header && rows > 0) ? rows - 1 : rows;
  if (data_rows > MAX_NODE_ID) return S_OUT_OF_SIZE;
  if (rows == 0) {
    IMPORT_LOG(0) << "append_nodes complete.";
    return S_OK;
  }

  memory_charge staged;
  charge_staged_file(staged, path, 0);
  std::unique_ptr<storage::storage_node_import_helper> helper = storage.create_node_appender(schema.type, 0);
  if (!helper) return S_INTERNAL_SERVER_ERROR;
  helper->reserve_node_rows(rows);  // the rows are staged by their numbers in the file

  IMPORT_LOG(0) << "start importing nodes.";
  const row_source source = row_source::file(path);
  const std::string what = "import node(" + schema.type + ")";
  const std::vector<size_t> keys = unique_key_cells(schema);
  const load_options opt = item_load_options(columns, sep, kinds, pos, rows, "nodes", schema.type, has_header);
  general_file_loader::load(
      path,
      [&](std::vector<std::string>& cells, uint64_t r) {
        refuse_empty_key(what, schema, keys, cells, pos, source, r);
        fill_prop_defaults(schema, cells);
        uint64_t clash = UINT64_MAX;
        if (!helper->stage_node_row_at(r, cells, &clash)) {
          throw_node_refusal(what, schema, cells, pos, source.where(r),
                             clash == UINT64_MAX ? std::string() : source.where(clash));
        }
        // Progress by the row's place: a shared counter added to for every row slows every worker.
        const uint64_t c = r;
        if (c >= kProgressRows && c % kProgressRows == 0) {
          IMPORT_LOG(0) << string_util::str_format("load node(%s): %llu", schema.type.c_str(),
                                                   static_cast<unsigned long long>(c));
        }
      },
      opt);
  uint64_t clash = UINT64_MAX;
  const STATUS_ENUM ks = helper->check_staged_keys(clash);
  if (ks == S_CONSTRAINT_VERIFICATION_FAILED && clash != UINT64_MAX) {
    throw_duplicate_key(what, schema, read_row_cells(path, clash, sep, kinds, columns, pos), pos, source.where(clash),
                        "an earlier row");
  }
  if (ks != S_OK) return ks;

  uint32_t first = 0, count = 0;
  const STATUS_ENUM s =
      commit_nodes(*helper, schema.type_i, static_cast<uint32_t>(data_rows), *rel, true, first, count);
  if (s != S_OK) return s;
  clock.report("imported nodes of " + schema.type, count);
  IMPORT_LOG(0) << "append_nodes complete.";
  return S_OK;
}

STATUS_ENUM graph_db_importer::append_nodes(entity_schema_s& schema, const iconf_node_item_s& item,
                                            std::vector<std::vector<std::string>>& rows, bool /*low_mem_mode*/,
                                            storage::storage_interface2& storage, graph_db_rel_manager* rel) {
  IMPORT_LOG(0) << string_util::str_format("start append_nodes:\n\tnode_type: %s", schema.type.c_str());
  const step_clock clock;
  std::vector<int32_t> pos;
  const STATUS_ENUM ps = utils::property::get_prop_output_pos(schema, item, pos);
  if (ps != S_OK) return ps;
  check_known_columns(schema, item.props, "node");
  const std::string what = "import node(" + schema.type + ")";
  const uint32_t columns = column_count(item, configured_columns(item), "the rows");
  const row_source source = row_source::rows(kept_positions(rows));
  import_utils::clear_empty_lines(rows);
  IMPORT_LOG(0) << "batch size: " << rows.size() << " (empty line is ignored)";
  if (rows.empty()) {
    IMPORT_LOG(0) << "append_nodes complete.";
    return S_OK;
  }
  if (rows.size() > MAX_NODE_ID) return S_OUT_OF_SIZE;
  if (!rel) return S_INTERNAL_SERVER_ERROR;
  std::unique_ptr<storage::storage_node_import_helper> helper = storage.create_node_appender(item.type, 0);
  if (!helper) return S_INTERNAL_SERVER_ERROR;
  helper->reserve_node_rows(rows.size());

  IMPORT_LOG(0) << "start importing nodes.";
  (void)get_column_types(schema, columns, item.props, ColumnType::Auto);  // only its checks matter here

  // Empty key cells are refused before anything is staged: the first such row, in row order.
  const std::vector<size_t> keys = unique_key_cells(schema);
  {
    std::vector<int32_t> key_cols, key_types;
    for (size_t i : keys) {
      key_cols.push_back(pos[i]);
      key_types.push_back(schema.props[i].type);
    }
    for (size_t r = 0; r < rows.size(); ++r) {
      if (first_empty_cell(rows[r], key_cols, key_types) < 0) continue;
      std::vector<std::string> cells(pos.size());
      for (size_t k = 0; k < pos.size(); ++k)
        if (pos[k] >= 0 && static_cast<size_t>(pos[k]) < rows[r].size()) cells[k] = rows[r][pos[k]];
      refuse_empty_key(what, schema, keys, cells, pos, source, r);
    }
  }

  // Rearrange every row into schema order (moving the cells), fill defaults and stage it, in
  // parallel; the row number keeps the staging order, so ids follow the rows. The first refused
  // row (and the row holding its key, for a clash) is reported after the pass.
  std::mutex refused_mu;
  uint64_t refused = UINT64_MAX, partner = UINT64_MAX;
  tbb::parallel_for(tbb::blocked_range<size_t>(0, rows.size()), [&](const tbb::blocked_range<size_t>& r) {
    std::vector<std::string> out;
    for (size_t i = r.begin(); i != r.end(); ++i) {
      std::vector<std::string>& in = rows[i];
      out.assign(pos.size(), std::string());
      for (size_t k = 0; k < pos.size(); ++k) {
        if (pos[k] >= 0 && static_cast<size_t>(pos[k]) < in.size()) out[k] = std::move(in[pos[k]]);
      }
      fill_prop_defaults(schema, out);
      in.swap(out);
      uint64_t clash = UINT64_MAX;
      if (!helper->stage_node_row_at(i, in, &clash)) {
        std::lock_guard<std::mutex> lock(refused_mu);
        if (i < refused) {
          refused = i;
          partner = clash;
        }
      }
    }
  });
  if (refused != UINT64_MAX) {
    throw_node_refusal(what, schema, rows[refused], pos, source.where(refused),
                       partner == UINT64_MAX ? std::string() : source.where(partner));
  }
  uint64_t clash = UINT64_MAX;
  const STATUS_ENUM ks = helper->check_staged_keys(clash);
  if (ks != S_OK && ks != S_CONSTRAINT_VERIFICATION_FAILED) return ks;
  if (ks == S_CONSTRAINT_VERIFICATION_FAILED && clash < rows.size()) {
    throw_duplicate_key(what, schema, rows[clash], pos, source.where(clash), "an earlier row");
  }

  uint32_t first = 0, count = 0;
  const STATUS_ENUM s =
      commit_nodes(*helper, schema.type_i, static_cast<uint32_t>(rows.size()), *rel, true, first, count);
  if (s != S_OK) return s;
  IMPORT_LOG(0) << "resize all_node_i: new_id_size = " << (uint64_t{first} + count)
                << ", reserve_size = " << rel->all_node_i.capacity();
  clock.report("imported nodes of " + schema.type, count);
  IMPORT_LOG(0) << "append_nodes complete.";
  return S_OK;
}

}  // namespace vorn::graph::memdb::v2
