// The storage layer's own view of a graph's schema: one immutable type_info per node or edge type,
// gathered in an immutable schema_snapshot that the store swaps atomically on every schema change,
// so that readers never take a lock to look a type up.
//
// Every property carries a uid that never changes and is never reused; rows, dictionaries and the
// property lists of indexes refer to properties by uid (rows) or name (indexes), never by
// position, so adding, removing and projecting properties never rewrites a row.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "bedrock/prop_data.h"
#include "bedrock/records/schema.h"
#include "bedrock/records/status.h"
#include "bedrock/records/visibility.h"

namespace vorn::graph::storage::detail {

enum entity_kind : uint8_t { NODE = 0, EDGE = 1 };
inline char kind_char(entity_kind k) { return k == NODE ? 'N' : 'E'; }

inline constexpr int MAX_TYPES = 254;  // type ids 0..253

struct prop_info {
  uint32_t uid = 0;
  entity_property_i p;       // as stored (valid bit 0 only); storage_pos = position
  prop_data def;             // the default, parsed; null when the default text is empty
  std::string def_text;      // canonical text of the default ("" when none)
  bool live() const { return (p.valid & PROP_VALID) != 0; }
};

struct index_info {
  uint16_t uid = 0;
  uint8_t kind = 0;  // INDEX_UNIQUE, INDEX_DEFAULT, INDEX_GEOMETRY
  std::string name;
  std::vector<std::string> prop_names;
  std::vector<uint16_t> pos;  // storage positions of its properties, in index order
  bool unique() const { return kind == INDEX_UNIQUE; }
};

struct type_info {
  entity_kind kind = NODE;
  uint8_t id = 0;
  std::string name;
  bool single_mode = false;
  int32_t prefer_size = 0;
  std::vector<prop_info> props;    // stored order = storage_pos; ascending uid
  std::vector<index_info> indexes;

  // Position of a property by name (dirty ones included); -1 when absent.
  int find(std::string_view name) const;
  // Position of a property by uid; -1 when absent.
  int find_uid(uint32_t uid) const;
  // Whether any index covers the position.
  bool indexed(uint16_t pos) const;
  // The schema record handed to callers.
  entity_schema_s to_schema() const;
  // Builds the derived fields (defaults parsed, storage_pos, prefer_size) after a change. False
  // when a default does not parse.
  bool finish();
};

// Sum of the cached widths of the cacheable properties (whether or not they are placed).
int32_t compute_prefer_size(const std::vector<prop_info>& props);

struct schema_snapshot {
  std::array<std::array<std::shared_ptr<const type_info>, MAX_TYPES>, 2> types{};
  std::array<std::unordered_map<std::string, uint8_t>, 2> by_name;
  uint32_t next_prop_uid = 1;
  uint32_t next_index_uid = 1;

  const type_info* get(entity_kind k, uint8_t id) const {
    return id < MAX_TYPES ? types[k][id].get() : nullptr;
  }
  std::shared_ptr<const type_info> get_shared(entity_kind k, uint8_t id) const {
    return id < MAX_TYPES ? types[k][id] : nullptr;
  }
  const type_info* find(entity_kind k, const std::string& name) const {
    auto it = by_name[k].find(name);
    return it == by_name[k].end() ? nullptr : types[k][it->second].get();
  }
  std::shared_ptr<const type_info> find_shared(entity_kind k, const std::string& name) const {
    auto it = by_name[k].find(name);
    return it == by_name[k].end() ? nullptr : types[k][it->second];
  }
  // Lowest free type id of a kind; -1 when all are taken.
  int free_id(entity_kind k) const;
  // A copy with one type replaced (null removes it).
  std::shared_ptr<schema_snapshot> with(entity_kind k, uint8_t id, std::shared_ptr<const type_info> t) const;
};

// Encodings of the schema column family: the key of a type and its value.
BEDROCK_API std::string schema_key(entity_kind k, uint8_t id);
std::string encode_type(const type_info& t);
// Decodes a stored type (key and value); false on malformed input.
bool decode_type(std::string_view key, std::string_view value, type_info& out);
// The uid counters, stored under the key "uid".
std::string encode_uid_counters(uint32_t next_prop, uint32_t next_index);
bool decode_uid_counters(std::string_view v, uint32_t& next_prop, uint32_t& next_index);

}  // namespace vorn::graph::storage::detail
