// Loading a graph into the handler: a graph the host registered, a graph built from a schema file
// and an import configuration, a restored graph, a stored graph by name, and a graph reshaped by
// projection.
//
// Nothing destructive happens before the inputs were checked: the schema, the import
// configuration and its data files are read and looked at first; a projection source is loaded and
// read, a restore address parsed. A graph made under a name that is stored (imported, restored, or
// copied from a projection source) is built beside the stored graph and takes its place only once
// it is whole, its first image included: a load refused at any point, or a process that dies, leaves
// the stored graph as it was. The handler's members change only when the load succeeded.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <type_traits>

#include "bedrock/vorn_exception.h"
#include "bedrock/records/iconf.h"
#include "gnn/cpp/db_impl/src/db_handler.h"
#include "gnn/cpp/db_impl/src/handler_internal.h"
#include "graph/inmem-db/src/db_manager.h"
#include "graph/inmem-db/src/graph_registry.h"
#include "graph/inmem-db/src/v2/graph_data_interface2.h"
#include "graph/inmem-db/src/v2/graph_importer_interface.h"
#include "graph/inmem-db/src/v2/image/graph_db_loader.h"
#include "graph/inmem-db/src/v2/import/graph_db_importer.h"
#include "graph/inmem-db/src/v2/import/json_parser.h"
#include "graph/inmem-db/src/v2/import/scheme_parser.h"

namespace vorn::gnn::db_impl {

using namespace vorn::graph;
using detail::check_status;
using detail::kModule;
using detail::kSource;
using detail::message_of;
using detail::throw_status;
using memdb::v2::graph_db_loader;

namespace {

bool given(const char* s) { return s != nullptr && *s != '\0'; }

// A data file the import would refuse, found before anything is touched: the importer's own check
// of the item (graph_db_importer::check_item), its status and text kept, the text prefixed with
// "import configuration: ".
template <class Item>
void check_data_file(const iconf_file_item_s<Item>& item) {
  try {
    if constexpr (std::is_same_v<Item, iconf_node_item_s>)
      (void)memdb::v2::graph_db_importer::check_item(item, false);
    else
      (void)memdb::v2::graph_db_importer::check_item(item);
  } catch (const vorn_exception& e) {
    throw vorn_exception(e.status(), std::string("import configuration: ") + e.what());
  }
}

// A JSON value as the messages below quote it.
std::string json_text(const Json::Value& v) {
  std::string value = v.toStyledString();
  while (!value.empty() && std::isspace(static_cast<unsigned char>(value.back()))) value.pop_back();
  return value;
}

// Values a schema file may hold that the schema reader lets through: a "node_schema" or
// "edge_schema" that is there but not a list is refused here with the key and the value named
// (vorn_exception S_INVALID_PARAMETER (7)): the graph would lack those types and fail later on every
// type name. A property's "cache_level" that is there but not an integer (a word such as "high", a
// fraction, a number past int) is taken by the reader as -1, never cached; that load goes on, with a
// warning naming the file, the key and the property. Whatever else is wrong with the file is left to
// the schema reader. Returns the top-level keys the reader does not read (a misspelt "node_schema",
// say), quoted, for the refusal of an import that names a type the schema lacks.
std::string check_schema_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Json::Value root;
  if (!in || !memdb::v2::json_parser::read_json(text, root) || !root.isObject()) return std::string();
  std::string unread;
  for (const std::string& key : root.getMemberNames()) {
    static const char* const kRead[] = {"db_name", "is_basic", "auto_load", "node_cache", "edge_cache",
                                        "node_schema", "edge_schema"};
    if (std::find(std::begin(kRead), std::end(kRead), key) == std::end(kRead))
      unread += (unread.empty() ? "\"" : ", \"") + key + "\"";
  }
  for (const char* key : {"node_schema", "edge_schema"}) {
    const Json::Value& types = memdb::v2::json_parser::member(root, key);
    if (types.isNull()) continue;
    if (!types.isArray())
      throw vorn_exception(S_INVALID_PARAMETER, std::string("schema file ") + path + ": \"" + key +
                                                    "\" must be a list of types, not " + json_text(types));
    for (const Json::Value& type : types) {
      if (!type.isObject()) continue;
      const Json::Value& props = memdb::v2::json_parser::member(type, "props");
      if (!props.isArray()) continue;
      for (const Json::Value& prop : props) {
        if (!prop.isObject()) continue;
        const Json::Value& level = memdb::v2::json_parser::member(prop, "cache_level");
        if (level.isNull() || level.isInt() || (level.isDouble() && level.isConvertibleTo(Json::intValue) &&
                                                level.asDouble() == static_cast<double>(level.asInt())))
          continue;
        const Json::Value& name = memdb::v2::json_parser::member(prop, "name");
        const Json::Value& owner = memdb::v2::json_parser::member(type, "type");
        VORN_LOG(1, kModule, kSource) << "schema file " << path << ": \"cache_level\" of property " << json_text(name)
                                      << " of " << (key[0] == 'n' ? "node" : "edge") << " type "
                                      << json_text(owner) << " is " << json_text(level)
                                      << ", not an integer: the property is not cached (level -1)";
      }
    }
  }
  return unread;
}

// The types of a schema, for the refusal of an import configuration that names a type the schema
// lacks: "the schema file <path> defines the node types "a", "b" and the edge types "e"", and the
// keys of the file the schema reader does not read.
std::string schema_types_text(const graph_schema_s& schema, const char* path, const std::string& unread) {
  const auto names = [](const std::vector<entity_schema_s>& types, const char* kind) {
    std::string list;
    for (const auto& t : types) list += (list.empty() ? "\"" : ", \"") + t.type + "\"";
    return list.empty() ? std::string("no ") + kind + " types" : std::string("the ") + kind + " types " + list;
  };
  std::string text = std::string("the schema file ") + path + " defines " + names(schema.node_schema, "node") +
                     " and " + names(schema.edge_schema, "edge");
  if (!unread.empty()) text += "; it holds keys a schema does not have: " + unread;
  return text;
}

// A schema file the schema reader refused with e, thrown again naming the file and, for a text that
// is not JSON, where the JSON reader stopped (the reader itself sees the text only).
[[noreturn]] void refuse_schema_file(const char* path, const vorn_exception& e) {
  std::string text = e.what();
  if (text.find(path) == std::string::npos) text = std::string("schema file ") + path + ": " + text;
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) {
    text += " (the path is a directory)";
  } else if (e.status() == S_INVALID_PARAMETER) {
    std::ifstream in(path, std::ios::binary);
    const std::string contents((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Json::Value root;
    std::string why;
    if (in && !memdb::v2::json_parser::read_json(contents, root, &why)) text += " (" + why + ")";
  }
  throw vorn_exception(e.status(), text);
}

// A load or a restore of graph name that the catalogue refused with s, thrown as vorn_exception s
// saying which graph, from which address (credentials masked), and what is known of why: why from
// the catalogue, else what the status and the name tell. missing names the import file that was
// empty while the other was given (a load by name then ran instead of an import).
[[noreturn]] void refuse_load(memdb::db_manager& catalogue, STATUS_ENUM s, const std::string& name,
                              const std::string& address, std::string why, const char* missing) {
  std::string text = (address.empty() ? "load of graph \"" : "restore of graph \"") + name + "\"";
  if (!address.empty()) text += " from " + memdb::scheme_parser::mask_credentials(address);
  if (why.empty()) {
    std::string name_why;
    if (memdb::db_manager::check_name(name, &name_why) != S_OK) {
      why = "graph name refused: " + name_why;
    } else if (s == S_DATABASE_DOES_NOT_EXIST && address.empty()) {
      why = "no graph of that name is stored";
    } else {
      why = detail::refusal_reason(catalogue, s, name);
    }
  }
  if (!why.empty()) text += ": " + why;
  if (missing != nullptr)
    text += std::string("; an import needs both the schema file (p_schema_path) and the import configuration "
                        "(p_iconf_path), and ") + missing + " is empty";
  throw vorn_exception(s, text);
}

// A malformed restore address refuses the call before anything is touched: vorn_exception
// S_INVALID_PARAMETER (7) naming the graph, the argument arg that gave the address (credentials
// masked) and what is wrong with it.
void check_address(const std::string& name, const std::string& address, const char* arg) {
  memdb::url_server_address parsed;
  std::string why;
  if (memdb::scheme_parser::parser(address, parsed, &why) != 0) {
    const std::string shown = memdb::scheme_parser::mask_credentials(address);
    VORN_LOG(2, kModule, kSource) << "invalid restore address " << shown;
    throw vorn_exception(S_INVALID_PARAMETER, "restore of graph \"" + name + "\" from " + shown + ": " + arg +
                                                  " is no restore address: " + why);
  }
}

}  // namespace

void db_handler::replace_stored_graph(const std::string& name, const char* what, graph_ptr& made,
                                      const std::function<STATUS_ENUM()>& build) {
  memdb::db_manager& catalogue = require_catalogue();
  std::vector<std::string> stored;
  const bool replacing = catalogue.get_all_graph_names(stored, true) == S_OK &&
                         std::find(stored.begin(), stored.end(), name) != stored.end();
  held_state held = release_if_named(name);
  // What the handler holds now comes back when the build, which adopts its graph and caches its
  // data before the swap, is refused.
  graph_ptr was_gdi = gdi;
  std::string was_name = graph_name;
  std::shared_ptr<edge_id_map_cache> was_edges = edge_cache;
  std::shared_ptr<node_id_map_cache> was_nodes = node_cache;
  std::map<uint8_t, std::string> was_types = node_type_names;
  const auto give_back = [&] {
    made.reset();
    gdi = std::move(was_gdi);
    graph_name = std::move(was_name);
    edge_cache = std::move(was_edges);
    node_cache = std::move(was_nodes);
    node_type_names = std::move(was_types);
    restore(std::move(held));
  };
  STATUS_ENUM s;
  try {
    s = catalogue.replace_graph(name, build);
  } catch (...) {
    give_back();
    throw;
  }
  if (s != S_OK) {
    give_back();
    detail::refuse_change(catalogue, s, what, name);
  }
  if (!made) throw_status(S_DATABASE_NOT_LOADED);
  if (replacing) VORN_LOG(0, kModule, kSource) << "replacing the stored graph " << name;
}

void db_handler::load_database(const std::string& p_db_name, const char* p_config_file, const char* p_restore_file,
                               const char* p_restore_url, const char* p_schema_path, const char* p_iconf_path,
                               uint64_t p_gdi, bool cache_edge, bool cache_node) {
  if (p_gdi != 0) {
    // A graph handed in by the host: only an address the host registered is taken, as the shared
    // reference the registry holds. The handler then has no catalogue of its own (updates, schema
    // changes, drops and listings need one).
    graph_ptr g;
    const STATUS_ENUM s = memdb::find_registered_graph(p_gdi, g);
    if (s != S_OK) {
      VORN_LOG(2, kModule, kSource) << "db_handler load_database with gdi_ptr refused: " << message_of(s);
      // The address itself is not repeated: addresses of graphs are never written out.
      throw vorn_exception(s, s == S_DATABASE_NOT_LOADED
                                  ? "p_gdi: the graph registered at that address has been destroyed since"
                                  : "p_gdi: no graph is registered at that address (a graph of the host process "
                                    "is handed in by the address its registration gave)");
    }
    dbm = nullptr;
    adopt(std::move(g), std::string());
    VORN_LOG(0, kModule, kSource) << "db_handler load_database with gdi_ptr : graph " << gdi->graph_name;
  } else {
    prepare_dbm(p_config_file);
    memdb::db_manager& catalogue = *dbm;
    if (given(p_schema_path) && given(p_iconf_path)) {
      graph_schema_s schema;
      try {
        check_status(graph_db_loader::load_schema_from_file(p_schema_path, schema));
      } catch (const vorn_exception& e) {
        refuse_schema_file(p_schema_path, e);
      }
      const std::string unread_keys = check_schema_file(p_schema_path);
      const std::string name = schema.db_name;
      if (std::string why; memdb::db_manager::check_name(name, &why) != S_OK)
        throw vorn_exception(S_INVALID_PARAMETER, std::string("schema file ") + p_schema_path + ": graph name \"" +
                                                      name + "\" (\"db_name\") refused: " + why);
      if (std::string why; memdb::db_manager::check_widths(schema, &why) != S_OK)
        throw vorn_exception(S_INVALID_PARAMETER, std::string("schema file ") + p_schema_path + ": " + why);
      VORN_LOG(0, kModule, kSource) << "create graph database :" << name;
      iconf_file_s iconf;
      std::string iconf_why;
      if (const STATUS_ENUM s = graph_db_loader::load_iconf_from_file(p_iconf_path, iconf, true, &iconf_why))
        throw vorn_exception(s, std::string("import configuration ") + p_iconf_path +
                                    (s == S_FILE_INACCESSIBLE ? " cannot be read" : " is not valid") +
                                    (iconf_why.empty() ? "" : ": " + iconf_why));
      // Both files describe one graph: a configuration written for another graph would fill this one.
      if (!iconf.db_name.empty() && iconf.db_name != name)
        throw vorn_exception(S_INVALID_PARAMETER, std::string("import configuration ") + p_iconf_path +
                                                      " names graph \"" + iconf.db_name +
                                                      "\" (\"db_name\"), the schema file " + p_schema_path +
                                                      " names graph \"" + name + "\"");
      for (const auto& item : iconf.nodes) check_data_file(item);
      for (const auto& item : iconf.edges) check_data_file(item);

      // The graph is built beside the stored graph of that name, which it replaces only once the
      // import and its first image are done: a refused load leaves the stored graph as it was.
      graph_ptr g;
      replace_stored_graph(name, "import", g, [&] {
        if (const STATUS_ENUM s = catalogue.create_graph(schema)) return s;
        g = catalogue.get_graph_v2(name, false);
        if (!g) return S_DATABASE_NOT_LOADED;
        memdb::graph_importer_interface* importer = g->get_importer(false);
        if (importer == nullptr) return S_NOT_WRITABLE;
        STATUS_ENUM s;
        try {
          s = importer->import_from_empty(iconf);
        } catch (const vorn_exception& e) {
          // A type name of the configuration that the schema lacks: say which types it has.
          if (e.status() != S_INVALID_KEY) throw;
          throw vorn_exception(e.status(), std::string("import configuration ") + p_iconf_path + ": " + e.what() +
                                               "; " + schema_types_text(schema, p_schema_path, unread_keys));
        }
        VORN_LOG(0, kModule, kSource) << "load database status : " << message_of(s);
        if (s != S_OK) return s;
        if (const STATUS_ENUM i = g->create_snapshot(1)) return i;
        // The caches too (an adjacency view the memory limit refuses, say) before the swap.
        adopt(g, name);
        cache_data(cache_node, cache_edge);
        return S_OK;
      });
      VORN_LOG(0, kModule, kSource) << "db_handler load_database with gdi generated by schema";
      reserved_flag = 0;
      return;
    } else {
      const std::string address = given(p_restore_file) ? p_restore_file : given(p_restore_url) ? p_restore_url : "";
      STATUS_ENUM s;
      std::string why;
      bool restored = false;
      if (!address.empty()) {
        check_address(p_db_name, address, given(p_restore_file) ? "p_restore_file" : "p_restore_url");
        VORN_LOG(0, kModule, kSource) << "restore graph " << p_db_name << " from "
                                      << memdb::scheme_parser::mask_credentials(address);
        s = catalogue.restore_graph(address, p_db_name, &why);
        restored = s != S_ALREADY_EXIST;
        // Already stored here: the local graph is loaded instead.
        if (s == S_ALREADY_EXIST) s = catalogue.load_graph(p_db_name, true, false);
      } else {
        s = catalogue.load_graph(p_db_name, true, false);
      }
      VORN_LOG(0, kModule, kSource) << "load database status : " << message_of(s);
      if (s != S_OK)
        refuse_load(catalogue, s, p_db_name, restored ? address : std::string(), why,
                    given(p_schema_path) ? "p_iconf_path" : given(p_iconf_path) ? "p_schema_path" : nullptr);
      graph_ptr g = catalogue.get_graph_v2(p_db_name, false);
      if (!g) throw_status(S_DATABASE_NOT_LOADED);
      adopt(std::move(g), p_db_name);
      VORN_LOG(0, kModule, kSource) << "db_handler load_database with gdi generated by exist db";
    }
  }
  cache_data(cache_node, cache_edge);
  reserved_flag = 0;
}

void db_handler::load_database_from_projection(const char* p_config_file, const std::string& p_db_name,
                                               const std::string& p_src_db, const std::string& p_restore_file,
                                               const std::string& p_restore_url, const std::string& p_schema_path,
                                               std::map<std::string, std::vector<std::string>> del_props,
                                               std::map<std::string, std::map<std::string, int32_t>> add_props,
                                               bool cache_edge, bool cache_node) {
  // Projecting a graph onto its own name would delete the source before copying it.
  if (!p_src_db.empty() && p_src_db == p_db_name)
    throw vorn_exception(S_INVALID_PARAMETER, "projection of graph \"" + p_src_db +
                                                  "\" onto itself: p_db_name names the source graph p_src_db "
                                                  "(give p_src_db \"\" to reshape the graph in place)");
  detail::check_added_props(add_props);
  prepare_dbm(p_config_file);
  memdb::db_manager& catalogue = *dbm;
  const std::string address = !p_restore_file.empty() ? p_restore_file : p_restore_url;

  graph_schema_s target;
  bool have_target = false;
  bool from_file = false;
  uint64_t src_version = 0;
  // A source this call loads is closed again by the end of it, its store too (the copy opens it
  // once more): once the call is over this process holds nothing of the source that it did not
  // hold before, and another process may open it.
  struct close_source {
    memdb::db_manager& catalogue;
    std::string name;
    ~close_source() {
      if (name.empty()) return;
      try {
        (void)catalogue.close_graph(name, false);
      } catch (...) {  // closing an inactive graph's store does not throw; nothing to add to a refusal
      }
    }
  } source_closer{catalogue, std::string()};
  if (!p_src_db.empty()) {
    VORN_LOG(0, kModule, kSource) << "Create schema from " << p_src_db;
    const bool was_active = catalogue.get_graph_v2(p_src_db, true) != nullptr;
    if (!was_active) source_closer.name = p_src_db;
    if (const STATUS_ENUM s = catalogue.load_graph(p_src_db, true, false))
      refuse_load(catalogue, s, p_src_db, std::string(), std::string(), nullptr);
    {
      graph_ptr src = catalogue.get_graph_v2(p_src_db, false);
      if (!src) throw_status(S_DATABASE_NOT_LOADED);
      target = detail::read_schema(*src);
    }
    // The source goes back to how it was: loaded only for this call, it is closed again.
    if (!was_active) check_status(catalogue.close_graph(p_src_db, false));
    have_target = true;
    check_status(catalogue.get_graph_version(p_src_db, src_version));
  } else if (!address.empty()) {
    check_address(p_db_name, address, !p_restore_file.empty() ? "p_restore_file" : "p_restore_url");
  }

  // The graph the call makes: restored or copied under the name, or the stored one, then reshaped
  // and imaged. A restored or copied graph replaces the stored graph of that name only once all of
  // it succeeded (replace_stored_graph); a refusal leaves the stored graph as it was.
  graph_ptr base;
  const auto make = [&]() -> STATUS_ENUM {
    if (!p_src_db.empty()) {
      if (STATUS_ENUM s = catalogue.create_graph_from_snapshot(p_db_name, p_src_db, false, src_version, true)) return s;
      base = catalogue.get_graph_v2(p_db_name, false);
      if (!base) return S_DATABASE_NOT_LOADED;
    } else if (!address.empty()) {
      VORN_LOG(0, kModule, kSource) << "Projection from restore " << memdb::scheme_parser::mask_credentials(address);
      std::string why;
      const STATUS_ENUM s = catalogue.restore_graph(address, p_db_name, &why);
      VORN_LOG(0, kModule, kSource) << "load database status : " << message_of(s);
      if (s != S_OK) refuse_load(catalogue, s, p_db_name, address, why, nullptr);
      base = catalogue.get_graph_v2(p_db_name, false);
      if (!base) return S_DATABASE_NOT_LOADED;
      target = detail::read_schema(*base);
      have_target = true;
    }
    if (p_src_db.empty() && !p_schema_path.empty()) {
      VORN_LOG(0, kModule, kSource) << "Redefine the schema according file.";
      graph_schema_s file_schema;
      if (STATUS_ENUM s = graph_db_loader::load_schema_from_file(p_schema_path, file_schema)) return s;
      target = std::move(file_schema);
      have_target = true;
      from_file = true;
    }
    if (!base) {
      if (const STATUS_ENUM s = catalogue.load_graph(p_db_name, true, false))
        refuse_load(catalogue, s, p_db_name, std::string(), std::string(), nullptr);
      base = catalogue.get_graph_v2(p_db_name, false);
      if (!base) return S_DATABASE_NOT_LOADED;
    }
    // Reshaped in place without a schema to reshape to: the graph's own schema with the property
    // changes, never an empty schema (which would drop every type with its nodes and edges).
    if (!have_target) target = detail::read_schema(*base);

    detail::reshape_node_props(target, del_props, add_props);
    // Properties the file and the graph both define with one value type keep the graph's definition.
    if (from_file) detail::read_schema(*base).copy_props_for_project(target);

    if (STATUS_ENUM s = base->project_to(target)) return s;
    snapshot_next_version(*base, p_db_name);
    adopt(base, p_db_name);
    cache_data(cache_node, cache_edge);
    return S_OK;
  };
  if (!p_src_db.empty() || !address.empty()) {
    replace_stored_graph(p_db_name, "projection", base, make);
  } else {
    check_status(make());
  }
}

}  // namespace vorn::gnn::db_impl
