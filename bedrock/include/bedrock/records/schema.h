// Schema records: one property, one index, one type, and a whole graph's settings and schema.
// Plain values shared between the graph store, the catalogue and the storage layer. The storage
// layer reads and writes their fields only; the member functions are defined in libweave.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "bedrock/records/property_type.h"
#include "bedrock/records/visibility.h"

namespace vorn::graph {

using DbEntityStructType = uint16_t;
inline constexpr uint16_t AUTO_SLOT = 0xFFFF;      // slot width chosen automatically
inline constexpr uint16_t NO_SLOT_POS = 0xFFFF;    // property not held in the slot
inline constexpr uint8_t PROP_VALID = 0x01;        // bit 0 of entity_property_i::valid
inline constexpr uint8_t PROP_INDEXED_BITS = 0xF0; // bits 4..7: property belongs to an index

struct entity_property_i {
  // Position of the property in the schema that storage returned; 254 as the graph store builds it.
  uint16_t storage_pos = 254;
  uint16_t slot_pos = NO_SLOT_POS;
  EntityPropertyType type = Unknown;
  int32_t cache_level = -1;
  uint8_t valid = PROP_VALID;
  std::string name;
  std::string default_value;

  entity_property_i() = default;
  entity_property_i(std::string n, EntityPropertyType t, int32_t level = -1, std::string def = {})
      : type(t), cache_level(level), name(std::move(n)), default_value(std::move(def)) {}

  bool is_valid() const { return (valid & PROP_VALID) != 0; }
  bool is_indexed() const { return (valid & PROP_INDEXED_BITS) != 0; }
  // A slot candidate: cache level 0 or more, live, and a type that fits a slot.
  bool is_cacheable() const {
    return cache_level >= 0 && is_valid() && type != Map && type != Array && type != Geometry;
  }
};

// One index of a type: name, kind, property names, in this order.
//
// Not packed. Packed, the kind byte would be followed directly by the std::vector at byte
// sizeof(std::string) + 1 (33 with libstdc++), and in a vector of records every record would start
// at a multiple of 57: a std::string or std::vector object below its alignment (8) is undefined
// behaviour on every access (the sanitizer build stops on it), and no packing or padding keeps both
// those offsets and aligned containers. So the fields keep their order and natural alignment: name
// at byte 0, kind at sizeof(std::string), property names at sizeof(std::string) + 8; 64 bytes with
// libstdc++ (pinned below). The record holds standard containers, so its bytes never cross an
// interface as they are: a host compiled against this header sees exactly this layout.
struct WEAVE_API index {
  std::string name;
  uint8_t type = 0;  // 1 unique, 2 default, 3 geometry, 0 any other word
  std::vector<std::string> props;

  index() = default;
  index(std::string n, uint8_t kind, std::vector<std::string> p)
      : name(std::move(n)), type(kind), props(std::move(p)) {}

  // "unique" -> 1, "default" -> 2, "geometry" -> 3, anything else -> 0.
  static uint8_t get_index_type(const std::string& word);
  // Whether the names are exactly this index's properties (same count, each one of them); with
  // order, position i receives the place of names[i] among the index's properties.
  bool check_props(const std::vector<std::string>& names, std::vector<int32_t>* order = nullptr) const;
  // Names an unnamed index "<kind>_index_on_<p1>_<p2>..."; false (nothing changed) for kind 0 or
  // an index without properties.
  static bool set_default_name(index& ix);
};

static_assert(offsetof(index, name) == 0 && offsetof(index, type) == sizeof(std::string) &&
              offsetof(index, props) == sizeof(std::string) + 8 &&
              sizeof(index) == sizeof(std::string) + 8 + sizeof(std::vector<std::string>));
#if defined(__GLIBCXX__)
static_assert(sizeof(index) == 64);
#endif

inline constexpr uint8_t INDEX_UNIQUE = 1;
inline constexpr uint8_t INDEX_DEFAULT = 2;
inline constexpr uint8_t INDEX_GEOMETRY = 3;

struct WEAVE_API entity_schema_s {
  uint8_t type_i = 254;
  std::string type;
  std::vector<index> indexes;
  std::vector<entity_property_i> props;
  int32_t prefer_size = -1;
  bool single_mode = false;

  // Erases the dirty properties, keeping the order of the others.
  void remove_dirty();
  // Default value text of the first property of each name ("" where absent).
  std::vector<std::string> get_prop_default(const std::vector<std::string>& names) const;
  // Position in props of each name (-1 where absent).
  std::vector<int32_t> get_prop_pos(const std::vector<std::string>& names) const;
  // Position in props of the first property of the first index; -1 when there is none.
  int32_t get_first_unique_prop_pos() const;
  // The property of that name when some unique index covers exactly that one property; else null.
  const entity_property_i* get_unique_prop_i(const std::string& name) const;
  // Names of the indexes whose property list contains the property, in index order; an index is
  // named once for each time the property occurs in its list.
  std::vector<std::string> get_index_in_props(const std::string& prop) const;
  // First property of that name, or null.
  const entity_property_i* find_prop(const std::string& name) const;

  // Target schemas of a projection. drop: erases the first property of that name (the ones after
  // it move up); always true. add: appends a property built from the field defaults with that
  // name, value type (kept at the default for type 0), cache level and default text; nothing is
  // appended (false) for an empty name, a name the type already has, or a default text that is
  // not a value of the type.
  bool drop_props_for_project(const std::string& name);
  bool add_props_for_project(const std::string& name, int32_t type, int32_t cache_level,
                             const std::string& default_value);
};

struct graph_info_s {
  bool is_basic = false;
  bool read_only = false;
  bool auto_load = false;
  DbEntityStructType node_slot_type = AUTO_SLOT;
  DbEntityStructType edge_slot_type = AUTO_SLOT;
  uint32_t reserved = 0;
  std::string record_name;
  std::string db_name;
};

// The schema records keep the interface's field order with natural alignment; pinned so that a
// change of a field's width or place cannot pass unnoticed (S = sizeof(std::string)).
inline constexpr size_t RECORD_STRING = sizeof(std::string);
static_assert(offsetof(entity_property_i, storage_pos) == 0 && offsetof(entity_property_i, slot_pos) == 2 &&
              offsetof(entity_property_i, type) == 4 && offsetof(entity_property_i, cache_level) == 8 &&
              offsetof(entity_property_i, valid) == 12 && offsetof(entity_property_i, name) == 16 &&
              offsetof(entity_property_i, default_value) == 16 + RECORD_STRING &&
              sizeof(entity_property_i) == 16 + 2 * RECORD_STRING);
static_assert(offsetof(entity_schema_s, type_i) == 0 && offsetof(entity_schema_s, type) == 8 &&
              offsetof(entity_schema_s, indexes) == 8 + RECORD_STRING &&
              offsetof(entity_schema_s, props) == 8 + RECORD_STRING + sizeof(std::vector<index>) &&
              offsetof(entity_schema_s, prefer_size) == 8 + RECORD_STRING + 2 * sizeof(std::vector<index>) &&
              offsetof(entity_schema_s, single_mode) == 12 + RECORD_STRING + 2 * sizeof(std::vector<index>) &&
              sizeof(entity_schema_s) == 16 + RECORD_STRING + 2 * sizeof(std::vector<index>));
static_assert(offsetof(graph_info_s, is_basic) == 0 && offsetof(graph_info_s, read_only) == 1 &&
              offsetof(graph_info_s, auto_load) == 2 && offsetof(graph_info_s, node_slot_type) == 4 &&
              offsetof(graph_info_s, edge_slot_type) == 6 && offsetof(graph_info_s, reserved) == 8 &&
              offsetof(graph_info_s, record_name) == 16 && offsetof(graph_info_s, db_name) == 16 + RECORD_STRING &&
              sizeof(graph_info_s) == 16 + 2 * RECORD_STRING);

struct WEAVE_API graph_schema_s : graph_info_s {
  std::vector<entity_schema_s> node_schema;
  std::vector<entity_schema_s> edge_schema;

  // Overwrites the first entry of that type name; null (and nothing changed) when none has it.
  entity_schema_s* update_node_schema(const entity_schema_s& schema);
  entity_schema_s* update_edge_schema(const entity_schema_s& schema);

  // Called on a graph's current schema: every valid property that a type of the same name in
  // target also has, with the same value type, overwrites target's entry whole, so the projection
  // keeps the graph's own definition (slot position, cache level, default). Node types, then edge
  // types; what only one side has is left alone.
  void copy_props_for_project(graph_schema_s& target) const;
};
// A whole graph_info_s first, then the two type lists.
static_assert(sizeof(graph_schema_s) == sizeof(graph_info_s) + 2 * sizeof(std::vector<entity_schema_s>));

}  // namespace vorn::graph
