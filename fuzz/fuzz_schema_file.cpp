// Fuzzes the schema-file reader and the import-configuration readers with one text.
//
// Besides memory errors it checks the readers' contracts: faults come out as vorn_exception or as
// a status (never as another exception), a schema that loads holds only slot widths the store can
// lay out, known property types and numeric defaults that their type accepts, and a
// configuration read against a base directory never names a file outside it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "bedrock/string_util.h"
#include "bedrock/vorn_exception.h"
#include "graph/inmem-db/src/v2/import/file_readers.h"
#include "graph/inmem-db/src/v2/image/graph_db_loader.h"
#include "graph/inmem-db/src/v2/records/rel_records.h"
#include "quiet_log.h"

using namespace vorn::graph;
using memdb::v2::graph_db_loader;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

void check_schema(const graph_schema_s& s) {
  check(s.node_slot_type == AUTO_SLOT || is_valid_node_slot(s.node_slot_type));
  check(s.edge_slot_type == AUTO_SLOT || is_valid_edge_slot(s.edge_slot_type));
  for (const auto* list : {&s.node_schema, &s.edge_schema}) {
    for (const auto& t : *list) {
      check(t.type_i == 254);
      for (size_t k = 0; k < t.props.size(); ++k) {
        const auto& p = t.props[k];
        check(p.storage_pos == k && p.type != Unknown);
        if (is_numeric_type(p.type)) check(db_entity_property_trans(p.type, p.default_value));
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  quiet_log("fuzz_schema_file");  // refused texts log errors
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  try {
    graph_schema_s s;
    if (graph_db_loader::load_schema_from_json(text, s) == S_OK) check_schema(s);
  } catch (const vorn_exception&) {
  }

  // Any status will do for these reads: what is checked is that no input breaks them.
  iconf_file_s plain;
  (void)graph_db_loader::load_iconf_from_json(text, "", plain);
  // Read against a base directory, a path stays below it unless it was written absolute, and then
  // it is the path read without a base.
  iconf_file_s relative;
  if (graph_db_loader::load_iconf_from_json(text, "/srv/import", relative) == S_OK) {
    const auto below_or_absolute = [&](const std::string& path, const auto& plain_items, size_t i) {
      return utils::path::is_within(path, "/srv/import") || (i < plain_items.size() && plain_items[i].path == path);
    };
    for (size_t i = 0; i < relative.nodes.size(); ++i) check(below_or_absolute(relative.nodes[i].path, plain.nodes, i));
    for (size_t i = 0; i < relative.edges.size(); ++i) check(below_or_absolute(relative.edges[i].path, plain.edges, i));
  }
  iconf_file_item_s<iconf_node_item_s> node;
  (void)graph_db_loader::load_iconf_item_from_json(text, node);
  iconf_file_item_s<iconf_edge_item_s> edge;
  (void)graph_db_loader::load_iconf_item_from_json(text, edge);
  try {
    utils::iconf_utils::parser_edge_item(text);
  } catch (const vorn_exception&) {
  }
  return 0;
}
