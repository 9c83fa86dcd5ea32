// Building graph objects, and carrying the record tables of one graph object into another.
#include "graph/inmem-db/src/v2/image/graph_db_loader.h"

#include <exception>

#include "bedrock/log.h"
#include "bedrock/string_util.h"
#include "bedrock/vorn_exception.h"
#include "graph/inmem-db/src/v2/store/graph_db.h"
#include "graph/inmem-db/src/v2/image/graph_db_converter.h"
#include "graph/inmem-db/src/v2/records/slot_layout.h"

namespace vorn::graph::memdb::v2 {

namespace {

constexpr const char* kGraphDbLoaderLog = "graph/inmem-db/src/v2/graph_db_loader";

std::shared_ptr<graph_data_interface2> new_graph(const graph_info_s& info, storage::storage_interface2& storage,
                                                 const db_manager* manager,
                                                 std::shared_ptr<storage::storage_interface2> keep_alive) {
  try {
    if (!keep_alive) return std::make_shared<graph_db>(info, storage, manager);
    // The deleter holds the storage object: it is released only after the graph object is gone.
    return std::shared_ptr<graph_data_interface2>(
        new graph_db(info, storage, manager), [keep = std::move(keep_alive)](graph_data_interface2* g) { delete g; });
  } catch (const std::exception& e) {
    throw vorn_exception(S_INTERNAL_SERVER_ERROR, string_util::str_format("un-captured exception: %s", e.what()));
  }
}

void check_pair(const std::shared_ptr<graph_data_interface2>& src, const std::shared_ptr<graph_data_interface2>& dst) {
  if (!src || !dst) throw vorn_exception(S_INTERNAL_SERVER_ERROR, "invalid gdi.");
}

// A moved companion goes with the tables; a copied one is copied so that the source stays whole.
template <class T>
void carry(std::unique_ptr<T>& from, std::unique_ptr<T>& to, bool move) {
  if (move) to = std::move(from);
  else to = from ? std::make_unique<T>(*from) : nullptr;
}

}  // namespace

std::shared_ptr<graph_data_interface2> graph_db_loader::create_gdi(
    graph_schema_s& schema, storage::storage_interface2& storage, const db_manager* manager, bool create_types,
    bool place_slots, std::shared_ptr<storage::storage_interface2> keep_alive) {
  DbEntityStructType node = 0, edge = 0;
  utils::property::cal_slot_type(schema, &node, &edge);
  if (schema.node_slot_type == AUTO_SLOT) schema.node_slot_type = node;
  if (schema.edge_slot_type == AUTO_SLOT) schema.edge_slot_type = edge;
  VORN_LOG(0, 3, kGraphDbLoaderLog) << string_util::str_format(
      "start to create gdi<%d, %d> for (%s)", static_cast<int>(schema.node_slot_type),
      static_cast<int>(schema.edge_slot_type), schema.db_name.c_str());
  auto gdi = new_graph(schema, storage, manager, std::move(keep_alive));
  if (!create_types) return gdi;

  if (STATUS_ENUM s = gdi->update_graph_infos(schema, true))
    throw vorn_exception(s, "write graph infos failed: " + schema.db_name);
  // A refused type names what in its definition storage refused.
  auto refused = [](const char* kind, const entity_schema_s& type, uint64_t slot) {
    const std::string why = utils::property::describe_type_fault(type, slot);
    return std::string("create ") + kind + " type failed: " + type.type + (why.empty() ? "" : ": " + why);
  };
  for (auto& type : schema.node_schema) {
    VORN_LOG(0, 3, kGraphDbLoaderLog) << "create node type: \"" << type.type << "\"";
    if (STATUS_ENUM s = gdi->create_node_type(type, nullptr, true, place_slots))
      throw vorn_exception(s, refused("node", type, schema.node_slot_type));
  }
  for (auto& type : schema.edge_schema) {
    VORN_LOG(0, 3, kGraphDbLoaderLog) << "create edge type: \"" << type.type << "\"";
    if (STATUS_ENUM s = gdi->create_edge_type(type, nullptr, true, place_slots))
      throw vorn_exception(s, refused("edge", type, schema.edge_slot_type));
  }
  return gdi;
}

STATUS_ENUM graph_db_loader::rebuild_all_node(std::shared_ptr<graph_data_interface2>& src,
                                              std::shared_ptr<graph_data_interface2>& dst) {
  check_pair(src, dst);
  const bool move = src->get_node_slot_size() == dst->get_node_slot_size();
  node_converter conv;
  if (STATUS_ENUM c = move ? conv.move_all_node(src, dst) : conv.copy_all_node(src, dst))
    throw vorn_exception(c, "node conversion failed.");
  // What hangs on node ids goes along: nothing of the graph may be lost by a change of geometry.
  graph_db_rel_manager* s = src->debug_get_rel_manager();
  graph_db_rel_manager* d = dst->debug_get_rel_manager();
  if (s && d) {
    carry(s->black_list, d->black_list, move);
    carry(s->tag_list, d->tag_list, move);
    d->all_node_size = s->all_node_size;
    if (move) s->all_node_size = COUNT_NOT_KEPT;
  }
  return S_OK;
}

STATUS_ENUM graph_db_loader::rebuild_all_edge(std::shared_ptr<graph_data_interface2>& src,
                                              std::shared_ptr<graph_data_interface2>& dst) {
  check_pair(src, dst);
  if (!src->get_rel_table() || !src->get_rel_rev_table() || !dst->get_rel_table() || !dst->get_rel_rev_table())
    throw vorn_exception(S_INTERNAL_SERVER_ERROR, "memory check failed: invalid gdi");
  const bool move = src->get_edge_slot_size() == dst->get_edge_slot_size();
  const bool src_has_adj = src->has_adj_table();
  edge_converter conv;
  if (STATUS_ENUM c = move ? conv.move_all_edge(src, dst) : conv.copy_all_edge(src, dst))
    throw vorn_exception(c, "edge conversion failed.");
  // A source kept without its adjacency table: the destination must not present an empty one.
  // Detaching an attached table cannot fail.
  if (!src_has_adj && dst->has_adj_table()) (void)dst->unload_adj_table();
  graph_db_rel_manager* s = src->debug_get_rel_manager();
  graph_db_rel_manager* d = dst->debug_get_rel_manager();
  if (s && d) {
    d->all_edge_size = s->all_edge_size;
    if (move) s->all_edge_size = COUNT_NOT_KEPT;
  }
  return S_OK;
}

}  // namespace vorn::graph::memdb::v2
