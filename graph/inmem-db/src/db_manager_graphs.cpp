// Catalogue operations that change which graphs exist and which are in memory: loading, the two
// rebuilds, creation, the read-only and auto-load flags, closing and deletion.
#include <algorithm>

#include <oneapi/tbb/task_group.h>

#include "bedrock/log.h"
#include "bedrock/string_util.h"
#include "graph/inmem-db/src/db_manager_internal.h"
#include "graph/inmem-db/src/v2/store/graph_db.h"
#include "graph/inmem-db/src/v2/import/file_readers.h"
#include "graph/inmem-db/src/v2/import/graph_db_importer.h"
#include "graph/inmem-db/src/v2/image/graph_db_loader.h"
#include "graph/inmem-db/src/v2/store/graph_db_conf.h"
#include "graph/inmem-db/src/v2/image/image_format.h"
#include "graph/inmem-db/src/v2/records/slot_layout.h"

namespace vorn::graph::memdb {

namespace {

using v2::graph_db_conf;
using v2::graph_db_loader;
namespace layout = v2::utils::property;

// 0, or 7 when an explicit slot width is not an allowed width or cannot hold the cached properties of
// the widest type (the width "auto" would choose is the least accepted).
const entity_schema_s* find_type(const std::vector<entity_schema_s>& types, const std::string& name) {
  for (const auto& t : types)
    if (t.type == name) return &t;
  return nullptr;
}

// Whether every listed property keeps its place and cache level in the stored type.
bool same_layout(const entity_schema_s& stored, const std::vector<entity_property_i>& props) {
  for (const auto& p : props) {
    const entity_property_i* q = stored.find_prop(p.name);
    if (!q || q->slot_pos != p.slot_pos || q->cache_level != p.cache_level) return false;
  }
  return true;
}

// End of the slot bytes the placed, valid properties take.
uint32_t used_end(const std::vector<entity_property_i>& props) {
  uint32_t end = 0;
  for (const auto& p : props)
    if (p.is_valid() && p.slot_pos != NO_SLOT_POS) end = std::max(end, uint32_t{p.slot_pos} + cached_width(p.type));
  return end;
}

// One stored type of a graph whose geometry changes: its stored form and the layout it gets.
struct type_plan {
  bool node;
  entity_schema_s stored;
  std::vector<entity_property_i> props;
  bool rewrite;
};

STATUS_ENUM rewrite(const type_plan& p, const std::vector<entity_property_i>& props, storage::storage_interface2& st,
                    v2::graph_db_rel_manager& rel) {
  return p.node ? v2::graph_db_importer::rewrite_node_slots(p.stored.type, props, st, rel)
                : v2::graph_db_importer::rewrite_edge_slots(p.stored.type, p.stored.type_i, props, st, rel);
}

// Per stored type: the new layout (the schema's type of that name, else the stored one) and whether
// the records need their slots re-encoded (the layout changed, or it leaves the new slot). Throws
// S_INVALID_PARAMETER (7) for a type of the schema that is not stored.
std::vector<type_plan> plan_types(const graph_schema_s& stored, const graph_schema_s& target) {
  std::vector<type_plan> plans;
  for (int k = 0; k < 2; ++k) {
    const bool node = k == 0;
    const auto& old_types = node ? stored.node_schema : stored.edge_schema;
    const auto& new_types = node ? target.node_schema : target.edge_schema;
    for (const auto& t : new_types)
      if (!find_type(old_types, t.type))
        throw vorn_exception(S_INVALID_PARAMETER, std::string(node ? "node" : "edge") + " type not exist: " + t.type);
    const uint32_t width = node ? target.node_slot_type : target.edge_slot_type;
    for (const auto& t : old_types) {
      const entity_schema_s* wanted = find_type(new_types, t.type);
      type_plan p{node, t, wanted ? wanted->props : t.props, false};
      p.rewrite = !same_layout(t, p.props) || used_end(p.props) > width;
      plans.push_back(std::move(p));
    }
  }
  return plans;
}

}  // namespace

// A graph whose last import never finished (the process stopped during it) holds only the steps
// that import committed: it is not loaded as if it were whole. 93, logged at level 1 with what was
// committed; 0 otherwise.
STATUS_ENUM db_manager::refuse_unfinished_import(const std::string& name, storage::storage_interface2& st) {
  v2::db_import_status last;
  if (!graph_db_conf::import_unfinished(st, last)) return S_OK;
  VORN_LOG(1, 3, kCatalogueSource) << "graph(" << name << ") is not loaded: its "
                                   << graph_db_conf::describe_last_import(st)
                                   << ". Drop the graph and import it again, or rebuild it from storage to take "
                                      "what was committed.";
  return S_NEED_TO_RESTRUCTURE;
}

// ---------------------------------------------------------------------------------------------
// Loading

STATUS_ENUM db_manager::load_graph(const std::string& name, bool auto_active, bool skip_check) {
  if (STATUS_ENUM s = check_ready(name)) return s;
  if (t->is_active(name)) return S_OK;
  if (!skip_check && !is_stored(name, true)) return S_DATABASE_DOES_NOT_EXIST;
  // A load that fails leaves the store it opened closed again: this process keeps no hold on a graph
  // it did not load, so the graph's own process can open it again.
  struct close_unless_loaded {
    db_manager& dbm;
    const std::string& name;
    ~close_unless_loaded() {
      if (!dbm.t->is_active(name) && !dbm.t->is_building(name)) (void)dbm.storage_manager->close(name);
    }
  } closer{*this, name};

  // The newest memory image is read while the store opens and the graph object is built; the graph
  // takes it if the store names it as current (not read when a load of this graph already runs).
  v2::image::read_ahead ahead;
  tbb::task_group reading;
  struct join {
    tbb::task_group& g;
    ~join() { g.wait(); }
  } joined{reading};
  const STATUS_ENUM running = t->building_status(name);
  if (running == S_NOT_FOUND || running == S_OPLOG_REPLAYING)
    reading.run([&] { v2::image::read_newest(*storage_manager, name, ahead); });

  graph_schema_s schema;
  schema.db_name = name;
  auto st = storage_manager->get_storage_ref(name);
  if (STATUS_ENUM s = graph_db_conf::get_graph_infos(schema, *st)) return s;
  const STATUS_ENUM building = t->building_status(name);
  if (building != S_NOT_FOUND && building != S_OPLOG_REPLAYING) return S_DUPLICATED;
  if (building != S_OPLOG_REPLAYING) t->set_building(name, S_MEMORY_OPERATION_IN_PROGRESS);

  // A failed load leaves no building entry behind (a replay's 86 stays: the host owns it).
  auto undo = [&] { t->erase_building_unless(name, S_OPLOG_REPLAYING); };
  STATUS_ENUM result = with_undo(
      [&] {
        gdi_ptr gdi = graph_db_loader::create_gdi(schema, *st, this, false, true, st);
        if (STATUS_ENUM d = gdi->get_graph_schema(schema, true)) throw vorn_exception(d, "get graph schema failed.");
        DbEntityStructType node = 0, edge = 0;
        layout::cal_slot_type(schema, &node, &edge);
        if (schema.node_slot_type < node || schema.edge_slot_type < edge)
          VORN_LOG(1, 3, kCatalogueSource) << string_util::str_format(
              "re-build is recommended, N_node: %d->%d, N_edge: %d->%d", static_cast<int>(schema.node_slot_type),
              static_cast<int>(node), static_cast<int>(schema.edge_slot_type), static_cast<int>(edge));
        if (STATUS_ENUM s = refuse_unfinished_import(name, *st)) return s;
        VORN_LOG(0, 3, kCatalogueSource) << "start to restore from snapshot.";
        reading.wait();
        // The image when it holds every stored write, else the tables rebuilt from storage.
        auto* g = dynamic_cast<v2::graph_db*>(gdi.get());
        if ((g ? g->restore_current(ahead) : gdi->restore_from_snapshot(nullptr)) != S_OK)
          return S_RESTORE_FAILED_FROM_SNAPSHOT;
        gdi->set_storage_mode(storage_mode);
        t->put_active(name, std::move(gdi));
        return S_OK;
      },
      undo);
  VORN_LOG(0, 3, kCatalogueSource) << string_util::str_format("restore from snapshot completed, auto_active = %d",
                                                              auto_active ? 1 : 0);
  if (result != S_OK) undo();
  else if (auto_active) t->erase_building(name);
  return result;
}

db_manager::gdi_ptr db_manager::rebuild_graph_from_storage(const std::string& name) {
  if (STATUS_ENUM s = check_ready(name)) throw vorn_exception(s);
  if (!is_stored(name, true)) throw vorn_exception(S_DATABASE_DOES_NOT_EXIST, "target graph not exist.");
  const STATUS_ENUM building = t->building_status(name);
  if (building != S_NOT_FOUND) throw vorn_exception(building, "target graph is building.");
  if (t->is_active(name)) throw vorn_exception(S_ALREADY_EXIST, "target graph is already loaded.");
  if (!can_create()) return nullptr;

  auto st = storage_manager->get_storage_ref(name);
  graph_schema_s schema;
  schema.db_name = name;
  if (STATUS_ENUM s = graph_db_conf::get_graph_infos(schema, *st))
    throw vorn_exception(s, "get graph infos failed, graph_name: " + name);
  gdi_ptr gdi = graph_db_loader::create_gdi(schema, *st, this, false, true, st);
  if (STATUS_ENUM s = gdi->get_graph_schema(schema, false)) throw vorn_exception(s, "get graph schema failed.");
  v2::db_import_status last;
  if (graph_db_conf::import_unfinished(*st, last))
    VORN_LOG(1, 3, kCatalogueSource) << "graph(" << name << ") is rebuilt from what its unfinished import committed: "
                                     << graph_db_conf::describe_last_import(*st);

  t->set_building(name, S_MEMORY_OPERATION_IN_PROGRESS);
  with_undo(
      [&] {
        VORN_LOG(1, 3, kCatalogueSource) << string_util::str_format("re-build graph(%s) from storage start.",
                                                                    name.c_str());
        if (STATUS_ENUM s = gdi->restore_from_storage(schema))
          throw vorn_exception(s, "rebuild from storage failed: " + name);
        // Codes the rebuild gave newly placed string values must be durable before the graph is
        // published: its records hold them.
        if (STATUS_ENUM s = st->finish_rebuild()) throw vorn_exception(s, "rebuild from storage failed: " + name);
        gdi->set_storage_mode(storage_mode);
        t->put_active(name, gdi);
        VORN_LOG(1, 3, kCatalogueSource) << string_util::str_format("re-build graph(%s) from storage complete.",
                                                                    name.c_str());
        t->erase_building(name);
      },
      [&] {
        t->take_active(name);
        t->erase_building(name);
      });
  return t->find_active(name);
}

db_manager::gdi_ptr db_manager::rebuild_graph_from_memory(const std::string& name, graph_schema_s& schema) {
  if (STATUS_ENUM s = check_ready(name)) throw vorn_exception(s);
  if (!is_stored(name, true)) throw vorn_exception(S_DATABASE_DOES_NOT_EXIST, "target graph not exist.");
  const STATUS_ENUM building = t->building_status(name);
  if (building != S_NOT_FOUND) throw vorn_exception(building, "target graph is building.");
  if (!t->is_active(name)) throw vorn_exception(S_DATABASE_NOT_LOADED, "target graph not loaded.");
  if (t->holders(name) > 1) throw vorn_exception(S_IN_USE, "current graph still in use.");
  if (!can_create()) return nullptr;
  schema.db_name = name;
  if (check_widths(schema) != S_OK) throw vorn_exception(S_INVALID_PARAMETER, "invalid slot width for the schema.");

  auto st = storage_manager->get_storage_ref(name);
  gdi_ptr old = t->find_active(name);
  graph_schema_s stored;
  if (STATUS_ENUM s = old->get_graph_schema(stored, true)) throw vorn_exception(s, "get graph schema failed.");
  gdi_ptr gdi = graph_db_loader::create_gdi(schema, *st, this, false, true, st);
  const std::vector<type_plan> plans = plan_types(stored, schema);

  t->set_building(name, S_MEMORY_OPERATION_IN_PROGRESS);
  bool nodes_moved = false, edges_moved = false;
  // Puts the old graph back as it was: settings, tables, and every stored layout with its slots.
  auto undo = [&] {
    bool whole = graph_db_conf::update_graph_infos(stored, *st) == S_OK;
    try {
      if (edges_moved && graph_db_loader::rebuild_all_edge(gdi, old) != S_OK) whole = false;
      if (nodes_moved && graph_db_loader::rebuild_all_node(gdi, old) != S_OK) whole = false;
      graph_schema_s now;
      now.db_name = name;
      whole = whole && old->get_graph_schema(now, true) == S_OK;
      for (const auto& p : plans) {
        const entity_schema_s* cur = find_type(p.node ? now.node_schema : now.edge_schema, p.stored.type);
        if (cur && same_layout(*cur, p.stored.props)) continue;
        whole = whole && rewrite(p, p.stored.props, *st, *old->debug_get_rel_manager()) == S_OK;
      }
    } catch (const vorn_exception& e) {
      VORN_LOG(2, 3, kCatalogueSource) << "rollback of the rebuild failed: " << e.what();
      whole = false;
    }
    if (!whole)
      if (auto* g = dynamic_cast<v2::graph_db*>(old.get()))
        g->mark_needs_rebuild("a failed rebuild could not be undone");
    t->erase_building(name);
  };
  with_undo(
      [&] {
        VORN_LOG(1, 3, kCatalogueSource) << string_util::str_format(
            "re-build graph(%s) from memory start, gdi<%d, %d>-><%d, %d>.", name.c_str(),
            static_cast<int>(old->get_node_slot_size()), static_cast<int>(old->get_edge_slot_size()),
            static_cast<int>(gdi->get_node_slot_size()), static_cast<int>(gdi->get_edge_slot_size()));
        if (STATUS_ENUM s = graph_db_loader::rebuild_all_node(old, gdi))
          throw vorn_exception(s, "rebuild nodes failed, graph_name: " + name);
        nodes_moved = old->get_node_slot_size() == gdi->get_node_slot_size();
        if (STATUS_ENUM s = graph_db_loader::rebuild_all_edge(old, gdi))
          throw vorn_exception(s, "rebuild edges failed, graph_name: " + name);
        edges_moved = old->get_edge_slot_size() == gdi->get_edge_slot_size();
        // The new settings go to storage only now that the tables are in the new graph; the
        // storage encodes slots with the widths of this record from here on.
        if (STATUS_ENUM s = gdi->update_graph_infos(schema, true))
          throw vorn_exception(s, "update graph infos failed, graph_name: " + name);
        for (const auto& p : plans) {
          if (!p.rewrite) continue;
          if (STATUS_ENUM s = rewrite(p, p.props, *st, *gdi->debug_get_rel_manager()))
            throw vorn_exception(s, std::string("rewrite ") + (p.node ? "node" : "edge") + " slots failed: " +
                                        p.stored.type);
        }
        if (auto* importer = gdi->get_importer(false))
          if (STATUS_ENUM s = importer->fill_slots()) throw vorn_exception(s, "fill slots failed: " + name);
        gdi->set_storage_mode(storage_mode);
        t->put_active(name, gdi);
        VORN_LOG(1, 3, kCatalogueSource) << string_util::str_format("re-build graph(%s) from memory complete.",
                                                                    name.c_str());
        t->erase_building(name);
      },
      undo);
  return t->find_active(name);
}

// ---------------------------------------------------------------------------------------------
// Creation

STATUS_ENUM db_manager::check_widths(const graph_schema_s& schema, std::string* why) {
  DbEntityStructType node = 0, edge = 0;
  layout::cal_slot_type(schema, &node, &edge);
  auto refuse = [&](const char* kind, int width, bool valid, int needed) {
    const std::string text =
        string_util::str_format("%s slot width %d (\"%s_cache\") refused: ", kind, width, kind) +
        (valid ? string_util::str_format("the cached properties need %d", needed) : std::string("no slot has it"));
    VORN_LOG(1, 3, kCatalogueSource) << "graph(" << schema.db_name << "): " << text;
    if (why) *why = text;
    return S_INVALID_PARAMETER;
  };
  if (schema.node_slot_type != AUTO_SLOT &&
      (!is_valid_node_slot(schema.node_slot_type) || schema.node_slot_type < node))
    return refuse("node", schema.node_slot_type, is_valid_node_slot(schema.node_slot_type), node);
  if (schema.edge_slot_type != AUTO_SLOT &&
      (!is_valid_edge_slot(schema.edge_slot_type) || schema.edge_slot_type < edge))
    return refuse("edge", schema.edge_slot_type, is_valid_edge_slot(schema.edge_slot_type), edge);
  return S_OK;
}

STATUS_ENUM db_manager::create_graph(graph_schema_s& schema) {
  if (!initialized) return S_UNINITIALIZED;
  const std::string name = schema.db_name;
  if (STATUS_ENUM s = check_name(name)) return s;
  if (!can_create()) return S_NOT_WRITABLE;
  if (is_stored(name, true)) return S_ALREADY_EXIST;
  const STATUS_ENUM building = t->building_status(name);
  if (building != S_NOT_FOUND) return building;
  if (STATUS_ENUM s = check_widths(schema)) return s;
  // The store is made aside and published whole by finish_create: a process that dies meanwhile
  // leaves no graph of this name, never a half-made one.
  if (STATUS_ENUM s = storage_manager->stage_create(name)) return s;

  with_undo(
      [&] {
        auto st = storage_manager->get_storage_ref(name);
        gdi_ptr gdi = graph_db_loader::create_gdi(schema, *st, this, true, true, st);
        if (STATUS_ENUM s = storage_manager->finish_create(name))
          throw vorn_exception(s, "finish creating graph failed, graph_name: " + name);
        t->put_active(name, std::move(gdi));
        t->erase_building(name);
      },
      [&] {
        t->take_active(name);
        t->erase_building(name);
        (void)storage_manager->drop(name);  // best effort: the failure being thrown is the answer
      });
  return S_OK;
}

STATUS_ENUM db_manager::create_graph(graph_schema_s&, iconf_file_s*) { return S_DEPRECATED; }

STATUS_ENUM db_manager::replace_graph(const std::string& name, const std::function<STATUS_ENUM()>& build) {
  if (STATUS_ENUM s = check_ready(name)) return s;
  if (!can_create()) return S_NOT_WRITABLE;
  if (STATUS_ENUM b = t->building_status(name); b != S_NOT_FOUND) return b;
  const bool was_active = t->is_active(name);
  if (was_active) {
    if (STATUS_ENUM s = close_graph(name, false)) return s;
  }
  const auto reload = [&] {
    if (!was_active) return;
    if (STATUS_ENUM s = load_graph(name, true, false))
      VORN_LOG(2, 3, kCatalogueSource) << "graph " << name << " not loaded again: " << status_message(s);
  };
  (void)storage_manager->close(name);  // closing a valid name always succeeds
  if (STATUS_ENUM s = storage_manager->stage_replacement(name)) {
    reload();
    return s;
  }
  // The new graph leaves the catalogue and its store goes; the name reaches the old store again.
  const auto give_back = [&] {
    t->take_active(name);
    t->erase_building_unless(name, S_OPLOG_REPLAYING);
    (void)storage_manager->end_replacement(name, false);
    reload();
  };
  STATUS_ENUM s = with_undo(build, give_back);
  if (s == S_OK) s = storage_manager->end_replacement(name, true);
  if (s != S_OK) {
    VORN_LOG(2, 3, kCatalogueSource) << "graph " << name << " not replaced: " << status_message(s);
    give_back();
    return s;
  }
  VORN_LOG(0, 3, kCatalogueSource) << "graph " << name << " replaced";
  return S_OK;
}

STATUS_ENUM db_manager::create_graph(const std::string& schema_path, const std::string* graph_name,
                                     const std::string* iconf_path) {
  if (!initialized) return S_UNINITIALIZED;
  bool file = false;
  try {
    file = utils::path::is_valid_file(schema_path);
  } catch (const vorn_exception& e) {
    return e.status();
  }
  if (!file) return S_INVALID_PARAMETER;
  graph_schema_s schema;
  if (STATUS_ENUM s = graph_db_loader::load_schema_from_file(schema_path, schema)) return s;
  if (graph_name && !graph_name->empty()) schema.db_name = *graph_name;
  if (iconf_path) return S_DEPRECATED;
  return create_graph(schema);
}

// ---------------------------------------------------------------------------------------------
// Flags, closing, deletion

STATUS_ENUM db_manager::set_graph_infos(const std::string& name, bool is_readonly, bool auto_load, bool force) {
  if (STATUS_ENUM s = check_ready(name)) return s;
  if (!is_stored(name, false)) return S_DATABASE_DOES_NOT_EXIST;
  if (t->is_building(name)) return S_IN_PROCESSING;
  const long holders = t->holders(name);
  if (holders > 1) {
    if (!force) return S_UNSAFE_OPERATION;
    VORN_LOG(1, 3, kCatalogueSource) << string_util::str_format(
        "graph(%s) is still in use, conn = %d, set_graph_infos(%s) may cause potential risks.", name.c_str(),
        static_cast<int>(holders - 1), is_readonly ? "true" : "false");
  }
  t->set_building(name, S_MEMORY_OPERATION_IN_PROGRESS);
  with_undo(
      [&] {
        const std::string read_failed = "get current graph infos failed, graph_name: " + name;
        const std::string write_failed = "update graph infos failed, graph_name: " + name;
        if (gdi_ptr g = t->find_active(name)) {
          graph_schema_s schema;
          if (STATUS_ENUM s = g->get_graph_schema(schema, true)) throw vorn_exception(s, read_failed);
          if (schema.read_only != is_readonly || schema.auto_load != auto_load) {
            schema.read_only = is_readonly;
            schema.auto_load = auto_load;
            if (STATUS_ENUM s = g->update_graph_infos(schema, true)) throw vorn_exception(s, write_failed);
          }
        } else {
          storage::storage_interface2& st = storage_manager->get_storage(name);
          graph_info_s info;
          info.db_name = name;
          if (STATUS_ENUM s = graph_db_conf::get_graph_infos(info, st)) throw vorn_exception(s, read_failed);
          if (info.read_only != is_readonly || info.auto_load != auto_load) {
            info.read_only = is_readonly;
            info.auto_load = auto_load;
            if (STATUS_ENUM s = graph_db_conf::update_graph_infos(info, st)) throw vorn_exception(s, write_failed);
          }
        }
        t->erase_building(name);
      },
      [&] { t->erase_building(name); });
  return S_OK;
}

STATUS_ENUM db_manager::close_graph(const std::string& name, bool force) {
  if (STATUS_ENUM s = check_ready(name)) return s;
  if (!is_stored(name, true)) return S_DATABASE_DOES_NOT_EXIST;
  const long holders = t->holders(name);
  if (holders == 0) {
    (void)storage_manager->close(name);  // closing a valid, listed name always succeeds
    return S_OK;
  }
  if (!force && holders > 1) return S_IN_USE;
  VORN_LOG(1, 3, kCatalogueSource) << "start erasing memory...";
  gdi_ptr g = t->take_active(name);
  // Holders keep a graph that no longer belongs to the catalogue: it must not write into a store
  // that the catalogue may open again for another graph object of this name.
  if (holders > 1) g->set_storage_mode(storage::READ_ONLY);
  // A load left unpublished ends with its graph; a replay's 86 belongs to the host.
  t->erase_building_unless(name, S_OPLOG_REPLAYING);
  g.reset();
  VORN_LOG(1, 3, kCatalogueSource) << "start closing storage...";
  (void)storage_manager->close(name);  // closing a valid, listed name always succeeds
  VORN_LOG(0, 3, kCatalogueSource) << "target graph is closed, graph_name = " << name;
  return S_OK;
}

STATUS_ENUM db_manager::delete_graph(const std::string& name, bool force) {
  if (STATUS_ENUM s = check_ready(name)) return s;
  if (!can_create()) return S_NOT_WRITABLE;
  const STATUS_ENUM building = t->building_status(name);
  if (building != S_NOT_FOUND) return building;
  if (t->is_active(name)) {
    if (STATUS_ENUM s = close_graph(name, force)) return s;
  } else if (!is_stored(name, true)) {
    return S_DATABASE_DOES_NOT_EXIST;
  }
  return storage_manager->drop(name);
}

}  // namespace vorn::graph::memdb
