// The graph object: construction, writability and instance version, table handles, the node
// community cache, cached-value readers and the small debugging operations.
#include "graph/inmem-db/src/v2/store/graph_db.h"

#include <cmath>
#include <limits>
#include <sstream>

#include "bedrock/log.h"
#include "bedrock/string_util.h"
#include "bedrock/vorn_exception.h"
#include "common/kernel/src/db_time.h"
#include "graph/inmem-db/src/v2/graph_algorithm_interface.h"
#include "graph/inmem-db/src/v2/records/cell_codec.h"
#include "graph/inmem-db/src/v2/store/catalogue_link.h"

namespace vorn::graph::memdb {

graph_data_interface2::~graph_data_interface2() = default;
graph_importer_interface::~graph_importer_interface() = default;

STATUS_ENUM graph_importer_interface::import_from_projection(std::shared_ptr<graph_data_interface2>&,
                                                             storage::storage_interface2&) {
  return S_UNSUPPORTED;
}

bool graph_data_interface2::has_adj_table() {
  // Not through debug_get_rel_manager(): handing the tables out for writing lets the view go.
  const auto* g = dynamic_cast<const v2::graph_db*>(this);
  return g ? g->rel_manager.adj_attached() : get_adj_table() != nullptr;
}

bool graph_is_loaded(const graph_data_interface2& graph) noexcept {
  const auto* g = dynamic_cast<const v2::graph_db*>(&graph);
  return g == nullptr || !g->store_replaced();
}

}  // namespace vorn::graph::memdb

namespace vorn::graph::memdb::v2 {

namespace {

constexpr const char* kGraphDbLog = "graph/inmem-db/src/v2/graph_db";

uint64_t slot_width(DbEntityStructType t) { return t == AUTO_SLOT ? 8 : t; }

}  // namespace

graph_db::graph_db(const graph_info_s& info, storage::storage_interface2& st, const db_manager* dbm)
    : rel_manager(static_cast<uint32_t>(slot_width(info.node_slot_type) + vorn::global::node_i_ref::header),
                  static_cast<uint32_t>(slot_width(info.edge_slot_type) + vorn::global::rel_entity_ref::header),
                  dbm),
      node_slot_size(slot_width(info.node_slot_type)),
      edge_slot_size(slot_width(info.edge_slot_type)),
      storage(&st),
      read_only(info.read_only),
      store_generation(st.generation()) {
  rel_manager.adj_table = &adj;
  algorithm = &library_algorithms();
  graph_name = info.db_name;
  create_time = db_time::get_now();
}

graph_db::~graph_db() {
  VORN_LOG(1, 3, kGraphDbLog) << "destroy<-"
                              << "~graph_db"
                              << ", graph: " << graph_name;
  rel_manager.enable_node_black_list(false);
  rel_manager.enable_node_tag_list(false);
  adj.clear();
}

// ---------------------------------------------------------------------------------------------
// Shared helpers

void graph_db::check_is_writable() {
  if (store_replaced())
    throw vorn_exception(S_DATABASE_NOT_LOADED,
                         "graph (" + graph_name + ") is not loaded: its store was closed or replaced.");
  if (read_only) throw vorn_exception(S_NOT_WRITABLE, "graph (" + graph_name + ") is readonly.");
  if (storage_mode != storage::RW)
    throw vorn_exception(S_NOT_WRITABLE,
                         "current storage_mode(" + std::to_string(static_cast<int>(storage_mode)) +
                             ") is not writable.");
  if (const STATUS_ENUM f = storage->write_fault())
    throw vorn_exception(f, "graph (" + graph_name +
                                ") takes no more writes: its store failed a write (a full or failing disk); reads "
                                "go on. Mend the cause, then close the graph and load it again.");
  if (needs_rebuild)
    throw vorn_exception(S_INTERNAL_SERVER_ERROR,
                         "graph (" + graph_name + ") needs a rebuild: memory and storage disagree.");
  // The version must move on with every accepted write, also when two writes fall in the same
  // millisecond of the clock: a reader comparing versions would otherwise miss the second one.
  const double now = db_time::get_duration_ms(create_time);
  inst_version = now > inst_version ? now : std::nextafter(inst_version, std::numeric_limits<double>::infinity());
  rel_manager.adjacency.invalidate();
}

namespace {
STATUS_ENUM not_loaded(const graph_db& g) {
  const std::string text = "Database not loaded. graph (" + g.graph_name + "): its store was closed or replaced.";
  return g.log_status(S_DATABASE_NOT_LOADED, text.c_str());
}
}  // namespace

graph_db::operation_entry graph_db::enter_read() {
  operation_entry e{guard.read()};
  if (store_replaced()) e.status = not_loaded(*this);
  return e;
}

graph_db::operation_entry graph_db::enter_write() {
  operation_entry e{guard.write()};
  if (!e.scope) {
    const std::string text = "In use. graph (" + graph_name +
                             "): a write cannot start while this thread is reading the same graph.";
    e.status = log_status(e.scope.status(), text.c_str());
  } else if (store_replaced()) {
    e.status = not_loaded(*this);
  }
  return e;
}

STATUS_ENUM graph_db::log_status(STATUS_ENUM s) const {
  return log_status(s, status_message(s).data());
}

STATUS_ENUM graph_db::log_status(STATUS_ENUM s, const char* message) const {
  VORN_LOG(2, 3, kGraphDbLog) << string_util::str_format("Error Code %d: %s", status_code(s), message);
  return s;
}

bool graph_db::replay_mode() const {
  return catalogue_building_status(rel_manager.dbm, graph_name) == S_OPLOG_REPLAYING;
}

bool graph_db::memory_matches_storage() const {
  return !needs_rebuild && catalogue_building_status(rel_manager.dbm, graph_name) == S_NOT_FOUND;
}

void graph_db::mark_needs_rebuild(const std::string& why) {
  needs_rebuild = true;
  VORN_LOG(2, 3, kGraphDbLog) << "graph (" << graph_name << ") marked for rebuild: " << why;
}

STATUS_ENUM graph_db::apart_status() {
  const STATUS_ENUM f = storage->write_fault();
  return f != S_OK ? f : S_INTERNAL_SERVER_ERROR;
}

// ---------------------------------------------------------------------------------------------
// Debugging and handles

void graph_db::debug_print_graph() {}
void graph_db::debug_print_all_node() {}
void graph_db::debug_print_global_stat() {}

// The raw table accessors hand the tables out for writing (the catalogue's rebuild and the table
// converters move and rewrite rows through them): the adjacency view is let go each time.
graph_db_rel_manager* graph_db::debug_get_rel_manager() {
  rel_manager.adjacency.invalidate();
  return &rel_manager;
}

void graph_db::debug_get_slot_size(unsigned long& node, unsigned long& edge) {
  node = node_slot_size;
  edge = edge_slot_size;
}

uint32_t graph_db::debug_get_node_id(const std::string& type, const std::string& property,
                                     const std::string& value) {
  const auto reading = guard.read();
  if (store_replaced()) return NO_NODE_ID;
  entity_schema_s schema;
  if (storage->get_node_schema(type, schema) != S_OK) return NO_NODE_ID;
  const entity_property_i* prop = schema.find_prop(property);
  if (!prop || prop->slot_pos == NO_SLOT_POS) return NO_NODE_ID;
  long long wanted = 0;
  if (prop->type >= Bool && prop->type <= 99) {
    // Numbers compare as get_node_prop_i reads them (floats as the bits of the double); text that
    // is not a value of the type names no node.
    if (string_to_ll(prop->type, value, wanted) != 0) return NO_NODE_ID;
  } else if (storage->get_node_prop_str_to_i(type, property, value, wanted) != S_OK) {
    return NO_NODE_ID;
  }
  const size_t n = rel_manager.node_id_size();
  for (size_t i = 0; i < n; ++i) {
    if (rel_manager.all_node_i.record(i)[0] != schema.type_i) continue;
    if (get_node_prop_i(static_cast<uint32_t>(i), prop->type, prop->slot_pos) == wanted)
      return static_cast<uint32_t>(i);
  }
  return NO_NODE_ID;
}

graph_importer_interface* graph_db::get_importer(bool ignore_read_only) {
  if (!ignore_read_only && read_only) return nullptr;
  return this;
}

graph_algorithm_interface* graph_db::get_algorithm_interface() { return algorithm; }

uint64_t graph_db::get_node_slot_size() const { return node_slot_size; }
uint64_t graph_db::get_edge_slot_size() const { return edge_slot_size; }

void graph_db::set_storage_mode(storage::access_mode mode) {
  VORN_LOG(0, 3, kGraphDbLog) << "set storage mode: " << static_cast<int>(mode) << ", graph_name = " << graph_name;
  storage_mode = mode;
}

// ---------------------------------------------------------------------------------------------
// Versions, tables, caches

double graph_db::get_inst_version() {
  if (inst_version < 0) throw vorn_exception(S_NOT_FOUND, "graph (" + graph_name + ") version error.");
  return inst_version;
}

bool graph_db::check_inst_version(double version) {
  std::ostringstream text;
  text.precision(17);
  text << version << "," << inst_version;
  VORN_LOG(0, 0, kGraphDbLog) << text.str();
  return version == inst_version && inst_version >= 0;
}

std::vector<std::vector<uint32_t>>* graph_db::get_adj_table() {
  graph_db_adj* table = rel_manager.ready_adj_table(adj);
  return table ? &table->lists : nullptr;
}

graph_db::rel_table* graph_db::get_rel_table() {
  rel_manager.adjacency.invalidate();
  return &rel_manager.rel_table;
}
graph_db::rel_table* graph_db::get_rel_rev_table() {
  rel_manager.adjacency.invalidate();
  return &rel_manager.rel_rev_table;
}
graph_db::node_table* graph_db::get_all_node_i() {
  rel_manager.adjacency.invalidate();
  return &rel_manager.all_node_i;
}

std::vector<int>* graph_db::get_node_community() {
  if (rel_manager.node_community.size() == rel_manager.node_id_size() &&
      check_inst_version(rel_manager.node_community_version))
    return &rel_manager.node_community;
  VORN_LOG(1, 3, kGraphDbLog) << "Node community cache is not lastest.Please try to refresh node community cache";
  return nullptr;
}

std::vector<int>* graph_db::refresh_node_community() {
  rel_manager.node_community_version = inst_version;
  return &rel_manager.node_community;
}

bool graph_db::drop_node_community() {
  std::vector<int>().swap(rel_manager.node_community);
  rel_manager.node_community_version = -1.0;
  return true;
}

long long graph_db::get_node_prop_i(uint32_t id, EntityPropertyType type, uint16_t pos) {
  const auto reading = guard.read();
  if (store_replaced()) return NO_CACHED_VALUE;
  const uint32_t w = prop_width(type);
  // Ids and positions are checked so that a bad caller gets "no value", never a stray read.
  if (w == 0 || id >= rel_manager.node_id_size() || size_t{pos} + w > node_slot_size) return NO_CACHED_VALUE;
  return read_cached_i64(rel_manager.all_node_i.record(id) + 1 + pos, type);
}

long long graph_db::get_edge_prop_i(uint8_t edge_type, uint32_t start, uint32_t end, uint16_t rel_id,
                                    EntityPropertyType type, uint16_t pos) {
  const auto reading = guard.read();
  if (store_replaced()) return NO_CACHED_VALUE;
  const uint32_t w = prop_width(type);
  if (w == 0 || start >= rel_manager.rel_table.size() || size_t{pos} + w > edge_slot_size)
    return NO_CACHED_VALUE;
  auto row = rel_manager.rel_table.row(start);
  const uint32_t other = end | NODE_ID_FLAG;
  for (size_t k = 0; k < row.size(); ++k) {
    const auto& r = row[k];
    if (r.type_i == edge_type && r.other() == other && r.rel_id() == rel_id)
      return read_cached_i64(r.slot() + pos, type);
  }
  return NO_CACHED_VALUE;
}

STATUS_ENUM graph_db::get_node_prop_str_to_i(const std::string& type, const std::string& property,
                                             const std::string& value, long long& out) {
  const auto reading = enter_read();
  if (!reading) return reading.status;
  return storage->get_node_prop_str_to_i(type, property, value, out);
}

STATUS_ENUM graph_db::get_edge_prop_str_to_i(const std::string& type, const std::string& property,
                                             const std::string& value, long long& out) {
  const auto reading = enter_read();
  if (!reading) return reading.status;
  return storage->get_edge_prop_str_to_i(type, property, value, out);
}

STATUS_ENUM graph_db::get_node_prop_str_to_i(uint8_t type_i, const uint16_t& property_index,
                                             const std::string& value, long long& out) {
  const auto reading = enter_read();
  if (!reading) return reading.status;
  return storage->get_node_prop_str_to_i(type_i, property_index, value, out);
}

STATUS_ENUM graph_db::get_edge_prop_str_to_i(uint8_t type_i, const uint16_t& property_index,
                                             const std::string& value, long long& out) {
  const auto reading = enter_read();
  if (!reading) return reading.status;
  return storage->get_edge_prop_str_to_i(type_i, property_index, value, out);
}

}  // namespace vorn::graph::memdb::v2
