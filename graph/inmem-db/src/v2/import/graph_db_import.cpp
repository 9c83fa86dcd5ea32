// Import entry points (graph_importer_interface): what the graph checks, which schemas it looks
// up, how it records the import in storage, and the hand-over to graph_db_importer.
//
// Header lines are split at commas; a header without a comma that holds the configured data
// separator (the header of a tab-separated file) is split at that separator.
//
// Every import, the whole configuration of import_from_empty included, shares one frame:
// writability (28, before anything is recorded), the import start record, the operation's own
// checks, the maintained counts marked as not kept, the importer, the import end record with the
// final status. A vorn_exception leaving the frame is recorded with its status and thrown on; memory
// refused (by the allocator or the memory tracker's limit, std::bad_alloc) is recorded and thrown
// as vorn_exception 68 (the import's own tables are taken back first); another standard exception
// is recorded as 1 and becomes vorn_exception 63 "un-captured exception: <text>".
// A failed import that had committed steps (a configuration's node and edge types are committed one
// by one) leaves them in the graph: the failure is logged at level 1 with the steps, which stay
// readable (graph_db_conf::get_import_steps) until the next import starts.
#include <exception>
#include <new>

#include "bedrock/log.h"
#include "bedrock/string_util.h"
#include "bedrock/vorn_exception.h"
#include "graph/inmem-db/src/v2/store/graph_db.h"
#include "graph/inmem-db/src/v2/import/graph_db_importer.h"
#include "graph/inmem-db/src/v2/store/graph_db_conf.h"
#include "graph/inmem-db/src/v2/import/importer_internal.h"
#include "graph/streaming/general_file_loader.h"
#include "graph/inmem-db/src/v2/graph_result_types.h"

namespace vorn::graph::memdb::v2 {

using streaming::file::general_file_loader;

namespace {

constexpr const char* kGraphDbImportLog = "graph/inmem-db/src/v2/graph_db";

// The import-status record is bookkeeping for the user: an import is not refused, nor its result
// changed, because the record cannot be written (the failure is logged).

// Records the end of an import; a failure that leaves committed steps behind is logged with them.
void end_import(storage::storage_interface2& storage, const std::string& graph, STATUS_ENUM s) {
  if (graph_db_conf::end_import(storage, s, nullptr) != S_OK)
    VORN_LOG(1, 3, kGraphDbImportLog) << "graph " << graph << ": the end of an import could not be recorded";
  if (s == S_OK) return;
  std::string steps;
  if (graph_db_conf::get_import_steps(steps, storage) == S_OK && !steps.empty())
    VORN_LOG(1, 3, kGraphDbImportLog) << "graph " << graph << ": import failed with code " << status_code(s)
                                      << " after committing some of its steps; they stay in the graph ("
                                      << graph_db_conf::describe_last_import(storage) << ")";
}

template <class Body>
STATUS_ENUM guarded_import(storage::storage_interface2& storage, const std::string& graph, Body body) {
  if (graph_db_conf::start_import(storage, false) != S_OK)
    VORN_LOG(1, 3, kGraphDbImportLog) << "graph " << graph << ": the start of an import could not be recorded";
  try {
    const STATUS_ENUM s = body();
    end_import(storage, graph, s);
    return s;
  } catch (const vorn_exception& e) {
    end_import(storage, graph, e.status());
    throw vorn_exception(e);
  } catch (const std::bad_alloc&) {
    end_import(storage, graph, S_OUT_OF_MEMORY);
    throw vorn_exception(S_OUT_OF_MEMORY, "out of memory: the import was taken back");
  } catch (const std::exception& e) {
    end_import(storage, graph, S_UNKNOWN);
    throw vorn_exception(S_INTERNAL_SERVER_ERROR,
                         string_util::str_format("un-captured exception: %s", e.what()));
  }
}

void lookup_node(storage::storage_interface2& storage, const std::string& type, entity_schema_s& out,
                 const char* message) {
  const STATUS_ENUM s = storage.get_node_schema(type, out);
  if (s != S_OK) throw vorn_exception(s, message);
}

void lookup_edge(storage::storage_interface2& storage, const std::string& type, entity_schema_s& out) {
  const STATUS_ENUM s = storage.get_edge_schema(type, out);
  if (s != S_OK) throw vorn_exception(s, "edge type not exist.");
}

std::string header_line(const std::string& path) {
  std::string line;
  if (!general_file_loader::get_first_line(line, path)) {
    throw vorn_exception(S_INVALID_PARAMETER, "failed to get the header line, file_path: " + path);
  }
  return line;
}

// The separator of a header line: a comma, as headers are written; a header without a comma that
// holds the data separator (a tab-separated file's own header) is split at that separator.
std::string header_sep(const std::string& line, char data_sep) {
  if (data_sep != ',' && line.find(',') == std::string::npos && line.find(data_sep) != std::string::npos) {
    return std::string(1, data_sep);
  }
  return ",";
}

// A file without rows (not even a header line) holds nothing to import.
bool nothing_to_import(const std::string& line, const std::string& path) {
  if (!line.empty()) return false;
  IMPORT_LOG(0) << "nothing to import: " << path << " has no rows.";
  return true;
}

// The key columns of one side of an edge header; a header without any names the form they take.
void require_key_columns(const iconf_endpoint_s& side, const char* kind, const std::string& path) {
  if (!side.unique.empty()) return;
  throw vorn_exception(S_INVALID_PARAMETER, string_util::str_format("the header of %s has no %s key column: write "
                                                                    "it as <property>:%s(<node type>)",
                                                                    path.c_str(), kind,
                                                                    std::string(kind) == "start node" ? "START_ID"
                                                                                                        : "END_ID"));
}

// A file item made by the entry points that take a type name and a path.
template <class Item>
iconf_file_item_s<Item> header_item(const std::string& path) {
  iconf_file_item_s<Item> item;
  item.path = path;
  item.file_type = "csv";
  item.conf.mini_batch_mode = true;
  item.conf.low_mem_mode = false;
  item.conf.blacklist_mode = false;
  return item;
}

}  // namespace

STATUS_ENUM graph_db::import_from_empty(const iconf_file_s& iconf) {
  type_name_cache::on_exit names_changed(edge_names);
  const auto writing = enter_write();
  if (!writing) return writing.status;
  check_is_writable();
  return guarded_import(*storage, graph_name, [&] {
    graph_schema_s schema;
    const STATUS_ENUM s = get_graph_schema(schema, true);
    if (s != S_OK) return s;
    return graph_db_importer().import_from_empty(schema, iconf, *storage, rel_manager);
  });
}

STATUS_ENUM graph_db::import_from_subgraph(std::shared_ptr<graph_data_interface2>& source,
                                           storage::storage_interface2& source_storage, bool flag,
                                           tbb::concurrent_vector<edge_id>& edges,
                                           tbb::concurrent_vector<uint32_t>& nodes) {
  type_name_cache::on_exit names_changed(edge_names);
  const auto writing = enter_write();
  if (!writing) return writing.status;
  const uint64_t src_node = source ? source->get_node_slot_size() : 0;
  const uint64_t src_edge = source ? source->get_edge_slot_size() : 0;
  if (!source || src_node != node_slot_size || src_edge != edge_slot_size) {
    throw vorn_exception(S_INTERNAL_SERVER_ERROR,
                         string_util::str_format("graph structure mismatch, src<%d, %d> -> dest<%d, %d>.",
                                                 static_cast<int>(src_node), static_cast<int>(src_edge),
                                                 static_cast<int>(node_slot_size), static_cast<int>(edge_slot_size)));
  }
  return graph_db_importer().import_from_subgraph(source, source_storage, rel_manager, *storage, edges, nodes, flag);
}

STATUS_ENUM graph_db::import_node_from_file(const std::string& type, const std::string& path) {
  const auto writing = enter_write();
  if (!writing) return writing.status;
  check_is_writable();
  return guarded_import(*storage, graph_name, [&] {
    const std::string file = import_detail::checked_data_file(path);
    entity_schema_s schema;
    lookup_node(*storage, type, schema, "node type not exist.");
    const std::string line = header_line(file);
    if (nothing_to_import(line, file)) return S_OK;
    auto item = header_item<iconf_node_item_s>(file);
    if (STATUS_ENUM s = vorn::graph::utils::importer::parse_node_header(
            type, line, item, header_sep(line, graph_db_importer::get_column_sep(rel_manager.dbm))))
      return s;
    rel_manager.all_node_size = COUNT_NOT_KEPT;
    return graph_db_importer().append_nodes(schema, item, *storage, &rel_manager, true);
  });
}

STATUS_ENUM graph_db::import_node_from_file(const iconf_file_item_s<iconf_node_item_s>& item) {
  const auto writing = enter_write();
  if (!writing) return writing.status;
  check_is_writable();
  return guarded_import(*storage, graph_name, [&] {
    if (!item.is_valid()) throw vorn_exception(S_UNSUPPORTED, "invalid file_type: " + item.file_type);
    entity_schema_s schema;
    lookup_node(*storage, item.conf.type, schema, "node type not exist.");
    rel_manager.all_node_size = COUNT_NOT_KEPT;
    graph_db_importer importer;
    // The kind is matched as is_valid matched it, in any letter case.
    if (string_util::equals_ignore_case(item.file_type, "shp")) {
      return importer.append_nodes_from_shp(schema, item, *storage, &rel_manager, true);
    }
    return importer.append_nodes(schema, item, *storage, &rel_manager, false);
  });
}

STATUS_ENUM graph_db::import_node_from_data(const iconf_node_item_s& item,
                                            std::vector<std::vector<std::string>>& rows) {
  const auto writing = enter_write();
  if (!writing) return writing.status;
  check_is_writable();
  return guarded_import(*storage, graph_name, [&] {
    entity_schema_s schema;
    lookup_node(*storage, item.type, schema, "node type not exist.");
    rel_manager.all_node_size = COUNT_NOT_KEPT;
    return graph_db_importer().append_nodes(schema, item, rows, item.low_mem_mode, *storage, &rel_manager);
  });
}

STATUS_ENUM graph_db::import_edge_from_file(const std::string& type, const std::string& path) {
  const auto writing = enter_write();
  if (!writing) return writing.status;
  check_is_writable();
  return guarded_import(*storage, graph_name, [&] {
    const std::string file = import_detail::checked_data_file(path);
    entity_schema_s edge, start, end;
    lookup_edge(*storage, type, edge);
    const std::string line = header_line(file);
    if (nothing_to_import(line, file)) return S_OK;
    auto item = header_item<iconf_edge_item_s>(file);
    if (STATUS_ENUM s = vorn::graph::utils::importer::parse_edge_header(
            type, line, item, header_sep(line, graph_db_importer::get_column_sep(rel_manager.dbm))))
      return s;
    require_key_columns(item.conf.start_node, "start node", file);
    require_key_columns(item.conf.end_node, "end node", file);
    lookup_node(*storage, item.conf.start_node.type, start, "start node not exist.");
    lookup_node(*storage, item.conf.end_node.type, end, "end node not exist.");
    rel_manager.all_edge_size = COUNT_NOT_KEPT;
    return graph_db_importer().append_edges(edge, start, end, item, *storage, &rel_manager, true);
  });
}

STATUS_ENUM graph_db::import_edge_from_file(const iconf_file_item_s<iconf_edge_item_s>& item) {
  const auto writing = enter_write();
  if (!writing) return writing.status;
  check_is_writable();
  return guarded_import(*storage, graph_name, [&] {
    iconf_file_item_s<iconf_edge_item_s> checked = item;
    checked.path = graph_db_importer::check_item(item).path;
    entity_schema_s edge, start, end;
    lookup_edge(*storage, item.conf.type, edge);
    lookup_node(*storage, item.conf.start_node.type, start, "start node not exist.");
    lookup_node(*storage, item.conf.end_node.type, end, "end node not exist.");
    rel_manager.all_edge_size = COUNT_NOT_KEPT;
    return graph_db_importer().append_edges(edge, start, end, checked, *storage, &rel_manager, false);
  });
}

STATUS_ENUM graph_db::import_edge_from_data(const iconf_edge_item_s& item,
                                            std::vector<std::vector<std::string>>& rows) {
  const auto writing = enter_write();
  if (!writing) return writing.status;
  check_is_writable();
  return guarded_import(*storage, graph_name, [&] {
    entity_schema_s edge, start, end;
    lookup_edge(*storage, item.type, edge);
    lookup_node(*storage, item.start_node.type, start, "start node not exist.");
    lookup_node(*storage, item.end_node.type, end, "end node not exist.");
    rel_manager.all_node_size = COUNT_NOT_KEPT;
    rel_manager.all_edge_size = COUNT_NOT_KEPT;
    return graph_db_importer().append_edges_mini_batch(edge, start, end, item, rows, *storage, &rel_manager);
  });
}

STATUS_ENUM graph_db::fill_slots() {
  const auto writing = enter_write();
  if (!writing) return writing.status;
  graph_schema_s schema;
  if (STATUS_ENUM s = get_graph_schema(schema, true)) return s;
  try {
    // The slot bytes change: what was derived from the records goes.
    rel_manager.adjacency.invalidate();
    graph_db_importer::fill_node_slots(schema, *storage, rel_manager);
    graph_db_importer::fill_edge_slots(schema, *storage, rel_manager);
  } catch (const vorn_exception&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw vorn_exception(S_OUT_OF_MEMORY, "out of memory");
  } catch (const std::exception& e) {
    throw vorn_exception(S_INTERNAL_SERVER_ERROR, string_util::str_format("un-captured exception: %s", e.what()));
  }
  return S_OK;
}

}  // namespace vorn::graph::memdb::v2
