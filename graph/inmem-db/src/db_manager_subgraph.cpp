// The catalogue's derived graphs: a new graph from listed nodes and edges of a loaded one.
#include "bedrock/log.h"
#include "graph/inmem-db/src/db_manager.h"
#include "graph/inmem-db/src/db_manager_internal.h"
#include "graph/inmem-db/src/v2/graph_importer_interface.h"
#include "graph/inmem-db/src/v2/image/graph_db_loader.h"
#include "graph/inmem-db/src/v2/import/graph_db_importer.h"
#include "graph/inmem-db/src/v2/graph_result_types.h"
#include "graph/inmem-db/src/v2/store/graph_guard.h"

namespace vorn::graph::memdb {

STATUS_ENUM db_manager::create_graph_from_subgraph(const std::string& new_name, const std::string& source_name,
                                                   bool is_readonly, tbb::concurrent_vector<edge_id>& edges,
                                                   tbb::concurrent_vector<uint32_t>& nodes) {
  if (STATUS_ENUM s = check_ready(new_name)) return s;
  if (STATUS_ENUM s = check_name(source_name)) return s;
  if (is_stored(new_name, true)) return S_ALREADY_EXIST;
  if (!is_stored(source_name, false)) return S_DATABASE_DOES_NOT_EXIST;
  if (!can_create()) return S_NOT_WRITABLE;
  if (STATUS_ENUM b = t->building_status(new_name); b != S_NOT_FOUND) return b;
  gdi_ptr source = get_graph_v2(source_name, false);
  if (!source) throw vorn_exception(S_DATABASE_NOT_LOADED, "depended graph not loaded: " + source_name);
  // The source's tables are read from the check to the last copied row: a reader of the source
  // throughout, so a writer of it waits (the new graph is nobody else's until it is published).
  const auto source_reading = v2::read_scope(*source);
  graph_schema_s schema;
  if (STATUS_ENUM s = source->get_graph_schema(schema, true))
    throw vorn_exception(s, "get graph schema failed: " + source_name);
  // The lists are checked before anything is created, so a refused list leaves no trace.
  v2::graph_db_importer::check_subgraph(*source, nodes, edges);

  // Made aside and published whole by finish_create, as create_graph does.
  if (STATUS_ENUM s = storage_manager->stage_create(new_name)) return s;
  t->set_building(new_name, S_MEMORY_OPERATION_IN_PROGRESS);
  schema.db_name = new_name;
  schema.read_only = is_readonly;
  with_undo(
      [&] {
        auto st = storage_manager->get_storage_ref(new_name);
        gdi_ptr gdi = v2::graph_db_loader::create_gdi(schema, *st, this, true, false, st);
        graph_importer_interface* importer = gdi->get_importer(true);
        if (!importer) throw vorn_exception(S_INTERNAL_SERVER_ERROR, "no importer for graph " + new_name);
        storage::storage_interface2& source_storage = storage_manager->get_storage(source_name);
        if (STATUS_ENUM s = importer->import_from_subgraph(source, source_storage, true, edges, nodes))
          throw vorn_exception(s, string_util::str_format("import data failed: query(%s) -> %s", source_name.c_str(),
                                                          new_name.c_str()));
        gdi->set_storage_mode(storage_mode);
        if (STATUS_ENUM s = storage_manager->finish_create(new_name))
          throw vorn_exception(s, "finish creating graph failed, graph_name: " + new_name);
        t->put_active(new_name, std::move(gdi));
        t->erase_building(new_name);
      },
      [&] {
        // A failed derivation leaves nothing: no entry, no building mark, no storage.
        t->take_active(new_name);
        t->erase_building(new_name);
        (void)storage_manager->drop(new_name);  // best effort: the failure being thrown is the answer
      });
  return S_OK;
}

}  // namespace vorn::graph::memdb
