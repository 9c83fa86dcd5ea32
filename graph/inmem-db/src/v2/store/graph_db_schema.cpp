// Schema and type operations: reading schemas, settings, creating and dropping types (with the
// marking / cleanup / rollback of their records), indexes, and adding and removing properties.
// Storage owns the schema; the graph keeps none and asks storage whenever it needs one.
#include <cstring>

#include "bedrock/log.h"
#include "bedrock/prop_data.h"
#include "bedrock/string_util.h"
#include "bedrock/vorn_exception.h"
#include "common/kernel/src/check_util.h"
#include "graph/inmem-db/src/v2/store/catalogue_link.h"
#include "graph/inmem-db/src/v2/store/edge_record_finder.h"
#include "graph/inmem-db/src/v2/store/graph_db.h"
#include "graph/inmem-db/src/v2/store/graph_db_conf.h"
#include "graph/inmem-db/src/v2/records/slot_layout.h"

namespace vorn::graph::memdb::v2 {

namespace {

constexpr const char* kGraphDbSchemaLog = "graph/inmem-db/src/v2/graph_db";
namespace layout = utils::property;

void remove_dirty_unless(entity_schema_s& schema, bool keep_dirty) {
  if (!keep_dirty) schema.remove_dirty();
}

// Whether a type or property name may enter the schema; a refusal is logged with its reason.
bool acceptable_name(const char* what, const std::string& name) {
  std::string why;
  if (check_util::check_schema_name(name, why)) return true;
  VORN_LOG(2, 3, kGraphDbSchemaLog) << "refused a " << what << " name: " << why;
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Reading schemas and settings

STATUS_ENUM graph_db::get_node_schema(const std::string& type, entity_schema_s& schema, bool keep_dirty) {
  const auto reading = enter_read();
  if (!reading) return reading.status;
  const STATUS_ENUM s = storage->get_node_schema(type, schema);
  remove_dirty_unless(schema, keep_dirty);
  return s;
}

STATUS_ENUM graph_db::get_edge_schema(const std::string& type, entity_schema_s& schema, bool keep_dirty) {
  const auto reading = enter_read();
  if (!reading) return reading.status;
  const STATUS_ENUM s = storage->get_edge_schema(type, schema);
  remove_dirty_unless(schema, keep_dirty);
  return s;
}

STATUS_ENUM graph_db::get_node_schema(unsigned char type_i, entity_schema_s& schema, bool keep_dirty) {
  const auto reading = enter_read();
  if (!reading) return reading.status;
  const STATUS_ENUM s = storage->get_node_schema_by_id(type_i, schema);
  remove_dirty_unless(schema, keep_dirty);
  return s;
}

STATUS_ENUM graph_db::get_edge_schema(unsigned char type_i, entity_schema_s& schema, bool keep_dirty) {
  const auto reading = enter_read();
  if (!reading) return reading.status;
  const STATUS_ENUM s = storage->get_edge_schema_by_id(type_i, schema);
  remove_dirty_unless(schema, keep_dirty);
  return s;
}

STATUS_ENUM graph_db::get_graph_schema(graph_schema_s& schema, bool keep_dirty) {
  const auto reading = enter_read();
  if (!reading) return reading.status;
  schema.db_name = graph_name;
  // Settings that cannot be read leave the caller's (fresh) values: the types are the answer.
  (void)graph_db_conf::get_graph_infos(schema, *storage);
  std::vector<std::string> names;
  if (STATUS_ENUM s = storage->get_all_node_type(names)) return s;
  schema.node_schema.clear();
  for (const auto& name : names) {
    schema.node_schema.emplace_back();
    (void)get_node_schema(name, schema.node_schema.back(), keep_dirty);  // listed by storage just above
  }
  names.clear();
  if (STATUS_ENUM s = storage->get_all_edge_type(names)) return s;
  schema.edge_schema.clear();
  for (const auto& name : names) {
    schema.edge_schema.emplace_back();
    (void)get_edge_schema(name, schema.edge_schema.back(), keep_dirty);  // listed by storage just above
  }
  return S_OK;
}

STATUS_ENUM graph_db::update_graph_infos(const graph_info_s& info, bool no_check) {
  const auto writing = enter_write();
  if (!writing) return writing.status;
  if (!no_check) check_is_writable();
  const std::string old_name = graph_name;
  const bool old_read_only = read_only;
  graph_name = info.db_name;
  read_only = info.read_only;
  const STATUS_ENUM s = graph_db_conf::update_graph_infos(info, *storage);
  if (s != S_OK) {
    graph_name = old_name;
    read_only = old_read_only;
  }
  return s;
}

STATUS_ENUM graph_db::get_all_node_type(std::vector<std::string>& names) {
  const auto reading = enter_read();
  if (!reading) return reading.status;
  return storage->get_all_node_type(names);
}
STATUS_ENUM graph_db::get_all_edge_type(std::vector<std::string>& names) {
  const auto reading = enter_read();
  if (!reading) return reading.status;
  return storage->get_all_edge_type(names);
}

// ---------------------------------------------------------------------------------------------
// Creating types

namespace {

// What differs between node and edge types in creation and property handling.
struct kind_of {
  bool node;
  const char* noun() const { return node ? "node" : "edge"; }
};

}  // namespace

static STATUS_ENUM create_type(graph_db& g, kind_of k, entity_schema_s& schema, graph_schema_s* restructure,
                               bool no_check, bool place_props) {
  if (!no_check) g.check_is_writable();
  if (!acceptable_name(k.node ? "node type" : "edge type", schema.type)) return S_INVALID_PARAMETER;
  for (const entity_property_i& p : schema.props)
    if (!acceptable_name("property", p.name)) return S_INVALID_PARAMETER;
  for (const index& ix : schema.indexes)
    if (!acceptable_name("index", ix.name)) return S_INVALID_PARAMETER;
  const uint64_t slot = k.node ? g.node_slot_size : g.edge_slot_size;
  if (place_props) layout::cal_slot_pos(schema, slot);
  const STATUS_ENUM s = k.node ? g.storage->create_node_type(schema.type, schema.props, schema.indexes)
                               : g.storage->create_edge_type(schema.type, schema.props, schema.indexes,
                                                             schema.single_mode);
  if (s != S_OK) {
    const std::string why = layout::describe_type_fault(schema, slot);
    VORN_LOG(2, 3, kGraphDbSchemaLog) << "create " << k.noun() << " type failed. code = " << status_code(s)
                                      << (why.empty() ? std::string() : ": " + why);
  }
  const int64_t prefer = schema.prefer_size;
  if (slot >= static_cast<uint64_t>(prefer) || restructure == nullptr) return s;

  // The slot is too small for every cacheable property of the type: report the width it needs.
  // Only a hint for the caller: the width below is reported whatever the schema read gives.
  (void)g.get_graph_schema(*restructure, true);
  const uint16_t width = k.node ? layout::next_node_slot_width(prefer) : layout::next_edge_slot_width(prefer);
  (k.node ? restructure->node_slot_type : restructure->edge_slot_type) = width;
  entity_schema_s* entry = k.node ? restructure->update_node_schema(schema) : restructure->update_edge_schema(schema);
  if (entry == nullptr) return S_BUFFER_ERROR;
  layout::cal_slot_pos(*entry, static_cast<size_t>(prefer));
  if (width != slot) return S_NEED_TO_RESTRUCTURE;
  VORN_LOG(1, 3, kGraphDbSchemaLog) << string_util::str_format(
      k.node ? "create_node_type: insufficient cache size, N_node(%d) -> N_node_prefer(%d)."
             : "create_edge_type: insufficient cache size, N_edge(%d) -> N_edge_prefer(%d).",
      static_cast<int>(slot), static_cast<int>(prefer));
  return s;
}

STATUS_ENUM graph_db::create_node_type(entity_schema_s& schema, graph_schema_s* restructure, bool no_check,
                                       bool place_props) {
  type_name_cache::on_exit names_changed(edge_names);
  const auto writing = enter_write();
  if (!writing) return writing.status;
  return create_type(*this, kind_of{true}, schema, restructure, no_check, place_props);
}

STATUS_ENUM graph_db::create_edge_type(entity_schema_s& schema, graph_schema_s* restructure, bool no_check,
                                       bool place_props) {
  type_name_cache::on_exit names_changed(edge_names);
  const auto writing = enter_write();
  if (!writing) return writing.status;
  return create_type(*this, kind_of{false}, schema, restructure, no_check, place_props);
}

// ---------------------------------------------------------------------------------------------
// Dropping types

STATUS_ENUM graph_db::drop_node_type(const std::string& type) {
  type_name_cache::on_exit names_changed(edge_names);
  const auto writing = enter_write();
  if (!writing) return writing.status;
  check_is_writable();
  entity_schema_s schema;
  if (STATUS_ENUM s = storage->get_node_schema(type, schema)) return s;
  if (schema.type_i >= EMPTY_TYPE) return log_status(S_INVALID_PARAMETER);
  if (STATUS_ENUM c = rel_manager.is_clean())
    throw vorn_exception(c, "memory check failed, cleanup() is recommended.");

  VORN_LOG(0, 3, kGraphDbSchemaLog) << "mark memory.";
  std::vector<std::vector<uint32_t>> nodes, black_nodes;
  std::vector<std::vector<edge_mem_handle>> edges;
  std::vector<std::vector<rel_rollback_handle>> rollback;
  if (STATUS_ENUM s = rel_manager.mark_node_topology(schema.type_i, nodes, black_nodes, edges, rollback)) return s;
  auto set_black = [&](bool on) {
    if (!rel_manager.black_list) return;
    for (const auto& l : black_nodes)
      for (uint32_t id : l) {
        uint8_t& byte = (*rel_manager.black_list)[id >> 3];
        byte = on ? static_cast<uint8_t>(byte | (1u << (id & 7))) : static_cast<uint8_t>(byte & ~(1u << (id & 7)));
      }
  };
  // Gives every marked record its old type byte and the black-listed nodes their bits back.
  auto roll_back = [&] {
    rel_manager.restore_node_mark(schema.type_i);
    rel_manager.restore_edge_mark(rollback);
    set_black(true);
    VORN_LOG(0, 3, kGraphDbSchemaLog) << "rollback complete.";
  };
  set_black(false);

  VORN_LOG(0, 3, kGraphDbSchemaLog) << "start to drop node type.";
  STATUS_ENUM d;
  try {
    d = storage->drop_node_type(type, nodes, edges);
  } catch (...) {
    // The marks must not outlive the call, or every later drop would fail its memory check.
    VORN_LOG(2, 3, kGraphDbSchemaLog) << "drop node type failed, rollback start.";
    roll_back();
    throw;
  }
  if (d != S_OK) {
    VORN_LOG(2, 3, kGraphDbSchemaLog) << "drop node type failed, rollback start.";
    roll_back();
    // 77: storage could neither finish the drop nor take it back; it completes it when next opened.
    if (d == S_FATAL_FAILURE) mark_needs_rebuild("the drop of node type " + type + " is left to the next open");
    return d;
  }
  VORN_LOG(0, 3, kGraphDbSchemaLog) << "cleanup memory.";
  rel_manager.cleanup_nodes();
  rel_manager.cleanup_rel_tables();
  VORN_LOG(0, 3, kGraphDbSchemaLog) << "drop node type complete.";
  return S_OK;
}

STATUS_ENUM graph_db::drop_edge_type(const std::string& type) {
  type_name_cache::on_exit names_changed(edge_names);
  const auto writing = enter_write();
  if (!writing) return writing.status;
  check_is_writable();
  entity_schema_s schema;
  if (STATUS_ENUM s = storage->get_edge_schema(type, schema)) return s;
  if (schema.type_i >= EMPTY_TYPE) return log_status(S_INVALID_PARAMETER);
  if (STATUS_ENUM c = rel_manager.is_clean())
    throw vorn_exception(c, "memory check failed, cleanup() is recommended.");
  rel_manager.update_edge_type_i(schema.type_i, MARKED_TYPE);
  VORN_LOG(0, 3, kGraphDbSchemaLog) << "mark dirty edges complete.";
  STATUS_ENUM d;
  try {
    d = storage->drop_edge_type(type);
  } catch (...) {
    VORN_LOG(2, 3, kGraphDbSchemaLog) << "drop edge type failed, rollback start.";
    rel_manager.restore_edge_mark(schema.type_i);
    VORN_LOG(0, 3, kGraphDbSchemaLog) << "rollback complete.";
    throw;
  }
  if (d != S_OK) {
    VORN_LOG(2, 3, kGraphDbSchemaLog) << "drop edge type failed, rollback start.";
    rel_manager.restore_edge_mark(schema.type_i);
    VORN_LOG(0, 3, kGraphDbSchemaLog) << "rollback complete.";
    if (d == S_FATAL_FAILURE) mark_needs_rebuild("the drop of edge type " + type + " is left to the next open");
    return d;
  }
  VORN_LOG(0, 3, kGraphDbSchemaLog) << "cleanup memory.";
  rel_manager.cleanup_rel_tables();
  VORN_LOG(0, 3, kGraphDbSchemaLog) << "drop edge type complete.";
  return S_OK;
}

// ---------------------------------------------------------------------------------------------
// Indexes: during an oplog replay the stored indexes are already in place.

STATUS_ENUM graph_db::create_node_index(const std::string& type, const index& idx) {
  const auto writing = enter_write();
  if (!writing) return writing.status;
  if (replay_mode()) return S_OK;
  if (!acceptable_name("index", idx.name)) return S_INVALID_PARAMETER;
  return storage->create_node_index(type, idx);
}

STATUS_ENUM graph_db::create_edge_index(const std::string& type, const index& idx) {
  const auto writing = enter_write();
  if (!writing) return writing.status;
  if (replay_mode()) return S_OK;
  if (!acceptable_name("index", idx.name)) return S_INVALID_PARAMETER;
  return storage->create_edge_index(type, idx);
}

STATUS_ENUM graph_db::drop_node_index(const std::string& type, const std::string& index_name) {
  const auto writing = enter_write();
  if (!writing) return writing.status;
  if (replay_mode()) return S_OK;
  return storage->drop_node_index(type, index_name);
}

STATUS_ENUM graph_db::drop_edge_index(const std::string& type, const std::string& index_name) {
  const auto writing = enter_write();
  if (!writing) return writing.status;
  if (replay_mode()) return S_OK;
  return storage->drop_edge_index(type, index_name);
}

// ---------------------------------------------------------------------------------------------
// Properties

static STATUS_ENUM add_property(graph_db& g, kind_of k, const std::string& type, const std::string& name,
                                const std::string& type_word, const std::string& default_value,
                                entity_property_i* created, int cache_level) {
  g.check_is_writable();
  if (!acceptable_name("property", name)) return S_INVALID_PARAMETER;
  entity_schema_s schema;
  if (STATUS_ENUM s = k.node ? g.storage->get_node_schema(type, schema) : g.storage->get_edge_schema(type, schema))
    return s;
  if (created) {
    if (const entity_property_i* existing = schema.find_prop(name)) {
      *created = *existing;
      return S_ALREADY_EXIST;
    }
  }
  const EntityPropertyType t = graph::utils::property::parse_type(type_word);
  if (t == Unknown) return S_INVALID_TYPE;
  // A default the type cannot hold would be encoded as garbage in every record.
  if (!default_value.empty() && !db_entity_property_trans(t, default_value)) return S_INVALID_PARAMETER;

  entity_property_i local;
  entity_property_i& prop = created ? *created : local;
  prop = entity_property_i(name, t, cache_level, default_value);
  prop.storage_pos = 254;
  prop.slot_pos = NO_SLOT_POS;
  prop.valid = PROP_VALID;
  const uint64_t slot = k.node ? g.node_slot_size : g.edge_slot_size;
  if (prop.is_cacheable()) {
    const uint32_t w = cached_width(t);
    const uint16_t pos = graph::utils::property::pickup_slot_pos(schema, static_cast<unsigned short>(slot),
                                                                 static_cast<unsigned short>(w));
    if (pos != NO_SLOT_POS) {
      prop.slot_pos = pos;
    } else {
      VORN_LOG(1, 3, kGraphDbSchemaLog)
          << string_util::str_format(
                 k.node ? "need to re-struct, prefer size is greater than the current N_node(%d), property_size = %d"
                        : "need to re-struct, prefer size is greater than the current N_edge (%d), property_size = %d",
                 static_cast<int>(slot), static_cast<int>(w))
          << ": "
          << graph::utils::property::describe_no_room(schema, k.node, name, static_cast<unsigned short>(slot),
                                                      static_cast<unsigned short>(w));
    }
  }
  // Storage first: if it refuses, no record has been touched. Then every existing record of the
  // type gets the property's default in its new bytes (storage answers the default for them).
  const STATUS_ENUM s = k.node ? g.storage->add_node_property(type, prop) : g.storage->add_edge_property(type, prop);
  if (s != S_OK) return s;
  if (prop.slot_pos != NO_SLOT_POS && cached_width(t) > 0 &&
      !(k.node ? g.storage->is_node_type_empty(type) : g.storage->is_edge_type_empty(type))) {
    STATUS_ENUM f;
    try {
      f = g.fill_property_default(k.node, schema, prop);
    } catch (...) {
      f = S_STORAGE_ERROR;
    }
    if (f != S_OK) {
      // Storage answers the default for every record of the type, while their new slot bytes
      // still hold what was there before: reads of the cached value would be wrong.
      g.mark_needs_rebuild(string_util::str_format("default of new property %s.%s not written to memory (%d)",
                                                   type.c_str(), name.c_str(), static_cast<int>(f)));
      return g.log_status(S_INTERNAL_SERVER_ERROR);
    }
    VORN_LOG(0, 3, kGraphDbSchemaLog) << (k.node ? "reset memory for new node property complete."
                                                 : "reset memory for new edge property complete.");
  }
  return S_OK;
}

STATUS_ENUM graph_db::fill_property_default(bool node, const entity_schema_s& schema, const entity_property_i& prop) {
  const uint32_t w = cached_width(prop.type);
  if (w == 0 || prop.slot_pos == NO_SLOT_POS) return S_OK;
  uint8_t bytes[8] = {};
  if (is_numeric_type(prop.type)) {
    storage::prop_data v(prop.type);
    if (!prop.default_value.empty() && !v.set_value(prop.default_value)) return S_INVALID_PARAMETER;
    v.get_value(bytes);
  } else {
    long long code = 0;
    const STATUS_ENUM s = node ? storage->get_node_prop_str_to_i(schema.type, prop.name, prop.default_value, code)
                               : storage->get_edge_prop_str_to_i(schema.type, prop.name, prop.default_value, code);
    if (s != S_OK) {
      // The default's code is not known yet: let storage encode the slots of the type itself.
      const std::vector<entity_property_i> props{prop};
      if (node) {
        const uint8_t t = schema.type_i;
        return storage->update_node_slots(schema.type, props, [&](uint32_t id) -> uint8_t* {
          if (id >= rel_manager.node_id_size()) return nullptr;
          uint8_t* rec = rel_manager.all_node_i.record(id);
          return rec[0] == t ? rec + 1 : nullptr;
        });
      }
      // Storage visits every edge of the type: both records of each are found through indexes of
      // the long rows, not a scan of the row per edge.
      const edge_record_finder outs(rel_manager.rel_table, schema.type_i);
      const edge_record_finder ins(rel_manager.rel_rev_table, schema.type_i);
      const std::function<uint8_t*(const edge_id_basic&)> accs[2] = {
          [&](const edge_id_basic& e) -> uint8_t* {
            if (!rel_manager.rows_cover(e.start_id, e.end_id)) return nullptr;
            uint8_t* r = outs.find(e.start_id & NODE_ID_MASK, e.end_id, e.rel_id);
            return r ? r + 7 : nullptr;
          },
          [&](const edge_id_basic& e) -> uint8_t* {
            if (!rel_manager.rows_cover(e.start_id, e.end_id)) return nullptr;
            uint8_t* r = ins.find(e.end_id & NODE_ID_MASK, e.start_id, e.rel_id);
            return r ? r + 7 : nullptr;
          }};
      return storage->update_edge_slots(schema.type, props, 2, accs);
    }
    std::memcpy(bytes, &code, w);
  }
  if (node) {
    layout::reset_node_prop(rel_manager.all_node_i, schema.type_i, prop, reinterpret_cast<const char*>(bytes));
  } else {
    layout::reset_edge_prop(rel_manager.rel_table, rel_manager.rel_rev_table, schema.type_i, prop,
                            reinterpret_cast<const char*>(bytes));
  }
  return S_OK;
}

STATUS_ENUM graph_db::add_node_property(const std::string& type, const std::string& name, const std::string& type_word,
                                        const std::string& default_value, int cache_level) {
  const auto writing = enter_write();
  if (!writing) return writing.status;
  return add_property(*this, kind_of{true}, type, name, type_word, default_value, nullptr, cache_level);
}

STATUS_ENUM graph_db::add_node_property(const std::string& type, const std::string& name, const std::string& type_word,
                                        const std::string& default_value, entity_property_i& created,
                                        int cache_level) {
  const auto writing = enter_write();
  if (!writing) return writing.status;
  return add_property(*this, kind_of{true}, type, name, type_word, default_value, &created, cache_level);
}

STATUS_ENUM graph_db::add_edge_property(const std::string& type, const std::string& name, const std::string& type_word,
                                        const std::string& default_value, int cache_level) {
  const auto writing = enter_write();
  if (!writing) return writing.status;
  return add_property(*this, kind_of{false}, type, name, type_word, default_value, nullptr, cache_level);
}

STATUS_ENUM graph_db::add_edge_property(const std::string& type, const std::string& name, const std::string& type_word,
                                        const std::string& default_value, entity_property_i& created,
                                        int cache_level) {
  const auto writing = enter_write();
  if (!writing) return writing.status;
  return add_property(*this, kind_of{false}, type, name, type_word, default_value, &created, cache_level);
}

STATUS_ENUM graph_db::remove_node_property(const std::string& type, const std::string& name) {
  const auto writing = enter_write();
  if (!writing) return writing.status;
  check_is_writable();
  return storage->remove_node_property(type, name);
}

STATUS_ENUM graph_db::remove_edge_property(const std::string& type, const std::string& name) {
  const auto writing = enter_write();
  if (!writing) return writing.status;
  check_is_writable();
  return storage->remove_edge_property(type, name);
}

STATUS_ENUM graph_db::update_node_property(const std::string&, const std::string&, const entity_property_i&) {
  const auto writing = enter_write();
  if (!writing) return writing.status;
  check_is_writable();
  return S_UNSUPPORTED;
}

STATUS_ENUM graph_db::update_edge_property(const std::string&, const std::string&, const entity_property_i&) {
  const auto writing = enter_write();
  if (!writing) return writing.status;
  check_is_writable();
  return S_UNSUPPORTED;
}

}  // namespace vorn::graph::memdb::v2
