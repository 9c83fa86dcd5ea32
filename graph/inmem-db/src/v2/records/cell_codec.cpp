// The out-of-line parts of the cell codec: column plans, the type-size check, messages, bit packing.
#include "graph/inmem-db/src/v2/records/cell_codec.h"

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>

#include "bedrock/string_util.h"

namespace vorn::graph::memdb::v2 {

bool stored_text_i64(const entity_property_i& prop, const std::vector<std::string>& row, int64_t& out) {
  if (!is_numeric_type(prop.type) || prop.storage_pos >= row.size()) return false;
  const std::string& stored = row[prop.storage_pos];
  long long v = 0;
  if (string_to_ll(prop.type, stored.empty() ? prop.default_value : stored, v) != 0) return false;
  out = v;
  return true;
}

column make_column(const entity_property_i& p, uint64_t slot_width) {
  column c;
  c.prop = &p;
  c.slot_pos = p.slot_pos;
  c.storage_pos = p.storage_pos;
  c.type = p.type;
  if (!p.is_valid()) {
    c.src = source::none;
  } else if (p.slot_pos != NO_SLOT_POS) {
    c.src = is_decodable(p.type) ? source::cached : source::none;
    if (c.src == source::cached && uint64_t{p.slot_pos} + prop_width(p.type) > slot_width)
      throw vorn_exception(S_INTERNAL_SERVER_ERROR,
                           string_util::str_format("property %s: cached bytes %d..%d lie outside the %d-byte slot",
                                                   p.name.c_str(), static_cast<int>(p.slot_pos),
                                                   static_cast<int>(p.slot_pos + prop_width(p.type)),
                                                   static_cast<int>(slot_width)));
  } else {
    c.src = (p.type >= Bool && p.type <= 99) ? source::stored : source::none;
  }
  return c;
}

std::vector<column> make_columns(const std::vector<const entity_property_i*>& props, uint64_t slot_width) {
  std::vector<column> cols;
  cols.reserve(props.size());
  for (const auto* p : props) cols.push_back(make_column(*p, slot_width));
  return cols;
}

namespace {

[[noreturn]] void throw_size_mismatch(uint32_t size, const std::string& owner, const entity_property_i& p) {
  const uint32_t w = prop_width(p.type);
  // Equal widths refused: an int8 through a bool read.
  const std::string why = w == size ? string_util::str_format(" (%s: a bool read takes bool properties only)",
                                                               std::string(property_type_word(p.type)).c_str())
                                    : std::string();
  throw vorn_exception(S_SIZE_MISMATCH,
                       string_util::str_format("type size mismatch: invalid_val(%d) != property:%s.%s(%d)%s",
                                               static_cast<int>(size), owner.c_str(), p.name.c_str(),
                                               static_cast<int>(w), why.c_str()));
}

}  // namespace

void check_type_size(uint32_t size, const std::string& owner, const std::vector<entity_property_i>& props) {
  for (const auto& p : props)
    if (!readable_as(p.type, size)) throw_size_mismatch(size, owner, p);
}

void check_type_size(uint32_t size, const std::string& owner, const std::vector<column>& cols) {
  for (const auto& c : cols)
    if (!readable_as(c.type, size)) throw_size_mismatch(size, owner, *c.prop);
}

std::string node_name_missing(const std::string& name, const std::string& type) {
  return string_util::str_format("invalid include_props: property(\"%s\") is not defined on node(\"%s\")",
                                 name.c_str(), type.c_str());
}

std::string edge_name_missing(const std::string& name) { return "invalid include_props: " + name; }

std::string node_transform_failed(const column& c, const prop_data& v) {
  return string_util::str_format("data transform failed, prop_name: %s, prop_val: %s, prop_type: %s",
                                 c.prop->name.c_str(), v.get_value_to_str().c_str(),
                                 std::string(property_type_word(v.get_type())).c_str());
}

void pack_bits(const uint8_t* bytes, size_t n, std::vector<bool>& out) {
  const size_t words = (n + 63) / 64;
  tbb::parallel_for(tbb::blocked_range<size_t>(0, words, 256), [&](const tbb::blocked_range<size_t>& r) {
    const size_t end = std::min(n, r.end() * 64);
    auto it = out.begin() + static_cast<std::ptrdiff_t>(r.begin() * 64);
    for (size_t i = r.begin() * 64; i < end; ++i, ++it) *it = bytes[i] != 0;
  });
}

void unpack_bits(const std::vector<bool>& in, size_t n, uint8_t* bytes) {
  tbb::parallel_for(tbb::blocked_range<size_t>(0, n, 1 << 14), [&](const tbb::blocked_range<size_t>& r) {
    auto it = in.begin() + static_cast<std::ptrdiff_t>(r.begin());
    for (size_t i = r.begin(); i < r.end(); ++i, ++it) bytes[i] = *it ? 1 : 0;
  });
}

}  // namespace vorn::graph::memdb::v2
