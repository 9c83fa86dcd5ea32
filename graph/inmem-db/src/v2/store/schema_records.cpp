// Operations of the schema records.
#include "bedrock/records/schema.h"

#include "bedrock/string_util.h"

namespace vorn::graph {

uint8_t index::get_index_type(const std::string& word) {
  if (word == "unique") return INDEX_UNIQUE;
  if (word == "default") return INDEX_DEFAULT;
  if (word == "geometry") return INDEX_GEOMETRY;
  return 0;
}

void entity_schema_s::remove_dirty() {
  std::erase_if(props, [](const entity_property_i& p) { return !p.is_valid(); });
}

std::vector<int32_t> entity_schema_s::get_prop_pos(const std::vector<std::string>& names) const {
  std::vector<int32_t> out;
  out.reserve(names.size());
  for (const auto& n : names) {
    int32_t pos = -1;
    for (size_t i = 0; i < props.size(); ++i) {
      if (props[i].name == n) {
        pos = static_cast<int32_t>(i);
        break;
      }
    }
    out.push_back(pos);
  }
  return out;
}

int32_t entity_schema_s::get_first_unique_prop_pos() const {
  if (indexes.empty() || indexes.front().props.empty()) return -1;
  return get_prop_pos({indexes.front().props.front()}).front();
}

const entity_property_i* entity_schema_s::get_unique_prop_i(const std::string& name) const {
  for (const auto& ix : indexes) {
    if (ix.type == INDEX_UNIQUE && ix.props.size() == 1 && ix.props.front() == name) return find_prop(name);
  }
  return nullptr;
}

std::vector<std::string> entity_schema_s::get_index_in_props(const std::string& prop) const {
  std::vector<std::string> out;
  for (const auto& ix : indexes)
    for (const auto& p : ix.props)
      if (p == prop) out.push_back(ix.name);
  return out;
}

bool entity_schema_s::drop_props_for_project(const std::string& name) {
  for (auto it = props.begin(); it != props.end(); ++it)
    if (it->name == name) {
      props.erase(it);
      break;
    }
  return true;
}

bool entity_schema_s::add_props_for_project(const std::string& name, int32_t type, int32_t cache_level,
                                            const std::string& default_value) {
  if (name.empty() || find_prop(name) != nullptr) return false;
  entity_property_i p;
  p.name = name;
  if (type != 0) p.type = static_cast<EntityPropertyType>(type);
  p.cache_level = cache_level;
  if (!db_entity_property_trans(p.type, default_value)) return false;
  p.default_value = default_value;
  props.push_back(std::move(p));
  return true;
}

namespace {
void copy_same_props(const std::vector<entity_schema_s>& from, std::vector<entity_schema_s>& to) {
  for (const auto& src : from)
    for (auto& dst : to) {
      if (dst.type != src.type) continue;
      for (const auto& sp : src.props) {
        if (!sp.is_valid()) continue;
        for (auto& dp : dst.props)
          if (dp.name == sp.name && dp.type == sp.type) dp = sp;
      }
    }
}

entity_schema_s* update_first(std::vector<entity_schema_s>& list, const entity_schema_s& schema) {
  for (auto& e : list) {
    if (e.type == schema.type) {
      if (&e != &schema) e = schema;
      return &e;
    }
  }
  return nullptr;
}
}  // namespace

entity_schema_s* graph_schema_s::update_node_schema(const entity_schema_s& schema) {
  return update_first(node_schema, schema);
}
entity_schema_s* graph_schema_s::update_edge_schema(const entity_schema_s& schema) {
  return update_first(edge_schema, schema);
}

void graph_schema_s::copy_props_for_project(graph_schema_s& target) const {
  copy_same_props(node_schema, target.node_schema);
  copy_same_props(edge_schema, target.edge_schema);
}

}  // namespace vorn::graph
