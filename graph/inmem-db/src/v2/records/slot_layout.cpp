// Property-slot layout: full layout, gap search, allowed widths, and writing one property's bytes
// into every record of a type.
#include "graph/inmem-db/src/v2/records/slot_layout.h"

#include <algorithm>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/partitioner.h>
#include <oneapi/tbb/task_group.h>

#include "bedrock/prop_data.h"
#include "bedrock/string_util.h"
#include "bedrock/vorn_exception.h"
#include "graph/inmem-db/src/v2/records/parallel_ids.h"

namespace vorn::graph {

bool is_valid_node_slot(int width) {
  switch (width) {
    case 0: case 4: case 8: case 16: case 24: case 32: case 64: case 128: case 240: case 412: case 600:
    case 2000: case 6000:
      return true;
    default:
      return false;
  }
}

bool is_valid_edge_slot(int width) {
  switch (width) {
    case 0: case 4: case 8: case 16: case 24: case 32: case 64:
      return true;
    default:
      return false;
  }
}

}  // namespace vorn::graph

namespace vorn::graph::utils::property {

uint16_t get_prefer_slot_size(entity_schema_s& schema, std::vector<entity_property_i*>* unplaced) {
  uint32_t total = 0;
  const size_t first = unplaced ? unplaced->size() : 0;
  for (auto& p : schema.props) {
    if (!p.is_cacheable()) continue;
    total += cached_width(p.type);
    if (unplaced && p.slot_pos == NO_SLOT_POS) unplaced->push_back(&p);
  }
  if (unplaced) {
    std::vector<entity_property_i*> mine(unplaced->begin() + static_cast<std::ptrdiff_t>(first), unplaced->end());
    memdb::v2::utils::property::sort_cache_level(mine);
    std::copy(mine.begin(), mine.end(), unplaced->begin() + static_cast<std::ptrdiff_t>(first));
  }
  return static_cast<uint16_t>(total);
}

namespace {

// Calls fn(start, end) for every gap of the slot between the placed properties, in slot order:
// before the first, between two, after the last (empty gaps included, as start == end), until fn
// returns true. Properties of cached width 0 occupy no bytes and never narrow a gap.
template <class Fn>
void for_each_gap(const entity_schema_s& schema, unsigned short slot, Fn fn) {
  std::vector<const entity_property_i*> placed;
  for (const auto& p : schema.props)
    if (p.is_valid() && p.slot_pos != NO_SLOT_POS && cached_width(p.type) > 0) placed.push_back(&p);
  std::stable_sort(placed.begin(), placed.end(),
                   [](const entity_property_i* a, const entity_property_i* b) { return a->slot_pos < b->slot_pos; });
  uint32_t start = 0;
  for (const entity_property_i* p : placed) {
    if (p->slot_pos >= start && fn(start, uint32_t{p->slot_pos})) return;
    start = std::max(start, uint32_t{p->slot_pos} + cached_width(p->type));
  }
  if (start <= slot) fn(start, uint32_t{slot});
}

}  // namespace

uint16_t pickup_slot_pos(const entity_schema_s& schema, unsigned short slot, unsigned short width) {
  if (width == 0) return 0;
  uint16_t pos = NO_SLOT_POS;
  for_each_gap(schema, slot, [&](uint32_t start, uint32_t end) {
    if (end - start < width) return false;
    pos = static_cast<uint16_t>(start);
    return true;
  });
  return pos;
}

std::string describe_no_room(const entity_schema_s& schema, bool node, const std::string& name, unsigned short slot,
                             unsigned short width) {
  uint32_t spare = 0, widest = 0;
  for_each_gap(schema, slot, [&](uint32_t start, uint32_t end) {
    spare += end - start;
    widest = std::max(widest, end - start);
    return false;
  });
  std::string text = std::string(node ? "node" : "edge") + " property \"" + name + "\" of type \"" + schema.type +
                     "\" is not cached: it needs " + std::to_string(width) + " bytes, and " + std::to_string(spare) +
                     " of the " + std::to_string(slot) + "-byte slot's bytes are free";
  if (widest < spare) text += ", at most " + std::to_string(widest) + " of them in one place";
  return text;
}

EntityPropertyType parse_type(const std::string& word) { return property_type_of_word(word); }

}  // namespace vorn::graph::utils::property

namespace vorn::graph::memdb::v2::utils::property {

void sort_cache_level(std::vector<entity_property_i*>& props) {
  std::stable_sort(props.begin(), props.end(), [](const entity_property_i* a, const entity_property_i* b) {
    return a->cache_level > b->cache_level;
  });
}

void cal_slot_pos(entity_schema_s& schema, size_t slot) {
  std::vector<entity_property_i*> order;
  order.reserve(schema.props.size());
  for (auto& p : schema.props) order.push_back(&p);
  sort_cache_level(order);
  schema.prefer_size = 0;
  uint64_t offset = 0;
  for (entity_property_i* p : order) {
    if (!p->is_cacheable()) {
      p->slot_pos = NO_SLOT_POS;
      continue;
    }
    const uint64_t w = cached_width(p->type);
    schema.prefer_size += static_cast<int32_t>(w);
    if (offset + w <= slot && offset < NO_SLOT_POS) {
      p->slot_pos = static_cast<uint16_t>(offset);
      offset += w;
    } else {
      p->slot_pos = NO_SLOT_POS;
    }
  }
}

uint16_t next_node_slot_width(int64_t p) {
  if (p > 2000) return 6000;
  if (p > 600) return 2000;
  if (p > 412) return 600;
  if (p > 240) return 412;
  if (p > 128) return 240;
  if (p > 64) return 128;
  if (p > 32) return 64;
  if (p > 24) return 32;
  if (p > 16) return 24;
  if (p > 8) return 16;
  if (p > 4) return 8;
  if (p >= 1) return 4;
  return 0;
}

uint16_t next_edge_slot_width(int64_t p) { return p > 32 ? 64 : next_node_slot_width(p); }

void cal_slot_type(const graph_schema_s& schema, DbEntityStructType* node_width, DbEntityStructType* edge_width) {
  auto widest = [](const std::vector<entity_schema_s>& types) {
    int64_t most = 0;
    for (const auto& t : types) {
      int64_t sum = 0;
      for (const auto& p : t.props)
        if (p.is_cacheable()) sum += cached_width(p.type);
      most = std::max(most, sum);
    }
    return most;
  };
  if (node_width) *node_width = next_node_slot_width(widest(schema.node_schema));
  if (edge_width) *edge_width = next_edge_slot_width(widest(schema.edge_schema));
}

void reset_node_prop(vorn::global::node_table& nodes, unsigned char type, const entity_property_i& prop,
                     const char* value) {
  const uint32_t w = cached_width(prop.type);
  if (w == 0 || prop.slot_pos == NO_SLOT_POS || size_t{prop.slot_pos} + w + 1 > nodes.width()) return;
  for_ids(nodes.size(), [&](size_t i) {
    uint8_t* rec = nodes.record(i);
    if (rec[0] == type) std::memcpy(rec + 1 + prop.slot_pos, value, w);
  });
}

void reset_edge_prop(vorn::global::rel_table& out, vorn::global::rel_table& in, unsigned char type,
                     const entity_property_i& prop, const char* value) {
  if (out.size() != in.size())
    throw vorn_exception(S_INTERNAL_SERVER_ERROR,
                         string_util::str_format("mismatch table size, rel:%d, rel_rev:%d",
                                                 static_cast<int>(out.size()), static_cast<int>(in.size())));
  const uint32_t w = cached_width(prop.type);
  if (w == 0 || prop.slot_pos == NO_SLOT_POS || size_t{prop.slot_pos} + w + 7 > out.width) return;
  auto write_row = [&](vorn::global::rel_row row) {
    for (size_t k = 0; k < row.size(); ++k) {
      uint8_t* rec = row.record(k);
      if (rec[0] == type) std::memcpy(rec + 7 + prop.slot_pos, value, w);
    }
  };
  for_ids(out.size(), [&](size_t i) {
    write_row(out.row(i));
    write_row(in.row(i));
  });
}

bool has_invalid_prop(const entity_schema_s& schema, const std::map<std::string, std::string>& row) {
  if (row.size() > schema.props.size()) return true;
  for (const auto& [name, value] : row) {
    bool found = false;
    for (const auto& p : schema.props) {
      if (p.name == name) {
        found = true;
        break;
      }
    }
    if (!found) return true;
  }
  return false;
}

}  // namespace vorn::graph::memdb::v2::utils::property

namespace vorn::graph::memdb::v2::utils::property {

namespace {

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

// Bytes [first, last) a live placed property takes in the slot; empty otherwise.
std::pair<uint64_t, uint64_t> slot_bytes(const entity_property_i& p) {
  const uint32_t w = cached_width(p.type);
  if (!p.is_valid() || p.slot_pos == NO_SLOT_POS || w == 0) return {0, 0};
  return {p.slot_pos, uint64_t{p.slot_pos} + w};
}

}  // namespace

std::string describe_type_fault(const entity_schema_s& schema, uint64_t slot_width) {
  if (schema.type.empty()) return "the type has no name";
  for (size_t i = 0; i < schema.props.size(); ++i) {
    const entity_property_i& p = schema.props[i];
    if (p.name.empty()) return "property " + std::to_string(i) + " has no name";
    if (!is_known_property_type(p.type)) return "property " + quoted(p.name) + " has no known type";
    storage::prop_data d(p.type);
    if (!d.set_value(p.default_value)) {
      return "the default " + quoted(p.default_value) + " of property " + quoted(p.name) + " is no " +
             std::string(property_type_word(p.type)) + " value";
    }
    for (size_t j = 0; j < i; ++j) {
      if (schema.props[j].name == p.name) return "property " + quoted(p.name) + " is defined twice";
    }
    const auto [b0, b1] = slot_bytes(p);
    if (b0 < b1 && b1 > slot_width) {
      return "property " + quoted(p.name) + " takes slot bytes " + std::to_string(b0) + " to " +
             std::to_string(b1 - 1) + ", beyond the " + std::to_string(slot_width) + "-byte slot";
    }
    for (size_t j = 0; j < i; ++j) {
      const auto [c0, c1] = slot_bytes(schema.props[j]);
      if (b0 < b1 && c0 < c1 && b0 < c1 && c0 < b1) {
        return "properties " + quoted(schema.props[j].name) + " and " + quoted(p.name) + " share slot bytes";
      }
    }
  }
  for (size_t i = 0; i < schema.indexes.size(); ++i) {
    const index& ix = schema.indexes[i];
    const std::string which = ix.name.empty() ? "index " + std::to_string(i) : "index " + quoted(ix.name);
    if (ix.name.empty()) return which + " has no name";
    for (size_t j = 0; j < i; ++j) {
      if (schema.indexes[j].name == ix.name) return which + " is defined twice";
    }
    if (ix.type != INDEX_UNIQUE && ix.type != INDEX_DEFAULT && ix.type != INDEX_GEOMETRY) {
      return which + " has no known kind (unique, default or geometry)";
    }
    if (ix.props.empty()) return which + " names no property";
    for (size_t k = 0; k < ix.props.size(); ++k) {
      const entity_property_i* p = schema.find_prop(ix.props[k]);
      if (p == nullptr || !p->is_valid()) return which + " names " + quoted(ix.props[k]) + ", no property of the type";
      if (p->type == Map || p->type == Array) {
        return which + " names " + quoted(ix.props[k]) + ", a " + std::string(property_type_word(p->type)) +
               " property, which cannot be indexed";
      }
      for (size_t j = 0; j < k; ++j) {
        if (ix.props[j] == ix.props[k]) return which + " names " + quoted(ix.props[k]) + " twice";
      }
    }
  }
  return {};
}

}  // namespace vorn::graph::memdb::v2::utils::property
