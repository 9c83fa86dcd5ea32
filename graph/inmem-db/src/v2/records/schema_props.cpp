// The schema record's property lookup by name (bedrock/records/schema.h). It is defined here, in
// the lowest area of the library, because the record layouts (slot_layout, cell_codec) look
// properties up by name; the record's other operations are the store's (store/schema_records.cpp).
#include "bedrock/records/schema.h"

namespace vorn::graph {

const entity_property_i* entity_schema_s::find_prop(const std::string& name) const {
  for (const auto& p : props)
    if (p.name == name) return &p;
  return nullptr;
}

}  // namespace vorn::graph
