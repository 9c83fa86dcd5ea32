// Projection of a loaded graph, in place, onto a target schema: types and properties that the
// target lacks are dropped (with their nodes and edges), those it adds are created; kept types keep
// their ids, nodes keep their ids, and the slot widths never change.
//
// Everything that can refuse the projection is checked before the first change: the graph must be
// writable, the target must name each type once, every property kept must keep its layout, and the
// relation tables must agree in size. A detached adjacency table is simply not rebuilt. What storage
// refuses later ends the projection at that step (the steps done stay done).
#include <algorithm>
#include <cstring>
#include <set>

#include "bedrock/log.h"
#include "bedrock/string_util.h"
#include "bedrock/vorn_exception.h"
#include "common/kernel/src/check_util.h"
#include "graph/inmem-db/src/v2/store/graph_db.h"
#include "graph/inmem-db/src/v2/import/graph_db_importer.h"
#include "graph/inmem-db/src/v2/image/projection_passes.h"
#include "graph/inmem-db/src/v2/records/slot_layout.h"

namespace vorn::graph::memdb::v2 {

namespace {

constexpr const char* kGraphDbProjectionLog = "graph/inmem-db/src/v2/graph_db";

const entity_schema_s* find_type(const std::vector<entity_schema_s>& list, const std::string& name) {
  for (const auto& t : list)
    if (t.type == name) return &t;
  return nullptr;
}

const entity_property_i* find_valid(const entity_schema_s& t, const std::string& name) {
  for (const auto& p : t.props)
    if (p.name == name && p.is_valid()) return &p;
  return nullptr;
}

void check_kept_props(const std::vector<entity_schema_s>& current, const std::vector<entity_schema_s>& target) {
  for (const auto& cur : current) {
    const entity_schema_s* tgt = find_type(target, cur.type);
    if (!tgt) continue;
    for (const auto& p : cur.props) {
      const entity_property_i* q = tgt->find_prop(p.name);
      if (!q) continue;
      if (q->slot_pos != p.slot_pos || q->type != p.type || q->cache_level != p.cache_level ||
          q->default_value != p.default_value)
        throw vorn_exception(S_INVALID_PARAMETER,
                             string_util::str_format("invalid schema projection: prop(%s.%s) is not projectable.",
                                                     cur.type.c_str(), p.name.c_str()));
    }
  }
}

// The names a projection brings into the graph (types, properties and indexes the graph does not
// have yet) pass the check of every schema name; the graph's own names are kept as they are.
void check_new_names(const std::vector<entity_schema_s>& current, const std::vector<entity_schema_s>& target,
                     const char* kind) {
  // what: "property" or "index", or null for the type's own name.
  const auto check = [&](const entity_schema_s& t, const char* what, const std::string& name) {
    std::string why;
    if (check_util::check_schema_name(name, why)) return;
    const std::string named = what == nullptr ? std::string(*kind == 'e' ? "an " : "a ") + kind + " type name"
                                              : string_util::str_format("%s %s name of %s type \"%s\"",
                                                                        *what == 'i' ? "an" : "a", what, kind,
                                                                        t.type.c_str());
    throw vorn_exception(S_INVALID_PARAMETER, "invalid schema projection: " + named + " refused: " + why);
  };
  for (const auto& tgt : target) {
    const entity_schema_s* cur = find_type(current, tgt.type);
    if (!cur) check(tgt, nullptr, tgt.type);
    for (const auto& p : tgt.props)
      if (!cur || !cur->find_prop(p.name)) check(tgt, "property", p.name);
    for (const auto& ix : tgt.indexes) {
      const bool known = cur && std::any_of(cur->indexes.begin(), cur->indexes.end(),
                                            [&](const index& c) { return c.name == ix.name; });
      if (!known) check(tgt, "index", ix.name);
    }
  }
}

bool names_unique(const std::vector<entity_schema_s>& list) {
  std::set<std::string> seen;
  for (const auto& t : list)
    if (!seen.insert(t.type).second) return false;
  return true;
}

// Rebuilds the attached adjacency table; a detached one has nothing to rebuild, one still to be
// built is built from the projected rows when first read.
STATUS_ENUM refresh_adjacency(graph_db& g) {
  if (!g.rel_manager.adj_table) return S_OK;
  return g.rel_manager.rebuild_adj_table(DbEntityDeleteKeep);
}

// Drops the indexes covering a property the target lost, then the property itself. An index that
// covers several lost properties (or one property twice) is dropped once: storage no longer has it
// the second time.
template <class DropIndex, class RemoveProp>
STATUS_ENUM drop_lost_props(graph_db& g, const entity_schema_s& cur, const entity_schema_s& tgt,
                            const DropIndex& drop_index, const RemoveProp& remove_prop) {
  std::set<std::string> dropped;
  for (const auto& p : cur.props) {
    if (tgt.find_prop(p.name)) continue;
    if (p.is_indexed())
      for (const auto& ix : cur.get_index_in_props(p.name))
        if (dropped.insert(ix).second)
          if (STATUS_ENUM s = drop_index(cur.type, ix)) return g.log_status(s);
    if (STATUS_ENUM s = remove_prop(cur.type, p.name)) return g.log_status(s);
  }
  return S_OK;
}

// Adds the properties that the target gives a kept type, placing cached ones in free slot room.
template <class Schema, class Empty, class Reset, class Add>
STATUS_ENUM add_new_props(graph_db& g, bool node, const entity_schema_s& cur, const entity_schema_s& tgt,
                          uint64_t slot_size, const char* no_room, const char* reset_done, const Schema& stored_schema,
                          const Empty& type_empty, const Reset& reset, const Add& add) {
  for (const auto& p : tgt.props) {
    if (find_valid(cur, p.name)) continue;
    entity_schema_s stored;
    if (STATUS_ENUM s = stored_schema(tgt.type, stored)) return g.log_status(s);
    entity_property_i np(p.name, p.type, p.cache_level, p.default_value);
    np.valid = PROP_VALID;
    if (np.is_cacheable()) {
      const uint16_t width = static_cast<uint16_t>(cached_width(np.type));
      const uint16_t pos =
          vorn::graph::utils::property::pickup_slot_pos(stored, static_cast<unsigned short>(slot_size), width);
      if (pos == NO_SLOT_POS) {
        VORN_LOG(1, 3, kGraphDbProjectionLog)
            << string_util::str_format(no_room, static_cast<int>(slot_size), static_cast<int>(width)) << ": "
            << vorn::graph::utils::property::describe_no_room(stored, node, p.name,
                                                              static_cast<unsigned short>(slot_size), width);
      } else {
        np.slot_pos = pos;
      }
    }
    const bool fill = np.slot_pos != NO_SLOT_POS && !type_empty(tgt.type);
    if (STATUS_ENUM s = add(tgt.type, np)) return g.log_status(s);
    // Existing records get the default's cached bytes, the value storage reports for them (zero
    // bytes would disagree with storage for any default other than zero).
    if (fill) {
      if (STATUS_ENUM s = reset(stored, np)) return g.log_status(s);
      VORN_LOG(0, 3, kGraphDbProjectionLog) << reset_done;
    }
  }
  return S_OK;
}

}  // namespace

STATUS_ENUM graph_db::project_to(const graph_schema_s& target_in) {
  type_name_cache::on_exit names_changed(edge_names);
  const auto writing = enter_write();
  if (!writing) return writing.status;
  check_is_writable();
  VORN_LOG(0, 3, kGraphDbProjectionLog) << "start project";
  const graph_schema_s target = target_in;
  graph_schema_s current;
  graph_data_interface2& self = *this;
  if (STATUS_ENUM s = self.get_graph_schema(current, false)) return log_status(s);

  // Everything that can refuse the projection, before anything changes.
  check_kept_props(current.node_schema, target.node_schema);
  check_kept_props(current.edge_schema, target.edge_schema);
  check_new_names(current.node_schema, target.node_schema, "node");
  check_new_names(current.edge_schema, target.edge_schema, "edge");
  if (!names_unique(target.node_schema) || !names_unique(target.edge_schema))
    throw vorn_exception(S_INVALID_PARAMETER, "invalid schema projection: a type is named twice.");
  auto& rm = rel_manager;
  if (rm.rel_table.size() != rm.rel_rev_table.size()) return log_status(S_INTERNAL_SERVER_ERROR);

  storage::storage_interface2& st = *storage;

  // Node types: properties lost by kept types, then the dropped types with their nodes and edges.
  std::vector<std::string> kept_nodes;
  for (const auto& cur : current.node_schema) {
    if (const entity_schema_s* tgt = find_type(target.node_schema, cur.type)) {
      kept_nodes.push_back(cur.type);
      if (STATUS_ENUM s = drop_lost_props(
              *this, cur, *tgt, [&](const std::string& t, const std::string& ix) { return st.drop_node_index(t, ix); },
              [&](const std::string& t, const std::string& p) { return st.remove_node_property(t, p); }))
        return s;
      continue;
    }
    std::vector<std::vector<uint32_t>> ids;
    std::vector<std::vector<edge_mem_handle>> edges;
    if (STATUS_ENUM s = graph_db_importer::scan_node_topology(cur.type_i, rm, ids, edges)) return log_status(s);
    if (STATUS_ENUM s = st.drop_node_type(cur.type, ids, edges)) return log_status(s);
    mark_nodes_empty(rm.all_node_i, ids);
    drop_edges_of_empty_nodes(rm.all_node_i, rm.rel_table);
    drop_edges_of_empty_nodes(rm.all_node_i, rm.rel_rev_table);
  }
  if (STATUS_ENUM s = refresh_adjacency(*this)) return log_status(s);
  rm.all_node_size = COUNT_NOT_KEPT;
  rm.all_edge_size = COUNT_NOT_KEPT;

  // Node types of the target: new types created, new properties of kept types added.
  for (const auto& tgt : target.node_schema) {
    const entity_schema_s* cur = find_type(current.node_schema, tgt.type);
    if (!cur) {
      entity_schema_s fresh = tgt;
      utils::property::cal_slot_pos(fresh, node_slot_size);
      if (STATUS_ENUM s = st.create_node_type(fresh.type, fresh.props, fresh.indexes)) return log_status(s);
      continue;
    }
    if (STATUS_ENUM s = add_new_props(
            *this, true, *cur, tgt, node_slot_size,
            "need to re-struct, prefer size is greater than the current N_node(%d), property_size = %d",
            "reset memory for new node property complete.",
            [&](const std::string& t, entity_schema_s& out) { return st.get_node_schema(t, out); },
            [&](const std::string& t) { return st.is_node_type_empty(t); },
            [&](const entity_schema_s& t, const entity_property_i& p) { return fill_property_default(true, t, p); },
            [&](const std::string& t, const entity_property_i& p) { return st.add_node_property(t, p); }))
      return s;
  }
  for (const auto& t : kept_nodes)
    if (STATUS_ENUM s = st.finish_node_type_projection(t, false)) return log_status(s);
  VORN_LOG(0, 3, kGraphDbProjectionLog) << "project node finish";

  // Edge types: properties lost by kept types; dropped types leave storage, then the tables.
  std::vector<std::string> kept_edges;
  std::vector<const entity_schema_s*> dropped_edges;
  for (const auto& cur : current.edge_schema) {
    if (const entity_schema_s* tgt = find_type(target.edge_schema, cur.type)) {
      kept_edges.push_back(cur.type);
      if (STATUS_ENUM s = drop_lost_props(
              *this, cur, *tgt, [&](const std::string& t, const std::string& ix) { return st.drop_edge_index(t, ix); },
              [&](const std::string& t, const std::string& p) { return st.remove_edge_property(t, p); }))
        return s;
    } else {
      dropped_edges.push_back(&cur);
    }
  }
  std::set<uint8_t> dropped_ids;
  for (const entity_schema_s* t : dropped_edges) {
    if (STATUS_ENUM s = st.drop_edge_type(t->type)) return s;
    dropped_ids.insert(t->type_i);
  }
  drop_edge_types(rm.rel_table, dropped_ids);
  drop_edge_types(rm.rel_rev_table, dropped_ids);
  if (STATUS_ENUM s = refresh_adjacency(*this)) return log_status(s);
  rm.all_edge_size = COUNT_NOT_KEPT;

  for (const auto& tgt : target.edge_schema) {
    const entity_schema_s* cur = find_type(current.edge_schema, tgt.type);
    if (!cur) {
      entity_schema_s fresh = tgt;
      utils::property::cal_slot_pos(fresh, edge_slot_size);
      if (STATUS_ENUM s = st.create_edge_type(fresh.type, fresh.props, fresh.indexes, fresh.single_mode))
        return log_status(s);
      continue;
    }
    if (STATUS_ENUM s = add_new_props(
            *this, false, *cur, tgt, edge_slot_size,
            "need to re-struct, prefer size is greater than the current N_edge (%d), property_size = %d",
            "reset memory for new edge property complete.",
            [&](const std::string& t, entity_schema_s& out) { return st.get_edge_schema(t, out); },
            [&](const std::string& t) { return st.is_edge_type_empty(t); },
            [&](const entity_schema_s& t, const entity_property_i& p) { return fill_property_default(false, t, p); },
            [&](const std::string& t, const entity_property_i& p) { return st.add_edge_property(t, p); }))
      return s;
  }
  for (const auto& t : kept_edges)
    if (STATUS_ENUM s = st.finish_edge_type_projection(t, false)) return log_status(s);
  VORN_LOG(0, 3, kGraphDbProjectionLog) << "project finish";
  return S_OK;
}

}  // namespace vorn::graph::memdb::v2
