// The catalogue object: its tables, initialisation and release, names, lookups, listings, status
// reports and building statuses, the loaders of schema and import-configuration texts, and the hooks
// through which graph objects ask their catalogue.
#include "graph/inmem-db/src/db_manager.h"

#include <algorithm>
#include <stdexcept>

#include "bedrock/conf.h"
#include "bedrock/log.h"
#include "common/kernel/src/check_util.h"
#include "graph/config/src/config_tables.h"
#include "graph/inmem-db/src/db_manager_internal.h"
#include "graph/inmem-db/src/graph_copy.h"
#include "graph/inmem-db/src/v2/store/catalogue_link.h"
#include "graph/inmem-db/src/v2/image/graph_db_loader.h"
#include "graph/inmem-db/src/v2/image/image_currency.h"
#include "graph/inmem-db/src/v2/store/graph_db_conf.h"

namespace vorn::graph::memdb {

namespace {

using conf::PROP_KEY;
namespace pos = conf::prop_pos;

// ---- the graph objects' questions ----

STATUS_ENUM link_building_status(const db_manager* dbm, const std::string& graph) {
  return dbm ? dbm->get_building_status(graph) : S_NOT_FOUND;
}

v2::growth_settings link_growth(const db_manager* dbm) {
  v2::growth_settings g;
  if (!dbm || !dbm->get_conf()) return g;
  try {
    g.threshold = dbm->get_conf()->read_property_as<int>(PROP_KEY[pos::db_memory_linear_exp_threshold]);
    g.block = dbm->get_conf()->read_property_as<int>(PROP_KEY[pos::db_memory_linear_block_size]);
  } catch (const vorn_exception&) {
    return v2::growth_settings{};
  }
  return g;
}

std::string link_separator(const db_manager* dbm) {
  if (!dbm || !dbm->get_conf()) return ",";
  try {
    return dbm->get_conf()->read_property_as<std::string>(PROP_KEY[pos::db_data_import_col_sep]);
  } catch (const vorn_exception&) {
    return ",";
  }
}

}  // namespace

db_manager* db_manager::get_instance() {
  static db_manager instance;
  return &instance;
}

db_manager::db_manager() : t(std::make_unique<tables>()) {
  v2::install_catalogue_link({link_building_status, link_growth, link_separator});
}

db_manager::~db_manager() {
  conf.reset();
  t.reset();
}

// ---------------------------------------------------------------------------------------------
// Names and checks

STATUS_ENUM db_manager::check_name(const std::string& name, std::string* why) {
  const auto refuse = [&](const std::string& reason) {
    if (why) *why = reason;
    return S_INVALID_PARAMETER;
  };
  if (name.empty()) return refuse("the name is empty");
  if (name.size() > 255) return refuse("the name is longer than 255 bytes");
  if (name == kEmptyKey || name == kDeletedKey) return refuse("the name is reserved");
  std::string reason;  // text that is not UTF-8 is refused like any other bad name
  if (!check_util::check_graph_string(name, reason)) return refuse(reason);
  return S_OK;
}

STATUS_ENUM db_manager::check_ready(const std::string& name) const {
  if (!initialized) return S_UNINITIALIZED;
  return check_name(name);
}

bool db_manager::is_stored(const std::string& name, bool refresh) {
  std::vector<std::string> names;
  if (storage_manager->list(names, refresh) != S_OK) return false;
  return std::find(names.begin(), names.end(), name) != names.end();
}

// ---------------------------------------------------------------------------------------------
// Initialisation and release

bool db_manager::init(std::shared_ptr<conf::vorn_conf> c, storage::access_mode mode) {
  if (initialized) {
    storage_mode = mode;
    return true;
  }
  conf = std::move(c);
  if (!storage_manager) {
    try {
      if (!conf) throw std::runtime_error("no configuration given to the catalogue");
      const std::string path = conf->read_property_as<std::string>(PROP_KEY[pos::db_data_path]);
      storage_manager = storage::get_storage_manager2(&path, mode);
    } catch (const std::runtime_error& e) {
      VORN_LOG(1, 3, kCatalogueSource) << e.what();
      initialized = false;
      return false;
    } catch (const vorn_exception& e) {  // the data path key is not defined
      VORN_LOG(1, 3, kCatalogueSource) << e.what();
      initialized = false;
      return false;
    }
  }
  storage_mode = mode;
  initialized = true;
  if (can_create()) {
    // Receipts a crash interrupted leave their staging directories behind: nothing refers to them.
    std::string data;
    if (storage_manager->data_dir(data) == S_OK) (void)remove_stale_staging(data);
  }
  return true;
}

void db_manager::release() {
  if (!storage_manager) return;
  // The manager closes every store; graphs left in the tables could only answer
  // S_GRAPH_DB_CLOSED (92) from now on.
  std::vector<gdi_ptr> dropped;
  {
    locks::unique_lock lk(t->mu);
    for (auto& [name, g] : t->active) dropped.push_back(std::move(g));
    t->active.clear();
    t->building.clear();
  }
  for (auto& g : dropped)
    if (g.use_count() > 1) g->set_storage_mode(storage::READ_ONLY);
  dropped.clear();
  delete storage_manager;
  storage_manager = nullptr;
  initialized = false;
}

// ---------------------------------------------------------------------------------------------
// Lookups and listings

storage::storage_interface2& db_manager::get_storage(const std::string& name) {
  if (!initialized) throw vorn_exception(S_UNINITIALIZED);
  if (check_name(name) != S_OK) throw vorn_exception(S_INVALID_PARAMETER, "invalid graph name");
  return storage_manager->get_storage(name);
}

std::shared_ptr<storage::storage_interface2> db_manager::get_storage_ref(const std::string& name) {
  if (!initialized) throw vorn_exception(S_UNINITIALIZED);
  if (check_name(name) != S_OK) throw vorn_exception(S_INVALID_PARAMETER, "invalid graph name");
  return storage_manager->get_storage_ref(name);
}

db_manager::gdi_ptr db_manager::get_graph_v2(const std::string& name, bool include_building) {
  if (check_name(name) != S_OK) return nullptr;
  locks::unique_lock lk(t->mu);
  auto it = t->active.find(name);
  if (it == t->active.end()) return nullptr;
  if (!include_building && t->building.find(name) != t->building.end()) return nullptr;
  return it->second;
}

STATUS_ENUM db_manager::get_all_graph_names(std::vector<std::string>& names, bool refresh) {
  if (!initialized) return S_UNINITIALIZED;
  std::vector<std::string> listed;
  if (STATUS_ENUM s = storage_manager->list(listed, refresh)) return s;
  if (std::find(listed.begin(), listed.end(), std::string()) != listed.end()) {
    listed.clear();
    if (STATUS_ENUM s = storage_manager->list(listed, true)) return s;
  }
  names = std::move(listed);
  return S_OK;
}

STATUS_ENUM db_manager::get_all_active_graph_names(std::vector<std::string>& names,
                                                   std::vector<graph_schema_s>* schemas) {
  if (!initialized) return S_UNINITIALIZED;
  std::vector<gdi_ptr> graphs;
  {
    locks::unique_lock lk(t->mu);
    for (const auto& [name, g] : t->active) {
      names.push_back(name);
      graphs.push_back(g);
    }
  }
  if (schemas) {
    for (const auto& g : graphs) {
      graph_schema_s schema;
      (void)g->get_graph_schema(schema, true);
      schemas->push_back(std::move(schema));
    }
  }
  return S_OK;
}

size_t db_manager::get_active_graph_size() const {
  locks::unique_lock lk(t->mu);
  return t->active.size();
}

size_t db_manager::get_building_graph_size() const {
  locks::unique_lock lk(t->mu);
  return t->building.size();
}

bool db_manager::can_access(const std::string& path, storage::access_mode mode) {
  if (mode != storage::RW && mode != storage::CREATE_ONLY) return true;
  return storage::path_can_write(path);
}

// ---------------------------------------------------------------------------------------------
// Status reports

STATUS_ENUM db_manager::get_status(db_status_s& status) {
  if (!initialized) return S_UNINITIALIZED;
  status.version = "2.0.0";
  status.engine_version = "2.0.0";
  std::vector<std::string> listed;
  if (STATUS_ENUM s = storage_manager->list(listed, false)) return s;
  if (listed.empty()) return S_OK;
  locks::unique_lock lk(t->mu);
  for (const auto& name : listed)
    status.graphs[name] = t->active.find(name) != t->active.end() ? S_OK : S_DATABASE_NOT_LOADED;
  for (const auto& [name, s] : t->building) status.graphs.emplace(name, s);
  return S_OK;
}

STATUS_ENUM db_manager::get_inner_status(const std::string& name, db_inner_info_s& info) {
  if (STATUS_ENUM s = check_ready(name)) return s;
  storage::storage_interface2& st = storage_manager->get_storage(name);
  v2::db_import_status last;
  if (v2::graph_db_conf::get_last_import_status(last, st) == S_OK) info.last_import = last;
  v2::db_inner_status_s inner;
  if (v2::graph_db_conf::get_inner_status(inner, st) == S_OK) info.inner = inner;
  return S_OK;
}

STATUS_ENUM db_manager::set_building_status(const std::string& name, STATUS_ENUM status) {
  if (STATUS_ENUM s = check_name(name)) return s;
  locks::unique_lock lk(t->mu);
  auto it = t->building.find(name);
  if (it == t->building.end()) return S_NOT_FOUND;
  if (status == S_OK) t->building.erase(it);
  else it->second = status;
  return S_OK;
}

STATUS_ENUM db_manager::get_building_status(const std::string& name) const {
  if (STATUS_ENUM s = check_name(name)) return s;
  return t->building_status(name);
}

STATUS_ENUM db_manager::get_graph_info(const std::string& name, graph_info_s& info) {
  if (STATUS_ENUM s = check_ready(name)) return s;
  storage::storage_interface2& st = storage_manager->get_storage(name);
  info.db_name = name;
  return v2::graph_db_conf::get_graph_infos(info, st);
}

void db_manager::get_all_graph_infos(std::vector<graph_info_s>& infos, std::vector<STATUS_ENUM>* statuses) {
  if (!initialized) throw vorn_exception(S_UNINITIALIZED);
  std::vector<std::string> listed;
  (void)storage_manager->list(listed, true);
  infos.resize(listed.size());
  std::vector<STATUS_ENUM> result(listed.size());
  for (size_t i = 0; i < listed.size(); ++i) result[i] = get_graph_info(listed[i], infos[i]);
  if (statuses) *statuses = std::move(result);
}

void db_manager::get_auto_load_graphs(std::vector<std::string>& names) {
  std::vector<graph_info_s> infos;
  std::vector<STATUS_ENUM> statuses;
  get_all_graph_infos(infos, &statuses);
  for (size_t i = 0; i < infos.size(); ++i)
    if (statuses[i] == S_OK && infos[i].auto_load) names.push_back(infos[i].db_name);
}

STATUS_ENUM db_manager::get_graph_version(const std::string& name, uint64_t& version) {
  if (STATUS_ENUM s = check_ready(name)) return s;
  return storage_manager->get_storage(name).get_log_version(version);
}

STATUS_ENUM db_manager::check_graph_version(const std::string& name, uint64_t& version) {
  if (STATUS_ENUM s = check_ready(name)) return s;
  auto st = storage_manager->get_storage_ref(name);
  if (STATUS_ENUM s = st->get_log_version(version)) return s;
  std::string path;
  if (STATUS_ENUM s = st->find_memory_image(version, path)) return s;
  if (STATUS_ENUM s = refuse_unfinished_import(name, *st)) return s;
  storage::image_header h;
  std::string why;
  if (STATUS_ENUM s = v2::image::image_header_of(*st, version, h)) return s;
  if (!v2::image::behind_storage(*st, h, why)) return S_OK;

  // The image does not hold the current version of the graph: make it so before answering.
  if (gdi_ptr g = t->find_active(name)) {
    VORN_LOG(1, 3, kCatalogueSource) << "graph(" << name << "): memory image " << version << " is behind storage ("
                                     << why << "); writing the loaded tables";
    return g->create_snapshot(version);
  }
  VORN_LOG(1, 3, kCatalogueSource) << "graph(" << name << "): memory image " << version << " is behind storage ("
                                   << why << "); rebuilding it from the storage rows";
  return with_undo(
      [&] {
        graph_schema_s schema;
        schema.db_name = name;
        if (STATUS_ENUM s = v2::graph_db_conf::get_graph_infos(schema, *st)) return s;
        gdi_ptr gdi = v2::graph_db_loader::create_gdi(schema, *st, this, false, true, st);
        if (STATUS_ENUM s = gdi->get_graph_schema(schema, false)) return s;
        if (STATUS_ENUM s = gdi->restore_from_storage(schema)) return s;
        return gdi->create_snapshot(version);
      },
      [] {});
}

STATUS_ENUM db_manager::get_import_steps(const std::string& name, std::string& steps) {
  if (STATUS_ENUM s = check_ready(name)) return s;
  return v2::graph_db_conf::get_import_steps(steps, storage_manager->get_storage(name));
}

// ---------------------------------------------------------------------------------------------
// Schema and import-configuration texts

STATUS_ENUM db_manager::load_graph_schema(const std::string& text, graph_schema_s& schema) {
  return v2::graph_db_loader::load_schema_from_json(text, schema);
}

STATUS_ENUM db_manager::load_graph_schema_from_json(const std::string& text, graph_schema_s& schema) {
  return v2::graph_db_loader::load_schema_from_json(text, schema);
}

STATUS_ENUM db_manager::load_iconf_from_json(const std::string& text, const std::string& base_dir,
                                             iconf_file_s& conf_out) {
  return v2::graph_db_loader::load_iconf_from_json(text, base_dir, conf_out);
}

STATUS_ENUM db_manager::load_node_iconf_from_json(const std::string& text, iconf_file_item_s<iconf_node_item_s>& item) {
  return v2::graph_db_loader::load_iconf_item_from_json(text, item);
}

STATUS_ENUM db_manager::load_edge_iconf_from_json(const std::string& text, iconf_file_item_s<iconf_edge_item_s>& item) {
  return v2::graph_db_loader::load_iconf_item_from_json(text, item);
}

}  // namespace vorn::graph::memdb
