#include "bedrock/src/storage/schema_model.h"

#include <algorithm>

#include "bedrock/src/storage/codec.h"

namespace vorn::graph::storage::detail {

int type_info::find(std::string_view n) const {
  for (size_t i = 0; i < props.size(); ++i)
    if (props[i].p.name == n) return static_cast<int>(i);
  return -1;
}

int type_info::find_uid(uint32_t uid) const {
  auto it = std::lower_bound(props.begin(), props.end(), uid,
                             [](const prop_info& p, uint32_t u) { return p.uid < u; });
  return (it != props.end() && it->uid == uid) ? static_cast<int>(it - props.begin()) : -1;
}

bool type_info::indexed(uint16_t pos) const {
  for (const auto& ix : indexes)
    for (uint16_t p : ix.pos)
      if (p == pos) return true;
  return false;
}

entity_schema_s type_info::to_schema() const {
  entity_schema_s s;
  s.type_i = id;
  s.type = name;
  s.single_mode = single_mode;
  s.prefer_size = prefer_size;
  s.props.reserve(props.size());
  for (size_t i = 0; i < props.size(); ++i) {
    entity_property_i p = props[i].p;
    p.storage_pos = static_cast<uint16_t>(i);
    p.valid = static_cast<uint8_t>(p.valid & PROP_VALID);
    if (indexed(static_cast<uint16_t>(i))) p.valid |= 0x10;
    s.props.push_back(std::move(p));
  }
  s.indexes.reserve(indexes.size());
  for (const auto& ix : indexes) s.indexes.emplace_back(ix.name, ix.kind, ix.prop_names);
  return s;
}

int32_t compute_prefer_size(const std::vector<prop_info>& props) {
  int32_t sum = 0;
  for (const auto& p : props)
    if (p.p.is_cacheable()) sum += static_cast<int32_t>(cached_width(p.p.type));
  return sum;
}

bool type_info::finish() {
  for (size_t i = 0; i < props.size(); ++i) {
    auto& pi = props[i];
    pi.p.storage_pos = static_cast<uint16_t>(i);
    pi.def = prop_data(pi.p.type);
    if (!pi.def.set_value(pi.p.default_value)) return false;
    pi.def_text = pi.def.get_value_to_str();
  }
  for (auto& ix : indexes) {
    ix.pos.clear();
    for (const auto& n : ix.prop_names) {
      int k = find(n);
      if (k < 0) return false;
      ix.pos.push_back(static_cast<uint16_t>(k));
    }
  }
  prefer_size = compute_prefer_size(props);
  return true;
}

int schema_snapshot::free_id(entity_kind k) const {
  for (int i = 0; i < MAX_TYPES; ++i)
    if (!types[k][i]) return i;
  return -1;
}

std::shared_ptr<schema_snapshot> schema_snapshot::with(entity_kind k, uint8_t id,
                                                       std::shared_ptr<const type_info> t) const {
  auto s = std::make_shared<schema_snapshot>(*this);
  if (auto& old = s->types[k][id]) s->by_name[k].erase(old->name);
  if (t) s->by_name[k][t->name] = id;
  s->types[k][id] = std::move(t);
  return s;
}

std::string schema_key(entity_kind k, uint8_t id) {
  std::string key;
  key.push_back(kind_char(k));
  key.push_back(static_cast<char>(id));
  return key;
}

namespace {
constexpr uint8_t SCHEMA_FORMAT = 1;
}

std::string encode_type(const type_info& t) {
  std::string v;
  put_u8(v, SCHEMA_FORMAT);
  put_name(v, t.name);
  put_u8(v, t.single_mode ? 1 : 0);
  put_le<uint32_t>(v, static_cast<uint32_t>(t.prefer_size));
  put_varint(v, t.props.size());
  for (const auto& p : t.props) {
    put_le<uint32_t>(v, p.uid);
    put_le<uint16_t>(v, p.p.slot_pos);
    put_le<uint32_t>(v, static_cast<uint32_t>(p.p.type));
    put_le<uint32_t>(v, static_cast<uint32_t>(p.p.cache_level));
    put_u8(v, p.p.valid & PROP_VALID);
    put_name(v, p.p.name);
    put_varint(v, p.p.default_value.size());
    v.append(p.p.default_value);
  }
  put_varint(v, t.indexes.size());
  for (const auto& ix : t.indexes) {
    put_le<uint16_t>(v, ix.uid);
    put_u8(v, ix.kind);
    put_name(v, ix.name);
    put_varint(v, ix.prop_names.size());
    for (const auto& n : ix.prop_names) put_name(v, n);
  }
  put_u8(v, 0);  // state: 0 = in use
  return v;
}

bool decode_type(std::string_view key, std::string_view value, type_info& out) {
  if (key.size() != 2 || (key[0] != 'N' && key[0] != 'E')) return false;
  out = type_info{};
  out.kind = key[0] == 'N' ? NODE : EDGE;
  out.id = static_cast<uint8_t>(key[1]);
  if (out.id >= MAX_TYPES) return false;
  reader r(value);
  if (r.u8() != SCHEMA_FORMAT) return false;
  out.name = r.name();
  out.single_mode = r.u8() != 0;
  out.prefer_size = static_cast<int32_t>(r.le<uint32_t>());
  uint64_t n = r.varint();
  if (!r.ok || n > value.size()) return false;
  out.props.resize(n);
  uint32_t last_uid = 0;
  for (auto& p : out.props) {
    p.uid = r.le<uint32_t>();
    p.p.slot_pos = r.le<uint16_t>();
    p.p.type = static_cast<EntityPropertyType>(r.le<uint32_t>());
    p.p.cache_level = static_cast<int32_t>(r.le<uint32_t>());
    p.p.valid = r.u8();
    p.p.name = r.name();
    uint64_t dl = r.varint();
    if (!r.ok || dl > value.size()) return false;
    p.p.default_value = r.bytes(dl);
    if (!r.ok || p.uid <= last_uid) return false;
    last_uid = p.uid;
  }
  uint64_t ni = r.varint();
  if (!r.ok || ni > value.size()) return false;
  out.indexes.resize(ni);
  for (auto& ix : out.indexes) {
    ix.uid = r.le<uint16_t>();
    ix.kind = r.u8();
    ix.name = r.name();
    uint64_t np = r.varint();
    if (!r.ok || np > value.size()) return false;
    ix.prop_names.resize(np);
    for (auto& pn : ix.prop_names) pn = r.name();
  }
  r.u8();  // state
  if (!r.done()) return false;
  return out.finish();
}

std::string encode_uid_counters(uint32_t next_prop, uint32_t next_index) {
  std::string v;
  put_le<uint32_t>(v, next_prop);
  put_le<uint32_t>(v, next_index);
  return v;
}

bool decode_uid_counters(std::string_view v, uint32_t& next_prop, uint32_t& next_index) {
  if (v.size() != 8) return false;
  next_prop = get_le<uint32_t>(v.data());
  next_index = get_le<uint32_t>(v.data() + 4);
  return true;
}

}  // namespace vorn::graph::storage::detail
