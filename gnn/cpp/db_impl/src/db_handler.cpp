// The data handler object: construction, the catalogue, closing, dropping and listing graphs, and
// the id-map caches. Loading is in db_handler_load.cpp, the read and write operations in the other
// db_handler_*.cpp files.
#include "gnn/cpp/db_impl/src/db_handler.h"

#include <cstring>
#include <filesystem>
#include <memory>

#include "bedrock/locks.h"
#include "bedrock/records/property_type.h"
#include "bedrock/string_util.h"
#include "bedrock/vorn_exception.h"
#include "bedrock/storage/store_files.h"
#include "common/kernel/src/check_util.h"
#include "gnn/cpp/db_impl/src/handler_internal.h"
#include "gnn/cpp/db_impl/src/id_map_caches.h"
#include "graph/config/src/config_lifecycle.h"
#include "graph/config/src/db_config_parser.h"
#include "graph/inmem-db/src/db_manager.h"
#include "graph/inmem-db/src/v2/graph_data_interface2.h"
#include "graph/inmem-db/src/v2/kernels/adjacency_view.h"
#include "graph/inmem-db/src/v2/store/adjacency_cache.h"

namespace vorn::graph::utils::property {

std::string get_type_str(EntityPropertyType type) { return std::string(property_type_word(type)); }

}  // namespace vorn::graph::utils::property

namespace vorn::gnn::db_impl {

using namespace vorn::graph;
using detail::check_status;
using detail::kModule;
using detail::kSource;
using detail::throw_status;

// ---- shared helpers ---------------------------------------------------------------------------------

namespace detail {

graph_schema_s read_schema(memdb::graph_data_interface2& g) {
  graph_schema_s schema;
  check_status(g.get_graph_schema(schema, false));
  return schema;
}

const entity_schema_s* find_type(const std::vector<entity_schema_s>& types, const std::string& name) {
  for (const auto& t : types)
    if (t.type == name) return &t;
  return nullptr;
}

std::string missing_type(const char* kind, const std::string& name) {
  return std::string("the graph has no ") + kind + " \"" + name + "\"";
}

const entity_schema_s& require_type(const std::vector<entity_schema_s>& types, const std::string& name,
                                   const char* kind) {
  const entity_schema_s* t = find_type(types, name);
  if (t == nullptr || t->type_i >= EMPTY_TYPE) throw vorn_exception(S_INVALID_PARAMETER, missing_type(kind, name));
  return *t;
}

void refuse_names(STATUS_ENUM s, const std::vector<entity_schema_s>& types, const char* kind, const std::string& type,
                  const std::string& prop, bool adding) {
  const entity_schema_s* t = find_type(types, type);
  if (t == nullptr || t->type_i >= EMPTY_TYPE) throw vorn_exception(s, missing_type(kind, type));
  const bool has = t->find_prop(prop) != nullptr;
  if (s == S_ALREADY_EXIST && has)
    throw vorn_exception(s, std::string(kind) + " \"" + type + "\" already has a property \"" + prop + "\"");
  if (!has && !adding)
    throw vorn_exception(s, std::string(kind) + " \"" + type + "\" has no property \"" + prop + "\"");
  if (s == S_UNSAFE_OPERATION && has)
    if (const std::vector<std::string> covering = t->get_index_in_props(prop); !covering.empty())
      throw vorn_exception(s, std::string(kind) + " \"" + type + "\": property \"" + prop +
                                  "\" is covered by the index \"" + covering.front() + "\" and is not removed");
  throw_status(s);
}

std::string added_property_fault(const char* kind, const std::string& type, const std::string& name,
                                 int32_t prop_type, const std::string& default_value) {
  if (std::string why; !check_util::check_schema_name(name, why))
    return std::string(kind) + " \"" + type + "\": a property name refused: " + why;
  if (!default_value.empty() && !db_entity_property_trans(prop_type, default_value))
    return "property \"" + name + "\" of " + kind + " \"" + type + "\": default \"" + default_value +
           "\" is no value of type " + utils::property::get_type_str(static_cast<EntityPropertyType>(prop_type));
  return std::string();
}

void check_added_props(const std::map<std::string, std::map<std::string, int32_t>>& add_props) {
  for (const auto& [type, props] : add_props)
    for (const auto& [name, kind] : props) {
      std::string why;
      if (!check_util::check_schema_name(name, why))
        throw vorn_exception(S_INVALID_PARAMETER,
                             "add_props of node type \"" + type + "\": a property name refused: " + why);
      if (kind != 0 && !vorn::graph::is_known_property_type(kind))
        throw vorn_exception(S_INVALID_PARAMETER, "add_props of node type \"" + type + "\": property \"" + name +
                                                      "\" has value type " + std::to_string(kind) +
                                                      ", which is no property value type");
    }
}

void reshape_node_props(graph_schema_s& target, const std::map<std::string, std::vector<std::string>>& del_props,
                        const std::map<std::string, std::map<std::string, int32_t>>& add_props) {
  for (const auto& [type, names] : del_props)
    for (auto& t : target.node_schema)
      if (t.type == type)
        for (const auto& n : names) {
          const std::vector<std::string> covering = t.get_index_in_props(n);
          if (!covering.empty() && t.find_prop(n) != nullptr)
            throw vorn_exception(S_UNSAFE_OPERATION, "del_props of node type \"" + type + "\": property \"" + n +
                                                         "\" is covered by the index \"" + covering.front() +
                                                         "\" and is not dropped");
          t.drop_props_for_project(n);
        }
  for (const auto& [type, props] : add_props)
    for (auto& t : target.node_schema)
      if (t.type == type)
        for (const auto& [n, kind] : props) t.add_props_for_project(n, kind, 1, "0");
}

void throw_status(STATUS_ENUM s) {
  if (const long parent = storage::forked_from(); parent != 0 && s == S_DATABASE_INACCESSIBLE)
    throw vorn_exception(s, "this graph is held by process " + std::to_string(parent) +
                                "; a forked child reads what it inherited in memory, not the store (a property kept "
                                "in storage only, say)");
  throw std::runtime_error(STATUS_MESSAGE[s]);
}

std::string refusal_reason(memdb::db_manager& catalogue, STATUS_ENUM s, const std::string& name) {
  if (s != S_DATABASE_INACCESSIBLE && s != S_MAIN_FILES_ARE_DAMAGED) return std::string();
  if (const long parent = storage::forked_from(); parent != 0 && s == S_DATABASE_INACCESSIBLE)
    return "this process is a forked child of process " + std::to_string(parent) +
           ", which holds the graphs: a forked child may read the graphs it inherited, not open or change one";
  if (const long pid = catalogue.store_holder(name); pid != 0 && s == S_DATABASE_INACCESSIBLE)
    return "another process (pid " + std::to_string(pid) +
           ") holds the graph: a graph is opened by one process at a time, so close it there first";
  if (const std::string failure = catalogue.store_failure(name); !failure.empty())
    return "the stored graph is damaged and does not open: " + failure;
  return std::string();
}

void refuse_change(memdb::db_manager& catalogue, STATUS_ENUM s, const std::string& what, const std::string& name) {
  const std::string why = refusal_reason(catalogue, s, name);
  if (why.empty()) throw_status(s);
  throw vorn_exception(s, what + " of graph \"" + name + "\": " + why);
}

void refuse_in_forked_child() {
  if (const long parent = storage::forked_from())
    throw vorn_exception(S_DATABASE_INACCESSIBLE, "this graph is held by process " + std::to_string(parent) +
                                                      "; a forked child may read it, not write it");
}

std::vector<uint8_t> type_ids(const std::vector<entity_schema_s>& types) {
  std::vector<uint8_t> ids;
  ids.reserve(types.size());
  for (const auto& t : types) ids.push_back(t.type_i);
  return ids;
}

std::vector<uint32_t> scan_node_ids(memdb::graph_data_interface2& g, uint8_t type) {
  std::vector<uint32_t> ids;
  if (g.get_node_id_size() == 0) return ids;
  check_status(g.get_node_i(type, ids, 0, 2147483647));
  return ids;
}

}  // namespace detail

// ---- the object ---------------------------------------------------------------------------------------

db_handler::db_handler() : dbm(nullptr), reserved_flag(0) {
  std::memset(reserved_a, 0, sizeof reserved_a);
  std::memset(reserved_b, 0, sizeof reserved_b);
}

// Members go in reverse declaration order: the type names, the name, the node cache, the edge cache,
// then the graph. Nothing is closed: the graph stays active in the catalogue.
db_handler::~db_handler() = default;

bool db_handler::holds_loaded_graph() const { return gdi && memdb::graph_is_loaded(*gdi); }

graph_ptr db_handler::require_graph() const {
  if (!holds_loaded_graph()) throw_status(S_DATABASE_NOT_LOADED);
  return gdi;
}

memdb::db_manager& db_handler::require_catalogue() const {
  if (dbm == nullptr) throw_status(S_UNINITIALIZED);
  return *dbm;
}

graph_ptr db_handler::require_writable_graph() const {
  require_catalogue();
  graph_ptr g = require_graph();
  if (graph_name.empty()) throw_status(S_UNINITIALIZED);
  detail::refuse_in_forked_child();
  return g;
}

std::vector<uint32_t> db_handler::type_node_ids(memdb::graph_data_interface2& g, uint8_t type) const {
  if (node_cache) {
    const std::vector<uint32_t>* ids = node_cache->ids_of(type);
    return ids ? *ids : std::vector<uint32_t>{};
  }
  return detail::scan_node_ids(g, type);
}

void db_handler::adopt(graph_ptr graph, const std::string& name) {
  // Whatever was cached describes the graph as it was before this load (or another graph).
  edge_cache.reset();
  node_cache.reset();
  node_type_names.clear();
  gdi = std::move(graph);
  graph_name = name;
}

void db_handler::snapshot_next_version(memdb::graph_data_interface2& g, const std::string& name) {
  uint64_t version = 0;
  // A graph without a memory image yet (S_NOT_FOUND) starts from version 0.
  const STATUS_ENUM s = require_catalogue().get_graph_version(name, version);
  if (s != S_OK && s != S_NOT_FOUND) throw_status(s);
  if (s == S_NOT_FOUND) version = 0;
  check_status(g.create_snapshot(version + 1));
}

db_handler::held_state db_handler::release_if_named(const std::string& name) {
  held_state held;
  if (gdi && gdi->graph_name == name) {
    held.held = true;
    held.name = name;
    held.edges = std::move(edge_cache);
    held.nodes = std::move(node_cache);
    gdi.reset();
  }
  return held;
}

void db_handler::restore(held_state&& state) {
  if (!state.held || dbm == nullptr) return;
  gdi = dbm->get_graph_v2(state.name, true);
  if (!gdi) return;  // the graph left the catalogue after all: nothing to take back
  edge_cache = std::move(state.edges);
  node_cache = std::move(state.nodes);
}

// ---- catalogue -----------------------------------------------------------------------------------------

namespace {

// The configuration file (its canonical path) a handler initialised the process-wide catalogue
// with; empty while no handler did.
locks::mutex catalogue_config_lock;
std::string catalogue_config VORN_GUARDED_BY(catalogue_config_lock);

std::string canonical_path(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path c = std::filesystem::weakly_canonical(path, ec);
  return ec ? path : c.string();
}

}  // namespace

void db_handler::prepare_dbm(const char* config_file) {
  const std::string given = config_file ? config_file : "";
  const std::string path = canonical_path(given);
  memdb::db_manager* catalogue = memdb::db_manager::get_instance();
  locks::unique_lock lock(catalogue_config_lock);
  // The catalogue keeps the configuration it was first set up with: a handler given another
  // (readable) file would put its graphs under the first file's directories while the lifecycle
  // created the second file's empty. It is refused before the lifecycle touches anything.
  if (catalogue->is_initialized() && !catalogue_config.empty() && path != catalogue_config) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(path, ec))
      throw vorn_exception(S_INVALID_PARAMETER, "configuration file " + given +
                                                    " refused: this process already uses configuration file " +
                                                    catalogue_config + " (one configuration per process)");
  }
  const char* argv[] = {"--config", given.c_str()};
  config::db_config_s record;
  config::db_config_parser::load_config_from_cmd_line(record, 2, argv);
  auto lifecycle = std::make_shared<conf::config_lifecycle>(record);
  lifecycle->init();
  const bool first = !catalogue->is_initialized();
  if (!catalogue->init(lifecycle->get_vorn_conf_ptr(), storage::RW)) throw_status(S_UNINITIALIZED);
  if (first) catalogue_config = path;
  dbm = catalogue;
}

void db_handler::close_database() {
  if (dbm == nullptr || !gdi) return;
  if (storage::forked_from() != 0) {
    // A forked child's catalogue and stores are its parent's: the child only lets go of its
    // references, and the graph stays as the parent has it.
    dbm = nullptr;
    gdi.reset();
    return;
  }
  // A graph that another handler closed, dropped or replaced is no longer the catalogue's: the name
  // may now belong to another graph object, which is not this handler's to close.
  if (holds_loaded_graph()) {
    // Forced: the handler is done with the graph whoever else holds it. The graph is gone from the
    // active set or was not in it (2); either way there is nothing left to undo.
    const STATUS_ENUM s = dbm->close_graph(graph_name, true);
    if (s != S_OK)
      VORN_LOG(1, kModule, kSource) << "close graph " << graph_name << ": " << detail::message_of(s);
  }
  dbm = nullptr;
  gdi.reset();
}

void db_handler::drop_database(const std::string& name, bool is_force) {
  const std::string what = "drop of graph \"" + name + "\"";
  if (const long parent = storage::forked_from())
    throw vorn_exception(
        S_DATABASE_INACCESSIBLE,
        what + ": " + detail::refusal_reason(*memdb::db_manager::get_instance(), S_DATABASE_INACCESSIBLE, name));
  if (dbm == nullptr)
    throw vorn_exception(S_UNINITIALIZED, what + ": the handler has no catalogue (it was closed, or holds a graph "
                                                 "handed in by the host)");
  memdb::db_manager& catalogue = *dbm;
  // The handler's own graph must not be held across its deletion (a later snapshot would write into
  // deleted storage): let go of it, and take it back if the catalogue refuses. A graph another
  // handler of this process holds is never pulled from under it, forced or not (67), as a load
  // refuses to replace it.
  held_state held = release_if_named(name);
  STATUS_ENUM s = catalogue.close_graph(name, false);
  // A graph only in storage is not known to the active set: deleting it is still asked for.
  if (s == S_OK || s == S_DATABASE_DOES_NOT_EXIST) s = catalogue.delete_graph(name, is_force);
  if (s != S_OK) {
    restore(std::move(held));
    detail::refuse_change(catalogue, s, "drop", name);
  }
  if (held.held) VORN_LOG(0, kModule, kSource) << "dropped the handler's own graph " << name;
}

graph_ptr db_handler::get_gdi() { return gdi; }

void db_handler::list_all_graph_names(std::vector<std::string>& names, bool is_activate) {
  memdb::db_manager& catalogue = require_catalogue();
  check_status(is_activate ? catalogue.get_all_active_graph_names(names, nullptr)
                           : catalogue.get_all_graph_names(names, false));
}

// ---- caches ------------------------------------------------------------------------------------------

void db_handler::cache_data(bool cache_node, bool cache_edge) {
  const graph_ptr g = require_graph();
  const graph_schema_s schema = detail::read_schema(*g);
  if (cache_edge) {
    size_t total = 0;
    check_status(g->get_all_edge_size(total));
    const auto view = memdb::v2::adjacency_view_of(*g);
    auto cache = build_edge_cache(*view, detail::type_ids(schema.edge_schema));
    if (cache->size() != total)
      VORN_LOG(1, kModule, kSource) << "edge cache holds " << cache->size()
                                    << " edges of the schema's types, the graph counts " << total;
    edge_cache = std::move(cache);
    VORN_LOG(0, kModule, kSource) << "Cached edge number: " << edge_cache->distinct_keys;
  }
  for (const auto& t : schema.node_schema) node_type_names.insert_or_assign(t.type_i, t.type);
  if (cache_node) {
    auto cache = build_node_cache(*g, detail::type_ids(schema.node_schema));
    size_t cached = 0;
    for (const auto& ids : cache->ids_by_type) cached += ids.size();
    node_cache = std::move(cache);
    VORN_LOG(0, kModule, kSource) << "Cached node number: " << cached;
    VORN_LOG(0, kModule, kSource) << "Cached node type number: " << node_cache->types_cached;
  }
}

}  // namespace vorn::gnn::db_impl
