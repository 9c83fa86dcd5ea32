// Node import from a shapefile: one node per record, the shape into the type's geometry property,
// the attributes into the properties mapped to attribute fields.
#include <filesystem>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/enumerable_thread_specific.h>
#include <oneapi/tbb/parallel_for.h>

#include "graph/inmem-db/src/v2/import/importer_internal.h"
#include "graph/inmem-db/src/v2/import/shp_utils.h"

namespace vorn::graph::memdb::v2 {

using namespace import_detail;

STATUS_ENUM graph_db_importer::append_nodes_from_shp(entity_schema_s& schema,
                                                     const iconf_file_item_s<iconf_node_item_s>& item,
                                                     storage::storage_interface2& storage,
                                                     graph_db_rel_manager* rel, bool longitude_first) {
  IMPORT_LOG(0) << string_util::str_format(
      "start append_nodes_from_shp:\n\tnode_type: %s\n\tdir_path: %s\n\tfile_name: %s", schema.type.c_str(),
      item.path.c_str(), item.file_name.c_str());
  const step_clock clock;
  const std::string dir = check_item(item, true).path;  // ends in '/'
  if (!rel) return S_INTERNAL_SERVER_ERROR;

  std::vector<int32_t> field_pos;
  if (STATUS_ENUM s = utils::property::get_prop_output_pos(schema, item.conf, field_pos)) return s;
  check_known_columns(schema, item.conf.props, "node");
  int32_t geo = -1;
  for (size_t i = 0; i < schema.props.size(); ++i) {
    if (schema.props[i].type != Geometry) continue;
    if (geo >= 0) throw vorn_exception(S_UNSUPPORTED, " " + item.path);
    geo = static_cast<int32_t>(i);
  }
  if (geo < 0) {
    throw vorn_exception(S_INVALID_PARAMETER,
                         string_util::str_format("missing geometry property: %s", schema.type.c_str()));
  }

  IMPORT_LOG(0) << "generate output order.";
  std::vector<int32_t> field_types;
  int32_t records = 0;
  {
    shp_importer check;
    if (!check.open(dir, item.file_name)) {
      throw vorn_exception(S_FILE_INACCESSIBLE, "init shape file importer failed.");
    }
    std::string err;
    if (!check.check_prop(schema.props, field_pos, field_types, err)) {
      throw vorn_exception(S_INVALID_PARAMETER, err);
    }
    records = check.get_record_cnt();
  }
  IMPORT_LOG(0) << "batch size: " << records;
  if (records <= 0) {
    IMPORT_LOG(0) << "append_nodes complete.";
    return S_OK;
  }

  std::unique_ptr<storage::storage_node_import_helper> helper = storage.create_node_appender(schema.type, 0);
  if (!helper) return S_INTERNAL_SERVER_ERROR;
  helper->reserve_node_rows(static_cast<uint64_t>(records));
  IMPORT_LOG(0) << "start importing nodes.";

  std::atomic<uint32_t> staged{0};
  {
    // One reader per worker thread: the shapefile library's handles are not shareable.
    tbb::enumerable_thread_specific<shp_importer> readers;
    tbb::parallel_for(tbb::blocked_range<int32_t>(0, records, 1), [&](const tbb::blocked_range<int32_t>& range) {
      shp_importer& reader = readers.local();
      if (!reader.is_opened() && !reader.open(dir, item.file_name)) {
        throw vorn_exception(S_FILE_INACCESSIBLE, "init shape file importer failed.");
      }
      std::vector<storage::prop_data> values(schema.props.size());
      for (int32_t r = range.begin(); r != range.end(); ++r) {
        for (size_t i = 0; i < values.size(); ++i) values[i].change_type(schema.props[i].type, 0);
        std::string err;
        bool geo_ok = true;
        for (size_t i = 0; i < values.size() && geo_ok; ++i) {
          if (static_cast<int32_t>(i) == geo) {
            geo_ok = longitude_first ? reader.import_shp_lonlat(r, values[i], &err)
                                     : reader.import_shp_latlon(r, values[i], &err);
          } else if (field_pos[i] < 0) {
            values[i].set_value(schema.props[i].default_value);
          } else {
            (void)reader.import_prop(r, field_pos[i], field_types[i], values[i]);
          }
        }
        if (!geo_ok) {
          IMPORT_LOG(1) << string_util::str_format("invalid node(%s) on record %d, err_msg: %s",
                                                   schema.type.c_str(), r + 1, err.c_str());
          continue;
        }
        if (!helper->stage_node_row_at(static_cast<uint64_t>(r), values)) {
          throw vorn_exception(S_CONSTRAINT_VERIFICATION_FAILED,
                               string_util::str_format("import node(%s) failed on record %d, err_msg: %s",
                                                       schema.type.c_str(), r + 1, err.c_str()));
        }
        staged.fetch_add(1, std::memory_order_relaxed);
      }
    });
  }

  const uint32_t added = staged.load();
  if (added != static_cast<uint32_t>(records)) {
    IMPORT_LOG(1) << "valid batch size: " << added << " (" << (static_cast<uint32_t>(records) - added)
                  << " records skipped).";
  }
  uint32_t first = 0, count = 0;
  const STATUS_ENUM s = commit_nodes(*helper, schema.type_i, added, *rel, true, first, count);
  if (s != S_OK) return s;
  clock.report("imported nodes of " + schema.type + " from a shapefile", count);
  IMPORT_LOG(0) << "append_nodes complete.";
  return S_OK;
}

}  // namespace vorn::graph::memdb::v2
