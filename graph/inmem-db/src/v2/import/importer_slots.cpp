// Filling free slot bytes: cacheable properties without a place in the record slot get one where the
// type's layout leaves room, and storage writes their values into every record of the type.
#include <algorithm>
#include <functional>

#include "bedrock/log.h"
#include "bedrock/string_util.h"
#include "bedrock/vorn_exception.h"
#include "graph/inmem-db/src/v2/import/graph_db_importer.h"
#include "graph/inmem-db/src/v2/store/edge_record_finder.h"
#include "graph/inmem-db/src/v2/store/graph_db_rel_manager.h"
#include "graph/inmem-db/src/v2/records/slot_layout.h"

namespace vorn::graph::memdb::v2 {

namespace {

constexpr const char* kImporterSlotsLog = "graph/inmem-db/src/v2/graph_db_importer";

struct slot_kind {
  bool node;
  const char* start_text() const { return node ? "start filling node slots: " : "start filling edge slots: "; }
  const char* done_text() const { return node ? "fill node slots completed: " : "fill edge slots completed: "; }
  const char* fail_text() const { return node ? "fail to update node property: " : "fail to update edge property: "; }
};

// End of the bytes taken by the placed properties (valid or not); 0 when none is placed.
uint32_t used_end(const entity_schema_s& schema) {
  uint32_t end = 0;
  for (const auto& p : schema.props)
    if (p.slot_pos != NO_SLOT_POS) end = std::max(end, uint32_t{p.slot_pos} + cached_width(p.type));
  return end;
}

// Places the type's candidates; the number placed, 0 when the type needs or allows no filling.
size_t place_candidates(entity_schema_s& schema, uint32_t slot_width) {
  std::vector<entity_property_i*> candidates;
  const uint32_t needed = graph::utils::property::get_prefer_slot_size(schema, &candidates);
  if (used_end(schema) >= needed || slot_width < needed || candidates.empty()) {
    VORN_LOG(0, 3, kImporterSlotsLog) << "no need to fill slots.";
    return 0;
  }
  size_t placed = 0;
  for (entity_property_i* p : candidates) {
    const uint16_t pos = graph::utils::property::pickup_slot_pos(schema, static_cast<unsigned short>(slot_width),
                                                                  static_cast<unsigned short>(cached_width(p->type)));
    if (pos == NO_SLOT_POS) continue;
    p->slot_pos = pos;
    ++placed;
  }
  if (placed == 0) VORN_LOG(0, 3, kImporterSlotsLog) << "no suitable slots.";
  return placed;
}

template <class Update>
void fill_types(slot_kind k, std::vector<entity_schema_s>& types, uint32_t slot_width, const Update& update) {
  if (slot_width == 0) return;
  for (auto& schema : types) {
    VORN_LOG(0, 3, kImporterSlotsLog) << k.start_text() << schema.type;
    const size_t placed = place_candidates(schema, slot_width);
    if (placed == 0) continue;
    VORN_LOG(1, 3, kImporterSlotsLog) << placed << " property(s) will be filled.";
    if (STATUS_ENUM s = update(schema)) throw vorn_exception(s, k.fail_text() + schema.type);
    VORN_LOG(0, 3, kImporterSlotsLog) << k.done_text() << schema.type;
  }
}

[[noreturn]] void no_record(const char* fn, uint8_t type, const edge_id_basic& e) {
  throw vorn_exception(
      S_BUFFER_ERROR, string_util::str_format("invalid edge_id in %s(): type=%d, start_id=%d, end_id=%d, rel_id=%d", fn,
                                              static_cast<int>(type), static_cast<int>(e.start_id),
                                              static_cast<int>(e.end_id), static_cast<int>(e.rel_id)));
}

}  // namespace

STATUS_ENUM graph_db_importer::rewrite_node_slots(const std::string& type,
                                                 const std::vector<entity_property_i>& props,
                                                 storage::storage_interface2& storage, graph_db_rel_manager& rel) {
  auto accessor = [&rel](uint32_t id) -> uint8_t* {
    return id < rel.node_id_size() ? rel.all_node_i.record(id) + vorn::global::node_i_ref::header : nullptr;
  };
  return storage.update_node_slots(type, props, accessor);
}

STATUS_ENUM graph_db_importer::rewrite_edge_slots(const std::string& type, uint8_t type_i,
                                                 const std::vector<entity_property_i>& props,
                                                 storage::storage_interface2& storage, graph_db_rel_manager& rel) {
  // Storage visits every edge of the type: both records of each are found through indexes of the
  // long rows, not a scan of the row per edge.
  const edge_record_finder outs(rel.rel_table, type_i);
  const edge_record_finder ins(rel.rel_rev_table, type_i);
  const std::function<uint8_t*(const edge_id_basic&)> accessors[2] = {
      [&rel, &outs, type_i](const edge_id_basic& e) -> uint8_t* {
        uint8_t* rec = rel.rows_cover(e.start_id, e.end_id) ? outs.find(e.start_id & NODE_ID_MASK, e.end_id, e.rel_id)
                                                            : nullptr;
        if (!rec) no_record("find_rel_slot", type_i, e);
        return rec + vorn::global::rel_entity_ref::header;
      },
      [&rel, &ins, type_i](const edge_id_basic& e) -> uint8_t* {
        uint8_t* rec = rel.rows_cover(e.start_id, e.end_id) ? ins.find(e.end_id & NODE_ID_MASK, e.start_id, e.rel_id)
                                                            : nullptr;
        if (!rec) no_record("find_rel_rev_slot", type_i, e);
        return rec + vorn::global::rel_entity_ref::header;
      }};
  return storage.update_edge_slots(type, props, 2, accessors);
}

void graph_db_importer::fill_node_slots(graph_schema_s& schema, storage::storage_interface2& storage,
                                        graph_db_rel_manager& rel) {
  fill_types(slot_kind{true}, schema.node_schema, rel.node_width() - vorn::global::node_i_ref::header,
             [&](const entity_schema_s& type) { return rewrite_node_slots(type.type, type.props, storage, rel); });
}

void graph_db_importer::fill_edge_slots(graph_schema_s& schema, storage::storage_interface2& storage,
                                        graph_db_rel_manager& rel) {
  fill_types(slot_kind{false}, schema.edge_schema, rel.edge_width() - vorn::global::rel_entity_ref::header,
             [&](const entity_schema_s& type) {
               return rewrite_edge_slots(type.type, type.type_i, type.props, storage, rel);
             });
}

}  // namespace vorn::graph::memdb::v2
